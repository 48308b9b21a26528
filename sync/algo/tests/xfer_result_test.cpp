// The peer's transfer results for a file this side sent, over a real
// snapshot file and a real local folder: the synchronised, error and
// conflict results in every waiting state, files changed or gone while the
// peer received them, records marked for deletion, remove-after-transfer,
// and items that name no record.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <sstream>

#include "local_change_support.h"
#include "update_items.h"

using namespace local_change;

namespace {

enum File_now { SAME, CHANGED, GONE, SAME_STAMP_OTHER_BYTES };
const char* const kNames[] = {"same", "changed", "gone", "same-stamp-other-bytes"};

// What this side sent: the file /f as synchronised ("abc" at mtime 1000).
const Sync_content kSent(3, "c-sent", 1000, 1111);

struct Setup {
    int state;
    bool pending = false;  // a metadata request waits for its response
    bool del = false;      // tobe_deleted
    File_now file = SAME;
};

// A pair with /f synchronised, then waiting in the given state with the
// sent content as p content, and its file changed as asked.
// Settings in late take effect once the records are synchronised (the
// store drops every settled record of a file under remove_after_xfer).
std::unique_ptr<Algo_harness> Make_pair(const std::vector<std::string>& params, const Setup& s, uint64_t& recid,
                                        const std::map<std::string, std::string>& late = {}) {
    auto h = std::make_unique<Algo_harness>(params);
    EXPECT_EQ(0, h->Make_synced("/"));
    Write(*h, "/f", "abc");
    Touch(*h, "/f", 1000);
    EXPECT_EQ(0, h->Make_synced("/f", "c-sent"));
    if (!late.empty()) {
        for (const auto& setting : late) h->Session().params[setting.first] = setting.second;
        EXPECT_EQ(0, h->Reopen());
    }
    Snap_file_system_node* n = h->Snap().Find_live_node_by_path("/f");
    EXPECT_NE(nullptr, n);
    if (!n) return h;
    recid = n->record_id;
    const uint8_t before = n->state;
    n->Set_state(static_cast<uint8_t>(s.state));
    n->Set_p_content(kSent);
    if (s.del) n->Set_flag(SDR_FLAG_TOBE_DELETED, true);
    if (s.pending) n->Set_meta_lastreq_no(n->meta_lastresp_no + 1);
    EXPECT_EQ(0, h->Algo().Commit_record(before, n));
    h->Snap().Release_node(n);
    switch (s.file) {
    case SAME: break;
    case CHANGED:
        Write(*h, "/f", "abcdef");
        Touch(*h, "/f", 2000);
        break;
    case GONE: EXPECT_EQ(0, unlink(Full(*h, "/f").c_str())); break;
    case SAME_STAMP_OTHER_BYTES:
        Write(*h, "/f", "xyz");
        Touch(*h, "/f", 1000);
        break;
    }
    return h;
}

// The peer's transfer result for the record, as its link hands it over.
Result_update_item* Result(Algo_harness& h, int32_t flag, uint64_t recid, uint32_t fe = 0, uint32_t re = 0) {
    Algo_harness::Ids ids;
    ids.recid = recid;
    ids.peer_recid = 4242;
    ids.cv = 55;
    ids.pcv = 66;
    ids.rq_no = 7;
    return h.Result(flag, ids, fe, re);
}

bool Same(const Sync_content& a, const Sync_content& b) {
    return a.size == b.size && a.checksum == b.checksum && a.mtime == b.mtime && a.timestamp == b.timestamp;
}

using Handler = int (Sync_algo::*)(Result_update_item*, Algo_followup&);

int Call(Algo_harness& h, Handler handler, Result_update_item* item, Algo_followup& f) {
    Scoped_mutex lock(h.Algo().Mutex());
    return (h.Algo().*handler)(item, f);
}

constexpr int DELETED = -1;
constexpr int UNCHANGED = -2;

struct Expect {
    int state;           // DELETED: no record; UNCHANGED: as set up
    uint32_t action;     // SA_*
    const char* report;  // the one report's state text, or null for none
    int32_t direction = 0;
    bool deferred = false;
    int result = 0;
};

void Check(Algo_harness& h, uint64_t recid, int before, const Expect& e, int rc, const Algo_followup& f) {
    EXPECT_EQ(e.result, rc);
    const Sdr now = By_id(h, recid);
    if (e.state == DELETED) {
        EXPECT_EQ(SS_NIL, now.state);
    } else {
        EXPECT_EQ(e.state == UNCHANGED ? before : e.state, now.state);
        EXPECT_EQ(e.deferred, now.deferred_csum);
    }
    EXPECT_EQ(e.action, f.action);
    if (e.action == SA_CANCEL) {
        EXPECT_EQ(SMSG_FLAG_ERROR, f.msg_flag);
        EXPECT_EQ(recid, f.recid);
        EXPECT_NE(0u, f.peer_recid);
    }
    if (e.action == SA_COOLOFF) {
        ASSERT_NE(nullptr, f.cooloff_element);
        EXPECT_EQ(recid, f.cooloff_element->record_id);
    } else {
        EXPECT_EQ(nullptr, f.cooloff_element);
    }
    const auto& results = h.Session().results;
    if (!e.report) {
        EXPECT_TRUE(results.empty()) << results.front().state;
    } else {
        ASSERT_EQ(1u, results.size());
        EXPECT_EQ(e.report, results[0].state);
        EXPECT_EQ("/f", results[0].path);
        EXPECT_EQ(e.direction, results[0].direction);
    }
}

struct Ok_row {
    Setup setup;
    bool continuous;
    Expect expect;
};

// The synchronised result in each waiting state, by what happened to the
// file meanwhile.
TEST(XferResultOk, StateTable) {
    const Ok_row rows[] = {
        // The file is as it was sent: synchronised.
        {{W_XFER_RES}, false, {SS_SYNCD, SA_NOP, "SYNCHRONIZED", 1}},
        // A responder's transfer: the result may come before the response.
        {{W_CONT_RESP}, false, {SS_SYNCD, SA_NOP, "SYNCHRONIZED", 1}},
        // Equal size and mtime count as unchanged whatever the bytes.
        {{W_XFER_RES, false, false, SAME_STAMP_OTHER_BYTES}, false, {SS_SYNCD, SA_NOP, "SYNCHRONIZED", 1}},
        // Changed while the peer received it.
        {{W_XFER_RES, false, false, CHANGED}, true, {W_CSUM, SA_COOLOFF, "SYNCHRONIZED", 1}},
        {{W_XFER_RES, false, false, CHANGED}, false, {SS_ERROR, SA_CANCEL, nullptr}},
        // Gone meanwhile.
        {{W_XFER_RES, false, false, GONE}, true, {W_CSUM, SA_NOP, "SYNCHRONIZED", 1, true}},
        {{W_XFER_RES, false, false, GONE}, false, {SS_SYNCD, SA_NOP, "SYNCHRONIZED", 1}},
        // Marked for deletion: the record goes.
        {{W_XFER_RES, false, true}, false, {DELETED, SA_NOP, "SYNCHRONIZED(del)", 0}},
        {{W_CONT_RESP, false, true}, true, {DELETED, SA_NOP, "SYNCHRONIZED(del)", 0}},
        // Impossible combinations change nothing.
        {{W_XFER_RES, true}, false, {UNCHANGED, SA_NOP, nullptr}},
        {{W_META_RESP_UP_W_XFER_RES, false}, false, {UNCHANGED, SA_NOP, nullptr}},
        {{W_META_RESP_UP_W_XFER_RES, true, true}, false, {UNCHANGED, SA_NOP, nullptr}},
        {{W_META_RESP_RM_W_XFER_RES, true, false}, false, {UNCHANGED, SA_NOP, nullptr}},
        // Half-synced records: a metadata request still waits.
        {{W_META_RESP_UP_W_XFER_RES, true}, false, {W_META_RESP_UP, SA_NOP, nullptr}},
        {{W_META_RESP_UP_W_XFER_RES, true, false, CHANGED},
         false,
         {W_META_RESP_UP_W_CSUM, SA_COOLOFF, "SYNCHRONIZED", 1}},
        {{W_META_RESP_UP_W_XFER_RES, true, false, GONE}, true, {W_META_RESP_UP_W_CSUM, SA_NOP, nullptr, 0, true}},
        {{W_META_RESP_UP_W_XFER_RES, true, false, GONE}, false, {SS_ERROR, SA_CANCEL, nullptr}},
        {{W_META_RESP_RM_W_XFER_RES, true, true}, false, {W_META_RESP_RM, SA_NOP, "SYNCHRONIZED", 1}},
        // A state that expects no result.
        {{SS_SYNCD}, false, {UNCHANGED, SA_NOP, nullptr, 0, false, ALGO_ERR_INCONSISTENT}},
        {{W_CSUM}, true, {UNCHANGED, SA_NOP, nullptr, 0, false, ALGO_ERR_INCONSISTENT}},
    };
    for (const Ok_row& row : rows) {
        std::ostringstream name;
        Print_sync_state(name, row.setup.state)
            << " pending=" << row.setup.pending << " del=" << row.setup.del << " file=" << kNames[row.setup.file]
            << " continuous=" << row.continuous;
        SCOPED_TRACE(name.str());
        uint64_t recid = 0;
        auto h = Make_pair({row.continuous ? "continuous=1" : "continuous=0"}, row.setup, recid);
        Result_update_item* item = Result(*h, SMSG_FLAG_SYNCD, recid);
        Algo_followup f;
        const int rc = h->Run_peer(item, f);
        Check(*h, recid, row.setup.state, row.expect, rc, f);
        const Sdr now = By_id(*h, recid);
        if (row.expect.state == SS_SYNCD || row.expect.state == W_META_RESP_UP) {
            // The sent content is now the agreed one; so are the versions.
            EXPECT_EQ(kSent.size, now.c_cont.size);
            EXPECT_EQ(kSent.checksum, now.c_cont.checksum);
            EXPECT_EQ(66u, now.peer_commit_version);
        }
        if (row.expect.state == SS_SYNCD) {
            EXPECT_TRUE(Same(Sync_content(), now.p_cont));
        }
        if (row.expect.action == SA_COOLOFF) {
            // The new content waits for its checksum as the p content.
            EXPECT_EQ(kSent.checksum, now.c_cont.checksum);
            EXPECT_EQ(6u, now.p_cont.size);
            EXPECT_EQ(6u, now.f_cont.size);
        }
        if (row.expect.state == UNCHANGED) {
            EXPECT_TRUE(Same(kSent, now.p_cont));
        }
        h->Release(f);
    }
}

// Remove-after-transfer deletes the local file once the result is on record
// (the store then drops the settled record) and only while the file holds
// what was sent.
TEST(XferResultOk, RemoveAfterTransfer) {
    const std::map<std::string, std::string> remove = {{"remove_after_xfer", "1"}};
    {
        SCOPED_TRACE("unchanged");
        uint64_t recid = 0;
        auto h = Make_pair({}, {W_XFER_RES}, recid, remove);
        Result_update_item* item = Result(*h, SMSG_FLAG_SYNCD, recid);
        Algo_followup f;
        EXPECT_EQ(0, h->Run_peer(item, f));
        EXPECT_EQ(SS_NIL, By_id(*h, recid).state);
        EXPECT_FALSE(Exists(*h, "/f"));
        ASSERT_EQ(1u, h->Session().results.size());
        EXPECT_EQ("SYNCHRONIZED", h->Session().results[0].state);
    }
    {
        SCOPED_TRACE("changed");
        uint64_t recid = 0;
        auto h = Make_pair({"continuous=1"}, {W_XFER_RES, false, false, CHANGED}, recid, remove);
        Result_update_item* item = Result(*h, SMSG_FLAG_SYNCD, recid);
        Algo_followup f;
        EXPECT_EQ(0, h->Run_peer(item, f));
        EXPECT_EQ(W_CSUM, By_id(*h, recid).state);
        EXPECT_TRUE(Exists(*h, "/f"));
        h->Release(f);
    }
    {
        // Same size and mtime, but the file's last checksum is not the
        // content that was sent: the file stays.
        SCOPED_TRACE("checksum differs");
        uint64_t recid = 0;
        auto h = Make_pair({}, {W_XFER_RES}, recid, remove);
        Snap_file_system_node* n = h->Snap().Find_node_by_locl_rec_id(recid);
        ASSERT_NE(nullptr, n);
        Sync_content f_cont = n->f_cont;
        f_cont.checksum = "c-other";
        n->Set_f_content(f_cont);
        ASSERT_EQ(0, h->Algo().Commit_record(n->state, n));
        h->Snap().Release_node(n);
        Result_update_item* item = Result(*h, SMSG_FLAG_SYNCD, recid);
        Algo_followup f;
        EXPECT_EQ(0, h->Run_peer(item, f));
        EXPECT_TRUE(Exists(*h, "/f"));
        EXPECT_NE(std::string::npos, h->Log().find("no longer holds the content that was sent"));
    }
}

struct Err_row {
    Setup setup;
    bool continuous;
    uint32_t fe, re;
    Expect expect;
};

// The error result: the recovery of a source file the peer found absent
// (code 4), then SS_ERROR unless the error may pass (detail 0 in a
// continuous session).
TEST(XferResultErr, StateTable) {
    const Err_row rows[] = {
        // Source absent, detail 0, continuous: the path is gone, wait for it.
        {{W_XFER_RES, false, false, GONE}, true, 4, 0, {W_CSUM, SA_NOP, nullptr, 0, true}},
        // The same with detail 45072: ends in SS_ERROR with a report.
        {{W_XFER_RES, false, false, GONE}, true, 4, 45072, {SS_ERROR, SA_NOP, "ERROR"}},
        // Not continuous: the peer is asked to set ERROR, then SS_ERROR.
        {{W_XFER_RES, false, false, GONE}, false, 4, 0, {SS_ERROR, SA_CANCEL, "ERROR"}},
        // The file is (back) at its path: cool it off again.
        {{W_XFER_RES, false, false, CHANGED}, true, 4, 0, {W_CSUM, SA_COOLOFF, nullptr}},
        // Marked for deletion: deleted, and never written back as SS_ERROR.
        {{W_XFER_RES, false, true, GONE}, false, 4, 0, {DELETED, SA_NOP, "SYNCHRONIZED(del)"}},
        {{W_XFER_RES, false, true, GONE}, true, 4, 45072, {DELETED, SA_NOP, "SYNCHRONIZED(del)"}},
        // Half-synced records.
        {{W_META_RESP_UP_W_XFER_RES, true, false, GONE}, true, 4, 0, {W_META_RESP_UP_W_CSUM, SA_NOP, nullptr, 0, true}},
        {{W_META_RESP_UP_W_XFER_RES, true, false, SAME}, true, 4, 0, {W_META_RESP_UP_W_CSUM, SA_COOLOFF, nullptr}},
        {{W_META_RESP_RM_W_XFER_RES, true, true, GONE}, true, 4, 0, {W_META_RESP_RM, SA_NOP, nullptr}},
        // An impossible combination: nothing, then the second step.
        {{W_XFER_RES, true}, true, 4, 0, {UNCHANGED, SA_NOP, nullptr}},
        {{W_XFER_RES, true}, false, 4, 0, {SS_ERROR, SA_NOP, "ERROR"}},
        // A state without recovery counts as not recoverable.
        {{SS_SYNCD}, true, 4, 0, {SS_ERROR, SA_NOP, "ERROR"}},
        {{W_CSUM}, true, 4, 0, {SS_ERROR, SA_NOP, "ERROR"}},
        {{W_CSUM}, true, 5, 0, {UNCHANGED, SA_NOP, nullptr}},
        // Other codes: nothing in a continuous session with detail 0.
        {{W_XFER_RES}, true, 5, 0, {UNCHANGED, SA_NOP, nullptr}},
        {{W_XFER_RES}, false, 5, 0, {SS_ERROR, SA_NOP, "ERROR"}},
        {{W_XFER_RES}, true, 5, 45072, {SS_ERROR, SA_NOP, "ERROR"}},
    };
    for (const Err_row& row : rows) {
        std::ostringstream name;
        Print_sync_state(name, row.setup.state)
            << " pending=" << row.setup.pending << " del=" << row.setup.del << " file=" << kNames[row.setup.file]
            << " continuous=" << row.continuous << " fe=" << row.fe << " re=" << row.re;
        SCOPED_TRACE(name.str());
        uint64_t recid = 0;
        auto h = Make_pair({row.continuous ? "continuous=1" : "continuous=0"}, row.setup, recid);
        Result_update_item* item = Result(*h, SMSG_FLAG_ERROR, recid, row.fe, row.re);
        Algo_followup f;
        const int rc = h->Run_peer(item, f);
        Check(*h, recid, row.setup.state, row.expect, rc, f);
        if (row.expect.state == SS_ERROR) {
            EXPECT_TRUE(Same(Sync_content(), By_id(*h, recid).p_cont));
        }
        if (row.expect.state == DELETED) {
            EXPECT_EQ(std::string::npos, h->Log().find("-> SS_ERROR")) << "a deleted record marked SS_ERROR";
        }
        h->Release(f);
    }
}

// Detail 45072 after a recovery: the record is committed twice, the
// second time into SS_ERROR.
TEST(XferResultErr, NotRecoverableAfterRecoveryCommitsTwice) {
    uint64_t recid = 0;
    auto h = Make_pair({"continuous=1"}, {W_XFER_RES, false, false, GONE}, recid);
    Result_update_item* item = Result(*h, SMSG_FLAG_ERROR, recid, 4, 45072);
    Algo_followup f;
    const uint64_t before = h->Snap().Last_commit_version();
    EXPECT_EQ(0, h->Run_peer(item, f));
    EXPECT_EQ(before + 2, h->Snap().Last_commit_version());
    const std::string log = h->Log();
    EXPECT_NE(std::string::npos, log.find("Defer checksum. W_XFER_RES -> W_CSUM"));
    EXPECT_NE(std::string::npos, log.find("W_CSUM -> SS_ERROR"));
}

// The conflict results move any state and empty the p content.
TEST(XferResultConf, ConflictAndPotentialConflict) {
    const struct {
        int32_t flag;
        int state;
        const char* report;
        int32_t code;
    } rows[] = {
        {SMSG_FLAG_CONFLICT, SS_CONFLICT, "CONFLICT", REPORT_CONFLICT},
        {SMSG_FLAG_POTCONFL, SS_POTENTIAL_CONFLICT, "POTENTIALCONFLICT", REPORT_POTCONFL},
    };
    for (const auto& row : rows) {
        for (int state : {W_XFER_RES, SS_SYNCD}) {
            std::ostringstream name;
            Print_sync_state(name, state) << " flag " << row.flag;
            SCOPED_TRACE(name.str());
            uint64_t recid = 0;
            auto h = Make_pair({}, {state}, recid);
            Result_update_item* item = Result(*h, row.flag, recid);
            Algo_followup f;
            EXPECT_EQ(0, h->Run_peer(item, f));
            const Sdr now = By_id(*h, recid);
            EXPECT_EQ(row.state, now.state);
            EXPECT_TRUE(Same(Sync_content(), now.p_cont));
            EXPECT_EQ(SA_NOP, f.action);
            ASSERT_EQ(1u, h->Session().results.size());
            EXPECT_EQ(row.report, h->Session().results[0].state);
            EXPECT_EQ(row.code, h->Session().results[0].code);
        }
    }
}

// Items that name no record, or none at all, change nothing.
TEST(XferResult, MissingItemsAndUnknownRecords) {
    uint64_t recid = 0;
    auto h = Make_pair({"continuous=1"}, {W_XFER_RES}, recid);
    const Handler handlers[] = {&Sync_algo::Process_peer_result_xfer_ok, &Sync_algo::Process_peer_result_xfer_err,
                                &Sync_algo::Process_peer_result_xfer_conf};
    for (Handler handler : handlers) {
        Algo_followup f;
        EXPECT_EQ(ALGO_ERR_INVALID, Call(*h, handler, nullptr, f));
        EXPECT_EQ(SA_NOP, f.action);
        for (uint64_t id : {uint64_t{0}, recid + 1000}) {
            std::unique_ptr<Result_update_item> item(Result(*h, SMSG_FLAG_CONFLICT, id, 4, 45072));
            const int rc = Call(*h, handler, item.get(), f);
            // A synchronised result for a record that is not there: the
            // state the store gives an unknown id expects none.
            if (handler == &Sync_algo::Process_peer_result_xfer_ok && id != 0)
                EXPECT_EQ(ALGO_ERR_INCONSISTENT, rc);
            else
                EXPECT_EQ(0, rc);
            EXPECT_EQ(SA_NOP, f.action);
        }
    }
    EXPECT_EQ(W_XFER_RES, By_id(*h, recid).state);
    EXPECT_TRUE(h->Session().results.empty());
    EXPECT_NE(std::string::npos, h->Log().find("Invalid locl_rec_id: 0"));
}

}  // namespace
