// The URL record over the runtime's URL object, and the percent codec.
#include "HttpUrl.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "tvplatform/tv_url.h"

namespace Tavela {
namespace Http {

namespace {

// Owns a C text handed out by the runtime's getters.
std::string takeText(char* text) {
    if (!text) return std::string();
    std::string copy(text);
    std::free(text);
    return copy;
}

// A parsed URL record freed on scope exit.
struct ParsedUrl {
    tv_url url;
    bool ok;
    explicit ParsedUrl(const std::string& text) { ok = tv_url_parse(&url, text.c_str()) == TV_OK; }
    ~ParsedUrl() { tv_url_clear(&url); }
};

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

HttpUrl::HttpUrl(const std::string& text) { parse(text); }

bool HttpUrl::parse(const std::string& text) {
    if (text.empty()) return false;
    ParsedUrl parsed(text);
    if (parsed.ok) {
        const tv_url* u = &parsed.url;
        if (u->scheme.first) m_scheme = takeText(tv_url_get_scheme(u));
        if (tv_url_has_host(u)) m_host = takeText(tv_url_get_host(u));
        if (tv_url_has_userinfo(u)) m_userInfo = takeText(tv_url_get_userinfo(u));
        if (u->portText.first) m_port = takeText(tv_url_get_port(u));
        if (tv_url_has_path(u)) m_path = takeText(tv_url_get_path(u));
        if (tv_url_has_query(u)) m_query = takeText(tv_url_get_query(u));
    }
    m_url = text;
    return true;
}

int HttpUrl::getPort() const {
    if (m_port.empty()) return 0;
    // The port comes from outside text: anything but a port number is 0
    // rather than an exception on the caller's thread.
    errno = 0;
    char* end = nullptr;
    long value = std::strtol(m_port.c_str(), &end, 10);
    if (errno != 0 || end == m_port.c_str() || *end != '\0' || value < 0 || value > 65535) return 0;
    return static_cast<int>(value);
}

std::string HttpUrl::decodedPath() const { return percentDecode(m_path); }

void HttpUrl::setHost(const std::string& host) {
    m_host = host;
    rebuild(Part::Host, host);
}

void HttpUrl::setPort(const std::string& port) {
    m_port = port;
    rebuild(Part::Port, port);
}

void HttpUrl::setQuery(const std::string& query) {
    m_query = query;
    rebuild(Part::Query, query);
}

void HttpUrl::rebuild(Part part, const std::string& value) {
    std::string rebuilt;
    {
        ParsedUrl parsed(m_url);
        if (parsed.ok) {
            tv_url* u = &parsed.url;
            // The record points into m_url and value, both alive until the
            // text is written, so ranges may be reset without freeing.
            UriTextRangeA* range = part == Part::Host ? &u->hostText : part == Part::Port ? &u->portText : &u->query;
            tv_err_t rc = TV_OK;
            if (value.empty()) {
                if (part == Part::Host) rc = tv_url_set_host(u, nullptr, 0);
                range->first = range->afterLast = nullptr;
            } else if (part == Part::Host) {
                rc = tv_url_set_host(u, value.c_str(), 0);
            } else if (part == Part::Port) {
                rc = tv_url_set_port(u, value.c_str(), 0);
            } else {
                rc = tv_url_set_query(u, value.c_str(), 0);
            }
            char buffer[2048];
            if (rc == TV_OK && tv_url_to_buffer(buffer, u, sizeof buffer) == TV_OK) rebuilt = buffer;
        }
    }
    parse(rebuilt);
}

void HttpUrl::setPath(const std::string& path) {
    std::string text = m_url;
    std::string tail;
    if (!m_path.empty()) tail += "/" + m_path;
    if (!m_query.empty()) tail += "?" + m_query;
    if (!tail.empty() && endsWith(text, tail)) text.erase(text.size() - tail.size());
    while (!text.empty() && text.back() == '/') text.pop_back();
    size_t start = path.find_first_not_of('/');
    std::string newPath = start == std::string::npos ? std::string() : path.substr(start);
    if (!newPath.empty()) text += "/" + newPath;
    if (!m_query.empty()) text += "?" + m_query;
    // The new path is stored first: a URL left without a path would
    // otherwise keep reporting the old one.
    m_path = newPath;
    parse(text);
}

std::unordered_map<std::string, std::string> HttpUrl::queryItems() const {
    std::unordered_map<std::string, std::string> items;
    if (m_query.empty()) return items;
    size_t start = 0;
    while (start <= m_query.size()) {
        size_t amp = m_query.find('&', start);
        std::string part = m_query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
        size_t eq = part.find('=');
        if (eq == std::string::npos)
            items[part] = std::string();
        else
            items[part.substr(0, eq)] = part.substr(eq + 1);
        if (amp == std::string::npos) break;
        start = amp + 1;
    }
    return items;
}

std::string percentEncode(const std::string& text) {
    if (text.empty()) return std::string();
    std::vector<char> buffer(TV_URL_ESCAPE_SIZE(text.size()));
    char* end = tv_url_escape_range(buffer.data(), text.data(), text.size());
    return end ? std::string(buffer.data(), static_cast<size_t>(end - buffer.data())) : std::string();
}

std::string percentDecode(const std::string& text) {
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    TV_IGNORE_RESULT(tv_url_unescape(buffer.data()), "fails only for a null text, never passed here");
    return std::string(buffer.data());
}

namespace {
std::string join(const std::unordered_map<std::string, std::string>& params, bool encode) {
    std::string out;
    for (const auto& entry : params) {
        if (!out.empty()) out += "&";
        out += entry.first;
        out += "=";
        out += encode ? percentEncode(entry.second) : entry.second;
    }
    return out;
}
}  // namespace

std::string joinParameters(const std::unordered_map<std::string, std::string>& params) { return join(params, false); }

std::string joinEncodedParameters(const std::unordered_map<std::string, std::string>& params) {
    return join(params, true);
}

}  // namespace Http
}  // namespace Tavela
