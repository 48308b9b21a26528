// Continuous bidi sessions with a scan interval: creations, edits, deletions
// and renames on either side arrive on the other, a file edited on both
// sides is a conflict on both that keeps both versions, the session reports
// idle once per idle period, and sync_stop ends both sides.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "sync_engine.h"
#include "sync_pair.h"
#include "sync_session.h"
#include "sync_types.h"

namespace {

using Tavela::Testing::SyncPair;
using Tavela::Testing::SyncReport;
namespace fs = std::filesystem;

constexpr int kStartMs = 30000;
// Bounds of waits for an event; they only keep a broken run from hanging.
constexpr int kEventMs = 30000;

// A continuous bidi session that finds changes both by notification and by
// a scan every half second (renamed files by their node), with a cool-off of
// one second so that edits made on both sides within it meet as a conflict.
const std::vector<std::string> kContinuous = {"direction=bidi",      "continuous=1",
                                              "scan_interval=500ms", "remote_scan_interval=500ms",
                                              "cooloff=1",           "scan_file_rename=1"};

using e2e::kResponderEndMs;
using e2e::Put;
using e2e::Results;

// The session's reports, the files' results and the candidates it admitted
// (a) or discarded (d) in order, for failure messages.
std::string Sequence(const SyncPair& pair) {
    std::string text;
    for (const SyncReport& r : pair.Reports()) {
        if (r.type == SYNC_EVENT_FILE_SYNC_RESULT)
            text += " [" + r.status + " " + r.path + "]";
        else if (r.type == SYNC_EVENT_FILE_ADMIT_CANDIDATE)
            text += " (a " + r.path + ")";
        else if (r.type == SYNC_EVENT_FILE_DISCARD_CANDIDATE)
            text += " (d " + r.path + ")";
        else if (r.type < SYNC_EVENT_FILE_ADMIT_CANDIDATE)
            text += " " + std::to_string(r.type);
    }
    return text;
}

// Whether the session went idle after the last file result it reported.
bool Idle_after_last_result(const SyncPair& pair) {
    bool idle = false;
    for (const SyncReport& r : pair.Reports()) {
        if (r.type == SYNC_EVENT_FILE_SYNC_RESULT) idle = false;
        if (r.type == SYNC_EVENT_SESSION_IDLE) idle = true;
    }
    return idle;
}

// Whether no scan that found nothing made a busy period with an idle report
// of its own: between two idle reports with a scan between them there is a
// file result or a candidate taken up. Two idle reports with nothing between
// them are accepted: the peer's bookkeeping messages (journal pruning) end an
// idle period as well, and the session reports its next one.
bool Idle_once_per_period(const SyncPair& pair) {
    bool idle = false;
    bool scanned = false;
    for (const SyncReport& r : pair.Reports()) {
        if (r.type == SYNC_EVENT_FILE_SYNC_RESULT || r.type == SYNC_EVENT_FILE_ADMIT_CANDIDATE ||
            r.type == SYNC_EVENT_FILE_DISCARD_CANDIDATE)
            idle = false;
        if (r.type == SYNC_EVENT_SESSION_SCAN_START) scanned = true;
        if (r.type != SYNC_EVENT_SESSION_IDLE) continue;
        if (idle && scanned) return false;
        idle = true;
        scanned = false;
    }
    return true;
}

// Whether the responder went idle after the last file result it logged: the
// far side has nothing left to send either.
bool Responder_idle_after_last_result(const SyncPair& pair) {
    const std::string log = pair.Responder_log();
    const size_t idle = log.rfind("SYNC SESSION IDLE");
    const size_t result = log.rfind("SYNC FILE STOP");
    return idle != std::string::npos && (result == std::string::npos || idle > result);
}

bool Trees_equal(const SyncPair& pair) { return SyncPair::Tree_difference(pair.Local(), pair.Remote()).empty(); }

// Whether every path (relative) has had a file result of some kind among
// the reports from index `from` on: a path synced earlier in the session
// already has a result, which says nothing of its later change.
bool Each_has_result(const SyncPair& pair, const std::vector<std::string>& paths, size_t from) {
    const std::vector<SyncReport> reports = pair.Reports();
    for (const std::string& path : paths) {
        bool seen = false;
        for (size_t i = from; i < reports.size(); ++i) {
            const SyncReport& r = reports[i];
            seen = seen || (r.type == SYNC_EVENT_FILE_SYNC_RESULT && r.path == "/" + path);
        }
        if (!seen) return false;
    }
    return true;
}

// The pair with a session running and its first idle report seen.
class Continuous_on : public testing::Test {
protected:
    explicit Continuous_on(SyncPair::Transport transport) : pair(transport) {}

