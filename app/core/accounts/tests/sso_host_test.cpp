// Sign-on host detection against the API stand-in (plain, TLS, and through
// the settings' proxy tunnelling named hosts to a TLS stand-in): the host
// text's normalisation, reachability answers that go on or stop, each
// probe's rules and each host type's result, and the test thread's signals
// for one query, two overlapping queries and a host that does not answer.
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <functional>

#include "AccountManager.h"
#include "ApiStub.h"
#include "CoreAppFixture.h"
#include "FilesApi.h"
#include "FilesServices.h"
#include "HttpClient.h"
#include "JsonHeaders.h"
#include "ServerRequests.h"
#include "ServiceContainer.h"
#include "SsoAdapter.h"
#include "StubClientServices.h"
#include "model/Exceptions.h"

using Core::SsoAdapter;
using Tavela::Foundation::ServiceLocator;
using Tavela::Testing::ApiStub;

namespace {

// Runs the event loop until done() or a generous bound.
bool spinUntil(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 30000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

std::string xrds(const std::vector<std::vector<std::string>>& services) {
    std::string out = R"x(<?xml version="1.0"?><xrds:XRDS xmlns:xrds="xri://$xrds" xmlns="xri://$xrd*($v*2.0)"><XRD>)x";
    for (const auto& types : services) {
        out += "<Service>";
        for (const auto& type : types) out += "<Type>" + type + "</Type>";
        out += "<URI>https://idp.example/" + std::to_string(&types - &services[0]) + "</URI></Service>";
    }
    return out + "</XRD></xrds:XRDS>";
}

class SsoAdapterTest : public AppFixture {
protected:
    static void SetUpTestSuite() {
        if (!ServiceLocator::isRegistered<Tavela::Http::CurlInitializer>()) Tavela::Testing::registerStubHttpServices();
        ServiceLocator::registerInstance<Tavela::Files::V2::FilesApi>(std::make_shared<Tavela::Files::V2::FilesApi>());
    }
    void SetUp() override {
        AppFixture::SetUp();
        Tavela::Http::HttpClient::setProxy(false, Tavela::Http::HttpUrl(), "", "");
        base = QString::fromStdString(stub.baseUrl());
    }
    void TearDown() override {
        Tavela::Http::HttpClient::setProxy(false, Tavela::Http::HttpUrl(), "", "");
        AppFixture::TearDown();
    }
    // Routes the settings' proxy (a plain stand-in) so that each name
    // reaches the TLS stand-in.
    void tunnelTo(ApiStub& tls, ApiStub& proxy, const std::vector<std::string>& names) {
        for (const auto& name : names) proxy.tunnel(name, tls.port());
        Core::Settings::setProxyHttpHost(QStringLiteral("127.0.0.1"));
        Core::Settings::setProxyHttpPort(proxy.port());
        Core::Settings::setProxyHttpUse(true);
        Core::configureHttpProxy();
    }
    bool detect(const QString& host, SsoAdapter::HostType* type, QString* url) {
        SsoAdapter::HostType t = SsoAdapter::CrateoSaml;
        QString u;
        const bool found = SsoAdapter::detectSsoHost(host, t, u);
        *type = t;
        *url = u;
        return found;
    }

    ApiStub stub;
    QString base;
};

TEST_F(SsoAdapterTest, HostTextIsNormalisedBeforeTheReachabilityCheck) {
    ApiStub tls(true);
    SsoAdapter::HostType type;
    QString url;
    // No scheme: https in front, lower case.
    const QString bare = QString::fromStdString(tls.baseUrl()).mid(8).toUpper();
    EXPECT_FALSE(detect(QStringLiteral("  ") + bare + QStringLiteral(" "), &type, &url));
    EXPECT_EQ(SsoAdapter::None, type);
    ASSERT_FALSE(tls.requests().empty());
    EXPECT_EQ("GET", tls.requests().front().method);
    EXPECT_EQ("/", tls.requests().front().path);
    // An http URL in capitals with blanks keeps its scheme.
    EXPECT_FALSE(detect(QStringLiteral("  ") + base.toUpper() + QStringLiteral("  "), &type, &url));
    ASSERT_FALSE(stub.requests().empty());
    EXPECT_EQ("/", stub.requests().front().path);
    // An empty text never answers.
    try {
        detect(QStringLiteral("   "), &type, &url);
        ADD_FAILURE() << "no exception";
    } catch (const Core::HttpException& e) {
        EXPECT_EQ(0, e.code());
    }
}

TEST_F(SsoAdapterTest, ReachabilityAnswersGoOnOrStop) {
    const struct {
        int status;
        bool probed;
    } cases[] = {{200, true}, {404, true}, {401, true}, {503, false}, {500, false}};
    for (const auto& c : cases) {
        stub.clear();
        stub.route("GET", "/", c.status, "x");
        SsoAdapter::HostType type;
        QString url;
        try {
            EXPECT_FALSE(detect(base, &type, &url));
            EXPECT_TRUE(c.probed) << c.status;
            // The probes ran: the XRDS POST, the application and login pages.
            std::vector<std::string> seen;
            for (const auto& r : stub.requests()) seen.push_back(r.method + " " + r.path);
            EXPECT_EQ(
                (std::vector<std::string>{"GET /", "POST /tavela/crateo", "GET /node_api/app", "GET /auth/saml/login"}),
                seen)
                << c.status;
        } catch (const Core::HttpException& e) {
            EXPECT_FALSE(c.probed) << c.status;
            EXPECT_EQ(c.status, e.code());
            EXPECT_EQ(1u, stub.requests().size());
        }
    }
    // Nothing listening: status 0 with the transport's text.
    try {
        SsoAdapter::HostType type;
        QString url;
        detect(QStringLiteral("http://127.0.0.1:%1").arg(Tavela::Testing::closedPort()), &type, &url);
        ADD_FAILURE() << "no exception";
    } catch (const Core::HttpException& e) {
        EXPECT_EQ(0, e.code());
        EXPECT_FALSE(e.message().isEmpty());
    }
}

TEST_F(SsoAdapterTest, XrdsSamlServiceByItsFirstType) {
    const std::string saml = SsoAdapter::kSamlLoginServiceType.toStdString();
    std::string upper = saml;
    for (char& ch : upper) ch = static_cast<char>(toupper(ch));
    const struct {
        std::string document;
        int status;
        bool found;
        const char* url;
    } cases[] = {
        {xrds({{"urn:other"}, {upper, "urn:x"}}), 200, true, "https://idp.example/1"},
        {xrds({{"urn:other", saml}}), 200, false, ""},
        {xrds({{saml}}), 201, false, ""},
        {"<not-xml", 200, false, ""},
        {"", 200, false, ""},
    };
    for (const auto& c : cases) {
        stub.clear();
        stub.route("POST", "/tavela/crateo", c.status, c.document);
        SsoAdapter::HostType type;
        QString url;
        EXPECT_EQ(c.found, detect(base, &type, &url)) << c.document;
        EXPECT_EQ(c.found ? SsoAdapter::CrateoSaml : SsoAdapter::None, type) << c.document;
        if (c.found) {
            EXPECT_EQ(QString::fromLatin1(c.url), url);
        }
        for (const auto& r : stub.requests())
            if (r.path == "/tavela/crateo") {
                EXPECT_EQ("application/xrds+xml", r.header("Accept"));
                EXPECT_EQ("", r.body);
                EXPECT_FALSE(r.hasHeader("Authorization"));
            }
    }
}

// A probe's answer that broke off on its way (fewer bytes than announced)
// is no answer, even when the part that came reads as a whole document.
TEST_F(SsoAdapterTest, AProbeAnswerThatBrokeOffFindsNothing) {
    const struct {
        const char* method;
        const char* path;
        std::string document;
    } cases[] = {
        {"POST", "/tavela/crateo", xrds({{SsoAdapter::kSamlLoginServiceType.toStdString()}})},
        {"GET", "/node_api/app", R"({"application": "shares2", "app_login_url": "https://login.example/app"})"},
    };
    for (const auto& c : cases) {
        stub.clear();
        stub.route(c.method, c.path, 200, c.document,
                   {{"Content-Length", std::to_string(c.document.size() + 1000)}, {"Connection", "close"}});
        stub.route("GET", "/auth/saml/login", 404, "");
        SsoAdapter::HostType type;
        QString url;
        EXPECT_FALSE(detect(base, &type, &url)) << c.path;
        EXPECT_EQ(SsoAdapter::None, type) << c.path;
        EXPECT_FALSE(stub.requestsTo(c.path).empty()) << c.path;
    }
}

TEST_F(SsoAdapterTest, ApplicationAndLoginPageProbes) {
    const struct {
        const char* app;
        int loginStatus;
        SsoAdapter::HostType type;
        const char* url;
    } cases[] = {
        {R"({"application": "shares2", "app_login_url": "https://login.example/app"})", 404, SsoAdapter::Shares2,
         "https://login.example/app"},
        {R"({"application": "Shares2", "app_login_url": "https://login.example/app"})", 404, SsoAdapter::None, ""},
        {R"({"application": "shares2", "app_login_url": ""})", 404, SsoAdapter::None, ""},
        {R"({"application": "shares2"})", 404, SsoAdapter::None, ""},
        {R"(["shares2"])", 302, SsoAdapter::Shares, "/auth/saml/login"},
        {"", 200, SsoAdapter::Shares, "/auth/saml/login"},
        {"", 401, SsoAdapter::None, ""},
        {"", 403, SsoAdapter::None, ""},
    };
    for (const auto& c : cases) {
        stub.clear();
        if (*c.app) stub.route("GET", "/node_api/app", 200, c.app, kJson);
        stub.route("GET", "/auth/saml/login", c.loginStatus, "<html/>", {{"Location", "https://idp.example/login"}});
        SsoAdapter::HostType type;
        QString url;
        EXPECT_EQ(c.type != SsoAdapter::None, detect(base, &type, &url)) << c.app << " " << c.loginStatus;
        EXPECT_EQ(c.type, type) << c.app << " " << c.loginStatus;
        const QString expected = QString::fromLatin1(c.url);
        if (c.type == SsoAdapter::Shares) {
            EXPECT_EQ(base + expected, url);
        } else if (c.type == SsoAdapter::Shares2) {
            EXPECT_EQ(expected, url);
        }
        for (const auto& r : stub.requests())
            if (r.path == "/node_api/app") {
                EXPECT_EQ("application/json", r.header("Accept"));
                EXPECT_EQ("application/json", r.header("Content-type"));
            }
    }
}

TEST_F(SsoAdapterTest, CloudFilesAndDirectoryTenantHosts) {
    Core::getSettings()->setValue(QStringLiteral("files.cloudDomains"), QStringList{QStringLiteral(".cloud.test")});
    Core::getSettings()->setValue(QStringLiteral("files.oauthClientId"), QStringLiteral("client-1"));
    Core::getSettings()->setValue(SsoAdapter::kAuthorityUrlKey, QStringLiteral("https://login.authority.test/"));
    const std::string tenantHost = "acme" + SsoAdapter::kTenantHostSuffix.toStdString();
    ApiStub tls(true, {"acme.cloud.test", tenantHost, "login.authority.test"});
    ApiStub proxy;
    tunnelTo(tls, proxy, {"acme.cloud.test", tenantHost, "login.authority.test"});
    // Every probe would match too: the cloud host still is a Files host.
    tls.route("POST", "/tavela/crateo", 200, xrds({{SsoAdapter::kSamlLoginServiceType.toStdString()}}));
    tls.route("GET", "/auth/saml/login", 200, "<html/>");

    SsoAdapter::HostType type;
    QString url;
    EXPECT_TRUE(detect(QStringLiteral("ACME.cloud.test"), &type, &url));
    EXPECT_EQ(SsoAdapter::Files, type);
    EXPECT_TRUE(url.startsWith(Core::getFilesServices()->getApiUrl(QStringLiteral("https://acme.cloud.test")) +
                               QStringLiteral("/oauth2/acme/")))
        << url.toStdString();
    EXPECT_TRUE(SsoAdapter::isCloudFilesHost(QStringLiteral("https://x.cloud.test/a")));
    EXPECT_FALSE(SsoAdapter::isCloudFilesHost(QStringLiteral("https://xcloud.test")));

    tls.clear();
    const std::string openid =
        "/acme" + SsoAdapter::kTenantDomainSuffix.toStdString() + "/.well-known/openid-configuration";
    tls.route("GET", openid, 200, R"({"authorization_endpoint": "https://login.authority.test/acme/authorize"})",
              kJson);
    EXPECT_TRUE(detect(QString::fromStdString("https://" + tenantHost), &type, &url));
    EXPECT_EQ(SsoAdapter::Office365, type);
    EXPECT_EQ(QStringLiteral("https://login.authority.test/acme/authorize?response_type=code&redirect_uri=") +
                  SsoAdapter::kRedirectUri + QStringLiteral("&client_id=") + SsoAdapter::kApplicationId +
                  QStringLiteral("&resource=") + SsoAdapter::kResourceUri,
              url);
    bool asked = false;
    for (const auto& r : tls.requests()) asked = asked || r.path == openid;
    EXPECT_TRUE(asked);

    // The same host whose configuration does not answer 200.
    tls.clear();
    tls.route("GET", openid, 404, R"({"authorization_endpoint": "https://x"})", kJson);
    EXPECT_FALSE(detect(QString::fromStdString("https://" + tenantHost), &type, &url));
    EXPECT_EQ(SsoAdapter::None, type);
}

// A signal's arguments, recorded on the test's thread. The adapter emits
// from its test threads: a QSignalSpy would append to its list there while
// the test reads it here.
class ThreadSafeSpy : public QObject {
public:
    template <class Signal>
    ThreadSafeSpy(const SsoAdapter* sender, Signal signal) {
        connect(sender, signal, this, [this](auto... args) { m_calls.append({QVariant::fromValue(args)...}); });
    }
    int count() const { return m_calls.size(); }
    const QVariantList& at(int i) const { return m_calls.at(i); }
    QList<QVariantList>::const_iterator begin() const { return m_calls.begin(); }
    QList<QVariantList>::const_iterator end() const { return m_calls.end(); }

private:
    QList<QVariantList> m_calls;
};

class SsoQueryTest : public SsoAdapterTest {
protected:
    Core::SAccount account(const QString& host) {
        return Core::AccountManager::createAccount(QStringLiteral("Acme"), host, QStringLiteral("ann"),
                                                   QStringLiteral("pw-1"));
    }
};

TEST_F(SsoQueryTest, OneQueryTwoQueriesAndAHostThatDoesNotAnswer) {
    stub.route("GET", "/auth/saml/login", 302, "");
    ApiStub other;
    other.route("GET", "/node_api/app", 200, R"({"application": "shares2", "app_login_url": "https://l/app"})", kJson);
    auto adapter = std::make_unique<SsoAdapter>();
    ThreadSafeSpy finished(adapter.get(), &SsoAdapter::querySsoHostFinished);
    ThreadSafeSpy failed(adapter.get(), &SsoAdapter::querySsoHostError);

    adapter->querySsoHost(account(base));
    adapter->querySsoHost(account(QString::fromStdString(other.baseUrl())));
    ASSERT_TRUE(spinUntil([&] { return finished.count() == 2; }));
    QList<int> types;
    for (const auto& args : finished) {
        EXPECT_TRUE(args.at(0).toBool());
        types.append(args.at(1).value<SsoAdapter::HostType>());
    }
    std::sort(types.begin(), types.end());
    EXPECT_EQ((QList<int>{SsoAdapter::Shares, SsoAdapter::Shares2}), types);

    record();
    const Core::SAccount dead = account(QStringLiteral("http://127.0.0.1:%1").arg(Tavela::Testing::closedPort()));
    adapter->querySsoHost(dead);
    ASSERT_TRUE(spinUntil([&] { return failed.count() == 1; }));
    EXPECT_EQ(dead->id(), failed.at(0).at(0).toString());
    EXPECT_EQ("Failed to communicate with the host.", failed.at(0).at(1).toString());
    EXPECT_TRUE(logged(QStringLiteral("The server returned the following error: ")));

    adapter->querySsoHost(Core::SAccount());
    ASSERT_EQ(2, failed.count());
    EXPECT_EQ(QString(), failed.at(1).at(0).toString());
    EXPECT_EQ("Cannot query host, account is NULL.", failed.at(1).at(1).toString());
    EXPECT_TRUE(logged(QStringLiteral("SsoAdapter::querySsoHost - account is NULL.")));
    EXPECT_EQ(2, finished.count());
}

TEST_F(SsoQueryTest, AbortedTestStillReportsAndTheAdapterOutlivesItsThreads) {
    stub.route("GET", "/", {{200, "", {}, 300}});
    auto adapter = std::make_unique<SsoAdapter>();
    ThreadSafeSpy finished(adapter.get(), &SsoAdapter::querySsoHostFinished);
    adapter->querySsoHost(account(base));
    ASSERT_NE(nullptr, adapter->currentTestThread());
    adapter->abortQuerySsoHostTest();
    EXPECT_TRUE(adapter->currentTestThread()->isCancelled());
    ASSERT_TRUE(spinUntil([&] { return finished.count() == 1; }));
    EXPECT_FALSE(finished.at(0).at(0).toBool());
    EXPECT_EQ(SsoAdapter::None, finished.at(0).at(1).value<SsoAdapter::HostType>());

    // Destroying the adapter while a test runs waits for it.
    adapter->querySsoHost(account(base));
    adapter.reset();
    SUCCEED();
}

}  // namespace
