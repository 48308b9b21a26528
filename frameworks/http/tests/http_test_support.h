// What the client tests share: the services the clients look up (curl
// initializer, a scriptable security handler, a settable proxy provider)
// and a capture of the runtime log's lines.
#pragma once

#include "LogCapture.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "HttpSecurity.h"
#include "ServiceContainer.h"
#include "StubClientServices.h"
#include "tvplatform/tv_log.h"

namespace httptest {

using Tavela::Testing::closedPort;

// Answers as configured and counts the certificate prompts. With
// trustOnAccept it behaves like the program's own handlers: a host the user
// accepted is not verified again.
class ScriptedSecurityHandler : public Tavela::Http::IHttpSecurityHandler {
public:
    bool isTrusted(const std::string&) override { return false; }
    bool skipVerification(const std::string& host) override {
        std::lock_guard<std::mutex> g(m);
        return skipAll || (trustOnAccept && host == acceptedHost);
    }
    bool confirmCertificate(const std::string& host, const std::string& error, bool interactive) override {
        std::lock_guard<std::mutex> g(m);
        ++prompts;
        lastError = error;
        lastInteractive = interactive;
        if (accept) acceptedHost = host;
        return accept;
    }
    void removeTrust(const std::string&) override {}
    void setHostProfile(const std::string&, int) override {}

    std::mutex m;
    bool skipAll = false;
    bool accept = false;
    bool trustOnAccept = false;
    int prompts = 0;
    std::string lastError;
    bool lastInteractive = false;
    std::string acceptedHost;
};

class SettableProxyProvider : public Tavela::Http::IProxyProvider {
public:
    Tavela::Http::ProxySettings getProxySettings() override {
        std::lock_guard<std::mutex> g(m);
        ++calls;
        return settings;
    }
    void set(const Tavela::Http::ProxySettings& s) {
        std::lock_guard<std::mutex> g(m);
        settings = s;
    }
    std::mutex m;
    Tavela::Http::ProxySettings settings;
    int calls = 0;
};

// Registers the curl initializer once per process.
inline void registerCurl() {
    static std::once_flag once;
    std::call_once(once, [] {
        Tavela::Foundation::ServiceLocator::registerFactory<Tavela::Http::CurlInitializer>(
            false, [](const std::string&) { return std::make_shared<Tavela::Http::CurlInitializer>(); });
        Tavela::Foundation::ServiceLocator::resolveNamed<Tavela::Http::CurlInitializer>();
    });
}

// A fresh handler and proxy provider registered as the clients' services.
struct Services {
    Services() {
        registerCurl();
        handler = std::make_shared<ScriptedSecurityHandler>();
        proxy = std::make_shared<SettableProxyProvider>();
        Tavela::Foundation::ServiceLocator::registerInstance<Tavela::Http::IHttpSecurityHandler>(handler);
        Tavela::Foundation::ServiceLocator::registerInstance<Tavela::Http::IProxyProvider>(proxy);
    }
    std::shared_ptr<ScriptedSecurityHandler> handler;
    std::shared_ptr<SettableProxyProvider> proxy;
};

}  // namespace httptest
