// The root level and "My Checkouts" over a lock manager on a SQLite file:
// the folder only while locks exist and always first, numbered duplicate
// names and their look-up, the application of each kind of account, the
// pre-listing of Node accounts (a recording handler, and the real Node file
// system against an unreachable server), exact ids and names, and a broken
// account left out of the listing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "ApiStub.h"
#include "AppError.h"
#include "AsyncNodeInfoProvider.h"
#include "CheckoutFS.h"
#include "CrateoConstants.h"
#include "Db/SimpleDbSqlite.h"
#include "FileLocksManager.h"
#include "FilesNodeProvider.h"
#include "IHiddenFileFilter.h"
#include "LogCapture.h"
#include "NodeFS.h"
#include "RootFS.h"
#include "ScopedEnv.h"
#include "SerializationRegistry.h"
#include "StringUtils.h"
#include "TempDir.h"
#include "lock_test_support.h"
#include "node/NodeApi.h"

using namespace Tavela::FileSystem;
using Tavela::Foundation::AppError;
using Tavela::Foundation::ServiceLocator;
using Tavela::Node::V3::FileLock;
using Tavela::Node::V3::FileLockTags;

namespace {

class NothingHidden : public IHiddenFileFilter {
public:
    bool isHidden(const std::string&) const override { return false; }
};

// Stands in for the Node file system: records what the root pre-lists and
// makes the account item writable.
class RecordingNode : public IFileSystemHandler {
public:
    ItemList list(const ItemPtr& parent, ListOptions& options) override {
        listed.push_back(parent->name());
        pages.push_back({options.page, options.perPage});
        parent->setWritable(true);
        if (fail) throw AppError(500, "node down");
        return ItemList();
    }
    std::vector<std::string> listed;
    std::vector<std::pair<int, int>> pages;
    bool fail = false;
};

std::shared_ptr<Account> checkoutAccountFrom(const std::string& json) {
    auto account = Tavela::Foundation::fromJsonString<Account>(json);
    EXPECT_TRUE(account) << json;
    return account;
}

std::string nodeAccount(const std::string& id, const std::string& application) {
    return R"({"id":")" + id + R"(","name":"N )" + id + R"(","node_services":{"application":")" + application +
           R"("}})";
}

class RootAndCheckouts : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        registerItemTypes();
        fstest::registerHttpClient();
        ServiceLocator::registerFactory<Tavela::Files::V2::FilesApi>(
            false, [](const std::string&) { return std::make_shared<Tavela::Files::V2::FilesApi>(); });
        ServiceLocator::registerFactory<Tavela::Node::V2::NodeApi>(
            false, [](const std::string&) { return std::make_shared<Tavela::Node::V2::NodeApi>(); });
    }
    void SetUp() override {
        Tavela::Foundation::detail::resetUserProfileDirCache();
        store = std::make_shared<Tavela::Foundation::SimpleDbSqlite>(home.path() + "/data.db");
        ServiceLocator::registerInstance<Tavela::Foundation::SimpleDb>(store);
        ServiceLocator::registerInstance<IHiddenFileFilter>(std::make_shared<NothingHidden>());
        ServiceLocator::registerInstance<FilesNodeProvider>(std::make_shared<FilesNodeProvider>());
        locks = std::make_shared<FileLocksManager>();
        ServiceLocator::registerInstance<FileLocksManager>(locks);
        node = std::make_shared<RecordingNode>();
        ServiceLocator::registerNamedInstance<IFileSystemHandler>("node", node);
        rootFs = std::make_shared<RootFS>();
        checkoutFs = std::make_shared<CheckoutFS>();
        root = services.facade->getRoot("rv");
    }
    void TearDown() override { Tavela::Foundation::detail::resetUserProfileDirCache(); }

    std::shared_ptr<FileLock> lock(const std::string& remotePath) {
        auto made = std::make_shared<FileLock>();
        made->fileId = "f-" + remotePath;
        made->tags = std::make_shared<FileLockTags>();
        made->tags->accountId = "acc";
        made->tags->name = Tavela::Foundation::baseName(remotePath);
        made->tags->remotePath = remotePath;
        made->tags->localPath = locks->cacheRoot() + remotePath;
        locks->addLock(made);
        return made;
    }
    static std::vector<std::string> names(const IFileSystemHandler::ItemList& items) {
        std::vector<std::string> out;
        for (const auto& item : items) out.push_back(item->name());
        return out;
    }

    TempDir home;
    ScopedEnv homeEnv{"HOME", home.path()};
    fstest::BuilderServices services;
    std::shared_ptr<Tavela::Foundation::SimpleDbSqlite> store;
    std::shared_ptr<FileLocksManager> locks;
    std::shared_ptr<RecordingNode> node;
    std::shared_ptr<RootFS> rootFs;
    std::shared_ptr<CheckoutFS> checkoutFs;
    std::shared_ptr<FSItem> root;
};

}  // namespace

