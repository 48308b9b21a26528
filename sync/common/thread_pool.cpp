// The checksum worker pool (see thread_pool.h).
#include "thread_pool.h"

#include <mutex>

#include "tvplatform/tv_err.h"

namespace {

std::mutex g_pool_mutex;
Thread_pool* g_pool = nullptr;

}  // namespace

Thread_pool::Thread_pool() : logger_(std::make_unique<Sync_logger>("Thread_pool")) {
    tv_mutex_init(&mutex_);
    tv_cond_init(&cond_, &mutex_);
    threads_.reserve(kThreadCount);
    for (int32_t i = 0; i < kThreadCount; ++i) {
        SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "Spawning pool thread " << i;
        tv_thread thread{};
        if (tv_thread_create(&thread, &Thread_pool::Thread_main, this) != TV_OK) {
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Error spawning thread";
            break;
        }
        threads_.push_back(thread);
    }
}

Thread_pool::~Thread_pool() {
    Shutdown();
    tv_cond_destroy(&cond_);
    tv_mutex_destroy(&mutex_);
}

void Thread_pool::Shutdown() {
    tv_mutex_acquire(&mutex_);
    const bool again = shut_down_;
    shut_down_ = true;
    stopping_ = true;
    tv_cond_broadcast(&cond_);
    tv_mutex_release(&mutex_);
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
    tv_mutex_acquire(&mutex_);
    std::deque<Job> dropped;
    dropped.swap(jobs_);
    tv_mutex_release(&mutex_);
    for (const Job& job : dropped) {
        if (job.drop) job.drop(job.arg);
    }
}

bool Thread_pool::Stopping() {
    tv_mutex_acquire(&mutex_);
    const bool stopping = stopping_;
    tv_mutex_release(&mutex_);
    return stopping;
}

size_t Thread_pool::Waiting_jobs() {
    tv_mutex_acquire(&mutex_);
    const size_t n = jobs_.size();
    tv_mutex_release(&mutex_);
    return n;
}

int32_t Thread_pool::Submit_job(Job_fn fn, void* arg, Job_fn drop) {
    tv_mutex_acquire(&mutex_);
    if (jobs_.size() >= kMaxWaitingJobs) {
        tv_mutex_release(&mutex_);
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Not accepting job as work queue is full";
        return SYNC_ERR_NOT_YET;
    }
    const bool queued = !stopping_;
    if (queued) jobs_.push_back(Job{fn, arg, drop});
    tv_cond_signal(&cond_);
    tv_mutex_release(&mutex_);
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
    tv_mutex_acquire(&mutex_);
    const bool began = !stopping_;
    while (!stopping_) {
        while (jobs_.empty() && !stopping_) tv_cond_wait(&cond_);
        if (stopping_) break;
        const Job job = jobs_.front();
        jobs_.pop_front();
        tv_mutex_release(&mutex_);
        if (job.fn) job.fn(job.arg);
        tv_mutex_acquire(&mutex_);
    }
    tv_mutex_release(&mutex_);
    if (began) SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "Shutting down thread[" << id << "]";
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Pool thread[" << id << "] finished.";
}

Thread_pool* Thread_pool::Get_or_create() {
    std::lock_guard<std::mutex> lock(g_pool_mutex);
    if (!g_pool) g_pool = new Thread_pool();
    return g_pool;
}

void Thread_pool::Shut_down() {
    Thread_pool* pool = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_pool_mutex);
        pool = g_pool;
        g_pool = nullptr;
    }
    delete pool;
}
