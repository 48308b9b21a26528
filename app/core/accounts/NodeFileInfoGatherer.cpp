// The remote-folder tree's browse worker (see NodeFileInfoGatherer.h).
#include "NodeFileInfoGatherer.h"

#include <QList>
#include <QMetaObject>

#include <vector>

#include "AuthError.h"
#include "FSFileRepresentation.h"
#include "FilesNodeProvider.h"
#include "NodeBrowseResponse.h"
#include "ServiceContainer.h"
#include "model/Account.h"
#include "model/CoreServices.h"
#include "model/Exceptions.h"
#include "qk/Localisation.h"
#include "syncmgmt/NodeApi.h"
#include "syncmgmt/NodeBrowseRequest.h"
#include "tvmgmt/MaskSecrets.h"

namespace Core {

namespace {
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
                                           const tavelamirra::ConnectionInfo& connection, NodeFileModelItem* root,
                                           bool synchronous)
    : m_shared(std::make_shared<Shared>()),
      m_connection(connection),
      m_root(root),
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
    if (m_account && ServiceLocator::isRegistered<FilesNodeProvider>()) {
        if (auto provider = ServiceLocator::resolveNamed<FilesNodeProvider>())
            provider->invalidateAccount(m_account->name().toStdString());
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

void NodeFileInfoGatherer::processRequestFileSync(NodeFileModelItem* parent, GathererListing& out) {
    (void)parent;
    (void)out;
}

}  // namespace Core
