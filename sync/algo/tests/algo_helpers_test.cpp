// The shared decisions over a real pair: private suffixes and filter rules
// (ancestors first, bad paths), overwrite policies, old directories left out
// of a scan, unchanged directories, changed descendants, keep or delete, the
// record setters' change mask and the local path of a relative one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

#include "algo_harness.h"

using Tavela::Testing::Algo_harness;

namespace {

// Only the type is filled in and the other fields stay zero, so a filter check that gets this
// struct can tell files from directories but learns nothing about size or time.
tv_stat Stat_of(int type) {
    tv_stat st{};
    st.type = type;
    return st;
}

// lstat looks at the name itself, so a symbolic link counts as present even when its target is
// gone. A failed call reads as absent whatever the reason, not only for a missing name.
bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// Access and modification time both become the whole second given, with zero nanoseconds, and
// AT_SYMLINK_NOFOLLOW changes a link rather than its target. ASSERT_EQ leaves only this helper
// when it fails; the calling test is marked as failed but runs on.
void Set_mtime(const std::string& path, time_t mtime) {
    struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW));
}

}  // namespace

// A private suffix excludes a file only when something stands before it in the last path
// component: /a.tav-lck is excluded, while /d/.tav-lck, whose whole name is the suffix, passes.
// The type matters too: x.tavx is excluded as a file and passes as a directory.
TEST(AlgoHelpers, PrivateSuffixesExcludeFilesOnly) {
    Algo_harness h({"harness.partial_suffix=.part"});
    // The table rows hold the addresses of these two, so both have to live as long as the table
    // does.
    const tv_stat file = Stat_of(FT_FILE), dir = Stat_of(FT_DIR);
    const struct {
        const char* path;
        const tv_stat* st;
        int rc;
    } cases[] = {
        {"/.tav-lck", &file, 0},                   // named exactly like the suffix
        {"/d/.tav-lck", &file, 0},                 //
        {"/a.tav-lck", &file, ALGO_ERR_EXCLUDED},  //
        {"/A.TAV-LCK", &file, 0},                  // case-sensitive
        {"/d/x.tavx", &file, ALGO_ERR_EXCLUDED},   // the resume suffix
        {"/x.tavx", &dir, 0},                      // a directory is never a private file
        {"/y.part", &file, ALGO_ERR_EXCLUDED},     // the configured partial suffix
        {"/.part", &file, 0},                      //
        {"/plain", &file, 0},                      //
    };
    for (const auto& c : cases) EXPECT_EQ(c.rc, h.Algo().Filter_check(c.path, c.st)) << c.path;

    // With an empty partial suffix nothing is excluded by it.
    Algo_harness plain;
    // The first harness excluded this very path. Only its harness.partial_suffix parameter made
    // the difference, so .part is not a built-in suffix like the other two.
    EXPECT_EQ(0, plain.Algo().Filter_check("/y.part", &file));
    EXPECT_EQ(0, plain.Algo().Filter_check("/y", &file));
}

TEST(AlgoHelpers, FilterRulesAncestorsFirstAndBadPaths) {
    // Rules are numbered from 1 in the order given here, which is why the log line checked below
    // calls /a/b/ rule 2. Its trailing slash limits it to directories.
    Algo_harness h({"exclude=*.tmp", "exclude=/a/b/"});
    const tv_stat file = Stat_of(FT_FILE);
    EXPECT_EQ(ALGO_ERR_EXCLUDED, h.Algo().Filter_check("/x/y.tmp", &file));
    // The rule for the directory /a/b does not match the file itself...
    EXPECT_EQ(0, h.Algo().Filter_check("/a/b/c", &file));
    h.Log();
    // ...but the path check looks at /a, then /a/b as directories first.
    EXPECT_EQ(ALGO_ERR_EXCLUDED, h.Algo().Filter_check_path("/a/b/c", &file));
    const std::string log = h.Log();
    // The log shows where the walk stops: there is a line for /a/b and none for the file, because
    // an excluded ancestor settles the matter before the file's own turn comes.
    EXPECT_NE(std::string::npos, log.find("Sync_algo::Filter_check: Skipping /a/b; excluded by rule 2"));
    EXPECT_EQ(std::string::npos, log.find("Skipping /a/b/c"));
    // Counter-example to the walk above: /a/c/d shares only /a with the rule. Neither ancestor
    // matches, so the file passes; a common beginning is not enough to be excluded.
    EXPECT_EQ(0, h.Algo().Filter_check_path("/a/c/d", &file));

    // Paths the rules cannot read are bad, not included.
    for (const char* bad : {"/bad\xff\xfe", "relative"}) {
        // The first path holds the bytes 0xff and 0xfe, which cannot occur in UTF-8, and the
        // second has no leading slash. The result differs from ALGO_ERR_EXCLUDED, so a caller that
        // reads every non-zero result as "excluded" would lose the difference between a filtered
        // path and an unreadable one.
        EXPECT_EQ(ALGO_ERR_UNRESOLVED, h.Algo().Filter_check(bad, &file)) << bad;
        EXPECT_EQ(ALGO_ERR_UNRESOLVED, h.Algo().Filter_check_path(bad, &file)) << bad;
    }
    EXPECT_NE(std::string::npos, h.Log().find("Sync_algo::Filter_check: Attempted filter check on bad path"));
}

