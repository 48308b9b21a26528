// tavelamirra::SyncTasks: the table of the user's sync tasks, keyed by task
// id, kept in the key-value table "sync" of the main data file, with each
// task's statistics beside it in "sync_stats" (StatsDao). The sync module
// owns it, loads it once, hands it the accounts, and saves it after every
// change; each save rewrites both tables in one transaction.
//
// A task whose account is not in the account list is an orphan: it is not
// shown, not run and not found, but its row stays until the account's
// removal is confirmed (handleAccountRemoved); only then does the next save
// drop it. A task store that cannot say which accounts exist never costs
// the user a task.
//
// The table owns its tasks through std::shared_ptr; shared() hands out a
// QSharedPointer that keeps the task alive without ever deleting it itself.
//
// Thread rule: main thread.
#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QSharedPointer>
#include <QString>

#include <functional>
#include <memory>

#include "SyncTask.h"
#include "qk/KVDatabase.h"
#include "records/KVTableModel.h"

namespace tavelamirra {

class GlobalProperties;

class SyncTasks : public QObject, public Qk::Database::KVTableModel<SyncTask> {
    Q_OBJECT
public:
    static const QString kTableName;  // "sync"

    SyncTasks(std::shared_ptr<Qk::Database::KVDatabase> database, void* engineInstance, GlobalProperties* properties,
              QObject* parent = nullptr);
    ~SyncTasks() override;

    // Loads the statistics and the tasks, gives each task its statistics,
    // then rewrites the statistics table (old rows out, fresh ones in) and
    // the tasks in one transaction: a failure leaves the stored rows as
    // they were.
    Qk::Core::Error load() override;
    // Writes every task (the orphans included) and its statistics in one
    // transaction; rows of tasks no longer in the table go.
    Qk::Core::Error save();
    // The table's write of one record stays in reach beside it.
    using Qk::Database::KVTableModel<SyncTask>::save;
    // Gives every task its account; a task without one becomes an orphan.
    void associateAccounts(const QList<std::shared_ptr<Core::Account>>& accounts);
    // The first task of the account (exact id), or empty.
    std::shared_ptr<SyncTask> find(const QString& accountId);
    // A new task of the account, inserted (not yet saved).
    Items::iterator createTask(const std::shared_ptr<Core::Account>& account);

    // The orphans, in id order.
    QList<std::shared_ptr<SyncTask>> orphans() const { return m_orphans.values(); }
    // A QSharedPointer sharing the table's ownership of the task.
    static QSharedPointer<SyncTask> shared(const std::shared_ptr<SyncTask>& task);

public slots:
    // The account is gone for good: its orphaned tasks go at the next save.
    void handleAccountRemoved(QString accountId);

private:
    // The rows without the statistics step of load().
    Qk::Core::Error loadRows();
    // The statistics and the task rows, inside the caller's transaction.
    Qk::Core::Error writeAll(bool replaceStats);
    // Deletes the rows of the table whose id kept does not accept.
    Qk::Core::Error removeRowsBut(const QString& table, const std::function<bool(const QString&)>& kept);

    void* m_engineInstance;
    GlobalProperties* m_properties;
    // Tasks whose account was not found; stored, never run.
    QMap<QString, std::shared_ptr<SyncTask>> m_orphans;
};

}  // namespace tavelamirra
