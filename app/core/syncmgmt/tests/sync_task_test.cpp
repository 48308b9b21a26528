// A sync task and its states on the main thread's event loop: statistics
// linking, the first state from the account, the order of the task's
// signals, the retry delay on the test's clock, the answers of each state,
// removal with and without sessions, the "reset_once" rule, which sessions
// a selection covers, how a scripted set-up result becomes sessions
// (updated, restarted, disabled, kept or dropped with their database), the
// set-up timer's rules, and set-up workers that are always deleted.
#include <gtest/gtest.h>

#include <QDir>
#include <QPointer>
#include <QSignalSpy>

#include <memory>
#include <vector>

#include "CoreAppFixture.h"
#include "ServiceContainer.h"
#include "Session.h"
#include "SessionStates.h"
#include "TaskStates.h"
#include "TaskTestSupport.h"
#include "TvTimer.h"

using synctest::pumpUntil;
using tasktest::selection;
using tasktest::startSpec;
using Tavela::Foundation::ServiceLocator;
using tavelamirra::RemoteSelection;
using tavelamirra::Session;
using tavelamirra::SessionStateDisabled;
using tavelamirra::SessionStateRunning;
using tavelamirra::SessionStateStopped;
using tavelamirra::SSyncEvent;
using tavelamirra::SyncError;
using tavelamirra::SyncEvent;
using tavelamirra::SyncTask;
using tavelamirra::TaskStateBase;
using tavelamirra::TaskStateDeleted;
using tavelamirra::TaskStateRunning;
using tavelamirra::TaskStateStopped;

namespace {

class SyncTaskTest : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        tavelamirra::SyncPaths::instance().setStateFolder(dir("var/sync"));
        module.reset(new tasktest::TaskModule());
        queues = std::make_shared<tasktest::TaskQueues>(module);
        ServiceLocator::registerInstance<tavelamirra::SyncQueueManager>(queues);
        record();
    }
    void TearDown() override {
        module->tasks.clear();
        tasks.clear();
        pumpUntil([this] { return workers == 0; }, 5000);
        ServiceLocator::registerInstance<tavelamirra::SyncQueueManager>(nullptr);
        queues.reset();
        AppFixture::TearDown();
    }

    // A task of the account, its selections given, found by the queues.
    std::shared_ptr<SyncTask> task(const Core::SAccount& account, const QList<RemoteSelection>& selections = {},
                                   bool stopped = false) {
        auto t = std::make_shared<SyncTask>(QVariantMap{{"localdir", dir("L")}, {"stopped", stopped}});
        t->setClocks(clock.monotonic(), clock.wall());
        t->properties()->setRemoteSelection(selections);
        t->setWorkerFactory([this](const QVariantMap& map, SyncTask::SAccount a,
                                   const QList<RemoteSelection>& sel) -> tavelamirra::SetupWorker* {
            return new tasktest::ScriptedWorker(map, std::move(a), sel, script, &workers);
        });
        t->assignAccount(account);
        module->tasks.insert(account->id(), tavelamirra::SyncTasks::shared(t));
        tasks.push_back(t);
        return t;
    }
    // A session of the task's local folder for that remote folder.
    Session* addSession(const std::shared_ptr<SyncTask>& t, const QString& remote, const QVariantMap& more = {}) {
        auto* s = new Session(nullptr, startSpec(t->id(), remote, more));
        t->addSession(LocalRemotePair(dir("L"), remote), s);
        return s;
    }
    // Runs one scripted set-up through the queues and waits for its end.
    bool setUp(const std::shared_ptr<SyncTask>& t) {
        t->handlePropertiesChanged();
        return pumpUntil([&] { return !t->setupInProgress() && workers == 0; }, 10000);
    }
    static SyncError error(int type, bool recoverable) {
        return SyncError(type, QString(), 0, QString(), QString(), QString(), recoverable);
    }

    tasktest::TestClock clock;
    QSharedPointer<tasktest::TaskModule> module;
    std::shared_ptr<tasktest::TaskQueues> queues;
    std::vector<std::shared_ptr<SyncTask>> tasks;
    tasktest::SetupScript script;
    int workers = 0;
};

