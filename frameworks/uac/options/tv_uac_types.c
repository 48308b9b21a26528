/* The option value types: value lists with scales and labels, the text
 * parsers, element readers, to-text functions, checkers, renderers and the
 * release of values. A bad text never fails: it keeps the current value and
 * leaves a warning with TV_EUACPARSE. Messages are built in buffers of the
 * caller, never in shared ones. */
#include <ctype.h>
#include <inttypes.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "tv_uac_opt_priv.h"
#include "tvplatform/tv_log.h"
#include "tvplatform/tv_num.h"
#include "tvplatform/tv_vars.h"

/* Numeric element texts are trimmed into a buffer of this size (longer
 * texts are cut). */
#define NUMERIC_TEXT 128
/* Expanded string values. */
#define EXPAND_MAX 16000

/* tv_uac_empty_text and tv_uac_blank_marker are told apart by address, not by content.
   string_from_text stores a pointer to one of them in an option, and tv_uac_option_release_value
   and tv_uac_value_copy compare pointers so that these static arrays are neither freed nor
   duplicated. Code that tests for them must compare pointers too. */
char tv_uac_empty_text[] = "";
char tv_uac_blank_marker[] = "";

/* Indexed by the TV_UAC_* type constant, so the order here and in k_type_descriptions has to
   follow the constants. A new type needs an entry in both tables at the same position. */
static const char* const k_type_names[] = {
    "lookup",      "boolean", "int64_t", "u_int64_t", "int32_t",          "u_int32_t",          "octal_32",
    "double",      "time",    "bps",     "char_ptr",  "trimmed_char_ptr", "blankable_char_ptr", "cron",
    "string_list", "range"};
static const char* const k_type_descriptions[] = {"Lookup",
                                                  "Boolean",
                                                  "64 bit signed int",
                                                  "64 bit unsigned int",
                                                  "32 bit signed int",
                                                  "32 bit unsigned int",
                                                  "32 bit octal value",
                                                  "Double precision float",
                                                  "Time value (01:00:00 for instance)",
                                                  "Bits per second (100K for instance)",
                                                  "Character string",
                                                  "Character string",
                                                  "Character string",
                                                  "Cron entry",
                                                  "Set of string values",
                                                  "Range of values"};

/* A type number outside the tables gives NULL instead of a name, so the result has to be tested
   before it is printed. */
const char* tv_uac_type_name(int type) { return (type >= 0 && type < TV_UAC_TYPE_COUNT) ? k_type_names[type] : NULL; }
const char* tv_uac_type_description(int type) {
    return (type >= 0 && type < TV_UAC_TYPE_COUNT) ? k_type_descriptions[type] : NULL;
}

static const char R_RANGE[] = "Malformed numeric.  Out of range";
static const char R_AFTER[] = "Malformed numeric.  Invalid characters after the number";
static const char R_MALFORMED[] =
    "Malformed numeric.  1234, 0x12FF (hex), 0X12FF (hex), 0777 (octal) or %101010 (binary) are OK";

/* Leading white space is skipped but trailing white space is not, so a null text followed by a
   blank does not match. tv_uac_parse_text_into trims numeric texts at both ends before they get
   here. A null pointer gives 0. */
static int is_null_text(const char* text) {
    while (text && isspace((unsigned char)*text)) text++;
    return text && strcmp(text, TV_UAC_NULL_TEXT) == 0;
}

/* The result is always terminated and holds at most size - 1 characters; size must be at least 1,
   text must not be null, and out must not overlap text because the bytes go through memcpy. With
   size 4, "  12345 " becomes "123". */
void tv_uac_trim_copy(const char* text, char* out, size_t size) {
    while (isspace((unsigned char)*text)) text++;
    size_t n = strlen(text);
    while (n && isspace((unsigned char)text[n - 1])) n--;
    if (n >= size) n = size - 1;
    memcpy(out, text, n);
    out[n] = '\0';
}

/* ---- value lists ---------------------------------------------------------- */

static const char* skip_quotes(const char* s) {
    while (s && *s == '"') s++;
    return s;
}

/* The label list after the scale, or null. */
static const char* labels_after_scale(const char* values) {
    /* Numeric value lists have the form scale;label:number;label:number. For "1024;small:1;big:64"
       this returns "small:1;big:64". A list with labels but no scale therefore has to start with
       ";", or its first label would be taken for the scale and lost. */
    const char* semi = values ? strchr(values, ';') : NULL;
    return semi ? semi + 1 : NULL;
}

/* The multiplier between the number in the text and the stored value. A missing, unreadable, zero
   or negative scale counts as 1, so scaled_to_text can divide by the result without testing for
   zero. */
static int64_t int_scale(const char* values) {
    if (!values) return 1;
    const char* s = skip_quotes(values);
    if (*s == ';') return 1;
    int64_t v = tv_atoll(s);
    return v > 0 ? v : 1;
}

/* Same rule as int_scale, except that a fraction or a negative scale is allowed; zero is replaced
   by 1 because tv_uac_option_to_text divides by it. */
static double double_scale(const char* values) {
    if (!values) return 1.0;
    const char* s = skip_quotes(values);
    if (*s == ';') return 1.0;
    double v = tv_atof(s);
    return v != 0.0 ? v : 1.0;
}

/* Appends the labels of list to msg, separated by a comma and a space. */
static void list_labels(const char* list, char* msg, size_t size) {
    /* msg must already hold a terminated string, since the labels are added after it. For
       "off:0;on:1" the text "off, on" is appended. */
    size_t len = strlen(msg);
    int first = 1;
    for (const char* p = skip_quotes(list); p && *p;) {
        const char* colon = strchr(p, ':');
        const char* semi = strchr(p, ';');
        /* The colon must come before the next semicolon; otherwise it belongs to a later entry and
           this entry has no label, so nothing is printed for it. */
        if (colon && (!semi || colon < semi)) {
            /* snprintf returns the length it wanted to write, so len can pass size when the buffer
               fills up. The size argument is forced to 0 in that case, and the test below ends the
               list at what fitted. */
            int n = snprintf(msg + len, len < size ? size - len : 0, "%s%.*s", first ? "" : ", ", (int)(colon - p), p);
            if (n > 0) len += (size_t)n;
            if (len >= size) {
                msg[size - 1] = '\0';
                return;
            }
            first = 0;
        }
        if (!semi) break;
        p = semi + 1;
    }
}

/* Looks a label up without regard to case and gives the position of its value inside list, so
   nothing is copied and the position lives as long as list does. With "low:10;high:20" the text
   "HIGH" yields a pointer to "20". When the label is missing and msg is given, msg must hold
   TV_UAC_MESSAGE_MAX bytes and receives the acceptable labels. */
tv_err_t tv_uac_lookup_find(const char* text, const char* list, char* msg, const char** position) {
    if (position) *position = NULL;
    if (!list || !text) return TV_EINVAL;
    const char* l = skip_quotes(list);
    size_t n = strlen(text);
    const char* hit = NULL;
    /* The first entry has no semicolon in front of it, so it is compared apart from the loop. The
       colon right after the n compared characters makes it a whole-label match: "lo" does not
       match "low:10". An empty text is kept from matching by the test of n. */
    if (n && strncasecmp(l, text, n) == 0 && l[n] == ':') {
        hit = l + n + 1;
    } else if (n) {
        for (const char* p = strchr(l, ';'); p; p = strchr(p + 1, ';'))
            if (strncasecmp(p + 1, text, n) == 0 && p[1 + n] == ':') {
                hit = p + 1 + n + 1;
                break;
            }
    }
    if (!hit) {
        if (msg) {
            snprintf(msg, TV_UAC_MESSAGE_MAX, "Lookup value not in list.  Acceptable values are:  ");
            list_labels(list, msg, TV_UAC_MESSAGE_MAX);
        }
        return TV_EINVAL;
    }
    if (position) *position = hit;
    return TV_OK;
}

/* On success *text is pointed at buf, which must hold TV_UAC_TEXT_MAX bytes and outlive the use of
   *text. On failure *text is left alone, which is why the setters ignore the result: a text that
   is no label simply goes on to the number parser as it was written. *text must not be null. */
tv_err_t tv_uac_lookup_translate(const char** text, const char* list, char* buf, char* msg) {
    if (!list || !*list) return TV_ENOENT;
    /* A label longer than any the lists hold cannot match. */
    if (strlen(*text) >= 256) return TV_EBUFFER;
    const char* pos = NULL;
    tv_err_t rc = tv_uac_lookup_find(*text, list, msg, &pos);
    if (rc != TV_OK) return rc;
    /* The value ends at the next entry or at the closing quote of a quoted list, so neither
       character reaches the number parser. */
    size_t n = strcspn(pos, ";\"");
    if (n >= TV_UAC_TEXT_MAX) return TV_EBUFFER;
    memcpy(buf, pos, n);
    buf[n] = '\0';
    *text = buf;
    return TV_OK;
}

/* The reverse of the lookup: finds the entry whose value is this number and writes its label, or
   the number in the first format when no entry fits. The alternate format gives a second chance,
   so with "%lld" and "0x%llX" the number 16 finds both "big:16" and "big:0x10". list may be null;
   out must hold TV_UAC_TEXT_MAX bytes. */
