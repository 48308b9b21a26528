// The peer's create requests over a real snapshot file and a real local
// folder: new directories and files, paths this side holds already, crossing
// creates, unknown and unstable parents, a one-way receiver's folder gone
// on the way, the root, one-way replacement of a file in conflict, and peer
// paths that would leave the pair.
#include <gtest/gtest.h>

#include <filesystem>

#include "meta_msg_support.h"
#include "sync_engine.h"

using namespace meta_msg;

namespace {

// A create request of the peer for path under the parent with peer id
// parent_peer; the peer's own record id is 5000.
std::unique_ptr<Meta_req_update_item> Create_req(Algo_harness& h, const std::string& path, int32_t type,
                                                 uint64_t parent_peer, const std::string& attrs = "16877") {
    Sync_meta pm(type, parent_peer, path, attrs, Xattrs_ref(), 0, 0, 1600000000, 1600000000, 1600000000);
    return Request(h, SMSG_FLAG_CREATE, 0, 5000, Sync_meta(), pm);
}

// Puts the live record of path into the write-back cache in state with
// p meta at pending_path (what this side asked the peer to create).
void Pending(Algo_harness& h, const std::string& path, int state, const std::string& pending_path) {
    Snap_file_system_node* n = h.Algo().Snap()->Find_live_node_by_path(path);
    ASSERT_NE(nullptr, n);
    const uint8_t before = n->state;
    n->Set_state(static_cast<uint8_t>(state));
    n->Set_p_meta(Sync_meta(FT_DIR, 0, pending_path));
    ASSERT_EQ(0, h.Algo().Commit_record(before, n));
    h.Algo().Snap()->Release_node(n);
}

}  // namespace

