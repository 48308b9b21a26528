// The local-files handler over real folders in a temp HOME, a scripted
// remote folder as the next handler and a lock store on a SQLite file:
// local-only files merged into listings in order and on the last page,
// local subfolders and hidden names left out, remote files with local
// copies, checkout items, names never asked of the server, deleting on the
// server before the local copies and check-outs (a refusal keeps them, a
// same-named file's check-out stays), moving local and remote items
// together, a failed local rename asking no
// server, ids for the next handler, the user's own locks against other
// users' locks, and names that try to leave the local cache folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AppError.h"
#include "Db/SimpleDbSqlite.h"
#include "FileLocksManager.h"
#include "FilesApi.h"
#include "FilesNodeProvider.h"
#include "LocalFilesHandler.h"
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
namespace fs = std::filesystem;

namespace {

// One remote folder of files, listed by name in pages of the options' size;
// records what reaches it.
class RemoteFolder : public IFileSystemHandler {
public:
    ItemPtr getItemById(const ItemPtr&, const std::string& id) override {
        askedIds.push_back(id);
        return nullptr;
    }
    ItemPtr getItemByName(const ItemPtr& parent, const std::string& name) override {
        askedNames.push_back(name);
        if (std::find(names.begin(), names.end(), name) == names.end()) return nullptr;
        return make(parent, name);
    }
    ItemList list(const ItemPtr& parent, ListOptions& options) override {
        ++listings;
        ItemList page;
        const size_t start = static_cast<size_t>(options.offset);
        for (size_t i = start; i < names.size() && page.size() < static_cast<size_t>(options.perPage); ++i)
            page.push_back(make(parent, names[i]));
        options.offset += static_cast<int32_t>(page.size());
        options.total = static_cast<int32_t>(names.size());
        options.finished = static_cast<size_t>(options.offset) >= names.size();
        return page;
    }
    ItemPtr mkdir(const ItemPtr& parent, const std::string& name) override {
        made.push_back(name);
        return make(parent, name);
    }
    ItemPtr mkfile(const ItemPtr& parent, const std::string& name) override {
        made.push_back(name);
        return make(parent, name);
    }
    // A refusal, as the server's answer becomes one, reaches the caller.
    void del(const ItemList& items) override {
        if (refusal) throw AppError(kServerError, refusal);
        deleted.insert(deleted.end(), items.begin(), items.end());
    }
    ItemPtr move(const ItemPtr& item, const ItemPtr&, const std::string& newName) override {
        moved.push_back(newName);
        return item;
    }
    ItemPtr make(const ItemPtr& parent, const std::string& name) {
        auto item = std::make_shared<FSItem>(parent);
        item->m_name = name;
        item->m_id = "r-" + name;
        item->m_idPath = parent->idPath() + ">" + item->m_id;
        item->m_path = Tavela::Foundation::joinPath(parent->path(), name);
        item->m_type = "file";
        item->m_valid = true;
        item->m_parentFileSystem = "node";
        return item;
    }

    static constexpr int kServerError = 500;
    const char* refusal = nullptr;   // the server's refusal of every delete
    std::vector<std::string> names;  // sorted
    std::vector<std::string> askedNames, askedIds, made, moved;
    ItemList deleted;
    int listings = 0;
};

class LocalFiles : public ::testing::Test {
protected:
    void SetUp() override {
        Tavela::Foundation::detail::resetUserProfileDirCache();
        ServiceLocator::registerFactory<Tavela::Node::V2::NodeApi>(
            false, [](const std::string&) { return std::make_shared<Tavela::Node::V2::NodeApi>(); });
        ServiceLocator::registerFactory<Tavela::Files::V2::FilesApi>(
            false, [](const std::string&) { return std::make_shared<Tavela::Files::V2::FilesApi>(); });
        fstest::registerHttpClient();
        store = std::make_shared<Tavela::Foundation::SimpleDbSqlite>(home.path() + "/data.db");
        ServiceLocator::registerInstance<Tavela::Foundation::SimpleDb>(store);
        ServiceLocator::registerInstance<IHiddenFileFilter>(std::make_shared<PatternHiddenFileFilter>());
        ServiceLocator::registerInstance<FilesNodeProvider>(std::make_shared<FilesNodeProvider>());
        account = services.accounts->addNode("acc", "Acme", "http://127.0.0.1:1/node");
        manager = std::make_shared<FileLocksManager>();
        ServiceLocator::registerInstance<FileLocksManager>(manager);
        handler = std::make_shared<LocalFilesHandler>();
        remote = std::make_shared<RemoteFolder>();
        handler->setNext(remote);
        root = services.facade->getRoot("rv");
        top = std::make_shared<AccountFSItem>(root, *account);
        folder = remote->make(top, "docs");
        folder->m_type = "directory";
        folder->m_childFileSystem = "node";
        cacheRoot = home.path() + "/.tavela/localcache";
    }
    void TearDown() override { Tavela::Foundation::detail::resetUserProfileDirCache(); }

