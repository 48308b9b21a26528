// The Files API version 1 client against the loopback API stand-in: each
// operation's verb, target (from the server root), query encoding, fixed
// headers, credentials and body; requests that never keep a body; answers
// filled into responses; a closed port reported in the caller's places.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ApiStub.h"
#include "AppError.h"
#include "ConfigProvider.h"
#include "HttpSecurity.h"
#include "ServiceContainer.h"
#include "StubClientServices.h"
#include "V1FilesApi.h"
#include "filesv2_test_support.h"

using Tavela::Testing::closedPort;

using namespace Tavela::Files;
using filesv2test::compact;
using filesv2test::raised;
using Tavela::Foundation::ServiceLocator;
using Tavela::Http::HttpRequest;
using Tavela::Testing::ApiStub;

namespace {

// Answers the client-id setting from a text the test sets ("" = unset).
class TestConfig : public Tavela::Foundation::ConfigProvider {
public:
    // The flag and number getters hand back the caller's default, so those settings look unset to
    // the client.
    bool getBool(const std::string&, bool d) override { return d; }
    int getInt(const std::string&, int d) override { return d; }
    std::string getString(const std::string& key, const std::string& d) override {
        // Both conditions must hold: the key is the client-id setting and the test has set a text.
        // Otherwise the caller's default is returned, and the token cases then expect
        // "tavela-drive-desktop" in the body.
        return key == V1FilesApi::kClientIdSetting && !clientId.empty() ? clientId : d;
    }
    std::string clientId;
};

// The stub server and the configuration are shared by the whole suite, while the client and its
// two requests are rebuilt for each test. State left in the shared pair must therefore be reset in
// SetUp.
class FilesV1Client : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ServiceLocator::registerFactory<Tavela::Http::CurlInitializer>(
            false, [](const std::string&) { return std::make_shared<Tavela::Http::CurlInitializer>(); });
        // The result is dropped on purpose. The call asks for the initializer up front, before the
        // stub server starts and before a test builds a client.
        ServiceLocator::resolveNamed<Tavela::Http::CurlInitializer>();
        ServiceLocator::registerInstance<Tavela::Http::IHttpSecurityHandler>(
            std::make_shared<Tavela::Http::InsecureHttpSecurityHandler>());
        ServiceLocator::registerFactory<Tavela::Http::HttpClient>(
            true, [](const std::string&) { return std::make_shared<Tavela::Http::HttpClient>(); });
        ServiceLocator::registerFactory<IFilesApiRaw>(
            true, [](const std::string&) { return std::make_shared<V1FilesApiRaw>(); });
        config = std::make_shared<TestConfig>();
        // The suite keeps its own pointer to the registered object, so a test can change clientId
        // later and the client sees the new text through the locator.
        ServiceLocator::registerInstance<Tavela::Foundation::ConfigProvider>(config);
        stub = new ApiStub();
    }
    static void TearDownTestSuite() {
        delete stub;
        stub = nullptr;
    }
    void SetUp() override {
        // Without this reset, requests recorded in an earlier test would add to the counts checked
        // here, and a client id set by one test would show up in the token bodies of the next.
        stub->clear();
        config->clientId.clear();
        api = std::make_shared<V1FilesApi>();
        // The caller's URL carries a folder of its own, which every call drops.
        request = HttpRequest(Tavela::Http::HttpUrl(stub->baseUrl() + "/some/folder"), "", "", "tok-1", "");
        // The base request carries "btok" where the caller's request carries "tok-1". The
        // Authorization header seen by the server thus tells which of the two a call started from.
        baseRequest =
            std::make_shared<HttpRequest>(Tavela::Http::HttpUrl(stub->baseUrl() + "/root"), "", "", "btok", "");
        // The null second argument supplies no raw API, and the client still has a usable one
        // afterwards, as InitKeepsOrReplaces checks.
        api->init(baseRequest, nullptr);
        // Node operations take this root as text along with a token and an access key. Its folder
        // is dropped like the others: the file info call arrives as "/files/12", not
        // "/node-root/files/12".
        nodeUrl = stub->baseUrl() + "/node-root";
    }

    static ApiStub* stub;
    static std::shared_ptr<TestConfig> config;
    std::shared_ptr<V1FilesApi> api;
    HttpRequest request;
    std::shared_ptr<HttpRequest> baseRequest;
    std::string nodeUrl;
};

