// The key-value table database on real SQLite files in temp folders: schema
// version, recovery by numbered backups (checked from another process), rows
// with their codes and messages, a closed store, table names, threads.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QSize>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "LogLines.h"
#include "QtApp.h"
#include "TempDir.h"
#include "qk/Error.h"
#include "qk/KVDatabase.h"

using Qk::Core::Error;
using Qk::Database::KVRow;
using Qk::Database::LmdbKVDatabase;
using Qk::Database::SqliteKVDatabase;

namespace {

// Binary mode keeps the bytes exact for comparing backups. A file that cannot be opened reads as
// an empty string, not as an error.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A plain SQLite connection beside the store, to set up and look at files.
class Raw {
public:
    // sqlite3_open creates a missing file but not a missing folder, so the store has to be opened
    // first to make the folder.
    explicit Raw(const std::string& path) { sqlite3_open(path.c_str(), &db_); }
    ~Raw() { sqlite3_close(db_); }
    void exec(const std::string& sql) {
        // A failed ASSERT returns from exec only; the calling test is marked as failed but runs
        // on.
        ASSERT_EQ(SQLITE_OK, sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr)) << sql;
    }
    // First column of the first row as text; "<none>" without a row.
    std::string scalar(const std::string& sql) {
        // st stays null when the statement does not compile, and sqlite3_finalize accepts null.
        // The result is then "<error>", which keeps a bad query apart from an empty answer.
        sqlite3_stmt* st = nullptr;
        std::string out = "<error>";
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
            out = sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0)
                      ? reinterpret_cast<const char*>(sqlite3_column_text(st, 0))
                      : "<none>";
        }
        sqlite3_finalize(st);
        return out;
    }

private:
    sqlite3* db_ = nullptr;
};

// The database path lies in a "var" subfolder that the fixture does not create, so opening the
// store has to make the folder as well as the file.
class KVDatabaseTest : public ::testing::Test {
protected:
    KVDatabaseTest() { ensureQtApp(); }
    std::string file() const { return dir_.path() + "/var/tavela.data"; }
    QString qfile() const { return QString::fromStdString(file()); }

    TempDir dir_{"tv_kv"};
};

}  // namespace

