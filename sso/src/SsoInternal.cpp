// The operations frame: construction, the small shared operations, getToken
// and getAssertion, and the account operations on the token store.
#include "SsoInternal.h"

#include <openssl/sha.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include <curl/curl.h>

#include "HttpClient.h"
#include "SsoSetup.h"
#include "SsoText.h"
#include "tvplatform/tv_log.h"

namespace Sso {

namespace {

const char kTooSmall[] = "Output buffer too small.";
const char kBufferNull[] = "Output buffer is NULL.";

std::string textOf(const char* text) { return text ? std::string(text) : std::string(); }

}  // namespace

std::string fingerprint(const std::string& secret) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(secret.data()), secret.size(), digest);
    char text[48];
    std::snprintf(text, sizeof text, "len=%zu #%02x%02x%02x%02x", secret.size(), digest[0], digest[1], digest[2],
                  digest[3]);
    return text;
}

// ---- construction ----

SsoInternalBase::SsoInternalBase(const SsoInputRecord& in)
    : m_clientCredential(textOf(in.clientCredential)),
      m_clientId(textOf(in.clientId)),
      m_redirectUri(textOf(in.redirectUri)),
      m_resource(textOf(in.resource)) {
    initSsoLogging(in.logPath, in.logLevel);
    // The accepted certificates of this call's server come from the
    // program's settings in its main data file.
    setSettingsFile(textOf(in.tokenDbPath));
}

// ---- the buffers ----

void copyText(char* destination, size_t destinationSize, const char* source, size_t sourceLength) {
    if (!destination || destinationSize == 0) return;
    if (destinationSize > sourceLength) {
        if (sourceLength) std::memcpy(destination, source, sourceLength);
        destination[sourceLength] = '\0';
    } else {
        destination[0] = '\0';
    }
}

void writeError(SsoOutputRecord* out, const char* message, int32_t code) {
    if (!out || !out->errorText || !message) return;
    copyText(out->errorText, out->errorTextCapacity, message, std::strlen(message));
    out->errorCode = code;
}

void SsoInternalWin::copyToBuffer(char* destination, size_t destinationSize, const char* source, size_t sourceLength) {
    copyText(destination, destinationSize, source, sourceLength);
}

bool SsoInternalBase::copyResult(SsoOutputRecord* out, const std::string& text, const char* tooSmall) {
    if (text.size() >= out->capacity) {
        setError(out, tooSmall, SSO_ERR_RANGE);
        return false;
    }
    copyToBuffer(out->buffer, out->capacity, text.data(), text.size());
    return true;
}

void SsoInternalBase::setError(SsoOutputRecord* out, const char* message, int32_t code) {
    if (!out || !out->errorText || !message) return;
    copyToBuffer(out->errorText, out->errorTextCapacity, message, std::strlen(message));
    out->errorCode = code;
}

// ---- small operations ----

std::string SsoInternalBase::makeSamlResult(const std::string& samlResponse, const std::string& idpUri) {
    return prettyStringObject({{Text::kIdpUri, idpUri}, {Text::kSamlResponse, samlResponse}});
}

void SsoInternalBase::parseSamlResult(const std::string& text, std::string& samlResponse, std::string& baseUrl,
                                      std::string& querySuffix) {
    rapidjson::Document document;
    if (!parseObject(text, document)) return;
    const std::string idp = stringMember(document, Text::kIdpUri);
    if (!idp.empty()) {
        baseUrl = idp;
        const Tavela::Http::HttpUrl url(idp);
        if (!url.getQuery().empty()) querySuffix += "?" + url.getQuery();
    }
    auto saml = document.FindMember(Text::kSamlResponse);
    if (saml != document.MemberEnd() && saml->value.IsString())
        samlResponse.assign(saml->value.GetString(), saml->value.GetStringLength());
}

std::string SsoInternalBase::encodeForm(const std::map<std::string, std::string>& pairs) {
    std::string form;
    CURL* curl = curl_easy_init();
    for (const auto& pair : pairs) {
        if (!form.empty()) form += '&';
        form += pair.first + "=";
        if (!curl) continue;
        char* escaped = curl_easy_escape(curl, pair.second.data(), static_cast<int>(pair.second.size()));
        if (escaped) {
            form += escaped;
            curl_free(escaped);
        }
    }
    if (curl) curl_easy_cleanup(curl);
    return form;
}

void SsoInternalBase::applyProxy(const Tavela::Http::ProxySettings* settings) {
    if (settings && settings->httpUse) {
        const Tavela::Http::HttpUrl url("http://" + settings->httpHost + ":" + std::to_string(settings->httpPort));
        Tavela::Http::HttpClient::setProxy(true, url, settings->httpUser, settings->httpPassword);
    } else {
        Tavela::Http::HttpClient::setProxy(false, Tavela::Http::HttpUrl(), std::string(), std::string());
    }
}

