/* tv_db_lib typed commands on hashes: single fields, counters, whole-hash
 * reads and multi-field reads and writes by argument vector. */
#include "tv_db_priv.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* "VERB key a0 a1 ..." with every entry sent with its own length. */
static tv_err_t argv_request(tv_db_ctx* ctx, redisReply** r, const char* verb, const char* key, uint32_t n,
                             const char** items) {
    /* Two extra slots hold the verb and the key in front of the items: for n = 3 both arrays get 5
       entries. */
    const char** argv = malloc(sizeof *argv * ((size_t)n + 2));
    size_t* lens = malloc(sizeof *lens * ((size_t)n + 2));
    /* One allocation can fail without the other, so both pointers are freed; free does nothing for
       null. */
    if (!argv || !lens) {
        free(argv);
        free(lens);
        return TV_ENOMEM;
    }
    argv[0] = verb;
    argv[1] = key;
    for (uint32_t i = 0; i < n; ++i) argv[2 + i] = items[i];
    /* Lengths are taken with strlen, so no entry may be null and a text ends at its first zero
       byte. The callers check key and items for null before they come here. */
    for (uint32_t i = 0; i < n + 2; ++i) lens[i] = strlen(argv[i]);
    tv_err_t rc = tv_db_exchange_argv(ctx, r, (int)n + 2, argv, lens);
    /* These are just the two arrays; the verb, key and item texts still belong to the caller. */
    free(argv);
    free(lens);
    return rc;
}

/* Reads one field. A missing key or field is not an error: the call returns TV_OK with *value null
   and, when len is given, a length of 0. On failure neither output is written. A non-null *value
   belongs to the caller. */
tv_err_t tv_db_hget(tv_db_ctx* ctx, const char* key, const char* field, char** value, uint32_t* len) {
    if (!ctx || !key || !field || !value) return TV_EINVAL;
    redisReply* r = NULL;
    /* hiredis splits the format at its spaces before it fills in the arguments, so a key such as
       "a b" still goes out as one argument. */
    tv_err_t rc = tv_db_exchange_f(ctx, &r, "HGET %s %s", key, field);
    if (!rc) {
        if (r->type == REDIS_REPLY_STRING) {
            *value = r->str;
            if (len) *len = (uint32_t)r->len;
            /* The text now belongs to the caller. Without this, drop below would free it and leave
               *value dangling. */
            r->str = NULL;
        } else {
            *value = NULL;
            if (len) *len = 0;
        }
    }
    drop(r);
    if (rc)
        tv_db_log_error(ctx, TV_DB_LOG_DEFAULT, "could not get value for field='%s' in hash at key='%s', errno=%d",
                        field, key, rc);
    return rc;
}

/* For callers that treat the value as text. Without the length, a value holding a zero byte looks
   shorter than it is. */
tv_err_t tv_db_hget_str(tv_db_ctx* ctx, const char* key, const char* field, char** value) {
    return tv_db_hget(ctx, key, field, value, NULL);
}

/* Creates or overwrites one field. The reply, which tells whether the field was new, is dropped,
   so TV_OK covers both cases. */
tv_err_t tv_db_hset(tv_db_ctx* ctx, const char* key, const char* field, const char* value) {
    if (!ctx || !key || !field || !value) return TV_EINVAL;
    redisReply* r = NULL;
    /* "%b" consumes two arguments, a pointer and a size_t, so the length must follow the value
       directly and keep that type. */
    tv_err_t rc = tv_db_exchange_f(ctx, &r, "HSET %s %s %b", key, field, value, strlen(value));
    drop(r);
    if (rc)
        tv_db_log_error(ctx, TV_DB_LOG_DEFAULT, "could not set value='%s' for field='%s' in hash at key='%s', errno=%d",
                        value, field, key, rc);
    return rc;
}

/* The number of removed fields in the reply is not looked at, so deleting a field that does not
   exist also gives TV_OK. */
tv_err_t tv_db_hdel(tv_db_ctx* ctx, const char* key, const char* field) {
    if (!ctx || !key || !field) return TV_EINVAL;
    redisReply* r = NULL;
    tv_err_t rc = tv_db_exchange_f(ctx, &r, "HDEL %s %s", key, field);
    drop(r);
    if (rc)
        tv_db_log_error(ctx, TV_DB_LOG_DEFAULT, "could not delete field='%s' in hash at key='%s', errno=%d", field, key,
                        rc);
    return rc;
}

/* Removes several fields in one request. A count of 0 is refused here, since HDEL needs at least
   one field. */
