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
#include <ostream>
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
constexpr size_t kFolders = 10;
constexpr const char* kBigName = "big.bin";
constexpr size_t kBigBytes = 256 * 1024;
// Slow mode: the sending half waits before each file and after each small
// chunk, so that the kill lands in the middle of the session and often in
// the middle of a file.
constexpr const char* kSlowScenario = "file-delay-ms 5\nchunk-size 512\nstats-delay-ms 2\n";
// The engine's log line of a session that is gone.
constexpr const char* kSessionGone = "SESSION DESTROYED";
// The runtime's log line when a snapshot lock left by a dead process is
// taken over at once.
constexpr const char* kLockTakenOver = "on this computer has ended, taking over.";

// The side that was killed: its restart takes over the lock it left.
enum class Killed { Initiator, Responder };

// kFiles files in ten folders, each with its own bytes (a few KiB), and
// one of kBigBytes at the top.
std::map<std::string, std::string> Write_files(const std::string& root) {
    std::map<std::string, std::string> files;
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "d" + std::to_string(i % kFolders) + "/file " + std::to_string(i) + ".dat";
        std::string data;
        for (int k = 0; k < 64 + (i * 37) % 2000; ++k) data += static_cast<char>('a' + (i * 7 + k) % 26);
        fs::create_directories(fs::path(root + "/" + name).parent_path());
        std::ofstream(root + "/" + name, std::ios::binary) << data;
        files[name] = data;
    }
    // One file of many chunks, for a kill in the middle of a file.
    std::string big(kBigBytes, '\0');
    for (size_t k = 0; k < big.size(); ++k) big[k] = static_cast<char>((k * 131 + k / 509) & 0xff);
    std::ofstream(root + "/" + kBigName, std::ios::binary) << big;
    files[kBigName] = big;
    return files;
}

// The paths (relative to the pair's root, no leading slash) of the files
// reported with the result code (by default: synchronised).
std::set<std::string> Synchronised(const std::vector<SyncReport>& reports, int code = SYNC_RESULT_SYNCHRONIZED) {
    std::set<std::string> out;
    for (const SyncReport& r : reports) {
        if (r.type != SYNC_EVENT_FILE_SYNC_RESULT || r.code != code) continue;
        std::string path = r.path;
        while (!path.empty() && path.front() == '/') path.erase(0, 1);
        out.insert(path);
    }
    return out;
}

// The roots a row's files go from and to.
struct Sides {
    std::string source, target;
};

Sides Sides_of(const SyncPair& pair, const std::string& direction) {
    if (direction == "pull") return {pair.Remote(), pair.Local()};
    return {pair.Local(), pair.Remote()};
}

// What must hold right after a kill: the source as written, every file
// reported synchronised at its final path with the source's bytes, and no
// file under a final name with other bytes than its source's.
void Check_after_kill(const Sides& sides, const std::map<std::string, std::string>& files,
                      const std::set<std::string>& synced) {
    for (const auto& [name, data] : files) EXPECT_EQ(data, tvtest::readWhole(sides.source + "/" + name)) << name;
    EXPECT_EQ(files.size() + kFolders, SyncPair::Tree(sides.source).size()) << "the source gained or lost entries";
    for (const std::string& name : synced) {
        if (!files.count(name)) {
            // The root and the folders are reported too.
            EXPECT_TRUE(fs::is_directory(sides.source + "/" + name)) << "a result for a path never written: " << name;
            EXPECT_TRUE(fs::is_directory(sides.target + "/" + name)) << "reported synchronised, missing: " << name;
            continue;
        }
        EXPECT_TRUE(fs::is_regular_file(sides.target + "/" + name)) << "reported synchronised, missing: " << name;
        EXPECT_EQ(files.at(name), tvtest::readWhole(sides.target + "/" + name)) << name;
    }
    for (const std::string& entry : SyncPair::Tree(sides.target)) {
        if (entry.back() == '/') continue;
        ASSERT_TRUE(files.count(entry)) << "a file under a name the source does not have: " << entry;
        EXPECT_EQ(files.at(entry), tvtest::readWhole(sides.target + "/" + entry)) << "partial or wrong: " << entry;
    }
}

