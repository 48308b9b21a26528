// Bad input between two engines: a responder that dies during the set-up,
// a transfer that fails in the middle of a file, a connection that starts
// with the wrong preamble, and a start the responder refuses.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "sync_engine.h"
#include "sync_pair.h"
#include "sync_types.h"

namespace {

using e2e::kResponderEndMs;
using e2e::kSessionMs;
using Tavela::Testing::SyncPair;
namespace fs = std::filesystem;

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

// Holds the engine's reporter at the first session-opened report until let
// go: what is queued after it waits.
struct Report_gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;

    static void Callback(int32_t type, void*, void* context) {
        auto* gate = static_cast<Report_gate*>(context);
        if (type != SYNC_EVENT_SESSION_OPENED) return;
        std::unique_lock<std::mutex> hold(gate->mutex);
        gate->changed.wait(hold, [gate] { return gate->open; });
    }
    void Open() {
        std::lock_guard<std::mutex> hold(mutex);
        open = true;
        changed.notify_all();
    }
};

// A start the responder refuses (its folder replaced by an empty one) has
// queued the session's opening, error and close before sync_start returns,
// and the reporter hands them over after. Run_session returns only once
// they are in, so that they are never taken for the next session's: the
// gate holds them until sync_start has returned.
TEST(BadInput, AStartThePeerRefusesHasItsReportsInWhenTheRunReturns) {
    SyncPair pair(SyncPair::Transport::SocketPair);
    const std::string db = pair.Root() + "/var/db";
    const std::vector<std::string> settings = e2e::State_outside_folders(pair, db);
    e2e::Put(pair.Local() + "/a.txt", "a");
    ASSERT_EQ("", pair.Run_session(settings, kSessionMs));
    pair.Stop_responder(kResponderEndMs);
    fs::rename(pair.Remote(), pair.Remote() + ".away");
    fs::create_directory(pair.Remote());

    pair.Clear_reports();
    Report_gate gate;
    register_callback(pair.Instance(), &Report_gate::Callback, &gate);
    // sync_start logs its return; a failed one names no session.
    auto returned = [&] {
        std::istringstream lines(pair.Initiator_log());
        for (std::string line; std::getline(lines, line);)
            if (line.find("SYNC API SESSION START i=") != std::string::npos &&
                line.find("s=(nil)") != std::string::npos)
                return true;
        return false;
    };
    std::thread opener([&] {
        pair.Wait_until(returned, kSessionMs);
        gate.Open();
    });
    const std::string rc = pair.Run_session(settings, kSessionMs);
    const std::vector<int32_t> types = pair.Session_types();
    opener.join();
    deregister_callback(pair.Instance(), &Report_gate::Callback);
    EXPECT_NE(std::string::npos, rc.find("sync_start returned")) << rc;
    EXPECT_EQ((std::vector<int32_t>{SYNC_EVENT_SESSION_OPENED, SYNC_EVENT_SESSION_ERROR, SYNC_EVENT_SESSION_CLOSED}),
              types);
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

// Four bytes that are not the preamble: the right ones in the wrong order.
constexpr uint32_t kWrongPreamble = 0xBA9EA500u;
// How long the responder has to close the connection; far above what it
// takes, only keeps a hang from blocking the run.
constexpr unsigned kCloseBoundMs = 30000;

// Everything the responder writes until it closes the channel, and whether
// it closed it within the bound.
struct Answer {
    std::string bytes;
    bool closed = false;
};

Answer Read_to_end(tv_feed* feed) {
    Answer answer;
    char buffer[4096];
    for (;;) {
        size_t got = 0;
        const tv_err_t rc = tv_feed_read_min(feed, buffer, sizeof buffer, 1, &got, kCloseBoundMs);
        answer.bytes.append(buffer, got);
        if (rc == TV_ETIMEDOUT) return answer;
        // The end of the data, or the end of the channel with the exit
        // status of the command behind it (over SSH).
        if (got == 0) {
            answer.closed = true;
            return answer;
        }
    }
}

class WrongPreamble : public testing::TestWithParam<SyncPair::Transport> {};

// The responder closes a connection that does not start with the preamble
// without a byte of answer, and the initiator's set-up on it fails.
TEST_P(WrongPreamble, ResponderClosesWithoutAnswering) {
    SyncPair pair(GetParam());
    ASSERT_TRUE(pair.Start_initiator()) << pair.Start_error();
    pair.Set_preamble(kWrongPreamble);
    const bool started = pair.Start_responder();
    if (!pair.Skip_reason().empty()) GTEST_SKIP() << pair.Skip_reason();
    ASSERT_TRUE(started) << pair.Start_error() << "\n" << pair.Logs();

    const Answer answer = Read_to_end(pair.Peer_feed());
    EXPECT_EQ("", answer.bytes);
    EXPECT_TRUE(answer.closed) << pair.Logs();
    EXPECT_NE(std::string::npos, pair.Responder_log().find("Dropping unknown connection")) << pair.Logs();

    EXPECT_EQ(kSetupFailed, pair.Start_session()) << pair.Start_error() << "\n" << pair.Logs();
    EXPECT_EQ(nullptr, pair.Session());
    EXPECT_TRUE(pair.Reports_of(SYNC_EVENT_SESSION_OPENED).empty());
}

// Runs the responder without the rights to pass over file modes, so that a
// folder it owns with no modes cannot be read by it even under root.
const std::vector<std::string> kWithoutOverride = {"/usr/bin/setpriv", "--bounding-set=-dac_override,-dac_read_search",
                                                   "--inh-caps=-dac_override,-dac_read_search"};

class UnreadableResponderFolder : public testing::TestWithParam<const char*> {};

// A folder the responder cannot list is reported to the initiator as the
// error it is, never as synchronised; the rest of the tree travels.
TEST_P(UnreadableResponderFolder, IsReportedAsAnErrorToTheInitiator) {
    SyncPair pair(SyncPair::Transport::SocketPair);
    pair.Set_responder_wrapper(kWithoutOverride);
    fs::create_directories(pair.Remote() + "/q");
    std::ofstream(pair.Remote() + "/q/inner.txt") << "inside\n";
    std::ofstream(pair.Remote() + "/top.txt") << "outside\n";
    ASSERT_EQ(0, chmod((pair.Remote() + "/q").c_str(), 0));

    const std::string outcome = pair.Run_session({"cooloff=0", std::string("direction=") + GetParam()}, kSessionMs);
    chmod((pair.Remote() + "/q").c_str(), 0700);
    ASSERT_EQ("", outcome);
    // The folder itself may be made here first; its last word is the error.
    int32_t last_code = -1;
    std::string seen;
    for (const auto& r : pair.Reports_of(SYNC_EVENT_FILE_SYNC_RESULT)) {
        seen += r.status + " " + r.path + "\n";
        if (r.path == "/q") last_code = r.code;
    }
    EXPECT_EQ(SYNC_RESULT_ERROR, last_code) << seen << pair.Logs();
    EXPECT_TRUE(fs::exists(pair.Local() + "/top.txt")) << seen;
    EXPECT_FALSE(fs::exists(pair.Local() + "/q/inner.txt"));

    // Readable again: the next session brings what it holds.
    pair.Close_channel();
    pair.Clear_reports();
    ASSERT_EQ("", pair.Run_session({"cooloff=0", std::string("direction=") + GetParam()}, kSessionMs));
    EXPECT_EQ("", SyncPair::Tree_difference(pair.Local(), pair.Remote())) << pair.Logs();
}

INSTANTIATE_TEST_SUITE_P(Rows, UnreadableResponderFolder, testing::Values("pull", "bidi"));

INSTANTIATE_TEST_SUITE_P(Rows, WrongPreamble,
                         testing::Values(SyncPair::Transport::SocketPair, SyncPair::Transport::Tcp,
                                         SyncPair::Transport::Ssh),
                         [](const testing::TestParamInfo<SyncPair::Transport>& info) {
                             return SyncPair::Transport_name(info.param);
                         });

}  // namespace
