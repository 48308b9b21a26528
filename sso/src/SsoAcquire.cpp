// Token acquisition per host type: the sign-in window, the exchange of what
// it captured at the server's token endpoint, the user-name lookup and the
// store. Code flows (Files, Office 365) carry a random state and a PKCE S256
// challenge in the start URL and send the verifier with the code.
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstring>
#include <functional>
#include <string>

#include "HttpClient.h"
#include "ServiceContainer.h"
#include "SsoInternal.h"
#include "SsoText.h"
#include "tvplatform/tv_log.h"

namespace Sso {

using Tavela::Http::HttpClient;
using Tavela::Http::HttpRequest;
using Tavela::Http::HttpUrl;
using Tavela::Http::ProxySettings;

namespace {

const char kSsoAcquireContentType[] = "Content-Type";
const char kSsoAcquireFormType[] = "application/x-www-form-urlencoded";
const char kSsoAcquireAccept[] = "Accept";
const char kSsoAcquireJson[] = "application/json";
const char kSsoAcquireTooSmall[] = "Output buffer too small.";
const char kEmptySaml[] = "Dialog returned empty Saml response.";
const char kEmptyToken[] = "Dialog returned empty token.";
const char kTokenNotFound[] = "Error parsing response. Token not found.";
const char kParsingToken[] = "Error parsing token.";
const char kInvalidInput[] = "Error getting token. Invalid input parameters.";
const char kFilesMarker[] = "/authorize?response_type=";
// Bytes of randomness behind a state and a PKCE verifier (RFC 7636 asks for
// 32 octets for the verifier).
constexpr size_t kStateBytes = 16;
constexpr size_t kVerifierBytes = 32;

std::string base64Url(const unsigned char* data, size_t size) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string text;
    size_t i = 0;
    for (; i + 2 < size; i += 3) {
        const unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        text += kAlphabet[(v >> 18) & 63];
        text += kAlphabet[(v >> 12) & 63];
        text += kAlphabet[(v >> 6) & 63];
        text += kAlphabet[v & 63];
    }
    if (size - i == 1) {
        const unsigned v = data[i] << 16;
        text += kAlphabet[(v >> 18) & 63];
        text += kAlphabet[(v >> 12) & 63];
    } else if (size - i == 2) {
        const unsigned v = (data[i] << 16) | (data[i + 1] << 8);
        text += kAlphabet[(v >> 18) & 63];
        text += kAlphabet[(v >> 12) & 63];
        text += kAlphabet[(v >> 6) & 63];
    }
    return text;
}

std::string serverOf(const SsoInputRecord& in) { return in.serverUrl ? in.serverUrl : std::string(); }

std::string randomText(size_t bytes) {
    unsigned char data[64];
    // Without the system's randomness a guessable state would defeat it:
    // the sign-in stops instead.
    if (bytes > sizeof data || RAND_bytes(data, static_cast<int>(bytes)) != 1)
        throw SsoError("No random numbers for the sign-in.");
    return base64Url(data, bytes);
}

}  // namespace

// ---- code-flow keys ----

std::string s256Challenge(const std::string& verifier) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    return base64Url(digest, sizeof digest);
}

CodeFlowKeys CodeFlowKeys::make() {
    CodeFlowKeys keys;
    keys.state = randomText(kStateBytes);
    keys.verifier = randomText(kVerifierBytes);
    keys.challenge = s256Challenge(keys.verifier);
    return keys;
}

std::string withCodeFlowKeys(const std::string& authorizeUrl, const CodeFlowKeys& keys) {
    const size_t hash = authorizeUrl.find('#');
    const std::string head = authorizeUrl.substr(0, hash);
    const std::string tail = hash == std::string::npos ? std::string() : authorizeUrl.substr(hash);
    const char separator = head.find('?') == std::string::npos ? '?' : '&';
    // base64url needs no escaping in a query.
    return head + separator + "state=" + keys.state + "&code_challenge=" + keys.challenge +
           "&code_challenge_method=S256" + tail;
}

// ---- URLs in logs ----

std::string redactUrl(const std::string& url) {
    const size_t start = url.find_first_of("?#");
    if (start == std::string::npos) return url;
    std::string text = url.substr(0, start);
    bool inValue = false;
    for (size_t i = start; i < url.size(); ++i) {
        const char c = url[i];
        if (c == '?' || c == '#' || c == '&') {
            inValue = false;
            text += c;
        } else if (c == '=' && !inValue) {
            inValue = true;
            text += "=***";
        } else if (!inValue) {
            text += c;
        }
    }
    return text;
}

