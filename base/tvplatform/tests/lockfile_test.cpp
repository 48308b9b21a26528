// Lock files on a real folder: the holder's line, valid, stale, empty and
// future-dated locks, takeover, a crashed holder on this computer replaced at
// once while live and foreign holders are not, the refresh worker keeping the
// file fresh and noticing a takeover, release, and child processes racing for
// one stale or abandoned lock.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "TempDir.h"
#include "tvplatform/tv_lockfile.h"
#include "tvplatform/tv_sysinfo.h"

namespace {

// Records the waits a lock asks for between its staleness findings and
// spends none of them.
struct Pacer {
    static void Sleep(void* user, unsigned long ms) { static_cast<Pacer*>(user)->sleeps.push_back(ms); }
    std::vector<unsigned long> sleeps;
    tv_lockfile_pace pace{&Pacer::Sleep, this, 0};
};

// Polls until done() holds, at most ten seconds.
template <class Done>
bool Eventually(Done done) {
    for (int i = 0; i < 10000; i++) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

class LockFile : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(tmp_.path().empty());
        dir_ = tmp_.path();
        name_ = dir_ + "/snapshot.db";
        lck_ = name_ + ".lck";
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    static void Write(const std::string& path, const std::string& text) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }
    // Dates the file's modification time seconds_ago into the past (negative: future).
    static void Age(const std::string& path, long seconds_ago) {
        struct timespec ts[2];
        ts[0].tv_sec = ts[1].tv_sec = time(nullptr) - seconds_ago;
        ts[0].tv_nsec = ts[1].tv_nsec = 0;
        ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), ts, 0));
    }
    static long MTime(const std::string& path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? (long)st.st_mtime : -1;
    }
    static bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }
    // Files in the folder other than the lock and the test's own (probe,
    // aside and takeover files must not linger).
    std::vector<std::string> Leftovers() {
        std::vector<std::string> out;
        DIR* d = opendir(dir_.c_str());
        while (struct dirent* e = d ? readdir(d) : nullptr) {
            std::string n = e->d_name;
            if (n != "." && n != ".." && n != "snapshot.db.lck" && n != "winners" && n != "barrier") out.push_back(n);
        }
        if (d) closedir(d);
        return out;
    }

    // A holder's line as this layer writes it, for this computer.
    static std::string LocalLine(long pid) {
        const char* host = "";
        EXPECT_EQ(0, tv_hostname_ptr(&host));
        return std::to_string(pid) + ":0b5e6d7c-1a2b-4c3d-8e9f-a0b1c2d3e4f5:" + std::string(host) + "\n";
    }
    // The id of a process that has ended and been reaped.
    static pid_t DeadPid() {
        pid_t pid = fork();
        if (pid == 0) _exit(0);
        int status = 0;
        waitpid(pid, &status, 0);
        return pid;
    }
    // Child processes that find the lock file as it is and line up after
    // judging it (see LineUp); the counts of those that held it and of those
    // refused.
    void Race(int contenders, int* held, int* refused);

    TempDir tmp_{"tv_lockfile"};
    std::string dir_, name_, lck_;
};

TEST_F(LockFile, HolderLineAndRelease) {
    tv_lockfile lock;
    ASSERT_EQ(TV_OK, tv_lockfile_acquire_once(&lock, name_.c_str(), 10));
    std::string line = Read(lck_);
    const char* host = "";
    EXPECT_EQ(0, tv_hostname_ptr(&host));
    std::regex form(std::to_string(getpid()) +
                    ":[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}:" + std::string(host) + "\n");
    EXPECT_TRUE(std::regex_match(line, form)) << line;
    EXPECT_EQ(line, std::string(lock.line));
    EXPECT_EQ(line.substr(line.find(':') + 1, 36), std::string(lock.uuid));

    // a second taker finds it valid
    tv_lockfile other;
    {
        LogCapture log(0, 0);
        EXPECT_EQ(TV_ELOCKED, tv_lockfile_acquire_once(&other, name_.c_str(), 10));
        EXPECT_TRUE(log.Has("Lockfile valid: " + line)) << log.Text();
    }
    EXPECT_EQ(TV_OK, tv_lockfile_release(&lock));
    EXPECT_FALSE(Exists(lck_));

    // A record that holds no lock is told so, and changes nothing: not even
    // the file a new holder has made in the meantime.
    ASSERT_EQ(TV_OK, tv_lockfile_acquire_once(&other, name_.c_str(), 10));
    const std::string others = Read(lck_);
    {
        LogCapture log(0, 0);
        EXPECT_EQ(TV_EINVAL, tv_lockfile_release(&lock));  // released already
        EXPECT_TRUE(log.Has("Lockfile is not locked by me")) << log.Text();
    }
    EXPECT_EQ(others, Read(lck_));
    EXPECT_EQ(TV_OK, tv_lockfile_release(&other));
    tv_lockfile never{};
    EXPECT_EQ(TV_EINVAL, tv_lockfile_release(&never));  // never acquired
}

