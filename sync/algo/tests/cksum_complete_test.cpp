// The checksum completion over a real snapshot and a real local folder:
// every row of its tables (deleted records, a vanished file, failed
// checksums with the sharing retry, the three checksum waits and the peer's
// waiting content request), each as a case of a table, with the record's
// new state, the followup, the journal entry, the report and the log line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <sstream>

#include "local_change_support.h"
#include "sync_file_helpers.h"
#include "update_items.h"

using namespace local_change;

namespace {

// What the file shows when its checksum arrives; the record's start values
// (p_cont) are size 3 and mtime 1000 unless said otherwise.
enum File_now {
    SAME,     // "abc", mtime 1000
    EDITED,   // "xyz", mtime 1000: only the checksum tells
    GROWN,    // "abcdef", mtime 2000: changed since the checksum started
    TOUCHED,  // "abc", mtime 3000, seen so at the start
    GONE,
};

// Tests fill this by position (params, before, file, checksum), so a field added or moved among
// the first four would shift the values of the rows. The remaining fields are set by name where a
// case needs them.
struct Given {
    std::vector<std::string> params;
    int before;
    File_now file = SAME;
    // The checksum is handed over as if computed and is never calculated from the file's text. A
    // row must therefore pair it with the file state itself: C0 for unchanged text, another value
    // such as C1 for edited text.
    const char* checksum = "C0";  // the record's current checksum is C0
    int32_t error = 0;
    bool tobe_deleted = false;
    // The peer's waiting content request.
    uint64_t pp_size = 0;
    const char* pp_checksum = "";
    int64_t peer_mtime = 0;  // remembered request meta; 0: none
};

// Complete copies everything a test looks at into this struct, because the harness it creates is
// destroyed when it returns. Nothing in here may point into the snapshot, the session or the
// folder.
struct Outcome {
    int rc = 0;
    Sdr record;  // empty when the record is gone
    Algo_followup f;
    std::unique_ptr<Candidate_item> candidate;
    std::string log;
    std::vector<Tavela::Testing::Stand_in_session::Result> results;
    std::vector<Snap_journal_entry> journal;
    bool file_exists = false;
    uint64_t recid = 0, peer_rid = 0;
    // The value is read straight from the algorithm's retry map. It counts upwards: 1 after the
    // first sharing violation, 2 after the second, and -1 once the entry has been erased.
    int retries_left = -1;  // the record's sharing-retry counter, -1: none
};

// Any nonzero number would do: a pcr_reqno of 0 afterwards then proves that the request was
// cleared, not that it was never set.
constexpr uint64_t REQUEST_NO = 77;

// The record of /f as Make_synced writes it, but in a waiting state: with
// remove_after_xfer the store keeps no synchronised file records.
int Make_waiting(Algo_harness& h, uint8_t state) {
    struct stat st {};
    // The file must already exist, because the record takes its node id, mode, owner and times
    // from the real inode.
    if (lstat(Full(h, "/f").c_str(), &st) != 0) return -1;
    Sdr record;
    record.Set_nodeid(st.st_ino);
    record.Set_peer_rid(h.Next_peer_id());
    record.Set_state(state);
    const Sync_meta meta(FT_FILE, 0, "/f", static_cast<uint32_t>(st.st_mode), Xattrs_ref(), st.st_uid, st.st_gid,
                         st.st_mtime, st.st_atime, st.st_ctime);
    record.Set_c_meta(meta);
    record.Set_f_meta(meta);
    // Current and file content start out equal (size 3, C0, mtime 1000), so a later difference
    // comes from the file or the checksum of the case.
    record.Set_c_content(Sync_content(3, "C0", 1000, 1));
    record.Set_f_content(Sync_content(3, "C0", 1000, 1));
    // SS_NIL is passed as the state before the commit, since this record is new to the snapshot.
    return h.Snap().Commit_node(SS_NIL, &record, false);
}

// Runs one case: build the folder and record, put the record into its start state, change the
// file, hand the element to Process_cksum_complete, then collect the effects. With reuse set, the
// caller's harness is used and the whole setup is skipped, so the caller must have prepared file
// and record. It returns void because gtest's ASSERT macros need that; the result goes into out.
void Complete(const Given& s, Outcome& out, Algo_harness* reuse = nullptr) {
    std::unique_ptr<Algo_harness> own;
    if (!reuse) own.reset(new Algo_harness(s.params));
    Algo_harness& h = reuse ? *reuse : *own;
    if (!reuse) {
        ASSERT_EQ(0, h.Make_synced("/"));
        Write(h, "/f", "abc");
        Touch(h, "/f", 1000);
        // The parameter is matched as exact text, so a case must spell it "remove_after_xfer=1" to
        // get its record from Make_waiting instead of Make_synced.
        if (std::find(s.params.begin(), s.params.end(), "remove_after_xfer=1") != s.params.end())
            ASSERT_EQ(0, Make_waiting(h, static_cast<uint8_t>(s.before)));
        else
            ASSERT_EQ(0, h.Make_synced("/f", "C0"));
    }
    // A reused session still holds the reports of earlier attempts. Remembering the count lets the
    // outcome carry only those of this call.
    const size_t results_before = h.Session().results.size();
    Snap_file_system_node* r = h.Algo().Snap()->Find_live_node_by_path("/f");
    if (!r) r = h.Algo().Snap()->Find_node_by_locl_rec_id(out.recid);
    ASSERT_NE(nullptr, r);
    out.recid = r->record_id;
    out.peer_rid = r->peer_rid;
    if (!reuse) {
        // The old state has to be read before Set_state overwrites it, because Commit_record takes
        // the state the record is leaving.
        const uint8_t entry = r->state;
        r->Set_state(static_cast<uint8_t>(s.before));
        // This is what the file showed when the checksum started. TOUCHED gets 3000 here, equal to
        // its later mtime, so it does not count as changed during the run, while the synchronised
        // content still says 1000. GROWN keeps 3 bytes and 1000 against 6 bytes and 2000 on disk,
        // which is the changed-while-running case.
        r->Set_p_content(Sync_content(3, "", s.file == TOUCHED ? 3000 : 1000, 1));
        if (s.tobe_deleted) r->Set_flag(SDR_FLAG_TOBE_DELETED, true);
        if (s.before == W_CSUM_PEND_PEER_CONT_REQ) {
            r->Set_pp_content(Sync_content(s.pp_size, s.pp_checksum, 5000, 1));
            // The request number must be in the record before the call, as the answer is checked
            // to carry the same number.
            r->Set_pcr_reqno(REQUEST_NO);
        }
        ASSERT_EQ(0, h.Algo().Commit_record(entry, r));
    }
    h.Algo().Snap()->Release_node(r);
    // Request metadata is looked up by the peer's record id, so it can only be entered once the
    // record has been read. A time of 0 leaves the map without an entry.
    if (s.peer_mtime) {
        Sync_meta meta;
        meta.mtime = s.peer_mtime;
        h.Algo().Request_metas()[out.peer_rid] = meta;
    }
    // The file changes only after the record is committed, so the record still holds the earlier
    // picture. GONE does nothing yet: the element below can only be found while the file exists.
    switch (s.file) {
    case SAME: break;
    case EDITED:
        Write(h, "/f", "xyz");
        // Writing sets a fresh mtime; setting it back to 1000 leaves size and time as recorded, so
        // a stat alone cannot reveal the edit.
        Touch(h, "/f", 1000);
        break;
    case GROWN:
        Write(h, "/f", "abcdef");
        Touch(h, "/f", 2000);
        break;
    case TOUCHED: Touch(h, "/f", 3000); break;
    case GONE: break;
    }
    // The element as the checksum processor hands it on.
    OS_file_system_node* e = h.Fs().Find_node("f");
    ASSERT_NE(nullptr, e);
    // The element is tied to the record by this id, and the completion finds the record through
    // it.
    e->record_id = out.recid;
    e->checksum = s.checksum;
    e->file_error = s.error;
    // The file is removed after its element was obtained, which reproduces a file that vanishes
    // between checksum and completion.
    if (s.file == GONE && Exists(h, "/f")) {
        ASSERT_EQ(0, unlink(Full(h, "/f").c_str()));
    }
    Candidate_item* candidate = nullptr;
    {
        // Process_cksum_complete is called with the algorithm's mutex held. The inner block gives
        // the lock back before the results are read.
        Scoped_mutex lock(h.Algo().Mutex());
        out.rc = h.Algo().Process_cksum_complete(e, out.f, candidate);
    }
    // The handler hands over a candidate it posts, and the outcome owns it from here; null means
    // none was posted.
    out.candidate.reset(candidate);
    h.Fs().Release_node(e);
    // The lookup goes by id and not by path, since the record may be gone, which yields an empty
    // one.
    out.record = By_id(h, out.recid);
    out.log = h.Log();
    out.results.assign(h.Session().results.begin() + static_cast<long>(results_before), h.Session().results.end());
    Snap_journal j;
    EXPECT_EQ(0, h.Snap().Read_journal(j));
    out.journal = j.entries;
    out.file_exists = Exists(h, "/f");
    auto retry = h.Algo().Sharing_retries().find(out.recid);
    out.retries_left = retry == h.Algo().Sharing_retries().end() ? -1 : retry->second;
    // A cool-off followup brings its own reference to a node, which must be released while the
    // harness still lives. The pointer is then cleared, so tests can check the action but not the
    // element.
    if (out.f.cooloff_element) {
        EXPECT_EQ(out.recid, out.f.cooloff_element->record_id);
        h.Fs().Release_node(out.f.cooloff_element);
        out.f.cooloff_element = nullptr;
    }
}

// The expected line is a fragment to be found anywhere in the log, and null skips that check. A
// report code of 0 or more also demands that exactly one report was made.
struct Expect {
    int rc;
    int after;  // SS_NIL: the record is gone
    uint32_t action;
    const char* line;
    int report = -1;  // the report code, -1 for none
};

// Each call uses a fresh harness, so rows cannot affect one another. The trace names the row by
// state, file, error and checksum, the file as its enum number.
void Check(const Given& s, const Expect& x) {
    std::ostringstream name;
    Print_sync_state(name, s.before) << " file " << s.file << " error " << s.error << " checksum " << s.checksum
                                     << (s.tobe_deleted ? " deleted" : "");
    SCOPED_TRACE(name.str());
    Outcome o;
    Complete(s, o);
    EXPECT_EQ(x.rc, o.rc);
    EXPECT_EQ(x.after, o.record.state);
    EXPECT_EQ(x.action, o.f.action);
    if (x.line) {
        EXPECT_NE(std::string::npos, o.log.find(x.line)) << x.line;
    }
    if (x.report < 0) {
        EXPECT_TRUE(o.results.empty());
    } else {
        ASSERT_EQ(1u, o.results.size());
        EXPECT_EQ(x.report, o.results[0].code);
    }
    // A cancel must tell the peer about the error and name the record by both ids, the local one
    // and the peer's, so this holds for every row that expects it.
    if (x.action == SA_CANCEL) {
        EXPECT_EQ(SMSG_FLAG_ERROR, o.f.msg_flag);
        EXPECT_EQ(o.recid, o.f.recid);
        EXPECT_EQ(o.peer_rid, o.f.peer_recid);
    }
}

// Rows refer to these vectors by pointer, and the retry test tells the session mode by comparing
// addresses, so they must remain two separate objects.
const std::vector<std::string> kOneTime = {"continuous=0"};
const std::vector<std::string> kContinuous = {"continuous=1"};

}  // namespace

