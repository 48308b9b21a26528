// The file and permission layer against a real redis-server: paths and
// ancestors of a seeded tree, access levels through ancestors with their
// principals, sub keys at their root, and file locks with their side files
// in a temp folder, the file record and the ancestors' locked sets.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "TempDir.h"
#include "kivdb_fixture.h"

namespace {

// Seeds one small tree and three permissions with raw commands, then lets the tests ask the layer
// for paths and levels. The level masks 3, 4 and 64 share no bit, so a result shows by itself
// which permissions counted: 7 is p1 and p2, 71 is all three. A test that changes a seeded id or
// permission shifts the expected numbers of the others built on the same seed.
class KivDbFp : public KivDbTest {
protected:
    void SetUp() override {
        KivDbTest::SetUp();
        // /         1
        // /x        10    alice: list+read (user permission p1)
        // /x/y      11    staff: write (group permission p2)
        // /x/y/f    12
        // /xy       20
        // /xy/z     21
        File("1", "(NULL)", "root");
        File("10", "1", "x");
        File("11", "10", "y");
        File("12", "11", "f.txt");
        File("20", "1", "xy");
        File("21", "20", "z");
        Cmd({"SET", "7:pugug:u:alice", "100"});
        Cmd({"SET", "7:pugug:g:staff", "200"});
        // A permission is found from two sides: this set lists those of node 100, alice, and the
        // fnid sets below list those of a folder. p1 stands in both, which ties alice to /x. p9
        // has no fnid entry; only the pfugp key further down ties it to the root.
        Cmd({"ZADD", "7:perm:ugnid:pnid:{zset}:100", "1", "p1"});
        Cmd({"ZADD", "7:perm:ugnid:pnid:{zset}:100", "9", "p9"});
        Cmd({"ZADD", "7:perm:ugnid:pnid:{zset}:200", "2", "p2"});
        Cmd({"ZADD", "7:perm:fnid:pnid:{zset}:10", "1", "p1"});
        Cmd({"ZADD", "7:perm:fnid:pnid:{zset}:11", "2", "p2"});
        Perm("p1", "3", "alice", "user");
        Perm("p2", "4", "staff", "group");
        // alice's permission on the root, which a master key reads
        Cmd({"SET", "7:pfugp:1:100", "p9"});
        Perm("p9", "64", "alice", "user");
        master_.master = 1;
        sub_.master = 0;
        // The path field takes a plain char*, hence the cast. It points at a literal, so it must
        // not be written to or freed, and TearDown leaves it alone.
        sub_.path = const_cast<char*>("/x");
        user_.ids.text = strdup("alice");
        // The user carries a group beside the own name, so permissions of both kinds add up for
        // one request.
        kiv_db_string_list_add(&user_.ids, "staff");
    }
    void TearDown() override {
        kiv_db_string_list_clear(&user_.ids);
        KivDbTest::TearDown();
    }
    // Writes one node as three HSET commands. Calling it again with the same id overwrites these
    // fields and keeps others that were set. Each node gets the type "folder", f.txt too; a test
    // that needs another type sets the field afterwards.
    void File(const std::string& id, const std::string& parent, const std::string& name) {
        HSet("7:ffs:" + id, {{"parent_nid", parent}, {"filename", name}, {"type", "folder"}});
    }
    void Perm(const std::string& id, const std::string& levels, const std::string& who, const std::string& kind) {
        HSet("7:pps:" + id, {{"access_levels", levels}, {"access_id", who}, {"access_type", kind}});
    }
    std::string Path(const char* file, tv_err_t want = TV_OK) {
        char* p = nullptr;
        EXPECT_EQ(want, kiv_db_fp_path(h_, "7", file, &p));
        std::string out = p ? p : "<none>";
        free(p);
        return out;
    }
    int Levels(const kiv_db_access_key& rec, const char* file) {
        // Starts at -1, which is no valid mask, so a result of 0 proves that the call wrote it.
        int levels = -1;
        EXPECT_EQ(TV_OK, kiv_db_fp_access_levels_of(h_, "7", file, &rec, &user_, &levels, nullptr));
        return levels;
    }

