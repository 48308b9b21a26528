// The package-exchange client against the API stand-in: discovery with its
// Accept header, contacts from the contact service, package submission
// with its headers and document, the answer read into the send record and
// turned into the upload transfer, and the feed road (paging, sorting by
// sequence id, the page limit from the inbox task, the feed types).
#include <gtest/gtest.h>

#include <QSharedPointer>

#include <string>

#include "AccountManager.h"
#include "ApiStub.h"
#include "CrateoServices.h"
#include "FeedCheck.h"
#include "HttpClient.h"
#include "ServiceContainer.h"
#include "StubClientServices.h"
#include "StubbedAppFixture.h"
#include "model/CrateoSendRequest.h"
#include "model/Exceptions.h"
#include "qk/syndication/TokenLoader.h"
#include "transfers/CrateoContact.h"
#include "transfers/Transfer.h"

using Core::CrateoServiceDiscovery;
using Core::CrateoServices;
using Qk::Syndication::AtomEntry;
using Tavela::Testing::ApiStub;

namespace {

const std::string kAtom = "http://www.w3.org/2005/Atom";

std::string entry(int sequence, const std::string& id) {
    return "<entry><id>" + id + "</id><title>Package " + id + "</title><published>2024-01-0" +
           std::to_string(sequence % 9 + 1) + "T10:00:00Z</published><sequence_id>" + std::to_string(sequence) +
           "</sequence_id></entry>";
}

std::string feed(const std::string& entries) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<feed xmlns=\"" + kAtom + "\"><title>Inbox</title>" + entries +
           "</feed>";
}

std::string xrds(const std::string& base) {
    return "<?xml version=\"1.0\"?><xrds:XRDS xmlns:xrds=\"xri://$xrds\" xmlns=\"xri://$xrd*($v*2.0)\"><XRD>"
           "<Service><Type>" +
           CrateoServiceDiscovery::kPackageSubmitType.toStdString() + "</Type><URI>" + base +
           "/srv/pkgsubmit</URI></Service><Service><Type>" + CrateoServiceDiscovery::kContactsType.toStdString() +
           "</Type><URI>" + base + "/contacts</URI></Service></XRD></xrds:XRDS>";
}

QStringList sequences(const QList<AtomEntry*>& entries) {
    QStringList out;
    for (const AtomEntry* e : entries) out.append(QString::number(e->sequenceId()));
    return out;
}

class CrateoServicesTest : public StubbedAppFixture {
protected:
    void SetUp() override {
        StubbedAppFixture::SetUp();
        services = Core::getCrateoServices();
    }
    void TearDown() override {
        Core::setInboxPageLimitLookup(nullptr);
        services.reset();
        AppFixture::TearDown();
    }

    static QString base() { return QString::fromStdString(stub->baseUrl()); }

    // An account on the stand-in whose discovery names its services there.
    Core::SAccount account() {
        Core::SAccount a = Core::AccountManager::createAccount(QStringLiteral("Pkg"), base(), QStringLiteral("alice"),
                                                               QStringLiteral("pw"));
        CrateoServiceDiscovery discovery;
        discovery.fromVariantMap(QVariantMap{{CrateoServiceDiscovery::kPackageAccessType, base() + "/feeds/inbox"},
                                             {CrateoServiceDiscovery::kPackageSubmitType, base() + "/srv/pkgsubmit"},
                                             {CrateoServiceDiscovery::kContactsType, base() + "/contacts"}});
        a->setCrateoServiceDiscovery(discovery);
        return a;
    }

    QList<AtomEntry*> packages(int type, const Core::SAccount& a, long limit = -1) {
        QList<AtomEntry*> out;
        const bool called = QMetaObject::invokeMethod(
            services.data(), "getPackages", Qt::DirectConnection, Q_RETURN_ARG(QList<AtomEntry*>, out),
            Q_ARG(FEED_TYPE, static_cast<CrateoServices::FEED_TYPE>(type)), Q_ARG(SAccount, a), Q_ARG(long, limit));
        EXPECT_TRUE(called);
        return out;
    }

    using FEED_TYPE = CrateoServices::FEED_TYPE;
    using SAccount = Core::SAccount;

