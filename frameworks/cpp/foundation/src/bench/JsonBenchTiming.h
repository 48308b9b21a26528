// Timing for the binding and Qt JSON benchmark programs: the best of several
// rounds, ours and the reference taken alternately in the same run so both
// see the same machine load.
#pragma once

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

namespace JsonBenchTiming {

// Seconds per call of fn: the fastest round of `rounds`, each round calling
// fn `calls` times.
inline double bestSeconds(const std::function<void()>& fn, int calls, int rounds) {
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < calls; ++i) fn();
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count() / calls);
    }
    return best;
}

// Calls per round so that one round takes about a tenth of a second.
inline int callsFor(const std::function<void()>& fn) {
    auto start = std::chrono::steady_clock::now();
    fn();
    std::chrono::duration<double> once = std::chrono::steady_clock::now() - start;
    int calls = static_cast<int>(0.1 / std::max(once.count(), 1e-7));
    return std::max(1, std::min(calls, 100000));
}

struct Pair {
    double ours;       // seconds per call
    double reference;  // seconds per call
};

// Times ours and the reference alternately, `rounds` times each.
inline Pair compare(const std::function<void()>& ours, const std::function<void()>& reference, int rounds = 7) {
    const int calls = std::max(1, std::min(callsFor(ours), callsFor(reference)));
    Pair best{1e300, 1e300};
    for (int r = 0; r < rounds; ++r) {
        best.ours = std::min(best.ours, bestSeconds(ours, calls, 1));
        best.reference = std::min(best.reference, bestSeconds(reference, calls, 1));
    }
    return best;
}

// Keeps freed memory in the process for the whole run. Otherwise the heap's
// top is handed back to the system after each large call and faulted in
// again by the next, and which side pays for that depends on the order of
// allocations, not on the code measured. Both sides run on the same warm heap.
inline void keepHeapWarm() {
    constexpr int kLarge = 1 << 30;
    mallopt(M_MMAP_THRESHOLD, kLarge);
    mallopt(M_TRIM_THRESHOLD, kLarge);
    mallopt(M_TOP_PAD, 64 << 20);
}

inline void header(const char* title, const char* reference) {
    keepHeapWarm();
    std::printf("%s (reference: %s)\n", title, reference);
    std::printf("%-10s %-6s %12s %12s %7s\n", "size", "way", "ours MB/s", "ref MB/s", "ratio");
}

// Throughput in MB/s of the given byte count, and ours / reference.
inline void row(const std::string& size, const char* way, double bytes, const Pair& p) {
    const double ours = bytes / p.ours / 1e6;
    const double ref = bytes / p.reference / 1e6;
    std::printf("%-10s %-6s %12.1f %12.1f %7.2f\n", size.c_str(), way, ours, ref, ours / ref);
}

}  // namespace JsonBenchTiming
