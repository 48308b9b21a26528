// The Node API client against the loopback API stand-in: each operation's
// verb, target, headers and body as the server receives them, identifiers
// that stay one path segment, entry errors inside good answers promoted to
// the status, transport failures as status 0, and the node-information
// cache's counts.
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
#include "AuthError.h"
#include "HttpSecurity.h"
#include "ServiceContainer.h"
#include "StubClientServices.h"
#include "filesv2_test_support.h"
#include "node/NodeApi.h"
#include "tvplatform/tv_err.h"

using Tavela::Testing::closedPort;

using namespace Tavela::Node;
using namespace Tavela::Node::V2;
using filesv2test::compact;
using filesv2test::raised;
using Tavela::Foundation::AuthError;
using Tavela::Foundation::ServiceLocator;
using Tavela::Http::HttpRequest;
using Tavela::Testing::ApiStub;

namespace {

// What a caller prepares for a node: its base URL, a bearer token and the
// access key.
HttpRequest nodeRequest(const std::string& root) {
    return HttpRequest(Tavela::Http::HttpUrl(root + "/node"), "", "", "tok-9", "ak-1");
}

class NodeApiClient : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Tavela::Testing::registerStubHttpServices();
        ServiceLocator::registerFactory<NodeApi>(false, [](const std::string&) { return std::make_shared<NodeApi>(); });
        stub = new ApiStub();
    }
    static void TearDownTestSuite() {
        delete stub;
        stub = nullptr;
    }
    void SetUp() override {
        stub->clear();
        api = ServiceLocator::resolveNamed<NodeApi>();
        request = nodeRequest(stub->baseUrl());
    }

    static ApiStub* stub;
    std::shared_ptr<NodeApi> api;
    HttpRequest request;
};

ApiStub* NodeApiClient::stub = nullptr;

std::shared_ptr<NodePathCollection> paths(const std::vector<std::string>& names) {
    auto collection = std::make_shared<NodePathCollection>();
    for (const auto& n : names) {
        auto entry = std::make_shared<NodePath>();
        entry->path = n;
        collection->paths.push_back(entry);
    }
    return collection;
}

}  // namespace

