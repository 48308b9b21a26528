// The peer's move and update requests over a real snapshot file and a real
// local folder: the state table, the local-change checks (and their absence
// in one-way sessions), targets held by another node or a record in
// conflict, the target's folder, directory moves with their descendants,
// embryonic records, attributes, and peer paths that would leave the pair.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <vector>

#include "meta_msg_support.h"

using namespace meta_msg;

namespace {

// A pair with a synchronised root, file "/a" and directories "/d" and "/e".
void Move_tree(Algo_harness& h) {
    Root(h);
    Write(h, "/a", "content");
    Make_dir(h, "/d");
    Make_dir(h, "/e");
    ASSERT_EQ(0, h.Make_synced("/a"));
    ASSERT_EQ(0, h.Make_synced("/d"));
    ASSERT_EQ(0, h.Make_synced("/e"));
}

// The peer's request to move from to to (to's folder named by its peer id),
// with the peer's attribute text.
std::unique_ptr<Meta_req_update_item> Move_req(Algo_harness& h, const std::string& from, const std::string& to,
                                               const std::string& attrs = "") {
    const Sync_meta cm = Peer_meta(h, from);
    const size_t slash = to.rfind('/');
    const std::string folder = slash == 0 ? "/" : to.substr(0, slash);
    const Sdr rec = Live(h, from);
    struct stat st {};
    lstat(Full(h, from).c_str(), &st);
    Sync_meta pm(cm.type, Live(h, folder).peer_rid, to, attrs.empty() ? std::to_string(st.st_mode) : attrs,
                 Xattrs_ref(), st.st_uid, st.st_gid, st.st_mtime, st.st_atime, st.st_ctime);
    return Request(h, SMSG_FLAG_UPDATE, rec.record_id, rec.peer_rid, cm, pm);
}

mode_t Mode(Algo_harness& h, const std::string& path) {
    struct stat st {};
    lstat(Full(h, path).c_str(), &st);
    return st.st_mode & 07777;
}

}  // namespace

TEST(MetaMove, StateTable) {
    struct Row {
        int before;
        int after;
        int32_t flag;
        bool moved;
        const char* report;
        int32_t code;
    };
    const Row rows[] = {
        {SS_SYNCD, SS_SYNCD, SMSG_FLAG_SYNCD, true, "SYNCHRONIZED(mov)", 5},
        {SS_HALF_SYNCD, SS_HALF_SYNCD, SMSG_FLAG_SYNCD, true, "SYNCHRONIZED(mov)", 5},
        {W_CSUM, W_CSUM, SMSG_FLAG_SYNCD, true, "SYNCHRONIZED(mov)", 5},
        {W_META_RESP_UP, W_META_RESP_UP, SMSG_FLAG_SYNCD, true, "SYNCHRONIZED(mov)", 5},
        {W_CONT_REQ, W_CONT_REQ, SMSG_FLAG_SYNCD, true, "SYNCHRONIZED(mov)", 5},
        {W_CONT_RESP, SS_POTENTIAL_CONFLICT, SMSG_FLAG_POTCONFL, false, "POTENTIALCONFLICT", REPORT_POTCONFL},
        {W_CSUM_PEND_PEER_CONT_REQ, SS_POTENTIAL_CONFLICT, SMSG_FLAG_POTCONFL, false, "POTENTIALCONFLICT",
         REPORT_POTCONFL},
        {SS_POTENTIAL_CONFLICT, SS_POTENTIAL_CONFLICT, SMSG_FLAG_POTCONFL, false, "POTENTIALCONFLICT", REPORT_POTCONFL},
        {SS_ERROR, SS_ERROR, SMSG_FLAG_ERROR, false, "ERROR", REPORT_ERROR},
        {W_META_RESP_RM, SS_CONFLICT, SMSG_FLAG_CONFLICT, false, "CONFLICT", REPORT_CONFLICT},
        {SS_CONFLICT, SS_CONFLICT, SMSG_FLAG_CONFLICT, false, "CONFLICT", REPORT_CONFLICT},
    };
    for (const Row& row : rows) {
        std::ostringstream trace;
        Print_sync_state(trace, row.before);
        SCOPED_TRACE(trace.str());
        Algo_harness h;
        Move_tree(h);
        Put(h, "/a", {row.before});
        const uint64_t id = Live(h, "/a").record_id;
        auto item = Move_req(h, "/a", "/d/b");
        const int rows_before = Journal_rows(h);
        Algo_followup f;
        ASSERT_EQ(0, Call(h, UPDATE, std::move(item), f));
        EXPECT_EQ(SA_PROCEED, f.action);
        EXPECT_EQ(row.flag, f.resp_flag);
        EXPECT_EQ(id, f.recid);
        const Sdr r = By_id(h, id);
        EXPECT_EQ(row.after, r.state);
        EXPECT_EQ(row.moved, Exists(h, "/d/b"));
        EXPECT_EQ(!row.moved, Exists(h, "/a"));
        if (row.moved) {
            EXPECT_EQ("/d/b", r.c_meta.path);
            EXPECT_EQ("/d/b", r.f_meta.path);
            EXPECT_EQ(Live(h, "/d").record_id, r.c_meta.parentrid);
            EXPECT_EQ("/d/b", f.resp_meta.path);
            // The local notice of this move is the algorithm's own.
            EXPECT_TRUE(h.Algo().Take_own_move("/a") || !h.Algo().Continuous_direction());
        }
        ASSERT_FALSE(h.Session().results.empty());
        EXPECT_EQ(row.report, h.Session().results.back().state);
        EXPECT_EQ(row.code, h.Session().results.back().code);
        EXPECT_EQ(rows_before + 1, Journal_rows(h));
        ASSERT_EQ(1u, h.Session().path_reports.size());
        EXPECT_EQ("C_MOVE", h.Session().path_reports[0].change);
        EXPECT_EQ("/a", h.Session().path_reports[0].path);
    }
}

