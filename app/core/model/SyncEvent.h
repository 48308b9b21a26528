// tavelamirra::SyncEvent: one notification of the sync side, a Qt event of
// its own registered type: either a report of the sync engine, converted on
// the engine's reporter thread (fromReport), or a notification the sync side
// makes itself (session start, set-up result, task state change, low disk
// space). It is handed around as tavelamirra::SSyncEvent, a shared pointer,
// the argument of every syncEvent signal.
//
// The engine's per-file records and session statistics travel as value
// copies (FileSyncRecord, FileXferRecord, Sync_session_stats_t): the engine
// frees its records and their texts once the callback returns, so an event
// keeps no pointer into engine memory.
//
// Thread rule: registeredType, isIgnored and fromReport may be called from
// any thread; an event is a value owned by one thread at a time.
#pragma once

#include <QEvent>
#include <QList>
#include <QMetaType>
#include <QSharedPointer>
#include <QString>

#include "SyncError.h"
#include "sync_engine.h"

namespace tavelamirra {

// A file's sync result as the engine reported it (Sync_file_sync_stats),
// owning its texts. An empty path means the report carried no file result.
struct FileSyncRecord {
    QString checksum;
    QString path;
    quint64 size = 0;
    QString message;  // the error text
    quint64 mtime = 0;
    quint64 nid = 0;
    QString type;
    int result = 0;  // SYNC_RESULT_*: 6 conflict, 7 error
    int direction = 0;
    QString status;

    static FileSyncRecord from(const Sync_file_sync_stats& record);
};

// A file transfer as the engine reported it (Sync_file_xfer_stats), owning
// its texts. An empty path means the report carried no transfer.
struct FileXferRecord {
    QString file;
    QString path;
    quint32 flags = 0;
    int direction = 0;
    quint64 ratecap = 0;
    quint64 size = 0;
    quint64 written = 0;
    quint64 figure1 = 0;
    quint64 figure2 = 0;
    quint64 totalWritten = 0;
    quint64 totalTransferred = 0;
    quint64 elapsed = 0;  // milliseconds
    QString text1;
    QString text2;
    QString text3;
    quint64 delay = 0;
    quint64 lost = 0;
    int errorCode = 0;
    QString errorText;

    static FileXferRecord from(const Sync_file_xfer_stats& record);
};

class SyncEvent : public QEvent {
public:
    // What kind of notification an event is.
    enum StatsType {
        StatsNone = 0,
        SessionStats = 1,
        SessionStart = 2,
        Setup = 3,
        StateChange = 4,
        LowDisk = 5,
    };

    SyncEvent();
    SyncEvent(const SyncEvent& other);
    SyncEvent& operator=(const SyncEvent&) = delete;
    ~SyncEvent() override;

    // The custom event type, registered on the first call.
    static QEvent::Type registeredType();

    QList<SyncError> errors() const { return m_errors; }
    const FileSyncRecord& fileSyncStats() const { return m_fileSyncStats; }
    const FileXferRecord& fileXferStats() const { return m_fileXferStats; }
    QString session() const { return m_session; }
    const Sync_session_stats_t& sessionStats() const { return m_sessionStats; }
    QString state() const { return m_state; }
    int reportType() const { return m_reportType; }
    QString taskId() const { return m_taskId; }
    int statsType() const { return m_statsType; }

    void addError(const SyncError& error) { m_errors.append(error); }
    void setErrors(const QList<SyncError>& errors) { m_errors = errors; }
    void setSession(const QString& session) { m_session = session; }
    void setState(const QString& state) { m_state = state; }
    void setTaskId(const QString& taskId) { m_taskId = taskId; }
    void setStatsType(int statsType) { m_statsType = statsType; }

    // "SESSION_STATS" ... "LOW_DISK", "INVALID" for any other number.
    static QString statsTypeName(int statsType);
    // The engine's name of a report kind; "SYNC_EVENT_UNRECOGNIZED" (with a
    // warning) for a kind the engine does not define.
    static QString reportTypeName(int reportType);
    // The per-file reports the sync side drops before making an event: all
    // of 4097-4107 but transfer progress (4102) and sync results (4104).
    static bool isIgnored(int reportType);

    // Fills this new event from one engine report; record may be null. The
    // record stays the engine's: only its values are copied.
    void fromReport(int reportType, const Report_data* record);

    QString toString() const;

private:
    void fromSessionReport(const Session_report_data& record, SyncError& error);

    QList<SyncError> m_errors;
    FileSyncRecord m_fileSyncStats;
    FileXferRecord m_fileXferStats;
    QString m_session;
    Sync_session_stats_t m_sessionStats{};
    QString m_state;
    int m_reportType = 0;
    QString m_taskId;
    int m_statsType = 0;
};

using SSyncEvent = QSharedPointer<SyncEvent>;

}  // namespace tavelamirra

Q_DECLARE_METATYPE(tavelamirra::SSyncEvent)
