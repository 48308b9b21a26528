// The Node transfer builder against the loopback stand-in's set-up routes:
// upload and download roots with and without cloud storage (the encoded
// path, the page-blob marker), the factory's names, the specs the node
// returns taken with token authentication and the caller's drive tags, three
// specs with a failing middle one, and the error texts.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ApiStub.h"
#include "AppError.h"
#include "AsyncNodeInfoProvider.h"
#include "AuthError.h"
#include "LogCapture.h"
#include "NodeFS.h"
#include "NodeTransferBuilder.h"
#include "lock_test_support.h"
#include "node/NodeApi.h"
#include "node_test_support.h"

using namespace Tavela::FileSystem;
using namespace Tavela::Node::V2;
using fstest::answer;
using Tavela::Foundation::AppError;
using Tavela::Foundation::AuthError;
using Tavela::Foundation::ServiceLocator;
using Tavela::Node::NodeInfoCache;
using Tavela::Testing::ApiStub;
using Tavela::Testing::StubAnswer;

namespace {

const std::string kStorage = "azu://store:KEY123@blob.example.test/box";

std::string specAnswer(const std::string& token) {
    return R"({"transfer_specs":[{"transfer_spec":{"token":")" + token +
           R"(","authentication":"basic","remote_host":"n.example","tags":{"tavela":{"xfer_id":"x"}}}}]})";
}

class NodeBuilder : public fstest::NodeStubSuite {
protected:
    void SetUp() override {
        stub->clear();
        ServiceLocator::registerInstance<NodeInfoCache>(std::make_shared<NodeInfoCache>());
        ServiceLocator::registerInstance<AsyncNodeInfoProvider>(std::make_shared<AsyncNodeInfoProvider>());
        account = services.accounts->addNode("acc", "Acme node", stub->baseUrl() + "/node");
        ServiceLocator::registerNamedInstance<IFileSystemHandler>("node", std::make_shared<NodeFS>());
        top = std::make_shared<AccountFSItem>(services.facade->getRoot("rv"), *account);
        docs = std::make_shared<NodeFSItem>(top, "7", "docs", "directory");
    }
    std::vector<Tavela::Testing::StubRequest> sent(const std::string& path) {
        std::vector<Tavela::Testing::StubRequest> out;
        for (const auto& r : stub->requests())
            if (r.path == path) out.push_back(r);
        return out;
    }
    // A builder for the item: direction, item, paths.
    std::shared_ptr<NodeTransferBuilder> builderFor(bool send, const std::shared_ptr<FSItem>& item) {
        auto builder = std::make_shared<NodeTransferBuilder>();
        builder->setDirection(send);
        builder->setItem(item, send);
        builder->addPaths({"/local/a.txt"});
        return builder;
    }
    std::shared_ptr<TransferSpec> first(const std::shared_ptr<TransferBuilder>& builder) {
        return builder->getTransferSpecCollection()->transferSpecs.at(0)->transferSpec;
    }
    void expectAppError(const std::function<void()>& call, int code, const std::string& message) {
        try {
            call();
            ADD_FAILURE() << "no error, expected: " << message;
        } catch (const AuthError& e) {
            ADD_FAILURE() << "an authorisation error: " << e.what();
        } catch (const AppError& e) {
            EXPECT_EQ(code, e.code());
            EXPECT_EQ(message, e.what());
        }
    }

    fstest::BuilderServices services;
    std::shared_ptr<Account> account;
    std::shared_ptr<AccountFSItem> top;
    std::shared_ptr<NodeFSItem> docs;
};

}  // namespace

TEST(StoragePaths, EveryByteButTheSafeOnesIsEncoded) {
    EXPECT_EQ("/%64%6f%63%73", encodeStoragePath("/docs"));
    EXPECT_EQ("/%6d%79%20%66-%31_.~/%c3%a9", encodeStoragePath("/my f-1_.~/\xc3\xa9"));
    EXPECT_EQ("", encodeStoragePath(""));
}

TEST_F(NodeBuilder, RemoteRootsWithAndWithoutCloudStorage) {
    struct Case {
        std::string storage;
        bool pageBlobs;
        bool send;
        std::string root;
    };
    const std::vector<Case> cases = {
        {kStorage, true, true, kStorage + "/%64%6f%63%73?tavela.azure.api=PAGE"},
        {kStorage, true, false, kStorage + "/%64%6f%63%73"},
        {kStorage, false, true, kStorage + "/%64%6f%63%73"},
        {"", true, true, "/docs?tavela.azure.api=PAGE"},
        {"", false, true, "/docs"},
        {"", false, false, "/docs"},
        {"s3://bucket", false, false, "s3://bucket/docs"},
    };
    for (const auto& c : cases) {
        services.accounts->setStorageUrl("acc", c.storage);
        account->storagePageBlobs = c.pageBlobs;
        auto spec = first(builderFor(c.send, docs));
        EXPECT_EQ(c.root, c.send ? spec->destinationRoot : spec->sourceRoot) << c.storage << " " << c.send;
        EXPECT_TRUE((c.send ? spec->sourceRoot : spec->destinationRoot).empty());
        EXPECT_EQ("node-host-acc", spec->remoteHost);
        EXPECT_EQ("node", spec->tags->tavela->drive->fs);
    }
}

