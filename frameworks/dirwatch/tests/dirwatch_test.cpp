// The notification layer on real inotify over temporary trees: what each kind
// of change turns into, trees that grow and move, the kernel's overflow, the
// end of the watched directory, small buffers and the wait itself.
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "TempDir.h"
#include "dirwatch.h"
#include "tvplatform/tv_err.h"

namespace fs = std::filesystem;

namespace {

using Rec = std::pair<uint32_t, std::string>;

// The stream is a temporary, so the file is closed before Write returns and its events are already
// queued. An existing file is truncated and not created anew, which is why rewriting one must not
// read as ADDED.
void Write(const std::string& path, const std::string& text = "x") { std::ofstream(path) << text; }

// A watch with its event and buffer, and the records of every completion.
class Watch {
public:
    // buf_size is in bytes and the vector holds 4-byte words, so the default 256 * 1024 becomes
    // 65536 elements. The checks are EXPECT because the ASSERT macros return from the function and
    // cannot be used in a constructor.
    explicit Watch(const std::string& root, size_t buf_size = 256 * 1024) : buf_(buf_size / 4) {
        EXPECT_EQ(0, dw_event_create(&ev_));
        EXPECT_EQ(0, dw_watch_open(root.c_str(), &w_));
    }
    // The watch goes first: a Next that timed out leaves its read outstanding, with ev_ and buf_
    // still handed to the layer. buf_ is freed only after this body has run.
    ~Watch() {
        dw_watch_close(w_);
        dw_event_destroy(ev_);
    }

    // One completion within ms: true with its records in *out (empty for an
    // overflow), false on time-out.
    bool Next(std::vector<Rec>* out, int ms = 2000, int* status = nullptr) {
        out->clear();
        // A refused read and a time-out both give false, so a loop over Next ends on either. After
        // a time-out the next call passes the same buffer and event again, and the tests that
        // drain twice rely on that being accepted.
        if (dw_watch_read(w_, buf_.data(), buf_.size() * 4, ev_) != 0) return false;
        Dw_event* evs[] = {ev_};
        // With one event in the array, index 0 is the only success; the time-out and failure codes
        // both end here.
        if (dw_wait_any(evs, 1, ms) != 0) return false;
        uint32_t bytes = 0;
        // *status is written only for a completion. After a false return it still holds whatever
        // the caller or an earlier call put there.
        const int rc = dw_watch_result(w_, &bytes);
        if (status) *status = rc;
        const unsigned char* p = reinterpret_cast<const unsigned char*>(buf_.data());
        // Offsets count from the current record, not from the buffer's start: a first record with
        // offset 24 puts the second at 24, and 16 there puts the third at 40. Offset 0 marks the
        // last record. With no bytes the loop is not entered, so stale buffer contents are not
        // read as records.
        for (uint32_t off = 0; bytes > 0;) {
            const auto* r = reinterpret_cast<const Dw_record*>(p + off);
            out->emplace_back(r->action, std::string(dw_record_name(r), r->name_length));
            if (r->next_entry_offset == 0) break;
            off += r->next_entry_offset;
        }
        // Overflows and failed reads count as well; time-outs do not.
        ++completions;
        return true;
    }

    // Every record until nothing more comes for quiet_ms.
    std::vector<Rec> Drain(int quiet_ms = 300) {
        // The quiet time starts again with each completion, so a steady stream of changes keeps
        // this running. The status is not looked at here.
        std::vector<Rec> all, one;
        while (Next(&one, quiet_ms)) all.insert(all.end(), one.begin(), one.end());
        return all;
    }

