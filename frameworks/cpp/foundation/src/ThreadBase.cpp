// Worker thread start, join and stop requests, and the entry routine that
// keeps an exception escaping Run from leaving the thread.
#include "ThreadBase.h"

#include <exception>
#include <sstream>

#include "Exception.h"
#include "tvplatform/tv_err.h"
#include "tvplatform/tv_log.h"

namespace Tavela {

ThreadBase::ThreadBase()
    : m_thread(),
      m_started(false),
      m_stateMutex(),
      m_stopRequested(false),
      m_stopMutex(),
      m_stopCondition(m_stopMutex) {}

// Members go in reverse order: the condition, then the stop mutex, then the state mutex.
ThreadBase::~ThreadBase() = default;

void ThreadBase::Start() {
    AutoLock lock(m_stateMutex);
    if (m_started) throw Exception(TV_EWOULDBLOCK, __func__, __FILE__, __LINE__, "Thread already started");
    if (tv_err_t rc = tv_thread_create(&m_thread, &ThreadBase::Entry, this))
        throw Exception(rc, __func__, __FILE__, __LINE__, "Unable to spawn thread");
    m_started = true;
}

void ThreadBase::Join() {
    AutoLock lock(m_stateMutex);
    if (!m_started) return;
    if (tv_err_t rc = tv_thread_join(&m_thread))
        throw Exception(rc, __func__, __FILE__, __LINE__, "Unable to join thread");
    m_started = false;
}

void ThreadBase::RequestStop() {
    {
        AutoLock lock(m_stopMutex);
        m_stopRequested = true;
        m_stopCondition.Broadcast();
    }
    OnStopRequested();
}

bool ThreadBase::IsStopRequested() {
    AutoLock lock(m_stopMutex);
    return m_stopRequested;
}

void ThreadBase::WaitForStop(int64_t seconds) {
    AutoLock lock(m_stopMutex);
    if (!m_stopRequested) {
        TimeValue timeout{static_cast<int32_t>(seconds & 0xffffffff), 0};
        m_stopCondition.TimedWait(&timeout);
    }
}

void* ThreadBase::Entry(void* arg) {
    if (!arg) return nullptr;
    ThreadBase* self = static_cast<ThreadBase*>(arg);
    try {
        self->Run();
    } catch (const Exception& e) {
        std::ostringstream os;
        os << e;
        tv_log_err("%s", os.str().c_str());
    } catch (const std::exception& e) {
        tv_log_err("%s", e.what());
    } catch (...) {
        tv_log_err("Caught unhandled exception..");
    }
    return nullptr;
}

}  // namespace Tavela
