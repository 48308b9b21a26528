// tavelamirra::SyncStats: the statistics of one sync task, folded from the
// statistics of its sessions: how many sessions are busy or pending, the
// sums of their counters, the pairs' file and byte totals, the progress,
// the remaining time, the last file touched, the errors that matter and one
// derived state ("Error", "Idle", "Running", "Stopped"). Finished sessions
// stay in a history so their sums survive; activity groups into super
// sessions, the first update that finds pending sessions after a quiet
// minute starting a new one (which empties the history, errors and totals).
//
// The sums of the history are kept as entries come and change, so an update
// costs the same however long the history has grown.
//
// Thread rule: main thread; owned by its task.
#pragma once

#include <QDateTime>
#include <QList>
#include <QMultiMap>
#include <QString>

#include <memory>
#include <vector>

#include "SessionStats.h"
#include "State.h"
#include "SyncClock.h"
#include "model/StartSpec.h"
#include "model/SyncError.h"
#include "model/SyncEvent.h"

namespace Core {
class Properties;
}

namespace tavelamirra {

class Session;
class SyncTask;

class SyncStats {
public:
    enum State { Error = 0, Idle = 1, Running = 2, Stopped = 3 };
    // Quiet period that ends a super session, and the age from which a
    // recoverable error is shown.
    static constexpr qint64 kSuperSessionGapMs = 60000;
    static constexpr qint64 kErrorDisplayDelayMs = 60000;
    static const QString kSetupKey, kLowDiskKey, kSessionKeyPrefix;
    // The persisted keys.
    static const QString kDisplayableErrorCount, kEndTime, kErrorCount, kErrorMessage, kId, kRecoverableErrorCount,
        kSessBytes, kSessBytesLost, kSessBytesProgress, kSessCount, kSessFiles, kSessFilesProgress, kLastFile,
        kProgress, kStartTime, kTotalBytes, kTotalBytesSynced, kTotalFiles, kTotalFilesConflict, kTotalFilesError,
        kTotalFilesPending, kTotalFilesSynced;

    struct ErrorEntry {
        SyncError error;
        qint64 since = kNoTime;  // monotonic
    };
    using ErrorTable = QMultiMap<QString, ErrorEntry>;

    explicit SyncStats(const QString& account = QString());
    virtual ~SyncStats();
    SyncStats(const SyncStats&) = delete;
    SyncStats& operator=(const SyncStats&) = delete;

    void setClocks(MonotonicClock monotonic, WallClock wall);
    qint64 monotonicNow() const { return m_monotonic(); }

    // Folds one event in; taskState is the task's current state, session
    // the one the event names (or none), sessions the task's live ones.
    void update(const SSyncEvent& event, const common::State<SyncTask>* taskState, Session* session,
                const QList<Session*>& sessions);
    void recompute(const QList<Session*>& sessions);
    void addSessionTotals(const SessionStats& stats);
    void startSuperSession();
    void requestNewSuperSession();
    void recordErrorTime();
    void clearErrorTime();

    void toProperties(Core::Properties& properties) const;
    void fromProperties(const Core::Properties& properties);
    QString toString() const;
    static QString stateName(int state);
    // The remaining time after one more session reports `reported` seconds
    // (all ones: unknown): compared unsigned, the larger wins, but unknown
    // only replaces nothing yet (0).
    static qint64 foldRemaining(qint64 remaining, quint64 reported);

