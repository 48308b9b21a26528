// Core::TransferQueue: decides when transfers start. While queueing is on
// (setting "transfers.queue"), a new transfer waits as "queued" and starts
// when fewer transfers occupy a slot than the concurrency limit allows;
// while it is off, transfers start as soon as they are added. The queued
// transfers are those of the manager's table in the state "queued", taken
// in ascending order of their ids.
//
// Thread rule: main thread only, driven by the manager's signals and calls.
#pragma once

#include <QObject>
#include <QString>

#include "Transfer.h"

namespace Core {

class TransferManager;

class TransferQueue : public QObject {
    Q_OBJECT
public:
    explicit TransferQueue(TransferManager* manager);

    // Starts queued transfers into the free slots.
    virtual void startNext();
    // Whether a transfer may start now: queueing is off, or fewer than the
    // limit occupy a slot.
    virtual bool hasFreeSlot();
    virtual STransfer nextQueued();
    virtual void enqueue(const STransfer& transfer);
    virtual void setMaxConcurrent(int limit);
    virtual void setQueueEnabled(bool on);
    int maxConcurrent() const { return m_maxConcurrent; }

public slots:
    virtual void onTransferStatusChanged(QString id, QString state);
    virtual void onTransferAdded(QString transferId);
    virtual void onTransferRemoved(QString transferId);
    virtual void onTransferStopped(QString transferId);

private:
    TransferManager* m_manager;
    int m_maxConcurrent = 1;
    bool m_queueEnabled = true;
};

}  // namespace Core
