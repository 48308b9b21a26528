// Mutex, AutoLock, ConditionVariable and ThreadBase over the runtime's locks
// and threads: exclusion, logged misuse, waits, and the worker lifecycle.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Exception.h"
#include "LogCapture.h"
#include "Mutex.h"
#include "ThreadBase.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

long ElapsedMs(Clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// A worker whose body is given by the test.
class Worker : public Tavela::ThreadBase {
public:
    explicit Worker(std::function<void(Worker&)> body) : m_body(std::move(body)) {}
    ~Worker() override {
        RequestStop();
        Join();
    }
    std::atomic<int> runs{0};
    std::atomic<int> stopHooks{0};
    std::atomic<bool> sawStopAtStart{false};

protected:
    void Run() override {
        sawStopAtStart = IsStopRequested();
        ++runs;
        m_body(*this);
    }
    void OnStopRequested() override { ++stopHooks; }

private:
    std::function<void(Worker&)> m_body;
};

}  // namespace

TEST(Mutex, AutoLockExcludesOtherThreads) {
    Tavela::Mutex mutex;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) {
                Tavela::AutoLock lock(mutex);
                long v = counter;
                if (i % 512 == 0) std::this_thread::yield();
                counter = v + 1;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(20000, counter);
}

TEST(Mutex, MisuseIsLoggedNotThrown) {
    Tavela::Mutex mutex;
    LogCapture log;
    mutex.Lock();
    EXPECT_NO_THROW(mutex.Lock());               // owner re-locks: refused by the runtime
    std::thread other([&] { mutex.Unlock(); });  // a non-owner's release is refused
    other.join();
    mutex.Unlock();
    std::string text = log.Text();
    EXPECT_NE(std::string::npos, text.find("Mutex lock failed, errno:183, err desc:")) << text;
    EXPECT_NE(std::string::npos, text.find("Mutex unlock failed, errno:1, err desc:")) << text;

    // Still usable, and now free: another thread can take it.
    std::thread taker([&] { Tavela::AutoLock lock(mutex); });
    taker.join();
}

TEST(Mutex, NestedAutoLockKeepsTheOuterHold) {
    Tavela::Mutex mutex;
    LogCapture log;
    std::atomic<bool> taken{false};
    std::thread other;
    {
        Tavela::AutoLock outer(mutex);
        { Tavela::AutoLock inner(mutex); }  // refused and logged; must not release the outer hold
        other = std::thread([&] {
            Tavela::AutoLock lock(mutex);
            taken = true;
        });
        std::this_thread::sleep_for(100ms);
        EXPECT_FALSE(taken) << "the inner lock released the outer hold";
    }
    other.join();
    EXPECT_TRUE(taken);
    EXPECT_EQ(1, log.Count("Mutex lock failed, errno:183")) << log.Text();
    EXPECT_EQ(0, log.Count("Mutex unlock failed")) << log.Text();
}

TEST(ConditionVariable, SignalBroadcastAndTimeouts) {
    Tavela::Mutex mutex;
    Tavela::ConditionVariable cond(mutex);
    LogCapture log;

    // A time-out is neither an error nor logged.
    struct Case {
        Tavela::TimeValue timeout;
        long minMs;
    } cases[] = {{{0, 200000}, 150}, {{0, 1500}, 0}, {{0, 0}, 0}};
    for (const auto& c : cases) {
        auto start = Clock::now();
        Tavela::AutoLock lock(mutex);
        cond.TimedWait(&c.timeout);
        EXPECT_GE(ElapsedMs(start), c.minMs);
        EXPECT_LT(ElapsedMs(start), 2000);
    }

    // Signal and broadcast reach waiters; a null time-out waits without limit.
    bool ready = false;
    int woken = 0;
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            Tavela::AutoLock lock(mutex);
            while (!ready) cond.TimedWait(nullptr);
            ++woken;
        });
    }
    std::this_thread::sleep_for(50ms);
    {
        Tavela::AutoLock lock(mutex);
        ready = true;
        cond.Broadcast();
    }
    for (auto& t : waiters) t.join();
    EXPECT_EQ(3, woken);

    bool flag = false;
    std::thread one([&] {
        Tavela::AutoLock lock(mutex);
        while (!flag) cond.Wait();
    });
    std::this_thread::sleep_for(20ms);
    {
        Tavela::AutoLock lock(mutex);
        flag = true;
        cond.Signal();
    }
    one.join();
    EXPECT_EQ(0, log.Count("failed, errno:")) << log.Text();
}

