/* Bounded text copies and appends, formatting, small utilities, the
 * wildcard matcher, UTF-8 / UTF-16 conversion, UTF-8 validation and repair,
 * and scratch buffers. */
#include "tv_str.h"

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tv_log.h"

/* Writes UTF-8 text into bounded buffers, matches and measures text, converts between UTF-8 and
   UTF-16, and hands out heap scratch buffers. The append calls end in tv_str_ncat_at or
   tv_str_vprintf_append, which advance a position the caller carries from one call to the next.
   When a copy, append or formatted write is cut, tv_utf8_fix_tail then drops a character split by
   the cut. Checking, repairing and converting UTF-8 rest on utf8_seq, whose length or first bad
   byte drives their loops. Scratch buffers live in a slot table and state word that the caller
   owns. */
tv_err_t tv_utf8_fix_tail(char* buf, size_t* len) {
    if (!buf) return TV_EINVAL;
    size_t n = len ? *len : strlen(buf);
    if (n == 0) return TV_OK;
    unsigned char last = (unsigned char)buf[n - 1];
    if (last < 0x80) return TV_OK;
    /* A lead byte in last place has none of its continuation bytes, so it alone is dropped. */
    if (last >= 0xC0) {
        buf[--n] = '\0';
        if (len) *len = n;
        return TV_OK;
    }
    /* Steps back over continuation bytes to the byte that should lead them. For "a" E2 82, i stops
       at 1, where the lead wants 3 bytes but n - i is 2, so the length falls to 1. A complete E2
       82 AC is kept. */
    size_t i = n - 1;
    while (i > 0 && ((unsigned char)buf[i] & 0xC0) == 0x80) --i;
    unsigned char lead = (unsigned char)buf[i];
    /* Continuation bytes with no lead before them are not a cut character, so the text stays as it
       is and the caller gets an error. */
    if (lead < 0xC0) return TV_EINVAL;
    size_t want = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (want != n - i) {
        n = i;
        buf[n] = '\0';
    }
    if (len) *len = n;
    return TV_OK;
}

tv_err_t tv_str_to(char* buf, const char* src, unsigned size) {
    if (!buf || !src || size == 0) {
        tv_log_msg("Warning: tv_str_to failure, args %p %p %u %u '%s'", (void*)buf, (const void*)src, size, 0u,
                   src ? src : "(nil)");
        if (buf && size) buf[0] = '\0';
        return TV_EINVAL;
    }
    size_t len = strlen(src);
    /* Strictly less, because the terminator needs a byte too: 4 characters fit in size 5, while 5
       are cut to 4. */
    if (len < size) {
        memcpy(buf, src, len + 1);
        return TV_OK;
    }
    size_t n = size - 1;
    memcpy(buf, src, n);
    buf[n] = '\0';
    TV_IGNORE_RESULT(tv_utf8_fix_tail(buf, &n), "only trims a cut sequence; the cut is reported by the caller");
    return TV_EBUFFER;
}

/* The common end of the plain appends. A position at or beyond size is refused, so the room
   computed below can't wrap around. A refusal empties the whole buffer, including text appended
   earlier. */
tv_err_t tv_str_ncat_at(char* buf, const char* src, int max, unsigned size, unsigned* pos) {
    unsigned at = pos ? *pos : 0;
    if (!buf || !src || size == 0 || at >= size) {
        tv_log_msg("Warning: tv_str_to failure, args %p %p %u %u '%s'", (void*)buf, (const void*)src, size, at,
                   src ? src : "(nil)");
        if (buf && size) buf[0] = '\0';
        return TV_EINVAL;
    }
    /* With max given, src needs no terminator within its first max bytes, as strnlen stops there. */
    size_t len = max < 0 ? strlen(src) : strnlen(src, (size_t)max);
    /* One byte is held back for the terminator: size 8 with at 5 leaves room for 2. With room 0 an
       empty src still succeeds. */
    size_t room = size - 1 - at;
    if (len <= room) {
        memcpy(buf + at, src, len);
        buf[at + len] = '\0';
        if (pos) *pos = at + (unsigned)len;
        return TV_OK;
    }
    memcpy(buf + at, src, room);
    /* The trim runs over the whole buffer, not just the new part, and *pos takes the trimmed
       length so that the next append starts at the terminator. */
    size_t n = at + room;
    buf[n] = '\0';
    TV_IGNORE_RESULT(tv_utf8_fix_tail(buf, &n), "only trims a cut sequence; the cut is reported by the caller");
    if (pos) *pos = (unsigned)n;
    return TV_EBUFFER;
}

