// tavelamirra::SetupWorker (see SetupWorker.h).
#include "SetupWorker.h"

#include <memory>

#include "SyncQueueManager.h"
#include "model/Account.h"
#include "model/CoreServices.h"

namespace tavelamirra {

namespace {

QString hex(const void* pointer) { return QStringLiteral("%1").arg(reinterpret_cast<quintptr>(pointer), 4, 16); }

}  // namespace

SetupWorker::SetupWorker(const QVariantMap& syncMap, std::shared_ptr<Core::Account> account,
                         const QList<RemoteSelection>& selections)
    : m_syncMap(syncMap), m_account(std::move(account)), m_selections(selections), m_home(QThread::currentThread()) {
    qRegisterMetaType<tavelamirra::SetupWorker*>("tavelamirra::SetupWorker*");
    if (Core::isTraceLogging())
        Core::logTrace(QStringLiteral("[SetupWorker]::SetupWorker() [this=%1] Constructing").arg(hex(this)));
}

SetupWorker::~SetupWorker() {
    if (Core::isTraceLogging())
        Core::logTrace(QStringLiteral("[SetupWorker]::~SetupWorker() [this=%1] Destructing").arg(hex(this)));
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
    connect(this, &SetupWorker::finished, this, &QObject::deleteLater, Qt::QueuedConnection);
    emit finished(this);
}

}  // namespace tavelamirra