TEST(ThreadBase, StartTwiceAndJoinWithoutStart) {
    Worker idle([](Worker& w) {
        while (!w.IsStopRequested()) w.WaitForStop(30);
    });
    EXPECT_NO_THROW(idle.Join());  // never started: returns at once
    idle.Start();
    try {
        idle.Start();
        ADD_FAILURE() << "second Start did not throw";
    } catch (const Tavela::Exception& e) {
        EXPECT_EQ(10035, e.Code());
        EXPECT_EQ("Thread already started", e.Reason());
        EXPECT_EQ(0, std::string(e.what()).rfind("err=10035,name=@", 0)) << e.what();
    }
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(1, idle.runs);  // the running thread is unaffected
    auto start = Clock::now();
    idle.RequestStop();
    idle.Join();
    EXPECT_LT(ElapsedMs(start), 10000);  // the stop request cut the thirty-second wait short
    EXPECT_NO_THROW(idle.Join());        // second Join returns at once
    EXPECT_EQ(1, idle.stopHooks);
}

TEST(ThreadBase, ExceptionsEscapingRunAreLogged) {
    struct Case {
        const char* name;
        std::function<void()> raise;
        std::string expected;
    } cases[] = {
        {"class exception", [] { throw Tavela::Exception(5, "Run", "f", 77, "disk gone"); },
         "[err=5,name=@77,reason=disk gone]"},
        {"nested cause",
         [] { throw Tavela::Exception(8, "Run", "f", 1, "outer", Tavela::Exception(22, "Run", "f", 2, "inner")); },
         "[err=8,name=@1,reason=outer,cause=[err=22,name=@2,reason=inner]]"},
        {"standard exception", [] { throw std::runtime_error("plain failure"); }, "plain failure"},
        {"anything else", [] { throw 42; }, "Caught unhandled exception.."},
    };
    for (const auto& c : cases) {
        LogCapture log;
        {
            Worker w([&](Worker&) { c.raise(); });
            w.Start();
            EXPECT_NO_THROW(w.Join()) << c.name;
            EXPECT_EQ(1, w.runs);
        }
        std::string text = log.Text();
        EXPECT_EQ(1, log.Count(c.expected)) << c.name << ": " << text;
    }
}

TEST(ThreadBase, WaitForStop) {
    // Without a request: about the given time. The request from another thread ends it early.
    Worker waiter([](Worker&) {});
    auto start = Clock::now();
    waiter.WaitForStop(1);
    long full = ElapsedMs(start);
    EXPECT_GE(full, 900);
    EXPECT_LT(full, 3000);

    std::thread stopper([&] {
        std::this_thread::sleep_for(100ms);
        waiter.RequestStop();
    });
    start = Clock::now();
    waiter.WaitForStop(10);
    EXPECT_LT(ElapsedMs(start), 5000);
    stopper.join();
    EXPECT_TRUE(waiter.IsStopRequested());

    // Once requested, every wait returns at once.
    start = Clock::now();
    waiter.WaitForStop(10);
    EXPECT_LT(ElapsedMs(start), 5000);  // far below the ten seconds asked for
}

TEST(ThreadBase, RestartAfterJoinSeesEarlierStop) {
    std::atomic<int> passes{0};
    Worker w([&](Worker& self) {
        while (!self.IsStopRequested()) {
            ++passes;
            self.WaitForStop(1);
        }
    });
    EXPECT_FALSE(w.IsStopRequested());
    w.Start();
    while (passes == 0) std::this_thread::sleep_for(1ms);
    w.RequestStop();
    w.Join();
    EXPECT_FALSE(w.sawStopAtStart);

    int before = passes;
    w.Start();
    w.Join();
    EXPECT_EQ(2, w.runs);
    EXPECT_TRUE(w.sawStopAtStart);
    EXPECT_EQ(before, passes);  // the restarted loop never ran a pass
}
