// The local file system of a pair on real folders, through the real local
// storage provider: stats and their cache, nodes, symbolic links with each
// action, copies through the temporary file, metafiles carried along, keeps,
// moves, deletes now and deferred (with the queue file surviving a killed
// session in a child process), setters, and escape attempts that must leave
// everything outside the root untouched. Faults are injected by wrapping one
// operation of the provider's table.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "LogCapture.h"
#include "RazaTestSupport.h"
#include "TempDir.h"
#include "os_file_system.h"
#include "sync_params.h"
#include "sync_result_codes.h"
#include "sync_symlink.h"
#include "sync_types.h"
#include "tv_meta.h"

namespace {

const char* const kPrivate = ".tavela-private";

// A symbolic-link record with a chosen action (and side, for the escape check).
struct Action {
    explicit Action(int32_t action, bool responder = false, const char* direction = "") {
        params.direction = direction;
        record = std::make_unique<Sync_symlink_action>(params, nullptr, responder);
        record->action = action;
    }
    Sync_session_params params;
    std::unique_ptr<Sync_symlink_action> record;
};

// Present as itself (a link counts, whatever it points to).
bool Present(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Wrapped provider operations: the item_delete and file_stat answers of a
// test, keyed by path; anything else goes to the real provider.
struct Faults {
    std::map<std::string, std::vector<tv_err_t>> deletes;  // answers in turn, then the real one
    std::vector<tv_err_t> stats, opens;                    // the next answers of every stat / open
    std::vector<int> stat_flags;                           // the flags each stat was asked with
    bool zero_ids = false;
    raza_item_delete_op real_delete = nullptr;
    raza_file_stat_op real_stat = nullptr;
    raza_dir_open_op real_open = nullptr;
    int delete_calls = 0, open_calls = 0;
};
Faults* g_faults = nullptr;

tv_err_t Faulty_delete(raza_ctx* ctx, const char* path, int flags) {
    ++g_faults->delete_calls;
    auto it = g_faults->deletes.find(path);
    if (it != g_faults->deletes.end() && !it->second.empty()) {
        const tv_err_t rc = it->second.front();
        it->second.erase(it->second.begin());
        return rc;
    }
    return g_faults->real_delete(ctx, path, flags);
}

tv_err_t Faulty_open(raza_ctx* ctx, const char* path, void** handle, int flags) {
    ++g_faults->open_calls;
    if (!g_faults->opens.empty()) {
        const tv_err_t rc = g_faults->opens.front();
        g_faults->opens.erase(g_faults->opens.begin());
        return rc;
    }
    return g_faults->real_open(ctx, path, handle, flags);
}

tv_err_t Zero_id_stat(raza_ctx* ctx, const char* path, tv_stat* st, int flags, char* target, size_t size,
                      int target_flags, tv_stat* target_st, int option) {
    g_faults->stat_flags.push_back(flags);
    if (!g_faults->stats.empty()) {
        const tv_err_t answer = g_faults->stats.front();
        g_faults->stats.erase(g_faults->stats.begin());
        return answer;
    }
    const tv_err_t rc = g_faults->real_stat(ctx, path, st, flags, target, size, target_flags, target_st, option);
    if (rc == 0 && g_faults->zero_ids) st->file_id = 0;
    return rc;
}

class OsFs : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(base_.path().empty());
        root_ = base_.file("root");
        keep_ = base_.file("keep");
        ASSERT_EQ(0, mkdir(root_.c_str(), 0755));
        ctx_ = Make_ctx(raza_file_provider_init, "");
        ASSERT_NE(nullptr, ctx_);
        faults_.real_delete = ctx_->ops.item_delete;
        faults_.real_stat = ctx_->ops.file_stat;
        ctx_->ops.item_delete = Faulty_delete;
        ctx_->ops.file_stat = Zero_id_stat;
        faults_.real_open = ctx_->ops.dir_open;
        ctx_->ops.dir_open = Faulty_open;
        g_faults = &faults_;
        provider_.ctx = ctx_;
    }
    void TearDown() override {
        fs_.reset();
        g_faults = nullptr;
        raza_provider_free(&ctx_);
    }
    OS_file_system& Make(bool delay = false, int32_t acl_mode = 0, size_t cache = 100, bool preserve = false,
                         const Sync_symlink_action* action = nullptr, Tavela::Sync::Symlink_filter* filter = nullptr) {
        fs_.reset();
        fs_ = std::make_unique<OS_file_system>("pair", root_, kPrivate, keep_, "", "", "", delay, preserve, acl_mode, 0,
                                               cache, provider_, nullptr, action, filter);
        return *fs_;
    }
    std::string In(const std::string& rel) const { return root_ + "/" + rel; }
    void Put(const std::string& rel, const std::string& data = "x") { std::ofstream(In(rel)) << data; }
    void Dir(const std::string& rel, mode_t mode = 0755) { ASSERT_EQ(0, mkdir(In(rel).c_str(), mode)) << rel; }

