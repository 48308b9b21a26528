// The session's bit-rate meter: both rates from two samples, the 20-sample
// ring with the window walk, reset, and samples that cannot give a rate
// (no time passed, a zero elapsed time after later samples, falling totals)
// leaving the rates alone.
#include <gtest/gtest.h>

#include "model/BitRateMeter.h"

using tavelamirra::BitRateMeter;

namespace {

TEST(BitRateMeter, TwoSamplesGiveBothRates) {
    BitRateMeter meter;
    meter.addSample(0, 0);
    EXPECT_EQ(0u, meter.averageRate());
    EXPECT_EQ(0u, meter.currentRate());
    meter.addSample(125000, 1000);
    EXPECT_EQ(1000000u, meter.averageRate());
    EXPECT_EQ(1000000u, meter.currentRate());

    // Two samples of the same elapsed time: no time passed, the rates stay.
    BitRateMeter repeated;
    repeated.addSample(125000, 1000);
    repeated.addSample(250000, 1000);
    EXPECT_EQ(0u, repeated.averageRate());
    EXPECT_EQ(0u, repeated.currentRate());

    meter.reset();
    meter.addSample(500000, 2000);
    EXPECT_EQ(0u, meter.averageRate());
    EXPECT_EQ(0u, meter.currentRate());
    EXPECT_EQ(1u, meter.sampleCount());
}

TEST(BitRateMeter, KeepsTwentySamplesAndMeasuresOverTheWindow) {
    BitRateMeter meter;
    for (std::uint64_t i = 0; i < 25; ++i) meter.addSample(i * 12500, i * 100);
    EXPECT_EQ(20u, meter.sampleCount());
    EXPECT_EQ(1000000u, meter.averageRate());
    // Over the first sample more than 1000 ms older than the newest: 11 steps
    // of 12500 bytes in 1100 ms, 999999.99... truncated.
    EXPECT_EQ(999999u, meter.currentRate());

    // Samples closer than the window: the oldest kept one is used. Four
    // samples 200 ms apart, 1000 bytes then 3000 bytes a step.
    BitRateMeter near;
    near.addSample(0, 0);
    near.addSample(1000, 200);
    near.addSample(4000, 400);
    near.addSample(7000, 600);
    EXPECT_EQ(93333u, near.averageRate());  // 7000 * 8 / 0.6
    EXPECT_EQ(93333u, near.currentRate());  // over the oldest: the same figures
}

TEST(BitRateMeter, SamplesThatCannotGiveARateKeepTheRates) {
    const struct {
        const char* what;
        std::uint64_t bytes;
        std::uint64_t elapsedMs;
    } cases[] = {
        {"elapsed time back to 0 after later samples", 300000, 0},
        {"byte total falling", 100000, 3000},
        {"elapsed time falling", 300000, 1500},
    };
    for (const auto& c : cases) {
        BitRateMeter meter;
        meter.addSample(0, 0);
        meter.addSample(125000, 1000);
        meter.addSample(250000, 2000);
        ASSERT_EQ(1000000u, meter.averageRate()) << c.what;
        meter.addSample(c.bytes, c.elapsedMs);
        EXPECT_EQ(1000000u, meter.averageRate()) << c.what;
        EXPECT_EQ(1000000u, meter.currentRate()) << c.what;
        // The next sound sample measures again.
        meter.addSample(500000, 4000);
        EXPECT_EQ(1000000u, meter.averageRate()) << c.what;
    }
}

}  // namespace
