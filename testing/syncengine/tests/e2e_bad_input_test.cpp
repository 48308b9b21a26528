// Bad input between two engines: a responder that dies during the set-up,
// and a transfer that fails in the middle of a file.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sync_engine.h"
#include "sync_pair.h"
#include "sync_types.h"

namespace {

using Tavela::Testing::SyncPair;
namespace fs = std::filesystem;

constexpr int kSessionMs = 60000;
// Far above the set-up's own time-out: only keeps a hang from blocking the run.
constexpr auto kSetupBound = std::chrono::seconds(60);
// The code of a set-up exchange that failed.
constexpr int32_t kSetupFailed = 45068;

TEST(BadInput, ResponderDiesDuringSetup) {
    SyncPair pair(SyncPair::Transport::Tcp);
    ASSERT_TRUE(pair.Start_initiator()) << pair.Start_error();
    ASSERT_TRUE(pair.Start_responder()) << pair.Logs();
    // The connection is made and the preamble sent; then the responder dies.
    ASSERT_TRUE(pair.Kill_listener());
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(kSetupFailed, pair.Start_session()) << pair.Start_error() << "\n" << pair.Logs();
    EXPECT_LT(std::chrono::steady_clock::now() - started, kSetupBound);
    EXPECT_EQ(nullptr, pair.Session());
}

// Every file below root whose name holds the stand-in's partial marker.
std::vector<std::string> Partial_files(const std::string& root) {
    std::vector<std::string> out;
    for (const std::string& e : SyncPair::Tree(root))
        if (e.find(".tvcp-partial") != std::string::npos) out.push_back(e);
    return out;
}

TEST(BadInput, TransferFailsMidFileThenSucceedsNextSession) {
    SyncPair pair(SyncPair::Transport::Tcp);
    const std::string big(1024 * 1024, 'x');
    std::ofstream(pair.Local() + "/big.bin", std::ios::binary) << big;
    // The first file the sending half moves fails after its first chunk.
    pair.Set_scenario("fail-mid-file 1 36\nchunk-size 65536\n");

    ASSERT_EQ("", pair.Run_session({"cooloff=0"}, kSessionMs));
    bool error_seen = false;
    for (const auto& r : pair.Reports_of(SYNC_EVENT_FILE_SYNC_RESULT))
        if (r.path.find("big.bin") != std::string::npos) error_seen = error_seen || r.code == SYNC_RESULT_ERROR;
    EXPECT_TRUE(error_seen) << pair.Logs();
    EXPECT_FALSE(fs::exists(pair.Remote() + "/big.bin")) << "a partial file stands under the final name";
    EXPECT_TRUE(Partial_files(pair.Remote()).empty());

    // The next session, with the transfer healthy, brings the file over.
    pair.Set_scenario(std::string());
    pair.Close_channel();
    pair.Clear_reports();
    ASSERT_EQ("", pair.Run_session({"cooloff=0"}, kSessionMs));
    EXPECT_TRUE(pair.Reports_of(SYNC_EVENT_SESSION_ERROR).empty()) << pair.Logs();
    EXPECT_EQ("", SyncPair::Tree_difference(pair.Local(), pair.Remote())) << pair.Logs();
}

}  // namespace
