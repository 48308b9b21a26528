// A second one-shot bidi session on the same pair after a first one: a
// deletion on the responder's side, a folder renamed on the initiator's side
// and one file edited on both sides in between. The deletion and the rename
// are mirrored, the edit is a conflict on both sides and neither version is
// lost. Over TCP the listener serves the second session; over a socket pair
// a new responder starts on the same docroot. Removals the peer never
// answered, the session having ended first, are asked for again by the next
// session, and only once. A pair recorded before folders carried a mark goes
// on and is marked.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "sync_algo.h"
#include "sync_engine.h"
#include "sync_pair.h"
#include "sync_paths.h"
#include "sync_types.h"

namespace {

using Tavela::Testing::SyncPair;
using Tavela::Testing::SyncReport;
namespace fs = std::filesystem;

using e2e::kResponderEndMs;
using e2e::kSessionMs;
using e2e::Put;
using e2e::Results;

using e2e::Rows_in_state;

const char kLocalEdit[] = "edited on the initiator's side\n";
const char kRemoteEdit[] = "edited on the responder's side, longer\n";

// Runs the first session over a small tree, changes both sides and runs the
// second session with the settings.
void Two_sessions(SyncPair& pair, SyncPair::Transport transport, const std::vector<std::string>& second,
                  uint64_t* remote_node = nullptr) {
    Put(pair.Local() + "/gone.txt", "deleted between the sessions\n");
    Put(pair.Local() + "/folder/a.txt", "a\n");
    Put(pair.Local() + "/folder/sub/b.txt", "b\n");
    Put(pair.Remote() + "/both.txt", "the first version\n");
    ASSERT_EQ("", pair.Run_session({"direction=bidi", "cooloff=0"}, kSessionMs));
    ASSERT_EQ("", SyncPair::Tree_difference(pair.Local(), pair.Remote())) << pair.Logs();

    ASSERT_TRUE(pair.Reports_of(SYNC_EVENT_SESSION_ERROR).empty()) << pair.Logs();
    // The listener serves the next connection; a socket-pair responder ends
    // with its channel and a new one starts on the same docroot.
    pair.Close_channel();
    if (transport == SyncPair::Transport::SocketPair) {
        EXPECT_EQ(0, pair.Stop_responder(kResponderEndMs));
    }
    pair.Clear_reports();
    if (remote_node) *remote_node = SyncPair::Inode(pair.Remote() + "/folder/a.txt");

    fs::remove(pair.Remote() + "/gone.txt");
    fs::rename(pair.Local() + "/folder", pair.Local() + "/renamed");
    Put(pair.Local() + "/both.txt", kLocalEdit);
    Put(pair.Remote() + "/both.txt", kRemoteEdit);
    ASSERT_EQ("", pair.Run_session(second, kSessionMs));
}

class SecondSession : public testing::TestWithParam<SyncPair::Transport> {};

TEST_P(SecondSession, MirrorsDeletionAndRenameAndKeepsBothEdits) {
    SyncPair pair(GetParam());
    ASSERT_NO_FATAL_FAILURE(Two_sessions(pair, GetParam(), {"direction=bidi", "cooloff=0"}));
    EXPECT_TRUE(pair.Reports_of(SYNC_EVENT_SESSION_ERROR).empty()) << pair.Logs();
    EXPECT_EQ(1u, Results(pair, "gone.txt", SYNC_RESULT_DELETED)) << pair.Logs();
    EXPECT_EQ(1u, Results(pair, "both.txt", SYNC_RESULT_CONFLICT)) << pair.Logs();
    EXPECT_NE(std::string::npos, pair.Responder_log().find("status=CONFLICT")) << pair.Responder_log();
    EXPECT_EQ(0, pair.Stop_responder(kResponderEndMs)) << pair.Logs();
    pair.Stop_initiator();

    // Both sides hold the same entries: no gone.txt, no folder, the renamed
    // folder with its files.
    const std::vector<std::string> expected = {"both.txt", "renamed/", "renamed/a.txt", "renamed/sub/",
                                               "renamed/sub/b.txt"};
    EXPECT_EQ(expected, SyncPair::Tree(pair.Local()));
    EXPECT_EQ(expected, SyncPair::Tree(pair.Remote()));
    for (const std::string& root : {pair.Local(), pair.Remote()}) {
        EXPECT_EQ("a\n", tvtest::readWhole(root + "/renamed/a.txt")) << root;
        EXPECT_EQ("b\n", tvtest::readWhole(root + "/renamed/sub/b.txt")) << root;
        EXPECT_EQ(1, Rows_in_state(root, SS_CONFLICT)) << root;
    }
    // Each side keeps its own version of the conflicting file.
    EXPECT_EQ(kLocalEdit, tvtest::readWhole(pair.Local() + "/both.txt"));
    EXPECT_EQ(kRemoteEdit, tvtest::readWhole(pair.Remote() + "/both.txt"));
}

INSTANTIATE_TEST_SUITE_P(Transports, SecondSession,
                         testing::Values(SyncPair::Transport::SocketPair, SyncPair::Transport::Tcp),
                         [](const testing::TestParamInfo<SyncPair::Transport>& info) {
                             return info.param == SyncPair::Transport::Tcp ? std::string("Tcp")
                                                                           : std::string("SocketPair");
                         });

// A folder renamed between the sessions, with folder renames found by the
// scan: the other side moves its folder (its files keep their nodes) and
// nothing below it is removed or sent again.
TEST(SecondSessionFolderRename, FolderRenameFoundByScanKeepsContents) {
    SyncPair pair(SyncPair::Transport::Tcp);
    uint64_t node = 0;
    ASSERT_NO_FATAL_FAILURE(Two_sessions(pair, SyncPair::Transport::Tcp,
                                         {"direction=bidi", "cooloff=0", "no_scan_dir_rename=0", "scan_file_rename=1"},
                                         &node));
    EXPECT_TRUE(pair.Reports_of(SYNC_EVENT_SESSION_ERROR).empty()) << pair.Logs();
    for (const SyncReport& r : pair.Reports_of(SYNC_EVENT_FILE_SYNC_RESULT))
        EXPECT_TRUE(r.path.rfind("/renamed/", 0) != 0 && r.path.rfind("/folder", 0) != 0)
            << r.status << " " << r.path << "\n"
            << pair.Logs();
    EXPECT_EQ("a\n", tvtest::readWhole(pair.Local() + "/renamed/a.txt"));
    EXPECT_EQ("b\n", tvtest::readWhole(pair.Local() + "/renamed/sub/b.txt"));
    EXPECT_EQ(node, SyncPair::Inode(pair.Remote() + "/renamed/a.txt"));
    EXPECT_EQ(SyncPair::Tree(pair.Local()), SyncPair::Tree(pair.Remote()));
}

// The engine parameter that stops an engine in a test trap at the step.
std::string Trap(uint32_t step) {
    std::ostringstream text;
    text << "testflags=" << std::hex << (1u << step);
    return text.str();
}

// The marks a pending removal leaves in the one snapshot below root (-1 when
// there is not exactly one).
int Marked_for_deletion(const std::string& root) {
    const auto snapshots = SyncPair::Snapshots(root);
    return snapshots.size() == 1 ? snapshots[0].marked_for_deletion : -1;
}

// The initiator removes a file and a folder; the responder takes the first
// request and stops in the test trap at the peer's removal, before touching
// anything, and is killed there. The initiator's session ends with both
// removals unanswered: its snapshot keeps the two records as they were last
// agreed (the waiting states live only in memory) and the folder's
// descendants marked for deletion. The next session finds both nodes gone
// and asks again, and the responder removes them; a third session has
// nothing left to do for them.
TEST(SecondSessionUnansweredRemoval, RemovalsPendingAtSessionEndAreSentAgainOnce) {
    SyncPair pair(SyncPair::Transport::Tcp);
    const std::vector<std::string> bidi = {"direction=bidi", "cooloff=0"};
    Put(pair.Local() + "/gone.txt", "removed while the responder is away\n");
    Put(pair.Local() + "/folder/a.txt", "a\n");
    Put(pair.Local() + "/folder/sub/b.txt", "b\n");
    Put(pair.Local() + "/kept.txt", "stays on both sides\n");
    pair.Set_responder_init({Trap(STEP_PEER_REQ_META_RM)});
    ASSERT_EQ("", pair.Run_session(bidi, kSessionMs));
    ASSERT_EQ("", SyncPair::Tree_difference(pair.Local(), pair.Remote())) << pair.Logs();
    pair.Close_channel();
    pair.Clear_reports();

    fs::remove(pair.Local() + "/gone.txt");
    fs::remove_all(pair.Local() + "/folder");
    ASSERT_TRUE(pair.Start_responder()) << pair.Logs();
    ASSERT_EQ(0, pair.Start_session(bidi)) << pair.Start_error() << "\n" << pair.Logs();
    // Both removals taken up on this side, the first held by the responder.
    ASSERT_TRUE(SyncPair::Wait_until(
        [&] {
            const std::string initiator = pair.Initiator_log();
            return initiator.find("path=\"/gone.txt\" type=file nid=") != std::string::npos &&
                   initiator.find("event=C_REMOVE", initiator.find("path=\"/folder\"")) != std::string::npos &&
                   pair.Responder_log().find("Process_peer_req_meta_rm, pausing") != std::string::npos;
        },
        kSessionMs))
        << pair.Logs();
    ASSERT_TRUE(pair.Kill_listener());
    ASSERT_TRUE(pair.Wait_for(SYNC_EVENT_SESSION_CLOSED, kSessionMs)) << pair.Logs();
    EXPECT_EQ(3, Marked_for_deletion(pair.Local())) << pair.Logs();
    EXPECT_EQ(0, Rows_in_state(pair.Local(), W_META_RESP_RM));
    ASSERT_TRUE(fs::exists(pair.Remote() + "/gone.txt"));
    ASSERT_TRUE(fs::exists(pair.Remote() + "/folder/sub/b.txt"));

    pair.Close_channel();
    pair.Set_responder_init({});
    pair.Clear_reports();
    ASSERT_EQ("", pair.Run_session(bidi, kSessionMs));
    EXPECT_TRUE(pair.Reports_of(SYNC_EVENT_SESSION_ERROR).empty()) << pair.Logs();
    EXPECT_EQ("", SyncPair::Tree_difference(pair.Local(), pair.Remote())) << pair.Logs();

    pair.Close_channel();
    pair.Clear_reports();
    ASSERT_EQ("", pair.Run_session(bidi, kSessionMs));
    for (const SyncReport& r : pair.Reports_of(SYNC_EVENT_FILE_SYNC_RESULT))
        EXPECT_TRUE(r.path == "/kept.txt") << r.status << " " << r.path << "\n" << pair.Logs();
    EXPECT_EQ(0, pair.Stop_responder(kResponderEndMs)) << pair.Logs();
    pair.Stop_initiator();
    const std::vector<std::string> expected = {"kept.txt"};
    EXPECT_EQ(expected, SyncPair::Tree(pair.Local()));
    EXPECT_EQ(expected, SyncPair::Tree(pair.Remote()));
    for (const std::string& root : {pair.Local(), pair.Remote()}) {
        EXPECT_EQ(0, Marked_for_deletion(root)) << root;
        EXPECT_EQ(2, Rows_in_state(root, SS_SYNCD)) << root;  // the root and kept.txt
    }
}

// With ignore_delete the initiator leaves in place a file the responder
// removed and keeps its record, marked for deletion, until the next
// session's clean-up. The marked record is invisible to the scan, so the kept
// file is new: it is offered to the responder within the same session, in
// whatever order the session's scan and the responder's removal come, and
// comes back there once. The sessions after have nothing left to do for it.
TEST(SecondSessionMarkedRecord, FileKeptByIgnoreDeleteIsOfferedAgainOnce) {
    SyncPair pair(SyncPair::Transport::Tcp);
    const std::vector<std::string> bidi = {"direction=bidi", "cooloff=0", "ignore_delete=1"};
    Put(pair.Local() + "/kept.txt", "left in place\n");
    ASSERT_EQ("", pair.Run_session(bidi, kSessionMs));
    pair.Close_channel();

    fs::remove(pair.Remote() + "/kept.txt");
    pair.Clear_reports();
    ASSERT_EQ("", pair.Run_session(bidi, kSessionMs));
    EXPECT_TRUE(pair.Reports_of(SYNC_EVENT_SESSION_ERROR).empty()) << pair.Logs();
    EXPECT_EQ("left in place\n", tvtest::readWhole(pair.Local() + "/kept.txt"));
    ASSERT_TRUE(fs::exists(pair.Remote() + "/kept.txt")) << pair.Logs();
    EXPECT_EQ("left in place\n", tvtest::readWhole(pair.Remote() + "/kept.txt"));
    EXPECT_EQ(1u, Results(pair, "kept.txt", SYNC_RESULT_SYNCHRONIZED)) << pair.Logs();
    EXPECT_EQ(1, Marked_for_deletion(pair.Local())) << pair.Logs();
    pair.Close_channel();

    pair.Clear_reports();
    ASSERT_EQ("", pair.Run_session(bidi, kSessionMs));
    EXPECT_TRUE(pair.Reports_of(SYNC_EVENT_SESSION_ERROR).empty()) << pair.Logs();
    EXPECT_TRUE(pair.Reports_of(SYNC_EVENT_FILE_SYNC_RESULT).empty()) << pair.Logs();
    EXPECT_EQ("", SyncPair::Tree_difference(pair.Local(), pair.Remote())) << pair.Logs();
    EXPECT_EQ(0, Marked_for_deletion(pair.Local()));
    pair.Close_channel();

    pair.Clear_reports();
    ASSERT_EQ("", pair.Run_session(bidi, kSessionMs));
    EXPECT_TRUE(pair.Reports_of(SYNC_EVENT_FILE_SYNC_RESULT).empty()) << pair.Logs();
    EXPECT_EQ(0, pair.Stop_responder(kResponderEndMs)) << pair.Logs();
    pair.Stop_initiator();
    EXPECT_EQ("left in place\n", tvtest::readWhole(pair.Remote() + "/kept.txt"));
}

// The mirror case: the initiator removes a file the responder keeps and
// offers again by a rescan. The responder is done with its own scan long
// before the removal comes (the initiator holds it in a test trap), and its
// rescan is held too, so that the initiator is done with its requests before
// the file is offered. The file still comes back in that session: the
// responder says it is done only after the initiator has, and its rescan is
// under way by then.
TEST(SecondSessionMarkedRecord, FileTheResponderKeepsComesBackInTheSameSession) {
    SyncPair pair(SyncPair::Transport::SocketPair);
    const std::vector<std::string> bidi = {"direction=bidi", "cooloff=0", "ignore_delete=1"};
    Put(pair.Local() + "/kept.txt", "left in place over there\n");
    ASSERT_EQ("", pair.Run_session(bidi, kSessionMs));
    pair.Close_channel();
    ASSERT_EQ(0, pair.Stop_responder(kResponderEndMs)) << pair.Logs();

    pair.Stop_initiator();
    ASSERT_TRUE(pair.Start_initiator("0", {Trap(STEP_LOCL_DEL_NODE)})) << pair.Start_error();
    pair.Set_responder_init({Trap(STEP_SCANNED_PATH)});
    fs::remove(pair.Local() + "/kept.txt");
    pair.Clear_reports();
    ASSERT_EQ("", pair.Run_session(bidi, kSessionMs));
    EXPECT_TRUE(pair.Reports_of(SYNC_EVENT_SESSION_ERROR).empty()) << pair.Logs();
    ASSERT_TRUE(fs::exists(pair.Local() + "/kept.txt")) << pair.Logs();
    EXPECT_EQ("left in place over there\n", tvtest::readWhole(pair.Local() + "/kept.txt"));
    EXPECT_EQ(1u, Results(pair, "kept.txt", SYNC_RESULT_SYNCHRONIZED)) << pair.Logs();
    pair.Close_channel();
    ASSERT_EQ(0, pair.Stop_responder(kResponderEndMs)) << pair.Logs();

    pair.Stop_initiator();
    pair.Set_responder_init({});
    pair.Clear_reports();
    ASSERT_EQ("", pair.Run_session(bidi, kSessionMs));
    EXPECT_TRUE(pair.Reports_of(SYNC_EVENT_FILE_SYNC_RESULT).empty()) << pair.Logs();
    EXPECT_EQ("", SyncPair::Tree_difference(pair.Local(), pair.Remote())) << pair.Logs();
    EXPECT_EQ(0, pair.Stop_responder(kResponderEndMs)) << pair.Logs();
    pair.Stop_initiator();
}

}  // namespace

