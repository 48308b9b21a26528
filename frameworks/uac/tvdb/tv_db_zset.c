/* tv_db_lib typed commands on sorted sets: members and scores, index and
 * score ranges (inclusive, exclusive or infinite bounds), rank removal, and
 * union and intersection stores. */
#include "tv_db_priv.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char* const k_aggr[] = {"SUM", "MIN", "MAX"};

tv_err_t tv_db_zadd(tv_db_ctx* ctx, const char* key, double score, const char* member) {
    if (!ctx || !key || !member) return TV_EINVAL;
    char s[TV_DB_DOUBLE_BUF];
    snprintf(s, sizeof s, "%0.4f", score);
    redisReply* r = NULL;
    tv_err_t rc = tv_db_exchange_f(ctx, &r, "ZADD %s %s %s", key, s, member);
    drop(r);
    if (rc)
        tv_db_log_error(ctx, TV_DB_LOG_DEFAULT,
                        "could not add value='%s' with score=%s to sorted set at key='%s', errno=%d", member, s, key,
                        rc);
    return rc;
}

tv_err_t tv_db_zadd_multi(tv_db_ctx* ctx, const char* key, const double* scores, const char** members, uint32_t count) {
    if (!ctx || !key || !scores || !count || !tv_db_all_strs(members, count)) return TV_EINVAL;
    size_t n = (size_t)count * 2 + 2;
    const char** argv = malloc(sizeof *argv * n);
    size_t* lens = malloc(sizeof *lens * n);
    char* nums = malloc((size_t)count * TV_DB_DOUBLE_BUF);
    tv_err_t rc = TV_OK;
    if (!argv || !lens || !nums) {
        rc = TV_ENOMEM;
    } else {
        argv[0] = "ZADD";
        argv[1] = key;
        for (uint32_t i = 0; i < count; ++i) {
            char* num = nums + TV_DB_DOUBLE_BUF * (size_t)i;
            snprintf(num, TV_DB_DOUBLE_BUF, "%f", scores[i]);
            argv[2 + 2 * i] = num;
            argv[3 + 2 * i] = members[i];
        }
        for (size_t i = 0; i < n; ++i) lens[i] = strlen(argv[i]);
        redisReply* r = NULL;
        rc = tv_db_exchange_argv(ctx, &r, (int)n, argv, lens);
        drop(r);
    }
    free(argv);
    free(lens);
    free(nums);
    if (rc)
        tv_db_log_error(ctx, TV_DB_LOG_DEFAULT, "could not add values with scores to sorted set at key='%s', errno=%d",
                        key, rc);
    return rc;
}

tv_err_t tv_db_zrem(tv_db_ctx* ctx, const char* key, const char* member) {
    if (!ctx || !key || !member) return TV_EINVAL;
    redisReply* r = NULL;
    tv_err_t rc = tv_db_exchange_f(ctx, &r, "ZREM %s %s", key, member);
    drop(r);
    if (rc)
        tv_db_log_error(ctx, TV_DB_LOG_DEFAULT, "could not remove value='%s' from sorted set at key='%s', errno=%d",
                        member, key, rc);
    return rc;
}

tv_err_t tv_db_zcard(tv_db_ctx* ctx, const char* key, unsigned* size) {
    if (!ctx || !key || !size) return TV_EINVAL;
    redisReply* r = NULL;
    int64_t n = 0;
    tv_err_t rc = tv_db_exchange_f(ctx, &r, "ZCARD %s", key);
    if (!rc) rc = tv_db_reply_int(r, &n);
    if (!rc) *size = (unsigned)n;
    drop(r);
    if (rc) tv_db_log_error(ctx, TV_DB_LOG_DEFAULT, "could not get size of sorted set at key='%s', errno=%d", key, rc);
    return rc;
}

tv_err_t tv_db_zscore(tv_db_ctx* ctx, const char* key, const char* member, double* score, int* found) {
    if (!ctx || !key || !member || !score || !found) return TV_EINVAL;
    redisReply* r = NULL;
    tv_err_t rc = tv_db_exchange_f(ctx, &r, "ZSCORE %s %s", key, member);
    if (!rc) {
        if (r->type == REDIS_REPLY_STRING) {
            *score = strtod(r->str, NULL);
            *found = 1;
        } else {
            *found = 0;
        }
    }
    drop(r);
    if (rc)
        tv_db_log_error(ctx, TV_DB_LOG_DEFAULT, "could not get score of value='%s' in sorted set at key='%s', errno=%d",
                        member, key, rc);
    return rc;
}

