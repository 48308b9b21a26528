/* Base64 (standard and URL-safe) and hexadecimal encoders and decoders. */
#include "tv_base64.h"

#include <stdlib.h>

#include "tv_log.h"

static const char k_std[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
static const char k_url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

/* Decoding table of the standard alphabet: the value of a character, or one
 * of the marks below (all with the top bit set, so that OR-ing four entries
 * tells at once whether they are all alphabet characters). */
enum { B64_INVALID = 0xFF, B64_PAD = 0xFE, B64_SPACE = 0xFD };

#define B64_ROW_INVALID                                                                                     \
    B64_INVALID, B64_INVALID, B64_INVALID, B64_INVALID, B64_INVALID, B64_INVALID, B64_INVALID, B64_INVALID, \
        B64_INVALID, B64_INVALID, B64_INVALID, B64_INVALID, B64_INVALID, B64_INVALID, B64_INVALID, B64_INVALID

static const unsigned char k_std_dec[256] = {
    /* 0x00 */ B64_INVALID,
    B64_INVALID,
    B64_INVALID,
    B64_INVALID,
    B64_INVALID,
    B64_INVALID,
    B64_INVALID,
    B64_INVALID,
    B64_INVALID,
    B64_SPACE,
    B64_SPACE,
    B64_INVALID,
    B64_INVALID,
    B64_SPACE,
    B64_INVALID,
    B64_INVALID,
    /* 0x10 */ B64_ROW_INVALID,
    /* 0x20 */ B64_SPACE,
    B64_INVALID,
    B64_INVALID,
    B64_INVALID,
    B64_INVALID,
    B64_INVALID,
    B64_INVALID,
    B64_INVALID,
    B64_INVALID,
    B64_INVALID,
    B64_INVALID,
    62,
    B64_INVALID,
    B64_INVALID,
    B64_INVALID,
    63,
    /* 0x30 */ 52,
    53,
    54,
    55,
    56,
    57,
    58,
    59,
    60,
    61,
    B64_INVALID,
    B64_INVALID,
    B64_INVALID,
    B64_PAD,
    B64_INVALID,
    B64_INVALID,
    /* 0x40 */ B64_INVALID,
    0,
    1,
    2,
    3,
    4,
    5,
    6,
    7,
    8,
    9,
    10,
    11,
    12,
    13,
    14,
    /* 0x50 */ 15,
    16,
    17,
    18,
    19,
    20,
    21,
    22,
    23,
    24,
    25,
    B64_INVALID,
    B64_INVALID,
    B64_INVALID,
    B64_INVALID,
    B64_INVALID,
    /* 0x60 */ B64_INVALID,
    26,
    27,
    28,
    29,
    30,
    31,
    32,
    33,
    34,
    35,
    36,
    37,
    38,
    39,
    40,
    /* 0x70 */ 41,
    42,
    43,
    44,
    45,
    46,
    47,
    48,
    49,
    50,
    51,
    B64_INVALID,
    B64_INVALID,
    B64_INVALID,
    B64_INVALID,
    B64_INVALID,
    /* 0x80 - 0xFF */ B64_ROW_INVALID,
    B64_ROW_INVALID,
    B64_ROW_INVALID,
    B64_ROW_INVALID,
    B64_ROW_INVALID,
    B64_ROW_INVALID,
    B64_ROW_INVALID,
    B64_ROW_INVALID,
};

/* Value of c in the standard alphabet, -1 outside it. */
static int std_value(unsigned char c) {
    unsigned char v = k_std_dec[c];
    return v < 64 ? v : -1;
}

static int url_value(unsigned char c) {
    if (c == '-') return 62;
    if (c == '_') return 63;
    if (c == '+' || c == '/') return -1;
    return std_value(c);
}

/* Four values (all below 64) into three bytes. */
static void put3(unsigned char* o, unsigned a, unsigned b, unsigned c, unsigned d) {
    unsigned v = a << 18 | b << 12 | c << 6 | d;
    o[0] = (unsigned char)(v >> 16);
    o[1] = (unsigned char)(v >> 8);
    o[2] = (unsigned char)v;
}

/* Writes the groups of len bytes; pad adds "=" to a short final group. */
static size_t encode_groups(const unsigned char* in, size_t len, char* out, const char* alphabet, int pad) {
    size_t o = 0, i = 0;
    for (; i + 3 <= len; i += 3) {
        unsigned v = (unsigned)in[i] << 16 | (unsigned)in[i + 1] << 8 | in[i + 2];
        out[o++] = alphabet[v >> 18 & 63];
        out[o++] = alphabet[v >> 12 & 63];
        out[o++] = alphabet[v >> 6 & 63];
        out[o++] = alphabet[v & 63];
    }
    if (len - i == 1) {
        unsigned v = (unsigned)in[i] << 16;
        out[o++] = alphabet[v >> 18 & 63];
        out[o++] = alphabet[v >> 12 & 63];
        if (pad) {
            out[o++] = '=';
            out[o++] = '=';
        }
    } else if (len - i == 2) {
        unsigned v = (unsigned)in[i] << 16 | (unsigned)in[i + 1] << 8;
        out[o++] = alphabet[v >> 18 & 63];
        out[o++] = alphabet[v >> 12 & 63];
        out[o++] = alphabet[v >> 6 & 63];
        if (pad) out[o++] = '=';
    }
    out[o] = '\0';
    return o;
}

tv_err_t tv_base64_encode(const void* data, size_t len, char* out, size_t out_size) {
    if (!out || (len && !data)) return TV_EINVAL;
    if (len == 0) {
        if (out_size == 0) return TV_EINVAL;
        out[0] = '\0';
        return TV_OK;
    }
    if (out_size <= 4 * ((len + 2) / 3)) return TV_EBUFFER;
    encode_groups(data, len, out, k_std, 1);
    return TV_OK;
}

tv_err_t tv_base64url_encode(const void* data, size_t len, char* out, size_t out_size) {
    if (!out || (len && !data)) return TV_EINVAL;
    if (len == 0) {
        if (out_size == 0) return TV_EINVAL;
        out[0] = '\0';
        return TV_OK;
    }
    size_t chars = len / 3 * 4 + (len % 3 ? len % 3 + 1 : 0);
    if (out_size < chars + 1) return TV_EBUFFER;
    encode_groups(data, len, out, k_url, 0);
    return TV_OK;
}

/* One group of the strict decoders whose characters are all alphabet or "="
 * (q holds the characters): the bytes it gives go to o. Returns the byte
 * count, or -1 when "=" stands where no padding may be; *stop is set when
 * the group ends the data. */
static int strict_group(const unsigned char q[4], unsigned char* o, int* stop) {
    *stop = 0;
    if (q[0] == '=') {
        *stop = 1;
        return 0;
    }
    if (q[1] == '=') return -1;
    unsigned v[4];
    for (int k = 0; k < 4; k++) v[k] = q[k] == '=' ? 0 : k_std_dec[q[k]];
    o[0] = (unsigned char)(v[0] << 2 | v[1] >> 4);
    if (q[2] == '=') {
        *stop = 1;
        return 1;
    }
    o[1] = (unsigned char)(v[1] << 4 | v[2] >> 2);
    if (q[3] == '=') {
        *stop = 1;
        return 2;
    }
    o[2] = (unsigned char)(v[2] << 6 | v[3]);
    return 3;
}

static int alphabet_or_pad(unsigned char c) { return k_std_dec[c] < 64 || c == '='; }

tv_err_t tv_base64_decode_std(const char* text, size_t len, void* out, size_t out_size, size_t* out_len) {
    if ((!text && len) || !out) return TV_EINVAL;
    if (len % 4) return TV_EINVAL;
    /* Checked once: every group below then fits. */
    if (len / 4 * 3 >= out_size) return TV_EBUFFER;
    const unsigned char* t = (const unsigned char*)text;
    unsigned char* o = out;
    size_t n = 0;
    for (size_t i = 0; i < len; i += 4) {
        unsigned a = k_std_dec[t[i]], b = k_std_dec[t[i + 1]], c = k_std_dec[t[i + 2]], d = k_std_dec[t[i + 3]];
        if (((a | b | c | d) & 0x80) == 0) {
            put3(o + n, a, b, c, d);
            n += 3;
            continue;
        }
        /* Padding or a stray character: the careful path. */
        int stop = 0;
        if (t[i] == '=') break;
        if (t[i + 1] == '=') return TV_EINVAL;
        for (int k = 0; k < 4; k++)
            if (!alphabet_or_pad(t[i + k])) return TV_EINVAL;
        int got = strict_group(t + i, o + n, &stop);
        if (got < 0) return TV_EINVAL;
        n += (size_t)got;
        if (stop) break;
    }
    if (out_len) *out_len = n;
    return TV_OK;
}

tv_err_t tv_str_base64_to_buf(const char* text, size_t len, void* out, size_t out_size, size_t* out_len) {
    if ((!text && len) || !out) return TV_EINVAL;
    /* One pass: white space is skipped, every other character checked, and
     * groups decoded as they complete while they fit. The outcome is that of
     * checking everything first and then decoding the characters kept
     * strictly: a stray character wins over a wrong length, which wins over
     * too small an output, which wins over misplaced padding. */
    const unsigned char* t = (const unsigned char*)text;
    unsigned char* o = out;
    unsigned char q[4];
    size_t kept = 0, n = 0;
    int qn = 0, stopped = 0, bad_pad = 0;
    for (size_t i = 0; i < len;) {
        /* Whole groups of alphabet characters, four at a time, until
         * anything else comes. */
        if (qn == 0 && !stopped) {
            size_t start = i;
            while (i + 4 <= len && n + 3 <= out_size) {
                unsigned a = k_std_dec[t[i]], b = k_std_dec[t[i + 1]], c = k_std_dec[t[i + 2]], d = k_std_dec[t[i + 3]];
                if ((a | b | c | d) & 0x80) break;
                put3(o + n, a, b, c, d);
                n += 3;
                i += 4;
            }
            kept += i - start;
            if (i >= len) break;
        }
        unsigned char ch = t[i++];
        unsigned char v = k_std_dec[ch];
        if (v == B64_SPACE) continue;
        if (v == B64_INVALID) {
            tv_log_err("tv_str_base64_to_buf(): illegal input char %c", (char)ch);
            return TV_EINVAL;
        }
        kept++;
        if (stopped || bad_pad) continue;
        q[qn++] = ch;
        if (qn < 4) continue;
        qn = 0;
        unsigned char group[3];
        int got = strict_group(q, group, &stopped);
        if (got < 0) {
            bad_pad = 1;
            continue;
        }
        /* Past the room the result is too small an output anyway. */
        for (int k = 0; k < got; k++)
            if (n < out_size) o[n++] = group[k];
    }
    if (kept % 4) return TV_EINVAL;
    if (kept / 4 * 3 >= out_size) return TV_EBUFFER;
    if (bad_pad) return TV_EINVAL;
    if (out_len) *out_len = n;
    return TV_OK;
}

tv_err_t tv_base64_decode_lenient(const char* text, size_t len, void* out, size_t out_size, size_t* out_len) {
    if ((!text && len) || !out) return TV_EINVAL;
    unsigned char* o = out;
    size_t n = 0;
    unsigned acc = 0;
    int have = 0;
    const unsigned char* t = (const unsigned char*)text;
    for (size_t i = 0; i < len; i++) {
        if (have == 0) {
            while (i + 4 <= len && n + 3 <= out_size) {
                unsigned a = k_std_dec[t[i]], b = k_std_dec[t[i + 1]], c = k_std_dec[t[i + 2]], d = k_std_dec[t[i + 3]];
                if ((a | b | c | d) & 0x80) break;
                put3(o + n, a, b, c, d);
                n += 3;
                i += 4;
            }
            if (i >= len) break;
        }
        int v = std_value(t[i]);
        if (v < 0) continue;
        acc = acc << 6 | (unsigned)v;
        if (++have == 4) {
            if (n + 3 > out_size) return TV_EBUFFER;
            o[n++] = (unsigned char)(acc >> 16);
            o[n++] = (unsigned char)(acc >> 8);
            o[n++] = (unsigned char)acc;
            acc = 0;
            have = 0;
        }
    }
    /* Pad the last group: two characters carry one byte, three carry two. */
    if (have >= 2) {
        acc <<= 6 * (4 - have);
        if (n + (size_t)(have - 1) > out_size) return TV_EBUFFER;
        o[n++] = (unsigned char)(acc >> 16);
        if (have == 3) o[n++] = (unsigned char)(acc >> 8);
    }
    if (out_len) *out_len = n;
    return TV_OK;
}

tv_err_t tv_base64_decode(const char* text, size_t len, void* out, size_t out_size, size_t* out_len) {
    if ((!text && len) || !out) return TV_EINVAL;
    if (len == 0) {
        if (out_len) *out_len = 0;
        return TV_OK;
    }
    if (len % 4 == 1) return TV_EINVAL;
    if (out_size < (len + 2) / 4 * 3) return TV_EBUFFER;
    unsigned char* o = out;
    size_t n = 0;
    for (size_t i = 0; i < len; i += 4) {
        size_t group = len - i < 4 ? len - i : 4;
        unsigned acc = 0;
        for (size_t k = 0; k < group; k++) {
            int v = url_value((unsigned char)text[i + k]);
            if (v < 0) return TV_EINVAL;
            acc = acc << 6 | (unsigned)v;
        }
        acc <<= 6 * (4 - group);
        o[n++] = (unsigned char)(acc >> 16);
        if (group >= 3) o[n++] = (unsigned char)(acc >> 8);
        if (group == 4) o[n++] = (unsigned char)acc;
    }
    if (out_len) *out_len = n;
    return TV_OK;
}

tv_err_t tv_hex_encode(const void* data, size_t len, char* out, size_t out_size) {
    static const char digits[] = "0123456789ABCDEF";
    if (!out || (len && !data)) return TV_EINVAL;
    if (out_size < 2 * len + 1) return TV_EBUFFER;
    const unsigned char* in = data;
    for (size_t i = 0; i < len; i++) {
        out[2 * i] = digits[in[i] >> 4];
        out[2 * i + 1] = digits[in[i] & 15];
    }
    out[2 * len] = '\0';
    return TV_OK;
}
