// Replies to the peer's requests, deduplication and the journal apply over a
// real pair: the state, flag, journal entry and report of each reply; copy,
// hard link and inode dedup producing the file; fallbacks to a transfer; and
// the peer's journal entries by flag.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "algo_harness.h"
#include "update_items.h"

using Tavela::Testing::Algo_harness;

namespace {

// The requests built below and the records made by Embryo share this id, so a request and its
// record refer to the same peer object. It also lets a record without a local file be stored,
// because a commit with neither a node id nor a peer id is refused.
constexpr uint64_t kPeerRid = 501;

// The result of lstat is not passed on: for a missing path the struct stays zero, with inode 0.
struct stat Lstat(const std::string& path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return st;
}

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// mrs is the request's sequence number; a journal entry written for the answer repeats it as
// meta_seq_no. The second meta adds the mode text, which the acknowledgement hands back in
// resp_meta.
Meta_req_update_item Meta_request(const std::string& path, uint64_t mrs = 33) {
    return Meta_req_update_item(EVI_INQ, SMSG_REQ_META, 7, SMSG_FLAG_CREATE, 0, kPeerRid, 70, 80, mrs,
                                Sync_meta(FT_FILE, 0, path), Sync_meta(FT_FILE, 0, path, "33188", Xattrs_ref()));
}

// Size and checksum describe the content the peer offers, and the search for a local duplicate
// goes by them. snid is the peer's own node id and ends up as peer_nodeid in the record; inode
// dedup uses it to recognise two names of one file.
Cont_req_update_item Cont_request(uint64_t size, const std::string& sum, int64_t mtime = 0, uint64_t snid = 77) {
    return Cont_req_update_item(EVI_INQ, SMSG_REQ_CONT, 8, SMSG_FLAG_MODIFY, 0, kPeerRid, 71, 81, Sync_content(),
                                Sync_content(size, sum, mtime, 0), Xattrs_ref(), Xattrs_ref(), snid);
}

// A record the peer's request made: no local file yet, the peer's id.
Snap_file_system_node* Embryo(Algo_harness& h, const std::string& path, uint8_t state = W_CONT_REQ) {
    Snap_file_system_node* r = h.Snap().New_absent_node();
    r->Set_peer_rid(kPeerRid);
    r->Set_state(state);
    r->Set_f_meta(Sync_meta(FT_FILE, 0, path));
    EXPECT_EQ(0, h.Snap().Commit_node(SS_NIL, r, false));
    // The record is returned still held. The caller either releases it or passes it to a
    // Helper_reply call, which takes it over; that is why tests that do so expect no outstanding
    // records afterwards without a release of their own.
    return r;
}

// Reads the stored journal anew on each call and returns a copy, so a vector from an earlier call
// does not follow later commits. New entries come last, which the use of back() relies on.
std::vector<Snap_journal_entry> Journal(Algo_harness& h) {
    Snap_journal j;
    EXPECT_EQ(0, h.Snap().Read_journal(j));
    return j.entries;
}

}  // namespace

// One file passes through three replies, and each step builds on the record left by the one
// before. The acknowledgement creates the record and writes no journal entry, the synchronised
// answer adds the first entry and the error the second.
TEST(AlgoReplies, EachReplyHelpersStateFlagJournalAndReport) {
    Algo_harness h({"overwritemethod=older"});
    h.Write("/f", "abc");

    // Acknowledge a create: W_CONT_REQ, no journal, the request's meta kept.
    auto req = Meta_request("/f");
    Algo_followup ack;
    Snap_file_system_node* r = h.Snap().New_absent_node();
    r->Set_f_meta(Sync_meta(FT_FILE, 0, "/f"));
    // The helper takes over both the record and the file node, so nothing is released here. The
    // counters at the end of the test would stay above zero if it kept either of them.
    ASSERT_EQ(0, h.Algo().Helper_reply_ack(r, h.Algo().Find_os_node("/f"), &req, ack));
    EXPECT_EQ(SA_PROCEED, ack.action);
    EXPECT_EQ(SMSG_FLAG_CREATEACK, ack.resp_flag);
    EXPECT_NE(0u, ack.recid);
    EXPECT_EQ(kPeerRid, ack.peer_recid);
    EXPECT_EQ("33188", ack.resp_meta.attrs);
    EXPECT_EQ(W_CONT_REQ, h.State("/f"));
    EXPECT_EQ(1u, h.Algo().Request_metas().count(kPeerRid));  // policy older remembers it
    EXPECT_TRUE(Journal(h).empty());

    // Synchronised answer to a content request: journal op RESP_CONT flag SYNCD.
    Algo_followup syncd;
    Cont_req_update_item creq = Cont_request(3, "x");
    ASSERT_EQ(0, h.Algo().Helper_reply_syncd_cont(h.Record("/f"), nullptr, &creq, syncd));
    EXPECT_EQ(SMSG_FLAG_SYNCD, syncd.resp_flag);
    EXPECT_EQ(SS_SYNCD, h.State("/f"));
    ASSERT_EQ(1u, Journal(h).size());
    EXPECT_EQ(SMSG_RESP_CONT, Journal(h)[0].op);
    EXPECT_EQ(SMSG_FLAG_SYNCD, Journal(h)[0].flag);
    // The answer to a content request carries no metadata sequence number. The error entry below
    // answers a metadata request instead and therefore holds that request's 33.
    EXPECT_EQ(0u, Journal(h)[0].meta_seq_no);

    // Error: journal op RESP_META flag ERROR with the request's sequence number.
    Algo_followup err;
    ASSERT_EQ(0, h.Algo().Helper_reply_error(h.Record("/f"), nullptr, &req, false, err));
    EXPECT_EQ(SMSG_FLAG_ERROR, err.resp_flag);
    EXPECT_EQ(SS_ERROR, h.State("/f"));
    EXPECT_EQ(SMSG_RESP_META, Journal(h).back().op);
    EXPECT_EQ(SMSG_FLAG_ERROR, Journal(h).back().flag);
    EXPECT_EQ(33u, Journal(h).back().meta_seq_no);

    const auto& res = h.Session().results;
    // Three replies but two reports: the acknowledgement only opens the exchange, so there is no
    // outcome to report yet.
    ASSERT_EQ(2u, res.size());
    EXPECT_EQ("SYNCHRONIZED(skp)", res[0].state);
    EXPECT_EQ(REPORT_SKIPPED, res[0].code);
    EXPECT_EQ("ERROR", res[1].state);
    EXPECT_EQ(REPORT_ERROR, res[1].code);
    EXPECT_EQ(0u, h.Snap().Outstanding());
    EXPECT_EQ(0u, h.Fs().Pending_nodes());
}

