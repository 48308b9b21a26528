// kill -9 between two engines. A push of a few hundred files runs through the
// transfer stand-in's slow mode; one side is killed with SIGKILL once a number
// of files were reported synchronised. Afterwards every file reported
// synchronised is at its final path with the source's bytes, no file under a
// final name differs from its source, the source is untouched, both
// snapshots are sound and hold no record left waiting, and the next session
// finishes the pair: trees equal, every record synchronised.
//
// The initiator killed: it runs in a child process (sync_pair_child); the
// restarted one runs in this process and takes over the lock the dead child
// left at once. The responder killed: mirra listening on loopback dies under
// the session and is started again on the same docroot.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "sync_engine.h"
#include "sync_pair.h"
#include "sync_types.h"

namespace {

using Tavela::Testing::SnapshotInfo;
using Tavela::Testing::SyncPair;
using Tavela::Testing::SyncReport;
namespace fs = std::filesystem;

// Long bounds: they only keep a broken build from hanging the run.
constexpr int kSessionMs = 60000;
constexpr int kFollowMs = 60000;
constexpr int kEndMs = 30000;
constexpr int kFiles = 300;
// Slow mode: the sending half waits this long before each file, so that the
// kill lands in the middle of the push.
constexpr const char* kSlowScenario = "file-delay-ms 15\n";
// The engine's log line of a session that is gone.
constexpr const char* kSessionGone = "SESSION DESTROYED";

// kFiles files in ten folders, each with its own bytes (a few KiB).
std::map<std::string, std::string> Write_files(const std::string& root) {
    std::map<std::string, std::string> files;
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "d" + std::to_string(i % 10) + "/file " + std::to_string(i) + ".dat";
        std::string data;
        for (int k = 0; k < 64 + (i * 37) % 2000; ++k) data += static_cast<char>('a' + (i * 7 + k) % 26);
        fs::create_directories(fs::path(root + "/" + name).parent_path());
        std::ofstream(root + "/" + name, std::ios::binary) << data;
        files[name] = data;
    }
    return files;
}

// The paths (relative to the pair's root, no leading slash) of the files
// reported synchronised.
std::set<std::string> Synchronised(const std::vector<SyncReport>& reports) {
    std::set<std::string> out;
    for (const SyncReport& r : reports) {
        if (r.type != SYNC_EVENT_FILE_SYNC_RESULT || r.code != SYNC_RESULT_SYNCHRONIZED) continue;
        std::string path = r.path;
        while (!path.empty() && path.front() == '/') path.erase(0, 1);
        out.insert(path);
    }
    return out;
}

// What must hold right after a kill: the source as written, every file
// reported synchronised at its final path with the source's bytes, and no
// file under a final name with other bytes than its source's.
void Check_after_kill(const SyncPair& pair, const std::map<std::string, std::string>& files,
                      const std::set<std::string>& synced) {
    for (const auto& [name, data] : files) EXPECT_EQ(data, tvtest::readWhole(pair.Local() + "/" + name)) << name;
    EXPECT_EQ(files.size(), SyncPair::Tree(pair.Local()).size() - 10) << "the source gained or lost entries";
    for (const std::string& name : synced) {
        if (!files.count(name)) {
            // The root and the folders are reported too.
            EXPECT_TRUE(fs::is_directory(pair.Local() + "/" + name)) << "a result for a path never written: " << name;
            EXPECT_TRUE(fs::is_directory(pair.Remote() + "/" + name)) << "reported synchronised, missing: " << name;
            continue;
        }
        EXPECT_TRUE(fs::is_regular_file(pair.Remote() + "/" + name)) << "reported synchronised, missing: " << name;
        EXPECT_EQ(files.at(name), tvtest::readWhole(pair.Remote() + "/" + name)) << name;
    }
    for (const std::string& entry : SyncPair::Tree(pair.Remote())) {
        if (entry.back() == '/') continue;
        ASSERT_TRUE(files.count(entry)) << "a file under a name the source does not have: " << entry;
        EXPECT_EQ(files.at(entry), tvtest::readWhole(pair.Remote() + "/" + entry)) << "partial or wrong: " << entry;
    }
}

// Every snapshot below root is sound; with settled_only, no record waits for
// anything (only synchronised, error and conflict states).
void Check_snapshots(const std::string& root, bool synced_only) {
    const std::vector<SnapshotInfo> snapshots = SyncPair::Snapshots(root);
    ASSERT_EQ(1u, snapshots.size()) << root;
    for (const SnapshotInfo& snap : snapshots) {
        EXPECT_EQ("ok", snap.integrity) << snap.file;
        for (const auto& [state, count] : snap.states) {
            if (synced_only)
                EXPECT_EQ(SS_SYNCD, state) << snap.file << ": " << count << " rows";
            else
                EXPECT_TRUE(state == SS_NIL || state == SS_SYNCD || state == SS_ERROR || state == SS_CONFLICT ||
                            state == SS_POTENTIAL_CONFLICT)
                    << snap.file << ": " << count << " rows in pending state " << state;
        }
    }
}