TEST_F(LockFile, BadArguments) {
    tv_lockfile lock;
    EXPECT_EQ(TV_EINVAL, tv_lockfile_acquire_once(&lock, name_.c_str(), 1));
    EXPECT_EQ(TV_EINVAL, tv_lockfile_acquire_once(&lock, "", 10));
    EXPECT_EQ(TV_EINVAL, tv_lockfile_acquire_once(&lock, nullptr, 10));
    EXPECT_EQ(TV_EINVAL, tv_lockfile_acquire_once(nullptr, name_.c_str(), 10));
    EXPECT_EQ(TV_EINVAL, tv_lockfile_start_worker(nullptr));
    memset(&lock, 0, sizeof lock);
    LogCapture log(0, 0);
    EXPECT_EQ(TV_EINVAL, tv_lockfile_start_worker(&lock));
    EXPECT_TRUE(log.Has("Lockfile is not locked by me"));
}

TEST_F(LockFile, CreatesMissingParents) {
    std::string deep = dir_ + "/x/y/db";
    tv_lockfile lock;
    ASSERT_EQ(TV_OK, tv_lockfile_acquire_once(&lock, deep.c_str(), 10));
    EXPECT_TRUE(Exists(deep + ".lck"));
    EXPECT_EQ(TV_OK, tv_lockfile_release(&lock));
}

struct ExistingCase {
    const char* content;
    long age;  // seconds; negative is in the future
    tv_err_t rc;
    bool taken_over;
};

TEST_F(LockFile, ExistingLocks) {
    std::vector<ExistingCase> cases = {
        {"4242:old-holder:elsewhere\n", 5, TV_ELOCKED, false},
        {"4242:old-holder:elsewhere\n", 30, TV_OK, true},
        {"", 3, TV_ELOCKED, false},  // an empty file is judged by its age like any other
        {"", 30, TV_OK, true},
        {"4242:old-holder:elsewhere\n", -3600, TV_ELOCKSKEW, false},
    };
    for (const auto& c : cases) {
        Write(lck_, c.content);
        Age(lck_, c.age);
        LogCapture log(0, 0);
        tv_lockfile lock;
        Pacer pacer;
        EXPECT_EQ(c.rc, tv_lockfile_acquire_once_paced(&lock, name_.c_str(), 10, &pacer.pace)) << c.age;
        if (c.taken_over) {
            EXPECT_EQ(std::string(lock.line), Read(lck_));
            EXPECT_EQ(pacer.sleeps, (std::vector<unsigned long>{1000, 1000})) << "three findings a second apart";
            EXPECT_TRUE(log.Has("Lock file is stale, taking over."));
            EXPECT_EQ(TV_OK, tv_lockfile_release(&lock));
        } else {
            EXPECT_EQ(c.content, Read(lck_)) << "left alone";
            EXPECT_TRUE(pacer.sleeps.empty()) << "decided at the first finding";
        }
        EXPECT_TRUE(Leftovers().empty());
        unlink(lck_.c_str());
    }
}

