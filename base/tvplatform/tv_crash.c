/* Crash back-traces and exception names (see tv_crash.h).
 *
 * The handler runs inside a fatal-signal handler: it writes through the log
 * like any other error line, which is not strictly safe there, so an alarm
 * bounds the report: a report that hangs (a fault inside the allocator or
 * the log) still ends the process.
 *
 * This file also hands the log its hooks at load time: the crash handler's
 * installation and removal, and the default log folder of the program. */
#define _GNU_SOURCE
#include "tv_crash.h"

#include <inttypes.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "plat_crash.h"
#include "tv_log.h"
#include "tv_path.h"
#include "tv_progdir.h"
#include "tv_str.h"

/* Turns exception codes and stack addresses into error-log lines. A fault reaches on_fault, which
   runs tv_crash_report under an alarm; that function filters the code, captures the stack, prints
   it line by line through log_line and flushes the log. tv_print_backtrace takes the same capture
   and print path without a fault. Both resolve names through the shared context g_ctx, which
   installation fills and removal empties, so traces outside that span carry addresses without
   names. */
#define BT_LINE_BYTES 1024
#define BT_CRASH_FRAMES 64
#define BT_PRINT_FRAMES 66
/* Longer names are cut. The 64 extra bytes of the line buffers hold the index, address and
   displacement: at most 10 + 3 + 16 + 2 + 20 = 51 characters around a 256-character name, plus the
   ending null. */
#define BT_NAME_MAX 256
#define BT_REPORT_SECONDS 10

/* Zero until installation, and a null symbol_from_address makes lookup give empty names, so
   printing works before set-up too. */
static tv_btrace_ctx g_ctx;
static atomic_int g_installed;
/* Kept apart from g_installed because removal clears that one: installing again after a removal
   must not register the exit function twice. */
static atomic_int g_atexit_done;

/* Has a name for each code is_fatal accepts, and also for BREAKPOINT and SINGLE_STEP, which
   tv_crash_report passes over. */
static const struct {
    uint32_t code;
    const char* name;
} k_crash_names[] = {
    {0x80000002u, "DATATYPE_MISALIGNMENT"},
    {0x80000003u, "BREAKPOINT"},
    {0x80000004u, "SINGLE_STEP"},
    {0xC0000005u, "ACCESS_VIOLATION"},
    {0xC0000006u, "IN_PAGE_ERROR"},
    {0xC000001Du, "ILLEGAL_INSTRUCTION"},
    {0xC0000025u, "NONCONTINUABLE_EXCEPTION"},
    {0xC0000026u, "INVALID_DISPOSITION"},
    {0xC000008Cu, "ARRAY_BOUNDS_EXCEEDED"},
    {0xC000008Du, "FLT_DENORMAL_OPERAND"},
    {0xC000008Eu, "FLT_DIVIDE_BY_ZERO"},
    {0xC000008Fu, "FLT_INEXACT_RESULT"},
    {0xC0000090u, "FLT_INVALID_OPERATION"},
    {0xC0000091u, "FLT_OVERFLOW"},
    {0xC0000092u, "FLT_STACK_CHECK"},
    {0xC0000093u, "FLT_UNDERFLOW"},
    {0xC0000094u, "INT_DIVIDE_BY_ZERO"},
    {0xC0000095u, "INT_OVERFLOW"},
    {0xC0000096u, "PRIV_INSTRUCTION"},
    {0xC00000FDu, "STACK_OVERFLOW"},
};

const char* tv_exception_name(uint32_t code) {
    for (size_t i = 0; i < sizeof k_crash_names / sizeof k_crash_names[0]; ++i)
        if (k_crash_names[i].code == code) return k_crash_names[i].name;
    return "UNKNOWN EXCEPTION";
}

int tv_err_is_interrupted(tv_err_t code) { return code == 4 || code == TV_EINTR; }

/* ---- the back-trace context ---- */

static void set_failure(tv_btrace_ctx* ctx, tv_err_t code, const char* text) {
    ctx->error = code;
    TV_IGNORE_RESULT(tv_str_to(ctx->error_text, text, sizeof ctx->error_text),
                     "an error or display text may be cut to its buffer");
}

