// The remote-folder tree model and its items.
#include "NodeFileSystemModel.h"

#include <QRegularExpression>
#include <QThread>

#include <mutex>

#include "Account.h"
#include "CoreServices.h"
#include "FSItem.h"
#include "FileInfoGatherer.h"
#include "SerializationRegistry.h"
#include "qk/Localisation.h"

namespace Core {

namespace {
constexpr int kNoItem = 14;
constexpr int kFound = 0;
constexpr int kNotPresent = 1;
constexpr int kNotListed = 2;
constexpr int kFilenameColumn = 0;
constexpr int kPermissionsColumn = 1;
constexpr int kShares2SelectableDepth = 3;

const QString kFilename = QStringLiteral("Filename");
const QString kPermissions = QStringLiteral("Permissions");

QStringList splitParts(const QString& path) {
    static const QRegularExpression separators(QStringLiteral("[\\\\/]"));
    return path.split(separators, Qt::SkipEmptyParts);
}

QString tr(const char* text) { return QString::fromStdString(TVLOCAL::format("%s", text)); }

std::string fsType(const std::shared_ptr<Tavela::FileSystem::FSItem>& item) { return item ? item->type() : ""; }
}  // namespace

// ---- item ----

NodeFileModelItem::NodeFileModelItem(NodeFileModelItem* parent, bool cloud, bool shares2)
    : m_parent(parent), m_cloud(cloud), m_shares2(shares2) {}

NodeFileModelItem::~NodeFileModelItem() { qDeleteAll(m_children); }

NodeFileModelItem* NodeFileModelItem::child(int row) const {
    if (row < 0 || row >= m_children.size()) return nullptr;
    return m_children.at(row);
}

int NodeFileModelItem::childCount() const { return m_children.size(); }

QString NodeFileModelItem::displayName() const { return m_displayName.isEmpty() ? m_file.name() : m_displayName; }
QString NodeFileModelItem::name() const { return m_file.name(); }
NodeFileModelItem* NodeFileModelItem::parent() const { return m_parent; }
QString NodeFileModelItem::path() const { return m_file.path(); }
bool NodeFileModelItem::isContainer() const { return m_file.isContainer(); }

bool NodeFileModelItem::isSelectable() const {
    return (m_file.isContainer() && m_file.isViewable()) || (m_file.isEditable() && m_file.isDeletable());
}

int NodeFileModelItem::row() const {
    if (!m_parent) return -1;
    for (int i = 0; i < m_parent->m_children.size(); ++i)
        if (m_parent->m_children.at(i) == this) return i;
    return -1;
}

void NodeFileModelItem::appendChild(NodeFileModelItem* item) { m_children.append(item); }

QString NodeFileModelItem::errorText() const {
    switch (m_errorKind) {
    case AccountMissing: return tr("Account missing");
    case AuthenticationError: return tr("Authentication error");
    case ConnectionTimeout: return tr("Connection timeout");
    case CurlError: return tr("Curl error");
    case DuplicatedChild: return tr("Duplicated child.");
    case HomeFileIdUnavailable: return tr("Home file ID unavailable");
    case UnknownHostname: return tr("Unknown hostname");
    case HostUnreachable: return tr("Host unreachable");
    case HttpResponseError: return tr("Http response error");
    case NodeNotFound: return tr("Node not found");
    case NodeNotSyncable: return tr("Node not syncable");
    case InternalError: return tr("Internal error");
    default: return QString();
    }
}

bool NodeFileModelItem::isAccount() const {
    if (m_fsItem) return fsType(m_fsItem) == "account";
    return m_parent && !m_parent->m_parent;
}

bool NodeFileModelItem::isWorkspace() const { return fsType(m_fsItem) == "workspace"; }

bool NodeFileModelItem::isLink() const { return m_parent && m_parent->isWorkspace() && fsType(m_fsItem) == "link"; }

bool NodeFileModelItem::isAccountOrWorkspace() const { return isAccount() || isWorkspace(); }

bool NodeFileModelItem::isFolder() const {
    if (m_cloud) return isAccount() || isWorkspace() || isLink() || m_file.isDirectory(true);
    return m_file.isDirectory(true);
}

bool NodeFileModelItem::isSelectionRoot() const {
    if (m_cloud) return isFolder() && (isAccount() || isWorkspace() || isLink());
    if (m_shares2) return depth() > kShares2SelectableDepth;
    return isFolder() && (!m_parent || !m_parent->isFolder());
}

bool NodeFileModelItem::isSyncSelectable() const {
    if (!m_file.isContainer()) return false;
    return m_file.isViewable() || m_file.isReadable() || (m_file.isEditable() && m_file.isDeletable());
}

int NodeFileModelItem::depth() const {
    int d = 0;
    for (const NodeFileModelItem* p = m_parent; p; p = p->m_parent) ++d;
    return d;
}

bool NodeFileModelItem::isShares2Depth2() const { return m_shares2 && depth() == 2; }
bool NodeFileModelItem::isShares2Depth3() const { return m_shares2 && depth() == 3; }
bool NodeFileModelItem::isShares2Depth4() const { return m_shares2 && depth() == 4; }
bool NodeFileModelItem::isShares2Upper() const { return m_shares2 && depth() <= kShares2SelectableDepth; }

int NodeFileModelItem::errorKindFromMessage(const QString& message) {
    const QString lower = message.toLower();
    if (lower == QLatin1String("host unreachable")) return HostUnreachable;
    if (lower == QLatin1String("node not found")) return NodeNotFound;
    if (lower.contains(QLatin1String("socket error: getaddrinfo: name or service not known"))) return UnknownHostname;
    if (lower == QLatin1String("timed out connecting to node")) return ConnectionTimeout;
    return InternalError;
}

QString NodeFileModelItem::describe() const {
    QString out = QStringLiteral("%1--%2").arg(name(), m_file.toString());
    if (m_fsItem) out += QString::fromStdString(Tavela::Foundation::toJsonString(m_fsItem, false));
    return out;
}

// ---- the link to the worker ----

// Every call into the worker goes through here: once the worker finished
// (or is gone) it is never touched again.
struct NodeFileSystemModel::WorkerLink {
    std::mutex lock;
    FileInfoGathererBase* worker = nullptr;
    bool gone = false;

