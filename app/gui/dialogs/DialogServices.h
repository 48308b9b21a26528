// Coregui::DialogServices: what the inbox and sync dialogs, the conflicts
// window and the activity's inbox and sync pages ask of the desktop program
// around them, in one replaceable place: message boxes and questions, the
// folder chooser, showing a file in the file viewer, the checks and the
// grouping of a sync task's checked remote folders, the remote location of
// a file, and the settings-changed notice to the Explorer extension. The
// default works with plain Qt windows and the core's services; the desktop
// program installs its utilities' forms, tests install recorders.
//
// Thread rule: GUI thread only.
#pragma once

#include <QList>
#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <memory>

#include "model/Serializeable.h"

class QHBoxLayout;
class QLineEdit;
class QMargins;
class QPushButton;
class QWidget;

namespace Core {
class Account;
class NodeFileSystemModel;
}  // namespace Core

namespace Coregui {

class DialogServices {
public:
    virtual ~DialogServices();

    // A modal box over the parent, titled with the application's name.
    virtual void showMessage(const QString& text, QMessageBox::Icon icon, QWidget* parent);
    // A yes/no question over the parent; true for yes.
    virtual bool confirm(const QString& question, QWidget* parent);
    // One existing folder, or empty when cancelled.
    virtual QString chooseFolder(const QString& startFolder, QWidget* parent);
    // Shows the file (or folder) in the file viewer.
    virtual void browseToFile(const QString& path);
    // The problems of the checked remote folders for the direction (0
    // two-way, 1 remote to local, 2 local to remote), one line each.
    // The default knows of none.
    virtual QStringList checkFoldersExist(Core::NodeFileSystemModel* model, const QStringList& checked, int direction);
    // The checked folders as the task's remote selections. The default
    // makes one selection per checked folder.
    virtual QList<tavelamirra::RemoteSelection> remoteSelectionsFromChecked(
        Core::NodeFileSystemModel* model, const QStringList& checked,
        const QList<tavelamirra::RemoteSelection>& previous);
    // Opens the file's remote location in the program's remote view.
    virtual void openRemoteLocation(const QString& accountId, const QString& relativePath);
    // Tells the Explorer extensions that settings changed.
    virtual void notifySettingsChanged();
    // Asked before the sync settings of an account that is not complete:
    // the program verifies the account against its server where it can;
    // the default (and the program, for an account missing a field) only
    // marks it with "Please complete account information." and answers
    // false. True when the account was verified.
    virtual bool queryServerCapabilities(const std::shared_ptr<Core::Account>& account);
    // Runs the sync settings dialog for the account (the program's one
    // instance): whether the user accepted it.
    virtual bool runSyncSettings(const std::shared_ptr<Core::Account>& account);
    // Opens a conflicted-files window for the account.
    virtual void showConflictedFiles(const std::shared_ptr<Core::Account>& account);
};

// The folder fields' "Browse"/"Change" flow: the user chooses a folder
// starting at the field's text (or the last saved download folder), the
// field shows it; a folder with visible entries asks `notEmptyQuestion`
// first, and No puts the field's old text back. An accepted folder
// becomes the last saved download folder. False when nothing changed.
bool chooseFolderInto(QLineEdit* field, const QString& notEmptyQuestion, QWidget* parent);
// The dialogs' button row: a stretch, then the two buttons; the first is
// the default one.
QHBoxLayout* okCancelRow(QPushButton* ok, QPushButton* cancel, int spacing, const QMargins& margins);

DialogServices& dialogServices();
// Replaces the services; null goes back to the default.
void setDialogServices(std::shared_ptr<DialogServices> services);

}  // namespace Coregui
