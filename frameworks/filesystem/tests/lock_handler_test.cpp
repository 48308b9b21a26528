// The lock handler of the chain over a scripted next handler, the Node file
// system as the items' handler, a lock store on a SQLite file and the
// loopback stand-in as node and Files user service: which items are
// touched, lock support from node capabilities, the restriction setting,
// own check-outs without a server call, other users' locks with their
// owners, and deletions dropping local lock records.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ApiStub.h"
#include "AppError.h"
#include "AsyncNodeInfoProvider.h"
#include "Db/SimpleDbSqlite.h"
#include "FileLocksHandler.h"
#include "FileLocksManager.h"
#include "FilesApi.h"
#include "FilesNodeProvider.h"
#include "LogCapture.h"
#include "NodeFS.h"
#include "PatternHiddenFileFilter.h"
#include "ScopedEnv.h"
#include "StringUtils.h"
#include "TempDir.h"
#include "lock_test_support.h"
#include "node/NodeApi.h"

using namespace Tavela::FileSystem;
using Tavela::Foundation::AppError;
using Tavela::Foundation::ServiceLocator;
using Tavela::Node::V3::FileLock;
using Tavela::Node::V3::FileLockTags;
using Tavela::Testing::ApiStub;

namespace {

// Answers every call with the items it was given; records deletions.
class ScriptedHandler : public IFileSystemHandler {
public:
    // Ignores the parent and returns the first item whose name matches, or null when none does.
    // Two items of one name, like the twin in the owners test, can therefore be told apart through
    // list() alone.
    ItemPtr getItemByName(const ItemPtr&, const std::string& name) override {
        for (const auto& item : items)
            if (item->name() == name) return item;
        return nullptr;
    }
    // Sets finished on the first call, so the whole list is one page. The list is returned by
    // value but holds shared pointers, so what the lock handler changes on an item shows through
    // the test's own pointer.
    ItemList list(const ItemPtr&, ListOptions& options) override {
        options.finished = true;
        return items;
    }
    // Creates nothing: the new folder has to be in items beforehand, otherwise the result is null.
    ItemPtr mkdir(const ItemPtr&, const std::string& name) override { return getItemByName(nullptr, name); }
    // Throws before it records, so after a refused call deleted holds nothing from that batch.
    void del(const ItemList& gone) override {
        if (failDelete) throw AppError(500, "server refused");
        deleted.insert(deleted.end(), gone.begin(), gone.end());
    }
    ItemList items;
    ItemList deleted;
    bool failDelete = false;
};

class LockHandler : public ::testing::Test {
protected:
    // Runs once for the suite. The factories and the loopback server are shared by the tests,
    // while SetUp rebuilds everything that could carry state from one test to the next.
    static void SetUpTestSuite() {
        fstest::registerHttpClient();
        ServiceLocator::registerFactory<Tavela::Node::V2::NodeApi>(
            false, [](const std::string&) { return std::make_shared<Tavela::Node::V2::NodeApi>(); });
        ServiceLocator::registerFactory<Tavela::Files::V2::FilesApi>(
            false, [](const std::string&) { return std::make_shared<Tavela::Files::V2::FilesApi>(); });
        stub = new ApiStub();
    }
    static void TearDownTestSuite() {
        delete stub;
        stub = nullptr;
    }
    void SetUp() override {
        // The stub outlives each test, so its recorded requests have to go first, or count() would
        // include those of an earlier test.
        stub->clear();
        // HOME points to a new temporary folder in each test. A profile folder remembered from the
        // test before would send paths to the old one.
        Tavela::Foundation::detail::resetUserProfileDirCache();
        // Registered before the manager is built below: the manager takes no arguments and has to
        // find its store through the locator.
        store = std::make_shared<Tavela::Foundation::SimpleDbSqlite>(home.path() + "/data.db");
        ServiceLocator::registerInstance<Tavela::Foundation::SimpleDb>(store);
        ServiceLocator::registerInstance<IHiddenFileFilter>(std::make_shared<PatternHiddenFileFilter>());
        ServiceLocator::registerInstance<FilesNodeProvider>(std::make_shared<FilesNodeProvider>());
        ServiceLocator::registerInstance<Tavela::Node::NodeInfoCache>(std::make_shared<Tavela::Node::NodeInfoCache>());
        ServiceLocator::registerInstance<AsyncNodeInfoProvider>(std::make_shared<AsyncNodeInfoProvider>());
        // The id "acc" is what file() and ownLock() write into their records, the name "Acme" is
        // the first component of the display paths, and the "/node" suffix is why the stub's
        // routes begin with "/node/".
        account = services.accounts->addNode("acc", "Acme", stub->baseUrl() + "/node");
        // The registered name has to equal the child file system name that file() gives its items
        // by default.
        ServiceLocator::registerNamedInstance<IFileSystemHandler>("node", std::make_shared<NodeFS>());
        manager = std::make_shared<FileLocksManager>();
        ServiceLocator::registerInstance<FileLocksManager>(manager);
        handler = std::make_shared<FileLocksHandler>();
        scripted = std::make_shared<ScriptedHandler>();
        // Whatever the handler passes on ends at the scripted one, so listings and deletions need
        // no server. Requests seen by the stub come from the lock handling itself.
        handler->setNext(scripted);
        root = services.facade->getRoot("rv");
        top = std::make_shared<AccountFSItem>(root, *account);
    }
    void TearDown() override { Tavela::Foundation::detail::resetUserProfileDirCache(); }