    QSharedPointer<CrateoServices> services;
};

}  // namespace

TEST_F(CrateoServicesTest, DiscoveryAsksForXrdsWithTheAccountsCredentials) {
    stub->route("GET", "/tavela/crateo", 200, xrds(stub->baseUrl()));
    const CrateoServiceDiscovery found =
        services->getServiceDiscovery(base() + "/tavela/crateo", "alice", "pw", QString());
    EXPECT_EQ(base() + "/srv/pkgsubmit", found.value(CrateoServiceDiscovery::kPackageSubmitType));
    EXPECT_EQ(base() + "/contacts", found.value(CrateoServiceDiscovery::kContactsType));

    Core::SAccount a = Core::AccountManager::createAccount(QStringLiteral("Pkg"), base() + "/tavela/crateo",
                                                           QStringLiteral("bob"), QStringLiteral("pw2"));
    EXPECT_EQ(base() + "/contacts", services->getServiceDiscovery(a).value(CrateoServiceDiscovery::kContactsType));
    EXPECT_TRUE(services->getServiceDiscovery(Core::SAccount()).isEmpty());

    const auto got = stub->requests();
    ASSERT_EQ(2u, got.size());
    for (const auto& request : got) {
        EXPECT_EQ("GET", request.method);
        EXPECT_EQ("application/xrds+xml", request.header("Accept"));
        EXPECT_EQ("TavelaTest/1.0", request.header("User-Agent"));
    }
    EXPECT_EQ("Basic YWxpY2U6cHc=", got[0].header("Authorization"));
    EXPECT_EQ("Basic Ym9iOnB3Mg==", got[1].header("Authorization"));

    // A document that is not XRDS is refused, not read as an empty map.
    stub->route("GET", "/tavela/crateo", 200, "<html><body/></html>");
    EXPECT_THROW(services->getServiceDiscovery(base() + "/tavela/crateo", "", "", ""), Core::ApplicationException);
}

TEST_F(CrateoServicesTest, ContactsComeFromTheContactService) {
    stub->route("GET", "/contacts/@me/@all?format=xml", 200,
                "<response><entry><id>u1</id><emails><value>a@x.example</value></emails></entry>"
                "<entry><id>u2</id></entry></response>");
    const QList<Core::CrateoContact> contacts = services->getContacts(account());
    ASSERT_EQ(2, contacts.size());
    EXPECT_EQ("a@x.example", contacts.at(0).email());
    EXPECT_EQ("u2", contacts.at(1).id);
    const auto got = stub->requests();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ("/contacts/@me/@all?format=xml", got[0].target);
    EXPECT_EQ("Basic YWxpY2U6cHc=", got[0].header("Authorization"));

    stub->route("GET", "/contacts/@me/@all?format=xml", 200, "<feed/>");
    EXPECT_THROW(services->getContacts(account()), Core::ApplicationException);
}

TEST_F(CrateoServicesTest, SubmissionSendsTheDocumentAndReadsTheAnswer) {
    stub->route("POST", "/srv/pkgsubmit", 200,
                "<package><id>P1</id><link href=\"drex://xfer@h.example:2222/pkgs/P1?token=T\"/>"
                "<link href=\"drex://other/x\"/></package>");
    auto package = QSharedPointer<Core::CrateoSendRequest>::create();
    package->to = QStringList{QStringLiteral("b@x.example")};
    package->subject = QStringLiteral("Q3 & <more>");
    package->paths = {"/data/a.txt", "/data/dir"};
    const Core::SAccount a = account();
    const Core::CrateoSendSetup setup = services->submitPackage(a, package);
    EXPECT_EQ("P1", setup.packageId);
    EXPECT_EQ("drex://xfer@h.example:2222/pkgs/P1?token=T", setup.transferUrl);
    EXPECT_EQ(a->id(), setup.accountId);
    EXPECT_EQ(package, setup.package);

    const auto got = stub->requests();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ("POST", got[0].method);
    EXPECT_EQ("application/vnd.tavela.package+xml", got[0].header("Accept"));
    EXPECT_EQ("application/vnd.tavela.package+xml", got[0].header("Content-Type"));
    EXPECT_EQ("Basic YWxpY2U6cHc=", got[0].header("Authorization"));
    EXPECT_EQ(package->toPackageXml().toStdString(), got[0].body);

    // Without a package nothing is sent.
    const Core::CrateoSendSetup none = services->submitPackage(a, QSharedPointer<Core::CrateoSendRequest>());
    EXPECT_TRUE(none.packageId.isEmpty() && none.accountId.isEmpty() && none.transferUrl.isEmpty());
    EXPECT_TRUE(services->submitPackage(Core::SAccount(), package).accountId.isEmpty());
    EXPECT_EQ(1u, stub->requests().size());
}