// Every snapshot below root is sound; no record waits for anything (only
// the synchronised, error and conflict states), or with synced_only every
// record is synchronised.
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
// record of both snapshots synchronised, nothing left in the private
// folders but the snapshots, every stand-in ended.
void Finish_and_check(SyncPair& pair, Killed killed, const std::string& direction,
                      const std::map<std::string, std::string>& files) {
    pair.Set_scenario(std::string());
    pair.Clear_reports();
    ASSERT_EQ("", pair.Run_session({"cooloff=0", "direction=" + direction}, kSessionMs));
    EXPECT_TRUE(pair.Reports_of(SYNC_EVENT_SESSION_ERROR).empty()) << pair.Logs();
    const std::string log = killed == Killed::Initiator ? pair.Initiator_log() : pair.Responder_log();
    EXPECT_NE(std::string::npos, log.find(kLockTakenOver)) << "the restart did not take over the dead side's lock\n"
                                                           << pair.Logs();
    EXPECT_NE(-1, pair.Stop_responder(kEndMs)) << pair.Logs();
    pair.Stop_initiator();
    EXPECT_EQ("", SyncPair::Tree_difference(pair.Local(), pair.Remote())) << pair.Logs();
    EXPECT_EQ(files.size() + kFolders, SyncPair::Tree(pair.Remote()).size());
    for (const std::string& root : {pair.Local(), pair.Remote()}) {
        Check_snapshots(root, true);
        for (const std::string& left : SyncPair::Private_cache(root))
            EXPECT_NE(std::string::npos, left.find("snap.db")) << "left in the private folder: " << left;
    }
    EXPECT_EQ("", pair.Wait_for_transfers_ended(kEndMs));
}

// One kill: the session's direction and the number of paths reported
// synchronised before the kill, or kMidFile: while the big file is partly
// written at the target.
struct Kill_row {
    const char* direction;
    size_t kill_after;
};
constexpr size_t kMidFile = 0;

// How gtest names a row in its messages.
void PrintTo(const Kill_row& row, std::ostream* out) { *out << row.direction << " kill after " << row.kill_after; }

// Whether the transfer stand-in is writing a file below root's private
// folder (under its partial name).
bool Partial_file_present(const std::string& root) {
    for (const std::string& file : SyncPair::Private_cache(root))
        if (file.find(".tvcp-partial") != std::string::npos) return true;
    return false;
}

// Whether the row's moment to kill has come. After a kill, the files the
// dead session had written but not yet recorded are found in place by the
// next one and reported as existing, not synchronised: they count towards the
// moment too, or a restart could run out of files before it (the more files
// the dead session wrote past its own moment, the fewer are left to send). A
// restart still brings at least one file of its own first.
bool Kill_now(const Kill_row& row, const Sides& sides, const std::vector<SyncReport>& reports) {
    if (row.kill_after == kMidFile) return Partial_file_present(sides.target);
    const size_t sent = Synchronised(reports).size();
    return sent > 0 && sent + Synchronised(reports, SYNC_RESULT_EXISTS).size() >= row.kill_after;
}

std::string Row_name(const testing::TestParamInfo<Kill_row>& info) {
    const Kill_row& row = info.param;
    return std::string(row.direction) +
           (row.kill_after == kMidFile ? "MidFile" : "After" + std::to_string(row.kill_after));
}

const Kill_row kRows[] = {
    {"push", 5},    // while the folders and the first files go
    {"push", 120},  // in the middle
    {"pull", 60},   // the initiator places the files
    {"push", kMidFile}, {"pull", kMidFile},
};

class InitiatorKilled : public testing::TestWithParam<Kill_row> {};

// How often needle stands in text.
size_t Count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
}

