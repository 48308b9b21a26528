// The states of a sync task (tavelamirra::SyncTask): the interface
// tavelamirra::TaskState, the shared behaviour tavelamirra::TaskStateBase and
// the three process-wide states Running, Stopped and Deleted. A state holds
// no data; the task forwards every request and notification to its current
// state, and only states (and the task's account attachment) change it.
//
// Running asks the sync work queues for a set-up, turns the set-up's result
// into sessions, starts them and keeps the set-up timer armed; Stopped stops
// everything and waits; Deleted deletes the sessions and reports when the
// last one is gone.
//
// Thread rule: main thread; the instances are shared by all tasks.
#pragma once

#include <QString>
#include <QVariant>

#include "State.h"
#include "model/SyncError.h"
#include "model/SyncEvent.h"

class QObject;

namespace tavelamirra {

class SetupWorker;
class SyncTask;
class RemoteSelection;

class TaskState : public common::State<SyncTask> {
public:
    virtual void remove(SyncTask* task) = 0;
    virtual void handlePropertiesChanged(SyncTask* task) = 0;
    virtual void handlePropertyChanged(SyncTask* task, const QString& key, const QVariant& value) = 0;
    virtual void handleSessionDestroyed(SyncTask* task, QObject* session) = 0;
    virtual void handleSetupTimer(SyncTask* task) = 0;
    virtual void processSyncEvent(SyncTask* task, SSyncEvent event) = 0;
    virtual void handleSyncSetupFinished(SyncTask* task, SetupWorker* worker) = 0;
    virtual void handleSyncSetupStarted(SyncTask* task) = 0;
    virtual SyncError pause(SyncTask* task) = 0;
    virtual SyncError start(SyncTask* task) = 0;
    virtual SyncError stop(SyncTask* task) = 0;
};

class TaskStateBase : public TaskState {
public:
    void enter(SyncTask*) override {}
    void exit(SyncTask*) override {}
    void remove(SyncTask*) override {}
    void handlePropertiesChanged(SyncTask*) override {}
    // "direction" sets "reset_once": the next set-up resets the pairs.
    void handlePropertyChanged(SyncTask* task, const QString& key, const QVariant& value) override;
    void handleSessionDestroyed(SyncTask* task, QObject* session) override;
    void handleSetupTimer(SyncTask*) override {}
    // Keeps the event and folds it into the task's statistics.
    void processSyncEvent(SyncTask* task, SSyncEvent event) override;
    // Brings the sessions in line with the result (outside Deleted) and
    // reports it as a SETUP event; never starts anything.
    void handleSyncSetupFinished(SyncTask* task, SetupWorker* worker) override;
    void handleSyncSetupStarted(SyncTask*) override {}
    SyncError pause(SyncTask*) override { return SyncError(); }
    SyncError start(SyncTask*) override { return SyncError(); }
    SyncError stop(SyncTask*) override { return SyncError(); }

    // Withdraws the task's set-up and sessions from the queues, stops the
    // timer and every session.
    static SyncError stopTask(SyncTask* task);
    static void _updateSessions(SyncTask* task, SetupWorker* worker);
    // Whether a selection covers a session key of the task's local folder.
    static bool covers(SyncTask* task, const QString& localdir, const QString& keyLocal, const QString& keyRemote,
                       const RemoteSelection& selection);

protected:
    // The label of log lines: the account's name, "DELETED" in Deleted.
    static QString label(SyncTask* task);
};

class TaskStateRunning : public TaskStateBase {
public:
    static constexpr int kId = 1;
    static TaskStateRunning* instance();
    int id() const override { return kId; }
    QString name() const override { return QStringLiteral("Running"); }

    void enter(SyncTask* task) override;
    void exit(SyncTask* task) override;
    void remove(SyncTask* task) override;
    void handlePropertiesChanged(SyncTask* task) override;
    void handleSetupTimer(SyncTask* task) override;
    void processSyncEvent(SyncTask* task, SSyncEvent event) override;
    void handleSyncSetupFinished(SyncTask* task, SetupWorker* worker) override;
    SyncError stop(SyncTask* task) override;

    // Asks the queues for a set-up; a refusal becomes a SETUP event and a
    // retry later.
    static SyncError scheduleSetup(SyncTask* task);
    // Starts the set-up worker; called by the queues when they admit it.
    static SyncError asyncSyncSetupHelper(SyncTask* task);
    // Arms the set-up timer: a shorter wait replaces a longer one; with
    // force any different wait replaces it. Nothing while a set-up runs.
    static void syncSetupLater(SyncTask* task, quint64 ms, bool force);
};

class TaskStateStopped : public TaskStateBase {
public:
    static constexpr int kId = 2;
    static TaskStateStopped* instance();
    int id() const override { return kId; }
    QString name() const override { return QStringLiteral("Stopped"); }

    void enter(SyncTask* task) override;
    void remove(SyncTask* task) override;
    SyncError start(SyncTask* task) override;
};

class TaskStateDeleted : public TaskStateBase {
public:
    static constexpr int kId = 3;
    static TaskStateDeleted* instance();
    int id() const override { return kId; }
    QString name() const override { return QStringLiteral("Deleted"); }

    void enter(SyncTask* task) override;
    void handleSessionDestroyed(SyncTask* task, QObject* session) override;

    // Emits allSessionsDestroyed once no removed session is left.
    static bool checkAllSessionsDestroyed(SyncTask* task);
};

}  // namespace tavelamirra
