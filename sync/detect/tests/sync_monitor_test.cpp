// The directory-notification change monitor on real inotify over temporary
// trees, with a recording session: moves that arrive as a deletion and a
// creation, held-back deletions and their deadline (an injected calendar
// clock), renames, what is never reported, the watch refusals, stopping, and
// lost notifications turning into a rescan. The reader is also fed hand-made
// completions for what the kernel cannot be made to produce on purpose.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"
#include "sync_monitor_windows.h"
#include "sync_types.h"
#include "tvplatform/tv_path.h"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

// The temporary stream closes at the end of the statement, so the text is in the file when this
// returns. An existing file is truncated first, which is a change of its own.
void Write(const std::string& path, const std::string& text = "x") { std::ofstream(path) << text; }

// Gives 0 when the path cannot be stat-ed. A rename inside one file system keeps the inode, so
// tests may read it from the old path before a move or from the new path after it.
uint64_t Ino(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Holds copies of the ids and paths, so a note stays valid after the callback's st and parent
// pointers are gone.
struct Note {
    uint32_t change;
    bool is_dir;
    uint64_t id;
    uint64_t parent_id;
    std::string path, parent_path, new_path;
};

// The session as the monitor sees it: records every notification and rescan
// request; knows the node ids of the paths a test enters in `known`.
class Recording_client : public Sync_monitor_client {
public:
    explicit Recording_client(std::string local_dir) : local_dir_(std::move(local_dir)) {}

    // Both st and parent are read unconditionally, so the monitor has to pass valid records even
    // for a deletion, where the tests expect the id to be 0.
    int Handle_monitor_notification(uint32_t change, int, bool is_dir, int map_paths, const tv_stat* st,
                                    const tv_stat* parent, const std::string& path, const std::string& parent_path,
                                    int* flag, const std::string& new_path) override {
        EXPECT_EQ(0, map_paths);
        EXPECT_EQ(nullptr, flag);
        std::unique_lock<std::mutex> lock(mutex_);
        // Set before the wait below, so Wait_entered can return while this call is still blocked.
        // The wait gives up mutex_, which lets the test thread get in to call Release.
        entered_ = true;
        cond_.notify_all();
        cond_.wait(lock, [this] { return !hold_; });
        notes_.push_back(Note{change, is_dir, st->file_id, parent->file_id, path, parent_path, new_path});
        // The earlier notify woke a test waiting for entry; this one wakes Wait_for, whose
        // condition changes with the push.
        cond_.notify_all();
        return 0;
    }
    std::string Get_local_dir() override { return local_dir_; }
    bool Accepts_path(const std::string& rel) override { return !Sync_monitor_is_private_path(rel); }
    int Get_node_id_by_path(const std::string& rel, uint64_t* id) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // The lookup is recorded before the answer goes back, so a test woken by it may run before
        // the monitor has acted on the result.
        lookups_.push_back(rel);
        cond_.notify_all();
        auto it = known.find(rel);
        // A path not in known fails with lookup_failure and leaves *id untouched.
        if (it == known.end()) return lookup_failure;
        *id = it->second;
        return 0;
    }
    int Request_rescan(const std::string& path) override {
        std::lock_guard<std::mutex> lock(mutex_);
        rescans_.push_back(path);
        cond_.notify_all();
        return 0;
    }

    // Waits until at least n notifications came (or a generous time passed).
    std::vector<Note> Wait_for(size_t n, std::chrono::milliseconds limit = 10s) {
        // A time-out is not an error here: the notes so far are returned, possibly fewer than n,
        // and a burst can bring more than n. Callers therefore check the size themselves.
        std::unique_lock<std::mutex> lock(mutex_);
        cond_.wait_for(lock, limit, [&] { return notes_.size() >= n; });
        return notes_;
    }
    // What came within a short while: for "nothing (more) is reported".
    std::vector<Note> Settle(std::chrono::milliseconds quiet = 400ms) {
        // Sleeps without the lock, since holding it would block the very notifications being
        // watched for. The reader tests pass 0ms because their notifications are made on the
        // calling thread and are already recorded.
        std::this_thread::sleep_for(quiet);
        std::lock_guard<std::mutex> lock(mutex_);
        return notes_;
    }
    std::vector<std::string> Wait_for_rescan(std::chrono::milliseconds limit = 60s) {
        std::unique_lock<std::mutex> lock(mutex_);
        cond_.wait_for(lock, limit, [&] { return !rescans_.empty(); });
        return rescans_;
    }
    // Waits until the monitor asked for the node id of rel: it is then
    // holding the deletion back (its deadline taken a moment later).
    void Wait_lookup(const std::string& rel) {
        {
            // Locked in a block of its own, so the mutex is free during the sleep that follows and
            // the monitor's callbacks can go on.
            std::unique_lock<std::mutex> lock(mutex_);
            cond_.wait_for(lock, 10s, [&] {
                for (const std::string& l : lookups_)
                    if (l == rel) return true;
                return false;
            });
        }
        // Gives the monitor time to read the clock for its deadline. If a test moved clock_ before
        // that, the deadline would be counted from the new time and come later than the test
        // expects.
        std::this_thread::sleep_for(100ms);
    }
    std::vector<std::string> Lookups() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lookups_;
    }
    // The next notification waits until Release.
    void Hold() {
        std::lock_guard<std::mutex> lock(mutex_);
        hold_ = true;
        // Cleared so that Wait_entered answers for the next notification and not for one that came
        // earlier.
        entered_ = false;
    }
    bool Wait_entered(std::chrono::milliseconds limit = 10s) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, limit, [&] { return entered_; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex_);
        hold_ = false;
        cond_.notify_all();
    }

    // Keys are relative to the watched tree and begin with a slash, such as "/d1/f". The monitor
    // tests fill the map without the mutex, which is why it must be complete before Start.
    std::map<std::string, uint64_t> known;  // set before the watch starts
    int lookup_failure = 2;

