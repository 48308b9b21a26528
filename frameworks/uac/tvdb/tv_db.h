/* tv_db_lib: the plain-function client of a redis-protocol key-value server.
 *
 * A handle (tv_db_ctx) is one blocking connection opened from a one-line DB
 * spec "type:%s:url:%s:%d:%d" (type, host, port, connect time-out seconds).
 * Every request runs under the handle's own mutex when it has one, server
 * error replies and client failures are folded into tv_err_t codes, and log
 * lines carry the handle's name. Nothing is retried here: the owner of a
 * handle decides when to reconnect.
 *
 * Threads: a handle made with TV_DB_CONNECT_MUTEX may be shared; every use of
 * its connection, the reconnect included, happens under that mutex (a
 * subscription or a transaction is connection state all sharers see).
 *
 * Signals: a server that went away must answer a code, not end the process
 * with SIGPIPE. The first request on a thread where SIGPIPE is not blocked
 * blocks it there and leaves it blocked while requests succeed (no signal
 * calls per request); after a broken connection a waiting SIGPIPE is
 * discarded and the thread's mask is given back. Meanwhile the thread's own
 * writes to a closed pipe or socket fail with EPIPE without a signal, and
 * threads it starts inherit the blocked mask (their SIGPIPEs then stay
 * theirs: the client leaves a mask it did not set alone).
 *
 * Outputs handed to the caller are malloc'ed: single buffers are released
 * with tv_db_free_and_clear, arrays of texts with tv_db_free_string_array,
 * result trees with tv_db_eval_result_free, hiredis replies with
 * freeReplyObject. */
#ifndef TV_DB_H
#define TV_DB_H

#include <stddef.h>
#include <stdint.h>

#include <hiredis/hiredis.h>

#include "tvplatform/tv_err.h"
#include "tvplatform/tv_mutex.h"
#include "tvplatform/tv_time.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Connect flags. */
enum {
    TV_DB_CONNECT_MUTEX = 1, /* the handle gets its own mutex */
    TV_DB_CONNECT_LOCAL = 2, /* refuse a server that is not on this machine */
    TV_DB_CONNECT_LOG = 4,   /* write log lines (level 0 at debug level 2) */
    TV_DB_CONNECT_QUIET = 8  /* no connected/disconnected/switched lines */
};

enum { TV_DB_TYPE_REDIS = 0, TV_DB_TYPE_SPANKV = 1 };

/* Option bits of a handle. */
enum { TV_DB_OPT_QUIET = 4 };

/* Log levels of tv_db_log_error. */
enum { TV_DB_LOG_DEFAULT = 0, TV_DB_LOG_DBG1 = 1, TV_DB_LOG_DBG2 = 2, TV_DB_LOG_ERR = 5, TV_DB_LOG_MSG = 6 };

/* Bound kinds of sorted-set score ranges. */
enum { TV_DB_BOUND_INCL = 0, TV_DB_BOUND_EXCL = 1, TV_DB_BOUND_INF = 2 };

/* Aggregates of sorted-set stores. */
enum { TV_DB_AGGR_SUM = 0, TV_DB_AGGR_MIN = 1, TV_DB_AGGR_MAX = 2 };

/* Key types of tv_db_type. */
enum {
    TV_DB_KEY_NONE = 0,
    TV_DB_KEY_STRING = 1,
    TV_DB_KEY_HASH = 2,
    TV_DB_KEY_LIST = 3,
    TV_DB_KEY_SET = 4,
    TV_DB_KEY_ZSET = 5
};

/* Kinds of result-tree nodes. */
enum {
    TV_DB_RESULT_STRING = 1,
    TV_DB_RESULT_ARRAY = 2,
    TV_DB_RESULT_INTEGER = 3,
    TV_DB_RESULT_NIL = 4,
    TV_DB_RESULT_STATUS = 5
};

#define TV_DB_NAME_MAX 4095
#define TV_DB_SHA_SIZE 41
#define TV_DB_ARGS_MAX 1024
/* The ranges of a spec's port and time-out (seconds). */
#define TV_DB_PORT_MIN 1
#define TV_DB_PORT_MAX 65535
#define TV_DB_TIMEOUT_MAX INT32_MAX

