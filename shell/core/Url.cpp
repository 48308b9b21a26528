// The URL splitter (see Url.h).
#include "Url.h"

#include <cctype>

#include "tvplatform/tv_log.h"

namespace Didez {

namespace {

constexpr char kSchemeEnd[] = "://";
constexpr char kHttpsScheme[] = "https";
constexpr size_t kPortDigitsMax = 5;
constexpr long kPortMax = 65535;

// Which delimiters end the current token: the scan starts before the host
// (user information still possible), goes on after "@" (host next), then
// expects the port, then the path.
enum class Expect { UserOrHost, Host, Port, Path };

const char* delimitersOf(Expect expect) {
    switch (expect) {
    case Expect::UserOrHost: return "@:/";
    case Expect::Host: return ":/";
    case Expect::Port: return "/";
    case Expect::Path: return "?";
    }
    return "";
}

}  // namespace

void Url::clear() {
    host.clear();
    password.clear();
    path.clear();
    port = 0;
    query.clear();
    scheme.clear();
    url.clear();
    user.clear();
}

bool Url::takePort(const std::string& text) {
    // Leading digits after an optional sign; what follows them is ignored,
    // as the program's port texts may carry a path's first characters.
    size_t at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    const size_t first = at;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
    const size_t digits = at - first;
    long value = 0;
    if (digits > 0 && digits <= kPortDigitsMax) value = std::stol(text.substr(first, digits));
    if (digits == 0 || digits > kPortDigitsMax || negative || value > kPortMax) {
        port = 0;
        tv_log_err("Invalid URL: %s", url.c_str());
        return false;
    }
    port = static_cast<int32_t>(value);
    return true;
}

void Url::parse(const std::string& text) {
    clear();
    const size_t schemeEnd = text.find(kSchemeEnd);
    if (schemeEnd == std::string::npos) {
        tv_log_err("Invalid URL: %s", text.c_str());
        return;
    }
    url = text;
    scheme = text.substr(0, schemeEnd);
    const std::string rest = text.substr(schemeEnd + sizeof kSchemeEnd - 1);

    Expect expect = Expect::UserOrHost;
    size_t start = 0;
    bool portSeen = false;
    bool done = false;
    while (!done) {
        const size_t at = rest.find_first_of(delimitersOf(expect), start);
        if (at == std::string::npos) {
            // The end: what is left is the host, the port or the path.
            if (host.empty() && user.empty()) host = rest;
            if (expect == Expect::Port) {
                takePort(rest.substr(start));
                portSeen = true;
            }
            if (expect == Expect::Path) path = rest.substr(start);
            break;
        }
        // A rest that starts with a delimiter names nothing.
        if (at == 0) break;
        const std::string token = rest.substr(start, at - start);
        switch (rest[at]) {
        case '@':
            (user.empty() ? user : password) = token;
            expect = Expect::Host;
            start = at + 1;
            break;
        case ':':
            if (expect == Expect::UserOrHost && rest.find('@', at) != std::string::npos) {
                user = token;
            } else {
                host = token;
                expect = Expect::Port;
            }
            start = at + 1;
            break;
        case '/':
            if (expect == Expect::Port) {
                takePort(token);
                portSeen = true;
            } else {
                host = token;
            }
            expect = Expect::Path;
            start = at;  // the path keeps its "/"
            break;
        default:  // '?'
            path = token;
            query = rest.substr(at + 1);
            done = true;
            break;
        }
    }
    if (!portSeen) port = scheme == kHttpsScheme ? kHttpsPort : kHttpPort;
}

}  // namespace Didez