TEST_F(NodeBuilder, TheFactoryGivesTheNodeBuilderForNodeAndShares2) {
    for (const std::string name : {"node", "shares2"})
        EXPECT_TRUE(std::dynamic_pointer_cast<NodeTransferBuilder>(createTransferBuilder(name))) << name;
    EXPECT_FALSE(createTransferBuilder("Node"));
}

TEST_F(NodeBuilder, FinalizeTakesTheNodesSpecWithTokenAuthenticationAndTheCallersTags) {
    services.accounts->setStorageUrl("acc", kStorage);
    stub->route("POST", "/node/files/upload_setup", 200, specAnswer("T-up"));
    auto builder = builderFor(true, docs);
    first(builder)->deleteSource = true;
    auto drive = first(builder)->tags->tavela->drive;
    LogCapture log(2, 1);
    builder->finalize();
    const std::string text = log.Text();

    auto spec = first(builder);
    EXPECT_EQ("T-up", spec->token);
    EXPECT_EQ("token", spec->authentication);
    EXPECT_TRUE(spec->deleteSource);
    EXPECT_EQ(drive, spec->tags->tavela->drive);
    EXPECT_EQ("x", spec->tags->tavela->xferId);
    EXPECT_EQ("acc", builder->getTransferSpecCollection()->transferSpecs[0]->tavelaConnectSettings->accountId);

    auto setups = sent("/node/files/upload_setup");
    ASSERT_EQ(1u, setups.size());
    rapidjson::Document body;
    body.Parse(setups[0].body.c_str());
    const auto& request = body["transfer_requests"][0]["transfer_request"];
    EXPECT_EQ(kStorage + "/%64%6f%63%73", request["destination_root"].GetString());
    EXPECT_STREQ("/local/a.txt", request["paths"][0]["source"].GetString());
    EXPECT_STREQ("a.txt", request["paths"][0]["destination"].GetString());
    // The storage key stays out of the log, even with every trace on.
    EXPECT_EQ(std::string::npos, text.find("KEY123")) << text;
}

TEST_F(NodeBuilder, ThreeSpecsWithAFailingMiddleOne) {
    stub->route("POST", "/node/files/download_setup",
                {answer(200, specAnswer("T1")), answer(500, R"({"message":"boom"})"), answer(200, specAnswer("T3"))});
    auto builder = builderFor(false, docs);
    auto collection = builder->getTransferSpecCollection();
    for (int i = 0; i < 2; ++i) {
        auto wrapper = std::make_shared<TransferSpecWrapper>();
        auto spec = std::make_shared<TransferSpec>();
        spec->direction = "receive";
        spec->sourceRoot = first(builder)->sourceRoot;
        spec->paths = first(builder)->paths;
        spec->tags = first(builder)->tags;
        wrapper->transferSpec = spec;
        collection->transferSpecs.push_back(wrapper);
    }
    auto third = collection->transferSpecs[2]->transferSpec;
    expectAppError([&] { builder->finalize(); }, 0, R"(Failed to retrieve tokens for transfer. {"message":"boom"})");
    EXPECT_EQ("T1", collection->transferSpecs[0]->transferSpec->token);
    EXPECT_EQ("token", collection->transferSpecs[0]->transferSpec->authentication);
    EXPECT_EQ(third, collection->transferSpecs[2]->transferSpec);
    EXPECT_TRUE(third->token.empty());
    EXPECT_EQ(2u, sent("/node/files/download_setup").size());
}

TEST_F(NodeBuilder, TheErrorsOfFinalize) {
    struct Case {
        StubAnswer reply;
        int code;
        std::string message;
    };
    const std::vector<Case> cases = {
        {answer(401, R"({"message":"who are you"})"), 0,
         R"(Failed to retrieve tokens for transfer. {"message":"who are you"})"},
        {answer(200, ""), 0, "Failed to retrieve tokens for transfer. "},
        {answer(200, R"({"error":{"code":7,"user_message":"node says no"}})"), 7, "node says no"},
        {answer(200, R"({"transfer_specs":[{"error":{"code":8,"user_message":"entry says no"}}]})"), 8,
         "entry says no"},
        {answer(200, R"({"transfer_specs":[{"transfer_spec":{"error":{"code":9,"user_message":"server says no"}}}]})"),
         9, "server says no"},
        {answer(200, R"({"transfer_specs":[]})"), 0, "Null transfer spec"},
        {answer(200, R"({"transfer_specs":[{}]})"), 0, "Null transfer spec"},
    };
    for (const auto& c : cases) {
        stub->clear();
        stub->route("POST", "/node/files/download_setup", {c.reply});
        auto builder = builderFor(false, docs);
        expectAppError([&] { builder->finalize(); }, c.code, c.message);
    }

    // A spec without drive tags is refused before anything is sent.
    stub->clear();
    auto builder = builderFor(false, docs);
    first(builder)->tags->tavela->drive.reset();
    expectAppError([&] { builder->finalize(); }, 0, "spec missing drive tags");
    EXPECT_TRUE(stub->requests().empty());
}
