// Mutex misuse checks, condition waits and broadcasts, semaphores with
// multi-unit timed waits, and threads, exercised with real threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <string>

#include "LogCapture.h"
#include "elapsed_ms.h"
#include "tvplatform/tv_log.h"
#include "tvplatform/tv_mutex.h"
#include "tvplatform/tv_sem.h"
#include "tvplatform/tv_thread.h"
#include "tvplatform/tv_time.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs fn on a tv_thread; join() waits for it.
template <typename F>
struct Runner {
    // The thread starts inside the constructor and keeps this pointer, so a Runner must stay at
    // its address and be joined before it goes out of scope. The function is copied into fn before
    // the thread is created.
    explicit Runner(F f) : fn(f) { EXPECT_EQ(TV_OK, tv_thread_create(&t, &Runner::Main, this)); }
    // Static because tv_thread_create takes a plain function with one pointer argument; the object
    // travels through that argument.
    static void* Main(void* self) {
        static_cast<Runner*>(self)->fn();
        return nullptr;
    }
    // Call once per Runner: joining an already joined thread returns TV_EINVAL and would fail the
    // expectation.
    void join() { EXPECT_EQ(TV_OK, tv_thread_join(&t)); }
    F fn;
    tv_thread t{};
};

// True when another thread manages to take m within ms milliseconds. The
// helper thread always gets the mutex in the end; the caller must make it
// free (release) before joining, which this function does not do.
struct Contender {
    // Inside the lambda this->m is needed, as the parameter m is not captured. The flag is raised
    // while the mutex is still held, so a true value means the acquire succeeded, not that the
    // release has happened.
    explicit Contender(tv_mutex* m)
        : m(m), runner([this] {
              if (tv_mutex_acquire(this->m) == TV_OK) {
                  got = true;
                  EXPECT_EQ(0, tv_mutex_release(this->m));
              }
          }) {}
    // Polls about once a millisecond and returns as soon as the flag is up, so a long limit costs
    // nothing on success. After a false result the helper thread is still trying, and the function
    // can be called again.
    bool GotWithin(int ms) {
        auto start = Clock::now();
        while (!got && MsSince(start) < ms) {
            EXPECT_EQ(0, tv_sleep_ms(1));
        }
        return got;
    }
    tv_mutex* m;
    std::atomic<bool> got{false};
    // Declared last on purpose: members are initialised in declaration order, and the thread
    // begins using m and got as soon as runner is built.
    Runner<std::function<void()>> runner;
};

TEST(Mutex, OwnerAcquiringTwice) {
    // A refused second acquire adds no hold, so one release frees the non-recursive mutex. The
    // recursive one counts both acquires and needs two.
    struct {
        bool recursive;
        tv_err_t second;
        int releases;
        const char* message;
    } cases[] = {
        {false, TV_EEXIST, 1, "ERR tv_mutex_acquire: attempt to reacquire non-recursive mutex.  Aborting."},
        {true, TV_OK, 2, nullptr},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.recursive ? "recursive" : "non-recursive");
        tv_mutex m;
        ASSERT_EQ(TV_OK, c.recursive ? tv_mutex_init_recursive(&m) : tv_mutex_init(&m));
        ASSERT_EQ(TV_OK, tv_mutex_acquire(&m));
        LogCapture log;
        EXPECT_EQ(c.second, tv_mutex_acquire(&m));
        std::string out = log.Text();
        if (c.message) {
            // The misuse line, then a back-trace of the offending caller.
            size_t at = out.find(c.message);
            EXPECT_NE(std::string::npos, at) << out;
            // The search starts at the misuse line, so the back-trace must come after it, not
            // merely appear somewhere in the log.
            EXPECT_NE(std::string::npos, out.find("Backtrace", at)) << out;
        } else {
            EXPECT_EQ(std::string::npos, out.find("tv_mutex_acquire")) << out;
        }

        // Held until the last needed release, free right after it.
        for (int i = 0; i < c.releases - 1; i++) EXPECT_EQ(TV_OK, tv_mutex_release(&m));
        // At this point one hold is left in both cases: the loop above ran zero times for the
        // non-recursive mutex and once for the recursive one. The contender must therefore stay
        // blocked until the next release.
        Contender other(&m);
        EXPECT_FALSE(other.GotWithin(50));
        EXPECT_EQ(TV_OK, tv_mutex_release(&m));
        EXPECT_TRUE(other.GotWithin(2000));
        // The contender still has to release the mutex after setting its flag, so the join must
        // come before the destroy.
        other.runner.join();
        EXPECT_EQ(TV_OK, tv_mutex_destroy(&m));
    }
}

