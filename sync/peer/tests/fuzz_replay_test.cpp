// Every seed of the peer fuzz targets through its target's checks: a
// property that fails ends the binary, which fails the test.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// The name is pasted onto the prefix, so sync_journal declares Replay_sync_journal. These are
// declarations only: a target whose definition is not linked in fails the build, not the run.
#define REPLAY_ENTRY(name) extern "C" int Replay_##name(const uint8_t* data, size_t size);
REPLAY_ENTRY(sync_req_meta)
REPLAY_ENTRY(sync_req_cont)
REPLAY_ENTRY(sync_req_cancel)
REPLAY_ENTRY(sync_resp_meta)
REPLAY_ENTRY(sync_resp_cont)
REPLAY_ENTRY(sync_result)
REPLAY_ENTRY(sync_ctrl_msg)
REPLAY_ENTRY(sync_journal)
REPLAY_ENTRY(sync_mgmt_msg)
#undef REPLAY_ENTRY

namespace {

struct Target {
    const char* name;
    int (*run)(const uint8_t*, size_t);
};

// The name doubles as the target's directory under the corpus root. A new target needs a
// declaration above and a row here, or its seeds are not replayed.
const Target kTargets[] = {
    {"sync_req_meta", Replay_sync_req_meta},     {"sync_req_cont", Replay_sync_req_cont},
    {"sync_req_cancel", Replay_sync_req_cancel}, {"sync_resp_meta", Replay_sync_resp_meta},
    {"sync_resp_cont", Replay_sync_resp_cont},   {"sync_result", Replay_sync_result},
    {"sync_ctrl_msg", Replay_sync_ctrl_msg},     {"sync_journal", Replay_sync_journal},
    {"sync_mgmt_msg", Replay_sync_mgmt_msg},
};

// Binary mode and stream buffer iterators keep every byte, whitespace and line ends included.
std::vector<uint8_t> Read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(PeerFuzzSeeds, EverySeedPassesItsTarget) {
    for (const Target& target : kTargets) {
        const std::filesystem::path dir = std::filesystem::path(PEER_FUZZ_CORPUS) / target.name;
        // Stops the whole test, since the iterator below would throw on a missing directory.
        ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
        int seeds = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            if (!entry.is_regular_file()) continue;
            SCOPED_TRACE(entry.path().string());
            const std::vector<uint8_t> bytes = Read(entry.path());
            // An empty seed reaches the target as null with size 0.
            EXPECT_EQ(0, target.run(bytes.empty() ? nullptr : bytes.data(), bytes.size()));
            ++seeds;
        }
        // Without this, an empty directory would pass with nothing checked.
        EXPECT_GT(seeds, 0) << target.name;
    }
}
