/* tv_db_lib core: handles, DB specs, connecting and reconnecting, the one
 * request exchange, the error tables and the handle's log. */
#include "tv_db_priv.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "tvplatform/tv_log.h"
#include "tvplatform/tv_sock.h"
#include "tvplatform/tv_str.h"

static const char* const k_default_name = "tv_db_lib";

/* ---- error tables ---- */

tv_err_t tv_db_errno_from_client(int err) {
    switch (err) {
    case 0: return TV_OK;
    case REDIS_ERR_IO: return TV_EIO;
    case REDIS_ERR_EOF: return TV_ENOTCONN;
    case REDIS_ERR_PROTOCOL: return TV_EINTERNAL1;
    case REDIS_ERR_OOM: return TV_ENOMEM;
    default: return TV_EINVAL;
    }
}

static const struct {
    const char* word;
    tv_err_t code;
} k_reply_words[] = {
    {"BUSY", TV_ENOTREADY},
    {"EXECABORT", TV_ENFILE},
    {"INPROG", TV_EINPROGRESS},
    {"INVALIDOBJ", TV_EINVAL},
    {"IOERR", TV_EIO},
    {"LOADING", TV_ENOTREADY},
    {"MASTERDOWN", TV_EIO},
    {"MISCONF", TV_EINVAL},
    {"NOAUTH", TV_EACCES},
    {"NOGOODSLAVE", TV_EINTERNAL1},
    {"NOREPLICAS", TV_EINTERNAL1},
    {"NOSCRIPT", TV_ENOENT},
    {"NOTBUSY", TV_ENOENT},
    {"OOM", TV_ENOMEM},
    {"READONLY", TV_EPERM},
    {"UNBLOCKED", TV_ECONNRESET},
    {"UNKILLABLE", TV_EPERM},
    {"WRONGTYPE", TV_EINVAL},
};

tv_err_t tv_db_errno_from_reply(const char* text) {
    if (!text) return TV_OK;
    for (size_t i = 0; i < sizeof k_reply_words / sizeof k_reply_words[0]; ++i) {
        size_t n = strlen(k_reply_words[i].word);
        if (!strncmp(text, k_reply_words[i].word, n)) return k_reply_words[i].code;
    }
    return TV_EINVAL;
}

/* ---- log ---- */

void tv_db_log_error(tv_db_ctx* ctx, int level, const char* format, ...) {
    const char* prefix = ctx ? ctx->name : k_default_name;
    if ((ctx && ctx->log_level == 0) || !format) return;
    char msg[TV_DB_NAME_MAX + 1];
    va_list ap;
    va_start(ap, format);
    vsnprintf(msg, sizeof msg, format, ap);
    va_end(ap);
    if (level == TV_DB_LOG_DEFAULT) level = ctx ? ctx->log_level : TV_DB_LOG_DBG2;
    switch (level) {
    case TV_DB_LOG_DBG1:
        if (tv_log_get_level() >= 1) tv_log_dbg("%s: %s", prefix, msg);
        break;
    case TV_DB_LOG_DBG2:
        if (tv_log_get_level() >= 2) tv_log_dbg("%s: %s", prefix, msg);
        break;
    case TV_DB_LOG_ERR: tv_log_err("%s: %s", prefix, msg); break;
    case TV_DB_LOG_MSG: tv_log_msg("%s: %s", prefix, msg); break;
    default: break;
    }
}

static int quiet(const tv_db_ctx* ctx) { return (ctx->options & TV_DB_OPT_QUIET) != 0; }

/* ---- small helpers ---- */

int tv_db_type_known(const tv_db_ctx* ctx) {
    return ctx && (ctx->type == TV_DB_TYPE_REDIS || ctx->type == TV_DB_TYPE_SPANKV);
}

void tv_db_print_index(char* buf, size_t size, uint32_t n, int from_end) {
    snprintf(buf, size, (from_end && n) ? "-%llu" : "%llu", (unsigned long long)n);
}

char* tv_db_dup_bytes(const char* bytes, size_t len) {
    char* out = malloc(len + 1);
    if (!out) return NULL;
    if (len) memcpy(out, bytes, len);
    out[len] = '\0';
    return out;
}

/* Whether this thread holds SIGPIPE back for the client: set by the first
 * request on the thread that found it unblocked, cleared when a broken
 * connection gave the thread its mask back. */
static _Thread_local int t_pipe_held;

static void pipe_only(sigset_t* set) {
    sigemptyset(set);
    sigaddset(set, SIGPIPE);
}

