// The Node API client of the account checks and folder views (see NodeApi.h).
#include "NodeApi.h"

#include <QUrl>

#include "Registry.h"
#include "ServerRequests.h"
#include "Settings.h"
#include "SyncSetupCalls.h"
#include "model/Account.h"
#include "model/ConnectionInfo.h"
#include "model/CoreServices.h"
#include "model/Exceptions.h"
#include "qk/Localisation.h"

namespace Core {

// Turns credentials or a connection into JSON requests and hands back the parsed answers.
// capabilities() needs two of them: it fetches a discovery document, takes the node URL from it,
// then reads that node's information document and merges both into one record. The account
// overloads only unpack the account's properties and forward to the long forms. browse() and
// syncSetup() both go through post() and log on either side of it. Nothing is kept between calls.
const QString NodeApi::kTenantApiUrlKey = QStringLiteral("sso.tenantApiUrl");
const QString NodeApi::kDefaultTenantApiUrl = QStringLiteral("https://api.tavela-cloud.example/api/");

namespace {
constexpr int kNodeUrlMissing = 1;
const QString kNode = QStringLiteral("node");
const QString kVersion2 = QStringLiteral("2");
const QString kBrowsePath = QStringLiteral("/files/browse");
const QString kSyncSetupPath = QStringLiteral("/files/sync_setup");
const QString kApplication = QStringLiteral("application");
const QString kStorageRoot = QStringLiteral("storage_root");

// A fresh record of the document: reading into a used record would append
// its API entries a second time.
NodeApiCaps capsOf(const QVariantMap& document) {
    NodeApiCaps caps;
    caps.fromVariantMap(document);
    return caps;
}
}  // namespace

QString NodeApi::tenantApiUrl() {
    const QString url = getSettings()->value(kTenantApiUrlKey).toString().trimmed();
    // An empty or blank setting falls back to the default endpoint. A set value is used as it
    // stands, and capabilities() appends the tenant to it directly, so it has to end in a slash.
    return url.isEmpty() ? kDefaultTenantApiUrl : url;
}

QVariantMap NodeApi::info(const QString& url, const QString& user, const QString& password, const QString& token,
                          const QString& accessKey) {
    // The url must come without a trailing slash: one ending in "/node" asks for "/node/info", one
    // ending in "/node/" would ask for "/node//info".
    return processJsonRequest(user, password, token, QUrl(url + QStringLiteral("/info")), VerbGet, QByteArray(),
                              accessKey);
}

QVariantMap NodeApi::info(const Account& account) {
    const auto p = account.properties();
    return info(p->host(), p->effectiveUser(), p->password(), p->refreshSsoToken(false), QString());
}

NodeApiCaps NodeApi::capabilities(const QString& host, const QString& user, const QString& password,
                                  const QString& token, const int& ssoHostType, const QString& accessKey,
                                  const QString& tenant) {
    QString url;
    // The sign-on type picks the discovery location. For type 3 and the tenant "acme" with the
    // default endpoint, the path becomes "/api/acme/".
    if (ssoHostType == kSharesHostType)
        url = host + QStringLiteral("/node_api");
    else if (ssoHostType == kTenantHostType)
        url = tenantApiUrl() + tenant + QStringLiteral("/");
    else
        url = host + QStringLiteral("/");
    QVariantMap document = processJsonRequest(user, password, token, QUrl(url), VerbGet, QByteArray(), accessKey);
    QString nodeUrl = capsOf(document).findCapability(kNode, kVersion2).url;
    // Types 6 and 3 may leave the node URL out; for other types the lookup ends here, before a
    // second request is made.
    if (nodeUrl.isEmpty() && ssoHostType != kSharesHostType && ssoHostType != kTenantHostType)
        throw JsonException(kNodeUrlMissing, QString::fromStdString(TVLOCAL::format("Node V2 URL not found.")));
    // For the tenant "acme" the location ending in "/api/acme/" loses its slash, so info() asks
    // for "/api/acme/info".
    if (nodeUrl.isEmpty()) {
        // The discovery location is the node itself: its information
        // document lies below it, not at a bare "/info".
        nodeUrl = url;
        while (nodeUrl.endsWith(QLatin1Char('/'))) nodeUrl.chop(1);
    } else {
        // The document names where the credentials go next.
        tavelamirra::checkNodeUrl(nodeUrl, ssoHostType == kTenantHostType ? url : host);
    }
    // This sends the user, password and token to nodeUrl, so checkNodeUrl() has to come before it.
    // The access key is left out: only the discovery request carries it.
    const QVariantMap information = info(nodeUrl, user, password, token, QString());
    // insert() replaces, so where both documents hold a key, the node's information wins.
    for (auto it = information.constBegin(); it != information.constEnd(); ++it) document.insert(it.key(), it.value());
    return capsOf(document);
}

NodeApiCaps NodeApi::capabilities(const Account& account) {
    const auto p = account.properties();
    const int hostType = p->ssoHostType();
    return capabilities(p->host(), p->effectiveUser(), p->password(), p->refreshSsoToken(false), hostType, QString(),
                        p->ssoTenantId());
}

QVariantMap NodeApi::post(const tavelamirra::ConnectionInfo& connection, const QString& path, const QVariantMap& body) {
    const QByteArray json = writeJsonMap(body);
    // The path is joined without a separator: the connection's url must not end in a slash and the
    // path must begin with one.
    return processJsonRequest(connection.user, connection.password, connection.token, QUrl(connection.url + path),
                              VerbPost, json, connection.accessKey);
}

tavelamirra::SetupResponse NodeApi::syncSetup(const tavelamirra::ConnectionInfo& connection,
                                              const tavelamirra::SetupRequest& request) {
    // Only the log text is masked; the request sent below is the full one.
    if (isTraceLogging())
        logTrace(QStringLiteral("NodeApi::syncSetup() [SetupRequest=%1]").arg(tavelamirra::maskedJson(request)));
    tavelamirra::SetupResponse response;
    response.setData(post(connection, kSyncSetupPath, request.toVariantMap()));
    if (isTraceLogging())
        logTrace(QStringLiteral("NodeApi::syncSetup() [SetupResponse=%1]").arg(tavelamirra::maskedJson(response)));
    return response;
}

NodeBrowseResponse NodeApi::browse(const tavelamirra::ConnectionInfo& connection, const NodeBrowseRequest& request) {
    if (isDebugLogging()) {
        // The storage root of an outside storage carries its key as the
        // URL's password: the log gets the URL without it.
        NodeBrowseRequest shown = request;
        const QString root = request.value(kStorageRoot).toString();
        if (!root.isEmpty()) shown.setStorageRoot(QUrl(root).toString(QUrl::RemovePassword));
        logDebug(QStringLiteral("NodeApi::browse() > [host=%1 path=%2] NodeBrowseRequest[%3]")
                     .arg(connection.url, kBrowsePath, shown.toJsonString()));
    }
    QVariantMap answer = post(connection, kBrowsePath, request.toVariantMap());
    // Replaces an "application" the server may have sent, and has to happen before setData() reads
    // the map.
    answer.insert(kApplication, connection.application);
    NodeBrowseResponse response;
    response.setData(answer);
    if (isDebugLogging())
        logDebug(QStringLiteral("NodeApi::browse() < [NodeBrowseResponse=%1]").arg(response.toJsonString()));
    return response;
}

}  // namespace Core
