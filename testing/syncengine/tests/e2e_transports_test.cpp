// The same one-shot push of a small mixed tree over each transport (socket
// pair, loopback TCP, SSH): the trees end equal byte for byte, every row of
// both snapshots is synchronised and sound, the initiator sees the session
// opened, ready and closed, its closing statistics count every path as
// synchronised, and its log shows the completion and the initiator's
// termination. A large file's upload shows in the statistics while it runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "sync_engine.h"
#include "sync_instance.h"
#include "sync_pair.h"
#include "sync_stats.h"
#include "sync_types.h"

namespace {

using e2e::kResponderEndMs;
using e2e::kSessionMs;
using Tavela::Testing::SyncPair;

class Transports : public testing::TestWithParam<SyncPair::Transport> {};

TEST_P(Transports, OneShotPushOfMixedTree) {
    SyncPair pair(GetParam());
    const std::vector<std::string> files = SyncPair::Write_mixed_tree(pair.Local(), "");
    const std::string outcome = pair.Run_session({"cooloff=0"}, kSessionMs);
    if (!pair.Skip_reason().empty()) GTEST_SKIP() << pair.Skip_reason();
    ASSERT_EQ("", outcome);

    const std::vector<int32_t> order = {SYNC_EVENT_SESSION_OPENED, SYNC_EVENT_SESSION_READY, SYNC_EVENT_SESSION_CLOSED};
    EXPECT_EQ(order, pair.Session_types()) << pair.Logs();
    const std::string log = pair.Initiator_log();
    EXPECT_NE(std::string::npos, log.find("Synchronization complete. Total=")) << pair.Logs();
    EXPECT_NE(std::string::npos, log.find("Initiator starts termination")) << pair.Logs();
    if (GetParam() == SyncPair::Transport::Ssh) {
        // The server ran exactly the command the desktop sends.
        EXPECT_EQ(std::vector<std::string>{"mirra -q -S -s-"}, pair.Ssh_commands());
    }

    // The snapshots are read once both sides have closed them.
    EXPECT_NE(-1, pair.Stop_responder(kResponderEndMs)) << pair.Logs();
    pair.Stop_initiator();
    EXPECT_EQ("", SyncPair::Tree_difference(pair.Local(), pair.Remote()));
    EXPECT_EQ(files.size() + 6, SyncPair::Tree(pair.Remote()).size());  // and the six folders

    // The closing statistics count every path synchronised: each entry below
    // the root and the root itself.
    const auto closed = pair.Reports_of(SYNC_EVENT_SESSION_CLOSED);
    ASSERT_EQ(1u, closed.size());
    ASSERT_EQ(static_cast<size_t>(SYNC_STAT_SLOTS), closed[0].stats.size());
    EXPECT_EQ(SyncPair::Tree(pair.Local()).size() + 1, closed[0].stats[SYNC_STAT_PATHS_SYNCD]);
    for (const std::string& root : {pair.Local(), pair.Remote()}) {
        const auto snapshots = SyncPair::Snapshots(root);
        ASSERT_EQ(1u, snapshots.size()) << root;
        for (const auto& snap : snapshots) {
            EXPECT_EQ("ok", snap.integrity) << snap.file;
            ASSERT_FALSE(snap.states.empty()) << snap.file;
            for (const auto& [state, count] : snap.states)
                EXPECT_EQ(SS_SYNCD, state) << snap.file << ": " << count << " rows";
            // The same paths as the statistics.
            EXPECT_EQ(closed[0].stats[SYNC_STAT_PATHS_SYNCD], static_cast<uint64_t>(snap.states.begin()->second))
                << snap.file;
        }
    }
}

TEST(TransferProgress, ALargeFileShowsAShareDoneBetweenNoneAndAllThatNeverGoesBack) {
    // One file of 4 MiB through the slowed stand-in (a pause after each
    // chunk of 64 KiB): while it moves, the session's statistics read as
    // the host reads them show part of it uploaded and the rest pending.
    SyncPair pair(SyncPair::Transport::SocketPair);
    constexpr uint64_t kSize = 4 * 1024 * 1024;
    {
        std::ofstream out(pair.Local() + "/large.bin", std::ios::binary);
        const std::string block(64 * 1024, 'L');
        for (uint64_t at = 0; at < kSize; at += block.size()) out << block;
    }
    pair.Set_scenario("chunk-size 65536\nstats-delay-ms 5\n");
    ASSERT_TRUE(pair.Start_initiator());
    ASSERT_TRUE(pair.Start_responder());
    ASSERT_EQ(0, pair.Start_session({"cooloff=0"}));
    Sync_stats* stats = Sync_instance_for_handle(pair.Instance())->Stats();
    ASSERT_NE(nullptr, stats);

    bool partial = false;
    uint64_t last_done = 0, max_pending = 0;
    int backwards = 0;
    while (pair.Count_of(SYNC_EVENT_SESSION_CLOSED) == 0) {
        Sync_session_stats_t block{};
        // Not registered yet, or gone at its close.
        if (!stats->Copy_session_stats(pair.Session(), &block)) {
            std::this_thread::sleep_for(std::chrono::microseconds(500));
            continue;
        }
        const uint64_t done = block.v[SYNC_HOST_UPLOAD_BYTES_DONE];
        const uint64_t pending = block.v[SYNC_HOST_UPLOAD_BYTES_PENDING];
        if (done < last_done) ++backwards;
        last_done = std::max(last_done, done);
        max_pending = std::max(max_pending, pending);
        if (done > 0 && pending > 0) partial = true;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    ASSERT_TRUE(pair.Wait_for(SYNC_EVENT_SESSION_CLOSED, kSessionMs)) << pair.Logs();
    EXPECT_TRUE(partial) << "largest done " << last_done << ", largest pending " << max_pending;
    EXPECT_EQ(0, backwards);
    EXPECT_LE(max_pending, kSize);
    // The closing figures: all of it sent, nothing left.
    const auto closed = pair.Reports_of(SYNC_EVENT_SESSION_CLOSED);
    ASSERT_EQ(1u, closed.size());
    ASSERT_EQ(static_cast<size_t>(SYNC_STAT_SLOTS), closed[0].stats.size());
    EXPECT_EQ(kSize, closed[0].stats[SYNC_HOST_UPLOAD_BYTES_DONE]);
    EXPECT_EQ(0u, closed[0].stats[SYNC_HOST_UPLOAD_BYTES_PENDING]);
    EXPECT_EQ(0u, closed[0].stats[SYNC_HOST_DOWNLOAD_BYTES_DONE]);
    EXPECT_NE(-1, pair.Stop_responder(kResponderEndMs)) << pair.Logs();
    pair.Stop_initiator();
    EXPECT_EQ("", SyncPair::Tree_difference(pair.Local(), pair.Remote()));
}

INSTANTIATE_TEST_SUITE_P(Rows, Transports,
                         testing::Values(SyncPair::Transport::SocketPair, SyncPair::Transport::Tcp,
                                         SyncPair::Transport::Ssh),
                         [](const testing::TestParamInfo<SyncPair::Transport>& info) {
                             return SyncPair::Transport_name(info.param);
                         });

}  // namespace
