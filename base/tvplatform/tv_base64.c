/* Base64 (standard and URL-safe) and hexadecimal encoders and decoders. */
#include "tv_base64.h"

#include <stdlib.h>

#include "tv_log.h"

static const char k_std[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
static const char k_url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

/* Value of c in the standard alphabet, -1 outside it. */
static int std_value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

static int url_value(unsigned char c) {
    if (c == '-') return 62;
    if (c == '_') return 63;
    if (c == '+' || c == '/') return -1;
    return std_value(c);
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

tv_err_t tv_base64_decode_std(const char* text, size_t len, void* out, size_t out_size, size_t* out_len) {
    if ((!text && len) || !out) return TV_EINVAL;
    if (len % 4) return TV_EINVAL;
    if (len / 4 * 3 >= out_size) return TV_EBUFFER;
    unsigned char* o = out;
    size_t n = 0;
    for (size_t i = 0; i < len; i += 4) {
        char q[4];
        for (int k = 0; k < 4; k++) q[k] = i + k < len ? text[i + k] : '=';
        if (q[0] == '=') break;
        if (q[1] == '=') return TV_EINVAL;
        int v[4];
        for (int k = 0; k < 4; k++) {
            v[k] = q[k] == '=' ? 0 : std_value((unsigned char)q[k]);
            if (v[k] < 0) return TV_EINVAL;
        }
        if (n >= out_size) return TV_EBUFFER;
        o[n++] = (unsigned char)(v[0] << 2 | v[1] >> 4);
        if (q[2] == '=') break;
        if (n >= out_size) return TV_EBUFFER;
        o[n++] = (unsigned char)(v[1] << 4 | v[2] >> 2);
        if (q[3] == '=') break;
        if (n >= out_size) return TV_EBUFFER;
        o[n++] = (unsigned char)(v[2] << 6 | v[3]);
    }
    if (out_len) *out_len = n;
    return TV_OK;
}

tv_err_t tv_str_base64_to_buf(const char* text, size_t len, void* out, size_t out_size, size_t* out_len) {
    if ((!text && len) || !out) return TV_EINVAL;
    char* copy = malloc(len + 1);
    if (!copy) {
        tv_log_err("tv_str_base64_to_buf(): malloc failed");
        return TV_ENOMEM;
    }
    size_t n = 0;
    for (size_t i = 0; i < len; i++) {
        char c = text[i];
        if (c == '\t' || c == '\n' || c == '\r' || c == ' ') continue;
        if (c != '=' && std_value((unsigned char)c) < 0) {
            tv_log_err("tv_str_base64_to_buf(): illegal input char %c", c);
            free(copy);
            return TV_EINVAL;
        }
        copy[n++] = c;
    }
    tv_err_t rc = tv_base64_decode_std(copy, n, out, out_size, out_len);
    free(copy);
    return rc;
}

tv_err_t tv_base64_decode_lenient(const char* text, size_t len, void* out, size_t out_size, size_t* out_len) {
    if ((!text && len) || !out) return TV_EINVAL;
    unsigned char* o = out;
    size_t n = 0;
    unsigned acc = 0;
    int have = 0;
    for (size_t i = 0; i < len; i++) {
        int v = std_value((unsigned char)text[i]);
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
