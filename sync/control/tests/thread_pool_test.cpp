// The checksum pool with real threads: the bound of its queue, the order of
// its jobs, submissions during shutdown, the shutdown's lines, and the
// process-wide pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "SyncDebugLevel.h"
#include "thread_pool.h"

namespace {

// A gate jobs wait at until the test opens it, and a record of what ran.
struct Board {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    bool blocker_running = false;
    std::vector<int> ran;

    void Wait_open() {
        std::unique_lock<std::mutex> lock(m);
        blocker_running = true;
        cv.notify_all();
        cv.wait(lock, [&] { return open; });
    }
    void Open() {
        std::lock_guard<std::mutex> lock(m);
        open = true;
        cv.notify_all();
    }
    void Wait_blocker() {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return blocker_running; });
    }
    void Wait_ran(size_t n) {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return ran.size() >= n; });
    }
    void Record(int id) {
        std::lock_guard<std::mutex> lock(m);
        ran.push_back(id);
        cv.notify_all();
    }
};

struct Job_arg {
    Board* board;
    int id;
};

void Blocking_job(void* arg) { static_cast<Board*>(arg)->Wait_open(); }

void Recording_job(void* arg) {
    auto* a = static_cast<Job_arg*>(arg);
    a->board->Record(a->id);
}

}  // namespace

TEST(ThreadPool, FullQueueRefusesAndJobsRunInOrder) {
    Board board;
    std::vector<Job_arg> args;
    for (int i = 0; i < 18; ++i) args.push_back(Job_arg{&board, i});
    Thread_pool pool;
    ASSERT_EQ(0, pool.Submit_job(Blocking_job, &board));
    board.Wait_blocker();  // the worker holds the blocker: nothing else runs
    for (int i = 0; i < 16; ++i) ASSERT_EQ(0, pool.Submit_job(Recording_job, &args[i])) << i;
    EXPECT_EQ(SYNC_ERR_NOT_YET, pool.Submit_job(Recording_job, &args[16]));
    EXPECT_EQ(16u, pool.Waiting_jobs());
    board.Open();
    board.Wait_ran(1);  // the worker has taken at least one
    EXPECT_EQ(0, pool.Submit_job(Recording_job, &args[17]));
    board.Wait_ran(17);
    std::vector<int> expected;
    for (int i = 0; i < 16; ++i) expected.push_back(i);
    expected.push_back(17);
    EXPECT_EQ(expected, board.ran);
}

TEST(ThreadPool, JobsSubmittedDuringShutdownNeverRun) {
    Board board;
    Job_arg queued{&board, 1}, late{&board, 2};
    auto* pool = new Thread_pool();
    ASSERT_EQ(0, pool->Submit_job(Blocking_job, &board));
    board.Wait_blocker();
    ASSERT_EQ(0, pool->Submit_job(Recording_job, &queued));
    std::thread stopper([pool] { pool->Shutdown(); });
    while (!pool->Stopping()) std::this_thread::yield();
    EXPECT_EQ(0, pool->Submit_job(Recording_job, &late));  // accepted, not queued
    board.Open();
    stopper.join();
    delete pool;
    EXPECT_TRUE(board.ran.empty());  // neither the waiting nor the late job ran
}

// A job the pool never runs is handed to its drop function, so what its
// argument holds can be given back: the job waiting at shutdown and the one
// submitted while the pool stops. A job that ran is never dropped.
TEST(ThreadPool, JobsThatNeverRunAreDroppedOnce) {
    Board board;
    Job_arg ran{&board, 1}, queued{&board, 2}, late{&board, 3};
    std::vector<int> dropped;
    std::mutex dropped_mutex;
    struct Drop_board {
        std::vector<int>* ids;
        std::mutex* m;
    };
    static Drop_board drops;
    drops = Drop_board{&dropped, &dropped_mutex};
    const Thread_pool::Job_fn drop = [](void* arg) {
        std::lock_guard<std::mutex> lock(*drops.m);
        drops.ids->push_back(static_cast<Job_arg*>(arg)->id);
    };
    auto* pool = new Thread_pool();
    ASSERT_EQ(0, pool->Submit_job(Recording_job, &ran, drop));
    board.Wait_ran(1);
    ASSERT_EQ(0, pool->Submit_job(Blocking_job, &board));
    board.Wait_blocker();
    ASSERT_EQ(0, pool->Submit_job(Recording_job, &queued, drop));
    std::thread stopper([pool] { pool->Shutdown(); });
    while (!pool->Stopping()) std::this_thread::yield();
    EXPECT_EQ(0, pool->Submit_job(Recording_job, &late, drop));
    board.Open();
    stopper.join();
    delete pool;
    EXPECT_EQ(std::vector<int>{1}, board.ran);
    std::sort(dropped.begin(), dropped.end());
    EXPECT_EQ((std::vector<int>{2, 3}), dropped);
}

TEST(ThreadPool, ShutdownOfAWaitingThreadLogsItsEnd) {
    ScopedSyncDebugLevel engine(2);
    LogCapture log(2, 1);
    {
        Thread_pool pool;
        Board board;
        Job_arg job{&board, 7};
        ASSERT_EQ(0, pool.Submit_job(Recording_job, &job));
        board.Wait_ran(1);
        // The worker is back waiting for work when the pool goes.
    }
    const std::string text = log.Text();
    EXPECT_NE(std::string::npos, text.find("[Thread_pool] Spawning pool thread 0"));
    EXPECT_NE(std::string::npos, text.find("[Thread_pool] Added new job to the work queue"));
    EXPECT_NE(std::string::npos, text.find("[Thread_pool] Starting thread["));
    const size_t down = text.find("[Thread_pool] Shutting down thread[");
    const size_t finished = text.find("[Thread_pool] Pool thread[");
    ASSERT_NE(std::string::npos, down);
    ASSERT_NE(std::string::npos, finished);
    EXPECT_LT(down, finished);
    EXPECT_NE(std::string::npos, text.find("] finished.", finished));
}

TEST(ThreadPool, ProcessWidePoolIsCreatedOnceAndShutDown) {
    Thread_pool* first = Thread_pool::Get_or_create();
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(first, Thread_pool::Get_or_create());
    Board board;
    Job_arg job{&board, 3};
    ASSERT_EQ(0, first->Submit_job(Recording_job, &job));
    board.Wait_ran(1);
    Thread_pool::Shut_down();
    Thread_pool::Shut_down();  // nothing left to stop
    Thread_pool* second = Thread_pool::Get_or_create();
    ASSERT_NE(nullptr, second);
    Thread_pool::Shut_down();
}

TEST(ThreadPool, ConcurrentFirstUseMakesOnePool) {
    std::vector<Thread_pool*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = Thread_pool::Get_or_create(); });
    for (auto& t : threads) t.join();
    for (Thread_pool* p : seen) EXPECT_EQ(seen[0], p);
    Thread_pool::Shut_down();
}
