// The URL record of the HTTP layer (seven texts: full text, scheme, host,
// user information, port, path, query), split and rebuilt by the runtime's
// URL object, and the percent codec and query joiners that go with it.
#pragma once

#include <string>
#include <unordered_map>

namespace Tavela {
namespace Http {

class HttpUrl {
public:
    HttpUrl() = default;
    explicit HttpUrl(const std::string& text);

    // Splits text into the components. Empty text: false, nothing changes.
    // A component the text lacks keeps its earlier value; the full text
    // always becomes the given text, even when it does not parse.
    bool parse(const std::string& text);

    const std::string& toString() const { return m_url; }
    const std::string& getScheme() const { return m_scheme; }
    const std::string& getHost() const { return m_host; }
    const std::string& getUserInfo() const { return m_userInfo; }
    const std::string& getPortText() const { return m_port; }
    const std::string& getPath() const { return m_path; }
    const std::string& getQuery() const { return m_query; }
    // The port as a number; 0 when absent or not a valid port number.
    int getPort() const;
    std::string decodedPath() const;

    // Replace one component and rebuild the full text; an empty text removes
    // the component. When the rebuilt URL cannot be made the full text stays.
    void setHost(const std::string& host);
    void setPort(const std::string& port);
    void setQuery(const std::string& query);
    // Replaces the path after the authority, keeping the query.
    void setPath(const std::string& path);

    // The query split at "&" and at the first "=" of each part, undecoded.
    std::unordered_map<std::string, std::string> queryItems() const;

    bool operator==(const HttpUrl& other) const { return m_url == other.m_url; }
    bool operator!=(const HttpUrl& other) const { return !(*this == other); }

private:
    enum class Part { Host, Port, Query };
    void rebuild(Part part, const std::string& value);

    std::string m_url;
    std::string m_scheme;
    std::string m_host;
    std::string m_userInfo;
    std::string m_port;
    std::string m_path;
    std::string m_query;
};

// Every byte outside RFC 3986's unreserved set becomes "%XX".
std::string percentEncode(const std::string& text);
// "%XX" sequences become bytes; "+" stays "+".
std::string percentDecode(const std::string& text);

// key=value joined by "&" in the map's order, nothing encoded.
std::string joinParameters(const std::unordered_map<std::string, std::string>& params);
// The same with every value percent-encoded (keys as given).
std::string joinEncodedParameters(const std::unordered_map<std::string, std::string>& params);

}  // namespace Http
}  // namespace Tavela
