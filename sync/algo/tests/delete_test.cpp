// The deletion handler over a real snapshot file and a real local folder:
// every row of its state table, the algorithm's own removals, the mount
// signature, remove-after-transfer, directories with everything below them,
// and records in conflict.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>

#include "local_change_support.h"

using namespace local_change;

namespace {

// Runs removal candidates through Run_one against an Algo_harness and checks two results: the
// followup, which says what is to be sent, and the snapshot record left behind. A test makes its
// paths synced while they exist on disk, reshapes records with Put where it needs another state,
// usually deletes the local entry, and then runs the candidate. Record ids are saved where a
// record is read back after its removal, because By_id also finds one marked for deletion while
// Live looks for live records only.
struct Delete_row {
    int before;
    bool deferred;
    int after;  // -1: the record is deleted
    uint32_t action;
    // Whether /d/f ends up with tobe_deleted set and deferred_csum cleared. The two flags are
    // checked as opposites, so false means the child kept its deferral.
    bool children_marked;
    // Text that the log must contain, or nullptr when the row checks none.
    const char* line;
};

// Each row gets its own harness, so no state leaks between rows. /d is put into the row's state,
// and its child /d/f always starts as a deferred W_CSUM record, which makes the marking visible in
// two flags at once. For example, SS_SYNCD must give W_META_RESP_RM with the child marked, while a
// deferred W_CSUM gives the same state and leaves the child alone.
TEST(Delete, StateTable) {
    const Delete_row rows[] = {
        {W_META_RESP_CR, false, W_META_RESP_RM, SA_PROCEED, true, "W_META_RESP_CR -> W_META_RESP_RM"},
        {W_META_RESP_UP, false, W_META_RESP_RM, SA_PROCEED, true, nullptr},
        {W_META_RESP_CR_W_META_RESP_UP, false, W_META_RESP_RM, SA_PROCEED, true, nullptr},
        {SS_SYNCD, false, W_META_RESP_RM, SA_PROCEED, true, "setting children records' to-be-del flag"},
        {W_META_RESP_UP_W_CSUM, true, W_META_RESP_RM, SA_PROCEED, false, "Remove got for a deferred checksum record"},
        {W_CSUM, true, W_META_RESP_RM, SA_PROCEED, false, "Clear defer cksum state and send remove req"},
        {W_META_RESP_UP_W_CSUM, false, W_META_RESP_RM_W_CSUM, SA_PROCEED, true, nullptr},
        {W_CSUM, false, W_META_RESP_RM_W_CSUM, SA_PROCEED, true, "W_CSUM -> W_META_RESP_RM_W_CSUM"},
        {W_META_RESP_UP_W_CONT_RESP, false, W_META_RESP_RM_W_CONT_RESP, SA_PROCEED, true, nullptr},
        {W_CONT_RESP, false, W_META_RESP_RM_W_CONT_RESP, SA_PROCEED, true, nullptr},
        {W_META_RESP_UP_W_XFER_RES, false, W_META_RESP_RM_W_XFER_RES, SA_PROCEED, true, nullptr},
        {W_XFER_RES, false, W_META_RESP_RM_W_XFER_RES, SA_PROCEED, true, nullptr},
        {W_META_RESP_RM, false, SS_CONFLICT, SA_NOP, false, "db record in W_META_RESP_RM marking CONFLICT"},
        {W_META_RESP_RM_W_CSUM, false, SS_CONFLICT, SA_NOP, false, nullptr},
        {W_META_RESP_RM_W_CONT_RESP, false, SS_CONFLICT, SA_NOP, false, nullptr},
        {W_META_RESP_RM_W_XFER_RES, false, SS_CONFLICT, SA_NOP, false, nullptr},
        {W_META_RESP_CR_W_CONT_REQ, false, SS_POTENTIAL_CONFLICT, SA_NOP, false, "marking POTENTIAL CONFLICT"},
        {W_CONT_REQ_W_CSUM, false, SS_POTENTIAL_CONFLICT, SA_NOP, false, nullptr},
        {W_CSUM_PEND_PEER_CONT_REQ, false, SS_POTENTIAL_CONFLICT, SA_NOP, false, nullptr},
        {W_CONT_REQ, false, SS_POTENTIAL_CONFLICT, SA_NOP, false, nullptr},
        {W_PEER_XFER, false, SS_POTENTIAL_CONFLICT, SA_NOP, false, nullptr},
        {SS_HALF_SYNCD, false, SS_POTENTIAL_CONFLICT, SA_NOP, false, nullptr},
        {SS_ERROR, false, -1, SA_NOP, false, "local file deleted, removing SS_ERROR problem record from ssdb"},
        {SS_CONFLICT, false, -1, SA_NOP, false, nullptr},
        {SS_POTENTIAL_CONFLICT, false, -1, SA_NOP, false, nullptr},
        {SS_HALF_CONFLICT, false, -1, SA_NOP, false, nullptr},
        {40, false, 40, SA_NOP, false, "ignoring db record in "},
    };
    for (const Delete_row& row : rows) {
        std::ostringstream name;
        Print_sync_state(name, row.before) << (row.deferred ? " deferred" : "");
        SCOPED_TRACE(name.str());
        Algo_harness h;
        ASSERT_EQ(0, h.Make_synced("/"));
        // A directory with a file below it, so that the marking shows.
        Make_dir(h, "/d");
        Write(h, "/d/f", "abc");
        ASSERT_EQ(0, h.Make_synced("/d"));
        ASSERT_EQ(0, h.Make_synced("/d/f"));
        Put(h, "/d/f", {W_CSUM, true});
        Put(h, "/d", {row.before, row.deferred});
        // Copied before the run, since the handler empties the path in f_meta and the checks below
        // still need the old ids, path and time.
        const Sdr old = Live(h, "/d");
        const uint64_t child = Live(h, "/d/f").record_id;
        // The file has to go first, because rmdir fails on a directory that is not empty.
        ASSERT_EQ(0, unlink(Full(h, "/d/f").c_str()));
        ASSERT_EQ(0, rmdir(Full(h, "/d").c_str()));

        Candidate_item* c = h.Candidate(C_REMOVE, "/d");
        c->ftype = FT_DIR;
        // Read before the run. The candidate is not touched again once Run_one has had it.
        const uint32_t seq_no = c->seq_no;
        Algo_followup f;
        ASSERT_EQ(0, Run_one(h, c, f));
        EXPECT_EQ(row.action, f.action);
        const Sdr now = By_id(h, old.record_id);
        if (row.after < 0) {
            // By_id returns a default record when nothing is found, so a record_id of 0 means that
            // the record is gone.
            EXPECT_EQ(0u, now.record_id);
            EXPECT_EQ(0u, By_id(h, child).record_id);  // the whole subtree left the snapshot
        } else {
            // Covers the rows that keep their record. The last one starts and ends at 40, so a
            // state the handler ignores must come back unchanged.
            EXPECT_EQ(row.after, now.state);
        }
        if (row.action == SA_PROCEED) {
            EXPECT_TRUE(now.tobe_deleted);
            EXPECT_FALSE(now.deferred_csum);
            // The record gives up its current path, while the followup carries the old metadata
            // for the request. Here old_meta names /d and new_meta has an empty path, which is how
            // a removal differs from a change.
            EXPECT_TRUE(now.f_meta.path.empty());
            // The outstanding request is known by the candidate's sequence number.
            EXPECT_EQ(seq_no, now.meta_lastreq_no);
            EXPECT_EQ(old.record_id, f.recid);
            EXPECT_EQ(old.peer_rid, f.peer_recid);
            EXPECT_EQ("/d", f.old_meta.path);
            EXPECT_EQ(old.f_cont.mtime, f.old_meta.mtime);
            EXPECT_TRUE(f.new_meta.path.empty());
        }
        if (row.after >= 0) {
            const Sdr below = By_id(h, child);
            EXPECT_EQ(row.children_marked, below.tobe_deleted);
            EXPECT_EQ(!row.children_marked, below.deferred_csum);
        }
        if (row.line) {
            EXPECT_NE(std::string::npos, h.Log().find(row.line)) << row.line;
        }
    }
}

// The state table already covers the move to SS_POTENTIAL_CONFLICT. This test fills in the request
// number and the pending content as well and checks that both are cleared with the state change.
TEST(Delete, PendingContentRequestOfThePeerIsDropped) {
    Algo_harness h;
    ASSERT_EQ(0, h.Make_synced("/"));
    Write(h, "/p", "p");
    ASSERT_EQ(0, h.Make_synced("/p"));
    {
        Snap_file_system_node* n = h.Algo().Snap()->Find_live_node_by_path("/p");
        ASSERT_NE(nullptr, n);
        n->Set_state(W_CSUM_PEND_PEER_CONT_REQ);
        n->Set_pcr_reqno(9);
        n->Set_pp_content(Sync_content(7, "abc", 70, 71));
        // The first argument is the state before the change, as in Put. Make_synced left SS_SYNCD
        // here.
        ASSERT_EQ(0, h.Algo().Commit_record(SS_SYNCD, n));
        h.Algo().Snap()->Release_node(n);
    }
    const Sdr old = Live(h, "/p");
    ASSERT_EQ(0, unlink(Full(h, "/p").c_str()));
    Algo_followup f;
    ASSERT_EQ(0, Run_one(h, h.Candidate(C_REMOVE, "/p"), f));
    EXPECT_EQ(SA_NOP, f.action);
    const Sdr now = By_id(h, old.record_id);
    EXPECT_EQ(SS_POTENTIAL_CONFLICT, now.state);
    EXPECT_EQ(0u, now.pcr_reqno);
    EXPECT_EQ(0u, now.pp_cont.size);
    EXPECT_TRUE(now.pp_cont.checksum.empty());
    // No request goes out, so the number of the last one stays, unlike in the SA_PROCEED rows,
    // where it becomes the candidate's seq_no.
    EXPECT_EQ(old.meta_lastreq_no, now.meta_lastreq_no);
    // The record is marked and loses its path even though the action is SA_NOP.
    EXPECT_TRUE(now.tobe_deleted);
    EXPECT_TRUE(now.f_meta.path.empty());
}

// A noted removal excuses exactly one notification. The first candidate for /o uses up its entry,
// and the second one for the same path is treated as a real deletion.
TEST(Delete, OwnRemovalIsDiscardedOnce) {
    Algo_harness h({"continuous=1", "direction=push"});
    ASSERT_EQ(0, h.Make_synced("/"));
    Write(h, "/o", "o");
    Write(h, "/p", "p");
    ASSERT_EQ(0, h.Make_synced("/o"));
    ASSERT_EQ(0, h.Make_synced("/p"));
    // Two own removals queued; the second one matches, not only the first.
    h.Algo().Note_own_removal("/p");
    h.Algo().Note_own_removal("/o");
    ASSERT_EQ(0, unlink(Full(h, "/o").c_str()));
    Candidate_item* first = h.Candidate(C_REMOVE, "/o");
    Candidate_item* second = h.Candidate(C_REMOVE, "/o");
    Algo_followup f1, f2;
    ASSERT_EQ(0, Run_one(h, first, f1));
    EXPECT_EQ(SA_NOP, f1.action);
    // The discarded notification leaves the record as it was, although the file is already gone
    // from disk.
    EXPECT_EQ(SS_SYNCD, h.State("/o"));
    EXPECT_NE(std::string::npos, h.Log().find("RM notif'n matches previous META_REQ/REMOVE action, discarding"));
    // Two entries were queued and one was used, so the one for /p remains.
    EXPECT_EQ(1u, h.Algo().Own_removals_queued());

    ASSERT_EQ(0, Run_one(h, second, f2));
    EXPECT_EQ(SA_PROCEED, f2.action);
    EXPECT_EQ(W_META_RESP_RM, By_id(h, f2.recid).state);
}

TEST(Delete, OwnRemovalExpires) {
    Algo_harness h({"continuous=1", "direction=push"});
    // The clock lambda captures this variable by reference, so adding to it later moves the
    // algorithm's time without any waiting.
    int64_t now_ms = 1000000;
    h.Algo().Set_clock([&now_ms] { return now_ms; });
    ASSERT_EQ(0, h.Make_synced("/"));
    Write(h, "/o", "o");
    ASSERT_EQ(0, h.Make_synced("/o"));
    h.Algo().Note_own_removal("/o");
    // A minute later the same path is a genuine deletion and is sent.
    now_ms += Sync_algo::OWN_CHANGE_EXPIRY_MS;
    ASSERT_EQ(0, unlink(Full(h, "/o").c_str()));
    Algo_followup f;
    ASSERT_EQ(0, Run_one(h, h.Candidate(C_REMOVE, "/o"), f));
    // The entry's age equals OWN_CHANGE_EXPIRY_MS exactly, so the limit itself already counts as
    // expired.
    EXPECT_EQ(SA_PROCEED, f.action);
    // The expired entry is dropped from the queue, not just passed over.
    EXPECT_EQ(0u, h.Algo().Own_removals_queued());
}

// With mount_signature set and the file absent, a removal may only mean that the volume is not
// mounted. The handler must then fail with SA_CANCEL, whatever the entry is: a file, a directory
// or a path without a record.
TEST(Delete, MissingMountSignatureRefusesEveryDeletion) {
    Algo_harness h({"mount_signature=.mounted"});
    ASSERT_EQ(0, h.Make_synced("/"));
    Make_dir(h, "/d");
    Write(h, "/a", "a");
    ASSERT_EQ(0, h.Make_synced("/a"));
    ASSERT_EQ(0, h.Make_synced("/d"));
    // No signature file exists: nothing may be sent or changed.
    for (const char* path : {"/a", "/d", "/nothing"}) {
        SCOPED_TRACE(path);
        // For /nothing this is an empty record before and after, so that pass shows that the
        // refusal does not depend on having a record.
        const Sdr before = Live(h, path);
        Algo_followup f;
        EXPECT_EQ(ALGO_ERR_FILE_MISSING, Run_one(h, h.Candidate(C_REMOVE, path), f));
        EXPECT_EQ(SA_CANCEL, f.action);
        const Sdr after = Live(h, path);
        EXPECT_EQ(before.state, after.state);
        // An equal commit version shows that the record was not even rewritten.
        EXPECT_EQ(before.commit_version, after.commit_version);
        EXPECT_EQ(before.tobe_deleted, after.tobe_deleted);
    }
    EXPECT_NE(std::string::npos, h.Log().find("Not deleting not visited file /a due to missing mount signature"));
    EXPECT_NE(std::string::npos, h.Log().find("Stopping mirra due to missing signature file"));
}

// The candidate's ftype separates the two cases: a file's removal ends in SA_NOP, while a
// directory's still goes through the state table and produces a request.
TEST(Delete, RemoveAfterTransferDiscardsFilesOnly) {
    Algo_harness h({"remove_after_xfer=1"});
    ASSERT_EQ(0, h.Make_synced("/"));
    Make_dir(h, "/d");
    ASSERT_EQ(0, h.Make_synced("/d"));
    Write(h, "/f", "f");
    Candidate_item* file = h.Candidate(C_REMOVE, "/f");
    file->ftype = FT_FILE;
    Algo_followup f1;
    ASSERT_EQ(0, Run_one(h, file, f1));
    EXPECT_EQ(SA_NOP, f1.action);

    ASSERT_EQ(0, rmdir(Full(h, "/d").c_str()));
    Candidate_item* dir = h.Candidate(C_REMOVE, "/d");
    dir->ftype = FT_DIR;
    Algo_followup f2;
    ASSERT_EQ(0, Run_one(h, dir, f2));
    EXPECT_EQ(SA_PROCEED, f2.action);
    EXPECT_EQ("/d", f2.old_meta.path);
}

TEST(Delete, DirectoryMarksEverythingBelowAndSendsOneRequest) {
    Algo_harness h;
    ASSERT_EQ(0, h.Make_synced("/"));
    // Parents come before their children, because mkdir creates one level only.
    for (const char* d : {"/top", "/top/a", "/top/a/b", "/topper"}) {
        Make_dir(h, d);
        ASSERT_EQ(0, h.Make_synced(d));
    }
    for (const char* f : {"/top/x", "/top/a/y", "/top/a/b/z", "/topper/w"}) {
        Write(h, f, f);
        ASSERT_EQ(0, h.Make_synced(f));
        Put(h, f, {W_CSUM, true});
    }
    // Ids are collected while the paths can still be looked up.
    const uint64_t top = Live(h, "/top").record_id;
    std::vector<uint64_t> below;
    for (const char* p : {"/top/a", "/top/a/b", "/top/x", "/top/a/y", "/top/a/b/z"})
        below.push_back(Live(h, p).record_id);
    const uint64_t beside = Live(h, "/topper/w").record_id;

    Candidate_item* c = h.Candidate(C_REMOVE, "/top");
    c->ftype = FT_DIR;
    Algo_followup f;
    ASSERT_EQ(0, Run_one(h, c, f));
    EXPECT_EQ(SA_PROCEED, f.action);
    EXPECT_EQ(top, f.recid);
    EXPECT_EQ(W_META_RESP_RM, By_id(h, top).state);
    // Five records lie below /top, yet only /top itself yields a followup. The others are just
    // flagged, and the three files among them also lose the deferral set above.
    for (uint64_t id : below) {
        const Sdr r = By_id(h, id);
        EXPECT_TRUE(r.tobe_deleted) << r.f_meta.path;
        EXPECT_FALSE(r.deferred_csum) << r.f_meta.path;
    }
    // A sibling whose name only begins like the directory is untouched.
    EXPECT_FALSE(By_id(h, beside).tobe_deleted);
    EXPECT_TRUE(By_id(h, beside).deferred_csum);
}

// Two ways to end without a request: no record exists for the path, or the record is in
// SS_CONFLICT, where the local deletion settles the matter by removing the record.
TEST(Delete, NoRecordOrConflictSendsNothing) {
    Algo_harness h;
    ASSERT_EQ(0, h.Make_synced("/"));
    Algo_followup f;
    ASSERT_EQ(0, Run_one(h, h.Candidate(C_REMOVE, "/never"), f));
    EXPECT_EQ(SA_NOP, f.action);
    EXPECT_NE(std::string::npos, h.Log().find("Dropping delete notification as we don't have a valid DB record, "));

    Write(h, "/c", "c");
    ASSERT_EQ(0, h.Make_synced("/c"));
    Put(h, "/c", {SS_CONFLICT});
    ASSERT_EQ(0, unlink(Full(h, "/c").c_str()));
    Algo_followup f2;
    ASSERT_EQ(0, Run_one(h, h.Candidate(C_REMOVE, "/c"), f2));
    EXPECT_EQ(SA_NOP, f2.action);
    // No state is reported for /c any more, which matches the -1 rows of the state table.
    EXPECT_EQ(-1, h.State("/c"));
}

// Scan candidates name their record by recid, so a second one can still reach a record that the
// first has marked for deletion. It must release that record and send nothing.
TEST(Delete, ScanCandidateForARecordAlreadyLeaving) {
    Algo_harness h;
    ASSERT_EQ(0, h.Make_synced("/"));
    Write(h, "/s", "s");
    ASSERT_EQ(0, h.Make_synced("/s"));
    const uint64_t id = Live(h, "/s").record_id;
    Algo_followup f;
    ASSERT_EQ(0, unlink(Full(h, "/s").c_str()));
    Candidate_item* first = h.Candidate(C_REMOVE, "/s");
    first->from_scan = true;
    first->recid = id;
    ASSERT_EQ(0, Run_one(h, first, f));
    EXPECT_EQ(SA_PROCEED, f.action);
    // Taken after the first run, so that the equal version below proves that the second run
    // committed nothing.
    const uint64_t version = By_id(h, id).commit_version;

    Candidate_item* again = h.Candidate(C_REMOVE, "/s");
    again->from_scan = true;
    again->recid = id;
    Algo_followup f2;
    ASSERT_EQ(0, Run_one(h, again, f2));
    EXPECT_EQ(SA_NOP, f2.action);
    EXPECT_EQ(version, By_id(h, id).commit_version);
    EXPECT_NE(std::string::npos, h.Log().find("Releasing record marked for deletion"));
}

}  // namespace
