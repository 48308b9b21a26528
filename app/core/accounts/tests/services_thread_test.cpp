// Service discovery and the storage test of one account against the API
// stand-in, on real threads: the evaluation table with its texts, the
// package path without a Node V2 capability, the added package capability,
// a directory-tenant host never asking a package server, the credential test
// kept to the account's own origin, the results landing in the account
// through the manager, and the storage test's browse body and texts.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "AccountManager.h"
#include "ApiStub.h"
#include "CoreAppFixture.h"
#include "HttpClient.h"
#include "JsonHeaders.h"
#include "ServicesThread.h"
#include "StubClientServices.h"
#include "model/Account.h"

using Core::ServicesThread;
using Core::StorageTestThread;
using Tavela::Testing::ApiStub;

namespace {

std::string caps(const std::string& nodeUrl, const std::string& extra = std::string()) {
    return R"({"application": "node", "apis": [{"name": "node", "version": "2", "url": ")" + nodeUrl + "\"}" + extra +
           "]}";
}

std::string xrds(const std::string& accessUrl) {
    return R"x(<?xml version="1.0"?><xrds:XRDS xmlns:xrds="xri://$xrds" xmlns="xri://$xrd*($v*2.0)"><XRD>)x"
           "<Service><Type>" +
           Core::CrateoServiceDiscovery::kPackageAccessType.toStdString() + "</Type><URI>" + accessUrl +
           "</URI></Service></XRD></xrds:XRDS>";
}

class ChecksTest : public AppFixture {
protected:
    static void SetUpTestSuite() {
        if (!Tavela::Foundation::ServiceLocator::isRegistered<Tavela::Http::CurlInitializer>())
            Tavela::Testing::registerStubHttpServices();
    }
    void SetUp() override {
        AppFixture::SetUp();
        Tavela::Http::HttpClient::setProxy(false, Tavela::Http::HttpUrl(), "", "");
        base = QString::fromStdString(stub.baseUrl());
    }

    QVariantMap account(int hostType = 0) {
        Core::SAccount a = Core::AccountManager::createAccount(QStringLiteral("Acme"), base, QStringLiteral("ann"),
                                                               QStringLiteral("pw-1"));
        a->properties()->setSsoHostType(hostType);
        return a->values();
    }
    // Runs a check to its end on its own thread.
    template <typename Check>
    std::unique_ptr<Check> run(const QVariantMap& values) {
        auto check = std::make_unique<Check>(values);
        check->start();
        EXPECT_TRUE(check->wait(60000));
        return check;
    }
    std::vector<std::string> seen() {
        std::vector<std::string> out;
        for (const auto& r : stub.requests()) out.push_back(r.method + " " + r.path);
        return out;
    }
    // The node answers: capability document and information.
    void nodeV2() {
        stub.route("GET", "/", 200, caps(stub.baseUrl() + "/node"), kJson);
        stub.route("GET", "/node/info", 200, R"({"application": "node"})", kJson);
    }

    ApiStub stub;
    QString base;
};

TEST_F(ChecksTest, EvaluationTable) {
    const struct {
        int node;       // status of the capability document
        int discovery;  // status of the package-server discovery
        int access;     // status of the package-access test
        const char* error;
    } cases[] = {
        {401, 200, 425, "Invalid credentials."},
        {200, 401, 200, "Invalid credentials."},
        {500, 200, 425, "Your password has expired. Please reset your password and try again."},
        {500, 200, 404, "Service discovery failed. No services discovered for host: %1"},
        {500, 403, 200, "Service discovery failed. No services discovered for host: %1"},
        {200, 200, 500, ""},
        {500, 200, 200, ""},
    };
    for (const auto& c : cases) {
        stub.clear();
        if (c.node == 200)
            nodeV2();
        else
            stub.route("GET", "/", c.node, "{}", kJson);
        const std::string path = c.node == 200 ? "/" : "/tavela/crateo";
        // With Node V2 the discovery document is asked of the bare host,
        // after the capability document.
        if (c.node == 200)
            stub.route(
                "GET", "/",
                {{200, caps(stub.baseUrl() + "/node"), kJson, 0}, {c.discovery, xrds(stub.baseUrl() + "/pkg"), {}, 0}});
        else
            stub.route("GET", path, c.discovery, xrds(stub.baseUrl() + "/pkg"));
        stub.route("GET", "/pkg", c.access, "");
        record();
        auto check = run<ServicesThread>(account());
        EXPECT_EQ(QString::fromUtf8(c.error).replace(QStringLiteral("%1"), base), check->errorString())
            << c.node << " " << c.discovery << " " << c.access;
        if (QString::fromUtf8(c.error) == QLatin1String("Invalid credentials.")) {
            EXPECT_TRUE(logged(
                QStringLiteral("Service discovery failed. Invalid credentials for host: %1, user: ann").arg(base)));
        }
        stopRecording();
        lines.clear();
    }
}

