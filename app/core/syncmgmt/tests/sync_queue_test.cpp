// The sync work queues: admission by the overall and the per-host limit,
// the waiting order, re-admission when a place frees up, the set-up checks
// and the reset asked of a running session. Sessions are real but never
// started: the queues record what they admit.
#include <gtest/gtest.h>

#include <string>

#include "CoreAppFixture.h"
#include "SessionTestSupport.h"
#include "Settings.h"
#include "SyncQueue.h"

using synctest::RecordingQueues;
using synctest::TestModule;
using tavelamirra::Session;
using tavelamirra::SyncError;
using tavelamirra::SyncQueue;

namespace {

// The fixture owns the module and the sessions, while each test builds its own RecordingQueues as
// a local. The queues are therefore destroyed before TearDown frees the sessions they point to.
class SyncQueues : public AppFixture {
protected:
    // The base set-up comes first because the state folder lies below the test directory that
    // dir() names. The module is made anew for each test, so tasks added by one test are unknown
    // to the next.
    void SetUp() override {
        AppFixture::SetUp();
        tavelamirra::SyncPaths::instance().setStateFolder(dir("var/sync"));
        module.reset(new TestModule());
        record();
    }
    // Sessions go while the base fixture is still in place; left to the member destructors they
    // would outlive its TearDown.
    void TearDown() override {
        sessions.clear();
        AppFixture::TearDown();
    }

    // Returns a borrowed pointer that stays valid until TearDown. Growth of the vector moves the
    // unique_ptrs, not the sessions, so earlier pointers survive later calls. Entries in more are
    // passed on to the spec, such as reset = 1 in the reset test.
    Session* session(const QString& name, const QString& host, const QVariantMap& more = {}) {
        sessions.emplace_back(new Session(nullptr, synctest::spec(name, host, more)));
        return sessions.back().get();
    }
    // Both placeholders are filled by one arg() call, so a percent sign inside the item text is
    // not taken for a placeholder.
    static QString launchLine(const char* verb, const QString& item) {
        return QStringLiteral("[SyncQueueManager] %1 %2").arg(QLatin1String(verb), item);
    }

