// The creation handler over a real snapshot file and a real local folder: the
// new record and the request it asks for, attribute texts, the parent rule,
// rescans, records that already exist, and the replace step for an older
// file of another node at the path.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include "local_change_support.h"

using namespace local_change;

namespace {

// A pair with a synchronised root and one synchronised directory "/d"; paths
// are not trusted, so that a record of another node at a path counts.
struct Create_fixture : ::testing::Test {
    // The framework builds a new fixture object for each TEST_F, so each test starts with its own
    // harness and no records from another test.
    Algo_harness h{{"no_scan_dir_rename=0"}};
    void SetUp() override {
        // The root and then "/d" get synchronised records before any test body runs. The handler
        // looks for the parent's record in the database, so a candidate directly under "/d" would
        // be refused without them.
        ASSERT_EQ(0, h.Make_synced("/"));
        Make_dir(h, "/d");
        ASSERT_EQ(0, h.Make_synced("/d"));
    }
};

TEST_F(Create_fixture, NewFileWaitsForTheCreateAnswer) {
    Write(h, "/d/f", "hello");
    Candidate_item* c = h.Candidate(C_CREATE, "/d/f");
    // The sequence number and node are copied before the run, so the checks below compare the
    // record with what the candidate held going in.
    const uint32_t seq_no = c->seq_no;
    const uint64_t nodeid = c->nodeid;
    Algo_followup f, r;
    ASSERT_EQ(0, h.Run(c, f, r));

    const Sdr rec = Live(h, "/d/f");
    EXPECT_EQ(W_META_RESP_CR, rec.state);
    EXPECT_EQ(seq_no, rec.meta_lastreq_no);
    EXPECT_EQ(nodeid, rec.nodeid);
    // The peer has not answered yet, so its record id is still 0, in the record as well as in the
    // followup.
    EXPECT_EQ(0u, rec.peer_rid);
    EXPECT_EQ("/d/f", rec.f_meta.path);
    EXPECT_EQ(Live(h, "/d").record_id, rec.f_meta.parentrid);
    // "hello" is 5 bytes. Size and time are stored with the new record at once, while the checksum
    // is still empty at this point.
    EXPECT_EQ(5u, rec.p_cont.size);
    EXPECT_TRUE(rec.p_cont.checksum.empty());
    EXPECT_NE(0, rec.p_cont.timestamp);

    EXPECT_EQ(SA_PROCEED, f.action);
    EXPECT_EQ(rec.record_id, f.recid);
    EXPECT_EQ(0u, f.peer_recid);
    EXPECT_EQ(nodeid, f.nodeid);
    EXPECT_EQ(FT_FILE, f.new_meta.type);
    EXPECT_EQ("/d/f", f.new_meta.path);
    EXPECT_EQ(rec.f_meta.parentrid, f.new_meta.parentrid);
    // A creation has no earlier place, so only new_meta is filled; a removal is the reverse, as
    // the replace step below shows.
    EXPECT_TRUE(f.old_meta.path.empty());
    EXPECT_TRUE(f.rescan_paths.empty());
}

TEST_F(Create_fixture, AttributeTexts) {
    struct Case {
        const char* path;
        bool dir;
        uint32_t mode;
        const char* attrs;
    };
    // The text is the whole mode, type bits included, in decimal: 040755 is 16384 + 493 = 16877,
    // and 0100644 is 32768 + 420 = 33188. For 040000 the owner's bits 0700 add 448 to 16384, which
    // gives 16832.
    const Case cases[] = {
        {"/d/a", true, 040755, "16877"},  // as it is
        {"/d/b", true, 040000, "16832"},  // the owner's bits forced on
        {"/d/c", false, 0100644, "33188"},
        {"/d/e", false, 0, ""},  // a file of mode 0 has no attribute text
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.path);
        if (k.dir)
            Make_dir(h, k.path);
        else
            Write(h, k.path, "x");
        Candidate_item* c = h.Candidate(C_CREATE, k.path);
        // The table's mode replaces the one in the candidate, so the expected text does not depend
        // on the mode the helper gave the entry on disk.
        c->mode = k.mode;
        Algo_followup f, r;
        ASSERT_EQ(0, h.Run(c, f, r));
        EXPECT_EQ(k.attrs, f.new_meta.attrs);
        EXPECT_EQ(k.attrs, Live(h, k.path).f_meta.attrs);
        EXPECT_EQ(k.dir ? FT_DIR : FT_FILE, f.new_meta.type);
    }
}

