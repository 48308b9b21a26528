// Local notices that cross the peer's requests over a real snapshot file and
// a real local folder: a change monitor's notice handled only after the
// peer's removal request took the file and its record, and a record whose
// creation the peer has not confirmed when its file goes without a notice
// the algorithm acts on; a full scan's removal whose record the peer's create
// of the same path took meanwhile.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <string>
#include <utility>

#include "meta_msg_support.h"

using namespace meta_msg;

namespace {

// No record of the snapshot waits for the peer.
uint64_t Pending(Algo_harness& h) {
    Snap_counters counters;
    EXPECT_EQ(0, h.Snap().Read_counters(counters));
    return counters.pending_paths;
}

// The peer's removal request of the path's synchronised record.
int Peer_removes(Algo_harness& h, const std::string& path, Algo_followup& f) {
    const Sdr rec = Live(h, path);
    auto item = Request(h, SMSG_FLAG_REMOVE, rec.record_id, rec.peer_rid, Peer_meta(h, path), Sync_meta());
    return Call(h, REMOVE, std::move(item), f);
}

// The candidates of a full scan's sweep that visited nothing.
std::deque<Candidate_item*> Sweep(Algo_harness& h) {
    std::deque<Candidate_item*> list;
    EXPECT_EQ(0, h.Snap().Store_scan_value());
    h.Algo().Start_scan();
    Scoped_mutex lock(h.Algo().Mutex());
    EXPECT_EQ(0, h.Algo().Act_on_scan_done(&list, true));
    return list;
}

}  // namespace

// The peer's transfer placed /f here; the monitor's notices of it (its
// creation, its content written) wait behind other work while the peer
// deletes /f on its side and asks for the removal here. The notices then
// find neither file nor record: they must not make a record that announces
// a file that is gone (the peer would acknowledge it with no node and wait
// for content that never comes), since the removal's own notice is taken
// for the echo of the peer's request and would not undo it.
TEST(Crossing, NoticeHandledAfterThePeersRemovalMakesNoRecord) {
    for (const uint32_t change : {uint32_t(C_CREATE), uint32_t(C_MODIFY)}) {
        SCOPED_TRACE(change == C_CREATE ? "C_CREATE" : "C_MODIFY");
        Algo_harness h({"continuous=1", "direction=bidi"});
        Root(h);
        Write(h, "/f", "placed by a transfer");
        ASSERT_EQ(0, h.Make_synced("/f"));
        Candidate_item* notice = h.Candidate(change, "/f");
        ASSERT_NE(0u, notice->nodeid);

        Algo_followup rf;
        ASSERT_EQ(0, Peer_removes(h, "/f", rf));
        ASSERT_EQ(SMSG_FLAG_SYNCD, rf.resp_flag);
        ASSERT_FALSE(Exists(h, "/f"));
        ASSERT_EQ(-1, h.State("/f"));
        ASSERT_EQ(1u, h.Algo().Own_removals_queued());

        Algo_followup f, r;
        ASSERT_EQ(0, h.Run(notice, f, r));
        EXPECT_EQ(SA_NOP, f.action);
        EXPECT_EQ(SA_NOP, r.action);
        EXPECT_EQ(-1, h.State("/f"));
        EXPECT_NE(std::string::npos, h.Log().find("/f is gone, dropping its notice"));

        // The removal's notice is the echo of the peer's request.
        Algo_followup ef, er;
        ASSERT_EQ(0, h.Run(h.Candidate(C_REMOVE, "/f"), ef, er));
        EXPECT_EQ(SA_NOP, ef.action);
        EXPECT_EQ(0u, h.Algo().Own_removals_queued());
        EXPECT_EQ(-1, h.State("/f"));
        EXPECT_EQ(0u, Pending(h));
    }
}

// A notice of a path that is there (a new file) still makes its record; a
// notice of a path that came back under the same name after the peer's
// removal is a new file.
TEST(Crossing, NoticeOfAPathThatIsThereStillAnnouncesIt) {
    Algo_harness h({"continuous=1", "direction=bidi"});
    Root(h);
    Write(h, "/f", "placed by a transfer");
    ASSERT_EQ(0, h.Make_synced("/f"));
    Algo_followup rf;
    ASSERT_EQ(0, Peer_removes(h, "/f", rf));
    ASSERT_FALSE(Exists(h, "/f"));
    Write(h, "/f", "written here again");
    Algo_followup f, r;
    ASSERT_EQ(0, h.Run(h.Candidate(C_CREATE, "/f"), f, r));
    EXPECT_EQ(SA_PROCEED, f.action);
    EXPECT_EQ(W_META_RESP_CR, h.State("/f"));
}