private:
    std::string local_dir_;
    std::mutex mutex_;
    std::condition_variable cond_;
    std::vector<Note> notes_;
    std::vector<std::string> rescans_;
    std::vector<std::string> lookups_;
    bool hold_ = false;
    bool entered_ = false;
};

// A settled tree (d1/f, d1/sub, d2, top), a monitor whose calendar clock the
// test moves, and one session watching the tree.
class MonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Stops before anything is created under an empty path.
        ASSERT_FALSE(dir_.path().empty());
        fs::create_directories(P("d1/sub"));
        fs::create_directories(P("d2"));
        Write(P("d1/f"));
        Write(P("top"));
        // Installed before Start, so no watch is running while the function is replaced.
        monitor_.Seams().clock = [this] { return clock_.load(); };
    }
    // client_ is destroyed before monitor_, so it has to be unregistered here or the monitor would
    // be left with a pointer to a dead session. One test has already unregistered it by now, so a
    // second call for the same session must do no harm.
    void TearDown() override { monitor_.Unregister_client(&client_); }
    // Called after a test has filled known. The tree built by SetUp exists before the watch, so it
    // is not expected to be reported.
    void Start() {
        monitor_.Register_client(&client_);
        ASSERT_EQ(0, monitor_.Add_watch(dir_.path(), &client_));
    }
    std::string P(const std::string& rel) const { return dir_.file(rel); }

    TempDir dir_{"tv_monitor"};
    // Atomic because the test moves it while the monitor may be reading it. The start value is
    // arbitrary; the tests depend on differences from it, counted in seconds.
    std::atomic<int64_t> clock_{1000000};
    Sync_monitor_windows monitor_{SYNC_MONITOR_MBUF_WORDS_MIN};
    // Initialised from dir_, so it must stay declared after it.
    Recording_client client_{dir_.path()};
};