    void markGone() {
        std::lock_guard<std::mutex> hold(lock);
        gone = true;
    }
};

// ---- model ----

NodeFileSystemModel::NodeFileSystemModel(std::shared_ptr<Account> account,
                                         const tavelamirra::ConnectionInfo& connection, const QString& accountName,
                                         QObject* parent, bool synchronous)
    : QAbstractItemModel(parent),
      m_worker(std::make_shared<WorkerLink>()),
      m_connection(connection),
      m_accountName(accountName),
      m_account(std::move(account)),
      m_synchronous(synchronous) {
    if (isTraceLogging()) logTrace(QStringLiteral("NodeFileSystemModel::NodeFileSystemModel()"));
    const bool cloud = m_account && m_account->isCloudAccount();
    const bool shares2 = m_account && m_account->isShares2();
    m_root = std::make_shared<NodeFileModelItem>(nullptr, cloud, shares2);
    FileInfoGathererBase* worker = createFileInfoGatherer(m_account, m_connection, m_root.get(), m_synchronous);
    m_worker->worker = worker;
    m_headers.append(qMakePair(kFilenameColumn, kFilename));
    m_headers.append(qMakePair(kPermissionsColumn, kPermissions));

    std::shared_ptr<WorkerLink> link = m_worker;
    // Direct, on the worker's thread, before it can delete itself.
    connect(worker, &FileInfoGathererBase::finished, [link]() { link->markGone(); });
    connect(worker, &QObject::destroyed, [link]() { link->markGone(); });

    if (m_synchronous) {
        connect(worker, &FileInfoGathererBase::filesDiscovered, this, &NodeFileSystemModel::onFilesDiscovered);
    } else {
        QThread* thread = new QThread();
        m_thread = thread;
        worker->moveToThread(thread);
        connect(thread, &QThread::started, worker, &FileInfoGathererBase::handleStart);
        connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        connect(worker, &FileInfoGathererBase::finished, this, &NodeFileSystemModel::onStopped);
        connect(worker, &QObject::destroyed, thread, &QThread::quit);
        connect(worker, &FileInfoGathererBase::browseError, this, &NodeFileSystemModel::onBrowseError);
        connect(worker, &FileInfoGathererBase::filesDiscovered, this, &NodeFileSystemModel::onFilesDiscovered);
        thread->start(QThread::InheritPriority);
    }
    connect(worker, &FileInfoGathererBase::busyStart, this, &NodeFileSystemModel::onBusyStart);
    connect(worker, &FileInfoGathererBase::busyEnd, this, &NodeFileSystemModel::onBusyEnd);
}

NodeFileSystemModel::~NodeFileSystemModel() {
    if (!m_stopped) stopWorker();
    if (m_synchronous) {
        std::lock_guard<std::mutex> hold(m_worker->lock);
        if (!m_worker->gone && m_worker->worker) m_worker->worker->deleteLater();
        m_worker->gone = true;
    } else if (m_thread) {
        // The worker's loop ends after stop; its thread ends with it (or at
        // once when the loop has already returned), and the tree it fills
        // must outlive it.
        m_thread->quit();
        m_thread->wait();
        delete m_thread.data();
    }
    delete m_delegate;
    m_delegate = nullptr;
    if (isTraceLogging()) logTrace(QStringLiteral("NodeFileSystemModel::~NodeFileSystemModel()"));
    m_account.reset();
    m_pendingTop.clear();
    m_root.reset();
}

void NodeFileSystemModel::stopWorker() {
    std::lock_guard<std::mutex> hold(m_worker->lock);
    if (!m_worker->gone && m_worker->worker) m_worker->worker->stop();
}

int NodeFileSystemModel::request(NodeFileModelItem* item) {
    FileInfoGathererBase* worker = nullptr;
    {
        std::lock_guard<std::mutex> hold(m_worker->lock);
        if (m_worker->gone || !m_worker->worker) return kNoItem;
        if (!m_synchronous) return m_worker->worker->addRequest(item);
        worker = m_worker->worker;
    }
    // Synchronous: the worker lists on this thread and reports at once; it
    // never finishes on another thread, so no lock is held across the call.
    return worker->addRequest(item);
}

void NodeFileSystemModel::connectBusySignals(NodeFileSystemModelDelegate* delegate) {
    if (m_delegate && m_delegate != delegate) delete m_delegate;
    m_delegate = delegate;
    if (!delegate) return;
    connect(this, &NodeFileSystemModel::busyStart, delegate, &NodeFileSystemModelDelegate::onBusyStart);
    connect(this, &NodeFileSystemModel::busyEnd, delegate, &NodeFileSystemModelDelegate::onBusyEnd);
}

void NodeFileSystemModel::setSkipLinkCheck(bool skip) {
    std::lock_guard<std::mutex> hold(m_worker->lock);
    if (!m_worker->gone && m_worker->worker) m_worker->worker->setSkipLinkCheck(skip);
}

void NodeFileSystemModel::refreshView() { emit dataChanged(QModelIndex(), QModelIndex()); }

NodeFileModelItem* NodeFileSystemModel::itemFromIndex(const QModelIndex& index) const {
    if (!index.isValid()) return m_root.get();
    return static_cast<NodeFileModelItem*>(index.internalPointer());
}

QModelIndex NodeFileSystemModel::index(int row, int column, const QModelIndex& parent) const {
    if (!hasIndex(row, column, parent)) return QModelIndex();
    NodeFileModelItem* child = itemFromIndex(parent)->child(row);
    return child ? createIndex(row, column, child) : QModelIndex();
}

QModelIndex NodeFileSystemModel::parent(const QModelIndex& index) const {
    if (!index.isValid()) return QModelIndex();
    NodeFileModelItem* up = itemFromIndex(index)->parent();
    if (!up || up == m_root.get()) return QModelIndex();
    return createIndex(up->row(), 0, up);
}

int NodeFileSystemModel::rowCount(const QModelIndex& parent) const {
    if (parent.column() > 0) return 0;
    return itemFromIndex(parent)->childCount();
}

int NodeFileSystemModel::columnCount(const QModelIndex&) const { return m_headers.size(); }

QVariant NodeFileSystemModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || role != Qt::DisplayRole) return QVariant();
    for (const auto& header : m_headers)
        if (header.first == index.column() && header.second == kFilename) return itemFromIndex(index)->displayName();
    return QVariant();
}

