// Sync sessions and their states in a temporary install tree, started
// through the real work queues against the loopback sshd with the
// stand-in engine: the reset decision, stops while the start worker runs,
// the order of the worker's end and the engine's first report, graceful
// deletion with and without the database, and one syncEvent per event.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>

#include "CoreAppFixture.h"
#include "EngineDispatch.h"
#include "FakeEngine.h"
#include "ServiceContainer.h"
#include "SessionStates.h"
#include "SessionTestSupport.h"
#include "SshTestSupport.h"
#include "StartWorker.h"
#include "StubClientServices.h"

using synctest::pumpUntil;
using Tavela::Foundation::ServiceLocator;
using Tavela::Testing::FakeEngine;
using tavelamirra::Session;
using tavelamirra::SessionStateDeleted;
using tavelamirra::SessionStateDisabled;
using tavelamirra::SessionStateRunning;
using tavelamirra::SessionStateStopped;
using tavelamirra::SSyncEvent;
using tavelamirra::StartSpec;
using tavelamirra::SyncError;
using tavelamirra::SyncEvent;

namespace {

// Sessions are kept as QPointer because a test may delete one, and a gracefully deleted one goes
// by itself. The entry then turns null, and TearDown deletes only what is left.
class SessionTest : public synctest::SinkFixture {
protected:
    // The order matters: the dispatch wraps the engine's instance, and the queue manager takes the
    // module, so each must exist before the object built on it. The queue manager is registered
    // before a test can start a session.
    void SetUp() override {
        SinkFixture::SetUp();
        tavelamirra::SyncPaths::instance().setLogFolder(dir("var/log"));
        engine = std::make_unique<FakeEngine>();
        dispatch = std::make_unique<synctest::EngineDispatch>(engine->instance());
        module.reset(new synctest::TestModule());
        ServiceLocator::registerInstance<tavelamirra::SyncQueueManager>(
            std::make_shared<tavelamirra::SyncQueueManager>(module));
        record();
    }
    // Sessions go first, while the queue manager, dispatch and engine they work with still exist.
    // Entries that are already null are harmless to delete. The engine is drained before it is
    // destroyed, so no work is left in it.
    void TearDown() override {
        for (const QPointer<Session>& s : sessions) delete s.data();
        pumpUntil([] { return false; }, 0);
        ServiceLocator::registerInstance<tavelamirra::SyncQueueManager>(nullptr);
        dispatch.reset();
        engine->drain();
        engine.reset();
        AppFixture::TearDown();
    }

    // A session of the pair; port 0 is the sink server.
    Session* session(const QVariantMap& more = {}, int port = 0) {
        // The sessions here share the name pairA, and so the same database folder. Tests that
        // depend on that folder have to clear it or delete the earlier session first.
        QVariantMap map{{"tcpport", QString::number(port ? port : sink->server().port())},
                        {"user", QString::fromStdString(sink->server().user())},
                        {"sshfp", QString::fromStdString(sink->server().fingerprint())},
                        {"localdir", dir("L")},
                        {"direction", "push"}};
        // Inserted last, so a key in more replaces the default of the same name; other keys, such
        // as "reset" or "token", are added.
        for (auto it = more.begin(); it != more.end(); ++it) map.insert(it.key(), it.value());
        auto* s = new Session(engine->instance(), synctest::spec("pairA", "127.0.0.1", map));
        sessions.append(s);
        dispatch->follow(s);
        return s;
    }
    // Counts exact name matches in the engine's call record over the whole test, so a second stop
    // would show up as 2 where a test expects 1.
    int calls(const std::string& name) {
        int n = 0;
        for (const auto& c : engine->callNames())
            if (c == name) ++n;
        return n;
    }
    // Waits until the engine has queued its reports and the worker's end
    // has reached the session.
    bool workerDone(Session* s) {
        // The flag falls only when events are pumped. Right after start() a test can therefore
        // still act as if the worker were running, and callers assert the result so that a worker
        // that does not end fails the test.
        return pumpUntil([&] { return !s->stats().workerRunning(); });
    }

