// The same one-shot push of a small mixed tree over each transport (socket
// pair, loopback TCP, SSH): the trees end equal byte for byte, every row of
// both snapshots is synchronised and sound, the initiator sees the session
// opened, ready and closed, its closing statistics count every path as
// synchronised, and its log shows the completion and the initiator's
// termination.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sync_engine.h"
#include "sync_pair.h"
#include "sync_types.h"

namespace {

using Tavela::Testing::SyncPair;

// Long bounds: they only keep a broken build from hanging the run.
constexpr int kSessionMs = 60000;
constexpr int kResponderEndMs = 30000;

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

INSTANTIATE_TEST_SUITE_P(Rows, Transports,
                         testing::Values(SyncPair::Transport::SocketPair, SyncPair::Transport::Tcp,
                                         SyncPair::Transport::Ssh),
                         [](const testing::TestParamInfo<SyncPair::Transport>& info) {
                             return SyncPair::Transport_name(info.param);
                         });

}  // namespace
