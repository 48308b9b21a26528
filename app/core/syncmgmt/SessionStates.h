// The states of a sync session (tavelamirra::Session): the interface
// tavelamirra::SessionState and its four process-wide states Running,
// Stopped, Deleted and Disabled. A state holds no data; the session forwards
// every request to its current state, and only states change it.
//
// Thread rule: main thread; the instances are shared by all sessions.
#pragma once

#include "State.h"
#include "model/SyncError.h"
#include "model/SyncEvent.h"

namespace tavelamirra {

class Session;

class SessionState : public common::State<Session> {
public:
    void enter(Session*) override {}
    void exit(Session*) override {}

    virtual void deleteGracefully(Session* session, bool deleteDb);
    virtual void disable(Session*) {}
    virtual void enable(Session*) {}
    virtual void handleSyncFailed(Session* session, SyncError error);
    virtual void handleSyncStarted(Session* session, void* syncSession, void* sshFeed);
    virtual void handleWorkerFinished(Session* session);
    virtual void handleWorkerStarted(Session*) {}
    virtual void processSyncEvent(Session* session, SSyncEvent event);
    virtual void start(Session*) {}
    virtual void stop(Session*) {}
    virtual SyncError stopSession(Session* session);

    // Takes the session out of the session queue (nothing when it is not
    // there, or when no queues are registered).
    static void releaseQueuePlace(Session* session);

protected:
    // Deletes an idle session later; false while it is busy.
    static bool deleteIfIdle(Session* session);
};

class SessionStateRunning : public SessionState {
public:
    static SessionStateRunning* instance();
    static constexpr int kId = 2;
    int id() const override { return kId; }
    QString name() const override { return QStringLiteral("Running"); }

    // Asks the sync work queues for a place.
    void enter(Session* session) override;
    void disable(Session* session) override;
    void stop(Session* session) override;
    void processSyncEvent(Session* session, SSyncEvent event) override;

    // The start procedure, run when the queues admit the session.
    static void startSession(Session* session);
};

class SessionStateStopped : public SessionState {
public:
    static SessionStateStopped* instance();
    static constexpr int kId = 3;
    int id() const override { return kId; }
    QString name() const override { return QStringLiteral("Stopped"); }

    void enter(Session* session) override;
    void disable(Session* session) override;
    void start(Session* session) override;
    void processSyncEvent(Session* session, SSyncEvent event) override;
};

class SessionStateDeleted : public SessionState {
public:
    static SessionStateDeleted* instance();
    static constexpr int kId = 1;
    int id() const override { return kId; }
    QString name() const override { return QStringLiteral("Deleted"); }

    void enter(Session* session) override;
    void deleteGracefully(Session* session, bool deleteDb) override;
    void handleWorkerFinished(Session* session) override;
    void processSyncEvent(Session* session, SSyncEvent event) override;
    SyncError stopSession(Session* session) override;
};

class SessionStateDisabled : public SessionState {
public:
    static SessionStateDisabled* instance();
    static constexpr int kId = 4;
    int id() const override { return kId; }
    QString name() const override { return QStringLiteral("Disabled"); }

    void enter(Session* session) override;
    void enable(Session* session) override;
    void start(Session* session) override;
    void processSyncEvent(Session* session, SSyncEvent event) override;
};

}  // namespace tavelamirra
