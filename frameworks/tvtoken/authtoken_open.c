/* Opening a head token against the session into a dechunking handle. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <openssl/crypto.h>

#include "authtoken_priv.h"
#include "tvplatform/tv_log.h"
#include "tvplatform/tv_str.h"

/* Texts shorter than this cannot hold a header, a body and a footer. */
#define OPEN_MIN_LEN 11

void authtoken_free_dechunking(authtoken_handle** handle) {
    if (!handle || !*handle) return;
    authtoken_handle* h = *handle;
    tv_tree_destroy(&h->pathTree);
    EVP_PKEY_free(h->publicKey);
    OPENSSL_cleanse(h->chunkKey, sizeof h->chunkKey);
    free(h);
    *handle = NULL;
}

/* Whether a token of action `have` may serve a request for `want`. */
static int action_serves(int have, int want) {
    if (have == want || have == AUTHTOKEN_ACTION_SYNC_BIDI) return 1;
    if (have == AUTHTOKEN_ACTION_SYNC_PULL && want == AUTHTOKEN_ACTION_DOWNLOAD) return 1;
    if (have == AUTHTOKEN_ACTION_SYNC_PUSH && want == AUTHTOKEN_ACTION_UPLOAD) return 1;
    return 0;
}

static long long (*_Atomic g_now)(void);

void authtoken_set_time_source(long long (*now)(void)) { g_now = now; }

static long long now_seconds(void) {
    long long (*fn)(void) = g_now;
    return fn ? fn() : (long long)time(NULL);
}

static const char* or_empty(const char* text) { return text && *text ? text : "empty"; }

/* Opens a version-4 plain master whose chunks hold path lists: its head,
 * then every chunk's paths into the handle's tree. */
static tv_err_t open_pathlist_master(const char* user, const char* key, const char* keyFile, const char* prefix,
                                     uint32_t userValue, int action, const char* root, const char* token,
                                     authtoken_handle** handle, char* message) {
    size_t len = strlen(token);
    char* head = malloc(len + 1);
    if (!head) return at_fail(message, TV_ENOMEM, "Unable to allocate space for the dechunking handle");
    authtoken_chunks* chunks = NULL;
    tv_err_t rc = authtoken_start_token_split(token, head, len + 1, &chunks);
    if (rc != TV_OK) {
        free(head);
        return at_fail(message, TV_EINVAL, "Unable to split master token");
    }
    rc = authtoken_start_dechunking_token(user, key, keyFile, prefix, userValue, action, root, head, handle, message);
    free(head);
    size_t sub_size = 0;
    char* sub = NULL;
    for (unsigned i = 0; rc == TV_OK && i < chunks->count; i++) {
        unsigned files = 0;
        /* a chunk's token text: header, Base64 of the whole chunk, footer */
        size_t need = chunks->len / 3 * 4 + 4 + 2 * AUTHTOKEN_HEADER_LEN + 1;
        if (need > sub_size) {
            free(sub);
            sub = malloc(need);
            sub_size = sub ? need : 0;
            if (!sub) {
                rc = at_fail(message, TV_ENOMEM, "Unable to allocate space for the dechunking handle");
                break;
            }
        }
        rc = authtoken_extract_chunk(chunks, i, &files, sub, sub_size);
        if (rc == TV_OK) rc = authtoken_verify_chunk(*handle, sub, NULL, NULL, 0);
        if (rc != TV_OK) at_fail(message, rc, "%s", (*handle)->verdict);
    }
    free(sub);
    authtoken_free_chunks(&chunks);
    if (rc != TV_OK) authtoken_free_dechunking(handle);
    return rc;
}

