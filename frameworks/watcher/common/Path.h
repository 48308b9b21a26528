// Path and Uri: the value classes that name watched files. A Path is always
// normalised ("/" separators, no trailing "/" unless it is one character); a
// Uri is a text recomposed from its parts, "file" URIs standing for local and
// UNC paths. Failures throw Tavela::Exception with a code.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace Tavela {
namespace Watcher {

class Path {
public:
    // Code 22 "Path <text> is invalid" when the runtime cannot normalise it.
    explicit Path(const std::string& text);

    const std::string& Text() const { return m_text; }
    // This path joined with other; the join's code with "Unable to append".
    Path Append(const std::string& other) const;
    // "//server/share" of a UNC path, and what follows it; code 22 for a
    // path that is not UNC.
    Path GetUncPrefix() const;
    std::string GetUncSuffix() const;
    bool IsRelative() const;
    bool IsUnc() const;
    std::vector<std::string> Components() const;

    bool operator==(const Path& other) const { return m_text == other.m_text; }

private:
    std::string m_text;
};

std::ostream& operator<<(std::ostream& os, const Path& path);

class Uri {
public:
    // allowPath: a text that is not a URI is taken as a local path and given
    // the "file" scheme; otherwise such a text throws code 22 "Invalid uri".
    Uri(const std::string& text, bool allowPath);
    // The path's URI, or its "file" URI when the text is not one.
    explicit Uri(const Path& path);

    // The whole URI, not unescaped.
    const std::string& Text() const { return m_text; }
    std::string Scheme() const;
    std::string User() const;
    std::string Password() const;
    std::string Host() const;
    std::string Port() const;
    // For "file" the path itself, for other schemes "/" and the path.
    Path GetPath() const;
    // The URI without its path; code 22 without a scheme.
    std::string GetPrefix() const;
    Uri Append(const std::string& component) const;
    // The URI recomposed with an empty password, for logs.
    std::string TextWithoutPassword() const;

    // A UNC path gives "file:///" and the path; otherwise the runtime
    // composes the parts (empty parts left out). The password never appears
    // in an error text.
    static std::string Compose(const std::string& scheme, const std::string& user, const std::string& password,
                               const std::string& host, const std::string& port, const std::string& path);

private:
    Uri() = default;
    enum Field { kScheme, kUserInfo, kHost, kPort, kPath };
    std::string Get(Field field, bool unescape) const;
    void Recompose(const std::string& path);

    std::string m_text;
};

// The URI recomposed without its password.
std::ostream& operator<<(std::ostream& os, const Uri& uri);

}  // namespace Watcher
}  // namespace Tavela
