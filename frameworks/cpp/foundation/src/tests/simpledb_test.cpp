// The JSON record store on a real SQLite file: table layout, the version rule
// of updates, lazy tables, the migration level and the error texts.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "AppError.h"
#include "Db/SimpleDbSqlite.h"
#include "Db/Sqlite.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "catch_error.h"

using Tavela::Foundation::AppError;
using Tavela::Foundation::DbRecord;
using Tavela::Foundation::SimpleDbSqlite;

namespace {

// Builds a record in memory only; nothing reaches the file until a test hands it to create, update
// or del. Both versions default to 0, so tests that do not look at versions leave them out.
std::shared_ptr<DbRecord> VersionedRec(const std::string& coll, const std::string& id, const std::string& data,
                                       int sv = 0, int rv = 0) {
    auto r = DbRecord::create();
    r->collection = coll;
    r->id = id;
    r->setData(data);
    r->schemaVersion = sv;
    r->recordVersion = rv;
    return r;
}

class SimpleDbTest : public ::testing::Test {
protected:
    std::string path() const { return dir.file("store.data"); }

    // A second, plain connection to the same file, to look at what the store wrote.
    int Scalar(const std::string& sql) {
        // The -1 is what comes back for a NULL result, so a missing value cannot pass for a stored
        // 0.
        sqlite_crud raw;
        raw.open(path().c_str());
        return raw.scalarInt(sql.c_str(), -1);
    }
    // Asks over its own connection, so the answer reflects what is committed in the file, not what
    // db holds in its own state.
    bool HasTable(const std::string& name) {
        sqlite_crud raw;
        raw.open(path().c_str());
        return raw.tableExists(name.c_str());
    }

    // Must stay above db: members are built in declaration order, and db's initializer calls
    // path(), which reads dir. Destruction runs the other way, so the store goes before the folder
    // object.
    TempDir dir;
    std::unique_ptr<SimpleDbSqlite> db{new SimpleDbSqlite(path())};
};

}  // namespace

TEST_F(SimpleDbTest, CreateWritesTheTableLayout) {
    // Versions 3 and 5 differ from each other and from the column default 0, so swapped or
    // unwritten columns would show in the row read below.
    db->create(VersionedRec("account", "a1", "{\"x\":1}", 3, 5));
    sqlite_crud raw;
    raw.open(path().c_str());
    // The layout is compared as text, so even a change of spacing or quoting in the store's create
    // statement fails here.
    sqliteQuery q = raw.query("select sql from sqlite_master where type='table' and name='account'");
    ASSERT_FALSE(q.atEnd());
    EXPECT_EQ(
        "CREATE TABLE \"account\"(id varchar primary key not null, data varchar, "
        "schemaVersion int default 0, recordVersion int default 0)",
        q.textValue("sql"));
    sqliteQuery row = raw.query("select id, data, schemaVersion, recordVersion from account");
    ASSERT_FALSE(row.atEnd());
    EXPECT_EQ("a1", row.textValue("id"));
    EXPECT_EQ("{\"x\":1}", row.textValue("data"));
    EXPECT_EQ(3, row.intValue("schemaVersion"));
    EXPECT_EQ(5, row.intValue("recordVersion"));
}

TEST_F(SimpleDbTest, InvalidRecordsAreRefusedBeforeAnyWrite) {
    struct {
        std::shared_ptr<DbRecord> rec;
        const char* message;
    } cases[] = {
        {nullptr, "Null record"},
        {VersionedRec("", "id", "d"), "Invalid table name"},
        {VersionedRec("coll", "", "d"), "Invalid record id"},
    };
    for (auto& c : cases) {
        // The three operations share one signature, so one list of member pointers holds them and
        // each bad record runs through all three, nine calls in total. Code 22 marks a refused
        // argument; failures inside the store carry 0 in the tests below.
        for (auto op : {&SimpleDbSqlite::create, &SimpleDbSqlite::update, &SimpleDbSqlite::del}) {
            AppError e = CatchAppError([&] { (db.get()->*op)(c.rec); });
            EXPECT_EQ(22, e.code());
            EXPECT_STREQ(c.message, e.what());
        }
    }
    // The last case has a usable collection name and only its id is empty, so an absent table
    // shows that the id is checked before the table is made.
    EXPECT_FALSE(HasTable("coll"));
}

