// The connections the HTTP clients keep between exchanges. Every exchange
// runs on an easy handle of its own, made for it and cleaned up after it, so
// no state of one answer can reach the next; the open connections (with
// their TLS sessions and the name lookups) live in a libcurl share handle
// instead, which the easy handle is attached to for the exchange. The next
// request to the same server, through the same proxy and with the same
// security settings, so goes over the same connection without a new
// handshake; libcurl opens a new one whenever any of those differ.
//
// A share also remembers, per host, which certificate the user had accepted
// when it last talked to that host. A connection or TLS session kept from
// then would pass the server without the certificate check of today (a
// resumed session is not verified again), so a share whose host's
// acceptance has changed since (forgotten, refused, another certificate)
// is closed with everything in it, and the exchange starts on a fresh one.
//
// Threads: a pool may be shared. A borrowed share serves one exchange on
// one thread at a time and goes back afterwards, so a share is never used by
// two threads at once and needs no lock callbacks.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <curl/curl.h>

namespace Tavela {
namespace Http {
namespace detail {

// One share handle and the acceptance it was used under, per host.
struct PooledShare {
    CURLSH* handle = nullptr;
    std::map<std::string, std::string> acceptedByHost;

    // Whether the share has talked to the host under another acceptance.
    bool staleFor(const std::string& host, const std::string& accepted) const;
};

class ConnectionPool {
public:
    // cleanupLock, when given, is held around every cleanup of an easy or a
    // share handle (where connections may be closed).
    explicit ConnectionPool(std::mutex* cleanupLock = nullptr) : m_cleanupLock(cleanupLock) {}
    ~ConnectionPool();
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    // An idle share, or a new one; null when libcurl cannot make one. With
    // a host, idle shares stale for it are closed on the way.
    std::unique_ptr<PooledShare> take(const std::string& host = std::string(),
                                      const std::string& accepted = std::string());
    // Keeps the share for a later exchange (up to kMaxIdle; beyond, it is
    // cleaned up and its connections closed).
    void give(std::unique_ptr<PooledShare> share);
    // Closes the share and everything it keeps.
    void discard(std::unique_ptr<PooledShare> share);
    // Cleans up an easy handle made by a borrowed share; its connections
    // stay with the share.
    void release(CURL* easy);

    static constexpr size_t kMaxIdle = 8;

private:
    void cleanup(CURLSH* share);

    std::mutex* m_cleanupLock;
    std::mutex m_lock;
    std::vector<std::unique_ptr<PooledShare>> m_idle;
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
    // Readies the exchange with the host under the acceptance the security
    // handler gives now: when the share has talked to the host under
    // another, the share is closed and the handle made anew over a fresh
    // one. Call before setting the handle's options; the handle to use.
    CURL* useFor(const std::string& host, const std::string& accepted);

private:
    ConnectionPool& m_pool;
    std::unique_ptr<PooledShare> m_share;
    CURL* m_easy = nullptr;
};

}  // namespace detail
}  // namespace Http
}  // namespace Tavela
