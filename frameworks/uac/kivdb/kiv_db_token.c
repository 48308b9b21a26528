/* Bearer tokens of the access-key layer: Base64 text of a zlib-compressed
 * document (a JSON body, the marker "==SIGNATURE==", white space and the
 * Base64 signature over the body), parsed at fixed sizes and verified with
 * the access key's public key. A token's text never reaches the log: lines
 * name it by its length and a short digest prefix. */
#include <ctype.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <yajl/yajl_tree.h>
#include <zlib.h>

#include "kiv_db.h"
#include "kiv_db_priv.h"
#include "tvplatform/tv_base64.h"
#include "tvplatform/tv_digest.h"
#include "tvplatform/tv_strptime.h"

/* Turns a bearer token into its signed body, user, scope, expiry and signature, and then judges
   those pieces against an access key record. Parsing runs in stages (Base64, inflate, split at the
   marker, JSON, signature bytes), and the first stage that fails ends it. It checks form only:
   signature, scope values and expiry are judged by the separate verify call, which takes the body,
   scope and signature that parsing handed out. Nothing is shared between calls, and results pass
   to the caller only once the whole token has parsed. */
static const char k_token_layer[] = "kiv_db_auth";
static const char k_marker[] = "==SIGNATURE==";
/* The scope is shorter than this; error texts and messages fit in it. */
#define SCOPE_MAX 4096
#define JSON_ERR_SIZE 4096
#define MESSAGE_SIZE 4096
/* A token's name in log lines: "len=<n> sha1=<8 hex digits>". */
#define TAG_SIZE 48
#define TAG_DIGITS 8
#define TIME_TEXT 32

/* Names a token in a log line without its text. */
static void token_tag(const char* text, size_t len, char* out, size_t size) {
    /* SHA-1 gives 20 bytes, so 40 hex digits and a terminator fill hex. If the digest fails, hex
       stays empty and the tag carries the length alone. */
    unsigned char digest[20];
    char hex[41] = "";
    if (!tv_sha1(digest, text, len)) tv_hex20(hex, digest);
    snprintf(out, size, "len=%zu sha1=%.*s", len, TAG_DIGITS, hex);
}

/* Tries whole seconds first, then a fractional part, and accepts a format only if it uses up the
   text to its end. The fraction is read but dropped, so "2030-01-01T00:00:00.900Z" gives the same
   time as "2030-01-01T00:00:00Z". timegm reads the fields as UTC whatever the local zone. A result
   of -1 counts as failure, which also refuses the last second before 1970. */
tv_err_t kiv_db_auth_parse_time(const char* text, time_t* out) {
    static const char* const formats[] = {"%Y-%m-%dT%H:%M:%SZ", "%Y-%m-%dT%H:%M:%S.%LZ"};
    if (!text || !out) return TV_EINVAL;
    for (int i = 0; i < 2; i++) {
        struct tm tm;
        memset(&tm, 0, sizeof tm);
        const char* rest = NULL;
        int64_t usec = 0;
        if (tv_strptime(text, formats[i], &rest, &tm, &usec) == 0 && rest && *rest == '\0') {
            time_t t = timegm(&tm);
            if (t == (time_t)-1) return TV_EINVAL;
            *out = t;
            return TV_OK;
        }
    }
    return TV_EINVAL;
}

/* A string attribute of the body; null when absent or not a string. */
static const char* string_attr(yajl_val root, const char* name) {
    /* The returned text belongs to the JSON tree and is gone after yajl_tree_free, so callers must
       copy what they keep. */
    const char* path[] = {name, NULL};
    yajl_val v = yajl_tree_get(root, path, yajl_t_string);
    return v ? YAJL_GET_STRING(v) : NULL;
}

static tv_err_t require(const char* value, const char* name) {
    if (value) return TV_OK;
    kiv_db_log(TV_DB_LOG_ERR, k_token_layer, "Expected JSON string attribute='%s'", name);
    return TV_EINVAL;
}

/* "node.access_key:role:resource": four non-empty parts, the last ending at
 * white space. */