TEST_F(SimpleDbTest, CreateOfAStoredIdIsAConstraintError) {
    db->create(VersionedRec("c", "1", "a"));
    AppError e = CatchAppError([&] { db->create(VersionedRec("c", "1", "b")); });
    EXPECT_EQ(0, e.code());
    // rfind with position 0 can match only at the start, which makes this a prefix test. The rest
    // of the text is SQLite's own wording and is left open.
    EXPECT_EQ(0, std::string(e.what()).rfind("SQLITE_CONSTRAINT[19]: ", 0)) << e.what();
}

TEST_F(SimpleDbTest, ReadsWithoutATableAndTheTablesTheyLeave) {
    // exists and deleteAll accept a collection without a table and do not create one, unlike get
    // and list further down.
    EXPECT_FALSE(db->exists("t1", "x"));
    db->deleteAll("t2");
    EXPECT_FALSE(HasTable("t1"));
    EXPECT_FALSE(HasTable("t2"));

    // Filled with values that differ from the request, so any field written by a get that finds
    // nothing would show: the collection must stay "keep" and not turn into "t3".
    auto filled = VersionedRec("keep", "keep-id", "keep-data", 4, 9);
    db->get("t3", "x", filled);
    EXPECT_EQ("keep", filled->collection);
    EXPECT_EQ("keep-id", filled->id);
    EXPECT_EQ("keep-data", filled->getData());
    EXPECT_EQ(9, filled->recordVersion);
    EXPECT_TRUE(db->list("t4").empty());
    EXPECT_TRUE(HasTable("t3"));
    EXPECT_TRUE(HasTable("t4"));
}

TEST_F(SimpleDbTest, GetAndListFillRecords) {
    db->create(VersionedRec("c", "1", "one", 2, 7));
    db->create(VersionedRec("c", "2", "two"));
    auto r = DbRecord::create();
    db->get("c", "1", r);
    EXPECT_EQ("c", r->collection);
    EXPECT_EQ("1", r->id);
    EXPECT_EQ("one", r->getData());
    EXPECT_EQ(2, r->schemaVersion);
    EXPECT_EQ(7, r->recordVersion);

    auto all = db->list("c");
    ASSERT_EQ(2u, all.size());
    // The order of list is not part of the contract. Each comparison counts as 0 or 1, so the sum
    // is 1 whichever slot holds id "1".
    EXPECT_EQ(1, (all[0]->id == "1") + (all[1]->id == "1"));
    for (auto& rec : all) EXPECT_EQ("c", rec->collection);
}

TEST_F(SimpleDbTest, UpdateFollowsTheVersionRule) {
    // Missing id: inserted with the record's own version.
    auto r = VersionedRec("c", "1", "v0", 0, 4);
    db->update(r);
    EXPECT_EQ(4, Scalar("select recordVersion from c where id='1'"));

    // First update from the object succeeds and bumps the stored version; the
    // caller's record keeps its old version, so a second one is denied.
    r->setData("v1");
    // Record and row both hold version 4, so the update passes and stores 5. The record stays at
    // 4, which is why the same call fails three lines later: 4 is older than 5.
    db->update(r);
    EXPECT_EQ(5, Scalar("select recordVersion from c where id='1'"));
    EXPECT_EQ(4, r->recordVersion);
    AppError e = CatchAppError([&] { db->update(r); });
    EXPECT_EQ(0, e.code());
    EXPECT_STREQ("Update denied. A newer version of the record exists", e.what());

    // A stale reader is denied until it reads again.
    auto stale = DbRecord::create();
    // Both readers get version 5. The update from other moves the row to 6, so stale, still at 5,
    // is refused and its text never lands.
    db->get("c", "1", stale);
    auto other = DbRecord::create();
    db->get("c", "1", other);
    other->setData("other");
    db->update(other);
    stale->setData("stale");
    EXPECT_STREQ("Update denied. A newer version of the record exists",
                 CatchAppError([&] { db->update(stale); }).what());
    auto check = DbRecord::create();
    db->get("c", "1", check);
    EXPECT_EQ("other", check->getData());
    db->get("c", "1", stale);
    stale->setData("fresh");
    db->update(stale);
    db->get("c", "1", check);
    EXPECT_EQ("fresh", check->getData());
    // Inserted with 4 and raised by three accepted updates ("v1", "other", "fresh") gives 7; the
    // denied ones do not count.
    EXPECT_EQ(7, check->recordVersion);
}