tv_err_t tv_db_hdel_fields(tv_db_ctx* ctx, const char* key, const char** fields, uint32_t count) {
    if (!ctx || !key || !count || !tv_db_all_strs(fields, count)) return TV_EINVAL;
    redisReply* r = NULL;
    tv_err_t rc = argv_request(ctx, &r, "HDEL", key, count, fields);
    drop(r);
    if (rc) tv_db_log_error(ctx, TV_DB_LOG_DEFAULT, "could not delete fields in hash at key='%s', errno=%d", key, rc);
    return rc;
}

/* *exists becomes 0 or 1, and is written only when the call succeeds. */
tv_err_t tv_db_hexists(tv_db_ctx* ctx, const char* key, const char* field, int* exists) {
    if (!ctx || !key || !field || !exists) return TV_EINVAL;
    redisReply* r = NULL;
    int64_t n = 0;
    tv_err_t rc = tv_db_exchange_f(ctx, &r, "HEXISTS %s %s", key, field);
    /* Asking for the number makes any reply other than an integer an error. Inside a transaction
       the server answers with a status instead, so this call then returns TV_EUNIMPL. */
    if (!rc) rc = tv_db_reply_int(r, &n);
    if (!rc) *exists = n != 0;
    drop(r);
    if (rc)
        tv_db_log_error(ctx, TV_DB_LOG_DEFAULT, "could not check existence of field='%s' in hash at key='%s', errno=%d",
                        field, key, rc);
    return rc;
}

/* Redis reports 0 for a missing key, so a size of 0 with TV_OK does not prove that a hash exists. */
tv_err_t tv_db_hlen(tv_db_ctx* ctx, const char* key, int* size) {
    if (!ctx || !key || !size) return TV_EINVAL;
    redisReply* r = NULL;
    int64_t n = 0;
    tv_err_t rc = tv_db_exchange_f(ctx, &r, "HLEN %s", key);
    if (!rc) rc = tv_db_reply_int(r, &n);
    if (!rc) *size = (int)n;
    drop(r);
    if (rc) tv_db_log_error(ctx, TV_DB_LOG_DEFAULT, "could not get size of hash at key='%s', errno=%d", key, rc);
    return rc;
}

/* Adds delta on the server in one step and returns the new total, so concurrent callers lose no
   update. A negative delta counts down: with the field at 7 and delta -5, "-5" is sent and *value
   becomes 2. A missing field starts from 0. */
tv_err_t tv_db_hincrby(tv_db_ctx* ctx, const char* key, const char* field, int64_t delta, int64_t* value) {
    if (!ctx || !key || !field || !value) return TV_EINVAL;
    char num[TV_DB_NUM_BUF];
    snprintf(num, sizeof num, "%lld", (long long)delta);
    redisReply* r = NULL;
    int64_t n = 0;
    tv_err_t rc = tv_db_exchange_f(ctx, &r, "HINCRBY %s %s %s", key, field, num);
    if (!rc) rc = tv_db_reply_int(r, &n);
    if (!rc) *value = n;
    drop(r);
    if (rc)
        tv_db_log_error(ctx, TV_DB_LOG_DEFAULT,
                        "could not increment value by delta=%lld for field='%s' in hash at key='%s', errno=%d",
                        (long long)delta, field, key, rc);
    return rc;
}

/* Splits the reply into parallel arrays: entry i of values belongs to entry i of fields. lens may
   be null when value lengths are not wanted. */
tv_err_t tv_db_hgetall(tv_db_ctx* ctx, const char* key, char*** fields, char*** values, uint32_t** lens,
                       uint32_t* count) {
    if (!ctx || !key || !fields || !values || !count) return TV_EINVAL;
    *count = 0;
    /* Cleared before the request, like the count, so that a failed exchange leaves neither with an
       old value. */
    if (lens) *lens = NULL;
    redisReply* r = NULL;
    tv_err_t rc = tv_db_exchange_f(ctx, &r, "HGETALL %s", key);
    if (rc) {
        tv_db_log_error(ctx, TV_DB_LOG_DEFAULT, "could not get all fields and values in hash at key='%s', errno=%d",
                        key, rc);
    } else {
        rc = tv_db_reply_to_pairs(r, fields, values, lens, count);
        /* Logged separately from a failed request: here the server did answer, but its reply could
           not be turned into pairs. */
        if (rc)
            tv_db_log_error(ctx, TV_DB_LOG_DEFAULT,
                            "could not read all fields and values in hash at key='%s', errno=%d", key, rc);
    }
    drop(r);
    return rc;
}

tv_err_t tv_db_hgetall_str(tv_db_ctx* ctx, const char* key, char*** fields, char*** values, uint32_t* count) {
    return tv_db_hgetall(ctx, key, fields, values, NULL, count);
}

/* Fetches several fields in one request. Redis answers HMGET with one entry per requested field,
   in request order, and nil for a missing one, so positions match the fields array. */
