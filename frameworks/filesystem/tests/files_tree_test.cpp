// The levels of a Files account above its folders (workspaces, the
// workspace's two folders, the boxes, the packages and the package item)
// and the Files transfer builders, against the loopback stand-in scripted as
// a Files API with two nodes.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AppError.h"
#include "AuthError.h"
#include "FSItemTypes.h"
#include "FilesTransferBuilder.h"
#include "SerializationRegistry.h"
#include "files_test_support.h"

using namespace Tavela::FileSystem;
using Tavela::Foundation::AppError;
using Tavela::Foundation::AuthError;
using Tavela::Foundation::ServiceLocator;
using Tavela::Testing::ApiStub;
using Tavela::Testing::StubAnswer;

namespace {

StubAnswer treeAnswer(int status, const std::string& body, const std::string& total = "") {
    StubAnswer a;
    a.status = status;
    a.body = body;
    if (!total.empty()) a.headers.push_back({"X-Total-Count", total});
    return a;
}

std::string workspace(const std::string& id, const std::string& name, const std::string& file,
                      const std::string& node) {
    return R"({"id":")" + id + R"(","name":")" + name + R"(","home_file_id":")" + file + R"(","home_node_id":")" +
           node + R"("})";
}

class FilesTree : public ::testing::Test {
protected:
    static void SetUpTestSuite() { stub = new ApiStub(); }
    static void TearDownTestSuite() {
        delete stub;
        stub = nullptr;
    }
    void SetUp() override {
        stub->clear();
        world = std::make_unique<fstest::FilesWorld>(*stub);
        auto account = world->services.accounts->getAccount("acc");
        account->name = "Acme";
        account->filesServices->selfData = R"({"id":"u1"})";
        top = std::make_shared<AccountFSItem>(world->root, *account);
    }
    void TearDown() override { world.reset(); }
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
    std::shared_ptr<IFileSystemHandler> handler(const std::string& name) {
        return ServiceLocator::resolveNamed<IFileSystemHandler>(name);
    }
    std::shared_ptr<PackagesFSItem> package(const std::shared_ptr<FSItem>& box, const std::string& json) {
        return std::make_shared<PackagesFSItem>(box,
                                                Tavela::Foundation::fromJsonString<Tavela::Files::V2::Package>(json));
    }

    static ApiStub* stub;
    std::unique_ptr<fstest::FilesWorld> world;
    std::shared_ptr<AccountFSItem> top;
};

ApiStub* FilesTree::stub = nullptr;

}  // namespace

TEST_F(FilesTree, InvalidWorkspacesAreLeftOutAndTheTotalFollows) {
    stub->route("GET", "/api/workspaces",
                {treeAnswer(200,
                            "[" + workspace("w1", "Team A", "h1", "n1") + "," + workspace("w2", "B", "h2", "n1") + "," +
                                workspace("w3", "No home", "", "n1") + "," + workspace("w4", "D", "h4", "n2") + "," +
                                workspace("w5", "E", "h5", "n2") + "]",
                            "5"),
                 treeAnswer(200, "[" + workspace("w6", "No node", "h6", "") + "]"),
                 treeAnswer(200, "[" + workspace("w7", "No home either", "", "") + "]")});
    ListOptions options;
    options.perPage = 5;
    auto items = handler("fls_workspace")->list(top, options);
    ASSERT_EQ(4u, items.size());
    EXPECT_EQ(4, options.total);
    EXPECT_FALSE(options.finished);
    auto sent = world->sent("GET", "/api/workspaces");
    ASSERT_EQ(1u, sent.size());
    for (const char* part : {"member=true", "user_id=u1", "page=1", "per_page=5"})
        EXPECT_NE(std::string::npos, sent[0].target.find(part)) << sent[0].target;

    // The workspace item: path, props of its own and of the account.
    const auto& team = items[0];
    EXPECT_EQ("/Acme/Team A", team->path());
    EXPECT_EQ(top->idPath() + ">w1", team->idPath());
    EXPECT_EQ("workspace", team->type());
    EXPECT_EQ("fls_container", team->childFileSystem());
    EXPECT_EQ("fls_workspace", team->parentFileSystem());
    EXPECT_EQ("h1", team->getProp("target_id"));
    EXPECT_EQ("n1", team->getProp("node_id"));
    EXPECT_EQ("w1", team->getProp("workspace_id"));
    EXPECT_EQ("files", team->getProp("app"));
    EXPECT_EQ("u1", team->getProp("self_id"));

    // A later page lowers the known total only for an invalid workspace.
    options.page = 2;
    EXPECT_TRUE(handler("fls_workspace")->list(top, options).empty());
    EXPECT_EQ(3, options.total);
    // An unknown total stays unknown.
    ListOptions unknown;
    EXPECT_TRUE(handler("fls_workspace")->list(top, unknown).empty());
    EXPECT_EQ(-1, unknown.total);
}

