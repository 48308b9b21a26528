// The Consumer's processing over the harness session (a real pair, snapshot
// file and queues): how each followup of a local candidate, a finished
// checksum, a peer message and a finished transfer becomes items for the
// peer, the cool-off timeline, the checksum processor and the transfer
// channel, with the counters and reports, and that every node a followup
// carries is handed on or given back.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "candidates.h"
#include "cksum_processor.h"
#include "consumer.h"
#include "consumer_harness.h"
#include "cool_off.h"
#include "drex_transport.h"
#include "scanner.h"
#include "snap_file_system.h"
#include "sync_engine.h"
#include "sync_updates.h"
#include "update_items.h"

using Tavela::Testing::Consumer_harness;

namespace {

// The status the tests expect when the Consumer refuses what it was given, either an item of the
// wrong class or a followup that the message type does not accept. Log lines print such codes in
// decimal, so a code in this range shows up as a number like 45078 rather than in hex.
constexpr int32_t kInvalid = 0xB000;

// A local file of the pair and its node (released by whoever takes it).
OS_file_system_node* Node(Consumer_harness& h, const std::string& path, const std::string& data = "data") {
    // The file has to be on disk before the lookup below can find it. Each lookup adds one to
    // Pending_nodes() until the node is released, and the balance checks in the tests rest on
    // that. Where the count is taken before or after a call to this helper therefore decides what
    // the check must compare.
    h.Pair().Write(path, data);
    return h.Pair().Fs().Find_node(Sync_algo::Fs_path(path));
}

// Builds a candidate without touching the disk or the snapshot, which is enough where the
// algorithm's answer is scripted. The 77 is the node id that reports and rescans are later
// expected to carry. The path keeps its leading slash, while log lines that name a node show it
// without one, as in "(f)".
Candidate_item* Candidate(uint32_t change, uint32_t ftype, const std::string& path, uint32_t seq = 9) {
    auto* c = new Candidate_item(change, 77, 1, "/", 0, ftype, 0644, 0, 0, 1234, 0, 0, 55, Xattrs_ref(), path, "",
                                 false, false);
    // The constructor does not take the sequence number, so it is set afterwards. For a real
    // candidate this number is what travels to the peer as the request's mrs.
    c->seq_no = seq;
    return c;
}

// Builds a message in the class that belongs to its type, because the Consumer checks the class as
// well as the type field. The fixed values come back in later checks: 41 is the record id that
// answers must name as peer_recid, and 12 is the mrs that a metadata answer must repeat. The path
// matters just for the two metadata types, as the others never use meta.
Update_item* Message(int32_t type, int32_t flag, uint64_t rq_no = 5, uint64_t pcv = 3, const std::string& path = "/f") {
    const Sync_meta meta(FT_FILE, 1, path);
    switch (type) {
    case SMSG_REQ_META: return new Meta_req_update_item(EVI_INQ, type, rq_no, flag, 41, 0, 8, pcv, 12, meta, meta);
    case SMSG_REQ_CONT:
        return new Cont_req_update_item(EVI_INQ, type, rq_no, flag, 41, 0, 8, pcv, Sync_content(), Sync_content(),
                                        Xattrs_ref(), Xattrs_ref(), 0);
    case SMSG_REQ_CANCEL: return new Cancel_req_update_item(EVI_INQ, type, rq_no, flag, 41, 0, 8, pcv);
    case SMSG_RESP_META: return new Meta_resp_update_item(EVI_INQ, type, rq_no, flag, 41, 0, 8, pcv, 12, meta);
    case SMSG_RESP_CONT: return new Cont_resp_update_item(EVI_INQ, type, rq_no, flag, 41, 0, 8, pcv, 0);
    case SMSG_RESULT_CONT: return new Result_update_item(EVI_INQ, type, rq_no, flag, 41, 0, 8, pcv, 0, 0);
    // Types without a case of their own, such as SMSG_JOURNAL, become a plain Update_item, so the
    // Consumer has to reject them by type.
    default: return new Update_item(EVI_INQ, type, rq_no, flag, 41, 0, 8, pcv);
    }
}

// Searches the whole log gathered so far, so a line written by an earlier step of the same harness
// also matches. This is why the table tests build a new harness for each row, and why tests with
// several steps look for a different text after each one.
bool Logged(Consumer_harness& h, const std::string& text) { return h.Pair().Log().find(text) != std::string::npos; }

}  // namespace

// ------------------------------------------------------------ local candidates

TEST(ConsumerLocalCandidate, RealCreateHandlerAsksPeerToCreateAndReportsAdmission) {
    Consumer_harness h;
    ASSERT_EQ(h.Pair().Make_synced("/"), 0);  // before the harness's algorithm opens
    h.Attach();
    h.Pair().Write("/new.txt", "hello");
    // Unlike the scripted tests, this candidate comes from the pair itself for the file just
    // written, and no handler is scripted, so the followup is the algorithm's own.
    Candidate_item* c = h.Pair().Candidate(C_CREATE, "/new.txt");
    const uint32_t seq = c->seq_no;
    // Read before the candidate is processed, since processing assigns the number. The request
    // must carry exactly one more than the value read here.
    const uint32_t next_rq = h.Next_request_number() + 1;
    ASSERT_EQ(h.Process_candidate(c), 0);

    auto out = h.Take_outq();
    ASSERT_EQ(out.size(), 1u);
    auto* req = dynamic_cast<Meta_req_update_item*>(out[0].get());
    ASSERT_NE(req, nullptr);
    EXPECT_EQ(req->type, SMSG_REQ_META);
    EXPECT_EQ(req->flag, SMSG_FLAG_CREATE);
    // The candidate's sequence number goes out as mrs. It was copied into seq beforehand because
    // the candidate is handed over to the Consumer and must not be read after the call.
    EXPECT_EQ(req->mrs, seq);
    EXPECT_EQ(req->rq_no, next_rq);
    // A record must have been made for the new file by the time the request leaves. A zero id is
    // the case that the scripted row "create without a record id" covers, where the request still
    // goes out but the log notes it.
    EXPECT_NE(req->recid, 0u);
    EXPECT_EQ(req->pm.path, "/new.txt");
    EXPECT_EQ(h.Pair().State("/"), SS_SYNCD);  // the root record is untouched
    EXPECT_EQ(h.Counts().Get("file_admitted"), 1);
    EXPECT_EQ(h.Counts().Get("sent_meta_req"), 1);
    auto reports = h.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].type, SYNC_EVENT_FILE_ADMIT_CANDIDATE);
    EXPECT_EQ(reports[0].event, "C_CREATE");
    EXPECT_EQ(reports[0].path, "/new.txt");
    EXPECT_EQ(reports[0].kind, "file");
    // The size is that of the file on disk: "hello" is 5 bytes.
    EXPECT_EQ(reports[0].size, 5u);
    EXPECT_EQ(reports[0].pair_id, "pair-id");
    EXPECT_EQ(reports[0].session_id, "session-id");
    EXPECT_EQ(reports[0].pair_name, "pair");
}

// One row: the change, what the scripted handler answers, and what must
// come out.
struct Local_row {
    const char* name;
    uint32_t change;
    // The first followup is the main answer for the candidate. The second is the removal that may
    // go with it, and its request is sent ahead of the main one. The harness is passed in so that
    // a script can make real nodes to put into the followups.
    std::function<void(Consumer_harness&, Algo_followup&, Algo_followup&)> script;
    std::vector<std::pair<int32_t, int32_t>> out;  // (type, flag) in order
    // How many entries the cool-off timeline must hold afterwards. An element and each of its
    // children count separately.
    int cooloff_elements;
    const char* line;  // a log line that must appear ("" for none)
    // The counter that must stand at 1, or "" to skip the check. Admitted and discarded do not
    // simply mirror whether something was sent: a create answered with cool-off sends nothing and
    // is still counted as admitted.
    const char* admitted_or_discarded;
};