TEST(Mutex, ReleaseByNonOwnerIsRefusedAndLeavesItHeld) {
    for (bool recursive : {false, true}) {
        SCOPED_TRACE(recursive ? "recursive" : "non-recursive");
        tv_mutex m;
        ASSERT_EQ(TV_OK, recursive ? tv_mutex_init_recursive(&m) : tv_mutex_init(&m));
        ASSERT_EQ(TV_OK, tv_mutex_acquire(&m));
        // Starts at a value the refused release does not return, so a thread that did not run
        // cannot pass. The join below makes it fine to read the plain variable here.
        tv_err_t from_other = -1;
        LogCapture log;
        Runner<std::function<void()>> r([&] { from_other = tv_mutex_release(&m); });
        r.join();
        std::string out = log.Text();
        EXPECT_EQ(1, from_other);
        EXPECT_NE(std::string::npos, out.find("ERR Attempt to release mutex by non-owner thread")) << out;
        EXPECT_EQ(tv_thread_self_id(), m.owner);

        Contender other(&m);
        EXPECT_FALSE(other.GotWithin(50));
        EXPECT_EQ(TV_OK, tv_mutex_release(&m));
        other.runner.join();
        // Checked after the join, so no time limit is needed: by then the contender has finished
        // its acquire and release.
        EXPECT_TRUE(other.got);
        EXPECT_EQ(0, tv_mutex_destroy(&m));
    }
}

// Covers a mutex that was not yet acquired and one already released. A refusal returns 1 and does
// no damage: the acquire after the first one still works, and the owner stays 0, which stands for
// no holder.
TEST(Mutex, ReleaseOfAFreeMutexIsRefused) {
    tv_mutex m;
    ASSERT_EQ(TV_OK, tv_mutex_init(&m));
    EXPECT_EQ(1, tv_mutex_release(&m));
    ASSERT_EQ(TV_OK, tv_mutex_acquire(&m));
    EXPECT_EQ(TV_OK, tv_mutex_release(&m));
    EXPECT_EQ(1, tv_mutex_release(&m));
    EXPECT_EQ(0u, m.owner);
    EXPECT_EQ(0, tv_mutex_destroy(&m));
}

TEST(Mutex, CreateFreeAndNullArguments) {
    tv_mutex* m = nullptr;
    ASSERT_EQ(TV_OK, tv_mutex_create(&m));
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(0, m->recursive);
    EXPECT_EQ(TV_OK, tv_mutex_acquire(m));
    EXPECT_EQ(TV_OK, tv_mutex_release(m));
    EXPECT_EQ(TV_OK, tv_mutex_switch_to_mutex(m));
    EXPECT_EQ(1, m->switched);
    // Freeing takes the address of the pointer so that it can clear it, which is what makes the
    // repeated call below harmless.
    tv_mutex_free(&m);
    EXPECT_EQ(nullptr, m);
    tv_mutex_free(&m);  // already null: nothing

    EXPECT_EQ(TV_EINVAL, tv_mutex_create(nullptr));
    EXPECT_EQ(TV_EINVAL, tv_mutex_acquire(nullptr));
    EXPECT_EQ(TV_EINVAL, tv_mutex_release(nullptr));
    EXPECT_EQ(TV_EINVAL, tv_cond_init(nullptr, nullptr));
}

// Mutual exclusion under contention: a plain counter stays exact.
TEST(Mutex, SerialisesThreads) {
    tv_mutex m;
    EXPECT_EQ(0, tv_mutex_init(&m));
    // Deliberately not atomic: if two threads were ever inside the lock together, increments could
    // be lost and the total would fall short of 3 * 20000. The three runners copy the lambda, but
    // its reference captures share one mutex and one counter.
    long counter = 0;
    auto work = [&] {
        for (int i = 0; i < 20000; i++) {
            EXPECT_EQ(0, tv_mutex_acquire(&m));
            counter++;
            EXPECT_EQ(0, tv_mutex_release(&m));
        }
    };
    Runner<std::function<void()>> a(work), b(work), c(work);
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(60000, counter);
    EXPECT_EQ(0, tv_mutex_destroy(&m));
}

