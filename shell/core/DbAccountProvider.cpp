// The account provider (see DbAccountProvider.h).
#include "DbAccountProvider.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "AuthError.h"
#include "CoreApi.h"
#include "Db.h"
#include "Db/Sqlite.h"
#include "HttpSecurity.h"
#include "HttpUrl.h"
#include "JsonText.h"
#include "OsUtils.h"
#include "ServiceContainer.h"
#include "ShellUtils.h"
#include "os_facts.h"
#include "sso_records.h"
#include "tv_keychain.h"
#include "tvplatform/tv_log.h"

namespace Didez {

namespace {

using Tavela::FileSystem::Account;

constexpr char kKeyPrefix[] = "account_";
constexpr char kPasswordSuffix[] = "_password";
constexpr char kStoragePasswordSuffix[] = "_storage_password";

// The settings holding the client data of the token requests that need it.
constexpr uint64_t kHostTypeFiles = SSO_HOST_FILES;
constexpr uint64_t kHostTypeOffice365 = SSO_HOST_OFFICE365;

// A null pointer for an empty text: the library reads both as empty, and
// the request then says plainly that nothing was given.
const char* textOrNull(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

// A zeroed buffer that is wiped again when it goes (it may hold a token).
class WipedBuffer {
public:
    explicit WipedBuffer(size_t size) : m_bytes(size, '\0') {}
    ~WipedBuffer() { std::fill(m_bytes.begin(), m_bytes.end(), '\0'); }
    char* data() { return m_bytes.data(); }
    uint32_t capacity() const { return static_cast<uint32_t>(m_bytes.size()); }
    // The text up to the first zero byte (the whole buffer when it has none).
    std::string text() const { return std::string(m_bytes.data(), strnlen(m_bytes.data(), m_bytes.size())); }

private:
    std::vector<char> m_bytes;
};

// The Azure storage URL of the two storage types (see getStorageUrl).
std::string azureUrl(const std::string& account, const std::string& secret, const std::string& path) {
    return DbAccountProvider::kStorageScheme + account + ":" + Tavela::Http::percentEncode(secret) + "@" +
           DbAccountProvider::kBlobHostSuffix + path;
}

// A container's shared-access-signature URL "https://<account>.<host>/<path>?
// <query>" as "azu://" URL: its query (the whole URL when it has none) goes
// in Base64 where the storage password would be.
std::string sasUrl(const std::string& sas) {
    const size_t slashes = sas.find("//");
    const size_t accountFrom = slashes == std::string::npos ? 0 : slashes + 2;
    const size_t dot = sas.find('.', accountFrom);
    const std::string account =
        sas.substr(accountFrom, dot == std::string::npos ? std::string::npos : dot - accountFrom);
    const size_t question = sas.find('?');
    const std::string query = question == std::string::npos ? sas : sas.substr(question + 1);
    std::string path;
    if (dot != std::string::npos) {
        const size_t slash = sas.find('/', dot);
        if (slash != std::string::npos && (question == std::string::npos || slash < question))
            path = sas.substr(slash, question == std::string::npos ? std::string::npos : question - slash);
    }
    return azureUrl(account, base64Encode(query), path);
}

}  // namespace

DbAccountProvider::DbAccountProvider() : DbAccountProvider(Options()) {}

DbAccountProvider::DbAccountProvider(Options options) : m_options(std::move(options)) {
    TV_IGNORE_RESULT(tv_lib_init(&m_library), "fails only for a null argument, never passed here");
}

DbAccountProvider::~DbAccountProvider() {
    TV_IGNORE_RESULT(tv_lib_unload(&m_library), "releasing a library: nothing to recover");
}

void DbAccountProvider::reload() {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_accounts.clear();
    if (tv_log_get_level() >= 2) tv_log_dbg("Refreshing account list.");
    try {
        const std::string path = dataFilePath();
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) return;
        Db db(path);
        for (const auto& row : db.selectAll(kAccountTable)) {
            // Empty text, text that is not one JSON object: no account.
            std::shared_ptr<Account> account = fromJsonText<Account>(row.second);
            if (account) m_accounts.push_back(std::move(account));
        }
        std::stable_sort(
            m_accounts.begin(), m_accounts.end(),
            [](const std::shared_ptr<Account>& a, const std::shared_ptr<Account>& b) { return a->name < b->name; });
        m_needsRefresh = false;
    } catch (const std::exception& e) {
        tv_log_err("Failed to retrieve settings from database: %s", e.what());
    } catch (const SQLiteException& e) {
        // The reader's own error type: a damaged or foreign file must not
        // take the caller down.
        tv_log_err("Failed to retrieve settings from database: %s", e.errorMessage() ? e.errorMessage() : "");
    }
}

void DbAccountProvider::reloadIfStale() {
    if (m_needsRefresh) reload();
}

std::vector<std::shared_ptr<Account>> DbAccountProvider::getAccounts() {
    reloadIfStale();
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_accounts;
}

std::shared_ptr<Account> DbAccountProvider::getAccount(const std::string& accountId) {
    reloadIfStale();
    std::lock_guard<std::mutex> guard(m_mutex);
    for (const std::shared_ptr<Account>& account : m_accounts)
        if (account->id == accountId) return account;
    return nullptr;
}

std::string DbAccountProvider::readStoredSecret(const std::string& accountId, const char* suffix) {
    const std::shared_ptr<Account> account = getAccount(accountId);
    if (!account || account->authenticationType != kBasic) return {};
    const std::string key = kKeyPrefix + accountId + suffix;
    WipedBuffer value(kPasswordCapacity);
    // One byte less than the buffer: a value that fills it does not fit.
    size_t len = kPasswordCapacity - 1;
    if (tv_keychain_get_password(nullptr, key.c_str(), value.data(), &len) != TV_OK) {
        tv_log_err("Failed to read keychain for key %s", key.c_str());
        return {};
    }
    return value.text().substr(0, len);
}

std::string DbAccountProvider::getPassword(const std::string& accountId) {
    return readStoredSecret(accountId, kPasswordSuffix);
}

std::string DbAccountProvider::getStoragePassword(const std::string& accountId) {
    return readStoredSecret(accountId, kStoragePasswordSuffix);
}

std::string DbAccountProvider::getStorageUrl(const std::string& accountId) {
    const std::shared_ptr<Account> account = getAccount(accountId);
    if (!account || account->storagePath.empty()) return {};
    if (account->storageType == kStorageAzure)
        return azureUrl(account->storageHost, getStoragePassword(accountId), account->storagePath);
    if (account->storageType == kStorageAzureSas) return sasUrl(account->storageHost);
    return {};
}

void* DbAccountProvider::refreshTokenExport() {
    if (m_refreshToken) return m_refreshToken;
    if (tv_lib_is_loaded(&m_library)) return nullptr;  // loaded before, without the export
    std::string path = m_options.signOnLibrary;
    if (path.empty()) path = joinPath(dirPrefix(tvOwnModuleFile()), kSignOnLibrary);
    // Only an absolute path names one file; anything else would let the
    // system's search (or the current folder) pick the library.
    if (path.empty() || path.front() != '/') {
        tv_log_err("DbAccountProvider - no absolute path of the sign-on library: %s", path.c_str());
        return nullptr;
    }
    if (tv_lib_load(&m_library, path.c_str()) != TV_OK) {
        tv_log_err("DbAccountProvider - failed to load the sign-on library %s", path.c_str());
        return nullptr;
    }
    void* entry = nullptr;
    if (tv_lib_symbol(&m_library, SSO_EXPORT_REFRESH_TOKEN, &entry) != TV_OK) return nullptr;
    m_refreshToken = entry;
    return m_refreshToken;
}

std::string DbAccountProvider::getBearerToken(const std::string& accountId) {
    const std::shared_ptr<Account> account = getAccount(accountId);
    if (!account || account->authenticationType != kOAuth) return {};

    using Tavela::Foundation::ServiceLocator;
    const std::shared_ptr<DriveSettings> settings = ServiceLocator::resolveNamed<CoreApi>()->getSettings();
    const std::shared_ptr<Tavela::Http::IProxyProvider> proxy =
        ServiceLocator::resolveNamed<Tavela::Http::IProxyProvider>();
    const std::string logPath = OS::logFilePath();
    const std::string dataFile = dataFilePath();

    SsoInputRecord request{};
    request.accountId = accountId.c_str();
    request.displayName = textOrNull(account->name);
    request.tokenDbPath = dataFile.c_str();
    request.logPath = logPath.c_str();
    request.logLevel = static_cast<int32_t>(static_cast<uint32_t>(settings->loggingLevel));
    request.showUI = 0;
    if (account->ssoHostType == kHostTypeFiles) {
        request.clientCredential = textOrNull(settings->ssoFilesClientCredential.value);
        request.clientId = textOrNull(settings->ssoFilesClientId);
        request.redirectUri = textOrNull(settings->ssoFilesRedirectUri);
    } else if (account->ssoHostType == kHostTypeOffice365) {
        request.clientId = textOrNull(settings->ssoHostType3ClientId);
        request.redirectUri = textOrNull(settings->ssoHostType3RedirectUri);
        request.resource = textOrNull(settings->ssoHostType3Resource);
    }
    request.proxyProvider = proxy.get();

    WipedBuffer token(kTokenCapacity);
    WipedBuffer errorText(kErrorTextCapacity);
    SsoOutputRecord result{};
    result.buffer = token.data();
    result.capacity = token.capacity();
    result.errorText = errorText.data();
    result.errorTextCapacity = errorText.capacity();

    int32_t answer = 0;
    {
        std::lock_guard<std::mutex> serialised(m_tokenMutex);
        void* entry = refreshTokenExport();
        if (entry) answer = reinterpret_cast<SsoRecordExport>(entry)(&request, &result);
    }
    if (answer != 1) throw Tavela::Foundation::AuthError(kTokenRefusedCode, accountId, std::string());
    return token.text();
}

}  // namespace Didez
