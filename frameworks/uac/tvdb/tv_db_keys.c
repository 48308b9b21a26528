/* tv_db_lib typed commands on keys and plain strings: get/set/del, counters,
 * key listing and cursor scans, types, moves, renames (through dump and
 * restore where the server lacks RENAME) and server info. */
#include "tv_db_priv.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Built-in scripts. Both hand error replies back unchanged. */
static const char k_dump_script[] =
    "local v = redis.pcall('DUMP', KEYS[1])\n"
    "if type(v) == 'table' and v.err then return v end\n"
    "local t = redis.pcall('PTTL', KEYS[1])\n"
    "if type(t) == 'table' and t.err then return t end\n"
    "if t < 0 then t = 0 end\n"
    "return {v, t}\n";

/* Replaces whatever is stored at the key. RESTORE refuses an existing key, so DEL runs first, and
   running both in one script keeps other clients from seeing the gap. ARGV[1] is the lifetime in
   milliseconds, ARGV[2] the dump as hex: "0AFF" becomes the two bytes 10 and 255. The outer
   parentheses drop gsub's second result, the match count. */
static const char k_restore_script[] =
    "local d = redis.pcall('DEL', KEYS[1])\n"
    "if type(d) == 'table' and d.err then return d end\n"
    "local bytes = (ARGV[2]:gsub('..', function(c) return string.char(tonumber(c, 16)) end))\n"
    "local r = redis.pcall('RESTORE', KEYS[1], ARGV[1], bytes)\n"
    "if type(r) == 'table' and r.err then return r end\n"
    "return redis.status_reply('OK')\n";

/* Process-wide SHA caches of the two scripts. Unlocked on purpose: two
 * threads loading the same script at once write the same digest. */
static char g_dump_sha[TV_DB_SHA_SIZE];
/* Kept apart from the dump digest because each buffer is paired with one script text in
   tv_db_script_ensure. */
static char g_restore_sha[TV_DB_SHA_SIZE];

/* Reads a string value. A missing key gives TV_OK with *value null; on failure *value is not
   written. The result is the caller's to free. */
tv_err_t tv_db_get(tv_db_ctx* ctx, const char* key, char** value) {
    if (!ctx || !key || !value) return TV_EINVAL;
    redisReply* r = NULL;
    tv_err_t rc = tv_db_exchange_f(ctx, &r, "GET %s", key);
    if (!rc) {
        if (r->type == REDIS_REPLY_STRING) {
            /* A copy, so the reply can be dropped whole. No length is returned, so a value with a
               zero byte inside reads as cut off there. */
            char* v = tv_db_dup_bytes(r->str, r->len);
            if (!v)
                rc = TV_ENOMEM;
            else
                *value = v;
        } else {
            *value = NULL;
        }
    }
    drop(r);
    if (rc) tv_db_log_error(ctx, TV_DB_LOG_DEFAULT, "could not get value at key='%s', errno=%d", key, rc);
    return rc;
}

/* SET also replaces a value of another type and clears any lifetime the key had. */
tv_err_t tv_db_set(tv_db_ctx* ctx, const char* key, const char* value) {
    if (!ctx || !key || !value) return TV_EINVAL;
    redisReply* r = NULL;
    /* With "%s" the value ends at its first zero byte; spaces inside it are kept as part of one
       argument. */
    tv_err_t rc = tv_db_exchange_f(ctx, &r, "SET %s %s", key, value);
    drop(r);
    if (rc) tv_db_log_error(ctx, TV_DB_LOG_DEFAULT, "could not set value='%s' at key='%s', errno=%d", value, key, rc);
    return rc;
}

/* The count in the reply is not read, so deleting a missing key is TV_OK too. tv_db_rename uses
   this as its last step. */
tv_err_t tv_db_del(tv_db_ctx* ctx, const char* key) {
    if (!ctx || !key) return TV_EINVAL;
    redisReply* r = NULL;
    tv_err_t rc = tv_db_exchange_f(ctx, &r, "DEL %s", key);
    drop(r);
    if (rc) tv_db_log_error(ctx, TV_DB_LOG_DEFAULT, "could not delete key='%s', errno=%d", key, rc);
    return rc;
}

/* With a single key, EXISTS answers 0 or 1, and that number is passed on as it is. */
tv_err_t tv_db_exists(tv_db_ctx* ctx, const char* key, int* exists) {
    if (!ctx || !key || !exists) return TV_EINVAL;
    redisReply* r = NULL;
    int64_t n = 0;
    tv_err_t rc = tv_db_exchange_f(ctx, &r, "EXISTS %s", key);
    if (!rc) rc = tv_db_reply_int(r, &n);
    if (!rc) *exists = (int)n;
    drop(r);
    if (rc) tv_db_log_error(ctx, TV_DB_LOG_DEFAULT, "could not check existence of key='%s', errno=%d", key, rc);
    return rc;
}