TEST(CksumComplete, AChecksumForARecordThatIsGoneIsDropped) {
    Algo_harness h(kOneTime);
    ASSERT_EQ(0, h.Make_synced("/"));
    Write(h, "/f", "abc");
    OS_file_system_node* e = h.Fs().Find_node("f");
    // Only the root has a record here, so this id leads nowhere and the result has to be dropped
    // without an error.
    e->record_id = 4242;
    e->checksum = "C0";
    Algo_followup f;
    // Both outputs start with wrong values, so the test passes only if the handler resets them
    // itself. The candidate pointer is not a real one and must not be followed or freed.
    f.action = SA_PROCEED;
    Candidate_item* candidate = reinterpret_cast<Candidate_item*>(&f);  // must be emptied
    {
        Scoped_mutex lock(h.Algo().Mutex());
        EXPECT_EQ(0, h.Algo().Process_cksum_complete(e, f, candidate));
    }
    EXPECT_EQ(SA_NOP, f.action);
    EXPECT_EQ(nullptr, candidate);
    EXPECT_NE(std::string::npos, h.Log().find("record of checksummed file not found in DB. Maybe this or parent "
                                              "directory got deleted. Dropping checksum result"));
    h.Fs().Release_node(e);
}

// For a record marked as deleted, the checksum half of a double wait falls away and the other wait
// remains: W_CONT_REQ_W_CSUM becomes W_CONT_REQ. Plain W_CSUM has nothing else to wait for, so the
// record is removed and the deletion reported. Error and conflict states stay as they are.
TEST(CksumComplete, DeletedRecords) {
    struct Row {
        int before;
        Expect x;
    } rows[] = {
        {W_META_RESP_UP_W_CSUM, {0, W_META_RESP_UP, SA_NOP, "W_META_RESP_UP_W_CSUM -> W_META_RESP_UP"}},
        {W_META_RESP_RM_W_CSUM, {0, W_META_RESP_RM, SA_NOP, "W_META_RESP_RM_W_CSUM -> W_META_RESP_RM"}},
        {W_CONT_REQ_W_CSUM, {0, W_CONT_REQ, SA_NOP, "W_CONT_REQ_W_CSUM -> W_CONT_REQ"}},
        {W_CSUM, {0, SS_NIL, SA_NOP, "Removing record as DEL flag is set", REPORT_DELETED}},
        {SS_ERROR, {0, SS_ERROR, SA_NOP, "Not processing DEL node in SS_ERROR"}},
        {SS_CONFLICT, {0, SS_CONFLICT, SA_NOP, "Not processing DEL node in SS_CONFLICT"}},
        {SS_POTENTIAL_CONFLICT, {0, SS_POTENTIAL_CONFLICT, SA_NOP, "Not processing DEL node in SS_POTENTIAL"}},
        {SS_HALF_CONFLICT, {0, SS_HALF_CONFLICT, SA_NOP, "Not processing DEL node in SS_HALF_CONFLICT"}},
        {W_CONT_RESP, {ALGO_ERR_INCONSISTENT, W_CONT_RESP, SA_NOP, "Unexpected state W_CONT_RESP"}},
    };
    for (const Row& row : rows) {
        Given s{kOneTime, row.before};
        s.tobe_deleted = true;
        Check(s, row.x);
    }
}

