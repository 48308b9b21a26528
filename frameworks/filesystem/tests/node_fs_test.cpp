// The Node file system against the loopback stand-in's Node V2 routes:
// node paths, the account item's writability, paging to the end (alone and
// behind the caching handler), symbolic links, look-ups with entry errors,
// folder creation, delete and rename bodies, ids across renames, moves to
// another folder refused, the request of an account, and the item rules of
// files, containers and share roots.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ApiStub.h"
#include "AppError.h"
#include "AsyncNodeInfoProvider.h"
#include "AuthError.h"
#include "CacheFSHandler.h"
#include "LogCapture.h"
#include "NodeFS.h"
#include "lock_test_support.h"
#include "node/NodeApi.h"
#include "node_test_support.h"

using namespace Tavela::FileSystem;
using fstest::answer;
using Tavela::Foundation::AppError;
using Tavela::Foundation::AuthError;
using Tavela::Foundation::ServiceLocator;
using Tavela::Node::NodeInfoCache;
using Tavela::Node::V2::NodeApi;
using Tavela::Node::V2::NodeFileInfo;
using Tavela::Testing::ApiStub;
using Tavela::Testing::StubAnswer;

namespace {

// A browse answer of n files named f<first>.. with the total given.
std::string browsePage(int first, int n, int total, const std::string& self = "") {
    std::string items;
    for (int i = first; i < first + n; ++i) {
        if (!items.empty()) items += ",";
        items += R"({"path":"/f)" + std::to_string(i) + R"(","basename":"f)" + std::to_string(i) +
                 R"(","type":"file","size":1,"permissions":[{"name":"edit"}]})";
    }
    return "{" + (self.empty() ? std::string() : R"("self":)" + self + ",") + R"("items":[)" + items +
           R"(],"total_count":)" + std::to_string(total) + "}";
}

class NodeFileSystem : public fstest::NodeStubSuite {
protected:
    void SetUp() override {
        stub->clear();
        ServiceLocator::registerInstance<NodeInfoCache>(std::make_shared<NodeInfoCache>());
        ServiceLocator::registerInstance<AsyncNodeInfoProvider>(std::make_shared<AsyncNodeInfoProvider>());
        stub->route("GET", "/node/info", 200, R"({"application":"node"})");
        account = services.accounts->addNode("acc", "Acme node", stub->baseUrl() + "/node");
        nodeFs = std::make_shared<NodeFS>();
        ServiceLocator::registerNamedInstance<IFileSystemHandler>("node", nodeFs);
        root = services.facade->getRoot("rv");
        top = std::make_shared<AccountFSItem>(root, *account);
    }
    std::vector<Tavela::Testing::StubRequest> sent(const std::string& path) {
        std::vector<Tavela::Testing::StubRequest> out;
        for (const auto& r : stub->requests())
            if (r.path == path) out.push_back(r);
        return out;
    }
    static rapidjson::Document json(const std::string& text) {
        rapidjson::Document doc;
        doc.Parse(text.c_str());
        return doc;
    }
    // A folder item of the account at the node path.
    std::shared_ptr<NodeFSItem> folderAt(const std::string& nodePath, const std::string& type = "directory") {
        std::shared_ptr<FSItem> current = top;
        size_t begin = 1;
        while (begin < nodePath.size()) {
            size_t end = nodePath.find('/', begin);
            if (end == std::string::npos) end = nodePath.size();
            const std::string name = nodePath.substr(begin, end - begin);
            current = std::make_shared<NodeFSItem>(
                current, services.facade->cache()->getPersistentId(current->path() + "/" + name), name, type);
            begin = end + 1;
        }
        return std::dynamic_pointer_cast<NodeFSItem>(current);
    }
    void expectAppError(const std::function<void()>& call, int code, const std::string& message) {
        try {
            call();
            ADD_FAILURE() << "no error, expected: " << message;
        } catch (const AppError& e) {
            EXPECT_EQ(code, e.code());
            EXPECT_EQ(message, e.what());
        }
    }

    fstest::BuilderServices services;
    std::shared_ptr<Account> account;
    std::shared_ptr<NodeFS> nodeFs;
    std::shared_ptr<FSItem> root;
    std::shared_ptr<AccountFSItem> top;
};

}  // namespace

TEST(NodePaths, FromDisplayPaths) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "/"},
        {"/", "/"},
        {"/Acme node", "/"},
        {"/Acme node/", "/"},
        {"/Acme node/docs", "/docs"},
        {"/Acme node/docs/a.txt", "/docs/a.txt"},
        {"x/y", "/y"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.second, nodePathOf(c.first)) << c.first;
}