tv_err_t tv_str_append(char* buf, const char* src, unsigned size, unsigned* pos) {
    return tv_str_ncat_at(buf, src, -1, size, pos);
}

tv_err_t tv_str_cat(char* buf, const char* src, unsigned size) {
    if (!buf || !src || size == 0) return TV_EINVAL;
    if (!*src) return TV_OK;
    /* strnlen keeps the scan inside size even when buf has no terminator; a result equal to size
       is how that case shows. */
    size_t len = strnlen(buf, size);
    if (len >= size - 1) {
        /* Full, or not even terminated within its size. */
        if (len == size) {
            size_t n = size - 1;
            buf[n] = '\0';
            TV_IGNORE_RESULT(tv_utf8_fix_tail(buf, &n), "only trims a cut sequence; the cut is reported by the caller");
        }
        return TV_EBUFFER;
    }
    unsigned pos = (unsigned)len;
    return tv_str_ncat_at(buf, src, -1, size, &pos);
}

enum { CONCAT_MAX_PIECES = 9 };

/* The list must end in a null pointer, since that is the only thing that stops the reading. Pieces
   are gathered before anything is written, so too long a list leaves buf untouched, whereas a
   failure during the appends leaves the earlier pieces in place. */
tv_err_t tv_str_concat(char* buf, unsigned size, unsigned* pos, ...) {
    const char* pieces[CONCAT_MAX_PIECES];
    int count = 0;
    va_list ap;
    va_start(ap, pos);
    for (;;) {
        const char* p = va_arg(ap, const char*);
        if (!p) break;
        /* Tested only after a non-null read, so nine pieces followed by the null are accepted and
           a tenth piece is not. */
        if (count == CONCAT_MAX_PIECES) {
            va_end(ap);
            return TV_EINVAL;
        }
        pieces[count++] = p;
    }
    va_end(ap);
    /* Without a caller's position the pieces still follow one another. */
    unsigned local = 0;
    if (!pos) pos = &local;
    for (int i = 0; i < count; i++) {
        tv_err_t err = tv_str_append(buf, pieces[i], size, pos);
        if (err) return err;
    }
    return TV_OK;
}

static int is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

tv_err_t tv_trimmed_str_to(char* buf, const char* src, unsigned size, unsigned* pos) {
    unsigned at = pos ? *pos : 0;
    if (!buf || !src || size == 0 || at >= size) {
        tv_log_msg("tv_trimmed_str_to failure, args %p %p %u %u %p", (void*)buf, (const void*)src, size, at,
                   (const void*)src);
        if (buf && size) buf[0] = '\0';
        return TV_EINVAL;
    }
    while (is_blank(*src)) src++;
    size_t len = strlen(src);
    while (len > 0 && is_blank(src[len - 1])) len--;
    /* The length travels as an int whose negative values mean "all of src", which would bring the
       trailing blanks back, so it is capped before the cast. */
    if (len > INT32_MAX) len = INT32_MAX;
    return tv_str_ncat_at(buf, src, (int)len, size, pos);
}

/* The copy is always terminated and belongs to the caller, who releases it with free. At most max
   bytes of text are read, so it may lack a terminator beyond them. */
char* tv_str_ndup(const char* text, size_t max) {
    if (!text) {
        tv_log_err("tv_str_ndup() called with null string");
        return NULL;
    }
    size_t len = strnlen(text, max);
    char* copy = malloc(len + 1);
    if (!copy) return NULL;
    memcpy(copy, text, len);
    copy[len] = '\0';
    return copy;
}

