// The statistics collector and the reporter: slot rules, the publishing
// thread, the callback contract, the event lines and the two statistics lines.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "SyncDebugLevel.h"
#include "sync_reporter.h"
#include "sync_stats.h"
#include "sync_types.h"
#include "tvplatform/tv_sem.h"

namespace {

// Waits until done() holds, polling; the bound only keeps a broken build from
// hanging the run.
template <class F>
bool Eventually(F done) {
    // At most 2000 waits of 5 ms, about 10 s. The condition is tested once more after the loop, so
    // a change during the last sleep still counts.
    for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
}

// What callbacks received, with the thread they ran on.
struct Received {
    // Guards the vectors, which the reporter's thread fills; count is atomic so that a test can
    // poll it without the lock.
    std::mutex lock;
    std::vector<std::string> calls;  // "<tag>:<type>"
    std::vector<std::thread::id> threads;
    std::vector<Sync_session_stats_t> stats;
    std::vector<std::string> pair_ids;
    std::atomic<int> count{0};
};

// Shared body of First and Second. There are two functions because a callback is deregistered by
// its function pointer, and the tag tells in calls which of them ran.
void Record(const char* tag, int32_t type, void* record, void* context) {
    auto* r = static_cast<Received*>(context);
    std::lock_guard<std::mutex> guard(r->lock);
    r->calls.push_back(std::string(tag) + ":" + std::to_string(type));
    r->threads.push_back(std::this_thread::get_id());
    if (type == SYNC_EVENT_SESSION_STATS) {
        auto* s = static_cast<Session_report_data*>(record);
        // Copies the block, as the reporter destroys the record after delivery and a kept pointer
        // would dangle.
        if (s && s->stats) r->stats.push_back(*s->stats);
        // Adds an entry even when the record has no statistics, so an index in pair_ids matches
        // the one in stats only while each record carries them.
        r->pair_ids.push_back(s && s->pair_id ? s->pair_id : "");
    }
    // Raised last, after the vectors are filled, so a test that sees count at 3 finds three calls
    // recorded.
    ++r->count;
}
void First(int32_t type, void* record, void* context) { Record("first", type, record, context); }
void Second(int32_t type, void* record, void* context) { Record("second", type, record, context); }

// A record that counts its destruction.
struct Counted : Report_data {
    // The counter is borrowed. It has to outlive the reporter, which may destroy records as late
    // as its own destructor; the tests therefore declare it outside the reporter's block.
    explicit Counted(std::atomic<int>* destroyed) : destroyed_(destroyed) {}
    ~Counted() override { ++*destroyed_; }
    std::atomic<int>* destroyed_;
};

int key_a, key_b;  // session keys: any address will do

// The start gate a thread posts once its body runs; a stop that came before
// would skip the body, so tests start threads through it.
class Gate {
public:
    // Starts at zero, so the wait in Start blocks until the thread posts.
    Gate() { EXPECT_EQ(0, tv_sem_init(&sem_, 0)); }
    ~Gate() { EXPECT_EQ(0, tv_sem_destroy(&sem_)); }
    tv_sem* Get() { return &sem_; }
    // The thread must have been constructed with this gate's Get(), or nothing posts and the wait
    // fails. A failed start skips the wait. Declare the gate before the thread object so that the
    // semaphore outlives it.
    bool Start(Thread_base& thread) { return thread.Start() == 0 && tv_sem_ntrywait(&sem_, 1, 20000) == 0; }

private:
    tv_sem sem_;
};

}  // namespace

