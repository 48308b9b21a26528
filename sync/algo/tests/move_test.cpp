// The move handler over a real snapshot file and a real local folder: every
// row of its state table, directory renames with everything below them, a
// move onto another node's file, unknown nodes moved in, stale scan moves,
// the algorithm's own moves, and the children's paths when the record's
// commit or the rewrite of their paths fails.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdio.h>

#include <map>
#include <sstream>

#include "local_change_support.h"
#include "sqlite3_ssdb.h"

using namespace local_change;

namespace {

// Renames on disk and returns the candidate of the move, whose parent path
// is the destination's.
Candidate_item* Moved(Algo_harness& h, const std::string& from, const std::string& to) {
    // The rename happens before the candidate exists, so the handler finds the file at its
    // destination. EXPECT is used because an ASSERT would need a function that returns void.
    EXPECT_EQ(0, rename(Full(h, from).c_str(), Full(h, to).c_str())) << from << " -> " << to;
    Candidate_item* c = h.Candidate(C_MOVE, from, to);
    const size_t slash = to.rfind('/');
    // "/p/a" gives "/p". For "/b" the slash is at 0 and substr would give an empty string, so the
    // root is named explicitly.
    c->parent_path = slash == 0 ? "/" : to.substr(0, slash);
    return c;
}

// Runs SQL on the snapshot's own connection (triggers that make a chosen
// write fail).
void Exec(Algo_harness& h, const std::string& sql) {
    // SQLite keeps TEMP triggers private to the connection that made them, so they have to be
    // created on the one the snapshot writes through. The pointer cast gives null for another kind
    // of database, which the assertion catches.
    auto* db = dynamic_cast<Sqlite3_SSDB*>(h.Algo().Snap()->Database());
    ASSERT_NE(nullptr, db);
    char* error = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db->Connection(), sql.c_str(), nullptr, nullptr, &error))
        << (error ? error : "") << " in " << sql;
}

// The columns separate two results that do not go together: a record may take the destination path
// although nothing is sent, as in the rows ending in SS_POTENTIAL_CONFLICT. A null line means that
// the log is not searched.
struct Move_row {
    int before;
    bool deferred;
    int after;
    uint32_t action;
    bool new_path_stored;  // the record holds the destination afterwards
    const char* line;
};

