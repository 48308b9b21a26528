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

#include "TwoEngines.h"
#include "sync_types.h"

namespace {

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
    two_engines::Pair pair(tcp);
    if (with_dirs) {
        for (const char* d : {"a", "a/b", "a/b/c", "d"}) std::filesystem::create_directories(pair.local + "/" + d);
    }
    ASSERT_TRUE(pair.Start_client());
    ASSERT_TRUE(pair.Start_responder()) << pair.Responder_log();
    ASSERT_EQ(0, pair.Start_session()) << pair.start_error << "\n" << pair.Responder_log();
    ASSERT_TRUE(pair.seen.Wait_for(SYNC_EVENT_SESSION_READY, kReadyMs)) << pair.Responder_log();
    ASSERT_TRUE(pair.seen.Wait_for(SYNC_EVENT_SESSION_CLOSED, kClosedMs)) << pair.Responder_log();

    const std::vector<int32_t> order = {SYNC_EVENT_SESSION_OPENED, SYNC_EVENT_SESSION_READY, SYNC_EVENT_SESSION_CLOSED};
    EXPECT_EQ(order, pair.seen.Session_types()) << pair.Responder_log();
    EXPECT_TRUE(pair.seen.Error_codes().empty());

    // The socket pair's mirra ends with its channel; the listener is
    // stopped. Either way its snapshot is closed before it is read.
    EXPECT_NE(-1, pair.Stop_responder(30000)) << pair.Responder_log();
    const std::string log = pair.Responder_log();
    EXPECT_NE(std::string::npos, log.find("Terminating - errcode=45067 errstr=Disconnected from peer")) << log;

    const std::vector<std::string> tree = two_engines::Tree(pair.local);
    EXPECT_EQ(with_dirs ? 4u : 0u, tree.size());
    EXPECT_EQ(tree, two_engines::Tree(pair.remote));
    const auto local_states = two_engines::Snapshot_states(pair.local);
    const auto remote_states = two_engines::Snapshot_states(pair.remote);
    ASSERT_EQ(1u, local_states.size());
    ASSERT_EQ(1u, remote_states.size());
    for (const auto* states : {&local_states, &remote_states}) {
        for (const auto& [file, counts] : *states) {
            EXPECT_FALSE(counts.empty()) << file;
            for (const auto& [state, count] : counts) EXPECT_EQ(SS_SYNCD, state) << file << ": " << count << " rows";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, FirstLight, testing::Combine(testing::Bool(), testing::Bool()),
                         [](const testing::TestParamInfo<Row>& info) {
                             return std::string(std::get<0>(info.param) ? "LoopbackTcp" : "SocketPair") +
                                    (std::get<1>(info.param) ? "Directories" : "EmptyTree");
                         });

}  // namespace