std::string originOf(const std::string& url) {
    const HttpUrl parsed(url);
    std::string origin = parsed.getScheme() + "://" + parsed.getHost();
    if (!parsed.getPortText().empty()) origin += ":" + parsed.getPortText();
    return origin;
}

std::string SsoInternalBase::office365TokenUrl() const { return kOffice365TokenUrl; }

// ---- failures ----

bool SsoInternalBase::failFlow(SsoOutputRecord* out, const char* operation, const char* message, int32_t code) {
    tv_log_err("SsoInternalBase::%s: %s", operation, message);
    setError(out, message, code);
    return false;
}

bool SsoInternalBase::failWindow(SsoOutputRecord* out, const char* operation, const char* emptyText) {
    const char* failure = windowFailure();
    return failFlow(out, operation, failure ? failure : emptyText, SSO_ERR_IO);
}

// ---- the common part after the window ----

// What differs between the host types once the window has given its text.
struct SsoInternalBase::Acquisition {
    const char* operation;
    int32_t hostType;
    const char* emptyAnswer;  // empty answer body
    const char* notObject;    // answer not a JSON object
    const char* emptyToken;   // no "access_token"
    // Files and Office 365 keep the new token even when the caller's buffer
    // is too small for it; the others store nothing then.
    bool storeBeforeBufferCheck;
    // The user-name lookup; null for none.
    bool (SsoInternalBase::*lookup)(TokenModel, ProxySettings, SsoOutputRecord*, bool);
};

bool SsoInternalBase::acquire(const Acquisition& flow, const SsoInputRecord& in, SsoOutputRecord* out,
                              const std::string& answer, const std::string& storedUri) {
    // Every byte of a token answer is parsed, encrypted and kept: one far
    // larger than any real answer is refused before any of that (the HTTP
    // client stopped reading it at the bound).
    if (tooLarge(answer)) return failFlow(out, flow.operation, kAnswerTooLarge, SSO_ERR_IO);
    if (answer.empty()) return failFlow(out, flow.operation, flow.emptyAnswer, SSO_ERR_IO);
    rapidjson::Document parsed;
    if (!parseObject(answer, parsed)) return failFlow(out, flow.operation, flow.notObject, SSO_ERR_IO);
    const int64_t current = now();
    int64_t lifetime = 0;
    if (!tokenLifetime(parsed, flow.hostType, lifetime))
        return failFlow(out, flow.operation, kParsingToken, SSO_ERR_IO);
    const std::string token = stringMember(parsed, "access_token");
    const int64_t expiration = current + lifetime - kExpiryMarginSeconds;

    if (!flow.storeBeforeBufferCheck && token.size() >= out->capacity)
        return failFlow(out, flow.operation, kSsoAcquireTooSmall, SSO_ERR_RANGE);
    if (token.empty()) return failFlow(out, flow.operation, flow.emptyToken, SSO_ERR_IO);

    std::string user;
    if (flow.lookup) {
        TokenModel model(serverOf(in), std::string(), {{Text::kOauthToken, answer}}, flow.hostType, expiration);
        char name[512] = {};
        char error[2024] = {};
        SsoOutputRecord lookupOut{};
        lookupOut.buffer = name;
        lookupOut.capacity = sizeof name;
        lookupOut.errorText = error;
        lookupOut.errorTextCapacity = sizeof error;
        // A failed lookup leaves the user empty; the sign-in still succeeds.
        if ((this->*flow.lookup)(model, proxyOf(in), &lookupOut, false) && lookupOut.errorCode == 0) user = name;
    }
    if (openStore(in.tokenDbPath)->tokens.saveToken(in.accountId, storedUri, flow.hostType, answer, expiration, user) !=
        0)
        tv_log_err("SsoInternalBase::%s: the new token was not stored.", flow.operation);
    if (!copyResult(out, token, kSsoAcquireTooSmall))
        return failFlow(out, flow.operation, kSsoAcquireTooSmall, SSO_ERR_RANGE);
    return true;
}

// ---- SAML host types ----

