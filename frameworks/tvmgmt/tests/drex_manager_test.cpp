// The transfer manager with the tvcp stand-in as its transfer program: the
// events of a complete job, a persistent job fed and locked, rate changes and
// cancel, an external session, the INIT time-out, lost connections, refused
// operations, the port file, a foreign peer and a failed first start.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DrexManager.h"
#include "LogCapture.h"
#include "ScopedEnv.h"
#include "TempDir.h"
#include "TvcpHarness.h"
#include "plat_peer.h"

using namespace Tavela::DrexManager;

namespace {

const auto kWait = std::chrono::seconds(60);
// The manager gives a started program this long to send its INIT. Jobs that
// must connect get a bound no loaded machine reaches; the cases about the
// time-out itself shorten it to kShortInitTimeoutMs.
const int kInitTimeoutMs = 60000;
const int kShortInitTimeoutMs = 1500;

// One install tree per process: <root>/bin/tvcp (the stand-in) and
// <root>/var/run/tavela for the port file. The root's name holds a
// backslash, a character of a name here like any other.
struct InstallTree {
    TempDir dir{"tv_drexmgr"};
    std::string root = dir.path() + "/inst\\all";
    InstallTree() {
        std::filesystem::create_directories(root + "/bin");
        std::filesystem::create_directories(root + "/var/run/tavela");
        std::filesystem::create_symlink(TV_TVCP_PROGRAM, root + "/bin/tvcp");
    }
    std::string program() const { return root + "/bin/tvcp"; }
    void scenario(const std::string& text) const { std::ofstream(root + "/bin/tvcp.scenario") << text; }
    std::string file(const std::string& name) const { return root + "/" + name; }
};

InstallTree& tree() {
    static InstallTree t;
    return t;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Records every event with the job's id and state, on the handler thread.
class Recorder {
public:
    struct Seen {
        std::string job;
        int event;
        int state;
        uint32_t errorCode;
        bool external;
        std::string user;
    };
    void on(int event, const JobStats& job, const FileStats&) {
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.push_back(
            {job.jobId ? job.jobId : "", event, job.state, job.errorCode, job.external, job.user ? job.user : ""});
        cv_.notify_all();
    }
    // Waits (generously) for an event of the session with that user name and
    // returns its job id ("" if none came).
    std::string waitForUser(const std::string& user) {
        return waitForJob([&](const Seen& s) { return s.user == user; });
    }
    // Waits (generously) for an event of a session the manager did not launch
    // and returns its job id ("" if none came).
    std::string waitForExternal() {
        return waitForJob([](const Seen& s) { return s.external; });
    }
    // Waits (generously) until that job has had the event at least n times.
    bool waitFor(const std::string& job, int event, size_t n = 1) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, kWait, [&] { return countLocked(job, event) >= n; });
    }
    size_t count(const std::string& job, int event) {
        std::lock_guard<std::mutex> lock(mutex_);
        return countLocked(job, event);
    }
    std::vector<int> events(const std::string& job) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<int> out;
        for (const Seen& s : seen_)
            if (s.job == job) out.push_back(s.event);
        return out;
    }

private:
    // The job of the last event that matches, once one has come ("" if none
    // came within the wait).
    template <class Match>
    std::string waitForJob(Match match) {
        std::unique_lock<std::mutex> lock(mutex_);
        std::string id;
        cv_.wait_for(lock, kWait, [&] {
            for (const Seen& s : seen_)
                if (match(s)) id = s.job;
            return !id.empty();
        });
        return id;
    }
    size_t countLocked(const std::string& job, int event) const {
        return std::count_if(seen_.begin(), seen_.end(),
                             [&](const Seen& s) { return s.job == job && s.event == event; });
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Seen> seen_;
};

