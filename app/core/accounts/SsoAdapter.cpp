// Sign-on host detection and the process's sign-on adapter (see SsoAdapter.h).
#include "SsoAdapter.h"

#include <QDomDocument>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include "FilesServices.h"
#include "HttpUrl.h"
#include "Registry.h"
#include "Settings.h"
#include "model/Account.h"
#include "model/Exceptions.h"
#include "qk/Localisation.h"
#include "qk/QkHttpClient.h"

namespace Core {

const QString SsoAdapter::kAuthorityUrlKey = QStringLiteral("sso.authorityUrl");
const QString SsoAdapter::kDefaultAuthorityUrl = QStringLiteral("https://login.tavela-cloud.example/");
const QString SsoAdapter::kSamlLoginServiceType = QStringLiteral("http://schemas.crateo.example/srv/auth/saml/login");
const QString SsoAdapter::kTenantHostSuffix = QStringLiteral(".sites.tavela-cloud.example");
const QString SsoAdapter::kTenantDomainSuffix = QStringLiteral(".tenants.tavela-cloud.example");
const QString SsoAdapter::kRedirectUri = QStringLiteral("https://drive.tavela-cloud.example/sso/callback");
const QString SsoAdapter::kApplicationId = QStringLiteral("5f0c8e2a-3b71-4d96-a2e4-9c1b7d0f6e38");
const QString SsoAdapter::kResourceUri = QStringLiteral("https://api.tavela-cloud.example/");

namespace {

using Qk::Net::Http::HttpClient;
using Qk::Net::Http::HttpContext;

constexpr int kStatusOk = 200;
constexpr int kStatusFound = 302;
constexpr int kLastRedirectLike = 300;

// The application family's code of input refused as invalid.
constexpr int kInvalidInput = 2;
// The ports an address may name.
constexpr int kLowestPort = 1;
constexpr int kHighestPort = 65535;

const QString kHttp = QStringLiteral("http://");
const QString kHttps = QStringLiteral("https://");
const QString kJson = QStringLiteral("application/json");

// One request of a probe, without credentials: the body when the status is
// 200 and the answer came whole, else empty.
QString fetch(const QString& url, bool post, const QMap<QString, QString>& headers) {
    HttpContext context;
    context.url = QUrl(url, QUrl::TolerantMode);
    context.headers = headers;
    HttpClient client;
    int status = 0;
    QString error;
    const auto request = client.toHttpRequest(context);
    const QString body = post ? client.post(request, &status, &error) : client.get(request, &status, &error);
    // An answer cut off on its way still carries its 200.
    return status == kStatusOk && error.isEmpty() ? body : QString();
}

// Why no request can be sent to the address (localised), or empty when one
// can. The address comes from the user, and the transport would name
// neither cause: port 0 fails as a connection nothing accepted, and an
// address the request's URL parsing rejects (a port above the range among
// them) reaches the transport as an empty URL.
QString addressProblem(const QString& address) {
    const Tavela::Http::HttpUrl parsed(address.toStdString());
    // The record's port number is 0 for any text that is not a port.
    if (!parsed.getPortText().empty() && parsed.getPort() < kLowestPort)
        return QString::fromStdString(
            TVLOCAL::format("Server port is invalid. Valid range is %d to %d.", kLowestPort, kHighestPort));
    const QUrl url(address, QUrl::TolerantMode);
    if (!url.isValid() || url.host().isEmpty())
        return QString::fromStdString(TVLOCAL::format("Server address is invalid."));
    return QString();
}

// A JSON object text, or an empty object with *ok false.
QJsonObject jsonObject(const QString& text, bool* ok) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    *ok = !text.isEmpty() && error.error == QJsonParseError::NoError && doc.isObject();
    return *ok ? doc.object() : QJsonObject();
}

}  // namespace

// ---- test thread ----

SsoHostTestThread::SsoHostTestThread(SsoAdapter* adapter, const QString& accountId, const QString& host)
    : m_adapter(adapter), m_accountId(accountId), m_host(host) {}

SsoHostTestThread::~SsoHostTestThread() = default;

void SsoHostTestThread::setCancelled(bool cancelled) { m_cancelled.store(cancelled); }
void SsoHostTestThread::cancel() { setCancelled(true); }
bool SsoHostTestThread::isCancelled() const { return m_cancelled.load(); }

