// Crash handling in real child processes: each child installs the handler,
// faults on purpose and reports through a pipe what the callback saw; the
// parent checks the code and that the child still died of its signal.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "plat_crash.h"

namespace {

int g_pipe = -1;

void Report(uint32_t code) {
    char buf[16];
    int n = 0;
    for (int shift = 28; shift >= 0; shift -= 4) buf[n++] = "0123456789abcdef"[(code >> shift) & 0xf];
    (void)!write(g_pipe, buf, (size_t)n);
}

void Segv() {
    volatile int* p = nullptr;
    *p = 1;
}
// Divides by zero on purpose, for the signal the handler must report; the
// sanitizer build must let it happen.
__attribute__((no_sanitize("integer-divide-by-zero"))) void IntDiv() {
    volatile int zero = 0, seven = 7;
    volatile int x = seven / zero;
    (void)x;
}
void Abort() { abort(); }
void Ill() { __builtin_trap(); }
void Bus() { raise(SIGBUS); }

struct Outcome {
    std::string reported;
    int status = 0;
};

Outcome RunChild(void (*crash)(), bool previous_handler = false) {
    int fds[2];
    EXPECT_EQ(0, pipe(fds));
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        g_pipe = fds[1];
        if (previous_handler) {
            struct sigaction sa;
            memset(&sa, 0, sizeof sa);
            sa.sa_handler = [](int) { _exit(42); };
            sigaction(SIGSEGV, &sa, nullptr);
        }
        if (plat_crash_install(Report) != 0) _exit(3);
        crash();
        _exit(4);
    }
    close(fds[1]);
    Outcome o;
    char buf[64];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) o.reported.append(buf, (size_t)n);
    close(fds[0]);
    waitpid(pid, &o.status, 0);
    return o;
}

TEST(CrashHandler, FaultsAreReportedAndStillEndTheProcess) {
    struct Case {
        const char* what;
        void (*crash)();
        const char* code;
        int sig;
    } cases[] = {
        {"null write", Segv, "c0000005", SIGSEGV},   {"integer divide by zero", IntDiv, "c0000094", SIGFPE},
        {"abort", Abort, "c0000025", SIGABRT},       {"trap instruction", Ill, "c000001d", SIGILL},
        {"bus error sent", Bus, "c0000006", SIGBUS},
    };
    for (const auto& c : cases) {
        Outcome o = RunChild(c.crash);
        EXPECT_EQ(c.code, o.reported) << c.what;
        ASSERT_TRUE(WIFSIGNALED(o.status)) << c.what << " status " << o.status;
        EXPECT_EQ(c.sig, WTERMSIG(o.status)) << c.what;
    }
}

TEST(CrashHandler, PreviousHandlerStillRunsAfterTheReport) {
    Outcome o = RunChild(Segv, true);
    EXPECT_EQ("c0000005", o.reported);
    ASSERT_TRUE(WIFEXITED(o.status));
    EXPECT_EQ(42, WEXITSTATUS(o.status));
}

// The calling thread's alternate signal stack: its base, or null when none
// is set (a sanitizer may set one of its own on every thread).
void* AltStack() {
    stack_t now{};
    if (sigaltstack(nullptr, &now) != 0 || (now.ss_flags & SS_DISABLE)) return nullptr;
    return now.ss_sp;
}

// Installed from a worker (as a library does from whichever thread calls it
// first), the handler leaves that thread's alternate stack as it was: its own
// would be left behind when the worker ends. From the main thread it sets
// its own. Each in a child, since the handler is installed once per process.
TEST(CrashHandler, OnlyTheMainThreadGetsTheAlternateStack) {
    const auto changesTheStack = [](bool fromWorker) {
        pid_t pid = fork();
        if (pid == 0) {
            bool changed = false;
            const auto install = [&] {
                void* before = AltStack();
                changed = plat_crash_install(Report) == 0 && AltStack() != before;
            };
            if (fromWorker) {
                std::thread worker(install);
                worker.join();
            } else {
                install();
            }
            _exit(changed ? 1 : 0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(0, changesTheStack(true));
    EXPECT_EQ(1, changesTheStack(false));
}

TEST(CrashHandler, SignalsMapToExceptionCodes) {
    struct {
        int sig, si_code;
        uint32_t code;
    } cases[] = {
        {SIGSEGV, SEGV_MAPERR, 0xC0000005u}, {SIGSEGV, SEGV_ACCERR, 0xC0000005u}, {SIGBUS, BUS_ADRALN, 0x80000002u},
        {SIGBUS, BUS_ADRERR, 0xC0000006u},   {SIGILL, ILL_ILLOPC, 0xC000001Du},   {SIGILL, ILL_PRVOPC, 0xC0000096u},
        {SIGFPE, FPE_INTDIV, 0xC0000094u},   {SIGFPE, FPE_INTOVF, 0xC0000095u},   {SIGFPE, FPE_FLTDIV, 0xC000008Eu},
        {SIGFPE, FPE_FLTOVF, 0xC0000091u},   {SIGFPE, FPE_FLTUND, 0xC0000093u},   {SIGFPE, FPE_FLTRES, 0xC000008Fu},
        {SIGFPE, FPE_FLTINV, 0xC0000090u},   {SIGFPE, FPE_FLTSUB, 0xC000008Cu},   {SIGABRT, SI_TKILL, 0xC0000025u},
        {SIGTRAP, TRAP_BRKPT, 0x80000003u},  {SIGTRAP, TRAP_TRACE, 0x80000004u},  {SIGTERM, SI_USER, 0u},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.code, plat_crash_code_for_signal(c.sig, c.si_code)) << c.sig << "/" << c.si_code;
}

TEST(Backtrace, CaptureSkipsFramesAndSymbolsResolve) {
    void* all[32];
    void* skipped[32];
    int n = plat_backtrace_capture(all, 32, 0);
    int m = plat_backtrace_capture(skipped, 32, 1);
    ASSERT_GT(n, 1);
    EXPECT_EQ(n - 1, m);
    EXPECT_EQ(0, plat_backtrace_capture(all, 0, 0));
    EXPECT_EQ(2, plat_backtrace_capture(all, 2, 0));

    char name[64];
    uint64_t disp = 99;
    void* addr = reinterpret_cast<char*>(reinterpret_cast<void*>(&getpid)) + 1;
    ASSERT_EQ(0, plat_backtrace_symbol(addr, name, sizeof name, &disp));
    EXPECT_NE(nullptr, strstr(name, "getpid"));
    EXPECT_EQ(1u, disp);
    char tiny[4];
    ASSERT_EQ(0, plat_backtrace_symbol(addr, tiny, sizeof tiny, &disp));
    EXPECT_EQ(3u, strlen(tiny));
    EXPECT_EQ(ENOENT, plat_backtrace_symbol(reinterpret_cast<void*>(16), name, sizeof name, &disp));
    EXPECT_STREQ("", name);
    EXPECT_EQ(0u, disp);
}

}  // namespace