    kiv_db_access_key master_ = {};
    kiv_db_access_key sub_ = {};
    kiv_db_user user_ = {};
};

TEST_F(KivDbFp, PathsOfTheTree) {
    EXPECT_EQ("/", Path("1"));
    EXPECT_EQ("/x", Path("10"));
    EXPECT_EQ("/x/y/f.txt", Path("12"));
    EXPECT_EQ("<none>", Path("404"));
    HSet("7:ffs:13", {{"parent_nid", "11"}});  // no filename
    EXPECT_EQ("<none>", Path("13"));

    kiv_db_string_list ups = {};
    char* path = nullptr;
    ASSERT_EQ(TV_OK, kiv_db_fp_path_ancestors(h_, "7", "12", &path, &ups));
    EXPECT_STREQ("/x/y/f.txt", path);
    // The list runs from the nearest parent up to the root: 11, 10, 1. The file's own id is not in
    // it.
    ASSERT_EQ(3u, ups.count);
    EXPECT_STREQ("11", ups.items[0]);
    EXPECT_STREQ("1", ups.items[2]);
    free(path);
    // the list must start empty
    EXPECT_EQ(TV_EINVAL, kiv_db_fp_path_ancestors(h_, "7", "12", &path, &ups));
    kiv_db_string_list_clear(&ups);

    ASSERT_EQ(TV_OK, kiv_db_fp_get_storage_path(h_, "7", "11", &path));
    EXPECT_STREQ("/x/y", path);
    free(path);
    ASSERT_EQ(TV_OK, kiv_db_fp_get_storage_path(h_, "7", "404", &path));
    // A missing file is no error here, but the output is set to null, so the pointer freed just
    // above does not survive in path.
    EXPECT_EQ(nullptr, path);
}

TEST_F(KivDbFp, DamagedTreesEndWithAnError) {
    struct Case {
        const char* name;
        const char* filename;
    };
    // Each of these names would make a path that does not say where the node is: a node ".." below
    // /x would read "/x/..", and "a/b" would look like two levels. Reusing id 40 works because
    // File overwrites the name.
    for (const Case& c : {Case{"empty", ""}, Case{"dot", "."}, Case{"dot dot", ".."}, Case{"slash", "a/b"}}) {
        SCOPED_TRACE(c.name);
        File("40", "10", c.filename);
        EXPECT_EQ("<none>", Path("40", TV_EINVAL));
    }
    // a parent cycle, and a file below it
    File("50", "51", "a");
    File("51", "50", "b");
    File("52", "51", "c");
    LogCapture log(0);
    // The climb from 52 goes to 51, 50, 51 and so on and never meets a root, so it has to be cut
    // off with an error. Without that check the call would not return.
    EXPECT_EQ("<none>", Path("52", TV_EINVAL));
    EXPECT_TRUE(log.Has("has a parent cycle")) << log.Text();
    // Marking a lock climbs the parents as well, so it needs the same protection against the
    // cycle.
    EXPECT_EQ(TV_EINVAL, kiv_db_fp_lock_mark(h_, "7", "50", "52", 1));
}

TEST_F(KivDbFp, FileAndPermissionRecords) {
    HSet("7:ffs:12", {{"size", "1234"}, {"mtime", "-5"}, {"type", "shortcut"}, {"lock_created_by", ""}});
    char *parent = nullptr, *name = nullptr;
    uint64_t size = 0;
    int type = -1, locked = 0;
    int64_t mtime = 0;
    LogCapture log(0);
    // Outputs the caller does not want may be null. The size and time come back as numbers from
    // their text, an unknown type word yields 0 with a log line instead of a failure, and the
    // locked flag is set because the record has a lock_created_by field.
    ASSERT_EQ(TV_OK,
              kiv_db_fp_file_get(h_, "7", "12", &parent, &name, &size, &type, &mtime, nullptr, nullptr, &locked));
    EXPECT_STREQ("11", parent);
    EXPECT_STREQ("f.txt", name);
    EXPECT_EQ(1234u, size);
    EXPECT_EQ(-5, mtime);
    EXPECT_EQ(0, type);
    EXPECT_TRUE(log.Has("Invalid file_type('shortcut')."));
    EXPECT_EQ(1, locked);
    free(parent);
    free(name);

    char *file = nullptr, *who = nullptr;
    int kind = 0;
    int32_t levels = 0;
    // p3 has neither access_id nor access_levels, so the read below shows what absent fields give:
    // a null name, and for the levels a value that cannot be mistaken for a stored 0.
    HSet("7:pps:p3", {{"file_id", "12"}, {"access_type", "user"}});
    ASSERT_EQ(TV_OK, kiv_db_fp_perm_get(h_, "7", "p3", &file, nullptr, &who, &kind, &levels, nullptr, nullptr, nullptr,
                                        nullptr, nullptr));
    EXPECT_STREQ("12", file);
    EXPECT_EQ(nullptr, who);
    EXPECT_EQ(KIV_DB_ACCESS_USER, kind);
    EXPECT_EQ(INT32_MIN, levels);  // absent: the unset value
    free(file);

    char *perm = nullptr, *node = nullptr;
    // Follows two seeded keys: "7:pugug:u:alice" turns the name into node 100, then
    // "7:pfugp:1:100" gives the permission p9 of that node on file 1.
    ASSERT_EQ(TV_OK, kiv_db_fp_node_perm(h_, "7", "1", KIV_DB_ACCESS_USER, "alice", &perm, &node));
    EXPECT_STREQ("p9", perm);
    EXPECT_STREQ("100", node);
    free(perm);
    free(node);
}

TEST_F(KivDbFp, LevelsThroughAncestorsWithPrincipals) {
    int levels = 0;
    kiv_db_principal* who = nullptr;
    uint32_t n = 0;
    ASSERT_EQ(TV_OK, kiv_db_fp_access_levels(h_, "7", "12", &master_, &user_, &levels, &who, &n, nullptr));
    EXPECT_EQ(64 | 3 | 4, levels);  // root (master key), /x and /x/y
    // Three permissions give two principals, since those of one name are merged: alice has 64 from
    // the root and 3 from /x, together 67, and staff has 4 from /x/y. The array is released
    // together with its count.
    ASSERT_EQ(2u, n);
    EXPECT_STREQ("alice", who[0].name);
    EXPECT_EQ(KIV_DB_ACCESS_USER, who[0].kind);
    EXPECT_EQ(64 | 3, who[0].levels);
    EXPECT_STREQ("staff", who[1].name);
    EXPECT_EQ(KIV_DB_ACCESS_GROUP, who[1].kind);
    EXPECT_EQ(4, who[1].levels);
    kiv_db_fp_principals_free(who, n);

    // /xy and the root share no permission but p9, so only its 64 is left; p1 and p2 lie on
    // another branch.
    EXPECT_EQ(64, Levels(master_, "20"));  // nothing below the root
    EXPECT_TRUE(kiv_db_fp_has_levels(7, 3));
    EXPECT_FALSE(kiv_db_fp_has_levels(3, 4));
    // nothing temporary is left behind
    EXPECT_EQ(std::vector<std::string>{}, Keys("7:fp:temp:*"));
}

TEST_F(KivDbFp, NodeSetKeyIsHandedOutAndReused) {
    char* set = nullptr;
    int levels = 0;
    // The sub key starts at /x, so p9 on the root does not count and the result is 3 | 4 = 7,
    // where the master key gets 71. Passing &set asks for the name of the temporary key as well.
    ASSERT_EQ(TV_OK, kiv_db_fp_access_levels_of(h_, "7", "12", &sub_, &user_, &levels, &set));
    EXPECT_EQ(7, levels);
    ASSERT_NE(nullptr, set);
    EXPECT_TRUE(Exists(set));
    long long ttl = 0;
    redisReply* r = nullptr;
    // Redis answers TTL with -1 for a key that never expires and -2 for one that is missing, so a
    // positive number proves that an expiry was set.
    ASSERT_EQ(TV_OK, tv_db_command_reply(h_, &r, "TTL %s", set));
    ttl = r->integer;
    freeReplyObject(r);
    EXPECT_GT(ttl, 0);  // a crash leaves nothing for long

    // reused for another file: the same key, no new one
    std::string first = set;
    // The name from the first call goes in again through the same pointer. Keeping a copy in first
    // is what allows the comparison afterwards, and the key listing shows that no second temporary
    // key was made.
    ASSERT_EQ(TV_OK, kiv_db_fp_access_levels_of(h_, "7", "10", &sub_, &user_, &levels, &set));
    EXPECT_EQ(3, levels);
    EXPECT_EQ(first, set);
    EXPECT_EQ(std::vector<std::string>{first}, Keys("7:fp:temp:*"));
    // The caller that asked for the key ends up owning two things: the key on the server, deleted
    // here, and the string with its name, freed next.
    EXPECT_EQ(0, tv_db_del(h_, set));
    free(set);
}

TEST_F(KivDbFp, SubKeysReachOnlyBelowTheirRoot) {
    EXPECT_EQ(7, Levels(sub_, "12"));
    EXPECT_EQ(3, Levels(sub_, "10"));  // the root itself
    EXPECT_EQ(0, Levels(sub_, "21"));  // /xy/z shares the text "/x" but lies outside
    EXPECT_EQ(0, Levels(sub_, "1"));
    EXPECT_EQ(0, Levels(sub_, "404"));  // no path at all
    // A closing slash on the root must change nothing: "/x/" still reaches f.txt with the same 7
    // as "/x".
    sub_.path = const_cast<char*>("/x/");
    EXPECT_EQ(7, Levels(sub_, "12"));
}

TEST_F(KivDbFp, FullAccessAndUsersWithoutPermissions) {
    user_.full_access = 1;
    // Full access gives 127, all seven low bits, although the stored permissions on this path add
    // up to only 71.
    EXPECT_EQ(127, Levels(master_, "12"));
    EXPECT_EQ(127, Levels(sub_, "12"));
    EXPECT_EQ(0, Levels(sub_, "21"));  // full access stays inside the root
    user_.full_access = 0;
    kiv_db_user nobody = {};
    nobody.ids.text = strdup("mallory");
    int levels = -1;
    // No seeded key names mallory. Even with a master key the answer is then TV_OK with level 0:
    // lacking permission is a result, not an error.
    EXPECT_EQ(TV_OK, kiv_db_fp_access_levels_of(h_, "7", "12", &master_, &nobody, &levels, nullptr));
    EXPECT_EQ(0, levels);
    kiv_db_string_list_clear(&nobody.ids);
}

// ---- locks ----

class KivDbLock : public KivDbFp {
protected:
    void SetUp() override {
        KivDbFp::SetUp();
        path_ = dir_.path() + "/f.txt";
        // The side file sits in the same folder, with a dot before the full file name and the
        // suffix after it.
        side_ = dir_.path() + "/.f.txt.tav-lck";
    }
    // The temporary stream is closed at the end of the statement, so the content is on disk before
    // the next check. Opening also truncates what an earlier call wrote.
    void Lock(const std::string& content) { std::ofstream(side_, std::ios::binary) << content; }
    tv_err_t Check(int type, const char* user, int required, int restriction, char** owner = nullptr,
                   int* owner_type = nullptr) {
        // The null provider makes the check read the side file from the local disk.
        return kiv_db_fp_lock_check(h_, "7", nullptr, "12", path_.c_str(), type, user, required, restriction,
                                    owner_type, owner);
    }
    bool InLockedSet(const std::string& folder, const std::string& member = "12") {
        double score = 0;
        int found = 0;
        // Each folder has its own sorted set of locked files below it. Only membership matters
        // here; the score is fetched because the call returns it.
        EXPECT_EQ(TV_OK, tv_db_zscore(h_, ("7:file:locked:{zset}:" + folder).c_str(), member.c_str(), &score, &found));
        return found != 0;
    }

