/* URL text helpers and whole-URL building: escaping, user info, file names
 * as URI references, the scheme test, query splitting, building a record from
 * parts and resolving a file path against a base URL. */
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "tv_path.h"
#include "tv_url.h"

/* ---- escaping ---- */

char* tv_url_escape_range(char* dst, const char* text, size_t len) {
    if (!dst || !text) return NULL;
    return uriEscapeExA(text, text + len, dst, URI_FALSE, URI_FALSE);
}

char* tv_url_escape(char* dst, const char* text) {
    if (!text) return NULL;
    return tv_url_escape_range(dst, text, strlen(text));
}

tv_err_t tv_url_unescape(char* text) {
    if (!text) return TV_EINVAL;
    uriUnescapeInPlaceExA(text, URI_FALSE, URI_BR_DONT_TOUCH);
    return TV_OK;
}

/* A new escaped copy of text. */
static char* escaped_copy(const char* text) {
    char* out = malloc(TV_URL_ESCAPE_SIZE(strlen(text)));
    if (out) tv_url_escape(out, text);
    return out;
}

/* ---- user info ---- */

tv_err_t tv_url_userinfo_make(char** out, const char* user, const char* password) {
    if (!out) return TV_EINVAL;
    *out = NULL;
    if (!user && !password) return TV_OK;
    size_t ul = user ? strlen(user) : 0, pl = password ? strlen(password) : 0;
    char* text = malloc(TV_URL_ESCAPE_SIZE(ul) + (password ? 1 + TV_URL_ESCAPE_SIZE(pl) : 0));
    if (!text) return TV_ENOMEM;
    char* end = tv_url_escape_range(text, user ? user : "", ul);
    if (password) {
        *end++ = ':';
        tv_url_escape_range(end, password, pl);
    }
    *out = text;
    return TV_OK;
}

tv_err_t tv_url_userinfo_split(char** user, char** password, const char* text) {
    if (user) *user = NULL;
    if (password) *password = NULL;
    if (!text) return TV_EINVAL;
    char* work = strdup(text);
    if (!work) return TV_ENOMEM;
    char* colon = strchr(work, ':');
    if (colon) *colon = '\0';
    TV_IGNORE_RESULT(tv_url_unescape(work), "fails only for a null text, never passed here");
    if (colon) TV_IGNORE_RESULT(tv_url_unescape(colon + 1), "fails only for a null text, never passed here");
    tv_err_t rc = TV_OK;
    if (user && !(*user = strdup(work))) rc = TV_ENOMEM;
    if (!rc && password && colon && !(*password = strdup(colon + 1))) rc = TV_ENOMEM;
    if (rc) {
        if (user) {
            free(*user);
            *user = NULL;
        }
    }
    free(work);
    return rc;
}

/* ---- file names and schemes ---- */

tv_err_t tv_url_from_filename(char* dst, const char* name) {
    if (!dst || !name) return TV_EINVAL;
    int windows = isalpha((unsigned char)name[0]) && name[1] == ':';
    int rc = windows ? uriWindowsFilenameToUriStringA(name, dst) : uriUnixFilenameToUriStringA(name, dst);
    return tv_url_error(rc);
}

static int scheme_char(char c) { return isalnum((unsigned char)c) || c == '+' || c == '-' || c == '.'; }

int tv_url_has_scheme(const char* text) {
    if (!text) return 0;
    const char* colon = strchr(text, ':');
    if (!colon || colon - text < 2 || !isalpha((unsigned char)text[0])) return 0;
    for (const char* p = text + 1; p < colon; p++)
        if (!scheme_char(*p)) return 0;
    const char* slash = strchr(text, '/');
    if (!slash || slash < colon) return 1;
    if (slash == colon + 1) return slash[1] == '/' && slash[2] != '\0';
    return slash[1] == '/' && slash[-1] != ':';
}

/* ---- queries ---- */

static tv_err_t split_range(tv_url_query** list, const char* first, const char* after) {
    int count = 0;
    int rc = uriDissectQueryMallocExA(list, &count, first, after, URI_TRUE, URI_BR_DONT_TOUCH);
    if (rc != URI_SUCCESS) {
        *list = NULL;
        return tv_url_error(rc);
    }
    return TV_OK;
}

tv_err_t tv_url_query_split(tv_url_query** list, const tv_url* url) {
    if (!list || !url) return TV_EINVAL;
    *list = NULL;
    if (!url->query.first) return TV_OK;
    return split_range(list, url->query.first, url->query.afterLast);
}

tv_err_t tv_url_query_split_text(tv_url_query** list, const char* text) {
    if (!list || !text) return TV_EINVAL;
    *list = NULL;
    if (!tv_path_is_url(text)) return split_range(list, text, text + strlen(text));
    tv_url url;
    tv_err_t rc = tv_url_parse(&url, text);
    if (rc) return rc;
    rc = tv_url_query_split(list, &url);
    tv_url_clear(&url);
    return rc;
}

