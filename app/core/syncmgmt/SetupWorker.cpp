// tavelamirra::SetupWorker (see SetupWorker.h).
#include "SetupWorker.h"

#include <QMetaObject>

#include <functional>
#include <memory>

#include "LogAddress.h"
#include "NodeApi.h"
#include "Registry.h"
#include "SyncModule.h"
#include "SyncQueueManager.h"
#include "SyncSetupCalls.h"
#include "SyncTask.h"
#include "model/Account.h"
#include "model/AccountProperties.h"
#include "model/ConnectionInfo.h"
#include "model/CoreServices.h"
#include "model/Exceptions.h"
#include "model/NodeBrowseRequest.h"
#include "model/NodeBrowseResponse.h"
#include "model/SyncProperties.h"
#include "qk/Localisation.h"
#include "qk/Utils.h"
#include "tvplatform/tv_dir.h"
#include "tvplatform/tv_vars.h"

namespace tavelamirra {

namespace {

using Tav::Core::Utils;

// The sync error types of a set-up that the core's list does not name.
constexpr int kServerError = 93002;
// Given for HTTP 401 alone; an HttpException with another status gets kServerError, and the two
// also differ in the recoverable flag.
constexpr int kBadCredentials = 93003;
// Set by checkSyncPermissions when the listing worked but the folder's own permissions do not
// cover the task's direction.
constexpr int kPermissionDenied = 93008;
constexpr int kHttpUnauthorized = 401;
// validateSelections compares the code of a failed listing with this to tell a missing folder,
// which goes to m_notFound, from a failure that goes to the error table.
constexpr int kHttpNotFound = 404;
// The shares2 folder whose rename permission is not asked for.
constexpr int kShares2RenameFreeDepth = 4;

// Compared without regard to case with the message of a failed listing. A match on a readable
// selection keeps that selection instead of making it an error.
const QString kInsufficientPermissions = QStringLiteral("insufficient permissions");

// The text goes in as the argument of "%s", so a percent sign inside it is not read as a format
// directive.
QString setupLocalised(const char* key) { return QString::fromStdString(TVLOCAL::format("%s", key)); }

QString remoteDirectoryContext(const QString& remotedir) {
    return QString::fromStdString(TVLOCAL::format("remote directory: %s", remotedir.toUtf8().constData()));
}

// Runs fn on the thread of owner and waits for it; at once when the caller
// is already there (a blocking call onto one's own thread would deadlock).
void onThreadOf(QObject* owner, const std::function<void()>& fn) {
    // A null owner also runs fn on the caller's thread, so fn must check the owner itself, as the
    // look-up in run() does with its module.
    if (!owner || owner->thread() == QThread::currentThread()) {
        fn();
        return;
    }
    // The wait is what lets callers capture locals by reference: they are still alive while fn
    // runs, and what fn wrote can be read on return. The owner's thread must be running its event
    // loop, or this call does not come back.
    QMetaObject::invokeMethod(owner, fn, Qt::BlockingQueuedConnection);
}

// Runs call; an exception of a Node API call becomes the sync error of its
// kind, which replaces error whole. False after an exception.
template <typename Call>
bool guarded(Call&& call, SyncError& error) {
    // Handlers are tried from top to bottom, so the std::exception one has to stay last; placed
    // higher it would take the exceptions derived from it and lose their kind.
    try {
        call();
        // True says only that nothing was thrown. A call may set error itself and return normally,
        // so callers still look at error.type().
        return true;
    } catch (const common::CurlException& e) {
        error = SyncError(SyncError::ConnectionFailed, e, QString(), QString(), QString(), e.isRecoverable());
    } catch (const Core::HttpException& e) {
        // Example: status 401 gives kBadCredentials with the recoverable flag false, while 500
        // gives kServerError with the flag true.
        const bool unauthorized = e.code() == kHttpUnauthorized;
        error =
            SyncError(unauthorized ? kBadCredentials : kServerError, e, QString(), QString(), QString(), !unauthorized);
    } catch (const Core::Exception& e) {
        error = SyncError(SyncError::ConfigureFailed, e, QString(), QString(), QString(), false);
    } catch (const std::exception& e) {
        // Nothing of a set-up may leave the worker's thread as an exception.
        error = SyncError(SyncError::ConfigureFailed, QString::fromUtf8(e.what()), 0, QString(), QString(), QString(),
                          false);
    }
    return false;
}

// The error form of the Files road.
SyncError filesError(const char* key, const QString& remotedir) {
    // Here key is itself the format string and must hold exactly one %s, which takes the folder.
    const QString text = QString::fromStdString(TVLOCAL::format(key, remotedir.toUtf8().constData()));
    return SyncError(SyncError::ConfigureFailed, text, 0, QString(), QString(), QString(), false);
}

const char* const kFolderGone =
    "The folder: %s is no longer available. Go to the Didez \"Sync Settings\" dialog and select a different remote "
    "folder";
const char* const kFolderInError = "The folder %s is no longer available. Go to Tavela Files and resolve the errors.";

// A selection's folder as the user reads it: without a trailing separator.
QString shownDir(const RemoteSelection& selection) {
    // The loop stops at one character, so "/" stays "/", while "/a/b//" becomes "/a/b".
    QString dir = selectionDir(selection);
    while (dir.size() > 1 && (dir.endsWith(QLatin1Char('/')) || dir.endsWith(QLatin1Char('\\')))) dir.chop(1);
    return dir;
}

// Selection equality on the stored folder text: the member form of a
// selection read back from the properties may differ by a trailing "/".
bool sameSelection(const RemoteSelection& a, const RemoteSelection& b) {
    // The include list and the three permission flags count too: the same folder with another
    // include list or a changed permission is a different selection, and cleanLocalDirectory then
    // treats the previous one as no longer current.
    return shownDir(a) == shownDir(b) && a.include() == b.include() && a.readable() == b.readable() &&
           a.syncable() == b.syncable() && a.writeable() == b.writeable();
}

bool isCurrent(const RemoteSelection& selection, const QList<RemoteSelection>& current) {
    for (const RemoteSelection& c : current)
        if (sameSelection(selection, c)) return true;
    return false;
}

// The access token is the only field tested; a record without one cannot give the bearer token
// that buildFilesTransferSpec writes.
bool isValid(const Core::NodeSyncInfo& info) { return !info.accessToken.isEmpty(); }

// Whether the remote folder names a folder strictly below the local one.
bool isCleanableSelection(const QString& remotedir) {
    // The test looks at each path part and does not resolve the path, so "a/../b" is refused
    // although it would end up inside. A path without parts is the local folder itself and is
    // refused as well.
    const QStringList parts = Utils::splitPath(remotedir);
    if (parts.isEmpty()) return false;
    for (const QString& part : parts)
        if (part == QLatin1String(".") || part == QLatin1String("..")) return false;
    return true;
}

}  // namespace

// m_home is the constructing thread. handleStart() moves the worker back there, so the constructor
// has to run on the thread where the results are to be read.
SetupWorker::SetupWorker(const QVariantMap& syncMap, std::shared_ptr<Core::Account> account,
                         const QList<RemoteSelection>& selections)
    : m_syncMap(syncMap), m_account(std::move(account)), m_selections(selections), m_home(QThread::currentThread()) {
    // A queued delivery of finished() has to copy its pointer argument by type name, which Qt can
    // do only for a registered metatype.
    qRegisterMetaType<tavelamirra::SetupWorker*>("tavelamirra::SetupWorker*");
    if (Core::isTraceLogging())
        Core::logTrace(QStringLiteral("[SetupWorker]::SetupWorker() [this=%1] Constructing").arg(logAddress(this)));
}

SetupWorker::~SetupWorker() {
    if (Core::isTraceLogging())
        Core::logTrace(QStringLiteral("[SetupWorker]::~SetupWorker() [this=%1] Destructing").arg(logAddress(this)));
    // m_handled is set by the task through setHandled(). Without this test the queue place would
    // be given back twice, once by the task and once here.
    if (m_handled || !m_account) return;
    // No task took the result: the place this set-up held goes back here.
    if (auto manager = SyncQueueManager::registered()) manager->setupWorkerFinished(m_account->id());
}

void SetupWorker::handleStart() {
    emit started();
    run();
    // Home first, so the deletion below runs where the results are read,
    // after the task's queued handling of finished.
    moveToThread(m_home);
    // Slots are called in the order they were connected, so connecting this late posts the
    // deletion behind the handlers connected before the start.
    connect(this, &SetupWorker::finished, this, &QObject::deleteLater, Qt::QueuedConnection);
    if (Core::isDebugLogging())
        Core::logDebug(QStringLiteral("[SetupWorker]::_start() [account=%1] emit finished")
                           .arg(m_account ? m_account->name() : QString()));
    // This must stay the last statement: once the signal is posted, the home thread may handle it
    // and delete the worker, so no member may be touched afterwards.
    emit finished(this);
}

void SetupWorker::run() {
    // Without an account the three tables stay empty, but handleStart() still emits finished() and
    // the worker is still deleted.
    if (!m_account) return;
    // Both property objects are built for this run. The roads below narrow sync to one selection
    // at a time, and m_syncMap must not change with it because syncMap() hands it out afterwards.
    auto account = std::make_shared<Core::AccountProperties>(m_account->properties()->values());
    auto sync = std::make_shared<SyncProperties>(m_syncMap);
    // Only this run's copy: the task's own properties keep "reset_once".
    if (sync->resetOnce()) sync->setReset(true);

    if (account->isCloudHost()) {
        // This shared pointer is held until setupFilesSync returns, so the raw pointer passed to
        // it stays valid even if the module lets go of the task meanwhile.
        QSharedPointer<SyncTask> task;
        const QSharedPointer<SyncModule> module = Core::getSyncModule();
        onThreadOf(module.data(), [&] {
            if (module) task = module->findTaskForAccount(account->id());
        });
        // This case is only logged: no selection gets a start spec or an error, so the tables
        // reach the reader empty.
        if (!task)
            Core::logError(QStringLiteral("[SetupWorker]::_start() error: unable to find account id[ account name=%1 "
                                          "account id = %2]")
                               .arg(account->name(), account->id()));
        else
            setupFilesSync(account, sync, task.data());
    } else {
        setupNodeSync(account, sync);
    }

    if (Core::isDebugLogging()) {
        Core::logDebug(QStringLiteral("[SetupWorker]::_start() [account=%1] startSpec results:").arg(account->name()));
        for (auto it = m_startSpecs.constBegin(); it != m_startSpecs.constEnd(); ++it)
            Core::logDebug(QStringLiteral("[SetupWorker]::_start() startSpec: [localdir=%1 session=%2 name=%3]")
                               .arg(it.value().localdir(), it.value().description(),
                                    Core::shortId(it.value().value(QStringLiteral("name")).toString())));
    }
    for (auto it = m_errors.constBegin(); it != m_errors.constEnd(); ++it)
        Core::logError(QStringLiteral("[SetupWorker]::_start() error: [remote=%1 error=%2]")
                           .arg(QString::fromUtf8(it.key().toJson()), it.value().message()));
}

// ------------------------------------------------------------ Node road

void SetupWorker::setupNodeSync(const std::shared_ptr<Core::AccountProperties>& account,
                                const std::shared_ptr<SyncProperties>& sync) {
    m_errors.clear();
    // A copy, because validateSelections replaces the list with the selections it accepted, while
    // selections() must go on returning what the worker was given.
    QList<RemoteSelection> working = m_selections;
    m_errors = validateSelections(working, account, sync);
    // One request is made for each selection, so a refusal or an exception stays with its own
    // folder and the others are still set up.
    for (const RemoteSelection& selection : working) {
        // The request and the start spec are both built from sync, so it has to name this
        // selection before either is made.
        sync->setRemoteSelection({selection});
        SyncError error;
        SetupResponse response;
        const bool built = guarded(
            [&] {
                const SetupRequest request = setupRequestFrom(sync, account);
                // requestSyncSetup catches its own exceptions and reports through error, hence the
                // type test that follows. The outer guard is there for building the request and
                // the start specs.
                response = requestSyncSetup(request, error, account, selection);
                if (error.type() != SyncError::NoError) return;
                for (const node::TransferSpec& spec : response.transferSpecs())
                    m_startSpecs.insert(selection, startSpecFrom(spec, sync, QStringList()));
            },
            error);
        // Needed only after an exception, since guarded() replaces the error with one that has no
        // account name. Errors returned by requestSyncSetup already carry it.
        if (!built) error.setAccount(account->name());
        if (error.type() == SyncError::NoError) continue;
        // An exception while a later spec is being built can leave an earlier one in the table.
        // Removing it keeps the selection from being reported as both set up and failed.
        m_startSpecs.remove(selection);
        error.setContext(QStringLiteral("%1: %2").arg(setupLocalised("remote directory"), shownDir(selection)));
        m_errors.insert(selection, error);
    }
}

// Rewrites selections in place to those that may be set up. The rest go to the returned errors or
// to m_notFound, except an item that is not a folder, which is dropped from the list without an
// entry.
QHash<RemoteSelection, SyncError> SetupWorker::validateSelections(
    QList<RemoteSelection>& selections, const std::shared_ptr<Core::AccountProperties>& account,
    const std::shared_ptr<SyncProperties>& sync) {
    QHash<RemoteSelection, SyncError> errors;
    const ConnectionInfo connection = ConnectionInfo::fromAccount(*account);
    const QString host = QUrl(connection.url).host(QUrl::FullyDecoded);
    const bool shares2 = account->isShares2();
    QList<RemoteSelection> kept;
    for (const RemoteSelection& selection : selections) {
        // Filled in beforehand because checkSyncPermissions copies the account and host from it
        // into a refusal. An exception in the listing replaces it whole.
        SyncError error(SyncError::NoError, QString(), 0, account->name(), host, QString(), false);
        // One listing of the selected folder itself: its own record and
        // permissions are what the checks below need.
        Core::NodeBrowseRequest request;
        request.setPath(selection.remotedir());
        request.setCount(1);
        request.setFilterTypes(QStringList{QStringLiteral("directory"), QStringLiteral("symbolic_link")});
        Core::FileRepresentation file;
        const bool listed = guarded(
            [&] {
                const Core::NodeBrowseResponse response = Core::NodeApi::browse(connection, request);
                file = response.self();
            },
            error);
        if (!listed) {
            // The server's word that the folder is not there: dropped, and
            // its session with it.
            if (error.code() == kHttpNotFound) {
                Core::logInfo(QStringLiteral("[SetupWorker]: remote folder not found: %1").arg(selection.remotedir()));
                m_notFound.append(selection);
                continue;
            }
            error.setContext(remoteDirectoryContext(shownDir(selection)));
            // The folder can be read but not listed, so there is no server record to check. The
            // selection goes on as it was stored, without the permission check or a rebuild by
            // makeSelection.
            if (selection.readable() && error.message().compare(kInsufficientPermissions, Qt::CaseInsensitive) == 0)
                kept.append(selection);
            else
                errors.insert(selection, error);
            continue;
        }
        // When the answer has no usable record of the folder, the requested path stands in for it.
        // The type may stay Invalid, which the folder test below accepts on purpose.
        if (file.path().isEmpty() || file.type() == Core::FileRepresentation::Invalid)
            file.setPath(selection.remotedir());
        if (Core::isDebugLogging())
            Core::logDebug(QStringLiteral("[SetupWorker]: selected item absolute path: ") + file.path());
        const bool folder = file.type() == Core::FileRepresentation::Invalid || file.isDirectory(true) ||
                            file.type() == Core::FileRepresentation::Container;
        if (!folder) continue;
        // The root has no parts and counts as 1. "/a/b/c" has three parts and counts as 4, which
        // equals kShares2RenameFreeDepth.
        const int ancestors = Utils::splitPath(file.path()).size() + 1;
        if (!checkSyncPermissions(file, ancestors, shares2, sync->direction(), error)) {
            error.setContext(remoteDirectoryContext(shownDir(selection)));
            errors.insert(selection, error);
            if (Core::isDebugLogging())
                Core::logDebug(
                    QStringLiteral("[SetupWorker]: failed to validate sync permissions=%1").arg(file.toString()));
            continue;
        }
        // Path and permissions are taken afresh from the server's record. The include list is the
        // user's choice and is not in that record, so it is carried over by hand.
        RemoteSelection made = makeSelection(file, shares2);
        made.setInclude(selection.include());
        kept.append(made);
        if (Core::isDebugLogging())
            Core::logDebug(QStringLiteral("[SetupWorker]: selection=%1").arg(QString::fromUtf8(selection.toJson())));
    }
    selections = kept;
    return errors;
}

bool SetupWorker::checkSyncPermissions(const Core::FileRepresentation& file, int ancestors, bool shares2, int direction,
                                       SyncError& error) {
    const bool view = file.isViewable();
    const bool edit = file.isEditable();
    // An exact match, not a limit: folders at depth 3 or 5 still need the rename permission.
    const bool renameFree = ancestors == kShares2RenameFreeDepth;
    // The base rule for every direction: view, or edit together with delete. The switch only
    // narrows it, so a direction it does not name is judged by this line alone.
    bool allowed = view || (edit && file.isDeletable());
    switch (direction) {
    case SyncProperties::Bidi:
        // Without shares2, edit with view passes and so does edit with delete; view alone fails.
        allowed = allowed && edit;
        if (shares2)
            allowed =
                allowed && file.canMakeDirectory() && file.isReadable() && view && (renameFree || file.isRenamable());
        break;
    // View is required outright here, so edit with delete, enough for the base rule, does not
    // allow a pull.
    case SyncProperties::Pull: allowed = allowed && view && (!shares2 || file.isReadable()); break;
    case SyncProperties::Push:
        // A push can do without view when the folder is both editable and deletable.
        allowed = allowed && edit;
        if (shares2) allowed = allowed && file.canMakeDirectory() && (renameFree || file.isRenamable());
        break;
    default: break;
    }
    if (allowed) return true;
    // The new error is built in full before the assignment, so reading the old fields here is
    // sound. The caller's message, code, account and host are kept, and the type, context and
    // recoverable flag are replaced.
    error = SyncError(kPermissionDenied, error.message(), error.code(), error.account(), error.host(),
                      remoteDirectoryContext(file.path()), false);
    return false;
}

// Brings two kinds of failure into error: an exception of the call, and an answer that arrives but
// reports an error of its own. After an exception the returned response is still the empty one.
SetupResponse SetupWorker::requestSyncSetup(const SetupRequest& request, SyncError& error,
                                            const std::shared_ptr<Core::AccountProperties>& account,
                                            const RemoteSelection& selection) {
    SetupResponse response;
    guarded(
        [&] {
            SetupResponse answer = Core::NodeApi::syncSetup(request.connectionInfo(), request);
            response = answer;
        },
        error);
    // The type is tested first so that an error already set by the exception handling is not
    // overwritten.
    if (error.type() == SyncError::NoError && response.hasError())
        error = SyncError(SyncError::ConfigureFailed, response.error().userMessage(), response.error().code(),
                          QString(), QString(), QString(), false);
    if (error.type() != SyncError::NoError) {
        error.setAccount(account->name());
        error.setContext(remoteDirectoryContext(shownDir(selection)));
    }
    return response;
}

// ----------------------------------------------------------- Files road

void SetupWorker::setupFilesSync(const std::shared_ptr<Core::AccountProperties>& account,
                                 const std::shared_ptr<SyncProperties>& sync, SyncTask* task) {
    // The model must outlive collectFilesSelections, which works with raw pointers to the model's
    // items.
    Core::NodeFileSystemModel model(m_account, ConnectionInfo::fromAccount(*account), account->name(), nullptr, true);
    QList<RemoteSelection> previous;
    // Copied out on the task's thread before anything changes; cleanLocalDirectory later
    // overwrites the task's list with the current one.
    onThreadOf(task, [&] { previous = task->properties()->activeSessionRemoteSelection(); });

    QList<RemoteSelection> working = m_selections;
    QHash<RemoteSelection, Core::NodeSyncInfo> infos;
    m_errors = collectFilesSelections(model, working, infos, sync);
    if (working.isEmpty())
        Core::logInfo(
            QStringLiteral("[SetupWorker]: not found any syncable selections. [account=%1].").arg(account->id()));

    const QVariantMap base = transferSpecFrom(sync).toVariantMap();
    const QString localdir = sync->localdir();
    for (const RemoteSelection& selection : working) {
        sync->setRemoteSelection({selection});
        // accept() adds to the info table and to the kept list together, so each working selection
        // has its record here.
        const Core::NodeSyncInfo info = infos.value(selection);
        const node::TransferSpec transfer =
            buildFilesTransferSpec(selection, localdir, sync->id(), sync->direction(), info, base);
        SyncError error;
        guarded(
            [&] {
                // info.paths names the shared folders directly inside a workspace. They are handed
                // over as exclusions because each belongs to a selection of its own.
                const StartSpec spec = startSpecFrom(transfer, sync, info.paths);
                // Bearer tokens and access keys stay out of the log.
                if (Core::isDebugLogging())
                    Core::logDebug(QStringLiteral("[SetupWorker::setupFilesSync startSpec=[%1]").arg(maskedJson(spec)));
                m_startSpecs.insert(selection, spec);
            },
            error);
        if (error.type() != SyncError::NoError) m_errors.insert(selection, error);
    }
    // A selection whose start spec failed above is still in working, so it counts as current and
    // its local folder is left alone.
    const bool cleaned = cleanLocalDirectory(localdir, previous, working, task);
    Q_UNUSED(cleaned);
}

QHash<RemoteSelection, SyncError> SetupWorker::collectFilesSelections(Core::NodeFileSystemModel& model,
                                                                      QList<RemoteSelection>& selections,
                                                                      QHash<RemoteSelection, Core::NodeSyncInfo>& infos,
                                                                      const std::shared_ptr<SyncProperties>& sync) {
    QHash<RemoteSelection, SyncError> errors;
    Core::logInfo(QStringLiteral("[SetupWorker]: user selection #: %1").arg(selections.size()));
    for (int i = 0; i < selections.size(); ++i)
        Core::logInfo(QStringLiteral("[SetupWorker]: user selection %1: %2")
                          .arg(i)
                          .arg(QString::fromUtf8(selections.at(i).toJson())));

    // Worked first in, first out, and it grows while it is worked: an account adds its workspaces,
    // and a workspace adds its shared folders.
    QList<Core::NodeFileModelItem*> queue;
    // Holds the items already accepted. A shared folder picked by the user and also found through
    // its workspace is one item in the tree, and this keeps it from being set up twice.
    QSet<Core::NodeFileModelItem*> done;
    auto enqueueLinks = [&](Core::NodeFileModelItem* workspace, bool queueThem) {
        // This is a copy, so the added paths count only after setSyncInfo() at the end. accept()
        // reads the item's record after this step and depends on that order.
        Core::NodeSyncInfo info = workspace->syncInfo();
        for (int c = 0; c < workspace->childCount(); ++c) {
            Core::NodeFileModelItem* child = workspace->child(c);
            if (!child->isLink()) continue;
            if (Core::isDebugLogging())
                Core::logDebug(QStringLiteral("[SetupWorker]: excluding node: %1").arg(child->name()));
            // Example: a shared folder named "Docs" is excluded as "/Docs/". This happens even
            // when queueThem is false.
            info.paths.append(QLatin1Char('/') + child->name() + QLatin1Char('/'));
            if (!queueThem) continue;
            if (Core::isDebugLogging())
                Core::logDebug(QStringLiteral("[SetupWorker]: enqueue shared folder: ") + child->path());
            queue.append(child);
        }
        workspace->setSyncInfo(info);
    };

    QList<RemoteSelection> kept;
    // The item becomes the selection unless an upload into it is refused.
    auto accept = [&](Core::NodeFileModelItem* item, const RemoteSelection& selection, bool queueLinks) {
        if (item->isWorkspace()) enqueueLinks(item, queueLinks);
        // Null or empty text means the upload is allowed. A refused item becomes an error and gets
        // neither a record nor a place in the kept list.
        const QString refused = checkUploadPermission(item, sync->direction());
        if (!refused.isEmpty()) {
            errors.insert(selection,
                          SyncError(SyncError::ConfigureFailed, refused, 0, QString(), QString(), QString(), false));
            return;
        }
        infos.insert(selection, item->syncInfo());
        kept.append(selection);
        done.insert(item);
        if (Core::isDebugLogging())
            Core::logDebug(QStringLiteral("[SetupWorker]: generate selection: ") +
                           QString::fromUtf8(selection.toJson()));
    };
    for (const RemoteSelection& selection : selections) {
        Core::NodeFileModelItem* item = model.fetchFilesNodeBySelection(selection);
        if (!item) {
            errors.insert(selection, filesError(kFolderGone, shownDir(selection)));
            continue;
        }
        if (!item->errorText().isEmpty()) {
            errors.insert(selection, filesError(kFolderInError, shownDir(selection)));
            continue;
        }
        // An account node is never a selection itself; its children are queued in its place and
        // become selections in the second loop.
        if (item->isAccount()) {
            if (Core::isDebugLogging()) Core::logDebug(QStringLiteral("[SetupWorker]: user selected account node"));
            for (int c = 0; c < item->childCount(); ++c) {
                if (Core::isDebugLogging())
                    Core::logDebug(QStringLiteral("[SetupWorker]: enqueue workspace node: ") + item->child(c)->path());
                queue.append(item->child(c));
            }
            continue;
        }
        // A folder chosen by the user without an access token is logged and enters no table,
        // whereas the second loop records the same condition as an error.
        if (!isValid(item->syncInfo())) {
            Core::logInfo(
                QStringLiteral("[SetupWorker]: Invalid TopSyncableNodeInfo found for item:%1.").arg(item->path()));
            continue;
        }
        // With an include list the user has narrowed the workspace, so its shared folders are left
        // out of the transfer but not added as further selections.
        accept(item, selection, selection.include().isEmpty());
    }

    while (!queue.isEmpty()) {
        Core::NodeFileModelItem* item = queue.takeFirst();
        if (Core::isDebugLogging())
            Core::logDebug(QStringLiteral("[SetupWorker]: process enqueued item: ") + item->path());
        if (done.contains(item)) continue;
        RemoteSelection made = makeSelection(item->fileRepresentation(), true);
        // The tree's path replaces the one from the file record, so the selection names the item's
        // place below the account.
        made.setRemotedir(item->path());
        // The load has to precede the checks below, which read the item's record and error text.
        // Its result is not needed because a failure is judged from those two.
        const int loaded = model.loadItem(item);
        Q_UNUSED(loaded);
        const bool invalid = !isValid(item->syncInfo());
        if (invalid || !item->errorText().isEmpty()) {
            const SyncError error = filesError(invalid ? kFolderGone : kFolderInError, shownDir(made));
            if (Core::isDebugLogging())
                Core::logDebug((invalid ? QStringLiteral("[SetupWorker]: found invalid topSyncableNode, error: ")
                                        : QStringLiteral("[SetupWorker]: found error when fetching item, error: ")) +
                               error.describe());
            errors.insert(made, error);
            continue;
        }
        accept(item, made, true);
    }
    selections = kept;
    return errors;
}

// Only links are checked, and only when the direction uploads; a null item, an ordinary folder or
// a pull gives no refusal.
QString SetupWorker::checkUploadPermission(const Core::NodeFileModelItem* item, int direction) {
    if (!item || !item->isLink()) return QString();
    if (direction != SyncProperties::Bidi && direction != SyncProperties::Push) return QString();
    if (item->fileRepresentation().isEditable()) return QString();
    return QString::fromStdString(
        TVLOCAL::format("Permission denied to upload to %s", item->path().toUtf8().constData()));
}

node::TransferSpec SetupWorker::buildFilesTransferSpec(const RemoteSelection& selection, const QString& localDir,
                                                       const QString& name, int direction,
                                                       const Core::NodeSyncInfo& info, const QVariantMap& base) {
    // The selection's remote path is repeated below the local folder, which keeps selections apart
    // on disk. cleanLocalDirectory joins the path in the same way to find the folder again.
    const QString local = Utils::joinPath(localDir, selection.remotedir(), true);
    const bool push = direction == SyncProperties::Push;
    node::TransferSpec spec;
    node::TransferPath path;
    // The remote end is "/" for every selection; the folder itself is named by the access key and
    // file id in the tags. The flag is true on the local end: the source for a push, the
    // destination otherwise.
    path.setSource(push ? local : QStringLiteral("/"), push);
    path.setDestination(push ? QStringLiteral("/") : local, !push);
    spec.setPaths({path});
    // Bidi is not a push, so it shares the path layout of a download with the local folder as
    // destination; only the type tells them apart.
    const QString type = direction == SyncProperties::Bidi ? QStringLiteral("sync")
                         : push                            ? QStringLiteral("sync_upload")
                                                           : QStringLiteral("sync_download");
    spec.insert(QStringLiteral("type"), type);
    spec.insert(QStringLiteral("name"), name);
    spec.insert(node::TransferSpec::kDestinationRoot, QString());
    // This makes the spec confidential: it may be logged only through a masked form, as
    // setupFilesSync does.
    spec.insert(QStringLiteral("token"), QStringLiteral("Bearer ") + info.accessToken);
    spec.insert(
        QStringLiteral("tags"),
        QVariantMap{{QStringLiteral("tavela"),
                     QVariantMap{{QStringLiteral("node"), QVariantMap{{QStringLiteral("access_key"), info.accessKey},
                                                                      {QStringLiteral("file_id"), info.fileId}}}}}});
    spec.insert(QStringLiteral("rate_policy_allowed"), QStringLiteral("fixed"));
    spec.insert(QStringLiteral("rate_policy"), QStringLiteral("fair"));
    // The one value taken over from the task's own transfer spec; the others here are fixed or
    // come from the arguments.
    spec.insert(QStringLiteral("target_rate_kbps"), base.value(QStringLiteral("target_rate_kbps")));
    spec.insert(QStringLiteral("min_rate_kbps"), QStringLiteral("0"));
    spec.insert(QStringLiteral("remote_host"), info.nodeHost);
    spec.insert(QStringLiteral("remote_user"), QStringLiteral("xfer"));
    // No fingerprint here: the start worker pins the node's key at the
    // first login and checks every later one against it.
    spec.insert(QStringLiteral("sshfp"), QString());
    spec.insert(QStringLiteral("ssh_port"), 33001);
    spec.insert(QStringLiteral("drex_port"), 33001);
    spec.insert(QStringLiteral("http_fallback"), QStringLiteral("true"));
    spec.insert(QStringLiteral("http_fallback_port"), QStringLiteral("8443"));
    return spec;
}

bool SetupWorker::cleanLocalDirectory(const QString& localDir, const QList<RemoteSelection>& previous,
                                      const QList<RemoteSelection>& current, SyncTask* task) {
    // With an empty current list each previous selection would count as dropped, and a set-up that
    // found nothing would delete all their local folders.
    if (current.isEmpty()) {
        Core::logInfo(
            QStringLiteral("[SetupWorker]: cleaning directory. selection list is empty. ignoring the request."));
        return false;
    }
    for (const RemoteSelection& selection : previous) {
        // Example: with previous /A and /B and current /B, only /A goes on to the removal below.
        if (isCurrent(selection, current)) continue;
        const QString path = Utils::joinPath(localDir, selection.remotedir(), true);
        // The names come from the server: only a folder strictly inside the
        // local folder may be removed.
        const bool inside = isCleanableSelection(selection.remotedir()) && !localDir.isEmpty() &&
                            Utils::tidyPath(path, true) != Utils::tidyPath(localDir, true) &&
                            tv_path_in_docroot(localDir.toUtf8().constData(), path.toUtf8().constData()) == TV_OK;
        // A refusal skips the session as well as the folder, and the loop goes on with the next
        // selection.
        if (!inside) {
            Core::logWarning(QStringLiteral("[SetupWorker]: refused to clean %1 for the selection %2 of %3")
                                 .arg(path, selection.remotedir(), localDir));
            continue;
        }
        if (task)
            onThreadOf(task, [&] {
                // The key is looked up and used in one visit to the task's thread, so the session
                // table cannot change in between. An empty local part means no session was found.
                const LocalRemotePair key = task->findSessionKey(localDir, selection, true);
                if (!key.local.isEmpty()) task->deleteSession(key);
            });
        Core::logInfo(QStringLiteral("[SetupWorker]: cleaning directory. [path=%1].").arg(path));
        const tv_err_t rc = tv_dir_remove(path.toUtf8().constData(), 1);
        // A failed removal does not stop the clean-up: the remaining folders are still handled and
        // the function still returns true.
        if (rc != TV_OK) Core::logWarning(QStringLiteral("[SetupWorker]: could not remove %1 (%2)").arg(path).arg(rc));
    }
    // Stored only after the loop. The next set-up reads this list as its previous selections, so
    // it is the basis for finding the folders dropped by then.
    if (task) onThreadOf(task, [&] { task->properties()->setActiveSessionRemoteSelection(current); });
    return true;
}

}  // namespace tavelamirra

#include "moc_SetupWorker.cpp"