// The mutex is set up first because tv_cond_init binds the condition to it, and torn down last for
// the same reason. Each test must leave m released.
struct CondFixture : ::testing::Test {
    void SetUp() override {
        ASSERT_EQ(TV_OK, tv_mutex_init(&m));
        ASSERT_EQ(TV_OK, tv_cond_init(&c, &m));
    }
    void TearDown() override {
        EXPECT_EQ(0, tv_cond_destroy(&c));
        EXPECT_EQ(0, tv_mutex_destroy(&m));
    }
    // Read atomically because the tests poll it without holding the mutex while other threads
    // enter and leave waits.
    int Waiters() { return __atomic_load_n(&c.waiters, __ATOMIC_SEQ_CST); }
    // Lets a test signal only after its threads are really waiting, since a signal without waiters
    // is lost. The ASSERT leaves this helper, not the calling test.
    void WaitForWaiters(int n) {
        auto start = Clock::now();
        while (Waiters() < n && MsSince(start) < 5000) {
            EXPECT_EQ(0, tv_sleep_ms(1));
        }
        ASSERT_EQ(n, Waiters());
    }
    tv_mutex m;
    tv_cond c;
};

TEST_F(CondFixture, InitBindsTheMutex) {
    EXPECT_EQ(1, m.switched);
    EXPECT_EQ(&m, c.mutex);
}

TEST_F(CondFixture, TimeOutsWithoutSignal) {
    // A non-negative sec selects the time-value form, otherwise ms is used. Microseconds are cut
    // to whole milliseconds, so 1500 us has a lower bound of 1, not 1.5. The upper bound adds a
    // second of slack for a slow machine.
    struct {
        const char* name;
        long long sec;
        int usec;
        long ms;  // used when sec < 0
        long long min_ms;
    } cases[] = {
        {"1500 us counts as 1 ms", 0, 1500, 0, 1},
        {"whole seconds and ms", 0, 30000, 0, 30},
        {"ms form", -1, 0, 25, 25},
        {"zero ms polls", -1, 0, 0, 0},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.name);
        // The wait must be entered with the mutex held; without it the call returns TV_EINVAL
        // instead of timing out.
        ASSERT_EQ(TV_OK, tv_mutex_acquire(&m));
        auto start = Clock::now();
        tv_err_t rc;
        if (k.sec >= 0) {
            tv_timeval t{k.sec, k.usec};
            rc = tv_cond_timedwait(&c, &t);
        } else {
            rc = tv_cond_timedwait_ms(&c, k.ms);
        }
        long long took = MsSince(start);
        EXPECT_EQ(TV_ETIMEDOUT, rc);
        EXPECT_GE(took, k.min_ms);
        EXPECT_LT(took, k.min_ms + 1000);
        // The mutex is held again after a time-out.
        EXPECT_EQ(tv_thread_self_id(), m.owner);
        EXPECT_EQ(TV_OK, tv_mutex_release(&m));
    }
}

