// Fetches the "/info" document of Node servers on one worker thread so that
// a slow or broken server never holds up a listing: answers from the
// node-info cache when it can, otherwise queues the request. Callers that
// wait go to the front of the queue; callers that do not wait get nothing
// now and find the document in the cache later. A server that failed more
// than five times is not asked again until its last failure is older than
// "fs.nodeinfo.error_ttl" seconds (default 300).
//
// Thread rule: callable from any thread. The mutex guards the queue, the
// request being fetched, the stop flag, the waiter count, the failure times
// and the thread handle; the fetch itself runs without it. The worker is
// started by the first queued request and joined by the destructor, which
// first releases every waiter (they return nothing).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "HttpRequest.h"
#include "TypeName.h"

namespace Tavela {
namespace Node {
class NodeInfoCache;
namespace V2 {
class NodeApi;
struct NodeInfo;
}  // namespace V2
}  // namespace Node

namespace FileSystem {

class AsyncNodeInfoProvider {
public:
    using Clock = std::function<uint64_t()>;  // seconds

    // More failures than this and a server is skipped.
    static constexpr int32_t kMaxErrors = 5;
    static constexpr int kDefaultErrorTtlSeconds = 300;
    static constexpr int kTimeoutCode = 10060;

    // The node-info cache and the Node API client from the service container
    // (the container's error when one is missing); "fs.nodeinfo.error_ttl"
    // when a configuration provider is registered.
    AsyncNodeInfoProvider();
    AsyncNodeInfoProvider(std::shared_ptr<Node::NodeInfoCache> cache, std::shared_ptr<Node::V2::NodeApi> api,
                          int errorTtlSeconds = kDefaultErrorTtlSeconds);
    virtual ~AsyncNodeInfoProvider();
    AsyncNodeInfoProvider(const AsyncNodeInfoProvider&) = delete;
    AsyncNodeInfoProvider& operator=(const AsyncNodeInfoProvider&) = delete;

    // The cached document of the request's URL, or none. Without a document
    // the request is queued unless it is queued or being fetched; with wait the call returns when the
    // request has been fetched. AppError 10060 "Getting node info timed
    // out." when a wait round passes without any fetch ending.
    std::shared_ptr<Node::V2::NodeInfo> getNodeInfo(const Http::HttpRequest& request, bool wait);

    // The longest wait for one fetch to end (15 seconds by default).
    void setWaitTimeout(std::chrono::milliseconds timeout);
    // Replaces the clock of the failure expiry.
    void setClock(Clock clock);
    // Whether the worker thread has been started (it is started once).
    bool workerStarted();

private:
    void run();
    // In the queue or being fetched; the mutex is held.
    bool pending(const Http::HttpRequest& request) const;
    void fetch(const Http::HttpRequest& request);
    void recordFailure(const std::string& key);

    std::shared_ptr<Node::NodeInfoCache> m_cache;
    std::shared_ptr<Node::V2::NodeApi> m_api;
    int m_errorTtlSeconds;
    Clock m_clock;

    std::mutex m_lock;
    std::condition_variable m_work;
    std::condition_variable m_done;
    std::condition_variable m_left;  // a waiter has left (for the destructor)
    std::deque<Http::HttpRequest> m_queue;
    Http::HttpRequest m_current;
    bool m_fetching = false;
    bool m_stop = false;
    int m_waiters = 0;
    std::map<std::string, uint64_t> m_lastFailure;  // URL -> time of its last failure
    std::chrono::milliseconds m_waitTimeout{15000};
    std::thread m_thread;
};

}  // namespace FileSystem
}  // namespace Tavela

TAVELA_CLASS_NAME(Tavela::FileSystem::AsyncNodeInfoProvider)