    QString account() const { return m_account; }
    void setAccount(const QString& account) { m_account = account; }
    QString id() const { return m_id; }
    void setId(const QString& id) { m_id = id; }
    int state() const { return m_state; }
    int errorCount() const { return m_errorCount; }
    int displayableErrorCount() const { return m_displayableErrorCount; }
    int recoverableErrorCount() const { return m_recoverableErrorCount; }
    QString errorMessage() const { return m_errorMessage; }
    // The errors of the table in its order.
    QList<SyncError> errors() const;
    const ErrorTable& errorTable() const { return m_errors; }
    quint64 sessBytes() const { return m_sessBytes; }
    quint64 sessBytesProgress() const { return m_sessBytesProgress; }
    quint64 sessFiles() const { return m_sessFiles; }
    quint64 sessFilesProgress() const { return m_sessFilesProgress; }
    int sessCount() const { return m_sessCount; }
    int activeSessions() const { return m_activeSessions; }
    int pendingSessions() const { return m_pendingSessions; }
    quint64 bps() const { return m_bps; }
    int historySize() const { return static_cast<int>(m_history.size()); }
    const SessionStats& historyAt(int index) const { return *m_history.at(static_cast<size_t>(index)); }
    const FileStats& lastFile() const { return m_lastFile; }
    float progress() const { return m_progress; }
    qint64 remaining() const { return m_remaining; }
    // Monotonic; kNoTime when none is recorded.
    qint64 errorTime() const { return m_errorTime; }
    QDateTime startTime() const { return m_startTime; }
    QDateTime endTime() const { return m_endTime; }
    bool isNewSuperSessionRequested() const { return m_newSuperSession; }
    quint64 totalFiles() const { return m_totalFiles; }
    quint64 totalFilesConflict() const { return m_totalFilesConflict; }
    quint64 totalFilesError() const { return m_totalFilesError; }
    quint64 totalBytes() const { return m_totalBytes; }
    bool hasPendingProgress() const { return m_sessFilesProgress != 0 || m_sessBytesProgress != 0; }
    bool hadActivity() const { return hasPendingProgress() || m_sessBytes != 0 || m_sessFiles != 0; }
    bool hasFiles() const { return m_totalFiles != 0; }

private:
    // The sums one record adds; the history's are kept in m_historySums.
    struct Sums {
        quint64 bytes = 0, bytesLost = 0, bytesProgress = 0, files = 0, filesProgress = 0, bps = 0;
        void add(const SessionStats& stats, int sign);
    };
    // The persisted counts and sums, by key.
    struct IntField {
        const QString* key;
        int SyncStats::*member;
    };
    struct U64Field {
        const QString* key;
        quint64 SyncStats::*member;
    };
    static const std::vector<IntField>& intFields();
    static const std::vector<U64Field>& u64Fields();

    QString prefix() const;
    void addSums(const Sums& sums);
    void takeLastFile(const FileStats& file);
    void appendHistory(const SessionStats& stats);
    void clearHistory();
    void countErrors();
    bool isDisplayable(const ErrorEntry& entry, qint64 now) const;

    QString m_account;
    int m_displayableErrorCount = 0;
    QDateTime m_endTime;
    int m_errorCount = 0;
    QString m_errorMessage;
    bool m_newSuperSession = false;
    QString m_id;
    QDateTime m_lastActivityTime;
    int m_recoverableErrorCount = 0;
    quint64 m_sessBytes = 0;
    quint64 m_sessBytesLost = 0;
    quint64 m_sessBytesProgress = 0;
    int m_sessCount = 0;
    int m_activeSessions = 0;
    int m_inactiveSessions = 0;
    int m_pendingSessions = 0;
    int m_totalsSessions = 0;
    quint64 m_bps = 0;
    quint64 m_sessFiles = 0;
    quint64 m_sessFilesProgress = 0;
    std::vector<std::unique_ptr<SessionStats>> m_history;
    Sums m_historySums;
    // The history's last files folded in order, from a fresh record.
    FileStats m_historyLastFile;
    FileStats m_lastFile;
    float m_progress = 0;
    qint64 m_remaining = -1;
    qint64 m_errorTime = kNoTime;
    ErrorTable m_errors;
    QDateTime m_startTime;
    int m_state = Stopped;
    qint64 m_superSessionGap = kSuperSessionGapMs;
    quint64 m_totalBytes = 0;
    quint64 m_totalBytesSynced = 0;
    quint64 m_totalFiles = 0;
    quint64 m_totalFilesConflict = 0;
    quint64 m_totalFilesError = 0;
    quint64 m_totalFilesPending = 0;
    quint64 m_totalFilesSynced = 0;
    MonotonicClock m_monotonic;
    WallClock m_wall;
};

}  // namespace tavelamirra