TEST_F(FilesTree, AWorkspaceHoldsFilesAndPackagesAndPackagesHoldsThreeBoxes) {
    auto team = std::make_shared<FilesWorkspaceFSItem>(
        top, *Tavela::Foundation::fromJsonString<Tavela::Files::V2::Workspace>(workspace("w1", "Team A", "h1", "n1")));
    stub->route(
        "GET", "/node1/files/h1",
        {treeAnswer(200, R"({"id":"h1","name":"home","type":"folder","access_level":"edit"})"), treeAnswer(200, "")});
    ListOptions options;
    auto items = handler("fls_container")->list(team, options);
    ASSERT_EQ(2u, items.size());
    EXPECT_EQ("/Acme/Team A/Files", items[0]->path());
    EXPECT_EQ("h1", items[0]->id());
    EXPECT_EQ("fls", items[0]->childFileSystem());
    EXPECT_EQ("/Acme/Team A/Packages", items[1]->path());
    EXPECT_EQ("2", items[1]->id());
    EXPECT_EQ("fls_box", items[1]->childFileSystem());
    EXPECT_EQ("container", items[1]->type());
    EXPECT_EQ(2, options.total);
    EXPECT_TRUE(options.finished);
    ListOptions again;
    expectAppError([&] { handler("fls_container")->list(team, again); }, 0, "No home folder for workspace Team A");

    ListOptions boxOptions;
    auto boxes = handler("fls_box")->list(items[1], boxOptions);
    ASSERT_EQ(3u, boxes.size());
    EXPECT_TRUE(boxOptions.finished);
    const std::vector<std::vector<std::string>> want = {
        {"1", "Inbox", "inbox"}, {"2", "Sent", "sent"}, {"3", "Archived", "archived"}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(want[i][0], boxes[i]->id());
        EXPECT_EQ(want[i][1], boxes[i]->name());
        EXPECT_EQ(want[i][2], boxes[i]->getProp("box_type"));
        EXPECT_EQ("fls_packages", boxes[i]->childFileSystem());
        EXPECT_EQ("w1", boxes[i]->getProp("workspace_id"));
    }
    PackagesBoxFSItem odd(items[1], "trash");
    EXPECT_EQ("", odd.id());
    EXPECT_EQ("", odd.name());
    EXPECT_EQ("trash", odd.getProp("box_type"));

    // mkdir and del on these levels are refused.
    expectAppError([&] { handler("fls_box")->mkdir(items[1], "x"); }, 0, "not implemented");
    expectAppError([&] { handler("fls_workspace")->del({team}); }, 0, "not implemented");
}

