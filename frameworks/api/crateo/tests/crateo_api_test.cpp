// The package-exchange client against the loopback stand-in over HTTPS (its
// certificate is the CA file the client trusts): discovery with its 302
// retry and its cache, mailbox feeds read into packages, the token request
// as the server receives it, error answers, and the account's credentials
// kept from addresses that are not the account's server.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <libxml/parser.h>

#include "ApiStub.h"
#include "AppError.h"
#include "ConfigProvider.h"
#include "CrateoApi.h"
#include "HttpClient.h"
#include "HttpSecurity.h"
#include "LogCapture.h"
#include "ServiceContainer.h"
#include "crateo_test_support.h"

using namespace Tavela::Crateo::V2;
using Tavela::Foundation::AppError;
using Tavela::Foundation::ServiceLocator;
using Tavela::Http::HttpClient;
using Tavela::Http::HttpRequest;
using Tavela::Http::HttpUrl;
using Tavela::Testing::ApiStub;
using Tavela::Testing::StubAnswer;
using Tavela::Testing::StubRequest;

namespace {

// Verifies every certificate against the CA file and never gives in.
class StrictSecurity : public Tavela::Http::IHttpSecurityHandler {
public:
    bool isTrusted(const std::string&) override { return false; }
    bool skipVerification(const std::string&) override { return false; }
    bool confirmCertificate(const std::string&, const std::string&, bool) override { return false; }
    void removeTrust(const std::string&) override {}
    void setHostProfile(const std::string&, int) override {}
};

class MapConfig : public Tavela::Foundation::ConfigProvider {
public:
    bool getBool(const std::string&, bool fallback) override { return fallback; }
    int getInt(const std::string&, int fallback) override { return fallback; }
    std::string getString(const std::string& key, const std::string& fallback) override {
        std::lock_guard<std::mutex> guard(lock);
        auto found = values.find(key);
        return found == values.end() ? fallback : found->second;
    }
    void set(const std::string& key, const std::string& value) {
        std::lock_guard<std::mutex> guard(lock);
        values[key] = value;
    }

private:
    std::mutex lock;
    std::map<std::string, std::string> values;
};

// "alice:pw" as curl sends it.
const std::string kBasicAlice = "Basic YWxpY2U6cHc=";

class CrateoClient : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ServiceLocator::registerFactory<Tavela::Http::CurlInitializer>(
            false, [](const std::string&) { return std::make_shared<Tavela::Http::CurlInitializer>(); });
        ServiceLocator::resolveNamed<Tavela::Http::CurlInitializer>();
        ServiceLocator::registerInstance<Tavela::Http::IHttpSecurityHandler>(std::make_shared<StrictSecurity>());
        config = std::make_shared<MapConfig>();
        ServiceLocator::registerInstance<Tavela::Foundation::ConfigProvider>(config);
        ServiceLocator::registerInstance<HttpClient>(std::make_shared<HttpClient>());
        stub = new ApiStub(true);
        HttpClient::setCaBundlePath(stub->certFile());
    }
    static void TearDownTestSuite() {
        HttpClient::setCaBundlePath("");
        delete stub;
        stub = nullptr;
    }
    void SetUp() override {
        stub->clear();
        config->set(kCredentialHostsSetting, "");
        api = std::make_shared<CrateoApi>();
    }

    // The account's request: the server's discovery address with basic
    // credentials.
    static HttpRequest account(const std::string& path = "/crateo") {
        return HttpRequest(HttpUrl(stub->baseUrl() + path), "alice", "pw", "", "");
    }
    static std::string local(const std::string& path) { return stub->baseUrl() + path; }
    // The same stand-in under another host name: another origin.
    static std::string foreign(const std::string& path) {
        return "https://localhost:" + std::to_string(stub->port()) + path;
    }
    void serveDiscovery(const std::string& feed, const std::string& token) {
        stub->route("GET", "/crateo", 200, crateotest::xrdsFor(feed, token));
    }

    static ApiStub* stub;
    static std::shared_ptr<MapConfig> config;
    std::shared_ptr<CrateoApi> api;
};