TEST_F(ChecksTest, PackagePathAndTheAddedPackageCapability) {
    // No Node V2: the discovery document is asked at the package path.
    stub.route("GET", "/", 404, "{}", kJson);
    stub.route("GET", "/tavela/crateo", 200, xrds(stub.baseUrl() + "/pkg"));
    stub.route("GET", "/pkg", 200, "");
    auto check = run<ServicesThread>(account());
    EXPECT_EQ(QString(), check->errorString());
    EXPECT_EQ((std::vector<std::string>{"GET /", "GET /tavela/crateo", "GET /pkg"}), seen());
    EXPECT_FALSE(check->crateoServiceDiscovery().isEmpty());
    const Core::NodeApiEntry added =
        check->nodeApiCaps().findCapability(QStringLiteral("package"), QStringLiteral("1"));
    EXPECT_EQ(base + QStringLiteral("/tavela/crateo"), added.url);
    for (const auto& r : stub.requests()) {
        if (r.path == "/tavela/crateo") {
            EXPECT_EQ("application/xrds+xml", r.header("Accept"));
        }
        if (r.path == "/pkg") {
            EXPECT_EQ("TavelaTest/1.0", r.header("User-Agent"));
            EXPECT_EQ("Basic YW5uOnB3LTE=", r.header("Authorization"));
        }
    }

    // A server that has a package API of version 2 gets no second entry.
    stub.clear();
    stub.route("GET", "/",
               {{200, caps(stub.baseUrl() + "/node", R"(, {"name": "package", "version": "2", "url": "p"})"), kJson, 0},
                {200, xrds(stub.baseUrl() + "/pkg"), {}, 0}});
    stub.route("GET", "/node/info", 200, "{}", kJson);
    stub.route("GET", "/pkg", 200, "");
    check = run<ServicesThread>(account());
    EXPECT_EQ(QString(), check->errorString());
    EXPECT_TRUE(check->nodeApiCaps().findCapability(QStringLiteral("package"), QStringLiteral("1")).name.isEmpty());
    EXPECT_EQ((std::vector<std::string>{"GET /", "GET /node/info", "GET /", "GET /pkg"}), seen());
}

TEST_F(ChecksTest, DirectoryTenantHostNeverAsksAPackageServer) {
    Core::getSettings()->setValue(QStringLiteral("sso.tenantApiUrl"), base + QStringLiteral("/api/"));
    stub.route("GET", "/api//", 500, "{}", kJson);
    auto check = run<ServicesThread>(account(3));
    for (const std::string& request : seen()) EXPECT_EQ(std::string::npos, request.find("crateo")) << request;
    EXPECT_EQ((std::vector<std::string>{"GET /api//"}), seen());
    EXPECT_EQ(QString(), check->errorString());
}

TEST_F(ChecksTest, CredentialTestStaysOnTheAccountsOrigin) {
    ApiStub elsewhere;
    stub.route("GET", "/", 404, "{}", kJson);
    stub.route("GET", "/tavela/crateo", 200, xrds(elsewhere.baseUrl() + "/pkg"));
    elsewhere.route("GET", "/pkg", 200, "");
    record();
    auto check = run<ServicesThread>(account());
    EXPECT_EQ(QString(), check->errorString());
    const auto got = elsewhere.requests();
    ASSERT_EQ(1u, got.size());
    EXPECT_FALSE(got[0].hasHeader("Authorization"));
    EXPECT_TRUE(logged(QStringLiteral("Credentials withheld from the package-access test")));
    EXPECT_FALSE(logged(QStringLiteral("pw-1")));
}

