// What a client test needs around the loopback API stand-in: the services
// the HTTP clients look up (the curl initializer, a security handler that
// verifies nothing, no proxy, the queued client) and a loopback port with
// nothing listening on it, for the "server unreachable" cases.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "HttpClient2.h"
#include "HttpSecurity.h"
#include "ServiceContainer.h"

namespace Tavela {
namespace Testing {

// The clients are configured with no proxy at all.
class NoProxy : public Tavela::Http::IProxyProvider {
public:
    Tavela::Http::ProxySettings getProxySettings() override { return Tavela::Http::ProxySettings(); }
};

// Registers what the clients resolve from the service container. The
// stand-in speaks plain HTTP on loopback unless asked for TLS with its own
// certificate, so nothing is verified.
inline void registerStubHttpServices() {
    using Tavela::Foundation::ServiceLocator;
    ServiceLocator::registerFactory<Tavela::Http::CurlInitializer>(
        false, [](const std::string&) { return std::make_shared<Tavela::Http::CurlInitializer>(); });
    ServiceLocator::resolveNamed<Tavela::Http::CurlInitializer>();
    ServiceLocator::registerInstance<Tavela::Http::IHttpSecurityHandler>(
        std::make_shared<Tavela::Http::InsecureHttpSecurityHandler>());
    ServiceLocator::registerInstance<Tavela::Http::IProxyProvider>(std::make_shared<NoProxy>());
    ServiceLocator::registerInstance<Tavela::Http::HttpClient2>(std::make_shared<Tavela::Http::HttpClient2>());
}

// A loopback port on which nothing listens: bound, read back, then closed.
// 1 (never served on loopback here) when no socket could be had.
inline int closedPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        if (fd >= 0) close(fd);
        return 1;
    }
    close(fd);
    return ntohs(addr.sin_port);
}

}  // namespace Testing
}  // namespace Tavela