/* Expects a fresh or cleaned-up context: the memset would otherwise drop a loaded library and a
   live mutex. The lock is made before the steps that can fail, so tv_btrace_cleanup can take it
   after a failed set-up as well. */
tv_err_t tv_btrace_init_lib(tv_btrace_ctx* ctx, const char* helper) {
    if (!ctx || !helper) return TV_EINVAL;
    memset(ctx, 0, sizeof *ctx);
    TV_IGNORE_RESULT(tv_mutex_init(&ctx->lock), "a default mutex initialises without failure on this platform");
    ctx->lock_ready = 1;
    ctx->process = (int)getpid();
    char program[TV_PATH_MAX];
    if (tv_get_module_path_cached(program, sizeof program) < 0) {
        tv_log_err("tvbtrace: Error finding executable path.");
        set_failure(ctx, TV_EINTERNAL1, "Error finding executable path.");
        return TV_EINTERNAL1;
    }
    TV_IGNORE_RESULT(tv_lib_init(&ctx->lib), "fails only for a null argument, never passed here");
    if (tv_lib_load(&ctx->lib, helper) != TV_OK) {
        char text[sizeof ctx->error_text];
        snprintf(text, sizeof text, "Could not load %s", helper);
        set_failure(ctx, TV_EEXIST, text);
        return TV_EEXIST;
    }
    void* undecorate = NULL;
    if (tv_lib_symbol(&ctx->lib, "__cxa_demangle", &undecorate) != TV_OK) {
        TV_IGNORE_RESULT(tv_lib_unload(&ctx->lib), "releasing memory or a library: nothing to recover");
        char text[sizeof ctx->error_text];
        snprintf(text, sizeof text, "Could not load symbols from %s", helper);
        set_failure(ctx, TV_ENOTSUP, text);
        return TV_ENOTSUP;
    }
    ctx->undecorate = (tv_btrace_undecorate_fn)undecorate;
    /* Set only once every step has succeeded. lookup takes null here to mean no symbols, so a
       missing demangler costs the raw names too, not just the undecorating. */
    ctx->symbol_from_address = plat_backtrace_symbol;
    return TV_OK;
}

tv_err_t tv_btrace_init(tv_btrace_ctx* ctx) { return tv_btrace_init_lib(ctx, TV_BTRACE_HELPER_LIB); }

void tv_btrace_cleanup(tv_btrace_ctx* ctx) {
    if (!ctx) return;
    /* Waits for a look-up in progress, which holds this lock while it runs demangler code. The
       pointers are cleared before the unload because undecorate points into the library. The error
       fields stay readable afterwards. */
    if (ctx->lock_ready)
        TV_IGNORE_RESULT(tv_mutex_acquire(&ctx->lock), "locking an initialised default mutex cannot fail");
    ctx->symbol_from_address = NULL;
    ctx->undecorate = NULL;
    TV_IGNORE_RESULT(tv_lib_unload(&ctx->lib), "releasing memory or a library: nothing to recover");
    if (ctx->lock_ready) {
        TV_IGNORE_RESULT(tv_mutex_release(&ctx->lock), "releasing a mutex this thread holds cannot fail");
        TV_IGNORE_RESULT(tv_mutex_destroy(&ctx->lock), "tear-down: nothing is left to do if it fails");
        ctx->lock_ready = 0;
    }
}

const tv_btrace_ctx* tv_btrace_context(void) { return &g_ctx; }

/* ---- capture and print ---- */

