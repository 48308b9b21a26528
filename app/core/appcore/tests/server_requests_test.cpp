// The program's own server requests against the API stand-in on loopback:
// the request as the server receives it (user agent, credentials, headers),
// one exception per failure kind with its code and message, the error
// objects inside JSON answers, the XML error rule, the origin rule of the
// account request, and the proxy hand-over from the settings (with its
// bypass for loopback).
#include <gtest/gtest.h>

#include <QUrl>

#include <functional>
#include <string>

#include "AccountManager.h"
#include "ApiStub.h"
#include "HttpClient.h"
#include "ServerRequests.h"
#include "StubClientServices.h"
#include "StubbedAppFixture.h"
#include "model/Exceptions.h"

using Tavela::Testing::ApiStub;
using Tavela::Testing::StubRequest;

namespace {

// Used both as the request password and as the text searched for in messages, details and log
// lines. The Basic header values expected in two tests encode it together with the user name
// alice, so a change here means changing both of them.
const QString kPassword = QStringLiteral("s3cret-pw");

// The application with a user agent a test chooses.
class AgentApplication : public Tavela::Testing::CoreTestApplication {
public:
    AgentApplication() : CoreTestApplication(0, nullptr) {}
    // Returns the member's current value on each call, so a test can change the agent between two
    // requests without building a new application.
    QString userAgent() override { return agent; }
    QString agent;
};

// What a call raised: category, code, message and details ("" when none).
struct Raised {
    QString category;
    int code = 0;
    QString message;
    QString details;
    // Tells a call that returned normally from one that raised an exception with code 0 and empty
    // texts, which is a real outcome in these tests.
    bool thrown = false;
};

// Runs the call and turns its exception into plain values that can be compared. Details are filled
// from HttpException alone; for other Core exceptions they stay empty. An exception outside these
// two catch clauses is not turned into a result and leaves the helper.
Raised raised(const std::function<void()>& call) {
    Raised r;
    try {
        call();
    } catch (const Core::HttpException& e) {
        r = Raised{e.category(), e.code(), e.message(), e.details(), true};
    } catch (const Core::Exception& e) {
        r = Raised{e.category(), e.code(), e.message(), QString(), true};
    }
    return r;
}

class ServerRequests : public StubbedAppFixture {
protected:
    void TearDown() override {
        // The client's proxy is static state that outlives a test. A failed ASSERT in the proxy
        // test returns before that test switches the proxy off, so it is cleared here for the
        // tests that follow.
        Tavela::Http::HttpClient::setProxy(false, Tavela::Http::HttpUrl(), "", "");
        AppFixture::TearDown();
    }

    // The path is appended to the base address as it stands, so callers pass it with its leading
    // slash.
    static QUrl at(const char* path) { return QUrl(QString::fromStdString(stub->baseUrl()) + path); }
};

}  // namespace

TEST_F(ServerRequests, TheServerReceivesUserAgentCredentialsAndHeaders) {
    stub->route("POST", "/json", 200, R"({"ok": true, "n": 3})");
    // User and password with an empty token lead to a Basic header; the second request below
    // passes a token and no user, which leads to Bearer. The last argument arrives as the access
    // key header. No headers are passed in, so the JSON content type and Accept value come from
    // the function itself.
    const QVariantMap answer = Core::processJsonRequest(QStringLiteral("alice"), kPassword, QString(), at("/json"),
                                                        Core::VerbPost, QByteArray("{\"a\":1}"), QStringLiteral("ak"));
    EXPECT_EQ(true, answer.value(QStringLiteral("ok")).toBool());
    EXPECT_EQ(3, answer.value(QStringLiteral("n")).toInt());

    stub->route("PUT", "/xml", 200, "<ok/>");
    Core::RequestHeaders headers{{QStringLiteral("Accept"), QStringLiteral("application/xrds+xml")}};
    EXPECT_EQ("<ok/>", Core::processXmlRequest(QString(), QString(), QStringLiteral("tok-9"), at("/xml"), Core::VerbPut,
                                               QByteArray("<a/>"), headers));

    const auto got = stub->requests();
    // Stops the test here if a request is missing, since the lines below index both entries.
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ("POST", got[0].method);
    EXPECT_EQ("TavelaTest/1.0", got[0].header("User-Agent"));
    EXPECT_EQ("Basic YWxpY2U6czNjcmV0LXB3", got[0].header("Authorization"));  // alice:s3cret-pw
    EXPECT_EQ("ak", got[0].header("X-Tavela-AccessKey"));
    EXPECT_EQ("application/json", got[0].header("Content-Type"));
    EXPECT_EQ("application/json", got[0].header("Accept"));
    EXPECT_EQ("{\"a\":1}", got[0].body);
    EXPECT_EQ("PUT", got[1].method);
    EXPECT_EQ("Bearer tok-9", got[1].header("Authorization"));
    EXPECT_EQ("application/xrds+xml", got[1].header("Accept"));
    EXPECT_EQ("<a/>", got[1].body);
}