// The line decides whether a fresh lock can be taken at once: only a process
// of this computer that no longer exists has given it up. Everything else
// keeps the staleness rule (a fresh file is refused without waiting; an old
// one is taken after the three findings).
TEST_F(LockFile, CrashedHolderOnThisComputer) {
    const char* host = "";
    ASSERT_EQ(TV_OK, tv_hostname_ptr(&host));
    ASSERT_TRUE(host && *host);
    const std::string dead = std::to_string(DeadPid());
    const std::string uuid = "0b5e6d7c-1a2b-4c3d-8e9f-a0b1c2d3e4f5";
    struct Case {
        std::string content;
        long age;
        tv_err_t rc;
        const char* why;
    };
    std::vector<Case> cases = {
        {LocalLine(std::stoi(dead)), 0, TV_OK, "ended process here: taken at once"},
        {LocalLine(getpid()), 0, TV_ELOCKED, "this process still runs"},
        {LocalLine(1), 0, TV_ELOCKED, "a process that exists (signalling it may be refused)"},
        {dead + ":" + uuid + ":" + host + "-other\n", 0, TV_ELOCKED, "another computer"},
        {dead + ":" + uuid + ":" + host + "-other\n", 30, TV_OK, "another computer, stale"},
        {dead + ":" + uuid + ":" + host, 0, TV_ELOCKED, "line without its end"},
        {dead + ":" + uuid + ":\n", 0, TV_ELOCKED, "no computer"},
        {dead + ":not-a-uuid-at-all-not-a-uuid-at-all:" + host + "\n", 0, TV_ELOCKED, "bad uuid"},
        {dead + "x:" + uuid + ":" + host + "\n", 0, TV_ELOCKED, "bad process id"},
        {"0:" + uuid + ":" + host + "\n", 0, TV_ELOCKED, "process id 0 (a process group)"},
        {"-" + dead + ":" + uuid + ":" + host + "\n", 0, TV_ELOCKED, "negative process id"},
        {"99999999999:" + uuid + ":" + host + "\n", 0, TV_ELOCKED, "process id too long"},
        {dead + ":" + uuid + ":" + host + "\n", -3600, TV_ELOCKSKEW, "ended process, future date: as today"},
        {"x" + dead + ":" + uuid + ":" + host + "\n", 30, TV_OK, "malformed, stale"},
    };
    for (const auto& c : cases) {
        Write(lck_, c.content);
        Age(lck_, c.age);
        LogCapture log(0, 0);
        tv_lockfile lock;
        Pacer pacer;
        EXPECT_EQ(c.rc, tv_lockfile_acquire_once_paced(&lock, name_.c_str(), 10, &pacer.pace)) << c.why;
        if (c.rc == TV_OK) {
            EXPECT_EQ(std::string(lock.line), Read(lck_)) << c.why;
            if (c.age == 0) {
                EXPECT_TRUE(pacer.sleeps.empty()) << c.why << ": taken without waiting";
                EXPECT_TRUE(log.Has("Lock holder process " + dead + " on this computer has ended, taking over."))
                    << log.Text();
            } else {
                EXPECT_EQ(pacer.sleeps, (std::vector<unsigned long>{1000, 1000})) << c.why;
                EXPECT_TRUE(log.Has("Lock file is stale, taking over.")) << c.why;
            }
            EXPECT_EQ(TV_OK, tv_lockfile_release(&lock));
        } else {
            EXPECT_EQ(c.content, Read(lck_)) << c.why << ": left alone";
            EXPECT_TRUE(pacer.sleeps.empty()) << c.why << ": refused without waiting";
        }
        EXPECT_TRUE(Leftovers().empty()) << c.why;
        unlink(lck_.c_str());
    }
}

// A real child holds the lock with its refresh worker: a restarted process
// on this computer is refused while the child lives, and takes the lock at
// once after the child has been killed without releasing it.
TEST_F(LockFile, LiveChildHoldsKilledChildGivesUp) {
    int ready[2];
    ASSERT_EQ(0, pipe(ready));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        tv_lockfile lock;
        if (tv_lockfile_acquire(&lock, name_.c_str(), 10) != TV_OK) _exit(1);
        if (write(ready[1], "r", 1) != 1) _exit(2);
        for (;;) pause();  // killed by the parent
    }
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(1, read(ready[0], &c, 1));
    close(ready[0]);
    const std::string line = Read(lck_);
    EXPECT_EQ(0u, line.find(std::to_string(child) + ":")) << line;

    tv_lockfile lock;
    EXPECT_EQ(TV_ELOCKED, tv_lockfile_acquire_once(&lock, name_.c_str(), 10));
    EXPECT_EQ(line, Read(lck_));

    ASSERT_EQ(0, kill(child, SIGKILL));
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_EQ(line, Read(lck_)) << "a killed holder leaves its file";
    Pacer pacer;
    EXPECT_EQ(TV_OK, tv_lockfile_acquire_once_paced(&lock, name_.c_str(), 120, &pacer.pace));
    EXPECT_TRUE(pacer.sleeps.empty()) << "taken without waiting";
    EXPECT_EQ(std::string(lock.line), Read(lck_));
    EXPECT_EQ(TV_OK, tv_lockfile_release(&lock));
    EXPECT_TRUE(Leftovers().empty());
}

