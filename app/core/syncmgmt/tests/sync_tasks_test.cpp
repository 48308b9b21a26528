// The sync task table on a real data file: the row-key rule, bad rows
// skipped with their warnings, statistics rewritten by load in one
// transaction (a failure between the delete and the write leaves the old
// rows), orphaned tasks kept until their account's removal is confirmed,
// and lookups by account and position.
#include <gtest/gtest.h>

#include <QSet>

#include <memory>

#include "CoreAppFixture.h"
#include "FailingDatabase.h"
#include "GlobalProperties.h"
#include "StatsDao.h"
#include "SyncTasks.h"
#include "TaskTestSupport.h"
#include "qk/KVDatabase.h"

using Qk::Database::KVDatabase;
using Qk::Database::KVRow;
using Qk::Database::SqliteKVDatabase;
using synctest::FailingDatabase;
using tavelamirra::SyncTasks;

namespace {

class SyncTasksTest : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        tavelamirra::SyncPaths::instance().setStateFolder(dir("var/sync"));
        db = std::make_shared<SqliteKVDatabase>(dir("var/tavela.data"));
        ASSERT_EQ(0, db->open().code());
        ASSERT_EQ(0, db->createTable("sync").code());
        ASSERT_EQ(0, db->createTable("sync_stats").code());
        record();
    }
    QSet<QString> keys(const QString& table) {
        QList<KVRow> rows;
        EXPECT_EQ(0, db->list(table, rows).code());
        QSet<QString> out;
        for (const KVRow& r : rows) out.insert(r.first);
        return out;
    }
    QVariantMap rowOf(const QString& table, const QString& id) {
        QVariant value;
        return db->get(table, id, value) == 0 ? value.toMap() : QVariantMap();
    }
    void putTask(const QString& key, const QString& id, const QString& account, const QString& statsId) {
        ASSERT_EQ(0, db->put("sync", key,
                             QVariantMap{{"id", id},
                                         {"account_id", account},
                                         {"stats_id", statsId},
                                         {"stopped", true},
                                         {"localdir", dir("L")}})
                         .code());
    }

    std::shared_ptr<SqliteKVDatabase> db;
    tavelamirra::GlobalProperties globals;
};

TEST_F(SyncTasksTest, LoadKeepsRowKeysSkipsBadRowsAndRewritesTheStatistics) {
    putTask("k1", "other-id", "A1", "s1");
    putTask("k2", "k2", "A2", "missing-stats");
    ASSERT_EQ(0, db->put("sync", "bad", QVariantList{1, 2}).code());
    ASSERT_EQ(0, db->put("sync_stats", "s1", QVariantMap{{"id", "s1"}, {"sess_bytes", 77}}).code());
    ASSERT_EQ(0, db->put("sync_stats", "stale", QVariantMap{{"id", "stale"}}).code());

    SyncTasks table(db, nullptr, &globals);
    ASSERT_EQ(0, table.load().code());
    EXPECT_TRUE(logged("Unexpected type: QVariantList"));
    EXPECT_EQ(2, table.count());
    // Under the row key, not the "id" inside.
    ASSERT_TRUE(table.item("k1"));
    EXPECT_FALSE(table.item("other-id"));
    EXPECT_EQ(77u, table.item("k1")->stats().sessBytes());
    EXPECT_EQ(QStringLiteral("s1"), table.item("k1")->stats().id());
    // A task without a stored record keeps its fresh statistics (under the
    // id it names), now stored.
    const QString fresh = table.item("k2")->properties()->statsId();
    EXPECT_EQ(QStringLiteral("missing-stats"), fresh);
    EXPECT_EQ(0u, table.item("k2")->stats().sessBytes());
    EXPECT_EQ(QSet<QString>({"s1", fresh}), keys("sync_stats"));
    EXPECT_EQ(QSet<QString>({"k1", "k2"}), keys("sync"));
    EXPECT_EQ(QStringLiteral("other-id"), rowOf("sync", "k1").value("id").toString());

    // A second load reads back what the first wrote.
    ASSERT_EQ(0, table.load().code());
    EXPECT_EQ(2, table.count());
    EXPECT_EQ(fresh, table.item("k2")->stats().id());
    EXPECT_FALSE(table.at(table.count()));
    EXPECT_FALSE(table.at(-1));
    EXPECT_TRUE(table.at(0));
}

