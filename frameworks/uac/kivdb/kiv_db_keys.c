/* Key iteration shared by the layers (listing keys by prefix, deleting,
 * renaming and moving them), moving the tenant to the front of a key, and the
 * common form of a layer's version check. */
#include <stdlib.h>
#include <string.h>

#include "kiv_db.h"
#include "kiv_db_priv.h"

/* Keys asked for per SCAN round. */
#define KIV_DB_SCAN_COUNT 50u
/* Room of a renamed key (63 characters). */
#define KIV_DB_RENAME_SIZE 64

/* prefix with the server's pattern characters escaped, followed by "*", so a
 * prefix never matches more than the keys it begins. */
static char* prefix_pattern(const char* prefix) {
    size_t n = strlen(prefix);
    /* Worst case, when every character needs escaping: 2n bytes, plus the "*" and the terminator.
       The prefix "a*b" gives "a\*b*", 5 characters in a buffer of 8 bytes. */
    char* out = (char*)malloc(2 * n + 2);
    if (!out) return NULL;
    char* o = out;
    for (const char* p = prefix; *p; p++) {
        if (strchr("*?[]\\^", *p)) *o++ = '\\';
        *o++ = *p;
    }
    *o++ = '*';
    *o = '\0';
    return out;
}

/* Every key that begins with prefix, listed completely before anything is
 * changed, so keys renamed or deleted on the way are not met twice. */
static tv_err_t list_keys(tv_db_ctx* h, const char* prefix, char*** keys, uint32_t* count) {
    *keys = NULL;
    *count = 0;
    char* pattern = prefix_pattern(prefix);
    if (!pattern) return TV_ENOMEM;
    tv_err_t rc = TV_OK;
    /* This type gets the full list from one call, so the cursor loop and the duplicate check below
       serve the other types only. */
    if (h->type == TV_DB_TYPE_SPANKV) {
        rc = tv_db_keys(h, pattern, keys, count);
        free(pattern);
        return rc;
    }
    char** all = NULL;
    uint32_t n = 0, room = 0;
    uint64_t cursor = 0;
    /* The cursor is 0 both before the first round and after the last, so it is tested at the
       bottom. A round may bring no keys and still leave a nonzero cursor, so an empty batch does
       not end the loop. */
    do {
        char** got = NULL;
        uint32_t ngot = 0;
        rc = tv_db_scan(h, &cursor, pattern, KIV_DB_SCAN_COUNT, &got, &ngot);
        if (rc) break;
        /* The sum is 32 bits wide; a wrapped total would look small and pass the room test below. */
        if (n + ngot < n) {
            rc = TV_ENOMEM;
        } else if (n + ngot > room) {
            /* Room starts at 64 and doubles until the whole batch fits: with n = 60, ngot = 50 and
               room = 64 it grows to 128. */
            uint32_t want = room ? room : 64u;
            while (want < n + ngot) want *= 2u;
            /* The result goes to its own pointer because a failed realloc leaves the old block in
               place, and the cleanup after the loop still has to free it. */
            char** grown = (char**)realloc(all, (size_t)want * sizeof(char*));
            if (!grown)
                rc = TV_ENOMEM;
            else {
                all = grown;
                room = want;
            }
        }
        if (rc) {
            /* These strings have not been handed to all yet, so the cleanup after the loop would
               not reach them. */
            tv_db_free_string_array(&got, ngot);
            break;
        }
        /* SCAN may report a key twice: keep the first */
        for (uint32_t i = 0; i < ngot; i++) {
            int seen = 0;
            /* n grows while the batch is read, so this also finds repeats within the batch. Each
               key is compared with those already kept, which makes the cost quadratic in the
               number of keys. */
            for (uint32_t j = 0; j < n && !seen; j++) seen = strcmp(all[j], got[i]) == 0;
            if (seen)
                free(got[i]);
            else
                all[n++] = got[i];
        }
        /* Only the array goes: each string in it was either freed as a repeat or now belongs to
           all. */
        free(got);
    } while (cursor != 0);
    free(pattern);
    if (rc) {
        tv_db_free_string_array(&all, n);
        return rc;
    }
    *keys = all;
    *count = n;
    return TV_OK;
}