    // Both arguments are raw JSON objects joined by commas, without the surrounding brackets. An
    // empty string gives an empty array, so a node without settings needs no second argument.
    void serveInfo(const std::string& capabilities, const std::string& settings = "") {
        stub->route("GET", "/node/info", 200,
                    R"({"application":"node","capabilities":[)" + capabilities + R"(],"settings":[)" + settings + "]}");
    }
    // A file of the account at the display path, locked on the server when asked.
    std::shared_ptr<FSItem> file(const std::string& path, bool locked, const std::string& parentFs = "node",
                                 const std::string& childFs = "node") {
        // The base name becomes the item's id as well: "/Acme/theirs.txt" is asked for as
        // "/node/files/theirs.txt/filelock". Note that childFs is passed before parentFs, the
        // reverse of this function's own parameters.
        auto made =
            fstest::item<NodeFSItem>(top->idPath(), Tavela::Foundation::baseName(path), path, childFs, parentFs);
        made->m_accountId = "acc";
        made->m_type = "file";
        made->m_valid = true;
        // Just the flag, as a listing would report it. No lock object is attached, so the handler
        // has to find the user's own record or ask the server for the details.
        made->m_locked = locked;
        return made;
    }
    // Taken on the item of the given id.
    std::shared_ptr<FileLock> ownLock(const std::string& path, const std::string& fileId = "f-own") {
        auto lock = std::make_shared<FileLock>();
        // The default "f-own" equals no id that file() produces, so such a record can be tied to
        // an item by path alone. Pass the base name to make it the item's own check-out.
        lock->fileId = fileId;
        lock->tags = std::make_shared<FileLockTags>();
        lock->tags->accountId = "acc";
        lock->tags->name = Tavela::Foundation::baseName(path);
        lock->tags->remotePath = path;
        // The path is composed only; this helper writes no local copy there.
        lock->tags->localPath = manager->cacheRoot() + path;
        manager->addLock(lock);
        return lock;
    }
    // Compares the whole path and ignores the method, so a result of 0 means the server was not
    // asked in any way.
    size_t count(const std::string& path) {
        size_t n = 0;
        for (const auto& r : stub->requests())
            if (r.path == path) ++n;
        return n;
    }

    static ApiStub* stub;
    TempDir home;
    // Has to stay below home, because members are initialised in the order of declaration and this
    // one reads home.path(). The services that follow are then built with HOME already redirected.
    ScopedEnv homeEnv{"HOME", home.path()};
    fstest::BuilderServices services;
    std::shared_ptr<Tavela::Foundation::SimpleDbSqlite> store;
    std::shared_ptr<Account> account;
    std::shared_ptr<FileLocksManager> manager;
    std::shared_ptr<FileLocksHandler> handler;
    std::shared_ptr<ScriptedHandler> scripted;
    std::shared_ptr<FSItem> root;
    std::shared_ptr<AccountFSItem> top;
};

ApiStub* LockHandler::stub = nullptr;

}  // namespace