TEST(Move, StateTable) {
    // Records that can still be updated proceed, and their state gains the update where it lacked
    // one: W_CSUM becomes W_META_RESP_UP_W_CSUM. Those waiting for a removal's answer, or already
    // in error or conflict, keep state and old path. Those still expecting the peer's content
    // become SS_POTENTIAL_CONFLICT but take the new path, because the file really is there now.
    // The unknown 40 takes it too, as SS_ERROR.
    const Move_row rows[] = {
        {W_META_RESP_CR, false, W_META_RESP_CR_W_META_RESP_UP, SA_PROCEED, true,
         "On local move, W_META_RESP_CR -> W_META_RESP_CR_W_META_RESP_UP"},
        {W_META_RESP_CR_W_META_RESP_UP, false, W_META_RESP_CR_W_META_RESP_UP, SA_PROCEED, true, nullptr},
        {W_META_RESP_UP, false, W_META_RESP_UP, SA_PROCEED, true, nullptr},
        {SS_SYNCD, false, W_META_RESP_UP, SA_PROCEED, true, "On local move, SS_SYNCD -> W_META_RESP_UP"},
        {W_META_RESP_UP_W_CSUM, true, W_META_RESP_UP_W_CSUM, SA_PROCEED | SA_COOLOFF, true,
         "Resuming deferred checksum. "},
        {W_CSUM, true, W_META_RESP_UP_W_CSUM, SA_PROCEED | SA_COOLOFF, true, "Resuming deferred checksum. W_CSUM"},
        {W_META_RESP_UP_W_CSUM, false, W_META_RESP_UP_W_CSUM, SA_PROCEED, true, nullptr},
        {W_CSUM, false, W_META_RESP_UP_W_CSUM, SA_PROCEED, true, "W_CSUM -> W_META_RESP_UP_W_CSUM"},
        {W_META_RESP_UP_W_CONT_RESP, false, W_META_RESP_UP_W_CONT_RESP, SA_PROCEED, true, nullptr},
        {W_CONT_RESP, false, W_META_RESP_UP_W_CONT_RESP, SA_PROCEED, true, nullptr},
        {W_META_RESP_UP_W_XFER_RES, false, W_META_RESP_UP_W_XFER_RES, SA_PROCEED, true, nullptr},
        {W_XFER_RES, false, W_META_RESP_UP_W_XFER_RES, SA_PROCEED, true, nullptr},
        {W_META_RESP_RM, false, W_META_RESP_RM, SA_NOP, false, "Unexpected move request for node in W_META_RESP_RM"},
        {W_META_RESP_RM_W_CSUM, false, W_META_RESP_RM_W_CSUM, SA_NOP, false, nullptr},
        {W_META_RESP_RM_W_CONT_RESP, false, W_META_RESP_RM_W_CONT_RESP, SA_NOP, false, nullptr},
        {W_META_RESP_RM_W_XFER_RES, false, W_META_RESP_RM_W_XFER_RES, SA_NOP, false, nullptr},
        {SS_ERROR, false, SS_ERROR, SA_NOP, false, "db record in SS_ERROR"},
        {SS_CONFLICT, false, SS_CONFLICT, SA_NOP, false, nullptr},
        {SS_POTENTIAL_CONFLICT, false, SS_POTENTIAL_CONFLICT, SA_NOP, false, nullptr},
        {SS_HALF_CONFLICT, false, SS_HALF_CONFLICT, SA_NOP, false, nullptr},
        {W_META_RESP_CR_W_CONT_REQ, false, SS_POTENTIAL_CONFLICT, SA_NOP, true, "Potential conflict at "},
        {W_CONT_REQ_W_CSUM, false, SS_POTENTIAL_CONFLICT, SA_NOP, true, nullptr},
        {W_CSUM_PEND_PEER_CONT_REQ, false, SS_POTENTIAL_CONFLICT, SA_NOP, true, nullptr},
        {W_CONT_REQ, false, SS_POTENTIAL_CONFLICT, SA_NOP, true, nullptr},
        {W_PEER_XFER, false, SS_POTENTIAL_CONFLICT, SA_NOP, true, nullptr},
        {SS_HALF_SYNCD, false, SS_POTENTIAL_CONFLICT, SA_NOP, true, nullptr},
        {40, false, SS_ERROR, SA_NOP, true, "Invalid state of record, 40 at move notification. Setting it to ERROR"},
    };
    for (const Move_row& row : rows) {
        std::ostringstream name;
        Print_sync_state(name, row.before) << (row.deferred ? " deferred" : "");
        SCOPED_TRACE(name.str());
        Algo_harness h;
        ASSERT_EQ(0, h.Make_synced("/"));
        Write(h, "/a", "abc");
        ASSERT_EQ(0, h.Make_synced("/a"));
        Put(h, "/a", {row.before, row.deferred});
        // The ids, the peer's id and the node id are kept from before the move, since the checks
        // below expect all of them to survive it.
        const Sdr old = Live(h, "/a");
        Candidate_item* c = Moved(h, "/a", "/b");
        const uint32_t seq_no = c->seq_no;
        Algo_followup f, r;
        // Two follow-ups come back: f for the move itself and r for removing another node's file
        // at the destination. Nothing was at /b, so r has to stay SA_NOP.
        ASSERT_EQ(0, h.Run(c, f, r));
        EXPECT_EQ(row.action, f.action);
        EXPECT_EQ(SA_NOP, r.action);
        const Sdr now = By_id(h, old.record_id);
        EXPECT_EQ(row.after, now.state);
        EXPECT_EQ(row.new_path_stored ? "/b" : "/a", now.f_meta.path);
        // A bit test, unlike the full comparison above, because a resumed checksum combines
        // SA_PROCEED with SA_COOLOFF and must satisfy both blocks.
        if (row.action & SA_PROCEED) {
            EXPECT_EQ(SMSG_FLAG_UPDATE, f.msg_flag);
            EXPECT_EQ(old.record_id, f.recid);
            EXPECT_EQ(old.peer_rid, f.peer_recid);
            EXPECT_EQ("/a", f.old_meta.path);
            EXPECT_EQ("/b", f.new_meta.path);
            EXPECT_EQ(FT_FILE, f.new_meta.type);
            EXPECT_EQ(seq_no, now.meta_lastreq_no);
        }
        // Resuming a deferred checksum hands out the node under its new name ("b", not "a") and
        // clears the flag, so that it is not resumed a second time. The pending time goes back to
        // 0.
        if (row.action & SA_COOLOFF) {
            ASSERT_NE(nullptr, f.cooloff_element);
            EXPECT_EQ(old.record_id, f.cooloff_element->record_id);
            EXPECT_EQ("b", f.cooloff_element->relative_path);
            EXPECT_EQ(FT_FILE, f.cooloff_element->type);
            EXPECT_EQ(old.nodeid, f.cooloff_element->id);
            EXPECT_FALSE(now.deferred_csum);
            EXPECT_EQ(0, now.p_cont.mtime);
        } else {
            EXPECT_EQ(nullptr, f.cooloff_element);
        }
        if (row.line) {
            EXPECT_NE(std::string::npos, h.Log().find(row.line)) << row.line;
        }
        Release_nodes(h, f);
    }
}

