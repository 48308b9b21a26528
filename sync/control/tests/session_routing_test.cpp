// The routing of a session's events: change notifications becoming
// candidates (or two, or none) under the pair's filters, private names and
// storage rules, scan failures, the parameter lookup's unknown numbers, and
// a full candidate list while the session stops. Real sessions over
// temporary folders, real filter lists, the candidates read back from the
// session's list.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "SyncDebugLevel.h"
#include "TempDir.h"
#include "candidates.h"
#include "session_test_host.h"
#include "sync_types.h"
#include "tvplatform/tv_err.h"
#include "tvplatform/tv_filter.h"

namespace {

// One candidate as the list holds it.
struct Seen_candidate {
    uint32_t change;
    std::string path;
    std::string dst_path;
    std::string parent_path;
    uint32_t ftype;
    uint64_t nodeid;
    uint64_t parent_nid;
    uint64_t size;
};

class SessionRoutingTest : public testing::Test {
protected:
    ~SessionRoutingTest() override {
        for (Sync_session* s : made_) {
            TV_IGNORE_RESULT(s->Stop(), "tear-down: the session goes either way");
            delete s;
        }
    }

    // A pair whose filters exclude "*.tmp"; more changes its parameters.
    Sync_session* Make(void (*more)(Sync_session_params&) = nullptr) {
        auto p = Make_pair_params(dir_.path(), "/b", "h");
        EXPECT_EQ(0, tv_filter_list_add(p->filter_list, "-", "*.tmp", 0, nullptr));
        EXPECT_EQ(0, tv_filter_list_add(p->filter_list, "-", "*.tmp/", 0, nullptr));
        if (more) more(*p);
        made_.push_back(new Sync_session(&host_, nullptr, "own", "peer", nullptr, p.release(), SYNC_ROLE_INITIATOR));
        return made_.back();
    }
    std::string Path(const std::string& name) const { return dir_.path() + name; }

    // Every candidate queued so far, oldest first (the list is emptied).
    static std::vector<Seen_candidate> Drain(Sync_session* s) {
        std::vector<Seen_candidate> out;
        Event_item* item = nullptr;
        while (s->Get_candidates()->Get_next(&item) == 0 && item) {
            auto* c = static_cast<Candidate_item*>(item);
            out.push_back(
                {c->change, c->path, c->dst_path, c->parent_path, c->ftype, c->nodeid, c->parent_nid, c->size});
            delete item;
            item = nullptr;
        }
        return out;
    }

    // Notifies one change as the inotify monitor does (paths already in the
    // session's form).
    void Notify(Sync_session* s, uint32_t change, bool is_dir, const std::string& name,
                const std::string& new_name = std::string(), int* dir_excluded = nullptr) {
        tv_stat st{};
        st.file_id = 77;
        st.size = 5;
        st.type = is_dir ? TV_FILE_TYPE_DIR : TV_FILE_TYPE_REG;
        st.mode = 0644;
        tv_stat parent{};
        parent.file_id = 7;
        parent.type = TV_FILE_TYPE_DIR;
        const std::string path = Path(name);
        const std::string destination = new_name.empty() ? std::string() : Path(new_name);
        const std::string& named = destination.empty() ? path : destination;
        s->Handle_monitor_notification(change, 0, is_dir, 0, &st, &parent, path, named.substr(0, named.rfind('/')),
                                       dir_excluded, destination);
    }