// The two output strings together form the answer. Text in skip means keep the present file for
// that reason, text in overwrite means go ahead, and both empty means the policy has not decided;
// no row sets both. Under policy 2 a source time of 9 against 5 overwrites, while 5 against 5 and
// 4 against 5 skip, so the source must be strictly newer.
TEST(AlgoHelpers, FigureOverwriteOverEveryPolicy) {
    Algo_harness h;
    const struct {
        int policy;
        uint64_t src, dst;
        const char* skip;
        const char* overwrite;
    } cases[] = {
        {0, 5, 9, "", "overwrite-always"},
        {1, 9, 5, "skip-overwrite-never", ""},
        {2, 9, 5, "", "overwrite-older"},
        {2, 5, 5, "skipped-overwrite-older", ""},  // equal mtimes skip
        {2, 4, 5, "skipped-overwrite-older", ""},
        {2, 0, 5, "", ""},                                 // no source mtime: no decision
        {2, uint64_t{1} << 63, 5, "", "overwrite-older"},  // compared unsigned
        {3, 9, 5, "", ""},
    };
    for (const auto& c : cases) {
        // Declared inside the loop so that each row starts with empty strings. Otherwise text left
        // by an earlier row could be mistaken for the result of a row that expects no decision.
        std::string skip, overwrite;
        h.Algo().Figure_overwrite(c.policy, c.src, c.dst, skip, overwrite);
        EXPECT_EQ(c.skip, skip) << c.policy << " " << c.src << " " << c.dst;
        EXPECT_EQ(c.overwrite, overwrite) << c.policy << " " << c.src << " " << c.dst;
    }
    // This line belongs to the row with source time 0 under policy 2. Zero stands for an unknown
    // time there, not for a very old one, so the row ends with both strings empty instead of a
    // skip.
    EXPECT_NE(std::string::npos, h.Log().find("invalid source mtime while figuring overwrite condition"));

    // For a delete there are no times to compare; the decision rests on the policy and on what was
    // recorded for the file before. A file that was "skipped" under policy 1 or 2 is left alone,
    // with the reason skipped-not-overwritten, whereas "overwritten" or no recorded state gives no
    // decision.
    const struct {
        int policy;
        const char* state;
        const char* skip;
        const char* overwrite;
    } deletes[] = {
        {0, "skipped", "", "overwrite-always"},
        {1, "skipped", "skipped-not-overwritten", ""},
        {2, "skipped", "skipped-not-overwritten", ""},
        {1, "overwritten", "", ""},
        {2, "", "", ""},
        {3, "skipped", "", ""},
    };
    for (const auto& c : deletes) {
        std::string skip, overwrite;
        h.Algo().Figure_overwrite_delete(c.policy, c.state, skip, overwrite);
        EXPECT_EQ(c.skip, skip) << c.policy << " " << c.state;
        EXPECT_EQ(c.overwrite, overwrite) << c.policy << " " << c.state;
    }
}

TEST(AlgoHelpers, ExcludeDirOlderThanSkipsOldDirectoriesAndMarksThemVisited) {
    Algo_harness h({"exclude_dirs_older_than=1000"});
    h.Mkdir("/d");
    h.Write("/d/f");
    h.Write("/g");
    ASSERT_EQ(0, h.Make_synced("/"));
    ASSERT_EQ(0, h.Make_synced("/d"));
    ASSERT_EQ(0, h.Make_synced("/d/f"));
    ASSERT_EQ(0, h.Make_synced("/g"));
    ASSERT_EQ(0, h.Snap().Store_scan_value());  // a new scan: nothing visited

    struct Case {
        const char* path;
        int64_t recursive_mtime;
        int rc;
    } cases[] = {
        {"/", 10, 0},                    // the root is never excluded
        {"/g", 10, 0},                   // nor a file
        {"/d", -1, 0},                   // nor an unknown age
        {"/d", 1000, 0},                 // not older than the threshold
        {"/d", 999, ALGO_ERR_EXCLUDED},  //
    };
    // The excluding row has to come last, because it marks /d and what lies below as visited, and
    // the list read after the loop depends on that. The comparison is strict: with a threshold of
    // 1000, an age value of 1000 passes and 999 is excluded.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Snap_file_system_node* r = h.Record(c.path);
        ASSERT_NE(nullptr, r);
        // The time is set on the loaded record only and never committed, so the rows do not
        // influence each other through the store.
        r->recursive_mtime = c.recursive_mtime;
        EXPECT_EQ(c.rc, h.Algo().Exclude_dir_older_than(r));
        h.Snap().Release_node(r);
    }
    EXPECT_NE(std::string::npos, h.Log().find("Exclude directory: /d. Recursive mtime (999) is older than 1000"));
    // The directory and everything below it count as visited; the rest not.
    Node_list not_visited;
    ASSERT_EQ(0, h.Snap().Find_not_visited_nodes(not_visited));
    std::vector<std::string> paths;
    // The paths are copied out before the records are released, since they live in the records.
    // Four records were made; /d and /d/f drop out as visited, which leaves the root and /g.
    // Sorting keeps the check independent of the order in which the store returns them.
    for (auto* n : not_visited) paths.push_back(n->f_meta.path);
    h.Snap().Release_nodes(not_visited);
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ((std::vector<std::string>{"/", "/g"}), paths);

    // A negative threshold never excludes.
    Algo_harness never;
    never.Mkdir("/d");
    ASSERT_EQ(0, never.Make_synced("/d"));
    Snap_file_system_node* r = never.Record("/d");
    // A recursive mtime of 1 lies below any threshold greater than 1, so only the lack of a
    // configured limit can let this directory pass.
    r->recursive_mtime = 1;
    EXPECT_EQ(0, never.Algo().Exclude_dir_older_than(r));
    never.Snap().Release_node(r);
}

