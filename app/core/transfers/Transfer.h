// Core::Transfer: one upload or download between local paths and one remote
// host. It holds the shared properties record (persisted by the transfer
// manager, written by the worker, read by the windows and the local API),
// turns the record's changes into its own signals and the "TRANSFER" log
// line, owns the worker that moves the data, and answers the questions the
// manager, the queue and the windows ask about it: activity, retry and
// resume, the error line, and the rate parameters (TransferRates.cpp).
//
// States are the words of Core::TaskState, kept in the record's "state".
//
// Thread rule: lives on the main thread with its timers and its worker. The
// local API's request threads call setRateParameters; the rate work itself
// is handed to the main thread there.
#pragma once

#include <QEnableSharedFromThis>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QTimer>
#include <QVariant>

#include <memory>

#include "ITransferWorker.h"
#include "model/Properties.h"
#include "model/TransferProperties.h"

namespace Core {

class Transfer;
using STransfer = QSharedPointer<Transfer>;

// The program's own error codes beside the management protocol's 0 to 58.
namespace TransferError {
constexpr int MissingHostOrUser = 19;
constexpr int NoToken = 37;
constexpr int Cancelled = 28;
constexpr int ProgramFailedToStart = 1001;
constexpr int ChannelClosed = 1002;
constexpr int NoInit = 1003;
constexpr int ArgumentsNotBuilt = 1009;
constexpr int ConnectTimeout = 1010;
constexpr int ProgramCrashed = 1011;
constexpr int SecurityCheck = 1012;
constexpr int PackageFolder = 1013;
constexpr int DiskSpace = 1014;
}  // namespace TransferError

class Transfer : public QObject,
                 public Qk::Core::PropertiesModel<TransferProperties>,
                 public QEnableSharedFromThis<Transfer> {
    Q_OBJECT
public:
    // Who asks for a rate change: the program's own windows may change the
    // lock flags, the local API may not.
    enum class RateCaller { Program, LocalApi };

    explicit Transfer(const QVariantMap& values, QObject* parent = nullptr);
    explicit Transfer(std::shared_ptr<TransferProperties> properties, QObject* parent = nullptr);
    ~Transfer() override;

    virtual void setFailed(int code, const QString& message);
    virtual void updateRates();
    virtual bool validateRates(quint64 minimum, quint64 cap, quint64 target, QString* error);
    virtual void normalizeRates();
    // Applies a map of rate options as the program's windows do.
    virtual bool setRateParameters(const QVariantMap& options, QString* error);
    // The same, for a given caller; safe from any thread (the work runs on
    // the transfer's thread).
    virtual bool setRateParameters(const QVariantMap& options, QString* error, RateCaller caller);

    virtual bool isActive() const;
    virtual bool isOpen() const;
    virtual bool isRemoved() const;
    virtual bool canRetry() const;
    virtual bool canResume() const;
    virtual bool isDownload() const;
    virtual bool isUpload() const;
    virtual bool inHttpFallbackMode() const;
    virtual bool inEncryptionMode() const;
    virtual quint64 rateScaleMaximum(quint64 rate);
    virtual QList<quint64> rateHistory() const;
    virtual qint64 elapsedSeconds() const;
    virtual int estimatedSecondsRemaining() const;
    virtual QString errorText() const;

    virtual bool canRetryCredAttempt() const { return m_credentialAttempts < kMaxCredentialAttempts; }
    virtual void incrementCredAttempt() { ++m_credentialAttempts; }
    virtual void resetCredAttempts() { m_credentialAttempts = 0; }

    QString state() const;
    // The worker, or null (none for an unknown transfer mode, and none once
    // it has been destroyed).
    ITransferWorker* worker() const { return m_worker.data(); }

    // How long the connecting phase may last; tests shorten it.
    void setConnectingTimeout(int ms) { m_connectingTimer.setInterval(ms); }
    int connectingTimeout() const { return m_connectingTimer.interval(); }

    static constexpr int kMaxCredentialAttempts = 3;
    static constexpr int kConnectingTimeoutMs = 30000;
    static constexpr int kRetryDelayMs = 5000;

signals:
    void statusChanged(QString id, QString state);
    void ratesChanged(QString id);
    void propertyChanged(QString id, QString key, QVariant value);
    void retryTimerTick(int secondsRemaining);
    void testCredentialsResult(bool accepted);

protected slots:
    virtual void onPropertyChanged(const QString& key, const QVariant& value);
    virtual void onConnectingTimeout();
    virtual void onTestCredentialsFinished(bool accepted);

protected:
    virtual void createWorker();

    QTimer m_connectingTimer;
    QTimer m_retryTimer;
    bool m_freshStart = true;
    int m_retriesLeft = 0;
    QPointer<ITransferWorker> m_worker;
    int m_credentialAttempts = 0;

private:
    void initialize();
    bool applyRateParameters(const QVariantMap& options, QString* error, RateCaller caller);
    // The user limit that binds this transfer (download or upload), 0 when
    // it is switched off.
    quint64 userRateLimit() const;
};

}  // namespace Core
