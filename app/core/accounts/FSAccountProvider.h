// Core::FSAccountProvider: how the remote file system reaches the program's
// accounts. It answers from the accounts the account manager holds, plus at
// most one provisional account the manager does not hold (an account still
// being set up whose folders are browsed). Each program account reaches the
// file system as its property map serialised to JSON and read back with the
// record's bindings, so only the bound keys arrive; the secrets never do:
// the file system asks for them per account (getPassword,
// getStoragePassword, getBearerToken). Nothing is cached: every call
// converts afresh, and every result belongs to the caller.
//
// While a provisional account is set, an id that neither the manager nor
// the provisional account has raises Tavela::Foundation::AppError 404
// "Account not found"; without one such an id gives empty results. A
// signed-on account whose sign-on gives no token raises AppError 401 with
// the sign-on's reason (AccountTexts::signOnRefusal), which the file system
// shows for the account.
//
// Thread rule: any thread may call; the manager's accounts are read from
// the copies it keeps for other threads. One non-recursive lock serialises every
// operation from its start to its end, the token refresh through the
// sign-on library included, so token requests wait for one another.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Account.h"

namespace Core {

class Account;
class AccountProperties;

class FSAccountProvider : public Tavela::FileSystem::AccountProvider {
public:
    FSAccountProvider() = default;
    ~FSAccountProvider() override;
    FSAccountProvider(const FSAccountProvider&) = delete;
    FSAccountProvider& operator=(const FSAccountProvider&) = delete;

    // The manager's accounts in ascending id order (an entry left empty for
    // an account that gives no record), then the provisional account, also
    // when the manager holds one of the same id.
    std::vector<std::shared_ptr<Tavela::FileSystem::Account>> getAccounts() override;
    std::shared_ptr<Tavela::FileSystem::Account> getAccount(const std::string& accountId) override;
    // The sign-on adapter's refresh for the account's id and "sso_host_type",
    // never showing the sign-in window.
    std::string getBearerToken(const std::string& accountId) override;
    std::string getPassword(const std::string& accountId) override;
    std::string getStoragePassword(const std::string& accountId) override;
    std::string getStorageUrl(const std::string& accountId) override;
    // Holds nothing to read again.
    void reload() override;

    // Replaces the provisional account (null clears it).
    void setProvisionalAccount(std::shared_ptr<Account> account);

    // The account's record: empty when its properties give no JSON object.
    static std::shared_ptr<Tavela::FileSystem::Account> toFileSystemAccount(const Account& account);

private:
    // Runs under m_lock: a copy of the manager's record of the account, or
    // the provisional account's properties.
    std::shared_ptr<AccountProperties> findAccount(const std::string& accountId);
    static std::shared_ptr<Tavela::FileSystem::Account> recordOf(const AccountProperties& properties);

    std::mutex m_lock;
    std::shared_ptr<Account> m_provisional;
};

}  // namespace Core