TEST_F(FilesTree, PackagesPerBoxPagedByAtMostAHundred) {
    auto team = std::make_shared<FSItem>(top);
    team->setProp("workspace_id", "w1");
    struct Case {
        std::string box;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    const std::vector<Case> cases = {
        {"inbox", {"archived=false", "has_content=true", "received=true"}, {"sent=true"}},
        {"sent", {"archived=false", "has_content=true", "sent=true"}, {"received=true"}},
        {"archived", {"archived=true", "has_content=true"}, {"received=true", "sent=true"}},
    };
    for (const auto& c : cases) {
        stub->clear();
        auto box = std::make_shared<PackagesBoxFSItem>(team, c.box);
        stub->route(
            "GET", "/api/packages",
            {treeAnswer(200, R"([{"id":"p2","name":"Newer","sent_at":"2"},{"id":"p1","name":"Older","sent_at":"1"}])",
                        "2")});
        ListOptions options;
        options.perPage = 1000;
        auto items = handler("fls_packages")->list(box, options);
        ASSERT_EQ(2u, items.size());
        EXPECT_EQ("Newer", items[0]->name());
        EXPECT_EQ(100, options.perPage);
        EXPECT_EQ(2, options.total);
        const std::string target = world->sent("GET", "/api/packages").at(0).target;
        for (const auto& part : c.present) EXPECT_NE(std::string::npos, target.find(part)) << c.box << target;
        for (const auto& part : c.absent) EXPECT_EQ(std::string::npos, target.find(part)) << c.box << target;
        for (const char* part : {"workspace_id=w1", "per_page=100", "sort=-sent_at"})
            EXPECT_NE(std::string::npos, target.find(part)) << target;
    }

    // A package by id; an unknown one is the status error.
    stub->clear();
    auto inbox = std::make_shared<PackagesBoxFSItem>(team, "inbox");
    stub->route("GET", "/api/packages/p1", 200, R"({"id":"p1","name":"Older"})");
    stub->route("GET", "/api/packages/nope", 404, R"({"message":"not found"})");
    auto found = handler("fls_packages")->getItemById(inbox, "p1");
    ASSERT_TRUE(found);
    EXPECT_EQ("Older", found->name());
    EXPECT_NE(std::string::npos, world->sent("GET", "/api/packages/p1").at(0).target.find("archived=false"));
    try {
        handler("fls_packages")->getItemById(inbox, "nope");
        ADD_FAILURE() << "no error";
    } catch (const AppError& e) {
        EXPECT_EQ(404, e.code());
    }

    // Three deletes, in order.
    for (const char* id : {"a", "b", "c"}) stub->route("DELETE", std::string("/api/packages/") + id, 204, "");
    auto p = [&](const char* id) { return package(inbox, std::string(R"({"id":")") + id + R"("})"); };
    handler("fls_packages")->del({p("a"), p("b"), p("c")});
    std::vector<std::string> order;
    for (const auto& r : stub->requests())
        if (r.method == "DELETE") order.push_back(r.path);
    EXPECT_EQ((std::vector<std::string>{"/api/packages/a", "/api/packages/b", "/api/packages/c"}), order);
}

TEST_F(FilesTree, ThePackageItemsFields) {
    auto box = std::make_shared<PackagesBoxFSItem>(top, "inbox");
    auto item = package(box, R"({"id":"p1","name":"Report","node_id":"n2","file_id":"c9","sent_at":"2024-05-01",
        "archived":true,"size":5368709120,"file_count":3,"note":"hi",
        "sender":{"name":"Ann","email":"ann@example.test"},
        "recipients":[{"name":"Bob","email":"bob@example.test"},{"name":"Team"}]})");
    EXPECT_EQ("Bob (bob@example.test); Team", item->recipients);
    EXPECT_EQ("Ann", item->senderName);
    EXPECT_EQ("ann@example.test", item->senderEmail);
    EXPECT_EQ(5368709120u, item->size());
    EXPECT_EQ("true", item->getProp("package_archived"));
    EXPECT_EQ("c9", item->getProp("target_id"));
    EXPECT_EQ("n2", item->getProp("target_node_id"));
    EXPECT_EQ("n2", item->getProp("node_id"));
    EXPECT_EQ("package", item->type());
    EXPECT_EQ("fls", item->childFileSystem());
    EXPECT_EQ("fls_packages", item->parentFileSystem());
    EXPECT_EQ("2024-05-01", item->modTime());
    EXPECT_FALSE(item->isWritable());
    EXPECT_TRUE(item->canBrowse());
    EXPECT_FALSE(item->isFolder());
    EXPECT_EQ(3, item->fileCount);
}

TEST_F(FilesTree, FilesBuilderSpecsForFoldersAndLinks) {
    auto folder = world->item("f0", "/Acme/Team A/Files");
    auto builder = std::dynamic_pointer_cast<FilesTransferBuilder>(createTransferBuilder("fls"));
    ASSERT_TRUE(builder);
    EXPECT_TRUE(std::dynamic_pointer_cast<FilesTransferBuilder>(createTransferBuilder("fls_container")));
    EXPECT_TRUE(std::dynamic_pointer_cast<FilesPkgTransferBuilder>(createTransferBuilder("fls_packages")));
    builder->setDirection(false);
    builder->setItem(folder, false);
    auto wrapper = builder->getTransferSpecCollection()->transferSpecs.at(0);
    auto spec = wrapper->transferSpec;
    EXPECT_EQ("n1.example", spec->remoteHost);
    EXPECT_EQ("xfer", spec->remoteUser);
    EXPECT_EQ("token", spec->authentication);
    EXPECT_EQ("Bearer T", spec->token);
    EXPECT_EQ("ak1", spec->remoteAccessKey);
    EXPECT_EQ("acc", wrapper->tavelaConnectSettings->accountId);
    auto files = spec->tags->tavela->files;
    EXPECT_EQ("u1", files->accessId);
    EXPECT_EQ("User One", files->userName);
    EXPECT_EQ("n1", files->nodeId);
    EXPECT_EQ("f0", files->fileId);
    EXPECT_EQ("download_file", files->fileTransferAction);
    EXPECT_EQ("ak1", spec->tags->tavela->node->accessKey);
    EXPECT_EQ("f0", spec->tags->tavela->node->fileId);
    // A download never asks the node's "/info".
    stub->clear();
    builder->finalize();
    EXPECT_TRUE(stub->requests().empty());
    EXPECT_TRUE(spec->contentProtection.empty());

    // A link without a resolved target: its target props; with one: the target.
    stub->route("GET", "/api/nodes", 200,
                R"([{"id":"n1","access_key":"ak1","host":"n1.example","url":")" + stub->baseUrl() +
                    R"(/node1"},{"id":"n2","access_key":"ak2","host":"n2.example","url":")" + stub->baseUrl() +
                    R"(/node2"}])");
    stub->route("POST", "/api/oauth2/tavela/token", 200, R"({"access_token":"T","expires_in":3600})");
    auto link = world->item("L1", "/Acme/Team A/Files/share (Shared)", "link");
    link->setProp("target_id", "T9");
    link->setProp("target_node_id", "n2");
    auto viaProps = std::dynamic_pointer_cast<FilesTransferBuilder>(createTransferBuilder("fls"));
    viaProps->setDirection(false);
    viaProps->setItem(link, false);
    auto propsSpec = viaProps->getTransferSpecCollection()->transferSpecs.at(0)->transferSpec;
    EXPECT_EQ("n2.example", propsSpec->remoteHost);
    EXPECT_EQ("T9", propsSpec->tags->tavela->files->fileId);

    auto target = world->item("T9", "/Acme/Team A/Files/share (Shared)", "folder", true, "n1");
    link->setTarget(target);
    auto viaTarget = std::dynamic_pointer_cast<FilesTransferBuilder>(createTransferBuilder("fls"));
    viaTarget->setDirection(false);
    viaTarget->setItem(link, false);
    auto targetSpec = viaTarget->getTransferSpecCollection()->transferSpecs.at(0)->transferSpec;
    EXPECT_EQ("n1.example", targetSpec->remoteHost);
    EXPECT_EQ("n1", targetSpec->tags->tavela->files->nodeId);

    // Missing parts are refused before any traffic.
    stub->clear();
    expectAppError([&] { builder->setNodeFile("acc", "", "f", false); }, 22,
                   "Missing requires arguments: account id, node id, file id");
    expectAppError([&] { builder->setNodeFile("", "n1", "f", true); }, 22,
                   "Missing requires arguments: account id, node id, file id");
    EXPECT_TRUE(stub->requests().empty());
}

