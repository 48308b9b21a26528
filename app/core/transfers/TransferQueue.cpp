// The transfer queue: slots, the next queued transfer, and the reaction to
// the manager's signals and the queue settings.
#include "TransferQueue.h"

#include "Settings.h"
#include "TransferManager.h"

namespace Core {

TransferQueue::TransferQueue(TransferManager* manager) : QObject(nullptr), m_manager(manager) {
    connect(manager, &TransferManager::transferStatusChanged, this, &TransferQueue::onTransferStatusChanged);
    connect(manager, &TransferManager::transferAdded, this, &TransferQueue::onTransferAdded);
    connect(manager, &TransferManager::transferRemoved, this, &TransferQueue::onTransferRemoved);
    connect(manager, &TransferManager::transferStopped, this, &TransferQueue::onTransferStopped);
}

void TransferQueue::startNext() {
    const uint occupied = uint(m_manager->runningCount());
    // A negative limit reads as a very large one.
    const uint limit = uint(m_maxConcurrent);
    const uint free = limit > occupied ? limit - occupied : 0;
    if (!Settings::getTransfersQueue() || free == 0) return;
    for (uint i = 0; i < free; ++i) {
        STransfer next = nextQueued();
        if (!next) return;
        next->start();
        // A start refused by the transfer leaves it "queued": it would be
        // taken again and again.
        if (next->state() == TaskState::Queued) return;
    }
}

bool TransferQueue::hasFreeSlot() {
    if (!Settings::getTransfersQueue()) return true;
    // A negative limit reads as a very large one.
    return uint(m_maxConcurrent) > uint(m_manager->runningCount());
}

STransfer TransferQueue::nextQueued() {
    for (const STransfer& transfer : m_manager->itemList())
        if (transfer && transfer->state() == TaskState::Queued) return transfer;
    return STransfer();
}

void TransferQueue::enqueue(const STransfer& transfer) {
    if (!transfer) return;
    if (Settings::getTransfersQueue()) {
        transfer->properties()->setState(TaskState::Queued);
        startNext();
    } else {
        transfer->start();
    }
}

void TransferQueue::setMaxConcurrent(int limit) {
    m_maxConcurrent = limit;
    startNext();
}

void TransferQueue::setQueueEnabled(bool on) {
    if (on == m_queueEnabled) return;
    m_queueEnabled = on;
    if (on) return;
    for (const STransfer& transfer : m_manager->itemList())
        if (transfer && transfer->state() == TaskState::Queued) transfer->start();
}

void TransferQueue::onTransferStatusChanged(QString, QString) {}

void TransferQueue::onTransferAdded(QString transferId) {
    STransfer transfer = m_manager->item(transferId);
    if (!transfer || transfer->state() != TaskState::New) return;
    if (Settings::getTransfersQueue()) {
        transfer->properties()->setState(TaskState::Queued);
        startNext();
    } else {
        transfer->start();
    }
}

void TransferQueue::onTransferRemoved(QString) { startNext(); }

void TransferQueue::onTransferStopped(QString transferId) {
    if (m_manager->contains(transferId)) startNext();
}

}  // namespace Core

#include "moc_TransferQueue.cpp"
