// The signed-in user's name: asked from the server with the account's access
// token, or answered from the stored record once a name is kept there.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "HttpClient.h"
#include "ServiceContainer.h"
#include "SsoInternal.h"
#include "tvplatform/tv_log.h"

namespace Sso {

using Tavela::Http::HttpClient;
using Tavela::Http::HttpRequest;
using Tavela::Http::HttpUrl;
using Tavela::Http::ProxySettings;

namespace {

constexpr int32_t kStatusOk = 200;

// What differs between the three lookups.
struct Lookup {
    const char* operation;
    std::string base;  // scheme://host (or the Crateo prefix) of the service URI
    const char* path;
    std::vector<std::pair<const char*, const char*>> headers;
    const char* nameKey;
};

bool fail(SsoInternalBase& sso, SsoOutputRecord* out, const char* operation, const char* message, int32_t code) {
    tv_log_err("SsoInternalBase::%s: %s", operation, message);
    sso.setError(out, message, code);
    return false;
}

bool lookUp(SsoInternalBase& sso, const Lookup& lookup, const TokenModel& model, const ProxySettings& proxy,
            SsoOutputRecord* out, bool useStoredUser) {
    std::string name;
    if (useStoredUser && !model.getUser().empty()) {
        name = model.getUser();
    } else {
        const TokenModel::Attributes attributes = model.getAttributes();
        if (attributes.empty() || attributes.begin()->second.empty())
            return fail(sso, out, lookup.operation, "Empty token.", SSO_ERR_IO);
        rapidjson::Document token;
        const rapidjson::Value* access = nullptr;
        if (!parseObject(attributes.begin()->second, token) || !(access = objectMember(token, "access_token")) ||
            !access->IsString())
            return fail(sso, out, lookup.operation, "Error parsing token.", SSO_ERR_IO);

        HttpRequest request(lookup.base + lookup.path);
        for (const auto& header : lookup.headers) request.setHeader(header.first, header.second);
        request.setHeader("Authorization", std::string("Bearer ") + access->GetString());
        sso.applyProxy(&proxy);
        int32_t status = 0;
        std::string error;
        // A server's answer is taken into memory whole to be parsed: one far
        // larger than any real answer is refused as it arrives.
        request.setBodyLimit(kMaxAnswerBytes);
        const std::string body =
            Tavela::Foundation::ServiceLocator::resolveNamed<HttpClient>()->get(request, status, error);
        tv_log_dbg("SsoInternalBase::%s: url [%s] status %d error [%s] body %s", lookup.operation,
                   redactUrl(request.url().toString()).c_str(), status, error.c_str(), fingerprint(body).c_str());
        if (error.rfind(Tavela::Http::kBodyTooLargeText, 0) == 0 || answerTooLarge(body))
            return fail(sso, out, lookup.operation, kAnswerTooLarge, SSO_ERR_IO);
        // A refusal's body or an answer cut off on its way names nobody,
        // whatever it reads like.
        if (!error.empty())
            return fail(sso, out, lookup.operation, ("The server's answer did not arrive: " + error).c_str(),
                        SSO_ERR_IO);
        if (status != kStatusOk)
            return fail(sso, out, lookup.operation,
                        ("The server answered with HTTP status " + std::to_string(status) + ".").c_str(), SSO_ERR_IO);
        if (body.empty()) return fail(sso, out, lookup.operation, "Token response is empty.", SSO_ERR_IO);
        rapidjson::Document answer;
        const rapidjson::Value* key = nullptr;
        if (!parseObject(body, answer) || !(key = objectMember(answer, lookup.nameKey)) || !key->IsString())
            return fail(sso, out, lookup.operation, "Error parsing response.", SSO_ERR_IO);
        name.assign(key->GetString(), key->GetStringLength());
    }
    if (name.size() >= out->capacity)
        return fail(sso, out, lookup.operation, "Output buffer too small.", SSO_ERR_RANGE);
    sso.copyToBuffer(out->buffer, out->capacity, name.data(), name.size());
    return true;
}

}  // namespace

bool SsoInternalBase::getCrateoAuthenticatedUserName(TokenModel model, ProxySettings proxy, SsoOutputRecord* out,
                                                     bool useStoredUser) {
    const std::string& uri = model.getServiceUri();
    const size_t at = uri.find("/tavela/crateo/");
    const Lookup lookup{"getCrateoAuthenticatedUserName",
                        at == std::string::npos ? std::string() : uri.substr(0, at),
                        "/tavela/crateo/me",
                        {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}},
                        "username"};
    return lookUp(*this, lookup, model, proxy, out, useStoredUser);
}

bool SsoInternalBase::getFilesAuthenticatedUserName(TokenModel model, ProxySettings proxy, SsoOutputRecord* out,
                                                    bool useStoredUser) {
    const Lookup lookup{"getFilesAuthenticatedUserName",
                        originOf(model.getServiceUri()),
                        "/api/v1/self",
                        {{"Accept", "application/json"}},
                        "email"};
    return lookUp(*this, lookup, model, proxy, out, useStoredUser);
}

bool SsoInternalBase::getShares2AuthenticatedUserName(TokenModel model, ProxySettings proxy, SsoOutputRecord* out,
                                                      bool useStoredUser) {
    const Lookup lookup{"getShares2AuthenticatedUserName",
                        originOf(model.getServiceUri()),
                        "/node_api/current_user",
                        {{"Accept", "application/json"}, {"Content-Type", "application/json"}},
                        "email"};
    return lookUp(*this, lookup, model, proxy, out, useStoredUser);
}

int SsoInternalBase::getAuthenticatedUserName(const SsoInputRecord& in, SsoOutputRecord* out) {
    if (!out->buffer) {
        tv_log_err("SsoInternalBase::getAuthenticatedUserName: Output buffer is NULL.");
        setError(out, "Output buffer is NULL.", SSO_ERR_RANGE);
        return 0;
    }
    std::memset(out->buffer, 0, out->capacity);
    TokenModel model;
    bool exists = false;
    {
        auto store = openStore(in.tokenDbPath);
        store->tokens.readToken(in.accountId, model);
        exists = store->tokens.tokenExists(in.accountId);
    }
    const ProxySettings proxy = proxyOf(in);
    bool found = false;
    switch (model.getHostType()) {
    case SSO_HOST_CRATEO: found = getCrateoAuthenticatedUserName(model, proxy, out, true); break;
    case SSO_HOST_FILES: found = getFilesAuthenticatedUserName(model, proxy, out, true); break;
    case SSO_HOST_SHARES2: found = getShares2AuthenticatedUserName(model, proxy, out, true); break;
    default:
        tv_log_err("SsoInternalBase::getAuthenticatedUserName: Not supported host type.");
        setError(out, " Not supported host type.", SSO_ERR_INVAL);
        return 0;
    }
    if (found && exists && model.getUser().empty()) storeUserName(in.accountId, in.tokenDbPath, out->buffer);
    return found ? 1 : 0;
}

}  // namespace Sso