// Runs a session in a child initiator, kills it at the row's moment and
// checks what is left; synced gains the paths the child reported
// synchronised.
void Kill_child_and_check(SyncPair& pair, const Kill_row& row, const Sides& sides,
                          const std::map<std::string, std::string>& files, std::set<std::string>& synced) {
    const size_t sessions_gone = Count(pair.Responder_log(), kSessionGone);
    pair.Set_scenario(kSlowScenario);
    ASSERT_TRUE(pair.Start_child_initiator({"cooloff=0", std::string("direction=") + row.direction})) << pair.Logs();
    ASSERT_TRUE(pair.Follow_child([&](const std::vector<SyncReport>& r) { return Kill_now(row, sides, r); }, kFollowMs))
        << "start code " << pair.Child_start_code() << "\n"
        << pair.Logs() << tvtest::readWhole(pair.Root() + "/var/log/child.log");
    const int status = pair.Kill_child();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child ended before the kill";
    // What the child had written before it died counts as reported.
    pair.Follow_child([](const std::vector<SyncReport>&) { return false; }, kEndMs);
    const std::set<std::string> now = Synchronised(pair.Child_reports());
    synced.insert(now.begin(), now.end());
    ASSERT_LT(synced.size(), files.size()) << "the session ended before the kill";

    // The stand-ins of the dead session end by themselves; the responder
    // ends the session and closes its snapshot, and its listener keeps
    // running for the next one.
    EXPECT_EQ("", pair.Wait_for_transfers_ended(kEndMs));
    EXPECT_TRUE(tvtest::waitFor([&] { return Count(pair.Responder_log(), kSessionGone) > sessions_gone; }, kEndMs))
        << pair.Logs();
    Check_after_kill(sides, files, synced);
    Check_snapshots(pair.Local(), false);
    Check_snapshots(pair.Remote(), false);
}

TEST_P(InitiatorKilled, CommittedFilesSurviveAndRestartFinishes) {
    const Kill_row row = GetParam();
    SyncPair pair(SyncPair::Transport::Tcp);
    const Sides sides = Sides_of(pair, row.direction);
    const auto files = Write_files(sides.source);
    std::set<std::string> synced;
    Kill_child_and_check(pair, row, sides, files, synced);
    if (HasFatalFailure()) return;
    // This process restarts the initiator on the dead child's snapshot.
    Finish_and_check(pair, Killed::Initiator, row.direction, files);
}

// A restarted initiator killed again, twice, each time after it brought a
// few more files: every start recovers from the one before.
TEST(InitiatorKilledRepeatedly, EachRestartRecoversAndTheLastFinishes) {
    constexpr int kKills = 3;
    constexpr Kill_row kRow = {"push", 40};
    SyncPair pair(SyncPair::Transport::Tcp);
    const Sides sides = Sides_of(pair, kRow.direction);
    const auto files = Write_files(sides.source);
    std::set<std::string> synced;
    for (int kill = 0; kill < kKills; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill + 1));
        const size_t before = synced.size();
        Kill_child_and_check(pair, kRow, sides, files, synced);
        if (HasFatalFailure()) return;
        EXPECT_GT(synced.size(), before) << "the restarted initiator brought nothing";
    }
    Finish_and_check(pair, Killed::Initiator, kRow.direction, files);
}

