/* Filter lists: the list, rule compilation, list matching and the plain
 * wildcard test (see tv_filter.h). The matcher of one compiled pattern lives
 * in tv_filter_match.c. */
#include "tv_filter.h"

#include <ctype.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "tv_filter_priv.h"
#include "tv_str.h"

tv_err_t tv_list_create(tv_list** out, tv_list_alloc_fn alloc, tv_list_free_fn free_fn) {
    if (!out) return TV_EINVAL;
    *out = NULL;
    tv_list_alloc_fn a = alloc ? alloc : malloc;
    tv_list* list = a(sizeof *list);
    if (!list) return TV_ENOMEM;
    memset(list, 0, sizeof *list);
    list->alloc = a;
    list->free = free_fn ? free_fn : free;
    *out = list;
    return TV_OK;
}

void tv_list_destroy(tv_list** list) {
    if (!list || !*list) return;
    tv_list* l = *list;
    tv_list_elem* e = l->head;
    while (e) {
        tv_list_elem* next = e->next;
        l->free(e);
        e = next;
    }
    l->free(l);
    *list = NULL;
}

void* tv_list_next(const tv_list* list, void** cursor) {
    if (!list || !cursor) return NULL;
    tv_list_elem* e = *cursor ? ((tv_list_elem*)*cursor)->next : list->head;
    *cursor = e;
    return e ? e->data : NULL;
}

/* One allocation holds the element, the rule and its three texts. */
typedef struct rule_block {
    tv_list_elem elem;
    tv_filter_rule rule;
    size_t pattern_len; /* measured once, when the rule is added */
    int shape;          /* SHAPE_*: patterns simple enough to match without the matcher */
    size_t lit_head;    /* SHAPE_GENERAL without "/": literal bytes every match starts with */
    size_t lit_tail;    /* ... and ends with; both 0 when the pattern has "/" */
    char text[];
} rule_block;

/* Pattern shapes matched directly: literal bytes only, and "*" followed by
 * literal bytes without "/" (as "*.txt"). Every other pattern goes to the
 * matcher, which gives the same answers for these two. */
enum { SHAPE_GENERAL = 0, SHAPE_LITERAL = 1, SHAPE_STAR_SUFFIX = 2 };

static int all_literal(const char* pattern, const char* codes, size_t from, size_t len, int allow_slash) {
    for (size_t i = from; i < len; i++) {
        if ((unsigned char)codes[i] > 5) return 0; /* codes 0 to 5 are literal bytes */
        if (!allow_slash && pattern[i] == '/') return 0;
    }
    return 1;
}

static int shape_of(const char* pattern, const char* codes, size_t len) {
    if (len > 0 && all_literal(pattern, codes, 0, len, 1)) return SHAPE_LITERAL;
    if (len > 1 && codes[0] == TV_FCODE_STAR && all_literal(pattern, codes, 1, len, 0)) return SHAPE_STAR_SUFFIX;
    return SHAPE_GENERAL;
}

/* A pattern without "/" matches a whole component, so every match begins
 * with the literal bytes before its first wildcard and ends with those after
 * its last one: texts without them are turned away before the matcher runs.
 * A pattern with "/" can also end early on a directory, so it gets neither. */
static void literal_ends(rule_block* b, const char* pattern, const char* codes, size_t len) {
    b->lit_head = b->lit_tail = 0;
    if (b->shape != SHAPE_GENERAL || memchr(pattern, '/', len)) return;
    while (b->lit_head < len && (unsigned char)codes[b->lit_head] <= 5) b->lit_head++;
    if (b->lit_head == len) { /* all literal would be SHAPE_LITERAL */
        b->lit_head = 0;
        return;
    }
    while (b->lit_tail < len - b->lit_head && (unsigned char)codes[len - 1 - b->lit_tail] <= 5) b->lit_tail++;
}

