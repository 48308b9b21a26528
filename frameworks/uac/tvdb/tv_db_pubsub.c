/* tv_db_lib transactions (MULTI/EXEC/DISCARD) and publish/subscribe,
 * including the wait for a published message with a time-out that holds the
 * handle's mutex only while touching hiredis, never while waiting. */
#include "tv_db_priv.h"

#include <stdlib.h>
#include <string.h>

#include "tvplatform/tv_fdset.h"

/* Common body of the three transaction calls. verb is used as a format, so it must contain no
   percent sign; message must contain exactly one "%d", which receives the error code. */
static tv_err_t simple(tv_db_ctx* ctx, const char* verb, const char* message) {
    if (!ctx) return TV_EINVAL;
    /* On this server type nothing is sent and the call reports success, so the commands between
       multi and exec run one by one as they are issued. */
    if (ctx->type == TV_DB_TYPE_SPANKV) return TV_OK;
    redisReply* r = NULL;
    tv_err_t rc = tv_db_exchange_f(ctx, &r, verb);
    drop(r);
    if (rc) tv_db_log_error(ctx, TV_DB_LOG_DEFAULT, message, rc);
    return rc;
}

/* After this the server queues commands and answers each with a status, so calls that ask for a
   number fail until exec or discard. */
tv_err_t tv_db_multi(tv_db_ctx* ctx) { return simple(ctx, "MULTI", "could not initiate transaction, errno=%d"); }

/* The results of the queued commands arrive in this one reply, which is dropped; callers learn
   just whether the request went through. */
tv_err_t tv_db_exec(tv_db_ctx* ctx) { return simple(ctx, "EXEC", "could not execute transaction, errno=%d"); }

tv_err_t tv_db_discard(tv_db_ctx* ctx) { return simple(ctx, "DISCARD", "could not discard transaction, errno=%d"); }

/* Sends any bytes; a null message is allowed with len 0. The number of receivers in the reply is
   not passed on. */
tv_err_t tv_db_publish(tv_db_ctx* ctx, const char* channel, const void* message, uint32_t len) {
    if (!ctx || !channel || (!message && len)) return TV_EINVAL;
    redisReply* r = NULL;
    tv_err_t rc = tv_db_exchange_f(ctx, &r, "PUBLISH %s %b", channel, message ? message : "", (size_t)len);
    drop(r);
    if (rc)
        tv_db_log_error(ctx, TV_DB_LOG_DEFAULT, "could not publish message='%.*s' on channel='%s', errno=%d", (int)len,
                        message ? (const char*)message : "", channel, rc);
    return rc;
}

/* The confirmation is consumed here, so the next reply on the connection can be a message for
   tv_db_read_message or tv_db_get_message. */
tv_err_t tv_db_subscribe(tv_db_ctx* ctx, const char* channel) {
    if (!ctx || !channel) return TV_EINVAL;
    redisReply* r = NULL;
    tv_err_t rc = tv_db_exchange_f(ctx, &r, "SUBSCRIBE %s", channel);
    drop(r);
    if (rc) tv_db_log_error(ctx, TV_DB_LOG_DEFAULT, "could not subscribe to channel='%s', errno=%d", channel, rc);
    return rc;
}

/* A published message is ["message", channel, payload]; the payload is
 * moved out of the reply. */
static tv_err_t take_message(redisReply* r, char** payload, uint32_t* len) {
    *payload = NULL;
    *len = 0;
    /* The element count is checked before the entries are touched, and a null reply is refused
       too. */
    if (!r || r->type != REDIS_REPLY_ARRAY || r->elements != 3) return TV_EINVAL;
    redisReply* kind = r->element[0];
    redisReply* body = r->element[2];
    /* Confirmations of subscribe and unsubscribe also have three entries; their first word tells
       them apart, and they end in TV_EINVAL. */
    if (kind->type != REDIS_REPLY_STRING || strcmp(kind->str, "message")) return TV_EINVAL;
    if (body->type != REDIS_REPLY_STRING) return TV_EINVAL;
    *payload = body->str;
    *len = (uint32_t)body->len;
    /* Ownership passes to the caller, and the later drop of the reply must not free the payload. */
    body->str = NULL;
    return TV_OK;
}

