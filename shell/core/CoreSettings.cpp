// The program's settings as the extension holds them (see CoreApi.h and
// DriveSettings.h): loading the "user" record of the shared data file,
// applying it, and the download folder.
#include <filesystem>
#include <system_error>
#include <vector>

#include "CoreApi.h"
#include "Db.h"
#include "Db/Sqlite.h"
#include "ExtensionUi.h"
#include "HttpClient.h"
#include "JsonText.h"
#include "ServiceContainer.h"
#include "ShellUtils.h"
#include "tv_keychain.h"
#include "tvplatform/tv_log.h"

namespace Didez {

namespace {

constexpr char kSettingsTable[] = "settings";
constexpr char kUserRecord[] = "user";
constexpr char kProxyPasswordId[] = "proxy.http.password";

// The password store's value under the id; "" when it holds none.
std::string readStoredPassword(const char* id) {
    std::vector<char> value(TV_KEYCHAIN_VALUE_MAX);
    size_t len = value.size();
    const tv_err_t rc = tv_keychain_get_password(nullptr, id, value.data(), &len);
    if (rc != TV_OK) {
        tv_log_msg("No password in the password store for %s (%d)", id, static_cast<int>(rc));
        return {};
    }
    std::string password(value.data(), len);
    std::fill(value.begin(), value.end(), '\0');
    return password;
}

// The password of a proxy that needs one: the store's, where the program
// keeps it; the record's own only when the store holds none.
void fillProxyPassword(DriveSettings& settings) {
    if (!settings.proxyHttpUse || settings.proxyHttpHost.empty() || settings.proxyHttpUser.empty()) return;
    std::string stored = readStoredPassword(kProxyPasswordId);
    if (!stored.empty()) settings.proxyHttpPassword.value = std::move(stored);
}

}  // namespace

std::shared_ptr<DriveSettings> CoreApi::getSettings() {
    std::shared_ptr<DriveSettings> held = std::atomic_load(&m_settings);
    if (held) return held;
    loadSettings();
    held = std::atomic_load(&m_settings);
    if (held) return held;
    auto defaults = std::make_shared<DriveSettings>();
    std::shared_ptr<DriveSettings> expected;
    // Another thread may have held defaults or a record meanwhile: keep its.
    if (!std::atomic_compare_exchange_strong(&m_settings, &expected, defaults)) return expected;
    return defaults;
}

void CoreApi::loadSettings() {
    std::lock_guard<std::mutex> guard(m_settingsMutex);
    try {
        const std::string path = dataFilePath();
        std::error_code ec;
        if (std::filesystem::exists(path, ec)) {
            Db db(path);
            const std::map<std::string, std::string> rows = db.selectAll(kSettingsTable);
            const auto user = rows.find(kUserRecord);
            if (user != rows.end()) {
                std::shared_ptr<DriveSettings> read = fromJsonText<DriveSettings>(user->second);
                if (read && read->version == DriveSettings::kCurrentVersion) fillProxyPassword(*read);
                std::atomic_store(&m_settings, read);
            }
        }
    } catch (const std::exception& e) {
        tv_log_err("Failed to retrieve settings from database: %s", e.what());
    } catch (const SQLiteException& e) {
        // The reader's own error type: a damaged or foreign file must not
        // take the caller down, and the held settings stay as they were.
        tv_log_err("Failed to retrieve settings from database: %s", e.errorMessage() ? e.errorMessage() : "");
    }
    const std::shared_ptr<DriveSettings> held = std::atomic_load(&m_settings);
    if (!held) return;
    if (held->version != DriveSettings::kCurrentVersion) {
        if (tv_log_get_level() >= 1) tv_log_dbg("Settings not migrated yet");
        return;
    }
    applySettings(held);
}

void CoreApi::applySettings(const std::shared_ptr<DriveSettings>& settings) {
    // Every request takes its proxy from the proxy provider, request by
    // request; none is set for the whole process.
    Tavela::Http::HttpClient::setProxy(false, Tavela::Http::HttpUrl(), std::string(), std::string());

    const int level = static_cast<int>(settings->loggingLevel);
    tv_log_msg("Updating log level to %d", level);
    tv_log_set_debug(level);
    tv_log_set_level(level);

    auto handler = Tavela::Foundation::ServiceLocator::resolveNamed<Tavela::Http::IHttpSecurityHandler>();
    if (auto loader = std::dynamic_pointer_cast<HostProfileLoader>(handler)) loader->loadHostProfiles(*settings);
}

std::string CoreApi::getDownloadDir() {
    const std::shared_ptr<DriveSettings> settings = getSettings();
    if (!settings->downloadsDefaultDir.empty()) return settings->downloadsDefaultDir;
    return toForwardSlashes(desktopDir());
}

bool CoreApi::isPromptForDownloadDir() { return getSettings()->downloadsPromptForDir; }

std::string CoreApi::chooseDownloadDir() {
    const std::string folder = getDownloadDir();
    if (!isPromptForDownloadDir()) return folder;
    const DownloadFolderPrompt::Answer answer =
        Tavela::Foundation::ServiceLocator::resolveNamed<DownloadFolderPrompt>()->ask(folder);
    if (answer.folder.empty()) return {};
    setDefaultDownloadDir(answer.folder);
    setPromptForDownloadDir(answer.askEveryTime);
    return answer.folder;
}

}  // namespace Didez