// The move arrives as a deletion of d1/f and a creation of d2/f. The deletion is held because the
// snapshot knows the path, and the two are joined because the new entry has the same node id.
TEST_F(MonitorTest, MoveBetweenDirectoriesOfAKnownNodeIsOneMove) {
    client_.known["/d1/f"] = Ino(P("d1/f"));
    // Entered now although d1/sub moves later, since known may not change once the watch runs.
    client_.known["/d1/sub"] = Ino(P("d1/sub"));
    Start();
    fs::rename(P("d1/f"), P("d2/f"));
    std::vector<Note> notes = client_.Wait_for(1);
    ASSERT_EQ(1u, notes.size());
    EXPECT_EQ(C_MOVE, notes[0].change);
    EXPECT_FALSE(notes[0].is_dir);
    EXPECT_EQ(P("d1/f"), notes[0].path);
    EXPECT_EQ(P("d2"), notes[0].parent_path);
    EXPECT_EQ(P("d2/f"), notes[0].new_path);
    EXPECT_EQ(Ino(P("d2/f")), notes[0].id);
    EXPECT_EQ(Ino(P("d2")), notes[0].parent_id);
    // The snapshot was asked in its own form of the path.
    EXPECT_EQ(std::vector<std::string>{"/d1/f"}, client_.Lookups());

    fs::rename(P("d1/sub"), P("d2/sub"));
    notes = client_.Wait_for(2);
    ASSERT_EQ(2u, notes.size());
    EXPECT_EQ(C_MOVE, notes[1].change);
    EXPECT_TRUE(notes[1].is_dir);
    EXPECT_EQ(P("d1/sub"), notes[1].path);
    EXPECT_EQ(P("d2/sub"), notes[1].new_path);
    // Still two after a quiet time: neither held deletion is reported again beside its move.
    EXPECT_EQ(2u, client_.Settle().size());
}

TEST_F(MonitorTest, DeletionFollowedByAnotherNodeIsRemoveThenCreate) {
    // The snapshot knew another node under the old path.
    client_.known["/d1/f"] = Ino(P("d1/f")) + 100000;
    Start();
    fs::rename(P("d1/f"), P("d2/f"));
    // The clock stands still, so it is the creation with a different id that releases the held
    // deletion, not the deadline.
    const std::vector<Note> notes = client_.Wait_for(2);
    ASSERT_GE(notes.size(), 2u);
    EXPECT_EQ(C_REMOVE, notes[0].change);
    EXPECT_EQ(P("d1/f"), notes[0].path);
    // A deletion carries nothing of the gone entry.
    EXPECT_FALSE(notes[0].is_dir);
    // The type, id and parent path are empty because the entry can no longer be stat-ed when its
    // deletion is read.
    EXPECT_EQ(0u, notes[0].id);
    EXPECT_EQ("", notes[0].parent_path);
    EXPECT_EQ(C_CREATE, notes[1].change);
    EXPECT_EQ(P("d2/f"), notes[1].path);
    EXPECT_EQ(P("d2"), notes[1].parent_path);
    EXPECT_EQ(Ino(P("d2/f")), notes[1].id);
}

// With known empty the lookup fails, so there is no id a later creation could be matched with and
// no reason to wait.
TEST_F(MonitorTest, DeletionOfAnUnknownPathIsReportedAtOnce) {
    Start();
    fs::remove(P("top"));
    // The clock never moves: only an immediate report can come.
    const std::vector<Note> notes = client_.Wait_for(1);
    ASSERT_EQ(1u, notes.size());
    EXPECT_EQ(C_REMOVE, notes[0].change);
    EXPECT_EQ(P("top"), notes[0].path);
}

// The deletion is taken at 1000000, so it is held through 1000002 and reported at 1000003. No file
// changes in the meantime, so the monitor has to wake by itself to notice that the time has
// passed.
TEST_F(MonitorTest, DeletionOfAKnownPathWaitsPastTwoSeconds) {
    client_.known["/top"] = Ino(P("top"));
    Start();
    fs::remove(P("top"));
    client_.Wait_lookup("/top");
    EXPECT_TRUE(client_.Settle().empty());
    // Reported once the calendar second passes the deletion time plus 2.
    clock_ += 2;
    // The clock now equals the deadline of 1000002, which is not yet past it. A comparison that
    // also accepted equality would report here.
    EXPECT_TRUE(client_.Settle().empty());
    clock_ += 1;
    const std::vector<Note> notes = client_.Wait_for(1);
    ASSERT_EQ(1u, notes.size());
    EXPECT_EQ(C_REMOVE, notes[0].change);
    EXPECT_EQ(P("top"), notes[0].path);
    EXPECT_EQ(1u, client_.Settle().size());
}

