// The send window's model: account, files, workspaces and drop boxes.
#include "SendToModel.h"

#include "model/CoreServices.h"
#include "model/CrateoSendRequest.h"
#include "qk/Utils.h"

namespace Coregui {

// Holds what the send window has chosen and turns it to and from a send request. A request comes
// in through setRequest, which selects the account first and then sorts the paths into taken and
// refused; createSendRequest builds a new one from the current state. The file list and the count
// of names beside it change together in addFile and removeFile, so the name test needs no walk
// through the list.
SendToModel::SendToModel(QObject* parent) : QObject(parent) {}

SendToModel::~SendToModel() = default;

void SendToModel::setCurrentAccount(const Core::SAccount& account) {
    m_account = account;
    emit currentAccountChanged(account);
}

void SendToModel::selectAccountById(const QString& id) {
    if (id.isEmpty()) return;
    // Without an account manager the current account becomes null, just as for an unknown id.
    const auto accounts = Core::getAccountManager();
    setCurrentAccount(accounts ? accounts->findById(id) : Core::SAccount());
}

Core::SAccount SendToModel::listedAccount() const {
    if (!m_account) return Core::SAccount();
    const auto accounts = Core::getAccountManager();
    return accounts ? accounts->findById(m_account->id()) : Core::SAccount();
}

void SendToModel::setRequest(const QSharedPointer<Core::CrateoSendRequest>& request) {
    if (!request) return;
    m_requestNamesAccount = !request->account.isEmpty();
    // An empty id leaves the earlier account selected. Otherwise currentAccountChanged goes out
    // here, while the model still holds the previous request's files, refusals and missing id.
    selectAccountById(request->account);
    m_missingAccountId = m_requestNamesAccount && !m_account ? request->account : QString();
    m_files.clear();
    m_names.clear();
    m_refused.clear();
    for (const std::string& text : request->paths) {
        const QString path = QString::fromStdString(text);
        // Tested against the paths already taken in this loop: of /a/x.txt and /b/x.txt the first
        // is added and the second refused.
        if (acceptsFile(path))
            addFile(path);
        else
            m_refused << path;
    }
}

bool SendToModel::acceptsFile(const QString& path) const {
    const QString name = Tav::Core::Utils::lastPathComponent(path);
    if (name.contains(QLatin1Char('\n')) || name.contains(QLatin1Char('\r'))) return false;
    return !hasFileNamed(name);
}

QSharedPointer<Core::CrateoSendRequest> SendToModel::createSendRequest() const {
    auto request = QSharedPointer<Core::CrateoSendRequest>::create();
    if (m_account) request->account = m_account->id();
    for (const QString& path : m_files) request->paths.push_back(path.toStdString());
    return request;
}

void SendToModel::countName(const QString& path, int delta) {
    const QString name = Tav::Core::Utils::lastPathComponent(path);
    // An absent name counts as 0. An entry that falls to 0 is removed, since hasFileNamed tests
    // only whether the key exists.
    const int count = m_names.value(name) + delta;
    if (count > 0)
        m_names.insert(name, count);
    else
        m_names.remove(name);
}

// Adds without asking acceptsFile, so callers must test the path first.
void SendToModel::addFile(const QString& path) {
    m_files << path;
    countName(path, 1);
}

void SendToModel::addFiles(const QStringList& paths) {
    for (const QString& path : paths) addFile(path);
}

void SendToModel::removeFile(const QString& path) {
    // A path listed twice is removed twice, so its name's count drops by 2.
    const int removed = m_files.removeAll(path);
    if (removed > 0) countName(path, -removed);
}

bool SendToModel::hasFileNamed(const QString& name) const {
    if (!m_names.contains(name)) return false;
    if (Core::isTraceLogging()) Core::logTrace(QStringLiteral("Existing: ") + name + QStringLiteral(" Collision!"));
    return true;
}

void SendToModel::setWorkspaces(const std::string& defaultWorkspaceId, const WorkspaceList& workspaces) {
    m_workspaceId = defaultWorkspaceId;
    m_workspaces = workspaces;
    emit workspacesInfoUpdated(m_workspaceId, m_workspaces);
}

bool SendToModel::currentDropboxHasMetadataForm() const {
    for (const auto& membership : m_dropboxes) {
        // A matching membership without a drop box, or with an empty schema, doesn't end the
        // search; a later one with the same id can still answer true.
        if (!membership || membership->dropboxId != m_dropboxId || !membership->dropbox) continue;
        if (!membership->dropbox->metadataSchema.empty()) return true;
    }
    return false;
}

}  // namespace Coregui

#include "moc_SendToModel.cpp"