TEST(MetaMove, LocalChangesChecked) {
    struct Row {
        const char* name;
        std::vector<std::string> params;
        bool change_size;
        bool replace_node;
        bool conflict;
        const char* line;
    };
    const Row rows[] = {
        {"size changed", {}, true, false, true, "File size changed locally since last snapshot (7 != 9)"},
        {"size changed, two-way",
         {"direction=bidi", "overwritemethod=always"},
         true,
         false,
         true,
         "File size changed locally"},
        // A one-way session with another policy than conflict skips the checks.
        {"size changed, one-way always", {"overwritemethod=always"}, true, false, false, nullptr},
        {"size changed, one-way never", {"overwritemethod=never"}, true, false, false, nullptr},
        {"another node",
         {"no_scan_dir_rename=0"},
         false,
         true,
         true,
         "Requested path has a different nodeidthan that of the matching record"},
        {"another node tolerated", {}, false, true, false, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Algo_harness h(row.params);
        Move_tree(h);
        auto item = Move_req(h, "/a", "/d/a");
        if (row.change_size) {
            Write(h, "/a", "changed!!");
            Touch(h, "/a", Live(h, "/a").c_cont.mtime);
        }
        if (row.replace_node) {
            // Another file of the same size and time takes the name.
            Write(h, "/x", "content");
            Touch(h, "/x", Live(h, "/a").c_cont.mtime);
            ASSERT_EQ(0, rename(Full(h, "/x").c_str(), Full(h, "/a").c_str()));
        }
        Algo_followup f;
        ASSERT_EQ(0, Call(h, UPDATE, std::move(item), f));
        EXPECT_EQ(row.conflict ? SMSG_FLAG_CONFLICT : SMSG_FLAG_SYNCD, f.resp_flag);
        EXPECT_EQ(row.conflict, Exists(h, "/a"));
        EXPECT_EQ(!row.conflict, Exists(h, "/d/a"));
        if (row.conflict) {
            EXPECT_EQ(SS_CONFLICT, h.State("/a"));
            EXPECT_EQ("CONFLICT", h.Session().results.back().state);
            EXPECT_EQ("/a", h.Session().results.back().path);
        }
        if (row.line) {
            EXPECT_NE(std::string::npos, h.Log().find(row.line)) << row.line;
        }
    }
}

TEST(MetaMove, TargetsAreNeverReplaced) {
    // Another node at the target: conflict, both files as they were.
    {
        Algo_harness h;
        Move_tree(h);
        Write(h, "/d/b", "someone else's");
        auto item = Move_req(h, "/a", "/d/b");
        Algo_followup f;
        ASSERT_EQ(0, Call(h, UPDATE, std::move(item), f));
        EXPECT_EQ(SMSG_FLAG_CONFLICT, f.resp_flag);
        EXPECT_EQ(SS_CONFLICT, h.State("/a"));
        std::ifstream target(Full(h, "/d/b"));
        std::string text;
        std::getline(target, text);
        EXPECT_EQ("someone else's", text);
        EXPECT_TRUE(Exists(h, "/a"));
        EXPECT_NE(std::string::npos, h.Log().find("Cannot move /a to /d/b: another node exists there"));
    }
    // A record in conflict at the target: conflict, nothing touched.
    {
        Algo_harness h;
        Move_tree(h);
        Write(h, "/d/b", "x");
        ASSERT_EQ(0, h.Make_synced("/d/b"));
        Put(h, "/d/b", {SS_CONFLICT});
        ASSERT_EQ(0, unlink(Full(h, "/d/b").c_str()));
        auto item = Move_req(h, "/a", "/d/b");
        Algo_followup f;
        ASSERT_EQ(0, Call(h, UPDATE, std::move(item), f));
        EXPECT_EQ(SMSG_FLAG_CONFLICT, f.resp_flag);
        EXPECT_NE(std::string::npos, h.Log().find("Cannot update. Conflict with existing "));
        EXPECT_TRUE(Exists(h, "/a"));
        EXPECT_FALSE(Exists(h, "/d/b"));
    }
    // The target's folder is not the one the peer names: checked before the
    // move, so nothing moves.
    {
        Algo_harness h;
        Move_tree(h);
        auto item = Move_req(h, "/a", "/d/b");
        item->pm.parentrid = Live(h, "/e").peer_rid;
        Algo_followup f;
        ASSERT_EQ(0, Call(h, UPDATE, std::move(item), f));
        EXPECT_EQ(SMSG_FLAG_CONFLICT, f.resp_flag);
        EXPECT_TRUE(Exists(h, "/a"));
        EXPECT_FALSE(Exists(h, "/d/b"));
        EXPECT_NE(std::string::npos, h.Log().find("target's parent nid differs from peer request target's"));
    }
    // The rename itself never replaces: a node that appears at the target
    // after the check stays, and nothing moves.
    {
        Algo_harness h;
        Move_tree(h);
        Write(h, "/b", "arrived meanwhile");
        OS_file_system_node* node = h.Fs().Find_node("a");
        ASSERT_NE(nullptr, node);
        EXPECT_NE(0, h.Fs().Move_node(node, "b", false));
        h.Fs().Release_node(node);
        std::ifstream target(Full(h, "/b"));
        std::string text;
        std::getline(target, text);
        EXPECT_EQ("arrived meanwhile", text);
        EXPECT_TRUE(Exists(h, "/a"));
    }
    // The same node under another spelling of its name is moved.
    {
        Algo_harness h;
        Move_tree(h);
        auto item = Move_req(h, "/a", "/A");
        Algo_followup f;
        ASSERT_EQ(0, Call(h, UPDATE, std::move(item), f));
        EXPECT_EQ(SMSG_FLAG_SYNCD, f.resp_flag);
        EXPECT_TRUE(Exists(h, "/A"));
    }
}

TEST(MetaMove, DirectoryMoveRewritesDescendants) {
    Algo_harness h;
    Move_tree(h);
    Make_dir(h, "/d/s");
    Write(h, "/d/s/f", "f");
    ASSERT_EQ(0, h.Make_synced("/d/s"));
    ASSERT_EQ(0, h.Make_synced("/d/s/f"));
    const uint64_t f_id = Live(h, "/d/s/f").record_id;
    auto item = Move_req(h, "/d", "/e/d2");
    Algo_followup f;
    ASSERT_EQ(0, Call(h, UPDATE, std::move(item), f));
    EXPECT_EQ(SMSG_FLAG_SYNCD, f.resp_flag);
    EXPECT_TRUE(Exists(h, "/e/d2/s/f"));
    EXPECT_EQ("/e/d2", Live(h, "/e/d2").c_meta.path);
    EXPECT_EQ("/e/d2/s/f", By_id(h, f_id).c_meta.path);
    EXPECT_EQ("/e/d2/s/f", By_id(h, f_id).f_meta.path);
    EXPECT_EQ(SS_SYNCD, h.State("/e/d2/s/f"));
    EXPECT_NE(std::string::npos, h.Log().find("Changing children paths (if any) for (/d)"));
}

// The peer moves a folder while this side's scan runs: the scan listed the
// folder at its old path and will not find its contents there, so the move
// marks them visited; otherwise the end-of-scan sweep would take each one
// for a deletion.
TEST(MetaMove, DirectoryMoveDuringScanMarksDescendantsVisited) {
    Algo_harness h;
    Move_tree(h);
    Make_dir(h, "/d/s");
    Write(h, "/d/s/f", "f");
    ASSERT_EQ(0, h.Make_synced("/d/s"));
    ASSERT_EQ(0, h.Make_synced("/d/s/f"));
    const uint64_t s_id = Live(h, "/d/s").record_id;
    const uint64_t f_id = Live(h, "/d/s/f").record_id;
    ASSERT_EQ(0, h.Algo().Reset_scan_flags());
    ASSERT_TRUE(By_id(h, f_id).scn_not_visited);
    auto item = Move_req(h, "/d", "/e/d2");
    Algo_followup f;
    ASSERT_EQ(0, Call(h, UPDATE, std::move(item), f));
    ASSERT_EQ(SMSG_FLAG_SYNCD, f.resp_flag);
    for (const uint64_t id : {s_id, f_id}) {
        const Sdr moved = By_id(h, id);
        EXPECT_FALSE(moved.scn_not_visited) << moved.c_meta.path;
        EXPECT_EQ(0u, moved.c_meta.path.rfind("/e/d2/", 0)) << moved.c_meta.path;
    }
}

TEST(MetaMove, DirectoryWithChangedDescendantStays) {
    Algo_harness h({"direction=bidi"});
    Move_tree(h);
    Write(h, "/d/f", "f");
    ASSERT_EQ(0, h.Make_synced("/d/f"));
    Touch(h, "/d/f", Live(h, "/d/f").c_cont.mtime + 100);
    auto item = Move_req(h, "/d", "/e/d2");
    Algo_followup f;
    ASSERT_EQ(0, Call(h, UPDATE, std::move(item), f));
    EXPECT_EQ(SMSG_FLAG_CONFLICT, f.resp_flag);
    EXPECT_TRUE(Exists(h, "/d/f"));
    EXPECT_EQ("/d/f", Live(h, "/d/f").c_meta.path);
    EXPECT_NE(std::string::npos, h.Log().find("Directory's children changed locallyfor directory move"));
}

// The peer's move or change of a folder this side refuses: the peer offers
// its records below the folder again, and so does this side, whether the
// folder still stands here or this side moved or removed it. Left agreed
// below a folder gone from here, those records would later ask the peer to
// remove files it no longer records.
TEST(MetaMove, RefusedFolderChangeOffersTheRecordsBelowAgain) {
    const struct {
        const char* name;
        const char* to;  // the peer's path of the folder; "/d" for a change of its attributes
        void (*change)(Algo_harness&);
    } rows[] = {
        {"moved while a file below changed here", "/e/d2",
         [](Algo_harness& h) { Touch(h, "/d/f", Live(h, "/d/f").c_cont.mtime + 100); }},
        {"moved while this side moved it away", "/e/d2",
         [](Algo_harness& h) { std::filesystem::rename(Full(h, "/d"), Full(h, "/e/d_m")); }},
        {"changed while this side moved it away", "/d",
         [](Algo_harness& h) { std::filesystem::rename(Full(h, "/d"), Full(h, "/e/d_m")); }},
        {"changed while this side removed it", "/d",
         [](Algo_harness& h) { std::filesystem::remove_all(Full(h, "/d")); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Algo_harness h({"direction=bidi"});
        Move_tree(h);
        Write(h, "/d/f", "f");
        Make_dir(h, "/d/s");
        Write(h, "/d/s/g", "g");
        std::vector<uint64_t> below;
        for (const char* path : {"/d/f", "/d/s", "/d/s/g"}) {
            ASSERT_EQ(0, h.Make_synced(path));
            below.push_back(Live(h, path).record_id);
        }
        // The peer's request, made before this side's own change.
        auto item = Move_req(h, "/d", row.to, std::to_string(S_IFDIR | 0700));
        row.change(h);
        Algo_followup f;
        ASSERT_EQ(0, Call(h, UPDATE, std::move(item), f));
        EXPECT_EQ(SMSG_FLAG_CONFLICT, f.resp_flag);
        for (const uint64_t id : below) EXPECT_EQ(SS_CONFLICT, By_id(h, id).state) << By_id(h, id).c_meta.path;
    }
}

TEST(MetaMove, EmbryonicRecord) {
    Algo_harness h;
    Move_tree(h);
    // A file acknowledged here whose content has not arrived yet.
    ASSERT_EQ(0, unlink(Full(h, "/a").c_str()));
    Put(h, "/a", {W_CONT_REQ});
    {
        Snap_file_system_node* n = h.Algo().Snap()->Find_live_node_by_path("/a");
        n->Set_nodeid(0);
        ASSERT_EQ(0, h.Algo().Commit_record(n->state, n));
        h.Algo().Snap()->Release_node(n);
    }
    const uint64_t id = Live(h, "/a").record_id;
    const Sync_meta cm = Peer_meta(h, "/a");
    Sync_meta pm(FT_FILE, Live(h, "/d").peer_rid, "/d/b");
    auto item = Request(h, SMSG_FLAG_UPDATE, id, Live(h, "/a").peer_rid, cm, pm);
    Algo_followup f;
    ASSERT_EQ(0, Call(h, UPDATE, std::move(item), f));
    EXPECT_EQ(SMSG_FLAG_SYNCD, f.resp_flag);
    const Sdr r = By_id(h, id);
    EXPECT_EQ(W_CONT_REQ, r.state);
    EXPECT_EQ("/d/b", r.c_meta.path);
    EXPECT_EQ("/d/b", r.f_meta.path);
    EXPECT_EQ(Live(h, "/d").record_id, r.c_meta.parentrid);
    EXPECT_FALSE(Exists(h, "/d/b"));
    EXPECT_NE(std::string::npos, h.Log().find("Changing meta information of embryonic node to "));
}

TEST(MetaMove, AttributesNeverWidenAccess) {
    Algo_harness h;
    Move_tree(h);
    ASSERT_EQ(0, chmod(Full(h, "/a").c_str(), 0600));
    ASSERT_EQ(0, h.Make_synced("/a"));
    // A plain mode change is applied.
    auto item = Move_req(h, "/a", "/a", std::to_string(S_IFREG | 0640));
    Algo_followup f;
    ASSERT_EQ(0, Call(h, UPDATE, std::move(item), f));
    EXPECT_EQ(SMSG_FLAG_SYNCD, f.resp_flag);
    EXPECT_EQ(0640u, Mode(h, "/a"));
    // Set-id bits and bits the creation mask takes away are not.
    const mode_t mask = umask(022);
    umask(mask);
    auto wide = Move_req(h, "/a", "/a", std::to_string(S_IFREG | 06777));
    Algo_followup g;
    ASSERT_EQ(0, Call(h, UPDATE, std::move(wide), g));
    EXPECT_EQ(SMSG_FLAG_SYNCD, g.resp_flag);
    EXPECT_EQ(0777u & ~mask, Mode(h, "/a"));
}

TEST(MetaMove, PeerPathsStayInside) {
    const char* targets[] = {"/../escape", "/d/../../escape", "/d\\..\\..\\escape", "/C:/escape"};
    for (const char* target : targets) {
        SCOPED_TRACE(target);
        Algo_harness h;
        Move_tree(h);
        auto item = Move_req(h, "/a", "/d/b");
        item->pm.path = target;
        Algo_followup f;
        ASSERT_EQ(0, Call(h, UPDATE, std::move(item), f));
        EXPECT_EQ(SMSG_FLAG_ERROR, f.resp_flag);
        EXPECT_TRUE(Exists(h, "/a"));
        EXPECT_EQ(SS_SYNCD, h.State("/a"));
        EXPECT_FALSE(Exists(h, "/../escape"));
        EXPECT_NE(std::string::npos, h.Log().find("a peer path outside the pair, error 45072"));
    }
    // The source named outside the pair.
    Algo_harness h;
    Move_tree(h);
    auto item = Move_req(h, "/a", "/d/b");
    item->cm.path = "/../a";
    Algo_followup f;
    ASSERT_EQ(0, Call(h, UPDATE, std::move(item), f));
    EXPECT_EQ(SMSG_FLAG_ERROR, f.resp_flag);
    EXPECT_TRUE(Exists(h, "/a"));
    // Both ids 0 name no record.
    auto nothing = Request(h, SMSG_FLAG_UPDATE, 0, 0, Sync_meta(FT_FILE, 0, "/a"), Sync_meta(FT_FILE, 0, "/b"));
    Algo_followup g;
    EXPECT_EQ(0xB00D, Call(h, UPDATE, std::move(nothing), g));
    EXPECT_EQ(SA_NOP, g.action);
}

TEST(MetaMove, RootCreateAppliesPeerRoot) {
    // A receiving side takes the peer's root attributes through the update;
    // the create report stands for it.
    Algo_harness h({"direction=pull"});
    const uint64_t root = Root(h);
    Sync_meta pm(FT_DIR, 0, "/", std::to_string(S_IFDIR | 0750), Xattrs_ref(), 0, 0, 0, 0, 0);
    auto item = Request(h, SMSG_FLAG_CREATE, 0, root, Sync_meta(), pm);
    Algo_followup f;
    ASSERT_EQ(0, Call(h, CREATE, std::move(item), f));
    EXPECT_EQ(SMSG_FLAG_SYNCD, f.resp_flag);
    EXPECT_NE(std::string::npos, h.Log().find("Sync_algo::Process_peer_req_meta_update: Received peer meta request"));
    EXPECT_NE(std::string::npos,
              h.Log().find("Don't report metadata changes on / because a create report will be reported"));
    for (const auto& result : h.Session().results) EXPECT_NE("SYNCHRONIZED(mov)", result.state);
}

// Only the receiving side of the session takes the peer's root: the pulling
// initiator and the responder of a push or a two-way session. The pushing
// side keeps its own, the responder of a pull too: taking the receiver's,
// the two roots swapped their times and differed again in every session.
TEST(MetaMove, OnlyTheReceivingSideTakesThePeersRoot) {
    struct Row {
        const char* name;
        std::vector<std::string> params;
        bool taken;
    };
    const Row rows[] = {
        {"initiator of a pull", {"direction=pull"}, true},
        {"initiator of a push", {"direction=push"}, false},
        {"initiator of a two-way session", {"direction=bidi"}, false},
        {"responder of a push", {"direction=pull", "instance.servermode=1"}, true},
        {"responder of a two-way session", {"direction=bidi", "instance.servermode=1"}, true},
        {"responder of a pull", {"direction=push", "instance.servermode=1"}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> params = row.params;
        params.push_back("preserve_modification_time=1");
        Algo_harness h(params);
        const uint64_t root = Root(h);
        const mode_t mode = Mode(h, "/");
        struct stat before {};
        ASSERT_EQ(0, lstat(h.Local_dir().c_str(), &before));
        // The peer's root: other permissions and a time of its own.
        const int64_t peer_time = before.st_mtime - 1000;
        Sync_meta pm(FT_DIR, 0, "/", std::to_string(S_IFDIR | 0750), Xattrs_ref(), 0, 0, peer_time, peer_time, 0);
        auto item = Request(h, SMSG_FLAG_CREATE, 0, root, Sync_meta(), pm);
        Algo_followup f;
        ASSERT_EQ(0, Call(h, CREATE, std::move(item), f));
        EXPECT_EQ(SMSG_FLAG_SYNCD, f.resp_flag);
        struct stat after {};
        ASSERT_EQ(0, lstat(h.Local_dir().c_str(), &after));
        EXPECT_EQ(row.taken ? static_cast<mode_t>(0750) : mode, Mode(h, "/"));
        EXPECT_EQ(row.taken ? peer_time : before.st_mtime, after.st_mtime);
    }
}

TEST(MetaMove, PeerAttributesFollowTheLocalPolicy) {
    // One entry "user.a" = "xy" as the peer sends it.
    const unsigned char block[] = {0x83, 0xE9, 0x00, 0x0B, 'u',  's',  'e',  'r',  '.', 'a', 0x00,
                                   0x83, 0xEA, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x02, 'x', 'y'};
    struct Row {
        const char* name;
        std::vector<std::string> params;
        bool applied;
    };
    const Row rows[] = {
        {"kept in metafiles", {"preserve_xattrs=metafile"}, true},
        {"not kept", {}, false},
        // No owner is given on this platform: the local one stays, no error.
        {"owner kept", {"preserveuid=1", "preservegid=1"}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Algo_harness h(row.params);
        Move_tree(h);
        auto item = Move_req(h, "/a", "/a");
        Sync_xattrs peer;
        ASSERT_EQ(0, peer.Deserialize(nullptr, block, sizeof block));
        item->pm.xattrs = peer.Ref();
        item->pm.uid += 1;
        item->pm.gid += 1;
        Algo_followup f;
        ASSERT_EQ(0, Call(h, UPDATE, std::move(item), f));
        EXPECT_EQ(SMSG_FLAG_SYNCD, f.resp_flag);
        EXPECT_EQ(SS_SYNCD, h.State("/a"));
        EXPECT_EQ(row.applied, Exists(h, "/a.tavela-meta"));
        EXPECT_EQ(row.applied, h.Log().find("Applying the peer's user.a on /a") != std::string::npos);
        struct stat st {};
        ASSERT_EQ(0, lstat(Full(h, "/a").c_str(), &st));
        EXPECT_EQ(getuid(), st.st_uid);
    }
}

TEST(MetaMove, FailedMoveIsAnError) {
    // A directory cannot move into itself: the rename fails, the record goes
    // to error and both reports are made; the later steps are still tried.
    Algo_harness h;
    Move_tree(h);
    Make_dir(h, "/d/s");
    ASSERT_EQ(0, h.Make_synced("/d/s"));
    auto item = Move_req(h, "/d", "/d/s/d", std::to_string(S_IFDIR | 0700));
    Algo_followup f;
    ASSERT_EQ(0, Call(h, UPDATE, std::move(item), f));
    EXPECT_EQ(SMSG_FLAG_ERROR, f.resp_flag);
    EXPECT_EQ(SS_ERROR, h.State("/d"));
    EXPECT_TRUE(Exists(h, "/d/s"));
    EXPECT_NE(std::string::npos, h.Log().find("Unable to move /d error "));
    EXPECT_NE(std::string::npos, h.Log().find("Metadata update failed, error="));
    EXPECT_NE(std::string::npos, h.Log().find("Attempting to set attributes on /d"));
    ASSERT_GE(h.Session().results.size(), 2u);
    const auto& results = h.Session().results;
    EXPECT_EQ("ERROR", results[results.size() - 2].state);
    EXPECT_EQ("/d/s/d", results[results.size() - 2].path);
    EXPECT_EQ("CONFLICT", results.back().state);
    EXPECT_EQ("/d", results.back().path);
}

// What the report of an applied update says: a move, or a change of the
// node's mode, is "(mov)"; a request for what the node already is (the
// peer's current meta behind, here with a mode the node never had) moves
// and changes nothing, and is reported plainly.
TEST(MetaMove, ReportSaysWhetherAnythingChanged) {
    struct Row {
        const char* name;
        const char* from;
        const char* to;
        mode_t mode;  // 0: the node's own
        const char* report;
        int32_t code;
    };
    const Row rows[] = {
        {"moved", "/a", "/d/b", 0, "SYNCHRONIZED(mov)", 5},
        {"mode changed", "/a", "/a", S_IFREG | 0640, "SYNCHRONIZED(mov)", 5},
        {"file as it is", "/a", "/a", 0, "SYNCHRONIZED", REPORT_SYNCD},
        {"folder as it is", "/d", "/d", 0, "SYNCHRONIZED", REPORT_SYNCD},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Algo_harness h;
        Move_tree(h);
        auto item = Move_req(h, row.from, row.to, row.mode == 0 ? "" : std::to_string(row.mode));
        const mode_t kind = row.from == std::string("/d") ? S_IFDIR : S_IFREG;
        item->cm.attrs = std::to_string(kind | 0700);
        Algo_followup f;
        ASSERT_EQ(0, Call(h, UPDATE, std::move(item), f));
        EXPECT_EQ(SMSG_FLAG_SYNCD, f.resp_flag);
        EXPECT_EQ(SS_SYNCD, h.State(row.to));
        ASSERT_FALSE(h.Session().results.empty());
        EXPECT_EQ(row.report, h.Session().results.back().state);
        EXPECT_EQ(row.code, h.Session().results.back().code);
        EXPECT_EQ(row.to, h.Session().results.back().path);
    }
}
