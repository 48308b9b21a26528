// "Download destination" (Didez::DownloadDlg): the modal dialog that shows
// the proposed download folder, lets the user type another one or pick one
// with the folder picker ("Browse"), and answers the chosen folder with the
// state of "Ask me every time". A real dialog of widgets laid out as the
// extension's dialog 1005, each control's object name its id.
//
// The modal run and the folder picker are seams: tests install a runner
// that drives the shown dialog instead of a user, and a picker that
// answers without a window.
//
// Thread rule: the GUI thread, with a QApplication made first; one dialog
// object serves one run.
#pragma once

#include <functional>
#include <string>

#include <QDialog>

#include "ExtensionUi.h"

class QCheckBox;
class QLineEdit;

namespace Didez {

class DownloadDlg {
public:
    // The controls of dialog 1005.
    static constexpr int kDialogId = 1005;
    static constexpr int kFolderField = 1024;
    static constexpr int kBrowseButton = 1025;
    static constexpr int kLabel = 1026;
    static constexpr int kAskCheckBox = 1028;
    static constexpr int kDownloadButton = 1;  // IDOK
    static constexpr int kCancelButton = 2;    // IDCANCEL

    // Drives a shown dialog instead of a user; the run ends when it
    // returns (as cancelled unless the dialog was accepted).
    using ModalRunner = std::function<void(QDialog* shown)>;
    // The folder the user picked ("" when none), starting in startFolder.
    using FolderPicker =
        std::function<std::string(QWidget* owner, const std::string& title, const std::string& startFolder)>;
    // Null restores the user's runs and the platform's picker.
    static void setModalRunner(ModalRunner runner);
    static void setFolderPicker(FolderPicker picker);

    // Keeps the folder, shown as the system names it.
    void setPath(const std::string& folder);
    const std::string& path() const { return m_path; }
    // Shows the dialog: the folder chosen with "Download", "" when
    // cancelled, the proposed folder when no dialog can be made. A folder
    // is answered as the system names it ("/" again).
    std::string run();
    bool askEveryTime() const { return m_askEveryTime; }

private:
    friend class DownloadDialogWidget;
    std::string m_path;
    bool m_askEveryTime = true;
};

// The download-folder prompt of the extension's core, answered by the
// dialog.
class DownloadDlgPrompt : public DownloadFolderPrompt {
public:
    Answer ask(const std::string& proposedFolder) override;
};

// The dialog's widget (public for the tests that drive it).
class DownloadDialogWidget : public QDialog {
    Q_OBJECT
public:
    DownloadDialogWidget(DownloadDlg& owner, QWidget* parent);
    QLineEdit* folderField() const { return m_field; }
    QCheckBox* askCheckBox() const { return m_ask; }

public slots:
    void accept() override;
    void browse();

private:
    DownloadDlg& m_owner;
    QLineEdit* m_field;
    QCheckBox* m_ask;
};

}  // namespace Didez
