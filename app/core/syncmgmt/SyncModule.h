// tavelamirra::SyncModule: the one object through which the program runs
// folder synchronisation. It keeps the global sync properties (mirrored into
// the settings under "sync.<key>"), starts the embedded sync engine once,
// turns the engine's reports into SyncEvents for the sessions they name,
// owns the table of sync tasks and keeps one task per syncable account in
// step with the account manager, and republishes what happens to the tasks
// as signals for the windows and the local API.
//
// The parentless constructor makes a module without engine, data file or
// accounts: test stand-ins derive from it and answer the look-ups
// themselves.
//
// A table that could not be loaded is never saved: a save drops every
// stored row that is not in memory, which would cost the user the tasks the
// load could not read.
//
// Thread rule: main thread. The engine's report callback runs on the
// engine's reporter thread and only posts an event to the module; an
// account removed on another thread (a local API request) has its task
// removed on the main thread while that thread waits.
#pragma once

#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <cstdint>
#include <memory>

#include "GlobalProperties.h"
#include "IManager.h"
#include "model/SyncError.h"
#include "model/SyncEvent.h"

namespace Core {
class Account;
class AccountManager;
class Settings;
}  // namespace Core
namespace Qk::Database {
class KVDatabase;
}

namespace tavelamirra {

class SyncTask;
class SyncTasks;
class SyncProperties;

class SyncModule : public QObject, public Core::IManager {
    Q_OBJECT
    Q_INTERFACES(Core::IManager)
public:
    // The sync error type of an engine that cannot be started.
    static constexpr int kInitializeFailed = 93012;
    static const QString kSettingsPrefix;  // "sync."

    SyncModule();
    SyncModule(std::shared_ptr<Qk::Database::KVDatabase> database, QSharedPointer<Core::AccountManager> accounts,
               QSharedPointer<Core::Settings> settings);
    ~SyncModule() override;

    // True once initialize has loaded the tasks and follows the accounts;
    // false before, after an initialize that threw, and after shutdown.
    virtual bool isInitialized() const;
    // Loads the properties, starts the engine, loads the tasks and follows
    // the account manager. Throws Core::Exception when the engine (code
    // 93012) or the table cannot be set up. Only the first call acts.
    void initialize() override;
    // Stops every task, ends the engine and stores the properties (only
    // once they were loaded).
    void shutdown() override;

    // The task table; null before initialize.
    SyncTasks* tasks() const { return m_tasks; }
    GlobalProperties* properties() { return &m_properties; }

    // The task of the account (exact id match), or empty.
    virtual QSharedPointer<SyncTask> findTaskForAccount(const QString& accountId) const;
    // The task of that id, or empty.
    virtual QSharedPointer<SyncTask> task(const QString& taskId) const;
    // Every task, in id order (none until the module has tasks).
    virtual QList<QSharedPointer<SyncTask>> taskItems() const;
    // The task's properties; empty for no task.
    virtual std::shared_ptr<SyncProperties> taskProperties(const QSharedPointer<SyncTask>& task) const;
    // A new task of the account, added to the table and announced; empty
    // when the module has no table. The caller copies what it wants of from.
    virtual QSharedPointer<SyncTask> createTask(const std::shared_ptr<Core::Account>& account,
                                                const QSharedPointer<SyncTask>& from);
    // Applies the task's changed properties, saves and emits updated().
    virtual void updateTask(const QSharedPointer<SyncTask>& task);
    // The task's own validation text; empty when it is valid.
    virtual QString validateTask(const QSharedPointer<SyncTask>& task) const;
    // Two syncs on nested local folders would mix their server folders: the
    // text that refuses localdir because it lies inside, holds or is the
    // local folder of another task than ownTaskId (naming that sync), or
    // empty when no other task's folder is in the way.
    virtual QString nestedFolderConflict(const QString& localdir, const QString& ownTaskId) const;
    // Starts the task; what it answers is not looked at here.
    virtual void startTask(const QSharedPointer<SyncTask>& task);

    // Makes a task for the account, sets it up, saves, emits added().
    std::shared_ptr<SyncTask> addTask(const std::shared_ptr<Core::Account>& account);
    void storeProperties();
    void loadProperties();

    // The engine's report callback (the engine's reporter thread).
    static void onEngineReport(int32_t kind, void* record, void* context);

signals:
    void added(QString taskId);
    void willBeRemoved(QString taskId);
    void removed(QString taskId);
    void updated(QString taskId);
    // Every event of a task that has an account, on the main thread.
    void syncEvent(tavelamirra::SSyncEvent event);

protected:
    void customEvent(QEvent* event) override;

private slots:
    void handleAccountAdded(QString id);
    void handleAccountBeforeRemove(QString id);
    void handleAccountChanged(QString id, QString key, QVariant value);
    void handleAllSessionsDestroyed(QString taskId);
    void handlePropertyChanged(QString key, QVariant value);
    void processSyncEvent(tavelamirra::SSyncEvent event);

private:
    SyncError initEngine();
    void setupTask(const std::shared_ptr<SyncTask>& task);
    // The removal of a task in its order: queues, willBeRemoved, the
    // table, removed, the hold, the task's remove().
    void removeTask(const std::shared_ptr<SyncTask>& task);
    // The account's task, removed on the main thread.
    void removeTaskOfAccount(const QString& accountId);
    std::shared_ptr<Core::Account> findAccount(const QString& id) const;
    // Saves the table; a failure is logged (the tasks stay in memory).
    void saveTasks();

    QSharedPointer<Core::AccountManager> m_accounts;
    std::shared_ptr<Qk::Database::KVDatabase> m_database;
    QList<std::shared_ptr<SyncTask>> m_removedTasks;
    bool m_started = false;
    GlobalProperties m_properties;
    QSharedPointer<Core::Settings> m_settings;
    bool m_initialized = false;
    bool m_loadFailed = false;
    void* m_instance = nullptr;
    SyncTasks* m_tasks = nullptr;
};

}  // namespace tavelamirra
