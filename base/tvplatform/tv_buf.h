/* Bounded text placement into a caller buffer at a running position. */
#ifndef TV_BUF_H
#define TV_BUF_H

#include <stddef.h>

#include "tv_err.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Copies at most cap - *pos - 1 of the len bytes of text to buf + *pos
 * (position 0 when pos is null), advances *pos by the bytes copied and puts a
 * NUL behind them. TV_EBUFFER when the text had to be cut (never inside a UTF-8
 * sequence), 0 otherwise. A null buf gives TV_EINVAL; a null text, or a position at
 * or past cap, writes an empty text at buf's start and gives TV_EINVAL. */
TV_NODISCARD tv_err_t tv_buf_put_at(char* buf, const char* text, size_t len, size_t cap, size_t* pos);

#ifdef __cplusplus
}
#endif

#endif