// A synchronised tree: /d with /d/s (which needs a rescan) and files below.
struct Tree_fixture : ::testing::Test {
    Algo_harness h;
    // The nodes that must follow when /d moves. /d itself and the look-alike /dd with its file are
    // left out, since the tests check them separately.
    std::vector<std::string> below = {"/d/s", "/d/s/t", "/d/x", "/d/s/y", "/d/s/t/z"};
    void SetUp() override {
        ASSERT_EQ(0, h.Make_synced("/"));
        // Parents come before their children. /dd shares its first characters with /d, so a path
        // rewrite that matched a bare prefix would wrongly catch it.
        for (const char* d : {"/d", "/d/s", "/d/s/t", "/dd"}) {
            Make_dir(h, d);
            ASSERT_EQ(0, h.Make_synced(d));
        }
        for (const char* f : {"/d/x", "/d/s/y", "/d/s/t/z", "/dd/w"}) {
            Write(h, f, f);
            ASSERT_EQ(0, h.Make_synced(f));
        }
        // The fourth value marks /d/s/t as needing a scan; the rename test expects exactly this
        // one path to be queued.
        Put(h, "/d/s/t", {SS_SYNCD, false, 0, true});
    }
    // Maps the old paths to record ids. It has to be called before the move, as Live looks records
    // up by path; afterwards By_id shows where the same records ended up.
    std::map<std::string, uint64_t> Ids() {
        std::map<std::string, uint64_t> ids;
        for (const std::string& p : below) ids[p] = Live(h, p).record_id;
        return ids;
    }
};

TEST_F(Tree_fixture, DirectoryRenameTakesEveryChildAlong) {
    const auto ids = Ids();
    const uint64_t dir = Live(h, "/d").record_id;
    Candidate_item* c = Moved(h, "/d", "/e");
    Algo_followup f, r;
    ASSERT_EQ(0, h.Run(c, f, r));
    EXPECT_EQ(SA_PROCEED, f.action);
    EXPECT_EQ(W_META_RESP_UP, By_id(h, dir).state);
    EXPECT_EQ("/e", By_id(h, dir).f_meta.path);
    for (const auto& [path, id] : ids) {
        const Sdr child = By_id(h, id);
        // substr(2) cuts off "/d": "/d/s/t" leaves "/s/t", which gives "/e/s/t".
        EXPECT_EQ("/e" + path.substr(2), child.f_meta.path) << path;
        // The children follow in their paths alone. They stay synchronised and only the directory
        // waits for the peer, so one update covers the whole tree.
        EXPECT_EQ(SS_SYNCD, child.state) << path;
        EXPECT_FALSE(child.scn_required) << path;
    }
    // The child that needed a scan is queued under its new path.
    ASSERT_EQ(1u, f.rescan_paths.size());
    EXPECT_EQ("/e/s/t", f.rescan_paths[0]);
    // A sibling whose name only begins like the directory stays.
    EXPECT_EQ("/dd/w", Live(h, "/dd/w").f_meta.path);
}

TEST_F(Tree_fixture, DeferredChildrenResumeUnderTheNewPath) {
    // A checksum put off on a file two levels below the directory that moves, so the handler has
    // to look deeper than direct children.
    Put(h, "/d/s/y", {W_CSUM, true});
    const uint64_t y = Live(h, "/d/s/y").record_id;
    Candidate_item* c = Moved(h, "/d", "/e");
    Algo_followup f, r;
    ASSERT_EQ(0, h.Run(c, f, r));
    // Children to resume come in a list of their own, apart from cooloff_element, which belongs to
    // the moved record. The path must be the new one, since nothing is left at /d/s/y.
    ASSERT_EQ(1u, f.cooloff_children.size());
    EXPECT_EQ(y, f.cooloff_children[0]->record_id);
    EXPECT_EQ("e/s/y", f.cooloff_children[0]->relative_path);
    EXPECT_EQ(FT_FILE, f.cooloff_children[0]->type);
    EXPECT_FALSE(By_id(h, y).deferred_csum);
    Release_nodes(h, f);
}

