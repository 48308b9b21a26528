// The window registry's slots and their release order.
#include "WindowRegistry.h"

#include "GuiUtils.h"
#include "TrayHandler.h"

namespace Coregui {

namespace {

struct Registry {
    GuiUtils* utils = nullptr;
    TrayHandler* tray = nullptr;
};

Registry& registry() {
    static Registry s;
    return s;
}

ReleaseObserver g_observer = nullptr;

}  // namespace

GuiUtils* GuiUtils::instance() {
    if (!registry().utils) registry().utils = new GuiUtils();
    return registry().utils;
}

void setTrayHandler(TrayHandler* handler) {
    if (registry().tray == handler) return;
    delete registry().tray;
    registry().tray = handler;
}

TrayHandler* TrayHandler::instance() {
    if (!registry().tray) registry().tray = new TrayHandler();
    return registry().tray;
}

TrayHandler* DriveTrayHandler::instance() { return TrayHandler::instance(); }

ActivityWindow* activityWindow() { return nullptr; }
WinPreferencesWindow* preferencesWindow() { return nullptr; }
AboutWindow* aboutWindow() { return nullptr; }
CrateoSettingsDialog* crateoSettingsDialog() { return nullptr; }
SyncSettingsDialog* createSyncSettingsDialog() { return nullptr; }
UpdatesWindow* updatesWindow() { return nullptr; }
HostsModel* hostsModel() { return nullptr; }
AccountsModel* accountsModel() { return nullptr; }
AddAccountWizard2* accountWizard() { return nullptr; }
SelectDialog* selectDialog() { return nullptr; }
bool hasActivityWindow() { return false; }
QWidget* activityWindowWidget() { return nullptr; }

void setReleaseObserver(ReleaseObserver observer) { g_observer = observer; }

void releaseWindows() {
    if (g_observer && registry().tray) g_observer("tray handler");
    delete registry().tray;
    registry().tray = nullptr;
    if (g_observer && registry().utils) g_observer("GUI utilities");
    delete registry().utils;
    registry().utils = nullptr;
}

}  // namespace Coregui
