// Coregui::DriveDialogServices: the desktop program's answers to what its
// inbox and sync dialogs, conflicts window and activity pages ask of it
// (Coregui::DialogServices): the utilities' boxes, questions and folder
// chooser, revealing a file in the file manager, the sync folder checks
// and selections of the utilities, their capability query of an account,
// and the program's sync settings dialog and conflicts windows. The program installs it at start-up and removes it
// before the utilities go.
//
// Thread rule: GUI thread only.
#pragma once

#include "DialogServices.h"

namespace Coregui {

class DriveDialogServices : public DialogServices {
public:
    void showMessage(const QString& text, QMessageBox::Icon icon, QWidget* parent) override;
    bool confirm(const QString& question, QWidget* parent) override;
    QString chooseFolder(const QString& startFolder, QWidget* parent) override;
    void browseToFile(const QString& path) override;
    QStringList checkFoldersExist(Core::NodeFileSystemModel* model, const QStringList& checked, int direction) override;
    QList<tavelamirra::RemoteSelection> remoteSelectionsFromChecked(
        Core::NodeFileSystemModel* model, const QStringList& checked,
        const QList<tavelamirra::RemoteSelection>& previous) override;
    bool queryServerCapabilities(const std::shared_ptr<Core::Account>& account) override;
    // The program's one sync settings dialog, run through the utilities'
    // modal seam (so the tray and the window operations rest meanwhile).
    bool runSyncSettings(const std::shared_ptr<Core::Account>& account) override;
    // The application's conflicts window of the account.
    void showConflictedFiles(const std::shared_ptr<Core::Account>& account) override;
};

}  // namespace Coregui