    std::string local(const std::string& displayPath) const { return cacheRoot + displayPath; }
    static void write(const std::string& path, const std::string& text = "data") {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path) << text;
    }
    static std::vector<std::string> names(const IFileSystemHandler::ItemList& items) {
        std::vector<std::string> out;
        for (const auto& item : items) out.push_back(item->name());
        return out;
    }
    // Every page of the folder, pages of the size.
    std::vector<IFileSystemHandler::ItemList> pages(const std::shared_ptr<FSItem>& parent, int32_t size) {
        std::vector<IFileSystemHandler::ItemList> out;
        ListOptions options;
        options.perPage = size;
        do {
            out.push_back(handler->list(parent, options));
        } while (!options.finished && out.size() < 100);
        return out;
    }
    // The user's check-out of the remote file at path, taken on its id as a
    // check-out takes it.
    std::shared_ptr<FileLock> ownLock(const std::string& path, const std::string& nodeId = "",
                                      const std::string& fileId = "") {
        auto lock = std::make_shared<FileLock>();
        lock->fileId = fileId.empty() ? "r-" + Tavela::Foundation::baseName(path) : fileId;
        lock->tags = std::make_shared<FileLockTags>();
        lock->tags->accountId = "acc";
        lock->tags->name = Tavela::Foundation::baseName(path);
        lock->tags->remotePath = path;
        lock->tags->localPath = local(path);
        lock->tags->nodeId = nodeId;  // empty: released locally only
        manager->addLock(lock);
        return lock;
    }

    TempDir home;
    ScopedEnv homeEnv{"HOME", home.path()};
    fstest::BuilderServices services;
    std::shared_ptr<Tavela::Foundation::SimpleDbSqlite> store;
    std::shared_ptr<Account> account;
    std::shared_ptr<FileLocksManager> manager;
    std::shared_ptr<LocalFilesHandler> handler;
    std::shared_ptr<RemoteFolder> remote;
    std::shared_ptr<FSItem> root;
    std::shared_ptr<AccountFSItem> top;
    std::shared_ptr<FSItem> folder;
    std::string cacheRoot;
};

}  // namespace

