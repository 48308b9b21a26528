// tavelamirra::SyncModule: the sync module as the application core sees it
// for now: whether it is initialised, its task look-up by account and the
// signals the core listens to. The sync engine's module implements it.
//
// Thread rule: main thread; the signals are emitted there.
#pragma once

#include <QObject>
#include <QSharedPointer>
#include <QString>

namespace tavelamirra {

class SyncTask;

class SyncModule : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~SyncModule() override = default;

    // True once the module's tasks are loaded.
    virtual bool isInitialized() const = 0;
    // The task of the account (exact id match), or empty.
    virtual QSharedPointer<SyncTask> findTaskForAccount(const QString& accountId) const = 0;
    // The task of that id, or empty.
    virtual QSharedPointer<SyncTask> task(const QString& taskId) const = 0;

signals:
    void updated(QString taskId);
    void willBeRemoved(QString taskId);
};

}  // namespace tavelamirra