TEST_F(LockFile, WorkerKeepsTheFileFreshAndReleaseDeletesIt) {
    tv_lockfile lock;
    LogCapture log(1, 1);
    const tv_lockfile_pace quick{nullptr, nullptr, 10};  // rounds 10 ms apart
    ASSERT_EQ(TV_OK, tv_lockfile_acquire_paced(&lock, name_.c_str(), 10, &quick));
    Age(lck_, 100);
    EXPECT_TRUE(Eventually([&] { return MTime(lck_) >= (long)time(nullptr) - 3; }))
        << "the worker renews the modification time";
    EXPECT_EQ(std::string(lock.line), Read(lck_)) << "content unchanged";
    EXPECT_FALSE(tv_lockfile_is_lost(&lock));

    // a second taker still finds it valid
    tv_lockfile other;
    EXPECT_EQ(TV_ELOCKED, tv_lockfile_acquire_once(&other, name_.c_str(), 10));

    EXPECT_EQ(TV_EINVAL, tv_lockfile_start_worker(&lock));  // already running
    EXPECT_EQ(TV_OK, tv_lockfile_release(&lock));
    EXPECT_FALSE(Exists(lck_));
    EXPECT_TRUE(log.Has("Lockfile worker thread started"));
    EXPECT_TRUE(log.Has("Lockfile worker thread finished"));
}

TEST_F(LockFile, WorkerNoticesATakeover) {
    tv_lockfile lock;
    LogCapture log(0, 0);
    const tv_lockfile_pace quick{nullptr, nullptr, 10};  // rounds 10 ms apart
    ASSERT_EQ(TV_OK, tv_lockfile_acquire_paced(&lock, name_.c_str(), 10, &quick));
    const std::string intruder = "777:someone-else:elsewhere\n";
    Write(lck_, intruder);
    EXPECT_TRUE(Eventually([&] { return tv_lockfile_is_lost(&lock) != 0; }));
    EXPECT_EQ(TV_ELOCKED, tv_lockfile_release(&lock));
    EXPECT_EQ(intruder, Read(lck_)) << "the other holder's file is left alone";
    EXPECT_TRUE(log.Has("Lockfile was taken over by another process: " + intruder));
}

TEST_F(LockFile, ReleaseChecksTheFile) {
    tv_lockfile lock;
    ASSERT_EQ(TV_OK, tv_lockfile_acquire_once(&lock, name_.c_str(), 10));
    Write(lck_, "");
    EXPECT_EQ(TV_ELOCKINVAL, tv_lockfile_release(&lock));
    EXPECT_TRUE(Exists(lck_));
    unlink(lck_.c_str());
    LogCapture log(0, 0);
    EXPECT_EQ(TV_ENOENT, tv_lockfile_release(&lock));
    EXPECT_TRUE(log.Has("Unable to check lock file before release"));
}

TEST_F(LockFile, ErrorTexts) {
    struct Case {
        tv_err_t code;
        const char* text;
    };
    std::vector<Case> cases = {
        {TV_EPERM, "permission denied"},
        {TV_EACCES, "access denied"},
        {TV_ENOMEM, "out of memory"},
        {TV_ENOSPC, "out of disk space"},
        {TV_EIO, "I/O error"},
        {TV_ELOCKED, "locked by another process"},
        {TV_ELOCKINVAL, "invalid lock file"},
        {TV_ELOCKSKEW, "clock skew detected"},
    };
    char buf[128];
    for (const auto& c : cases) EXPECT_STREQ(c.text, tv_lockfile_strerror(c.code, buf, sizeof buf));
    char expect[128];
    EXPECT_STREQ(tv_err_desc(TV_ENOENT, expect, sizeof expect), tv_lockfile_strerror(TV_ENOENT, buf, sizeof buf));
}

