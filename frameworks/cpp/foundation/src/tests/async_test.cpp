// Jobs on threads of their own: the token the job gets, jobs running at the
// same time, a thread start that fails (through the start seam), and a job
// whose exception must not end the process.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "Async.h"
#include "LogCapture.h"

namespace {

namespace Async = Tavela::Foundation::Async;
using Tavela::Foundation::CancellationToken;

// Counts what the jobs did and lets a test wait for it.
struct Board {
    std::mutex mutex;
    std::condition_variable changed;
    int done = 0;
    int waiting = 0;
    bool release = false;

    void finish() {
        std::lock_guard<std::mutex> lock(mutex);
        ++done;
        changed.notify_all();
    }
    bool waitDone(int count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return done >= count; });
    }
};

tv_err_t refuseToStart(tv_thread*, tv_thread_fn, void*) { return TV_ENOMEM; }

TEST(AsyncRun, TheJobGetsTheTokenThatRunReturns) {
    Board board;
    std::shared_ptr<CancellationToken> seen;
    auto token = Async::run([&](std::shared_ptr<CancellationToken> t) {
        seen = t;
        board.finish();
    });
    ASSERT_TRUE(board.waitDone(1));
    EXPECT_EQ(token, seen);
    EXPECT_FALSE(token->isCancelled());
}

TEST(AsyncRun, TwoJobsRunAtOnce) {
    Board board;
    // Each job waits until both are under way: one thread for both would
    // never get there.
    auto job = [&board](std::shared_ptr<CancellationToken>) {
        std::unique_lock<std::mutex> lock(board.mutex);
        ++board.waiting;
        board.changed.notify_all();
        board.changed.wait_for(lock, std::chrono::seconds(30), [&] { return board.waiting == 2; });
        ++board.done;
        board.changed.notify_all();
    };
    Async::run(job);
    Async::run(job);
    ASSERT_TRUE(board.waitDone(2));
    EXPECT_EQ(2, board.waiting);
}

TEST(AsyncRun, AFailedStartCancelsTheTokenAndTheJobNeverRuns) {
    Async::setThreadCreate(refuseToStart);
    LogCapture log;
    bool ran = false;
    auto token = Async::run([&](std::shared_ptr<CancellationToken>) { ran = true; });
    Async::setThreadCreate(nullptr);
    EXPECT_TRUE(token->isCancelled());
    EXPECT_FALSE(ran);
    EXPECT_TRUE(log.Has("Async::run - Failed to spawn thread")) << log.Text();
}

TEST(AsyncRun, AnEmptyJobIsRefused) {
    LogCapture log;
    EXPECT_TRUE(Async::run(Async::Job())->isCancelled());
    EXPECT_TRUE(log.Has("Async::run - Failed to spawn thread"));
}

TEST(AsyncRun, AJobsExceptionEndsOnlyThatJob) {
    Board board;
    for (int kind = 0; kind < 2; ++kind)
        Async::run([&board, kind](std::shared_ptr<CancellationToken>) {
            struct Finish {
                Board& b;
                ~Finish() { b.finish(); }
            } finish{board};
            if (kind == 0) throw std::runtime_error("job broke");
            throw 42;
        });
    ASSERT_TRUE(board.waitDone(2));
    Async::run([&board](std::shared_ptr<CancellationToken>) { board.finish(); });
    EXPECT_TRUE(board.waitDone(3));
}

}  // namespace
