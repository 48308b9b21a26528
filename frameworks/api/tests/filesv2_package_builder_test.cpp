// The package builder against the loopback API stand-in: the four requests
// in order with their bodies and headers, the spec it returns, content
// protection only for the JSON literal true, and a failed step after the
// creation leaving the package in place and raising the original error.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "ApiStub.h"
#include "AppError.h"
#include "AuthError.h"
#include "FilesApi.h"
#include "FilesPackageBuilder.h"
#include "HttpSecurity.h"
#include "LogCapture.h"
#include "ServiceContainer.h"
#include "StubClientServices.h"
#include "filesv2_test_support.h"
#include "node/NodeApi.h"

using namespace Tavela::Files::V2;
using filesv2test::compact;
using Tavela::Foundation::AppError;
using Tavela::Foundation::AuthError;
using Tavela::Foundation::ServiceLocator;
using Tavela::Http::HttpRequest;
using Tavela::Testing::ApiStub;
using Tavela::Testing::StubRequest;

namespace {

class PackageBuilder : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Tavela::Testing::registerStubHttpServices();
        ServiceLocator::registerFactory<FilesApi>(false,
                                                  [](const std::string&) { return std::make_shared<FilesApi>(); });
        ServiceLocator::registerFactory<Tavela::Node::V2::NodeApi>(
            false, [](const std::string&) { return std::make_shared<Tavela::Node::V2::NodeApi>(); });
        stub = new ApiStub();
    }
    static void TearDownTestSuite() {
        delete stub;
        stub = nullptr;
    }

    void SetUp() override {
        stub->clear();
        params = std::make_shared<PackageParams>();
        params->setWorkspaceId("w1");
        params->setName("Quarterly");
        params->setNote("see inside");
        params->setClientId("cid");
        params->setOrganization("org1");
        // The happy path; cases replace single routes.
        stub->route("POST", "/api/v1/packages", 201, R"({"id":"p1","node_id":"n1","contents_file_id":"cf1"})");
        stub->route("GET", "/api/v1/nodes/n1", 200,
                    R"({"id":"n1","access_key":"ak1","url":")" + stub->baseUrl() + R"(/node"})");
        stub->route("POST", "/api/v1/oauth2/org1/token", 200, R"({"access_token":"ntok","expires_in":60})");
        stub->route("GET", "/node/info", 200, R"({"settings":[{"name":"content_protection_required","value":true}]})");
    }

    FilesPackageBuilder builder(const std::vector<std::shared_ptr<Contact>>& recipients = {}) {
        return FilesPackageBuilder(HttpRequest(Tavela::Http::HttpUrl(stub->baseUrl() + "/api/v1"), "", "", "tok-1", ""),
                                   {"C:/data/report.pdf", "notes.txt"}, recipients, params);
    }

    // "METHOD target" of every request the stand-in received, in order.
    static std::vector<std::string> seen() {
        std::vector<std::string> out;
        for (const StubRequest& r : stub->requests()) out.push_back(r.method + " " + r.target);
        return out;
    }

    static ApiStub* stub;
    std::shared_ptr<PackageParams> params;
};

ApiStub* PackageBuilder::stub = nullptr;

const std::vector<std::string> kFourRequests = {"POST /api/v1/packages", "GET /api/v1/nodes/n1",
                                                "POST /api/v1/oauth2/org1/token", "GET /node/info"};

}  // namespace