ApiStub* FilesV1Client::stub = nullptr;
std::shared_ptr<TestConfig> FilesV1Client::config;

}  // namespace

TEST_F(FilesV1Client, EachOperationAsTheServerSeesIt) {
    struct Case {
        const char* what;
        const char* method;
        const char* target;
        const char* auth;       // the "Authorization" header
        const char* accessKey;  // "X-Tavela-AccessKey", "" when none
        // The calls capture the test's locals by reference, so status, message and withBody have
        // to be declared before the table and outlive it.
        std::function<void()> call;
        const char* body;
    };
    int status = -1;
    std::string message = "unset";
    // The body goes on a copy because the loop checks after each call that the original request
    // has none. Creating a package is the one operation in the table that sends the body of the
    // request it is given.
    HttpRequest withBody = request;
    withBody.setBody(std::string(R"({"name":"Pkg","file_names":["a"]})"));
    const std::vector<Case> cases = {
        {"self embedded", "GET", "/api/v1/self?embed[]=default_workspace", "Bearer tok-1", "",
         [&] { api->getSelf(true, request); }, ""},
        {"self from base", "GET", "/api/v1/self", "Bearer btok", "", [&] { api->getSelf(false, &status, &message); },
         ""},
        {"node", "GET", "/api/v1/nodes/7", "Bearer tok-1", "", [&] { api->getNode("7", request); }, ""},
        {"node from base", "GET", "/api/v1/nodes/7", "Bearer btok", "", [&] { api->getNode("7", &status, &message); },
         ""},
        {"node token", "POST", "/api/v1/oauth2/tavela/token", "Bearer tok-1", "",
         [&] { api->getNodeToken("n1", request); },
         R"({"client_id":"tavela-drive-desktop","grant_type":"access_token","scope":"node.n1:user:all"})"},
        {"node token from base", "POST", "/api/v1/oauth2/tavela/token", "Bearer btok", "",
         [&] { api->getNodeToken("n1", &status, &message); },
         R"({"client_id":"tavela-drive-desktop","grant_type":"access_token","scope":"node.n1:user:all"})"},
        {"file info", "GET", "/files/12", "Bearer ntok", "ak", [&] { api->getFileInfo("12", nodeUrl, "ntok", "ak"); },
         ""},
        {"file info from nothing", "GET", "/files/12", "Bearer ntok", "ak",
         [&] { api->getFileInfo("12", nodeUrl, "ntok", "ak", &status, &message); }, ""},
        {"permissions", "GET", "/permissions?file_id=12", "Bearer ntok", "ak",
         [&] { api->getFilePermissions("12", nodeUrl, "ntok", "ak"); }, ""},
        {"create folder", "POST", "/files/12/files", "Bearer ntok", "ak",
         [&] { api->createFolder("12", nodeUrl, "ntok", "ak", "New"); }, R"({"name":"New","type":"folder"})"},
        {"delete", "DELETE", "/files/12", "Bearer ntok", "ak", [&] { api->deleteFile("12", nodeUrl, "ntok", "ak"); },
         ""},
        {"rename", "PUT", "/files/12", "Bearer ntok", "ak",
         [&] { api->renameFile("12", nodeUrl, "ntok", "ak", "b.txt", &status, &message); }, R"({"name":"b.txt"})"},
        {"browse", "GET", "/files/12/files?page=2&per_page=5", "Bearer ntok", "ak",
         [&] {
             // The parameters are given as per_page, then page, but the target expects page first:
             // they are sent sorted by name, not in the order written here.
             api->browseFolder("12", nodeUrl, "ntok", "ak", {{"per_page", "5"}, {"page", "2"}});
         },
         ""},
        {"workspaces", "GET", "/api/v1/workspaces?q=a%20b%26c", "Bearer tok-1", "",
         [&] {
             // The value is encoded before it joins the query. "a b&c" becomes "a%20b%26c", so its
             // ampersand cannot start a second parameter.
             api->queryWorkspaces({{"q", "a b&c"}}, request);
         },
         ""},
        {"workspaces from base", "GET", "/api/v1/workspaces?member=true", "Bearer btok", "",
         [&] {
             api->queryWorkspaces({{"member", "true"}}, &status, &message);
         },
         ""},
        {"packages", "GET", "/api/v1/packages?page=1&received=true", "Bearer tok-1", "",
         [&] {
             // Sorting by name applies here too: received is given first, yet the server sees
             // "page=1&received=true".
             api->queryPackages({{"received", "true"}, {"page", "1"}}, request, &status, &message);
         },
         ""},
        {"one package", "GET", "/api/v1/packages/p1", "Bearer tok-1", "", [&] { api->getPackage("p1", request); }, ""},
        {"contacts", "GET", "/api/v1/contacts?q=a%20b%26c", "Bearer tok-1", "",
         [&] {
             api->queryContacts({{"q", "a b&c"}}, request);
         },
         ""},
        {"create contact", "POST", "/api/v1/contacts", "Bearer tok-1", "",
         [&] { api->createContact(request, "w1", "ann@example.test"); },
         R"({"email":"ann@example.test","current_workspace_id":"w1"})"},
        {"create package", "POST", "/api/v1/packages", "Bearer tok-1", "", [&] { api->createPackage(withBody); },
         R"({"name":"Pkg","file_names":["a"]})"},
        {"user", "GET", "/api/v1/users/u1", "Bearer tok-1", "", [&] { api->getUser("u1", request, &status, &message); },
         ""},
        {"drop boxes", "GET", "/api/v1/dropboxes?workspace_id=w%201", "Bearer tok-1", "",
         [&] {
             api->queryDropboxes({{"workspace_id", "w 1"}}, request);
         },
         ""},
    };
    const HttpRequest callerBefore = request;
    // This copies the request itself, not the shared pointer. A second pointer would refer to the
    // same object, and the comparisons below could never fail.
    const HttpRequest baseBefore = *baseRequest;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        stub->clear();
        // Routes are registered by path without the query, so "/permissions?file_id=12" is cut to
        // "/permissions". A target without "?" stays whole, because find then returns npos and
        // substr takes the full text.
        stub->route(c.method, std::string(c.target).substr(0, std::string(c.target).find('?')), 200, "{}");
        c.call();
        auto received = stub->requests();
        // Exactly one request must arrive, which also rules out hidden retries or extra lookups.
        // The assertion stops the test before received[0] is read from an empty list.
        ASSERT_EQ(1u, received.size());
        EXPECT_EQ(c.method, received[0].method);
        EXPECT_EQ(c.target, received[0].target);
        // The three fixed headers are expected on every operation, including GET and DELETE calls
        // that send no body.
        EXPECT_EQ("application/json", received[0].header("Accept"));
        EXPECT_EQ("application/json", received[0].header("Content-Type"));
        EXPECT_EQ("keep-alive", received[0].header("Connection"));
        EXPECT_EQ(c.auth, received[0].header("Authorization"));
        // Account operations expect an empty text here, which is what the stub's header lookup
        // gives when the header was not sent. Only the node operations carry an access key.
        EXPECT_EQ(c.accessKey, received[0].header("X-Tavela-AccessKey"));
        EXPECT_EQ(c.body, compact(received[0].body));

        // Neither the caller's request nor the base request keeps anything.
        EXPECT_EQ(callerBefore.url().toString(), request.url().toString());
        EXPECT_EQ(callerBefore.headers(), request.headers());
        // This also shows that the body placed on withBody did not reach the request it was copied
        // from.
        EXPECT_TRUE(request.body().empty());
        EXPECT_EQ(baseBefore.url().toString(), baseRequest->url().toString());
        EXPECT_EQ(baseBefore.headers(), baseRequest->headers());
        EXPECT_TRUE(baseRequest->body().empty());
    }
}

