// Core::TransferWorker: runs one transfer through the local transfer
// program. It writes the path file, starts the program as a child process
// with an argument list and an environment that carries the secrets,
// registers itself with the management server under the transfer's id, and
// then follows the program's management messages into the transfer's state,
// byte counters, progress and bit rate. It also runs the separate test login
// that checks a transfer's credentials.
//
// The launch lives in TransferLaunch.cpp, the message handling in
// TransferProgress.cpp, the process and its endings here.
//
// Thread rule: main thread. The management connection delivers its messages
// directly from its read handler; a message is never kept after its handler
// returns.
#pragma once

#include <QPair>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTimer>

#include "DrexManagementServer.h"
#include "ITransferWorker.h"

namespace Core {

class TransferWorker : public ITransferWorker, public IMgmtConnectionOwner {
    Q_OBJECT
public:
    using DrexmgrConnection = Tav::Drex::Mgr::DrexmgrConnection;
    using DrexmgrMessage = Tav::Drex::Mgr::DrexmgrMessage;

    explicit TransferWorker(std::shared_ptr<TransferProperties> properties, QObject* parent = nullptr);
    ~TransferWorker() override;

    void testCredentials(std::shared_ptr<TransferProperties> properties) override;
    void updateRate() override;
    void requestStart() override;
    void cancel() override;
    void remove() override {}
    int secondsRemaining() override;

    virtual quint64 bytesWritten() const;
    virtual quint64 bytesRemaining() const;
    virtual quint64 bytesExpected() const;
    virtual float progress() const;
    virtual quint32 bandwidthMeasurement() const { return m_bandwidthMeasurement; }
    // Called by the management server when the program's first message
    // names this worker; takes the connection and handles that message.
    void setMgmtConnection(QPointer<DrexmgrConnection> connection, DrexmgrMessage* message) override;

    // The time-outs, for tests: the wait for INIT after the start and the
    // wait for the program to end after a cancel.
    void setInitTimeout(int ms) { m_initTimeoutMs = ms; }
    void setCancelTimeout(int ms) { m_cancelTimeoutMs = ms; }

    // The program and argument list of the current transfer, and of the
    // test login (empty list: refused before anything starts).
    virtual QString programPath() const;
    virtual QStringList buildArguments();
    QStringList testLoginArguments(const TransferProperties& properties) const;
    // Writes the path file afresh; false after logging why.
    virtual bool createPathFiles();

    static constexpr int kInitTimeoutMs = 30000;
    static constexpr int kCancelTimeoutMs = 5000;
    static constexpr quint64 kBitRateWindowUsec = 1000000;

    // The shared identifier the servers expect as the password of a
    // token-authenticated transfer (not a user's secret): a setting with
    // this default.
    static const QString kTokenAuthPasswordSetting;
    static const QString kTokenAuthPasswordDefault;
    // Whether a transfer without a known host-key fingerprint skips the
    // host-key check (the behaviour the servers rely on today).
    static const QString kIgnoreHostKeySetting;

signals:
    void startRequested();
    void measuredBandwidth(uint bandwidth);

protected slots:
    virtual void onMgmtMessageReceived(DrexmgrConnection* connection, DrexmgrMessage* message);
    virtual void onMgmtDisconnected(DrexmgrConnection* connection);
    virtual void onStartRequested();
    virtual void onProcessError(QProcess::ProcessError error);
    virtual void onInitTimeout();
    virtual void onCancellingTimeout();
    virtual void onTestCredentialsFinished(int exitCode, QProcess::ExitStatus status);

protected:
    virtual void start();
    virtual void processInitMessage(DrexmgrMessage* message);
    virtual void processQueryMessage(DrexmgrMessage* message);
    virtual void processSessionMessage(DrexmgrMessage* message);
    virtual void processNotificationMessage(DrexmgrMessage* message);
    virtual void processStatsMessage(DrexmgrMessage* message);
    virtual void postProcessStatsMessage(DrexmgrMessage* message);
    virtual void processStopMessage(DrexmgrMessage* message);
    virtual void processFileErrorMessage(DrexmgrMessage* message);
    virtual void processErrorMessage(DrexmgrMessage* message);
    virtual void processDoneMessage(DrexmgrMessage* message);
    virtual void sendPasswordResponse();
    virtual void sendRate();
    virtual void sendCancel();
    virtual void resetStats();
    virtual void clearError();
    virtual void computeBitRate(quint64 windowUsec);
    virtual bool terminateProcess(int waitMs);
    virtual void resetFileContext();

    // The environment of a transfer or a test login.
    QProcessEnvironment buildEnvironment(const QString& hostPassword, const QString& token, const QString& cookie,
                                         const QString& passphrase, const QString& proxyPassword,
                                         const QString& httpProxyUser, const QString& httpProxyPassword) const;
    // The path file's name ("file-list.utf8" or "file-pair-list.utf8") and
    // its two lists; an empty name after logging why.
    QString validatePaths(QStringList* sources, QStringList* destinations) const;
    // Refuses a transfer id or host that could not be passed as one plain
    // value; fills the reason.
    bool checkLaunchValues(const TransferProperties& properties, QString* reason) const;
    void createCredentialsProcess();
    void disconnectConnection();
    void sendMessage(DrexmgrMessage& message);

    QPointer<QProcess> _process;
    QPointer<QProcess> _credentialsProcess;
    QPointer<DrexmgrConnection> _mgmtConnection;
    QTimer _initTimer;
    QTimer _cancelTimer;

private:
    void readTransferCounters(DrexmgrMessage* message);

    // A start was requested and its queued handling has not run yet; a
    // cancel withdraws it.
    bool m_startPending = false;
    // Set once the program may be writing files: its password question was
    // answered or its session began. From then on a cancel waits for its
    // answer, which comes after it has removed what it had half written.
    bool m_mayBeWriting = false;
    int m_initTimeoutMs = kInitTimeoutMs;
    int m_cancelTimeoutMs = kCancelTimeoutMs;
    quint64 m_preTransferBytes = 0;
    quint32 m_bandwidthMeasurement = 0;
    quint64 m_fileBytes = 0;
    quint64 m_transferBytes = 0;
    quint64 m_elapsedUsec = 0;
    quint64 m_currentFileSize = 0;
    quint64 m_currentFileWritten = 0;
    // The first file the program could not move: a session whose files
    // failed ends with it, not as finished.
    bool m_hasFileError = false;
    int m_firstFileErrorCode = 0;
    QString m_firstFileErrorText;
    // (transfer bytes, elapsed microseconds) since the last measured rate.
    QList<QPair<quint64, quint64>> m_samples;
};

}  // namespace Core
