/* tv_db_lib typed commands on lists and sets: pushes, ranges with
 * from-the-end indices, removal, the blocking pop, set membership. */
#include "tv_db_priv.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Appends one value of any bytes to the end of a list, creating the list when it is missing. A
   null value is allowed with len 0 and stores an empty element. length may be null. */
tv_err_t tv_db_rpush(tv_db_ctx* ctx, const char* key, const void* value, uint32_t len, int* length) {
    if (!ctx || !key || (!value && len)) return TV_EINVAL;
    redisReply* r = NULL;
    int64_t n = 0;
    tv_err_t rc = tv_db_exchange_f(ctx, &r, "RPUSH %s %b", key, value ? value : "", (size_t)len);
    /* Without length, no number is asked for, so the status reply given inside a transaction
       passes as success. With length, that same reply is an error. */
    if (!rc) rc = tv_db_reply_int(r, length ? &n : NULL);
    if (!rc && length) *length = (int)n;
    drop(r);
    if (rc)
        tv_db_log_error(ctx, TV_DB_LOG_DEFAULT, "could not %cpush value='%.*s' into list at key='%s', errno=%d", 'r',
                        (int)len, value ? (const char*)value : "", key, rc);
    return rc;
}

/* The null check has to be here, because strlen runs before tv_db_rpush can check anything. */
tv_err_t tv_db_rpush_str(tv_db_ctx* ctx, const char* key, const char* value, int* length) {
    if (!value) return TV_EINVAL;
    return tv_db_rpush(ctx, key, value, (uint32_t)strlen(value), length);
}

/* Redis answers 0 for a missing key, so an empty result and a missing list look the same. */
tv_err_t tv_db_llen(tv_db_ctx* ctx, const char* key, int* length) {
    if (!ctx || !key || !length) return TV_EINVAL;
    redisReply* r = NULL;
    int64_t n = 0;
    tv_err_t rc = tv_db_exchange_f(ctx, &r, "LLEN %s", key);
    if (!rc) rc = tv_db_reply_int(r, &n);
    if (!rc) *length = (int)n;
    drop(r);
    if (rc) tv_db_log_error(ctx, TV_DB_LOG_DEFAULT, "could not get size of list at key='%s', errno=%d", key, rc);
    return rc;
}

/* Reads the elements from start to stop, both included. With the matching from_tail flag set, an
   index counts from the end, 1 being the last element: start 3 and stop 1, both from the tail, are
   sent as "-3" and "-1" and give the last three. An index of 0 means the head whatever the flag
   says. */
tv_err_t tv_db_lrange(tv_db_ctx* ctx, const char* key, uint32_t start, int start_from_tail, uint32_t stop,
                      int stop_from_tail, char*** values, uint32_t** lens, uint32_t* count) {
    if (!ctx || !key || !values || !count) return TV_EINVAL;
    *values = NULL;
    /* The outputs are emptied before the request, so a caller finds null and 0 there if the
       exchange fails. */
    if (lens) *lens = NULL;
    *count = 0;
    char a[TV_DB_NUM_BUF], b[TV_DB_NUM_BUF];
    tv_db_print_index(a, sizeof a, start, start_from_tail);
    tv_db_print_index(b, sizeof b, stop, stop_from_tail);
    redisReply* r = NULL;
    tv_err_t rc = tv_db_exchange_f(ctx, &r, "LRANGE %s %s %s", key, a, b);
    if (rc) {
        tv_db_log_error(ctx, TV_DB_LOG_DEFAULT,
                        "could not get range from list at key='%s', start=%u, from_tail=%d, stop=%u, from_tail=%d, "
                        "errno=%d",
                        key, start, start_from_tail, stop, stop_from_tail, rc);
    } else {
        /* Converted as blobs with lengths, since list elements may contain zero bytes. */
        rc = tv_db_reply_to_blobs(r, values, lens, count);
        if (rc)
            tv_db_log_error(ctx, TV_DB_LOG_DEFAULT,
                            "could not read range from list at key='%s', start=%u, from_tail=%d, stop=%u, "
                            "from_tail=%d, errno=%d",
                            key, start, start_from_tail, stop, stop_from_tail, rc);
    }
    drop(r);
    return rc;
}

/* Drops the lengths, for lists known to hold plain text. */
tv_err_t tv_db_lrange_str(tv_db_ctx* ctx, const char* key, uint32_t start, int start_from_tail, uint32_t stop,
                          int stop_from_tail, char*** values, uint32_t* count) {
    return tv_db_lrange(ctx, key, start, start_from_tail, stop, stop_from_tail, values, NULL, count);
}

/* Removes elements equal to value. A count of 2 removes the first two matches from the head, or
   with from_tail the last two, sent as "-2". A count of 0 removes all matches. How many were
   removed is not reported. */
tv_err_t tv_db_lrem(tv_db_ctx* ctx, const char* key, uint32_t count, int from_tail, const char* value) {
    if (!ctx || !key || !value) return TV_EINVAL;
    char n[TV_DB_NUM_BUF];
    tv_db_print_index(n, sizeof n, count, from_tail);
    redisReply* r = NULL;
    tv_err_t rc = tv_db_exchange_f(ctx, &r, "LREM %s %s %s", key, n, value);
    drop(r);
    if (rc)
        tv_db_log_error(ctx, TV_DB_LOG_DEFAULT,
                        "could not remove count=%u values='%s' from list at key='%s', from_tail=%d, errno=%d", count,
                        value, key, from_tail, rc);
    return rc;
}

