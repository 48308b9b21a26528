// The behaviour every JSON record store (Tavela::Foundation::SimpleDb with
// its transaction scope) shares, written once as a typed suite. A test
// program instantiates it with one factory per store:
//
//   struct MyStore { static std::shared_ptr<Tavela::Foundation::SimpleDb> open(const std::string& path); };
//   INSTANTIATE_TYPED_TEST_SUITE_P(Mine, SimpleDbContract, ::testing::Types<MyStore>);
//
// The store must also offer Tavela::Foundation::SimpleDbTransactions. Rows are
// checked through a plain SQLite connection on the same file.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "AppError.h"
#include "Db/DbRecord.h"
#include "Db/SimpleDb.h"
#include "Db/SimpleDbTransactions.h"
#include "LogCapture.h"
#include "TempDir.h"

namespace contract {

inline std::shared_ptr<Tavela::Foundation::DbRecord> Rec(const std::string& coll, const std::string& id,
                                                         const std::string& data, int sv = 0, int rv = 0) {
    auto r = Tavela::Foundation::DbRecord::create();
    r->collection = coll;
    r->id = id;
    r->setData(data);
    r->schemaVersion = sv;
    r->recordVersion = rv;
    return r;
}

// The AppError fn throws; a failed expectation when it throws none.
template <class Fn>
Tavela::Foundation::AppError Caught(Fn&& fn) {
    try {
        fn();
    } catch (const Tavela::Foundation::AppError& e) {
        return e;
    }
    ADD_FAILURE() << "no AppError";
    return Tavela::Foundation::AppError(-12345, "none");
}

}  // namespace contract

template <class Factory>
class SimpleDbContract : public ::testing::Test {
protected:
    std::string path() const { return dir_.path() + "/data/store.data"; }