    QSharedPointer<TestModule> module;
    std::vector<std::unique_ptr<Session>> sessions;
};

// With three places overall and two per host, S3 has to wait although a place is free, and B1 then
// takes that place. B1 is scheduled last to show that a waiting session of a full host does not
// block another host.
TEST_F(SyncQueues, SessionsAreAdmittedByTheOverallAndThePerHostLimit) {
    Core::Settings::setTransfersMaxConcurrent(3);
    RecordingQueues queues(module);
    Session* s1 = session("S1", "s.example");
    Session* s2 = session("S2", "s.example");
    Session* s3 = session("S3", "s.example");
    Session* b1 = session("B1", "b.example");
    for (Session* s : {s1, s2, s3, b1}) queues.scheduleSession(s);

    const QString d1 = s1->spec().description(), d3 = s3->spec().description(), db = b1->spec().description();
    // A launch line counts the launched item itself: S1 is already session 1 of its host and
    // active session 1.
    EXPECT_TRUE(logged(launchLine("launch", "session: { name = " + d1 +
                                                ", host = s.example, host-session # = 1 }, active session # : 1, "
                                                "waiting session #:0")));
    // An enqueue line counts the item as waiting but not as active: S3 sees two sessions of its
    // host, S1 and S2, and a waiting count of 1 that is S3 itself.
    EXPECT_TRUE(logged(launchLine("enqueue", "session: { name = " + d3 +
                                                 ", host = s.example, host-session # = 2 }, active session # : 2, "
                                                 "waiting session #:1")));
    EXPECT_TRUE(logged(launchLine("launch", "session: { name = " + db +
                                                ", host = b.example, host-session # = 1 }, active session # : 3, "
                                                "waiting session #:1")));
    EXPECT_EQ((QList<Session*>{s1, s2, b1}), queues.launched);

    // Scheduling again changes nothing, waiting or admitted.
    queues.scheduleSession(s3);
    // S2 is already admitted and its spec asks for no reset, so nothing is launched a second time.
    queues.scheduleSession(s2);
    EXPECT_EQ(3, queues.launched.size());
    EXPECT_TRUE(logged("[SyncQueueManager] the session is already waiting, session name: " + d3));

    // Removal re-admits within the same call: s.example falls from 2 to 1 and the total from 3 to
    // 2, so S3 fits both limits and the host is back at 2.
    queues.removeSession(s1);  // S3 takes the place of its host
    EXPECT_EQ(s3, queues.launched.last());
    EXPECT_TRUE(queues.sessionQueue()->isActive(s3));
    EXPECT_EQ(2, queues.sessionQueue()->hostCount("s.example"));
}

// Works on the bare queue with a maximum of 3 and a per-host limit of 2. add() returns true when
// the item is admitted at once and false when it has to wait.
TEST_F(SyncQueues, TakeLaunchableSkipsAHostAtItsLimit) {
    SyncQueue<std::string> queue("session", 3, 2);
    EXPECT_TRUE(queue.add("A0", "A0", "A"));
    // The maximum of 1 is filled by A0, which forces A1, A2 and B1 to wait. Under a maximum of 3,
    // A1 and B1 would be admitted by add() and leave nothing to take.
    queue.setMaximumActive(1);
    for (const char* item : {"A1", "A2"}) EXPECT_FALSE(queue.add(item, item, "A"));
    EXPECT_FALSE(queue.add("B1", "B1", "B"));
    queue.setMaximumActive(3);

    // A1 brings host A to its limit of 2, so A2 is passed over and B1 behind it is still taken.
    // Taken items leave the waiting list without becoming active, which is why the log line below
    // counts just A0 as active and A2 and B1 as waiting.
    EXPECT_EQ((std::vector<std::string>{"A1", "B1"}), queue.takeLaunchable());
    EXPECT_EQ((std::vector<std::string>{"A2"}), queue.waiting());
    EXPECT_TRUE(
        logged("[SyncQueueManager] skip item since exceeding max # per host: session: { name = A2, host = A, "
               "host-session # = 1 }, active session # : 1, waiting session #:2"));
    // Taken items are known no more: their description is empty.
    EXPECT_EQ("session: { name = , host = , host-session # = 0 }, active session # : 1, waiting session #:1",
              queue.describe("A1"));
    // Removing what the queue does not hold changes nothing.
    queue.remove("never");
    EXPECT_EQ(1u, queue.active().size());
}

// Three different hosts keep the per-host limit out of play, so the overall maximum alone decides.
TEST_F(SyncQueues, LoweringTheMaximumStopsNothingAndAdmitsOnceEnoughAreRemoved) {
    Core::Settings::setTransfersMaxConcurrent(3);
    RecordingQueues queues(module);
    std::vector<Session*> active = {session("A", "a"), session("B", "b"), session("C", "c")};
    for (Session* s : active) queues.scheduleSession(s);
    queues.setMaximumSessionNumber(1);
    EXPECT_TRUE(logged("[SyncQueueManager] setMaximumSessionNumber:1"));
    Session* waiting1 = session("D", "d");
    Session* waiting2 = session("E", "e");
    queues.scheduleSession(waiting1);
    queues.scheduleSession(waiting2);
    EXPECT_EQ(3, queues.launched.size());

    queues.removeSession(active[0]);
    // Together the two removals bring the active count from 3 to 1. C alone still fills the
    // maximum of 1, so neither D nor E may start.
    queues.removeSessions({active[1]});
    EXPECT_EQ(3, queues.launched.size());  // still two active against a maximum of 1
    // With C gone one place is free, and it goes to D, which has waited longer than E.
    queues.removeSession(active[2]);
    ASSERT_EQ(4, queues.launched.size());
    EXPECT_EQ(waiting1, queues.launched.last());
    EXPECT_TRUE(queues.sessionQueue()->isWaiting(waiting2));
}

// The first call admits the session and leaves the flag unset. The second finds it active and,
// because its spec carries reset = 1, marks the reset as pending instead of launching again.
TEST_F(SyncQueues, ARunningSessionAskedToResetKeepsTheResetForLater) {
    RecordingQueues queues(module);
    Session* s = session("R", "r", {{"reset", "1"}});
    queues.scheduleSession(s);
    EXPECT_FALSE(s->isResetPending());
    queues.scheduleSession(s);
    EXPECT_TRUE(s->isResetPending());
    EXPECT_EQ(1, queues.launched.size());
    EXPECT_TRUE(logged("[SyncQueueManager] the session is already running, session name: " + s->spec().description()));
}

// Hosts h0, h1 and so on are all different, so no host reaches its limit and the overall count
// alone can hold back the last item, whose host is new as well.
TEST_F(SyncQueues, TheThousandAndFirstSetupWaitsEvenWithEveryHostDifferent) {
    RecordingQueues queues(module);
    auto setup = queues.setupQueue();
    for (int i = 0; i < tavelamirra::SyncQueueManager::kSetupMaximum; ++i)
        ASSERT_TRUE(setup->add("acct" + std::to_string(i), "n", QString("h%1").arg(i)));
    EXPECT_FALSE(setup->add("last", "n", "h-last"));
    EXPECT_TRUE(setup->isWaiting("last"));
}

TEST_F(SyncQueues, SetupChecksDecideWhatIsScheduled) {
    // type 0 stands for no error. started and queued are checked apart because a set-up can be
    // started and still lose its place, as in the last case.
    struct Case {
        const char* what;
        std::function<void(synctest::TestTask&)> prepare;
        int type;
        int started;
        bool queued;
    };
    // Of the cases that start nothing, a missing local folder alone is reported as an error; the
    // others return type 0. A caller therefore cannot conclude from an empty error that a set-up
    // is running.
    const std::vector<Case> cases = {
        {"due", [](synctest::TestTask&) {}, 0, 1, true},
        {"no remote selection", [](synctest::TestTask& t) { t.selected = false; }, 0, 0, false},
        {"no local folder", [](synctest::TestTask& t) { t.localdir.clear(); }, SyncError::InvalidParameters, 0, false},
        {"own set-up running", [](synctest::TestTask& t) { t.setupRunning = true; }, 0, 0, false},
        {"deleted task", [](synctest::TestTask& t) { t.state = "Deleted"; }, 0, 0, false},
        {"set-up fails to start",
         [](synctest::TestTask& t) {
             t.setupError = SyncError(SyncError::ConfigureFailed, "no", 1, "", "", "", false);
         },
         SyncError::ConfigureFailed, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // New queues for each case: the first one leaves acct active, which would distort the
        // checks of the cases after it.
        RecordingQueues queues(module);
        auto task = module->add("acct");
        c.prepare(*task);
        const SyncError error = queues.scheduleSetupWorker("acct");
        EXPECT_EQ(c.type, error.type());
        EXPECT_EQ(c.started, task->setupsStarted);
        EXPECT_EQ(c.queued, queues.setupQueue()->isActive("acct"));
        if (c.type == SyncError::InvalidParameters) {
            EXPECT_EQ("Local directory is not specified", error.message());
        }
    }
    // An account without a task: its set-up item goes.
    RecordingQueues queues(module);
    // The item is put into the queue directly because the module has no task named gone.
    // Scheduling it then removes the item and reports no error.
    queues.setupQueue()->add("gone", "n", "h");
    EXPECT_EQ(0, queues.scheduleSetupWorker("gone").type());
    EXPECT_FALSE(queues.setupQueue()->isActive("gone"));
    EXPECT_TRUE(logged("[SyncQueueManager] delete account, Id:gone"));
}

// All three share one host, so c waits on the per-host limit of 2. b is never reported finished;
// the place given up by a is what lets c start, inside setupWorkerFinished itself.
TEST_F(SyncQueues, AFinishedSetupAdmitsTheOldestWaitingOne) {
    RecordingQueues queues(module);
    auto a = module->add("a", "same");
    auto b = module->add("b", "same");
    auto c = module->add("c", "same");
    for (const char* id : {"a", "b", "c"}) queues.scheduleSetupWorker(id);
    EXPECT_EQ(1, a->setupsStarted);
    EXPECT_EQ(1, b->setupsStarted);
    EXPECT_EQ(0, c->setupsStarted);  // third of one host
    queues.setupWorkerFinished("a");
    EXPECT_EQ(1, c->setupsStarted);
    EXPECT_TRUE(logged("[SyncQueueManager] setupWorkerFinished found valid task, account name:a, account Id:a"));
}

}  // namespace