    TempDir base_;
    std::string root_, keep_;
    raza_ctx* ctx_ = nullptr;
    OS_fs_provider provider_;
    Faults faults_;
    std::unique_ptr<OS_file_system> fs_;
};

}  // namespace

// ------------------------------------------------------------------ stats

TEST_F(OsFs, CacheOfTwoKeepsOnlyTheLastAfterAThirdStore) {
    OS_file_system& fs = Make(false, 0, 2);
    for (const char* n : {"a", "b", "c"}) Put(n);
    tv_stat st{};
    for (const char* n : {"a", "b", "c"}) ASSERT_EQ(0, fs.sync_stat_file(In(n), &st, nullptr));
    EXPECT_EQ(1u, fs.Stat_cache().Size());
    EXPECT_EQ(0, fs.sync_stat_file(In("c"), &st, nullptr));
    EXPECT_EQ(1u, fs.Stat_cache().Hits());
    EXPECT_EQ(0, fs.sync_stat_file(In("a"), &st, nullptr));
    EXPECT_EQ(4u, fs.Stat_cache().Misses());

    // A failure is never cached.
    EXPECT_EQ(TV_ENOENT, fs.sync_stat_file(In("none"), &st, nullptr));
    EXPECT_EQ(TV_ENOENT, fs.sync_stat_file(In("none"), &st, nullptr));
    EXPECT_EQ(1u, fs.Stat_cache().Hits());
}

TEST_F(OsFs, AnotherActionBypassesTheCache) {
    Action skip(SYMLINK_SKIP);
    OS_file_system& fs = Make();
    Put("a");
    tv_stat st{};
    ASSERT_EQ(0, fs.sync_stat_file(In("a"), &st, skip.record.get()));
    ASSERT_EQ(0, fs.sync_stat_file(In("a"), &st, skip.record.get()));
    EXPECT_EQ(0u, fs.Stat_cache().Size());
    EXPECT_EQ(0u, fs.Stat_cache().Hits() + fs.Stat_cache().Misses());
}

TEST_F(OsFs, ChangesDropWhatTheyTouchAndEverythingBelow) {
    OS_file_system& fs = Make();
    Dir("d");
    Put("d/x", "old");
    tv_stat st{};
    ASSERT_EQ(0, fs.sync_stat_file(In("d/x"), &st, nullptr));
    ASSERT_EQ(0, fs.sync_stat_file(In("d"), &st, nullptr));

    // Moving the directory leaves no stale entry of the file below it.
    OS_file_system_node* node = fs.Find_node("d");
    ASSERT_EQ(0, fs.Move_node(node, "e"));
    EXPECT_EQ(FT_DIR, node->type);
    fs.Release_node(node);
    EXPECT_EQ(TV_ENOENT, fs.sync_stat_file(In("d/x"), &st, nullptr));

    // A time change is seen at once.
    ASSERT_EQ(0, fs.sync_stat_file(In("e/x"), &st, nullptr));
    ASSERT_EQ(0, fs.Set_times(In("e/x"), 1000000, 1000000, -1));
    ASSERT_EQ(0, fs.sync_stat_file(In("e/x"), &st, nullptr));
    EXPECT_EQ(1000000, st.mod_time);
}

TEST_F(OsFs, ZeroIdentitiesAreRepairedAndReported) {
    OS_file_system& fs = Make();
    Put("a");
    Put("b");
    faults_.zero_ids = true;
    LogCapture log;
    OS_file_system_node* a = fs.Find_node("a");
    OS_file_system_node* b = fs.Find_node("b");
    EXPECT_EQ(1u, a->id);
    EXPECT_EQ(1u, b->id);
    fs.Release_node(a);
    fs.Release_node(b);
    // The first occurrence is reported; the next ones only counted.
    EXPECT_EQ(1, log.Count("sync_stat_file: ino is 0 for '"));
    EXPECT_TRUE(log.Has("Total ino 0 returned:1"));
}