TEST_F(NodeFileSystem, ListingTheAccountItemBrowsesTheRootAndRefreshesItsWritability) {
    services.accounts->setStorageUrl("acc", "s3://bucket");
    stub->route("POST", "/node/files/browse", 200,
                R"({"self":{"path":"/","permissions":[{"name":"edit"}]},"items":[
                    {"path":"/docs","basename":"docs","type":"directory","permissions":[{"name":"view"}]},
                    {"path":"/a.txt","basename":"a.txt","type":"file","size":7,"mtime":"2024-01-02",
                     "permissions":[{"name":"edit"},{"name":"delete"}]},
                    {"path":"/ln","basename":"ln","type":"symbolic_link","size":3,"permissions":[{"name":"edit"}],
                     "target":{"path":"/real","type":"directory","size":0,"mtime":"2023"}}],
                    "total_count":3})");
    EXPECT_FALSE(top->isWritable());
    ListOptions options;
    options.perPage = 25;
    auto items = nodeFs->list(top, options);
    EXPECT_TRUE(top->isWritable());
    ASSERT_EQ(3u, items.size());
    EXPECT_TRUE(options.finished);
    EXPECT_EQ(3, options.total);

    auto body = json(sent("/node/files/browse").at(0).body);
    EXPECT_EQ(25u, body["count"].GetUint64());
    EXPECT_FALSE(body.HasMember("skip"));  // 0 is left out
    EXPECT_STREQ("/", body["path"].GetString());
    EXPECT_STREQ("s3://bucket", body["storage_root"].GetString());
    EXPECT_STREQ("path", body["sort"].GetString());

    EXPECT_EQ("/Acme node/docs", items[0]->path());
    EXPECT_EQ("directory", items[0]->type());
    EXPECT_FALSE(items[0]->isWritable());
    EXPECT_EQ("file", items[1]->type());
    EXPECT_EQ(7u, items[1]->size());
    EXPECT_TRUE(items[1]->canDelete());
    // The link: its own name and permissions, its target's type.
    EXPECT_EQ("ln", items[2]->name());
    EXPECT_EQ("directory", items[2]->type());
    EXPECT_EQ("2023", items[2]->modTime());
    EXPECT_TRUE(items[2]->isWritable());
    EXPECT_TRUE(items[2]->canBrowse());
    EXPECT_FALSE(items[2]->canDelete());  // no "delete" permission

    // The same paths keep their ids in a second listing.
    auto again = nodeFs->list(top, options);
    EXPECT_EQ(items[1]->id(), again[1]->id());
    EXPECT_EQ(top->idPath() + ">" + items[1]->id(), items[1]->idPath());

    // The node's description was queued on the way.
    for (int i = 0; i < 1000 && sent("/node/info").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(1u, sent("/node/info").size());
}

TEST_F(NodeFileSystem, ASharesAccountItemKeepsItsWritability) {
    auto shares = services.accounts->addNode("sh", "Shares", stub->baseUrl() + "/node", "shares");
    auto item = std::make_shared<AccountFSItem>(root, *shares);
    EXPECT_EQ("shares", item->getProp("app"));
    stub->route("POST", "/node/files/browse", 200, browsePage(0, 0, 0, R"({"permissions":[{"name":"edit"}]})"));
    ListOptions options;
    nodeFs->list(item, options);
    EXPECT_FALSE(item->isWritable());
    EXPECT_TRUE(options.finished);
}

TEST_F(NodeFileSystem, PagingReportsTheTotalAndEndsOnTheRulesOfTheBrowseAnswer) {
    struct Case {
        int total;
        std::vector<int> pageSizes;
        std::vector<bool> finished;
    };
    const std::vector<Case> cases = {
        {0, {0}, {true}},
        {3, {3}, {true}},
        // The page that holds the last children does not end the listing by
        // itself: only the empty page after it does.
        {2500, {1000, 1000, 500, 0}, {false, false, false, true}},
    };
    for (const auto& c : cases) {
        stub->clear();
        std::vector<StubAnswer> pages;
        int first = 0;
        for (int size : c.pageSizes) {
            pages.push_back(answer(200, browsePage(first, size, c.total)));
            first += size;
        }
        stub->route("POST", "/node/files/browse", pages);
        ListOptions options;
        options.perPage = 1000;
        std::vector<bool> flags;
        std::vector<uint64_t> skips;
        for (size_t i = 0; i < c.pageSizes.size(); ++i) {
            auto items = nodeFs->list(top, options);
            EXPECT_EQ(static_cast<size_t>(c.pageSizes[i]), items.size());
            options.offset += static_cast<int32_t>(items.size());
            flags.push_back(options.finished);
            EXPECT_EQ(c.total, options.total);
        }
        for (const auto& r : sent("/node/files/browse")) {
            auto body = json(r.body);
            skips.push_back(body.HasMember("skip") ? body["skip"].GetUint64() : 0);
        }
        EXPECT_EQ(c.finished, flags) << c.total;
        if (c.total == 2500) {
            EXPECT_EQ((std::vector<uint64_t>{0, 1000, 2000, 2500}), skips);
        }
    }
}