TEST_F(FilesV1Client, AnswersFillTheResponses) {
    // The extra header in this route feeds the total count checked below: the text "3" is read
    // back as the number 3.
    stub->route("GET", "/api/v1/self", 200, R"({"id":"u1","default_workspace":{"id":"w1","home_node_id":"n1"}})",
                {{"X-Total-Count", "3"}});
    int status = -1;
    // The starting values cannot result from a successful call, so the checks below show that both
    // places were really written; on success the message is emptied.
    std::string message = "unset";
    auto self = api->getSelf(true, &status, &message);
    ASSERT_TRUE(self);
    EXPECT_EQ(200, status);
    EXPECT_EQ("", message);
    EXPECT_EQ(200, self->getHttpStatus());
    EXPECT_EQ("u1", self->getId());
    EXPECT_EQ("n1", self->getDefaultWorkspace()->getHomeNodeId());
    EXPECT_EQ(3, self->getResponseHeaders()->getTotalCount());

    stub->route("POST", "/api/v1/contacts", 201, R"({"id":"c1","email":"ann@example.test"})");
    auto contact = api->createContact(request, "w1", "ann@example.test");
    // The server answers with a single object, but the body holds it as the one element of an
    // array.
    EXPECT_EQ(R"([{"id":"c1","email":"ann@example.test"}])", contact->getBody()->toString());

    stub->route("GET", "/api/v1/packages/p1", 200, R"({"id":"p1","has_content":true})");
    // getBody returns a more general type, so the record has to be cast to reach hasContent. The
    // cast gives null if the response was built with a different body type, which the assertion
    // catches.
    auto package = std::dynamic_pointer_cast<V1PackageInfo>(api->getPackage("p1", request)->getBody());
    ASSERT_TRUE(package);
    EXPECT_TRUE(package->hasContent());

    stub->route("DELETE", "/files/9", 404, R"({"error":"gone"})");
    auto deleted = api->deleteFile("9", nodeUrl, "ntok", "ak");
    // An error status is stored in the response and not raised, so callers have to look at it
    // themselves.
    EXPECT_EQ(404, deleted->getHttpStatus());
    EXPECT_EQ("{}", deleted->getBody()->toString());  // not read

    // The text "oops" is not JSON. The call still returns, the body stays an empty object and the
    // list getter yields no entries, so an empty list alone does not prove success.
    stub->route("GET", "/api/v1/workspaces", 500, "oops");
    auto failed = api->queryWorkspaces({}, request);
    EXPECT_EQ(500, failed->getHttpStatus());
    EXPECT_TRUE(failed->getWorkspaces().empty());
    EXPECT_EQ("{}", failed->getBody()->toString());
}