// A started manager with a global recorder, destroyed at the end.
class ManagerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        SetTvcpPath(tree().program().c_str());
        SetInitTimeoutMs(kInitTimeoutMs);
        SetHandlerWaitMs(50);
        manager = GetInstance(false);
        ASSERT_NE(manager, nullptr);
        manager->AddGlobalCallback(&functor);
    }
    void TearDown() override {
        if (CurrentInstance()) CurrentInstance()->RemoveGlobalCallback(&functor);
        Destroy();
        SetInitTimeoutMs(0);
        SetHandlerWaitMs(0);
    }
    std::string launch(Location* src, Location* dst, XferParams* params) {
        JobRequest request{src, dst, params};
        char* id = manager->LaunchJob(&request, nullptr);
        std::string out = id;
        free(id);
        return out;
    }
    // A persistent job to host h as user u that has started and waits for
    // paths; the job copies its locations.
    std::string launchPersistent() {
        tree().scenario("query-password no\nremote-root " + tree().file("remote") + "\n");
        LocationImpl src;
        LocationImpl dst("h", "u", "p");
        XferParams params;
        params.persistent = true;
        const std::string id = launch(&src, &dst, &params);
        EXPECT_TRUE(recorder.waitFor(id, Notification));
        return id;
    }
    // A program of this test: a connection to the manager that sends
    // messages (DREXMGR text) in one send; the connection, left open.
    int sendSession(const std::string& messages) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_GE(fd, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(manager->managementPort());
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to));
        EXPECT_EQ(static_cast<ssize_t>(messages.size()), send(fd, messages.data(), messages.size(), 0));
        return fd;
    }
    JobStats stats(const std::string& id) {
        JobStats s;
        manager->GetJobStats(&s, id.c_str());
        return s;
    }

    ManagerImpl* manager = nullptr;
    Recorder recorder;
    CallbackFunctor<Recorder> functor{&recorder, &Recorder::on};
};

TEST_F(ManagerFixture, CompleteJobEventsStatsAndData) {
    tree().scenario("password pw\nremote-root " + tree().file("remote") + "\n");
    std::ofstream(tree().file("up.txt")) << "twelve bytes";
    LocationImpl src;
    src.AddPath(tree().file("up.txt").c_str());
    LocationImpl dst("files.example", "bob", "pw");
    XferParams params;
    params.destinationPath = "/in";
    const std::string id = launch(&src, &dst, &params);
    ASSERT_TRUE(recorder.waitFor(id, SessionDone));
    EXPECT_EQ(recorder.events(id), (std::vector<int>{SessionConnecting, SessionConnecting, SessionStart, Notification,
                                                     FileStarted, FileStop, SessionDone}));
    JobStats s = stats(id);
    EXPECT_EQ(s.state, Finished);
    EXPECT_EQ(s.filesFinished, 1u);
    EXPECT_EQ(s.bytesWritten, 12u);
    EXPECT_EQ(s.errorCode, 0u);
    EXPECT_STREQ(s.user, "bob");
    EXPECT_STREQ(s.encryption, "aes128");
    EXPECT_FALSE(s.external);
    FreeJobStats(s);
    EXPECT_EQ(readFile(tree().file("remote/in/up.txt")), "twelve bytes");
    tvcpharness::Record r = tvcpharness::waitForRecord(tree().file("bin/tvcp.record." + id));
    EXPECT_EQ(r.env.size(), 2u);  // SystemRoot and the password only
    EXPECT_TRUE(r.hasEnv("TAVELA_SCP_PASS=pw"));
    manager->RemoveJob(id.c_str());
    EXPECT_THROW(stats(id), JobNotFoundException);
}

TEST_F(ManagerFixture, PersistentJobFedThenLocked) {
    std::ofstream(tree().file("one.txt")) << "1";
    const std::string id = launchPersistent();
    manager->AddSourcePath(id.c_str(), tree().file("one.txt").c_str(), "/p/one.txt", 0, 0);
    ASSERT_TRUE(recorder.waitFor(id, FileStop));
    EXPECT_EQ(readFile(tree().file("remote/p/one.txt")), "1");
    manager->LockPersistentJob(id.c_str());
    EXPECT_THROW(manager->AddSourcePath(id.c_str(), "/x", "/y", 0, 0), StateException);
    ASSERT_TRUE(recorder.waitFor(id, SessionDone));
    EXPECT_THROW(manager->StopJob(id.c_str()), StateException);  // already finished

    // A job with paths is not persistent: StopJob is refused as such.
    std::ofstream(tree().file("two.txt")) << "2";
    LocationImpl dst("h", "u", "p");
    LocationImpl withPath;
    withPath.AddPath(tree().file("two.txt").c_str());
    const std::string plain = launch(&withPath, &dst, nullptr);
    EXPECT_THROW(manager->StopJob(plain.c_str()), InvalidOperationException);
    EXPECT_THROW(manager->AddSourcePath(plain.c_str(), "/x", "/y", 0, 0), StateException);
    ASSERT_TRUE(recorder.waitFor(plain, SessionDone));
}