// Records the task's signals in the order they come.
struct SignalLog {
    explicit SignalLog(SyncTask* task) {
        QObject::connect(task, &SyncTask::syncEvent, [this](SSyncEvent e) {
            entries << QStringLiteral("event:%1:%2").arg(SyncEvent::statsTypeName(e->statsType()), e->state());
        });
        QObject::connect(task, &SyncTask::stateChanged, [this](QString) { entries << QStringLiteral("stateChanged"); });
        QObject::connect(task, &SyncTask::allSessionsDestroyed,
                         [this](QString) { entries << QStringLiteral("allSessionsDestroyed"); });
    }
    QStringList entries;
};

TEST_F(SyncTaskTest, StatisticsAreLinkedThroughStatsId) {
    SyncTask fresh(QVariantMap{{"localdir", "/x"}});
    EXPECT_FALSE(fresh.stats().id().isEmpty());
    EXPECT_EQ(fresh.stats().id(), fresh.properties()->statsId());
    SyncTask stored(QVariantMap{{"stats_id", "0b5c1e2a-stored"}});
    EXPECT_EQ(QStringLiteral("0b5c1e2a-stored"), stored.stats().id());
    EXPECT_EQ(QStringLiteral("Stopped"), stored.stateName());
    EXPECT_EQ(QStringLiteral("DELETED"), stored.accountName());
}

TEST_F(SyncTaskTest, SetAccountGivesTheFirstState) {
    struct Case {
        bool stopped, canSync;
        const char* state;
        int stateChanges;
    };
    for (const Case& c :
         std::vector<Case>{{false, true, "Running", 1}, {true, true, "Stopped", 0}, {false, false, "Stopped", 0}}) {
        auto account = tasktest::nodeAccount("acct", c.canSync);
        auto t = task(account, {}, c.stopped);
        QSignalSpy changed(t.get(), &SyncTask::stateChanged);
        t->setAccount(&clock, account);
        EXPECT_EQ(QString::fromLatin1(c.state), t->stateName()) << c.stopped << c.canSync;
        EXPECT_EQ(c.stateChanges, changed.count());
        EXPECT_EQ(static_cast<void*>(&clock), t->engineInstance());
        EXPECT_EQ(account, t->account());
        EXPECT_EQ(account->id(), t->accountId());
    }
}

TEST_F(SyncTaskTest, StateChangesReportThemselvesInOrder) {
    auto account = tasktest::nodeAccount("acct");
    auto t = task(account);
    SignalLog log(t.get());
    EXPECT_EQ(0, t->_start().type());
    EXPECT_EQ(0, t->stop().type());
    t->remove();
    EXPECT_EQ(QStringList({"event:STATE_CHANGE:Running", "stateChanged", "event:STATE_CHANGE:Stopped", "stateChanged",
                           "allSessionsDestroyed", "stateChanged"}),
              log.entries);
    EXPECT_TRUE(logged("[Sync account acct] State changing from Running to Stopped"));
    // Events for a deleted task are dropped.
    SSyncEvent late(new SyncEvent());
    late->setStatsType(SyncEvent::SessionStats);
    t->processSyncEvent(late);
    EXPECT_EQ(6, log.entries.size());
}

TEST_F(SyncTaskTest, ErrorRestartDelayFollowsTheErrorsAge) {
    auto t = task(tasktest::nodeAccount("acct"));
    t->setErrorRestartIntervalMs(10000);
    struct Case {
        qint64 age;
        quint64 delay;
    };
    for (const Case& c : std::vector<Case>{{59000, 10000}, {60000, 10000}, {61000, 60000}, {-5000, 60000}})
        EXPECT_EQ(c.delay, t->errorRestartDelay(clock.now - c.age)) << c.age;
    EXPECT_EQ(10000u, t->errorRestartDelay(tavelamirra::kNoTime));
}

