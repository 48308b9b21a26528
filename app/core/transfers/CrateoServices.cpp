// The package-exchange client (see CrateoServices.h).
#include "CrateoServices.h"

#include <QDomDocument>
#include <QUrl>

#include <algorithm>
#include <mutex>

#include "AccountManager.h"
#include "CrateoContact.h"
#include "FeedCheck.h"
#include "Registry.h"
#include "ServerRequests.h"
#include "Transfer.h"
#include "model/Account.h"
#include "model/CoreServices.h"
#include "model/CrateoSendRequest.h"
#include "model/DrexUrl.h"
#include "model/Exceptions.h"
#include "model/TransferProperties.h"
#include "qk/syndication/TokenLoader.h"

namespace Core {

const char* const kXrdsMediaType = "application/xrds+xml";
const char* const kPackageMediaType = "application/vnd.tavela.package+xml";

namespace {

constexpr int kXmlError = 3;
const QString kContactsSuffix = QStringLiteral("/@me/@all?format=xml");

std::mutex g_lock;  // guards the slots below
QSharedPointer<CrateoServices> g_services;
InboxPageLimitLookup g_pageLimitLookup;
FeedCheckMaker g_feedCheckMakers[2];  // by FeedKind

FeedCheckMaker& feedCheckMaker(FeedKind kind) { return g_feedCheckMakers[kind == FeedKind::Files ? 1 : 0]; }

int inboxPageLimit(const QString& accountId) {
    InboxPageLimitLookup lookup;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        lookup = g_pageLimitLookup;
    }
    return lookup ? lookup(accountId) : -1;
}

bool bySequence(const AtomEntry* a, const AtomEntry* b) {
    // An empty entry never sorts before another.
    if (!a) return false;
    if (!b) return true;
    return a->sequenceId() < b->sequenceId();
}

}  // namespace

void CrateoSendSetup::parseSubmitResponse(const QString& text) {
    QDomDocument document;
    if (!document.setContent(text, false)) throw ApplicationException(kXmlError, QString());
    const QDomElement root = document.documentElement();
    if (root.isNull() || root.tagName() != QLatin1String("package"))
        throw ApplicationException(kXmlError, QStringLiteral("Couldn't find package element"));
    const QDomElement id = root.firstChildElement(QStringLiteral("id"));
    if (!id.isNull()) packageId = id.text();
    const QDomElement link = root.firstChildElement(QStringLiteral("link"));
    if (!link.isNull()) transferUrl = link.attribute(QStringLiteral("href"));
}

QPointer<Transfer> CrateoSendSetup::createTransfer() const {
    std::unique_ptr<Tav::Drex::DrexUrl> url(Tav::Drex::DrexUrl::fromString(transferUrl));
    if (!url) {
        logError(QStringLiteral("Crateo Send Setup - URL not supported: %1").arg(transferUrl));
        return QPointer<Transfer>();
    }
    try {
        auto properties = std::make_shared<TransferProperties>();
        properties->parseInputUrl(transferUrl);
        properties->setId(packageId);
        properties->setAccountId(accountId);
        properties->setDestinationRoot(url->path() + QLatin1Char('/'));
        properties->setOperation(QStringLiteral("push"));
        properties->setPaths(package ? package->sources() : QVariantList());
        return QPointer<Transfer>(new Transfer(properties));
    } catch (const Exception& e) {
        logException(e);
    }
    return QPointer<Transfer>();
}

CrateoServices::CrateoServices(QObject* parent) : QObject(parent) {}

CrateoServices::~CrateoServices() = default;

QSharedPointer<FeedCheck> CrateoServices::createFeedProcessor() { return makeFeedCheck(FeedKind::PackageExchange); }

QPointer<Qk::Syndication::TokenLoader> CrateoServices::createTokenLoader() {
    return QPointer<Qk::Syndication::TokenLoader>(new Qk::Syndication::TokenLoader());
}

CrateoServiceDiscovery CrateoServices::getServiceDiscovery(const QString& url, const QString& user,
                                                           const QString& password, const QString& token) {
    CrateoServiceDiscovery discovery;
    RequestHeaders headers;
    headers.insert(QStringLiteral("Accept"), QString::fromLatin1(kXrdsMediaType));
    const QString answer =
        processXmlRequest(user, password, token, QUrl(url, QUrl::TolerantMode), VerbGet, QByteArray(), headers);
    discovery.fromXml(answer);
    return discovery;
}

