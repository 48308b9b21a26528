/* Environment variables read as UTF-8 into caller buffers. */
#ifndef TV_ENV_H
#define TV_ENV_H

#include <stddef.h>

#include "tv_err.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The value of name into buf: 0; TV_EINVAL when it is not set or empty (or for bad
 * arguments); TV_EBUFFER when it does not fit (buf then holds the cut value). */
TV_NODISCARD tv_err_t tv_getenv(const char* name, char* buf, size_t size);

#ifdef __cplusplus
}
#endif

#endif