    void Start(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> settings = kContinuous;
        settings.insert(settings.end(), extra.begin(), extra.end());
        ASSERT_TRUE(pair.Start_initiator()) << pair.Start_error();
        ASSERT_TRUE(pair.Start_responder()) << pair.Logs();
        ASSERT_EQ(0, pair.Start_session(settings)) << pair.Start_error() << "\n" << pair.Logs();
        ASSERT_TRUE(pair.Wait_for(SYNC_EVENT_SESSION_IDLE, kStartMs)) << pair.Logs();
        ASSERT_TRUE(SyncPair::Wait_until([&] { return Trees_equal(pair); }, kEventMs))
            << SyncPair::Tree_difference(pair.Local(), pair.Remote());
    }

    // sync_stop ends the session on both sides: the initiator reports it
    // closed, the responder answers the termination request and stops its
    // session.
    void Stop_both() {
        ASSERT_EQ(0, pair.Stop_session());
        ASSERT_TRUE(pair.Wait_for(SYNC_EVENT_SESSION_CLOSED, kEventMs)) << pair.Logs();
        EXPECT_TRUE(pair.Reports_of(SYNC_EVENT_SESSION_ERROR).empty()) << pair.Logs();
        EXPECT_TRUE(SyncPair::Wait_until(
            [&] { return pair.Responder_log().find("SYNC SESSION STOP") != std::string::npos; }, kEventMs))
            << pair.Logs();
        const std::string responder = pair.Responder_log();
        EXPECT_NE(std::string::npos, responder.find("Handling SESSCTRL_TERM_REQ")) << responder;
        EXPECT_NE(std::string::npos, responder.find("Sending SESSCTRL_TERM_RESP")) << responder;
        // A socket-pair responder ends by itself once the channel closes; a
        // listener, its session over, ends cleanly when told.
        EXPECT_EQ(0, pair.Stop_responder(kResponderEndMs)) << pair.Logs();
        pair.Stop_initiator();
    }

