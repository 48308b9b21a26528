// The clean-up at start and the counters on real files: which rows survive,
// when the stored synced counts are reused and when the rows are counted
// again, the condition and counters records, the counters line, the scan
// value and the synchronization point, and the moves of Set_counter.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "LogCapture.h"
#include "TempDir.h"
#include "snapshot_test_support.h"

namespace {

class CountersTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        ASSERT_EQ(0, mkdir((dir.path() + "/priv").c_str(), 0700));
        ASSERT_EQ(TV_OK, tv_list_create(&rules, nullptr, nullptr));
    }
    void TearDown() override { tv_list_destroy(&rules); }
    std::string D() const { return Db_file(dir.path()); }
    std::unique_ptr<Sqlite3_SSDB> Opened(tv_list* filters = nullptr) {
        Pair_config c;
        c.filters = filters;
        auto db = Make_db(dir.path(), &handler, c);
        EXPECT_EQ(0, db->Open());
        return db;
    }
    // A snapshot with a root, a directory, two files and a file the
    // exclusion below drops, all synced.
    void Seed() {
        { Opened(); }
        Second_connection c(D());
        ASSERT_TRUE(Insert_row(c, 1, SS_SYNCD, FT_DIR, "/", 0));
        ASSERT_TRUE(Insert_row(c, 2, SS_SYNCD, FT_DIR, "/d", 4096));
        ASSERT_TRUE(Insert_row(c, 3, SS_SYNCD, FT_FILE, "/d/a", 100));
        ASSERT_TRUE(Insert_row(c, 4, SS_SYNCD, FT_FILE, "/b", 20));
        ASSERT_TRUE(Insert_row(c, 5, SS_SYNCD, FT_FILE, "/x.tmp", 7));
    }
    std::string Meta(const std::string& columns) {
        Second_connection c(D());
        return c.Query("SELECT " + columns + " FROM sync_snapmeta_table;");
    }

    TempDir dir{"snap_count"};
    Recording_error_handler handler;
    tv_list* rules = nullptr;
};

TEST_F(CountersTest, CleanupKeepsOnlyLiveSyncedRows) {
    { Opened(); }
    {
        Second_connection c(D());
        const int states[] = {1, 13, 19, 20, 21, 0, 23};
        for (uint64_t i = 0; i < 7; ++i)
            ASSERT_TRUE(Insert_row(c, i + 1, states[i], FT_FILE, "/f" + std::to_string(i), 5));
        ASSERT_TRUE(Insert_row(c, 8, SS_SYNCD, FT_FILE, "/deleted", 5, 1));
    }
    auto db = Opened();
    EXPECT_FALSE(db->Counting());
    ASSERT_EQ(0, db->Cleanup_db());
    EXPECT_TRUE(db->Counting());
    Second_connection c(D());
    EXPECT_EQ("3;", c.Query("SELECT record_id FROM sync_snapdb_table;"));
    EXPECT_EQ(1u, db->Path_count(SS_SYNCD));
    EXPECT_EQ(5u, db->Byte_count(SS_SYNCD));
    for (int s = 0; s < 25; ++s) EXPECT_EQ(s == SS_SYNCD ? 1u : 0u, db->Path_count(s)) << s;
    // The deletes ran while counting was off.
    db->Apply_callback_counters(0);
    EXPECT_EQ(1u, db->Path_count(SS_SYNCD));
    // The session's journal mode is back after the delete.
    std::string out;
    ASSERT_EQ(0, db->Execute_generic_cmd("PRAGMA journal_mode;", out));
    EXPECT_EQ("(journal_mode=wal)#", out);
}

// The write-ahead log's header: its salts change whenever the log starts
// over, as it does after the journal mode was switched away and back.
std::string Wal_header(const std::string& db_file) {
    std::ifstream in(db_file + "-wal", std::ios::binary);
    std::string header(32, '\0');
    in.read(&header[0], static_cast<std::streamsize>(header.size()));
    return in.gcount() == static_cast<std::streamsize>(header.size()) ? header : std::string();
}