TEST_F(CrateoServicesTest, SubmissionAnswersThatCannotBeRead) {
    struct Case {
        const char* body;
        const char* message;
    } cases[] = {
        {"<packages><id>P1</id></packages>", "Couldn't find package element"},
        {"package id=P1", "Failed to parse XML."},
        {"<package><id>P1</id><link/></package>", nullptr},
    };
    for (const Case& c : cases) {
        Core::CrateoSendSetup setup;
        try {
            setup.parseSubmitResponse(QString::fromLatin1(c.body));
            EXPECT_EQ(nullptr, c.message) << c.body;
            EXPECT_EQ("P1", setup.packageId);
            EXPECT_TRUE(setup.transferUrl.isEmpty());
        } catch (const Core::ApplicationException& e) {
            ASSERT_NE(nullptr, c.message) << c.body;
            EXPECT_EQ(3, e.code());
            EXPECT_EQ(QString::fromLatin1(c.message), e.message());
            EXPECT_TRUE(setup.packageId.isEmpty());
        }
    }
}

TEST_F(CrateoServicesTest, UploadTransferFromTheAnswerAndRefusedLinks) {
    record();
    Core::CrateoSendSetup setup;
    setup.packageId = QStringLiteral("P1");
    setup.accountId = QStringLiteral("acct-1");
    setup.transferUrl = QStringLiteral("drex://xfer@h.example:2222/pkgs/P1?token=T");
    setup.package = QSharedPointer<Core::CrateoSendRequest>::create();
    setup.package->paths = {"/data/a.txt", "/data/dir"};
    QPointer<Core::Transfer> transfer = setup.createTransfer();
    ASSERT_TRUE(transfer);
    const auto properties = transfer->properties();
    EXPECT_EQ("P1", properties->id());
    EXPECT_EQ("acct-1", properties->accountId());
    EXPECT_EQ("/pkgs/P1/", properties->destinationRoot());
    EXPECT_EQ("push", properties->operation());
    EXPECT_EQ("h.example", properties->host());
    EXPECT_EQ(setup.package->sources(), properties->paths());
    delete transfer.data();

    for (const char* link : {"https://h.example/pkgs/P1", ""}) {
        setup.transferUrl = QString::fromLatin1(link);
        EXPECT_FALSE(setup.createTransfer());
        EXPECT_TRUE(logged(QStringLiteral("Crateo Send Setup - URL not supported: %1").arg(link)));
    }
}

TEST_F(CrateoServicesTest, FeedsArePagedAndSortedBySequenceId) {
    stub->route("GET", "/feeds/inbox", 200, feed(entry(5, "a") + entry(3, "b") + entry(9, "c")));
    stub->route("GET", "/feeds/inbox?page=2", 200, feed(entry(7, "d")));
    stub->route("GET", "/feeds/inbox?page=3", 200, feed(""));
    const Core::SAccount a = account();
    QList<AtomEntry*> entries = services->getInboxPackages(a);
    EXPECT_EQ(QStringList({"3", "5", "7", "9"}), sequences(entries));
    qDeleteAll(entries);
    const auto got = stub->requests();
    ASSERT_EQ(3u, got.size());
    EXPECT_EQ("/feeds/inbox?page=2", got[1].target);
    EXPECT_EQ("Basic YWxpY2U6cHc=", got[0].header("Authorization"));

    // No account: no request at all.
    stub->clear();
    EXPECT_TRUE(services->getInboxPackages(Core::SAccount()).isEmpty());
    EXPECT_TRUE(stub->requests().empty());
}

