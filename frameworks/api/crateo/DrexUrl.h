// The transfer URL of one package file ("drex://" or, encrypted, "drexe://"):
// SSH user, password, host and port, the file's path on the server and a
// query of transfer options, split into fields.
//
// The text is split into its parts (authority, path segments, last segment,
// query options) before any part is percent-decoded, so an encoded "/", "?",
// "&", "=", "@" or ":" inside a value stays data and never moves a boundary.
//
// Only "url" is part of the JSON form; a record read back from JSON is
// completed with reparse(). A plain value; one owner at a time.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Attribute.h"

namespace Tavela {
namespace Crateo {
namespace V2 {

// The parts of a drex URL's text, split before anything is decoded and left
// as written: the one split that both readers of transfer URLs (the record
// below and the desktop program's Tav::Drex::DrexUrl) decode in their own way.
// The text before the first "?" is split at "/": the third piece is the
// authority, the pieces after it the path; the text after the "?" is the
// query, split at "&", each option at its first "=".
struct DrexUrlParts {
    bool hasAuthority = false;  // the text has the "scheme://authority" pieces
    std::string user;           // user information before its first ":"
    bool hasPassword = false;
    std::string password;  // user information after its first ":"
    std::string host;      // an IPv6 address without its brackets
    bool hasPort = false;
    std::string port;  // after the host's ":", not checked
    // From the "/" after the authority up to the query ("" without a path).
    std::string path;
    // The path's pieces ("a/b" gives a, b): a trailing empty piece is dropped
    // unless the query follows it ("drex://h/?x" has one empty piece).
    std::vector<std::string> segments;
    bool hasQuery = false;
    std::vector<std::pair<std::string, std::string>> query;  // in order; a repeated name stays repeated
};

// The parts of text (see DrexUrlParts); no part is refused here.
DrexUrlParts splitDrexUrl(const std::string& text);

struct DrexUrl {
    TAVELA_JSON_RECORD(DrexUrl)

    static constexpr int32_t kDefaultSshPort = 22;
    static constexpr int32_t kDefaultUdpPort = 33001;

    DrexUrl() = default;
    // An empty record followed by parse(text).
    explicit DrexUrl(const std::string& text);

    // Fills the fields from the text (see the file comment). A text without
    // "drex://" (after "drexe://" became "drex://") only sets url.
    // AppError 0 "Invalid url" when the text has no path below the
    // authority; AppError 22 naming the text for a port that is not a
    // decimal number in range.
    void parse(const std::string& text);
    // parse() of the record's own url.
    void reparse();

    // The option's value; the empty text for an absent option.
    std::string queryValue(const std::string& name) const;

    // url without the password of its user information (the rest of the text
    // unchanged); url itself when it holds none.
    std::string urlWithoutPassword() const;

    std::string cipher;       // "aes-128" or "none" with an "enc" option, else empty
    std::string lastSegment;  // the last path segment, decoded, without the query
    bool fallback = false;    // "fallback" is "yes" or "true"
    // Token instead of SSH password: "auth" is "no" or "false", or the URL
    // has no password (also when "auth" is absent).
    bool tokenAuth = false;
    std::string host;
    std::string password;
    std::string path;  // decoded segments below the authority, no leading "/"
    int32_t sshPort = kDefaultSshPort;
    int32_t udpPort = kDefaultUdpPort;
    std::string url;  // the text as received, "drexe://" turned into "drex://"
    std::string user;
    std::map<std::string, std::string> query;  // decoded option name to decoded value
};

}  // namespace V2
}  // namespace Crateo
}  // namespace Tavela
