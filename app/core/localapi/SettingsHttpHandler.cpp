// The "/v5/settings" paths of the local API (see SettingsHttpHandler.h).
#include "SettingsHttpHandler.h"

#include <QRegularExpression>
#include <QUrl>

#include "HostKeyPins.h"
#include "HttpStatus.h"
#include "QVariantJson.h"
#include "Registry.h"
#include "Settings.h"
#include "SyncPaths.h"
#include "model/CoreServices.h"

namespace Core {

namespace {

using namespace HttpStatus;

const QString kSettingsGet = QStringLiteral("GET");
const QString kSettingsPost = QStringLiteral("POST");
const QString kHostProfiles = QStringLiteral("security.hostProfiles");
const QString kHostCertificates = QStringLiteral("security.hostCertificates");
// A certificate's SHA-256 as the clients pin it: 64 hexadecimal digits.
constexpr int kSha256HexLength = 64;
const QString kDefaultDir = QStringLiteral("downloads.defaultDir");
const QString kPromptForDir = QStringLiteral("downloads.promptForDir");
const QString kAllowedOrigins = QStringLiteral("api.allowedOrigins");

// The origin as a browser writes it in "Origin" (scheme "http" or "https",
// host, a port only when not the scheme's own), or empty when the text is
// not exactly that: an entry that a browser never sends would never match.
QString browserOrigin(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) return QString();
    if (url.host().isEmpty() || !url.userInfo().isEmpty() || !url.path().isEmpty() || url.hasQuery() ||
        url.hasFragment())
        return QString();
    const QString host = url.host().contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(url.host()) : url.host();
    QString origin = scheme + QStringLiteral("://") + host;
    if (url.port() >= 0) origin += QStringLiteral(":%1").arg(url.port());
    return origin == text ? origin : QString();
}

// The listed origins of the request's value (a list of texts, or one text);
// what is wrong with it is added to errors.
QStringList originsOf(const QVariant& value, QString* errors) {
    QStringList origins;
    QVariantList entries;
    if (value.type() == QVariant::String)
        entries.append(value);
    else if (value.type() == QVariant::List)
        entries = value.toList();
    else
        *errors += QStringLiteral("\"%1\" must be a list of origins.\n").arg(kAllowedOrigins);
    for (const QVariant& entry : entries) {
        const QString text = entry.type() == QVariant::String ? entry.toString().trimmed() : QString();
        if (browserOrigin(text).isEmpty()) {
            *errors += QStringLiteral(
                           "\"%1\" is not an origin (scheme, host and port as a browser sends them) in "
                           "\"%2\".\n")
                           .arg(entry.toString(), kAllowedOrigins);
            continue;
        }
        if (!origins.contains(text)) origins.append(text);
    }
    return origins;
}

// The pins of the request's value, host to lower-case SHA-256 ("" forgets
// the host's pin); what is wrong with it is added to errors. A pin that is
// no SHA-256 would never match a certificate and is refused.
QVariantMap pinsOf(const QVariant& value, QString* errors) {
    QVariantMap pins;
    if (value.type() != QVariant::Map || value.toMap().isEmpty()) {
        *errors += QStringLiteral("Error getting certificates map for key \"%1\"\n").arg(kHostCertificates);
        return pins;
    }
    const QVariantMap entries = value.toMap();
    for (auto it = entries.constBegin(); it != entries.constEnd(); ++it) {
        const QString pin = it.value().type() == QVariant::String ? it.value().toString().toLower() : QString();
        static const QRegularExpression sha256(QStringLiteral("^[0-9a-f]{%1}$").arg(kSha256HexLength));
        const bool forget = it.value().type() == QVariant::String && pin.isEmpty();
        if (it.key().isEmpty() || (!forget && !sha256.match(pin).hasMatch())) {
            *errors += QStringLiteral("\"%1\" is not a certificate's SHA-256 in \"%2\".\n")
                           .arg(it.value().toString(), kHostCertificates);
            continue;
        }
        pins.insert(it.key(), pin);
    }
    return pins;
}

// The SSH host keys the request forgets ("host:port" to ""); what is wrong
// with it is added to errors. A key is pinned only by a login that saw it,
// so a fingerprint here is refused rather than trusted.
QStringList forgottenHostKeysOf(const QVariant& value, QString* errors) {
    const QString key = tavelamirra::HostKeyPins::kSettingsKey;
    QStringList forgotten;
    if (value.type() != QVariant::Map || value.toMap().isEmpty()) {
        *errors += QStringLiteral("\"%1\" must map \"host:port\" to \"\" to forget its pinned key.\n").arg(key);
        return forgotten;
    }
    const QVariantMap entries = value.toMap();
    for (auto it = entries.constBegin(); it != entries.constEnd(); ++it) {
        if (it.key().isEmpty() || it.value().type() != QVariant::String || !it.value().toString().isEmpty()) {
            *errors +=
                QStringLiteral("\"%1\" in \"%2\": a pinned key can only be forgotten (\"\").\n").arg(it.key(), key);
            continue;
        }
        forgotten.append(it.key());
    }
    return forgotten;
}

tavelamirra::HostKeyPins hostKeyPins() {
    return tavelamirra::HostKeyPins(tavelamirra::SyncPaths::instance().stateFolder());
}

}  // namespace