TEST(SyncStats, ProgressSlots) {
    Sync_stats stats;
    ASSERT_TRUE(stats.Add_session(&key_a, "pair", "id1", "hash1", "<desc>"));
    // The values all differ, so two swapped slots show up. Pending comes last in each half of the
    // arguments (6 and 60), although it is second in the table below.
    stats.Set_progress(&key_a, 100, 2, 3, 4, 5, 6, 1000, 20, 30, 40, 50, 60);
    Sync_session_stats_t b;
    ASSERT_TRUE(stats.Copy_session_stats(&key_a, &b));
    // The sums are derived from the same call: problems add error, conflict and potential
    // conflict, 3 + 4 + 5 = 12 paths and 30 + 40 + 50 = 120 bytes.
    const std::vector<std::pair<int, uint64_t>> expected = {
        {SYNC_STAT_PATHS_TOTAL, 100},
        {SYNC_STAT_PATHS_PENDING, 6},
        {SYNC_STAT_PATHS_SYNCD, 2},
        {SYNC_STAT_PATHS_ERROR, 3},
        {SYNC_STAT_PATHS_CONFLICT, 4},
        {SYNC_STAT_PATHS_POTENTIAL_CONFLICT, 5},
        {SYNC_STAT_BYTES_TOTAL, 1000},
        {SYNC_STAT_BYTES_PENDING, 60},
        {SYNC_STAT_BYTES_SYNCD, 20},
        {SYNC_STAT_BYTES_ERROR, 30},
        {SYNC_STAT_BYTES_CONFLICT, 40},
        {SYNC_STAT_BYTES_POTENTIAL_CONFLICT, 50},
        {SYNC_STAT_SUM_PENDING, 6},
        {SYNC_STAT_SUM_PROBLEMS, 3 + 4 + 5},
        {SYNC_STAT_SUM_SYNCD, 2},
        {SYNC_STAT_SUM_PENDING_BYTES, 60},
        {SYNC_STAT_SUM_PROBLEM_BYTES, 30 + 40 + 50},
        {SYNC_STAT_SUM_SYNCD_BYTES, 20},
    };
    for (const auto& e : expected) EXPECT_EQ(b.v[e.first], e.second) << "slot " << e.first;
    // Slots from the first reserved one to the end must stay zero, so a write past the used range
    // is noticed.
    for (int slot = SYNC_STAT_RESERVED_FIRST; slot < SYNC_STAT_SLOTS; ++slot) EXPECT_EQ(b.v[slot], 0u);
}

