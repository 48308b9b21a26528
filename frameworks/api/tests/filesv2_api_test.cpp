// The Files V2 client against the loopback API stand-in: each operation's
// verb, target, JSON headers and body as the server receives them, the
// answers read into records, identifiers that cannot change the addressed
// resource, the caller's request left as it was, and the user cache.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ApiStub.h"
#include "AppError.h"
#include "AuthError.h"
#include "FilesApi.h"
#include "HttpSecurity.h"
#include "ServiceContainer.h"
#include "StubClientServices.h"
#include "filesv2_test_support.h"
#include "tvplatform/tv_err.h"

using namespace Tavela::Files::V2;
using filesv2test::compact;
using filesv2test::raised;
using Tavela::Foundation::AuthError;
using Tavela::Foundation::ServiceLocator;
using Tavela::Http::HttpRequest;
using Tavela::Testing::ApiStub;
using Tavela::Testing::StubRequest;

namespace {

// What the caller prepares: the account's API root and its bearer token.
HttpRequest accountRequest(const std::string& root) {
    // The path "/api/v1" belongs to the root here: this client appends its resource names to it,
    // as in "/api/v1/nodes". Leaving it out would change every expected target below.
    return HttpRequest(Tavela::Http::HttpUrl(root + "/api/v1"), "", "", "tok-1", "");
}

// The stub is shared by the suite and the request is rebuilt for each test. The client comes from
// the service locator and is one shared object, so what it remembers carries over from test to
// test.
class FilesApiClient : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Tavela::Testing::registerStubHttpServices();
        // With false as the first argument, each lookup returns the same client, which the first
        // test checks. The user cache depends on this, since separate clients could not share one.
        ServiceLocator::registerFactory<FilesApi>(false,
                                                  [](const std::string&) { return std::make_shared<FilesApi>(); });
        stub = new ApiStub();
    }
    static void TearDownTestSuite() {
        delete stub;
        stub = nullptr;
    }
    void SetUp() override {
        // This clears the server side only; users cached by the shared client remain. A test that
        // counts lookups therefore needs user ids that no other test caches, which is why u9
        // appears only in the thread test.
        stub->clear();
        api = ServiceLocator::resolveNamed<FilesApi>();
        // Tests add headers and a body to this request, so it is built afresh each time.
        request = accountRequest(stub->baseUrl());
    }

    static ApiStub* stub;
    std::shared_ptr<FilesApi> api;
    HttpRequest request;
};

ApiStub* FilesApiClient::stub = nullptr;

}  // namespace

TEST_F(FilesApiClient, IsOneSharedInstance) { EXPECT_EQ(api, ServiceLocator::resolveNamed<FilesApi>()); }

