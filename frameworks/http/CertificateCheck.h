// The certificate check every libcurl exchange of this layer installs: it
// records the SHA-256 of the certificate the server shows, and lets through
// a certificate that fails verification only when it is exactly the one the
// security handler says the user accepted for the host. Host-name checking
// is libcurl's and stays on.
//
// Thread rule: one check per exchange, on the exchange's thread.
#pragma once

#include <string>

#include <curl/curl.h>

namespace Tavela {
namespace Http {
namespace detail {

struct CertificateCheck {
    std::string accepted;             // the handler's accepted SHA-256 for the host; empty: none
    std::string presented;            // the SHA-256 the server showed; empty until the handshake saw one
    bool passedByAcceptance = false;  // verification failed, the accepted certificate let it through
};

// Installs the check on the handle for its next transfer; false when the
// TLS backend offers no hook (the exchange then runs without it).
bool installCertificateCheck(CURL* curl, CertificateCheck* check);

}  // namespace detail
}  // namespace Http
}  // namespace Tavela
