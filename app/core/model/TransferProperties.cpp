// The transfer record.
#include "TransferProperties.h"

#include <QUrl>

#include <memory>

#include "CoreServices.h"
#include "Exceptions.h"
#include "QVariantJson.h"
#include "model/DrexUrl.h"
#include "qk/Localisation.h"
#include "qk/Utils.h"
#include "tvmgmt/MaskSecrets.h"

namespace Core {

#define TP_KEY(name, text) const QString TransferProperties::name = QStringLiteral(text)
TP_KEY(kInput, "input");
TP_KEY(kAppId, "app_id");
TP_KEY(kBackLink, "back_link");
TP_KEY(kAllowDialogs, "allow_dialogs");
TP_KEY(kToken, "token");
TP_KEY(kCookie, "cookie");
TP_KEY(kPaths, "paths");
TP_KEY(kDestinationRoot, "destination_root");
TP_KEY(kSourceRoot, "source_root");
TP_KEY(kOperation, "operation");
TP_KEY(kHost, "host");
TP_KEY(kHostPort, "host_port");
TP_KEY(kHostUser, "host_user");
TP_KEY(kHttpFallbackAllowed, "http_fallback_allowed");
TP_KEY(kHttpPort, "http_port");
TP_KEY(kCreatePath, "create_path");
TP_KEY(kPreserveAccessTime, "preserve_access_time");
TP_KEY(kPreserveCreationTime, "preserve_creation_time");
TP_KEY(kPreserveModificationTime, "preserve_modification_time");
TP_KEY(kPreserveSourceAccessTime, "preserve_source_access_time");
TP_KEY(kResumeCheck, "resume_check");
TP_KEY(kContentProtection, "content_protection");
TP_KEY(kUdpPort, "udp_port");
TP_KEY(kDatagramSize, "datagram_size");
TP_KEY(kAutoDetectPathMtu, "auto_detect_path_mtu");
TP_KEY(kRatePolicy, "rate_policy");
TP_KEY(kRatePolicyLocked, "rate_policy_locked");
TP_KEY(kTargetRate, "target_rate");
TP_KEY(kTargetRateIsPercentage, "target_rate_is_percentage");
TP_KEY(kTargetRateLocked, "target_rate_locked");
TP_KEY(kMinimumRate, "minimum_rate");
TP_KEY(kMinimumRateIsPercentage, "minimum_rate_is_percentage");
TP_KEY(kMinimumLocked, "minimum_locked");
TP_KEY(kBandwidthCap, "bandwidth_cap");
TP_KEY(kIterationToken, "iteration_token");
TP_KEY(kErrorCode, "error_code");
TP_KEY(kErrorMessage, "error_message");
TP_KEY(kAddedTime, "added_time");
TP_KEY(kStartTime, "start_time");
TP_KEY(kModifiedTime, "modified_time");
TP_KEY(kEndTime, "end_time");
TP_KEY(kUseAbsoluteDestinationPath, "use_absolute_destination_path");
TP_KEY(kManifestFilePath, "manifest_file_path");
TP_KEY(kType, "type");
TP_KEY(kAccountId, "account_id");
TP_KEY(kDataFolder, "data_folder");
TP_KEY(kProgress, "progress");
TP_KEY(kBytesWritten, "bytes_written");
TP_KEY(kBytesExpected, "bytes_expected");
TP_KEY(kBitRate, "bit_rate");
TP_KEY(kMicroSecondsElapsed, "micro_seconds_elapsed");
TP_KEY(kCurrentFile, "current_file");
TP_KEY(kRateHistory, "rate_history");
TP_KEY(kDrexSessionId, "drex_session_id");
TP_KEY(kInHttpFallbackMode, "in_http_fallback_mode");
TP_KEY(kInEncryptionMode, "in_encryption_mode");
TP_KEY(kShouldSaveCredentials, "should_save_credentials");
TP_KEY(kTransferMode, "transfer_mode");
TP_KEY(kNodeTransferId, "node_transfer_id");
TP_KEY(kDeleteUploadFilesOnComplete, "delete_upload_files_on_complete");
TP_KEY(kAuthenticationMethod, "authentication_method");
TP_KEY(kHostPassword, "host_password");
TP_KEY(kPassphrase, "passphrase");
TP_KEY(kEncryptionCipher, "encryption_cipher");
TP_KEY(kMarkReadOnly, "mark_read_only");
TP_KEY(kOpenWhenDone, "open_when_done");
TP_KEY(kPathsFile, "paths_file");
TP_KEY(kSourceBase, "source_base");
TP_KEY(kSshFp, "ssh_fp");
TP_KEY(kNodeId, "node_id");
TP_KEY(kNodeHost, "node_host");
TP_KEY(kNodeAccessKey, "node_access_key");
TP_KEY(kTags, "tags");
TP_KEY(kRatePriority, "rate_priority");
#undef TP_KEY

namespace {

constexpr int kTransferVersion = 2;
constexpr int kPriorityHigh = 1;
constexpr int kPriorityFair = 2;
const QString kModeNormal = QStringLiteral("normal");

// A URL shown in an error must not carry its password, token or cookie.
QString shown(const QString& url) { return QString::fromStdString(Tavela::Foundation::maskSecrets(url.toStdString())); }

[[noreturn]] void refuse(const char* key, const QString& url) {
    throw PropertiesException(1, QString::fromStdString(TVLOCAL::format(key, shown(url).toUtf8().constData())));
}

}  // namespace

TransferProperties::TransferProperties(const QVariantMap& values, QObject* parent) : TaskProperties(values, parent) {
    applyTransferDefaults();
}

TransferProperties::TransferProperties(QObject* parent) : TaskProperties(parent) { applyTransferDefaults(); }

void TransferProperties::applyTransferDefaults() {
    addSecureKey(kHostPassword);
    addSecureKey(kPassphrase);
    // Token and cookie are credentials as much as the password: they stay
    // out of the stored row too.
    addSecureKey(kToken);
    addSecureKey(kCookie);

    auto def = [this](const QString& key, const QVariant& v) {
        if (!value(key).isValid()) setValue(key, v);
    };
    def(kInput, QString());
    def(kAppId, QString());
    def(kBackLink, QString());
    def(kAllowDialogs, true);
    def(kToken, QString());
    def(kCookie, QString());
    def(kPaths, QVariantList());
    def(kDestinationRoot, QString());
    def(kSourceRoot, QString());
    def(kOperation, QStringLiteral("pull"));
    def(kHost, QString());
    def(kHostPort, 22u);
    def(kHostUser, QString());
    def(kHttpFallbackAllowed, false);
    def(kHttpPort, 80u);
    def(kCreatePath, false);
    def(kPreserveAccessTime, false);
    def(kPreserveCreationTime, false);
    def(kPreserveModificationTime, false);
    def(kPreserveSourceAccessTime, false);
    def(kResumeCheck, QStringLiteral("sparse"));
    def(kContentProtection, false);
    def(kUdpPort, 33001u);
    def(kDatagramSize, 1492u);
    def(kAutoDetectPathMtu, true);
    if (!value(kRatePolicy).isValid()) setRatePolicy(QStringLiteral("fair"));
    def(kRatePolicyLocked, false);
    def(kTargetRate, quint64(0));
    def(kTargetRateIsPercentage, false);
    def(kTargetRateLocked, false);
    def(kMinimumRate, quint64(0));
    def(kMinimumRateIsPercentage, false);
    def(kMinimumLocked, false);
    def(kBandwidthCap, quint64(0));
    def(kIterationToken, quint64(0));
    def(kErrorCode, 0);
    def(kErrorMessage, QString());
    def(kAddedTime, quint64(0));
    def(kStartTime, quint64(0));
    def(kModifiedTime, quint64(0));
    def(kEndTime, quint64(0));
    def(kUseAbsoluteDestinationPath, false);
    def(kManifestFilePath, QString());
    def(kType, kModeNormal);
    def(kAccountId, QString());
    def(kDataFolder, QString());
    def(kProgress, 0.0);
    def(kBytesWritten, quint64(0));
    def(kBytesExpected, quint64(0));
    def(kBitRate, quint64(0));
    def(kMicroSecondsElapsed, quint64(0));
    def(kCurrentFile, QString());
    if (!value(kRateHistory).isValid()) setRateHistory(QVariantList());
    def(kDrexSessionId, QString());
    def(kInHttpFallbackMode, false);
    def(kInEncryptionMode, false);
    def(kShouldSaveCredentials, false);
    // Non-virtual calls: a subclass's override must not run before it exists.
    if (!value(kTransferMode).isValid()) TransferProperties::setTransferMode(kModeNormal);
    if (!value(kNodeTransferId).isValid()) TransferProperties::setNodeTransferId(QString());
    if (!value(kDeleteUploadFilesOnComplete).isValid()) TransferProperties::setDeleteUploadFilesOnComplete(false);
    def(kAuthenticationMethod, QString::fromLatin1(Tav::Drex::kAuthMethodPassword));
    migratePasswords();
}

void TransferProperties::migratePasswords() {
    if (version() >= kTransferVersion) return;
    logInfo(QStringLiteral("Migrating transfer passwords to secure storage from version %1").arg(version()));
    for (const QString& key : {kHostPassword, kPassphrase}) {
        const QString stored = value(key).toString();
        if (stored.isEmpty()) continue;
        QString plain;
        // A secret that does not decrypt keeps its stored text.
        if (Tav::Core::Utils::migrateEncryptedData(stored, plain, Tav::Core::Utils::legacyKeyText(), host(),
                                                   hostUser()))
            setValue(key, plain);
    }
    setVersion(kTransferVersion);
}

int TransferProperties::currentVersion() const { return kTransferVersion; }

void TransferProperties::setState(const QString& state) {
    if (state == TaskState::Initializing) {
        setErrorCode(0);
        setErrorMessage(QString());
    }
    TaskProperties::setState(state);
}

void TransferProperties::setValues(const QVariantMap& values) {
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        const QString& key = it.key();
        if (key == kRatePolicy)
            setRatePolicy(it.value().toString());
        else if (key == kHost || key == kHostUser || key == kHostPassword || key == kPassphrase)
            setValue(key, it.value().toString());
        else if (key == kState)
            setState(it.value().toString());
        else
            setValue(key, it.value());
    }
    migratePasswords();
}