bool SsoInternalBase::getOauthTokenForCrateo(const SsoInputRecord& in, SsoOutputRecord* out) {
    static const Acquisition flow{"getOauthTokenForCrateo",
                                  SSO_HOST_CRATEO,
                                  "Saml response is empty.",
                                  "Saml response is empty.",
                                  kTokenNotFound,
                                  false,
                                  &SsoInternalBase::getCrateoAuthenticatedUserName};
    if (!out->buffer) return failFlow(out, flow.operation, "Output buffer is NULL.", SSO_ERR_RANGE);
    const std::string text = getSamlResponseFromDialog(in);
    if (text.empty()) return failWindow(out, flow.operation, kEmptySaml);
    tv_log_dbg("SsoInternalBase::%s: window text %s", flow.operation, fingerprint(text).c_str());
    std::string saml;
    std::string base = serverOf(in);
    std::string suffix;
    parseSamlResult(text, saml, base, suffix);
    if (saml.empty()) return failFlow(out, flow.operation, kEmptySaml, SSO_ERR_IO);

    HttpRequest request(originOf(base) + "/tavela/crateo/auth/oauth2/token" + suffix);
    request.setHeader(kSsoAcquireContentType, kSsoAcquireFormType);
    request.setHeader(kSsoAcquireAccept, kSsoAcquireJson);
    request.setBody(encodeForm({{"assertion", saml}, {"grant_type", "urn:ietf:params:oauth:grant-type:saml2-bearer"}}));
    // Without a provider the proxy of an earlier call stays.
    if (in.proxyProvider) {
        const ProxySettings proxy = proxyOf(in);
        applyProxy(&proxy);
    }
    tv_log_dbg("SsoInternalBase::%s: url [%s]", flow.operation, redactUrl(request.url().toString()).c_str());
    int32_t status = 0;
    std::string error;
    const std::string answer = postBounded(request, status, error);
    tv_log_dbg("SsoInternalBase::%s: status %d error [%s] body %s", flow.operation, status, error.c_str(),
               fingerprint(answer).c_str());
    return acquire(flow, in, out, answer, base);
}

bool SsoInternalBase::getOauthTokenForShares(const SsoInputRecord& in, SsoOutputRecord* out) {
    static const Acquisition flow{"getOauthTokenForShares",
                                  SSO_HOST_SHARES,
                                  "Token response is empty.",
                                  "Token response is empty.",
                                  kTokenNotFound,
                                  false,
                                  nullptr};
    if (!out->buffer) return failFlow(out, flow.operation, "Output buffer is NULL.", SSO_ERR_RANGE);
    const std::string text = getSamlResponseFromDialog(in);
    if (text.empty()) return failWindow(out, flow.operation, kEmptySaml);
    std::string saml;
    std::string base = serverOf(in);
    std::string suffix;
    parseSamlResult(text, saml, base, suffix);
    if (saml.empty()) return failFlow(out, flow.operation, kEmptySaml, SSO_ERR_IO);

    HttpRequest request(originOf(base) + "/auth/oauth2/token");
    request.setHeader(kSsoAcquireContentType, kSsoAcquireFormType);
    request.setHeader(kSsoAcquireAccept, kSsoAcquireJson);
    request.setBody(encodeForm({{"assertion", saml}, {"grant_type", "urn:ietf:params:oauth:grant-type:saml2-bearer"}}));
    tv_log_dbg("SsoInternalBase::%s: url [%s]", flow.operation, redactUrl(request.url().toString()).c_str());
    const std::string answer = postForm(flow.operation, request, proxyOf(in));
    return acquire(flow, in, out, answer, serverOf(in));
}

// ---- the token answer in the window ----

bool SsoInternalBase::getOauthTokenForShares2(const SsoInputRecord& in, SsoOutputRecord* out) {
    static const Acquisition flow{"getOauthTokenForShares2",
                                  SSO_HOST_SHARES2,
                                  "Token response is empty.",
                                  "Token response is empty.",
                                  kTokenNotFound,
                                  false,
                                  &SsoInternalBase::getShares2AuthenticatedUserName};
    if (!out->buffer) return failFlow(out, flow.operation, "Output buffer is NULL.", SSO_ERR_RANGE);
    // No redirect URI is needed: without one the window takes the answer
    // only on the server's own origin.
    const std::string text = getTokenFromDialog(in);
    if (text.empty()) return failWindow(out, flow.operation, kEmptyToken);
    // The window's text is the server's token answer: bounded as the others
    // are, before it is parsed.
    if (tooLarge(text)) return failFlow(out, flow.operation, kAnswerTooLarge, SSO_ERR_IO);
    std::string answer = text;
    std::string base = serverOf(in);
    std::string suffix;
    parseSamlResult(text, answer, base, suffix);
    if (answer.empty()) return failFlow(out, flow.operation, kEmptySaml, SSO_ERR_IO);
    return acquire(flow, in, out, answer, serverOf(in));
}

