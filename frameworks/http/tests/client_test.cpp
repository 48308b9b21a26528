// The blocking client against the loopback stand-in: verbs, bodies and
// headers as they arrive, status and header lines, transport failures,
// certificate prompts and their bound, proxies, and the masked trace.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ApiStub.h"
#include "AppError.h"
#include "HttpClient.h"
#include "http_test_support.h"
#include "trace_secrets.h"

using namespace Tavela::Http;
using Tavela::Testing::ApiStub;
using Tavela::Testing::StubAnswer;

namespace {

// The proxy and the CA bundle path are static settings of HttpClient and outlive a test, so SetUp
// puts both back. Without that, a proxy or bundle set by one test would decide how the next one
// connects.
struct BlockingClient : ::testing::Test {
    void SetUp() override {
        HttpClient::setProxy(false, HttpUrl(), "", "");
        HttpClient::setCaBundlePath("");
    }
    // Built before SetUp and kept until the test ends. Its handler answers certificate prompts; a
    // test that declares its own Services works with that handler instead.
    httptest::Services services;
};

}  // namespace

// The verb codes 0 to 4 select GET, POST, PUT, DELETE and REVERT. A body set on a GET or DELETE is
// not sent, while a POST with an empty body still announces a length of 0.
TEST_F(BlockingClient, VerbsAndBodiesAsTheServerSeesThem) {
    ApiStub stub;
    struct Case {
        int32_t verb;
        std::string body;
        std::string method;
        std::string received;
        // False means only that the length header is not looked at, not that it must be absent.
        bool hasLength;
    } cases[] = {
        {0, "ignored", "GET", "", false},    {1, "{\"a\":1}", "POST", "{\"a\":1}", true},
        {1, "", "POST", "", true},           {2, "put-body", "PUT", "put-body", true},
        {3, "ignored", "DELETE", "", false}, {4, "revert-body", "REVERT", "revert-body", true},
    };
    // One client serves all the cases, so a verb or body left over from one request would show in
    // the next: "put-body" must not arrive with the DELETE that follows it.
    HttpClient client;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        stub.clear();  // also forgets the routes
        stub.route(c.method, "/v", 200, "ok");
        HttpRequest req(stub.baseUrl() + "/v");
        req.setBody(c.body);
        // Starts at a value no case expects, so a call that left it untouched would fail the check
        // for 200.
        int32_t status = -1;
        std::string error;
        std::vector<std::string> lines;
        EXPECT_EQ("ok", client.execute(req, c.verb, status, error, lines));
        EXPECT_EQ(200, status);
        EXPECT_EQ("", error);
        auto got = stub.requests();
        // An ASSERT, because got[0] is read next; a failure ends the whole test, not just this
        // case.
        ASSERT_EQ(1u, got.size());
        EXPECT_EQ(c.method, got[0].method);
        EXPECT_EQ(c.received, got[0].body);
        if (c.hasLength) {
            EXPECT_EQ(std::to_string(c.body.size()), got[0].header("Content-Length"));
        }
    }
}

TEST_F(BlockingClient, HeadersCredentialsAndAnswerLines) {
    ApiStub stub;
    stub.route("GET", "/h", 404, "{\"message\":\"gone\"}", {{"X-Total-Count", "7"}});
    HttpClient client;
    HttpRequest req(HttpUrl(stub.baseUrl() + "/h?x=1"), "", "", "tok", "key");
    req.setJsonHeaders();
    int32_t status = 0;
    std::string error;
    std::vector<std::string> lines;
    std::string body = client.getWithHeaders(req, status, error, lines);
    EXPECT_EQ(404, status);  // an error status is no failure of the exchange
    EXPECT_EQ("{\"message\":\"gone\"}", body);
    EXPECT_EQ("", error);
    ASSERT_FALSE(lines.empty());
    // Searching backwards from position 0 can match only at the start, so rfind gives 0 for a line
    // with this prefix and npos otherwise.
    EXPECT_EQ(0u, lines.front().rfind("HTTP/1", 0));
    // Header lines keep their CRLF, and the blank line that ends the header block is delivered as
    // the last entry.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "X-Total-Count: 7\r\n"), lines.end());
    EXPECT_EQ("\r\n", lines.back());

    auto got = stub.requests();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ("/h?x=1", got[0].target);
    EXPECT_EQ("Bearer tok", got[0].header("Authorization"));
    EXPECT_EQ("key", got[0].header("X-Tavela-AccessKey"));
    EXPECT_EQ("application/json", got[0].header("Accept"));

    // Basic authentication only with both user and password.
    struct Case {
        std::string user, password;
        bool sent;
    } cases[] = {{"u", "", false}, {"", "p", false}, {"u", "p", true}};
    for (const auto& c : cases) {
        stub.clear();
        stub.route("GET", "/h", 200, "");
        // Token and access key are empty here, so an Authorization header can come only from the
        // user and password.
        HttpRequest basic(HttpUrl(stub.baseUrl() + "/h"), c.user, c.password, "", "");
        client.get(basic, status, error);
        auto r = stub.requests();
        ASSERT_EQ(1u, r.size());
        EXPECT_EQ(c.sent, r[0].hasHeader("Authorization")) << c.user << ":" << c.password;
        if (c.sent) {
            // Basic credentials are user and password joined by a colon, in base64, so this text
            // has to change with the last row of the table.
            EXPECT_EQ("Basic dTpw", r[0].header("Authorization"));
        }
    }

    client.unsupportedRequest(req, status, error);
    EXPECT_EQ(500, status);
    EXPECT_EQ("Not yet implemented", error);
}