TEST_F(Tree_fixture, FailedCommitLeavesTheChildrenAsTheyWere) {
    const auto ids = Ids();
    // The directory's next write fails: a record in a state that is written
    // to its row (W_CONT_REQ -> SS_POTENTIAL_CONFLICT).
    Put(h, "/d", {W_CONT_REQ});
    const uint64_t dir = Live(h, "/d").record_id;
    const std::string id = std::to_string(dir);
    // Installed after Put, which writes this row itself and would be refused. Both UPDATE and
    // INSERT are covered, so the commit fails whichever way the row is stored. RAISE(ABORT) undoes
    // the statement and reports an error to the caller.
    Exec(h, "CREATE TEMP TRIGGER fail_u BEFORE UPDATE ON sync_snapdb_table WHEN OLD.record_id = " + id +
                " BEGIN SELECT RAISE(ABORT, 'refused'); END;"
                "CREATE TEMP TRIGGER fail_i BEFORE INSERT ON sync_snapdb_table WHEN NEW.record_id = " +
                id + " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    Candidate_item* c = Moved(h, "/d", "/e");
    Algo_followup f, r;
    // The record's commit comes before the children's paths. When it fails, the children must
    // still be untouched, or they would name a folder that their parent's record does not hold.
    EXPECT_EQ(ALGO_ERR_MISMATCH, h.Run(c, f, r));
    EXPECT_EQ(SA_NOP, f.action);
    EXPECT_EQ("/d", By_id(h, dir).f_meta.path);
    EXPECT_EQ(W_CONT_REQ, By_id(h, dir).state);
    for (const auto& [path, rid] : ids) EXPECT_EQ(path, By_id(h, rid).f_meta.path) << path;
    EXPECT_NE(std::string::npos, h.Log().find("Failed to commit record"));
}

TEST_F(Tree_fixture, FailedRewriteUndoesTheRecordsMove) {
    const auto ids = Ids();
    const uint64_t dir = Live(h, "/d").record_id;
    // Rows of the children refuse a new path; the directory's own write (to
    // memory, it waits for the peer) succeeds first.
    Exec(h, "CREATE TEMP TRIGGER fail_paths BEFORE UPDATE OF f_meta_path ON sync_snapdb_table WHEN OLD.record_id <> " +
                std::to_string(dir) + " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    Candidate_item* c = Moved(h, "/d", "/e");
    Algo_followup f, r;
    EXPECT_EQ(ALGO_ERR_MISMATCH, h.Run(c, f, r));
    EXPECT_EQ(SA_NOP, f.action);
    EXPECT_NE(std::string::npos, h.Log().find("Failed to modify children fs paths"));
    // The directory and its children agree again: all at the old paths.
    const Sdr now = By_id(h, dir);
    EXPECT_EQ("/d", now.f_meta.path);
    EXPECT_EQ(SS_SYNCD, now.state);
    EXPECT_EQ(dir, Live(h, "/d").record_id);
    EXPECT_EQ(0u, Live(h, "/e").record_id);
    for (const auto& [path, rid] : ids) EXPECT_EQ(path, By_id(h, rid).f_meta.path) << path;
}

TEST_F(Tree_fixture, RowsThatCommitNoPathLeaveTheChildren) {
    const auto ids = Ids();
    Put(h, "/d", {SS_CONFLICT});
    const uint64_t dir = Live(h, "/d").record_id;
    Candidate_item* c = Moved(h, "/d", "/e");
    // Handled as a scan's move, with the record named by id. A directory in conflict keeps its old
    // path, and the children must then keep theirs as well.
    c->from_scan = true;
    c->recid = dir;
    Algo_followup f, r;
    ASSERT_EQ(0, h.Run(c, f, r));
    EXPECT_EQ(SA_NOP, f.action);
    EXPECT_EQ("/d", By_id(h, dir).f_meta.path);
    for (const auto& [path, rid] : ids) EXPECT_EQ(path, By_id(h, rid).f_meta.path) << path;
}

TEST(Move, OntoAnotherNodesSyncedFileRemovesItFirst) {
    // Paths are not trusted: the node id decides whose record a path holds.
    Algo_harness h({"no_scan_dir_rename=0"});
    ASSERT_EQ(0, h.Make_synced("/"));
    Write(h, "/a", "new");
    Write(h, "/b", "old");
    ASSERT_EQ(0, h.Make_synced("/a"));
    ASSERT_EQ(0, h.Make_synced("/b"));
    const Sdr a = Live(h, "/a");
    const Sdr b = Live(h, "/b");
    // On POSIX, rename replaces an existing target, so the old content of /b is gone from disk
    // before the handler runs while both records are still live.
    Candidate_item* c = Moved(h, "/a", "/b");
    Algo_followup f, r;
    ASSERT_EQ(0, h.Run(c, f, r));
    // The removal of b travels in r and the update of a in f, each with its own record's ids.
    EXPECT_EQ(SA_PROCEED, r.action);
    EXPECT_EQ(SMSG_FLAG_REMOVE, r.msg_flag);
    EXPECT_EQ(b.record_id, r.recid);
    EXPECT_EQ(b.peer_rid, r.peer_recid);
    EXPECT_EQ("/b", r.old_meta.path);
    // The record of b is not dropped at once; it waits for the peer's answer, marked for deletion.
    // A lookup of /b must already pass over it and find a, as the last check shows.
    EXPECT_EQ(W_META_RESP_RM, By_id(h, b.record_id).state);
    EXPECT_TRUE(By_id(h, b.record_id).tobe_deleted);

    EXPECT_EQ(SA_PROCEED, f.action);
    EXPECT_EQ(SMSG_FLAG_UPDATE, f.msg_flag);
    EXPECT_EQ(a.record_id, f.recid);
    EXPECT_EQ(W_META_RESP_UP, By_id(h, a.record_id).state);
    EXPECT_EQ(a.record_id, Live(h, "/b").record_id);
}

TEST(Move, UnknownDirectoryMovedInIsCreated) {
    for (bool from_scan : {false, true}) {
        SCOPED_TRACE(from_scan ? "scan" : "monitor");
        Algo_harness h;
        ASSERT_EQ(0, h.Make_synced("/"));
        // /in exists on disk but never gets a record, so the move has no known source and has to
        // become a creation at /here.
        Make_dir(h, "/in");
        Candidate_item* c = Moved(h, "/in", "/here");
        // The type is set on the candidate here; it has to come out in the metadata sent to the
        // peer.
        c->ftype = FT_DIR;
        c->from_scan = from_scan;
        const uint32_t seq_no = c->seq_no;
        Algo_followup f, r;
        ASSERT_EQ(0, h.Run(c, f, r));
        EXPECT_EQ(SA_PROCEED, f.action);
        EXPECT_EQ(SMSG_FLAG_CREATE, f.msg_flag);
        EXPECT_EQ(FT_DIR, f.new_meta.type);
        EXPECT_EQ("/here", f.new_meta.path);
        EXPECT_EQ(Live(h, "/").record_id, f.new_meta.parentrid);
        const Sdr rec = Live(h, "/here");
        EXPECT_EQ(W_META_RESP_CR, rec.state);
        EXPECT_EQ(seq_no, rec.meta_lastreq_no);
        EXPECT_EQ(rec.record_id, f.recid);
        // A move seen by the monitor queues the new folder for a scan, as nothing below it is
        // recorded. A move found by a scan queues nothing.
        EXPECT_EQ(from_scan ? 0u : 1u, f.rescan_paths.size());
        if (!from_scan) {
            EXPECT_EQ("/here", f.rescan_paths[0]);
        }
    }
}

TEST(Move, StaleScanMoveOnlyClearsTheCandidateFlag) {
    Algo_harness h;
    ASSERT_EQ(0, h.Make_synced("/"));
    Write(h, "/a", "a");
    ASSERT_EQ(0, h.Make_synced("/a"));
    const uint64_t id = Live(h, "/a").record_id;
    // The record holds the destination already.
    Candidate_item* first = Moved(h, "/a", "/b");
    Algo_followup f1, r1;
    ASSERT_EQ(0, h.Run(first, f1, r1));
    // The fifth value sets candidate_in_prog, the one thing the stale candidate is expected to
    // change.
    Put(h, "/b", {W_META_RESP_UP, false, 0, false, true});
    const Sdr before = By_id(h, id);

    // No rename this time: the file is already at /b and the record says so. The candidate repeats
    // the first move, as a scan would that had noticed it late.
    Candidate_item* stale = h.Candidate(C_MOVE, "/a", "/b");
    stale->parent_path = "/";
    stale->from_scan = true;
    stale->recid = id;
    Algo_followup f, r;
    ASSERT_EQ(0, h.Run(stale, f, r));
    EXPECT_EQ(SA_NOP, f.action);
    const Sdr after = By_id(h, id);
    EXPECT_FALSE(after.candidate_in_prog);
    // State and last request number stay equal to those read before, which shows that no second
    // update was issued for a move the peer has been told about already.
    EXPECT_EQ(before.state, after.state);
    EXPECT_EQ(before.meta_lastreq_no, after.meta_lastreq_no);
    EXPECT_EQ("/b", after.f_meta.path);
    EXPECT_NE(std::string::npos, h.Log().find("Record already has the move destination path (/b)"));
}

TEST(Move, OwnMoveIsDiscardedOnce) {
    Algo_harness h({"continuous=1", "direction=bidi"});
    ASSERT_EQ(0, h.Make_synced("/"));
    Write(h, "/m", "m");
    ASSERT_EQ(0, h.Make_synced("/m"));
    // Announces a move the algorithm makes itself, by its source path. The next move notice from
    // /m is then taken as the echo of that work and dropped.
    h.Algo().Note_own_move("/m");
    Candidate_item* own = Moved(h, "/m", "/n");
    Algo_followup f, r;
    ASSERT_EQ(0, h.Run(own, f, r));
    EXPECT_EQ(SA_NOP, f.action);
    // Discarding leaves the record at /m although the file is now at /n; the handler does not
    // bring the record up to date here.
    EXPECT_EQ(SS_SYNCD, h.State("/m"));
    EXPECT_NE(std::string::npos, h.Log().find("MV notif'n matches previous META_REQ/MOVE action, discarding"));

    // The same notice again, without touching the disk. The first match used up the note, so this
    // one is handled as a user's move and proceeds.
    Candidate_item* again = h.Candidate(C_MOVE, "/m", "/n");
    again->parent_path = "/";
    Algo_followup f2, r2;
    ASSERT_EQ(0, h.Run(again, f2, r2));
    EXPECT_EQ(SA_PROCEED, f2.action);
    EXPECT_EQ(W_META_RESP_UP, h.State("/n"));
}

TEST(Move, BadInput) {
    Algo_harness h;
    ASSERT_EQ(0, h.Make_synced("/"));
    // A destination whose parent has no record is dropped for a later scan.
    Make_dir(h, "/p");
    Write(h, "/a", "a");
    ASSERT_EQ(0, h.Make_synced("/a"));
    // /p is on disk only. The move is dropped with return value 0 and the record keeps its old
    // path and state, in contrast to the broken record below, which returns an error.
    Candidate_item* orphan = Moved(h, "/a", "/p/a");
    Algo_followup f, r;
    ASSERT_EQ(0, h.Run(orphan, f, r));
    EXPECT_EQ(SA_NOP, f.action);
    EXPECT_EQ(SS_SYNCD, h.State("/a"));
    EXPECT_NE(std::string::npos, h.Log().find("destination node's parent directory does not have"));

    // A known record without a node id cannot be moved.
    Write(h, "/z", "z");
    ASSERT_EQ(0, h.Make_synced("/z"));
    {
        // Takes the node id out of a record that is otherwise in order. SS_SYNCD in the commit is
        // the state it had before and keeps.
        Snap_file_system_node* n = h.Algo().Snap()->Find_live_node_by_path("/z");
        ASSERT_NE(nullptr, n);
        n->Set_nodeid(0);
        ASSERT_EQ(0, h.Algo().Commit_record(SS_SYNCD, n));
        h.Algo().Snap()->Release_node(n);
    }
    Algo_followup f2, r2;
    // The file was renamed on disk, yet the record must remain at /z in SS_SYNCD: the refusal
    // comes before anything is written.
    EXPECT_EQ(ALGO_ERR_INCONSISTENT, h.Run(Moved(h, "/z", "/y"), f2, r2));
    EXPECT_EQ(SA_NOP, f2.action);
    EXPECT_EQ(SS_SYNCD, h.State("/z"));
    EXPECT_NE(std::string::npos, h.Log().find("invalid record "));
}

}  // namespace