TEST_F(RootAndCheckouts, MyCheckoutsOnlyWhileLocksExistAndAlwaysFirst) {
    services.accounts->put(
        checkoutAccountFrom(R"({"id":"a1","name":"Alpha","files_services":{"API_URL":"https://x"}})"));
    services.accounts->put(
        checkoutAccountFrom(R"({"id":"a2","name":"Beta","files_services":{"API_URL":"https://y"}})"));
    ListOptions options;
    EXPECT_EQ((std::vector<std::string>{"Alpha", "Beta"}), names(rootFs->list(root, options)));
    EXPECT_EQ(2, options.total);
    EXPECT_TRUE(options.finished);
    EXPECT_FALSE(rootFs->getItemById(root, MyCheckoutsFSItem::kId));
    EXPECT_FALSE(rootFs->getItemByName(root, "My Checkouts"));

    lock("/Alpha/doc.txt");
    ListOptions paged;
    paged.page = 3;
    paged.perPage = 1;
    auto items = rootFs->list(root, paged);
    EXPECT_EQ((std::vector<std::string>{"My Checkouts", "Alpha", "Beta"}), names(items));
    EXPECT_EQ(3, paged.total);
    EXPECT_TRUE(paged.finished);
    EXPECT_EQ("/My Checkouts", items[0]->path());
    EXPECT_EQ("rv>" + MyCheckoutsFSItem::kId, items[0]->idPath());
    EXPECT_EQ("checkouts", items[0]->childFileSystem());
    EXPECT_EQ("directory", items[0]->type());

    // Exact comparison of ids and names only.
    EXPECT_TRUE(rootFs->getItemById(root, MyCheckoutsFSItem::kId));
    EXPECT_TRUE(rootFs->getItemByName(root, "My Checkouts"));
    std::string lower = MyCheckoutsFSItem::kId;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_FALSE(rootFs->getItemById(root, lower));
    EXPECT_FALSE(rootFs->getItemByName(root, "my checkouts"));
    EXPECT_EQ("Beta", rootFs->getItemById(root, "a2")->name());
    EXPECT_EQ("a1", rootFs->getItemByName(root, "Alpha")->id());
    EXPECT_FALSE(rootFs->getItemByName(root, "alpha"));
    EXPECT_FALSE(rootFs->getItemById(root, "a"));
}

TEST_F(RootAndCheckouts, EachKindOfAccountGetsItsFileSystemAndApp) {
    const std::string crateo = R"({"id":"c","name":"N c","crateo_services":{")" +
                               Tavela::Crateo::V2::kPackageAccessServiceType + R"(":"https://feed"}})";
    struct Case {
        std::string json;
        std::string childFs;
        std::string app;
        bool preListed;
    };
    const std::vector<Case> cases = {
        {nodeAccount("n", "node"), "node", "node", true},
        {nodeAccount("s", "shares"), "node", "shares", false},
        {nodeAccount("sp", "Tavela Sharepoint"), "node", "shares", false},
        {nodeAccount("s2", "shares2"), "shares2", "shares2", false},
        {crateo, "crateo_box", "crateo", false},
        {R"({"id":"f","name":"N f","files_services":{"API_URL":"https://api","SELF_DATA":"{\"id\":\"u7\"}"}})",
         "fls_workspace", "files", false},
    };
    for (const auto& c : cases) {
        auto account = checkoutAccountFrom(c.json);
        services.accounts->put(account);
        node->listed.clear();
        ListOptions options;
        auto items = rootFs->list(root, options);
        std::shared_ptr<FSItem> item;
        for (const auto& i : items)
            if (i->id() == account->id) item = i;
        ASSERT_TRUE(item) << c.json;
        EXPECT_EQ(c.childFs, item->childFileSystem()) << c.json;
        EXPECT_EQ(c.app, item->getProp("app")) << c.json;
        EXPECT_EQ("root", item->parentFileSystem());
        EXPECT_EQ("account", item->type());
        EXPECT_EQ("/N " + account->id, item->path());
        EXPECT_EQ("rv>" + account->id, item->idPath());
        EXPECT_EQ(account->id, item->accountId());
        const bool listed = std::find(node->listed.begin(), node->listed.end(), item->name()) != node->listed.end();
        EXPECT_EQ(c.preListed, listed) << c.json;
        // Pre-listed accounts learn their writability from the Node listing.
        EXPECT_EQ(c.preListed, item->isWritable()) << c.json;
        EXPECT_EQ(c.preListed, item->canMkdir()) << c.json;
        services.accounts->remove(account->id);
    }
    ASSERT_FALSE(node->pages.empty());
    EXPECT_EQ(std::make_pair(1, 1), node->pages.front());
}

