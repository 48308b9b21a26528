/* The date-and-time parser. Composite conversions ("%D", "%T", "%c", ...)
 * parse their expansion in place and share the century state of the outer
 * parse, so "%y" and "%C" combine whatever their order. */
#include "tv_strptime.h"

#include <ctype.h>
#include <string.h>

#include "tv_time.h"

/* Walks a format and a text side by side and stores the matched fields in a struct tm. The entry
   points end in tv_strptime, which sets up one parse_state and runs parse; parse calls itself for
   composite conversions with that same state. The year is worked out again by apply_year whenever
   a century or two-digit year arrives, so their order doesn't matter. tv_time_parse adds the
   conversion to seconds. */
typedef struct parse_state {
    struct tm* tm;
    int64_t* usec;
    int have_century;
    int century;
    int have_year2;
    int year2;
} parse_state;

/* Reads up to the number of digits that max has; fails without a digit or
 * outside [min, max]. */
static int read_number(const char** p, int min, int max, int* out) {
    /* The width comes from max: 23 allows two digits and 6 allows one. With max 23, "123" yields
       12 and leaves "3" for the rest of the format. On failure neither *p nor *out changes. */
    int width = 1;
    for (int m = max; m >= 10; m /= 10) width++;
    const char* s = *p;
    int v = 0, n = 0;
    while (n < width && isdigit((unsigned char)s[n])) {
        v = v * 10 + (s[n] - '0');
        n++;
    }
    if (n == 0 || v < min || v > max) return -1;
    *p = s + n;
    *out = v;
    return 0;
}

static void strptime_skip_space(const char** p) {
    while (isspace((unsigned char)**p)) (*p)++;
}

/* With a century, 19 and 85 give 1985, stored as 85, and a century alone gives its first year.
   Without one, 68 means 2068 and 69 means 1969. */
static void apply_year(parse_state* st) {
    if (st->have_century)
        st->tm->tm_year = st->century * 100 + (st->have_year2 ? st->year2 : 0) - 1900;
    else if (st->have_year2)
        st->tm->tm_year = (st->year2 < 69 ? 2000 + st->year2 : 1900 + st->year2) - 1900;
}

/* Advances *pp only when the whole format matched. Fields parsed before a mismatch stay written in
   tm, so its contents mean nothing after a failure. */
static int parse(parse_state* st, const char** pp, const char* f) {
    const char* p = *pp;
    struct tm* tm = st->tm;
    int v;
    for (; *f; f++) {
        if (isspace((unsigned char)*f)) {
            /* White space in the format matches any run in the text, including none. */
            strptime_skip_space(&p);
            continue;
        }
        if (*f != '%') {
            if (*p != *f) return -1;
            p++;
            continue;
        }
        f++;
        const char* sub = NULL;
        switch (*f) {
        case '%':
            if (*p != '%') return -1;
            p++;
            break;
        case 'C':
            if (read_number(&p, 0, 99, &v)) return -1;
            st->have_century = 1;
            st->century = v;
            apply_year(st);
            break;
        case 'D':
        case 'x': sub = "%m/%d/%y"; break;
        case 'R': sub = "%H:%M"; break;
        case 'T':
        case 'X': sub = "%H:%M:%S"; break;
        /* Expands in two levels, as "%x" and "%X" are themselves composites. */
        case 'c': sub = "%x %X"; break;
        case 'H':
        case 'k':
            if (read_number(&p, 0, 23, &tm->tm_hour)) return -1;
            break;
        case 'I':
        case 'l':
            if (read_number(&p, 1, 12, &v)) return -1;
            tm->tm_hour = v == 12 ? 0 : v;
            break;
        case 'L':
            if (read_number(&p, 0, 999, &v)) return -1;
            /* The digits are a count of milliseconds, not a decimal fraction: "5" gives 5000
               microseconds, not 500000. */
            if (st->usec) *st->usec = (int64_t)v * 1000;
            break;
        case 'M':
            if (read_number(&p, 0, 59, &tm->tm_min)) return -1;
            break;
        case 'S':
            if (read_number(&p, 0, 61, &tm->tm_sec)) return -1;
            break;
        case 'U':
        case 'W':
            if (read_number(&p, 0, 53, &v)) return -1;
            break;
        case 'Y':
            if (read_number(&p, 0, 9999, &v)) return -1;
            tm->tm_year = v - 1900;
            /* A full year replaces what "%C" and "%y" gathered, so a later "%y" is read without
               the old century. */
            st->have_century = 0;
            st->have_year2 = 0;
            break;
        case 'd':
        case 'e':
            if (read_number(&p, 1, 31, &tm->tm_mday)) return -1;
            break;
        case 'j':
            if (read_number(&p, 1, 366, &v)) return -1;
            tm->tm_yday = v - 1;
            break;
        case 'm':
            if (read_number(&p, 1, 12, &v)) return -1;
            /* struct tm counts months from 0, so 1 to 12 is stored as 0 to 11; "%j" shifts the day
               of the year likewise. */
            tm->tm_mon = v - 1;
            break;
        case 'n':
        case 't': strptime_skip_space(&p); break;
        case 'w':
            if (read_number(&p, 0, 6, &tm->tm_wday)) return -1;
            break;
        case 'y':
            if (read_number(&p, 0, 99, &v)) return -1;
            st->have_year2 = 1;
            st->year2 = v;
            apply_year(st);
            break;
        case 'z':
            if (*p != '+' && *p != '-') return -1;
            p++;
            if (read_number(&p, 0, 23, &v)) return -1;
            if (*p == ':') p++;
            if (read_number(&p, 0, 59, &v)) return -1;
            break;
        /* Also catches a format that ends in a lone "%", where *f is the terminator; returning
           here keeps the loop from stepping past it. */
        default: return -1;
        }
        if (sub && parse(st, &p, sub)) return -1;
    }
    *pp = p;
    return 0;
}

int tv_strptime(const char* text, const char* format, const char** rest, struct tm* tm, int64_t* usec) {
    /* Cleared before any check, so each failing return leaves *rest null. */
    if (rest) *rest = NULL;
    if (!text || !format || !tm) return -1;
    parse_state st;
    memset(&st, 0, sizeof st);
    st.tm = tm;
    st.usec = usec;
    const char* p = text;
    if (parse(&st, &p, format)) return -1;
    if (rest) *rest = p;
    return 0;
}

int tv_time_parse_tm(const char* text, const char* format, const char** rest, struct tm* tm) {
    return tv_strptime(text, format, rest, tm, NULL);
}

tv_err_t tv_time_parse(const char* text, const char* format, const char** rest, int64_t* seconds) {
    struct tm tm;
    /* Parsing writes only the fields the format names, so the others must hold zero rather than
       stack garbage when the conversion reads them. */
    memset(&tm, 0, sizeof tm);
    if (tv_strptime(text, format, rest, &tm, NULL)) return -1;
    return tv_time_from_tm_utc(&tm, seconds);
}