int tv_vsnprintf(char* buf, size_t size, const char* format, va_list ap) {
    /* Without a buffer there is nothing to write into: only measure. */
    if (!buf) size = 0;
    int n = vsnprintf(buf, size, format, ap);
    if (n < 0) {
        if (buf && size) buf[0] = '\0';
        return n;
    }
    /* vsnprintf returns the length the full text would have had, so n equal to size is already a
       cut: 8 characters need 9 bytes. */
    if (buf && size && (size_t)n >= size) {
        size_t len = size - 1;
        TV_IGNORE_RESULT(tv_utf8_fix_tail(buf, &len), "only trims a cut sequence; the cut is reported by the caller");
        errno = ERANGE;
        return (int)size;
    }
    errno = 0;
    return n;
}

int tv_snprintf(char* buf, size_t size, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    /* Any null buffer is passed on with size 0, which makes vsnprintf measure only; the caller's
       own size then decides below whether that was a request for the length or counts as a cut. */
    int n = vsnprintf(buf && size ? buf : NULL, buf ? size : 0, format, ap);
    va_end(ap);
    int asked_size = !buf && size == 0;
    if (n >= 0 && (asked_size || (buf && size && (size_t)n < size))) {
        errno = 0;
        return n;
    }
    if (tv_log_get_level() > 1) tv_log_dbg("Call to snprintf() lead to a truncation");
    /* The result is what the buffer holds: a character cut in the middle is
     * dropped whole, so the length can be below size - 1. */
    size_t len = 0;
    if (buf && size) {
        /* A formatting error leaves an empty string and returns 0, with errno telling it apart
           from a real empty result. */
        len = n < 0 ? 0 : size - 1;
        buf[len] = '\0';
        TV_IGNORE_RESULT(tv_utf8_fix_tail(buf, &len), "only trims a cut sequence; the cut is reported by the caller");
    } else if (size) {
        len = size - 1;
    }
    /* Set last: the log line above may itself change errno. */
    errno = ERANGE;
    return (int)len;
}

tv_err_t tv_str_vprintf_append(char* buf, unsigned size, unsigned* pos, const char* format, va_list ap) {
    unsigned at = pos ? *pos : 0;
    if (!buf || !format || size == 0 || at >= size) {
        if (buf && size) buf[0] = '\0';
        return TV_EINVAL;
    }
    size_t room = size - at;
    /* Cleared so that an error code read after a failed vsnprintf can't come from an earlier call. */
    errno = 0;
    int n = vsnprintf(buf + at, room, format, ap);
    if (n < 0) {
        tv_err_t err = tv_err_last();
        /* Restores the text to what it was before the append; *pos has not moved. */
        buf[at] = '\0';
        return err;
    }
    if ((size_t)n < room) {
        if (pos) *pos = at + (unsigned)n;
        return TV_OK;
    }
    size_t len = size - 1;
    TV_IGNORE_RESULT(tv_utf8_fix_tail(buf, &len), "only trims a cut sequence; the cut is reported by the caller");
    if (pos) *pos = (unsigned)len;
    return TV_EBUFFER;
}

tv_err_t tv_str_printf_append(char* buf, unsigned size, unsigned* pos, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    tv_err_t err = tv_str_vprintf_append(buf, size, pos, format, ap);
    va_end(ap);
    return err;
}

/* strtok_r writes terminators into text, so text must be writable, and context must be the same
   pointer through the whole run of calls. */
char* tv_strtok(char* text, const char* delimiters, char** context) { return strtok_r(text, delimiters, context); }

char* tv_str_replace_char(char* text, char from, char to) {
    if (!text) return NULL;
    for (; *text; text++)
        if (*text == from) *text = to;
    return text;
}

int tv_str_ends_with(const char* text, const char* suffix) {
    if (!text || !suffix) return 1;
    size_t tl = strlen(text), sl = strlen(suffix);
    /* The length test comes first, as it keeps text + tl - sl from pointing before text. An empty
       suffix matches any text. */
    return sl <= tl && memcmp(text + tl - sl, suffix, sl) == 0 ? 0 : 1;
}

size_t tv_str_count_char(const char* text, char c) {
    size_t n = 0;
    if (text)
        for (; *text; text++) n += *text == c;
    return n;
}

