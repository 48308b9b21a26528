// The candidate queue: numbering, the bound, the file-event line, the
// statistics, the out-pointer rules and the dump; and the queue base's
// waiter signal against a real waiting thread.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "Stub_session.h"
#include "SyncDebugLevel.h"
#include "TempDir.h"
#include "candidates.h"
#include "file_event_log.h"
#include "sync_result_codes.h"

namespace {

// The fixed values describe a plain file change in the root folder with mode 0644; callers vary
// only what their test is about. The last false marks the item as not found by a scan, which the
// removal test without the hold relies on.
std::unique_ptr<Candidate_item> Make(const std::string& path, uint32_t ftype = FT_FILE, uint64_t size = 0,
                                     uint32_t change = C_CREATE) {
    return std::make_unique<Candidate_item>(change, 7, 1, "/", 0, ftype, 0644, 0, 0, 0, 0, 0, size, Xattrs_ref(), path,
                                            "", false, false);
}

std::string Dump_of(const Event_item& item) {
    std::ostringstream out;
    item.Dump(out);
    return out.str();
}

// A file that cannot be opened reads as an empty string. That alone would satisfy a check that
// some text is absent, so a caller also needs a check for text that must be there.
std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Adds and gives the queue the item on success.
int Add(Candidates& queue, std::unique_ptr<Candidate_item>& item) {
    const int rc = queue.Add(item.get());
    // Ownership moves only on 0. A refused item stays in the caller's pointer and is freed there;
    // after a success the pointer is empty, so a test that still needs the object must keep a raw
    // pointer from before the call.
    if (rc == 0) item.release();
    return rc;
}

}  // namespace

TEST(Candidates, NumbersOnlyWhatItQueues) {
    Stub_session session;
    Candidates queue("Candidates/1", &session);
    struct Step {
        const char* what;
        bool candidate;
        int result;
        uint32_t seq_no;
    };
    // The refused item sits between two good ones on purpose: "second" gets 2, not 3, which shows
    // that a refusal uses up no number. The 0 in the refused row is not compared with anything.
    const Step steps[] = {
        {"first", true, 0, 1},
        {"wrong class", false, SYNC_ERR_INVALID_ARG, 0},
        {"second", true, 0, 2},
        {"third", true, 0, 3},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.candidate) {
            auto item = Make(std::string("/") + s.what);
            // Taken before Add empties the smart pointer. The object itself lives on in the queue,
            // so its number can still be read through this pointer.
            Candidate_item* raw = item.get();
            EXPECT_EQ(s.result, Add(queue, item));
            EXPECT_EQ(s.seq_no, raw->seq_no);
        } else {
            LogCapture log;
            // Lives on the stack, so the queue must not keep it: a queue deletes what it still
            // holds when it is destroyed.
            Update_item other(EVI_OUTQ, SMSG_REQ_CANCEL, 1, 0, 0, 0, 0, 0);
            EXPECT_EQ(s.result, queue.Add(&other));
            EXPECT_TRUE(log.Has("[Candidates/1] Add(): invalid Candidate_item pointer")) << log.Text();
        }
    }
    EXPECT_EQ(SYNC_ERR_INVALID_ARG, queue.Add(nullptr));
    // Items come out in the order they went in, with the numbers given at the add.
    for (uint32_t expected = 1; expected <= 3; ++expected) {
        Event_item* out = nullptr;
        ASSERT_EQ(0, queue.Get_next(&out));
        // Get_next hands the item over to the caller, who has to delete it.
        std::unique_ptr<Event_item> owned(out);
        EXPECT_EQ(expected, static_cast<Candidate_item*>(out)->seq_no);
    }
}

