/* The process-wide leveled log of the plain layers: time-stamped lines in a
 * ring of ten numbered files (or standard error), with runs of identical lines
 * folded into one "Last message repeated" line. Logging never changes errno.
 *
 * For a log path DIR/STEM.EXT the files are DIR/STEM.0.EXT .. DIR/STEM.9.EXT;
 * DIR/STEM.EXT is kept as a hard link to the file in use. A suffix ":N" on the
 * path sets the size limit to N MiB (default 10 MiB); the path "-" writes to
 * standard error only. */
#ifndef TV_LOG_H
#define TV_LOG_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "tv_err.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { TV_LOG_ERR = 0, TV_LOG_MSG = 1, TV_LOG_DBG = 2 };

/* Sink kinds of tv_log_init: 1 with a bare default file name, 2 with a path. */
enum { TV_LOG_KIND_DEFAULT = 1, TV_LOG_KIND_FILE = 2 };

/* TV_OK at once when already started; TV_EINVAL for kind 3 or a null path;
 * TV_EPATHMAX for a path of 520 characters or more; TV_ERANGE when a bare
 * name does not fit its folder; otherwise the result of opening the first
 * file. A start that fails leaves the log not started: a later start begins
 * afresh. */
TV_NODISCARD tv_err_t tv_log_init(int kind, const char* path);
/* Closes the files and returns to the not-initialised state. */
void tv_log_close(void);
void tv_log_set_enabled(int on);
void tv_log_set_debug(int on);
/* While on, only error lines are written (the log must also be enabled). */
void tv_log_set_errors_only(int on);
int tv_log_get_debug(void);
/* Read by callers to decide whether to produce optional lines: above 0 extra
 * normal lines, above 1 debug detail. The writer does not read it. */
void tv_log_set_level(int level);
int tv_log_get_level(void);
/* Lines whose level is at or below this are also copied to standard error;
 * -1 (the default, and the value after tv_log_close) copies none. */
void tv_log_set_echo_level(int level);

/* The line writers are left unmarked: a line that cannot be written has no
 * one left to tell, so every caller drops their result. */
tv_err_t tv_log_err(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
tv_err_t tv_log_msg(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
tv_err_t tv_log_dbg(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
tv_err_t tv_log_printf(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
/* The dispatcher: TV_EINVAL before tv_log_init, otherwise the result of writing. */
tv_err_t tv_log_vprintf(int level, const char* fmt, va_list ap);
/* Flushes the current file to disk (used by the crash handler). */
void tv_log_flush(void);

/* Hooks for the crash handler: install runs at the end of tv_log_init,
 * remove in tv_log_close. Either may be null. */
typedef void (*tv_log_hook_fn)(void);
void tv_log_set_crash_hooks(tv_log_hook_fn install, tv_log_hook_fn remove);

/* Gives the folder for a bare log file name into out ("/" separators, no
 * trailing "/"): 0, or a code. It should answer the install root's var/log
 * folder when that exists and the running program's folder otherwise. Null
 * restores the built-in answer, the running program's folder. */
typedef tv_err_t (*tv_log_dir_fn)(char* out, size_t size);
void tv_log_set_dir_fn(tv_log_dir_fn fn);

/* The current size limit in bytes, and a setter for tests that need rotation
 * without writing megabytes (0 is refused with TV_EINVAL). */
uint64_t tv_log_get_size_limit(void);
TV_NODISCARD tv_err_t tv_log_set_size_limit(uint64_t bytes);

#ifdef __cplusplus
}
#endif

#endif
