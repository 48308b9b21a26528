// The extension's free helpers (see ShellUtils.h).
#include "ShellUtils.h"

#include <langinfo.h>
#include <locale.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <mutex>

#include "AppError.h"
#include "com_text.h"
#include "extension_resources.h"
#include "os_facts.h"
#include "tvplatform/tv_base64.h"
#include "tvplatform/tv_err.h"
#include "tvplatform/tv_log.h"

namespace Didez {

namespace {

constexpr char kByteUnits[][7] = {" bytes", "KB", "MB", "GB", "TB", "PB"};
constexpr size_t kUnitCount = sizeof kByteUnits / sizeof kByteUnits[0];
// Seconds from 1601-01-01 to 1970-01-01, and file-time units per second.
constexpr int64_t kEpochDifference = 11644473600LL;
constexpr int64_t kFileTimeUnitsPerSecond = 10000000LL;
constexpr size_t kErrorTextMax = 256;  // 255 bytes and the terminator
constexpr size_t kDateTextMax = 128;
constexpr size_t kIsoMinLength = 17;
constexpr char kDataFileTail[] = "/Tavela/Tavela Didez/var/taveladrive.data";

std::string hresultText(HRESULT hr) {
    char text[32];
    std::snprintf(text, sizeof text, "COM error 0x%08X", static_cast<unsigned>(hr));
    return text;
}

// A known folder found once: the first successful answer is kept. A failure
// is logged and thrown, and leaves nothing behind.
class FolderCache {
public:
    FolderCache(tvos::KnownFolder folder, const char* what, const char* logName)
        : m_folder(folder), m_what(what), m_logName(logName) {}

    std::string get() {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_found) return m_path;
        std::string path;
        const int rc = tvos::knownFolderPath(m_folder, &path);
        if (rc != 0 || path.empty()) {
            const std::string message =
                std::string("Failed to determine ") + m_what + " (" + std::to_string(static_cast<int>(E_FAIL)) + ")";
            tv_log_err("%s", message.c_str());
            throw Tavela::Foundation::AppError(E_FAIL, message);
        }
        if (tv_log_get_level() > 0) tv_log_dbg("%s: %s", m_logName, path.c_str());
        m_path = path;
        m_found = true;
        return m_path;
    }

private:
    tvos::KnownFolder m_folder;
    const char* m_what;
    const char* m_logName;
    std::mutex m_mutex;
    bool m_found = false;
    std::string m_path;
};

// A piece of the ISO text read as the C library reads a decimal number
// (leading digits; nothing gives 0).
int isoPiece(const std::string& text, size_t at, size_t length) {
    if (at >= text.size()) return 0;
    return std::atoi(text.substr(at, length).c_str());
}

// The long form of the locale's date: day, month and year in the order its
// short date puts them, the month and the weekday written out.
const char* longDateFormat(locale_t locale) {
    const std::string shortForm = nl_langinfo_l(D_FMT, locale);
    auto at = [&shortForm](const char* a, const char* b) {
        size_t p = shortForm.find(a);
        if (p == std::string::npos) p = shortForm.find(b);
        return p;
    };
    const size_t day = at("%d", "%e");
    const size_t month = at("%m", "%b");
    const size_t year = at("%y", "%Y");
    if (year < month && year < day) return "%Y %B %-d, %A";
    if (day < month) return "%A, %-d %B %Y";
    return "%A, %B %-d, %Y";
}

}  // namespace

ComError::ComError(HRESULT hr) : std::runtime_error(hresultText(hr)), m_hr(hr) {}

std::string appDataDir() {
    static FolderCache cache(tvos::KnownFolder::LocalAppData, "application data directory",
                             "Application data directory");
    return cache.get();
}

std::string desktopDir() {
    static FolderCache cache(tvos::KnownFolder::Desktop, "desktop folder directory", "Desktop folder directory");
    return cache.get();
}

std::string dataFilePath() {
    std::string folder;
    const int rc = tvos::knownFolderPath(tvos::KnownFolder::LocalAppData, &folder);
    if (rc != 0 || folder.empty()) {
        const std::string message = "Failed to determine application data directory (" + std::to_string(rc) + ")";
        throw Tavela::Foundation::AppError(E_FAIL, message);
    }
    return folder + kDataFileTail;
}

std::string toUtf8(const std::u16string& text) { return tvcom::utf16ToUtf8(text); }

std::vector<std::string> toUtf8List(const std::vector<std::u16string>& texts) {
    std::vector<std::string> out;
    out.reserve(texts.size());
    for (const auto& t : texts) out.push_back(toUtf8(t));
    return out;
}

std::string numberToText(int64_t value) { return std::to_string(value); }

std::string formatByteSize(uint64_t bytes) {
    if (bytes == 1) return "1 byte";
    size_t unit = 0;
    while (bytes >= 1024 && unit + 1 < kUnitCount) {
        bytes >>= 10;
        ++unit;
    }
    return std::to_string(bytes) + kByteUnits[unit];
}

std::string systemErrorText(int code) {
    char text[kErrorTextMax];
    const tv_err_t rc = tv_err_desc_r(code, text, sizeof text);
    // A text cut to the buffer is still the text the caller can show.
    if (rc != TV_OK && rc != TV_EBUFFER) return std::string();
    std::string out(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

std::string base64Encode(const std::string& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    if (tv_base64_encode(bytes.data(), bytes.size(), out.data(), out.size()) != TV_OK) return std::string();
    out.pop_back();
    return out;
}

bool equalsIgnoreCase(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i]))) return false;
    return true;
}

int64_t unixTimeToFileTime(int64_t seconds) { return (seconds + kEpochDifference) * kFileTimeUnitsPerSecond; }

std::string formatLocalDateTime(int64_t t) {
    const time_t when = static_cast<time_t>(t);
    std::tm local{};
    if (!localtime_r(&when, &local)) return std::string();
    // The user's locale from the environment, without changing the process's.
    locale_t locale = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr));
    if (!locale) locale = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(nullptr));
    if (!locale) return std::string();
    char text[kDateTextMax];
    const size_t n = strftime_l(text, sizeof text, longDateFormat(locale), &local, locale);
    freelocale(locale);
    return std::string(text, n);
}

int64_t parseIsoTime(const std::string& text) {
    if (text.empty()) return static_cast<int64_t>(std::time(nullptr));
    if (text.size() < kIsoMinLength) throw std::out_of_range("time text too short: " + text);
    const int year = isoPiece(text, 0, 4);
    const int month = isoPiece(text, 5, 2);
    const int day = isoPiece(text, 8, 2);
    const int hour = isoPiece(text, 11, 2);
    const int minute = isoPiece(text, 14, 2);
    const int second = isoPiece(text, 17, 2);
    if (year < 1900 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 59)
        throw ComError(E_FAIL);
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    errno = 0;
    const time_t made = std::mktime(&local);
    if (made == static_cast<time_t>(-1) && errno != 0) throw ComError(E_INVALIDARG);
    return static_cast<int64_t>(made);
}

std::u16string loadStringResource(uint32_t id) { return tvos::loadStringW(tvos::extensionResources(), id); }

}  // namespace Didez