// A modification cannot be the second half of a move, so it ends the wait at once, with the clock
// unmoved. The deletion must go out first to keep the order in which things happened.
TEST_F(MonitorTest, DeletionThenModificationReportsBothInOrder) {
    client_.known["/top"] = Ino(P("top"));
    Start();
    fs::remove(P("top"));
    client_.Wait_lookup("/top");
    Write(P("d1/f"), "changed");
    const std::vector<Note> notes = client_.Wait_for(2);
    // At least two, because rewriting a file truncates it and then writes, which may give more
    // than one modification.
    ASSERT_GE(notes.size(), 2u);
    EXPECT_EQ(C_REMOVE, notes[0].change);
    EXPECT_EQ(P("top"), notes[0].path);
    EXPECT_EQ(C_MODIFY, notes[1].change);
    EXPECT_EQ(P("d1/f"), notes[1].path);
    EXPECT_EQ(P("d1"), notes[1].parent_path);
}

// The kernel's rename within one directory already names both ends, so no deletion is held and
// known can stay empty.
TEST_F(MonitorTest, RenameInOneDirectoryIsOneMove) {
    Start();
    fs::rename(P("d1/f"), P("d1/g"));
    const std::vector<Note> notes = client_.Wait_for(1);
    ASSERT_EQ(1u, notes.size());
    EXPECT_EQ(C_MOVE, notes[0].change);
    EXPECT_EQ(P("d1/f"), notes[0].path);
    EXPECT_EQ(P("d1"), notes[0].parent_path);
    EXPECT_EQ(P("d1/g"), notes[0].new_path);
    // Not compared by node id: nobody asked the snapshot.
    EXPECT_TRUE(client_.Lookups().empty());
    EXPECT_EQ(1u, client_.Settle().size());
}

// Creating or removing an entry also changes the times of its directory, so reporting these would
// add noise to nearly every other change.
TEST_F(MonitorTest, DirectoryAttributesAndTimesAreNotReported) {
    Start();
    chmod(P("d1").c_str(), 0700);
    fs::last_write_time(P("d2"), fs::file_time_type::clock::now() - 1h);
    EXPECT_TRUE(client_.Settle().empty());
    // The monitor is alive: a file's change is reported.
    chmod(P("top").c_str(), 0600);
    const std::vector<Note> notes = client_.Wait_for(1);
    ASSERT_EQ(1u, notes.size());
    EXPECT_EQ(C_MODIFY, notes[0].change);
    EXPECT_EQ(P("top"), notes[0].path);
}

// Unlike the modification in the test above, a private entry must not release a held deletion. It
// has to be filtered out before the monitor decides what the next record means for the one it
// holds.
TEST_F(MonitorTest, PrivateEntriesAreIgnoredAndLeaveAPendingDeletion) {
    client_.known["/top"] = Ino(P("top"));
    Start();
    fs::remove(P("top"));
    client_.Wait_lookup("/top");
    fs::create_directories(P("~private-tav/docs"));
    Write(P("~private-tav/docs/snap.db"));
    fs::create_directories(P(".private-tav"));
    Write(P(".private-tav/x"));
    Write(P("d1/f.tavela-meta"));
    EXPECT_TRUE(client_.Settle().empty());
    // The deletion still waits for its deadline, and comes alone.
    clock_ += 3;
    // The clock is at 1000003, one second past the deadline of 1000002.
    const std::vector<Note> notes = client_.Wait_for(1);
    ASSERT_EQ(1u, notes.size());
    EXPECT_EQ(C_REMOVE, notes[0].change);
    EXPECT_EQ(P("top"), notes[0].path);
    EXPECT_EQ(1u, client_.Settle().size());
}

