// tavelamirra::Session: the Qt-side handle of one synchronisation session of
// the embedded engine, one per sync pair of a task: its start spec, the
// statistics of the current and of the last finished run, and, while the
// engine session exists, the engine's session handle and the SSH feed of the
// peer link. Requests go to the current state (SessionStates.h), which may
// change it; every notification about the session passes through
// processSyncEvent, updates the statistics, lets the state react and is
// re-emitted as syncEvent for the owning task.
//
// A start that succeeded keeps the session busy until the engine reports the
// session closed, whatever order the worker's end and the engine's first
// report arrive in: the handle and the feed are never let go while the
// engine may still use them.
//
// Thread rule: main thread; the start worker talks to it only through its
// queued signals.
#pragma once

#include <QObject>
#include <QString>

#include "SessionStats.h"
#include "model/StartSpec.h"
#include "model/SyncError.h"
#include "model/SyncEvent.h"

namespace tavelamirra {

class SessionState;
class SyncFeed;

class Session : public QObject {
    Q_OBJECT
public:
    Session(void* engineInstance, const StartSpec& spec);
    ~Session() override;

    const StartSpec& spec() const { return m_spec; }
    const SessionStats& stats() const { return m_stats; }
    SessionStats& stats() { return m_stats; }
    const SessionStats& lastStats() const { return m_lastStats; }
    // Drops the conflict records of that path from the current and the last
    // run's statistics; how many went.
    int removeConflict(const QString& path) { return m_stats.removeConflict(path) + m_lastStats.removeConflict(path); }
    QString databasePath() const { return m_databasePath; }
    void* engineInstance() const { return m_engineInstance; }
    void* syncSession() const { return m_syncSession; }
    SyncFeed* sshFeed() const { return m_sshFeed; }
    SessionState* state() const { return m_state; }
    bool isResetPending() const { return m_resetPending; }
    SSyncEvent lastEvent() const { return m_lastEvent; }

    void setResetPending(bool pending) { m_resetPending = pending; }
    void setDeleteDatabase(bool deleteDatabase) { m_deleteDatabase = deleteDatabase; }
    void setSyncSession(void* syncSession) { m_syncSession = syncSession; }
    void setSshFeed(SyncFeed* feed) { m_sshFeed = feed; }
    // An engine session was started and has not been reported closed yet.
    void setAwaitingClose(bool awaiting) { m_awaitingClose = awaiting; }
    bool isAwaitingClose() const { return m_awaitingClose; }

    // The statistics' tests, with a started session counted active until
    // the engine reports it closed.
    bool isActive() const { return m_stats.isActive() || m_awaitingClose; }
    bool isBusy() const { return m_stats.isBusy() || m_awaitingClose; }

    void start();
    void stop();
    void enable();
    void disable();
    void deleteGracefully(bool deleteDb);
    // Copies the spec into the session and its statistics; restarts nothing.
    void setSpec(const StartSpec& spec);

    void processSyncEvent(SSyncEvent event);
    // Keeps the event and updates both statistics records.
    void updateStats(SSyncEvent event);
    // Lets go of the engine handle and closes the feed once nothing runs.
    void cleanupLibSession();
    void changeState(SessionState* next);
    // A spec's text form for the log, its secrets (token, cookie, pass)
    // masked.
    static QString dump(const StartSpec& spec);
    // The session's own events (statistics kind): a start, or a worker's
    // end with or without an error.
    SSyncEvent newEvent(int statsType) const;

signals:
    void syncEvent(tavelamirra::SSyncEvent event);

public slots:
    void handleSyncStarted(void* syncSession, void* sshFeed);
    void handleSyncFailed(tavelamirra::SyncError error);
    void handleWorkerStarted();
    void handleWorkerFinished();

private:
    void updateLastStats();

    bool m_deleteDatabase = false;
    SSyncEvent m_lastEvent;
    bool m_resetPending = false;
    void* m_syncSession = nullptr;
    StartSpec m_spec;
    SyncFeed* m_sshFeed = nullptr;
    SessionState* m_state;
    SessionStats m_stats;
    SessionStats m_lastStats;
    QString m_databasePath;
    void* m_engineInstance;
    bool m_awaitingClose = false;
};

}  // namespace tavelamirra