TEST_F(SyncTaskTest, EachStateAnswersRequests) {
    auto t = task(tasktest::nodeAccount("acct"), {}, true);
    // Stopped: stop and pause succeed and change nothing; _start leaves
    // "stopped" alone, start clears it.
    EXPECT_EQ(0, t->stop().type());
    EXPECT_EQ(0, t->pause().type());
    EXPECT_EQ(QStringLiteral("Stopped"), t->stateName());
    EXPECT_EQ(0, t->_start().type());
    EXPECT_EQ(QStringLiteral("Running"), t->stateName());
    EXPECT_TRUE(t->properties()->stopped());
    EXPECT_EQ(0, t->_stop().type());
    EXPECT_EQ(0, t->start().type());
    EXPECT_FALSE(t->properties()->stopped());
    EXPECT_EQ(0, t->stop().type());
    EXPECT_TRUE(t->properties()->stopped());

    // Deleted is final.
    t->remove();
    QSignalSpy changed(t.get(), &SyncTask::stateChanged);
    QSignalSpy gone(t.get(), &SyncTask::allSessionsDestroyed);
    t->remove();
    EXPECT_EQ(0, t->start().type());
    EXPECT_EQ(0, t->stop().type());
    EXPECT_EQ(QStringLiteral("Deleted"), t->stateName());
    EXPECT_EQ(0, changed.count());
    EXPECT_EQ(0, gone.count());
    EXPECT_EQ(QStringLiteral("Running"), TaskStateRunning::instance()->name());
    EXPECT_EQ(QStringLiteral("Stopped"), TaskStateStopped::instance()->name());
    EXPECT_EQ(QStringLiteral("Deleted"), TaskStateDeleted::instance()->name());
}

TEST_F(SyncTaskTest, RemovalWaitsForTheLastSession) {
    auto t = task(tasktest::nodeAccount("acct"), {}, true);
    // Busy sessions (their start workers run) are not deleted at once.
    Session* a = addSession(t, "/A");
    Session* b = addSession(t, "/B");
    a->stats().setWorkerRunning(true);
    b->stats().setWorkerRunning(true);
    QSignalSpy gone(t.get(), &SyncTask::allSessionsDestroyed);
    t->remove();
    EXPECT_TRUE(t->sessionTable().isEmpty());
    EXPECT_EQ(2, t->removedSessions().size());
    EXPECT_EQ(0, gone.count());
    delete a;
    EXPECT_EQ(0, gone.count());
    delete b;
    ASSERT_EQ(1, gone.count());
    EXPECT_EQ(t->id(), gone.at(0).at(0).toString());
    t->handleSessionDestroyed(nullptr);
    EXPECT_EQ(1, gone.count());
}

TEST_F(SyncTaskTest, ADirectionChangeResetsOnceInEveryState) {
    auto t = task(tasktest::nodeAccount("acct"), {}, true);
    t->properties()->setResetOnce(false);
    t->properties()->setDirection(tavelamirra::SyncProperties::Push);
    EXPECT_TRUE(t->properties()->resetOnce());
    EXPECT_TRUE(logged("[Sync account acct] Resetting due to direction change"));
    t->properties()->setResetOnce(false);
    t->properties()->setValue("checksum", "sha1");
    EXPECT_FALSE(t->properties()->resetOnce());
}

TEST_F(SyncTaskTest, WhichSessionsASelectionCovers) {
    auto node = task(tasktest::nodeAccount("node"));
    auto files = task(tasktest::filesAccount("files"));
    const QString L = dir("L");
    struct Case {
        bool cloud;
        QString local, remote;
        RemoteSelection sel;
        bool covered;
    };
    for (const Case& c : std::vector<Case>{
             {false, L, "/", selection("/"), true},
             {false, L, "/Projects/A", selection("/"), false},
             {false, L, "/Projects/A", selection("/", false), true},
             {false, L, "/Projects/A", selection("/Projects", false), true},
             {false, L, "/Projects/A", selection("/Projects"), false},
             {false, L, "/Projects", selection("/Projects"), true},
             // The set-up's key of the folder may end in "/", the task's not.
             {false, L, "/Projects/", selection("/Projects"), true},
             {false, L, "/Projects2/", selection("/Projects"), false},
             {true, L, "/Projects/A", selection("/"), true},
             {true, L, "/Projects/A", selection("/Projects"), true},
             {true, L, "/Projects/A", selection("/Projects", true, {"A"}), false},
             {true, L, "/Projects/A", selection("/Projects/X"), false},
             {true, L + "-old", "/Projects/A", selection("/"), false},
             {false, L + "-old", "/", selection("/"), false},
         }) {
        auto& t = c.cloud ? files : node;
        EXPECT_EQ(c.covered, TaskStateBase::covers(t.get(), L, c.local, c.remote, c.sel))
            << (c.cloud ? "files " : "node ") << c.local.toStdString() << " " << c.remote.toStdString() << " by "
            << tavelamirra::selectionDir(c.sel).toStdString() << (c.sel.syncable() ? "" : " (not syncable)");
    }
}

