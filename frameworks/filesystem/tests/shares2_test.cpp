// The shares2 file system against the loopback stand-in's Node routes:
// access levels from the entries' permissions and the rights they give,
// listing and look-up with shares2 items, and folder creation as two calls.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <memory>
#include <string>
#include <vector>

#include "ApiStub.h"
#include "AsyncNodeInfoProvider.h"
#include "Shares2FS.h"
#include "lock_test_support.h"
#include "node/NodeApi.h"
#include "node_test_support.h"

using namespace Tavela::FileSystem;
using fstest::answer;
using Tavela::Foundation::ServiceLocator;
using Tavela::Node::NodeInfoCache;
using Tavela::Node::V2::NodeApi;
using Tavela::Testing::ApiStub;
using Tavela::Testing::StubAnswer;

namespace {

class Shares2 : public fstest::NodeStubSuite {
protected:
    void SetUp() override {
        stub->clear();
        ServiceLocator::registerInstance<NodeInfoCache>(std::make_shared<NodeInfoCache>());
        ServiceLocator::registerInstance<AsyncNodeInfoProvider>(std::make_shared<AsyncNodeInfoProvider>());
        stub->route("GET", "/node/info", 200, R"({"application":"shares2"})");
        account = services.accounts->addNode("s2", "Team share", stub->baseUrl() + "/node", "shares2");
        shares = std::make_shared<Shares2FS>();
        root = services.facade->getRoot("rv");
        top = std::make_shared<AccountFSItem>(root, *account);
    }
    std::vector<Tavela::Testing::StubRequest> sent(const std::string& path) {
        std::vector<Tavela::Testing::StubRequest> out;
        for (const auto& r : stub->requests())
            if (r.path == path) out.push_back(r);
        return out;
    }
    static Tavela::Node::V2::NodeFileInfo entry(const std::string& json) {
        auto info = Tavela::Foundation::fromJsonString<Tavela::Node::V2::NodeFileInfo>(json);
        return info ? *info : Tavela::Node::V2::NodeFileInfo();
    }

    fstest::BuilderServices services;
    std::shared_ptr<Account> account;
    std::shared_ptr<Shares2FS> shares;
    std::shared_ptr<FSItem> root;
    std::shared_ptr<AccountFSItem> top;
};

}  // namespace

TEST_F(Shares2, AccessLevelsGiveTheRights) {
    EXPECT_EQ("shares2", top->childFileSystem());
    struct Case {
        std::string json;
        std::vector<std::string> levels;
        bool finegrain, read, write, remove, rename, mkdir, browse, folder;
    };
    const std::vector<Case> cases = {
        {R"({"basename":"a.txt","type":"file","permissions":[{"name":"view"},{"name":"edit"},{"name":"delete"}]})",
         {"view", "edit", "delete"},
         true,
         false,
         false,
         true,
         false,
         false,
         false,
         false},
        {R"({"basename":"docs","type":"directory","permissions":[{"name":"list"},{"name":"read"},{"name":"write"},
            {"name":"mkdir"},{"name":"rename"}]})",
         {"list", "read", "write", "mkdir", "rename"},
         true,
         true,
         true,
         false,
         true,
         true,
         true,
         true},
        {R"({"basename":"hidden","type":"directory","permissions":[{"name":"read"}]})",
         {"read"},
         true,
         true,
         false,
         false,
         false,
         false,
         false,
         true},
        // No permissions: no levels, no rights from them, not writable nor renamable.
        {R"({"basename":"plain","type":"directory"})", {}, false, false, false, false, false, false, true, true},
    };
    for (const auto& c : cases) {
        Shares2FSItem item(top, entry(c.json), "7");
        EXPECT_EQ(c.levels, item.m_accessLevels) << c.json;
        EXPECT_EQ(c.finegrain, item.supportsFinegrainAccess()) << c.json;
        EXPECT_EQ(c.read, item.canRead()) << c.json;
        EXPECT_EQ(c.write, item.isWritable()) << c.json;
        EXPECT_EQ(c.remove, item.canDelete()) << c.json;
        EXPECT_EQ(c.rename, item.canRename()) << c.json;
        EXPECT_EQ(c.mkdir, item.canMkdir()) << c.json;
        EXPECT_EQ(c.browse, item.canBrowse()) << c.json;
        EXPECT_EQ(c.folder, item.isFolder()) << c.json;
        EXPECT_FALSE(item.supportsFileLocks()) << c.json;
        EXPECT_TRUE(item.isValid());
        EXPECT_EQ("shares2", item.parentFileSystem());
        EXPECT_EQ("shares2", item.childFileSystem());
        EXPECT_EQ(top->idPath() + ">7", item.idPath());
    }
    // A link shows its target's kind and size under its own name.
    Shares2FSItem link(top, entry(R"({"basename":"ln","type":"symbolic_link","size":3,
                                      "target":{"type":"directory","size":99,"mtime":"2026-01-01T00:00:00Z"}})"),
                       "8");
    EXPECT_EQ("ln", link.name());
    EXPECT_EQ("/Team share/ln", link.path());
    EXPECT_EQ("directory", link.type());
    EXPECT_EQ(99u, link.size());
}