TEST(Candidates, FullQueueRefusesButWritesTheEventLine) {
    ScopedSyncDebugLevel engine(0);
    TempDir dir;
    const std::string events = dir.file("events.log");
    Sync_logger event_logger("Sync_instance");
    ASSERT_EQ(0, Open_file_event_log(&event_logger, events.c_str()));

    Stub_session session;
    Candidates queue("Candidates/2", &session);
    // Fills the queue exactly to its bound, so the next add is the first one too many.
    for (size_t i = 0; i < Candidates::CANDIDATES_MAX; ++i) {
        auto item = Make("/f");
        ASSERT_EQ(0, Add(queue, item));
    }
    auto refused = Make("/refused");
    EXPECT_EQ(SYNC_ERR_QUEUE_FULL, Add(queue, refused));
    ASSERT_TRUE(refused);  // still the caller's
    // Still the initial number, since the refusal came without one being given.
    EXPECT_EQ(0u, refused->seq_no);
    EXPECT_EQ(Candidates::CANDIDATES_MAX, queue.Count());
    EXPECT_EQ(Candidates::CANDIDATES_MAX, session.stats.candidate_length);

    Event_item* out = nullptr;
    // Taking one item makes room for exactly one more, and the same refused object is then offered
    // again.
    ASSERT_EQ(0, queue.Get_next(&out));
    delete out;
    EXPECT_EQ(0, Add(queue, refused));
    EXPECT_FALSE(refused);
    // A queue without a session writes no line.
    Candidates detached("Candidates/2b", nullptr);
    // The event log is still open here, so the missing line can only come from the missing
    // session, not from a closed log.
    auto quiet = Make("/quiet");
    EXPECT_EQ(0, Add(detached, quiet));
    // Closed before the file is read back, so the checks do not depend on lines still on their way
    // to it.
    EXPECT_EQ(0, Close_file_event_log(&event_logger));

    const std::string text = Read(events);
    // The leading space and the newline pin the match to the end of a line: nothing may follow the
    // path.
    EXPECT_NE(std::string::npos, text.find(" yy:cn:ad:/refused\n"));
    // Written for the refused add and for the one after the room was made.
    size_t lines = 0;
    for (size_t at = text.find("yy:cn:ad:/refused"); at != std::string::npos;
         at = text.find("yy:cn:ad:/refused", at + 1))
        ++lines;
    EXPECT_EQ(2u, lines);
    EXPECT_EQ(std::string::npos, text.find("/quiet"));
}

TEST(Candidates, GetNextOutPointerRules) {
    Candidates queue("Candidates/3", nullptr);
    // A non-null start value tells an untouched out-pointer from one that was set to null.
    Event_item sentinel;
    Event_item* out = &sentinel;
    EXPECT_EQ(SYNC_ERR_NOTHING, queue.Get_next(&out));
    EXPECT_EQ(&sentinel, out);
    EXPECT_EQ(SYNC_ERR_INVALID_ARG, queue.Get_next(nullptr));
    // Without a session nothing is published, and adding still works.
    auto item = Make("/x", FT_FILE, 10);
    EXPECT_EQ(0, Add(queue, item));
    EXPECT_EQ(0, queue.Get_next(&out));
    delete out;
}