TEST_F(RootAndCheckouts, TheUserRecordOfAFilesAccount) {
    struct Case {
        std::string selfData;
        std::string selfId;
    };
    const std::vector<Case> cases = {
        {R"({\"id\":\"u7\"})", "u7"},
        {"", ""},
        {"[1,2]", ""},
        {"not json", ""},
    };
    for (const auto& c : cases) {
        auto account = checkoutAccountFrom(
            R"({"id":"f","name":"F","files_services":{"API_URL":"https://api","SELF_DATA":")" + c.selfData + R"("}})");
        AccountFSItem item(root, *account);
        EXPECT_EQ(c.selfId, item.getProp("self_id")) << c.selfData;
        EXPECT_EQ("fls_workspace", item.childFileSystem());
    }
}

TEST_F(RootAndCheckouts, ABrokenAccountIsLoggedAndLeftOutAndAFailedPreListingKeepsTheAccount) {
    services.accounts->put(checkoutAccountFrom(R"({"id":"a","name":"Broken","host":"h"})"));
    services.accounts->put(checkoutAccountFrom(nodeAccount("b", "node")));
    node->fail = true;
    LogCapture log;
    ListOptions options;
    auto items = rootFs->list(root, options);
    EXPECT_EQ((std::vector<std::string>{"N b"}), names(items));
    EXPECT_EQ(1, options.total);
    const std::string text = log.Text();
    EXPECT_NE(std::string::npos, text.find("RootFS - skipping account[Broken] err[unsupported application]")) << text;
    EXPECT_NE(std::string::npos, text.find("Failed to get root level permissions for account[N b] err[node down]"))
        << text;

    // Asked for by itself, the broken account's error is the caller's.
    try {
        rootFs->getItemById(root, "a");
        ADD_FAILURE() << "no error";
    } catch (const AppError& e) {
        EXPECT_EQ(0, e.code());
        EXPECT_STREQ("unsupported application", e.what());
    }
}

TEST_F(RootAndCheckouts, APreListingAgainstAnUnreachableNodeIsLoggedWithTheAccount) {
    ServiceLocator::registerInstance<Tavela::Node::NodeInfoCache>(std::make_shared<Tavela::Node::NodeInfoCache>());
    ServiceLocator::registerInstance<AsyncNodeInfoProvider>(std::make_shared<AsyncNodeInfoProvider>());
    ServiceLocator::registerNamedInstance<IFileSystemHandler>("node", std::make_shared<NodeFS>());
    const std::string url = "http://127.0.0.1:" + std::to_string(Tavela::Testing::closedPort()) + "/node";
    services.accounts->addNode("down", "Down node", url);
    LogCapture log;
    ListOptions options;
    auto items = rootFs->list(root, options);
    ASSERT_EQ(1u, items.size());
    EXPECT_FALSE(items[0]->isWritable());
    EXPECT_TRUE(log.Has("Failed to get root level permissions for account[Down node] err["));
}

TEST_F(RootAndCheckouts, CheckoutItemsWithNumberedNamesAndTheirLookups) {
    ListOptions empty;
    EXPECT_TRUE(checkoutFs->list(root, empty).empty());
    EXPECT_EQ(0, empty.total);
    EXPECT_TRUE(empty.finished);

    auto folder = std::make_shared<MyCheckoutsFSItem>(root);
    auto first = lock("/A/report.docx");
    auto second = lock("/B/report.docx");
    ListOptions options;
    options.page = 3;
    options.perPage = 25;
    auto items = checkoutFs->list(folder, options);
    ASSERT_EQ(2u, items.size());
    EXPECT_TRUE(options.finished);
    EXPECT_EQ(2, options.total);
    EXPECT_EQ((std::vector<std::string>{"report.docx", "report.docx [2]"}), names(items));
    // The lock manager's records keep their own names.
    for (const auto& kept : locks->getLocks()) EXPECT_EQ("report.docx", kept->tags->name);

    auto numbered = checkoutFs->getItemByName(folder, "report.docx [2]");
    ASSERT_TRUE(numbered);
    EXPECT_EQ(items[1]->id(), numbered->id());
    EXPECT_FALSE(checkoutFs->getItemByName(folder, "report.docx [3]"));
    EXPECT_FALSE(checkoutFs->getItemByName(folder, "REPORT.docx"));

    // The item of a stored lock, field by field.
    auto byId = checkoutFs->getItemById(folder, first->tags->uuid);
    ASSERT_TRUE(byId);
    EXPECT_EQ(first->tags->uuid, byId->id());
    EXPECT_EQ(folder->idPath() + ">" + first->tags->uuid, byId->idPath());
    EXPECT_EQ("checkouts", byId->parentFileSystem());
    EXPECT_EQ("", byId->childFileSystem());
    EXPECT_EQ("acc", byId->accountId());
    EXPECT_EQ("/My Checkouts/report.docx", byId->path());
    EXPECT_EQ("file", byId->type());
    EXPECT_EQ("true", byId->getProp("is_checkout"));
    EXPECT_TRUE(byId->isLocked());
    EXPECT_TRUE(byId->supportsFileLocks());
    EXPECT_FALSE(byId->canBrowse());
    EXPECT_TRUE(byId->isValid());
    EXPECT_FALSE(checkoutFs->getItemById(folder, "no-such-lock"));
    (void)second;

    for (auto bad : {std::shared_ptr<FileLock>(), std::make_shared<FileLock>()}) {
        try {
            CheckoutFSItem item(folder, bad);
            ADD_FAILURE() << "no error";
        } catch (const AppError& e) {
            EXPECT_EQ(22, e.code());
            EXPECT_STREQ("Invalid file lock", e.what());
        }
    }
}