TEST(AlgoReplies, SyncdMetaByJournalFlagAndReportCode) {
    const struct {
        bool journal;
        int32_t code;
        const char* report;  // null: none
        bool kept;
    } cases[] = {
        {false, REPORT_SYNCD, nullptr, true},
        {true, REPORT_SYNCD, "SYNCHRONIZED", true},
        {true, REPORT_SKIPPED, "SYNCHRONIZED(skp)", true},
        {true, REPORT_DELETED, "SYNCHRONIZED(del)", false},
    };
    // The journal flag decides whether there is an entry and a report at all, and the code then
    // picks the wording of the report. REPORT_DELETED also removes the record: the reply then
    // carries record id 0 and State finds nothing, which shows as -1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        Algo_harness h;
        Snap_file_system_node* r = Embryo(h, "/m", W_META_RESP_CR);
        // Saved before the call, because the helper takes the record over and it must not be read
        // afterwards.
        const uint64_t id = r->record_id;
        auto req = Meta_request("/m", 44);
        Algo_followup f;
        ASSERT_EQ(0, h.Algo().Helper_reply_syncd_meta(r, nullptr, &req, false, c.journal, c.code, f));
        EXPECT_EQ(SMSG_FLAG_SYNCD, f.resp_flag);
        EXPECT_EQ(c.kept ? id : 0u, f.recid);
        EXPECT_EQ(c.kept ? SS_SYNCD : -1, h.State("/m"));
        EXPECT_EQ(c.journal ? 1u : 0u, Journal(h).size());
        if (c.journal) {
            EXPECT_EQ(SMSG_RESP_META, Journal(h)[0].op);
            EXPECT_EQ(SMSG_FLAG_SYNCD, Journal(h)[0].flag);
        }
        ASSERT_EQ(c.report ? 1u : 0u, h.Session().results.size());
        if (c.report) {
            EXPECT_EQ(c.report, h.Session().results[0].state);
        }
    }
}

TEST(AlgoReplies, AFailedCommitStillAnswersWithError) {
    Algo_harness h;
    // No node id and no peer id: the store refuses the commit.
    Snap_file_system_node* r = h.Snap().New_absent_node();
    r->Set_f_meta(Sync_meta(FT_FILE, 0, "/x"));
    auto req = Cont_request(1, "s");
    Algo_followup f;
    // The result and the reply are separate. The call reports the failed commit to its caller, yet
    // the follow-up is filled in completely with an error flag, so the peer gets an answer instead
    // of waiting for one.
    EXPECT_NE(0, h.Algo().Helper_reply_syncd_cont(r, nullptr, &req, f));
    EXPECT_EQ(SA_PROCEED, f.action);
    EXPECT_EQ(SMSG_FLAG_ERROR, f.resp_flag);
    EXPECT_NE(std::string::npos, h.Log().find("Sync_algo::Helper_reply_syncd_cont: Commit_node() failed"));
}