void tv_uac_value_to_label(int64_t value, char* out, const char* list, const char* format, const char* alt_format) {
    char plain[64];
    snprintf(plain, sizeof plain, format, value);
    const char* formats[2] = {format, alt_format};
    for (int f = 0; list && f < 2; f++) {
        if (!formats[f]) continue;
        char key[80];
        /* Putting the colon into the key ties the match to the start of a value, so 5 does not
           match inside "a:15". */
        key[0] = ':';
        snprintf(key + 1, sizeof key - 1, formats[f], value);
        size_t k = strlen(key);
        const char* start = skip_quotes(list);
        for (const char* p = start; *p; p++) {
            if (strncasecmp(p, key, k) != 0) continue;
            char after = p[k];
            /* The character after the key must end the entry; without this test the key ":1" would
               also be found in "ten:10". */
            if (after != ';' && after != '\0' && after != '"') continue;
            /* The match stands on the colon, so walking back to the semicolon before it, or to the
               start of the list, finds the first character of the label. */
            const char* b = p;
            while (b > start && b[-1] != ';') b--;
            snprintf(out, TV_UAC_TEXT_MAX, "%.*s", (int)(p - b), b);
            return;
        }
    }
    snprintf(out, TV_UAC_TEXT_MAX, "%s", plain);
}

/* ---- numbers ----------------------------------------------------------------- */

/* Turns a number parse into 0 or a reason: only white space (or the
 * accepted terminator) may follow the digits. */
tv_err_t tv_uac_numeric_result(tv_err_t rc, const char* end, const char** reason, char terminator) {
    /* The range error is kept apart from the malformed case so that the warning can tell a number
       that is too large from a text that is no number. */
    if (rc == TV_ERANGE) {
        *reason = R_RANGE;
        return TV_ERANGE;
    }
    if (rc != TV_OK) {
        *reason = R_MALFORMED;
        return TV_EINVAL;
    }
    while (end && *end && (isspace((unsigned char)*end) || (terminator && *end == terminator))) end++;
    /* Something is left after the skipped characters, as in "12abc": the number parsed, but the
       text as a whole is refused instead of being read as 12. */
    if (end && *end) {
        *reason = R_AFTER;
        return TV_EINVAL;
    }
    return TV_OK;
}

/* Translates a label of list (when it is one) and parses a signed 64-bit
 * number. */
static tv_err_t parse_i64(const char* text, const char* list, int64_t* out, const char** reason, char terminator) {
    /* The buffer has to live in this function because t may point into it until the number is
       parsed and the end pointer has been judged. A failed translation is not an error here; the
       text is then parsed as it stands. */
    char buf[TV_UAC_TEXT_MAX];
    const char* t = text;
    tv_uac_lookup_translate(&t, list, buf, NULL);
    const char* end = NULL;
    tv_err_t rc = tv_str_to_number(t, out, &end);
    return tv_uac_numeric_result(rc, end, reason, terminator);
}

/* The overflow is caught during the multiplication, so a text that fits in 64 bits can still be
   refused. With a scale of 1024 the text "10" is stored as 10240. */
static tv_err_t scaled(int64_t v, int64_t scale, int64_t* out, const char** reason) {
    if (__builtin_mul_overflow(v, scale, out)) {
        *reason = R_RANGE;
        return TV_ERANGE;
    }
    return TV_OK;
}

static void numeric_warning(tv_uac_warning** warnings, const char* name, const char* text, const char* reason,
                            const char* fmt_default, int64_t current, int is_unsigned) {
    /* The text of the value in force goes into def, because the message names the default that
       stays. fmt_default must agree with is_unsigned: "%llu" when it is set, "%lld" when it is
       not. */
    char def[32];
    if (is_unsigned)
        snprintf(def, sizeof def, fmt_default, (unsigned long long)current);
    else
        snprintf(def, sizeof def, fmt_default, (long long)current);
    tv_uac_report_error(warnings, TV_EUACPARSE, "Invalid value passed to %s: \"%s\" (%s).  Using default of %s instead",
                        name, text, reason, def);
}

/* Unlike the numeric setters below, this one takes values as a plain label list without a scale,
   so the whole list goes to the parser and nothing is multiplied. A semicolon after the number is
   accepted as an end of the text. */
void tv_uac_set_int_from_string(const char* text, const char* name, const char* values, int32_t* value,
                                tv_uac_warning** warnings) {
    if (!text || is_null_text(text)) return;
    int64_t v = 0;
    const char* reason = NULL;
    if (parse_i64(text, values, &v, &reason, ';') != TV_OK) {
        numeric_warning(warnings, name, text, reason, "%lld", *value, 0);
        return;
    }
    *value = (int32_t)(uint32_t)(uint64_t)v;
}

/* 1 when the value was replaced. */
static int set_int64(const char* text, const char* name, const char* values, int64_t* value,
                     tv_uac_warning** warnings) {
    int64_t v = 0;
    const char* reason = NULL;
    /* The order matters: the label is translated first and its number is then scaled, so "big" in
       "1024;big:64" gives 65536, the same as writing "64". If parsing fails, the || skips the
       scaling and the reason of the parse is kept. */
    if (parse_i64(text, labels_after_scale(values), &v, &reason, 0) != TV_OK ||
        scaled(v, int_scale(values), &v, &reason) != TV_OK) {
        numeric_warning(warnings, name, text, reason, "%lld", *value, 0);
        return 0;
    }
    *value = v;
    return 1;
}

void tv_uac_set_int64_from_string(const char* text, const char* name, const char* values, int64_t* value,
                                  tv_uac_warning** warnings) {
    if (!text || is_null_text(text)) return;
    set_int64(text, name, values, value, warnings);
}

void tv_uac_set_u64_from_string(const char* text, const char* name, const char* values, uint64_t* value,
                                tv_uac_warning** warnings) {
    if (!text || is_null_text(text)) return;
    int64_t v = 0;
    const char* reason = NULL;
    /* The text goes through the signed 64-bit parser and the signed multiplication; the result
       becomes unsigned only when it is stored. */
    if (parse_i64(text, labels_after_scale(values), &v, &reason, 0) != TV_OK ||
        scaled(v, int_scale(values), &v, &reason) != TV_OK) {
        numeric_warning(warnings, name, text, reason, "%llu", (int64_t)*value, 1);
        return;
    }
    *value = (uint64_t)v;
}

void tv_uac_set_int32_from_string(const char* text, const char* name, const char* values, int32_t* value,
                                  tv_uac_warning** warnings) {
    if (!text || is_null_text(text)) return;
    int64_t v = 0;
    const char* reason = NULL;
    tv_err_t rc = parse_i64(text, labels_after_scale(values), &v, &reason, 0);
    if (rc == TV_OK) rc = scaled(v, int_scale(values), &v, &reason);
    /* The range is tested after scaling, since the stored value has to fit and not the number
       written. With a scale of 1024 the text "3000000" is in range by itself, but 3072000000 is
       above INT32_MAX and the old value stays. */
    if (rc == TV_OK && (v < INT32_MIN || v > INT32_MAX)) {
        reason = R_RANGE;
        rc = TV_ERANGE;
    }
    if (rc != TV_OK) {
        numeric_warning(warnings, name, text, reason, "%lld", *value, 0);
        return;
    }
    *value = (int32_t)v;
}

/* Shared by the unsigned and octal setters. *out is written only on success, and the unsigned
   range is tested after scaling, so negative numbers are refused here. */
static tv_err_t parse_u32(const char* text, const char* list, int64_t scale, uint32_t* out, const char** reason) {
    int64_t v = 0;
    tv_err_t rc = parse_i64(text, list, &v, reason, 0);
    if (rc == TV_OK) rc = scaled(v, scale, &v, reason);
    if (rc == TV_OK && (v < 0 || v > (int64_t)UINT32_MAX)) {
        *reason = R_RANGE;
        rc = TV_ERANGE;
    }
    if (rc == TV_OK) *out = (uint32_t)v;
    return rc;
}

void tv_uac_set_uint_from_string(const char* text, const char* name, const char* values, uint32_t* value,
                                 tv_uac_warning** warnings) {
    if (!text || is_null_text(text)) return;
    const char* reason = NULL;
    uint32_t v = 0;
    if (parse_u32(text, labels_after_scale(values), int_scale(values), &v, &reason) != TV_OK) {
        numeric_warning(warnings, name, text, reason, "%llu", *value, 1);
        return;
    }
    *value = v;
}

/* The list holds labels without a scale, as for the lookup type. A label is translated before the
   zero is put in front, so its value is read as octal as well. */
void tv_uac_set_octal_from_string(const char* text, const char* name, const char* values, uint32_t* value,
                                  tv_uac_warning** warnings) {
    if (!text || is_null_text(text)) return;
    char label[TV_UAC_TEXT_MAX];
    const char* t = text;
    tv_uac_lookup_translate(&t, values, label, NULL);
    char buf[64];
    const char* reason = NULL;
    uint32_t v = 0;
    tv_err_t rc;
    /* The buffer needs room for the added zero and the terminator, so texts of up to 62 characters
       fit. A longer one is reported as out of range instead of being cut, which would change the
       number. */
    if (strlen(t) + 2 > sizeof buf) {
        reason = R_RANGE;
        rc = TV_ERANGE;
    } else {
        /* The leading zero makes the number parser read the digits as octal: "755" becomes "0755",
           which is 493. */
        snprintf(buf, sizeof buf, "0%s", t);
        rc = parse_u32(buf, NULL, 1, &v, &reason);
    }
    if (rc != TV_OK) {
        numeric_warning(warnings, name, text, reason, "%lld", (int64_t)*value, 0);
        return;
    }
    *value = v;
}

