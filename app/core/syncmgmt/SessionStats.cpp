// tavelamirra::SessionStats (see SessionStats.h).
#include "SessionStats.h"

#include "model/CoreServices.h"
#include "qk/Utils.h"

namespace tavelamirra {

namespace {

// The engine codes of a broken local sync database: the next start resets.
constexpr int kDatabaseErrorCode = 45078;
constexpr int kDatabaseErrorFirst = 45081;
constexpr int kDatabaseErrorLast = 45088;

// The counters the statistics read from the engine's block. The block has
// no slots for the local and peer counters (luc/lus/puc/pus) nor for the
// upload and download byte counters (uob/dob): those read 0.
struct EngineCounters {
    quint64 files[5] = {};  // t, s, p, e, c
    quint64 bytes[5] = {};
    quint64 luc[2] = {}, lus[2] = {}, puc[2] = {}, pus[2] = {};  // files, bytes
    quint64 uob = 0, dob = 0;
    quint64 sessFiles[4] = {};  // f, t, d, s
    quint64 sessBytes[3] = {};  // f, t, d

    explicit EngineCounters(const Sync_session_stats_t& b) {
        files[0] = b.v[SYNC_HOST_FILES_TOTAL];
        files[1] = b.v[SYNC_HOST_FILES_SYNCD];
        files[2] = b.v[SYNC_HOST_FILES_PENDING];
        files[3] = b.v[SYNC_HOST_FILES_ERROR];
        files[4] = b.v[SYNC_HOST_FILES_CONFLICT] + b.v[SYNC_HOST_FILES_CONFLICT_2];
        bytes[0] = b.v[SYNC_HOST_BYTES_TOTAL];
        bytes[1] = b.v[SYNC_HOST_BYTES_SYNCD];
        bytes[2] = b.v[SYNC_HOST_BYTES_PENDING];
        bytes[3] = b.v[SYNC_HOST_BYTES_ERROR];
        bytes[4] = b.v[SYNC_HOST_BYTES_CONFLICT] + b.v[SYNC_HOST_BYTES_CONFLICT_2];
        sessFiles[0] = b.v[SYNC_HOST_SESSION_FILES_FAILED];
        sessFiles[1] = b.v[SYNC_HOST_SESSION_FILES_TRANSFERRED];
        sessFiles[2] = b.v[SYNC_HOST_SESSION_FILES_DELETED];
        sessFiles[3] = b.v[SYNC_HOST_SESSION_FILES_SKIPPED];
        sessBytes[0] = b.v[SYNC_HOST_SESSION_BYTES_FAILED];
        sessBytes[1] = b.v[SYNC_HOST_SESSION_BYTES_TRANSFERRED];
        sessBytes[2] = b.v[SYNC_HOST_SESSION_BYTES_DELETED];
    }