/* One rule against text that starts a path component; text is valid UTF-8. */
static tv_err_t match_rule(const rule_block* b, int query, const char* text, size_t tlen) {
    const char* p = b->rule.pattern;
    size_t plen = b->pattern_len;
    switch (b->shape) {
    case SHAPE_LITERAL:
        if (tlen == plen) return memcmp(text, p, plen) == 0 ? TV_OK : TV_EPATHMATCH;
        /* A directory's text that ends where the pattern goes on with "/". */
        if (tlen < plen && query == TV_FILTER_QUERY_DIR && p[tlen] == '/' && memcmp(text, p, tlen) == 0)
            return TV_EDIREND;
        return TV_EPATHMATCH;
    case SHAPE_STAR_SUFFIX: {
        size_t rest = plen - 1;
        /* A name starting with "." gives "*" nothing to stand for. */
        if (tlen && text[0] == '.') return tlen == rest && memcmp(text, p + 1, rest) == 0 ? TV_OK : TV_EPATHMATCH;
        if (tlen < rest || memchr(text, '/', tlen)) return TV_EPATHMATCH;
        return memcmp(text + tlen - rest, p + 1, rest) == 0 ? TV_OK : TV_EPATHMATCH;
    }
    default:
        if (tlen < b->lit_head + b->lit_tail || memcmp(text, p, b->lit_head) != 0 ||
            memcmp(text + tlen - b->lit_tail, p + plen - b->lit_tail, b->lit_tail) != 0)
            return TV_EPATHMATCH;
        return tv_filter_match_checked(p, b->rule.codes, plen, query, 1, text, tlen);
    }
}

static const struct {
    const char* text;
    char code;
} k_classes[] = {
    {"[:alnum:]", 'k'}, {"[:alpha:]", 'l'}, {"[:blank:]", 'm'}, {"[:cntrl:]", 'n'},
    {"[:digit:]", 'o'}, {"[:graph:]", 'p'}, {"[:lower:]", 'q'}, {"[:punct:]", 'r'},
    {"[:space:]", 's'}, {"[:upper:]", 't'}, {"[:UPPER:]", 'u'}, {"[:xdigit:]", 'v'},
};

int tv_filter_utf8_extra(unsigned char c) {
    if (c < 0xC0) return 0;
    if (c < 0xE0) return 1;
    if (c < 0xF0) return 2;
    if (c < 0xF8) return 3;
    if (c < 0xFC) return 4;
    return 5;
}

/* Codes one literal character at p[i]; returns its length in bytes. */
static size_t code_literal(const char* p, char* codes, size_t i, size_t len) {
    int extra = tv_filter_utf8_extra((unsigned char)p[i]);
    codes[i] = (char)extra;
    for (int k = 1; k <= extra && i + (size_t)k < len; k++) codes[i + (size_t)k] = 0;
    return 1 + (size_t)extra;
}

