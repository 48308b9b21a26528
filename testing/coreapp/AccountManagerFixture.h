// The account manager's tests: a frame fixture with the main data file on
// disk and the real password store, a sign-on adapter that records what it
// was asked per key, and stand-ins for the sync module's task table and the
// package-inbox manager's look-up that answer from sets of account ids.
#pragma once

#include <QMutex>
#include <QMutexLocker>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSet>
#include <QSignalSpy>

#include <functional>
#include <memory>
#include <ostream>

#include "AccountManager.h"
#include "CoreAppFixture.h"
#include "SyncModule.h"
#include "qk/KVDatabase.h"

inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QStringList& list, std::ostream* os) {
    *os << '{' << list.join(QStringLiteral(", ")).toStdString() << '}';
}

// A Node API capability document of version 2, with sync or without.
inline Core::NodeApiCaps nodeCaps(bool sync) {
    Core::NodeApiCaps caps;
    caps.fromVariantMap(QVariantMap{
        {"apis", QVariantList{QVariantMap{{"name", "node"}, {"version", "2"}, {"url", "https://node.example.com"}}}},
        {"capabilities", QVariantList{QVariantMap{{"name", "sync"}, {"value", sync}}}}});
    return caps;
}

// Answers per account key from the sets a test fills; records deletions.
// Refreshes come from the checks' threads: the test reads what they
// recorded once they have ended.
class RecordingSso : public Core::ISsoAdapter {
public:
    QString refreshToken(const QString& key, int, bool) override {
        QMutexLocker hold(&lock);
        refreshed.append(key);
        return tokens.value(key);
    }
    bool isTokenExpired(const QString& key) override { return expired.contains(key); }
    void deleteToken(const QString& key) override { deleted.append(key); }

    QMap<QString, QString> tokens;
    QSet<QString> expired;
    QStringList refreshed;
    QStringList deleted;
    QMutex lock;
};

class SetSyncModule : public tavelamirra::SyncModule {
public:
    explicit SetSyncModule(const QSet<QString>* accounts) : m_accounts(accounts) {}
    bool isInitialized() const override { return true; }
    QSharedPointer<tavelamirra::SyncTask> findTaskForAccount(const QString& accountId) const override {
        if (!m_accounts->contains(accountId)) return {};
        // The manager only asks whether a task exists; the stand-in has no
        // task objects, so a non-owning handle of a marker stands in.
        static char marker;
        return QSharedPointer<tavelamirra::SyncTask>(reinterpret_cast<tavelamirra::SyncTask*>(&marker),
                                                     [](tavelamirra::SyncTask*) {});
    }
    QSharedPointer<tavelamirra::SyncTask> task(const QString&) const override { return {}; }

private:
    const QSet<QString>* m_accounts;
};

// Every signal of the manager in the order it came, with the arguments of
// the ones tests read.
class Signals {
public:
    explicit Signals(Core::AccountManager& manager)
        : error(&manager, &Core::AccountManager::error),
          removed(&manager, &Core::AccountManager::removed),
          changed(&manager, &Core::AccountManager::changed),
          services(&manager, &Core::AccountManager::servicesChanged) {
        using M = Core::AccountManager;
        auto note = [this](const char* name) { return [this, name]() { m_names.append(QString::fromLatin1(name)); }; };
        QObject::connect(&manager, &M::error, &manager, note("error"));
        QObject::connect(&manager, &M::added, &manager, note("added"));
        QObject::connect(&manager, &M::beforeRemove, &manager, note("beforeRemove"));
        QObject::connect(&manager, &M::removed, &manager, note("removed"));
        QObject::connect(&manager, &M::changed, &manager, note("changed"));
        QObject::connect(&manager, &M::servicesChanged, &manager, note("servicesChanged"));
        QObject::connect(&manager, &M::queryAccountServicesFinished, &manager, note("servicesFinished"));
        QObject::connect(&manager, &M::queryAccountServicesError, &manager, note("servicesError"));
        QObject::connect(&manager, &M::queryAccountStorageFinished, &manager, note("storageFinished"));
        QObject::connect(&manager, &M::queryAccountStorageError, &manager, note("storageError"));
    }
    QStringList names() const { return m_names; }

    QSignalSpy error;
    QSignalSpy removed;
    QSignalSpy changed;
    QSignalSpy services;

private:
    QStringList m_names;
};

class AccountManagerTest : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        QDir().mkpath(dir("var"));
        db = std::make_shared<Qk::Database::SqliteKVDatabase>(dataFile());
        db->open();
        sso = std::make_shared<RecordingSso>();
        Core::setSsoAdapter(sso);
        Core::setSyncModuleFactory([this](std::shared_ptr<Qk::Database::KVDatabase>, QSharedPointer<Core::Settings>) {
            return QSharedPointer<tavelamirra::SyncModule>(new SetSyncModule(&syncTasks));
        });
        Core::setInboxTaskLookup([this](const QString& id) { return inboxTasks.contains(id); });
    }
    void TearDown() override {
        Core::setInboxTaskLookup(nullptr);
        Core::setSsoAdapter(nullptr);
        Core::setAccountCheckFactory(nullptr);
        Qk::Core::Keychain::instance()->waitForBackground();
        db.reset();
        AppFixture::TearDown();
    }

    QString dataFile() const { return dir("var") + "/tavela.data"; }

    std::unique_ptr<Core::AccountManager> makeManager(bool readOnly = false) {
        return std::unique_ptr<Core::AccountManager>(new Core::AccountManager(db, readOnly));
    }

    Core::SAccount add(Core::AccountManager& manager, const QString& name, const QString& host) {
        Core::SAccount account = Core::AccountManager::createAccount(name, host, "user", "pw");
        manager.insert(account);
        EXPECT_TRUE(manager.contains(account->id())) << name.toStdString();
        return account;
    }

    void giveSync(const Core::SAccount& account, bool withTask) {
        account->setNodeApiCaps(nodeCaps(true));
        if (withTask) syncTasks.insert(account->id());
    }
    void givePackages(const Core::SAccount& account, bool withInbox) {
        Core::CrateoServiceDiscovery discovery;
        discovery.fromVariantMap(
            QVariantMap{{Core::CrateoServiceDiscovery::kPackageAccessType, "https://pkg.example.com/srv/pkgaccess"}});
        account->setCrateoServiceDiscovery(discovery);
        if (withInbox) inboxTasks.insert(account->id());
    }

    // The stored row of the account table, empty when there is none.
    QVariantMap storedRow(const QString& id) {
        QVariant row;
        if (db->get("account", id, row) != 0) return QVariantMap();
        return row.toMap();
    }
    QString rowText(const QString& id) { return QString::fromUtf8(QJsonDocument::fromVariant(storedRow(id)).toJson()); }
    QString keychainText(const QString& id) {
        QString text;
        Qk::Core::Keychain::instance()->readPassword(id, text);
        return text;
    }

    std::shared_ptr<Qk::Database::SqliteKVDatabase> db;
    std::shared_ptr<RecordingSso> sso;
    QSet<QString> syncTasks;
    QSet<QString> inboxTasks;
    Core::AccountManager* current = nullptr;
};