TEST_F(SyncTaskTest, SessionsNoLongerSelectedGoBeforeTheWorkerStarts) {
    auto account = tasktest::nodeAccount("acct");
    auto t = task(account, {selection("/Projects")});
    addSession(t, "/Projects/A");
    addSession(t, "/Projects");
    t->setAccount(nullptr, account);
    ASSERT_TRUE(pumpUntil([&] { return !t->setupInProgress() && workers == 0; }, 10000));
    EXPECT_EQ(1, queues->setups);
    EXPECT_TRUE(logged("Removing sync session h.example/Projects/A"));
    ASSERT_EQ(1, t->sessionTable().size());
    EXPECT_EQ(QStringLiteral("/Projects"), t->sessionTable().constBegin().key().remote);
}

TEST_F(SyncTaskTest, ASetupResultUpdatesTheSessions) {
    auto account = tasktest::nodeAccount("acct");
    const RemoteSelection tcp = selection("/T"), dir_ = selection("/D"), fresh = selection("/N");
    auto t = task(account, {tcp, dir_, fresh});
    Session* keep = addSession(t, "/T");
    Session* moved = addSession(t, "/D");
    t->setAccount(nullptr, account);
    ASSERT_TRUE(pumpUntil([&] { return !t->setupInProgress() && workers == 0; }, 10000));
    // The first (empty) result started nothing: both kept, disabled.
    EXPECT_EQ(*SessionStateDisabled::instance(), *keep->state());
    keep->enable();
    moved->enable();
    keep->start();
    moved->start();
    ASSERT_EQ(*SessionStateRunning::instance(), *keep->state());
    const int launchedBefore = queues->launched.size();

    t->properties()->setResetOnce(true);
    script.specs.insert(tcp, startSpec(t->id(), "/T", {{"tcpport", "33002"}}));
    script.specs.insert(dir_, startSpec(t->id(), "/D", {{"direction", "pull"}}));
    script.specs.insert(fresh, startSpec(t->id(), "/N"));
    ASSERT_TRUE(setUp(t));
    // Only the port changed: the new spec without a stop.
    EXPECT_EQ(*SessionStateRunning::instance(), *keep->state());
    EXPECT_EQ(QStringLiteral("33002"), keep->spec().value("tcpport").toString());
    EXPECT_FALSE(logged(
        QStringLiteral("[Sync session %1] State changing from Running to Stopped").arg(keep->spec().description())));
    // Another direction: stopped, given the spec and started again.
    EXPECT_EQ(QStringLiteral("pull"), moved->spec().direction());
    EXPECT_EQ(*SessionStateRunning::instance(), *moved->state());
    EXPECT_TRUE(logged(
        QStringLiteral("[Sync session %1] State changing from Running to Stopped").arg(moved->spec().description())));
    // The new selection got a session, started.
    ASSERT_EQ(3, t->sessionTable().size());
    Session* added = t->sessionTable().value(LocalRemotePair(dir("L"), "/N"));
    ASSERT_NE(nullptr, added);
    EXPECT_EQ(*SessionStateRunning::instance(), *added->state());
    // The restarted session and the new one are queued again: one admitted,
    // one waiting for a place (two per host).
    // Which of the two gets the place follows the session table's order.
    EXPECT_EQ(launchedBefore + 1, queues->launched.size());
    for (Session* queued : {moved, added})
        EXPECT_TRUE(queues->launched.mid(launchedBefore).contains(queued) || queues->sessionQueue()->isWaiting(queued));
    EXPECT_FALSE(t->properties()->resetOnce());
}