// The session mode decides. A one-time session turns the waits into SS_ERROR and cancels at the
// peer. A continuous one keeps W_CSUM and W_META_RESP_UP_W_CSUM for a deferred checksum, but moves
// the waits that involve a content request to SS_POTENTIAL_CONFLICT. No row expects a report.
TEST(CksumComplete, AFileMissingAtCompletion) {
    struct Row {
        const std::vector<std::string>* params;
        int before;
        Expect x;
    } rows[] = {
        {&kContinuous,
         W_META_RESP_UP_W_CSUM,
         {0, W_META_RESP_UP_W_CSUM, SA_NOP,
          "Mark for deferred checksum, "
          "W_META_RESP_UP_W_CSUM -> W_META_RESP_UP_W_CSUM"}},
        {&kContinuous, W_CSUM, {0, W_CSUM, SA_NOP, "Mark for deferred checksum, W_CSUM -> W_CSUM"}},
        {&kOneTime,
         W_META_RESP_UP_W_CSUM,
         {0, SS_ERROR, SA_CANCEL,
          "Mark error. W_META_RESP_UP_W_CSUM -> SS_ERROR. "
          "Request peer to set ERROR"}},
        {&kOneTime, W_CSUM, {0, SS_ERROR, SA_CANCEL, "Mark error. W_CSUM -> SS_ERROR. Request peer to set ERROR"}},
        {&kContinuous,
         W_CONT_REQ_W_CSUM,
         {0, SS_POTENTIAL_CONFLICT, SA_NOP,
          "On checksum done, path not found. "
          "W_CONT_REQ_W_CSUM -> SS_POTENTIAL_CONFLICT"}},
        {&kContinuous, W_CSUM_PEND_PEER_CONT_REQ, {0, SS_POTENTIAL_CONFLICT, SA_NOP, "-> SS_POTENTIAL_CONFLICT"}},
        {&kOneTime,
         W_CONT_REQ_W_CSUM,
         {0, SS_ERROR, SA_CANCEL,
          "On checksum done, path not found. W_CONT_REQ_W_CSUM "
          "-> SS_ERROR. Request peer to set ERROR"}},
        {&kOneTime, W_CSUM_PEND_PEER_CONT_REQ, {0, SS_ERROR, SA_CANCEL, "-> SS_ERROR. Request peer to set ERROR"}},
        {&kOneTime, SS_ERROR, {0, SS_ERROR, SA_CANCEL, "Stay in SS_ERROR. Request peer to set ERROR"}},
        {&kContinuous, SS_ERROR, {ALGO_ERR_INCONSISTENT, SS_ERROR, SA_NOP, "state is SS_ERROR"}},
        {&kOneTime, W_CONT_RESP, {ALGO_ERR_INCONSISTENT, W_CONT_RESP, SA_NOP, "Invalid state W_CONT_RESP"}},
    };
    for (const Row& row : rows) {
        Given s{*row.params, row.before, GONE};
        Check(s, row.x);
    }
    // The deferred-checksum flag of the continuous rows.
    Outcome o;
    // The table compares states only, and here the state stays W_CSUM, so the flag is the visible
    // sign that the checksum was put off.
    Complete({kContinuous, W_CSUM, GONE}, o);
    EXPECT_TRUE(o.record.deferred_csum);
}