tv_err_t tv_db_hmget_copy(tv_db_ctx* ctx, const char* key, char*** values, uint32_t* nvalues, uint32_t count,
                          const char** fields) {
    if (!ctx || !key || !values || !nvalues || !count || !tv_db_all_strs(fields, count)) return TV_EINVAL;
    redisReply* r = NULL;
    tv_err_t rc = argv_request(ctx, &r, "HMGET", key, count, fields);
    if (rc) {
        tv_db_log_error(ctx, TV_DB_LOG_DEFAULT, "could not get values for fields in hash at key='%s', errno=%d", key,
                        rc);
    } else {
        rc = tv_db_reply_to_strings(r, values, nvalues);
        if (rc)
            tv_db_log_error(ctx, TV_DB_LOG_DEFAULT, "could not read values for fields in hash at key='%s', errno=%d",
                            key, rc);
    }
    drop(r);
    return rc;
}

/* Takes the field names as exactly count further const char* arguments, then leaves all other
   checks to tv_db_hmget_copy. */
tv_err_t tv_db_hmget(tv_db_ctx* ctx, const char* key, char*** values, uint32_t* nvalues, uint32_t count, ...) {
    /* Must come before the loop: it keeps the writes inside the fixed array. */
    if (!count || count > TV_DB_ARGS_MAX) return TV_EINVAL;
    const char* fields[TV_DB_ARGS_MAX];
    va_list ap;
    va_start(ap, count);
    for (uint32_t i = 0; i < count; ++i) fields[i] = va_arg(ap, const char*);
    va_end(ap);
    return tv_db_hmget_copy(ctx, key, values, nvalues, count, fields);
}

/* HMSET from count fields and values given as alternating texts. */
static tv_err_t hmset_flat(tv_db_ctx* ctx, const char* key, uint32_t count, const char** flat) {
    redisReply* r = NULL;
    /* The vector holds fields and values, so two fields make four items: f0 v0 f1 v1. */
    tv_err_t rc = argv_request(ctx, &r, "HMSET", key, count * 2, flat);
    drop(r);
    if (rc)
        tv_db_log_error(ctx, TV_DB_LOG_DEFAULT, "could not set values for fields in hash at key='%s', errno=%d", key,
                        rc);
    return rc;
}

/* Takes two parallel arrays and interleaves them into the order HMSET expects. All fields are set
   by one command, so other clients never see part of them. */
tv_err_t tv_db_hmset(tv_db_ctx* ctx, const char* key, const char** fields, const char** values, uint32_t count) {
    if (!ctx || !key || !count || !tv_db_all_strs(fields, count) || !tv_db_all_strs(values, count)) return TV_EINVAL;
    const char** flat = malloc(sizeof *flat * (size_t)count * 2);
    if (!flat) return TV_ENOMEM;
    for (uint32_t i = 0; i < count; ++i) {
        /* Pair i fills slots 2i and 2i + 1; pair 1, for example, goes to slots 2 and 3. */
        flat[2 * i] = fields[i];
        flat[2 * i + 1] = values[i];
    }
    tv_err_t rc = hmset_flat(ctx, key, count, flat);
    free(flat);
    return rc;
}

/* Same request as tv_db_hmset, built from an array of field/value structs. */
tv_err_t tv_db_hmset_pairs(tv_db_ctx* ctx, const char* key, uint32_t count, const tv_db_pair* pairs) {
    if (!ctx || !key || !count || !pairs) return TV_EINVAL;
    const char** flat = malloc(sizeof *flat * (size_t)count * 2);
    if (!flat) return TV_ENOMEM;
    for (uint32_t i = 0; i < count; ++i) {
        flat[2 * i] = pairs[i].field;
        flat[2 * i + 1] = pairs[i].value;
    }
    /* The texts are checked after flattening, so one pass covers fields and values. A null among
       them ends in TV_EINVAL with nothing sent. */
    tv_err_t rc = tv_db_all_strs(flat, count * 2) ? hmset_flat(ctx, key, count, flat) : TV_EINVAL;
    free(flat);
    return rc;
}

/* Expects field, value, field, value and so on as const char* arguments; count is the number of
   pairs, not of arguments. */
tv_err_t tv_db_hmset_v(tv_db_ctx* ctx, const char* key, uint32_t count, ...) {
    /* Each pair takes two slots of flat, hence half the limit. */
    if (!ctx || !key || !count || count > TV_DB_ARGS_MAX / 2) return TV_EINVAL;
    const char* flat[TV_DB_ARGS_MAX];
    va_list ap;
    va_start(ap, count);
    for (uint32_t i = 0; i < count * 2; ++i) flat[i] = va_arg(ap, const char*);
    va_end(ap);
    if (!tv_db_all_strs(flat, count * 2)) return TV_EINVAL;
    return hmset_flat(ctx, key, count, flat);
}