TEST_F(OsFs, NodesOfPresentAndMissingPaths) {
    OS_file_system& fs = Make();
    Dir("d");
    Put("d/f", "12345");
    struct stat dst {
    }, fst{};
    ASSERT_EQ(0, stat(In("d").c_str(), &dst));
    ASSERT_EQ(0, stat(In("d/f").c_str(), &fst));

    OS_file_system_node* f = fs.Find_node("d/f");
    EXPECT_EQ(FT_FILE, f->type);
    EXPECT_EQ(static_cast<uint64_t>(fst.st_ino), f->id);
    EXPECT_EQ(5u, f->size);
    EXPECT_EQ(std::to_string(fst.st_mode), f->attrs);
    EXPECT_EQ(static_cast<uint64_t>(dst.st_ino), f->parent_id);
    EXPECT_EQ(FT_DIR, f->parent_type);
    EXPECT_EQ(static_cast<int64_t>(fst.st_mtime), f->mtime);
    std::ostringstream dump;
    f->Dump(dump);
    EXPECT_EQ(0u, dump.str().find("[" + std::to_string(fst.st_ino) + ",FT_FILE," + std::to_string(dst.st_ino) + ","));
    fs.Release_node(f);

    OS_file_system_node* missing = fs.Find_node("d/none");
    EXPECT_EQ(FT_ABSENT, missing->type);
    EXPECT_EQ(0u, missing->id);
    EXPECT_EQ(static_cast<uint64_t>(dst.st_ino), missing->parent_id);
    EXPECT_EQ(1u, fs.Pending_nodes());
    fs.Release_node(missing);

    OS_file_system_node* no_parent = fs.Find_node_by_path("d/f", false);
    EXPECT_EQ(FT_NIL, no_parent->parent_type);
    fs.Release_node(no_parent);
    EXPECT_EQ(0u, fs.Pending_nodes());
}

TEST_F(OsFs, SymbolicLinksByAction) {
    Dir("target");
    Put("target/t", "abc");
    ASSERT_EQ(0, symlink(In("target").c_str(), In("link").c_str()));
    struct stat lst {};
    ASSERT_EQ(0, lstat(In("link").c_str(), &lst));
    struct Case {
        int32_t action;
        int32_t rc;
        int32_t node_type;
    };
    const Case cases[] = {
        {SYMLINK_SKIP, SYNC_ERR_SYMLINK_SKIPPED, FT_ERROR},
        {SYMLINK_CREATE, 0, FT_FILE},
        {SYMLINK_FOLLOW, 0, FT_DIR},
        {SYMLINK_FOLLOW_WIDE, 0, FT_DIR},
    };
    for (const Case& c : cases) {
        Action action(c.action);
        OS_file_system& fs = Make(false, 0, 100, false, action.record.get());
        tv_stat st{};
        EXPECT_EQ(c.rc, fs.sync_stat_file(In("link"), &st, action.record.get())) << c.action;
        OS_file_system_node* node = fs.Find_node("link");
        EXPECT_EQ(c.node_type, node->type) << c.action;
        // Following keeps the link's own identity.
        if (c.rc == 0) {
            EXPECT_EQ(static_cast<uint64_t>(lst.st_ino), node->id) << c.action;
        }
        fs.Release_node(node);
    }
}

TEST_F(OsFs, ALinkInThePathLeadingOutIsSkipped) {
    Dir("in");
    Put("in/f");
    const std::string outside = base_.file("outside");
    ASSERT_EQ(0, mkdir(outside.c_str(), 0755));
    std::ofstream(outside + "/secret") << "s";
    ASSERT_EQ(0, symlink(outside.c_str(), In("out").c_str()));
    Tavela::Sync::Symlink_filter_direct filter(root_);
    Action follow(SYMLINK_FOLLOW, true, "push");
    OS_file_system& fs = Make(false, 0, 100, false, follow.record.get(), &filter);
    tv_stat st{};
    EXPECT_EQ(SYNC_ERR_SYMLINK_SKIPPED, fs.sync_stat_file(In("out/secret"), &st, follow.record.get()));
    EXPECT_EQ(0, fs.sync_stat_file(In("in/f"), &st, follow.record.get()));
    // Pulling does not ask the filter.
    Action pull(SYMLINK_FOLLOW, true, "pull");
    EXPECT_EQ(0, fs.sync_stat_file(In("out/secret"), &st, pull.record.get()));
}

