// The checksum worker pool (see thread_pool.h).
#include "thread_pool.h"

#include <mutex>

#include "tvplatform/tv_err.h"

namespace {

// Guards only the g_pool pointer. A pool's queue and flags have their own mutex_, and no job or
// drop function runs under this lock.
std::mutex g_pool_mutex;
Thread_pool* g_pool = nullptr;

}  // namespace

Thread_pool::Thread_pool() : logger_(std::make_unique<Sync_logger>("Thread_pool")) {
    // The mutex and the condition come before the threads, because a new worker locks mutex_
    // almost at once in Run_thread. The condition is bound to mutex_ here, which is why the later
    // waits name only the condition.
    TV_IGNORE_RESULT(tv_mutex_init(&mutex_), "a default mutex initialises without failure on this platform");
    TV_IGNORE_RESULT(tv_cond_init(&cond_, &mutex_),
                     "initialises without failure on this platform for a process-local object");
    threads_.reserve(kThreadCount);
    for (int32_t i = 0; i < kThreadCount; ++i) {
        SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "Spawning pool thread " << i;
        tv_thread thread{};
        if (tv_thread_create(&thread, &Thread_pool::Thread_main, this) != TV_OK) {
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Error spawning thread";
            break;
        }
        // Only threads that really started are listed, so Shutdown joins exactly those, even after
        // a failed creation has ended the loop early.
        threads_.push_back(thread);
    }
}

Thread_pool::~Thread_pool() {
    // The workers must be joined before the condition and mutex they wait on are destroyed.
    Shutdown();
    TV_IGNORE_RESULT(tv_cond_destroy(&cond_), "tear-down: nothing is left to do if it fails");
    TV_IGNORE_RESULT(tv_mutex_destroy(&mutex_), "tear-down: nothing is left to do if it fails");
}

// Sets the flags under the mutex but joins without it: a worker needs the mutex to leave its wait,
// and again after a job. With one job running and three waiting, the running one finishes, then
// the three are dropped in the order they were submitted.
void Thread_pool::Shutdown() {
    TV_IGNORE_RESULT(tv_mutex_acquire(&mutex_), "locking an initialised default mutex cannot fail");
    const bool again = shut_down_;
    shut_down_ = true;
    stopping_ = true;
    TV_IGNORE_RESULT(tv_cond_broadcast(&cond_), "waking waiters on a live object cannot fail");
    TV_IGNORE_RESULT(tv_mutex_release(&mutex_), "releasing a mutex this thread holds cannot fail");
    // Only the first caller goes on to threads_, which no lock guards here. A later caller returns
    // at once, even if the first is still joining.
    if (again) return;
    // The most recently started thread first.
    while (!threads_.empty()) {
        tv_thread thread = threads_.back();
        threads_.pop_back();
        const tv_err_t rc = tv_thread_join(&thread);
        if (rc != TV_OK) {
            char text[256];
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Error joining thread, " << tv_err_desc(rc, text, sizeof text);
        }
    }
    TV_IGNORE_RESULT(tv_mutex_acquire(&mutex_), "locking an initialised default mutex cannot fail");
    std::deque<Job> dropped;
    // Takes the jobs out under the lock so that their drop functions can run after it is released.
    dropped.swap(jobs_);
    TV_IGNORE_RESULT(tv_mutex_release(&mutex_), "releasing a mutex this thread holds cannot fail");
    for (const Job& job : dropped) {
        if (job.drop) job.drop(job.arg);
    }
}

bool Thread_pool::Stopping() {
    TV_IGNORE_RESULT(tv_mutex_acquire(&mutex_), "locking an initialised default mutex cannot fail");
    const bool stopping = stopping_;
    TV_IGNORE_RESULT(tv_mutex_release(&mutex_), "releasing a mutex this thread holds cannot fail");
    return stopping;
}

// Counts waiting jobs only. A running job has already left the queue.
size_t Thread_pool::Waiting_jobs() {
    TV_IGNORE_RESULT(tv_mutex_acquire(&mutex_), "locking an initialised default mutex cannot fail");
    const size_t n = jobs_.size();
    TV_IGNORE_RESULT(tv_mutex_release(&mutex_), "releasing a mutex this thread holds cannot fail");
    return n;
}

int32_t Thread_pool::Submit_job(Job_fn fn, void* arg, Job_fn drop) {
    TV_IGNORE_RESULT(tv_mutex_acquire(&mutex_), "locking an initialised default mutex cannot fail");
    // Fullness is tested before stopping_, so a full queue refuses even during a stop, and the
    // caller keeps arg. With the one worker busy, 16 more jobs are accepted and the next is
    // refused.
    if (jobs_.size() >= kMaxWaitingJobs) {
        TV_IGNORE_RESULT(tv_mutex_release(&mutex_), "releasing a mutex this thread holds cannot fail");
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Not accepting job as work queue is full";
        return SYNC_ERR_NOT_YET;
    }
    // Read under the lock that Shutdown sets it under, so a job is either queued in time for
    // Shutdown's sweep or dropped here, never both.
    const bool queued = !stopping_;
    if (queued) jobs_.push_back(Job{fn, arg, drop});
    TV_IGNORE_RESULT(tv_cond_signal(&cond_), "waking waiters on a live object cannot fail");
    TV_IGNORE_RESULT(tv_mutex_release(&mutex_), "releasing a mutex this thread holds cannot fail");
    if (queued) {
        SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "Added new job to the work queue";
    } else if (drop) {
        drop(arg);
    }
    return 0;
}

void* Thread_pool::Thread_main(void* arg) {
    static_cast<Thread_pool*>(arg)->Run_thread();
    return nullptr;
}

void Thread_pool::Run_thread() {
    const uint32_t id = tv_thread_self_id();
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Starting thread[" << id << "]";
    // A thread that worked or waited for work says that it shuts down; one
    // stopped before it began just ends.
    TV_IGNORE_RESULT(tv_mutex_acquire(&mutex_), "locking an initialised default mutex cannot fail");
    // Remembered now because stopping_ is true for every thread by the end of the loop.
    const bool began = !stopping_;
    while (!stopping_) {
        while (jobs_.empty() && !stopping_)
            TV_IGNORE_RESULT(tv_cond_wait(&cond_), "a failed wait only repeats the loop's check");
        // A stop wins over waiting jobs, which are left for Shutdown to drop.
        if (stopping_) break;
        // Copied, since the queue may change once the mutex is released for the call.
        const Job job = jobs_.front();
        jobs_.pop_front();
        TV_IGNORE_RESULT(tv_mutex_release(&mutex_), "releasing a mutex this thread holds cannot fail");
        if (job.fn) job.fn(job.arg);
        TV_IGNORE_RESULT(tv_mutex_acquire(&mutex_), "locking an initialised default mutex cannot fail");
    }
    TV_IGNORE_RESULT(tv_mutex_release(&mutex_), "releasing a mutex this thread holds cannot fail");
    if (began) SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "Shutting down thread[" << id << "]";
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Pool thread[" << id << "] finished.";
}

Thread_pool* Thread_pool::Get_or_create() {
    std::lock_guard<std::mutex> lock(g_pool_mutex);
    if (!g_pool) g_pool = new Thread_pool();
    return g_pool;
}

// Clears the pointer under the lock but deletes outside it, because the delete waits for a running
// job and would hold up Get_or_create. A later Get_or_create makes a new pool.
void Thread_pool::Shut_down() {
    Thread_pool* pool = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_pool_mutex);
        pool = g_pool;
        g_pool = nullptr;
    }
    delete pool;
}