int tv_backtrace_capture(int skip, void** frames, int max, uint32_t* hash) {
    /* Cleared before the argument checks, so a refused call still leaves a defined hash. */
    if (hash) *hash = 0;
    if (!frames || max <= 0 || skip < 0) return 0;
    /* With skip 1, as tv_print_backtrace passes, 2 frames are dropped: this function and its
       caller. The trace then starts at whoever called tv_print_backtrace. */
    int n = plat_backtrace_capture(frames, max, skip + 1);
    /* The skip counts this function's frame: an optimised build must not
     * turn the call above into a jump that leaves no frame. */
    __asm__ volatile("" ::: "memory");
    if (hash) {
        uint32_t h = 0;
        /* Adds the low 32 bits of each address modulo 2^32, so frame order does not matter:
           0x401000 and 0x402000 give 0x803000 either way round. Code loaded at another base gives
           another hash for the same call path. */
        for (int i = 0; i < n; ++i) h += (uint32_t)(uintptr_t)frames[i];
        *hash = h;
    }
    return n;
}

static void append(char* buf, unsigned size, unsigned* pos, const char* text) {
    unsigned p = *pos;
    TV_IGNORE_RESULT(tv_str_append(buf, text, size, &p), "an error or display text may be cut to its buffer");
    *pos = p;
}

/* The symbol name (undecorated when possible) and displacement of addr. */
static void lookup(const tv_btrace_ctx* ctx, const void* addr, char* name, size_t size, uint64_t* disp) {
    /* An address without a symbol keeps the empty name and displacement 0, so its line ends in a
       bare "+0". */
    name[0] = '\0';
    *disp = 0;
    if (!ctx || !ctx->symbol_from_address) return;
    tv_btrace_ctx* c = (tv_btrace_ctx*)ctx; /* the lock is the only thing touched */
    TV_IGNORE_RESULT(tv_mutex_acquire(&c->lock), "locking an initialised default mutex cannot fail");
    char raw[BT_NAME_MAX + 1];
    if (ctx->symbol_from_address(addr, raw, sizeof raw, disp) == 0) {
        int status = -1;
        /* With a null output buffer the demangler allocates its result, hence the free below. It
           refuses a plain C name such as main with a non-zero status, and the raw name is used. */
        char* plain = ctx->undecorate ? ctx->undecorate(raw, NULL, NULL, &status) : NULL;
        TV_IGNORE_RESULT(tv_str_to(name, status == 0 && plain ? plain : raw, (unsigned)size),
                         "an error or display text may be cut to its buffer");
        free(plain);
    } else {
        *disp = 0;
    }
    TV_IGNORE_RESULT(tv_mutex_release(&c->lock), "releasing a mutex this thread holds cannot fail");
}

/* Text is appended at *pos, so line_fn has to reset the position, as log_line does; otherwise the
   lines run together until the buffer is full. */
void tv_backtrace_print_ctx(const tv_btrace_ctx* ctx, void* const* frames, int count, uint32_t hash,
                            tv_btrace_line_fn line_fn, char* buf, unsigned size, unsigned* pos) {
    if (!line_fn || !buf || !pos || size == 0) return;
    if (!ctx) ctx = &g_ctx;
    if (!frames || count <= 0) {
        append(buf, size, pos, "Backtrace unavailable.");
        line_fn(buf, pos);
        return;
    }
    char piece[BT_NAME_MAX + 64];
    snprintf(piece, sizeof piece, "Backtrace hash:%#x ", hash);
    append(buf, size, pos, piece);
    for (int i = 0; i < count; ++i) {
        int n = snprintf(piece, sizeof piece, "0x%.*lx ", 8, (unsigned long)(uintptr_t)frames[i]);
        /* Stops before an address would be cut, keeping a byte for the ending null. With 1024
           bytes, a prefix of at most 26 characters and 15 per twelve-digit address, 66 frames
           reach 26 + 66 * 15 = 1016 and still fit. */
        if (*pos + (unsigned)n >= size) break; /* as many as fit in one line */
        append(buf, size, pos, piece);
    }
    line_fn(buf, pos);
    /* Covers all the frames, including those the first line had no room for. */
    for (int i = 0; i < count; ++i) {
        char name[BT_NAME_MAX + 1];
        uint64_t disp = 0;
        lookup(ctx, frames[i], name, sizeof name, &disp);
        char line[BT_NAME_MAX + 64];
        snprintf(line, sizeof line, "%2d:0x%.*lx %s+%" PRId64, i, 8, (unsigned long)(uintptr_t)frames[i], name,
                 (int64_t)disp);
        append(buf, size, pos, line);
        line_fn(buf, pos);
    }
}