// Every operation: verb, target, JSON headers, the bearer token passed
// through, the body, and the caller's request untouched afterwards.
TEST_F(FilesApiClient, EachOperationAsTheServerSeesIt) {
    struct Case {
        const char* what;
        const char* method;
        const char* target;
        // The request is passed as const, and the loop still compares it afterwards, since copies
        // made inside the client might share state.
        std::function<void(FilesApi&, const HttpRequest&)> call;
        const char* body;
    };
    // Only name and email are set, and only these two appear in the expected bodies, both when the
    // contact is sent alone and when it is nested as a recipient.
    auto contact = std::make_shared<Contact>();
    contact->name = "Ann";
    contact->email = "ann@example.test";
    auto newPackage = std::make_shared<NewPackage>();
    newPackage->fileNames = {"a.txt"};
    newPackage->name = "Pkg";
    newPackage->workspaceId = "w1";
    newPackage->recipients.push_back(contact);
    // The archived flag is not set here but still appears as false in the expected body, so an
    // update always states it.
    auto attributes = std::make_shared<PackageAttributes>();
    attributes->sent = true;
    attributes->transfersExpected = 1;
    auto token = std::make_shared<TokenQuery>();
    token->clientId = "cid";
    token->grantType = "access_token";
    token->scope = "node.ak:user:all";

    // Targets are compared as exact text, including parameter order and the case of hex digits.
    // Some parameters come from the query's defaults: an untouched DropboxMembershipQuery already
    // sends "inherited=true".
    const std::vector<Case> cases = {
        {"createContact", "POST", "/api/v1/contacts",
         [&](FilesApi& a, const HttpRequest& r) { a.createContact(r, contact); },
         R"({"email":"ann@example.test","name":"Ann"})"},
        {"getContacts", "GET", "/api/v1/contacts?workspace_id=w1",
         [](FilesApi& a, const HttpRequest& r) {
             ContactQuery q;
             q.workspaceId = "w1";
             a.getContacts(r, q);
         },
         ""},
        {"getDropboxMemberships", "GET", "/api/v1/dropbox_memberships?inherited=true",
         [](FilesApi& a, const HttpRequest& r) { a.getDropboxMemberships(r, DropboxMembershipQuery()); }, ""},
        {"getNodes", "GET", "/api/v1/nodes", [](FilesApi& a, const HttpRequest& r) { a.getNodes(r); }, ""},
        {"getNode", "GET", "/api/v1/nodes/n1", [](FilesApi& a, const HttpRequest& r) { a.getNode(r, "n1"); }, ""},
        {"createPackage", "POST", "/api/v1/packages",
         [&](FilesApi& a, const HttpRequest& r) { a.createPackage(r, newPackage); },
         R"({"file_names":["a.txt"],"name":"Pkg","recipients":[{"email":"ann@example.test","name":"Ann"}],)"
         R"("workspace_id":"w1"})"},
        {"getPackages", "GET", "/api/v1/packages?page=2&archived=false&has_content=true&workspace_id=w1",
         [](FilesApi& a, const HttpRequest& r) {
             // Only page and workspaceId are set. The archived=false and has_content=true in the
             // target are defaults of the query, so callers who want other packages must change
             // them.
             PackageQuery q;
             q.page = 2;
             q.workspaceId = "w1";
             a.getPackages(r, q);
         },
         ""},
        {"updatePackage", "PUT", "/api/v1/packages/p1",
         [&](FilesApi& a, const HttpRequest& r) { a.updatePackage(r, "p1", attributes); },
         R"({"sent":true,"transfers_expected":1,"archived":false})"},
        {"deletePackage", "DELETE", "/api/v1/packages/p1",
         [](FilesApi& a, const HttpRequest& r) { a.deletePackage(r, "p1"); }, ""},
        {"getSelf", "GET", "/api/v1/self?embed%5b%5d=default_workspace",
         [](FilesApi& a, const HttpRequest& r) {
             SelfQuery q;
             // The name is sent as "embed%5b%5d", with its brackets encoded in lowercase hex,
             // whereas path segments use uppercase such as "%2F".
             q.addEmbed("default_workspace");
             a.getSelf(r, q);
         },
         ""},
        {"getWorkspaces", "GET", "/api/v1/workspaces?sort=name,-created_at&member=true",
         [](FilesApi& a, const HttpRequest& r) {
             WorkspaceQuery q;
             // The flag sets the direction: true writes the plain name and false puts a minus
             // before it. The two calls together give "sort=name,-created_at", in the order they
             // were added.
             q.addSort("name", true);
             q.addSort("created_at", false);
             a.getWorkspaces(r, q);
         },
         ""},
        {"getUser", "GET", "/api/v1/users/u1", [](FilesApi& a, const HttpRequest& r) { a.getUser(r, "u1"); }, ""},
        {"requestToken with organisation", "POST", "/api/v1/oauth2/org1/token",
         [&](FilesApi& a, const HttpRequest& r) { a.requestToken(r, "org1", token); },
         R"({"client_id":"cid","grant_type":"access_token","scope":"node.ak:user:all"})"},
        {"requestToken without organisation", "POST", "/api/v1/oauth2/token",
         [&](FilesApi& a, const HttpRequest& r) { a.requestToken(r, "", token); },
         R"({"client_id":"cid","grant_type":"access_token","scope":"node.ak:user:all"})"},
    };

    // A request that already carries other headers and a body of its own.
    request.setHeader("Accept", "text/plain");
    // Accept must be overwritten by the client, but a header it does not know has to reach the
    // server unchanged.
    request.setHeader("X-Trace", "t1");
    // This body must never be sent: operations without a body expect an empty one on the server,
    // and the others expect their own JSON.
    request.setBody(std::string("leftover"));
    // This is a full copy taken after the extra headers and body are in place, so the loop can
    // detect a change to any of them.
    const HttpRequest before = request;

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        stub->clear();
        // The route is the target up to "?". When there is none, find returns npos and the whole
        // target is used.
        stub->route(c.method, std::string(c.target).substr(0, std::string(c.target).find('?')), 200, "{}");
        c.call(*api, request);

        auto received = stub->requests();
        // The assertion guards the reads of received[0] and shows that each operation costs
        // exactly one request.
        ASSERT_EQ(1u, received.size());
        EXPECT_EQ(c.method, received[0].method);
        EXPECT_EQ(c.target, received[0].target);
        EXPECT_EQ("application/json", received[0].header("Accept"));
        EXPECT_EQ("application/json", received[0].header("Content-Type"));
        EXPECT_EQ("Bearer tok-1", received[0].header("Authorization"));
        EXPECT_EQ("t1", received[0].header("X-Trace"));
        EXPECT_EQ(c.body, compact(received[0].body));

        EXPECT_EQ(before.url().toString(), request.url().toString());
        EXPECT_EQ(before.headers(), request.headers());
        // The caller's own body is still "leftover" here, although the server never saw it.
        EXPECT_EQ(before.body(), request.body());
        EXPECT_EQ(before.verb(), request.verb());
    }
}