void tv_uac_set_double_from_string(const char* text, const char* name, const char* values, double* value,
                                   tv_uac_warning** warnings) {
    (void)name;
    (void)warnings;
    if (!text || is_null_text(text)) return;
    char buf[TV_UAC_TEXT_MAX];
    const char* t = text;
    /* With a scale list the label is replaced by its number first and the scale is applied
       afterwards, as in the integer setters. tv_uac_option_to_text undoes the scale by dividing. */
    tv_uac_lookup_translate(&t, labels_after_scale(values), buf, NULL);
    *value = strtod(t, NULL) * double_scale(values);
}

void tv_uac_set_boolean_from_string(const char* text, const char* name, const char* values, int32_t* value,
                                    tv_uac_warning** warnings) {
    if (!text || is_null_text(text)) return;
    while (isspace((unsigned char)*text)) text++;
    /* A boolean list has one entry, with the label for false before the colon and the label for
       true after it. With "off:on" the text "off" stores 0 and "on" stores 1. A text that is
       neither label goes on to the first-letter test below. */
    if (values) {
        const char* l = skip_quotes(values);
        const char* colon = strchr(l, ':');
        if (!colon) return; /* a list without labels changes nothing */
        size_t flen = (size_t)(colon - l);
        const char* t = colon + 1;
        /* The label for true runs to the closing quote or to the end of the string, so a quoted
           list works without the quote becoming part of the label. */
        size_t tlen = strcspn(t, "\"");
        if (strlen(text) == flen && strncasecmp(text, l, flen) == 0) {
            *value = 0;
            return;
        }
        if (strlen(text) == tlen && strncmp(text, t, tlen) == 0) {
            *value = 1;
            return;
        }
    }
    /* The first letter decides, so "yes", "True" and "1" all store 1. The test of *text is needed
       because strchr also finds the terminating zero, which would turn an empty text into true. */
    if (*text && strchr("yY1tT", *text)) {
        *value = 1;
    } else if (*text && strchr("nN0fF", *text)) {
        *value = 0;
    } else {
        tv_uac_report_error(warnings, TV_EUACPARSE,
                            "Unrecognized boolean value \"%s\" (%s).  Reverting to default of %s.", text, name,
                            *value ? "true" : "false");
    }
}

/* ---- time and bps ---------------------------------------------------------------- */

#define INFINITE_SEC 2147483647
#define INFINITE_USEC 999999

/* Digits of [b, e) as a number; 0 or -1 on overflow of limit. */
static int digits_value(const char* b, const char* e, int64_t limit, int64_t* out) {
    /* The caller must have made sure that the span holds digits. An empty span gives 0. The limit
       is tested after every digit, and the limits passed here do not exceed INT32_MAX, so v cannot
       overflow its 64 bits before the test stops it. */
    int64_t v = 0;
    for (; b < e; b++) {
        v = v * 10 + (*b - '0');
        if (v > limit) return -1;
    }
    *out = v;
    return 0;
}

static tv_err_t time_fail(const char** reason, const char* why) {
    if (reason) *reason = why;
    return TV_EINVAL;
}

/* Reads [[Nd ]HH:]MM:SS[.mmm] or plain seconds from right to left, moving end back over each field
   it has taken. "2d 01:00:30.250" gives 172800 + 3600 + 30 = 176430 seconds and 250000
   microseconds. value is written only when everything was valid, so a failure leaves it untouched. */
static tv_err_t clock_form(const char* s, const char* end, tv_uac_time* value, const char** reason) {
    int64_t usec = 0;
    const char* dot = NULL;
    for (const char* p = s; p < end; p++)
        if (*p == '.') dot = p;
    if (dot) {
        /* Exactly three digits are required, so the fraction is a count of milliseconds and needs
           no padding: ".5" is refused and ".500" is 500000 microseconds. */
        if (end - dot - 1 != 3) return time_fail(reason, "msecs field wrong size");
        int64_t ms = 0;
        for (const char* p = dot + 1; p < end; p++)
            if (!isdigit((unsigned char)*p)) return time_fail(reason, "msecs field wrong size");
        digits_value(dot + 1, end, 999, &ms);
        usec = ms * 1000;
        end = dot;
    }
    const char* i = end;
    while (i > s && isdigit((unsigned char)i[-1])) i--;
    int64_t sec = 0, minutes = 0, hours = 0, days = 0;
    /* The digits reach back to the start, so there is no colon and the text is a plain count of
       seconds, which unlike the clock fields may exceed 59. i == end catches a text such as ".500"
       that has no seconds at all. */
    if (i == s) { /* seconds alone may have any number of digits */
        if (i == end || digits_value(i, end, INT32_MAX, &sec) != 0)
            return time_fail(reason, i == end ? "seconds field wrong size" : "overflow");
        value->sec = (int32_t)sec;
        value->usec = (int32_t)usec;
        return TV_OK;
    }
    /* A digit at the end that is not a clock field lands here: in "1h30" the character before 30
       is "h", so mixing units and a bare number is refused. */
    if (i[-1] != ':') return time_fail(reason, "invalid delimiter before the seconds field");
    if (end - i != 2) return time_fail(reason, "seconds field wrong size");
    digits_value(i, end, 99, &sec);
    if (sec > 59) return time_fail(reason, "seconds field greater than 59");
    end = i - 1;
    i = end;
    while (i > s && isdigit((unsigned char)i[-1])) i--;
    if (end - i != 2) return time_fail(reason, "minutes field wrong size");
    digits_value(i, end, 99, &minutes);
    if (minutes > 59) return time_fail(reason, "minutes field greater than 59");
    if (i > s) {
        if (i[-1] != ':') return time_fail(reason, "invalid delimiter before the minutes field");
        end = i - 1;
        i = end;
        while (i > s && isdigit((unsigned char)i[-1])) i--;
        /* The hours may be the first field or may follow a day count, from which one space must
           separate them. */
        if (i > s && i[-1] != ' ') return time_fail(reason, "invalid delimiter before the hours field");
        if (end - i != 2) return time_fail(reason, "hours field wrong size");
        digits_value(i, end, 99, &hours);
        if (hours > 23) return time_fail(reason, "hours field greater than 23");
        if (i > s) {
            end = i - 1; /* the space */
            /* end now stands on the space, so the character before it has to be the day letter. In
               "2d 01:00:00" that is "d", and the digits before it are read next. */
            if (end == s || (end[-1] != 'd' && end[-1] != 'D')) return time_fail(reason, "malformed day field");
            end--;
            i = end;
            while (i > s && isdigit((unsigned char)i[-1])) i--;
            for (const char* p = s; p < i; p++)
                if (!isspace((unsigned char)*p)) return time_fail(reason, "unknown characters before date string");
            if (i == end) return time_fail(reason, "malformed day field");
            if (digits_value(i, end, INT32_MAX, &days) != 0) return time_fail(reason, "overflow");
        }
    }
    int64_t total = days * 86400 + hours * 3600 + minutes * 60 + sec;
    /* The sum is built in 64 bits, where a day count of up to INT32_MAX still fits, and is
       compared with the 32-bit field only at the end. */
    if (total > INT32_MAX) return time_fail(reason, "overflow");
    value->sec = (int32_t)total;
    value->usec = (int32_t)usec;
    return TV_OK;
}

/* Accepts "infinite", the clock form and the unit form such as "1h 30m". value is written only on
   success. A null text counts as empty and gives TV_ENOENT, while malformed texts give TV_EINVAL.
   reason may be null. */
tv_err_t tv_uac_time_from_string(const char* text, tv_uac_time* value, const char** reason) {
    if (!text) text = "";
    while (isspace((unsigned char)*text)) text++;
    /* Only the first eight characters are compared. The pair stored here is what
       tv_uac_time_to_text turns back into the word "infinite". */
    if (strncasecmp(text, "infinite", 8) == 0) {
        value->sec = INFINITE_SEC;
        value->usec = INFINITE_USEC;
        return TV_OK;
    }
    if (!*text) {
        if (reason) *reason = "Empty value";
        return TV_ENOENT;
    }
    const char* end = text + strlen(text);
    while (end > text && isspace((unsigned char)end[-1])) end--;
    /* The last character picks the form: the unit form ends in a letter, the clock form and plain
       seconds end in a digit. The text is not empty at this point, so end[-1] exists. */
    if (isdigit((unsigned char)end[-1])) return clock_form(text, end, value, reason);

    static const char* const k_more[] = {"more than one weeks field",   "more than one days field",
                                         "more than one hours field",   "more than one minutes field",
                                         "more than one seconds field", "more than one msecs field",
                                         "more than one usecs field"};
    /* Indexed by unit in the order w, d, h, m, s, ms, us, like k_more and seen. The last two are 0
       because milliseconds and microseconds are gathered in usec instead. */
    static const int64_t k_sec[] = {604800, 86400, 3600, 60, 1, 0, 0};
    int seen[7] = {0};
    int64_t total = 0, usec = 0;
    const char* p = text;
    while (p < end) {
        while (p < end && isspace((unsigned char)*p)) p++;
        if (p >= end) break;
        const char* d = p;
        while (p < end && isdigit((unsigned char)*p)) p++;
        int64_t n = 0;
        if (digits_value(d, p, INT32_MAX, &n) != 0) return time_fail(reason, "overflow");
        while (p < end && isspace((unsigned char)*p)) p++;
        int unit;
        char c = (char)tolower((unsigned char)(p < end ? *p : '\0'));
        char c2 = (char)tolower((unsigned char)(p + 1 < end ? p[1] : '\0'));
        /* The two-letter units come first because "ms" also starts with the letter for minutes;
           tested later, "5ms" would be read as five minutes followed by a stray "s". */
        if (c == 'm' && c2 == 's') {
            unit = 5;
            p += 2;
        } else if (c == 'u' && c2 == 's') {
            unit = 6;
            p += 2;
        } else if (c && strchr("wdhms", c)) {
            unit = (int)(strchr("wdhms", c) - "wdhms");
            p++;
        } else {
            return time_fail(reason, "unrecognized scale type.  Should be us, ms, s, m, h, d or w (case insensitive).");
        }
        /* Each unit may occur once, in any order: "30m 1h" is accepted and gives 5400 seconds,
           while "1h 2h" is refused. */
        if (seen[unit]) return time_fail(reason, k_more[unit]);
        seen[unit] = 1;
        if (unit == 5)
            usec += n * 1000;
        else if (unit == 6)
            usec += n;
        else
            total += n * k_sec[unit];
        if (total > INT32_MAX) return time_fail(reason, "overflow");
    }
    /* Whole seconds held in the small units are carried over, so the stored usec stays below one
       million: "1500ms" becomes 1 second and 500000 microseconds. The limit has to be tested again
       because the carry can exceed it. */
    total += usec / 1000000;
    if (total > INT32_MAX) return time_fail(reason, "overflow");
    value->sec = (int32_t)total;
    value->usec = (int32_t)(usec % 1000000);
    return TV_OK;
}

