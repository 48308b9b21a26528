// Every seed of the set-up request fuzz target through the target's
// checks: a property that fails ends the binary, which fails the test.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int Replay_setup_req(const uint8_t* data, size_t size);

TEST(SetupReqFuzzSeeds, EverySeedPassesTheTarget) {
    int seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(SETUP_REQ_CORPUS)) {
        if (!entry.is_regular_file()) continue;
        SCOPED_TRACE(entry.path().string());
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(0, Replay_setup_req(bytes.empty() ? nullptr : bytes.data(), bytes.size()));
        ++seeds;
    }
    EXPECT_GT(seeds, 0);
}
