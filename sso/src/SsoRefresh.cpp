// refreshToken: the stored token while it is valid, else the refresh-token
// grant against the endpoint derived from the stored record; the refresh
// requests per host type; and the signed-in user's name.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "HttpClient.h"
#include "ServiceContainer.h"
#include "SsoInternal.h"
#include "SsoSetup.h"
#include "SsoText.h"
#include "tvplatform/tv_log.h"

namespace Sso {

using Tavela::Http::HttpClient;
using Tavela::Http::HttpRequest;
using Tavela::Http::HttpUrl;
using Tavela::Http::ProxySettings;

const char* const kOffice365TokenUrl = "https://login.microsoftonline.com/common/oauth2/token";
const char* const kAnswerTooLarge = "The sign-on server's answer is too large.";

namespace {

const char kContentType[] = "Content-Type";
const char kFormType[] = "application/x-www-form-urlencoded";
const char kAccept[] = "Accept";
const char kJson[] = "application/json";
const char kRefreshGrant[] = "refresh_token";
// A lifetime is the server's word: held within this many seconds either way
// so that adding it to the clock cannot overflow.
constexpr int64_t kLifetimeLimit = INT32_MAX;

// The text before the first marker, or npos when the marker is missing.
size_t markerAt(const std::string& text, const char* marker) { return text.find(marker); }

// The refresh answer as it is to be stored. A server may leave the refresh
// token out while the one it issued stays valid (the client keeps it unless
// a new one comes, RFC 6749 section 6): without it in the stored text the
// next expiry could only end in an interactive sign-in. An answer that
// carries one is kept exactly as it came. granted is the parsed answer, an
// object.
std::string withRefreshToken(const std::string& answer, rapidjson::Document& granted, const std::string& stored) {
    auto& allocator = granted.GetAllocator();
    rapidjson::Value kept(stored.data(), static_cast<rapidjson::SizeType>(stored.size()), allocator);
    auto member = granted.FindMember(kRefreshGrant);
    if (member == granted.MemberEnd())
        granted.AddMember(rapidjson::StringRef(kRefreshGrant), kept, allocator);
    else if (member->value.IsString())
        return answer;
    else
        member->value = kept;
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    granted.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace

// "expires_in" as the host type sends it: a decimal string for Office 365
// (leading blanks and a sign allowed), an integer for the others. False
// for an Office 365 value that is not a number. An answer that names no
// lifetime we can read (absent, or of another type) gets
// kDefaultLifetimeSeconds.
bool tokenLifetime(const rapidjson::Document& answer, int32_t hostType, int64_t& lifetime) {
    lifetime = kDefaultLifetimeSeconds;
    auto member = answer.FindMember("expires_in");
    if (member == answer.MemberEnd()) return true;
    const rapidjson::Value& value = member->value;
    if (value.IsInt64()) {
        lifetime = std::clamp<int64_t>(value.GetInt64(), -kLifetimeLimit, kLifetimeLimit);
        return true;
    }
    if (hostType == SSO_HOST_OFFICE365 && value.IsString()) {
        const char* text = value.GetString();
        char* end = nullptr;
        const long long parsed = std::strtoll(text, &end, 10);
        if (end == text) return false;
        lifetime = std::clamp<int64_t>(parsed, -kLifetimeLimit, kLifetimeLimit);
        return true;
    }
    return hostType != SSO_HOST_OFFICE365;
}

// ---- the endpoint ----

HttpUrl SsoInternalBase::refreshUrl(const std::string& serviceUri, int32_t hostType) {
    size_t at = std::string::npos;
    switch (hostType) {
    case SSO_HOST_CRATEO:
        at = markerAt(serviceUri, "/tavela/crateo/");
        if (at == std::string::npos) return HttpUrl();
        {
            const std::string query = HttpUrl(serviceUri).getQuery();
            return HttpUrl(serviceUri.substr(0, at) + "/tavela/crateo/auth/oauth2/token" +
                           (query.empty() ? std::string() : "?" + query));
        }
    case SSO_HOST_SHARES:
        at = markerAt(serviceUri, "/auth/saml");
        return at == std::string::npos ? HttpUrl() : HttpUrl(serviceUri.substr(0, at) + "/auth/oauth2/token");
    case SSO_HOST_FILES:
        at = markerAt(serviceUri, "/authorize?response_type=");
        return at == std::string::npos ? HttpUrl() : HttpUrl(serviceUri.substr(0, at) + "/token");
    case SSO_HOST_SHARES2: {
        HttpUrl url(serviceUri);
        url.setPath("oauth2/token");
        return url;
    }
    case SSO_HOST_OFFICE365: return HttpUrl(kOffice365TokenUrl);
    default: return HttpUrl();
    }
}

// ---- refreshToken ----

bool SsoInternalBase::refreshToken(const SsoInputRecord& in, SsoOutputRecord* out) {
    if (in.logPath) applySsoLogLevel(in.logPath, in.logLevel);
    if (!out->buffer) {
        tv_log_err("SsoInternalBase::refreshToken: Output buffer is NULL.");
        setError(out, "Output buffer is NULL.", SSO_ERR_RANGE);
        return false;
    }
    std::memset(out->buffer, 0, out->capacity);

    const std::string accountId = in.accountId;
    const std::string dbPath = in.tokenDbPath;
    // Held from the read to the save: a second refresh, in this process or
    // another, reads the token the first one saved instead of sending a
    // refresh token the provider may already have replaced.
    std::optional<RefreshLock> serialised(std::in_place, dbPath);
    TokenModel stored;
    const std::string token = openStore(dbPath)->tokens.readToken(accountId, stored);
    if (token.empty()) {
        tv_log_err("SsoInternalBase::refreshToken: Empty token to refresh.");
        setError(out, "Empty token to refresh.", SSO_ERR_IO);
        return false;
    }
    tv_log_dbg("SsoInternalBase::refreshToken:token to refresh %s", fingerprint(token).c_str());
    rapidjson::Document parsed;
    const bool isObject = parseObject(token, parsed);

    if (now() < stored.getExpirationTime()) {
        const std::string access =
            isObject && stored.getHostType() != 0 ? stringMember(parsed, "access_token") : std::string();
        if (!copyResult(out, access, "Output buffer too small.")) {
            tv_log_err("SsoInternalBase::refreshToken failed: Output buffer too small.");
            return false;
        }
        tv_log_dbg("SsoInternalBase::refreshToken:token pulled from DB %s", fingerprint(access).c_str());
        return true;
    }

    const HttpUrl endpoint = refreshUrl(stored.getServiceUri(), stored.getHostType());
    // A stored text of another shape (an array, a string) has no members to
    // look up: none is found.
    const rapidjson::Value* refresh = objectMember(parsed, kRefreshGrant);
    if (!refresh || !refresh->IsString()) {
        tv_log_err("SsoInternalBase::refreshToken failed: error getting refresh_token.");
        setError(out, "Error getting refresh_token.", SSO_ERR_IO);
        return false;
    }
    const std::string refreshToken(refresh->GetString(), refresh->GetStringLength());

    const ProxySettings proxy = proxyOf(in);
    const std::string answer = refreshTokenRequest(endpoint, refreshToken, proxy, stored.getHostType());
    // Refused before it is parsed or stored, and without the sign-in window:
    // its own exchange would end at the same server, and the window would
    // hide why.
    if (tooLarge(answer)) {
        tv_log_err("SsoInternalBase::refreshToken failed: the answer is over %zu bytes.", kMaxAnswerBytes);
        setError(out, kAnswerTooLarge, SSO_ERR_IO);
        return false;
    }
    rapidjson::Document granted;
    if (!answer.empty() && parseObject(answer, granted)) {
        const int64_t current = now();
        int64_t lifetime = 0;
        if (!tokenLifetime(granted, stored.getHostType(), lifetime)) {
            tv_log_err("SsoInternalBase::refreshToken:Error parsing token.");
            setError(out, "Error parsing token.", SSO_ERR_IO);
            return false;
        }
        const std::string access = stringMember(granted, "access_token");
        if (!access.empty()) {
            const std::string kept = withRefreshToken(answer, granted, refreshToken);
            if (openStore(dbPath)->tokens.saveToken(accountId, stored.getServiceUri(), stored.getHostType(), kept,
                                                    current + lifetime - kExpiryMarginSeconds, stored.getUser()) != 0)
                tv_log_err("SsoInternalBase::refreshToken: the new token was not stored.");
            if (!copyResult(out, access, " Output buffer too small.")) {
                tv_log_err("SsoInternalBase::refreshToken failed: Output buffer too small.");
                return false;
            }
            return true;
        }
    }

    // Refused: a caller that does not take the lock may have refreshed
    // meanwhile, and the token it saved is the account's.
    if (storedTokenChanged(dbPath, accountId, refreshToken, out)) return true;

    if (in.showUI) {
        // The user may take minutes at the window: other refreshes go on.
        serialised.reset();
        SsoInputRecord again = in;
        again.hostType = stored.getHostType();
        const std::string serviceUri = stored.getServiceUri();
        again.serverUrl = serviceUri.c_str();
        return getToken(again, out);
    }
    tv_log_dbg("SsoInternalBase::refreshToken: skipping Login windows due to passed in 'showUI=false' flag.");
    setError(out, "Error getting refresh_token.", SSO_ERR_IO);
    return false;
}

bool SsoInternalBase::storedTokenChanged(const std::string& dbPath, const std::string& accountId,
                                         const std::string& sentRefresh, SsoOutputRecord* out) {
    TokenModel current;
    const std::string token = openStore(dbPath)->tokens.readToken(accountId, current);
    if (token.empty() || now() >= current.getExpirationTime()) return false;
    rapidjson::Document parsed;
    if (!parseObject(token, parsed)) return false;
    const rapidjson::Value* refresh = objectMember(parsed, kRefreshGrant);
    if (refresh && refresh->IsString() && sentRefresh == std::string(refresh->GetString(), refresh->GetStringLength()))
        return false;
    const std::string access = stringMember(parsed, "access_token");
    if (access.empty() || !copyResult(out, access, "Output buffer too small.")) return false;
    tv_log_dbg("SsoInternalBase::refreshToken: refused, the token stored meanwhile %s", fingerprint(access).c_str());
    return true;
}

// ---- the requests ----

std::string SsoInternalBase::postBounded(HttpRequest request, int32_t& status, std::string& error) {
    request.setBodyLimit(kMaxAnswerBytes);
    std::string body = Tavela::Foundation::ServiceLocator::resolveNamed<HttpClient>()->post(request, status, error);
    if (error.rfind(Tavela::Http::kBodyTooLargeText, 0) == 0) m_answerOverBound = true;
    return body;
}

std::string SsoInternalBase::postForm(const char* operation, HttpRequest request, const ProxySettings& proxy) {
    applyProxy(&proxy);
    int32_t status = 0;
    std::string error;
    const std::string body = postBounded(request, status, error);
    tv_log_dbg("SsoInternalBase::%s: status %d error [%s] body %s", operation, status, error.c_str(),
               fingerprint(body).c_str());
    return body;
}

std::string SsoInternalBase::refreshTokenRequest(HttpUrl url, std::string refreshToken, ProxySettings proxy,
                                                 int32_t hostType) {
    tv_log_dbg("SsoInternalBase::refreshTokenRequest: url [%s] refresh token %s", url.toString().c_str(),
               fingerprint(refreshToken).c_str());
    if (hostType == SSO_HOST_SHARES2) return refreshTokenRequestShares2(url, refreshToken, proxy);
    if (hostType == SSO_HOST_OFFICE365) return refreshTokenRequestOffice365(url, refreshToken, proxy);

    HttpRequest request(url.toString());
    request.setHeader(kContentType, kFormType);
    std::map<std::string, std::string> form{{"grant_type", kRefreshGrant}, {kRefreshGrant, refreshToken}};
    if (hostType == SSO_HOST_CRATEO || hostType == SSO_HOST_SHARES) request.setHeader(kAccept, kJson);
    if (hostType == SSO_HOST_FILES) {
        if (m_clientCredential.empty() || m_clientId.empty())
            tv_log_err("SsoInternalBase::refreshTokenRequest: Error refreshing token. Invalid input parameters.");
        request.setHeader("Authorization", "Basic " + m_clientCredential);
        form["client_id"] = m_clientId;
        form["scope"] = "user:all";
    }
    request.setBody(encodeForm(form));
    return postForm("refreshTokenRequest", request, proxy);
}

std::string SsoInternalBase::refreshTokenRequestOffice365(HttpUrl url, std::string refreshToken, ProxySettings proxy) {
    HttpRequest request(url.toString());
    request.setHeader(kContentType, kFormType);
    request.setBody(encodeForm({{"client_id", m_clientId},
                                {"grant_type", kRefreshGrant},
                                {"redirect_uri", m_redirectUri},
                                {kRefreshGrant, refreshToken},
                                {"resource", m_resource}}));
    tv_log_dbg("SsoInternalBase::refreshTokenRequestOffice365: url [%s]", url.toString().c_str());
    return postForm("refreshTokenRequestOffice365", request, proxy);
}

std::string SsoInternalBase::refreshTokenRequestShares2(HttpUrl url, std::string refreshToken, ProxySettings proxy) {
    // The token goes in the query: escaped, so that a "&" or "#" in it
    // cannot add parameters or cut the URL short.
    const std::string form = encodeForm({{kRefreshGrant, refreshToken}});
    url.setQuery(std::string("grant_type=refresh_token&") + form);
    HttpRequest request(url.toString());
    request.setHeader(kAccept, kJson);
    // An empty value keeps libcurl from adding its own form type to a POST.
    request.setHeader(kContentType, "");
    return postForm("refreshTokenRequestShares2", request, proxy);
}

}  // namespace Sso
