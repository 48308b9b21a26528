// Drives one DNAT proxy of a Node server for the life of one connection:
// opens it, hands its address and ports to the caller, keeps it alive from a
// thread of its own and closes it.
//
// Thread rule: the owner's thread calls open, close and the destructor; the
// keepalive thread is the only other user. One mutex guards the request, the
// proxy id and the stop flag and is held over every keepalive and the close
// call, so the two never overlap on the node. close must not be called from
// the keepalive thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "HttpRequest.h"
#include "NodeApi.h"
#include "NodeApiRecords.h"

namespace Tavela {
namespace Node {

class DnatProxyController {
public:
    // How often keepalives go out, and how often the waiting thread looks
    // at the stop flag in between.
    struct Timing {
        std::chrono::milliseconds interval{30000};
        std::chrono::milliseconds stopCheck{1000};
    };

    // The request names the node and carries its credentials. Every call of
    // the controller goes to the node directly, whatever proxy the program
    // uses. Fails with the service container's error without a NodeApi.
    explicit DnatProxyController(const Http::HttpRequest& request);
    DnatProxyController(const Http::HttpRequest& request, Timing timing);
    // Closes the proxy.
    ~DnatProxyController();
    DnatProxyController(const DnatProxyController&) = delete;
    DnatProxyController& operator=(const DnatProxyController&) = delete;

    // Opens the proxy and starts the keepalives. AppError code 1 when a proxy
    // is already open (or the controller was closed), the resolver's code
    // when the node's host does not resolve, code 0 when the node refuses;
    // the typed reading's errors pass through. When the node answers the
    // proxy address "0.0.0.0", the answer's server address and every later
    // call use the node's numeric address.
    std::shared_ptr<V2::DnatProxyResp> open(const std::shared_ptr<V2::DnatProxyOpen>& request);
    // Closes the proxy and ends the keepalive thread. The node's answer, or
    // empty when the close failed (logged); never raises an AppError.
    std::shared_ptr<V2::DnatProxyId> close();

private:
    void keepaliveLoop();

    std::shared_ptr<V2::NodeApi> m_nodeApi;
    Http::HttpRequest m_request;  // guarded by m_mutex
    std::thread m_keepalive;
    std::shared_ptr<V2::DnatProxyId> m_proxyId;  // guarded by m_mutex
    std::mutex m_mutex;
    std::condition_variable m_stopSignal;
    bool m_stop = false;  // guarded by m_mutex; never reset
    Timing m_timing;
};

}  // namespace Node
}  // namespace Tavela
