// What the sync task tests share: a clock the test moves, a sync module
// that finds the tests' real tasks, work queues that record admissions and
// start set-ups at once, set-up workers that return a scripted result, and
// accounts that can or cannot sync.
#pragma once

#include <QHash>
#include <QMap>
#include <QSharedPointer>

#include <memory>

#include "AccountManager.h"
#include "SessionTestSupport.h"
#include "SetupWorker.h"
#include "SyncModule.h"
#include "SyncQueueManager.h"
#include "SyncTask.h"
#include "SyncTasks.h"
#include "model/Account.h"

namespace tasktest {

// Milliseconds the test sets; the wall clock follows it from a fixed date.
struct TestClock {
    qint64 now = 1000000;
    QDateTime origin = QDateTime::fromString(QStringLiteral("2026-03-01T10:00:00"), Qt::ISODate);

    tavelamirra::MonotonicClock monotonic() {
        return [this] { return now; };
    }
    tavelamirra::WallClock wall() {
        return [this] { return origin.addMSecs(now); };
    }
    void advance(qint64 ms) { now += ms; }
};

class TaskModule : public tavelamirra::SyncModule {
public:
    bool isInitialized() const override { return true; }
    QSharedPointer<tavelamirra::SyncTask> findTaskForAccount(const QString& accountId) const override {
        return tasks.value(accountId);
    }
    QSharedPointer<tavelamirra::SyncTask> task(const QString&) const override { return {}; }
    QMap<QString, QSharedPointer<tavelamirra::SyncTask>> tasks;
};

// Sessions are recorded, not started; set-ups start (the task's own
// startSetup) and are counted.
class TaskQueues : public tavelamirra::SyncQueueManager {
public:
    using SyncQueueManager::SyncQueueManager;
    QList<tavelamirra::Session*> launched;
    int setups = 0;

protected:
    void launchSession(tavelamirra::Session* session) override { launched.append(session); }
    tavelamirra::SyncError launchSetup(const QSharedPointer<tavelamirra::SyncTask>& task) override {
        ++setups;
        return SyncQueueManager::launchSetup(task);
    }
};

// The result a scripted set-up returns.
struct SetupScript {
    QHash<tavelamirra::RemoteSelection, tavelamirra::StartSpec> specs;
    QHash<tavelamirra::RemoteSelection, tavelamirra::SyncError> errors;
    QList<tavelamirra::RemoteSelection> notFound;
};

class ScriptedWorker : public tavelamirra::SetupWorker {
public:
    ScriptedWorker(const QVariantMap& map, std::shared_ptr<Core::Account> account,
                   const QList<tavelamirra::RemoteSelection>& selections, const SetupScript& script, int* alive)
        : SetupWorker(map, std::move(account), selections), m_script(script), m_alive(alive) {
        ++*m_alive;
    }
    ~ScriptedWorker() override { --*m_alive; }

protected:
    void run() override {
        m_startSpecs = m_script.specs;
        m_errors = m_script.errors;
        m_notFound = m_script.notFound;
    }

private:
    SetupScript m_script;
    int* m_alive;
};

inline tavelamirra::RemoteSelection selection(const QString& remotedir, bool syncable = true,
                                              const QStringList& include = {}) {
    tavelamirra::RemoteSelection s;
    s.setRemotedir(remotedir);
    s.setSyncable(syncable);
    s.setInclude(include);
    return s;
}

// The start spec of a selection of a task.
inline tavelamirra::StartSpec startSpec(const QString& taskId, const QString& remotedir, const QVariantMap& more = {}) {
    QVariantMap map{{QStringLiteral("name"), QStringLiteral("n") + remotedir},
                    {QStringLiteral("host"), QStringLiteral("h.example")},
                    {QStringLiteral("remotedir"), remotedir},
                    {QStringLiteral("direction"), QStringLiteral("push")},
                    {QStringLiteral("tcpport"), QStringLiteral("33001")}};
    for (auto it = more.begin(); it != more.end(); ++it) map.insert(it.key(), it.value());
    tavelamirra::StartSpec s;
    s.setData(map);
    s.setTaskId(taskId);
    return s;
}

// An account on a Node API server that offers sync (or not), or on the
// cloud Files service.
inline Core::SAccount nodeAccount(const QString& name, bool sync = true) {
    Core::SAccount account = Core::AccountManager::createAccount(name, QStringLiteral("https://node.example.com"),
                                                                 QStringLiteral("user"), QStringLiteral("pw"));
    Core::NodeApiCaps caps;
    caps.fromVariantMap(QVariantMap{
        {"apis", QVariantList{QVariantMap{{"name", "node"}, {"version", "2"}, {"url", "https://node.example.com"}}}},
        {"capabilities", QVariantList{QVariantMap{{"name", "sync"}, {"value", sync}}}}});
    account->setNodeApiCaps(caps);
    return account;
}

inline Core::SAccount filesAccount(const QString& name) {
    return Core::AccountManager::createAccount(name, QStringLiteral("https://acme.files.tavela.example"),
                                               QStringLiteral("user"), QStringLiteral("pw"));
}

}  // namespace tasktest