void tv_db_enter(tv_db_ctx* ctx) {
    if (ctx->mutex) TV_IGNORE_RESULT(tv_mutex_acquire(ctx->mutex), "locking an initialised default mutex cannot fail");
    if (t_pipe_held) return;
    sigset_t only, old;
    pipe_only(&only);
    /* Blocked by the thread's own code: its SIGPIPEs are its own to handle. */
    if (pthread_sigmask(SIG_BLOCK, &only, &old) == 0 && sigismember(&old, SIGPIPE) != 1) t_pipe_held = 1;
}

void tv_db_leave(tv_db_ctx* ctx) {
    const redisContext* rc = ctx->conn ? ctx->conn->rc : NULL;
    if (t_pipe_held && rc && rc->err) {
        /* A broken connection: a SIGPIPE waiting now was raised while the
         * hold lasted (before it, the thread had SIGPIPE unblocked), by this
         * connection or by the thread's own writes, which got EPIPE. Take it
         * off, so that giving the thread its mask back delivers nothing. */
        sigset_t only, pending;
        pipe_only(&only);
        sigemptyset(&pending);
        if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
            const struct timespec none = {0, 0};
            while (sigtimedwait(&only, NULL, &none) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_UNBLOCK, &only, NULL);
        t_pipe_held = 0;
    }
    if (ctx->mutex) TV_IGNORE_RESULT(tv_mutex_release(ctx->mutex), "releasing a mutex this thread holds cannot fail");
}

int tv_db_is_broken(tv_db_ctx* ctx) {
    if (!ctx) return 1;
    /* Nothing goes over the wire here: the mutex alone is enough. */
    if (ctx->mutex) TV_IGNORE_RESULT(tv_mutex_acquire(ctx->mutex), "locking an initialised default mutex cannot fail");
    int broken = !ctx->conn || !ctx->conn->rc || ctx->conn->rc->err != 0;
    if (ctx->mutex) TV_IGNORE_RESULT(tv_mutex_release(ctx->mutex), "releasing a mutex this thread holds cannot fail");
    return broken;
}

/* ---- the exchange ---- */

/* Steps after the blocking call, still holding the handle: connection
 * errors first, then the reply. */
static tv_err_t finish(tv_db_ctx* ctx, redisReply* r, redisReply** reply) {
    redisContext* rc = ctx->conn ? ctx->conn->rc : NULL;
    if (rc && rc->err) {
        tv_err_t code = tv_db_errno_from_client(rc->err);
        tv_db_log_error(ctx, TV_DB_LOG_ERR, "encountered connection error, must reconnect, errno=%d, err='%s'", code,
                        rc->errstr);
        if (r) freeReplyObject(r);
        return code;
    }
    if (!r) return TV_EINVAL;
    *reply = r;
    if (r->type == REDIS_REPLY_ERROR) return tv_db_errno_from_reply(r->str);
    return TV_OK;
}

tv_err_t tv_db_exchange_v(tv_db_ctx* ctx, redisReply** reply, const char* format, va_list ap) {
    if (!tv_db_type_known(ctx)) return TV_ENOTSUP;
    if (!reply) return TV_EINVAL;
    *reply = NULL;
    redisReply* r = NULL;
    tv_db_enter(ctx);
    if (ctx->conn && ctx->conn->rc && format) r = redisvCommand(ctx->conn->rc, format, ap);
    tv_err_t code = finish(ctx, r, reply);
    tv_db_leave(ctx);
    return code;
}

tv_err_t tv_db_exchange_f(tv_db_ctx* ctx, redisReply** reply, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    tv_err_t rc = tv_db_exchange_v(ctx, reply, format, ap);
    va_end(ap);
    return rc;
}

tv_err_t tv_db_exchange_argv(tv_db_ctx* ctx, redisReply** reply, int count, const char** argv, const size_t* lens) {
    if (!tv_db_type_known(ctx)) return TV_ENOTSUP;
    if (!reply) return TV_EINVAL;
    *reply = NULL;
    redisReply* r = NULL;
    tv_db_enter(ctx);
    if (ctx->conn && ctx->conn->rc && argv && count > 0) r = redisCommandArgv(ctx->conn->rc, count, argv, lens);
    tv_err_t code = finish(ctx, r, reply);
    tv_db_leave(ctx);
    return code;
}

tv_err_t tv_db_command(tv_db_ctx* ctx, const char* format, ...) {
    if (!ctx || !format) return TV_EINVAL;
    redisReply* r = NULL;
    va_list ap;
    va_start(ap, format);
    tv_err_t rc = tv_db_exchange_v(ctx, &r, format, ap);
    va_end(ap);
    if (r) freeReplyObject(r);
    return rc;
}

