// Core::SyncHttpHandler serves "/v5/sync" of the local API: the list of the
// sync tasks, the task of one account, its state, and stopping, pausing
// and resuming it. A task is named by its account's identifier, compared
// without regard to case (the path is read in lower case).
//
//   GET  /v5/sync                  {"data": [task, ...]}
//   GET  /v5/sync/<account>        {"data": task}
//   GET  /v5/sync/<account>/status {"state": "Running" | "Stopped" | "Deleted"}
//   POST /v5/sync/<account>/stop | pause | resume   {} (200), or 409 with the
//                                  task's error text when it refuses
//
// Anything else, a module that has not loaded its tasks, and an account
// without a task answer 404 with an empty message. Every path needs the
// per-run key: the actions change what the program does with the user's
// files.
//
// Thread rule: main thread, where the sync module and its tasks live; the
// actions are called directly.
#pragma once

#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include "HttpHandler.h"

namespace tavelamirra {
class SyncModule;
class SyncTask;
}  // namespace tavelamirra

namespace Core {

class SyncHttpHandler : public HttpHandler {
    Q_OBJECT
public:
    explicit SyncHttpHandler(QObject* parent = nullptr);
    ~SyncHttpHandler() override;

public slots:
    void processPath(QString method, QString path, QString requestString) override;

private:
    void listTasks();
    void getTask(const QString& accountId);
    void taskState(const QString& accountId);
    void runAction(const QString& accountId, const QString& action);
    bool isReady() const;
    QSharedPointer<tavelamirra::SyncTask> findTask(const QString& accountId) const;
    void notFound();

    QSharedPointer<tavelamirra::SyncModule> m_module;
};

class SyncHttpHandlerFactory : public Qk::Net::Http::HandlerFactory {
    Q_OBJECT
public:
    using Qk::Net::Http::HandlerFactory::HandlerFactory;
    Qk::Net::Http::IHandler* create() override;
};

}  // namespace Core
