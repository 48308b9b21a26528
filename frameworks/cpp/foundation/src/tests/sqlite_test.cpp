// The SQLite object layer on real database files: connection, statements,
// cursors and the exact texts of its exceptions.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <functional>
#include <string>

#include "Db/Sqlite.h"
#include "TempDir.h"
#include "catch_error.h"

namespace {

// Runs fn and returns the SQLiteException it throws.
template <class Fn>
SQLiteException CatchSql(Fn fn) {
    // Code -1 with the text "none" matches nothing the tests here expect, so it cannot be mistaken
    // for a real error.
    return CatchError(fn, SQLiteException(-1, "none"));
}

// Gives each test a new database file with an empty table t. No column is unique or barred from
// NULL, which the tests on repeated inserts and null columns depend on.
class SqliteTest : public ::testing::Test {
protected:
    void SetUp() override {
        db.open(dir.file("t.db").c_str());
        db.execute("create table t(id varchar, n int, s varchar)");
    }
    // Declared before db so that the connection object is destroyed before the folder object.
    TempDir dir;
    sqlite_crud db;
};

}  // namespace

TEST(SqliteException, CodeNamesAndMessageForm) {
    // 25 is the last low code with a name here; 26 and -1 show the fallback on either side. 1000
    // is the layer's own code, used for errors it detects itself.
    struct {
        int code;
        const char* name;
    } names[] = {{0, "SQLITE_OK"},          {1, "SQLITE_ERROR"},  {14, "SQLITE_CANTOPEN"},
                 {19, "SQLITE_CONSTRAINT"}, {25, "SQLITE_RANGE"}, {26, "UNKNOWN_ERROR"},
                 {100, "SQLITE_ROW"},       {101, "SQLITE_DONE"}, {1000, "SQLiteException::CPPSQLITE_ERROR"},
                 {-1, "UNKNOWN_ERROR"}};
    for (auto& n : names) EXPECT_STREQ(n.name, SQLiteException::codeName(n.code)) << n.code;

    SQLiteException e(1000, "Database not open");
    EXPECT_STREQ("SQLiteException::CPPSQLITE_ERROR[1000]: Database not open", e.errorMessage());
    SQLiteException copy(e);
    // On char pointers EXPECT_NE compares addresses and EXPECT_STREQ compares text. Together they
    // show that a copy owns its message; a shared buffer would dangle once the first exception is
    // destroyed.
    EXPECT_NE(e.errorMessage(), copy.errorMessage());
    EXPECT_STREQ(e.errorMessage(), copy.errorMessage());
    EXPECT_EQ(1000, copy.errorCode());
}

TEST(SqliteCrud, ClosedConnectionRefusesEveryOperation) {
    // Never opened, so each call has to be stopped by the layer's own check and not by an SQLite
    // result code.
    sqlite_crud closed;
    const char* msg = "SQLiteException::CPPSQLITE_ERROR[1000]: Database not open";
    EXPECT_STREQ(msg, CatchSql([&] { closed.execute("select 1"); }).errorMessage());
    EXPECT_STREQ(msg, CatchSql([&] { closed.prepare("select 1"); }).errorMessage());
    EXPECT_STREQ(msg, CatchSql([&] { closed.query("select 1"); }).errorMessage());
    EXPECT_STREQ(msg, CatchSql([&] { closed.scalarInt("select 1"); }).errorMessage());
    EXPECT_STREQ(msg, CatchSql([&] { closed.tableExists("t"); }).errorMessage());
    closed.close();  // closing a closed connection does nothing
}

TEST(SqliteCrud, OpenFailureCarriesSqlitesCodeAndText) {
    TempDir dir;
    sqlite_crud db;
    // SQLite can create a missing file but not missing folders, so this open fails.
    SQLiteException e = CatchSql([&] { db.open((dir.path() + "/missing/sub/x.db").c_str()); });
    EXPECT_EQ(SQLITE_CANTOPEN, e.errorCode());
    EXPECT_EQ(0, std::string(e.errorMessage()).rfind("SQLITE_CANTOPEN[14]: ", 0)) << e.errorMessage();
    // SQLite may hand back a handle even when opening fails, so the object must not count that as
    // open.
    EXPECT_FALSE(db.isOpen());
}

