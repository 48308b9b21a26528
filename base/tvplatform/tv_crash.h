/* Crash back-traces: a process-wide handler that writes a fatal fault's
 * exception name and a symbolised stack back-trace to the error log before
 * the system ends the process, the same back-trace on demand, and the names
 * of exception codes.
 *
 * Symbols come from the running objects' symbol tables; C++ names are
 * undecorated with the C++ runtime's demangler, loaded at run time. */
#ifndef TV_CRASH_H
#define TV_CRASH_H

#include <stddef.h>
#include <stdint.h>

#include "tv_dll.h"
#include "tv_err.h"
#include "tv_mutex.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The library the undecorating function is loaded from. */
#define TV_BTRACE_HELPER_LIB "libstdc++.so.6"

typedef char* (*tv_btrace_undecorate_fn)(const char* mangled, char* out, size_t* len, int* status);
typedef int (*tv_btrace_symbol_fn)(const void* addr, char* name, size_t size, uint64_t* displacement);

/* One per process, set up by the crash handler's installation. */
typedef struct tv_btrace_ctx {
    tv_err_t error;       /* 0, or the code of the last set-up failure */
    char error_text[256]; /* why set-up failed */
    tv_mutex lock;        /* serialises symbol look-ups */
    int lock_ready;
    tv_lib lib; /* the helper library */
    int process;
    tv_btrace_symbol_fn symbol_from_address;
    tv_btrace_undecorate_fn undecorate;
} tv_btrace_ctx;

/* Writes the line buffer to the error log and empties it (*pos = 0). */
typedef void (*tv_btrace_line_fn)(char* buf, unsigned* pos);

/* Installs the handler once per process (the log's initialisation does it);
 * removal puts the system's handling back and releases the context. */
void tv_crash_handler_install(void);
void tv_crash_handler_remove(void);

/* The process-wide context (its error fields tell whether symbols are available). */
const tv_btrace_ctx* tv_btrace_context(void);

/* Sets up ctx with the default helper library; TV_EINTERNAL1 when the program's own
 * path cannot be found, TV_EEXIST when the helper library does not load ("Could not
 * load ..." in error_text; back-traces then show addresses only), TV_ENOTSUP when it
 * lacks a function. */
TV_NODISCARD tv_err_t tv_btrace_init(tv_btrace_ctx* ctx);
/* The same with another helper library. */
TV_NODISCARD tv_err_t tv_btrace_init_lib(tv_btrace_ctx* ctx, const char* helper);
void tv_btrace_cleanup(tv_btrace_ctx* ctx);

/* Captures up to max return addresses of the caller, skipping skip frames
 * besides its own; *hash (optional) gets a hash of the addresses. */
int tv_backtrace_capture(int skip, void** frames, int max, uint32_t* hash);

/* Writes the back-trace through line_fn: a "Backtrace hash:" line with the
 * addresses that fit, then one line per frame with symbol and displacement,
 * or "Backtrace unavailable." without frames. Symbols come from ctx (null:
 * the process-wide context). */
void tv_backtrace_print_ctx(const tv_btrace_ctx* ctx, void* const* frames, int count, uint32_t hash,
                            tv_btrace_line_fn line_fn, char* buf, unsigned size, unsigned* pos);
void tv_backtrace_print(void* const* frames, int count, uint32_t hash, tv_btrace_line_fn line_fn, char* buf,
                        unsigned size, unsigned* pos);

/* Captures up to 66 frames of the caller and writes them to the error log. */
void tv_print_backtrace(void);

/* The exception code's name, or "UNKNOWN EXCEPTION". */
const char* tv_exception_name(uint32_t code);

/* What the handler does with an exception code: for the fatal codes it logs
 * "Unhandled Exception NAME(CODE)" and the back-trace and flushes the log,
 * returning 1; any other code is passed over (0). The system's handling
 * continues in both cases. */
int tv_crash_report(uint32_t code);

/* 1 for an interrupted call, else 0: TV_EINTR, or 4 (the bare POSIX EINTR
 * number, which some callers pass on unmapped). */
int tv_err_is_interrupted(tv_err_t code);

#ifdef __cplusplus
}
#endif

#endif