// Null time-out, -1 ms, the infinite time value and time-outs too long to
// count in milliseconds all wait past any short limit, until signalled.
TEST_F(CondFixture, UnlimitedWaitsEndOnSignal) {
    const tv_timeval infinite{TV_TIME_INFINITE_SEC, 999999};
    // Multiplying this many seconds by 1000 would overflow 64 bits. The next value, 3000000 s, is
    // 3000000000 ms, which fits 64 bits but is above the signed 32-bit maximum of 2147483647.
    const tv_timeval huge{INT64_MAX / 2, 0};
    const tv_timeval beyondMs{INT64_C(3000000), 0};  // ~35 days: past the longest single wait
    const std::function<tv_err_t()> forms[] = {
        [&] { return tv_cond_timedwait(&c, nullptr); },
        [&] { return tv_cond_timedwait_ms(&c, -1); },
        [&] { return tv_cond_wait(&c); },
        [&] { return tv_cond_timedwait(&c, &infinite); },
        [&] { return tv_cond_timedwait(&c, &huge); },
        [&] { return tv_cond_timedwait(&c, &beyondMs); },
    };
    for (int form = 0; form < static_cast<int>(std::size(forms)); form++) {
        SCOPED_TRACE(form);
        // Guarded by m. The waiter tests it in a loop, so a wake-up without the flag just waits
        // again, while an error code ends the loop and is kept in rc for the check after the join.
        bool ready = false;
        tv_err_t rc = -1;
        long long waited = 0;
        Runner<std::function<void()>> waiter([&] {
            EXPECT_EQ(0, tv_mutex_acquire(&m));
            auto start = Clock::now();
            while (!ready) {
                rc = forms[form]();
                if (rc) break;
            }
            waited = MsSince(start);
            EXPECT_EQ(0, tv_mutex_release(&m));
        });
        WaitForWaiters(1);
        // The waiter's clock started before it was counted as waiting, so it should measure at
        // least these 60 ms; the check for 50 leaves room for rounding.
        EXPECT_EQ(0, tv_sleep_ms(60));
        EXPECT_EQ(0, tv_mutex_acquire(&m));
        // Set under the mutex, so the waiter cannot test the flag and then miss the signal. It
        // resumes once the mutex is released below.
        ready = true;
        EXPECT_EQ(TV_OK, tv_cond_signal(&c));
        EXPECT_EQ(0, tv_mutex_release(&m));
        waiter.join();
        EXPECT_EQ(TV_OK, rc);
        EXPECT_GE(waited, 50);
    }
}

// One signal releases one waiter; a broadcast releases all that remain.
TEST_F(CondFixture, SignalWakesOneBroadcastWakesAll) {
    // Protected by m, and each thread uses up one ticket on its way out. The separate woken count
    // is atomic because the test polls it without the lock.
    int tickets = 0;
    std::atomic<int> woken{0};
    auto wait_for_ticket = [&] {
        EXPECT_EQ(0, tv_mutex_acquire(&m));
        while (tickets == 0) {
            EXPECT_EQ(0, tv_cond_wait(&c));
        }
        tickets--;
        woken++;
        EXPECT_EQ(0, tv_mutex_release(&m));
    };
    Runner<std::function<void()>> a(wait_for_ticket), b(wait_for_ticket), d(wait_for_ticket);
    WaitForWaiters(3);

    EXPECT_EQ(0, tv_mutex_acquire(&m));
    tickets = 1;
    EXPECT_EQ(TV_OK, tv_cond_signal(&c));
    EXPECT_EQ(0, tv_mutex_release(&m));
    auto start = Clock::now();
    while (woken < 1 && MsSince(start) < 5000) {
        EXPECT_EQ(0, tv_sleep_ms(1));
    }
    // Gives the other threads time to settle before the counts are read: one has passed with the
    // single ticket, and two must still be counted as waiting.
    EXPECT_EQ(0, tv_sleep_ms(50));
    EXPECT_EQ(1, woken.load());
    EXPECT_EQ(2, Waiters());

    EXPECT_EQ(0, tv_mutex_acquire(&m));
    // One ticket for each thread left. Both must be woken by the single broadcast, or one of the
    // joins below would not return.
    tickets = 2;
    EXPECT_EQ(TV_OK, tv_cond_broadcast(&c));
    EXPECT_EQ(0, tv_mutex_release(&m));
    a.join();
    b.join();
    d.join();
    EXPECT_EQ(3, woken.load());
    EXPECT_EQ(0, Waiters());
}

TEST_F(CondFixture, SignalAndBroadcastWithoutWaitersReturnAtOnce) {
    auto start = Clock::now();
    EXPECT_EQ(TV_OK, tv_cond_signal(&c));
    EXPECT_EQ(TV_OK, tv_cond_broadcast(&c));
    EXPECT_LT(MsSince(start), 10000);  // returns, never blocks: generous for a busy machine
    // Nothing was stored up: a later wait still times out.
    EXPECT_EQ(0, tv_mutex_acquire(&m));
    EXPECT_EQ(TV_ETIMEDOUT, tv_cond_timedwait_ms(&c, 10));
    EXPECT_EQ(0, tv_mutex_release(&m));
}

TEST_F(CondFixture, WaitWithoutHoldingTheMutexIsRefused) {
    EXPECT_EQ(TV_EINVAL, tv_cond_timedwait_ms(&c, 10));
    EXPECT_EQ(TV_EINVAL, tv_cond_wait(nullptr));
}

