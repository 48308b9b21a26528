// The DNAT proxy controller against the loopback API stand-in: refused and
// unreadable opens with their codes and texts, the "0.0.0.0" answer moving
// later calls to the node's address, a second open refused without traffic,
// keepalives that fail without ending anything, and close ending the
// keepalive thread.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ApiStub.h"
#include "AppError.h"
#include "HttpSecurity.h"
#include "LogCapture.h"
#include "ServiceContainer.h"
#include "StubClientServices.h"
#include "filesv2_test_support.h"
#include "node/DnatProxyController.h"
#include "tvplatform/tv_sock.h"

using namespace Tavela::Node;
using filesv2test::raised;
using Tavela::Foundation::ServiceLocator;
using Tavela::Http::HttpRequest;
using Tavela::Testing::ApiStub;
using Tavela::Testing::StubRequest;

namespace {

std::shared_ptr<V2::DnatProxyOpen> target() {
    auto open = std::make_shared<V2::DnatProxyOpen>();
    open->host = "10.0.0.5";
    open->tcpPort = 22;
    return open;
}

class DnatProxy : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Tavela::Testing::registerStubHttpServices();
        ServiceLocator::registerFactory<V2::NodeApi>(
            false, [](const std::string&) { return std::make_shared<V2::NodeApi>(); });
        stub = new ApiStub();
    }
    static void TearDownTestSuite() {
        delete stub;
        stub = nullptr;
    }
    void SetUp() override {
        stub->clear();
        stub->route(
            "POST", "/node/proxy/open", 200,
            R"({"proxy_addr":"198.51.100.7","server_addr":"10.0.0.5","proxy_tcp_port":40001,"proxy_id":"px1"})");
        stub->route("POST", "/node/proxy/keepalive", 200, R"({"proxy_id":"px1"})");
        stub->route("POST", "/node/proxy/close", 200, R"({"proxy_id":"px1"})");
    }

    static HttpRequest nodeRequest(const std::string& host) {
        return HttpRequest(Tavela::Http::HttpUrl("http://" + host + ":" + std::to_string(stub->port()) + "/node"), "",
                           "", "tok", "");
    }

    // The requests to that path seen so far.
    static std::vector<StubRequest> seen(const std::string& path) {
        std::vector<StubRequest> out;
        for (const auto& r : stub->requests())
            if (r.path == path) out.push_back(r);
        return out;
    }

    // Waits (generously) until the path has had at least n requests.
    static bool waitFor(const std::string& path, size_t n) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until) {
            if (seen(path).size() >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    static ApiStub* stub;
};

ApiStub* DnatProxy::stub = nullptr;

// A long period: only the first keepalive goes out during a test.
DnatProxyController::Timing slow() {
    DnatProxyController::Timing t;
    t.interval = std::chrono::hours(1);
    return t;
}

}  // namespace

TEST_F(DnatProxy, RefusedOrUnreadableOpens) {
    struct Case {
        const char* what;
        int status;
        const char* body;
        int code;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"502 without a body", 502, "", 0, "Unable to connect to  proxy host 127.0.0.1http code "},
        {"502 with a message", 502, R"({"message":"gateway"})", 0,
         "Unable to connect to  proxy host 127.0.0.1http code gateway "},
        {"good status without a record", 200, "[]", 0, "Unable to connect to  proxy host 127.0.0.1http code "},
        {"502 with a body that is no JSON", 502, "<html>", 28706, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        stub->route("POST", "/node/proxy/open", c.status, c.body);
        DnatProxyController controller(nodeRequest("127.0.0.1"), slow());
        auto failure = raised([&] { controller.open(target()); });
        EXPECT_EQ(c.code, failure.first);
        if (!c.text.empty()) {
            EXPECT_EQ(c.text, failure.second);
        }
    }
    // No keepalive ever went out: no open succeeded.
    EXPECT_TRUE(seen("/node/proxy/keepalive").empty());

    DnatProxyController unknown(HttpRequest("http://no-such-node.invalid/node"), slow());
    auto failure = raised([&] { unknown.open(target()); });
    EXPECT_NE(0, failure.first);
    EXPECT_EQ("Unable to resolve proxy dns name no-such-node.invalid", failure.second);
}