// Lines the contenders up after each has judged the lock stale or
// abandoned: each marks its arrival and waits until all have, then they go
// on in turn, each once the one before has come to its decision, so that the
// later ones come to a lock file the first has already replaced with its own.
std::string g_barrier_dir;
int g_contenders, g_my_turn;

void Mark(const std::string& what) {
    const std::string path = g_barrier_dir + "/" + what;
    close(open(path.c_str(), O_WRONLY | O_CREAT, 0644));
}

int Marks(const char* prefix) {
    int n = 0;
    DIR* d = opendir(g_barrier_dir.c_str());
    while (struct dirent* e = d ? readdir(d) : nullptr) n += strncmp(e->d_name, prefix, strlen(prefix)) == 0;
    if (d) closedir(d);
    return n;
}

void LineUp(const char*) {
    Mark("judged." + std::to_string(getpid()));
    Eventually([] { return Marks("judged.") >= g_contenders; });
    const std::string before = "decided." + std::to_string(g_my_turn - 1);
    if (g_my_turn > 0) Eventually([&] { return Marks(before.c_str()) > 0; });
}

void LockFile::Race(int contenders, int* held, int* refused) {
    const std::string winners = dir_ + "/winners";
    const std::string barrier = dir_ + "/barrier";
    ASSERT_EQ(0, mkdir(barrier.c_str(), 0755));
    int go[2];
    ASSERT_EQ(0, pipe(go));
    std::vector<pid_t> kids;
    for (int i = 0; i < contenders; i++) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(go[1]);
            char c;
            if (read(go[0], &c, 1) != 0) _exit(5);  // released when the parent closes its end
            g_barrier_dir = barrier;
            g_contenders = contenders;
            g_my_turn = i;
            tv_lockfile_set_takeover_hook(LineUp);
            tv_lockfile lock;
            Pacer pacer;  // the staleness findings need not wait
            tv_err_t rc = tv_lockfile_acquire_once_paced(&lock, name_.c_str(), 10, &pacer.pace);
            Mark("decided." + std::to_string(i));
            if (rc != TV_OK) _exit(1);
            int fd = open(winners.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (write(fd, "w", 1) != 1) _exit(6);
            close(fd);
            // Work while holding until every contender has decided; a second
            // holder would have replaced the file.
            if (!Eventually([&] { return Marks("decided.") >= contenders; })) _exit(9);
            if (Read(lck_) != lock.line) _exit(7);
            _exit(tv_lockfile_release(&lock) == TV_OK ? 0 : 8);
        }
        kids.push_back(pid);
    }
    close(go[0]);
    close(go[1]);
    *held = *refused = 0;
    for (pid_t pid : kids) {
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        ASSERT_TRUE(WIFEXITED(status));
        int code = WEXITSTATUS(status);
        if (code == 0)
            ++*held;
        else if (code == 1)
            ++*refused;
        else
            ADD_FAILURE() << "child exit " << code;
    }
    EXPECT_EQ("w", Read(winners));
    EXPECT_FALSE(Exists(lck_));
    EXPECT_TRUE(Leftovers().empty());
}

// Several processes find the same stale lock at the same moment; exactly one
// may come away holding it, and it must still hold it while it works.
TEST_F(LockFile, ChildProcessesRaceForAStaleLock) {
    Write(lck_, "4242:dead-holder:elsewhere\n");
    Age(lck_, 60);
    int held = 0, refused = 0;
    Race(4, &held, &refused);
    EXPECT_EQ(1, held);
    EXPECT_EQ(3, refused);
}

// Restarted processes all find the fresh lock of a crashed holder on this
// computer. The first replaces it with its own; the file it leaves may reuse
// the old one's inode within the same second, so the later ones must tell it
// apart by its line and be refused.
TEST_F(LockFile, ChildProcessesRaceForACrashedHoldersLock) {
    Write(lck_, LocalLine(DeadPid()));
    int held = 0, refused = 0;
    Race(4, &held, &refused);
    EXPECT_EQ(1, held);
    EXPECT_EQ(3, refused);
}

}  // namespace