static tv_err_t split_scope(const char* scope, char* parts[4]) {
    /* The separator that ends each of the first three parts. "node.K1:user:all" gives "node",
       "K1", "user" and "all"; anything after white space behind the last part is ignored. */
    static const char seps[3] = {'.', ':', ':'};
    const char* p = scope;
    for (int i = 0; i < 4; i++) {
        size_t n;
        if (i < 3) {
            const char* end = strchr(p, seps[i]);
            if (!end) return TV_EINVAL;
            n = (size_t)(end - p);
        } else {
            while (isspace((unsigned char)*p)) p++;
            n = strcspn(p, " \t\r\n\v\f");
        }
        /* An error here or below leaves the earlier parts allocated; the caller releases them with
           free_scope. */
        if (!n) return TV_EINVAL;
        parts[i] = strndup(p, n);
        if (!parts[i]) return TV_ENOMEM;
        /* Steps over the separator as well, except after the last part, which has none. */
        p += n + (i < 3);
    }
    return TV_OK;
}

/* Resetting each slot to null lets this run twice on one array, as happens when read_body frees a
   failed split and the token parser then cleans up again. */
static void free_scope(char* parts[4]) {
    for (int i = 0; i < 4; i++) {
        free(parts[i]);
        parts[i] = NULL;
    }
}

/* Reads the body's attributes into user, scope and expiry. */
static tv_err_t read_body(yajl_val root, kiv_db_user* user, char* scope[4], time_t* expiry) {
    const char* user_id = string_attr(root, "user_id");
    tv_err_t rc = require(user_id, "user_id");
    if (rc) return rc;
    if (strlen(user_id) > KIV_DB_ID_MAX) {
        kiv_db_log(TV_DB_LOG_ERR, k_token_layer, "Expected length of user_id='%.*s' to be no longer than %d, found %u",
                   KIV_DB_ID_MAX, user_id, KIV_DB_ID_MAX + 1, (unsigned)strlen(user_id));
        return TV_EINVAL;
    }
    user->ids.text = strdup(user_id);
    if (!user->ids.text) return TV_ENOMEM;
    const char* groups_path[] = {"group_ids", NULL};
    yajl_val groups = yajl_tree_get(root, groups_path, yajl_t_array);
    /* Groups are optional: without an array the loop doesn't run. Entries that are not strings are
       skipped, while one overlong id refuses the whole token. */
    for (size_t i = 0; groups && i < YAJL_GET_ARRAY(groups)->len; i++) {
        yajl_val g = YAJL_GET_ARRAY(groups)->values[i];
        if (!YAJL_IS_STRING(g)) continue;
        const char* gid = YAJL_GET_STRING(g);
        if (strlen(gid) > KIV_DB_ID_MAX) {
            kiv_db_log(TV_DB_LOG_ERR, k_token_layer,
                       "Expected length of group_id='%.*s' to be no longer than %d, found %u", KIV_DB_ID_MAX, gid,
                       KIV_DB_ID_MAX + 1, (unsigned)strlen(gid));
            return TV_EINVAL;
        }
        rc = kiv_db_string_list_add(&user->ids, gid);
        if (rc) return rc;
    }
    const char* text = string_attr(root, "scope");
    rc = require(text, "scope");
    if (rc) return rc;
    if (strlen(text) >= SCOPE_MAX) {
        kiv_db_log(TV_DB_LOG_ERR, k_token_layer,
                   "Expected length of scope='%.64s...' to be no longer than %d, found %u", text, SCOPE_MAX,
                   (unsigned)strlen(text));
        return TV_EINVAL;
    }
    rc = split_scope(text, scope);
    if (rc) {
        free_scope(scope);
        if (rc == TV_EINVAL)
            kiv_db_log(TV_DB_LOG_ERR, k_token_layer,
                       "scope given as '%s' expecting format of node.access_key:role:resource", text);
        return rc;
    }
    const char* expires = string_attr(root, "expires_at");
    rc = require(expires, "expires_at");
    if (!rc) {
        rc = kiv_db_auth_parse_time(expires, expiry);
        if (rc)
            kiv_db_log(TV_DB_LOG_ERR, k_token_layer, "Could not parse '%s' as a valid ISO 8601 timestamp.", expires);
    }
    return rc;
}

/* On success the caller owns the body, the user's id list and the four scope parts, and must free
   them. On failure those outputs, the expiry and sig_len are left untouched. sig is the exception:
   it is decoded in place, needs room for KIV_DB_SIG_MAX bytes and may have been written even when
   the call fails. */