TEST_F(SqliteTest, TableProbeAndScalars) {
    EXPECT_TRUE(db.tableExists("t"));
    EXPECT_FALSE(db.tableExists("missing"));
    // Any text is a safe probe: it is bound, not pasted into the statement.
    EXPECT_FALSE(db.tableExists("t' or '1'='1"));
    EXPECT_EQ(0, db.scalarInt("select count(*) from t"));
    // The default stands in for a NULL value only. A query with no row at all is an error, as the
    // next check shows on the empty table.
    EXPECT_EQ(-4, db.scalarInt("select null", -4));

    SQLiteException e = CatchSql([&] { db.scalarInt("select n from t"); });
    EXPECT_EQ(1000, e.errorCode());
    EXPECT_STREQ("SQLiteException::CPPSQLITE_ERROR[1000]: Invalid scalar query", e.errorMessage());
}

TEST_F(SqliteTest, ExecuteReportsChangesAndSqlErrors) {
    // The return value is the number of rows changed: one for each insert, then two because the
    // update has no where clause.
    EXPECT_EQ(1, db.execute("insert into t values('a', 1, 'x')"));
    EXPECT_EQ(1, db.execute("insert into t values('b', 2, 'y')"));
    EXPECT_EQ(2, db.execute("update t set n = n + 1"));
    SQLiteException e = CatchSql([&] { db.execute("insert into nowhere values(1)"); });
    EXPECT_EQ(SQLITE_ERROR, e.errorCode());
    EXPECT_STREQ("SQLITE_ERROR[1]: no such table: nowhere", e.errorMessage());

    // A syntax error already surfaces in prepare, before anything is run.
    SQLiteException p = CatchSql([&] { db.prepare("selec 1"); });
    EXPECT_EQ(SQLITE_ERROR, p.errorCode());
}

TEST_F(SqliteTest, StatementIsReusableAfterExecute) {
    sqliteStatement st = db.prepare("insert into t(id, n) values(?, ?)");
    st.bindText(1, "same");
    st.bindInt(2, 7);
    EXPECT_EQ(1, st.execute());
    // Works without an explicit reset because execute leaves the statement ready to run again.
    // Both runs insert the same row, hence the count of 2.
    EXPECT_EQ(1, st.execute());  // bound values stay bound
    EXPECT_EQ(2, db.scalarInt("select count(*) from t where id='same' and n=7"));

    // Parameters are numbered from 1 and the statement has two, so 3 is the first index out of
    // range.
    SQLiteException e = CatchSql([&] { st.bindInt(3, 1); });
    EXPECT_EQ(SQLITE_RANGE, e.errorCode());
    EXPECT_STREQ("SQLITE_RANGE[25]: Error binding int param", e.errorMessage());

    // After finalize the object holds no statement, and using it raises the layer's own error.
    st.finalize();
    EXPECT_STREQ("SQLiteException::CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer",
                 CatchSql([&] { st.execute(); }).errorMessage());
}

TEST_F(SqliteTest, CursorColumnsAndNulls) {
    db.execute("insert into t values('a', null, null)");
    db.execute("insert into t values('b', 5, 'five')");
    // Sorting by id puts the row of nulls first. Its columns yield the given defaults, while row
    // 'b' yields the stored 5 and "five".
    sqliteQuery q = db.query("select id, n, s from t order by id");
    ASSERT_FALSE(q.atEnd());
    EXPECT_EQ(SQLITE_NULL, q.columnType(1));
    EXPECT_EQ(-1, q.intValue("n", -1));
    EXPECT_EQ("dflt", q.textValue("s", "dflt"));
    q.next();
    EXPECT_EQ(5, q.intValue(1, -1));
    EXPECT_EQ("five", q.textValue("s"));
    q.next();
    EXPECT_TRUE(q.atEnd());

    // The cursor is already past the last row, yet names and indexes are still checked. Names
    // match by exact case, and with three columns the valid indexes are 0 to 2, so 3 is just past
    // the end.
    struct {
        const char* what;
        std::function<void()> fn;
        const char* message;
    } errors[] = {
        {"upper-case name", [&] { q.columnIndex("ID"); },
         "SQLiteException::CPPSQLITE_ERROR[1000]: Invalid field name requested"},
        {"null name", [&] { q.columnIndex(nullptr); },
         "SQLiteException::CPPSQLITE_ERROR[1000]: Invalid field name requested"},
        {"index -1", [&] { q.columnType(-1); },
         "SQLiteException::CPPSQLITE_ERROR[1000]: Invalid field index requested"},
        {"index past end", [&] { q.columnType(3); },
         "SQLiteException::CPPSQLITE_ERROR[1000]: Invalid field index requested"},
    };
    for (auto& e : errors) EXPECT_STREQ(e.message, CatchSql(e.fn).errorMessage()) << e.what;

    q.finalize();
    EXPECT_STREQ("SQLiteException::CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer",
                 CatchSql([&] { q.atEnd(); }).errorMessage());
}

