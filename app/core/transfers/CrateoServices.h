// Core::CrateoServices: the program's client of package-exchange servers:
// the discovery document, the contact list, package submission and the
// upload transfer made from the answer, the inbox, sent and archived feeds,
// and the feed checks and token loaders the package inbox and the
// package downloads use. Core::CrateoSendSetup is what a submission gives
// back. Every exchange goes through the program's blocking request
// functions (ServerRequests.h), so account credentials travel only
// where the one origin rule allows.
//
// Thread rule: no state; every operation may run on any thread and blocks
// it for its requests. createTransfer runs on the thread that will own the
// transfer.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QString>

#include <functional>
#include <memory>

#include "IManager.h"
#include "model/ServiceDiscovery.h"
#include "qk/syndication/AtomEntry.h"

namespace Qk {
namespace Syndication {
class TokenLoader;
}  // namespace Syndication
}  // namespace Qk

namespace Core {

class Account;
class CrateoContact;
class CrateoSendRequest;
class FeedCheck;
class Transfer;

using SAccount = std::shared_ptr<Account>;
using AtomEntry = Qk::Syndication::AtomEntry;

// The media types of the exchange.
extern const char* const kXrdsMediaType;     // "application/xrds+xml"
extern const char* const kPackageMediaType;  // "application/vnd.tavela.package+xml"

class CrateoSendSetup {
public:
    // Reads the server's answer to a submission: the "id" and the first
    // "link"'s "href" of a "package" document. Text that is not XML throws
    // Core::ApplicationException 3 (its default text), another root throws
    // it with "Couldn't find package element"; nothing is changed then.
    void parseSubmitResponse(const QString& text);
    // The upload transfer of the package; null (with a log line) when the
    // transfer URL is no drex URL or the transfer cannot be made. The caller
    // owns the transfer.
    QPointer<Transfer> createTransfer() const;

    QString packageId;
    QString accountId;
    QString transferUrl;  // the drex URL of the upload
    QSharedPointer<CrateoSendRequest> package;
};

class CrateoServices : public QObject, public IManager {
    Q_OBJECT
    Q_INTERFACES(Core::IManager)
public:
    // Stored as an int, so that any number a caller passes through the
    // meta-object is a value of the type: those not listed read the inbox.
    enum FEED_TYPE : int { INBOX = 0, SENT = 1, ARCHIVE = 2 };
    Q_ENUM(FEED_TYPE)

    explicit CrateoServices(QObject* parent = nullptr);
    ~CrateoServices() override;

    void initialize() override {}
    void shutdown() override {}

    // The package-exchange feed check (FeedKind::PackageExchange).
    virtual QSharedPointer<FeedCheck> createFeedProcessor();
    virtual QPointer<Qk::Syndication::TokenLoader> createTokenLoader();
    // GET of the URL with "Accept: application/xrds+xml", read as XRDS.
    virtual CrateoServiceDiscovery getServiceDiscovery(const QString& url, const QString& user, const QString& password,
                                                       const QString& token);
    // The same for the account's host and credentials; empty for no account.
    virtual CrateoServiceDiscovery getServiceDiscovery(const SAccount& account);
    // POSTs the package's document to the account's submission service.
    // Without account or package nothing is sent and the empty record comes
    // back (with the package).
    virtual CrateoSendSetup submitPackage(const SAccount& account, const QSharedPointer<CrateoSendRequest>& package);
    virtual QList<AtomEntry*> getInboxPackages(const SAccount& account);
    virtual QList<AtomEntry*> getSentPackages(const SAccount& account);
    virtual QList<AtomEntry*> getArchivedPackages(const SAccount& account);
    // The account's contacts from its contact service (account required).
    virtual QList<CrateoContact> getContacts(const SAccount& account);

protected slots:
    // The entries of the feed of that type (any other value reads the
    // inbox), sorted by sequence id; the caller owns them. A page limit of
    // -1 takes the account's inbox task's "view_max_packages" when it has a
    // task. Empty for no account, without any request.
    virtual QList<AtomEntry*> getPackages(FEED_TYPE type, SAccount account, long numPages = -1);
};

// The page limit of the account's package-inbox task ("view_max_packages"),
// or -1 when it has none; the package-inbox manager installs it when it is
// made (an empty function removes it).
using InboxPageLimitLookup = std::function<int(const QString& accountId)>;
void setInboxPageLimitLookup(InboxPageLimitLookup lookup);

// The feed checks the clients make, by kind: those of ../accounts
// (Core::FeedProcessor, Core::FilesFeedProcessor), which
// FeedProcessor::install sets here. A kind without a maker makes none (null).
enum class FeedKind { PackageExchange, Files };
using FeedCheckMaker = std::function<QSharedPointer<FeedCheck>()>;
void setFeedCheckMaker(FeedKind kind, FeedCheckMaker maker);
QSharedPointer<FeedCheck> makeFeedCheck(FeedKind kind);

// The process's package-exchange client, made on first use.
QSharedPointer<CrateoServices> getCrateoServices();

}  // namespace Core
