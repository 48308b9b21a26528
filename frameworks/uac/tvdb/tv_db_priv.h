/* Internals shared by the source files of tv_db_lib: the one exchange every
 * request goes through, and the printing of indices and score bounds. */
#ifndef TV_DB_PRIV_H
#define TV_DB_PRIV_H

#include <stdarg.h>

#include "tv_db.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Room for a printed 64-bit number with sign and a "(" or "-" prefix. */
#define TV_DB_NUM_BUF 32

/* One format-built request; the reply goes to *reply (never null here). */
tv_err_t tv_db_exchange_v(tv_db_ctx* ctx, redisReply** reply, const char* format, va_list ap);
tv_err_t tv_db_exchange_f(tv_db_ctx* ctx, redisReply** reply, const char* format, ...);
tv_err_t tv_db_exchange_argv(tv_db_ctx* ctx, redisReply** reply, int count, const char** argv, const size_t* lens);

/* 0 for a handle of a known server type. */
int tv_db_type_known(const tv_db_ctx* ctx);

/* "-n" when from_end is set and n is not 0, else "n". */
void tv_db_print_index(char* buf, size_t size, uint32_t n, int from_end);

/* A copy of len bytes with a NUL behind them; null when memory runs out. */
char* tv_db_dup_bytes(const char* bytes, size_t len);

/* An integer reply into *out (when out is given; then any other reply kind
 * is 28690). Replies queued inside a transaction are statuses, so callers
 * that do not ask for the number accept them. */
tv_err_t tv_db_reply_int(const redisReply* r, int64_t* out);

#ifdef __cplusplus
}
#endif

#endif
