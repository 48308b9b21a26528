/* Placeholder sink until the rotating file log lands: writes to standard error. */
#include "tv_log.h"

#include <errno.h>
#include <stdio.h>

static int g_enabled = 1, g_debug = 0, g_level = 0;
static const char* const tags[] = {"ERR", "LOG", "DBG"};

tv_err_t tv_log_init(int kind, const char* path) {
    (void)kind;
    (void)path;
    return TV_OK;
}
void tv_log_close(void) {}
void tv_log_set_enabled(int on) { g_enabled = on; }
void tv_log_set_debug(int on) { g_debug = on; }
void tv_log_set_level(int level) { g_level = level; }
int tv_log_get_level(void) { return g_level; }

tv_err_t tv_log_vprintf(int level, const char* fmt, va_list ap) {
    if (!g_enabled || (level >= 2 && !g_debug)) return TV_OK;
    int saved = errno;
    fprintf(stderr, "%s ", tags[level < 0 ? 0 : level > 2 ? 2 : level]);
    vfprintf(stderr, fmt, ap);
    fputs("\r\n", stderr);
    errno = saved;
    return TV_OK;
}

#define TV_LOG_FORWARD(level)                                                                                \
    va_list ap;                                                                                              \
    va_start(ap, fmt);                                                                                       \
    tv_log_vprintf(level, fmt, ap);                                                                          \
    va_end(ap);                                                                                              \
    return TV_OK

tv_err_t tv_log_err(const char* fmt, ...) { TV_LOG_FORWARD(TV_LOG_ERR); }
tv_err_t tv_log_msg(const char* fmt, ...) { TV_LOG_FORWARD(TV_LOG_MSG); }
tv_err_t tv_log_dbg(const char* fmt, ...) { TV_LOG_FORWARD(TV_LOG_DBG); }
tv_err_t tv_log_printf(int level, const char* fmt, ...) { TV_LOG_FORWARD(level); }
void tv_log_flush(void) { fflush(stderr); }
