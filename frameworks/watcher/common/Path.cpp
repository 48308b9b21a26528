#include "Path.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>

#include "Exception.h"
#include "Utils.h"
#include "tvplatform/tv_err.h"
#include "tvplatform/tv_path.h"
#include "tvplatform/tv_url.h"

namespace Tavela {
namespace Watcher {

namespace {
// The buffer of a joined path.
constexpr size_t kJoinMax = 4096;

[[noreturn]] void Fail(int code, const char* function, int line, const std::string& reason) {
    throw Tavela::Exception(code, function, __FILE__, line, reason);
}

struct FreeText {
    void operator()(char* text) const { std::free(text); }
};
using OwnedText = std::unique_ptr<char, FreeText>;

// A parsed URL that owns nothing beyond its record; cleared on every exit.
struct ParsedUrl {
    tv_url url;
    ParsedUrl() { tv_url_init(&url); }
    ~ParsedUrl() { tv_url_clear(&url); }
    ParsedUrl(const ParsedUrl&) = delete;
    ParsedUrl& operator=(const ParsedUrl&) = delete;
};

const char* OrNull(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }
}  // namespace

Path::Path(const std::string& text) {
    char buffer[TV_PATH_MAX];
    if (tv_path_normalize(text.c_str(), buffer, sizeof buffer) != 0)
        Fail(TV_EINVAL, "Tavela::Watcher::Path::Path", __LINE__, "Path " + text + " is invalid");
    m_text = buffer;
    if (m_text.size() > 1 && m_text.back() == '/') m_text.pop_back();
}

Path Path::Append(const std::string& other) const {
    char buffer[kJoinMax];
    if (tv_path_join(m_text.c_str(), other.c_str(), buffer, sizeof buffer) < 0)
        Fail(TV_EINVAL, "Tavela::Watcher::Path::Append", __LINE__, "Unable to append " + other + " to " + m_text);
    return Path(buffer);
}

Path Path::GetUncPrefix() const {
    if (!IsUnc()) Fail(TV_EINVAL, "Tavela::Watcher::Path::GetUncPrefix", __LINE__, m_text + " is not a UNC path");
    char root[TV_PATH_MAX];
    const char* rest = nullptr;
    if (tv_path_unc_root(m_text.c_str(), root, sizeof root, &rest) != 0)
        Fail(TV_EINVAL, "Tavela::Watcher::Path::GetUncPrefix", __LINE__, m_text + " ");
    return Path(root);
}

std::string Path::GetUncSuffix() const {
    if (!IsUnc()) Fail(TV_EINVAL, "Tavela::Watcher::Path::GetUncSuffix", __LINE__, m_text + " is not a UNC path");
    char root[TV_PATH_MAX];
    const char* rest = nullptr;
    if (tv_path_unc_root(m_text.c_str(), root, sizeof root, &rest) != 0)
        Fail(TV_EINVAL, "Tavela::Watcher::Path::GetUncSuffix", __LINE__, m_text + " ");
    if (!rest || !*rest) return std::string();
    return Path(rest).Text();
}

bool Path::IsRelative() const { return tv_path_is_relative(m_text.c_str()) != 0; }
bool Path::IsUnc() const { return tv_path_is_unc(m_text.c_str()) != 0; }
std::vector<std::string> Path::Components() const { return SplitPath(m_text); }

std::ostream& operator<<(std::ostream& os, const Path& path) { return os << path.Text(); }

Uri::Uri(const std::string& text, bool allowPath) {
    if (allowPath && !tv_url_has_scheme(text.c_str())) {
        m_text = Compose("file", "", "", "", "", Path(text).Text());
        return;
    }
    if (!tv_url_has_scheme(text.c_str())) Fail(TV_EINVAL, "Tavela::Watcher::Uri::Uri", __LINE__, "Invalid uri " + text);
    ParsedUrl parsed;
    tv_err_t rc = tv_url_parse(&parsed.url, text.c_str());
    if (rc) Fail(rc, "Tavela::Watcher::Uri::Uri", __LINE__, "Unable to parse uri " + text);
    m_text = text;
    Recompose(Get(kPath, true));
}

Uri::Uri(const Path& path) {
    try {
        *this = Uri(path.Text(), false);
    } catch (const Tavela::Exception& e) {
        if (e.Code() != TV_EINVAL) throw;
        m_text = Compose("file", "", "", "", "", path.Text());
    }
}

void Uri::Recompose(const std::string& path) {
    std::string scheme = Get(kScheme, true);
    std::string user = User(), password = Password();
    m_text = Compose(scheme, user, password, Get(kHost, true), Get(kPort, true), path);
}

std::string Uri::Get(Field field, bool unescape) const {
    ParsedUrl parsed;
    tv_err_t rc = tv_url_parse(&parsed.url, m_text.c_str());
    if (!rc) rc = tv_url_normalize(&parsed.url, TV_URL_ALL);
    if (rc) Fail(rc, "Tavela::Watcher::Uri::Get", __LINE__, "Unable to normalize uri");
    OwnedText text;
    switch (field) {
    case kScheme: text.reset(tv_url_get_scheme(&parsed.url)); break;
    case kUserInfo: text.reset(tv_url_get_userinfo(&parsed.url)); break;
    case kHost: text.reset(tv_url_get_host(&parsed.url)); break;
    case kPort: text.reset(tv_url_get_port(&parsed.url)); break;
    case kPath: text.reset(tv_url_get_path(&parsed.url)); break;
    }
    if (!text) return std::string();
    if (unescape) TV_IGNORE_RESULT(tv_url_unescape(text.get()), "fails only for a null text, never passed here");
    return text.get();
}

std::string Uri::Scheme() const { return Get(kScheme, true); }

std::string Uri::User() const {
    std::string info = Get(kUserInfo, false);
    std::string user = info.substr(0, info.find(':'));
    OwnedText copy(strdup(user.c_str()));
    TV_IGNORE_RESULT(tv_url_unescape(copy.get()), "fails only for a null text, never passed here");
    return copy.get();
}

std::string Uri::Password() const {
    std::string info = Get(kUserInfo, false);
    size_t colon = info.find(':');
    if (colon == std::string::npos) return std::string();
    OwnedText copy(strdup(info.substr(colon + 1).c_str()));
    TV_IGNORE_RESULT(tv_url_unescape(copy.get()), "fails only for a null text, never passed here");
    return copy.get();
}

std::string Uri::Host() const { return Get(kHost, true); }
std::string Uri::Port() const { return Get(kPort, true); }

Path Uri::GetPath() const {
    std::string path = Get(kPath, true);
    if (Scheme() == "file") {
        // A drive path stays as it is; any other file path is absolute.
        if (tv_path_has_drive(path.c_str()) || tv_path_is_unc(path.c_str())) return Path(path);
        return Path("/" + path);
    }
    return Path("/").Append(path);
}

std::string Uri::GetPrefix() const {
    std::string scheme = Scheme();
    if (scheme.empty())
        Fail(TV_EINVAL, "Tavela::Watcher::Uri::GetPrefix", __LINE__, "uri does not contain a valid prefix");
    return Compose(scheme, User(), Password(), Host(), Port(), "");
}

Uri Uri::Append(const std::string& component) const {
    Uri result;
    result.m_text = m_text;
    result.Recompose(GetPath().Append(component).Text());
    return result;
}

std::string Uri::Compose(const std::string& scheme, const std::string& user, const std::string& password,
                         const std::string& host, const std::string& port, const std::string& path) {
    if (!path.empty() && tv_path_is_unc(path.c_str())) return "file:///" + path;
    ParsedUrl built;
    tv_err_t rc = tv_url_build(&built.url, 0, OrNull(scheme), OrNull(user), OrNull(password), OrNull(host),
                               OrNull(port), OrNull(path), nullptr, nullptr);
    char* composed = nullptr;
    if (!rc) rc = tv_url_compose(&built.url, TV_URL_ALL, &composed);
    OwnedText owned(composed);
    if (rc || !composed)
        Fail(rc ? rc : TV_ENOMEM, "Tavela::Watcher::Uri::Compose", __LINE__,
             "Unable to compose uri: scheme=" + scheme + ",user=" + user +
                 ",pass=" + (password.empty() ? "" : "*****") + ",host=" + host + ",port=" + port + ",path=" + path);
    return composed;
}

std::string Uri::TextWithoutPassword() const {
    try {
        return Compose(Scheme(), User(), "", Host(), Port(), Get(kPath, true));
    } catch (const Tavela::Exception&) {
        return m_text;
    }
}

std::ostream& operator<<(std::ostream& os, const Uri& uri) { return os << uri.TextWithoutPassword(); }

}  // namespace Watcher
}  // namespace Tavela
