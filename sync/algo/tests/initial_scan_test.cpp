// The full scan's comparison of one entry with the snapshot, over the
// algorithm harness (real snapshot file, real local folder): every branch
// from a new path to a node found at another path, with the candidates it
// appends and the marks it leaves on the records.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "candidates.h"
#include "local_change_support.h"
#include "sync_algo.h"

namespace {

using namespace local_change;

// Puts one directory entry at a time through Process_initial_scanned_path and compares the
// candidates it appends, written as short texts, with the expected ones. A test usually syncs some
// paths, changes the disk behind the algorithm's back and then calls Scan, which collects the stat
// data, starts the scan unless told not to, and makes the call under the algorithm's mutex. The
// candidates are owned by the result and are never run, so the records are seen just as the
// comparison left them, with candidate_in_prog still set where a change was found.
std::string Parent_of(const std::string& path) {
    const size_t at = path.rfind('/');
    return at == 0 ? "/" : path.substr(0, at);
}

// Uses EXPECT because the ASSERT macros only work in functions that return void. After a failed
// stat the caller still gets a structure, and the test is already marked as failed.
tv_stat Stat(Algo_harness& h, const std::string& path) {
    tv_stat st{};
    EXPECT_EQ(0, h.Fs().sync_stat_file(h.Algo().Local_path(path), &st, nullptr)) << path;
    return st;
}

// Owns the candidates of one scanned entry, which are freed with it. References into candidates
// are valid only as long as the result lives.
struct Scan_result {
    // Return code of the comparison. It is 0 for an unchanged entry too, so the tests check the
    // candidates separately.
    int rc = 0;
    std::vector<std::unique_ptr<Candidate_item>> candidates;
    // "<change>:<path>[><dst>]" of each candidate.
    std::vector<std::string> Text() const {
        std::vector<std::string> out;
        for (auto& c : candidates) {
            std::string text = std::to_string(c->change) + ":" + c->path;
            // Only a candidate with a destination gets the second part, so a move from /a to /b
            // ends in ":/a>/b" and a create of /b in ":/b".
            if (!c->dst_path.empty()) text += ">" + c->dst_path;
            out.push_back(text);
        }
        return out;
    }
};

// One entry of a full scan, as the scanner hands it over.
Scan_result Scan(Algo_harness& h, const std::string& path, bool start = true) {
    Scan_result out;
    const tv_stat st = Stat(h, path);
    // The root has no parent, so it is passed with an empty parent path and a zeroed parent stat.
    const std::string parent = path == "/" ? std::string() : Parent_of(path);
    const tv_stat parent_st = parent.empty() ? tv_stat{} : Stat(h, parent);
    std::deque<Candidate_item*> list;
    {
        // Held for both the start of the scan and the comparison, and released at the end of this
        // block, before the candidates are wrapped.
        Scoped_mutex lock(h.Algo().Mutex());
        // Passing start as false serves two purposes: calling outside any scan, and continuing the
        // scan that an earlier call began.
        if (start) h.Algo().Start_scan();
        out.rc = h.Algo().Process_initial_scanned_path(path, &st, &parent_st, parent, list);
    }
    // The list holds raw pointers that nobody else here frees, so the result takes ownership of
    // each.
    for (Candidate_item* c : list) out.candidates.emplace_back(c);
    return out;
}

// Builds the expected text in the format of Scan_result::Text. The two must be changed together,
// or every comparison of texts breaks.
std::string C(int change, const std::string& path, const std::string& dst = "") {
    return std::to_string(change) + ":" + path + (dst.empty() ? "" : ">" + dst);
}

// Uses lstat, so a symbolic link gives its own node and not its target's. A missing path gives 0,
// because the structure starts zeroed.
uint64_t Ino(Algo_harness& h, const std::string& path) {
    struct stat st {};
    lstat(Full(h, path).c_str(), &st);
    return st.st_ino;
}

// A pair with a synchronised root.
void Rooted(Algo_harness& h) { ASSERT_EQ(0, h.Make_synced("/")); }

TEST(InitialScan, ANewPathIsACreateWithItsParent) {
    Algo_harness h;
    Rooted(h);
    Make_dir(h, "/d");
    ASSERT_EQ(0, h.Make_synced("/d"));
    // Written but not made synced, so the scan meets a path that has no record under a parent that
    // has one.
    Write(h, "/d/f", "hello");
    const Scan_result r = Scan(h, "/d/f");
    ASSERT_EQ(0, r.rc);
    ASSERT_EQ(1u, r.candidates.size());
    const Candidate_item& c = *r.candidates[0];
    EXPECT_EQ(static_cast<uint32_t>(C_CREATE), c.change);
    EXPECT_EQ("/d/f", c.path);
    EXPECT_EQ(Ino(h, "/d/f"), c.nodeid);
    EXPECT_EQ(Ino(h, "/d"), c.parent_nid);
    EXPECT_EQ("/d", c.parent_path);
    // A create has no record to refer to, so its recid is 0.
    EXPECT_EQ(0u, c.recid);
    EXPECT_EQ(static_cast<uint32_t>(FT_FILE), c.ftype);
    EXPECT_EQ(5u, c.size);
    EXPECT_TRUE(c.from_scan);
    EXPECT_FALSE(c.replace_check);
    EXPECT_NE(std::string::npos, h.Log().find("FS_SCAN: initial scan, /d/f"));
}

// Each block has its own harness with its own parameters. The refusals must come with their own
// error code, and the pipe and the excluded name must leave no candidate behind.
TEST(InitialScan, RefusesOutsideAScanOddTypesAndExcludedPaths) {
    {
        Algo_harness h;
        Write(h, "/f", "x");
        // No scan was started, and the session does run full scans, so the call is out of place.
        EXPECT_EQ(ALGO_ERR_WRONG_CONTEXT, Scan(h, "/f", false).rc);
        EXPECT_NE(std::string::npos, h.Log().find("called while not running scan"));
    }
    {
        // A session without full scans accepts the comparison at any time.
        Algo_harness h({"no_scan=1"});
        Write(h, "/f", "x");
        EXPECT_EQ(0, Scan(h, "/f", false).rc);
    }
    {
        Algo_harness h;
        ASSERT_EQ(0, mkfifo(Full(h, "/pipe").c_str(), 0644));
        const Scan_result r = Scan(h, "/pipe");
        EXPECT_EQ(ALGO_ERR_INVALID, r.rc);
        EXPECT_TRUE(r.candidates.empty());
        EXPECT_NE(std::string::npos, h.Log().find("Unsupported path type: "));
    }
    {
        Algo_harness h({"exclude=*.tmp"});
        Write(h, "/x.tmp", "x");
        const Scan_result r = Scan(h, "/x.tmp");
        EXPECT_EQ(ALGO_ERR_EXCLUDED, r.rc);
        EXPECT_TRUE(r.candidates.empty());
        // An excluded name is an ordinary result during a scan and must not be logged as a bad
        // path.
        EXPECT_EQ(std::string::npos, h.Log().find("File name filter reports bad path"));
    }
}

TEST(InitialScan, UnchangedEntriesAreMarkedVisitedOnly) {
    Algo_harness h;
    Rooted(h);
    Write(h, "/f", "abc");
    ASSERT_EQ(0, h.Make_synced("/f"));
    ASSERT_EQ(0, h.Algo().Reset_scan_flags());
    // Shows that the flag was really set, so that finding it cleared below is the work of the
    // scan.
    EXPECT_TRUE(Live(h, "/f").scn_not_visited);
    const Scan_result r = Scan(h, "/f");
    EXPECT_EQ(0, r.rc);
    EXPECT_TRUE(r.candidates.empty());
    const Sdr after = Live(h, "/f");
    EXPECT_FALSE(after.scn_not_visited);
    // Being visited is not the same as having a candidate: an unchanged entry gets only the first
    // mark.
    EXPECT_FALSE(after.candidate_in_prog);
}

TEST(InitialScan, ChangedContentIsAModifyOfTheRecord) {
    Algo_harness h;
    Rooted(h);
    Write(h, "/f", "abc");
    ASSERT_EQ(0, h.Make_synced("/f"));
    // The text grows from 3 to 6 bytes, so the file differs from its record in size and not only
    // in time.
    Write(h, "/f", "abcdef");
    const Scan_result r = Scan(h, "/f");
    ASSERT_EQ(0, r.rc);
    ASSERT_EQ(std::vector<std::string>{C(C_MODIFY, "/f")}, r.Text());
    // The candidate refers to the existing record, unlike a create, whose recid is 0.
    EXPECT_EQ(Live(h, "/f").record_id, r.candidates[0]->recid);
    EXPECT_EQ(6u, r.candidates[0]->size);
    EXPECT_TRUE(Live(h, "/f").candidate_in_prog);
}

TEST(InitialScan, AModeChangeCountsOnlyWhenThePeerKeepsModes) {
    struct Row {
        const char* remote_cache;
        bool metachange;
    } rows[] = {{"1", true}, {"0", false}};
    for (const Row& row : rows) {
        Algo_harness h({std::string("remote-cache=") + row.remote_cache});
        Rooted(h);
        Write(h, "/f", "abc");
        // Sets the mode explicitly before the record is made, so that the umask has no influence
        // on what is recorded.
        ASSERT_EQ(0, chmod(Full(h, "/f").c_str(), 0644));
        ASSERT_EQ(0, h.Make_synced("/f"));
        ASSERT_EQ(0, chmod(Full(h, "/f").c_str(), 0600));
        const Scan_result r = Scan(h, "/f");
        ASSERT_EQ(0, r.rc);
        if (row.metachange) {
            ASSERT_EQ(std::vector<std::string>{C(C_METACHANGE, "/f")}, r.Text());
            // The candidate carries the full mode with the file type bits, not just the
            // permissions.
            EXPECT_EQ(static_cast<uint32_t>(S_IFREG | 0600), r.candidates[0]->mode);
            EXPECT_TRUE(Live(h, "/f").candidate_in_prog);
        } else {
            EXPECT_TRUE(r.candidates.empty()) << "remote-cache=" << row.remote_cache;
            EXPECT_FALSE(Live(h, "/f").candidate_in_prog);
        }
        // Holds for both rows: a difference that is ignored still counts as a visit.
        EXPECT_FALSE(Live(h, "/f").scn_not_visited);
    }
}

TEST(InitialScan, PreservedOwnerAndTimesCountAsMetadata) {
    Algo_harness h({"preserve_modification_time=1"});
    Rooted(h);
    Make_dir(h, "/d");
    ASSERT_EQ(0, h.Make_synced("/d"));
    // Only the modification time is changed, after the record was made. As /d is a directory, the
    // difference is reported as metadata and not as content.
    Touch(h, "/d", 1000000);
    const Scan_result r = Scan(h, "/d");
    ASSERT_EQ(0, r.rc);
    EXPECT_EQ(std::vector<std::string>{C(C_METACHANGE, "/d")}, r.Text());
    EXPECT_NE(std::string::npos, h.Log().find("/d mtime was "));
}

// A rename keeps the node id, which is how the scan of /b finds the record of /a. With the same
// content that is one move. If the content changed too, a move alone would not carry the change,
// so the old path is removed and the new one created.
TEST(InitialScan, AFileRenamedWhileStoppedIsAMoveOrARemoveAndCreate) {
    struct Row {
        bool change_content;
        std::vector<std::string> expected;
    } rows[] = {
        {false, {C(C_MOVE, "/a", "/b")}},
        {true, {C(C_REMOVE, "/a"), C(C_CREATE, "/b")}},
    };
    for (const Row& row : rows) {
        Algo_harness h({"scan_file_rename=1"});
        Rooted(h);
        Write(h, "/a", "content");
        ASSERT_EQ(0, h.Make_synced("/a"));
        const uint64_t recid = Live(h, "/a").record_id;
        ASSERT_EQ(0, rename(Full(h, "/a").c_str(), Full(h, "/b").c_str()));
        if (row.change_content) {
            // Appending keeps the node and makes the file longer, from 7 to 12 bytes, so only the
            // content check can tell the rows apart.
            std::ofstream(Full(h, "/b"), std::ios::app) << " more";
        }
        const Scan_result r = Scan(h, "/b");
        ASSERT_EQ(0, r.rc);
        EXPECT_EQ(row.expected, r.Text());
        // Read by id, since the record still belongs to the old path. It counts as visited
        // although /a itself was never scanned, so it is not taken for missing.
        const Sdr old = By_id(h, recid);
        EXPECT_TRUE(old.candidate_in_prog);
        EXPECT_FALSE(old.scn_not_visited);
        EXPECT_EQ(recid, r.candidates[0]->recid);
        // In both rows the first candidate is about the old record but carries the node now found
        // at /b, which is the same one.
        EXPECT_EQ(Ino(h, "/b"), r.candidates[0]->nodeid);
    }
}

TEST(InitialScan, ADirectoryRenamedWhileStoppedIsAMove) {
    // Needed because folders are looked up by path by default, and the renamed folder would then
    // not be recognised by its node.
    Algo_harness h({"no_scan_dir_rename=0"});
    Rooted(h);
    Make_dir(h, "/old");
    ASSERT_EQ(0, h.Make_synced("/old"));
    ASSERT_EQ(0, rename(Full(h, "/old").c_str(), Full(h, "/new").c_str()));
    const Scan_result r = Scan(h, "/new");
    ASSERT_EQ(0, r.rc);
    EXPECT_EQ(std::vector<std::string>{C(C_MOVE, "/old", "/new")}, r.Text());
    EXPECT_NE(std::string::npos, h.Log().find("Path changed from (/old) to (/new). Adding MOVE candidate"));
}

TEST(InitialScan, AMoveIntoAnUnknownDirectoryIsARemoveAndCreate) {
    Algo_harness h({"scan_file_rename=1"});
    Rooted(h);
    Write(h, "/a", "content");
    ASSERT_EQ(0, h.Make_synced("/a"));
    // Made but not synced, so the destination's parent has no record. The file's content is
    // unchanged, so the missing parent alone turns the move into two candidates.
    Make_dir(h, "/fresh");
    ASSERT_EQ(0, rename(Full(h, "/a").c_str(), Full(h, "/fresh/a").c_str()));
    const Scan_result r = Scan(h, "/fresh/a");
    ASSERT_EQ(0, r.rc);
    EXPECT_EQ((std::vector<std::string>{C(C_REMOVE, "/a"), C(C_CREATE, "/fresh/a")}), r.Text());
    EXPECT_NE(std::string::npos, h.Log().find("Move dest parent not found in db"));
}

// A folder renamed with its contents: the scan finds the folder's move
// first, and an entry below the new name waits until that move is applied
// instead of becoming a removal at its old path and a creation; once the
// move is applied its record names the new path and nothing is posted.
TEST(InitialScan, AnEntryOfAFolderWhoseMoveWaitsIsRetried) {
    Algo_harness h({"scan_file_rename=1", "no_scan_dir_rename=0"});
    Rooted(h);
    Make_dir(h, "/old");
    Write(h, "/old/f", "content");
    ASSERT_EQ(0, h.Make_synced("/old"));
    ASSERT_EQ(0, h.Make_synced("/old/f"));
    const uint64_t f_recid = Live(h, "/old/f").record_id;
    ASSERT_EQ(0, rename(Full(h, "/old").c_str(), Full(h, "/new").c_str()));
    // The move candidate stays in this result and is never run, so the folder's move is still
    // waiting when its child is scanned.
    const Scan_result folder = Scan(h, "/new");
    ASSERT_EQ(0, folder.rc);
    ASSERT_EQ(std::vector<std::string>{C(C_MOVE, "/old", "/new")}, folder.Text());

    // Continues the scan begun for /new instead of starting another one.
    const Scan_result entry = Scan(h, "/new/f", false);
    EXPECT_EQ(ALGO_ERR_IN_CANDIDATE, entry.rc);
    EXPECT_TRUE(entry.candidates.empty());
    EXPECT_EQ("/old/f", By_id(h, f_recid).c_meta.path);
    // The child's record is left unmarked and keeps its old path, so the retry finds it as it was.
    EXPECT_FALSE(By_id(h, f_recid).candidate_in_prog);
}

TEST(InitialScan, AFileMovedOntoAnotherFilesPathReplacesIt) {
    Algo_harness h({"scan_file_rename=1"});
    Rooted(h);
    Write(h, "/a", "aaa");
    Write(h, "/b", "bbb");
    ASSERT_EQ(0, h.Make_synced("/a"));
    ASSERT_EQ(0, h.Make_synced("/b"));
    // Saved now, because after the rename the record of /b describes a node that /b no longer has.
    const uint64_t b_recid = Live(h, "/b").record_id;
    ASSERT_EQ(0, rename(Full(h, "/a").c_str(), Full(h, "/b").c_str()));
    const Scan_result r = Scan(h, "/b");
    ASSERT_EQ(0, r.rc);
    // The order matters: the record at /b has to leave before the move can take its path. Both
    // records are involved, the overwritten one by the removal and the one of /a by the move.
    EXPECT_EQ((std::vector<std::string>{C(C_REMOVE, "/b"), C(C_MOVE, "/a", "/b")}), r.Text());
    EXPECT_EQ(b_recid, r.candidates[0]->recid);
    EXPECT_TRUE(By_id(h, b_recid).candidate_in_prog);
}

TEST(InitialScan, APathTakenByAnotherNodeIsRemovedBeforeTheCreate) {
    Algo_harness h({"scan_file_rename=1"});
    Rooted(h);
    Write(h, "/a", "old");
    ASSERT_EQ(0, h.Make_synced("/a"));
    const Sdr before = Live(h, "/a");
    // A new file takes the name (a new node: made before the old one goes).
    Write(h, "/a.new", "new");
    ASSERT_EQ(0, rename(Full(h, "/a.new").c_str(), Full(h, "/a").c_str()));
    // The test means nothing if the new file got the old node id, so it stops here in that case.
    ASSERT_NE(before.nodeid, Ino(h, "/a"));
    const Scan_result r = Scan(h, "/a");
    ASSERT_EQ(0, r.rc);
    ASSERT_EQ((std::vector<std::string>{C(C_REMOVE, "/a"), C(C_CREATE, "/a")}), r.Text());
    // The removal carries the node id from the record, and the create carries the one found on
    // disk. Swapping them would tie the removal to the new file.
    EXPECT_EQ(before.nodeid, r.candidates[0]->nodeid);
    EXPECT_EQ(before.record_id, r.candidates[0]->recid);
    EXPECT_EQ(0u, r.candidates[0]->parent_nid);
    EXPECT_EQ(Ino(h, "/a"), r.candidates[1]->nodeid);
    EXPECT_TRUE(Live(h, "/a").candidate_in_prog);
}

TEST(InitialScan, ADirectoryTakenByAnotherNodeMarksItsWholeSubtree) {
    Algo_harness h({"no_scan_dir_rename=0"});
    Rooted(h);
    Make_dir(h, "/d");
    Write(h, "/d/x", "x");
    ASSERT_EQ(0, h.Make_synced("/d"));
    ASSERT_EQ(0, h.Make_synced("/d/x"));
    ASSERT_EQ(0, h.Algo().Reset_scan_flags());
    // The old folder is renamed and not deleted, so its node stays in use and the new /d cannot
    // get the same id.
    ASSERT_EQ(0, rename(Full(h, "/d").c_str(), Full(h, "/d.gone").c_str()));
    Make_dir(h, "/d");
    const Scan_result r = Scan(h, "/d");
    ASSERT_EQ(0, r.rc);
    EXPECT_EQ((std::vector<std::string>{C(C_REMOVE, "/d"), C(C_CREATE, "/d")}), r.Text());
    // /d/x was not scanned itself. The removal of /d covers it, so it is marked together with the
    // folder and gets no candidate of its own.
    const Sdr child = Live(h, "/d/x");
    EXPECT_TRUE(child.candidate_in_prog);
    EXPECT_FALSE(child.scn_not_visited);
}

TEST(InitialScan, ARecordStillACandidateMakesTheScannerWait) {
    {
        Algo_harness h;
        Rooted(h);
        Write(h, "/f", "x");
        ASSERT_EQ(0, h.Make_synced("/f"));
        // The last value sets candidate_in_prog, and the zero node id keeps the recorded one. The
        // file on disk is unchanged, so the flag alone makes the scan wait.
        Put(h, "/f", Shape{SS_SYNCD, false, 0, false, true});
        const Scan_result r = Scan(h, "/f");
        EXPECT_EQ(ALGO_ERR_IN_CANDIDATE, r.rc);
        EXPECT_TRUE(r.candidates.empty());
        EXPECT_NE(std::string::npos, h.Log().find("SS rec by nodeid still in candidates"));
    }
    {
        // The record at the path of a new node.
        Algo_harness h({"scan_file_rename=1"});
        Rooted(h);
        Write(h, "/f", "old");
        ASSERT_EQ(0, h.Make_synced("/f"));
        Put(h, "/f", Shape{SS_SYNCD, false, 0, false, true});
        // Gives /f a new node, so the lookup by node does not lead to the busy record and the one
        // by path does. The two log texts tell these cases apart.
        Write(h, "/f.new", "new");
        ASSERT_EQ(0, rename(Full(h, "/f.new").c_str(), Full(h, "/f").c_str()));
        const Scan_result r = Scan(h, "/f");
        EXPECT_EQ(ALGO_ERR_IN_CANDIDATE, r.rc);
        EXPECT_TRUE(r.candidates.empty());
        EXPECT_NE(std::string::npos, h.Log().find("SS rec by path still in candidates"));
    }
}

TEST(InitialScan, ATypeChangeIsARemoveBeforeTheCreate) {
    Algo_harness h;
    Rooted(h);
    Write(h, "/x", "x");
    ASSERT_EQ(0, h.Make_synced("/x"));
    ASSERT_EQ(0, unlink(Full(h, "/x").c_str()));
    Make_dir(h, "/x");
    const Scan_result r = Scan(h, "/x");
    ASSERT_EQ(0, r.rc);
    ASSERT_EQ((std::vector<std::string>{C(C_REMOVE, "/x"), C(C_CREATE, "/x")}), r.Text());
    // The removal takes its type from the record and the create takes its type from the disk.
    EXPECT_EQ(static_cast<uint32_t>(FT_FILE), r.candidates[0]->ftype);
    EXPECT_EQ(static_cast<uint32_t>(FT_DIR), r.candidates[1]->ftype);
}

// Folders looked up by path (the default): a folder moved away, recorded at
// its new path, and made again at its old one keeps its record, which now
// names the new node; the old node's id is left to the record of the path
// it moved to. A folder only made again (the old node gone) is left as it
// was.
TEST(InitialScan, AFolderMadeAgainAtItsPathGivesTheRecordItsNode) {
    for (const bool moved : {true, false}) {
        SCOPED_TRACE(moved ? "moved away" : "removed");
        Algo_harness h;
        Rooted(h);
        Make_dir(h, "/d");
        ASSERT_EQ(0, h.Make_synced("/d"));
        const Sdr before = Live(h, "/d");
        if (moved) {
            ASSERT_EQ(0, rename(Full(h, "/d").c_str(), Full(h, "/d.moved").c_str()));
            // Now two records name the same node, the one of /d and the one of /d.moved. That is
            // the condition under which the record of /d has to take the new node.
            ASSERT_EQ(0, h.Make_synced("/d.moved"));
            ASSERT_EQ(before.nodeid, Live(h, "/d.moved").nodeid);
            Make_dir(h, "/d");
        } else {
            // Made before the old one goes, so that it is another node.
            Make_dir(h, "/d.new");
            ASSERT_EQ(0, rmdir(Full(h, "/d").c_str()));
            ASSERT_EQ(0, rename(Full(h, "/d.new").c_str(), Full(h, "/d").c_str()));
        }
        ASSERT_NE(before.nodeid, Ino(h, "/d"));
        const Scan_result r = Scan(h, "/d");
        ASSERT_EQ(0, r.rc);
        // Neither case is a change to send: at most the record's node id is brought up to date.
        EXPECT_TRUE(r.candidates.empty());
        const Sdr after = Live(h, "/d");
        EXPECT_EQ(before.record_id, after.record_id);
        // When the folder was moved, the record takes the id of the new /d. When it was only
        // replaced, no other record claims the old id, and it stays.
        EXPECT_EQ(moved ? Ino(h, "/d") : before.nodeid, after.nodeid);
    }
}

// Here dedup=inode overrides scan_file_rename=1. The scan of /b finds no record at that path and
// reports a create, and nothing is said about /a.
TEST(InitialScan, DedupByInodeLooksUpByPath) {
    Algo_harness h({"scan_file_rename=1", "dedup=inode"});
    Rooted(h);
    Write(h, "/a", "content");
    ASSERT_EQ(0, h.Make_synced("/a"));
    ASSERT_EQ(0, rename(Full(h, "/a").c_str(), Full(h, "/b").c_str()));
    const Scan_result r = Scan(h, "/b");
    ASSERT_EQ(0, r.rc);
    EXPECT_EQ(std::vector<std::string>{C(C_CREATE, "/b")}, r.Text()) << "no move: the node id is not looked at";
    EXPECT_EQ(std::string::npos, h.Log().find("Unable to find live node for ino"));
}

// The root differs from its record in every row, so an empty result can only mean that it was not
// compared. That happens for a pulling side, for a bidi session in server mode and for a root that
// is not yet synced.
TEST(InitialScan, TheRootIsComparedOnlyBySendingSides) {
    struct Row {
        std::vector<std::string> params;
        bool synced;
        bool compared;
    } rows[] = {
        {{"direction=push"}, true, true},   {{"direction=pull"}, true, false},
        {{"direction=bidi"}, true, true},   {{"direction=bidi", "instance.servermode=1"}, true, false},
        {{"direction=push"}, false, false},
    };
    for (const Row& row : rows) {
        Algo_harness h(row.params);
        if (row.synced) {
            Rooted(h);
        } else {
            ASSERT_EQ(0, h.Make_synced("/"));
            Put(h, "/", Shape{W_META_RESP_CR});
        }
        // Done after the record was made, so the mode differs from it in all rows.
        ASSERT_EQ(0, chmod(h.Local_dir().c_str(), 0711));
        const Scan_result r = Scan(h, "/");
        EXPECT_EQ(0, r.rc);
        EXPECT_EQ(row.compared ? std::vector<std::string>{C(C_METACHANGE, "/")} : std::vector<std::string>{}, r.Text())
            << row.params[0] << (row.params.size() > 1 ? " " + row.params[1] : "");
    }
}

}  // namespace