// The node offers lock support, remote move and a restriction throughout, so any difference
// between the rows comes from the item's path and file systems.
TEST_F(LockHandler, WhichItemsAreTouched) {
    serveInfo(R"({"name":"filelocks","value":true},{"name":"move_file","value":true})",
              R"({"name":"filelock_restriction","value":"edit_only"})");
    struct Case {
        std::string path, parentFs, childFs;
        bool touched;
    };
    // The box rule looks at the third path component and needs a fourth:
    // "/Acme/Work/Packages/Inbox" is skipped, "/Acme/Work/Packages" is not. The comparison is
    // case-sensitive, so "packages" does not count. The last row shows that a parent of "node" is
    // not enough by itself.
    const std::vector<Case> cases = {
        {"/Acme/a.txt", "node", "node", true},
        {"/Acme/b.txt", "shares2", "node", true},
        {"/Acme/c.txt", "crateo_files", "node", true},  // the child file system "node" counts too
        {"/Acme/d.txt", "crateo_files", "crateo_files", false},
        {"/Acme/e.txt", "fls_box", "fls_packages", false},
        {"/Acme/Work/Packages/Inbox", "node", "node", false},  // inside a workspace's package boxes
        {"/Acme/Work/Packages/Inbox/f.txt", "node", "node", false},
        {"/Acme/Work/Packages", "node", "node", true},  // three components only
        {"/Acme/Work/packages/Inbox", "node", "node", true},
        {"/Acme/g.txt", "node", "", false},  // no child file system to ask
    };
    for (const auto& c : cases) {
        auto item = file(c.path, false, c.parentFs, c.childFs);
        scripted->items = {item};
        ListOptions options;
        auto page = handler->list(top, options);
        ASSERT_EQ(1u, page.size());
        EXPECT_EQ(item, page[0]);                           // changed in place
        EXPECT_EQ(c.touched, item->m_fileLocks) << c.path;  // "supports_filelocks"
        EXPECT_EQ(c.touched, item->supportsRemoteMove()) << c.path;
        EXPECT_EQ(c.touched ? "edit_only" : "", item->fileLockRestriction()) << c.path;
    }
}

TEST_F(LockHandler, SupportFromNodeCapabilities) {
    struct Case {
        std::string capabilities, settings;
        bool locks, move;
        std::string restriction;
    };
    // Either spelling of the capability suffices, and a false "filelocks" does not overrule a true
    // "filelock". Without lock support the restriction is dropped, so "x" in the third row ends as
    // an empty string. The move capability is independent of both.
    const std::vector<Case> cases = {
        {R"({"name":"filelock","value":true})", "", true, false, ""},
        {R"({"name":"filelocks","value":false},{"name":"filelock","value":true})", "", true, false, ""},
        {R"({"name":"filelocks","value":false})", R"({"name":"filelock_restriction","value":"x"})", false, false, ""},
        {R"({"name":"move_file","value":true})", "", false, true, ""},
        {R"({"name":"filelocks","value":true})", R"({"name":"filelock_restriction","value":"none"})", true, false,
         "none"},
    };
    for (const auto& c : cases) {
        stub->clear();
        // A fresh cache of node documents per case.
        ServiceLocator::registerInstance<Tavela::Node::NodeInfoCache>(std::make_shared<Tavela::Node::NodeInfoCache>());
        // The provider and the handler are new as well, so nothing learned from the previous row
        // can answer for this one.
        ServiceLocator::registerInstance<AsyncNodeInfoProvider>(std::make_shared<AsyncNodeInfoProvider>());
        FileLocksHandler fresh;
        fresh.setNext(scripted);
        serveInfo(c.capabilities, c.settings);
        auto item = file("/Acme/a.txt", false);
        scripted->items = {item};
        // Goes through the lookup by name, where the test above goes through list(): both ways
        // have to decorate the item.
        EXPECT_EQ(item, fresh.getItemByName(top, "a.txt"));
        EXPECT_EQ(c.locks, item->m_fileLocks) << c.capabilities;
        EXPECT_EQ(c.move, item->supportsRemoteMove()) << c.capabilities;
        EXPECT_EQ(c.restriction, item->fileLockRestriction()) << c.capabilities;
    }
}

