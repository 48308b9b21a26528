/* Crash-handling stand-in: fatal signals caught on an alternate stack and
 * reported as the system exception codes the runtime names, plus stack
 * capture and symbol look-up from the C library's facilities.
 *
 * The callback runs inside a signal handler: it may only do what is safe
 * there for a process that is about to end. After it returns the signal is
 * handled as if no handler had been installed (the previous action is put
 * back and the fault is raised again), so the process still ends as usual. */
#ifndef PLAT_CRASH_H
#define PLAT_CRASH_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* System exception codes reported for signals. */
enum {
    PLAT_EXC_DATATYPE_MISALIGNMENT = 0x80000002u,
    PLAT_EXC_BREAKPOINT = 0x80000003u,
    PLAT_EXC_SINGLE_STEP = 0x80000004u,
    PLAT_EXC_ACCESS_VIOLATION = 0xC0000005u,
    PLAT_EXC_IN_PAGE_ERROR = 0xC0000006u,
    PLAT_EXC_ILLEGAL_INSTRUCTION = 0xC000001Du,
    PLAT_EXC_NONCONTINUABLE_EXCEPTION = 0xC0000025u,
    PLAT_EXC_ARRAY_BOUNDS_EXCEEDED = 0xC000008Cu,
    PLAT_EXC_FLT_DENORMAL_OPERAND = 0xC000008Du,
    PLAT_EXC_FLT_DIVIDE_BY_ZERO = 0xC000008Eu,
    PLAT_EXC_FLT_INEXACT_RESULT = 0xC000008Fu,
    PLAT_EXC_FLT_INVALID_OPERATION = 0xC0000090u,
    PLAT_EXC_FLT_OVERFLOW = 0xC0000091u,
    PLAT_EXC_FLT_STACK_CHECK = 0xC0000092u,
    PLAT_EXC_FLT_UNDERFLOW = 0xC0000093u,
    PLAT_EXC_INT_DIVIDE_BY_ZERO = 0xC0000094u,
    PLAT_EXC_INT_OVERFLOW = 0xC0000095u,
    PLAT_EXC_PRIV_INSTRUCTION = 0xC0000096u,
    PLAT_EXC_STACK_OVERFLOW = 0xC00000FDu
};

typedef void (*plat_crash_fn)(uint32_t code);

/* Installs handlers for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT that call
 * fn with the exception code, on an alternate stack for the calling thread
 * (other threads use their own stack). A second call only replaces fn. */
int plat_crash_install(plat_crash_fn fn);

/* Puts the previous signal actions back. */
void plat_crash_remove(void);

/* The exception code for a signal and its si_code; 0 for a signal that is no
 * exception (SIGTERM ...). SIGABRT (abort, a failed assertion) is reported as
 * a non-continuable exception. */
uint32_t plat_crash_code_for_signal(int sig, int si_code);

/* Captures up to max return addresses of the calling thread, skipping the
 * given number of innermost frames besides this function's own. Safe in a
 * signal handler once plat_crash_install (or one capture) has run. */
int plat_backtrace_capture(void** frames, int max, int skip);

/* The name of the symbol containing addr (as the object file spells it) and
 * the distance from its start. ENOENT when no symbol is known; the name is
 * then empty and the displacement 0. */
int plat_backtrace_symbol(const void* addr, char* name, size_t size, uint64_t* displacement);

#ifdef __cplusplus
}
#endif

#endif