TEST(ConsumerLocalCandidate, EachChangeTypesFollowupsBecomeTheirItems) {
    // Fills in a complete answer. Both record ids are non-zero, because a missing one adds a log
    // line of its own. With the flag left at 0 the request's flag follows from the change type: a
    // create or a modify goes out as SMSG_FLAG_CREATE, a remove as SMSG_FLAG_REMOVE.
    auto proceed = [](Algo_followup& f, int32_t flag = 0) {
        f.action = SA_PROCEED;
        f.recid = 7;
        f.peer_recid = 70;
        f.msg_flag = flag;
    };
    const std::vector<Local_row> rows = {
        {"create with a removal first",
         C_CREATE,
         [&](Consumer_harness&, Algo_followup& f, Algo_followup& r) {
             // The order in which the script fills the two followups has no effect. The Consumer
             // sends the removal first, so the peer sees REMOVE and then CREATE, and the row's
             // list is compared by position.
             proceed(r, SMSG_FLAG_REMOVE);
             proceed(f);
         },
         {{SMSG_REQ_META, SMSG_FLAG_REMOVE}, {SMSG_REQ_META, SMSG_FLAG_CREATE}},
         0,
         "",
         "file_admitted"},
        {"create without a record id",
         C_CREATE,
         [](Consumer_harness&, Algo_followup& f, Algo_followup&) { f.action = SA_PROCEED; },
         {{SMSG_REQ_META, SMSG_FLAG_CREATE}},
         0,
         "Process_locl_new_node returned recid 0",
         "file_admitted"},
        {"create answered cool-off",
         C_CREATE,
         [](Consumer_harness&, Algo_followup& f, Algo_followup&) { f.action = SA_COOLOFF; },
         {},
         0,
         "invalid followup from Sync_algo",
         "file_admitted"},
        {"modify proceeds",
         C_MODIFY,
         [&](Consumer_harness&, Algo_followup& f, Algo_followup&) { proceed(f); },
         {{SMSG_REQ_META, SMSG_FLAG_CREATE}},
         0,
         "",
         "file_admitted"},
        {"modify cools off",
         C_MODIFY,
         [](Consumer_harness& h, Algo_followup& f, Algo_followup&) {
             f.action = SA_COOLOFF;
             // The node passes to the cool-off timeline, which accounts for the one element this
             // row expects. No request is sent yet, but the candidate already counts as admitted.
             f.cooloff_element = Node(h, "/f");
         },
         {},
         1,
         "need cooloff for (f)",
         "file_admitted"},
        {"modify cancelled with an error",
         C_MODIFY,
         [&](Consumer_harness&, Algo_followup& f, Algo_followup&) {
             // The helper sets the action to SA_PROCEED, so the action has to be overwritten after
             // the call and not before it. The error flag is what makes the cancel reach the peer:
             // the next row cancels without it and nothing is sent.
             proceed(f, SMSG_FLAG_ERROR);
             f.action = SA_CANCEL;
         },
         {{SMSG_REQ_CANCEL, SMSG_FLAG_ERROR}},
         0,
         "new outQ item ",
         ""},
        {"modify cancelled without an error",
         C_MODIFY,
         [](Consumer_harness&, Algo_followup& f, Algo_followup&) { f.action = SA_CANCEL; },
         {},
         0,
         "",
         ""},
        {"modify postponed",
         C_MODIFY,
         [](Consumer_harness&, Algo_followup& f, Algo_followup&) { f.action = SA_POSTPONE; },
         {},
         0,
         "invalid followup from Sync_algo",
         ""},
        {"remove proceeds",
         C_REMOVE,
         [&](Consumer_harness&, Algo_followup& f, Algo_followup&) { proceed(f); },
         {{SMSG_REQ_META, SMSG_FLAG_REMOVE}},
         0,
         "",
         "file_admitted"},
        {"remove without a record id",
         C_REMOVE,
         [](Consumer_harness&, Algo_followup& f, Algo_followup&) { f.action = SA_PROCEED; },
         {{SMSG_REQ_META, SMSG_FLAG_REMOVE}},
         0,
         "Process_locl_del_node returned recid 0",
         "file_admitted"},
        {"move with removal, cool-off and children",
         C_MOVE,
         [&](Consumer_harness& h, Algo_followup& f, Algo_followup& r) {
             proceed(r, SMSG_FLAG_REMOVE);
             proceed(f, SMSG_FLAG_UPDATE);
             // The actions are bits and can be combined. Here the update is sent at once and the
             // node cools off as well. The element /f and the child /g give the two timeline
             // entries, and together with the removal there are two requests.
             f.action = SA_PROCEED | SA_COOLOFF;
             f.cooloff_element = Node(h, "/f");
             f.cooloff_children.push_back(Node(h, "/g"));
             f.rescan_paths.push_back("/d");
         },
         {{SMSG_REQ_META, SMSG_FLAG_REMOVE}, {SMSG_REQ_META, SMSG_FLAG_UPDATE}},
         2,
         "need cooloff for child (g)",
         "file_admitted"},
        {"move answered cool-off alone",
         C_MOVE,
         [&](Consumer_harness& h, Algo_followup& f, Algo_followup&) {
             // A move may cool off only together with SA_PROCEED. On its own the action is logged
             // as invalid and the node does not enter the timeline, hence the count of 0 although
             // an element was supplied.
             f.action = SA_COOLOFF;
             f.cooloff_element = Node(h, "/f");
         },
         {},
         0,
         "invalid followup from Sync_algo",
         "file_admitted"},
        {"move with nothing to send still cools its children",
         C_MOVE,
         [](Consumer_harness& h, Algo_followup& f, Algo_followup&) {
             // The action is left at its default, so there is nothing to send and the move is
             // counted as discarded. The child and the rescan path are still acted on, since they
             // do not depend on the action: one timeline entry and one rescan line in the log.
             f.cooloff_children.push_back(Node(h, "/g"));
             f.rescan_paths.push_back("/d");
         },
         {},
         1,
         "On processing move, adding /d for rescan",
         "file_discarded"},
        {"scan failure rescans",
         C_SCANFAIL,
         [](Consumer_harness&, Algo_followup& f, Algo_followup&) { f.rescan_paths.push_back("/sub"); },
         {},
         0,
         "On processing scanfailed, adding /sub for rescan",
         "file_discarded"},
        {"metadata change proceeds without a record id",
         C_METACHANGE,
         [](Consumer_harness&, Algo_followup& f, Algo_followup&) { f.action = SA_PROCEED; },
         {{SMSG_REQ_META, SMSG_FLAG_UPDATE}},
         0,
         "",
         "file_admitted"},
        {"metadata change cancelled",
         C_METACHANGE,
         [](Consumer_harness&, Algo_followup& f, Algo_followup&) { f.action = SA_CANCEL; },
         {},
         0,
         "invalid followup SA_CANCEL",
         ""},
        {"unknown change type",
         9,
         [](Consumer_harness&, Algo_followup&, Algo_followup&) {},
         {},
         0,
         "Unknown change type Unknown change type",
         "file_discarded"},
    };
    for (const Local_row& row : rows) {
        SCOPED_TRACE(row.name);
        // Counters, queues and the log start empty for each row, so a count of 1 or a log line can
        // only come from that row.
        Consumer_harness h;
        h.Attach();
        // The handler is replaced for local candidates of whatever change type, so one script type
        // serves the whole table. It reports success throughout. Failing handlers have a test of
        // their own below.
        h.Script().local = [&](Candidate_item*, Algo_followup& f, Algo_followup& r) {
            row.script(h, f, r);
            return 0;
        };
        h.Process_candidate(Candidate(row.change, FT_FILE, "/f"));
        auto out = h.Take_outq();
        // This has to be an ASSERT, as the loop below indexes row.out by the positions in out and
        // would read past its end if more items had been sent than expected.
        ASSERT_EQ(out.size(), row.out.size());
        for (size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i]->type, row.out[i].first) << i;
            EXPECT_EQ(out[i]->flag, row.out[i].second) << i;
            // The item's own idea of where it is must match the queue it was put in.
            EXPECT_EQ(out[i]->place, EVI_OUTQ);
        }
        EXPECT_EQ(h.Cooloff().Timeline_count(), row.cooloff_elements);
        // An empty string means that the row has no line to look for. Testing the first character
        // is needed because searching for "" would succeed on any log.
        if (*row.line) {
            EXPECT_TRUE(Logged(h, row.line)) << h.Pair().Log();
        }
        if (*row.admitted_or_discarded) {
            EXPECT_EQ(h.Counts().Get(row.admitted_or_discarded), 1);
        }
    }
}

TEST(ConsumerLocalCandidate, HandlerErrorsAreLoggedAndNothingLeaks) {
    Consumer_harness h;
    h.Attach();
    // Taken before the handler makes its node, so equal counts afterwards show that the node was
    // released on the error path.
    const uint32_t before = h.Pair().Fs().Pending_nodes();
    h.Script().local = [&](Candidate_item*, Algo_followup& f, Algo_followup&) {
        // The followup asks to proceed, but the handler returns an error. The error wins: nothing
        // may be sent, and the handler's code comes back to the caller unchanged.
        f.action = SA_PROCEED;
        f.cooloff_element = Node(h, "/f");  // not asked for: given back
        return ALGO_ERR_MISMATCH;
    };
    EXPECT_EQ(h.Process_candidate(Candidate(C_MODIFY, FT_FILE, "/f")), ALGO_ERR_MISMATCH);
    EXPECT_TRUE(h.Take_outq().empty());
    EXPECT_TRUE(Logged(h, "Error processing local candidate (/f)"));
    EXPECT_EQ(h.Pair().Fs().Pending_nodes(), before);

    // The same failure for a metadata change, which logs in different words. The number in that
    // line is ALGO_ERR_MISMATCH in decimal.
    h.Script().local = [](Candidate_item*, Algo_followup&, Algo_followup&) { return ALGO_ERR_MISMATCH; };
    EXPECT_EQ(h.Process_candidate(Candidate(C_METACHANGE, FT_DIR, "/d")), ALGO_ERR_MISMATCH);
    EXPECT_TRUE(Logged(h, "Failed to process local metachange, error=45078"));

    // The failing script from above is still in place, so a status of kInvalid instead of
    // ALGO_ERR_MISMATCH shows that the file type is refused before the handler's answer can count.
    EXPECT_EQ(h.Process_candidate(Candidate(C_CREATE, FT_ABSENT, "/x")), kInvalid);
    EXPECT_TRUE(Logged(h, "Unsupported candidate type"));
    // A peer message in place of a candidate. Both are event items, so the compiler accepts the
    // call and the Consumer has to detect the wrong class at run time.
    EXPECT_EQ(h.Process_candidate(Message(SMSG_REQ_META, 1)), kInvalid);
    EXPECT_TRUE(Logged(h, "Consumer::Process_local_candidate: invalid pointer"));
}

