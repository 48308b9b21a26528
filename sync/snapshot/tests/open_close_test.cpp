// Opening and closing a pair's database on real files: the first open's meta
// row, a reopen that takes over the stored values, databases of another pair
// or mode, files that are no snapshot, the repair of an interrupted save, the
// three storage modes, and the connection settings.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "LogCapture.h"
#include "TempDir.h"
#include "snapshot_test_support.h"
#include "tvplatform/tv_path.h"

namespace {

class OpenCloseTest : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        ASSERT_EQ(0, mkdir((dir.path() + "/priv").c_str(), 0700));
    }
    std::string D() const { return Db_file(dir.path()); }
    // Creates the pair's database and closes it again.
    void Create(const Pair_config& c = Pair_config()) {
        auto db = Make_db(dir.path(), &handler, c);
        ASSERT_EQ(0, db->Open());
    }
    std::string Meta(const std::string& columns) {
        Second_connection c(D());
        return c.Query("SELECT " + columns + " FROM sync_snapmeta_table;");
    }

    TempDir dir{"snap_open"};
    Recording_error_handler handler;
};

TEST_F(OpenCloseTest, DatabasePathFollowsTheDirectories) {
    auto with_db_dir = Make_db(dir.path() + "//x/..", &handler);
    EXPECT_EQ(dir.path() + "/priv/snap.db", with_db_dir->Db_path());
    Sqlite3_SSDB without("P", "p", "/home/u/data", "priv", "h", "/r", "bidi", "md5", "1", "", false, nullptr, nullptr,
                         -1);
    EXPECT_EQ("/home/u/data/priv/snap.db", without.Db_path());
}

TEST_F(OpenCloseTest, FirstOpenWritesTheMetaRow) {
    Pair_config c;
    c.pairname = "it's";
    c.direction = "up'load";  // texts from outside are quoted, not run
    c.checksum = "sha'1";
    c.exclude_dirs_older_than = 30;
    {
        auto db = Make_db(dir.path(), &handler, c);
        ASSERT_EQ(0, db->Open());
        EXPECT_EQ(1u, db->Scan_value());
        EXPECT_EQ(1u, db->Candidate_value());
        uint64_t id = 0;
        ASSERT_TRUE(db->Next_record_id(id));
        EXPECT_EQ(1u, id);
        EXPECT_FALSE(db->Synced_values_valid());
    }
    EXPECT_EQ("18|it's|/local|host|/remote|up'load|hash|sha'1|starting|1|NULL|1|0|1|30|NULL|NULL|NULL;",
              Meta("dbversion, pairname, ldir, rhost, rdir, direction, inode_format, checksum, condition, "
                   "scn_true_val, sync_point, max_recid, sync_uuid, cip_true_val, exclude_dirs_older_than, "
                   "path_synced, byte_synced, filters"));
    EXPECT_EQ("1;", Meta("start_time = stop_time"));
    EXPECT_TRUE(handler.reports.empty());
}

TEST_F(OpenCloseTest, ReopenTakesOverStoredValues) {
    Create();
    {
        Second_connection c(D());
        ASSERT_TRUE(
            c.Exec("UPDATE sync_snapmeta_table SET scn_true_val=7, cip_true_val=3, max_recid=25000, "
                   "condition='stopped', path_synced=4, byte_synced=400, filters='';"));
    }
    {
        auto db = Make_db(dir.path(), &handler);
        ASSERT_EQ(0, db->Open());
        EXPECT_EQ(8u, db->Scan_value());
        EXPECT_EQ(4u, db->Candidate_value());
        EXPECT_TRUE(db->Synced_values_valid());
        EXPECT_EQ("8|4|starting|25000;", Meta("scn_true_val, cip_true_val, condition, max_recid"));
        uint64_t id = 0;
        ASSERT_TRUE(db->Next_record_id(id));
        EXPECT_EQ(25001u, id);
        // The block is reserved before its first id is handed out.
        EXPECT_EQ("35000;", Meta("max_recid"));
        ASSERT_TRUE(db->Next_record_id(id));
        EXPECT_EQ(25002u, id);
    }
    // A clean close gives back what was not handed out.
    EXPECT_EQ("25002;", Meta("max_recid"));
}