/* Calls fn for each listed key and stops at the first nonzero result, which it returns. Keys
   handled before that stay as fn left them. The strings are freed before the return, so fn must
   not keep the pointer. */
tv_err_t kiv_db_scan_each(tv_db_ctx* h, const char* prefix, kiv_db_key_fn fn, void* arg) {
    if (!h || !prefix) return TV_EINVAL;
    if (!fn) return TV_OK;
    char** keys = NULL;
    uint32_t n = 0;
    tv_err_t rc = list_keys(h, prefix, &keys, &n);
    for (uint32_t i = 0; !rc && i < n; i++) rc = fn(h, keys[i], arg);
    tv_db_free_string_array(&keys, n);
    return rc;
}

/* before runs while the key still exists, after once it is gone; either may be null. An error
   stops the run, and keys already deleted are not restored. */
tv_err_t kiv_db_scan_delete(tv_db_ctx* h, const char* prefix, kiv_db_key_fn before, kiv_db_key_fn after, void* arg) {
    if (!h || !prefix) return TV_EINVAL;
    char** keys = NULL;
    uint32_t n = 0;
    tv_err_t rc = list_keys(h, prefix, &keys, &n);
    for (uint32_t i = 0; !rc && i < n; i++) {
        if (before) rc = before(h, keys[i], arg);
        if (!rc) rc = tv_db_del(h, keys[i]);
        if (!rc && after) rc = after(h, keys[i], arg);
    }
    tv_db_free_string_array(&keys, n);
    return rc;
}

tv_err_t kiv_db_scan_rename(tv_db_ctx* h, const char* old_prefix, const char* new_prefix, kiv_db_key_fn before,
                            kiv_db_key_fn after, void* arg) {
    if (!h || !old_prefix || !new_prefix) return TV_EINVAL;
    char** keys = NULL;
    uint32_t n = 0;
    size_t skip = strlen(old_prefix);
    tv_err_t rc = list_keys(h, old_prefix, &keys, &n);
    for (uint32_t i = 0; !rc && i < n; i++) {
        if (before) rc = before(h, keys[i], arg);
        char to[KIV_DB_RENAME_SIZE];
        /* The part after the old prefix is kept: with "yx:" and "yt:", "yx:7" becomes "yt:7".
           after is given this new name, since the old one no longer exists by then. */
        if (!rc) rc = kiv_db_key(to, sizeof to, "%s%s", new_prefix, keys[i] + skip);
        if (!rc) rc = tv_db_rename(h, keys[i], to);
        if (!rc && after) rc = after(h, to, arg);
    }
    tv_db_free_string_array(&keys, n);
    return rc;
}

/* Selects db even when rc already holds an error, so a failed operation does not leave the
   connection in another database. The earlier error wins over one from the select. */
tv_err_t kiv_db_reselect(tv_db_ctx* h, int32_t db, tv_err_t rc) {
    tv_err_t back = tv_db_select(h, db);
    return rc ? rc : back;
}

tv_err_t kiv_db_scan_move(tv_db_ctx* h, const char* prefix, int32_t source_db, kiv_db_key_fn fn, void* arg) {
    if (!h || !prefix) return TV_EINVAL;
    /* Taken before the select below, because it is both the target of the moves and the database
       to return to. */
    int32_t home = h->db;
    tv_err_t rc = tv_db_select(h, source_db);
    char** keys = NULL;
    uint32_t n = 0;
    if (!rc) rc = list_keys(h, prefix, &keys, &n);
    for (uint32_t i = 0; !rc && i < n; i++) {
        /* source_db is still selected here, so commands that fn sends on h act there, before the
           key leaves it. */
        if (fn) rc = fn(h, keys[i], arg);
        if (!rc) rc = tv_db_move(h, keys[i], home);
    }
    tv_db_free_string_array(&keys, n);
    return kiv_db_reselect(h, home, rc);
}

