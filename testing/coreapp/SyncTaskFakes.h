// A sync module and sync tasks for the application core's tests, through
// the seam the core sees (tavelamirra::SyncModule, tavelamirra::SyncTask):
// tasks with a state, a direction and sessions, which record the events and
// stops they receive.
#pragma once

#include <QMap>
#include <QSharedPointer>

#include "SyncModule.h"
#include "SyncTask.h"

// Holds tasks in memory under their ids and hands them out through the module interface, with no
// syncing behind them. A test fills the module with add(), raises events with send(), and
// afterwards reads what each task received and how often it was stopped. Nothing here takes a
// lock.
class FakeSyncTask : public tavelamirra::SyncTask {
public:
    FakeSyncTask(const QString& id, const QString& account, const QString& direction,
                 const QList<tavelamirra::SyncSessionInfo>& sessions = {})
        : id_(id), account_(account), direction_(direction), sessions_(sessions) {}

    QString id() const override { return id_; }
    QString accountName() const override { return account_; }
    QString stateName() const override { return state; }
    QString direction() const override { return direction_; }
    QList<tavelamirra::SyncSessionInfo> sessions() const override { return sessions_; }
    void processSyncEvent(tavelamirra::SSyncEvent event) override { received.append(event); }
    // Takes effect at once and does not ignore repeats: two calls leave stops at 2.
    tavelamirra::SyncError stop() override {
        ++stops;
        state = QStringLiteral("Stopped");
        return tavelamirra::SyncError();
    }

    QString state = QStringLiteral("Running");
    QList<tavelamirra::SSyncEvent> received;
    int stops = 0;

private:
    QString id_, account_, direction_;
    QList<tavelamirra::SyncSessionInfo> sessions_;
};

class FakeSyncModule : public tavelamirra::SyncModule {
public:
    bool isInitialized() const override { return initialized; }
    QSharedPointer<tavelamirra::SyncTask> findTaskForAccount(const QString&) const override { return {}; }
    // An unknown id gives a null pointer.
    QSharedPointer<tavelamirra::SyncTask> task(const QString& id) const override { return tasks.value(id); }
    // Ordered by id, not by insertion, since QMap sorts its keys.
    QList<QSharedPointer<tavelamirra::SyncTask>> taskItems() const override { return tasks.values(); }

    // Takes ownership of the raw pointer, so no other smart pointer may hold it. A second task
    // with the same id replaces the first in the table.
    QSharedPointer<FakeSyncTask> add(FakeSyncTask* task) {
        QSharedPointer<FakeSyncTask> shared(task);
        tasks.insert(task->id(), shared);
        return shared;
    }
    void send(const tavelamirra::SSyncEvent& event) { emit syncEvent(event); }

    bool initialized = true;
    QMap<QString, QSharedPointer<tavelamirra::SyncTask>> tasks;
};
