// Named events: the system names made from event names, set and wait with
// auto-reset, time-outs, the mode and owner of the semaphore, and a launcher
// in a child process that waits for the event this process sets.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "plat_startup_event.h"

extern char** environ;

namespace {

// A name of this test process's own, removed again afterwards.
class EventName {
public:
    explicit EventName(const char* what)
        : m_name(std::string("Local\\TvTest_") + what + "_" + std::to_string(getpid())) {
        plat_event_remove(m_name.c_str());
    }
    ~EventName() { plat_event_remove(m_name.c_str()); }
    const char* c_str() const { return m_name.c_str(); }
    std::string shmFile() const {
        char sys[NAME_MAX + 1];
        plat_event_system_name(m_name.c_str(), static_cast<unsigned>(geteuid()), sys, sizeof sys);
        return std::string("/dev/shm/sem.") + (sys + 1);
    }

private:
    std::string m_name;
};

// Runs the waiter program on the event; its pid.
pid_t spawnWaiter(const char* name, int timeoutMs) {
    const std::string timeout = std::to_string(timeoutMs);
    char* argv[] = {const_cast<char*>(EVENT_WAITER_PATH), const_cast<char*>(name), const_cast<char*>(timeout.c_str()),
                    nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, EVENT_WAITER_PATH, nullptr, nullptr, argv, environ) != 0) return -1;
    return pid;
}

int exitStatus(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST(StartupEvent, SystemNames) {
    struct Case {
        const char* name;
        unsigned uid;
        int rc;
        const char* expected;
    } cases[] = {
        {PLAT_STARTUP_EVENT_NAME, 1000, PLAT_EVENT_OK, "/TvDrive_AppStartup.1000"},
        {"Local\\TvDrive_AppStartup", 0, PLAT_EVENT_OK, "/TvDrive_AppStartup.0"},
        {"Plain", 7, PLAT_EVENT_OK, "/Plain.7"},
        {"Local\\a\\b/c", 5, PLAT_EVENT_OK, "/a_b_c.5"},
        {"Local\\", 5, PLAT_EVENT_BAD_NAME, ""},
        {"", 5, PLAT_EVENT_BAD_NAME, ""},
        {nullptr, 5, PLAT_EVENT_BAD_NAME, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "<null>");
        char out[NAME_MAX + 1] = "";
        ASSERT_EQ(c.rc, plat_event_system_name(c.name, c.uid, out, sizeof out));
        if (c.rc == PLAT_EVENT_OK) {
            EXPECT_STREQ(c.expected, out);
        }
    }
    const std::string tooLong(300, 'n');
    char out[NAME_MAX + 1];
    EXPECT_EQ(PLAT_EVENT_BAD_NAME, plat_event_system_name(tooLong.c_str(), 1, out, sizeof out));
}

TEST(StartupEvent, SetIsAutoResetAndWaitTimesOut) {
    EventName name("autoreset");
    EXPECT_EQ(PLAT_EVENT_TIMEOUT, plat_event_wait(name.c_str(), 0));
    ASSERT_EQ(PLAT_EVENT_OK, plat_event_set(name.c_str()));
    ASSERT_EQ(PLAT_EVENT_OK, plat_event_set(name.c_str()));  // set twice: still set once
    EXPECT_EQ(PLAT_EVENT_OK, plat_event_wait(name.c_str(), 0));
    EXPECT_EQ(PLAT_EVENT_TIMEOUT, plat_event_wait(name.c_str(), 50));
}

TEST(StartupEvent, MadeForItsUserOnly) {
    EventName name("mode");
    ASSERT_EQ(PLAT_EVENT_OK, plat_event_set(name.c_str()));
    struct stat st;
    if (stat(name.shmFile().c_str(), &st) != 0) GTEST_SKIP() << "named semaphores are not files here";
    EXPECT_EQ(0600u, st.st_mode & 0777u);
    EXPECT_EQ(geteuid(), st.st_uid);
}

TEST(StartupEvent, AnEventOfAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "handing a semaphore to another user needs root";
    EventName name("foreign");
    ASSERT_EQ(PLAT_EVENT_OK, plat_event_set(name.c_str()));
    const std::string file = name.shmFile();
    struct stat st;
    if (stat(file.c_str(), &st) != 0) GTEST_SKIP() << "named semaphores are not files here";
    ASSERT_EQ(0, chown(file.c_str(), 65534, 65534));
    EXPECT_EQ(PLAT_EVENT_FOREIGN, plat_event_set(name.c_str()));
    EXPECT_EQ(PLAT_EVENT_FOREIGN, plat_event_wait(name.c_str(), 0));
}

TEST(StartupEvent, ALauncherInAnotherProcessSeesTheEvent) {
    EventName name("launcher");
    // Waiting already or not yet, the launcher sees the set; the generous
    // bound only ends a broken run.
    const pid_t waiting = spawnWaiter(name.c_str(), 60000);
    ASSERT_GT(waiting, 0);
    ASSERT_EQ(PLAT_EVENT_OK, plat_event_set(name.c_str()));
    EXPECT_EQ(0, exitStatus(waiting));

    // Ready before the launcher looks: the event is still there for it, once.
    ASSERT_EQ(PLAT_EVENT_OK, plat_event_set(name.c_str()));
    const pid_t late = spawnWaiter(name.c_str(), 60000);
    ASSERT_GT(late, 0);
    EXPECT_EQ(0, exitStatus(late));

    const pid_t unset = spawnWaiter(name.c_str(), 100);
    ASSERT_GT(unset, 0);
    EXPECT_EQ(2, exitStatus(unset));
}

}  // namespace