// A local create whose record waits for the peer (its request unanswered,
// or answered while the file was already gone, which defers its checksum)
// has no current metadata yet. When its file goes without a notice the
// algorithm acts on, the next full scan's sweep is what turns it into a
// removal: it must look for the file at the record's file-system path, not
// at the empty current path (the pair's root), which would keep the record
// waiting, and the session busy, for ever.
TEST(Crossing, SweepRemovesAnUnconfirmedCreateWhoseFileIsGone) {
    for (const bool answered : {false, true}) {
        SCOPED_TRACE(answered ? "create acknowledged after the file went" : "create unanswered");
        Algo_harness h({"continuous=1", "direction=bidi"});
        const uint64_t root_peer = Root(h);
        Write(h, "/f", "short-lived");
        Algo_followup cf, cr;
        ASSERT_EQ(0, h.Run(h.Candidate(C_CREATE, "/f"), cf, cr));
        ASSERT_EQ(SA_PROCEED, cf.action);
        const uint64_t id = cf.recid;
        ASSERT_EQ(0, unlink(Full(h, "/f").c_str()));
        if (answered) {
            Algo_followup af;
            ASSERT_EQ(0, Call(h, RESP_CREATE,
                              Response(h, SMSG_FLAG_CREATEACK, id, 2000, Sync_meta(FT_FILE, root_peer, "/f")), af));
            ASSERT_EQ(W_CSUM, By_id(h, id).state);
        }
        ASSERT_EQ(1u, Pending(h));

        std::deque<Candidate_item*> swept = Sweep(h);
        ASSERT_EQ(1u, swept.size()) << h.Log();
        Candidate_item* removal = swept.front();
        EXPECT_EQ(uint32_t(C_REMOVE), removal->change);
        EXPECT_EQ("/f", removal->path);
        EXPECT_EQ(id, removal->recid);
        EXPECT_EQ(uint32_t(FT_FILE), removal->ftype);

        Algo_followup f, r;
        ASSERT_EQ(0, h.Run(removal, f, r));
        EXPECT_EQ(SA_PROCEED, f.action);
        EXPECT_EQ(id, f.recid);
        EXPECT_EQ("/f", f.old_meta.path);
        EXPECT_EQ(W_META_RESP_RM, By_id(h, id).state);
    }
}

// A folder renamed away here is found gone by a full scan, and before its
// removal is handled the peer, which kept its copy, asks to create it again:
// the folder is made and its old record takes the new node. The scan's
// removal then names a node that is no longer the record's; sent, it would
// take the folder just made, and the peer would answer with a conflict.
TEST(Crossing, ScanRemovalOfANodeWhoseRecordThePeersCreateTookIsDropped) {
    Algo_harness h({"direction=bidi"});
    const uint64_t root_peer = Root(h);
    Make_dir(h, "/d");
    ASSERT_EQ(0, h.Make_synced("/d"));
    const Sdr old = Live(h, "/d");
    ASSERT_EQ(0, rename(Full(h, "/d").c_str(), Full(h, "/d_r").c_str()));

    std::deque<Candidate_item*> swept = Sweep(h);
    ASSERT_EQ(1u, swept.size()) << h.Log();
    Candidate_item* removal = swept.front();
    ASSERT_EQ(uint32_t(C_REMOVE), removal->change);
    ASSERT_EQ(old.nodeid, removal->nodeid);

    const Sync_meta pm(FT_DIR, root_peer, "/d", "16877", Xattrs_ref(), 0, 0, 1600000000, 1600000000, 1600000000);
    Algo_followup cf;
    ASSERT_EQ(0, Call(h, CREATE, Request(h, SMSG_FLAG_CREATE, 0, 5000, Sync_meta(), pm), cf));
    ASSERT_TRUE(Exists(h, "/d"));
    const Sdr made = By_id(h, old.record_id);
    ASSERT_EQ(SS_SYNCD, made.state);
    ASSERT_NE(old.nodeid, made.nodeid);

    Algo_followup f, r;
    ASSERT_EQ(0, h.Run(removal, f, r));
    EXPECT_EQ(SA_NOP, f.action);
    EXPECT_EQ(SA_NOP, r.action);
    const Sdr now = By_id(h, old.record_id);
    EXPECT_EQ(SS_SYNCD, now.state);
    EXPECT_EQ(made.nodeid, now.nodeid);
    EXPECT_FALSE(now.tobe_deleted);
    EXPECT_TRUE(Exists(h, "/d"));
}