// An inotify watch covers one directory without its subdirectories, so n/early can be written
// before n has a watch of its own. Its creation must be reported all the same.
TEST_F(MonitorTest, NewDirectoryAndItsFirstEntriesAreCreations) {
    Start();
    fs::create_directories(P("n"));
    Write(P("n/early"));
    const std::vector<Note> notes = client_.Wait_for(2);
    bool dir_seen = false, file_seen = false;
    // Searches by path instead of by position, as the write may add a modification and the order
    // of the two creations is not fixed here. The file must also carry the inode of n as its
    // parent.
    for (const Note& n : notes) {
        if (n.change == C_CREATE && n.path == P("n")) dir_seen = n.is_dir;
        if (n.change == C_CREATE && n.path == P("n/early")) file_seen = !n.is_dir && n.parent_id == Ino(P("n"));
    }
    EXPECT_TRUE(dir_seen);
    EXPECT_TRUE(file_seen);
}

TEST_F(MonitorTest, StopWithAPendingDeletionReportsNothing) {
    client_.known["/top"] = Ino(P("top"));
    Start();
    fs::remove(P("top"));
    client_.Wait_lookup("/top");
    // Drops the held deletion. The clock then goes to 1000010, well past the deadline, so a
    // deletion that survived would show up.
    monitor_.Unregister_client(&client_);
    clock_ += 10;
    EXPECT_TRUE(client_.Settle(300ms).empty());
}