    TempDir dir_{"sessroute"};
    Test_session_host host_;
    std::vector<Sync_session*> made_;
};

TEST_F(SessionRoutingTest, NotificationsBecomeCandidates) {
    struct Want {
        uint32_t change;
        std::string path;
        std::string dst_path;
        uint32_t ftype;
    };
    struct Case {
        const char* name;
        uint32_t change;
        bool is_dir;
        const char* path;
        const char* new_path;
        std::vector<Want> want;
        int dir_excluded;
        const char* log_line;
    };
    const Case cases[] = {
        {"file created", C_CREATE, false, "/a.txt", "", {{C_CREATE, "/a.txt", "", FT_FILE}}, 0, ""},
        {"directory removed", C_REMOVE, true, "/d", "", {{C_REMOVE, "/d", "", FT_DIR}}, 0, ""},
        {"file moved", C_MOVE, false, "/a.txt", "/b.txt", {{C_MOVE, "/a.txt", "/b.txt", FT_FILE}}, 0, ""},
        {"under the private folder", C_CREATE, false, "/~private-tav/x", "", {}, 0, ") is private"},
        {"a meta file", C_MODIFY, false, "/d/x.tavela-meta", "", {}, 0, ") is private"},
        {"modification of an excluded name", C_MODIFY, false, "/a.tmp", "", {}, 0, "Excluding C_MODIFY of /a.tmp"},
        {"file moved to an excluded name",
         C_MOVE,
         false,
         "/a.txt",
         "/a.tmp",
         {{C_REMOVE, "/a.txt", "", FT_FILE}},
         0,
         "Changing MOVE to excluded name to REMOVE /a.txt"},
        {"directory moved to an excluded name",
         C_MOVE,
         true,
         "/d",
         "/d.tmp",
         {{C_REMOVE, "/d", "", FT_DIR}},
         1,
         "Changing MOVE to excluded name to REMOVE /d"},
        {"moved from an excluded name",
         C_MOVE,
         false,
         "/c.tmp",
         "/c.txt",
         {{C_REMOVE, "/c.tmp", "", FT_FILE}, {C_CREATE, "/c.txt", "", FT_FILE}},
         0,
         "Change MOVE from excluded name to REMOVE, CREATE /c.txt"},
    };
    for (const Case& c : cases) {
        ScopedSyncDebugLevel level(4);
        LogCapture log(4, 1);
        Sync_session* s = Make();
        int dir_excluded = -1;
        Notify(s, c.change, c.is_dir, c.path, c.new_path, &dir_excluded);
        const std::vector<Seen_candidate> seen = Drain(s);
        ASSERT_EQ(c.want.size(), seen.size()) << c.name;
        for (size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(c.want[i].change, seen[i].change) << c.name << " #" << i;
            EXPECT_EQ(c.want[i].path, seen[i].path) << c.name << " #" << i;
            EXPECT_EQ(c.want[i].dst_path, seen[i].dst_path) << c.name << " #" << i;
            EXPECT_EQ(c.want[i].ftype, seen[i].ftype) << c.name << " #" << i;
            EXPECT_EQ(77u, seen[i].nodeid) << c.name;
            EXPECT_EQ(7u, seen[i].parent_nid) << c.name;
            EXPECT_EQ("/", seen[i].parent_path) << c.name;
            EXPECT_EQ(c.want[i].change == C_REMOVE ? 0u : 5u, seen[i].size) << c.name;
        }
        EXPECT_EQ(c.dir_excluded, dir_excluded) << c.name;
        if (*c.log_line) {
            EXPECT_TRUE(log.Has(c.log_line)) << c.name << "\n" << log.Text();
        }
    }
}

TEST_F(SessionRoutingTest, PathsOutsideTheLocalDirectoryAtAComponentBoundary) {
    ScopedSyncDebugLevel level(3);
    LogCapture log(4, 1);
    Sync_session* s = Make();
    tv_stat st{};
    st.type = TV_FILE_TYPE_REG;
    tv_stat parent{};
    // A sibling whose name begins with the local directory's name is not
    // inside it.
    const std::string sibling = dir_.path() + "2/a.txt";
    s->Handle_monitor_notification(C_CREATE, 0, false, 0, &st, &parent, sibling, dir_.path() + "2", nullptr, "");
    const std::string elsewhere = "/elsewhere/a.txt";
    s->Handle_monitor_notification(C_CREATE, 0, false, 0, &st, &parent, elsewhere, "/elsewhere", nullptr, "");
    // An entry below it is inside.
    s->Handle_monitor_notification(C_CREATE, 0, false, 0, &st, &parent, dir_.path() + "/x", dir_.path(), nullptr, "");
    const std::vector<Seen_candidate> seen = Drain(s);
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ("/x", seen[0].path);
    EXPECT_EQ("/", seen[0].parent_path);
    EXPECT_TRUE(log.Has("Notified path (" + sibling + ") is not in LDIR")) << log.Text();
    EXPECT_TRUE(log.Has("Notified path (" + elsewhere + ") is not in LDIR")) << log.Text();
}

TEST_F(SessionRoutingTest, MovesOnCloudStorageAndWhileScanning) {
    struct Case {
        const char* name;
        void (*params)(Sync_session_params&);
        bool is_dir;
        std::vector<uint32_t> changes;
        std::vector<std::string> paths;
        const char* log_line;
    };
    const Case cases[] = {
        {"file on a peer on cloud storage",
         [](Sync_session_params& p) { p.peer_fs_storage = "0"; },
         false,
         {C_REMOVE, C_MODIFY},
         {"/a", "/b"},
         "Change MOVE to REMOVE, CREATE/MODIFY /b"},
        {"directory on a peer on cloud storage",
         [](Sync_session_params& p) { p.peer_fs_storage = "0"; },
         true,
         {C_REMOVE, C_CREATE},
         {"/a", "/b"},
         "Change MOVE to REMOVE, CREATE/MODIFY /b"},
        {"while a scan interval is set",
         [](Sync_session_params& p) { p.scan_interval = "60"; },
         false,
         {},
         {},
         "Suppressing MOVE notification when scanning enabled ("},
    };
    for (const Case& c : cases) {
        ScopedSyncDebugLevel level(3);
        LogCapture log(4, 1);
        Sync_session* s = Make(c.params);
        Notify(s, C_MOVE, c.is_dir, "/a", "/b");
        const std::vector<Seen_candidate> seen = Drain(s);
        ASSERT_EQ(c.changes.size(), seen.size()) << c.name;
        for (size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(c.changes[i], seen[i].change) << c.name << " #" << i;
            EXPECT_EQ(c.paths[i], seen[i].path) << c.name << " #" << i;
            EXPECT_EQ(c.is_dir ? FT_DIR : FT_FILE, seen[i].ftype) << c.name << " #" << i;
        }
        EXPECT_TRUE(log.Has(c.log_line)) << c.name << "\n" << log.Text();
    }
}

TEST_F(SessionRoutingTest, RefusalsLeaveNoCandidate) {
    ScopedSyncDebugLevel level(3);
    LogCapture log(4, 1);
    Sync_session* s = Make();
    tv_stat st{};
    s->Handle_monitor_notification(C_CREATE, 0, false, 0, nullptr, &st, Path("/a"), dir_.path(), nullptr, "");
    s->Handle_monitor_notification(C_CREATE, 0, false, 0, &st, nullptr, Path("/a"), dir_.path(), nullptr, "");
    // A scan failure of a path the snapshot does not hold (none is open).
    s->Handle_monitor_notification(C_SCANFAIL, 0, true, 0, nullptr, nullptr, Path("/d"), "", nullptr, "");
    EXPECT_TRUE(Drain(s).empty());
    EXPECT_EQ(2, log.Count("Sync_session::Handle_monitor_notificationcalled with invalid params")) << log.Text();
    EXPECT_TRUE(log.Has("Notified of monitor scan failure on path=" + Path("/d"))) << log.Text();
    EXPECT_TRUE(log.Has("Sync_session::Handle_monitor_scanfail: Unable to get nid for rel_path=/d")) << log.Text();
}

TEST_F(SessionRoutingTest, UnknownParameterNumbersGiveAnEmptyText) {
    ScopedSyncDebugLevel level(3);
    LogCapture log(4, 1);
    Sync_session* s = Make();
    for (uint32_t number : {0u, 13u, 14u, 37u, 64u}) EXPECT_EQ("", s->Get_param(number)) << number;
    // No private key path: an empty text, and no error line for 19.
    EXPECT_EQ("", s->Get_param(19u));
    const std::string text = log.Text();
    for (const char* line : {"Unknown session param 13", "Unknown session param 0", "Unknown session param 64"})
        EXPECT_NE(std::string::npos, text.find(line)) << line << "\n" << text;
    EXPECT_EQ(std::string::npos, text.find("Unknown session param 19")) << text;
}

TEST(SessionRouting, RelativePathAndPrivateNames) {
    EXPECT_EQ("/", Sync_session::Relative_path("/r/a", "/r/a"));
    EXPECT_EQ("/", Sync_session::Relative_path("/r/a", "/r/a/"));
    EXPECT_EQ("/x", Sync_session::Relative_path("/r/a", "/r/a/x/"));
    EXPECT_EQ("/", Sync_session::Relative_path("/r/a", "/r"));
    const struct {
        const char* path;
        bool is_private;
    } rows[] = {
        {"/~private-tav", true},   {"/d/.private-tav/x", true},   {".private-tav", true},     {"/x.tavela-meta", true},
        {"/~private-tavx", false}, {"/a.tavela-meta.txt", false}, {"/.Private-tav/x", false}, {"/short", false},
    };
    for (const auto& row : rows) EXPECT_EQ(row.is_private, Sync_session::Is_private_path(row.path)) << row.path;
}

TEST_F(SessionRoutingTest, FullListWhileStoppingDropsTheCandidate) {
    Sync_session* s = Make();
    for (size_t i = 0; i < Candidates::CANDIDATES_MAX; ++i)
        ASSERT_EQ(0, s->Get_candidates()->Add(new Candidate_item(C_CREATE, i + 1, 0, "/", 0, FT_FILE, 0, 0, 0, 0, 0, 0,
                                                                 0, Xattrs_ref(), "/f", "", false, false)));
    ASSERT_EQ(0, s->Stop());
    ScopedSyncDebugLevel level(3);
    LogCapture log(4, 1);
    auto* extra =
        new Candidate_item(C_CREATE, 1, 0, "/", 0, FT_FILE, 0, 0, 0, 0, 0, 0, 0, Xattrs_ref(), "/g", "", false, false);
    EXPECT_EQ(SESSION_ERR_SESSION_STOPPING, s->Add_candidate(extra));
    delete extra;
    Notify(s, C_CREATE, false, "/h");
    EXPECT_TRUE(log.Has("Handle_monitor_notification(): failed to Add to Candidates list (45097)")) << log.Text();
    EXPECT_EQ(Candidates::CANDIDATES_MAX, s->Get_candidates()->Count());
}

}  // namespace