/* Adds up parts such as "1M 500K". With power2 unset the base is 1000 and this is 1500000; with it
   set the base is 1024 and the same text is 1048576 + 512000 = 1560576. value is written only on
   success, and a null text counts as empty. */
tv_err_t tv_uac_bps_from_string(const char* text, uint64_t* value, const char** reason, int power2) {
    if (!text) text = "";
    while (isspace((unsigned char)*text)) text++;
    if (strncasecmp(text, "infinite", 8) == 0) {
        *value = UINT64_MAX;
        return TV_OK;
    }
    if (!*text) {
        if (reason) *reason = "Empty value";
        return TV_ENOENT;
    }
    static const char* const k_more[] = {"more than one tera field", "more than one giga field",
                                         "more than one mega field", "more than one kilo field",
                                         "more than one units field"};
    uint64_t base = power2 ? 1024 : 1000;
    /* Same order as the letters "tgmkb", since the position of a letter in that string is the
       index here and in k_more and seen. Plain units come last with a factor of 1. */
    uint64_t mult[5] = {base * base * base * base, base * base * base, base * base, base, 1};
    int seen[5] = {0};
    uint64_t total = 0;
    const char* p = text;
    while (*p) {
        while (isspace((unsigned char)*p)) p++;
        if (!*p) break;
        uint64_t n = 0;
        while (isdigit((unsigned char)*p)) {
            if (__builtin_mul_overflow(n, 10, &n) || __builtin_add_overflow(n, (uint64_t)(*p - '0'), &n))
                return time_fail(reason, "overflow");
            p++;
        }
        while (isspace((unsigned char)*p)) p++;
        int unit;
        char c = (char)tolower((unsigned char)*p);
        /* A digit can be seen here only when white space parted two numbers, as in "10 20". Both
           then count as plain units, so the second is refused as a repeated field. */
        if (!c || isdigit((unsigned char)c)) {
            unit = 4; /* a number without a letter counts units */
        } else if (strchr("tgmkb", c)) {
            unit = (int)(strchr("tgmkb", c) - "tgmkb");
            p++;
        } else {
            return time_fail(reason, "unrecognized scale type.  Should be T, G, M, K, or B (case insensitive).");
        }
        if (seen[unit]) return time_fail(reason, k_more[unit]);
        seen[unit] = 1;
        uint64_t part;
        /* Both the product and the running sum are tested, because parts that fit one by one can
           still exceed 64 bits together. */
        if (__builtin_mul_overflow(n, mult[unit], &part) || __builtin_add_overflow(total, part, &total))
            return time_fail(reason, "overflow");
    }
    *value = total;
    return TV_OK;
}

/* Puts a space before every part but the first and moves *len on. The fixed 128 means that out
   must have at least that many bytes, a rule that passes on to the callers of both functions
   below. fmt must take one unsigned long long. */
static void append(char* out, size_t* len, const char* fmt, unsigned long long v) {
    *len += (size_t)snprintf(out + *len, 128 - *len, "%s", *len ? " " : "");
    *len += (size_t)snprintf(out + *len, 128 - *len, fmt, v);
}

/* Writes the largest units first and leaves out the zero ones: 694861 seconds is "1w 1d 1h 1m 1s"
   when largest_unit is 4 or more, and "8d 1h 1m 1s" when it is less. The result uses the unit form
   that tv_uac_time_from_string reads. */
void tv_uac_time_to_text(int64_t sec, int32_t usec, int largest_unit, char* out) {
    /* Both fields have to match. The largest number of seconds with another fraction is an
       ordinary time and is written in units. */
    if (sec == INFINITE_SEC && usec == INFINITE_USEC) {
        strcpy(out, "infinite");
        return;
    }
    size_t len = 0;
    out[0] = '\0';
    if (sec < 0) sec = 0;
    if (largest_unit >= 4 && sec >= 604800) {
        append(out, &len, "%lluw", (unsigned long long)(sec / 604800));
        sec %= 604800;
    }
    if (sec >= 86400) append(out, &len, "%llud", (unsigned long long)(sec / 86400)), sec %= 86400;
    if (sec >= 3600) append(out, &len, "%lluh", (unsigned long long)(sec / 3600)), sec %= 3600;
    if (sec >= 60) append(out, &len, "%llum", (unsigned long long)(sec / 60)), sec %= 60;
    /* Seconds are written when there are some, or as "0s" when nothing else would be written, so
       the text is never empty. With only 1500 microseconds the result is "1ms 500us", without a
       "0s" in front. */
    if (sec > 0 || (len == 0 && usec <= 0)) append(out, &len, "%llus", (unsigned long long)sec);
    if (usec > 0) {
        if (usec / 1000) append(out, &len, "%llums", (unsigned long long)(usec / 1000));
        if (usec % 1000) append(out, &len, "%lluus", (unsigned long long)(usec % 1000));
    }
}

/* Splits the value from T down to B, so nothing is rounded away: 1500000 is "1M 500K" with base
   1000. power2 must be the same as when the text is read, or the number changes. UINT64_MAX is
   written in units too, not as the word "infinite". */
void tv_uac_bps_to_text(uint64_t value, char* out, int power2) {
    uint64_t base = power2 ? 1024 : 1000;
    uint64_t mult[4] = {base * base * base * base, base * base * base, base * base, base};
    static const char* const k_fmt[] = {"%lluT", "%lluG", "%lluM", "%lluK"};
    size_t len = 0;
    out[0] = '\0';
    for (int i = 0; i < 4; i++)
        if (value >= mult[i]) {
            append(out, &len, k_fmt[i], (unsigned long long)(value / mult[i]));
            value %= mult[i];
        }
    /* The rest below one K is written only when it is not zero; len == 0 keeps the value 0 from
       giving an empty text, so it becomes "0B". */
    if (value || len == 0) append(out, &len, "%lluB", (unsigned long long)value);
}

/* For this type the part before the first semicolon can hold the word "power2" in place of a
   numeric scale. The whole list is searched for it, so a label must not contain the word. */
static int power2_of(const char* values) { return values && strstr(values, "power2") != NULL; }

static void timed_warning(tv_uac_warning** warnings, const char* text, const char* name, const char* reason) {
    tv_uac_add_warning(warnings, TV_EUACPARSE, 1, "Error converting \"%s\" to %s.  %s", text, name,
                       reason ? reason : "");
}

void tv_uac_set_time_from_string(const char* text, const char* name, const char* values, tv_uac_time* value,
                                 tv_uac_warning** warnings) {
    if (!text || is_null_text(text)) return;
    char buf[TV_UAC_TEXT_MAX];
    const char* t = text;
    tv_uac_lookup_translate(&t, labels_after_scale(values), buf, NULL);
    const char* reason = NULL;
    /* The parser works on a copy, so the option changes only when the whole text was good. */
    tv_uac_time v = *value;
    if (tv_uac_time_from_string(t, &v, &reason) != TV_OK)
        timed_warning(warnings, text, name, reason);
    else
        *value = v;
}

void tv_uac_set_bps_from_string(const char* text, const char* name, const char* values, uint64_t* value,
                                tv_uac_warning** warnings) {
    if (!text || is_null_text(text)) return;
    char buf[TV_UAC_TEXT_MAX];
    const char* t = text;
    tv_uac_lookup_translate(&t, labels_after_scale(values), buf, NULL);
    const char* reason = NULL;
    uint64_t v = 0;
    if (tv_uac_bps_from_string(t, &v, &reason, power2_of(values)) != TV_OK)
        timed_warning(warnings, text, name, reason);
    else
        *value = v;
}

/* ---- ranges ------------------------------------------------------------------- */

