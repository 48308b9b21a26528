// A sync module for tests of the core: a table of tasks in order, each with
// its own properties, that records which tasks were made, updated and
// started. Its tasks are opaque handles (the module's own task class is not
// part of this frame); the module maps each handle back to its record.
#pragma once

#include <QList>
#include <QMap>
#include <QSharedPointer>
#include <QStringList>

#include <memory>

#include "SyncModule.h"
#include "model/Account.h"
#include "model/SyncProperties.h"

namespace tavelamirra {
class SyncTask;
}

class FakeSyncModule : public tavelamirra::SyncModule {
public:
    struct Task {
        QSharedPointer<tavelamirra::SyncTask> handle;
        std::shared_ptr<tavelamirra::SyncProperties> properties;
    };

    bool isInitialized() const override { return initialized; }
    QSharedPointer<tavelamirra::SyncTask> findTaskForAccount(const QString& accountId) const override {
        for (const Task& t : tasks)
            if (t.properties->accountId() == accountId) return t.handle;
        return {};
    }
    QSharedPointer<tavelamirra::SyncTask> task(const QString& taskId) const override {
        for (const Task& t : tasks)
            if (t.properties->id() == taskId) return t.handle;
        return {};
    }
    // The table's tasks, as the activity window counts them.
    QList<QSharedPointer<tavelamirra::SyncTask>> taskItems() const override {
        QList<QSharedPointer<tavelamirra::SyncTask>> handles;
        for (const Task& t : tasks) handles.append(t.handle);
        return handles;
    }
    std::shared_ptr<tavelamirra::SyncProperties> taskProperties(
        const QSharedPointer<tavelamirra::SyncTask>& handle) const override {
        for (const Task& t : tasks)
            if (t.handle == handle) return t.properties;
        for (const Task& t : loose)
            if (t.handle == handle) return t.properties;
        return nullptr;
    }
    QSharedPointer<tavelamirra::SyncTask> createTask(const std::shared_ptr<Core::Account>& account,
                                                     const QSharedPointer<tavelamirra::SyncTask>& from) override {
        const auto source = taskProperties(from);
        QVariantMap values = source ? source->values() : QVariantMap();
        // A new task has its own id and statistics.
        values.remove(QStringLiteral("id"));
        values.remove(QStringLiteral("stats_id"));
        values.insert(QStringLiteral("account_id"), account->id());
        const QSharedPointer<tavelamirra::SyncTask> made = add(values);
        madeTasks.append(taskProperties(made)->id());
        return made;
    }
    void updateTask(const QSharedPointer<tavelamirra::SyncTask>& handle) override {
        updatedTasks.append(taskProperties(handle)->id());
    }
    QString validateTask(const QSharedPointer<tavelamirra::SyncTask>&) const override { return validation; }
    void startTask(const QSharedPointer<tavelamirra::SyncTask>& handle) override {
        startedTasks.append(taskProperties(handle)->id());
    }

    // A task in the table with these values.
    QSharedPointer<tavelamirra::SyncTask> add(const QVariantMap& values) {
        Task t{handle(), std::make_shared<tavelamirra::SyncProperties>(values)};
        tasks.append(t);
        return t.handle;
    }
    // A task outside the table (as a configuration file brings one).
    QSharedPointer<tavelamirra::SyncTask> make(const QVariantMap& values) {
        Task t{handle(), std::make_shared<tavelamirra::SyncProperties>(values)};
        loose.append(t);
        return t.handle;
    }

    bool initialized = true;
    QString validation;
    QList<Task> tasks;
    QList<Task> loose;
    QStringList madeTasks, updatedTasks, startedTasks;

private:
    // A distinct opaque handle that frees its own marker.
    static QSharedPointer<tavelamirra::SyncTask> handle() {
        return QSharedPointer<tavelamirra::SyncTask>(
            reinterpret_cast<tavelamirra::SyncTask*>(new char),
            [](tavelamirra::SyncTask* p) { delete reinterpret_cast<char*>(p); });
    }
};
