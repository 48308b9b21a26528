// The sync task record.
#include "SyncProperties.h"

#include "CoreServices.h"
#include "Exceptions.h"
#include "MaskSecrets.h"
#include "SyncJson.h"
#include "qk/Utils.h"

namespace tavelamirra {

const QString SyncProperties::kAccountId = QStringLiteral("account_id");
const QString SyncProperties::kPreserveRootAttrs = QStringLiteral("preserve_root_attrs");
const QString SyncProperties::kRemoteSelection = QStringLiteral("remote_selection");
const QString SyncProperties::kActiveSessionRemoteSelection = QStringLiteral("active_session_remote_selection");
const QString SyncProperties::kResetOnce = QStringLiteral("reset_once");
const QString SyncProperties::kStatsId = QStringLiteral("stats_id");
const QString SyncProperties::kStopped = QStringLiteral("stopped");
const QString SyncProperties::kLastFavlink = QStringLiteral("last_favlink");
const QString SyncProperties::kAdditionalParams = QStringLiteral("additional_params");
const QString SyncProperties::kAssumeNoMods = QStringLiteral("assume_no_mods");
const QString SyncProperties::kChecksum = QStringLiteral("checksum");
const QString SyncProperties::kCipher = QStringLiteral("cipher");
const QString SyncProperties::kContinuous = QStringLiteral("continuous");
const QString SyncProperties::kCooloff = QStringLiteral("cooloff");
const QString SyncProperties::kCreateDir = QStringLiteral("create_dir");
const QString SyncProperties::kDedup = QStringLiteral("dedup");
const QString SyncProperties::kDirection = QStringLiteral("direction");
const QString SyncProperties::kIgnoreDelete = QStringLiteral("ignore_delete");
const QString SyncProperties::kLocaldir = QStringLiteral("localdir");
const QString SyncProperties::kNoScan = QStringLiteral("no_scan");
const QString SyncProperties::kNoScanDirRename = QStringLiteral("no_scan_dir_rename");
const QString SyncProperties::kOverwriteMethod = QStringLiteral("overwritemethod");
const QString SyncProperties::kPreserveAccessTime = QStringLiteral("preserve_access_time");
const QString SyncProperties::kPreserveCreationTime = QStringLiteral("preserve_creation_time");
const QString SyncProperties::kPreserveGid = QStringLiteral("preservegid");
const QString SyncProperties::kPreserveModificationTime = QStringLiteral("preserve_modification_time");
const QString SyncProperties::kPreserveUid = QStringLiteral("preserveuid");
const QString SyncProperties::kRatePolicy = QStringLiteral("ratepolicy");
const QString SyncProperties::kReset = QStringLiteral("reset");
const QString SyncProperties::kScanIntensity = QStringLiteral("scanintensity");
const QString SyncProperties::kSymlinks = QStringLiteral("symlinks");
const QString SyncProperties::kExclude = QStringLiteral("exclude");
const QString SyncProperties::kInclude = QStringLiteral("include");

const QString SyncProperties::kConflictMarker = QStringLiteral("conflict-mine");
// Defined after kConflictMarker: the same file initialises in order.
const QStringList SyncProperties::kDefaultExcludes = {
    QStringLiteral("desktop.ini"), QStringLiteral("*.") + kConflictMarker + QStringLiteral("*"),
    QStringLiteral("~$*"),         QStringLiteral("~*.tmp"),
    QStringLiteral("._*"),         QStringLiteral(".*.tav-lnk")};

namespace {
constexpr int kSyncVersion = 2;
const QString kBidi = QStringLiteral("bidi");
const QString kPull = QStringLiteral("pull");
const QString kPush = QStringLiteral("push");
const QStringList kValidDedup = {QStringLiteral("copy"), QStringLiteral("default"), QStringLiteral("hardlink"),
                                 QString(QLatin1String(""))};
// The patterns the version-2 records added.
const QStringList kMigratedExcludes = {QStringLiteral("~$*"), QStringLiteral("~*.tmp")};

QString emptyText() { return QString(QLatin1String("")); }
QString masked(const QString& text) {
    return QString::fromStdString(Tavela::Foundation::maskSecrets(text.toStdString()));
}
}  // namespace

SyncProperties::SyncProperties(const QVariantMap& values, QObject* parent) : TaskProperties(values, parent) {
    applySyncDefaults();
    // A stored record of the first version gains the newer exclude patterns;
    // a record made from scratch keeps its version until its first merge.
    if (values.contains(Core::kKeyVersion) && version() < kSyncVersion) migrateExcludes();
}

SyncProperties::SyncProperties(QObject* parent) : TaskProperties(parent) { applySyncDefaults(); }

void SyncProperties::applySyncDefaults() {
    auto def = [this](const QString& key, const QVariant& v) {
        if (!value(key).isValid()) Core::Properties::setValue(key, v);
    };
    def(kAccountId, emptyText());
    def(kPreserveRootAttrs, QStringLiteral("0"));
    def(kRemoteSelection, QVariantList());
    def(kResetOnce, false);
    def(kStatsId, emptyText());
    def(kStopped, true);
    def(kLastFavlink, emptyText());
    def(kAdditionalParams, QStringList());
    def(kAssumeNoMods, false);
    def(kChecksum, QStringLiteral("none"));
    def(kCipher, QStringLiteral("aes128"));
    def(kContinuous, false);
    def(kCooloff, QVariant::fromValue<quint64>(3));
    def(kCreateDir, true);
    def(kDedup, emptyText());
    def(kDirection, kPull);
    def(kIgnoreDelete, QStringLiteral("0"));
    def(kLocaldir, emptyText());
    def(kNoScan, false);
    def(kNoScanDirRename, true);
    def(kOverwriteMethod, QStringLiteral("always"));
    def(kPreserveAccessTime, false);
    def(kPreserveCreationTime, false);
    def(kPreserveGid, false);
    def(kPreserveModificationTime, true);
    def(kPreserveUid, false);
    def(kRatePolicy, QStringLiteral("fair"));
    def(kReset, false);
    def(kScanIntensity, QStringLiteral("medium"));
    def(kSymlinks, QStringLiteral("follow"));
    def(kExclude, kDefaultExcludes);
    if (Core::isTraceLogging()) Core::logTrace(QStringLiteral("[id=%1]").arg(Core::shortId(id())));
}

int SyncProperties::currentVersion() const { return kSyncVersion; }

QString SyncProperties::accountId() const { return value(kAccountId).toString(); }
QString SyncProperties::checksum() const { return value(kChecksum).toString(); }
QString SyncProperties::dedup() const { return value(kDedup).toString(); }
QStringList SyncProperties::excludes() const { return value(kExclude).toStringList(); }
QString SyncProperties::lastFavlink() const { return value(kLastFavlink).toString(); }
QString SyncProperties::localdir() const { return value(kLocaldir).toString(); }
QString SyncProperties::preserveRootAttrs() const { return value(kPreserveRootAttrs).toString(); }
QString SyncProperties::statsId() const { return value(kStatsId).toString(); }
bool SyncProperties::resetOnce() const { return value(kResetOnce).toBool(); }
bool SyncProperties::stopped() const { return value(kStopped).toBool(); }

int SyncProperties::direction() const {
    const QString text = value(kDirection).toString();
    if (text == kBidi) return Bidi;
    if (text == kPull) return Pull;
    if (text == kPush) return Push;
    Core::logWarning(QStringLiteral("Unexpected value for direction: %1").arg(text));
    return Pull;
}

void SyncProperties::setAccountId(const QString& id) { setValue(kAccountId, id); }
void SyncProperties::setLastFavlink(const QString& path) { setValue(kLastFavlink, path); }
void SyncProperties::setLocaldir(const QString& dir) { setValue(kLocaldir, dir); }
void SyncProperties::setStatsId(const QString& id) { setValue(kStatsId, id); }
void SyncProperties::setReset(bool on) { setValue(kReset, on); }
void SyncProperties::setResetOnce(bool on) { setValue(kResetOnce, on); }
void SyncProperties::setStopped(bool on) { setValue(kStopped, on); }
void SyncProperties::setPreserveModificationTime(bool on) { setValue(kPreserveModificationTime, on); }
void SyncProperties::setAccountName(const QString& name) { m_accountName = name; }

void SyncProperties::setDirection(int direction) {
    switch (direction) {
    case Bidi: setValue(kDirection, kBidi); return;
    case Pull: setValue(kDirection, kPull); return;
    case Push: setValue(kDirection, kPush); return;
    default:
        Core::logWarning(QStringLiteral("Unexpected value for direction: %1").arg(direction));
        setValue(kDirection, kPull);
    }
}

QList<RemoteSelection> SyncProperties::readSelections(const QString& key) const {
    QList<RemoteSelection> out;
    for (const QVariant& entry : value(key).toList()) {
        RemoteSelection selection;
        try {
            selection.setData(entry.toMap());
        } catch (const Core::JsonException& e) {
            Core::logError(QStringLiteral("Failed to parse RemoteSelection: %1 (%2)").arg(e.message()).arg(e.code()));
            continue;
        }
        out.append(selection);
    }
    return out;
}

void SyncProperties::writeSelections(const QString& key, const QList<RemoteSelection>& selections) {
    QVariantList list;
    for (const RemoteSelection& selection : selections) {
        if (Core::isTraceLogging()) Core::logTrace(masked(selection.toJsonString()));
        list.append(selection.toVariantMap());
    }
    setValue(key, list);
}

QList<RemoteSelection> SyncProperties::remoteSelection() const { return readSelections(kRemoteSelection); }
QList<RemoteSelection> SyncProperties::activeSessionRemoteSelection() const {
    return readSelections(kActiveSessionRemoteSelection);
}
void SyncProperties::setRemoteSelection(const QList<RemoteSelection>& selections) {
    writeSelections(kRemoteSelection, selections);
}
void SyncProperties::setActiveSessionRemoteSelection(const QList<RemoteSelection>& selections) {
    writeSelections(kActiveSessionRemoteSelection, selections);
}

void SyncProperties::setValue(const QString& key, const QVariant& newValue) {
    if (Core::isDebugLogging() && newValue.isValid()) {
        const QVariant old = value(key);
        if (old.isValid() && old != newValue) {
            const QStringList none;
            Core::logDebug(
                masked(QStringLiteral("[Sync task %1] %2 changing from %3 to %4")
                           .arg(Core::shortId(id()), key, Tav::Core::Utils::formatVariant(old, none, 0, false),
                                Tav::Core::Utils::formatVariant(newValue, none, 0, false))));
        }
    }
    Core::Properties::setValue(key, newValue);
}

void SyncProperties::setValues(const QVariantMap& values) {
    if (Core::isTraceLogging()) {
        try {
            Core::logTrace(masked(tavelamirra::toJson(values)));
        } catch (const Core::JsonException&) {
            // A map the writer cannot write is merged all the same.
        }
    }
    mergeValues(values);
    const QString dedupValue = dedup();
    if (!kValidDedup.contains(dedupValue)) {
        Core::logInfo(
            QStringLiteral("Invalid dedup value %1 changed to %2").arg(dedupValue, QStringLiteral("default")));
        setValue(kDedup, emptyText());
    }
    // A stored "include" is kept: clearing it with an invalid value is a no-op.
    if (value(kInclude).isValid()) setValue(kInclude, QVariant());
    if (value(kPreserveAccessTime).toBool()) {
        setValue(kPreserveAccessTime, false);
        Core::logInfo(QStringLiteral("Migrating sync \"preserve_access_time\" from version %1").arg(version()));
    }
    setValue(kPreserveModificationTime, value(kDirection).toString() != kBidi);
    if (version() < kSyncVersion) migrateExcludes();
}

void SyncProperties::migrateExcludes() {
    Core::logInfo(QStringLiteral("Migrating sync excludes from version %1").arg(version()));
    auto settings = Core::getSettingsView();
    if (settings && settings->getCustomConfiguration())
        Core::logWarning(QStringLiteral("Performing migration on custom settings"));
    QStringList patterns = excludes();
    for (const QString& pattern : kMigratedExcludes)
        if (!patterns.contains(pattern, Qt::CaseSensitive)) patterns.append(pattern);
    setValue(kExclude, patterns);
    setVersion(kSyncVersion);
}

QString SyncProperties::validate() {
    const QString base = Core::Properties::validate();
    if (!base.isEmpty()) return base;
    if (accountId().isEmpty()) return QStringLiteral("Sync task is missing account ID");
    const QString label = m_accountName.isEmpty() ? accountId() : m_accountName;
    for (const RemoteSelection& selection : remoteSelection())
        if (selection.remotedir().isEmpty())
            return QStringLiteral("Remote directory is missing for sync task with account %1").arg(label);
    return QString();
}

}  // namespace tavelamirra

#include "moc_SyncProperties.cpp"
