// Core::AccountManager: the process-wide list of the user's server accounts.
// Each account is one row of the key-value table "account" in the main data
// file; its secrets ("password", "storage_password" and the encryption
// passphrase) live in the password store, never in the row. The manager
// hands out shared handles, answers the look-ups (by id, name, host, kind of
// service), announces additions, changes and removals through its signals,
// judges whether each account is usable, and runs the background checks of
// an account (service discovery and the storage test) on threads of their
// own, at most nine at once and one per account.
//
// Sign-on tokens are kept per account id, so two accounts of one name never
// share or remove each other's sign-in.
//
// Thread rule: main thread. The maps are used only there; checks work on
// copies of the account's properties and report through their finished()
// signal, delivered as a queued call. Other threads read the accounts only
// through accountCopy and accountCopies: copies of the records, kept under a
// lock of their own and renewed on the main thread whenever an account
// comes, goes or changes.
#pragma once

#include <QMap>
#include <QMutex>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>

#include "AccountCheck.h"
#include "model/Account.h"
#include "records/KVTableModel.h"

namespace Core {

// The shared handle of an account; registered under the meta-type name
// "SAccount" so queued signals can carry it.
using SAccount = std::shared_ptr<Account>;
using AccountTableModel = Qk::Database::SecureKVTableModel<Account>;

}  // namespace Core

Q_DECLARE_METATYPE(Core::SAccount)
Q_DECLARE_INTERFACE(Core::AccountTableModel, "Qk::Database::SecureKVTableModel<Account>")

namespace Core {

// Whether the package-inbox manager holds an inbox task for the account id;
// the package-inbox manager installs it when it is made (an empty function
// removes it). Without one, no account has an inbox task.
using InboxTaskLookup = std::function<bool(const QString& accountId)>;
void setInboxTaskLookup(InboxTaskLookup lookup);

// Whether the sync module holds a sync task for the account id; the
// application object installs it (an empty function removes it). Without
// one, no account has a sync task.
using SyncTaskLookup = std::function<bool(const QString& accountId)>;
void setSyncTaskLookup(SyncTaskLookup lookup);

class AccountManager : public QObject, public AccountTableModel {
    Q_OBJECT
    Q_INTERFACES(Core::AccountTableModel)
public:
    static constexpr int kMaxChecks = 9;
    static const QString kTable;  // "account"

    AccountManager(std::shared_ptr<Qk::Database::KVDatabase> database, bool readOnly, QObject* parent = nullptr);
    ~AccountManager() override;

    // Asks the running check of that id, if any, to cancel; its result is
    // then dropped without a signal.
    virtual void cancelQuery(const QString& id);
    // The first account other than skip whose name equals the text exactly.
    virtual SAccount findByName(const QString& name, const SAccount& skip = SAccount());
    virtual SAccount findByNameIgnoreCase(const QString& name, const SAccount& skip = SAccount());
    // The account whose id equals the text, both trimmed and lower-cased.
    virtual SAccount findById(const QString& id);
    // The first account, in id order, whose server offers packages.
    virtual SAccount firstPackageAccount();
    // The first account other than skip on the host of the URL text (the
    // host part, fully decoded, compared exactly); a text without a host
    // matches none.
    virtual SAccount findByHost(const QString& url, const SAccount& skip = SAccount());
    virtual QList<SAccount> accountsForHost(const QString& url, const SAccount& skip = SAccount());
    // Whether findByName finds the name once made a valid file name.
    virtual bool hasAccountNamed(const QString& name, const SAccount& skip = SAccount());
    virtual bool hasAccountForHost(const QString& url, const SAccount& skip = SAccount());
    // Whether an account offers packages (of exactly that name, when given).
    virtual bool hasPackageAccount(const QString& name = QString());
    virtual bool hasNodeApiV2Account(const QString& name = QString());
    // "BASIC" accounts whose user (as shown) or password is empty.
    virtual QList<SAccount> accountsMissingCredentials();
    virtual QList<SAccount> invalidAccounts();
    virtual QList<std::shared_ptr<AccountProperties>> accountPropertiesList();
    virtual int invalidAccountCount();
    // Start a check; a check that cannot start emits the error signal of
    // its kind with the reason.
    virtual void queryAccountServices(const SAccount& account);
    virtual void queryAccountStorage(const SAccount& account);
    // At exit: cuts every listener, cancels the running checks and saves.
    virtual void shutdown();
    // Loads the table, once per manager.
    virtual void loadAccounts();
    virtual bool allowDuplicateHosts() const { return m_allowDuplicateHosts; }
    virtual void setAllowDuplicateHosts(bool allow) { m_allowDuplicateHosts = allow; }
    // Usable: no error, its inbox task and sync task exist where it needs
    // them, its sign-on token is current and no other account bears its
    // name (any case).
    virtual bool isAccountValid(const SAccount& account);
    // Every account whose name equals the text, ignoring case.
    virtual QList<SAccount> accountsNamed(const QString& name);
    // Any thread: a copy of the record of the account of that id (empty
    // when there is none), and of every account's in id order.
    QVariantMap accountCopy(const QString& id) const;
    QList<QVariantMap> accountCopies() const;

