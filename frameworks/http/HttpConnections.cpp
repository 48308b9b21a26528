// The pool of share handles (and so of open connections) of an HTTP client,
// and the fresh easy handle of each exchange.
#include "HttpConnections.h"

namespace Tavela {
namespace Http {
namespace detail {

namespace {

// A share that keeps connections, TLS sessions and name lookups; null when
// libcurl cannot make one or refuses one of the kinds.
CURLSH* newShare() {
    CURLSH* share = curl_share_init();
    if (!share) return nullptr;
    const curl_lock_data kinds[] = {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_DNS};
    for (curl_lock_data kind : kinds) {
        if (curl_share_setopt(share, CURLSHOPT_SHARE, kind) != CURLSHE_OK) {
            curl_share_cleanup(share);
            return nullptr;
        }
    }
    return share;
}

// A new easy handle over the share's connections; null when none can be made.
CURL* newEasy(CURLSH* share) {
    if (!share) return nullptr;
    CURL* easy = curl_easy_init();
    if (easy && curl_easy_setopt(easy, CURLOPT_SHARE, share) != CURLE_OK) {
        curl_easy_cleanup(easy);
        return nullptr;
    }
    return easy;
}

}  // namespace

bool PooledShare::staleFor(const std::string& host, const std::string& accepted) const {
    auto found = acceptedByHost.find(host);
    return found != acceptedByHost.end() && found->second != accepted;
}

ConnectionPool::~ConnectionPool() {
    for (auto& share : m_idle) cleanup(share->handle);
}

std::unique_ptr<PooledShare> ConnectionPool::take(const std::string& host, const std::string& accepted) {
    std::vector<std::unique_ptr<PooledShare>> stale;
    std::unique_ptr<PooledShare> found;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The most recently used share holds the freshest connections.
        while (!m_idle.empty() && !found) {
            std::unique_ptr<PooledShare> share = std::move(m_idle.back());
            m_idle.pop_back();
            if (!host.empty() && share->staleFor(host, accepted))
                stale.push_back(std::move(share));
            else
                found = std::move(share);
        }
    }
    for (auto& share : stale) discard(std::move(share));
    if (found) return found;
    CURLSH* handle = newShare();
    if (!handle) return nullptr;
    auto made = std::make_unique<PooledShare>();
    made->handle = handle;
    return made;
}

void ConnectionPool::give(std::unique_ptr<PooledShare> share) {
    if (!share) return;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_idle.size() < kMaxIdle) {
            m_idle.push_back(std::move(share));
            return;
        }
    }
    discard(std::move(share));
}

void ConnectionPool::discard(std::unique_ptr<PooledShare> share) {
    if (share) cleanup(share->handle);
}

void ConnectionPool::release(CURL* easy) {
    if (!easy) return;
    if (m_cleanupLock) {
        std::lock_guard<std::mutex> guard(*m_cleanupLock);
        curl_easy_cleanup(easy);
    } else {
        curl_easy_cleanup(easy);
    }
}

void ConnectionPool::cleanup(CURLSH* share) {
    if (m_cleanupLock) {
        std::lock_guard<std::mutex> guard(*m_cleanupLock);
        curl_share_cleanup(share);
    } else {
        curl_share_cleanup(share);
    }
}

BorrowedHandle::BorrowedHandle(ConnectionPool& pool) : m_pool(pool), m_share(pool.take()) {
    m_easy = newEasy(m_share ? m_share->handle : nullptr);
}

BorrowedHandle::~BorrowedHandle() {
    // The easy handle goes first: a share in use cannot be cleaned up.
    m_pool.release(m_easy);
    m_pool.give(std::move(m_share));
}

CURL* BorrowedHandle::renew() {
    m_pool.release(m_easy);
    m_easy = newEasy(m_share ? m_share->handle : nullptr);
    return m_easy;
}

CURL* BorrowedHandle::useFor(const std::string& host, const std::string& accepted) {
    if (host.empty()) return m_easy;
    if (!m_share || m_share->staleFor(host, accepted)) {
        m_pool.release(m_easy);
        m_easy = nullptr;
        m_pool.discard(std::move(m_share));
        m_share = m_pool.take(host, accepted);
        m_easy = newEasy(m_share ? m_share->handle : nullptr);
    }
    if (m_share) m_share->acceptedByHost[host] = accepted;
    return m_easy;
}

}  // namespace detail
}  // namespace Http
}  // namespace Tavela