// A folder offered as new while shut: its record that this side keeps,
// marked, for a removal it refused (the same node at the same path) gives
// its mode; with no such record the owner's bits stay forced on.
TEST_F(Create_fixture, ShutFolderTakesTheModeOfItsKeptRecord) {
    struct Case {
        const char* name;
        const char* path;
        uint32_t mode;
        bool kept;        // a record of the folder, marked for deletion
        uint64_t nodeid;  // the marked record's node, 0: the folder's
        const char* attrs;
    };
    // The kept record's mode counts only when the folder is shut and the node matches. The first
    // row offers 040000 and gets 16877 (040755) from its record; the third has the same mark but
    // node 4242, so it falls back to 16384 + 448 = 16832. The last row is open, so its own 040750
    // stands: 16384 + 488 = 16872.
    const Case cases[] = {
        {"shut, kept", "/d/a", 040000, true, 0, "16877"},
        {"shut, no record", "/d/b", 040000, false, 0, "16832"},
        {"shut, kept record of another node", "/d/c", 040000, true, 4242, "16832"},
        {"open, kept", "/d/e", 040750, true, 0, "16872"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Make_dir(h, k.path);
        if (k.kept) {
            // The record has to exist before it can be edited. Node 0 in the table leaves the
            // folder's real node in place, which is what makes the record count as the same
            // folder's.
            ASSERT_EQ(0, h.Make_synced(k.path));
            ASSERT_EQ(0, h.Edit(k.path, [&](Sdr& r) {
                if (k.nodeid != 0) r.Set_nodeid(k.nodeid);
                r.Set_flag(SDR_FLAG_TOBE_DELETED, true);
            }));
        }
        Candidate_item* c = h.Candidate(C_CREATE, k.path);
        c->mode = k.mode;
        c->from_scan = true;
        Algo_followup f, r;
        ASSERT_EQ(0, h.Run(c, f, r));
        EXPECT_EQ(SA_PROCEED, f.action);
        EXPECT_EQ(k.attrs, f.new_meta.attrs);
        EXPECT_EQ(k.attrs, Live(h, k.path).f_meta.attrs);
    }
}

// A plain TEST with its own harness, because the fixture would already have made a record for "/"
// and the creation would no longer be a first one.
TEST(CreateRoot, RootNeedsNoParent) {
    Algo_harness h;
    Candidate_item* c = h.Candidate(C_CREATE, "/");
    Algo_followup f, r;
    ASSERT_EQ(0, h.Run(c, f, r));
    EXPECT_EQ(SA_PROCEED, f.action);
    EXPECT_EQ(0u, f.new_meta.parentrid);
    EXPECT_EQ(FT_DIR, f.new_meta.type);
    EXPECT_EQ(W_META_RESP_CR, h.State("/"));
}

TEST_F(Create_fixture, MissingParentLeavesTheDatabaseUnchanged) {
    // "/x" exists on disk but gets no record. The parent rule goes by the database, so a parent
    // folder that is merely present does not satisfy it.
    Make_dir(h, "/x");
    Write(h, "/x/f", "y");
    Snap_counters before{};
    ASSERT_EQ(0, h.Algo().Snap()->Read_counters(before));
    Candidate_item* c = h.Candidate(C_CREATE, "/x/f");
    Algo_followup f, r;
    EXPECT_EQ(ALGO_ERR_INCONSISTENT, h.Run(c, f, r));
    EXPECT_EQ(SA_NOP, f.action);
    EXPECT_EQ(-1, h.State("/x/f"));
    Snap_counters after{};
    ASSERT_EQ(0, h.Algo().Snap()->Read_counters(after));
    // State() above covers only the one path; the equal totals show that no record was added for
    // the missing parent either.
    EXPECT_EQ(before.all_paths, after.all_paths);
    EXPECT_NE(std::string::npos, h.Log().find("Failed to find parent record in DB node=/x/f parent=/x"));
}

TEST_F(Create_fixture, NewDirectoryRescanOnlyFromAMonitor) {
    Make_dir(h, "/d/m");
    Make_dir(h, "/d/s");
    // Both directories are new and differ only in from_scan. A candidate counts as a monitor's
    // unless that field is set, so only the first one asks for a rescan, of its own path.
    Candidate_item* monitor = h.Candidate(C_CREATE, "/d/m");
    Algo_followup f1, r1;
    ASSERT_EQ(0, h.Run(monitor, f1, r1));
    ASSERT_EQ(1u, f1.rescan_paths.size());
    EXPECT_EQ("/d/m", f1.rescan_paths[0]);

    Candidate_item* scan = h.Candidate(C_CREATE, "/d/s");
    scan->from_scan = true;
    Algo_followup f2, r2;
    ASSERT_EQ(0, h.Run(scan, f2, r2));
    EXPECT_TRUE(f2.rescan_paths.empty());
    EXPECT_EQ(SA_PROCEED, f2.action);
}

TEST_F(Create_fixture, ExistingRecordIsLeftAsItIs) {
    Write(h, "/d/f", "z");
    ASSERT_EQ(0, h.Make_synced("/d/f"));

    // W_CONT_REQ: the create was answered already.
    Put(h, "/d/f", {W_CONT_REQ});
    Algo_followup f, r;
    ASSERT_EQ(0, h.Run(h.Candidate(C_CREATE, "/d/f"), f, r));
    EXPECT_EQ(SA_NOP, f.action);
    EXPECT_EQ(W_CONT_REQ, h.State("/d/f"));
    EXPECT_NE(std::string::npos, h.Log().find("Already processed a META REQ CR. W_CONT_REQ -> W_CONT_REQ 2"));

    // From a scan the candidate flag is cleared and committed; from a
    // monitor nothing is committed.
    Put(h, "/d/f", {SS_SYNCD, false, 0, false, true});
    // An unchanged commit version proves that nothing was written, which comparing the state alone
    // would not show.
    const uint64_t version = Live(h, "/d/f").commit_version;
    Algo_followup f2, r2;
    ASSERT_EQ(0, h.Run(h.Candidate(C_CREATE, "/d/f"), f2, r2));
    EXPECT_EQ(SA_NOP, f2.action);
    EXPECT_EQ(version, Live(h, "/d/f").commit_version);
    EXPECT_TRUE(Live(h, "/d/f").candidate_in_prog);

    // This run must follow the monitor's: that one leaves candidate_in_prog set, so there is still
    // a flag for the scan to clear.
    Candidate_item* scan = h.Candidate(C_CREATE, "/d/f");
    scan->from_scan = true;
    Algo_followup f3, r3;
    ASSERT_EQ(0, h.Run(scan, f3, r3));
    EXPECT_EQ(SA_NOP, f3.action);
    EXPECT_FALSE(Live(h, "/d/f").candidate_in_prog);
    EXPECT_EQ(SS_SYNCD, h.State("/d/f"));
    EXPECT_NE(std::string::npos, h.Log().find("Nothing to do. SS_SYNCD -> SS_SYNCD"));
}

// The replace step: an older record of another node holds the path.
TEST_F(Create_fixture, ReplaceCheckTable) {
    struct Row {
        int before;
        bool deferred;
        int after;
        bool error_line;
    };
    // A record waiting for nothing, or only for a metadata answer, goes to W_META_RESP_RM. One
    // that also waits for a checksum, content answer or transfer result keeps that wait beside the
    // removal: W_CSUM becomes W_META_RESP_RM_W_CSUM, but a deferred W_CSUM drops it and becomes
    // plain W_META_RESP_RM. A removal already waiting turns into SS_CONFLICT, the content request
    // and half-synchronised states into SS_POTENTIAL_CONFLICT, and error and conflict states stay
    // as they are. Those last three groups also log an error line.
    const Row rows[] = {
        {W_META_RESP_CR, false, W_META_RESP_RM, false},
        {W_META_RESP_UP, false, W_META_RESP_RM, false},
        {W_META_RESP_CR_W_META_RESP_UP, false, W_META_RESP_RM, false},
        {SS_SYNCD, false, W_META_RESP_RM, false},
        {W_META_RESP_UP_W_CSUM, true, W_META_RESP_RM, false},
        {W_CSUM, true, W_META_RESP_RM, false},
        {W_META_RESP_UP_W_CSUM, false, W_META_RESP_RM_W_CSUM, false},
        {W_CSUM, false, W_META_RESP_RM_W_CSUM, false},
        {W_META_RESP_UP_W_CONT_RESP, false, W_META_RESP_RM_W_CONT_RESP, false},
        {W_CONT_RESP, false, W_META_RESP_RM_W_CONT_RESP, false},
        {W_META_RESP_UP_W_XFER_RES, false, W_META_RESP_RM_W_XFER_RES, false},
        {W_XFER_RES, false, W_META_RESP_RM_W_XFER_RES, false},
        {W_META_RESP_RM, false, SS_CONFLICT, true},
        {W_META_RESP_RM_W_CSUM, false, SS_CONFLICT, true},
        {W_META_RESP_RM_W_CONT_RESP, false, SS_CONFLICT, true},
        {W_META_RESP_RM_W_XFER_RES, false, SS_CONFLICT, true},
        {W_META_RESP_CR_W_CONT_REQ, false, SS_POTENTIAL_CONFLICT, true},
        {W_CONT_REQ_W_CSUM, false, SS_POTENTIAL_CONFLICT, true},
        {W_CSUM_PEND_PEER_CONT_REQ, false, SS_POTENTIAL_CONFLICT, true},
        {W_CONT_REQ, false, SS_POTENTIAL_CONFLICT, true},
        {W_PEER_XFER, false, SS_POTENTIAL_CONFLICT, true},
        {SS_HALF_SYNCD, false, SS_POTENTIAL_CONFLICT, true},
        {SS_ERROR, false, SS_ERROR, true},
        {SS_CONFLICT, false, SS_CONFLICT, true},
        {SS_POTENTIAL_CONFLICT, false, SS_POTENTIAL_CONFLICT, true},
        {SS_HALF_CONFLICT, false, SS_HALF_CONFLICT, true},
    };
    int n = 0;
    for (const Row& row : rows) {
        // Each row has its own path, so no row meets the record left by another. The increment
        // happens here, before the node number is formed: the first row uses "/d/r0" with node
        // 777001.
        const std::string path = "/d/r" + std::to_string(n++);
        std::ostringstream name;
        Print_sync_state(name, row.before) << (row.deferred ? " deferred" : "");
        SCOPED_TRACE(name.str());
        Write(h, path, "old");
        ASSERT_EQ(0, h.Make_synced(path));
        // The older record belongs to another node than the file now there.
        Put(h, path, {row.before, row.deferred, 777000 + static_cast<uint64_t>(n)});
        // Taken after Put and before the run, since the step empties the record's path and the ids
        // are needed for the checks below.
        const Sdr old = Live(h, path);

        // All rows share one log. Searching from this mark keeps an error line of an earlier row
        // from counting for this one.
        const size_t mark = h.Log().size();
        Candidate_item* c = h.Candidate(C_CREATE, path);
        c->replace_check = true;
        const uint32_t seq_no = c->seq_no;
        Algo_followup f, r;
        ASSERT_EQ(0, h.Run(c, f, r));

        // The removal travels in the second followup, r, even for rows that end in a conflict or
        // error state.
        EXPECT_EQ(SA_PROCEED, r.action);
        EXPECT_EQ(SMSG_FLAG_REMOVE, r.msg_flag);
        EXPECT_EQ(old.record_id, r.recid);
        EXPECT_EQ(old.peer_rid, r.peer_recid);
        EXPECT_EQ(path, r.old_meta.path);
        EXPECT_EQ(FT_FILE, r.old_meta.type);
        EXPECT_TRUE(r.new_meta.path.empty());
        // The creation itself waits for a later candidate.
        EXPECT_EQ(SA_NOP, f.action);

        // Found by id, because the record's current path is empty after the step.
        const Sdr now = By_id(h, old.record_id);
        EXPECT_EQ(row.after, now.state);
        EXPECT_TRUE(now.tobe_deleted);
        EXPECT_FALSE(now.deferred_csum);
        // The removal request is booked under the creation candidate's own sequence number.
        EXPECT_EQ(seq_no, now.meta_lastreq_no);
        EXPECT_TRUE(now.f_meta.path.empty());
        EXPECT_EQ(0u, now.f_cont.size);
        // Checked both ways: a missing error line fails the row, and so does an unexpected one.
        EXPECT_EQ(row.error_line, h.Log().find("Destination record in ", mark) != std::string::npos);
    }
}

TEST_F(Create_fixture, ReplaceCheckSkipsDirectoriesAndTheSameNode) {
    Write(h, "/d/same", "s");
    ASSERT_EQ(0, h.Make_synced("/d/same"));
    Candidate_item* c = h.Candidate(C_CREATE, "/d/same");
    // The check is asked for, but the record's node is that of the file at the path, so there is
    // nothing older to replace.
    c->replace_check = true;
    Algo_followup f, r;
    ASSERT_EQ(0, h.Run(c, f, r));
    EXPECT_EQ(SA_NOP, r.action);
    EXPECT_EQ(SS_SYNCD, h.State("/d/same"));

    Make_dir(h, "/d/dir");
    ASSERT_EQ(0, h.Make_synced("/d/dir"));
    // With node 4242 the record differs from the folder on disk, just like the rows replaced
    // above, so the type alone is what spares it.
    Put(h, "/d/dir", {SS_SYNCD, false, 4242});
    Candidate_item* d = h.Candidate(C_CREATE, "/d/dir");
    d->replace_check = true;
    Algo_followup f2, r2;
    ASSERT_EQ(0, h.Run(d, f2, r2));
    EXPECT_EQ(SA_NOP, r2.action);
    EXPECT_EQ(SS_SYNCD, h.State("/d/dir"));
}

}  // namespace
