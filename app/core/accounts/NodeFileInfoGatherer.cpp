// The remote-folder tree's browse worker (see NodeFileInfoGatherer.h).
#include "NodeFileInfoGatherer.h"

#include <QList>
#include <QMetaObject>

#include <vector>

#include "AccountManager.h"
#include "AuthError.h"
#include "FSAccountProvider.h"
#include "FileSystem.h"
#include "FilesFSItem.h"
#include "FilesNodeProvider.h"
#include "ServiceContainer.h"
#include "model/Account.h"
#include "model/CoreServices.h"
#include "model/Exceptions.h"
#include "model/FSFileRepresentation.h"
#include "model/NodeBrowseRequest.h"
#include "model/NodeBrowseResponse.h"
#include "qk/Localisation.h"
#include "syncmgmt/NodeApi.h"
#include "tvmgmt/MaskSecrets.h"

namespace Core {

namespace {

// Whether the manager holds an account of that name. The worker's thread
// may ask: it reads the copies the manager keeps for other threads, never
// its own records.
bool isSavedAccountName(const QString& name) {
    const QSharedPointer<AccountManager> accounts = getAccountManager();
    if (!accounts) return false;
    for (const QVariantMap& copy : accounts->accountCopies())
        if (AccountProperties(copy).name() == name) return true;
    return false;
}
constexpr int kStopping = 13;
const QString kRootPath = QStringLiteral("/");
const QString kNoReadPath = QStringLiteral("/perm-no-read");

// Every line of this worker may carry URLs, access keys or tokens.
QString masked(const QString& text) {
    return QString::fromStdString(Tavela::Foundation::maskSecrets(text.toStdString()));
}
void error(const QString& line) { logError(masked(line)); }
void info(const QString& line) { logInfo(masked(line)); }
void debug(const QString& line) {
    if (isDebugLogging()) logDebug(masked(line));
}
void trace(const QString& line) {
    if (isTraceLogging()) logTrace(masked(line));
}

QString localised(const char* key) {
    return QString::fromStdString(TVLOCAL::format("%s", TVLOCAL::localisation_table_instance().lookup(key).c_str()));
}

// "The server returned the following error: code N" in the user's language.
QString serverErrorWithCode(int code) {
    return localised("The server returned the following error:") + localised(" code") + QLatin1Char(' ') +
           QString::number(code);
}
}  // namespace

// What one listing produced, built off the tree by the worker and applied to
// the item on the model's thread.
struct GathererListing {
    int errorKind = NodeFileModelItem::NoError;
    QString errorDetails;
    std::unique_ptr<FileRepresentation> representation;
    QString displayName;
    bool setFsItem = false;
    std::shared_ptr<Tavela::FileSystem::FSItem> fsItem;
    bool setSyncInfo = false;
    NodeSyncInfo syncInfo;
    std::vector<std::unique_ptr<NodeFileModelItem>> children;
    bool loaded = false;

    void fail(int kind, const QString& details) {
        errorKind = kind;
        errorDetails = details;
    }
    bool failed() const { return errorKind != NodeFileModelItem::NoError || !errorDetails.isEmpty(); }
};

// The queue and the stop flag, shared with the queued attach calls, which
// may run after the worker is gone.
struct NodeFileInfoGatherer::Shared {
    QMutex lock;
    QWaitCondition wake;
    QList<NodeFileModelItem*> queue;
    bool stop = false;