TEST_F(CrateoServicesTest, FeedTypeChoosesTheFeed) {
    stub->route("GET", "/feeds/inbox", 200, feed(entry(1, "in")));
    stub->route("GET", "/tavela/crateo/sent.atom", 200, feed(entry(2, "sent")));
    stub->route("GET", "/tavela/crateo/archive.atom", 200, feed(entry(3, "arch")));
    // A route answers any query of its path: the second pages end the feeds.
    for (const char* path : {"/feeds/inbox", "/tavela/crateo/sent.atom", "/tavela/crateo/archive.atom"})
        stub->route("GET", std::string(path) + "?page=2", 200, feed(""));
    const Core::SAccount a = account();
    struct Case {
        int type;
        const char* id;
    } cases[] = {{CrateoServices::INBOX, "in"},
                 {CrateoServices::SENT, "sent"},
                 {CrateoServices::ARCHIVE, "arch"},
                 {7, "in"},
                 {-1, "in"}};
    for (const Case& c : cases) {
        QList<AtomEntry*> entries = packages(c.type, a, 1000);
        ASSERT_FALSE(entries.isEmpty()) << c.type;
        EXPECT_EQ(QString::fromLatin1(c.id), entries.first()->id()) << c.type;
        qDeleteAll(entries);
    }
    QList<AtomEntry*> sent = services->getSentPackages(a);
    QList<AtomEntry*> archived = services->getArchivedPackages(a);
    EXPECT_EQ(QStringList{"2"}, sequences(sent));
    EXPECT_EQ(QStringList{"3"}, sequences(archived));
    qDeleteAll(sent);
    qDeleteAll(archived);
}

// The inbox task's "view_max_packages" bounds a read with the limit -1:
// the limit test refuses only once more than the limit is collected.
TEST_F(CrateoServicesTest, PageLimitComesFromTheInboxTask) {
    record();
    stub->route("GET", "/feeds/inbox", 200, feed(entry(5, "a") + entry(3, "b") + entry(9, "c")));
    stub->route("GET", "/feeds/inbox?page=2", 200, feed(""));
    const Core::SAccount a = account();
    QString askedFor;
    Core::setInboxPageLimitLookup([&](const QString& id) {
        askedFor = id;
        return 1;
    });
    QList<AtomEntry*> bounded = services->getInboxPackages(a);
    EXPECT_EQ(a->id(), askedFor);
    EXPECT_EQ(QStringList({"3", "5"}), sequences(bounded));
    EXPECT_TRUE(logged(QStringLiteral("Max packages reached: 1. Skipping entry.")));
    qDeleteAll(bounded);

    // Without an inbox task the processor's own default applies.
    Core::setInboxPageLimitLookup([](const QString&) { return -1; });
    QList<AtomEntry*> all = services->getInboxPackages(a);
    EXPECT_EQ(QStringList({"3", "5", "9"}), sequences(all));
    qDeleteAll(all);
    // A given limit is used as it is, without asking.
    askedFor.clear();
    Core::setInboxPageLimitLookup([&](const QString& id) {
        askedFor = id;
        return 1;
    });
    QList<AtomEntry*> given = packages(CrateoServices::INBOX, a, 5);
    EXPECT_EQ(3, given.size());
    EXPECT_TRUE(askedFor.isEmpty());
    qDeleteAll(given);
}

TEST_F(CrateoServicesTest, ProcessorsAndTokenLoadersAreNewEachTime) {
    QSharedPointer<Core::FeedCheck> first = services->createFeedProcessor();
    ASSERT_TRUE(first);
    EXPECT_STREQ("Core::FeedProcessor", first->metaObject()->className());
    EXPECT_NE(first, services->createFeedProcessor());
    QPointer<Qk::Syndication::TokenLoader> loader = services->createTokenLoader();
    ASSERT_TRUE(loader);
    delete loader.data();
    EXPECT_STREQ("Core::CrateoServices", services->metaObject()->className());
    EXPECT_TRUE(qobject_cast<Core::IManager*>(services.data()));
    EXPECT_EQ(services, Core::getCrateoServices());
}
