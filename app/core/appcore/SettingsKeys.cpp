// Core::Settings: the typed accessors, each with its key's default, limits
// and conversions (see Settings.h), and the host profiles.
#include <QDir>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>

#include "HttpUrl.h"
#include "Registry.h"
#include "Settings.h"

namespace Core {

namespace {

// The object behind the static accessors.
Settings& the() { return *getSettings(); }

QVariant get(const QString& key, const QVariant& defaultValue) { return the().value(key, defaultValue); }
void set(const QString& key, const QVariant& value) { the().setValue(key, value); }

template <class T>
void setIfDifferent(const QString& key, const T& value, const T& current) {
    if (value != current) set(key, value);
}

// A code table: index = code, entry = stored text.
int codeOf(const QString& key, const QStringList& texts, int defaultCode) {
    const int code = texts.indexOf(get(key, texts.at(defaultCode)).toString());
    return code < 0 ? defaultCode : code;
}
void setCode(const QString& key, const QStringList& texts, int code, int current) {
    // Codes outside the table are refused: nothing is written.
    if (code < 0 || code >= texts.size() || code == current) return;
    set(key, texts.at(code));
}

const QStringList kRateUnits{QStringLiteral("Kbps"), QStringLiteral("Mbps"), QStringLiteral("Gbps")};
const QStringList kRetryUnits{QStringLiteral("seconds"), QStringLiteral("minutes"), QStringLiteral("hours")};
const QStringList kRemoveModes{QStringLiteral("manual"), QStringLiteral("complete"), QStringLiteral("quit")};

constexpr int kMaxConcurrentLow = 1;
constexpr int kMaxConcurrentHigh = 9999;
constexpr uint kRetryLow = 1;
constexpr uint kRetryHigh = 99;
constexpr double kRateDefault = 100;
constexpr double kRateLow = 1;
constexpr double kRateHigh = 99999;
constexpr int kListLimitDefault = 1000;
constexpr int kListLimitLow = 1;
constexpr int kListLimitHigh = 99999;
constexpr int kMaxLoggingLevel = 2;
constexpr int kAboveMaxLoggingLevel = 3;
constexpr int kSecureDrexType = 1;

uint retryValue(const QString& key, uint defaultValue) {
    bool ok = false;
    const uint stored = get(key, defaultValue).toUInt(&ok);
    return ok ? std::min(stored, kRetryHigh) : defaultValue;
}
void setRetryValue(const QString& key, uint value, uint current) {
    if (value == current) return;
    set(key, std::clamp(value, kRetryLow, kRetryHigh));
}

double rateLimit(const QString& key) {
    const double stored = get(key, 0.0).toDouble();
    return stored == 0 ? kRateDefault : std::clamp(stored, kRateLow, kRateHigh);
}
void setRateLimit(const QString& key, double limit) { set(key, std::clamp(limit, kRateLow, kRateHigh)); }

quint64 toBps(double limit, int unit) {
    switch (unit) {
    case Settings::Kbps: return static_cast<quint64>(limit * 1000.0);
    case Settings::Mbps: return static_cast<quint64>(limit * 1000000.0);
    case Settings::Gbps: return static_cast<quint64>(limit * 1000000000.0);
    default: return static_cast<quint64>(limit);
    }
}

// Ports are kept as numbers; only their low 16 bits are a port.
quint16 port(const QString& key) { return static_cast<quint16>(get(key, 0).toUInt() & 0xFFFFu); }

QString trimmed(const QString& key) { return get(key, QString()).toString().trimmed(); }

// The host of a text read as a user-entered URL, fully decoded.
QString hostOf(const QString& url) { return QUrl::fromUserInput(url.trimmed()).host(QUrl::FullyDecoded); }

const QString kHostProfiles = QStringLiteral("security.hostProfiles");

}  // namespace

// ---- the local HTTP server ----

namespace {
constexpr qint64 kBodyDefault = 16 * 1024 * 1024;
constexpr qint64 kBodyLow = 1024;
constexpr qint64 kBodyHigh = 1024 * 1024 * 1024;
constexpr int kIdleDefault = 30;
constexpr int kIdleLow = 1;
constexpr int kIdleHigh = 3600;
constexpr int kConnectionsDefault = 256;
constexpr int kConnectionsLow = 1;
constexpr int kConnectionsHigh = 4096;
const QString kBodyKey = QStringLiteral("localApi.maxBodyBytes");
const QString kIdleKey = QStringLiteral("localApi.idleSeconds");
const QString kConnectionsKey = QStringLiteral("localApi.maxConnections");
}  // namespace

qint64 Settings::getLocalApiMaxBodyBytes() {
    return std::clamp(get(kBodyKey, kBodyDefault).toLongLong(), kBodyLow, kBodyHigh);
}
void Settings::setLocalApiMaxBodyBytes(qint64 bytes) { set(kBodyKey, std::clamp(bytes, kBodyLow, kBodyHigh)); }
int Settings::getLocalApiIdleSeconds() { return std::clamp(get(kIdleKey, kIdleDefault).toInt(), kIdleLow, kIdleHigh); }
void Settings::setLocalApiIdleSeconds(int seconds) { set(kIdleKey, std::clamp(seconds, kIdleLow, kIdleHigh)); }
int Settings::getLocalApiMaxConnections() {
    return std::clamp(get(kConnectionsKey, kConnectionsDefault).toInt(), kConnectionsLow, kConnectionsHigh);
}
void Settings::setLocalApiMaxConnections(int count) {
    set(kConnectionsKey, std::clamp(count, kConnectionsLow, kConnectionsHigh));
}

// ---- transfers ----

int Settings::getTransfersMaxConcurrent() {
    return std::clamp(get(QStringLiteral("transfers.maxConcurrent"), 3).toInt(), kMaxConcurrentLow, kMaxConcurrentHigh);
}
void Settings::setTransfersMaxConcurrent(int count) {
    set(QStringLiteral("transfers.maxConcurrent"), std::clamp(count, kMaxConcurrentLow, kMaxConcurrentHigh));
}
bool Settings::getTransfersQueue() { return get(QStringLiteral("transfers.queue"), true).toBool(); }
void Settings::setTransfersQueue(bool on) {
    setIfDifferent(QStringLiteral("transfers.queue"), on, getTransfersQueue());
}
bool Settings::getTransfersOpenOnBegin() { return get(QStringLiteral("transfers.openOnBegin"), true).toBool(); }
void Settings::setTransfersOpenOnBegin(bool on) {
    setIfDifferent(QStringLiteral("transfers.openOnBegin"), on, getTransfersOpenOnBegin());
}
bool Settings::getTransfersCloseOnComplete() {
    return get(QStringLiteral("transfers.closeOnComplete"), false).toBool();
}
void Settings::setTransfersCloseOnComplete(bool on) {
    setIfDifferent(QStringLiteral("transfers.closeOnComplete"), on, getTransfersCloseOnComplete());
}
bool Settings::getTransfersPromptOnDeleteSource() {
    return get(QStringLiteral("transfers.promptOnDeleteSource"), true).toBool();
}
void Settings::setTransfersPromptOnDeleteSource(bool on) { set(QStringLiteral("transfers.promptOnDeleteSource"), on); }
bool Settings::getTransfersDeleteSourceEnabled() {
    return get(QStringLiteral("transfers.deleteSourceEnabled"), false).toBool();
}
int Settings::getTransfersRemoveMode() { return codeOf(QStringLiteral("transfers.removeMode"), kRemoveModes, 0); }
void Settings::setTransfersRemoveMode(int mode) {
    setCode(QStringLiteral("transfers.removeMode"), kRemoveModes, mode, getTransfersRemoveMode());
}
quint64 Settings::getTransfersIterationToken() {
    return get(QStringLiteral("transfers.iterationToken"), 0).toULongLong();
}
void Settings::setTransfersIterationToken(quint64 token) { set(QStringLiteral("transfers.iterationToken"), token); }

// ---- retries ----

bool Settings::getRetryEnable() { return get(QStringLiteral("retry.enable"), true).toBool(); }
void Settings::setRetryEnable(bool on) { setIfDifferent(QStringLiteral("retry.enable"), on, getRetryEnable()); }
uint Settings::getRetryAttempts() { return retryValue(QStringLiteral("retry.attempts"), 3); }
void Settings::setRetryAttempts(uint count) {
    setRetryValue(QStringLiteral("retry.attempts"), count, getRetryAttempts());
}
uint Settings::getRetryInterval() { return retryValue(QStringLiteral("retry.interval"), 30); }
void Settings::setRetryInterval(uint interval) {
    setRetryValue(QStringLiteral("retry.interval"), interval, getRetryInterval());
}
int Settings::getRetryUnit() { return codeOf(QStringLiteral("retry.unit"), kRetryUnits, Seconds); }
void Settings::setRetryUnit(int unit) { setCode(QStringLiteral("retry.unit"), kRetryUnits, unit, getRetryUnit()); }

// ---- downloads and accounts ----

QString Settings::getDownloadsDefaultDir() {
    const QString stored = get(QStringLiteral("downloads.defaultDir"), QString()).toString();
    if (!stored.isEmpty()) return stored;
    return QDir::fromNativeSeparators(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
}
void Settings::setDownloadsDefaultDir(const QString& dir) {
    setIfDifferent(QStringLiteral("downloads.defaultDir"), dir, getDownloadsDefaultDir());
}
QString Settings::getDownloadsLastSavedDir() {
    return get(QStringLiteral("downloads.lastSavedDir"), getDownloadsDefaultDir()).toString();
}
void Settings::setDownloadsLastSavedDir(const QString& dir) {
    setIfDifferent(QStringLiteral("downloads.lastSavedDir"), dir, getDownloadsLastSavedDir());
}
bool Settings::getDownloadsPromptForDir() { return get(QStringLiteral("downloads.promptForDir"), false).toBool(); }
void Settings::setDownloadsPromptForDir(bool on) {
    setIfDifferent(QStringLiteral("downloads.promptForDir"), on, getDownloadsPromptForDir());
}
QString Settings::getAccountsDefault() { return get(QStringLiteral("accounts.default"), QString()).toString(); }
void Settings::setAccountsDefault(const QString& id) { set(QStringLiteral("accounts.default"), id); }

// ---- log and platform ----

int Settings::getLoggingLevel() {
    const int level = get(QStringLiteral("logging.level"), 0).toInt();
    if (level < 0) return 0;
    return level > kMaxLoggingLevel ? kAboveMaxLoggingLevel : level;
}
void Settings::setLoggingLevel(int level) {
    auto settings = getSettings();
    settings->setValue(QStringLiteral("logging.level"), level);
    settings->store();
}
bool Settings::getPlatformLaunchOnStart() { return get(QStringLiteral("platform.launchOnStart"), false).toBool(); }
void Settings::setPlatformLaunchOnStart(bool on) {
    setIfDifferent(QStringLiteral("platform.launchOnStart"), on, getPlatformLaunchOnStart());
}

// ---- proxies ----

QString Settings::getProxyProvider() { return applyProxyProvider(); }
QString Settings::applyProxyProvider() {
    const QString key = QStringLiteral("proxy.provider");
    if (the().contains(key)) return get(key, QString()).toString();
    const bool manual =
        the().contains(QStringLiteral("proxy.http.host")) && the().contains(QStringLiteral("proxy.http.port"));
    const QString provider = manual ? QStringLiteral("manual") : QStringLiteral("system");
    set(key, provider);
    return provider;
}
void Settings::setProxyProvider(const QString& provider) {
    setIfDifferent(QStringLiteral("proxy.provider"), provider.trimmed(), getProxyProvider());
}
bool Settings::getProxyHttpUse() { return get(QStringLiteral("proxy.http.use"), false).toBool(); }
void Settings::setProxyHttpUse(bool on) { set(QStringLiteral("proxy.http.use"), on); }
QString Settings::getProxyHttpHost() { return trimmed(QStringLiteral("proxy.http.host")); }
void Settings::setProxyHttpHost(const QString& host) { set(QStringLiteral("proxy.http.host"), host.trimmed()); }
quint16 Settings::getProxyHttpPort() { return port(QStringLiteral("proxy.http.port")); }
void Settings::setProxyHttpPort(int port) { set(QStringLiteral("proxy.http.port"), port); }
QString Settings::getProxyHttpUser() { return trimmed(QStringLiteral("proxy.http.user")); }
void Settings::setProxyHttpUser(const QString& user) { set(QStringLiteral("proxy.http.user"), user.trimmed()); }
QString Settings::getProxyHttpPassword() { return trimmed(kHttpPasswordKey); }
void Settings::setHttpProxyPassword(const QString& password) { set(kHttpPasswordKey, password.trimmed()); }

bool Settings::getProxyDrexUse() { return get(QStringLiteral("proxy.drex.use"), false).toBool(); }
void Settings::setProxyDrexUse(bool on) { set(QStringLiteral("proxy.drex.use"), on); }
QString Settings::getProxyDrexHost() { return getDrexProxyAddress(); }
void Settings::setProxyDrexHost(const QString& host) { set(QStringLiteral("proxy.drex.host"), host.trimmed()); }
quint16 Settings::getProxyDrexPort() { return port(QStringLiteral("proxy.drex.port")); }
void Settings::setProxyDrexPort(int port) { set(QStringLiteral("proxy.drex.port"), port); }
int Settings::getProxyDrexType() { return get(QStringLiteral("proxy.drex.type"), 0).toInt(); }
void Settings::setProxyDrexType(int type) { set(QStringLiteral("proxy.drex.type"), type); }
QString Settings::getProxyDrexUser() { return trimmed(QStringLiteral("proxy.drex.user")); }
void Settings::setProxyDrexUser(const QString& user) { set(QStringLiteral("proxy.drex.user"), user.trimmed()); }
QString Settings::getProxyDrexPassword() { return trimmed(kDrexPasswordKey); }
void Settings::setDrexProxyPassword(const QString& password) { set(kDrexPasswordKey, password.trimmed()); }

QString Settings::getDrexProxyScheme() {
    return getProxyDrexType() == kSecureDrexType ? QStringLiteral("dnats://") : QStringLiteral("dnat://");
}
QString Settings::getDrexProxyAddress() {
    const QString host = trimmed(QStringLiteral("proxy.drex.host"));
    if (host.isEmpty() || host.startsWith(QLatin1String("http://")) || host.startsWith(QLatin1String("https://")))
        return host;
    return QStringLiteral("https://") + host;
}
QString Settings::getDrexProxyHostName() {
    const Tavela::Http::HttpUrl url(getDrexProxyAddress().toStdString());
    return QString::fromStdString(url.getHost());
}

// ---- rate limits ----

double Settings::getConnectionLimitDownload() { return rateLimit(QStringLiteral("connection.limit.download")); }
void Settings::setConnectionLimitDownload(double l) { setRateLimit(QStringLiteral("connection.limit.download"), l); }
double Settings::getConnectionLimitUpload() { return rateLimit(QStringLiteral("connection.limit.upload")); }
void Settings::setConnectionLimitUpload(double l) { setRateLimit(QStringLiteral("connection.limit.upload"), l); }
double Settings::getConnectionLimitBgDownload() { return rateLimit(QStringLiteral("connection.limit.bgDownload")); }
void Settings::setConnectionLimitBgDownload(double l) {
    setRateLimit(QStringLiteral("connection.limit.bgDownload"), l);
}
double Settings::getConnectionLimitBgUpload() { return rateLimit(QStringLiteral("connection.limit.bgUpload")); }
void Settings::setConnectionLimitBgUpload(double l) { setRateLimit(QStringLiteral("connection.limit.bgUpload"), l); }

int Settings::getConnectionLimitDownloadUnit() {
    return codeOf(QStringLiteral("connection.limit.downloadUnit"), kRateUnits, Mbps);
}
void Settings::setConnectionLimitDownloadUnit(int unit) {
    setCode(QStringLiteral("connection.limit.downloadUnit"), kRateUnits, unit, -1);
}
int Settings::getConnectionLimitUploadUnit() {
    return codeOf(QStringLiteral("connection.limit.uploadUnit"), kRateUnits, Mbps);
}
void Settings::setConnectionLimitUploadUnit(int unit) {
    setCode(QStringLiteral("connection.limit.uploadUnit"), kRateUnits, unit, -1);
}
int Settings::getConnectionLimitBgDownloadUnit() {
    return codeOf(QStringLiteral("connection.limit.bgDownloadUnit"), kRateUnits, Mbps);
}
void Settings::setConnectionLimitBgDownloadUnit(int unit) {
    setCode(QStringLiteral("connection.limit.bgDownloadUnit"), kRateUnits, unit, -1);
}
int Settings::getConnectionLimitBgUploadUnit() {
    return codeOf(QStringLiteral("connection.limit.bgUploadUnit"), kRateUnits, Mbps);
}
void Settings::setConnectionLimitBgUploadUnit(int unit) {
    setCode(QStringLiteral("connection.limit.bgUploadUnit"), kRateUnits, unit, -1);
}

bool Settings::getConnectionLimitDownloadEnable() {
    return get(QStringLiteral("connection.limit.download.enable"), false).toBool();
}
void Settings::setConnectionLimitDownloadEnable(bool on) {
    set(QStringLiteral("connection.limit.download.enable"), on);
}
bool Settings::getConnectionLimitUploadEnable() {
    return get(QStringLiteral("connection.limit.upload.enable"), false).toBool();
}
void Settings::setConnectionLimitUploadEnable(bool on) { set(QStringLiteral("connection.limit.upload.enable"), on); }
bool Settings::getConnectionLimitBgDownloadEnable() {
    return get(QStringLiteral("connection.limit.bgDownload.enable"), false).toBool();
}
void Settings::setConnectionLimitBgDownloadEnable(bool on) {
    set(QStringLiteral("connection.limit.bgDownload.enable"), on);
}
bool Settings::getConnectionLimitBgUploadEnable() {
    return get(QStringLiteral("connection.limit.bgUpload.enable"), false).toBool();
}
void Settings::setConnectionLimitBgUploadEnable(bool on) {
    set(QStringLiteral("connection.limit.bgUpload.enable"), on);
}

quint64 Settings::getConnectionLimitDownloadBps() {
    return toBps(getConnectionLimitDownload(), getConnectionLimitDownloadUnit());
}
quint64 Settings::getConnectionLimitUploadBps() {
    return toBps(getConnectionLimitUpload(), getConnectionLimitUploadUnit());
}
quint64 Settings::getConnectionLimitBgDownloadBps() {
    return toBps(getConnectionLimitBgDownload(), getConnectionLimitBgDownloadUnit());
}
quint64 Settings::getConnectionLimitBgUploadBps() {
    return toBps(getConnectionLimitBgUpload(), getConnectionLimitBgUploadUnit());
}
quint64 Settings::getConnectionLimitBgDownloadKbps() {
    return getConnectionLimitBgDownloadEnable() ? getConnectionLimitBgDownloadBps() / 1000u : 0;
}
quint64 Settings::getConnectionLimitBgUploadKbps() {
    return getConnectionLimitBgUploadEnable() ? getConnectionLimitBgUploadBps() / 1000u : 0;
}

// ---- remote file system ----

int Settings::getFsListLimit() {
    const int stored = get(QStringLiteral("fs.list.limit"), 0).toInt();
    return stored == 0 ? kListLimitDefault : std::clamp(stored, kListLimitLow, kListLimitHigh);
}
void Settings::setFsListLimit(int limit) {
    set(QStringLiteral("fs.list.limit"), std::clamp(limit, kListLimitLow, kListLimitHigh));
}

// ---- local API: web pages that may open the package dialogs ----

namespace {
QStringList cleanOrigins(const QStringList& origins) {
    QStringList out;
    for (const QString& origin : origins) {
        const QString trimmed = origin.trimmed();
        if (!trimmed.isEmpty()) out.append(trimmed);
    }
    return out;
}
}  // namespace

QStringList Settings::getApiAllowedOrigins() {
    return cleanOrigins(get(QStringLiteral("api.allowedOrigins"), QStringList()).toStringList());
}
void Settings::setApiAllowedOrigins(const QStringList& origins) {
    set(QStringLiteral("api.allowedOrigins"), cleanOrigins(origins));
}
// ---- end local API block ----

QStringList Settings::nodeHostAllowList() {
    QStringList hosts;
    for (const QString& host : get(QStringLiteral("security.nodeHosts"), QStringList()).toStringList())
        if (!host.trimmed().isEmpty()) hosts.append(host.trimmed().toLower());
    return hosts;
}
void Settings::setNodeHostAllowList(const QStringList& hosts) { set(QStringLiteral("security.nodeHosts"), hosts); }

// ---- host profiles ----

bool Settings::hasHostProfile(const QString& url) { return value(kHostProfiles).toMap().contains(hostOf(url)); }

bool Settings::isHostProfileSet(const QString& url) {
    return value(kHostProfiles).toMap().value(hostOf(url), false).toBool();
}

void Settings::setSecurityHostProfile(const QString& url, bool proceed) {
    QVariantMap profiles = value(kHostProfiles).toMap();
    profiles.insert(hostOf(url), proceed);
    setValue(kHostProfiles, profiles);
    store();
}

void Settings::removeHostProfile(const QString& url) {
    QVariantMap profiles = value(kHostProfiles).toMap();
    profiles.remove(hostOf(url));
    setValue(kHostProfiles, profiles);
    store();
}

}  // namespace Core