TEST_F(FilesApiClient, AnswersBecomeRecords) {
    stub->route("GET", "/api/v1/self", 200,
                R"({"id":"u1","name":"Ann","default_workspace":{"id":"w1","name":"Home","tier":"gold"}})");
    auto self = api->getSelf(request, SelfQuery());
    ASSERT_NE(nullptr, self.item);
    EXPECT_EQ("Ann", self.item->name);
    ASSERT_NE(nullptr, self.item->defaultWorkspace);
    EXPECT_EQ("Home", self.item->defaultWorkspace->name);
    // A member the record has no field for is kept in undefined and not lost, so "tier" can still
    // be found there.
    EXPECT_TRUE(self.item->defaultWorkspace->undefined.HasMember("tier"));

    stub->route("GET", "/api/v1/packages", 200, R"([{"id":"p1","sender":{"id":"c1"}},{"id":"p2"}])",
                {{"X-Total-Count", "42"}});
    auto packages = api->getPackages(request, PackageQuery());
    ASSERT_EQ(2u, packages.items.size());
    // The second package has no sender, so only the first entry may be dereferenced like this.
    EXPECT_EQ("c1", packages.items[0]->sender->id);
    // The total comes from the response header and not from the list: two packages arrive on this
    // page, while 42 exist in all.
    EXPECT_EQ(42, packages.totalCount());

    stub->route("POST", "/api/v1/oauth2/org/token", 200, R"({"access_token":"a","expires_in":3600})");
    // An empty token query is enough, because this test looks only at how the answer is read.
    auto token = api->requestToken(request, "org", std::make_shared<TokenQuery>());
    ASSERT_NE(nullptr, token.item);
    EXPECT_EQ(3600u, token.item->expiresIn);

    // A 204 answer has no body at all. That must not count as invalid JSON, and the status is not
    // an error.
    stub->route("DELETE", "/api/v1/packages/p1", 204, "");
    auto deleted = api->deletePackage(request, "p1");
    EXPECT_EQ(204, deleted.status);
    EXPECT_FALSE(deleted.isError());
}

