// The node-info provider against the loopback stand-in's "/info" routes with
// chosen statuses and delays, on its real worker thread: cached documents
// without a thread, fetching with and without waiting, one queue entry per
// request, the failure cap with its log line and its expiry, a 404 and a
// broken answer each counted once, the time-out, and destruction releasing
// a waiter.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "ApiStub.h"
#include "AppError.h"
#include "AsyncNodeInfoProvider.h"
#include "LogCapture.h"
#include "lock_test_support.h"
#include "node/NodeApi.h"
#include "node_test_support.h"

using namespace Tavela::FileSystem;
using Tavela::Foundation::AppError;
using Tavela::Foundation::ServiceLocator;
using Tavela::Http::HttpRequest;
using Tavela::Http::HttpUrl;
using Tavela::Node::NodeInfoCache;
using Tavela::Node::V2::NodeApi;
using Tavela::Node::V2::NodeInfo;
using Tavela::Testing::ApiStub;
using Tavela::Testing::StubAnswer;

namespace {

const std::string kInfo = R"({"application":"node","capabilities":[{"name":"filelock","value":true}]})";

StubAnswer infoAnswer(int status, const std::string& body, int delayMs = 0) {
    StubAnswer a;
    a.status = status;
    a.body = body;
    a.delayMs = delayMs;
    return a;
}

class NodeInfoProvider : public fstest::NodeStubSuite {
protected:
    void SetUp() override {
        stub->clear();
        cache = std::make_shared<NodeInfoCache>();
        ServiceLocator::registerInstance<NodeInfoCache>(cache);
        provider = std::make_unique<AsyncNodeInfoProvider>();
        auto seconds = now;
        provider->setClock([seconds] { return seconds->load(); });
    }
    HttpRequest request(const std::string& node) { return HttpRequest(HttpUrl(url(node)), "", "", "", ""); }
    std::string url(const std::string& node) { return stub->baseUrl() + "/" + node; }
    size_t count(const std::string& node) {
        size_t n = 0;
        for (const auto& r : stub->requests())
            if (r.path == "/" + node + "/info") ++n;
        return n;
    }

    fstest::BuilderServices services;
    std::shared_ptr<NodeInfoCache> cache;
    std::unique_ptr<AsyncNodeInfoProvider> provider;
    std::shared_ptr<std::atomic<uint64_t>> now = std::make_shared<std::atomic<uint64_t>>(1700000000);
};

}  // namespace

TEST_F(NodeInfoProvider, ACachedDocumentIsAnsweredWithoutAThreadOrARequest) {
    auto doc = std::make_shared<NodeInfo>();
    cache->put(url("n1"), doc);
    EXPECT_EQ(doc, provider->getNodeInfo(request("n1"), true));
    EXPECT_EQ(doc, provider->getNodeInfo(request("n1"), false));
    EXPECT_FALSE(provider->workerStarted());
    EXPECT_EQ(0u, count("n1"));
}

TEST_F(NodeInfoProvider, WaitingGetsTheFetchedDocumentAndNotWaitingFillsTheCache) {
    stub->route("GET", "/n1/info", 200, kInfo);
    stub->route("GET", "/n2/info", 200, kInfo);
    auto doc = provider->getNodeInfo(request("n1"), true);
    ASSERT_TRUE(doc);
    EXPECT_TRUE(doc->hasCapability("filelock"));
    EXPECT_EQ(doc, cache->get(url("n1")));

    // Without waiting: nothing now, the document later.
    EXPECT_FALSE(provider->getNodeInfo(request("n2"), false));
    EXPECT_TRUE(provider->getNodeInfo(request("n2"), true));
    EXPECT_EQ(1u, count("n2"));
    auto sent = stub->requests();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ("GET", sent[0].method);
}

TEST_F(NodeInfoProvider, ARequestAskedAgainWhileQueuedIsQueuedOnce) {
    // The worker is busy with a slow node while the same request comes twice.
    stub->route("GET", "/slow/info", {infoAnswer(200, kInfo, 500)});
    stub->route("GET", "/n1/info", 200, kInfo);
    provider->getNodeInfo(request("slow"), false);
    provider->getNodeInfo(request("n1"), false);
    provider->getNodeInfo(request("n1"), false);
    EXPECT_TRUE(provider->getNodeInfo(request("n1"), true));
    EXPECT_EQ(1u, count("n1"));
}