TEST(Candidates, StatisticsByKind) {
    struct Case {
        const char* what;
        uint32_t ftype;
        uint64_t size;
        int dir, file;
        int64_t bytes_queued;
    };
    // The directory row has a size of 4096 that must not count as queued bytes, while the file of
    // 100 adds exactly 100.
    const Case cases[] = {
        {"file with a size", FT_FILE, 100, 0, 1, 100},
        {"empty file", FT_FILE, 0, 0, 1, 0},
        {"directory with a size", FT_DIR, 4096, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new session for each row starts the counters at zero, so the rows do not add up.
        Stub_session session;
        Candidates queue("Candidates/4", &session);
        auto item = Make("/p", c.ftype, c.size);
        ASSERT_EQ(0, Add(queue, item));
        EXPECT_EQ(c.dir, session.stats.dir_added);
        EXPECT_EQ(c.file, session.stats.file_added);
        EXPECT_EQ(c.bytes_queued, session.stats.bytes);
        EXPECT_EQ(1u, session.stats.candidate_length);
        Event_item* out = nullptr;
        ASSERT_EQ(0, queue.Get_next(&out));
        delete out;
        EXPECT_EQ(c.dir, session.stats.dir_taken);
        EXPECT_EQ(c.file, session.stats.file_taken);
        // The take must subtract just what the add counted. If it subtracted the directory's 4096,
        // which was never added, the sum would not return to 0.
        EXPECT_EQ(0, session.stats.bytes);
        EXPECT_EQ(0u, session.stats.candidate_length);
    }
}

TEST(Candidates, DumpForm) {
    Candidate_item root(C_CREATE, 5, 0, "", 0, 0, 0, 0, 0, 0, 0, 0, 0, Xattrs_ref(), "/", "", false, true);
    EXPECT_EQ(EVI_CANDIDATE, root.place);
    // The doubled colons are the empty folder path and the empty second path. The closing 0:1 is
    // the two flags in constructor order.
    EXPECT_EQ("[5:0::0:C_CREATE:/:uid=0:gid=0:mtime=0:mode=0:size=0::0:1]", Dump_of(root));
    // The largest 64-bit value shows that the first field prints unsigned, and -5 that the time
    // prints signed. The mode prints in decimal: 420 is octal 0644.
    Candidate_item move(C_MOVE, 18446744073709551615u, 2, "/a", 9, FT_FILE, 420, 1000, 100, -5, 0, 0, 12, Xattrs_ref(),
                        "/a/x", "/b/x", true, false);
    EXPECT_EQ("[18446744073709551615:2:/a:9:C_MOVE:/a/x:uid=1000:gid=100:mtime=-5:mode=420:size=12:/b/x:1:0]",
              Dump_of(move));
    Candidate_item odd(77, 1, 0, "", 0, 0, 0, 0, 0, 0, 0, 0, 0, Xattrs_ref(), "/o", "", false, false);
    EXPECT_NE(std::string::npos, Dump_of(odd).find(":Unknown change type:"));
}

TEST(Candidates, DestroyingTheQueueDeletesWhatItHolds) {
    // Counts deletions in its destructor. The queue knows the object only as a base class, so the
    // count also depends on that destructor being virtual.
    struct Tracked : Candidate_item {
        explicit Tracked(std::atomic<int>* count)
            : Candidate_item(C_CREATE, 1, 0, "", 0, FT_FILE, 0, 0, 0, 0, 0, 0, 0, Xattrs_ref(), "/t", "", false, false),
              count_(count) {}
        ~Tracked() override { ++*count_; }
        std::atomic<int>* count_;
    };
    std::atomic<int> deleted{0};
    {
        Candidates queue("Candidates/5", nullptr);
        for (int i = 0; i < 3; ++i) ASSERT_EQ(0, queue.Add(new Tracked(&deleted)));
    }
    EXPECT_EQ(3, deleted.load());
}

namespace {

// A consumer-like waiter on real runtime primitives: it raises its flag
// under its mutex right before it waits and lowers it after.
class Waiter {
public:
    Waiter() {
        EXPECT_EQ(0, tv_mutex_init(&mutex));
        EXPECT_EQ(0, tv_cond_init(&cond, &mutex));
    }
    // The thread must be joined before the condition and mutex it uses are destroyed, the
    // condition first because it was set up on that mutex.
    ~Waiter() {
        Finish();
        EXPECT_EQ(0, tv_cond_destroy(&cond));
        EXPECT_EQ(0, tv_mutex_destroy(&mutex));
    }
    void Start(Event_item_container& queue) {
        // Registered before the thread runs. The queue gets the addresses of this object's
        // members, so nothing may be added to it once the waiter is gone.
        queue.Set_waiter(&mutex, &cond, &waiting);
        thread_ = std::thread([this] {
            EXPECT_EQ(0, tv_mutex_acquire(&mutex));
            // The thread tests this flag and enters the wait without letting go of the mutex in
            // between, and Finish sets it under the same mutex, so the final signal cannot fall
            // between the two.
            while (!done) {
                waiting = true;
                EXPECT_EQ(0, tv_cond_wait(&cond));
                waiting = false;
                ++wakeups;
            }
            EXPECT_EQ(0, tv_mutex_release(&mutex));
        });
    }
    // Polls until the waiter sleeps; the bound only keeps a broken build
    // from hanging.
    bool Sleeping() {
        for (int i = 0; i < 60000; ++i) {
            EXPECT_EQ(0, tv_mutex_acquire(&mutex));
            // The thread holds the mutex from raising the flag until the wait gives it up, so
            // seeing true under the mutex means it has really gone to sleep.
            const bool now = waiting;
            EXPECT_EQ(0, tv_mutex_release(&mutex));
            if (now) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    int Wakeups() {
        EXPECT_EQ(0, tv_mutex_acquire(&mutex));
        const int n = wakeups;
        EXPECT_EQ(0, tv_mutex_release(&mutex));
        return n;
    }
    void Finish() {
        // Makes the call harmless when the thread was never started or is already joined.
        if (!thread_.joinable()) return;
        EXPECT_EQ(0, tv_mutex_acquire(&mutex));
        done = true;
        EXPECT_EQ(0, tv_cond_signal(&cond));
        // Has to come before the join: the woken thread needs the mutex to leave its wait, and
        // would otherwise never end.
        EXPECT_EQ(0, tv_mutex_release(&mutex));
        thread_.join();
    }

    tv_mutex mutex;
    tv_cond cond;
    bool waiting = false;
    bool done = false;
    int wakeups = 0;

private:
    std::thread thread_;
};

}  // namespace

TEST(Candidates, AddWakesTheSleepingWaiter) {
    Candidates queue("Candidates/6", nullptr);
    Waiter waiter;
    waiter.Start(queue);
    // Without this the add could run before the flag is up, and then no signal would be due.
    ASSERT_TRUE(waiter.Sleeping());
    auto item = Make("/wake");
    ASSERT_EQ(0, Add(queue, item));
    // Woken once: the flag goes down and the count up.
    for (int i = 0; i < 60000 && waiter.Wakeups() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The count is polled rather than the flag, because the thread lowers and raises the flag
    // again without freeing the mutex. More than one is allowed, as a condition may also wake
    // without a signal.
    EXPECT_GE(waiter.Wakeups(), 1);
    EXPECT_TRUE(waiter.Sleeping());
}

TEST(Candidates, NoSignalWhileTheWaiterIsAwake) {
    // The waiter sleeps on its condition but its flag says it is busy: an
    // add must not wake it, so the only wake-up it sees is the test's own.
    Candidates queue("Candidates/7", nullptr);
    tv_mutex mutex;
    tv_cond cond;
    EXPECT_EQ(0, tv_mutex_init(&mutex));
    EXPECT_EQ(0, tv_cond_init(&cond, &mutex));
    // The flag the queue looks at; it stays false throughout. The thread reports its real state in
    // in_wait, which the queue does not know of.
    bool waiting = false;
    bool done = false;
    bool in_wait = false;
    int wakeups = 0;
    queue.Set_waiter(&mutex, &cond, &waiting);
    std::thread waiter([&] {
        EXPECT_EQ(0, tv_mutex_acquire(&mutex));
        while (!done) {
            in_wait = true;
            EXPECT_EQ(0, tv_cond_wait(&cond));
            in_wait = false;
            ++wakeups;
        }
        EXPECT_EQ(0, tv_mutex_release(&mutex));
    });
    auto asleep = [&] {
        EXPECT_EQ(0, tv_mutex_acquire(&mutex));
        const bool now = in_wait;
        EXPECT_EQ(0, tv_mutex_release(&mutex));
        return now;
    };
    for (int i = 0; i < 60000 && !asleep(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // If the thread were not yet waiting, a count of zero wake-ups would prove nothing.
    ASSERT_TRUE(asleep());
    auto item = Make("/busy");
    EXPECT_EQ(0, Add(queue, item));
    EXPECT_EQ(0, tv_mutex_acquire(&mutex));
    EXPECT_EQ(0, wakeups);
    done = true;
    EXPECT_EQ(0, tv_cond_signal(&cond));
    EXPECT_EQ(0, tv_mutex_release(&mutex));
    waiter.join();
    // Read without the mutex, which is fine once the thread has been joined.
    EXPECT_EQ(1, wakeups);
    EXPECT_EQ(0, tv_cond_destroy(&cond));
    EXPECT_EQ(0, tv_mutex_destroy(&mutex));
}

// A removal the watcher saw waits at the front until the folder has been
// quiet for the settle time, or until it has waited the longest it may;
// what a scan found, and every other change, goes at once. Each row queues
// its candidates at the given times (microseconds) and asks at `at`.
TEST(Candidates, AWatchedRemovalWaitsForTheFolderToBeQuiet) {
    constexpr int64_t kSettle = 1000, kHoldMax = 10000;
    struct Queued {
        int64_t at;
        uint32_t change;
        bool from_scan;
    };
    struct Row {
        const char* what;
        std::vector<Queued> queued;
        int64_t at;
        bool held;
    };
    // Held at 999, released at 1000. In the third row the last change came at 1800, so at 2500
    // only 700 have been quiet and the removal stays, though it is 2500 old itself. In the fourth,
    // 1900 - 900 = 1000 lets it go. In the fifth only 500 were quiet, but the front item has
    // waited the full 10000. In the last a creation is at the front, and the removal behind it
    // does not hold it back.
    const Row rows[] = {
        {"a removal just seen", {{0, C_REMOVE, false}}, kSettle - 1, true},
        {"a removal once the folder was quiet", {{0, C_REMOVE, false}}, kSettle, false},
        {"a removal while more changes come",
         {{0, C_REMOVE, false}, {900, C_REMOVE, false}, {1800, C_CREATE, false}},
         2500,
         true},
        {"the same, quiet since the last", {{0, C_REMOVE, false}, {900, C_REMOVE, false}}, 1900, false},
        {"a removal in a folder never quiet", {{0, C_REMOVE, false}, {9500, C_MODIFY, false}}, kHoldMax, false},
        {"a removal a scan found", {{0, C_REMOVE, true}}, 1, false},
        {"a creation", {{0, C_CREATE, false}, {1, C_REMOVE, false}}, 2, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        int64_t now = 0;
        Candidates queue("Candidates/hold", nullptr);
        // The queue reads its time through this function, so the test moves the clock by setting a
        // variable and never sleeps.
        queue.Hold_watched_removals(kSettle, kHoldMax, [&now] { return now; });
        for (const Queued& q : row.queued) {
            // Set before the add, so that the queue takes it as the time the change arrived.
            now = q.at;
            auto item = std::make_unique<Candidate_item>(q.change, 7, 1, "/", 0, FT_FILE, 0644, 0, 0, 0, 0, 0, 0,
                                                         Xattrs_ref(), "/f", "", false, q.from_scan);
            ASSERT_EQ(0, Add(queue, item));
        }
        now = row.at;
        EXPECT_EQ(row.held, queue.Front_held());
        Event_item* out = nullptr;
        EXPECT_EQ(row.held ? SYNC_ERR_NOTHING : 0, queue.Get_next(&out));
        EXPECT_EQ(row.held, out == nullptr);
        // When the item is held, out is still null and the delete does nothing.
        delete out;
        // Three queued and held leaves 3; two queued and one released leaves 1.
        EXPECT_EQ(row.queued.size() - (row.held ? 0 : 1), queue.Count()) << "a held removal stays queued";
    }
}

// Without the hold (a one-time session, whose removals a scan finds) a
// watched removal goes at once.
TEST(Candidates, WithoutTheHoldARemovalGoesAtOnce) {
    // Hold_watched_removals is not called here, so the hold is something a queue has to be given,
    // not its default.
    Candidates queue("Candidates/nohold", nullptr);
    auto item = Make("/f", FT_FILE, 0, C_REMOVE);
    ASSERT_EQ(0, Add(queue, item));
    EXPECT_FALSE(queue.Front_held());
    Event_item* out = nullptr;
    EXPECT_EQ(0, queue.Get_next(&out));
    delete out;
}