// Two outcomes must be kept apart here. A child that still waits for its checksum is not a change:
// it goes into the caller's list and the result stays 0. A child whose time on disk differs from
// its record turns the result into ALGO_ERR_CHILD_CHANGED.
TEST(AlgoHelpers, HaveChildrenChangedWalksDownAndCollectsPending) {
    Algo_harness h;
    h.Mkdir("/d");
    h.Mkdir("/d/sub");
    h.Write("/d/a");
    h.Write("/d/sub/b");
    h.Write("/d/sub/c");
    for (const char* p : {"/d", "/d/sub", "/d/a", "/d/sub/b", "/d/sub/c"}) ASSERT_EQ(0, h.Make_synced(p)) << p;
    // One child waits for its checksum.
    Snap_file_system_node* c = h.Record("/d/sub/c");
    c->Set_state(W_CSUM);
    // The first argument is the state the record had before the edit, SS_SYNCD as Make_synced left
    // it, while the record itself already carries W_CSUM. Other commits in these tests follow the
    // same pattern.
    ASSERT_EQ(0, h.Snap().Commit_node(SS_SYNCD, c, false));
    h.Snap().Release_node(c);

    Snap_file_system_node* d = h.Record("/d");
    Node_list pending;
    EXPECT_EQ(0, h.Algo().Have_children_changed(d, &pending));
    ASSERT_EQ(1u, pending.size());
    EXPECT_EQ("/d/sub/c", pending[0]->f_meta.path);
    // The records in the list belong to the caller and are released separately from d, which is
    // still needed as the starting point of the second walk.
    h.Snap().Release_nodes(pending);

    // A file two levels down with a new mtime is a change.
    Set_mtime(h.Local_dir() + "/d/sub/b", 1234567);
    // The list is optional: nullptr serves a caller that wants only the verdict. The file lies in
    // /d/sub, not directly in /d, so finding it proves that the walk goes down into
    // subdirectories.
    EXPECT_EQ(ALGO_ERR_CHILD_CHANGED, h.Algo().Have_children_changed(d, nullptr));
    EXPECT_NE(std::string::npos, h.Log().find("Mod times changed for osfn="));
    h.Snap().Release_node(d);

    // A record without an mtime cannot be compared and is not a change.
    Algo_harness z;
    z.Mkdir("/d");
    z.Write("/d/a");
    ASSERT_EQ(0, z.Make_synced("/d"));
    ASSERT_EQ(0, z.Make_synced("/d/a"));
    Snap_file_system_node* a = z.Record("/d/a");
    Sync_content none = a->c_cont;
    // The content is copied, edited and handed back through the setter, because the setter is what
    // marks the mtime column as changed. Writing to the record's field directly would leave its
    // change mask as it was.
    none.mtime = 0;
    a->Set_c_content(none);
    ASSERT_EQ(0, z.Snap().Commit_node(SS_SYNCD, a, false));
    z.Snap().Release_node(a);
    Snap_file_system_node* zd = z.Record("/d");
    EXPECT_EQ(0, z.Algo().Have_children_changed(zd, nullptr));
    z.Snap().Release_node(zd);
    EXPECT_NE(std::string::npos, z.Log().find("Unable to compare times for osfn="));
}

// Three ways to carry out a removal. ignore_delete leaves the file in place, keepdirlocal moves it
// to the keep directory, and without either it is gone from both places. The call returns 0 in all
// three, so the result does not tell a caller which one happened.
TEST(AlgoHelpers, KeepOrDeleteNode) {
    const struct {
        std::vector<std::string> params;
        bool stays, kept;
    } cases[] = {
        {{"ignore_delete=1"}, true, false},
        {{"keepdirlocal=keep"}, false, true},
        {{}, false, false},
    };
    for (const auto& c : cases) {
        Algo_harness h(c.params);
        h.Write("/f", "data");
        h.Mkdir("/d");
        h.Write("/d/x");
        EXPECT_EQ(0, h.Algo().Keep_or_delete_node("/f", FT_FILE));
        EXPECT_EQ(c.stays, Exists(h.Local_dir() + "/f"));
        // The keep directory lies next to the local folder, under the pair's root, and the path
        // inside it stays the same: /f becomes keep/f and /d/x becomes keep/d/x.
        EXPECT_EQ(c.kept, Exists(h.Pair_root() + "/keep/f"));
        // /d still holds x, so a removal that could handle only empty directories would fail here.
        // The checks below look at x to see that the contents shared the directory's fate.
        EXPECT_EQ(0, h.Algo().Keep_or_delete_node("/d", FT_DIR));
        EXPECT_EQ(c.stays, Exists(h.Local_dir() + "/d/x"));
        EXPECT_EQ(c.kept, Exists(h.Pair_root() + "/keep/d/x"));
        EXPECT_NE(std::string::npos, h.Log().find("Keep or delete /d type FT_DIR"));
    }
    // Nothing outside the local folder is deleted.
    Algo_harness h;
    std::ofstream(h.Pair_root() + "/outside") << "keep me";
    // Joined to the local folder, this path names an existing file one level above it. The call
    // answers as if there were no such file, and the check below shows that it is still there.
    EXPECT_EQ(ALGO_ERR_FILE_MISSING, h.Algo().Keep_or_delete_node("/../outside", FT_FILE));
    EXPECT_TRUE(Exists(h.Pair_root() + "/outside"));
}