QVariant NodeFileSystemModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QVariant();
    for (const auto& header : m_headers)
        if (header.first == section) return header.second;
    return QVariant();
}

Qt::ItemFlags NodeFileSystemModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    if (index.column() == kPermissionsColumn) return Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

bool NodeFileSystemModel::hasChildren(const QModelIndex& parent) const {
    if (!parent.isValid()) return true;
    return itemFromIndex(parent)->fileRepresentation().isContainer();
}

bool NodeFileSystemModel::canFetchMore(const QModelIndex& parent) const {
    if (m_stopped) return false;
    NodeFileModelItem* item = itemFromIndex(parent);
    const bool result = (item == m_root.get() && item->childCount() == 0) || (item->isContainer() && !item->isLoaded());
    if (isTraceLogging())
        logTrace(QStringLiteral("Core::NodeFileSytemModel::canFetchMore() [path=%1 result=%2]")
                     .arg(item->path())
                     .arg(result ? 1 : 0));
    return result;
}

NodeFileModelItem* NodeFileSystemModel::makeTopItem() {
    FileRepresentation file;
    file.setPath(QStringLiteral("/"));
    file.setName(QStringLiteral("/"));
    file.setType(FileRepresentation::Directory);
    auto top = std::make_unique<NodeFileModelItem>(m_root.get(), m_root->isCloud(), m_root->isShares2());
    top->setFileRepresentation(file);
    top->setDisplayName(m_accountName);
    NodeFileModelItem* made = top.get();
    m_pendingTop.push_back(std::move(top));
    return made;
}