// Databases that must not be used: the open fails with the code and text
// given and the file stays byte for byte as it was.
TEST_F(OpenCloseTest, RefusedDatabasesAreLeftAsTheyWere) {
    struct Case {
        const char* what;
        std::function<void(OpenCloseTest&)> prepare;
        Pair_config config;
        int code;
        const char* report;  // empty: only the log line
        const char* log;
    };
    Pair_config other_direction;
    other_direction.direction = "push";
    Pair_config other_pair;
    other_pair.pairname = "pair2";
    Pair_config exclude_on;
    exclude_on.exclude_dirs_older_than = 30;
    auto stored = [](const char* sql) {
        return [sql](OpenCloseTest& t) {
            t.Create();
            Second_connection c(t.D());
            ASSERT_TRUE(c.Exec(sql)) << c.last_error;
        };
    };
    const Case cases[] = {
        {"another direction", stored("SELECT 1;"), other_direction, SSDB_DB_ERROR,
         "Cannot use 'bidi/pair1' file-system snapshot for 'push/pair1' sync", "Cannot use 'bidi/pair1'"},
        {"another pair", stored("SELECT 1;"), other_pair, SSDB_DB_ERROR,
         "Cannot use 'bidi/pair1' file-system snapshot for 'bidi/pair2' sync", "file-system snapshot for"},
        {"exclude mode switched on", stored("SELECT 1;"), exclude_on, SSDB_DB_ERROR,
         "Cannot change exclude-dirs-older-than mode", "Cannot change exclude-dirs-older-than mode"},
        {"synced values without filters", stored("UPDATE sync_snapmeta_table SET path_synced=3, byte_synced=4;"),
         Pair_config(), SSDB_DB_ERROR, "", "Cannot read direction/name of sync file-system snapshot"},
        {"no meta row", stored("DELETE FROM sync_snapmeta_table;"), Pair_config(), SSDB_DB_ERROR, "",
         "Cannot read direction/name of sync file-system snapshot"},
        {"empty file", [](OpenCloseTest& t) { Write_bytes(t.D(), ""); }, Pair_config(), SSDB_TABLES_MISSING, "",
         "DB existed but sync table missing"},
        {"other tables only",
         [](OpenCloseTest& t) {
             sqlite3* db = nullptr;
             ASSERT_EQ(SQLITE_OK, sqlite3_open(t.D().c_str(), &db));
             ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "CREATE TABLE t (a);", nullptr, nullptr, nullptr));
             sqlite3_close(db);
         },
         Pair_config(), SSDB_TABLES_MISSING, "", "DB existed but sync table missing"},
        {"journal table missing", stored("DROP TABLE sync_snapdb_journal;"), Pair_config(), SSDB_TABLES_MISSING, "",
         "Error: check DB, some tables don't exist."},
        {"not a database", [](OpenCloseTest& t) { Write_bytes(t.D(), std::string(4096, 'x')); }, Pair_config(),
         SSDB_DB_ERROR, "", "Error reading sqlite_master"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(D().c_str());
        std::remove((D() + "-wal").c_str());
        std::remove((D() + "-shm").c_str());
        c.prepare(*this);
        const std::string before = Read_bytes(D());
        handler.reports.clear();
        LogCapture log;
        {
            auto db = Make_db(dir.path(), &handler, c.config);
            EXPECT_EQ(c.code, db->Open());
        }
        EXPECT_TRUE(log.Has(c.log)) << log.Text();
        if (*c.report) {
            ASSERT_FALSE(handler.reports.empty());
            EXPECT_EQ(c.code, handler.reports[0].first);
            EXPECT_EQ(c.report, handler.reports[0].second);
        }
        if (c.code == SSDB_TABLES_MISSING) {
            ASSERT_FALSE(handler.reports.empty());
            const std::string& text = handler.reports.back().second;
            const std::string tail = std::string(c.log).find("some tables") != std::string::npos
                                         ? " Some tables missing."
                                         : " Sync table is missing.";
            EXPECT_EQ("Check DB " + D() + tail, text);
        }
        EXPECT_TRUE(before == Read_bytes(D()));  // the file is untouched
    }
}

TEST_F(OpenCloseTest, ChangedExcludeValueInTheSameModeIsStored) {
    Pair_config ten;
    ten.exclude_dirs_older_than = 10;
    Create(ten);
    Pair_config thirty;
    thirty.exclude_dirs_older_than = 30;
    Create(thirty);
    EXPECT_EQ("30;", Meta("exclude_dirs_older_than"));
}

