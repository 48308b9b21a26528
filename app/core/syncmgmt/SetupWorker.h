// tavelamirra::SetupWorker: the set-up of one sync task's remote selections,
// run once on a thread of its own: it ends with a start spec for every
// selection that was set up, an error for every selection that failed, and
// the selections the server reported missing.
//
// Two roads, chosen by the account: a Node API account lists each selected
// folder on its server, checks its permissions for the task's direction and
// asks the server's sync set-up for the transfer specs; a Files account
// walks its workspaces and shared folders in the remote-folder tree and
// builds each transfer spec itself from the folder's node access record,
// then removes the local copies of selections no longer synced.
//
// The task, its session table and the task table belong to the main
// thread: every look-up or change of them from the worker's thread runs
// there through a blocking queued call (directly when already there).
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

#include "SetupRecords.h"
#include "TransferSpec.h"
#include "model/NodeFileSystemModel.h"
#include "model/Serializeable.h"
#include "model/StartSpec.h"
#include "model/SyncError.h"

namespace Core {
class Account;
class AccountProperties;
class Exception;
}  // namespace Core

namespace tavelamirra {

class SyncProperties;
class SyncTask;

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

    // Removes the local folders of the previous selections that are not
    // current, with their sessions, and stores the current list as the
    // task's active selections; false (and nothing changed) when the
    // current list is empty. Only folders strictly inside localDir go:
    // the root, "." and ".." selections are refused with a warning.
    static bool cleanLocalDirectory(const QString& localDir, const QList<RemoteSelection>& previous,
                                    const QList<RemoteSelection>& current, SyncTask* task);
    // The transfer spec of one selection of a Files account.
    static node::TransferSpec buildFilesTransferSpec(const RemoteSelection& selection, const QString& localDir,
                                                     const QString& name, int direction, const Core::NodeSyncInfo& info,
                                                     const QVariantMap& base);
    // The refusal of an upload into a shared folder without the edit
    // permission; empty when allowed.
    static QString checkUploadPermission(const Core::NodeFileModelItem* item, int direction);
    // Whether the folder's permissions allow the direction; a refusal sets
    // the error's type and context. ancestors: the folder's depth in the
    // tree (the root's top item has one).
    static bool checkSyncPermissions(const Core::FileRepresentation& file, int ancestors, bool shares2, int direction,
                                     SyncError& error);

signals:
    void finished(tavelamirra::SetupWorker* worker);
    void started();

public slots:
    void handleStart();

protected:
    // The set-up itself, on the worker's thread; fills the three tables.
    virtual void run();

    void setupNodeSync(const std::shared_ptr<Core::AccountProperties>& account,
                       const std::shared_ptr<SyncProperties>& sync);
    void setupFilesSync(const std::shared_ptr<Core::AccountProperties>& account,
                        const std::shared_ptr<SyncProperties>& sync, SyncTask* task);
    // The Files road's selections: accounts replaced by their workspaces,
    // shared folders of a workspace made selections of their own.
    QHash<RemoteSelection, SyncError> collectFilesSelections(Core::NodeFileSystemModel& model,
                                                             QList<RemoteSelection>& selections,
                                                             QHash<RemoteSelection, Core::NodeSyncInfo>& infos,
                                                             const std::shared_ptr<SyncProperties>& sync);

    QHash<RemoteSelection, SyncError> m_errors;
    QHash<RemoteSelection, StartSpec> m_startSpecs;
    QList<RemoteSelection> m_notFound;

private:
    QHash<RemoteSelection, SyncError> validateSelections(QList<RemoteSelection>& selections,
                                                         const std::shared_ptr<Core::AccountProperties>& account,
                                                         const std::shared_ptr<SyncProperties>& sync);
    SetupResponse requestSyncSetup(const SetupRequest& request, SyncError& error,
                                   const std::shared_ptr<Core::AccountProperties>& account,
                                   const RemoteSelection& selection);

    QVariantMap m_syncMap;
    std::shared_ptr<Core::Account> m_account;
    QList<RemoteSelection> m_selections;
    QThread* m_home;
    bool m_handled = false;
};

}  // namespace tavelamirra

Q_DECLARE_METATYPE(tavelamirra::SetupWorker*)
