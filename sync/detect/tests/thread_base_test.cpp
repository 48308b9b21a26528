// The engine's thread base against real threads: one thread per Start, the
// stop protocol with its wake hook, a body that ends by itself, the
// destructor's stop; and the shared reference count.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ref_counted.h"
#include "thread_base.h"

namespace {

// Waits on the base's own condition until a stop is requested.
class Waiting_thread : public Thread_base {
public:
    explicit Waiting_thread(std::atomic<bool>* ended = nullptr) : ended_(ended) {}
    ~Waiting_thread() override { EXPECT_EQ(0, Stop()); }

    std::atomic<int> bodies{0};
    std::atomic<int> wakes{0};

protected:
    void Run() override {
        ++bodies;
        mutex.Lock();
        while (!stop_requested.load()) cond.Wait();
        mutex.Unlock();
        if (ended_) ended_->store(true);
    }
    void Wake() override { ++wakes; }

private:
    std::atomic<bool>* ended_;
};

// Waits on a condition of its own, which only the wake hook signals.
class Own_wait_thread : public Thread_base {
public:
    ~Own_wait_thread() override { EXPECT_EQ(0, Stop()); }

protected:
    void Run() override {
        std::unique_lock<std::mutex> lock(own_mutex_);
        own_cond_.wait(lock, [this] { return stop_requested.load(); });
    }
    void Wake() override {
        std::lock_guard<std::mutex> lock(own_mutex_);
        own_cond_.notify_one();
    }

private:
    std::mutex own_mutex_;
    std::condition_variable own_cond_;
};

// Returns at once.
class Short_thread : public Thread_base {
public:
    ~Short_thread() override { EXPECT_EQ(0, Stop()); }
    std::atomic<int> bodies{0};
    std::atomic<int> wakes{0};

protected:
    void Run() override { ++bodies; }
    void Wake() override { ++wakes; }
};

// Only the base's destructor stops this one. Its body touches nothing of the
// derived part, which is gone by then.
std::atomic<bool> g_base_stopped_entered{false};
std::atomic<bool> g_base_stopped_ended{false};

class Base_stopped_thread : public Thread_base {
protected:
    void Run() override {
        g_base_stopped_entered.store(true);
        mutex.Lock();
        while (!stop_requested.load()) cond.Wait();
        mutex.Unlock();
        g_base_stopped_ended.store(true);
    }
};

// Polls until the flag is down; the bound is generous and only keeps a
// broken build from hanging.
bool Wait_until_stopped(const Thread_base& thread) {
    for (int i = 0; i < 60000 && thread.Is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return !thread.Is_running();
}

}  // namespace

TEST(ThreadBase, StartTwiceRunsOneBodyAndStopJoinsIt) {
    Waiting_thread thread;
    EXPECT_FALSE(thread.Is_running());
    EXPECT_EQ(0, thread.Start());
    EXPECT_EQ(0, thread.Start());
    EXPECT_TRUE(thread.Is_running());
    // Let the body begin (a stop before it begins skips it).
    for (int i = 0; i < 60000 && thread.bodies.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(0, thread.Start());
    EXPECT_EQ(0, thread.Stop());
    EXPECT_FALSE(thread.Is_running());
    EXPECT_EQ(1, thread.bodies.load());
    EXPECT_EQ(1, thread.wakes.load());
    // A second stop has nothing to do.
    EXPECT_EQ(0, thread.Stop());
    EXPECT_EQ(1, thread.wakes.load());
}

TEST(ThreadBase, WakeHookGetsTheBodyOutOfItsOwnWait) {
    Own_wait_thread thread;
    ASSERT_EQ(0, thread.Start());
    EXPECT_EQ(0, thread.Stop());
    EXPECT_FALSE(thread.Is_running());
}

TEST(ThreadBase, BodyThatReturnedIsJoinedWithoutWaking) {
    Short_thread thread;
    ASSERT_EQ(0, thread.Start());
    ASSERT_TRUE(Wait_until_stopped(thread));
    EXPECT_EQ(0, thread.Stop());
    EXPECT_EQ(0, thread.wakes.load());
    // The ended thread was joined; a new start makes a new one.
    ASSERT_EQ(0, thread.Start());
    ASSERT_TRUE(Wait_until_stopped(thread));
    EXPECT_EQ(0, thread.Stop());
    EXPECT_EQ(2, thread.bodies.load());
}

TEST(ThreadBase, DestructorStopsARunningThread) {
    g_base_stopped_entered.store(false);
    g_base_stopped_ended.store(false);
    auto* thread = new Base_stopped_thread;
    ASSERT_EQ(0, thread->Start());
    // Deleted while its body runs (the bound only keeps a broken build from
    // hanging).
    for (int i = 0; i < 60000 && !g_base_stopped_entered.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(g_base_stopped_entered.load());
    delete thread;
    EXPECT_TRUE(g_base_stopped_ended.load());
}

TEST(ThreadBase, EntryRoutineIgnoresNull) { EXPECT_EQ(nullptr, Thread_base::Thread_entry(nullptr)); }

namespace {

class Counted : public Ref_counted {
public:
    explicit Counted(bool* deleted) : deleted_(deleted) {}
    ~Counted() override { *deleted_ = true; }

private:
    bool* deleted_;
};

}  // namespace

TEST(RefCounted, LastReleaseDeletesFromAnyThread) {
    bool deleted = false;
    auto* object = new Counted(&deleted);
    EXPECT_EQ(0, object->Count());
    object->Add_ref();
    object->Add_ref();
    EXPECT_EQ(2, object->Count());
    object->Release();
    EXPECT_FALSE(deleted);
    EXPECT_EQ(1, object->Count());
    std::thread other([object] { object->Release(); });
    other.join();
    EXPECT_TRUE(deleted);
}