// The paths of one call go out as the same START messages in their order; a
// path refused on its own (too long for a slot) leaves the others going, and
// a job that takes no more paths refuses every path of the batch.
TEST_F(ManagerFixture, BatchOfPathsKeepsItsOrderAroundARefusedPath) {
    std::ofstream(tree().file("b1.txt")) << "b1";
    std::ofstream(tree().file("b2.txt")) << "b2";
    const std::string id = launchPersistent();
    std::vector<SourcePath> batch(3);
    batch[0].source = tree().file("b1.txt");
    batch[0].destination = "/batch/b1.txt";
    batch[1].source = "/" + std::string(TV_MGMT_VALUE_SIZE + 10, 'x');
    batch[1].destination = "/batch/long";
    batch[2].source = tree().file("b2.txt");
    batch[2].destination = "/batch/b2.txt";
    manager->AddSourcePaths(id.c_str(), batch);
    EXPECT_TRUE(batch[0].handed);
    EXPECT_FALSE(batch[1].handed);
    EXPECT_EQ(batch[1].failure, "Can't add source path - invalid message");
    EXPECT_TRUE(batch[2].handed);
    ASSERT_TRUE(recorder.waitFor(id, FileStop, 2));
    manager->LockPersistentJob(id.c_str());
    std::vector<SourcePath> late(2);
    late[0].source = late[1].source = tree().file("b1.txt");
    late[0].destination = late[1].destination = "/batch/late";
    manager->AddSourcePaths(id.c_str(), late);
    // With its files done, a locked job may end before or during the batch:
    // each path is refused either as locked or as ended.
    const std::set<std::string> refusals = {
        "Persistent session locked - cannot add source path. Was LockPersistentJob called ?",
        "can't add source in current state"};
    for (const SourcePath& path : late) {
        EXPECT_FALSE(path.handed);
        EXPECT_EQ(refusals.count(path.failure), 1u) << path.failure;
    }
    ASSERT_TRUE(recorder.waitFor(id, SessionDone));
    EXPECT_EQ(readFile(tree().file("remote/batch/b1.txt")), "b1");
    EXPECT_EQ(readFile(tree().file("remote/batch/b2.txt")), "b2");
    tvcpharness::Record r = tvcpharness::waitForRecord(tree().file("bin/tvcp.record." + id));
    std::vector<std::string> starts;
    for (const std::string& message : r.received)
        if (message.find("Type: START") != std::string::npos) starts.push_back(message);
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_NE(starts[0].find("/batch/b1.txt"), std::string::npos);
    EXPECT_NE(starts[1].find("/batch/b2.txt"), std::string::npos);
}

