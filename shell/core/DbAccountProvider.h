// The extension's account provider: the accounts the desktop program keeps
// in the "account" table of its shared data file, read (never written) and
// held in memory until reload, sorted by name in byte order. Passwords and
// storage passwords come from the password store under "account_<id>_password"
// and "account_<id>_storage_password" for "BASIC" accounts; access tokens of
// "OAUTH" accounts from the sign-on library's RefreshTokenExternal, which
// keeps and refreshes the tokens itself, never showing a sign-in window
// here; Azure storage URLs ("azu://") are built from an account's storage
// fields.
//
// Secrets never reach the log: a failed password read names only its key.
//
// Thread rule: any thread may call. One mutex guards the account list and is
// held only while the list is read, replaced, copied or searched; token
// requests are serialised by a second mutex of their own, so a listing on
// another thread proceeds while the sign-on library works (it may go to the
// network). The password store is read without either.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Account.h"
#include "TypeName.h"
#include "tvplatform/tv_dll.h"

namespace Didez {

class DbAccountProvider : public Tavela::FileSystem::AccountProvider {
public:
    static constexpr char kAccountTable[] = "account";
    static constexpr char kBasic[] = "BASIC";
    static constexpr char kOAuth[] = "OAUTH";
    static constexpr char kStorageAzure[] = "Windows Azure";
    static constexpr char kStorageAzureSas[] = "Windows Azure SAS";
    static constexpr char kStorageScheme[] = "azu://";
    static constexpr char kBlobHostSuffix[] = "blob.core.windows.net";
    // The sign-on library's file in the extension's own folder.
    static constexpr char kSignOnLibrary[] = "liblogonview.so";
    static constexpr size_t kTokenCapacity = 2048;
    static constexpr size_t kErrorTextCapacity = 2024;
    // The password buffer; a stored value of this size or more does not fit.
    static constexpr size_t kPasswordCapacity = 1024;
    // The AuthError code of a failed token request.
    static constexpr int kTokenRefusedCode = 403;

    struct Options {
        // The sign-on library by absolute path; "" means kSignOnLibrary
        // beside the file this provider is compiled into.
        std::string signOnLibrary;
    };

    DbAccountProvider();
    explicit DbAccountProvider(Options options);
    DbAccountProvider(const DbAccountProvider&) = delete;
    DbAccountProvider& operator=(const DbAccountProvider&) = delete;
    ~DbAccountProvider() override;

    // The held accounts, reading the data file first while no reading has
    // succeeded yet. The records are shared, not copied.
    std::vector<std::shared_ptr<Tavela::FileSystem::Account>> getAccounts() override;
    // The first account of that id (compared byte for byte), or null.
    std::shared_ptr<Tavela::FileSystem::Account> getAccount(const std::string& accountId) override;
    // The "OAUTH" account's access token from the sign-on library; "" for an
    // unknown id or another authentication type, and the library's empty
    // answer as it is. AuthError(403, id, "") when the library fails or
    // cannot be loaded; the container's AppError when the local-API client
    // or the proxy provider is not registered.
    std::string getBearerToken(const std::string& accountId) override;
    // The "BASIC" account's password or storage password from the password
    // store; "" for an unknown id, another authentication type, or no
    // readable entry (logged with the key only).
    std::string getPassword(const std::string& accountId) override;
    std::string getStoragePassword(const std::string& accountId) override;
    // "azu://<account>:<secret>@blob.core.windows.net<path>" for the two Azure
    // storage types with a storage path; "" otherwise.
    std::string getStorageUrl(const std::string& accountId) override;
    // Reads the account list again. A missing data file leaves the list
    // empty; a failing read keeps the accounts read before the failure.
    void reload() override;

    // Whether no reading has succeeded yet.
    bool needsReload() const { return m_needsRefresh.load(); }

private:
    using AccountList = std::vector<std::shared_ptr<Tavela::FileSystem::Account>>;

    void reloadIfStale();
    std::string readStoredSecret(const std::string& accountId, const char* suffix);
    // The library's RefreshTokenExternal, loading the library on first use;
    // null when it cannot be had.
    void* refreshTokenExport();

    Options m_options;
    mutable std::mutex m_mutex;
    std::atomic<bool> m_needsRefresh{true};
    AccountList m_accounts;

    std::mutex m_tokenMutex;
    tv_lib m_library{};
    void* m_refreshToken = nullptr;
};

}  // namespace Didez

TAVELA_CLASS_NAME(Didez::DbAccountProvider)