TEST_F(ChecksTest, ResultsLandInTheAccountThroughTheManager) {
    Core::installAccountChecks();
    stub.route("GET", "/", 404, "{}", kJson);
    stub.route("GET", "/tavela/crateo", 200, xrds(stub.baseUrl() + "/pkg"));
    stub.route("GET", "/pkg", 200, "");
    QSharedPointer<Core::AccountManager> manager = Core::getAccountManager();
    manager->loadAccounts();
    Core::SAccount a = Core::AccountManager::createAccount(QStringLiteral("Acme"), base, QStringLiteral("ann"),
                                                           QStringLiteral("pw-1"));
    manager->insert(a);
    QSignalSpy done(manager.data(), &Core::AccountManager::queryAccountServicesFinished);
    QSignalSpy failed(manager.data(), &Core::AccountManager::queryAccountServicesError);
    manager->queryAccountServices(a);
    QElapsedTimer clock;
    clock.start();
    while (done.isEmpty() && failed.isEmpty() && clock.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_EQ(1, done.count()) << (failed.isEmpty() ? "" : failed.at(0).at(1).toString().toStdString());
    EXPECT_TRUE(a->supportsPackages());
    EXPECT_EQ(stub.baseUrl() + "/pkg",
              a->crateoServiceDiscovery().value(Core::CrateoServiceDiscovery::kPackageAccessType).toStdString());
    Core::setAccountCheckFactory(nullptr);
}

TEST_F(ChecksTest, StorageTestBrowsesTheStorageRoot) {
    nodeV2();
    stub.route("POST", "/node/files/browse", 200, R"({"self": {"path": "/"}, "items": []})", kJson);
    QVariantMap values = account();
    values.insert(QStringLiteral("storage_type"), QStringLiteral("Windows Azure"));
    values.insert(QStringLiteral("storage_host"), QStringLiteral("acct"));
    values.insert(QStringLiteral("storage_password"), QStringLiteral("sk-secret"));
    values.insert(QStringLiteral("storage_path"), QStringLiteral("/box"));
    record();
    auto check = run<StorageTestThread>(values);
    EXPECT_EQ(QString(), check->errorString());
    EXPECT_TRUE(check->crateoServiceDiscovery().isEmpty());
    EXPECT_TRUE(check->filesServiceDiscovery().isEmpty());
    const auto got = stub.requests();
    ASSERT_EQ(3u, got.size());
    const QVariantMap body = Core::parseJsonMap(QString::fromStdString(got[2].body), nullptr);
    EXPECT_EQ(QStringLiteral("/"), body.value("path").toString());
    EXPECT_EQ(QStringLiteral("path"), body.value("sort").toString());
    EXPECT_EQ(1000, body.value("count").toInt());
    EXPECT_EQ(false, body.value("case_sensitive").toBool());
    EXPECT_TRUE(body.value("storage_root").toString().startsWith(QStringLiteral("azu://acct:sk-secret@")));
    EXPECT_TRUE(logged(QStringLiteral("Node API V2 found for host: %1, user: ann").arg(base)));
    EXPECT_TRUE(logged(QStringLiteral("Testing storage...")));
    EXPECT_TRUE(logged(QStringLiteral("Storage valid for host: %1, user: ann").arg(base)));
    EXPECT_FALSE(logged(QStringLiteral("sk-secret")));
}

TEST_F(ChecksTest, StorageTestTextsByException) {
    const struct {
        int status;
        const char* userMessage;
        const char* error;
    } cases[] = {
        {200, "Invalid storage root", "This server requires a valid storage configuration."},
        {200, "invalid storage root", "The server returned the following error: invalid storage root (code 400)"},
    };
    for (const auto& c : cases) {
        stub.clear();
        nodeV2();
        stub.route("POST", "/node/files/browse", c.status,
                   std::string(R"({"error": {"code": 400, "user_message": ")") + c.userMessage + "\"}}", kJson);
        record();
        auto check = run<StorageTestThread>(account());
        EXPECT_EQ(QString::fromUtf8(c.error), check->errorString()) << check->errorString().toStdString();
        EXPECT_TRUE(logged(QStringLiteral("The server returned the following error: ")));
        stopRecording();
        lines.clear();
    }
    // No Node V2 entry: the capability query itself fails.
    stub.clear();
    stub.route("GET", "/", 200, R"({"apis": []})", kJson);
    auto check = run<StorageTestThread>(account());
    EXPECT_EQ("The server returned the following error: Node V2 URL not found. (code 1)", check->errorString());
    for (const std::string& request : seen()) EXPECT_EQ(std::string::npos, request.find("browse"));
}

}  // namespace
