// The once-per-process log and HTTP service set-ups, and the accepted
// certificates of the program's settings.
#include "SsoSetup.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

#include <rapidjson/document.h>

#include "HttpClient.h"
#include "ServiceContainer.h"
#include "SsoText.h"
#include "TokenModel.h"
#include "tvplatform/tv_log.h"

namespace Sso {

namespace {

std::once_flag g_logOnce;
bool g_logDone = false;
std::once_flag g_httpOnce;

std::mutex g_settingsLock;
std::string g_settingsFile;

// Where the desktop program keeps its settings: one JSON object in the main
// data file's table "settings", row "user"; trust flags and accepted
// certificates are maps keyed by host name.
const char kSettingsQuery[] = "select data from settings where id='user'";
const char kHostProfilesKey[] = "security.hostProfiles";
const char kHostCertificatesKey[] = "security.hostCertificates";
constexpr int kSettingsBusyMs = 2000;

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string readSettingsText(const std::string& file) {
    sqlite3* db = nullptr;
    std::string text;
    // Read-only and never created: the file is the program's, not ours.
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, kSettingsBusyMs);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, kSettingsQuery, -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            const unsigned char* data = sqlite3_column_text(statement, 0);
            if (data) text.assign(reinterpret_cast<const char*>(data), sqlite3_column_bytes(statement, 0));
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return text;
}

// The value of the host's entry in the settings map, matched without regard
// to case (the program keys hosts as it normalises them).
const rapidjson::Value* hostEntry(const rapidjson::Document& settings, const char* map, const std::string& host) {
    auto found = settings.FindMember(map);
    if (found == settings.MemberEnd() || !found->value.IsObject()) return nullptr;
    for (auto entry = found->value.MemberBegin(); entry != found->value.MemberEnd(); ++entry)
        if (lower(entry->name.GetString()) == host) return &entry->value;
    return nullptr;
}

}  // namespace

void initSsoLogging(const char* logPath, int logLevel) {
    if (!logPath) return;
    std::call_once(g_logOnce, [&] {
        // Marked first: a log that cannot be made is not tried again.
        g_logDone = true;
        std::string path;
        try {
            path = siblingPath(logPath);
        } catch (const SsoError&) {
            return;
        }
        TV_IGNORE_RESULT(tv_log_init(TV_LOG_KIND_FILE, path.c_str()),
                         "a log that cannot be opened leaves the library without one; sign-on goes on");
        tv_log_set_debug(logLevel != 0 ? 1 : 0);
        tv_log_set_level(logLevel);
    });
}

void applySsoLogLevel(const char* logPath, int logLevel) {
    if (!logPath) return;
    initSsoLogging(logPath, logLevel);
    tv_log_set_debug(logLevel != 0 ? 1 : 0);
    tv_log_set_level(logLevel);
}

bool ssoLoggingDone() { return g_logDone; }

void registerHttpServices() {
    using Tavela::Foundation::ServiceLocator;
    std::call_once(g_httpOnce, [] {
        if (!ServiceLocator::isRegistered<Tavela::Http::IHttpSecurityHandler>())
            ServiceLocator::registerFactory<Tavela::Http::IHttpSecurityHandler>(
                false, [](const std::string&) { return std::make_shared<SsoSecurityHandler>(); });
        if (!ServiceLocator::isRegistered<Tavela::Http::CurlInitializer>())
            ServiceLocator::registerFactory<Tavela::Http::CurlInitializer>(
                false, [](const std::string&) { return std::make_shared<Tavela::Http::CurlInitializer>(); });
        if (!ServiceLocator::isRegistered<Tavela::Http::HttpClient>())
            ServiceLocator::registerFactory<Tavela::Http::HttpClient>(
                false, [](const std::string&) { return std::make_shared<Tavela::Http::HttpClient>(); });
    });
}

void setSettingsFile(const std::string& path) {
    std::lock_guard<std::mutex> hold(g_settingsLock);
    g_settingsFile = path;
}

std::string acceptedCertificateFromSettings(const std::string& settingsFile, const std::string& host) {
    if (settingsFile.empty() || host.empty()) return std::string();
    rapidjson::Document settings;
    if (!parseObject(readSettingsText(settingsFile), settings)) return std::string();
    const std::string name = lower(host);
    const rapidjson::Value* trusted = hostEntry(settings, kHostProfilesKey, name);
    if (!trusted || !trusted->IsBool() || !trusted->GetBool()) return std::string();
    const rapidjson::Value* certificate = hostEntry(settings, kHostCertificatesKey, name);
    if (!certificate || !certificate->IsString()) return std::string();
    return lower(certificate->GetString());
}

std::string SsoSecurityHandler::acceptedCertificate(const std::string& host) {
    std::string file;
    {
        std::lock_guard<std::mutex> hold(g_settingsLock);
        file = g_settingsFile;
    }
    return acceptedCertificateFromSettings(file, host);
}

}  // namespace Sso