TEST(ConsumerLocalCandidate, IgnoredCandidateIsDiscardedAndReportedOnlyAtDetailTwo) {
    // The level affects the reports alone. The log line and the discard counter are expected at
    // both levels, so a discarded candidate can still be traced when it is not reported.
    for (int detail : {1, 2}) {
        SCOPED_TRACE(detail);
        Consumer_harness h({"harness.detail=" + std::to_string(detail)});
        h.Attach();
        h.Script().local = [](Candidate_item*, Algo_followup&, Algo_followup&) { return 0; };
        EXPECT_EQ(h.Process_candidate(Candidate(C_MODIFY, FT_DIR, "/d")), 0);
        EXPECT_TRUE(Logged(h, "Not processing (/d), due to SA_NOP. "));
        // The counter's prefix follows the candidate's file type. For FT_DIR it is dir_discarded,
        // where a file would raise file_discarded.
        EXPECT_EQ(h.Counts().Get("dir_discarded"), 1);
        auto reports = h.Reports();
        if (detail == 1) {
            EXPECT_TRUE(reports.empty());
        } else {
            // ASSERT, because the checks below read element 0.
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_EQ(reports[0].type, SYNC_EVENT_FILE_DISCARD_CANDIDATE);
            EXPECT_EQ(reports[0].kind, "dir");
            EXPECT_EQ(reports[0].event, "C_MODIFY");
            EXPECT_EQ(reports[0].nodeid, 77u);
        }
    }
}

// ------------------------------------------------------------ checksum results

