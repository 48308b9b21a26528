// tavelamirra::SyncModule: the sync module as the application core sees it
// for now: whether it is initialised, its task look-up by account and the
// signals the core listens to. The sync engine's module implements it.
//
// Thread rule: main thread; the signals are emitted there.
#pragma once

#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QVariantMap>

#include <memory>

namespace Core {
class Account;
}

#include "model/SyncEvent.h"

namespace tavelamirra {

class SyncTask;
class SyncProperties;

class SyncModule : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~SyncModule() override = default;

    // True once the module's tasks are loaded.
    virtual bool isInitialized() const = 0;
    // ---- start and stop (the program's start-up and shutdown) ----
    // Loads the tasks and follows the account manager; a module that has
    // nothing to load keeps these empty.
    virtual void initialize() {}
    // Stops the tasks; called only after initialize.
    virtual void shutdown() {}
    // The task of the account (exact id match), or empty.
    virtual QSharedPointer<SyncTask> findTaskForAccount(const QString& accountId) const = 0;
    // The task of that id, or empty.
    virtual QSharedPointer<SyncTask> task(const QString& taskId) const = 0;
    // Every task, in id order (none until the module has tasks).
    virtual QList<QSharedPointer<SyncTask>> taskItems() const { return {}; }

    // ---- what account import and the shell integration ask of tasks ----
    // The task's properties; empty for no task (and until the module has
    // tasks of its own).
    virtual std::shared_ptr<SyncProperties> taskProperties(const QSharedPointer<SyncTask>& task) const;
    // The task factory: a new task of the account made from the given one,
    // added to the table and announced; empty when none could be made.
    virtual QSharedPointer<SyncTask> createTask(const std::shared_ptr<Core::Account>& account,
                                                const QSharedPointer<SyncTask>& from);
    // Applies the task's changed properties (the module emits updated()).
    virtual void updateTask(const QSharedPointer<SyncTask>& task);
    // The task's own validation text; empty when it is valid.
    virtual QString validateTask(const QSharedPointer<SyncTask>& task) const;
    // Starts the task; what it answers is not looked at here.
    virtual void startTask(const QSharedPointer<SyncTask>& task);

signals:
    void updated(QString taskId);
    void willBeRemoved(QString taskId);
    // Every event of the sync side, on the main thread.
    void syncEvent(tavelamirra::SSyncEvent event);
};

}  // namespace tavelamirra