// A checksum counts as failed when an error is set or when the text is empty, even with error 0.
// Every row ends in SS_ERROR with a report, but the followup differs: usually a cancel, nothing
// for W_CSUM in the continuous row, and an answer where the peer's request is waiting.
TEST(CksumComplete, FailedChecksums) {
    struct Row {
        const std::vector<std::string>* params;
        int before;
        int32_t error;
        const char* checksum;
        Expect x;
    } rows[] = {
        {&kOneTime,
         W_CSUM,
         SYNC_FILE_CHECKSUM_ERROR,
         "",
         {0, SS_ERROR, SA_CANCEL,
          "Error 1 during checksum. Computed "
          "checksum = []. Marking error in db. "
          "W_CSUM -> SS_ERROR",
          REPORT_ERROR}},
        {&kOneTime, W_CSUM, 0, "", {0, SS_ERROR, SA_CANCEL, "Error 0 during checksum", REPORT_ERROR}},
        {&kContinuous, W_CSUM, SYNC_FILE_INVALID_PATH, "", {0, SS_ERROR, SA_NOP, "Marking error in db.", REPORT_ERROR}},
        {&kContinuous,
         W_META_RESP_UP_W_CSUM,
         SYNC_FILE_ACCESS_DENIED,
         "",
         {0, SS_ERROR, SA_CANCEL, "Error 4 during", REPORT_ERROR}},
        {&kOneTime,
         W_CONT_REQ_W_CSUM,
         SYNC_FILE_COOLOFF_MAX_TIME,
         "",
         {0, SS_ERROR, SA_CANCEL, "Error 6 during", REPORT_ERROR}},
        {&kOneTime,
         W_CSUM_PEND_PEER_CONT_REQ,
         SYNC_FILE_SHARING_VIOLATION,
         "",
         {0, SS_ERROR, SA_PROCEED,
          "]. Respond with error. "
          "W_CSUM_PEND_PEER_CONT_REQ -> SS_ERROR",
          REPORT_ERROR}},
    };
    for (const Row& row : rows) {
        Given s{*row.params, row.before};
        s.error = row.error;
        s.checksum = row.checksum;
        Check(s, row.x);
    }
    // The error report carries the error's name; the waiting request is
    // answered with an error and forgotten.
    Given s{kOneTime, W_CSUM_PEND_PEER_CONT_REQ};
    s.error = SYNC_FILE_SHARING_VIOLATION;
    s.checksum = "";
    // The table rows leave the peer's content at size 0. Setting 3 here makes the later check for
    // 0 show that it was really cleared.
    s.pp_size = 3;
    s.pp_checksum = "C0";
    Outcome o;
    Complete(s, o);
    EXPECT_EQ(SMSG_FLAG_ERROR, o.f.resp_flag);
    EXPECT_EQ(REQUEST_NO, o.f.resp_rq_no);
    EXPECT_EQ(0u, o.record.pcr_reqno);
    EXPECT_EQ(0u, o.record.pp_cont.size);
    ASSERT_EQ(1u, o.results.size());
    EXPECT_EQ("ERROR", o.results[0].state);
    EXPECT_NE(std::string::npos, o.results[0].message.find("Sharing violation")) << o.results[0].message;
}

