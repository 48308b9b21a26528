// Core::Settings: the generic map operations, loading and storing (see
// Settings.h). The typed accessors are in SettingsKeys.cpp.
#include "Settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QReadLocker>
#include <QStandardPaths>
#include <QWriteLocker>

#include "MaskSecrets.h"
#include "Registry.h"
#include "model/CoreServices.h"
#include "qk/KVDatabase.h"
#include "qk/Keychain.h"
#include "qk/Utils.h"

namespace Core {

const QString Settings::kTable = QStringLiteral("settings");
const QString Settings::kRecordId = QStringLiteral("user");
const QString Settings::kHttpPasswordKey = QStringLiteral("proxy.http.password");
const QString Settings::kDrexPasswordKey = QStringLiteral("proxy.drex.password");

namespace {

const QString kCustomConfiguration = QStringLiteral("custom_configuration");
const QString kVersion = QStringLiteral("version");
const QString kPasswords = QStringLiteral("passwords");
const QString kDefaultDownloadDir = QStringLiteral("downloads.defaultDir");
// A password the password store cannot hold travels in the row under its key
// with this suffix, sealed with the user's data protection (base64).
const QString kSealedSuffix = QStringLiteral(".sealed");
const QString kSyncDefaults = QStringLiteral("sync.default_sync_parameters");
const QString kExclude = QStringLiteral("exclude");
const QString kLinkPattern = QStringLiteral(".*.tav-lnk");

const QStringList& passwordKeys() {
    static const QStringList keys{Settings::kHttpPasswordKey, Settings::kDrexPasswordKey};
    return keys;
}

void logMasked(const QString& prefix, const QString& text) {
    logDebug(prefix + QString::fromStdString(Tavela::Foundation::maskSecrets(text.toStdString())));
}

QString applicationName() { return QCoreApplication::applicationName(); }

}  // namespace

Settings::Settings() : QObject(nullptr) { setValue(kCustomConfiguration, false); }

Settings::~Settings() = default;

QVariantMap Settings::values() const {
    QReadLocker hold(&m_lock);
    return m_map;
}

QVariantMap Settings::publicValues() const {
    QVariantMap map = values();
    map.remove(kPasswords);
    for (const QString& key : passwordKeys()) map.remove(key);
    return map;
}

bool Settings::autoStore() const { return m_autoStore; }
void Settings::setAutoStore(bool on) { m_autoStore = on; }

QVariant Settings::value(const QString& key, const QVariant& defaultValue) const {
    QReadLocker hold(&m_lock);
    return m_map.value(key, defaultValue);
}

bool Settings::contains(const QString& key) const {
    QReadLocker hold(&m_lock);
    return m_map.contains(key);
}

void Settings::setValue(const QString& key, const QVariant& value) {
    if (this->value(key, QVariant()) == value) return;
    {
        QWriteLocker hold(&m_lock);
        m_map.insert(key, value);
    }
    emit settingsChanged(key, value);
    if (m_autoStore) store();
}

QString Settings::dump() const { return Tav::Core::Utils::formatVariantMap(publicValues(), passwordKeys(), 0, false); }

void Settings::sync() {
    auto kv = getKVDatabase();
    Qk::Core::Error created = kv->createTable(kTable);
    if (created.code() != 0) logError(QStringLiteral("Could not create table %1: %2").arg(kTable, created.message()));

    QVariant stored;
    Qk::Core::Error read = kv->get(kTable, kRecordId, stored);
    QVariantMap sealed;
    m_rowUnusable = read.code() != 0 && read.code() != Qk::Database::kNoSuchRow;
    if (read.code() != 0) {
        logError(QStringLiteral("Could not read the settings: %1 (code %2)").arg(read.message()).arg(read.code()));
    } else if (stored.type() == QVariant::Map) {
        QVariantMap map = stored.toMap();
        // The sealed passwords live in the row only; the map keeps the plain ones.
        for (const QString& key : passwordKeys()) {
            const QString sealedKey = key + kSealedSuffix;
            if (map.contains(sealedKey)) sealed.insert(key, map.take(sealedKey));
        }
        {
            QWriteLocker hold(&m_lock);
            m_map = map;
        }
        if (!contains(kCustomConfiguration)) setValue(kCustomConfiguration, false);
        if (isDebugLogging()) logMasked(QStringLiteral("Settings loaded: "), dump());
    } else {
        // A row that is no JSON object: what we hold stays.
        m_rowUnusable = true;
        logWarning(QStringLiteral("Expected database to return a map, instead got ") +
                   QString::fromLatin1(stored.typeName()));
    }

    if (read.code() == Qk::Database::kNoSuchRow) {
        setValue(kDefaultDownloadDir, getDownloadsDefaultDir());
        store();
    }

    setPlatformLaunchOnStart(Tav::Core::Utils::isRunAtLogon(applicationName()));

    bool versionOk = false;
    const uint version = value(kVersion, 0u).toUInt(&versionOk);
    if (!versionOk || version < kCurrentVersion) migratePasswords(versionOk ? version : 0);
    migrateSyncExclusions();
    readPasswords(sealed);
    emit settingsSynced();
}

void Settings::migratePasswords(uint version) {
    logInfo(QStringLiteral("Migrating settings passwords to secure storage from version %1").arg(version));
    // Older records kept the passwords encrypted under the legacy key; one
    // that does not decrypt stays as it is.
    QString plain;
    const QString http = value(kHttpPasswordKey).toString();
    if (!http.isEmpty() && Tav::Core::Utils::migrateEncryptedData(http, plain, Tav::Core::Utils::legacyKeyText(),
                                                                  getProxyHttpHost(), getProxyHttpUser()))
        setHttpProxyPassword(plain);
    const QString drex = value(kDrexPasswordKey).toString();
    if (!drex.isEmpty() && Tav::Core::Utils::migrateEncryptedData(drex, plain, Tav::Core::Utils::legacyKeyText(),
                                                                  getDrexProxyAddress(), getProxyDrexUser()))
        setDrexProxyPassword(plain);
    {
        QWriteLocker hold(&m_lock);
        m_map.insert(kVersion, kCurrentVersion);
    }
    storeMigrated();
}

void Settings::migrateSyncExclusions() {
    const QVariant defaults = value(kSyncDefaults);
    if (defaults.type() != QVariant::Map) return;
    QVariantMap params = defaults.toMap();
    if (!params.contains(kExclude)) return;
    QStringList exclude = params.value(kExclude).toStringList();
    if (exclude.contains(kLinkPattern)) return;
    exclude.append(kLinkPattern);
    params.insert(kExclude, exclude);
    {
        QWriteLocker hold(&m_lock);
        m_map.insert(kSyncDefaults, params);
    }
    storeMigrated();
}

void Settings::storeMigrated() {
    if (!m_rowUnusable) store();
}

void Settings::readPasswords(const QVariantMap& sealed) {
    auto* keychain = Qk::Core::Keychain::instance();
    for (const QString& key : passwordKeys()) {
        QString password;
        bool found = false;
        if (keychain->hasPassword(key)) {
            found = keychain->readPassword(key, password).code() == 0;
        } else if (sealed.contains(key)) {
            QByteArray plain;
            const QByteArray blob = QByteArray::fromBase64(sealed.value(key).toString().toLatin1());
            found = keychain->unprotect(blob, plain).code() == 0;
            if (found)
                password = QString::fromUtf8(plain);
            else
                logError(QStringLiteral("Could not open the stored %1").arg(key));
        }
        if (!found) continue;
        if (key == kHttpPasswordKey)
            setHttpProxyPassword(password);
        else
            setDrexProxyPassword(password);
    }
}

QVariantMap Settings::rowToStore() {
    auto* keychain = Qk::Core::Keychain::instance();
    QVariantMap row = values();
    // The changed passwords go to the store in one write.
    QList<QPair<QString, QString>> writes;
    for (const QString& key : passwordKeys()) {
        const QString password = row.take(key).toString().trimmed();
        const QByteArray bytes = password.toUtf8();
        if (password.isEmpty()) {
            if (keychain->hasPassword(key)) {
                keychain->removePasswordInBackground(key);
                keychain->waitForBackground();
            }
        } else if (bytes.size() <= Qk::Core::Keychain::kMaxPasswordBytes) {
            if (!keychain->holdsPassword(key, password)) writes.append(qMakePair(key, password));
        } else {
            // Too long for the password store: sealed into the row, and no
            // older entry left to win over it at the next load.
            QByteArray blob;
            if (keychain->protect(bytes, blob).code() == 0)
                row.insert(key + kSealedSuffix, QString::fromLatin1(blob.toBase64()));
            else
                logError(QStringLiteral("Could not seal %1; it is kept in memory only").arg(key));
            if (keychain->hasPassword(key)) keychain->removePassword(key);
        }
    }
    keychain->writePasswords(writes);  // a failure is logged there
    return row;
}

Qk::Core::Error Settings::store() {
    if (m_storesHeld) return Qk::Core::Error();
    const QVariantMap row = rowToStore();
    if (isDebugLogging()) logMasked(QStringLiteral("Storing settings: "), dump());
    const Qk::Core::Error written = getKVDatabase()->put(kTable, kRecordId, row);
    if (written.code() != 0) {
        logError(QStringLiteral("Could not store the settings: %1").arg(written.message()));
        return written;
    }
    Tav::Core::Utils::setRunAtLogon(applicationName(),
                                    QDir::toNativeSeparators(QCoreApplication::applicationFilePath()),
                                    getPlatformLaunchOnStart());
    emit settingsStored();
    return written;
}

Qk::Core::Error Settings::storeChanges(const std::function<void()>& changes) {
    const QVariantMap before = values();
    // Nested: the outer call stores, and puts back on its failure.
    if (m_storesHeld) {
        changes();
        return Qk::Core::Error();
    }
    {
        // Released however the changes end.
        struct Held {
            bool& flag;
            ~Held() { flag = false; }
        } held{m_storesHeld};
        m_storesHeld = true;
        changes();
    }
    const Qk::Core::Error written = store();
    if (written.code() != 0) putBack(before);
    return written;
}

void Settings::putBack(const QVariantMap& before) {
    QVariantMap now;
    {
        QWriteLocker hold(&m_lock);
        now = m_map;
        m_map = before;
    }
    for (auto it = now.constBegin(); it != now.constEnd(); ++it)
        if (!before.contains(it.key())) emit settingsChanged(it.key(), QVariant());
    for (auto it = before.constBegin(); it != before.constEnd(); ++it)
        if (now.value(it.key()) != it.value()) emit settingsChanged(it.key(), it.value());
}

void Settings::clear() {
    {
        QWriteLocker hold(&m_lock);
        m_map.clear();
    }
    getKVDatabase()->clearTable(kTable);
}

// ---- the data model's view ----

bool Settings::getCustomConfiguration() { return value(kCustomConfiguration, false).toBool(); }
void Settings::setCustomConfiguration(bool on) { setValue(kCustomConfiguration, on); }
bool Settings::getSecurityHostProfiles(const QString& url) { return hasHostProfile(url); }
void Settings::setHostProfiles(const QString& url) { removeHostProfile(url); }

// ---- the configuration interface of the shared libraries ----

bool CoreConfigProvider::getBool(const std::string& key, bool defaultValue) {
    auto settings = m_settings.toStrongRef();
    return settings ? settings->value(QString::fromStdString(key), defaultValue).toBool() : defaultValue;
}

int CoreConfigProvider::getInt(const std::string& key, int defaultValue) {
    auto settings = m_settings.toStrongRef();
    return settings ? settings->value(QString::fromStdString(key), defaultValue).toInt() : defaultValue;
}

std::string CoreConfigProvider::getString(const std::string& key, const std::string& defaultValue) {
    auto settings = m_settings.toStrongRef();
    if (!settings) return defaultValue;
    return settings->value(QString::fromStdString(key), QString::fromStdString(defaultValue)).toString().toStdString();
}

bool CoreConfigProvider::contains(const std::string& key) {
    auto settings = m_settings.toStrongRef();
    return settings && settings->contains(QString::fromStdString(key));
}

}  // namespace Core

#include "moc_Settings.cpp"