/* The 12 bytes are for the longest value, "-2147483648", with 11 characters and its terminator. */
char* tv_itoa(int value, char* dest) {
    if (dest) sprintf(dest, "%d", value);
    return dest;
}

/* One pass with a return point at the last "*" seen: a later star can take
 * over whatever an earlier one would have taken, so nothing before it is ever
 * retried and a pattern of many stars costs pattern x text steps, not an
 * exponential search. A star stands for any run that leaves at least one
 * character of text after it, except as the pattern's last character, where
 * it also takes the rest; once the text is used up, what is left of the
 * pattern must be nothing or that single last star. */
int tv_wildcard_match(const char* pattern, const char* text) {
    if (!pattern || !text) return 1;
    const char* star = NULL;      /* the last star seen */
    const char* star_text = NULL; /* where the text after it now starts */
    while (*text) {
        if (*pattern == '*') {
            /* A star at the very end takes all the text that is left, so the match is decided
               here. */
            if (pattern[1] == '\0') return 0;
            star = pattern++;
            star_text = text;
            continue;
        }
        if (*pattern) {
            const char* next = pattern + 1;
            char want = *pattern;
            if (want == '\\' && pattern[1]) want = *next++;
            /* The wildcard test looks at *pattern and not at want, so "\?" matches only a literal
               question mark. A backslash that ends the pattern stands for itself. */
            if (*pattern == '?' || want == *text) {
                pattern = next;
                text++;
                continue;
            }
        }
        /* A mismatch: the last star takes one more character, while some
         * text is left after it. */
        if (!star || star_text[1] == '\0') return 1;
        /* Restarts just behind the star with one more character given to it. For "*ab" against
           "aab", "b" fails on the second "a", the star takes the first "a", and "ab" then matches
           the rest. */
        pattern = star + 1;
        text = ++star_text;
    }
    if (!*pattern) return 0;
    return pattern[0] == '*' && pattern[1] == '\0' ? 0 : 1;
}

tv_err_t tv_aligned_free(void* mem) {
    if (!mem) return TV_EINVAL;
    free(mem);
    return TV_OK;
}

/* Returns the buffer already held for this line, or allocates one in the first empty slot. Only
   the first call for a line uses size; later ones get the same buffer whatever they ask for. The
   table keeps ownership, so callers must not free the result themselves. */
void* tv_stack_slots_alloc(const char* file, const char* func, int line, size_t size, tv_stack_slot* slots, int count,
                           int* state) {
    if (!slots || !state || count <= 0) return NULL;
    /* State 0 means the slots may hold garbage. They are zeroed before the searches below, which
       trust a non-null buf. */
    if (*state == 0) {
        memset(slots, 0, sizeof *slots * (size_t)count);
        *state = 1;
    } else if (*state != 1) {
        /* After a failure each further request is refused until tv_stack_slots_free sets the state
           back to 0. */
        return NULL;
    }
    for (int i = 0; i < count; i++)
        if (slots[i].buf && slots[i].key == line) return slots[i].buf;
    for (int i = 0; i < count; i++) {
        if (slots[i].buf) continue;
        /* malloc(0) may return null, which would look like lack of memory, so at least one byte is
           requested. */
        slots[i].buf = malloc(size ? size : 1);
        if (!slots[i].buf) {
            tv_log_err("Out of stack memory at %s::%d (%s)", func ? func : "", line, file ? file : "");
            *state = 2;
            return NULL;
        }
        slots[i].key = line;
        return slots[i].buf;
    }
    tv_log_err("Out of stack slots at %s::%d (%s)", func ? func : "", line, file ? file : "");
    *state = 2;
    return NULL;
}

int tv_stack_slots_free(tv_stack_slot* slots, int count, int* state) {
    /* With state 0 the slots may never have been set, and freeing their pointers would be
       undefined. State 2 goes on to the loop, because buffers handed out before the failure still
       need freeing. */
    if (!slots || !state || *state == 0) return 1;
    for (int i = 0; i < count; i++) {
        free(slots[i].buf);
        slots[i].buf = NULL;
        slots[i].key = 0;
    }
    *state = 0;
    return 1;
}