typedef struct tv_db_conn {
    char* host;
    uint16_t port;
    int32_t timeout_sec;
    int32_t timeout_usec; /* always 0 */
    redisContext* rc;
} tv_db_conn;

typedef struct tv_db_ctx {
    int32_t type;      /* TV_DB_TYPE_* */
    int32_t options;   /* TV_DB_OPT_* */
    char* spec;        /* own copy */
    int32_t db;        /* current database number */
    int32_t log_level; /* 2 with TV_DB_CONNECT_LOG, else 0 (silent) */
    char name[TV_DB_NAME_MAX + 1];
    tv_mutex mutex_storage;
    tv_mutex* mutex; /* &mutex_storage, or null without TV_DB_CONNECT_MUTEX */
    tv_db_conn* conn;
} tv_db_ctx;

typedef struct tv_db_result {
    int32_t type; /* TV_DB_RESULT_* */
    union {
        struct {
            uint32_t len;
            char* str;
        } str; /* string and status */
        struct {
            uint32_t count;
            struct tv_db_result* items;
        } arr;
        int64_t integer;
    } u;
} tv_db_result;

typedef struct tv_db_pair {
    const char* field;
    const char* value;
} tv_db_pair;

/* ---- handle, spec, connection (tv_db.c) ---- */

/* flags 0 means 5. On failure *out stays null, except after a failed AUTH,
 * where the open handle is kept in *out and AUTH's code returned. The password
 * is never written to the log. */
TV_NODISCARD tv_err_t tv_db_connect(const char* spec, const char* password, const char* name, uint32_t flags,
                                    tv_db_ctx** out);
/* Sends QUIT, then frees everything whatever QUIT answered; QUIT's code. */
TV_NODISCARD tv_err_t tv_db_disconnect(tv_db_ctx* ctx);
TV_NODISCARD tv_err_t tv_db_reconnect(tv_db_ctx* ctx);
TV_NODISCARD tv_err_t tv_db_ping(tv_db_ctx* ctx);
TV_NODISCARD tv_err_t tv_db_auth(tv_db_ctx* ctx, const char* password);
TV_NODISCARD tv_err_t tv_db_select(tv_db_ctx* ctx, int32_t db);
TV_NODISCARD tv_err_t tv_db_make_spec(char* buf, size_t size, int type, const char* host, int port, int timeout);
/* Splits a spec into its type name, host, port and time-out; type and host
 * must each hold strlen(spec) + 1 bytes. Port and time-out (seconds) are
 * decimal numbers. TV_EINVAL when the spec does not have the form, TV_ERANGE
 * when the port lies outside TV_DB_PORT_MIN..TV_DB_PORT_MAX or the time-out
 * outside 0..TV_DB_TIMEOUT_MAX; connect answers those codes too. */
TV_NODISCARD tv_err_t tv_db_parse_spec(const char* spec, char* type, char* host, int* port, int* timeout);

/* One request: a hiredis format ("%s" one argument, "%b" pointer and length). */
TV_NODISCARD tv_err_t tv_db_command(tv_db_ctx* ctx, const char* format, ...);
TV_NODISCARD tv_err_t tv_db_command_reply(tv_db_ctx* ctx, redisReply** reply, const char* format, ...);
/* lens may be null: every argument is then a NUL-terminated text. */
TV_NODISCARD tv_err_t tv_db_command_argv(tv_db_ctx* ctx, int count, const char** argv, const size_t* lens);
TV_NODISCARD tv_err_t tv_db_command_argv_reply(tv_db_ctx* ctx, redisReply** reply, int count, const char** argv,
                                               const size_t* lens);