// Start has already used one of the session's two places, so the next watch fills it.
TEST_F(MonitorTest, AddWatchRefusals) {
    TempDir other{"tv_monitor_other"};
    Start();
    // Two watches per session, whatever happens to the third.
    EXPECT_EQ(0, monitor_.Add_watch(other.path(), &client_));
    EXPECT_EQ(SYNC_MON_ERR_WATCHES_FULL, monitor_.Add_watch(other.path(), &client_));
    // The directory does not exist, yet the answer is that the watches are full: the count is
    // checked before the path.
    EXPECT_EQ(SYNC_MON_ERR_WATCHES_FULL, monitor_.Add_watch(P("missing"), &client_));
    // The second watch reports too, to the same session.
    Write(other.file("o"));
    std::vector<Note> notes = client_.Wait_for(1);
    ASSERT_GE(notes.size(), 1u);
    EXPECT_EQ(C_CREATE, notes[0].change);
    EXPECT_EQ(P("o"), notes[0].path);  // the session's path: its local directory and the name

    struct Case {
        const char* what;
        std::string path;
        int expected;
    };
    // Each path is refused for its own reason. The last is one character longer than TV_PATH_MAX,
    // counting the leading slash.
    const std::vector<Case> cases = {
        {"missing directory", P("missing"), SYNC_MON_ERR_NO_DIR},
        {"a file", P("top"), SYNC_MON_ERR_OPEN},
        {"empty path", "", SYNC_ERR_INVALID_ARG},
        {"longer than a path buffer", "/" + std::string(TV_PATH_MAX, 'a'), SYNC_ERR_INVALID_ARG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // client_ has no room left and would answer every case with the full error, so each case
        // gets a new session.
        Recording_client fresh(dir_.path());
        monitor_.Register_client(&fresh);
        EXPECT_EQ(c.expected, monitor_.Add_watch(c.path, &fresh));
        // Nothing is kept of a refused request: the session still has room for two.
        EXPECT_EQ(0, monitor_.Add_watch(dir_.path(), &fresh));
        // Taking the second place as well proves that the refused request did not use one up.
        EXPECT_EQ(0, monitor_.Add_watch(other.path(), &fresh));
        // Must come before fresh goes out of scope at the end of the round, as the monitor holds
        // its address.
        monitor_.Unregister_client(&fresh);
    }
    EXPECT_EQ(SYNC_ERR_INVALID_ARG, monitor_.Add_watch(dir_.path(), nullptr));
}

TEST_F(MonitorTest, KernelOverflowAsksForARescanOfTheRoot) {
    // Used when the limit cannot be read or parsed.
    long max_events = 16384;
    if (FILE* f = fopen("/proc/sys/fs/inotify/max_queued_events", "r")) {
        if (fscanf(f, "%ld", &max_events) != 1) max_events = 16384;
        fclose(f);
    }
    if (max_events > 200000) GTEST_SKIP() << "the kernel queue is too long to overflow quickly";
    Start();
    // The session is busy with the first change while a burst comes.
    client_.Hold();
    Write(P("first"));
    // The burst may begin once the monitor is stuck in the callback. The test counts on that
    // blocked call to keep the kernel queue from being drained.
    ASSERT_TRUE(client_.Wait_entered());
    // Counts two events for each file, its creation and its write. With a limit of 16384 that is
    // 8692 files and 17384 events, 1000 more than the queue holds.
    for (long i = 0; i < max_events / 2 + 500; ++i) Write(P("d2/f" + std::to_string(i)));
    // Needed before the wait below, since the monitor can ask for the rescan after its blocked
    // call returns.
    client_.Release();
    EXPECT_EQ(std::vector<std::string>{dir_.path()}, client_.Wait_for_rescan());
}

// Watches d1 by hand instead of through Start, so that removing the tree takes away the watched
// directory itself and ends the watch.
TEST_F(MonitorTest, FailedWatchAsksForARescan) {
    monitor_.Register_client(&client_);
    ASSERT_EQ(0, monitor_.Add_watch(P("d1"), &client_));
    fs::remove_all(P("d1"));
    const std::vector<std::string> rescans = client_.Wait_for_rescan();
    ASSERT_FALSE(rescans.empty());
    // The request names the directory of the failed watch, not the session's local directory,
    // which is its parent here.
    EXPECT_EQ(P("d1"), rescans[0]);
}

// --- the reader, fed hand-made completions ---

class ReaderTest : public ::testing::Test {
protected:
    // Only d1/g is created. Names like d1/f are absent on purpose, as the reader stats the new
    // name of a rename and not the old one.
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        fs::create_directories(P("d1"));
        Write(P("d1/g"));
        seams_.clock = [this] { return clock_; };
    }
    std::string P(const std::string& rel) const { return dir_.file(rel); }
    // One completion with the given records.
    void Feed(const std::vector<std::pair<uint32_t, std::string>>& records) {
        // Words keep the records aligned, while the writer takes its capacity in bytes, hence the
        // factor of 4. The buffer is gone on return, so a deletion held into the next call cannot
        // refer to it.
        std::vector<uint32_t> buf(4096);
        Dw_record_writer wr;
        dw_writer_init(&wr, buf.data(), buf.size() * 4);
        for (const auto& r : records) ASSERT_EQ(0, dw_writer_append(&wr, r.first, r.second.data(), r.second.size()));
        reader_.Read_completion(dir_.path(), buf.data(), wr.used, 0);
    }

    TempDir dir_{"tv_monitor_reader"};
    int64_t clock_ = 5000;
    Sync_monitor_seams seams_;
    Recording_client client_{dir_.path()};
    // Takes the addresses of client_ and seams_, so it is declared last and destroyed before them.
    Sync_monitor_reader reader_{&client_, nullptr, &seams_};
};

// An old name is not kept from one completion to the next. The second call therefore has a new
// name without an old one and reports nothing, although d1/g exists.
TEST_F(ReaderTest, RenameHalvesInDifferentCompletionsAreNotReported) {
    Feed({{DW_ACTION_RENAMED_OLD_NAME, "d1/f"}});
    Feed({{DW_ACTION_RENAMED_NEW_NAME, "d1/g"}});
    EXPECT_TRUE(client_.Settle(0ms).empty());
    // Both halves in one completion: one move; a repeated half only replaces
    // its name.
    Feed({{DW_ACTION_RENAMED_OLD_NAME, "d1/x"},
          {DW_ACTION_RENAMED_OLD_NAME, "d1/f"},
          {DW_ACTION_RENAMED_NEW_NAME, "d1/g"}});
    const std::vector<Note> notes = client_.Settle(0ms);
    // The second old name, d1/f, took the place of d1/x, so there is one move and no trace of
    // d1/x.
    ASSERT_EQ(1u, notes.size());
    EXPECT_EQ(C_MOVE, notes[0].change);
    EXPECT_EQ(P("d1/f"), notes[0].path);
    EXPECT_EQ(P("d1/g"), notes[0].new_path);
}

