// The peer's answers to this side's content requests over the algorithm
// harness (real snapshot file, real local folder): one table of record
// states, local file conditions, record flags and session settings with the
// state, followup, report and contents each answer leaves; and a one-way
// receiver's conflict that counts the folders up to one gone there.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "local_change_support.h"
#include "sync_algo.h"
#include "update_items.h"

namespace {

using namespace local_change;

// Shared by kOffered and Seed: the file is given this mtime and 6 bytes ("abcdef"), which is what
// the offer says, so an untouched file compares equal to it. If this value, the text or the size
// in kOffered changes alone, the AS_OFFERED rows turn into changed-file rows.
constexpr int64_t kOfferedMtime = 1500000;
// What our content request offered: the file as it was then.
const Sync_content kOffered(6, "sum-2", kOfferedMtime, 0);

// The local file when the answer arrives.
enum Offered_file { AS_OFFERED, GREW, TOUCHED, OTHER_BYTES, VANISHED };
// What the record's pending content is afterwards.
enum Pending_after { P_EMPTY, P_OFFERED, P_NEW };

// "/f" synchronised (3 bytes) under a synchronised root, changed to what
// was offered, the record put into state with the offer as pending
// content, and the file into its condition.
// The ids of the peer that knows "/f" (a record marked for removal is no
// live record of its path any more).
Algo_harness::Ids Seed(Algo_harness& h, int state, Offered_file file, bool del, bool pending) {
    Algo_harness::Ids ids;
    EXPECT_EQ(0, h.Make_synced("/"));
    Write(h, "/f", "abc");
    Touch(h, "/f", 1000000);
    EXPECT_EQ(0, h.Make_synced("/f", "sum-1"));
    ids = h.Ids_of("/f");
    // The second write makes the disk match kOffered while the record's current content is still
    // that of "sum-1". The two differ in size and checksum, so Check can tell whether an answer
    // moved the offer into the current content or left the old one there.
    Write(h, "/f", "abcdef");
    Touch(h, "/f", kOfferedMtime);
    // Pending and file system content both become the offer, as after a request that was sent for
    // this very file. The current content is left alone. The state is forced directly, so a row
    // can start from a state without playing through the messages that lead to it.
    EXPECT_EQ(0, h.Edit("/f", [&](Sdr& r) {
        r.Set_state(static_cast<uint8_t>(state));
        r.Set_p_content(kOffered);
        r.Set_f_content(kOffered);
        if (del) r.Set_flag(SDR_FLAG_TOBE_DELETED, true);
        if (pending) r.Set_meta_lastreq_no(7);
    }));
    // The file is altered only after the record was written, so the record still describes the
    // offer while the disk has moved on. AS_OFFERED falls to the default and leaves both in
    // agreement.
    switch (file) {
    case GREW:
        // Grown while the answer travelled, in the same second.
        Write(h, "/f", "abcdefgh");
        // Writing sets a fresh mtime, so it is put back: only the size, 8 against the offered 6,
        // shows the change. A comparison by mtime alone would take this file for the offered one.
        Touch(h, "/f", kOfferedMtime);
        break;
    // The opposite case to GREW: size and bytes stay as offered and the mtime alone differs.
    case TOUCHED: Touch(h, "/f", kOfferedMtime + 60); break;
    case OTHER_BYTES:
        Write(h, "/f", "ABCDEF");
        // Six bytes again and the offered mtime, so neither size nor mtime shows the change. The
        // synchronised table expects such a file to be accepted as the offered one.
        Touch(h, "/f", kOfferedMtime);
        break;
    case VANISHED: EXPECT_EQ(0, unlink(Full(h, "/f").c_str())); break;
    default: break;
    }
    return ids;
}

// The tables fill this by position, so a field added or moved here shifts the meaning of the
// values in the rows; the order must change in both places together. The first seven fields build
// the situation and the rest are what Check expects. new_state is a signed int so that -1 can
// stand for a deleted record beside the real states.
struct Row {
    const char* name;
    int32_t flag;
    int state;
    Offered_file file;
    bool del;
    bool pending;
    // Settings handed to the harness constructor. An empty list means the harness defaults, which
    // the tables use for a one-shot session on the initiating side.
    std::vector<std::string> params;
    // Expected.
    int new_state;  // -1: the record is deleted
    uint32_t action;
    const char* report;  // nullptr: none
    int32_t code;
    // False is a check too: the current content must then still have the size and checksum it had
    // before the answer.
    bool c_offered;  // the offer became the current content
    Pending_after p;
    bool deferred;
    bool node;  // the followup hands the local node on
};

// Runs one row in a harness of its own: seed, remember the record, feed the answer, then compare
// record, followup, report and contents. A failed ASSERT leaves only this function, so the
// remaining rows still run, and the trace puts the row's name on each failure.
void Check(const Row& row) {
    SCOPED_TRACE(row.name);
    Algo_harness h(row.params);
    Algo_harness::Ids ids = Seed(h, row.state, row.file, row.del, row.pending);
    // Taken after seeding and before the answer. It supplies the ids a cancel must carry, the
    // contents that must survive, and the old state that tells whether the row is a transition.
    const Sdr before = By_id(h, ids.recid);
    // A recognisable peer commit version sent along with the answer. Further down it must turn up
    // in the record whenever the state has changed, which shows that the commit took it from the
    // answer.
    ids.pcv = 91;
    Algo_followup f;
    ASSERT_EQ(0, h.Run_peer(h.Cont_resp(row.flag, ids), f));
    // Looked up by id because a record marked for removal is no longer found by its path. For a
    // deleted record the lookup gives an empty one, with state SS_NIL and id 0, which is what the
    // -1 rows test.
    const Sdr r = By_id(h, before.record_id);
    if (row.new_state < 0) {
        EXPECT_EQ(SS_NIL, r.state);
        EXPECT_EQ(0u, r.record_id);
    } else {
        EXPECT_EQ(row.new_state, r.state);
    }
    EXPECT_EQ(row.action, f.action);
    // A cancel tells the peer about the failure, so the followup needs the error flag and the
    // record ids of both sides. Those come from the stored record as it was before the answer.
    if (row.action == SA_CANCEL) {
        EXPECT_EQ(SMSG_FLAG_ERROR, f.msg_flag);
        EXPECT_EQ(before.record_id, f.recid);
        EXPECT_EQ(before.peer_rid, f.peer_recid);
    }
    if (row.node) {
        ASSERT_NE(nullptr, f.cooloff_element);
        EXPECT_EQ(before.record_id, f.cooloff_element->record_id);
        EXPECT_EQ(Full(h, "/f"), f.cooloff_element->full_path);
        // Ids are compared here only when a node is handed on to be sent. The responder rows also
        // expect SA_PROCEED, but have no node and take the other branch.
        if (row.action == SA_PROCEED) {
            EXPECT_EQ(ids.recid, f.recid);
            EXPECT_EQ(ids.peer_recid, f.peer_recid);
        }
    } else {
        EXPECT_EQ(nullptr, f.cooloff_element);
    }
    const auto& results = h.Session().results;
    if (row.report) {
        ASSERT_EQ(1u, results.size());
        EXPECT_EQ(row.report, results[0].state);
        EXPECT_EQ(row.code, results[0].code);
        EXPECT_EQ("/f", results[0].path);
    } else {
        EXPECT_TRUE(results.empty());
    }
    // A deleted record has no contents left to compare, so for -1 rows the values of c_offered, p
    // and deferred are not looked at.
    if (row.new_state >= 0) {
        EXPECT_EQ(row.c_offered ? kOffered.size : before.c_cont.size, r.c_cont.size);
        EXPECT_EQ(row.c_offered ? kOffered.checksum : before.c_cont.checksum, r.c_cont.checksum);
        struct stat st {};
        // The size on disk now, or 0 when the file has vanished. Only P_NEW uses it: after GREW it
        // is 8, and both the pending and the file system content must say 8 rather than the
        // offered 6.
        const uint64_t now = lstat(Full(h, "/f").c_str(), &st) == 0 ? st.st_size : 0;
        switch (row.p) {
        case P_EMPTY:
            EXPECT_EQ(0u, r.p_cont.size);
            EXPECT_TRUE(r.p_cont.checksum.empty());
            break;
        case P_OFFERED: EXPECT_EQ(kOffered.size, r.p_cont.size); break;
        case P_NEW:
            // The file as it is now is offered next, and known as the
            // file system's content.
            EXPECT_EQ(now, r.p_cont.size);
            EXPECT_EQ(now, r.f_cont.size);
            break;
        }
        EXPECT_EQ(row.deferred, r.deferred_csum);
        // A record kept for a removal on its way keeps its mark.
        EXPECT_EQ(row.del, r.tobe_deleted);
        // Only a change of state is expected to record the peer's version. Rows whose state stays
        // as it was make no claim about it.
        if (row.new_state != before.state) {
            EXPECT_EQ(91u, r.peer_commit_version);
        }
    }
    Release_nodes(h, f);
}

// An answer that both sides hold the offered content. In the waiting states the offer becomes
// current even if the file has changed since. For GREW the record ends with current size 6,
// pending size 8 and state W_CSUM: the old offer is settled and the new bytes start another round.
TEST(PeerContResp, SynchronisedTable) {
    // The two settings part only where the file has vanished: a continuous session waits with a
    // deferred checksum, while a one-shot session ends in SS_ERROR and cancels.
    const std::vector<std::string> one_shot, continuous{"continuous=1"};
    // The combined states count on the record's flags: an update state needs a waiting metadata
    // request, and a removal state needs the removal mark as well. A row whose flags do not fit
    // expects state, contents and report untouched. Rows in combined states expect no report, even
    // where the offer becomes current.
    const Row rows[] = {
        {"unchanged file: synchronised", SMSG_FLAG_SYNCD, W_CONT_RESP, AS_OFFERED, false, false, one_shot, SS_SYNCD,
         SA_NOP, "SYNCHRONIZED(exs)", REPORT_EXISTING, true, P_EMPTY, false, false},
        {"a file that grew while the answer travelled", SMSG_FLAG_SYNCD, W_CONT_RESP, GREW, false, false, one_shot,
         W_CSUM, SA_COOLOFF, "SYNCHRONIZED(exs)", REPORT_EXISTING, true, P_NEW, false, true},
        {"a file with a new mtime", SMSG_FLAG_SYNCD, W_CONT_RESP, TOUCHED, false, false, one_shot, W_CSUM, SA_COOLOFF,
         "SYNCHRONIZED(exs)", REPORT_EXISTING, true, P_NEW, false, true},
        {"other bytes, same size and mtime, no checksum here", SMSG_FLAG_SYNCD, W_CONT_RESP, OTHER_BYTES, false, false,
         one_shot, SS_SYNCD, SA_NOP, "SYNCHRONIZED(exs)", REPORT_EXISTING, true, P_EMPTY, false, false},
        {"vanished, one-shot session: error both sides", SMSG_FLAG_SYNCD, W_CONT_RESP, VANISHED, false, false, one_shot,
         SS_ERROR, SA_CANCEL, "SYNCHRONIZED(exs)", REPORT_EXISTING, true, P_EMPTY, false, false},
        {"vanished, continuous session: the checksum waits", SMSG_FLAG_SYNCD, W_CONT_RESP, VANISHED, false, false,
         continuous, W_CSUM, SA_NOP, "SYNCHRONIZED(exs)", REPORT_EXISTING, true, P_EMPTY, true, false},
        {"removed meanwhile: the record goes", SMSG_FLAG_SYNCD, W_CONT_RESP, GREW, true, false, one_shot, -1, SA_NOP,
         "SYNCHRONIZED(del)", REPORT_DELETED, false, P_EMPTY, false, false},
        {"a metadata request still waits", SMSG_FLAG_SYNCD, W_CONT_RESP, AS_OFFERED, false, true, one_shot, W_CONT_RESP,
         SA_NOP, nullptr, 0, false, P_OFFERED, false, false},
        {"update waits, unchanged", SMSG_FLAG_SYNCD, W_META_RESP_UP_W_CONT_RESP, AS_OFFERED, false, true, one_shot,
         W_META_RESP_UP, SA_NOP, nullptr, 0, true, P_EMPTY, false, false},
        {"update waits, grew", SMSG_FLAG_SYNCD, W_META_RESP_UP_W_CONT_RESP, GREW, false, true, one_shot,
         W_META_RESP_UP_W_CSUM, SA_COOLOFF, nullptr, 0, true, P_NEW, false, true},
        {"update waits, vanished, continuous", SMSG_FLAG_SYNCD, W_META_RESP_UP_W_CONT_RESP, VANISHED, false, true,
         continuous, W_META_RESP_UP_W_CSUM, SA_NOP, nullptr, 0, true, P_EMPTY, true, false},
        {"update waits, vanished, one-shot", SMSG_FLAG_SYNCD, W_META_RESP_UP_W_CONT_RESP, VANISHED, false, true,
         one_shot, SS_ERROR, SA_CANCEL, nullptr, 0, true, P_EMPTY, false, false},
        {"update state without its request", SMSG_FLAG_SYNCD, W_META_RESP_UP_W_CONT_RESP, AS_OFFERED, false, false,
         one_shot, W_META_RESP_UP_W_CONT_RESP, SA_NOP, nullptr, 0, false, P_OFFERED, false, false},
        {"removal waits: kept, marked", SMSG_FLAG_SYNCD, W_META_RESP_RM_W_CONT_RESP, GREW, true, true, one_shot,
         W_META_RESP_RM, SA_NOP, nullptr, 0, true, P_EMPTY, false, false},
        {"removal state without the mark", SMSG_FLAG_SYNCD, W_META_RESP_RM_W_CONT_RESP, AS_OFFERED, false, true,
         one_shot, W_META_RESP_RM_W_CONT_RESP, SA_NOP, nullptr, 0, false, P_OFFERED, false, false},
        {"half-synced, present (never changed)", SMSG_FLAG_SYNCD, SS_HALF_SYNCD, GREW, false, false, one_shot, SS_SYNCD,
         SA_NOP, nullptr, 0, false, P_OFFERED, false, false},
        {"half-synced, vanished, continuous", SMSG_FLAG_SYNCD, SS_HALF_SYNCD, VANISHED, false, false, continuous,
         W_CSUM, SA_NOP, nullptr, 0, false, P_OFFERED, true, false},
        {"half-synced, vanished, one-shot", SMSG_FLAG_SYNCD, SS_HALF_SYNCD, VANISHED, false, false, one_shot, SS_ERROR,
         SA_CANCEL, nullptr, 0, false, P_OFFERED, false, false},
        {"waiting for a transfer result: conflict", SMSG_FLAG_SYNCD, W_XFER_RES, AS_OFFERED, false, false, one_shot,
         SS_CONFLICT, SA_NOP, "CONFLICT", REPORT_CONFLICT, false, P_OFFERED, false, false},
        {"waiting for a checksum: error", SMSG_FLAG_SYNCD, W_CSUM, AS_OFFERED, false, false, one_shot, SS_ERROR, SA_NOP,
         "ERROR", REPORT_ERROR, false, P_OFFERED, false, false},
        {"synchronised already: conflict", SMSG_FLAG_SYNCD, SS_SYNCD, AS_OFFERED, false, false, one_shot, SS_CONFLICT,
         SA_NOP, "CONFLICT", REPORT_CONFLICT, false, P_OFFERED, false, false},
    };
    for (const Row& row : rows) Check(row);
}

// An answer that the content must be transferred. No row makes the offer current, since the bytes
// have not arrived yet, and it stays pending until a result comes, unless the file grew and a new
// offer replaces it.
TEST(PeerContResp, TransferTable) {
    // The responder does not send, so its local file is not examined: GREW still goes to
    // W_XFER_RES with the old offer pending, where the initiator goes to W_CSUM and cools the file
    // off.
    const std::vector<std::string> one_shot, continuous{"continuous=1"}, responder{"harness.initiator=0"};
    // With a removal waiting, the initiator sends nothing and drops straight to W_META_RESP_RM.
    // The responder still proceeds to W_META_RESP_RM_W_XFER_RES, because it has a transfer result
    // to wait for.
    const Row rows[] = {
        {"initiator sends the unchanged file", SMSG_FLAG_XFER, W_CONT_RESP, AS_OFFERED, false, false, one_shot,
         W_XFER_RES, SA_PROCEED, nullptr, 0, false, P_OFFERED, false, true},
        {"a file that grew is cooled off, not sent", SMSG_FLAG_XFER, W_CONT_RESP, GREW, false, false, one_shot, W_CSUM,
         SA_COOLOFF, nullptr, 0, false, P_NEW, false, true},
        {"a responder only waits for the result", SMSG_FLAG_XFER, W_CONT_RESP, GREW, false, false, responder,
         W_XFER_RES, SA_PROCEED, nullptr, 0, false, P_OFFERED, false, false},
        {"vanished, continuous", SMSG_FLAG_XFER, W_CONT_RESP, VANISHED, false, false, continuous, W_CSUM, SA_NOP,
         nullptr, 0, false, P_OFFERED, true, false},
        {"vanished, one-shot", SMSG_FLAG_XFER, W_CONT_RESP, VANISHED, false, false, one_shot, SS_ERROR, SA_CANCEL,
         nullptr, 0, false, P_OFFERED, false, false},
        {"removed meanwhile: the record goes", SMSG_FLAG_XFER, W_CONT_RESP, AS_OFFERED, true, false, one_shot, -1,
         SA_NOP, "SYNCHRONIZED(del)", REPORT_DELETED, false, P_EMPTY, false, false},
        {"a metadata request still waits", SMSG_FLAG_XFER, W_CONT_RESP, AS_OFFERED, false, true, one_shot, W_CONT_RESP,
         SA_NOP, nullptr, 0, false, P_OFFERED, false, false},
        {"update waits, initiator sends", SMSG_FLAG_XFER, W_META_RESP_UP_W_CONT_RESP, AS_OFFERED, false, true, one_shot,
         W_META_RESP_UP_W_XFER_RES, SA_PROCEED, nullptr, 0, false, P_OFFERED, false, true},
        {"update waits, responder", SMSG_FLAG_XFER, W_META_RESP_UP_W_CONT_RESP, AS_OFFERED, false, true, responder,
         W_META_RESP_UP_W_XFER_RES, SA_PROCEED, nullptr, 0, false, P_OFFERED, false, false},
        {"update waits, grew", SMSG_FLAG_XFER, W_META_RESP_UP_W_CONT_RESP, GREW, false, true, one_shot,
         W_META_RESP_UP_W_CSUM, SA_COOLOFF, nullptr, 0, false, P_NEW, false, true},
        {"update waits, vanished, continuous", SMSG_FLAG_XFER, W_META_RESP_UP_W_CONT_RESP, VANISHED, false, true,
         continuous, W_META_RESP_UP_W_CSUM, SA_NOP, nullptr, 0, false, P_OFFERED, true, false},
        {"update waits, vanished, one-shot", SMSG_FLAG_XFER, W_META_RESP_UP_W_CONT_RESP, VANISHED, false, true,
         one_shot, SS_ERROR, SA_CANCEL, nullptr, 0, false, P_OFFERED, false, false},
        {"update state with a removal mark", SMSG_FLAG_XFER, W_META_RESP_UP_W_CONT_RESP, AS_OFFERED, true, true,
         one_shot, W_META_RESP_UP_W_CONT_RESP, SA_NOP, nullptr, 0, false, P_OFFERED, false, false},
        {"removal waits, initiator", SMSG_FLAG_XFER, W_META_RESP_RM_W_CONT_RESP, AS_OFFERED, true, true, one_shot,
         W_META_RESP_RM, SA_NOP, nullptr, 0, false, P_OFFERED, false, false},
        {"removal waits, responder", SMSG_FLAG_XFER, W_META_RESP_RM_W_CONT_RESP, AS_OFFERED, true, true, responder,
         W_META_RESP_RM_W_XFER_RES, SA_PROCEED, nullptr, 0, false, P_OFFERED, false, false},
        {"removal state without its request", SMSG_FLAG_XFER, W_META_RESP_RM_W_CONT_RESP, AS_OFFERED, true, false,
         one_shot, W_META_RESP_RM_W_CONT_RESP, SA_NOP, nullptr, 0, false, P_OFFERED, false, false},
        {"half-synced: conflict", SMSG_FLAG_XFER, SS_HALF_SYNCD, AS_OFFERED, false, false, one_shot, SS_CONFLICT,
         SA_NOP, "CONFLICT", REPORT_CONFLICT, false, P_OFFERED, false, false},
        {"waiting for a peer transfer: conflict", SMSG_FLAG_XFER, W_PEER_XFER, AS_OFFERED, false, false, one_shot,
         SS_CONFLICT, SA_NOP, "CONFLICT", REPORT_CONFLICT, false, P_OFFERED, false, false},
        {"in error: stays in error", SMSG_FLAG_XFER, SS_ERROR, AS_OFFERED, false, false, one_shot, SS_ERROR, SA_NOP,
         "ERROR", REPORT_ERROR, false, P_OFFERED, false, false},
    };
    for (const Row& row : rows) Check(row);
}

// Refusals end the request: the pending offer is emptied, the current content stays, and no node
// or action follows. From SS_HALF_CONFLICT a plain conflict is not reported again, but a potential
// conflict is.
TEST(PeerContResp, ConflictAndErrorTable) {
    const std::vector<std::string> none;
    const Row rows[] = {
        {"conflict", SMSG_FLAG_CONFLICT, W_CONT_RESP, AS_OFFERED, false, false, none, SS_CONFLICT, SA_NOP, "CONFLICT",
         REPORT_CONFLICT, false, P_EMPTY, false, false},
        {"conflict found when the requests crossed: no second report", SMSG_FLAG_CONFLICT, SS_HALF_CONFLICT, AS_OFFERED,
         false, false, none, SS_CONFLICT, SA_NOP, nullptr, 0, false, P_EMPTY, false, false},
        {"potential conflict", SMSG_FLAG_POTCONFL, SS_HALF_CONFLICT, AS_OFFERED, false, false, none,
         SS_POTENTIAL_CONFLICT, SA_NOP, "POTENTIALCONFLICT", REPORT_POTCONFL, false, P_EMPTY, false, false},
        {"error", SMSG_FLAG_ERROR, W_CONT_RESP, AS_OFFERED, false, false, none, SS_ERROR, SA_NOP, "ERROR", REPORT_ERROR,
         false, P_EMPTY, false, false},
    };
    for (const Row& row : rows) Check(row);
}

TEST(PeerContResp, DeduplicatedAnswerAndGrownFileLines) {
    {
        Algo_harness h;
        Seed(h, W_CONT_RESP, AS_OFFERED, false, false);
        Algo_followup f;
        // Same state, file and flag as the first synchronised row. Only the last argument differs,
        // and it turns the report from "(exs)" into "(ddp)" with its own code.
        ASSERT_EQ(0, h.Run_peer(h.Cont_resp(SMSG_FLAG_SYNCD, h.Ids_of("/f"), true), f));
        ASSERT_EQ(1u, h.Session().results.size());
        EXPECT_EQ("SYNCHRONIZED(ddp)", h.Session().results[0].state);
        EXPECT_EQ(REPORT_DEDUPED, h.Session().results[0].code);
        // The offered content is what the report names.
        EXPECT_EQ(kOffered.size, h.Session().results[0].size);
    }
    {
        Algo_harness h;
        Seed(h, W_CONT_RESP, GREW, false, false);
        Algo_followup f;
        ASSERT_EQ(0, h.Run_peer(h.Cont_resp(SMSG_FLAG_SYNCD, h.Ids_of("/f")), f));
        const std::string log = h.Log();
        EXPECT_NE(std::string::npos, log.find("Content change since sending cont req"));
        // The table sees only the final W_CSUM. This line of the log shows that the record passed
        // through SS_SYNCD first, so the offer was settled before the new change was taken up.
        EXPECT_NE(std::string::npos, log.find("Marking (/f) syncd. Processing new local changes on node. "
                                              "W_CONT_RESP -> SS_SYNCD -> W_CSUM"));
        Release_nodes(h, f);
    }
}

TEST(PeerContResp, MissingRecordsAndItems) {
    Algo_harness h;
    Seed(h, W_CONT_RESP, AS_OFFERED, false, false);
    Algo_followup f;
    // No item: nothing happens.
    {
        // These handlers are called directly rather than through Run_peer, so the test holds the
        // algorithm's mutex itself. The block gives it up before the Run_peer calls below.
        Scoped_mutex lock(h.Algo().Mutex());
        EXPECT_EQ(ALGO_ERR_INVALID, h.Algo().Process_peer_resp_cont_syncd(nullptr, f));
        EXPECT_EQ(ALGO_ERR_INVALID, h.Algo().Process_peer_resp_cont_xfer(nullptr, f));
        EXPECT_EQ(ALGO_ERR_INVALID, h.Algo().Process_peer_resp_cont_err(nullptr, f));
        EXPECT_EQ(ALGO_ERR_INVALID, h.Algo().Process_peer_resp_cont_conf(nullptr, f));
    }
    EXPECT_NE(std::string::npos, h.Log().find("Invalid Update_item ptr"));
    // A record the store does not hold: a synchronised answer takes the
    // exit for a record without a node; the others cannot commit it.
    Algo_harness::Ids unknown;
    // Must be an id the store has not given out; a real one would send the calls below to a live
    // record.
    unknown.recid = 99999;
    unknown.peer_recid = 5;
    EXPECT_EQ(0, h.Run_peer(h.Cont_resp(SMSG_FLAG_SYNCD, unknown), f));
    EXPECT_NE(std::string::npos, h.Log().find("Cont resp Syncd with 0 locl nodeid"));
    EXPECT_EQ(ALGO_ERR_INVALID, h.Run_peer(h.Cont_resp(SMSG_FLAG_XFER, unknown), f));
    EXPECT_EQ(ALGO_ERR_INVALID, h.Run_peer(h.Cont_resp(SMSG_FLAG_ERROR, unknown), f));
    EXPECT_EQ(ALGO_ERR_INVALID, h.Run_peer(h.Cont_resp(SMSG_FLAG_CONFLICT, unknown), f));
    EXPECT_NE(std::string::npos, h.Log().find("Commit_node() failed"));
    // A response naming no record at all changes nothing.
    EXPECT_EQ(ALGO_ERR_INVALID, h.Run_peer(h.Cont_resp(SMSG_FLAG_SYNCD, Algo_harness::Ids()), f));
    // The seeded record was never named by the answers above, so it must still be waiting for its
    // own.
    EXPECT_EQ(W_CONT_RESP, Live(h, "/f").state);
    EXPECT_EQ(nullptr, f.cooloff_element);
}

TEST(PeerContResp, ARecordPathOutsideThePairIsNeverSent) {
    Algo_harness h;
    Seed(h, W_CONT_RESP, AS_OFFERED, false, false);
    // The file really exists, so the refusal expected below cannot be put down to a missing file.
    std::ofstream(h.Pair_root() + "/secret") << "not yours";
    // Ids are read before the edit, because afterwards the record no longer carries the path "/f".
    // The final check therefore goes by id as well.
    const uint64_t recid = Live(h, "/f").record_id;
    const Algo_harness::Ids ids = h.Ids_of("/f");
    ASSERT_EQ(0, h.Edit("/f", [](Sdr& r) {
        Sync_meta m = r.f_meta;
        m.path = "/../secret";
        r.Set_f_meta(m);
    }));
    Algo_followup f;
    ASSERT_EQ(0, h.Run_peer(h.Cont_resp(SMSG_FLAG_XFER, ids), f));
    // Not sent: it counts as gone here.
    EXPECT_EQ(nullptr, f.cooloff_element);
    // The same outcome as the transfer table's row for a file that vanished in a one-shot session:
    // error here and a cancel to the peer.
    EXPECT_EQ(SA_CANCEL, f.action);
    EXPECT_EQ(SS_ERROR, By_id(h, recid).state);
}

}  // namespace