// ---- code flows ----

// An empty piece of the client's registration is reported, yet the exchange
// is still tried with it empty: a server that does without it still grants
// the token, and any later failure replaces this report.
void SsoInternalBase::reportMissingRegistration(SsoOutputRecord* out, const Acquisition& flow) {
    failFlow(out, flow.operation, kInvalidInput, SSO_ERR_INVAL);
}

bool SsoInternalBase::getOauthTokenForFiles(const SsoInputRecord& in, SsoOutputRecord* out) {
    static const Acquisition flow{"getOauthTokenForFiles",
                                  SSO_HOST_FILES,
                                  kParsingToken,
                                  kParsingToken,
                                  kParsingToken,
                                  true,
                                  &SsoInternalBase::getFilesAuthenticatedUserName};
    if (!out->buffer) return failFlow(out, flow.operation, "Output buffer is NULL.", SSO_ERR_RANGE);
    if (m_clientCredential.empty() || m_clientId.empty() || m_redirectUri.empty()) reportMissingRegistration(out, flow);
    const std::string serverUrl = serverOf(in);
    const CodeFlowKeys keys = CodeFlowKeys::make();
    const std::string startUrl = withCodeFlowKeys(serverUrl, keys);
    SsoInputRecord start = in;
    start.serverUrl = startUrl.c_str();
    const std::string code = getTokenFromDialog(start);
    if (code.empty()) return failWindow(out, flow.operation, kEmptyToken);
    // The token endpoint lies beside the authorize endpoint the window
    // opened; a URL without one names no server to ask.
    const size_t marker = serverUrl.find(kFilesMarker);
    if (marker == std::string::npos) return failFlow(out, flow.operation, kParsingToken, SSO_ERR_IO);

    HttpRequest request(serverUrl.substr(0, marker) + "/token");
    request.setHeader(kSsoAcquireContentType, kSsoAcquireFormType);
    request.setHeader("Authorization", "Basic " + m_clientCredential);
    request.setBody(encodeForm({{"client_id", m_clientId},
                                {"code", code},
                                {"code_verifier", keys.verifier},
                                {"grant_type", "authorization_code"},
                                {"redirect_uri", m_redirectUri},
                                {"scope", "user:all"}}));
    tv_log_dbg("SsoInternalBase::%s: url [%s]", flow.operation, redactUrl(request.url().toString()).c_str());
    const std::string answer = postForm(flow.operation, request, proxyOf(in));
    return acquire(flow, in, out, answer, serverUrl);
}

bool SsoInternalBase::getOauthTokenForOffice365(const SsoInputRecord& in, SsoOutputRecord* out) {
    static const Acquisition flow{"getOauthTokenForOffice365",
                                  SSO_HOST_OFFICE365,
                                  kParsingToken,
                                  kParsingToken,
                                  kParsingToken,
                                  true,
                                  &SsoInternalBase::getFilesAuthenticatedUserName};
    if (!out->buffer) return failFlow(out, flow.operation, "Output buffer is NULL.", SSO_ERR_RANGE);
    if (m_clientId.empty() || m_redirectUri.empty() || m_resource.empty()) reportMissingRegistration(out, flow);

    const CodeFlowKeys keys = CodeFlowKeys::make();
    const std::string startUrl = withCodeFlowKeys(serverOf(in), keys);
    SsoInputRecord start = in;
    start.serverUrl = startUrl.c_str();
    const std::string code = getTokenFromDialog(start);
    if (code.empty()) return failWindow(out, flow.operation, kEmptyToken);

    HttpRequest request(office365TokenUrl());
    request.setHeader(kSsoAcquireContentType, kSsoAcquireFormType);
    request.setBody(encodeForm({{"client_id", m_clientId},
                                {"code", code},
                                {"code_verifier", keys.verifier},
                                {"grant_type", "authorization_code"},
                                {"redirect_uri", m_redirectUri},
                                {"resource", m_resource}}));
    tv_log_dbg("SsoInternalBase::%s: url [%s]", flow.operation, redactUrl(request.url().toString()).c_str());
    const std::string answer = postForm(flow.operation, request, proxyOf(in));
    return acquire(flow, in, out, answer, serverOf(in));
}

}  // namespace Sso