ApiStub* CrateoClient::stub = nullptr;
std::shared_ptr<MapConfig> CrateoClient::config;

std::vector<std::string> hrefsOf(const std::string& body, std::string& rootNamespace) {
    std::vector<std::string> hrefs;
    xmlDoc* doc = xmlReadMemory(body.data(), static_cast<int>(body.size()), "body.xml", nullptr, 0);
    if (!doc) return hrefs;
    xmlNode* root = xmlDocGetRootElement(doc);
    if (root && root->ns) rootNamespace = reinterpret_cast<const char*>(root->ns->href);
    for (xmlNode* n = root ? root->children : nullptr; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        xmlChar* href = xmlGetProp(n, reinterpret_cast<const xmlChar*>("href"));
        hrefs.push_back(href ? reinterpret_cast<const char*>(href) : "");
        xmlFree(href);
    }
    xmlFreeDoc(doc);
    return hrefs;
}

}  // namespace

TEST_F(CrateoClient, DiscoveryRetriesAMovedDocumentOnceAndKeepsTheQuery) {
    stub->route("GET", "/crateo/api", 302, "", {{"Location", "/elsewhere"}});
    stub->route("GET", "/tavela/crateo", 200, crateotest::xrdsFor(local("/feeds/inbox.atom"), local("/token")));
    auto discovery = api->discover(account("/crateo/api?tenant=7"));
    EXPECT_EQ(200, discovery->status);
    EXPECT_EQ("", discovery->message);
    ASSERT_TRUE(discovery->data);
    EXPECT_EQ(local("/feeds/inbox.atom"), discovery->data->at(kPackageAccessServiceType));
    EXPECT_EQ(local("/token"), discovery->data->at(kIssueTokenServiceType));

    auto got = stub->requests();
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ("/crateo/api?tenant=7", got[0].target);
    EXPECT_EQ("/tavela/crateo?tenant=7", got[1].target);
    for (const StubRequest& r : got) {
        EXPECT_EQ("GET", r.method);
        EXPECT_EQ("application/xrds+xml", r.header("Accept"));
        EXPECT_EQ(kBasicAlice, r.header("Authorization"));
    }
}

TEST_F(CrateoClient, DiscoveryIsCachedPerUrlAndUserOnlyWhenItSucceeds) {
    stub->route("GET", "/crateo",
                {StubAnswer{503, "busy", {}, 0, false},
                 StubAnswer{200, crateotest::xrdsFor(local("/f/inbox.atom"), local("/t")), {}, 0, false}});
    auto failed = api->discover(account());
    EXPECT_EQ(503, failed->status);
    EXPECT_FALSE(failed->data);
    // A failure is not kept: the next call asks again and gets the document.
    auto first = api->discover(account());
    EXPECT_EQ(200, first->status);
    EXPECT_EQ(2u, stub->requests().size());
    // Kept now: the same answer, no exchange.
    EXPECT_EQ(first, api->discover(account()));
    EXPECT_EQ(2u, stub->requests().size());
    // Another user of the same server is discovered on its own.
    HttpRequest bob(HttpUrl(local("/crateo")), "bob", "pw2", "", "");
    auto other = api->discover(bob);
    EXPECT_NE(first, other);
    EXPECT_EQ(200, other->status);
    EXPECT_EQ(3u, stub->requests().size());

    // No answer at all: status 0 with the transport's error text.
    HttpRequest dead(HttpUrl("https://127.0.0.1:1/crateo"), "alice", "pw", "", "");
    auto none = api->discover(dead);
    EXPECT_EQ(0, none->status);
    EXPECT_EQ(0u, none->message.rfind("(CURLCode: ", 0)) << none->message;
}

