// The extension's certificate handler (Didez::HttpSecurityHandler): when a
// server's certificate does not verify, the user is asked whether to trust
// that server; the answer holds for the rest of the process, and a Yes is
// sent to the desktop program with the SHA-256 of the certificate accepted,
// so the next process trusts that certificate without asking.
//
// Trust is given to a certificate, never to a name alone: a trusted host
// passes with the certificate the user accepted (host names are still
// verified), a host that then shows another one is asked about again, and
// a trust read from the settings without its certificate asks again too.
// Refusals are kept in memory only. Host names are compared byte for byte.
//
// Thread rule: any thread; one mutex guards the host table and is never held
// while a question is on screen, so two requests to one unknown host may
// each ask.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "ExtensionUi.h"
#include "HttpSecurity.h"
#include "TypeName.h"

namespace Didez {

class HttpSecurityHandler : public Tavela::Http::IHttpSecurityHandler, public HostProfileLoader {
public:
    struct Decision {
        bool trusted = false;
        std::string sha256;  // the certificate accepted; "" when none is known
        bool operator==(const Decision& other) const { return trusted == other.trusted && sha256 == other.sha256; }
    };

    // ---- the host table ----
    bool isKnownHost(const std::string& host);
    bool isTrustedHost(const std::string& host);
    void forgetHost(const std::string& host);
    void setHostTrusted(const std::string& host, bool trusted, const std::string& sha256 = std::string());
    std::map<std::string, Decision> hostTable();

    // ---- the HTTP clients' questions ----
    // url may be a host alone.
    bool isTrusted(const std::string& url) override;
    // Never: certificates and host names are always verified.
    bool skipVerification(const std::string& host) override;
    std::string acceptedCertificate(const std::string& host) override;
    bool confirmCertificate(const std::string& host, const std::string& error, bool recoverable) override;
    bool confirmPresentedCertificate(const std::string& host, const std::string& error, bool recoverable,
                                     const std::string& sha256) override;
    void removeTrust(const std::string& url) override;
    void setHostProfile(const std::string& url, int profile) override;

    // The stored decisions: a trusted host with its certificate is entered,
    // one stored as refused is forgotten (asked again); hosts the settings
    // do not name keep their entries.
    void loadHostProfiles(const DriveSettings& settings) override;

private:
    // Asks the user; true for Yes.
    static bool askToTrust(const std::string& host, const std::string& error);
    static void showFailure(const std::string& error);
    // Sends the trusted hosts with their certificates to the desktop program
    // when its client is registered.
    void sendTrustedHosts();

    std::mutex m_mutex;
    std::map<std::string, Decision> m_hosts;
};

}  // namespace Didez

TAVELA_CLASS_NAME(Didez::HttpSecurityHandler)