tv_err_t tv_db_command_reply(tv_db_ctx* ctx, redisReply** reply, const char* format, ...) {
    if (!ctx || !reply || !format) return TV_EINVAL;
    va_list ap;
    va_start(ap, format);
    tv_err_t rc = tv_db_exchange_v(ctx, reply, format, ap);
    va_end(ap);
    return rc;
}

tv_err_t tv_db_command_argv(tv_db_ctx* ctx, int count, const char** argv, const size_t* lens) {
    if (!ctx || !argv || count <= 0) return TV_EINVAL;
    redisReply* r = NULL;
    tv_err_t rc = tv_db_exchange_argv(ctx, &r, count, argv, lens);
    if (r) freeReplyObject(r);
    return rc;
}

tv_err_t tv_db_command_argv_reply(tv_db_ctx* ctx, redisReply** reply, int count, const char** argv,
                                  const size_t* lens) {
    if (!ctx || !reply || !argv || count <= 0) return TV_EINVAL;
    return tv_db_exchange_argv(ctx, reply, count, argv, lens);
}

/* ---- handle lifecycle ---- */

static void free_handle(tv_db_ctx* ctx) {
    if (!ctx) return;
    if (ctx->conn) {
        free(ctx->conn->host);
        if (ctx->conn->rc) {
            tv_db_enter(ctx);
            redisFree(ctx->conn->rc);
            ctx->conn->rc = NULL;
            tv_db_leave(ctx);
        }
        free(ctx->conn);
    }
    free(ctx->spec);
    if (ctx->mutex) TV_IGNORE_RESULT(tv_mutex_destroy(ctx->mutex), "tear-down: nothing is left to do if it fails");
    free(ctx);
}

static redisContext* open_context(const tv_db_conn* conn) {
    struct timeval tv = {conn->timeout_sec, conn->timeout_usec};
    return redisConnectWithTimeout(conn->host, conn->port, tv);
}

/* A spec's number field: decimal digits with an optional "-", ending at stop.
 * TV_EINVAL when that is not what is there; TV_ERANGE when the value lies
 * outside [min, max] (also when it would not fit a long). *next is the
 * character after the field's end. */
static tv_err_t read_spec_number(const char* text, char stop, long min, long max, int* value, const char** next) {
    const char* digits = *text == '-' ? text + 1 : text;
    if (*digits < '0' || *digits > '9') return TV_EINVAL;
    char* end = NULL;
    errno = 0;
    long v = strtol(text, &end, 10);
    if (*end != stop) return TV_EINVAL;
    if (errno == ERANGE || v < min || v > max) return TV_ERANGE;
    *value = (int)v;
    *next = end;
    return TV_OK;
}

tv_err_t tv_db_parse_spec(const char* spec, char* type, char* host, int* port, int* timeout) {
    if (!spec || !type || !host || !port || !timeout) return TV_EINVAL;
    int numbers = -1;
    if (sscanf(spec, "type:%[^:]:url:%[^:]:%n", type, host, &numbers) != 2 || numbers < 0) return TV_EINVAL;
    /* The numbers are read with range checks: the port goes into 16 bits
     * and the time-out into a struct timeval, so a value that does not fit
     * must not wrap to another one. */
    const char* at = spec + numbers;
    int p = 0, t = 0;
    tv_err_t rc = read_spec_number(at, ':', TV_DB_PORT_MIN, TV_DB_PORT_MAX, &p, &at);
    if (rc) return rc;
    rc = read_spec_number(at + 1, '\0', 0, TV_DB_TIMEOUT_MAX, &t, &at);
    if (rc) return rc;
    *port = p;
    *timeout = t;
    return TV_OK;
}

