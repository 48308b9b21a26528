// The peer's content requests and cancel requests over the algorithm harness
// (real snapshot file, real local folder): one table of record states, local
// file conditions and settings with the answer, the new state, the report
// and the journal row each gives, the checks every request passes, and a
// one-way receiver's folder gone above the file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "local_change_support.h"
#include "snap_journal.h"
#include "sync_algo.h"
#include "sync_engine.h"
#include "update_items.h"

namespace {

using namespace local_change;

// The times are spread so that age comparisons are clear: the peer's OLDER content has 500000,
// below both of these, while its newer ones have 2000000 and 3000000, above both.
constexpr int64_t kAgreedMtime = 1000000;
constexpr int64_t kChangedMtime = 1500000;

// The local file as the request finds it.
enum File { UNCHANGED, CHANGED, MISSING, REPLACED };
// The peer's new content.
enum Pend { OTHER, SAME, SAME_NEWER, OLDER, ZERO_MTIME, DIFFERENT };

// Relative to the seeded file (3 bytes, "sum-1"): SAME matches it fully, SAME_NEWER differs in
// time only, the others differ in content. The default is OTHER, which has the size and checksum
// of kOurPending but another time, so requests that cross can agree on content while their times
// differ.
Sync_content Peer_pend(Pend p) {
    switch (p) {
    case SAME: return Sync_content(3, "sum-1", kAgreedMtime, 0);
    case SAME_NEWER: return Sync_content(3, "sum-1", 3000000, 0);
    case OLDER: return Sync_content(5, "sum-2", 500000, 0);
    case ZERO_MTIME: return Sync_content(5, "sum-2", 0, 0);
    case DIFFERENT: return Sync_content(7, "sum-3", 2000000, 0);
    default: return Sync_content(5, "sum-2", 2000000, 0);
    }
}

// The content a crossing request of ours offered.
const Sync_content kOurPending(5, "sum-2", kChangedMtime, 0);

// Returns the rows stored so far. Callers compare the count before and after a request, so rows
// written while seeding do not matter.
std::vector<Snap_journal_entry> Journal(Algo_harness& h) {
    Snap_journal journal;
    EXPECT_EQ(0, h.Snap().Read_journal(journal));
    return journal.entries;
}

// "/f" synchronised (3 bytes, checksum "sum-1") under a synchronised root,
// moved into state and the file put into its condition.
void Seed(Algo_harness& h, int state, File file) {
    // The order matters: the file gets its content and time first and is recorded next, then the
    // record's state is edited, and only at the end is the disk changed. The record thus keeps
    // describing the agreed file whatever the condition.
    ASSERT_EQ(0, h.Make_synced("/"));
    Write(h, "/f", "abc");
    Touch(h, "/f", kAgreedMtime);
    ASSERT_EQ(0, h.Make_synced("/f", "sum-1"));
    if (state != SS_SYNCD) {
        ASSERT_EQ(0, h.Edit("/f", [state](Sdr& r) {
            r.Set_state(static_cast<uint8_t>(state));
            // This state means an offer of ours is open, so the record needs the content that was
            // offered. The handler compares it with the peer's to tell a harmless crossing from a
            // conflict.
            if (state == W_CONT_RESP) r.Set_p_content(kOurPending);
            // This combined state also has an update of ours open, so the record is given the
            // number of a last request.
            if (state == W_META_RESP_UP_W_CONT_RESP) r.Set_meta_lastreq_no(7);
        }));
    }
    switch (file) {
    case CHANGED:
        Write(h, "/f", "abcdef");
        Touch(h, "/f", kChangedMtime);
        break;
    case MISSING: ASSERT_EQ(0, unlink(Full(h, "/f").c_str())); break;
    case REPLACED:
        // Renaming the old file instead of deleting it keeps its inode in use, so the new file is
        // certain to get another. Bytes and time are written as before, which leaves the node id
        // as the only difference.
        ASSERT_EQ(0, rename(Full(h, "/f").c_str(), Full(h, "/f.old").c_str()));
        Write(h, "/f", "abc");
        Touch(h, "/f", kAgreedMtime);
        break;
    default: break;
    }
}

// The request a peer that knows "/f" sends.
Cont_req_update_item* Request(Algo_harness& h, Pend pend, uint64_t rq_no = 41) {
    // Must be called while the record is still found under "/f". The default number 41 is the one
    // that the checks on held requests look for in pcr_reqno.
    Algo_harness::Ids ids = h.Ids_of("/f");
    ids.rq_no = rq_no;
    return h.Cont_req(ids, Sync_content(3, "sum-1", kAgreedMtime, 0), Peer_pend(pend), 0);
}

TEST(PeerContReq, StateTable) {
    // The policy rows turn on the peer's time. With overwritemethod=older and a local edit at
    // 1500000, a peer time of 500000 is skipped, 2000000 is held until the local checksum is done,
    // and 0 is held as well, so it does not count as older. With direction=bidi the policy is not
    // applied at all. The same checksum with time 3000000 is still transferred under the older
    // policy, while an equal time is reported as existing.
    const struct {
        const char* name;
        std::vector<std::string> params;
        int state;
        File file;
        Pend pend;
        // State, action and answer flag are separate because a request can be answered without
        // moving the record, as in the error and conflict rows. The flag stays 0 where no answer
        // is sent yet.
        int new_state;
        uint32_t action;
        int32_t flag;        // answer flag (SA_PROCEED only)
        const char* report;  // nullptr: none
        int32_t code;
        bool journal;
        bool held;  // the request is kept in pp_cont and pcr_reqno
    } rows[] = {
        {"synced, unchanged: agree to transfer",
         {},
         SS_SYNCD,
         UNCHANGED,
         OTHER,
         W_PEER_XFER,
         SA_PROCEED,
         SMSG_FLAG_XFER,
         nullptr,
         0,
         false,
         false},
        {"synced, the content is here already",
         {},
         SS_SYNCD,
         UNCHANGED,
         SAME,
         SS_SYNCD,
         SA_PROCEED,
         SMSG_FLAG_SYNCD,
         "SYNCHRONIZED(exs)",
         REPORT_EXISTING,
         true,
         false},
        {"synced, changed here: cool off first",
         {},
         SS_SYNCD,
         CHANGED,
         OTHER,
         W_CSUM_PEND_PEER_CONT_REQ,
         SA_COOLOFF,
         0,
         nullptr,
         0,
         false,
         true},
        {"synced, changed here, policy never",
         {"overwritemethod=never"},
         SS_SYNCD,
         CHANGED,
         OTHER,
         SS_SYNCD,
         SA_PROCEED,
         SMSG_FLAG_SYNCD,
         "SYNCHRONIZED(skp)",
         REPORT_SKIPPED,
         true,
         true},
        {"synced, changed here, older policy, older peer file",
         {"overwritemethod=older"},
         SS_SYNCD,
         CHANGED,
         OLDER,
         SS_SYNCD,
         SA_PROCEED,
         SMSG_FLAG_SYNCD,
         "SYNCHRONIZED(skp)",
         REPORT_SKIPPED,
         true,
         true},
        {"synced, changed here, older policy, newer peer file",
         {"overwritemethod=older"},
         SS_SYNCD,
         CHANGED,
         OTHER,
         W_CSUM_PEND_PEER_CONT_REQ,
         SA_COOLOFF,
         0,
         nullptr,
         0,
         false,
         true},
        {"synced, changed here, older policy, peer mtime 0",
         {"overwritemethod=older"},
         SS_SYNCD,
         CHANGED,
         ZERO_MTIME,
         W_CSUM_PEND_PEER_CONT_REQ,
         SA_COOLOFF,
         0,
         nullptr,
         0,
         false,
         true},
        {"synced, changed here, bidi keeps no policy",
         {"direction=bidi", "overwritemethod=never"},
         SS_SYNCD,
         CHANGED,
         OTHER,
         W_CSUM_PEND_PEER_CONT_REQ,
         SA_COOLOFF,
         0,
         nullptr,
         0,
         false,
         true},
        {"synced, older policy, same content but a newer peer file",
         {"overwritemethod=older"},
         SS_SYNCD,
         UNCHANGED,
         SAME_NEWER,
         W_PEER_XFER,
         SA_PROCEED,
         SMSG_FLAG_XFER,
         nullptr,
         0,
         false,
         true},
        {"synced, older policy, same content, same mtime",
         {"overwritemethod=older"},
         SS_SYNCD,
         UNCHANGED,
         SAME,
         SS_SYNCD,
         SA_PROCEED,
         SMSG_FLAG_SYNCD,
         "SYNCHRONIZED(exs)",
         REPORT_EXISTING,
         true,
         false},
        {"synced, older policy, unchanged, older peer file",
         {"overwritemethod=older"},
         SS_SYNCD,
         UNCHANGED,
         OLDER,
         SS_SYNCD,
         SA_PROCEED,
         SMSG_FLAG_SYNCD,
         "SYNCHRONIZED(skp)",
         REPORT_SKIPPED,
         true,
         true},
        {"synced file missing here, bidi: conflict",
         {"direction=bidi"},
         SS_SYNCD,
         MISSING,
         OTHER,
         SS_CONFLICT,
         SA_PROCEED,
         SMSG_FLAG_CONFLICT,
         "CONFLICT",
         REPORT_CONFLICT,
         true,
         false},
        {"synced file missing here, one-way: transfer",
         {},
         SS_SYNCD,
         MISSING,
         OTHER,
         W_PEER_XFER,
         SA_PROCEED,
         SMSG_FLAG_XFER,
         nullptr,
         0,
         false,
         false},
        {"waiting for the transfer, unchanged",
         {},
         W_PEER_XFER,
         UNCHANGED,
         OTHER,
         W_PEER_XFER,
         SA_PROCEED,
         SMSG_FLAG_XFER,
         nullptr,
         0,
         false,
         false},
        {"our request waits, unchanged",
         {},
         W_CONT_REQ,
         UNCHANGED,
         OTHER,
         W_PEER_XFER,
         SA_PROCEED,
         SMSG_FLAG_XFER,
         nullptr,
         0,
         false,
         false},
        {"our request waits, content here already",
         {},
         W_CONT_REQ,
         UNCHANGED,
         SAME,
         SS_SYNCD,
         SA_PROCEED,
         SMSG_FLAG_SYNCD,
         "SYNCHRONIZED(exs)",
         REPORT_EXISTING,
         true,
         false},
        {"our request waits, changed",
         {},
         W_CONT_REQ,
         CHANGED,
         OTHER,
         W_CSUM_PEND_PEER_CONT_REQ,
         SA_COOLOFF,
         0,
         nullptr,
         0,
         false,
         true},
        {"our checksum runs, changed",
         {},
         W_CSUM,
         CHANGED,
         OTHER,
         W_CSUM_PEND_PEER_CONT_REQ,
         SA_NOP,
         0,
         nullptr,
         0,
         false,
         true},
        {"our request waits, file gone",
         {},
         W_CONT_REQ,
         MISSING,
         OTHER,
         SS_POTENTIAL_CONFLICT,
         SA_PROCEED,
         SMSG_FLAG_POTCONFL,
         "POTENTIALCONFLICT",
         REPORT_POTCONFL,
         true,
         false},
        {"our request waits, another file, node ids trusted",
         {},
         W_CONT_REQ,
         REPLACED,
         OTHER,
         W_PEER_XFER,
         SA_PROCEED,
         SMSG_FLAG_XFER,
         nullptr,
         0,
         false,
         false},
        {"our request waits, another file, node ids not trusted",
         {"no_scan_dir_rename=0"},
         W_CONT_REQ,
         REPLACED,
         OTHER,
         SS_POTENTIAL_CONFLICT,
         SA_PROCEED,
         SMSG_FLAG_POTCONFL,
         "POTENTIALCONFLICT",
         REPORT_POTCONFL,
         true,
         false},
        {"checksum and request of ours: held",
         {},
         W_CONT_REQ_W_CSUM,
         UNCHANGED,
         OTHER,
         W_CSUM_PEND_PEER_CONT_REQ,
         SA_NOP,
         0,
         nullptr,
         0,
         false,
         true},
        {"crossing requests, same content",
         {},
         W_CONT_RESP,
         CHANGED,
         OTHER,
         SS_HALF_SYNCD,
         SA_PROCEED,
         SMSG_FLAG_SYNCD,
         "SYNCHRONIZED(exs)",
         REPORT_EXISTING,
         true,
         false},
        {"crossing requests, different content",
         {},
         W_CONT_RESP,
         CHANGED,
         DIFFERENT,
         SS_HALF_CONFLICT,
         SA_PROCEED,
         SMSG_FLAG_CONFLICT,
         "CONFLICT",
         REPORT_CONFLICT,
         true,
         false},
        {"record in error",
         {},
         SS_ERROR,
         UNCHANGED,
         OTHER,
         SS_ERROR,
         SA_PROCEED,
         SMSG_FLAG_ERROR,
         "ERROR",
         REPORT_ERROR,
         false,
         false},
        {"record in potential conflict",
         {},
         SS_POTENTIAL_CONFLICT,
         UNCHANGED,
         OTHER,
         SS_POTENTIAL_CONFLICT,
         SA_PROCEED,
         SMSG_FLAG_POTCONFL,
         "POTENTIALCONFLICT",
         REPORT_POTCONFL,
         false,
         false},
        {"our update and content both wait",
         {},
         W_META_RESP_UP_W_CONT_RESP,
         UNCHANGED,
         OTHER,
         W_META_RESP_UP_W_CONT_RESP,
         SA_PROCEED,
         SMSG_FLAG_POTCONFL,
         "POTENTIALCONFLICT",
         REPORT_POTCONFL,
         false,
         false},
        {"record in conflict",
         {},
         SS_CONFLICT,
         UNCHANGED,
         OTHER,
         SS_CONFLICT,
         SA_PROCEED,
         SMSG_FLAG_CONFLICT,
         "CONFLICT",
         REPORT_CONFLICT,
         false,
         false},
        {"waiting for our transfer's result",
         {},
         W_XFER_RES,
         UNCHANGED,
         OTHER,
         W_XFER_RES,
         SA_PROCEED,
         SMSG_FLAG_CONFLICT,
         "CONFLICT",
         REPORT_CONFLICT,
         false,
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Settings act from the harness's construction on, so each row gets its own, which also
        // starts with no reports.
        Algo_harness h(row.params);
        Seed(h, row.state, row.file);
        // Both ids are read before the run and the record is found by id afterwards, independent
        // of its path.
        const uint64_t recid = Live(h, "/f").record_id;
        const uint64_t peer = Live(h, "/f").peer_rid;
        // Seeding may leave journal rows of its own, so only the growth is judged: one more row,
        // or none.
        const size_t journal = Journal(h).size();
        Algo_followup f;
        ASSERT_EQ(0, h.Run_peer(Request(h, row.pend), f));
        const Sdr r = By_id(h, recid);
        EXPECT_EQ(row.new_state, r.state);
        EXPECT_EQ(row.action, f.action);
        if (row.action == SA_PROCEED) {
            EXPECT_EQ(row.flag, f.resp_flag);
            EXPECT_EQ(recid, f.recid);
            EXPECT_EQ(peer, f.peer_recid);
        }
        // The answer has to wait for the file to come to rest. The node handed out names the file
        // to watch, with its path relative to the root.
        if (row.action == SA_COOLOFF) {
            ASSERT_NE(nullptr, f.cooloff_element);
            EXPECT_EQ(recid, f.cooloff_element->record_id);
            EXPECT_EQ("f", f.cooloff_element->relative_path);
        }
        // Testing the flag alone is enough, since in this table only proceeding rows carry it. The
        // record takes the peer's new content as pending, so the end of the transfer can be
        // checked against it.
        if (row.flag == SMSG_FLAG_XFER) {
            // The node the transfer writes to goes with the answer.
            ASSERT_NE(nullptr, f.cooloff_element);
            EXPECT_EQ(Full(h, "/f"), f.cooloff_element->full_path);
            EXPECT_EQ(Peer_pend(row.pend).size, r.p_cont.size);
            EXPECT_EQ(Peer_pend(row.pend).checksum, r.p_cont.checksum);
        }
        // A held request has to survive until the local checksum is known. The peer's content goes
        // to pp_cont, apart from p_cont, and the request number is kept so that the answer can
        // still be given.
        if (row.held) {
            EXPECT_EQ(Peer_pend(row.pend).size, r.pp_cont.size);
            EXPECT_EQ(Peer_pend(row.pend).checksum, r.pp_cont.checksum);
            EXPECT_EQ(41u, r.pcr_reqno);
        }
        const auto& results = h.Session().results;
        // A result is reported only once the request is settled for the moment; rows that agree to
        // a transfer or wait for a checksum must report nothing yet.
        if (row.report) {
            ASSERT_EQ(1u, results.size());
            EXPECT_EQ(row.report, results[0].state);
            EXPECT_EQ(row.code, results[0].code);
            EXPECT_EQ("/f", results[0].path);
        } else {
            EXPECT_TRUE(results.empty());
        }
        const auto entries = Journal(h);
        // The journal row has to carry the same flag as the answer, so that what is stored and
        // what the peer was told cannot differ.
        if (row.journal) {
            ASSERT_EQ(journal + 1, entries.size());
            EXPECT_EQ(SMSG_RESP_CONT, entries.back().op);
            EXPECT_EQ(row.flag, entries.back().flag);
            EXPECT_EQ(recid, entries.back().record_id);
        } else {
            EXPECT_EQ(journal, entries.size());
        }
        // A synchronised record tells the host a candidate was admitted.
        if (row.state == SS_SYNCD) {
            ASSERT_EQ(1u, h.Session().path_reports.size());
            const auto& admit = h.Session().path_reports[0];
            EXPECT_EQ(SYNC_EVENT_FILE_ADMIT_CANDIDATE, admit.event);
            EXPECT_EQ("C_MODIFY", admit.change);
            EXPECT_EQ("/f", admit.path);
            EXPECT_EQ("file", admit.type);
            // These are the agreed 3 bytes and time even in rows where the file on disk has 6
            // bytes or is missing, so the figures come from the record and not from the disk.
            EXPECT_EQ(3u, admit.size);
            EXPECT_EQ(static_cast<uint64_t>(kAgreedMtime), admit.mtime);
        } else {
            EXPECT_TRUE(h.Session().path_reports.empty());
        }
        Release_nodes(h, f);
    }
}

// An edit here that kept the size and moved the time within its second, on
// a record that knows the file's nanoseconds (the scan saw it as it was) or
// whose checksum of the edit runs: the peer's content waits for that
// checksum instead of overwriting the edit.
TEST(PeerContReq, AnEditWithinItsSecondIsNotOverwritten) {
    // 0.3 seconds, small enough to leave the whole-second time unchanged.
    constexpr long kWithinSecondNs = 300000000;
    const struct {
        const char* name;
        int state;
        uint32_t action;
    } rows[] = {
        {"synced, the scan knew the file's nanoseconds: cool off first", SS_SYNCD, SA_COOLOFF},
        {"our checksum runs", W_CSUM, SA_NOP},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Algo_harness h;
        Seed(h, row.state, UNCHANGED);
        // The file as the scan last saw it: its time to the nanosecond.
        ASSERT_EQ(0, h.Edit("/f", [](Sdr& r) {
            Sync_content seen = r.f_cont;
            // Records the nanoseconds as known and equal to 0. The edited file then has 300000000,
            // the only trace of the edit: "abd" is as long as "abc" and the second is the same.
            seen.mtime_ns = 0;
            r.Set_f_content(seen);
        }));
        Write(h, "/f", "abd");
        const struct timespec times[2] = {{static_cast<time_t>(kAgreedMtime), kWithinSecondNs},
                                          {static_cast<time_t>(kAgreedMtime), kWithinSecondNs}};
        // Done after Write, which would otherwise leave the current time on the file. The first
        // entry sets the access time, the second the modification time.
        ASSERT_EQ(0, utimensat(AT_FDCWD, Full(h, "/f").c_str(), times, 0));
        const uint64_t recid = Live(h, "/f").record_id;
        Algo_followup f;
        ASSERT_EQ(0, h.Run_peer(Request(h, OTHER), f));
        const Sdr r = By_id(h, recid);
        EXPECT_EQ(W_CSUM_PEND_PEER_CONT_REQ, r.state);
        EXPECT_EQ(row.action, f.action);
        EXPECT_EQ(Peer_pend(OTHER).size, r.pp_cont.size);
        EXPECT_EQ(41u, r.pcr_reqno);
        // The edit must still be on disk once the request has been handled, since the record alone
        // could look right with the file already overwritten.
        std::ifstream in(Full(h, "/f"));
        std::string text;
        std::getline(in, text);
        EXPECT_EQ("abd", text);
        Release_nodes(h, f);
    }
}

TEST(PeerContReq, CrossingRequestsSettleTheCurrentContent) {
    Algo_harness h;
    // Our open offer is (5, "sum-2", 1500000) and the peer's is (5, "sum-2", 2000000). Size and
    // checksum agree, so the differing time does not make this a conflict.
    Seed(h, W_CONT_RESP, CHANGED);
    Algo_followup f;
    ASSERT_EQ(0, h.Run_peer(Request(h, OTHER), f));
    const Sdr r = Live(h, "/f");
    EXPECT_EQ(SS_HALF_SYNCD, r.state);
    // The offered content becomes the current one and the pending slot is emptied. Left filled, it
    // would look like an offer that still waits for an answer.
    EXPECT_EQ(kOurPending.size, r.c_cont.size);
    EXPECT_EQ(kOurPending.checksum, r.c_cont.checksum);
    EXPECT_EQ(0u, r.p_cont.size);
    EXPECT_TRUE(r.p_cont.checksum.empty());
    // The report carries the content now agreed.
    ASSERT_EQ(1u, h.Session().results.size());
    EXPECT_EQ(kOurPending.size, h.Session().results[0].size);
}

TEST(PeerContReq, SkippedMessageIsJsonAndStillReadsSkipped) {
    // The file is changed here in both rows, so the policy decides. The reason strings are spelt
    // differently ("skip-" and "skipped-") and are compared exactly, so anything that reads them
    // depends on these spellings.
    const struct {
        const char* policy;
        Pend pend;
        const char* reason;
    } rows[] = {
        {"overwritemethod=never", OTHER, "skip-overwrite-never"},
        {"overwritemethod=older", OLDER, "skipped-overwrite-older"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.reason);
        Algo_harness h({row.policy});
        Seed(h, SS_SYNCD, CHANGED);
        Algo_followup f;
        ASSERT_EQ(0, h.Run_peer(Request(h, row.pend), f));
        const Sdr r = Live(h, "/f");
        EXPECT_EQ(std::string("{\"state\":\"skipped\",\"reason\":\"") + row.reason + "\"}", r.message);
        // The state has to be readable from the JSON again, because a later request relies on it:
        // a record whose message state is exactly "skipped" may differ from what the peer thinks
        // is current.
        EXPECT_EQ("skipped", Sdr_message_state(r).state);
        ASSERT_EQ(1u, h.Session().results.size());
        EXPECT_EQ(r.message, h.Session().results[0].message);
        Release_nodes(h, f);
    }
}

TEST(PeerContReq, ChecksEveryRequestPasses) {
    // One fault per row. The switch below damages either the request's ids, its current content or
    // the stored record, and leaves everything else valid, so a failing row points to a single
    // check.
    enum Fault {
        IDS,
        NO_PATH,
        A_DIRECTORY,
        CURRENT_DIFFERS,
        ALREADY_HERE,
        SKIP_EXCUSES,
        LONGER_SKIP,
        PARENT_CONFLICT,
        NO_PARENT
    };
    const struct {
        const char* name;
        Fault fault;
        int new_state;
        int32_t flag;
        const char* report;
        const char* line;
        // The default lets rows omit the last value. Only the row where the peer offers what is
        // already here sets it, to SAME.
        Pend pend = OTHER;
    } rows[] = {
        {"ids do not match", IDS, SS_ERROR, SMSG_FLAG_ERROR, "ERROR", "Record ids do not match"},
        {"no file-system path", NO_PATH, SS_CONFLICT, SMSG_FLAG_CONFLICT, "CONFLICT",
         "Expected valid filesys meta path"},
        {"not a file", A_DIRECTORY, SS_CONFLICT, SMSG_FLAG_CONFLICT, "CONFLICT",
         "Found snapshot record of type FT_DIR"},
        {"current contents differ", CURRENT_DIFFERS, SS_CONFLICT, SMSG_FLAG_CONFLICT, "CONFLICT",
         "Current content stats differ current=[3,'sum-1',1000000,"},
        // A peer killed before it recorded its own transfer's end offers
        // the content again: it is here already.
        {"the peer's new content is the current one here", ALREADY_HERE, SS_SYNCD, SMSG_FLAG_SYNCD, "SYNCHRONIZED(exs)",
         nullptr, SAME},
        {"a skip excuses differing contents", SKIP_EXCUSES, W_PEER_XFER, SMSG_FLAG_XFER, nullptr, nullptr},
        {"only exactly \"skipped\" excuses", LONGER_SKIP, SS_CONFLICT, SMSG_FLAG_CONFLICT, "CONFLICT",
         "Current content stats differ"},
        {"parent in conflict", PARENT_CONFLICT, SS_CONFLICT, SMSG_FLAG_CONFLICT, "CONFLICT", "Parent is in conflict"},
        {"parent record unreadable", NO_PARENT, SS_ERROR, SMSG_FLAG_ERROR, "ERROR", "Can't find parent record ID 0"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Algo_harness h;
        Seed(h, SS_SYNCD, UNCHANGED);
        Algo_harness::Ids ids = h.Ids_of("/f");
        const uint64_t recid = ids.recid;
        Sync_content peercurr(3, "sum-1", kAgreedMtime, 0);
        switch (row.fault) {
        // The record is still found by this side's id, but the peer id in the request no longer
        // fits the one stored in it.
        case IDS: ids.peer_recid += 100; break;
        // Clears the file-system metadata and with it the path. From here on the record cannot be
        // looked up as "/f", which is why its id was copied beforehand.
        case NO_PATH: ASSERT_EQ(0, h.Edit("/f", [](Sdr& r) { r.Set_f_meta(Sync_meta()); })); break;
        case A_DIRECTORY:
            ASSERT_EQ(0, h.Edit("/f", [](Sdr& r) {
                Sync_meta m = r.f_meta;
                m.type = FT_DIR;
                r.Set_f_meta(m);
            }));
            break;
        case CURRENT_DIFFERS:
        // The peer claims (9, "sum-0", 1) as current while the record holds (3, "sum-1", 1000000).
        // That is a conflict when it offers other content, but not when its new content is what
        // the record already has.
        case ALREADY_HERE: peercurr = Sync_content(9, "sum-0", 1, 0); break;
        case SKIP_EXCUSES:
        case LONGER_SKIP:
            peercurr = Sync_content(9, "sum-0", 1, 0);
            ASSERT_EQ(0, h.Edit("/f", [&row](Sdr& r) {
                // The pair pins an exact comparison: "skipped" excuses the mismatch and the
                // transfer is agreed, while "skipped-now", which merely begins the same way, still
                // ends in conflict.
                r.Set_message(Message_state_reason(row.fault == SKIP_EXCUSES ? "skipped" : "skipped-now", "x"));
            }));
            break;
        // The file's own record is left untouched; the conflict of its parent alone must be enough
        // to refuse the content.
        case PARENT_CONFLICT: ASSERT_EQ(0, h.Edit("/", [](Sdr& r) { r.Set_state(SS_CONFLICT); })); break;
        case NO_PARENT:
            ASSERT_EQ(0, h.Edit("/f", [](Sdr& r) {
                Sync_meta m = r.c_meta;
                // No parent can be found under id 0. The link is changed in c_meta, and the
                // expected log line names that id.
                m.parentrid = 0;
                r.Set_c_meta(m);
            }));
            break;
        }
        Algo_followup f;
        ASSERT_EQ(0, h.Run_peer(h.Cont_req(ids, peercurr, Peer_pend(row.pend)), f));
        EXPECT_EQ(row.new_state, By_id(h, recid).state);
        EXPECT_EQ(SA_PROCEED, f.action);
        EXPECT_EQ(row.flag, f.resp_flag);
        EXPECT_EQ(recid, f.recid);
        // The answer returns the peer id as the request gave it, even in the row where it does not
        // fit the record, so that the peer can match the answer to its request.
        EXPECT_EQ(ids.peer_recid, f.peer_recid);
        if (row.report) {
            ASSERT_EQ(1u, h.Session().results.size());
            EXPECT_EQ(row.report, h.Session().results[0].state);
        }
        if (row.line) {
            EXPECT_NE(std::string::npos, h.Log().find(row.line)) << row.line;
        }
        // Whatever the checks find, the synchronised record's candidate was
        // admitted first.
        EXPECT_EQ(1u, h.Session().path_reports.size());
        Release_nodes(h, f);
    }
}

TEST(PeerContReq, IdsUnknownRecordsAndMissingItems) {
    Algo_harness h;
    Seed(h, SS_SYNCD, UNCHANGED);
    const Sdr before = Live(h, "/f");
    Algo_followup f;
    // Both ids 0: refused, nothing answered.
    Algo_harness::Ids none;
    EXPECT_EQ(ALGO_ERR_NO_RECORD, h.Run_peer(h.Cont_req(none, before.c_cont, Peer_pend(OTHER)), f));
    // Pins the number itself, so giving the constant another value fails here.
    EXPECT_EQ(0xB00D, ALGO_ERR_NO_RECORD);
    EXPECT_EQ(SA_NOP, f.action);
    EXPECT_NE(std::string::npos, h.Log().find("Invalid peer content request (locl_rec_id==0, peer_rec_id==0) "));
    // A record this side does not hold: answered as a conflict (unanswered,
    // the peer's session would wait for good), no change here.
    Algo_harness::Ids unknown;
    unknown.recid = 99999;
    unknown.peer_recid = before.peer_rid;
    // The ids come back unchanged, 99999 included, as there is no record to take them from.
    // Nothing is reported to the host, and the known record stays as it was.
    EXPECT_EQ(0, h.Run_peer(h.Cont_req(unknown, before.c_cont, Peer_pend(OTHER)), f));
    EXPECT_EQ(SA_PROCEED, f.action);
    EXPECT_EQ(SMSG_FLAG_CONFLICT, f.resp_flag);
    EXPECT_EQ(before.peer_rid, f.peer_recid);
    EXPECT_EQ(unknown.recid, f.recid);
    EXPECT_EQ(SS_SYNCD, Live(h, "/f").state);
    EXPECT_TRUE(h.Session().results.empty());
    // No item at all.
    {
        // Calls the handler directly, so the test has to hold the algorithm's mutex itself. The
        // block releases it before the next Run_peer.
        Scoped_mutex lock(h.Algo().Mutex());
        EXPECT_EQ(ALGO_ERR_INVALID, h.Algo().Process_peer_req_cont(nullptr, f));
    }
    // Known by the peer's id only: answered with this side's own id.
    f = Algo_followup();
    Algo_harness::Ids by_peer;
    by_peer.peer_recid = before.peer_rid;
    // The peer's commit version travels with the request and must be stored in the record, as the
    // check on 77 below shows.
    by_peer.pcv = 77;
    ASSERT_EQ(0, h.Run_peer(h.Cont_req(by_peer, before.c_cont, Peer_pend(OTHER)), f));
    EXPECT_EQ(SA_PROCEED, f.action);
    EXPECT_EQ(SMSG_FLAG_XFER, f.resp_flag);
    EXPECT_EQ(before.record_id, f.recid);
    EXPECT_EQ(before.peer_rid, f.peer_recid);
    EXPECT_EQ(77u, Live(h, "/f").peer_commit_version);
    Release_nodes(h, f);
}

TEST(PeerContReq, ARecordPathOutsideThePairTouchesNothing) {
    for (const char* bad : {"/../outside", "/a/../../outside"}) {
        SCOPED_TRACE(bad);
        Algo_harness h;
        Seed(h, SS_SYNCD, UNCHANGED);
        // Placed next to the synchronised folder, where "/../outside" would lead from its root.
        // The temporary stream closes at the end of the statement, so the 4 bytes are on disk
        // before the request runs.
        std::ofstream(h.Pair_root() + "/outside") << "keep";
        const uint64_t recid = Live(h, "/f").record_id;
        // Built before the edit, because the request takes its ids from the record found under
        // "/f", and that path is about to be replaced.
        Cont_req_update_item* request = Request(h, OTHER);
        ASSERT_EQ(0, h.Edit("/f", [bad](Sdr& r) {
            Sync_meta m = r.f_meta;
            m.path = bad;
            r.Set_f_meta(m);
        }));
        Algo_followup f;
        ASSERT_EQ(0, h.Run_peer(request, f));
        EXPECT_EQ(SMSG_FLAG_ERROR, f.resp_flag);
        // No node may be handed out, since a transfer would write through it to a path beyond the
        // folder. The untouched size of 4 below confirms that the neighbouring file was not opened
        // for writing.
        EXPECT_EQ(nullptr, f.cooloff_element);
        EXPECT_EQ(SS_ERROR, By_id(h, recid).state);
        struct stat st {};
        ASSERT_EQ(0, lstat((h.Pair_root() + "/outside").c_str(), &st));
        EXPECT_EQ(4, st.st_size);
    }
}

TEST(PeerContReq, CancelRequestTable) {
    // Three outcomes: the waiting states and SS_SYNCD go to SS_ERROR, records already in error or
    // conflict stay but are still reported, and states in which a cancel makes no sense, such as a
    // running checksum, return ALGO_ERR_INCONSISTENT and keep their state.
    const struct {
        int state;
        int rc;
        int new_state;
        bool report;
    } rows[] = {
        {W_CONT_RESP, 0, SS_ERROR, true},
        {W_CONT_REQ, 0, SS_ERROR, true},
        {W_PEER_XFER, 0, SS_ERROR, true},
        {SS_SYNCD, 0, SS_ERROR, true},
        {SS_ERROR, 0, SS_ERROR, true},
        {SS_CONFLICT, 0, SS_CONFLICT, true},
        {SS_POTENTIAL_CONFLICT, 0, SS_POTENTIAL_CONFLICT, true},
        {W_CSUM, ALGO_ERR_INCONSISTENT, W_CSUM, false},
        {W_XFER_RES, ALGO_ERR_INCONSISTENT, W_XFER_RES, false},
        {SS_HALF_SYNCD, ALGO_ERR_INCONSISTENT, SS_HALF_SYNCD, false},
    };
    for (const auto& row : rows) {
        std::ostringstream name;
        Print_sync_state(name, row.state);
        SCOPED_TRACE(name.str());
        Algo_harness h;
        Seed(h, row.state, UNCHANGED);
        Algo_harness::Ids ids = h.Ids_of("/f");
        ids.pcv = 55;
        Algo_followup f;
        EXPECT_EQ(row.rc, h.Run_peer(h.Cancel_req(ids), f));
        // A cancel is never answered in this table, not even when it is refused; only the return
        // value and the report tell the cases apart.
        EXPECT_EQ(SA_NOP, f.action);
        const Sdr r = Live(h, "/f");
        EXPECT_EQ(row.new_state, r.state);
        // A record it moves takes the peer's commit version along.
        if (row.rc == 0 && row.new_state != row.state) {
            EXPECT_EQ(55u, r.peer_commit_version);
        }
        if (row.report) {
            ASSERT_EQ(1u, h.Session().results.size());
            // The host is told "ERROR" even for a record that remains in conflict: the report
            // describes the cancelled request, not the record's state.
            EXPECT_EQ("ERROR", h.Session().results[0].state);
            EXPECT_EQ(REPORT_ERROR, h.Session().results[0].code);
        } else {
            EXPECT_TRUE(h.Session().results.empty());
            EXPECT_NE(std::string::npos, h.Log().find("but we are in unexpected state "));
        }
    }
    {
        // By the peer's id; an unknown record; no ids; no item.
        Algo_harness h;
        Seed(h, SS_SYNCD, UNCHANGED);
        Algo_harness::Ids by_peer;
        // Only the peer's id is filled in and this side's stays 0, so the record has to be found
        // through the peer's.
        by_peer.peer_recid = Live(h, "/f").peer_rid;
        Algo_followup f;
        EXPECT_EQ(0, h.Run_peer(h.Cancel_req(by_peer), f));
        EXPECT_EQ(SS_ERROR, Live(h, "/f").state);
        Algo_harness::Ids unknown;
        unknown.recid = 99999;
        EXPECT_EQ(ALGO_ERR_INCONSISTENT, h.Run_peer(h.Cancel_req(unknown), f));
        // With both ids 0 a cancel gives ALGO_ERR_INCONSISTENT, where a content request gives
        // ALGO_ERR_NO_RECORD.
        EXPECT_EQ(ALGO_ERR_INCONSISTENT, h.Run_peer(h.Cancel_req(Algo_harness::Ids()), f));
        // Taken only after the last Run_peer of this block, for the direct call that follows.
        Scoped_mutex lock(h.Algo().Mutex());
        EXPECT_EQ(ALGO_ERR_INVALID, h.Algo().Process_peer_req_cancel_err(nullptr, f));
    }
}

}  // namespace

namespace {

TEST(PeerContReq, DeduplicatedFileTakesThePeersTimes) {
    // The peer created "/new" first (a record without a local file); its
    // content is already here in "/src", so a copy stands in for the
    // transfer, and the copy carries the peer's modification time.
    for (const bool keep_mtime : {true, false}) {
        SCOPED_TRACE(keep_mtime ? "modification time kept" : "modification time not kept");
        Algo_harness h({"dedup=copy", std::string("preserve_modification_time=") + (keep_mtime ? "1" : "0")});
        ASSERT_EQ(0, h.Make_synced("/"));
        Write(h, "/src", "shared bytes");
        Touch(h, "/src", 1100000);
        // "sum-x" together with the 12 bytes of "shared bytes" is what the request below offers
        // for /new; the match is what lets a local copy replace the transfer.
        ASSERT_EQ(0, h.Make_synced("/src", "sum-x"));
        Write(h, "/new", "");
        ASSERT_EQ(0, h.Make_synced("/new"));
        // The ids and the agreed content are read while the record is still in its plain
        // synchronised form; the request must present them as the peer knows them.
        const Algo_harness::Ids ids = h.Ids_of("/new");
        const Sync_content agreed = Live(h, "/new").c_cont;
        ASSERT_EQ(0, h.Edit("/new", [](Sdr& r) {
            // Node id 0 and the removed file make this a record that has no local file yet. The
            // peer's modification time is put into the pending metadata as 1234567, unlike the
            // 1100000 of the content, so the final check shows which of the two the copy receives.
            r.Set_nodeid(0);
            r.Set_state(W_CONT_REQ);
            Sync_meta peer = r.c_meta;
            peer.mtime = 1234567;
            r.Set_p_meta(peer);
        }));
        ASSERT_EQ(0, unlink(Full(h, "/new").c_str()));
        Algo_followup f;
        // Size 12 and "sum-x" match /src. No data has to travel, and the peer is told at once that
        // the file is synchronised.
        ASSERT_EQ(0, h.Run_peer(h.Cont_req(ids, agreed, Sync_content(12, "sum-x", 1100000, 0)), f));
        EXPECT_EQ(SA_PROCEED, f.action);
        EXPECT_EQ(SMSG_FLAG_SYNCD, f.resp_flag);
        // Marks the answer as settled by a copy. In a refusal to a one-way sender the same field
        // carries a number of folders instead, as the tests further down check.
        EXPECT_EQ(1, f.deduped);
        EXPECT_EQ(SS_SYNCD, By_id(h, ids.recid).state);
        ASSERT_FALSE(h.Session().results.empty());
        EXPECT_EQ("SYNCHRONIZED(ddp)", h.Session().results.back().state);
        struct stat st {};
        ASSERT_EQ(0, lstat(Full(h, "/new").c_str(), &st));
        EXPECT_EQ(12, st.st_size);
        if (keep_mtime) {
            // The time has to be that of the peer's metadata, neither the source file's nor the
            // moment of the copy. With the setting off it is only required to be something else.
            EXPECT_EQ(1234567, st.st_mtime);
        } else {
            EXPECT_NE(1234567, st.st_mtime);
        }
        // Journalled as the answer it gave.
        Snap_journal journal;
        ASSERT_EQ(0, h.Snap().Read_journal(journal));
        ASSERT_FALSE(journal.entries.empty());
        EXPECT_EQ(SMSG_FLAG_SYNCD, journal.entries.back().flag);
        Release_nodes(h, f);
    }
}

}  // namespace

namespace {

TEST(PeerContReq, AFailedCommitAnswersNothing) {
    // The store refuses to settle a record without a peer id.
    Algo_harness h;
    Seed(h, SS_SYNCD, UNCHANGED);
    Algo_harness::Ids ids = h.Ids_of("/f");
    // Request and record both say 0, so the ids agree and the handler gets past that check as far
    // as the commit.
    ids.peer_recid = 0;
    ASSERT_EQ(0, h.Edit("/f", [](Sdr& r) {
        r.Set_peer_rid(0);
        r.Set_state(W_CONT_REQ);
    }));
    Algo_followup f;
    // The content is here already: SS_SYNCD, which cannot be committed.
    const int rc = h.Run_peer(h.Cont_req(ids, Sync_content(3, "sum-1", kAgreedMtime, 0), Peer_pend(SAME)), f);
    EXPECT_EQ(ALGO_ERR_INVALID, rc);
    // The new state must not stay behind when it could not be stored: the record still waits as
    // before, and the error goes to the caller instead of an answer to the peer.
    EXPECT_EQ(W_CONT_REQ, By_id(h, ids.recid).state);
    EXPECT_EQ(nullptr, f.cooloff_element);
    EXPECT_NE(std::string::npos, h.Log().find("Sync_algo::Process_peer_req_cont: Commit_node() failed"));
}

}  // namespace

namespace {

// /d/s/f with its folders, synchronised, then `removed` (one of them) taken
// away here.
void Synced_then_removed_here(Algo_harness& h, const char* removed) {
    // The records are made from the root downwards, after the whole tree has been written and the
    // file has its agreed time. The removal then happens on disk only, so the records still
    // describe what both sides agreed on.
    ASSERT_EQ(0, h.Make_synced("/"));
    Make_dir(h, "/d");
    Make_dir(h, "/d/s");
    Write(h, "/d/s/f", "abc");
    Touch(h, "/d/s/f", kAgreedMtime);
    ASSERT_EQ(0, h.Make_synced("/d"));
    ASSERT_EQ(0, h.Make_synced("/d/s"));
    ASSERT_EQ(0, h.Make_synced("/d/s/f", "sum-1"));
    std::error_code ec;
    // remove_all takes a single file as well as a folder, so one helper serves "/d", "/d/s" and
    // "/d/s/f". This overload reports through ec rather than throwing.
    std::filesystem::remove_all(Full(h, removed), ec);
    ASSERT_FALSE(ec) << ec.message();
}

}  // namespace

// A one-way receiver whose own change took a folder above the file away:
// the content is refused, nothing is made for it, and the answer counts the
// folders from the file's up to the outermost one gone here, so that the
// sender offers that folder again whole; the file's record stays as both
// sides agreed. A file gone alone is sent again, and a two-way side's
// conflict names no folder.
TEST(PeerContReq, OneWayReceiverRefusesAFileBelowAFolderGoneHere) {
    // The count runs from the file's own folder upwards: with /d removed, /d/s and /d are gone,
    // which gives 2; with /d/s removed it is 1; with only the file gone it is 0 and a transfer is
    // agreed. The two-way row also loses both folders but answers 0, because its conflict names
    // none.
    const struct {
        const char* name;
        const char* direction;
        const char* removed;  // here, after all was synchronised
        int32_t flag;
        uint8_t levels;  // the answer's byte
        int new_state;
    } rows[] = {
        {"both folders gone", "direction=pull", "/d", SMSG_FLAG_CONFLICT, 2, SS_SYNCD},
        {"inner folder gone", "direction=pull", "/d/s", SMSG_FLAG_CONFLICT, 1, SS_SYNCD},
        {"the file alone gone", "direction=pull", "/d/s/f", SMSG_FLAG_XFER, 0, W_PEER_XFER},
        {"two-way", "direction=bidi", "/d", SMSG_FLAG_CONFLICT, 0, SS_CONFLICT},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Algo_harness h({row.direction});
        // A failed ASSERT inside the helper would only leave the helper. The wrapper ends this
        // test too, instead of continuing with a half-built tree.
        ASSERT_NO_FATAL_FAILURE(Synced_then_removed_here(h, row.removed));
        Algo_harness::Ids ids = h.Ids_of("/d/s/f");
        ids.rq_no = 41;
        Algo_followup f;
        ASSERT_EQ(0, h.Run_peer(h.Cont_req(ids, Sync_content(3, "sum-1", kAgreedMtime, 0), Peer_pend(OTHER), 0), f));
        // Only this bit is tested, so the rows do not depend on what else the action carries.
        EXPECT_EQ(SA_PROCEED, f.action & SA_PROCEED);
        EXPECT_EQ(row.flag, f.resp_flag);
        // The field that says 1 for a copied file in the deduplication test holds the number of
        // missing folders here; the answer's flag decides how it is read.
        EXPECT_EQ(row.levels, f.deduped);
        // In the refused one-way rows the file's record stays in SS_SYNCD despite the conflict
        // answer; only the two-way side records the conflict.
        EXPECT_EQ(row.new_state, h.State("/d/s/f"));
        // Handling the request must not create the path again, which holds for the agreed transfer
        // as well, as no data has arrived yet.
        EXPECT_FALSE(Exists(h, row.removed));
        // The folders' records still say what both sides last agreed.
        EXPECT_EQ(SS_SYNCD, h.State("/d"));
        EXPECT_EQ(SS_SYNCD, h.State("/d/s"));
        Release_nodes(h, f);
    }
}

// The sending side was cut off before it read such a refusal, and offers the
// same edit again in the next session: the refusal comes again, counting the
// same folders, and not the conflict of a record the clean-up dropped, which
// names no folder and has the folder come back whole a session later.
TEST(PeerContReq, OneWayReceiverRefusesTheEditAgainInTheNextSession) {
    const struct {
        const char* name;
        const char* removed;  // here, after all was synchronised
        uint8_t levels;       // the answer's byte, both times
    } rows[] = {
        {"both folders gone", "/d", 2},
        {"inner folder gone", "/d/s", 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Algo_harness h({"direction=pull"});
        ASSERT_NO_FATAL_FAILURE(Synced_then_removed_here(h, row.removed));
        // Taken once, before the first request, and used in both sessions, so the record also has
        // to keep its ids when the snapshot is reopened.
        const Algo_harness::Ids ids = h.Ids_of("/d/s/f");
        for (int session = 0; session < 2; ++session) {
            SCOPED_TRACE(session == 0 ? "the answer lost" : "the next session");
            if (session > 0) {
                // Closes the first session and opens the next on the same harness. A record that
                // the refusal had altered or marked for clean-up would show here as another
                // answer.
                ASSERT_EQ(0, h.Reopen());
            }
            Algo_harness::Ids again = ids;
            // The offer comes as a new request, 41 and then 42, with the same content, so the
            // second refusal cannot come from a repeated number.
            again.rq_no = 41 + session;
            Algo_followup f;
            ASSERT_EQ(0,
                      h.Run_peer(h.Cont_req(again, Sync_content(3, "sum-1", kAgreedMtime, 0), Peer_pend(OTHER), 0), f));
            EXPECT_EQ(SA_PROCEED, f.action & SA_PROCEED);
            EXPECT_EQ(SMSG_FLAG_CONFLICT, f.resp_flag);
            EXPECT_EQ(row.levels, f.deduped);
            // Checked in both rounds: the record left in SS_SYNCD by the first refusal is what
            // makes the second count the same folders.
            EXPECT_EQ(SS_SYNCD, h.State("/d/s/f"));
            EXPECT_FALSE(Exists(h, row.removed));
            Release_nodes(h, f);
        }
    }
}
