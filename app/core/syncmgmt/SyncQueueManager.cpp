// The sync work queues (see SyncQueueManager.h).
#include "SyncQueueManager.h"

#include <exception>

#include "ServiceContainer.h"
#include "Session.h"
#include "SessionStates.h"
#include "Settings.h"
#include "SyncTask.h"
#include "qk/Localisation.h"

namespace tavelamirra {

namespace {

// Decides when task set-ups and sync sessions may start, using one bounded queue for each kind. A
// schedule call first runs the matching maySchedule, then offers the item to its queue, and
// launches it only if the queue admits it. When a place is freed, the items that now fit are taken
// out of the waiting list and sent through the same schedule call again. Nothing here polls, so
// waiting work moves on only when a caller reports an end, a removal or a new maximum.
const QString kSetupQueueName = QStringLiteral("setup");
const QString kSessionQueueName = QStringLiteral("session");
const QString kResetKey = QStringLiteral("reset");
const QString kHostKey = QStringLiteral("host");

std::string idOf(const QString& accountId) { return accountId.toStdString(); }

bool resetAsked(const Session* session) { return session->spec().value(kResetKey) == QVariant(QStringLiteral("1")); }

}  // namespace

// Returns null without a log line when nothing is registered; the warning is written only when the
// container throws. Callers have to check for null.
std::shared_ptr<SyncQueueManager> SyncQueueManager::registered() {
    using Tavela::Foundation::ServiceLocator;
    try {
        if (ServiceLocator::isRegistered<SyncQueueManager>()) return ServiceLocator::resolveNamed<SyncQueueManager>();
    } catch (const std::exception& e) {
        Core::logWarning(QStringLiteral("No sync work queues: %1").arg(QString::fromUtf8(e.what())));
    }
    return nullptr;
}

// With two places per host, a third set-up for the same host waits even while the overall limit
// has room. The session maximum is read once here; later changes arrive through
// setMaximumSessionNumber.
SyncQueueManager::SyncQueueManager(QSharedPointer<SyncModule> module)
    : m_module(std::move(module)),
      m_setupQueue(std::make_shared<SyncQueue<std::string>>(kSetupQueueName, kSetupMaximum, kMaximumPerHost)),
      m_sessionQueue(std::make_shared<SyncQueue<Session*>>(
          kSessionQueueName, Core::Settings::getTransfersMaxConcurrent(), kMaximumPerHost)) {}

SyncQueueManager::~SyncQueueManager() = default;

// ---- set-ups ----

SyncError SyncQueueManager::scheduleSetupWorker(const QString& accountId) {
    SyncError result;
    // The result carries an error only when the local folder is missing. The other refusals return
    // it in its default state.
    if (!maySchedule(accountId, result)) return result;
    const QSharedPointer<SyncTask> task = m_module ? m_module->findTaskForAccount(accountId) : nullptr;
    if (!task) return result;
    if (m_setupQueue->add(idOf(accountId), task->accountName(), task->accountHost())) {
        result = launchSetup(task);
        // A set-up that did not start must not hold a place.
        if (result.type() != SyncError::NoError) m_setupQueue->remove(idOf(accountId));
    }
    return result;
}

// Active and waiting accounts must be turned away before add is reached: add raises the host count
// on each admission, even for an item already active, while remove lowers it once.
bool SyncQueueManager::maySchedule(const QString& accountId, SyncError& error) {
    const QSharedPointer<SyncTask> task = m_module ? m_module->findTaskForAccount(accountId) : nullptr;
    if (!task || task->isDeleted()) {
        Core::logInfo(QStringLiteral("[SyncQueueManager] found %1 task for account Id:%2")
                          .arg(task ? QStringLiteral("deleted") : QStringLiteral("invalid"), accountId));
        // The task is gone or marked deleted, so what the queues still hold for it is dropped too.
        deleteAccount(accountId);
        return false;
    }
    const QString name = task->accountName();
    if (m_setupQueue->isActive(idOf(accountId))) {
        Core::logInfo(
            QStringLiteral("[SyncQueueManager] the setup worker is being active, account name: %1 ").arg(name));
        return false;
    }
    if (task->isSetupInProgress()) {
        Core::logInfo(
            QStringLiteral("[SyncQueueManager] the setup worker is being running, account name: %1 ").arg(name));
        return false;
    }
    if (m_setupQueue->isWaiting(idOf(accountId))) {
        Core::logInfo(
            QStringLiteral("[SyncQueueManager] the setup worker is being waiting, account name: %1 ").arg(name));
        return false;
    }
    if (task->localDir().isEmpty()) {
        error = SyncError(SyncError::InvalidParameters,
                          QString::fromStdString(TVLOCAL::format("Local directory is not specified")), 0, name,
                          QString(), QString(), false);
        return false;
    }
    return task->hasRemoteSelection();
}

SyncError SyncQueueManager::launchSetup(const QSharedPointer<SyncTask>& task) { return task->startSetup(); }

void SyncQueueManager::setupWorkerFinished(const QString& accountId) { finishSetup("setupWorkerFinished", accountId); }

void SyncQueueManager::removeSetupWorker(const QString& accountId) { finishSetup("removeSetupWorker", accountId); }

void SyncQueueManager::finishSetup(const char* caller, const QString& accountId) {
    // The task is looked up for the log line only. The place is freed by account id, so this also
    // works after the task has gone.
    const QSharedPointer<SyncTask> task = m_module ? m_module->findTaskForAccount(accountId) : nullptr;
    const QString found = !task               ? QStringLiteral("invalid")
                          : task->isDeleted() ? QStringLiteral("delete")
                                              : QStringLiteral("valid");
    const QString null = QStringLiteral("null");
    Core::logInfo(
        QStringLiteral("[SyncQueueManager] %1 found %2 task, account name:%3, account Id:%4")
            .arg(QLatin1String(caller), found, task ? task->accountName() : null, task ? task->accountId() : null));
    m_setupQueue->remove(idOf(accountId));
    // Removal has to come first, or no place would be free. With two active set-ups and one
    // waiting on a host, the count drops from 2 to 1, the waiting one is taken, and scheduling it
    // brings the count back to 2. The loop runs over a separate list, so scheduling may change the
    // queue meanwhile.
    for (const std::string& waiting : m_setupQueue->takeLaunchable())
        if (!waiting.empty()) scheduleSetupWorker(QString::fromStdString(waiting));
}

void SyncQueueManager::deleteAccount(const QString& accountId) {
    Core::logInfo(QStringLiteral("[SyncQueueManager] delete account, Id:%1").arg(accountId));
    m_setupQueue->remove(idOf(accountId));
    const QSharedPointer<SyncTask> task = m_module ? m_module->findTaskForAccount(accountId) : nullptr;
    Core::logInfo(QStringLiteral("[SyncQueueManager] removeSessions"));
    if (task)
        for (Session* session : task->sessionObjects()) m_sessionQueue->remove(session);
    admitWaitingSessions();
}

// ---- sessions ----

void SyncQueueManager::scheduleSession(Session* session) {
    if (!session || !maySchedule(session)) return;
    // A session whose spec has no host is counted under the empty text, so all such sessions share
    // one per-host limit.
    if (m_sessionQueue->add(session, session->spec().description(), session->spec().value(kHostKey).toString()))
        launchSession(session);
}

bool SyncQueueManager::maySchedule(Session* session) {
    const QString description = session->spec().description();
    if (m_sessionQueue->isActive(session)) {
        Core::logInfo(
            QStringLiteral("[SyncQueueManager] the session is already running, session name: %1 ").arg(description));
        // A running session isn't started twice; a reset request is noted on it instead.
        if (resetAsked(session)) session->setResetPending(true);
        return false;
    }
    // A waiting session keeps its place, since adding it again would move it to the end.
    if (m_sessionQueue->isWaiting(session)) {
        Core::logInfo(
            QStringLiteral("[SyncQueueManager] the session is already waiting, session name: %1 ").arg(description));
        return false;
    }
    return true;
}

void SyncQueueManager::launchSession(Session* session) { SessionStateRunning::startSession(session); }

// The queue holds plain pointers and admission dereferences them, so a session must be removed
// before it is destroyed.
void SyncQueueManager::removeSession(Session* session) {
    m_sessionQueue->remove(session);
    admitWaitingSessions();
}

void SyncQueueManager::removeSessions(const QList<Session*>& sessions) {
    Core::logInfo(QStringLiteral("[SyncQueueManager] removeSessions"));
    // All are removed before any admission, so a freed place can't start a session that is itself
    // on the list.
    for (Session* session : sessions) m_sessionQueue->remove(session);
    admitWaitingSessions();
}

void SyncQueueManager::setMaximumSessionNumber(int maximum) {
    Core::logInfo(QStringLiteral("[SyncQueueManager] setMaximumSessionNumber:%1").arg(maximum));
    // Raising the maximum from 2 to 5 with two active opens three places at once. Lowering it from
    // 5 to 2 with four active opens none until three have been removed.
    m_sessionQueue->setMaximumActive(maximum);
    admitWaitingSessions();
}

void SyncQueueManager::admitWaitingSessions() {
    for (Session* session : m_sessionQueue->takeLaunchable()) scheduleSession(session);
}

}  // namespace tavelamirra