void tv_backtrace_print(void* const* frames, int count, uint32_t hash, tv_btrace_line_fn line_fn, char* buf,
                        unsigned size, unsigned* pos) {
    tv_backtrace_print_ctx(NULL, frames, count, hash, line_fn, buf, size, pos);
}

static void log_line(char* buf, unsigned* pos) {
    /* The text goes in as an argument, not as the format, because an undecorated name may hold a
       percent sign, as operator% does. */
    tv_log_err("%s", buf);
    buf[0] = '\0';
    *pos = 0;
}

void tv_print_backtrace(void) {
    void* frames[BT_PRINT_FRAMES];
    uint32_t hash = 0;
    int n = tv_backtrace_capture(1, frames, BT_PRINT_FRAMES, &hash);
    char buf[BT_LINE_BYTES] = "";
    unsigned pos = 0;
    tv_backtrace_print(frames, n, hash, log_line, buf, sizeof buf, &pos);
}

/* ---- the handler ---- */

static int is_fatal(uint32_t code) {
    /* The range 0xC000008C to 0xC0000096 takes in the array-bounds, floating-point, integer and
       privileged-instruction codes of the table. */
    return code == 0x80000002u || code == 0xC0000005u || code == 0xC0000006u || code == 0xC000001Du ||
           code == 0xC0000025u || code == 0xC0000026u || (code >= 0xC000008Cu && code <= 0xC0000096u) ||
           code == 0xC00000FDu;
}

int tv_crash_report(uint32_t code) {
    if (!is_fatal(code)) return 0;
    /* The code is printed in decimal: 0xC0000005 appears as ACCESS_VIOLATION(3221225477). */
    tv_log_err("Unhandled Exception %s(%u)", tv_exception_name(code), code);
    void* frames[BT_CRASH_FRAMES];
    uint32_t hash = 0;
    /* Skips only this function, so a trace taken during a fault begins with the handler's own
       frames, and the faulting function comes further down. */
    int n = tv_backtrace_capture(1, frames, BT_CRASH_FRAMES, &hash);
    char buf[BT_LINE_BYTES] = "";
    unsigned pos = 0;
    tv_backtrace_print(frames, n, hash, log_line, buf, sizeof buf, &pos);
    tv_log_flush();
    return 1;
}

static void on_fault(uint32_t code) {
    alarm(BT_REPORT_SECONDS);
    tv_crash_report(code);
    /* Cancels the alarm once the report is done, so that it cannot go off later if the process
       goes on. */
    alarm(0);
}

void tv_crash_handler_install(void) {
    if (atomic_exchange(&g_installed, 1)) return;
    /* Comes before the symbol set-up, so a fault during that set-up is still reported, with
       addresses alone. If it fails, the context is set up all the same and tv_print_backtrace can
       show names. */
    int e = plat_crash_install(on_fault);
    if (e) tv_log_err("Crash handler installation failed, errno:%d", tv_err_from_errno(e));
    TV_IGNORE_RESULT(tv_btrace_init(&g_ctx),
                     "crash traces are a best-effort aid"); /* a failure stays recorded in the context */
    if (!atomic_exchange(&g_atexit_done, 1)) atexit(tv_crash_handler_remove);
}

void tv_crash_handler_remove(void) {
    /* Makes a second removal do nothing, so the exit-time call is harmless after an explicit one. */
    if (!atomic_exchange(&g_installed, 0)) return;
    /* The handler goes first, so that a later fault does not start a report on a context being
       torn down. */
    plat_crash_remove();
    tv_btrace_cleanup(&g_ctx);
}

/* Runs before main and only hands over function pointers; no signal handling changes until the
   install hook is called. */
__attribute__((constructor)) static void hand_hooks_to_log(void) {
    tv_log_set_crash_hooks(tv_crash_handler_install, tv_crash_handler_remove);
    tv_log_set_dir_fn(tv_progdir_log_dir);
}
