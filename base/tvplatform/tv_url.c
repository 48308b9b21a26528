/* URL record: parse and free, ownership, normalising, component getters and
 * setters, composing by component mask and appending path segments. */
#include "tv_url.h"

#include <stdlib.h>
#include <string.h>

#include "tv_buf.h"
#include "tv_str.h"

/* Empty ranges point here, so a record never keeps a pointer into text it
 * does not own once it owns its memory. Never freed: uriparser frees only
 * non-empty ranges. */
static const char empty_text[] = "";

tv_err_t tv_url_error(int uri_result) {
    switch (uri_result) {
    case URI_SUCCESS: return TV_OK;
    case URI_ERROR_SYNTAX: return TV_EINVAL;
    case URI_ERROR_MALLOC: return TV_ENOMEM;
    case URI_ERROR_OUTPUT_TOO_LARGE: return TV_EBUFFER;
    default: return TV_ERANGE;
    }
}

/* ---- record ---- */

tv_url* tv_url_new(void) { return calloc(1, sizeof(tv_url)); }

void tv_url_init(tv_url* url) {
    if (url) memset(url, 0, sizeof *url);
}

void tv_url_clear(tv_url* url) {
    if (!url) return;
    uriFreeUriMembersA(url);
    memset(url, 0, sizeof *url);
}

void tv_url_free(tv_url* url) {
    if (!url) return;
    uriFreeUriMembersA(url);
    free(url);
}

tv_err_t tv_url_set(tv_url* url, const char* text) {
    if (!url || !text) return TV_EINVAL;
    tv_url_clear(url);
    const char* err = NULL;
    int rc = uriParseSingleUriA(url, text, &err);
    if (rc != URI_SUCCESS) {
        tv_url_clear(url);
        return tv_url_error(rc);
    }
    return TV_OK;
}

tv_err_t tv_url_parse(tv_url* url, const char* text) {
    if (!url) return TV_EINVAL;
    memset(url, 0, sizeof *url);
    return tv_url_set(url, text);
}

static void fix_empty(UriTextRangeA* r) {
    if (r->first && r->first == r->afterLast) r->first = r->afterLast = empty_text;
}

tv_err_t tv_url_make_owner(tv_url* url) {
    if (!url) return TV_EINVAL;
    if (url->owner) return TV_OK;
    int rc = uriMakeOwnerA(url);
    if (rc != URI_SUCCESS) return tv_url_error(rc);
    fix_empty(&url->scheme);
    fix_empty(&url->userInfo);
    if (url->hostData.ipFuture.first != url->hostText.first) fix_empty(&url->hostData.ipFuture);
    fix_empty(&url->hostText);
    fix_empty(&url->portText);
    fix_empty(&url->query);
    fix_empty(&url->fragment);
    for (UriPathSegmentA* s = url->pathHead; s; s = s->next) fix_empty(&s->text);
    return TV_OK;
}

tv_err_t tv_url_normalize(tv_url* url, unsigned mask) {
    if (!url) return TV_EINVAL;
    unsigned flags = 0;
    if (mask & TV_URL_SCHEME) flags |= URI_NORMALIZE_SCHEME;
    if (mask & TV_URL_USERINFO) flags |= URI_NORMALIZE_USER_INFO;
    if (mask & TV_URL_HOST) flags |= URI_NORMALIZE_HOST;
    if (mask & TV_URL_PATH) flags |= URI_NORMALIZE_PATH;
    if (mask & TV_URL_QUERY) flags |= URI_NORMALIZE_QUERY;
    if (mask & TV_URL_FRAGMENT) flags |= URI_NORMALIZE_FRAGMENT;
    if (!flags) return TV_OK;
    return tv_url_error(uriNormalizeSyntaxExA(url, flags));
}

/* ---- ranges ---- */

static size_t range_len(const UriTextRangeA* r) { return r->first ? (size_t)(r->afterLast - r->first) : 0; }

static char* range_copy(const UriTextRangeA* r) {
    if (!r->first) return NULL;
    size_t n = range_len(r);
    char* s = malloc(n + 1);
    if (!s) return NULL;
    memcpy(s, r->first, n);
    s[n] = '\0';
    return s;
}