tv_err_t tv_db_connect(const char* spec, const char* password, const char* name, uint32_t flags, tv_db_ctx** out) {
    if (!spec || !out) return TV_EINVAL;
    *out = NULL;
    tv_db_ctx* ctx = calloc(1, sizeof *ctx);
    if (!ctx) return TV_ENOMEM;
    if (flags == 0) flags = TV_DB_CONNECT_MUTEX | TV_DB_CONNECT_LOG;
    if (flags & TV_DB_CONNECT_QUIET) ctx->options |= TV_DB_OPT_QUIET;
    ctx->log_level = (flags & TV_DB_CONNECT_LOG) ? TV_DB_LOG_DBG2 : 0;
    TV_IGNORE_RESULT(tv_str_to(ctx->name, name ? name : k_default_name, sizeof ctx->name),
                     "an error or display text may be cut to its buffer");

    /* The fields can be no longer than the spec itself. */
    size_t n = strlen(spec) + 1;
    char* type = malloc(n);
    char* host = malloc(n);
    if (!type || !host) {
        free(type);
        free(host);
        free(ctx);
        return TV_ENOMEM;
    }
    int port = 0, timeout = 0;
    tv_err_t rc = tv_db_parse_spec(spec, type, host, &port, &timeout);
    if (rc == TV_ERANGE) {
        tv_log_err("invalid start spec (port %d-%d, time-out 0-%d seconds): %s", TV_DB_PORT_MIN, TV_DB_PORT_MAX,
                   TV_DB_TIMEOUT_MAX, spec);
        goto fail;
    }
    if (rc) {
        tv_log_err("invalid start spec: %s", spec);
        goto fail;
    }
    int redis = !strncmp(type, "redis", 5);
    if (!redis && strncmp(type, "spankv", 6)) {
        tv_db_log_error(ctx, TV_DB_LOG_ERR, "does not support DB type='%s'", type);
        rc = TV_EINVAL;
        goto fail;
    }
    if (flags & TV_DB_CONNECT_LOCAL) {
        int local = 0;
        rc = tv_host_is_local(host, &local);
        if (rc) {
            tv_db_log_error(ctx, TV_DB_LOG_ERR, "could not determine if DB server is localhost, errno=%d", rc);
            goto fail;
        }
        if (!local) {
            tv_db_log_error(ctx, TV_DB_LOG_ERR, "does not allow non-local DB");
            rc = TV_EINVAL;
            goto fail;
        }
    }
    if (flags & TV_DB_CONNECT_MUTEX) {
        rc = tv_mutex_init(&ctx->mutex_storage);
        if (rc) goto fail;
        ctx->mutex = &ctx->mutex_storage;
    }
    ctx->spec = strdup(spec);
    if (!ctx->spec) {
        tv_db_log_error(ctx, TV_DB_LOG_ERR, "could not allocate spec");
        rc = TV_ENOMEM;
        goto fail;
    }
    ctx->type = redis ? TV_DB_TYPE_REDIS : TV_DB_TYPE_SPANKV;
    ctx->conn = calloc(1, sizeof *ctx->conn);
    if (!ctx->conn || !(ctx->conn->host = strdup(host))) {
        tv_db_log_error(ctx, TV_DB_LOG_ERR, "could not allocate ctx");
        rc = TV_ENOMEM;
        goto fail;
    }
    ctx->conn->port = (uint16_t)port;
    ctx->conn->timeout_sec = timeout;
    ctx->conn->timeout_usec = 0;
    ctx->db = 0;

    tv_db_enter(ctx);
    ctx->conn->rc = open_context(ctx->conn);
    tv_db_leave(ctx);
    if (!ctx->conn->rc) {
        tv_db_log_error(ctx, TV_DB_LOG_ERR, "could not connect to DB with spec='%s'", spec);
        rc = TV_EINVAL;
        goto fail;
    }
    if (ctx->conn->rc->err) {
        rc = tv_db_errno_from_client(ctx->conn->rc->err);
        tv_db_log_error(ctx, TV_DB_LOG_ERR, "could not connect to DB with spec='%s', errno=%d, err='%s'", spec, rc,
                        ctx->conn->rc->errstr);
        goto fail;
    }
    free(type);
    free(host);
    if (!quiet(ctx)) tv_db_log_error(ctx, TV_DB_LOG_MSG, "connected to DB with spec='%s'", spec);
    *out = ctx;
    if (password) return tv_db_auth(ctx, password);
    return TV_OK;

fail:
    free(type);
    free(host);
    free_handle(ctx);
    return rc;
}

tv_err_t tv_db_disconnect(tv_db_ctx* ctx) {
    if (!ctx) return TV_EINVAL;
    tv_err_t rc = tv_db_command(ctx, "QUIT");
    if (rc)
        tv_db_log_error(ctx, TV_DB_LOG_ERR, "could not disconnect from DB with spec='%s', errno=%d", ctx->spec, rc);
    else if (!quiet(ctx))
        tv_db_log_error(ctx, TV_DB_LOG_MSG, "disconnected from DB with spec='%s'", ctx->spec);
    free_handle(ctx);
    return rc;
}

