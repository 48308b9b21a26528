// The queue of "/info" fetches, its worker thread, and the failure cap with
// its expiry.
#include "AsyncNodeInfoProvider.h"

#include <algorithm>
#include <exception>

#include "AppError.h"
#include "ConfigProvider.h"
#include "FSCache.h"
#include "ServiceContainer.h"
#include "node/NodeApi.h"
#include "tvplatform/tv_log.h"

namespace Tavela {
namespace FileSystem {

using Foundation::AppError;
using Foundation::ServiceLocator;

namespace {

const std::string kErrorTtlSetting = "fs.nodeinfo.error_ttl";

// Called only by the default constructor, so a later change of the setting does not reach an
// existing provider. Without a registered ConfigProvider, or without the setting, the default
// applies.
int configuredErrorTtl() {
    if (!ServiceLocator::isRegistered<Foundation::ConfigProvider>())
        return AsyncNodeInfoProvider::kDefaultErrorTtlSeconds;
    return ServiceLocator::resolveNamed<Foundation::ConfigProvider>()->getInt(
        kErrorTtlSetting, AsyncNodeInfoProvider::kDefaultErrorTtlSeconds);
}

// The URL without the user information some configurations put in it.
std::string withoutCredentials(const std::string& url) {
    const size_t scheme = url.find("://");
    // For a URL starting with "https", "://" is found at 5 and the authority starts at 8; without
    // a scheme it starts at 0.
    const size_t authority = scheme == std::string::npos ? 0 : scheme + 3;
    const size_t end = url.find_first_of("/?#", authority);
    // Searching backwards from the authority's end finds its last '@', so one inside the user
    // information does not cut the host short, and one in the path or query is ignored.
    const size_t at = url.rfind('@', end == std::string::npos ? url.size() : end);
    if (at == std::string::npos || at < authority) return url;
    return url.substr(0, authority) + url.substr(at + 1);
}

}  // namespace

AsyncNodeInfoProvider::AsyncNodeInfoProvider()
    : AsyncNodeInfoProvider(ServiceLocator::resolveNamed<Node::NodeInfoCache>(),
                            ServiceLocator::resolveNamed<Node::V2::NodeApi>(), configuredErrorTtl()) {}

// No thread starts here; the first getNodeInfo call that needs a fetch starts it.
AsyncNodeInfoProvider::AsyncNodeInfoProvider(std::shared_ptr<Node::NodeInfoCache> cache,
                                             std::shared_ptr<Node::V2::NodeApi> api, int errorTtlSeconds)
    : m_cache(std::move(cache)), m_api(std::move(api)), m_errorTtlSeconds(errorTtlSeconds), m_clock(systemNow) {}

AsyncNodeInfoProvider::~AsyncNodeInfoProvider() {
    {
        std::unique_lock<std::mutex> lock(m_lock);
        // Set under the lock before the wake-ups, so whoever wakes sees it. Queued requests are
        // dropped, but a fetch already running is not interrupted.
        m_stop = true;
        m_queue.clear();
        m_work.notify_all();
        m_done.notify_all();
        // A waiter still reads this object; it leaves at its next wake-up.
        m_left.wait(lock, [this] { return m_waiters == 0; });
    }
    // Joined after the lock is released: the worker takes m_lock again after its fetch, and
    // joining while holding it would deadlock.
    if (m_thread.joinable()) m_thread.join();
}

void AsyncNodeInfoProvider::setWaitTimeout(std::chrono::milliseconds timeout) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_waitTimeout = timeout;
}

void AsyncNodeInfoProvider::setClock(Clock clock) {
    std::lock_guard<std::mutex> guard(m_lock);
    // An empty function puts the system clock back, so m_clock can always be called.
    m_clock = clock ? std::move(clock) : Clock(systemNow);
}

bool AsyncNodeInfoProvider::workerStarted() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_thread.joinable();
}

// The caller must hold m_lock. The running request is checked separately because run() has already
// taken it off the queue.
bool AsyncNodeInfoProvider::pending(const Http::HttpRequest& request) const {
    if (m_fetching && m_current == request) return true;
    return std::find(m_queue.begin(), m_queue.end(), request) != m_queue.end();
}