/* Adds one and returns the new number, and also its decimal text when text is given. A missing key
   counts as 0, so the first call yields 1. */
tv_err_t tv_db_incr(tv_db_ctx* ctx, const char* key, int64_t* value, char** text) {
    if (!ctx || !key || !value) return TV_EINVAL;
    redisReply* r = NULL;
    int64_t n = 0;
    tv_err_t rc = tv_db_exchange_f(ctx, &r, "INCR %s", key);
    if (!rc) rc = tv_db_reply_int(r, &n);
    /* The text is made before *value is written, so a failed allocation leaves both outputs
       untouched. The server has already counted by then, so a repeated call adds one more. */
    if (!rc && text) {
        char num[TV_DB_NUM_BUF];
        int len = snprintf(num, sizeof num, "%lld", (long long)n);
        char* t = tv_db_dup_bytes(num, (size_t)len);
        if (!t)
            rc = TV_ENOMEM;
        else
            *text = t;
    }
    if (!rc) *value = n;
    drop(r);
    if (rc) tv_db_log_error(ctx, TV_DB_LOG_DEFAULT, "could not increment value at key='%s', errno=%d", key, rc);
    return rc;
}

/* Works like tv_db_incr with a step of the caller's choice; a negative delta subtracts. */
tv_err_t tv_db_incrby(tv_db_ctx* ctx, const char* key, int64_t delta, int64_t* value) {
    if (!ctx || !key || !value) return TV_EINVAL;
    char num[TV_DB_NUM_BUF];
    snprintf(num, sizeof num, "%lld", (long long)delta);
    redisReply* r = NULL;
    int64_t n = 0;
    tv_err_t rc = tv_db_exchange_f(ctx, &r, "INCRBY %s %s", key, num);
    if (!rc) rc = tv_db_reply_int(r, &n);
    if (!rc) *value = n;
    drop(r);
    if (rc)
        tv_db_log_error(ctx, TV_DB_LOG_DEFAULT, "could not increment value by delta=%lld at key='%s', errno=%d",
                        (long long)delta, key, rc);
    return rc;
}

/* KEYS walks the whole keyspace in one go and blocks the server meanwhile, so its use leaves a
   debug log entry. tv_db_scan is the stepwise way. */
tv_err_t tv_db_keys(tv_db_ctx* ctx, const char* pattern, char*** keys, uint32_t* count) {
    if (!ctx || !pattern || !keys || !count) return TV_EINVAL;
    tv_db_log_error(ctx, TV_DB_LOG_DBG1, "used redis KEYS");
    redisReply* r = NULL;
    tv_err_t rc = tv_db_exchange_f(ctx, &r, "KEYS %s", pattern);
    if (rc) {
        tv_db_log_error(ctx, TV_DB_LOG_DEFAULT, "could not get keys with pattern='%s', errno=%d", pattern, rc);
    } else {
        rc = tv_db_reply_to_strings(r, keys, count);
        if (rc) tv_db_log_error(ctx, TV_DB_LOG_DEFAULT, "could not read keys with pattern='%s', errno=%d", pattern, rc);
    }
    drop(r);
    return rc;
}

/* Fetches one page of keys. Start with *cursor at 0 and call again with the value left there until
   it is 0 once more. A page may be empty before the end, and a key may turn up in more than one
   page. The outputs change only on success, so a failed step can be repeated from the same cursor. */
tv_err_t tv_db_scan(tv_db_ctx* ctx, uint64_t* cursor, const char* pattern, uint32_t count, char*** keys,
                    uint32_t* nkeys) {
    if (!ctx || !cursor || !keys || !nkeys) return TV_EINVAL;
    if (ctx->type == TV_DB_TYPE_SPANKV) return TV_ENOTSUP;
    if (!pattern) pattern = "*";
    /* COUNT tells the server how much work to do per step; it is no limit on the number of keys
       returned. */
    if (!count) count = 10;
    char cur[TV_DB_NUM_BUF], cnt[TV_DB_NUM_BUF];
    snprintf(cur, sizeof cur, "%llu", (unsigned long long)*cursor);
    snprintf(cnt, sizeof cnt, "%llu", (unsigned long long)count);
    redisReply* r = NULL;
    tv_err_t rc = tv_db_exchange_f(ctx, &r, "SCAN %s MATCH %s COUNT %s", cur, pattern, cnt);
    if (rc) {
        tv_db_log_error(ctx, TV_DB_LOG_DEFAULT, "could not scan keys, pattern='%s', count=%u, errno=%d", pattern, count,
                        rc);
        drop(r);
        return rc;
    }
    /* A scan reply is a pair: the next cursor as text, then the array of keys. The order of the
       tests matters, as element[0] may be read only once the reply is known to be an array of two. */
    if (r->type != REDIS_REPLY_ARRAY || r->elements != 2 || r->element[0]->type != REDIS_REPLY_STRING) {
        rc = TV_EINVAL;
    } else {
        /* Collected in locals first, so that the cursor does not move on when the keys cannot be
           read. */
        char** got = NULL;
        uint32_t n = 0;
        rc = tv_db_reply_to_strings(r->element[1], &got, &n);
        if (!rc) {
            *cursor = strtoull(r->element[0]->str, NULL, 10);
            *keys = got;
            *nkeys = n;
        }
    }
    if (rc)
        tv_db_log_error(ctx, TV_DB_LOG_DEFAULT, "could not read keys from scan, pattern='%s', count=%u, errno=%d",
                        pattern, count, rc);
    drop(r);
    return rc;
}