// Only a snapshot with rows to remove leaves its log for the delete; one a
// session left clean keeps the log it has.
TEST_F(CountersTest, CleanupLeavesTheLogOnlyForRowsToRemove) {
    const struct {
        const char* what;
        int state;
        int tobe_deleted;
        bool restarted;
    } cases[] = {
        {"clean", SS_SYNCD, 0, false}, {"unfinished work", 13, 0, true}, {"marked deleted", SS_SYNCD, 1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir own{"snap_clean"};
        ASSERT_EQ(0, mkdir((own.path() + "/priv").c_str(), 0700));
        const std::string file = Db_file(own.path());
        auto db = Make_db(own.path(), &handler, Pair_config());
        ASSERT_EQ(0, db->Open());
        ASSERT_EQ(0, db->Cleanup_db());
        // Written through the snapshot's own connection: the last one to
        // close would take the log with it.
        std::string out;
        ASSERT_EQ(0, db->Execute_generic_cmd("INSERT INTO sync_snapdb_table (record_id, state, tobe_deleted) VALUES "
                                             "(1, 19, 0), (2, " +
                                                 std::to_string(c.state) + ", " + std::to_string(c.tobe_deleted) + ");",
                                             out));
        const std::string before = Wal_header(file);
        ASSERT_FALSE(before.empty());
        ASSERT_EQ(0, db->Cleanup_db());
        EXPECT_EQ(c.restarted, Wal_header(file) != before);
        Second_connection second(file);
        EXPECT_EQ(c.restarted ? "1;" : "1;2;", second.Query("SELECT record_id FROM sync_snapdb_table;"));
        std::string mode;
        ASSERT_EQ(0, db->Execute_generic_cmd("PRAGMA journal_mode;", mode));
        EXPECT_EQ("(journal_mode=wal)#", mode);
    }
}

TEST_F(CountersTest, StoredCountsAreReusedOnlyAfterACleanStopWithTheSameFilters) {
    Seed();
    ASSERT_EQ(TV_OK, tv_filter_list_add(rules, "-", "*.tmp", 0, nullptr));
    // First start: nothing valid stored, so the rows are counted (the root
    // always, the rest through the filters) and the result stored.
    {
        auto db = Opened(rules);
        ASSERT_EQ(0, db->Cleanup_db());
        EXPECT_EQ(4u, db->Path_count(SS_SYNCD));
        EXPECT_EQ(120u, db->Byte_count(SS_SYNCD));  // directories add no bytes
        EXPECT_EQ("4|120|- *.tmp|starting;", Meta("path_synced, byte_synced, filters, condition"));
        db->Record_condition(SESSION_STOPPED);
    }
    EXPECT_EQ("4|120|- *.tmp|stopped;", Meta("path_synced, byte_synced, filters, condition"));

    // Same filters after a clean stop: the stored values are taken as they
    // are (a changed row proves no count ran).
    {
        Second_connection c(D());
        ASSERT_TRUE(Insert_row(c, 9, SS_SYNCD, FT_FILE, "/late", 1000));
    }
    {
        LogCapture log;
        auto db = Opened(rules);
        EXPECT_TRUE(db->Synced_values_valid());
        ASSERT_EQ(0, db->Cleanup_db());
        EXPECT_EQ(4u, db->Path_count(SS_SYNCD));
        EXPECT_EQ(120u, db->Byte_count(SS_SYNCD));
        EXPECT_TRUE(log.Has("Cleanup - Counters already valid"));
    }
    // Without a clean stop (condition still "starting") the rows are counted.
    {
        auto db = Opened(rules);
        EXPECT_FALSE(db->Synced_values_valid());
        ASSERT_EQ(0, db->Cleanup_db());
        EXPECT_EQ(5u, db->Path_count(SS_SYNCD));
        EXPECT_EQ(1120u, db->Byte_count(SS_SYNCD));
        db->Record_condition(SESSION_STOPPED);
    }
    // Changed filters: counted again with the new rules, root included.
    tv_list* only_d = nullptr;
    ASSERT_EQ(TV_OK, tv_list_create(&only_d, nullptr, nullptr));
    ASSERT_EQ(TV_OK, tv_filter_list_add(only_d, "+", "/d", 0, nullptr));
    ASSERT_EQ(TV_OK, tv_filter_list_add(only_d, "+", "/d/**", 0, nullptr));
    ASSERT_EQ(TV_OK, tv_filter_list_add(only_d, "-", "*", 0, nullptr));
    {
        auto db = Opened(only_d);
        ASSERT_EQ(0, db->Cleanup_db());
        EXPECT_EQ(3u, db->Path_count(SS_SYNCD));  // "/", "/d", "/d/a"
        EXPECT_EQ(100u, db->Byte_count(SS_SYNCD));
        EXPECT_EQ("3|100|+ /d,+ /d/**,- *;", Meta("path_synced, byte_synced, filters"));
    }
    tv_list_destroy(&only_d);
    // No rules at all: the filter text is empty and every row counts.
    {
        auto db = Opened();
        ASSERT_EQ(0, db->Cleanup_db());
        EXPECT_EQ(6u, db->Path_count(SS_SYNCD));
        EXPECT_EQ("6||starting;", Meta("path_synced, filters, condition"));
    }
}

TEST_F(CountersTest, StoppedWithoutCountingClearsUnusableValues) {
    Seed();
    {
        Second_connection c(D());
        ASSERT_TRUE(c.Exec("UPDATE sync_snapmeta_table SET path_synced=1, byte_synced=2, filters='x';"));
    }
    {
        auto db = Opened();  // stored condition "starting": not valid
        db->Record_condition(SESSION_STOPPED);
    }
    EXPECT_EQ("NULL|NULL|NULL|stopped;", Meta("path_synced, byte_synced, filters, condition"));
    {
        auto db = Opened();
        db->Record_condition(SESSION_RUNNING);
    }
    EXPECT_EQ("running;", Meta("condition"));
}

TEST_F(CountersTest, FailedCleanupClosesTheConnection) {
    Seed();
    auto db = Opened();
    // Another process holds the file for writing past the busy limit.
    Second_connection other(D());
    ASSERT_TRUE(other.Exec("BEGIN EXCLUSIVE;"));
    EXPECT_EQ(SSDB_CLEANUP_FAILED, db->Cleanup_db());
    ASSERT_TRUE(other.Exec("COMMIT;"));
    EXPECT_EQ(nullptr, db->Connection());
    EXPECT_EQ(1, handler.Count("Cleanup DB fails"));
    EXPECT_FALSE(db->Counting());
}

TEST_F(CountersTest, CounterMovesAndTheCountersRecord) {
    Seed();
    auto db = Opened();
    ASSERT_EQ(0, db->Cleanup_db());
    ASSERT_EQ(5u, db->Path_count(SS_SYNCD));
    ASSERT_EQ(127u, db->Byte_count(SS_SYNCD));
    // An inserted directory counts a path and no bytes.
    db->Set_counter(SS_NIL, FT_ABSENT, 0, SS_SYNCD, FT_DIR, 4096);
    EXPECT_EQ(6u, db->Path_count(SS_SYNCD));
    EXPECT_EQ(127u, db->Byte_count(SS_SYNCD));
    // A file moving from W_CSUM (10 bytes) to SS_SYNCD (12 bytes).
    db->Set_counter(SS_NIL, FT_ABSENT, 0, W_CSUM, FT_FILE, 10);
    db->Set_counter(W_CSUM, FT_FILE, 10, SS_SYNCD, FT_FILE, 12);
    EXPECT_EQ(0u, db->Path_count(W_CSUM));
    EXPECT_EQ(0u, db->Byte_count(W_CSUM));
    EXPECT_EQ(7u, db->Path_count(SS_SYNCD));
    EXPECT_EQ(139u, db->Byte_count(SS_SYNCD));
    // Counts never wrap below zero: they are logged and kept at zero.
    {
        LogCapture log;
        db->Set_counter(SS_NIL, FT_ABSENT, 0, SS_ERROR, FT_FILE, 5);
        db->Set_counter(SS_ERROR, FT_FILE, 7, SS_CONFLICT, FT_FILE, 1);
        db->Set_counter(SS_ERROR, FT_FILE, 0, SS_CONFLICT, FT_FILE, 1);
        EXPECT_TRUE(log.Has("Byte count underflow: old_state=SS_ERROR old_size=7 old_cbc=5"));
        EXPECT_TRUE(log.Has("Path count underflow: old_state=SS_ERROR"));
    }
    EXPECT_EQ(0u, db->Path_count(SS_ERROR));
    EXPECT_EQ(0u, db->Byte_count(SS_ERROR));
    EXPECT_EQ(2u, db->Path_count(SS_CONFLICT));
    // SS_NIL records count with the synced group.
    db->Set_counter(SS_NIL, FT_ABSENT, 0, SS_NIL, FT_FILE, 0);
    db->Set_counter(SS_NIL, FT_ABSENT, 0, SS_HALF_SYNCD, FT_FILE, 3);

    Snap_counters t;
    ASSERT_EQ(0, db->Read_counters(t));
    EXPECT_EQ(8u, t.syncd_paths);
    EXPECT_EQ(2u, t.conflict_paths);
    EXPECT_EQ(1u, t.pending_paths);
    EXPECT_EQ(11u, t.all_paths);
    db->Record_counters();
    Second_connection c(D());
    EXPECT_EQ("8|2|0|0|1|0;", c.Query("SELECT syncd, conflict, potential_conflict, error, pending, unused FROM "
                                      "sync_snap_counters_table;"));

    LogCapture log;
    db->Log_counters();
    EXPECT_TRUE(log.Has("STATES t=11 s/c/p/e/p=7/2/0/0/1 w=0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/1/0 n=1")) << log.Text();
}

TEST_F(CountersTest, CountingOffKeepsEverythingQuiet) {
    Seed();
    auto db = Opened();
    db->Set_counter(SS_NIL, FT_ABSENT, 0, SS_SYNCD, FT_FILE, 9);
    EXPECT_EQ(0u, db->Path_count(SS_SYNCD));
    db->Record_counters();
    LogCapture log;
    db->Log_counters();
    EXPECT_FALSE(log.Has("STATES"));
    Second_connection c(D());
    EXPECT_EQ("0|0|0|0|0|0;", c.Query("SELECT * FROM sync_snap_counters_table;"));
}

TEST_F(CountersTest, ScanValueIsStoredAndKeptWhenTheWriteFails) {
    Seed();
    {
        auto db = Opened();
        ASSERT_EQ(2u, db->Scan_value());
        ASSERT_EQ(0, db->Store_scan_value());
        EXPECT_EQ(3u, db->Scan_value());
        EXPECT_EQ("3;", Meta("scn_true_val"));

        Second_connection other(D());
        ASSERT_TRUE(other.Exec("BEGIN EXCLUSIVE;"));
        EXPECT_EQ(SSDB_DB_ERROR, db->Store_scan_value());
        EXPECT_EQ(3u, db->Scan_value());  // memory still matches the meta row
        ASSERT_TRUE(other.Exec("COMMIT;"));
        EXPECT_EQ("3;", Meta("scn_true_val"));
    }
    auto db = Opened();
    EXPECT_EQ(4u, db->Scan_value());
}

TEST_F(CountersTest, SynchronizationPoint) {
    auto db = Opened();
    std::string uuid;
    uint64_t point = 99;
    // A new database stores the text NULL and 0 for the identifier.
    ASSERT_EQ(0, db->Get_synchronization_point(uuid, point));
    EXPECT_EQ("0", uuid);
    EXPECT_EQ(0u, point);
    ASSERT_EQ(0, db->Set_synchronization_point("c0ffee-'1", 1234567890123ull));
    ASSERT_EQ(0, db->Get_synchronization_point(uuid, point));
    EXPECT_EQ("c0ffee-'1", uuid);
    EXPECT_EQ(1234567890123ull, point);
    {
        Second_connection c(D());
        ASSERT_TRUE(c.Exec("INSERT INTO sync_snapmeta_table (dbversion) VALUES ('17');"));
    }
    EXPECT_EQ(SSDB_DB_ERROR, db->Get_synchronization_point(uuid, point));
    {
        Second_connection c(D());
        ASSERT_TRUE(c.Exec("DELETE FROM sync_snapmeta_table;"));
    }
    EXPECT_EQ(SSDB_DB_ERROR, db->Get_synchronization_point(uuid, point));
}

TEST_F(CountersTest, JournalRowsReadInOrder) {
    auto db = Opened();
    Snap_journal journal;
    ASSERT_EQ(0, db->Read_journal(journal));
    EXPECT_TRUE(journal.entries.empty());
    {
        Second_connection c(D());
        ASSERT_TRUE(
            c.Exec("INSERT INTO sync_snapdb_journal (record_id, commit_version, peer_record_id, "
                   "peer_commit_version, meta_seq_no, op, flag, meta_ftype, meta_parentrid, meta_path, "
                   "meta_attrs, errmsg) VALUES (5, 9, 6, 2, 1, 7, 4, 2, 1, '/a', '33188', NULL), "
                   "(3, 4, 8, 11, 2, 10, 7, 1, 1, '/b', NULL, 'x');"));
    }
    ASSERT_EQ(0, db->Read_journal(journal));
    ASSERT_EQ(2u, journal.entries.size());
    EXPECT_EQ(5u, journal.entries[0].record_id);
    EXPECT_EQ("/a", journal.entries[0].meta_path);
    EXPECT_EQ("", journal.entries[0].errmsg);
    EXPECT_EQ(10u, journal.entries[1].op);
    EXPECT_EQ("x", journal.entries[1].errmsg);
    EXPECT_EQ(9u, journal.max_commit_version);
    EXPECT_EQ(11u, journal.max_peer_commit_version);
}

TEST_F(CountersTest, ReleaseRecordDeletesOnlyRecordsASelectMade) {
    auto db = Opened();
    // On the stack and marked as the cache's: a release that deleted them
    // would crash. The state does not matter, SS_CONFLICT included.
    for (uint8_t state : {static_cast<uint8_t>(W_CSUM), static_cast<uint8_t>(SS_CONFLICT)}) {
        Sdr cached;
        cached.state = state;
        cached.cache_mark.cached = true;
        db->Release_record(&cached);
    }
    for (uint8_t state : {static_cast<uint8_t>(SS_SYNCD), static_cast<uint8_t>(W_CSUM)}) {
        auto* made = new Sdr();
        made->state = state;
        db->Release_record(made);  // the leak checkers see it freed
    }
}

}  // namespace