tv_err_t tv_db_reconnect(tv_db_ctx* ctx) {
    if (!tv_db_type_known(ctx)) return TV_EINVAL;
    tv_err_t rc = TV_OK;
    int no_reply = 0;
    tv_db_enter(ctx);
    if (ctx->conn) {
        if (ctx->conn->rc) {
            redisReply* r = redisCommand(ctx->conn->rc, "QUIT");
            if (r)
                freeReplyObject(r);
            else
                no_reply = 1;
            redisFree(ctx->conn->rc);
        }
        ctx->conn->rc = open_context(ctx->conn);
        /* A new connection starts on database 0; a stale number would make
         * tv_db_select skip the SELECT that puts it back. */
        ctx->db = 0;
        if (!ctx->conn->rc || ctx->conn->rc->err) rc = TV_EINVAL;
    }
    tv_db_leave(ctx);
    if (no_reply) tv_db_log_error(ctx, TV_DB_LOG_ERR, "Redis internal error no reply when one was expected.");
    if (rc) tv_db_log_error(ctx, TV_DB_LOG_ERR, "could not reconnect to DB with spec='%s', errno=%d", ctx->spec, rc);
    return rc;
}

tv_err_t tv_db_ping(tv_db_ctx* ctx) {
    if (!ctx) return TV_EINVAL;
    tv_err_t rc = tv_db_command(ctx, "PING");
    if (rc) tv_db_log_error(ctx, TV_DB_LOG_ERR, "could not ping DB, errno=%d", rc);
    return rc;
}

tv_err_t tv_db_auth(tv_db_ctx* ctx, const char* password) {
    if (!ctx || !password) return TV_EINVAL;
    if (ctx->type == TV_DB_TYPE_SPANKV) return TV_ENOTSUP;
    tv_err_t rc = tv_db_command(ctx, "AUTH %s", password);
    if (rc) tv_db_log_error(ctx, TV_DB_LOG_ERR, "could not authenticate with DB, errno=%d", rc);
    return rc;
}

tv_err_t tv_db_select(tv_db_ctx* ctx, int32_t db) {
    if (!ctx) return TV_EINVAL;
    char num[TV_DB_NUM_BUF];
    snprintf(num, sizeof num, "%u", (unsigned)db);
    /* The number is the connection's state: checked, changed and recorded
     * in one hold, so a reconnect on another thread cannot come between. */
    tv_err_t rc = TV_OK;
    int switched = 0;
    tv_db_enter(ctx);
    if (db != ctx->db && !tv_db_type_known(ctx)) {
        rc = TV_ENOTSUP;
    } else if (db != ctx->db) {
        redisReply* r = NULL;
        redisReply* answer = NULL;
        if (ctx->conn && ctx->conn->rc) r = redisCommand(ctx->conn->rc, "SELECT %s", num);
        rc = finish(ctx, r, &answer);
        if (answer) freeReplyObject(answer);
        if (!rc) {
            ctx->db = db;
            switched = 1;
        }
    }
    tv_db_leave(ctx);
    if (rc) {
        tv_db_log_error(ctx, TV_DB_LOG_ERR, "could not switch to DB=%d", db);
        return rc;
    }
    if (switched && !quiet(ctx)) tv_db_log_error(ctx, TV_DB_LOG_MSG, "switched to DB=%d", db);
    return TV_OK;
}

tv_err_t tv_db_make_spec(char* buf, size_t size, int type, const char* host, int port, int timeout) {
    if (!buf || !size || type < 0 || !host || port < TV_DB_PORT_MIN || port > TV_DB_PORT_MAX || timeout < 0)
        return TV_EINVAL;
    if (type > TV_DB_TYPE_SPANKV) return TV_ENOTSUP;
    int n =
        snprintf(buf, size, "type:%s:url:%s:%d:%d", type == TV_DB_TYPE_REDIS ? "redis" : "spankv", host, port, timeout);
    return (n < 0 || (size_t)n >= size) ? TV_EBUFFER : TV_OK;
}

tv_err_t tv_db_is_loading(tv_db_ctx* ctx, int* loading) {
    if (!ctx || !loading) return TV_EINVAL;
    if (ctx->type == TV_DB_TYPE_SPANKV) return TV_ENOTSUP;
    char* text = NULL;
    tv_err_t rc = tv_db_info(ctx, "persistence", &text);
    if (rc) {
        tv_db_log_error(ctx, TV_DB_LOG_DEFAULT, "could not check if DB server is loading, errno=%d", rc);
        return rc;
    }
    const char* at = strstr(text, "\nloading:");
    if (!at) {
        tv_db_log_error(ctx, TV_DB_LOG_DEFAULT, "could not find DB server loading info, errno=%d", 0);
    } else if (at[9] == '1' || at[9] == '0') {
        *loading = at[9] == '1';
    } else {
        tv_db_log_error(ctx, TV_DB_LOG_DEFAULT, "encountered invalid DB server loading info, errno=%d", 0);
    }
    free(text);
    return TV_OK;
}