TEST_F(FilesTree, ContentProtectionOnlyForTheJsonLiteralTrueAndTheErrorClasses) {
    struct Case {
        StubAnswer reply;
        std::string protection;
        int status;  // 0: no error
        bool auth;
    };
    const std::vector<Case> cases = {
        {treeAnswer(200, R"({"settings":[{"name":"content_protection_required","value":true}]})"), "encrypt", 0, false},
        {treeAnswer(200, R"({"settings":[{"name":"content_protection_required","value":"true"}]})"), "", 0, false},
        {treeAnswer(200, R"({"settings":[]})"), "", 0, false},
        {treeAnswer(401, R"({"message":"no"})"), "", 401, true},
        {treeAnswer(403, R"({"message":"no"})"), "", 403, true},
        {treeAnswer(500, R"({"message":"broken"})"), "", 500, false},
    };
    auto folder = world->item("f0", "/Acme/Team A/Files");
    for (const auto& c : cases) {
        stub->route("GET", "/node1/info", {c.reply});
        auto builder = std::dynamic_pointer_cast<FilesTransferBuilder>(createTransferBuilder("fls"));
        builder->setDirection(true);
        builder->setItem(folder, true);
        auto spec = builder->getTransferSpecCollection()->transferSpecs.at(0)->transferSpec;
        EXPECT_EQ("upload_file", spec->tags->tavela->files->fileTransferAction);
        try {
            builder->finalize();
            EXPECT_EQ(0, c.status);
        } catch (const AuthError& e) {
            EXPECT_TRUE(c.auth) << c.reply.body;
            EXPECT_EQ(c.status, e.code());
            EXPECT_EQ("acc", e.accountId());
        } catch (const AppError& e) {
            EXPECT_FALSE(c.auth) << c.reply.body;
            EXPECT_EQ(c.status, e.code());
            EXPECT_EQ(c.reply.body, e.what());
        }
        EXPECT_EQ(c.protection, spec->contentProtection) << c.reply.body;
    }
}