/* Length of the valid UTF-8 sequence at p (avail bytes readable), or 0 with
 * *bad set to its first bad byte. Overlong forms, surrogates and code points
 * above U+10FFFF are invalid. */
static size_t utf8_seq(const unsigned char* p, size_t avail, const unsigned char** bad) {
    if (avail == 0) {
        *bad = p;
        return 0;
    }
    unsigned char c = p[0];
    if (c < 0x80) return 1;
    /* 80 to BF can't start a character, C0 and C1 could only start overlong forms of ASCII, and F5
       upwards would exceed U+10FFFF. */
    if (c < 0xC2 || c > 0xF4) {
        *bad = p;
        return 0;
    }
    size_t len = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    /* Only the second byte has a narrower range, and only after four leads. E0 80 would be
       overlong, ED A0 would start the surrogate U+D800, F0 80 would be overlong, and F4 90 would
       be U+110000. */
    unsigned char lo = 0x80, hi = 0xBF;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
    for (size_t i = 1; i < len; i++) {
        if (i >= avail) {
            *bad = p + avail;
            return 0;
        }
        unsigned char b = p[i];
        if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) {
            *bad = p + i;
            return 0;
        }
    }
    return len;
}

/* Expects a sequence and length that utf8_seq has accepted. The mask keeps the lead's payload,
   0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. E2 82 AC gives 2, then 0x82, then 0x20AC. */
static uint32_t utf8_decode(const unsigned char* p, size_t len) {
    if (len == 1) return p[0];
    uint32_t cp = p[0] & (0x7F >> len);
    for (size_t i = 1; i < len; i++) cp = (cp << 6) | (p[i] & 0x3F);
    return cp;
}

const char* tv_utf8_check_seq(const char* bytes, size_t avail) {
    if (!bytes) return NULL;
    const unsigned char* bad = NULL;
    return utf8_seq((const unsigned char*)bytes, avail, &bad) ? NULL : (const char*)bad;
}

size_t tv_utf8_valid_prefix_len(const char* text, size_t max) {
    if (!text) return 0;
    const unsigned char* p = (const unsigned char*)text;
    size_t n = strnlen(text, max), i = 0;
    while (i < n) {
        const unsigned char* bad;
        size_t len = utf8_seq(p + i, n - i, &bad);
        if (!len) break;
        i += len;
    }
    return i;
}

int tv_utf8_is_valid(const char* text, size_t max) {
    if (!text) return 0;
    /* A character cut off by max makes the prefix shorter than the text, so it counts as invalid.
       Empty text is valid. */
    return tv_utf8_valid_prefix_len(text, max) == strnlen(text, max);
}

tv_err_t tv_utf8_sanitize(char* dst, const char* src, size_t* size, const char* repl, size_t repl_len) {
    if (!dst || !src || !size || *size == 0) return TV_EINVAL;
    if (!repl) {
        repl = "\xEF\xBF\xBD";
        repl_len = 3;
    }
    const unsigned char* p = (const unsigned char*)src;
    size_t n = strlen(src), i = 0, o = 0, cap = *size;
    int replaced = 0;
    while (i < n) {
        const unsigned char* bad = NULL;
        size_t len = utf8_seq(p + i, n - i, &bad);
        const char* piece = len ? src + i : repl;
        size_t piece_len = len ? len : repl_len;
        /* Tests the whole piece plus the terminator, so neither a character nor a replacement is
           ever split. A cut is reported even if something was replaced before it. */
        if (o + piece_len + 1 > cap) {
            dst[o] = '\0';
            *size = o;
            return TV_EBUFFER;
        }
        memcpy(dst + o, piece, piece_len);
        o += piece_len;
        if (len) {
            i += len;
        } else {
            /* For E2 82 41 the first bad byte is 41: one replacement covers E2 82, and "A" is then
               copied as usual. */
            replaced = 1;
            /* A bad lead byte is skipped; a sequence broken later resumes at
             * the breaking byte, which may start a valid character itself. */
            i = bad == p + i ? i + 1 : (size_t)(bad - p);
        }
    }
    dst[o] = '\0';
    *size = o;
    return replaced ? TV_EILLUTFSTR : TV_OK;
}

