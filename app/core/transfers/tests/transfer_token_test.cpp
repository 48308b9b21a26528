// The token a start loads for a transfer of a cloud Files account: the
// node's transfer token through the Files node provider, asked of the
// loopback API stand-in, the node's access key and host for a Node-mode
// transfer, the token kept when the node cannot be had, and no request for
// an account of another kind. Its own program: the Files services are
// registered in the process's service container.
#include <mutex>

#include "Account.h"
#include "AccountManager.h"
#include "ApiStub.h"
#include "CoreAppFixture.h"
#include "FilesApi.h"
#include "FilesNodeProvider.h"
#include "ServiceContainer.h"
#include "StubClientServices.h"
#include "Transfer.h"
#include "model/Account.h"

namespace {

using Core::STransfer;
using Core::Transfer;
using Tavela::Foundation::ServiceLocator;

// The Files accounts the node provider asks about: one, at the stand-in.
class OneFilesAccount : public Tavela::FileSystem::AccountProvider {
public:
    void set(const std::string& id, const std::string& apiUrl) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_account = std::make_shared<Tavela::FileSystem::Account>();
        m_account->id = id;
        m_account->host = "acme.files.tavela.example";
        m_account->filesServices = std::make_shared<Tavela::FileSystem::FilesServices>();
        m_account->filesServices->apiUrl = apiUrl;
        m_account->filesServices->clientId = "client-" + id;
    }
    std::vector<std::shared_ptr<Tavela::FileSystem::Account>> getAccounts() override {
        std::lock_guard<std::mutex> guard(m_lock);
        return {m_account};
    }
    std::shared_ptr<Tavela::FileSystem::Account> getAccount(const std::string& id) override {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_account && m_account->id == id ? m_account : nullptr;
    }
    std::string getBearerToken(const std::string& id) override { return "api-bearer-" + id; }
    std::string getPassword(const std::string&) override { return std::string(); }
    std::string getStoragePassword(const std::string&) override { return std::string(); }
    std::string getStorageUrl(const std::string&) override { return std::string(); }
    void reload() override {}

private:
    std::mutex m_lock;
    std::shared_ptr<Tavela::FileSystem::Account> m_account;
};

class TransferToken : public AppFixture {
protected:
    static void SetUpTestSuite() {
        Tavela::Testing::registerStubHttpServices();
        ServiceLocator::registerFactory<Tavela::Files::V2::FilesApi>(
            false, [](const std::string&) { return std::make_shared<Tavela::Files::V2::FilesApi>(); });
    }
    void SetUp() override {
        AppFixture::SetUp();
        Core::getSettings();
        auto accounts = Core::getAccountManager();
        accounts->loadAccounts();
        cloud = Core::AccountManager::createAccount("Cloud", "https://acme.files.tavela.example", "u", "p");
        accounts->insert(cloud);
        onPremises = Core::AccountManager::createAccount("Server", "https://files.example.test", "u", "p");
        accounts->insert(onPremises);
        ASSERT_TRUE(accounts->findById(cloud->id()));
        ASSERT_TRUE(cloud->isCloudAccount());

        stub.route("GET", "/api/nodes", 200,
                   R"([{"id":"n1","access_key":"ak1","host":"n1.example","url":"https://n1.example"}])");
        stub.route("GET", "/api/nodes/n9", 404, "{}");
        stub.route("POST", "/api/oauth2/tavela/token", 200, R"({"access_token":"node-token-1","expires_in":3600})");
        filesAccounts->set(cloud->id().toStdString(), stub.baseUrl() + "/api");
        ServiceLocator::registerInstance<Tavela::FileSystem::AccountProvider>(filesAccounts);
        ServiceLocator::registerInstance<Tavela::FileSystem::FilesNodeProvider>(
            std::make_shared<Tavela::FileSystem::FilesNodeProvider>());
    }

    // A transfer of an account whose mode has no process worker: the start
    // loads the token and goes no further.
    STransfer transfer(const QString& accountId, const QString& mode, const QVariantMap& more) {
        QVariantMap v{
            {"id", "tok-1"},    {"transfer_mode", mode},    {"account_id", accountId}, {"host", "n1.example"},
            {"host_user", "u"}, {"token", "earlier-token"}, {"source_root", "/src"},   {"destination_root", "/inbox"}};
        for (auto it = more.begin(); it != more.end(); ++it) v.insert(it.key(), it.value());
        return std::make_shared<Transfer>(v);
    }
    static QVariantMap filesTag(const QString& nodeId) {
        return {{"tags", QVariantMap{{"tavela", QVariantMap{{"files", QVariantMap{{"node_id", nodeId}}}}}}}};
    }
    size_t tokenRequests() {
        size_t n = 0;
        for (const auto& r : stub.requests())
            if (r.path == "/api/oauth2/tavela/token") ++n;
        return n;
    }

    Tavela::Testing::ApiStub stub;
    std::shared_ptr<OneFilesAccount> filesAccounts = std::make_shared<OneFilesAccount>();
    Core::SAccount cloud;
    Core::SAccount onPremises;
};

TEST_F(TransferToken, CloudTransferTakesTheNodesTokenAsBearer) {
    STransfer t = transfer(cloud->id(), "manual-only", filesTag("n1"));
    t->start();
    EXPECT_EQ(t->properties()->token(), "Bearer node-token-1");
    EXPECT_EQ(tokenRequests(), 1u);
    // The tag set by the start kept the files entry beside its own.
    const QVariantMap own = t->properties()->tags().value("tavela").toMap();
    EXPECT_EQ(own.value("files").toMap().value("node_id").toString(), "n1");
    EXPECT_EQ(own.value("xfer_id").toString(), "tok-1");
}

TEST_F(TransferToken, NodeModeTransferTakesTheNodesKeyAndHost) {
    QVariantMap more = filesTag("other");
    more.insert("node_id", "n1");
    STransfer t = transfer(cloud->id(), "node", more);
    t->start();
    EXPECT_EQ(t->properties()->nodeAccessKey(), "ak1");
    EXPECT_EQ(t->properties()->nodeHost(), "https://n1.example");
    EXPECT_EQ(t->properties()->token(), "Bearer node-token-1");
}

TEST_F(TransferToken, TokenStaysWhenTheNodeCannotBeHadOrTheAccountIsNoCloudAccount) {
    record();
    STransfer unknownNode = transfer(cloud->id(), "manual-only", filesTag("n9"));
    unknownNode->start();
    EXPECT_EQ(unknownNode->properties()->token(), "earlier-token");
    EXPECT_TRUE(logged("Unable to retrieve token"));
    EXPECT_EQ(unknownNode->state(), "initializing");

    STransfer missingNodeMode = transfer(cloud->id(), "node", filesTag("n9"));
    missingNodeMode->properties()->setValue("node_id", "n9");
    missingNodeMode->start();
    EXPECT_TRUE(logged("Server is unavailable"));
    EXPECT_EQ(missingNodeMode->properties()->token(), "earlier-token");

    const size_t before = stub.requests().size();
    for (const QString& accountId : {onPremises->id(), QString("no-such-account"), QString()}) {
        STransfer other = transfer(accountId, "manual-only", filesTag("n1"));
        other->start();
        EXPECT_EQ(other->properties()->token(), "earlier-token");
    }
    EXPECT_EQ(stub.requests().size(), before);
}

}  // namespace