// With assume_no_mods a matching mtime lets the scanner skip reading a directory. The records of
// its children are then marked visited without a look at the disk, and the subdirectories are
// queued for a check of their own, since a directory's mtime changes with the names directly in it
// and not with those further down.
TEST(AlgoHelpers, UnchangedDirectoryMarksChildrenAndQueuesSubdirectories) {
    Algo_harness h({"assume_no_mods=1"});
    h.Mkdir("/d");
    h.Mkdir("/d/s1");
    h.Mkdir("/d/s2");
    h.Write("/d/f");
    // The records are made only after all the children exist. Creating a name in /d moves its
    // mtime, so a record taken earlier could disagree with the time lstat returns below, and the
    // directory would count as changed.
    for (const char* p : {"/d", "/d/s1", "/d/s2", "/d/f"}) ASSERT_EQ(0, h.Make_synced(p)) << p;
    ASSERT_EQ(0, h.Snap().Store_scan_value());
    struct stat st {};
    ASSERT_EQ(0, lstat((h.Local_dir() + "/d").c_str(), &st));
    tv_stat ts{};
    ts.type = FT_DIR;
    ts.mod_time = st.st_mtime;

    std::deque<std::string> dirs;
    EXPECT_TRUE(h.Algo().Is_dir_unchanged("/d", &ts, dirs));
    std::sort(dirs.begin(), dirs.end());
    EXPECT_EQ((std::deque<std::string>{"/d/s1", "/d/s2"}), dirs);
    EXPECT_FALSE(h.Algo().Mods_seen());
    Node_list not_visited;
    ASSERT_EQ(0, h.Snap().Find_not_visited_nodes(not_visited));
    // The list may hold /d itself or be empty, but no child may be on it. The sweep at the end of
    // a scan starts from unvisited records, so a child missed here would be examined there as a
    // possible removal.
    for (auto* n : not_visited) EXPECT_EQ(n->f_meta.path, "/d") << "children are visited";
    h.Snap().Release_nodes(not_visited);

    // Another mtime: the record takes it, the directory is read, and
    // modifications are noted.
    ts.mod_time = st.st_mtime + 10;
    dirs.clear();
    EXPECT_FALSE(h.Algo().Is_dir_unchanged("/d", &ts, dirs));
    EXPECT_TRUE(h.Algo().Mods_seen());
    Snap_file_system_node* d = h.Record("/d");
    // Nothing changed on disk; only the stat passed in says so, and the call goes by that. Both
    // sets of content values take the new time, so the record agrees with the stat it was compared
    // with.
    EXPECT_EQ(ts.mod_time, d->c_cont.mtime);
    EXPECT_EQ(ts.mod_time, d->f_cont.mtime);
    h.Snap().Release_node(d);

    // Without assume_no_mods every directory is read.
    Algo_harness off;
    EXPECT_FALSE(off.Algo().Is_dir_unchanged("/", &ts, dirs));
}

TEST(AlgoHelpers, UnchangedDirectoryCommitsUnderTheAlgorithmsLock) {
    Algo_harness h({"assume_no_mods=1"});
    h.Mkdir("/d");
    ASSERT_EQ(0, h.Make_synced("/d"));
    tv_stat ts{};
    ts.type = FT_DIR;
    ts.mod_time = 42;  // differs: the record is committed
    // Atomic because the scanner thread writes it while this thread reads it without a common
    // lock.
    std::atomic<bool> done{false};
    std::thread scanner;
    {
        // The block ends the lock before the join. Joining inside it would hang: this thread would
        // wait for the scanner while the scanner waits for the mutex.
        Scoped_mutex lock(h.Algo().Mutex());
        // The lambda uses the harness, the stat and the flag by reference, so the thread must be
        // joined before any of them goes out of scope.
        scanner = std::thread([&] {
            std::deque<std::string> dirs;
            h.Algo().Is_dir_unchanged("/d", &ts, dirs);
            done = true;
        });
        // While a handler holds the lock the scanner's commit waits.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // False is expected because the commit needs the mutex held here. A scanner that is slow
        // to start also leaves the flag false, so a busy machine cannot make this check fail.
        EXPECT_FALSE(done.load());
    }
    scanner.join();
    EXPECT_TRUE(done.load());
    Snap_file_system_node* d = h.Record("/d");
    EXPECT_EQ(42, d->c_cont.mtime);
    h.Snap().Release_node(d);
}

