// Background jobs on threads of their own: an AppError of the work reaches
// the error reporter with the job's window after the work ended, on the
// job's thread; a foreign exception is logged; a failed thread start never
// runs the work.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "AppError.h"
#include "BackgroundJob.h"
#include "RecordingErrors.h"

namespace {

using Didez::BackgroundJob;

struct Done {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
    void add() {
        std::lock_guard<std::mutex> lock(mutex);
        ++count;
        changed.notify_all();
    }
    bool waitFor(int n) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return count >= n; });
    }
};

tv_err_t refuseToStart(tv_thread*, tv_thread_fn, void*) { return TV_ENOMEM; }

TEST(BackgroundJob, AnAppErrorOfTheWorkIsReportedWithTheJobsWindow) {
    const auto recorder = shelltest::RecordingErrors::install();
    const HWND window = reinterpret_cast<HWND>(42);
    std::thread::id workThread;
    const auto token = BackgroundJob::start(BackgroundJob(
        [&] {
            workThread = std::this_thread::get_id();
            throw Tavela::Foundation::AppError(409, "busy");
        },
        window));
    EXPECT_FALSE(token->isCancelled());
    // The job's own run, here, shows the same as on its thread.
    BackgroundJob([] { throw Tavela::Foundation::AppError(410, "gone"); }, window)(token);
    for (int i = 0; i < 3000 && recorder->errors().size() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto errors = recorder->errors();
    ASSERT_EQ(2u, errors.size());
    for (const auto& e : errors) EXPECT_EQ(window, e.owner);
    EXPECT_NE(std::this_thread::get_id(), workThread);
}

TEST(BackgroundJob, TwoJobsRunAtOnceAndAFailedStartRunsNothing) {
    Done done;
    std::mutex gate;
    int inside = 0;
    std::condition_variable both;
    auto work = [&] {
        std::unique_lock<std::mutex> lock(gate);
        ++inside;
        both.notify_all();
        both.wait_for(lock, std::chrono::seconds(30), [&] { return inside == 2; });
        lock.unlock();
        done.add();
    };
    BackgroundJob::start(BackgroundJob(work, nullptr));
    BackgroundJob::start(BackgroundJob(work, nullptr));
    ASSERT_TRUE(done.waitFor(2));
    EXPECT_EQ(2, inside);

    BackgroundJob::setThreadCreate(refuseToStart);
    bool ran = false;
    const auto token = BackgroundJob::start(BackgroundJob([&] { ran = true; }, nullptr));
    BackgroundJob::setThreadCreate(nullptr);
    EXPECT_TRUE(token->isCancelled());
    EXPECT_FALSE(ran);
    EXPECT_TRUE(BackgroundJob::start(BackgroundJob(nullptr, nullptr))->isCancelled());
}

}  // namespace