TEST_F(SimpleDbTest, DelNeedsTheStoredVersion) {
    db->create(VersionedRec("c", "1", "d", 0, 3));
    db->del(VersionedRec("c", "1", "", 0, 2));  // another version: silently kept
    EXPECT_TRUE(db->exists("c", "1"));
    // An id that is not stored is no error for del either.
    db->del(VersionedRec("c", "missing", "", 0, 0));
    db->del(VersionedRec("c", "1", "", 0, 3));
    EXPECT_FALSE(db->exists("c", "1"));

    db->create(VersionedRec("c", "2", "d"));
    db->create(VersionedRec("c", "3", "d"));
    // Removes the rows but keeps the table, as the HasTable check confirms.
    db->deleteAll("c");
    EXPECT_TRUE(db->list("c").empty());
    EXPECT_TRUE(HasTable("c"));
}

TEST_F(SimpleDbTest, CollectionNamesNeverChangeTheStatement) {
    // Names are identifiers, not SQL: a hostile one is just an odd table name.
    const std::string hostile = "x\"; drop table victim; --";
    db->create(VersionedRec("victim", "v", "keep"));
    db->create(VersionedRec(hostile, "1", "data"));
    EXPECT_TRUE(db->exists(hostile, "1"));
    EXPECT_EQ(1u, db->list(hostile).size());
    db->deleteAll(hostile);
    EXPECT_TRUE(db->exists("victim", "v"));
    EXPECT_TRUE(HasTable(hostile));
}

TEST_F(SimpleDbTest, MigrationLevel) {
    // Without a stored level the answer is 0. Asking creates the master table as a side effect but
    // puts no row into it.
    EXPECT_EQ(0, db->getMigrationLevel());
    EXPECT_TRUE(HasTable("master"));
    EXPECT_EQ(0, Scalar("select count(*) from master"));

    // A leading number counts, after white space and with any text behind it, so " 7 rest" gives
    // 7. Text without a number, or one too large for an int, gives 0 and a log entry; an empty
    // text gives 0 silently.
    struct {
        const char* data;
        int level;
        bool logged;
    } cases[] = {{"2", 2, false},   {" 7 rest", 7, false},    {"-1", -1, false},
                 {"none", 0, true}, {"99999999999", 0, true}, {"", 0, false}};
    for (auto& c : cases) {
        // The previous case's row has to go first, since create refuses an id that is already
        // stored.
        db->deleteAll("master");
        db->create(VersionedRec("master", "migration.level", c.data));
        LogCapture log;
        EXPECT_EQ(c.level, db->getMigrationLevel()) << c.data;
        EXPECT_EQ(c.logged ? 1 : 0, log.Count("Failed to get migration level: ")) << c.data;
    }
}

TEST_F(SimpleDbTest, StoreErrorsBecomeAppErrors) {
    // A table of the collection's name with another layout makes every
    // statement fail inside SQLite.
    {
        sqlite_crud raw;
        raw.open(path().c_str());
        raw.execute("create table odd(x int)");
    }
    struct {
        const char* what;
        std::function<void()> fn;
    } ops[] = {
        {"create", [&] { db->create(VersionedRec("odd", "1", "d")); }},
        {"exists", [&] { db->exists("odd", "1"); }},
        {"get", [&] { db->get("odd", "1", DbRecord::create()); }},
        {"update", [&] { db->update(VersionedRec("odd", "1", "d")); }},
    };
    // The AppError code is 0 for each of these operations; SQLite's own code survives only in the
    // prefix of the text.
    for (auto& op : ops) {
        AppError e = CatchAppError(op.fn);
        EXPECT_EQ(0, e.code()) << op.what;
        EXPECT_EQ(0, std::string(e.what()).rfind("SQLITE_ERROR[1]: ", 0)) << op.what << ": " << e.what();
    }
    // Opening is the one step that lets SQLite's own exception through.
    EXPECT_THROW(SimpleDbSqlite(dir.path() + "/no/such/dir/x.db"), SQLiteException);
}