TEST_F(ManagerFixture, RateChangesAndCancelOverTheConnection) {
    tree().scenario("query-password no\nchunk-size 1\nstats-delay-ms 600000\nremote-root " + tree().file("remote") +
                    "\n");
    std::ofstream(tree().file("slow.txt")) << "abcdef";
    LocationImpl src;
    src.AddPath(tree().file("slow.txt").c_str());
    LocationImpl dst("h", "u", "p");
    const std::string id = launch(&src, &dst, nullptr);
    ASSERT_TRUE(recorder.waitFor(id, FileStarted));
    manager->ControlJob(ControlNone, nullptr, id.c_str());
    EXPECT_THROW(manager->ControlJob(ControlTargetRate, nullptr, id.c_str()), SendException);
    EXPECT_THROW(manager->RemoveJob(id.c_str()), StateException);
    RateUpdate update{500, 0, 1};
    const size_t before = recorder.count(id, Notification);
    manager->ControlJob(ControlTargetRate | ControlPolicy, &update, id.c_str());
    ASSERT_TRUE(recorder.waitFor(id, Notification, before + 1));  // the program's echo
    JobStats s = stats(id);
    EXPECT_EQ(s.targetRate, 500u);
    EXPECT_STREQ(s.policy, "High");
    FreeJobStats(s);
    manager->CancelJob(id.c_str());
    ASSERT_TRUE(recorder.waitFor(id, SessionError));
    s = stats(id);
    EXPECT_EQ(s.state, Failed);
    EXPECT_EQ(s.errorCode, 28u);
    FreeJobStats(s);
    EXPECT_THROW(manager->CancelJob(id.c_str()), StateException);
    manager->RemoveJob(id.c_str());
    EXPECT_THROW(manager->CancelJob(id.c_str()), JobNotFoundException);
}

TEST_F(ManagerFixture, UnknownUserStringBecomesAnExternalSession) {
    SetInitTimeoutMs(kShortInitTimeoutMs);
    tree().scenario("query-password no\nuserstr not-a-job\nremote-root " + tree().file("remote") + "\n");
    std::ofstream(tree().file("e.txt")) << "e";
    LocationImpl src;
    src.AddPath(tree().file("e.txt").c_str());
    LocationImpl dst("h", "u", "p");
    const std::string id = launch(&src, &dst, nullptr);
    // The launched job never hears its INIT and times out.
    ASSERT_TRUE(recorder.waitFor(id, SessionError));
    JobStats s = stats(id);
    EXPECT_EQ(s.errorCode, 11u);
    EXPECT_STREQ(s.errorText, "tvcp process timed out");
    FreeJobStats(s);
    // The program's own session may reach the manager after that time-out.
    const std::string external = recorder.waitForExternal();
    ASSERT_FALSE(external.empty());
    EXPECT_TRUE(recorder.waitFor(external, SessionDone));
    char** ids = manager->GetJobIdList();
    int n = 0;
    for (char** p = ids; *p; ++p, ++n) free(*p);
    free(ids);
    EXPECT_EQ(n, 2);
}

// A caller whose callback comes after sessions of its cookie reached the
// manager (a peer's transfer program that is quicker than the session it
// serves) hears of them when it adds the callback, and of what follows once.
TEST_F(ManagerFixture, ACallbackAddedForACookieHearsOfItsEarlierSessions) {
    auto message = [](const char* type, const std::string& user, const std::string& cookie) {
        return std::string("DREXMGR 2\nType: ") + type + "\nUserStr: us-" + user + "\nUser: " + user +
               "\nCookie: " + cookie + "\nRemote: Yes\n\n";
    };
    const int connecting = sendSession(message("INIT", "connecting", "mine"));
    const int started = sendSession(message("INIT", "started", "mine") + message("SESSION", "started", "mine"));
    const int other = sendSession(message("INIT", "other", "theirs") + message("SESSION", "other", "theirs"));
    const std::string a = recorder.waitForUser("connecting");
    const std::string b = recorder.waitForUser("started");
    const std::string c = recorder.waitForUser("other");
    ASSERT_FALSE(a.empty() || b.empty() || c.empty());
    ASSERT_TRUE(recorder.waitFor(b, SessionStart));
    ASSERT_TRUE(recorder.waitFor(c, SessionStart));

    Recorder late;
    CallbackFunctor<Recorder> lateFunctor{&late, &Recorder::on};
    manager->AddGlobalCallbackFor(&lateFunctor, "mine");
    EXPECT_EQ(late.events(a), (std::vector<int>{SessionConnecting}));
    EXPECT_EQ(late.events(b), (std::vector<int>{SessionConnecting, SessionStart}));
    EXPECT_TRUE(late.events(c).empty());

    const std::string more = message("SESSION", "connecting", "mine");
    ASSERT_EQ(static_cast<ssize_t>(more.size()), send(connecting, more.data(), more.size(), 0));
    ASSERT_TRUE(late.waitFor(a, SessionStart));
    EXPECT_EQ(late.events(a), (std::vector<int>{SessionConnecting, SessionStart}));
    manager->RemoveGlobalCallback(&lateFunctor);
    for (int fd : {connecting, started, other}) close(fd);
}

