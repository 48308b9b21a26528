// Coregui::SendToModel: the state behind the send window: the sending
// account, the package's local files and folders, the workspaces and drop
// box memberships loaded for a cloud Files account, the chosen workspace
// and drop box, and whether that workspace lets packages go to external
// recipients. The window writes it as the user acts and as its loaders
// deliver; the submission reads it.
//
// Thread rule: GUI thread only. Loader results reach it as queued signals
// of the window, never from a loader thread directly.
#pragma once

#include <QHash>
#include <QObject>
#include <QSharedPointer>
#include <QStringList>

#include <memory>
#include <string>
#include <vector>

#include "AccountManager.h"
#include "FilesV2Records.h"
#include "FilesV2WorkspaceRecords.h"

namespace Core {
class CrateoSendRequest;
}

namespace Coregui {

using Workspace = Tavela::Files::V2::Workspace;
using DropboxMembership = Tavela::Files::V2::DropboxMembership;
using WorkspaceList = std::vector<std::shared_ptr<Workspace>>;
using DropboxList = std::vector<std::shared_ptr<DropboxMembership>>;

class SendToModel : public QObject {
    Q_OBJECT
public:
    explicit SendToModel(QObject* parent = nullptr);
    ~SendToModel() override;

    Core::SAccount currentAccount() const { return m_account; }
    // The current account as the account list holds it now, known by its
    // id: null once it was removed after it became current.
    Core::SAccount listedAccount() const;
    // Stores it and always announces it, also the same account or null.
    void setCurrentAccount(const Core::SAccount& account);
    // An empty id changes nothing; an unknown one makes the account null.
    void selectAccountById(const QString& id);
    // Selects the request's account and takes over its files, each that
    // acceptsFile; a null request changes nothing.
    void setRequest(const QSharedPointer<Core::CrateoSendRequest>& request);
    // The files of the last request that were not taken, in order.
    QStringList refusedFiles() const { return m_refused; }
    // Whether the path can join the package: no file of the package has its
    // name (a package holds one file of each name, whichever way files come
    // in), and the name holds no line break (the transfer's list of files
    // could not carry it).
    bool acceptsFile(const QString& path) const;
    bool requestNamesAccount() const { return m_requestNamesAccount; }
    // The id the last request named when no account has it (empty when it
    // named none or a listed one): such a request is refused, never sent
    // from another account.
    QString missingAccountId() const { return m_missingAccountId; }
    // A request of the current account's id and the files, in order.
    QSharedPointer<Core::CrateoSendRequest> createSendRequest() const;

    QStringList files() const { return m_files; }
    void addFile(const QString& path);
    void addFiles(const QStringList& paths);
    // Every entry equal to the path goes; the rest keep their order.
    void removeFile(const QString& path);
    // Whether an entry's last path component equals the name (case matters).
    bool hasFileNamed(const QString& name) const;

    WorkspaceList workspaces() const { return m_workspaces; }
    // The default id becomes the current one; then workspacesInfoUpdated.
    void setWorkspaces(const std::string& defaultWorkspaceId, const WorkspaceList& workspaces);
    std::string currentWorkspaceId() const { return m_workspaceId; }
    void setCurrentWorkspaceId(const std::string& id) { m_workspaceId = id; }
    bool externalSendingAllowed() const { return m_externalAllowed; }
    void setExternalSendingAllowed(bool allowed) { m_externalAllowed = allowed; }

    DropboxList dropboxes() const { return m_dropboxes; }
    void setDropboxes(const DropboxList& dropboxes) { m_dropboxes = dropboxes; }
    std::string currentDropboxId() const { return m_dropboxId; }
    void setCurrentDropboxId(const std::string& id) { m_dropboxId = id; }
    // Whether the first membership of the current drop box id whose drop
    // box has a non-empty metadata schema exists.
    bool currentDropboxHasMetadataForm() const;

signals:
    void currentAccountChanged(Core::SAccount currentAccount);
    void workspacesInfoUpdated(std::string workspaceId, Coregui::WorkspaceList workspaces);

private:
    void countName(const QString& path, int delta);

    Core::SAccount m_account;
    bool m_requestNamesAccount = false;
    QString m_missingAccountId;
    bool m_externalAllowed = false;
    std::string m_dropboxId;
    std::string m_workspaceId;
    QStringList m_files;
    // How many files bear each last path component: a drop of many files
    // tests each name once instead of walking the whole list.
    QHash<QString, int> m_names;
    QStringList m_refused;
    WorkspaceList m_workspaces;
    DropboxList m_dropboxes;
};

}  // namespace Coregui

Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(Coregui::WorkspaceList)
Q_DECLARE_METATYPE(Coregui::DropboxList)
