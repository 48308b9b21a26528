// Coregui::SendToDialog: the window in which the user composes a package:
// the sending account, for a cloud Files account the workspace and either
// people or a drop box as recipients, title, note, encryption, files, and
// for a drop box with a metadata form that form on a second page. It
// submits the package through the Files API or the package-exchange
// server and hands the upload transfer to the transfer manager.
//
// The window's state lives in its Coregui::SendToModel; the workspace and
// drop box lists and the submission's server calls run on worker threads,
// whose results come back as queued calls that check a shared cancellation
// token and a guarded pointer first, so a window closed meanwhile is never
// touched. Files, checks and drag and drop are in SendToDialogFiles.cpp,
// the submission in SendToSubmit.cpp.
//
// Thread rule: GUI thread only; see above for the workers.
#pragma once

#include <QHash>
#include <QIcon>
#include <QPointer>
#include <QSharedPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CrateoSendDialogForm.h"
#include "SendToModel.h"

class QCompleter;
class QVBoxLayout;

namespace Core {
class ContactModel;
class CrateoSendRequest;
class Transfer;
}  // namespace Core

namespace Tavela {
namespace Foundation {
class CancellationToken;
}
namespace Http {
class HttpRequest;
}
namespace Files {
namespace V2 {
class Contact;
class FilesApi;
class PackageParams;
}  // namespace V2
}  // namespace Files
}  // namespace Tavela

namespace Coregui {

class MetadataInputWidget;
struct SendOutcome;

class SendToDialog : public QWidget, public Ui::CrateoSendDialog {
    Q_OBJECT
public:
    explicit SendToDialog(QWidget* parent = nullptr);
    ~SendToDialog() override;

    // Fills the window from a request (account and files).
    void setSendRequest(QSharedPointer<Core::CrateoSendRequest> request);
    void setRequest(QSharedPointer<Core::CrateoSendRequest> request) { setSendRequest(std::move(request)); }
    // The request the window was last filled from (never changed by it).
    QSharedPointer<Core::CrateoSendRequest> request() const { return m_request; }
    // Hides the account row when the request named one; shows the window
    // centred on the primary screen, activated and raised.
    void showCentered();
    void showWindow() { showCentered(); }

    // Whether the package is complete enough to send.
    bool canSend();
    // Whether no file of the package has the path's name.
    bool canAddFile(const QString& path) const;
    void setSendButtonToNext();
    void setSendButtonToSend();

    std::shared_ptr<SendToModel> model() const { return m_model; }
    std::shared_ptr<Core::ContactModel> contactModel() const { return m_contactModel; }
    MetadataInputWidget* metadataForm() const { return m_metadataForm; }
    // True from the send button's press until the server's answer is in.
    bool isSubmitting() const { return m_submitting; }
    // Expires once the window is gone and every worker it started (the
    // loaders and the submission) has ended, its answer delivered or
    // dropped: what a test waits for instead of a time.
    std::weak_ptr<const void> workers() const { return m_receiver; }

    // What a Files submission runs on its worker once the recipients are
    // known: makes the package on the server and answers the upload's
    // transfer spec as JSON text, the package's id written. The package
    // builder unless replaced (tests hand in answers it never gives).
    using PackageMaker = std::function<std::string(
        const Tavela::Http::HttpRequest& settings, const std::vector<std::string>& paths,
        const std::vector<std::shared_ptr<Tavela::Files::V2::Contact>>& recipients,
        const std::shared_ptr<Tavela::Files::V2::PackageParams>& params, std::string* packageId)>;
    void setPackageMaker(PackageMaker maker) { m_packageMaker = std::move(maker); }
    // The folder whose copy-hook folder ("tvcopy/CopyHook" below it) drops
    // are refused from: the per-user temporary folder unless set. Every
    // process of the user shares that one, so tests give one of their own.
    void setTemporaryFolder(const QString& folder) { m_temporaryFolder = folder; }

signals:
    void workspacesLoaded(std::string defaultWorkspaceId, Coregui::WorkspaceList workspaces);
    void dropboxesLoaded(Coregui::DropboxList dropboxMembership);
    // After a submission's answer was handled (the window may close right
    // after): true when the package went to the transfer manager.
    void submissionFinished(bool sent);

public slots:
    void onWorkspacesInfoUpdated(std::string currentId, Coregui::WorkspaceList workspaces);
    void onWorkspacesLoaded(std::string defaultId, Coregui::WorkspaceList workspaces);
    void onDropboxesLoaded(Coregui::DropboxList memberships);
    void on__sendBtn_clicked();
    void on__addBtn_clicked();
    void on__addFolderBtn_clicked();
    void on__backBtn_clicked();
    void on__removeBtn_clicked();
    void on__recipientsMulti_textChanged();
    void on__noteEdit_textChanged();
    void on__subjectEdit_textChanged();
    void on__filesList_itemSelectionChanged();
    void on__recipientsTabWidget_currentChanged(int index);
    void onAccountsCurrentIndexChanged(const QString& name);
    void onWorkspacesCurrentIndexChanged(const QString& name);
    void onDropboxesCurrentIndexChanged(const QString& name);
    void onLoadContactsCompleted();
    void onCurrentAccountChanged(Core::SAccount account);

protected:
    // Every road to closing (shortcut, window button, Escape, a finished
    // submission) ends here, which cancels the loaders.
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void loadAccounts();
    void loadWorkspaces(const Core::SAccount& account);
    void loadDropboxes(const Core::SAccount& account, const std::string& workspaceId, const std::string& memberId);
    void showMetadataForm(const std::shared_ptr<DropboxMembership>& membership);
    void refreshContacts();
    void removeDropboxTab();
    void updateSendButton();
    // Appends a list item of the path (native separators, system icon).
    void appendFileItem(const QString& path);
    void showNameConflicts(const QStringList& conflicts);
    void showWarning(const QString& text);
    // The send button's remaining steps: the checks passed.
    void submit(const QString& passphrase);
    void submitFiles(const Core::SAccount& account, const QString& passphrase);
    void submitCrateo(const Core::SAccount& account, const QString& passphrase);
    void finishSubmission(const SendOutcome& outcome);
    static void postOutcome(const std::shared_ptr<QPointer<SendToDialog>>& receiver, const SendOutcome& outcome);
    void setSubmitting(bool on);

    MetadataInputWidget* m_metadataForm = nullptr;
    QVBoxLayout* m_metadataLayout = nullptr;
    std::shared_ptr<SendToModel> m_model;
    QSharedPointer<Core::CrateoSendRequest> m_request;
    std::shared_ptr<Core::ContactModel> m_contactModel;
    std::shared_ptr<QCompleter> m_completer;
    std::shared_ptr<Tavela::Files::V2::FilesApi> m_filesApi;
    PackageMaker m_packageMaker;
    QString m_temporaryFolder;  // empty: the per-user one
    std::shared_ptr<Tavela::Foundation::CancellationToken> m_token;
    // What the workers address: cleared when the window goes, so a late
    // answer finds nobody.
    std::shared_ptr<QPointer<SendToDialog>> m_receiver;
    bool m_submitting = false;
    QHash<QString, QIcon> m_icons;  // file icons by kind (suffix, "/" for folders)
};

}  // namespace Coregui