namespace {

// A selective bidi sync of two include folders, as the desktop sets it up
// (a rule file pattern first); between the sessions the responder's keep2
// and the initiator's keep1 are removed, in some rows made again empty as a
// start that makes the include folders would. A removal reaches the other
// side folder and all, a folder made again is kept on both sides, and a
// file put into keep2 afterwards travels in the next session: no folder is
// left on disk without its record.
struct IncludeFolderCase {
    const char* name;
    bool local_made_again;
    bool remote_made_again;
    std::vector<std::string> after;
};

void PrintTo(const IncludeFolderCase& c, std::ostream* out) { *out << c.name; }

class SecondSessionIncludeFolder : public testing::TestWithParam<IncludeFolderCase> {};

TEST_P(SecondSessionIncludeFolder, RemovedIncludeFolderGoesOrStaysOnBothSidesAndSyncGoesOn) {
    const IncludeFolderCase& c = GetParam();
    SyncPair pair(SyncPair::Transport::Tcp);
    const std::vector<std::string> selective = {"direction=bidi",    "cooloff=0",         "exclude=*.tmp",
                                                "include=/keep1/**", "include=/keep2/**", "exclude=/**"};
    Put(pair.Local() + "/keep1/one.txt", "kept in one\n");
    Put(pair.Local() + "/keep2/two.txt", "kept in two\n");
    ASSERT_EQ("", pair.Run_session(selective, kSessionMs));
    ASSERT_EQ("", SyncPair::Tree_difference(pair.Local(), pair.Remote())) << pair.Logs();
    pair.Close_channel();

    fs::remove_all(pair.Remote() + "/keep2");
    fs::remove_all(pair.Local() + "/keep1");
    if (c.local_made_again) fs::create_directories(pair.Local() + "/keep1");
    if (c.remote_made_again) fs::create_directories(pair.Remote() + "/keep2");
    pair.Clear_reports();
    ASSERT_EQ("", pair.Run_session(selective, kSessionMs));
    EXPECT_TRUE(pair.Reports_of(SYNC_EVENT_SESSION_ERROR).empty()) << pair.Logs();
    for (const char* folder : {"keep1", "keep2"})
        EXPECT_EQ(0u, Results(pair, folder, SYNC_RESULT_CONFLICT)) << folder << "\n" << pair.Logs();
    EXPECT_EQ(c.after, SyncPair::Tree(pair.Local())) << pair.Logs();
    EXPECT_EQ(c.after, SyncPair::Tree(pair.Remote())) << pair.Logs();
    pair.Close_channel();

    Put(pair.Local() + "/keep2/up.bin", "made after the removal\n");
    pair.Clear_reports();
    ASSERT_EQ("", pair.Run_session(selective, kSessionMs));
    EXPECT_TRUE(pair.Reports_of(SYNC_EVENT_SESSION_ERROR).empty()) << pair.Logs();
    EXPECT_EQ(std::string::npos, pair.Initiator_log().find("Failed to find parent record")) << pair.Initiator_log();
    EXPECT_EQ(0, pair.Stop_responder(kResponderEndMs)) << pair.Logs();
    pair.Stop_initiator();
    ASSERT_TRUE(fs::exists(pair.Remote() + "/keep2/up.bin")) << pair.Logs();
    EXPECT_EQ("made after the removal\n", tvtest::readWhole(pair.Remote() + "/keep2/up.bin"));
    EXPECT_EQ("", SyncPair::Tree_difference(pair.Local(), pair.Remote()));
}

INSTANTIATE_TEST_SUITE_P(Sides, SecondSessionIncludeFolder,
                         testing::Values(IncludeFolderCase{"Removed", false, false, {}},
                                         IncludeFolderCase{"LocalMadeAgain", true, false, {"keep1/"}},
                                         IncludeFolderCase{"RemoteMadeAgain", false, true, {"keep2/"}},
                                         IncludeFolderCase{"BothMadeAgain", true, true, {"keep1/", "keep2/"}}),
                         [](const testing::TestParamInfo<IncludeFolderCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace

namespace {

// Both sides' records beside their snapshots (outside the folders), and the
// marks in the folders.
std::vector<std::string> Records_below(const std::string& db_root) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(db_root))
        if (entry.path().filename() == SYNC_ROOT_MARK_FILE) found.push_back(entry.path().string());
    return found;
}

// A pair synced before folders carried a mark: its records hold the device
// and inode only and its folders no mark. The next session goes on as
// before and marks both folders; from then on a folder without its mark is
// another folder.
TEST(SecondSessionOlderRecord, APairRecordedBeforeMarksGoesOnAndIsMarked) {
    SyncPair pair(SyncPair::Transport::SocketPair);
    const std::string db = pair.Root() + "/var/db";
    const std::vector<std::string> settings = e2e::State_outside_folders(pair, db);
    Put(pair.Local() + "/a.txt", "a\n");
    Put(pair.Local() + "/d/b.txt", "b\n");
    ASSERT_EQ("", pair.Run_session(settings, kSessionMs));
    pair.Close_channel();
    ASSERT_EQ(0, pair.Stop_responder(kResponderEndMs));
    ASSERT_EQ(2u, Records_below(db).size());
    for (const std::string& record : Records_below(db)) {
        std::string device, inode, mark;
        std::istringstream(tvtest::readWhole(record)) >> device >> inode >> mark;
        ASSERT_FALSE(mark.empty()) << record;
        e2e::Put(record, device + " " + inode + "\n");
    }
    for (const std::string& root : {pair.Local(), pair.Remote()}) {
        ASSERT_FALSE(SyncPair::Folder_mark(root).empty()) << root;
        fs::remove(SyncPair::Folder_mark(root));
    }

    pair.Clear_reports();
    Put(pair.Local() + "/later.txt", "after the upgrade\n");
    ASSERT_EQ("", pair.Run_session(settings, kSessionMs));
    EXPECT_TRUE(pair.Reports_of(SYNC_EVENT_SESSION_ERROR).empty()) << pair.Logs();
    pair.Close_channel();
    ASSERT_EQ(0, pair.Stop_responder(kResponderEndMs));
    EXPECT_EQ("", SyncPair::Tree_difference(pair.Local(), pair.Remote())) << pair.Logs();
    for (const std::string& root : {pair.Local(), pair.Remote()}) EXPECT_FALSE(SyncPair::Folder_mark(root).empty());
    for (const std::string& record : Records_below(db)) {
        std::string device, inode, mark;
        std::istringstream(tvtest::readWhole(record)) >> device >> inode >> mark;
        EXPECT_FALSE(mark.empty()) << record;
    }

    // Marked now: the mark gone, the folder is another one and nothing
    // moves.
    fs::remove(SyncPair::Folder_mark(pair.Local()));
    fs::remove(pair.Local() + "/a.txt");
    pair.Clear_reports();
    // The start refuses it before the peer hears of a session.
    EXPECT_NE("", pair.Run_session(settings, kSessionMs));
    const std::vector<SyncReport> errors = pair.Reports_of(SYNC_EVENT_SESSION_STARTUP_ERROR);
    ASSERT_FALSE(errors.empty()) << pair.Logs();
    EXPECT_NE(std::string::npos, errors.front().text.find("is not the folder this sync synced before"))
        << errors.front().text;
    EXPECT_TRUE(fs::exists(pair.Remote() + "/a.txt"));
    pair.Close_channel();
    pair.Stop_responder(kResponderEndMs);
}

}  // namespace
