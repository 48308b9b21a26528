// tavelamirra::SessionStats: the running account of one sync session: the
// engine session's state, the error kept for the run, the pair's file and
// byte totals, the counters of the current run, the file worked on last,
// the transfer rate, the expected remaining time and the files that ended
// in conflict or in error (at most kMaxFileRecords of each). Every
// statistics event of the session updates it; a session keeps one for the
// current run and one for the last finished run.
//
// Thread rule: a plain value; its session reads and updates it on the main
// thread.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTime>

#include <limits>

#include "SyncClock.h"
#include "model/BitRateMeter.h"
#include "model/StartSpec.h"
#include "model/SyncError.h"
#include "model/SyncEvent.h"

namespace tavelamirra {

class SessionStats {
public:
    // The engine session's states (names: stateName).
    enum State { Error = 0, ErrorClosing = 1, NotRunning = 2, Running = 3, Starting = 4 };
    static constexpr int kMaxFileRecords = 1000;
    // "Unknown" of remainingSeconds.
    static constexpr quint64 kUnknownSeconds = std::numeric_limits<quint64>::max();

    explicit SessionStats(const StartSpec& spec = StartSpec());

    // Fraction done: progress / total in single precision while the total
    // is larger, else 1 once anything was done and 0 before.
    static float progressOf(quint64 sessBytes, quint64 sessBytesProgress);
    // Seconds left at the current rate (bits per second); kUnknownSeconds
    // without a rate or with more done than the total.
    static quint64 remainingSecondsOf(quint64 sessBytes, quint64 sessBytesProgress, quint64 currentRate);

    int state() const { return m_state; }
    QDateTime endTime() const { return m_endTime; }
    const SyncError& error() const { return m_error; }
    // A run's errors may end with another than the broken local sync
    // database that caused them (the peer's close, the start's own): the
    // run saw one of the engine's database codes, whatever came after.
    bool sawDatabaseError() const { return m_sawDatabaseError; }
    static bool isDatabaseError(const SyncError& error);
    const QStringList& conflictPaths() const { return m_conflictPaths; }
    const QStringList& errorPaths() const { return m_errorPaths; }
    const QList<FileStats>& conflicts() const { return m_conflicts; }
    const QList<FileStats>& errors() const { return m_errors; }
    QTime errorTime() const { return m_errorTime; }
    // When errorTime was recorded, on the monotonic clock; kNoTime when not.
    qint64 errorSince() const { return m_errorSince; }
    // The clock errorSince is read from (a steady clock unless set).
    void setClock(MonotonicClock clock) { m_clock = std::move(clock); }
    QString id() const { return m_id; }
    quint64 rateCap() const { return m_rateCap; }
    quint64 sessBytes() const { return m_sessBytes; }
    quint64 sessBytesLost() const { return m_sessBytesLost; }
    quint64 sessBytesProgress() const { return m_sessBytesProgress; }
    quint64 sessXferBytes() const { return m_sessXferBytes; }
    quint64 sessDeletedBytes() const { return m_sessDeletedBytes; }
    quint64 delay() const { return m_delay; }
    quint64 elapsedSeconds() const { return m_elapsedSeconds; }
    quint64 sessFiles() const { return m_sessFiles; }
    quint64 sessFilesProgress() const { return m_sessFilesProgress; }
    quint64 sessSkippedFiles() const { return m_sessSkippedFiles; }
    const FileStats& lastFile() const { return m_lastFile; }
    float progress() const { return m_progress; }
    const BitRateMeter& rateMeter() const { return m_rateMeter; }
    // The meter's current rate while the session is active, else 0.
    quint64 currentRate() const { return isActive() ? m_rateMeter.currentRate() : 0; }
    quint64 averageRate() const { return m_rateMeter.averageRate(); }
    quint64 remainingSeconds() const { return m_remainingSeconds; }
    const StartSpec& spec() const { return m_spec; }
    QDateTime startTime() const { return m_startTime; }
    bool workerRunning() const { return m_workerRunning; }
    quint64 totalBytes() const { return m_totalBytes; }
    quint64 totalBytesSynced() const { return m_totalBytesSynced; }
    quint64 totalFiles() const { return m_totalFiles; }
    quint64 totalFilesConflict() const { return m_totalFilesConflict; }
    quint64 totalFilesError() const { return m_totalFilesError; }
    quint64 totalFilesPending() const { return m_totalFilesPending; }
    quint64 totalFilesSynced() const { return m_totalFilesSynced; }

    void setState(int state) { m_state = state; }
    void setSpec(const StartSpec& spec) { m_spec = spec; }
    void setWorkerRunning(bool running) { m_workerRunning = running; }

    // Neither Error nor Not Running.
    bool isActive() const { return m_state != Error && m_state != NotRunning; }
    bool isBusy() const { return isActive() || m_workerRunning; }
    bool hasFiles() const { return m_totalFiles != 0; }
    bool hadProgress() const;
    bool hadActivity() const;

    // The statistics path of one event: only statistics events count; they
    // update the figures and move the state by the report's kind.
    void processEvent(const SSyncEvent& event);
    // The figures of one event (errors, totals, the file records, the rate).
    void updateStats(const SSyncEvent& event);
    // A new run: everything back to its start but errorTime, spec and
    // workerRunning; a new id when asked.
    void reset(bool newId);
    void recordErrorTime();
    void clearErrorTime();
    // A finished run shown as complete: the totals become what was done.
    void convertToComplete();
    // The old run's four lists and seven totals.
    void takeTotalsFrom(const SessionStats& other);
    // Drops every conflict record of that path (the file was set aside by
    // the user); the engine's totals stay as it reported them. How many
    // records went.
    int removeConflict(const QString& path);

    QString toString() const;

private:
    void takeEngineCounters(const Sync_session_stats_t& block);
    void takeFileResult(const SyncEvent& event);
    void takeTransfer(const SyncEvent& event);

    int m_state = NotRunning;
    QDateTime m_endTime;
    SyncError m_error;
    bool m_sawDatabaseError = false;
    QStringList m_conflictPaths;
    QStringList m_errorPaths;
    QList<FileStats> m_conflicts;
    QList<FileStats> m_errors;
    QTime m_errorTime;
    qint64 m_errorSince = kNoTime;
    MonotonicClock m_clock;
    QString m_id;
    quint64 m_rateCap = 0;
    quint64 m_sessBytes = 0;
    quint64 m_sessBytesLost = 0;
    quint64 m_sessBytesProgress = 0;
    quint64 m_sessXferBytes = 0;
    quint64 m_sessDeletedBytes = 0;
    quint64 m_delay = 0;
    quint64 m_elapsedSeconds = 0;
    quint64 m_sessFiles = 0;
    quint64 m_sessFilesProgress = 0;
    quint64 m_sessSkippedFiles = 0;
    FileStats m_lastFile;
    float m_progress = 0;
    BitRateMeter m_rateMeter;
    quint64 m_remainingSeconds = kUnknownSeconds;
    StartSpec m_spec;
    QDateTime m_startTime;
    bool m_workerRunning = false;
    quint64 m_totalBytes = 0;
    quint64 m_totalBytesSynced = 0;
    quint64 m_totalFiles = 0;
    quint64 m_totalFilesConflict = 0;
    quint64 m_totalFilesError = 0;
    quint64 m_totalFilesPending = 0;
    quint64 m_totalFilesSynced = 0;
};

}  // namespace tavelamirra