TEST(AlgoReplies, OverwriteSkipsWithAReasonOrDecidesNothing) {
    Algo_harness never({"overwritemethod=never"});
    never.Write("/f", "old");
    auto req = Cont_request(3, "new", 1);
    Algo_followup f;
    // A skip is answered as synchronised, since the exchange is over for both sides. That the
    // content was not taken shows only in the record's message, and the local file still reads
    // "old".
    ASSERT_EQ(0, never.Algo().Helper_reply_overwrite(Embryo(never, "/f"), never.Algo().Find_os_node("/f"), &req, f));
    EXPECT_EQ(SMSG_FLAG_SYNCD, f.resp_flag);
    Snap_file_system_node* r = never.Record("/f");
    EXPECT_EQ("{\"state\":\"skipped\",\"reason\":\"skip-overwrite-never\"}", r->message);
    never.Snap().Release_node(r);
    EXPECT_EQ("old", Read(never.Local_dir() + "/f"));

    Algo_harness conflict;
    conflict.Write("/f", "old");
    Algo_followup g;
    // No overwrite method is set here, so the helper decides nothing and returns ALGO_ERR_INVALID,
    // leaving the next step to the caller. It has still taken over the record and the file node,
    // as the two counters show; a caller must not use them again after this result.
    EXPECT_EQ(ALGO_ERR_INVALID, conflict.Algo().Helper_reply_overwrite(Embryo(conflict, "/f"),
                                                                       conflict.Algo().Find_os_node("/f"), &req, g));
    EXPECT_EQ(0u, conflict.Fs().Pending_nodes());
    EXPECT_EQ(0u, conflict.Snap().Outstanding());
}

// Both modes have to end with the same reply, record, journal entry and report, and without a
// cool-off element, as no transfer follows. They differ in one point: a hard link shares the
// source's inode, while a copy gets one of its own.
TEST(AlgoReplies, CopyAndHardlinkDedupProduceTheFile) {
    for (const char* mode : {"copy", "hardlink"}) {
        SCOPED_TRACE(mode);
        Algo_harness h({std::string("dedup=") + mode});
        h.Write("/src", "hello");
        ASSERT_EQ(0, h.Make_synced("/"));
        // "sum5" is a label, not a digest of the five bytes. The search matches the checksum text
        // kept in the record against the one in the request, so the two only have to be equal.
        ASSERT_EQ(0, h.Make_synced("/src", "sum5"));
        auto req = Cont_request(5, "sum5");
        Algo_followup f;
        ASSERT_EQ(0, h.Algo().Helper_reply_xfer(Embryo(h, "/dst"), h.Algo().Find_os_node("/dst"), &req, f));
        EXPECT_EQ(SA_PROCEED, f.action);
        EXPECT_EQ(SMSG_FLAG_SYNCD, f.resp_flag);
        EXPECT_EQ(1, f.deduped);
        EXPECT_EQ(nullptr, f.cooloff_element);
        EXPECT_EQ("hello", Read(h.Local_dir() + "/dst"));
        const bool same = Lstat(h.Local_dir() + "/dst").st_ino == Lstat(h.Local_dir() + "/src").st_ino;
        EXPECT_EQ(std::string(mode) == "hardlink", same);

        Snap_file_system_node* r = h.Record("/dst");
        ASSERT_NE(nullptr, r);
        EXPECT_EQ(SS_SYNCD, r->state);
        EXPECT_EQ(77u, r->peer_nodeid);
        EXPECT_EQ("sum5", r->c_cont.checksum);
        EXPECT_EQ(Lstat(h.Local_dir() + "/dst").st_ino, r->nodeid);
        h.Snap().Release_node(r);
        ASSERT_EQ(1u, Journal(h).size());
        EXPECT_EQ(SMSG_RESP_CONT, Journal(h)[0].op);
        EXPECT_EQ(SMSG_FLAG_SYNCD, Journal(h)[0].flag);
        ASSERT_EQ(1u, h.Session().results.size());
        EXPECT_EQ("SYNCHRONIZED(ddp)", h.Session().results[0].state);
        EXPECT_EQ(REPORT_DEDUPED, h.Session().results[0].code);
        EXPECT_EQ(0u, h.Fs().Pending_nodes());
    }
}

