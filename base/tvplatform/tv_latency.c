/* The latency histogram: bucket selection and the printed frequency table. */
#include "tv_latency.h"

#include <stddef.h>

#include "tv_log.h"

/* Lower bound of a row, in resolution steps. */
static uint64_t row_low(int row) {
    if (row < 10) return (uint64_t)row;
    if (row < 19) return (uint64_t)(row - 9) * 10;
    if (row < TV_HISTOGRAM_ROWS) return (uint64_t)(row - 18) * 100;
    return 1000;
}

/* Width of a row, in resolution steps. */
static uint64_t row_width(int row) {
    if (row < 10) return 1;
    if (row < 19) return 10;
    return 100;
}

void tv_histogram_add(tv_histogram* table, uint64_t value) {
    if (!table) return;
    if (table->usec_resolution) value /= table->usec_resolution;
    table->usec_marker = 1;
    table->msec_marker = 0;

    int slot;
    if (value >= 1000)
        slot = TV_HISTOGRAM_OVERFLOW;
    else if (value >= 100)
        slot = 18 + (int)(value / 100);
    else if (value >= 10)
        slot = 9 + (int)(value / 10);
    else
        slot = (int)value;
    table->counters[slot]++;
}

/* The unit one decade above; there is none above seconds. */
static const char* larger_unit(const char* unit) { return unit[0] == 'u' ? "ms" : " s"; }

void tv_histogram_print(const tv_histogram* table, const char* name, int flags) {
    if (!table) return;
    if (!name) name = "";
    int all = (flags & TV_HISTOGRAM_PRINT_EMPTY) != 0;
    unsigned long long res = table->msec_marker ? table->msec_resolution : table->usec_resolution;
    if (res == 0) res = 1;
    const char* unit = table->usec_marker ? "us" : "ms";

    tv_log_msg("------- Latency Frequency Table %s (resolution %llu%s) -------", name, res, unit);

    unsigned long long count = 0, weighted = 0;
    for (int row = 0; row <= TV_HISTOGRAM_OVERFLOW; row++) {
        uint32_t n = table->counters[row];
        count += n;
        weighted += row_low(row) * n;
        if (n == 0 && !all) continue;

        unsigned long long lo = row_low(row) * res;
        const char* u = unit;
        if (row == TV_HISTOGRAM_OVERFLOW) {
            if (lo > 1000) {
                lo /= 1000;
                u = larger_unit(unit);
            }
            tv_log_msg("%s [%2d] freq[%4llu%s -       ) %8u", name, row, lo, u, n);
            continue;
        }
        unsigned long long hi = (row_low(row) + row_width(row)) * res;
        if (hi > 1000) {
            lo /= 1000;
            hi /= 1000;
            u = larger_unit(unit);
        }
        tv_log_msg("%s [%2d] freq[%4llu%s - %4llu%s) %8u", name, row, lo, u, hi, u, n);
    }

    unsigned long long mean = count ? res * weighted / count : 0;
    tv_log_msg("%s Count : %llu", name, count);
    tv_log_msg("%s Mean  : %llu %s", name, mean, unit);
    tv_log_msg("------- (end) -------");
}

void tv_histogram_print_all(const tv_histogram* table, const char* name) {
    tv_histogram_print(table, name, TV_HISTOGRAM_PRINT_EMPTY);
}
