// The pool of easy handles (and so of open connections) of an HTTP client.
#include "HttpConnections.h"

namespace Tavela {
namespace Http {
namespace detail {

HandlePool::~HandlePool() {
    for (CURL* handle : m_idle) cleanup(handle);
}

CURL* HandlePool::take() {
    CURL* handle = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_idle.empty()) {
            // The most recently used handle holds the freshest connections.
            handle = m_idle.back();
            m_idle.pop_back();
        }
    }
    if (!handle) return curl_easy_init();
    curl_easy_reset(handle);
    return handle;
}

void HandlePool::give(CURL* handle) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_idle.size() < kMaxIdle) {
            m_idle.push_back(handle);
            return;
        }
    }
    cleanup(handle);
}

void HandlePool::cleanup(CURL* handle) {
    if (m_cleanupLock) {
        std::lock_guard<std::mutex> guard(*m_cleanupLock);
        curl_easy_cleanup(handle);
    } else {
        curl_easy_cleanup(handle);
    }
}

}  // namespace detail
}  // namespace Http
}  // namespace Tavela
