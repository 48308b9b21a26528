// A small splitter of URL texts into scheme, user, password, host, port,
// path and query, for the base URL the program publishes ("http://host:port"
// with an optional path); it takes user information and a query too.
//
// A text without "://" leaves every part empty and the port 0, and is
// logged as "Invalid URL: <text>". A port text without leading digits,
// longer than five digits or above 65535 gives port 0 (logged the same way)
// and the other parts as far as they go. Without a port, https means 443
// and every other scheme 80. parse never throws.
//
// Thread rule: one object per thread.
#pragma once

#include <cstdint>
#include <string>

namespace Didez {

class Url {
public:
    static constexpr int32_t kHttpPort = 80;
    static constexpr int32_t kHttpsPort = 443;

    Url() = default;
    virtual ~Url() = default;

    // Empties the texts and sets the port to 0.
    void clear();
    void parse(const std::string& text);

    std::string host;
    std::string password;
    std::string path;  // with its leading "/"
    int32_t port = kHttpPort;
    std::string query;
    std::string scheme;
    std::string url;
    std::string user;

private:
    // The port of a port text; false (port 0) when it is not one.
    bool takePort(const std::string& text);
};

}  // namespace Didez