/* Compiles pattern into codes; on a pattern error returns 22 with *pos. */
static tv_err_t compile(const char* p, char* codes, int* kind, int* depth, int* pos) {
    size_t len = strlen(p);
    size_t i = 0;
    *kind = TV_FILTER_PLAIN;
    *depth = 0;
    if (p[0] == '/') {
        codes[0] = TV_FCODE_ANCHOR;
        *depth = -1;
        i = 1;
    }
    int in_set = 0;
    size_t set_at = 0;
    int members = 0;
    while (i < len) {
        char c = p[i];
        if (in_set) {
            if (c == '\\') {
                if (i + 1 >= len || p[i + 1] == '/') goto error;
                codes[i++] = TV_FCODE_ESCAPE;
                i += code_literal(p, codes, i, len);
                members++;
            } else if (c == '/') {
                goto error;
            } else if ((c == '!' || c == '^') && i == set_at + 1) {
                codes[i++] = TV_FCODE_NEGATE;
            } else if (c == ']' && members > 0) {
                codes[i++] = TV_FCODE_SET_END;
                in_set = 0;
            } else if (c == '[' && p[i + 1] == ':') {
                size_t k;
                for (k = 0; k < sizeof k_classes / sizeof k_classes[0]; k++) {
                    size_t clen = strlen(k_classes[k].text);
                    if (strncmp(p + i, k_classes[k].text, 9) == 0 && (clen == 9 || p[i + 9] == k_classes[k].text[9]))
                        break;
                }
                if (k == sizeof k_classes / sizeof k_classes[0]) goto error;
                size_t clen = strlen(k_classes[k].text);
                memset(codes + i, 0, clen);
                codes[i] = codes[i + clen - 1] = k_classes[k].code;
                i += clen;
                members++;
            } else if (c == '-' && members > 0 && i + 1 < len && p[i + 1] != ']' && codes[i - 1] != TV_FCODE_RANGE &&
                       !(codes[i - 1] >= TV_FCODE_CLASS_FIRST && codes[i - 1] <= TV_FCODE_CLASS_LAST) &&
                       !(p[i + 1] == '[' && p[i + 2] == ':')) {
                /* A class cannot be a range's end point: a "-" next to one is
                 * a plain member, so that the matcher's walk over the set
                 * stays in step with these codes. */
                codes[i++] = TV_FCODE_RANGE;
            } else {
                i += code_literal(p, codes, i, len);
                members++;
            }
            continue;
        }
        switch (c) {
        case '\\':
            if (i + 1 >= len) goto error;
            codes[i++] = TV_FCODE_ESCAPE;
            i += code_literal(p, codes, i, len);
            break;
        case '*': {
            size_t run = 1;
            while (i + run < len && p[i + run] == '*') run++;
            if (run >= 3) {
                i += 2;
                goto error;
            }
            if (run == 2) {
                /* Only a whole component may be "**": right after an
                 * unescaped "/" or the anchor. */
                int after_sep = i > 0 && p[i - 1] == '/' &&
                                (codes[i - 1] == TV_FCODE_ANCHOR ||
                                 (codes[i - 1] == 0 && !(i >= 2 && codes[i - 2] == TV_FCODE_ESCAPE)));
                if (!after_sep) {
                    i += 1;
                    goto error;
                }
                codes[i] = codes[i + 1] = TV_FCODE_DSTAR;
                *depth = -1;
                i += 2;
                if (i < len && p[i] != '/') goto error;
                if (i == len) *kind = TV_FILTER_TRAILING_STAR;
                break;
            }
            codes[i] = TV_FCODE_STAR;
            if (i == len - 1) *kind = TV_FILTER_TRAILING_STAR;
            i++;
            break;
        }
        case '/':
            if (i == len - 1) {
                codes[i++] = TV_FCODE_DIR_END;
                *kind = TV_FILTER_DIR_ONLY;
            } else {
                codes[i++] = 0;
                if (*depth != -1) (*depth)++;
            }
            break;
        case '?': codes[i++] = TV_FCODE_ANY; break;
        case '[':
            codes[i] = TV_FCODE_SET;
            in_set = 1;
            set_at = i;
            members = 0;
            i++;
            break;
        default: i += code_literal(p, codes, i, len); break;
        }
    }
    if (in_set) {
        i = set_at;
        goto error;
    }
    return TV_OK;
error:
    if (pos) *pos = (int)i;
    return TV_EINVAL;
}

tv_err_t tv_filter_list_add(tv_list* list, const char* action, const char* pattern, int value, int* error_position) {
    if (error_position) *error_position = 0;
    if (!list || !action || !pattern) return TV_EINVAL;
    size_t alen = strcspn(action, " ");
    size_t plen = strlen(pattern);
    rule_block* b = list->alloc(sizeof *b + alen + 1 + 2 * (plen + 1));
    if (!b) return TV_ENOMEM;
    memset(b, 0, sizeof *b);
    char* act = b->text;
    char* pat = act + alen + 1;
    char* codes = pat + plen + 1;
    memcpy(act, action, alen);
    act[alen] = '\0';
    memcpy(pat, pattern, plen + 1);
    memset(codes, 0, plen + 1);
    tv_err_t rc = TV_OK;
    if (act[0] != '+' && act[0] != '-') {
        rc = TV_EINVAL;
    } else if (!tv_utf8_is_valid(pat, plen + 1)) {
        if (error_position) *error_position = (int)tv_utf8_valid_prefix_len(pat, plen);
        rc = TV_EILLUTFSTR;
    } else {
        rc = compile(pat, codes, &b->rule.kind, &b->rule.depth, error_position);
    }
    if (rc) {
        list->free(b);
        return rc;
    }
    b->rule.action = act;
    b->rule.pattern = pat;
    b->rule.codes = codes;
    b->rule.value = value;
    b->pattern_len = plen;
    b->shape = shape_of(pat, codes, plen);
    literal_ends(b, pat, codes, plen);
    b->elem.data = &b->rule;
    if (list->tail)
        list->tail->next = &b->elem;
    else
        list->head = &b->elem;
    list->tail = &b->elem;
    list->count++;
    return TV_OK;
}

