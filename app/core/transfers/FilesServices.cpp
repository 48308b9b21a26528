// The cloud Files service client (see FilesServices.h).
#include "FilesServices.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QUrl>

#include "AuthError.h"
#include "FeedCheck.h"
#include "FilesApi.h"
#include "Registry.h"
#include "SerializationRegistry.h"
#include "ServiceContainer.h"
#include "Settings.h"
#include "model/CoreServices.h"

namespace Core {

const QString FilesServices::kOAuthUrl = QStringLiteral("OAUTH_URL");

namespace {

const QString kDomainsKey = QStringLiteral("files.cloudDomains");
const QString kClientIdKey = QStringLiteral("files.oauthClientId");
const QString kRedirectUriKey = QStringLiteral("files.oauthRedirectUri");
// 32 random bytes give a 43-character verifier, the shortest PKCE allows;
// 16 give a state nobody can guess.
constexpr int kVerifierBytes = 32;
constexpr int kStateBytes = 16;

std::mutex g_filesLock;  // guards g_filesServices
QSharedPointer<FilesServices> g_filesServices;

QString setting(const QString& key) { return getSettings()->value(key).toString().trimmed(); }

QByteArray randomText(int bytes) {
    QByteArray raw(bytes, Qt::Uninitialized);
    QRandomGenerator* source = QRandomGenerator::system();
    for (int i = 0; i < bytes; ++i) raw[i] = static_cast<char>(source->bounded(256));
    return raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QString encoded(const QString& value) { return QString::fromLatin1(QUrl::toPercentEncoding(value)); }

}  // namespace

FilesServices::FilesServices(QObject* parent)
    : CrateoServices(parent), m_api(Tavela::Foundation::ServiceLocator::resolveNamed<Tavela::Files::V2::FilesApi>()) {}

FilesServices::~FilesServices() = default;

QStringList FilesServices::cloudDomains() {
    const QVariant stored = getSettings()->value(kDomainsKey);
    const QStringList given =
        stored.type() == QVariant::String ? stored.toString().split(QLatin1Char(',')) : stored.toStringList();
    QStringList domains;
    for (const QString& entry : given) {
        const QString domain = entry.trimmed().toLower();
        // A suffix without its leading dot would let "evilfiles.example"
        // pass for an organisation of "files.example".
        if (domain.size() > 1 && domain.startsWith(QLatin1Char('.'))) domains.append(domain);
    }
    return domains;
}

bool FilesServices::analyseHost(const QString& hostUrl, QString* organization, QString* domain) {
    const QString host = QUrl(hostUrl, QUrl::TolerantMode).host().toLower().trimmed();
    bool cloud = false;
    for (const QString& suffix : cloudDomains())
        if (host.endsWith(suffix)) cloud = true;
    if (!cloud) return false;
    const QString org = host.split(QLatin1Char('.')).first();
    if (org.isEmpty()) return false;
    *organization = org;
    *domain = host.mid(org.size() + 1);
    return true;
}

QString FilesServices::getOrganization(const QString& hostUrl) {
    QString org, domain;
    return analyseHost(hostUrl, &org, &domain) ? org : QString();
}

QString FilesServices::getApiUrl(const QString& hostUrl) {
    QString org, domain;
    if (!analyseHost(hostUrl, &org, &domain)) return QString();
    return QStringLiteral("https://api.%1/api/v1").arg(domain);
}

QString FilesServices::getOAuthUrl(const QString& hostUrl) {
    QString org, domain;
    if (!analyseHost(hostUrl, &org, &domain)) return QString();
    const QString verifier = QString::fromLatin1(randomText(kVerifierBytes));
    const QString state = QString::fromLatin1(randomText(kStateBytes));
    const QString challenge =
        QString::fromLatin1(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256)
                                .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_verifiers.insert(state, verifier);
        m_order.append(state);
        while (m_order.size() > kMaxPendingAuthorizations) m_verifiers.remove(m_order.takeFirst());
    }
    return QStringLiteral(
               "https://api.%1/api/v1/oauth2/%2/authorize?response_type=code&client_id=%3&redirect_uri=%4"
               "&scope=%5&state=%6&code_challenge=%7&code_challenge_method=S256")
        .arg(domain, encoded(org), encoded(setting(kClientIdKey)), encoded(setting(kRedirectUriKey)),
             encoded(QStringLiteral("user:all")), state, challenge);
}

bool FilesServices::takeOAuthVerifier(const QString& state, QString* verifier) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (state.isEmpty() || !m_verifiers.contains(state)) return false;
    if (verifier) *verifier = m_verifiers.value(state);
    m_verifiers.remove(state);
    m_order.removeAll(state);
    return true;
}

FilesServiceDiscovery FilesServices::getFilesServiceDiscovery(const QString& hostUrl, const QString& token) {
    FilesServiceDiscovery discovery;
    discovery.addService(FilesServiceDiscovery::kApiUrl, getApiUrl(hostUrl));
    discovery.addService(kOAuthUrl, getOAuthUrl(hostUrl));
    discovery.addService(FilesServiceDiscovery::kClientId, setting(kClientIdKey));
    discovery.addService(FilesServiceDiscovery::kOrg, getOrganization(hostUrl));

    Tavela::Http::HttpRequest request(discovery.value(FilesServiceDiscovery::kApiUrl).toStdString());
    request.setBearerToken(token.toStdString());
    Tavela::Files::V2::SelfQuery query;
    query.addEmbed("default_workspace");
    const auto answer = m_api->getSelf(request, query);
    answer.checkStatus(std::string());
    discovery.addService(FilesServiceDiscovery::kSelfData,
                         QString::fromStdString(Tavela::Foundation::toJsonString(answer.item, false)));
    return discovery;
}

QSharedPointer<FeedCheck> FilesServices::createFeedProcessor() { return makeFeedCheck(FeedKind::Files); }

QSharedPointer<FilesServices> getFilesServices() {
    std::lock_guard<std::mutex> hold(g_filesLock);
    if (!g_filesServices) {
        g_filesServices = QSharedPointer<FilesServices>(new FilesServices());
        setReleaseStep(ReleaseStep::FilesServices, [] {
            QSharedPointer<FilesServices> dropped;
            {
                std::lock_guard<std::mutex> hold(g_filesLock);
                dropped.swap(g_filesServices);
            }
        });
    }
    return g_filesServices;
}

}  // namespace Core

#include "moc_FilesServices.cpp"