TEST_F(NodeFileSystem, BehindTheCachingHandlerTheListingEndsWhenTheTotalIsReached) {
    services.config->setInt("fs.list.limit", 10000);
    auto handler = std::make_shared<CacheFSHandler>();
    handler->setNext(nodeFs);
    services.facade->cache()->addItem(top);
    stub->route("POST", "/node/files/browse",
                {answer(200, browsePage(0, 1000, 2500)), answer(200, browsePage(1000, 1000, 2500)),
                 answer(200, browsePage(2000, 500, 2500)), answer(200, browsePage(0, 0, 2500))});
    ListOptions options;
    options.perPage = 1000;
    size_t listed = 0;
    int pages = 0;
    for (options.page = 1; !options.finished && options.page < 10; ++options.page, ++pages)
        listed += handler->list(top, options).size();
    EXPECT_EQ(2500u, listed);
    EXPECT_EQ(3, pages);
    EXPECT_EQ(3u, sent("/node/files/browse").size());
    EXPECT_EQ(2500, services.facade->cache()->getState(top->idPath())->expectedCachedChildren);
}

TEST_F(NodeFileSystem, LookupsByNameWithEntryErrors) {
    auto work = folderAt("/work");
    stub->route("POST", "/node/files/info",
                {answer(200, R"({"paths":[{"path":"/work/a.txt","type":"file","size":5,
                                 "permissions":[{"name":"edit"}]}]})"),
                 answer(200, R"({"paths":[{"path":"/work/gone","error":{"code":404,"user_message":"nope"}}]})"),
                 answer(200, R"({"paths":[{"path":"/work/secret","error":{"code":403,"user_message":"denied"}}]})"),
                 answer(401, "{}"), answer(200, "")});
    auto found = nodeFs->getItemByName(work, "a.txt");
    ASSERT_TRUE(found);
    EXPECT_EQ("/Acme node/work/a.txt", found->path());
    EXPECT_EQ(services.facade->cache()->getPersistentId("/Acme node/work/a.txt"), found->id());
    EXPECT_EQ(5u, found->size());
    auto body = json(sent("/node/files/info").at(0).body);
    EXPECT_STREQ("/work/a.txt", body["paths"][0]["path"].GetString());

    EXPECT_FALSE(nodeFs->getItemByName(work, "gone"));
    try {
        nodeFs->getItemByName(work, "secret");
        ADD_FAILURE() << "no error";
    } catch (const AuthError&) {
        ADD_FAILURE() << "an entry error is not an authorisation failure";
    } catch (const AppError& e) {
        EXPECT_EQ(200, e.code());
    }
    try {
        nodeFs->getItemByName(work, "x");
        ADD_FAILURE() << "no error";
    } catch (const AuthError& e) {
        EXPECT_EQ(401, e.code());
        EXPECT_EQ("acc", e.accountId());
    }
    // A good answer without a body: nothing there.
    EXPECT_FALSE(nodeFs->getItemByName(work, "empty"));
}

TEST_F(NodeFileSystem, DeleteRenameAndMkdirSendTheNodePaths) {
    auto work = folderAt("/work");
    auto docs = folderAt("/work/docs");
    auto file = folderAt("/work/a.txt", "file");
    stub->route("POST", "/node/files/delete", 200, R"({"paths":[]})");
    stub->route("POST", "/node/files/rename", 200, R"({"paths":[]})");
    stub->route("POST", "/node/files/create", 200, R"({"paths":[]})");

    nodeFs->del({docs, file});
    auto deleted = json(sent("/node/files/delete").at(0).body);
    ASSERT_EQ(2u, deleted["paths"].Size());
    EXPECT_STREQ("/work/docs/", deleted["paths"][0]["path"].GetString());
    EXPECT_STREQ("/work/a.txt", deleted["paths"][1]["path"].GetString());

    // A folder renamed within its folder: trailing "/" on both names, the
    // id kept, the path and the persistent id moved.
    const std::string id = docs->id();
    auto renamed = nodeFs->move(docs, work, "papers");
    ASSERT_EQ(docs, renamed);
    auto rename = json(sent("/node/files/rename").at(0).body);
    EXPECT_STREQ("/work", rename["paths"][0]["path"].GetString());
    EXPECT_STREQ("docs/", rename["paths"][0]["source"].GetString());
    EXPECT_STREQ("papers/", rename["paths"][0]["destination"].GetString());
    EXPECT_EQ(id, renamed->id());
    EXPECT_EQ("/Acme node/work/papers", renamed->path());
    EXPECT_EQ(id, services.facade->cache()->getPersistentId("/Acme node/work/papers"));

    auto made = nodeFs->mkdir(work, "new");
    ASSERT_TRUE(made);
    auto create = json(sent("/node/files/create").at(0).body);
    EXPECT_STREQ("/work/new", create["paths"][0]["path"].GetString());
    EXPECT_STREQ("directory", create["paths"][0]["type"].GetString());
    EXPECT_EQ("directory", made->type());
    EXPECT_TRUE(made->isWritable());
    EXPECT_TRUE(made->canDelete());
}