TEST(AlgoHelpers, RecordLookupsCommitsAndTheDirectoryConflictFlag) {
    Algo_harness h;
    h.Mkdir("/d");
    ASSERT_EQ(0, h.Make_synced("/"));
    ASSERT_EQ(0, h.Make_synced("/d"));
    uint64_t id = 0;
    EXPECT_TRUE(h.Algo().Get_recid_from_path("/d", id));
    EXPECT_NE(0u, id);
    // A failed lookup also resets the output to 0, although it held the id of /d just before. Zero
    // therefore means "no record", and a stale id cannot slip through.
    EXPECT_FALSE(h.Algo().Get_recid_from_path("/none", id));
    EXPECT_EQ(0u, id);

    Sdr r;
    r.state = SS_CONFLICT;
    const struct {
        uint8_t before;
        int32_t c, p, f;
        uint8_t state;
        bool flag;
    } cases[] = {
        {SS_SYNCD, FT_DIR, 0, 0, SS_CONFLICT, true},   {SS_SYNCD, 0, FT_DIR, 0, SS_CONFLICT, true},
        {SS_SYNCD, 0, 0, FT_DIR, SS_CONFLICT, true},   {SS_CONFLICT, FT_DIR, 0, 0, SS_CONFLICT, false},
        {SS_SYNCD, FT_FILE, 0, 0, SS_CONFLICT, false}, {SS_SYNCD, FT_DIR, 0, 0, SS_ERROR, false},
    };
    // The flag needs two things together: the record moves into SS_CONFLICT from some other state,
    // and at least one of its three metas is a directory. A record that was already in conflict is
    // not entering it, a plain file does not count, and neither does a move to SS_ERROR.
    for (const auto& c : cases) {
        r.c_meta.type = c.c;
        r.p_meta.type = c.p;
        r.f_meta.type = c.f;
        r.state = c.state;
        EXPECT_EQ(c.flag, Sync_algo::Entering_dir_conflict(c.before, r));
    }

    // A directory entering conflict marks the directories under it in the
    // same commit; files keep their state.
    h.Write("/d/f");
    h.Mkdir("/d/s");
    ASSERT_EQ(0, h.Make_synced("/d/f"));
    ASSERT_EQ(0, h.Make_synced("/d/s"));
    Snap_file_system_node* d = h.Record("/d");
    d->Set_state(SS_CONFLICT);
    // SS_SYNCD as the state before, next to SS_CONFLICT in the record, is just the pair that
    // Entering_dir_conflict reports as an entry in the table above. Passing the current state
    // instead would describe a directory that had been in conflict all along.
    ASSERT_EQ(0, h.Algo().Commit_record(SS_SYNCD, d));
    h.Snap().Release_node(d);
    EXPECT_EQ(SS_CONFLICT, h.State("/d"));
    EXPECT_EQ(SS_CONFLICT, h.State("/d/s"));
    EXPECT_EQ(SS_SYNCD, h.State("/d/f"));
}

