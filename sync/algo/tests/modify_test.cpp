// The modification handler over a real snapshot file and a real local
// folder: every row of its state table, a vanished file with and without
// continuous sessions, the re-creation of a record the snapshot lacks, and a
// file in error or conflict sent again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>

#include "local_change_support.h"

using namespace local_change;

namespace {

// The local file as the handler finds it. Trace names print the value as a number, so a failing
// CHANGED row reads "file 1". DIRECTORY_GONE also alters the start: /f is then synchronised as a
// directory and removed as one.
enum File_now { SAME, CHANGED, GONE, DIRECTORY_GONE };

// The action is compared as a whole, so SA_NOP in a row also proves that no other bit was set. The
// log line has a second use: if it contains "defer", Run_row expects the record's deferred_csum
// flag to be set, otherwise clear.
struct Modify_row {
    int before;
    File_now file;
    int after;
    uint32_t action;
    const char* line;  // a line the run writes, or null
};

// A file /f synchronised at mtime 1000 and size 3, then put into the row's
// state and changed on disk as the row says.
void Run_row(const std::vector<std::string>& params, const Modify_row& row) {
    std::ostringstream name;
    Print_sync_state(name, row.before) << " file " << row.file;
    SCOPED_TRACE(name.str());
    Algo_harness h(params);
    ASSERT_EQ(0, h.Make_synced("/"));
    const bool dir = row.file == DIRECTORY_GONE;
    if (dir)
        Make_dir(h, "/f");
    else
        Write(h, "/f", "abc");
    // The time is set before Make_synced so that record and disk agree. Set afterwards, it would
    // make the SAME rows, which expect "No change observed", look like an edit.
    Touch(h, "/f", 1000);
    ASSERT_EQ(0, h.Make_synced("/f"));
    Put(h, "/f", {row.before});
    // Read after Put and before the run: the ids kept here find the record again whatever state
    // the handler gives it, and are the ones a cancel must carry.
    const Sdr old = Live(h, "/f");
    if (row.file == CHANGED) {
        // Both size (3 to 6) and time (1000 to 2000) leave the recorded values, and the cool-off
        // checks below look for exactly 6 and 2000.
        Write(h, "/f", "abcdef");
        Touch(h, "/f", 2000);
    }
    Candidate_item* c = h.Candidate(C_MODIFY, "/f");
    // The removal comes after the candidate is made, so the handler meets a path that vanished
    // between the notice and its handling. A vanished path still has to return 0 from Run_one; the
    // outcome shows in state and action.
    if (row.file == GONE || dir) {
        if (dir)
            ASSERT_EQ(0, rmdir(Full(h, "/f").c_str()));
        else
            ASSERT_EQ(0, unlink(Full(h, "/f").c_str()));
    }
    Algo_followup f;
    ASSERT_EQ(0, Run_one(h, c, f));
    const Sdr now = By_id(h, old.record_id);
    EXPECT_EQ(row.after, now.state);
    EXPECT_EQ(row.action, f.action);
    if (row.line) {
        EXPECT_NE(std::string::npos, h.Log().find(row.line)) << row.line;
    }
    // A cool-off hands over the node to be watched, its path relative to the root without the
    // leading slash ("/f" becomes "f"). The record already holds what was seen on disk as pending
    // content, while the checksum is still to come.
    if (f.action == SA_COOLOFF) {
        ASSERT_NE(nullptr, f.cooloff_element);
        EXPECT_EQ(old.record_id, f.cooloff_element->record_id);
        EXPECT_EQ(FT_FILE, f.cooloff_element->type);
        EXPECT_EQ("f", f.cooloff_element->relative_path);
        EXPECT_EQ(6u, now.p_cont.size);
        EXPECT_EQ(2000, now.p_cont.mtime);
        EXPECT_EQ(6u, now.f_cont.size);
    } else {
        EXPECT_EQ(nullptr, f.cooloff_element);
    }
    // The table has no column for this flag, so the expectation comes from the log line: "SS_SYNCD
    // -> W_CSUM, but defer checksum" demands true, and a null line or one without "defer" demands
    // false.
    EXPECT_EQ(row.line && std::string(row.line).find("defer") != std::string::npos, now.deferred_csum);
    // The cancel must name both sides' ids for the record, so they are compared with the values
    // read before the run.
    if (f.action == SA_CANCEL) {
        EXPECT_EQ(SMSG_FLAG_ERROR, f.msg_flag);
        EXPECT_EQ(old.record_id, f.recid);
        EXPECT_EQ(old.peer_rid, f.peer_recid);
    }
    // Comes last because the checks above still read the cool-off node through f.
    Release_nodes(h, f);
}

// Sessions here are one-shot, which decides the GONE rows: the record goes to SS_ERROR and the
// peer is told to cancel. With continuous=1 the same start defers the checksum instead, as the
// next test shows.
TEST(Modify, StateTable) {
    const std::vector<std::string> one_shot = {"continuous=0"};
    // A synchronised file shows the three basic outcomes: SAME leaves it, CHANGED starts a
    // checksum with a cool-off, GONE ends in error. W_META_RESP_UP does likewise but keeps its
    // unanswered update, so CHANGED gives W_META_RESP_UP_W_CSUM. States waiting for a removal's
    // answer turn to SS_CONFLICT, and W_PEER_XFER to SS_POTENTIAL_CONFLICT; the others stay as
    // they are.
    const Modify_row rows[] = {
        {W_META_RESP_CR, CHANGED, W_META_RESP_CR, SA_NOP, "W_META_RESP_CR -> W_META_RESP_CR"},
        {W_META_RESP_CR_W_META_RESP_UP, CHANGED, W_META_RESP_CR_W_META_RESP_UP, SA_NOP, nullptr},
        {W_META_RESP_CR_W_CONT_REQ, CHANGED, W_META_RESP_CR_W_CONT_REQ, SA_NOP, nullptr},
        {W_META_RESP_UP, SAME, W_META_RESP_UP, SA_NOP, "No change observed"},
        {W_META_RESP_UP, CHANGED, W_META_RESP_UP_W_CSUM, SA_COOLOFF, "Change seen since last snapshot "},
        {W_META_RESP_UP, GONE, SS_ERROR, SA_CANCEL, "Path not found, W_META_RESP_UP -> SS_ERROR."},
        {W_META_RESP_UP, DIRECTORY_GONE, W_META_RESP_UP, SA_NOP, nullptr},
        {SS_SYNCD, SAME, SS_SYNCD, SA_NOP, "No change observed"},
        {SS_SYNCD, CHANGED, W_CSUM, SA_COOLOFF, "SS_SYNCD -> W_CSUM"},
        {SS_SYNCD, GONE, SS_ERROR, SA_CANCEL, "Request peer to set ERROR "},
        {W_META_RESP_RM, CHANGED, SS_CONFLICT, SA_NOP, "Unexpected MODIFY event for deleted node"},
        {W_META_RESP_RM_W_CSUM, CHANGED, SS_CONFLICT, SA_NOP, nullptr},
        {W_META_RESP_RM_W_CONT_RESP, CHANGED, SS_CONFLICT, SA_NOP, nullptr},
        {W_META_RESP_RM_W_XFER_RES, CHANGED, SS_CONFLICT, SA_NOP, nullptr},
        {W_CONT_REQ, CHANGED, W_CONT_REQ, SA_NOP, "Already processed a META REQ CR. W_CONT_REQ -> W_CONT_REQ 2"},
        {W_PEER_XFER, CHANGED, SS_POTENTIAL_CONFLICT, SA_NOP, "file to arrive. W_PEER_XFER -> SS_POTENTIAL_CONFLICT"},
        {SS_CONFLICT, CHANGED, SS_CONFLICT, SA_NOP, "SS_CONFLICT -> SS_CONFLICT, New_chg flag"},
        {SS_POTENTIAL_CONFLICT, CHANGED, SS_POTENTIAL_CONFLICT, SA_NOP, ", New_chg flag"},
        {SS_HALF_CONFLICT, CHANGED, SS_HALF_CONFLICT, SA_NOP, ", New_chg flag"},
        {W_META_RESP_UP_W_CSUM, CHANGED, W_META_RESP_UP_W_CSUM, SA_NOP, nullptr},
        {W_META_RESP_UP_W_CONT_RESP, CHANGED, W_META_RESP_UP_W_CONT_RESP, SA_NOP, nullptr},
        {W_META_RESP_UP_W_XFER_RES, CHANGED, W_META_RESP_UP_W_XFER_RES, SA_NOP, nullptr},
        {W_CONT_REQ_W_CSUM, CHANGED, W_CONT_REQ_W_CSUM, SA_NOP, nullptr},
        {W_CSUM, CHANGED, W_CSUM, SA_NOP, nullptr},
        {W_CSUM_PEND_PEER_CONT_REQ, CHANGED, W_CSUM_PEND_PEER_CONT_REQ, SA_NOP, nullptr},
        {W_CONT_RESP, CHANGED, W_CONT_RESP, SA_NOP, nullptr},
        {W_XFER_RES, CHANGED, W_XFER_RES, SA_NOP, nullptr},
        {SS_HALF_SYNCD, CHANGED, SS_HALF_SYNCD, SA_NOP, nullptr},
    };
    for (const Modify_row& row : rows) Run_row(one_shot, row);
}

// With SA_NOP, Run_row also checks that no cool-off node is handed out, and the word "defer" in
// both lines makes it demand the deferred_csum flag. The move tests show such a checksum being
// resumed under the new path.
TEST(Modify, VanishedFileInAContinuousSessionDefersTheChecksum) {
    Run_row({"continuous=1"}, {SS_SYNCD, GONE, W_CSUM, SA_NOP, "SS_SYNCD -> W_CSUM, but defer checksum"});
    Run_row({"continuous=1"}, {W_META_RESP_UP, GONE, W_META_RESP_UP_W_CSUM, SA_NOP,
                               "W_META_RESP_UP -> W_META_RESP_UP_W_CSUM, but defer"});
}

TEST(Modify, RecordMissingBecomesACreate) {
    Algo_harness h;
    ASSERT_EQ(0, h.Make_synced("/"));
    Write(h, "/n", "new");
    Candidate_item* c = h.Candidate(C_MODIFY, "/n");
    // Copied before the candidate is handed to Run_one; c is not read afterwards. The new record
    // must carry this number as its last request.
    const uint32_t seq_no = c->seq_no;
    Algo_followup f;
    ASSERT_EQ(0, Run_one(h, c, f));
    const Sdr rec = Live(h, "/n");
    EXPECT_EQ(W_META_RESP_CR, rec.state);
    EXPECT_EQ(FT_FILE, rec.f_meta.type);
    EXPECT_EQ(seq_no, rec.meta_lastreq_no);
    EXPECT_EQ(0u, rec.p_cont.size);  // no pending content
    EXPECT_EQ(0, rec.p_cont.mtime);
    EXPECT_EQ(SA_PROCEED, f.action);
    EXPECT_EQ(rec.record_id, f.recid);
    EXPECT_EQ("/n", f.new_meta.path);
    EXPECT_TRUE(f.new_meta.attrs.empty());

    // Without a parent record: refused, nothing written.
    Make_dir(h, "/p");
    Write(h, "/p/q", "q");
    Algo_followup f2;
    // The folder /p exists on disk but was never given a record, and a new record needs its
    // parent's. State gives -1 for a path without a live record, which proves that nothing was
    // left behind.
    EXPECT_EQ(ALGO_ERR_INCONSISTENT, Run_one(h, h.Candidate(C_MODIFY, "/p/q"), f2));
    EXPECT_EQ(-1, h.State("/p/q"));
}

TEST(Modify, ExcludedPathMakesNoRecord) {
    Algo_harness h({"exclude=*.tmp"});
    ASSERT_EQ(0, h.Make_synced("/"));
    Write(h, "/x.tmp", "x");
    Algo_followup f;
    // An excluded path counts as handled, not as a failure: the return is 0, with no action and no
    // record.
    ASSERT_EQ(0, Run_one(h, h.Candidate(C_MODIFY, "/x.tmp"), f));
    EXPECT_EQ(SA_NOP, f.action);
    EXPECT_EQ(-1, h.State("/x.tmp"));
    // The partial-file suffix of the transfer program is never sent either.
    Write(h, "/y.tavx", "y");
    Algo_followup f2;
    // The configured pattern covers only *.tmp, so this name is dropped without any setting asking
    // for it.
    ASSERT_EQ(0, Run_one(h, h.Candidate(C_MODIFY, "/y.tavx"), f2));
    EXPECT_EQ(SA_NOP, f2.action);
    EXPECT_EQ(-1, h.State("/y.tavx"));
}

TEST(Modify, ScanRecordMarkedForDeletionIsTreatedAsAbsent) {
    Algo_harness h;
    ASSERT_EQ(0, h.Make_synced("/"));
    Write(h, "/t", "t");
    ASSERT_EQ(0, h.Make_synced("/t"));
    const Sdr old = Live(h, "/t");
    {
        // Puts the record into the form of a removal under way: waiting for the peer's answer,
        // flagged for deletion, its file-system path cleared. SS_SYNCD in the commit is the state
        // it had before this edit. The node that was looked up is released again once committed.
        Snap_file_system_node* n = h.Algo().Snap()->Find_live_node_by_path("/t");
        ASSERT_NE(nullptr, n);
        n->Set_state(W_META_RESP_RM);
        n->Set_flag(SDR_FLAG_TOBE_DELETED, true);
        n->Set_f_meta(Sync_meta());
        ASSERT_EQ(0, h.Algo().Commit_record(SS_SYNCD, n));
        h.Algo().Snap()->Release_node(n);
    }
    Candidate_item* c = h.Candidate(C_MODIFY, "/t");
    // A scan candidate names its record by id, here the one marked for deletion. The handler must
    // not revive it: a second record with another id is created for /t and offered to the peer.
    c->from_scan = true;
    c->recid = old.record_id;
    Algo_followup f;
    ASSERT_EQ(0, Run_one(h, c, f));
    EXPECT_EQ(SA_PROCEED, f.action);
    EXPECT_NE(old.record_id, f.recid);
    EXPECT_EQ(W_META_RESP_CR, Live(h, "/t").state);
    EXPECT_NE(std::string::npos, h.Log().find("Releasing record marked for deletion"));
}

// Only the pair push and always sends a conflict again. Changing either half, to never or to bidi,
// leaves SS_CONFLICT in place and merely notes the new change in the log.
TEST(Modify, ErrorAndConflictSentAgain) {
    struct Case {
        std::vector<std::string> params;
        int before;
        int after;
        uint32_t action;
        const char* line;
    };
    const Case cases[] = {
        {{"direction=push", "overwritemethod=always"},
         SS_ERROR,
         W_META_RESP_CR,
         SA_PROCEED,
         " SS_ERROR -> W_META_RESP_CR"},
        {{"direction=push", "overwritemethod=always"}, SS_CONFLICT, W_META_RESP_CR, SA_PROCEED, "Forcing always "},
        {{"direction=push", "overwritemethod=never"}, SS_CONFLICT, SS_CONFLICT, SA_NOP, ", New_chg flag"},
        {{"direction=bidi", "overwritemethod=always"}, SS_CONFLICT, SS_CONFLICT, SA_NOP, ", New_chg flag"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.params[0] + " " + k.params[1]);
        Algo_harness h(k.params);
        ASSERT_EQ(0, h.Make_synced("/"));
        Write(h, "/e", "abc");
        ASSERT_EQ(0, h.Make_synced("/e"));
        Put(h, "/e", {k.before});
        const Sdr old = Live(h, "/e");
        // One byte more than was recorded, so the file differs by size even if both writes fall
        // into the same second.
        Write(h, "/e", "abcd");
        Candidate_item* c = h.Candidate(C_MODIFY, "/e");
        const uint32_t seq_no = c->seq_no;
        Algo_followup f;
        ASSERT_EQ(0, Run_one(h, c, f));
        // Found by the old id on purpose: sending again reuses the record instead of making
        // another one.
        const Sdr now = By_id(h, old.record_id);
        EXPECT_EQ(k.after, now.state);
        EXPECT_EQ(k.action, f.action);
        EXPECT_NE(std::string::npos, h.Log().find(k.line)) << k.line;
        if (k.action == SA_PROCEED) {
            // The file is offered as a creation, so the old peer id has to be gone until the peer
            // answers with one; the record keeps its own id and takes the candidate's request
            // number.
            EXPECT_EQ(0u, now.peer_rid);
            EXPECT_EQ(seq_no, now.meta_lastreq_no);
            EXPECT_EQ(old.record_id, f.recid);
            EXPECT_EQ("/e", f.new_meta.path);
            EXPECT_EQ(FT_FILE, f.new_meta.type);
        }
        Release_nodes(h, f);
    }
}

// 40 stands for a state the handler has no branch for. It logs the value and leaves the record
// alone, unlike the move handler, whose table takes the same 40 to SS_ERROR.
TEST(Modify, UnknownStateIsDropped) {
    Algo_harness h;
    ASSERT_EQ(0, h.Make_synced("/"));
    Write(h, "/u", "u");
    ASSERT_EQ(0, h.Make_synced("/u"));
    Put(h, "/u", {40});
    Algo_followup f;
    ASSERT_EQ(0, Run_one(h, h.Candidate(C_MODIFY, "/u"), f));
    EXPECT_EQ(SA_NOP, f.action);
    EXPECT_EQ(40, h.State("/u"));
    EXPECT_NE(std::string::npos, h.Log().find("Unsupported snapshot state 40, dropping candidate "));
}

}  // namespace