// A one-way receiver refused the content because a folder above the file is
// gone there, and counted the folders up to it: the sending side offers
// that folder again whole (it and every synchronised record below it leave
// that state, so that the next session sends them as new). A count that
// names no folder above the file, or a receiving or two-way side, leaves
// the file's conflict alone.
TEST(PeerContResp, ConflictCountingAFolderGoneThereOffersItAgainWhole) {
    // Levels count upwards from "/d/s/f": 1 is "/d/s", 2 is "/d", 3 is the root and 9 runs past
    // it. So 2 takes in "/d" with "/d/k" and "/d/s", while 1 leaves "/d" and "/d/k" alone. Empty
    // params stand for the one-way sending side, the only one that acts on the count.
    const struct {
        const char* name;
        std::vector<std::string> params;
        uint8_t levels;
        std::vector<std::string> offered;  // in conflict after the answer; the rest stays synchronised
    } rows[] = {
        {"outermost folder", {}, 2, {"/d", "/d/k", "/d/s"}},
        {"inner folder", {}, 1, {"/d/s"}},
        {"no count", {}, 0, {}},
        {"the root", {}, 3, {}},
        {"past the root", {}, 9, {}},
        {"receiving side", {"direction=pull"}, 2, {}},
        {"two-way", {"direction=bidi"}, 2, {}},
    };
    // Parents come before their children, the order in which they are made synchronised. "/dd"
    // begins with the same letters as "/d" but is not below it, so it catches a match on the bare
    // string instead of on whole path components.
    const std::vector<std::string> tree = {"/d", "/d/k", "/d/s", "/dd"};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Algo_harness h(row.params);
        ASSERT_EQ(0, h.Make_synced("/"));
        Make_dir(h, "/d");
        Write(h, "/d/k", "k");
        Make_dir(h, "/d/s");
        Write(h, "/d/s/f", "abc");
        Make_dir(h, "/dd");
        for (const std::string& path : tree) ASSERT_EQ(0, h.Make_synced(path));
        ASSERT_EQ(0, h.Make_synced("/d/s/f", "sum-1"));
        ASSERT_EQ(0, h.Edit("/d/s/f", [](Sdr& r) {
            r.Set_state(W_CONT_RESP);
            r.Set_p_content(kOffered);
        }));
        Cont_resp_update_item* answer = h.Cont_resp(SMSG_FLAG_CONFLICT, h.Ids_of("/d/s/f"));
        // The count travels in the answer's resp field and has to be set before the answer is run.
        answer->resp = row.levels;
        Algo_followup f;
        ASSERT_EQ(0, h.Run_peer(answer, f));
        EXPECT_EQ(SS_CONFLICT, h.State("/d/s/f"));
        // Records that must stay synchronised are checked as well as the offered ones, so a walk
        // that reaches too far fails too.
        for (const std::string& path : tree) {
            const bool offered = std::find(row.offered.begin(), row.offered.end(), path) != row.offered.end();
            EXPECT_EQ(offered ? SS_CONFLICT : SS_SYNCD, h.State(path)) << path;
        }
        // The refused file is what is reported.
        ASSERT_EQ(1u, h.Session().results.size());
        EXPECT_EQ("CONFLICT", h.Session().results.back().state);
        EXPECT_EQ("/d/s/f", h.Session().results.back().path);
    }
}