Tavela::Http::ProxySettings SsoInternalBase::proxyOf(const SsoInputRecord& in) {
    if (!in.proxyProvider) return Tavela::Http::ProxySettings();
    return static_cast<Tavela::Http::IProxyProvider*>(in.proxyProvider)->getProxySettings();
}

// ---- seams ----

int64_t SsoInternalBase::now() { return static_cast<int64_t>(std::time(nullptr)); }

std::unique_ptr<TokenStore> SsoInternalBase::openStore(const std::string& callerPath) {
    return std::make_unique<TokenStore>(callerPath);
}

// ---- getToken and getAssertion ----

bool SsoInternalBase::getToken(const SsoInputRecord& in, SsoOutputRecord* out) {
    if (!out->buffer) {
        tv_log_err("SsoInternalBase::getToken: Output buffer is NULL.");
        setError(out, kBufferNull, SSO_ERR_RANGE);
        return false;
    }
    std::memset(out->buffer, 0, out->capacity);
    switch (in.hostType) {
    case SSO_HOST_CRATEO: return getOauthTokenForCrateo(in, out);
    case SSO_HOST_FILES: return getOauthTokenForFiles(in, out);
    case SSO_HOST_OFFICE365: return getOauthTokenForOffice365(in, out);
    case SSO_HOST_SHARES: return getOauthTokenForShares(in, out);
    case SSO_HOST_SHARES2: return getOauthTokenForShares2(in, out);
    default:
        tv_log_err("SsoInternalBase::getToken: Not supported host type.");
        setError(out, "Not supported host type.", SSO_ERR_INVAL);
        return false;
    }
}

bool SsoInternalBase::getAssertion(const SsoInputRecord& in, SsoOutputRecord* out) {
    if (!out->buffer) {
        tv_log_err("SsoInternalBase::getAssertion: Output buffer is NULL.");
        setError(out, kBufferNull, SSO_ERR_RANGE);
        return false;
    }
    std::memset(out->buffer, 0, out->capacity);
    const std::string text = getSamlResponseFromDialog(in);
    if (text.empty()) return failWindow(out, "getAssertion", "Dialog returned empty saml response.");
    tv_log_dbg("SsoInternalBase::getAssertion:saml response form dialog %s", fingerprint(text).c_str());
    if (!copyResult(out, text, kTooSmall)) {
        tv_log_err("SsoInternalBase::getAssertion: Output buffer too small.");
        return false;
    }
    out->resultLength = static_cast<uint32_t>(text.size());
    return true;
}

// ---- account operations ----

int SsoInternalBase::getTokenFromDb(const std::string& id, const std::string& path, char* buffer, int32_t size) {
    TokenModel record;
    const std::string token = openStore(path)->tokens.readToken(id, record);
    if (buffer && size > 0) copyToBuffer(buffer, static_cast<size_t>(size), token.data(), token.size());
    return 0;
}

void SsoInternalBase::deleteToken(const std::string& id, const std::string& path) {
    openStore(path)->tokens.deleteToken(id);
}

void SsoInternalBase::renameAccount(const std::string& oldId, const std::string& newId, const std::string& path) {
    auto store = openStore(path);
    if (oldId == newId) return;
    TokenModel record;
    const std::string token = store->tokens.readToken(oldId, record);
    // An unknown old id (or one whose token no longer opens) has nothing to
    // move: no empty record is made and nothing is deleted.
    if (token.empty()) return;
    if (store->tokens.saveToken(newId, record.getServiceUri(), record.getHostType(), token, record.getExpirationTime(),
                                record.getUser()) != 0) {
        tv_log_err("SsoInternalBase::renameAccount: the record was not moved.");
        return;
    }
    store->tokens.deleteToken(oldId);
}

bool SsoInternalBase::accountExists(const std::string& id, const std::string& path) {
    return openStore(path)->tokens.tokenExists(id);
}

bool SsoInternalBase::isTokenExpired(const std::string& id, const std::string& path) {
    TokenModel record;
    if (openStore(path)->tokens.readToken(id, record).empty()) return true;
    return !(now() < record.getExpirationTime());
}

void SsoInternalBase::storeUserName(const std::string& id, const std::string& path, const char* userName) {
    if (!userName) return;
    auto store = openStore(path);
    TokenModel record;
    const std::string token = store->tokens.readToken(id, record);
    store->tokens.saveToken(id, record.getServiceUri(), record.getHostType(), token, record.getExpirationTime(),
                            userName);
}

}  // namespace Sso