// Setters compare before they mark, so the mask names columns whose value really differs. For
// example, Set_f_meta on a new record with type 0, a path and a mode marks the path and attribute
// columns but not the type, which was already 0.
TEST(AlgoHelpers, SettersMarkOnlyColumnsThatChange) {
    Sdr r;
    r.Set_c_content(Sync_content(0, "", 0, 0));
    EXPECT_EQ(0u, r.changed_field);  // equal in all four values
    r.Set_c_content(Sync_content(0, "sum", 0, 0));
    EXPECT_EQ(Sdr_bit(SDR_BIT_C_CONT_CSUM), r.changed_field);

    const struct {
        const char* what;
        std::function<void(Sdr&)> set;
        uint64_t bits;
    } cases[] = {
        {"nodeid", [](Sdr& s) { s.Set_nodeid(5); }, Sdr_bit(SDR_BIT_NODEID)},
        {"peer_rid", [](Sdr& s) { s.Set_peer_rid(5); }, Sdr_bit(SDR_BIT_PEER_RID)},
        {"state", [](Sdr& s) { s.Set_state(SS_SYNCD); }, Sdr_bit(SDR_BIT_STATE)},
        {"parents", [](Sdr& s) { s.Set_parent_rids(3); },
         Sdr_bit(SDR_BIT_C_META_PARENTRID) | Sdr_bit(SDR_BIT_F_META_PARENTRID)},
        {"f meta path and mode", [](Sdr& s) { s.Set_f_meta(Sync_meta(0, 0, "/p", "420", Xattrs_ref())); },
         Sdr_bit(SDR_BIT_F_META_PATH) | Sdr_bit(SDR_BIT_F_META_ATTRS)},
        {"c meta times", [](Sdr& s) { s.Set_c_meta(Sync_meta(0, 0, "", "", Xattrs_ref(), 1, 0, 9, 0, 0)); },
         Sdr_bit(SDR_BIT_C_META_UID) | Sdr_bit(SDR_BIT_C_META_MTIME)},
        {"attribute table", [](Sdr& s) { s.Set_c_xattrs(Xattrs_ref::Adopt(nullptr)); }, 0},
        {"p meta", [](Sdr& s) { s.Set_p_meta(Sync_meta(FT_FILE, 1, "/x")); }, 0},
        {"p content", [](Sdr& s) { s.Set_p_content(Sync_content(1, "", 2, 3)); },
         Sdr_bit(SDR_BIT_P_CONT_SIZE) | Sdr_bit(SDR_BIT_P_CONT_MTIME) | Sdr_bit(SDR_BIT_P_CONT_TIMESTAMP)},
        {"f content", [](Sdr& s) { s.Set_f_content(Sync_content(1, "", 0, 0)); }, Sdr_bit(SDR_BIT_F_CONT_SIZE)},
        {"pp content", [](Sdr& s) { s.Set_pp_content(Sync_content(0, "x", 0, 0)); }, Sdr_bit(SDR_BIT_PP_CONT_CSUM)},
        {"reqno", [](Sdr& s) { s.Set_pcr_reqno(2); }, Sdr_bit(SDR_BIT_PCR_REQNO)},
        {"lastreq", [](Sdr& s) { s.Set_meta_lastreq_no(2); }, Sdr_bit(SDR_BIT_META_LASTREQ_NO)},
        {"pcv", [](Sdr& s) { s.Set_peer_commit_version(2); }, Sdr_bit(SDR_BIT_PEER_COMMIT_VERSION)},
        {"pnid", [](Sdr& s) { s.Set_peer_nodeid(2); }, Sdr_bit(SDR_BIT_PEER_NODEID)},
        {"message", [](Sdr& s) { s.Set_message("{}"); }, Sdr_bit(SDR_BIT_MESSAGE)},
        {"tobe_deleted", [](Sdr& s) { s.Set_flag(SDR_FLAG_TOBE_DELETED, true); }, Sdr_bit(SDR_BIT_TOBE_DELETED)},
        {"deferred", [](Sdr& s) { s.Set_flag(SDR_FLAG_DEFERRED_CSUM, true); }, 0},
        {"not visited", [](Sdr& s) { s.Set_flag(SDR_FLAG_SCN_NOT_VISITED, true); }, Sdr_bit(SDR_BIT_SCN_NOT_VISITED)},
        {"required", [](Sdr& s) { s.Set_flag(SDR_FLAG_SCN_REQUIRED, true); }, Sdr_bit(SDR_BIT_SCN_REQUIRED)},
        {"candidate", [](Sdr& s) { s.Set_flag(SDR_FLAG_CANDIDATE_IN_PROG, true); }, Sdr_bit(SDR_BIT_CANDIDATE_IN_PROG)},
        {"unknown flag", [](Sdr& s) { s.Set_flag(9, true); }, 0},
        {"equal state", [](Sdr& s) { s.Set_state(SS_NIL); }, 0},
    };
    // A fresh record per row, as the bits of earlier setters would otherwise still be in the mask.
    // Where a row expects 0, the setter marks nothing: a state equal to the present one, an
    // unknown flag number, but also p meta and the deferred flag.
    for (const auto& c : cases) {
        Sdr s;
        c.set(s);
        EXPECT_EQ(c.bits, s.changed_field) << c.what;
    }
    Sdr s;
    // Follows up the "deferred" row: the flag does take effect on the record even though the mask
    // stays 0, so the mask alone cannot reveal that it was set.
    s.Set_flag(SDR_FLAG_DEFERRED_CSUM, true);
    EXPECT_TRUE(s.deferred_csum);
    // A request counts as open while the last number sent differs from the last number answered: 3
    // against 2 is open, 3 against 3 is settled.
    s.meta_lastreq_no = 3;
    s.meta_lastresp_no = 2;
    EXPECT_TRUE(s.Meta_request_outstanding());
    s.meta_lastresp_no = 3;
    EXPECT_FALSE(s.Meta_request_outstanding());
}