    // First column of the first row, "<none>" without a row, "<error>" when
    // the statement fails (a missing table).
    std::string Scalar(const std::string& sql) {
        sqlite3* raw = nullptr;
        sqlite3_open(path().c_str(), &raw);
        sqlite3_stmt* st = nullptr;
        std::string out = "<error>";
        if (sqlite3_prepare_v2(raw, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
            int rc = sqlite3_step(st);
            out = rc == SQLITE_ROW
                      ? (sqlite3_column_text(st, 0) ? reinterpret_cast<const char*>(sqlite3_column_text(st, 0))
                                                    : "<null>")
                      : "<none>";
        }
        sqlite3_finalize(st);
        sqlite3_close(raw);
        return out;
    }
    bool HasTable(const std::string& name) {
        return Scalar("select count(*) from sqlite_master where type='table' and name='" + name + "'") == "1";
    }
    Tavela::Foundation::SimpleDbTransactions& Tx() {
        auto* tx = dynamic_cast<Tavela::Foundation::SimpleDbTransactions*>(db_.get());
        if (!tx) throw std::logic_error("the store offers no transactions");
        return *tx;
    }

    TempDir dir_{"tv_sdb"};
    std::shared_ptr<Tavela::Foundation::SimpleDb> db_ = Factory::open(path());
};

TYPED_TEST_SUITE_P(SimpleDbContract);

TYPED_TEST_P(SimpleDbContract, CreateGetListAndExists) {
    using contract::Rec;
    auto& db = *this->db_;
    db.create(Rec("c", "1", "{\"one\":1}", 2, 7));
    db.create(Rec("c", "2", "two"));
    EXPECT_EQ("{\"one\":1}", this->Scalar("select data from c where id='1'"));
    EXPECT_EQ("7", this->Scalar("select recordVersion from c where id='1'"));

    auto r = Tavela::Foundation::DbRecord::create();
    db.get("c", "1", r);
    EXPECT_EQ("c", r->collection);
    EXPECT_EQ("1", r->id);
    EXPECT_EQ("{\"one\":1}", r->getData());
    EXPECT_EQ(2, r->schemaVersion);
    EXPECT_EQ(7, r->recordVersion);

    auto keep = Rec("keep", "keep-id", "keep-data", 4, 9);
    db.get("c", "missing", keep);
    EXPECT_EQ("keep-id", keep->id);
    EXPECT_EQ("keep-data", keep->getData());
    EXPECT_EQ(9, keep->recordVersion);

    EXPECT_TRUE(db.exists("c", "2"));
    EXPECT_FALSE(db.exists("c", "3"));
    auto all = db.list("c");
    ASSERT_EQ(2u, all.size());
    EXPECT_EQ(1, (all[0]->id == "2") + (all[1]->id == "2"));
    for (auto& rec : all) EXPECT_EQ("c", rec->collection);

    // A stored id cannot be created again.
    EXPECT_EQ(0, contract::Caught([&] { db.create(Rec("c", "1", "again")); }).code());
    EXPECT_EQ("{\"one\":1}", this->Scalar("select data from c where id='1'"));
}

TYPED_TEST_P(SimpleDbContract, InvalidRecordsAreRefusedBeforeAnyWrite) {
    using contract::Rec;
    struct {
        std::shared_ptr<Tavela::Foundation::DbRecord> rec;
        const char* message;
    } cases[] = {{nullptr, "Null record"},
                 {Rec("", "id", "d"), "Invalid table name"},
                 {Rec("coll", "", "d"), "Invalid record id"}};
    auto& db = *this->db_;
    for (auto& c : cases) {
        for (int op = 0; op < 3; ++op) {
            auto e = contract::Caught([&] {
                if (op == 0) db.create(c.rec);
                if (op == 1) db.update(c.rec);
                if (op == 2) db.del(c.rec);
            });
            EXPECT_EQ(22, e.code()) << c.message << " op " << op;
            EXPECT_STREQ(c.message, e.what());
        }
    }
    EXPECT_FALSE(this->HasTable("coll"));
}

TYPED_TEST_P(SimpleDbContract, UpdateFollowsTheVersionRule) {
    using contract::Rec;
    auto& db = *this->db_;
    // Not stored: inserted with the record's own versions.
    auto r = Rec("c", "1", "v0", 1, 3);
    db.update(r);
    EXPECT_EQ("3", this->Scalar("select recordVersion from c where id='1'"));

    // Two copies of version 3: the first stores 4, the stale one is denied.
    auto first = Tavela::Foundation::DbRecord::create();
    auto second = Tavela::Foundation::DbRecord::create();
    db.get("c", "1", first);
    db.get("c", "1", second);
    first->setData("first");
    db.update(first);
    EXPECT_EQ("4", this->Scalar("select recordVersion from c where id='1'"));
    EXPECT_EQ(3, first->recordVersion);  // the object keeps its number
    second->setData("second");
    auto denied = contract::Caught([&] { db.update(second); });
    EXPECT_EQ(0, denied.code());
    EXPECT_STREQ("Update denied. A newer version of the record exists", denied.what());
    EXPECT_EQ("first", this->Scalar("select data from c where id='1'"));
    // The same object again, without reading: denied as well.
    EXPECT_STREQ("Update denied. A newer version of the record exists",
                 contract::Caught([&] { db.update(first); }).what());

    // A higher version is carried forward.
    db.update(Rec("c", "1", "jump", 1, 9));
    EXPECT_EQ("10", this->Scalar("select recordVersion from c where id='1'"));
    EXPECT_EQ("jump", this->Scalar("select data from c where id='1'"));
}

TYPED_TEST_P(SimpleDbContract, DeleteAndDeleteAll) {
    using contract::Rec;
    auto& db = *this->db_;
    db.create(Rec("c", "1", "d", 0, 3));
    db.create(Rec("c", "2", "d"));
    auto stored = Tavela::Foundation::DbRecord::create();
    db.get("c", "1", stored);
    db.del(stored);
    EXPECT_EQ("0", this->Scalar("select count(*) from c where id='1'"));
    db.del(Rec("c", "missing", ""));  // nothing to delete: no error
    EXPECT_EQ("1", this->Scalar("select count(*) from c"));
    db.deleteAll("c");
    EXPECT_EQ("0", this->Scalar("select count(*) from c"));
    EXPECT_TRUE(this->HasTable("c"));

    // Reads of missing collections make no table where the rules say so.
    db.deleteAll("never");
    EXPECT_FALSE(db.exists("c", "x"));
    EXPECT_FALSE(this->HasTable("never"));
    EXPECT_TRUE(db.list("fresh").empty());
    EXPECT_TRUE(this->HasTable("fresh"));
}

TYPED_TEST_P(SimpleDbContract, CollectionNamesNeverChangeTheStatement) {
    using contract::Rec;
    auto& db = *this->db_;
    const std::string hostile = "x\"; drop table victim; --";
    db.create(Rec("victim", "v", "keep"));
    db.create(Rec(hostile, "1", "data"));
    EXPECT_TRUE(db.exists(hostile, "1"));
    EXPECT_EQ(1u, db.list(hostile).size());
    auto r = Tavela::Foundation::DbRecord::create();
    db.get(hostile, "1", r);
    db.update(r);
    db.deleteAll(hostile);
    EXPECT_TRUE(db.exists("victim", "v"));
    EXPECT_EQ("keep", this->Scalar("select data from victim"));
}

TYPED_TEST_P(SimpleDbContract, MigrationLevelFromMaster) {
    using contract::Rec;
    auto& db = *this->db_;
    EXPECT_EQ(0, db.getMigrationLevel());
    struct {
        const char* data;
        int level;
        bool logged;
    } cases[] = {{"2", 2, false}, {"none", 0, true}, {"", 0, false}};
    for (auto& c : cases) {
        db.deleteAll("master");
        db.create(Rec("master", "migration.level", c.data));
        LogCapture log;
        EXPECT_EQ(c.level, db.getMigrationLevel()) << c.data;
        EXPECT_EQ(c.logged ? 1 : 0, log.Count("Failed to get migration level: ")) << c.data;
    }
}

TYPED_TEST_P(SimpleDbContract, TransactionScopeIsAllOrNothing) {
    using contract::Rec;
    using Tavela::Foundation::DbTransaction;
    auto& db = *this->db_;
    db.create(Rec("c", "0", "before"));
    {
        DbTransaction tx(this->Tx());
        db.create(Rec("c", "1", "one"));
        db.create(Rec("made", "a", "table made in the scope"));
        EXPECT_TRUE(db.exists("c", "1"));                                     // the store reads its own writes
        EXPECT_EQ("0", this->Scalar("select count(*) from c where id='1'"));  // others do not yet
    }
    EXPECT_EQ("0", this->Scalar("select count(*) from c where id='1'"));
    EXPECT_FALSE(this->HasTable("made"));
    db.create(Rec("made", "b", "after"));  // the store goes on, also in that collection
    EXPECT_TRUE(this->HasTable("made"));

    {
        DbTransaction outer(this->Tx());
        db.create(Rec("c", "1", "outer"));
        {
            DbTransaction inner(this->Tx());
            db.create(Rec("c", "2", "inner"));
            inner.commit();
        }
        outer.commit();
    }
    EXPECT_EQ("3", this->Scalar("select count(*) from c"));

    // An inner rollback dooms the batch; the outer commit says so.
    {
        DbTransaction outer(this->Tx());
        db.create(Rec("c", "4", "outer"));
        { DbTransaction inner(this->Tx()); }
        auto e = contract::Caught([&] { outer.commit(); });
        EXPECT_STREQ("Transaction rolled back by an inner scope", e.what());
    }
    EXPECT_EQ("3", this->Scalar("select count(*) from c"));
    EXPECT_EQ(22, contract::Caught([&] { this->Tx().commit(); }).code());
    EXPECT_EQ(22, contract::Caught([&] { this->Tx().rollback(); }).code());
}

REGISTER_TYPED_TEST_SUITE_P(SimpleDbContract, CreateGetListAndExists, InvalidRecordsAreRefusedBeforeAnyWrite,
                            UpdateFollowsTheVersionRule, DeleteAndDeleteAll, CollectionNamesNeverChangeTheStatement,
                            MigrationLevelFromMaster, TransactionScopeIsAllOrNothing);