    SyncPair pair;
};

class Continuous : public Continuous_on {
protected:
    Continuous() : Continuous_on(SyncPair::Transport::SocketPair) {}
};

class ContinuousTcp : public Continuous_on {
protected:
    ContinuousTcp() : Continuous_on(SyncPair::Transport::Tcp) {}
};

TEST_F(Continuous, ChangesOnEitherSideArrive) {
    // side, file: each side edits, deletes and renames a file of its own.
    for (const std::string side : {"l", "r"}) {
        const std::string& root = side == "l" ? pair.Local() : pair.Remote();
        Put(root + "/" + side + "_edit.txt", "edit me\n");
        Put(root + "/" + side + "_delete.txt", "delete me\n");
        Put(root + "/" + side + "_rename.txt", "rename me\n");
    }
    ASSERT_NO_FATAL_FAILURE(Start());
    // The initiator can be idle before the far side's first changes reach
    // it: that is a busy period of its own, with its own idle report.
    ASSERT_TRUE(Idle_once_per_period(pair)) << Sequence(pair) << "\n" << pair.Logs();
    // The node of each renamed file on the side that receives the rename.
    const uint64_t l_node = SyncPair::Inode(pair.Remote() + "/l_rename.txt");
    const uint64_t r_node = SyncPair::Inode(pair.Local() + "/r_rename.txt");
    ASSERT_NE(0u, l_node);
    ASSERT_NE(0u, r_node);

    // The first sync reported results for the same names: only those after
    // the changes count.
    const size_t before_changes = pair.Reports().size();
    for (const std::string side : {"l", "r"}) {
        const std::string& root = side == "l" ? pair.Local() : pair.Remote();
        Put(root + "/" + side + "_edit.txt", "edited on " + side + ", a longer text\n");
        fs::remove(root + "/" + side + "_delete.txt");
        fs::rename(root + "/" + side + "_rename.txt", root + "/" + side + "_renamed.txt");
        Put(root + "/" + side + "_new/" + side + "_created.txt", "created on " + side + "\n");
    }
    // The trees can agree before the last result: the initiator confirms
    // its own rename after the far side applied it, which starts a busy
    // period of its own. So the wait is for every change's result too, and
    // for both sides to be idle after their last results: a change the far
    // side still handles starts another busy period here.
    const std::vector<std::string> changed = {"l_edit.txt",          "r_edit.txt",         "l_delete.txt",
                                              "r_delete.txt",        "l_renamed.txt",      "r_renamed.txt",
                                              "l_new/l_created.txt", "r_new/r_created.txt"};
    ASSERT_TRUE(SyncPair::Wait_until(
        [&] {
            return Trees_equal(pair) && Each_has_result(pair, changed, before_changes) &&
                   Idle_after_last_result(pair) && Responder_idle_after_last_result(pair);
        },
        kEventMs))
        << SyncPair::Tree_difference(pair.Local(), pair.Remote()) << "\n"
        << Sequence(pair) << "\n"
        << pair.Logs();
    for (const std::string side : {"l", "r"}) {
        EXPECT_EQ("edited on " + side + ", a longer text\n",
                  tvtest::readWhole(pair.Local() + "/" + side + "_edit.txt"));
        EXPECT_FALSE(fs::exists(pair.Local() + "/" + side + "_delete.txt"));
        EXPECT_FALSE(fs::exists(pair.Remote() + "/" + side + "_delete.txt"));
        EXPECT_EQ(1u, Results(pair, side + "_delete.txt", SYNC_RESULT_DELETED)) << side << "\n" << pair.Logs();
    }
    // A rename travels as a rename: reported moved, never as a deletion of
    // the old name, and the receiving side keeps its node (no copy). While
    // scanning, renames are found by the scan, not by the change monitor. A
    // scan that listed the folder before the rename and looked at the old
    // name after it finds the old name gone and has not seen the new one:
    // only then is the rename a removal and, in the next scan, a new file.
    for (const auto& [side, node] : {std::pair<std::string, uint64_t>{"l", l_node}, {"r", r_node}}) {
        const std::string& root = side == "l" ? pair.Local() : pair.Remote();
        const std::string log = side == "l" ? pair.Initiator_log() : pair.Responder_log();
        if (log.find("Stat failed on dir " + root + "/" + side + "_rename.txt") != std::string::npos) continue;
        EXPECT_EQ(0u, Results(pair, side + "_rename.txt", SYNC_RESULT_DELETED)) << side << "\n" << pair.Logs();
        const std::string& receiver = side == "l" ? pair.Remote() : pair.Local();
        EXPECT_EQ(node, SyncPair::Inode(receiver + "/" + side + "_renamed.txt")) << side;
        // The initiator reports the moves it applies (the responder's rename).
        if (side == "r") {
            EXPECT_EQ(1u, Results(pair, "r_renamed.txt", SYNC_RESULT_MOVED)) << pair.Logs();
        }
    }

    // Idle once per idle period: the scans that follow, which find nothing,
    // report no further idle.
    const size_t scans = pair.Count_of(SYNC_EVENT_SESSION_SCAN_DONE);
    ASSERT_TRUE(pair.Wait_for_count(SYNC_EVENT_SESSION_SCAN_DONE, scans + 3, kEventMs)) << pair.Logs();
    EXPECT_TRUE(Idle_once_per_period(pair)) << Sequence(pair) << "\n" << pair.Logs();
    for (const SyncReport& r : pair.Reports_of(SYNC_EVENT_SESSION_IDLE)) EXPECT_EQ("success", r.text);

    ASSERT_NO_FATAL_FAILURE(Stop_both());
}

TEST_F(Continuous, EditOnBothSidesIsConflictKeepingBoth) {
    Put(pair.Local() + "/both.txt", "the first version\n");
    ASSERT_NO_FATAL_FAILURE(Start());
    // Both edits fall within one cool-off: each side asks to send its own.
    Put(pair.Local() + "/both.txt", "edited on the initiator's side\n");
    Put(pair.Remote() + "/both.txt", "edited on the responder's side, longer\n");
    ASSERT_TRUE(SyncPair::Wait_until([&] { return Results(pair, "both.txt", SYNC_RESULT_CONFLICT) > 0; }, kEventMs))
        << pair.Logs();
    EXPECT_TRUE(SyncPair::Wait_until(
        [&] {
            const std::string log = pair.Responder_log();
            return log.find("path=\"/both.txt\"") != std::string::npos &&
                   log.find("status=CONFLICT") != std::string::npos;
        },
        kEventMs))
        << pair.Logs();
    ASSERT_TRUE(SyncPair::Wait_until([&] { return Idle_after_last_result(pair); }, kEventMs)) << pair.Logs();
    ASSERT_NO_FATAL_FAILURE(Stop_both());

    // Neither version is lost: each side keeps its own at the path, and both
    // snapshots hold the file as a conflict.
    EXPECT_EQ("edited on the initiator's side\n", tvtest::readWhole(pair.Local() + "/both.txt"));
    EXPECT_EQ("edited on the responder's side, longer\n", tvtest::readWhole(pair.Remote() + "/both.txt"));
    for (const std::string& root : {pair.Local(), pair.Remote()}) {
        EXPECT_EQ(1, e2e::Rows_in_state(root, SS_CONFLICT)) << root;
    }
}

// Over TCP the session ends on both sides as well, and the listener that
// served it stays until it is stopped.
TEST_F(ContinuousTcp, SyncStopEndsBothSides) {
    Put(pair.Local() + "/l.txt", "from the initiator\n");
    Put(pair.Remote() + "/r.txt", "from the responder\n");
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(Stop_both());
    EXPECT_EQ("", SyncPair::Tree_difference(pair.Local(), pair.Remote()));
}

// A folder renamed during a continuous session, with folder renames found
// by the scan: the folder arrives moved and its contents follow it, never
// removed and sent again.
TEST_F(Continuous, FolderRenameMovesItsContents) {
    Put(pair.Remote() + "/folder/inside.txt", "inside the folder\n");
    ASSERT_NO_FATAL_FAILURE(Start({"no_scan_dir_rename=0"}));
    const uint64_t node = SyncPair::Inode(pair.Local() + "/folder/inside.txt");
    pair.Clear_reports();
    fs::rename(pair.Remote() + "/folder", pair.Remote() + "/renamed");
    // An idle report of the start's last transfers can come after the
    // reports were cleared, so the wait is for the move's result as well.
    ASSERT_TRUE(SyncPair::Wait_until(
        [&] {
            return Trees_equal(pair) && Results(pair, "renamed", SYNC_RESULT_MOVED) > 0 && Idle_after_last_result(pair);
        },
        kEventMs))
        << Sequence(pair) << "\n"
        << pair.Logs();
    EXPECT_EQ(1u, Results(pair, "renamed", SYNC_RESULT_MOVED)) << pair.Logs();
    EXPECT_EQ(0u, Results(pair, "renamed/inside.txt", SYNC_RESULT_DELETED)) << pair.Logs();
    EXPECT_EQ(node, SyncPair::Inode(pair.Local() + "/renamed/inside.txt")) << Sequence(pair) << "\n" << pair.Logs();
    ASSERT_NO_FATAL_FAILURE(Stop_both());
}

// A selective sync of two include folders, one folder removed on each side
// while the session runs: each removal reaches the other side folder and all,
// and a file put into the folder the responder removed travels.
TEST_F(Continuous, RemovedIncludeFolderGoesAndAFileInItAgainTravels) {
    Put(pair.Local() + "/keep1/one.txt", "kept in one\n");
    Put(pair.Local() + "/keep2/two.txt", "kept in two\n");
    ASSERT_NO_FATAL_FAILURE(Start({"include=/keep1/**", "include=/keep2/**", "exclude=/**"}));
    fs::remove_all(pair.Remote() + "/keep2");
    fs::remove_all(pair.Local() + "/keep1");
    EXPECT_TRUE(SyncPair::Wait_until(
        [&] { return SyncPair::Tree(pair.Local()).empty() && SyncPair::Tree(pair.Remote()).empty(); }, kEventMs))
        << SyncPair::Tree_difference(pair.Local(), pair.Remote()) << Sequence(pair) << pair.Logs();
    Put(pair.Local() + "/keep2/up.bin", "made after the removal\n");
    EXPECT_TRUE(SyncPair::Wait_until([&] { return fs::exists(pair.Remote() + "/keep2/up.bin"); }, kEventMs))
        << Sequence(pair) << pair.Logs();
    ASSERT_NO_FATAL_FAILURE(Stop_both());
}

// A side's folder moved away while a continuous session runs, or moved away
// and an empty folder made in its place, or removed with every file in it
// (and made again at once, on the freed inode as often as not), or removed
// with a pause after its first files, as the removal of a big folder pauses
// while its mark is still there. That side's
// session does not scan or send what is there (nothing, or a folder that
// would read as the removal of every file): the session ends with the error
// that names the folder, and the other side keeps every file.
enum class Gone { Moved, Replaced, Removed, Remade, RemovedPausing };

// The pause of a removal after its first files: far shorter than the time a
// removal waits for its folder to be quiet, far longer than the watcher and
// the session need to take and send it.
constexpr std::chrono::milliseconds kRemovalPause{100};

struct Folder_gone {
    const char* name;
    Gone how;
    bool remote;  // the responder's folder, not the initiator's
};

void PrintTo(const Folder_gone& row, std::ostream* out) { *out << row.name; }

// Files in the folder that goes: enough for removals to reach the peer one
// by one while the removal goes on.
constexpr int kGoneFiles = 20;

class ContinuousFolderGone : public Continuous_on, public testing::WithParamInterface<Folder_gone> {
protected:
    ContinuousFolderGone() : Continuous_on(SyncPair::Transport::SocketPair) {}
};

TEST_P(ContinuousFolderGone, TheSessionEndsWithTheErrorAndTheOtherSideKeepsEveryFile) {
    for (int i = 0; i < kGoneFiles; ++i)
        Put(pair.Local() + (i % 2 ? "/sub/f" : "/f") + std::to_string(i), "file " + std::to_string(i) + "\n");
    ASSERT_NO_FATAL_FAILURE(Start());
    const std::string gone = GetParam().remote ? pair.Remote() : pair.Local();
    const std::string other = GetParam().remote ? pair.Local() : pair.Remote();
    const std::vector<std::string> synced = SyncPair::Tree(other);
    ASSERT_EQ(static_cast<size_t>(kGoneFiles + 1), synced.size());

    const Gone how = GetParam().how;
    if (how == Gone::Moved || how == Gone::Replaced) {
        fs::rename(gone, pair.Root() + "/away");
    } else {
        if (how == Gone::RemovedPausing) {
            // The watcher hands on a removal once the next change comes
            // (a move would have come as that change): the second lets the
            // first through before the pause.
            fs::remove(gone + "/f0");
            fs::remove(gone + "/f2");
            std::this_thread::sleep_for(kRemovalPause);
        }
        fs::remove_all(gone);
    }
    if (how == Gone::Replaced || how == Gone::Remade) fs::create_directories(gone);
    ASSERT_TRUE(pair.Wait_for(SYNC_EVENT_SESSION_CLOSED, kEventMs)) << Sequence(pair) << pair.Logs();
    const std::vector<SyncReport> errors = pair.Reports_of(SYNC_EVENT_SESSION_ERROR);
    ASSERT_FALSE(errors.empty()) << Sequence(pair) << pair.Logs();
    EXPECT_EQ(SESSION_ERR_LOCAL_FS, errors.front().code) << errors.front().text;
    EXPECT_NE(std::string::npos, errors.front().text.find("The local folder " + gone)) << errors.front().text;
    EXPECT_EQ(synced, SyncPair::Tree(other)) << Sequence(pair) << pair.Logs();
    pair.Close_channel();
    EXPECT_NE(-1, pair.Stop_responder(kResponderEndMs)) << pair.Logs();
    pair.Stop_initiator();
    EXPECT_EQ(synced, SyncPair::Tree(other));
}

INSTANTIATE_TEST_SUITE_P(Rows, ContinuousFolderGone,
                         testing::Values(Folder_gone{"MovedAway", Gone::Moved, false},
                                         Folder_gone{"ReplacedByAnEmptyFolder", Gone::Replaced, false},
                                         Folder_gone{"RemovedWithItsFiles", Gone::Removed, false},
                                         Folder_gone{"RemovedAndMadeAgain", Gone::Remade, false},
                                         Folder_gone{"RemoteMovedAway", Gone::Moved, true},
                                         Folder_gone{"RemoteReplacedByAnEmptyFolder", Gone::Replaced, true},
                                         Folder_gone{"RemoteRemovedWithItsFiles", Gone::Removed, true},
                                         Folder_gone{"RemoteRemovedAndMadeAgain", Gone::Remade, true},
                                         Folder_gone{"RemovedPausingAfterTwoFiles", Gone::RemovedPausing, false},
                                         Folder_gone{"RemoteRemovedPausingAfterTwoFiles", Gone::RemovedPausing, true}),
                         [](const testing::TestParamInfo<Folder_gone>& info) { return std::string(info.param.name); });

}  // namespace