CrateoServiceDiscovery CrateoServices::getServiceDiscovery(const SAccount& account) {
    if (!account || !account->properties()) return CrateoServiceDiscovery();
    const std::shared_ptr<AccountProperties> properties = account->properties();
    const QString token = properties->refreshSsoToken(false);
    const QString password = properties->password();
    const QString user = properties->effectiveUser();
    return getServiceDiscovery(properties->host(), user, password, token);
}

CrateoSendSetup CrateoServices::submitPackage(const SAccount& account,
                                              const QSharedPointer<CrateoSendRequest>& package) {
    CrateoSendSetup setup;
    setup.package = package;
    if (!account || !package) return setup;
    setup.accountId = account->id();
    const QString service = account->crateoServiceDiscovery().value(CrateoServiceDiscovery::kPackageSubmitType);
    RequestHeaders headers;
    headers.insert(QStringLiteral("Accept"), QString::fromLatin1(kPackageMediaType));
    headers.insert(QStringLiteral("Content-Type"), QString::fromLatin1(kPackageMediaType));
    const QString answer =
        processAccountXmlRequest(account, QUrl(service), VerbPost, package->toPackageXml().toUtf8(), headers);
    setup.parseSubmitResponse(answer);
    return setup;
}

QList<AtomEntry*> CrateoServices::getInboxPackages(const SAccount& account) { return getPackages(INBOX, account); }

QList<AtomEntry*> CrateoServices::getSentPackages(const SAccount& account) { return getPackages(SENT, account); }

QList<AtomEntry*> CrateoServices::getArchivedPackages(const SAccount& account) { return getPackages(ARCHIVE, account); }

QList<CrateoContact> CrateoServices::getContacts(const SAccount& account) {
    const CrateoServiceDiscovery discovery = account->crateoServiceDiscovery();
    const QString url = discovery.value(CrateoServiceDiscovery::kContactsType) + kContactsSuffix;
    const QString answer = processAccountXmlRequest(account, QUrl(url), VerbGet, QByteArray(), RequestHeaders());
    return CrateoContact::listFromXml(answer);
}

QList<AtomEntry*> CrateoServices::getPackages(FEED_TYPE type, SAccount account, long numPages) {
    if (!account || !account->properties()) return QList<AtomEntry*>();
    // Always the package-exchange processor, also when this object is the
    // Files services one.
    QSharedPointer<FeedCheck> processor = getCrateoServices()->createFeedProcessor();
    if (!processor) return QList<AtomEntry*>();

    QString feedUrl;
    switch (type) {
    case SENT: feedUrl = account->sentFeedUrl(); break;
    case ARCHIVE: feedUrl = account->archiveFeedUrl(); break;
    default: feedUrl = account->inboxFeedUrl(); break;
    }
    const std::shared_ptr<AccountProperties> properties = account->properties();
    const Qk::Net::Http::HttpContext context = accountHttpContext(*properties, feedUrl);
    const Tavela::Http::HttpRequest request = createHttpContext(context);

    long limit = numPages;
    if (limit == -1) limit = inboxPageLimit(account->id());

    QString error;
    QList<AtomEntry*> entries =
        processor->processFeed(request, QStringList(), 0, 0, 0, static_cast<int>(limit), &error);
    std::sort(entries.begin(), entries.end(), bySequence);
    return entries;
}

void setFeedCheckMaker(FeedKind kind, FeedCheckMaker maker) {
    std::lock_guard<std::mutex> hold(g_lock);
    feedCheckMaker(kind) = std::move(maker);
}

QSharedPointer<FeedCheck> makeFeedCheck(FeedKind kind) {
    FeedCheckMaker maker;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        maker = feedCheckMaker(kind);
    }
    return maker ? maker() : QSharedPointer<FeedCheck>();
}

void setInboxPageLimitLookup(InboxPageLimitLookup lookup) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_pageLimitLookup = std::move(lookup);
}

QSharedPointer<CrateoServices> getCrateoServices() {
    std::lock_guard<std::mutex> hold(g_lock);
    if (!g_services) {
        g_services = QSharedPointer<CrateoServices>(new CrateoServices());
        setReleaseStep(ReleaseStep::PackageServices, [] {
            QSharedPointer<CrateoServices> dropped;
            {
                std::lock_guard<std::mutex> hold(g_lock);
                dropped.swap(g_services);
            }
        });
    }
    return g_services;
}

}  // namespace Core

#include "moc_CrateoServices.cpp"
