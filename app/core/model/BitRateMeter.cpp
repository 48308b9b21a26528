// The session's bit-rate meter (see BitRateMeter.h).
#include "BitRateMeter.h"

namespace tavelamirra {

namespace {
constexpr double kBitsPerByte = 8.0;
constexpr double kMsPerSecond = 1000.0;

std::uint64_t bitsPerSecond(std::uint64_t bytes, std::uint64_t ms) {
    return static_cast<std::uint64_t>(static_cast<double>(bytes) * kBitsPerByte /
                                      (static_cast<double>(ms) / kMsPerSecond));
}
}  // namespace

void BitRateMeter::addSample(std::uint64_t bytes, std::uint64_t elapsedMs) {
    m_head = (m_head + 1) % kMaxSamples;
    m_ring[m_head] = Sample{bytes, elapsedMs};
    if (m_count < kMaxSamples) ++m_count;
    if (m_count == 1) return;

    const Sample& newest = at(0);
    std::uint64_t byteDiff = 0;
    std::uint64_t timeDiff = 0;
    for (std::size_t i = 1; i < m_count; ++i) {
        const Sample& older = at(i);
        // Totals are counted from the session's start and only grow; one that
        // went backwards would wrap the unsigned difference into a huge rate.
        if (newest.bytes < older.bytes || newest.elapsedMs < older.elapsedMs) return;
        byteDiff = newest.bytes - older.bytes;
        timeDiff = newest.elapsedMs - older.elapsedMs;
        if (timeDiff > m_windowMs) break;
    }
    // No time passed: nothing to divide by. A newest elapsed time of 0 is
    // caught here too, since the walk above already refused any older sample
    // with a later time.
    if (timeDiff == 0 || newest.elapsedMs == 0) return;
    m_average = bitsPerSecond(newest.bytes, newest.elapsedMs);
    m_current = bitsPerSecond(byteDiff, timeDiff);
}

void BitRateMeter::reset() {
    m_average = 0;
    m_current = 0;
    m_count = 0;
    m_head = 0;
}

}  // namespace tavelamirra