// A program that writes a whole session in one send: every message is acted
// on, in order, though the socket shows ready only once.
TEST_F(ManagerFixture, MessagesArrivingInOneSendAreEachActedOn) {
    const int fd = sendSession(
        "DREXMGR 2\nType: INIT\nUserStr: one-send\n\n"
        "DREXMGR 2\nType: STATS\nUserStr: one-send\nFile: /x\nSize: 3\nWritten: 3\n\n"
        "DREXMGR 2\nType: STOP\nUserStr: one-send\nFile: /x\nSize: 3\nWritten: 3\n\n"
        "DREXMGR 2\nType: DONE\nUserStr: one-send\n\n");
    ASSERT_GE(fd, 0);
    const std::string external = recorder.waitForExternal();
    ASSERT_FALSE(external.empty());
    ASSERT_TRUE(recorder.waitFor(external, SessionDone));
    EXPECT_EQ(recorder.events(external), (std::vector<int>{SessionConnecting, FileStarted, FileStop, SessionDone}));
    close(fd);
}

TEST_F(ManagerFixture, LostConnectionWithAndWithoutAFinishedFile) {
    for (int after : {1, 0}) {
        SCOPED_TRACE(after);
        tree().scenario("query-password no\nclose-after-files " + std::to_string(after) + "\nremote-root " +
                        tree().file("remote") + "\n");
        std::ofstream(tree().file("l1.txt")) << "1";
        std::ofstream(tree().file("l2.txt")) << "2";
        LocationImpl src;
        src.AddPath(tree().file("l1.txt").c_str());
        src.AddPath(tree().file("l2.txt").c_str());
        LocationImpl dst("h", "u", "p");
        const std::string id = launch(&src, &dst, nullptr);
        ASSERT_TRUE(recorder.waitFor(id, SessionError));
        JobStats s = stats(id);
        EXPECT_EQ(s.state, Failed);
        EXPECT_EQ(s.errorCode, after ? 2u : 27u);
        EXPECT_STREQ(s.errorText, "Transfer failed unexpectedly");
        FreeJobStats(s);
    }
}

TEST_F(ManagerFixture, NoInitInTimeAndAForeignPeer) {
    SetInitTimeoutMs(kShortInitTimeoutMs);
    tree().scenario("exit-before-connect 3\n");
    std::ofstream(tree().file("n.txt")) << "n";
    LocationImpl src;
    src.AddPath(tree().file("n.txt").c_str());
    LocationImpl dst("h", "u", "p");
    const std::string id = launch(&src, &dst, nullptr);
    ASSERT_TRUE(recorder.waitFor(id, SessionError));
    JobStats s = stats(id);
    EXPECT_EQ(s.errorCode, 11u);
    FreeJobStats(s);

    // A program of another user is refused: its job hears nothing and times out.
    tree().scenario("query-password no\nremote-root " + tree().file("remote") + "\n");
    plat_peer_set_resolver([](int) { return static_cast<int>(PLAT_PEER_OTHER); });
    LogCapture log;
    const std::string foreign = launch(&src, &dst, nullptr);
    bool timedOut = recorder.waitFor(foreign, SessionError);
    plat_peer_set_resolver(nullptr);
    ASSERT_TRUE(timedOut);
    EXPECT_EQ(recorder.events(foreign), std::vector<int>{SessionError});
    EXPECT_TRUE(log.Has("DREX Manager: refused management connection from another user"));
}