// The next session finishes what the killed one left: trees equal, every
// record of both snapshots synchronised.
void Finish_and_check(SyncPair& pair, const std::map<std::string, std::string>& files) {
    pair.Clear_reports();
    ASSERT_EQ("", pair.Run_session({"cooloff=0"}, kSessionMs));
    EXPECT_TRUE(pair.Reports_of(SYNC_EVENT_SESSION_ERROR).empty()) << pair.Logs();
    EXPECT_NE(-1, pair.Stop_responder(kEndMs)) << pair.Logs();
    pair.Stop_initiator();
    EXPECT_EQ("", SyncPair::Tree_difference(pair.Local(), pair.Remote())) << pair.Logs();
    EXPECT_EQ(files.size() + 10, SyncPair::Tree(pair.Remote()).size());
    Check_snapshots(pair.Local(), true);
    Check_snapshots(pair.Remote(), true);
    EXPECT_EQ("", pair.Wait_for_transfers_ended(kEndMs));
}

// Kill points: the number of files reported synchronised before the kill.
class InitiatorKilled : public testing::TestWithParam<int> {};

TEST_P(InitiatorKilled, CommittedFilesSurviveAndRestartFinishes) {
    const size_t kill_after = static_cast<size_t>(GetParam());
    SyncPair pair(SyncPair::Transport::Tcp);
    const auto files = Write_files(pair.Local());
    pair.Set_scenario(kSlowScenario);
    ASSERT_TRUE(pair.Start_child_initiator({"cooloff=0"})) << pair.Logs();
    ASSERT_TRUE(pair.Follow_child(
        [&](const std::vector<SyncReport>& r) { return Synchronised(r).size() >= kill_after; }, kFollowMs))
        << "start code " << pair.Child_start_code() << "\n"
        << pair.Logs() << tvtest::readWhole(pair.Root() + "/var/log/child.log");
    const int status = pair.Kill_child();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child ended before the kill";
    // What the child had written before it died counts as reported.
    pair.Follow_child([](const std::vector<SyncReport>&) { return false; }, kEndMs);
    const std::set<std::string> synced = Synchronised(pair.Child_reports());
    ASSERT_LT(synced.size(), files.size()) << "the push ended before the kill";

    // The stand-ins of the dead session end by themselves; the responder
    // then closes that session's snapshot.
    EXPECT_EQ("", pair.Wait_for_transfers_ended(kEndMs));
    // The responder ends the dead initiator's session and closes its
    // snapshot; the listener keeps running for the next one.
    EXPECT_TRUE(tvtest::waitFor([&] { return pair.Responder_log().find(kSessionGone) != std::string::npos; }, kEndMs))
        << pair.Logs();
    Check_after_kill(pair, files, synced);
    Check_snapshots(pair.Local(), false);
    Check_snapshots(pair.Remote(), false);

    Finish_and_check(pair, files);
}

INSTANTIATE_TEST_SUITE_P(Points, InitiatorKilled, testing::Values(5, 120), [](const testing::TestParamInfo<int>& info) {
    return "After" + std::to_string(info.param) + "Files";
});

class ResponderKilled : public testing::TestWithParam<int> {};

TEST_P(ResponderKilled, CommittedFilesSurviveAndNextSessionFinishes) {
    const size_t kill_after = static_cast<size_t>(GetParam());
    SyncPair pair(SyncPair::Transport::Tcp);
    const auto files = Write_files(pair.Local());
    pair.Set_scenario(kSlowScenario);
    ASSERT_TRUE(pair.Start_initiator()) << pair.Start_error();
    ASSERT_TRUE(pair.Start_responder()) << pair.Logs();
    ASSERT_EQ(0, pair.Start_session({"cooloff=0"})) << pair.Start_error() << "\n" << pair.Logs();
    ASSERT_TRUE(tvtest::waitFor([&] { return Synchronised(pair.Reports()).size() >= kill_after; }, kFollowMs))
        << pair.Logs();
    ASSERT_TRUE(pair.Kill_listener());
    ASSERT_TRUE(pair.Wait_for(SYNC_EVENT_SESSION_CLOSED, kSessionMs)) << pair.Logs();
    const std::vector<SyncReport> reports = pair.Reports();
    EXPECT_FALSE(pair.Reports_of(SYNC_EVENT_SESSION_ERROR).empty()) << "the session ended without an error report\n"
                                                                    << pair.Logs();
    const std::set<std::string> synced = Synchronised(reports);
    ASSERT_LT(synced.size(), files.size()) << "the push ended before the kill";

    EXPECT_EQ("", pair.Wait_for_transfers_ended(kEndMs));
    Check_after_kill(pair, files, synced);
    Check_snapshots(pair.Local(), false);
    Check_snapshots(pair.Remote(), false);

    // The listener starts again on the same docroot for the next session.
    pair.Close_channel();
    Finish_and_check(pair, files);
}

INSTANTIATE_TEST_SUITE_P(Points, ResponderKilled, testing::Values(5, 120), [](const testing::TestParamInfo<int>& info) {
    return "After" + std::to_string(info.param) + "Files";
});

}  // namespace
