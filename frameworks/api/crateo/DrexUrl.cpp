// Splitting a drex URL into its fields: the parts first, then each part
// decoded on its own.
#include "DrexUrl.h"

#include <algorithm>
#include <limits>

#include "AppError.h"
#include "HttpUrl.h"
#include "StringUtils.h"

namespace Tavela {
namespace Crateo {
namespace V2 {

namespace {

const std::string kScheme = "drex://";
const std::string kEncryptedScheme = "drexe://";
constexpr int kInvalidArgument = 22;

std::string decode(const std::string& text) { return Http::percentDecode(text); }

// A port from the URL: decimal digits only, fitting 32 bits. The text comes
// from the server's feed, so anything else is a clear error naming it, not
// a conversion exception.
int32_t readPort(const std::string& text, const char* what) {
    bool ok = !text.empty() && text.size() <= 10;
    int64_t value = 0;
    // Ten digits at most are read, so the value cannot overflow.
    for (size_t i = 0; ok && i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') {
            ok = false;
            break;
        }
        value = value * 10 + (c - '0');
    }
    if (!ok || value > std::numeric_limits<int32_t>::max())
        throw Foundation::AppError(kInvalidArgument, std::string("Invalid ") + what + " in drex url: '" + text + "'");
    return static_cast<int32_t>(value);
}

}  // namespace

DrexUrlParts splitDrexUrl(const std::string& text) {
    DrexUrlParts parts;
    // The query ends the URL: it is cut off before the path is split, so a
    // "/" inside an option value never becomes a path separator.
    std::string head = text;
    std::string queryText;
    const size_t mark = text.find('?');
    parts.hasQuery = mark != std::string::npos;
    if (parts.hasQuery) {
        head = text.substr(0, mark);
        queryText = text.substr(mark + 1);
    }
    std::vector<std::string> pieces = Foundation::splitString(head, '/');
    // "drex://host/?opts": the segment before the query is empty but present.
    if (parts.hasQuery && !head.empty() && head.back() == '/') pieces.emplace_back();
    // Scheme, the empty piece of "//" and the authority.
    parts.hasAuthority = pieces.size() >= 3;
    if (!parts.hasAuthority) return parts;

    const std::string& authority = pieces[2];
    const size_t pathStart = pieces[0].size() + 1 + pieces[1].size() + 1 + authority.size();
    if (pathStart < head.size()) parts.path = head.substr(pathStart);
    parts.segments.assign(pieces.begin() + 3, pieces.end());

    std::string hostPart = authority;
    const size_t at = authority.find('@');
    if (at != std::string::npos) {
        const std::string userInfo = authority.substr(0, at);
        hostPart = authority.substr(at + 1);
        const size_t colon = userInfo.find(':');
        parts.user = userInfo.substr(0, colon);
        parts.hasPassword = colon != std::string::npos;
        if (parts.hasPassword) parts.password = userInfo.substr(colon + 1);
    }
    // "[address]" or "[address]:port": the address's own ":" are no port.
    size_t colon = hostPart.find(':');
    const size_t close = hostPart.find(']');
    if (!hostPart.empty() && hostPart.front() == '[' && close != std::string::npos) {
        parts.host = hostPart.substr(1, close - 1);
        colon = close + 1 < hostPart.size() && hostPart[close + 1] == ':' ? close + 1 : std::string::npos;
    } else {
        parts.host = hostPart.substr(0, colon);
    }
    parts.hasPort = colon != std::string::npos;
    if (parts.hasPort) parts.port = hostPart.substr(colon + 1);

    for (const std::string& part : Foundation::splitString(queryText, '&')) {
        const size_t eq = part.find('=');
        if (eq == std::string::npos)
            parts.query.emplace_back(part, std::string());
        else
            parts.query.emplace_back(part.substr(0, eq), part.substr(eq + 1));
    }
    return parts;
}

const Foundation::FieldList& DrexUrl::schema() {
    static const Foundation::FieldList list{
        Foundation::field<DrexUrl>(&DrexUrl::url, Foundation::JsonAttrib("url", true)),
    };
    return list;
}

DrexUrl::DrexUrl(const std::string& text) { parse(text); }

void DrexUrl::reparse() {
    const std::string text = url;
    parse(text);
}

void DrexUrl::parse(const std::string& text) {
    url = Foundation::replaceAll(text, kEncryptedScheme, kScheme);
    if (url.find(kScheme) == std::string::npos) return;

    // A new parse starts from a clean record, so nothing of an earlier URL
    // (a password, an option) survives into this one.
    const std::string received = url;
    *this = DrexUrl();
    url = received;

    const DrexUrlParts parts = splitDrexUrl(url);
    // Scheme, the empty piece of "//", the authority and at least one segment.
    if (!parts.hasAuthority || parts.segments.empty()) throw Foundation::AppError(0, "Invalid url");
    user = decode(parts.user);
    password = decode(parts.password);
    host = decode(parts.host);
    if (parts.hasPort) sshPort = readPort(decode(parts.port), "SSH port");
    lastSegment = decode(parts.segments.back());
    // A later option of the same name replaces the earlier one.
    for (const auto& option : parts.query) query[decode(option.first)] = decode(option.second);

    auto option = query.find("auth");
    tokenAuth = password.empty() || (option != query.end() && (option->second == "no" || option->second == "false"));
    option = query.find("enc");
    if (option != query.end()) cipher = option->second == "aes128" || option->second == "yes" ? "aes-128" : "none";
    option = query.find("fallback");
    if (option != query.end()) fallback = option->second == "yes" || option->second == "true";
    option = query.find("port");
    if (option != query.end()) udpPort = readPort(option->second, "UDP port");

    for (size_t i = 0; i + 1 < parts.segments.size(); ++i) path += decode(parts.segments[i]) + "/";
    path += lastSegment;
}

std::string DrexUrl::queryValue(const std::string& name) const {
    auto found = query.find(name);
    return found == query.end() ? std::string() : found->second;
}

std::string DrexUrl::urlWithoutPassword() const {
    if (url.find(kScheme) == std::string::npos) return url;
    // The authority parse() reads: between the second and the third "/" of
    // the text before the query, wherever the scheme stands in the text.
    const size_t head = std::min(url.find('?'), url.size());
    const size_t first = url.find('/');
    const size_t second = first < head ? url.find('/', first + 1) : std::string::npos;
    if (second == std::string::npos || second >= head) return url;
    const size_t start = second + 1;
    const size_t end = std::min(url.find('/', start), head);
    const size_t at = url.find('@', start);
    if (at == std::string::npos || at >= end) return url;
    const size_t colon = url.find(':', start);
    if (colon == std::string::npos || colon >= at) return url;
    return url.substr(0, colon) + url.substr(at);
}

}  // namespace V2
}  // namespace Crateo
}  // namespace Tavela
