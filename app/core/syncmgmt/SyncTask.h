// tavelamirra::SyncTask: one configured synchronisation of one account: its
// properties (local folder, remote selections, direction, the engine's
// parameters), one session per sync pair its set-up produced, the single-
// shot set-up timer, the aggregate statistics of its sessions and its
// current state. Every request and notification goes to the current state
// (TaskStates.h), which decides what happens.
//
// The application core reaches a task through the members of its first
// section (id, account name, state by name, direction, the sessions' local
// folders, the two calls of the free-disk-space watch) and the sync work
// queues through the second; test stand-ins may answer those themselves.
//
// A task is owned by the task table; its sessions by the task (they delete
// themselves gracefully). Ages (an error's, the retry delay) are measured on
// the task's monotonic clock, which tests replace.
//
// Thread rule: main thread. The set-up worker and the sessions reach the
// task only through queued signals.
#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>

#include "LocalRemotePair.h"
#include "SyncClock.h"
#include "SyncStats.h"
#include "model/Properties.h"
#include "model/Serializeable.h"
#include "model/SyncError.h"
#include "model/SyncEvent.h"
#include "model/SyncProperties.h"

namespace Core {
class Account;
}
namespace utils {
class TvTimer;
}

namespace tavelamirra {

class Session;
class SetupWorker;
class TaskState;

// One session of a task: its own direction, its local folder and whether
// it is under way (its statistics say it is active).
struct SyncSessionInfo {
    QString direction;
    QString localDir;
    bool underWay = false;
};

// A selection's "remotedir" as stored (the text a session key holds).
QString selectionDir(const RemoteSelection& selection);

class SyncTask : public QObject, public Qk::Core::PropertiesModel<SyncProperties> {
    Q_OBJECT
public:
    using SAccount = std::shared_ptr<Core::Account>;
    using SessionTable = QHash<LocalRemotePair, Session*>;
    // Makes the set-up worker of one set-up (the task's sync map, the
    // account and the selections).
    using WorkerFactory = std::function<SetupWorker*(const QVariantMap&, SAccount, const QList<RemoteSelection>&)>;

    static constexpr quint64 kDefaultErrorRestartIntervalMs = 10000;
    static constexpr quint64 kDefaultSessionRestartIntervalMs = 30000;
    static constexpr quint64 kDefaultSyncSetupIntervalMs = 60000;
    // An error older than this is retried at this period.
    static constexpr quint64 kLastingErrorRetryMs = 60000;

    explicit SyncTask(const QVariantMap& properties = QVariantMap(), QObject* parent = nullptr);
    ~SyncTask() override;

    // A new task of the account from the global default parameters, or
    // from `defaults` when given (tests, and a module without globals).
    static std::shared_ptr<SyncTask> create(const SAccount& account, void* engineInstance,
                                            const QVariantMap& defaults = QVariantMap());
    // The properties a new task of the account would get (the account
    // set-up window shows them before the task exists).
    static std::shared_ptr<SyncProperties> createProperties(const SAccount& account,
                                                            const QVariantMap& defaults = QVariantMap());
    // Gives the task its account and its first state: Running when
    // "stopped" is false and the account can sync, else Stopped.
    void setAccount(void* engineInstance, const SAccount& account);
    // The account without a state change.
    void assignAccount(const SAccount& account);
    void restoreStats(const Core::Properties& record);

    // ---- what the application core asks ----
    virtual QString accountName() const;
    virtual QString stateName() const;
    // "bidi", "pull" or "push".
    virtual QString direction() const;
    virtual QList<SyncSessionInfo> sessions() const;

    // ---- what the sync work queues ask ----
    virtual QString accountId() const;
    virtual QString accountHost() const;
    virtual QString localDir() const;
    virtual bool hasRemoteSelection() const;
    virtual bool isSetupInProgress() const { return m_setupInProgress; }
    // Starts the set-up worker once the queue admitted it.
    virtual SyncError startSetup();
    virtual QList<Session*> sessionObjects() const { return m_sessions.values(); }

    bool isRunning() const { return stateName() == QLatin1String("Running"); }
    bool isStopped() const { return stateName() == QLatin1String("Stopped"); }
    bool isDeleted() const { return stateName() == QLatin1String("Deleted"); }