    QString describe() const {
        QString line = QStringLiteral("tavelamirra::SessionStats::updateStats() Sync_session_stats_t[t/s/p/e/c f=");
        auto list = [](std::initializer_list<quint64> values) {
            QStringList parts;
            for (quint64 v : values) parts << QString::number(v);
            return parts.join(QLatin1Char('/'));
        };
        line += list({files[0], files[1], files[2], files[3], files[4]}) + QStringLiteral(" b=") +
                list({bytes[0], bytes[1], bytes[2], bytes[3], bytes[4]}) + QStringLiteral(" luc/lus/puc/pus f=") +
                list({luc[0], lus[0], puc[0], pus[0]}) + QStringLiteral(" b=") +
                list({luc[1], lus[1], puc[1], pus[1]}) + QStringLiteral(" uob/dob=") + list({uob, dob}) +
                QStringLiteral(" sess f/t/d/s f=") + list({sessFiles[0], sessFiles[1], sessFiles[2], sessFiles[3]}) +
                QStringLiteral(" b=") + list({sessBytes[0], sessBytes[1], sessBytes[2]}) + QLatin1Char(']');
        return line;
    }
};

QString newRunId() { return Tav::Core::Utils::createUuidString(); }

// The session and file reports that move no state.
bool isQuietReport(int kind) {
    return (kind >= SYNC_EVENT_SESSION_SCAN_START && kind <= SYNC_EVENT_SESSION_IDLE) ||
           kind == SYNC_EVENT_SESSION_RATE_CHANGE ||
           (kind >= SYNC_EVENT_FILE_ADMIT_CANDIDATE && kind <= SYNC_EVENT_FILE_DISCARD_CANDIDATE);
}

}  // namespace

SessionStats::SessionStats(const StartSpec& spec) : m_id(newRunId()), m_spec(spec) {}

float SessionStats::progressOf(quint64 sessBytes, quint64 sessBytesProgress) {
    if (sessBytes > sessBytesProgress) return static_cast<float>(sessBytesProgress) / static_cast<float>(sessBytes);
    return sessBytesProgress != 0 ? 1.0f : 0.0f;
}

quint64 SessionStats::remainingSecondsOf(quint64 sessBytes, quint64 sessBytesProgress, quint64 currentRate) {
    if (currentRate == 0 || sessBytes < sessBytesProgress) return kUnknownSeconds;
    return (sessBytes - sessBytesProgress) * 8 / currentRate;
}

bool SessionStats::hadProgress() const {
    return m_sessBytesProgress != 0 || m_sessFilesProgress != 0 || m_lastFile.status == FileStats::Done;
}

bool SessionStats::hadActivity() const { return hadProgress() || m_sessBytes != 0 || m_sessFiles != 0; }

void SessionStats::processEvent(const SSyncEvent& event) {
    if (!event || event->statsType() != SyncEvent::SessionStats) return;
    updateStats(event);
    bool closingError = false;
    switch (event->reportType()) {
    case SYNC_EVENT_SESSION_OPENED:
        m_state = Starting;
        m_startTime = localNow();
        m_endTime = QDateTime();
        break;
    case SYNC_EVENT_SESSION_CLOSED: m_state = m_state == ErrorClosing ? Error : NotRunning; break;
    case SYNC_EVENT_SESSION_READY:
        m_state = Running;
        clearErrorTime();
        break;
    case SYNC_EVENT_SESSION_ERROR:
        // The run goes on closing; it ends with the CLOSED report.
        m_state = ErrorClosing;
        closingError = true;
        break;
    case SYNC_EVENT_SESSION_STARTUP_ERROR: m_state = Error; break;
    case 0:
        // An event of the sync side's own: with errors the run failed.
        if (!event->errors().isEmpty()) m_state = Error;
        break;
    default:
        if (!isQuietReport(event->reportType()))
            Core::logWarning(QStringLiteral("Unexpected session event: %1").arg(event->reportType(), 8, 16));
        break;
    }
    if (!closingError && (m_state == Error || m_state == NotRunning)) {
        m_endTime = localNow();
        m_remainingSeconds = 0;
    }
    if (Core::isDebugLogging()) Core::logDebug(QStringLiteral("%1 %2").arg(event->session().left(5), toString()));
}

bool SessionStats::isDatabaseError(const SyncError& error) {
    return error.type() != SyncError::NoError &&
           (error.code() == kDatabaseErrorCode ||
            (error.code() >= kDatabaseErrorFirst && error.code() <= kDatabaseErrorLast));
}

void SessionStats::updateStats(const SSyncEvent& event) {
    if (!event) return;
    const QList<SyncError> errors = event->errors();
    for (const SyncError& error : errors) m_sawDatabaseError = m_sawDatabaseError || isDatabaseError(error);
    if (!errors.isEmpty()) {
        const SyncError& first = errors.first();
        // A later error without a message does not hide the one kept.
        if (m_error.type() == SyncError::NoError || !first.message().isEmpty()) m_error = first;
        recordErrorTime();
    }
    if (event->sessionStats().v[SYNC_HOST_FILES_TOTAL] != 0) takeEngineCounters(event->sessionStats());
    m_lastFile.update(*event, localNow().time());
    takeFileResult(*event);
    takeTransfer(*event);
}

void SessionStats::takeEngineCounters(const Sync_session_stats_t& block) {
    const EngineCounters c(block);
    m_totalFiles = c.files[0] + c.luc[0] + c.puc[0];
    m_totalFilesConflict = c.files[4];
    m_totalFilesError = c.files[3];
    m_totalFilesPending = c.files[2];
    m_totalFilesSynced = c.files[1];
    m_totalBytes = c.bytes[0] + c.luc[1] + c.puc[1];
    m_totalBytesSynced = c.bytes[1] + c.uob + c.dob;
    m_sessXferBytes = c.sessBytes[1] + c.sessBytes[0];
    m_sessDeletedBytes = c.sessBytes[2];
    m_sessBytesProgress = m_sessXferBytes + c.uob + c.dob;
    m_sessBytes = m_sessXferBytes + c.luc[1] + c.lus[1] + c.puc[1] + c.pus[1];
    m_sessFilesProgress = c.sessFiles[1] + c.sessFiles[2];
    m_sessSkippedFiles = c.sessFiles[3];
    m_sessFiles = m_sessFilesProgress + c.luc[0] + c.lus[0] + c.puc[0] + c.pus[0];
    m_progress = progressOf(m_sessBytes, m_sessBytesProgress);
    if (Core::isTraceLogging()) Core::logTrace(c.describe());
}

void SessionStats::takeFileResult(const SyncEvent& event) {
    const FileSyncRecord& result = event.fileSyncStats();
    if (result.path.isEmpty()) return;
    if (result.result == SYNC_RESULT_CONFLICT && m_conflicts.size() < kMaxFileRecords) {
        m_conflicts.append(m_lastFile);
        m_conflictPaths.append(result.path);
    } else if (result.result == SYNC_RESULT_ERROR && m_errors.size() < kMaxFileRecords) {
        m_errors.append(m_lastFile);
        m_errorPaths.append(result.path);
    }
}

void SessionStats::takeTransfer(const SyncEvent& event) {
    const FileXferRecord& xfer = event.fileXferStats();
    if (xfer.path.isEmpty()) return;
    m_delay = xfer.delay;
    m_elapsedSeconds = xfer.elapsed / 1000;
    if (xfer.errorCode != 0 || !xfer.errorText.isEmpty()) {
        SyncError error(SyncError::SessionError, xfer.errorText, xfer.errorCode, m_error.account(), m_error.host(),
                        m_error.context(), m_error.isRecoverable());
        m_error = error;
    }
    m_sessBytesLost = xfer.lost;
    m_rateCap = xfer.ratecap;
    m_rateMeter.addSample(xfer.totalTransferred, xfer.elapsed);
    m_remainingSeconds = remainingSecondsOf(m_sessBytes, m_sessBytesProgress, m_rateMeter.currentRate());
}

void SessionStats::reset(bool newId) {
    m_state = NotRunning;
    m_endTime = QDateTime();
    m_error = SyncError();
    m_sawDatabaseError = false;
    m_conflictPaths.clear();
    m_errorPaths.clear();
    m_conflicts.clear();
    m_errors.clear();
    if (newId) m_id = newRunId();
    m_rateCap = m_sessBytes = m_sessBytesLost = m_sessBytesProgress = m_sessXferBytes = m_sessDeletedBytes = 0;
    m_delay = m_elapsedSeconds = m_sessFiles = m_sessFilesProgress = m_sessSkippedFiles = 0;
    m_lastFile = FileStats();
    m_progress = 0;
    m_rateMeter.reset();
    m_remainingSeconds = kUnknownSeconds;
    m_startTime = QDateTime();
    m_totalBytes = m_totalBytesSynced = m_totalFiles = m_totalFilesConflict = m_totalFilesError = m_totalFilesPending =
        m_totalFilesSynced = 0;
}

void SessionStats::recordErrorTime() {
    if (m_errorTime.isValid()) return;
    m_errorTime = QTime::currentTime();
    m_errorSince = m_clock ? m_clock() : steadyClock()();
    if (Core::isDebugLogging())
        Core::logDebug(QStringLiteral("tavelamirra::SessionStats::recordErrorTime() %1").arg(m_errorTime.toString()));
}

void SessionStats::clearErrorTime() {
    if (Core::isDebugLogging()) Core::logDebug(QStringLiteral("tavelamirra::SessionStats::clearErrorTime()"));
    m_errorTime = QTime();
    m_errorSince = kNoTime;
}

void SessionStats::convertToComplete() {
    if (Core::isTraceLogging()) Core::logTrace(QStringLiteral("tavelamirra::SessionStats::convertToComplete()"));
    m_sessBytes = m_sessXferBytes;
    m_sessBytesProgress = m_sessXferBytes;
    m_sessFiles = m_sessFilesProgress;
}

int SessionStats::removeConflict(const QString& path) {
    int removed = 0;
    // The two lists are kept in step, one record per index.
    for (int i = m_conflictPaths.size() - 1; i >= 0; --i) {
        if (m_conflictPaths.at(i) != path) continue;
        m_conflictPaths.removeAt(i);
        if (i < m_conflicts.size()) m_conflicts.removeAt(i);
        ++removed;
    }
    return removed;
}

void SessionStats::takeTotalsFrom(const SessionStats& other) {
    m_conflictPaths = other.m_conflictPaths;
    m_errorPaths = other.m_errorPaths;
    m_conflicts = other.m_conflicts;
    m_errors = other.m_errors;
    m_totalBytes = other.m_totalBytes;
    m_totalBytesSynced = other.m_totalBytesSynced;
    m_totalFiles = other.m_totalFiles;
    m_totalFilesConflict = other.m_totalFilesConflict;
    m_totalFilesError = other.m_totalFilesError;
    m_totalFilesPending = other.m_totalFilesPending;
    m_totalFilesSynced = other.m_totalFilesSynced;
}

QString SessionStats::toString() const {
    return QStringLiteral(
               "SessionStats[%1 err=%2/%3 files t/s/p/e/c=%4/%5/%6/%7/%8 bytes t/s=%9/%10 session "
               "fp/f/bp/b=%11/%12/%13/"
               "%14 bps c/a=%15/%16 time e/r=%17/%18 flist e/c=%19/%20 file=%21 progress=%22]")
        .arg(stateName(m_state), m_error.message())
        .arg(m_error.code())
        .arg(m_totalFiles)
        .arg(m_totalFilesSynced)
        .arg(m_totalFilesPending)
        .arg(m_totalFilesError)
        .arg(m_totalFilesConflict)
        .arg(m_totalBytes)
        .arg(m_totalBytesSynced)
        .arg(m_sessFilesProgress)
        .arg(m_sessFiles)
        .arg(m_sessBytesProgress)
        .arg(m_sessBytes)
        .arg(m_rateMeter.currentRate())
        .arg(m_rateMeter.averageRate())
        .arg(m_elapsedSeconds)
        .arg(m_remainingSeconds)
        .arg(m_errors.size())
        .arg(m_conflicts.size())
        .arg(m_lastFile.path)
        .arg(static_cast<double>(m_progress), 0, 'g');
}

}  // namespace tavelamirra