SettingsHttpHandler::SettingsHttpHandler(QObject* parent) : HttpHandler(parent) {}

SettingsHttpHandler::~SettingsHttpHandler() = default;

HttpHandler::Route SettingsHttpHandler::route(const QString& method, const QString&) const {
    // The answers name proxy hosts and users, and POST changes where
    // downloads go: every request needs the key.
    return method == kSettingsGet || method == kSettingsPost ? keyed() : notFound();
}

void SettingsHttpHandler::processPath(QString method, QString path, QString requestString) {
    // The body may carry the key or a password, written in escapes too: the
    // line shows it as the handlers read it, secrets masked.
    logInfo(QStringLiteral("Settings request: %1 %2 %3").arg(method, shownText(path), shownBody(requestString)));
    if (method == kSettingsPost) {
        // A body that is no JSON object changes nothing and says why.
        QVariantMap request;
        const QString problem = parseObjectBody(requestString, &request);
        if (!problem.isEmpty()) {
            sendJson(QVariantMap(), kStatusBadRequest, problem, true);
            return;
        }
        applySettings(request);
        return;
    }
    if (method == kSettingsGet) {
        getSettings();
        return;
    }
    sendJson(QVariantMap(), kStatusNotFound, QString(), true);
}

QVariantMap SettingsHttpHandler::currentSettings() {
    QVariantMap map;
    map.insert(QStringLiteral("logging.level"), Settings::getLoggingLevel());
    map.insert(QStringLiteral("transfers.openOnBegin"), Settings::getTransfersOpenOnBegin());
    map.insert(QStringLiteral("transfers.closeOnComplete"), Settings::getTransfersCloseOnComplete());
    map.insert(QStringLiteral("transfers.queue"), Settings::getTransfersQueue());
    map.insert(QStringLiteral("transfers.maxConcurrent"), Settings::getTransfersMaxConcurrent());
    map.insert(QStringLiteral("transfers.iterationToken"),
               QVariant::fromValue<quint64>(Settings::getTransfersIterationToken()));
    map.insert(QStringLiteral("connection.limit.download"), Settings::getConnectionLimitDownload());
    map.insert(QStringLiteral("connection.limit.downloadUnit"), Settings::getConnectionLimitDownloadUnit());
    map.insert(QStringLiteral("connection.limit.upload"), Settings::getConnectionLimitUpload());
    map.insert(QStringLiteral("connection.limit.uploadUnit"), Settings::getConnectionLimitUploadUnit());
    map.insert(QStringLiteral("connection.limit.download.enable"), Settings::getConnectionLimitDownloadEnable());
    map.insert(QStringLiteral("connection.limit.upload.enable"), Settings::getConnectionLimitUploadEnable());
    map.insert(QStringLiteral("proxy.provider"), Settings::getProxyProvider());
    map.insert(QStringLiteral("proxy.http.host"), Settings::getProxyHttpHost());
    map.insert(QStringLiteral("proxy.http.port"), Settings::getProxyHttpPort());
    map.insert(QStringLiteral("proxy.http.user"), Settings::getProxyHttpUser());
    // Only whether a password is set: the password itself stays in the
    // password store.
    map.insert(Settings::kHttpPasswordKey, !Settings::getProxyHttpPassword().isEmpty());
    map.insert(QStringLiteral("proxy.http.use"), Settings::getProxyHttpUse());
    map.insert(QStringLiteral("proxy.drex.host"), Settings::getProxyDrexHost());
    map.insert(QStringLiteral("proxy.drex.port"), Settings::getProxyDrexPort());
    map.insert(QStringLiteral("proxy.drex.user"), Settings::getProxyDrexUser());
    map.insert(Settings::kDrexPasswordKey, !Settings::getProxyDrexPassword().isEmpty());
    map.insert(QStringLiteral("proxy.drex.use"), Settings::getProxyDrexUse());
    map.insert(QStringLiteral("proxy.drex.type"), Settings::getProxyDrexType());
    map.insert(QStringLiteral("platform.launchOnStart"), Settings::getPlatformLaunchOnStart());
    map.insert(kHostProfiles, Core::getSettings()->value(kHostProfiles));
    map.insert(kHostCertificates, Core::getSettings()->value(kHostCertificates).toMap());
    map.insert(kAllowedOrigins, Settings::getApiAllowedOrigins());
    QVariantMap hostKeys;
    const QMap<QString, QString> pins = hostKeyPins().all();
    for (auto it = pins.constBegin(); it != pins.constEnd(); ++it) hostKeys.insert(it.key(), it.value());
    map.insert(tavelamirra::HostKeyPins::kSettingsKey, hostKeys);
    return map;
}

