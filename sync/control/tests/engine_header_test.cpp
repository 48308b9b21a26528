// The public header from C++ and (through engine_header_c.c) from C: the
// statistics block's size and slots, the event values, and the records'
// ownership of their texts and attachments.
#include <gtest/gtest.h>

#include <cstring>

#include "sync_engine.h"

extern "C" {
size_t engine_header_c_stats_size(void);
int32_t engine_header_c_event(void);
Sync_callback_fn engine_header_c_callback(void);
}

TEST(SyncEngineHeader, StatisticsBlockLayout) {
    EXPECT_EQ(808u, sizeof(Sync_session_stats_t));
    EXPECT_EQ(808u, engine_header_c_stats_size());
    struct Case {
        int slot;
        int index;
    };
    const Case cases[] = {
        {SYNC_HOST_FILES_TOTAL, 37},
        {SYNC_HOST_FILES_PENDING, 38},
        {SYNC_HOST_FILES_SYNCD, 39},
        {SYNC_HOST_FILES_ERROR, 40},
        {SYNC_HOST_FILES_CONFLICT, 41},
        {SYNC_HOST_FILES_CONFLICT_2, 42},
        {SYNC_HOST_BYTES_TOTAL, 43},
        {SYNC_HOST_BYTES_CONFLICT_2, 48},
        {SYNC_HOST_PUSH_BYTES, 60},
        {SYNC_HOST_PULL_BYTES, 61},
        {SYNC_HOST_SESSION_FILES_FAILED, 74},
        {SYNC_HOST_SESSION_FILES_TRANSFERRED, 68},
        {SYNC_HOST_SESSION_FILES_DELETED, 72},
        {SYNC_HOST_SESSION_FILES_SKIPPED, 71},
        {SYNC_HOST_SESSION_BYTES_FAILED, 82},
        {SYNC_HOST_SESSION_BYTES_TRANSFERRED, 76},
        {SYNC_HOST_SESSION_BYTES_DELETED, 80},
        {SYNC_STAT_SESSION_CONDITION, 84},
        {SYNC_STAT_SUM_SYNCD_BYTES, 92},
        {SYNC_STAT_UPLOAD_BYTES_DONE, 93},
        {SYNC_STAT_UPLOAD_BYTES_PENDING, 94},
        {SYNC_STAT_DOWNLOAD_BYTES_DONE, 95},
        {SYNC_STAT_DOWNLOAD_BYTES_PENDING, 96},
        {SYNC_STAT_RESERVED_FIRST, 97},
    };
    for (const Case& c : cases) EXPECT_EQ(c.index, c.slot);
    Sync_session_stats_t stats{};
    stats.v[SYNC_STAT_SUM_SYNCD_BYTES] = 5;
    EXPECT_EQ(5u, reinterpret_cast<const uint64_t*>(&stats)[92]);
}

TEST(SyncEngineHeader, EventValues) {
    EXPECT_EQ(4104, engine_header_c_event());
    EXPECT_EQ(1, SYNC_EVENT_INSTANCE_READY);
    EXPECT_EQ(16, SYNC_EVENT_SESSION_OPENED);
    EXPECT_EQ(25, SYNC_EVENT_SESSION_RATE_CHANGE);
    EXPECT_EQ(4097, SYNC_EVENT_FILE_ADMIT_CANDIDATE);
    EXPECT_EQ(4107, SYNC_EVENT_FILE_DISCARD_CANDIDATE);
    EXPECT_NE(nullptr, engine_header_c_callback());
}

TEST(SyncEngineHeader, RecordsOwnTheirTextsAndAttachments) {
    char name[] = "docs";
    auto* result = new Sync_file_sync_stats{};
    result->path = strdup("a/b.txt");
    result->status = strdup("SYNCHRONIZED");
    result->direction = SYNC_DIRECTION_RECEIVED;
    Report_data* record = new File_report_data(nullptr, "id-1", "HASH", name, result);
    name[0] = 'X';  // the record keeps its own copy
    auto* file = static_cast<File_report_data*>(record);
    EXPECT_STREQ("docs", file->name);
    EXPECT_EQ(nullptr, file->direction);
    EXPECT_EQ(result, file->result);
    EXPECT_EQ(nullptr, file->xfer);
    EXPECT_EQ(SYNC_DIRECTION_RECEIVED, file->result->direction);
    delete record;  // through the base: frees the attachment too

    auto* session = new Session_report_data(nullptr, "id", nullptr, "n", "push", "/l", "/r", "u", "h");
    session->stats = new Sync_session_stats_t{};
    EXPECT_EQ(nullptr, session->pair_hash);
    EXPECT_STREQ("push", session->direction);
    delete static_cast<Report_data*>(session);

    Rate_change_report_data rate(nullptr, "id", "n", 1000, 10, "fair");
    EXPECT_STREQ("Receive", rate.direction);
    Session_error_report_data error("failed", "docs", 45056);
    EXPECT_STREQ("failed", error.text);
    EXPECT_EQ(45056, error.code);
}