std::shared_ptr<Node::V2::NodeInfo> AsyncNodeInfoProvider::getNodeInfo(const Http::HttpRequest& request, bool wait) {
    const std::string key = request.url().toString();
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_stop) return nullptr;
    if (auto cached = m_cache->get(key)) return cached;

    // Strictly greater: exactly kMaxErrors failures still allow another fetch, and one more stops
    // them.
    if (m_cache->failureCount(key) > kMaxErrors) {
        const uint64_t now = m_clock();
        auto last = m_lastFailure.find(key);
        // Failures counted before this provider existed age from now.
        if (last == m_lastFailure.end()) last = m_lastFailure.emplace(key, now).first;
        // The first test keeps the unsigned subtraction from wrapping when the clock has gone
        // back: last 100 and now 90 would look like a huge age. With a limit of 30 and a failure
        // at 100, 129 still skips and 130 starts afresh. A negative limit counts as 0, which
        // expires at once.
        if (now >= last->second && now - last->second >= static_cast<uint64_t>(std::max(0, m_errorTtlSeconds))) {
            m_cache->resetFailures(key);
            m_lastFailure.erase(last);
        } else {
            tv_log_msg("AsyncNodeInfoProvider - Skipping node[%s] Too many errors", withoutCredentials(key).c_str());
            return nullptr;
        }
    }

    // One fetch per request at a time: one in flight counts as queued.
    if (!pending(request)) {
        // A caller that waits goes ahead of the background requests. A request already queued
        // keeps its place.
        if (wait)
            m_queue.push_front(request);
        else
            m_queue.push_back(request);
    }
    // Started under m_lock, so two callers cannot both create it; the worker stays blocked until
    // this call waits or returns.
    if (!m_thread.joinable()) m_thread = std::thread([this] { run(); });
    m_work.notify_all();
    if (!wait) return nullptr;

    // Until the request has been fetched: every ended fetch starts a new
    // round of the time limit.
    ++m_waiters;
    std::shared_ptr<Node::V2::NodeInfo> result;
    bool timedOut = false;
    while (!m_stop) {
        if (!pending(request)) {
            // Null when the fetch failed, so a waiter sees failure as nullptr and only a time-out
            // as an exception.
            result = m_cache->get(key);
            break;
        }
        // Testing pending again means a fetch that ends just at the limit still gives its result.
        // With two requests ahead, the wait can last nearly three limits.
        if (m_done.wait_for(lock, m_waitTimeout) == std::cv_status::timeout && !m_stop && pending(request)) {
            timedOut = true;
            break;
        }
    }
    // Done before the throw below, or the destructor would wait forever for this caller. The
    // timed-out request stays queued and can still fill the cache.
    --m_waiters;
    m_left.notify_all();
    if (timedOut) throw AppError(kTimeoutCode, "Getting node info timed out.");
    return result;
}

void AsyncNodeInfoProvider::run() {
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        m_work.wait(lock, [this] { return m_stop || !m_queue.empty(); });
        if (m_stop) break;
        m_current = m_queue.front();
        m_queue.pop_front();
        // Set in the same locked stretch as the removal from the queue, so pending() has no moment
        // in which the request seems finished.
        m_fetching = true;
        const Http::HttpRequest request = m_current;
        // The fetch must run unlocked: recordFailure takes m_lock itself, and callers would
        // otherwise be blocked for the whole request.
        lock.unlock();
        fetch(request);
        lock.lock();
        m_fetching = false;
        m_current = Http::HttpRequest();
        m_done.notify_all();
    }
    m_done.notify_all();
}

// Must be called without m_lock held, as the mutex is not recursive. The time noted is that of the
// latest failure, so each one restarts the expiry.
void AsyncNodeInfoProvider::recordFailure(const std::string& key) {
    m_cache->addFailure(key);
    std::lock_guard<std::mutex> guard(m_lock);
    m_lastFailure[key] = m_clock();
}

void AsyncNodeInfoProvider::fetch(const Http::HttpRequest& request) {
    const std::string key = request.url().toString();
    const std::string shown = withoutCredentials(key);
    auto failed = [&](int code, const char* message) {
        recordFailure(key);
        tv_log_err("AsyncNodeInfoProvider failed to fetch node info. Host[%s] Code[%d] Msg[%s]", shown.c_str(), code,
                   message);
    };
    // Any failure is counted: the worker must outlive every answer.
    try {
        auto answer = m_api->nodeInfo(request);
        // An answer without a document counts as a failure even when it reports no error.
        if (answer.isError() || !answer.item) {
            recordFailure(key);
            const std::string message = answer.isError() ? answer.errorMessage : "no document in the answer";
            tv_log_err("AsyncNodeInfoProvider failed to fetch node info. Host[%s] HttpCode[%ld] Msg[%s]", shown.c_str(),
                       static_cast<long>(answer.status), message.c_str());
            return;
        }
        m_cache->put(key, answer.item);
        if (tv_log_get_level() > 1) tv_log_dbg("AsyncNodeInfoProvider fetched node info for: %s", shown.c_str());
    } catch (const AppError& e) {
        // Caught first so that its code reaches the log; the handlers below can give only 0.
        failed(e.code(), e.what());
    } catch (const std::exception& e) {
        failed(0, e.what());
    } catch (...) {
        // An exception leaving the thread's function would end the whole program, so even unknown
        // types stop here.
        failed(0, "unknown failure");
    }
}

}  // namespace FileSystem
}  // namespace Tavela
