// Milliseconds of the monotonic clock since a moment, for tests that check a
// wait lasted at least its timeout.
#pragma once

#include <chrono>

inline long MsSince(std::chrono::steady_clock::time_point t0) {
    return (long)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
}