void NodeFileSystemModel::fetchMore(const QModelIndex& parent) {
    if (m_stopped) return;
    NodeFileModelItem* item = itemFromIndex(parent);
    m_indexes.insert(item, QPersistentModelIndex(parent));
    if (item == m_root.get()) {
        request(makeTopItem());
        return;
    }
    request(item);
}

QModelIndex NodeFileSystemModel::recordedIndex(NodeFileModelItem* item) const {
    auto it = m_indexes.constFind(item);
    if (it != m_indexes.constEnd() && (it.value().isValid() || item == m_root.get())) return it.value();
    if (item == m_root.get() || !item->parent()) return QModelIndex();
    return createIndex(item->row(), 0, item);
}

void NodeFileSystemModel::onFilesDiscovered(NodeFileModelItem* item) {
    if (!item) return;
    if (isTraceLogging())
        logTrace(QStringLiteral("Core::NodeFileSystemModel::onFilesDiscovered() - %1").arg(item->path()));
    if (item->parent() != m_root.get()) {
        if (item->childCount() > 0) {
            beginInsertRows(recordedIndex(item), 0, item->childCount() - 1);
            endInsertRows();
        }
    } else {
        bool present = false;
        for (int i = 0; i < m_root->childCount(); ++i)
            if (m_root->child(i)->path() == item->path()) present = true;
        if (!present) {
            for (auto it = m_pendingTop.begin(); it != m_pendingTop.end(); ++it) {
                if (it->get() == item) {
                    it->release();
                    m_pendingTop.erase(it);
                    break;
                }
            }
            m_root->appendChild(item);
            beginInsertRows(recordedIndex(m_root.get()), 0, m_root->childCount() - 1);
            endInsertRows();
        } else if (isDebugLogging()) {
            logDebug(QStringLiteral("NodeFileSystemModel::onFilesDiscovered()  [path=%1] already added to file tree")
                         .arg(item->path()));
        }
    }
    if (isDebugLogging()) {
        logDebug(QStringLiteral("-------------dumpHierarchy-----------"));
        dumpHierarchy(m_root.get());
    }
}