TEST_F(FilesTree, PackageDownloadsOneEntryPerPackageAtItsOwnNode) {
    stub->route("POST", "/api/oauth2/tavela/token",
                {treeAnswer(200, R"({"access_token":"TA","expires_in":3600})"),
                 treeAnswer(200, R"({"access_token":"TB","expires_in":3600})")});
    auto box = std::make_shared<PackagesBoxFSItem>(top, "inbox");
    auto first = package(box, R"({"id":"p1","name":"Report","node_id":"n1","file_id":"c1"})");
    auto second = package(box, R"({"id":"p2","name":"Photos","node_id":"n2","file_id":"c2"})");

    auto unbound = std::dynamic_pointer_cast<FilesPkgTransferBuilder>(createTransferBuilder("fls_packages"));
    unbound->setDirection(false);
    expectAppError([&] { unbound->addItems({first}); }, 22, "Remote item not set");

    auto builder = std::dynamic_pointer_cast<FilesPkgTransferBuilder>(createTransferBuilder("fls_packages"));
    builder->setDirection(false);
    builder->setItem(box, false);
    builder->addItems({first, second});
    builder->setDestination("/home/me/Downloads");
    auto specs = builder->getTransferSpecCollection()->transferSpecs;
    ASSERT_EQ(2u, specs.size());
    const std::vector<std::vector<std::string>> want = {{"n1.example", "Bearer TA", "c1", "Report", "ak1"},
                                                        {"n2.example", "Bearer TB", "c2", "Photos", "ak2"}};
    for (size_t i = 0; i < 2; ++i) {
        auto spec = specs[i]->transferSpec;
        EXPECT_EQ("receive", spec->direction);
        EXPECT_EQ(want[i][0], spec->remoteHost);
        EXPECT_EQ(want[i][1], spec->token);
        EXPECT_EQ("xfer", spec->remoteUser);
        auto files = spec->tags->tavela->files;
        EXPECT_EQ(want[i][2], files->fileId);
        EXPECT_EQ(want[i][3], files->packageName);
        EXPECT_EQ("download_package", files->fileTransferAction);
        EXPECT_EQ("download", files->packageOperation);
        EXPECT_EQ("u1", files->accessId);
        EXPECT_EQ(want[i][4], spec->tags->tavela->node->accessKey);
        EXPECT_EQ(box->path(), spec->tags->tavela->drive->affectedPaths.at(0));
        ASSERT_EQ(1u, spec->paths.size());
        EXPECT_EQ("contents", spec->paths[0]->source);
        EXPECT_EQ("/home/me/Downloads/" + want[i][3], spec->paths[0]->destination);
        EXPECT_EQ("acc", specs[i]->tavelaConnectSettings->accountId);
    }
}