/* Waits without a time-out of its own until a complete reply is there. On success the caller frees
   *payload; on failure it is null. */
tv_err_t tv_db_read_message(tv_db_ctx* ctx, char** payload, uint32_t* len) {
    if (!ctx || !payload || !len) return TV_EINVAL;
    *payload = NULL;
    *len = 0;
    void* got = NULL;
    int ok;
    tv_db_enter(ctx);
    /* redisGetReply sends any pending output and then reads. The connection is checked under the
       same hold, so it cannot be replaced between test and use by another holder of the mutex. */
    ok = ctx->conn && ctx->conn->rc && redisGetReply(ctx->conn->rc, &got) == REDIS_OK;
    tv_db_leave(ctx);
    if (!ok) {
        drop(got);
        tv_db_log_error(ctx, TV_DB_LOG_DEFAULT, "could not get message, errno=%d", TV_EINVAL);
        return TV_EINVAL;
    }
    tv_err_t rc = take_message(got, payload, len);
    drop(got);
    if (rc) tv_db_log_error(ctx, TV_DB_LOG_DEFAULT, "could not read message, errno=%d", rc);
    return rc;
}

/* Waits for a message for at most the given time. A time-out is TV_OK with *payload null; an empty
   message also has length 0 but a non-null pointer, so test the pointer. */
tv_err_t tv_db_get_message(tv_db_ctx* ctx, const tv_timeval* timeout, char** payload, uint32_t* len) {
    if (!tv_db_type_known(ctx) || !timeout || !payload || !len) return TV_EINVAL;
    *payload = NULL;
    *len = 0;

    /* A reply hiredis already holds is taken without touching the socket. */
    void* got = NULL;
    int failed;
    tv_db_enter(ctx);
    failed = !ctx->conn || !ctx->conn->rc || redisGetReplyFromReader(ctx->conn->rc, &got) != REDIS_OK;
    tv_db_leave(ctx);
    if (failed) return TV_EINVAL;
    /* This must come before tv_select: bytes already read into hiredis no longer make the socket
       readable, and the wait could time out with a message at hand. */
    if (got) {
        tv_err_t rc = take_message(got, payload, len);
        drop(got);
        return rc;
    }

    /* Pending output goes first, one write pass at a time. */
    int done = 0;
    /* A request still sitting in the output buffer would never be answered, so it is written out
       before waiting. done becomes 1 once the buffer is empty. The handle is released after each
       pass so other threads can get in. */
    while (!done) {
        tv_db_enter(ctx);
        failed = !ctx->conn || !ctx->conn->rc || redisBufferWrite(ctx->conn->rc, &done) != REDIS_OK;
        tv_db_leave(ctx);
        if (failed) return TV_EINVAL;
    }

    tv_fdset rs;
    TV_IGNORE_RESULT(tv_fdset_clear(&rs), "fails only for a null set, never passed here");
    tv_db_enter(ctx);
    /* The descriptor is copied while the handle is held, so the wait itself can run without it; -1
       marks a missing connection. */
    int fd = ctx->conn && ctx->conn->rc ? ctx->conn->rc->fd : -1;
    tv_db_leave(ctx);
    if (fd < 0) return TV_EINVAL;
    tv_sock s = {fd};
    TV_IGNORE_RESULT(tv_fdset_add(s, &rs), "fails only for a null set, never passed here");
    int ready = 0;
    tv_err_t rc = tv_select(&rs, NULL, NULL, timeout, &ready);
    if (rc) return rc;
    if (ready < 0) return -1;
    /* Time ran out; the outputs still hold the null and 0 set at the start. */
    if (ready == 0) return TV_OK;
    rc = tv_db_read_message(ctx, payload, len);
    return rc;
}