TEST_F(OpenCloseTest, InterruptedSaveIsRepaired) {
    const std::string b = D() + "_bck.db";
    // A complete copy without the database becomes the database.
    Create();
    {
        Second_connection c(D());
        ASSERT_TRUE(c.Exec("UPDATE sync_snapmeta_table SET rhost='from-backup';"));
    }
    ASSERT_EQ(0, std::rename(D().c_str(), b.c_str()));
    Create();
    EXPECT_FALSE(Exists(b));
    EXPECT_EQ("from-backup;", Meta("rhost"));

    // Beside the database it is an unfinished save and is dropped.
    Write_bytes(b, "half a save");
    Create();
    EXPECT_FALSE(Exists(b));
    EXPECT_EQ("from-backup;", Meta("rhost"));
}

TEST_F(OpenCloseTest, LoadedIntoMemoryAndSavedOnClose) {
    Create();  // on disk
    Storage_scope lms(SSDB_STORAGE_LMS);
    {
        auto db = Make_db(dir.path(), &handler);
        ASSERT_EQ(0, db->Open());
        std::string out;
        ASSERT_EQ(0, db->Execute_generic_cmd("UPDATE sync_snapmeta_table SET rhost='in-memory';", out));
        // Nothing reaches the file before the close.
        EXPECT_EQ("host;", Meta("rhost"));
    }
    EXPECT_EQ("in-memory|starting;", Meta("rhost, condition"));
    // Exactly the database is left: no copy, no journal, no WAL files.
    for (const char* suffix : {"_bck.db", "-journal", "-wal", "-shm"}) EXPECT_FALSE(Exists(D() + suffix)) << suffix;
    Second_connection c(D());
    EXPECT_EQ("ok;", c.Query("PRAGMA integrity_check;"));
}

TEST_F(OpenCloseTest, MemoryModeNeverTouchesTheFile) {
    Storage_scope memory(SSDB_STORAGE_MEMORY);
    {
        auto db = Make_db(dir.path(), &handler);
        ASSERT_EQ(0, db->Open());
        std::string out;
        ASSERT_EQ(0, db->Execute_generic_cmd("SELECT count(*) AS n FROM sync_snapmeta_table;", out));
        EXPECT_EQ("(n=1)#", out);
        ASSERT_EQ(0, db->Cleanup_db());
        EXPECT_TRUE(db->Counting());
    }
    EXPECT_FALSE(Exists(D()));
    // An existing file is not read either: the database starts empty.
    Write_bytes(D(), "not a database");
    {
        auto db = Make_db(dir.path(), &handler);
        EXPECT_EQ(0, db->Open());
    }
    EXPECT_EQ("not a database", Read_bytes(D()));
}

TEST_F(OpenCloseTest, PathsTooLongAreRefused) {
    sqlite3* db = reinterpret_cast<sqlite3*>(this);
    EXPECT_EQ(SQLITE_CANTOPEN, Open_sqlite_db("/" + std::string(TV_PATH_MAX - 1, 'p'), &db, 6, ""));
    EXPECT_EQ(nullptr, db);
    EXPECT_EQ(SQLITE_OK, Open_sqlite_db(D() + "2", &db, 6, ""));
    sqlite3_close(db);

    const std::string deep = dir.path() + "/" + std::string(520, 'd');
    auto store = Make_db(deep, &handler);
    EXPECT_EQ(SSDB_OPEN_FAILED, store->Open());
    ASSERT_EQ(1u, handler.reports.size());
    EXPECT_EQ(SSDB_OPEN_FAILED, handler.reports[0].first);
}

TEST_F(OpenCloseTest, PragmasKeepTheJournalAndSafeWrites) {
    auto db = Make_db(dir.path(), &handler);
    ASSERT_EQ(0, db->Open());
    auto pragma = [&](const char* name) {
        std::string out;
        EXPECT_EQ(0, db->Execute_generic_cmd(std::string("PRAGMA ") + name + ";", out));
        return out;
    };
    EXPECT_EQ("(journal_mode=wal)#", pragma("journal_mode"));
    EXPECT_EQ("(synchronous=1)#", pragma("synchronous"));
    EXPECT_EQ("(cache_size=16000)#", pragma("cache_size"));

    db->Set_pragmas(true, false, 20000);
    EXPECT_EQ("(cache_size=20000)#", pragma("cache_size"));
    EXPECT_EQ("(synchronous=1)#", pragma("synchronous"));
    EXPECT_EQ("(journal_mode=wal)#", pragma("journal_mode"));

    // Requests to switch the journal and safe writes off are logged and kept out.
    LogCapture log;
    db->Set_pragmas(false, true, 0);
    EXPECT_EQ("(cache_size=16000)#", pragma("cache_size"));
    EXPECT_EQ("(synchronous=1)#", pragma("synchronous"));
    EXPECT_EQ("(journal_mode=wal)#", pragma("journal_mode"));
    EXPECT_TRUE(log.Has("Journal mode stays WAL"));
    EXPECT_TRUE(log.Has("Synchronous writes stay at NORMAL"));

    EXPECT_TRUE(Sqlite3_SSDB::Db_sync_on(""));
    EXPECT_TRUE(Sqlite3_SSDB::Db_sync_on("1"));
    EXPECT_FALSE(Sqlite3_SSDB::Db_sync_on("0"));
}

}  // namespace