// A listing's entries: a plain one passes on its folder's check, a link is
// still checked itself, whichever way it points.
TEST_F(OsFs, ALinkInAListingLeadingOutIsSkipped) {
    Dir("d");
    Put("d/plain");
    Dir("d/sub");
    const std::string outside = base_.file("outside");
    ASSERT_EQ(0, mkdir(outside.c_str(), 0755));
    ASSERT_EQ(0, symlink(outside.c_str(), In("d/out").c_str()));
    ASSERT_EQ(0, symlink(In("d/sub").c_str(), In("d/in").c_str()));
    Tavela::Sync::Symlink_filter_direct filter(root_);
    Action follow(SYMLINK_FOLLOW, true, "push");
    OS_file_system& fs = Make(false, 0, 0, false, follow.record.get(), &filter);
    tv_stat st{};
    ASSERT_EQ(0, fs.sync_stat_file(In("d"), &st, follow.record.get()));
    raza_dir* dir = nullptr;
    ASSERT_EQ(0, fs.sync_dir_open(In("d"), false, true, &dir));
    const std::map<std::string, std::pair<int32_t, int32_t>> expected = {
        {"plain", {0, TV_FILE_TYPE_REG}},
        {"sub", {0, TV_FILE_TYPE_DIR}},
        {"in", {0, TV_FILE_TYPE_DIR}},
        {"out", {SYNC_ERR_SYMLINK_SKIPPED, -1}},
    };
    std::set<std::string> seen;
    const char* name = nullptr;
    while (raza_dir_next(ctx_, dir, &name) == 0 && name) {
        const auto it = expected.find(name);
        if (it == expected.end()) continue;
        seen.insert(name);
        st = tv_stat{};
        EXPECT_EQ(it->second.first, fs.sync_stat_dir(In("d/") + name, &st, follow.record.get(), dir)) << name;
        if (it->second.first == 0) {
            EXPECT_EQ(it->second.second, st.type) << name;
        }
    }
    EXPECT_EQ(0, raza_dir_close(ctx_, &dir));
    EXPECT_EQ(expected.size(), seen.size());
}

// ------------------------------------------------------------------ changes

TEST_F(OsFs, CopyGoesThroughATemporaryFile) {
    OS_file_system& fs = Make(false, 2);
    Put("a", "payload");
    Put("a.tavela-meta", "meta");
    const std::string temp = fs.Temp_dir();
    ASSERT_EQ(0, fs.Copy_node(In("a"), In("b"), temp, 7));
    EXPECT_EQ("payload", Slurp(In("b")));
    EXPECT_EQ("meta", Slurp(In("b.tavela-meta")));
    EXPECT_FALSE(Present(temp + "/sync-file-copy-7.tmp"));

    // Without a metafile of the source the copy goes on.
    Put("c", "c");
    ASSERT_EQ(0, fs.Copy_node(In("c"), In("d"), temp, 8));
    EXPECT_EQ("c", Slurp(In("d")));
    EXPECT_FALSE(Present(In("d.tavela-meta")));

    // A rename that fails (the destination is a folder that is not empty)
    // leaves the destination as it was and no temporary file.
    Dir("full");
    Put("full/keep", "k");
    EXPECT_EQ(SYNC_ERR_LOCAL_FS, fs.Copy_node(In("a"), In("full"), temp, 9));
    EXPECT_EQ("k", Slurp(In("full/keep")));
    EXPECT_FALSE(Present(temp + "/sync-file-copy-9.tmp"));
    EXPECT_FALSE(Present(temp + "/sync-file-copy-9.tmp.tavela-meta"));
    EXPECT_EQ(SYNC_ERR_LOCAL_FS, fs.Copy_node(In("none"), In("e"), temp, 10));
    EXPECT_FALSE(Present(temp + "/sync-file-copy-10.tmp"));
}

TEST_F(OsFs, MetafilesFollowTheirItemsInMetafileMode) {
    OS_file_system& fs = Make(false, 2);
    Put("a", "1");
    Put("a.tavela-meta", "m");
    OS_file_system_node* node = fs.Find_node("a");
    ASSERT_EQ(0, fs.Move_node(node, "b"));
    EXPECT_EQ("b", node->relative_path);
    EXPECT_EQ("m", Slurp(In("b.tavela-meta")));
    EXPECT_FALSE(Present(In("a.tavela-meta")));
    fs.Release_node(node);
    ASSERT_EQ(0, fs.Hardlink_node(In("b"), In("c")));
    EXPECT_EQ("m", Slurp(In("c.tavela-meta")));
    ASSERT_EQ(0, fs.Delete_node("b", false));
    EXPECT_FALSE(Present(In("b")));
    EXPECT_FALSE(Present(In("b.tavela-meta")));

    // Mode 0: the metafile stays where it is.
    OS_file_system& plain = Make();
    node = plain.Find_node("c");
    ASSERT_EQ(0, plain.Move_node(node, "d"));
    plain.Release_node(node);
    EXPECT_TRUE(Present(In("c.tavela-meta")));
}