TEST(AlgoReplies, DedupFallsBackToATransferWhenTheSourceDoesNotHoldTheContent) {
    const struct {
        const char* what;
        uint64_t requested_size;
        std::function<void(Algo_harness&)> spoil;
    } cases[] = {
        {"source gone", 5, [](Algo_harness& h) { unlink((h.Local_dir() + "/src").c_str()); }},
        {"source rewritten", 5, [](Algo_harness& h) { h.Write("/src", "HELLO, changed"); }},
        {"another size asked", 6, [](Algo_harness&) {}},
        {"no such checksum", 5, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Algo_harness h({"dedup=copy"});
        h.Write("/src", "hello");
        ASSERT_EQ(0, h.Make_synced("/"));
        ASSERT_EQ(0, h.Make_synced("/src", "sum5"));
        // The source is spoiled after its record was made. The record goes on promising the old
        // content, and only a look at the disk can show that it no longer holds. The last row has
        // no function to run and asks for an unknown checksum instead.
        if (c.spoil) c.spoil(h);
        auto req = Cont_request(c.requested_size, c.spoil ? "sum5" : "other");
        Algo_followup f;
        ASSERT_EQ(0, h.Algo().Helper_reply_xfer(Embryo(h, "/dst"), h.Algo().Find_os_node("/dst"), &req, f));
        EXPECT_EQ(SA_PROCEED, f.action);
        EXPECT_EQ(SMSG_FLAG_XFER, f.resp_flag);
        EXPECT_EQ(0, f.deduped);
        // In a transfer this element stands for the file still to arrive. It already carries the
        // record's id, so that the arrival can be matched with the record.
        ASSERT_NE(nullptr, f.cooloff_element);
        EXPECT_EQ("dst", f.cooloff_element->relative_path);
        EXPECT_NE(0u, f.cooloff_element->record_id);
        // /dst must not exist yet: a failed attempt at dedup may leave neither a file nor a link
        // behind for the transfer to run into.
        EXPECT_FALSE(access((h.Local_dir() + "/dst").c_str(), F_OK) == 0);
        Snap_file_system_node* r = h.Record("/dst");
        // The record now waits for the peer's data and keeps the requested size and the peer's
        // node id to compare with later. There is no report until the transfer has an outcome.
        EXPECT_EQ(W_PEER_XFER, r->state);
        EXPECT_EQ(c.requested_size, r->p_cont.size);
        EXPECT_EQ(77u, r->peer_nodeid);
        h.Snap().Release_node(r);
        EXPECT_TRUE(h.Session().results.empty());
        // Here the follow-up still owns its cool-off node, as nothing in the test passes it on, so
        // it has to be given back explicitly.
        h.Release(f);
    }
}

TEST(AlgoReplies, InodeDedupLinksOrPostponesWhileTheFirstLinkIsPending) {
    Algo_harness h({"dedup=inode"});
    h.Write("/a", "12345");
    ASSERT_EQ(0, h.Make_synced("/"));
    // The first name of peer file 77 is still being received.
    Snap_file_system_node* a = Embryo(h, "/a", W_PEER_XFER);
    // The same number as the default snid in Cont_request. That match is how the request for /b is
    // recognised as a second name of the peer's file.
    a->Set_peer_nodeid(77);
    a->Set_p_content(Sync_content(5, "sum", 0, 0));
    ASSERT_EQ(0, h.Snap().Commit_node(W_PEER_XFER, a, false));
    h.Snap().Release_node(a);

    auto req = Cont_request(5, "sum");
    Algo_followup f;
    ASSERT_EQ(0, h.Algo().Helper_reply_xfer(Embryo(h, "/b"), h.Algo().Find_os_node("/b"), &req, f));
    // While the first name is still in transfer there is nothing finished to link to. The reply
    // flag stays 0, so no answer goes to the peer, and the stored record of /b keeps its state,
    // which allows the same request to be handled again later.
    EXPECT_EQ(SA_POSTPONE, f.action);
    EXPECT_EQ(0, f.resp_flag);
    EXPECT_EQ(W_CONT_REQ, h.State("/b"));  // not committed
    EXPECT_EQ(0u, h.Snap().Outstanding());

    // Once it is synchronised the second name becomes a hard link of it.
    a = h.Record("/a");
    a->Set_state(SS_SYNCD);
    a->Set_nodeid(Lstat(h.Local_dir() + "/a").st_ino);
    const struct stat ast = Lstat(h.Local_dir() + "/a");
    // The record has to describe the file as it is on disk, with its inode, size 5 and mtime. The
    // fallback cases above show that a source which no longer matches its record is not used.
    const Sync_content content(5, "sum", ast.st_mtime, 0);
    a->Set_c_content(content);
    a->Set_c_meta(Sync_meta(FT_FILE, 0, "/a"));
    ASSERT_EQ(0, h.Snap().Commit_node(W_PEER_XFER, a, false));
    h.Snap().Release_node(a);
    Algo_followup g;
    // The request is the same as before, but the record of /b is loaded again, because the
    // postponed call took over the one it was given.
    ASSERT_EQ(0, h.Algo().Helper_reply_xfer(h.Record("/b"), h.Algo().Find_os_node("/b"), &req, g));
    EXPECT_EQ(SMSG_FLAG_SYNCD, g.resp_flag);
    EXPECT_EQ(1, g.deduped);
    EXPECT_EQ(ast.st_ino, Lstat(h.Local_dir() + "/b").st_ino);
    EXPECT_EQ(SS_SYNCD, h.State("/b"));
    EXPECT_NE(std::string::npos, h.Log().find("Create_hardlink: a hard link created "));
}

TEST(AlgoReplies, JournalEntriesByFlag) {
    Algo_harness h;
    h.Write("/f");
    ASSERT_EQ(0, h.Make_synced("/f"));
    // Builds the entry from the record as it stands now, so that the ids match and only flag, op
    // and peer version vary. The error text contains quotes and a backslash on purpose: the
    // record's message is JSON, and both have to arrive there escaped.
    auto entry_for = [&h](uint8_t flag, uint8_t op, uint64_t pcv) {
        Snap_file_system_node* r = h.Record("/f");
        Snap_journal_entry e;
        e.record_id = r->record_id;
        e.peer_record_id = r->peer_rid;
        e.commit_version = 3;
        e.peer_commit_version = pcv;
        e.meta_seq_no = 12;
        e.op = op;
        e.flag = flag;
        e.errmsg = "say \"no\"\\";
        h.Snap().Release_node(r);
        return e;
    };
    // Unlike the Helper_reply calls, Apply_journal_entry leaves the record with its caller, so it
    // is released here whatever the result.
    auto apply = [&h](const Snap_journal_entry& e) {
        Snap_file_system_node* r = h.Snap().Find_node_by_locl_rec_id(e.record_id);
        const int rc = h.Algo().Apply_journal_entry(r, e);
        h.Snap().Release_node(r);
        return rc;
    };

    const struct {
        uint8_t flag;
        int state;
        const char* report;
        int32_t code;
    } outcomes[] = {
        {SMSG_FLAG_ERROR, SS_ERROR, "ERROR", REPORT_ERROR},
        {SMSG_FLAG_CONFLICT, SS_CONFLICT, "CONFLICT", REPORT_CONFLICT},
        {SMSG_FLAG_POTCONFL, SS_POTENTIAL_CONFLICT, "POTENTIALCONFLICT", REPORT_POTCONFL},
    };
    // Raised before each use, so every entry is newer than the last one applied. An entry with an
    // old version would be skipped with 0, and the check behind it would test nothing.
    uint64_t pcv = 100;
    for (const auto& c : outcomes) {
        SCOPED_TRACE(c.report);
        ASSERT_EQ(0, apply(entry_for(c.flag, SMSG_RESP_META, ++pcv)));
        EXPECT_EQ(c.state, h.State("/f"));
        Snap_file_system_node* r = h.Record("/f");
        // The peer's text cannot break the message's JSON.
        EXPECT_EQ("{\"errmsg\":\"say \\\"no\\\"\\\\\"}", r->message);
        h.Snap().Release_node(r);
        EXPECT_EQ(c.report, h.Session().results.back().state);
        EXPECT_EQ(c.code, h.Session().results.back().code);
    }

    // A stale entry (peer commit version not newer) changes nothing.
    const size_t reports = h.Session().results.size();
    Snap_file_system_node* r = h.Record("/f");
    const uint64_t current = r->peer_commit_version;
    h.Snap().Release_node(r);
    // Equal is not newer: an entry with just the version the record already holds is skipped. The
    // result is still 0, so staleness shows only in the log and in the unchanged number of
    // reports.
    ASSERT_EQ(0, apply(entry_for(SMSG_FLAG_ERROR, SMSG_RESP_META, current)));
    EXPECT_EQ(reports, h.Session().results.size());
    EXPECT_NE(std::string::npos, h.Log().find("Skipping stale journal entry,  flag=8 op=7 state=22 recid="));

    // Flags 1 to 6 cannot be applied.
    for (uint8_t flag = SMSG_FLAG_CREATE; flag <= SMSG_FLAG_XFER; ++flag) {
        // The version still goes up for each flag. Otherwise an entry could be dropped as stale
        // and return 0 before its flag was looked at.
        EXPECT_EQ(ALGO_ERR_UNRESOLVED, apply(entry_for(flag, SMSG_RESP_META, ++pcv))) << int(flag);
        EXPECT_NE(std::string::npos, h.Log().find("Internal error patching file system snapshot from journal,  flag=" +
                                                  std::to_string(flag) + " op=7 state="));
    }
    // A synchronised outcome runs the handler of the rebuilt reply: a record
    // in a settled state expects no metadata answer and becomes a conflict,
    // with the entry's sequence number and peer commit version taken.
    ASSERT_EQ(0, apply(entry_for(SMSG_FLAG_SYNCD, SMSG_RESP_META, ++pcv)));
    EXPECT_NE(std::string::npos, h.Log().find("Sync_algo::Process_peer_resp_meta_syncd: Received peer meta resp, "));
    EXPECT_EQ(SS_CONFLICT, h.State("/f"));
    EXPECT_EQ("CONFLICT", h.Session().results.back().state);
    {
        Snap_file_system_node* synced = h.Record("/f");
        EXPECT_EQ(12u, synced->meta_lastresp_no);
        EXPECT_EQ(pcv, synced->peer_commit_version);
        h.Snap().Release_node(synced);
    }
    // The rebuilt answer takes its request number from the entry's meta_seq_no, which is where the
    // 12 in the log line comes from.
    ASSERT_EQ(0, apply(entry_for(SMSG_FLAG_SYNCD, SMSG_RESP_CONT, ++pcv)));
    EXPECT_NE(std::string::npos,
              h.Log().find("Sync_algo::Process_peer_resp_cont_syncd: Received peer cont resp syncd , [(rq_no=12)"));
    // Flags outside 1 to 10 do nothing.
    EXPECT_EQ(0, apply(entry_for(SMSG_FLAG_NOP, SMSG_RESP_META, ++pcv)));

    // A record that no longer exists is skipped with 0.
    Snap_file_system_node* absent = h.Snap().New_absent_node();
    Snap_journal_entry gone = entry_for(SMSG_FLAG_ERROR, SMSG_RESP_META, ++pcv);
    gone.record_id = 999;
    // The result is 0 so that an entry for a forgotten record does not stop the replay of those
    // after it. The node passed in is an empty one and stays with the caller.
    EXPECT_EQ(0, h.Algo().Apply_journal_entry(absent, gone));
    h.Snap().Release_node(absent);
    EXPECT_NE(std::string::npos, h.Log().find("Record 999 in journal entry absent"));
}

TEST(AlgoReplies, LoadSnapshotStateReplaysThePeersJournal) {
    Algo_harness h;
    h.Write("/f");
    h.Write("/g");
    ASSERT_EQ(0, h.Make_synced("/f"));
    ASSERT_EQ(0, h.Make_synced("/g"));
    Snap_file_system_node* r = h.Record("/g");
    Snap_journal journal;
    Snap_journal_entry e;
    e.record_id = r->record_id;
    e.peer_record_id = r->peer_rid;
    // One above the record's own version is the smallest step that counts as newer; with an equal
    // one the entry would be skipped as stale and no conflict reported.
    e.peer_commit_version = r->peer_commit_version + 1;
    e.op = SMSG_RESP_META;
    e.flag = SMSG_FLAG_CONFLICT;
    e.errmsg = "both changed";
    journal.Add(e);
    h.Snap().Release_node(r);
    ASSERT_EQ(0, h.Algo().Load_snapshot_state(journal));
    // Both files were loaded, but only /g has an entry, so there is one report.
    ASSERT_EQ(1u, h.Session().results.size());
    EXPECT_EQ("/g", h.Session().results[0].path);
    EXPECT_EQ("CONFLICT", h.Session().results[0].state);
    EXPECT_EQ("{\"errmsg\":\"both changed\"}", h.Session().results[0].message);
    // The start-up clean-up keeps the synchronised records only.
    EXPECT_EQ(SS_SYNCD, h.State("/f"));
    // The counts are taken after the clean-up. Two records went in, the conflict on /g was
    // reported and its record then dropped, which leaves 1 in total and 1 synchronised.
    EXPECT_NE(std::string::npos, h.Log().find("Load snap counters: t/s/e/c/p=1/1/0/0/0"));
}

// A removal this side asked for before it was stopped, which the peer
// answered as an error (its journal says so at the next start): the record
// goes back to what both sides agreed through the start-up clean-up instead
// of being dropped, so that the scan finds the removal again and asks once
// more.
TEST(AlgoReplies, AnErrorInThePeersJournalKeepsARefusedRemoval) {
    Algo_harness h;
    h.Write("/f");
    ASSERT_EQ(0, h.Make_synced("/f"));
    Snap_file_system_node* r = h.Record("/f");
    ASSERT_NE(nullptr, r);
    const uint64_t id = r->record_id;
    Snap_journal_entry e;
    e.record_id = id;
    e.peer_record_id = r->peer_rid;
    e.peer_commit_version = r->peer_commit_version + 1;
    e.op = SMSG_RESP_META;
    e.flag = SMSG_FLAG_ERROR;
    // As the local removal leaves the record while it waits for the answer.
    const uint8_t before = r->state;
    r->Set_state(W_META_RESP_RM);
    r->Set_flag(SDR_FLAG_TOBE_DELETED, true);
    // With its local meta emptied the record can no longer be found under /f. That is why its id
    // was saved and the check after the load looks it up by id; the last check then shows that the
    // path has been restored.
    r->Set_f_meta(Sync_meta());
    ASSERT_EQ(0, h.Snap().Commit_node(before, r, false));
    h.Snap().Release_node(r);
    Snap_journal journal;
    journal.Add(e);
    ASSERT_EQ(0, h.Algo().Load_snapshot_state(journal));
    EXPECT_EQ("ERROR", h.Session().results.back().state);
    Snap_file_system_node* kept = h.Record_by_id(id);
    ASSERT_NE(nullptr, kept);
    EXPECT_EQ(id, kept->record_id);
    EXPECT_EQ(SS_SYNCD, kept->state);
    EXPECT_FALSE(kept->tobe_deleted);
    EXPECT_EQ("/f", kept->f_meta.path);
    h.Snap().Release_node(kept);
}

// The peer sends its whole journal at every start. Its answer to the root's
// create, come after the root was already in step, is taken once: the
// versions it carries are kept, so the next start's replay finds it settled
// and reports nothing.
TEST(AlgoReplies, ThePeersAnswerForTheRootInStepIsTakenOnce) {
    Algo_harness h;
    ASSERT_EQ(0, h.Make_synced("/"));
    Snap_file_system_node* root = h.Record("/");
    ASSERT_NE(nullptr, root);
    Snap_journal_entry e;
    e.record_id = root->record_id;
    e.peer_record_id = root->peer_rid;
    e.commit_version = root->commit_version;
    e.peer_commit_version = root->peer_commit_version + 2;
    e.meta_seq_no = 1;
    e.op = SMSG_RESP_META;
    e.flag = SMSG_FLAG_SYNCD;
    const uint64_t peer_version = e.peer_commit_version;
    h.Snap().Release_node(root);

    // The same entry is loaded twice. If the root is at version v, the entry says v + 2; the first
    // load takes that over, and the second compares v + 2 with v + 2, finds nothing newer and
    // skips it. Had the first load not kept the version, there would be two reports instead of
    // one.
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        Snap_journal journal;
        journal.Add(e);
        ASSERT_EQ(0, h.Algo().Load_snapshot_state(journal));
    }
    ASSERT_EQ(1u, h.Session().results.size());
    EXPECT_EQ("/", h.Session().results[0].path);
    EXPECT_EQ("SYNCHRONIZED", h.Session().results[0].state);
    EXPECT_EQ(SS_SYNCD, h.State("/"));
    Snap_file_system_node* kept = h.Record("/");
    ASSERT_NE(nullptr, kept);
    EXPECT_EQ(peer_version, kept->peer_commit_version);
    h.Snap().Release_node(kept);
}

