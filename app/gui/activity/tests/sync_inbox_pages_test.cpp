// The Sync and Inboxes pages on real widgets: sync rows over real sync
// tasks (no engine) announced by the core's sync module stand-in, and inbox
// rows over real inbox tasks whose check timer is scripted, with running
// downloads in the real transfer manager.
#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QMenu>

#include "AccountManager.h"
#include "ActivityFixture.h"
#include "ActivityWindow.h"
#include "CrateoInboxManager.h"
#include "CrateoInboxTask.h"
#include "CrateoInboxWindow.h"
#include "RecordingServices.h"
#include "SyncTaskSupport.h"
#include "SyncWidget.h"
#include "TaskStates.h"
#include "model/Account.h"
#include "model/ServiceDiscovery.h"
#include "model/TaskProperties.h"

using namespace Coregui;
using namespace activitytest;

namespace {

// An inbox whose check timer the test sets; start, stop and checks counted.
class ScriptedInbox : public Core::CrateoInboxTask {
public:
    using CrateoInboxTask::CrateoInboxTask;
    bool isTimerActive() const override { return timer; }
    int secondsToNextCheck() const override { return seconds; }
    void start() override { ++starts; }
    void stop() override { ++stops; }
    void checkForNewPackages() override { ++checks; }
    bool timer = false;
    int seconds = 0;
    int starts = 0, stops = 0, checks = 0;
};

class Pages : public ActivityFixture {
protected:
    void SetUp() override {
        ActivityFixture::SetUp();
        module.reset(new FakeSyncModule());
        Core::setSyncModuleFactory([this](auto, auto) { return module; });
    }
    void TearDown() override {
        setDialogServices(nullptr);
        Core::setSyncModuleFactory(nullptr);
        ActivityFixture::TearDown();
    }
    std::shared_ptr<CountingTask> syncTask(const QString& id, const QVariantMap& account, const QString& direction) {
        auto a = std::make_shared<Core::Account>(account);
        a->setNodeApiCaps(syncCaps());
        auto t = std::make_shared<CountingTask>(
            QVariantMap{{"id", id}, {"account_id", account.value("id")}, {"direction", direction}});
        t->assignAccount(a);
        enter(*module, t);
        return t;
    }
    std::shared_ptr<ScriptedInbox> inbox(const QVariantMap& more) {
        QVariantMap v{{"id", "in-1"}, {"name", "Work inbox"}, {"account_id", "a1"}, {"state", "running"}};
        for (auto it = more.begin(); it != more.end(); ++it) v.insert(it.key(), it.value());
        return std::make_shared<ScriptedInbox>(v);
    }
    static QString text(QWidget* row, const char* name) { return part<QLabel>(row, name)->text(); }