    TempDir dir_;
    std::string path_, side_;
};

TEST_F(KivDbLock, DecisionsUnderEachRestriction) {
    struct Case {
        const char* name;
        const char* lock;  // null: no side file
        int type;
        const char* user;
        int required;
        int restriction;
        tv_err_t rc;
    };
    const int W = KIV_DB_LEVEL_WRITE, R = KIV_DB_LEVEL_READ;
    // The first line of a side file is the owner with an optional type prefix, the second a time.
    // A lock held by someone else, by name or by type, gives TV_ELOCKED; a missing lock that the
    // restriction demands gives TV_ELOCKINVAL. Restriction WRITE leaves reads and bit 2 free and
    // covers writes and bits 4 and 8; ALL covers reads too.
    const std::vector<Case> cases = {
        {"owner writes", "n:alice\n1700000000\n", KIV_DB_USER_NODE, "alice", W, KIV_DB_LOCK_WRITE, TV_OK},
        {"another user writes", "n:alice\n1700000000\n", KIV_DB_USER_NODE, "bob", W, KIV_DB_LOCK_WRITE, TV_ELOCKED},
        {"same name, other type", "n:alice\n1\n", KIV_DB_USER_BEARER, "alice", W, KIV_DB_LOCK_WRITE, TV_ELOCKED},
        {"no prefix is a bearer", "alice\n1\n", KIV_DB_USER_BEARER, "alice", W, KIV_DB_LOCK_WRITE, TV_OK},
        {"a lock binds without restriction", "b:alice\n1\n", KIV_DB_USER_BEARER, "bob", W, KIV_DB_LOCK_NONE,
         TV_ELOCKED},
        {"read beside a write lock", "b:alice\n1\n", KIV_DB_USER_BEARER, "bob", R, KIV_DB_LOCK_WRITE, TV_OK},
        {"read under all", "b:alice\n1\n", KIV_DB_USER_BEARER, "bob", R, KIV_DB_LOCK_ALL, TV_ELOCKED},
        {"no lock, write under write", nullptr, KIV_DB_USER_BEARER, "bob", W, KIV_DB_LOCK_WRITE, TV_ELOCKINVAL},
        {"no lock, read under write", nullptr, KIV_DB_USER_BEARER, "bob", R, KIV_DB_LOCK_WRITE, TV_OK},
        {"no lock, read under all", nullptr, KIV_DB_USER_BEARER, "bob", R, KIV_DB_LOCK_ALL, TV_ELOCKINVAL},
        {"no lock, write without restriction", nullptr, KIV_DB_USER_BEARER, "bob", W, KIV_DB_LOCK_NONE, TV_OK},
        // the sync algorithm's bits: 2 a local change, 4 a peer create, 8 a peer remove
        {"local change under write", nullptr, KIV_DB_USER_NODE, "n", 2, KIV_DB_LOCK_WRITE, TV_OK},
        {"peer create under write", nullptr, KIV_DB_USER_NODE, "n", 4, KIV_DB_LOCK_WRITE, TV_ELOCKINVAL},
        {"peer remove under write", nullptr, KIV_DB_USER_NODE, "n", 8, KIV_DB_LOCK_WRITE, TV_ELOCKINVAL},
        {"peer remove beside another's lock", "n:other\n1\n", KIV_DB_USER_NODE, "n", 8, KIV_DB_LOCK_WRITE, TV_ELOCKED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the side file of the previous case, so a case with a null lock really starts
        // without one. The result is ignored because there may be nothing to remove.
        unlink(side_.c_str());
        if (c.lock) Lock(c.lock);
        char* owner = nullptr;
        int owner_type = 0;
        EXPECT_EQ(c.rc, Check(c.type, c.user, c.required, c.restriction, &owner, &owner_type));
        if (c.lock) {
            ASSERT_NE(nullptr, owner);
            // Cuts the expected owner out of the lock text. For "n:alice\n..." the line feed is at
            // 7 and the prefix takes 2, so 5 characters from position 2 give "alice"; without a
            // prefix the name starts at 0.
            EXPECT_EQ(std::string(c.lock).substr(c.lock[1] == ':' ? 2 : 0,
                                                 std::string(c.lock).find('\n') - (c.lock[1] == ':' ? 2 : 0)),
                      owner);
        } else {
            EXPECT_EQ(nullptr, owner);
        }
        free(owner);
    }
    // the sync engine's name for the check takes the provider first
    Lock("n:alice\n1\n");
    EXPECT_EQ(TV_ELOCKED, kiv_db_filelock_check(h_, nullptr, "7", "12", path_.c_str(), KIV_DB_USER_NODE, "bob",
                                                KIV_DB_LEVEL_WRITE, KIV_DB_LOCK_WRITE, nullptr, nullptr));
    // The check also updates the file record, and there the owner keeps its type prefix, unlike
    // the owner handed to the caller.
    EXPECT_EQ("n:alice", HGet("7:ffs:12", "lock_created_by"));
    // nothing asked and nothing restricted: the side file is not even read
    Lock("broken");
    EXPECT_EQ(TV_OK, kiv_db_fp_lock_check(h_, "7", nullptr, "12", path_.c_str(), 1, "n", R, KIV_DB_LOCK_WRITE, nullptr,
                                          nullptr));
    EXPECT_EQ(TV_EINVAL, Check(1, "n", W, KIV_DB_LOCK_WRITE));  // no second line feed
}

TEST_F(KivDbLock, RecordAndAncestorsFollowTheSideFile) {
    Lock("n:alice\n1700000000\nediting\n");
    int type = 0;
    char *owner = nullptr, *comment = nullptr;
    int64_t when = 0;
    // One read does three things: it parses the side file, copies the owner into the record and
    // adds the file to the locked set of each folder above it.
    ASSERT_EQ(TV_OK, kiv_db_fp_lock_read(h_, "7", nullptr, "12", path_.c_str(), &type, &owner, &when, &comment));
    EXPECT_EQ(KIV_DB_USER_NODE, type);
    EXPECT_STREQ("alice", owner);
    EXPECT_EQ(1700000000, when);
    EXPECT_STREQ("editing", comment);
    free(owner);
    free(comment);
    EXPECT_EQ("n:alice", HGet("7:ffs:12", "lock_created_by"));
    for (const char* folder : {"11", "10", "1"}) EXPECT_TRUE(InLockedSet(folder)) << folder;
    EXPECT_FALSE(InLockedSet("12"));  // marking starts at the parent

    // an empty owner keeps an existing field and the marks
    Lock("\n1700000000\n(NULL)");
    ASSERT_EQ(TV_OK, kiv_db_fp_lock_read(h_, "7", nullptr, "12", path_.c_str(), &type, &owner, nullptr, &comment));
    // An empty owner and a null owner differ: empty means a lock without a name, null means no
    // lock, as after the unlink below. The comment text "(NULL)" stands for none and comes back as
    // null.
    EXPECT_STREQ("", owner);
    EXPECT_EQ(nullptr, comment);
    free(owner);
    EXPECT_EQ("n:alice", HGet("7:ffs:12", "lock_created_by"));

    // the lock is gone: field deleted, every mark removed
    unlink(side_.c_str());
    ASSERT_EQ(TV_OK, kiv_db_fp_lock_read(h_, "7", nullptr, "12", path_.c_str(), &type, &owner, nullptr, nullptr));
    EXPECT_EQ(nullptr, owner);
    EXPECT_EQ("<nil>", HGet("7:ffs:12", "lock_created_by"));
    for (const char* folder : {"11", "10", "1"}) EXPECT_FALSE(InLockedSet(folder)) << folder;

    // an empty owner on an unlocked record creates the field empty
    Lock("\n1\n");
    // The record and the sets are brought up to date even when the caller wants none of the
    // outputs.
    ASSERT_EQ(TV_OK, kiv_db_fp_lock_read(h_, "7", nullptr, "12", path_.c_str(), nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ("", HGet("7:ffs:12", "lock_created_by"));
    EXPECT_TRUE(InLockedSet("1"));
}

TEST_F(KivDbLock, SideFilesThatAreNotBelieved) {
    // None of the side files below names this owner, so finding it unchanged proves that a refused
    // file had no effect on the record.
    HSet("7:ffs:12", {{"lock_created_by", "n:keep"}});
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    const std::vector<Case> cases = {
        {"a link", [&] { ASSERT_EQ(0, symlink((dir_.path() + "/real").c_str(), side_.c_str())); }},
        {"a folder", [&] { ASSERT_EQ(0, mkdir(side_.c_str(), 0700)); }},
        {"too large", [&] { Lock("b:x\n1\n" + std::string(KIV_DB_LOCK_FILE_MAX, 'c')); }},
        {"another user's",
         [&] {
             Lock("n:mallory\n1\n");
             if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file away";
             ASSERT_EQ(0, chown(side_.c_str(), 12345, 12345));
         }},
    };
    // The link's target is a well-formed lock, so the refusal is caused by the link and not by
    // what it leads to. It must exist before the loop runs the first case.
    std::ofstream(dir_.path() + "/real") << "n:mallory\n1\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The earlier case may have left a link, a file or a folder. unlink removes the first two,
        // rmdir the last, and the call that does not fit fails without harm. symlink and mkdir
        // need the name to be free.
        unlink(side_.c_str());
        rmdir(side_.c_str());
        c.make();
        char* owner = nullptr;
        EXPECT_EQ(TV_EINVAL,
                  kiv_db_fp_lock_read(h_, "7", nullptr, "12", path_.c_str(), nullptr, &owner, nullptr, nullptr));
        EXPECT_EQ(nullptr, owner);
        EXPECT_EQ("n:keep", HGet("7:ffs:12", "lock_created_by"));  // the record is left alone
    }
}

// A storage provider stand-in: files by path, as the provider layer's reader
// answers them.

tv_err_t ProviderRead(void* provider, const char* path, uint64_t* size, void* buffer, uint64_t offset) {
    // The provider pointer is opaque to the layer and comes back as given, so the tests that
    // install this reader must pass a map of this exact type.
    auto* files = static_cast<std::map<std::string, std::string>*>(provider);
    auto it = files->find(path);
    if (it == files->end()) return TV_ENOENT;
    // size is the room in the buffer on entry and the number of bytes copied on return, so a small
    // file gives a short read.
    size_t n = std::min<size_t>(*size, it->second.size() - offset);
    memcpy(buffer, it->second.data() + offset, n);
    *size = n;
    return TV_OK;
}

TEST_F(KivDbLock, ProviderReaderAndInvalidUserType) {
    std::map<std::string, std::string> files = {{"/remote/.doc.tav-lck", "x:carol\n5\n"}};
    // The reader is set for the whole process, not for one handle or provider. The checks up to
    // the reset at the end are EXPECTs, which do not leave the test, so the reset is always
    // reached and later tests do not call into this map.
    kiv_db_fp_set_file_reader(ProviderRead);
    LogCapture log(0);
    int type = -1;
    char* owner = nullptr;
    // Without a handle and ids the read works on the side file alone, with no record to update.
    // The unknown prefix "x" is logged and gives type 0, but the name behind it is still returned.
    EXPECT_EQ(TV_OK,
              kiv_db_fp_lock_read(nullptr, nullptr, &files, nullptr, "/remote/doc", &type, &owner, nullptr, nullptr));
    EXPECT_STREQ("carol", owner);
    EXPECT_EQ(0, type);
    EXPECT_TRUE(log.Has("Invalid user_type('x')."));
    free(owner);
    // a side file larger than one may be is not believed
    files["/remote/.big.tav-lck"] = "n:x\n1\n" + std::string(KIV_DB_LOCK_FILE_MAX, 'c');
    EXPECT_EQ(TV_EINVAL,
              kiv_db_fp_lock_read(nullptr, nullptr, &files, nullptr, "/remote/big", &type, &owner, nullptr, nullptr));
    // the provider says the file is missing: no lock
    EXPECT_EQ(TV_ELOCKINVAL, kiv_db_fp_lock_check(nullptr, nullptr, &files, nullptr, "/remote/other", 1, "n",
                                                  KIV_DB_LEVEL_WRITE, KIV_DB_LOCK_WRITE, nullptr, nullptr));
    kiv_db_fp_set_file_reader(nullptr);
}

}  // namespace