tv_err_t kiv_db_move_key(tv_db_ctx* h, const char* key, int32_t source_db, kiv_db_key_fn fn, void* arg) {
    if (!h || !key) return TV_EINVAL;
    int32_t home = h->db;
    int exists = 0;
    tv_err_t rc = tv_db_select(h, source_db);
    if (!rc) rc = tv_db_exists(h, key, &exists);
    /* A key absent from source_db counts as success and fn is not called, so a repeated upgrade
       step can pass over a key it has already moved. */
    if (!rc && exists) {
        if (fn) rc = fn(h, key, arg);
        if (!rc) rc = tv_db_move(h, key, home);
    }
    return kiv_db_reselect(h, home, rc);
}

tv_err_t kiv_db_rename_if_exists(tv_db_ctx* h, const char* key, const char* new_key, kiv_db_key_fn before,
                                 kiv_db_key_fn after, void* arg) {
    if (!h || !key || !new_key) return TV_EINVAL;
    int exists = 0;
    tv_err_t rc = tv_db_exists(h, key, &exists);
    /* A missing key is success too, and neither callback runs. */
    if (rc || !exists) return rc;
    if (before) rc = before(h, key, arg);
    if (!rc) rc = tv_db_rename(h, key, new_key);
    if (!rc && after) rc = after(h, new_key, arg);
    return rc;
}

/* Moves the first colon-separated word that begins with a digit to the front: "a:b:7:c" becomes
   "7:a:b:c". A key with no such word, or with it already in front, is left alone, so a second run
   changes nothing. */
tv_err_t kiv_db_key_reprefix(tv_db_ctx* h, const char* key) {
    if (!h || !key) return TV_EINVAL;
    /* find the first word that begins with a digit */
    const char* word = key;
    while (word && !(*word >= '0' && *word <= '9')) {
        word = strchr(word, ':');
        if (word) word++;
    }
    if (!word || word == key) return TV_OK;
    size_t len = strlen(key);
    /* end stays on the colon after the word, so copying from it brings the separator along; it is
       null when the word is the last one. */
    const char* end = strchr(word, ':');
    size_t wlen = end ? (size_t)(end - word) : strlen(word);
    char* to = (char*)malloc(len + 2);
    if (!to) return TV_ENOMEM;
    /* the word, then the words before it (without their last colon), then
     * the words after it */
    size_t before = (size_t)(word - key) - 1;
    memcpy(to, word, wlen);
    to[wlen] = ':';
    memcpy(to + wlen + 1, key, before);
    size_t at = wlen + 1 + before;
    if (end) {
        size_t rest = strlen(end);
        memcpy(to + at, end, rest);
        at += rest;
    }
    to[at] = '\0';
    tv_err_t rc = tv_db_rename(h, key, to);
    free(to);
    return rc;
}

tv_err_t kiv_db_del_key(tv_db_ctx* h, const char* key) { return tv_db_del(h, key); }

/* Runs fn between MULTI and EXEC. The commands fn sends are only queued, so it cannot use their
   results; whatever it needs must be read beforehand. */