TEST_F(CrateoClient, MailboxFeedReadIntoPackages) {
    serveDiscovery(local("/feeds/inbox.atom"), local("/token"));
    stub->route("GET", "/feeds/archive.atom", 200,
                crateotest::feed("Archive", crateotest::fullEntry() + crateotest::bareEntry("pkg-2")),
                {{"Content-Type", "application/atom+xml"}});
    auto request = std::make_shared<CrateoInboxRequest>();
    request->mailbox = MailboxArchived;
    request->page = 2;
    request->count = 50;
    auto inbox = api->getInbox(account(), request);
    EXPECT_EQ(200, inbox->status);
    ASSERT_TRUE(inbox->data);
    EXPECT_EQ("Archive", inbox->data->title);
    ASSERT_EQ(2u, inbox->data->packages.size());
    EXPECT_EQ("pkg-1", inbox->data->packages[0]->id);
    ASSERT_EQ(2u, inbox->data->packages[0]->files.size());
    EXPECT_EQ("pkgs/1/a.txt", inbox->data->packages[0]->files[0]->drexUrl->path);

    auto got = stub->requests();
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ("/crateo", got[0].target);
    EXPECT_EQ("/feeds/archive.atom?page=2&count=50", got[1].target);
    EXPECT_EQ("GET", got[1].method);
    EXPECT_EQ(kBasicAlice, got[1].header("Authorization"));
    // The feed request is not a discovery: no XRDS media type.
    EXPECT_NE("application/xrds+xml", got[1].header("Accept"));
}

TEST_F(CrateoClient, MailboxFailuresKeepTheirStatus) {
    // A failed discovery: its status, no feed request.
    stub->route("GET", "/crateo", 401, "who are you");
    auto denied = api->getInbox(account(), std::make_shared<CrateoInboxRequest>());
    EXPECT_EQ(401, denied->status);
    EXPECT_FALSE(denied->data);
    EXPECT_EQ(1u, stub->requests().size());

    // No inbox request: the discovery's status, nothing more.
    stub->clear();
    serveDiscovery(local("/feeds/inbox.atom"), local("/token"));
    auto noRequest = api->getInbox(account(), nullptr);
    EXPECT_EQ(200, noRequest->status);
    EXPECT_FALSE(noRequest->data);
    EXPECT_EQ(1u, stub->requests().size());

    // A feed that is not there: its status and no data.
    stub->route("GET", "/feeds/inbox.atom", 404, "<html>gone</html>");
    auto missing = api->getInbox(account(), std::make_shared<CrateoInboxRequest>());
    EXPECT_EQ(404, missing->status);
    EXPECT_FALSE(missing->data);
    EXPECT_EQ("<html>gone</html>", missing->body);  // the server's own words, for the caller's error

    // A feed that is not XML.
    stub->route("GET", "/feeds/inbox.atom", 200, "{\"json\": true}");
    try {
        api->getInbox(account(), std::make_shared<CrateoInboxRequest>());
        ADD_FAILURE() << "no error";
    } catch (const AppError& e) {
        EXPECT_EQ(0, e.code());
        EXPECT_STREQ("failed to parse inbox xml", e.what());
    }
}

TEST_F(CrateoClient, DiscoveryWithoutTheNeededServiceIsAClearError) {
    stub->route("GET", "/crateo", 200, crateotest::xrds({{"http://other.example/srv", local("/x")}}));
    struct Call {
        const char* what;
        std::function<void()> run;
        std::string type;
    };
    const std::vector<Call> calls = {
        {"feed", [&] { api->getInbox(account(), std::make_shared<CrateoInboxRequest>()); }, kPackageAccessServiceType},
        {"token", [&] { api->issueToken(account(), {"drex://h/f"}); }, kIssueTokenServiceType},
    };
    for (const Call& c : calls) {
        SCOPED_TRACE(c.what);
        try {
            c.run();
            ADD_FAILURE() << "no error";
        } catch (const AppError& e) {
            EXPECT_EQ(22, e.code());
            EXPECT_EQ("Discovery names no service of type " + c.type, e.what());
        }
    }
    // A discovery document that is not XML names no service either.
    auto fresh = std::make_shared<CrateoApi>();
    stub->route("GET", "/crateo", 200, "not xml at all");
    EXPECT_THROW(fresh->issueToken(account(), {"drex://h/f"}), AppError);
}