TEST_F(OsFs, KeepFindsAFreeNameAndMakesTheKeepParent) {
    OS_file_system& fs = Make();
    Dir("d", 0750);
    Put("d/f", "new");
    // The keep parent is missing: made with the source parent's mode.
    ASSERT_EQ(0, fs.Keep_node("d/f"));
    struct stat st {};
    ASSERT_EQ(0, stat((keep_ + "/d").c_str(), &st));
    EXPECT_EQ(0750u, st.st_mode & 07777u);
    EXPECT_EQ("new", Slurp(keep_ + "/d/f"));

    Put("d/f", "second");
    ASSERT_EQ(0, fs.Keep_node("d/f"));
    Put("d/f", "third");
    ASSERT_EQ(0, fs.Keep_node("d/f"));
    EXPECT_EQ("second", Slurp(keep_ + "/d/f(1)"));
    EXPECT_EQ("third", Slurp(keep_ + "/d/f(2)"));
    EXPECT_FALSE(Present(In("d/f")));
}

TEST_F(OsFs, CreatingADirectoryKeepsTheParentsTime) {
    OS_file_system& fs = Make(false, 0, 100, true);
    Dir("p");
    ASSERT_EQ(0, tv_file_set_times(In("p").c_str(), 500000, 500000, -2));
    Sync_xattrs none;
    ASSERT_EQ(0, fs.Create_directory_node("p/new", "448", none, 0, 0, 800000));
    struct stat st {};
    ASSERT_EQ(0, stat(In("p").c_str(), &st));
    EXPECT_EQ(500000, st.st_mtime);
    ASSERT_EQ(0, stat(In("p/new").c_str(), &st));
    EXPECT_EQ(800000, st.st_mtime);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(SYNC_ERR_LOCAL_FS, fs.Create_directory_node("none/new", "448", none, 0, 0, 0));
}

// A removal the sync makes leaves its folder's time as it was, like a
// folder it creates: a file and a folder, removed at once.
TEST_F(OsFs, DeletingKeepsTheParentsTime) {
    OS_file_system& fs = Make(false, 0, 100, true);
    Dir("p");
    Put("p/f");
    Dir("p/d");
    Put("p/d/inner");
    for (const auto& [name, directory] : {std::pair<const char*, bool>{"p/f", false}, {"p/d", true}}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(0, tv_file_set_times(In("p").c_str(), 500000, 500000, -2));
        ASSERT_EQ(0, fs.Delete_node(name, directory));
        EXPECT_FALSE(Present(In(name)));
        struct stat st {};
        ASSERT_EQ(0, stat(In("p").c_str(), &st));
        EXPECT_EQ(500000, st.st_mtime);
    }
}

TEST_F(OsFs, SettersUpdateTheNodeOnlyForChangesMade) {
    OS_file_system& fs = Make();
    Put("f");
    OS_file_system_node* node = fs.Find_node("f");
    const uint32_t uid = node->uid;
    LogCapture log;
    EXPECT_EQ(SYNC_OWNER_NOT_APPLIED, fs.Set_owner(node, uid + 1, 4242));
    EXPECT_EQ(SYNC_OWNER_NOT_APPLIED, fs.Set_owner(node, uid + 1, 4242));
    EXPECT_EQ(uid, node->uid);
    ASSERT_EQ(0, fs.Set_attrs(node, std::to_string(S_IFREG | 0600)));
    EXPECT_EQ(std::to_string(S_IFREG | 0600), node->attrs);
    ASSERT_EQ(0, fs.Set_times(node, 700000, 700001, -2));
    EXPECT_EQ(700000, node->mtime);
    fs.Release_node(node);
    EXPECT_EQ(1, log.Count("owner changes are not applied on this platform"));
    EXPECT_EQ(SYNC_ERR_LOCAL_FS, fs.Set_attrs(In("none"), "420"));
    EXPECT_EQ(SYNC_ERR_LOCAL_FS, fs.Set_times(In("none"), 1, 1, 1));
}

// ------------------------------------------------------------------ deletes