TEST(CksumComplete, ALockedFileIsRetriedSharingRetryMaxTimesThenMarkedError) {
    for (const auto* params : {&kOneTime, &kContinuous}) {
        // With a maximum of 2, the first two violations go back to cool-off and the third marks
        // the error, hence three attempts. The cool-off time must be nonzero, as the last case of
        // this test shows.
        std::vector<std::string> p = *params;
        p.push_back("sharing_retry_max=2");
        p.push_back("cooloff=3");
        const bool continuous = params == &kContinuous;
        SCOPED_TRACE(continuous ? "continuous" : "one-time");
        Algo_harness h(p);
        ASSERT_EQ(0, h.Make_synced("/"));
        Write(h, "/f", "abc");
        Touch(h, "/f", 1000);
        ASSERT_EQ(0, h.Make_synced("/f", "C0"));
        Given s{p, W_CSUM};
        s.error = SYNC_FILE_SHARING_VIOLATION;
        s.checksum = "";
        // One harness serves all attempts because the retry counter lives in the algorithm object;
        // a fresh harness would start counting anew each time.
        for (int attempt = 1; attempt <= 3; ++attempt) {
            SCOPED_TRACE(attempt);
            Outcome o;
            // Complete skips its setup for a reused harness, so the first attempt puts the record
            // into W_CSUM here. Later attempts rely on the record having stayed in that state.
            if (attempt == 1) {
                Snap_file_system_node* r = h.Algo().Snap()->Find_live_node_by_path("/f");
                const uint8_t entry = r->state;
                r->Set_state(W_CSUM);
                // The flag is set on purpose, so that finding it false after the first attempt
                // proves the retry cleared it.
                r->Set_flag(SDR_FLAG_DEFERRED_CSUM, true);
                ASSERT_EQ(0, h.Algo().Commit_record(entry, r));
                h.Algo().Snap()->Release_node(r);
            }
            Complete(s, o, &h);
            if (attempt <= 2) {
                EXPECT_EQ(W_CSUM, o.record.state);
                EXPECT_EQ(SA_COOLOFF, o.f.action);
                EXPECT_FALSE(o.record.deferred_csum);
                EXPECT_EQ(attempt, o.retries_left);
                EXPECT_TRUE(o.results.empty());
                // The number in the message follows the session mode and not the attempt: 1 for
                // continuous and 2 for one-time, in both retries.
                EXPECT_NE(std::string::npos, o.log.find(continuous ? "]. Sharing violation(1) - back to cooloff"
                                                                   : "]. Sharing violation(2) - back to cooloff"));
            } else {
                EXPECT_EQ(SS_ERROR, o.record.state);
                EXPECT_EQ(SA_CANCEL, o.f.action);
                EXPECT_EQ(SMSG_FLAG_ERROR, o.f.msg_flag);
                // Giving up also erases the counter, so no old count remains for this record.
                EXPECT_EQ(-1, o.retries_left);
                ASSERT_EQ(1u, o.results.size());
                EXPECT_EQ(REPORT_ERROR, o.results[0].code);
            }
        }
    }
    // Without a cool-off time there is no retry.
    Given s{{"continuous=0", "cooloff=0"}, W_CSUM};
    s.error = SYNC_FILE_SHARING_VIOLATION;
    s.checksum = "";
    Check(s, {0, SS_ERROR, SA_CANCEL, "Marking error in db.", REPORT_ERROR});
}

