// The API stand-in itself: scripted answers, request records, TLS and proxy mode,
// exercised with a real HTTP client over loopback.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <chrono>
#include <string>

#include <unistd.h>

#include "ApiStub.h"

using Tavela::Testing::ApiStub;
using Tavela::Testing::StubAnswer;

namespace {

// What fetch brings back. An HTTP error such as 404 still leaves rc at CURLE_OK, because fetch
// does not ask libcurl to fail on it; a connection that breaks shows in rc, while status may stay
// 0.
struct Reply {
    long status = 0;
    std::string body;
    std::string headers;  // the answer's header lines as received
    CURLcode rc = CURLE_OK;
};

// Serves both body and headers. libcurl may call it several times for one answer, so it appends;
// returning any count but size * n would end the transfer with a write error.
size_t collect(char* data, size_t size, size_t n, void* user) {
    static_cast<std::string*>(user)->append(data, size * n);
    return size * n;
}

// Makes one request on a handle of its own, so no connection or setting carries over from one call
// to the next. An empty caFile, proxy or proxyUser means the caller gives none.
Reply fetch(const std::string& url, const std::string& method = "GET", const std::string& body = "",
            const std::string& caFile = "", const std::string& proxy = "", const std::string& proxyUser = "") {
    Reply r;
    CURL* c = curl_easy_init();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // This changes only the method word. With an empty body a "POST" goes out with no body at all.
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    // libcurl keeps the pointer and does not copy the text, so body has to outlive
    // curl_easy_perform.
    if (!body.empty()) curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &r.headers);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 10000L);
    if (!caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, caFile.c_str());
    // An empty list overrides no_proxy from the environment, which could otherwise make requests
    // to loopback addresses bypass the proxy under test.
    curl_easy_setopt(c, CURLOPT_NOPROXY, "");
    if (!proxy.empty()) {
        curl_easy_setopt(c, CURLOPT_PROXY, proxy.c_str());
        if (!proxyUser.empty()) curl_easy_setopt(c, CURLOPT_PROXYUSERPWD, proxyUser.c_str());
    } else {
        // The empty string, unlike leaving the option unset, also turns off a proxy named in the
        // environment.
        curl_easy_setopt(c, CURLOPT_PROXY, "");
    }
    r.rc = curl_easy_perform(c);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
    curl_easy_cleanup(c);
    return r;
}

}  // namespace

TEST(ApiStub, AnswersFromScriptAndRecordsRequests) {
    ApiStub stub;
    stub.route("GET", "/info", 200, R"({"version":"1"})", {{"Content-Type", "application/json"}});
    StubAnswer first{500, "first", {}, 0, false}, second{201, "second", {{"X-Total-Count", "7"}}, 0, false};
    // Two answers for one route are used in order: the three POSTs below get 500, 201 and 201.
    stub.route("POST", "/items", {first, second});

    // The route was given without a query, yet it answers a target that has one.
    EXPECT_EQ(R"({"version":"1"})", fetch(stub.baseUrl() + "/info?x=1").body);
    auto a = fetch(stub.baseUrl() + "/items", "POST", R"({"name":"a"})");
    auto b = fetch(stub.baseUrl() + "/items", "POST", "again");
    auto c = fetch(stub.baseUrl() + "/items", "POST", "third");
    EXPECT_EQ(500, a.status);
    EXPECT_EQ(201, b.status);
    EXPECT_EQ(201, c.status);  // the last answer repeats
    EXPECT_EQ(404, fetch(stub.baseUrl() + "/missing").status);

    auto reqs = stub.requests();
    // One GET of /info, three POSTs and the GET of /missing: a request that finds no route is
    // recorded too.
    ASSERT_EQ(5u, reqs.size());
    EXPECT_EQ("GET", reqs[0].method);
    EXPECT_EQ("/info?x=1", reqs[0].target);
    EXPECT_EQ("/info", reqs[0].path);
    EXPECT_EQ(R"({"name":"a"})", reqs[1].body);
    EXPECT_FALSE(reqs[1].proxied);
    // The name is asked in lower case though libcurl sends "Content-Length", so the lookup must
    // ignore case.
    EXPECT_TRUE(reqs[1].hasHeader("content-length"));

    // Clearing drops the routes along with the records: /info answered 200 before and gets 404
    // now.
    stub.clear();
    EXPECT_TRUE(stub.requests().empty());
    EXPECT_EQ(404, fetch(stub.baseUrl() + "/info").status);
}

