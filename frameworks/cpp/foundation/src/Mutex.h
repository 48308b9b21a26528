// Locks of the class layers over the runtime's primitives: a non-recursive
// Mutex, the scoped AutoLock, and a ConditionVariable bound to one Mutex.
// Failures of the primitives are logged and swallowed; nothing here throws.
#pragma once

#include <cstdint>

#include "tvplatform/tv_mutex.h"

namespace Tavela {

// A relative time-out of whole seconds and microseconds.
struct TimeValue {
    int32_t sec;
    int32_t usec;
};

class Mutex {
public:
    Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;
    virtual ~Mutex();

    // Re-locking on the owning thread is refused by the runtime and logged.
    void Lock();
    void Unlock();

private:
    friend class ConditionVariable;
    friend class AutoLock;
    // Lock, telling whether this call took the mutex.
    bool Acquire();
    tv_mutex m_mutex;
};

// Holds the mutex for exactly the lifetime of the object. When the mutex
// could not be taken (the thread already holds it), nothing is released at
// the end, so an outer holder keeps its lock.
class AutoLock {
public:
    explicit AutoLock(Mutex* mutex);
    explicit AutoLock(Mutex& mutex) : AutoLock(&mutex) {}
    AutoLock(const AutoLock&) = delete;
    AutoLock& operator=(const AutoLock&) = delete;
    virtual ~AutoLock();

private:
    Mutex* m_mutex;
};

// Bound at construction to one Mutex, which must outlive it. Waits are
// entered with the mutex held and return with it held; a caller cannot tell
// a wake-up from a time-out and re-examines its own predicate.
class ConditionVariable {
public:
    explicit ConditionVariable(Mutex* mutex);
    explicit ConditionVariable(Mutex& mutex) : ConditionVariable(&mutex) {}
    ConditionVariable(const ConditionVariable&) = delete;
    ConditionVariable& operator=(const ConditionVariable&) = delete;
    virtual ~ConditionVariable();

    void Signal();
    void Broadcast();
    void Wait();
    // A null time-out waits without limit.
    void TimedWait(const TimeValue* timeout);

private:
    tv_cond m_cond;
};

}  // namespace Tavela