tv_err_t tv_filter_list_match(const tv_list* list, int query, const char* path, int* value, int keep_hidden) {
    if (value) *value = 0;
    if (!list || !path || (query != TV_FILTER_QUERY_DIR && query != TV_FILTER_QUERY_FILE)) return TV_EINVAL;
    if (list->head && path[0] != '/') return TV_EINVAL;
    /* One pass finds the length and the components and sees whether any
     * byte is outside ASCII; only then is the text checked as UTF-8. */
    size_t starts[TV_FILTER_TEXT_MAX];
    size_t n = 0, plen = 0;
    unsigned char high = 0;
    for (; plen < TV_FILTER_TEXT_MAX && path[plen]; plen++) {
        unsigned char c = (unsigned char)path[plen];
        high |= c;
        if (c == '/') starts[n++] = plen + 1;
    }
    if (plen >= TV_FILTER_TEXT_MAX || ((high & 0x80) && tv_utf8_valid_prefix_len(path, plen) < plen))
        return TV_EILLUTFSTR;

    for (const tv_list_elem* e = list->head; e; e = e->next) {
        const tv_filter_rule* r = e->data;
        int anchored = r->codes[0] == TV_FCODE_ANCHOR;
        int applies = query == TV_FILTER_QUERY_FILE
                          ? (r->kind == TV_FILTER_PLAIN || r->kind == TV_FILTER_TRAILING_STAR)
                          : (r->kind == TV_FILTER_DIR_ONLY || r->kind == TV_FILTER_TRAILING_STAR);
        int dirend_only = !applies && query == TV_FILTER_QUERY_DIR && r->kind == TV_FILTER_PLAIN && anchored;
        if (!applies && !dirend_only) continue;
        size_t first = 0;
        if (!anchored && r->depth != -1) {
            if (n < (size_t)r->depth + 1) continue;
            first = n - ((size_t)r->depth + 1);
        }
        /* The path was checked once above; each rule's pattern was measured
         * when it was added. */
        const rule_block* b = (const rule_block*)((const char*)r - offsetof(rule_block, rule));
        for (size_t s = first; s < n; s++) {
            tv_err_t rc = match_rule(b, query, path + starts[s], plen - starts[s]);
            if (rc == TV_EDIREND && r->action[0] == '+') {
                if (value) *value = r->value;
                return TV_OK;
            }
            if (rc == TV_OK && applies) {
                if (value) *value = r->value;
                return r->action[0] == '+' ? TV_OK : TV_EPATHMATCH;
            }
            if (rc == TV_EILLUTFSTR) return rc;
            if (anchored) break;
        }
    }
    if (keep_hidden || n == 0 || path[starts[n - 1]] != '.') return TV_OK;
    return TV_EPATHMATCH;
}

/* Matches name against the first slen bytes of spec without recursion: on a
 * mismatch the last "*" seen takes one more byte and matching resumes after
 * it. Every other spec item matches a length fixed by the name at that point,
 * so retrying from the last "*" alone finds any match there is, and the work
 * stays within name length times spec length however many stars the spec
 * holds. */
static int spec_match(const char* name, const char* spec, size_t slen) {
    const char* n = name;
    size_t si = 0;
    size_t star = SIZE_MAX;      /* spec index just after the last "*" */
    const char* star_end = NULL; /* where that star's run ends at present */
    for (;;) {
        if (si < slen && spec[si] == '*') {
            star = ++si;
            star_end = n;
            continue;
        }
        if (!*n) {
            if (si == slen) return 1;
        } else if (si < slen) {
            if (spec[si] == '?') {
                size_t k = 1 + (size_t)tv_filter_utf8_extra((unsigned char)*n);
                if (strnlen(n, k) == k) {
                    n += k;
                    si++;
                    continue;
                }
            } else if (tolower((unsigned char)spec[si]) == tolower((unsigned char)*n)) {
                n++;
                si++;
                continue;
            }
        }
        if (star == SIZE_MAX || !*star_end) return 0;
        n = ++star_end;
        si = star;
    }
}

tv_err_t tv_path_match_spec(const char* name, const char* spec) {
    if (!name || !spec) return 1;
    if (!tv_utf8_is_valid(name, strlen(name) + 1) || !tv_utf8_is_valid(spec, strlen(spec) + 1)) return TV_EINVAL;
    if (!*name || !*spec) return strcmp(name, spec) == 0 ? TV_OK : 1;
    for (const char* s = spec; *s;) {
        size_t slen = strcspn(s, ";");
        if (slen > 0 && spec_match(name, s, slen)) return TV_OK;
        s += slen;
        if (*s == ';') s++;
    }
    return 1;
}