    // ---- the session table ----
    void addSession(const LocalRemotePair& key, Session* session);
    void deleteSession(const LocalRemotePair& key);
    Session* findSession(const QString& name, bool includeRemoved) const;
    LocalRemotePair findSessionKey(const QString& localdir, const RemoteSelection& selection, bool allowPrefix) const;
    const SessionTable& sessionTable() const { return m_sessions; }
    const QList<Session*>& removedSessions() const { return m_removedSessions; }
    void forgetRemovedSession(QObject* session);

    // ---- accessors of the states ----
    SyncStats& stats() { return m_stats; }
    const SyncStats& stats() const { return m_stats; }
    utils::TvTimer* setupTimer() const { return m_setupTimer; }
    void* engineInstance() const { return m_engineInstance; }
    SAccount account() const { return m_account; }
    TaskState* state() const { return m_state; }
    TaskState* previousState() const { return m_previousState; }
    SSyncEvent lastEvent() const { return m_lastEvent; }
    void setLastEvent(const SSyncEvent& event) { m_lastEvent = event; }
    // The last failure the task's set-ups and sessions reported (its text
    // and when it came), kept until a session of the task starts cleanly;
    // an empty text when there is none.
    struct Failure {
        QString text;
        QDateTime time;
    };
    const Failure& lastFailure() const { return m_lastFailure; }
    void noteFailures(const SSyncEvent& event);
    bool setupInProgress() const { return m_setupInProgress; }
    void setSetupInProgress(bool inProgress) { m_setupInProgress = inProgress; }
    quint64 errorRestartIntervalMs() const { return m_errorRestartIntervalMs; }
    quint64 sessionRestartIntervalMs() const { return m_sessionRestartIntervalMs; }
    quint64 syncSetupIntervalMs() const { return m_syncSetupIntervalMs; }
    void setErrorRestartIntervalMs(quint64 ms) { m_errorRestartIntervalMs = ms; }
    void setSessionRestartIntervalMs(quint64 ms) { m_sessionRestartIntervalMs = ms; }
    void setSyncSetupIntervalMs(quint64 ms) { m_syncSetupIntervalMs = ms; }
    // The retry delay after an error first seen at errorSince (monotonic):
    // the error interval during the first minute, then a minute.
    quint64 errorRestartDelay(qint64 errorSince) const;
    void changeState(TaskState* next);
    // Once in the task's life.
    void emitAllSessionsDestroyed();

    // Replaces the clock of ages (statistics, timer, sessions) and the wall
    // clock of the statistics. Call before the task runs.
    void setClocks(MonotonicClock monotonic, WallClock wall);
    MonotonicClock clock() const { return m_clock; }
    void setWorkerFactory(WorkerFactory factory) { m_workerFactory = std::move(factory); }
    SetupWorker* makeWorker(const QList<RemoteSelection>& selections);

signals:
    void allSessionsDestroyed(QString taskId);
    void stateChanged(QString taskId);
    void syncEvent(tavelamirra::SSyncEvent event);

public slots:
    void handlePropertiesChanged();
    void handlePropertyChanged(QString key, QVariant value);
    void handleSetupTimer();
    SyncError pause();
    virtual SyncError start();
    virtual SyncError stop();
    virtual void processSyncEvent(tavelamirra::SSyncEvent event);
    void handleSessionDestroyed(QObject* session);
    void handleSyncSetupFinished(tavelamirra::SetupWorker* worker);
    void handleSyncSetupStarted();
    void remove();

public:
    Q_INVOKABLE SyncError _start(bool setStoppedProperty);
    Q_INVOKABLE SyncError _start() { return _start(false); }
    Q_INVOKABLE SyncError _stop(bool setStoppedProperty);
    Q_INVOKABLE SyncError _stop() { return _stop(false); }

private:
    SAccount m_account;
    QList<Session*> m_removedSessions;
    quint64 m_errorRestartIntervalMs = kDefaultErrorRestartIntervalMs;
    SSyncEvent m_lastEvent;
    TaskState* m_previousState;
    SessionTable m_sessions;
    quint64 m_sessionRestartIntervalMs = kDefaultSessionRestartIntervalMs;
    bool m_setupInProgress = false;
    utils::TvTimer* m_setupTimer;
    TaskState* m_state;
    SyncStats m_stats;
    void* m_engineInstance = nullptr;
    quint64 m_syncSetupIntervalMs = kDefaultSyncSetupIntervalMs;
    MonotonicClock m_clock;
    WallClock m_wallClock;
    Failure m_lastFailure;
    WorkerFactory m_workerFactory;
    bool m_allSessionsDestroyedEmitted = false;
};

}  // namespace tavelamirra