// Over a socket pair the responder serves one channel: when the initiator
// dies it ends by itself, and the next session starts a new one.
TEST(InitiatorKilledOverSocketPair, ResponderEndsByItselfAndNextSessionFinishes) {
    constexpr Kill_row kRow = {"push", 60};
    SyncPair pair(SyncPair::Transport::SocketPair);
    const Sides sides = Sides_of(pair, kRow.direction);
    const auto files = Write_files(sides.source);
    pair.Set_scenario(kSlowScenario);
    ASSERT_TRUE(pair.Start_child_initiator({"cooloff=0"})) << pair.Logs();
    ASSERT_TRUE(
        pair.Follow_child([&](const std::vector<SyncReport>& r) { return Kill_now(kRow, sides, r); }, kFollowMs))
        << pair.Logs();
    pair.Kill_child();
    pair.Follow_child([](const std::vector<SyncReport>&) { return false; }, kEndMs);
    const std::set<std::string> synced = Synchronised(pair.Child_reports());
    const int status = pair.Stop_responder(kEndMs);
    ASSERT_NE(-1, status) << "the responder still runs after its initiator died\n" << pair.Logs();
    EXPECT_EQ("", pair.Wait_for_transfers_ended(kEndMs));
    Check_after_kill(sides, files, synced);
    Check_snapshots(pair.Local(), false);
    Check_snapshots(pair.Remote(), false);

    pair.Set_scenario(std::string());
    pair.Clear_reports();
    ASSERT_EQ("", pair.Run_session({"cooloff=0"}, kSessionMs));
    EXPECT_NE(std::string::npos, pair.Initiator_log().find(kLockTakenOver)) << pair.Logs();
    // The second responder's own end, not the first one's again.
    const int second = pair.Stop_responder(kEndMs);
    EXPECT_TRUE(second != -1 && WIFEXITED(second) && WEXITSTATUS(second) == 0)
        << "status " << second << " (the first: " << status << ")";
    pair.Stop_initiator();
    EXPECT_EQ("", SyncPair::Tree_difference(pair.Local(), pair.Remote())) << pair.Logs();
    Check_snapshots(pair.Local(), true);
    Check_snapshots(pair.Remote(), true);
}

INSTANTIATE_TEST_SUITE_P(Points, InitiatorKilled, testing::ValuesIn(kRows), Row_name);

class ResponderKilled : public testing::TestWithParam<Kill_row> {};

TEST_P(ResponderKilled, CommittedFilesSurviveAndNextSessionFinishes) {
    const Kill_row row = GetParam();
    SyncPair pair(SyncPair::Transport::Tcp);
    const Sides sides = Sides_of(pair, row.direction);
    const auto files = Write_files(sides.source);
    pair.Set_scenario(kSlowScenario);
    ASSERT_TRUE(pair.Start_initiator()) << pair.Start_error();
    ASSERT_TRUE(pair.Start_responder()) << pair.Logs();
    ASSERT_EQ(0, pair.Start_session({"cooloff=0", std::string("direction=") + row.direction}))
        << pair.Start_error() << "\n"
        << pair.Logs();
    ASSERT_TRUE(tvtest::waitFor([&] { return Kill_now(row, sides, pair.Reports()); }, kFollowMs)) << pair.Logs();
    ASSERT_TRUE(pair.Kill_listener());
    ASSERT_TRUE(pair.Wait_for(SYNC_EVENT_SESSION_CLOSED, kSessionMs)) << pair.Logs();
    EXPECT_FALSE(pair.Reports_of(SYNC_EVENT_SESSION_ERROR).empty()) << "the session ended without an error report\n"
                                                                    << pair.Logs();
    const std::set<std::string> synced = Synchronised(pair.Reports());
    ASSERT_LT(synced.size(), files.size()) << "the session ended before the kill";

    EXPECT_EQ("", pair.Wait_for_transfers_ended(kEndMs));
    Check_after_kill(sides, files, synced);
    Check_snapshots(pair.Local(), false);
    Check_snapshots(pair.Remote(), false);

    // The listener starts again on the same docroot for the next session.
    pair.Close_channel();
    Finish_and_check(pair, Killed::Responder, row.direction, files);
}

INSTANTIATE_TEST_SUITE_P(Points, ResponderKilled, testing::ValuesIn(kRows), Row_name);

// A kill in the middle of a move takes the commits since the last one with
// it: the side that asked for the move may lose its record of the move, the
// side that made it may lose its own, or both, while the files stand moved on
// both sides. The next session's scan finds the move again and asks once more
// from the old path. A snapshot put back as it was before the move's session
// stands for such a lost commit. The move is in place on both sides: no
// conflict, the old name stays gone.
enum class Lost { Mover, Receiver, Both };

struct Lost_move_row {
    const char* name;
    bool initiator_moves;
    bool keep_times;
    Lost lost;
};

