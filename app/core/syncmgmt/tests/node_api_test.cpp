// The Node API client against the API stand-in: where each sign-on host
// type's capability document is read, the information document merged over
// it, the missing Node V2 entry, POST's plain joining of URL and path, and
// the folder listing with the connection's application.
#include <gtest/gtest.h>

#include "ApiStub.h"
#include "CoreAppFixture.h"
#include "HttpClient.h"
#include "JsonHeaders.h"
#include "NodeApi.h"
#include "StubClientServices.h"
#include "model/ConnectionInfo.h"
#include "model/Exceptions.h"
#include "model/Serializeable.h"

using Core::NodeApi;
using Core::NodeApiCaps;
using Tavela::Testing::ApiStub;

namespace {

// Runs the Node API client against a local stub server and checks both ends of each exchange: the
// requests the stub recorded, and the value or exception the client gave back. capsDocument builds
// a small capability document whose node entry points back at the stub, so the client's follow-up
// request for the information document arrives at the same server. A test first registers its
// routes, then calls the client, then reads the recorded requests. The stub is a fixture member,
// so a test starts with no routes or requests from the one before.
std::string capsDocument(const std::string& nodeUrl) {
    return R"({"application": "node", "version": "caps", "apis": [{"name": "node", "version": "2", "url": ")" +
           nodeUrl + R"("}], "capabilities": [{"name": "sync", "value": true}]})";
}

class NodeApiTest : public AppFixture {
protected:
    static void SetUpTestSuite() {
        // The locator is shared by the whole process, so services that an earlier suite registered
        // are kept.
        if (!Tavela::Foundation::ServiceLocator::isRegistered<Tavela::Http::CurlInitializer>())
            Tavela::Testing::registerStubHttpServices();
    }
    void SetUp() override {
        AppFixture::SetUp();
        // The proxy setting is static and not tied to one client; switching it off here sends the
        // requests straight to the stub.
        Tavela::Http::HttpClient::setProxy(false, Tavela::Http::HttpUrl(), "", "");
        base = QString::fromStdString(stub.baseUrl());
    }
    // Gives the requests in the order received, such as "GET /node/info", so that one comparison
    // covers their number, order and targets.
    std::vector<std::string> paths() {
        std::vector<std::string> out;
        for (const auto& r : stub.requests()) out.push_back(r.method + " " + r.target);
        return out;
    }

    ApiStub stub;
    QString base;
};

TEST_F(NodeApiTest, CapabilitiesMergeTheNodesInformation) {
    stub.route("GET", "/", 200, capsDocument(stub.baseUrl() + "/node"), kJson);
    // Version and application clash with the first document, uptime is new, and apis and
    // capabilities are absent, so overriding, adding and keeping keys are all tested.
    stub.route("GET", "/node/info", 200, R"({"version": "4.1", "application": "shares2", "uptime": 5})", kJson);
    NodeApi api;
    const NodeApiCaps caps =
        api.capabilities(base, QStringLiteral("ann"), QStringLiteral("pw-1"), QString(), 0, QString(), QString());
    EXPECT_EQ((std::vector<std::string>{"GET /", "GET /node/info"}), paths());
    // The information document's keys win.
    EXPECT_EQ("shares2", caps.application());
    EXPECT_EQ("4.1", caps.toVariantMap().value("version").toString());
    EXPECT_EQ(5, caps.toVariantMap().value("uptime").toInt());
    // These two values exist only in the first document; replacing it instead of merging would
    // lose them.
    EXPECT_EQ(1, caps.apis().size());
    EXPECT_TRUE(caps.syncCapable());
    for (const auto& r : stub.requests()) {
        EXPECT_EQ("application/json", r.header("Accept"));
        EXPECT_EQ("Basic YW5uOnB3LTE=", r.header("Authorization")) << r.target;
    }
}

TEST_F(NodeApiTest, DiscoveryLocationByHostType) {
    // The trailing slash matters: "/api/" plus tenant "t-1" plus "/" gives "/api/t-1/", and an
    // empty tenant leaves "/api//".
    Core::getSettings()->setValue(NodeApi::kTenantApiUrlKey, base + QStringLiteral("/api/"));
    const struct {
        int type;
        const char* tenant;
        const char* first;
    } cases[] = {{6, "", "GET /node_api"}, {3, "t-1", "GET /api/t-1/"}, {3, "", "GET /api//"}, {4, "", "GET /"}};
    for (const auto& c : cases) {
        // Without this, the first request seen would still be that of the first case.
        stub.clear();
        // Each possible location answers, with a node URL of its own, so a wrong choice shows up
        // as a wrong path and not as a failed request.
        stub.route("GET", "/node_api", 200, capsDocument(stub.baseUrl() + "/n6"), kJson);
        stub.route("GET", "/api/t-1/", 200, capsDocument(stub.baseUrl() + "/n3"), kJson);
        stub.route("GET", "/api//", 200, capsDocument(stub.baseUrl() + "/n3e"), kJson);
        stub.route("GET", "/", 200, capsDocument(stub.baseUrl() + "/n0"), kJson);
        for (const char* info : {"/n6/info", "/n3/info", "/n3e/info", "/n0/info"})
            stub.route("GET", info, 200, "{}", kJson);
        NodeApi api;
        api.capabilities(base, QString(), QString(), QStringLiteral("tok"), c.type, QString(),
                         QString::fromLatin1(c.tenant));
        const auto seen = paths();
        // front() on an empty vector is undefined, so the case must stop here if nothing was
        // requested.
        ASSERT_FALSE(seen.empty()) << c.type;
        EXPECT_EQ(c.first, seen.front()) << c.type << " " << c.tenant;
        EXPECT_EQ("Bearer tok", stub.requests().front().header("Authorization"));
    }
}

