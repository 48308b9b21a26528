// The Node transfers client: the query's rendering, each call's verb, path
// and body as the stand-in receives them, and the transfer records with
// their error rule and their odd or missing parts.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ApiStub.h"
#include "HttpSecurity.h"
#include "ServiceContainer.h"
#include "StubClientServices.h"
#include "filesv2_test_support.h"
#include "node/NodeTransfersApi.h"
#include "node_json_test_support.h"

using namespace Tavela::Node::V3;
using filesv2test::raised;
using Tavela::Foundation::ServiceLocator;
using Tavela::Http::HttpRequest;
using Tavela::Testing::ApiStub;

namespace {

const int64_t kTicks = 10000000;

}  // namespace

TEST(NodeTransferQueries, RenderInAFixedOrder) {
    struct Row {
        const char* what;
        std::function<void(NodeTransferQuery&)> set;
        const char* expected;
    };
    const std::vector<Row> rows = {
        {"nothing", [](NodeTransferQuery&) {}, ""},
        {"identifier only", [](NodeTransferQuery& q) { q.transferId = "42"; }, "/42"},
        {"active and count",
         [](NodeTransferQuery& q) {
             q.count = 10;
             q.activeOnly = true;
         },
         "?active_only=true&count=10"},
        {"after time", [](NodeTransferQuery& q) { q.afterTime = 1500000000 * kTicks; },
         "?after_time=2017-07-14T02:40:00Z"},
        {"after time with a fraction", [](NodeTransferQuery& q) { q.afterTime = 1500000000 * kTicks + kTicks / 2; },
         "?after_time=2017-07-14T02:40:00Z"},
        {"after time zero", [](NodeTransferQuery& q) { q.afterTime = 0; }, ""},
        {"after time negative", [](NodeTransferQuery& q) { q.afterTime = -kTicks; }, ""},
        {"count zero", [](NodeTransferQuery& q) { q.count = 0; }, ""},
        {"count negative", [](NodeTransferQuery& q) { q.count = -3; }, ""},
        {"direction and view out of range",
         [](NodeTransferQuery& q) {
             q.direction = 3;
             q.view = 4;
         },
         ""},
        {"everything, set backwards",
         [](NodeTransferQuery& q) {
             q.view = NodeTransferQuery::Full;
             q.tag = "t";
             q.iterationToken = "it";
             q.transferId = "x1";
             q.direction = NodeTransferQuery::Receive;
             q.count = 5;
             q.afterTime = 86400 * kTicks;
             q.activeOnly = true;
             q.accessKey = "ak";
         },
         "/x1?access_key=ak&active_only=true&after_time=1970-01-02T00:00:00Z&count=5&direction=receive&"
         "iteration_token=it&tag=t&view=full"},
        {"caller texts are encoded",
         [](NodeTransferQuery& q) {
             q.transferId = "../files";
             q.accessKey = "a&b=c";
             q.tag = "x y";
         },
         "/..%2Ffiles?access_key=a%26b%3Dc&tag=x%20y"},
        {"dot identifier", [](NodeTransferQuery& q) { q.transferId = "."; }, "/%2E"},
        {"send direction", [](NodeTransferQuery& q) { q.direction = NodeTransferQuery::Send; }, "?direction=send"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        NodeTransferQuery q;
        r.set(q);
        EXPECT_EQ(r.expected, q.toUriString());
    }
}

TEST(NodeTransferRecords, RoundTripsAndOddParts) {
    const nodejson::Case cases[] = {
        {R"({"id":"t1","status":"running","sessions":[{"id":"s1","target_rate_kbps":100,"avg_rate_kbps":12.5,)"
         R"("precalc":{"status":"ready"}},5],"precalc":{"status":"ready","bytes_expected":10,"files_expected":2},)"
         R"("files":[{"path":"/a","size":3,"checksum_type":"md5"}],"avg_rate_kbps":1.5,"error_code":0})",
         R"({"id":"t1","status":"running","sessions":[{"id":"s1","target_rate_kbps":100,"avg_rate_kbps":12.5,)"
         R"("precalc":{"status":"ready"}},{}],"avg_rate_kbps":1.5,)"
         R"("precalc":{"status":"ready","bytes_expected":10,"files_expected":2},)"
         R"("files":[{"path":"/a","size":3,"checksum_type":"md5"}]})"},
        {R"({"sessions":"none","precalc":[1],"start_spec":{"direction":"send"},"extra":1})",
         R"({"start_spec":{"direction":"send"}})"},
        {R"({"precalc":{"__type__":"class Unknown","status":"ready","bytes_expected":-1}})",
         R"({"precalc":{"status":"ready"}})"},
        {R"({"error":{"code":404,"user_message":"no such transfer"},"bytes_written":"5"})",
         R"({"error":{"code":404,"user_message":"no such transfer"}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(c.out, nodejson::roundTrip<Transfer>(c.in));
    }
    std::shared_ptr<Transfer> bare;
    nodejson::roundTrip<Transfer>(R"({"status":"waiting"})", &bare);
    ASSERT_TRUE(bare);
    EXPECT_EQ(nullptr, bare->precalc);
    EXPECT_TRUE(bare->sessions.empty());
    EXPECT_EQ("{}", Tavela::Foundation::toJsonString(std::make_shared<NodeTransferChange>(), false));

    auto answer = [](int status, const std::string& body) {
        Tavela::Http::HttpJsonResponse<Transfer> typed;
        typed.status = status;
        typed.body = body;
        typed.parse();
        return typed.isError();
    };
    EXPECT_TRUE(answer(200, R"({"id":"t","error":{}})"));
    EXPECT_FALSE(answer(200, R"({"id":"t","error_code":5})"));
    EXPECT_FALSE(answer(200, R"([{"error":{}}])"));  // a list has no record of its own
    EXPECT_TRUE(answer(404, R"({})"));
}

class NodeTransfersClient : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Tavela::Testing::registerStubHttpServices();
        stub = new ApiStub();
    }
    static void TearDownTestSuite() {
        delete stub;
        stub = nullptr;
    }
    void SetUp() override {
        stub->clear();
        api = std::make_shared<NodeTransfersApi>();
        request = HttpRequest(Tavela::Http::HttpUrl(stub->baseUrl() + "/node"), "", "", "tok", "ak");
    }

    static ApiStub* stub;
    std::shared_ptr<NodeTransfersApi> api;
    HttpRequest request;
};