    QSharedPointer<FakeSyncModule> module;
};

TEST_F(Pages, SyncRowsFollowTheModule) {
    const QVariantMap complete{
        {"id", "a1"}, {"name", "Work"}, {"host", "node.example.com"}, {"user", "u"}, {"password", "p"}};
    auto task = syncTask("t1", complete, "bidi");
    auto incomplete = syncTask("t2", QVariantMap{{"id", "a2"}, {"name", ""}, {"host", ""}}, "pull");
    SyncWidget page;
    emit module->updated("t1");
    emit module->updated("t1");
    emit module->updated("t2");
    emit module->updated("missing");
    ASSERT_EQ(page.rowCount(), 1);
    SyncItemWidget2* row = page.row("t1");
    ASSERT_TRUE(row);
    EXPECT_FALSE(page.row("t2"));
    EXPECT_EQ(text(row, "_nameLabel"), "Work");
    EXPECT_EQ(text(row, "_taskStatsLabel"), "Two-Way    Never started    ");
    EXPECT_EQ(text(row, "_pathLabel"), "Last File: --");
    EXPECT_TRUE(part<QLabel>(row, "_fileConflictsLabel")->isHidden());
    EXPECT_TRUE(part<QLabel>(row, "_fileErrorsLabel")->isHidden());

    page.resize(420, 300);
    ASSERT_TRUE(Tavela::Testing::showAndWait(&page));
    Tavela::Testing::keepScreenshot(&page, "activity/sync-page");
    if (task->isStopped()) {
        EXPECT_EQ(text(row, "_sessionStatsLabel"), "Stopped    ");
        EXPECT_EQ(part<QWidget>(row, "_startStopButton")->toolTip(), "Start file sync");
        Tavela::Testing::keepScreenshot(row, "activity/sync-row-stopped");
    }

    emit module->willBeRemoved("t1");
    EXPECT_EQ(page.rowCount(), 0);
    EXPECT_FALSE(page.row("t1"));
}

// The program makes its activity window before the sync module loads its
// stored tasks; the module then announces each with added. The window gains
// its Sync tab and the page its row, and account changes that come before
// the module has started are no fault.
TEST_F(Pages, TasksAnnouncedWhenTheModuleStartsReachTheWindowAndItsPage) {
    const QVariantMap complete{
        {"id", "a1"}, {"name", "Work"}, {"host", "node.example.com"}, {"user", "u"}, {"password", "p"}};
    module->initialized = false;
    syncTask("t1", complete, "bidi");
    ActivityWindow window;
    SyncWidget* page = window.syncPage();
    ASSERT_EQ(window.tabs()->count(), 1);
    record();
    emit Core::getAccountManager()->changed("a1", "state", QVariant());
    EXPECT_EQ(page->rowCount(), 0);
    EXPECT_FALSE(logged("Sync module expected to be initialized"));

    module->initialized = true;
    emit module->added("t1");
    ASSERT_EQ(window.tabs()->count(), 2);
    EXPECT_EQ(window.tabs()->tabText(1), "Sync");
    EXPECT_EQ(window.tabs()->widget(1), page);
    ASSERT_TRUE(page->row("t1"));
    EXPECT_EQ(page->rowCount(), 1);
}

// A stored account whose sync task is known before the account is
// complete: no row until the account's change completes it.
TEST_F(Pages, AnAccountCompletedLaterGetsItsSyncRowAndItsSettings) {
    auto services = std::make_shared<RecordingServices>();
    setDialogServices(services);
    const auto accounts = Core::getAccountManager();
    accounts->loadAccounts();
    Core::SAccount account =
        Core::AccountManager::createAccount(QStringLiteral("Work"), QStringLiteral("https://node.example.com"),
                                            QStringLiteral("ann"), QString(), Core::AccountProperties::kBasic);
    account->setNodeApiCaps(syncCaps());
    accounts->insert(account);
    auto task =
        std::make_shared<CountingTask>(QVariantMap{{"id", "t1"}, {"account_id", account->id()}, {"direction", "bidi"}});
    task->assignAccount(account);
    enter(*module, task);
    SyncWidget page;
    emit module->updated("t1");
    EXPECT_EQ(page.rowCount(), 0);  // no password yet

    account->properties()->setPassword(QStringLiteral("secret-1"));
    ASSERT_EQ(page.rowCount(), 1);
    ASSERT_TRUE(page.row("t1"));
    EXPECT_EQ(text(page.row("t1"), "_nameLabel"), "Work");

    // Sync settings of an account that lost a field ask the capability
    // query first, which marks it and opens nothing.
    page.setContextRow(page.row("t1"));
    account->properties()->setPassword(QString());
    QMetaObject::invokeMethod(&page, "onSettingsAction");
    EXPECT_EQ(services->capabilityQueries, QStringList{account->id()});
    EXPECT_TRUE(services->syncSettingsRuns.isEmpty());
    EXPECT_EQ(account->properties()->errorMessage(), "Please complete account information.");
    // Complete again: straight to the settings.
    account->properties()->setErrorMessage(QString());
    account->properties()->setPassword(QStringLiteral("secret-1"));
    QMetaObject::invokeMethod(&page, "onSettingsAction");
    EXPECT_EQ(services->capabilityQueries.size(), 1);
    EXPECT_EQ(services->syncSettingsRuns, QStringList{account->id()});
}

TEST_F(Pages, SyncRowCountersAndTheConflictsLink) {
    auto task = syncTask("t1", QVariantMap{{"id", "a1"}, {"name", "Work"}, {"host", "node.example.com"}}, "push");
    tavelamirra::Session* s = addSession(task.get(), "p", dir("local"));
    s->stats().processEvent(synctest::report(SYNC_EVENT_SESSION_STATS, "pair", [&](Session_report_data& r) {
        r.stats =
            synctest::block({{SYNC_HOST_FILES_TOTAL, 5}, {SYNC_HOST_FILES_CONFLICT, 1}, {SYNC_HOST_FILES_ERROR, 2}});
    }));
    QListWidget list;
    SyncItemWidget2 row(QSharedPointer<tavelamirra::SyncTask>(task.get(), [](tavelamirra::SyncTask*) {}), &list);
    EXPECT_EQ(text(&row, "_fileConflictsLabel"), "1 conflict(s)");
    EXPECT_EQ(text(&row, "_fileErrorsLabel"), "2 file error(s)");
    EXPECT_FALSE(part<QLabel>(&row, "_fileConflictsLabel")->isHidden());
}

// A continuous session waiting for changes is busy with nothing to move:
// the row reads as checking for changes, not as a transfer at 0 bps.
TEST_F(Pages, AnIdleContinuousSessionReadsAsCheckingForChanges) {
    const QVariantMap account{
        {"id", "a1"}, {"name", "Work"}, {"host", "node.example.com"}, {"user", "u"}, {"password", "p"}};
    auto task = syncTask("t1", account, "push");
    tavelamirra::Session* s = addSession(task.get(), "p", dir("local"));
    task->changeState(tavelamirra::TaskStateRunning::instance());
    s->stats().processEvent(synctest::report(SYNC_EVENT_SESSION_READY, "pair"));
    const tavelamirra::SSyncEvent counted =
        synctest::report(SYNC_EVENT_SESSION_STATS, "pair", [&](Session_report_data& r) {
            r.stats = synctest::block({{SYNC_HOST_FILES_TOTAL, 5}});
        });
    s->stats().processEvent(counted);
    task->processSyncEvent(counted);
    ASSERT_EQ(int(tavelamirra::SyncStats::Running), task->stats().state());
    QListWidget list;
    SyncItemWidget2 row(QSharedPointer<tavelamirra::SyncTask>(task.get(), [](tavelamirra::SyncTask*) {}), &list);
    EXPECT_EQ(text(&row, "_sessionStatsLabel"), "Checking for changes");
    EXPECT_EQ(text(&row, "_pathLabel"), "Last File: --");
    EXPECT_TRUE(part<QWidget>(&row, "_progressBar")->isHidden());
}

TEST_F(Pages, InboxRowStatusButtonAndDownloads) {
    QListWidget list;
    list.resize(420, 300);
    auto* row = new CrateoInboxItemWidget(&list);
    auto task = inbox({});
    task->timer = true;
    task->seconds = 299;
    row->setTask(task);
    EXPECT_EQ(text(row, "_statusLbl"), "Checking for new packages in: 4:59");
    EXPECT_EQ(text(row, "_inboxNameLbl"), "Work inbox");
    EXPECT_EQ(part<MultiButton>(row, "_controlBtn")->imageName(), "stop");

    // The button follows the timer, not the state.
    task->properties()->setState("failed");
    task->properties()->setErrorMessage("e");
    task->seconds = 10;
    QMetaObject::invokeMethod(row, "updateInboxStatus");
    EXPECT_EQ(text(row, "_statusLbl"), "Error: e 0:10 left");
    EXPECT_EQ(part<MultiButton>(row, "_controlBtn")->imageName(), "stop");
    part<QPushButton>(row, "_controlBtn")->click();
    EXPECT_EQ(task->stops, 1);
    task->timer = false;
    QMetaObject::invokeMethod(row, "updateInboxStatus");
    EXPECT_EQ(part<MultiButton>(row, "_controlBtn")->imageName(), "play");
    part<QPushButton>(row, "_controlBtn")->click();
    EXPECT_EQ(task->starts, 1);
    ASSERT_TRUE(Tavela::Testing::showAndWait(&list));
    Tavela::Testing::keepScreenshot(row, "activity/inbox-row-error");

    // Three running downloads of the account; an upload does not count.
    for (const char* id : {"d1", "d2", "d3"})
        transfer(id,
                 {{"operation", "pull"}, {"account_id", "a1"}, {"state", "running"}, {"title", QString("T-") + id}});
    transfer("u1", {{"operation", "push"}, {"account_id", "a1"}, {"state", "running"}, {"title", "U"}});
    QMetaObject::invokeMethod(row, "updateTransfersStatus");
    EXPECT_EQ(text(row, "_currentTitle"), "T-d1 (+ 2)");
    EXPECT_FALSE(part<QWidget>(row, "widget_3")->isHidden());
}

// An account that gains package services gets its inbox from the real
// inbox manager, and the page its row; losing them takes both away.
TEST_F(Pages, AnAccountThatGainsPackagesGetsItsInboxRow) {
    const auto accounts = Core::getAccountManager();
    accounts->loadAccounts();
    // As start-up does: the inbox manager follows the account manager.
    const auto inboxes = Core::getCrateoInboxManager();
    inboxes->initialize();
    Core::SAccount account = Core::AccountManager::createAccount(
        QStringLiteral("Parcels"), QStringLiteral("https://pkg.example.com"), QStringLiteral("ann"),
        QStringLiteral("secret-1"), Core::AccountProperties::kBasic);
    accounts->insert(account);
    CrateoInboxWindow page;
    EXPECT_EQ(page.list()->count(), 0);

    Core::CrateoServiceDiscovery crateo;
    crateo.fromVariantMap(QVariantMap{
        {Core::CrateoServiceDiscovery::kPackageAccessType, QStringLiteral("https://pkg.example.com/access")}});
    account->setCrateoServiceDiscovery(crateo);
    const auto task = inboxes->taskForAccount(account->id());
    ASSERT_TRUE(task);
    ASSERT_EQ(page.list()->count(), 1);
    ASSERT_TRUE(page.row(task->id()));
    EXPECT_EQ(page.row(task->id())->task(), task);

    account->setCrateoServiceDiscovery(Core::CrateoServiceDiscovery());
    EXPECT_FALSE(inboxes->taskForAccount(account->id()));
    EXPECT_EQ(page.list()->count(), 0);
    EXPECT_FALSE(page.row(task->id()));
}

TEST_F(Pages, InboxContextMenuOffersAnExistingFolderOnly) {
    CrateoInboxWindow page;
    page.resize(420, 300);
    auto* row = new CrateoInboxItemWidget(page.list());
    auto task = inbox({{"download_dir", dir("nowhere")}});
    row->setTask(task);
    ASSERT_TRUE(Tavela::Testing::showAndWait(&page));
    Tavela::Testing::keepScreenshot(&page, "activity/inboxes-page");
    const QPoint at = page.list()->visualItemRect(row).center();
    QMetaObject::invokeMethod(&page, "showContextMenuForItem", Q_ARG(QPoint, at));
    ASSERT_TRUE(page.contextMenu());
    EXPECT_EQ(menuTexts(page.contextMenu()), QStringList({"Check now", "Inbox settings", "Check All"}));
    menuAction(page.contextMenu(), "Check now")->trigger();
    EXPECT_EQ(task->checks, 1);

    QDir().mkpath(dir("inbox"));
    task->properties()->setDownloadDir(dir("inbox"));
    QMetaObject::invokeMethod(&page, "showContextMenuForItem", Q_ARG(QPoint, at));
    EXPECT_EQ(menuTexts(page.contextMenu()), QStringList({"Check now", "Open folder", "Inbox settings", "Check All"}));
    page.closeContextMenu();
    EXPECT_FALSE(page.contextMenu());
}

}  // namespace

// The fixture has no source of its own: its meta-object code is built here,
// once for this program.
#include "moc_ActivityFixture.cpp"
