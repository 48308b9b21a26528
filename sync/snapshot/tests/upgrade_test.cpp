// The upgrade of old database files and the identity read, on fixture files
// built by SQL: each old version reaches the current one and then opens as a
// pair's database, the version 8 copy keeps every value in its column, and
// refused files (newer, version 0, held by another connection) stay
// byte-identical; the companion "_bck.db" stands in for a missing file.
#include <gtest/gtest.h>

#include "store_fixture.h"

namespace {

// The record table as versions 1 to 8 all have it here. The p_ columns, deferred_csum and
// err_count are the ones the copy test expects to be gone afterwards. Columns that stay, such as
// the f_ group and scn_required, sit after or between them, so a copy that went by position
// instead of by name would put values in the wrong columns.
const char* const SNAPDB_V8 =
    "CREATE TABLE sync_snapdb_table  (record_id         INTEGER PRIMARY KEY AUTOINCREMENT, nodeid            "
    "INTEGER, peer_rid          INTEGER, state             INTEGER, version           INTEGER, c_meta_type       "
    "INTEGER, c_meta_parentrid  INTEGER, c_meta_path       TEXT, c_meta_attrs      TEXT, c_cont_size       INTEGER, "
    "c_cont_csum       TEXT, c_cont_mtime      INTEGER, c_cont_timestamp  INTEGER, p_meta_type       INTEGER, "
    "p_meta_parentrid  INTEGER, p_meta_path       TEXT, p_meta_attrs      TEXT, p_cont_size       INTEGER, "
    "p_cont_csum       TEXT, p_cont_mtime      INTEGER, p_cont_timestamp  INTEGER, f_meta_type       INTEGER, "
    "f_meta_parentrid  INTEGER, f_meta_path       TEXT, f_meta_attrs      TEXT, f_cont_size       INTEGER, "
    "f_cont_csum       TEXT, f_cont_mtime      INTEGER, f_cont_timestamp  INTEGER, pcr_reqno         INTEGER, "
    "pp_cont_size      INTEGER, pp_cont_csum      TEXT, pp_cont_mtime     INTEGER, pp_cont_timestamp INTEGER, "
    "tobe_deleted      INTEGER, deferred_csum     INTEGER, scn_not_visited   INTEGER, scn_required      INTEGER, "
    "candidate_in_prog INTEGER, err_count         INTEGER, meta_lastreq_no   INTEGER, meta_lastresp_no  INTEGER, "
    "commit_version    INTEGER, peer_commit_version INTEGER, message           TEXT);";

// Must run after SNAPDB_V8, because the trigger and both indexes refer to its table. SQLite does
// not look up callback_tobe_deleted_change when the trigger is created, so a plain connection can
// build this schema. The function is needed only when a row is deleted, which the fixture never
// does.
const char* const OTHER_TABLES =
    "CREATE TABLE sync_snapdb_journal  (journal_seqno       INTEGER PRIMARY KEY AUTOINCREMENT, record_id INTEGER, "
    "commit_version INTEGER, peer_record_id INTEGER, peer_commit_version INTEGER, meta_seq_no INTEGER, op INTEGER, "
    "flag INTEGER, meta_ftype INTEGER, meta_parentrid INTEGER, meta_path TEXT, meta_attrs TEXT, errmsg TEXT);"
    "CREATE TABLE sync_snap_counters_table  (syncd INTEGER, conflict INTEGER, potential_conflict INTEGER ,  error "
    "INTEGER, pending INTEGER, unused INTEGER ) ;"
    "CREATE TRIGGER callback_state_trigger_ondel AFTER DELETE ON sync_snapdb_table FOR EACH ROW BEGIN  SELECT "
    "callback_tobe_deleted_change(OLD.state, OLD.c_meta_type, OLD.c_cont_size, OLD.record_id); END;"
    "CREATE INDEX i2prid ON sync_snapdb_table(peer_rid);"
    "CREATE INDEX i2tbdel_fmpath ON sync_snapdb_table(tobe_deleted, f_meta_path);";

// Runs SQL on a file, creating it when missing.
bool Exec_creating(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    // The folder has to exist already, since SQLite creates the file but not its directory; SetUp
    // makes "priv". The SQL is skipped when the open fails, and the handle is closed on either
    // path.
    bool ok = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK &&
              sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

struct Fixture_options {
    const char* version = "8";
    bool checksum_column = true;  // version 1 only
    bool csum_state_index = false;
};

// An old file: the meta table as that version had it, the version 8 record
// table (versions 1 to 8 share it), two records, a journal row and a raised
// high-water mark.
bool Make_old(const std::string& path, const Fixture_options& o) {
    std::string meta =
        "CREATE TABLE sync_snapmeta_table (dbversion TEXT, pairname TEXT, ldir TEXT, rhost TEXT, rdir "
        "TEXT, direction TEXT";
    // Chooses the shape of the meta table only; the version text itself is stored unchanged. "abc"
    // gives 0 and so the oldest shape, while "19" gets every column that version 8 has.
    const int v = std::string(o.version) == "1.0" ? 1 : std::atoi(o.version);
    std::string columns = "dbversion, pairname, ldir, rhost, rdir, direction";
    std::string values = std::string("'") + o.version + "', 'pair1', '/local', 'host', '/remote', 'bidi'";
    // Both columns come or go together. Without them the file holds no checksum name, and the
    // upgrade has to take it from its caller's argument.
    if (v >= 2 || o.checksum_column) {
        meta += ", inode_format TEXT, checksum TEXT";
        columns += ", inode_format, checksum";
        values += ", 'hash', 'md5'";
    }
    meta += ", condition TEXT";
    columns += ", condition";
    values += ", 'stopped'";
    // Left out of the column list on purpose of the INSERT below, so both times are NULL in the
    // fixture.
    if (v >= 3) meta += ", start_time datetime, stop_time datetime";
    if (v >= 6) {
        meta += ", scn_true_val INTEGER";
        columns += ", scn_true_val";
        values += ", 4";
    }
    if (v >= 8) {
        meta += ", sync_point INTEGER";
        columns += ", sync_point";
        values += ", 12";
    }
    // The table has to come before its indexes and rows, and the optional indexes are added before
    // any row is inserted.
    std::string sql = meta + ");" + SNAPDB_V8 + OTHER_TABLES;
    if (v >= 8) sql += "CREATE INDEX i2tbdel_deferredcsum ON sync_snapdb_table(tobe_deleted, deferred_csum);";
    if (o.csum_state_index) sql += "CREATE INDEX i2c_cont_csum_state ON sync_snapdb_table(c_cont_csum, state);";
    sql += "INSERT INTO sync_snapmeta_table (" + columns + ") VALUES (" + values + ");";
    // The order matters: sqlite_sequence has a row for the table only once a record has been
    // inserted, so the UPDATE must follow the INSERT. It lifts the mark to 40 although the largest
    // record_id is 7, which lets a test tell a preserved mark from a recomputed one. The
    // neighbouring values 4, 5 and 7 in record 3 differ so that swapped columns show up.
    sql +=
        "INSERT INTO sync_snapdb_table (record_id, nodeid, peer_rid, state, c_meta_type, c_meta_path, f_meta_path, "
        "p_meta_path, deferred_csum, err_count, tobe_deleted, scn_not_visited, scn_required, candidate_in_prog, "
        "message) VALUES (3, 30, 300, 19, 2, '/a', '/a', '/peer', 1, 2, 0, 4, 5, 7, 'three'), (7, 70, 700, 19, 1, "
        "'/d', '/d', '/peer', 0, 0, 0, 4, 3, 0, 'seven');"
        "UPDATE sqlite_sequence SET seq = 40 WHERE name = 'sync_snapdb_table';"
        "INSERT INTO sync_snapdb_journal (record_id, commit_version, meta_path) VALUES (3, 9, '/j');"
        "INSERT INTO sync_snap_counters_table VALUES (2, 0, 0, 0, 0, 0);";
    return Exec_creating(path, sql);
}

class UpgradeTest : public Store_fixture {
protected:
    // The sleep hook is static and outlives the test object. It is reset here because TearDown
    // also runs after a failed ASSERT, so a counting hook cannot leak into the next test.
    void TearDown() override { Sqlite3_SSDB::Set_upgrade_sleep(nullptr); }
    // The quote in the checksum name is deliberate: pasted unescaped into an SQL string it would
    // end the literal early. The name shows up in the result only for a file that has no checksum
    // of its own.
    int Upgrade(std::string& error) { return Sqlite3_SSDB::Upgrade("sha'1", "hash", D(), error); }
    // The upgraded file opens as the pair's database and keeps its records.
    void Expect_usable() {
        // Uses Make_db and not Opened, so the upgraded file has to open without Cleanup_db being
        // run on it. An ASSERT failing here leaves only this helper; the caller's loop goes on.
        auto db = Make_db(dir.path(), &handler);
        ASSERT_EQ(0, db->Open());
        Sdr r;
        ASSERT_EQ(0, db->Select_record(3, 1, r));
        EXPECT_EQ("three", r.message);
        EXPECT_EQ(30u, r.nodeid);
        // An old row never saw its file's nanoseconds: not known, not 0.
        EXPECT_EQ(-1, r.f_cont.mtime_ns);
        EXPECT_EQ(-1, r.c_cont.mtime_ns);
    }
};

TEST_F(UpgradeTest, CurrentFileIsLeftUntouched) {
    { Opened(); }
    // The temporary returned by Opened is destroyed at the end of its own statement, so these
    // bytes are read after the database object is gone.
    const std::string before = Read_bytes(D());
    std::string error;
    EXPECT_EQ(0, Upgrade(error));
    EXPECT_EQ(before, Read_bytes(D()));
}

TEST_F(UpgradeTest, OldVersionsReachTheCurrentOne) {
    const struct {
        const char* what;
        Fixture_options options;
        std::string checksum;  // stored after the upgrade
        // Listed by names starting with "i2state", a pattern the old i2c_cont_csum_state does not
        // match. A version 5 file ends with i2state_c_cont_csum if it had that old index and with
        // i2state otherwise; a file starting at 8 gets neither.
        std::string indexes;   // the state indexes after the upgrade
    } cases[] = {
        {"1.0 without a checksum column", {"1.0", false, false}, "sha'1", "i2state;"},
        {"1.0 with a checksum column", {"1.0", true, false}, "md5", "i2state;"},
        {"5 with the checksum-state index", {"5", true, true}, "md5", "i2state_c_cont_csum;"},
        {"5 without it", {"5", true, false}, "md5", "i2state;"},
        {"8", {"8", true, false}, "md5", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Make_old uses plain CREATE TABLE statements, which would fail on the file left by the
        // previous case.
        std::remove(D().c_str());
        ASSERT_TRUE(Make_old(D(), c.options));
        std::string error;
        ASSERT_EQ(0, Upgrade(error)) << error;
        EXPECT_FALSE(Exists(D() + "_tmp.db"));
        {
            Second_connection s(D());
            EXPECT_EQ("18|hash|" + c.checksum + ";", s.Query("SELECT dbversion, inode_format, checksum FROM "
                                                             "sync_snapmeta_table;"));
            EXPECT_EQ(c.indexes, s.Query("SELECT name FROM sqlite_master WHERE type='index' AND name LIKE "
                                         "'i2state%' ORDER BY 1;"));
            EXPECT_EQ("ok;", s.Query("PRAGMA integrity_check;"));
        }
        Expect_usable();
    }
}

TEST_F(UpgradeTest, VersionEightCopyKeepsEveryValueInItsColumn) {
    ASSERT_TRUE(Make_old(D(), Fixture_options()));
    // A stale copy of an earlier attempt is removed first.
    Write_bytes(D() + "_tmp.db", "left over");
    std::string error;
    ASSERT_EQ(0, Upgrade(error)) << error;
    EXPECT_FALSE(Exists(D() + "_tmp.db"));
    Second_connection s(D());
    // max_recid is 40, taken from the raised sequence and not from the largest stored id, 7. The
    // 12 and 4 are the fixture's own sync_point and scn_true_val.
    EXPECT_EQ("40|12|4;", s.Query("SELECT max_recid, sync_point, scn_true_val FROM sync_snapmeta_table;"));
    EXPECT_EQ("3|5|7|/a;7|3|0|/d;",
              s.Query("SELECT record_id, scn_required, candidate_in_prog, f_meta_path FROM sync_snapdb_table ORDER "
                      "BY record_id;"));
    // Query returns SQLite's message behind "ERROR: ", so a column that still existed would give
    // row values here instead.
    for (const char* gone : {"p_meta_path", "deferred_csum", "err_count", "p_meta_type"})
        EXPECT_EQ(std::string("ERROR: no such column: ") + gone,
                  s.Query(std::string("SELECT ") + gone + " FROM sync_snapdb_table;"));
    EXPECT_EQ("", s.Query("SELECT name FROM sqlite_master WHERE name='i2tbdel_deferredcsum';"));
    EXPECT_EQ("callback_state_trigger_ondel;", s.Query("SELECT name FROM sqlite_master WHERE type='trigger';"));
    EXPECT_EQ("3|9|/j;", s.Query("SELECT record_id, commit_version, meta_path FROM sync_snapdb_journal;"));
    // Inserting records 3 and 7 into a fresh table would leave its sequence at 7, so 40 proves
    // that the mark was carried over. With it the next record gets 41, and ids up to 40 are not
    // handed out again.
    EXPECT_EQ("sync_snapdb_journal|1;sync_snapdb_table|40;",
              s.Query("SELECT name, seq FROM sqlite_sequence ORDER BY name;"));
    EXPECT_EQ("2;", s.Query("SELECT syncd FROM sync_snap_counters_table;"));
}

TEST_F(UpgradeTest, RefusedFilesStayByteIdentical) {
    std::string held_error;
    const struct {
        const char* what;
        std::function<void()> prepare;
        std::string error;  // "" for none, "*" for any
    } cases[] = {
        {"newer version",
         [&] {
             Make_old(D(), {"19", true, false});
         },
         "The database (" + D() + ") has a newer version (19) than the application (18)"},
        {"version 0",
         [&] {
             Make_old(D(), {"0", true, false});
         },
         ""},
        {"a text that reads as 0",
         [&] {
             Make_old(D(), {"abc", true, false});
         },
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(D().c_str());
        c.prepare();
        const std::string before = Read_bytes(D());
        std::string error;
        // The result code alone signals a refusal: both version 0 cases return SSDB_DB_ERROR with
        // an empty error text.
        EXPECT_EQ(SSDB_DB_ERROR, Upgrade(error));
        EXPECT_EQ(c.error, error);
        EXPECT_EQ(before, Read_bytes(D()));
    }

    // Another connection holds the file: the version read waits its 100
    // attempts, then the upgrade gives up and changes nothing.
    std::remove(D().c_str());
    ASSERT_TRUE(Make_old(D(), {"5", true, false}));
    const std::string before = Read_bytes(D());
    // Static so that the lambda below can count without a capture. It is set to 0 separately
    // because the initializer runs only once per process, even if the test is repeated.
    static int sleeps = 0;
    sleeps = 0;
    Sqlite3_SSDB::Set_upgrade_sleep([](uint32_t ms) {
        EXPECT_EQ(1000u, ms);
        ++sleeps;
    });
    {
        Second_connection holder(D());
        // The fixture file uses SQLite's default rollback journal, where an exclusive transaction
        // keeps other connections from reading, so even the version query fails.
        ASSERT_TRUE(holder.Exec("BEGIN EXCLUSIVE;"));
        std::string error;
        EXPECT_EQ(SSDB_DB_ERROR, Upgrade(error));
        EXPECT_EQ("database is locked", error);
        // 100 attempts have 99 pauses between them and none after the last. At 1000 ms each that
        // would be 99 seconds, which the replaced sleep avoids.
        EXPECT_EQ(99, sleeps);
        ASSERT_TRUE(holder.Exec("ROLLBACK;"));
    }
    EXPECT_EQ(before, Read_bytes(D()));
    // A writer holding its reservation lets the reads through; the first
    // write of the step then fails and the step is rolled back.
    {
        Second_connection holder(D());
        // Takes the write reservation only, so the version is read at once and the failure comes
        // later than in the block above. The sleep hook is still installed, so a pause would not
        // slow the test.
        ASSERT_TRUE(holder.Exec("BEGIN IMMEDIATE;"));
        std::string error;
        EXPECT_EQ(SSDB_DB_ERROR, Upgrade(error));
        EXPECT_EQ("database is locked", error);
        ASSERT_TRUE(holder.Exec("ROLLBACK;"));
    }
    EXPECT_EQ(before, Read_bytes(D()));
    // Asks through SQL as well as by bytes: the file is still readable and still at the version it
    // started with.
    Second_connection s(D());
    EXPECT_EQ("5;", s.Query("SELECT dbversion FROM sync_snapmeta_table;"));
}

TEST_F(UpgradeTest, IdentityAndTheCompanionFile) {
    std::string ldir, rhost, rdir, inode, checksum, error;
    // Nothing there.
    EXPECT_EQ(SYNC_ERR_NOTHING, Sqlite3_SSDB::Check_identity(D(), ldir, rhost, rdir, inode, checksum, error));
    // A missing file counts as success, and the check below makes sure that the attempt did not
    // leave an empty database behind.
    EXPECT_EQ(0, Upgrade(error));
    EXPECT_FALSE(Exists(D()));

    // Only the companion of an interrupted save: it is upgraded and read.
    ASSERT_TRUE(Make_old(D() + "_bck.db", {"5", true, false}));
    ASSERT_EQ(0, Upgrade(error)) << error;
    EXPECT_FALSE(Exists(D()));
    // The main file is still absent, so the identity comes from the companion, which was upgraded
    // in place and not renamed.
    ASSERT_EQ(0, Sqlite3_SSDB::Check_identity(D(), ldir, rhost, rdir, inode, checksum, error)) << error;
    EXPECT_EQ("/local|host|/remote|hash|md5", ldir + "|" + rhost + "|" + rdir + "|" + inode + "|" + checksum);
    {
        Second_connection s(D() + "_bck.db");
        EXPECT_EQ("18;", s.Query("SELECT dbversion FROM sync_snapmeta_table;"));
        // A NULL identity value is treated as corruption, not as an empty string, and the error
        // names the companion because that is the file that was read.
        ASSERT_TRUE(s.Exec("UPDATE sync_snapmeta_table SET checksum = NULL;"));
    }
    EXPECT_EQ(SSDB_DB_ERROR, Sqlite3_SSDB::Check_identity(D(), ldir, rhost, rdir, inode, checksum, error));
    EXPECT_EQ("Corrupt database " + D() + "_bck.db", error);

    // A file without the meta table: nothing to upgrade, no identity.
    ASSERT_TRUE(Exec_creating(D(), "CREATE TABLE other (x INTEGER);"));
    const std::string before = Read_bytes(D());
    error.clear();
    EXPECT_EQ(0, Upgrade(error));
    EXPECT_EQ(before, Read_bytes(D()));
    EXPECT_EQ(SSDB_DB_ERROR, Sqlite3_SSDB::Check_identity(D(), ldir, rhost, rdir, inode, checksum, error));
    EXPECT_EQ("no such table: sync_snapmeta_table", error);

    // In memory there is no file at all.
    Storage_scope memory(SSDB_STORAGE_MEMORY);
    // Both files are still on disk at this point, so these results show that memory mode does not
    // look at them. The scope object restores disk storage when the test ends.
    EXPECT_EQ(SYNC_ERR_NOTHING, Sqlite3_SSDB::Check_identity(D(), ldir, rhost, rdir, inode, checksum, error));
    EXPECT_EQ(0, Upgrade(error));
}

}  // namespace