void tv_url_node_free(tv_url_query** list) {
    if (!list || !*list) return;
    uriFreeQueryListA(*list);
    *list = NULL;
}

/* ---- building ---- */

/* Separator flag: "&" between pairs; without it ";". */
#define PAIRS_AMP 4

static tv_err_t query_from_pairs(const tv_url_pair* pairs, int flags, char** out) {
    *out = NULL;
    if (!pairs || !pairs[0].name) return TV_OK;
    size_t size = 1;
    for (const tv_url_pair* p = pairs; p->name; p++)
        size += TV_URL_ESCAPE_SIZE(strlen(p->name)) + 1 + (p->value ? TV_URL_ESCAPE_SIZE(strlen(p->value)) : 0);
    char* text = malloc(size);
    if (!text) return TV_ENOMEM;
    char* end = text;
    *end = '\0';
    for (const tv_url_pair* p = pairs; p->name; p++) {
        if (p != pairs) *end++ = (flags & PAIRS_AMP) ? '&' : ';';
        end = tv_url_escape(end, p->name);
        if (p->value) {
            *end++ = '=';
            end = tv_url_escape(end, p->value);
        }
    }
    *out = text;
    return TV_OK;
}

tv_err_t tv_url_build(tv_url* url, unsigned normalize_mask, const char* scheme, const char* user, const char* password,
                      const char* host, const char* port, const char* path, const tv_url_pair* pairs,
                      const char* fragment) {
    if (!url || !scheme) return TV_EINVAL;
    memset(url, 0, sizeof *url);
    /* Owning from the start: every setter copies, so the temporary texts
     * below can be freed before returning. */
    url->owner = URI_TRUE;
    char *query = NULL, *frag = NULL, *userinfo = NULL;
    tv_err_t rc = query_from_pairs(pairs, 8, &query);
    if (!rc && fragment && !(frag = escaped_copy(fragment))) rc = TV_ENOMEM;
    if (!rc) rc = tv_url_userinfo_make(&userinfo, user, password);

    if (!rc) rc = tv_url_set_scheme(url, scheme, 0);
    if (!rc && userinfo) rc = tv_url_set_userinfo(url, userinfo, 0);
    if (!rc && host) rc = tv_url_set_host(url, host, 0);
    if (!rc && port) rc = tv_url_set_port(url, port, 0);
    if (!rc && query) rc = tv_url_set_query(url, query, 0);
    if (!rc && frag) rc = tv_url_set_fragment(url, frag, 0);
    if (!rc && !host && (userinfo || path)) rc = tv_url_set_host(url, "", 0);
    if (!rc && path) rc = tv_url_append_path(url, path, TV_URL_APPEND_ESCAPE);
    if (!rc) rc = tv_url_make_owner(url);
    if (!rc && normalize_mask) rc = tv_url_normalize(url, normalize_mask);
    free(query);
    free(frag);
    free(userinfo);
    if (rc) tv_url_clear(url);
    return rc;
}

/* ---- resolving a file path ---- */

tv_err_t tv_url_resolve_file(const char* base_text, const char* file, char* buf, size_t cap) {
    if (!base_text || !file || !buf || cap == 0) return TV_EINVAL;
    tv_url base, ref, abs;
    memset(&ref, 0, sizeof ref);
    memset(&abs, 0, sizeof abs);
    char *ref_text = NULL, *query = NULL, *frag = NULL;
    tv_err_t rc = tv_url_parse(&base, base_text);
    if (rc) return rc;
    if (!base.pathTail || base.pathTail->text.first != base.pathTail->text.afterLast)
        rc = tv_url_append_path(&base, "/", 0);

    while (*file == '/') file++;
    if (!rc && !(ref_text = malloc(TV_URL_FILENAME_SIZE(strlen(file))))) rc = TV_ENOMEM;
    if (!rc) rc = tv_url_from_filename(ref_text, file);
    if (!rc) rc = tv_url_parse(&ref, ref_text);
    if (!rc) rc = tv_url_error(uriAddBaseUriA(&abs, &ref, &base));
    if (!rc && base.query.first && !(query = tv_url_get_query(&base))) rc = TV_ENOMEM;
    if (!rc && base.fragment.first && !(frag = tv_url_get_fragment(&base))) rc = TV_ENOMEM;
    if (!rc) rc = tv_url_error(uriNormalizeSyntaxExA(&abs, URI_NORMALIZE_PATH));
    if (!rc && query) rc = tv_url_set_query(&abs, query, 0);
    if (!rc && frag) rc = tv_url_set_fragment(&abs, frag, 0);
    if (!rc) rc = tv_url_to_buffer(buf, &abs, cap);
    tv_url_clear(&abs);
    tv_url_clear(&ref);
    tv_url_clear(&base);
    free(ref_text);
    free(query);
    free(frag);
    return rc;
}
