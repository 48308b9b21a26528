// Following the transfer program over the management channel: the state
// guard, one handler per message type, the byte counters and the bit rate,
// and the messages sent back (password answer, rate, cancel).
#include "DrexmgrConnection.h"
#include "DrexmgrMessage.h"
#include "Transfer.h"
#include "TransferWorker.h"
#include "model/CoreServices.h"

namespace Core {

namespace {

// A counter of a message; a missing or malformed number counts as 0.
quint64 counter(const TransferWorker::DrexmgrMessage* message, const QString& key) {
    bool ok = false;
    const quint64 value = message->value(key).trimmed().toULongLong(&ok);
    return ok ? value : 0;
}

bool isGuardedState(const QString& state) {
    return state == TaskState::Initializing || state == TaskState::Authenticating || state == TaskState::Running ||
           state == TaskState::Measuring || state == TaskState::Stopping;
}

bool isStartingState(const QString& state) {
    return state == TaskState::Initializing || state == TaskState::Measuring || state == TaskState::Authenticating;
}

}  // namespace

void TransferWorker::setMgmtConnection(QPointer<DrexmgrConnection> connection, DrexmgrMessage* message) {
    const QString state = m_properties ? m_properties->state() : QString();
    if (state != TaskState::Initializing) {
        logWarning(
            QStringLiteral("TransferWorker::setMgmtConnection - trying to set connection during state: %1").arg(state));
        terminateProcess(1);
        return;
    }
    _mgmtConnection = connection;
    if (message) onMgmtMessageReceived(connection.data(), message);
    if (!_mgmtConnection) return;
    connect(_mgmtConnection.data(), &DrexmgrConnection::messageReceived, this, &TransferWorker::onMgmtMessageReceived);
    connect(_mgmtConnection.data(), &DrexmgrConnection::disconnected, this, &TransferWorker::onMgmtDisconnected,
            Qt::DirectConnection);
}

void TransferWorker::onMgmtMessageReceived(DrexmgrConnection*, DrexmgrMessage* message) {
    if (!m_properties || !message) return;
    const QString state = m_properties->state();
    if (!isGuardedState(state)) {
        logWarning(
            QStringLiteral("TransferWorker::onMgmtMessageReceived - message received during state: %1").arg(state));
        terminateProcess(1);
        return;
    }
    const QString type = message->type();
    if (type == QLatin1String("INIT")) {
        processInitMessage(message);
    } else if (type == QLatin1String("QUERY")) {
        processQueryMessage(message);
    } else if (type == QLatin1String("SESSION")) {
        processSessionMessage(message);
    } else if (type == QLatin1String("NOTIFICATION")) {
        processNotificationMessage(message);
    } else if (type == QLatin1String("STATS")) {
        processStatsMessage(message);
        postProcessStatsMessage(message);
    } else if (type == QLatin1String("STOP")) {
        processStatsMessage(message);
        processStopMessage(message);
    } else if (type == QLatin1String("FILEERROR")) {
        processFileErrorMessage(message);
    } else if (type == QLatin1String("ERROR")) {
        processErrorMessage(message);
    } else if (type == QLatin1String("DONE")) {
        processDoneMessage(message);
    }
}

void TransferWorker::processInitMessage(DrexmgrMessage* message) {
    _initTimer.stop();
    const QString session = message->value(QStringLiteral("SessionId")).trimmed();
    if (!session.isEmpty()) m_properties->setDrexSessionId(session);
}

void TransferWorker::processQueryMessage(DrexmgrMessage* message) {
    if (message->value(QStringLiteral("Query")) != QLatin1String("PASSWORD")) return;
    m_properties->setState(TaskState::Authenticating);
    sendPasswordResponse();
}

void TransferWorker::processSessionMessage(DrexmgrMessage* message) {
    m_mayBeWriting = true;
    const QString encryption = message->value(QStringLiteral("Encryption")).trimmed();
    if (!encryption.isEmpty()) {
        logDebug(QStringLiteral("Session: Found encryption field from Session message %1").arg(encryption));
        const QString lower = encryption.toLower();
        const bool on = lower == QLatin1String("yes") || lower == QLatin1String("true");
        logDebug(on ? QStringLiteral("Session: Secure transfer (on).")
                    : QStringLiteral("Session: Secure transfer off."));
        m_properties->setInEncryptionMode(on);
    }
    const QString session = message->value(QStringLiteral("SessionId")).trimmed();
    if (!session.isEmpty()) m_properties->setDrexSessionId(session);
    if (m_properties->targetRateIsPercentage() || m_properties->minimumRateIsPercentage())
        m_properties->setState(TaskState::Measuring);
}

void TransferWorker::processNotificationMessage(DrexmgrMessage* message) {
    TransferProperties& p = *m_properties;
    const QString adaptive = message->value(QStringLiteral("Adaptive"));
    if (adaptive == QLatin1String("Fixed"))
        p.setRatePolicy(QStringLiteral("fixed"));
    else if (adaptive == QLatin1String("Adaptive"))
        p.setRatePolicy(QStringLiteral("fair"));
    else if (adaptive == QLatin1String("Trickle") || adaptive == QLatin1String("Low"))
        p.setRatePolicy(QStringLiteral("trickle"));
    const QString priority = message->value(QStringLiteral("Priority"));
    if (priority == QLatin1String("1"))
        p.setRatePriority(1);
    else if (priority == QLatin1String("2"))
        p.setRatePriority(2);
    p.setTargetRateIsPercentage(false);
    p.setMinimumRateIsPercentage(false);
    // Kilobits per second on the wire, bits per second in the record; a
    // value too large for 64 bits is no rate and counts as 0.
    const quint64 rate = counter(message, QStringLiteral("Rate"));
    const quint64 minRate = counter(message, QStringLiteral("MinRate"));
    constexpr quint64 kMaxKbps = std::numeric_limits<quint64>::max() / 1000;
    p.setTargetRate(rate <= kMaxKbps ? rate * 1000 : 0);
    p.setMinimumRate(minRate <= kMaxKbps ? minRate * 1000 : 0);
    if (m_preTransferBytes == 0) m_preTransferBytes = counter(message, QStringLiteral("PreTransferBytes"));
    if (m_bandwidthMeasurement == 0) {
        const quint64 measured = counter(message, QStringLiteral("BWMeasurement"));
        m_bandwidthMeasurement = measured <= std::numeric_limits<quint32>::max() ? quint32(measured) : 0;
        if (m_bandwidthMeasurement != 0) emit measuredBandwidth(m_bandwidthMeasurement);
    }
    if (message->value(QStringLiteral("Transport")) == QLatin1String("HTTP")) p.setInHttpFallbackMode(true);
}

void TransferWorker::readTransferCounters(DrexmgrMessage* message) {
    m_transferBytes = counter(message, QStringLiteral("TransferBytes"));
    m_fileBytes = counter(message, QStringLiteral("FileBytes"));
    m_elapsedUsec = counter(message, QStringLiteral("Elapsedusec"));
    m_samples.append(qMakePair(m_transferBytes, m_elapsedUsec));
    computeBitRate(kBitRateWindowUsec);
}

void TransferWorker::processStatsMessage(DrexmgrMessage* message) {
    logDebug(QStringLiteral("TransferWorker::processStatsMessage()"));
    TransferProperties& p = *m_properties;
    readTransferCounters(message);

    const QString file = message->value(QStringLiteral("File"));
    const QString current = p.currentFile();
    if (file.isEmpty() || file != current) {
        if (isDebugLogging())
            logDebug(QStringLiteral("Processing Drex Management Message for type: %1 Received different file context:")
                         .arg(message->type()) +
                     QStringLiteral(" %1, current: %2.  Resetting file context.").arg(file, current));
        resetFileContext();
    }

    const QString sizeText = message->value(QStringLiteral("Size"));
    bool ok = false;
    if (sizeText.isEmpty()) {
        logError(
            QStringLiteral("Processing Drex Management Stats Message: %1 field is empty.").arg(QStringLiteral("Size")));
        m_currentFileSize = 0;
    } else {
        const quint64 size = sizeText.toULongLong(&ok);
        if (!ok) {
            logError(
                QStringLiteral("Processing Drex Management Stats Message: Could not convert %1, to quint64.")
                    .arg(sizeText) +
                QStringLiteral(" Size %1 and Written %2 not updated").arg(m_currentFileSize).arg(m_currentFileWritten));
        }
        m_currentFileSize = ok ? size : 0;
    }
    const QString writtenText = message->value(QStringLiteral("Written"));
    if (writtenText.isEmpty()) {
        logDebug(
            QStringLiteral("Processing Drex Management Stats Message: %1 field is empty.")
                .arg(QStringLiteral("Written")) +
            QStringLiteral(" Size = %1.  Written %2 not updated").arg(m_currentFileSize).arg(m_currentFileWritten));
        m_currentFileWritten = 0;
    } else {
        const quint64 written = writtenText.toULongLong(&ok);
        if (!ok) {
            logError(
                QStringLiteral("Processing Drex Management Stats Message: Could not convert %1, to quint64.")
                    .arg(writtenText) +
                QStringLiteral(" Size = %1.  Written %2 not updated").arg(m_currentFileSize).arg(m_currentFileWritten));
        }
        m_currentFileWritten = ok ? written : 0;
    }
    if (m_currentFileWritten > m_currentFileSize) {
        logError(QStringLiteral("Written: %1, is greater than Size: %2.  Resetting both to zero.")
                     .arg(m_currentFileWritten)
                     .arg(m_currentFileSize));
        m_currentFileWritten = 0;
        m_currentFileSize = 0;
    }

    p.setBytesWritten(bytesWritten());
    p.setBytesExpected(bytesExpected());
    p.setCurrentFile(file);
    p.setMicroSecondsElapsed(m_elapsedUsec);
    p.setProgress(progress());
}

void TransferWorker::postProcessStatsMessage(DrexmgrMessage*) {
    const QString state = m_properties->state();
    logDebug(QStringLiteral("TransferWorker::postProcessStatsMessage() state: %1").arg(state));
    if (isStartingState(state)) {
        logDebug(QStringLiteral("TransferWorker::postProcessStatsMessage() setting state to runnining."));
        m_properties->setState(TaskState::Running);
    }
    while (m_rateHistory.size() > kRateHistoryMax) m_rateHistory.removeFirst();
}

void TransferWorker::processStopMessage(DrexmgrMessage*) {
    if (isStartingState(m_properties->state())) {
        logDebug(QStringLiteral("TransferWorker::processStopMessage() setting state to running."));
        m_properties->setState(TaskState::Running);
    }
    m_currentFileWritten = m_currentFileSize;
    m_properties->setBytesWritten(bytesWritten());
}

void TransferWorker::processFileErrorMessage(DrexmgrMessage* message) {
    if (m_hasFileError) return;
    bool ok = false;
    const int code = message->value(QStringLiteral("Code")).trimmed().toInt(&ok);
    m_hasFileError = true;
    m_firstFileErrorCode = ok ? code : 0;
    m_firstFileErrorText = message->value(QStringLiteral("Description")).trimmed();
    const QString file = message->value(QStringLiteral("File"));
    if (!file.isEmpty()) m_firstFileErrorText = QStringLiteral("%1: %2").arg(file, m_firstFileErrorText);
}

void TransferWorker::processErrorMessage(DrexmgrMessage* message) {
    bool ok = false;
    int code = message->value(QStringLiteral("Code")).trimmed().toInt(&ok);
    if (!ok) code = 0;
    const QString description = message->value(QStringLiteral("Description"));
    disconnectConnection();
    _cancelTimer.stop();
    if (code == TransferError::Cancelled)
        m_properties->setState(TaskState::Stopped);
    else
        m_properties->setFailed(code, description);
}

void TransferWorker::processDoneMessage(DrexmgrMessage* message) {
    readTransferCounters(message);
    const QString manifest = message->value(QStringLiteral("ManifestFile"));
    if (manifest.isEmpty())
        logWarning(QStringLiteral("Can not get manifest file path from drexmanagement DONE message."));
    else
        m_properties->setManifestFilePath(manifest);
    if (_mgmtConnection) {
        _mgmtConnection->disconnect(this);
        _mgmtConnection->close();
    }
    _cancelTimer.stop();
    // A session whose files failed is no success: it ends failed with the
    // first file's error, and the files that passed stay where they are.
    const quint64 failed = counter(message, QStringLiteral("TransfersFailed"));
    if (failed == 0) {
        m_properties->setState(TaskState::Finished);
        return;
    }
    const quint64 passed = counter(message, QStringLiteral("TransfersPassed"));
    const QString first = m_hasFileError ? m_firstFileErrorText : QStringLiteral("file failed");
    m_properties->setFailed(m_firstFileErrorCode,
                            QStringLiteral("%1 (files passed: %2, failed: %3)").arg(first).arg(passed).arg(failed));
}

void TransferWorker::computeBitRate(quint64 windowUsec) {
    if (!m_properties || m_samples.isEmpty()) return;
    const QPair<quint64, quint64> newest = m_samples.last();
    quint64 span = 0;
    quint64 bytes = 0;
    for (int i = m_samples.size() - 1; i >= 0; --i) {
        if (span > windowUsec) break;
        const QPair<quint64, quint64>& sample = m_samples.at(i);
        // Counters that run backwards (a restarted count) give no span
        // rather than a wrapped-around one.
        span = newest.second >= sample.second ? newest.second - sample.second : 0;
        bytes = newest.first >= sample.first ? newest.first - sample.first : 0;
    }
    if (span == 0) return;
    const double rate = (double(bytes) * 8.0) / (double(span) / 1000000.0);
    const quint64 bits = rate >= double(std::numeric_limits<quint64>::max()) ? 0 : quint64(rate);
    m_rateHistory.append(bits);
    m_properties->setBitRate(bits);
    m_samples.clear();
}

void TransferWorker::sendMessage(DrexmgrMessage& message) {
    if (_mgmtConnection) _mgmtConnection->sendMessage(message);
}

void TransferWorker::sendPasswordResponse() {
    m_mayBeWriting = true;
    DrexmgrMessage message;
    message.setVersion(DrexmgrMessage::kVersion);
    message.setType(QStringLiteral("QUERYRSP"));
    message.setValue(QStringLiteral("Query"), QStringLiteral("PASSWORD"));
    message.setValue(QStringLiteral("Password"), m_properties->hostPassword());
    message.setValue(QStringLiteral("Token"), m_properties->token());
    message.setValue(QStringLiteral("Cookie"), m_properties->cookie());
    sendMessage(message);
}

void TransferWorker::updateRate() { sendRate(); }

void TransferWorker::sendRate() {
    if (!m_properties) return;
    DrexmgrMessage message;
    message.setVersion(DrexmgrMessage::kVersion);
    message.setType(QStringLiteral("RATE"));
    message.setValue(QStringLiteral("Rate"), QString::number(m_properties->targetRate() / 1000));
    message.setValue(QStringLiteral("MinRate"), QString::number(m_properties->minimumRate() / 1000));
    message.setValue(QStringLiteral("Priority"), QString::number(m_properties->ratePriority()));
    const QString policy = m_properties->ratePolicy();
    if (policy == QLatin1String("fixed"))
        message.setValue(QStringLiteral("Adaptive"), QStringLiteral("Fixed"));
    else if (policy == QLatin1String("fair"))
        message.setValue(QStringLiteral("Adaptive"), QStringLiteral("Adaptive"));
    else if (policy == QLatin1String("trickle"))
        message.setValue(QStringLiteral("Adaptive"), QStringLiteral("Trickle"));
    sendMessage(message);
}

void TransferWorker::sendCancel() {
    DrexmgrMessage message;
    message.setVersion(DrexmgrMessage::kVersion);
    message.setType(QStringLiteral("CANCEL"));
    sendMessage(message);
}

}  // namespace Core
