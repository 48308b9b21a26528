// The record store's transaction scope on a real SQLite file: a batch is
// stored whole at the outermost commit or not at all, nested scopes join the
// outer one, and another connection on the file sees nothing in between.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "AppError.h"
#include "Db/SimpleDbSqlite.h"
#include "Db/SimpleDbTransactions.h"
#include "Db/Sqlite.h"
#include "TempDir.h"
#include "catch_error.h"
#include "db_record.h"

using Tavela::Foundation::AppError;
using Tavela::Foundation::DbRecord;
using Tavela::Foundation::DbTransaction;
using Tavela::Foundation::SimpleDbSqlite;
using Tavela::Foundation::SimpleDbTransactions;

namespace {

class DbTransactionTest : public ::testing::Test {
protected:
    std::string path() const { return dir.file("store.data"); }

    // What another connection on the file sees: the ids of a collection in
    // order, "-" when the table is absent.
    std::string Seen(const std::string& coll) {
        sqlite_crud raw;
        raw.open(path().c_str());
        if (!raw.tableExists(coll.c_str())) return "-";
        std::string out;
        sqliteStatement st = raw.prepare(("select id from \"" + coll + "\" order by id").c_str());
        for (sqliteQuery q = st.query(); !q.atEnd(); q.next()) out += q.textValue(0) + ",";
        return out;
    }

    TempDir dir;
    SimpleDbSqlite db{path()};
};

}  // namespace

TEST_F(DbTransactionTest, CommitStoresTheBatchAtOnce) {
    db.create(Rec("c", "0", "before"));
    {
        DbTransaction tx(db);
        db.create(Rec("c", "1", "one"));
        db.create(Rec("new", "a", "in a new table"));
        auto r = Rec("c", "0", "changed");
        db.update(r);
        // The store reads its own writes; another connection does not yet.
        EXPECT_TRUE(db.exists("c", "1"));
        EXPECT_EQ("0,", Seen("c"));
        EXPECT_EQ("-", Seen("new"));
        tx.commit();
        tx.commit();  // a second commit of the same scope does nothing
    }
    EXPECT_EQ("0,1,", Seen("c"));
    EXPECT_EQ("a,", Seen("new"));
    auto r = DbRecord::create();
    db.get("c", "0", r);
    EXPECT_EQ("changed", r->getData());
    EXPECT_EQ(1, r->recordVersion);
}

TEST_F(DbTransactionTest, ScopeLeftWithoutCommitUndoesEverything) {
    db.create(Rec("c", "0", "before"));
    struct {
        const char* what;
        bool throwInside;
        const char* fresh;  // a table made inside the scope
    } cases[] = {{"scope ends without commit", false, "fresh1"}, {"exception leaves the scope", true, "fresh2"}};
    for (auto& c : cases) {
        try {
            DbTransaction tx(db);
            db.create(Rec("c", "1", "one"));
            db.create(Rec(c.fresh, "x", "table made in the scope"));
            db.update(Rec("c", "0", "changed"));
            db.del(Rec("c", "0", "", 1));
            if (c.throwInside) throw std::runtime_error("caller failed");
        } catch (const std::runtime_error&) {
        }
        EXPECT_EQ("0,", Seen("c")) << c.what;
        EXPECT_EQ("-", Seen(c.fresh)) << c.what;
        auto r = DbRecord::create();
        db.get("c", "0", r);
        EXPECT_EQ("before", r->getData()) << c.what;
        EXPECT_EQ(0, r->recordVersion) << c.what;
        // The store goes on normally, also in the collection whose table was undone.
        db.create(Rec(c.fresh, "y", "after"));
        EXPECT_EQ("y,", Seen(c.fresh)) << c.what;
    }
}

TEST_F(DbTransactionTest, AFailedOperationInsideTheScopeUndoesTheBatch) {
    db.create(Rec("c", "0", "stored", 5));
    try {
        DbTransaction tx(db);
        db.create(Rec("c", "1", "one"));
        db.update(Rec("c", "0", "stale", 1));  // denied: a newer version is stored
        tx.commit();
        FAIL() << "the stale update went through";
    } catch (const AppError& e) {
        EXPECT_STREQ("Update denied. A newer version of the record exists", e.what());
    }
    EXPECT_EQ("0,", Seen("c"));
}

TEST_F(DbTransactionTest, NestedScopesJoinTheOuterOne) {
    {
        DbTransaction outer(db);
        db.create(Rec("c", "1", "outer"));
        {
            DbTransaction inner(db);
            db.create(Rec("c", "2", "inner"));
            inner.commit();
        }
        // An inner commit stores nothing on its own.
        EXPECT_EQ("-", Seen("c"));
        db.create(Rec("c", "3", "outer again"));
        outer.commit();
    }
    EXPECT_EQ("1,2,3,", Seen("c"));

    // An inner scope that rolls back dooms the batch: the outer commit undoes
    // all of it and says so.
    {
        DbTransaction outer(db);
        db.create(Rec("c", "4", "outer"));
        {
            DbTransaction inner(db);
            db.create(Rec("c", "5", "inner"));
        }
        db.create(Rec("c", "6", "outer again"));
        AppError e = CatchAppError([&] { outer.commit(); });
        EXPECT_EQ(0, e.code());
        EXPECT_STREQ("Transaction rolled back by an inner scope", e.what());
    }
    EXPECT_EQ("1,2,3,", Seen("c"));

    // The next batch starts clean.
    {
        DbTransaction tx(db);
        db.create(Rec("c", "7", "later"));
        tx.commit();
    }
    EXPECT_EQ("1,2,3,7,", Seen("c"));
}

TEST_F(DbTransactionTest, ScopesWithoutAStoreOrWithoutBegin) {
    // A store that offers no transactions gives a scope that does nothing.
    {
        DbTransaction tx(static_cast<SimpleDbTransactions*>(nullptr));
        db.create(Rec("c", "1", "direct"));
        EXPECT_EQ("1,", Seen("c"));
        tx.commit();
    }
    SimpleDbTransactions& tr = db;
    for (auto op : {&SimpleDbTransactions::commit, &SimpleDbTransactions::rollback}) {
        AppError e = CatchAppError([&] { (tr.*op)(); });
        EXPECT_EQ(22, e.code());
        EXPECT_STREQ("No transaction is open", e.what());
    }
}

TEST_F(DbTransactionTest, AnOpenBatchHoldsOffOtherWriters) {
    SimpleDbSqlite other(path());
    DbTransaction tx(db);
    db.create(Rec("c", "1", "mine"));
    // The other connection gives up at once instead of waiting for the batch.
    sqlite_crud probe;
    probe.setBusyTimeout(0);
    probe.open(path().c_str());
    SQLiteException e = CatchError([&] { probe.execute("begin immediate"); }, SQLiteException(-1, "none"));
    EXPECT_EQ(5, e.errorCode());  // SQLITE_BUSY
    tx.commit();
    probe.execute("begin immediate");
    probe.execute("rollback");
    EXPECT_TRUE(other.exists("c", "1"));
}
