#include "TransferManager2.h"

#include <QThread>

#include <utility>

#include "AppError.h"
#include "Application.h"
#include "Promise.h"
#include "SerializationRegistry.h"
#include "ServiceContainer.h"
#include "StringUtils.h"
#include "TransferManager.h"
#include "Transfers4HttpHandler.h"
#include "model/CoreServices.h"

namespace Core {

using Tavela::Foundation::AppError;
using Tavela::Foundation::Promise;

TransferManager2::TransferManager2(QObject* parent) : QObject(parent), m_manager(getTransferManager()) {
    if (m_manager) {
        TransferManager* m = m_manager.data();
        connect(m, &TransferManager::transferAdded, this, &TransferManager2::onTransferAdded);
        connect(m, &TransferManager::transferCompleted, this, &TransferManager2::onTransferCompleted);
        connect(m, &TransferManager::transferRemoved, this, &TransferManager2::onTransferRemoved);
        connect(m, &TransferManager::transferStarted, this, &TransferManager2::onTransferStarted);
        connect(m, &TransferManager::transferStatusChanged, this, &TransferManager2::onTransferStatusChanged);
        connect(m, &TransferManager::transferStopped, this, &TransferManager2::onTransferStopped);
    }
    connect(this, &TransferManager2::startRequested, this, &TransferManager2::onStartRequested, Qt::QueuedConnection);
}

TransferManager2::~TransferManager2() {
    // The promises go first, breaking the futures still waiting; outside the
    // lock, since a future's continuation runs as it breaks.
    std::map<std::string, PendingPromise> left;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        left.swap(m_pending);
    }
    left.clear();
}

std::shared_ptr<TransferManager2> TransferManager2::install() {
    auto manager = std::make_shared<TransferManager2>();
    Tavela::Foundation::ServiceLocator::registerInstance<ITransferManager>(manager);
    return manager;
}

ITransferManager::StartResult TransferManager2::startTransfer(
    std::shared_ptr<Tavela::Node::V2::TransferSpecCollection> request) {
    auto promise = std::make_unique<Promise<std::string>>();
    StartResult result;
    result.id = Tavela::Foundation::generateUuid();
    result.future = promise->getFuture();
    if (!request) {
        promise->setError(AppError(0, "The transfer request is empty."));
        return result;
    }
    Application* app = Application::instance();
    request->authorizationKey = app ? app->authorizationKey().toStdString() : std::string();
    const QString spec = QString::fromStdString(Tavela::Foundation::toJsonString(request, false));
    // In the map before the start is queued: no outcome can come first.
    std::lock_guard<std::mutex> hold(m_mutex);
    m_pending.emplace(result.id, std::move(promise));
    emit startRequested(spec, QString::fromStdString(result.id));
    return result;
}

void TransferManager2::onStartRequested(QString spec, QString xferId) {
    Transfers5HttpHandler handler;
    if (handler.start(spec, xferId)) return;
    const QString message = handler.answerMessage();
    logWarning(QStringLiteral("Transfer request %1 was refused: %2").arg(xferId, message));
    fail(xferId.toStdString(),
         message.isEmpty() ? std::string("The transfer request was refused.") : message.toStdString());
}

ITransferManager::Phase TransferManager2::transferPhase(const std::string& id) {
    const STransfer transfer = m_manager ? m_manager->item(QString::fromStdString(id)) : STransfer();
    if (!transfer) {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_pending.count(id) ? Phase::Active : Phase::Gone;
    }
    const QString state = transfer->state();
    // A finished transfer may be removed at once (the remove-on-complete
    // setting): it still finished.
    if (state == TaskState::Removed)
        return transfer->properties()->previousState() == TaskState::Finished ? Phase::Finished : Phase::Gone;
    if (state == TaskState::Finished) return Phase::Finished;
    if (state == TaskState::Stopped) return Phase::Halted;
    // A failure whose automatic retry is on its way may still write.
    if (state == TaskState::Failed) return transfer->retryPending() ? Phase::Active : Phase::Halted;
    return Phase::Active;
}

bool TransferManager2::removeTransfer(const std::string& id) {
    if (!m_manager) return false;
    const QString transferId = QString::fromStdString(id);
    QSharedPointer<TransferManager> manager = m_manager;
    if (QThread::currentThread() == thread()) {
        manager->remove(transferId);
        return true;
    }
    QMetaObject::invokeMethod(
        this, [manager, transferId]() { manager->remove(transferId); }, Qt::QueuedConnection);
    return true;
}

size_t TransferManager2::pendingCount() const {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_pending.size();
}

TransferManager2::PendingPromise TransferManager2::takePending(const std::string& id) {
    std::lock_guard<std::mutex> hold(m_mutex);
    auto it = m_pending.find(id);
    if (it == m_pending.end()) return nullptr;
    PendingPromise promise = std::move(it->second);
    m_pending.erase(it);
    return promise;
}

void TransferManager2::fail(const std::string& id, const std::string& message) {
    if (PendingPromise promise = takePending(id)) promise->setError(AppError(0, message));
}

void TransferManager2::onTransferAdded(QString transferId) { transferAddedEvent.fire(transferId.toStdString()); }

void TransferManager2::onTransferCompleted(QString transferId) {
    const std::string id = transferId.toStdString();
    transferCompletedEvent.fire(id);
    if (PendingPromise promise = takePending(id)) promise->setValue(id);
}

void TransferManager2::onTransferRemoved(QString transferId) {
    const std::string id = transferId.toStdString();
    transferRemovedEvent.fire(id);
    fail(id, "Transfer removed");
}

void TransferManager2::onTransferStarted(QString transferId) { transferStartedEvent.fire(transferId.toStdString()); }

void TransferManager2::onTransferStatusChanged(QString transferId, QString state) {
    const std::string id = transferId.toStdString();
    transferStatusChangedEvent.fire(id, state.toStdString());
    if (state == QLatin1String("failed"))
        fail(id, "Transfer failed");
    else if (state == QLatin1String("stopped"))
        fail(id, "Transfer stopped");
}

void TransferManager2::onTransferStopped(QString transferId) { transferStoppedEvent.fire(transferId.toStdString()); }

}  // namespace Core

#include "moc_TransferManager2.cpp"