TEST_F(OsFs, DeferredDeletesWaitForThePassAndGoDirectoriesFirst) {
    OS_file_system& fs = Make(true);
    Dir("d");
    Put("d/inner");
    Put("f");
    ASSERT_EQ(0, fs.Delete_node("f", false));
    ASSERT_EQ(0, fs.Delete_node("d", true));
    EXPECT_TRUE(Present(In("f")));
    EXPECT_TRUE(Present(In("d/inner")));
    const std::string queue = fs.Temp_dir() + "/" + OS_FS_DELETE_QUEUE;
    EXPECT_TRUE(Present(queue));

    LogCapture log;
    EXPECT_EQ(0, fs.Process_deferred_deletes());
    EXPECT_FALSE(Present(In("f")));
    EXPECT_FALSE(Present(In("d")));
    EXPECT_FALSE(Present(queue));
    const std::string text = log.Text();
    ASSERT_NE(std::string::npos, text.find("Delete " + In("d")));
    EXPECT_LT(text.find("Delete " + In("d")), text.find("Delete " + In("f")));
}

TEST_F(OsFs, DeferredDeletesRetryBusyItemsAndReportEveryFailure) {
    OS_file_system& fs = Make(true);
    for (const char* n : {"busy", "denied", "fine"}) Put(n);
    faults_.deletes[In("busy")] = {32};
    faults_.deletes[In("denied")] = {5};
    for (const char* n : {"busy", "denied", "fine"}) ASSERT_EQ(0, fs.Delete_node(n, false));
    LogCapture log;
    EXPECT_EQ(SYNC_ERR_LOCAL_FS, fs.Process_deferred_deletes());
    EXPECT_FALSE(Present(In("busy")));  // the second try went through
    EXPECT_TRUE(Present(In("denied")));
    EXPECT_FALSE(Present(In("fine")));  // tried after the failure
    EXPECT_TRUE(log.Has("Failed to remove file " + In("busy") + " error=32. Trying again."));
    EXPECT_TRUE(log.Has("Failed to remove file " + In("denied") + " error=5."));
    EXPECT_FALSE(log.Has("Failed to remove file " + In("denied") + " error=5. Trying again."));
    EXPECT_EQ(4, faults_.delete_calls);
    EXPECT_EQ(0u, fs.Deferred_count());
}

TEST_F(OsFs, TheQueueSurvivesAKilledSession) {
    Put("gone");
    Dir("gone-dir");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        OS_file_system fs("pair", root_, kPrivate, keep_, "", "", "", true, false, 0, 0, 0, provider_, nullptr, nullptr,
                          nullptr);
        const bool ok = fs.Delete_node("gone", false) == 0 && fs.Delete_node("gone-dir", true) == 0;
        if (!ok) _exit(3);
        raise(SIGKILL);
        _exit(4);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(SIGKILL, WTERMSIG(status));
    EXPECT_TRUE(Present(In("gone")));

    // The next session finds the queue and finishes it, even without delay.
    OS_file_system& fs = Make(false);
    EXPECT_EQ(2u, fs.Deferred_count());
    EXPECT_EQ(0, fs.Process_deferred_deletes());
    EXPECT_FALSE(Present(In("gone")));
    EXPECT_FALSE(Present(In("gone-dir")));
}

TEST_F(OsFs, AQueueFileNamingOutsidePathsIsNotFollowed) {
    const std::string victim = base_.file("victim");
    std::ofstream(victim) << "v";
    Put("inside");
    ASSERT_EQ(0, mkdir(In(kPrivate).c_str(), 0755));
    const std::string records = std::string("F") + victim + '\0' + "F" + root_ + '\0' + "F" + In("inside") + '\0' +
                                "Xjunk" + '\0' + "F" + In("cut");
    std::ofstream(In(kPrivate) + "/" + OS_FS_DELETE_QUEUE, std::ios::binary) << records;
    OS_file_system& fs = Make();
    EXPECT_EQ(1u, fs.Deferred_count());
    EXPECT_EQ(0, fs.Process_deferred_deletes());
    EXPECT_TRUE(Present(victim));
    EXPECT_FALSE(Present(In("inside")));
    EXPECT_TRUE(Present(root_));
}

TEST_F(OsFs, RecursiveDeleteRemovesLinksNotTheirTargets) {
    OS_file_system& fs = Make();
    const std::string outside = base_.file("outside");
    ASSERT_EQ(0, mkdir(outside.c_str(), 0755));
    std::ofstream(outside + "/precious") << "p";
    Dir("d");
    ASSERT_EQ(0, symlink(outside.c_str(), In("d/link").c_str()));
    ASSERT_EQ(0, fs.Delete_node("d", true));
    EXPECT_FALSE(Present(In("d")));
    EXPECT_EQ("p", Slurp(outside + "/precious"));
}

