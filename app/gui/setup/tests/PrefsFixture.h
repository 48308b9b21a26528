// The frame of the preferences tests: the set-up frame (application frame in
// a temporary home, the real account manager on the data file, scripted
// questions and folder chooser), plus accounts made on the data file, the
// stored settings row read as it lies in the table, the sync queue manager
// and a file-lock manager registered in the service container, and the
// preferences window or one pane on a real widget tree.
#pragma once

#include <QJsonDocument>
#include <QLineEdit>
#include <QNetworkProxy>
#include <QPushButton>
#include <QTabWidget>

#include <memory>

#include "AccountsPrefWidget.h"
#include "FeatureManager.h"
#include "FileLocksManager.h"
#include "ServiceContainer.h"
#include "SetupFixture.h"
#include "SyncQueueManager.h"
#include "WinPreferencesWindow.h"
#include "model/Account.h"
#include "transfers/TransferManager.h"

// The sync module's global properties and their store into the settings,
// without an engine or tasks.
class PrefsSyncModule : public tavelamirra::SyncModule {
public:
    PrefsSyncModule(std::shared_ptr<Qk::Database::KVDatabase> db, QSharedPointer<Core::Settings> settings)
        : SyncModule(std::move(db), nullptr, std::move(settings)) {}
    bool isInitialized() const override { return true; }
    QSharedPointer<tavelamirra::SyncTask> findTaskForAccount(const QString&) const override { return accountTask; }
    // The task every account has; none unless a test sets one.
    QSharedPointer<tavelamirra::SyncTask> accountTask;
    QSharedPointer<tavelamirra::SyncTask> task(const QString&) const override { return {}; }
};

class PrefsFixture : public SetupFixture {
protected:
    void SetUp() override {
        SetupFixture::SetUp();
        Core::setSyncModuleFactory(
            [](std::shared_ptr<Qk::Database::KVDatabase> db, QSharedPointer<Core::Settings> stored) {
                return QSharedPointer<tavelamirra::SyncModule>(new PrefsSyncModule(std::move(db), std::move(stored)));
            });
        Coregui::setPreferencesServices({});
        using Tavela::Foundation::ServiceLocator;
        auto features = std::make_shared<Didez::FeatureManager>();
        features->add(Didez::FeatureManager::kBaseFeature);
        ServiceLocator::registerInstance<Didez::FeatureManager>(features);
        ServiceLocator::registerInstance<tavelamirra::SyncQueueManager>(nullptr);
        ServiceLocator::registerInstance<Tavela::FileSystem::FileLocksManager>(nullptr);
        settings = Core::getSettings();
        app->setProxyLookup([this] {
            ++proxyLookups;
            return QNetworkProxy(QNetworkProxy::NoProxy);
        });
    }
    void TearDown() override {
        window.reset();
        using Tavela::Foundation::ServiceLocator;
        ServiceLocator::registerInstance<tavelamirra::SyncQueueManager>(nullptr);
        queues.reset();
        waitFor([this] { return !app->proxyWatcher().isRunning(); });
        settings.clear();
        SetupFixture::TearDown();
    }

    // A sync queue manager in the service container, over the sync module.
    void registerSyncQueues() {
        queues = std::make_shared<tavelamirra::SyncQueueManager>(Core::getSyncModule());
        Tavela::Foundation::ServiceLocator::registerInstance<tavelamirra::SyncQueueManager>(queues);
    }

    // An account on the data file whose server offers the Node API 2 (so it
    // is valid), with sync and packages as asked.
    Core::SAccount addAccount(const QString& name, const QString& host = QStringLiteral("https://files.example"),
                              const QString& user = QStringLiteral("ann"),
                              const QString& password = QStringLiteral("s3cret"), bool sync = false) {
        Core::SAccount account = Core::AccountManager::createAccount(name, host, user, password);
        Core::NodeApiCaps caps;
        caps.fromVariantMap(QVariantMap{
            {"apis", QVariantList{QVariantMap{{"name", "node"}, {"version", "2"}, {"url", host + "/node"}}}},
            {"capabilities", QVariantList{QVariantMap{{"name", "sync"}, {"value", sync}}}}});
        account->setNodeApiCaps(caps);
        accounts->insert(account);
        return account;
    }

    // The settings row as it lies in the table.
    QByteArray storedRow() {
        QVariant row;
        Core::getKVDatabase()->get(Core::Settings::kTable, Core::Settings::kRecordId, row);
        return QJsonDocument::fromVariant(row).toJson(QJsonDocument::Compact);
    }

    Coregui::WinPreferencesWindow* openWindow() {
        window.reset(new Coregui::WinPreferencesWindow());
        return window.get();
    }
    template <class P>
    P* pane(int index) {
        return qobject_cast<P*>(window->findChild<QTabWidget*>(QStringLiteral("_tab"))->widget(index));
    }
    static void typeInto(QLineEdit* field, const QString& text) {
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Delete);
        QTest::keyClicks(field, text);
    }

    QSharedPointer<Core::Settings> settings;
    std::shared_ptr<tavelamirra::SyncQueueManager> queues;
    std::atomic<int> proxyLookups{0};
    std::unique_ptr<Coregui::WinPreferencesWindow> window;
};