void SettingsHttpHandler::getSettings() { sendJson(currentSettings(), kStatusOk, QString(), true); }

void SettingsHttpHandler::applySettings(const QVariantMap& request) {
    QString errors;
    for (auto it = request.constBegin(); it != request.constEnd(); ++it)
        if (it.key() != kHostProfiles && it.key() != kHostCertificates && it.key() != kDefaultDir &&
            it.key() != kPromptForDir && it.key() != kAllowedOrigins &&
            it.key() != tavelamirra::HostKeyPins::kSettingsKey &&
            // The request's own credential rides in the body as on every keyed path.
            it.key() != HttpHandler::kAuthorizationKey)
            errors += QStringLiteral("\"%1\" is not a valid settings key.\n").arg(it.key());
    const QVariantMap hosts = request.value(kHostProfiles).toMap();
    if (request.contains(kHostProfiles) && hosts.isEmpty())
        errors += QStringLiteral("Error getting hosts map for key \"%1\"\n").arg(kHostProfiles);
    const QVariantMap pins =
        request.contains(kHostCertificates) ? pinsOf(request.value(kHostCertificates), &errors) : QVariantMap();
    const QStringList origins =
        request.contains(kAllowedOrigins) ? originsOf(request.value(kAllowedOrigins), &errors) : QStringList();
    const QString hostKeysKey = tavelamirra::HostKeyPins::kSettingsKey;
    const QStringList forgotten =
        request.contains(hostKeysKey) ? forgottenHostKeysOf(request.value(hostKeysKey), &errors) : QStringList();
    // All or nothing: a refused request changes neither memory nor disk.
    if (!errors.isEmpty()) {
        sendJson(QVariantMap(), kStatusBadRequest, errors, true);
        return;
    }
    const QSharedPointer<Settings> settings = Core::getSettings();
    const Qk::Core::Error stored = settings->storeChanges([&] {
        if (request.contains(kHostCertificates) || request.contains(kHostProfiles)) {
            QVariantMap certificates = settings->value(kHostCertificates).toMap();
            for (auto it = pins.constBegin(); it != pins.constEnd(); ++it) {
                if (it.value().toString().isEmpty())
                    certificates.remove(it.key());
                else
                    certificates.insert(it.key(), it.value());
            }
            // A refused host keeps no accepted certificate.
            for (auto it = hosts.constBegin(); it != hosts.constEnd(); ++it)
                if (!it.value().toBool()) certificates.remove(it.key());
            settings->setValue(kHostCertificates, certificates);
        }
        for (auto it = hosts.constBegin(); it != hosts.constEnd(); ++it)
            settings->setSecurityHostProfile(it.key(), it.value().toBool());
        if (request.contains(kDefaultDir)) Settings::setDownloadsDefaultDir(request.value(kDefaultDir).toString());
        if (request.contains(kPromptForDir)) Settings::setDownloadsPromptForDir(request.value(kPromptForDir).toBool());
        if (request.contains(kAllowedOrigins)) Settings::setApiAllowedOrigins(origins);
    });
    // Not stored is not done: the settings read as before, and the caller
    // hears why.
    if (stored.code() != 0) {
        sendNotStored(QStringLiteral("settings"), stored);
        return;
    }
    // The pins live beside the sync state, not in the settings.
    tavelamirra::HostKeyPins hostKeys = hostKeyPins();
    for (const QString& hostPort : forgotten) {
        if (!hostKeys.forget(hostPort)) {
            sendJson(QVariantMap(), kStatusInternalError,
                     QStringLiteral("The pinned key of \"%1\" could not be forgotten.\n").arg(hostPort), true);
            return;
        }
        logInfo(QStringLiteral("Settings: forgot the pinned SSH host key of %1").arg(hostPort));
    }
    sendJson(QVariantMap(), kStatusOk, QString(), true);
}

Qk::Net::Http::IHandler* SettingsHttpHandlerFactory::create() { return new SettingsHttpHandler(); }

}  // namespace Core

#include "moc_SettingsHttpHandler.cpp"