static tv_err_t range_to_buffer(char* buf, const UriTextRangeA* r, size_t cap) {
    if (!buf || cap == 0) return TV_EINVAL;
    const char* text = r->first ? r->first : empty_text;
    tv_err_t rc = tv_buf_put_at(buf, text, range_len(r), cap, NULL);
    return rc;
}

/* Replaces a range: owning records copy the text and free the old one. */
static tv_err_t range_set(tv_url* url, UriTextRangeA* r, const char* text) {
    size_t n = text ? strlen(text) : 0;
    const char* first = empty_text;
    if (n) {
        if (url->owner) {
            char* copy = malloc(n + 1);
            if (!copy) return TV_ENOMEM;
            memcpy(copy, text, n + 1);
            first = copy;
        } else {
            first = text;
        }
    }
    if (url->owner && r->first && r->first != r->afterLast) free((char*)r->first);
    r->first = first;
    r->afterLast = first + n;
    return TV_OK;
}

/* ---- components ---- */

char* tv_url_get_scheme(const tv_url* url) { return url ? range_copy(&url->scheme) : NULL; }
tv_err_t tv_url_scheme_to_buffer(char* buf, const tv_url* url, size_t cap) {
    return url ? range_to_buffer(buf, &url->scheme, cap) : TV_EINVAL;
}
tv_err_t tv_url_set_scheme(tv_url* url, const char* text, int unused) {
    (void)unused;
    return url ? range_set(url, &url->scheme, text) : TV_EINVAL;
}

int tv_url_has_userinfo(const tv_url* url) { return url && url->userInfo.first; }
char* tv_url_get_userinfo(const tv_url* url) { return url ? range_copy(&url->userInfo) : NULL; }
tv_err_t tv_url_userinfo_to_buffer(char* buf, const tv_url* url, size_t cap) {
    return url ? range_to_buffer(buf, &url->userInfo, cap) : TV_EINVAL;
}
tv_err_t tv_url_set_userinfo(tv_url* url, const char* text, int unused) {
    (void)unused;
    return url ? range_set(url, &url->userInfo, text) : TV_EINVAL;
}

int tv_url_has_host(const tv_url* url) { return url && url->hostText.first; }
char* tv_url_get_host(const tv_url* url) { return url ? range_copy(&url->hostText) : NULL; }
size_t tv_url_host_length(const tv_url* url) { return url ? range_len(&url->hostText) : 0; }
tv_err_t tv_url_host_to_buffer(char* buf, const tv_url* url, size_t cap) {
    return url ? range_to_buffer(buf, &url->hostText, cap) : TV_EINVAL;
}

tv_err_t tv_url_set_host(tv_url* url, const char* text, int unused) {
    (void)unused;
    if (!url) return TV_EINVAL;
    /* Recomposition prefers the parsed address forms over the host text, so
     * they must go or the old host would be written. */
    free(url->hostData.ip4);
    free(url->hostData.ip6);
    url->hostData.ip4 = NULL;
    url->hostData.ip6 = NULL;
    UriTextRangeA* fut = &url->hostData.ipFuture;
    if (fut->first) {
        if (url->owner && fut->first != url->hostText.first && fut->first != fut->afterLast) free((char*)fut->first);
        fut->first = fut->afterLast = NULL;
    }
    return range_set(url, &url->hostText, text);
}

char* tv_url_get_port(const tv_url* url) { return url ? range_copy(&url->portText) : NULL; }
tv_err_t tv_url_port_to_buffer(char* buf, const tv_url* url, size_t cap) {
    return url ? range_to_buffer(buf, &url->portText, cap) : TV_EINVAL;
}
tv_err_t tv_url_set_port(tv_url* url, const char* text, int unused) {
    (void)unused;
    return url ? range_set(url, &url->portText, text) : TV_EINVAL;
}