void tv_uac_set_range_from_string(const char* text, const char* name, const char* values, tv_uac_range* value,
                                  tv_uac_warning** warnings) {
    if (!text || is_null_text(text)) return;
    /* "5" sets both bounds to 5, "5:10" sets them apart, "5:" has no upper bound and ":10" no
       lower one. Scale and labels apply to each bound separately. */
    const char* colon = strchr(text, ':');
    if (!colon) {
        int64_t v = value->low;
        /* set_int64 reports whether it replaced v. On a bad number neither bound is touched;
           storing v regardless would pull high down to the old low. */
        if (set_int64(text, name, values, &v, warnings)) value->low = value->high = v;
        return;
    }
    char low[TV_UAC_TEXT_MAX], high[TV_UAC_TEXT_MAX];
    size_t ln = (size_t)(colon - text);
    if (ln >= sizeof low || strlen(colon + 1) >= sizeof high) {
        numeric_warning(warnings, name, text, R_RANGE, "%lld", value->low, 0);
        return;
    }
    memcpy(low, text, ln);
    low[ln] = '\0';
    strcpy(high, colon + 1);
    char tl[TV_UAC_TEXT_MAX], th[TV_UAC_TEXT_MAX];
    tv_uac_trim_copy(low, tl, sizeof tl);
    tv_uac_trim_copy(high, th, sizeof th);
    /* An empty side means no bound and is stored as the extreme of int64_t. Each side is parsed by
       itself, so when one is malformed that bound keeps its current value while the other may
       still change. */
    if (*th)
        tv_uac_set_int64_from_string(th, name, values, &value->high, warnings);
    else
        value->high = INT64_MAX;
    if (*tl)
        tv_uac_set_int64_from_string(tl, name, values, &value->low, warnings);
    else
        value->low = INT64_MIN;
}

/* ---- strings and string lists ----------------------------------------------------- */

tv_err_t tv_uac_escape_string_for_xml(char* dest, const char* text, size_t capacity) {
    /* capacity counts the terminator. A null text is written as an empty one, and dest is
       terminated on every path past this test. */
    if (!dest || !capacity) return TV_EINVAL;
    size_t o = 0;
    const char* start = text ? text : "";
    for (const char* p = start; *p; p++) {
        /* ">" only where it would close "]]>", which is not well-formed
         * character data; everywhere else it stays as written. */
        const int closes_cdata = *p == '>' && p - start >= 2 && p[-1] == ']' && p[-2] == ']';
        const char* rep = *p == '"'      ? "&quot;"
                          : *p == '&'    ? "&amp;"
                          : *p == '<'    ? "&lt;"
                          : closes_cdata ? "&gt;"
                                         : NULL;
        size_t n = rep ? strlen(rep) : 1;
        /* Tested for the whole replacement before anything is copied, so a result that is cut
           short never ends inside an entity. The greater-or-equal leaves the byte for the
           terminator: "&" turns into five characters and needs a capacity of 6. */
        if (o + n >= capacity) {
            dest[o] = '\0';
            return TV_EBUFFER;
        }
        if (rep)
            memcpy(dest + o, rep, n);
        else
            dest[o] = *p;
        o += n;
    }
    dest[o] = '\0';
    return TV_OK;
}

/* A list is one block of strings laid end to end, closed by a string that holds only
   TV_UAC_LIST_END. The item after this one starts right behind its terminator. The pointer
   returned lies inside the list and must not be freed by itself. */
const char* tv_uac_string_list_next(const char* item) {
    if (!item || *item == TV_UAC_LIST_END) return NULL;
    const char* next = item + strlen(item) + 1;
    return (*next == TV_UAC_LIST_END && next[1] == '\0') ? NULL : next;
}

/* 1 when item is the end marker. */
static int is_list_end(const char* item) { return item[0] == TV_UAC_LIST_END && item[1] == '\0'; }

/* Counts the bytes of the whole block, as needed to copy it. The end marker must be present, since
   the walk stops only there. */
size_t tv_uac_string_list_size(const char* list) {
    if (!list) return 0;
    const char* p = list;
    while (!is_list_end(p)) p += strlen(p) + 1;
    /* The 2 stands for the end marker and its terminator. The items "ab" and "c" take 3 + 2 bytes,
       so the size is 7, and a list without items has size 2. */
    return (size_t)(p - list) + 2;
}

/* Fills array with pointers into list and closes it with NULL, so the array is valid only as long
   as the list is. A null list gives an array that holds just the NULL. */
tv_err_t tv_uac_string_list_item_to_array(const char* list, const char** array, size_t length) {
    if (length == 0) {
        tv_log_err("tv_uac_string_list_item_to_array() arrlen cannot be 0");
        return TV_EINVAL;
    }
    size_t n = 0;
    for (const char* p = list; p && !is_list_end(p); p += strlen(p) + 1) {
        /* One slot is kept for the closing NULL, so an array of 3 takes two items. When there are
           more, the first ones stay in the array and TV_EBUFFER tells the caller that it is
           incomplete. */
        if (n + 1 >= length) {
            array[n] = NULL;
            return TV_EBUFFER;
        }
        array[n++] = p;
    }
    array[n] = NULL;
    return TV_OK;
}

/* out must hold TV_UAC_TEXT_MAX bytes. The items "a" and "b" become
   "<item>a</item><item>b</item>"; an item_index above 0 selects another tag. A null list gives an
   empty text and TV_OK. */
tv_err_t tv_uac_string_list_to_xml(const char* list, char* out, int item_index) {
    const char* tag = tv_uac_tag_name(item_index > 0 ? item_index : tv_uac_tag_index("item"));
    if (!tag) tag = "item";
    size_t len = 0;
    out[0] = '\0';
    for (const char* p = list; p && !is_list_end(p); p += strlen(p) + 1) {
        char esc[TV_UAC_TEXT_MAX];
        if (tv_uac_escape_string_for_xml(esc, p, sizeof esc) != TV_OK) return TV_EBUFFER;
        int n = snprintf(out + len, TV_UAC_TEXT_MAX - len, "<%s>%s</%s>", tag, esc, tag);
        /* snprintf may have written part of an element, so the text is cut back to the last
           complete one before the error is returned. */
        if (n < 0 || len + (size_t)n >= TV_UAC_TEXT_MAX) {
            out[len] = '\0';
            return TV_EBUFFER;
        }
        len += (size_t)n;
    }
    return TV_OK;
}

/* Builds the list block from the child elements named by item_index, or by "item" when it is not
   above 0. The caller owns the result and releases it with free, as tv_uac_option_release_value
   does. NULL means that no item qualified or that memory ran out. */
char* tv_uac_string_list_from_element(xmlNodePtr element, int item_index, const tv_tree* vars) {
    tv_tree* own = NULL;
    if (!vars) {
        /* Without variables an empty tree stands in for them, so the items are still judged by the
           fitness functions. It belongs to this function and has to be freed on both ways out. */
        if (tv_strtree_create(&own) != TV_OK) return NULL;
        vars = own;
    }
    int path[2] = {item_index > 0 ? item_index : tv_uac_tag_index("item"), TV_UAC_PATH_END};
    xmlNodePtr start[2] = {element, NULL};
    /* First pass: sizes of the items whose fitness is not negative. */
    size_t size = 2;
    int count = 0;
    /* The same search runs twice: the first pass adds up the bytes, the second fills the block.
       Both must skip and trim alike, or the size would not fit the contents. size starts at 2 for
       the end marker and its terminator. */
    for (int pass = 0; pass < 2; pass++) {
        char* list = NULL;
        char* w = NULL;
        if (pass == 1) {
            if (count == 0) break;
            list = TV_UAC_MALLOC(size, "String list buffer.  String list will not be available");
            if (!list) break;
            w = list;
        }
        parse_xml_search* h = NULL;
        int total = 0;
        for (xmlNodePtr n =
                 parse_xml_get_first_matching_node_array(start, &h, path, vars, tv_uac_get_fitness_functions(), &total);
             n; n = parse_xml_get_next_matching_node(h, &total)) {
            /* A negative fitness means that the conditions on the item do not hold for these
               variables, so it is left out of both passes. */
            if (total < 0) continue;
            const char* t = tv_uac_xml_node_text(n);
            char trimmed[TV_UAC_TEXT_MAX];
            tv_uac_trim_copy(t ? t : "", trimmed, sizeof trimmed);
            size_t len = strlen(trimmed);
            if (pass == 0) {
                size += len + 1;
                count++;
            } else if ((size_t)(w - list) + len + 3 <= size) {
                /* The condition above keeps room for the item's terminator and the two bytes of
                   the end marker, so the marker written after the loop stays within the block. */
                memcpy(w, trimmed, len + 1);
                w += len + 1;
            }
        }
        if (h) parse_xml_free_search_handle(h);
        if (pass == 1) {
            w[0] = TV_UAC_LIST_END;
            w[1] = '\0';
            if (own) TV_IGNORE_RESULT(tv_tree_free(own, NULL), "releasing memory or a library: nothing to recover");
            return list;
        }
    }
    if (own) TV_IGNORE_RESULT(tv_tree_free(own, NULL), "releasing memory or a library: nothing to recover");
    return NULL;
}

