/* Redaction of secrets in log text (see tv_mask.h): one forward scan that
 * needs no parser, so broken and cut-off text is masked as well as whole
 * documents. */
#include "tvplatform/tv_mask.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

typedef struct {
    char* p;
    size_t n, cap;
    int failed; /* sticky: once memory runs out nothing more is written */
} mbuf;

static void mask_put(mbuf* b, const char* s, size_t n) {
    if (b->failed || n == 0) return;
    if (b->n + n + 1 > b->cap) {
        size_t cap = b->cap ? b->cap : 64;
        while (cap < b->n + n + 1) cap *= 2;
        char* p = realloc(b->p, cap);
        if (!p) {
            b->failed = 1;
            return;
        }
        b->p = p;
        b->cap = cap;
    }
    memcpy(b->p + b->n, s, n);
    b->n += n;
    b->p[b->n] = '\0';
}

static void put_mask(mbuf* b) { mask_put(b, TV_MASK_TEXT, sizeof TV_MASK_TEXT - 1); }

/* ---- names ---- */

static const char* const kSecretWords[] = {"pass",   "passwd", "password",      "passphrase", "token", "cookie",
                                           "secret", "key",    "authorization", "assertion",  "sshfp"};
static const char* const kSecretParts[] = {"password",  "passphrase", "token",         "secret",       "cookie",
                                           "accesskey", "proxyuri",   "authorization", "codeverifier", "samlresponse"};
/* Names whose value is a secret in a form body or URL query only: there an
 * authorization "code" is the sign-in itself; a JSON member "code" is an
 * error or status code. */
static const char* const kSecretPairNames[] = {"code"};
static const char* const kSecretHeaders[] = {"Authorization", "Proxy-Authorization", "X-Tavela-AccessKey", "Cookie",
                                             "Set-Cookie"};

#define NAME_MAX_CHECK 128

static int word_is_secret(const char* w, size_t n) {
    for (size_t i = 0; i < sizeof kSecretWords / sizeof *kSecretWords; ++i)
        if (strlen(kSecretWords[i]) == n && strncasecmp(kSecretWords[i], w, n) == 0) return 1;
    return 0;
}

int tv_mask_is_secret_name(const char* name, size_t len) {
    if (!name || len == 0) return 0;
    if (len > NAME_MAX_CHECK) len = NAME_MAX_CHECK;
    char squeezed[NAME_MAX_CHECK + 1];
    size_t sq = 0;
    for (size_t i = 0; i < len; ++i)
        if (name[i] != '-' && name[i] != '_') squeezed[sq++] = (char)tolower((unsigned char)name[i]);
    squeezed[sq] = '\0';
    for (size_t i = 0; i < sizeof kSecretParts / sizeof *kSecretParts; ++i)
        if (strstr(squeezed, kSecretParts[i])) return 1;
    /* Words: runs of letters and digits, split again where a lower-case
     * letter is followed by an upper-case one ("apiKey"). */
    size_t start = 0;
    for (size_t i = 0; i <= len; ++i) {
        int end = i == len || !isalnum((unsigned char)name[i]) ||
                  (i > start && islower((unsigned char)name[i - 1]) && isupper((unsigned char)name[i]));
        if (!end) continue;
        if (i > start && word_is_secret(name + start, i - start)) return 1;
        start = isalnum((unsigned char)(i < len ? name[i] : 0)) ? i : i + 1;
    }
    return 0;
}

int tv_mask_is_secret_pair_name(const char* name, size_t len) {
    if (tv_mask_is_secret_name(name, len)) return 1;
    if (!name) return 0;
    for (size_t i = 0; i < sizeof kSecretPairNames / sizeof *kSecretPairNames; ++i)
        if (strlen(kSecretPairNames[i]) == len && strncasecmp(kSecretPairNames[i], name, len) == 0) return 1;
    return 0;
}

/* ---- scanning ---- */

static int mask_is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

/* From an opening quote: the index after the closing quote, or len when the
 * string was cut off. */
static size_t string_end(const char* t, size_t len, size_t at) {
    size_t i = at + 1;
    while (i < len) {
        if (t[i] == '\\')
            i += 2;
        else if (t[i] == '"')
            return i + 1;
        else
            ++i;
    }
    return len;
}

/* From an opening bracket: the index after its balanced close, or len. */
static size_t nested_end(const char* t, size_t len, size_t at) {
    int depth = 0;
    size_t i = at;
    while (i < len) {
        char c = t[i];
        if (c == '"') {
            i = string_end(t, len, i);
            continue;
        }
        if (c == '{' || c == '[') ++depth;
        if (c == '}' || c == ']') {
            if (--depth == 0) return i + 1;
        }
        ++i;
    }
    return len;
}

static int is_name_char(char c) { return isalnum((unsigned char)c) || c == '_' || c == '-' || c == '.'; }

static void mask_plain(mbuf* b, const char* t, size_t len);

/* The end of a value of a name=value pair. */
static size_t pair_value_end(const char* t, size_t len, size_t i) {
    while (i < len && t[i] != '&' && t[i] != '#' && t[i] != '"' && t[i] != '\'' && !mask_is_blank(t[i])) ++i;
    return i;
}