    // Public so that a test can call the C functions on the same handles without going through
    // Next.
    Dw_watch* w_ = nullptr;
    Dw_event* ev_ = nullptr;
    int completions = 0;

private:
    // Words rather than bytes, to give the Dw_record casts in Next 4-byte alignment.
    std::vector<uint32_t> buf_;
};

// Order and repeats are ignored; Find is the one to use where order matters.
bool Has(const std::vector<Rec>& recs, uint32_t action, const std::string& name) {
    for (const Rec& r : recs)
        if (r.first == action && r.second == name) return true;
    return false;
}

// Index of the first such record, or -1.
int Find(const std::vector<Rec>& recs, uint32_t action, const std::string& name) {
    for (size_t i = 0; i < recs.size(); ++i)
        if (recs[i].first == action && recs[i].second == name) return static_cast<int>(i);
    return -1;
}

// Each test gets a new fixture object and with it a new tree: d1 with f and sub, an empty d2, and
// the file top.
class DirwatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body, so nothing runs against a
        // directory that could not be made.
        ASSERT_FALSE(dir_.path().empty());
        fs::create_directories(dir_.file("d1/sub"));
        fs::create_directories(dir_.file("d2"));
        Write(dir_.file("d1/f"));
        Write(dir_.file("top"));
    }
    std::string P(const std::string& rel) const { return dir_.file(rel); }
    TempDir dir_{"tv_dirwatch"};
};

