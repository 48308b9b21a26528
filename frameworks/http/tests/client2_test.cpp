// The queued client against the loopback stand-in: verbs and bodies, the
// answer's header map, typed answers, certificate retries and their bound,
// transport failures, time-outs, proxies from the provider, and the worker's
// stop.
#include <gtest/gtest.h>

#include <chrono>

#include "ApiStub.h"
#include "Attribute.h"
#include "HttpClient2.h"
#include "http_test_support.h"
#include "trace_secrets.h"

using namespace Tavela::Http;
using Tavela::Testing::ApiStub;
using Tavela::Testing::StubAnswer;

namespace {

struct Count {
    TAVELA_JSON_RECORD(Count)
    std::string name;
    uint64_t count = 0;
};

const Tavela::Foundation::FieldList& Count::schema() {
    static const Tavela::Foundation::FieldList list{
        Tavela::Foundation::field<Count>(&Count::name, Tavela::Foundation::JsonAttrib("name", true)),
        Tavela::Foundation::field<Count>(&Count::count, Tavela::Foundation::JsonAttrib("count", true))};
    return list;
}

struct QueuedClient : ::testing::Test {
    httptest::Services services;
};

HttpRequest requestFor(const std::string& url, int32_t verb, const std::string& body = "") {
    HttpRequest r(url);
    r.setVerb(verb);
    r.setBody(body);
    return r;
}

}  // namespace

TEST_F(QueuedClient, VerbsAndBodiesAsTheServerSeesThem) {
    ApiStub stub;
    struct Case {
        int32_t verb;
        std::string method;
        std::string received;
    } cases[] = {
        {0, "GET", ""}, {1, "POST", "body"}, {2, "PUT", "body"}, {3, "DELETE", ""}, {4, "REVERT", ""},
    };
    HttpClient2 client;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        stub.clear();
        stub.route(c.method, "/v", 201, "done");
        HttpResponseBase r = client.execute(requestFor(stub.baseUrl() + "/v", c.verb, "body"));
        EXPECT_EQ(201, r.status);
        EXPECT_EQ("done", r.body);
        EXPECT_EQ("", r.errorMessage);
        EXPECT_EQ(stub.baseUrl() + "/v", r.request.url().toString());
        auto got = stub.requests();
        ASSERT_EQ(1u, got.size());
        EXPECT_EQ(c.method, got[0].method);
        EXPECT_EQ(c.received, got[0].body);
    }
    // POST without a body sends an empty body of length 0.
    stub.clear();
    stub.route("POST", "/v", 200, "");
    client.execute(requestFor(stub.baseUrl() + "/v", 1));
    EXPECT_EQ("0", stub.requests().at(0).header("Content-Length"));
}

TEST_F(QueuedClient, AnswerHeadersBecomeAMap) {
    ApiStub stub;
    stub.route("GET", "/h", 200, "[]",
               {{"Content-Type", "application/json"},
                {"X-Total-Count", "7"},
                {"X-Via", "HTTP/1.1 gateway"},
                {"X-Tight", "v"}});
    HttpClient2 client;
    HttpRequest req(HttpUrl(stub.baseUrl() + "/h"), "", "", "tok", "key");
    req.setHeader("X-Custom", "c");
    HttpResponseBase r = client.execute(req);
    EXPECT_EQ("application/json", r.headers["Content-Type"]);
    EXPECT_EQ("7", r.headers["X-Total-Count"]);
    EXPECT_EQ(7, r.totalCount());
    // Only a line starting with "HTTP/" is the status line.
    EXPECT_EQ("HTTP/1.1 gateway", r.headers["X-Via"]);
    for (const auto& h : r.headers) EXPECT_EQ(std::string::npos, h.first.find("HTTP/")) << h.first;
    auto got = stub.requests().at(0);
    EXPECT_EQ("Bearer tok", got.header("Authorization"));
    EXPECT_EQ("key", got.header("X-Tavela-AccessKey"));
    EXPECT_EQ("c", got.header("X-Custom"));
}