ApiStub* NodeTransfersClient::stub = nullptr;

TEST_F(NodeTransfersClient, EachCallAsTheServerSeesIt) {
    struct Case {
        const char* what;
        const char* method;
        const char* target;
        std::function<void()> call;
        const char* body;
    };
    auto spec = std::make_shared<Tavela::Node::V2::TransferSpec>();
    spec->direction = "send";
    spec->remoteHost = "h";
    auto change = std::make_shared<NodeTransferChange>();
    change->status = "paused";
    const std::vector<Case> cases = {
        {"all transfers", "GET", "/node/ops/transfers", [&] { api->getTransfers(request, NodeTransferQuery()); }, ""},
        {"one transfer", "GET", "/node/ops/transfers/42",
         [&] {
             NodeTransferQuery q;
             q.transferId = "42";
             api->getTransfers(request, q);
         },
         ""},
        {"active transfers", "GET", "/node/ops/transfers?active_only=true&count=10",
         [&] {
             NodeTransferQuery q;
             q.activeOnly = true;
             q.count = 10;
             api->getTransfers(request, q);
         },
         ""},
        {"start", "POST", "/node/ops/transfers", [&] { api->startTransfer(request, spec); },
         R"({"direction":"send","remote_host":"h"})"},
        {"update", "PUT", "/node/ops/transfers/abc", [&] { api->updateTransfer(request, "abc", change); },
         R"({"status":"paused"})"},
        {"cancel", "PUT", "/node/ops/transfers/abc", [&] { api->cancelTransfer(request, "abc"); },
         R"({"status":"canceled"})"},
        {"cancel with a path in the id", "PUT", "/node/ops/transfers/a%2Fb",
         [&] { api->cancelTransfer(request, "a/b"); }, R"({"status":"canceled"})"},
    };
    const HttpRequest before = request;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        stub->clear();
        stub->route(c.method, std::string(c.target).substr(0, std::string(c.target).find('?')), 200, "{}");
        c.call();
        auto received = stub->requests();
        ASSERT_EQ(1u, received.size());
        EXPECT_EQ(c.method, received[0].method);
        EXPECT_EQ(c.target, received[0].target);
        EXPECT_EQ("application/json", received[0].header("Accept"));
        EXPECT_EQ("application/json", received[0].header("Content-Type"));
        EXPECT_EQ("Bearer tok", received[0].header("Authorization"));
        EXPECT_EQ(c.body, filesv2test::compact(received[0].body));
        EXPECT_EQ(before.url().toString(), request.url().toString());
        EXPECT_EQ(before.headers(), request.headers());
    }

    EXPECT_EQ(22, raised([&] { api->cancelTransfer(request, ""); }).first);
}

TEST_F(NodeTransfersClient, AnswersCarryRecords) {
    stub->route("GET", "/node/ops/transfers", 200, R"([{"id":"t1","status":"running"},{"id":"t2"}])");
    auto list = api->getTransfers(request, NodeTransferQuery());
    ASSERT_EQ(2u, list.items.size());
    EXPECT_EQ("running", list.items[0]->status);

    stub->route("POST", "/node/ops/transfers", 200, R"({"id":"t9","error":{"code":7,"reason":"bad spec"}})");
    auto started = api->startTransfer(request, std::make_shared<Tavela::Node::V2::TransferSpec>());
    EXPECT_EQ(200, started.status);
    EXPECT_TRUE(started.isError());
    ASSERT_TRUE(started.item);
    EXPECT_EQ("t9", started.item->id);

    stub->route("PUT", "/node/ops/transfers/t1", 500, "not json");
    auto cancelled = api->cancelTransfer(request, "t1");
    EXPECT_EQ(500, cancelled.status);
    EXPECT_EQ(nullptr, cancelled.item);

    stub->route("GET", "/node/ops/transfers/t1", 200, "not json");
    NodeTransferQuery one;
    one.transferId = "t1";
    EXPECT_EQ(28706, raised([&] { api->getTransfers(request, one); }).first);
}
