// Mutex, AutoLock and ConditionVariable: calls into the runtime's locks with
// each failure written to the error log as "<operation> failed, errno:..".
#include "Mutex.h"

#include "tvplatform/tv_err.h"
#include "tvplatform/tv_log.h"
#include "tvplatform/tv_time.h"

namespace Tavela {

namespace {

// The message's only format argument is the code and its text, so the
// operation name is part of the literal.
void LogFailure(const char* format, tv_err_t code) {
    // The text is built in a buffer on the caller's stack, so logging shares no state between
    // threads.
    char desc[4096];
    tv_log_err(format, code, tv_err_desc(code, desc, sizeof desc));
}

}  // namespace

Mutex::Mutex() {
    // A failed initialisation leaves a constructed object behind; its creator learns of it from
    // the log alone.
    if (tv_err_t rc = tv_mutex_init(&m_mutex)) LogFailure("Mutex initialization failed, errno:%d, err desc:%s", rc);
}

Mutex::~Mutex() {
    if (tv_err_t rc = tv_mutex_destroy(&m_mutex)) LogFailure("Mutex termination failed, errno:%d, err desc:%s", rc);
}

bool Mutex::Acquire() {
    // Zero is success; any other code is logged here, so callers need not report it again.
    if (tv_err_t rc = tv_mutex_acquire(&m_mutex)) {
        LogFailure("Mutex lock failed, errno:%d, err desc:%s", rc);
        return false;
    }
    return true;
}

// Acquire's answer is dropped, so the caller cannot tell a refused lock from a taken one. Lock and
// Unlock pairs must not be nested on one thread: the inner Unlock would release the outer lock.
void Mutex::Lock() { Acquire(); }

void Mutex::Unlock() {
    if (tv_err_t rc = tv_mutex_release(&m_mutex)) LogFailure("Mutex unlock failed, errno:%d, err desc:%s", rc);
}

AutoLock::AutoLock(Mutex* mutex) : m_mutex(mutex) {
    // Null marks a lock that was not taken, and the destructor reads it as nothing to release.
    if (!m_mutex->Acquire()) m_mutex = nullptr;
}

AutoLock::~AutoLock() {
    if (m_mutex) {
        m_mutex->Unlock();
        m_mutex = nullptr;
    }
}

ConditionVariable::ConditionVariable(Mutex* mutex) {
    // The runtime's condition is tied to the mutex here, which is why the waits below name no
    // mutex.
    if (tv_err_t rc = tv_cond_init(&m_cond, &mutex->m_mutex))
        LogFailure("Condition variable initialization failed, errno:%d, err desc:%s", rc);
}

ConditionVariable::~ConditionVariable() {
    if (tv_err_t rc = tv_cond_destroy(&m_cond))
        LogFailure("Condition variable termination failed, errno:%d, err desc:%s", rc);
}

void ConditionVariable::Signal() {
    if (tv_err_t rc = tv_cond_signal(&m_cond))
        LogFailure("Condition variable signal failed, errno:%d, err desc:%s", rc);
}

void ConditionVariable::Broadcast() {
    if (tv_err_t rc = tv_cond_broadcast(&m_cond))
        LogFailure("Condition variable signal failed, errno:%d, err desc:%s", rc);
}

void ConditionVariable::Wait() {
    if (tv_err_t rc = tv_cond_wait(&m_cond)) LogFailure("Condition variable wait failed, errno:%d, err desc:%s", rc);
}

void ConditionVariable::TimedWait(const TimeValue* timeout) {
    tv_timeval tv;
    // Without a time-out tv stays unset, and a null pointer is passed in its place.
    if (timeout) {
        tv.tv_sec = timeout->sec;
        tv.tv_usec = timeout->usec;
    }
    tv_err_t rc = tv_cond_timedwait(&m_cond, timeout ? &tv : nullptr);
    // Running out of time is an ordinary end of the wait and is not logged.
    if (rc && rc != TV_ETIMEDOUT) LogFailure("Condition variable timed wait failed, errno:%d, err desc:%s", rc);
}

}  // namespace Tavela
