// What the sync session tests share: a sync module and tasks that answer
// the work queues, queues that record what they admit instead of starting
// it, start specs, engine reports turned into events the way the module
// converts them, and a bounded wait that runs the main thread's events.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMap>
#include <QSharedPointer>
#include <QStringList>

#include <functional>
#include <memory>

#include "Session.h"
#include "SyncModule.h"
#include "SyncQueueManager.h"
#include "SyncTask.h"
#include "model/StartSpec.h"
#include "model/SyncEvent.h"

namespace synctest {

class TestTask : public tavelamirra::SyncTask {
public:
    explicit TestTask(const QString& account, const QString& host = QStringLiteral("h.example"))
        : account_(account), host_(host) {}

    QString id() const override { return QStringLiteral("task-") + account_; }
    QString accountName() const override { return account_; }
    QString stateName() const override { return state; }
    QString direction() const override { return QStringLiteral("bidi"); }
    QList<tavelamirra::SyncSessionInfo> sessions() const override { return {}; }
    void processSyncEvent(tavelamirra::SSyncEvent) override {}
    tavelamirra::SyncError stop() override { return tavelamirra::SyncError(); }

    QString accountId() const override { return account_; }
    QString accountHost() const override { return host_; }
    QString localDir() const override { return localdir; }
    bool hasRemoteSelection() const override { return selected; }
    bool isSetupInProgress() const override { return setupRunning; }
    tavelamirra::SyncError startSetup() override {
        ++setupsStarted;
        return setupError;
    }
    QList<tavelamirra::Session*> sessionObjects() const override { return sessionList; }

    QString state = QStringLiteral("Running");
    QString localdir = QStringLiteral("/tmp/sync");
    bool selected = true;
    bool setupRunning = false;
    tavelamirra::SyncError setupError;
    int setupsStarted = 0;
    QList<tavelamirra::Session*> sessionList;

private:
    QString account_, host_;
};

class TestModule : public tavelamirra::SyncModule {
public:
    bool isInitialized() const override { return true; }
    QSharedPointer<tavelamirra::SyncTask> findTaskForAccount(const QString& accountId) const override {
        return tasks.value(accountId);
    }
    QSharedPointer<tavelamirra::SyncTask> task(const QString&) const override { return {}; }

    QSharedPointer<TestTask> add(const QString& account, const QString& host = QStringLiteral("h.example")) {
        QSharedPointer<TestTask> task(new TestTask(account, host));
        tasks.insert(account, task);
        return task;
    }
    QMap<QString, QSharedPointer<tavelamirra::SyncTask>> tasks;
};

// Admission is recorded; nothing is started.
class RecordingQueues : public tavelamirra::SyncQueueManager {
public:
    using SyncQueueManager::SyncQueueManager;
    QList<tavelamirra::Session*> launched;

protected:
    void launchSession(tavelamirra::Session* session) override { launched.append(session); }
};

// A start spec of the given pair.
inline tavelamirra::StartSpec spec(const QString& name, const QString& host, const QVariantMap& more = {}) {
    QVariantMap map{{QStringLiteral("name"), name},
                    {QStringLiteral("host"), host},
                    {QStringLiteral("remotedir"), QStringLiteral("/") + name}};
    for (auto it = more.begin(); it != more.end(); ++it) map.insert(it.key(), it.value());
    tavelamirra::StartSpec s;
    s.setData(map);
    s.setTaskId(QStringLiteral("task-1"));
    return s;
}

// An engine report as the module converts it; fill may add statistics and
// file records to the record before conversion.
inline tavelamirra::SSyncEvent report(int kind, const QString& session,
                                      const std::function<void(Session_report_data&)>& fill = nullptr,
                                      int32_t errorCode = 0, const char* message = nullptr) {
    tavelamirra::SSyncEvent event(new tavelamirra::SyncEvent());
    if (kind == SYNC_EVENT_SESSION_STARTUP_ERROR) {
        // The engine reports a failed start in a record of its own kind.
        Session_error_report_data failed(message, session.toUtf8().constData(), errorCode);
        event->fromReport(kind, &failed);
        return event;
    }
    std::unique_ptr<Session_report_data> record;
    if (kind >= SYNC_EVENT_FILE_ADMIT_CANDIDATE)
        record.reset(new File_report_data(nullptr, "pair", "hash", session.toUtf8().constData(),
                                          static_cast<Sync_file_sync_stats*>(nullptr)));
    else
        record.reset(new Session_report_data(nullptr, "pair", "hash", session.toUtf8().constData()));
    record->error_code = errorCode;
    if (message) record->text = strdup(message);
    if (fill) fill(*record);
    event->fromReport(kind, record.get());
    return event;
}

// A statistics block with the counters given (slot, value).
inline Sync_session_stats_t* block(std::initializer_list<std::pair<int, uint64_t>> values) {
    auto* stats = new Sync_session_stats_t{};
    for (const auto& v : values) stats->v[v.first] = v.second;
    return stats;
}

// Runs the main thread's events (deferred deletes included) until done()
// holds or bound_ms pass.
inline bool pumpUntil(const std::function<bool()>& done, int bound_ms = 20000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > bound_ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

}  // namespace synctest
