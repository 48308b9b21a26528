// The default services of the dialogs (see DialogServices.h).
#include "DialogServices.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QUrl>

#include "ConflictedFilesWindow2.h"
#include "IpcEvents.h"
#include "LocalText.h"
#include "Settings.h"
#include "ShellHelper.h"
#include "SyncSettingsDialog.h"
#include "model/Account.h"

namespace Coregui {

namespace {
// The holder is a function-local static, so the default services exist from the first call on,
// whatever order the program's static objects start in. It returns the pointer itself by
// reference, which lets setDialogServices swap the object for all later callers.
std::shared_ptr<DialogServices>& installed() {
    static std::shared_ptr<DialogServices> services = std::make_shared<DialogServices>();
    return services;
}
}  // namespace

DialogServices::~DialogServices() = default;

void DialogServices::showMessage(const QString& text, QMessageBox::Icon icon, QWidget* parent) {
    QMessageBox box(icon, QCoreApplication::applicationName(), text, QMessageBox::Ok, parent);
    box.exec();
}

bool DialogServices::confirm(const QString& question, QWidget* parent) {
    return QMessageBox::question(parent, QCoreApplication::applicationName(), question,
                                 QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

QString DialogServices::chooseFolder(const QString& startFolder, QWidget* parent) {
    return QFileDialog::getExistingDirectory(parent, QString(), startFolder);
}

void DialogServices::browseToFile(const QString& path) {
    // Without the desktop program's file viewer road: the folder that
    // holds the file.
    const QFileInfo info(path);
    // A folder opens itself and anything else opens its parent: "/a/b" as a folder gives "/a/b",
    // the file "/a/b/c.txt" gives "/a/b". A path that does not exist is no folder either, so its
    // parent is taken.
    QDesktopServices::openUrl(QUrl::fromLocalFile(info.isDir() ? info.absoluteFilePath() : info.absolutePath()));
}

// An empty list means no problems, so with the default services this check refuses no selection.
QStringList DialogServices::checkFoldersExist(Core::NodeFileSystemModel*, const QStringList&, int) { return {}; }

// Both the model and the previous selections are ignored: each path gives a fresh selection with
// only its remote folder set, in the order of the checked list. Two checked paths give two
// selections, even when one lies inside the other.
QList<tavelamirra::RemoteSelection> DialogServices::remoteSelectionsFromChecked(
    Core::NodeFileSystemModel*, const QStringList& checked, const QList<tavelamirra::RemoteSelection>&) {
    QList<tavelamirra::RemoteSelection> selections;
    for (const QString& path : checked) {
        tavelamirra::RemoteSelection s;
        s.setRemotedir(path);
        selections << s;
    }
    return selections;
}

void DialogServices::openRemoteLocation(const QString& accountId, const QString& relativePath) {
    // Without a shell helper the request is dropped silently; the caller gets no sign of it.
    if (const auto shell = Core::getShellHelper()) shell->showRemotePath(accountId, relativePath);
}

void DialogServices::notifySettingsChanged() {
    if (const auto events = Core::getIpcEvents()) events->notifySettingsChanged();
}

bool DialogServices::queryServerCapabilities(const std::shared_ptr<Core::Account>& account) {
    // Null and complete accounts both answer false here and leave any error message as it was.
    // Only an account whose validate() reports something goes on to be marked below.
    if (!account || account->properties()->validate().isEmpty()) return false;
    account->properties()->setErrorMessage(localText("Please complete account information."));
    return false;
}

bool DialogServices::runSyncSettings(const std::shared_ptr<Core::Account>& account) {
    // Made on first use and kept, as the program keeps its one instance.
    static QPointer<SyncSettingsDialog> dialog;
    // The QPointer turns null when the dialog is destroyed elsewhere, so the next call makes a new
    // one instead of using a dangling pointer. As the instance is shared, loadTask must come
    // before exec, or the form would show the account of the run before.
    if (!dialog) dialog = new SyncSettingsDialog();
    dialog->loadTask(account);
    return dialog->exec() == QDialog::Accepted;
}

void DialogServices::showConflictedFiles(const std::shared_ptr<Core::Account>& account) {
    auto* window = new ConflictedFilesWindow2();
    window->setAccount(account);
    window->showWindow();
}

bool chooseFolderInto(QLineEdit* field, const QString& notEmptyQuestion, QWidget* parent) {
    const QString previous = field->text();
    const QString start = previous.isEmpty() ? Core::Settings::getDownloadsLastSavedDir() : previous;
    const QString chosen = dialogServices().chooseFolder(start, parent);
    // Cancelling returns before anything is written, so the field and the saved folder stay as
    // they were.
    if (chosen.isEmpty()) return false;
    // The new folder goes into the field before the question is asked, which is why a No has to
    // put the previous text back. Only the field gets native separators; the folder check and the
    // setting use the path as the chooser gave it.
    field->setText(QDir::toNativeSeparators(chosen));
    // Entries a user would see: "." and ".." and hidden ones do not count.
    const bool busy = !QDir(chosen).entryList(QDir::AllEntries | QDir::Drives | QDir::NoDotAndDotDot).isEmpty();
    if (busy && !dialogServices().confirm(notEmptyQuestion, parent)) {
        field->setText(previous);
        return false;
    }
    // Reached only for an accepted folder: an empty one without a question, a filled one after a
    // Yes.
    Core::Settings::setDownloadsLastSavedDir(chosen);
    return true;
}

QHBoxLayout* okCancelRow(QPushButton* ok, QPushButton* cancel, int spacing, const QMargins& margins) {
    auto* row = new QHBoxLayout();
    row->setSpacing(spacing);
    row->setContentsMargins(margins);
    row->addStretch();
    // The default button is the one Enter presses in the dialog. The row comes back without a
    // parent, so the caller has to add it to a layout, which then takes it over.
    ok->setDefault(true);
    row->addWidget(ok);
    row->addWidget(cancel);
    return row;
}

// The reference lasts only as long as the installed object: setDialogServices may destroy it, so
// callers should fetch it anew rather than keep it.
DialogServices& dialogServices() { return *installed(); }

void setDialogServices(std::shared_ptr<DialogServices> services) {
    // Null is replaced by a new default object, so the holder never becomes empty and
    // dialogServices() can dereference it unchecked.
    installed() = services ? std::move(services) : std::make_shared<DialogServices>();
}

}  // namespace Coregui