tv_err_t tv_db_zrank(tv_db_ctx* ctx, const char* key, const char* member, uint64_t* index, int* found) {
    if (!ctx || !key || !member || !index || !found) return TV_EINVAL;
    redisReply* r = NULL;
    tv_err_t rc = tv_db_exchange_f(ctx, &r, "ZRANK %s %s", key, member);
    if (!rc) {
        if (r->type == REDIS_REPLY_INTEGER) {
            *index = (uint64_t)r->integer;
            *found = 1;
        } else {
            *found = 0;
        }
    }
    drop(r);
    if (rc)
        tv_db_log_error(ctx, TV_DB_LOG_DEFAULT, "could not get index of value='%s' in sorted set at key='%s', errno=%d",
                        member, key, rc);
    return rc;
}

/* Reads a range reply as members, or member/score pairs when scores given. */
static tv_err_t read_range(redisReply* r, char*** members, double** scores, uint32_t* count) {
    return scores ? tv_db_reply_to_scored(r, members, scores, count) : tv_db_reply_to_strings(r, members, count);
}

tv_err_t tv_db_zrange(tv_db_ctx* ctx, const char* key, uint32_t start, int start_from_last, uint32_t stop,
                      int stop_from_last, char*** members, double** scores, uint32_t* count) {
    if (!ctx || !key || !members || !count) return TV_EINVAL;
    *members = NULL;
    if (scores) *scores = NULL;
    *count = 0;
    char a[TV_DB_NUM_BUF], b[TV_DB_NUM_BUF];
    tv_db_print_index(a, sizeof a, start, start_from_last);
    tv_db_print_index(b, sizeof b, stop, stop_from_last);
    redisReply* r = NULL;
    tv_err_t rc = scores ? tv_db_exchange_f(ctx, &r, "ZRANGE %s %s %s WITHSCORES", key, a, b)
                         : tv_db_exchange_f(ctx, &r, "ZRANGE %s %s %s", key, a, b);
    if (rc) {
        tv_db_log_error(ctx, TV_DB_LOG_DEFAULT,
                        "could not get range by %sindex from sorted set at key='%s', start=%u, from_last=%d, "
                        "stop=%u, from_last=%d, errno=%d",
                        "", key, start, start_from_last, stop, stop_from_last, rc);
    } else {
        rc = read_range(r, members, scores, count);
        if (rc)
            tv_db_log_error(ctx, TV_DB_LOG_DEFAULT,
                            "could not read range by %sindex from sorted set at key='%s', start=%u, from_last=%d, "
                            "stop=%u, from_last=%d, errno=%d",
                            "", key, start, start_from_last, stop, stop_from_last, rc);
    }
    drop(r);
    return rc;
}

/* A score bound as the server reads it; upper picks "+inf" over "-inf". */
static void print_bound(char* buf, size_t size, double v, int kind, int upper) {
    if (kind == TV_DB_BOUND_INF)
        snprintf(buf, size, "%s", upper ? "+inf" : "-inf");
    else if (kind == TV_DB_BOUND_EXCL)
        snprintf(buf, size, "(%f", v);
    else
        snprintf(buf, size, "%f", v);
}

static tv_err_t range_by_score(tv_db_ctx* ctx, int reverse, const char* key, double min, int min_kind, double max,
                               int max_kind, uint32_t offset, uint32_t limit, char*** members, double** scores,
                               uint32_t* count) {
    if (!ctx || !key || !members || !count) return TV_EINVAL;
    *members = NULL;
    if (scores) *scores = NULL;
    *count = 0;
    int with_limit = offset || limit;
    char format[128];
    snprintf(format, sizeof format, "%s %%s %%s %%s%s%s", reverse ? "ZREVRANGEBYSCORE" : "ZRANGEBYSCORE",
             scores ? " WITHSCORES" : "", with_limit ? " LIMIT %s %s" : "");
    /* Bounds are at most 21 characters for sane scores; larger doubles are
     * still printed whole rather than cut into a different number. */
    char lo[TV_DB_DOUBLE_BUF], hi[TV_DB_DOUBLE_BUF], off[TV_DB_NUM_BUF], cnt[TV_DB_NUM_BUF];
    print_bound(lo, sizeof lo, min, min_kind, 0);
    print_bound(hi, sizeof hi, max, max_kind, 1);
    snprintf(off, sizeof off, "%u", offset);
    snprintf(cnt, sizeof cnt, "%u", limit);
    const char* first = reverse ? hi : lo;
    const char* second = reverse ? lo : hi;
    redisReply* r = NULL;
    tv_err_t rc = with_limit ? tv_db_exchange_f(ctx, &r, format, key, first, second, off, cnt)
                             : tv_db_exchange_f(ctx, &r, format, key, first, second);
    const char* rev = reverse ? "reverse " : "";
    if (rc) {
        tv_db_log_error(ctx, TV_DB_LOG_DEFAULT,
                        "could not get range by %sscore from sorted set at key='%s' limited by offset=%u and "
                        "count=%u, min=%f, option=%d, max=%f, option=%d, errno=%d",
                        rev, key, offset, limit, min, min_kind, max, max_kind, rc);
    } else {
        rc = read_range(r, members, scores, count);
        if (rc)
            tv_db_log_error(ctx, TV_DB_LOG_DEFAULT,
                            "could not read range by %sscore from sorted set at key='%s' limited by offset=%u and "
                            "count=%u, min=%f, option=%d, max=%f, option=%d, errno=%d",
                            rev, key, offset, limit, min, min_kind, max, max_kind, rc);
    }
    drop(r);
    return rc;
}

