// The process worker's life: construction and destruction, the start on a
// later turn of the event loop, cancelling, the time-outs, process errors,
// the loss of the management channel and the end of the process.
#include "TransferWorker.h"

#include "DrexManagementServer.h"
#include "DrexmgrConnection.h"
#include "DrexmgrMessage.h"
#include "Transfer.h"
#include "model/CoreServices.h"
#include "qk/Localisation.h"

namespace Core {

namespace {

QString localised(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

TransferWorker::TransferWorker(std::shared_ptr<TransferProperties> properties, QObject* parent)
    : ITransferWorker(std::move(properties), parent) {
    logTrace(QStringLiteral("TransferWorker::TransferWorker()"));
    connect(this, &TransferWorker::startRequested, this, &TransferWorker::onStartRequested, Qt::QueuedConnection);
    _initTimer.setSingleShot(true);
    connect(&_initTimer, &QTimer::timeout, this, &TransferWorker::onInitTimeout);
    _cancelTimer.setSingleShot(true);
    connect(&_cancelTimer, &QTimer::timeout, this, &TransferWorker::onCancellingTimeout);
    createCredentialsProcess();
}

TransferWorker::~TransferWorker() {
    if (_credentialsProcess) {
        _credentialsProcess->blockSignals(true);
        _credentialsProcess->disconnect();
        // Deleting a running process object kills and reaps its program.
        delete _credentialsProcess.data();
    }
    terminateProcess(1);
}

void TransferWorker::createCredentialsProcess() {
    _credentialsProcess = new QProcess(this);
    connect(_credentialsProcess.data(), QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &TransferWorker::onTestCredentialsFinished);
    connect(_credentialsProcess.data(), &QProcess::errorOccurred, this, &TransferWorker::onProcessError);
}

void TransferWorker::requestStart() {
    m_startPending = true;
    emit startRequested();
}

void TransferWorker::onStartRequested() {
    if (!m_properties) return;
    // The start is handled on a later turn of the event loop: a stop or a
    // remove that came in between is final, and a second request of the
    // same start must not spawn a second program.
    if (!m_startPending) return;
    m_startPending = false;
    const QString state = m_properties->state();
    if (state == TaskState::Stopped || state == TaskState::Removed || state == TaskState::Stopping) {
        logInfo(QStringLiteral("Transfer %1: start dropped, the transfer is %2").arg(m_properties->id(), state));
        return;
    }
    m_properties->setState(TaskState::Initializing);
    clearError();
    terminateProcess(1);
    m_mayBeWriting = false;
    // Owned by the worker too, so it never outlives it, even when its
    // deferred deletion is never run.
    _process = new QProcess(this);
    start();
}

void TransferWorker::clearError() {
    if (!m_properties) return;
    m_properties->setErrorCode(0);
    m_properties->setErrorMessage(QString());
}

void TransferWorker::cancel() {
    m_startPending = false;
    _initTimer.stop();
    logDebug(QStringLiteral("TransferWorker::cancel()"));
    if (!m_properties) return;
    const QString state = m_properties->state();
    if (state == TaskState::Finished || state == TaskState::Removed || state == TaskState::Failed ||
        state == TaskState::Stopped)
        return;
    if (_credentialsProcess) _credentialsProcess->blockSignals(true);

    if (state == TaskState::Stopping && _cancelTimer.isActive()) {
        // The cancel was sent and its timer runs: ending the program now
        // could leave its half-written file at the destination.
        return;
    }
    if (state == TaskState::Authenticating && !m_mayBeWriting) {
        logDebug(QStringLiteral("     Cancelled during authentication state"));
        if (_credentialsProcess && _credentialsProcess->state() != QProcess::NotRunning) _credentialsProcess->kill();
        // The transfer program is waiting for its password answer: it is
        // ended too, so that nothing keeps running for a stopped transfer.
        terminateProcess(1);
        m_properties->setState(TaskState::Stopped);
    } else if ((state == TaskState::Initializing && !m_mayBeWriting) || state == TaskState::Stopping) {
        logDebug(QStringLiteral("     Cancelled during initializing or stopping state"));
        sendCancel();
        terminateProcess(1);
        m_properties->setState(TaskState::Stopped);
    } else if (state == TaskState::Retrying || state == TaskState::Queued || state == TaskState::New) {
        m_properties->setState(TaskState::Stopped);
    } else {
        m_properties->setState(TaskState::Stopping);
        sendCancel();
        // A program that does not answer the cancel is ended after a while.
        _cancelTimer.start(m_cancelTimeoutMs);
    }
}

void TransferWorker::onCancellingTimeout() {
    logWarning(QStringLiteral("DREX process failed Cancel within %1 seconds.  Killing process.").arg(kCancelTimeoutMs));
    if (m_properties && m_properties->state() == TaskState::Stopping) m_properties->setState(TaskState::Stopped);
    terminateProcess(1);
}

void TransferWorker::onInitTimeout() {
    logTrace(QStringLiteral("TransferWorker::onInitTimeout()"));
    logWarning(QStringLiteral("DREX process failed to initialize.  INIT message not received before timeout."));
    if (m_properties)
        m_properties->setFailed(TransferError::NoInit,
                                localised(TVLOCAL::format("DREX process failed to initialize.")));
    terminateProcess(1);
}

void TransferWorker::onMgmtDisconnected(DrexmgrConnection*) {
    if (!m_properties) return;
    const QString state = m_properties->state();
    logInfo(QStringLiteral("TransferWorker::onMgmtDisconnected() state: %1").arg(state));
    _cancelTimer.stop();
    if (state == TaskState::Finished || state == TaskState::Stopped || state == TaskState::Failed) return;
    if (state == TaskState::Authenticating) {
        // A program that goes away while it waits for its password leaves
        // nothing that could move the transfer on: it fails.
        logWarning(QStringLiteral("DREX management closed while authenticating."));
    } else {
        logWarning(QStringLiteral("DREX management encountered an unexpected disconnection."));
    }
    m_properties->setFailed(TransferError::ChannelClosed,
                            localised(TVLOCAL::format("DREX management terminated unexpectedly.")));
}

void TransferWorker::onProcessError(QProcess::ProcessError error) {
    logError(QStringLiteral("TVCP process error: %1").arg(int(error)));
    _initTimer.stop();
    _cancelTimer.stop();
    if (_mgmtConnection) {
        // What the program reported before it ended counts: its last
        // messages may still wait to be read. Its end is this error, not
        // the closed channel.
        disconnect(_mgmtConnection.data(), &DrexmgrConnection::disconnected, this, nullptr);
        _mgmtConnection->readPending();
    }
    int code = TransferError::ProgramCrashed;
    QString message;
    bool logged = true;
    switch (error) {
    case QProcess::FailedToStart:
        code = TransferError::ProgramFailedToStart;
        message = localised(TVLOCAL::format("DREX process failed to start. Check tvcp binary."));
        break;
    case QProcess::Crashed: message = localised(TVLOCAL::format("DREX process crashed.")); break;
    case QProcess::Timedout: message = localised(TVLOCAL::format("DREX process timed out.")); break;
    case QProcess::ReadError: message = localised(TVLOCAL::format("DREX process read error.")); break;
    case QProcess::WriteError: message = localised(TVLOCAL::format("DREX process write error.")); break;
    default:
        message = localised(TVLOCAL::format("DREX process failed to start."));
        logged = false;
        break;
    }
    if (logged) logError(message);
    if (m_properties) m_properties->setFailed(code, message);
    terminateProcess(1);
}

void TransferWorker::disconnectConnection() {
    if (!_mgmtConnection) return;
    _mgmtConnection->disconnect(this);
    _mgmtConnection->close();
    _mgmtConnection.clear();
}

bool TransferWorker::terminateProcess(int waitMs) {
    disconnectConnection();
    _cancelTimer.stop();
    if (!_process) return false;
    QProcess* process = _process.data();
    _process.clear();
    const bool finished = process->state() == QProcess::NotRunning || process->waitForFinished(waitMs);
    process->blockSignals(true);
    process->disconnect();
    // No unbounded wait here: this also runs inside the process's own error
    // signal, while it is still reporting its end. The process object
    // reaps the program when it is deleted.
    if (process->state() != QProcess::NotRunning) process->kill();
    process->deleteLater();
    return finished;
}

void TransferWorker::resetStats() {
    m_preTransferBytes = 0;
    m_fileBytes = 0;
    m_transferBytes = 0;
    m_elapsedUsec = 0;
    resetFileContext();
    m_samples.clear();
    m_bandwidthMeasurement = 0;
    m_hasFileError = false;
    m_firstFileErrorCode = 0;
    m_firstFileErrorText.clear();
}

void TransferWorker::resetFileContext() {
    m_currentFileSize = 0;
    m_currentFileWritten = 0;
}

quint64 TransferWorker::bytesWritten() const {
    return (m_fileBytes != 0 && m_preTransferBytes != 0) ? m_fileBytes : m_currentFileWritten;
}

quint64 TransferWorker::bytesExpected() const {
    return m_preTransferBytes != 0 ? m_preTransferBytes : m_currentFileSize;
}

quint64 TransferWorker::bytesRemaining() const {
    if (!m_properties) return 0;
    // Counters come from the program: a count past its total reads as
    // nothing left rather than a wrapped-around huge number.
    if (m_preTransferBytes != 0) return m_preTransferBytes > m_fileBytes ? m_preTransferBytes - m_fileBytes : 0;
    if (m_currentFileSize != 0)
        return m_currentFileSize > m_currentFileWritten ? m_currentFileSize - m_currentFileWritten : 0;
    return 0;
}

float TransferWorker::progress() const {
    if (!m_properties) return 0.0f;
    float value = 0.0f;
    if (m_preTransferBytes != 0)
        value = float(m_fileBytes) / float(m_preTransferBytes);
    else if (m_currentFileSize != 0)
        value = float(m_currentFileWritten) / float(m_currentFileSize);
    return value > 1.0f ? 1.0f : value;
}

int TransferWorker::secondsRemaining() {
    if (!m_properties) return 0;
    const quint64 rate = m_properties->bitRate();
    if (rate == 0) return 0;
    return int(double(bytesRemaining()) * 8.0 / double(rate));
}

}  // namespace Core

#include "moc_TransferWorker.cpp"
