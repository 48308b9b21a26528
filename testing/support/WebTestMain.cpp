// The GoogleTest main of the tests that start Qt WebEngine (target
// webtestmain): run under xvfb-run -a. The engine's sandbox cannot start as
// root and there is no GPU under Xvfb; the application object shares its GUI
// contexts from its birth, as a program that links Qt WebEngine does. Built
// as webtestmain_desktop, it starts as the desktop program does instead:
// plain raster widget windows, no shared GUI contexts, and Qt WebEngine only
// once the sign-on library brings it. A test that hangs has the stacks of
// the program and its child processes printed before the program stops.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <link.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "GlDrivers.h"
#include "TempDir.h"

namespace {

// A test still running after this long has hung: each ends in seconds, a
// slow one within its own guard of a minute, and ctest stops the program
// after ten without saying where it stood.
constexpr std::chrono::seconds kHangReportAfter{240};
constexpr char kGdb[] = "/usr/bin/gdb";

void say(const char* text) {
    for (size_t done = 0, length = std::strlen(text); done < length;) {
        const ssize_t n = write(STDERR_FILENO, text + done, length - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// Prints every thread's stack of one process with gdb and waits for it.
// posix_spawn starts it without copying this process's locks into a child
// that then runs code, the way a fork would.
void printStacks(pid_t pid) {
    char name[] = "gdb", batch[] = "-batch", noInit[] = "-nx", attach[] = "-p", command[] = "-ex",
         backtraces[] = "thread apply all bt 40";
    char pidText[16];
    std::snprintf(pidText, sizeof pidText, "%d", static_cast<int>(pid));
    char* argv[] = {name, batch, noInit, attach, pidText, command, backtraces, nullptr};
    pid_t gdb = -1;
    if (posix_spawn(&gdb, kGdb, nullptr, nullptr, argv, environ) != 0) {
        say("hang report: gdb could not be started\n");
        return;
    }
    int status = 0;
    waitpid(gdb, &status, 0);
}

// Adds the process ids in one thread's children list to `found`.
void addChildren(long tid, pid_t* found, size_t capacity, size_t& count) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%ld/children", tid);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char text[512];
    const ssize_t length = read(fd, text, sizeof text - 1);
    close(fd);
    if (length <= 0) return;
    text[length] = '\0';
    for (char* cursor = text; count < capacity && *cursor;) {
        char* end = nullptr;
        const long value = std::strtol(cursor, &end, 10);
        if (end == cursor) break;
        found[count++] = static_cast<pid_t>(value);
        cursor = end;
    }
}

// The child processes of every thread of this program, at most `capacity`.
// The task folder is read with the bare system call: opendir allocates.
size_t childProcesses(pid_t* found, size_t capacity) {
    size_t count = 0;
    const int tasks = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (tasks < 0) return 0;
    alignas(dirent64) char entries[4096];
    for (long length; (length = syscall(SYS_getdents64, tasks, entries, sizeof entries)) > 0;) {
        for (long offset = 0; offset < length;) {
            const auto* entry = reinterpret_cast<const dirent64*>(entries + offset);
            if (entry->d_name[0] != '.') addChildren(std::strtol(entry->d_name, nullptr, 10), found, capacity, count);
            offset += entry->d_reclen;
        }
    }
    close(tasks);
    return count;
}

// Watches the running test from its own thread. The report runs while the
// test's threads may hold any lock, the allocator's included: it takes no
// lock but its own and allocates nothing.
class HangReporter : public ::testing::EmptyTestEventListener {
public:
    HangReporter() : m_thread([this] { watch(); }) {}
    ~HangReporter() override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    void OnTestStart(const ::testing::TestInfo& info) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::snprintf(m_test, sizeof m_test, "%s.%s", info.test_suite_name(), info.name());
        m_since = std::chrono::steady_clock::now();
        m_running = true;
    }
    void OnTestEnd(const ::testing::TestInfo&) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = false;
    }

private:
    void watch() {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_done) {
            m_wake.wait_for(lock, std::chrono::seconds(1));
            if (m_running && std::chrono::steady_clock::now() - m_since >= kHangReportAfter) report();
        }
    }
    [[noreturn]] void report() {
        say("hang report: ");
        say(m_test);
        say(" is still running; the stacks of this program and its child processes follow\n");
        // Under a restricted ptrace policy only a declared tracer may attach.
        prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
        if (access(kGdb, X_OK) != 0) {
            say("hang report: gdb is not installed\n");
        } else {
            pid_t children[16];
            const size_t count = childProcesses(children, sizeof children / sizeof children[0]);
            printStacks(getpid());
            for (size_t i = 0; i < count; ++i) printStacks(children[i]);
        }
        std::abort();
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_done = false;
    bool m_running = false;
    char m_test[256] = {};
    std::chrono::steady_clock::time_point m_since;
    std::thread m_thread;
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    TempDir home("tv_webtest");
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_CACHE_HOME", (home.path() + "/cache").c_str(), 1);
    setenv("XDG_DATA_HOME", (home.path() + "/data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", home.path().c_str(), 1);
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
#ifdef TV_WEBTEST_AS_DESKTOP_PROGRAM
    QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets);
#else
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
#endif
    QApplication app(argc, argv);
    auto* hangs = new HangReporter;
    ::testing::UnitTest::GetInstance()->listeners().Append(hangs);
    const int result = RUN_ALL_TESTS();
    // Taken back from GoogleTest, which would delete it after main.
    std::unique_ptr<HangReporter> watcher(
        static_cast<HangReporter*>(::testing::UnitTest::GetInstance()->listeners().Release(hangs)));
    keepGlDriversLoaded();
    return result;
}