TEST_F(PackageBuilder, FourRequestsInOrderAndTheSpec) {
    auto contact = std::make_shared<Contact>();
    contact->type = "dropbox";
    contact->id = "d1";
    auto meta = std::make_shared<MetadataValue>();
    meta->name = "ref";
    meta->values = {"42"};
    params->setMetadata({meta});

    FilesPackageBuilder b = builder({contact});
    EXPECT_EQ("", b.packageId());
    auto spec = b.send();
    ASSERT_TRUE(spec);
    EXPECT_EQ("p1", b.packageId());
    EXPECT_EQ(kFourRequests, seen());

    auto received = stub->requests();
    ASSERT_EQ(4u, received.size());
    EXPECT_EQ(R"({"file_names":["report.pdf","notes.txt"],"name":"Quarterly","note":"see inside",)"
              R"("recipients":[{"id":"d1","type":"dropbox"}],"workspace_id":"w1",)"
              R"("metadata":[{"name":"ref","values":["42"]}]})",
              compact(received[0].body));
    EXPECT_EQ(R"({"client_id":"cid","grant_type":"access_token","scope":"node.ak1:user:all"})",
              compact(received[2].body));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ("Bearer tok-1", received[i].header("Authorization")) << i;
        EXPECT_EQ("application/json", received[i].header("Content-Type")) << i;
    }
    // The node token goes to the node alone, with its access key and no
    // basic credentials.
    EXPECT_EQ("Bearer ntok", received[3].header("Authorization"));
    EXPECT_EQ("ak1", received[3].header("X-Tavela-AccessKey"));
    for (int i = 0; i < 3; ++i) {
        for (const auto& h : received[i].headers) EXPECT_EQ(std::string::npos, h.second.find("ntok")) << h.first;
        EXPECT_EQ(std::string::npos, received[i].body.find("ntok"));
    }

    EXPECT_EQ(R"({"authentication":"token","content_protection":"encrypt","direction":"send",)"
              R"("paths":[{"source":"C:/data/report.pdf"},{"source":"notes.txt"}],)"
              R"("remote_host":"127.0.0.1","remote_user":"xfer","resume":"sparse_checksum","ssh_port":33001,)"
              R"("tags":{"tavela":{"files":{"package_id":"p1","package_operation":"upload"},)"
              R"("node":{"access_key":"ak1","file_id":"cf1"}}},"token":"Bearer ntok"})",
              compact(Tavela::Foundation::toJsonString(spec, false)));
}

TEST_F(PackageBuilder, NoRecipientsOrMetadataAreLeftOutOfTheBody) {
    builder().send();
    auto received = stub->requests();
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(R"({"file_names":["report.pdf","notes.txt"],"name":"Quarterly","note":"see inside","workspace_id":"w1"})",
              compact(received[0].body));
}

