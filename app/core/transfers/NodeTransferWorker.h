// Core::NodeTransferWorker: has the account's Node server run a transfer
// instead of the local transfer program. It posts the transfer spec to the
// server's transfer operations, then asks for the server-side transfer's
// status at a fixed period and copies state, byte counts, rates, progress
// and errors into the transfer's properties. A cancel asks the server to
// cancel; a removal cancels once more and marks the transfer removed.
//
// Each of the four operations (start, cancel, remove, status poll) has a
// main-thread part and a network part. The main-thread part reads the
// transfer and its account and takes a copy of what the request needs; the
// network part builds the request from that copy and runs it on the Qt
// thread pool; its outcome comes back to the main thread (queued), where it
// is written into the properties. Operations run one at a time, in the order
// they were asked for, each starting from the properties its predecessors
// left. A request that arrives while one of its kind (start; cancel or
// remove; poll) is still waiting or running is dropped.
//
// Thread rule: lives on the main thread with its timer; only the network
// parts run on pool threads, and they touch nothing of the worker or the
// transfer. The destructor waits for a network part still running, so no
// outcome is delivered into a destroyed worker.
#pragma once

#include <QList>
#include <QMutex>
#include <QString>
#include <QTimer>
#include <QVariantMap>
#include <QWaitCondition>

#include <functional>
#include <memory>

#include "ITransferWorker.h"

namespace Tavela {
namespace Node {
namespace V3 {
class NodeTransfersApi;
}
}  // namespace Node
namespace Http {
class HttpRequest;
}
namespace Foundation {
class AppError;
}
}  // namespace Tavela

namespace Core {

class AccountProperties;

class NodeTransferWorker : public ITransferWorker {
    Q_OBJECT
public:
    // The Node server's status words. The worker acts on the first five; a
    // record with any other word takes the unknown-status path.
    static const QString kStatusRunning, kStatusCompleted, kStatusCanceled, kStatusWaiting, kStatusFailed;
    static const QString kStatusError, kStatusOrphaned, kStatusPartiallyCompleted, kStatusReady, kStatusTransferring;

    static constexpr int kStatusIntervalMs = 3000;
    // Polls in a row with an unknown status before the transfer is failed.
    static constexpr int kUnknownStatusLimit = 10;

    explicit NodeTransferWorker(std::shared_ptr<TransferProperties> properties, QObject* parent = nullptr);
    ~NodeTransferWorker() override;

    // Answers true at once; no request is made.
    void testCredentials(std::shared_ptr<TransferProperties> properties) override;
    void updateRate() override {}
    void requestStart() override;
    void cancel() override;
    void remove() override;
    int secondsRemaining() override;

    // The poll period (3000 ms unless set); tests shorten it.
    void setStatusInterval(int msec) { m_statusIntervalMs = msec; }
    int statusInterval() const { return m_statusIntervalMs; }
    bool isPolling() const { return m_statusTimer.isActive(); }
    // Whether an operation is waiting or running.
    bool isBusy() const { return m_current != Op::None || !m_queue.isEmpty(); }

    // What the network part of one operation knows: the transfer's values
    // and its account's, copied on the main thread.
    struct Snapshot {
        QVariantMap transfer;
        bool cloudAccount = false;
        QString accountId;  // the key of the account's sign-on token
        int ssoHostType = 0;
        // A copy of the account: the user of a signed-on account is the
        // sign-on's, which may ask the provider, so the network part looks
        // it up.
        std::shared_ptr<const AccountProperties> account;
        QString password;
        QString nodeApiUrl;  // the account's Node V2 API, else its host
    };

    // One change a network part asks for, made on the main thread.
    struct Step {
        enum class Kind { Value, Fail, StartTimer, StopTimer };
        Kind kind = Kind::Value;
        QString key;
        QVariant data;  // the value, or the failure's message
        int code = 0;
        static Step value(const QString& key, const QVariant& v);
        static Step failure(int code, const QString& message);
        static Step startTimer();
        static Step stopTimer();
    };

    // What a network part found, applied in the order of its steps.
    struct Outcome {
        QList<Step> steps;
        bool secondsKnown = false;
        quint32 seconds = 0;
        bool unknownStatus = false;
    };

signals:
    void startTimer(int interval);
    void stopTimer();

protected slots:
    void onStatsTimeout();
    void onStartTimer(int interval);
    void onStopTimer();

protected:
    enum class Op { None, Start, Cancel, Remove, Poll };

    // The base request of every call; throws Tavela::Foundation::AppError.
    static Tavela::Http::HttpRequest getBaseRequest(const Snapshot& snapshot);
    // The copy the network part works on; throws AppError 22 for a missing
    // account id, account or account record.
    Snapshot takeSnapshot() const;

    // The network parts (pool threads).
    static Outcome startTransfer(Tavela::Node::V3::NodeTransfersApi& api, const Snapshot& snapshot);
    static Outcome getTransferStats(Tavela::Node::V3::NodeTransfersApi& api, const Snapshot& snapshot,
                                    int unknownSoFar);
    static Outcome pauseTransfer(Tavela::Node::V3::NodeTransfersApi& api, const Snapshot& snapshot);
    static Outcome removeTransfer(Tavela::Node::V3::NodeTransfersApi& api, const Snapshot& snapshot, bool cancelFirst);
    // The failure paths of the operations.
    static Outcome startFailure(const QString& id, const Tavela::Foundation::AppError& e);
    static Outcome pollFailure(const QString& id, const Tavela::Foundation::AppError& e);
    // Cancel and remove: 500 resumes polling; another code fails the
    // transfer when failOnOther is set.
    static void stopFailure(Outcome& o, const QString& id, const Tavela::Foundation::AppError& e, bool failOnOther);

private:
    bool isBusy(Op op) const;
    void request(Op op);
    void runNext();
    // The main-thread parts: each either ends the operation at once
    // (false) or hands its network part to the pool (true).
    bool beginStart();
    bool beginCancel(bool forRemove);
    bool beginPoll();
    void submit(std::function<Outcome()> work);
    void finish(const Outcome& outcome);
    // Writes the outcome; false when the worker went away meanwhile.
    bool apply(const Outcome& outcome);

    std::shared_ptr<Tavela::Node::V3::NodeTransfersApi> m_api;
    QString m_apiError;
    QTimer m_statusTimer;
    int m_statusIntervalMs = kStatusIntervalMs;
    quint32 m_secondsRemaining = 0;
    int m_unknownStatusCount = 0;

    // The operation whose network part runs, and those waiting their turn.
    Op m_current = Op::None;
    QList<Op> m_queue;

    // Held by the network part while it runs; the destructor waits on it.
    QMutex m_runLock;
    QWaitCondition m_runDone;
    bool m_running = false;
};

}  // namespace Core
