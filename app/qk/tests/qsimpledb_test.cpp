// The JSON record store on QtSql: the record-store contract shared with the
// plain SQLite store, then what is its own (tables of the key-value store,
// open failures, threads).
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "AppError.h"
#include "Db/SimpleDbSqlite.h"
#include "QtApp.h"
#include "SimpleDbContract.h"
#include "TempDir.h"
#include "qk/KVDatabase.h"
#include "qk/QSimpleDb.h"

using contract::Rec;
using Tavela::Foundation::AppError;
using Tavela::Foundation::DbRecord;
using Tavela::Foundation::DbTransaction;

namespace {

struct PlainStore {
    static std::shared_ptr<Tavela::Foundation::SimpleDb> open(const std::string& path) {
        std::string dir = path.substr(0, path.rfind('/'));
        ::mkdir(dir.c_str(), 0700);
        return std::make_shared<Tavela::Foundation::SimpleDbSqlite>(path);
    }
};

struct QtStore {
    static std::shared_ptr<Tavela::Foundation::SimpleDb> open(const std::string& path) {
        ensureQtApp();
        return std::make_shared<Core::QSimpleDb>(QString::fromStdString(path));
    }
};

}  // namespace

using BothStores = ::testing::Types<PlainStore, QtStore>;
INSTANTIATE_TYPED_TEST_SUITE_P(Stores, SimpleDbContract, BothStores);

namespace {

class QSimpleDbTest : public ::testing::Test {
protected:
    QSimpleDbTest() { ensureQtApp(); }
    std::string file() const { return dir_.path() + "/var/tavela.data"; }
    QString qfile() const { return QString::fromStdString(file()); }
    TempDir dir_{"tv_qsdb"};
};

}  // namespace

TEST_F(QSimpleDbTest, SharesTheFileWithTheKeyValueTables) {
    // The key-value store opens (and recovers) the file first.
    Qk::Database::SqliteKVDatabase kv(qfile());
    ASSERT_EQ(0, kv.open().code());
    ASSERT_EQ(0, kv.createTable("account").code());
    ASSERT_EQ(0, kv.put("account", "a1", QVariantMap{{"name", "n"}}).code());

    Core::QSimpleDb db(qfile());
    auto r = Rec("keep", "keep", "keep", 5, 5);
    db.get("account", "a1", r);  // a table without the version columns
    EXPECT_EQ("a1", r->id);
    EXPECT_EQ("account", r->collection);
    EXPECT_EQ("{ \"name\" : \"n\" }", r->getData());
    EXPECT_EQ(0, r->schemaVersion);
    EXPECT_EQ(0, r->recordVersion);

    // exists, get and list make a missing table; deleteAll does not.
    EXPECT_FALSE(db.exists("fsitems", "x"));
    db.deleteAll("fschildren");
    auto tables = QSqlDatabase::database(QStringLiteral("QSqlDatabase-") + qfile()).tables();
    EXPECT_TRUE(tables.contains("fsitems"));
    EXPECT_FALSE(tables.contains("fschildren"));

    // Both connections live side by side and see each other's rows.
    db.create(Rec("fsitems", "i1", "{}"));
    QList<Qk::Database::KVRow> rows;
    EXPECT_EQ(0, kv.list("fsitems", rows).code());
    EXPECT_EQ(1, rows.size());
}

TEST_F(QSimpleDbTest, OpenFailuresThrowTheirTexts) {
    const std::string blocker = dir_.path() + "/file";
    FILE* f = fopen(blocker.c_str(), "w");
    fclose(f);
    try {
        Core::QSimpleDb db(QString::fromStdString(blocker + "/sub/x.data"));
        FAIL() << "opened below a file";
    } catch (const AppError& e) {
        EXPECT_EQ(0, e.code());
        EXPECT_EQ("Failed to create directory path " + blocker + "/sub", std::string(e.what()));
    }
    Core::QSimpleDb db(qfile());
    db.close();
    db.close();
    EXPECT_THROW(db.create(Rec("c", "1", "d")), AppError);
    db.open();
    db.create(Rec("c", "1", "d"));
    EXPECT_TRUE(db.exists("c", "1"));
}

TEST_F(QSimpleDbTest, TwoThreadsHammeringLoseNothing) {
    Core::QSimpleDb db(qfile());
    db.create(Rec("counter", "shared", "0"));
    constexpr int kRounds = 60;
    std::atomic<int> failures{0};
    auto hammer = [&](const std::string& prefix) {
        try {
            for (int i = 0; i < kRounds; ++i) {
                db.create(Rec("items", prefix + std::to_string(i), "{}"));
                // A read-modify-write of the shared record, retried when the
                // other thread got there first.
                for (;;) {
                    auto r = DbRecord::create();
                    db.get("counter", "shared", r);
                    r->setData(std::to_string(std::stoi(r->getData()) + 1));
                    try {
                        db.update(r);
                        break;
                    } catch (const AppError&) {
                    }
                }
                if (i % 4 == 0) {
                    DbTransaction tx(db);
                    db.create(Rec("batch", prefix + std::to_string(i), "a"));
                    db.create(Rec("batch", prefix + std::to_string(i) + "b", "b"));
                    tx.commit();
                }
            }
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
            ++failures;
        }
    };
    std::thread one(hammer, "one-");
    std::thread two(hammer, "two-");
    one.join();
    two.join();
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(2u * kRounds, db.list("items").size());
    EXPECT_EQ(2u * 2 * (kRounds / 4), db.list("batch").size());
    auto r = DbRecord::create();
    db.get("counter", "shared", r);
    EXPECT_EQ(std::to_string(2 * kRounds), r->getData());
}