TEST_F(SyncTaskTest, ErrorsDisableAndOnlyNotFoundDeletes) {
    auto account = tasktest::nodeAccount("acct");
    const RemoteSelection a = selection("/A", false), b = selection("/B");
    auto t = task(account, {a, b});
    Session* ab = addSession(t, "/A/B");
    Session* bs = addSession(t, "/B");
    QDir().mkpath(bs->databasePath());
    ASSERT_TRUE(QDir(bs->databasePath()).exists());
    QPointer<Session> watchB(bs);

    script.errors.insert(a, error(93008, false));
    t->setAccount(nullptr, account);
    ASSERT_TRUE(pumpUntil([&] { return !t->setupInProgress() && workers == 0; }, 10000));
    // An error for /A disables /A/B; no answer for /B keeps it, disabled.
    EXPECT_EQ(*SessionStateDisabled::instance(), *ab->state());
    EXPECT_EQ(*SessionStateDisabled::instance(), *bs->state());
    EXPECT_EQ(2, t->sessionTable().size());
    EXPECT_EQ(1, t->stats().errorCount());
    EXPECT_TRUE(QDir(bs->databasePath()).exists());
    // A set-up error arms a retry after the error interval.
    EXPECT_TRUE(t->setupTimer()->isActive());
    EXPECT_EQ(10000, t->setupTimer()->interval());

    // The server's word that /B is gone drops the session and its folder.
    const QString database = bs->databasePath();
    script.notFound.append(b);
    ASSERT_TRUE(setUp(t));
    EXPECT_EQ(1, t->sessionTable().size());
    ASSERT_TRUE(pumpUntil([&] { return watchB.isNull(); }, 5000));
    EXPECT_FALSE(QDir(database).exists());
    EXPECT_TRUE(logged("because the path was not found on the server"));
    EXPECT_TRUE(t->removedSessions().isEmpty());
}

// A selected folder the server no longer has is the sync's error and the
// set-up is tried again on the error schedule; once the folder is back its
// session comes again.
TEST_F(SyncTaskTest, AMissingServerFolderIsAnErrorAndTheSetupIsRetried) {
    auto account = tasktest::nodeAccount("acct");
    const RemoteSelection q = selection("/Q");
    auto t = task(account, {q});
    script.notFound.append(q);
    t->setAccount(nullptr, account);
    ASSERT_TRUE(pumpUntil([&] { return !t->setupInProgress() && workers == 0; }, 10000));
    EXPECT_TRUE(t->sessionTable().isEmpty());
    ASSERT_TRUE(t->lastEvent());
    ASSERT_EQ(1, t->lastEvent()->errors().size());
    EXPECT_EQ("The server folder /Q is missing", t->lastEvent()->errors().first().message());
    // The status's last failure, with the time it came.
    EXPECT_EQ("The server folder /Q is missing", t->lastFailure().text);
    EXPECT_EQ(clock.wall()(), t->lastFailure().time);
    EXPECT_TRUE(t->setupTimer()->isActive());
    EXPECT_EQ(10000, t->setupTimer()->interval());

    // Back on the server: the retry's set-up adds its session.
    script.notFound.clear();
    script.specs.insert(q, startSpec(t->id(), "/Q"));
    t->handleSetupTimer();
    ASSERT_TRUE(pumpUntil([&] { return !t->setupInProgress() && workers == 0; }, 10000));
    EXPECT_EQ(1, t->sessionTable().size());
}

TEST_F(SyncTaskTest, SetupLaterKeepsTheShorterWait) {
    auto account = tasktest::nodeAccount("acct");
    auto t = task(account);
    t->setAccount(nullptr, account);
    ASSERT_EQ(QStringLiteral("Running"), t->stateName());
    utils::TvTimer* timer = t->setupTimer();
    TaskStateRunning::syncSetupLater(t.get(), 10000, false);
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(10000, timer->interval());
    clock.advance(3000);
    TaskStateRunning::syncSetupLater(t.get(), 60000, false);
    EXPECT_EQ(10000, timer->interval());
    EXPECT_EQ(7000, timer->remainingTime());
    // Forced: the new wait, counted from now.
    TaskStateRunning::syncSetupLater(t.get(), 60000, true);
    EXPECT_EQ(60000, timer->interval());
    EXPECT_EQ(60000, timer->remainingTime());
    // A shorter wait replaces it without force.
    TaskStateRunning::syncSetupLater(t.get(), 30000, false);
    EXPECT_EQ(30000, timer->interval());
    // Nothing while a set-up runs, not even forced.
    t->setSetupInProgress(true);
    TaskStateRunning::syncSetupLater(t.get(), 5000, true);
    EXPECT_EQ(30000, timer->interval());
    t->setSetupInProgress(false);
    // Leaving Running stops it.
    EXPECT_EQ(0, t->stop().type());
    EXPECT_FALSE(timer->isActive());
}

