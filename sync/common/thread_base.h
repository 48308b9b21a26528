// The base of every engine worker thread: started once, runs a virtual body,
// stopped cooperatively (a stop flag, a wake hook for whatever the body waits
// on, a signal on the object's own condition) and always joined.
//
// Thread rule: Start and Stop are called by the owner's thread(s) and are
// serialised by a private mutex; the body runs on the new thread. `running`
// and `stop_requested` are atomic, written by one thread and polled by the
// other. A subclass whose body may still run calls Stop in its own
// destructor: the base destructor can only reach the base's (empty) Wake.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "Mutex.h"
#include "tvplatform/tv_thread.h"

// The OS refused to create a thread.
constexpr int32_t SYNC_ERR_THREAD_START = 0xB003;

class Thread_base {
public:
    Thread_base();
    virtual ~Thread_base();
    Thread_base(const Thread_base&) = delete;
    Thread_base& operator=(const Thread_base&) = delete;

    // 0 when running already or started; SYNC_ERR_THREAD_START (logged)
    // when the OS refuses.
    [[nodiscard]] int Start();
    // Always 0. Raises the stop flag, wakes the body and joins the thread;
    // a body that already returned by itself is joined at once.
    [[nodiscard]] int Stop();

    bool Is_running() const { return running.load(); }

    // The entry routine of the new thread: runs the body of arg (nothing for
    // null; Run_stopped when the stop came first), clears `running` when it
    // returns.
    static void* Thread_entry(void* arg);

protected:
    // The body. Every loop checks stop_requested at least once per turn and
    // after every wait.
    virtual void Run() = 0;
    // Called by Stop right after stop_requested is raised, to get the body
    // out of a wait that is not on `cond`.
    virtual void Wake() {}
    // Runs in place of the body when the stop came before the body began:
    // nothing by default. A thread that owes its consumers what was handed to
    // it before the stop (the reporter's queued events) hands it over here.
    virtual void Run_stopped() {}

    std::atomic<bool> running{false};
    std::atomic<bool> stop_requested{false};
    Tavela::Mutex mutex;
    Tavela::ConditionVariable cond;

private:
    // Stop with the given wake hook choice; the destructor passes false.
    void Stop_and_join(bool call_wake);

    std::mutex control_;  // serialises Start and Stop
    tv_thread thread_{};
    bool joinable_ = false;  // a thread was created and not yet joined
};
