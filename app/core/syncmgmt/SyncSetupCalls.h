// The translations between the three records of one sync pair on its way to
// a running session: the task's properties (tavelamirra::SyncProperties),
// the transfer spec of the Node API's sync set-up (node::TransferSpec) and
// the start spec of a session (tavelamirra::StartSpec), with the
// small functions over remote selections and sync errors that the task, the
// session and the set-up worker share.
//
// startSpecFrom decides the local folder itself: an answer that names
// another local folder than one of the task's selections is refused, and so
// are include entries that would leave that folder.
//
// Thread rule: no state but two constant key tables; every function runs on
// the caller's thread (the set-up thread, the GUI thread).
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

#include "SetupRecords.h"
#include "TransferSpec.h"
#include "model/StartSpec.h"
#include "model/SyncError.h"

namespace Core {
class AccountProperties;
class FileRepresentation;
}  // namespace Core

namespace tavelamirra {

class RemoteSelection;
class SyncProperties;

// The body {"transfer_requests": [{"transfer_request": T}]} of the task with
// the account's connection record.
SetupRequest setupRequestFrom(const std::shared_ptr<SyncProperties>& properties,
                              const std::shared_ptr<Core::AccountProperties>& account);
// The transfer spec that stands for the task in the set-up request.
node::TransferSpec transferSpecFrom(const std::shared_ptr<SyncProperties>& properties);
// The start spec of one transfer spec of a set-up answer. Throws
// Core::Exception for a spec without paths, for an answer whose local
// folder is not one of the task's selections (the message names it) and
// for an include entry that is empty, climbs with ".." or leaves the folder.
StartSpec startSpecFrom(const node::TransferSpec& transferSpec, const std::shared_ptr<SyncProperties>& properties,
                        const QStringList& extraExcludes);
// The remote paths the selections cover: each "remotedir", or it joined with
// each of its "include" entries.
QStringList remotePaths(const QList<RemoteSelection>& selections);
// The task's local folder joined with the selection's remote folder (native).
QString localPathOf(const std::shared_ptr<SyncProperties>& properties, const RemoteSelection& selection);
RemoteSelection makeSelection(const Core::FileRepresentation& file, bool useReadPermission);
// Copies of the errors with their account, respectively context, set.
QList<SyncError> withAccount(const QList<SyncError>& errors, const QString& account);
QList<SyncError> withContext(const QList<SyncError>& errors, const QString& context);

// A record's JSON for the log, its secrets masked.
QString maskedJson(const Core::SerializeableBase& record);

}  // namespace tavelamirra