    bool stopped() {
        QMutexLocker hold(&lock);
        return stop;
    }
};

NodeFileInfoGatherer::NodeFileInfoGatherer(std::shared_ptr<Account> account,
                                           const tavelamirra::ConnectionInfo& connection, NodeFileModelItem* /*root*/,
                                           bool synchronous)
    : m_shared(std::make_shared<Shared>()),
      m_connection(connection),
      m_account(std::move(account)),
      m_synchronous(synchronous),
      m_attachContext(new QObject()) {
    m_skipLinkCheck = true;
    trace(QStringLiteral("[NodeFileInfoGatherer]: ctor()"));
}

NodeFileInfoGatherer::~NodeFileInfoGatherer() {
    trace(QStringLiteral("[NodeFileInfoGatherer]: dtor()"));
    stop();
    // On the model's thread, after any attach call already queued there
    // (those find the stop flag set and drop their listing).
    m_attachContext->deleteLater();
}

void NodeFileInfoGatherer::install() {
    setFileInfoGathererFactory([](std::shared_ptr<Account> account, const tavelamirra::ConnectionInfo& connection,
                                  NodeFileModelItem* root, bool synchronous) -> FileInfoGathererBase* {
        return new NodeFileInfoGatherer(std::move(account), connection, root, synchronous);
    });
}

void NodeFileInfoGatherer::setSkipLinkCheck(bool skip) { m_skipLinkCheck = skip; }

int NodeFileInfoGatherer::addRequest(NodeFileModelItem* item) {
    if (!item) return 0;
    if (m_synchronous) {
        if (m_shared->stop) return kStopping;
        m_shared->queue.append(item);
        processRequests();
        return 0;
    }
    QMutexLocker hold(&m_shared->lock);
    if (m_shared->stop) return kStopping;
    const QString path = item->path();
    for (const NodeFileModelItem* queued : m_shared->queue) {
        if (queued->path() == path) {
            trace(QStringLiteral("[NodeFileInfoGatherer]: ignoring %1 when addRequest").arg(path));
            return 0;
        }
    }
    debug(QStringLiteral("[NodeFileInfoGatherer]: addRequest %1").arg(path));
    m_shared->queue.append(item);
    m_shared->wake.wakeAll();
    return 0;
}

void NodeFileInfoGatherer::stop() {
    debug(QStringLiteral("[NodeFileInfoGatherer]: stop"));
    QMutexLocker hold(&m_shared->lock);
    m_shared->stop = true;
    m_shared->queue.clear();
    m_shared->wake.wakeAll();
}

void NodeFileInfoGatherer::handleStart() {
    debug(QStringLiteral("[NodeFileInfoGatherer]: starting"));
    for (;;) {
        {
            QMutexLocker hold(&m_shared->lock);
            if (m_shared->stop) break;
            if (m_shared->queue.isEmpty()) m_shared->wake.wait(&m_shared->lock);
            if (m_shared->stop) break;
        }
        processRequests();
    }
    debug(QStringLiteral("[NodeFileInfoGatherer]: finished"));
    emit finished();
    deleteLater();
}

void NodeFileInfoGatherer::invalidateAccountNodeCaches() {
    if (m_cachesInvalidated) return;
    info(QStringLiteral("[NodeFileInfoGatherer]: invalidate account node caches"));
    using Tavela::FileSystem::FilesNodeProvider;
    using Tavela::Foundation::ServiceLocator;
    // Nodes and tokens are cached per account; this tree starts afresh.
    // The provider keys its caches by the account's identifier.
    if (m_account && ServiceLocator::isRegistered<FilesNodeProvider>()) {
        if (auto provider = ServiceLocator::resolveNamed<FilesNodeProvider>())
            provider->invalidateAccount(m_account->id().toStdString());
    }
    m_cachesInvalidated = true;
}

void NodeFileInfoGatherer::processRequests() {
    NodeFileModelItem* item = nullptr;
    {
        // In the synchronous mode nothing else touches the queue.
        QMutexLocker hold(m_synchronous ? nullptr : &m_shared->lock);
        if (m_shared->queue.isEmpty()) return;
        item = m_shared->queue.first();
    }
    invalidateAccountNodeCaches();

    // The item's error is cleared with the listing's result: a listing
    // starts without error.
    auto listing = std::make_shared<GathererListing>();
    try {
        if (item->isCloud())
            processRequestFileSync(item, *listing);
        else
            processRequest(item, *listing);
    } catch (const common::CurlException& e) {
        error(QStringLiteral("CurlException, code: %1, user message:%2").arg(e.code()).arg(e.message()));
        listing->fail(NodeFileModelItem::CurlError, serverErrorWithCode(e.code()));
    } catch (const Exception& e) {
        error(QStringLiteral("Exception, code: %1, user message:%2").arg(e.code()).arg(e.message()));
        listing->fail(NodeFileModelItem::errorKindFromMessage(e.message()), serverErrorWithCode(e.code()));
    } catch (const Tavela::Foundation::AuthError& e) {
        error(QStringLiteral("AuthError, code: %1, message:%2").arg(e.code()).arg(QString::fromUtf8(e.what())));
        listing->fail(NodeFileModelItem::AuthenticationError, localised("Invalid credentials."));
    } catch (const Tavela::Foundation::AppError& e) {
        const QString message = QString::fromUtf8(e.what());
        error(QStringLiteral("AppError: code:%1, message:%2").arg(e.code()).arg(message));
        listing->fail(
            NodeFileModelItem::errorKindFromMessage(message),
            localised("The server returned the following error:") + QLatin1Char(' ') + QString::number(e.code()));
    } catch (...) {
        error(QStringLiteral("[NodeFileInfoGatherer]: found unknown exception and rethrow."));
        throw;
    }

    if (m_shared->stopped()) return;
    const QString path = item->path();
    if (listing->failed())
        error(QStringLiteral("[NodeFileInfoGatherer]: found error for item: %1, details: %2")
                  .arg(path, listing->errorDetails));
    {
        QMutexLocker hold(m_synchronous ? nullptr : &m_shared->lock);
        if (!m_shared->queue.isEmpty() && m_shared->queue.first() == item) m_shared->queue.removeFirst();
    }
    debug(QStringLiteral("[NodeFileInfoGatherer]: finished processRequests parent: %1").arg(path));

    if (m_synchronous) {
        attach(item, *listing);
        return;
    }
    // The item belongs to the model's thread: it takes the listing there.
    std::shared_ptr<Shared> shared = m_shared;
    QMetaObject::invokeMethod(
        m_attachContext,
        [this, shared, item, listing]() {
            // stop is called on this thread too, before the tree goes.
            if (shared->stopped()) return;
            attach(item, *listing);
        },
        Qt::QueuedConnection);
}

void NodeFileInfoGatherer::attach(NodeFileModelItem* item, GathererListing& listing) {
    item->setErrorKind(listing.errorKind);
    item->setErrorDetails(listing.errorDetails);
    if (listing.representation) item->setFileRepresentation(*listing.representation);
    if (!listing.displayName.isEmpty()) item->setDisplayName(listing.displayName);
    if (listing.setFsItem) item->setFsItem(listing.fsItem);
    if (listing.setSyncInfo) item->setSyncInfo(listing.syncInfo);
    for (auto& child : listing.children) item->appendChild(child.release());
    listing.children.clear();
    if (listing.loaded) item->setLoaded(true);

    if (listing.errorDetails.isEmpty()) {
        emit filesDiscovered(item);
    } else {
        error(QStringLiteral("[NodeFileInfoGatherer]: signal browseError with ") + listing.errorDetails);
        emit browseError(listing.errorDetails, item);
    }
}

void NodeFileInfoGatherer::processRequest(NodeFileModelItem* parent, GathererListing& out) {
    const QString path = parent->path();
    debug(QStringLiteral("[NodeFileInfoGatherer]: processRequest parent: %1").arg(path));
    if (!parent->fileRepresentation().isContainer()) return;
    if (path == kRootPath) debug(QStringLiteral("[NodeFileInfoGatherer]: Found /"));
    if (path == kNoReadPath) debug(QStringLiteral("[NodeFileInfoGatherer]: Found /perm-no-read"));

    NodeBrowseRequest request;
    request.setPath(path);
    request.setSort(NodeBrowseRequest::SortByPath);
    request.setFilterTypes(QStringList{QStringLiteral("directory"), QStringLiteral("symbolic_link")});

    // busyEnd follows busyStart however the call ends.
    emit busyStart();
    struct BusyEnd {
        NodeFileInfoGatherer* self;
        ~BusyEnd() { emit self->busyEnd(); }
    } busyEnd{this};

    NodeBrowseResponse response;
    try {
        // A tree made on the GUI thread leaves the sign-on to this thread.
        m_connection.completeSignOn();
        response = NodeApi::browse(m_connection, request);
    } catch (const ApplicationException& e) {
        // The JSON request function turns an answer's "error" object into
        // this exception before the answer is read: it is the answer's
        // error part.
        node::NodeError part;
        part.setData(QVariantMap{{QStringLiteral("code"), e.code()}, {QStringLiteral("user_message"), e.message()}});
        out.fail(NodeFileModelItem::HttpResponseError, part.message());
        return;
    }
    if (response.hasError()) {
        out.fail(NodeFileModelItem::HttpResponseError, response.errorText());
        return;
    }
    QString name = parent->name();
    if (response.self().type() != FileRepresentation::Invalid) {
        out.representation = std::make_unique<FileRepresentation>(response.self());
        name = response.self().name();
    }
    if (response.itemCount() == request.count() && response.totalCount() > request.count())
        out.displayName =
            QStringLiteral("%1 [only first %2 subdirectories displayed]").arg(name).arg(response.itemCount());
    // The children point at their parent but are not in the tree until the
    // model's thread appends them.
    for (const auto& file : response.items()) {
        if (!file->isContainer()) continue;
        auto child = std::make_unique<NodeFileModelItem>(parent, parent->isCloud(), parent->isShares2());
        child->setFileRepresentation(*file);
        out.children.push_back(std::move(child));
    }
    out.loaded = true;
}

namespace {
const std::string kContainerFs = "fls_container";
const std::string kFilesFs = "fls";
const std::string kPackages = "Packages";
const std::string kFilesFolder = "Files";
const std::string kAccountMissing = "Account missing";

std::string typeOf(const std::shared_ptr<Tavela::FileSystem::FSItem>& item) {
    return item ? item->type() : std::string();
}

bool isPackagesFolder(const Tavela::FileSystem::FSItem& item) {
    return item.parentFileSystem() == kContainerFs && item.name() == kPackages && item.type() == "container";
}

QString childPath(const QString& parent, const std::string& name) {
    const QString child = QString::fromStdString(name);
    // The account root is "/": its children are "/<name>", not "//<name>".
    return parent.endsWith(QLatin1Char('/')) ? parent + child : parent + QLatin1Char('/') + child;
}

// The list options of every listing of this worker: page 1 of up to 1000,
// all four flags on.
Tavela::FileSystem::ListOptions listOptions() {
    Tavela::FileSystem::ListOptions options;
    options.page = 1;
    options.perPage = 1000;
    options.forceRefresh = true;
    options.refreshIfExpired = true;
    options.prefetchDetails = true;
    options.prefetchInParallel = true;
    return options;
}

bool nodeCanSync(const QVariantMap& info) {
    for (const QVariant& entry : info.value(QStringLiteral("capabilities")).toList()) {
        const QVariantMap capability = entry.toMap();
        if (capability.value(QStringLiteral("name")).toString() == QLatin1String("sync") &&
            capability.value(QStringLiteral("value")).toString() == QLatin1String("true"))
            return true;
    }
    return false;
}
}  // namespace

bool NodeFileInfoGatherer::collectTopSyncableNodeInfo(NodeFileModelItem* item) {
    using Tavela::FileSystem::FilesFSItem;
    using Tavela::FileSystem::FilesNodeProvider;
    using Tavela::Foundation::ServiceLocator;
    auto files = std::dynamic_pointer_cast<FilesFSItem>(item->fsItem());
    if (!files) {
        error(QStringLiteral("[NodeFileInfoGatherer] model fs item is not a FilesFSItem"));
        return false;
    }
    const QString key = QString::fromStdString(files->getProp("target_node_id"));
    NodeSyncInfo sync = item->syncInfo();
    auto cached = m_syncCache.constFind(key);
    if (item->isLink() && cached != m_syncCache.constEnd()) {
        sync = cached.value();
    } else {
        const std::string account = files->accountId();
        std::shared_ptr<FilesNodeProvider> provider;
        if (ServiceLocator::isRegistered<FilesNodeProvider>())
            provider = ServiceLocator::resolveNamed<FilesNodeProvider>();
        auto token = provider ? provider->getNodeToken(account, key.toStdString()) : nullptr;
        auto node = provider ? provider->getNode(account, key.toStdString()) : nullptr;
        if (!token || !node) {
            sync.syncable = false;
            sync.reason = localised("Node not syncable");
            m_syncCache.insert(key, sync);
            if (!token)
                error(QStringLiteral(
                    "[NodeFileInfoGatherer] NodeFileInfoGatherer::collectTopSyncableNodeInfo found null token."));
            if (!node)
                error(QStringLiteral(
                    "[NodeFileInfoGatherer] NodeFileInfoGatherer::collectTopSyncableNodeInfo found null node."));
            item->setSyncInfo(sync);
            return false;
        }
        sync.accessToken = QString::fromStdString(token->accessToken);
        sync.nodeHost = QString::fromStdString(node->host);
        sync.nodeUrl = QString::fromStdString(node->url);
        sync.nodeId = QString::fromStdString(node->id);
        sync.accessKey = QString::fromStdString(node->accessKey);

        QString reason;
        try {
            NodeApi api;
            if (!nodeCanSync(api.info(sync.nodeUrl, QString(), QString(), sync.accessToken, sync.accessKey)))
                reason = localised("Node Api returns non-syncable.");
        } catch (const Tavela::Foundation::AuthError& e) {
            reason = QStringLiteral("AuthError: code:%1, message:%2").arg(e.code()).arg(QString::fromUtf8(e.what()));
        } catch (const Tavela::Foundation::AppError& e) {
            reason = QStringLiteral("AppError: code:%1, message:%2").arg(e.code()).arg(QString::fromUtf8(e.what()));
        } catch (const Exception& e) {
            reason = QStringLiteral("Core::Exception: code:%1, message:%2").arg(e.code()).arg(e.message());
        }
        if (!reason.isEmpty())
            error(QStringLiteral("[NodeFileInfoGatherer]: Node not syncable for %1, due to %2")
                      .arg(item->path(), reason));
        sync.syncable = reason.isEmpty();
        sync.reason = sync.syncable ? QString() : localised("Node not syncable");
        m_syncCache.insert(key, sync);
    }
    sync.fileId = QString::fromStdString(files->getProp("target_id"));
    item->setSyncInfo(sync);
    return sync.syncable;
}

std::shared_ptr<Tavela::FileSystem::FSItem> NodeFileInfoGatherer::workspaceFilesFolder(
    Tavela::FileSystem::FileSystem& fs, NodeFileModelItem* workspace,
    const std::shared_ptr<Tavela::FileSystem::FSItem>& item, GathererListing& out) {
    Tavela::FileSystem::ListOptions options = listOptions();
    const QString path = workspace->path();
    for (const auto& child : fs.list(item, options)) {
        if (!child) continue;
        if (isPackagesFolder(*child)) {
            info(QStringLiteral("[NodeFileInfoGatherer]: Packages is filtered:%1").arg(childPath(path, child->name())));
            continue;
        }
        // The home folder is listed by the workspace's own handler.
        if (child->parentFileSystem() != kContainerFs || child->type() != "folder" || child->name() != kFilesFolder)
            continue;
        // A stand-in item for the check only; it never enters the tree.
        NodeFileModelItem probe(workspace, workspace->isCloud(), workspace->isShares2());
        probe.setFsItem(child);
        probe.setFileRepresentation(FSFileRepresentation(child, childPath(path, child->name())));
        const bool syncable = collectTopSyncableNodeInfo(&probe);
        out.setSyncInfo = true;
        out.syncInfo = probe.syncInfo();
        if (!syncable) {
            info(QStringLiteral("[NodeFileInfoGatherer]: Files: host:%1 not syncable for item %2, due to %3")
                     .arg(out.syncInfo.nodeHost, probe.path(), out.syncInfo.reason));
            out.fail(NodeFileModelItem::NodeNotSyncable, out.syncInfo.reason);
        }
        return child;
    }
    info(QStringLiteral("[NodeFileInfoGatherer]: cannot find Files or Packages node for workspace %1").arg(path));
    return nullptr;
}

void NodeFileInfoGatherer::processRequestFileSync(NodeFileModelItem* parent, GathererListing& out) {
    using Tavela::Foundation::ServiceLocator;
    const QString path = parent->path();
    debug(QStringLiteral("[NodeFileInfoGatherer]: processRequestFileSync parent: %1").arg(path));
    if (!parent->fileRepresentation().isContainer()) return;
    if (path == kRootPath) debug(QStringLiteral("[NodeFileInfoGatherer]: Found /"));
    if (path == kNoReadPath) debug(QStringLiteral("[NodeFileInfoGatherer]: Found /perm-no-read"));

    // The container's error when the remote file system is not there.
    auto fs = ServiceLocator::resolveNamed<Tavela::FileSystem::FileSystem>();
    const QString accountName = m_account ? m_account->name() : QString();
    if (!m_fsHandle) {
        // The synchronous and the threaded tree of one account keep apart.
        const QString suffix = m_synchronous ? QStringLiteral("_sync") : QStringLiteral("_async");
        m_fsHandle = fs->getRoot((accountName + suffix).toStdString());
    }

    emit busyStart();
    struct BusyEnd {
        NodeFileInfoGatherer* self;
        ~BusyEnd() { emit self->busyEnd(); }
    } busyEnd{this};

    std::shared_ptr<Tavela::FileSystem::FSItem> fsItem = parent->fsItem();
    if (path == kRootPath) {
        // An account still being set up is not in the manager yet: the file
        // system reaches it as the provisional account.
        if (m_account && !isSavedAccountName(accountName)) {
            const auto provider = std::dynamic_pointer_cast<FSAccountProvider>(
                ServiceLocator::resolveNamed<Tavela::FileSystem::AccountProvider>());
            if (provider) provider->setProvisionalAccount(m_account);
        }
        Tavela::FileSystem::ListOptions options = listOptions();
        std::shared_ptr<Tavela::FileSystem::FSItem> account;
        for (const auto& child : fs->list(m_fsHandle, options))
            if (child && QString::fromStdString(child->name()) == accountName) account = child;
        if (!account) {
            out.fail(NodeFileModelItem::AccountMissing, QString::fromStdString(kAccountMissing));
            error(QStringLiteral("[NodeFileInfoGatherer]: error: Account missing for account:%1").arg(accountName));
            return;
        }
        out.setFsItem = true;
        out.fsItem = account;
        out.representation = std::make_unique<FSFileRepresentation>(account, kRootPath);
        fsItem = account;
    }
    if (!fsItem) return;

    const bool workspace = typeOf(fsItem) == "workspace";
    std::shared_ptr<Tavela::FileSystem::FSItem> toList = fsItem;
    if (workspace) toList = workspaceFilesFolder(*fs, parent, fsItem, out);
    if (out.failed() || !toList) return;

    Tavela::FileSystem::ListOptions options = listOptions();
    const auto children = fs->list(toList, options);
    QStringList seen;
    for (const auto& child : children) {
        if (!child) continue;
        const QString name = QString::fromStdString(child->name());
        if (seen.contains(name) && workspace) {
            out.fail(NodeFileModelItem::DuplicatedChild,
                     localised("Duplicated folder name: ") + name +
                         localised(". Please check your Files workspace and rename one of the folders."));
            return;
        }
        seen.append(name);
    }
    for (const auto& child : children) {
        if (!child) continue;
        const QString childAt = childPath(path, child->name());
        if (!m_skipLinkCheck && child->type() == "link" && !child->isValid()) {
            info(QStringLiteral("[NodeFileInfoGatherer]: found invalid link:%1").arg(childAt));
            continue;
        }
        if (isPackagesFolder(*child)) {
            info(QStringLiteral("[NodeFileInfoGatherer]: Packages is filtered:%1").arg(childAt));
            continue;
        }
        if (child->parentFileSystem() == kFilesFs && child->type() == "file") {
            info(QStringLiteral("[NodeFileInfoGatherer]: File are filtered:%1").arg(childAt));
            continue;
        }
        auto made = std::make_unique<NodeFileModelItem>(parent, parent->isCloud(), parent->isShares2());
        made->setFsItem(child);
        made->setFileRepresentation(FSFileRepresentation(child, childAt));
        if (made->isWorkspace() || !(made->isAccountOrWorkspace() || made->isLink()) ||
            collectTopSyncableNodeInfo(made.get())) {
            out.children.push_back(std::move(made));
            continue;
        }
        const NodeSyncInfo sync = made->syncInfo();
        info(QStringLiteral("[NodeFileInfoGatherer]: Files: host:%1 not syncable for item %2, due to %3")
                 .arg(sync.nodeHost, childAt, sync.reason));
        if (made->isAccountOrWorkspace()) out.fail(NodeFileModelItem::NodeNotSyncable, sync.reason);
    }
    if (!out.failed()) out.loaded = true;
}

}  // namespace Core

#include "moc_NodeFileInfoGatherer.cpp"
