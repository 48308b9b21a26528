// The manager registry (see Registry.h): the slots this unit keeps, their
// creation rules and the release order.
#include "Registry.h"

#include <QMutex>
#include <QMutexLocker>

#include <array>
#include <atomic>
#include <mutex>

#include "ApplicationBase.h"
#include "Settings.h"
#include "model/Utils.h"
#include "qk/Utils.h"

namespace Core {

namespace {

constexpr size_t kReleaseSteps = static_cast<size_t>(ReleaseStep::ShellHelper) + 1;

// Creation is serialised per slot. The settings and the sync module use
// recursive locks: loading the settings reads them back through the static
// accessors on the same thread, and the sync module asks for the settings.
std::atomic<ApplicationBase*> g_application{nullptr};
std::recursive_mutex g_settingsLock;
QSharedPointer<Settings> g_settings;
std::recursive_mutex g_syncLock;
QSharedPointer<tavelamirra::SyncModule> g_sync;
SyncModuleFactory g_syncFactory;
std::function<void()> g_syncPreparation;
std::mutex g_foldersLock;
std::shared_ptr<LastFolders> g_lastFolders;
std::mutex g_stepsLock;
std::array<std::function<void()>, kReleaseSteps> g_steps;

QString pathOfDataFile() {
    ApplicationBase* app = g_application.load();
    return app ? app->dataFilePath() : QString();
}

void runStep(ReleaseStep step) {
    std::function<void()> release;
    {
        std::lock_guard<std::mutex> hold(g_stepsLock);
        release = g_steps[static_cast<size_t>(step)];
    }
    if (release) release();
}

template <class Lock, class Slot>
void dropSlot(Lock& lock, Slot& slot) {
    Slot dropped;
    {
        std::lock_guard<Lock> hold(lock);
        dropped.swap(slot);
    }
    // The handle goes here, outside the lock, in case its destruction calls
    // an accessor.
}

}  // namespace

ApplicationBase* ApplicationBase::instance() { return g_application.load(); }

void setApplication(ApplicationBase* application) {
    g_application.store(application);
    setKVDatabasePathSource(pathOfDataFile);
}

QSharedPointer<Settings> getSettings() {
    std::lock_guard<std::recursive_mutex> hold(g_settingsLock);
    if (!g_settings) {
        g_settings = QSharedPointer<Settings>(new Settings());
        QSharedPointer<Settings> keep = g_settings;
        setSettingsView(std::shared_ptr<SettingsView>(keep.data(), [keep](SettingsView*) {}));
        g_settings->sync();
    }
    return g_settings;
}

void setSyncModuleFactory(SyncModuleFactory factory) {
    std::lock_guard<std::recursive_mutex> hold(g_syncLock);
    g_syncFactory = std::move(factory);
}

void setSyncModulePreparation(std::function<void()> prepare) {
    std::lock_guard<std::recursive_mutex> hold(g_syncLock);
    g_syncPreparation = std::move(prepare);
}

QSharedPointer<tavelamirra::SyncModule> getSyncModule() {
    std::lock_guard<std::recursive_mutex> hold(g_syncLock);
    if (!g_sync) {
        if (g_syncPreparation) g_syncPreparation();
        auto settings = getSettings();
        auto store = getKVDatabase();
        if (g_syncFactory) g_sync = g_syncFactory(store, settings);
    }
    return g_sync;
}

bool hasSyncModule() { return !getSyncModule().isNull(); }

std::shared_ptr<LastFolders> getLastFolders() {
    std::lock_guard<std::mutex> hold(g_foldersLock);
    if (!g_lastFolders) g_lastFolders = std::make_shared<LastFolders>();
    return g_lastFolders;
}

void setReleaseStep(ReleaseStep step, std::function<void()> release) {
    std::lock_guard<std::mutex> hold(g_stepsLock);
    g_steps[static_cast<size_t>(step)] = std::move(release);
}

void releaseManagers() {
    for (size_t i = 0; i < kReleaseSteps; ++i) {
        const auto step = static_cast<ReleaseStep>(i);
        runStep(step);
        switch (step) {
        case ReleaseStep::Utilities: setUtils(nullptr); break;
        case ReleaseStep::Sync: dropSlot(g_syncLock, g_sync); break;
        case ReleaseStep::LastFolders: dropSlot(g_foldersLock, g_lastFolders); break;
        default: break;
        }
    }
    QSharedPointer<Settings> settings;
    {
        std::lock_guard<std::recursive_mutex> hold(g_settingsLock);
        settings = g_settings;
    }
    if (settings) settings->store();
    setSettingsView(nullptr);
    dropSlot(g_settingsLock, g_settings);
    settings.reset();
    releaseKVDatabases();
}

}  // namespace Core