void NodeFileSystemModel::dumpHierarchy(NodeFileModelItem* item) const {
    logDebug(QStringLiteral("Node:%1").arg(item->describe()));
    for (int i = 0; i < item->childCount(); ++i) dumpHierarchy(item->child(i));
}

void NodeFileSystemModel::onBrowseError(QString error, NodeFileModelItem* item) {
    if (!m_delegate || m_prompting) return;
    bool retry = false;
    m_prompting = true;
    m_delegate->browseErrorPrompt(error, item, &retry);
    m_prompting = false;
    // Cancel gives up on this folder only (it keeps its error for the
    // views): stopping the worker would leave every other folder of the
    // tree unlisted for as long as the window stays open.
    if (retry) request(item);
}

void NodeFileSystemModel::onStopped() { m_stopped = true; }
void NodeFileSystemModel::onBusyStart() { emit busyStart(); }
void NodeFileSystemModel::onBusyEnd() { emit busyEnd(); }

NodeFileModelItem* NodeFileSystemModel::fetchFilesNodeBySelection(const tavelamirra::RemoteSelection& selection) {
    const QStringList parts = splitParts(selection.remotedir());
    if (m_root->childCount() == 0) {
        request(makeTopItem());
        if (m_root->childCount() == 0) {
            if (isDebugLogging()) logDebug(QStringLiteral("_rootItem has no children."));
            return nullptr;
        }
    }
    NodeFileModelItem* current = m_root->child(0);
    for (const QString& part : parts) {
        if (!current->isLoaded()) request(current);
        NodeFileModelItem* next = nullptr;
        for (int i = 0; i < current->childCount(); ++i) {
            NodeFileModelItem* child = current->child(i);
            if (isDebugLogging())
                logDebug(
                    QStringLiteral("[fetchFilesNodeBySelection] child = %1, parts[i] = %2").arg(child->name(), part));
            if (child->name() == part) {
                next = child;
                break;
            }
        }
        if (!next) return nullptr;
        current = next;
    }
    if (!current->isLoaded()) request(current);
    return current;
}

int NodeFileSystemModel::findItem(const QString& path, NodeFileModelItem** item) {
    if (item) *item = nullptr;
    if (m_root->childCount() == 0) return kNotListed;
    NodeFileModelItem* current = m_root->child(0);
    for (const QString& part : splitParts(path)) {
        if (!current->isLoaded()) return kNotListed;
        if (current->childCount() == 0) return kNotPresent;
        NodeFileModelItem* next = nullptr;
        for (int i = 0; i < current->childCount() && !next; ++i)
            if (current->child(i)->name() == part) next = current->child(i);
        if (!next) return kNotPresent;
        current = next;
    }
    if (item) *item = current;
    return kFound;
}

int NodeFileSystemModel::loadItem(NodeFileModelItem* item) {
    if (!item) return kNoItem;
    if (!item->isLoaded()) request(item);
    return 0;
}

}  // namespace Core

#include "moc_NodeFileSystemModel.cpp"
