// Shared timing helpers of the benchmark programs: each figure is the best
// of several rounds of repeated work and is printed
// beside a reference measured in the same run, with the ratio
// ours / reference of throughputs (below 1 is slower).
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "PairedBench.h"

namespace bench {

// Repeats fn in rounds of at least 40 ms for about min_seconds and answers
// the best round's rate in units per second, where one call does `units`
// units of work. The best round, not the mean, so that other programs
// sharing the machine disturb the figure less.
inline double rate(const std::function<void()>& fn, double units, double min_seconds = 0.3) {
    using clock = std::chrono::steady_clock;
    fn();  // warm up
    double best = 0;
    auto begin = clock::now();
    do {
        long calls = 0;
        auto start = clock::now();
        double elapsed = 0;
        do {
            fn();
            calls++;
            elapsed = std::chrono::duration<double>(clock::now() - start).count();
        } while (elapsed < 0.04);
        double r = units * (double)calls / elapsed;
        if (r > best) best = r;
    } while (std::chrono::duration<double>(clock::now() - begin).count() < min_seconds);
    return best;
}

inline void header(const char* title, const char* unit) {
    std::printf("\n%s (%s)\n%-44s %12s %12s %7s\n", title, unit, "case", "ours", "reference", "ratio");
}

inline void row(const std::string& name, double ours, double ref) {
    std::printf("%-44s %12.1f %12.1f %7.2f\n", name.c_str(), ours, ref, ref > 0 ? ours / ref : 0.0);
}

inline void row(const std::string& name, double ours, double ref, double ratio) {
    std::printf("%-44s %12.1f %12.1f %7.2f\n", name.c_str(), ours, ref, ratio);
}

// Ours and the reference in alternating slices of `batch` calls (see
// PairedBench.h), so that a busy machine slows both alike: the row shows
// both rates in units per second and the median of the slices' ratios.
inline void paired_row(const std::string& name, const std::function<void()>& ours, const std::function<void()>& ref,
                       double units, int batch = 1) {
    benchsupport::Figures f = benchsupport::compare(
        [&] {
            ref();
            return true;
        },
        [&] {
            ours();
            return true;
        },
        batch);
    row(name, f.ours * units, f.reference * units, f.ratio);
}

inline std::string size_name(size_t n) {
    if (n >= (1u << 20)) return std::to_string(n >> 20) + " MiB";
    if (n >= 1024) return std::to_string(n >> 10) + " KiB";
    return std::to_string(n) + " B";
}

}  // namespace bench