TEST(Semaphore, MultiUnitTimedWait) {
    // Units are taken as they become available and are not given back on a time-out: with 2
    // present and 3 asked, both are used, the wait for the third runs out, and 0 are left. The
    // lower bound of 95 for a 100 ms time-out tolerates clock rounding. Asking for no units
    // succeeds even on an empty semaphore.
    struct {
        const char* name;
        int initial;
        int units;
        long timeout_ms;
        tv_err_t rc;
        long long min_ms, max_ms;
        int left;  // count afterwards
    } cases[] = {
        // Waits that must not use up their time-out get a long one, so a busy
        // machine cannot push an immediate answer past the bound.
        {"two of three, then the time-out", 2, 3, 100, TV_EWOULDBLOCK, 95, 5000, 0},
        {"all there", 3, 3, 20000, TV_OK, 0, 10000, 0},
        {"zero time-out still takes what is there", 1, 1, 0, TV_OK, 0, 10000, 0},
        {"zero time-out on an empty semaphore", 0, 1, 0, TV_EWOULDBLOCK, 0, 10000, 0},
        {"no units asked", 0, 0, 20000, TV_OK, 0, 10000, 0},
        {"fewer than there are", 5, 2, 20000, TV_OK, 0, 10000, 3},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.name);
        tv_sem s;
        ASSERT_EQ(TV_OK, tv_sem_init(&s, k.initial));
        auto start = Clock::now();
        EXPECT_EQ(k.rc, tv_sem_ntrywait(&s, k.units, k.timeout_ms));
        long long took = MsSince(start);
        EXPECT_GE(took, k.min_ms);
        EXPECT_LE(took, k.max_ms);
        EXPECT_EQ(k.left, s.count);
        EXPECT_EQ(TV_OK, tv_sem_destroy(&s));
    }
}

// One of the two units is there at the start and the other arrives after about 30 ms. Finishing
// under 4000 ms shows that the post ended the wait, not the 5000 ms time-out.
TEST(Semaphore, PostFromAnotherThreadCompletesTheWait) {
    tv_sem s;
    ASSERT_EQ(TV_OK, tv_sem_init(&s, 1));
    Runner<std::function<void()>> poster([&] {
        EXPECT_EQ(0, tv_sleep_ms(30));
        EXPECT_EQ(0, tv_sem_post(&s));
    });
    auto start = Clock::now();
    EXPECT_EQ(TV_OK, tv_sem_ntrywait(&s, 2, 5000));
    EXPECT_LT(MsSince(start), 4000);
    // The poster may still be inside tv_sem_post when the wait returns, so it is joined before the
    // semaphore is destroyed.
    poster.join();
    EXPECT_EQ(0, tv_sem_destroy(&s));
}

TEST(Semaphore, LimitsAndLifecycle) {
    tv_sem s;
    for (int bad : {-1, TV_SEM_MAX_COUNT + 1}) EXPECT_EQ(TV_EINVAL, tv_sem_init(&s, bad)) << bad;
    EXPECT_EQ(TV_EINVAL, tv_sem_init(nullptr, 0));

    // One below the limit, so the first post reaches the maximum and succeeds, and the second is
    // refused with the count unchanged.
    ASSERT_EQ(TV_OK, tv_sem_init(&s, TV_SEM_MAX_COUNT - 1));
    EXPECT_EQ(TV_OK, tv_sem_post(&s));
    LogCapture log;
    EXPECT_EQ(TV_ERANGE, tv_sem_post(&s));
    std::string out = log.Text();
    EXPECT_NE(std::string::npos, out.find("tv_sem_post, ReleaseSemaphore failed, err=122")) << out;
    EXPECT_EQ(TV_SEM_MAX_COUNT, s.count);

    EXPECT_EQ(TV_OK, tv_sem_destroy(&s));
    // The destroyed semaphore is still a local variable, so it can be examined and passed in
    // again. Later calls must answer TV_EBADF rather than act on it.
    EXPECT_EQ(-1, s.valid);
    EXPECT_EQ(TV_EBADF, tv_sem_destroy(&s));
    EXPECT_EQ(TV_EBADF, tv_sem_post(&s));
    EXPECT_EQ(TV_EBADF, tv_sem_ntrywait(&s, 1, 0));
}

