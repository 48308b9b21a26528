// The peer's answers to this side's metadata requests over a real snapshot
// file and a real local folder: conflicts and errors, create
// acknowledgements with the path present or gone, and the synchronised
// answer in every wait state, with newer requests outstanding, records
// marked for deletion, renamed directories and the root; and a one-way
// receiver's refusal that names a folder gone there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "meta_msg_support.h"

using namespace meta_msg;

namespace {

// Puts the live record of path into state with the flags and numbers given.
struct Wait {
    Wait(int state_, bool del_ = false, uint64_t lastreq_ = 0, const Sync_content& pending_ = Sync_content())
        : state(state_), del(del_), lastreq(lastreq_), pending(pending_) {}
    int state;
    bool del;
    uint64_t lastreq;  // this side's last request number
    Sync_content pending;
};
void Put_wait(Algo_harness& h, const std::string& path, const Wait& w) {
    Snap_file_system_node* n = h.Algo().Snap()->Find_live_node_by_path(path);
    ASSERT_NE(nullptr, n);
    const uint8_t before = n->state;
    n->Set_state(static_cast<uint8_t>(w.state));
    if (w.del) n->Set_flag(SDR_FLAG_TOBE_DELETED, true);
    n->Set_meta_lastreq_no(w.lastreq);
    n->Set_p_content(w.pending);
    ASSERT_EQ(0, h.Algo().Commit_record(before, n));
    h.Algo().Snap()->Release_node(n);
}

// The peer's answer for the record r with the metadata it now holds.
std::unique_ptr<Meta_resp_update_item> Answer(Algo_harness& h, const Sdr& r, int32_t flag, uint64_t mrs = 7,
                                              const std::string& now = "") {
    return Response(h, flag, r.record_id, 6000, Sync_meta(r.c_meta.type, 1000, now.empty() ? r.c_meta.path : now), mrs);
}

// A pair with a synchronised root, file "/a" and directory "/d".
void Resp_tree(Algo_harness& h) {
    Root(h);
    Write(h, "/a", "content");
    Make_dir(h, "/d");
    ASSERT_EQ(0, h.Make_synced("/a"));
    ASSERT_EQ(0, h.Make_synced("/d"));
}

// File "/a" written and synchronised, then removed here and its removal
// asked of the peer: the record as it stood before, through was.
void Removal_sent(Algo_harness& h, Sdr& was, Algo_followup& removed) {
    Write(h, "/a", "content");
    ASSERT_EQ(0, h.Make_synced("/a"));
    was = Live(h, "/a");
    ASSERT_EQ(0, std::remove(Full(h, "/a").c_str()));
    ASSERT_EQ(0, Run_one(h, h.Candidate(C_REMOVE, "/a"), removed));
}

}  // namespace

