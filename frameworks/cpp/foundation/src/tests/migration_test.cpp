// The record store's first migration on real SQLite files: legacy tables
// gaining the version columns, tables that need nothing, the level record
// created or updated, the "already migrated" refusal, an existing master
// table (empty or holding records), and a schema change failing half-way
// and being finished by a rerun.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "AppError.h"
#include "Db/Migration.h"
#include "Db/SimpleDbSqlite.h"
#include "LogCapture.h"
#include "TempDir.h"

namespace Tavela {
namespace Foundation {
namespace {

// Runs SQL on the file through a separate raw connection, as another
// program would have written it.
void Exec(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &db));
    char* err = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
    EXPECT_EQ(SQLITE_OK, rc) << (err ? err : "") << " in " << sql;
    sqlite3_free(err);
    sqlite3_close(db);
}

std::set<std::string> Columns(const std::string& path, const std::string& table) {
    std::set<std::string> out;
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_stmt* st = nullptr;
    std::string sql = "pragma table_info(\"" + table + "\")";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK)
        while (sqlite3_step(st) == SQLITE_ROW) out.insert((const char*)sqlite3_column_text(st, 1));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

bool HasVersions(const std::string& path, const std::string& table) {
    auto c = Columns(path, table);
    return c.count("schemaVersion") && c.count("recordVersion");
}

const std::vector<std::string> kTables = {"account", "crateo_inbox", "settings", "sync", "sync_stats", "transfer"};

std::string Legacy(const std::string& table) {
    return "create table " + table + "(id varchar primary key not null, data varchar);";
}
std::string Current(const std::string& table) {
    return "create table " + table +
           "(id varchar primary key not null, data varchar, schemaVersion int default 0, recordVersion int default 0);";
}

std::shared_ptr<DbRecord> Rec(const std::string& coll, const std::string& id) {
    auto r = DbRecord::create();
    r->collection = coll;
    r->id = id;
    r->setData("{}");
    return r;
}

std::shared_ptr<DbRecord> Level(SimpleDb& store) {
    auto r = DbRecord::create();
    store.get("master", "migration.level", r);
    return r;
}

TEST(Migration, LegacyFileGainsVersionColumnsAndLevel) {
    TempDir dir;
    std::string path = dir.file("data.db");
    Exec(path, Legacy("account") + Legacy("settings") + Legacy("sync") + Current("transfer") + Legacy("other") +
                   "insert into account values('a1', '{\"name\":\"x\"}');");
    LogCapture log;
    {
        Migration_01_ZiriZodur2 m(path);
        EXPECT_EQ(1, m.level);
        m.run();
    }
    std::string text = log.Text();
    for (const char* t : {"account", "settings", "sync"}) {
        EXPECT_TRUE(HasVersions(path, t)) << t;
        EXPECT_NE(std::string::npos, text.find(std::string("Migration_01_ZiriZodur2 upgrading table[") + t + "]"));
    }
    EXPECT_NE(std::string::npos, text.find("Migration_01_ZiriZodur2 table[transfer] doesn't need upgrade"));
    EXPECT_EQ(std::string::npos, text.find("crateo_inbox"));  // absent tables are passed over silently
    EXPECT_EQ(std::string::npos, text.find("sync_stats"));
    EXPECT_FALSE(HasVersions(path, "other"));  // not one of the store's tables
    EXPECT_EQ(std::string::npos, text.find("Master table already exists"));

    SimpleDbSqlite store(path);
    EXPECT_EQ(1, store.getMigrationLevel());
    // the old row reads with versions 0 and takes updates under the version rule
    auto row = DbRecord::create();
    store.get("account", "a1", row);
    EXPECT_EQ("{\"name\":\"x\"}", row->getData());
    EXPECT_EQ(0, row->recordVersion);
    row->setData("{}");
    store.update(row);
    store.get("account", "a1", row);
    EXPECT_EQ(1, row->recordVersion);
}

TEST(Migration, CurrentTablesNeedNothing) {
    TempDir dir;
    std::string path = dir.file("data.db");
    std::string sql;
    for (const auto& t : kTables) sql += Current(t);
    Exec(path, sql);
    LogCapture log;
    Migration_01_ZiriZodur2(path).run();
    EXPECT_EQ(6, log.Count("doesn't need upgrade"));
    EXPECT_EQ(0, log.Count("upgrading table"));
    EXPECT_EQ(1, SimpleDbSqlite(path).getMigrationLevel());
}

TEST(Migration, EmptyFileGetsMasterAndLevel) {
    TempDir dir;
    std::string path = dir.file("fresh.db");
    LogCapture log;
    Migration_01_ZiriZodur2(path).run();
    EXPECT_EQ(0, log.Count("table["));
    SimpleDbSqlite store(path);
    auto level = Level(store);
    EXPECT_EQ("1", level->getData());
    EXPECT_EQ(0, level->recordVersion);  // created, not updated
    for (const auto& t : kTables) EXPECT_TRUE(Columns(path, t).empty()) << t;
}

// Makes a data file with the sqlite3 command-line program, as a user or an
// older release of the program would have left it. The SQL travels as an
// argument, never through a shell.
void MakeWithTool(const std::string& path, const std::string& sql) {
    char* argv[] = {const_cast<char*>("sqlite3"), const_cast<char*>(path.c_str()), const_cast<char*>(sql.c_str()),
                    nullptr};
    pid_t pid = 0;
    ASSERT_EQ(0, posix_spawnp(&pid, "sqlite3", nullptr, nullptr, argv, environ))
        << "the sqlite3 program is missing (scripts/setup-deps installs it)";
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "sqlite3 failed on: " << sql;
}

TEST(Migration, EachMissingVersionColumnIsAdded) {
    // A legacy table with one of the two columns gains the other; the
    // stored values of the column it had are kept.
    struct {
        const char* what;
        const char* table;                 // made with one row 'r1'
        int schemaVersion, recordVersion;  // the row's values after the migration
    } cases[] = {
        {"neither", "create table sync(id varchar primary key not null, data varchar);", 0, 0},
        {"only schemaVersion", "create table sync(id varchar primary key not null, data varchar, schemaVersion int);",
         3, 0},
        {"only recordVersion", "create table sync(id varchar primary key not null, data varchar, recordVersion int);",
         0, 3},
    };
    for (auto& c : cases) {
        TempDir dir;
        std::string path = dir.file("data.db");
        std::string row = "insert into sync(id, data) values('r1', '{}');";
        std::string setOld = std::string(c.schemaVersion ? "update sync set schemaVersion = 3;" : "") +
                             (c.recordVersion ? "update sync set recordVersion = 3;" : "");
        MakeWithTool(path, std::string(c.table) + row + setOld);
        {
            LogCapture log;
            Migration_01_ZiriZodur2(path).run();
            EXPECT_EQ(1, log.Count("Migration_01_ZiriZodur2 upgrading table[sync]")) << c.what;
        }
        EXPECT_EQ(4u, Columns(path, "sync").size()) << c.what;  // id, data and the two versions

        // The store reads the old row and writes the collection.
        SimpleDbSqlite store(path);
        EXPECT_EQ(1, store.getMigrationLevel()) << c.what;
        auto r = DbRecord::create();
        store.get("sync", "r1", r);
        EXPECT_EQ("{}", r->getData()) << c.what;
        EXPECT_EQ(c.schemaVersion, r->schemaVersion) << c.what;
        EXPECT_EQ(c.recordVersion, r->recordVersion) << c.what;
        r->setData("{\"n\":1}");
        store.update(r);
        store.create(Rec("sync", "r2"));
        EXPECT_EQ(2u, store.list("sync").size()) << c.what;

        // A later run finds nothing left to do.
        LogCapture again;
        Migration_01_ZiriZodur2(path).run();
        EXPECT_EQ(1, again.Count("Migration_01_ZiriZodur2 table[sync] doesn't need upgrade")) << c.what;
    }
}

TEST(Migration, LevelOneAgainUpdatesTheRecordInPlace) {
    TempDir dir;
    std::string path = dir.file("data.db");
    Exec(path, Legacy("account"));
    Migration_01_ZiriZodur2(path).run();
    LogCapture log;
    Migration_01_ZiriZodur2(path).run();
    EXPECT_EQ(1, log.Count("Migration_01_ZiriZodur2 table[account] doesn't need upgrade"));
    EXPECT_EQ(1, log.Count("Warning. Master table already exists."));
    SimpleDbSqlite store(path);
    EXPECT_EQ(1, Level(store)->recordVersion);  // one update on top of the create
    EXPECT_EQ(1u, store.list("master").size());
}

TEST(Migration, HigherLevelIsRefusedUntouched) {
    TempDir dir;
    std::string path = dir.file("data.db");
    Exec(path, Legacy("account") + Current("master") + "insert into master values('migration.level', '2', 0, 0);");
    LogCapture log;
    Migration_01_ZiriZodur2 m(path);
    try {
        m.run();
        FAIL() << "no error";
    } catch (const AppError& e) {
        EXPECT_EQ(22, e.code());
        EXPECT_STREQ("Database is already migrated.", e.what());
    }
    EXPECT_EQ(0, log.Count("table["));
    EXPECT_FALSE(HasVersions(path, "account"));
    EXPECT_EQ(2, SimpleDbSqlite(path).getMigrationLevel());
}

TEST(Migration, ExistingMasterWarnsOnlyWhenItHoldsRecords) {
    const struct Case {
        const char* what;
        const char* rows;  // inserted into master before the run
        int warnings;
        size_t records;  // in master afterwards
    } cases[] = {
        // What the store leaves on a fresh file once the runner has read
        // the level: nothing amiss.
        {"empty, as a reader of the level leaves it", "", 0, 1},
        {"holding a record of its own", "insert into master values('other', 'x', 0, 0);", 1, 2},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::string path = dir.file("data.db");
        Exec(path, Current("master") + c.rows);
        LogCapture log;
        Migration_01_ZiriZodur2(path).run();
        EXPECT_EQ(c.warnings, log.Count("Warning. Master table already exists.")) << c.what;
        SimpleDbSqlite store(path);
        EXPECT_EQ(1, store.getMigrationLevel()) << c.what;
        EXPECT_EQ(c.records, store.list("master").size()) << c.what;
    }
}

TEST(Migration, FailureHalfWayIsFinishedByARerun) {
    TempDir dir;
    std::string path = dir.file("data.db");
    // "settings" is a virtual table, which SQLite refuses to alter
    Exec(path, Legacy("account") + "create virtual table settings using fts4(id, data);" + Legacy("transfer"));
    {
        Migration_01_ZiriZodur2 m(path);
        EXPECT_THROW(m.run(), SQLiteException);
    }
    EXPECT_TRUE(HasVersions(path, "account"));
    EXPECT_FALSE(HasVersions(path, "transfer"));
    EXPECT_EQ(0, SimpleDbSqlite(path).getMigrationLevel());

    // The user replaces the odd table; the rerun skips what was done.
    Exec(path, "drop table settings;" + Legacy("settings"));
    LogCapture log;
    Migration_01_ZiriZodur2(path).run();
    EXPECT_EQ(1, log.Count("table[account] doesn't need upgrade"));
    EXPECT_EQ(1, log.Count("upgrading table[settings]"));
    EXPECT_EQ(1, log.Count("upgrading table[transfer]"));
    EXPECT_TRUE(HasVersions(path, "settings"));
    EXPECT_TRUE(HasVersions(path, "transfer"));
    EXPECT_EQ(1, SimpleDbSqlite(path).getMigrationLevel());
}

TEST(Migration, UnopenableFileEscapesFromTheConstructor) {
    TempDir dir;
    EXPECT_THROW(Migration_01_ZiriZodur2(dir.file("missing/dir/data.db")), SQLiteException);
}

}  // namespace
}  // namespace Foundation
}  // namespace Tavela