TEST_F(CrateoClient, TokenRequestAsTheServerSeesIt) {
    serveDiscovery(local("/feeds/inbox.atom"), local("/srv/token"));
    stub->route("POST", "/srv/token", 200, "tok-123", {{"Content-Type", "text/plain"}});
    const std::vector<std::string> urls = {"drex://xfer@h.test/pkgs/1/a.txt?token=T&enc=yes",
                                           "drex://xfer@h.test/pkgs/1/\"q\"<b>.txt"};
    EXPECT_EQ("tok-123", api->issueToken(account(), urls));

    auto got = stub->requests();
    ASSERT_EQ(2u, got.size());
    const StubRequest& post = got[1];
    EXPECT_EQ("POST", post.method);
    EXPECT_EQ("/srv/token", post.target);
    EXPECT_EQ("text/plain", post.header("Accept"));
    EXPECT_EQ("application/vnd.tavela.url-list+xml", post.header("Content-Type"));
    EXPECT_EQ(kBasicAlice, post.header("Authorization"));
    EXPECT_EQ(0u, post.body.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0)) << post.body;
    // The "&" and the quotes are escaped, so the body is well-formed and the
    // server reads the URLs back exactly.
    EXPECT_NE(std::string::npos, post.body.find("token=T&amp;enc=yes")) << post.body;
    std::string ns;
    EXPECT_EQ(urls, hrefsOf(post.body, ns));
    EXPECT_EQ(kUrlListNamespace, ns);
}

TEST_F(CrateoClient, TokenErrorAnswersGiveNoToken) {
    serveDiscovery(local("/feeds/inbox.atom"), local("/srv/token"));
    stub->route("POST", "/srv/token", 403, "<html>denied: secret-detail</html>");
    LogCapture log(0, 1);
    EXPECT_EQ("", api->issueToken(account(), {"drex://h/f"}));
    EXPECT_TRUE(log.Has("status[403]")) << log.Text();
    EXPECT_FALSE(log.Has("secret-detail")) << log.Text();

    // A failed discovery gives the empty text without a token request.
    stub->clear();
    stub->route("GET", "/crateo", 500, "");
    auto fresh = std::make_shared<CrateoApi>();
    EXPECT_EQ("", fresh->issueToken(account(), {"drex://h/f"}));
    EXPECT_EQ(1u, stub->requests().size());
}

// An answer that broke off on its way (fewer bytes than it announced) is no
// answer: status 0 with the client's error, no data, nothing kept, and no
// token, even when the part that came reads as a whole document.
TEST_F(CrateoClient, AnAnswerThatBrokeOffIsNoAnswer) {
    const auto brokenOff = [](const std::string& body) {
        return std::vector<std::pair<std::string, std::string>>{{"Content-Length", std::to_string(body.size() + 1000)},
                                                                {"Connection", "close"}};
    };
    const std::string document = crateotest::xrdsFor(local("/feeds/inbox.atom"), local("/srv/token"));
    stub->route("GET", "/crateo", 200, document, brokenOff(document));
    auto discovery = api->discover(account());
    EXPECT_EQ(0, discovery->status);
    EXPECT_FALSE(discovery->data);
    EXPECT_FALSE(discovery->message.empty());
    // Not kept: asked again.
    api->discover(account());
    EXPECT_EQ(2u, stub->requestsTo("/crateo").size());

    stub->clear();
    serveDiscovery(local("/feeds/inbox.atom"), local("/srv/token"));
    const std::string feed = crateotest::feed("Inbox", crateotest::fullEntry());
    stub->route("GET", "/feeds/inbox.atom", 200, feed, brokenOff(feed));
    auto inbox = api->getInbox(account(), std::make_shared<CrateoInboxRequest>());
    EXPECT_EQ(0, inbox->status);
    EXPECT_FALSE(inbox->data);
    EXPECT_FALSE(inbox->message.empty());

    stub->route("POST", "/srv/token", 200, "tok-123", brokenOff("tok-123"));
    EXPECT_EQ("", api->issueToken(account(), {"drex://h/f"}));
    EXPECT_EQ(1u, stub->requestsTo("/srv/token").size());
}