TEST_F(OsFs, EscapeAttemptsAreRefusedWithNothingTouched) {
    const std::string outside = base_.file("out");
    ASSERT_EQ(0, mkdir(outside.c_str(), 0755));
    std::ofstream(outside + "/f") << "o";
    Put("a");
    OS_file_system& fs = Make();
    const std::string bad[] = {"../out", "../out/f", "a/../../out", "/etc", std::string("a\0b", 3), "..", ""};
    Sync_xattrs none;
    for (const std::string& rel : bad) {
        EXPECT_EQ(SYNC_ERR_INVALID_ARG, fs.Delete_node(rel, true)) << rel;
        EXPECT_EQ(SYNC_ERR_INVALID_ARG, fs.Create_directory_node(rel + "/x", "493", none, 0, 0, 0)) << rel;
        EXPECT_EQ(SYNC_ERR_INVALID_ARG, fs.Keep_node(rel)) << rel;
        OS_file_system_node* node = fs.Find_node("a");
        EXPECT_EQ(SYNC_ERR_INVALID_ARG, fs.Move_node(node, rel)) << rel;
        fs.Release_node(node);
    }
    EXPECT_EQ(SYNC_ERR_INVALID_ARG, fs.Copy_node(In("a"), outside + "/g", fs.Temp_dir(), 1));
    EXPECT_EQ(SYNC_ERR_INVALID_ARG, fs.Copy_node(In("a"), In("g"), outside, 1));
    EXPECT_EQ(SYNC_ERR_INVALID_ARG, fs.Hardlink_node(In("a"), outside + "/h"));
    EXPECT_EQ("o", Slurp(outside + "/f"));
    EXPECT_FALSE(Present(outside + "/g"));
    EXPECT_FALSE(Present(outside + "/h"));
    EXPECT_FALSE(Present(outside + "/x"));
    EXPECT_FALSE(Present(keep_));
    EXPECT_EQ("x", Slurp(In("a")));
}

TEST_F(OsFs, DirectoryListingAndItsStats) {
    OS_file_system& fs = Make();
    Dir("d");
    Put("d/x");
    raza_dir* dir = nullptr;
    ASSERT_EQ(0, fs.sync_dir_open(In("d"), false, true, &dir));
    const char* name = nullptr;
    ASSERT_EQ(0, raza_dir_next(ctx_, dir, &name));
    tv_stat st{};
    EXPECT_EQ(0, fs.sync_stat_dir(In("d/x"), &st, nullptr, dir));
    EXPECT_EQ(TV_FILE_TYPE_REG, st.type);
    EXPECT_EQ(0, raza_dir_close(ctx_, &dir));
    EXPECT_NE(0, fs.sync_dir_open(In("none"), false, true, &dir));
}

TEST_F(OsFs, HeldItemsAreAskedAgain) {
    OS_file_system& fs = Make(false, 0, 0);
    Dir("d");
    Put("f");
    // A stat refused as a sharing violation is asked once more, for less.
    faults_.stats = {32};
    tv_stat st{};
    EXPECT_EQ(0, fs.sync_stat_file(In("f"), &st, nullptr));
    EXPECT_EQ((std::vector<int>{RAZA_STAT_FULL, 0}), faults_.stat_flags);

    // A held directory: opened again while the retry flag allows, up to 12
    // attempts; without the flag the first answer stands.
    raza_dir* dir = nullptr;
    faults_.opens = {32, 32};
    ASSERT_EQ(0, fs.sync_dir_open(In("d"), false, true, &dir));
    EXPECT_EQ(3, faults_.open_calls);
    EXPECT_EQ(0, raza_dir_close(ctx_, &dir));
    faults_.open_calls = 0;
    faults_.opens.assign(20, 32);
    LogCapture log;
    EXPECT_EQ(32, fs.sync_dir_open(In("d"), false, true, &dir));
    EXPECT_EQ(12, faults_.open_calls);
    EXPECT_TRUE(log.Has("OS_file_system::sync_dir_open: Opening directory fails with error 32"));
    faults_.open_calls = 0;
    EXPECT_EQ(32, fs.sync_dir_open(In("d"), false, false, &dir));
    EXPECT_EQ(1, faults_.open_calls);
}

TEST_F(OsFs, DedupCopiesOrLinks) {
    OS_file_system& fs = Make();
    Put("src", "same");
    OS_file_system_node* src = fs.Find_node("src");
    OS_file_system_node* copy = fs.Find_node("copy");
    OS_file_system_node* link = fs.Find_node("link");
    ASSERT_EQ(0, fs.Dedup_node(src, copy, "COPY"));
    ASSERT_EQ(0, fs.Dedup_node(src, link, "hardlink"));
    struct stat a {
    }, b{}, c{};
    ASSERT_EQ(0, stat(In("src").c_str(), &a));
    ASSERT_EQ(0, stat(In("copy").c_str(), &b));
    ASSERT_EQ(0, stat(In("link").c_str(), &c));
    EXPECT_NE(a.st_ino, b.st_ino);
    EXPECT_EQ(a.st_ino, c.st_ino);
    EXPECT_EQ("same", Slurp(In("copy")));
    for (auto* n : {src, copy, link}) fs.Release_node(n);
}

