/* The matcher of one compiled filter pattern against a path text (see
 * tv_filter.h and the codes in tv_filter_priv.h). */
#include <ctype.h>
#include <string.h>
#include <wctype.h>

#include "tv_filter.h"
#include "tv_filter_priv.h"
#include "tv_str.h"

typedef struct matcher {
    const char* p;
    const char* c;
    size_t plen;
    const char* t;
    size_t tlen;
    int query;
    int at_start;
    size_t far; /* furthest text index where a mismatch was found */
} matcher;

static tv_err_t fail(matcher* m, size_t ti) {
    if (ti > m->far) m->far = ti;
    return TV_EPATHMATCH;
}

static int component_start(const matcher* m, size_t ti) { return ti == 0 ? m->at_start : m->t[ti - 1] == '/'; }

static size_t char_len(const matcher* m, size_t ti) {
    size_t n = 1 + (size_t)tv_filter_utf8_extra((unsigned char)m->t[ti]);
    return ti + n > m->tlen ? m->tlen - ti : n;
}

static unsigned long decode(const char* s, size_t n) {
    unsigned char c = (unsigned char)s[0];
    if (n == 1) return c;
    unsigned long cp = c & (0x7Fu >> n);
    for (size_t k = 1; k < n; k++) cp = (cp << 6) | ((unsigned char)s[k] & 0x3Fu);
    return cp;
}

static int class_test(char code, const char* s, size_t n) {
    int ascii = n == 1 && (unsigned char)s[0] < 0x80;
    unsigned char a = (unsigned char)s[0];
    wint_t w = (wint_t)decode(s, n);
    switch (code) {
    case 'k': return ascii ? isalnum(a) != 0 : iswalnum(w) != 0;
    case 'l': return ascii ? isalpha(a) != 0 : iswalpha(w) != 0;
    case 'm': return ascii ? isblank(a) != 0 : iswblank(w) != 0;
    case 'n': return ascii ? iscntrl(a) != 0 : iswcntrl(w) != 0;
    case 'o': return ascii ? isdigit(a) != 0 : iswdigit(w) != 0;
    case 'p': return ascii ? isgraph(a) != 0 : iswgraph(w) != 0;
    case 'q': return ascii ? islower(a) != 0 : iswlower(w) != 0;
    case 'r': return ascii ? ispunct(a) != 0 : iswpunct(w) != 0;
    case 's': return ascii ? isspace(a) != 0 : iswspace(w) != 0;
    case 't':
    case 'u': return ascii ? isupper(a) != 0 : iswupper(w) != 0;
    case 'v': return ascii ? isxdigit(a) != 0 : iswxdigit(w) != 0;
    default: return 0;
    }
}

static int seq_cmp(const char* a, size_t an, const char* b, size_t bn) {
    int r = memcmp(a, b, an < bn ? an : bn);
    if (r) return r;
    return an < bn ? -1 : an > bn;
}

/* Tests the character at t[ti] against the set whose "[" is at pi; *end
 * receives the index of the set's "]". */
static int set_matches(const matcher* m, size_t pi, size_t ti, size_t* end) {
    const char* tc = m->t + ti;
    size_t tn = char_len(m, ti);
    size_t q = pi + 1;
    int negate = 0;
    int hit = 0;
    if (q < m->plen && m->c[q] == TV_FCODE_NEGATE) {
        negate = 1;
        q++;
    }
    while (q < m->plen && m->c[q] != TV_FCODE_SET_END) {
        char code = m->c[q];
        if (code >= TV_FCODE_CLASS_FIRST && code <= TV_FCODE_CLASS_LAST) {
            if (class_test(code, tc, tn)) hit = 1;
            q += code == TV_FCODE_XDIGIT ? 10 : 9;
            continue;
        }
        if (code == TV_FCODE_ESCAPE) q++;
        const char* lo = m->p + q;
        size_t lon = 1 + (size_t)tv_filter_utf8_extra((unsigned char)*lo);
        q += lon;
        if (q < m->plen && m->c[q] == TV_FCODE_RANGE) {
            q++;
            if (m->c[q] == TV_FCODE_ESCAPE) q++;
            const char* hi = m->p + q;
            size_t hin = 1 + (size_t)tv_filter_utf8_extra((unsigned char)*hi);
            q += hin;
            if (seq_cmp(lo, lon, tc, tn) <= 0 && seq_cmp(tc, tn, hi, hin) <= 0) hit = 1;
            continue;
        }
        if (lon == tn && memcmp(lo, tc, tn) == 0) hit = 1;
    }
    *end = q;
    return hit != negate;
}

/* One text character that "?" or a set may stand for: not "/", not the end
 * and not a "." that starts a component. */
static int wildcard_char_ok(const matcher* m, size_t ti) {
    if (ti >= m->tlen || m->t[ti] == '/') return 0;
    return !(m->t[ti] == '.' && component_start(m, ti));
}

