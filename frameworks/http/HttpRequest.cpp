// The request value: credentials become headers as they are set.
#include "HttpRequest.h"

#include "HttpConstants.h"

namespace Tavela {
namespace Http {

HttpRequest::HttpRequest(const std::string& url) : m_url(url) {}

HttpRequest::HttpRequest(const HttpUrl& url, const std::string& user, const std::string& password,
                         const std::string& bearerToken, const std::string& accessKey)
    : m_url(url), m_user(user), m_password(password) {
    setBearerToken(bearerToken);
    setAccessKey(accessKey);
}

void HttpRequest::setVerbName(const std::string& name) { m_verb = verbFromName(name); }

void HttpRequest::appendPath(const std::string& path) {
    std::string base = m_url.toString();
    if (!base.empty() && base.back() == '/') base.pop_back();
    std::string tail = path;
    if (!tail.empty() && tail.front() == '/') tail.erase(0, 1);
    m_url = HttpUrl(base + "/" + tail);
}

void HttpRequest::setHeader(const std::string& name, const std::string& value) {
    if (name.empty()) return;
    m_headers[name] = value;
}

void HttpRequest::setHeaders(const HeaderMap& headers) {
    for (const auto& entry : headers) m_headers[entry.first] = entry.second;
}

void HttpRequest::setJsonHeaders() {
    m_headers[Headers::Accept] = MediaTypes::Json;
    m_headers[Headers::ContentType] = MediaTypes::Json;
}

void HttpRequest::setBearerToken(const std::string& token) {
    m_bearerToken = token;
    if (token.empty()) return;
    m_headers[Headers::Authorization] = token.find("Bearer") != std::string::npos ? token : "Bearer " + token;
}

void HttpRequest::setAccessKey(const std::string& key) {
    m_accessKey = key;
    if (key.empty()) return;
    m_headers[Headers::AccessKey] = key;
}

bool HttpRequest::operator==(const HttpRequest& other) const {
    return m_verb == other.m_verb && m_url.toString() == other.m_url.toString() && m_user == other.m_user &&
           m_accessKey == other.m_accessKey && m_bearerToken == other.m_bearerToken;
}

}  // namespace Http
}  // namespace Tavela
