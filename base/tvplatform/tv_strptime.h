/* A strptime-style parser from date-and-time text to a calendar time or to
 * seconds since 1970 (UTC). There is no AM/PM conversion: "%I" 12 is hour 0. */
#ifndef TV_STRPTIME_H
#define TV_STRPTIME_H

#include <stdint.h>
#include <time.h>

#include "tv_err.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Parses text against format into tm (which the caller zeroes first) and, for
 * "%L", milliseconds as microseconds into *usec when usec is not null.
 * 0 with *rest after the parsed text; -1 with *rest null on a mismatch. */
int tv_strptime(const char* text, const char* format, const char** rest, struct tm* tm, int64_t* usec);

/* tv_strptime without the microseconds slot. */
int tv_time_parse_tm(const char* text, const char* format, const char** rest, struct tm* tm);

/* Parses into a zeroed calendar time and converts it as UTC into *seconds.
 * -1 when the text does not match, else the conversion's result. Text left in
 * *rest is for the caller to judge. */
TV_NODISCARD tv_err_t tv_time_parse(const char* text, const char* format, const char** rest, int64_t* seconds);

#ifdef __cplusplus
}
#endif

#endif
