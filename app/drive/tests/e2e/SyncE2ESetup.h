// What the end-to-end sync tests and their servers run by hand share: the
// selected folder and the responder's folder, the API stand-in's answers to
// the program's browse and sync set-up, and the account and task written to
// the program's data file while it is down, as an earlier run left them.
#pragma once

#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariant>

#include <string>
#include <utility>
#include <vector>

#include "AccountManager.h"
#include "SshServer.h"
#include "model/Account.h"
#include "model/ServiceDiscovery.h"
#include "model/SyncProperties.h"
#include "qk/KVDatabase.h"

namespace synce2e {

// The selected remote folder and the responder's folder it syncs with.
inline const char* const kSelection = "/A";
inline const char* const kRemoteDir = "/remote";

inline const std::vector<std::pair<std::string, std::string>> kJson{{"Content-Type", "application/json"}};

// A browse answer for the selected folder: the user may do everything.
inline std::string browseAnswer() {
    return std::string(R"({"self":{"path":")") + kSelection +
           R"(","name":"A","type":"directory","permissions":[{"name":"view"},{"name":"read"},{"name":"edit"},)"
           R"({"name":"delete"},{"name":"mkdir"},{"name":"rename"}]},"items":[]})";
}

// The server's set-up of a push from localFolder to the responder's folder
// (or of a pull or a bidi sync between the two) over the test's sshd,
// without a token.
inline std::string setupAnswer(const std::string& localFolder, const Tavela::Testing::SshServer& sshd,
                               int direction = tavelamirra::SyncProperties::Push) {
    const bool push = direction == tavelamirra::SyncProperties::Push;
    const std::string source = push ? localFolder : kRemoteDir;
    const std::string destination = push ? kRemoteDir : localFolder;
    const char* type = push ? "sync_upload" : direction == tavelamirra::SyncProperties::Bidi ? "sync" : "sync_download";
    return std::string(R"({"transfer_specs":[{"transfer_spec":{"type":")") + type +
           R"(","name":"e2e","remote_host":"127.0.0.1","remote_user":")" + sshd.user() + R"(","ssh_port":)" +
           std::to_string(sshd.port()) + R"(,"sshfp":")" + sshd.fingerprint() + R"(","paths":[{"source":")" + source +
           R"(","destination":")" + destination + R"("}]}}]})";
}

// A Node server on the stand-in that offers sync.
inline Core::SAccount nodeAccount(const std::string& base) {
    Core::SAccount account = Core::AccountManager::createAccount("Work", QString::fromStdString(base), "ann", "pw",
                                                                 Core::AccountProperties::kBasic);
    Core::NodeApiCaps caps;
    caps.fromVariantMap(QVariantMap{
        {"apis", QVariantList{QVariantMap{{"name", "node"}, {"version", "2"}, {"url", QString::fromStdString(base)}}}},
        {"capabilities", QVariantList{QVariantMap{{"name", "sync"}, {"value", true}}}}});
    account->setNodeApiCaps(caps);
    return account;
}

// The account and its task (a stopped continuous push of the selection into
// localdir, or of its include folders in the direction given), written to
// the program's data file. The account's id, or empty when it could not be
// written.
inline std::string writeRecords(const std::string& dataFile, const Core::SAccount& account, const std::string& localdir,
                                const char* selected = kSelection, int direction = tavelamirra::SyncProperties::Push,
                                const QStringList& include = {}) {
    Qk::Database::SqliteKVDatabase db(QString::fromStdString(dataFile));
    if (db.open() != 0) return std::string();
    tavelamirra::SyncProperties task;
    task.setValue("id", QUuid::createUuid().toString(QUuid::WithoutBraces));
    task.setAccountId(account->id());
    task.setLocaldir(QString::fromStdString(localdir));
    task.setDirection(direction);
    tavelamirra::RemoteSelection selection;
    selection.setRemotedir(selected);
    selection.setInclude(include);
    selection.setReadable(true);
    selection.setSyncable(true);
    selection.setWriteable(true);
    selection.setDeletable(true);
    task.setRemoteSelection({selection});
    task.setStopped(true);
    // The session stays open after the first pass, so a stop meets a
    // running engine session.
    task.setValue("continuous", true);
    for (const QString& table : {QStringLiteral("account"), QStringLiteral("sync")})
        if (db.createTable(table) != 0) return std::string();
    if (db.put("account", account->id(), QVariant(account->values())) != 0) return std::string();
    if (db.put("sync", task.value("id").toString(), QVariant(task.values())) != 0) return std::string();
    return account->id().toStdString();
}

}  // namespace synce2e
