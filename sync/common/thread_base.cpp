// Start, stop and join of the engine's worker threads.
#include "thread_base.h"

#include "tvplatform/tv_log.h"

Thread_base::Thread_base() : cond(mutex) {}

Thread_base::~Thread_base() { Stop_and_join(false); }

int Thread_base::Start() {
    std::lock_guard<std::mutex> guard(control_);
    if (running.load()) return 0;
    // A body that ended by itself left its thread to be joined.
    if (joinable_) {
        TV_IGNORE_RESULT(tv_thread_join(&thread_), "shutting down: the thread is gone either way");
        joinable_ = false;
    }
    // Raised before the thread exists, so a body that returns at once cannot
    // have its clearing overwritten.
    running.store(true);
    const tv_err_t rc = tv_thread_create(&thread_, &Thread_base::Thread_entry, this);
    if (rc != TV_OK) {
        running.store(false);
        tv_log_err("Thread_base Failed to start thread, %d", static_cast<int>(rc));
        return SYNC_ERR_THREAD_START;
    }
    joinable_ = true;
    return 0;
}

int Thread_base::Stop() {
    Stop_and_join(true);
    return 0;
}

void Thread_base::Stop_and_join(bool call_wake) {
    std::lock_guard<std::mutex> guard(control_);
    if (!joinable_) return;
    if (running.load()) {
        stop_requested.store(true);
        if (call_wake) Wake();
        mutex.Lock();
        cond.Signal();
        mutex.Unlock();
    }
    TV_IGNORE_RESULT(tv_thread_join(&thread_), "shutting down: the thread is gone either way");
    joinable_ = false;
    running.store(false);
}

void* Thread_base::Thread_entry(void* arg) {
    Thread_base* self = static_cast<Thread_base*>(arg);
    if (!self) return nullptr;
    // A stop that came before the body began skips it.
    if (!self->stop_requested.load())
        self->Run();
    else
        self->Run_stopped();
    self->running.store(false);
    return nullptr;
}
