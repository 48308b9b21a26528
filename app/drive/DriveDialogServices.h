// Coregui::DriveDialogServices: the desktop program's answers to what its
// inbox and sync dialogs, conflicts window and activity pages ask of it
// (Coregui::DialogServices): the utilities' boxes, questions and folder
// chooser, revealing a file in the file manager, the sync folder checks
// and selections of the utilities, and their capability query of an
// account. The program installs it at start-up and removes it before the
// utilities go.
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
};

}  // namespace Coregui
