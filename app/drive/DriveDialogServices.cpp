// The desktop program's dialog services (see DriveDialogServices.h).
#include "DriveDialogServices.h"

#include "GuiApplication.h"
#include "GuiUtils.h"
#include "OpenFiles.h"
#include "SyncSettingsDialog.h"
#include "WindowRegistry.h"
#include "model/CoreServices.h"

namespace Coregui {

namespace {
// The capability query of the sync page asks the user.
constexpr int kInteractive = 1;
}  // namespace

void DriveDialogServices::showMessage(const QString& text, QMessageBox::Icon icon, QWidget* parent) {
    GuiUtils::instance()->showMessage(text, parent, icon);
}

bool DriveDialogServices::confirm(const QString& question, QWidget* parent) {
    return GuiUtils::instance()->confirm(question, parent);
}

QString DriveDialogServices::chooseFolder(const QString& startFolder, QWidget* parent) {
    return GuiUtils::instance()->chooseFolder(startFolder, parent);
}

void DriveDialogServices::browseToFile(const QString& path) {
    const int shown = BrowseToFile(path);
    if (shown != BrowseOk)
        Core::logInfo(QStringLiteral("Could not show %1 in the file manager (%2).").arg(path).arg(shown));
}

QStringList DriveDialogServices::checkFoldersExist(Core::NodeFileSystemModel* model, const QStringList& checked,
                                                   int direction) {
    return GuiUtils::instance()->checkFoldersExist(model, checked, direction);
}

QList<tavelamirra::RemoteSelection> DriveDialogServices::remoteSelectionsFromChecked(
    Core::NodeFileSystemModel* model, const QStringList& checked, const QList<tavelamirra::RemoteSelection>& previous) {
    return GuiUtils::instance()->remoteSelectionsFromChecked(model, checked, previous);
}

bool DriveDialogServices::queryServerCapabilities(const std::shared_ptr<Core::Account>& account) {
    return account && GuiUtils::instance()->queryServerCapabilities(account, kInteractive);
}

bool DriveDialogServices::runSyncSettings(const std::shared_ptr<Core::Account>& account) {
    SyncSettingsDialog* dialog = createSyncSettingsDialog();
    dialog->loadTask(account);
    ModalRequest request;
    request.kind = ModalRequest::Question;
    request.title = dialog->windowTitle();
    request.dialog = dialog;
    return GuiUtils::instance()->runModal(request).result == QDialog::Accepted;
}

void DriveDialogServices::showConflictedFiles(const std::shared_ptr<Core::Account>& account) {
    if (auto* app = qobject_cast<GuiApplication*>(Core::Application::instance()))
        app->showConflictedFilesWindow(account);
}

}  // namespace Coregui