TEST_F(QueuedClient, TypedAnswers) {
    ApiStub stub;
    stub.route("GET", "/one", 200, R"({"name":"a","count":3})");
    stub.route("GET", "/many", 200, R"([{"name":"a"},{"name":"b"}])", {{"X-Total-Count", "25"}});
    stub.route("GET", "/bad", 500, "<html/>");
    stub.route("POST", "/big", 413, "{");
    stub.route("GET", "/missing", 404, R"({"message":"No such item","request_id":"rq-1"})");
    HttpClient2 client;
    auto one = client.executeJson<Count>(HttpRequest(stub.baseUrl() + "/one"));
    ASSERT_TRUE(one.item);
    EXPECT_EQ(3u, one.item->count);
    auto many = client.executeJson<Count>(HttpRequest(stub.baseUrl() + "/many"));
    EXPECT_EQ(2u, many.items.size());
    EXPECT_EQ(25, many.totalCount());
    auto missing = client.executeJson<Count>(HttpRequest(stub.baseUrl() + "/missing"));
    EXPECT_EQ(404, missing.status);
    EXPECT_EQ("No such item Request id: rq-1", missing.errorMessage);
    // The verb wrappers set the verb on a copy of the caller's request.
    stub.route("POST", "/one", 201, R"({"name":"made"})");
    stub.route("PUT", "/one", 204, "");
    stub.route("DELETE", "/one", 204, "");
    HttpRequest caller(stub.baseUrl() + "/one");
    caller.setVerb(1);
    EXPECT_EQ("a", client.getJson<Count>(caller).item->name);
    EXPECT_EQ("made", client.postJson<Count>(caller).item->name);
    EXPECT_EQ(204, client.putJson(caller).status);
    EXPECT_EQ(204, client.deleteJson(caller).status);
    EXPECT_EQ(1, caller.verb());
    auto sent = stub.requests();
    ASSERT_LE(4u, sent.size());
    EXPECT_EQ("GET", sent[sent.size() - 4].method);
    EXPECT_EQ("POST", sent[sent.size() - 3].method);
    EXPECT_EQ("PUT", sent[sent.size() - 2].method);
    EXPECT_EQ("DELETE", sent[sent.size() - 1].method);

    try {
        client.executeJson<Count>(HttpRequest(stub.baseUrl() + "/bad"));
        ADD_FAILURE();
    } catch (const Tavela::Foundation::AppError& e) {
        EXPECT_EQ(28706, e.code());
    }
    try {
        client.executeJson<Count>(requestFor(stub.baseUrl() + "/big", 1, "x"));
        ADD_FAILURE();
    } catch (const Tavela::Foundation::AppError& e) {
        EXPECT_EQ(22, e.code());
    }
}