// Every operation as the server sees it: verb, target, JSON headers, the
// caller's credentials passed through, the body in schema order, and the
// caller's request untouched afterwards.
TEST_F(NodeApiClient, EachOperationAsTheServerSeesIt) {
    struct Case {
        const char* what;
        const char* method;
        const char* target;
        std::function<void(NodeApi&, const HttpRequest&)> call;
        const char* body;
    };
    auto browse = std::make_shared<NodeBrowseRequest>();
    browse->path = "/docs";
    browse->count = 100;
    browse->sort = "asc";
    auto setup = std::make_shared<NodeSetupRequestCollection>();
    auto wrapper = std::make_shared<NodeSetupRequestWrapper>();
    wrapper->transferRequest = std::make_shared<NodeSetupRequest>();
    wrapper->transferRequest->paths = paths({"a.txt"})->paths;
    wrapper->transferRequest->destinationRoot = "/in";
    setup->transferRequests.push_back(wrapper);
    auto open = std::make_shared<DnatProxyOpen>();
    open->host = "10.0.0.1";
    open->tcpPort = 33001;
    auto proxyId = std::make_shared<DnatProxyId>();
    proxyId->proxyId = "px1";
    auto file = std::make_shared<V3::File>();
    file->name = "n.txt";
    file->type = "file";
    auto lock = std::make_shared<V3::FileLock>();
    lock->tags = std::make_shared<V3::FileLockTags>();
    lock->tags->uuid = "u-1";
    lock->tags->ownerName = "Me";

    const std::vector<Case> cases = {
        {"browse", "POST", "/node/files/browse", [&](NodeApi& a, const HttpRequest& r) { a.browse(r, browse); },
         R"({"count":100,"path":"/docs","sort":"asc"})"},
        {"filesInfo", "POST", "/node/files/info",
         [](NodeApi& a, const HttpRequest& r) {
             a.filesInfo(r, paths({"/a", "/b"}));
         },
         R"({"paths":[{"path":"/a"},{"path":"/b"}]})"},
        {"createDirectory", "POST", "/node/files/create",
         [](NodeApi& a, const HttpRequest& r) { a.createDirectory(r, "r", "/a/b"); },
         R"({"paths":[{"path":"/a/b","type":"directory","storage_root":"r"}]})"},
        {"rename", "POST", "/node/files/rename",
         [](NodeApi& a, const HttpRequest& r) { a.rename(r, "", "/docs", "old.txt", "new.txt"); },
         R"({"paths":[{"destination":"new.txt","path":"/docs","source":"old.txt"}]})"},
        {"deleteFiles", "POST", "/node/files/delete",
         [](NodeApi& a, const HttpRequest& r) { a.deleteFiles(r, paths({"/x"})); }, R"({"paths":[{"path":"/x"}]})"},
        {"uploadSetup", "POST", "/node/files/upload_setup",
         [&](NodeApi& a, const HttpRequest& r) { a.uploadSetup(r, setup); },
         R"({"transfer_requests":[{"transfer_request":{"paths":[{"path":"a.txt"}],"destination_root":"/in"}}]})"},
        {"downloadSetup", "POST", "/node/files/download_setup",
         [&](NodeApi& a, const HttpRequest& r) { a.downloadSetup(r, setup); },
         R"({"transfer_requests":[{"transfer_request":{"paths":[{"path":"a.txt"}],"destination_root":"/in"}}]})"},
        {"nodeInfo", "GET", "/node/info", [](NodeApi& a, const HttpRequest& r) { a.nodeInfo(r); }, ""},
        {"openProxy", "POST", "/node/proxy/open", [&](NodeApi& a, const HttpRequest& r) { a.openProxy(r, open); },
         R"({"host":"10.0.0.1","tcp_port":33001})"},
        {"keepaliveProxy", "POST", "/node/proxy/keepalive",
         [&](NodeApi& a, const HttpRequest& r) { a.keepaliveProxy(r, proxyId); }, R"({"proxy_id":"px1"})"},
        {"closeProxy", "POST", "/node/proxy/close", [&](NodeApi& a, const HttpRequest& r) { a.closeProxy(r, proxyId); },
         R"({"proxy_id":"px1"})"},
        {"getFiles", "GET", "/node/files/12/files?page=2&per_page=100",
         [](NodeApi& a, const HttpRequest& r) {
             V3::FileQuery q;
             q.itemId = "12";
             q.children = true;
             q.page = 2;
             q.perPage = 100;
             a.getFiles(r, q);
         },
         ""},
        {"createFile", "POST", "/node/files/7/files",
         [&](NodeApi& a, const HttpRequest& r) { a.createFile(r, "7", file); }, R"({"name":"n.txt","type":"file"})"},
        {"updateFile", "PUT", "/node/files/7", [&](NodeApi& a, const HttpRequest& r) { a.updateFile(r, "7", file); },
         R"({"name":"n.txt","type":"file"})"},
        {"deleteFile", "DELETE", "/node/files/7", [](NodeApi& a, const HttpRequest& r) { a.deleteFile(r, "7"); }, ""},
        {"getPermissions", "GET", "/node/permissions?file_id=12",
         [](NodeApi& a, const HttpRequest& r) {
             V3::PermissionQuery q;
             q.fileId = "12";
             a.getPermissions(r, q);
         },
         ""},
        {"getFileLock", "GET", "/node/files/12/filelock",
         [](NodeApi& a, const HttpRequest& r) { a.getFileLock(r, "12"); }, ""},
        {"lockFile", "POST", "/node/files/12/filelock",
         [&](NodeApi& a, const HttpRequest& r) { a.lockFile(r, "12", lock); },
         R"({"tags":{"uuid":"u-1","owner_name":"Me"}})"},
        {"unlockFile", "DELETE", "/node/files/12/filelock",
         [](NodeApi& a, const HttpRequest& r) { a.unlockFile(r, "12", false); }, ""},
        {"unlockFile with revert", "REVERT", "/node/files/12/filelock",
         [](NodeApi& a, const HttpRequest& r) { a.unlockFile(r, "12", true); }, ""},
    };

    // A request that already carries other headers and a body of its own.
    request.setHeader("Accept", "text/plain");
    request.setHeader("X-Trace", "t1");
    request.setBody(std::string("leftover"));
    const HttpRequest before = request;

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        stub->clear();
        stub->route(c.method, std::string(c.target).substr(0, std::string(c.target).find('?')), 200, "{}");
        c.call(*api, request);

        auto received = stub->requests();
        ASSERT_EQ(1u, received.size());
        EXPECT_EQ(c.method, received[0].method);
        EXPECT_EQ(c.target, received[0].target);
        EXPECT_EQ("application/json", received[0].header("Accept"));
        EXPECT_EQ("application/json", received[0].header("Content-Type"));
        EXPECT_EQ("Bearer tok-9", received[0].header("Authorization"));
        EXPECT_EQ("ak-1", received[0].header("X-Tavela-AccessKey"));
        EXPECT_EQ("t1", received[0].header("X-Trace"));
        EXPECT_EQ(c.body, compact(received[0].body));

        EXPECT_EQ(before.url().toString(), request.url().toString());
        EXPECT_EQ(before.headers(), request.headers());
        EXPECT_EQ(before.body(), request.body());
        EXPECT_EQ(before.verb(), request.verb());
    }
}

