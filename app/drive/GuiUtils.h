// Coregui::GuiUtils: the desktop program's one place for modal message
// boxes, confirmations, folder and file choosers and the credential,
// passphrase and connection prompts; installed as the core's utilities
// object (Core::setUtils). Every box, prompt and chooser runs through one
// seam between enterModal and leaveModal, so the application object can
// refuse further windows and disable the tray menu meanwhile. A test (or an
// automated run) installs an answerer on that seam and no box ever blocks.
//
// Also here: the read-only marking of downloaded files (every write bit
// cleared) and the two start-up decisions of the windowing layer that have
// nothing to do on this platform.
//
// Thread rule: main thread only; the depths are plain counters.
#pragma once

#include <QList>
#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include "model/Utils.h"

class QDialog;
class QWidget;

namespace Core {
class Account;
class NodeFileModelItem;
class NodeFileSystemModel;
}  // namespace Core
namespace tavelamirra {
class RemoteSelection;
}

namespace Coregui {

// What a modal run is about; filled by the operation that opens it.
struct ModalRequest {
    enum Kind {
        Message,        // showMessage / showInformation
        Confirm,        // confirm: Yes or No
        ChooseFolder,   // chooseFolder
        SelectFiles,    // selectFiles, selectFile
        SelectFolders,  // selectFolders
        Credentials,    // askCredentials
        Passphrase,     // askPassphrase
        Connection,     // confirmConnection
        Question,       // any other box run through runBox (e.g. the certificate question)
    };
    Kind kind = Message;
    QString title;
    QString text;
    int icon = 0;               // QMessageBox::Icon of a box
    int buttons = 0;            // QMessageBox::StandardButtons of a box
    int defaultButton = 0;      // QMessageBox::StandardButton of a box
    QString folder;             // start folder of a chooser
    QString filter;             // file filter of a file chooser
    QString fileName;           // proposed file name (selectFile)
    bool multiple = false;      // multiple selection of a chooser
    QString host;               // credential and connection prompts
    QString user;               // credential prompt: the user name offered
    bool upload = false;        // passphrase prompt: upload form
    bool restricted = false;    // connection prompt: restricted form
    QWidget* parent = nullptr;  // the parent window given, or null
    QDialog* dialog = nullptr;  // the dialog about to run (null when the answerer replaces it)
};

// The answer of a modal run. `result` is what the dialog's exec would give:
// the QMessageBox::StandardButton of a box, QDialog::Accepted/Rejected of a
// dialog, the result code of the connection prompt.
struct ModalAnswer {
    int result = 0;
    QStringList paths;  // choosers: the chosen paths
    QString user;       // credential prompt
    QString password;   // credential prompt
    bool remember = false;
    QString passphrase;  // passphrase prompt
};

// Answers modal runs in place of the user; installed with setAnswerer.
using ModalAnswerer = std::function<ModalAnswer(const ModalRequest&)>;

class GuiUtils : public Core::Utils {
    Q_OBJECT
public:
    explicit GuiUtils(QObject* parent = nullptr);
    ~GuiUtils() override;

    // The registry's object, made on first use (see WindowRegistry.h).
    static GuiUtils* instance();

    // ---- boxes (Core::Utils's two first) ----
    using Core::Utils::confirm;
    using Core::Utils::showMessage;
    // The information box without parent.
    virtual void showInformation(const QString& text);
    void showMessage(const QString& text) override;
    bool confirm(const QString& question) override;
    bool askQuestion(const QString& text) override;

    // A folder, or an empty text when cancelled. A start folder that does not
    // exist is replaced by the user's downloads folder.
    QString chooseFolder(const QString& startFolder, QWidget* parent) override;
    // One OK box with the icon (QMessageBox::Icon), titled with the
    // application name.
    virtual void showMessage(const QString& text, QWidget* parent, int icon);
    // Yes/No box, Yes default; true exactly for Yes.
    bool confirm(const QString& text, QWidget* parent) override;
    // True with the passphrase written when confirmed; otherwise false and
    // `passphrase` untouched.
    virtual bool askPassphrase(bool upload, QString& passphrase, QWidget* parent);
    // True with the three written when confirmed; otherwise false, nothing
    // changed.
    virtual bool askCredentials(const QString& host, QString& user, QString& password, bool& remember);
    // The prompt's result code, with its remember choice written.
    virtual int confirmConnection(const QString& host, bool restricted, bool& remember, QWidget* parent);
    virtual QStringList selectFiles(const QString& title, const QString& startFolder, const QString& filter,
                                    bool multiple);
    virtual QStringList selectFolders(const QString& title, const QString& startFolder, bool multiple);
    virtual QStringList selectFile(const QString& title, const QString& startFolder, const QString& filter,
                                   const QString& fileName);