QString TransferProperties::transferMode() const {
    const QString mode = value(kTransferMode).toString();
    return mode.isEmpty() ? kModeNormal : mode;
}
void TransferProperties::setTransferMode(const QString& mode) { setValue(kTransferMode, mode); }
QString TransferProperties::nodeTransferId() const { return value(kNodeTransferId).toString(); }
void TransferProperties::setNodeTransferId(const QString& id) { setValue(kNodeTransferId, id); }
bool TransferProperties::deleteUploadFilesOnComplete() const { return value(kDeleteUploadFilesOnComplete).toBool(); }
void TransferProperties::setDeleteUploadFilesOnComplete(bool remove) { setValue(kDeleteUploadFilesOnComplete, remove); }
const QString TransferProperties::kFilesPackageId = QStringLiteral("package_id");
QString TransferProperties::packageId() const { return value(kFilesPackageId).toString(); }
void TransferProperties::setPackageId(const QString& id) { setValue(kFilesPackageId, id); }
QString TransferProperties::transientText() const { return m_transientText; }
void TransferProperties::setTransientText(const QString& text) { m_transientText = text; }

void TransferProperties::mergeMaps(QVariantMap& target, const QVariantMap& source) {
    if (source.isEmpty()) return;
    if (target.isEmpty()) {
        target = source;
        return;
    }
    for (auto it = source.constBegin(); it != source.constEnd(); ++it) {
        auto existing = target.find(it.key());
        if (existing == target.end()) {
            target.insert(it.key(), it.value());
            continue;
        }
        QVariantMap result;
        const bool bothMaps = existing.value().type() == QVariant::Map && it.value().type() == QVariant::Map;
        if (bothMaps) {
            result = existing.value().toMap();
            mergeMaps(result, it.value().toMap());
        } else {
            result = it.value().toMap();
        }
        existing.value() = result.isEmpty() ? it.value() : QVariant(result);
    }
}