// A failed status comes back unexamined; only a body that is not JSON is
// raised at once.
TEST_F(FilesApiClient, FailedStatusIsLeftToTheCaller) {
    stub->route("GET", "/api/v1/self", 401, R"({"message":"Expired","request_id":"r9"})");
    auto response = api->getSelf(request, SelfQuery());
    EXPECT_EQ(401, response.status);
    // The message combines two members of the error body, message and request_id, with fixed text
    // between them.
    EXPECT_EQ("Expired Request id: r9", response.errorMessage);
    // The error appears only when the caller asks for the check. Code that skips checkStatus would
    // go on with a failed response.
    EXPECT_THROW(response.checkStatus(""), AuthError);

    // The same status with a body that is not JSON is raised by the call itself, here with the
    // code for a bad token, so callers must be ready for both ways of failing.
    stub->route("GET", "/api/v1/self", 401, "Unauthorized");
    EXPECT_EQ(TV_EBADTOKEN, raised([&] { api->getSelf(request, SelfQuery()); }).first);

    // Status 413 is raised by the call as well, even though this body is valid JSON.
    stub->route("POST", "/api/v1/packages", 413, R"({"id":"p1"})");
    EXPECT_EQ((std::pair<int, std::string>{22, "The request you submitted was too big."}),
              raised([&] { api->createPackage(request, std::make_shared<NewPackage>()); }));
}