constexpr Lost_move_row kLostMoveRows[] = {
    {"ResponderMovesAndLosesIt", false, false, Lost::Mover},
    {"ResponderMovesAndLosesItTimesKept", false, true, Lost::Mover},
    {"InitiatorMovesAndLosesIt", true, false, Lost::Mover},
    {"InitiatorMovesAndLosesItTimesKept", true, true, Lost::Mover},
    {"ResponderMovesInitiatorLosesIt", false, false, Lost::Receiver},
    {"InitiatorMovesResponderLosesIt", true, true, Lost::Receiver},
    {"ResponderMovesBothLoseIt", false, false, Lost::Both},
    {"InitiatorMovesBothLoseIt", true, true, Lost::Both},
};

void PrintTo(const Lost_move_row& row, std::ostream* out) { *out << row.name; }

class LostMoveRecord : public testing::TestWithParam<Lost_move_row> {};

TEST_P(LostMoveRecord, TheMoveAskedAgainIsInPlace) {
    const Lost_move_row row = GetParam();
    SyncPair pair(SyncPair::Transport::SocketPair);
    const std::vector<std::string> settings = {
        "direction=bidi", "cooloff=0", "scan_file_rename=1",
        std::string("preserve_modification_time=") + (row.keep_times ? "1" : "0")};
    fs::create_directories(pair.Local() + "/d");
    for (const char* name : {"f0", "f1", "f2"}) std::ofstream(pair.Local() + "/d/" + name) << "bytes of " << name;
    auto session = [&] {
        pair.Clear_reports();
        const std::string rc = pair.Run_session(settings, kSessionMs);
        pair.Stop_responder(kEndMs);
        pair.Stop_initiator();
        return rc;
    };
    ASSERT_EQ("", session());
    const std::string mover = row.initiator_moves ? pair.Local() : pair.Remote();
    const std::string receiver = row.initiator_moves ? pair.Remote() : pair.Local();
    std::vector<std::string> losers;
    if (row.lost != Lost::Receiver) losers.push_back(mover);
    if (row.lost != Lost::Mover) losers.push_back(receiver);
    auto kept = [&](const std::string& root) {
        return pair.Root() + "/snapshot before the move of " + fs::path(root).filename().string();
    };
    for (const std::string& root : losers) {
        ASSERT_TRUE(fs::is_directory(root + "/~private-tav"));
        fs::copy(root + "/~private-tav", kept(root), fs::copy_options::recursive);
    }
    fs::rename(mover + "/d/f1", mover + "/d/f1_ren");
    ASSERT_EQ("", session());
    ASSERT_EQ("", SyncPair::Tree_difference(pair.Local(), pair.Remote())) << pair.Logs();
    for (const std::string& root : losers) {
        fs::remove_all(root + "/~private-tav");
        fs::copy(kept(root), root + "/~private-tav", fs::copy_options::recursive);
    }

    for (int next = 0; next < 2; ++next) {
        pair.Clear_reports();
        ASSERT_EQ("", pair.Run_session(settings, kSessionMs));
        pair.Stop_responder(kEndMs);
        for (const SyncReport& r : pair.Reports_of(SYNC_EVENT_FILE_SYNC_RESULT))
            EXPECT_NE("CONFLICT", r.status) << "session " << next << ": " << r.path << "\n" << pair.Logs();
        EXPECT_EQ(std::string::npos, pair.Responder_log().find("status=CONFLICT")) << "session " << next << "\n"
                                                                                   << pair.Responder_log();
        pair.Stop_initiator();
    }
    EXPECT_EQ("", SyncPair::Tree_difference(pair.Local(), pair.Remote()));
    for (const std::string& root : {pair.Local(), pair.Remote()}) {
        EXPECT_FALSE(fs::exists(root + "/d/f1")) << root;
        EXPECT_EQ("bytes of f1", tvtest::readWhole(root + "/d/f1_ren")) << root;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, LostMoveRecord, testing::ValuesIn(kLostMoveRows),
                         [](const testing::TestParamInfo<Lost_move_row>& info) { return info.param.name; });

}  // namespace
