// A pair's database object on a real file in a temporary folder, opened and
// cleaned (so counting is on), records built in one line, and the engine's
// debug level set for a test and put back.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "TempDir.h"
#include "snapshot_test_support.h"
#include "sync_control.h"

class Debug_level_scope {
public:
    explicit Debug_level_scope(int32_t level) : saved_(Sync_debug_level) { Sync_debug_level = level; }
    ~Debug_level_scope() { Sync_debug_level = saved_; }
    Debug_level_scope(const Debug_level_scope&) = delete;
    Debug_level_scope& operator=(const Debug_level_scope&) = delete;

private:
    int32_t saved_;
};

// A record with both node ids set (so the snapshot view accepts it), its
// three paths equal and its types equal.
inline Sdr Rec(const std::string& path, uint8_t state, int32_t type = FT_FILE, uint64_t parent = 1,
               uint64_t nodeid = 0) {
    Sdr r;
    r.state = state;
    r.nodeid = nodeid;
    r.peer_rid = 1000;
    r.c_meta = Sync_meta(type, parent, path);
    r.f_meta = Sync_meta(type, parent, path);
    return r;
}

class Store_fixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        ASSERT_EQ(0, mkdir((dir.path() + "/priv").c_str(), 0700));
    }
    std::string D() const { return Db_file(dir.path()); }
    std::unique_ptr<Sqlite3_SSDB> Opened(const Pair_config& c = Pair_config()) {
        auto db = Make_db(dir.path(), &handler, c);
        EXPECT_EQ(0, db->Open());
        EXPECT_EQ(0, db->Cleanup_db());
        return db;
    }
    // One value of a row, read through a second connection.
    std::string Column(uint64_t record_id, const std::string& column) {
        Second_connection c(D());
        return c.Query("SELECT " + column + " FROM sync_snapdb_table WHERE record_id=" + std::to_string(record_id) +
                       ";");
    }
    std::string Query(const std::string& sql) {
        Second_connection c(D());
        return c.Query(sql);
    }

    TempDir dir{"snap_store"};
    Recording_error_handler handler;
};