TEST_F(Shares2, ListingAndLookUpMakeShares2Items) {
    stub->route("POST", "/node/files/browse", 200,
                R"({"self":{"permissions":[{"name":"edit"}]},"items":[
                     {"path":"/a.txt","basename":"a.txt","type":"file","size":4,"permissions":[{"name":"view"}]},
                     {"path":"/docs","basename":"docs","type":"directory"}],"total_count":2})");
    ListOptions options;
    auto page = shares->list(top, options);
    ASSERT_EQ(2u, page.size());
    EXPECT_TRUE(std::dynamic_pointer_cast<Shares2FSItem>(page[0]));
    EXPECT_EQ("/Team share/a.txt", page[0]->path());
    EXPECT_EQ(services.facade->cache()->getPersistentId("/Team share/a.txt"), page[0]->id());
    EXPECT_EQ(std::vector<std::string>{"view"}, page[0]->m_accessLevels);
    EXPECT_TRUE(options.finished);
    EXPECT_EQ(2, options.total);
    EXPECT_TRUE(top->isWritable());  // "self" of the account's top folder

    stub->route("POST", "/node/files/info", 200,
                R"({"paths":[{"path":"/docs","basename":"docs","type":"directory","permissions":[{"name":"list"}]}]})");
    auto docs = shares->getItemByName(top, "docs");
    ASSERT_TRUE(std::dynamic_pointer_cast<Shares2FSItem>(docs));
    EXPECT_TRUE(docs->canBrowse());
    EXPECT_EQ(services.facade->cache()->getPersistentId("/Team share/docs"), docs->id());
}

TEST_F(Shares2, MkdirIsTwoCallsAndAnswersWithTheServersItem) {
    stub->route("POST", "/node/files/create", 200, R"({"paths":[]})");
    stub->route("POST", "/node/files/info",
                {answer(200, R"({"paths":[{"path":"/new","basename":"new","type":"directory",
                                            "permissions":[{"name":"list"},{"name":"mkdir"}]}]})"),
                 answer(200, R"({"paths":[{"path":"/ghost","error":{"code":404,"user_message":"nope"}}]})")});
    auto made = shares->mkdir(top, "new");
    ASSERT_TRUE(made);
    ASSERT_EQ(2u, stub->requests().size() - sent("/node/info").size());
    rapidjson::Document create;
    create.Parse(sent("/node/files/create").at(0).body.c_str());
    EXPECT_STREQ("/new", create["paths"][0]["path"].GetString());
    EXPECT_STREQ("directory", create["paths"][0]["type"].GetString());
    EXPECT_EQ(1u, sent("/node/files/info").size());
    EXPECT_EQ("new", made->name());
    EXPECT_TRUE(made->canMkdir());
    EXPECT_FALSE(made->canRename());

    // A folder the server does not report back: none.
    EXPECT_FALSE(shares->mkdir(top, "ghost"));
    EXPECT_EQ(2u, sent("/node/files/create").size());
}
