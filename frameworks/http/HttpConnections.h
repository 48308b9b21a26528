// The easy handles the HTTP clients keep between exchanges. libcurl keeps a
// handle's connections open after a transfer (and with a TLS connection its
// session), so the next request to the same server, through the same proxy
// and with the same security settings, goes over the same connection without
// a new handshake; libcurl opens a new one whenever any of those differ.
//
// Threads: a pool may be shared; a borrowed handle serves one exchange on
// one thread and goes back afterwards. Handles are reset before each use, so
// no option of one exchange carries over into the next.
#pragma once

#include <mutex>
#include <vector>

#include <curl/curl.h>

namespace Tavela {
namespace Http {
namespace detail {

class HandlePool {
public:
    // cleanupLock, when given, is held around every curl_easy_cleanup.
    explicit HandlePool(std::mutex* cleanupLock = nullptr) : m_cleanupLock(cleanupLock) {}
    ~HandlePool();
    HandlePool(const HandlePool&) = delete;
    HandlePool& operator=(const HandlePool&) = delete;

    // An idle handle, reset, or a new one; null when libcurl cannot make one.
    CURL* take();
    // Keeps the handle for a later exchange (up to kMaxIdle; beyond, it is
    // cleaned up and its connections closed).
    void give(CURL* handle);

    static constexpr size_t kMaxIdle = 8;

private:
    void cleanup(CURL* handle);

    std::mutex* m_cleanupLock;
    std::mutex m_lock;
    std::vector<CURL*> m_idle;
};

// One handle borrowed for the scope of an exchange.
class BorrowedHandle {
public:
    explicit BorrowedHandle(HandlePool& pool) : m_pool(pool), m_handle(pool.take()) {}
    ~BorrowedHandle() {
        if (m_handle) m_pool.give(m_handle);
    }
    BorrowedHandle(const BorrowedHandle&) = delete;
    BorrowedHandle& operator=(const BorrowedHandle&) = delete;
    CURL* get() const { return m_handle; }

private:
    HandlePool& m_pool;
    CURL* m_handle;
};

}  // namespace detail
}  // namespace Http
}  // namespace Tavela