TEST_F(KVDatabaseTest, NewFileGetsTheSchemaVersionAndPrivateModes) {
    {
        SqliteKVDatabase db(qfile());
        EXPECT_EQ(0, db.open().code());
        EXPECT_EQ(qfile(), db.path());
    }
    // SQLite reports user_version 0 for a file where it was never set, so "1" shows that open
    // wrote it.
    EXPECT_EQ("1", Raw(file()).scalar("PRAGMA user_version"));
    struct stat st;
    ASSERT_EQ(0, stat((dir_.path() + "/var").c_str(), &st));
    // The mask drops the file type bits and leaves the permissions: the folder and the file are
    // open to their owner alone.
    EXPECT_EQ(0700u, st.st_mode & 0777);
    ASSERT_EQ(0, stat(file().c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);

    // Reopening a good file keeps it and makes no backup.
    SqliteKVDatabase again(qfile());
    LogLines log;
    EXPECT_EQ(0, again.open().code());
    EXPECT_EQ(0, log.errors()) << log.all().toStdString();
    // A backup here would mean that a good file had gone through recovery.
    EXPECT_FALSE(QFile::exists(qfile() + ".0.bak"));
}

TEST_F(KVDatabaseTest, AFileOfAnotherVersionIsBackedUpAndRecreated) {
    // Each case spoils a good file in one way. In the last one the 4096 bytes replace the whole
    // file, so its version field is not used.
    struct Case {
        const char* what;
        std::string content;  // empty: a SQLite file with the version below
        int version;
        const char* message;
    } cases[] = {
        {"version 0", "", 0, "Database schema version 0 does not match expected version 1"},
        {"version 2", "", 2, "Database schema version 2 does not match expected version 1"},
        {"not a database", std::string(4096, 'x'), 0, "file is not a database"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one temp folder. A .1.bak left by the case before would push the next
        // copy to another number and fail the check on .1.bak.
        std::remove(file().c_str());
        for (const char* n : {".0.bak", ".1.bak", ".2.bak"}) std::remove((file() + n).c_str());
        {
            // This opening creates the folder and a valid file of version 1, which is then altered
            // or overwritten.
            SqliteKVDatabase make(qfile());
            ASSERT_EQ(0, make.open().code());
        }
        if (c.content.empty()) {
            Raw raw(file());
            raw.exec("create table account (id varchar primary key not null, data varchar)");
            // The table and its row give the old file content that must turn up in the backup and
            // not in the new file.
            raw.exec("insert into account values ('a1', '{ \"name\" : \"old\" }')");
            raw.exec("PRAGMA user_version = " + std::to_string(c.version));
        } else {
            std::ofstream(file(), std::ios::binary | std::ios::trunc) << c.content;
        }
        // An older backup is left alone: the copy goes to the next number.
        std::ofstream(file() + ".0.bak") << "older backup";
        // The raw connection has closed at the end of its block, so these are the final bytes of
        // the spoiled file.
        const std::string before = readFile(file());

        // The recovery runs in a child process; this one looks at the files
        // after the child has gone, so nothing it kept open can hide them.
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            SqliteKVDatabase db(qfile());
            Error e = db.open();
            // Recovery succeeds and open still returns -1 with the original reason, so a caller
            // learns that the old data was set aside. An EXPECT in the child would not reach the
            // parent's results, so the outcome travels as the exit status.
            const bool ok = e.code() == -1 && e.message().contains(QString::fromUtf8(c.message));
            db.close();
            // _exit ends the child at once, without exit handlers or the rest of the test, which
            // belongs to the parent. Destructors do not run either, hence the explicit close
            // before it.
            _exit(ok ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        // A child killed by a signal has no exit status to read, so that case is ruled out first.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(0, WEXITSTATUS(status)) << "open did not return the first error";

        EXPECT_EQ("older backup", readFile(file() + ".0.bak"));
        // The backup must match byte for byte, even when the content was never a database.
        EXPECT_EQ(before, readFile(file() + ".1.bak"));
        Raw raw(file());
        EXPECT_EQ("1", raw.scalar("PRAGMA user_version"));
        // sqlite_master lists the tables and indexes of a file, so zero means that the old account
        // table was not carried over.
        EXPECT_EQ("0", raw.scalar("select count(*) from sqlite_master"));
    }
}

TEST_F(KVDatabaseTest, RowsWithTheirCodesMessagesAndLogLines) {
    SqliteKVDatabase db(qfile());
    ASSERT_EQ(0, db.open().code());
    ASSERT_EQ(0, db.createTable("account").code());
    ASSERT_EQ(0, db.createTable("account").code());  // again: no error

    LogLines log;
    QVariantMap a{{"name", "first"}, {"n", 1}};
    EXPECT_EQ(0, db.put("account", "a", a).code());
    EXPECT_EQ(0, db.put("account", "b", QVariantMap{{"name", "second"}}).code());
    a["name"] = "changed";
    EXPECT_EQ(0, db.put("account", "a", a).code());
    Raw raw(file());
    // Three puts used two ids: the second put on "a" replaced its row and did not add another.
    EXPECT_EQ("2", raw.scalar("select count(*) from account"));
    // QVariantMap keeps its keys sorted, so "n" is stored before "name" whatever order the caller
    // used.
    EXPECT_EQ("{ \"n\" : 1, \"name\" : \"changed\" }", raw.scalar("select data from account where id='a'"));

    QVariant value;
    EXPECT_EQ(0, db.get("account", "a", value).code());
    EXPECT_EQ("changed", value.toMap().value("name").toString());

    QVariant untouched("keep");
    // A missing row has its own code, 93100, with no message and no error line, so callers can
    // tell it from a real failure, which gives -1. The output value is not touched.
    Error missing = db.get("account", "nobody", untouched);
    EXPECT_EQ(93100, missing.code());
    EXPECT_TRUE(missing.message().isEmpty());
    EXPECT_EQ("keep", untouched.toString());
    EXPECT_EQ(0, db.exists("account", "a").code());
    EXPECT_EQ(93100, db.exists("account", "nobody").code());
    // Removing a row that is not there counts as success, while exists reports the same id as
    // 93100.
    EXPECT_EQ(0, db.remove("account", "nobody").code());
    EXPECT_EQ(0, log.errors()) << log.all().toStdString();

    // A row that is not JSON: get fails with the text, list stops there.
    raw.exec("insert into account values ('c', 'not json {')");
    raw.exec("insert into account values ('d', '{ \"name\" : \"after\" }')");
    log.clear();
    Error bad = db.get("account", "c", value);
    EXPECT_EQ(-1, bad.code());
    EXPECT_EQ("Failed to parse JSON: not json {", bad.message());
    EXPECT_EQ(1, log.count("ERROR: Error[message=Failed to parse JSON: not json { code=-1]"));
    QList<KVRow> rows;
    EXPECT_EQ(-1, db.list("account", rows).code());
    // The rows read before the broken one stay in the list: a and b are there, c fails, and d is
    // not reached. After an error a caller may therefore hold a partial list.
    ASSERT_EQ(2, rows.size());
    EXPECT_EQ("a", rows[0].first);
    EXPECT_EQ("b", rows[1].first);

    // Removal does not depend on the stored text being valid JSON, so a broken row can be deleted
    // to make the table listable again. That leaves a, b and d.
    EXPECT_EQ(0, db.remove("account", "c").code());
    // The partial result is cleared first, so the count of 3 holds whether list appends or
    // replaces.
    rows.clear();
    EXPECT_EQ(0, db.list("account", rows).code());
    EXPECT_EQ(3, rows.size());
    EXPECT_EQ(0, db.clearTable("account").code());
    EXPECT_EQ("0", raw.scalar("select count(*) from account"));
    EXPECT_EQ(0, db.dropTable("account").code());
    EXPECT_EQ(0, db.dropTable("account").code());

    // A statement on a missing table: the query's line and the value's line.
    log.clear();
    // The table was dropped above, so the first statement put tries, an update, already fails.
    Error noTable = db.put("account", "a", a);
    EXPECT_EQ(-1, noTable.code());
    // The database's own words for the caller, the driver's step in the log.
    EXPECT_EQ("no such table: account", noTable.message());
    EXPECT_EQ(2, log.errors()) << log.all().toStdString();
    // The logged statement shows the placeholders :data and :id in place of the row's values.
    EXPECT_TRUE(log.has("Database query \"update \"account\" set data = :data where id = :id\" failed: "))
        << log.all().toStdString();
    EXPECT_TRUE(log.has("no such table: account Unable to execute statement")) << log.all().toStdString();
}

TEST_F(KVDatabaseTest, RowTextsInDebugLinesAreMasked) {
    SqliteKVDatabase db(qfile());
    ASSERT_EQ(0, db.open().code());
    ASSERT_EQ(0, db.createTable("account").code());
    ASSERT_EQ(0, db.put("account", "a", QVariantMap{{"password", "hunter2"}, {"name", "n"}}).code());
    // The collector starts after the put, so its lines come from get and list alone.
    LogLines log;
    QVariant value;
    QList<KVRow> rows;
    ASSERT_EQ(0, db.get("account", "a", value).code());
    ASSERT_EQ(0, db.list("account", rows).code());
    EXPECT_EQ("hunter2", value.toMap().value("password").toString());  // the value itself is whole
    EXPECT_TRUE(log.has("a: { \"name\" : \"n\", \"password\" : \"***\" }")) << log.all().toStdString();
    EXPECT_TRUE(log.has("Result: a: "));
    // This covers the lines of both calls. Masking applies to the log text only, as the value
    // returned above still holds the password.
    EXPECT_FALSE(log.all().contains("hunter2"));
}

TEST_F(KVDatabaseTest, ValuesThatCannotBeWrittenLeaveTheRow) {
    SqliteKVDatabase db(qfile());
    ASSERT_EQ(0, db.open().code());
    ASSERT_EQ(0, db.createTable("t").code());
    ASSERT_EQ(0, db.put("t", "a", QVariantMap{{"v", 1}}).code());
    // A QSize has no JSON form, so the put fails while turning the value into text, and the row
    // keeps what it held before.
    Error e = db.put("t", "a", QVariant::fromValue(QSize(1, 2)));
    EXPECT_EQ(-1, e.code());
    EXPECT_TRUE(e.message().startsWith("Failed to serialize JSON: "));
    EXPECT_EQ("{ \"v\" : 1 }", Raw(file()).scalar("select data from t where id='a'"));
}

TEST_F(KVDatabaseTest, AClosedStoreFailsEveryCall) {
    SqliteKVDatabase db(qfile());
    ASSERT_EQ(0, db.open().code());
    ASSERT_EQ(0, db.createTable("t").code());
    EXPECT_EQ(0, db.close().code());
    EXPECT_EQ(0, db.close().code());  // twice is fine
    LogLines log;
    QVariant v;
    QList<KVRow> rows;
    // A braced list is evaluated from left to right, so the six calls run in the order written.
    // Each must fail by itself and log its own line, which gives the count of 6 below.
    const int results[] = {db.createTable("t").code(), db.put("t", "a", QVariantMap{}).code(),
                           db.get("t", "a", v).code(), db.list("t", rows).code(),
                           db.remove("t", "a").code(), db.clearTable("t").code()};
    for (int code : results) EXPECT_EQ(-1, code);
    EXPECT_EQ(6, log.count("ERROR: Error[message=Database is not open code=-1]"));
    // And it opens again.
    EXPECT_EQ(0, db.open().code());
    // No createTable is needed here: the table made before the close is in the file and is found
    // again.
    EXPECT_EQ(0, db.put("t", "a", QVariantMap{{"x", 1}}).code());
}

TEST_F(KVDatabaseTest, TableNamesAreIdentifiersNeverSql) {
    SqliteKVDatabase db(qfile());
    ASSERT_EQ(0, db.open().code());
    ASSERT_EQ(0, db.createTable("victim").code());
    ASSERT_EQ(0, db.put("victim", "v", QVariantMap{{"keep", true}}).code());
    // The double quote would end a quoted identifier if the name were pasted in as it is, and the
    // rest would run as SQL. Handled as an identifier, the whole text names one odd table.
    const QString hostile = "x\" (id, data); drop table victim; --";
    EXPECT_EQ(0, db.createTable(hostile).code());
    EXPECT_EQ(0, db.put(hostile, "1", QVariantMap{{"a", 1}}).code());
    QVariant v;
    EXPECT_EQ(0, db.get(hostile, "1", v).code());
    EXPECT_EQ(0, db.clearTable(hostile).code());
    // The row in victim can only be read if the drop inside the name never ran.
    EXPECT_EQ(0, db.get("victim", "v", v).code());

    LogLines log;
    EXPECT_EQ("Invalid table name", db.createTable("").message());
    // An empty name is refused by put as well as by createTable, with one error line for each
    // call.
    EXPECT_EQ(-1, db.put("", "1", QVariantMap{}).code());
    EXPECT_EQ(2, log.errors());
}

TEST_F(KVDatabaseTest, TwoThreadsShareTheStoreWithoutLosingRows) {
    SqliteKVDatabase db(qfile());
    ASSERT_EQ(0, db.open().code());
    ASSERT_EQ(0, db.createTable("transfer").code());
    // The warning threshold keeps the debug lines of several hundred calls out of the collector
    // while still catching errors.
    LogLines log(Qk::Core::LevelWarning);
    constexpr int kRows = 80;
    // Both threads use the same store object. Each works on ids with its own prefix and reads
    // every write back at once, while the "shared" row is written by both, so updates to one row
    // compete too.
    auto hammer = [&](const QString& prefix) {
        for (int i = 0; i < kRows; ++i) {
            const QString id = prefix + QString::number(i);
            EXPECT_EQ(0, db.put("transfer", id, QVariantMap{{"i", i}}).code());
            QVariant back;
            EXPECT_EQ(0, db.get("transfer", id, back).code());
            EXPECT_EQ(i, back.toMap().value("i").toInt());
            EXPECT_EQ(0, db.put("transfer", "shared", QVariantMap{{"by", prefix}}).code());
            if (i % 3 == 0) {
                EXPECT_EQ(0, db.remove("transfer", id).code());
            }
        }
    };
    std::thread one(hammer, QStringLiteral("one-"));
    std::thread two(hammer, QStringLiteral("two-"));
    // Both joins must come before the checks, since the threads write through references to db and
    // log.
    one.join();
    two.join();
    EXPECT_EQ(0, log.errors()) << log.all().toStdString();
    QList<KVRow> rows;
    ASSERT_EQ(0, db.list("transfer", rows).code());
    int kept = 0;
    // Of 0 to 79, the 27 multiples of 3 were removed, so 53 rows remain for each thread and the
    // table holds 2 * 53 + 1 = 107.
    for (int i = 0; i < kRows; ++i) kept += i % 3 != 0;
    EXPECT_EQ(2 * kept + 1, rows.size());  // each thread's kept rows and the shared one
}

// Here code 0 does not mean that data was stored: get succeeds for a row that cannot be read back
// and leaves the value as it was.
TEST(LmdbKVDatabaseTest, EveryOperationSucceedsAndChangesNothing) {
    LmdbKVDatabase db;
    QVariant value("keep");
    // The list starts with one row, so the size check at the end catches both clearing and adding.
    QList<KVRow> rows{KVRow("x", 1)};
    for (const Error& e :
         {db.open(), db.createTable("t"), db.put("t", "a", 1), db.get("t", "a", value), db.list("t", rows),
          db.remove("t", "a"), db.clearTable("t"), db.dropTable("t"), db.close()}) {
        EXPECT_EQ(0, e.code());
        EXPECT_TRUE(e.message().isEmpty());
    }
    EXPECT_EQ("keep", value.toString());
    EXPECT_EQ(1, rows.size());
}