TEST(AlgoHelpers, FileLocksByOperationWithTheLocksSideFile) {
    Algo_harness h({"harness.filelock_restriction=1", "harness.lock_identity=me", "harness.lock_kind=1"});
    h.Write("/f", "data");
    h.Mkdir("/d");
    // Truncating makes each call replace the whole lock file, so the steps below pass from one
    // holder to the next. The lock of /f lies beside it as .f.tav-lck, and its first line names
    // the holder after "n:". Such a name ends in a private suffix, so the filter keeps it out of
    // the synchronisation.
    auto side = [&h](const char* name, const char* content) {
        std::ofstream(h.Local_dir() + "/" + name, std::ios::binary | std::ios::trunc) << content;
    };
    std::unique_ptr<Candidate_item> file(h.Candidate(C_MODIFY, "/f"));
    std::unique_ptr<Candidate_item> dir(h.Candidate(C_MODIFY, "/d"));
    const Sync_meta meta(FT_FILE, 0, "/f");

    // No lock, restriction "write": a local change (bits 2) is not blocked,
    // the peer's create and remove are.
    EXPECT_EQ(0, h.Algo().Check_filelock(file.get(), FILELOCK_OP_LOCAL_CHANGE));
    Sdr r;
    // Under this restriction a missing lock is itself a reason to refuse the peer. The reason is
    // written into the message of the record passed in, and the next refusal below replaces it.
    EXPECT_EQ(TV_ELOCKINVAL, h.Algo().Check_filelock(meta, &r, FILELOCK_OP_PEER_CREATE));
    EXPECT_EQ("{\"state\":\"errored\",\"reason\":\"file-not-filelocked\"}", r.message);
    // Another identity's lock stops the peer's remove, not a local change.
    side(".f.tav-lck", "n:other\n1700000000\n");
    EXPECT_EQ(TV_ELOCKED, h.Algo().Check_filelock(meta, &r, FILELOCK_OP_PEER_REMOVE));
    EXPECT_EQ("{\"state\":\"errored\",\"reason\":\"file-filelocked\"}", r.message);
    EXPECT_EQ(0, h.Algo().Check_filelock(file.get(), FILELOCK_OP_LOCAL_CHANGE));
    // Our own lock lets everything through.
    side(".f.tav-lck", "n:me\n1700000000\n");
    EXPECT_EQ(0, h.Algo().Check_filelock(meta, &r, FILELOCK_OP_PEER_REMOVE));
    // A lock file that cannot be read fails the check.
    side(".f.tav-lck", "broken");
    EXPECT_NE(0, h.Algo().Check_filelock(meta, &r, FILELOCK_OP_PEER_REMOVE));
    // A directory is never checked.
    side(".d.tav-lck", "broken");
    // The lock file of /d is as broken as the one that has just failed the check for /f. A result
    // of 0 shows that the type decides before the contents of the lock file can matter.
    EXPECT_EQ(0, h.Algo().Check_filelock(dir.get(), FILELOCK_OP_PEER_REMOVE));
    EXPECT_EQ(0, h.Algo().Check_filelock(Sync_meta(FT_DIR, 0, "/d"), &r, FILELOCK_OP_PEER_REMOVE));
    const std::string log = h.Log();
    EXPECT_NE(std::string::npos, log.find("Skipping /f, file not filelocked"));
    EXPECT_NE(std::string::npos, log.find("Skipping /f, file filelocked"));
    EXPECT_NE(std::string::npos, log.find("Could not check filelock existence for file /f"));

    // Without an identity, or with locks off, nothing is checked.
    for (const std::vector<std::string>& params : {std::vector<std::string>{"harness.filelock_restriction=1"},
                                                   std::vector<std::string>{"harness.lock_identity=me"}}) {
        // Each of the two sets lacks one half of what the check needs, the identity or the
        // restriction. The lock file names another holder, which stopped the peer's remove in the
        // full setup above, so a 0 here means the check did not take place.
        Algo_harness off(params);
        off.Write("/f");
        std::ofstream(off.Local_dir() + "/.f.tav-lck") << "n:other\n1\n";
        EXPECT_EQ(0, off.Algo().Check_filelock(meta, &r, FILELOCK_OP_PEER_REMOVE));
    }
}

TEST(AlgoHelpers, ScanDoneSweepsUnvisitedRecordsIntoRemoveCandidates) {
    Algo_harness h({"exclude=*.skip"});
    h.Mkdir("/d");
    h.Write("/d/gone");
    h.Write("/kept.skip");
    for (const char* p : {"/", "/d", "/d/gone", "/kept.skip"}) ASSERT_EQ(0, h.Make_synced(p)) << p;
    // Gone from the disk: a path still there is no removal.
    ASSERT_EQ(0, unlink((h.Local_dir() + "/d/gone").c_str()));
    // The file has to go first, since rmdir accepts only an empty directory. /kept.skip stays on
    // disk, so just two of the four records have lost their file or directory.
    ASSERT_EQ(0, rmdir((h.Local_dir() + "/d").c_str()));
    ASSERT_EQ(0, h.Snap().Store_scan_value());
    std::deque<Candidate_item*> list;
    // Not during a scan.
    EXPECT_EQ(ALGO_ERR_WRONG_CONTEXT, h.Algo().Act_on_scan_done(&list, true));
    // A subtree scan a monitor asked for ends without a sweep.
    h.Algo().Start_scan();
    EXPECT_EQ(0, h.Algo().Act_on_scan_done(nullptr, true));
    EXPECT_FALSE(h.Algo().Scan_running());
    EXPECT_NE(std::string::npos, h.Log().find("Not doing anything; monitor context"));

    // The monitor's scan has just been ended, so a new one must be started. Without it the next
    // call would give ALGO_ERR_WRONG_CONTEXT, as the first call did.
    h.Algo().Start_scan();
    ASSERT_EQ(0, h.Algo().Act_on_scan_done(&list, true));
    std::vector<std::string> paths;
    // The list holds plain pointers that now belong to the caller, hence the delete in this loop.
    // Each path is copied out first, because it goes away with its candidate.
    for (Candidate_item* c : list) {
        EXPECT_EQ(uint32_t(C_REMOVE), c->change);
        EXPECT_TRUE(c->from_scan);
        EXPECT_NE(0u, c->recid);
        paths.push_back(c->path);
        delete c;
    }
    std::sort(paths.begin(), paths.end());
    // Neither the root nor an excluded path becomes a candidate.
    EXPECT_EQ((std::vector<std::string>{"/d", "/d/gone"}), paths);
    // The count is taken before anything is skipped: the root, /d, /d/gone and /kept.skip make 4,
    // of which 2 become candidates.
    EXPECT_NE(std::string::npos, h.Log().find("Number of potential deleted nodes: 4"));
    // Every swept record counts as visited afterwards; the skipped root and
    // the excluded one do not.
    Node_list left;
    ASSERT_EQ(0, h.Snap().Find_not_visited_nodes(left));
    std::vector<std::string> unvisited;
    for (auto* n : left) unvisited.push_back(n->f_meta.path);
    h.Snap().Release_nodes(left);
    std::sort(unvisited.begin(), unvisited.end());
    EXPECT_EQ((std::vector<std::string>{"/", "/kept.skip"}), unvisited);

    // With delete_delay the sweep waits for the Consumer.
    Algo_harness delay({"delete_delay=1"});
    delay.Algo().Start_scan();
    std::deque<Candidate_item*> none;
    EXPECT_EQ(0, delay.Algo().Act_on_scan_done(&none, true));
    EXPECT_TRUE(none.empty());
}

