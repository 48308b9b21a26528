// The peer's remove requests over a real snapshot file and a real local
// folder: the state table, local changes that keep the node, the one-way
// overwrite decisions, directories with changed or pending descendants,
// crossing removes, unknown records, ignore_delete, and peer paths that
// would leave the pair.
#include <gtest/gtest.h>

#include <filesystem>

#include "meta_msg_support.h"

using namespace meta_msg;

namespace {

// A pair with a synchronised root and file "/a".
void Rm_tree(Algo_harness& h) {
    Root(h);
    Write(h, "/a", "content");
    ASSERT_EQ(0, h.Make_synced("/a"));
}

std::unique_ptr<Meta_req_update_item> Remove_req(Algo_harness& h, const std::string& path) {
    const Sdr rec = Live(h, path);
    return Request(h, SMSG_FLAG_REMOVE, rec.record_id, rec.peer_rid, Peer_meta(h, path), Sync_meta());
}

// Sets the record's message (a decision of an earlier request).
void Message(Algo_harness& h, const std::string& path, const std::string& text) {
    Snap_file_system_node* n = h.Algo().Snap()->Find_live_node_by_path(path);
    n->Set_message(text);
    ASSERT_EQ(0, h.Algo().Commit_record(n->state, n));
    h.Algo().Snap()->Release_node(n);
}

}  // namespace

TEST(MetaRemove, StateTable) {
    struct Row {
        int before;
        bool present;
        int32_t flag;
        bool record_gone;
        int after;  // when the record stays (marked for deletion unless in error)
        bool file_gone;
        const char* report;  // nullptr: none
    };
    const Row rows[] = {
        {SS_SYNCD, true, SMSG_FLAG_SYNCD, true, 0, true, "SYNCHRONIZED(del)"},
        {SS_SYNCD, false, SMSG_FLAG_SYNCD, true, 0, true, "SYNCHRONIZED(del)"},
        {W_CONT_REQ, true, SMSG_FLAG_SYNCD, true, 0, true, "SYNCHRONIZED(del)"},
        {W_PEER_XFER, false, SMSG_FLAG_SYNCD, true, 0, true, "SYNCHRONIZED(del)"},
        {W_CSUM, true, SMSG_FLAG_SYNCD, false, W_CSUM, true, "SYNCHRONIZED(del)"},
        {SS_HALF_SYNCD, true, SMSG_FLAG_SYNCD, false, SS_HALF_SYNCD, true, "SYNCHRONIZED(del)"},
        // Crossing removes: ours is still unanswered and the path is gone.
        {W_META_RESP_RM, false, SMSG_FLAG_SYNCD, false, W_META_RESP_RM, true, nullptr},
        {W_META_RESP_RM, true, SMSG_FLAG_CONFLICT, false, SS_CONFLICT, false, "CONFLICT"},
        {W_CONT_RESP, true, SMSG_FLAG_POTCONFL, false, SS_POTENTIAL_CONFLICT, false, "POTENTIALCONFLICT"},
        {W_CONT_REQ_W_CSUM, true, SMSG_FLAG_POTCONFL, false, SS_POTENTIAL_CONFLICT, false, "POTENTIALCONFLICT"},
        {SS_POTENTIAL_CONFLICT, true, SMSG_FLAG_POTCONFL, false, SS_POTENTIAL_CONFLICT, false, "POTENTIALCONFLICT"},
        {SS_ERROR, true, SMSG_FLAG_ERROR, false, SS_ERROR, false, "ERROR"},
        {SS_CONFLICT, true, SMSG_FLAG_CONFLICT, false, SS_CONFLICT, false, "CONFLICT"},
        {W_META_RESP_UP, true, SMSG_FLAG_CONFLICT, false, SS_CONFLICT, false, "CONFLICT"},
    };
    for (const Row& row : rows) {
        std::ostringstream trace;
        Print_sync_state(trace, row.before);
        SCOPED_TRACE(trace.str() + (row.present ? " present" : " absent"));
        Algo_harness h;
        Rm_tree(h);
        Put(h, "/a", {row.before});
        const uint64_t id = Live(h, "/a").record_id;
        auto item = Remove_req(h, "/a");
        if (!row.present) {
            ASSERT_EQ(0, unlink(Full(h, "/a").c_str()));
        }
        const int rows_before = Journal_rows(h);
        Algo_followup f;
        ASSERT_EQ(0, Call(h, REMOVE, std::move(item), f));
        EXPECT_EQ(SA_PROCEED, f.action);
        EXPECT_EQ(row.flag, f.resp_flag);
        EXPECT_EQ(row.record_gone ? 0u : id, f.recid);
        EXPECT_EQ(row.file_gone, !Exists(h, "/a"));
        const Sdr r = By_id(h, id);
        if (row.record_gone) {
            EXPECT_EQ(0u, r.record_id);
        } else {
            EXPECT_EQ(row.after, r.state);
            // A removal that failed here is asked again: its record stays
            // for the clean-up to put back.
            EXPECT_EQ(row.after != SS_ERROR, r.tobe_deleted);
        }
        if (row.report) {
            ASSERT_FALSE(h.Session().results.empty());
            EXPECT_EQ(row.report, h.Session().results.back().state);
            EXPECT_EQ("/a", h.Session().results.back().path);
        } else {
            EXPECT_TRUE(h.Session().results.empty());
        }
        EXPECT_EQ(rows_before + 1, Journal_rows(h));
        ASSERT_EQ(1u, h.Session().path_reports.size());
        EXPECT_EQ("C_REMOVE", h.Session().path_reports[0].change);
        EXPECT_EQ("/a", h.Session().path_reports[0].path);
        EXPECT_EQ(7u, h.Session().path_reports[0].size);
    }
}