/* Reads a string option from a text (null: the element has none). */
static void string_from_text(int type, const char* text, char** value, const tv_tree* vars) {
    /* What a missing text does depends on the type. A plain string becomes the empty marker unless
       it already has a value, a blankable one becomes the blank marker whatever it held, and a
       trimmed one keeps its value. The string replaced by this function is not freed here. */
    if (!text) {
        if (type == TV_UAC_CHAR_PTR && !*value) *value = tv_uac_empty_text;
        if (type == TV_UAC_BLANKABLE_CHAR_PTR) *value = tv_uac_blank_marker;
        return;
    }
    /* For trimmed and blankable strings the null text leaves the current value in place. For a
       plain string it is an assignment of NULL, which is made further down. */
    if (type != TV_UAC_CHAR_PTR && is_null_text(text)) return;
    char* expanded = NULL;
    /* Expansion is tried only when there are variables and the text contains "$(", so ordinary
       strings cost no buffer. If it fails, the text is used as it was written. */
    if (vars && strstr(text, "$(")) {
        expanded = malloc(EXPAND_MAX);
        if (expanded && tv_expand_variables(text, expanded, EXPAND_MAX, vars, NULL) == TV_OK) {
            text = expanded;
        } else {
            /* A secret being read is never logged in the clear. */
            tv_log_msg("Missing string variables.  Entire string left untranslated (%s)",
                       tv_uac_mask_active() ? "***" : text);
        }
    }
    if (type == TV_UAC_CHAR_PTR) {
        /* Tested after the expansion, so a variable that expands to the null text also clears the
           option. */
        if (is_null_text(text))
            *value = NULL;
        else {
            char* copy = TV_UAC_STRDUP(text, "Duplicate of XML node string data in config file");
            if (copy) *value = copy;
        }
    } else {
        /* The trimming also comes after the expansion, so white space brought in by a variable at
           either end is removed as well. */
        const char* b = text;
        while (isspace((unsigned char)*b)) b++;
        size_t n = strlen(b);
        while (n && isspace((unsigned char)b[n - 1])) n--;
        char* copy = TV_UAC_MALLOC(n + 1, "Trimmed char buffer.  String will not be available");
        if (copy) {
            memcpy(copy, b, n);
            copy[n] = '\0';
            *value = copy;
        }
    }
    /* text may point into this buffer, so it can be freed only once the copy has been made. */
    free(expanded);
}

/* ---- dispatch by type ------------------------------------------------------------------ */

size_t tv_uac_value_size(int type) {
    /* The sizes must match the fields that the options point to, because tv_uac_value_copy uses
       them for its memcpy. Strings, lists and cron entries are held by pointer. 0 marks an unknown
       type. */
    switch (type) {
    case TV_UAC_LOOKUP:
    case TV_UAC_BOOLEAN:
    case TV_UAC_INT32:
    case TV_UAC_UINT32:
    case TV_UAC_OCTAL32: return 4;
    case TV_UAC_INT64:
    case TV_UAC_UINT64:
    case TV_UAC_BPS: return 8;
    case TV_UAC_DOUBLE: return sizeof(double);
    case TV_UAC_TIME: return sizeof(tv_uac_time);
    case TV_UAC_RANGE: return sizeof(tv_uac_range);
    case TV_UAC_CHAR_PTR:
    case TV_UAC_TRIMMED_CHAR_PTR:
    case TV_UAC_BLANKABLE_CHAR_PTR:
    case TV_UAC_STRING_LIST:
    case TV_UAC_CRON: return sizeof(void*);
    default: return 0;
    }
}

void tv_uac_parse_text_into(int type, const char* text, const char* name, const char* values, int item_index,
                            void* value, tv_uac_warning** warnings) {
    (void)item_index;
    char t[NUMERIC_TEXT];
    /* This comparison relies on the order of the type constants, where the numeric types run up to
       TV_UAC_BPS; the range type lies after the strings and is named by itself. The other types do
       not use t, so it stays unset for them. */
    if (type <= TV_UAC_BPS || type == TV_UAC_RANGE) tv_uac_trim_copy(text ? text : "", t, sizeof t);
    switch (type) {
    case TV_UAC_LOOKUP: tv_uac_set_int_from_string(t, name, values, value, warnings); break;
    case TV_UAC_BOOLEAN: tv_uac_set_boolean_from_string(t, name, values, value, warnings); break;
    case TV_UAC_INT64: tv_uac_set_int64_from_string(t, name, values, value, warnings); break;
    case TV_UAC_UINT64: tv_uac_set_u64_from_string(t, name, values, value, warnings); break;
    case TV_UAC_INT32: tv_uac_set_int32_from_string(t, name, values, value, warnings); break;
    case TV_UAC_UINT32: tv_uac_set_uint_from_string(t, name, values, value, warnings); break;
    case TV_UAC_OCTAL32: tv_uac_set_octal_from_string(t, name, values, value, warnings); break;
    case TV_UAC_DOUBLE: tv_uac_set_double_from_string(t, name, values, value, warnings); break;
    case TV_UAC_TIME: tv_uac_set_time_from_string(t, name, values, value, warnings); break;
    case TV_UAC_BPS: tv_uac_set_bps_from_string(t, name, values, value, warnings); break;
    case TV_UAC_RANGE: tv_uac_set_range_from_string(t, name, values, value, warnings); break;
    case TV_UAC_CHAR_PTR:
    case TV_UAC_TRIMMED_CHAR_PTR:
    case TV_UAC_BLANKABLE_CHAR_PTR: {
        /* An empty text is what an element without text gives. */
        const char* s = text;
        /* Trimmed and blankable strings count as missing when they hold nothing but white space; a
           plain string counts as missing only when it has no characters, so blanks in it are kept. */
        if (type != TV_UAC_CHAR_PTR && s) {
            const char* b = s;
            while (isspace((unsigned char)*b)) b++;
            if (!*b) s = NULL;
        } else if (s && !*s) {
            s = NULL;
        }
        /* No variables are passed, so a "$(" in the text is stored as written. Only
           tv_uac_read_element_into expands it. */
        string_from_text(type, s, value, NULL);
        break;
    }
    /* String lists and cron entries end up here and are left unchanged, since they are read from
       an element and not from a flat text. */
    default: break;
    }
}

void tv_uac_read_element_into(int type, xmlNodePtr element, const char* values, int item_index, void* value,
                              const void* default_value, tv_uac_warning** warnings, const tv_tree* vars) {
    (void)default_value;
    const char* text = tv_uac_xml_node_text(element);
    const char* name = type == TV_UAC_BOOLEAN ? "xml" : tv_uac_node_name(element);
    switch (type) {
    case TV_UAC_CHAR_PTR:
    case TV_UAC_TRIMMED_CHAR_PTR:
    /* A missing text is passed on for strings, because string_from_text gives it a meaning of its
       own; the numeric types below ignore it. */
    case TV_UAC_BLANKABLE_CHAR_PTR: string_from_text(type, text, value, vars); return;
    case TV_UAC_CRON: {
        tv_uac_cron* c = tv_uac_cron_from_element(element, values, warnings, vars);
        /* The pointer is replaced only when an entry could be built, so an element that yields
           nothing leaves the current value. The string list below follows the same rule. */
        if (c) *(tv_uac_cron**)value = c;
        return;
    }
    case TV_UAC_STRING_LIST: {
        char* l = tv_uac_string_list_from_element(element, item_index, vars);
        if (l) *(char**)value = l;
        return;
    }
    default:
        if (!text) return; /* no text: the value stays */
        tv_uac_parse_text_into(type, text, name ? name : "xml", values, item_index, value, warnings);
    }
}

tv_err_t tv_uac_option_release_value(int type, void* value, const void* default_value) {
    switch (type) {
    case TV_UAC_CHAR_PTR:
    case TV_UAC_TRIMMED_CHAR_PTR:
    case TV_UAC_BLANKABLE_CHAR_PTR:
    case TV_UAC_STRING_LIST: {
        char** s = value;
        const char* d = default_value ? *(char* const*)default_value : NULL;
        /* A pointer equal to the default's belongs to the defaults object, and the two markers are
           static, so none of these may be freed. The field is cleared in every case, which makes a
           second release do nothing. */
        if (*s && *s != d && *s != tv_uac_empty_text && *s != tv_uac_blank_marker) free(*s);
        *s = NULL;
        return TV_OK;
    }
    case TV_UAC_CRON:
        tv_uac_cron_release(value, default_value ? *(tv_uac_cron* const*)default_value : NULL);
        return TV_OK;
    /* The other known types hold nothing beyond their own storage, so there is nothing to release;
       only an unknown type is an error. */
    default: return (type >= 0 && type < TV_UAC_TYPE_COUNT) ? TV_OK : TV_EINVAL;
    }
}

/* Afterwards dest can be released independently of src. What dest held before is overwritten
   without being released, and when memory runs out dest is left as it was. default_value must be
   the same default that is later given to tv_uac_option_release_value, since shared pointers are
   recognised by it. */
tv_err_t tv_uac_value_copy(int type, void* dest, const void* src, const void* default_value) {
    size_t size = tv_uac_value_size(type);
    if (!size) return TV_EINVAL;
    /* The default's pointer, for the types that hold one. */
    const void* def = default_value && size == sizeof(void*) && type >= TV_UAC_CHAR_PTR && type <= TV_UAC_STRING_LIST
                          ? *(void* const*)default_value
                          : NULL;
    switch (type) {
    case TV_UAC_CHAR_PTR:
    case TV_UAC_TRIMMED_CHAR_PTR:
    case TV_UAC_BLANKABLE_CHAR_PTR:
    case TV_UAC_STRING_LIST: {
        char* s = *(char* const*)src;
        char* copy = s;
        /* The default's string and the markers are shared instead of copied, so the release can
           still recognise them by address. A string list needs its own size function because
           strlen would stop after the first item. */
        if (s && s != def && s != tv_uac_empty_text && s != tv_uac_blank_marker) {
            size_t n = type == TV_UAC_STRING_LIST ? tv_uac_string_list_size(s) : strlen(s) + 1;
            copy = TV_UAC_MALLOC(n, "Copy of an option value");
            if (!copy) return TV_ENOMEM;
            memcpy(copy, s, n);
        }
        *(char**)dest = copy;
        return TV_OK;
    }
    case TV_UAC_CRON: {
        tv_uac_cron* c = *(tv_uac_cron* const*)src;
        tv_uac_cron* copy = c;
        if (c && c != def) {
            copy = tv_uac_cron_alloc();
            if (!copy) return TV_ENOMEM;
            memcpy(copy->entries, c->entries, sizeof c->entries);
            copy->count = c->count;
            /* A failed copy of the text does not fail the whole copy, since the entries are
               already there. owns_text is set only when there is a text to free. */
            if (c->text) {
                copy->text = TV_UAC_STRDUP(c->text, "CRON human to machine readable workspace");
                copy->owns_text = copy->text != NULL;
            }
        }
        *(tv_uac_cron**)dest = copy;
        return TV_OK;
    }
    default: memcpy(dest, src, size); return TV_OK;
    }
}