/* After "://": the authority runs to "/", "?", "#", a blank or a quote; a
 * password in its user-info is masked. Returns the index where the scan goes on. */
static size_t mask_authority(mbuf* b, const char* t, size_t len, size_t i) {
    size_t end = i;
    while (end < len && t[end] != '/' && t[end] != '?' && t[end] != '#' && t[end] != '"' && t[end] != '\'' &&
           !mask_is_blank(t[end]))
        ++end;
    size_t at = end;
    for (size_t k = end; k > i; --k)
        if (t[k - 1] == '@') {
            at = k - 1;
            break;
        }
    if (at == end) return i; /* no user-info */
    size_t colon = i;
    while (colon < at && t[colon] != ':') ++colon;
    if (colon == at) return i; /* a user without a password */
    mask_put(b, t + i, colon + 1 - i);
    put_mask(b);
    return at;
}

static int is_secret_header(const char* t, size_t start, size_t end) {
    for (size_t k = 0; k < sizeof kSecretHeaders / sizeof *kSecretHeaders; ++k)
        if (strlen(kSecretHeaders[k]) == end - start && strncasecmp(kSecretHeaders[k], t + start, end - start) == 0)
            return 1;
    return 0;
}

/* Text outside JSON strings, and the content of JSON strings: URLs, pairs, headers. */
static void mask_plain(mbuf* b, const char* t, size_t len) {
    size_t i = 0;
    while (i < len) {
        char c = t[i];
        if (c == ':' && i + 2 < len && t[i + 1] == '/' && t[i + 2] == '/') {
            mask_put(b, "://", 3);
            i = mask_authority(b, t, len, i + 3);
            continue;
        }
        if (c == '=' || c == ':') {
            size_t start = i;
            while (start > 0 && is_name_char(t[start - 1])) --start;
            int secret = c == '=' ? tv_mask_is_secret_pair_name(t + start, i - start) : is_secret_header(t, start, i);
            if (secret && start < i) {
                mask_put(b, &c, 1);
                ++i;
                if (c == '=') {
                    i = pair_value_end(t, len, i);
                } else {
                    while (i < len && (t[i] == ' ' || t[i] == '\t')) mask_put(b, &t[i++], 1);
                    while (i < len && t[i] != '\n' && t[i] != '\r' && t[i] != '"') ++i;
                }
                put_mask(b);
                continue;
            }
        }
        mask_put(b, &c, 1);
        ++i;
    }
}

static void mask_text(mbuf* b, const char* t, size_t len) {
    size_t i = 0;
    size_t plain = 0; /* start of the pending run of text outside strings */
    while (i < len) {
        if (t[i] != '"') {
            ++i;
            continue;
        }
        mask_plain(b, t + plain, i - plain);
        size_t end = string_end(t, len, i);
        size_t inner_end = end > i + 1 && t[end - 1] == '"' && end - 1 > i ? end - 1 : end;
        size_t colon = end;
        while (colon < len && mask_is_blank(t[colon])) ++colon;
        int member = colon < len && t[colon] == ':';
        if (member && tv_mask_is_secret_name(t + i + 1, inner_end - i - 1)) {
            mask_put(b, t + i, colon + 1 - i);
            size_t v = colon + 1;
            while (v < len && mask_is_blank(t[v])) mask_put(b, &t[v++], 1);
            if (v < len) {
                if (t[v] == '"')
                    v = string_end(t, len, v);
                else if (t[v] == '{' || t[v] == '[')
                    v = nested_end(t, len, v);
                else
                    while (v < len && t[v] != ',' && t[v] != '}' && t[v] != ']' && !mask_is_blank(t[v])) ++v;
                mask_put(b, "\"" TV_MASK_TEXT "\"", sizeof TV_MASK_TEXT + 1);
            }
            i = plain = v;
            continue;
        }
        /* Any other string: its content may hold a URL, a query or a header. */
        mask_put(b, "\"", 1);
        mask_plain(b, t + i + 1, inner_end - i - 1);
        if (inner_end < end) mask_put(b, "\"", 1);
        i = plain = end;
    }
    mask_plain(b, t + plain, len - plain);
}

char* tv_mask_secrets(const char* text, size_t len, size_t cap, size_t* out_len) {
    mbuf b = {0};
    mask_put(&b, "", 0);
    if (text && len) mask_text(&b, text, len);
    if (!b.p && !b.failed) {
        b.p = calloc(1, 1);
        if (!b.p) b.failed = 1;
    }
    if (!b.failed && cap && b.n > cap) {
        size_t full = b.n;
        size_t cut = cap;
        while (cut > 0 && ((unsigned char)b.p[cut] & 0xC0) == 0x80) --cut; /* not inside a UTF-8 sequence */
        b.n = cut;
        char tail[48];
        int n = snprintf(tail, sizeof tail, "...(%zu bytes)", full);
        mask_put(&b, tail, (size_t)n);
        if (!b.failed) b.p[b.n] = '\0';
    }
    if (b.failed) {
        free(b.p);
        return NULL;
    }
    if (out_len) *out_len = b.n;
    return b.p;
}
