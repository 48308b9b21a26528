// The manager registry: one object per accessor, lazy creation of the
// stores, handles that outlive the release, the release order with the
// settings stored once, and the sync side's folder record.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

#include "CoreAppFixture.h"
#include "FileSystemManager.h"
#include "SyncModule.h"
#include "model/Utils.h"
#include "qk/KVDatabase.h"
#include "qk/Utils.h"

namespace {

class FakeSyncModule : public tavelamirra::SyncModule {
public:
    explicit FakeSyncModule(QStringList* events) : events_(events) {}
    ~FakeSyncModule() override { events_->append("sync module destroyed"); }
    bool isInitialized() const override { return false; }
    QSharedPointer<tavelamirra::SyncTask> findTaskForAccount(const QString&) const override { return {}; }
    QSharedPointer<tavelamirra::SyncTask> task(const QString&) const override { return {}; }

private:
    QStringList* events_;
};

class Registry : public AppFixture {
protected:
    void installSyncFactory() {
        Core::setSyncModuleFactory(
            [this](std::shared_ptr<Qk::Database::KVDatabase> store, QSharedPointer<Core::Settings> settings) {
                madeWithStore = store.get();
                madeWithSettings = settings.data();
                return QSharedPointer<tavelamirra::SyncModule>(new FakeSyncModule(&events));
            });
    }
    QStringList events;
    Qk::Database::KVDatabase* madeWithStore = nullptr;
    Core::Settings* madeWithSettings = nullptr;
};

TEST_F(Registry, EachAccessorKeepsOneObject) {
    installSyncFactory();
    EXPECT_EQ(Core::getSettings(), Core::getSettings());
    EXPECT_EQ(Core::getFileSystemManager(), Core::getFileSystemManager());
    EXPECT_EQ(Core::getLastFolders(), Core::getLastFolders());
    EXPECT_EQ(Core::getKVDatabase(), Core::getKVDatabase());
    auto sync = Core::getSyncModule();
    ASSERT_TRUE(sync);
    EXPECT_EQ(sync, Core::getSyncModule());
    EXPECT_TRUE(Core::hasSyncModule());
    EXPECT_EQ(madeWithStore, Core::getKVDatabase().get());
    EXPECT_EQ(madeWithSettings, Core::getSettings().data());
    EXPECT_EQ(Core::Application::instance(), app.get());
    // The data model's settings view is the same object.
    EXPECT_EQ(Core::getSettingsView().get(), static_cast<Core::SettingsView*>(Core::getSettings().data()));
}

TEST_F(Registry, WithoutAFactoryThereIsNoSyncModule) {
    EXPECT_FALSE(Core::hasSyncModule());
    EXPECT_TRUE(Core::getSyncModule().isNull());
}

TEST_F(Registry, TheStoreIsMadeOnFirstUseOnTheApplicationsDataFile) {
    const QString file = app->dataFilePath();
    EXPECT_EQ(file, dataRoot() + "/var/tavela.data");
    EXPECT_FALSE(QFileInfo::exists(file));
    app->setVarFolder(dir("elsewhere"));  // asked at creation, not at registration
    QDir().mkpath(dir("elsewhere"));
    Core::getSettings();
    EXPECT_TRUE(QFileInfo::exists(dir("elsewhere") + "/tavela.data"));
    EXPECT_FALSE(QFileInfo::exists(file));
}

TEST_F(Registry, UtilitiesArePlainUntilInstalledAndPlainAgainAfterRelease) {
    auto plain = Core::getUtils();
    ASSERT_TRUE(plain);
    auto installed = std::make_shared<Core::Utils>();
    Core::setUtils(installed);
    EXPECT_EQ(Core::getUtils(), installed);
    Core::releaseManagers();
    EXPECT_NE(Core::getUtils(), installed);
}

TEST_F(Registry, HandlesOutliveTheReleaseAndLaterCallsMakeNewManagers) {
    installSyncFactory();
    auto settings = Core::getSettings();
    auto sync = Core::getSyncModule();
    auto folders = Core::getLastFolders();
    auto store = Core::getKVDatabase();
    folders->insert("crateo", "/x");
    settings->setValue("kept", 1);
    Core::releaseManagers();
    // Still usable through the handles.
    EXPECT_EQ(settings->value("kept").toInt(), 1);
    EXPECT_EQ(folders->value("crateo"), "/x");
    EXPECT_TRUE(events.isEmpty());
    EXPECT_NE(Core::getSettings(), settings);
    EXPECT_NE(Core::getSyncModule(), sync);
    EXPECT_NE(Core::getLastFolders(), folders);
    EXPECT_NE(Core::getKVDatabase(), store);
    // The settings were stored at the release, so the new object has them.
    EXPECT_EQ(Core::getSettings()->value("kept").toInt(), 1);
}

TEST_F(Registry, ReleaseFollowsTheFixedOrderAndStoresTheSettingsOnce) {
    installSyncFactory();
    const char* names[] = {"utilities",        "transfers",      "sync",        "accounts",   "inboxes",
                           "package services", "files services", "updater",     "event pipe", "management channel",
                           "last folders",     "single sign-on", "shell helper"};
    for (int i = 0; i < 13; ++i)
        Core::setReleaseStep(static_cast<Core::ReleaseStep>(i), [this, name = names[i]] { events.append(name); });
    Core::getSyncModule();
    auto settings = Core::getSettings();
    QObject::connect(settings.data(), &Core::Settings::settingsStored, [this] { events.append("settings stored"); });
    QObject::connect(settings.data(), &QObject::destroyed, [this] { events.append("settings released"); });
    auto* store = Core::getKVDatabase().get();
    settings.reset();
    Core::releaseManagers();
    for (int i = 0; i < 13; ++i) Core::setReleaseStep(static_cast<Core::ReleaseStep>(i), nullptr);

    const QStringList expected{"utilities",
                               "transfers",
                               "sync",
                               "sync module destroyed",
                               "accounts",
                               "inboxes",
                               "package services",
                               "files services",
                               "updater",
                               "event pipe",
                               "management channel",
                               "last folders",
                               "single sign-on",
                               "shell helper",
                               "settings stored",
                               "settings released"};
    EXPECT_EQ(events, expected);
    EXPECT_NE(Core::getKVDatabase().get(), store);
}

TEST_F(Registry, ReleaseWithoutSettingsStoresNothing) {
    Core::releaseManagers();
    EXPECT_FALSE(QFileInfo::exists(app->dataFilePath()));
}

TEST_F(Registry, TheSyncFolderRecordIsFilledBeforeTheModuleIsMade) {
    Tav::Core::Utils::setProgramFolder(dir("install/program"));
    QDir().mkpath(dir("install/program"));
    QDir().mkpath(dir("install/etc"));
    QFile key(dir("install/etc/tavela_tokenauth_id_rsa"));
    ASSERT_TRUE(key.open(QIODevice::WriteOnly));
    key.close();
    installSyncFactory();
    app->setTransferProgramFolder(dir("install/bin"));
    QStringList seenByFactory;
    Core::setSyncModuleFactory([&](std::shared_ptr<Qk::Database::KVDatabase>, QSharedPointer<Core::Settings>) {
        seenByFactory << tavelamirra::SyncPaths::instance().stateFolder();
        return QSharedPointer<tavelamirra::SyncModule>(new FakeSyncModule(&events));
    });
    Core::getSyncModule();
    Tav::Core::Utils::setProgramFolder(QString());

    const auto& paths = tavelamirra::SyncPaths::instance();
    EXPECT_EQ(paths.transferProgramFolder(), dir("install/bin"));
    EXPECT_EQ(paths.transferConfigPath(), dir("install/etc/tavela.conf"));
    EXPECT_EQ(paths.stateFolder(), dataRoot() + "/var/sync");
    EXPECT_EQ(paths.logFolder(), dataRoot() + "/var/log");
    EXPECT_EQ(paths.sshKeyPath(), dir("install/etc/tavelaweb_id_dsa.openssh"));
    EXPECT_EQ(paths.tokenKeyPath(), dir("install/etc/tavela_tokenauth_id_rsa"));
    EXPECT_TRUE(QFileInfo(paths.stateFolder()).isDir());
    EXPECT_EQ(seenByFactory, QStringList{dataRoot() + "/var/sync"});
}

TEST_F(Registry, FoldersThatCannotBeMadeAreLeftEmptyAndTheModuleIsStillMade) {
    installSyncFactory();
    // A file where the var folder should be: neither var/sync nor var/log can be made.
    QDir().mkpath(dataRoot());
    QFile blocker(dataRoot() + "/var");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    app->setVarFolder(dir("var-elsewhere"));  // the data file lives elsewhere
    QDir().mkpath(dir("var-elsewhere"));
    record();
    EXPECT_TRUE(Core::hasSyncModule());
    const auto& paths = tavelamirra::SyncPaths::instance();
    EXPECT_EQ(paths.stateFolder(), "");
    EXPECT_EQ(paths.logFolder(), "");
    EXPECT_TRUE(logged("ERROR: Failed to create directory: " + dataRoot() + "/var/sync"));
    EXPECT_TRUE(logged("ERROR: Failed to create directory: " + dataRoot() + "/var/log"));
}

}  // namespace
