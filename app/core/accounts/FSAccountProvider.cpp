// Core::FSAccountProvider (see FSAccountProvider.h).
#include "FSAccountProvider.h"

#include "AccountManager.h"
#include "AccountManagerTexts.h"
#include "AppError.h"
#include "Attribute.h"
#include "model/Account.h"
#include "model/CoreServices.h"

namespace Core {

namespace {

constexpr int kAccountNotFound = 404;

QString qs(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }
std::string utf8(const QString& text) { return text.toUtf8().toStdString(); }

}  // namespace

FSAccountProvider::~FSAccountProvider() = default;

std::shared_ptr<Tavela::FileSystem::Account> FSAccountProvider::toFileSystemAccount(const Account& account) {
    auto properties = account.properties();
    return properties ? recordOf(*properties) : nullptr;
}

std::shared_ptr<Tavela::FileSystem::Account> FSAccountProvider::recordOf(const AccountProperties& properties) {
    // Empty text (a failed serialisation), text that does not parse and a
    // root that is not an object all give no record.
    return Tavela::Foundation::fromJsonString<Tavela::FileSystem::Account>(utf8(properties.toJson()));
}

std::shared_ptr<AccountProperties> FSAccountProvider::findAccount(const std::string& accountId) {
    // The manager's own records belong to the main thread: what it keeps
    // for other threads is a copy of each.
    const QVariantMap copy = getAccountManager()->accountCopy(qs(accountId));
    if (!copy.isEmpty()) return std::make_shared<AccountProperties>(copy);
    if (!m_provisional) return nullptr;
    // Byte for byte, as the file system names its accounts.
    if (utf8(m_provisional->id()) == accountId) return m_provisional->properties();
    throw Tavela::Foundation::AppError(kAccountNotFound, "Account not found");
}

std::vector<std::shared_ptr<Tavela::FileSystem::Account>> FSAccountProvider::getAccounts() {
    std::lock_guard<std::mutex> hold(m_lock);
    std::vector<std::shared_ptr<Tavela::FileSystem::Account>> records;
    for (const QVariantMap& copy : getAccountManager()->accountCopies())
        records.push_back(recordOf(AccountProperties(copy)));
    if (m_provisional) records.push_back(toFileSystemAccount(*m_provisional));
    return records;
}

std::shared_ptr<Tavela::FileSystem::Account> FSAccountProvider::getAccount(const std::string& accountId) {
    std::lock_guard<std::mutex> hold(m_lock);
    auto properties = findAccount(accountId);
    return properties ? recordOf(*properties) : nullptr;
}

std::string FSAccountProvider::getBearerToken(const std::string& accountId) {
    std::lock_guard<std::mutex> hold(m_lock);
    auto properties = findAccount(accountId);
    if (!properties) return std::string();
    // Tokens are kept per account id; the file system never gets a window.
    const QString token = getSsoAdapter()->refreshToken(properties->id(), properties->ssoHostType(), false);
    // The file system shows this error for the account: a signed-on account
    // without a token is told the sign-on's reason.
    if (token.isEmpty() && properties->authenticationType() == AccountProperties::kOAuth)
        throw Tavela::Foundation::AppError(AccountTexts::kSignOnRefused,
                                           utf8(AccountTexts::signOnRefusal(properties->name(), properties->id())));
    return utf8(token);
}

std::string FSAccountProvider::getPassword(const std::string& accountId) {
    std::lock_guard<std::mutex> hold(m_lock);
    auto properties = findAccount(accountId);
    return properties ? utf8(properties->password()) : std::string();
}

std::string FSAccountProvider::getStoragePassword(const std::string& accountId) {
    std::lock_guard<std::mutex> hold(m_lock);
    auto properties = findAccount(accountId);
    return properties ? utf8(properties->storagePassword()) : std::string();
}

std::string FSAccountProvider::getStorageUrl(const std::string& accountId) {
    std::lock_guard<std::mutex> hold(m_lock);
    auto properties = findAccount(accountId);
    return properties ? utf8(properties->storageUrl()) : std::string();
}

void FSAccountProvider::reload() { std::lock_guard<std::mutex> hold(m_lock); }

void FSAccountProvider::setProvisionalAccount(std::shared_ptr<Account> account) {
    std::shared_ptr<Account> previous;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        previous.swap(m_provisional);
        m_provisional = std::move(account);
    }
    // The previous account goes here, outside the lock.
}

}  // namespace Core