TEST(SyncStats, ResultKinds) {
    struct Case {
        int32_t kind;
        int count_slot;  // -1: none
        int bytes_slot;  // -1: none
    };
    // Kinds 6 and 8 share the conflict slots, and 9 counts a directory without adding bytes. 10
    // and -1 lie just outside the known kinds and must change nothing.
    const Case cases[] = {
        {0, SYNC_STAT_RESULTS_XFR, SYNC_STAT_RESULT_BYTES_XFR},
        {1, SYNC_STAT_RESULTS_DEL, SYNC_STAT_RESULT_BYTES_DEL},
        {2, SYNC_STAT_RESULTS_DUP, SYNC_STAT_RESULT_BYTES_DUP},
        {3, SYNC_STAT_RESULTS_EXS, SYNC_STAT_RESULT_BYTES_EXS},
        {4, SYNC_STAT_RESULTS_SKP, SYNC_STAT_RESULT_BYTES_SKP},
        {5, SYNC_STAT_RESULTS_MOV, SYNC_STAT_RESULT_BYTES_MOV},
        {6, SYNC_STAT_RESULTS_CFL, SYNC_STAT_RESULT_BYTES_CFL},
        {7, SYNC_STAT_RESULTS_ERR, SYNC_STAT_RESULT_BYTES_ERR},
        {8, SYNC_STAT_RESULTS_CFL, SYNC_STAT_RESULT_BYTES_CFL},
        {9, SYNC_STAT_RESULTS_DIR, -1},
        {10, -1, -1},
        {-1, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // A new collector for each kind, since counts from earlier rows would otherwise add up in
        // the shared slots.
        Sync_stats stats;
        stats.Add_session(&key_a, "pair", "id", "hash", "");
        stats.Count_result(&key_a, c.kind, 77);
        Sync_session_stats_t b;
        ASSERT_TRUE(stats.Copy_session_stats(&key_a, &b));
        // Walks the whole range of result slots, not just the two expected ones, so a stray
        // increment fails too. This relies on the slots lying together, with the directory count
        // first and the conflict bytes last.
        for (int slot = SYNC_STAT_RESULTS_DIR; slot <= SYNC_STAT_RESULT_BYTES_CFL; ++slot) {
            // For kind 0 the transfer count must be 1, its bytes 77 and the rest 0. A -1 in the
            // table equals no slot, so for kind 10 all must be 0.
            const uint64_t want = slot == c.count_slot ? 1 : slot == c.bytes_slot ? 77 : 0;
            EXPECT_EQ(b.v[slot], want) << "slot " << slot;
        }
    }
}

TEST(SyncStats, SessionsComeAndGo) {
    Sync_stats stats;
    stats.Count_file_created(&key_a);  // nobody registered: ignored
    ASSERT_TRUE(stats.Add_session(&key_a, "a", "ida", "ha", ""));
    // A key can be registered once; the refused second add leaves the first entry in place, and
    // the count below is 2 with key_b.
    EXPECT_FALSE(stats.Add_session(&key_a, "a", "ida", "ha", ""));
    ASSERT_TRUE(stats.Add_session(&key_b, "b", "idb", "hb", ""));
    EXPECT_EQ(stats.Session_count(), 2);
    stats.Count_file_created(&key_a);
    stats.Count_file_created(&key_a);
    stats.Add_candidate_bytes(&key_a, 10);
    stats.Sub_candidate_bytes(&key_a, 4);
    stats.Set_in_queue(&key_a, 9);
    stats.Set_session_condition(&key_a, SESSION_RUNNING);
    stats.Count_transfer_done(&key_b);
    Sync_session_stats_t a, b;
    ASSERT_TRUE(stats.Copy_session_stats(&key_a, &a));
    ASSERT_TRUE(stats.Copy_session_stats(&key_b, &b));
    EXPECT_EQ(a.v[SYNC_STAT_NOTIFY_FILE_CREATED], 2u);
    // 10 added and 4 taken off leave 6, and the summary slot has to follow the detail slot.
    EXPECT_EQ(a.v[SYNC_STAT_CANDIDATE_BYTES], 6u);
    EXPECT_EQ(a.v[SYNC_STAT_SUM_CANDIDATE_BYTES], 6u);
    EXPECT_EQ(a.v[SYNC_STAT_IN_QUEUE], 9u);
    EXPECT_EQ(a.v[SYNC_STAT_SESSION_CONDITION], uint64_t(SESSION_RUNNING));
    // The transfer was counted for key_b, so this one must not see it.
    EXPECT_EQ(a.v[SYNC_STAT_TRANSFERS_DONE], 0u);
    EXPECT_EQ(b.v[SYNC_STAT_TRANSFERS_DONE], 1u);

    ASSERT_TRUE(stats.Remove_session(&key_a));
    EXPECT_FALSE(stats.Remove_session(&key_a));
    stats.Count_file_created(&key_a);
    // The count made after the removal found no session, and there is no block left to copy.
    EXPECT_FALSE(stats.Copy_session_stats(&key_a, &a));
    ASSERT_TRUE(stats.Add_session(&key_a, "a", "ida", "ha", ""));
    ASSERT_TRUE(stats.Copy_session_stats(&key_a, &a));
    EXPECT_EQ(a.v[SYNC_STAT_NOTIFY_FILE_CREATED], 0u);  // a fresh block
    // Takes no key: failed set-ups are counted for the collector as a whole, not for a session.
    stats.Count_failure();
    EXPECT_EQ(stats.Failed_setups(), 1u);
}

TEST(SyncStats, PublishesOnlyStartedSessions) {
    ScopedSyncDebugLevel level(0);
    Sync_stats stats;
    Gate gate;
    Sync_reporter reporter(&stats, 0, gate.Get());
    // The link goes both ways: the reporter was built with the collector, and the collector needs
    // the reporter to queue its statistics to.
    stats.Set_reporter(&reporter);
    Received got;
    reporter.Register_callback(First, &got);
    ASSERT_TRUE(gate.Start(reporter));
    EXPECT_EQ(stats.Interval_ms(), Sync_stats::DEFAULT_INTERVAL_MS);
    // Set before Start so that the first wait is short already; with the default of 2000 ms the
    // three cycles below would take seconds.
    stats.Set_interval_ms(5);
    ASSERT_TRUE(stats.Add_session(&key_a, "pair", "id-a", "hash-a", ""));
    stats.Count_full_scan(&key_a);
    ASSERT_EQ(stats.Start(), 0);

    // Three finished cycles show that the collector did run, so a count of zero means that the
    // session was passed over.
    ASSERT_TRUE(Eventually([&] { return stats.Cycles() >= 3; }));
    EXPECT_EQ(got.count.load(), 0);  // not started: nothing published

    stats.Set_session_started(&key_a, true);
    ASSERT_TRUE(Eventually([&] { return got.count.load() >= 2; }));
    // The collector stops first because it feeds the reporter; the other way round it could still
    // queue reports to a stopped one.
    EXPECT_EQ(0, stats.Stop());
    EXPECT_EQ(0, reporter.Stop());
    std::lock_guard<std::mutex> guard(got.lock);
    ASSERT_FALSE(got.stats.empty());
    EXPECT_EQ(got.pair_ids[0], "id-a");
    EXPECT_EQ(got.stats[0].v[SYNC_STAT_SCAN_FULL], 1u);
    EXPECT_EQ(got.calls[0], "first:" + std::to_string(SYNC_EVENT_SESSION_STATS));
}

TEST(SyncStats, StopWhileWaiting) {
    ScopedSyncDebugLevel level(1);
    LogCapture log(2, 1);
    tv_log_set_enabled(1);
    {
        // Holds the thread base's mutex for a moment: the thread keeps it
        // except while it waits.
        struct Probe : Sync_stats {
            using Sync_stats::Sync_stats;
            void Until_waiting() {
                // Useful only once the gate has opened: before the thread's body runs the mutex
                // may be free, and Lock would return without proving that the thread waits.
                mutex.Lock();
                mutex.Unlock();
            }
        };
        Gate gate;
        // The collector runs without a reporter here. The long interval makes it all but certain
        // that Stop finds the thread in its wait.
        Probe stats(nullptr, gate.Get());  // the default interval of 2000 ms
        ASSERT_TRUE(gate.Start(stats));
        stats.Until_waiting();
        EXPECT_EQ(0, stats.Stop());
        EXPECT_FALSE(stats.Is_running());
    }
    EXPECT_TRUE(log.Has("Sync stats thread started, reporting every 2000 msecs")) << log.Text();
    EXPECT_TRUE(log.Has("Sync_stats: Signalled to stop")) << log.Text();
    EXPECT_TRUE(log.Has("Stats collector thread ending")) << log.Text();
}

TEST(SyncReporter, CallbacksInRegistrationOrderOnTheReporterThread) {
    ScopedSyncDebugLevel level(2);  // the trace lines between keep the API lines from folding
    LogCapture log(2, 1);
    tv_log_set_enabled(1);
    Received got;
    {
        Gate gate;
        Sync_reporter reporter(nullptr, 0, gate.Get());
        reporter.Register_callback(First, &got);
        reporter.Register_callback(Second, &got);
        // First is registered a second time on purpose: registrations are not merged, so it runs
        // twice for one event.
        reporter.Register_callback(First, &got);
        ASSERT_TRUE(gate.Start(reporter));
        // Lends its address as the session pointer. No session is behind it, so the reporter may
        // print the pointer but not follow it.
        int session_object = 0;
        auto* ready = new Session_report_data(reinterpret_cast<Sync_session*>(&session_object), "id1", "h1", "pairA",
                                              "push", "/l", "/r", "u", "10.0.0.1");
        reporter.Queue_report(SYNC_EVENT_SESSION_READY, ready);
        // All three calls must be over before First is deregistered, or it could miss the event
        // still in the queue.
        ASSERT_TRUE(Eventually([&] { return got.count.load() == 3; }));
        // One call removes both registrations of First, which leaves just "second" for the idle
        // event.
        reporter.Deregister_callback(First);
        reporter.Queue_report(SYNC_EVENT_SESSION_IDLE, new Session_report_data(nullptr, "id1", "h1", "pairA"));
        // Needs no wait before it, as Stop returns after the queued idle event was delivered.
        EXPECT_EQ(0, reporter.Stop());
    }
    const std::string ready = std::to_string(SYNC_EVENT_SESSION_READY);
    const std::string idle = std::to_string(SYNC_EVENT_SESSION_IDLE);
    EXPECT_EQ(got.calls,
              (std::vector<std::string>{"first:" + ready, "second:" + ready, "first:" + ready, "second:" + idle}));
    for (const auto& id : got.threads) EXPECT_NE(id, std::this_thread::get_id());
    // The API line is written for each callback call, three here, while the event line further
    // down appears once for the event.
    EXPECT_EQ(log.Count("SYNC API SESSION READY s=0x"), 3) << log.Text();
    EXPECT_TRUE(log.Has("SYNC SESSION READY id=id1 name=pairA op=push snapdb=0 local=/l dest=/r peer=10.0.0.1 user=u"));
    EXPECT_EQ(log.Count("SYNC SESSION READY id=id1"), 1);
}

TEST(SyncReporter, EventLines) {
    ScopedSyncDebugLevel level(2);
    LogCapture log(2, 1);
    tv_log_set_enabled(1);
    {
        Gate gate;
        Sync_reporter reporter(nullptr, 0, gate.Get());
        // The reports are queued before the thread starts and Stop follows at once, so the lines
        // checked below also depend on the queue being drained on the way out. No callback is
        // registered in this test.
        reporter.Queue_report(SYNC_EVENT_SESSION_STARTUP_ERROR, new Session_error_report_data("boom", "pairX", 45072));
        reporter.Queue_report(99, new Report_data("x"));
        reporter.Queue_report(SYNC_EVENT_INSTANCE_READY, new Report_data("mode=client version=1"));
        // A null record is accepted into the queue; it ends in the "Invalid report node" line and
        // the reports after it are still handled.
        reporter.Queue_report(SYNC_EVENT_SESSION_IDLE, nullptr);
        // The braces zero the fields left unset, which is why the directory's line shows nid=0 and
        // mtime=0 and has no message. The strings are heap copies that the test does not free
        // after handing dir over.
        auto* dir = new Sync_file_sync_stats{};
        dir->path = strdup("/d");
        dir->type = strdup("dir");
        // Set, like the checksum, to show that a directory's line ignores both: it prints size=0
        // and no cksum.
        dir->size = 4096;
        dir->checksum = strdup("abcdefabcdef");
        dir->status = strdup("SYNCHRONIZED");
        reporter.Queue_report(SYNC_EVENT_FILE_SYNC_RESULT, new File_report_data(nullptr, "id1", "h1", "p", dir));
        auto* file = new Sync_file_sync_stats{};
        file->path = strdup("/f");
        file->type = strdup("file");
        file->size = 12;
        file->mtime = 5;
        file->nid = 7;
        file->checksum = strdup("abcdefabcdef");
        file->message = strdup("note");
        file->status = strdup("SYNCHRONIZED");
        reporter.Queue_report(SYNC_EVENT_FILE_SYNC_RESULT, new File_report_data(nullptr, "id1", "h1", "p", file));
        ASSERT_TRUE(gate.Start(reporter));
        EXPECT_EQ(0, reporter.Stop());
    }
    // the startup error has its API line only when a callback runs; its
    // event has no line of its own
    EXPECT_FALSE(log.Has("boom")) << log.Text();
    // An unknown type is named by its number and queued like the others.
    EXPECT_TRUE(log.Has("Queuing new report of type Unknown Report_event_type_e 99")) << log.Text();
    EXPECT_TRUE(log.Has("SYNC INIT mode=client version=1"));
    EXPECT_TRUE(log.Has("Invalid report node"));
    EXPECT_TRUE(log.Has("SYNC FILE STOP id=id1 name=p path=\"/d\" type=dir nid=0 mtime=0 size=0 status=SYNCHRONIZED"))
        << log.Text();
    // A file's line, unlike the directory's, carries its real size, its checksum and its message.
    EXPECT_TRUE(
        log.Has("SYNC FILE STOP id=id1 name=p path=\"/f\" type=file nid=7 mtime=5 size=12 "
                "cksum=abcdefabcdef message=note status=SYNCHRONIZED"))
        << log.Text();
}

// A session that ended on an error (a write to its peer timed out) is no
// session that went well: its stop line says so, with the code.
TEST(SyncReporter, TheStopLineSaysHowTheSessionEnded) {
    ScopedSyncDebugLevel level(0);
    LogCapture log(2, 1);
    tv_log_set_enabled(1);
    // The code appears in the line only when it is not zero. Neither the reporter nor the records
    // are given statistics, and paths and xfers show "-".
    const struct {
        const char* id;
        int32_t ended;
        const char* line;
    } cases[] = {
        {"ok1", 0, "SYNC SESSION STOP id=ok1 name=pairA status=ok paths=- xfers=-"},
        {"bad1", 45067, "SYNC SESSION STOP id=bad1 name=pairA status=error code=45067 paths=- xfers=-"},
    };
    {
        Gate gate;
        Sync_reporter reporter(nullptr, 0, gate.Get());
        for (const auto& c : cases) {
            auto* closed = new Session_report_data(nullptr, c.id, "h1", "pairA");
            // Has to be set before the record is queued, since from then on it belongs to the
            // reporter.
            closed->ended_code = c.ended;
            reporter.Queue_report(SYNC_EVENT_SESSION_CLOSED, closed);
        }
        ASSERT_TRUE(gate.Start(reporter));
        EXPECT_EQ(0, reporter.Stop());
    }
    for (const auto& c : cases) EXPECT_TRUE(log.Has(c.line)) << c.line << "\n" << log.Text();
    EXPECT_FALSE(log.Has("id=bad1 name=pairA status=ok")) << log.Text();
}

TEST(SyncReporter, StartupErrorApiLine) {
    ScopedSyncDebugLevel level(0);
    LogCapture log(2, 1);
    tv_log_set_enabled(1);
    Received got;
    {
        Gate gate;
        Sync_reporter reporter(nullptr, 0, gate.Get());
        // The registered callback is what makes the difference to EventLines, where the same
        // report leaves no line with its text.
        reporter.Register_callback(First, &got);
        reporter.Queue_report(SYNC_EVENT_SESSION_STARTUP_ERROR, new Session_error_report_data("boom", "pairX", 45072));
        ASSERT_TRUE(gate.Start(reporter));
        EXPECT_EQ(0, reporter.Stop());
    }
    // Built with the same %p conversion because the text for a null pointer depends on the C
    // library, such as "(nil)" in glibc.
    char expected[128];
    std::snprintf(expected, sizeof expected, "SYNC API SESSION CLOSED (STARTUP_ERROR) s=%p n=n/a",
                  static_cast<void*>(nullptr));
    EXPECT_TRUE(log.Has(expected)) << log.Text();
    EXPECT_EQ(got.count.load(), 1);
}

TEST(SyncReporter, QueuedEventsDeliveredBeforeStopAndFreedAtDestruction) {
    ScopedSyncDebugLevel level(0);
    Received got;
    std::atomic<int> destroyed{0};
    {
        Gate gate;
        Sync_reporter reporter(nullptr, 0, gate.Get());
        reporter.Register_callback(First, &got);
        ASSERT_TRUE(gate.Start(reporter));
        for (int i = 0; i < 500; ++i) reporter.Queue_report(SYNC_EVENT_SESSION_IDLE, new Counted(&destroyed));
        // Stop must not return before the backlog is worked off, so both counters can be read
        // right after it without polling.
        EXPECT_EQ(0, reporter.Stop());
        EXPECT_EQ(got.count.load(), 500);
        // Checked inside the block: the records are freed after their delivery, not kept until the
        // reporter is destroyed.
        EXPECT_EQ(destroyed.load(), 500);
    }
    Received none;
    std::atomic<int> left{0};
    {
        Sync_reporter reporter(nullptr, 0);  // never started
        reporter.Register_callback(First, &none);
        for (int i = 0; i < 7; ++i) reporter.Queue_report(SYNC_EVENT_SESSION_IDLE, new Counted(&left));
        EXPECT_EQ(reporter.Queue_length(), 7u);
    }
    // The reporter's destructor frees the 7 records still queued, and the next check shows that it
    // does so without calling the callback.
    EXPECT_EQ(left.load(), 7);
    EXPECT_EQ(none.count.load(), 0);
}

// A reporter whose stop is raised before its thread's body begins, as when
// an instance is terminated right after it started.
class Reporter_stopped_first : public Sync_reporter {
public:
    using Sync_reporter::Sync_reporter;
    // Sets just the flag, as there is no thread to wait for.
    void Raise_stop() { stop_requested.store(true); }
};

TEST(SyncReporter, AStopBeforeTheThreadBeganStillDeliversWhatWasQueued) {
    ScopedSyncDebugLevel level(0);
    LogCapture log(2, 1);
    tv_log_set_enabled(1);
    Received got;
    std::atomic<int> destroyed{0};
    {
        Reporter_stopped_first reporter(nullptr, 0);
        reporter.Register_callback(First, &got);
        reporter.Queue_report(SYNC_EVENT_INSTANCE_READY, new Report_data("mode=client version=1"));
        reporter.Queue_report(SYNC_EVENT_SESSION_IDLE, new Counted(&destroyed));
        reporter.Raise_stop();
        // the new thread's entry, run here so that the stop surely came first
        EXPECT_EQ(nullptr, Thread_base::Thread_entry(&reporter));
        // Checked before the reporter is destroyed, so the queue was emptied by delivery and not
        // by the destructor.
        EXPECT_EQ(reporter.Queue_length(), 0u);
    }
    EXPECT_EQ(got.calls, (std::vector<std::string>{"first:" + std::to_string(SYNC_EVENT_INSTANCE_READY),
                                                   "first:" + std::to_string(SYNC_EVENT_SESSION_IDLE)}));
    EXPECT_EQ(destroyed.load(), 1);
    EXPECT_TRUE(log.Has("SYNC INIT mode=client version=1")) << log.Text();
}

TEST(SyncReporter, StatisticsLines) {
    Sync_session_stats_t b{};
    // Each slot holds its own index, so a number in the expected text is the slot printed there:
    // "i/o=66/65" means that slot 66 comes before 65. Slots 50, 51 and 54 are in neither line.
    for (int i = 0; i < SYNC_STAT_SLOTS; ++i) b.v[i] = static_cast<uint64_t>(i);
    EXPECT_EQ(Sync_reporter::Format_stats_line("I", "N", b),
              "SYNC SESSION STATS id=I name=N scan f/u/f/d/s/l/e=0/1/2/3/4/5/6 "
              "notifier fn/fc/fd/fm/dn/dd/dm/sn/sd/sm=7/8/9/10/11/12/13/14/15/16 "
              "candidates fa/fr/fd/fa/da/dr/dd/da=17/18/19/20/21/22/23/24 "
              "msgssent mrq/crq/cnc/mrp/crp/crs=25/26/27/28/29/30 msgsrecd mrq/crq/cnc/mrp/crp/crs=31/32/33/34/35/36 "
              "transfers s/d/f=62/63/64 queues cn/coi/coo/cki/cko/si/ri/ro/i/o=49/52/53/55/56/57/58/59/66/65 "
              "progress t/p/s/e/c/pc=37/38/39/40/41/42 bytes t/p/s/e/c/pc=43/44/45/46/47/48");
    // The counts have nine names (67 to 75) but the bytes eight (76 to 83), because directories
    // have no byte total.
    EXPECT_EQ(Sync_reporter::Format_prog_line("I", "N", b),
              "SYNC SESSION PROG id=I name=N progress dir/xfr/dup/exs/skp/del/mov/err/cfl=67/68/69/70/71/72/73/74/75 "
              "bytes xfr/dup/exs/skp/del/mov/err/cfl=76/77/78/79/80/81/82/83 xfer push/pull=60/61");
    std::ostringstream names;
    // Returns the stream it was given, which lets the separator be chained on.
    Print_report_event_type(names, SYNC_EVENT_FILE_SYNC_RESULT) << "|";
    Print_report_event_type(names, 99);
    EXPECT_EQ(names.str(), "SYNC_EVENT_FILE_SYNC_RESULT|Unknown Report_event_type_e 99");
}
