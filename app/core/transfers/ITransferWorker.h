// Core::ITransferWorker: what a transfer asks of the object that moves its
// data. Two kinds stand behind it: the worker that runs the local transfer
// program and follows it over the management channel, and the worker that
// has a Node server run the transfer. Both read the transfer's settings from
// the shared properties record and write its progress, state and errors
// into it.
//
// Thread rule: main thread, like the transfer that owns it.
#pragma once

#include <QList>
#include <QObject>

#include <memory>

#include "model/TransferProperties.h"

namespace Core {

class ITransferWorker : public QObject {
    Q_OBJECT
public:
    explicit ITransferWorker(std::shared_ptr<TransferProperties> properties, QObject* parent = nullptr)
        : QObject(parent), m_properties(std::move(properties)) {}
    ~ITransferWorker() override = default;

    // Checks the credentials of the given record; the answer comes as
    // testCredentialsResult(bool) of the implementation.
    virtual void testCredentials(std::shared_ptr<TransferProperties> properties) = 0;
    // Hands the record's current rate parameters to the running transfer.
    virtual void updateRate() = 0;
    virtual void requestStart() = 0;
    virtual void cancel() = 0;
    // The transfer has been taken off the list.
    virtual void remove() = 0;
    virtual int secondsRemaining() = 0;
    // A copy of the measured bit rates, oldest first.
    virtual QList<quint64> rateHistory() const { return m_rateHistory; }

    std::shared_ptr<TransferProperties> properties() const { return m_properties; }

    // The most measured rates kept.
    static constexpr int kRateHistoryMax = 2560;

signals:
    void testCredentialsResult(bool accepted);

protected:
    std::shared_ptr<TransferProperties> m_properties;
    QList<quint64> m_rateHistory;
};

}  // namespace Core