TEST(MetaCreate, NewNodes) {
    struct Row {
        const char* name;
        int32_t type;
        bool local;          // a node of the same type exists locally without record
        int state;           // of the new record
        int32_t flag;        // answer
        const char* report;  // nullptr: none
        bool journal;
    };
    const Row rows[] = {
        {"new directory", FT_DIR, false, SS_SYNCD, SMSG_FLAG_SYNCD, "SYNCHRONIZED", true},
        {"new file", FT_FILE, false, W_CONT_REQ, SMSG_FLAG_CREATEACK, nullptr, false},
        {"existing directory", FT_DIR, true, SS_SYNCD, SMSG_FLAG_SYNCD, "SYNCHRONIZED", true},
        {"existing file", FT_FILE, true, W_CONT_REQ, SMSG_FLAG_CREATEACK, nullptr, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Algo_harness h;
        const uint64_t root = Root(h);
        if (row.local) {
            if (row.type == FT_DIR)
                Make_dir(h, "/n");
            else
                Write(h, "/n", "old");
        }
        const int rows_before = Journal_rows(h);
        auto item = Create_req(h, "/n", row.type, root);
        Algo_followup f;
        ASSERT_EQ(0, Call(h, CREATE, std::move(item), f));
        EXPECT_EQ(SA_PROCEED, f.action);
        EXPECT_EQ(row.flag, f.resp_flag);
        EXPECT_EQ(5000u, f.peer_recid);
        EXPECT_EQ("/n", f.resp_meta.path);
        const Sdr r = Live(h, "/n");
        EXPECT_EQ(row.state, r.state);
        EXPECT_EQ(f.recid, r.record_id);
        EXPECT_NE(0u, r.record_id);
        EXPECT_EQ(5000u, r.peer_rid);
        EXPECT_EQ(Live(h, "/").record_id, r.c_meta.parentrid);
        // A directory is made at once; a file waits for its content (an
        // existing one stays as it is meanwhile).
        EXPECT_EQ(row.type == FT_DIR || row.local, Exists(h, "/n"));
        if (row.type == FT_FILE && row.local) {
            std::ifstream in(Full(h, "/n"));
            std::string text;
            in >> text;
            EXPECT_EQ("old", text);
        }
        if (row.report) {
            ASSERT_FALSE(h.Session().results.empty());
            EXPECT_EQ(row.report, h.Session().results.back().state);
            EXPECT_EQ("/n", h.Session().results.back().path);
        } else {
            EXPECT_TRUE(h.Session().results.empty());
        }
        EXPECT_EQ(rows_before + (row.journal ? 1 : 0), Journal_rows(h));
        // The request was admitted as a change of the path.
        ASSERT_EQ(1u, h.Session().path_reports.size());
        const auto& admitted = h.Session().path_reports[0];
        EXPECT_EQ(SYNC_EVENT_FILE_ADMIT_CANDIDATE, admitted.event);
        EXPECT_EQ("C_CREATE", admitted.change);
        EXPECT_EQ("/n", admitted.path);
        EXPECT_EQ(row.type == FT_DIR ? "dir" : "file", admitted.type);
        EXPECT_EQ(1600000000u, admitted.mtime);
    }
}

TEST(MetaCreate, KnownPaths) {
    struct Row {
        const char* name;
        int state;          // of the record of "/n" before
        bool file_present;  // "/n" is a file here
        std::vector<std::string> params;
        int after;
        int32_t flag;
        const char* report;
        const char* line;
    };
    const Row rows[] = {
        // A synchronised record is taken as new: the file is acknowledged.
        {"synced",
         SS_SYNCD,
         true,
         {},
         W_CONT_REQ,
         SMSG_FLAG_CREATEACK,
         nullptr,
         "Unexpected state SS_SYNCD. Proceeding as if the record didn't exist"},
        {"conflict, file here", SS_CONFLICT, true, {}, SS_CONFLICT, SMSG_FLAG_CONFLICT, "CONFLICT", nullptr},
        {"conflict, file gone", SS_CONFLICT, false, {}, W_CONT_REQ, SMSG_FLAG_CREATEACK, nullptr, nullptr},
        {"error, file here", SS_ERROR, true, {}, SS_CONFLICT, SMSG_FLAG_CONFLICT, "CONFLICT", nullptr},
        {"half synced, file here", SS_HALF_SYNCD, true, {}, SS_CONFLICT, SMSG_FLAG_CONFLICT, "CONFLICT", nullptr},
        {"waiting for content",
         W_CONT_REQ,
         true,
         {},
         SS_CONFLICT,
         SMSG_FLAG_CONFLICT,
         "CONFLICT",
         "Unexpected state W_CONT_REQ"},
        // One-way with the policy always: the local file is replaced by the
        // peer's, which is transferred; the old file stays until then.
        {"one-way always",
         SS_CONFLICT,
         true,
         {"overwritemethod=always"},
         W_CONT_REQ,
         SMSG_FLAG_CREATEACK,
         nullptr,
         "overwrite: skip_reason= ovr_reason=overwrite-always"},
        {"two-way always",
         SS_CONFLICT,
         true,
         {"overwritemethod=always", "direction=bidi"},
         SS_CONFLICT,
         SMSG_FLAG_CONFLICT,
         "CONFLICT",
         nullptr},
        // The record says "here" but the path is gone.
        {"created here, path gone",
         W_META_RESP_CR,
         false,
         {},
         SS_POTENTIAL_CONFLICT,
         SMSG_FLAG_POTCONFL,
         "POTENTIALCONFLICT",
         "does not have the path. Potential conflict?"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Algo_harness h(row.params);
        const uint64_t root = Root(h);
        Write(h, "/n", "old");
        ASSERT_EQ(0, h.Make_synced("/n"));
        Put(h, "/n", {row.state});
        if (!row.file_present) {
            ASSERT_EQ(0, unlink(Full(h, "/n").c_str()));
        }
        if (row.state == W_META_RESP_CR) {
            // This side's own create is still unanswered: no peer id yet.
            Snap_file_system_node* n = h.Algo().Snap()->Find_live_node_by_path("/n");
            n->Set_peer_rid(0);
            n->Set_nodeid(1);
            ASSERT_EQ(0, h.Algo().Commit_record(n->state, n));
            h.Algo().Snap()->Release_node(n);
        }
        const uint64_t id = Live(h, "/n").record_id;
        auto item = Create_req(h, "/n", FT_FILE, root);
        Algo_followup f;
        ASSERT_EQ(0, Call(h, CREATE, std::move(item), f));
        EXPECT_EQ(SA_PROCEED, f.action);
        EXPECT_EQ(row.flag, f.resp_flag);
        EXPECT_EQ(id, f.recid);
        const Sdr r = By_id(h, id);
        EXPECT_EQ(row.after, r.state);
        EXPECT_EQ(5000u, r.peer_rid);
        if (row.report) {
            ASSERT_FALSE(h.Session().results.empty());
            EXPECT_EQ(row.report, h.Session().results.back().state);
        }
        if (row.line) {
            EXPECT_NE(std::string::npos, h.Log().find(row.line)) << row.line;
        }
        EXPECT_EQ(row.file_present, Exists(h, "/n"));
        if (row.params.size() == 1) {
            EXPECT_EQ("{\"state\":\"overwritten\",\"reason\":\"overwrite-always\"}", r.message);
            EXPECT_EQ(0u, r.nodeid);
        }
    }
}

TEST(MetaCreate, CrossingCreates) {
    struct Row {
        const char* name;
        int32_t local_type;
        int32_t peer_type;
        int after;
        int32_t flag;
        const char* line;
    };
    const Row rows[] = {
        {"file", FT_FILE, FT_FILE, W_META_RESP_CR_W_CONT_REQ, SMSG_FLAG_CREATEACK,
         "Making state W_META_RESP_CR_W_CONT_REQ"},
        {"directory", FT_DIR, FT_DIR, W_META_RESP_CR, SMSG_FLAG_SYNCD, "stay in W_META_RESP_CR"},
        {"types differ", FT_DIR, FT_FILE, SS_CONFLICT, SMSG_FLAG_CONFLICT, "Peer requested node type does not match"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Algo_harness h;
        const uint64_t root = Root(h);
        if (row.local_type == FT_DIR)
            Make_dir(h, "/n");
        else
            Write(h, "/n", "mine");
        ASSERT_EQ(0, h.Make_synced("/n"));
        {
            Snap_file_system_node* n = h.Algo().Snap()->Find_live_node_by_path("/n");
            const uint8_t before = n->state;
            n->Set_state(W_META_RESP_CR);
            n->Set_peer_rid(0);
            ASSERT_EQ(0, h.Algo().Commit_record(before, n));
            h.Algo().Snap()->Release_node(n);
        }
        const uint64_t id = Live(h, "/n").record_id;
        auto item = Create_req(h, "/n", row.peer_type, root);
        Algo_followup f;
        ASSERT_EQ(0, Call(h, CREATE, std::move(item), f));
        EXPECT_EQ(row.flag, f.resp_flag);
        EXPECT_EQ(id, f.recid);
        EXPECT_EQ("/n", f.resp_meta.path);
        const Sdr r = By_id(h, id);
        EXPECT_EQ(row.after, r.state);
        EXPECT_EQ(5000u, r.peer_rid);
        EXPECT_NE(std::string::npos, h.Log().find(row.line)) << row.line;
    }
}

TEST(MetaCreate, Parents) {
    // No record of the parent: an error answer, the record stored in error.
    {
        Algo_harness h;
        Root(h);
        auto item = Create_req(h, "/d/n", FT_DIR, 777);
        Algo_followup f;
        ASSERT_EQ(0, Call(h, CREATE, std::move(item), f));
        EXPECT_EQ(SMSG_FLAG_ERROR, f.resp_flag);
        EXPECT_NE(std::string::npos, h.Log().find("Invalid request (can't find parent)"));
        ASSERT_FALSE(h.Session().results.empty());
        EXPECT_EQ("ERROR", h.Session().results.back().state);
        EXPECT_EQ("Invalid request (can't find parent)", h.Session().results.back().message);
        EXPECT_FALSE(Exists(h, "/d"));
        EXPECT_FALSE(Exists(h, "/d/n"));
    }
    // The parent's record holds another path: a conflict, nothing stored for
    // a path without record, nothing made.
    {
        Algo_harness h;
        Root(h);
        Make_dir(h, "/d");
        ASSERT_EQ(0, h.Make_synced("/d"));
        const uint64_t d = Live(h, "/d").peer_rid;
        auto item = Create_req(h, "/e/n", FT_DIR, d);
        Algo_followup f;
        ASSERT_EQ(0, Call(h, CREATE, std::move(item), f));
        EXPECT_EQ(SMSG_FLAG_CONFLICT, f.resp_flag);
        EXPECT_EQ(0u, f.recid);
        EXPECT_NE(
            std::string::npos,
            h.Log().find("Got create request for path=(/e/n) with unstable parent record: state=SS_SYNCD,path=(/d)"));
        EXPECT_EQ(-1, h.State("/e/n"));
        EXPECT_FALSE(Exists(h, "/e"));
    }
    // A parent that this side created and the peer has not answered yet is
    // stable by the path asked for.
    {
        Algo_harness h;
        Root(h);
        Make_dir(h, "/d");
        ASSERT_EQ(0, h.Make_synced("/d"));
        const uint64_t d = Live(h, "/d").peer_rid;
        Pending(h, "/d", W_META_RESP_CR, "/d");
        auto item = Create_req(h, "/d/n", FT_DIR, d);
        Algo_followup f;
        ASSERT_EQ(0, Call(h, CREATE, std::move(item), f));
        EXPECT_EQ(SMSG_FLAG_SYNCD, f.resp_flag);
        EXPECT_EQ(SS_SYNCD, h.State("/d/n"));
        EXPECT_TRUE(Exists(h, "/d/n"));
    }
    // The same parent in another waiting state has no path to go by.
    {
        Algo_harness h;
        Root(h);
        Make_dir(h, "/d");
        ASSERT_EQ(0, h.Make_synced("/d"));
        const uint64_t d = Live(h, "/d").peer_rid;
        Pending(h, "/d", W_CSUM, "/d");
        auto item = Create_req(h, "/d/n", FT_DIR, d);
        Algo_followup f;
        ASSERT_EQ(0, Call(h, CREATE, std::move(item), f));
        EXPECT_EQ(SMSG_FLAG_CONFLICT, f.resp_flag);
        EXPECT_FALSE(Exists(h, "/d/n"));
    }
}

// A one-way receiver whose own change took a folder on the way away: the node
// is refused, nothing is made for it, and the answer names the outermost
// folder gone here, so that the sender offers that folder again whole.
TEST(MetaCreate, OneWayReceiverRefusesANodeBelowAFolderGoneHere) {
    struct Row {
        const char* name;
        int32_t type;
        const char* removed;  // here, after both folders were synchronised
        const char* named;    // in the answer
    };
    const Row rows[] = {
        {"file, both folders gone", FT_FILE, "/d", "/d"},
        {"directory, both folders gone", FT_DIR, "/d", "/d"},
        {"file, inner folder gone", FT_FILE, "/d/s", "/d/s"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Algo_harness h({"direction=pull"});
        Root(h);
        Make_dir(h, "/d");
        Make_dir(h, "/d/s");
        ASSERT_EQ(0, h.Make_synced("/d"));
        ASSERT_EQ(0, h.Make_synced("/d/s"));
        const uint64_t s = Live(h, "/d/s").peer_rid;
        std::error_code ec;
        std::filesystem::remove_all(Full(h, row.removed), ec);
        ASSERT_FALSE(ec) << ec.message();
        auto item = Create_req(h, "/d/s/n", row.type, s);
        Algo_followup f;
        ASSERT_EQ(0, Call(h, CREATE, std::move(item), f));
        EXPECT_EQ(SA_PROCEED, f.action);
        EXPECT_EQ(SMSG_FLAG_CONFLICT, f.resp_flag);
        EXPECT_EQ(FT_DIR, f.resp_meta.type);
        EXPECT_EQ(row.named, f.resp_meta.path);
        EXPECT_EQ(-1, h.State("/d/s/n"));
        EXPECT_FALSE(Exists(h, row.removed));
        ASSERT_FALSE(h.Session().results.empty());
        EXPECT_EQ("CONFLICT", h.Session().results.back().state);
        EXPECT_EQ("/d/s/n", h.Session().results.back().path);
        // The folders' records still say what both sides last agreed.
        EXPECT_EQ(SS_SYNCD, h.State("/d"));
        EXPECT_EQ(SS_SYNCD, h.State("/d/s"));
    }
}

TEST(MetaCreate, TypeMismatch) {
    Algo_harness h;
    const uint64_t root = Root(h);
    Make_dir(h, "/n");
    auto item = Create_req(h, "/n", FT_FILE, root);
    Algo_followup f;
    ASSERT_EQ(0, Call(h, CREATE, std::move(item), f));
    EXPECT_EQ(SMSG_FLAG_CONFLICT, f.resp_flag);
    EXPECT_NE(std::string::npos,
              h.Log().find("Type mismatch in create request. Peer requested FT_FILE while local node found of type "
                           "FT_DIR"));
    const Sdr r = Live(h, "/n");
    EXPECT_EQ(SS_CONFLICT, r.state);
    EXPECT_EQ(f.recid, r.record_id);
    EXPECT_EQ("CONFLICT", h.Session().results.back().state);
}

TEST(MetaCreate, Root) {
    Algo_harness h;
    const uint64_t root = Root(h);
    const Sdr before = Live(h, "/");
    auto item = Create_req(h, "/", FT_DIR, 0);
    item->peer_recid = root;
    Algo_followup f;
    ASSERT_EQ(0, Call(h, CREATE, std::move(item), f));
    // Re-read and answered as in place; nothing is made, no file report.
    EXPECT_EQ(SMSG_FLAG_SYNCD, f.resp_flag);
    EXPECT_EQ(before.record_id, f.recid);
    const Sdr r = Live(h, "/");
    EXPECT_EQ(SS_SYNCD, r.state);
    EXPECT_EQ(before.nodeid, r.nodeid);
    EXPECT_EQ(before.record_id, r.record_id);
    for (const auto& result : h.Session().results) EXPECT_NE("/", result.path) << result.state;
}

TEST(MetaCreate, PeerPathsStayInside) {
    const char* paths[] = {"/../escape", "/a/../../escape", "/a\\..\\..\\escape", "/C:/escape", "relative"};
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        Algo_harness h;
        const uint64_t root = Root(h);
        for (int32_t type : {FT_DIR, FT_FILE}) {
            auto item = Create_req(h, path, type, root);
            Algo_followup f;
            ASSERT_EQ(0, Call(h, CREATE, std::move(item), f));
            EXPECT_EQ(SMSG_FLAG_ERROR, f.resp_flag);
            EXPECT_EQ(0u, f.recid);
        }
        EXPECT_NE(std::string::npos, h.Log().find("a peer path outside the pair, error 45072"));
        EXPECT_FALSE(Exists(h, "/../escape"));
        EXPECT_EQ(-1, h.State(path));
    }
    // A NUL inside the path.
    Algo_harness h;
    const uint64_t root = Root(h);
    auto item = Create_req(h, std::string("/a\0b", 4), FT_DIR, root);
    Algo_followup f;
    ASSERT_EQ(0, Call(h, CREATE, std::move(item), f));
    EXPECT_EQ(SMSG_FLAG_ERROR, f.resp_flag);
    EXPECT_FALSE(Exists(h, "/a"));
    // An empty path is refused without answer.
    auto empty = Create_req(h, "", FT_DIR, root);
    Algo_followup g;
    EXPECT_EQ(ALGO_ERR_INVALID, Call(h, CREATE, std::move(empty), g));
    EXPECT_EQ(SA_NOP, g.action);
    Algo_followup none;
    EXPECT_EQ(ALGO_ERR_INVALID, Call(h, CREATE, std::unique_ptr<Meta_req_update_item>(), none));
}
