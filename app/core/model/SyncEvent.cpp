// tavelamirra::SyncEvent and the copies of the engine's records (see
// SyncEvent.h).
#include "SyncEvent.h"

#include "CoreServices.h"

namespace tavelamirra {

namespace {

// The engine's texts are UTF-8 and may be null.
QString text(const char* value) { return value ? QString::fromUtf8(value) : QString(); }

// The kinds the engine defines, with their printed names.
struct KindName {
    int kind;
    const char* name;
};
constexpr KindName kKindNames[] = {
    {0, "NONE"},
    {SYNC_EVENT_INSTANCE_READY, "SYNC_EVENT_INSTANCE_READY"},
    {SYNC_EVENT_INSTANCE_ERROR, "SYNC_EVENT_INSTANCE_ERROR"},
    {SYNC_EVENT_SESSION_OPENED, "SYNC_EVENT_SESSION_OPENED"},
    {SYNC_EVENT_SESSION_CLOSED, "SYNC_EVENT_SESSION_CLOSED"},
    {SYNC_EVENT_SESSION_READY, "SYNC_EVENT_SESSION_READY"},
    {SYNC_EVENT_SESSION_SCAN_START, "SYNC_EVENT_SESSION_SCAN_START"},
    {SYNC_EVENT_SESSION_SCAN_DONE, "SYNC_EVENT_SESSION_SCAN_DONE"},
    {SYNC_EVENT_SESSION_STATS, "SYNC_EVENT_SESSION_STATS"},
    {SYNC_EVENT_SESSION_IDLE, "SYNC_EVENT_SESSION_IDLE"},
    {SYNC_EVENT_SESSION_ERROR, "SYNC_EVENT_SESSION_ERROR"},
    {SYNC_EVENT_SESSION_STARTUP_ERROR, "SYNC_EVENT_SESSION_STARTUP_ERROR"},
    {SYNC_EVENT_SESSION_RATE_CHANGE, "SYNC_EVENT_SESSION_RATE_CHANGE"},
    {SYNC_EVENT_FILE_ADMIT_CANDIDATE, "SYNC_EVENT_FILE_ADMIT_CANDIDATE"},
    {SYNC_EVENT_FILE_COOLOFF, "SYNC_EVENT_FILE_COOLOFF"},
    {SYNC_EVENT_FILE_CKSUM_START, "SYNC_EVENT_FILE_CKSUM_START"},
    {SYNC_EVENT_FILE_CKSUM_FINISHED, "SYNC_EVENT_FILE_CKSUM_FINISHED"},
    {SYNC_EVENT_FILE_TRANSFER_START, "SYNC_EVENT_FILE_TRANSFER_START"},
    {SYNC_EVENT_FILE_TRANSFER_PROGRESS, "SYNC_EVENT_FILE_TRANSFER_PROGRESS"},
    {SYNC_EVENT_FILE_TRANSFER_FINISHED, "SYNC_EVENT_FILE_TRANSFER_FINISHED"},
    {SYNC_EVENT_FILE_SYNC_RESULT, "SYNC_EVENT_FILE_SYNC_RESULT"},
    {SYNC_EVENT_FILE_SCANNED_PATH, "SYNC_EVENT_FILE_SCANNED_PATH"},
    {SYNC_EVENT_FILE_NOTIFIED_PATH, "SYNC_EVENT_FILE_NOTIFIED_PATH"},
    {SYNC_EVENT_FILE_DISCARD_CANDIDATE, "SYNC_EVENT_FILE_DISCARD_CANDIDATE"},
};

bool isFileReport(int kind) {
    return kind >= SYNC_EVENT_FILE_ADMIT_CANDIDATE && kind <= SYNC_EVENT_FILE_DISCARD_CANDIDATE;
}

bool isSessionReport(int kind) {
    return (kind >= SYNC_EVENT_SESSION_OPENED && kind <= SYNC_EVENT_SESSION_ERROR) ||
           kind == SYNC_EVENT_SESSION_RATE_CHANGE;
}

// The first five characters, as log lines name tasks and sessions.
QString shortName(const QString& id) { return id.left(5); }

}  // namespace

FileSyncRecord FileSyncRecord::from(const Sync_file_sync_stats& r) {
    FileSyncRecord out;
    out.checksum = text(r.checksum);
    out.path = text(r.path);
    out.size = r.size;
    out.message = text(r.message);
    out.mtime = r.mtime;
    out.nid = r.nid;
    out.type = text(r.type);
    out.result = r.result_kind;
    out.direction = r.direction;
    out.status = text(r.status);
    return out;
}

FileXferRecord FileXferRecord::from(const Sync_file_xfer_stats& r) {
    FileXferRecord out;
    out.file = text(r.file);
    out.path = text(r.path);
    out.flags = r.flags;
    out.direction = r.direction;
    out.ratecap = r.ratecap;
    out.size = r.size;
    out.written = r.written;
    out.figure1 = r.figure1;
    out.figure2 = r.figure2;
    out.totalWritten = r.total_written;
    out.totalTransferred = r.total_transferred;
    out.elapsed = r.elapsed;
    out.text1 = text(r.text1);
    out.text2 = text(r.text2);
    out.text3 = text(r.text3);
    out.delay = r.delay;
    out.lost = r.lost;
    out.errorCode = r.error_code;
    out.errorText = text(r.error_text);
    return out;
}

QEvent::Type SyncEvent::registeredType() {
    // A function-local static: initialised once, safely between threads, so
    // the reporter thread and the main thread see the same number whichever
    // comes first.
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

SyncEvent::SyncEvent() : QEvent(registeredType()) {}

SyncEvent::SyncEvent(const SyncEvent& other)
    : QEvent(registeredType()),
      m_errors(other.m_errors),
      m_fileSyncStats(other.m_fileSyncStats),
      m_fileXferStats(other.m_fileXferStats),
      m_session(other.m_session),
      m_sessionStats(other.m_sessionStats),
      m_state(other.m_state),
      m_reportType(other.m_reportType),
      m_taskId(other.m_taskId),
      m_statsType(other.m_statsType) {}

SyncEvent::~SyncEvent() = default;

QString SyncEvent::statsTypeName(int statsType) {
    switch (statsType) {
    case SessionStats: return QStringLiteral("SESSION_STATS");
    case SessionStart: return QStringLiteral("SESSION_START");
    case Setup: return QStringLiteral("SETUP");
    case StateChange: return QStringLiteral("STATE_CHANGE");
    case LowDisk: return QStringLiteral("LOW_DISK");
    default: return QStringLiteral("INVALID");
    }
}

QString SyncEvent::reportTypeName(int reportType) {
    for (const KindName& k : kKindNames)
        if (k.kind == reportType) return QString::fromLatin1(k.name);
    Core::logWarning(QStringLiteral("Unrecognized sync event: ") + QString::number(reportType));
    return QStringLiteral("SYNC_EVENT_UNRECOGNIZED");
}

bool SyncEvent::isIgnored(int reportType) {
    if (!isFileReport(reportType) || reportType == SYNC_EVENT_FILE_TRANSFER_PROGRESS ||
        reportType == SYNC_EVENT_FILE_SYNC_RESULT)
        return false;
    if (Core::isTraceLogging()) Core::logTrace(QStringLiteral("ignoring %1").arg(reportTypeName(reportType)));
    return true;
}

void SyncEvent::fromSessionReport(const Session_report_data& record, SyncError& error) {
    // An idle session's report carries the engine's word for how it went
    // ("success"), not a failure: only a code makes that report an error.
    const bool textIsError = m_reportType != SYNC_EVENT_SESSION_IDLE;
    const bool hasMessage = textIsError && record.text && *record.text;
    if (record.error_code != 0 || hasMessage)
        error = SyncError(SyncError::SessionError, text(record.text), record.error_code, QString(), QString(),
                          QString(), isRecoverableEngineError(record.error_code));
    m_session = text(record.name);
    if (record.stats) m_sessionStats = *record.stats;
}

void SyncEvent::fromReport(int reportType, const Report_data* record) {
    m_statsType = SessionStats;
    m_reportType = reportType;
    if (!record) return;
    SyncError error;
    // The engine makes the record that matches the kind; the casts follow
    // its table of kinds.
    if (reportType == SYNC_EVENT_INSTANCE_READY) {
        // Nothing to carry.
    } else if (reportType == SYNC_EVENT_INSTANCE_ERROR) {
        error = SyncError(SyncError::EngineError, text(record->text), 0, QString(), QString(), QString(), false);
    } else if (reportType == SYNC_EVENT_SESSION_STARTUP_ERROR) {
        const auto& r = static_cast<const Session_error_report_data&>(*record);
        error = SyncError(SyncError::SessionStartFailed, text(r.text), r.code, QString(), QString(), QString(),
                          isRecoverableEngineError(r.code));
        m_session = text(r.pair_name);
    } else if (isFileReport(reportType)) {
        const auto& r = static_cast<const File_report_data&>(*record);
        if (r.result) m_fileSyncStats = FileSyncRecord::from(*r.result);
        if (r.xfer) m_fileXferStats = FileXferRecord::from(*r.xfer);
        fromSessionReport(r, error);
    } else if (isSessionReport(reportType)) {
        fromSessionReport(static_cast<const Session_report_data&>(*record), error);
    } else {
        Core::logWarning(QStringLiteral("Unrecognized Report_event_type_e %1").arg(reportType));
    }
    if (error.type() != SyncError::NoError) m_errors.append(error);
}

QString SyncEvent::toString() const {
    return QStringLiteral("SyncEvent[%1 task=%2 session=%3 errors=%4 statsType=%5 state=%6]")
        .arg(reportTypeName(m_reportType), shortName(m_taskId), shortName(m_session))
        .arg(m_errors.size())
        .arg(statsTypeName(m_statsType), m_state);
}

}  // namespace tavelamirra