TEST(ApiStub, ExactTargetRoutesWinOverPathRoutes) {
    ApiStub stub;
    // The path route is registered first, so taking the first route that fits would answer "path"
    // to both requests.
    stub.route("GET", "/q", 200, "path");
    stub.route("GET", "/q?page=2", 200, "target");
    EXPECT_EQ("target", fetch(stub.baseUrl() + "/q?page=2").body);
    EXPECT_EQ("path", fetch(stub.baseUrl() + "/q?page=3").body);
}

// A listing answers the page the query names out of its items, with the
// whole count, whatever else the query carries; past the end an empty page.
TEST(ApiStub, AListingAnswersThePageTheQueryNames) {
    ApiStub stub;
    // The items are given without spaces and the expected pages have them: the answer is written
    // anew from the parsed items, not cut from this text.
    stub.listing("/files/7/files", R"([{"id":"1"},{"id":"2"},{"id":"3"}])");
    const struct {
        const char* query;
        long status;
        const char* body;
    } cases[] = {
        {"", 200, R"([{"id": "1"}, {"id": "2"}, {"id": "3"}])"},
        {"?page=1&per_page=2&sort=name", 200, R"([{"id": "1"}, {"id": "2"}])"},
        {"?sort=name&page=2&per_page=2", 200, R"([{"id": "3"}])"},
        {"?page=3&per_page=2", 200, "[]"},
        {"?page=0&per_page=2", 400, nullptr},
        {"?page=x", 400, nullptr},
    };
    // With page=2 and per_page=2 the first (2 - 1) * 2 = 2 items are passed over, which leaves
    // only id 3, while X-Total-Count still says 3.
    for (const auto& c : cases) {
        const Reply r = fetch(stub.baseUrl() + "/files/7/files" + c.query);
        EXPECT_EQ(c.status, r.status) << c.query;
        // A null body marks the refused queries, for which only the status is checked.
        if (!c.body) continue;
        EXPECT_EQ(c.body, r.body) << c.query;
        EXPECT_NE(std::string::npos, r.headers.find("X-Total-Count: 3\r\n")) << c.query << r.headers;
    }
    // Only reads list: a write to the same path finds no route.
    EXPECT_EQ(404, fetch(stub.baseUrl() + "/files/7/files", "POST", "{}").status);
    // Six queries from the table and the POST, which is recorded although it is answered 404.
    EXPECT_EQ(7u, stub.requests().size());
}

TEST(ApiStub, ALockNodeKeepsOneLockPerFileAndMarksItsListings) {
    ApiStub stub;
    stub.fileLocks("/n1", R"({"created_by_id":"u1"})");
    stub.listing("/n1/files/9/files", R"([{"id":"5","name":"a.txt"},{"id":"6","name":"b.txt"}])");
    // A route of a lock's path is not used while the node keeps the locks.
    stub.route("GET", "/n1/files/5/filelock", 500, "route");
    const std::string lock = stub.baseUrl() + "/n1/files/5/filelock";
    const struct {
        const char* method;
        long status;
        const char* body;  // null: any
        std::vector<std::string> held;
    } steps[] = {
        {"GET", 404, nullptr, {}},
        {"DELETE", 404, nullptr, {}},
        {"POST", 200, R"({"created_by_id": "u1", "file_id": "5"})", {"5"}},
        {"POST", 409, nullptr, {"5"}},
        {"GET", 200, R"({"created_by_id": "u1", "file_id": "5"})", {"5"}},
        {"REVERT", 204, "", {}},
        {"POST", 200, nullptr, {"5"}},
        {"DELETE", 204, "", {}},
    };
    // The steps share one lock and depend on their order: the second POST meets 409 because the
    // first still holds it, and the last succeeds because REVERT released it.
    for (const auto& step : steps) {
        const Reply r = fetch(lock, step.method, step.method == std::string("POST") ? "{}" : "");
        EXPECT_EQ(step.status, r.status) << step.method;
        // Null skips the comparison, while "" demands an empty body, as the 204 answers must have.
        if (step.body) {
            EXPECT_EQ(step.body, r.body) << step.method;
        }
        EXPECT_EQ(step.held, stub.heldLocks("/n1")) << step.method;
    }
    // The last step deleted the lock, so it is taken again to give the listing one locked file and
    // one free one.
    fetch(lock, "POST", "{}");
    EXPECT_EQ(
        R"([{"id": "5", "name": "a.txt", "filelocked": true}, {"id": "6", "name": "b.txt", "filelocked": false}])",
        fetch(stub.baseUrl() + "/n1/files/9/files").body);
    EXPECT_TRUE(stub.heldLocks("/other").empty());
}