static tv_err_t match_at(matcher* m, size_t pi, size_t ti) {
    while (pi < m->plen) {
        char code = m->c[pi];
        switch (code) {
        case TV_FCODE_ANCHOR: pi++; continue;
        case TV_FCODE_DIR_END:
            if (ti == m->tlen || (m->t[ti] == '/' && ti + 1 == m->tlen)) return TV_OK;
            return fail(m, ti);
        case TV_FCODE_ANY:
            if (!wildcard_char_ok(m, ti)) return fail(m, ti);
            ti += char_len(m, ti);
            pi++;
            continue;
        case TV_FCODE_SET: {
            size_t end = pi;
            if (!wildcard_char_ok(m, ti) || !set_matches(m, pi, ti, &end)) return fail(m, ti);
            ti += char_len(m, ti);
            pi = end + 1;
            continue;
        }
        case TV_FCODE_STAR: {
            size_t end = ti;
            if (!(ti < m->tlen && m->t[ti] == '.' && component_start(m, ti)))
                while (end < m->tlen && m->t[end] != '/') end++;
            int dirend = 0;
            /* When a literal byte follows, a place where the text holds
             * another byte fails at once: it is passed over (noting how far
             * the text was looked at, as the failed match would have). */
            int lit = pi + 1 < m->plen && (unsigned char)m->c[pi + 1] <= 5;
            char next = lit ? m->p[pi + 1] : 0;
            for (size_t e = end + 1; e-- > ti;) {
                if (e < m->tlen && e > ti && ((unsigned char)m->t[e] & 0xC0) == 0x80) continue;
                if (lit && e < m->tlen && m->t[e] != next) {
                    if (e > m->far) m->far = e;
                    continue;
                }
                tv_err_t rc = match_at(m, pi + 1, e);
                if (rc == TV_OK) return rc;
                if (rc == TV_EDIREND) dirend = 1;
            }
            return dirend ? TV_EDIREND : TV_EPATHMATCH;
        }
        case TV_FCODE_DSTAR: {
            pi += 2;
            if (pi >= m->plen) return TV_OK;
            int dirend = 0;
            for (size_t e = m->tlen + 1; e-- > ti;) {
                if (e < m->tlen && e > ti && ((unsigned char)m->t[e] & 0xC0) == 0x80) continue;
                tv_err_t rc = match_at(m, pi, e);
                if (rc == TV_OK) return rc;
                if (rc == TV_EDIREND) dirend = 1;
            }
            /* "**" together with the "/" after it may stand for nothing, so that a
             * "**" between two components also matches the two joined. */
            if (m->p[pi] == '/') {
                tv_err_t rc = match_at(m, pi + 1, ti);
                if (rc == TV_OK) return rc;
                if (rc == TV_EDIREND) dirend = 1;
            }
            return dirend ? TV_EDIREND : TV_EPATHMATCH;
        }
        case TV_FCODE_ESCAPE:
            pi++;
            /* the escaped character is a literal */
            __attribute__((fallthrough));
        default: {
            size_t n = 1 + (size_t)tv_filter_utf8_extra((unsigned char)m->p[pi]);
            if (ti >= m->tlen) {
                if (m->p[pi] == '/' && m->query == TV_FILTER_QUERY_DIR) return TV_EDIREND;
                return fail(m, ti);
            }
            if (ti + n > m->tlen) return fail(m, ti);
            if (n == 1 ? m->p[pi] != m->t[ti] : memcmp(m->p + pi, m->t + ti, n) != 0) return fail(m, ti);
            pi += n;
            ti += n;
            continue;
        }
        }
    }
    return ti == m->tlen ? TV_OK : fail(m, ti);
}

tv_err_t tv_filter_pattern_match(const char* pattern, const char* codes, int query, int at_component_start,
                                 const char* text, int* position) {
    if (position) *position = 0;
    if (!pattern || !codes || !text) return TV_EINVAL;
    size_t tlen = strnlen(text, TV_FILTER_TEXT_MAX);
    size_t valid = tv_utf8_valid_prefix_len(text, tlen);
    if (tlen >= TV_FILTER_TEXT_MAX || valid < tlen) {
        if (position) *position = (int)valid;
        return TV_EILLUTFSTR;
    }
    matcher m = {pattern, codes, strlen(pattern), text, tlen, query, at_component_start, 0};
    tv_err_t rc = match_at(&m, 0, 0);
    if (position) *position = rc == TV_OK ? (int)tlen : (int)m.far;
    return rc;
}

tv_err_t tv_filter_match_checked(const char* pattern, const char* codes, size_t plen, int query, int at_component_start,
                                 const char* text, size_t tlen) {
    matcher m = {pattern, codes, plen, text, tlen, query, at_component_start, 0};
    return match_at(&m, 0, 0);
}
