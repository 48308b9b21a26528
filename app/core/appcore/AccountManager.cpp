// The account manager (see AccountManager.h): the table, the look-ups, the
// validity rules and the background checks.
#include "AccountManager.h"

#include <QCoreApplication>
#include <QMetaType>
#include <QMutex>
#include <QMutexLocker>
#include <QUrl>

#include <mutex>

#include "AccountManagerTexts.h"
#include "Registry.h"
#include "model/CoreServices.h"
#include "model/SignedOnUsers.h"
#include "qk/Utils.h"

namespace Core {

const QString AccountManager::kTable = QStringLiteral("account");

namespace {

using AccountTexts::localised;

QMutex g_inboxLock;  // guards both lookups
InboxTaskLookup g_inboxLookup;
SyncTaskLookup g_syncLookup;

std::mutex g_managerLock;
QSharedPointer<AccountManager> g_manager;

bool hasInboxTask(const QString& accountId) {
    InboxTaskLookup lookup;
    {
        QMutexLocker hold(&g_inboxLock);
        lookup = g_inboxLookup;
    }
    return lookup && lookup(accountId);
}

bool hasSyncTask(const QString& accountId) {
    SyncTaskLookup lookup;
    {
        QMutexLocker hold(&g_inboxLock);
        lookup = g_syncLookup;
    }
    return lookup && lookup(accountId);
}

QString accountHostOf(const QString& url) { return QUrl::fromUserInput(url).host(QUrl::FullyDecoded); }

QString normalisedId(const QString& id) { return id.trimmed().toLower(); }

}  // namespace

QString AccountManager::accountError(const SAccount& account) {
    const auto properties = account->properties();
    const QString stored = properties ? properties->errorMessage() : QString();
    return stored.isEmpty() ? account->validate() : stored;
}

void setInboxTaskLookup(InboxTaskLookup lookup) {
    QMutexLocker hold(&g_inboxLock);
    g_inboxLookup = std::move(lookup);
}

void setSyncTaskLookup(SyncTaskLookup lookup) {
    QMutexLocker hold(&g_inboxLock);
    g_syncLookup = std::move(lookup);
}

AccountManager::AccountManager(std::shared_ptr<Qk::Database::KVDatabase> database, bool readOnly, QObject* parent)
    : QObject(parent),
      AccountTableModel(std::move(database), kTable, QCoreApplication::applicationName()),
      m_readOnly(readOnly) {
    qRegisterMetaType<SAccount>("SAccount");
}

AccountManager::~AccountManager() {
    // A check still running ends on its own and then goes away.
    for (AccountCheck* check : ownedChecks()) {
        check->disconnect(this);
        check->cancel();
        if (check->isFinished())
            delete check;
        else
            connect(check, &QThread::finished, check, &QObject::deleteLater);
    }
}

bool AccountManager::isOtherAccount(const SAccount& candidate, const SAccount& skip) {
    if (!candidate) return false;
    if (!skip) return true;
    return candidate != skip && candidate->id() != skip->id();
}

SAccount AccountManager::findByName(const QString& name, const SAccount& skip) {
    for (const SAccount& account : m_items)
        if (isOtherAccount(account, skip) && account->name() == name) return account;
    return SAccount();
}

SAccount AccountManager::findByNameIgnoreCase(const QString& name, const SAccount& skip) {
    for (const SAccount& account : m_items)
        if (isOtherAccount(account, skip) && account->name().compare(name, Qt::CaseInsensitive) == 0) return account;
    return SAccount();
}

SAccount AccountManager::findById(const QString& id) {
    const QString wanted = normalisedId(id);
    if (wanted.isEmpty()) return SAccount();
    const SAccount exact = m_items.value(wanted);
    if (exact) return exact;
    for (const SAccount& account : m_items)
        if (normalisedId(account->id()) == wanted) return account;
    return SAccount();
}

SAccount AccountManager::firstPackageAccount() {
    for (const SAccount& account : m_items)
        if (account->supportsPackages()) return account;
    return SAccount();
}

SAccount AccountManager::findByHost(const QString& url, const SAccount& skip) {
    const QString host = accountHostOf(url);
    if (host.isEmpty()) return SAccount();
    for (const SAccount& account : m_items)
        if (isOtherAccount(account, skip) && accountHostOf(account->host()) == host) return account;
    return SAccount();
}

QList<SAccount> AccountManager::accountsForHost(const QString& url, const SAccount& skip) {
    QList<SAccount> found;
    const QString host = accountHostOf(url);
    if (host.isEmpty()) return found;
    for (const SAccount& account : m_items)
        if (isOtherAccount(account, skip) && accountHostOf(account->host()) == host) found.append(account);
    return found;
}

bool AccountManager::hasAccountNamed(const QString& name, const SAccount& skip) {
    return static_cast<bool>(findByName(AccountProperties::validName(name), skip));
}

bool AccountManager::hasAccountForHost(const QString& url, const SAccount& skip) {
    return static_cast<bool>(findByHost(url, skip));
}

bool AccountManager::hasPackageAccount(const QString& name) {
    for (const SAccount& account : m_items)
        if (account->supportsPackages() && (name.isEmpty() || account->name() == name)) return true;
    return false;
}

bool AccountManager::hasNodeApiV2Account(const QString& name) {
    for (const SAccount& account : m_items)
        if (account->supportsNodeApiV2() && (name.isEmpty() || account->name() == name)) return true;
    return false;
}

QList<SAccount> AccountManager::accountsMissingCredentials() {
    QList<SAccount> found;
    for (const SAccount& account : m_items) {
        const auto properties = account->properties();
        if (properties->authenticationType() != AccountProperties::kBasic) continue;
        if (properties->effectiveUser().isEmpty() || properties->password().isEmpty()) found.append(account);
    }
    return found;
}

QList<SAccount> AccountManager::invalidAccounts() {
    QList<SAccount> found;
    for (const SAccount& account : m_items)
        if (!isAccountValid(account)) found.append(account);
    return found;
}

QList<std::shared_ptr<AccountProperties>> AccountManager::accountPropertiesList() {
    QList<std::shared_ptr<AccountProperties>> list;
    for (const SAccount& account : m_items) list.append(account->properties());
    return list;
}

int AccountManager::invalidAccountCount() { return invalidAccounts().size(); }

QList<SAccount> AccountManager::accountsNamed(const QString& name) {
    QList<SAccount> found;
    for (const SAccount& account : m_items)
        if (account->name().compare(name, Qt::CaseInsensitive) == 0) found.append(account);
    return found;
}

void AccountManager::publish(const QString& id) {
    const SAccount account = m_items.value(id);
    // Taken here: values() is the live record, which only this thread reads.
    const QVariantMap copy = account ? account->values() : QVariantMap();
    QMutexLocker hold(&m_copiesLock);
    if (account)
        m_copies.insert(id, copy);
    else
        m_copies.remove(id);
}

QVariantMap AccountManager::accountCopy(const QString& id) const {
    QMutexLocker hold(&m_copiesLock);
    return m_copies.value(id);
}

QList<QVariantMap> AccountManager::accountCopies() const {
    QMutexLocker hold(&m_copiesLock);
    return m_copies.values();
}

bool AccountManager::isAccountValid(const SAccount& account) {
    if (!account) return false;
    const QString id = account->id();
    if (!accountError(account).isEmpty()) return false;
    if (account->supportsPackages() && !hasInboxTask(id)) return false;
    // An inbox whose account's server was never found to offer packages
    // (an imported account whose file named one) waits on that server.
    if (!account->supportsPackages() && hasInboxTask(id)) return false;
    if (account->supportsSync() && !hasSyncTask(id)) return false;
    const auto properties = account->properties();
    if (properties->authenticationType() == AccountProperties::kOAuth && getSsoAdapter()->isTokenExpired(id))
        return false;
    return accountsNamed(account->name()).size() <= 1;
}

void AccountManager::connectAccount(const SAccount& account) {
    connect(account.get(), &Account::propertyChanged, this, &AccountManager::onAccountChanged, Qt::UniqueConnection);
}

AccountManager::Items::iterator AccountManager::insert(const Item& account) {
    if (!account) return m_items.end();
    if (!m_allowDuplicateHosts && hasAccountForHost(account->host())) return m_items.end();
    auto it = AccountTableModel::insert(account);
    if (!m_readOnly) {
        const Qk::Core::Error saved = save(account);
        if (saved != 0) {
            // Never announced, so it leaves without beforeRemove/removed;
            // the secrets already written go with it.
            AccountTableModel::remove(account->id());
            emit error(localised("Could not save account. %s", saved.message()));
            return m_items.end();
        }
    }
    connectAccount(account);
    publish(account->id());
    emit added(account->id());
    return it;
}

Qk::Core::Error AccountManager::load() {
    Qk::Core::Error e = m_db->createTable(m_table);
    if (e != 0) return e;
    e = AccountTableModel::load();
    if (e != 0) return e;
    {
        QMutexLocker hold(&m_copiesLock);
        m_copies.clear();
    }
    for (const SAccount& account : itemList()) {
        account->loadServices();
        connectAccount(account);
        publish(account->id());
        emit added(account->id());
    }
    if (!m_readOnly) {
        const Qk::Core::Error saved = saveAll();
        if (saved != 0)
            logWarning(QStringLiteral("Could not save the accounts after loading: %1").arg(saved.message()));
    }
    return e;
}

void AccountManager::loadAccounts() {
    if (m_loaded) return;
    m_loaded = true;
    const Qk::Core::Error e = load();
    if (e != 0) logError(QStringLiteral("Could not load the accounts: %1").arg(e.message()));
}

int AccountManager::remove(const QString& id) {
    if (!contains(id)) return 0;
    emit beforeRemove(id);
    const SAccount account = findById(id);
    if (account) {
        getSsoAdapter()->deleteToken(account->id());
        signedOnUsers().forget(account->id());
    }
    const int count = AccountTableModel::remove(id);
    publish(id);
    if (!m_readOnly) {
        const Qk::Core::Error saved = saveAll();
        if (saved != 0)
            logWarning(QStringLiteral("Could not save the accounts after a removal: %1").arg(saved.message()));
    }
    if (count > 0) emit removed(id);
    return count;
}

Qk::Core::Error AccountManager::removeStored(const QString& id, int* removed) {
    *removed = 0;
    if (!contains(id)) return Qk::Core::Error();
    if (!m_readOnly) {
        const Qk::Core::Error deleted = m_db->remove(m_table, id);
        if (deleted != 0) {
            logError(QStringLiteral("Could not remove account %1: %2").arg(id, deleted.message()));
            return deleted;
        }
    }
    *removed = remove(id);
    return Qk::Core::Error();
}

AccountManager::Items::iterator AccountManager::replace(const SAccount& old, const Item& account,
                                                        const StoreStep& alsoStore) {
    if (!account) return m_items.end();
    if (!old || !contains(old->id()) || old->id() == account->id()) return insert(account);
    if (!m_allowDuplicateHosts && hasAccountForHost(account->host(), old)) return m_items.end();
    if (!m_readOnly) {
        const Qk::Core::Error stored = storeReplacement(old->id(), account, alsoStore);
        if (stored != 0) {
            emit error(localised("Could not save account. %s", stored.message()));
            return m_items.end();
        }
    }
    forget(old->id());
    auto it = AccountTableModel::insert(account);
    connectAccount(account);
    publish(account->id());
    emit added(account->id());
    return it;
}

Qk::Core::Error AccountManager::storeReplacement(const QString& oldId, const Item& account,
                                                 const StoreStep& alsoStore) {
    // Under the new id, beside the old secrets: until the rows change, the
    // old account keeps its own.
    QVariantMap row = account->values();
    Qk::Core::Error e = storeSecrets(account->id(), account->secureKeys(), row);
    if (e == 0) {
        Qk::Database::KVTransaction transaction(*m_db);
        e = transaction.began();
        if (e == 0) e = m_db->remove(m_table, oldId);
        if (e == 0) e = m_db->put(m_table, account->id(), QVariant(row));
        if (e == 0 && alsoStore) e = alsoStore();
        if (e == 0) e = transaction.commit();
    }
    if (e != 0) removeSecrets(account);
    return e;
}

int AccountManager::forget(const QString& id) {
    emit beforeRemove(id);
    getSsoAdapter()->deleteToken(id);
    signedOnUsers().forget(id);
    const int count = AccountTableModel::remove(id);
    publish(id);
    // Its row went with the replacement's transaction.
    m_pendingRemovals.removeAll(id);
    if (count > 0) emit removed(id);
    return count;
}

void AccountManager::onAccountChanged(const QString& id, const QString& key, const QVariant& value) {
    const SAccount account = item(id);
    if (account && !m_readOnly) save(account);
    publish(id);
    emit changed(id, key, value);
    if (key == AccountProperties::kCrateoServices || key == AccountProperties::kNodeServices)
        emit servicesChanged(id, key, value);
}

SAccount AccountManager::createAccount(const QString& name, const QString& host, const QString& user,
                                       const QString& password) {
    const QString type = user.isEmpty() || password.isEmpty() ? AccountProperties::kOAuth : AccountProperties::kBasic;
    return createAccount(name, host, user, password, type);
}

SAccount AccountManager::createAccount(const QString& name, const QString& host, const QString& user,
                                       const QString& password, const QString& authenticationType) {
    return createAccount(name, host, user, password, AccountProperties::kStorageDefault, QString(), QString(),
                         QString(), QString(), authenticationType, 0, QString());
}

SAccount AccountManager::createAccount(const QString& name, const QString& host, const QString& user,
                                       const QString& password, const QString& storageType, const QString& storageHost,
                                       const QString& storageUser, const QString& storagePassword,
                                       const QString& storagePath, const QString& authenticationType, int ssoHostType,
                                       const QString& ssoAuthUrl) {
    auto properties = std::make_shared<AccountProperties>();
    properties->setId(Tav::Core::Utils::createUuidString());
    properties->setName(name);
    properties->setHost(host);
    properties->setUser(user);
    properties->setPassword(password);
    properties->setStorageType(storageType);
    properties->setStorageHost(storageHost);
    properties->setStorageUser(storageUser);
    properties->setStoragePassword(storagePassword);
    properties->setStoragePath(storagePath);
    properties->setAuthenticationType(authenticationType);
    properties->setSsoHostType(ssoHostType);
    properties->setSsoAuthUrl(ssoAuthUrl);
    return std::make_shared<Account>(properties);
}

QSharedPointer<AccountManager> getAccountManager() {
    std::lock_guard<std::mutex> hold(g_managerLock);
    if (!g_manager) {
        g_manager = QSharedPointer<AccountManager>(new AccountManager(getKVDatabase(), false));
        setReleaseStep(ReleaseStep::Accounts, [] {
            QSharedPointer<AccountManager> dropped;
            {
                std::lock_guard<std::mutex> hold(g_managerLock);
                dropped.swap(g_manager);
            }
        });
    }
    return g_manager;
}

}  // namespace Core

#include "moc_AccountManager.cpp"