/* The first pass validates and counts, the second writes. Invalid text or a short buffer is thus
   found before buf is touched. */
tv_err_t tv_utf8_to_wide(const char* text, char16_t* buf, size_t* size) {
    if (!text || !size || (!buf && *size != 0)) return TV_EINVAL;
    const unsigned char* p = (const unsigned char*)text;
    size_t n = strlen(text), units = 0;
    for (size_t i = 0; i < n;) {
        const unsigned char* bad;
        size_t len = utf8_seq(p + i, n - i, &bad);
        if (!len) return TV_EINVAL;
        /* Four-byte sequences are those above U+FFFF, which take two UTF-16 units. */
        units += len == 4 ? 2 : 1;
        i += len;
    }
    size_t need = (units + 1) * sizeof(char16_t);
    if (!buf || *size < need) {
        *size = need;
        return TV_ERANGE;
    }
    size_t o = 0;
    for (size_t i = 0; i < n;) {
        const unsigned char* bad;
        size_t len = utf8_seq(p + i, n - i, &bad);
        uint32_t cp = utf8_decode(p + i, len);
        if (cp > 0xFFFF) {
            /* U+1F600 becomes 0xF600 here, whose upper ten bits give D83D and lower ten DE00. */
            cp -= 0x10000;
            buf[o++] = (char16_t)(0xD800 + (cp >> 10));
            buf[o++] = (char16_t)(0xDC00 + (cp & 0x3FF));
        } else {
            buf[o++] = (char16_t)cp;
        }
        i += len;
    }
    buf[o] = 0;
    *size = need;
    return TV_OK;
}

/* Next code point of UTF-16 text at *i, or UINT32_MAX for an unpaired
 * surrogate. */
static uint32_t utf16_next(const char16_t* text, size_t* i) {
    uint32_t u = text[(*i)++];
    if (u < 0xD800 || u > 0xDFFF) return u;
    if (u >= 0xDC00) return UINT32_MAX;
    /* Reading one further is within the text: after a high surrogate at the end this is the
       terminator, which fails the range test. */
    uint32_t low = text[*i];
    if (low < 0xDC00 || low > 0xDFFF) return UINT32_MAX;
    (*i)++;
    return 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
}

/* Returns the bytes written, at most 4, without checking cp, so callers must rule out UINT32_MAX
   first. */
static size_t utf8_encode(uint32_t cp, char* out) {
    if (cp < 0x80) {
        out[0] = (char)cp;
        return 1;
    }
    if (cp < 0x800) {
        out[0] = (char)(0xC0 | (cp >> 6));
        out[1] = (char)(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = (char)(0xE0 | (cp >> 12));
        out[1] = (char)(0x80 | ((cp >> 6) & 0x3F));
        out[2] = (char)(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = (char)(0xF0 | (cp >> 18));
    out[1] = (char)(0x80 | ((cp >> 12) & 0x3F));
    out[2] = (char)(0x80 | ((cp >> 6) & 0x3F));
    out[3] = (char)(0x80 | (cp & 0x3F));
    return 4;
}

tv_err_t tv_wide_to_utf8(const char16_t* text, char* buf, size_t* size) {
    if (!text || !size || (!buf && *size != 0)) return TV_EINVAL;
    /* Starts at 1 for the terminator. This pass encodes into scratch just for the lengths and
       rejects unpaired surrogates, so the writing pass needs no checks. */
    size_t need = 1;
    char scratch[4];
    for (size_t i = 0; text[i];) {
        uint32_t cp = utf16_next(text, &i);
        if (cp == UINT32_MAX) return TV_EINVAL;
        need += utf8_encode(cp, scratch);
    }
    if (!buf || *size < need) {
        *size = need;
        return TV_ERANGE;
    }
    size_t o = 0;
    for (size_t i = 0; text[i];) o += utf8_encode(utf16_next(text, &i), buf + o);
    buf[o] = '\0';
    *size = need;
    return TV_OK;
}