TEST(ApiStub, DelaysAndDroppedConnections) {
    ApiStub stub;
    // The 300 is the delay in milliseconds before the answer.
    StubAnswer slow{200, "late", {}, 300, false};
    stub.route("GET", "/slow", {slow});
    StubAnswer drop;
    drop.close = true;
    stub.route("GET", "/drop", {drop});

    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ("late", fetch(stub.baseUrl() + "/slow").body);
    // The bound is 10 ms under the delay to allow for timer differences; there is no upper bound,
    // so a slow machine does not fail the test.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(290));
    auto dropped = fetch(stub.baseUrl() + "/drop");
    EXPECT_NE(CURLE_OK, dropped.rc);
}

TEST(ApiStub, TlsWithCertificateMadeAtStart) {
    std::string cert;
    {
        ApiStub stub(true);
        cert = stub.certFile();
        ASSERT_FALSE(cert.empty());
        EXPECT_EQ(0, access(cert.c_str(), R_OK));
        stub.route("GET", "/secure", 200, "ok");
        EXPECT_EQ("ok", fetch(stub.baseUrl() + "/secure", "GET", "", stub.certFile()).body);
        // Without trusting the stand-in's certificate the client must refuse it.
        EXPECT_NE(CURLE_OK, fetch(stub.baseUrl() + "/secure").rc);
    }
    // The generated key and certificate go with the stand-in.
    EXPECT_NE(0, access(cert.c_str(), F_OK));
}

TEST(ApiStub, ForwardProxyRecordsCredentialsAndTunnels) {
    ApiStub proxy;
    proxy.route("GET", "/via", 200, "proxied");
    // Names under .invalid never resolve, so the body can only come from the proxy's own route for
    // /via.
    auto r = fetch("http://example.invalid/via", "GET", "", "", proxy.baseUrl(), "alice:secret");
    EXPECT_EQ("proxied", r.body);

    ApiStub origin(true);
    origin.route("GET", "/inner", 200, "tunnelled");
    // An https URL makes libcurl open a CONNECT tunnel. The proxy therefore records the CONNECT
    // but not the GET inside it, which only the origin sees.
    auto t = fetch(origin.baseUrl() + "/inner", "GET", "", origin.certFile(), proxy.baseUrl(), "bob:pw");
    EXPECT_EQ("tunnelled", t.body);

    auto reqs = proxy.requests();
    ASSERT_EQ(2u, reqs.size());
    EXPECT_TRUE(reqs[0].proxied);
    EXPECT_EQ("http://example.invalid/via", reqs[0].target);
    EXPECT_EQ("Basic YWxpY2U6c2VjcmV0", reqs[0].header("Proxy-Authorization"));
    EXPECT_EQ("CONNECT", reqs[1].method);
    EXPECT_EQ("Basic Ym9iOnB3", reqs[1].header("proxy-authorization"));
    ASSERT_EQ(1u, origin.requests().size());
}

// A named host reached through the proxy: CONNECT to the name (on the
// https port) lands on the TLS stand-in, whose certificate carries the name,
// so the client verifies it; a name nobody tunnelled is refused.
TEST(ApiStub, TunnelsNamedHostsToALoopbackPort) {
    ApiStub proxy;
    ApiStub origin(true, {"api.cloud.test", "other.cloud.test"});
    origin.route("GET", "/inner", 200, "named");
    // Registered with capitals and requested in lower case, so host names must match whatever
    // their case.
    proxy.tunnel("API.cloud.test", origin.port());

    auto r = fetch("https://api.cloud.test/inner", "GET", "", origin.certFile(), proxy.baseUrl());
    EXPECT_EQ(CURLE_OK, r.rc);
    EXPECT_EQ("named", r.body);
    auto refused = fetch("https://unknown.cloud.test/inner", "GET", "", origin.certFile(), proxy.baseUrl());
    // The refusal comes at the CONNECT, before any TLS, so it shows as a libcurl error and not as
    // an answer.
    EXPECT_NE(CURLE_OK, refused.rc);

    auto reqs = proxy.requests();
    // The refused CONNECT is recorded too, while the origin has just the one request that got
    // through.
    ASSERT_EQ(2u, reqs.size());
    EXPECT_EQ("CONNECT", reqs[0].method);
    EXPECT_EQ("api.cloud.test:443", reqs[0].target);
    ASSERT_EQ(1u, origin.requests().size());
    EXPECT_EQ("/inner", origin.requests()[0].path);
}