TEST_F(BlockingClient, TransportFailuresAreAnswersNotExceptions) {
    HttpClient client;
    int32_t status = -1;
    std::string error;
    // Nothing listens on this port, so the connection is refused, which is libcurl's code 7.
    // Status 0 stands for an exchange without an HTTP answer, and the error text starts with the
    // libcurl code.
    HttpRequest refused("http://127.0.0.1:" + std::to_string(httptest::closedPort()) + "/x");
    EXPECT_EQ("", client.get(refused, status, error));
    EXPECT_EQ(0, status);
    EXPECT_EQ(0u, error.rfind("(CURLCode: 7) ", 0)) << error;

    ApiStub stub;
    stub.route("GET", "/slow", {StubAnswer{200, "late", {}, 3000, false}});
    // Cut down to whole seconds, 400 ms would become 0, which libcurl takes as no time limit at
    // all.
    client.setTimeoutMs(400);  // below a second: must still time out
    auto t0 = std::chrono::steady_clock::now();
    client.get(HttpRequest(stub.baseUrl() + "/slow"), status, error);
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(0u, error.rfind("(CURLCode: 28) ", 0)) << error;
    // The upper bound leaves room for a slow machine but stays under the 3000 of the late answer;
    // the lower one shows that the call really waited and did not fail at once.
    EXPECT_LT(took, std::chrono::milliseconds(2000));
    EXPECT_GE(took, std::chrono::milliseconds(350));
}

// A request's body bound: an answer up to it arrives whole, a longer one is
// no answer (status 0, nothing of its body); without a bound nothing is cut.
TEST_F(BlockingClient, AnAnswerPastTheRequestsBoundIsNotRead) {
    ApiStub stub;
    stub.route("GET", "/doc", 200, std::string(3000, 'd'));
    // A limit of 0 means no bound, and the bound is inclusive: the 3000 bytes pass a limit of
    // 3000, while 2999 is one too few and gives status 0 and an empty body.
    const struct {
        size_t limit;
        int32_t status;
        size_t bodySize;
        bool cut;
    } cases[] = {{0, 200, 3000, false}, {3000, 200, 3000, false}, {2999, 0, 0, true}, {10, 0, 0, true}};
    HttpClient client;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        HttpRequest request(stub.baseUrl() + "/doc");
        request.setBodyLimit(c.limit);
        int32_t status = -1;
        std::string error;
        const std::string body = client.get(request, status, error);
        EXPECT_EQ(c.status, status);
        EXPECT_EQ(c.bodySize, body.size());
        // Checks both directions at once: the text must start the error when the answer was cut
        // and must not when it was whole.
        EXPECT_EQ(c.cut, error.rfind(kBodyTooLargeText, 0) == 0) << error;
    }
}

