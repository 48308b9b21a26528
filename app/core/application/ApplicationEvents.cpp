// Core::Application's free-disk-space watch and its reactions to the
// managers' events (see the block in Application.h).
#include <QThread>

#include "Application.h"
#include "Registry.h"
#include "SyncModule.h"
#include "SyncTask.h"
#include "Updater.h"
#include "model/CoreServices.h"
#include "qk/Localisation.h"
#include "qk/Utils.h"
#include "transfers/CheckDiskSpaceWorker.h"
#include "transfers/FuseManager.h"
#include "transfers/TransferManager.h"

namespace Core {

namespace {

// A volume with this share free or less stops everything writing to it.
constexpr quint64 kLowDiskPercent = 5;
const QString kPush = QStringLiteral("push");

QString stoppedText(const char* what, const QString& mount) {
    const QByteArray m = mount.toUtf8();
    return QString::fromStdString(
        TVLOCAL::format("%s stopped. You are running very low on disk space on (%s).", what, m.constData()));
}

QString remainingText(const char* format, const QString& stopped, quint64 percent, const QString& path) {
    const QByteArray a = stopped.toUtf8();
    const QByteArray p = path.toUtf8();
    // The format is one of the two fixed texts below, never outside input.
    return QString::fromStdString(
        TVLOCAL::format(format, a.constData(), static_cast<unsigned long long>(percent), p.constData()));
}

#define TV_DOWNLOAD_REMAINING "%s. And %llu%% disk space remaining for download to %s."
#define TV_SYNC_REMAINING "%s. And %llu%% disk space remaining for sync to %s."

}  // namespace

// ---- the watch ----

void Application::startDiskCheckTimer(int intervalMs) {
    connect(&m_diskCheckTimer, &QTimer::timeout, this, &Application::checkFreeDiskSpace, Qt::UniqueConnection);
    m_diskCheckTimer.setSingleShot(true);
    m_diskCheckTimer.setInterval(intervalMs);
    m_diskCheckTimer.start();
}

bool Application::isCheckingDiskSpace() const { return m_diskCheckWorker != nullptr; }

void Application::checkFreeDiskSpace() {
    if (isTraceLogging()) logTrace(QStringLiteral("Application::checkFreeDiskSpace()"));
    // One check at a time: the running worker's results are neither read
    // early nor thrown away.
    if (m_diskCheckWorker) {
        logDebug(QStringLiteral("Application::checkFreeDiskSpace() a check is already running"));
        return;
    }

    m_transferDestinations.clear();
    auto transfers = getTransferManager();
    if (transfers) {
        for (const QString& id : transfers->keys()) {
            const STransfer transfer = transfers->item(id);
            if (!transfer || !transfer->isActive() || !transfer->isDownload()) continue;
            for (const QVariant& entry : transfer->properties()->value(QStringLiteral("paths")).toList()) {
                if (!entry.canConvert<QVariantMap>()) continue;
                const QVariant destination = entry.toMap().value(QStringLiteral("destination"));
                if (destination.isValid()) m_transferDestinations.insert(destination.toString(), id);
            }
        }
    }

    m_syncFolders.clear();
    if (hasSyncModule()) {
        auto module = getSyncModule();
        if (module->isInitialized()) {
            for (const auto& task : module->taskItems()) {
                // Only tasks that write locally: "bidi" and "pull".
                if (!task || !task->isRunning() || task->direction() == kPush) continue;
                for (const tavelamirra::SyncSessionInfo& session : task->sessions())
                    if (session.underWay && session.direction != kPush)
                        m_syncFolders.insert(session.localDir, task->id());
            }
        }
    }

    m_inboxFolders.clear();
    collectInboxFolders();

    QStringList paths = m_transferDestinations.keys();
    paths += m_syncFolders.keys();
    paths += m_inboxFolders.keys();

    auto* worker = new common::CheckDiskSpaceWorker(nullptr, paths);
    m_diskCheckWorker = worker;
    auto* thread = new QThread();
    worker->moveToThread(thread);
    connect(thread, &QThread::started, worker, &common::CheckDiskSpaceWorker::handleStart);
    connect(worker, &QObject::destroyed, thread, &QThread::quit);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    connect(worker, &common::CheckDiskSpaceWorker::finished, this, &Application::onCheckDiskSpaceFinished);
    thread->start(QThread::InheritPriority);
}

void Application::onCheckDiskSpaceFinished() {
    common::CheckDiskSpaceWorker* worker = m_diskCheckWorker;
    m_lowDiskMessages.clear();
    if (!worker) return;
    const QHash<QString, common::DiskSpaceInfo> results = worker->results;

    auto transfers = getTransferManager();
    QSharedPointer<tavelamirra::SyncModule> module = hasSyncModule() ? getSyncModule() : nullptr;
    for (const common::DiskSpaceInfo& result : results) {
        if (result.error != 0) continue;
        if (result.percentFree <= kLowDiskPercent) {
            for (const QString& destination : m_transferDestinations.uniqueKeys()) {
                if (Tav::Core::Utils::volumeMountPointOrEmpty(destination) != result.mountPoint) continue;
                const QString a = stoppedText("Transfer", result.mountPoint);
                logWarning(remainingText(TV_DOWNLOAD_REMAINING, a, result.percentFree, destination));
                for (const QString& id : m_transferDestinations.values(destination))
                    if (transfers && transfers->contains(id))
                        if (const STransfer transfer = transfers->item(id))
                            transfer->setFailed(TransferError::DiskSpace, a);
                m_lowDiskMessages.append(a);
            }
            for (const QString& folder : m_syncFolders.uniqueKeys()) {
                if (Tav::Core::Utils::volumeMountPointOrEmpty(folder) != result.mountPoint) continue;
                const QString a = stoppedText("Sync", result.mountPoint);
                logWarning(remainingText(TV_SYNC_REMAINING, a, result.percentFree, folder));
                for (const QString& id : m_syncFolders.values(folder)) {
                    const auto task = module ? module->task(id) : nullptr;
                    if (!task) continue;
                    tavelamirra::SSyncEvent event(new tavelamirra::SyncEvent());
                    event->setTaskId(id);
                    event->setStatsType(tavelamirra::SyncEvent::LowDisk);
                    event->addError(tavelamirra::SyncError(tavelamirra::SyncError::LowDiskSpace, QString(), 0,
                                                           QString(), QString(), QString(), false));
                    task->processSyncEvent(event);
                    task->stop();
                }
                m_lowDiskMessages.append(a);
            }
            for (const QString& folder : m_inboxFolders.uniqueKeys()) {
                if (Tav::Core::Utils::volumeMountPointOrEmpty(folder) != result.mountPoint) continue;
                const QString a = stoppedText("Inbox Task", result.mountPoint);
                // The inbox message uses the sync wording.
                logWarning(remainingText(TV_SYNC_REMAINING, a, result.percentFree, folder));
                for (const QString& accountId : m_inboxFolders.values(folder)) stopInbox(accountId, a);
                m_lowDiskMessages.append(a);
            }
        }
        m_freeSpacePerMount.insert(result.mountPoint, static_cast<int>(result.percentFree));
    }

    m_diskCheckWorker = nullptr;
    // Ends and deletes its thread through the connections made at the start.
    QMetaObject::invokeMethod(worker, "deleteLater", Qt::QueuedConnection);
    m_diskCheckTimer.start();
}

FuseManager& Application::fuseManager() {
    if (!m_fuseManager)
        m_fuseManager = std::make_shared<FuseManager>(
            Tav::Core::Utils::safeDirectoryPath(Tav::Core::Utils::programFolder(), QStringLiteral("tavelafused")),
            Tav::Core::Utils::safeDirectoryPath(desktopFolder(), QStringLiteral("TavelaDrive (Preview)")),
            QStringLiteral("fuse"));
    return *m_fuseManager;
}

// ---- event routing ----

void Application::onMessageReceived(QString message) {
    logInfo(QStringLiteral("Message received from other instance. %1").arg(message));
}

void Application::onAccountAdded(QString) {
    refreshAccounts();
    afterAccountsRefresh();
    FuseManager& fuse = fuseManager();
    if (fuse.isEnabled() && !fuse.isRunning()) fuse.start();
}

void Application::onAccountRemoved(QString) {
    refreshAccounts();
    afterAccountsRefresh();
}

void Application::onPassphraseRequired(Core::STransfer) {}
void Application::onAuthenticationRequired(Core::STransfer) {}
void Application::onDownloadsFolderRequired(Core::STransfer) {}

void Application::onCheckUpdatesInBackground() {
    if (auto updater = getUpdater()) updater->checkUpdates(true);
}

void Application::onSyncEvent(tavelamirra::SSyncEvent event) {
    if (!event || !hasSyncModule()) return;
    const auto task = getSyncModule()->task(event->taskId());
    if (!task) return;
    const void* identity = task.data();
    if (task->isStopped()) {
        m_reportedSyncErrors.remove(identity);
        return;
    }
    for (const tavelamirra::SyncError& error : event->errors()) {
        if (error.isRecoverable()) continue;
        // An error without a message of its own is known by its type's text.
        const QString message = error.message().isEmpty() ? error.toString() : error.message();
        if (!m_reportedSyncErrors.contains(identity, message)) {
            m_reportedSyncErrors.insert(identity, message);
            logError(QStringLiteral("%1 Sync - %2").arg(task->accountName(), message));
        }
        break;
    }
}

}  // namespace Core