namespace {

// A file held by another process is waited for a bounded time when it is
// loaded into memory or saved back, then given up with the mode's code.
TEST_F(OpenCloseTest, LoadAndSaveGiveUpOnAHeldFile) {
    Storage_scope lms(SSDB_STORAGE_LMS);
    Create();  // saved from memory: a rollback-journal file
    int sleeps = 0;
    {
        Second_connection other(D());
        ASSERT_TRUE(other.Exec("BEGIN EXCLUSIVE;"));
        auto db = Make_db(dir.path(), &handler);
        db->Set_sleep([&sleeps](uint32_t) { ++sleeps; });
        EXPECT_EQ(SSDB_LOAD_FAILED, db->Open());
        ASSERT_TRUE(other.Exec("COMMIT;"));
    }
    EXPECT_EQ(Sqlite3_SSDB::BACKUP_RETRY_LIMIT, sleeps);
    ASSERT_FALSE(handler.reports.empty());
    EXPECT_EQ(SSDB_LOAD_FAILED, handler.reports.back().first);
    EXPECT_EQ("Check DB " + D() + ". It cannot be loaded.", handler.reports.back().second);

    handler.reports.clear();
    const std::string before = Read_bytes(D());
    const std::string b = D() + "_bck.db";
    {
        auto db = Make_db(dir.path(), &handler);
        ASSERT_EQ(0, db->Open());
        std::string out;
        ASSERT_EQ(0, db->Execute_generic_cmd("UPDATE sync_snapmeta_table SET rhost='unsaved';", out));
        sqlite3* copy = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_open(b.c_str(), &copy));
        ASSERT_EQ(SQLITE_OK, sqlite3_exec(copy, "CREATE TABLE t (a); BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr));
        EXPECT_EQ(SSDB_SAVE_FAILED, db->Close());
        // The database keeps the last good save.
        EXPECT_TRUE(before == Read_bytes(D()));
        EXPECT_EQ("host;", Meta("rhost"));
        sqlite3_close(copy);
        ASSERT_FALSE(handler.reports.empty());
        EXPECT_EQ(SSDB_SAVE_FAILED, handler.reports[0].first);
        EXPECT_EQ("Check DB " + D() + ". It cannot be saved.", handler.reports[0].second);
    }
    // The object still held the data, and its destruction saved it once the
    // copy's file was free again.
    EXPECT_EQ("unsaved;", Meta("rhost"));
    EXPECT_FALSE(Exists(b));
    // An unfinished copy found beside the database is dropped at the next open.
    Write_bytes(b, "partial");
    Create();
    EXPECT_FALSE(Exists(b));
    EXPECT_EQ("unsaved;", Meta("rhost"));
}

TEST_F(OpenCloseTest, CopyThatCannotBeOpenedFailsTheSave) {
    Storage_scope lms(SSDB_STORAGE_LMS);
    const std::string b = D() + "_bck.db";
    auto db = Make_db(dir.path(), &handler);
    ASSERT_EQ(0, db->Open());
    ASSERT_EQ(0, mkdir(b.c_str(), 0700));
    EXPECT_EQ(SSDB_OPEN_FAILED, db->Close());
    ASSERT_FALSE(handler.reports.empty());
    EXPECT_EQ("Check DB " + b + ". It cannot be opened.", handler.reports.back().second);
    rmdir(b.c_str());
}

}  // namespace

namespace {

// A memory-loaded database that the open refuses is not written back by the
// close that follows.
TEST_F(OpenCloseTest, RefusedMemoryLoadedDatabaseIsNotSavedBack) {
    Storage_scope lms(SSDB_STORAGE_LMS);
    Create();
    const std::string before = Read_bytes(D());
    Pair_config other;
    other.direction = "push";
    {
        auto db = Make_db(dir.path(), &handler, other);
        EXPECT_EQ(SSDB_DB_ERROR, db->Open());
        EXPECT_EQ(0, db->Close());
    }
    EXPECT_TRUE(before == Read_bytes(D()));  // the file is untouched
    EXPECT_FALSE(Exists(D() + "_bck.db"));
}

}  // namespace
