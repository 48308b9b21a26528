// The set-up translations of a sync pair (see SyncSetupCalls.h).
#include "SyncSetupCalls.h"

#include <QCryptographicHash>

#include "MaskSecrets.h"
#include "Settings.h"
#include "model/AccountProperties.h"
#include "model/CoreServices.h"
#include "model/Exceptions.h"
#include "model/SyncProperties.h"
#include "qk/Utils.h"
#include "tvplatform/tv_err.h"
#include "tvplatform/tv_vars.h"

namespace tavelamirra {

namespace {

using Tav::Core::Utils;

// Translates a sync pair's settings into the request sent to the server, and the server's answered
// transfer spec into the start spec of a session. On the way out, transferSpecFrom builds the spec
// and setupRequestFrom wraps it with the account's connection data. On the way back, startSpecFrom
// starts from the pair's own values, lays the answer over them, and accepts a local folder only if
// it belongs to one of the pair's selections. Both directions share one key table and localPathOf,
// so the two sides stay in step. An answer that can't be accepted ends in an exception from
// refuse.
constexpr int kSetupRefused = 1;

// Start-spec key, transfer-spec key.
struct KeyRow {
    const char* startKey;
    const char* specKey;
};
// Read left to right by transferSpecFrom and right to left by startSpecFrom, so a new row takes
// effect both ways. For example, "udpport" goes out as "drex_port" and an answered "drex_port"
// comes back as "udpport".
constexpr KeyRow kKeyTable[] = {
    {"cipher", "cipher"},
    {"udpport", "drex_port"},
    {"name", "name"},
    {"ratepolicy", "rate_policy"},
    {"host", "remote_host"},
    {"user", "remote_user"},
    {"sshfp", "sshfp"},
    {"tcpport", "ssh_port"},
    {"tags", "tags"},
    {"cookie", "cookie"},
    {"ratelimit", "target_rate_kbps"},
    {"token", "token"},
};

// Cipher names of the task and of the transfer spec, in pairs.
struct CipherRow {
    const char* task;
    const char* spec;
};
constexpr CipherRow kCiphers[] = {{"aes128", "aes-128"}, {"aes192", "aes-192"}, {"aes256", "aes-256"}};
const QString kNoCipher = QStringLiteral("none");

const QString kCipher = QStringLiteral("cipher");
const QString kRateLimit = QStringLiteral("ratelimit");
const QString kType = QStringLiteral("type");
const QString kName = QStringLiteral("name");
const QString kSync = QStringLiteral("sync");
const QString kSyncDownload = QStringLiteral("sync_download");
const QString kSyncUpload = QStringLiteral("sync_upload");
const QString kBidi = QStringLiteral("bidi");
const QString kPull = QStringLiteral("pull");
const QString kPush = QStringLiteral("push");
const QString kTransferRequests = QStringLiteral("transfer_requests");
const QString kTransferRequest = QStringLiteral("transfer_request");

// The flag picks the column to search and the one to return: "aes128" gives "aes-128" with toSpec
// true, and "aes-128" gives "aes128" with it false.
QString cipherFor(const QString& name, bool toSpec) {
    for (const CipherRow& row : kCiphers)
        if (name == QLatin1String(toSpec ? row.task : row.spec)) return QLatin1String(toSpec ? row.spec : row.task);
    return kNoCipher;
}

// "ratelimit" of a task: the background limit of its direction; for two-way
// sync the one that is set, or the smaller of both.
quint64 rateLimitOf(int direction) {
    const quint64 down = Core::Settings::getConnectionLimitBgDownloadKbps();
    const quint64 up = Core::Settings::getConnectionLimitBgUploadKbps();
    if (direction == SyncProperties::Pull) return down;
    if (direction == SyncProperties::Push) return up;
    // Zero counts as not set here, so it must be ruled out before qMin, which would otherwise pick
    // it. Down 5000 with up 0 gives 5000; down 8000 with up 3000 gives 3000.
    if (up == 0) return down;
    if (down == 0) return up;
    return qMin(down, up);
}

// Only an empty string counts as empty. A number 0 or a false is a real value and is passed on.
bool isEmptyText(const QVariant& value) { return value.type() == QVariant::String && value.toString().isEmpty(); }

// Logs and throws, so it never returns. Callers rely on that: startSpecFrom dereferences its match
// right after the check that refuses a null one. All refusals share one code, so only the message
// tells them apart.
[[noreturn]] void refuse(const QString& message) {
    Core::logError(message);
    throw Core::Exception(Core::kCategoryJson, kSetupRefused, message);
}

// An include entry names a folder below the local folder: it is joined with
// a separator and must stay inside it.
void checkInclude(const QString& localdir, const QString& entry) {
    if (entry.trimmed().isEmpty()) refuse(QStringLiteral("Refused empty include entry for %1").arg(localdir));
    // An entry with a ".." component is refused even if it would still end up inside the folder,
    // as "a/../b" would.
    if (Utils::splitPath(entry).contains(QStringLiteral("..")))
        refuse(QStringLiteral("Refused include entry \"%1\" for %2").arg(entry, localdir));
    const QString joined = Utils::joinPath(localdir, entry, true);
    // The joined path is tested as a whole, and any result other than TV_OK refuses the entry.
    if (tv_path_in_docroot(localdir.toUtf8().constData(), joined.toUtf8().constData()) != TV_OK)
        refuse(QStringLiteral("Refused include entry \"%1\" for %2").arg(entry, localdir));
}

QString sameFolderForm(const QString& path) { return Utils::tidyPath(path, true); }

}  // namespace

// Serialises the whole record, which is why the callers here first check that trace logging is on.
QString maskedJson(const Core::SerializeableBase& record) {
    return QString::fromStdString(
        Tavela::Foundation::maskSecrets(record.toJson().toStdString(), Tavela::Foundation::kLogBodyCap));
}

// Used both to build the request and to recognise the answer, so the two agree by construction.
// The result also feeds the session name in startSpecFrom, so a change to the joining would rename
// existing sessions.
QString localPathOf(const std::shared_ptr<SyncProperties>& properties, const RemoteSelection& selection) {
    return Utils::joinPath(properties->localdir(), selection.remotedir(), true);
}

node::TransferSpec transferSpecFrom(const std::shared_ptr<SyncProperties>& properties) {
    node::TransferSpec spec;
    const int direction = properties->direction();
    const QString type = direction == SyncProperties::Bidi   ? kSync
                         : direction == SyncProperties::Push ? kSyncUpload
                                                             : kSyncDownload;
    spec.insert(kType, type);
    // Two-way sync counts as not uploading, so its source is the remote folder and its destination
    // the local one. startSpecFrom reads the answer by the same convention.
    const bool upload = type == kSyncUpload;
    QList<node::TransferPath> paths;
    for (const RemoteSelection& selection : properties->remoteSelection()) {
        const QString local = localPathOf(properties, selection);
        node::TransferPath path;
        // The second argument is true for whichever end is local: the source of an upload, the
        // destination otherwise.
        path.setSource(upload ? local : selection.remotedir(), upload);
        path.setDestination(upload ? selection.remotedir() : local, !upload);
        paths.append(path);
    }
    spec.setPaths(paths);
    for (const KeyRow& row : kKeyTable) {
        const QString startKey = QLatin1String(row.startKey);
        const QString specKey = QLatin1String(row.specKey);
        // The rate comes from the application settings, not from the pair, and is sent even when
        // it is 0.
        if (startKey == kRateLimit) {
            spec.insert(specKey, QVariant::fromValue<quint64>(rateLimitOf(direction)));
            continue;
        }
        QVariant v = properties->value(startKey);
        if (!v.isValid() || isEmptyText(v)) continue;
        if (startKey == kCipher) v = cipherFor(v.toString(), true);
        spec.insert(specKey, v);
    }
    // Must follow the loop, whose "name" row may already have stored the pair's own name. The id
    // replaces it, and startSpecFrom takes the task id from the answered name.
    spec.insert(kName, properties->id());
    spec.insert(SyncProperties::kPreserveRootAttrs, properties->preserveRootAttrs());
    if (Core::isTraceLogging()) Core::logTrace(QStringLiteral("[TransferSpec=%1]").arg(maskedJson(spec)));
    return spec;
}

SetupRequest setupRequestFrom(const std::shared_ptr<SyncProperties>& properties,
                              const std::shared_ptr<Core::AccountProperties>& account) {
    if (Core::isTraceLogging())
        Core::logTrace(QStringLiteral("[SyncProperties=%1]")
                           .arg(QString::fromStdString(Tavela::Foundation::maskSecrets(
                               properties->toJson().toStdString(), Tavela::Foundation::kLogBodyCap))));
    const node::TransferSpec spec = transferSpecFrom(properties);
    QVariantMap request;
    // One request carries all paths of the pair; the body nests it as a list with a single entry
    // under "transfer_requests".
    request.insert(kTransferRequest, spec.toVariantMap());
    QVariantMap body;
    body.insert(kTransferRequests, QVariantList{request});
    SetupRequest out;
    out.setData(body);
    out.setConnectionInfo(ConnectionInfo::fromAccount(*account));
    if (Core::isTraceLogging()) Core::logTrace(QStringLiteral("[SetupRequest=%1]").arg(maskedJson(out)));
    return out;
}

StartSpec startSpecFrom(const node::TransferSpec& transferSpec, const std::shared_ptr<SyncProperties>& properties,
                        const QStringList& extraExcludes) {
    if (Core::isTraceLogging()) Core::logTrace(QStringLiteral("[TransferSpec=%1]").arg(maskedJson(transferSpec)));
    StartSpec spec;
    // The pair's values go in first, so a key missing from the answer, or empty in it, keeps the
    // local setting.
    spec.setData(properties->values());

    const QString type = transferSpec.value(kType).toString();
    // Pull is also what remains for an unrecognised type, which is logged but not refused.
    QString direction = kPull;
    if (type == kSync)
        direction = kBidi;
    else if (type == kSyncUpload)
        direction = kPush;
    else if (type != kSyncDownload)
        Core::logWarning(QStringLiteral("Unrecognized sync type/direction: %1").arg(type));
    spec.insert(StartSpec::kDirection, direction);
    const bool push = direction == kPush;

    for (const KeyRow& row : kKeyTable) {
        QVariant v = transferSpec.value(QLatin1String(row.specKey));
        if (!v.isValid() || isEmptyText(v)) continue;
        const QString startKey = QLatin1String(row.startKey);
        if (startKey == kCipher) v = cipherFor(v.toString(), false);
        spec.insert(startKey, v);
    }

    const QList<node::TransferPath> paths = transferSpec.paths();
    if (paths.isEmpty()) refuse(QStringLiteral("Transfer spec without paths"));
    const node::TransferPath& first = paths.first();
    // The join flag is true for the local end, as in localPathOf. On a push that is the source,
    // otherwise the destination.
    const QString source = Utils::joinPath(transferSpec.sourceRoot(), first.source(), push);
    const QString destination = Utils::joinPath(transferSpec.destinationRoot(), first.destination(), !push);
    const QString answeredLocal = push ? source : destination;
    spec.insert(StartSpec::kRemotedir, push ? destination : source);
    spec.insert(StartSpec::kExclude, properties->excludes() + extraExcludes);

    // The local folder is ours to choose: the answer must name the folder of
    // one of the task's selections, and that folder is what is used.
    const QList<RemoteSelection> selections = properties->remoteSelection();
    const RemoteSelection* match = nullptr;
    for (const RemoteSelection& selection : selections) {
        // Both sides are tidied first, so a different spelling of the same folder still matches.
        // The first matching selection wins.
        if (sameFolderForm(localPathOf(properties, selection)) == sameFolderForm(answeredLocal)) {
            match = &selection;
            break;
        }
    }
    if (!match) refuse(QStringLiteral("Refused local folder from the server: %1").arg(answeredLocal));
    // The path is built again from the selection, so the answered text itself is never stored as
    // the local folder.
    const QString localdir = localPathOf(properties, *match);
    spec.insert(StartSpec::kLocaldir, localdir);

    for (const RemoteSelection& selection : selections) {
        // Each pass overwrites the value and the loop stops at the match, so the matched
        // selection's flag is the one that stays.
        spec.insert(StartSpec::kIgnoreDelete, selection.deletable() ? QStringLiteral("0") : QStringLiteral("1"));
        if (&selection != match) continue;
        // Every entry is checked before the list is stored; one bad entry throws and no start spec
        // is returned.
        for (const QString& entry : selection.include()) checkInclude(localdir, entry);
        spec.insert(StartSpec::kInclude, selection.include());
        break;
    }

    // The task id must be read before "name" is overwritten below. The new name is the MD5 hex of
    // task id, local folder and remote folder, so the same three give the same session name every
    // time, and two selections of one task get different names.
    spec.setTaskId(spec.value(kName).toString());
    const QByteArray key = (spec.taskId() + localdir + spec.remotedir()).toUtf8();
    spec.insert(kName, QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Md5).toHex()));

    const QString checksum = properties->checksum();
    // Dedup stays on only with an md5 or sha1 checksum. With any other checksum, a dedup value
    // that was set is replaced by an empty text.
    if (checksum != QLatin1String("md5") && checksum != QLatin1String("sha1") &&
        !spec.value(StartSpec::kDedup).toString().isEmpty()) {
        Core::logInfo(QStringLiteral("[Sync session %1] Disabling dedup for unsupported checksum type %2")
                          .arg(spec.description(), checksum));
        spec.insert(StartSpec::kDedup, QString(QLatin1String("")));
    }
    if (Core::isTraceLogging()) Core::logTrace(QStringLiteral("[startSpecFrom::StartSpec=%1]").arg(maskedJson(spec)));
    return spec;
}

