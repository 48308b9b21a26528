// The window registry's slots and their release order.
#include "WindowRegistry.h"

#include <QAction>
#include <QList>

#include "AboutWindow.h"
#include "AccountsModel.h"
#include "AccountsPrefWidget.h"
#include "ActivityWindow.h"
#include "AddAccountWizard2.h"
#include "CrateoSettingsDialog.h"
#include "GuiUtils.h"
#include "Registry.h"
#include "SelectDialog.h"
#include "SyncSettingsDialog.h"
#include "TrayHandler.h"
#include "UpdatesWindow.h"
#include "WinPreferencesWindow.h"

namespace Coregui {

namespace {

// Keeps a raw pointer for each long-lived object and hands it out through accessor functions that
// create the object on first request. The templates below fill a slot, pass the tray handler's
// actions to windows that want them, and empty the slot on release. Install the tray handler
// before asking for a window, because its actions and menu are handed over only when the window is
// made. Program exit deletes none of these objects by itself; that takes a call to releaseWindows.
struct Registry {
    ActivityWindow* activity = nullptr;
    WinPreferencesWindow* preferences = nullptr;
    AboutWindow* about = nullptr;
    CrateoSettingsDialog* inboxSettings = nullptr;
    SyncSettingsDialog* syncSettings = nullptr;
    UpdatesWindow* updates = nullptr;
    TrayHandler* tray = nullptr;
    GuiUtils* utils = nullptr;
    HostsModel* hosts = nullptr;
    AccountsModel* accounts = nullptr;
    AddAccountWizard2* wizard = nullptr;
    SelectDialog* select = nullptr;
};

Registry& registry() {
    static Registry r;
    return r;
}

ReleaseObserver g_observer = nullptr;

// The application's shortcuts for a window made now: the installed tray
// handler's entries that windows carry.
void giveShortcuts(QWidget* window) {
    // Reads the slot directly instead of calling TrayHandler::instance, so making a window never
    // creates a tray handler as a side effect. With an empty slot the window simply gets no
    // shortcuts.
    if (registry().tray) window->addActions(registry().tray->applicationActions());
}

template <typename T>
T* made(T*& slot) {
    // The slot is filled only after the constructor returns. A constructor that asks for its own
    // accessor would still find null here and start a second object.
    if (!slot) slot = new T();
    return slot;
}

template <typename T>
T* madeWithShortcuts(T*& slot) {
    if (!slot) {
        slot = new T();
        giveShortcuts(slot);
    }
    return slot;
}

template <typename T>
void release(T*& slot, const char* name) {
    if (!slot) return;
    // The observer runs while the object is alive and its slot still set, so hasActivityWindow()
    // is still true during the call for "activity window". Empty slots return earlier and are not
    // reported.
    if (g_observer) g_observer(name);
    delete slot;
    slot = nullptr;
}

}  // namespace

GuiUtils* GuiUtils::instance() { return made(registry().utils); }

void setTrayHandler(TrayHandler* handler) {
    // Installing the same handler again must do nothing; otherwise the delete below would destroy
    // the object about to be stored.
    if (registry().tray == handler) return;
    delete registry().tray;
    registry().tray = handler;
}

TrayHandler* TrayHandler::instance() { return made(registry().tray); }

TrayHandler* DriveTrayHandler::instance() { return TrayHandler::instance(); }

ActivityWindow* activityWindow() {
    Registry& r = registry();
    if (!r.activity) {
        // This fills r.activity through the reference, so the menu is set once per window and not
        // on later calls.
        madeWithShortcuts(r.activity);
        // The corner button opens the tray's own menu: the same entries,
        // rebuilt and switched on and off with it. The tray keeps owning it.
        if (r.tray) r.activity->setApplicationMenu(r.tray->menu());
    }
    return r.activity;
}
// A dialog of the preferences run as one of the program's modal windows.
static int runCountedModal(QDialog* dialog) {
    ModalRequest request;
    request.kind = ModalRequest::Question;
    request.title = dialog->windowTitle();
    request.dialog = dialog;
    return GuiUtils::instance()->runModal(request).result;
}

WinPreferencesWindow* preferencesWindow() {
    // The Accounts pane shows the program's single accounts model and opens
    // the single wizard and sync settings dialog.
    if (!registry().preferences)
        setPreferencesServices({&accountsModel, &accountWizard, &createSyncSettingsDialog, &runCountedModal});
    return madeWithShortcuts(registry().preferences);
}
AboutWindow* aboutWindow() { return madeWithShortcuts(registry().about); }
CrateoSettingsDialog* crateoSettingsDialog() { return made(registry().inboxSettings); }
SyncSettingsDialog* createSyncSettingsDialog() { return made(registry().syncSettings); }
UpdatesWindow* updatesWindow() { return made(registry().updates); }
HostsModel* hostsModel() { return made(registry().hosts); }
AccountsModel* accountsModel() { return made(registry().accounts); }
AddAccountWizard2* accountWizard() { return made(registry().wizard); }
SelectDialog* selectDialog() { return made(registry().select); }

QWidget* activityWindowWidget() { return activityWindow(); }

bool hasActivityWindow() { return registry().activity != nullptr; }
bool hasPreferencesWindow() { return registry().preferences != nullptr; }

void setReleaseObserver(ReleaseObserver observer) { g_observer = observer; }

void releaseWindows() {
    Registry& r = registry();
    // Windows go before the tray handler because the activity window uses a menu that the handler
    // owns, and the preferences window goes before the accounts model it shows. The managers
    // follow last, once the objects above are gone.
    release(r.activity, "activity window");
    release(r.preferences, "preferences window");
    release(r.about, "about window");
    release(r.inboxSettings, "inbox settings dialog");
    release(r.syncSettings, "sync settings dialog");
    release(r.updates, "update window");
    release(r.tray, "tray handler");
    release(r.utils, "GUI utilities");
    release(r.hosts, "hosts model");
    release(r.accounts, "accounts model");
    release(r.wizard, "account wizard");
    release(r.select, "selection dialog");
    Core::releaseManagers();
}

}  // namespace Coregui
