/* Time for the plain layers: the monotonic microsecond clock, the wall clock,
 * calendar conversion and formatting, time-value arithmetic with infinite
 * values, elapsed-time helpers that refuse start times in the future, and
 * stopwatches, alone or as a fixed-size set shared between threads.
 *
 * Seconds are 64-bit everywhere, so no reading wraps in 2038. */
#ifndef TV_TIME_H
#define TV_TIME_H

#include <stdint.h>
#include <time.h>

#include "tv_err.h"
#include "tv_mutex.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Monotonic readings count from tv_clock_init; wall-clock readings from
 * 1970-01-01 00:00 UTC with whole milliseconds in tv_usec. tv_usec is
 * always 0..999999, also for negative values. */
typedef struct tv_timeval {
    int64_t tv_sec;
    int32_t tv_usec;
} tv_timeval;

#define TV_TIME_INFINITE_SEC INT64_MAX
#define TV_TIME_MINUS_INFINITE_SEC INT64_MIN

/* Clock */
TV_NODISCARD tv_err_t tv_clock_init(void);
TV_NODISCARD tv_err_t tv_clock_get_usec(tv_timeval* out);
TV_NODISCARD tv_err_t tv_time_now(tv_timeval* out);
/* Monotonic microseconds since start; TV_EINVAL (with an error line) when start
 * lies in the future. */
TV_NODISCARD tv_err_t get_usec_since(const tv_timeval* start, int64_t* out);
TV_NODISCARD tv_err_t get_usec_since_small(const tv_timeval* start, int64_t* out);
int64_t tv_time_diff_usec(const tv_timeval* a, const tv_timeval* b);
/* 100-ns units since 1601 to seconds since 1970. */
TV_NODISCARD tv_err_t tv_filetime_to_unix(int64_t* out, uint64_t filetime);

/* Calendar and text */
TV_NODISCARD tv_err_t tv_time_gmtime(const int64_t* seconds, struct tm* out);
TV_NODISCARD tv_err_t tv_time_localtime(const int64_t* seconds, struct tm* out);
/* TV_EINVAL when the calendar time cannot be represented. */
TV_NODISCARD tv_err_t tv_time_from_tm_utc(const struct tm* tm, int64_t* out);
/* strftime with two additions: "%L" gives "000" (calendar times carry no
 * milliseconds) and "%z" the current local offset as "+hhmm", or "-hhmm" for
 * a zero or negative offset. TV_ERANGE when the result is empty or does not fit. */
TV_NODISCARD tv_err_t tv_time_format(char* buf, size_t size, const char* format, const struct tm* tm);
TV_NODISCARD tv_err_t tv_time_format_utc(char* buf, size_t size, const char* format, const int64_t* seconds);
TV_NODISCARD tv_err_t tv_time_format_local(char* buf, size_t size, const char* format, const int64_t* seconds);

/* Arithmetic */
int tv_time_is_infinite(const tv_timeval* t);
/* Infinite and minus-infinite values absorb any delta; an infinite delta
 * makes t infinite. */
void tv_time_add(tv_timeval* t, const tv_timeval* delta);
/* out = a - b; returns 1 when a < b (out is negative), else 0. */
int tv_time_sub(tv_timeval* out, const tv_timeval* a, const tv_timeval* b);

/* Stopwatches */
typedef tv_err_t (*tv_stopwatch_time_fn)(void* user, int64_t* out_usec);

enum { TV_STOPWATCH_NEW = 1, TV_STOPWATCH_RUNNING = 2, TV_STOPWATCH_STOPPED = 3 };

typedef struct tv_stopwatch {
    int state;
    tv_stopwatch_time_fn time_fn; /* default: the monotonic clock */
    void* user;
    int64_t first_start, last_start, last_stop;
    int64_t total; /* microseconds over all running intervals */
    int starts;
} tv_stopwatch;

/* Used as a stack: a start takes the next free stopwatch, a stop stops the
 * most recently started one. */
typedef struct tv_conc_stopwatch {
    tv_stopwatch* watches;
    tv_mutex mutex;
    unsigned capacity;
    unsigned used;
} tv_conc_stopwatch;

TV_NODISCARD tv_err_t tv_stopwatch_init(tv_stopwatch* sw, void* user, tv_stopwatch_time_fn time_fn);
TV_NODISCARD tv_err_t tv_stopwatch_start(tv_stopwatch* sw);
TV_NODISCARD tv_err_t tv_stopwatch_stop(tv_stopwatch* sw);

TV_NODISCARD tv_err_t tv_conc_stopwatch_create(tv_conc_stopwatch** out, unsigned capacity);
TV_NODISCARD tv_err_t tv_conc_stopwatch_create_ex(tv_conc_stopwatch** out, unsigned capacity, void* user,
                                                  tv_stopwatch_time_fn time_fn);
TV_NODISCARD tv_err_t tv_conc_stopwatch_start(tv_conc_stopwatch* set);
TV_NODISCARD tv_err_t tv_conc_stopwatch_stop(tv_conc_stopwatch* set);
void tv_conc_stopwatch_destroy(tv_conc_stopwatch** set);

#ifdef __cplusplus
}
#endif

#endif
