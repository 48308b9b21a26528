/* A fixed-bucket latency histogram, logarithmic by decades: one bucket per
 * unit step below 10, per ten below 100, per hundred below 1000, and one for
 * everything at or above 1000 steps. Printed to the log as a frequency table
 * with count and mean. */
#ifndef TV_LATENCY_H
#define TV_LATENCY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Counter slots of a table. Rows 0-27 are the decade buckets and slot 28 the
 * overflow; the remaining slots are spare and never counted. */
enum { TV_HISTOGRAM_SLOTS = 37, TV_HISTOGRAM_ROWS = 28, TV_HISTOGRAM_OVERFLOW = 28 };

/* Flag of tv_histogram_print: print empty rows too. */
enum { TV_HISTOGRAM_PRINT_EMPTY = 2 };

/* Caller-owned; zero it before use and set one resolution. */
typedef struct tv_histogram {
    uint64_t usec_marker;     /* non-zero: the values are microseconds */
    uint64_t msec_marker;     /* non-zero: the values are milliseconds */
    uint64_t msec_resolution; /* size of one bucket step in millisecond mode */
    uint64_t usec_resolution; /* size of one bucket step in microsecond mode */
    uint32_t counters[TV_HISTOGRAM_SLOTS];
} tv_histogram;

/* Counts one value (in microseconds). */
void tv_histogram_add(tv_histogram* table, uint64_t value);

/* Writes the table to the log at normal level; flags TV_HISTOGRAM_PRINT_EMPTY
 * prints the empty rows too. */
void tv_histogram_print(const tv_histogram* table, const char* name, int flags);

/* tv_histogram_print with empty rows. */
void tv_histogram_print_all(const tv_histogram* table, const char* name);

#ifdef __cplusplus
}
#endif

#endif