TEST(AlgoHelpers, FindCksumNodeAndDeferredChildrenOfAMovedDirectory) {
    Algo_harness h({"no_scan_dir_rename=0"});  // paths are not trusted
    h.Mkdir("/new");
    h.Write("/new/f", "abc");
    struct stat st {};
    ASSERT_EQ(0, lstat((h.Local_dir() + "/new/f").c_str(), &st));
    OS_file_system_node* node = nullptr;
    const struct {
        uint64_t nodeid, recid;
        const char* path;
        int rc;
    } cases[] = {
        {0, 1, "/new/f", ALGO_ERR_INVALID},
        {st.st_ino, 0, "/new/f", ALGO_ERR_INVALID},
        {st.st_ino, 1, "", ALGO_ERR_INVALID},
        {st.st_ino, 1, "/new/none", ALGO_ERR_NOT_FOUND},
        {st.st_ino + 1, 1, "/new/f", ALGO_ERR_MISMATCH},
        {st.st_ino, 9, "/new/f", 0},
    };
    // The first three rows each lack one argument, and the fourth names a file that does not
    // exist. In the fifth the path exists but holds another inode than the one asked for, so the
    // file there is not the one the record meant. Only the last row yields a node, and it carries
    // the record id 9 passed in.
    for (const auto& c : cases) {
        EXPECT_EQ(c.rc, h.Algo().Find_cksum_OS_node(c.nodeid, c.recid, c.path, node)) << c.path;
        if (c.rc == 0) {
            ASSERT_NE(nullptr, node);
            EXPECT_EQ(9u, node->record_id);
            h.Fs().Release_node(node);
        } else {
            EXPECT_EQ(nullptr, node);
        }
    }

    // A record under the old directory path waiting for its checksum.
    ASSERT_EQ(0, h.Make_synced("/new"));
    // Built by hand to show the moment after a directory was moved: the record still says /old/f
    // while the file is already at /new/f. The inode number is what ties the two together.
    Snap_file_system_node* r = h.Snap().New_absent_node();
    r->Set_nodeid(st.st_ino);
    r->Set_state(W_CSUM);
    r->Set_f_meta(Sync_meta(FT_FILE, 0, "/old/f"));
    r->Set_flag(SDR_FLAG_DEFERRED_CSUM, true);
    ASSERT_EQ(0, h.Snap().Commit_node(SS_NIL, r, false));
    h.Snap().Release_node(r);
    std::deque<OS_file_system_node*> nodes;
    // The search takes the record's path under /old and looks for the same file under /new, so
    // /old/f leads to /new/f. The node's relative path has no leading slash, unlike the paths in
    // the records.
    ASSERT_TRUE(h.Algo().Find_valid_deferred_cksum_children("/old", "/new", nodes));
    ASSERT_EQ(1u, nodes.size());
    EXPECT_EQ("new/f", nodes[0]->relative_path);
    EXPECT_NE(0u, nodes[0]->record_id);
    h.Fs().Release_node(nodes[0]);
    // The flag is cleared: a second search finds nothing.
    nodes.clear();
    // The result is true although nothing was found. Callers have to look at the list to learn
    // whether there is work to do.
    ASSERT_TRUE(h.Algo().Find_valid_deferred_cksum_children("/old", "/new", nodes));
    EXPECT_TRUE(nodes.empty());
    // Both counters at zero mean that every node and record handed out above came back, including
    // those used inside the searches.
    EXPECT_EQ(0u, h.Fs().Pending_nodes());
    EXPECT_EQ(0u, h.Snap().Outstanding());
}

// Leading slashes are dropped and exactly one is put between folder and path, so //a/b/ becomes
// the folder followed by /a/b/. Double slashes further in and a trailing one are kept as they are.
// A path with nothing but slashes gives the folder itself, with no slash at its end.
TEST(AlgoHelpers, LocalPathJoinsTheFolderAndARelativePath) {
    Algo_harness h;
    const std::string dir = h.Local_dir();
    const struct {
        const char* relative;
        std::string full;
    } rows[] = {
        {"", dir},
        {"/", dir},
        {"///", dir},
        {"a", dir + "/a"},
        {"/a/b", dir + "/a/b"},
        {"//a/b/", dir + "/a/b/"},
        {"/a//b", dir + "/a//b"},
    };
    for (const auto& row : rows) EXPECT_EQ(row.full, h.Algo().Local_path(row.relative)) << row.relative;
}
