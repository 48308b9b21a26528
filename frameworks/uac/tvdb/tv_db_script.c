/* tv_db_lib scripts: evaluation by text or digest with the reply as a result
 * tree, loading, existence checks, and the digest cache that reloads a
 * script the server no longer knows (after a restart or a flush). */
#include "tv_db_priv.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* EVAL or EVALSHA with an argument vector of nkeys + nargs texts; the reply
 * (also an error reply) goes to *reply. */
static tv_err_t send_script(tv_db_ctx* ctx, const char* verb, const char* body, uint32_t nkeys, uint32_t nargs,
                            const char** args, redisReply** reply) {
    uint32_t total = nkeys + nargs;
    const char** argv = malloc(sizeof *argv * (total + 3));
    size_t* lens = malloc(sizeof *lens * (total + 3));
    if (!argv || !lens) {
        free(argv);
        free(lens);
        tv_db_log_error(ctx, TV_DB_LOG_DEFAULT, "could not allocate reply");
        return TV_ENOMEM;
    }
    char num[TV_DB_NUM_BUF];
    snprintf(num, sizeof num, "%u", nkeys);
    argv[0] = verb;
    argv[1] = body;
    argv[2] = num;
    for (uint32_t i = 0; i < total; ++i) argv[3 + i] = args[i];
    for (uint32_t i = 0; i < total + 3; ++i) lens[i] = strlen(argv[i]);

    tv_err_t rc = tv_db_exchange_argv(ctx, reply, (int)(total + 3), argv, lens);
    free(argv);
    free(lens);
    return rc;
}

/* The reply of a script run into *tree (when asked for), logged as run did
 * before; frees the reply. */
static tv_err_t read_result(tv_db_ctx* ctx, tv_err_t rc, redisReply* r, tv_db_result** tree) {
    if (rc) {
        tv_db_log_error(ctx, TV_DB_LOG_DEFAULT, "could not evaluate script on keys, errno=%d", rc);
    } else if (tree) {
        rc = tv_db_reply_to_result(r, tree);
        if (rc)
            tv_db_log_error(ctx, TV_DB_LOG_DEFAULT, "could not read reply from script evaluation on keys, errno=%d",
                            rc);
    }
    if (r) freeReplyObject(r);
    return rc;
}

static tv_err_t run(tv_db_ctx* ctx, const char* verb, const char* body, tv_db_result** tree, uint32_t nkeys,
                    uint32_t nargs, const char** args) {
    redisReply* r = NULL;
    tv_err_t rc = send_script(ctx, verb, body, nkeys, nargs, args, &r);
    return read_result(ctx, rc, r, tree);
}

/* The server's answer to a digest it does not hold (a script's own error
 * reply that merely starts with "NOSCRIPT" is not one: it must not run twice). */
static int is_noscript(const redisReply* r) {
    static const char k_noscript[] = "NOSCRIPT No matching script";
    return r && r->type == REDIS_REPLY_ERROR && r->str && !strncmp(r->str, k_noscript, sizeof k_noscript - 1);
}

tv_err_t tv_db_eval_cached(tv_db_ctx* ctx, const char* script, char* cache, size_t size, tv_db_result** tree,
                           uint32_t nkeys, uint32_t nargs, const char** args) {
    if (!ctx || !script || !cache || size < TV_DB_SHA_SIZE) return TV_EINVAL;
    if (nkeys + nargs && !tv_db_all_strs(args, nkeys + nargs)) return TV_EINVAL;
    if (nkeys + nargs > TV_DB_ARGS_MAX) return TV_EINVAL;
    if (tree) *tree = NULL;
    if (!cache[TV_DB_SHA_SIZE - 2]) {
        tv_err_t rc = tv_db_script_ensure(ctx, script, cache, size);
        if (rc) return rc;
    }
    redisReply* r = NULL;
    tv_err_t rc = send_script(ctx, "EVALSHA", cache, nkeys, nargs, args, &r);
    if (rc == TV_ENOENT && is_noscript(r)) {
        /* Flushed or restarted since the digest was learnt: the full text
         * runs, and the server holds the script under the same digest again. */
        freeReplyObject(r);
        r = NULL;
        rc = send_script(ctx, "EVAL", script, nkeys, nargs, args, &r);
    }
    return read_result(ctx, rc, r, tree);
}

