/* Base64 in the standard alphabet (padded) and the URL-safe alphabet
 * (unpadded), and upper-case hexadecimal. Output sizes are in bytes; encoders
 * terminate their output; nothing is written beyond the output size, though a
 * failing decoder may have written part of its output. */
#ifndef TV_BASE64_H
#define TV_BASE64_H

#include <stddef.h>

#include "tv_err.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Standard alphabet with "=" padding. TV_EBUFFER unless out_size is greater
 * than 4 * ceil(len / 3); TV_EINVAL for len 0 with out_size 0. */
TV_NODISCARD tv_err_t tv_base64_encode(const void* data, size_t len, char* out, size_t out_size);

/* URL-safe alphabet, no padding. TV_EBUFFER unless out_size holds the characters
 * and the terminator. */
TV_NODISCARD tv_err_t tv_base64url_encode(const void* data, size_t len, char* out, size_t out_size);

/* Strict standard decoding after dropping tab, line feed, carriage return and
 * blank; any other character outside the alphabet and "=" is logged and gives
 * TV_EINVAL. The findings rank as if everything were checked first: a stray
 * character, then a length that is not a multiple of 4 (TV_EINVAL), then too
 * small an output (TV_EBUFFER), then misplaced padding (TV_EINVAL). */
TV_NODISCARD tv_err_t tv_str_base64_to_buf(const char* text, size_t len, void* out, size_t out_size, size_t* out_len);

/* Strict standard decoding of text without white space: the length must be a
 * multiple of 4. */
TV_NODISCARD tv_err_t tv_base64_decode_std(const char* text, size_t len, void* out, size_t out_size, size_t* out_len);

/* Standard decoding that skips every character outside the alphabet. */
TV_NODISCARD tv_err_t tv_base64_decode_lenient(const char* text, size_t len, void* out, size_t out_size,
                                               size_t* out_len);

/* URL-safe decoding of unpadded text. */
TV_NODISCARD tv_err_t tv_base64_decode(const char* text, size_t len, void* out, size_t out_size, size_t* out_len);

/* Two upper-case digits per byte, terminated; TV_EBUFFER unless out_size is at
 * least 2 * len + 1. */
TV_NODISCARD tv_err_t tv_hex_encode(const void* data, size_t len, char* out, size_t out_size);

#ifdef __cplusplus
}
#endif

#endif