/* ---- to text ---------------------------------------------------------------------------- */

static void scaled_to_text(int64_t v, const char* values, int is_unsigned, char* out) {
    /* Divides by the scale before looking for a label, because labels stand for the unscaled
       number: with "1024;big:64" the stored 65536 becomes 64 and is written as "big". */
    int64_t scale = int_scale(values);
    const char* list = labels_after_scale(values);
    if (is_unsigned)
        tv_uac_value_to_label((int64_t)((uint64_t)v / (uint64_t)scale), out, list, "%llu", "0x%llX");
    else
        tv_uac_value_to_label(v / scale, out, list, "%lld", "0x%llX");
}

/* Turns a stored value into the text that its setter reads, with labels and scale applied. out
   must hold TV_UAC_TEXT_MAX bytes. null_text writes the null text whatever the value is. */
tv_err_t tv_uac_option_to_text(int type, const void* value, int null_text, char* out, const char* values) {
    out[0] = '\0';
    if (null_text) {
        strcpy(out, TV_UAC_NULL_TEXT);
        return TV_OK;
    }
    switch (type) {
    /* A lookup list has no scale, so the whole list is searched; using labels_after_scale here
       would drop its first entry. */
    case TV_UAC_LOOKUP: tv_uac_value_to_label(*(const int32_t*)value, out, values, "%lld", "0x%llX"); return TV_OK;
    case TV_UAC_INT32: scaled_to_text(*(const int32_t*)value, values, 0, out); return TV_OK;
    case TV_UAC_INT64: scaled_to_text(*(const int64_t*)value, values, 0, out); return TV_OK;
    case TV_UAC_UINT32: scaled_to_text(*(const uint32_t*)value, values, 1, out); return TV_OK;
    case TV_UAC_UINT64: scaled_to_text((int64_t) * (const uint64_t*)value, values, 1, out); return TV_OK;
    /* 493 is written as "755", and numbers below 0100 are filled up to three digits. The second
       format lets a label match whose value is written with a leading zero, such as "0755". */
    case TV_UAC_OCTAL32: tv_uac_value_to_label(*(const uint32_t*)value, out, values, "%03llo", "0%llo"); return TV_OK;
    case TV_UAC_DOUBLE: {
        double v = *(const double*)value / double_scale(values);
        char plain[64];
        snprintf(plain, sizeof plain, "%g", v);
        const char* list = labels_after_scale(values);
        const char* hit = NULL;
        /* The label whose value text reads as the same number. */
        for (const char* p = list ? strchr(skip_quotes(list), ':') : NULL; p; p = strchr(p + 1, ':')) {
            /* strtod gives 0 for a text that is no number, so without the digit test such a text
               would match the value 0. The index steps over a minus sign to look at the first
               digit. */
            if (strtod(p + 1, NULL) == v && isdigit((unsigned char)p[1 + (p[1] == '-')])) {
                hit = p;
                break;
            }
        }
        if (hit) {
            const char* b = hit;
            const char* start = skip_quotes(list);
            while (b > start && b[-1] != ';') b--;
            snprintf(out, TV_UAC_TEXT_MAX, "%.*s", (int)(hit - b), b);
        } else {
            strcpy(out, plain);
        }
        return TV_OK;
    }
    case TV_UAC_BOOLEAN: {
        int32_t v = *(const int32_t*)value;
        const char* l = values ? skip_quotes(values) : NULL;
        const char* colon = l ? strchr(l, ':') : NULL;
        /* The same layout that tv_uac_set_boolean_from_string reads: the label for false before
           the colon, the label for true after it up to a closing quote. A list without a colon
           falls back to "true" and "false". */
        if (colon) {
            if (v)
                snprintf(out, TV_UAC_TEXT_MAX, "%.*s", (int)strcspn(colon + 1, "\""), colon + 1);
            else
                snprintf(out, TV_UAC_TEXT_MAX, "%.*s", (int)(colon - l), l);
        } else {
            strcpy(out, v ? "true" : "false");
        }
        return TV_OK;
    }
    case TV_UAC_TIME: {
        const tv_uac_time* t = value;
        tv_uac_time_to_text(t->sec, t->usec, 4, out);
        return TV_OK;
    }
    case TV_UAC_BPS: tv_uac_bps_to_text(*(const uint64_t*)value, out, power2_of(values)); return TV_OK;
    case TV_UAC_CHAR_PTR:
    case TV_UAC_TRIMMED_CHAR_PTR:
    case TV_UAC_BLANKABLE_CHAR_PTR: {
        const char* s = *(char* const*)value;
        if (!s) {
            strcpy(out, TV_UAC_NULL_TEXT);
            return TV_OK;
        }
        return tv_uac_escape_string_for_xml(out, s, TV_UAC_TEXT_MAX);
    }
    case TV_UAC_STRING_LIST: {
        const char* s = *(char* const*)value;
        if (!s) {
            strcpy(out, TV_UAC_NULL_TEXT);
            return TV_OK;
        }
        /* The items go under the option's own item element, so what is
         * written reads back into the same option. */
        return tv_uac_string_list_to_xml(s, out, values ? tv_uac_tag_index(values) : 0);
    }
    case TV_UAC_CRON: return tv_uac_cron_to_text(*(tv_uac_cron* const*)value, out, values);
    case TV_UAC_RANGE: {
        const tv_uac_range* r = value;
        char part[TV_UAC_TEXT_MAX];
        size_t len = 0;
        /* An open lower bound is written as nothing, so the text starts with the colon: no lower
           bound and an upper one of 5 gives ":5". The second test covers both bounds at INT64_MIN,
           which would otherwise give an empty text. */
        if (r->low != INT64_MIN || r->high == INT64_MIN) {
            scaled_to_text(r->low, values, 0, part);
            len += (size_t)snprintf(out + len, TV_UAC_TEXT_MAX - len, "%s", part);
        }
        /* Equal bounds are written as one number without a colon, which the setter reads back into
           both. An open upper bound ends the text with the colon, as in "5:". */
        if (r->low != r->high) {
            len += (size_t)snprintf(out + len, TV_UAC_TEXT_MAX - len, ":");
            if (r->high != INT64_MAX) {
                scaled_to_text(r->high, values, 0, part);
                snprintf(out + len, TV_UAC_TEXT_MAX - len, "%s", part);
            }
        }
        return TV_OK;
    }
    default: return TV_EINVAL;
    }
}

/* ---- checkers ------------------------------------------------------------------------------ */

static tv_err_t check_i64(const char* text, const char* list, const char** reason, int64_t* v) {
    char buf[TV_UAC_TEXT_MAX];
    const char* t = text;
    /* A label passes without its number being looked at, and *v then keeps what the caller put
       there. tv_uac_check_text starts it at 0, so its range tests accept a label. */
    if (tv_uac_lookup_translate(&t, list, buf, NULL) == TV_OK) return TV_OK;
    const char* end = NULL;
    tv_err_t rc = tv_str_to_number(t, v, &end);
    return tv_uac_numeric_result(rc, end, reason, 0);
}

/* Accepts digits with at most one period, and white space around them. "5." and ".5" pass, while
   "." is refused for having no digit. */
static tv_err_t check_double(const char* text, const char** reason) {
    while (isspace((unsigned char)*text)) text++;
    if (!*text) return *reason = "Empty value", TV_EINVAL;
    int dots = 0, digits = 0;
    const char* p = text;
    for (; *p && !isspace((unsigned char)*p); p++) {
        if (*p == '.') {
            if (++dots > 1) return *reason = "Mutiple decimal points", TV_EINVAL;
        } else if (isdigit((unsigned char)*p)) {
            digits++;
        } else {
            return *reason = "Invalid char", TV_EINVAL;
        }
    }
    for (; *p; p++)
        if (!isspace((unsigned char)*p)) return *reason = "Invalid characters after the number", TV_EINVAL;
    if (!digits) return *reason = "Just a period with no numeric digits", TV_EINVAL;
    return TV_OK;
}

/* The item-element grammar of string lists: tags without attributes, each
 * opened and closed (or self-closed), white space between them. */
