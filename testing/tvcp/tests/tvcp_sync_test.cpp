// The stand-in's sync mode driven through the real transfer manager, the way
// the sync side's transfer channel drives it: a persistent job launched with
// the channel's extra options, whose remote command points the peer half at
// the same manager (two engines in one process share it), so that the
// callbacks see both halves: the local half's job and the peer half's
// external session with "Remote" "Yes". Files are added with AddSourcePath
// under cache names; the tests assert the events and file records each half
// reported, the files written and the records of both halves.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DrexManager.h"
#include "SshServer.h"
#include "TempDir.h"
#include "TvcpHarness.h"
#include "TvcpListener.h"

using namespace Tavela::DrexManager;
namespace fs = std::filesystem;

namespace {

const auto kWait = std::chrono::seconds(60);
const std::string kCookie = "tavela:mirra-private:sess-42";

// One install tree per process: <root>/bin/tvcp (the stand-in, both halves)
// and the folders the tests write into.
struct InstallTree {
    TempDir dir{"tv_tvcpsync"};
    std::string root = dir.path();
    InstallTree() {
        fs::create_directories(root + "/bin");
        fs::create_symlink(TV_TVCP_PROGRAM, root + "/bin/tvcp");
    }
    std::string program() const { return root + "/bin/tvcp"; }
    void scenario(const std::string& text) const { std::ofstream(root + "/bin/tvcp.scenario") << text; }
    std::string record(const std::string& name) const { return root + "/bin/tvcp.record." + name; }
};

InstallTree& tree() {
    static InstallTree t;
    return t;
}

// What a callback saw of one event.
struct Seen {
    std::string job;
    int event = 0;
    bool remote = false, external = false;
    int direction = 0;
    std::string cookie;
    uint32_t errorCode = 0;  // the session's
    std::string file;
    int fileState = 0;
    int32_t fileError = 0;
    std::string fileErrorText;
};

class Recorder {
public:
    void on(int event, const JobStats& job, const FileStats& file) {
        std::lock_guard<std::mutex> lock(mutex_);
        Seen s;
        s.job = job.jobId ? job.jobId : "";
        s.event = event;
        s.remote = job.remote;
        s.external = job.external;
        s.direction = job.direction;
        s.cookie = job.cookie ? job.cookie : "";
        s.errorCode = job.errorCode;
        s.file = file.fileName ? file.fileName : "";
        s.fileState = file.fileState;
        s.fileError = file.errorCode;
        s.fileErrorText = file.errorText ? file.errorText : "";
        seen_.push_back(s);
        cv_.notify_all();
    }
    // Waits (generously) until n events of that kind came from the half
    // (remote: the peer half); false when they did not.
    bool waitFor(bool remote, int event, size_t n = 1) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, kWait, [&] { return countLocked(remote, event) >= n; });
    }
    std::vector<Seen> of(bool remote, int event) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<Seen> out;
        for (const Seen& s : seen_)
            if (s.remote == remote && s.event == event) out.push_back(s);
        return out;
    }
    size_t count(bool remote, int event) {
        std::lock_guard<std::mutex> lock(mutex_);
        return countLocked(remote, event);
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.clear();
    }

private:
    size_t countLocked(bool remote, int event) const {
        return (size_t)std::count_if(seen_.begin(), seen_.end(),
                                     [&](const Seen& s) { return s.remote == remote && s.event == event; });
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Seen> seen_;
};

// Every byte value, twice: what a compressed copy may hold.
std::string binaryBytes() {
    std::string out;
    for (int round = 0; round < 2; ++round)
        for (int b = 0; b < 256; ++b) out += (char)b;
    return out;
}

class TvcpSync : public ::testing::Test {
protected:
    void SetUp() override {
        SetTvcpPath(tree().program().c_str());
        SetInitTimeoutMs(60000);
        SetHandlerWaitMs(50);
        manager = GetInstance(false);
        ASSERT_NE(manager, nullptr);
        manager->AddGlobalCallback(&functor);
        local = dir.file("local");
        remote = dir.file("remote");
        fs::create_directories(local);
        fs::create_directories(remote);
    }
    void TearDown() override {
        if (CurrentInstance()) CurrentInstance()->RemoveGlobalCallback(&functor);
        Destroy();
        SetInitTimeoutMs(0);
        SetHandlerWaitMs(0);
    }