TEST_F(SyncTaskTest, AnAddedSessionIsRefusedUnderAUsedKey) {
    auto t = task(tasktest::nodeAccount("acct"), {}, true);
    Session* first = addSession(t, "/A");
    std::unique_ptr<Session> second(new Session(nullptr, startSpec(t->id(), "/A", {{"name", "other"}})));
    t->addSession(LocalRemotePair(dir("L"), "/A"), second.get());
    EXPECT_EQ(first, t->sessionTable().value(LocalRemotePair(dir("L"), "/A")));
    EXPECT_TRUE(logged("existing session found"));
    EXPECT_EQ(first, t->findSession(first->spec().name(), false));
    EXPECT_EQ(nullptr, t->findSession(QString(), true));
}

TEST_F(SyncTaskTest, AWorkerIsDeletedEvenWhenItsTaskIsGone) {
    auto account = tasktest::nodeAccount("acct");
    auto t = task(account, {selection("/A")});
    t->setAccount(nullptr, account);
    ASSERT_EQ(1, workers);
    // The task goes before the worker's end reaches it.
    module->tasks.clear();
    tasks.clear();
    t.reset();
    ASSERT_TRUE(pumpUntil([&] { return workers == 0; }, 10000));
    EXPECT_FALSE(queues->setupQueue()->isActive(account->id().toStdString()));
}

TEST_F(SyncTaskTest, ASetupEndingAfterStopOrRemovalIsStillHandled) {
    for (bool remove : {false, true}) {
        auto account = tasktest::nodeAccount(remove ? "removed" : "stopped");
        const RemoteSelection a = selection("/A");
        auto t = task(account, {a});
        script.specs.clear();
        script.specs.insert(a, startSpec(t->id(), "/A"));
        t->setAccount(nullptr, account);
        ASSERT_TRUE(t->setupInProgress());
        if (remove)
            t->remove();
        else
            EXPECT_EQ(0, t->stop().type());
        ASSERT_TRUE(pumpUntil([&] { return !t->setupInProgress() && workers == 0; }, 10000)) << remove;
        if (remove) {
            // Deleted makes no sessions.
            EXPECT_TRUE(t->sessionTable().isEmpty());
        } else {
            // Stopped brings the sessions in line but starts none.
            ASSERT_EQ(1, t->sessionTable().size());
            EXPECT_EQ(*SessionStateStopped::instance(), *t->sessionTable().constBegin().value()->state());
        }
        EXPECT_FALSE(queues->setupQueue()->isActive(account->id().toStdString()));
    }
}

TEST_F(SyncTaskTest, AnEndedSessionBringsTheNextSetupCloser) {
    auto account = tasktest::nodeAccount("acct");
    auto t = task(account);
    t->setAccount(nullptr, account);
    Session* s = addSession(t, "/A");
    TaskStateRunning::syncSetupLater(t.get(), 60000, false);
    // A clean end: the session restart interval, forced.
    s->processSyncEvent(synctest::report(SYNC_EVENT_SESSION_CLOSED, s->spec().name()));
    EXPECT_EQ(30000, t->setupTimer()->interval());
    // An end in error: the error interval during the error's first minute,
    // a minute after that.
    const auto endInError = [&] {
        s->processSyncEvent(synctest::report(SYNC_EVENT_SESSION_ERROR, s->spec().name(), nullptr, 45056, "x"));
        s->processSyncEvent(synctest::report(SYNC_EVENT_SESSION_CLOSED, s->spec().name()));
    };
    endInError();
    ASSERT_EQ(tavelamirra::SessionStats::Error, s->stats().state());
    EXPECT_EQ(10000, t->setupTimer()->interval());
    clock.advance(61000);
    endInError();
    EXPECT_EQ(60000, t->setupTimer()->interval());
}

}  // namespace