int tv_url_has_query(const tv_url* url) { return url && url->query.first; }
const char* tv_url_query_first(const tv_url* url) { return url ? url->query.first : NULL; }
char* tv_url_get_query(const tv_url* url) { return url ? range_copy(&url->query) : NULL; }
size_t tv_url_query_length(const tv_url* url) { return url ? range_len(&url->query) : 0; }
tv_err_t tv_url_set_query(tv_url* url, const char* text, int unused) {
    (void)unused;
    return url ? range_set(url, &url->query, text) : TV_EINVAL;
}

const char* tv_url_fragment_first(const tv_url* url) { return url ? url->fragment.first : NULL; }
char* tv_url_get_fragment(const tv_url* url) { return url ? range_copy(&url->fragment) : NULL; }
tv_err_t tv_url_set_fragment(tv_url* url, const char* text, int unused) {
    (void)unused;
    return url ? range_set(url, &url->fragment, text) : TV_EINVAL;
}

/* ---- path ---- */

int tv_url_has_path(const tv_url* url) { return url && url->pathTail; }

size_t tv_url_path_length(const tv_url* url) {
    if (!url) return 0;
    size_t n = 0;
    for (const UriPathSegmentA* s = url->pathHead; s; s = s->next) n += range_len(&s->text) + (s->next ? 1 : 0);
    return n;
}

char* tv_url_get_path(const tv_url* url) {
    if (!url || !url->pathTail) return NULL;
    size_t n = tv_url_path_length(url);
    char* out = malloc(n + 1);
    if (!out) return NULL;
    size_t pos = 0;
    TV_IGNORE_RESULT(tv_url_path_to_buffer_at(out, url, n + 1, &pos), "the buffer was sized for the whole path");
    return out;
}

tv_err_t tv_url_path_to_buffer_at(char* buf, const tv_url* url, size_t cap, size_t* pos) {
    if (!buf || !url || !pos || cap == 0) return TV_EINVAL;
    if (!url->pathHead) return tv_buf_put_at(buf, empty_text, 0, cap, pos);
    for (const UriPathSegmentA* s = url->pathHead; s; s = s->next) {
        const char* text = s->text.first ? s->text.first : empty_text;
        tv_err_t rc = tv_buf_put_at(buf, text, range_len(&s->text), cap, pos);
        if (rc) return rc == TV_EINVAL ? TV_EBUFFER : rc;
        if (s->next) {
            rc = tv_buf_put_at(buf, "/", 1, cap, pos);
            if (rc) return rc == TV_EINVAL ? TV_EBUFFER : rc;
        }
    }
    return TV_OK;
}

tv_err_t tv_url_path_to_buffer(char* buf, const tv_url* url, size_t cap) {
    size_t pos = 0;
    return tv_url_path_to_buffer_at(buf, url, cap, &pos);
}

/* ---- composing ---- */

/* Drops the components outside mask from a shallow copy of a record. The
 * copy shares the record's memory, so nothing here is freed. */
static void keep_only(tv_url* copy, unsigned mask) {
    if (!(mask & TV_URL_SCHEME)) memset(&copy->scheme, 0, sizeof copy->scheme);
    if (!(mask & TV_URL_USERINFO)) memset(&copy->userInfo, 0, sizeof copy->userInfo);
    if (!(mask & TV_URL_HOST)) {
        memset(&copy->hostText, 0, sizeof copy->hostText);
        memset(&copy->hostData, 0, sizeof copy->hostData);
    }
    if (!(mask & TV_URL_PORT)) memset(&copy->portText, 0, sizeof copy->portText);
    if (!(mask & TV_URL_PATH)) {
        copy->pathHead = copy->pathTail = NULL;
        copy->absolutePath = URI_FALSE;
    }
    if (!(mask & TV_URL_QUERY)) memset(&copy->query, 0, sizeof copy->query);
    if (!(mask & TV_URL_FRAGMENT)) memset(&copy->fragment, 0, sizeof copy->fragment);
}

tv_err_t tv_url_compose(const tv_url* url, unsigned mask, char** out) {
    if (!url || !out) return TV_EINVAL;
    *out = NULL;
    /* Composed from a local copy: the caller's record is only read, so
     * several threads may compose one record at once. */
    tv_url local = *url;
    keep_only(&local, mask);
    int need = 0;
    int rc = uriToStringCharsRequiredA(&local, &need);
    char* text = NULL;
    if (rc == URI_SUCCESS) {
        text = malloc((size_t)need + 1);
        if (!text)
            rc = URI_ERROR_MALLOC;
        else
            rc = uriToStringA(text, &local, need + 1, NULL);
    }
    if (rc != URI_SUCCESS) {
        free(text);
        return tv_url_error(rc);
    }
    *out = text;
    return TV_OK;
}