void SsoHostTestThread::run() {
    // Nothing may leave the thread's body: an escaping exception would end
    // the process.
    try {
        m_adapter->testSsoHost(m_accountId, m_host);
    } catch (const std::exception& e) {
        logError(QStringLiteral("SsoHostTestThread::run - %1").arg(QString::fromUtf8(e.what())));
        emit m_adapter->querySsoHostError(m_accountId, QStringLiteral("Failed to communicate with the host."));
    } catch (...) {
        logError(QStringLiteral("SsoHostTestThread::run - unknown failure"));
        emit m_adapter->querySsoHostError(m_accountId, QStringLiteral("Failed to communicate with the host."));
    }
}

// ---- adapter ----

SsoAdapter::SsoAdapter() : QObject(nullptr) {
    qRegisterMetaType<Core::SsoAdapter::HostType>("Core::SsoAdapter::HostType");
}

SsoAdapter::~SsoAdapter() {
    // A test calls this adapter until its end: wait for every one still
    // running (never for the calling thread itself).
    for (SsoHostTestThread* thread : m_threads) {
        disconnect(thread, nullptr, this, nullptr);
        if (thread == QThread::currentThread()) continue;
        thread->wait();
        delete thread;
    }
}

QString SsoAdapter::getToken(const QString&, int, const QString&) { return QString(); }
QString SsoAdapter::refreshToken(const QString&, int, bool) { return QString(); }
void SsoAdapter::deleteToken(const QString&) {}
bool SsoAdapter::accountExists(const QString&) { return false; }
QString SsoAdapter::authenticatedUserName(const QString&, int) { return QString(); }
bool SsoAdapter::renameAccount(const QString&, const QString&) { return false; }
bool SsoAdapter::isTokenExpired(const QString&) { return false; }

void SsoAdapter::querySsoHost(const SAccount& account) {
    if (!account || !account->properties()) {
        logError(QStringLiteral("SsoAdapter::querySsoHost - account is NULL."));
        emit querySsoHostError(QString(), QStringLiteral("Cannot query host, account is NULL."));
        return;
    }
    m_account = account;
    // The thread gets the account's id and host now, so an overlapping query
    // cannot change what an earlier test works on.
    auto* thread = new SsoHostTestThread(this, account->id(), account->properties()->host());
    m_threads.append(thread);
    m_current = thread;
    connect(thread, &QThread::finished, this, &SsoAdapter::onTestThreadFinished, Qt::QueuedConnection);
    thread->start(QThread::InheritPriority);
}

void SsoAdapter::onTestThreadFinished() {
    auto* thread = qobject_cast<SsoHostTestThread*>(sender());
    if (!thread || !m_threads.removeOne(thread)) return;
    thread->wait();
    delete thread;
}

void SsoAdapter::abortQuerySsoHostTest() {
    if (m_current) m_current->cancel();
    if (isDebugLogging()) logDebug(QStringLiteral("SsoAdapter::abortQuerySsoHostTest() - thread is aborted."));
}

void SsoAdapter::testSsoHost(const QString& accountId, const QString& host) {
    HostType type = None;
    QString url;
    try {
        const bool found = detectSsoHost(host, type, url);
        if (!found) {
            type = None;
            url.clear();
        }
        emit querySsoHostFinished(found, type, url);
    } catch (const ApplicationException& e) {
        // The address was refused before anything was sent: the message
        // says why.
        logError(QStringLiteral("The host address %1 was refused: %2").arg(host, e.message()));
        emit querySsoHostError(accountId, e.message());
    } catch (const Exception& e) {
        const QString text = QString::fromStdString(TVLOCAL::format("Failed to communicate with the host."));
        logError(QStringLiteral("The server returned the following error: %1").arg(e.toString()));
        emit querySsoHostError(accountId, text);
    }
}

bool SsoAdapter::detectSsoHost(const QString& hostText, HostType& type, QString& signInUrl) {
    type = None;
    QString host = hostText.toLower().trimmed();
    if (!host.isEmpty() && !host.startsWith(kHttp) && !host.startsWith(kHttps)) host.prepend(kHttps);
    // An empty text is left to the reachability check (it does not answer).
    const QString problem = host.isEmpty() ? QString() : addressProblem(host);
    if (!problem.isEmpty()) throw ApplicationException(kInvalidInput, problem);

    int status = 0;
    QString error;
    if (!HttpClient::isReachable(host, QUrl(), QString(), QString(), &status, &error))
        throw HttpException(status, error, QString());

    return probeCloudFiles(host, type, signInUrl) || probeCrateoSaml(host, type, signInUrl) ||
           probeShares2(host, type, signInUrl) || probeSharesSaml(host, type, signInUrl) ||
           probeOffice365(host, type, signInUrl);
}