tv_err_t authtoken_start_dechunking_token(const char* user, const char* key, const char* keyFile, const char* prefix,
                                          uint32_t userValue, int action, const char* root, const char* token,
                                          authtoken_handle** handle, char* message) {
    char scratch[AUTHTOKEN_MESSAGE_SIZE];
    if (!message) message = scratch;
    message[0] = '\0';
    if (!handle) return at_fail(message, TV_EINVAL, "No handle holder provided");
    *handle = NULL;
    if (token && tv_log_get_level() > 1) {
        char tag[48];
        at_secret_tag(token, strlen(token), tag);
        tv_log_dbg("Token dechunking start:  Opening token %.5s... (%s)", token, tag);
    }
    if (!user) return at_fail(message, TV_EINVAL, "No user name provided");
    if (!key && !keyFile) return at_fail(message, TV_EINVAL, "No encryption key provided");
    if (!token) return at_fail(message, TV_EINVAL, "No token provided");
    if (action < 0 || action > AUTHTOKEN_ACTION_SYNC_BIDI)
        return at_fail(message, TV_EINVAL, "Invalid action value: %d", action);
    size_t len = strlen(token);
    if (len < OPEN_MIN_LEN) return at_fail(message, TV_EINVAL, "Token is too short.  Could not possibly be valid.");
    const char* why = NULL;
    if (at_header_check(token, len, &why) != TV_OK) return at_fail(message, TV_EINVAL, "%s", why);

    int kind = at_kind_of(token);
    if (kind == AUTHTOKEN_KIND_MASTER && token[3] == '4') {
        uint32_t flags = 0;
        if (at_read_flags(token + AUTHTOKEN_HEADER_LEN, len - 2 * AUTHTOKEN_HEADER_LEN, &flags) == TV_OK &&
            (flags & AUTHTOKEN_FLAG_PATHLIST))
            return open_pathlist_master(user, key, keyFile, prefix, userValue, action, root, token, handle, message);
    }
    if ((kind != AUTHTOKEN_KIND_HEAD && kind != AUTHTOKEN_KIND_AK_HEAD) || (token[3] != '1' && token[3] != '4') ||
        token[4] != '_')
        return at_fail(message, TV_EINVAL, "Not a chunked head token.  Expected a header of %s1_, %s4_, %s1_ or %s4_",
                       AUTHTOKEN_LETTERS_HEAD, AUTHTOKEN_LETTERS_HEAD, AUTHTOKEN_LETTERS_AK_HEAD,
                       AUTHTOKEN_LETTERS_AK_HEAD);
    uint32_t flags = 0;
    size_t body = AUTHTOKEN_HEADER_LEN;
    if (token[3] == '4') {
        if (at_read_flags(token + body, len - 2 * AUTHTOKEN_HEADER_LEN, &flags) != TV_OK)
            return at_fail(message, TV_EINVAL, "Corrupt flags section");
        body += AUTHTOKEN_FLAGS_FIELD_LEN;
    }

    size_t text_len = len - body - AUTHTOKEN_HEADER_LEN;
    size_t plain_size = text_len + AUTHTOKEN_CIPHER_BLOCK;
    unsigned char* plain = malloc(plain_size);
    if (!plain) return at_fail(message, TV_ENOMEM, "Unable to allocate token decoding workspace (2)");
    size_t n = 0;
    char reason[AUTHTOKEN_MESSAGE_SIZE] = "";
    EVP_PKEY* pkey = NULL;
    tv_err_t rc = authtoken_decrypt_token(key, keyFile, flags, &pkey, token + body, text_len, plain, &n, reason);
    authtoken_handle* h = NULL;
    if (rc != TV_OK) {
        rc = at_fail(message, rc == TV_ENOMEM ? TV_ENOMEM : TV_EINVAL, "Unable to decrypt token - %s", reason);
        goto done;
    }
    uint32_t tag = n > AUTHTOKEN_HEAD_FIXED ? at_be32(plain) : 0;
    uint32_t tag1 = kind == AUTHTOKEN_KIND_HEAD ? AUTHTOKEN_TAG_PLAIN_1 : AUTHTOKEN_TAG_AK_1;
    uint32_t tag2 = kind == AUTHTOKEN_KIND_HEAD ? AUTHTOKEN_TAG_PLAIN_2 : AUTHTOKEN_TAG_AK_2;
    if (tag != tag1 && tag != tag2) {
        rc = at_fail(message, TV_EINVAL, "Unable to decode token.  Encryption key mismatch?");
        goto done;
    }
    if (tag == tag2) flags |= AUTHTOKEN_FLAG_SHA256;
    uint32_t word = at_be32(plain + 12);
    unsigned top = word >> 24;
    int have = (top & 0x80u) ? AUTHTOKEN_ACTION_UPLOAD : (int)top;
    if (!action_serves(have, action)) {
        rc = at_fail(message, TV_EINVAL, "A %s token can not used in a %s attempt", authtoken_action_name(have),
                     authtoken_action_name(action));
        goto done;
    }
    if ((word & 0xFFFFFFu) != (userValue & 0xFFFFFFu)) {
        rc = at_fail(message, TV_EINVAL, "User value mismatch in token");
        goto done;
    }
    uint32_t expiry = at_be32(plain + 16);
    long long now = now_seconds();
    if (now > (long long)expiry) {
        rc = at_fail(message, TV_EINVAL, "Token expired %d seconds ago", (int)(now - (long long)expiry));
        goto done;
    }
    /* the user name and the source root are terminated inside the data */
    size_t pos = AUTHTOKEN_HEAD_FIXED;
    const char* token_user = (const char*)plain + pos;
    const unsigned char* end = memchr(plain + pos, 0, n - pos);
    if (!end) {
        rc = at_fail(message, TV_EINVAL, "Unterminated user name");
        goto done;
    }
    pos = (size_t)(end - plain) + 1;
    const char* token_root = "";
    if (pos < n) {
        end = memchr(plain + pos, 0, n - pos);
        if (!end) {
            rc = at_fail(message, TV_EINVAL, "Unterminated source root");
            goto done;
        }
        token_root = (const char*)plain + pos;
    }
    size_t prefix_len = prefix ? strlen(prefix) : 0;
    int user_ok = prefix ? strncmp(token_user, prefix, prefix_len) == 0 && token_user[prefix_len] == ':' &&
                               strcmp(token_user + prefix_len + 1, user) == 0
                         : strcmp(token_user, user) == 0;
    if (!user_ok) {
        rc = at_fail(message, TV_EINVAL, "Token user name (%s) does not match passed user name (%s%s%s)", token_user,
                     prefix ? prefix : "", prefix ? ":" : "", user);
        goto done;
    }
    if (root && strcmp(root, token_root) != 0) {
        rc = at_fail(message, TV_EINVAL, "Token source root (%s) does not match passed root (%s)", or_empty(token_root),
                     or_empty(root));
        goto done;
    }
    if (!root && strlen(token_root) >= AUTHTOKEN_ROOT_SIZE) {
        rc = at_fail(message, TV_EINVAL, "File root overflow");
        goto done;
    }

    h = calloc(1, sizeof *h);
    if (!h) {
        rc = at_fail(message, TV_ENOMEM, "Unable to allocate space for the dechunking handle");
        goto done;
    }
    if (!root) memcpy(h->root, token_root, strlen(token_root) + 1);
    h->flags = flags;
    h->publicKey = pkey;
    pkey = NULL;
    h->digest = EVP_sha1();
    switch (flags & AUTHTOKEN_FLAG_DIGEST) {
    case 16: h->digest = EVP_sha256(); break;
    case 32: h->digest = EVP_sha384(); break;
    case 48: h->digest = EVP_sha512(); break;
    default: break;
    }
    TV_IGNORE_RESULT(tv_str_to(h->verdict, "No chunks processed", sizeof h->verdict),
                     "an error or display text may be cut to its buffer");
    unsigned long long created = (unsigned long long)at_be32(plain + 4) * 1000000ull + at_be32(plain + 8);
    const char* suffix = h->publicKey ? "P" : (key ? key : "");
    size_t source_size = strlen(suffix) + 24;
    char* source = malloc(source_size);
    if (!source) {
        rc = at_fail(message, TV_ENOMEM, "Unable to allocate space for the dechunking handle");
        goto done;
    }
    snprintf(source, source_size, "%llu%s", created, suffix);
    if (tv_log_get_level() > 1) {
        char t[48];
        at_secret_tag(source, strlen(source), t);
        tv_log_dbg("Chunk key source string is %s", t);
    }
    rc = at_derive_key(source, h->chunkKey);
    OPENSSL_cleanse(source, source_size);
    free(source);
    if (rc != TV_OK) {
        rc = at_fail(message, TV_EINVAL, "Error %d generating key", rc);
        goto done;
    }
    *handle = h;
    h = NULL;
    rc = TV_OK;
done:
    authtoken_free_dechunking(&h);
    EVP_PKEY_free(pkey);
    OPENSSL_cleanse(plain, plain_size);
    free(plain);
    return rc;
}
