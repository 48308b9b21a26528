// Coregui::SendToPrompts: every question and box the send window puts to
// the user, in one replaceable place: the warning box, the encryption
// passphrase prompt, the name conflict box and the file and folder
// choosers (guarded by the file chooser guard). The program's default
// shows the real windows; tests install their own answers.
//
// Thread rule: GUI thread only.
#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class QDialog;
class QMessageBox;
class QWidget;

namespace Coregui {

class SendToPrompts {
public:
    virtual ~SendToPrompts();

    // A modal warning box over the parent, titled with the application's
    // name, with one OK button.
    virtual void showError(const QString& text, QWidget* parent);
    // True with the passphrase written when the user confirms.
    virtual bool askPassphrase(QString* passphrase, QWidget* parent);
    // Runs the name conflict box (made by the window) modally.
    virtual void runConflictBox(QDialog* box);
    // Several existing files, or empty when cancelled.
    virtual QStringList chooseFiles(const QString& title, const QString& startFolder, QWidget* parent);
    // One existing folder, or empty when cancelled.
    virtual QString chooseFolder(const QString& title, const QString& startFolder, QWidget* parent);

    // The warning box showError runs (the caller owns it).
    static QMessageBox* makeErrorBox(const QString& text, QWidget* parent);
};

// The installed prompts, else the default.
SendToPrompts& sendToPrompts();
// Installs prompts; null restores the default.
void setSendToPrompts(std::shared_ptr<SendToPrompts> prompts);

}  // namespace Coregui