TEST(ConsumerCksumComplete, EachFollowupBecomesItsItemAndEveryNodeIsGivenBack) {
    // One row describes a followup and the traces it must leave in four places: outQ, the transfer
    // channel, the cool-off timeline and the candidate queue.
    struct Row {
        const char* name;
        // Decides who starts a pull. With the same followup the initiator opens the transfer, and
        // the responder merely sends the answer.
        bool initiator;
        // The third parameter is an output of the handler: a candidate that the finished checksum
        // gives rise to, left null when there is none.
        std::function<void(Consumer_harness&, Algo_followup&, Candidate_item*&)> script;
        int32_t type, flag;  // the one item in outQ (0: none)
        size_t transfers;
        int cooloff_elements;
        size_t candidates;
        const char* line;
    };
    // 7 stands for this side's record and 70 for the peer's. They differ so that a swap would be
    // noticed: a pull must go from source 70 to destination 7.
    auto ids = [](Algo_followup& f) {
        f.recid = 7;
        f.peer_recid = 70;
    };
    const std::vector<Row> rows = {
        {"ignored", true, [](Consumer_harness&, Algo_followup&, Candidate_item*&) {}, 0, 0, 0, 0, 0,
         "Not processing (f), due to SA_NOP"},
        {"cool off again", true,
         [](Consumer_harness& h, Algo_followup& f, Candidate_item*&) {
             f.action = SA_COOLOFF;
             f.cooloff_element = Node(h, "/f");
         },
         0, 0, 0, 1, 0, "need cooloff for (f)"},
        {"a new candidate", true,
         [](Consumer_harness&, Algo_followup& f, Candidate_item*& c) {
             // The handler hands back a candidate along with SA_PROCEED. That candidate goes to
             // the candidate queue and replaces the content request that SA_PROCEED would
             // otherwise produce, so outQ stays empty.
             f.action = SA_PROCEED;
             c = Candidate(C_CREATE, FT_FILE, "/f");
         },
         0, 0, 0, 0, 1, ""},
        {"content request", true,
         [&](Consumer_harness&, Algo_followup& f, Candidate_item*&) {
             // Without a resp_flag, SA_PROCEED means that this side asks the peer, so a content
             // request is made. The rows below that set resp_flag get a content response instead.
             f.action = SA_PROCEED;
             ids(f);
             f.nodeid = 99;
         },
         SMSG_REQ_CONT, SMSG_FLAG_MODIFY, 0, 0, 0, "Req update item created for (f)"},
        {"content request without ids", true,
         [](Consumer_harness&, Algo_followup& f, Candidate_item*&) { f.action = SA_PROCEED; }, SMSG_REQ_CONT,
         SMSG_FLAG_MODIFY, 0, 0, 0, "Process_cksum_done returned locl_recid 0, peer_recid 0"},
        {"answer synchronised", true,
         [&](Consumer_harness&, Algo_followup& f, Candidate_item*&) {
             f.action = SA_PROCEED;
             ids(f);
             f.resp_flag = SMSG_FLAG_SYNCD;
             // The number of the peer's request that is being answered. It returns as the
             // response's rq_no, and for a pull also as the transfer's rev.
             f.resp_rq_no = 31;
         },
         SMSG_RESP_CONT, SMSG_FLAG_SYNCD, 0, 0, 0, "Resp update item created for (f)"},
        {"answer with a pull", true,
         [&](Consumer_harness& h, Algo_followup& f, Candidate_item*&) {
             f.action = SA_PROCEED;
             ids(f);
             f.resp_flag = SMSG_FLAG_XFER;
             f.resp_rq_no = 31;
             // A pull needs the node of the file it is to replace. With it the initiator both
             // answers and hands a transfer to the channel. The balance check at the end of the
             // loop shows that the node is released afterwards.
             f.cooloff_element = Node(h, "/f");
         },
         SMSG_RESP_CONT, SMSG_FLAG_XFER, 1, 0, 0, ""},
        {"a pull on the responder is the peer's", false,
         [&](Consumer_harness& h, Algo_followup& f, Candidate_item*&) {
             f.action = SA_PROCEED;
             ids(f);
             f.resp_flag = SMSG_FLAG_XFER;
             f.resp_rq_no = 31;
             // The responder gets the same followup, node included, but starts no transfer. The
             // node must still be released, although nothing here uses it for a pull.
             f.cooloff_element = Node(h, "/f");
         },
         SMSG_RESP_CONT, SMSG_FLAG_XFER, 0, 0, 0, ""},
        {"a pull without its node is answered with an error", true,
         [&](Consumer_harness&, Algo_followup& f, Candidate_item*&) {
             f.action = SA_PROCEED;
             ids(f);
             // No node is given, so the pull cannot be set up. The peer is told so with an error
             // instead of being left to wait for a transfer. The script sets no resp_rq_no either,
             // which is why the loop expects rq_no 0 for this row.
             f.resp_flag = SMSG_FLAG_XFER;
         },
         SMSG_RESP_CONT, SMSG_FLAG_ERROR, 0, 0, 0, "answering with an error"},
        {"cancel with an error", true,
         [&](Consumer_harness&, Algo_followup& f, Candidate_item*&) {
             f.action = SA_CANCEL;
             f.msg_flag = SMSG_FLAG_ERROR;
             ids(f);
         },
         SMSG_REQ_CANCEL, SMSG_FLAG_ERROR, 0, 0, 0, "Cancel req created for (f), due to SS_ERROR"},
        {"postponed", true, [](Consumer_harness&, Algo_followup& f, Candidate_item*&) { f.action = SA_POSTPONE; }, 0, 0,
         0, 0, 0, "invalid followup from Sync_algo"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Consumer_harness h({"harness.xfer=1", std::string("harness.initiator=") + (row.initiator ? "1" : "0")});
        h.Attach();
        OS_file_system_node* node = Node(h, "/f");
        // Taken after the node was found, so it already counts that node. If n nodes were pending
        // earlier, before is n + 1. Once the node is released n remain, or n + 1 when a second
        // node cools off, which is why the check at the end adds 1 to the current count.
        const uint32_t before = h.Pair().Fs().Pending_nodes();
        h.Script().cksum = [&](OS_file_system_node*, Algo_followup& f, Candidate_item*& c) {
            row.script(h, f, c);
            return 0;
        };
        EXPECT_EQ(h.Process_cksum(node), 0);
        auto out = h.Take_outq();
        ASSERT_EQ(out.size(), row.type ? 1u : 0u);
        if (row.type) {
            EXPECT_EQ(out[0]->type, row.type);
            EXPECT_EQ(out[0]->flag, row.flag);
            if (row.type == SMSG_RESP_CONT) {
                // In this table the error answer belongs to the script that names no request, so
                // it carries 0. The other answers repeat the 31 from their script.
                EXPECT_EQ(out[0]->rq_no, row.flag == SMSG_FLAG_ERROR ? 0u : 31u);
            }
            if (row.type == SMSG_REQ_CONT && std::string(row.line).empty()) {
                EXPECT_EQ(dynamic_cast<Cont_req_update_item*>(out[0].get())->snid, 99u);
            }
        }
        const auto transfers = h.Transfers();
        ASSERT_EQ(transfers.size(), row.transfers);
        if (row.transfers) {
            EXPECT_TRUE(transfers[0].fetch);
            // The data flows from the peer to this side, so the peer's record is the source and
            // the local one the destination. The path is relative to the pair's root, without the
            // leading slash.
            EXPECT_EQ(transfers[0].srcrecid, 70);
            EXPECT_EQ(transfers[0].dstrecid, 7);
            EXPECT_EQ(transfers[0].rev, 31);
            EXPECT_EQ(transfers[0].relpath, "f");
        }
        EXPECT_EQ(h.Cooloff().Timeline_count(), row.cooloff_elements);
        // Read directly from the queue: the new candidate waits there for a later turn and is not
        // processed within the same call.
        EXPECT_EQ(h.Candidate_q().Count(), row.candidates);
        if (*row.line) {
            EXPECT_TRUE(Logged(h, row.line)) << h.Pair().Log();
        }
        // Every node is handed on (one cool-off element) or given back.
        EXPECT_EQ(h.Pair().Fs().Pending_nodes() + 1, before + static_cast<uint32_t>(row.cooloff_elements));
    }
}

TEST(ConsumerCksumComplete, RefusedPullAndHandlerErrorAndWrongItem) {
    // The channel is set to refuse transfers with 183, a value chosen here so that it can be
    // recognised in the log line below.
    Consumer_harness h({"harness.xfer=1", "harness.xfer_refuse=183"});
    h.Attach();
    h.Script().cksum = [&](OS_file_system_node* e, Algo_followup& f, Candidate_item*&) {
        f.action = SA_PROCEED;
        f.recid = 7;
        f.peer_recid = 70;
        f.resp_flag = SMSG_FLAG_XFER;
        f.cooloff_element = e;  // the checksummed node itself
        return 0;
    };
    // Here the count is taken before the node is found, unlike in the table test above, so the
    // balance is plain equality.
    const uint32_t before = h.Pair().Fs().Pending_nodes();
    // This node reaches the Consumer twice, as the finished item and as the followup's element. It
    // has to be released exactly once: a second release or a missed one would upset the count.
    OS_file_system_node* node = Node(h, "/f");
    EXPECT_EQ(h.Process_cksum(node), 0);
    auto out = h.Take_outq();
    ASSERT_EQ(out.size(), 1u);
    // The answer was to be SMSG_FLAG_XFER. Because the channel's refusal is known before the
    // answer goes out, the flag can still be changed to an error.
    EXPECT_EQ(out[0]->flag, SMSG_FLAG_ERROR);
    EXPECT_TRUE(Logged(h, "Internal error 183 setting up Accept for transfer for "));
    EXPECT_EQ(h.Pair().Fs().Pending_nodes(), before);

    // The handler fails and fills in nothing, so the finished node is the one thing left to
    // release. The count must return to the same value as before.
    h.Script().cksum = [](OS_file_system_node*, Algo_followup&, Candidate_item*&) { return ALGO_ERR_MISMATCH; };
    EXPECT_EQ(h.Process_cksum(Node(h, "/g")), ALGO_ERR_MISMATCH);
    EXPECT_TRUE(Logged(h, "Error processing local  checksummed node (g)"));
    EXPECT_EQ(h.Pair().Fs().Pending_nodes(), before);

    EXPECT_EQ(h.Process_cksum(Message(SMSG_REQ_META, 1)), kInvalid);
    EXPECT_TRUE(Logged(h, "Consumer::Process_cksum_complete: invalid pointer"));
}

// ------------------------------------------------------------ peer messages

TEST(ConsumerPeerMessage, EachTypeAndFlagReachesItsHandler) {
    // A row names the handler that a pair of type and flag must reach. CONFLICT and POTCONFL share
    // one handler in each of the three answer types, and a content request goes to the same
    // handler under either flag listed.
    struct Row {
        int32_t type, flag;
        const char* handler;  // "" for none
        // Receipt is counted by type before the flag matters, so a message with an unknown flag
        // still raises its counter. A type that is not valid here, SMSG_JOURNAL, has no counter to
        // check.
        const char* counter;
        const char* line;
    };
    const std::vector<Row> rows = {
        {SMSG_REQ_META, SMSG_FLAG_CREATE, "Process_peer_req_meta_create", "recv_meta_req", ""},
        {SMSG_REQ_META, SMSG_FLAG_REMOVE, "Process_peer_req_meta_rm", "recv_meta_req", ""},
        {SMSG_REQ_META, SMSG_FLAG_UPDATE, "Process_peer_req_meta_update", "recv_meta_req", ""},
        {SMSG_REQ_META, SMSG_FLAG_MODIFY, "", "recv_meta_req", "Unknown flag in SMSG_REQ_META SMSG_FLAG_MODIFY"},
        {SMSG_REQ_CONT, SMSG_FLAG_MODIFY, "Process_peer_req_cont", "recv_cont_req", ""},
        {SMSG_REQ_CONT, SMSG_FLAG_CREATE, "Process_peer_req_cont", "recv_cont_req", ""},
        {SMSG_REQ_CANCEL, SMSG_FLAG_ERROR, "Process_peer_req_cancel_err", "recv_cancel_req", ""},
        {SMSG_REQ_CANCEL, SMSG_FLAG_SYNCD, "", "recv_cancel_req", ""},
        {SMSG_RESP_META, SMSG_FLAG_CREATEACK, "Process_peer_resp_meta_create", "recv_meta_resp", ""},
        {SMSG_RESP_META, SMSG_FLAG_SYNCD, "Process_peer_resp_meta_syncd", "recv_meta_resp", ""},
        {SMSG_RESP_META, SMSG_FLAG_ERROR, "Process_peer_resp_meta_err", "recv_meta_resp", ""},
        {SMSG_RESP_META, SMSG_FLAG_CONFLICT, "Process_peer_resp_meta_conf", "recv_meta_resp", ""},
        {SMSG_RESP_META, SMSG_FLAG_POTCONFL, "Process_peer_resp_meta_conf", "recv_meta_resp", ""},
        {SMSG_RESP_META, SMSG_FLAG_XFER, "", "recv_meta_resp", "Unknown flag in meta respSMSG_FLAG_XFER"},
        {SMSG_RESP_CONT, SMSG_FLAG_XFER, "Process_peer_resp_cont_xfer", "recv_cont_resp", ""},
        {SMSG_RESP_CONT, SMSG_FLAG_SYNCD, "Process_peer_resp_cont_syncd", "recv_cont_resp", ""},
        {SMSG_RESP_CONT, SMSG_FLAG_ERROR, "Process_peer_resp_cont_err", "recv_cont_resp", ""},
        {SMSG_RESP_CONT, SMSG_FLAG_CONFLICT, "Process_peer_resp_cont_conf", "recv_cont_resp", ""},
        {SMSG_RESP_CONT, SMSG_FLAG_POTCONFL, "Process_peer_resp_cont_conf", "recv_cont_resp", ""},
        {SMSG_RESP_CONT, SMSG_FLAG_CREATE, "", "recv_cont_resp", "Unknown flag in cont respSMSG_FLAG_CREATE"},
        {SMSG_RESULT_CONT, SMSG_FLAG_SYNCD, "Process_peer_result_xfer_ok", "recv_result", ""},
        {SMSG_RESULT_CONT, SMSG_FLAG_ERROR, "Process_peer_result_xfer_err", "recv_result", ""},
        {SMSG_RESULT_CONT, SMSG_FLAG_CONFLICT, "Process_peer_result_xfer_conf", "recv_result", ""},
        {SMSG_RESULT_CONT, SMSG_FLAG_POTCONFL, "Process_peer_result_xfer_conf", "recv_result", ""},
        {SMSG_RESULT_CONT, SMSG_FLAG_NOP, "", "recv_result", ""},
        {SMSG_RESULT_CONT, SMSG_FLAG_CREATE, "", "recv_result", "Unknown flag in meta rsltSMSG_FLAG_CREATE"},
        {SMSG_JOURNAL, SMSG_FLAG_SYNCD, "", "", "Invalid Msg Type SMSG_JOURNAL"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.type) + "/" + std::to_string(row.flag));
        Consumer_harness h;
        h.Attach();
        // The handler leaves the followup untouched, so a message that was dispatched correctly
        // produces nothing. This is what allows the check for an empty outQ at the end of the
        // loop.
        h.Script().peer = [](Update_item*, Algo_followup&) { return 0; };
        // The status is 0 for the rows without a handler too. An unknown flag or type is logged
        // and dropped, and is not treated as a failure of the Consumer.
        EXPECT_EQ(h.Process_peer(Message(row.type, row.flag)), 0);
        const auto calls = h.Script().Calls();
        if (*row.handler) {
            // Exactly one call: reaching a second handler as well would be as wrong as reaching
            // none. ASSERT guards the access to element 0.
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0], row.handler);
        } else {
            EXPECT_TRUE(calls.empty());
        }
        if (*row.counter) {
            EXPECT_EQ(h.Counts().Get(row.counter), 1);
        }
        if (*row.line) {
            EXPECT_TRUE(Logged(h, row.line)) << h.Pair().Log();
        }
        EXPECT_TRUE(h.Take_outq().empty());
    }
}