TEST_F(ManagerFixture, LogLevelClampPortFileAndValidation) {
    manager->SetLogLevel(9);
    EXPECT_EQ(manager->logLevel(), 4);
    manager->SetLogLevel(0);
    const char* path = GetPortFilePath();
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(std::string(path).rfind(tree().root + "/var/run/tavela/drexmgr.", 0), 0u);
    EXPECT_TRUE(manager->PublishPortFile(true));
    EXPECT_EQ(readFile(path), std::to_string(manager->managementPort()));
    std::filesystem::remove(path);
    EXPECT_TRUE(manager->PublishPortFile(true));  // already published: not written again
    EXPECT_FALSE(std::filesystem::exists(path));
    manager->PublishPortFile(false);
    EXPECT_TRUE(manager->PublishPortFile(true));
    EXPECT_TRUE(std::filesystem::exists(path));
    manager->PublishPortFile(false);
    EXPECT_FALSE(std::filesystem::exists(path));

    LocationImpl src;
    src.AddPath("/x");
    LocationImpl dst("h", "u", "p");
    XferParams p;
    p.persistent = true;
    JobRequest request{&src, &dst, &p};
    try {
        manager->LaunchJob(&request, nullptr);
        ADD_FAILURE();
    } catch (const ValidationException& e) {
        EXPECT_EQ(e.message, "To start a persistent session do not add any paths to Source or Destination objects");
    }
    XferParams a;
    a.autoBandwidth = true;
    a.targetRate = 101;
    request.params = &a;
    EXPECT_THROW(manager->LaunchJob(&request, nullptr), ValidationException);
    EXPECT_THROW(manager->RemoveJob("no-such-job"), JobNotFoundException);
}

// Stopping the manager ends its handler's wait for input at once: with a
// wait of a minute, the stop still comes back long before the wait would
// have ended by itself.
TEST_F(ManagerFixture, StopEndsTheHandlersWaitWithoutWaitingItOut) {
    SetHandlerWaitMs(60000);
    // The handler has delivered the job's first event and then waits, now
    // for a minute at a time.
    launchPersistent();
    manager->RemoveGlobalCallback(&functor);
    std::mutex mutex;
    std::condition_variable cv;
    bool stopped = false;
    std::thread stopper([&] {
        Destroy();
        std::lock_guard<std::mutex> lock(mutex);
        stopped = true;
        cv.notify_all();
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return stopped; }));
    }
    stopper.join();
    EXPECT_EQ(CurrentInstance(), nullptr);
}

TEST(DrexManagerStart, FailedFirstStartIsRetried) {
    SetTvcpPath(nullptr);
    ScopedEnv path("PATH", "/nonexistent-folder");
    if (FindTvcpPath()) GTEST_SKIP() << "a transfer program was found beside the test";
    try {
        GetInstance(false);
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.message, "tvcp not found");
    }
    ASSERT_NE(CurrentInstance(), nullptr);
    LocationImpl src, dst;
    JobRequest request{&src, &dst, nullptr};
    EXPECT_THROW(CurrentInstance()->LaunchJob(&request, nullptr), Exception);
    SetTvcpPath(tree().program().c_str());
    ManagerImpl* m = GetInstance(false);
    EXPECT_EQ(m->state(), ManagerImpl::Running);
    EXPECT_GT(m->managementPort(), 0);
    Destroy();
    EXPECT_EQ(CurrentInstance(), nullptr);
}

// Sessions made at the same time each ask for the manager: every one gets
// the same instance, started once, and none is lost.
TEST(DrexManagerStart, ThreadsAskingAtOnceShareOneManager) {
    SetTvcpPath(tree().program().c_str());
    constexpr int kThreads = 8;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        std::vector<ManagerImpl*> got(kThreads, nullptr);
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&, i] {
                ++ready;
                while (ready.load() < kThreads) std::this_thread::yield();
                got[i] = GetInstance(false);
            });
        for (std::thread& t : threads) t.join();
        ASSERT_NE(CurrentInstance(), nullptr);
        for (ManagerImpl* m : got) EXPECT_EQ(m, CurrentInstance());
        EXPECT_EQ(CurrentInstance()->state(), ManagerImpl::Running);
        Destroy();
    }
}

}  // namespace