TEST_F(FilesV1Client, ClosedPortIsReportedInTheCallersPlaces) {
    // Nothing listens on this port, so the connection fails before any HTTP status exists. The
    // client reports that as status 0 with a message.
    const std::string nowhere = "http://127.0.0.1:" + std::to_string(closedPort());
    int status = -1;
    std::string message;
    api->renameFile("12", nowhere, "ntok", "ak", "b.txt", &status, &message);
    EXPECT_EQ(0, status);
    EXPECT_FALSE(message.empty());

    // The base request now points at the closed port, so the calls that take no request of their
    // own fail in the same way.
    api->init(std::make_shared<HttpRequest>(nowhere), nullptr);
    // Both places are reset so that the values checked next can only come from the second call.
    status = -1;
    message.clear();
    auto self = api->getSelf(false, &status, &message);
    // A failed connection still yields a response object. It holds the same status and message as
    // the caller's places, plus an empty body.
    ASSERT_TRUE(self);
    EXPECT_EQ(0, status);
    EXPECT_EQ(0, self->getHttpStatus());
    EXPECT_EQ(message, self->getHttpStatusMessage());
    EXPECT_FALSE(message.empty());
    EXPECT_EQ("{}", self->getBody()->toString());
}

TEST_F(FilesV1Client, IdentifiersAndValuesCannotChangeTheResource) {
    // Code and message are compared together, so another error with the same code would not pass
    // for this refusal.
    const std::pair<int, std::string> refused{22, "Cannot add empty path component."};
    EXPECT_EQ(refused, raised([&] { api->getNode("", request); }));
    EXPECT_EQ(refused, raised([&] { api->getPackage("", request); }));
    EXPECT_EQ(refused, raised([&] { api->deleteFile("", nodeUrl, "t", "k"); }));
    // Here the file id travels as a query value and not as a path segment, yet an empty one is
    // refused with the same error.
    EXPECT_EQ(refused, raised([&] { api->getFilePermissions("", nodeUrl, "t", "k"); }));
    EXPECT_EQ(refused, raised([&] { api->createFolder("", nodeUrl, "t", "k", "n"); }));
    // The refusals happen before anything is sent. An empty id that got through would address the
    // collection, for example "/api/v1/nodes/" instead of one node.
    EXPECT_TRUE(stub->requests().empty());

    struct Case {
        const char* what;
        std::function<void()> call;
        const char* target;
    };
    // Each hostile-looking value must stay within its own segment or parameter. For example,
    // "1&file_id=2" arrives as the single value "1%26file_id%3D2", and the slash in "../users/u1"
    // becomes "%2F".
    const std::vector<Case> cases = {
        {"node id with a path", [&] { api->getNode("../users/u1", request); }, "/api/v1/nodes/..%2Fusers%2Fu1"},
        {"dot dot package", [&] { api->getPackage("..", request); }, "/api/v1/packages/%2E%2E"},
        {"file id with a query", [&] { api->getFileInfo("12?x=1", nodeUrl, "t", "k"); }, "/files/12%3Fx%3D1"},
        {"permission file id adding a parameter", [&] { api->getFilePermissions("1&file_id=2", nodeUrl, "t", "k"); },
         "/permissions?file_id=1%26file_id%3D2"},
        {"browse value",
         [&] {
             api->browseFolder("12", nodeUrl, "t", "k", {{"q", "x&y=z"}});
         },
         "/files/12/files?q=x%26y%3Dz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        stub->clear();
        // No route is set up for these calls. The stub records the request regardless of its
        // answer, and only the target is checked.
        c.call();
        auto received = stub->requests();
        ASSERT_EQ(1u, received.size());
        EXPECT_EQ(c.target, received[0].target);
    }
}

TEST_F(FilesV1Client, ClientIdFromTheConfiguration) {
    // The client was already built and initialized in SetUp, so this also shows that the setting
    // is read when the token is requested, not when the client is created.
    config->clientId = "configured-client";
    stub->route("POST", "/api/v1/oauth2/tavela/token", 200, R"({"access_token":"nt"})");
    auto token = api->getNodeToken("n1", request);
    EXPECT_EQ("nt", token->getAccessToken());
    auto received = stub->requests();
    ASSERT_EQ(1u, received.size());
    EXPECT_EQ(R"({"client_id":"configured-client","grant_type":"access_token","scope":"node.n1:user:all"})",
              compact(received[0].body));
}

TEST_F(FilesV1Client, InitKeepsOrReplaces) {
    auto raw = api->getRawApi();
    ASSERT_TRUE(raw);
    ASSERT_TRUE(raw->getHttpClient());
    // The two arguments behave differently when null: the raw API already in place is kept, but
    // the base request is replaced by null.
    api->init(nullptr, nullptr);
    EXPECT_EQ(raw, api->getRawApi());
    EXPECT_EQ(nullptr, api->getBaseRequest());
    // Calls from the base request have none to start from.
    int status = 0;
    std::string message;
    // With no base request the call raises code 22 and does not fill status and message as a
    // failed connection would. The empty request list below shows that nothing was sent.
    EXPECT_EQ(22, raised([&] { api->getSelf(false, &status, &message); }).first);
    EXPECT_TRUE(stub->requests().empty());
    auto other = std::make_shared<V1FilesApiRaw>();
    // A raw API that is passed in replaces the current one, and the base request is set again by
    // the same call.
    api->init(baseRequest, other);
    EXPECT_EQ(other, api->getRawApi());
    EXPECT_EQ(nullptr, api->reserved(1, 2));
    EXPECT_EQ(nullptr, api->reserved(1, 2, 3));
}