TEST_F(ServerRequests, UserAgentOnlyWhenTheApplicationHasOne) {
    // The old application is destroyed before the new one is constructed, because Qt supports a
    // single application object per process.
    app.reset();
    auto* agentApp = new AgentApplication();
    // The fixture's pointer takes ownership; the raw pointer stays usable for the loop as long as
    // app is not reset again.
    app.reset(agentApp);
    for (const QString& agent : {QString(), QStringLiteral("Agent/2")}) {
        agentApp->agent = agent;
        Qk::Net::Http::HttpContext context;
        context.url = at("/x");
        // The caller brings its own agent here, while the second request below has none. One pair
        // thus covers both replacing and adding: with Agent/2 set, both requests end up with
        // Agent/2.
        context.headers.insert(QStringLiteral("User-Agent"), QStringLiteral("caller/1"));
        const Tavela::Http::HttpRequest request = Core::createHttpContext(context);
        Tavela::Http::HttpRequest elsewhere("http://127.0.0.1/");
        Core::setUserAgentHeader(elsewhere);
        if (agent.isEmpty()) {
            // Nothing is added or replaced.
            EXPECT_EQ("caller/1", request.headers().at("User-Agent"));
            // Counts the header instead of reading it, because at() throws on a missing key.
            EXPECT_EQ(0u, elsewhere.headers().count("User-Agent"));
        } else {
            EXPECT_EQ("Agent/2", request.headers().at("User-Agent"));
            EXPECT_EQ("Agent/2", elsewhere.headers().at("User-Agent"));
        }
    }
}