    // ---- modal tracking ----
    // Adds 1 and emits beginModal(), every time.
    virtual void enterModal();
    // Subtracts 1 while above 0; then at 0 emits endModal() (also when it
    // was 0 already).
    virtual void leaveModal();
    virtual bool isModal();
    virtual bool isChoosingFolder();
    int modalDepth() const { return m_modalDepth; }

    // Shows a window normal (when minimised) or as it is, activates, raises
    // and brings it to the front. Null does nothing.
    virtual void showWindow(QWidget* window);

    // ---- sync folder checks and remote selections (GuiUtilsSelections.cpp) ----
    // Directions: 0 two-way, 1 remote to local, 2 local to remote.
    // The problems of the checked remote folders for the direction, in the
    // order checked; empty when there are none. Folders the tree has not
    // listed yet are not checked.
    QStringList checkFoldersExist(Core::NodeFileSystemModel* model, const QStringList& checked, int direction) override;
    // Appends the item's problems for the direction.
    virtual void checkPermissions(Core::NodeFileModelItem* item, int direction, QStringList& problems);
    // The checked folders grouped into one selection per remote folder that
    // a session runs in, ordered by that folder; a folder the tree has not
    // listed yet keeps the previous selection that covers it.
    QList<tavelamirra::RemoteSelection> remoteSelectionsFromChecked(
        Core::NodeFileSystemModel* model, const QStringList& checked,
        const QList<tavelamirra::RemoteSelection>& previous) override;
    // ---- end sync folder checks ----

    // ---- the seam every modal run goes through ----
    // Installs (or with an empty function removes) the answerer.
    void setAnswerer(ModalAnswerer answerer);
    bool hasAnswerer() const { return static_cast<bool>(m_answerer); }
    // Runs the request between enterModal and leaveModal: the answerer when
    // one is installed, otherwise `run` (which shows the real dialog and
    // reads its answer back). Without `run`, request.dialog's exec answers;
    // with neither, the run counts as cancelled.
    ModalAnswer runModal(const ModalRequest& request,
                         const std::function<ModalAnswer()>& run = std::function<ModalAnswer()>());

    // ---- account verification (GuiUtilsAccounts.cpp) ----
    // The flags of verifyAccount: errors are shown in the dialog (which
    // stays open on them), and a missing sign-in offers no removal of the
    // account.
    static constexpr int kVerifyShowErrors = 1;
    static constexpr int kVerifyKeepsAccount = 2;
    // Runs the account verification dialog (no parent) for the account
    // with the flag through the modal seam (a Question request whose
    // dialog is the verification dialog): whether it was accepted; its
    // error text goes to *errorText when given.
    virtual bool verifyAccount(const std::shared_ptr<Core::Account>& account, int flag, QString* errorText);
    // Verifies an existing account again, keeps what the server offers on
    // it, brings its inbox and sync tasks in line and stores it: true when
    // all of that went without a problem. Problems are logged.
    virtual bool queryServerCapabilities(const std::shared_ptr<Core::Account>& account, int flag);
    // Brings the account's inbox task and sync task in line with what the
    // account offers now: gives them the account and starts those meant to
    // run. Saving an account (saving true) marks the account in error when
    // a task it needs is missing; otherwise the missing task is returned as
    // the problem text (empty when none).
    static QString alignAccountTasks(const std::shared_ptr<Core::Account>& account, bool saving);
    // ---- end account verification block ----
    // A message box of the program's form (application-modal, dialog title
    // bar, brought to the front), run through the seam; the pressed button.
    int runBox(ModalRequest request);

signals:
    void beginModal();
    void endModal();

private:
    int m_modalDepth = 0;
    int m_folderChooserDepth = 0;
    ModalAnswerer m_answerer;
};

// Clears every write bit (owner, user, group, other: QFile 0x2222) of the
// files named by `relativePaths` below `root`; a path that is absolute or
// leads out of `root` once joined and cleaned is skipped and logged, as is a
// missing file. Returns how many files were changed.
int markFilesReadOnly(const QString& root, const QStringList& relativePaths);
// Clears the write bits of one file; false when it is missing or refused.
bool clearWritePermissions(const QString& path);

// Nothing to start on this platform; true, as the start-up expects.
bool startGdiplus();
// No desktop composition switch here: false.
bool isAeroEnabled();

}  // namespace Coregui