TEST_F(LockHandler, OwnCheckOutsOtherUsersAndUnknownOwners) {
    serveInfo(R"({"name":"filelocks","value":true})");
    auto mine = ownLock("/Acme/mine.txt", "mine.txt");
    // The answer's id "f2" differs from the item's id "theirs.txt" on purpose: finding "f2" on the
    // item later proves that the lock was taken from this answer.
    stub->route("GET", "/node/files/theirs.txt/filelock", 200, R"({"file_id":"f2","created_by_id":"u9"})");
    stub->route("GET", "/node/files/twin/filelock", 200, R"({"file_id":"twin","created_by_id":"u9"})");
    stub->route("GET", "/node/users/u9", 200, R"({"id":"u9","email":"bob@acme.test"})");
    // The lock itself can be read but its owner cannot. The item must still get its lock, with a
    // placeholder name and a log line for the failed lookup.
    stub->route("GET", "/node/files/stranger.txt/filelock", 200, R"({"file_id":"f3","created_by_id":"u404"})");
    stub->route("GET", "/node/users/u404", 404, R"({"error":"no such user"})");
    stub->route("GET", "/node/files/gone.txt/filelock", 404, R"({"error":"not locked"})");

    auto own = file("/Acme/mine.txt", true);
    auto theirs = file("/Acme/theirs.txt", true);
    auto stranger = file("/Acme/stranger.txt", true);
    auto gone = file("/Acme/gone.txt", true);
    auto free = file("/Acme/free.txt", false);
    // Another item of the checked-out file's name, locked by someone else.
    auto twin = file("/Acme/mine.txt", true);
    // file() gave it the id "mine.txt", the same as the checked-out item. With a different id and
    // the same path, a match by path alone would wrongly hand it the user's own record.
    twin->m_id = "twin";
    scripted->items = {own, theirs, stranger, gone, free, twin};
    LogCapture log;
    ListOptions options;
    handler->list(top, options);

    ASSERT_EQ(mine, own->fileLock());  // the user's own record, without asking the server
    // ownLock() sets no owner name, so this one was filled in afterwards.
    EXPECT_EQ("Me", own->fileLock()->tags->ownerName);
    EXPECT_EQ(0u, count("/node/files/mine.txt/filelock"));
    ASSERT_TRUE(twin->fileLock());
    EXPECT_EQ("twin", twin->fileLock()->fileId);
    EXPECT_EQ("bob@acme.test", twin->fileLock()->tags->ownerName);

    ASSERT_TRUE(theirs->fileLock());
    EXPECT_EQ("f2", theirs->fileLock()->fileId);
    EXPECT_EQ("bob@acme.test", theirs->fileLock()->tags->ownerName);
    EXPECT_TRUE(theirs->isLocked());

    ASSERT_TRUE(stranger->fileLock());
    EXPECT_EQ("Unknown User", stranger->fileLock()->tags->ownerName);
    EXPECT_TRUE(log.Has("FileSystem attachFilelocks failed[")) << log.Text();

    EXPECT_FALSE(gone->fileLock());  // the server knows no lock: unlocked
    EXPECT_FALSE(gone->isLocked());
    EXPECT_FALSE(free->fileLock());
    EXPECT_EQ(0u, count("/node/files/free.txt/filelock"));

    // An item that carries a lock already is left alone, without "/info".
    stub->clear();
    // With an empty cache a question about the node's capabilities would have to reach the stub,
    // so the empty request list below proves that none was asked.
    ServiceLocator::registerInstance<Tavela::Node::NodeInfoCache>(std::make_shared<Tavela::Node::NodeInfoCache>());
    auto carried = file("/Acme/carried.txt", true);
    carried->setFileLock(std::make_shared<FileLock>());
    carried->setSupportsFileLocks(false);
    scripted->items = {carried};
    handler->list(top, options);
    EXPECT_FALSE(carried->m_fileLocks);
    EXPECT_TRUE(stub->requests().empty());
}

// A failing info request must not fail the listing. The locked flag stays as reported, unlike a
// 404 for the lock itself, which clears it.
TEST_F(LockHandler, NodesWithoutInfoLeaveItemsAlone) {
    stub->route("GET", "/node/info", 500, "down");
    auto item = file("/Acme/a.txt", true);
    scripted->items = {item};
    ListOptions options;
    EXPECT_EQ(1u, handler->list(top, options).size());
    EXPECT_FALSE(item->m_fileLocks);
    EXPECT_TRUE(item->isLocked());  // nothing was decided
}

TEST_F(LockHandler, DeletionsDropLocalLockRecords) {
    ownLock("/Acme/docs/a.txt");
    ownLock("/Acme/docs/b.txt");
    ownLock("/Acme/pics/c.png", "c.png");  // the deleted file's own check-out
    // "/Acme/docs" is a plain string prefix of this path but not its folder, so the record has to
    // survive the deletion of docs.
    ownLock("/Acme/docs2/keep.txt");
    ownLock("/Acme/other/keep.txt");
    // file() marks it as a file, yet the two records beneath its path have to go: the match rests
    // on paths, not on the item's type.
    auto docs = file("/Acme/docs", false);
    auto pic = file("/Acme/pics/c.png", false);
    // Has no record at all, and must disturb neither the batch nor the other records.
    auto missing = file("/Acme/none.txt", false);

    scripted->failDelete = true;
    // The error has to reach the caller, and the records may be dropped only after the next
    // handler has succeeded.
    EXPECT_THROW(handler->del({docs, pic, missing}), AppError);
    EXPECT_EQ(5u, manager->getLocks().size());  // the server refused: nothing dropped

    scripted->failDelete = false;
    handler->del({docs, pic, missing});
    EXPECT_EQ(3u, scripted->deleted.size());
    std::vector<std::string> left;
    for (const auto& lock : manager->getLocks()) left.push_back(lock->tags->remotePath);
    // Sorted so that the comparison does not depend on the order in which the manager returns its
    // locks.
    std::sort(left.begin(), left.end());
    EXPECT_EQ((std::vector<std::string>{"/Acme/docs2/keep.txt", "/Acme/other/keep.txt"}), left);
    // Gone from the store too.
    FileLocksManager reread;
    EXPECT_EQ(2u, reread.getLocks().size());
}