void tv_db_log_error(tv_db_ctx* ctx, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

/* Code of a server error reply by its first word; 0 for a null text. */
TV_NODISCARD tv_err_t tv_db_errno_from_reply(const char* text);
/* Code of a hiredis context error kind (REDIS_ERR_*). */
TV_NODISCARD tv_err_t tv_db_errno_from_client(int err);

/* 1 when the handle has no usable connection: none, or one that reported a
 * transport failure (a null handle counts as broken); 0 otherwise. Asked
 * under the handle's mutex (when it has one), so it may be called while other
 * threads use the handle. */
int tv_db_is_broken(tv_db_ctx* ctx);

/* Sets *loading to 1 or 0 when the server's persistence info tells; leaves
 * it untouched when the info has no usable loading line. */
TV_NODISCARD tv_err_t tv_db_is_loading(tv_db_ctx* ctx, int* loading);

/* ---- reply conversions, argument checks, freeing (tv_db_reply.c) ---- */

TV_NODISCARD tv_err_t tv_db_reply_to_strings(redisReply* reply, char*** strings, uint32_t* count);
TV_NODISCARD tv_err_t tv_db_reply_to_blobs(redisReply* reply, char*** strings, uint32_t** lens, uint32_t* count);
TV_NODISCARD tv_err_t tv_db_reply_to_pairs(redisReply* reply, char*** fields, char*** values, uint32_t** lens,
                                           uint32_t* count);
TV_NODISCARD tv_err_t tv_db_reply_to_scored(redisReply* reply, char*** members, double** scores, uint32_t* count);
TV_NODISCARD tv_err_t tv_db_reply_to_result(redisReply* reply, tv_db_result** tree);

int tv_db_has_str(const char* text);
int tv_db_all_strs(const char** texts, uint32_t count);
int tv_db_any_strs(const char** texts, uint32_t count);
int tv_db_is_null_text(const char* text);

void tv_db_eval_result_free(tv_db_result** tree);
void tv_db_free_string_array(char*** array, uint32_t count);
/* pptr is the address of a pointer: the buffer is freed, the pointer cleared. */
void tv_db_free_and_clear(void* pptr);

/* ---- keys and strings (tv_db_keys.c) ---- */

TV_NODISCARD tv_err_t tv_db_get(tv_db_ctx* ctx, const char* key, char** value);
TV_NODISCARD tv_err_t tv_db_set(tv_db_ctx* ctx, const char* key, const char* value);
TV_NODISCARD tv_err_t tv_db_del(tv_db_ctx* ctx, const char* key);
TV_NODISCARD tv_err_t tv_db_exists(tv_db_ctx* ctx, const char* key, int* exists);
/* text may be null; otherwise it receives a new "%lld" text. */
TV_NODISCARD tv_err_t tv_db_incr(tv_db_ctx* ctx, const char* key, int64_t* value, char** text);
TV_NODISCARD tv_err_t tv_db_incrby(tv_db_ctx* ctx, const char* key, int64_t delta, int64_t* value);
TV_NODISCARD tv_err_t tv_db_keys(tv_db_ctx* ctx, const char* pattern, char*** keys, uint32_t* count);
TV_NODISCARD tv_err_t tv_db_scan(tv_db_ctx* ctx, uint64_t* cursor, const char* pattern, uint32_t count, char*** keys,
                                 uint32_t* nkeys);
TV_NODISCARD tv_err_t tv_db_type(tv_db_ctx* ctx, const char* key, int* type);
TV_NODISCARD tv_err_t tv_db_move(tv_db_ctx* ctx, const char* key, int32_t db);
TV_NODISCARD tv_err_t tv_db_rename(tv_db_ctx* ctx, const char* src, const char* dst);
TV_NODISCARD tv_err_t tv_db_dump(tv_db_ctx* ctx, const char* key, char** hex, uint64_t* ttl_ms);
TV_NODISCARD tv_err_t tv_db_restore(tv_db_ctx* ctx, const char* key, const char* hex, uint64_t ttl_ms);
TV_NODISCARD tv_err_t tv_db_info(tv_db_ctx* ctx, const char* section, char** text);

/* ---- hashes (tv_db_hash.c) ---- */

TV_NODISCARD tv_err_t tv_db_hget(tv_db_ctx* ctx, const char* key, const char* field, char** value, uint32_t* len);
TV_NODISCARD tv_err_t tv_db_hget_str(tv_db_ctx* ctx, const char* key, const char* field, char** value);
TV_NODISCARD tv_err_t tv_db_hset(tv_db_ctx* ctx, const char* key, const char* field, const char* value);
TV_NODISCARD tv_err_t tv_db_hdel(tv_db_ctx* ctx, const char* key, const char* field);
TV_NODISCARD tv_err_t tv_db_hdel_fields(tv_db_ctx* ctx, const char* key, const char** fields, uint32_t count);
TV_NODISCARD tv_err_t tv_db_hexists(tv_db_ctx* ctx, const char* key, const char* field, int* exists);
TV_NODISCARD tv_err_t tv_db_hlen(tv_db_ctx* ctx, const char* key, int* size);
TV_NODISCARD tv_err_t tv_db_hincrby(tv_db_ctx* ctx, const char* key, const char* field, int64_t delta, int64_t* value);
TV_NODISCARD tv_err_t tv_db_hgetall(tv_db_ctx* ctx, const char* key, char*** fields, char*** values, uint32_t** lens,
                                    uint32_t* count);
TV_NODISCARD tv_err_t tv_db_hgetall_str(tv_db_ctx* ctx, const char* key, char*** fields, char*** values,
                                        uint32_t* count);
/* After count come count field names (const char*). */
TV_NODISCARD tv_err_t tv_db_hmget(tv_db_ctx* ctx, const char* key, char*** values, uint32_t* nvalues, uint32_t count,
                                  ...);
TV_NODISCARD tv_err_t tv_db_hmget_copy(tv_db_ctx* ctx, const char* key, char*** values, uint32_t* nvalues,
                                       uint32_t count, const char** fields);
TV_NODISCARD tv_err_t tv_db_hmset(tv_db_ctx* ctx, const char* key, const char** fields, const char** values,
                                  uint32_t count);
TV_NODISCARD tv_err_t tv_db_hmset_pairs(tv_db_ctx* ctx, const char* key, uint32_t count, const tv_db_pair* pairs);
/* After count come count field and value texts, alternating. */
TV_NODISCARD tv_err_t tv_db_hmset_v(tv_db_ctx* ctx, const char* key, uint32_t count, ...);

/* ---- lists and sets (tv_db_list.c) ---- */

/* length may be null. */
TV_NODISCARD tv_err_t tv_db_rpush(tv_db_ctx* ctx, const char* key, const void* value, uint32_t len, int* length);
TV_NODISCARD tv_err_t tv_db_rpush_str(tv_db_ctx* ctx, const char* key, const char* value, int* length);
TV_NODISCARD tv_err_t tv_db_llen(tv_db_ctx* ctx, const char* key, int* length);
TV_NODISCARD tv_err_t tv_db_lrange(tv_db_ctx* ctx, const char* key, uint32_t start, int start_from_tail, uint32_t stop,
                                   int stop_from_tail, char*** values, uint32_t** lens, uint32_t* count);
TV_NODISCARD tv_err_t tv_db_lrange_str(tv_db_ctx* ctx, const char* key, uint32_t start, int start_from_tail,
                                       uint32_t stop, int stop_from_tail, char*** values, uint32_t* count);
TV_NODISCARD tv_err_t tv_db_lrem(tv_db_ctx* ctx, const char* key, uint32_t count, int from_tail, const char* value);
TV_NODISCARD tv_err_t tv_db_blpop(tv_db_ctx* ctx, const char* key, uint64_t timeout, char** value, uint32_t* len);

TV_NODISCARD tv_err_t tv_db_sadd(tv_db_ctx* ctx, const char* key, const void* value, uint32_t len);
TV_NODISCARD tv_err_t tv_db_sadd_str(tv_db_ctx* ctx, const char* key, const char* value);
TV_NODISCARD tv_err_t tv_db_srem(tv_db_ctx* ctx, const char* key, const void* value, uint32_t len);
TV_NODISCARD tv_err_t tv_db_sismember(tv_db_ctx* ctx, const char* key, const char* value, int* member);
TV_NODISCARD tv_err_t tv_db_smembers(tv_db_ctx* ctx, const char* key, char*** members, uint32_t** lens,
                                     uint32_t* count);

/* ---- sorted sets (tv_db_zset.c) ---- */

TV_NODISCARD tv_err_t tv_db_zadd(tv_db_ctx* ctx, const char* key, double score, const char* member);
TV_NODISCARD tv_err_t tv_db_zadd_multi(tv_db_ctx* ctx, const char* key, const double* scores, const char** members,
                                       uint32_t count);
TV_NODISCARD tv_err_t tv_db_zrem(tv_db_ctx* ctx, const char* key, const char* member);
TV_NODISCARD tv_err_t tv_db_zcard(tv_db_ctx* ctx, const char* key, unsigned* size);
TV_NODISCARD tv_err_t tv_db_zscore(tv_db_ctx* ctx, const char* key, const char* member, double* score, int* found);
TV_NODISCARD tv_err_t tv_db_zrank(tv_db_ctx* ctx, const char* key, const char* member, uint64_t* index, int* found);
/* scores null: members only. */
TV_NODISCARD tv_err_t tv_db_zrange(tv_db_ctx* ctx, const char* key, uint32_t start, int start_from_last, uint32_t stop,
                                   int stop_from_last, char*** members, double** scores, uint32_t* count);
TV_NODISCARD tv_err_t tv_db_zrangebyscore(tv_db_ctx* ctx, const char* key, double min, int min_kind, double max,
                                          int max_kind, uint32_t offset, uint32_t limit, char*** members,
                                          double** scores, uint32_t* count);
TV_NODISCARD tv_err_t tv_db_zrevrangebyscore(tv_db_ctx* ctx, const char* key, double min, int min_kind, double max,
                                             int max_kind, uint32_t offset, uint32_t limit, char*** members,
                                             double** scores, uint32_t* count);
TV_NODISCARD tv_err_t tv_db_zremrangebyrank(tv_db_ctx* ctx, const char* key, uint32_t start, int start_from_last,
                                            uint32_t stop, int stop_from_last);
/* size may be null. */
TV_NODISCARD tv_err_t tv_db_zunionstore(tv_db_ctx* ctx, const char* dest, const char** keys, uint32_t count, int aggr,
                                        int64_t* size);
/* After count come count key names (const char*). */
TV_NODISCARD tv_err_t tv_db_zinterstore(tv_db_ctx* ctx, const char* dest, int aggr, int64_t* size, uint32_t count, ...);

/* ---- scripts (tv_db_script.c) ---- */

/* args holds nkeys keys, then nargs arguments; tree may be null. */
TV_NODISCARD tv_err_t tv_db_eval(tv_db_ctx* ctx, const char* script, tv_db_result** tree, uint32_t nkeys,
                                 uint32_t nargs, const char** args);
/* After nargs come nkeys + nargs texts (at most 1024 together). */
TV_NODISCARD tv_err_t tv_db_evalsha(tv_db_ctx* ctx, const char* sha, tv_db_result** tree, uint32_t nkeys,
                                    uint32_t nargs, ...);
TV_NODISCARD tv_err_t tv_db_script_load(tv_db_ctx* ctx, const char* script, char** sha);
TV_NODISCARD tv_err_t tv_db_script_exists(tv_db_ctx* ctx, const char* sha, int* exists);
/* cache: TV_DB_SHA_SIZE bytes, kept between calls. */
TV_NODISCARD tv_err_t tv_db_script_ensure(tv_db_ctx* ctx, const char* script, char* cache, size_t size);
/* Runs script by its digest (EVALSHA) as tv_db_eval runs it by text. cache is
 * the digest, as for tv_db_script_ensure (TV_DB_SHA_SIZE bytes kept between
 * calls; an empty one is filled by loading the script once). When the server
 * no longer holds the script (NOSCRIPT: flushed or restarted) the full text
 * runs instead (EVAL), which also gives the server the script back. The
 * caller keeps writers of cache apart. */
TV_NODISCARD tv_err_t tv_db_eval_cached(tv_db_ctx* ctx, const char* script, char* cache, size_t size,
                                        tv_db_result** tree, uint32_t nkeys, uint32_t nargs, const char** args);

/* ---- transactions, publish and subscribe (tv_db_pubsub.c) ---- */

TV_NODISCARD tv_err_t tv_db_multi(tv_db_ctx* ctx);
TV_NODISCARD tv_err_t tv_db_exec(tv_db_ctx* ctx);
TV_NODISCARD tv_err_t tv_db_discard(tv_db_ctx* ctx);

TV_NODISCARD tv_err_t tv_db_publish(tv_db_ctx* ctx, const char* channel, const void* message, uint32_t len);
TV_NODISCARD tv_err_t tv_db_subscribe(tv_db_ctx* ctx, const char* channel);
/* *payload is null (and *len 0) with result 0 when nothing arrived in time. */
TV_NODISCARD tv_err_t tv_db_get_message(tv_db_ctx* ctx, const tv_timeval* timeout, char** payload, uint32_t* len);
TV_NODISCARD tv_err_t tv_db_read_message(tv_db_ctx* ctx, char** payload, uint32_t* len);

#ifdef __cplusplus
}
#endif

#endif