TEST_F(LocalFiles, LocalOnlyFilesMergedIntoOnePage) {
    EXPECT_EQ(cacheRoot, handler->cacheRoot());
    remote->names = {"alpha.txt", "beta.txt"};
    write(local("/Acme/docs/report.txt"), "12345");
    write(local("/Acme/docs/zeta.txt"));
    write(local("/Acme/docs/sub/inner.txt"));  // a local subfolder
    write(local("/Acme/docs/.DS_Store"));
    write(local("/Acme/docs/movie.partial"));
    write(local("/Acme/docs/~$report.txt"));
    ListOptions options;
    options.perPage = 25;
    auto page = handler->list(folder, options);
    EXPECT_EQ((std::vector<std::string>{"alpha.txt", "beta.txt", "report.txt", "zeta.txt"}), names(page));
    auto report = std::dynamic_pointer_cast<LocalFSItem>(page[2]);
    ASSERT_TRUE(report);
    EXPECT_EQ("true", report->getProp("is_local"));
    EXPECT_EQ(local("/Acme/docs/report.txt"), report->getProp("local_path"));
    EXPECT_EQ(local("/Acme/docs/report.txt"), report->localPath());
    EXPECT_EQ(services.facade->cache()->getPersistentId("/Acme/docs/report.txt"), report->id());
    EXPECT_EQ(folder->idPath() + ">" + report->id(), report->idPath());
    EXPECT_EQ("/Acme/docs/report.txt", report->path());
    EXPECT_EQ("file", report->type());
    EXPECT_EQ(5u, report->size());
    EXPECT_TRUE(report->isValid());
    EXPECT_TRUE(report->isWritable());
    EXPECT_EQ(19u, report->modTime().size());  // "%Y-%m-%dT%H:%M:%S"
    EXPECT_FALSE(std::dynamic_pointer_cast<LocalFSItem>(page[0]));
    EXPECT_TRUE(options.finished);
}

TEST_F(LocalFiles, LocalOnlyFilesLandOnThePageWhoseBoundsHoldThem) {
    remote->names = {"b", "d", "f"};
    for (const std::string name : {"a", "c", "d", "e", "g", "h"}) write(local("/Acme/docs/" + name));
    struct Case {
        int32_t size;
        std::vector<std::vector<std::string>> pages;
    };
    const std::vector<Case> cases = {
        // "d" is a remote file with a local copy: listed once, as the remote
        // one; "a" sorts before the first remote name and comes with it.
        {1, {{"a", "b"}, {"c", "d"}, {"e", "f", "g", "h"}}},
        {2, {{"a", "b", "c", "d"}, {"e", "f", "g", "h"}}},
        {25, {{"a", "b", "c", "d", "e", "f", "g", "h"}}},
    };
    for (const auto& c : cases) {
        std::vector<std::vector<std::string>> got;
        for (const auto& page : pages(folder, c.size)) got.push_back(names(page));
        EXPECT_EQ(c.pages, got) << "pages of " << c.size;
    }
    // One directory scan per listing, not per page.
    const uint64_t before = handler->scanCount();
    pages(folder, 1);
    EXPECT_EQ(before + 1, handler->scanCount());
}

TEST_F(LocalFiles, RemoteFilesGetTheirLocalCopies) {
    remote->names = {"a.txt", "b.txt"};
    write(local("/Acme/docs/a.txt"));
    ListOptions options;
    auto page = handler->list(folder, options);
    ASSERT_EQ(2u, page.size());
    ASSERT_TRUE(page[0]->hasLocalItem());
    auto copy = page[0]->localItem();
    EXPECT_TRUE(std::dynamic_pointer_cast<LocalFSItem>(copy));
    EXPECT_EQ(services.facade->cache()->getPersistentId("/Acme/docs/a.txt"), copy->id());
    EXPECT_EQ(local("/Acme/docs/a.txt"), page[0]->localPath());
    EXPECT_FALSE(page[1]->hasLocalItem());

    // A checkout item's local item comes from its lock.
    auto lock = ownLock("/Acme/docs/b.txt");
    auto checkouts = std::make_shared<MyCheckoutsFSItem>(root);
    auto checkout = std::make_shared<CheckoutFSItem>(checkouts, lock);
    remote->names = {};
    remote->askedNames.clear();
    auto sameName = std::make_shared<RemoteFolder>();
    handler->setNext(sameName);
    sameName->names = {"b.txt"};
    // The next handler answers with the checkout item itself.
    class Answer : public IFileSystemHandler {
    public:
        explicit Answer(ItemPtr i) : item(std::move(i)) {}
        ItemPtr getItemByName(const ItemPtr&, const std::string&) override { return item; }
        ItemPtr item;
    };
    handler->setNext(std::make_shared<Answer>(checkout));
    write(local("/Acme/docs/b.txt"));
    auto found = handler->getItemByName(checkouts, "b.txt");
    ASSERT_EQ(checkout, found);
    ASSERT_TRUE(found->hasLocalItem());
    EXPECT_EQ(lock->tags->uuid, found->localItem()->id());
    EXPECT_EQ(local("/Acme/docs/b.txt"), found->localItem()->getProp("local_path"));
    EXPECT_TRUE(found->localItem()->isValid());

    // A lock naming a file outside the cache folder gives no local item.
    auto stray = std::make_shared<FileLock>(*lock);
    stray->tags = std::make_shared<FileLockTags>(*lock->tags);
    stray->tags->localPath = home.path() + "/outside.txt";
    auto strayItem = std::make_shared<CheckoutFSItem>(checkouts, stray);
    handler->setNext(std::make_shared<Answer>(strayItem));
    EXPECT_FALSE(handler->getItemByName(checkouts, "b.txt")->hasLocalItem());
}