// Each kind of change and what it reads as; the watch starts on a settled tree.
TEST_F(DirwatchTest, EachChangeReadsAsItsActions) {
    struct Case {
        const char* what;
        // A plain function pointer: the lambdas capture nothing and get the root as an argument,
        // since each case has a tree of its own.
        void (*change)(const std::string& root);
        std::vector<Rec> expected;  // in this order, possibly with others between
        std::vector<Rec> absent;
    };
    // The absent lists rule out the other reading of a change. A rename within d1 must be an
    // old/new pair and not REMOVED plus ADDED, while a move from d1 to d2 must be the reverse.
    // Removing d1 lists d1/sub first because remove_all empties a directory before deleting it.
    const std::vector<Case> cases = {
        {"create a file",
         [](const std::string& r) { Write(r + "/new"); },
         {{DW_ACTION_ADDED, "new"}, {DW_ACTION_MODIFIED, "new"}},
         {}},
        {"create deep in the tree",
         [](const std::string& r) { Write(r + "/d1/sub/deep"); },
         {{DW_ACTION_ADDED, "d1/sub/deep"}},
         {}},
        {"delete", [](const std::string& r) { fs::remove(r + "/top"); }, {{DW_ACTION_REMOVED, "top"}}, {}},
        {"change content",
         [](const std::string& r) { Write(r + "/d1/f", "longer"); },
         {{DW_ACTION_MODIFIED, "d1/f"}},
         {{DW_ACTION_ADDED, "d1/f"}}},
        {"change mode",
         [](const std::string& r) { chmod((r + "/top").c_str(), 0600); },
         {{DW_ACTION_MODIFIED, "top"}},
         {}},
        {"rename in one directory",
         [](const std::string& r) { fs::rename(r + "/d1/f", r + "/d1/g"); },
         {{DW_ACTION_RENAMED_OLD_NAME, "d1/f"}, {DW_ACTION_RENAMED_NEW_NAME, "d1/g"}},
         {{DW_ACTION_REMOVED, "d1/f"}, {DW_ACTION_ADDED, "d1/g"}}},
        {"move between directories",
         [](const std::string& r) { fs::rename(r + "/d1/f", r + "/d2/f"); },
         {{DW_ACTION_REMOVED, "d1/f"}, {DW_ACTION_ADDED, "d2/f"}},
         {{DW_ACTION_RENAMED_OLD_NAME, "d1/f"}}},
        {"remove a directory",
         [](const std::string& r) { fs::remove_all(r + "/d1"); },
         {{DW_ACTION_REMOVED, "d1/sub"}, {DW_ACTION_REMOVED, "d1"}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new tree for each case: the delete case removes top, which the mode case needs, and
        // three others take d1/f away.
        TempDir t{"tv_dirwatch_case"};
        fs::create_directories(t.file("d1/sub"));
        fs::create_directories(t.file("d2"));
        Write(t.file("d1/f"));
        Write(t.file("top"));
        Watch w(t.path());
        c.change(t.path());
        const std::vector<Rec> got = w.Drain();
        // Positions must rise strictly from -1. For "create a file", ADDED at 0 and MODIFIED at 1
        // pass; in the opposite order ADDED is found at 1 and MODIFIED at 0 fails, as 0 is not
        // above 1. A missing record gives -1 and fails too.
        int at = -1;
        for (const Rec& e : c.expected) {
            const int i = Find(got, e.first, e.second);
            EXPECT_GT(i, at) << e.first << " " << e.second;
            at = i;
        }
        for (const Rec& e : c.absent) EXPECT_FALSE(Has(got, e.first, e.second)) << e.first << " " << e.second;
    }
}

TEST_F(DirwatchTest, RenamePairSitsTogetherInOneCompletion) {
    Watch w(dir_.path());
    fs::rename(P("top"), P("top2"));
    std::vector<Rec> one;
    ASSERT_TRUE(w.Next(&one));
    // Fatal, because the two lines below index the vector.
    ASSERT_EQ(2u, one.size());
    EXPECT_EQ(Rec(DW_ACTION_RENAMED_OLD_NAME, "top"), one[0]);
    EXPECT_EQ(Rec(DW_ACTION_RENAMED_NEW_NAME, "top2"), one[1]);
}

TEST_F(DirwatchTest, ANewDirectoryIsWatchedAndListedAtOnce) {
    Watch w(dir_.path());
    // Made before the layer can have watched "n": the listing finds them.
    fs::create_directories(P("n/m"));
    Write(P("n/m/early"));
    // Has ignores repeats, so it does not matter whether a name comes from the listing, from an
    // event or from both.
    std::vector<Rec> got = w.Drain();
    EXPECT_TRUE(Has(got, DW_ACTION_ADDED, "n"));
    EXPECT_TRUE(Has(got, DW_ACTION_ADDED, "n/m"));
    EXPECT_TRUE(Has(got, DW_ACTION_ADDED, "n/m/early"));
    // And later changes under it are seen.
    Write(P("n/m/later"));
    // An inotify watch covers one directory and not its subdirectories, so this record shows that
    // n/m got a watch of its own.
    got = w.Drain();
    EXPECT_TRUE(Has(got, DW_ACTION_ADDED, "n/m/later"));
}

TEST_F(DirwatchTest, DirectoriesMovedInsideOutOfAndIntoTheTree) {
    // rename works only within one filesystem, so both temporary trees have to lie on the same
    // one.
    TempDir outside{"tv_dirwatch_out"};
    fs::create_directories(outside.file("in/deep"));
    Watch w(dir_.path());

    // Renamed inside: changes below it carry the new name.
    fs::rename(P("d1"), P("d2/moved"));
    // The parent changes from the root to d2, so this reads as REMOVED and ADDED, not as a rename
    // pair.
    std::vector<Rec> got = w.Drain();
    EXPECT_TRUE(Has(got, DW_ACTION_REMOVED, "d1"));
    EXPECT_TRUE(Has(got, DW_ACTION_ADDED, "d2/moved"));
    // A kernel watch stays with the directory itself when it moves. The path kept for sub must
    // therefore change too, or this file would be reported as d1/sub/x.
    Write(P("d2/moved/sub/x"));
    got = w.Drain();
    EXPECT_TRUE(Has(got, DW_ACTION_ADDED, "d2/moved/sub/x"));

    // Moved out: gone, and nothing more is heard from it.
    fs::rename(P("d2/moved"), outside.file("gone"));
    got = w.Drain();
    EXPECT_TRUE(Has(got, DW_ACTION_REMOVED, "d2/moved"));
    // Written two levels down: the watch on the nested sub must have been dropped along with the
    // one on its parent.
    Write(outside.file("gone/sub/y"));
    EXPECT_TRUE(w.Drain().empty());

    // Moved in: added (not listed), and watched from then on.
    fs::rename(outside.file("in"), P("arrived"));
    got = w.Drain();
    EXPECT_TRUE(Has(got, DW_ACTION_ADDED, "arrived"));
    // Unlike a directory created inside the tree, one moved in does not have its contents
    // reported; the write below shows that deep is watched all the same.
    EXPECT_FALSE(Has(got, DW_ACTION_ADDED, "arrived/deep"));
    Write(P("arrived/deep/z"));
    EXPECT_TRUE(Has(w.Drain(), DW_ACTION_ADDED, "arrived/deep/z"));
}

TEST_F(DirwatchTest, KernelOverflowGivesOneEmptyCompletionThenGoesOn) {
    long max_events = 16384;
    if (FILE* f = fopen("/proc/sys/fs/inotify/max_queued_events", "r")) {
        if (fscanf(f, "%ld", &max_events) != 1) max_events = 16384;
        fclose(f);
    }
    // With a queue of 16384 the loop writes 16384 / 2 + 500 = 8692 files, at least 17384 events
    // and so 1000 over the limit. At 200000 it would already be 100500 files.
    if (max_events > 200000) GTEST_SKIP() << "the kernel queue is too long to overflow quickly";
    Watch w(dir_.path());
    // Nobody reads meanwhile: every file makes two events or more.
    for (long i = 0; i < max_events / 2 + 500; ++i) Write(P("d2/f" + std::to_string(i)));
    bool overflow_seen = false;
    std::vector<Rec> one;
    // Reading goes on past the empty completion until the backlog is used up, so the write of
    // "after" below tests a watch that has survived the overflow.
    while (w.Next(&one, 500))
        if (one.empty()) overflow_seen = true;
    EXPECT_TRUE(overflow_seen);
    Write(P("after"));
    EXPECT_TRUE(Has(w.Drain(), DW_ACTION_ADDED, "after"));
}

TEST_F(DirwatchTest, SmallBufferSpreadsRecordsWithoutLossOrSplitPairs) {
    // Room for two records with names up to PATH_MAX, so both halves of a rename fit in one
    // completion however long the paths are.
    Watch w(dir_.path(), 2 * (sizeof(Dw_record) + PATH_MAX + 4));
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) {
        names.push_back("file_with_a_longish_name_" + std::to_string(i));
        Write(P(names.back()));
        fs::rename(P(names.back()), P(names.back() + ".r"));
    }
    std::vector<Rec> all, one;
    while (w.Next(&one, 300)) {
        // A completion never ends on the old half of a rename.
        if (!one.empty()) {
            EXPECT_NE(DW_ACTION_RENAMED_OLD_NAME, one.back().first);
        }
        all.insert(all.end(), one.begin(), one.end());
    }
    // The names in the 600 rename records alone take 17180 bytes, while two of these buffers hold
    // under 17000, so at least three completions are needed.
    EXPECT_GT(w.completions, 2);
    for (const std::string& n : names) EXPECT_TRUE(Has(all, DW_ACTION_RENAMED_NEW_NAME, n + ".r")) << n;
}

TEST_F(DirwatchTest, TheWatchedDirectoryGoingAwayEndsTheWatch) {
    // The watch is on d1 itself, so its own removal is tested and not that of a child.
    Watch w(P("d1"));
    fs::remove_all(P("d1"));
    std::vector<Rec> one;
    int status = 0;
    // Completions for the deleted contents may come first with status 0 and are passed over. If no
    // failure arrives, Next times out and the check below fails instead of hanging.
    bool failed = false;
    while (!failed && w.Next(&one, 1000, &status)) failed = status != 0;
    EXPECT_TRUE(failed);
    EXPECT_EQ(TV_ENOENT, status);
    // No read completes any more.
    std::vector<uint32_t> buf(16384);
    // Called directly because Next would return false for a time-out as well.
    EXPECT_NE(0, dw_watch_read(w.w_, buf.data(), buf.size() * 4, w.ev_));
}

TEST_F(DirwatchTest, OpenRefusals) {
    // Shared by all three calls, so the last check shows that none of the refusals left a handle
    // behind.
    Dw_watch* w = nullptr;
    EXPECT_EQ(TV_ENOENT, dw_watch_open(P("missing").c_str(), &w));
    EXPECT_EQ(TV_ENOTDIR, dw_watch_open(P("top").c_str(), &w));
    EXPECT_EQ(TV_EINVAL, dw_watch_open("", &w));
    EXPECT_EQ(nullptr, w);
}

TEST(DirwatchWait, EventsTimeOutsAndOrder) {
    Dw_event* a = nullptr;
    Dw_event* b = nullptr;
    ASSERT_EQ(0, dw_event_create(&a));
    ASSERT_EQ(0, dw_event_create(&b));
    Dw_event* evs[] = {a, b};
    EXPECT_EQ(DW_WAIT_TIMEOUT, dw_wait_any(evs, 2, 20));
    // Both set: the lower index first, each reset by the wait that took it.
    dw_event_set(b);
    dw_event_set(a);
    // b was set before a, so answering 0 shows that the array position decides and not the order
    // of setting. A time-out of 0 only polls.
    EXPECT_EQ(0, dw_wait_any(evs, 2, 0));
    EXPECT_EQ(1, dw_wait_any(evs, 2, 0));
    EXPECT_EQ(DW_WAIT_TIMEOUT, dw_wait_any(evs, 2, 0));
    // Set from another thread while the wait sleeps without a time-out.
    std::thread t([b] {
        // The delay lets the wait fall asleep first. Should the set come earlier, the event stays
        // set and the answer is still 1.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        dw_event_set(b);
    });
    EXPECT_EQ(1, dw_wait_any(evs, 2, DW_INFINITE));
    // Joined before the events are destroyed, since the thread uses b.
    t.join();
    // An empty array is an error and not a time-out, even with a wait of 0.
    EXPECT_EQ(DW_WAIT_FAILED, dw_wait_any(evs, 0, 0));
    dw_event_destroy(a);
    dw_event_destroy(b);
}

TEST(DirwatchRecords, WriterLinksAndRefusesWhatDoesNotFit) {
    // 64 bytes: enough for the two short records, but not for a third with a 36-byte name.
    std::vector<uint32_t> buf(16);
    Dw_record_writer wr;
    dw_writer_init(&wr, buf.data(), buf.size() * 4);
    ASSERT_EQ(0, dw_writer_append(&wr, DW_ACTION_ADDED, "ab", 2));
    ASSERT_EQ(0, dw_writer_append(&wr, DW_ACTION_REMOVED, "c/d", 3));
    // Kept to show that a refused append leaves the writer where it was.
    const uint32_t used = wr.used;
    EXPECT_EQ(TV_EBUFFER, dw_writer_append(&wr, DW_ACTION_ADDED, "a_name_far_too_long_for_what_is_left", 36));
    EXPECT_EQ(used, wr.used);
    const auto* r0 = reinterpret_cast<const Dw_record*>(buf.data());
    // A record's link is its full size, and it is filled in only once another record follows.
    EXPECT_EQ(dw_record_size(2), r0->next_entry_offset);
    // STREQ needs a terminating null after the name, while the last check below goes by
    // name_length.
    EXPECT_STREQ("ab", dw_record_name(r0));
    const auto* r1 =
        reinterpret_cast<const Dw_record*>(reinterpret_cast<const char*>(buf.data()) + r0->next_entry_offset);
    // Still 0 after the refused append; otherwise a reader would step on to a record that was not
    // written.
    EXPECT_EQ(0u, r1->next_entry_offset);
    EXPECT_EQ(DW_ACTION_REMOVED, r1->action);
    EXPECT_EQ(std::string("c/d"), std::string(dw_record_name(r1), r1->name_length));
}

}  // namespace