// None of these names exist in the tree. The rename is dropped whole: its old name is not turned
// into a deletion.
TEST_F(ReaderTest, EntriesGoneBeforeTheirStatAreDropped) {
    Feed({{DW_ACTION_ADDED, "ghost"},
          {DW_ACTION_MODIFIED, "ghost2"},
          {DW_ACTION_RENAMED_OLD_NAME, "a"},
          {DW_ACTION_RENAMED_NEW_NAME, "ghost3"}});
    EXPECT_TRUE(client_.Settle(0ms).empty());
    // A creation after a held deletion that cannot be stat-ed: both reported
    // apart, the creation then dropped.
    client_.known["/d1/old"] = 77;
    // The deletion is held because the path is known with id 77. The stat of ghost fails, so there
    // is no id to compare and no move. The clock stays at 5000, so the failed creation releases
    // the deletion, not the deadline.
    Feed({{DW_ACTION_REMOVED, "d1/old"}, {DW_ACTION_ADDED, "ghost"}});
    const std::vector<Note> notes = client_.Settle(0ms);
    ASSERT_EQ(1u, notes.size());
    EXPECT_EQ(C_REMOVE, notes[0].change);
    EXPECT_EQ(P("d1/old"), notes[0].path);
}

TEST_F(ReaderTest, NodeIdLookupFailuresReportTheDeletionAtOnce) {
    // Both codes must have the same effect; a reader that treated just one as "unknown" would hold
    // the deletion for the other. Each round has its own session and reader, so the counts start
    // from zero.
    for (int failure : {2, 21}) {
        SCOPED_TRACE(failure);
        Recording_client client(dir_.path());
        client.lookup_failure = failure;
        Sync_monitor_reader reader(&client, nullptr, &seams_);
        std::vector<uint32_t> buf(1024);
        Dw_record_writer wr;
        dw_writer_init(&wr, buf.data(), buf.size() * 4);
        // The name is passed by length, 7 characters without a terminator.
        ASSERT_EQ(0, dw_writer_append(&wr, DW_ACTION_REMOVED, "d1/gone", 7));
        reader.Read_completion(dir_.path(), buf.data(), wr.used, 0);
        EXPECT_FALSE(reader.Delete_pending());
        ASSERT_EQ(1u, client.Settle(0ms).size());
    }
}

// Covers a completion with no data and no error, and one with an error. Each leads to its own
// request for the watched root, since the changes lost cannot be named.
TEST_F(ReaderTest, EmptyOrFailedCompletionAsksForARescan) {
    client_.known["/d1/g"] = 5;
    Feed({{DW_ACTION_REMOVED, "d1/g"}});
    ASSERT_TRUE(reader_.Delete_pending());
    reader_.Read_completion(dir_.path(), nullptr, 0, 0);
    reader_.Read_completion(dir_.path(), nullptr, 0, TV_ENOENT);
    // The extra parentheses keep the commas of the braced list from splitting the macro's
    // arguments.
    EXPECT_EQ((std::vector<std::string>{dir_.path(), dir_.path()}), client_.Wait_for_rescan(0ms));
    // Lost notifications do not decide the held deletion.
    EXPECT_TRUE(reader_.Delete_pending());
    EXPECT_TRUE(client_.Settle(0ms).empty());
}

