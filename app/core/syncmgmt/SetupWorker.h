// tavelamirra::SetupWorker: the set-up of one sync task's remote selections,
// run once on a thread of its own: it ends with a start spec for every
// selection that was set up, an error for every selection that failed, and
// the selections the server reported missing. The Node and Files roads fill
// these in run(); this class is the frame the task drives.
//
// Every worker is deleted, whatever happens to its task: once run() is over
// it moves itself to the thread that made it and deletes itself there after
// finished() has been delivered. A worker whose result no task took gives
// its account's "setup" queue place back when it goes.
//
// Thread rule: made on the main thread, run on its own; the results are
// read on the main thread only after finished().
#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QVariantMap>

#include <memory>

#include "model/Serializeable.h"
#include "model/StartSpec.h"
#include "model/SyncError.h"

namespace Core {
class Account;
}

namespace tavelamirra {

class SetupWorker : public QObject {
    Q_OBJECT
public:
    SetupWorker(const QVariantMap& syncMap, std::shared_ptr<Core::Account> account,
                const QList<RemoteSelection>& selections);
    ~SetupWorker() override;

    std::shared_ptr<Core::Account> account() const { return m_account; }
    const QVariantMap& syncMap() const { return m_syncMap; }
    const QList<RemoteSelection>& selections() const { return m_selections; }
    const QHash<RemoteSelection, SyncError>& errors() const { return m_errors; }
    const QHash<RemoteSelection, StartSpec>& startSpecs() const { return m_startSpecs; }
    // Selections the server said do not exist: their sessions and local
    // databases are dropped. A selection in none of the three tables keeps
    // its session (disabled).
    const QList<RemoteSelection>& notFound() const { return m_notFound; }

    // The task took the result and handled the queue place.
    void setHandled() { m_handled = true; }

signals:
    void finished(tavelamirra::SetupWorker* worker);
    void started();

public slots:
    void handleStart();

protected:
    // The set-up itself, on the worker's thread; fills the three tables.
    virtual void run() {}

    QHash<RemoteSelection, SyncError> m_errors;
    QHash<RemoteSelection, StartSpec> m_startSpecs;
    QList<RemoteSelection> m_notFound;

private:
    QVariantMap m_syncMap;
    std::shared_ptr<Core::Account> m_account;
    QList<RemoteSelection> m_selections;
    QThread* m_home;
    bool m_handled = false;
};

}  // namespace tavelamirra

Q_DECLARE_METATYPE(tavelamirra::SetupWorker*)