    // Validates and starts a check; the error text, empty when it started
    // (or when one already runs for the account: nothing is started then).
    virtual QString startQuery(const SAccount& account, AccountCheck* check);

    // Adding: refused (end() returned) while duplicate hosts are not
    // allowed and another account has the host; an account whose row cannot
    // be saved is taken out again without a trace and error() is emitted.
    Items::iterator insert(const Item& account) override;
    Qk::Core::Error load() override;
    int remove(const QString& id) override;
    // remove, once the account's row is deleted: when it cannot be (a full
    // disk, say) nothing is removed, not even the sign-in, and the store's
    // error is answered. *removed is what remove answered.
    Qk::Core::Error removeStored(const QString& id, int* removed);
    // Puts the account in the place of old (another record) in one stored
    // step: its secrets are written beside old's, then one transaction of
    // the table deletes old's row and writes the new one; old's secrets go
    // after that. A program stopped at any point finds old or the new
    // account, whole. Then old leaves the list as a removal does
    // (beforeRemove, removed) and the account enters it as an insertion
    // (added). Refused like insert (end() returned); a store failure keeps
    // old as it was and emits error(). alsoStore, when given, runs inside
    // that transaction: a row of the same data file that must follow the
    // account (its inbox's) is written with it or not at all.
    using StoreStep = std::function<Qk::Core::Error()>;
    Items::iterator replace(const SAccount& old, const Item& account, const StoreStep& alsoStore = StoreStep());

    // A new account, not yet in any list. Without authentication type it is
    // "OAUTH" when the user or the password is empty, else "BASIC". An
    // authentication type other than "BASIC" or "OAUTH" throws.
    static SAccount createAccount(const QString& name, const QString& host, const QString& user,
                                  const QString& password);
    static SAccount createAccount(const QString& name, const QString& host, const QString& user,
                                  const QString& password, const QString& authenticationType);
    static SAccount createAccount(const QString& name, const QString& host, const QString& user,
                                  const QString& password, const QString& storageType, const QString& storageHost,
                                  const QString& storageUser, const QString& storagePassword,
                                  const QString& storagePath, const QString& authenticationType, int ssoHostType,
                                  const QString& ssoAuthUrl);

    // While set, every check runs this body on its thread instead of its
    // work; the returned text is its error text.
    void setCheckBody(std::function<QString(const QString& accountId)> body) { m_checkBody = std::move(body); }
    bool isReadOnly() const { return m_readOnly; }
    // The check threads still running, cancelled ones included.
    int runningChecks() const { return m_workers.size() + m_replaced.size(); }

signals:
    void error(QString message);
    void added(QString id);
    void beforeRemove(QString id);
    void removed(QString id);
    void changed(QString id, QString key, QVariant value);
    void servicesChanged(QString id, QString key, QVariant value);
    void queryAccountServicesFinished(QString id);
    void queryAccountServicesError(QString id, QString message);
    void queryAccountStorageFinished(QString id);
    void queryAccountStorageError(QString id, QString message);

private slots:
    void onAccountChanged(const QString& id, const QString& key, const QVariant& value);
    void onQueryAccountServicesFinished();
    void onQueryAccountStorageFinished();

private:
    void startCheck(const SAccount& account, AccountCheck::Kind kind);
    // The sending check, taken out of the worker map; null when it is not
    // one of the running checks (a replaced one is disposed of here).
    AccountCheck* finishedCheck();
    // Every check whose thread the manager still owns.
    QList<AccountCheck*> ownedChecks() const;
    void connectAccount(const SAccount& account);
    // The store's half of replace: secrets, then the rows in one transaction.
    Qk::Core::Error storeReplacement(const QString& oldId, const Item& account, const StoreStep& alsoStore);
    // The list's half of a removal once the row is gone: signals, token,
    // secrets and the record in memory.
    int forget(const QString& id);
    // Renews the copy of the account of that id from the list (taking it
    // out when the list has none).
    void publish(const QString& id);
    static bool isOtherAccount(const SAccount& candidate, const SAccount& skip);
    // The account's own error text, else "No services available" when it
    // can use no service.
    static QString accountError(const SAccount& account);

    QMap<QString, SAccount> m_pending;
    QMap<QString, AccountCheck*> m_workers;
    // Cancelled checks that a new check of their account took the place of:
    // they report to no one and are disposed of when they end.
    QList<AccountCheck*> m_replaced;
    bool m_loaded = false;
    bool m_readOnly = false;
    bool m_allowDuplicateHosts = true;
    std::function<QString(const QString&)> m_checkBody;
    mutable QMutex m_copiesLock;
    QMap<QString, QVariantMap> m_copies;  // under m_copiesLock
};

// The process's account manager, made on first use on the main data file.
QSharedPointer<AccountManager> getAccountManager();

}  // namespace Core