// A stop check that answers true ends an exchange whose server says
// nothing; the held answer is let go only afterwards.
TEST_F(BlockingClient, AStopCheckEndsAnExchangeWithASilentServer) {
    ApiStub stub;
    StubAnswer held;
    held.hold = true;
    held.body = "late";
    stub.route("GET", "/silent", {held});
    HttpRequest request(stub.baseUrl() + "/silent");
    // Atomic because the stopper thread writes it while the client reads it through the stop
    // check. The check holds a reference, so the flag has to outlive the request's use.
    std::atomic<bool> stop{false};
    request.setStopCheck([&] { return stop.load(); });
    int32_t status = -1;
    std::string error;
    // Waits until the stub has recorded the request, so the stop hits an exchange under way and
    // not one that has yet to be sent.
    std::thread stopper([&] {
        while (stub.requestsTo("/silent").empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        stop = true;
    });
    HttpClient client;
    const std::string body = client.get(request, status, error);
    stopper.join();
    stub.release();
    EXPECT_EQ(0, status);
    EXPECT_EQ("", body);
    // A cancelled request carries this plain text, without the libcurl code that starts the other
    // transport errors.
    EXPECT_EQ("Request cancelled", error);
}

TEST_F(BlockingClient, CertificatePromptsAreAskedAndBounded) {
    ApiStub stub(true);
    stub.route("GET", "/s", 200, "secure");
    HttpRequest req(stub.baseUrl() + "/s");
    int32_t status = 0;
    std::string error;

    // Traced through the rows: declining ends the call after one prompt; accepting with trust
    // makes the second attempt succeed; accepting without trust fails and prompts again on each
    // attempt until kMaxAttempts is used up. A failed verification ends before any HTTP request is
    // sent, so served stays 0.
    struct Case {
        const char* name;
        bool accept, trustOnAccept;
        int prompts, status, served;
    } cases[] = {
        {"declined", false, false, 1, 0, 0},
        {"accepted, then trusted", true, true, 1, 200, 1},
        {"accepted, never trusted", true, false, HttpClient::kMaxAttempts, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new handler starts its prompt count at zero, and the new client below has no open
        // connection from an earlier case that could spare it the verification.
        httptest::Services fresh;
        fresh.handler->accept = c.accept;
        fresh.handler->trustOnAccept = c.trustOnAccept;
        HttpClient client;
        stub.clear();
        stub.route("GET", "/s", 200, "secure");
        std::string body = client.get(req, status, error);
        EXPECT_EQ(c.prompts, fresh.handler->prompts);
        EXPECT_EQ(c.status, status);
        EXPECT_EQ(static_cast<size_t>(c.served), stub.requests().size());
        if (c.status == 0) {
            EXPECT_EQ(0u, error.rfind("(CURLCode: 60) ", 0)) << error;
            // The handler is shown the same text that the caller gets back in the end.
            EXPECT_EQ(error, fresh.handler->lastError);
            EXPECT_TRUE(fresh.handler->lastInteractive);
        } else {
            EXPECT_EQ("secure", body);
        }
    }

    // No "curl-ca-bundle.crt" beside the test program: libcurl's own default.
    EXPECT_EQ("", HttpClient::caBundlePath());

    // Verification succeeds with the stand-in's certificate as the CA bundle.
    httptest::Services verifying;
    HttpClient client;
    HttpClient::setCaBundlePath(stub.certFile());
    EXPECT_EQ(stub.certFile(), HttpClient::caBundlePath());
    EXPECT_EQ("secure", client.get(req, status, error));
    EXPECT_EQ(0, verifying.handler->prompts);

    // The handler that trusts everything switches verification off.
    HttpClient::setCaBundlePath("");
    // The bundle path is cleared first, so this success can come only from the handler and not
    // from a verified certificate.
    HttpClient::setSecurityHandler(std::make_shared<InsecureHttpSecurityHandler>());
    EXPECT_EQ("secure", client.get(req, status, error));
}

TEST_F(BlockingClient, ProxyUseAndBypass) {
    ApiStub proxy;
    ApiStub origin;
    // The 407 challenge makes libcurl repeat the request with credentials, so one client call
    // reaches the proxy twice and the second record is the one to examine.
    proxy.route("GET", "/via",
                {StubAnswer{407, "", {{"Proxy-Authenticate", "Basic realm=\"p\""}}, 0, false},
                 StubAnswer{200, "proxied", {}, 0, false}});
    origin.route("GET", "/direct", 200, "direct");
    HttpClient client;
    HttpClient::setProxy(true, HttpUrl(proxy.baseUrl()), "alice", "secret");
    EXPECT_EQ(proxy.port(), HttpClient::proxyUrl().getPort());
    int32_t status = 0;
    std::string error;

    // Names under .invalid never resolve, so an answer proves that the proxy was used. A proxy
    // receives the absolute URL as the request target.
    EXPECT_EQ("proxied", client.get(HttpRequest("http://example.invalid/via"), status, error));
    auto viaProxy = proxy.requests();
    ASSERT_EQ(2u, viaProxy.size());
    EXPECT_TRUE(viaProxy[1].proxied);
    EXPECT_EQ("http://example.invalid/via", viaProxy[1].target);
    EXPECT_EQ("Basic YWxpY2U6c2VjcmV0", viaProxy[1].header("Proxy-Authorization"));

    // Loopback never goes through the proxy.
    proxy.clear();
    EXPECT_EQ("direct", client.get(HttpRequest(origin.baseUrl() + "/direct"), status, error));
    EXPECT_TRUE(proxy.requests().empty());
    EXPECT_FALSE(origin.requests().at(0).proxied);

    // A request's own settings win over the process-wide proxy.
    HttpRequest own("http://example.invalid/via");
    // Default settings use no proxy. Set on the request, they make libcurl resolve the name
    // itself, which ends in its code 6.
    ProxySettings off;
    own.setProxy(off);
    client.get(own, status, error);
    EXPECT_EQ(0, status);
    EXPECT_EQ(0u, error.rfind("(CURLCode: 6) ", 0)) << error;  // resolved directly, and fails
    EXPECT_TRUE(proxy.requests().empty());
    HttpClient::setProxy(false, HttpUrl(), "", "");
}

TEST_F(BlockingClient, TraceIsBuiltAtDebugLevelWithSecretsMasked) {
    ApiStub stub;
    stub.route("POST", "/login", 200, R"({"access_token":"T0KEN-OUT","name":"n"})");
    HttpClient client;
    HttpRequest req(HttpUrl(stub.baseUrl() + "/login"), "", "", "T0KEN-IN", "AKEY");
    req.setBody(R"({"user":"u","password":"PW-SECRET","nested":{"content_protection_passphrase":"PP"}})");
    int32_t status = 0;
    std::string error;
    std::string text;
    // With verification skipped, the traced curl command carries -k, which is looked for below.
    services.handler->skipAll = true;
    {
        LogCapture log(2, 1);
        client.post(req, status, error);
        text = log.Text();
    }
    EXPECT_NE(std::string::npos, text.find("HttpClient thread[")) << text;
    EXPECT_NE(std::string::npos, text.find("-k ")) << text;
    EXPECT_NE(std::string::npos, text.find("curl -i -X POST -d '")) << text;
    EXPECT_NE(std::string::npos, text.find("\"Authorization: ***\"")) << text;
    EXPECT_NE(std::string::npos, text.find("\"X-Tavela-AccessKey: ***\"")) << text;
    EXPECT_NE(std::string::npos, text.find("HttpClient response thread[")) << text;
    // Covers the bearer token, the access key, a password, a passphrase nested one level deeper
    // and the token in the answer. The closing quote after PP keeps so short a text from matching
    // elsewhere in the trace.
    for (const char* secret : {"T0KEN-IN", "AKEY", "PW-SECRET", "PP\"", "T0KEN-OUT"})
        EXPECT_EQ(std::string::npos, text.find(secret)) << secret << " in " << text;
    EXPECT_NE(std::string::npos, text.find("\"user\":\"u\"")) << text;

    {
        // One level lower, the same request must leave no trace at all, not merely a masked one.
        LogCapture log(1, 1);
        client.post(req, status, error);
        text = log.Text();
    }
    EXPECT_EQ(std::string::npos, text.find("HttpClient")) << text;
}

TEST_F(BlockingClient, NoSecretReachesTheLogAtAnyLevel) {
    ApiStub stub;
    httptest::SecretsEverywhere secrets(stub);
    HttpClient client;
    for (int level = 0; level <= 3; ++level) {
        int32_t status = 0;
        std::string error;
        LogCapture log(level, 1);
        // Masking touches only the log: the caller still gets the token in the answer, and the
        // server the request unaltered.
        EXPECT_NE(std::string::npos, client.post(secrets.request, status, error).find("R-TOK7"));
        httptest::SecretsEverywhere::expectMasked(log.Text(), level);
        // The stub is not cleared between rounds, so level 0 finds one request and level 3 finds
        // four; the last one belongs to this round.
        ASSERT_EQ(static_cast<size_t>(level) + 1, stub.requests().size());
        httptest::SecretsEverywhere::expectSentWhole(stub.requests().back());
    }
}

TEST(CurlInitializer, OnlyOnePerProcess) {
    // Makes sure the process already has its initializer, so that the one below is the second even
    // when this test runs alone.
    httptest::registerCurl();
    try {
        CurlInitializer second;
        ADD_FAILURE();
    } catch (const Tavela::Foundation::AppError& e) {
        EXPECT_EQ(22, e.code());
        EXPECT_STREQ("There should be only one curl initializer", e.what());
    }
}