TEST_F(NodeApiTest, NoNodeV2EntryAndServerFailures) {
    // The name matches but the version is 1, so an entry has to match on both to be accepted.
    stub.route("GET", "/", 200, R"({"apis": [{"name": "node", "version": "1", "url": "x"}]})", kJson);
    NodeApi api;
    try {
        api.capabilities(base, QString(), QString(), QString(), 0, QString(), QString());
        // Reached only when the call returns normally; without it a missing exception would pass
        // unnoticed.
        ADD_FAILURE() << "no exception";
    } catch (const Core::JsonException& e) {
        EXPECT_EQ(1, e.code());
        EXPECT_EQ("Node V2 URL not found.", e.message());
    }
    // The call gave up before asking for any information document.
    EXPECT_EQ(1u, stub.requests().size());

    // The same path is registered again, and this answer has to win over the version 1 document
    // above.
    stub.route("GET", "/", 401, R"({"error": {"code": 401, "user_message": "Login refused"}})", kJson);
    try {
        api.capabilities(base, QString(), QString(), QString(), 0, QString(), QString());
        ADD_FAILURE() << "no exception";
    } catch (const Core::Exception& e) {
        EXPECT_EQ(401, e.code());
    }
}

TEST_F(NodeApiTest, PostJoinsUrlAndPathAsText) {
    // The two routes differ by one slash; a client that tidied the path would send the first
    // target twice.
    stub.route("POST", "/n/files/browse", 200, R"({"items": []})", kJson);
    stub.route("POST", "/n//files/browse", 200, R"({"items": []})", kJson);
    tavelamirra::ConnectionInfo connection;
    connection.url = base + QStringLiteral("/n");
    connection.accessKey = QStringLiteral("ak-1");
    NodeApi::post(connection, QStringLiteral("/files/browse"), QVariantMap{{"a", 1}});
    connection.url += QLatin1Char('/');
    NodeApi::post(connection, QStringLiteral("/files/browse"), QVariantMap{{"a", 2}});
    const auto got = stub.requests();
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ("/n/files/browse", got[0].target);
    EXPECT_EQ("/n//files/browse", got[1].target);
    // Comparing parsed maps keeps key order and spacing in the body out of the test.
    EXPECT_EQ((QVariantMap{{"a", 1}}), Core::parseJsonMap(QString::fromStdString(got[0].body), nullptr));
    EXPECT_EQ("ak-1", got[0].header("X-Tavela-AccessKey"));
}

TEST_F(NodeApiTest, BrowseSendsTheRequestAndStampsTheApplication) {
    // The reply says "theirs" and the connection says "mine", so the item shows which of the two
    // was stamped on it.
    stub.route("POST", "/files/browse", 200,
               R"({"application": "theirs", "self": {"path": "/", "type": "directory"},)"
               R"( "items": [{"path": "/a.txt", "name": "a.txt", "type": "file"}], "item_count": 1})",
               kJson);
    tavelamirra::ConnectionInfo connection;
    connection.url = base;
    connection.user = QStringLiteral("ann");
    connection.password = QStringLiteral("pw-1");
    connection.application = QStringLiteral("mine");
    Core::NodeBrowseRequest request;
    request.setPath(QStringLiteral("/"));
    // Capturing must begin before the call, because the last checks search the log for its request
    // and response lines.
    record();
    const Core::NodeBrowseResponse response = NodeApi::browse(connection, request);
    ASSERT_EQ(1u, response.items().size());
    EXPECT_EQ("mine", response.items()[0]->application());
    EXPECT_EQ(1u, response.itemCount());
    const auto got = stub.requests();
    ASSERT_EQ(1u, got.size());
    // The test set only the path; the other two values are what the request sends by default.
    EXPECT_EQ((QVariantMap{{"case_sensitive", false}, {"count", 1000}, {"path", "/"}}),
              Core::parseJsonMap(QString::fromStdString(got[0].body), nullptr));
    EXPECT_TRUE(
        logged(QStringLiteral("NodeApi::browse() > [host=%1 path=/files/browse] NodeBrowseRequest[").arg(base)));
    EXPECT_TRUE(logged(QStringLiteral("NodeApi::browse() < [NodeBrowseResponse=")));
    // The password belongs to the connection used for the call, yet it must not appear in the log.
    EXPECT_FALSE(logged(QStringLiteral("pw-1")));
}

}  // namespace