tv_err_t kiv_db_auth_parse_token(const char* text, size_t len, char** body, kiv_db_user* user, char* scope[4],
                                 time_t* expiry, unsigned char* sig, size_t* sig_len) {
    if (!body || !user || !scope || !expiry || !sig || !sig_len) return TV_EINVAL;
    if (!text || !*text || !len) {
        kiv_db_log(TV_DB_LOG_ERR, k_token_layer, "Missing auth_token");
        return TV_EINVAL;
    }
    char tag[TAG_SIZE];
    token_tag(text, len, tag, sizeof tag);
    /* the Base64 text of at most 4096 bytes: longer text cannot decode into
     * the buffer, and a length that is not a multiple of 4 is not Base64 */
    if (len % 4) {
        kiv_db_log(TV_DB_LOG_ERR, k_token_layer, "Encountered invalid auth_token='%s', len=%u", tag, (unsigned)len);
        return TV_EINVAL;
    }
    unsigned char* packed = (unsigned char*)malloc(KIV_DB_TOKEN_MAX);
    /* One byte more than inflating may fill, so the terminator still fits after a body of full
       size. */
    unsigned char* plain = (unsigned char*)malloc(KIV_DB_TOKEN_MAX + 1);
    if (!packed || !plain) {
        free(packed);
        free(plain);
        return TV_ENOMEM;
    }
    tv_err_t rc = TV_OK;
    size_t packed_len = 0;
    rc = tv_base64_decode_std(text, len, packed, KIV_DB_TOKEN_MAX, &packed_len);
    if (rc || !packed_len) {
        if (!rc) rc = TV_EINVAL;
        kiv_db_log(TV_DB_LOG_ERR, k_token_layer, "Could not decode auth_token='%s', errno=%d", tag, rc);
        /* Too much packed data is reported with the same code as too much inflated data below. The
           log line above keeps the decoder's own code. */
        if (rc == TV_EBUFFER) rc = TV_ERANGE;
        goto out;
    }
    /* Caps the inflated size, so a short token cannot expand without limit; zlib reports
       Z_BUF_ERROR when the room runs out. */
    uLongf plain_len = KIV_DB_TOKEN_MAX;
    int z = uncompress(plain, &plain_len, packed, (uLong)packed_len);
    if (z != Z_OK || !plain_len) {
        rc = z == Z_BUF_ERROR ? TV_ERANGE : z == Z_MEM_ERROR ? TV_ENOMEM : TV_EINVAL;
        kiv_db_log(TV_DB_LOG_ERR, k_token_layer, "Could not uncompress auth_token='%s', errno=%d", tag, rc);
        goto out;
    }
    plain[plain_len] = '\0';
    if (memchr(plain, '\0', plain_len)) {
        /* a body is text: an embedded zero would hide what follows it */
        rc = TV_EINVAL;
        kiv_db_log(TV_DB_LOG_ERR, k_token_layer, "Encountered invalid auth_token='%s'", tag);
        goto out;
    }
    char* mark = strstr((char*)plain, k_marker);
    /* The first marker splits the document, and one at the very start means there is no body. */
    if (!mark || mark == (char*)plain) {
        rc = TV_EINVAL;
        kiv_db_log(TV_DB_LOG_ERR, k_token_layer, "Encountered invalid auth_token='%s'", tag);
        goto out;
    }
    *mark = '\0';
    const char* sig_text = mark + strlen(k_marker);
    while (isspace((unsigned char)*sig_text)) sig_text++;
    /* Trailing white space is cut from the body before it is copied, so the signature is later
       checked over the trimmed bytes. A body of "{...}\n" is verified as "{...}". */
    size_t body_len = (size_t)(mark - (char*)plain);
    while (body_len && isspace(plain[body_len - 1])) plain[--body_len] = '\0';
    if (!body_len) {
        rc = TV_EINVAL;
        kiv_db_log(TV_DB_LOG_ERR, k_token_layer, "Encountered invalid auth_token='%s'", tag);
        goto out;
    }
    char err[JSON_ERR_SIZE];
    err[0] = '\0';
    yajl_val root = yajl_tree_parse((const char*)plain, err, sizeof err);
    if (!root || !YAJL_IS_OBJECT(root)) {
        rc = TV_EINVAL;
        /* the parser's first line only: the lines after it quote the text */
        err[strcspn(err, "\r\n")] = '\0';
        kiv_db_log(TV_DB_LOG_ERR, k_token_layer, "Could not parse json in auth_token='%s', err='%s'", tag,
                   root ? "not an object" : err);
        yajl_tree_free(root);
        goto out;
    }
    kiv_db_user got;
    /* The list code relies on zeroed counts and pointers, both to add the first group and to clear
       a list that was never filled. */
    memset(&got, 0, sizeof got);
    char* parts[4] = {NULL, NULL, NULL, NULL};
    time_t when = 0;
    rc = read_body(root, &got, parts, &when);
    yajl_tree_free(root);
    size_t decoded = 0;
    if (!rc) {
        /* An empty signature decodes without error, so a length of zero is refused separately. */
        rc = tv_base64_decode_lenient(sig_text, strlen(sig_text), sig, KIV_DB_SIG_MAX, &decoded);
        if (!rc && !decoded) rc = TV_EINVAL;
        if (rc) kiv_db_log(TV_DB_LOG_ERR, k_token_layer, "Could not decode bearer token signature.");
    }
    char* body_copy = NULL;
    if (!rc) {
        body_copy = strndup((const char*)plain, body_len);
        if (!body_copy) rc = TV_ENOMEM;
    }
    if (rc) {
        kiv_db_string_list_clear(&got.ids);
        free_scope(parts);
        goto out;
    }
    *body = body_copy;
    *user = got;
    for (int i = 0; i < 4; i++) scope[i] = parts[i];
    *expiry = when;
    *sig_len = decoded;
/* Reached on success and failure alike. Both buffers held token contents and are wiped before
   being freed; OPENSSL_cleanse is used because a plain memset before free may be optimised away. */
out:
    OPENSSL_cleanse(packed, KIV_DB_TOKEN_MAX);
    OPENSSL_cleanse(plain, KIV_DB_TOKEN_MAX + 1);
    free(packed);
    free(plain);
    return rc;
}