tv_err_t tv_db_eval(tv_db_ctx* ctx, const char* script, tv_db_result** tree, uint32_t nkeys, uint32_t nargs,
                    const char** args) {
    if (!ctx || !script || (nkeys + nargs && !tv_db_all_strs(args, nkeys + nargs))) return TV_EINVAL;
    if (nkeys + nargs > TV_DB_ARGS_MAX) return TV_EINVAL;
    if (tree) *tree = NULL;
    return run(ctx, "EVAL", script, tree, nkeys, nargs, args);
}

tv_err_t tv_db_evalsha(tv_db_ctx* ctx, const char* sha, tv_db_result** tree, uint32_t nkeys, uint32_t nargs, ...) {
    if (!ctx || !sha) return TV_EINVAL;
    uint32_t total = nkeys + nargs;
    if (total > TV_DB_ARGS_MAX) return TV_EINVAL;
    const char* args[TV_DB_ARGS_MAX];
    va_list ap;
    va_start(ap, nargs);
    for (uint32_t i = 0; i < total; ++i) args[i] = va_arg(ap, const char*);
    va_end(ap);
    if (!tv_db_all_strs(args, total)) return TV_EINVAL;
    if (tree) *tree = NULL;
    return run(ctx, "EVALSHA", sha, tree, nkeys, nargs, args);
}

tv_err_t tv_db_script_load(tv_db_ctx* ctx, const char* script, char** sha) {
    if (!ctx || !script || !sha) return TV_EINVAL;
    redisReply* r = NULL;
    tv_err_t rc = tv_db_exchange_f(ctx, &r, "SCRIPT LOAD %s", script);
    if (!rc) {
        if (r->type != REDIS_REPLY_STRING) {
            rc = TV_EINVAL;
        } else {
            char* s = tv_db_dup_bytes(r->str, r->len);
            if (!s)
                rc = TV_ENOMEM;
            else
                *sha = s;
        }
    }
    if (r) freeReplyObject(r);
    if (rc) tv_db_log_error(ctx, TV_DB_LOG_DEFAULT, "could not load script='%s', errno=%d", script, rc);
    return rc;
}

tv_err_t tv_db_script_exists(tv_db_ctx* ctx, const char* sha, int* exists) {
    if (!ctx || !sha || !exists) return TV_EINVAL;
    redisReply* r = NULL;
    tv_err_t rc = tv_db_exchange_f(ctx, &r, "SCRIPT EXISTS %s", sha);
    if (rc) {
        tv_db_log_error(ctx, TV_DB_LOG_DEFAULT, "could not check existence of script='%s', errno=%d", sha, rc);
    } else if (r->type != REDIS_REPLY_ARRAY || r->elements != 1 || r->element[0]->type != REDIS_REPLY_INTEGER) {
        tv_db_log_error(ctx, TV_DB_LOG_DEFAULT, "could not read reply for existence check of script='%s', errno=%d",
                        sha, 0);
    } else {
        *exists = r->element[0]->integer != 0;
    }
    if (r) freeReplyObject(r);
    return rc;
}

tv_err_t tv_db_script_ensure(tv_db_ctx* ctx, const char* script, char* cache, size_t size) {
    if (!ctx || !script || !cache || size < TV_DB_SHA_SIZE) return TV_EINVAL;
    if (cache[39]) {
        int known = 0;
        tv_err_t rc = tv_db_script_exists(ctx, cache, &known);
        if (rc) return rc;
        if (known) return TV_OK;
    }
    char* sha = NULL;
    tv_err_t rc = tv_db_script_load(ctx, script, &sha);
    if (rc) return rc;
    snprintf(cache, TV_DB_SHA_SIZE, "%s", sha);
    free(sha);
    return TV_OK;
}
