/* Crash-handling stand-in (see plat_crash.h). */
#define _GNU_SOURCE
#include "plat_crash.h"

#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static const int k_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
#define N_SIGNALS (sizeof k_signals / sizeof k_signals[0])

static _Atomic(plat_crash_fn) g_fn;
static atomic_int g_installed;
static atomic_int g_reporting;
static struct sigaction g_old[N_SIGNALS];
/* The alternate stack stays allocated for the life of the process: a handler
 * may still be running on it when the handlers are removed. */
static void* g_altstack;

uint32_t plat_crash_code_for_signal(int sig, int si_code) {
    switch (sig) {
    case SIGSEGV: return PLAT_EXC_ACCESS_VIOLATION;
    case SIGBUS: return si_code == BUS_ADRALN ? PLAT_EXC_DATATYPE_MISALIGNMENT : PLAT_EXC_IN_PAGE_ERROR;
    case SIGILL:
        return (si_code == ILL_PRVOPC || si_code == ILL_PRVREG) ? PLAT_EXC_PRIV_INSTRUCTION
                                                                : PLAT_EXC_ILLEGAL_INSTRUCTION;
    case SIGFPE:
        switch (si_code) {
        case FPE_INTDIV: return PLAT_EXC_INT_DIVIDE_BY_ZERO;
        case FPE_INTOVF: return PLAT_EXC_INT_OVERFLOW;
        case FPE_FLTDIV: return PLAT_EXC_FLT_DIVIDE_BY_ZERO;
        case FPE_FLTOVF: return PLAT_EXC_FLT_OVERFLOW;
        case FPE_FLTUND: return PLAT_EXC_FLT_UNDERFLOW;
        case FPE_FLTRES: return PLAT_EXC_FLT_INEXACT_RESULT;
        case FPE_FLTSUB: return PLAT_EXC_ARRAY_BOUNDS_EXCEEDED;
        default: return PLAT_EXC_FLT_INVALID_OPERATION;
        }
    case SIGABRT: return PLAT_EXC_NONCONTINUABLE_EXCEPTION;
    case SIGTRAP: return si_code == TRAP_TRACE ? PLAT_EXC_SINGLE_STEP : PLAT_EXC_BREAKPOINT;
    default: return 0;
    }
}

static int signal_index(int sig) {
    for (size_t i = 0; i < N_SIGNALS; ++i)
        if (k_signals[i] == sig) return (int)i;
    return -1;
}

static void on_signal(int sig, siginfo_t* si, void* uc) {
    (void)uc;
    int saved = errno;
    int idx = signal_index(sig);
    /* Put the previous action back first: a fault inside the report below then
     * ends the process the usual way instead of looping through here. */
    if (idx >= 0) sigaction(sig, &g_old[idx], NULL);
    if (atomic_exchange(&g_reporting, 1) == 0) {
        plat_crash_fn fn = atomic_load(&g_fn);
        if (fn) fn(plat_crash_code_for_signal(sig, si ? si->si_code : 0));
    } else {
        /* Another thread is writing its report: give it time to finish before
         * this fault ends the process. */
        struct timespec ts = {0, 50 * 1000 * 1000};
        for (int i = 0; i < 40 && atomic_load(&g_reporting) == 1; ++i) nanosleep(&ts, NULL);
    }
    errno = saved;
    /* A fault raised by an instruction happens again when the handler returns,
     * now under the previous action. A signal that was sent (kill, raise,
     * abort) must be sent again; it is blocked until this handler returns. */
    if (!si || si->si_code <= 0) raise(sig);
}

int plat_crash_install(plat_crash_fn fn) {
    atomic_store(&g_fn, fn);
    if (atomic_exchange(&g_installed, 1)) return 0;
    /* backtrace() loads its unwinder on first use, which allocates: do that
     * now, outside any signal handler. */
    void* warm[2];
    backtrace(warm, 2);
    size_t stack_size = 64 * 1024;
    /* An alternate stack serves only the thread that sets it, and only the
     * main thread lives as long as the process: a worker's would be left
     * behind when the worker ends, pointing at memory the thread never
     * owned (the sanitizer's thread teardown even tries to unmap it). A
     * library may install from whichever thread calls it first, so other
     * threads' faults run the handler on their own stacks. */
    const int on_main_thread = syscall(SYS_gettid) == getpid();
    if (on_main_thread && !g_altstack) g_altstack = malloc(stack_size);
    if (on_main_thread && g_altstack) {
        stack_t ss = {.ss_sp = g_altstack, .ss_size = stack_size, .ss_flags = 0};
        sigaltstack(&ss, NULL);
    }
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = on_signal;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (size_t i = 0; i < N_SIGNALS; ++i) {
        if (sigaction(k_signals[i], &sa, &g_old[i]) != 0) {
            int e = errno;
            while (i-- > 0) sigaction(k_signals[i], &g_old[i], NULL);
            atomic_store(&g_installed, 0);
            return e;
        }
    }
    atomic_store(&g_reporting, 0);
    return 0;
}

void plat_crash_remove(void) {
    if (!atomic_exchange(&g_installed, 0)) return;
    for (size_t i = 0; i < N_SIGNALS; ++i) sigaction(k_signals[i], &g_old[i], NULL);
    atomic_store(&g_fn, NULL);
}

int plat_backtrace_capture(void** frames, int max, int skip) {
    if (!frames || max <= 0 || skip < 0) return 0;
    void* buf[256];
    int want = skip + 1 + max;
    if (want > (int)(sizeof buf / sizeof buf[0])) want = (int)(sizeof buf / sizeof buf[0]);
    int n = backtrace(buf, want);
    int first = skip + 1;
    if (n <= first) return 0;
    int count = n - first < max ? n - first : max;
    memcpy(frames, buf + first, (size_t)count * sizeof(void*));
    return count;
}

int plat_backtrace_symbol(const void* addr, char* name, size_t size, uint64_t* displacement) {
    if (name && size) name[0] = '\0';
    if (displacement) *displacement = 0;
    Dl_info info;
    if (!addr || dladdr(addr, &info) == 0 || !info.dli_sname || !info.dli_saddr) return ENOENT;
    if (name && size) {
        size_t n = strlen(info.dli_sname);
        if (n >= size) n = size - 1;
        memcpy(name, info.dli_sname, n);
        name[n] = '\0';
    }
    if (displacement) *displacement = (uint64_t)((const char*)addr - (const char*)info.dli_saddr);
    return 0;
}