    std::unique_ptr<FakeEngine> engine;
    std::unique_ptr<synctest::EngineDispatch> dispatch;
    QSharedPointer<synctest::TestModule> module;
    QList<QPointer<Session>> sessions;
};

TEST_F(SessionTest, ANewSessionIsStoppedAndNamesItsDatabaseFolder) {
    Session* s = session();
    EXPECT_EQ(*SessionStateStopped::instance(), *s->state());
    EXPECT_FALSE(s->isBusy());
    EXPECT_FALSE(s->isActive());
    EXPECT_TRUE(s->databasePath().endsWith("/~private-tav/pairA"));
    EXPECT_TRUE(s->databasePath().startsWith(dir("var/sync")));
    // A change to the state the session already has must be a no-op, so no transition may be
    // logged.
    s->changeState(SessionStateStopped::instance());
    EXPECT_FALSE(logged("State changing"));
    EXPECT_NE(*SessionStateDisabled::instance(), *SessionStateDeleted::instance());

    // Its spec reaches the log without its secrets.
    Session* withToken = session({{"token", "tok-secret-1"}, {"cookie", "ck-secret-2"}});
    // Setting the same spec again forces the log line. Checking that the line is there first gives
    // the two negative checks below their meaning.
    withToken->setSpec(withToken->spec());
    EXPECT_TRUE(logged("tavelamirra::Session::setSpec()"));
    EXPECT_FALSE(logged("tok-secret-1"));
    EXPECT_FALSE(logged("ck-secret-2"));

    // Without a state folder the session names no folder at all.
    tavelamirra::SyncPaths::instance().clear();
    EXPECT_EQ("", session()->databasePath());
}

TEST_F(SessionTest, TheStartDecidesWhetherTheDatabaseIsReset) {
    // Nothing listens on this port, so each run ends soon with a refused connection and needs no
    // sshd. The reset decision is logged before that failure matters.
    const int refused = Tavela::Testing::closedPort();
    struct Case {
        const char* what;
        bool databaseExists;
        QString reset;
        int errorType;
        int errorCode;
        bool expected;
        int laterCode = 0;  // another error after it, with a message of its own
    };
    // Four codes force a reset, and their neighbours 45079, 45080 and 45089 do not, so the rule is
    // a list of codes and not a range. The code counts only together with the SessionError type.
    const std::vector<Case> cases = {
        {"no database", false, "", 0, 0, true},
        {"database, nothing wrong", true, "", 0, 0, false},
        {"asked for", true, "1", 0, 0, true},
        {"45078", true, "", SyncError::SessionError, 45078, true},
        {"45081", true, "", SyncError::SessionError, 45081, true},
        {"45084", true, "", SyncError::SessionError, 45084, true},
        {"45088", true, "", SyncError::SessionError, 45088, true},
        {"45079", true, "", SyncError::SessionError, 45079, false},
        {"45080", true, "", SyncError::SessionError, 45080, false},
        {"45089", true, "", SyncError::SessionError, 45089, false},
        {"45078 without a type", true, "", 0, 45078, false},
        // The snapshot that did not fit, then the peer's close of the run.
        {"45078, then another error", true, "", SyncError::SessionError, 45078, true, 45067},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QVariantMap more;
        if (!c.reset.isEmpty()) more.insert("reset", c.reset);
        Session* s = session(more, refused);
        // The folder is shared by all rows, so it is removed and then made again only where the
        // row wants a database.
        QDir(s->databasePath()).removeRecursively();
        if (c.databaseExists) QDir().mkpath(s->databasePath());
        if (c.errorCode) {
            // With errorType 0 a default error is made and only its code is set below, which gives
            // the row that has 45078 but no type.
            SyncError kept = c.errorType ? SyncError(c.errorType, "db", c.errorCode, "", "", "", false) : SyncError();
            kept.setCode(c.errorCode);
            SSyncEvent event(new SyncEvent());
            event->addError(kept);
            s->stats().updateStats(event);
        }
        // Sent as an event of its own, so the session's latest error is 45067 when it starts. The
        // reset must still happen: the earlier 45078 may not be lost behind it.
        if (c.laterCode) {
            SSyncEvent later(new SyncEvent());
            later->addError(SyncError(SyncError::SessionError, "the peer closed", c.laterCode, "", "", "", false));
            s->stats().updateStats(later);
        }
        // The log grows over all rows, so each row compares with the count before its own start.
        // If three resets were logged before, a row that expects one needs at least four
        // afterwards.
        const int resets = count("_resetDb=1]");
        const int notFound = count("Local sync database not found. Forcing reset.");
        s->start();
        EXPECT_EQ(*SessionStateRunning::instance(), *s->state());
        ASSERT_TRUE(workerDone(s));
        EXPECT_EQ(c.expected, count("_resetDb=1]") > resets);
        EXPECT_EQ(!c.databaseExists, count("Local sync database not found. Forcing reset.") > notFound);
        // The refused connection ends the run: the session is stopped again.
        EXPECT_EQ(*SessionStateStopped::instance(), *s->state());
        // The new failure has replaced the error the row put in, so an old database error does not
        // ask for another reset at the next start.
        EXPECT_EQ(SyncError::ConnectionFailed, s->stats().error().type());
        EXPECT_FALSE(s->isResetPending());
        // Deleted here so that the next row starts without a second session on the same folder;
        // the list entry becomes null.
        delete s;
    }
}

TEST_F(SessionTest, AStopDuringTheWorkerStopsTheEngineSessionOnceReady) {
    if (!sshRuns()) GTEST_SKIP() << sink->skipReason();
    Session* s = session();
    s->start();
    // No events are pumped between start() and stop(), so the session still counts its worker as
    // running and can only remember the wish to stop.
    s->stop();
    EXPECT_TRUE(logged("[session=" + s->spec().description() + "] waiting for start worker to finish before stopping"));
    ASSERT_TRUE(workerDone(s));
    engine->drain();
    // The dispatch holds the reports back until the test delivers them, which makes the order of
    // worker's end, opened and ready fixed instead of a race.
    ASSERT_EQ((std::vector<int>{SYNC_EVENT_SESSION_OPENED, SYNC_EVENT_SESSION_READY}), dispatch->held());
    EXPECT_EQ(0, calls("sync_stop"));
    EXPECT_TRUE(s->isBusy());  // started, not closed

    dispatch->deliver(SYNC_EVENT_SESSION_OPENED);
    EXPECT_EQ(0, calls("sync_stop"));  // not running yet: nothing to stop
    dispatch->deliver(SYNC_EVENT_SESSION_READY);
    ASSERT_EQ(1, calls("sync_stop"));
    const auto stop = engine->calls().back();
    EXPECT_EQ(0, stop.code);
    EXPECT_NE(nullptr, stop.session);
    // The session gives up its handle with the stop call, so a second stop has nothing to call.
    // The ssh feed has to live until the closed report.
    EXPECT_EQ(nullptr, s->syncSession());
    EXPECT_NE(nullptr, s->sshFeed());  // the engine still has the channel

    engine->drain();
    dispatch->deliver(SYNC_EVENT_SESSION_CLOSED);
    EXPECT_FALSE(s->isBusy());
    EXPECT_EQ(nullptr, s->sshFeed());
    EXPECT_EQ(*SessionStateStopped::instance(), *s->state());
}

TEST_F(SessionTest, TheWorkersEndBeforeTheEnginesFirstReportKeepsTheSession) {
    if (!sshRuns()) GTEST_SKIP() << sink->skipReason();
    Session* s = session();
    s->start();
    ASSERT_TRUE(workerDone(s));  // the worker's end is handled first
    EXPECT_EQ(*SessionStateRunning::instance(), *s->state());
    EXPECT_NE(nullptr, s->syncSession());
    EXPECT_NE(nullptr, s->sshFeed());
    // Between the worker's end and the first report the statistics do not show a running engine
    // yet. The session must not take that gap for a finished run and release its handle or feed.
    EXPECT_FALSE(logged("session is still running"));

    engine->drain();
    // Both held reports, opened and ready, go out together, hence 2.
    EXPECT_EQ(2, dispatch->deliver());
    EXPECT_EQ(tavelamirra::SessionStats::Running, s->stats().state());
    s->stop();
    ASSERT_EQ(1, calls("sync_stop"));
    engine->drain();
    dispatch->deliver();
    EXPECT_EQ(*SessionStateStopped::instance(), *s->state());
    EXPECT_EQ(nullptr, s->sshFeed());
    EXPECT_FALSE(s->isBusy());
}

TEST_F(SessionTest, AFinishedRunMovesARunningSessionToStopped) {
    if (!sshRuns()) GTEST_SKIP() << sink->skipReason();
    Session* s = session();
    s->start();
    ASSERT_TRUE(workerDone(s));
    engine->drain();
    dispatch->deliver();
    // The engine ends the session by itself (a one-shot run).
    engine->post(SYNC_EVENT_SESSION_CLOSED, FakeEngine::sessionReport("pairA"));
    // Draining lets the engine queue the closed report; only the delivery after it reaches the
    // session.
    engine->drain();
    dispatch->deliver();
    EXPECT_EQ(*SessionStateStopped::instance(), *s->state());
    EXPECT_EQ(0, calls("sync_stop"));
    // Its queue place is free again.
    auto queues = ServiceLocator::resolveNamed<tavelamirra::SyncQueueManager>();
    EXPECT_FALSE(queues->sessionQueue()->isActive(s));
}

TEST_F(SessionTest, DeletingGracefullyRemovesTheDatabaseOnlyWhenAsked) {
    for (bool deleteDb : {true, false}) {
        SCOPED_TRACE(deleteDb);
        // The session deletes itself once the deletion is done, so the guarded pointer turning
        // null is the sign to wait for. The path is copied before that, since it cannot be asked
        // for afterwards.
        QPointer<Session> s = session();
        // As the engine leaves it: the snapshot, its lock and a folder.
        QDir().mkpath(s->databasePath() + "/sub");
        for (const char* name : {"/snap.db", "/snap.db.lock", "/sub/part"}) {
            QFile file(s->databasePath() + name);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        const QString path = s->databasePath();
        s->disable();
        EXPECT_EQ(*SessionStateDisabled::instance(), *s->state());
        s->enable();
        EXPECT_EQ(*SessionStateStopped::instance(), *s->state());
        s->disable();
        s->deleteGracefully(deleteDb);
        ASSERT_TRUE(pumpUntil([&] { return s.isNull(); }));
        // With deleteDb true the folder goes with its files and subfolder; with false it stays
        // although the session is gone.
        EXPECT_EQ(!deleteDb, QDir(path).exists());
    }
}

TEST_F(SessionTest, RequestsThatDoNotApplyDoNothing) {
    Session* s = session();
    s->enable();  // stopped: nothing
    EXPECT_EQ(*SessionStateStopped::instance(), *s->state());
    s->changeState(SessionStateDisabled::instance());
    s->start();
    EXPECT_TRUE(logged("not starting disabled session"));
    s->stats().setWorkerRunning(true);  // keeps it from going away
    s->deleteGracefully(false);
    EXPECT_EQ(*SessionStateDeleted::instance(), *s->state());
    s->disable();
    s->deleteGracefully(true);  // only the flag changes
    EXPECT_EQ(*SessionStateDeleted::instance(), *s->state());
    // A running engine state with no handle calls nothing.
    s->stats().setWorkerRunning(false);
    s->stats().setState(tavelamirra::SessionStats::Running);
    // The state is called directly, because the session itself is in the deleted state by now.
    // Running statistics with a null handle must end in a log line and no engine call.
    SessionStateStopped::instance()->stopSession(s);
    EXPECT_TRUE(logged("NULL session handle (stop probably called already)"));
    EXPECT_EQ(0, calls("sync_stop"));
}

TEST_F(SessionTest, ASessionThatGoesGivesItsQueuePlaceBack) {
    auto queues = std::make_shared<synctest::RecordingQueues>(module);
    // Replaces the manager from SetUp before the session starts, so that the start goes to the
    // recording queues.
    ServiceLocator::registerInstance<tavelamirra::SyncQueueManager>(queues);
    Session* s = session();
    s->start();  // admitted and recorded, never started
    ASSERT_EQ(1, queues->launched.size());
    EXPECT_TRUE(queues->sessionQueue()->isActive(s));
    // Taken out of the list before the delete, while the pointer can still be compared. The
    // destructor alone must then free the queue place, since no worker end will arrive.
    sessions.removeAll(s);
    delete s;
    EXPECT_TRUE(queues->sessionQueue()->active().empty());
}

TEST_F(SessionTest, EveryEventIsEmittedOnceWithItsContext) {
    Session* s = session();
    QSignalSpy spy(s, &Session::syncEvent);
    SSyncEvent event(new SyncEvent());
    event->setStatsType(SyncEvent::SessionStats);
    event->addError(SyncError(SyncError::SessionError, "x", 1, "", "", "", true));
    s->processSyncEvent(event);
    s->processSyncEvent(synctest::report(SYNC_EVENT_SESSION_STATS, "pairA"));
    ASSERT_EQ(2, spy.count());
    const SSyncEvent first = spy.at(0).at(0).value<SSyncEvent>();
    // The session passes on the event it was given, not a copy, and has filled in the error's
    // context on it.
    EXPECT_EQ(event, first);
    ASSERT_EQ(1, first->errors().size());
    EXPECT_EQ(s->spec().description(), first->errors().first().context());
}

}  // namespace