/* Gives the key's type as a number, TV_DB_KEY_NONE for a missing key or a type name not in the
   table. */
tv_err_t tv_db_type(tv_db_ctx* ctx, const char* key, int* type) {
    if (!ctx || !key || !type) return TV_EINVAL;
    /* The order is part of the interface: the result is the index plus one, so "string" gives 1,
       "list" 3 and "zset" 5. The loop bound below must follow any change here. */
    static const char* const names[] = {"string", "hash", "list", "set", "zset"};
    redisReply* r = NULL;
    tv_err_t rc = tv_db_exchange_f(ctx, &r, "TYPE %s", key);
    if (!rc) {
        *type = TV_DB_KEY_NONE;
        /* TYPE answers with a status, not a bulk string. Checking the kind first ensures that
           r->str is there for strcmp. */
        if (r->type == REDIS_REPLY_STATUS || r->type == REDIS_REPLY_STRING)
            for (int i = 0; i < 5; ++i)
                if (!strcmp(r->str, names[i])) *type = i + 1;
    }
    drop(r);
    if (rc) tv_db_log_error(ctx, TV_DB_LOG_DEFAULT, "could not get type of key='%s', errno=%d", key, rc);
    return rc;
}

/* The reply number is not read, so TV_OK alone does not tell whether the key was moved; Redis
   answers 0 when the source is missing or the target database already has the key. */
tv_err_t tv_db_move(tv_db_ctx* ctx, const char* key, int32_t db) {
    if (!ctx || !key) return TV_EINVAL;
    char num[TV_DB_NUM_BUF];
    snprintf(num, sizeof num, "%llu", (unsigned long long)(uint32_t)db);
    redisReply* r = NULL;
    tv_err_t rc = tv_db_exchange_f(ctx, &r, "MOVE %s %s", key, num);
    drop(r);
    if (rc) tv_db_log_error(ctx, TV_DB_LOG_DEFAULT, "could not move key='%s' to db=%d, errno=%d", key, db, rc);
    return rc;
}

/* Gives a key a new name, replacing what was stored at dst. A Redis server does it in one command;
   for other types the value is dumped, restored under dst and then deleted at src, in three
   separate requests. */
tv_err_t tv_db_rename(tv_db_ctx* ctx, const char* src, const char* dst) {
    if (!ctx || !src || !dst) return TV_EINVAL;
    /* Equal names must stop here: on the dump and restore path the final delete would remove the
       key itself. */
    if (!strcmp(src, dst)) return TV_OK;
    tv_err_t rc;
    if (ctx->type == TV_DB_TYPE_REDIS) {
        redisReply* r = NULL;
        rc = tv_db_exchange_f(ctx, &r, "RENAME %s %s", src, dst);
        drop(r);
    } else {
        char* hex = NULL;
        uint64_t ttl = 0;
        rc = tv_db_dump(ctx, src, &hex, &ttl);
        /* ttl goes along so the copy keeps its remaining lifetime; 0 stands for none in both
           calls. */
        if (!rc) rc = tv_db_restore(ctx, dst, hex, ttl);
        /* The source left beside its copy is no rename: its delete is the
         * last step of one, and its failure the rename's. */
        if (!rc) rc = tv_db_del(ctx, src);
        /* Still null when the dump failed, since tv_db_dump sets it only on success. */
        free(hex);
    }
    if (rc)
        tv_db_log_error(ctx, TV_DB_LOG_DEFAULT, "could not rename src_key='%s' to dst_key='%s', errno=%d", src, dst,
                        rc);
    return rc;
}

/* Returns the server's serialized form of a value as upper-case hex, with the remaining lifetime
   in milliseconds. Hex keeps the zero bytes of the binary form from ending the text early. The
   caller frees *hex; both outputs are written only on success. */