// A killed side lost the wait for a step the peer then settled: the peer's
// journal answers a file this side holds as synchronised. The answer's
// versions are taken and nothing else: no conflict, no failed start.
TEST(AlgoReplies, AReplayedAnswerForASettledFileTakesOnlyItsVersions) {
    for (const int op : {SMSG_RESP_META, SMSG_RESP_CONT, SMSG_RESULT_CONT}) {
        SCOPED_TRACE(op);
        // A new harness for each op, since applying the entry raises the stored peer version and a
        // second entry against the same record could pass merely by being stale.
        Algo_harness h;
        h.Write("/f");
        ASSERT_EQ(0, h.Make_synced("/"));
        ASSERT_EQ(0, h.Make_synced("/f"));
        Snap_file_system_node* r = h.Record("/f");
        ASSERT_NE(nullptr, r);
        Snap_journal_entry e;
        e.record_id = r->record_id;
        e.peer_record_id = r->peer_rid;
        e.commit_version = r->commit_version;
        e.peer_commit_version = r->peer_commit_version + 2;
        e.op = op;
        e.flag = SMSG_FLAG_SYNCD;
        h.Snap().Release_node(r);
        Snap_journal journal;
        journal.Add(e);
        ASSERT_EQ(0, h.Algo().Load_snapshot_state(journal)) << h.Log();
        // Differs from the root in the test before, whose answer is reported once: for a file
        // already in step the replay reports nothing. The higher peer version checked below is the
        // only trace it leaves.
        EXPECT_TRUE(h.Session().results.empty());
        EXPECT_EQ(SS_SYNCD, h.State("/f"));
        Snap_file_system_node* kept = h.Record("/f");
        ASSERT_NE(nullptr, kept);
        EXPECT_EQ(e.peer_commit_version, kept->peer_commit_version);
        h.Snap().Release_node(kept);
    }
}

