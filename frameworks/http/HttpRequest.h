// The request every server API client prepares and the HTTP clients run:
// verb code, URL, headers, body, credentials and an optional proxy of its
// own. A plain value, copied freely.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "HttpUrl.h"

namespace Tavela {
namespace Http {

// Proxy settings as the program's settings hold them. Only the HTTP fields
// are read by the HTTP clients; the transfer program's fields travel along.
struct ProxySettings {
    bool drexUse = false;
    std::string drexHost;
    int64_t drexPort = 0;
    int64_t drexType = 0;
    std::string drexUser;
    bool httpUse = false;
    std::string httpHost;
    std::string httpPassword;
    int64_t httpPort = 0;
    std::string httpUser;
    bool manual = false;
};

// How the error text of an answer cut at the request's body bound begins.
constexpr const char kBodyTooLargeText[] = "Response body is larger than ";

class HttpRequest {
public:
    using HeaderMap = std::map<std::string, std::string>;

    HttpRequest() = default;
    explicit HttpRequest(const std::string& url);
    HttpRequest(const HttpUrl& url, const std::string& user, const std::string& password,
                const std::string& bearerToken, const std::string& accessKey);

    int32_t verb() const { return m_verb; }
    void setVerb(int32_t code) { m_verb = code; }
    void setVerbName(const std::string& name);

    const HttpUrl& url() const { return m_url; }
    void setUrl(const HttpUrl& url) { m_url = url; }
    HttpUrl copyUrl() const { return m_url; }
    // Joins the URL text and path with exactly one "/".
    void appendPath(const std::string& path);

    // An empty name is ignored.
    void setHeader(const std::string& name, const std::string& value);
    void setHeaders(const HeaderMap& headers);
    const HeaderMap& headers() const { return m_headers; }
    void setJsonHeaders();

    // A non-empty token sets "Authorization" (with "Bearer " in front unless
    // the token already holds "Bearer"); an empty one changes no header.
    void setBearerToken(const std::string& token);
    const std::string& bearerToken() const { return m_bearerToken; }
    // A non-empty key sets "X-Tavela-AccessKey".
    void setAccessKey(const std::string& key);
    const std::string& accessKey() const { return m_accessKey; }

    void setUser(const std::string& user) { m_user = user; }
    void setPassword(const std::string& password) { m_password = password; }
    const std::string& user() const { return m_user; }
    const std::string& password() const { return m_password; }

    void setBody(const std::string& text) { m_body.assign(text.begin(), text.end()); }
    void setBody(const std::vector<uint8_t>& bytes) { m_body = bytes; }
    const std::vector<uint8_t>& body() const { return m_body; }
    std::string bodyText() const { return std::string(m_body.begin(), m_body.end()); }

    // 0 means the client's own time-out.
    int32_t timeoutMs() const { return m_timeoutMs; }
    void setTimeoutMs(int32_t ms) { m_timeoutMs = ms; }

    // The most bytes of an answer's body the blocking client keeps; 0 means
    // no bound. A longer answer ends the exchange with status 0, an empty
    // body and the error text "Response body is larger than N bytes".
    size_t bodyLimit() const { return m_bodyLimit; }
    void setBodyLimit(size_t bytes) { m_bodyLimit = bytes; }
    // Asked by the blocking client while the exchange runs (also while no
    // data comes, about once a second): true ends it at once with status 0
    // and the error text "Request cancelled".
    using StopCheck = std::function<bool()>;
    const StopCheck& stopCheck() const { return m_stopCheck; }
    void setStopCheck(StopCheck check) { m_stopCheck = std::move(check); }

    // Settings of this request that replace the client's process-wide ones.
    void setProxy(const ProxySettings& proxy) {
        m_proxy = proxy;
        m_hasProxy = true;
    }
    const ProxySettings& proxy() const { return m_proxy; }
    bool hasProxy() const { return m_hasProxy; }

    // Verb, full URL, user, access key and bearer token; headers, body,
    // password and proxy are not compared.
    bool operator==(const HttpRequest& other) const;
    bool operator!=(const HttpRequest& other) const { return !(*this == other); }

private:
    int32_t m_verb = 0;
    HttpUrl m_url;
    HeaderMap m_headers;
    std::vector<uint8_t> m_body;
    int32_t m_timeoutMs = 0;
    std::string m_user;
    std::string m_password;
    std::string m_bearerToken;
    std::string m_accessKey;
    ProxySettings m_proxy;
    bool m_hasProxy = false;
    size_t m_bodyLimit = 0;
    StopCheck m_stopCheck;
};

}  // namespace Http
}  // namespace Tavela