bool SsoAdapter::isCloudFilesHost(const QString& url) {
    const QString host = QUrl(url, QUrl::TolerantMode).host().toLower().trimmed();
    if (host.isEmpty()) return false;
    for (const QString& suffix : FilesServices::cloudDomains())
        if (host.endsWith(suffix)) return true;
    return false;
}

bool SsoAdapter::probeCloudFiles(const QString& url, HostType& type, QString& signInUrl) {
    if (!isCloudFilesHost(url)) {
        type = None;
        return false;
    }
    type = Files;
    signInUrl = getFilesServices()->getOAuthUrl(url);
    return true;
}

QString SsoAdapter::fetchXrdsDocument(const QString& url) {
    return fetch(url + QStringLiteral("/tavela/crateo"), true,
                 {{QStringLiteral("Accept"), QStringLiteral("application/xrds+xml")}});
}

bool SsoAdapter::probeCrateoSaml(const QString& url, HostType& type, QString& signInUrl) {
    type = None;
    signInUrl.clear();
    const QString document = fetchXrdsDocument(url);
    if (document.isEmpty()) return false;
    QDomDocument dom(QStringLiteral("mydoc"));
    if (!dom.setContent(document, false)) return false;
    const QDomNodeList services = dom.elementsByTagName(QStringLiteral("Service"));
    for (int i = 0; i < services.size(); ++i) {
        const QDomElement service = services.at(i).toElement();
        // Only a service's first type names it.
        const QString first = service.firstChildElement(QStringLiteral("Type")).text();
        if (first.compare(kSamlLoginServiceType, Qt::CaseInsensitive) != 0) continue;
        signInUrl = service.firstChildElement(QStringLiteral("URI")).text();
        type = CrateoSaml;
        return true;
    }
    return false;
}

QString SsoAdapter::fetchNodeAppInfo(const QString& url) {
    return fetch(url + QStringLiteral("/node_api/app"), false,
                 {{QStringLiteral("Accept"), kJson}, {QStringLiteral("Content-type"), kJson}});
}

bool SsoAdapter::probeShares2(const QString& url, HostType& type, QString& signInUrl) {
    bool ok = false;
    const QJsonObject app = jsonObject(fetchNodeAppInfo(url), &ok);
    if (!ok || !app.contains(QStringLiteral("application")) || !app.contains(QStringLiteral("app_login_url")))
        return false;
    const QString login = app.value(QStringLiteral("app_login_url")).toString();
    if (login.isEmpty() || app.value(QStringLiteral("application")).toString() != QLatin1String("shares2"))
        return false;
    signInUrl = login;
    type = Shares2;
    return true;
}

bool SsoAdapter::probeSharesSaml(const QString& url, HostType& type, QString& signInUrl) {
    const QString login = url + QStringLiteral("/auth/saml/login");
    HttpContext context;
    context.url = QUrl(login, QUrl::TolerantMode);
    HttpClient client;
    int status = 0;
    QString error;
    client.get(client.toHttpRequest(context), &status, &error);
    const bool page = (status >= kStatusOk && status <= kLastRedirectLike) || status == kStatusFound;
    if (!page || !error.isEmpty()) return false;
    type = Shares;
    signInUrl = login;
    return true;
}

QString SsoAdapter::authorityUrl() {
    const QString url = getSettings()->value(kAuthorityUrlKey).toString().trimmed();
    return url.isEmpty() ? kDefaultAuthorityUrl : url;
}

QString SsoAdapter::fetchOpenIdConfiguration(const QString& url) {
    const QString host = QString::fromStdString(Tavela::Http::HttpUrl(url.toStdString()).getHost());
    if (!host.endsWith(kTenantHostSuffix)) return QString();
    const QString tenant = host.section(QLatin1Char('.'), 0, 0);
    return fetch(authorityUrl() + tenant + kTenantDomainSuffix + QStringLiteral("/.well-known/openid-configuration"),
                 false, {});
}

bool SsoAdapter::probeOffice365(const QString& url, HostType& type, QString& signInUrl) {
    bool ok = false;
    const QJsonObject config = jsonObject(fetchOpenIdConfiguration(url), &ok);
    if (!ok || !config.contains(QStringLiteral("authorization_endpoint"))) return false;
    const QString endpoint = config.value(QStringLiteral("authorization_endpoint")).toString();
    if (endpoint.isEmpty()) return false;
    signInUrl = endpoint + QStringLiteral("?response_type=code&redirect_uri=") + kRedirectUri +
                QStringLiteral("&client_id=") + kApplicationId + QStringLiteral("&resource=") + kResourceUri;
    type = Office365;
    return true;
}

}  // namespace Core

#include "moc_SsoAdapter.cpp"