TEST(ConsumerPeerMessage, WrongClassesAreRefused) {
    Consumer_harness h;
    h.Attach();
    // A metadata request that is not of its class.
    EXPECT_EQ(h.Process_peer(new Update_item(EVI_INQ, SMSG_REQ_META, 1, SMSG_FLAG_CREATE, 1, 0, 1, 1)), kInvalid);
    EXPECT_TRUE(Logged(h, "invalid updateitem pointer"));
    // A local candidate on the peer path is not an Update_item at all, so it fails at an earlier
    // check than the plain Update_item above, with a different log line.
    EXPECT_EQ(h.Process_peer(Candidate(C_CREATE, FT_FILE, "/f")), kInvalid);
    EXPECT_TRUE(Logged(h, "Invalid Update_item pointer"));
    // Neither item may get as far as the algorithm, which would otherwise treat it as the class
    // that its type announces.
    EXPECT_TRUE(h.Script().Calls().empty());
}

TEST(ConsumerPeerMessage, MetadataRequestsAreAlwaysAnswered) {
    Consumer_harness h;
    h.Attach();
    h.Script().peer = [](Update_item*, Algo_followup& f) {
        f.action = SA_PROCEED;
        f.recid = 7;
        // The same 41 that Message() gives as the sender's record, so this is a normal reply that
        // names its addressee.
        f.peer_recid = 41;
        f.resp_flag = SMSG_FLAG_CREATEACK;
        f.resp_meta = Sync_meta(FT_FILE, 1, "/f");
        return 0;
    };
    EXPECT_EQ(h.Process_peer(Message(SMSG_REQ_META, SMSG_FLAG_CREATE, 17, 6)), 0);
    auto out = h.Take_outq();
    ASSERT_EQ(out.size(), 1u);
    auto* resp = dynamic_cast<Meta_resp_update_item*>(out[0].get());
    ASSERT_NE(resp, nullptr);
    EXPECT_EQ(resp->flag, SMSG_FLAG_CREATEACK);
    // Request number, pcv and mrs are taken from the request and not from the followup, which sets
    // none of them. The peer can thus match the answer to what it sent: 17, 6 and 12.
    EXPECT_EQ(resp->rq_no, 17u);
    EXPECT_EQ(resp->pcv, 6u);
    EXPECT_EQ(resp->mrs, 12u);
    EXPECT_EQ(resp->peer_recid, 41u);
    EXPECT_EQ(resp->ncm.path, "/f");
    EXPECT_EQ(h.Counts().Get("sent_meta_resp"), 1);

    // A reply that names no peer record still reaches the peer, as an
    // error for the request's record.
    h.Script().peer = [](Update_item*, Algo_followup& f) {
        // The peer_recid stays unset. The reply falls back to the record named in the request, 41,
        // and its flag changes from CREATEACK to ERROR.
        f.action = SA_PROCEED;
        f.recid = 7;
        f.resp_flag = SMSG_FLAG_CREATEACK;
        return 0;
    };
    EXPECT_EQ(h.Process_peer(Message(SMSG_REQ_META, SMSG_FLAG_UPDATE, 18)), 0);
    out = h.Take_outq();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]->type, SMSG_RESP_META);
    EXPECT_EQ(out[0]->flag, SMSG_FLAG_ERROR);
    EXPECT_EQ(out[0]->rq_no, 18u);
    EXPECT_EQ(out[0]->peer_recid, 41u);
    EXPECT_TRUE(Logged(h, "Process_peer_req_meta returned locl_recid 7, peer_recid 0"));

    h.Script().peer = [](Update_item*, Algo_followup& f) {
        // Cool-off is not an accepted answer to a metadata request. The failure is logged, but the
        // call itself still returns 0.
        f.action = SA_COOLOFF;
        return 0;
    };
    EXPECT_EQ(h.Process_peer(Message(SMSG_REQ_META, SMSG_FLAG_REMOVE)), 0);
    EXPECT_TRUE(Logged(h, "Failed to process SMSG_REQ_META [("));
}

TEST(ConsumerPeerMessage, RootCreateRecordsThePeersRootAttributes) {
    Consumer_harness h({"wait_peer_root_attrs=1"});
    h.Attach();
    h.Script().peer = [](Update_item*, Algo_followup&) { return 0; };
    Update_item* m = Message(SMSG_REQ_META, SMSG_FLAG_CREATE, 1, 1, "/");
    // The cast holds because Message() builds a Meta_req_update_item for SMSG_REQ_META. The
    // attributes must be set before the message is handed over, since the Consumer owns it from
    // then on.
    static_cast<Meta_req_update_item*>(m)->pm.attrs = "16877";
    // Checked before processing as well, so that the change to true below is known to come from
    // this message.
    EXPECT_FALSE(h.Cons().Root_attrs_received());
    EXPECT_EQ(h.Process_peer(m), 0);
    EXPECT_TRUE(h.Cons().Root_attrs_received());
    EXPECT_EQ(h.Cons().Root_attrs(), "16877");
}