static tv_err_t check_string_list(const char* text, const char** reason) {
    /* Each turn of the loop takes one item element, so a text of nothing but white space is a
       valid, empty list. What stands between the tags is not examined. */
    const char* p = text;
    for (;;) {
        while (isspace((unsigned char)*p)) p++;
        if (!*p) return TV_OK;
        if (*p != '<') return *reason = "Data needs to be inside XML tags.", TV_EINVAL;
        p++;
        const char* name = p;
        while (isalnum((unsigned char)*p) || *p == '_' || *p == '-' || *p == '.') p++;
        size_t nlen = (size_t)(p - name);
        if (!nlen) return *reason = "Unexpected XML tag", TV_EINVAL;
        /* A self-closed element such as "<item/>" has no closing tag to look for, so the loop goes
           straight on to the next item. */
        if (*p == '/') {
            if (p[1] != '>') return *reason = "Malformed self-terminated XML tag", TV_EINVAL;
            p += 2;
            continue;
        }
        if (*p != '>') return *reason = "Unexpected data in opening tag (No attributes allowed)", TV_EINVAL;
        p++;
        while (*p && *p != '<') p++;
        if (!*p) return *reason = "Missing terminating XML tag.", TV_EINVAL;
        if (p[1] != '/')
            return *reason = "Each opening XML tag must be followed by a matching closing tag (no nested tags allowed)",
                   TV_EINVAL;
        p += 2;
        /* Comparing nlen characters alone would let "<item>" be closed by "</items>", so the next
           character must not continue the name. */
        if (strncmp(p, name, nlen) != 0 || isalnum((unsigned char)p[nlen]) || p[nlen] == '_')
            return *reason = "Mismatched closing tag.", TV_EINVAL;
        p += nlen;
        if (*p != '>') return *reason = "Unexpected data in closing tag (No attributes allowed)", TV_EINVAL;
        p++;
    }
}

/* Tests whether a text would be acceptable without changing an option. reason may be null. msg,
   when given, must hold TV_UAC_MESSAGE_MAX bytes, and *reason may then point into it, so msg has
   to live as long as the reason is used. */
tv_err_t tv_uac_check_text(int type, const char* text, const char* values, const char** reason, char* msg) {
    const char* dummy;
    if (!reason) reason = &dummy;
    *reason = NULL;
    if (msg) msg[0] = '\0';
    if (!text) text = "";
    int64_t v = 0;
    tv_err_t rc;
    switch (type) {
    case TV_UAC_LOOKUP: {
        char own[TV_UAC_MESSAGE_MAX];
        char* m = msg ? msg : own;
        if (tv_uac_lookup_find(text, values, m, NULL) == TV_OK) return TV_OK;
        *reason = m;
        int32_t i32;
        const char* end = NULL;
        rc = tv_str_to_int32(text, &i32, &end);
        /* A number that is not in the list is accepted as well, matching
           tv_uac_set_int_from_string, which parses any text that is no label. */
        if (tv_uac_numeric_result(rc, end, &dummy, 0) == TV_OK) return TV_OK;
        return TV_EINVAL;
    }
    case TV_UAC_BOOLEAN: {
        tv_uac_warning* w = NULL;
        /* 2 is a value that the boolean setter does not store, so finding it unchanged afterwards
           means that the text was not recognised. This keeps the accepted spellings in one place. */
        int32_t probe = 2;
        const char* l = values ? skip_quotes(values) : NULL;
        /* A list without a colon is passed as NULL, because the setter would return early on it
           and the probe would make every text look wrong. */
        tv_uac_set_boolean_from_string(text, "check", l && strchr(l, ':') ? values : NULL, &probe, NULL);
        (void)w;
        if (probe != 2) return TV_OK;
        if (l && strchr(l, ':')) {
            if (msg) {
                snprintf(msg, TV_UAC_MESSAGE_MAX, "Not in custom list of allowable values (%s)", values);
                *reason = msg;
            } else {
                *reason = "Not in custom list of allowable values";
            }
        } else {
            *reason = "Not a recognizable boolean value (should start with yY1tT or nN0fF)";
        }
        return TV_EINVAL;
    }
    case TV_UAC_INT64:
    case TV_UAC_UINT64: return check_i64(text, labels_after_scale(values), reason, &v);
    case TV_UAC_INT32:
    case TV_UAC_UINT32:
        rc = check_i64(text, labels_after_scale(values), reason, &v);
        if (rc == TV_OK && ((type == TV_UAC_INT32 && (v < INT32_MIN || v > INT32_MAX)) ||
                            (type == TV_UAC_UINT32 && (v < 0 || v > (int64_t)UINT32_MAX)))) {
            char buf[TV_UAC_TEXT_MAX];
            const char* t = text;
            if (tv_uac_lookup_translate(&t, labels_after_scale(values), buf, NULL) != TV_OK) {
                *reason = R_RANGE;
                return TV_ERANGE;
            }
        }
        return rc;
    case TV_UAC_OCTAL32: {
        char buf[TV_UAC_TEXT_MAX];
        const char* t = text;
        if (tv_uac_lookup_translate(&t, values, buf, NULL) == TV_OK) return TV_OK;
        /* Has to be tested before the zeros are added, since "00" alone would parse as the number
           0 and an empty text would pass. */
        if (!*text) return *reason = "Empty string", TV_EINVAL;
        char oct[64];
        if (strlen(text) + 3 > sizeof oct) return *reason = R_RANGE, TV_ERANGE;
        snprintf(oct, sizeof oct, "00%s", text);
        uint32_t u;
        const char* end = NULL;
        rc = tv_str_to_uint32(oct, &u, &end);
        return tv_uac_numeric_result(rc, end, reason, 0);
    }
    case TV_UAC_DOUBLE: return check_double(text, reason);
    case TV_UAC_TIME: {
        tv_uac_time t;
        return tv_uac_time_from_string(text, &t, reason);
    }
    case TV_UAC_BPS: {
        uint64_t b;
        return tv_uac_bps_from_string(text, &b, reason, power2_of(values));
    }
    case TV_UAC_RANGE: {
        const char* colon = strchr(text, ':');
        char part[TV_UAC_TEXT_MAX];
        if (colon) {
            tv_uac_trim_copy(colon + 1, part, sizeof part);
            if (!*part) return *reason = R_MALFORMED, TV_EINVAL;
            rc = check_i64(part, labels_after_scale(values), reason, &v);
            if (rc != TV_OK) return rc;
            size_t n = (size_t)(colon - text);
            if (n >= sizeof part) return *reason = R_RANGE, TV_ERANGE;
            memcpy(part, text, n);
            part[n] = '\0';
            char low[TV_UAC_TEXT_MAX];
            tv_uac_trim_copy(part, low, sizeof low);
            if (!*low) return *reason = R_MALFORMED, TV_EINVAL;
            return check_i64(low, labels_after_scale(values), reason, &v);
        }
        return check_i64(text, labels_after_scale(values), reason, &v);
    }
    case TV_UAC_STRING_LIST: return check_string_list(text, reason);
    case TV_UAC_CRON: return tv_uac_cron_check(text, NULL, reason);
    case TV_UAC_CHAR_PTR:
    case TV_UAC_TRIMMED_CHAR_PTR:
    case TV_UAC_BLANKABLE_CHAR_PTR: return TV_OK;
    default: return TV_EINVAL;
    }
}

/* ---- renderers -------------------------------------------------------------------------------- */

tv_err_t tv_uac_render_text(int type, const char* text, char* out, const char* values) {
    /* Turns a flat text into the content of an XML element, without checking it against the type.
       out must hold TV_UAC_TEXT_MAX bytes. */
    if (!text) text = "";
    switch (type) {
    case TV_UAC_CHAR_PTR:
    case TV_UAC_TRIMMED_CHAR_PTR:
    case TV_UAC_BLANKABLE_CHAR_PTR: return tv_uac_escape_string_for_xml(out, text, TV_UAC_TEXT_MAX);
    case TV_UAC_STRING_LIST: {
        if (!*text || strcmp(text, TV_UAC_NULL_TEXT) == 0) {
            snprintf(out, TV_UAC_TEXT_MAX, "%s", text);
            return TV_OK;
        }
        /* The first character separates the pieces of the rest. */
        char sep = text[0];
        /* For a string list values names the item element. The text ",a,b" becomes
           "<item>a</item><item>b</item>", and "|a,b" gives a single item with the comma kept. */
        const char* tag = values && *values ? values : "item";
        size_t len = 0;
        out[0] = '\0';
        /* The loop has no condition because the last piece has no separator after it and must
           still be written. Two separators in a row, or one at the end, therefore give an empty
           item. */
        for (const char* p = text + 1;;) {
            const char* e = strchr(p, sep);
            size_t n = e ? (size_t)(e - p) : strlen(p);
            if (n >= TV_UAC_TEXT_MAX) return TV_EBUFFER;
            char piece[TV_UAC_TEXT_MAX], esc[TV_UAC_TEXT_MAX];
            memcpy(piece, p, n);
            piece[n] = '\0';
            if (tv_uac_escape_string_for_xml(esc, piece, sizeof esc) != TV_OK) return TV_EBUFFER;
            int w = snprintf(out + len, TV_UAC_TEXT_MAX - len, "<%s>%s</%s>", tag, esc, tag);
            /* Unlike tv_uac_string_list_to_xml, the partly written element is not cut off here, so
               out must not be used after TV_EBUFFER. */
            if (w < 0 || len + (size_t)w >= TV_UAC_TEXT_MAX) return TV_EBUFFER;
            len += (size_t)w;
            if (!e) break;
            p = e + 1;
        }
        return TV_OK;
    }
    case TV_UAC_CRON: return tv_uac_cron_render(text, out, values);
    default: snprintf(out, TV_UAC_TEXT_MAX, "%s", text); return TV_OK;
    }
}
