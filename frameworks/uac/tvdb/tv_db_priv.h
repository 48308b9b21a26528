/* Internals shared by the source files of tv_db_lib: holding a handle while
 * its connection is used, the one exchange every request goes through, and
 * the printing of indices and numbers. */
#ifndef TV_DB_PRIV_H
#define TV_DB_PRIV_H

#include <signal.h>
#include <stdarg.h>

#include "tv_db.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Room for a printed 64-bit number with sign and a "(" or "-" prefix. */
#define TV_DB_NUM_BUF 32
/* Room for any double printed with "%f" (DBL_MAX has 309 integer digits)
 * plus a "(" prefix: a cut text would be a different number. */
#define TV_DB_DOUBLE_BUF 400

/* Around every use of a handle's hiredis context: takes the handle's mutex
 * (when it has one) and makes sure SIGPIPE is held back on this thread,
 * because hiredis writes with plain write(): a request to a server that went
 * away must come back as a code, not end the process. The hold is taken once
 * per thread, not per request (the mask is changed only by the first request
 * on a thread). tv_db_leave looks for a SIGPIPE only after a broken
 * connection: it discards the one raised and gives the thread its signal
 * mask back, before releasing the mutex. */
void tv_db_enter(tv_db_ctx* ctx);
void tv_db_leave(tv_db_ctx* ctx);

/* One format-built request; the reply goes to *reply (never null here). */
TV_NODISCARD tv_err_t tv_db_exchange_v(tv_db_ctx* ctx, redisReply** reply, const char* format, va_list ap);
TV_NODISCARD tv_err_t tv_db_exchange_f(tv_db_ctx* ctx, redisReply** reply, const char* format, ...);
TV_NODISCARD tv_err_t tv_db_exchange_argv(tv_db_ctx* ctx, redisReply** reply, int count, const char** argv,
                                          const size_t* lens);

/* Frees a reply; nothing for null. */
static inline void drop(redisReply* r) {
    if (r) freeReplyObject(r);
}

/* Non-zero for a handle of a known server type; 0 otherwise (also for null). */
int tv_db_type_known(const tv_db_ctx* ctx);

/* "-n" when from_end is set and n is not 0, else "n". */
void tv_db_print_index(char* buf, size_t size, uint32_t n, int from_end);

/* A copy of len bytes with a NUL behind them; null when memory runs out. */
char* tv_db_dup_bytes(const char* bytes, size_t len);

/* An integer reply into *out (when out is given; then any other reply kind
 * is TV_EUNIMPL). Replies queued inside a transaction are statuses, so callers
 * that do not ask for the number accept them. */
TV_NODISCARD tv_err_t tv_db_reply_int(const redisReply* r, int64_t* out);

#ifdef __cplusplus
}
#endif

#endif