TEST(MetaResponse, ConflictsAndErrors) {
    struct Row {
        const char* name;
        Handler which;
        int32_t flag;
        int before;
        int after;
        const char* report;
    };
    const Row rows[] = {
        {"conflict", RESP_CONF, SMSG_FLAG_CONFLICT, W_META_RESP_UP, SS_CONFLICT, "CONFLICT"},
        {"potential conflict", RESP_CONF, SMSG_FLAG_POTCONFL, W_META_RESP_UP, SS_POTENTIAL_CONFLICT,
         "POTENTIALCONFLICT"},
        {"conflict in error", RESP_CONF, SMSG_FLAG_CONFLICT, SS_ERROR, SS_ERROR, "ERROR"},
        {"error", RESP_ERR, SMSG_FLAG_ERROR, W_META_RESP_CR, SS_ERROR, "ERROR"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Algo_harness h;
        Resp_tree(h);
        const Sdr before = Live(h, "/a");
        const uint64_t id = before.record_id;
        Put_wait(h, "/a", {row.before});
        auto item = Answer(h, before, row.flag, 11);
        Algo_followup f;
        ASSERT_EQ(0, Call(h, row.which, std::move(item), f));
        EXPECT_EQ(SA_NOP, f.action);
        const Sdr r = By_id(h, id);
        EXPECT_EQ(row.after, r.state);
        EXPECT_EQ(6000u, r.peer_rid);
        EXPECT_EQ(11u, r.meta_lastresp_no);
        ASSERT_FALSE(h.Session().results.empty());
        EXPECT_EQ(row.report, h.Session().results.back().state);
        EXPECT_EQ("/a", h.Session().results.back().path);
    }
}

TEST(MetaResponse, CreateAcknowledged) {
    struct Row {
        const char* name;
        int before;
        bool present;
        bool continuous;
        int after;
        uint32_t action;
        bool deferred;
        const char* report;
    };
    const Row rows[] = {
        {"present", W_META_RESP_CR, true, false, W_CSUM, SA_COOLOFF, false, nullptr},
        {"present, update pending", W_META_RESP_CR_W_META_RESP_UP, true, false, W_META_RESP_UP_W_CSUM, SA_COOLOFF,
         false, nullptr},
        {"present, content requested", W_META_RESP_CR_W_CONT_REQ, true, false, W_CONT_REQ_W_CSUM, SA_COOLOFF, false,
         nullptr},
        {"gone, continuous", W_META_RESP_CR, false, true, W_CSUM, SA_NOP, true, nullptr},
        {"gone, update pending, continuous", W_META_RESP_CR_W_META_RESP_UP, false, true, W_META_RESP_UP_W_CSUM, SA_NOP,
         true, nullptr},
        {"gone, one-shot", W_META_RESP_CR, false, false, SS_ERROR, SA_CANCEL, false, nullptr},
        {"gone, content requested", W_META_RESP_CR_W_CONT_REQ, false, true, SS_POTENTIAL_CONFLICT, SA_NOP, false,
         "POTENTIALCONFLICT"},
        {"removed meanwhile", W_META_RESP_RM, true, false, W_META_RESP_RM, SA_NOP, false, nullptr},
        {"unexpected", SS_SYNCD, true, false, SS_CONFLICT, SA_NOP, false, "CONFLICT"},
        {"unexpected error", SS_ERROR, true, false, SS_ERROR, SA_NOP, false, "ERROR"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Algo_harness h({row.continuous ? "continuous=1" : "continuous=0"});
        Resp_tree(h);
        const Sdr before = Live(h, "/a");
        const uint64_t id = before.record_id;
        Put_wait(h, "/a", {row.before});
        if (!row.present) {
            ASSERT_EQ(0, unlink(Full(h, "/a").c_str()));
        }
        auto item = Answer(h, before, SMSG_FLAG_CREATEACK);
        Algo_followup f;
        ASSERT_EQ(0, Call(h, RESP_CREATE, std::move(item), f));
        EXPECT_EQ(row.action, f.action);
        const Sdr r = By_id(h, id);
        EXPECT_EQ(row.after, r.state);
        EXPECT_EQ(6000u, r.peer_rid);
        EXPECT_EQ(row.deferred, r.deferred_csum);
        if (row.action == SA_COOLOFF) {
            // The node goes through cool-off and a new checksum.
            ASSERT_NE(nullptr, f.cooloff_element);
            EXPECT_EQ(id, f.cooloff_element->record_id);
            EXPECT_EQ(7u, r.p_cont.size);
            EXPECT_EQ(7u, r.f_cont.size);
        } else {
            EXPECT_EQ(nullptr, f.cooloff_element);
        }
        if (row.action == SA_CANCEL) {
            EXPECT_EQ(SMSG_FLAG_ERROR, f.msg_flag);
            EXPECT_EQ(id, f.recid);
            EXPECT_EQ(6000u, f.peer_recid);
        }
        if (row.report) {
            ASSERT_FALSE(h.Session().results.empty());
            EXPECT_EQ(row.report, h.Session().results.back().state);
        }
        h.Release(f);
    }
}

TEST(MetaResponse, Synchronised) {
    struct Row {
        const char* name;
        Wait wait;
        uint64_t mrs;
        int after;  // -1: record deleted
        const char* report;
        const char* line;
    };
    const Sync_content offered(7, "cafe", 1500000000, 1);
    const Row rows[] = {
        {"created",
         {W_META_RESP_CR, false, 7, offered},
         7,
         SS_SYNCD,
         "SYNCHRONIZED(skp)",
         "W_META_RESP_CR -> SS_SYNCD"},
        {"created, content requested",
         {W_META_RESP_CR_W_CONT_REQ, false, 7, offered},
         7,
         SS_SYNCD,
         "SYNCHRONIZED(skp)",
         nullptr},
        {"created, update pending",
         {W_META_RESP_CR_W_META_RESP_UP, false, 8, offered},
         7,
         W_META_RESP_UP,
         "SYNCHRONIZED(skp)",
         "W_META_RESP_CR_W_META_RESP_UP -> W_META_RESP_UP"},
        {"created, marked", {W_META_RESP_CR, true, 7}, 7, W_META_RESP_CR, nullptr, "Record cannot be in to_be_deleted"},
        {"updated", {W_META_RESP_UP, false, 7}, 7, SS_SYNCD, "SYNCHRONIZED(skp)", "Marking (/a) syncd"},
        {"updated, newer request",
         {W_META_RESP_UP, false, 9},
         7,
         W_META_RESP_UP,
         nullptr,
         "we have meta pending, W_META_RESP_UP -> W_META_RESP_UP"},
        {"removed", {W_META_RESP_RM, true, 7}, 7, -1, "SYNCHRONIZED(del)", "Removing rec id "},
        {"removed, newer request",
         {W_META_RESP_RM, false, 9},
         7,
         W_META_RESP_RM,
         nullptr,
         "Committing new curr meta, stay in same state W_META_RESP_RM"},
        {"removed, not marked",
         {W_META_RESP_RM, false, 7},
         7,
         W_META_RESP_RM,
         nullptr,
         "Record cannot be in W_META_RESP_RM while no meta_req_pending and no to_be_del"},
        {"updated, checksum",
         {W_META_RESP_UP_W_CSUM, false, 7},
         7,
         W_CSUM,
         nullptr,
         "change W_META_RESP_UP_W_CSUM -> W_CSUM"},
        {"updated, checksum, newer request",
         {W_META_RESP_UP_W_CSUM, false, 9},
         7,
         W_META_RESP_UP_W_CSUM,
         nullptr,
         "stay in same state -> W_META_RESP_UP_W_CSUM"},
        {"removed, checksum", {W_META_RESP_RM_W_CSUM, true, 7}, 7, W_CSUM, nullptr, nullptr},
        {"removed, checksum, not marked",
         {W_META_RESP_RM_W_CSUM, false, 7},
         7,
         W_META_RESP_RM_W_CSUM,
         nullptr,
         "Mismatch of to_be_del flag with W_META_RESP_RM_W_CSUM"},
        {"updated, content response", {W_META_RESP_UP_W_CONT_RESP, false, 7}, 7, W_CONT_RESP, nullptr, nullptr},
        {"removed, content response", {W_META_RESP_RM_W_CONT_RESP, true, 7}, 7, W_CONT_RESP, nullptr, nullptr},
        {"updated, transfer", {W_META_RESP_UP_W_XFER_RES, false, 7}, 7, W_XFER_RES, nullptr, nullptr},
        {"removed, transfer", {W_META_RESP_RM_W_XFER_RES, false, 7}, 7, -1, "SYNCHRONIZED(del)", nullptr},
        {"synced",
         {SS_SYNCD},
         7,
         SS_CONFLICT,
         "CONFLICT",
         "invalid DB record state, SS_SYNCD, marking record as conflict"},
        {"content wait", {W_CONT_RESP}, 7, SS_CONFLICT, "CONFLICT", nullptr},
        {"checksum of request", {W_CONT_REQ_W_CSUM}, 7, SS_ERROR, "ERROR", "marking record as error"},
        {"error", {SS_ERROR}, 7, SS_ERROR, "ERROR", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Algo_harness h;
        Resp_tree(h);
        const Sdr before = Live(h, "/a");
        const uint64_t id = before.record_id;
        Put_wait(h, "/a", row.wait);
        auto item = Answer(h, before, SMSG_FLAG_SYNCD, row.mrs);
        Algo_followup f;
        ASSERT_EQ(0, Call(h, RESP_SYNCD, std::move(item), f));
        EXPECT_EQ(SA_NOP, f.action);
        const Sdr r = By_id(h, id);
        if (row.after < 0) {
            EXPECT_EQ(0u, r.record_id);
        } else {
            EXPECT_EQ(row.after, r.state);
        }
        if (row.report) {
            ASSERT_FALSE(h.Session().results.empty());
            EXPECT_EQ(row.report, h.Session().results.back().state);
        } else {
            EXPECT_TRUE(h.Session().results.empty());
        }
        if (row.line) {
            EXPECT_NE(std::string::npos, h.Log().find(row.line)) << row.line;
        }
        if (row.wait.state == W_META_RESP_CR && !row.wait.del) {
            // The offered content is now the agreed one.
            EXPECT_EQ(6000u, r.peer_rid);
            EXPECT_EQ("cafe", r.c_cont.checksum);
            EXPECT_EQ(0u, r.p_cont.size);
            EXPECT_EQ(REPORT_SKIPPED, h.Session().results.back().code);
        }
    }
}

// This side removed a file, and before the peer's answer the peer's own file
// of the same path arrived (the peer offers a folder in conflict again): the
// answer removes the old record without a removal report, which would name
// a path that is there again.
TEST(MetaResponse, RemovalAnsweredAfterThePeersNodeOfThePathArrivedIsNotReported) {
    Algo_harness h;
    const uint64_t root = Root(h);
    Sdr old;
    Algo_followup removed;
    ASSERT_NO_FATAL_FAILURE(Removal_sent(h, old, removed));
    ASSERT_EQ(W_META_RESP_RM, By_id(h, old.record_id).state);

    const Sync_meta pm(FT_FILE, root, "/a", "33188", Xattrs_ref(), 0, 0, 1600000000, 1600000000, 1600000000);
    Algo_followup created;
    ASSERT_EQ(0, Call(h, CREATE, Request(h, SMSG_FLAG_CREATE, 0, 5000, Sync_meta(), pm), created));
    ASSERT_EQ(SMSG_FLAG_CREATEACK, created.resp_flag);
    h.Session().results.clear();

    Algo_followup f;
    ASSERT_EQ(0, Call(h, RESP_SYNCD, Answer(h, old, SMSG_FLAG_SYNCD, By_id(h, old.record_id).meta_lastreq_no), f));
    EXPECT_EQ(0u, By_id(h, old.record_id).record_id);
    EXPECT_EQ(5000u, Live(h, "/a").peer_rid);
    for (const auto& result : h.Session().results) EXPECT_NE("SYNCHRONIZED(del)", result.state) << result.path;

    // Nobody's node at the path: the removal is reported as before.
    Algo_harness alone;
    Root(alone);
    Sdr gone;
    Algo_followup removed_alone;
    ASSERT_NO_FATAL_FAILURE(Removal_sent(alone, gone, removed_alone));
    Algo_followup g;
    ASSERT_EQ(0, Call(alone, RESP_SYNCD,
                      Answer(alone, gone, SMSG_FLAG_SYNCD, By_id(alone, gone.record_id).meta_lastreq_no), g));
    ASSERT_FALSE(alone.Session().results.empty());
    EXPECT_EQ("SYNCHRONIZED(del)", alone.Session().results.back().state);
}

// A removal the peer could not apply (it could not read what it holds
// there): the record stands again as both sides agreed on it, so that the
// next session finds the node gone and asks again; a removal answered as
// taken still takes its record.
TEST(MetaResponse, RemovalAnsweredWithAnErrorIsAskedAgainInTheNextSession) {
    Algo_harness h;
    Root(h);
    Sdr old;
    Algo_followup removed;
    ASSERT_NO_FATAL_FAILURE(Removal_sent(h, old, removed));
    ASSERT_EQ(SA_PROCEED, removed.action);

    Algo_followup f;
    ASSERT_EQ(0, Call(h, RESP_ERR, Answer(h, old, SMSG_FLAG_ERROR, By_id(h, old.record_id).meta_lastreq_no), f));
    ASSERT_FALSE(h.Session().results.empty());
    EXPECT_EQ("ERROR", h.Session().results.back().state);
    const Sdr refused = By_id(h, old.record_id);
    EXPECT_EQ(SS_ERROR, refused.state);
    EXPECT_FALSE(refused.tobe_deleted);
    EXPECT_EQ("/a", refused.f_meta.path);

    ASSERT_EQ(0, h.Reopen());
    const Sdr next = Live(h, "/a");
    EXPECT_EQ(old.record_id, next.record_id);
    EXPECT_EQ(SS_SYNCD, next.state);
    Algo_followup again;
    ASSERT_EQ(0, Run_one(h, h.Candidate(C_REMOVE, "/a"), again));
    EXPECT_EQ(SA_PROCEED, again.action);
    EXPECT_EQ(W_META_RESP_RM, By_id(h, old.record_id).state);
}

TEST(MetaResponse, RenamedDirectoryTakesItsDescendants) {
    Algo_harness h;
    Resp_tree(h);
    Make_dir(h, "/d/s");
    Write(h, "/d/s/f", "f");
    ASSERT_EQ(0, h.Make_synced("/d/s"));
    ASSERT_EQ(0, h.Make_synced("/d/s/f"));
    const uint64_t child = Live(h, "/d/s/f").record_id;
    const Sdr before = Live(h, "/d");
    const uint64_t id = before.record_id;
    Put_wait(h, "/d", {W_META_RESP_UP, false, 7});
    auto item = Answer(h, before, SMSG_FLAG_SYNCD, 7, "/r");
    Algo_followup f;
    ASSERT_EQ(0, Call(h, RESP_SYNCD, std::move(item), f));
    EXPECT_EQ(SS_SYNCD, By_id(h, id).state);
    EXPECT_EQ("/r", By_id(h, id).c_meta.path);
    EXPECT_EQ("/r/s/f", By_id(h, child).c_meta.path);
    EXPECT_EQ("SYNCHRONIZED", h.Session().results.back().state);
}

// A one-way receiver refused a new node because a folder above it is gone
// there, and named the folder: the sending side offers that folder again
// whole (it and every synchronised record below it leave that state, so
// that the next session sends them as new). Any other name in a refusal is
// the node's conflict alone.
TEST(MetaResponse, RefusalNamingAFolderGoneThereOffersItAgainWhole) {
    struct Row {
        const char* name;
        std::vector<std::string> params;
        int32_t type;  // of the named node
        const char* named;
        std::vector<std::string> offered;  // in conflict after the answer; the rest stays synchronised
    };
    const std::vector<std::string> tree = {"/d", "/d/k", "/d/s", "/d/s/deep", "/dd"};
    const Row rows[] = {
        {"outermost folder", {}, FT_DIR, "/d", {"/d", "/d/k", "/d/s", "/d/s/deep"}},
        {"inner folder", {}, FT_DIR, "/d/s", {"/d/s", "/d/s/deep"}},
        {"the node itself", {}, FT_DIR, "/d/s/new", {}},
        {"a folder not above", {}, FT_DIR, "/dd", {}},
        {"a file's name", {}, FT_FILE, "/d", {}},
        {"no name", {}, FT_DIR, "", {}},
        {"receiving side", {"direction=pull"}, FT_DIR, "/d", {}},
        {"two-way", {"direction=bidi"}, FT_DIR, "/d", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Algo_harness h(row.params);
        Root(h);
        Make_dir(h, "/d");
        Write(h, "/d/k", "k");
        Make_dir(h, "/d/s");
        Write(h, "/d/s/deep", "deep");
        Make_dir(h, "/dd");
        Write(h, "/d/s/new", "new");
        for (const std::string& path : tree) ASSERT_EQ(0, h.Make_synced(path));
        ASSERT_EQ(0, h.Make_synced("/d/s/new"));
        const Sdr node = Live(h, "/d/s/new");
        Put_wait(h, "/d/s/new", {W_META_RESP_CR});
        auto item = Response(h, SMSG_FLAG_CONFLICT, node.record_id, 6000, Sync_meta(row.type, 0, row.named));
        Algo_followup f;
        ASSERT_EQ(0, Call(h, RESP_CONF, std::move(item), f));
        EXPECT_EQ(SS_CONFLICT, By_id(h, node.record_id).state);
        for (const std::string& path : tree) {
            const bool offered = std::find(row.offered.begin(), row.offered.end(), path) != row.offered.end();
            EXPECT_EQ(offered ? SS_CONFLICT : SS_SYNCD, h.State(path)) << path;
        }
        // The refused node is what is reported.
        ASSERT_EQ(1u, h.Session().results.size());
        EXPECT_EQ("CONFLICT", h.Session().results.back().state);
        EXPECT_EQ("/d/s/new", h.Session().results.back().path);
    }
}

// A directory answered with the path it has (every directory of a session
// without renames) leaves the rows below it as they are: none is written.
TEST(MetaResponse, DirectoryAnsweredWithItsOwnPathWritesNoRowBelowIt) {
    Algo_harness h;
    Resp_tree(h);
    Write(h, "/d/f", "f");
    ASSERT_EQ(0, h.Make_synced("/d/f"));
    const Sdr before = Live(h, "/d");
    Put_wait(h, "/d", {W_META_RESP_UP, false, 7});
    auto* db = dynamic_cast<Sqlite3_SSDB*>(h.Algo().Snap()->Database());
    ASSERT_NE(nullptr, db);
    const std::string count =
        "CREATE TEMP TABLE written (id INTEGER);"
        "CREATE TEMP TRIGGER count_writes AFTER UPDATE ON sync_snapdb_table WHEN OLD.record_id <> " +
        std::to_string(before.record_id) + " BEGIN INSERT INTO written VALUES (OLD.record_id); END;";
    char* error = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db->Connection(), count.c_str(), nullptr, nullptr, &error))
        << (error ? error : "");

    auto item = Answer(h, before, SMSG_FLAG_SYNCD, 7);
    Algo_followup f;
    ASSERT_EQ(0, Call(h, RESP_SYNCD, std::move(item), f));
    EXPECT_EQ(SS_SYNCD, By_id(h, before.record_id).state);
    EXPECT_EQ("/d/f", Live(h, "/d/f").c_meta.path);
    int written = -1;
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(
                             db->Connection(), "SELECT COUNT(*) FROM written;",
                             [](void* out, int, char** values, char**) {
                                 *static_cast<int*>(out) = std::atoi(values[0]);
                                 return 0;
                             },
                             &written, &error))
        << (error ? error : "");
    EXPECT_EQ(0, written);
}

TEST(MetaResponse, RootAndUnknownRecords) {
    Algo_harness h;
    Resp_tree(h);
    // The synchronised root stays as it is.
    const Sdr root = Live(h, "/");
    auto item = Answer(h, root, SMSG_FLAG_SYNCD);
    Algo_followup f;
    ASSERT_EQ(0, Call(h, RESP_SYNCD, std::move(item), f));
    EXPECT_EQ(SS_SYNCD, h.State("/"));
    EXPECT_EQ("SYNCHRONIZED", h.Session().results.back().state);
    EXPECT_EQ(root.peer_rid, Live(h, "/").peer_rid);
    // An unknown record: no change, no answer, for every handler.
    const size_t reports = h.Session().results.size();
    const std::pair<Handler, int32_t> handlers[] = {{RESP_CREATE, SMSG_FLAG_CREATEACK},
                                                    {RESP_SYNCD, SMSG_FLAG_SYNCD},
                                                    {RESP_ERR, SMSG_FLAG_ERROR},
                                                    {RESP_CONF, SMSG_FLAG_CONFLICT}};
    for (const auto& [which, flag] : handlers) {
        auto unknown = Response(h, flag, 99999, 6000, Sync_meta(FT_FILE, 0, "/a"));
        Algo_followup g;
        EXPECT_EQ(0, Call(h, which, std::move(unknown), g));
        EXPECT_EQ(SA_NOP, g.action);
        Algo_followup none;
        EXPECT_EQ(ALGO_ERR_INVALID, Call(h, which, std::unique_ptr<Meta_resp_update_item>(), none));
    }
    EXPECT_EQ(reports, h.Session().results.size());
    EXPECT_EQ(SS_SYNCD, h.State("/a"));
}

TEST(MetaResponse, FailedCommitIsReturned) {
    Algo_harness h;
    Resp_tree(h);
    const Sdr before = Live(h, "/a");
    Put_wait(h, "/a", {W_META_RESP_UP, false, 7});
    Fail_writes(h, before.record_id);
    auto item = Answer(h, before, SMSG_FLAG_SYNCD);
    Algo_followup f;
    EXPECT_NE(0, Call(h, RESP_SYNCD, std::move(item), f));
    EXPECT_NE(std::string::npos, h.Log().find("Failed to commit node, error="));
    EXPECT_EQ(W_META_RESP_UP, By_id(h, before.record_id).state);
}

// A removal or a move of a folder that the peer answers as an error was not
// made there: the records, the folder's and those below it, go back to what
// both sides agreed (unmarked, at the agreed path), so that the next scan
// finds the change again and asks once more.
TEST(MetaResponse, RefusedRemovalOrMoveIsTakenBack) {
    for (const bool removal : {true, false}) {
        SCOPED_TRACE(removal ? "removal" : "move");
        Algo_harness h;
        Root(h);
        Make_dir(h, "/d");
        Write(h, "/d/x", "x");
        ASSERT_EQ(0, h.Make_synced("/d"));
        ASSERT_EQ(0, h.Make_synced("/d/x"));
        const Sdr folder = Live(h, "/d"), below = Live(h, "/d/x");
        Algo_followup made;
        if (removal) {
            std::filesystem::remove_all(Full(h, "/d"));
            ASSERT_EQ(0, Run_one(h, h.Candidate(C_REMOVE, "/d"), made));
        } else {
            ASSERT_EQ(0, rename(Full(h, "/d").c_str(), Full(h, "/e").c_str()));
            Candidate_item* c = h.Candidate(C_MOVE, "/d", "/e");
            c->parent_path = "/";
            ASSERT_EQ(0, Run_one(h, c, made));
        }
        ASSERT_EQ(SA_PROCEED, made.action);
        const Sdr asked = By_id(h, folder.record_id);
        EXPECT_EQ(removal ? W_META_RESP_RM : W_META_RESP_UP, asked.state);
        auto item = Answer(h, asked, SMSG_FLAG_ERROR, asked.meta_lastreq_no);
        Algo_followup f;
        ASSERT_EQ(0, Call(h, RESP_ERR, std::move(item), f));
        const Sdr r = By_id(h, folder.record_id), child = By_id(h, below.record_id);
        EXPECT_EQ(SS_ERROR, r.state);
        EXPECT_FALSE(r.tobe_deleted);
        EXPECT_EQ("/d", r.f_meta.path);
        EXPECT_EQ("/d", r.c_meta.path);
        EXPECT_FALSE(child.tobe_deleted);
        EXPECT_EQ("/d/x", child.f_meta.path);
        ASSERT_FALSE(h.Session().results.empty());
        EXPECT_EQ("ERROR", h.Session().results.back().state);
    }
}