void TransferProperties::setRatePolicy(const QString& policy) {
    const QString lower = policy.toLower();
    QString stored = policy;
    if (lower == QLatin1String("fair")) {
        stored = QStringLiteral("fair");
        setRatePriority(kPriorityFair);
    } else if (lower == QLatin1String("fixed")) {
        stored = QStringLiteral("fixed");
    } else if (lower == QLatin1String("trickle") || lower == QLatin1String("low")) {
        stored = QStringLiteral("trickle");
    } else if (lower == QLatin1String("high")) {
        stored = QStringLiteral("fair");
        setRatePriority(kPriorityHigh);
    }
    setValue(kRatePolicy, stored);
}

void TransferProperties::setFailed(int code, const QString& message) {
    setErrorCode(code);
    setErrorMessage(message);
    setState(TaskState::Failed);
}

void TransferProperties::setTags(const QVariantMap& tags) { setValue(kTags, tags); }

void TransferProperties::mergeTags(const QVariantMap& tags) {
    QVariantMap current = this->tags();
    mergeMaps(current, tags);
    setTags(current);
}

void TransferProperties::parseInputUrl(const QString& text) {
    if (!Tav::Drex::DrexUrl::isDrexUrl(text)) refuse("Input is not a drex url: %s", text);
    std::unique_ptr<Tav::Drex::DrexUrl> url(Tav::Drex::DrexUrl::fromString(text));
    if (!url) refuse("Could not create drex url from: %s", text);
    applyDrexUrl(*url);
    setSourcePathsFromDrexUrl(QStringList{text});
    setInput(text);
}

