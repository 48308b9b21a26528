// The connections the HTTP clients keep between exchanges. Every exchange
// runs on an easy handle of its own, made for it and cleaned up after it, so
// no state of one answer can reach the next; the open connections (with
// their TLS sessions and the name lookups) live in a libcurl share handle
// instead, which the easy handle is attached to for the exchange. The next
// request to the same server, through the same proxy and with the same
// security settings, so goes over the same connection without a new
// handshake; libcurl opens a new one whenever any of those differ.
//
// Threads: a pool may be shared. A borrowed share serves one exchange on
// one thread at a time and goes back afterwards, so a share is never used by
// two threads at once and needs no lock callbacks.
#pragma once

#include <mutex>
#include <vector>

#include <curl/curl.h>

namespace Tavela {
namespace Http {
namespace detail {

class ConnectionPool {
public:
    // cleanupLock, when given, is held around every cleanup of an easy or a
    // share handle (where connections may be closed).
    explicit ConnectionPool(std::mutex* cleanupLock = nullptr) : m_cleanupLock(cleanupLock) {}
    ~ConnectionPool();
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    // An idle share, or a new one; null when libcurl cannot make one.
    CURLSH* take();
    // Keeps the share for a later exchange (up to kMaxIdle; beyond, it is
    // cleaned up and its connections closed).
    void give(CURLSH* share);
    // Cleans up an easy handle made by a borrowed share; its connections
    // stay with the share.
    void release(CURL* easy);

    static constexpr size_t kMaxIdle = 8;

private:
    void cleanup(CURLSH* share);

    std::mutex* m_cleanupLock;
    std::mutex m_lock;
    std::vector<CURLSH*> m_idle;
};

// The connections of one exchange, borrowed for its scope, and the fresh
// easy handle that runs it.
class BorrowedHandle {
public:
    explicit BorrowedHandle(ConnectionPool& pool);
    ~BorrowedHandle();
    BorrowedHandle(const BorrowedHandle&) = delete;
    BorrowedHandle& operator=(const BorrowedHandle&) = delete;

    // The easy handle; null when libcurl could not make one.
    CURL* get() const { return m_easy; }
    // Replaces the easy handle with a new one over the same connections,
    // for another attempt; the new handle (null when none could be made).
    CURL* renew();

private:
    ConnectionPool& m_pool;
    CURLSH* m_share;
    CURL* m_easy = nullptr;
};

}  // namespace detail
}  // namespace Http
}  // namespace Tavela