TEST_F(NodeFileSystem, MovesElsewhereAreRefusedWithoutTraffic) {
    auto work = folderAt("/work");
    auto other = folderAt("/other");
    auto file = folderAt("/work/a.txt", "file");
    expectAppError([&] { nodeFs->move(file, other, "a.txt"); }, 22, "Invalid operation. Move not implemented.");
    expectAppError([&] { nodeFs->move(nullptr, work, "a.txt"); }, 22, "Invalid arguments");
    expectAppError([&] { nodeFs->move(file, nullptr, "a.txt"); }, 22, "Invalid arguments");
    EXPECT_TRUE(sent("/node/files/rename").empty());
}

TEST_F(NodeFileSystem, TheRequestOfAnAccountAndItsFailures) {
    LogCapture log;
    auto request = nodeFs->createApiRequest(top, "anything");
    EXPECT_EQ(stub->baseUrl() + "/node", request.url().toString());
    EXPECT_EQ("user-acc", request.user());
    EXPECT_EQ("secret-acc", request.password());
    EXPECT_EQ("bearer-acc", request.bearerToken());
    EXPECT_TRUE(request.accessKey().empty());
    nodeFs->createApiRequest(top, "node");
    const std::string text = log.Text();
    // The host once, never the credentials.
    EXPECT_EQ(1, log.Count("NodeFS - account[acc] uses node API host[127.0.0.1]")) << text;
    EXPECT_EQ(std::string::npos, text.find("secret-acc"));

    auto noServices = services.accounts->add("files-only", "h");
    expectAppError([&] { nodeFs->createNodeRequest("files-only"); }, 1000, "Invalid node account");
    expectAppError([&] { nodeFs->createNodeRequest("ghost"); }, 1000, "Invalid node account");
    auto oldApi = services.accounts->addNode("v1", "Old", stub->baseUrl());
    oldApi->nodeServices->apis[0]->version = 1;
    expectAppError([&] { nodeFs->createNodeRequest("v1"); }, 1000, "Node API info not found");
    (void)noServices;
}

TEST_F(NodeFileSystem, FileContainerAndShareRootRules) {
    auto shares = services.accounts->addNode("sh", "Share", stub->baseUrl() + "/node", "shares");
    auto shareTop = std::make_shared<AccountFSItem>(root, *shares);
    auto entry = [](const std::string& path, const std::string& type) {
        NodeFileInfo info;
        info.path = path;
        info.type = type;
        for (const char* name : {"edit", "delete"}) {
            auto permission = std::make_shared<Tavela::Node::V2::NodeFilePermission>();
            permission->name = name;
            info.permissions.push_back(permission);
        }
        return info;
    };
    struct Case {
        std::shared_ptr<FSItem> parent;
        std::string path;
        std::string type;
        bool browse, mkdir, read, rename, remove;
    };
    auto folderInShare = std::make_shared<NodeFSItem>(shareTop, entry("/top", "directory"), "9");
    const std::vector<Case> cases = {
        {top, "/a.txt", "file", false, false, true, true, true},
        {top, "/box", "container", true, true, false, false, false},
        {top, "/dir", "directory", true, true, true, true, true},
        {shareTop, "/top", "directory", true, true, true, false, false},
        {folderInShare, "/top/sub", "directory", true, true, true, true, true},
    };
    for (const auto& c : cases) {
        NodeFSItem item(c.parent, entry(c.path, c.type), "1");
        EXPECT_EQ(c.browse, item.canBrowse()) << c.path;
        EXPECT_EQ(c.mkdir, item.canMkdir()) << c.path;
        EXPECT_EQ(c.read, item.canRead()) << c.path;
        EXPECT_EQ(c.rename, item.canRename()) << c.path;
        EXPECT_EQ(c.remove, item.canDelete()) << c.path;
        EXPECT_FALSE(item.supportsFileLocks()) << c.path;
    }
}