// Only the JSON literal true in a good answer asks for encryption; a failed
// answer only leaves it out.
TEST_F(PackageBuilder, ContentProtectionOnlyForTheLiteralTrue) {
    struct Case {
        const char* what;
        int status;
        std::string body;
        bool encrypt;
    };
    const std::vector<Case> cases = {
        {"literal true", 200, R"({"settings":[{"name":"content_protection_required","value":true}]})", true},
        {"false", 200, R"({"settings":[{"name":"content_protection_required","value":false}]})", false},
        {"the text true", 200, R"({"settings":[{"name":"content_protection_required","value":"true"}]})", false},
        {"missing setting", 200, R"({"settings":[{"name":"other","value":true}]})", false},
        {"missing settings list", 200, R"({"version":"4"})", false},
        {"settings of the wrong kind", 200, R"({"settings":{"content_protection_required":true}})", false},
        {"403 with a JSON body", 403, R"({"settings":[{"name":"content_protection_required","value":true}]})", false},
        {"403 with an empty body", 403, "", false},
        {"500 with an empty body", 500, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        stub->clear();
        SetUp();
        stub->route("GET", "/node/info", c.status, c.body);
        FilesPackageBuilder b = builder();
        auto spec = b.send();
        ASSERT_TRUE(spec);
        EXPECT_EQ(c.encrypt ? "encrypt" : "", spec->contentProtection);
        EXPECT_EQ(kFourRequests, seen());
    }
}

TEST_F(PackageBuilder, NodeUrlWithAPortGivesTheHostOnly) {
    stub->route("GET", "/api/v1/nodes/n1", 200, R"({"id":"n1","access_key":"ak1","url":"http://127.0.0.1:1/node"})");
    auto spec = builder().send();
    ASSERT_TRUE(spec);
    EXPECT_EQ("127.0.0.1", spec->remoteHost);
    EXPECT_EQ(33001u, spec->sshPort);
    // The node could not be reached: no protection asked, nothing raised.
    EXPECT_EQ("", spec->contentProtection);
}

TEST_F(PackageBuilder, RefusedCreationStopsEverything) {
    stub->route("POST", "/api/v1/packages", 401, R"({"message":"Expired"})");
    FilesPackageBuilder b = builder();
    try {
        b.send();
        ADD_FAILURE() << "nothing raised";
    } catch (const AuthError& e) {
        EXPECT_EQ(401, e.code());
        EXPECT_STREQ("", e.what());
    }
    EXPECT_EQ("", b.packageId());
    EXPECT_EQ(std::vector<std::string>{"POST /api/v1/packages"}, seen());
}

// A step after the creation fails: the package stays on the server (it was
// never marked as sent, so it reaches no recipient), its id stays readable
// for the caller, the original error comes out unchanged and nothing is
// logged.
TEST_F(PackageBuilder, LaterFailureKeepsThePackageForTheCaller) {
    struct Case {
        const char* what;
        const char* method;
        const char* path;
        int status;
        const char* body;
        std::vector<std::string> requests;  // every request, in order
        bool auth;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"node look-up 404",
         "GET",
         "/api/v1/nodes/n1",
         404,
         R"({"message":"No node"})",
         {"POST /api/v1/packages", "GET /api/v1/nodes/n1"},
         false,
         "No node "},
        {"token 403",
         "POST",
         "/api/v1/oauth2/org1/token",
         403,
         "",
         {"POST /api/v1/packages", "GET /api/v1/nodes/n1", "POST /api/v1/oauth2/org1/token"},
         true,
         ""},
        {"token 500",
         "POST",
         "/api/v1/oauth2/org1/token",
         500,
         R"({"message":"down"})",
         {"POST /api/v1/packages", "GET /api/v1/nodes/n1", "POST /api/v1/oauth2/org1/token"},
         false,
         "down "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        stub->clear();
        SetUp();
        stub->route(c.method, c.path, c.status, c.body);
        LogCapture log;
        FilesPackageBuilder b = builder();
        int code = -1;
        bool wasAuth = false;
        std::string message;
        try {
            b.send();
        } catch (const AuthError& e) {
            wasAuth = true;
            code = e.code();
            message = e.what();
        } catch (const AppError& e) {
            code = e.code();
            message = e.what();
        }
        EXPECT_EQ(c.status, code);
        EXPECT_EQ(c.auth, wasAuth);
        EXPECT_EQ(c.message, message);
        EXPECT_EQ("p1", b.packageId());
        EXPECT_EQ(c.requests, seen());
        EXPECT_EQ(std::string::npos, log.Text().find("p1")) << log.Text();
    }
}

// A package answer without a body creates nothing to delete.
TEST_F(PackageBuilder, CreationWithoutARecordDeletesNothing) {
    stub->route("POST", "/api/v1/packages", 201, "");
    FilesPackageBuilder b = builder();
    EXPECT_THROW(b.send(), AppError);
    EXPECT_EQ("", b.packageId());
    for (const auto& r : seen()) EXPECT_NE("DELETE", r.substr(0, 6));
}

// A token answer without its token: the upload could never start, so the
// error says what was missing; the package stays for the caller.
TEST_F(PackageBuilder, ATokenAnswerWithoutATokenIsRefusedAndKeepsThePackage) {
    stub->route("POST", "/api/v1/oauth2/org1/token", 200, R"({"expires_in":60})");
    FilesPackageBuilder b = builder();
    try {
        b.send();
        ADD_FAILURE() << "no error";
    } catch (const AppError& e) {
        EXPECT_EQ(std::string("The server's token answer holds no token."), e.what());
    }
    EXPECT_EQ("p1", b.packageId());
    EXPECT_EQ(
        (std::vector<std::string>{"POST /api/v1/packages", "GET /api/v1/nodes/n1", "POST /api/v1/oauth2/org1/token"}),
        seen());
}