// Every failure kind as the caller sees it. Nothing in a message or its
// details repeats the request's password.
TEST_F(ServerRequests, EachFailureKindRaisesItsException) {
    // Nothing listens on this port, so the connection is refused, which curl reports as code 7.
    // The exception's own code is 0, and the curl code appears only in the message.
    const QUrl closed(QStringLiteral("http://127.0.0.1:%1/x").arg(Tavela::Testing::closedPort()));
    stub->route("GET", "/missing", 404, "no such thing");
    stub->route("GET", "/notjson", 200, "{not json");
    stub->route("GET", "/errobj", 200, R"({"error": {"code": 7, "user_message": "No such file"}})");
    // The first entry decides: code 9 is raised and 10 is not reported.
    stub->route("GET", "/errlist", 200, R"({"error": [{"code": 9, "user_message": "first"}, {"code": 10}]})");
    // The first transfer_spec carries no error and the second does, so the check has to go past
    // the first entry to find code 11.
    stub->route("GET", "/inner", 200,
                R"({"transfer_specs": [{"transfer_spec": {"remote_host": "h"}},)"
                R"( {"transfer_spec": {"error": {"code": 11, "user_message": "inner"}}}]})");
    // The error sits in the second entry and has no user_message, so code 12 comes with an empty
    // message.
    stub->route("GET", "/pathserr", 200, R"({"paths": [{"path": "/a"}, {"error": {"code": 12}}]})");
    // An empty XML answer raises an exception even though the status reports success; the status,
    // 204, becomes its code.
    stub->route("GET", "/noxml", 204, "");
    stub->route("GET", "/errxml", 200, "<r><error_message>denied</error_message></r>");

    auto json = [&](const QUrl& url, int verb = Core::VerbGet) {
        // The inner closure captures by copy, because it runs from the table after this lambda has
        // returned and its url reference has ended.
        return [=] { Core::processJsonRequest("alice", kPassword, QString(), url, verb, QByteArray(), QString()); };
    };
    auto xml = [&](const QUrl& url, int verb = Core::VerbGet) {
        return [=] {
            Core::processXmlRequest("alice", kPassword, QString(), url, verb, QByteArray(), Core::RequestHeaders());
        };
    };
    struct Case {
        const char* what;
        std::function<void()> call;
        QString category;
        int code;
        QString message;  // the whole message, or its start when prefix is set
        bool prefix;
        QString details;
    } cases[] = {
        {"connection refused", json(closed), "HTTP", 0, "(CURLCode: 7)", true, ""},
        {"http status", json(at("/missing")), "HTTP", 404, "HTTP error", false, "no such thing"},
        {"xml http status", xml(at("/missing")), "HTTP", 404, "HTTP error", false, "no such thing"},
        {"unparsable json", json(at("/notjson")), "JSON", 1, "Json parse error.", false, ""},
        {"error object", json(at("/errobj")), "APPLICATION", 7, "No such file", false, ""},
        {"error list", json(at("/errlist")), "APPLICATION", 9, "first", false, ""},
        {"inner transfer spec", json(at("/inner")), "APPLICATION", 11, "inner", false, ""},
        {"paths entry", json(at("/pathserr")), "APPLICATION", 12, "", false, ""},
        {"unsupported verb json", json(at("/errobj"), 3), "HTTP", -1, "Unsupported HTTP Method 3", false, ""},
        {"unsupported verb xml", xml(at("/errobj"), -1), "HTTP", -1, "Unsupported HTTP Method -1", false, ""},
        {"empty xml", xml(at("/noxml")), "APPLICATION", 204, "processXmlRequest: empty response", false, ""},
        {"xml error element", xml(at("/errxml")), "APPLICATION", 200,
         "processXmlRequest error: <r><error_message>denied</error_message></r>", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Raised r = raised(c.call);
        // Without an exception the other fields hold only their defaults, so comparing them would
        // mean nothing.
        ASSERT_TRUE(r.thrown);
        EXPECT_EQ(c.category, r.category);
        EXPECT_EQ(c.code, r.code);
        // Just the start of the connection failure's message is compared; the text after the curl
        // code is left open.
        if (c.prefix)
            EXPECT_TRUE(r.message.startsWith(c.message)) << r.message.toStdString();
        else
            EXPECT_EQ(c.message, r.message);
        EXPECT_EQ(c.details, r.details);
        EXPECT_FALSE(r.message.contains(kPassword) || r.details.contains(kPassword));
    }
    // The connection failure is the transport's own exception type.
    EXPECT_THROW(json(closed)(), common::CurlException);
    // The two unsupported verbs sent nothing.
    int errobjRequests = 0;
    // Adds 1 for each request whose path matches. Three table entries aim at this path, but the
    // two with unsupported verbs fail before anything is sent, so the sum is 1.
    for (const StubRequest& request : stub->requests()) errobjRequests += request.path == "/errobj";
    EXPECT_EQ(1, errobjRequests);
}

TEST_F(ServerRequests, ErrorObjectsAreLoggedAndCleanAnswersPassUnchanged) {
    // Capturing starts before the call, so that the line written while the exception is raised is
    // among those searched.
    record();
    EXPECT_THROW(
        Core::throwResponseError(QVariantMap{{"code", 7}, {"user_message", "No such file"}, {"token", "tok-secret"}}),
        Core::ApplicationException);
    EXPECT_TRUE(logged(QStringLiteral("Error found in HTTP response: ")));
    EXPECT_TRUE(logged(QStringLiteral("No such file")));
    // The error object is logged with its message, but the value under its token key must not
    // appear.
    EXPECT_FALSE(logged(QStringLiteral("tok-secret")));
    // Null errors and answers without error members are fine.
    Core::throwResponseError(QVariant());
    // Holds both containers that are searched for nested errors, each with one entry free of them,
    // so the search runs through them and must raise nothing.
    const QVariantMap clean{{"transfer_specs", QVariantList{QVariantMap{{"transfer_spec", QVariantMap{}}}}},
                            {"paths", QVariantList{QVariantMap{{"path", "/a"}}}}};
    EXPECT_NO_THROW(Core::checkResponseErrors(clean));
    // An error object without code and message takes code 0.
    const Raised bare = raised([] { Core::throwResponseError(QVariantMap{{"reason", "x"}}); });
    EXPECT_EQ(0, bare.code);
}

TEST_F(ServerRequests, XmlThatOnlyMentionsTheErrorNameIsAnAnswer) {
    // The name appears as element text, as an attribute value and in text that is not XML at all.
    // A plain search for the word would reject all three; an element of that name, as in the
    // failure table, is what makes an answer an error.
    const char* bodies[] = {
        "<feed><title>error_message handling</title></feed>",
        "<r note=\"error_message\"/>",
        "plain text with error_message in it",
    };
    for (const char* body : bodies) {
        // The same path is given a new answer in each round, and the comparison below relies on
        // the latest one being served.
        stub->route("GET", "/x", 200, body);
        EXPECT_EQ(QString::fromLatin1(body),
                  Core::processXmlRequest(QString(), QString(), QString(), at("/x"), Core::VerbGet, QByteArray(),
                                          Core::RequestHeaders()));
    }
}

// The account's credentials go to its own origin only (here no allow-list
// is configured); elsewhere the request goes bare and a line says so.
TEST_F(ServerRequests, AccountRequestSendsCredentialsOnlyToTheAccountsOrigin) {
    record();
    // The account's address is the stub's base address, so its origin is that scheme, host and
    // port.
    const Core::SAccount account = Core::AccountManager::createAccount(
        QStringLiteral("Pkg"), QString::fromStdString(stub->baseUrl()), QStringLiteral("alice"), kPassword);
    stub->route("GET", "/contacts", 200, "<response/>");
    EXPECT_EQ("<response/>", Core::processAccountXmlRequest(account, at("/contacts"), Core::VerbGet, QByteArray(),
                                                            Core::RequestHeaders()));
    // The same stand-in under another host name is another origin.
    const QUrl elsewhere(QStringLiteral("http://localhost:%1/contacts").arg(stub->port()));
    EXPECT_EQ("<response/>",
              Core::processAccountXmlRequest(account, elsewhere, Core::VerbGet, QByteArray(), Core::RequestHeaders()));
    const auto got = stub->requests();
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ("Basic YWxpY2U6czNjcmV0LXB3", got[0].header("Authorization"));
    EXPECT_FALSE(got[1].hasHeader("Authorization"));
    EXPECT_TRUE(logged(QStringLiteral("Credentials withheld from http://localhost")));
    EXPECT_FALSE(logged(kPassword));
}

// The settings' proxy reaches the client layer: a request to a named host
// goes through the proxy (with the proxy's credentials handed over), one to loopback
// goes direct, and turning the proxy off makes later requests direct.
TEST_F(ServerRequests, ProxySettingsReachTheClientsWithLoopbackBypass) {
    // A second stub plays the proxy, so the two request lists show which way each request went.
    ApiStub proxy;
    proxy.route("GET", "/via", 200, "<proxied/>");
    Core::Settings::setProxyHttpHost(QStringLiteral("127.0.0.1"));
    Core::Settings::setProxyHttpPort(proxy.port());
    Core::Settings::setProxyHttpUser(QStringLiteral("pu"));
    Core::Settings::setHttpProxyPassword(QStringLiteral("pp"));
    Core::Settings::setProxyHttpUse(true);
    // Changing the settings does not reach the clients by itself; this call hands them over, and
    // it is repeated after the proxy is switched off.
    Core::configureHttpProxy();
    EXPECT_EQ("127.0.0.1", Tavela::Http::HttpClient::proxyUrl().getHost());
    EXPECT_EQ(proxy.port(), Tavela::Http::HttpClient::proxyUrl().getPort());
    Tavela::Http::ProxySettings handed;
    std::shared_ptr<Tavela::Http::IHttpSecurityHandler> handler;
    // Fills both arguments by reference with what newly made clients would use, which shows that
    // the credentials came along with the address.
    Tavela::Http::HttpClient::sharedSettings(handed, handler);
    EXPECT_TRUE(handed.httpUse);
    EXPECT_EQ("pu", handed.httpUser);
    EXPECT_EQ("pp", handed.httpPassword);

    // The top-level name invalid is reserved and never resolves. An answer can therefore come only
    // through the proxy, and the same address must fail once requests go direct.
    const QUrl named(QStringLiteral("http://files.example.invalid/via"));
    EXPECT_EQ("<proxied/>", Core::processXmlRequest(QString(), QString(), QString(), named, Core::VerbGet, QByteArray(),
                                                    Core::RequestHeaders()));
    stub->route("GET", "/direct", 200, "<direct/>");
    EXPECT_EQ("<direct/>", Core::processXmlRequest(QString(), QString(), QString(), at("/direct"), Core::VerbGet,
                                                   QByteArray(), Core::RequestHeaders()));
    auto viaProxy = proxy.requests();
    // Both requests are done by now. A count of 1 here and 1 at the stub means that the loopback
    // request did not pass through the proxy.
    ASSERT_EQ(1u, viaProxy.size());
    EXPECT_TRUE(viaProxy[0].proxied);
    // A plain HTTP request to a proxy carries the whole address as its target instead of the path
    // alone.
    EXPECT_EQ("http://files.example.invalid/via", viaProxy[0].target);
    ASSERT_EQ(1u, stub->requests().size());

    Core::Settings::setProxyHttpUse(false);
    Core::configureHttpProxy();
    const Raised direct = raised([&] {
        Core::processXmlRequest(QString(), QString(), QString(), named, Core::VerbGet, QByteArray(),
                                Core::RequestHeaders());
    });
    EXPECT_TRUE(direct.thrown);
    EXPECT_EQ(0, direct.code);  // no such host without the proxy
    // Still the one request from before, so the failed one was not sent to the proxy.
    EXPECT_EQ(1u, proxy.requests().size());
}
