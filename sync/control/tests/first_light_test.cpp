// First light of two engines: this process starts a one-shot push of an
// empty tree, and of a tree of directories only, against mirra in a child
// process, over a socket pair and over loopback TCP. The initiator sees the session opened, ready and closed; the
// responder ends its session with "Disconnected from peer" (its normal end);
// both trees agree and every row of both snapshot databases is synchronised.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "sync_engine.h"
#include "sync_pair.h"
#include "sync_types.h"

namespace {

using Tavela::Testing::SyncPair;

// Long bounds: they only keep a broken build from hanging the run.
constexpr int kReadyMs = 60000;
constexpr int kClosedMs = 60000;

// The channel (loopback TCP or a socket pair) and whether the pushed tree
// holds directories (else it is empty).
using Row = std::tuple<bool, bool>;

class FirstLight : public testing::TestWithParam<Row> {};

TEST_P(FirstLight, OneShotPush) {
    const bool tcp = std::get<0>(GetParam());
    const bool with_dirs = std::get<1>(GetParam());
    SyncPair pair(tcp ? SyncPair::Transport::Tcp : SyncPair::Transport::SocketPair);
    if (with_dirs) {
        for (const char* d : {"a", "a/b", "a/b/c", "d"}) std::filesystem::create_directories(pair.Local() + "/" + d);
    }
    ASSERT_TRUE(pair.Start_initiator()) << pair.Start_error();
    ASSERT_TRUE(pair.Start_responder()) << pair.Responder_log();
    ASSERT_EQ(0, pair.Start_session()) << pair.Start_error() << "\n" << pair.Responder_log();
    ASSERT_TRUE(pair.Wait_for(SYNC_EVENT_SESSION_READY, kReadyMs)) << pair.Responder_log();
    ASSERT_TRUE(pair.Wait_for(SYNC_EVENT_SESSION_CLOSED, kClosedMs)) << pair.Responder_log();

    const std::vector<int32_t> order = {SYNC_EVENT_SESSION_OPENED, SYNC_EVENT_SESSION_READY, SYNC_EVENT_SESSION_CLOSED};
    EXPECT_EQ(order, pair.Session_types()) << pair.Responder_log();
    EXPECT_TRUE(pair.Reports_of(SYNC_EVENT_SESSION_ERROR).empty());

    // The socket pair's mirra ends with its channel; the listener is
    // stopped. Either way its snapshot is closed before it is read.
    EXPECT_NE(-1, pair.Stop_responder(30000)) << pair.Responder_log();
    const std::string log = pair.Responder_log();
    EXPECT_NE(std::string::npos, log.find("Terminating - errcode=45067 errstr=Disconnected from peer")) << log;

    const std::vector<std::string> tree = SyncPair::Tree(pair.Local());
    EXPECT_EQ(with_dirs ? 4u : 0u, tree.size());
    EXPECT_EQ(tree, SyncPair::Tree(pair.Remote()));
    const auto local_snapshots = SyncPair::Snapshots(pair.Local());
    const auto remote_snapshots = SyncPair::Snapshots(pair.Remote());
    ASSERT_EQ(1u, local_snapshots.size());
    ASSERT_EQ(1u, remote_snapshots.size());
    for (const auto* snapshots : {&local_snapshots, &remote_snapshots}) {
        for (const auto& snap : *snapshots) {
            EXPECT_FALSE(snap.states.empty()) << snap.file;
            for (const auto& [state, count] : snap.states)
                EXPECT_EQ(SS_SYNCD, state) << snap.file << ": " << count << " rows";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, FirstLight, testing::Combine(testing::Bool(), testing::Bool()),
                         [](const testing::TestParamInfo<Row>& info) {
                             return std::string(std::get<0>(info.param) ? "LoopbackTcp" : "SocketPair") +
                                    (std::get<1>(info.param) ? "Directories" : "EmptyTree");
                         });

}  // namespace