void TransferProperties::applyDrexUrl(const Tav::Drex::DrexUrl& url) {
    setHost(url.host());
    setHostPort(static_cast<uint>(url.sshPort()));
    setValue(kUdpPort, static_cast<uint>(url.udpPort()));
    // The URL's authentication type: 0 password, 1 public key.
    const int auth = url.usesPublicKey() ? 1 : 0;
    setAuthenticationMethod(
        QString::fromLatin1(auth == 1 ? Tav::Drex::kAuthMethodPublicKey : Tav::Drex::kAuthMethodPassword));
    setHostUser(url.user());
    setHostPassword(url.password());
    setToken(url.token());
    setValue(kCookie, url.cookie());
    switch (url.ratePolicy()) {
    case 0: setRatePolicy(QStringLiteral("fixed")); break;
    case 1: setRatePolicy(QStringLiteral("fair")); break;
    case 2: setRatePolicy(QStringLiteral("trickle")); break;
    default: break;
    }
    setRatePolicyLocked(url.ratePolicyLocked());
    setTargetRate(url.targetRate());
    setTargetRateIsPercentage(url.targetRateIsPercentage());
    setTargetRateLocked(url.targetRateLocked());
    setMinimumRate(url.minimumRate());
    setMinimumRateIsPercentage(url.minimumRateIsPercentage());
    setMinimumLocked(url.minimumRateLocked());
    setBandwidthCap(url.bandwidthCap());
    setValue(kAutoDetectPathMtu, url.pathMtuAuto());
    setValue(kDatagramSize, static_cast<uint>(url.datagramSize()));
    switch (url.encryption()) {
    case 0: setValue(kEncryptionCipher, QStringLiteral("none")); break;
    case 1: setValue(kEncryptionCipher, QStringLiteral("aes-128")); break;
    case 3: setValue(kEncryptionCipher, QStringLiteral("aes-256")); break;
    default: break;  // the URL's AES-192 has no cipher here
    }
    switch (url.resumeCheck()) {
    case 0: setResumeCheck(QStringLiteral("none")); break;
    case 1: setResumeCheck(QStringLiteral("attribute")); break;
    case 2: setResumeCheck(QStringLiteral("sparse")); break;
    case 3: setResumeCheck(QStringLiteral("full")); break;
    default: break;
    }
    setValue(kCreatePath, url.createPath());
    setContentProtection(url.contentProtection());
    setValue(kHttpFallbackAllowed, url.httpFallback());
    setValue(kHttpPort, static_cast<uint>(url.httpPort()));
    setValue(kSshFp, url.sshFingerprint());
    const QString tags64 = url.tags64();
    if (!tags64.isEmpty()) {
        const QVariant parsed = qvariant_json_parse(QString::fromUtf8(QByteArray::fromBase64(tags64.toLatin1())));
        mergeTags(parsed.type() == QVariant::Map ? parsed.toMap() : QVariantMap());
    }
    const bool preserve = url.preserveTimes();
    for (const QString& key :
         {kPreserveAccessTime, kPreserveCreationTime, kPreserveModificationTime, kPreserveSourceAccessTime})
        setValue(key, preserve);
}

