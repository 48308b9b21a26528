// The HTTP services of a test or benchmark that talks TLS the program's
// way: the library initialiser registered once, and a security handler that
// makes no exceptions (every certificate must verify against the trusted
// bundle).
#pragma once

#include <memory>
#include <string>

#include "HttpClient.h"
#include "HttpSecurity.h"
#include "ServiceContainer.h"

namespace Tavela {
namespace Testing {

class StrictSecurity : public Tavela::Http::IHttpSecurityHandler {
public:
    bool skipVerification(const std::string&) override { return false; }
    bool confirmCertificate(const std::string&, const std::string&, bool) override { return false; }
    bool isTrusted(const std::string&) override { return false; }
    void removeTrust(const std::string&) override {}
    void setHostProfile(const std::string&, int) override {}
};

// Registers the initialiser (when not yet) and a strict security handler.
inline void registerStrictHttp() {
    using Tavela::Foundation::ServiceLocator;
    if (!ServiceLocator::isRegistered<Tavela::Http::CurlInitializer>()) {
        ServiceLocator::registerFactory<Tavela::Http::CurlInitializer>(
            false, [](const std::string&) { return std::make_shared<Tavela::Http::CurlInitializer>(); });
    }
    ServiceLocator::registerInstance<Tavela::Http::IHttpSecurityHandler>(std::make_shared<StrictSecurity>());
}

}  // namespace Testing
}  // namespace Tavela