TEST_F(OsFs, AccessTimeIsPutBackUnlessTheFileChanged) {
    OS_file_system& fs = Make();
    Put("f", "data");
    ASSERT_EQ(0, tv_file_set_times(In("f").c_str(), 600000, 600000, -2));
    OS_file_system_node* node = fs.Find_node("f");
    ASSERT_EQ(0, tv_file_set_times(In("f").c_str(), -2, 900000, -2));  // a read
    OS_file_system_node::Restore_access_time(node);
    struct stat st {};
    ASSERT_EQ(0, stat(In("f").c_str(), &st));
    EXPECT_EQ(600000, st.st_atime);
    ASSERT_EQ(0, tv_file_set_times(In("f").c_str(), 650000, 900000, -2));  // a write
    OS_file_system_node::Restore_access_time(node);
    ASSERT_EQ(0, stat(In("f").c_str(), &st));
    EXPECT_EQ(900000, st.st_atime);
    fs.Release_node(node);
}

namespace {

// A set of one extended attribute.
Sync_xattrs One_attribute(const char* name, std::string value) {
    tv_meta_coll* coll = tv_meta_new();
    const tv_meta_value v{static_cast<uint32_t>(value.size()), reinterpret_cast<uint8_t*>(value.data())};
    EXPECT_EQ(0, tv_meta_set(coll, name, &v));
    return Sync_xattrs(Xattrs_ref::Adopt(coll));
}

}  // namespace

// A node found without its attributes reads them once, when asked; a
// missing item has none to read.
TEST_F(OsFs, AttributesLeftOutAreReadWhenAsked) {
    OS_file_system& fs = Make(false, 2);
    ASSERT_EQ(0, fs.Create_directory_node("d", "493", One_attribute("user.b", "z"), 0, 0, 0));

    OS_file_system_node* whole = fs.Find_node_by_path("d", false);
    EXPECT_EQ(1u, whole->xattrs.Count());
    EXPECT_FALSE(whole->attributes_pending);
    OS_file_system_node* node = fs.Find_node_by_path("d", true, false);
    EXPECT_EQ(FT_DIR, node->type);
    EXPECT_EQ(FT_DIR, node->parent_type);
    EXPECT_EQ(0u, node->xattrs.Count());
    EXPECT_TRUE(node->attributes_pending);
    node->Load_attributes();
    EXPECT_EQ(1u, node->xattrs.Count());
    EXPECT_FALSE(node->attributes_pending);
    node->Load_attributes();
    EXPECT_EQ(1u, node->xattrs.Count());
    OS_file_system_node* missing = fs.Find_node_by_path("none", false, false);
    EXPECT_EQ(FT_ABSENT, missing->type);
    EXPECT_FALSE(missing->attributes_pending);
    for (OS_file_system_node* n : {whole, node, missing}) fs.Release_node(n);
}

TEST_F(OsFs, NewDirectoriesGetTheirAttributesAndTheMountSignatureIsWatched) {
    OS_file_system& fs = Make(false, 2);
    tv_meta_coll* coll = tv_meta_new();
    const tv_meta_value v{2, reinterpret_cast<uint8_t*>(const_cast<char*>("xy"))};
    EXPECT_EQ(0, tv_meta_set(coll, "user.a", &v));
    const Sync_xattrs xattrs(Xattrs_ref::Adopt(coll));
    ASSERT_EQ(0, fs.Create_directory_node("d", "493", xattrs, 0, 0, 0));
    tv_meta_coll* back = nullptr;
    ASSERT_EQ(TV_OK, tv_meta_read_file(In("d").c_str(), nullptr, nullptr, &back));
    EXPECT_EQ(1u, tv_hash_count(back));
    tv_hash_destroy(back);

    EXPECT_FALSE(fs.Mount_signature_missing());  // none configured
    EXPECT_EQ(0, Sync_hide_file(In("d")));
    OS_file_system mounted("pair", root_, kPrivate, keep_, In("signature"), "", "", false, false, 0, 0, 0, provider_,
                           nullptr, nullptr, nullptr);
    EXPECT_TRUE(mounted.Mount_signature_missing());
    Put("signature");
    EXPECT_FALSE(mounted.Mount_signature_missing());
}