// The rows follow two questions in order. Does the file still show the size and mtime from the
// start? If not, the record keeps its state and cools off again, whatever the checksum says. If
// so, is the content the synchronised one? C1 against C0 asks the peer to take new content, while
// C0 only ends the checksum wait.
TEST(CksumComplete, TheThreeChecksumWaits) {
    struct Row {
        int before;
        File_now file;
        const char* checksum;
        Expect x;
    } rows[] = {
        // Changed again while the checksum ran.
        {W_CSUM, GROWN, "C1", {0, W_CSUM, SA_COOLOFF, "Need cooloff again, cont changed W_CSUM -> W_CSUM"}},
        {W_META_RESP_UP_W_CSUM, GROWN, "C1", {0, W_META_RESP_UP_W_CSUM, SA_COOLOFF, "Need cooloff again"}},
        {W_CONT_REQ_W_CSUM, GROWN, "C1", {0, W_CONT_REQ_W_CSUM, SA_COOLOFF, "Need cooloff again"}},
        // New content for the peer.
        {W_META_RESP_UP_W_CSUM,
         EDITED,
         "C1",
         {0, W_META_RESP_UP_W_CONT_RESP, SA_PROCEED,
          "Content change observed locally W_META_RESP_UP_W_CSUM -> "
          "W_META_RESP_UP_W_CONT_RESP"}},
        {W_CONT_REQ_W_CSUM, EDITED, "C1", {0, W_CONT_RESP, SA_PROCEED, "W_CONT_REQ_W_CSUM -> W_CONT_RESP"}},
        {W_CSUM, EDITED, "C1", {0, W_CONT_RESP, SA_PROCEED, "Content change observed locally W_CSUM -> W_CONT_RESP"}},
        // The synchronised content.
        {W_META_RESP_UP_W_CSUM, SAME, "C0", {0, W_META_RESP_UP, SA_NOP, "No change in checksum for path=/f"}},
        {W_CONT_REQ_W_CSUM, SAME, "C0", {0, W_CONT_REQ, SA_NOP, "Dropping metachange for path=/f"}},
        {W_CSUM, SAME, "C0", {0, SS_SYNCD, SA_NOP, "No change in checksum for path=/f"}},
        // A grown file whose checksum and size still match counts as equal.
        {W_CSUM, TOUCHED, "C0", {0, SS_SYNCD, SA_NOP, "Dropping metachange"}},
        // Given up or unexpected.
        {SS_ERROR, SAME, "C0", {0, SS_ERROR, SA_NOP, "Not processing cksumdone in SS_ERROR"}},
        {SS_CONFLICT, SAME, "C0", {0, SS_CONFLICT, SA_NOP, "Not processing cksumdone in SS_CONFLICT"}},
        {SS_POTENTIAL_CONFLICT, SAME, "C0", {0, SS_POTENTIAL_CONFLICT, SA_NOP, "Not processing cksumdone"}},
        {SS_HALF_CONFLICT, SAME, "C0", {0, SS_HALF_CONFLICT, SA_NOP, "Not processing cksumdone in SS_HALF_CONFLICT"}},
        {W_XFER_RES, SAME, "C0", {ALGO_ERR_INCONSISTENT, W_XFER_RES, SA_NOP, "Unexpected state W_XFER_RES"}},
    };
    for (const Row& row : rows) {
        Given s{kOneTime, row.before, row.file, row.checksum};
        Check(s, row.x);
    }
    // The content request carries old and new content.
    Outcome o;
    Complete({kOneTime, W_CSUM, EDITED, "C1"}, o);
    // The followup carries both sides of the change: C0 as last synchronised and C1 as just
    // computed. The record keeps C1 as pending and file content.
    EXPECT_EQ("C0", o.f.old_cont.checksum);
    EXPECT_EQ("C1", o.f.new_cont.checksum);
    EXPECT_EQ(3u, o.f.new_cont.size);
    EXPECT_EQ(o.record.nodeid, o.f.nodeid);
    EXPECT_EQ(o.recid, o.f.recid);
    EXPECT_EQ("C1", o.record.p_cont.checksum);
    EXPECT_EQ("C1", o.record.f_cont.checksum);
    // Cool off again with what the file shows now.
    Outcome again;
    Complete({kOneTime, W_CSUM, GROWN, "C1"}, again);
    // The record moves from 3 bytes and 1000 to 6 bytes and 2000. With the old values kept, the
    // next completion would see the same difference and cool off once more.
    EXPECT_EQ(6u, again.record.p_cont.size);
    EXPECT_EQ(2000, again.record.p_cont.mtime);
    EXPECT_EQ(2000, again.record.f_cont.mtime);
}

