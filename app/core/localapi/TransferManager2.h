// Core::TransferManager2: the program's ITransferManager, through which the
// shared libraries start transfers without knowing the program. A request
// (a transfer-spec collection) is written as the JSON body of a transfer
// start, with the program's per-run key put in, and handed on the main
// thread to the start operation of the local API's transfers handler, so it
// is checked and created exactly like a start that comes over HTTP. The
// first transfer takes the request's id; further specs of the same request
// get ids of their own.
//
// The request's future settles once: with the transfer id when the
// transfer finishes; with an error when the start is refused (the refusal's
// message), when the transfer fails ("Transfer failed"), is stopped
// ("Transfer stopped") or is removed ("Transfer removed") before it
// finished; with "Promise broken" for a request still open when the object
// goes. A settled request leaves the pending map.
//
// A transfer's phase is read from its record; a removal goes through the
// application's transfer manager on the main thread.
//
// Every notice of the application's transfer manager is passed on as the
// matching event of the interface, on the main thread, in the order the
// manager gave them.
//
// Thread rule: made and destroyed on the main thread, where its slots run;
// startTransfer may be called from any thread and returns at once. Futures
// are settled, and their continuations run, outside the object's lock.
#pragma once

#include <QObject>
#include <QSharedPointer>
#include <QString>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "ITransferManager.h"
#include "Promise.h"

Q_DECLARE_INTERFACE(ITransferManager, "ITransferManager")

namespace Core {

class TransferManager;

class TransferManager2 : public QObject, public ITransferManager {
    Q_OBJECT
    Q_INTERFACES(ITransferManager)
public:
    // Watches the application's transfer manager of the registry.
    explicit TransferManager2(QObject* parent = nullptr);
    ~TransferManager2() override;

    // Makes one and registers it in the service container as the single
    // instance of ITransferManager.
    static std::shared_ptr<TransferManager2> install();

    StartResult startTransfer(std::shared_ptr<Tavela::Node::V2::TransferSpecCollection> request) override;
    // Read from the transfer's record as it stands; a start still on its way
    // to the main thread is Active.
    Phase transferPhase(const std::string& id) override;
    // On the main thread; from another thread the removal is queued there
    // (ahead of anything asked later) and true is answered at once: a
    // caller may hold what the main thread waits for.
    bool removeTransfer(const std::string& id) override;

    // Requests whose future has not settled yet.
    size_t pendingCount() const;

signals:
    // spec: the request as JSON text; xferId: the request id.
    void startRequested(QString spec, QString xferId);

public slots:
    virtual void onStartRequested(QString spec, QString xferId);
    void onTransferAdded(QString transferId);
    void onTransferCompleted(QString transferId);
    void onTransferRemoved(QString transferId);
    void onTransferStarted(QString transferId);
    void onTransferStatusChanged(QString transferId, QString state);
    void onTransferStopped(QString transferId);

private:
    using PendingPromise = std::unique_ptr<Tavela::Foundation::Promise<std::string>>;
    // Takes the request's promise out of the map (null when none).
    PendingPromise takePending(const std::string& id);
    void fail(const std::string& id, const std::string& message);

    QSharedPointer<TransferManager> m_manager;
    mutable std::mutex m_mutex;  // guards m_pending
    std::map<std::string, PendingPromise> m_pending;
};

}  // namespace Core
