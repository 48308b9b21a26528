// tavelamirra::SyncQueueManager: the sync work queues of the process: the
// "setup" queue admits the Node API set-up of a task (items: account ids),
// the "session" queue the start of a sync session (items: sessions), each
// with a limit overall and per host. Admitted work starts at once; the rest
// waits in arrival order until its owner reports a place free. Made at
// start-up with the sync module as its owner (through which it finds tasks)
// and kept in the service container.
//
// Thread rule: main thread; the queues have no locks.
#pragma once

#include <QList>
#include <QSharedPointer>

#include <memory>
#include <string>

#include "SyncModule.h"
#include "SyncQueue.h"
#include "TypeName.h"
#include "model/SyncError.h"

namespace tavelamirra {

class Session;

class SyncQueueManager {
public:
    static constexpr int kSetupMaximum = 1000;
    static constexpr int kMaximumPerHost = 2;

    // The session queue's maximum is the setting "transfers.maxConcurrent"
    // at this moment.
    explicit SyncQueueManager(QSharedPointer<SyncModule> module);
    virtual ~SyncQueueManager();

    // The process's queues from the service container; none (logged) when
    // no queues are registered.
    static std::shared_ptr<SyncQueueManager> registered();

    QSharedPointer<SyncModule> module() const { return m_module; }
    std::shared_ptr<SyncQueue<std::string>> setupQueue() const { return m_setupQueue; }
    std::shared_ptr<SyncQueue<Session*>> sessionQueue() const { return m_sessionQueue; }

    // Admits the task's set-up (and starts it) or queues it; the error of
    // the check or of the start, type 0 otherwise.
    SyncError scheduleSetupWorker(const QString& accountId);
    void setupWorkerFinished(const QString& accountId);
    void removeSetupWorker(const QString& accountId);
    // Forgets the account's set-up and every session of its task.
    void deleteAccount(const QString& accountId);

    // Admits the session (and starts it) or queues it.
    void scheduleSession(Session* session);
    void removeSession(Session* session);
    void removeSessions(const QList<Session*>& sessions);
    // Lowering stops nothing: new sessions wait until enough are removed.
    void setMaximumSessionNumber(int maximum);

protected:
    // What admission starts: the session's start procedure and the task's
    // set-up (tests count them instead).
    virtual void launchSession(Session* session);
    virtual SyncError launchSetup(const QSharedPointer<SyncTask>& task);

private:
    bool maySchedule(Session* session);
    bool maySchedule(const QString& accountId, SyncError& error);
    void finishSetup(const char* caller, const QString& accountId);
    void admitWaitingSessions();

    QSharedPointer<SyncModule> m_module;
    std::shared_ptr<SyncQueue<std::string>> m_setupQueue;
    std::shared_ptr<SyncQueue<Session*>> m_sessionQueue;
};

// No signals or slots of its own: the base's meta-object serves.

}  // namespace tavelamirra

// Kept in the service container.
TAVELA_CLASS_NAME(tavelamirra::SyncQueueManager)
