// The snapshot view on a real file: the guards of a commit, commit versions,
// deletion after transfer, absent and error nodes and the outstanding count,
// flagged paths under a directory, journal commits that write both rows or
// neither, and the two journal passes.
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "snap_file_system.h"
#include "store_fixture.h"

namespace {

class SnapFsTest : public Store_fixture {
protected:
    // Opens and cleans up a file system on the fixture's directory. The checks are EXPECT and not
    // ASSERT because gtest's ASSERT macros return without a value and so do not compile in a
    // function that returns one. The caller must release each node it gets before the object goes
    // away.
    std::unique_ptr<Snap_file_system> Fs(bool remove_after_xfer = false, int64_t exclude_dirs_older_than = -1) {
        auto fs = std::make_unique<Snap_file_system>("P", "pair1", "/local", "priv", "host", "/remote", "bidi", "md5",
                                                     "1", dir.path(), false, nullptr, &handler, exclude_dirs_older_than,
                                                     remove_after_xfer);
        EXPECT_EQ(0, fs->Open());
        EXPECT_EQ(0, fs->Clean_up());
        return fs;
    }
    // Query() ends a row with ";". stoull stops at the first character that is no digit, so "3;"
    // reads as 3.
    uint64_t Rows() { return std::stoull(Query("SELECT count(*) FROM sync_snapdb_table;")); }
};

TEST_F(SnapFsTest, CommitGuardsRefuseAndWriteNothing) {
    auto fs = Fs();
    // Both ids are cleared, since the guard refuses only when neither is there to identify the
    // record.
    Sdr no_ids = Rec("/a", SS_SYNCD);
    no_ids.nodeid = 0;
    no_ids.peer_rid = 0;
    // Node id 5 takes this record past the guard on the ids, so the missing peer id is the one
    // reason left to refuse it.
    Sdr syncd_no_peer = Rec("/b", SS_SYNCD, FT_FILE, 1, 5);
    syncd_no_peer.peer_rid = 0;
    const struct {
        const char* what;
        Sdr* record;
        int code;
        const char* message;
    } cases[] = {
        {"no record", nullptr, SYNC_ERR_INVALID_ARG, "Commit_node(): Invalid parameter."},
        {"no ids", &no_ids, SYNC_ERR_INVALID_ARG, "Commit_node(): Both node ids zero. Cannot commit"},
        {"synced without peer", &syncd_no_peer, SYNC_ERR_INVALID_ARG,
         "Commit_node(): Cannot commit SS_SYNCD with no peer id"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        EXPECT_EQ(c.code, fs->Commit_node(SS_NIL, c.record, false));
        EXPECT_TRUE(log.Has(c.message));
        // A refused commit must not use up a commit version either: the counter is still 0 after
        // each case.
        EXPECT_EQ(0u, fs->Last_commit_version());
        EXPECT_EQ(0u, Rows());
    }
    Sdr pending_no_peer = Rec("/c", W_CSUM, FT_FILE, 1, 5);
    pending_no_peer.peer_rid = 0;
    EXPECT_EQ(0, fs->Commit_node(SS_NIL, &pending_no_peer, false));  // only SS_SYNCD needs the peer id

    // From here on the calls meet a closed database. Those that return a code answer
    // SYNC_ERR_NOT_READY, and the lookup gives nullptr instead of an absent node, although "/c"
    // was committed above. Nothing becomes outstanding.
    EXPECT_EQ(0, fs->Close());
    Sdr r = Rec("/d", SS_SYNCD);
    LogCapture log;
    EXPECT_EQ(SYNC_ERR_NOT_READY, fs->Commit_node(SS_NIL, &r, false));
    EXPECT_TRUE(log.Has("Commit_node(): Snapshot database not ready"));
    EXPECT_EQ(nullptr, fs->Find_live_node_by_path("/c"));
    EXPECT_EQ(0u, fs->Outstanding());
    Node_list nodes;
    EXPECT_EQ(SYNC_ERR_NOT_READY, fs->Find_children(1, nodes));
    EXPECT_EQ(SYNC_ERR_NOT_READY, fs->Change_all_paths("/a", "/b"));
    EXPECT_EQ(0, fs->Close());  // twice is harmless
}

TEST_F(SnapFsTest, CommitsStampVersionsInOrder) {
    auto fs = Fs();
    Sdr r = Rec("/f", SS_SYNCD, FT_FILE, 1, 5);
    r.peer_commit_version = 40;
    ASSERT_EQ(0, fs->Commit_node(SS_NIL, &r, false));
    // The counter starts at 0, so the first commit is number 1. It is stamped into the caller's
    // record as well as into the row.
    EXPECT_EQ(1u, r.commit_version);
    EXPECT_EQ("1;", Column(r.record_id, "commit_version"));
    // No field is marked as changed, yet the commit still takes the next version and writes it to
    // the row.
    r.changed_field = 0;
    ASSERT_EQ(0, fs->Commit_node(SS_SYNCD, &r, false));
    EXPECT_EQ("2;", Column(r.record_id, "commit_version"));
    EXPECT_EQ(2u, fs->Last_commit_version());
    // The peer's versions are tracked apart from the local counter: 40 is the highest one
    // committed so far, while the local side stands at 2.
    EXPECT_EQ(40u, fs->Max_peer_commit_version());
}

TEST_F(SnapFsTest, RemoveAfterTransferDeletesSettledFilesButKeepsDirectories) {
    auto fs = Fs(true);
    // Both records start in W_CSUM, which is not settled, so their rows are stored first and the
    // step to SS_SYNCD below is what can trigger the deletion.
    Sdr dir_rec = Rec("/d", W_CSUM, FT_DIR, 1, 1);
    Sdr file = Rec("/d/f", W_CSUM, FT_FILE, 1, 2);
    ASSERT_EQ(0, fs->Commit_node(SS_NIL, &dir_rec, false));
    ASSERT_EQ(0, fs->Commit_node(SS_NIL, &file, false));
    for (Sdr* r : {&dir_rec, &file}) {
        r->state = SS_SYNCD;
        // The bit is added to those already set and tells the commit that the state is among the
        // changed fields.
        r->changed_field |= Sdr_bit(SDR_BIT_STATE);
        ASSERT_EQ(0, fs->Commit_node(W_CSUM, r, false));
    }
    // Only the directory's row is left, with 19 as the stored number of SS_SYNCD.
    EXPECT_EQ(std::to_string(dir_rec.record_id) + "|19;", Query("SELECT record_id, state FROM sync_snapdb_table;"));
    // The lookup shows that the record in memory kept its id when its row was deleted: an id of 0
    // would give nullptr, while an id without a row gives an absent node with record_id 0, which
    // still has to be released.
    Snap_file_system_node* gone = fs->Find_node_by_locl_rec_id(file.record_id);
    ASSERT_NE(nullptr, gone);
    EXPECT_EQ(0u, gone->record_id);
    fs->Release_node(gone);
}

TEST_F(SnapFsTest, AbsentAndErrorNodesAreOutstandingUntilReleased) {
    auto fs = Fs();
    // A path without a record is no failure: the result is a real node with record_id 0, so a
    // caller must test the id and not only the pointer.
    Snap_file_system_node* absent = fs->Find_live_node_by_path("/none");
    ASSERT_NE(nullptr, absent);
    EXPECT_EQ(0u, absent->record_id);
    EXPECT_EQ(SS_NIL, absent->state);
    EXPECT_EQ(FT_ABSENT, absent->f_meta.type);
    EXPECT_EQ(FT_ABSENT, absent->counted_type);
    // Two live records of one node id where one is demanded: an error node.
    Sdr a = Rec("/a", SS_SYNCD, FT_FILE, 1, 9);
    // The same node id 9 as "/a" under another path, which gives the lookups below two live
    // candidates.
    Sdr b = Rec("/b", SS_SYNCD, FT_FILE, 1, 9);
    ASSERT_EQ(0, fs->Commit_node(SS_NIL, &a, false));
    ASSERT_EQ(0, fs->Commit_node(SS_NIL, &b, false));
    Snap_file_system_node* error = fs->Find_live_node_by_node_id(9, 1);
    ASSERT_NE(nullptr, error);
    EXPECT_EQ(0u, error->record_id);
    EXPECT_EQ(SS_ERROR, error->state);
    EXPECT_EQ(FT_ERROR, error->f_meta.type);
    // With 2 as the second argument the same two records are accepted, and the node returned is
    // the one for "/b", committed last.
    Snap_file_system_node* found = fs->Find_live_node_by_node_id(9, 2);
    ASSERT_NE(nullptr, found);
    EXPECT_EQ(b.record_id, found->record_id);
    EXPECT_EQ(SS_SYNCD, found->counted_state);
    // Absent, error and found nodes count alike, one each. A caller that releases only the nodes
    // with a record would leave two behind.
    EXPECT_EQ(3u, fs->Outstanding());
    fs->Release_node(absent);
    Node_list rest{error, found};
    // Releasing a list also empties it, so the same pointers cannot be released again through it.
    fs->Release_nodes(rest);
    EXPECT_TRUE(rest.empty());
    EXPECT_EQ(0u, fs->Outstanding());

    // Bad keys give no node at all.
    EXPECT_EQ(nullptr, fs->Find_live_node_by_path(""));
    // 0 is never a valid id here. It is refused before it could turn into an absent or error node,
    // so these results need no release.
    EXPECT_EQ(nullptr, fs->Find_node_by_locl_rec_id(0));
    EXPECT_EQ(nullptr, fs->Find_node_by_peer_rec_id(0));
    EXPECT_EQ(nullptr, fs->Find_live_node_by_node_id(0, 1));
    uint64_t id = 0;
    std::string path;
    // The calls that return a code report the same kind of bad key as SYNC_ERR_INVALID_ARG.
    EXPECT_EQ(SYNC_ERR_INVALID_ARG, fs->Find_live_node_id_by_path("", id));
    EXPECT_EQ(SYNC_ERR_INVALID_ARG, fs->Find_current_path_by_cksum_for_dedup("", path));
    Node_list nodes;
    EXPECT_EQ(SYNC_ERR_INVALID_ARG, fs->Find_children(0, nodes));
    Sdr zero;
    EXPECT_EQ(SYNC_ERR_INVALID_ARG, fs->Delete_node_by_locl_rec_id(&zero));
    EXPECT_EQ(SYNC_ERR_INVALID_ARG, fs->Change_fs_paths("", "/b"));
    // None of the refused calls created a node that someone would have to release.
    EXPECT_EQ(0u, fs->Outstanding());
}

TEST_F(SnapFsTest, DestructorReportsUnreleasedNodes) {
    // Declared outside the block, so that it still captures when the destructor runs.
    LogCapture log;
    {
        auto fs = Fs();
        Snap_file_system_node* kept = fs->New_absent_node();
        ASSERT_NE(nullptr, kept);
        // Closing the database succeeds with a node still outstanding. The report comes only from
        // the destructor.
        EXPECT_EQ(0, fs->Close());
        // Destroyed by hand and not at the end of the block, so that the node is still alive while
        // the destructor counts it and can be deleted afterwards.
        fs.reset();
        delete kept;  // the test's own clean-up, behind the file system's back
    }
    EXPECT_TRUE(log.Has("Not all Snap_file_system_node objects are released. Outstanding objects =  1"));
}

TEST_F(SnapFsTest, FlaggedPathsUnderADirectory) {
    auto fs = Fs();
    uint64_t nid = 1;
    // "/ab" begins with the same letters as "/a" but is not under it, so a plain prefix comparison
    // would give one path too many. "/a/y/z" lies two levels down, with no record for "/a/y"
    // between.
    for (const char* p : {"/a", "/a/x", "/a/y/z", "/ab", "/b"}) {
        Sdr r = Rec(p, SS_SYNCD, FT_FILE, 1, nid++);
        r.scn_required = true;
        ASSERT_EQ(0, fs->Commit_node(SS_NIL, &r, false));
    }
    // The directory itself is not part of the result: "/a" yields "/a/x" and "/a/y/z", and "/b"
    // yields nothing. The root yields all five.
    const struct {
        const char* dir;
        size_t count;
    } cases[] = {{"/a", 2}, {"/", 5}, {"/b", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dir);
        Node_list nodes;
        ASSERT_EQ(0, fs->Find_paths_matching_flag_under(MARK_SCN_REQUIRED, c.dir, nodes));
        EXPECT_EQ(c.count, nodes.size());
        fs->Release_nodes(nodes);
    }
    // The list goes in with one node already in it, because the search appends to what the caller
    // holds and must not clear it: that would lose a node nobody could release.
    Node_list nodes{fs->New_absent_node()};
    ASSERT_EQ(0, fs->Find_children(4242, nodes));
    EXPECT_EQ(1u, nodes.size());  // nothing appended, nothing lost
    fs->Release_nodes(nodes);
    EXPECT_EQ(0u, fs->Outstanding());
}

TEST_F(SnapFsTest, JournalCommitWritesBothRowsOrNeither) {
    auto fs = Fs();
    Sdr r = Rec("/f", SS_SYNCD, FT_FILE, 1, 5);
    r.p_meta = Sync_meta(FT_FILE, 1, "/f");
    ASSERT_EQ(0, fs->Commit_journal(SS_NIL, &r, SMSG_RESP_META, SMSG_FLAG_SYNCD, 3, false));
    // The row went in before the record had its id (pruning fills it in).
    EXPECT_EQ("0|1;", Query("SELECT record_id, commit_version FROM sync_snapdb_journal;"));
    // The record and its journal row carry the same commit version. Pruning relies on this to tell
    // whether an entry's commit reached its record.
    EXPECT_EQ("1;", Column(r.record_id, "commit_version"));

    // The record's write fails after its journal row went in: neither stays.
    {
        Second_connection c(D());
        ASSERT_TRUE(
            c.Exec("CREATE TRIGGER refuse BEFORE INSERT ON sync_snapdb_table WHEN NEW.c_meta_path = '/g' "
                   "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    }
    Sdr g = Rec("/g", SS_SYNCD, FT_FILE, 1, 6);
    EXPECT_EQ(SSDB_DB_ERROR, fs->Commit_journal(SS_NIL, &g, SMSG_RESP_META, SMSG_FLAG_SYNCD, 4, false));
    EXPECT_EQ("1;", Query("SELECT count(*) FROM sync_snapdb_journal;"));
    EXPECT_EQ("1;", Query("SELECT count(*) FROM sync_snapdb_table;"));
    // The version the failed commit would have had, 2, was not used up. Otherwise the counter
    // would run ahead of what is stored.
    EXPECT_EQ(1u, fs->Last_commit_version());
    // A guard failing after the append undoes the append too.
    Sdr no_ids = Rec("/h", SS_SYNCD);
    no_ids.nodeid = 0;
    no_ids.peer_rid = 0;
    EXPECT_EQ(SYNC_ERR_INVALID_ARG, fs->Commit_journal(SS_NIL, &no_ids, SMSG_RESP_META, 0, 5, false));
    EXPECT_EQ("1;", Query("SELECT count(*) FROM sync_snapdb_journal;"));

    // The floor lifts an older record's commit version before the append.
    fs->Raise_commit_versions(10);
    Sdr old = Rec("/old", SS_SYNCD, FT_FILE, 1, 7);
    // With the floor at 10 this commit becomes version 11 and not 2. The earlier journal row has
    // version 1, below the floor, so it is removed and a single row remains.
    ASSERT_EQ(0, fs->Commit_journal(SS_NIL, &old, SMSG_RESP_META, 0, 6, false));
    EXPECT_EQ("11;", Query("SELECT commit_version FROM sync_snapdb_journal ORDER BY journal_seqno DESC LIMIT 1;"));
    // The append pruned everything below the floor.
    EXPECT_EQ("1;", Query("SELECT count(*) FROM sync_snapdb_journal;"));
}

// The placing thread commits many records with their journal rows in one
// group: a record whose write fails at any of its statements takes its own
// journal row and record back, and the group keeps the records around it.
TEST_F(SnapFsTest, AJournalCommitThatFailsInsideAGroupLeavesOnlyItsNeighbours) {
    auto fs = Fs(false, 0);  // folders keep a recursive time: a record write is two statements
    Sdr root = Rec("/", SS_SYNCD, FT_DIR, 0, 1);
    ASSERT_EQ(0, fs->Commit_node(SS_NIL, &root, false));
    Sdr folder = Rec("/d", SS_SYNCD, FT_DIR, root.record_id, 2);
    // Lower than the times of the files that follow, so that each file's commit has a folder time
    // to raise, which is the second statement.
    folder.c_cont.mtime = 10;
    ASSERT_EQ(0, fs->Commit_node(SS_NIL, &folder, false));
    const uint64_t d = folder.record_id;
    ASSERT_GT(d, 1u);  // a record under the root raises no folder time
    // The order of the cases matters: the record of case i gets the time 700 + i and the path
    // "/d/bad" + i, and the triggers name these numbers. 701 belongs to the second case and 703 to
    // the fourth, so a case put in between needs its triggers renumbered.
    const struct {
        const char* what;
        const char* trigger;  // refuses the statement of the record named "/d/bad<case>"
        uint8_t state_before;
        uint64_t change_mask;  // 0: the record is new
    } cases[] = {
        {"record insert", "BEFORE INSERT ON sync_snapdb_table WHEN NEW.c_meta_path = '/d/bad0'", SS_NIL, 0},
        {"folder time after the insert",
         "BEFORE UPDATE ON sync_snapdb_table WHEN OLD.c_meta_path = '/d' AND NEW.recursive_mtime = 701", SS_NIL, 0},
        {"journal row", "BEFORE INSERT ON sync_snapdb_journal WHEN NEW.meta_path = '/d/bad2'", SS_NIL, 0},
        {"folder time after an update",
         "BEFORE UPDATE ON sync_snapdb_table WHEN OLD.c_meta_path = '/d' AND NEW.recursive_mtime = 703", SS_SYNCD,
         Sdr_bit(SDR_BIT_C_CONT_MTIME)},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.what);
        const std::string n = std::to_string(i);
        const std::string bad_path = "/d/bad" + n;
        // The node id follows from the time, 120 for a time of 20 and 130 for 30, which keeps the
        // three files of one case apart.
        auto file = [&](const std::string& path, int64_t mtime) {
            Sdr r = Rec(path, SS_SYNCD, FT_FILE, d, 100 + mtime);
            r.p_meta = Sync_meta(FT_FILE, d, path);
            r.c_cont.mtime = mtime;
            return r;
        };
        Sdr bad = file(bad_path, 700 + static_cast<int64_t>(i));
        if (c.change_mask != 0) {
            // An update: the record is written first, then its new time.
            bad.c_cont.mtime = 1;
            // Written before the trigger exists and outside the group, so that the group below
            // meets a stored row. Its time of 1 is below the folder's and raises nothing.
            ASSERT_EQ(0, fs->Commit_node(SS_NIL, &bad, false));
            bad.c_cont.mtime = 700 + static_cast<int64_t>(i);
            // Only the content time is marked as changed. The row's update passes, and raising the
            // folder to 703 is the statement that is refused.
            bad.changed_field = c.change_mask;
        }
        {
            // The triggers of earlier cases stay in the database. They do no harm because each
            // matches one path or one time only, and the number in the name keeps the names apart.
            Second_connection conn(D());
            ASSERT_TRUE(conn.Exec("CREATE TRIGGER refuse" + n + " " + c.trigger +
                                  " BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
        }
        // Taken after the extra commit of the update case, so that the difference below counts
        // only the commits of the group.
        const uint64_t before = fs->Last_commit_version();
        // The aggregates return one row even when nothing matches. A record that does not exist
        // reads as "0|0;" and the one of the update case as "1|1;", so one comparison serves both
        // kinds.
        const std::string bad_row = Query(
            "SELECT count(*), IFNULL(MAX(c_cont_mtime), 0) FROM sync_snapdb_table "
            "WHERE c_meta_path = '" +
            bad_path + "';");
        Sdr ok = file("/d/ok" + n, 20);
        Sdr after = file("/d/after" + n, 30);

        ASSERT_EQ(0, fs->Database()->Begin_commit_group());
        ASSERT_EQ(0, fs->Commit_journal(SS_NIL, &ok, SMSG_RESULT_CONT, SMSG_FLAG_SYNCD, 0, false));
        // The error goes to the caller but leaves the group open: the commit of "after" must still
        // succeed, and the group is then ended as a success.
        EXPECT_EQ(SSDB_DB_ERROR, fs->Commit_journal(c.state_before, &bad, SMSG_RESULT_CONT, SMSG_FLAG_SYNCD, 0, false));
        ASSERT_EQ(0, fs->Commit_journal(SS_NIL, &after, SMSG_RESULT_CONT, SMSG_FLAG_SYNCD, 0, false));
        ASSERT_EQ(0, fs->Database()->End_commit_group(true));

        // Two and not three: the failed commit hands its version back, and "after" takes the one
        // following "ok".
        EXPECT_EQ(before + 2, fs->Last_commit_version());
        EXPECT_EQ("/d/after" + n + ";/d/ok" + n + ";",
                  Query("SELECT c_meta_path FROM sync_snapdb_table WHERE c_meta_path IN ('/d/ok" + n + "', '/d/after" +
                        n + "') ORDER BY c_meta_path;"));
        EXPECT_EQ("2;", Query("SELECT count(*) FROM sync_snapdb_journal WHERE meta_path IN ('/d/ok" + n +
                              "', '/d/after" + n + "');"));
        // The failed record is as it was before, without a journal row.
        EXPECT_EQ(bad_row, Query("SELECT count(*), IFNULL(MAX(c_cont_mtime), 0) FROM sync_snapdb_table "
                                 "WHERE c_meta_path = '" +
                                 bad_path + "';"));
        EXPECT_EQ("0;", Query("SELECT count(*) FROM sync_snapdb_journal WHERE meta_path = '" + bad_path + "';"));
        // The folder keeps the highest time of the files that were committed. In the first case it
        // goes from 10 to 20 and then 30. Later cases start at 30, and the file with 20 does not
        // lower it. A 70x here would mean that part of the failed record stayed.
        EXPECT_EQ("30;", Column(d, "recursive_mtime"));
    }

    // A record written directly in a plain group, as a scan writes them,
    // keeps its own savepoint: its failed second statement takes its first
    // one back, though the group is committed.
    {
        Second_connection conn(D());
        ASSERT_TRUE(
            conn.Exec("CREATE TRIGGER refuse_plain BEFORE UPDATE ON sync_snapdb_table WHEN OLD.c_meta_path = "
                      "'/d' AND NEW.recursive_mtime = 709 BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    }
    Sdr plain = Rec("/d/plain", SS_SYNCD, FT_FILE, d, 9);
    // 709 is used by no case above, so only the new trigger reacts. The insert of "/d/plain" is
    // accepted, and raising "/d" from 30 to 709 is refused.
    plain.c_cont.mtime = 709;
    ASSERT_EQ(0, fs->Database()->Begin_commit_group());
    EXPECT_EQ(SSDB_DB_ERROR, fs->Commit_node(SS_NIL, &plain, false));
    ASSERT_EQ(0, fs->Database()->End_commit_group(true));
    EXPECT_EQ("0;", Query("SELECT count(*) FROM sync_snapdb_table WHERE c_meta_path = '/d/plain';"));
}

// What a replay handed its two callbacks.
struct Replay_seen {
    std::vector<uint64_t> applied;    // record ids the whole record went to
    std::vector<Sdr_versions> asked;  // the versions the settled check saw
};

// Stands in for the code that would apply an entry. An entry without a record arrives as an absent
// node and is noted as id 0.
int Apply_seen(void* context, Snap_file_system_node* node, const Snap_journal_entry&) {
    static_cast<Replay_seen*>(context)->applied.push_back(node->record_id);
    return 0;
}

// Settled means there is nothing to hand on: either no record exists, or the record's peer version
// has reached the entry's. A record at 8 settles an entry of 8, while a record at 5 does not
// settle an entry of 7.
bool Settled_seen(void* context, const Sdr_versions& record, const Snap_journal_entry& entry) {
    static_cast<Replay_seen*>(context)->asked.push_back(record);
    return record.state == SS_NIL || entry.peer_commit_version <= record.peer_commit_version;
}

TEST_F(SnapFsTest, PruneMarksTheUncommittedFinalEntryAndReplayStopsThere) {
    auto fs = Fs();
    Sdr a = Rec("/a", SS_SYNCD, FT_FILE, 1, 1);
    // The two peer ids differ, so that a journal entry without a local id can be traced to one
    // record.
    a.peer_rid = 501;
    Sdr b = Rec("/b", SS_SYNCD, FT_FILE, 1, 2);
    b.peer_rid = 502;
    ASSERT_EQ(0, fs->Commit_journal(SS_NIL, &a, SMSG_RESP_META, 0, 0, false));
    ASSERT_EQ(0, fs->Commit_journal(SS_NIL, &b, SMSG_RESP_META, 0, 0, false));
    Snap_journal journal;
    ASSERT_EQ(0, fs->Read_journal(journal));
    ASSERT_EQ(2u, journal.entries.size());
    // An entry written before its record had an id, and a final entry whose
    // commit never reached its record.
    journal.entries[0].record_id = 0;
    journal.entries[0].peer_record_id = 501;
    // The row of "/b" holds version 2, so an entry claiming 9 has no matching commit. The
    // journal's maximum is kept beside the entries and has to be changed along with it.
    journal.entries[1].commit_version = 9;
    journal.max_commit_version = 9;
    ASSERT_EQ(0, fs->Prune_journal(journal));
    // The missing id was found through peer id 501 and filled into the entry in memory, where the
    // replay picks it up.
    EXPECT_EQ(a.record_id, journal.entries[0].record_id);
    // The mark replaces the entry's operation, and the replay stops at it. The prune must
    // therefore run before the replay on the same journal object.
    EXPECT_EQ(SMSG_JOURNAL, journal.entries[1].op);
    // The counter moves up to 9 although no row holds that version, so the next commit cannot
    // reuse a number the journal already contains.
    EXPECT_EQ(9u, fs->Last_commit_version());
    EXPECT_EQ(0u, fs->Outstanding());

    Replay_seen seen;
    // Without a settled check every entry up to the mark is applied with its whole record, which
    // here is only that of "/a".
    ASSERT_EQ(0, fs->Replay_journal(journal, Apply_seen, &seen));
    EXPECT_EQ(std::vector<uint64_t>{a.record_id}, seen.applied);
    EXPECT_EQ(9u, fs->Floor_commit_version());
    EXPECT_EQ(0u, fs->Outstanding());

    Snap_journal empty;
    // An empty journal has no maximum to offer and must not set the counter back.
    ASSERT_EQ(0, fs->Prune_journal(empty));
    EXPECT_EQ(9u, fs->Last_commit_version());
}

TEST_F(SnapFsTest, ReplayHandsOnTheEntriesNotSettledAndStillRaisesThePeerVersion) {
    auto fs = Fs();
    Sdr held = Rec("/held", SS_SYNCD, FT_FILE, 1, 1);
    held.peer_commit_version = 8;
    Sdr behind = Rec("/behind", SS_SYNCD, FT_FILE, 1, 2);
    behind.peer_commit_version = 5;
    ASSERT_EQ(0, fs->Commit_node(SS_NIL, &held, false));
    ASSERT_EQ(0, fs->Commit_node(SS_NIL, &behind, false));
    auto entry = [](uint64_t record_id, uint64_t peer_commit_version) {
        Snap_journal_entry e;
        e.record_id = record_id;
        e.peer_commit_version = peer_commit_version;
        e.op = SMSG_RESULT_CONT;
        e.flag = SMSG_FLAG_SYNCD;
        return e;
    };
    Snap_journal journal;
    journal.Add(entry(held.record_id, 8));         // the record holds it
    journal.Add(entry(behind.record_id, 7));       // newer than the record
    journal.Add(entry(behind.record_id + 50, 9));  // no such record

    Replay_seen seen;
    // With the check supplied, the replay first asks with the record's versions alone. The whole
    // record is read only for "/behind", where 7 is newer than 5.
    ASSERT_EQ(0, fs->Replay_journal(journal, Apply_seen, &seen, Settled_seen));
    EXPECT_EQ(std::vector<uint64_t>{behind.record_id}, seen.applied);
    ASSERT_EQ(3u, seen.asked.size());
    EXPECT_EQ(held.record_id, seen.asked[0].record_id);
    EXPECT_EQ(SS_SYNCD, seen.asked[0].state);
    EXPECT_EQ(8u, seen.asked[0].peer_commit_version);
    EXPECT_EQ(5u, seen.asked[1].peer_commit_version);
    // For a missing record the check still runs and sees SS_NIL with id 0, so the callback
    // decides. Here it answers settled, and the entry's version 9 does not lift the peer maximum
    // above 8.
    EXPECT_EQ(SS_NIL, seen.asked[2].state);
    EXPECT_EQ(0u, seen.asked[2].record_id);
    // The settled record's version counts as the applied ones' do.
    EXPECT_EQ(8u, fs->Max_peer_commit_version());
    EXPECT_EQ(0u, fs->Outstanding());

    // Traced, every record is read whole (the trace shows it), as before.
    Debug_level_scope trace(2);
    Replay_seen traced;
    ASSERT_EQ(0, fs->Replay_journal(journal, Apply_seen, &traced, Settled_seen));
    // The check is not asked at all in this mode, so the apply callback gets all three entries:
    // also the one its record already holds, and the one without a record as id 0. It must cope
    // with both.
    EXPECT_TRUE(traced.asked.empty());
    EXPECT_EQ((std::vector<uint64_t>{held.record_id, behind.record_id, 0}), traced.applied);
}

// Only a text value under the key "state" counts. A number there, another key or an empty message
// gives an empty state and no error.
TEST(SdrMessageState, ReadsTheStateKey) {
    const struct {
        const char* message;
        const char* state;
    } cases[] = {{"{\"state\": \"skipped\", \"x\": 1}", "skipped"},
                 {"{\"state\":\"done\"}", "done"},
                 {"{\"other\": \"skipped\"}", ""},
                 {"{\"state\": 5}", ""},
                 {"", ""}};
    for (const auto& c : cases) {
        Sdr r;
        r.message = c.message;
        EXPECT_EQ(c.state, Sdr_message_state(r).state) << c.message;
    }
}

}  // namespace