TEST(ConsumerPeerMessage, ContentRequestFollowups) {
    struct Row {
        const char* name;
        bool initiator;
        std::function<void(Consumer_harness&, Algo_followup&)> script;
        // The status of the whole call. It is non-zero just for the followup that is not an answer
        // to a content request at all. An answer that turns into an error still returns 0.
        int status;
        int32_t flag;  // of the one content response (0: nothing sent)
        size_t transfers;
        // Nodes waiting in the checksum processor. For a content request, cool-off means
        // checksumming the file right away, so the node is counted here and not in the timeline.
        size_t to_cksum;
        // Timeline entries made by SA_POSTPONE. The script for that row supplies no node, so no
        // file node is involved and the node count must not change.
        int postponed;
        const char* line;
    };
    auto proceed = [](Algo_followup& f, int32_t resp) {
        f.action = SA_PROCEED;
        f.recid = 7;
        f.peer_recid = 41;
        f.resp_flag = resp;
        // The size of 4 given here is what the pull's transfer must carry.
        f.new_cont = Sync_content(4, "", 0, 0);
    };
    const std::vector<Row> rows = {
        {"nothing to do", true, [](Consumer_harness&, Algo_followup&) {}, 0, 0, 0, 0, 0, ""},
        {"synchronised", true, [&](Consumer_harness&, Algo_followup& f) { proceed(f, SMSG_FLAG_SYNCD); }, 0,
         SMSG_FLAG_SYNCD, 0, 0, 0, ""},
        {"ids missing: nothing sent", true,
         [&](Consumer_harness&, Algo_followup& f) {
             proceed(f, SMSG_FLAG_SYNCD);
             // Cleared after the helper has set it. For a content request, a missing record id
             // suppresses the answer altogether, whereas a metadata request with a missing peer id
             // is still answered with an error.
             f.recid = 0;
         },
         0, 0, 0, 0, 0, "Process_peer_req_cont returned locl_recid 0, peer_recid 41"},
        {"pull on the initiator", true,
         [&](Consumer_harness& h, Algo_followup& f) {
             proceed(f, SMSG_FLAG_XFER);
             f.cooloff_element = Node(h, "/f");
         },
         0, SMSG_FLAG_XFER, 1, 0, 0, ""},
        {"pull without a node", true, [&](Consumer_harness&, Algo_followup& f) { proceed(f, SMSG_FLAG_XFER); }, 0,
         SMSG_FLAG_ERROR, 0, 0, 0, "answering with an error"},
        {"pull on the responder", false,
         [&](Consumer_harness& h, Algo_followup& f) {
             proceed(f, SMSG_FLAG_XFER);
             f.cooloff_element = Node(h, "/f");
         },
         0, SMSG_FLAG_XFER, 0, 0, 0, ""},
        {"checksum first", true,
         [](Consumer_harness& h, Algo_followup& f) {
             f.action = SA_COOLOFF;
             f.cooloff_element = Node(h, "/f");
         },
         0, 0, 0, 1, 0, "Run(): Peer_msgs -> Cksum"},
        {"postponed", true, [](Consumer_harness&, Algo_followup& f) { f.action = SA_POSTPONE; }, 0, 0, 0, 0, 1,
         "Run(): Peer_msgs -> Postpone"},
        {"cancel is not an answer", true, [](Consumer_harness&, Algo_followup& f) { f.action = SA_CANCEL; }, kInvalid,
         0, 0, 0, 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Consumer_harness h({"harness.xfer=1", std::string("harness.initiator=") + (row.initiator ? "1" : "0")});
        h.Attach();
        // No node is made outside the script, so the count at the end may exceed this one just by
        // the nodes that the checksum processor still holds: one for "checksum first", none for
        // the others.
        const uint32_t before = h.Pair().Fs().Pending_nodes();
        h.Script().peer = [&](Update_item*, Algo_followup& f) {
            row.script(h, f);
            return 0;
        };
        // Request number 23 and pcv 6 differ from the defaults of Message(), so finding them in
        // the answer and in the transfer shows that they were taken from this request.
        EXPECT_EQ(h.Process_peer(Message(SMSG_REQ_CONT, SMSG_FLAG_MODIFY, 23, 6)), row.status);
        auto out = h.Take_outq();
        ASSERT_EQ(out.size(), row.flag ? 1u : 0u);
        if (row.flag) {
            EXPECT_EQ(out[0]->type, SMSG_RESP_CONT);
            EXPECT_EQ(out[0]->flag, row.flag);
            EXPECT_EQ(out[0]->rq_no, 23u);
            EXPECT_EQ(out[0]->pcv, 6u);
        }
        const auto transfers = h.Transfers();
        ASSERT_EQ(transfers.size(), row.transfers);
        if (row.transfers) {
            EXPECT_TRUE(transfers[0].fetch);
            // A pull again: the peer's record 41 is the source and the local record 7 the
            // destination. The rev is the request's number, 23.
            EXPECT_EQ(transfers[0].srcrecid, 41);
            EXPECT_EQ(transfers[0].dstrecid, 7);
            EXPECT_EQ(transfers[0].rev, 23);
            EXPECT_EQ(transfers[0].pcmtver, 6);
            EXPECT_EQ(transfers[0].size, 4);
        }
        EXPECT_EQ(h.Checksummer().Pending_count(), row.to_cksum);
        EXPECT_EQ(h.Cooloff().Timeline_count(), row.postponed);
        if (*row.line) {
            EXPECT_TRUE(Logged(h, row.line)) << h.Pair().Log();
        }
        EXPECT_EQ(h.Pair().Fs().Pending_nodes(), before + row.to_cksum);
    }
}

TEST(ConsumerPeerMessage, ResponseAndResultFollowups) {
    struct Row {
        const char* name;
        int32_t type, flag;
        bool initiator;
        // The row varies the action and the session's role. The rest of the followup is the same
        // throughout, so a difference in the outcome comes from the message's type and flag, the
        // role and the action.
        uint32_t action;
        int status;
        int32_t out_type;  // 0: nothing sent
        size_t transfers;
        // Timeline entries. With the harness's default cool-off setting the node waits there. The
        // test further down shows that a setting of 0 sends it directly to the checksum processor.
        int cooloff;
    };
    const std::vector<Row> rows = {
        {"meta resp ignored", SMSG_RESP_META, SMSG_FLAG_SYNCD, true, SA_NOP, 0, 0, 0, 0},
        {"meta resp cancelled", SMSG_RESP_META, SMSG_FLAG_ERROR, true, SA_CANCEL, 0, SMSG_REQ_CANCEL, 0, 0},
        {"meta resp cools off", SMSG_RESP_META, SMSG_FLAG_CREATEACK, true, SA_COOLOFF, 0, 0, 0, 1},
        {"meta resp proceeds: nothing", SMSG_RESP_META, SMSG_FLAG_SYNCD, true, SA_PROCEED, 0, 0, 0, 0},
        {"meta resp postponed", SMSG_RESP_META, SMSG_FLAG_SYNCD, true, SA_POSTPONE, kInvalid, 0, 0, 0},
        {"cont resp sends the file", SMSG_RESP_CONT, SMSG_FLAG_XFER, true, SA_PROCEED, 0, 0, 1, 0},
        {"cont resp on the responder", SMSG_RESP_CONT, SMSG_FLAG_XFER, false, SA_PROCEED, 0, 0, 0, 0},
        {"cont resp cancelled", SMSG_RESP_CONT, SMSG_FLAG_ERROR, true, SA_CANCEL, 0, SMSG_REQ_CANCEL, 0, 0},
        {"result cancelled", SMSG_RESULT_CONT, SMSG_FLAG_ERROR, true, SA_CANCEL, 0, SMSG_REQ_CANCEL, 0, 0},
        {"result cools off", SMSG_RESULT_CONT, SMSG_FLAG_SYNCD, true, SA_COOLOFF, 0, 0, 0, 1},
        {"cancel request ignored", SMSG_REQ_CANCEL, SMSG_FLAG_ERROR, true, SA_NOP, 0, 0, 0, 0},
        {"cancel request proceeds", SMSG_REQ_CANCEL, SMSG_FLAG_ERROR, true, SA_PROCEED, kInvalid, 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Consumer_harness h({"harness.xfer=1", std::string("harness.initiator=") + (row.initiator ? "1" : "0")});
        h.Attach();
        h.Script().peer = [&](Update_item*, Algo_followup& f) {
            f.action = row.action;
            f.recid = 7;
            f.peer_recid = 41;
            f.msg_flag = SMSG_FLAG_ERROR;
            // Tests bits, not equality, so a node is made for either action. SA_CANCEL and
            // SA_POSTPONE get none. The content is five bytes long so that the size of the sent
            // file can be told from the 4 used for pulls.
            if (row.action & (SA_COOLOFF | SA_PROCEED)) f.cooloff_element = Node(h, "/f", "12345");
            return 0;
        };
        EXPECT_EQ(h.Process_peer(Message(row.type, row.flag, 23, 6)), row.status);
        auto out = h.Take_outq();
        ASSERT_EQ(out.size(), row.out_type ? 1u : 0u);
        if (row.out_type) {
            EXPECT_EQ(out[0]->type, row.out_type);
            EXPECT_EQ(out[0]->flag, SMSG_FLAG_ERROR);
            EXPECT_EQ(out[0]->pcv, 6u);
            EXPECT_EQ(h.Counts().Get("sent_cancel_req"), 1);
        }
        const auto transfers = h.Transfers();
        ASSERT_EQ(transfers.size(), row.transfers);
        if (row.transfers) {
            // The peer agreed to take the file, so this side sends and fetch is false. The ends
            // are reversed compared with a pull: the source is the local record 7 and the
            // destination the peer's 41.
            EXPECT_FALSE(transfers[0].fetch);
            EXPECT_EQ(transfers[0].srcrecid, 7);
            EXPECT_EQ(transfers[0].dstrecid, 41);
            EXPECT_EQ(transfers[0].rev, 23);
            EXPECT_EQ(transfers[0].pcmtver, 6);
            // No new_cont is set in this script, so the size comes from the local file: "12345" is
            // 5 bytes.
            EXPECT_EQ(transfers[0].size, 5);
            EXPECT_EQ(transfers[0].relpath, "f");
        }
        EXPECT_EQ(h.Cooloff().Timeline_count(), row.cooloff);
        // Two rows for unsupported answers are alike here, the metadata response and the cancel
        // request, but the postponed one is left out of the log check.
        if (row.status == kInvalid && row.action != SA_POSTPONE) {
            EXPECT_TRUE(Logged(h, "sync algo returned unsupported followup SA_PROCEED"));
        }
    }
}

TEST(ConsumerPeerMessage, RaisesVersionsAndEndsTheSessionOnAnInvalidMessage) {
    Consumer_harness h;
    h.Attach();
    h.Script().peer = [](Update_item*, Algo_followup&) { return CONSUMER_ERR_INVALID_RPC; };
    Update_item* m = Message(SMSG_RESP_META, SMSG_FLAG_SYNCD);
    // Far above what a new snapshot would hold, so a raised version can be recognised. It has to
    // be set before the message is handed over.
    m->cv = 500;
    EXPECT_EQ(h.Process_peer(m), CONSUMER_ERR_INVALID_RPC);
    // The peer's version is taken over even though the handler fails, so it does not depend on the
    // outcome of the message.
    EXPECT_GE(h.Script().Snap()->Last_commit_version(), 500u);
    EXPECT_TRUE(Logged(h, "Failed to process SMSG_RESP_META"));
    EXPECT_TRUE(Logged(h, "Invalid message RPC"));
    // This one error code ends the session, and the termination carries both the code and its
    // text. There must be one termination, not several.
    const auto terms = h.Terms();
    ASSERT_EQ(terms.size(), 1u);
    EXPECT_EQ(terms[0].first, CONSUMER_ERR_INVALID_RPC);
    EXPECT_EQ(terms[0].second, "Invalid message RPC");
}

TEST(ConsumerPeerMessage, CoolOffOfAPeerMessageGoesStraightToChecksumWhenCooloffIsZero) {
    // With "0" the node goes to the checksum processor within the call. With "2" it waits in the
    // timeline. The two checks below are exact opposites, so the node is never counted in both
    // places.
    for (const char* cooloff : {"0", "2"}) {
        SCOPED_TRACE(cooloff);
        Consumer_harness h({std::string("cooloff=") + cooloff});
        h.Attach();
        h.Script().peer = [&](Update_item*, Algo_followup& f) {
            f.action = SA_COOLOFF;
            f.cooloff_element = Node(h, "/f");
            return 0;
        };
        EXPECT_EQ(h.Process_peer(Message(SMSG_RESP_CONT, SMSG_FLAG_SYNCD)), 0);
        const bool direct = std::string(cooloff) == "0";
        EXPECT_EQ(h.Checksummer().Pending_count(), direct ? 1u : 0u);
        EXPECT_EQ(h.Cooloff().Timeline_count(), direct ? 0 : 1);
    }
}

// ------------------------------------------------------------ finished transfers

TEST(ConsumerXferComplete, ProceedSendsTheResultWhateverTheStatus) {
    struct Row {
        const char* name;
        // What the handler returns. An error is logged, but it does not stop the result from being
        // sent if the followup says to proceed.
        int status;
        uint32_t action;
        // 0 means that the transfer carries no version, in which case the result takes the
        // snapshot's highest peer commit version instead.
        int64_t pcmtver;
        // Whether the followup names both records. Without them a line is logged, but the result
        // still goes out, unlike the answer to a content request.
        bool ids;
        bool sent;
        const char* line;
    };
    const std::vector<Row> rows = {
        {"placed", 0, SA_PROCEED, 6, true, true, "new outQ item "},
        {"failed but answered", ALGO_ERR_FILE_MISSING, SA_PROCEED, 6, true, true,
         "Error processing completed transfer: path=f error=45072"},
        {"without ids", 0, SA_PROCEED, 6, false, true, "Process_xfer_complete returned locl_recid 0, peer_recid 0"},
        {"the snapshot's pcv", 0, SA_PROCEED, 0, true, true, ""},
        {"nothing to say", 0, SA_NOP, 6, true, false, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Consumer_harness h;
        h.Attach();
        h.Script().xfer = [&](Transfer_item*, Algo_followup& f) {
            f.action = row.action;
            if (row.ids) {
                f.recid = 7;
                f.peer_recid = 41;
            }
            f.resp_flag = SMSG_FLAG_SYNCD;
            return row.status;
        };
        auto* t = new Transfer_item(41, 7, 23, 3, row.pcmtver, "f", "/x/f", 4);
        // Two different values, so that an exchange of the two error fields would show: ferr must
        // arrive as fe and err as re.
        t->ferr = 2;
        t->err = 3;
        // The return value is 0 even in the row whose handler fails with ALGO_ERR_FILE_MISSING.
        // That failure is seen in the log, as 45072, and not in the status.
        EXPECT_EQ(h.Process_xfer(t), 0);
        auto out = h.Take_outq();
        ASSERT_EQ(out.size(), row.sent ? 1u : 0u);
        if (row.sent) {
            auto* result = dynamic_cast<Result_update_item*>(out[0].get());
            ASSERT_NE(result, nullptr);
            EXPECT_EQ(result->type, SMSG_RESULT_CONT);
            EXPECT_EQ(result->flag, SMSG_FLAG_SYNCD);
            // The result is not numbered as a request or as an answer to one, even though the
            // transfer item was built with 23.
            EXPECT_EQ(result->rq_no, 0u);
            EXPECT_EQ(result->pcv, row.pcmtver ? 6u : h.Script().Snap()->Max_peer_commit_version());
            EXPECT_EQ(result->fe, 2u);
            EXPECT_EQ(result->re, 3u);
            EXPECT_EQ(h.Counts().Get("sent_result"), 1);
        }
        if (*row.line) {
            EXPECT_TRUE(Logged(h, row.line)) << h.Pair().Log();
        }
    }
    // A separate harness for the wrong class, since those in the loop end with their rows.
    Consumer_harness h;
    h.Attach();
    EXPECT_EQ(h.Process_xfer(Message(SMSG_REQ_META, 1)), kInvalid);
    EXPECT_TRUE(Logged(h, "Invalid Transfer_item pointer"));
}

// ------------------------------------------------------------ deferred deletions and routing

TEST(ConsumerDeferred, DeferredDeletionsAreQueuedOnlyForAPushingSession) {
    for (const char* direction : {"push", "pull"}) {
        SCOPED_TRACE(direction);
        Consumer_harness h({std::string("direction=") + direction});
        h.Attach();
        int calls = 0;
        h.Script().deferred = [&](std::deque<Candidate_item*>& list) {
            // The first call yields two removals and later calls yield none, so the Consumer has
            // to ask again to learn that the list is used up.
            if (++calls == 1) {
                list.push_back(Candidate(C_REMOVE, FT_FILE, "/gone1"));
                list.push_back(Candidate(C_REMOVE, FT_FILE, "/gone2"));
            }
            return 0;
        };
        const bool pushing = std::string(direction) == "push";
        // The return value tells whether the deferred work is finished. When pushing, the first
        // call queues two candidates and returns false, and the next finds nothing and returns
        // true. When pulling, the answer is true at once.
        EXPECT_EQ(h.Cons().Process_deferred_candidates(), !pushing);
        EXPECT_EQ(h.Candidate_q().Count(), pushing ? 2u : 0u);
        EXPECT_TRUE(h.Cons().Process_deferred_candidates());
        // Two calls when pushing, one for each round. A session that does not push never asks the
        // algorithm at all.
        EXPECT_EQ(calls, pushing ? 2 : 0);
    }
}

TEST(ConsumerRouting, TargetsASourceDoesNotAcceptAreDropped) {
    Consumer_harness h;
    h.Attach();
    Routing_list list;
    // Each source has its own set of accepted targets. A local candidate may not lead to the
    // transfer cache, so this item is dropped with a log line and the entries after it are still
    // handled.
    list.emplace_back(new Transfer_item(1, 2, 3, 4, 5, "f", "/f", 1), CONS_TGT_XFERCACHE);
    list.emplace_back(Message(SMSG_REQ_META, 1), CONS_TGT_OUTQ);
    // An entry without an item must be tolerated. Of the three entries, just the message above
    // arrives in outQ.
    list.emplace_back(nullptr, CONS_TGT_OUTQ);
    EXPECT_EQ(h.Cons().Route(list, Consumer::SRC_CANDIDATE), 2u);
    EXPECT_TRUE(Logged(h, "Run() Invalid next target, CONS_TGT_XFERCACHE"));
    EXPECT_EQ(h.Outq().Count(), 1u);

    list.emplace_back(Message(SMSG_REQ_META, 1), CONS_TGT_POSTPONE);
    // A different source, with a target that it does not know. The log line names the target as
    // unknown here, where the one above could give its name.
    h.Cons().Route(list, Consumer::SRC_XFER);
    EXPECT_TRUE(Logged(h, "Run() Invalid next target,  Unknown event target"));

    std::ostringstream dump;
    Routed_item(Message(SMSG_REQ_META, SMSG_FLAG_CREATE, 1, 1), CONS_TGT_COOLOFF).Dump(dump);
    // rfind with position 0 matches at the very start or not at all, so this tests a prefix and
    // leaves the rest of the dump open.
    EXPECT_EQ(dump.str().rfind("nxttgt: CONS_TGT_COOLOFF, ei_next: [(rq_no=1)", 0), 0u) << dump.str();
}

TEST(ConsumerLocalCandidate, RescansAreQueuedWithTheCandidatesNode) {
    Consumer_harness h;
    h.Attach();
    h.Script().local = [](Candidate_item*, Algo_followup& f, Algo_followup&) {
        // No action is set, so the rescans are queued although the candidate itself leads to
        // nothing.
        f.rescan_paths = {"/a", "/b/c"};
        return 0;
    };
    EXPECT_EQ(h.Process_candidate(Candidate(C_SCANFAIL, FT_DIR, "/a")), 0);
    const auto queued = h.Scan().Queued();
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(queued[0].path, "/a");
    // The node id is the candidate's 77, not one looked up for the path: "/a" was never created on
    // disk.
    EXPECT_EQ(queued[0].nodeid, 77u);
    EXPECT_EQ(queued[0].kind, Scanner::SCAN_DIR);
    EXPECT_EQ(queued[1].path, "/b/c");
}

TEST(ConsumerPeerMessage, ARefusedTransferIsLoggedAndDropped) {
    Consumer_harness h({"harness.xfer=1", "harness.xfer_refuse=45105"});
    h.Attach();
    const uint32_t before = h.Pair().Fs().Pending_nodes();
    h.Script().peer = [&](Update_item*, Algo_followup& f) {
        f.action = SA_PROCEED;
        f.recid = 7;
        f.peer_recid = 41;
        f.cooloff_element = Node(h, "/f");
        return 0;
    };
    // Here the message is already the peer's answer, and this side was about to send. A refusal
    // therefore leads to a log line and nothing else, in contrast to a refused pull, which is
    // answered with an error. The call still returns 0.
    EXPECT_EQ(h.Process_peer(Message(SMSG_RESP_CONT, SMSG_FLAG_XFER, 23, 6)), 0);
    EXPECT_TRUE(Logged(h, "Error submitting transfer, [srcrecid=7,dstrecid=41,rev=23"));
    EXPECT_TRUE(h.Transfers().empty());
    EXPECT_TRUE(h.Take_outq().empty());
    // The node made for the transfer that never started has to be released by the Consumer, as the
    // channel did not take it.
    EXPECT_EQ(h.Pair().Fs().Pending_nodes(), before);
}

// The pulls a batch of the peer's messages asks for reach the transfer
// channel only after the batch's snapshot transaction has ended (the
// channel's report thread takes the snapshot while it holds the channel), in
// the order asked, and before the answers go out; a pull the channel refuses
// is still answered with an error.
TEST(ConsumerPeerMessage, PullsOfABatchReachTheChannelAfterItsCommit) {
    struct Row {
        const char* name;
        // The code with which the channel refuses, passed on as a harness option. 0 makes it
        // accept.
        int32_t refuse;
        int32_t flag;
        size_t transfers;
        const char* line;
    };
    const std::vector<Row> rows = {
        {"taken", 0, SMSG_FLAG_XFER, 2, ""},
        {"refused", 45105, SMSG_FLAG_ERROR, 0, "Internal error 45105 setting up Accept for transfer for"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Consumer_harness h(
            {"direction=pull", "continuous=1", "harness.xfer=1", "harness.xfer_refuse=" + std::to_string(row.refuse)});
        int calls = 0;
        h.Script().peer = [&](Update_item*, Algo_followup& f) {
            ++calls;
            f.action = SA_PROCEED;
            // The counter gives the two files different records, 7 and then 8, and the node below
            // is chosen the same way. This relies on the handler being called in the order in
            // which the messages were queued.
            f.recid = static_cast<uint64_t>(6 + calls);
            f.peer_recid = 41;
            f.resp_flag = SMSG_FLAG_XFER;
            f.new_cont = Sync_content(4, "", 0, 0);
            f.cooloff_element = Node(h, calls == 1 ? "/f" : "/g");
            return 0;
        };
        // Both wait in inQ before the loop starts, so one turn takes them
        // as one batch.
        ASSERT_EQ(h.Inq().Add(Message(SMSG_REQ_CONT, SMSG_FLAG_MODIFY, 23, 6, "/f")), 0);
        ASSERT_EQ(h.Inq().Add(Message(SMSG_REQ_CONT, SMSG_FLAG_MODIFY, 24, 6, "/g")), 0);
        // The Consumer's loop now runs by itself, unlike in the other tests, which call its
        // processing steps directly. What the script refers to must stay alive until Stop().
        h.Start();
        std::vector<std::unique_ptr<Update_item>> out;
        const bool answered = Consumer_harness::Wait_for([&] {
            auto more = h.Take_outq();
            // Taking outQ empties it, and the two answers may turn up in different polls, so they
            // are collected across polls instead of being counted in one.
            std::move(more.begin(), more.end(), std::back_inserter(out));
            return out.size() >= 2;
        });
        // Stopped before the first ASSERT. A failed ASSERT leaves the test, and calls, declared
        // after h, would be destroyed first while the loop could still run the script that uses
        // it.
        h.Stop();
        ASSERT_TRUE(answered);
        ASSERT_EQ(out.size(), 2u);
        for (size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i]->type, SMSG_RESP_CONT);
            // The answers keep the order of the requests: 23 for /f, then 24 for /g. In the
            // refused case both are errors, so one refusal does not keep the second request from
            // being answered.
            EXPECT_EQ(out[i]->rq_no, 23u + i);
            EXPECT_EQ(out[i]->flag, row.flag);
        }
        const auto transfers = h.Transfers();
        ASSERT_EQ(transfers.size(), row.transfers);
        for (size_t i = 0; i < transfers.size(); ++i) {
            EXPECT_TRUE(transfers[i].fetch);
            EXPECT_EQ(transfers[i].rev, static_cast<int64_t>(23 + i));
            EXPECT_EQ(transfers[i].relpath, i == 0 ? "f" : "g");
            // The point of this test: the channel noted for each submission whether a snapshot
            // transaction was open at that moment, and none may have been.
            EXPECT_FALSE(transfers[i].in_transaction);
        }
        if (*row.line) {
            EXPECT_TRUE(Logged(h, row.line)) << h.Pair().Log();
        }
    }
}

namespace {

// The metadata a peer sends for a synchronised path of the pair: the type
// and its parent's id as the peer knows it.
Sync_meta Peer_view(Consumer_harness& h, const std::string& path) {
    // The path and its parent must both have live records, so call this after Make_synced().
    // Nothing here copes with a lookup that finds no record.
    Snap_file_system* snap = h.Pair().Algo().Snap();
    Snap_file_system_node* rec = snap->Find_live_node_by_path(path);
    Snap_file_system_node* parent = snap->Find_node_by_locl_rec_id(rec->c_meta.parentrid);
    // The parent is named by its peer_rid, since a message from the peer speaks in the peer's ids.
    // The metadata is built before the two nodes are released, because it reads from both.
    const Sync_meta meta(rec->c_meta.type, parent->peer_rid, path);
    snap->Release_node(parent);
    snap->Release_node(rec);
    return meta;
}

}  // namespace

// With ignore_delete the peer's removal of a synchronised file leaves the
// file in place and its record marked, which the scan no longer sees: to the
// scan the file is new. Whichever comes first, this side's full scan or the
// peer's removal, the file is offered to the peer again within the session,
// and once.
TEST(ConsumerPeerMessage, AFileKeptAgainstThePeersRemovalIsOfferedAgainOnceInEitherOrder) {
    for (const bool scan_first : {true, false}) {
        SCOPED_TRACE(scan_first ? "the scan first" : "the removal first");
        // Both directions are needed: this side has to accept the peer's removal and also be able
        // to offer the file back.
        Consumer_harness h({"ignore_delete=1", "direction=bidi"});
        // The root comes first, as the file's record needs a synchronised parent, which
        // Peer_view() looks up as well.
        ASSERT_EQ(0, h.Pair().Make_synced("/"));
        h.Pair().Write("/kept.txt", "left in place\n");
        ASSERT_EQ(0, h.Pair().Make_synced("/kept.txt"));
        // Taken while the record is still live. After the removal it is marked, and Peer_view()
        // searches live records.
        const Sync_meta before = Peer_view(h, "/kept.txt");
        const Tavela::Testing::Algo_harness::Ids ids = h.Pair().Ids_of("/kept.txt");
        struct stat root {};
        ASSERT_EQ(0, stat(h.Pair().Local_dir().c_str(), &root));
        // A scan item names its directory by node id as well as by path, and for the root that id
        // is the inode number.
        const uint64_t root_id = root.st_ino;
        h.Attach();

        // An ASSERT inside a lambda leaves just the lambda, so after a failure here the test goes
        // on to its later steps.
        auto full_scan = [&] { ASSERT_EQ(0, h.Scan().Do_scan({"/", root_id, Scanner::SCAN_FULL})); };
        auto removal = [&] {
            ASSERT_EQ(0, h.Process_peer(h.Pair().Meta_req(SMSG_FLAG_REMOVE, ids, before, Sync_meta(), 7)));
        };
        if (scan_first) {
            full_scan();
            removal();
        } else {
            removal();
            full_scan();
        }
        // What the scanner's thread would run next.
        for (const Scanner::Scan_item& item : h.Scan().Queued()) {
            // The entry is taken off the list before it runs. Whatever remains at the end was
            // queued anew, which the check for an empty list would reveal.
            h.Scan().Remove_from_scan_list(item.path, item.kind);
            ASSERT_EQ(0, item.kind == Scanner::SCAN_DIR ? h.Scan().Scan_directory(item) : h.Scan().Do_scan(item));
        }
        Event_item* next = nullptr;
        while (h.Candidate_q().Get_next(&next) == 0) ASSERT_EQ(0, h.Process_candidate(next));

        int answers = 0, creates = 0;
        for (const auto& out : h.Take_outq()) {
            // The removal is answered as synchronised even though the file stays on this side.
            // There must be one such answer in either order.
            if (out->type == SMSG_RESP_META && out->flag == SMSG_FLAG_SYNCD) ++answers;
            auto* request = dynamic_cast<Meta_req_update_item*>(out.get());
            if (request && request->flag == SMSG_FLAG_CREATE) {
                ++creates;
                EXPECT_EQ("/kept.txt", request->pm.path);
            }
        }
        EXPECT_EQ(1, answers) << h.Pair().Log();
        // Zero would mean that the kept file is never offered again in this session. Two would
        // mean that the scan and the removal each offered it.
        EXPECT_EQ(1, creates) << h.Pair().Log();
        EXPECT_TRUE(h.Scan().Queued().empty());
        std::ifstream kept(h.Pair().Local_dir() + "/kept.txt");
        const std::string text{std::istreambuf_iterator<char>(kept), std::istreambuf_iterator<char>()};
        // The content is compared too, so a file that was removed and made again empty would not
        // pass.
        EXPECT_EQ("left in place\n", text);
    }
}