TEST_F(DnatProxy, AnyAddressMovesLaterCallsToTheNodesAddress) {
    tv_sockaddr local = {};
    char text[TV_SOCK_HOST_BUF] = {0};
    if (tv_sock_resolve("localhost", &local) != 0 || tv_sock_addr_to_host(&local, text, sizeof text) != 0 ||
        std::string(text) != "127.0.0.1")
        GTEST_SKIP() << "localhost does not resolve to 127.0.0.1 first here";
    const std::string port = std::to_string(stub->port());

    stub->route("POST", "/node/proxy/open", 200,
                R"({"proxy_addr":"0.0.0.0","server_addr":"10.0.0.5","proxy_tcp_port":40001,"proxy_id":"px1"})");
    {
        DnatProxyController controller(nodeRequest("localhost"), slow());
        auto opened = controller.open(target());
        ASSERT_TRUE(opened);
        EXPECT_EQ("127.0.0.1", opened->serverAddr);
        EXPECT_EQ(40001u, opened->proxyTcpPort);
        ASSERT_TRUE(waitFor("/node/proxy/keepalive", 1));
        auto closed = controller.close();
        ASSERT_TRUE(closed);
        EXPECT_EQ("px1", closed->proxyId);
    }
    auto opens = seen("/node/proxy/open");
    ASSERT_EQ(1u, opens.size());
    EXPECT_EQ("localhost:" + port, opens[0].header("Host"));
    EXPECT_EQ(R"({"host":"10.0.0.5","tcp_port":22})", filesv2test::compact(opens[0].body));
    auto keepalives = seen("/node/proxy/keepalive");
    ASSERT_EQ(1u, keepalives.size());
    EXPECT_EQ("127.0.0.1:" + port, keepalives[0].header("Host"));
    EXPECT_EQ(R"({"proxy_id":"px1"})", filesv2test::compact(keepalives[0].body));
    auto closes = seen("/node/proxy/close");
    ASSERT_FALSE(closes.empty());
    for (const auto& c : closes) EXPECT_EQ("127.0.0.1:" + port, c.header("Host"));

    // Any other proxy address leaves the answer and the node's name alone.
    stub->clear();
    SetUp();
    {
        DnatProxyController controller(nodeRequest("localhost"), slow());
        auto opened = controller.open(target());
        ASSERT_TRUE(opened);
        EXPECT_EQ("10.0.0.5", opened->serverAddr);
        ASSERT_TRUE(waitFor("/node/proxy/keepalive", 1));
        controller.close();
    }
    for (const auto& r : stub->requests()) EXPECT_EQ("localhost:" + port, r.header("Host")) << r.path;
}

TEST_F(DnatProxy, SecondOpenIsRefusedWithoutTraffic) {
    DnatProxyController controller(nodeRequest("127.0.0.1"), slow());
    ASSERT_TRUE(controller.open(target()));
    ASSERT_TRUE(waitFor("/node/proxy/keepalive", 1));
    const size_t before = stub->requests().size();
    EXPECT_EQ((std::pair<int, std::string>{1, "DNatProxy already connected - invalid usage "}),
              raised([&] { controller.open(target()); }));
    EXPECT_EQ(before, stub->requests().size());
    controller.close();
    // A closed controller is not opened again either.
    EXPECT_EQ(1, raised([&] { controller.open(target()); }).first);
    EXPECT_EQ(1u, seen("/node/proxy/open").size());
}

TEST_F(DnatProxy, CloseSoonAfterOpenEndsTheKeepalives) {
    // The real period: only the keepalive sent at once goes out.
    DnatProxyController controller(nodeRequest("127.0.0.1"));
    ASSERT_TRUE(controller.open(target()));
    ASSERT_TRUE(waitFor("/node/proxy/keepalive", 1));
    auto closed = controller.close();
    ASSERT_TRUE(closed);
    EXPECT_EQ("px1", closed->proxyId);
    // close returned, so the thread has ended: nothing more goes out.
    EXPECT_EQ(1u, seen("/node/proxy/keepalive").size());
    auto closes = seen("/node/proxy/close");
    ASSERT_EQ(1u, closes.size());
    EXPECT_EQ(R"({"proxy_id":"px1"})", filesv2test::compact(closes[0].body));
}

TEST_F(DnatProxy, FailedKeepalivesEndNothing) {
    // The first keepalive answers text that is no JSON (the typed reading
    // raises), the second a refused size (413 raises too), then good ones.
    stub->route(
        "POST", "/node/proxy/keepalive",
        {{200, "not json", {}, 0, false}, {413, "{}", {}, 0, false}, {200, R"({"proxy_id":"px1"})", {}, 0, false}});
    LogCapture log;
    DnatProxyController::Timing fast;
    fast.interval = std::chrono::milliseconds(20);
    fast.stopCheck = std::chrono::milliseconds(5);
    DnatProxyController controller(nodeRequest("127.0.0.1"), fast);
    ASSERT_TRUE(controller.open(target()));
    ASSERT_TRUE(waitFor("/node/proxy/keepalive", 4));
    EXPECT_TRUE(controller.close());
    EXPECT_TRUE(log.Has("keepalive failed")) << log.Text();
}

TEST_F(DnatProxy, UnreadableCloseIsLoggedAndEmpty) {
    stub->route("POST", "/node/proxy/close", 200, "<html>");
    LogCapture log;
    DnatProxyController controller(nodeRequest("127.0.0.1"), slow());
    ASSERT_TRUE(controller.open(target()));
    ASSERT_TRUE(waitFor("/node/proxy/keepalive", 1));
    EXPECT_EQ(nullptr, controller.close());
    EXPECT_TRUE(log.Has("DnatProxyController::close failed code 28706, msg Response has json parse error."))
        << log.Text();
    EXPECT_EQ(1u, seen("/node/proxy/keepalive").size());
}