static void utc_text(time_t t, char* out, size_t size) {
    struct tm tm;
    /* A time whose year gmtime_r cannot represent is printed as its raw number of seconds, so the
       message still shows a value. */
    if (!gmtime_r(&t, &tm) || !strftime(out, size, "%Y-%m-%dT%H:%M:%SZ", &tm))
        snprintf(out, size, "%lld", (long long)t);
}

/* Checks signature, then scope, then expiry, and the first failure decides both code and message.
   *message is a heap string the caller frees, empty when the token passes. If it cannot be
   allocated, TV_ENOMEM replaces the verdict. */
tv_err_t kiv_db_auth_verify_token(const kiv_db_access_key* rec, time_t expiry, char* const scope[4], const char* body,
                                  size_t body_len, const unsigned char* sig, size_t sig_len, char** message) {
    if (!rec || !scope || !body || !sig || !message) return TV_EINVAL;
    *message = NULL;
    char msg[MESSAGE_SIZE] = "";
    tv_err_t rc = TV_OK;
    char err[512] = "";
    /* A record without a verification key fails just like a bad signature. The scope and expiry
       are looked at only after the signature over the body has matched. */
    if (!rec->token_verification_key ||
        tv_rsa_verify(body, body_len, rec->token_verification_key, sig, sig_len, EVP_sha512(), err, sizeof err)) {
        rc = TV_EBADTOKEN;
        if (err[0])
            snprintf(msg, sizeof msg, "Could not verify signature. (%s)'", err);
        else
            snprintf(msg, sizeof msg, "Could not verify signature.  No SSL error reported.");
    } else if (!scope[0] || !scope[1] || !scope[2] || !scope[3] || strcmp(scope[0], "node") != 0 || !rec->access_key ||
               strcmp(scope[1], rec->access_key) != 0 ||
               (strcmp(scope[2], "user") != 0 && strcmp(scope[2], "admin") != 0) || strcmp(scope[3], "all") != 0) {
        rc = TV_EBADTOKEN;
        snprintf(msg, sizeof msg, "Invalid scope.");
    } else {
        time_t now = time(NULL);
        /* The expiry second itself still passes: with an expiry of 1000, a clock at 1000 is
           accepted and 1001 is expired. */
        if (now > expiry) {
            char at[TIME_TEXT], cur[TIME_TEXT];
            utc_text(expiry, at, sizeof at);
            utc_text(now, cur, sizeof cur);
            rc = TV_EEXPIRED;
            snprintf(msg, sizeof msg, "Bearer token has expired.  Expired at '%s'.  Current time is '%s'.", at, cur);
        }
    }
    *message = strdup(msg);
    if (!*message) return TV_ENOMEM;
    return rc;
}
