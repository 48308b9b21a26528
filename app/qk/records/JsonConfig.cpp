// The JSON configuration file.
#include "JsonConfig.h"

#include <QFile>
#include <QTextStream>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "JsonHelper.h"
#include "QVariantJson.h"
#include "model/AccountProperties.h"
#include "model/ConnectionInfo.h"
#include "model/CoreServices.h"
#include "model/Exceptions.h"
#include "model/SyncProperties.h"
#include "model/TaskProperties.h"
#include "model/TransferProperties.h"
#include "qk/Localisation.h"
#include "qk/Utils.h"

namespace {

using Tav::Core::Utils;

const QString kConf = QStringLiteral("conf");
const QString kVersion = QStringLiteral("version");
const QString kSettings = QStringLiteral("settings");
const QString kAccounts = QStringLiteral("accounts");
const QString kCrateo = QStringLiteral("crateo");
const QString kSync = QStringLiteral("sync");
const QString kId = QStringLiteral("id");
const QString kState = QStringLiteral("state");
const QString kPreviousState = QStringLiteral("previous_state");
const QString kAccountId = QStringLiteral("account_id");
const QString kAutoStart = QStringLiteral("auto_start");
const QString kTransferDefaults = QStringLiteral("transfers.default_parameters");
const QString kRemoteSelection = QStringLiteral("remote_selection");
const QString kRemotedir = QStringLiteral("remotedir");
const QString kPath = QStringLiteral("path");
constexpr int kFileVersion = 1;

// Account keys that stay on this machine: the id first, then the rest.
const QString kAccountRemoved[] = {QStringLiteral("error_message"),    QStringLiteral("crateo_services"),
                                   QStringLiteral("node_services"),    QStringLiteral("state"),
                                   QStringLiteral("files_services"),   QStringLiteral("password"),
                                   QStringLiteral("storage_password"), QStringLiteral("file_encryption_passphrase")};
const QString kAccountCleartext[] = {QStringLiteral("password_cleartext"), QStringLiteral("storage_password_cleartext"),
                                     QStringLiteral("file_encryption_passphrase_cleartext")};
const QString kInboxHeadRemoved[] = {kId, kState, kPreviousState};
const QString kInboxRemoved[] = {kAccountId, QStringLiteral("error_message"), QStringLiteral("passphrase")};
const QString kInboxCleartext[] = {QStringLiteral("passphrase_cleartext")};
const QString kSyncRemoved[] = {kId, kState, kPreviousState, kAccountId};
const QString kSettingsRemoved[] = {QStringLiteral("proxy.drex.password"), QStringLiteral("proxy.http.password")};
const QString kSettingsCleartext[] = {QStringLiteral("proxy.drex.password_cleartext"),
                                      QStringLiteral("proxy.http.password_cleartext")};
// What a transfer's defaults leave out besides id and states.
const QString kTransferRemoved[] = {QStringLiteral("account_id"),
                                    QStringLiteral("added_time"),
                                    QStringLiteral("allow_dialogs"),
                                    QStringLiteral("app_id"),
                                    QStringLiteral("authentication_method"),
                                    QStringLiteral("auto_start"),
                                    QStringLiteral("back_link"),
                                    QStringLiteral("bit_rate"),
                                    QStringLiteral("bytes_expected"),
                                    QStringLiteral("bytes_written"),
                                    QStringLiteral("content_protection"),
                                    QStringLiteral("cookie"),
                                    QStringLiteral("create_path"),
                                    QStringLiteral("current_file"),
                                    QStringLiteral("data_folder"),
                                    QStringLiteral("destination_root"),
                                    QStringLiteral("end_time"),
                                    QStringLiteral("error_code"),
                                    QStringLiteral("error_message"),
                                    QStringLiteral("drex_session_id"),
                                    QStringLiteral("host"),
                                    QStringLiteral("host_password"),
                                    QStringLiteral("host_port"),
                                    QStringLiteral("host_user"),
                                    QStringLiteral("http_fallback_allowed"),
                                    QStringLiteral("http_port"),
                                    QStringLiteral("input"),
                                    QStringLiteral("in_encryption_mode"),
                                    QStringLiteral("in_http_fallback_mode"),
                                    QStringLiteral("iteration_token"),
                                    QStringLiteral("micro_seconds_elapsed"),
                                    QStringLiteral("modified_time"),
                                    QStringLiteral("name"),
                                    QStringLiteral("operation"),
                                    QStringLiteral("passphrase"),
                                    QStringLiteral("paths"),
                                    QStringLiteral("paths_file"),
                                    QStringLiteral("progress"),
                                    QStringLiteral("public_key_path"),
                                    QStringLiteral("rate_history"),
                                    QStringLiteral("minimum_rate_is_percentage"),
                                    QStringLiteral("target_rate_is_percentage"),
                                    QStringLiteral("source_base"),
                                    QStringLiteral("source_root"),
                                    QStringLiteral("start_time"),
                                    QStringLiteral("tags"),
                                    QStringLiteral("token"),
                                    QStringLiteral("type"),
                                    QStringLiteral("udp_port"),
                                    QStringLiteral("use_absolute_destination_path")};

template <size_t N>
void removeAll(QVariantMap& map, const QString (&keys)[N]) {
    Utils::removeKeys(map, keys, static_cast<int>(N));
}
template <size_t N>
void ensureAll(QVariantMap& map, const QString (&keys)[N]) {
    Utils::ensureKeys(map, keys, static_cast<int>(N));
}

QString tr(const char* text) { return QString::fromStdString(TVLOCAL::format("%s", text)); }

QVariantMap strippedAccount(QVariantMap map) {
    map.remove(kId);
    removeAll(map, kAccountRemoved);
    ensureAll(map, kAccountCleartext);
    return map;
}

QVariantMap strippedInbox(QVariantMap map) {
    // A running check starts again after import; a stopped one stays stopped.
    const QString state = map.value(kState).toString();
    static const QStringList off = {Core::TaskState::Failed, Core::TaskState::Finished, Core::TaskState::Removed,
                                    Core::TaskState::Stopped, Core::TaskState::Stopping};
    static const QStringList on = {Core::TaskState::Checking, Core::TaskState::Initializing, Core::TaskState::Running,
                                   Core::TaskState::Retrying};
    if (off.contains(state)) map.insert(kAutoStart, false);
    if (on.contains(state)) map.insert(kAutoStart, true);
    removeAll(map, kInboxHeadRemoved);
    removeAll(map, kInboxRemoved);
    ensureAll(map, kInboxCleartext);
    return map;
}

// A file written by hand names each selected remote folder "path"; the
// task's own form calls it "remotedir". An entry naming both keeps its
// "remotedir".
QVariantMap withRemotedirs(QVariantMap map) {
    if (!map.contains(kRemoteSelection)) return map;
    QVariantList selections = map.value(kRemoteSelection).toList();
    for (QVariant& entry : selections) {
        QVariantMap selection = entry.toMap();
        if (selection.contains(kRemotedir) || !selection.contains(kPath)) continue;
        selection.insert(kRemotedir, selection.take(kPath));
        entry = selection;
    }
    map.insert(kRemoteSelection, selections);
    return map;
}

QVariantMap strippedSync(QVariantMap map) {
    removeAll(map, kSyncRemoved);
    return map;
}

const QString kNotRegular = QStringLiteral("not a regular file");

QString systemReason(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// The path opened with flags, without blocking: a named pipe would wait in
// open() for its other end, for good. Anything but a regular file (a pipe,
// a device such as /dev/zero, a folder) is refused. The descriptor, or -1
// with the reason in *why.
int openRegular(const QString& path, int flags, QString* why) {
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
    // A pipe with no reader (or a device with none behind it) refuses a
    // writer that does not wait with ENXIO.
    if (fd < 0) {
        *why = errno == ENXIO ? kNotRegular : systemReason(errno);
        return -1;
    }
    struct stat status;
    if (::fstat(fd, &status) != 0)
        *why = systemReason(errno);
    else if (!S_ISREG(status.st_mode))
        *why = kNotRegular;
    else
        return fd;
    ::close(fd);
    return -1;
}

// At most limit + 1 bytes of the descriptor, so that a file that grew past
// the limit since it was measured is still seen as too large. False with
// the reason on a read error.
bool readBounded(int fd, qint64 limit, QByteArray* bytes, QString* why) {
    constexpr qint64 kPiece = 64 * 1024;
    bytes->clear();
    while (bytes->size() <= limit) {
        const qint64 room = qMin(kPiece, limit + 1 - bytes->size());
        const int before = bytes->size();
        bytes->resize(before + static_cast<int>(room));
        const ssize_t got = ::read(fd, bytes->data() + before, static_cast<size_t>(room));
        if (got < 0 && errno == EINTR) {
            bytes->resize(before);
            continue;
        }
        if (got < 0) {
            *why = systemReason(errno);
            bytes->resize(before);
            return false;
        }
        bytes->resize(before + static_cast<int>(got));
        if (got == 0) break;
    }
    return true;
}

}  // namespace

JsonConfig::JsonConfig(const QString& path) : m_path(path) {
    Core::logDebug(QStringLiteral("JsonConfig::JsonConfig() filePath=%1").arg(path));
}

void JsonConfig::setError(const QString& text) {
    if (text.isEmpty()) return;
    m_errorString = text;
    Core::logError(text);
}

void JsonConfig::setSettings(const QVariantMap& settings) {
    m_settings = settings;
    QVariantMap transfer = Core::TransferProperties().values();
    removeAll(transfer, kInboxHeadRemoved);
    removeAll(transfer, kTransferRemoved);
    m_settings.insert(kTransferDefaults, transfer);

    const QString syncKey = QStringLiteral("%1.%2").arg(kSync, QStringLiteral("default_sync_parameters"));
    QVariantMap sync = m_settings.value(syncKey).toMap();
    if (sync.isEmpty()) sync = tavelamirra::SyncProperties().values();
    removeAll(sync, kSyncRemoved);
    m_settings.insert(syncKey, sync);

    removeAll(m_settings, kSettingsRemoved);
    ensureAll(m_settings, kSettingsCleartext);
}

std::shared_ptr<Core::CrateoInboxProperties> JsonConfig::takeInbox(const QString& accountId) {
    for (int i = 0; i < m_inboxes.size(); ++i)
        if (m_inboxes.at(i)->accountId() == accountId) return m_inboxes.takeAt(i);
    return nullptr;
}

std::shared_ptr<tavelamirra::SyncProperties> JsonConfig::takeSync(const QString& accountId) {
    for (int i = 0; i < m_syncs.size(); ++i)
        if (m_syncs.at(i)->accountId() == accountId) return m_syncs.takeAt(i);
    return nullptr;
}

bool JsonConfig::read() {
    QFile file(m_path);
    if (!file.exists()) {
        setError(QStringLiteral("%1 %2").arg(tr("Configuration file not found at path"), m_path));
        return false;
    }
    QString why;
    const int fd = openRegular(m_path, O_RDONLY, &why);
    if (fd < 0) {
        setError(QStringLiteral("Could not open configuration file for reading at path %1: %2").arg(m_path, why));
        return false;
    }
    // The whole file is held in memory to be parsed: its size is bounded
    // before a byte is read, and while reading for a file that grows.
    struct stat status;
    QByteArray bytes;
    const bool tooLarge = ::fstat(fd, &status) == 0 && status.st_size > kMaxFileBytes;
    const bool readOk = !tooLarge && readBounded(fd, kMaxFileBytes, &bytes, &why);
    ::close(fd);
    if (tooLarge || bytes.size() > kMaxFileBytes) {
        setError(QStringLiteral("Configuration file at path %1 is larger than the limit of %2 bytes")
                     .arg(m_path)
                     .arg(kMaxFileBytes));
        return false;
    }
    if (!readOk) {
        setError(QStringLiteral("Could not read configuration file at path %1: %2").arg(m_path, why));
        return false;
    }
    Core::logInfo(QStringLiteral("Parsing configuration file from %1").arg(m_path));
    QTextStream stream(&bytes, QIODevice::ReadOnly | QIODevice::Text);
    stream.setCodec("UTF-8");
    bool ok = true;
    const QVariant root = qvariant_json_parse(stream.readAll(), ok);
    if (!ok) {
        setError(QStringLiteral("Configuration file contains invalid JSON"));
        return false;
    }
    const QVariantMap conf = root.toMap().value(kConf).toMap();
    if (conf.isEmpty()) {
        setError(QStringLiteral("The \"%1\" key was not found").arg(kConf));
        return false;
    }
    bool versionOk = false;
    const int version = conf.value(kVersion).toInt(&versionOk);
    if (!versionOk) {
        setError(QStringLiteral("Could not parse configuration file version"));
        return false;
    }
    Core::logInfo(QStringLiteral("Configuration file version: %1").arg(version));
    m_settings = conf.value(kSettings).toMap();

    QString errors;
    const QVariant accounts = conf.value(kAccounts);
    if (accounts.type() == QVariant::List)
        for (const QVariant& account : accounts.toList()) readAccount(account.toMap(), &errors);
    setError(errors.trimmed());
    return true;
}

void JsonConfig::readAccount(QVariantMap accountMap, QString* errors) {
    auto collect = [errors](const QString& text) {
        Core::logError(text);
        errors->append(QStringLiteral("\n* ") + text);
    };
    const QVariantMap crateo = accountMap.take(kCrateo).toMap();
    const QVariantMap syncMap = accountMap.take(kSync).toMap();
    // Records imported here are new: ids in the file are never taken over.
    accountMap.remove(kId);

    std::shared_ptr<Core::AccountProperties> account;
    try {
        account = std::make_shared<Core::AccountProperties>();
        account->setValues(accountMap);
        account->validate();
        // An account without a name or server cannot be used; a missing
        // password (every export leaves it out) or user is filled in later.
        if (account->name().isEmpty()) {
            collect(QStringLiteral("Name is empty for account ID %1").arg(account->id()));
            return;
        }
        if (account->host().isEmpty()) {
            collect(QStringLiteral("Host is empty for account %1").arg(account->name()));
            return;
        }
    } catch (const Core::PropertiesException& e) {
        collect(e.message());
        return;
    }
    m_accounts.append(account);
    const QString accountId = account->id();

    if (!crateo.isEmpty()) {
        QVariantMap map = crateo;
        map.remove(kId);
        auto inbox = std::make_shared<Core::CrateoInboxProperties>();
        inbox->setValues(map);
        inbox->setAccountId(accountId);
        const QString problem = inbox->validate();
        if (problem.isEmpty())
            m_inboxes.append(inbox);
        else
            collect(problem);
    }

    if (!syncMap.isEmpty()) {
        QVariantMap map = withRemotedirs(syncMap);
        map.remove(kId);
        auto sync = std::make_shared<tavelamirra::SyncProperties>();
        sync->setValues(map);
        tavelamirra::applyAccountDefaults(sync, account);
        const QString problem = sync->validate();
        if (problem.isEmpty()) {
            m_syncs.append(sync);
        } else if (problem.contains(QStringLiteral("Remote selection"))) {
            Core::logInfo(problem);
        } else {
            collect(problem);
        }
    }
}

bool JsonConfig::write() {
    QVariantList accounts;
    for (const auto& account : m_accounts) {
        QVariantMap entry = strippedAccount(account->values());
        for (const auto& inbox : m_inboxes) {
            if (inbox->accountId() != account->id()) continue;
            entry.insert(kCrateo, strippedInbox(inbox->values()));
            break;
        }
        for (const auto& sync : m_syncs) {
            if (sync->accountId() != account->id()) continue;
            entry.insert(kSync, strippedSync(sync->values()));
            break;
        }
        accounts.append(entry);
    }
    QVariantMap conf;
    conf.insert(kVersion, kFileVersion);
    conf.insert(kSettings, m_settings);
    conf.insert(kAccounts, accounts);
    QVariantMap root;
    root.insert(kConf, conf);
    bool ok = true;
    const QByteArray json = qvariant_json_serialize(QVariant(root), ok);

    // Serialised before the file is opened, so a failure leaves an earlier
    // export in place.
    if (!ok) {
        setError(QStringLiteral("Error serializing to JSON"));
        return false;
    }
    // Emptied only once it is known to be a regular file: a pipe or a
    // device under the name is refused as it is.
    QString why;
    int fd = openRegular(m_path, O_WRONLY | O_CREAT, &why);
    if (fd >= 0 && ::ftruncate(fd, 0) != 0) {
        why = systemReason(errno);
        ::close(fd);
        fd = -1;
    }
    QFile file;
    if (fd < 0 || !file.open(fd, QIODevice::WriteOnly | QIODevice::Text, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0) {
            why = file.errorString();
            ::close(fd);
        }
        setError(QStringLiteral("Could not open configuration file for writing at path %1: %2").arg(m_path, why));
        return false;
    }
    Core::logInfo(QStringLiteral("Writing configuration file to %1").arg(m_path));
    QTextStream stream(&file);
    stream.setCodec("UTF-8");
    stream << JsonHelper::formatJson(json);
    stream.flush();
    return stream.status() == QTextStream::Ok;
}