tv_err_t tv_db_dump(tv_db_ctx* ctx, const char* key, char** hex, uint64_t* ttl_ms) {
    if (!ctx || !key || !hex || !ttl_ms) return TV_EINVAL;
    /* Must precede the call by digest: it fills g_dump_sha, which tv_db_evalsha uses to name the
       script. */
    tv_err_t rc = tv_db_script_ensure(ctx, k_dump_script, g_dump_sha, sizeof g_dump_sha);
    if (rc) {
        tv_db_log_error(ctx, TV_DB_LOG_DEFAULT, "could not load dump script, errno=%d", rc);
        return rc;
    }
    tv_db_result* tree = NULL;
    rc = tv_db_evalsha(ctx, g_dump_sha, &tree, 1, 0, key);
    if (!rc) {
        /* The script returns {value, lifetime}, so anything but two entries with an integer second
           is refused. */
        if (tree->type != TV_DB_RESULT_ARRAY || tree->u.arr.count != 2 ||
            tree->u.arr.items[1].type != TV_DB_RESULT_INTEGER) {
            rc = TV_EINVAL;
        } else {
            const tv_db_result* v = &tree->u.arr.items[0];
            /* An entry that is not a string counts as length 0, which gives an empty hex text. */
            uint32_t len = (v->type == TV_DB_RESULT_STRING) ? v->u.str.len : 0;
            /* Two digits per byte and the ending NUL: 3 bytes need 7. */
            char* out = malloc((size_t)len * 2 + 1);
            if (!out) {
                rc = TV_ENOMEM;
            } else {
                /* The size of 3 covers two digits and a NUL, which the next pair overwrites. The
                   cast to unsigned char stops a byte such as 0xFF from being sign-extended and
                   printed as more than two digits. */
                for (uint32_t i = 0; i < len; ++i) snprintf(out + 2 * i, 3, "%02X", (unsigned char)v->u.str.str[i]);
                /* Needed for len 0, where the loop writes nothing and the text would have no end. */
                out[2 * (size_t)len] = '\0';
                *hex = out;
                int64_t t = tree->u.arr.items[1].u.integer;
                *ttl_ms = t < 0 ? 0 : (uint64_t)t;
            }
        }
    }
    tv_db_eval_result_free(&tree);
    if (rc) tv_db_log_error(ctx, TV_DB_LOG_DEFAULT, "could not dump value at key='%s', errno=%d", key, rc);
    return rc;
}

/* Counterpart of tv_db_dump: takes its hex text and lifetime and stores the value at key in place
   of any old one. A ttl_ms of 0 stores it without expiry. */
tv_err_t tv_db_restore(tv_db_ctx* ctx, const char* key, const char* hex, uint64_t ttl_ms) {
    if (!ctx || !key || !hex) return TV_EINVAL;
    tv_err_t rc = tv_db_script_ensure(ctx, k_restore_script, g_restore_sha, sizeof g_restore_sha);
    if (rc) {
        tv_db_log_error(ctx, TV_DB_LOG_DEFAULT, "could not load restore script, errno=%d", rc);
        return rc;
    }
    char ttl[TV_DB_NUM_BUF];
    snprintf(ttl, sizeof ttl, "%llu", (unsigned long long)ttl_ms);
    /* One key and two arguments follow the counts 1 and 2; the script sees them as KEYS[1],
       ARGV[1] and ARGV[2], so their order is fixed. No result tree is asked for. */
    rc = tv_db_evalsha(ctx, g_restore_sha, NULL, 1, 2, key, ttl, hex);
    if (rc) tv_db_log_error(ctx, TV_DB_LOG_DEFAULT, "could not restore value at key='%s', errno=%d", key, rc);
    return rc;
}

/* Returns the server's report as one text, which the caller frees. A null section asks for Redis's
   default set. */
tv_err_t tv_db_info(tv_db_ctx* ctx, const char* section, char** text) {
    if (!ctx || !text) return TV_EINVAL;
    if (!section) section = "default";
    redisReply* r = NULL;
    tv_err_t rc = tv_db_exchange_f(ctx, &r, "INFO %s", section);
    if (!rc) {
        /* Both kinds carry their text in str and len; others have no report to copy. */
        if (r->type != REDIS_REPLY_STRING && r->type != REDIS_REPLY_STATUS) {
            rc = TV_EINVAL;
        } else {
            char* t = tv_db_dup_bytes(r->str, r->len);
            if (!t)
                rc = TV_ENOMEM;
            else
                *text = t;
        }
    }
    drop(r);
    if (rc) tv_db_log_error(ctx, TV_DB_LOG_DEFAULT, "could not get DB server info, errno=%d", rc);
    return rc;
}