tv_err_t tv_url_compose_into(char* buf, const tv_url* url, size_t cap, unsigned mask) {
    if (!buf || cap == 0) return TV_EINVAL;
    buf[0] = '\0';
    char* text = NULL;
    tv_err_t rc = tv_url_compose(url, mask, &text);
    if (rc) return rc;
    rc = tv_buf_put_at(buf, text, strlen(text), cap, NULL);
    free(text);
    return rc;
}

tv_err_t tv_url_to_buffer(char* buf, const tv_url* url, size_t cap) {
    return tv_url_compose_into(buf, url, cap, TV_URL_ALL);
}

tv_err_t tv_url_to_buffer_at(char* buf, const tv_url* url, size_t cap, size_t* pos) {
    if (!buf || !pos || cap == 0) return TV_EINVAL;
    char* text = NULL;
    tv_err_t rc = tv_url_compose(url, TV_URL_ALL, &text);
    if (rc) return rc;
    rc = tv_buf_put_at(buf, text, strlen(text), cap, pos);
    free(text);
    return rc;
}

/* ---- appending path segments ---- */

static UriPathSegmentA* add_segment(tv_url* url) {
    UriPathSegmentA* s = calloc(1, sizeof *s);
    if (!s) return NULL;
    s->text.first = s->text.afterLast = empty_text;
    if (url->pathTail)
        url->pathTail->next = s;
    else
        url->pathHead = s;
    url->pathTail = s;
    return s;
}

/* Fills an (owned) segment with a piece of text, escaped when asked. */
static tv_err_t fill_segment(UriPathSegmentA* s, const char* piece, size_t len, int escape) {
    char* text = malloc(escape ? TV_URL_ESCAPE_SIZE(len) : len + 1);
    if (!text) return TV_ENOMEM;
    size_t n = len;
    if (escape) {
        char* end = uriEscapeExA(piece, piece + len, text, URI_FALSE, URI_FALSE);
        n = (size_t)(end - text);
    } else {
        memcpy(text, piece, len);
        text[len] = '\0';
    }
    if (n == 0) {
        free(text);
        return TV_OK;
    }
    if (s->text.first && s->text.first != s->text.afterLast) free((char*)s->text.first);
    s->text.first = text;
    s->text.afterLast = text + n;
    return TV_OK;
}

static int last_is_empty(const tv_url* url) {
    return url->pathTail && url->pathTail->text.first == url->pathTail->text.afterLast;
}

tv_err_t tv_url_append_path(tv_url* url, const char* text, int flags) {
    if (!url || !text) return TV_EINVAL;
    if (!url->pathHead) {
        url->absolutePath = text[0] == '/' ? URI_TRUE : URI_FALSE;
        if (!*text) return add_segment(url) ? TV_OK : TV_ENOMEM;
    }
    tv_err_t rc = tv_url_make_owner(url);
    if (rc) return rc;

    const char* p = text;
    while (*p == '/') p++;
    while (*p) {
        const char* end = strchr(p, '/');
        size_t len = end ? (size_t)(end - p) : strlen(p);
        UriPathSegmentA* s = last_is_empty(url) ? url->pathTail : add_segment(url);
        if (!s) return TV_ENOMEM;
        rc = fill_segment(s, p, len, flags & TV_URL_APPEND_ESCAPE);
        if (rc) return rc;
        p += len;
        while (*p == '/') p++;
    }
    size_t tl = strlen(text);
    if (tl && text[tl - 1] == '/' && !last_is_empty(url) && !add_segment(url)) return TV_ENOMEM;
    if (flags & TV_URL_APPEND_NORMALIZE) return tv_url_error(uriNormalizeSyntaxExA(url, URI_NORMALIZE_PATH));
    return TV_OK;
}
