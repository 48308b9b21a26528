// The engine's pool of worker threads for checksum jobs: one worker, a queue
// of at most 16 waiting jobs, a submission to a full queue refused at once.
// One process-wide pool is created on first demand (Get_or_create) and shut
// down by the instance's stop (Shut_down).
//
// A job may come with a drop function: the pool calls it, instead of the job,
// for a job it will never run (submitted while the pool stops, or still
// waiting at shutdown), so that whatever the job's argument holds is given
// back. It runs on the thread that submitted or shut down, without the mutex.
//
// Thread rule: Submit_job may be called from any thread, also from a job. The
// queue and the stopping flag are guarded by the pool's mutex; jobs and drop
// functions run with the mutex released. The process-wide pointer is guarded
// by its own mutex.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "sync_logger.h"
#include "sync_result_codes.h"
#include "tvplatform/tv_mutex.h"
#include "tvplatform/tv_thread.h"

class Thread_pool {
public:
    using Job_fn = void (*)(void*);
    static constexpr int32_t kThreadCount = 1;
    static constexpr size_t kMaxWaitingJobs = 16;

    Thread_pool();
    // Shuts down: running jobs finish, waiting jobs are dropped unrun (their
    // drop functions called).
    ~Thread_pool();
    Thread_pool(const Thread_pool&) = delete;
    Thread_pool& operator=(const Thread_pool&) = delete;

    // 0 when queued, or when the pool is stopping (then nothing is queued
    // and drop, when given, has been called with arg); SYNC_ERR_NOT_YET with
    // nothing queued and nothing called while 16 jobs wait.
    [[nodiscard]] int32_t Submit_job(Job_fn fn, void* arg, Job_fn drop = nullptr);

    // Stops taking jobs, wakes the threads and joins them; the destructor
    // calls it, a second call does nothing.
    void Shutdown();
    bool Stopping();
    size_t Waiting_jobs();

    // The process-wide pool, created when there is none.
    static Thread_pool* Get_or_create();
    // Shuts the process-wide pool down and destroys it, when there is one.
    static void Shut_down();

private:
    struct Job {
        Job_fn fn;
        void* arg;
        Job_fn drop;
    };
    static void* Thread_main(void* arg);
    void Run_thread();

    std::unique_ptr<Sync_logger> logger_;
    bool stopping_ = false;
    bool shut_down_ = false;
    std::vector<tv_thread> threads_;
    std::deque<Job> jobs_;
    tv_mutex mutex_;
    tv_cond cond_;
};