TEST_F(SyncTasksTest, AFailedStatisticsRewriteLeavesTheOldRows) {
    putTask("k1", "k1", "A1", "s1");
    ASSERT_EQ(0, db->put("sync_stats", "s1", QVariantMap{{"id", "s1"}, {"sess_bytes", 77}}).code());
    ASSERT_EQ(0, db->put("sync_stats", "stale", QVariantMap{{"id", "stale"}}).code());
    auto failing = std::make_shared<FailingDatabase>(db);
    failing->failTable = "sync_stats";
    SyncTasks table(failing, nullptr, &globals);
    EXPECT_NE(0, table.load().code());
    // The delete ran, the write failed: the transaction put everything back.
    EXPECT_EQ(QSet<QString>({"s1", "stale"}), keys("sync_stats"));
    EXPECT_EQ(77, rowOf("sync_stats", "s1").value("sess_bytes").toInt());

    // A failing task write rolls the statistics back as well.
    failing->failTable = "sync";
    EXPECT_NE(0, table.save().code());
    EXPECT_EQ(QSet<QString>({"s1", "stale"}), keys("sync_stats"));
}

TEST_F(SyncTasksTest, AnOrphanIsKeptUntilItsAccountIsGone) {
    auto present = tasktest::nodeAccount("present");
    putTask("k1", "k1", present->id(), "s1");
    putTask("k2", "k2", "gone-account", "s2");
    SyncTasks table(db, nullptr, &globals);
    ASSERT_EQ(0, table.load().code());

    // The account table is empty (as while accounts cannot be read).
    table.associateAccounts({});
    EXPECT_EQ(0, table.count());
    ASSERT_EQ(0, table.save().code());
    EXPECT_EQ(QSet<QString>({"k1", "k2"}), keys("sync"));

    ASSERT_EQ(0, table.load().code());
    table.associateAccounts({present});
    EXPECT_TRUE(logged("Associated Account for SyncTask gone-account not found"));
    EXPECT_EQ(1, table.count());
    EXPECT_FALSE(table.find("gone-account"));
    ASSERT_TRUE(table.find(present->id()));
    EXPECT_EQ(present, table.find(present->id())->account());
    ASSERT_EQ(1, table.orphans().size());
    EXPECT_EQ(QStringLiteral("Stopped"), table.orphans().first()->stateName());
    ASSERT_EQ(0, table.save().code());
    EXPECT_EQ(QSet<QString>({"k1", "k2"}), keys("sync"));

    // Removal of another account changes nothing; of its own, the row goes.
    table.handleAccountRemoved(present->id());
    ASSERT_EQ(0, table.save().code());
    EXPECT_EQ(QSet<QString>({"k1", "k2"}), keys("sync"));
    table.handleAccountRemoved("gone-account");
    EXPECT_EQ(QSet<QString>({"k1", "k2"}), keys("sync"));
    ASSERT_EQ(0, table.save().code());
    EXPECT_EQ(QSet<QString>({"k1"}), keys("sync"));
    // Its statistics go in the same save, not at some later load.
    EXPECT_EQ(QSet<QString>({"s1"}), keys("sync_stats"));
    ASSERT_EQ(0, table.load().code());
    EXPECT_EQ(QSet<QString>({"s1"}), keys("sync_stats"));
}

TEST_F(SyncTasksTest, CreatedTasksAreSavedAndFoundByAccount) {
    auto account = tasktest::nodeAccount("acct");
    SyncTasks table(db, nullptr, &globals);
    ASSERT_EQ(0, table.load().code());
    globals.setDefaultSyncParameters(QVariantMap{{"direction", "push"}, {"stopped", true}});
    auto first = table.createTask(account).value();
    auto second = table.createTask(account).value();
    EXPECT_NE(first->id(), second->id());
    EXPECT_EQ(QStringLiteral("push"), first->direction());
    EXPECT_EQ(account->id(), first->accountId());
    // Two tasks of one account: the one whose id sorts first.
    EXPECT_EQ(first->id() < second->id() ? first : second, table.find(account->id()));
    EXPECT_FALSE(table.find(account->id().toUpper() + "x"));
    ASSERT_EQ(0, table.save().code());
    EXPECT_EQ(QSet<QString>({first->id(), second->id()}), keys("sync"));
    EXPECT_EQ(QSet<QString>({first->stats().id(), second->stats().id()}), keys("sync_stats"));

    // The module's handle shares the table's task and never deletes it.
    QSharedPointer<tavelamirra::SyncTask> handle = SyncTasks::shared(first);
    EXPECT_EQ(first.get(), handle.data());
    table.remove(first->id());
    handle.clear();
    ASSERT_EQ(0, table.save().code());
    EXPECT_EQ(QSet<QString>({second->id()}), keys("sync"));
    EXPECT_EQ(QStringLiteral("Stopped"), first->stateName());
}

}  // namespace
