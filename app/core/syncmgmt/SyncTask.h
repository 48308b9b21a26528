// tavelamirra::SyncTask: one configured sync task as the application core
// sees it: its id, the name of its account, its state by name ("Running",
// "Stopped", "Deleted"), its direction ("bidi", "pull", "push"), its
// sessions' local folders, and the two operations the free-disk-space watch
// calls. The sync management's task implements it.
//
// Thread rule: main thread.
#pragma once

#include <QList>
#include <QString>

#include "SyncError.h"
#include "SyncEvent.h"

namespace tavelamirra {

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

    bool isRunning() const { return stateName() == QLatin1String("Running"); }
    bool isStopped() const { return stateName() == QLatin1String("Stopped"); }
};

}  // namespace tavelamirra
