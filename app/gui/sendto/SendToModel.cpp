// The send window's model: account, files, workspaces and drop boxes.
#include "SendToModel.h"

#include "model/CoreServices.h"
#include "qk/Utils.h"
#include "syncmgmt/CrateoSendRequest.h"

namespace Coregui {

SendToModel::SendToModel(QObject* parent) : QObject(parent) {}

SendToModel::~SendToModel() = default;

void SendToModel::setCurrentAccount(const Core::SAccount& account) {
    m_account = account;
    emit currentAccountChanged(account);
}

void SendToModel::selectAccountById(const QString& id) {
    if (id.isEmpty()) return;
    const auto accounts = Core::getAccountManager();
    setCurrentAccount(accounts ? accounts->findById(id) : Core::SAccount());
}

void SendToModel::setRequest(const QSharedPointer<Core::CrateoSendRequest>& request) {
    if (!request) return;
    m_requestNamesAccount = !request->account.isEmpty();
    selectAccountById(request->account);
    m_files.clear();
    for (const std::string& path : request->paths) m_files << QString::fromStdString(path);
}

QSharedPointer<Core::CrateoSendRequest> SendToModel::createSendRequest() const {
    auto request = QSharedPointer<Core::CrateoSendRequest>::create();
    if (m_account) request->account = m_account->id();
    for (const QString& path : m_files) request->paths.push_back(path.toStdString());
    return request;
}

void SendToModel::addFile(const QString& path) { m_files << path; }

void SendToModel::addFiles(const QStringList& paths) { m_files << paths; }

void SendToModel::removeFile(const QString& path) { m_files.removeAll(path); }

bool SendToModel::hasFileNamed(const QString& name) const {
    const bool trace = Core::isTraceLogging();
    for (const QString& file : m_files) {
        const QString component = Tav::Core::Utils::lastPathComponent(file);
        if (trace) Core::logTrace(QStringLiteral("Existing: ") + component);
        if (component == name) {
            if (trace) Core::logTrace(QStringLiteral("Collision!"));
            return true;
        }
    }
    return false;
}

void SendToModel::setWorkspaces(const std::string& defaultWorkspaceId, const WorkspaceList& workspaces) {
    m_workspaceId = defaultWorkspaceId;
    m_workspaces = workspaces;
    emit workspacesInfoUpdated(m_workspaceId, m_workspaces);
}

bool SendToModel::currentDropboxHasMetadataForm() const {
    for (const auto& membership : m_dropboxes) {
        if (!membership || membership->dropboxId != m_dropboxId || !membership->dropbox) continue;
        if (!membership->dropbox->metadataSchema.empty()) return true;
    }
    return false;
}

}  // namespace Coregui