// A JSON answer past the request's bound is no answer: status 0, nothing
// parsed, the bound's text; without a bound of its own a request gets the
// client's JSON bound, which an ordinary listing is far below.
TEST_F(QueuedClient, AJsonAnswerPastItsBoundIsNotRead) {
    ApiStub stub;
    std::string list = "[";
    for (int i = 0; i < 200; ++i)
        list += std::string(i ? "," : "") + R"({"name":"entry-)" + std::to_string(i) + R"("})";
    list += "]";
    stub.route("GET", "/many", 200, list);
    HttpClient2 client;
    const struct {
        size_t limit;
        int32_t status;
        size_t items;
    } cases[] = {{0, 200, 200}, {list.size(), 200, 200}, {list.size() - 1, 0, 0}, {16, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        HttpRequest request(stub.baseUrl() + "/many");
        request.setBodyLimit(c.limit);
        auto answer = client.executeJson<Count>(request);
        EXPECT_EQ(c.status, answer.status);
        EXPECT_EQ(c.items, answer.items.size());
        EXPECT_EQ(c.status == 0, answer.errorMessage.rfind(kBodyTooLargeText, 0) == 0) << answer.errorMessage;
        EXPECT_EQ(c.status == 0, answer.body.empty());
    }
    EXPECT_LT(list.size(), HttpClient2::kMaxJsonBody);
}

TEST_F(QueuedClient, CertificateRetriesAreBounded) {
    ApiStub stub(true);
    struct Case {
        const char* name;
        bool accept, trustOnAccept;
        int prompts, status;
        std::string error;
    } cases[] = {
        {"declined", false, false, 1, 0, "(CURLCode: 60) "},
        {"accepted, then trusted", true, true, 1, 200, ""},
        {"accepted every time", true, false, 3, 0, "Max retry count reached"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        httptest::Services fresh;
        fresh.handler->accept = c.accept;
        fresh.handler->trustOnAccept = c.trustOnAccept;
        stub.clear();
        stub.route("GET", "/s", 200, "secure");
        HttpClient2 client;
        HttpResponseBase r = client.execute(HttpRequest(stub.baseUrl() + "/s"));
        EXPECT_EQ(c.prompts, fresh.handler->prompts);
        EXPECT_EQ(c.status, r.status);
        EXPECT_EQ(0u, r.errorMessage.rfind(c.error, 0)) << r.errorMessage;
        if (c.status == 200) {
            EXPECT_EQ("secure", r.body);
            EXPECT_EQ(1u, stub.requests().size());
        } else {
            EXPECT_TRUE(r.headers.empty());
            EXPECT_TRUE(r.body.empty());
        }
    }
    httptest::Services insecure;
    Tavela::Foundation::ServiceLocator::registerInstance<IHttpSecurityHandler>(
        std::make_shared<InsecureHttpSecurityHandler>());
    HttpClient2 client;
    EXPECT_EQ(200, client.execute(HttpRequest(stub.baseUrl() + "/s")).status);
}

TEST_F(QueuedClient, FailuresAndTimeOuts) {
    HttpClient2 client;
    HttpResponseBase refused =
        client.execute(HttpRequest("http://127.0.0.1:" + std::to_string(httptest::closedPort()) + "/x"));
    EXPECT_EQ(0, refused.status);
    EXPECT_EQ(0u, refused.errorMessage.rfind("(CURLCode: 7) ", 0)) << refused.errorMessage;
    EXPECT_EQ(0, services.handler->prompts);  // no retry for anything but a certificate

    ApiStub stub;
    stub.route("GET", "/slow", {StubAnswer{200, "late", {}, 3000, false}});
    stub.route("GET", "/drop", {StubAnswer{200, "", {}, 0, true}});
    struct Case {
        const char* name;
        int32_t requestMs, clientMs;
    } cases[] = {{"request's own", 400, 60000}, {"client's", 0, 400}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        client.setTimeoutMs(c.clientMs);
        HttpRequest req(stub.baseUrl() + "/slow");
        req.setTimeoutMs(c.requestMs);
        auto t0 = std::chrono::steady_clock::now();
        HttpResponseBase r = client.execute(req);
        auto took = std::chrono::steady_clock::now() - t0;
        EXPECT_EQ(0u, r.errorMessage.rfind("(CURLCode: 28) ", 0)) << r.errorMessage;
        EXPECT_GE(took, std::chrono::milliseconds(350));
        EXPECT_LT(took, std::chrono::milliseconds(2000));
    }
    HttpResponseBase dropped = client.execute(HttpRequest(stub.baseUrl() + "/drop"));
    EXPECT_EQ(0, dropped.status);
    EXPECT_EQ(0u, dropped.errorMessage.rfind("(CURLCode: ", 0)) << dropped.errorMessage;
}

TEST_F(QueuedClient, ProxyFromTheProviderAndBypass) {
    ApiStub proxy;
    ApiStub origin;
    proxy.route("GET", "/via", 200, "proxied");
    origin.route("GET", "/direct", 200, "direct");
    ProxySettings settings;
    settings.httpUse = true;
    settings.httpHost = "127.0.0.1";
    settings.httpPort = proxy.port();
    services.proxy->set(settings);
    HttpClient2 client;

    EXPECT_EQ("proxied", client.execute(HttpRequest("http://example.invalid/via")).body);
    ASSERT_EQ(1u, proxy.requests().size());
    EXPECT_TRUE(proxy.requests()[0].proxied);
    EXPECT_GE(services.proxy->calls, 1);

    EXPECT_EQ("direct", client.execute(HttpRequest(origin.baseUrl() + "/direct")).body);
    EXPECT_EQ(1u, proxy.requests().size());

    HttpRequest own("http://example.invalid/via");
    own.setProxy(ProxySettings());
    HttpResponseBase r = client.execute(own);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(1u, proxy.requests().size());

    settings.httpUse = false;  // the provider's switch turns the proxy off
    services.proxy->set(settings);
    client.execute(HttpRequest("http://example.invalid/via"));
    EXPECT_EQ(1u, proxy.requests().size());
}

TEST_F(QueuedClient, TraceMasksCredentials) {
    ApiStub stub;
    stub.route("PUT", "/p", 200, R"({"token":"OUT-T"})");
    HttpClient2 client;
    HttpRequest req(HttpUrl(stub.baseUrl() + "/p"), "", "", "IN-T", "AK-1");
    req.setVerb(2);
    req.setBody(R"({"host_password":"HP","cookie":"CK","paths":[{"source":"a"}]})");
    std::string text;
    {
        LogCapture log(2, 1);
        client.execute(req);
        text = log.Text();
    }
    EXPECT_NE(std::string::npos, text.find("HttpClient thread[")) << text;
    EXPECT_NE(std::string::npos, text.find("HttpClient taskid[")) << text;
    EXPECT_NE(std::string::npos, text.find("\"source\":\"a\"")) << text;
    for (const char* secret : {"IN-T", "AK-1", "HP", "CK", "OUT-T"})
        EXPECT_EQ(std::string::npos, text.find(secret)) << secret << " in " << text;
}

TEST_F(QueuedClient, NoSecretReachesTheLogAtAnyLevel) {
    ApiStub stub;
    httptest::SecretsEverywhere secrets(stub);
    HttpClient2 client;
    for (int level = 0; level <= 3; ++level) {
        LogCapture log(level, 1);
        EXPECT_NE(std::string::npos, client.execute(secrets.request).body.find("R-TOK7"));
        httptest::SecretsEverywhere::expectMasked(log.Text(), level);
        ASSERT_EQ(static_cast<size_t>(level) + 1, stub.requests().size());
        httptest::SecretsEverywhere::expectSentWhole(stub.requests().back());
    }
}

TEST_F(QueuedClient, DestroyingWakesTheSleepingWorkerAtOnce) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i) {
        HttpClient2 client;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));
}
