/* Checked text-to-integer conversion with base detection, the C runtime's
 * unchecked conversions, and the 64-bit host-to-network byte swap. */
#ifndef TV_NUM_H
#define TV_NUM_H

#include <stdint.h>

#include "tv_err.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Parses an integer: leading white space, an optional "-", then a base prefix
 * ("0x"/"0X" hexadecimal, "0" before a digit octal, "%" binary, else decimal).
 * TV_OK and the value; TV_EINVAL when no digit was read; TV_ERANGE on
 * overflow. The end pointer, when given, is set to the first unused character
 * in every case that reached the digits. */
TV_NODISCARD tv_err_t tv_str_to_number(const char* text, int64_t* value, const char** end);

/* As tv_str_to_number, then TV_ERANGE when the value does not fit the type. */
TV_NODISCARD tv_err_t tv_str_to_int32(const char* text, int32_t* value, const char** end);
TV_NODISCARD tv_err_t tv_str_to_uint32(const char* text, uint32_t* value, const char** end);

/* The parsed value when it parsed and fit 32 bits, otherwise 0. */
int32_t tv_str_to_int(const char* text);
/* The parsed value, 0 when nothing could be parsed. */
int64_t tv_str_to_int64(const char* text);

int tv_atoi(const char* text);
long tv_atol(const char* text);
long long tv_atoll(const char* text);
double tv_atof(const char* text);

/* The value with its bytes in network order (most significant first). */
uint64_t tv_htonll(uint64_t value);

#ifdef __cplusplus
}
#endif

#endif