TEST(AlgoReplies, ARecordStillPendingAfterTheCleanUpRefusesTheLoadedSnapshot) {
    Algo_harness h;
    h.Write("/f");
    h.Write("/p");
    ASSERT_EQ(0, h.Make_synced("/f"));
    ASSERT_EQ(0, h.Make_synced("/p"));
    // One record waits for the peer's content request past the clean-up.
    h.Algo().Set_after_clean_up([&h](Snap_file_system& snap) {
        Snap_file_system_node* r = h.Record("/p");
        // A failed ASSERT returns from this lambda alone, so the load would carry on and the
        // checks after it would fail as well.
        ASSERT_NE(nullptr, r);
        const uint8_t before = r->state;
        r->Set_state(W_CONT_REQ);
        EXPECT_EQ(0, snap.Commit_node(before, r, false));
        snap.Release_node(r);
    });
    Snap_journal journal;
    // The clean-up would have dealt with a waiting record, so one that is there afterwards means
    // the snapshot cannot be relied on. The load fails instead of starting with it.
    EXPECT_EQ(45083, h.Algo().Load_snapshot_state(journal));
    EXPECT_NE(std::string::npos, h.Log().find("Invalid snap db: lingering pending=1"));
    // /p counts towards the total of 2 but not towards the synchronised records, nor towards any
    // of the other counters shown, so the separate "lingering pending" line is what points to it.
    EXPECT_NE(std::string::npos, h.Log().find("Load snap counters: t/s/e/c/p=2/1/0/0/0"));
}