// The body is the record's indented text, members in schema order.
TEST_F(NodeApiClient, BodiesAreTheIndentedRecordText) {
    stub->route("POST", "/node/files/create", 200, "{}");
    api->createDirectory(request, "r", "/a");
    auto received = stub->requests();
    ASSERT_EQ(1u, received.size());
    EXPECT_EQ(
        "{\n    \"paths\": [\n        {\n            \"path\": \"/a\",\n            \"type\": \"directory\",\n"
        "            \"storage_root\": \"r\"\n        }\n    ]\n}",
        received[0].body);
}

TEST_F(NodeApiClient, PreviewSendsOnlyItsAccept) {
    stub->route("GET", "/node/files/12/preview", 200, "PNGDATA", {{"Content-Type", "image/png"}});
    auto answer = api->getPreview(request, "12", "image/png");
    EXPECT_EQ(200, answer.status);
    EXPECT_EQ("PNGDATA", answer.body);
    auto received = stub->requests();
    ASSERT_EQ(1u, received.size());
    EXPECT_EQ("GET", received[0].method);
    EXPECT_EQ("/node/files/12/preview", received[0].target);
    EXPECT_EQ("image/png", received[0].header("Accept"));
    EXPECT_FALSE(received[0].hasHeader("Content-Type"));
    EXPECT_EQ("", received[0].body);
}

