// The window registry: one process-wide slot for each long-lived window,
// model and helper object of the desktop program, filled on first use and
// emptied in a fixed order by releaseWindows at shutdown. A window the user
// closes keeps its slot; asking again after the release makes a new one.
//
// Thread rule: main thread only.
#pragma once

class QAction;
class QWidget;

namespace Coregui {

class AboutWindow;
class AccountsModel;
class ActivityWindow;
class AddAccountWizard2;
class CrateoSettingsDialog;
class GuiUtils;
class HostsModel;
class SelectDialog;
class SyncSettingsDialog;
class TrayHandler;
class UpdatesWindow;
class WinPreferencesWindow;

// The three windows below get the application's shortcuts when made.
ActivityWindow* activityWindow();
WinPreferencesWindow* preferencesWindow();
AboutWindow* aboutWindow();

CrateoSettingsDialog* crateoSettingsDialog();
SyncSettingsDialog* createSyncSettingsDialog();
UpdatesWindow* updatesWindow();
HostsModel* hostsModel();
AccountsModel* accountsModel();
AddAccountWizard2* accountWizard();
SelectDialog* selectDialog();

// Installs the tray handler (the registry owns it from then on; a handler
// installed before is deleted). Null empties the slot.
void setTrayHandler(TrayHandler* handler);
// The activity window as a plain widget (made on first use), for parents.
QWidget* activityWindowWidget();
// Whether a window of that slot exists now (no creation); for the release
// order, the tests and requests that only concern a window already there.
bool hasActivityWindow();
bool hasPreferencesWindow();

// Deletes each object that exists, emptying its slot, in this order:
// activity, preferences, about, inbox settings, sync settings, update
// window, tray handler, GUI utilities, hosts model, accounts model, account
// wizard, selection dialog; then releases the core's managers.
void releaseWindows();

// Observes the registry's deletions (tests): called with the slot's name
// before its object is deleted. Empty removes it.
using ReleaseObserver = void (*)(const char* slot);
void setReleaseObserver(ReleaseObserver observer);

}  // namespace Coregui
