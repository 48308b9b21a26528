// The application object's reactions to the managers' events: sync errors
// logged once per task until the task is seen stopped, recoverable errors
// silent, the first non-recoverable error of an event only, and the
// background update check reaching the updater through the registry.
#include <gtest/gtest.h>

#include "AccountManager.h"
#include "SyncTaskFakes.h"
#include "UpdaterFixture.h"
#include "transfers/CrateoInboxManager.h"
#include "transfers/CrateoInboxTask.h"

using tavelamirra::SSyncEvent;
using tavelamirra::SyncError;
using tavelamirra::SyncEvent;

namespace {

SSyncEvent eventFor(const QString& taskId, const QList<SyncError>& errors) {
    SSyncEvent event(new SyncEvent());
    event->setTaskId(taskId);
    event->setErrors(errors);
    return event;
}

SyncError error(const QString& message, bool recoverable) {
    return SyncError(93009, message, 45056, QString(), QString(), QString(), recoverable);
}

class EventRouting : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        module.reset(new FakeSyncModule());
        QSharedPointer<tavelamirra::SyncModule> keep = module;
        Core::setSyncModuleFactory([keep](auto, auto) { return keep; });
        // As the desktop shell connects them.
        ASSERT_TRUE(QObject::connect(module.data(), SIGNAL(syncEvent(tavelamirra::SSyncEvent)), app.get(),
                                     SLOT(onSyncEvent(tavelamirra::SSyncEvent))));
        task = module->add(new FakeSyncTask("task-1", "Ann", "bidi"));
        other = module->add(new FakeSyncTask("task-2", "Bob", "pull"));
    }
    void TearDown() override {
        module.reset();
        AppFixture::TearDown();
    }
    QSharedPointer<FakeSyncModule> module;
    QSharedPointer<FakeSyncTask> task, other;
};

TEST_F(EventRouting, ANonRecoverableErrorIsLoggedOnceUntilTheTaskStops) {
    record();
    module->send(eventFor("task-1", {error("disk gone", false)}));
    module->send(eventFor("task-1", {error("disk gone", false)}));
    EXPECT_EQ(1, count(QStringLiteral("Ann Sync - disk gone")));
    // Each task keeps its own record.
    module->send(eventFor("task-2", {error("disk gone", false)}));
    EXPECT_EQ(1, count(QStringLiteral("Bob Sync - disk gone")));

    // An event that finds the task stopped forgets what was reported.
    task->state = QStringLiteral("Stopped");
    module->send(eventFor("task-1", {error("disk gone", false)}));
    EXPECT_EQ(1, count(QStringLiteral("Ann Sync - disk gone")));
    task->state = QStringLiteral("Running");
    module->send(eventFor("task-1", {error("disk gone", false)}));
    EXPECT_EQ(2, count(QStringLiteral("Ann Sync - disk gone")));
    EXPECT_EQ(1, count(QStringLiteral("Bob Sync - disk gone")));
}

TEST_F(EventRouting, OnlyTheFirstNonRecoverableErrorOfAnEventCounts) {
    record();
    module->send(eventFor("task-1", {error("retrying", true), error("first", false), error("second", false)}));
    EXPECT_EQ(1, count(QStringLiteral("Ann Sync - first")));
    EXPECT_EQ(0, count(QStringLiteral("Sync - second")));
    EXPECT_EQ(0, count(QStringLiteral("Sync - retrying")));

    // Recoverable errors only, no errors, an unknown task: nothing.
    const int before = count(QStringLiteral(" Sync - "));
    module->send(eventFor("task-1", {error("a", true), error("b", true)}));
    module->send(eventFor("task-1", {}));
    module->send(eventFor("nobody", {error("lost", false)}));
    module->send(SSyncEvent());
    EXPECT_EQ(before, count(QStringLiteral(" Sync - ")));
}

TEST_F(EventRouting, AnErrorWithoutAMessageIsKnownByItsText) {
    record();
    SyncError lowDisk(SyncError::LowDiskSpace, QString(), 0, QString(), QString(), QString(), false);
    module->send(eventFor("task-1", {lowDisk}));
    module->send(eventFor("task-1", {lowDisk}));
    EXPECT_EQ(1, count(QStringLiteral("Ann Sync - Sync tasks stopped. You are running very low on disk space.")));
}

TEST_F(EventRouting, AnInboxErrorIsLoggedWhenItsStateChanges) {
    auto task = std::make_shared<Core::CrateoInboxTask>(QVariantMap{
        {"id", "inbox-1"}, {"account_id", "acc-1"}, {"state", "failed"}, {"error_message", "feed refused"}});
    task->setAccount(Core::AccountManager::createAccount("Exchange", "https://x.example", "alice", "pw"));
    Core::getCrateoInboxManager()->initialize();
    Core::getCrateoInboxManager()->insert(task);
    auto quiet = std::make_shared<Core::CrateoInboxTask>(
        QVariantMap{{"id", "inbox-2"}, {"account_id", "acc-2"}, {"state", "running"}});
    Core::getCrateoInboxManager()->insert(quiet);
    // As the desktop shell connects them.
    ASSERT_TRUE(QObject::connect(Core::getCrateoInboxManager().data(), SIGNAL(changed(QString, QString)), app.get(),
                                 SLOT(onInboxEvent(QString, QString))));
    record();
    struct Case {
        const char* id;
        const char* key;
        int logged;  // the total after the event
    } cases[] = {{"inbox-1", "state", 1}, {"inbox-1", "name", 1}, {"inbox-1", "error_message", 1},
                 {"inbox-2", "state", 1}, {"nobody", "state", 1}, {"inbox-1", "state", 2}};
    for (const auto& c : cases) {
        emit Core::getCrateoInboxManager()->changed(QString::fromLatin1(c.id), QString::fromLatin1(c.key));
        EXPECT_EQ(c.logged, count(QStringLiteral("Exchange Inbox - feed refused"))) << c.id << " " << c.key;
    }
}

class BackgroundCheck : public UpdaterFixture {};

TEST_F(BackgroundCheck, ReachesTheUpdaterAsAnAutomaticCheck) {
    serveDocument("pkg/setup.msi");
    auto shared = Core::getUpdater();
    shared->setPlatformName(QStringLiteral("win64"));
    shared->loadSettings();
    bool ready = false;
    QObject::connect(shared.data(), &Core::Updater::versionsReady, &receiver, [&] { ready = true; });
    ASSERT_TRUE(QMetaObject::invokeMethod(app.get(), "onCheckUpdatesInBackground"));
    ASSERT_TRUE(waitFor([&] { return ready; }));
    EXPECT_TRUE(shared->isAutomaticCheck());
    EXPECT_TRUE(shared->isUpdateAvailable());
    ASSERT_EQ(1u, api.requests().size());
    EXPECT_EQ("/a/doc.json", api.requests()[0].path);
}

}  // namespace
