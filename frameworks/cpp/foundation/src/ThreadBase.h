// The base of every worker thread of the class layers: start once, join,
// request a stop and wait for one with a time-out. A subclass provides Run;
// its loop tests IsStopRequested and calls WaitForStop(1) between passes.
// The destructor neither stops nor joins: a subclass whose thread may still
// run calls RequestStop and Join in its own destructor.
#pragma once

#include <cstdint>

#include "Mutex.h"
#include "tvplatform/tv_thread.h"

namespace Tavela {

class ThreadBase {
public:
    ThreadBase();
    ThreadBase(const ThreadBase&) = delete;
    ThreadBase& operator=(const ThreadBase&) = delete;
    virtual ~ThreadBase();

    // Throws Tavela::Exception: 10035 "Thread already started", or the
    // runtime's code with "Unable to spawn thread".
    void Start();
    // Returns at once when not started; throws Tavela::Exception with the
    // runtime's code and "Unable to join thread".
    void Join();
    // The request is never withdrawn: a thread started again sees it at once.
    void RequestStop();
    bool IsStopRequested();
    // Sleeps until a stop is requested, the time has passed or the first
    // wake-up, whichever comes first.
    void WaitForStop(int64_t seconds);

protected:
    // Called by RequestStop after waiters are woken, without the base's locks.
    virtual void OnStopRequested() {}
    virtual void Run() = 0;

private:
    static void* Entry(void* arg);

    tv_thread m_thread;
    bool m_started;
    Mutex m_stateMutex;
    bool m_stopRequested;
    Mutex m_stopMutex;
    ConditionVariable m_stopCondition;
};

}  // namespace Tavela
