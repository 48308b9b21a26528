// Core::Transfer: one upload or download between local paths and one remote
// host. It holds the shared properties record (persisted by the transfer
// manager, written by the worker, read by the windows and the local API),
// turns the record's changes into its own signals and the "TRANSFER" log
// line, owns the worker that moves the data, and answers the questions the
// manager, the queue and the windows ask about it: activity, retry and
// resume, the error line, and the rate parameters (TransferRates.cpp).
// Starting, stopping, the automatic retry and the credential checks live in
// TransferStart.cpp; the items on the local disk and the deletion of
// uploaded sources in TransferLocalFiles.cpp.
//
// States are the words of Core::TaskState, kept in the record's "state".
//
// Thread rule: lives on the main thread with its timers and its worker. The
// local API's request threads call setRateParameters and resume; the work
// itself is handed to the main thread there.
#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QTimer>
#include <QVariant>

#include <QStringList>

#include <memory>

#include "ITransferWorker.h"
#include "model/Properties.h"
#include "model/TransferProperties.h"

namespace Core {

class Transfer;
class TransferQueue;
// The transfers are held by the same kind of shared pointer the manager's
// record table uses.
using STransfer = std::shared_ptr<Transfer>;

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
// The files of a package went up, but the server did not take the package.
constexpr int PackageNotSent = 1015;
}  // namespace TransferError

// Counts a number of seconds down, one tick a second.
class StopWatch : public QObject {
    Q_OBJECT
public:
    explicit StopWatch(QObject* parent = nullptr);

    void start(int seconds);
    void stop();
    bool isActive() const { return m_timer.isActive(); }
    int remaining() const { return m_total - m_elapsed; }
    // The length of one tick (1000 ms); tests shorten it.
    void setTickInterval(int ms) { m_tickMs = ms; }

signals:
    void tick(int secondsRemaining);
    void stopped();

public slots:
    void onTimeout();

private:
    QTimer m_timer;
    int m_elapsed = 0;
    int m_total = 0;
    int m_tickMs = 1000;
};

class Transfer : public QObject,
                 public Qk::Core::PropertiesModel<TransferProperties>,
                 public std::enable_shared_from_this<Transfer> {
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
    // Whether the activity views offer Retry for a failed transfer. A manual
    // retry resumes where the transfer stopped, so it is offered for every
    // failure a resume can mend, wider than the automatic retry above.
    virtual bool isRetryable() const;
    virtual bool isDownload() const;
    virtual bool isUpload() const;
    virtual bool inHttpFallbackMode() const;
    virtual bool inEncryptionMode() const;
    virtual quint64 rateScaleMaximum(quint64 rate);
    virtual QList<quint64> rateHistory() const;
    virtual qint64 elapsedSeconds() const;
    virtual int estimatedSecondsRemaining() const;
    virtual QString errorText() const;

    virtual bool canRetryCredAttempt() const;
    virtual void incrementCredAttempt();
    virtual void resetCredAttempts();

    // ---- start, stop, resume, credentials (TransferStart.cpp) ----
    // Checks host and user, then has the worker try a login; the answer
    // comes as testCredentialsResult.
    virtual void testCredentials();
    // Restarts with new credentials when the options carry a user. Safe from
    // any thread. Answers whether the start went through (past the state
    // guard and the security check); *error says why not.
    virtual bool resume(const QVariantMap& options, QString* error);
    // Refuses roots and entry paths that could leave their folder.
    virtual bool securityCheck(QString* error);
    virtual int retryIntervalSeconds() const;
    virtual int retrySecondsRemaining() const;
    int retriesLeft() const { return m_retriesLeft; }
    bool retryPending() const { return m_retryTimer.isActive(); }
    // The queue whose slots a resume waits for; none: a resume starts at once.
    void setQueue(TransferQueue* queue);

    // ---- the items on the local disk (TransferLocalFiles.cpp) ----
    virtual bool isSourceFolder() const;
    virtual QString displayName();
    virtual QString localPath() const;
    virtual QString destinationsFilePath() const;
    virtual bool writeDestinationsFile();
    virtual void removeDataFolder();
    virtual QStringList transferredFiles();
    virtual QStringList sourcePaths() const;
    virtual QStringList destinationPaths() const;
    virtual bool transferredFilesExist();
    virtual bool destinationExists(const QString& folder) const;
    // The files the manifest reports completed.
    virtual QStringList completedFiles();
    // Notes the identity (device, inode, size, modification time) of every
    // local source of an upload, and of every file below a source folder,
    // when the transfer first starts: the deletion of the sources takes only
    // files that are still those.
    void recordSourceIdentities();
    // The files whose contents tell whether a download is client-side
    // encrypted, with the destinations file the decryption tool reads
    // written first. Called on the transfer's thread: only the reading of
    // the files may go to another (which must never wait for this one).
    QStringList encryptionCheckFiles();

    QString state() const;
    // The worker, or null (none for an unknown transfer mode, and none once
    // it has been destroyed).
    ITransferWorker* worker() const { return m_worker.data(); }

    // How long the connecting phase may last; tests shorten it.
    void setConnectingTimeout(int ms) { m_connectingTimer.setInterval(ms); }
    int connectingTimeout() const { return m_connectingTimer.interval(); }
    // The wait from a retryable failure to "retrying" and the length of one
    // count-down tick; tests shorten them.
    void setRetryTimings(int delayMs, int tickMs);

    static constexpr int kMaxCredentialAttempts = 3;
    static constexpr int kConnectingTimeoutMs = 30000;
    static constexpr int kRetryDelayMs = 5000;

public slots:
    virtual void start();
    virtual void stop();
    // Deletes the sources of a finished upload.
    virtual bool deleteSourceFiles();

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
    virtual void onStatusChanged(const QString& id, const QString& state);
    virtual void onTokenLoaded(const QString& token);
    virtual void onTokenError(const QString& errorMessage);
    virtual void onRetryCountDownFinished();
    virtual void setStateRetrying();

protected:
    virtual void createWorker();
    virtual void loadToken();
    virtual void transfer(const QString& text);

    QTimer m_connectingTimer;
    QTimer m_retryTimer;
    StopWatch m_retryCountDown;
    bool m_freshStart = true;
    int m_retriesLeft = 0;
    QString m_displayName;
    QStringList m_completedFiles;
    QPointer<ITransferWorker> m_worker;
    QPointer<TransferQueue> m_queue;
    int m_credentialAttempts = 0;

private:
    void initialize();
    // Whether the sources are read on this machine.
    bool localSources() const;
    // Two entries that would land on one destination name, so that one
    // replaced the other there: their sources and that destination.
    bool twinDestinations(QString* first, QString* second, QString* destination) const;
    QString sourceRecordPath() const;
    // Source path -> its identity at the first start (empty: none recorded).
    QHash<QString, QString> recordedIdentities() const;
    // start's steps; whether the start went through, *error why not.
    bool startTransfer(QString* error);
    bool applyRateParameters(const QVariantMap& options, QString* error, RateCaller caller);
    // The user limit that binds this transfer (download or upload), 0 when
    // it is switched off.
    quint64 userRateLimit() const;
};

}  // namespace Core
