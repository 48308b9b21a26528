// The manager registry: one process-wide slot per long-lived manager, each
// reached through a free accessor that makes the manager on its first call
// and hands out shared handles; Core::releaseManagers empties the slots in a
// fixed order at shutdown. The utilities object, the key-value stores and
// the log functions of the data model's service unit (model/CoreServices.h)
// are the registry's own slots for those; the accessors of managers built
// elsewhere hook their slots into the release order with setReleaseStep.
//
// Thread rule: first calls (which create) and releaseManagers run on the
// main thread; creation is serialised all the same, and copying a handle of
// an existing manager is safe from any thread.
#pragma once

#include <QMap>
#include <QSharedPointer>
#include <QString>

#include <functional>
#include <memory>

#include "model/CoreServices.h"

namespace tavelamirra {
class SyncModule;
}

namespace Core {

class ApplicationBase;
class Settings;

// Registers the application object once it is fully built (never cleared);
// Core::ApplicationBase::instance() reads it. The main data file's path is asked
// of it from then on.
void setApplication(ApplicationBase* application);

// Made on first use and loaded (Settings::sync) before the first caller
// sees it; also installed as the data model's settings view.
QSharedPointer<Settings> getSettings();

// The sync module: the first call runs the installed preparation (the
// application object fills the sync side's folder record with it), then
// makes the module with the installed factory from the main key-value store
// and the settings. Empty while no factory is installed.
using SyncModuleFactory = std::function<QSharedPointer<tavelamirra::SyncModule>(
    std::shared_ptr<Qk::Database::KVDatabase> store, QSharedPointer<Settings> settings)>;
void setSyncModuleFactory(SyncModuleFactory factory);
void setSyncModulePreparation(std::function<void()> prepare);
QSharedPointer<tavelamirra::SyncModule> getSyncModule();
bool hasSyncModule();

// Per file-dialog key, the folder the user last chose (memory only).
using LastFolders = QMap<QString, QString>;
std::shared_ptr<LastFolders> getLastFolders();

// The slots in the order releaseManagers empties them.
enum class ReleaseStep {
    Utilities,
    Transfers,
    Sync,
    Accounts,
    PackageInboxes,
    PackageServices,
    FilesServices,
    Updater,
    EventPipe,
    ManagementChannel,
    LastFolders,
    SingleSignOn,
    ShellHelper,
};
// Installs the function that empties a slot kept outside this unit (an
// empty function removes it). The registry's own slots (utilities, sync,
// last folders) are emptied after their step's function.
void setReleaseStep(ReleaseStep step, std::function<void()> release);

// Empties the slots in the order above, then stores the settings (when they
// exist) once, then lets go of the settings, the main key-value store and the
// second store. Handles held by callers stay valid; a later accessor call
// makes a new manager. The application pointer and the file-system manager
// (FileSystemManager.h) are left alone.
void releaseManagers();

}  // namespace Core