// Each round tries a stat with the node id and, if that answers 32, a plain one. When both are
// refused the reader pauses and starts another round, up to STAT_ROUNDS.
TEST_F(ReaderTest, HeldEntriesAreStatedInBoundedRounds) {
    struct Case {
        const char* what;
        int id_failures;     // node-id stats answering 32 before one succeeds
        int plain_failures;  // plain stats answering 32 before one succeeds
        int expected_rc;
        uint64_t expected_id;  // 0: the real one
        int expected_pauses;
    };
    // In the second case the plain stat succeeds in the first round, and the result carries id 1.
    // In the third, two rounds fail with a pause after each and the third gets the real id. In the
    // last, there is no pause after the final round, hence one less than STAT_ROUNDS.
    const std::vector<Case> cases = {
        {"not held", 0, 0, 0, 0, 0},
        {"held, plain stat works", 100, 0, 0, 1, 0},
        {"held twice, then free", 2, 100, 0, 0, 2},
        {"held throughout", 100, 100, 32, 0, Sync_monitor_reader::STAT_ROUNDS - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int id_calls = 0, plain_calls = 0, pauses = 0;
        Sync_monitor_seams seams;
        // The flag tells the two kinds of stat apart, so each has its own run of failures. Once a
        // run is used up the real file is stat-ed, which gives the inode compared below.
        seams.stat = [&](const std::string& path, tv_stat* st, int flags) {
            if (flags & TV_STAT_ID) {
                if (id_calls++ < c.id_failures) return 32;
            } else if (plain_calls++ < c.plain_failures) {
                return 32;
            }
            return static_cast<int>(tv_file_stat(path.c_str(), st, flags));
        };
        // Counts the pauses without sleeping, so the case that fails in every round takes no real
        // time.
        seams.pause = [&](int ms) {
            EXPECT_EQ(Sync_monitor_reader::STAT_PAUSE_MS, ms);
            ++pauses;
        };
        Sync_monitor_reader reader(&client_, nullptr, &seams);
        tv_stat st{};
        EXPECT_EQ(c.expected_rc, reader.Stat_with_node_id(P("d1/g"), &st));
        // After a failure st holds nothing worth checking.
        if (c.expected_rc == 0) {
            EXPECT_EQ(c.expected_id ? c.expected_id : Ino(P("d1/g")), st.file_id);
        }
        EXPECT_EQ(c.expected_pauses, pauses);
        EXPECT_LE(id_calls, Sync_monitor_reader::STAT_ROUNDS);
    }
}

TEST(MonitorPaths, ParentsAndPrivateNames) {
    struct Parent {
        const char* path;
        const char* parent;
    };
    // A trailing slash does not count as a level. A path with nothing above it, such as "C:/" or
    // "name", comes back unchanged and not empty. The parent of "/a" keeps its slash, while that
    // of "C:/a" is "C:" without one.
    for (const Parent& c : std::vector<Parent>{{"/a/b/c", "/a/b"},
                                               {"/a/b/", "/a"},
                                               {"/a", "/"},
                                               {"C:/a/b", "C:/a"},
                                               {"C:/a", "C:"},
                                               {"C:/", "C:/"},
                                               {"name", "name"}})
        EXPECT_EQ(c.parent, Sync_monitor_reader::Parent_path(c.path)) << c.path;

    struct Private {
        const char* rel;
        bool is_private;
    };
    // A directory name must match a whole path component, at any depth: "sub/.private-tav" is
    // private, "~private-tav2" is not. The ".tavela-meta" ending counts at the end of the name
    // alone, so "a.tavela-meta.txt" is an ordinary file.
    for (const Private& c : std::vector<Private>{{"~private-tav", true},
                                                 {"~private-tav/docs/snap.db", true},
                                                 {".private-tav/x", true},
                                                 {"sub/.private-tav", true},
                                                 {"a.tavela-meta", true},
                                                 {"d/a.tavela-meta", true},
                                                 {"~private-tav2", false},
                                                 {"a.tavela-meta.txt", false},
                                                 {"private-tav", false},
                                                 {"docs/file", false}})
        EXPECT_EQ(c.is_private, Sync_monitor_is_private_path(c.rel)) << c.rel;
}

}  // namespace