TEST_F(SqliteTest, StatementCursorDoesNotOwnItsStatement) {
    db.execute("insert into t values('a', 1, 'x')");
    sqliteStatement st = db.prepare("select id from t where n=?");
    st.bindInt(1, 1);
    {
        // query() steps at once and does not rewind. One row matches, so this call lands on it and
        // the later st.query() steps to the end.
        sqliteQuery q = st.query();
        ASSERT_FALSE(q.atEnd());
        EXPECT_EQ("a", q.textValue("id"));
        q.finalize();  // a non-owning cursor leaves the statement alone
    }
    // The statement is still alive and goes on from where the cursor stood.
    EXPECT_TRUE(st.query().atEnd());
    st.finalize();
}

TEST_F(SqliteTest, CloseIsRefusedWhileStatementsLive) {
    // A prepared statement blocks closing even if it was never stepped. The refused close leaves
    // the connection usable, so it can be repeated once the statement is finalized.
    sqliteStatement st = db.prepare("select 1");
    SQLiteException e = CatchSql([&] { db.close(); });
    EXPECT_STREQ("SQLiteException::CPPSQLITE_ERROR[1000]: Unable to close database", e.errorMessage());
    EXPECT_TRUE(db.isOpen());
    st.finalize();
    db.close();
    EXPECT_FALSE(db.isOpen());
}

TEST_F(SqliteTest, FailingStepEndsTheCursorAndDestructionDoesNotThrow) {
    // The primary key gives SQLite an index in id order, so it can compute the rows one at a time
    // and fail on the second only.
    db.execute("create table u(id int primary key)");
    db.execute("insert into u values(1)");
    db.execute("insert into u values(2)");
    // The second row makes the cast raise an error mid-way through the rows.
    sqliteQuery q =
        db.query("select case when id = 2 then abs(-9223372036854775807 - 1) else id end from u order by id");
    // Row 1 is already loaded here, since query() made the first step. next() reaches id 2, where
    // abs of the smallest 64-bit integer overflows; it is written as a subtraction because its
    // positive part does not fit an integer literal.
    ASSERT_FALSE(q.atEnd());
    SQLiteException e = CatchSql([&] { q.next(); });
    EXPECT_NE(0, e.errorCode());
    // The failed step dropped the statement, so a second next() reports a null pointer and does
    // not step again. The cursor is then destroyed in that state at the end of the test.
    EXPECT_STREQ("SQLiteException::CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer",
                 CatchSql([&] { q.next(); }).errorMessage());
}

TEST_F(SqliteTest, StatementsKeptForReuse) {
    // Texts bound in place keep every byte, NULs included, and a reset
    // statement starts again at its first row.
    sqliteStatement ins = db.prepare("insert into t(id, n, s) values(?, ?, ?)");
    // The length 3 is needed because a plain literal would stop at the NUL. Both strings are named
    // variables because bindTextRef uses their bytes in place, so they must outlive the execute
    // call.
    const std::string withNul("a\0b", 3), empty;
    ins.bindTextRef(1, withNul);
    ins.bindInt(2, 1);
    ins.bindTextRef(3, empty);
    EXPECT_EQ(1, ins.execute());
    db.execute("insert into t values('z', null, null)");

    // "n is null" is 0 for the first row and 1 for 'z', which puts the null row last; SQLite would
    // otherwise sort NULL first.
    sqliteStatement sel = db.prepare("select id, n, s from t order by n is null, n");
    for (int pass = 0; pass < 2; ++pass) {
        sqliteQuery q = sel.query();
        ASSERT_FALSE(q.atEnd());
        EXPECT_EQ(withNul, q.textValue(0));
        EXPECT_EQ("", q.textValue(2, "null"));  // an empty text is not NULL
        q.next();
        EXPECT_EQ("null", q.textValue(2, "null"));
        // Without a default argument a NULL integer reads as 0, so a caller who must tell the two
        // apart has to pass one.
        EXPECT_EQ(0, q.intValue(1));
        EXPECT_EQ(-1, q.intValue(1, -1));
        // Without this the second pass would step on from the last row and its atEnd check would
        // fail.
        sel.reset();
    }

    sqliteStatement none;
    EXPECT_FALSE(none.isPrepared());
    EXPECT_TRUE(sel.isPrepared());
    EXPECT_STREQ("SQLiteException::CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer",
                 CatchSql([&] { none.bindTextRef(1, empty); }).errorMessage());
    none.reset();  // nothing to rewind
}
