// The send window's boxes, prompt and guarded choosers.
#include "SendToPrompts.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>

#include "FileDialogGuard.h"
#include "PassphraseWindow.h"
#include "SelectDialog.h"
#include "SendToSupport.h"

namespace Coregui {

namespace {

// Routes the send window's questions through one replaceable object. sendToPrompts picks the
// installed object, or a built-in default when none is set, and the default's methods build each
// window on the stack or in a unique_ptr and wait for its answer. Both choosers go through
// runGuarded, so every folder the user enters is put to the guard. The slot is a function-local
// static, created on first use.
std::shared_ptr<SendToPrompts>& installed() {
    static std::shared_ptr<SendToPrompts> prompts;
    return prompts;
}

// Runs the chooser with the guard advised: every folder entered is shown
// to the guard first, and a refused one sends the chooser back to where it
// was.
QStringList runGuarded(SelectDialog& chooser) {
    IFileDialogEvents* created = createFileDialogGuard(kSendFolderKey);
    // Without a guard no chooser opens, and the caller gets the same empty list as for a cancel.
    if (!created) return QStringList();
    tvcom::ComPtr<IFileDialogEvents> guard(created);
    tvcom::ComPtr<IFileDialog> handle = makeChooserHandle(&chooser);
    // The last folder the guard accepted. From /a, entering /a/b with consent moves it to /a/b; a
    // refused /a/b/c then returns the chooser to /a/b.
    QString current = chooser.startFolder();
    QObject::connect(&chooser, &QFileDialog::directoryEntered, &chooser, [&](const QString& folder) {
        tvcom::ComPtr<IShellItem> item = makePathShellItem(folder);
        if (guard->OnFolderChanging(handle.get(), item.get()) == S_OK)
            current = folder;
        else
            chooser.setDirectory(current);
    });
    // The handler above holds references to this function's locals, so the chooser must run before
    // they go out of scope.
    return chooser.run();
}

}  // namespace

SendToPrompts::~SendToPrompts() = default;

QMessageBox* SendToPrompts::makeErrorBox(const QString& text, QWidget* parent) {
    auto* box = new QMessageBox(QMessageBox::Warning, QApplication::applicationName(), text, QMessageBox::Ok, parent);
    box->setDefaultButton(QMessageBox::Ok);
    box->setWindowModality(Qt::ApplicationModal);
    return box;
}

void SendToPrompts::showError(const QString& text, QWidget* parent) {
    // Owned here as well as parented, so the box goes when this call ends instead of staying until
    // the parent is destroyed.
    std::unique_ptr<QMessageBox> box(makeErrorBox(text, parent));
    box->exec();
    if (parent) {
        parent->activateWindow();
        parent->raise();
    }
}

bool SendToPrompts::askPassphrase(QString* passphrase, QWidget* parent) {
    PassphraseWindow window(parent);
    window.setUpload(true);
    // On a cancel the caller's string is left untouched.
    if (window.run() != QDialog::Accepted) return false;
    if (passphrase) *passphrase = window.passphrase();
    return true;
}

void SendToPrompts::runConflictBox(QDialog* box) {
    if (box) box->exec();
}

QStringList SendToPrompts::chooseFiles(const QString& title, const QString& startFolder, QWidget* parent) {
    SelectDialog chooser(parent);
    chooser.setMode(SelectDialog::OPEN_FILES);
    chooser.setMultipleSelection(true);
    chooser.setTitle(title);
    chooser.setStartFolder(startFolder);
    return runGuarded(chooser);
}

QString SendToPrompts::chooseFolder(const QString& title, const QString& startFolder, QWidget* parent) {
    SelectDialog chooser(parent);
    chooser.setMode(SelectDialog::OPEN_FOLDERS);
    chooser.setTitle(title);
    chooser.setStartFolder(startFolder);
    // value(0) gives an empty string for an empty list, where indexing would not be allowed.
    return runGuarded(chooser).value(0);
}

SendToPrompts& sendToPrompts() {
    static SendToPrompts fallback;
    // The reference doesn't keep installed prompts alive, so fetch it anew for each use rather
    // than storing it across setSendToPrompts.
    return installed() ? *installed() : fallback;
}

void setSendToPrompts(std::shared_ptr<SendToPrompts> prompts) { installed() = std::move(prompts); }

}  // namespace Coregui