// A late candidate that names the node this side's create announced leaves
// the create as it is; another node at the path is still a conflict.
TEST(AlgoReplies, ALocalCreateOnItsWayIsNotTakenOver) {
    for (const uint8_t state : {W_META_RESP_CR, W_META_RESP_CR_W_META_RESP_UP, W_META_RESP_CR_W_CONT_REQ}) {
        SCOPED_TRACE(static_cast<int>(state));
        Algo_harness h;
        h.Write("/e", "data");
        std::unique_ptr<Candidate_item> cand(h.Candidate(C_MODIFY, "/e"));
        // The create's record: the node, its pending content of 4 bytes.
        Snap_file_system_node* embryo = h.Snap().New_absent_node();
        embryo->Set_state(state);
        embryo->Set_nodeid(cand->nodeid);
        embryo->Set_f_meta(Sync_meta(FT_FILE, 0, "/e"));
        embryo->Set_p_content(Sync_content(4, "", cand->mtime, 0));
        ASSERT_EQ(0, h.Snap().Commit_node(SS_NIL, embryo, false));
        h.Snap().Release_node(embryo);
        // The call takes over the record loaded for it but not the candidate, which stays with the
        // unique_ptr. Node id and mtime match what the create recorded, so state and pending size
        // must come out unchanged.
        ASSERT_EQ(0, h.Algo().Reuse_embryonic_record(cand.get(), h.Record("/e")));
        Snap_file_system_node* r = h.Record("/e");
        EXPECT_EQ(state, r->state);
        EXPECT_EQ(4u, r->p_cont.size);
        EXPECT_EQ(std::string::npos, h.Log().find("Got local create in invalid state")) << h.Log();
        h.Snap().Release_node(r);

        std::unique_ptr<Candidate_item> other(h.Candidate(C_MODIFY, "/e"));
        // The same path with another node id looks like a file that was replaced after the create
        // was announced. The announced content no longer describes it, so the record goes to
        // conflict from each of the three states.
        other->nodeid += 1;
        ASSERT_EQ(0, h.Algo().Reuse_embryonic_record(other.get(), h.Record("/e")));
        r = h.Record("/e");
        EXPECT_EQ(SS_CONFLICT, r->state);
        h.Snap().Release_node(r);
    }
}

