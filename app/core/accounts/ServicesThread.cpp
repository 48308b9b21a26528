// Service discovery and the storage test of one account (see ServicesThread.h).
#include "ServicesThread.h"

#include <QUrl>

#include "ApplicationBase.h"
#include "CrateoServices.h"
#include "CredentialOrigin.h"
#include "FilesServices.h"
#include "HttpUrl.h"
#include "NodeApi.h"
#include "SsoAdapter.h"
#include "model/ConnectionInfo.h"
#include "model/Exceptions.h"
#include "model/NodeBrowseRequest.h"
#include "qk/Localisation.h"
#include "qk/syndication/AtomLoader.h"

namespace Core {

namespace {

constexpr int kUnauthorized = 401;
constexpr int kPasswordExpired = 425;
const QString kNode = QStringLiteral("node");
const QString kPackage = QStringLiteral("package");
const QString kVersion2 = QStringLiteral("2");
const QString kCrateoPath = QStringLiteral("/tavela/crateo");

QString servicesLocalised(const char* key) { return QString::fromStdString(TVLOCAL::format("%s", key)); }

// The credential test of the package-access service; *status and *message
// say how it failed.
bool testPackageAccess(const QString& host, const QString& url, const QString& user, const QString& password,
                       const QString& token, int* status, QString* message) {
    QMap<QString, QString> headers;
    ApplicationBase* app = ApplicationBase::instance();
    if (app) headers.insert(QStringLiteral("User-Agent"), app->userAgent());
    const bool own = Tavela::Http::mayCarryCredentials(Tavela::Http::HttpUrl(host.trimmed().toStdString()),
                                                       Tavela::Http::HttpUrl(url.toStdString()));
    if (!own && !url.isEmpty()) {
        // The address comes from the server's document: it gets no secrets
        // unless it is the account's own origin.
        logWarning(QStringLiteral("Credentials withheld from the package-access test at %1://%2 (not the account's "
                                  "server)")
                       .arg(QUrl(url).scheme(), QUrl(url).host()));
        return Qk::Syndication::AtomLoader::testCredentials(QUrl(url), QString(), QString(), QString(), headers, status,
                                                            message);
    }
    return Qk::Syndication::AtomLoader::testCredentials(QUrl(url), user, password, token, headers, status, message);
}

}  // namespace

ServicesThread::ServicesThread(const QVariantMap& account, QObject* parent) : AccountCheck(account, parent) {}

ServicesThread::~ServicesThread() = default;

NodeApiCaps ServicesThread::queryCapabilities() {
    NodeApi api;
    const int hostType = account().ssoHostType();
    const NodeApiCaps caps =
        api.capabilities(host(), user(), password(), ssoToken(), hostType, QString(), account().ssoTenantId());
    setNodeApiCaps(caps);
    account().setNodeServices(caps.toVariantMap());
    return caps;
}

void ServicesThread::work() {
    // A failure's code: the server's status, or 0 when it could not be
    // reached at all, which is a failure all the same.
    int nodeFailure = 0;
    int packageFailure = 0;
    bool nodeFailed = false;
    bool packageFailed = false;

    // Step 1: the cloud Files service.
    if (account().authenticationType() == AccountProperties::kOAuth && SsoAdapter::isCloudFilesHost(host())) {
        try {
            const FilesServiceDiscovery files = getFilesServices()->getFilesServiceDiscovery(host(), ssoToken());
            setFilesServiceDiscovery(files);
            SsoAdapter::HostType type = SsoAdapter::None;
            QString url;
            if (SsoAdapter::probeCloudFiles(host(), type, url) && !files.isEmpty()) {
                logInfo(QStringLiteral("Files service found for host: %1").arg(host()));
                return;
            }
        } catch (const Exception& e) {
            const QString text = QStringLiteral("Failed to detect Tavela on Cloud API. Code: %1, message: %2")
                                     .arg(e.code())
                                     .arg(e.message());
            logDebug(text);
            setErrorString(text);
        } catch (const std::exception& e) {
            setErrorString(QStringLiteral("Failed to detect Tavela on Cloud API: %1").arg(QString::fromUtf8(e.what())));
        }
    }

    // Step 2: the Node API.
    try {
        queryCapabilities();
    } catch (const Exception& e) {
        if (e.code() == kStopCode) return;
        logDebug(QStringLiteral("Node API V2 not found. Code: %1, message: %2. Trying crateo next.")
                     .arg(e.code())
                     .arg(e.message()));
        nodeFailure = e.code();
        nodeFailed = true;
    } catch (const std::exception& e) {
        setErrorString(QStringLiteral("Failed to detect Node API V2: %1").arg(QString::fromUtf8(e.what())));
        nodeFailed = true;
    }

    // Step 3: the package server, never for a directory-tenant host.
    if (account().ssoHostType() != SsoAdapter::Office365) {
        try {
            NodeApiCaps caps = nodeApiCaps();
            QString url = host();
            if (caps.findCapability(kNode, kVersion2).name.isEmpty()) url += kCrateoPath;
            const CrateoServiceDiscovery discovery =
                getCrateoServices()->getServiceDiscovery(url, user(), password(), ssoToken());
            setCrateoServiceDiscovery(discovery);
            if (!discovery.isEmpty()) {
                logInfo(QStringLiteral("Crateo service found for host: %1, user: %2").arg(url, user()));
                if (caps.findCapability(kPackage, kVersion2).name.isEmpty()) {
                    caps.addPackageApi(url);
                    setNodeApiCaps(caps);
                }
            }
            const QString access = discovery.value(CrateoServiceDiscovery::kPackageAccessType);
            int status = 0;
            QString message;
            if (!testPackageAccess(host(), access, user(), password(), ssoToken(), &status, &message)) {
                if (isDebugLogging())
                    logDebug(QStringLiteral("No Crateo service found. HTTP status: %1, message: %3")
                                 .arg(status)
                                 .arg(message));
                packageFailure = status;
                packageFailed = true;
            }
        } catch (const Exception& e) {
            logDebug(QStringLiteral("No Crateo service found. Code: %1, message: %2").arg(e.code()).arg(e.message()));
            packageFailure = e.code();
            packageFailed = true;
        }
    }

    // Evaluation.
    if (nodeFailure == kUnauthorized || packageFailure == kUnauthorized) {
        setErrorString(servicesLocalised("Invalid credentials."));
        logError(
            QStringLiteral("Service discovery failed. Invalid credentials for host: %1, user: %2").arg(host(), user()));
    } else if (packageFailure == kPasswordExpired) {
        setErrorString(servicesLocalised("Your password has expired. Please reset your password and try again."));
    } else if (nodeFailed && packageFailed) {
        const QString text =
            QStringLiteral("Service discovery failed. No services discovered for host: %1").arg(host());
        setErrorString(text);
        logError(text);
    }
}

StorageTestThread::~StorageTestThread() = default;

void StorageTestThread::work() {
    try {
        const NodeApiCaps caps = queryCapabilities();
        if (caps.findCapability(kNode, kVersion2).name.isEmpty()) {
            setErrorString(servicesLocalised("This server does not have node services for storage testing."));
            return;
        }
        logInfo(QStringLiteral("Node API V2 found for host: %1, user: %2").arg(host(), user()));
        logInfo(QStringLiteral("Testing storage..."));
        tavelamirra::ConnectionInfo connection = tavelamirra::ConnectionInfo::fromAccount(account());
        connection.application = caps.application();

        NodeBrowseRequest request;
        request.setPath(QStringLiteral("/"));
        request.setSort(NodeBrowseRequest::SortByPath);
        request.setCount(NodeBrowseRequest::kDefaultCount);
        request.setStorageRoot(account().storageUrl());
        const NodeBrowseResponse response = NodeApi::browse(connection, request);
        if (response.hasError()) {
            const QString text =
                QStringLiteral("%1 %2").arg(servicesLocalised("Storage validation failed."), response.errorText());
            setErrorString(text);
            logError(QStringLiteral("Storage test failed for host: %1, user: %2: %3").arg(host(), user(), text));
            return;
        }
        logInfo(QStringLiteral("Storage valid for host: %1, user: %2").arg(host(), user()));
    } catch (const Exception& e) {
        const QString full = e.toString();
        if (full.contains(QLatin1String("Invalid")))
            setErrorString(servicesLocalised("This server requires a valid storage configuration."));
        else
            setErrorString(
                QStringLiteral("%1 %2").arg(servicesLocalised("The server returned the following error:"), full));
        logError(QStringLiteral("The server returned the following error: %1").arg(full));
    }
}

void installAccountChecks() {
    setAccountCheckFactory([](AccountCheck::Kind kind, const QVariantMap& account) -> AccountCheck* {
        if (kind == AccountCheck::Kind::Storage) return new StorageTestThread(account);
        return new ServicesThread(account);
    });
}

}  // namespace Core

#include "moc_ServicesThread.cpp"