// The content is equal and only the mtime moved from 1000 to 3000. Both rows end synchronised; the
// remote-cache parameter decides whether a metadata change is posted or dropped.
TEST(CksumComplete, ATouchedFilePostsOneMetadataChangeWhenThePeerKeepsTimes) {
    struct Row {
        const char* remote_cache;
        bool posted;
    } rows[] = {{"1", true}, {"0", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.remote_cache);
        Outcome o;
        Complete({{"continuous=0", "preserve_modification_time=1", std::string("remote-cache=") + row.remote_cache},
                  W_CSUM,
                  TOUCHED,
                  "C0"},
                 o);
        EXPECT_EQ(SS_SYNCD, o.record.state);
        EXPECT_EQ(row.posted ? SA_PROCEED : SA_NOP, o.f.action);
        EXPECT_EQ(row.posted, o.candidate != nullptr);
        // The record is marked while its candidate is under way, and stays unmarked when none was
        // posted.
        EXPECT_EQ(row.posted, o.record.candidate_in_prog);
        if (row.posted) {
            EXPECT_EQ(C_METACHANGE, o.candidate->change);
            EXPECT_EQ("/f", o.candidate->path);
            EXPECT_EQ("/f", o.candidate->dst_path);
            EXPECT_EQ(o.recid, o.candidate->recid);
            EXPECT_EQ(3000, o.candidate->mtime);
            EXPECT_FALSE(o.candidate->from_scan);
            EXPECT_NE(std::string::npos, o.log.find("Metadata has changed, post C_METACHANGE for path=/f"));
        } else {
            // The current content takes the new mtime.
            EXPECT_EQ(3000, o.record.c_cont.mtime);
            EXPECT_NE(std::string::npos, o.log.find("Dropping metachange for path=/f"));
        }
    }
}

// Both cases start from a record written by Make_waiting, since this parameter is set. Equal
// content finishes the job and removes the local file; changed content needs another transfer, so
// the file must stay.
TEST(CksumComplete, RemoveAfterTransfer) {
    // Equal content: the record is synchronised and the local file goes.
    Outcome equal;
    Complete({{"continuous=0", "remove_after_xfer=1"}, W_CSUM, SAME, "C0"}, equal);
    EXPECT_EQ(0, equal.rc);
    EXPECT_FALSE(equal.file_exists);
    // New content of a file sent before: synchronised, then sent again as a
    // new file.
    Outcome changed;
    Complete({{"continuous=0", "remove_after_xfer=1"}, W_CSUM, EDITED, "C1"}, changed);
    EXPECT_EQ(0, changed.rc);
    EXPECT_EQ(SA_PROCEED, changed.f.action);
    ASSERT_NE(nullptr, changed.candidate);
    EXPECT_EQ(C_CREATE, changed.candidate->change);
    EXPECT_EQ("/f", changed.candidate->path);
    EXPECT_EQ("/", changed.candidate->parent_path);
    // The old record is deleted, so the new candidate refers to none and carries the parent path
    // instead, unlike a metadata change, which names its existing record.
    EXPECT_EQ(0u, changed.candidate->recid);
    EXPECT_EQ(FT_FILE, changed.candidate->ftype);
    EXPECT_TRUE(changed.candidate->from_scan);
    EXPECT_TRUE(changed.candidate->dst_path.empty());
    EXPECT_TRUE(changed.file_exists);
    EXPECT_NE(std::string::npos,
              changed.log.find("Content change observed locally. Deleting current record, then retransferring."));
}