TEST(AlgoReplies, EmbryonicRecordTakesOverALocalCreate) {
    const struct {
        uint8_t before;
        int after;
        const char* line;
    } cases[] = {
        {W_CONT_REQ, W_CONT_REQ, "Peer already requested META REQ CR. W_CONT_REQ -> W_CONT_REQ"},
        {W_PEER_XFER, SS_POTENTIAL_CONFLICT, "Peer already requested xfer. W_PEER_XFER -> SS_POTENTIAL_CONFLICT"},
        {SS_ERROR, SS_CONFLICT, "Got local create in ERROR state SS_ERROR SS_ERROR -> SS_CONFLICT"},
        {W_CSUM, SS_CONFLICT, "Got local create in invalid state W_CSUM"},
    };
    // How far the peer has got decides the outcome. A content request that is still awaited can go
    // on with the local file, so W_CONT_REQ stays. Once a transfer was asked for, two contents may
    // compete, which gives a potential conflict. An error or a state that does not fit a create
    // ends in conflict.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Algo_harness h;
        h.Write("/e", "data");
        // Only the stored record is needed, so the one Embryo returns is released at once; the
        // call below gets a freshly loaded one and takes it over.
        h.Snap().Release_node(Embryo(h, "/e", c.before));
        std::unique_ptr<Candidate_item> cand(h.Candidate(C_CREATE, "/e"));
        ASSERT_EQ(0, h.Algo().Reuse_embryonic_record(cand.get(), h.Record("/e")));
        Snap_file_system_node* r = h.Record("/e");
        EXPECT_EQ(c.after, r->state);
        // Whatever the state becomes, the record now describes the local file: it had no node id
        // before and takes the candidate's, along with its type and mtime.
        EXPECT_EQ(cand->nodeid, r->nodeid);
        EXPECT_EQ(FT_FILE, r->f_meta.type);
        EXPECT_EQ(cand->mtime, r->p_cont.mtime);
        // The pending size stays 0 although the file holds 4 bytes; of the candidate's content
        // values only the mtime is taken over at this point.
        EXPECT_EQ(0u, r->p_cont.size);
        h.Snap().Release_node(r);
        EXPECT_NE(std::string::npos, h.Log().find(c.line));
    }
}