TEST_F(LocalFiles, LookUpsAndIds) {
    remote->names = {"a.txt"};
    write(local("/Acme/docs/only-here.txt"));
    write(local("/Acme/docs/._meta"));
    write(local("/top-level.txt"));

    EXPECT_FALSE(std::dynamic_pointer_cast<LocalFSItem>(handler->getItemByName(folder, "a.txt")));
    auto onlyHere = handler->getItemByName(folder, "only-here.txt");
    ASSERT_TRUE(std::dynamic_pointer_cast<LocalFSItem>(onlyHere));
    // "._" names are never asked of the server, only found locally.
    remote->askedNames.clear();
    auto meta = handler->getItemByName(folder, "._meta");
    ASSERT_TRUE(meta);
    EXPECT_EQ("true", meta->getProp("is_local"));
    EXPECT_TRUE(remote->askedNames.empty());
    // Under the root there is no local fallback.
    EXPECT_FALSE(handler->getItemByName(root, "top-level.txt"));
    EXPECT_EQ(std::vector<std::string>{"top-level.txt"}, remote->askedNames);

    // Paths go to the next handler; without one there is no answer.
    EXPECT_EQ(folder, handler->getItemByPath(folder, "/"));
    LocalFilesHandler alone;
    EXPECT_FALSE(alone.getItemByPath(folder, "/"));

    // A persistent id of the folder is looked up by its name.
    remote->askedIds.clear();
    auto byId = handler->getItemById(folder, onlyHere->id());
    ASSERT_TRUE(byId);
    EXPECT_EQ("only-here.txt", byId->name());
    // Other ids go to the next handler.
    for (const std::string id : {"abc", "99999999999", "", "123456"}) {
        EXPECT_FALSE(handler->getItemById(folder, id)) << id;
    }
    EXPECT_EQ((std::vector<std::string>{"abc", "99999999999", "", "123456"}), remote->askedIds);
}

TEST_F(LocalFiles, MkdirAndMkfileLocallyAndRemotely) {
    auto made = handler->mkdir(folder, "new");
    EXPECT_TRUE(fs::is_directory(local("/Acme/docs/new")));
    EXPECT_EQ(std::vector<std::string>{"new"}, remote->made);
    // The answer is the look-up: the server does not report it here, so the
    // local folder answers.
    ASSERT_TRUE(made);
    EXPECT_EQ("directory", made->type());
    EXPECT_EQ("true", made->getProp("is_local"));

    write(local("/Acme/docs/keep.txt"), "kept");
    handler->mkfile(folder, "keep.txt");
    std::ifstream in(local("/Acme/docs/keep.txt"));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ("kept", text);  // an existing file keeps its content
    handler->mkfile(folder, "fresh.txt");
    EXPECT_TRUE(fs::is_regular_file(local("/Acme/docs/fresh.txt")));
    EXPECT_EQ((std::vector<std::string>{"new", "keep.txt", "fresh.txt"}), remote->made);

    // Hidden names stay local.
    handler->mkdir(folder, "._scratch");
    EXPECT_TRUE(fs::is_directory(local("/Acme/docs/._scratch")));
    EXPECT_EQ(3u, remote->made.size());
}