// Identifiers from servers and callers address exactly one resource.
TEST_F(NodeApiClient, IdentifiersStayOneSegment) {
    const std::pair<int, std::string> refused{22, "Cannot add empty path component."};
    EXPECT_EQ(refused, raised([&] { api->deleteFile(request, ""); }));
    EXPECT_EQ(refused, raised([&] { api->getFileLock(request, ""); }));
    EXPECT_EQ(refused, raised([&] { api->createFile(request, "", nullptr); }));
    EXPECT_TRUE(stub->requests().empty());

    struct Case {
        const char* what;
        std::function<void()> call;
        const char* target;
    };
    const std::vector<Case> cases = {
        {"delete with path", [&] { api->deleteFile(request, "../../info"); }, "/node/files/..%2F..%2Finfo"},
        {"lock with query", [&] { api->getFileLock(request, "12?x=1#f"); }, "/node/files/12%3Fx%3D1%23f/filelock"},
        {"unlock dot dot", [&] { api->unlockFile(request, "..", true); }, "/node/files/%2E%2E/filelock"},
        {"preview dot", [&] { api->getPreview(request, ".", "image/png"); }, "/node/files/%2E/preview"},
        {"create under blank", [&] { api->createFile(request, "a b", nullptr); }, "/node/files/a%20b/files"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        stub->clear();
        c.call();
        auto received = stub->requests();
        ASSERT_EQ(1u, received.size());
        EXPECT_EQ(c.target, received[0].target);
    }
}

// An entry error inside a 200 answer becomes the status and error text of
// the three path-list operations, so checkStatus raises it.
TEST_F(NodeApiClient, EntryErrorsBecomeTheStatus) {
    stub->route(
        "POST", "/node/files/delete", 200,
        R"({"paths":[{"path":"/a","error":{"code":0}},{"path":"/b","error":{"code":403,"user_message":"denied"}},)"
        R"({"path":"/c","error":{"code":404,"user_message":"not found"}}]})");
    auto deleted = api->deleteFiles(request, paths({"/a", "/b", "/c"}));
    EXPECT_EQ(403, deleted.status);
    EXPECT_EQ("denied", deleted.errorMessage);
    EXPECT_THROW(deleted.checkStatus(""), AuthError);

    stub->route("POST", "/node/files/create", 200, R"({"paths":[{"error":{"code":404,"user_message":"not found"}}]})");
    auto created = api->createDirectory(request, "", "/x");
    EXPECT_EQ(404, created.status);
    EXPECT_EQ((std::pair<int, std::string>{404, "not found"}), raised([&] { created.checkStatus(""); }));

    stub->route("POST", "/node/files/rename", 200, R"({"paths":[{"error":{"code":0}}],"error":{"code":9}})");
    auto renamed = api->rename(request, "", "/p", "a", "b");
    EXPECT_EQ(200, renamed.status);
    EXPECT_FALSE(renamed.isError());

    // A failed status is left as it came.
    stub->route("POST", "/node/files/rename", 500, R"({"paths":[{"error":{"code":404}}],"message":"boom"})");
    auto failed = api->rename(request, "", "/p", "a", "b");
    EXPECT_EQ(500, failed.status);
    EXPECT_EQ("boom ", failed.errorMessage);

    // filesInfo keeps its status; only isError looks into the entries.
    stub->route("POST", "/node/files/info", 200, R"({"paths":[{"path":"/a","error":{"code":2,"user_message":"x"}}]})");
    auto info = api->filesInfo(request, paths({"/a"}));
    EXPECT_EQ(200, info.status);
    EXPECT_TRUE(info.isError());

    stub->route("POST", "/node/files/browse", 200, R"({"error":{"code":1,"reason":"r"}})");
    auto browsed = api->browse(request, std::make_shared<NodeBrowseRequest>());
    EXPECT_EQ(200, browsed.status);
    EXPECT_TRUE(browsed.isError());
}

TEST_F(NodeApiClient, AnswersAndFailures) {
    stub->route("GET", "/node/info", 200,
                R"({"version":"4.1","capabilities":[{"name":"filelocks","value":true}],)"
                R"("settings":[{"name":"content_protection_required","value":true}]})");
    auto info = api->nodeInfo(request);
    ASSERT_TRUE(info.item);
    EXPECT_EQ("4.1", info.item->version);
    EXPECT_TRUE(info.item->hasCapability("filelocks"));
    EXPECT_TRUE(info.item->isSettingTrue("content_protection_required"));

    stub->route("GET", "/node/permissions", 200, R"([{"id":"p1"},{"id":"p2","inherited":true}])");
    auto permissions = api->getPermissions(request, V3::PermissionQuery());
    ASSERT_EQ(2u, permissions.items.size());
    EXPECT_TRUE(permissions.items[1]->inherited);

    stub->route("GET", "/node/info", 401, R"({"message":"Expired"})");
    auto refused = api->nodeInfo(request);
    EXPECT_EQ(401, refused.status);
    EXPECT_THROW(refused.checkStatus(""), AuthError);
    stub->route("GET", "/node/files/1/filelock", 403, "");
    EXPECT_THROW(api->getFileLock(request, "1").checkStatus(""), AuthError);

    // The unlock answer's body is not read: no parse error, no server text.
    stub->route("DELETE", "/node/files/1/filelock", 409, "not json at all");
    auto unlocked = api->unlockFile(request, "1", false);
    EXPECT_EQ(409, unlocked.status);
    EXPECT_EQ("", unlocked.errorMessage);
    EXPECT_TRUE(unlocked.isError());

    // A body that is not JSON is the typed reading's error.
    stub->route("GET", "/node/info", 200, "<html>");
    EXPECT_EQ(TV_EBADTOKEN, raised([&] { api->nodeInfo(request); }).first);
}

TEST_F(NodeApiClient, ClosedPortGivesStatusZeroAndTheClientText) {
    HttpRequest nowhere = nodeRequest("http://127.0.0.1:" + std::to_string(closedPort()));
    auto answer = api->browse(nowhere, std::make_shared<NodeBrowseRequest>());
    EXPECT_EQ(0, answer.status);
    EXPECT_EQ(0u, answer.errorMessage.find("(CURLCode: ")) << answer.errorMessage;
    EXPECT_TRUE(answer.isError());
    EXPECT_EQ(nullptr, answer.item);
    auto unlocked = api->unlockFile(nowhere, "1", true);
    EXPECT_EQ(0, unlocked.status);
    EXPECT_EQ(0u, unlocked.errorMessage.find("(CURLCode: ")) << unlocked.errorMessage;
}

TEST(NodeInfoCacheCounts, FailuresAndDescriptionsPerHost) {
    NodeInfoCache cache;
    EXPECT_EQ(0, cache.failureCount("h1"));
    cache.addFailure("h1");
    cache.addFailure("h1");
    EXPECT_EQ(2, cache.failureCount("h1"));
    EXPECT_EQ(nullptr, cache.get("h1"));
    cache.addFailure("h2");
    EXPECT_EQ(1, cache.failureCount("h2"));

    auto first = std::make_shared<NodeInfo>();
    first->version = "1";
    auto second = std::make_shared<NodeInfo>();
    second->version = "2";
    cache.put("h1", first);
    EXPECT_EQ(first, cache.get("h1"));
    cache.put("h1", second);
    EXPECT_EQ(second, cache.get("h1"));
    EXPECT_EQ(2, cache.failureCount("h1"));  // a fetch does not reset the count
    EXPECT_EQ(nullptr, cache.get("h2"));
}