void TransferProperties::setSourcePathsFromDrexUrl(const QStringList& urls) {
    if (urls.isEmpty()) {
        logError(QStringLiteral("TransferProperties::setSourcePathsFromDrexUrl() - sources list is empty."));
        return;
    }
    QVariantList paths;
    bool applied = false;
    for (const QString& text : urls) {
        const QString scheme = QUrl(text).scheme();
        QString path;
        if (scheme == QLatin1String("drex") || scheme == QLatin1String("drexe") || scheme == QLatin1String("drexo")) {
            std::unique_ptr<Tav::Drex::DrexUrl> url(Tav::Drex::DrexUrl::fromString(text));
            if (!url) refuse("Could not create drex url from: %s", text);
            if (!applied) {
                applyDrexUrl(*url);
                applied = true;
            }
            path = url->path();
            if (path.startsWith(QLatin1Char('/'))) path.remove(0, 1);
        } else if (scheme == QLatin1String("file")) {
            path = text.mid(7);
        }
        paths.append(QVariantMap{{QStringLiteral("source"), Tav::Core::Utils::truncateAtNul(QLatin1Char('/') + path)}});
    }
    setPaths(paths);
}

QString TransferProperties::lookup(const QVariantMap& map, const QString& key, const QVariant& defaultValue,
                                   bool* usedDefault) {
    // Numbers: the types 2 to 6 (32- and 64-bit integers of both signs, double).
    auto numeric = [](int type) {
        return type >= static_cast<int>(QVariant::Int) && type <= static_cast<int>(QVariant::Double);
    };
    auto it = map.constFind(key);
    if (it != map.constEnd() &&
        (it.value().type() == defaultValue.type() || (numeric(it.value().type()) && numeric(defaultValue.type())))) {
        if (usedDefault) *usedDefault = false;
        return it.value().toString();
    }
    if (usedDefault) *usedDefault = true;
    return defaultValue.toString();
}

// ---- typed accessors ----