TEST_F(LocalFiles, DeletingLocalAndRemoteItemsTogether) {
    remote->names = {"remote.txt"};
    write(local("/Acme/docs/mine.txt"));
    write(local("/Acme/docs/remote.txt"));
    write(local("/Acme/docs/dir/x.txt"));
    ListOptions options;
    auto page = handler->list(folder, options);
    ASSERT_EQ((std::vector<std::string>{"mine.txt", "remote.txt"}), names(page));
    auto dir = handler->getItemByName(folder, "dir");
    ASSERT_TRUE(dir);
    EXPECT_EQ("directory", dir->type());

    handler->del({page[0], page[1], dir});
    EXPECT_FALSE(fs::exists(local("/Acme/docs/mine.txt")));
    EXPECT_FALSE(fs::exists(local("/Acme/docs/remote.txt")));
    EXPECT_FALSE(fs::exists(local("/Acme/docs/dir")));
    ASSERT_EQ(1u, remote->deleted.size());  // only the remote item goes on
    EXPECT_EQ("remote.txt", remote->deleted[0]->name());
}

// The server is asked first. What it refused keeps its copy, the copy's
// edits and the user's check-out; what it deleted loses them. A copy
// checked out for another file of the same name is that file's.
TEST_F(LocalFiles, OnlyWhatTheServerDeletedLosesItsCopyAndCheckout) {
    struct Case {
        const char* name;
        const char* refusal;
        bool twin;           // a sibling of the same name is checked out, not the item
        bool checkedOut;     // the item is the user's check-out
        bool withLocalOnly;  // a local-only file goes in the same delete
        bool copyGone, lockGone, localOnlyGone;
    } cases[] = {
        {"checked out, refused", "500 refused", false, true, true, false, false, false},
        {"checked out, deleted", nullptr, false, true, true, true, true, true},
        {"plain copy, refused", "500 refused", false, false, false, false, false, false},
        {"plain copy, deleted", nullptr, false, false, false, true, true, false},
        {"twin of a checked-out file, deleted", nullptr, true, false, false, false, false, false},
        {"twin of a checked-out file, refused", "500 refused", true, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        remote->refusal = c.refusal;
        remote->deleted.clear();
        remote->names = {"dup.txt"};
        write(local("/Acme/docs/dup.txt"), "EDITED");
        write(local("/Acme/docs/mine.txt"), "MINE");
        // The copy's check-out: the item's own, or its twin's (another id).
        std::shared_ptr<FileLock> lock;
        if (c.checkedOut || c.twin) lock = ownLock("/Acme/docs/dup.txt", "", c.twin ? "r-dup.txt-twin" : "");
        auto item = handler->getItemByName(folder, "dup.txt");
        ASSERT_TRUE(item);
        ASSERT_EQ(bool(lock), bool(item->fileLock()));
        IFileSystemHandler::ItemList chosen{item};
        if (c.withLocalOnly) chosen.push_back(handler->getItemByName(folder, "mine.txt"));
        try {
            handler->del(chosen);
            EXPECT_FALSE(c.refusal) << "the refusal did not reach the caller";
        } catch (const AppError& e) {
            EXPECT_TRUE(c.refusal) << e.what();
        }
        EXPECT_EQ(c.copyGone, !fs::exists(local("/Acme/docs/dup.txt")));
        if (!c.copyGone) {
            std::ifstream in(local("/Acme/docs/dup.txt"));
            EXPECT_EQ("EDITED", std::string(std::istreambuf_iterator<char>(in), {}));
        }
        if (lock) {
            EXPECT_EQ(c.lockGone, !manager->findLockByRemotePath("/Acme/docs/dup.txt"));
        }
        EXPECT_EQ(c.localOnlyGone, !fs::exists(local("/Acme/docs/mine.txt")));
        // Only the chosen remote item reached the server, and only when it
        // let it go.
        EXPECT_EQ(c.refusal ? 0u : 1u, remote->deleted.size());
        for (const auto& gone : remote->deleted) EXPECT_EQ(item, gone);
        if (auto left = manager->findLockByRemotePath("/Acme/docs/dup.txt")) manager->removeLockFromDb(left);
        fs::remove_all(local("/Acme/docs"));
    }
}

// A copy that cannot be deleted once the server deleted its item is the
// caller's error; the items after it keep theirs.
TEST_F(LocalFiles, AFailedLocalDeleteAfterTheServersIsReported) {
    remote->names = {"a.txt", "b.txt"};
    write(local("/Acme/docs/a.txt/inner.txt"));
    write(local("/Acme/docs/b.txt"));
    ListOptions options;
    auto page = handler->list(folder, options);
    // The copy of a.txt is a folder now: a file's delete cannot take it.
    try {
        handler->del(page);
        ADD_FAILURE() << "no error";
    } catch (const AppError& e) {
        EXPECT_NE(0, e.code());
        EXPECT_EQ("Could not delete [" + local("/Acme/docs/a.txt") + "]", e.what());
    }
    EXPECT_EQ(2u, remote->deleted.size());
    EXPECT_TRUE(fs::exists(local("/Acme/docs/b.txt")));  // not reached
}

TEST_F(LocalFiles, OnlyTheUsersOwnLocksAreReleased) {
    remote->names = {"mine.txt", "theirs.txt"};
    write(local("/Acme/docs/mine.txt"));
    ownLock("/Acme/docs/mine.txt");
    // The own lock as the local handler finds it.
    IFileSystemHandler::ItemList page = {handler->getItemByName(folder, "mine.txt"),
                                         handler->getItemByName(folder, "theirs.txt")};
    ASSERT_TRUE(page[0] && page[1]);
    ASSERT_TRUE(page[0]->fileLock());
    EXPECT_FALSE(page[1]->fileLock());
    // The server's lock of another user, as the lock handler attaches it.
    auto theirs = std::make_shared<FileLock>();
    theirs->fileId = "f-theirs";
    theirs->createdById = "u9";
    page[1]->setFileLock(theirs);

    handler->del(page);
    EXPECT_FALSE(manager->findLockByRemotePath("/Acme/docs/mine.txt"));
    EXPECT_TRUE(manager->getLocks().empty());
    EXPECT_EQ(2u, remote->deleted.size());
    EXPECT_EQ(theirs, page[1]->fileLock());  // untouched
}

TEST_F(LocalFiles, MovingLocalCopiesAndLocks) {
    remote->names = {"a.txt"};
    write(local("/Acme/docs/a.txt"), "A");
    write(local("/Acme/docs/local.txt"), "L");
    ownLock("/Acme/docs/a.txt");
    ListOptions options;
    auto page = handler->list(folder, options);
    ASSERT_EQ((std::vector<std::string>{"a.txt", "local.txt"}), names(page));
    page[0] = handler->getItemByName(folder, "a.txt");  // with the user's own lock
    ASSERT_TRUE(page[0] && page[0]->fileLock());

    auto moved = handler->move(page[0], folder, "b.txt");
    EXPECT_EQ(page[0], moved);
    EXPECT_EQ(std::vector<std::string>{"b.txt"}, remote->moved);
    EXPECT_TRUE(fs::exists(local("/Acme/docs/b.txt")));
    EXPECT_FALSE(fs::exists(local("/Acme/docs/a.txt")));
    EXPECT_FALSE(manager->findLockByRemotePath("/Acme/docs/a.txt"));
    auto lock = manager->findLockByRemotePath("/Acme/docs/b.txt");
    ASSERT_TRUE(lock);
    ASSERT_TRUE(page[0]->fileLock() && page[0]->fileLock()->tags);
    EXPECT_EQ("/Acme/docs/b.txt", page[0]->fileLock()->tags->remotePath);
    EXPECT_EQ(local("/Acme/docs/b.txt"), page[0]->fileLock()->tags->localPath);

    // A local-only file: renamed locally, the server never asked.
    auto renamed = handler->move(page[1], folder, "renamed.txt");
    ASSERT_TRUE(std::dynamic_pointer_cast<LocalFSItem>(renamed));
    EXPECT_EQ("/Acme/docs/renamed.txt", renamed->path());
    EXPECT_TRUE(fs::exists(local("/Acme/docs/renamed.txt")));
    EXPECT_EQ(1u, remote->moved.size());

    // A rename that fails (the target folder does not exist locally): none,
    // the server not asked.
    auto elsewhere = remote->make(top, "missing");
    elsewhere->m_type = "directory";
    remote->names = {"b.txt"};
    auto item = handler->getItemByName(folder, "b.txt");
    ASSERT_TRUE(item && item->hasLocalItem());
    EXPECT_FALSE(std::dynamic_pointer_cast<LocalFSItem>(item));
    EXPECT_FALSE(handler->move(item, elsewhere, "b.txt"));
    EXPECT_EQ(1u, remote->moved.size());
    EXPECT_TRUE(fs::exists(local("/Acme/docs/b.txt")));

    // A hidden new name: the item itself, unchanged, nothing remote.
    auto plain = remote->make(folder, "c.txt");
    EXPECT_EQ(plain, handler->move(plain, folder, "c.txt.partial"));
    EXPECT_EQ(1u, remote->moved.size());

    EXPECT_THROW(handler->move(nullptr, folder, "x"), AppError);
    EXPECT_THROW(handler->move(plain, nullptr, "x"), AppError);
}

TEST_F(LocalFiles, NamesThatTryToLeaveTheCacheFolder) {
    const std::string outside = home.path() + "/precious.txt";
    write(outside, "keep me");
    write(home.path() + "/.tavela/precious.txt", "keep me too");

    // A folder whose display path climbs out: no local listing, no local work.
    auto climber = remote->make(top, "..");
    climber->m_path = "/Acme/../../..";
    climber->m_childFileSystem = "node";
    remote->names = {};
    ListOptions options;
    EXPECT_TRUE(handler->list(climber, options).empty());
    EXPECT_EQ("", handler->localPathFor("/Acme/../../../precious.txt"));
    EXPECT_EQ("", handler->localPathFor("/Acme/./x"));
    EXPECT_EQ("", handler->localPathFor("/Acme//x"));
    EXPECT_EQ("", handler->localPathFor("/"));
    EXPECT_EQ(local("/Acme/a b/c.txt"), handler->localPathFor("/Acme/a b/c.txt"));
    EXPECT_EQ("", handler->localPathFor("/Acme/..\\..\\..\\precious.txt"));

    // Names of new folders and files, and package titles.
    for (const std::string name : {"..", "../..", "../../precious.txt", "a/../../../x", "."}) {
        handler->mkdir(folder, name);
        handler->mkfile(folder, name);
        EXPECT_EQ(nullptr, handler->getItemByName(folder, name)) << name;
    }
    EXPECT_FALSE(fs::exists(home.path() + "/x"));
    auto titled = remote->make(folder, "../../../precious.txt");
    titled->m_path = "/Acme/docs/../../../precious.txt";
    remote->names = {};
    handler->del({titled});
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_EQ(1u, remote->deleted.size());  // passed on without local work

    // A local item read back with a local path outside the cache folder.
    auto forged = std::make_shared<LocalFSItem>();
    forged->m_name = "precious.txt";
    forged->m_path = "/Acme/docs/precious.txt";
    forged->m_type = "file";
    forged->setProp("is_local", "true");
    forged->setProp("local_path", outside);
    handler->del({forged});
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_EQ(nullptr, handler->move(forged, folder, "../../../../precious2.txt"));
    EXPECT_TRUE(fs::exists(outside));

    // Moving a real copy to a climbing name: nothing moves, nothing remote.
    write(local("/Acme/docs/real.txt"));
    remote->names = {"real.txt"};
    auto real = handler->getItemByName(folder, "real.txt");
    ASSERT_TRUE(real);
    EXPECT_FALSE(handler->move(real, folder, "../../../../../precious.txt"));
    EXPECT_TRUE(fs::exists(local("/Acme/docs/real.txt")));
    EXPECT_TRUE(remote->moved.empty());
    std::ifstream in(outside);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ("keep me", text);
}