TEST_F(CrateoClient, CredentialsGoOnlyToTheAccountsServer) {
    // The discovery sends the feed and the token to another host name: the
    // requests go out, without the account's credentials.
    serveDiscovery(foreign("/feeds/inbox.atom"), foreign("/srv/token"));
    stub->route("GET", "/feeds/inbox.atom", 200, crateotest::feed("t", ""));
    stub->route("POST", "/srv/token", 200, "tok");
    HttpRequest bearer(HttpUrl(local("/crateo")), "", "", "bearer-secret", "key-secret");
    {
        LogCapture log(0, 1);
        EXPECT_EQ(200, api->getInbox(account(), std::make_shared<CrateoInboxRequest>())->status);
        EXPECT_TRUE(log.Has("credentials withheld from https://localhost")) << log.Text();
    }
    {
        LogCapture log(0, 1);
        EXPECT_EQ("tok", api->issueToken(bearer, {"drex://h/f"}));
        EXPECT_TRUE(log.Has("credentials withheld from https://localhost")) << log.Text();
        EXPECT_FALSE(log.Has("secret"));
    }
    auto got = stub->requests();
    ASSERT_EQ(4u, got.size());  // two discoveries (two users), a feed, a token
    EXPECT_EQ(kBasicAlice, got[0].header("Authorization"));
    EXPECT_EQ("/feeds/inbox.atom", got[1].target);
    EXPECT_FALSE(got[1].hasHeader("Authorization"));
    EXPECT_EQ("Bearer bearer-secret", got[2].header("Authorization"));
    EXPECT_EQ("/srv/token", got[3].target);
    EXPECT_FALSE(got[3].hasHeader("Authorization"));
    EXPECT_FALSE(got[3].hasHeader("X-Tavela-AccessKey"));
    EXPECT_EQ("application/vnd.tavela.url-list+xml", got[3].header("Content-Type"));

    // Over https to a host on the allow-list, they go along.
    stub->clear();
    serveDiscovery(foreign("/feeds/inbox.atom"), foreign("/srv/token"));
    stub->route("GET", "/feeds/inbox.atom", 200, crateotest::feed("t", ""));
    config->set(kCredentialHostsSetting, " other.test , LOCALHOST");
    auto allowed = std::make_shared<CrateoApi>();
    EXPECT_EQ(200, allowed->getInbox(account(), std::make_shared<CrateoInboxRequest>())->status);
    got = stub->requests();
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(kBasicAlice, got[1].header("Authorization"));
}

TEST_F(CrateoClient, AllowListCoversHttpsOnly) {
    ApiStub plain;
    plain.route("GET", "/feeds/inbox.atom", 200, crateotest::feed("t", ""));
    serveDiscovery(plain.baseUrl() + "/feeds/inbox.atom", local("/srv/token"));
    config->set(kCredentialHostsSetting, "127.0.0.1");
    EXPECT_EQ(200, api->getInbox(account(), std::make_shared<CrateoInboxRequest>())->status);
    auto got = plain.requests();
    ASSERT_EQ(1u, got.size());
    EXPECT_FALSE(got[0].hasHeader("Authorization"));
}
