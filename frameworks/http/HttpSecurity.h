// What the HTTP clients ask about servers and proxies: the security handler
// that decides about untrusted certificates, the handler that trusts
// everything (for tests and an explicit user choice only; never installed
// as a fallback), the proxy provider, and the libcurl process guard.
#pragma once

#include <string>

#include "HttpRequest.h"
#include "TypeName.h"

namespace Tavela {
namespace Http {

class IHttpSecurityHandler {
public:
    virtual ~IHttpSecurityHandler();
    virtual bool isTrusted(const std::string& url) = 0;
    // True switches certificate and host-name verification off for the host.
    virtual bool skipVerification(const std::string& host) = 0;
    // Asked after a certificate failed verification; true repeats the request.
    virtual bool confirmCertificate(const std::string& host, const std::string& error, bool interactive) = 0;
    virtual void removeTrust(const std::string& url) = 0;
    virtual void setHostProfile(const std::string& url, int profile) = 0;

    // ---- accepted certificates; the defaults keep the calls above ----
    // The SHA-256 (lower-case hex) of the certificate the user accepted for
    // the host, empty for none. A server that shows exactly that certificate
    // passes although it does not verify; host-name checking stays on.
    virtual std::string acceptedCertificate(const std::string& host);
    // confirmCertificate with the SHA-256 of the certificate the server
    // showed (empty when the client could not read it).
    virtual bool confirmPresentedCertificate(const std::string& host, const std::string& error, bool interactive,
                                             const std::string& sha256);
};

// Verifies nothing. Only for tests and for a user who explicitly asked for it.
class InsecureHttpSecurityHandler : public IHttpSecurityHandler {
public:
    bool isTrusted(const std::string&) override { return false; }
    bool skipVerification(const std::string&) override { return true; }
    bool confirmCertificate(const std::string&, const std::string&, bool) override { return true; }
    void removeTrust(const std::string&) override {}
    void setHostProfile(const std::string&, int) override {}
};

// Verifies every server: certificates and host names are always checked,
// no host is trusted beyond the system's certificate store, and a failed
// verification is never repeated. What a host without its own security
// handler gets.
class VerifyingHttpSecurityHandler : public IHttpSecurityHandler {
public:
    bool isTrusted(const std::string&) override { return false; }
    bool skipVerification(const std::string&) override { return false; }
    bool confirmCertificate(const std::string&, const std::string&, bool) override { return false; }
    void removeTrust(const std::string&) override {}
    void setHostProfile(const std::string&, int) override {}
};

class IProxyProvider {
public:
    virtual ~IProxyProvider();
    virtual ProxySettings getProxySettings() = 0;
};

// libcurl's global initialisation, once per process. A second construction
// fails with AppError 22, also after the first was destroyed.
class CurlInitializer {
public:
    CurlInitializer();
    CurlInitializer(const CurlInitializer&) = delete;
    CurlInitializer& operator=(const CurlInitializer&) = delete;
    virtual ~CurlInitializer();
};

}  // namespace Http
}  // namespace Tavela

TAVELA_CLASS_NAME(Tavela::Http::IHttpSecurityHandler)
TAVELA_CLASS_NAME(Tavela::Http::InsecureHttpSecurityHandler)
TAVELA_CLASS_NAME(Tavela::Http::VerifyingHttpSecurityHandler)
TAVELA_CLASS_NAME(Tavela::Http::IProxyProvider)
TAVELA_CLASS_NAME(Tavela::Http::CurlInitializer)
