/* Bounded text copies and appends, formatting, small string utilities and
 * UTF-8 / UTF-16 conversion. Text is UTF-8 everywhere; sizes are in bytes and
 * include the terminator; a cut never leaves a partial multi-byte character. */
#ifndef TV_STR_H
#define TV_STR_H

#include <stddef.h>

#include "tv_err.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Copies at most size - 1 bytes of src into buf and terminates it.
 * 0 when all fit, 28677 (EBUFFER) when cut, 22 for bad arguments. */
tv_err_t tv_str_to(char* buf, const char* src, unsigned size);

/* Removes an incomplete multi-byte sequence from the end of buf. When len is
 * given it holds the text's length on entry and the adjusted length on return. */
tv_err_t tv_utf8_fix_tail(char* buf, size_t* len);

#ifdef __cplusplus
}
#endif

#endif
