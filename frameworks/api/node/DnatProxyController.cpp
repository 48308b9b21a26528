// Opening, keeping alive and closing a node's DNAT proxy.
#include "DnatProxyController.h"

#include <exception>
#include <string>

#include "AppError.h"
#include "HttpUrl.h"
#include "ServiceContainer.h"
#include "tvplatform/tv_log.h"
#include "tvplatform/tv_sock.h"

namespace Tavela {
namespace Node {

namespace {

// A proxy answering this address listens on the node itself.
const char* const kAnyAddress = "0.0.0.0";
const int kMisuse = 1;

}  // namespace

DnatProxyController::DnatProxyController(const Http::HttpRequest& request) : DnatProxyController(request, Timing()) {}

DnatProxyController::DnatProxyController(const Http::HttpRequest& request, Timing timing)
    : m_nodeApi(Foundation::ServiceLocator::resolveNamed<V2::NodeApi>()),
      m_request(request),
      m_proxyId(std::make_shared<V2::DnatProxyId>()),
      m_timing(timing) {
    m_request.setProxy(Http::ProxySettings());
}

DnatProxyController::~DnatProxyController() { close(); }

std::shared_ptr<V2::DnatProxyResp> DnatProxyController::open(const std::shared_ptr<V2::DnatProxyOpen>& request) {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // One controller serves one proxy: a second open, or one after close,
        // would leave a proxy on the node that nobody keeps or closes.
        if (m_keepalive.joinable() || m_stop)
            throw Foundation::AppError(kMisuse, "DNatProxy already connected - invalid usage ");
    }

    const std::string host = m_request.url().getHost();
    tv_sockaddr address = {};
    tv_err_t err = tv_sock_resolve(host.c_str(), &address);
    if (err != 0) throw Foundation::AppError(err, "Unable to resolve proxy dns name " + host);
    char numeric[TV_SOCK_HOST_BUF] = {0};
    err = tv_sock_addr_to_host(&address, numeric, sizeof numeric);
    if (err != 0) throw Foundation::AppError(err, "Unable to convert proxy ip to string ");

    auto answer = m_nodeApi->openProxy(m_request, request);
    if (answer.HttpResponseBase::isError() || !answer.item)
        throw Foundation::AppError(0, "Unable to connect to  proxy host " + host + "http code " + answer.errorMessage);

    std::shared_ptr<V2::DnatProxyResp> opened = answer.item;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_proxyId->proxyId = opened->proxyId;
        if (opened->proxyAddr == kAnyAddress) {
            // Keepalives and the close must reach the machine that opened it.
            opened->serverAddr = numeric;
            Http::HttpUrl url = m_request.url();
            url.setHost(numeric);
            m_request.setUrl(url);
        }
    }
    m_keepalive = std::thread(&DnatProxyController::keepaliveLoop, this);
    return opened;
}

void DnatProxyController::keepaliveLoop() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stop) {
        try {
            m_nodeApi->keepaliveProxy(m_request, m_proxyId);
        } catch (const std::exception& e) {
            // A failed keepalive only means the next one comes a period later.
            tv_log_err("DnatProxyController keepalive failed: %s", e.what());
        } catch (...) {
            tv_log_err("DnatProxyController keepalive failed");
        }
        // Waits without the mutex, looking at the stop flag at every check.
        auto deadline = std::chrono::steady_clock::now() + m_timing.interval;
        while (!m_stop && std::chrono::steady_clock::now() < deadline) m_stopSignal.wait_for(lock, m_timing.stopCheck);
    }
}

std::shared_ptr<V2::DnatProxyId> DnatProxyController::close() {
    std::shared_ptr<V2::DnatProxyId> closed;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_stop = true;
        try {
            closed = m_nodeApi->closeProxy(m_request, m_proxyId).item;
        } catch (const Foundation::AppError& e) {
            tv_log_err("DnatProxyController::close failed code %d, msg %s", e.code(), e.what());
        } catch (const std::exception& e) {
            tv_log_err("DnatProxyController::close failed code %d, msg %s", 0, e.what());
        }
    }
    m_stopSignal.notify_all();
    // The keepalive thread cannot wait for itself; any other caller waits.
    if (m_keepalive.joinable() && m_keepalive.get_id() != std::this_thread::get_id()) m_keepalive.join();
    return closed;
}

}  // namespace Node
}  // namespace Tavela
