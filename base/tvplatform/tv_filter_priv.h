/* The code letters of compiled filter patterns, shared by the compiler
 * (tv_filter.c) and the matcher (tv_filter_match.c). Codes 0 to 5 are
 * literal bytes: 0 a plain (or continuation) byte, 1 to 5 the lead byte of a
 * UTF-8 sequence with that many continuation bytes. "k" to "v" mark a POSIX
 * class inside a set on its first and last character. */
#ifndef TV_FILTER_PRIV_H
#define TV_FILTER_PRIV_H

#include <stddef.h>

#include "tv_err.h"
#include "tv_path.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TV_FCODE_ANY 'a'
#define TV_FCODE_SET 'b'
#define TV_FCODE_NEGATE 'c'
#define TV_FCODE_RANGE 'd'
#define TV_FCODE_SET_END 'e'
#define TV_FCODE_STAR 'f'
#define TV_FCODE_DSTAR 'g'
#define TV_FCODE_ESCAPE 'h'
#define TV_FCODE_ANCHOR 'i'
#define TV_FCODE_DIR_END 'j'
#define TV_FCODE_CLASS_FIRST 'k'
#define TV_FCODE_CLASS_LAST 'v'
#define TV_FCODE_XDIGIT 'v'

/* Texts matched against patterns (paths) are at most this long, terminator
 * included: any path the library can name. */
#define TV_FILTER_TEXT_MAX TV_PATH_MAX

/* Continuation bytes that follow a UTF-8 lead byte (0 for other bytes). */
int tv_filter_utf8_extra(unsigned char c);

/* tv_filter_pattern_match for callers that know the lengths and have checked
 * the text: plen is the pattern's length, text (tlen bytes, below
 * TV_FILTER_TEXT_MAX) is valid UTF-8. */
TV_NODISCARD tv_err_t tv_filter_match_checked(const char* pattern, const char* codes, size_t plen, int query,
                                              int at_component_start, const char* text, size_t tlen);

#ifdef __cplusplus
}
#endif

#endif