// The handler compares the local file (3 bytes, C0) with what the peer asked to send. A mismatch
// such as 9 bytes and P9 is settled by the overwrite method: transfer, skip or conflict. With
// "older", even equal content is transferred, because the peer's time 5000 is later than the local
// 1000.
TEST(CksumComplete, ThePeersWaitingContentRequest) {
    struct Row {
        const char* what;
        const char* policy;
        File_now file;
        uint64_t pp_size;
        const char* pp_checksum;
        int64_t peer_mtime;
        int after;
        uint32_t action;
        int32_t resp_flag;
        int report;
        const char* line;
    } rows[] = {
        {"same content", "other", SAME, 3, "C0", 0, SS_SYNCD, SA_PROCEED, SMSG_FLAG_SYNCD, REPORT_EXISTING,
         "Local stat matches peer request. Replying syncd W_CSUM_PEND_PEER_CONT_REQ -> SS_SYNCD"},
        {"changed since start", "other", GROWN, 3, "C0", 0, W_CSUM_PEND_PEER_CONT_REQ, SA_COOLOFF, 0, -1,
         "Need cooloff again, cont changed W_CSUM_PEND_PEER_CONT_REQ -> W_CSUM_PEND_PEER_CONT_REQ"},
        {"overwrite", "always", SAME, 9, "P9", 0, W_PEER_XFER, SA_PROCEED, SMSG_FLAG_XFER, -1,
         "Local stat doesn't match peer request. Delete local file and proceed with transfer (overwrite-always)."},
        {"same content, older local", "older", SAME, 3, "C0", 5000, W_PEER_XFER, SA_PROCEED, SMSG_FLAG_XFER, -1,
         "(overwrite-older)"},
        {"skip", "never", SAME, 9, "P9", 0, SS_SYNCD, SA_PROCEED, SMSG_FLAG_SYNCD, REPORT_SKIPPED,
         "Local stat doesn't match peer request. Skip and report SYNCD (skip-overwrite-never)"},
        {"conflict", "other", SAME, 9, "P9", 0, SS_CONFLICT, SA_PROCEED, SMSG_FLAG_CONFLICT, REPORT_CONFLICT,
         "Replying conflict W_CSUM_PEND_PEER_CONT_REQ -> SS_CONFLICT"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Given s{
            {"continuous=0", std::string("overwritemethod=") + row.policy}, W_CSUM_PEND_PEER_CONT_REQ, row.file, "C0"};
        s.pp_size = row.pp_size;
        s.pp_checksum = row.pp_checksum;
        s.peer_mtime = row.peer_mtime;
        Outcome o;
        Complete(s, o);
        EXPECT_EQ(0, o.rc);
        EXPECT_EQ(row.after, o.record.state);
        EXPECT_EQ(row.action, o.f.action);
        EXPECT_NE(std::string::npos, o.log.find(row.line)) << row.line;
        if (row.report < 0) {
            EXPECT_TRUE(o.results.empty());
        } else {
            ASSERT_EQ(1u, o.results.size());
            EXPECT_EQ(row.report, o.results[0].code);
        }
        // The local file stays until a transfer's result.
        EXPECT_TRUE(o.file_exists);
        // Cooling off again leaves the peer's request open, so no answer may be journaled and the
        // response checks below do not apply.
        if (row.action != SA_PROCEED) {
            EXPECT_TRUE(o.journal.empty());
            continue;
        }
        EXPECT_EQ(row.resp_flag, o.f.resp_flag);
        EXPECT_EQ(REQUEST_NO, o.f.resp_rq_no);
        EXPECT_EQ(o.recid, o.f.recid);
        EXPECT_EQ(o.peer_rid, o.f.peer_recid);
        // Committed with a content-response journal entry.
        ASSERT_EQ(1u, o.journal.size());
        EXPECT_EQ(SMSG_RESP_CONT, o.journal[0].op);
        EXPECT_EQ(row.resp_flag, o.journal[0].flag);
        // Once the request is settled without a transfer, its number and content are cleared.
        // W_PEER_XFER is left out here because the transfer is still to come.
        if (row.after == SS_SYNCD || row.after == SS_CONFLICT) {
            EXPECT_EQ(0u, o.record.pcr_reqno);
            EXPECT_EQ(0u, o.record.pp_cont.size);
        }
        if (row.report == REPORT_SKIPPED) {
            // The skip reason is also kept in the record as JSON text, so the exact wording
            // matters, including the name of the overwrite method.
            EXPECT_EQ("{\"state\":\"skipped\",\"reason\":\"skip-overwrite-never\"}", o.record.message);
        }
        if (row.report == REPORT_EXISTING) {
            EXPECT_EQ("C0", o.record.c_cont.checksum);
        }
    }
}