// Allocated with malloc, like the set that holds it, because the test hands the whole set to
// tv_sem_free_set and frees nothing itself.
tv_sem* NewSem(int count) {
    auto* s = static_cast<tv_sem*>(malloc(sizeof(tv_sem)));
    EXPECT_EQ(TV_OK, tv_sem_init(s, count));
    return s;
}

TEST(SemaphoreSet, TakeWaitsForAnItemAndKeepsTheLock) {
    auto* set = static_cast<tv_sem_set*>(malloc(sizeof(tv_sem_set)));
    // A count of 1 means the lock is free. Finding 1 again after each take shows that the lock was
    // given back.
    set->lock = NewSem(1);
    set->spare = NewSem(0);
    set->item = NewSem(0);

    EXPECT_EQ(TV_OK, tv_sem_set_put(set));
    EXPECT_EQ(TV_OK, tv_sem_set_take(set));
    EXPECT_EQ(1, set->lock->count);
    EXPECT_EQ(0, set->item->count);

    std::atomic<bool> taken{false};
    Runner<std::function<void()>> taker([&] {
        EXPECT_EQ(TV_OK, tv_sem_set_take(set));
        taken = true;
    });
    // With item at 0 the taker has to block, so it must not have finished after this pause. The
    // put that follows has to succeed while the taker is waiting, and it supplies the item that
    // lets the join return.
    EXPECT_EQ(0, tv_sleep_ms(50));
    EXPECT_FALSE(taken);
    EXPECT_EQ(TV_OK, tv_sem_set_put(set));
    taker.join();
    EXPECT_TRUE(taken);
    EXPECT_EQ(1, set->lock->count);

    tv_sem_free_set(&set);
    EXPECT_EQ(nullptr, set);
    EXPECT_EQ(TV_EINVAL, tv_sem_set_take(nullptr));
    EXPECT_EQ(TV_EINVAL, tv_sem_set_put(nullptr));
}

void* RecordSelf(void* arg) {
    *static_cast<uint32_t*>(arg) = tv_thread_self_id();
    return nullptr;
}

void* PostWhenRun(void* arg) {
    EXPECT_EQ(0, tv_sem_post(static_cast<tv_sem*>(arg)));
    return nullptr;
}

TEST(Thread, CreateJoinAndIdentifiers) {
    EXPECT_EQ(TV_EINVAL, tv_thread_create(nullptr, nullptr, nullptr));
    tv_thread t;
    EXPECT_EQ(TV_EINVAL, tv_thread_create(&t, nullptr, nullptr));

    uint32_t seen = 0;
    ASSERT_EQ(TV_OK, tv_thread_create(&t, RecordSelf, &seen));
    // The state is 1 while the thread can be joined and -1 once it has been, which is why the
    // second join is refused. The id stays readable after the join and must match what the thread
    // saw as its own.
    EXPECT_EQ(1, t.state);
    EXPECT_NE(0u, t.id);
    EXPECT_NE(tv_thread_self_id(), t.id);
    EXPECT_EQ(TV_OK, tv_thread_join(&t));
    EXPECT_EQ(-1, t.state);
    EXPECT_EQ(seen, t.id);
    EXPECT_EQ(TV_EINVAL, tv_thread_join(&t));
    EXPECT_EQ(TV_EINVAL, tv_thread_join(nullptr));
    EXPECT_EQ(tv_thread_self_id(), tv_thread_self_id());
}

TEST(Thread, DetachedThreadRuns) {
    tv_sem s;
    ASSERT_EQ(TV_OK, tv_sem_init(&s, 0));
    // A null handle leaves nothing to join, so the semaphore is the sole sign that the thread ran;
    // the five-second limit turns a thread that fails to start into a test failure instead of a
    // hang.
    ASSERT_EQ(TV_OK, tv_thread_create(nullptr, PostWhenRun, &s));
    EXPECT_EQ(TV_OK, tv_sem_ntrywait(&s, 1, 5000));
    EXPECT_EQ(0, tv_sem_destroy(&s));
}

// Checks a lower bound alone, since a busy machine may wake the thread much later.
TEST(Thread, SleepWaitsAtLeastTheTime) {
    auto start = Clock::now();
    EXPECT_EQ(TV_OK, tv_sleep_ms(20));
    EXPECT_GE(MsSince(start), 20);
}

}  // namespace