TEST_F(NodeInfoProvider, A404CountsOnceAndIsLogged) {
    stub->route("GET", "/gone/info", 404, R"({"message":"no such thing"})");
    LogCapture log;
    EXPECT_FALSE(provider->getNodeInfo(request("gone"), true));
    EXPECT_EQ(1, cache->failureCount(url("gone")));
    EXPECT_FALSE(cache->get(url("gone")));
    const std::string text = log.Text();
    EXPECT_NE(std::string::npos, text.find("AsyncNodeInfoProvider failed to fetch node info. Host[" + url("gone") +
                                           "] HttpCode[404] Msg[no such thing"))
        << text;
}

TEST_F(NodeInfoProvider, ABrokenAnswerIsCountedAndTheWorkerGoesOn) {
    stub->route("GET", "/broken/info", 200, "this is not json");
    stub->route("GET", "/n1/info", 200, kInfo);
    LogCapture log;
    EXPECT_FALSE(provider->getNodeInfo(request("broken"), true));
    EXPECT_EQ(1, cache->failureCount(url("broken")));
    EXPECT_TRUE(provider->getNodeInfo(request("n1"), true));
    EXPECT_TRUE(log.Has("Code[28706]"));
}

TEST_F(NodeInfoProvider, MoreThanFiveFailuresSkipTheNodeUntilTheLastFailureHasAged) {
    std::vector<StubAnswer> answers(6, infoAnswer(500, "{}"));
    answers.push_back(infoAnswer(200, kInfo));
    stub->route("GET", "/bad/info", answers);
    for (int i = 0; i < 6; ++i) EXPECT_FALSE(provider->getNodeInfo(request("bad"), true));
    EXPECT_EQ(6, cache->failureCount(url("bad")));
    {
        LogCapture log;
        EXPECT_FALSE(provider->getNodeInfo(request("bad"), true));
        EXPECT_TRUE(log.Has("AsyncNodeInfoProvider - Skipping node[" + url("bad") + "] Too many errors"));
    }
    EXPECT_EQ(6u, count("bad"));

    now->fetch_add(AsyncNodeInfoProvider::kDefaultErrorTtlSeconds - 1);
    EXPECT_FALSE(provider->getNodeInfo(request("bad"), true));
    EXPECT_EQ(6u, count("bad"));

    // Once the last failure is old enough the node is asked again.
    now->fetch_add(1);
    EXPECT_TRUE(provider->getNodeInfo(request("bad"), true));
    EXPECT_EQ(7u, count("bad"));
    EXPECT_EQ(0, cache->failureCount(url("bad")));
}

TEST_F(NodeInfoProvider, AWaitWithoutAnyEndedFetchTimesOut) {
    stub->route("GET", "/slow/info", {infoAnswer(200, kInfo, 1500)});
    provider->setWaitTimeout(std::chrono::milliseconds(50));
    try {
        provider->getNodeInfo(request("slow"), true);
        ADD_FAILURE() << "no time-out";
    } catch (const AppError& e) {
        EXPECT_EQ(10060, e.code());
        EXPECT_STREQ("Getting node info timed out.", e.what());
    }
}

TEST_F(NodeInfoProvider, DestructionReleasesAWaiterWithNothing) {
    stub->route("GET", "/slow/info", {infoAnswer(200, kInfo, 1500)});
    provider->setWaitTimeout(std::chrono::seconds(60));
    AsyncNodeInfoProvider* raw = provider.get();
    std::atomic<bool> returned{false};
    std::shared_ptr<NodeInfo> got = std::make_shared<NodeInfo>();
    std::thread waiter([&] {
        got = raw->getNodeInfo(request("slow"), true);
        returned = true;
    });
    // The fetch has begun: the waiter is inside the provider.
    for (int i = 0; i < 1000 && count("slow") == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(1u, count("slow"));
    provider.reset();
    waiter.join();
    EXPECT_TRUE(returned);
    EXPECT_FALSE(got);
}