/* Takes the first element of a list, waiting up to timeout seconds for one to arrive; Redis takes
   0 as no limit. The calling thread stays in the exchange meanwhile. Running out of time is TV_OK
   with *value null, so callers must test the pointer, not just the code. */
tv_err_t tv_db_blpop(tv_db_ctx* ctx, const char* key, uint64_t timeout, char** value, uint32_t* len) {
    if (!ctx || !key || !value || !len) return TV_EINVAL;
    char t[TV_DB_NUM_BUF];
    snprintf(t, sizeof t, "%llu", (unsigned long long)timeout);
    redisReply* r = NULL;
    tv_err_t rc = tv_db_exchange_f(ctx, &r, "BLPOP %s %s", key, t);
    if (!rc) {
        /* A popped element comes as [list name, element], so the value is the second entry. */
        if (r->type == REDIS_REPLY_ARRAY && r->elements == 2 && r->element[1]->type == REDIS_REPLY_STRING) {
            *value = r->element[1]->str;
            *len = (uint32_t)r->element[1]->len;
            /* The bytes now belong to the caller; clearing the pointer keeps drop from freeing
               them with the reply. */
            r->element[1]->str = NULL;
        } else if (r->type == REDIS_REPLY_NIL) {
            *value = NULL;
            *len = 0;
        } else {
            /* Any other reply is refused, such as the status sent inside a transaction. */
            rc = TV_EINVAL;
        }
    }
    drop(r);
    if (rc)
        tv_db_log_error(ctx, TV_DB_LOG_DEFAULT,
                        "could not %cpop value from list at key='%s' with timeout=%llu, errno=%d", 'l', key,
                        (unsigned long long)timeout, rc);
    return rc;
}

/* Adds one member of any bytes. Whether it was already in the set is not reported: both cases give
   TV_OK. */
tv_err_t tv_db_sadd(tv_db_ctx* ctx, const char* key, const void* value, uint32_t len) {
    if (!ctx || !key || (!value && len)) return TV_EINVAL;
    redisReply* r = NULL;
    /* A null value is replaced by an empty text, so that "%b" gets a valid pointer along with
       length 0. */
    tv_err_t rc = tv_db_exchange_f(ctx, &r, "SADD %s %b", key, value ? value : "", (size_t)len);
    drop(r);
    if (rc)
        tv_db_log_error(ctx, TV_DB_LOG_DEFAULT, "could not add value='%.*s' to set at key='%s', errno=%d", (int)len,
                        value ? (const char*)value : "", key, rc);
    return rc;
}

/* Checks for null itself, as strlen needs a real text; the ending NUL is not stored. */
tv_err_t tv_db_sadd_str(tv_db_ctx* ctx, const char* key, const char* value) {
    if (!value) return TV_EINVAL;
    return tv_db_sadd(ctx, key, value, (uint32_t)strlen(value));
}

/* Matches the member by its exact bytes and length. Removing one that is not there is TV_OK as
   well. */
tv_err_t tv_db_srem(tv_db_ctx* ctx, const char* key, const void* value, uint32_t len) {
    if (!ctx || !key || (!value && len)) return TV_EINVAL;
    redisReply* r = NULL;
    tv_err_t rc = tv_db_exchange_f(ctx, &r, "SREM %s %b", key, value ? value : "", (size_t)len);
    drop(r);
    if (rc)
        tv_db_log_error(ctx, TV_DB_LOG_DEFAULT, "could not remove value='%.*s' from set at key='%s', errno=%d",
                        (int)len, value ? (const char*)value : "", key, rc);
    return rc;
}

/* The value is text here, so a member containing a zero byte cannot be asked for. *member is 0 or
   1, and a missing set gives 0. */
tv_err_t tv_db_sismember(tv_db_ctx* ctx, const char* key, const char* value, int* member) {
    if (!ctx || !key || !value || !member) return TV_EINVAL;
    redisReply* r = NULL;
    int64_t n = 0;
    tv_err_t rc = tv_db_exchange_f(ctx, &r, "SISMEMBER %s %s", key, value);
    if (!rc) rc = tv_db_reply_int(r, &n);
    if (!rc) *member = n != 0;
    drop(r);
    if (rc)
        tv_db_log_error(ctx, TV_DB_LOG_DEFAULT, "could not check existence of value='%s' in set at key='%s', errno=%d",
                        value, key, rc);
    return rc;
}

/* Returns the whole set at once, in no particular order. Unlike tv_db_lrange it does not clear the
   outputs first, so they hold nothing usable when the request itself fails. */
tv_err_t tv_db_smembers(tv_db_ctx* ctx, const char* key, char*** members, uint32_t** lens, uint32_t* count) {
    if (!ctx || !key || !members || !count) return TV_EINVAL;
    redisReply* r = NULL;
    tv_err_t rc = tv_db_exchange_f(ctx, &r, "SMEMBERS %s", key);
    if (rc) {
        tv_db_log_error(ctx, TV_DB_LOG_DEFAULT, "could not get set at key='%s', errno=%d", key, rc);
    } else {
        rc = tv_db_reply_to_blobs(r, members, lens, count);
        if (rc) tv_db_log_error(ctx, TV_DB_LOG_DEFAULT, "could not read set at key='%s', errno=%d", key, rc);
    }
    drop(r);
    return rc;
}