    // The channel's extra options on the initiator: the remote command points
    // the peer half at this same manager.
    std::string extraOptions() const {
        return " --subprocess-mode  --no-mgmt-port-files -S \"tvcp --no-mgmt-port-files -M" +
               std::to_string(manager->managementPort()) + "\"";
    }
    // A persistent job as the channel launches it: push sends from the local
    // endpoint to the remote one, pull the other way round.
    std::string launch(bool push, const std::string& extra, XferParams params = XferParams(),
                       const LocationImpl& far = LocationImpl("127.0.0.1", "syncuser", "pw")) {
        LocationImpl near;
        LocationImpl other = far;
        params.persistent = true;
        params.cookie = kCookie;
        params.overwritePolicy = 2;
        JobRequest request{push ? &near : &other, push ? &other : &near, &params};
        char* id = manager->ExtendedLaunchJob(&request, nullptr, extra.c_str());
        std::string out = id;
        free(id);
        return out;
    }
    std::string launchStarted(bool push) {
        std::string id = launch(push, extraOptions());
        EXPECT_TRUE(recorder.waitFor(false, SessionStart));
        EXPECT_TRUE(recorder.waitFor(true, SessionStart));
        return id;
    }
    // Adds one file and waits until both halves reported its end.
    void move(const std::string& id, const std::string& source, const std::string& destination) {
        size_t ends = recorder.count(false, FileStop) + recorder.count(false, FileError);
        size_t peerEnds = recorder.count(true, FileStop) + recorder.count(true, FileError);
        manager->AddSourcePath(id.c_str(), source.c_str(), destination.c_str(), 0, 0);
        for (int i = 0; i < 6000; ++i) {
            if (recorder.count(false, FileStop) + recorder.count(false, FileError) > ends &&
                recorder.count(true, FileStop) + recorder.count(true, FileError) > peerEnds)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "no end of " << source << "\n"
                      << tvcpharness::readFile(tree().record(id)) << "\n"
                      << tvcpharness::readFile(tree().record(id + ".peer"));
    }
    void stop(const std::string& id) {
        manager->StopJob(id.c_str());
        EXPECT_TRUE(recorder.waitFor(false, SessionDone));
        EXPECT_TRUE(recorder.waitFor(true, SessionDone));
        manager->RemoveJob(id.c_str());
    }

    TempDir dir{"tvcpsync_case"};
    std::string local, remote;
    ManagerImpl* manager = nullptr;
    Recorder recorder;
    CallbackFunctor<Recorder> functor{&recorder, &Recorder::on};
};

TEST_F(TvcpSync, PushJobReportsBothHalvesAndWritesCacheNames) {
    tree().scenario("chunk-size 8\n");
    tvcpharness::writeFile(local + "/dir/file.txt", "twenty bytes of text");
    tvcpharness::writeFile(local + "/dir/empty", "");
    const std::string packed = binaryBytes();
    tvcpharness::writeFile(local + "/.cache/12;34;57;z;;dir;data.bin", packed);
    const std::string id = launchStarted(true);

    // INIT and SESSION of each half: same cookie, opposite directions.
    for (int event : {SessionConnecting, SessionStart}) {
        std::vector<Seen> mine = recorder.of(false, event), theirs = recorder.of(true, event);
        ASSERT_FALSE(mine.empty());
        ASSERT_FALSE(theirs.empty());
        EXPECT_EQ(mine[0].job, id);
        EXPECT_EQ(mine[0].cookie, kCookie);
        EXPECT_EQ(mine[0].direction, 1);
        EXPECT_FALSE(mine[0].external);
        EXPECT_EQ(theirs[0].cookie, kCookie);
        EXPECT_EQ(theirs[0].direction, 2);
        EXPECT_TRUE(theirs[0].external);
    }

    // A cache name below a private folder that does not exist yet, a final
    // name with nested parents, an empty file and a compressed copy.
    const std::string cached = remote + "/.private/12;34;56;n;;dir;file.txt";
    const std::string placed = remote + "/a/b/c/empty";
    const std::string packedTarget = remote + "/.private/12;34;57;z;;dir;data.bin";
    move(id, local + "/dir/file.txt", cached);
    move(id, local + "/dir/empty", placed);
    move(id, local + "/.cache/12;34;57;z;;dir;data.bin", packedTarget);
    EXPECT_EQ(tvcpharness::readFile(cached), "twenty bytes of text");
    EXPECT_TRUE(fs::is_regular_file(placed));
    EXPECT_EQ(fs::file_size(placed), 0u);
    EXPECT_EQ(tvcpharness::readFile(packedTarget), packed);

    // Each half names the file by its own path: the sender its source, the
    // receiver the destination; three 8-byte chunks give progress.
    std::vector<Seen> stops = recorder.of(false, FileStop), peerStops = recorder.of(true, FileStop);
    ASSERT_EQ(stops.size(), 3u);
    ASSERT_EQ(peerStops.size(), 3u);
    EXPECT_EQ(stops[0].file, local + "/dir/file.txt");
    EXPECT_EQ(peerStops[0].file, cached);
    EXPECT_EQ(peerStops[1].file, placed);
    EXPECT_EQ(peerStops[2].file, packedTarget);
    for (const Seen& s : stops) EXPECT_EQ(s.fileState, 3);
    for (const Seen& s : peerStops) EXPECT_EQ(s.fileState, 3);
    EXPECT_EQ(recorder.count(false, FileStarted), 3u);
    EXPECT_EQ(recorder.count(true, FileStarted), 3u);
    EXPECT_GE(recorder.count(false, Progress), 2u);
    EXPECT_GE(recorder.count(true, Progress), 2u);
    EXPECT_EQ(recorder.count(false, FileError) + recorder.count(true, FileError), 0u);

    stop(id);
    tvcpharness::Record mine = tvcpharness::waitForRecord(tree().record(id));
    tvcpharness::Record theirs = tvcpharness::waitForRecord(tree().record(id + ".peer"));
    EXPECT_EQ(mine.exitCode, 0);
    EXPECT_EQ(theirs.exitCode, 0);
    EXPECT_EQ(mine.half, "local");
    EXPECT_EQ(theirs.half, "peer");
    // Launched with the library's almost empty environment: no PATH.
    EXPECT_TRUE(mine.hasEnv("TAVELA_SCP_COOKIE=" + kCookie));
    for (const std::string& e : mine.env) EXPECT_NE(e.rfind("PATH=", 0), 0u) << e;
    // The peer half was found beside the local half.
    ASSERT_FALSE(mine.peerArgv.empty());
    EXPECT_EQ(mine.peerArgv[0], tree().program());
    // Every file moved is in the record, with its copy time.
    ASSERT_EQ(mine.moved.size(), 3u);
    EXPECT_EQ(mine.moved[0].source, local + "/dir/file.txt");
    EXPECT_EQ(mine.moved[0].target, cached);
    EXPECT_EQ(mine.moved[0].bytes, 20u);
    EXPECT_EQ(mine.moved[2].bytes, packed.size());
    ASSERT_EQ(theirs.moved.size(), 3u);
    EXPECT_EQ(theirs.moved[2].target, packedTarget);
    unsigned long long sum = 0;
    for (const tvcpharness::Moved& m : mine.moved) sum += m.usec;
    EXPECT_EQ(mine.copyUsec, sum);
}

TEST_F(TvcpSync, PullJobWritesTheLocalDestination) {
    tree().scenario("");
    tvcpharness::writeFile(remote + "/sub/far.txt", "from the far side");
    const std::string id = launchStarted(false);
    ASSERT_FALSE(recorder.of(false, SessionStart).empty());
    EXPECT_EQ(recorder.of(false, SessionStart)[0].direction, 2);
    EXPECT_EQ(recorder.of(true, SessionStart)[0].direction, 1);
    const std::string cached = local + "/.private/5;6;7;n;;sub;far.txt";
    move(id, remote + "/sub/far.txt", cached);
    EXPECT_EQ(tvcpharness::readFile(cached), "from the far side");
    ASSERT_EQ(recorder.of(false, FileStop).size(), 1u);
    EXPECT_EQ(recorder.of(false, FileStop)[0].file, cached);
    EXPECT_EQ(recorder.of(true, FileStop)[0].file, remote + "/sub/far.txt");
    // A source missing on the far side fails on both halves, each with its path.
    move(id, remote + "/sub/gone.txt", local + "/.private/5;6;8;n;;sub;gone.txt");
    ASSERT_EQ(recorder.of(false, FileError).size(), 1u);
    ASSERT_EQ(recorder.of(true, FileError).size(), 1u);
    EXPECT_EQ(recorder.of(false, FileError)[0].file, local + "/.private/5;6;8;n;;sub;gone.txt");
    EXPECT_EQ(recorder.of(true, FileError)[0].file, remote + "/sub/gone.txt");
    EXPECT_EQ(recorder.of(false, FileError)[0].fileError, 4);
    EXPECT_FALSE(fs::exists(local + "/.private/5;6;8;n;;sub;gone.txt"));
    stop(id);
}

// A folder on another file system than the temp folder (memory-backed),
// removed with what it holds.
struct OtherFileSystemDir {
    std::string path;
    OtherFileSystemDir() {
        char tmpl[] = "/dev/shm/tvcpsync_XXXXXX";
        if (mkdtemp(tmpl)) path = tmpl;
    }
    ~OtherFileSystemDir() {
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
};

// The receiving half reads each file it can see where it lies: in the kernel,
// or by reading and writing where the kernel refuses the pair (a source on
// another file system); a fault scripted between chunks keeps the bytes on
// the link. Several files go through the same two processes, and each half
// reports the same progress whichever way the bytes went.
TEST_F(TvcpSync, ReceiverCopiesWhatItCanSeeAndFallsBack) {
    OtherFileSystemDir other;
    ASSERT_FALSE(other.path.empty());
    struct Case {
        const char* name;
        bool push, otherFileSystem;
        std::string scenario;
        const char* copied;
    };
    const Case cases[] = {
        {"link", true, false, "chunk-size 8\npeer-fail-mid-file 99 36\n", "link"},
        {"kernel", true, false, "chunk-size 8\n", "kernel"},
        {"other file system", true, true, "chunk-size 8\n", "read-write"},
        {"pull", false, false, "chunk-size 8\n", "kernel"},
    };
    const std::string contents[] = {"twenty bytes of text", binaryBytes(), ""};
    size_t expectedProgress[2] = {0, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.clear();
        tree().scenario(c.scenario);
        const std::string from = c.otherFileSystem ? other.path : c.push ? local : remote;
        const std::string to = c.push ? remote : local;
        const std::string id = launchStarted(c.push);
        for (size_t i = 0; i < 3; ++i) {
            const std::string name = std::string(c.name) + "-" + std::to_string(i);
            tvcpharness::writeFile(from + "/" + name, contents[i]);
            move(id, from + "/" + name, to + "/deep/" + name);
            EXPECT_EQ(tvcpharness::readFile(to + "/deep/" + name), contents[i]) << name;
        }
        EXPECT_EQ(recorder.count(false, FileError) + recorder.count(true, FileError), 0u);
        // Progress as the link gives it, on both halves.
        for (bool remoteHalf : {false, true}) {
            size_t progress = recorder.count(remoteHalf, Progress) + recorder.count(remoteHalf, FileStarted);
            if (std::string(c.name) == "link")
                expectedProgress[remoteHalf] = progress;
            else
                EXPECT_EQ(progress, expectedProgress[remoteHalf]) << (remoteHalf ? "peer half" : "local half");
        }
        stop(id);
        tvcpharness::Record receiver = tvcpharness::waitForRecord(tree().record(c.push ? id + ".peer" : id));
        EXPECT_EQ(receiver.exitCode, 0);
        ASSERT_EQ(receiver.moved.size(), 3u);
        // The empty file has no bytes to go either way.
        for (const tvcpharness::Moved& m : receiver.moved) {
            if (m.bytes > 0) {
                EXPECT_EQ(m.copy, c.copied) << m.target;
            }
        }
        EXPECT_FALSE(fs::exists(to + "/deep/" + std::string(c.name) + "-0.tvcp-partial"));
    }
}

// Files that fail: both halves send FILEERROR with the code and a
// description, each with its own path; nothing lies under the final name
// and no partial file is left; the session goes on with the next file.
TEST_F(TvcpSync, FailedFilesTable) {
    struct Row {
        const char* name;
        const char* scenario;
        bool sourceExists;
        const char* target;  // below remote
        int code;
    };
    const Row rows[] = {
        {"missing source", "", false, "/x/missing", 4},
        {"sender fails mid-file", "chunk-size 4\nfail-mid-file 1 35\n", true, "/x/mid-sender", 35},
        {"receiver fails mid-file", "chunk-size 4\npeer-fail-mid-file 1 36\n", true, "/x/mid-receiver", 36},
        {"receiver fails before the first byte", "peer-fileerror-file 1 25\n", true, "/x/before", 25},
        {"destination climbs out", "", true, "/x/../../escape", 41},
        {"a file where a parent folder goes", "", true, "/blocker/inside", 36},
        {"a folder at the destination", "", true, "/a-folder", 36},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        recorder.clear();
        tree().scenario(row.scenario);
        const std::string source = local + "/src-" + std::to_string(&row - rows);
        if (row.sourceExists) tvcpharness::writeFile(source, "twenty bytes of text");
        tvcpharness::writeFile(local + "/after", "after");
        const std::string id = launchStarted(true);
        const std::string target = remote + row.target;
        tvcpharness::writeFile(remote + "/blocker", "a file");
        fs::create_directories(remote + "/a-folder");
        move(id, source, target);
        std::vector<Seen> mine = recorder.of(false, FileError), theirs = recorder.of(true, FileError);
        ASSERT_EQ(mine.size(), 1u);
        ASSERT_EQ(theirs.size(), 1u);
        EXPECT_EQ(mine[0].file, source);
        EXPECT_EQ(theirs[0].file, target);
        EXPECT_EQ(mine[0].fileError, row.code);
        EXPECT_EQ(theirs[0].fileError, row.code);
        EXPECT_FALSE(mine[0].fileErrorText.empty());
        EXPECT_FALSE(theirs[0].fileErrorText.empty());
        if (row.target != std::string("/a-folder")) {
            EXPECT_FALSE(fs::exists(target));
        }
        EXPECT_FALSE(fs::exists(target + ".tvcp-partial"));
        move(id, local + "/after", remote + "/after-" + std::to_string(&row - rows));
        EXPECT_EQ(tvcpharness::readFile(remote + "/after-" + std::to_string(&row - rows)), "after");
        stop(id);
    }
}

// Sessions that fail: what the local half's manager and the peer's see.
TEST_F(TvcpSync, SessionFailuresTable) {
    struct Row {
        const char* name;
        const char* scenario;
        bool peerStarts;  // the peer half reports SESSION
        int files;        // files added before the failure shows
        uint32_t mine;    // the local half's ERROR code
        uint32_t theirs;  // the peer half's ERROR code (0: none)
    };
    const Row rows[] = {
        {"peer half fails before INIT", "peer-exit-before-connect 5\n", false, 0, 12, 0},
        {"local half errs mid-session", "error-after-files 1 11 scripted failure\n", true, 1, 11, 39},
        {"peer half errs mid-session", "peer-error-after-files 0 27 scripted failure\n", true, 0, 39, 27},
    };
    tvcpharness::writeFile(local + "/one", "1");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        recorder.clear();
        tree().scenario(row.scenario);
        const std::string id = launch(true, extraOptions());
        if (row.peerStarts) {
            ASSERT_TRUE(recorder.waitFor(true, SessionStart));
        }
        for (int i = 0; i < row.files; ++i)
            manager->AddSourcePath(id.c_str(), (local + "/one").c_str(), (remote + "/one").c_str(), 0, 0);
        ASSERT_TRUE(recorder.waitFor(false, SessionError));
        EXPECT_EQ(recorder.of(false, SessionError)[0].errorCode, row.mine);
        if (row.theirs) {
            ASSERT_TRUE(recorder.waitFor(true, SessionError));
            EXPECT_EQ(recorder.of(true, SessionError)[0].errorCode, row.theirs);
        } else {
            EXPECT_EQ(recorder.count(true, SessionConnecting), 0u);
        }
        tvcpharness::Record r = tvcpharness::waitForRecord(tree().record(id));
        EXPECT_EQ(r.exitCode, (int)row.mine);
        manager->RemoveJob(id.c_str());
    }
}

TEST_F(TvcpSync, LocalHalfFailsBeforeInit) {
    SetInitTimeoutMs(1500);
    tree().scenario("exit-before-connect 3\n");
    const std::string id = launch(true, extraOptions());
    ASSERT_TRUE(recorder.waitFor(false, SessionError));
    EXPECT_EQ(recorder.count(false, SessionConnecting), 0u);
    tvcpharness::Record r = tvcpharness::waitForRecord(tree().record(id));
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_TRUE(r.sent.empty());
    EXPECT_TRUE(r.peerArgv.empty());
}

// Each half can be made to send a cookie other than the job's.
TEST_F(TvcpSync, WrongCookies) {
    tree().scenario("send-cookie tavela:mirra-private:other\n");
    std::string id = launchStarted(true);
    EXPECT_EQ(recorder.of(false, SessionStart)[0].cookie, "tavela:mirra-private:other");
    EXPECT_EQ(recorder.of(true, SessionStart)[0].cookie, kCookie);
    stop(id);
    recorder.clear();
    tree().scenario("peer-send-cookie tavela:mirra-private:else\n");
    id = launchStarted(true);
    EXPECT_EQ(recorder.of(false, SessionStart)[0].cookie, kCookie);
    EXPECT_EQ(recorder.of(true, SessionStart)[0].cookie, "tavela:mirra-private:else");
    stop(id);
}

TEST_F(TvcpSync, RateIsAnsweredAndCancelEndsBothHalves) {
    tree().scenario("");
    const std::string id = launchStarted(true);
    RateUpdate update{5000, 100, 2};
    manager->ControlJob(ControlTargetRate | ControlMinRate, &update, id.c_str());
    ASSERT_TRUE(recorder.waitFor(false, Notification));
    JobStats s;
    manager->GetJobStats(&s, id.c_str());
    EXPECT_EQ(s.targetRate, 5000u);
    EXPECT_EQ(s.minRate, 100u);
    FreeJobStats(s);

    manager->CancelJob(id.c_str());
    ASSERT_TRUE(recorder.waitFor(false, SessionError));
    ASSERT_TRUE(recorder.waitFor(true, SessionError));
    EXPECT_EQ(recorder.of(false, SessionError)[0].errorCode, 28u);
    EXPECT_EQ(recorder.of(true, SessionError)[0].errorCode, 28u);
    EXPECT_EQ(tvcpharness::waitForRecord(tree().record(id)).exitCode, 28);
    EXPECT_EQ(tvcpharness::waitForRecord(tree().record(id + ".peer")).exitCode, 28);
}

// Slow mode, and a local half killed mid-file: the peer half reports the
// lost session and no partial file is left, under the final name or beside it.
TEST_F(TvcpSync, KilledMidFileLeavesNoPartialFile) {
    tree().scenario("chunk-size 4\nstats-delay-ms 100\n");
    tvcpharness::writeFile(local + "/slow", std::string(400, 's'));
    const std::string id = launchStarted(true);
    const std::string target = remote + "/slow";
    manager->AddSourcePath(id.c_str(), (local + "/slow").c_str(), target.c_str(), 0, 0);
    ASSERT_TRUE(recorder.waitFor(true, Progress, 2));
    // The local half's process id is the SessionId of its INIT.
    tvcpharness::Record r = tvcpharness::readRecord(tree().record(id));
    ASSERT_FALSE(r.sent.empty());
    const std::string& init = r.sent[0];
    size_t at = init.find("SessionId: ");
    ASSERT_NE(at, std::string::npos);
    pid_t pid = (pid_t)std::stol(init.substr(at + 11));
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    ASSERT_TRUE(recorder.waitFor(true, SessionError));
    EXPECT_EQ(recorder.of(true, SessionError)[0].errorCode, 39u);
    EXPECT_EQ(tvcpharness::waitForRecord(tree().record(id + ".peer")).exitCode, 39);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(fs::exists(target + ".tvcp-partial"));
}

// The link only takes the peer half it started: a caller with another token
// is cut off. Here the "ssh" is a script that never starts a peer half.
TEST_F(TvcpSync, LinkRefusesAWrongToken) {
    const std::string fakeSsh = dir.file("fake-ssh");
    std::ofstream(fakeSsh) << "#!/bin/sh\n/bin/sleep 3\n";
    fs::permissions(fakeSsh, fs::perms::owner_all);
    tree().scenario("ssh-peer yes\nssh-program " + fakeSsh + "\n");
    const std::string id = launch(true, extraOptions());
    std::string port;
    for (int i = 0; i < 3000 && port.empty(); ++i) {
        for (const std::string& a : tvcpharness::readRecord(tree().record(id)).peerArgv)
            if (a.find("--sync-peer=") != std::string::npos) port = a.substr(a.find('=') + 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(port.empty());
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons((uint16_t)std::stoi(port));
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, (sockaddr*)&sin, sizeof sin), 0);
    const std::string hello = std::string("\0\0\0\x06", 4) + "Hwrong";
    ASSERT_EQ(::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL), (ssize_t)hello.size());
    timeval tv{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char c;
    EXPECT_EQ(recv(fd, &c, 1, 0), 0);  // closed by the local half
    close(fd);
    ASSERT_TRUE(recorder.waitFor(false, SessionError));
    EXPECT_EQ(recorder.of(false, SessionError)[0].errorCode, 12u);
    tvcpharness::Record r = tvcpharness::waitForRecord(tree().record(id));
    EXPECT_TRUE(r.hasNote("link refused: wrong token"));
    EXPECT_EQ(r.exitCode, 12);
    manager->RemoveJob(id.c_str());
}

// The peer half through a real sshd on loopback.
TEST_F(TvcpSync, PeerHalfThroughSsh) {
    Tavela::Testing::SshServer server;
    if (!server.start()) GTEST_SKIP() << server.skipReason();
    const std::string key = server.makeKey("tvcp_key");
    ASSERT_FALSE(key.empty());
    server.authorize(key);
    tree().scenario("ssh-peer yes\n");
    tvcpharness::writeFile(local + "/over-ssh", "over ssh");
    XferParams params;
    params.tcpPort = (uint16_t)server.port();
    const std::string id = launch(true, extraOptions(), params, LocationImpl("127.0.0.1", server.user(), "", {key}));
    ASSERT_TRUE(recorder.waitFor(false, SessionStart)) << server.log();
    ASSERT_TRUE(recorder.waitFor(true, SessionStart));
    move(id, local + "/over-ssh", remote + "/ssh/over-ssh");
    EXPECT_EQ(tvcpharness::readFile(remote + "/ssh/over-ssh"), "over ssh");
    stop(id);
    const std::vector<std::string> commands = server.commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_NE(commands[0].find(tree().program()), std::string::npos) << commands[0];
}

// The time options of the extra-options string: the received file keeps the
// source's modification time. A final name as long as the system allows
// still arrives (its partial name is a short one of its own).
TEST_F(TvcpSync, PreservedTimesAndLongNames) {
    tree().scenario("");
    tvcpharness::writeFile(local + "/old", "old");
    const timespec old[2] = {{1500000000, 0}, {1500000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (local + "/old").c_str(), old, 0), 0);
    const std::string longName(NAME_MAX, 'n');
    tvcpharness::writeFile(local + "/" + longName, "long");
    const std::string id = launch(true, extraOptions() + " --preserve-access-time  --preserve-modification-time ");
    ASSERT_TRUE(recorder.waitFor(true, SessionStart));
    move(id, local + "/old", remote + "/kept/old");
    move(id, local + "/" + longName, remote + "/long/" + longName);
    stop(id);
    struct stat st {};
    ASSERT_EQ(stat((remote + "/kept/old").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1500000000);
    EXPECT_EQ(st.st_atim.tv_sec, 1500000000);
    EXPECT_EQ(tvcpharness::readFile(remote + "/long/" + longName), "long");
    EXPECT_EQ(std::distance(fs::directory_iterator(remote + "/long"), fs::directory_iterator()), 1);
}

// A pause reaches the half that sends: in a pull job, the peer half.
TEST_F(TvcpSync, PausedPullWaitsForResume) {
    tree().scenario("");
    tvcpharness::writeFile(remote + "/paused", "paused");
    const std::string id = launchStarted(false);
    manager->ControlJob(ControlPause, nullptr, id.c_str());
    ASSERT_TRUE(recorder.waitFor(false, Notification));
    manager->AddSourcePath(id.c_str(), (remote + "/paused").c_str(), (local + "/paused").c_str(), 0, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(recorder.count(false, FileStarted) + recorder.count(true, FileStarted), 0u);
    manager->ControlJob(ControlResume, nullptr, id.c_str());
    ASSERT_TRUE(recorder.waitFor(false, FileStop));
    EXPECT_EQ(tvcpharness::readFile(local + "/paused"), "paused");
    stop(id);
}

// One field of a message the stand-in sent, from its record.
std::string fieldOf(const std::string& message, const std::string& name) {
    const std::string key = "\n" + name + ": ";
    size_t at = message.find(key);
    if (at == std::string::npos) return std::string();
    at += key.size();
    return message.substr(at, message.find('\n', at) - at);
}

// A half's reports of one file, as they follow each other in its record.
struct FileReports {
    std::string file, end;  // end: "STOP" or "FILEERROR"
    unsigned long long stats = 0, lastWritten = 0;
};

// The file reports a half sent, grouped while they follow each other: a
// file whose reports are cut by another file's, or that reports again after
// its end, shows as a second group.
std::vector<FileReports> fileReports(const tvcpharness::Record& r) {
    std::vector<FileReports> out;
    for (const std::string& m : r.sent) {
        const std::string type = fieldOf(m, "Type");
        if (type != "STATS" && type != "STOP" && type != "FILEERROR") continue;
        const std::string file = fieldOf(m, "File");
        if (out.empty() || out.back().file != file || !out.back().end.empty()) out.push_back({file, "", 0, 0});
        if (type == "STATS") {
            ++out.back().stats;
            out.back().lastWritten = std::stoull(fieldOf(m, "Written"));
        } else {
            out.back().end = type;
        }
    }
    return out;
}

// Many files added while the job is paused go between the halves together
// once it resumes. Each still takes its own way (in the kernel; over the link
// for a source the receiver may not open by its name, a link; read and
// written from another file system; a missing one not at all), and each half
// reports every file whole and in the order added: one STATS per 64 KiB
// chunk, then STOP or FILEERROR, never cut by another file's reports.
TEST_F(TvcpSync, FilesInFlightTogetherKeepTheirOrder) {
    OtherFileSystemDir other;
    ASSERT_FALSE(other.path.empty());
    // The halves' chunk when the scenario names none: one STATS per megabyte.
    const unsigned long long kChunk = 1048576;
    for (bool push : {true, false}) {
        SCOPED_TRACE(push ? "push" : "pull");
        recorder.clear();
        tree().scenario("");
        const std::string from = push ? local : remote, to = push ? remote : local;
        struct Item {
            std::string source, target, contents;
            const char* copy;
            bool missing;
        };
        std::vector<Item> items;
        for (int i = 0; i < 40; ++i) {
            const std::string name = std::to_string(i);
            Item it{from + "/many/" + name, to + "/got/" + name, "file " + name, "kernel", false};
            if (i == 3) it.contents.clear();
            // Several copy pieces, whose progress the receiver passes back.
            if (i == 7) it.contents = std::string(5 * 1048576 + 5, 'b');
            if (i == 11) it.copy = "link";
            if (i == 19) {
                it.source = other.path + "/" + name;
                it.copy = "read-write";
            }
            if (i == 23) it.missing = true;
            if (!it.missing && i != 11) tvcpharness::writeFile(it.source, it.contents);
            if (i == 11) {
                tvcpharness::writeFile(from + "/many/real-" + name, it.contents);
                fs::create_symlink(from + "/many/real-" + name, it.source);
            }
            items.push_back(it);
        }
        const std::string id = launchStarted(push);
        manager->ControlJob(ControlPause, nullptr, id.c_str());
        ASSERT_TRUE(recorder.waitFor(false, Notification));
        for (const Item& it : items) manager->AddSourcePath(id.c_str(), it.source.c_str(), it.target.c_str(), 0, 0);
        manager->ControlJob(ControlResume, nullptr, id.c_str());
        for (bool remoteHalf : {false, true}) {
            for (int i = 0; i < 6000 &&
                            recorder.count(remoteHalf, FileStop) + recorder.count(remoteHalf, FileError) < items.size();
                 ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        stop(id);

        for (const Item& it : items) {
            if (it.missing)
                EXPECT_FALSE(fs::exists(it.target));
            else
                EXPECT_EQ(tvcpharness::readFile(it.target), it.contents) << it.target;
        }
        tvcpharness::Record sender = tvcpharness::waitForRecord(tree().record(push ? id : id + ".peer"));
        tvcpharness::Record receiver = tvcpharness::waitForRecord(tree().record(push ? id + ".peer" : id));
        EXPECT_EQ(sender.exitCode, 0);
        EXPECT_EQ(receiver.exitCode, 0);
        for (bool sending : {true, false}) {
            SCOPED_TRACE(sending ? "sender" : "receiver");
            const std::vector<FileReports> reports = fileReports(sending ? sender : receiver);
            ASSERT_EQ(reports.size(), items.size());
            for (size_t i = 0; i < items.size(); ++i) {
                const Item& it = items[i];
                const unsigned long long size = it.contents.size();
                EXPECT_EQ(reports[i].file, sending ? it.source : it.target);
                EXPECT_EQ(reports[i].end, it.missing ? "FILEERROR" : "STOP") << i;
                EXPECT_EQ(reports[i].stats, it.missing ? 0 : std::max(1ull, (size + kChunk - 1) / kChunk)) << i;
                EXPECT_EQ(reports[i].lastWritten, it.missing ? 0 : size) << i;
            }
        }
        // The receiving half's way for each file it wrote.
        ASSERT_EQ(receiver.moved.size(), items.size() - 1);
        for (size_t i = 0, m = 0; i < items.size(); ++i) {
            if (items[i].missing) continue;
            EXPECT_EQ(receiver.moved[m].target, items[i].target);
            if (!items[i].contents.empty()) {
                EXPECT_EQ(receiver.moved[m].copy, items[i].copy) << i;
            }
            ++m;
        }
    }
}

// A cancel while files are in flight ends both halves with 28 and splits the
// files cleanly wherever it lands: each file the receiving half reported is
// whole under its name and no other file or partial file lies there, and the
// sending half reported none that the receiving half did not.
TEST_F(TvcpSync, CancelSplitsTheFilesInFlight) {
    for (bool push : {true, false}) {
        SCOPED_TRACE(push ? "push" : "pull");
        recorder.clear();
        tree().scenario("");
        const std::string from = push ? local : remote, to = push ? remote : local;
        const std::string folder = push ? "/cancel-push" : "/cancel-pull";
        std::vector<std::string> contents;
        for (int i = 0; i < 30; ++i) {
            contents.push_back(std::string(262144, (char)('a' + i % 26)) + std::to_string(i));
            tvcpharness::writeFile(from + folder + "/" + std::to_string(i), contents.back());
        }
        const std::string id = launchStarted(push);
        for (size_t i = 0; i < contents.size(); ++i) {
            const std::string name = folder + "/" + std::to_string(i);
            manager->AddSourcePath(id.c_str(), (from + name).c_str(), (to + name).c_str(), 0, 0);
        }
        ASSERT_TRUE(recorder.waitFor(push, FileStop));
        manager->CancelJob(id.c_str());
        ASSERT_TRUE(recorder.waitFor(false, SessionError));
        ASSERT_TRUE(recorder.waitFor(true, SessionError));
        tvcpharness::Record sender = tvcpharness::waitForRecord(tree().record(push ? id : id + ".peer"));
        tvcpharness::Record receiver = tvcpharness::waitForRecord(tree().record(push ? id + ".peer" : id));
        EXPECT_EQ(sender.exitCode, 28);
        EXPECT_EQ(receiver.exitCode, 28);
        std::vector<bool> received(contents.size(), false);
        for (const FileReports& r : fileReports(receiver)) {
            EXPECT_EQ(r.end, "STOP") << r.file;
            for (size_t i = 0; i < contents.size(); ++i)
                if (r.file == to + folder + "/" + std::to_string(i)) received[i] = true;
        }
        for (const FileReports& r : fileReports(sender)) {
            if (r.end.empty()) continue;  // progress of a file cut by the cancel
            EXPECT_EQ(r.end, "STOP") << r.file;
            for (size_t i = 0; i < contents.size(); ++i)
                if (r.file == from + folder + "/" + std::to_string(i)) {
                    EXPECT_TRUE(received[i]) << i;
                }
        }
        for (size_t i = 0; i < contents.size(); ++i) {
            const std::string target = to + folder + "/" + std::to_string(i);
            if (received[i])
                EXPECT_EQ(tvcpharness::readFile(target), contents[i]) << i;
            else
                EXPECT_FALSE(fs::exists(target)) << i;
        }
        for (const auto& entry : fs::directory_iterator(to + folder))
            EXPECT_EQ(entry.path().filename().string().find(".tvcp-partial"), std::string::npos) << entry.path();
        manager->RemoveJob(id.c_str());
    }
}

// Slow mode: each file waits before its first byte.
TEST_F(TvcpSync, SlowModeDelaysEachFile) {
    tree().scenario("file-delay-ms 600\n");
    tvcpharness::writeFile(local + "/later", "later");
    const std::string id = launchStarted(true);
    manager->AddSourcePath(id.c_str(), (local + "/later").c_str(), (remote + "/later").c_str(), 0, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(recorder.count(false, FileStarted) + recorder.count(true, FileStarted), 0u);
    EXPECT_FALSE(fs::exists(remote + "/later"));
    ASSERT_TRUE(recorder.waitFor(true, FileStop));
    EXPECT_EQ(tvcpharness::readFile(remote + "/later"), "later");
    stop(id);
}

// The local half alone (no remote command), started with an empty
// environment and closed standard streams against a bare listener: it
// copies each START itself and reports as the sending side.
TEST(TvcpSyncAlone, LocalHalfWithoutPeerAndEmptyEnvironment) {
    TempDir dir("tvcpsync_alone");
    tree().scenario("");
    tvcpharness::writeFile(dir.file("in/a.txt"), "alone");
    tvcpharness::Listener listener;
    tvcpharness::Child child({tree().program(), "-M" + listener.port(), "-q", "-ujob-alone", "--keepalive",
                              "--subprocess-mode", "--mode=send", "--host=h", "--user=\"u\"", ""},
                             {});
    ASSERT_TRUE(listener.accept());
    tvcpharness::Msg init, session, stop;
    ASSERT_TRUE(listener.readUntil(TV_MGMT_INIT, &init));
    EXPECT_EQ(init.get(TV_MGMT_F_UserStr), "job-alone");
    EXPECT_EQ(init.get(TV_MGMT_F_Remote), "No");
    EXPECT_EQ(init.get(TV_MGMT_F_Direction), "Send");
    EXPECT_EQ(init.get(TV_MGMT_F_Cookie), "");
    ASSERT_TRUE(listener.readUntil(TV_MGMT_SESSION, &session));
    const std::string target = dir.file("out/deep/er/a.txt");
    ASSERT_TRUE(
        listener.send(TV_MGMT_START, {{TV_MGMT_F_Source, dir.file("in/a.txt")}, {TV_MGMT_F_Destination, target}}));
    ASSERT_TRUE(listener.readUntil(TV_MGMT_STOP, &stop));
    EXPECT_EQ(stop.get(TV_MGMT_F_File), dir.file("in/a.txt"));
    EXPECT_EQ(listener.count(TV_MGMT_STATS), 1);
    EXPECT_EQ(tvcpharness::readFile(target), "alone");
    ASSERT_TRUE(listener.send(TV_MGMT_DONE, {}));
    ASSERT_TRUE(listener.readUntil(TV_MGMT_DONE));
    int status = child.wait(60);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    tvcpharness::Record r = tvcpharness::readRecord(tree().record("job-alone"));
    EXPECT_TRUE(r.env.empty());
    EXPECT_EQ(r.moved.size(), 1u);
    fs::remove(tree().record("job-alone"));
}

}  // namespace
