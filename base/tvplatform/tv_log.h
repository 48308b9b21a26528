/* The process-wide leveled log of the plain layers: time-stamped lines in a
 * ring of ten numbered files (or standard error), with runs of identical lines
 * folded into one "Last message repeated" line. Logging never changes errno. */
#ifndef TV_LOG_H
#define TV_LOG_H

#include <stdarg.h>

#include "tv_err.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { TV_LOG_ERR = 0, TV_LOG_MSG = 1, TV_LOG_DBG = 2 };

tv_err_t tv_log_init(int kind, const char* path);
void tv_log_close(void);
void tv_log_set_enabled(int on);
void tv_log_set_debug(int on);
void tv_log_set_level(int level);
int tv_log_get_level(void);

tv_err_t tv_log_err(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
tv_err_t tv_log_msg(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
tv_err_t tv_log_dbg(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
tv_err_t tv_log_printf(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
tv_err_t tv_log_vprintf(int level, const char* fmt, va_list ap);
void tv_log_flush(void);

#ifdef __cplusplus
}
#endif

#endif