tv_err_t tv_db_zrangebyscore(tv_db_ctx* ctx, const char* key, double min, int min_kind, double max, int max_kind,
                             uint32_t offset, uint32_t limit, char*** members, double** scores, uint32_t* count) {
    return range_by_score(ctx, 0, key, min, min_kind, max, max_kind, offset, limit, members, scores, count);
}

tv_err_t tv_db_zrevrangebyscore(tv_db_ctx* ctx, const char* key, double min, int min_kind, double max, int max_kind,
                                uint32_t offset, uint32_t limit, char*** members, double** scores, uint32_t* count) {
    return range_by_score(ctx, 1, key, min, min_kind, max, max_kind, offset, limit, members, scores, count);
}

tv_err_t tv_db_zremrangebyrank(tv_db_ctx* ctx, const char* key, uint32_t start, int start_from_last, uint32_t stop,
                               int stop_from_last) {
    if (!ctx || !key) return TV_EINVAL;
    char a[TV_DB_NUM_BUF], b[TV_DB_NUM_BUF];
    tv_db_print_index(a, sizeof a, start, start_from_last);
    tv_db_print_index(b, sizeof b, stop, stop_from_last);
    redisReply* r = NULL;
    tv_err_t rc = tv_db_exchange_f(ctx, &r, "ZREMRANGEBYRANK %s %s %s", key, a, b);
    drop(r);
    if (rc)
        tv_db_log_error(ctx, TV_DB_LOG_DEFAULT,
                        "could not remove range by index from sorted set at key='%s', start=%u, from_last=%d, "
                        "stop=%u, from_last=%d, errno=%d",
                        key, start, start_from_last, stop, stop_from_last, rc);
    return rc;
}

/* ZUNIONSTORE / ZINTERSTORE dest count key... AGGREGATE name. */
static tv_err_t store(tv_db_ctx* ctx, const char* verb, const char* dest, const char** keys, uint32_t count, int aggr,
                      int64_t* size) {
    size_t n = (size_t)count + 5;
    const char** argv = malloc(sizeof *argv * n);
    size_t* lens = malloc(sizeof *lens * n);
    if (!argv || !lens) {
        free(argv);
        free(lens);
        return TV_ENOMEM;
    }
    char num[TV_DB_NUM_BUF];
    snprintf(num, sizeof num, "%u", count);
    argv[0] = verb;
    argv[1] = dest;
    argv[2] = num;
    for (uint32_t i = 0; i < count; ++i) argv[3 + i] = keys[i];
    argv[n - 2] = "AGGREGATE";
    argv[n - 1] = k_aggr[aggr];
    for (size_t i = 0; i < n; ++i) lens[i] = strlen(argv[i]);
    redisReply* r = NULL;
    tv_err_t rc = tv_db_exchange_argv(ctx, &r, (int)n, argv, lens);
    if (!rc) rc = tv_db_reply_int(r, size);
    drop(r);
    free(argv);
    free(lens);
    return rc;
}

tv_err_t tv_db_zunionstore(tv_db_ctx* ctx, const char* dest, const char** keys, uint32_t count, int aggr,
                           int64_t* size) {
    if (!ctx || !dest || !count || !tv_db_all_strs(keys, count) || aggr < 0 || aggr > 2) return TV_EINVAL;
    tv_err_t rc = store(ctx, "ZUNIONSTORE", dest, keys, count, aggr, size);
    if (rc)
        tv_db_log_error(ctx, TV_DB_LOG_DEFAULT, "could not union sorted sets at keys into dest='%s', aggr=%d, errno=%d",
                        dest, aggr, rc);
    return rc;
}

tv_err_t tv_db_zinterstore(tv_db_ctx* ctx, const char* dest, int aggr, int64_t* size, uint32_t count, ...) {
    if (!ctx || !dest || !count || count > TV_DB_ARGS_MAX || aggr < 0 || aggr > 2) return TV_EINVAL;
    const char* keys[TV_DB_ARGS_MAX];
    va_list ap;
    va_start(ap, count);
    for (uint32_t i = 0; i < count; ++i) keys[i] = va_arg(ap, const char*);
    va_end(ap);
    if (!tv_db_all_strs(keys, count)) return TV_EINVAL;
    tv_err_t rc = store(ctx, "ZINTERSTORE", dest, keys, count, aggr, size);
    if (rc)
        tv_db_log_error(ctx, TV_DB_LOG_DEFAULT,
                        "could not intersect sorted sets at keys into dest='%s', aggr=%d, errno=%d", dest, aggr, rc);
    return rc;
}
