// tavelamirra::SyncTask: one configured sync task as the application core
// sees it: its id, the name of its account, its state by name ("Running",
// "Stopped", "Deleted"), its direction ("bidi", "pull", "push"), its
// sessions' local folders, the two operations the free-disk-space watch
// calls, and what the sync work queues ask of it (its account's host, its
// local folder and remote selections, its set-up and its sessions). The
// sync management's task implements it.
//
// Thread rule: main thread.
#pragma once

#include <QList>
#include <QString>

#include "model/SyncError.h"
#include "model/SyncEvent.h"

namespace tavelamirra {

class Session;

// One session of a task: its own direction, its local folder and whether
// it is under way (its statistics say it is active).
struct SyncSessionInfo {
    QString direction;
    QString localDir;
    bool underWay = false;
};

class SyncTask {
public:
    virtual ~SyncTask() = default;

    virtual QString id() const = 0;
    virtual QString accountName() const = 0;
    // The current state's name.
    virtual QString stateName() const = 0;
    virtual QString direction() const = 0;
    virtual QList<SyncSessionInfo> sessions() const = 0;

    virtual void processSyncEvent(SSyncEvent event) = 0;
    virtual SyncError stop() = 0;

    // ---- what the sync work queues ask (neutral until a task answers) ----
    virtual QString accountId() const { return QString(); }
    // The "host" of the task's account.
    virtual QString accountHost() const { return QString(); }
    virtual QString localDir() const { return QString(); }
    virtual bool hasRemoteSelection() const { return false; }
    // The task's own set-up worker runs.
    virtual bool isSetupInProgress() const { return false; }
    // Starts the task's set-up once the queue admitted it; type 0 when it
    // started.
    virtual SyncError startSetup() { return SyncError(); }
    // The task's session objects.
    virtual QList<Session*> sessionObjects() const { return {}; }

    bool isRunning() const { return stateName() == QLatin1String("Running"); }
    bool isStopped() const { return stateName() == QLatin1String("Stopped"); }
    bool isDeleted() const { return stateName() == QLatin1String("Deleted"); }
};

}  // namespace tavelamirra
