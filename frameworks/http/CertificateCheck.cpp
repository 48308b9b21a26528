// The OpenSSL side of the certificate check.
#include "CertificateCheck.h"

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "HttpSecurity.h"

namespace Tavela {
namespace Http {

std::string IHttpSecurityHandler::acceptedCertificate(const std::string&) { return std::string(); }

bool IHttpSecurityHandler::confirmPresentedCertificate(const std::string& host, const std::string& error,
                                                       bool interactive, const std::string&) {
    return confirmCertificate(host, error, interactive);
}

namespace detail {

namespace {

std::string toHex(const unsigned char* digest, unsigned int length) {
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        text.push_back(kHex[digest[i] >> 4]);
        text.push_back(kHex[digest[i] & 0x0f]);
    }
    return text;
}

std::string certificateSha256(X509* cert) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!cert || X509_digest(cert, EVP_sha256(), digest, &length) != 1) return std::string();
    return toHex(digest, length);
}

// Replaces OpenSSL's chain verification for the connection: verifies as
// usual, and turns a failure into a pass only for the accepted certificate.
int verifyChain(X509_STORE_CTX* store, void* arg) {
    CertificateCheck* check = static_cast<CertificateCheck*>(arg);
    check->presented = certificateSha256(X509_STORE_CTX_get0_cert(store));
    const int verified = X509_verify_cert(store);
    if (verified > 0) return verified;
    if (!check->accepted.empty() && check->presented == check->accepted) {
        X509_STORE_CTX_set_error(store, X509_V_OK);
        check->passedByAcceptance = true;
        return 1;
    }
    return verified;
}

CURLcode configureContext(CURL*, void* sslContext, void* arg) {
    SSL_CTX_set_cert_verify_callback(static_cast<SSL_CTX*>(sslContext), &verifyChain, arg);
    return CURLE_OK;
}

}  // namespace

bool installCertificateCheck(CURL* curl, CertificateCheck* check) {
    check->presented.clear();
    check->passedByAcceptance = false;
    if (curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &configureContext) != CURLE_OK) return false;
    return curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, check) == CURLE_OK;
}

}  // namespace detail
}  // namespace Http
}  // namespace Tavela
