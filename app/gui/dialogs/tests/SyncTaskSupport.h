// Real sync tasks for the window tests, without the engine: a task whose
// start and stop are counted, sessions with their start specs, conflict
// and file-error records made from engine reports as the module converts
// them, and the core's sync module stand-in holding the real tasks.
#pragma once

#include <QSharedPointer>
#include <QStringList>

#include "FakeSync.h"
#include "Session.h"
#include "SessionTestSupport.h"
#include "SyncTask.h"
#include "model/Account.h"

// Node API capabilities that offer sync.
inline Core::NodeApiCaps syncCaps() {
    Core::NodeApiCaps caps;
    caps.fromVariantMap(QVariantMap{
        {"apis", QVariantList{QVariantMap{{"name", "node"}, {"version", "2"}, {"url", "https://node.example.com"}}}},
        {"capabilities", QVariantList{QVariantMap{{"name", "sync"}, {"value", true}}}}});
    return caps;
}

class CountingTask : public tavelamirra::SyncTask {
public:
    using SyncTask::SyncTask;
    tavelamirra::SyncError start() override {
        record(QStringLiteral("start"));
        return tavelamirra::SyncError();
    }
    tavelamirra::SyncError stop() override {
        record(QStringLiteral("stop"));
        return tavelamirra::SyncError();
    }
    void record(const QString& call) {
        calls << call;
        if (log) *log << call;
    }
    QStringList calls;
    // A log shared with other recorders, to see the order of everything.
    QStringList* log = nullptr;
};

// A session of the task for the pair, its local folder `localdir`.
inline tavelamirra::Session* addSession(tavelamirra::SyncTask* task, const QString& name, const QString& localdir) {
    auto* session = new tavelamirra::Session(nullptr, synctest::spec(name, "h.example", {{"localdir", localdir}}));
    session->stats().setSpec(session->spec());
    task->addSession(LocalRemotePair(localdir, "/" + name), session);
    return session;
}

// One file record of the session: a conflict or an error with its text.
inline void addFileRecord(tavelamirra::Session* session, const QString& path, bool conflict,
                          const QString& error = QString()) {
    const QByteArray p = path.toUtf8();
    const QByteArray e = error.toUtf8();
    session->stats().updateStats(synctest::report(SYNC_EVENT_FILE_SYNC_RESULT, "pair", [&](Session_report_data& r) {
        auto* result = new Sync_file_sync_stats{};
        result->path = strdup(p.constData());
        result->status = strdup("done");
        result->result_kind = conflict ? SYNC_RESULT_CONFLICT : SYNC_RESULT_ERROR;
        if (!e.isEmpty()) result->message = strdup(e.constData());
        static_cast<File_report_data&>(r).result = result;
    }));
}

// Puts the real task into the stand-in module's table.
inline QSharedPointer<tavelamirra::SyncTask> enter(FakeSyncModule& module, std::shared_ptr<CountingTask> task) {
    // The module's table owns the task for the test's length.
    QSharedPointer<tavelamirra::SyncTask> handle(task.get(), [task](tavelamirra::SyncTask*) {});
    module.tasks.append(FakeSyncModule::Task{handle, task->properties()});
    return handle;
}
