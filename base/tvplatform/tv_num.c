/* Number parsing: a checked parser that accumulates negatively so that the
 * smallest 64-bit value parses without overflow, and thin C runtime wrappers. */
#include "tv_num.h"

#include <ctype.h>
#include <stdlib.h>

/* Digit value of a character, 36 for "not a digit in any base". */
static int digit_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 36;
}

tv_err_t tv_str_to_number(const char* text, int64_t* value, const char** end) {
    if (!text || !value) return TV_EINVAL;
    const char* p = text;
    while (isspace((unsigned char)*p)) p++;
    int negative = 0;
    if (*p == '-') {
        negative = 1;
        p++;
    }
    int base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    } else if (p[0] == '0' && p[1] >= '0' && p[1] <= '9') {
        base = 8;
        p += 1;
    } else if (p[0] == '%') {
        base = 2;
        p += 1;
    }

    /* Accumulate as a negative number: its range is one larger than the
     * positive one, so INT64_MIN is reachable. */
    int64_t acc = 0;
    int digits = 0;
    tv_err_t rc = TV_OK;
    for (;; p++) {
        int d = digit_value((unsigned char)*p);
        if (d >= base) break;
        digits++;
        if (rc) continue; /* keep consuming digits so the end pointer is right */
        if (acc < (INT64_MIN + d) / base) {
            rc = TV_ERANGE;
            continue;
        }
        acc = acc * base - d;
    }
    if (end) *end = p;
    if (!digits) return TV_EINVAL;
    if (rc) return rc;
    if (!negative) {
        if (acc == INT64_MIN) return TV_ERANGE;
        acc = -acc;
    }
    *value = acc;
    return TV_OK;
}

tv_err_t tv_str_to_int32(const char* text, int32_t* value, const char** end) {
    int64_t v;
    if (!value) return TV_EINVAL;
    tv_err_t rc = tv_str_to_number(text, &v, end);
    if (rc) return rc;
    if (v < INT32_MIN || v > INT32_MAX) return TV_ERANGE;
    *value = (int32_t)v;
    return TV_OK;
}

tv_err_t tv_str_to_uint32(const char* text, uint32_t* value, const char** end) {
    int64_t v;
    if (!value) return TV_EINVAL;
    tv_err_t rc = tv_str_to_number(text, &v, end);
    if (rc) return rc;
    if (v < 0 || v > (int64_t)UINT32_MAX) return TV_ERANGE;
    *value = (uint32_t)v;
    return TV_OK;
}

int32_t tv_str_to_int(const char* text) {
    int32_t v;
    return tv_str_to_int32(text, &v, NULL) ? 0 : v;
}

int64_t tv_str_to_int64(const char* text) {
    int64_t v;
    return tv_str_to_number(text, &v, NULL) ? 0 : v;
}

int tv_atoi(const char* text) { return atoi(text); }
long tv_atol(const char* text) { return atol(text); }
long long tv_atoll(const char* text) { return atoll(text); }
double tv_atof(const char* text) { return atof(text); }

uint64_t tv_htonll(uint64_t value) {
    unsigned char b[8];
    for (int i = 0; i < 8; i++) b[i] = (unsigned char)(value >> (56 - 8 * i));
    uint64_t out;
    __builtin_memcpy(&out, b, 8);
    return out;
}