// The peer removes a node that this side replaced with one of another type:
// the removal names the old node both sides removed, never the new one,
// whether this side's own removal is on its way (crossing removes) or its
// scan has not come by yet. The new node stays for the scan to offer.
TEST(MetaRemove, ANewNodeOfAnotherTypeAtThePathStays) {
    const struct {
        const char* name;
        int state;  // of the old node's record
        bool folder_before;
    } rows[] = {
        {"crossing removes, file now a folder", W_META_RESP_RM, false},
        {"removed before the scan, file now a folder", SS_SYNCD, false},
        {"removed before the scan, folder now a file", SS_SYNCD, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Algo_harness h;
        Root(h);
        if (row.folder_before) {
            Make_dir(h, "/a");
            Write(h, "/a/inside", "old");
            ASSERT_EQ(0, h.Make_synced("/a"));
            ASSERT_EQ(0, h.Make_synced("/a/inside"));
        } else {
            Write(h, "/a", "content");
            ASSERT_EQ(0, h.Make_synced("/a"));
        }
        Put(h, "/a", {row.state});
        const uint64_t id = Live(h, "/a").record_id;
        const uint64_t below = row.folder_before ? Live(h, "/a/inside").record_id : 0;
        auto item = Remove_req(h, "/a");
        std::filesystem::remove_all(Full(h, "/a"));
        if (row.folder_before) {
            Write(h, "/a", "now a file");
        } else {
            ASSERT_TRUE(std::filesystem::create_directory(Full(h, "/a")));
            Write(h, "/a/inside", "new");
        }
        Algo_followup f;
        ASSERT_EQ(0, Call(h, REMOVE, std::move(item), f));
        EXPECT_EQ(SA_PROCEED, f.action);
        EXPECT_EQ(SMSG_FLAG_SYNCD, f.resp_flag);
        if (row.state == W_META_RESP_RM) {
            // Cleaned up with the peer's answer to this side's removal.
            EXPECT_EQ(W_META_RESP_RM, By_id(h, id).state);
            EXPECT_TRUE(h.Session().results.empty());
        } else {
            EXPECT_EQ(0u, By_id(h, id).record_id);
            EXPECT_EQ(-1, h.State("/a"));
            if (below != 0) {
                EXPECT_EQ(0u, By_id(h, below).record_id);
            }
        }
        EXPECT_TRUE(row.folder_before ? !std::filesystem::is_directory(Full(h, "/a")) : Exists(h, "/a/inside"));
        EXPECT_TRUE(Exists(h, "/a"));
    }
}

TEST(MetaRemove, LocalChangesAndOverwrite) {
    struct Row {
        const char* name;
        std::vector<std::string> params;
        const char* message;  // of the record before
        int32_t flag;
        bool file_gone;
        const char* report;
        const char* record_message;  // afterwards, nullptr: not checked
    };
    const Row rows[] = {
        {"changed", {}, "", SMSG_FLAG_CONFLICT, false, nullptr, nullptr},
        {"changed, skipped before",
         {},
         "{\"state\":\"skipped\",\"reason\":\"x\"}",
         SMSG_FLAG_SYNCD,
         true,
         "SYNCHRONIZED(del)",
         nullptr},
        {"changed, one-way always",
         {"overwritemethod=always"},
         "",
         SMSG_FLAG_SYNCD,
         true,
         "SYNCHRONIZED(del)",
         "{\"state\":\"overwritten\",\"reason\":\"overwrite-always\"}"},
        {"changed, two-way always",
         {"overwritemethod=always", "direction=bidi"},
         "",
         SMSG_FLAG_CONFLICT,
         false,
         nullptr,
         nullptr},
        {"changed, one-way never, skipped before",
         {"overwritemethod=never"},
         "{\"state\":\"skipped\",\"reason\":\"x\"}",
         SMSG_FLAG_SYNCD,
         false,
         "SYNCHRONIZED(skp)",
         "{\"state\":\"skipped\",\"reason\":\"skipped-not-overwritten\"}"},
        {"changed, one-way never", {"overwritemethod=never"}, "", SMSG_FLAG_CONFLICT, false, nullptr, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Algo_harness h(row.params);
        Rm_tree(h);
        if (*row.message) Message(h, "/a", row.message);
        const uint64_t id = Live(h, "/a").record_id;
        auto item = Remove_req(h, "/a");
        Write(h, "/a", "changed here");
        Algo_followup f;
        ASSERT_EQ(0, Call(h, REMOVE, std::move(item), f));
        EXPECT_EQ(row.flag, f.resp_flag);
        EXPECT_EQ(row.file_gone, !Exists(h, "/a"));
        if (row.flag == SMSG_FLAG_CONFLICT) {
            EXPECT_EQ(SS_CONFLICT, By_id(h, id).state);
            EXPECT_NE(std::string::npos, h.Log().find("File changed locally since last snapshot"));
        }
        if (row.report) {
            ASSERT_FALSE(h.Session().results.empty());
            EXPECT_EQ(row.report, h.Session().results.back().state);
        }
        if (row.record_message) {
            EXPECT_EQ(row.record_message, row.file_gone ? h.Session().results.back().message : By_id(h, id).message);
        }
    }
}

TEST(MetaRemove, Directories) {
    // A changed descendant keeps the directory.
    {
        Algo_harness h;
        Root(h);
        Make_dir(h, "/d");
        Write(h, "/d/f", "f");
        ASSERT_EQ(0, h.Make_synced("/d"));
        ASSERT_EQ(0, h.Make_synced("/d/f"));
        Touch(h, "/d/f", Live(h, "/d/f").c_cont.mtime + 100);
        auto item = Remove_req(h, "/d");
        Algo_followup f;
        ASSERT_EQ(0, Call(h, REMOVE, std::move(item), f));
        EXPECT_EQ(SMSG_FLAG_CONFLICT, f.resp_flag);
        EXPECT_TRUE(Exists(h, "/d/f"));
        EXPECT_NE(std::string::npos, h.Log().find("Directory's children changed locally"));
    }
    // A removed directory takes its descendants waiting for content along.
    {
        Algo_harness h;
        Root(h);
        Make_dir(h, "/d");
        Write(h, "/d/f", "f");
        ASSERT_EQ(0, h.Make_synced("/d"));
        ASSERT_EQ(0, h.Make_synced("/d/f"));
        Put(h, "/d/f", {W_CSUM});
        const uint64_t child = Live(h, "/d/f").record_id;
        auto item = Remove_req(h, "/d");
        Algo_followup f;
        ASSERT_EQ(0, Call(h, REMOVE, std::move(item), f));
        EXPECT_EQ(SMSG_FLAG_SYNCD, f.resp_flag);
        EXPECT_FALSE(Exists(h, "/d"));
        EXPECT_EQ(-1, h.State("/d"));
        const Sdr c = By_id(h, child);
        EXPECT_TRUE(c.tobe_deleted);
        EXPECT_EQ(0u, c.c_meta.parentrid);
        EXPECT_NE(std::string::npos, h.Log().find("ssfsn(pending descendent)="));
    }
}

// What is on disk below a removed folder counts, not only what its records
// know: an entry the snapshot has not met yet, one of another type than its
// record, or a node of another type at the folder's own path keeps the
// folder as a conflict, and its synchronised records below leave that state
// so that the folder goes back to the peer whole.
TEST(MetaRemove, DiskBelowTheFolderCounts) {
    const struct {
        const char* name;
        void (*change)(Algo_harness&);
    } rows[] = {
        {"a file no record knows", [](Algo_harness& h) { Write(h, "/d/sub/new", "new"); }},
        {"a file in the folder itself", [](Algo_harness& h) { Write(h, "/d/new", "new"); }},
        {"a file where a folder was",
         [](Algo_harness& h) {
             std::filesystem::remove_all(Full(h, "/d/sub"));
             Write(h, "/d/sub", "now a file");
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Algo_harness h;
        Root(h);
        Make_dir(h, "/d");
        Make_dir(h, "/d/sub");
        Write(h, "/d/keep", "keep");
        for (const char* path : {"/d", "/d/sub", "/d/keep"}) ASSERT_EQ(0, h.Make_synced(path));
        row.change(h);
        auto item = Remove_req(h, "/d");
        Algo_followup f;
        ASSERT_EQ(0, Call(h, REMOVE, std::move(item), f));
        EXPECT_EQ(SMSG_FLAG_CONFLICT, f.resp_flag);
        EXPECT_TRUE(Exists(h, "/d/keep"));
        EXPECT_EQ(SS_CONFLICT, h.State("/d"));
        EXPECT_EQ(SS_CONFLICT, h.State("/d/keep"));
    }
    // Nothing new below: the folder goes.
    Algo_harness h;
    Root(h);
    Make_dir(h, "/d");
    Write(h, "/d/keep", "keep");
    for (const char* path : {"/d", "/d/keep"}) ASSERT_EQ(0, h.Make_synced(path));
    auto item = Remove_req(h, "/d");
    Algo_followup f;
    ASSERT_EQ(0, Call(h, REMOVE, std::move(item), f));
    EXPECT_EQ(SMSG_FLAG_SYNCD, f.resp_flag);
    EXPECT_FALSE(Exists(h, "/d"));
}

TEST(MetaRemove, KeptNodesKeepTheirRecords) {
    // ignore_delete leaves the file: its record stays, marked, until the
    // next session's clean-up, and the file's folder is scanned again, where
    // the file is new.
    Algo_harness h({"ignore_delete=1"});
    Rm_tree(h);
    const uint64_t id = Live(h, "/a").record_id;
    auto item = Remove_req(h, "/a");
    Algo_followup f;
    ASSERT_EQ(0, Call(h, REMOVE, std::move(item), f));
    EXPECT_EQ(SMSG_FLAG_SYNCD, f.resp_flag);
    EXPECT_TRUE(Exists(h, "/a"));
    const Sdr r = By_id(h, id);
    EXPECT_EQ(id, r.record_id);
    EXPECT_TRUE(r.tobe_deleted);
    EXPECT_EQ(SS_SYNCD, r.state);
    EXPECT_EQ(std::vector<std::string>{"/"}, f.rescan_paths);
    // The keep folder takes the file; the record goes.
    Algo_harness k({"keepdirlocal=keep"});
    Rm_tree(k);
    const uint64_t kid = Live(k, "/a").record_id;
    auto kitem = Remove_req(k, "/a");
    Algo_followup kf;
    ASSERT_EQ(0, Call(k, REMOVE, std::move(kitem), kf));
    EXPECT_EQ(SMSG_FLAG_SYNCD, kf.resp_flag);
    EXPECT_FALSE(Exists(k, "/a"));
    EXPECT_EQ(0u, By_id(k, kid).record_id);
    EXPECT_TRUE(kf.rescan_paths.empty());
}

// Removals left out keep a removed folder, and an entry below it that the
// peer removed first and the session kept the same way still counts as
// known: the folder is no conflict and goes back to the peer whole.
TEST(MetaRemove, AnEntryKeptByTheSettingsIsNoChangeBelowAFolder) {
    Algo_harness h({"ignore_delete=1"});
    Root(h);
    Make_dir(h, "/d");
    Make_dir(h, "/d/sub");
    Write(h, "/d/sub/f", "f");
    for (const char* path : {"/d", "/d/sub", "/d/sub/f"}) ASSERT_EQ(0, h.Make_synced(path));
    Algo_followup first;
    ASSERT_EQ(0, Call(h, REMOVE, Remove_req(h, "/d/sub"), first));
    ASSERT_EQ(SMSG_FLAG_SYNCD, first.resp_flag);
    const uint64_t id = Live(h, "/d").record_id;
    Algo_followup f;
    ASSERT_EQ(0, Call(h, REMOVE, Remove_req(h, "/d"), f));
    EXPECT_EQ(SMSG_FLAG_SYNCD, f.resp_flag);
    EXPECT_EQ(SS_SYNCD, By_id(h, id).state);
    EXPECT_TRUE(By_id(h, id).tobe_deleted);
    EXPECT_TRUE(Exists(h, "/d/sub/f"));
    ASSERT_FALSE(h.Session().results.empty());
    EXPECT_EQ("SYNCHRONIZED(skp)", h.Session().results.back().state);
}

// A folder the settings keep (removals left out) is scanned again from its
// parent, where it is new: the records below it, to the files in a folder
// inside, are kept the same way, so that the same scan finds them new too and
// the folder goes back to the peer whole in this session. Left known they
// would wait for the next session's clean-up.
TEST(MetaRemove, AFolderKeptByTheSettingsKeepsWhatIsBelowItTheSameWay) {
    Algo_harness h({"ignore_delete=1"});
    Root(h);
    Make_dir(h, "/d");
    Write(h, "/d/f", "f");
    Make_dir(h, "/d/sub");
    Write(h, "/d/sub/g", "g");
    const char* below[] = {"/d/f", "/d/sub", "/d/sub/g"};
    for (const char* path : {"/d", "/d/f", "/d/sub", "/d/sub/g"}) ASSERT_EQ(0, h.Make_synced(path));
    std::vector<uint64_t> ids;
    for (const char* path : below) ids.push_back(Live(h, path).record_id);
    Algo_followup f;
    ASSERT_EQ(0, Call(h, REMOVE, Remove_req(h, "/d"), f));
    EXPECT_EQ(SMSG_FLAG_SYNCD, f.resp_flag);
    EXPECT_EQ(std::vector<std::string>{"/"}, f.rescan_paths);
    for (size_t i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(below[i]);
        EXPECT_TRUE(Exists(h, below[i]));
        EXPECT_EQ(0u, Live(h, below[i]).record_id);
        const Sdr r = By_id(h, ids[i]);
        EXPECT_EQ(SS_SYNCD, r.state);
        EXPECT_TRUE(r.tobe_deleted);
    }
}

TEST(MetaRemove, UnknownRecordsAndBadInput) {
    Algo_harness h;
    Rm_tree(h);
    // An unknown record: nothing to remove, answered synchronised.
    auto unknown = Request(h, SMSG_FLAG_REMOVE, 0, 4242, Sync_meta(FT_FILE, 0, "/a"), Sync_meta());
    const int rows = Journal_rows(h);
    Algo_followup f;
    ASSERT_EQ(0, Call(h, REMOVE, std::move(unknown), f));
    EXPECT_EQ(SMSG_FLAG_SYNCD, f.resp_flag);
    EXPECT_EQ(4242u, f.peer_recid);
    EXPECT_TRUE(Exists(h, "/a"));
    EXPECT_EQ(SS_SYNCD, h.State("/a"));
    EXPECT_EQ(rows, Journal_rows(h));
    // Both ids 0.
    auto nothing = Request(h, SMSG_FLAG_REMOVE, 0, 0, Sync_meta(FT_FILE, 0, "/a"), Sync_meta());
    Algo_followup g;
    EXPECT_EQ(0xB00D, Call(h, REMOVE, std::move(nothing), g));
    EXPECT_EQ(SA_NOP, g.action);
    // Peer paths outside the pair: an error answer, nothing touched.
    for (const char* path : {"/../a", "/x/../../a", "/..\\a", "/C:/a"}) {
        SCOPED_TRACE(path);
        auto item = Remove_req(h, "/a");
        item->cm.path = path;
        Algo_followup e;
        ASSERT_EQ(0, Call(h, REMOVE, std::move(item), e));
        EXPECT_EQ(SMSG_FLAG_ERROR, e.resp_flag);
        EXPECT_TRUE(Exists(h, "/a"));
        EXPECT_EQ(SS_SYNCD, h.State("/a"));
    }
    EXPECT_NE(std::string::npos, h.Log().find("a peer path outside the pair, error 45072"));
}

TEST(MetaRemove, FailedCommitAnswersNothing) {
    // A record in error keeps its file and is marked; the mark's write fails:
    // the code is returned, so the Consumer sends no answer.
    Algo_harness h;
    Rm_tree(h);
    Put(h, "/a", {SS_ERROR});
    const uint64_t id = Live(h, "/a").record_id;
    Fail_writes(h, id);
    auto item = Remove_req(h, "/a");
    Algo_followup f;
    EXPECT_NE(0, Call(h, REMOVE, std::move(item), f));
    EXPECT_EQ(SMSG_FLAG_ERROR, f.resp_flag);
    EXPECT_TRUE(Exists(h, "/a"));
    EXPECT_NE(std::string::npos, h.Log().find("Sync_algo::Process_peer_req_meta_rm: Commit_node() failed"));
    // A synchronised record whose deletion fails keeps its id in the answer.
    Algo_harness g;
    Rm_tree(g);
    const uint64_t gid = Live(g, "/a").record_id;
    Fail_writes(g, gid);
    auto rm = Remove_req(g, "/a");
    Algo_followup gf;
    EXPECT_NE(0, Call(g, REMOVE, std::move(rm), gf));
    EXPECT_EQ(SMSG_FLAG_ERROR, gf.resp_flag);
    EXPECT_EQ(gid, gf.recid);
}