QString TransferProperties::input() const { return value(kInput).toString(); }
void TransferProperties::setInput(const QString& v) { setValue(kInput, v); }
QString TransferProperties::appId() const { return value(kAppId).toString(); }
QString TransferProperties::backLink() const { return value(kBackLink).toString(); }
bool TransferProperties::allowDialogs() const { return value(kAllowDialogs).toBool(); }
void TransferProperties::setAllowDialogs(bool v) { setValue(kAllowDialogs, v); }
QString TransferProperties::token() const { return value(kToken).toString(); }
void TransferProperties::setToken(const QString& v) { setValue(kToken, v); }
QString TransferProperties::cookie() const { return value(kCookie).toString(); }
QVariantList TransferProperties::paths() const { return value(kPaths).toList(); }
void TransferProperties::setPaths(const QVariantList& v) { setValue(kPaths, v); }
QString TransferProperties::destinationRoot() const { return value(kDestinationRoot).toString(); }
void TransferProperties::setDestinationRoot(const QString& v) { setValue(kDestinationRoot, v); }
QString TransferProperties::sourceRoot() const { return value(kSourceRoot).toString(); }
void TransferProperties::setSourceRoot(const QString& v) { setValue(kSourceRoot, v); }
QString TransferProperties::operation() const { return value(kOperation).toString(); }
void TransferProperties::setOperation(const QString& v) { setValue(kOperation, v); }
QString TransferProperties::host() const { return value(kHost).toString(); }
void TransferProperties::setHost(const QString& v) { setValue(kHost, v); }
uint TransferProperties::hostPort() const { return value(kHostPort).toUInt(); }
void TransferProperties::setHostPort(uint v) { setValue(kHostPort, v); }
QString TransferProperties::hostUser() const { return value(kHostUser).toString(); }
void TransferProperties::setHostUser(const QString& v) { setValue(kHostUser, v); }
bool TransferProperties::httpFallbackAllowed() const { return value(kHttpFallbackAllowed).toBool(); }
uint TransferProperties::httpPort() const { return value(kHttpPort).toUInt(); }
bool TransferProperties::createPath() const { return value(kCreatePath).toBool(); }
bool TransferProperties::preserveAccessTime() const { return value(kPreserveAccessTime).toBool(); }
bool TransferProperties::preserveCreationTime() const { return value(kPreserveCreationTime).toBool(); }
bool TransferProperties::preserveModificationTime() const { return value(kPreserveModificationTime).toBool(); }
bool TransferProperties::preserveSourceAccessTime() const { return value(kPreserveSourceAccessTime).toBool(); }
QString TransferProperties::resumeCheck() const { return value(kResumeCheck).toString(); }
void TransferProperties::setResumeCheck(const QString& v) { setValue(kResumeCheck, v); }
bool TransferProperties::contentProtection() const { return value(kContentProtection).toBool(); }
void TransferProperties::setContentProtection(bool v) { setValue(kContentProtection, v); }
uint TransferProperties::udpPort() const { return value(kUdpPort).toUInt(); }
uint TransferProperties::datagramSize() const { return value(kDatagramSize).toUInt(); }
bool TransferProperties::autoDetectPathMtu() const { return value(kAutoDetectPathMtu).toBool(); }
QString TransferProperties::ratePolicy() const { return value(kRatePolicy).toString(); }
bool TransferProperties::ratePolicyLocked() const { return value(kRatePolicyLocked).toBool(); }
void TransferProperties::setRatePolicyLocked(bool v) { setValue(kRatePolicyLocked, v); }
quint64 TransferProperties::targetRate() const { return value(kTargetRate).toULongLong(); }
void TransferProperties::setTargetRate(quint64 v) { setValue(kTargetRate, v); }
bool TransferProperties::targetRateIsPercentage() const { return value(kTargetRateIsPercentage).toBool(); }
void TransferProperties::setTargetRateIsPercentage(bool v) { setValue(kTargetRateIsPercentage, v); }
bool TransferProperties::targetRateLocked() const { return value(kTargetRateLocked).toBool(); }
void TransferProperties::setTargetRateLocked(bool v) { setValue(kTargetRateLocked, v); }
quint64 TransferProperties::minimumRate() const { return value(kMinimumRate).toULongLong(); }
void TransferProperties::setMinimumRate(quint64 v) { setValue(kMinimumRate, v); }
bool TransferProperties::minimumRateIsPercentage() const { return value(kMinimumRateIsPercentage).toBool(); }
void TransferProperties::setMinimumRateIsPercentage(bool v) { setValue(kMinimumRateIsPercentage, v); }
bool TransferProperties::minimumLocked() const { return value(kMinimumLocked).toBool(); }
void TransferProperties::setMinimumLocked(bool v) { setValue(kMinimumLocked, v); }
quint64 TransferProperties::bandwidthCap() const { return value(kBandwidthCap).toULongLong(); }
void TransferProperties::setBandwidthCap(quint64 v) { setValue(kBandwidthCap, v); }
quint64 TransferProperties::iterationToken() const { return value(kIterationToken).toULongLong(); }
void TransferProperties::setIterationToken(quint64 v) { setValue(kIterationToken, v); }
int TransferProperties::errorCode() const { return value(kErrorCode).toInt(); }
void TransferProperties::setErrorCode(int v) { setValue(kErrorCode, v); }
QString TransferProperties::errorMessage() const { return value(kErrorMessage).toString(); }
void TransferProperties::setErrorMessage(const QString& v) { setValue(kErrorMessage, v); }
quint64 TransferProperties::addedTime() const { return value(kAddedTime).toULongLong(); }
quint64 TransferProperties::startTime() const { return value(kStartTime).toULongLong(); }
void TransferProperties::setStartTime(quint64 v) { setValue(kStartTime, v); }
quint64 TransferProperties::modifiedTime() const { return value(kModifiedTime).toULongLong(); }
quint64 TransferProperties::endTime() const { return value(kEndTime).toULongLong(); }
void TransferProperties::setEndTime(quint64 v) { setValue(kEndTime, v); }
bool TransferProperties::useAbsoluteDestinationPath() const { return value(kUseAbsoluteDestinationPath).toBool(); }
void TransferProperties::setUseAbsoluteDestinationPath(bool v) { setValue(kUseAbsoluteDestinationPath, v); }
QString TransferProperties::manifestFilePath() const { return value(kManifestFilePath).toString(); }
void TransferProperties::setManifestFilePath(const QString& v) { setValue(kManifestFilePath, v); }
QString TransferProperties::type() const { return value(kType).toString(); }
void TransferProperties::setType(const QString& v) { setValue(kType, v); }
QString TransferProperties::accountId() const { return value(kAccountId).toString(); }
void TransferProperties::setAccountId(const QString& v) { setValue(kAccountId, v); }
QString TransferProperties::dataFolder() const { return value(kDataFolder).toString(); }
void TransferProperties::setDataFolder(const QString& v) { setValue(kDataFolder, v); }
float TransferProperties::progress() const { return value(kProgress).toFloat(); }
void TransferProperties::setProgress(double v) { setValue(kProgress, v); }
quint64 TransferProperties::bytesWritten() const { return value(kBytesWritten).toULongLong(); }
void TransferProperties::setBytesWritten(quint64 v) { setValue(kBytesWritten, v); }
quint64 TransferProperties::bytesExpected() const { return value(kBytesExpected).toULongLong(); }
void TransferProperties::setBytesExpected(quint64 v) { setValue(kBytesExpected, v); }
quint64 TransferProperties::bitRate() const { return value(kBitRate).toULongLong(); }
void TransferProperties::setBitRate(quint64 v) { setValue(kBitRate, v); }
quint64 TransferProperties::microSecondsElapsed() const { return value(kMicroSecondsElapsed).toULongLong(); }
void TransferProperties::setMicroSecondsElapsed(quint64 v) { setValue(kMicroSecondsElapsed, v); }
QString TransferProperties::currentFile() const { return value(kCurrentFile).toString(); }
void TransferProperties::setCurrentFile(const QString& v) { setValue(kCurrentFile, v); }
void TransferProperties::setRateHistory(const QVariantList& v) { setValue(kRateHistory, v); }
void TransferProperties::setDrexSessionId(const QString& v) { setValue(kDrexSessionId, v); }
bool TransferProperties::inHttpFallbackMode() const { return value(kInHttpFallbackMode).toBool(); }
void TransferProperties::setInHttpFallbackMode(bool v) { setValue(kInHttpFallbackMode, v); }
bool TransferProperties::inEncryptionMode() const { return value(kInEncryptionMode).toBool(); }
void TransferProperties::setInEncryptionMode(bool v) { setValue(kInEncryptionMode, v); }
QString TransferProperties::authenticationMethod() const { return value(kAuthenticationMethod).toString(); }
void TransferProperties::setAuthenticationMethod(const QString& v) { setValue(kAuthenticationMethod, v); }
QString TransferProperties::hostPassword() const { return value(kHostPassword).toString(); }
void TransferProperties::setHostPassword(const QString& v) { setValue(kHostPassword, v); }
QString TransferProperties::passphrase() const { return value(kPassphrase).toString(); }
void TransferProperties::setPassphrase(const QString& v) { setValue(kPassphrase, v); }
QString TransferProperties::encryptionCipher() const { return value(kEncryptionCipher).toString(); }
bool TransferProperties::markReadOnly() const { return value(kMarkReadOnly).toBool(); }
bool TransferProperties::openWhenDone() const { return value(kOpenWhenDone).toBool(); }
QString TransferProperties::pathsFile() const { return value(kPathsFile).toString(); }
void TransferProperties::setPathsFile(const QString& v) { setValue(kPathsFile, v); }
QString TransferProperties::sourceBase() const { return value(kSourceBase).toString(); }
void TransferProperties::setSourceBase(const QString& v) { setValue(kSourceBase, v); }
QString TransferProperties::sshFp() const { return value(kSshFp).toString(); }
QString TransferProperties::nodeId() const { return value(kNodeId).toString(); }
QString TransferProperties::nodeHost() const { return value(kNodeHost).toString(); }
void TransferProperties::setNodeHost(const QString& v) { setValue(kNodeHost, v); }
QString TransferProperties::nodeAccessKey() const { return value(kNodeAccessKey).toString(); }
void TransferProperties::setNodeAccessKey(const QString& v) { setValue(kNodeAccessKey, v); }
QVariantMap TransferProperties::tags() const { return value(kTags).toMap(); }
int TransferProperties::ratePriority() const { return value(kRatePriority).toInt(); }
void TransferProperties::setRatePriority(int v) { setValue(kRatePriority, v); }

}  // namespace Core

#include "moc_TransferProperties.cpp"