// A selection without includes gives its own folder; otherwise each include gives one path and the
// folder itself is left out. "/a" with includes "x" and "y" plus "/b" without any gives three
// paths.
QStringList remotePaths(const QList<RemoteSelection>& selections) {
    QStringList out;
    for (const RemoteSelection& selection : selections) {
        if (selection.include().isEmpty())
            out.append(selection.remotedir());
        else
            for (const QString& entry : selection.include())
                out.append(Utils::joinPath(selection.remotedir(), entry, false));
    }
    if (Core::isDebugLogging())
        for (const QString& path : out) Core::logDebug(QStringLiteral("[path=%1]").arg(path));
    return out;
}

RemoteSelection makeSelection(const Core::FileRepresentation& file, bool useReadPermission) {
    RemoteSelection selection;
    // Without the permission flag, a viewable file still counts as unreadable when its name starts
    // with a dot.
    selection.setReadable(useReadPermission ? file.isReadable()
                                            : file.isViewable() && !file.name().startsWith(QLatin1Char('.')));
    selection.setRemotedir(file.path());
    selection.setDeletable(file.isDeletable());
    selection.setSyncable(true);
    selection.setWriteable(file.isEditable());
    return selection;
}

QList<SyncError> withAccount(const QList<SyncError>& errors, const QString& account) {
    // The setters work on a copy, so the caller's list keeps its old accounts. An account already
    // set on an error is replaced in the result.
    QList<SyncError> out = errors;
    for (SyncError& e : out) e.setAccount(account);
    return out;
}

QList<SyncError> withContext(const QList<SyncError>& errors, const QString& context) {
    QList<SyncError> out = errors;
    for (SyncError& e : out) e.setContext(context);
    return out;
}

}  // namespace tavelamirra
