// tavelamirra::BitRateMeter: the two transfer rates of a sync session, in
// bits per second, from the running byte total and the elapsed time that the
// engine reports with every statistics update: the average since the session
// began and the current rate over about the last second.
//
// The meter keeps the newest 20 samples in a fixed ring, so a sample costs no
// allocation.
//
// Thread rule: a plain value without locking; its owner updates and reads it
// on one thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tavelamirra {

class BitRateMeter {
public:
    static constexpr std::size_t kMaxSamples = 20;
    static constexpr std::uint64_t kDefaultWindowMs = 1000;

    BitRateMeter() = default;

    // Records the totals counted from the session's start and recomputes the
    // rates. A sample that cannot give a rate (no time passed, or totals that
    // went backwards) leaves the rates as they were.
    void addSample(std::uint64_t bytes, std::uint64_t elapsedMs);
    std::uint64_t averageRate() const { return m_average; }
    std::uint64_t currentRate() const { return m_current; }
    // Rates 0 and no samples; the window stays.
    void reset();

    std::size_t sampleCount() const { return m_count; }

private:
    struct Sample {
        std::uint64_t bytes = 0;
        std::uint64_t elapsedMs = 0;
    };
    // The i-th newest sample (0 the newest).
    const Sample& at(std::size_t i) const { return m_ring[(m_head + kMaxSamples - i) % kMaxSamples]; }

    std::uint64_t m_average = 0;
    std::uint64_t m_windowMs = kDefaultWindowMs;
    std::uint64_t m_current = 0;
    std::array<Sample, kMaxSamples> m_ring{};
    std::size_t m_head = 0;  // slot of the newest sample
    std::size_t m_count = 0;
};

}  // namespace tavelamirra
