/* Path text: normalising, joining, splitting and the form tests. The system
 * conversions live in tv_path_sys.c. */
#include "tv_path.h"

#include <ctype.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tv_log.h"

static int is_sep(char c) { return c == '/' || c == '\\'; }
static int is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
static const char* skip_space(const char* s) {
    while (*s && isspace((unsigned char)*s)) ++s;
    return s;
}

int tv_scheme_is_valid(const char* scheme, size_t len) {
    if (!scheme || len < 2 || !is_alpha(scheme[0])) return 0;
    for (size_t i = 1; i < len; ++i) {
        char c = scheme[i];
        if (!(is_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) return 0;
    }
    return 1;
}

int tv_path_is_url(const char* text) {
    if (!text) return 0;
    const char* p = strstr(text, "://");
    if (!p || !p[3]) return 0;
    return tv_scheme_is_valid(text, (size_t)(p - text));
}

int tv_path_has_drive(const char* path) {
    if (!path) return 0;
    const char* p = skip_space(path);
    return is_alpha(p[0]) && p[1] == ':';
}

int tv_path_is_relative(const char* path) {
    if (!path) return 1;
    if (tv_path_is_url(path)) return 0;
    const char* p = skip_space(path);
    if (is_sep(p[0])) return 0;
    /* A drive letter alone does not make a path absolute: "c:dir" passes tv_path_has_drive and
       still counts as relative here, while "c:/dir" and "c:\dir" do not. */
    if (is_alpha(p[0]) && p[1] == ':' && is_sep(p[2])) return 0;
    return 1;
}

int tv_path_is_unc(const char* path) {
    /* A form test only: it asks for a host and a "/" after it, not for a share. "//host/"
       therefore gives 1, while unc_root_len answers -1 for the same text. */
    if (!path || path[0] != '/' || path[1] != '/' || !path[2] || path[2] == '/') return 0;
    return strchr(path + 2, '/') != NULL;
}

int tv_path_has_dotdot(const char* path) {
    if (!path) return 0;
    for (const char* p = path; (p = strstr(p, "..")) != NULL; p += 2) {
        /* The two dots must be a whole part, so "a..b" and "..." do not count while "a/../b" does. */
        int starts = p == path || p[-1] == '/';
        int ends = p[2] == '\0' || p[2] == '/';
        if (starts && ends) return 1;
    }
    return 0;
}

/* Length of the "//host/share/" root at the start of path (which uses "/"
 * only): 0 when path is not a network path, -1 when the share is missing. */
static int unc_root_len(const char* path) {
    if (path[0] != '/' || path[1] != '/' || path[2] == '\0' || path[2] == '/') return 0;
    const char* host_end = strchr(path + 2, '/');
    if (!host_end || host_end[1] == '\0' || host_end[1] == '/') return -1;
    const char* share_end = strchr(host_end + 1, '/');
    if (!share_end) return (int)strlen(path);
    /* The count includes the "/" after the share: "//h/s/x" gives 6. Without that "/" the result
       is the whole length, 5 for "//h/s", and both callers then supply the separator themselves. */
    return (int)(share_end - path) + 1;
}

/* backslash_separates: 1 for the neutral form, where "\\" separates as "/"
 * does; 0 for a name of this system, where it is a character of a name. */
static int normalize(const char* path, char* out, size_t size, int backslash_separates) {
    if (!out || size == 0) return -1;
    if (!path || !*path) {
        out[0] = '\0';
        return 0;
    }
    if (strchr(path, '\n')) return -1;
    size_t len = strlen(path);
    if (strncmp(path, "drex://", 7) == 0 || tv_path_is_url(path)) {
        /* Server paths and URLs are not ours to rewrite; a cut copy would name
         * something else, so it is refused rather than returned. */
        if (len >= size) return -1;
        memmove(out, path, len + 1);
        return 0;
    }
    if (len >= size) return -1;
    /* All reading from here on is done on this copy, which is why out may be the same buffer as
       path; join relies on that. */
    char* work = malloc(len + 1);
    if (!work) return -1;
    memcpy(work, path, len + 1);
    if (backslash_separates) tv_path_backslash_to_slash(work, len);

    size_t o = 0;
    const char* p = work;
    int rooted = 1;
    int unc = unc_root_len(work);
    if (unc < 0) {
        free(work);
        return -1;
    }
    if (unc > 0) {
        memcpy(out, work, (size_t)unc);
        o = (size_t)unc;
        /* A root without its final "/" grows by one here, so o can reach len + 1. The earlier len
           check keeps this write inside out, and the o >= size test below then refuses the result
           when no room is left for the terminator. */
        if (out[o - 1] != '/') out[o++] = '/';
        p = work + unc;
    } else if (is_alpha(work[0]) && work[1] == ':') {
        /* The "/" is written whether or not the path had one, so "c:dir" becomes "c:/dir". */
        out[0] = work[0];
        out[1] = ':';
        out[2] = '/';
        o = 3;
        p = work + 2;
        while (*p == '/') ++p;
    } else if (work[0] == '/') {
        out[o++] = '/';
        p = work + 1;
        if (*p == '/') ++p;
    } else {
        rooted = 0;
    }
    if (o >= size) {
        free(work);
        return -1;
    }
    /* Nothing before this offset is ever removed. It also tells whether a separator is due: the
       first part follows the root directly, later ones get a "/" in front. */
    size_t root_len = o;
    int removable = 0; /* parts written that a later ".." may remove */
    while (*p) {
        while (*p == '/') ++p;
        if (!*p) break;
        const char* end = strchr(p, '/');
        size_t n = end ? (size_t)(end - p) : strlen(p);
        if (n == 1 && p[0] == '.') {
            /* dropped */
        } else if (n == 2 && p[0] == '.' && p[1] == '.' && removable > 0) {
            while (o > root_len && out[o - 1] != '/') --o;
            /* For "a/b/.." the loop stops behind the "/" (o = 2) and this step drops it, leaving
               "a". For "/a/.." o is already back at root_len, so the root keeps its "/". */
            if (o > root_len) --o; /* the separator before the removed part */
            --removable;
        } else if (n == 2 && p[0] == '.' && p[1] == '.' && rooted) {
            /* nothing above the root */
        } else {
            /* A ".." arrives here only in a relative path with nothing left to remove. It is kept
               but not counted as removable, so "../../a" stays whole and a later ".." cannot
               cancel an earlier one. */
            int is_dotdot = n == 2 && p[0] == '.' && p[1] == '.';
            size_t need = n + (o > root_len ? 1 : 0);
            if (o + need >= size) {
                free(work);
                return -1;
            }
            if (o > root_len) out[o++] = '/';
            memcpy(out + o, p, n);
            o += n;
            if (!is_dotdot) ++removable;
        }
        p += n;
    }
    free(work);
    /* A relative path whose parts all cancel out, such as "a/..", is written as "." so that the
       result still names a directory. */
    if (o == 0) {
        if (size < 2) return -1;
        out[o++] = '.';
    }
    out[o] = '\0';
    return 0;
}

int tv_path_normalize(const char* path, char* out, size_t size) { return normalize(path, out, size, 1); }

int tv_path_normalize_local(const char* path, char* out, size_t size) { return normalize(path, out, size, 0); }

char* tv_path_build_canonical_path(char* buf, size_t size, tv_err_t* err, const char* fmt, ...) {
    tv_err_t dummy;
    if (!err) err = &dummy;
    if (!buf) {
        tv_log_err("tv_path_build_canonical_path: Null buffer");
        *err = TV_EINVAL;
        return NULL;
    }
    if (!fmt || size == 0) {
        *err = TV_EINVAL;
        return NULL;
    }
    char work[TV_PATH_MAX + 1];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(work, sizeof work, fmt, ap);
    va_end(ap);
    if (n < 0) {
        *err = TV_EINVAL;
        return NULL;
    }
    /* vsnprintf returns the length the full text would have had, so a cut text is recognised here
       and never normalised. */
    if (n >= TV_PATH_MAX) {
        *err = TV_ERANGE;
        return NULL;
    }
    /* A buf too small for the result is reported as TV_EINVAL as well; TV_ERANGE is kept for the
       formatted text. */
    if (tv_path_normalize(work, buf, size) != 0) {
        *err = TV_EINVAL;
        return NULL;
    }
    *err = TV_OK;
    return buf;
}

/* backslash_separates: whether the form joined takes a backslash for a separator. */
static int join(const char* dir, const char* name, char* out, size_t size, int drop_leading, int backslash_separates) {
    if (!dir || !name || !out || size == 0) return -1;
    size_t dlen = strlen(dir);
    if (size <= dlen) return -1;
    int name_abs = backslash_separates ? !tv_path_is_relative(name) : name[0] == '/';
    /* In these cases the name's own normal form is the answer. "." with an absolute name is left
       out on purpose: it goes on below, where "./" and "/etc" with drop_leading give "etc", not
       "/etc". */
    if (dlen == 0 || (strcmp(dir, ".") == 0 && !name_abs) || (strcmp(dir, "/") == 0 && name_abs))
        return normalize(name, out, size, backslash_separates);

    /* The name may live inside out (callers join in place); keep it aside. */
    char* aside = NULL;
    size_t nlen = strlen(name);
    /* This has to come before dir is moved into out, which would overwrite a name stored there. A
       name that merely touches the start of out is copied too. */
    if (name + nlen >= out && name < out + size) {
        aside = malloc(nlen + 1);
        if (!aside) return -1;
        memcpy(aside, name, nlen + 1);
        name = aside;
    }
    int rc = -1;
    if (out != dir) memmove(out, dir, dlen + 1);
    size_t o = dlen;
    if (o > 0 && !(backslash_separates ? is_sep(out[o - 1]) : out[o - 1] == '/')) {
        if (o + 1 >= size) goto done;
        out[o++] = '/';
        out[o] = '\0';
    }
    /* nlen shrinks along with the skipped separators, because the size check and the memcpy below
       both depend on it. */
    if (drop_leading)
        while (backslash_separates ? is_sep(*name) : *name == '/') ++name, --nlen;
    if (o + nlen >= size) goto done;
    memcpy(out + o, name, nlen + 1);
    rc = normalize(out, out, size, backslash_separates);
done:
    free(aside);
    return rc;
}

int tv_path_join_ex(const char* dir, const char* name, char* out, size_t size, int drop_leading) {
    return join(dir, name, out, size, drop_leading, 1);
}

int tv_path_join(const char* dir, const char* name, char* out, size_t size) {
    return tv_path_join_ex(dir, name, out, size, 1);
}

int tv_path_join_local(const char* dir, const char* name, char* out, size_t size) {
    return join(dir, name, out, size, 1, 0);
}

tv_err_t tv_path_concat(const char* dir, const char* name, char* out, size_t size) {
    if (!dir || !name || !out) return TV_EINVAL;
    if (size == 0) return TV_OK;
    size_t dlen = strlen(dir), nlen = strlen(name);
    /* Only "/" counts as an ending separator, so a dir ending in a backslash still gets a "/". */
    int sep = dlen > 0 && dir[dlen - 1] != '/';
    if (dlen + (size_t)sep + nlen >= size) return TV_EBUFFER;
    memmove(out, dir, dlen);
    if (sep) out[dlen] = '/';
    memmove(out + dlen + (size_t)sep, name, nlen + 1);
    return TV_OK;
}

static int parent(const char* path, char* out, size_t size, int backslash_separates) {
    if (!path || !out) return -1;
    size_t len = strlen(path);
    int slash = len > 0 && path[len - 1] == '/';
    char* work = malloc(len + 4);
    if (!work) return -1;
    memcpy(work, path, len);
    /* The parent is found by adding ".." and letting normalize resolve it: "/a/b" becomes
       "/a/b/.." and then "/a", with 2 returned. "/" stays "/", and "a" gives ".". The four extra
       bytes hold "/.." and its terminator. */
    memcpy(work + len, slash ? ".." : "/..", slash ? 3 : 4);
    int rc = normalize(work, out, size, backslash_separates);
    free(work);
    return rc == 0 ? (int)strlen(out) : -1;
}

int tv_path_parent(const char* path, char* out, size_t size) { return parent(path, out, size, 1); }

int tv_path_parent_local(const char* path, char* out, size_t size) { return parent(path, out, size, 0); }

char* tv_path_cut_to_parent(char* path) {
    if (!path) return NULL;
    char* base; /* the text after the root, which is never cut */
    int trim = 1;
    if (is_alpha(path[0]) && path[1] == ':' && path[2] == '/') {
        base = path + 3;
    } else if (path[0] == '/' && path[1] == '/') {
        base = path + 2;
        /* Ending separators stay for a network path, so "//h/s/" loses only its last "/", whereas
           "/a/b/" is trimmed first and becomes "/a". */
        trim = 0;
    } else if (path[0] == '/') {
        base = path + 1;
    } else if (path[0] == '.' && path[1] == '/') {
        base = path + 2;
    } else if (!strchr(path, '/')) {
        /* The buffer must hold two bytes even when path is empty. */
        strcpy(path, ".");
        return NULL;
    } else {
        base = path;
    }
    size_t len = strlen(base);
    if (trim)
        while (len > 0 && base[len - 1] == '/') base[--len] = '\0';
    char* last = strrchr(base, '/');
    /* A single part below the root is removed and the root stays: "/a" becomes "/", "c:/a" becomes
       "c:/". */
    if (!last) {
        *base = '\0';
        return NULL;
    }
    while (last > base && last[-1] == '/') --last;
    *last = '\0';
    return NULL;
}

tv_err_t tv_path_basename(const char* path, const char** base) {
    if (!path || !base) return TV_EINVAL;
    *base = NULL;
    size_t len = strlen(path);
    if (len == 0 || path[len - 1] == '/') return TV_EBASENAME;
    const char* last = strrchr(path, '/');
    *base = last ? last + 1 : path;
    return TV_OK;
}

int tv_path_strip_trailing_slashes(const char* path, char* out, size_t size) {
    if (!path || !out) return -1;
    size_t len = strlen(path);
    while (len > 1 && path[len - 1] == '/') --len;
    if (len >= size) return -1;
    memmove(out, path, len);
    out[len] = '\0';
    return (int)len;
}

size_t tv_path_collapse_slashes(char* path, size_t len) {
    if (!path) return 0;
    size_t n = strnlen(path, len);
    size_t r = 0, w = 0;
    if (n >= 2 && path[0] == '/' && path[1] == '/') r = w = 2; /* a network root keeps its "//" */
    for (; r < n; ++r) {
        if (path[r] == '/' && w > 0 && path[w - 1] == '/') continue;
        path[w++] = path[r];
    }
    /* With "a//b/c" and len 4, the first four bytes shrink to "a/b", "/c" moves up behind them and
       3 is returned. The text must be terminated beyond len for this. */
    if (w < n) memmove(path + w, path + n, strlen(path + n) + 1); /* the text past len moves up */
    return w;
}

void tv_path_backslash_to_slash(char* path, size_t len) {
    if (!path) return;
    for (size_t i = 0; i < len && path[i]; ++i)
        if (path[i] == '\\') path[i] = '/';
}

void tv_path_to_slashes(char* path) {
    if (!path) return;
    for (; *path; ++path)
        if (*path == '\\') *path = '/';
}

tv_err_t tv_path_fix_separators(char* path, size_t size) {
    if (!path || size == 0) return TV_EINVAL;
    const char* start = skip_space(path);
    size_t len = strlen(start);
    memmove(path, start, len + 1);
    tv_path_to_slashes(path);
    if (is_alpha(path[0]) && path[1] == ':') return path[2] == '/' ? TV_OK : TV_EINVAL;
    if (path[0] == '/') return TV_OK;
    /* Room is needed for the added "/" and the terminator: "a/b" takes 5 bytes. On this error path
       has already been trimmed and its separators converted. */
    if (len + 2 > size) return TV_EPATHMAX;
    memmove(path + 1, path, len + 1);
    path[0] = '/';
    return TV_OK;
}

const char* tv_path_next_sep(const char* path) {
    if (!path) return NULL;
    const char* p = path;
    if (p[0] == '/' && p[1] == '/' && p[2] && p[2] != '/') {
        /* //host/share: the host alone is no directory */
        p = strchr(p + 2, '/');
        if (!p) return NULL;
        ++p;
    } else {
        while (*p == '/') ++p;
        if (is_alpha(p[0]) && p[1] == ':' && p[2] == '/') {
            p += 3;
            while (*p == '/') ++p;
        }
    }
    if (!*p) return NULL;
    /* Searching from p + 1 steps over at least one character of the part. The last part has no "/"
       after it and gives NULL, so for "/a/b" only the separator after "a" is reported. */
    return strchr(p + 1, '/');
}

int tv_path_unc_root(const char* path, char* out, size_t size, const char** rest) {
    if (!path || !out) return -1;
    int n = unc_root_len(path);
    if (n <= 0) return -1;
    /* "//host/share" alone is a whole root; its "/" is supplied, as
     * normalising does. */
    size_t root = (size_t)n + (path[n - 1] == '/' ? 0 : 1);
    /* root counts the supplied "/", so "//h/s" has n = 5 and root = 6 and needs a buffer of 7
       bytes. *rest then points at the terminator of path. */
    if (root >= size) return -1;
    memcpy(out, path, (size_t)n);
    out[root - 1] = '/';
    out[root] = '\0';
    if (rest) *rest = path + n;
    return 0;
}