tv_err_t kiv_db_atomically(tv_db_ctx* h, kiv_db_write_fn fn, void* arg) {
    if (!h || !fn) return TV_EINVAL;
    tv_err_t rc = tv_db_multi(h);
    if (rc) return rc;
    rc = fn(h, arg);
    if (rc) {
        /* Nothing queued may run: a later EXEC on this connection would. */
        TV_IGNORE_RESULT(tv_db_discard(h), "the step fails with rc either way; a broken connection discards itself");
        return rc;
    }
    if (h->type == TV_DB_TYPE_SPANKV) return tv_db_exec(h);
    redisReply* r = NULL;
    rc = tv_db_command_reply(h, &r, "EXEC");
    /* A command refused inside the transaction (a key of the wrong type)
     * answers an error element; EXEC itself still succeeds. */
    if (!rc && r && r->type == REDIS_REPLY_ARRAY) {
        /* The first error element becomes the result. The server does not roll back the other
           commands of the transaction, so an error here does not mean that nothing was written. */
        for (size_t i = 0; !rc && i < r->elements; i++)
            if (r->element[i] && r->element[i]->type == REDIS_REPLY_ERROR)
                rc = tv_db_errno_from_reply(r->element[i]->str);
    } else if (!rc && (!r || r->type == REDIS_REPLY_NIL)) {
        rc = TV_EINVAL; /* the transaction was aborted */
    }
    /* Freed only now because the error text read above lies inside the reply. */
    if (r) freeReplyObject(r);
    if (rc) kiv_db_log(TV_DB_LOG_ERR, "kiv_db", "transaction failed, errno=%d", rc);
    return rc;
}

tv_err_t kiv_db_step_done(tv_db_ctx* h, const char* name, const char* version_key, const char* version) {
    tv_err_t rc = tv_db_set(h, version_key, version);
    if (!rc) kiv_db_log(TV_DB_LOG_DBG1, name, "updated schema to version='%s'", version);
    return rc;
}

/* Versions are small decimal numbers; anything else is not a version. */
static int read_version(const char* text, uint64_t* out) {
    if (!text || !*text) return 0;
    for (const char* p = text; *p; p++)
        if (*p < '0' || *p > '9') return 0;
    *out = kiv_db_parse_u64(text);
    return 1;
}

/* Compares the stored version, or assumed when none is stored, with expected and, if upgrade is
   set, runs the steps between them. found and assumed must not both be null. */
tv_err_t kiv_db_check_version(tv_db_ctx* h, const char* name, const char* version_key, const char* found,
                              const char* assumed, const char* expected, int upgrade, const kiv_db_step_fn* steps,
                              uint32_t nsteps) {
    if (!h || !expected) return TV_EINVAL;
    const char* have = found ? found : assumed;
    /* A matching version is written back so that an assumed one becomes stored. */
    if (strcmp(have, expected) == 0) return tv_db_set(h, version_key, have);
    kiv_db_log(TV_DB_LOG_ERR, name, "encountered conflicting schema version='%s', expected='%s'", have, expected);
    if (!upgrade) return TV_EINVAL;
    kiv_db_log(TV_DB_LOG_DBG1, name, "attempting to update schema to version='%s'", expected);
    uint64_t from = 0, to = 0;
    int from_ok = read_version(have, &from);
    int to_ok = read_version(expected, &to);
    if (from_ok && to_ok && to < from) {
        kiv_db_log(TV_DB_LOG_ERR, name, "unable to update schema from version='%s' to expected='%s'", have, expected);
        return TV_EINVAL;
    }
    /* The order matters: to is at least from, and from at least 1, by the time to - 1 is computed,
       so it cannot wrap. With 3 steps the highest version that can be reached is 4. */
    if (!from_ok || !to_ok || from >= UINT32_MAX || from < 1 || to - 1 > nsteps) {
        kiv_db_log(TV_DB_LOG_ERR, name, "encountered invalid schema version='%s'", have);
        return TV_EEND;
    }
    for (uint64_t v = from; v < to; v++) {
        /* steps[v - 1] leads from version v to v + 1: from "2" to "4", steps[1] runs and "3" is
           stored, then steps[2] and "4". As the version is stored only after its step, a failed
           step is run again from its start by the next upgrade and must bear that. */
        tv_err_t rc = steps[v - 1](h);
        if (rc) return rc;
        char text[24];
        kiv_db_key(text, sizeof text, "%llu", (unsigned long long)(v + 1));
        rc = kiv_db_step_done(h, name, version_key, text);
        if (rc) return rc;
    }
    /* Versions are compared as text above but as numbers here, so "03" and "3" reach this line
       without any step; this stores the exact spelling of expected, which the next check will
       match. */
    return tv_db_set(h, version_key, expected);
}