// Identifiers from servers and callers address exactly one resource: an
// empty one sends nothing, and "/", "?" or "#" inside one stay inside its
// own path segment.
TEST_F(FilesApiClient, IdentifiersNeverChangeTheResource) {
    const std::pair<int, std::string> refused{22, "Cannot add empty path component."};
    auto attrs = std::make_shared<PackageAttributes>();
    // requestToken is not among these calls, because an empty organisation is allowed there: its
    // segment is left out and the target becomes "/api/v1/oauth2/token".
    EXPECT_EQ(refused, raised([&] { api->getNode(request, ""); }));
    EXPECT_EQ(refused, raised([&] { api->getUser(request, ""); }));
    EXPECT_EQ(refused, raised([&] { api->deletePackage(request, ""); }));
    EXPECT_EQ(refused, raised([&] { api->updatePackage(request, "", attrs); }));
    // The cached lookup refuses an empty id as well, so no record can be stored under an empty
    // key.
    EXPECT_EQ(refused, raised([&] { api->getCachedUser(request, ""); }));
    EXPECT_TRUE(stub->requests().empty());

    struct Case {
        const char* what;
        std::function<void()> call;
        const char* target;
    };
    // Characters with a meaning in URLs are encoded, so "u1?admin=1#x" arrives as
    // "u1%3Fadmin%3D1%23x" and stays one segment. The null token query in the organisation cases
    // is accepted, and the request is still sent.
    const std::vector<Case> cases = {
        {"node", [&] { api->getNode(request, "../users/u1"); }, "/api/v1/nodes/..%2Fusers%2Fu1"},
        {"user", [&] { api->getUser(request, "u1?admin=1#x"); }, "/api/v1/users/u1%3Fadmin%3D1%23x"},
        {"delete", [&] { api->deletePackage(request, "/p1"); }, "/api/v1/packages/%2Fp1"},
        {"update", [&] { api->updatePackage(request, "p 1", attrs); }, "/api/v1/packages/p%201"},
        {"organisation", [&] { api->requestToken(request, "a/b", nullptr); }, "/api/v1/oauth2/a%2Fb/token"},
        // Dot segments would be removed on the way and address the parent.
        {"delete dot", [&] { api->deletePackage(request, "."); }, "/api/v1/packages/%2E"},
        {"update dot dot", [&] { api->updatePackage(request, "..", attrs); }, "/api/v1/packages/%2E%2E"},
        {"user dot dot", [&] { api->getUser(request, ".."); }, "/api/v1/users/%2E%2E"},
        {"node dot", [&] { api->getNode(request, "."); }, "/api/v1/nodes/%2E"},
        {"organisation dot dot", [&] { api->requestToken(request, "..", nullptr); }, "/api/v1/oauth2/%2E%2E/token"},
        {"three dots are a name", [&] { api->getUser(request, "..."); }, "/api/v1/users/..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        stub->clear();
        // No answer is prepared for these calls; the target recorded by the stub is all that
        // matters.
        c.call();
        auto received = stub->requests();
        ASSERT_EQ(1u, received.size());
        EXPECT_EQ(c.target, received[0].target);
    }
}

TEST_F(FilesApiClient, CachedUsers) {
    stub->route("GET", "/api/v1/users/u1", 200, R"({"id":"u1","name":"Ann"})");
    auto first = api->getCachedUser(request, "u1");
    ASSERT_NE(nullptr, first);
    EXPECT_EQ("Ann", first->name);
    auto again = api->getCachedUser(request, "u1");
    // Shared pointers compare by address, so this demands the same object and not merely an equal
    // one.
    EXPECT_EQ(first, again);                 // the same shared record
    EXPECT_EQ(1u, stub->requests().size());  // a hit sends nothing

    // Failures raise the status check's error and cache nothing.
    stub->route("GET", "/api/v1/users/u2",
                {{404, R"({"message":"No such user","request_id":"r1"})", {}, 0, false},
                 {200, R"({"id":"u2"})", {}, 0, false}});
    // The route holds two answers that are used in turn. The first lookup gets the 404 and raises
    // it; the second gets the 200, which it could not reach if the failure had been cached.
    EXPECT_EQ((std::pair<int, std::string>{404, "No such user Request id: r1"}),
              raised([&] { api->getCachedUser(request, "u2"); }));
    auto fetched = api->getCachedUser(request, "u2");
    ASSERT_NE(nullptr, fetched);
    EXPECT_EQ("u2", fetched->id);

    stub->route("GET", "/api/v1/users/u3", 403, "");
    EXPECT_THROW(api->getCachedUser(request, "u3"), AuthError);
    // The repeated lookup must go to the server again, which the count of two for u3 confirms
    // below.
    EXPECT_THROW(api->getCachedUser(request, "u3"), AuthError);

    // A successful answer without a user object caches the empty record.
    stub->route("GET", "/api/v1/users/u4", 200, "");
    EXPECT_EQ(nullptr, api->getCachedUser(request, "u4"));
    // Null is a valid cached result, so the cache must tell "stored as null" from "not stored".
    // The count of one for u4 shows that this second call was answered from the cache.
    EXPECT_EQ(nullptr, api->getCachedUser(request, "u4"));

    size_t u2 = 0, u3 = 0, u4 = 0;
    for (const StubRequest& r : stub->requests()) {
        // Each comparison adds 0 or 1, which counts the requests per user in one pass.
        u2 += r.path == "/api/v1/users/u2";
        u3 += r.path == "/api/v1/users/u3";
        u4 += r.path == "/api/v1/users/u4";
    }
    EXPECT_EQ(2u, u2);
    EXPECT_EQ(2u, u3);
    EXPECT_EQ(1u, u4);
}

// Threads that look the same user up together all get it; the cache lock
// is not held over the request.
TEST_F(FilesApiClient, CachedUsersFromManyThreads) {
    stub->route("GET", "/api/v1/users/u9", {{200, R"({"id":"u9"})", {}, 100, false}});
    std::vector<std::thread> threads;
    // Several threads increase this counter at once, so it has to be atomic.
    std::atomic<int> found{0};
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            // A thread may find the user in the cache or fetch it itself, and either way it must
            // get a complete record.
            auto user = api->getCachedUser(request, "u9");
            if (user && user->id == "u9") ++found;
        });
    // All threads must finish before the counter is read and before the locals they use by
    // reference go out of scope.
    for (auto& t : threads) t.join();
    EXPECT_EQ(4, found.load());
    // By now the user is cached, so this lookup sends nothing. If it did, four threads that had
    // all missed would bring the total to five and break the upper limit below.
    auto cached = api->getCachedUser(request, "u9");
    ASSERT_NE(nullptr, cached);
    // The exact number depends on timing. One request is enough if the others find the stored
    // record, and four are sent if every thread looks before the first answer is stored.
    size_t sent = stub->requests().size();
    EXPECT_GE(sent, 1u);
    EXPECT_LE(sent, 4u);
}
