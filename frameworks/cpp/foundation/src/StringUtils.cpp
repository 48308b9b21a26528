// Text and path helpers of the foundation framework.
#include "StringUtils.h"

#include <mutex>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include "AppError.h"
#include "tvplatform/tv_base64.h"
#include "tvplatform/tv_err.h"
#include "tvplatform/tv_file.h"
#include "tvplatform/tv_log.h"
#include "tvplatform/tv_path.h"
#include "tvplatform/tv_progdir.h"
#include "tvplatform/tv_uuid.h"

namespace Tavela {
namespace Foundation {

namespace {

// The last "/" at or before the second-to-last character, so a trailing
// "/" is never the one found; a one-character path is searched whole, so
// "/" alone has its slash found (its base name is "", its parent "/").
size_t lastInnerSlash(const std::string& path) {
    if (path.size() < 2) return path.rfind('/');
    return path.rfind('/', path.size() - 2);
}

bool isAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The runtime's profile folder ($USERPROFILE or $HOME), or "".
std::string runtimeProfileDir() {
    char buffer[TV_PATH_MAX];
    if (tv_user_profile_dir(buffer, sizeof buffer) <= 0) return std::string();
    return buffer;
}

// The home folder of the process owner in the password database, or "".
std::string accountHomeDir() {
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> scratch(hint > 0 ? static_cast<size_t>(hint) : 16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, scratch.data(), scratch.size(), &found) != 0 || !found || !found->pw_dir)
        return std::string();
    return found->pw_dir;
}

std::mutex g_profileLock;
std::string g_profileDir;  // guarded by g_profileLock

}  // namespace

std::string joinPath(const std::string& a, const std::string& b) {
    std::string left = a;
    if (!left.empty() && left.back() == '/') left.pop_back();
    std::string right = (!b.empty() && b.front() == '/') ? b.substr(1) : b;
    return left + "/" + right;
}

std::string parentPath(const std::string& path) {
    size_t slash = lastInnerSlash(path);
    if (slash == std::string::npos) return path;
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string baseName(const std::string& path) {
    size_t slash = lastInnerSlash(path);
    std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t cut = last.find('/', 1);
    if (cut != std::string::npos) last.erase(cut);
    return last;
}

std::string dirPrefix(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::vector<std::string> splitPath(const std::string& path) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        size_t end = slash == std::string::npos ? path.size() : slash;
        if (end > start) pieces.push_back(path.substr(start, end - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return pieces;
}

std::string commonPrefix(const std::string& a, const std::string& b) {
    size_t n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
    return a.substr(0, n);
}

bool pathExists(const std::string& localPath) { return tv_file_exists(localPath.c_str()) == 1; }

std::string toForwardSlashes(const std::string& text) { return replaceAll(text, "\\", "/"); }

std::string userProfileDir() {
    std::lock_guard<std::mutex> guard(g_profileLock);
    if (g_profileDir.empty()) g_profileDir = detail::chooseUserProfileDir(runtimeProfileDir(), accountHomeDir());
    return g_profileDir;
}

namespace detail {

std::string chooseUserProfileDir(const std::string& runtimeDir, const std::string& accountHome) {
    if (!runtimeDir.empty()) return toForwardSlashes(runtimeDir);
    if (!accountHome.empty()) return toForwardSlashes(accountHome);
    const int code = TV_ENOENT;
    const std::string message = "Failed to determine user profile dir (" + std::to_string(code) + ")";
    tv_log_err("%s", message.c_str());
    throw AppError(code, message);
}

void resetUserProfileDirCache() {
    std::lock_guard<std::mutex> guard(g_profileLock);
    g_profileDir.clear();
}

}  // namespace detail

std::vector<std::string> splitString(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start < text.size()) {
        size_t at = text.find(separator, start);
        if (at == std::string::npos) {
            pieces.push_back(text.substr(start));
            break;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    return pieces;
}

std::string joinStrings(const std::vector<std::string>& items, char separator) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += separator;
        out += items[i];
    }
    return out;
}

bool endsWith(const std::string& text, const std::string& suffix) {
    return suffix.size() <= text.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string replaceAll(const std::string& text, const std::string& from, const std::string& to) {
    // An empty search text would match everywhere without advancing.
    if (from.empty()) return text;
    std::string out = text;
    size_t at = out.find(from);
    while (at != std::string::npos) {
        out.replace(at, from.size(), to);
        at = out.find(from, at + to.size());
    }
    return out;
}

std::string replaceSuffix(const std::string& text, const std::string& suffix, const std::string& replacement) {
    if (!endsWith(text, suffix)) return text;
    return text.substr(0, text.size() - suffix.size()) + replacement;
}

std::string trim(const std::string& text) {
    size_t first = 0;
    while (first < text.size() && isAsciiSpace(text[first])) ++first;
    size_t last = text.size();
    while (last > first && isAsciiSpace(text[last - 1])) --last;
    return text.substr(first, last - first);
}

std::string trimLeft(const std::string& text, char c) {
    size_t first = text.find_first_not_of(c);
    return first == std::string::npos ? std::string() : text.substr(first);
}

std::string trimRight(const std::string& text, char c) {
    size_t last = text.find_last_not_of(c);
    return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

std::string toLower(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string toUtf8(const std::wstring& text) {
    constexpr uint32_t kReplacement = 0xFFFD;
    std::string out;
    out.reserve(text.size());
    for (wchar_t wc : text) {
        uint32_t cp = static_cast<uint32_t>(wc);
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

void assignBytes(const void* data, size_t length, std::vector<uint8_t>& bytes) {
    if (!data) return;
    const uint8_t* first = static_cast<const uint8_t*>(data);
    bytes.assign(first, first + length);
}

std::string base64DecodeToString(const std::string& text) {
    // The decoded data is always shorter than the text.
    std::vector<char> buffer(text.size() + 1, '\0');
    size_t length = 0;
    if (tv_str_base64_to_buf(text.data(), text.size(), buffer.data(), buffer.size(), &length) != TV_OK)
        return std::string();
    if (length > buffer.size()) return std::string();
    return std::string(buffer.data(), length);
}

std::string generateUuid() {
    tv_uuid uuid;
    TV_IGNORE_RESULT(tv_uuid_init(&uuid), "fails only for a null argument, never passed here");
    TV_IGNORE_RESULT(tv_uuid_generate(&uuid), "fails only for a null argument, never passed here");
    char text[TV_UUID_STR_SIZE] = {0};
    TV_IGNORE_RESULT(tv_uuid_to_str(&uuid, text), "fails only for a null argument, never passed here");
    TV_IGNORE_RESULT(tv_uuid_init(&uuid), "fails only for a null argument, never passed here");
    return text;
}

std::string formatTimeIso(const std::tm& time) {
    char buffer[200];
    size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &time);
    return std::string(buffer, n);
}

std::vector<std::string> resolveIPv4(const std::string& host) {
    std::vector<std::string> result{host};
    struct addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_PASSIVE;
    struct addrinfo* answers = nullptr;
    int err = getaddrinfo(host.c_str(), nullptr, &hints, &answers);
    if (err != 0 || !answers) {
        if (answers) freeaddrinfo(answers);
        return result;
    }
    result.clear();
    if (tv_log_get_level() >= 1) tv_log_dbg("_update_endpoints: getaddrinfo err=%d", err);
    for (const struct addrinfo* a = answers; a; a = a->ai_next) {
        if (a->ai_family != AF_INET || !a->ai_addr) continue;
        char text[INET_ADDRSTRLEN] = {0};
        const auto* in = reinterpret_cast<const struct sockaddr_in*>(a->ai_addr);
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) result.push_back(text);
    }
    freeaddrinfo(answers);
    // Only non-IPv4 answers: keep the host as the one way to reach it.
    if (result.empty()) result.push_back(host);
    return result;
}

}  // namespace Foundation
}  // namespace Tavela
