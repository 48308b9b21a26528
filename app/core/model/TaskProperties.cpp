// Task and package-inbox records.
#include "TaskProperties.h"

#include "CoreServices.h"
#include "Utils.h"

namespace Core {

namespace TaskState {
const QString New = QStringLiteral("new");
const QString Queued = QStringLiteral("queued");
const QString Checking = QStringLiteral("checking");
const QString Initializing = QStringLiteral("initializing");
const QString Authenticating = QStringLiteral("authenticating");
const QString Measuring = QStringLiteral("measuring");
const QString Running = QStringLiteral("running");
const QString Retrying = QStringLiteral("retrying");
const QString Stopping = QStringLiteral("stopping");
const QString Stopped = QStringLiteral("stopped");
const QString Finished = QStringLiteral("finished");
const QString Failed = QStringLiteral("failed");
const QString Removed = QStringLiteral("removed");
}  // namespace TaskState

const QString TaskProperties::kAutoStart = QStringLiteral("auto_start");
const QString TaskProperties::kName = QStringLiteral("name");
const QString TaskProperties::kState = QStringLiteral("state");
const QString TaskProperties::kPreviousState = QStringLiteral("previous_state");

namespace {
constexpr int kTaskVersion = 1;
constexpr int kInboxVersion = 2;
constexpr int kMinCheckInterval = 60;
constexpr int kDefaultCheckInterval = 900;
constexpr int kPackagesKept = 1000;
}  // namespace

// ---- task ----

TaskProperties::TaskProperties(const QVariantMap& values, QObject* parent) : Properties(values, parent) {
    applyTaskDefaults();
}

TaskProperties::TaskProperties(QObject* parent) : Properties(parent) { applyTaskDefaults(); }

void TaskProperties::applyTaskDefaults() {
    // Non-virtual calls: a subclass's override must not run before it exists.
    if (!value(kAutoStart).isValid()) TaskProperties::setAutoStart(false);
    if (!value(kName).isValid()) TaskProperties::setName(QString());
    if (!value(kPreviousState).isValid()) TaskProperties::setPreviousState(TaskState::New);
    if (!value(kState).isValid()) TaskProperties::setState(TaskState::New);
}

int TaskProperties::currentVersion() const { return kTaskVersion; }

bool TaskProperties::autoStart() const { return value(kAutoStart).toBool(); }
void TaskProperties::setAutoStart(bool autoStart) { setValue(kAutoStart, autoStart); }
QString TaskProperties::name() const { return value(kName).toString(); }
void TaskProperties::setName(const QString& name) { setValue(kName, name); }
QString TaskProperties::previousState() const { return value(kPreviousState).toString(); }
void TaskProperties::setPreviousState(const QString& state) { setValue(kPreviousState, state); }
QString TaskProperties::state() const { return value(kState).toString(); }

void TaskProperties::setState(const QString& state) {
    const QString old = TaskProperties::state();
    setValue(kState, state);
    if (state != old) setPreviousState(old);
}

// ---- package inbox ----

const QString CrateoInboxProperties::kAccountId = QStringLiteral("account_id");
const QString CrateoInboxProperties::kCheckIntervalSeconds = QStringLiteral("check_interval_seconds");
const QString CrateoInboxProperties::kDownloadDir = QStringLiteral("download_dir");
const QString CrateoInboxProperties::kErrorMessage = QStringLiteral("error_message");
const QString CrateoInboxProperties::kLastFavlink = QStringLiteral("last_favlink");
const QString CrateoInboxProperties::kPassphrase = QStringLiteral("passphrase");
const QString CrateoInboxProperties::kPassphraseCleartext = QStringLiteral("passphrase_cleartext");
const QString CrateoInboxProperties::kPassphraseEnabled = QStringLiteral("passphrase_enabled");
const QString CrateoInboxProperties::kSeparatePackageFolders = QStringLiteral("separate_package_folders");
const QString CrateoInboxProperties::kSequenceId = QStringLiteral("sequence_id");
const QString CrateoInboxProperties::kSkipOwnerPackages = QStringLiteral("skip_owner_packages");
const QString CrateoInboxProperties::kStartFrom = QStringLiteral("start_from");
const QString CrateoInboxProperties::kPackagesDownloaded = QStringLiteral("packages_downloaded");
const QString CrateoInboxProperties::kViewMaxPackages = QStringLiteral("view_max_packages");
const QString CrateoInboxProperties::kInboxType = QStringLiteral("inbox_type");
const QString CrateoInboxProperties::kPackagesReceived = QStringLiteral("packages_received");

CrateoInboxProperties::CrateoInboxProperties(const QVariantMap& values, QObject* parent)
    : TaskProperties(values, parent) {
    applyInboxDefaults();
}

CrateoInboxProperties::CrateoInboxProperties(QObject* parent) : TaskProperties(parent) { applyInboxDefaults(); }

void CrateoInboxProperties::applyInboxDefaults() {
    addSecureKey(kPassphrase);
    auto missing = [this](const QString& key) { return !value(key).isValid(); };
    if (missing(kAccountId)) setValue(kAccountId, QString());
    if (missing(kCheckIntervalSeconds)) setValue(kCheckIntervalSeconds, kDefaultCheckInterval);
    if (missing(kDownloadDir)) setValue(kDownloadDir, QString());
    if (missing(kErrorMessage)) setValue(kErrorMessage, QString());
    if (missing(kLastFavlink)) setValue(kLastFavlink, QString());
    if (missing(kPassphraseEnabled)) setValue(kPassphraseEnabled, true);
    if (missing(kSeparatePackageFolders)) setValue(kSeparatePackageFolders, true);
    if (missing(kSequenceId)) setValue(kSequenceId, quint64(0));
    if (missing(kSkipOwnerPackages)) setValue(kSkipOwnerPackages, true);
    if (missing(kStartFrom)) setValue(kStartFrom, getUtils()->dateFromNow(-1, 0, 0));
    if (missing(kPackagesDownloaded)) setValue(kPackagesDownloaded, QStringList());
    setValue(kViewMaxPackages, 0u);
    migratePassphrase();
}

void CrateoInboxProperties::migratePassphrase() {
    if (version() >= kInboxVersion) return;
    logInfo(QStringLiteral("Migrating crateo inbox passphrase to secure storage from version %1").arg(version()));
    const QString stored = passphrase();
    if (!stored.isEmpty()) {
        QString plain;
        // A passphrase that cannot be decrypted keeps its stored text.
        if (Tav::Core::Utils::migrateEncryptedData(stored, plain, Tav::Core::Utils::legacyKeyText(), QString(),
                                                   QString()))
            setValue(kPassphrase, plain);
    }
    setVersion(kInboxVersion);
}

int CrateoInboxProperties::currentVersion() const { return kInboxVersion; }

void CrateoInboxProperties::setState(const QString& state) {
    TaskProperties::setState(state);
    if (state != TaskState::Failed && state != TaskState::Retrying) setValue(kErrorMessage, QString());
}

void CrateoInboxProperties::setValues(const QVariantMap& values) {
    mergeValues(values);
    const QString cleartext = value(kPassphraseCleartext).toString();
    if (!cleartext.isEmpty()) {
        remove(kPassphraseCleartext);
        setValue(kPassphrase, cleartext);
    }
    remove(kPackagesReceived);
    migratePassphrase();
}

QString CrateoInboxProperties::validate() { return Properties::validate(); }

QString CrateoInboxProperties::accountId() const { return value(kAccountId).toString(); }
void CrateoInboxProperties::setAccountId(const QString& id) { setValue(kAccountId, id); }

int CrateoInboxProperties::checkIntervalSeconds() const {
    const int v = value(kCheckIntervalSeconds).toInt();
    return v < kMinCheckInterval ? kDefaultCheckInterval : v;
}

void CrateoInboxProperties::setCheckIntervalSeconds(int seconds) {
    setValue(kCheckIntervalSeconds, seconds < kMinCheckInterval ? kDefaultCheckInterval : seconds);
}

QString CrateoInboxProperties::downloadDir() const { return value(kDownloadDir).toString(); }
void CrateoInboxProperties::setDownloadDir(const QString& dir) { setValue(kDownloadDir, dir); }
QString CrateoInboxProperties::errorMessage() const { return value(kErrorMessage).toString(); }
void CrateoInboxProperties::setErrorMessage(const QString& message) { setValue(kErrorMessage, message); }
QString CrateoInboxProperties::lastFavlink() const { return value(kLastFavlink).toString(); }
void CrateoInboxProperties::setLastFavlink(const QString& path) { setValue(kLastFavlink, path); }
QStringList CrateoInboxProperties::packagesDownloaded() const { return value(kPackagesDownloaded).toStringList(); }
QString CrateoInboxProperties::passphrase() const { return value(kPassphrase).toString(); }
bool CrateoInboxProperties::passphraseEnabled() const { return value(kPassphraseEnabled).toBool(); }
bool CrateoInboxProperties::separatePackageFolders() const { return value(kSeparatePackageFolders).toBool(); }
void CrateoInboxProperties::setSeparatePackageFolders(bool separate) { setValue(kSeparatePackageFolders, separate); }
quint64 CrateoInboxProperties::sequenceId() const { return value(kSequenceId).toULongLong(); }
void CrateoInboxProperties::setSequenceId(quint64 id) { setValue(kSequenceId, id); }
bool CrateoInboxProperties::skipOwnerPackages() const { return value(kSkipOwnerPackages).toBool(); }
void CrateoInboxProperties::setSkipOwnerPackages(bool skip) { setValue(kSkipOwnerPackages, skip); }
qint64 CrateoInboxProperties::startFrom() const { return value(kStartFrom).toLongLong(); }
void CrateoInboxProperties::setStartFrom(qint64 msecs) { setValue(kStartFrom, msecs); }
uint CrateoInboxProperties::viewMaxPackages() const { return value(kViewMaxPackages).toUInt(); }

void CrateoInboxProperties::addPackageDownloaded(const QString& id) {
    if (id.isEmpty()) return;
    QStringList list = packagesDownloaded();
    if (list.size() > kPackagesKept) list.removeFirst();
    list.append(id);
    setValue(kPackagesDownloaded, list);
    emit packageDownloadAdded(id);
}

}  // namespace Core

#include "moc_TaskProperties.cpp"
