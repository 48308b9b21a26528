// The lock manager on a SQLite file, against the loopback API stand-in and a
// recording transfer manager: the lock table and its events, check-out with
// and without download, check-in with its checks, revert, release, move,
// and the cases where server answers or names try to reach outside the
// local cache folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ApiStub.h"
#include "AppError.h"
#include "ChildProcess.h"
#include "Db/JsonDbRecord.h"
#include "Db/SimpleDbSqlite.h"
#include "FileLocksManager.h"
#include "FilesNodeProvider.h"
#include "IHiddenFileFilter.h"
#include "LogCapture.h"
#include "Promise.h"
#include "ScopedEnv.h"
#include "StringUtils.h"
#include "TempDir.h"
#include "TransferBuilder.h"
#include "lock_test_support.h"
#include "node/NodeApi.h"

using namespace Tavela::FileSystem;
using Tavela::Foundation::AppError;
using Tavela::Foundation::ServiceLocator;
using Tavela::Node::V3::FileLock;
using Tavela::Node::V3::FileLockTags;
using Tavela::Testing::ApiStub;
using Tavela::Testing::StubAnswer;
namespace fs = std::filesystem;

namespace {

class NoHidden : public IHiddenFileFilter {
public:
    bool isHidden(const std::string& name) const override { return name.rfind("~$", 0) == 0; }
};

// Records every start; the test settles or completes transfers by hand.
class RecordingTransfers : public ITransferManager {
public:
    StartResult startTransfer(std::shared_ptr<Tavela::Node::V2::TransferSpecCollection> collection) override {
        std::lock_guard<std::mutex> guard(lock);
        started.push_back(collection);
        StartResult result;
        result.id = "t" + std::to_string(started.size());
        promises.push_back(std::make_shared<Tavela::Foundation::Promise<std::string>>());
        result.future = promises.back()->getFuture();
        return result;
    }
    std::mutex lock;
    std::vector<std::shared_ptr<Tavela::Node::V2::TransferSpecCollection>> started;
    std::vector<std::shared_ptr<Tavela::Foundation::Promise<std::string>>> promises;
};

// One upload as the program's transfers run it: on a thread of its own it
// reads the sources' bytes (what the server gets), waits for the test's
// go-ahead, and then reports completion, or failure as the transfer
// manager's status "failed".
class Upload {
public:
    Upload(ITransferManager& manager, const std::string& id,
           const std::shared_ptr<Tavela::Node::V2::TransferSpecCollection>& collection, bool succeed = true) {
        std::vector<std::string> sources;
        for (const auto& path : collection->transferSpecs.at(0)->transferSpec->paths) sources.push_back(path->source);
        std::promise<void> read;
        m_read = read.get_future();
        m_thread = std::thread([this, &manager, id, sources, succeed, read = std::move(read)]() mutable {
            for (const std::string& source : sources) {
                std::ifstream in(source, std::ios::binary);
                received[Tavela::Foundation::baseName(source)] =
                    std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            }
            read.set_value();
            m_finish.get_future().wait();
            if (succeed)
                manager.transferCompletedEvent.fire(id);
            else
                manager.transferStatusChangedEvent.fire(id, "failed");
        });
        m_read.wait();
    }
    ~Upload() { finish(); }
    // Lets the transfer end and waits until its event was handled.
    void finish() {
        if (!m_thread.joinable()) return;
        m_finish.set_value();
        m_thread.join();
    }
    std::map<std::string, std::string> received;  // file name -> bytes read

private:
    std::promise<void> m_finish;
    std::future<void> m_read;
    std::thread m_thread;
};

// The facade's only handler: a tree of items by path, and mkfile.
class TreeHandler : public IFileSystemHandler {
public:
    ItemPtr getItemByPath(const ItemPtr&, const std::string& asked) override {
        // A folder may be asked for with its trailing "/", as path walks allow.
        std::string path = asked;
        if (path.size() > 1 && path.back() == '/') path.pop_back();
        auto found = byPath.find(path);
        return found == byPath.end() ? nullptr : found->second;
    }
    ItemPtr getParent(const ItemPtr& item) override {
        return item ? getItemByPath(nullptr, Tavela::Foundation::parentPath(item->path())) : nullptr;
    }
    ItemPtr mkfile(const ItemPtr& parent, const std::string& name) override {
        if (failMkfile) throw AppError(500, "server refused");
        auto made = add(parent->path() + "/" + name, "new-" + name, "file");
        return made;
    }
    std::shared_ptr<FSItem> add(const std::string& path, const std::string& id, const std::string& type) {
        auto made = fstest::item("root>acc", id, path, "fls", "fls");
        made->m_accountId = "acc";
        made->m_type = type;
        made->m_name = Tavela::Foundation::baseName(path);
        made->setProp("target_node_id", "n1");
        made->setProp("target_id", id);
        made->setProp("parent_target_id", "ws-folder");
        byPath[path] = made;
        return made;
    }
    std::map<std::string, std::shared_ptr<FSItem>> byPath;
    bool failMkfile = false;
};

StubAnswer locksAnswer(int status, const std::string& body = "{}") {
    StubAnswer a;
    a.status = status;
    a.body = body;
    return a;
}

class Locks : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        fstest::registerLockClients();
        stub = new ApiStub();
    }
    static void TearDownTestSuite() {
        delete stub;
        stub = nullptr;
    }

    void SetUp() override {
        stub->clear();
        Tavela::Foundation::detail::resetUserProfileDirCache();
        services.accounts->add("acc", "files.example.test", stub->baseUrl() + "/api");
        store = std::make_shared<Tavela::Foundation::SimpleDbSqlite>(home.path() + "/data.db");
        ServiceLocator::registerInstance<Tavela::Foundation::SimpleDb>(store);
        ServiceLocator::registerInstance<IHiddenFileFilter>(std::make_shared<NoHidden>());
        ServiceLocator::registerInstance<FilesNodeProvider>(std::make_shared<FilesNodeProvider>());
        tree = std::make_shared<TreeHandler>();
        services.facade->addHandler(tree);
        tree->add("/ws", "ws-folder", "folder");
        file = tree->add("/ws/doc.txt", "f1", "file");
        transfers = std::make_shared<RecordingTransfers>();
        ServiceLocator::registerInstance<ITransferManager>(transfers);

        stub->route("GET", "/api/nodes", 200,
                    R"([{"id":"n1","access_key":"ak","url":")" + stub->baseUrl() + R"(/node"}])");
        stub->route("POST", "/api/oauth2/tavela/token", 200, R"({"access_token":"T","expires_in":3600})");
        stub->route("GET", "/api/self", 200, R"({"id":"u1"})");
        stub->route("POST", "/node/files/f1/filelock", 200, R"({"file_id":"f1","created_by_id":"u1"})");
        stub->route("GET", "/node/files/f1/filelock", 200, R"({"file_id":"f1","created_by_id":"u1"})");
        stub->route("DELETE", "/node/files/f1/filelock", 204, "");
        stub->route("REVERT", "/node/files/f1/filelock", 204, "");
        stub->route("GET", "/node/files/ws-folder", 200, R"({"id":"ws-folder","access_level":"edit"})");
        manager = std::make_shared<FileLocksManager>();
    }
    void TearDown() override { Tavela::Foundation::detail::resetUserProfileDirCache(); }

    size_t count(const std::string& method, const std::string& path) {
        size_t n = 0;
        for (const auto& r : stub->requests())
            if (r.method == method && r.path == path) ++n;
        return n;
    }
    std::string local(const std::string& remote) { return manager->cacheRoot() + remote; }
    std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The downloaded check-out of a file of /ws holding text.
    std::shared_ptr<FileLock> checkedOut(const std::string& text, const std::string& remote = "/ws/doc.txt") {
        auto lock = storedLock(remote, true);
        manager->addLock(lock);
        auto item = remote == file->path() ? file : tree->add(remote, "f1", "file");
        item->setFileLock(lock);
        write(local(remote), text);
        return lock;
    }
    // The upload of the n-th transfer started (from 1), run as the program runs it.
    std::unique_ptr<Upload> upload(size_t n, bool succeed = true) {
        return std::make_unique<Upload>(*transfers, "t" + std::to_string(n), transfers->started.at(n - 1), succeed);
    }
    size_t pendingRecords() { return store->list(FileLocksManager::kPendingCollection).size(); }
    void write(const std::string& path, const std::string& text = "data") {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path) << text;
    }
    std::shared_ptr<FileLock> storedLock(const std::string& remote, bool downloaded) {
        auto lock = std::make_shared<FileLock>();
        lock->fileId = "f1";
        lock->tags = std::make_shared<FileLockTags>();
        lock->tags->accountId = "acc";
        lock->tags->name = Tavela::Foundation::baseName(remote);
        lock->tags->remotePath = remote;
        lock->tags->localPath = local(remote);
        lock->tags->nodeId = "n1";
        lock->tags->parentFileId = "ws-folder";
        lock->tags->transferCompleted = downloaded;
        return lock;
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

    static ApiStub* stub;
    TempDir home;
    ScopedEnv homeEnv{"HOME", home.path()};
    fstest::BuilderServices services;
    std::shared_ptr<Tavela::Foundation::SimpleDbSqlite> store;
    std::shared_ptr<TreeHandler> tree;
    std::shared_ptr<FSItem> file;
    std::shared_ptr<RecordingTransfers> transfers;
    std::shared_ptr<FileLocksManager> manager;
};

ApiStub* Locks::stub = nullptr;

}  // namespace

TEST_F(Locks, ToRemotePathInsideOutsideAndLookAlike) {
    const std::string root = manager->cacheRoot();
    EXPECT_EQ(home.path() + "/.tavela/localcache", root);
    EXPECT_EQ("/a/b.txt", manager->toRemotePath(root + "/a/b.txt"));
    for (const std::string& outside :
         {home.path() + "/a/b.txt", root + "2/a.txt", root, root + "/../x.txt", std::string("/etc/passwd")})
        expectAppError([&] { manager->toRemotePath(outside); }, 22, "Path is not in local cache");
}

TEST_F(Locks, StoreEventsAndPrefixOnTheSeparator) {
    std::vector<std::string> added, removed;
    auto a = manager->lockAdded.subscribe([&](std::shared_ptr<FileLock> l) { added.push_back(l->tags->remotePath); });
    auto r =
        manager->lockRemoved.subscribe([&](std::shared_ptr<FileLock> l) { removed.push_back(l->tags->remotePath); });
    EXPECT_TRUE(manager->getLocks().empty());
    for (const std::string p : {"/ws/doc", "/ws/doc/x.txt", "/ws/document.txt"}) manager->addLock(storedLock(p, true));
    EXPECT_EQ(3u, added.size());
    EXPECT_EQ(3u, FileLocksManager().getLocks().size());  // a second manager reads them from the file

    manager->forgetLocksUnder("/ws/doc");
    EXPECT_EQ(2u, removed.size());
    ASSERT_EQ(1u, manager->getLocks().size());
    EXPECT_EQ("/ws/document.txt", manager->getLocks()[0]->tags->remotePath);

    // A lock whose record is gone still leaves the map with its event.
    auto ghost = storedLock("/ws/ghost.txt", true);
    manager->removeLockFromDb(ghost);
    EXPECT_EQ("/ws/ghost.txt", removed.back());
}

TEST_F(Locks, CheckoutDownloadsAndCompletionMarksTheRecord) {
    std::vector<std::string> changed;
    auto c = manager->lockChanged.subscribe([&](std::shared_ptr<FileLock> l) { changed.push_back(l->tags->uuid); });
    CheckoutOptions options;
    options.withDialogs = true;
    options.openAfterDownload = true;
    auto result = manager->checkoutRemoteFile(file, options);
    ASSERT_TRUE(result.lock);
    EXPECT_EQ("t1", result.id);
    EXPECT_EQ(1u, count("POST", "/node/files/f1/filelock"));
    ASSERT_EQ(1u, transfers->started.size());
    auto& wrapper = transfers->started[0]->transferSpecs[0];
    EXPECT_EQ("receive", wrapper->transferSpec->direction);
    EXPECT_EQ("doc.txt", wrapper->transferSpec->paths[0]->source);
    EXPECT_EQ(local("/ws/doc.txt"), wrapper->transferSpec->paths[0]->destination);
    EXPECT_EQ(local("/ws/doc.txt"), wrapper->tavelaConnectSettings->openPath);
    EXPECT_TRUE(wrapper->tavelaConnectSettings->allowDialogs);
    // Written where the lock expects the copy, not below the download folder.
    EXPECT_TRUE(wrapper->tavelaConnectSettings->useAbsoluteDestinationPath);
    EXPECT_EQ(file->fileLock(), result.lock);

    // Check-in before the download completed is refused.
    expectAppError([&] { manager->checkin(result.lock, false); }, 5, "Download has not completed.");

    // A repeated check-out is refused before any server call.
    const size_t before = stub->requests().size();
    expectAppError([&] { manager->checkoutRemoteFile(file, options); }, 0,
                   "Item is already checked out locally. See 'My Checkouts' to view local changes.");
    EXPECT_EQ(before, stub->requests().size());

    transfers->transferCompletedEvent.fire("t1");
    ASSERT_EQ(1u, changed.size());
    EXPECT_TRUE(manager->getLock(result.lock->tags->uuid)->tags->transferCompleted);
}

TEST_F(Locks, ARestartDoesNotStrandThePendingDownload) {
    auto result = manager->checkoutRemoteFile(file, CheckoutOptions());
    ASSERT_EQ("t1", result.id);
    const std::string key = result.lock->tags->uuid;
    // The program restarts; the transfer completes afterwards.
    manager.reset();
    auto restarted = std::make_shared<FileLocksManager>();
    restarted->connectTransferManager();
    transfers->transferCompletedEvent.fire("t1");
    EXPECT_TRUE(restarted->getLock(key)->tags->transferCompleted);
}

TEST_F(Locks, SkipDownloadAndNoTransferManager) {
    CheckoutOptions skip;
    skip.skipDownload = true;
    auto result = manager->checkoutRemoteFile(file, skip);
    EXPECT_TRUE(result.id.empty());
    EXPECT_TRUE(result.future.isReady());
    EXPECT_EQ("", result.future.get());
    EXPECT_TRUE(result.lock->tags->transferCompleted);
    EXPECT_TRUE(transfers->started.empty());

    // Without a transfer manager the lock is stored and the download fails.
    ServiceLocator::registerInstance<ITransferManager>(nullptr);
    auto fresh = std::make_shared<FileLocksManager>();
    auto other = tree->add("/ws/other.txt", "f1", "file");
    auto failed = fresh->checkoutRemoteFile(other, CheckoutOptions());
    EXPECT_FALSE(failed.lock->tags->transferCompleted);
    try {
        failed.future.get();
        ADD_FAILURE();
    } catch (const AppError& e) {
        EXPECT_STREQ("Transfer failed.", e.what());
    }
    EXPECT_TRUE(fresh->findLockByRemotePath("/ws/other.txt"));
}

TEST_F(Locks, CheckinChecksFailClosedAndNothingIsUploaded) {
    struct Case {
        std::string what;
        StubAnswer lockAnswer;
        int code;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"lock gone", locksAnswer(404), 403, "You no longer have a lock on 'doc.txt'"},
        {"server error", locksAnswer(500), 5, "Unable to verify the lock on 'doc.txt'."},
        {"someone else's lock", locksAnswer(200, R"({"file_id":"f1","created_by_id":"u2"})"), 403,
         "You no longer have a lock on 'doc.txt'"},
    };
    auto lock = storedLock("/ws/doc.txt", true);
    manager->addLock(lock);
    for (const Case& c : cases) {
        stub->route("GET", "/node/files/f1/filelock", {c.lockAnswer});
        expectAppError([&] { manager->checkin(lock, false); }, c.code, c.message);
    }
    stub->route("GET", "/node/files/f1/filelock", 200, R"({"file_id":"f1","created_by_id":"u1"})");
    stub->route("GET", "/node/files/ws-folder", 200, R"({"id":"ws-folder","access_level":"view"})");
    expectAppError([&] { manager->checkin(lock, false); }, 5, "You no longer have permission to write to the folder.");
    stub->route("GET", "/node/files/ws-folder", 503, "{}");
    expectAppError([&] { manager->checkin(lock, false); }, 5, "Unable to verify write permission to the folder.");
    EXPECT_TRUE(transfers->started.empty());
    EXPECT_TRUE(manager->findLockByRemotePath("/ws/doc.txt"));
}

TEST_F(Locks, CheckinOfTwoFilesIsOneUploadAndReleasesOnCompletion) {
    auto second = tree->add("/ws/b.txt", "f1", "file");
    auto l1 = storedLock("/ws/doc.txt", true);
    auto l2 = storedLock("/ws/b.txt", true);
    manager->addLock(l1);
    manager->addLock(l2);
    file->setFileLock(l1);
    second->setFileLock(l2);
    write(local("/ws/doc.txt"));
    write(local("/ws/b.txt"));
    manager->checkin({local("/ws/doc.txt"), local("/ws/b.txt")}, false);
    ASSERT_EQ(1u, transfers->started.size());
    auto& wrapper = transfers->started[0]->transferSpecs[0];
    EXPECT_EQ(2u, wrapper->transferSpec->paths.size());
    EXPECT_EQ("send", wrapper->transferSpec->direction);
    // The release deletes the copies, after comparing them; never the transfer.
    EXPECT_FALSE(wrapper->tavelaConnectSettings->deleteUploadFilesOnComplete);
    EXPECT_EQ(2u, manager->getLocks().size());

    transfers->transferCompletedEvent.fire("t1");
    EXPECT_TRUE(manager->getLocks().empty());
    EXPECT_EQ(2u, count("DELETE", "/node/files/f1/filelock"));
    EXPECT_FALSE(fs::exists(local("/ws/doc.txt")));
    EXPECT_FALSE(fs::exists(local("/ws/b.txt")));
}

TEST_F(Locks, RevertOfANewFileAndARefusedRevert) {
    stub->route("POST", "/node/files/new-n.txt/filelock", 200, R"({"file_id":"new-n.txt"})");
    stub->route("REVERT", "/node/files/new-n.txt/filelock", 204, "");
    stub->route("DELETE", "/node/files/new-n.txt", 204, "");
    auto parent = tree->byPath["/ws"];
    auto lock = manager->checkoutNewFile(parent, "n.txt");
    EXPECT_TRUE(lock->tags->isNewFile);
    EXPECT_EQ("new-n.txt", lock->fileId);
    EXPECT_EQ("u1", lock->createdById);
    // A second registration gives the same lock and calls nothing.
    const size_t before = stub->requests().size();
    EXPECT_EQ(lock, manager->checkoutNewFile(parent, "n.txt"));
    EXPECT_EQ(before, stub->requests().size());

    write(local("/ws/n.txt"));
    manager->revert(lock);
    EXPECT_EQ(1u, count("REVERT", "/node/files/new-n.txt/filelock"));
    EXPECT_EQ(1u, count("DELETE", "/node/files/new-n.txt"));
    EXPECT_FALSE(fs::exists(local("/ws/n.txt")));
    EXPECT_FALSE(manager->findLockByRemotePath("/ws/n.txt"));

    // The server refuses: the record and the user's file stay.
    auto kept = storedLock("/ws/doc.txt", true);
    manager->addLock(kept);
    write(local("/ws/doc.txt"));
    stub->route("REVERT", "/node/files/f1/filelock", 500, "{}");
    EXPECT_THROW(manager->revert(kept), AppError);
    EXPECT_TRUE(fs::exists(local("/ws/doc.txt")));
    EXPECT_TRUE(manager->getLock(kept->tags->uuid));
}

TEST_F(Locks, AFailedServerCreationKeepsTheLocalLockAndReportsTheError) {
    tree->failMkfile = true;
    auto parent = tree->byPath["/ws"];
    EXPECT_THROW(manager->checkoutNewFile(parent, "x.txt"), AppError);
    auto lock = manager->findLockByRemotePath("/ws/x.txt");
    ASSERT_TRUE(lock);
    EXPECT_TRUE(lock->tags->isNewFile);
    EXPECT_EQ(36u, lock->fileId.size());  // still its UUID
}

TEST_F(Locks, TwoMovesKeepTheFirstOriginalPath) {
    auto lock = storedLock("/ws/doc.txt", true);
    manager->addLock(lock);
    auto parent = tree->byPath["/ws"];
    manager->move(lock, parent, "renamed.txt");
    manager->move(lock, parent, "again.txt");
    auto stored = manager->getLock(lock->tags->uuid);
    ASSERT_TRUE(stored);
    EXPECT_EQ("/ws/doc.txt", stored->tags->originalPath);
    EXPECT_EQ("/ws/again.txt", stored->tags->remotePath);
    EXPECT_EQ(local("/ws/again.txt"), stored->tags->localPath);
    EXPECT_EQ(1u, manager->getLocks().size());
    EXPECT_TRUE(manager->findLockByRemotePath("/ws/again.txt"));
}

TEST_F(Locks, NamesAndServerTagsCannotReachOutsideTheCache) {
    auto parent = tree->byPath["/ws"];
    const size_t before = stub->requests().size();
    for (const std::string& bad : std::vector<std::string>{"..", ".", "", "a/b", std::string("x\0y", 3)})
        expectAppError([&] { manager->checkoutNewFile(parent, bad); }, 22, "Invalid file name");
    auto escaping = tree->add("/ws/../../outside.txt", "f1", "file");
    expectAppError([&] { manager->checkoutRemoteFile(escaping, CheckoutOptions()); }, 22, "Invalid remote path");
    EXPECT_EQ(before, stub->requests().size());
    EXPECT_TRUE(manager->getLocks().empty());

    // The server's answer names a file outside the cache: it is ignored.
    const std::string victim = home.path() + "/victim.txt";
    write(victim);
    stub->route("POST", "/node/files/f1/filelock", 200,
                R"({"file_id":"f1","created_by_id":"u1","tags":{"local_path":")" + victim +
                    R"(","remote_path":"/../../victim.txt"}})");
    CheckoutOptions skip;
    skip.skipDownload = true;
    auto result = manager->checkoutRemoteFile(file, skip);
    EXPECT_EQ("/ws/doc.txt", result.lock->tags->remotePath);
    EXPECT_EQ(local("/ws/doc.txt"), result.lock->tags->localPath);
    manager->revert(result.lock);
    EXPECT_TRUE(fs::exists(victim));

    // A link inside the cache that points outside is not followed.
    const std::string outsideDir = home.path() + "/elsewhere";
    fs::create_directories(outsideDir);
    write(outsideDir + "/doc.txt");
    fs::create_directories(manager->cacheRoot());
    fs::create_directory_symlink(outsideDir, local("/ln"));
    auto linked = storedLock("/ln/doc.txt", true);
    manager->addLock(linked);
    manager->removeLockedFiles(linked);
    EXPECT_TRUE(fs::exists(outsideDir + "/doc.txt"));
}

TEST_F(Locks, AFailureAfterTheServerLockGivesItBack) {
    // The download cannot be built (the parent's account is unknown): the
    // server lock is released and nothing is stored.
    tree->byPath["/ws"]->m_accountId = "ghost";
    expectAppError([&] { manager->checkoutRemoteFile(file, CheckoutOptions()); }, 22, "Invalid account");
    EXPECT_EQ(1u, count("POST", "/node/files/f1/filelock"));
    EXPECT_EQ(1u, count("DELETE", "/node/files/f1/filelock"));
    EXPECT_TRUE(manager->getLocks().empty());
    EXPECT_FALSE(file->fileLock());
}

// ---- a check-in loses no edit ----

TEST_F(Locks, AnEditSavedDuringTheUploadKeepsTheCopyAndTheLock) {
    std::vector<std::string> told;
    auto sub = manager->checkinFailed.subscribe(
        [&](std::shared_ptr<FileLock> l, std::string message) { told.push_back(l->tags->name + ": " + message); });
    auto lock = checkedOut("EDIT-1");
    manager->checkin(lock, false);
    auto first = upload(1);
    // An editor's autosave after the upload read the file: same length.
    write(local("/ws/doc.txt"), "EDIT-2");
    first->finish();
    EXPECT_EQ("EDIT-1", first->received["doc.txt"]);
    EXPECT_EQ("EDIT-2", read(local("/ws/doc.txt")));
    EXPECT_TRUE(manager->getLock(lock->tags->uuid));
    EXPECT_EQ(0u, count("DELETE", "/node/files/f1/filelock"));
    ASSERT_EQ(1u, told.size());
    EXPECT_EQ(
        "doc.txt: 'doc.txt' changed while it was being checked in. Your changes were kept and the file is still "
        "checked out: check it in again to upload them.",
        told[0]);
    EXPECT_EQ(0u, pendingRecords());

    // Checked in again, unchanged during its upload: released and removed.
    manager->checkin(lock, false);
    auto second = upload(2);
    second->finish();
    EXPECT_EQ("EDIT-2", second->received["doc.txt"]);
    EXPECT_FALSE(fs::exists(local("/ws/doc.txt")));
    EXPECT_FALSE(manager->getLock(lock->tags->uuid));
    EXPECT_EQ(1u, count("DELETE", "/node/files/f1/filelock"));
    EXPECT_EQ(1u, told.size());
}

TEST_F(Locks, ASecondCheckinWhileTheFirstUploadsIsRefusedAndTheNewestEditSurvives) {
    auto lock = checkedOut("EDIT-1");
    manager->checkin(lock, false);
    auto slow = upload(1);
    write(local("/ws/doc.txt"), "EDIT-2-LATEST");
    const std::string refusal = "'doc.txt' is still being checked in. Check it in again once that upload has finished.";
    expectAppError([&] { manager->checkin(lock, false); }, 409, refusal);
    // The list form, as the local API calls it, and a restart in between.
    expectAppError([&] { manager->checkin({local("/ws/doc.txt")}, false); }, 409, refusal);
    manager.reset();
    manager = std::make_shared<FileLocksManager>();
    manager->connectTransferManager();
    expectAppError([&] { manager->checkin(lock, false); }, 409, refusal);
    EXPECT_EQ(1u, transfers->started.size());

    slow->finish();
    EXPECT_EQ("EDIT-1", slow->received["doc.txt"]);
    EXPECT_EQ("EDIT-2-LATEST", read(local("/ws/doc.txt")));
    EXPECT_EQ(0u, count("DELETE", "/node/files/f1/filelock"));
    // Now the newest edit goes up and the release follows it.
    manager->checkin(lock, false);
    auto last = upload(2);
    last->finish();
    EXPECT_EQ("EDIT-2-LATEST", last->received["doc.txt"]);
    EXPECT_FALSE(fs::exists(local("/ws/doc.txt")));
    EXPECT_EQ(1u, count("DELETE", "/node/files/f1/filelock"));
}

TEST_F(Locks, ARevertDuringTheUploadLeavesNothingForItsEnd) {
    std::vector<std::string> told;
    auto sub = manager->checkinFailed.subscribe([&](std::shared_ptr<FileLock>, std::string m) { told.push_back(m); });
    auto lock = checkedOut("EDIT-1");
    manager->checkin(lock, false);
    auto running = upload(1);
    manager->revert(lock);
    // Checked out afresh before the old upload ends: its copy is not touched.
    auto again = checkedOut("NEW-CHECKOUT");
    running->finish();
    EXPECT_TRUE(told.empty());
    EXPECT_EQ(0u, count("DELETE", "/node/files/f1/filelock"));
    EXPECT_EQ("NEW-CHECKOUT", read(local("/ws/doc.txt")));
    EXPECT_TRUE(manager->getLock(again->tags->uuid));
}

TEST_F(Locks, ARefusedCheckinCanBeRepeatedAtOnce) {
    // A check-in that fails its checks, or has no transfer to run, leaves the
    // lock free for the next one.
    auto lock = checkedOut("EDIT-1");
    stub->route("GET", "/node/files/f1/filelock", {locksAnswer(500)});
    expectAppError([&] { manager->checkin(lock, false); }, 5, "Unable to verify the lock on 'doc.txt'.");
    stub->route("GET", "/node/files/f1/filelock", 200, R"({"file_id":"f1","created_by_id":"u1"})");
    ServiceLocator::registerInstance<ITransferManager>(nullptr);
    auto without = std::make_shared<FileLocksManager>();
    without->checkin(lock, false);
    without->checkin(lock, false);
    EXPECT_TRUE(transfers->started.empty());
    without.reset();
    ServiceLocator::registerInstance<ITransferManager>(transfers);
    manager->checkin(lock, false);
    EXPECT_EQ(1u, transfers->started.size());
}

TEST_F(Locks, TwoCheckoutsOfOneFileAtOnceTakeOneLock) {
    stub->route("POST", "/node/files/f1/filelock",
                {StubAnswer{200, R"({"file_id":"f1","created_by_id":"u1"})", {}, 0, false, true}});
    CheckoutOptions skip;
    skip.skipDownload = true;
    std::vector<std::string> outcomes(2);
    const auto checkOut = [&](size_t n) {
        return std::thread([&, n] {
            try {
                manager->checkoutRemoteFile(file, skip);
                outcomes[n] = "ok";
            } catch (const std::exception& e) {
                outcomes[n] = e.what();
            }
        });
    };
    std::thread first = checkOut(0);
    // The first holds the server's answer; the second comes meanwhile.
    EXPECT_TRUE(tvtest::waitFor([&] { return count("POST", "/node/files/f1/filelock") == 1; }));
    std::thread second = checkOut(1);
    // Gives the second the time to pass where today's test stood; the outcome
    // does not depend on it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stub->release();
    first.join();
    second.join();
    EXPECT_EQ("ok", outcomes[0]);
    EXPECT_EQ("Item is already checked out locally. See 'My Checkouts' to view local changes.", outcomes[1]);
    EXPECT_EQ(1u, count("POST", "/node/files/f1/filelock"));
    EXPECT_EQ(1u, manager->getLocks().size());
}

// ---- the pending transfers ----

TEST_F(Locks, ACheckinPendingAtARestartIsFinishedByTheNextRun) {
    struct Case {
        const char* remote;
        const char* editAfterRestart;  // null: none
        bool released;
    };
    const std::vector<Case> cases = {
        {"/ws/unchanged.txt", nullptr, true},
        {"/ws/edited-while-down.txt", "EDIT-2", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.remote);
        auto lock = checkedOut("EDIT-1", c.remote);
        manager->checkin(lock, false);
        const std::string id = "t" + std::to_string(transfers->started.size());
        const size_t releases = count("DELETE", "/node/files/f1/filelock");
        const std::string copy = local(c.remote);
        manager.reset();
        if (c.editAfterRestart) write(copy, c.editAfterRestart);
        manager = std::make_shared<FileLocksManager>();
        manager->connectTransferManager();
        transfers->transferCompletedEvent.fire(id);
        EXPECT_EQ(!c.released, fs::exists(local(c.remote)));
        EXPECT_EQ(!c.released, static_cast<bool>(manager->getLock(lock->tags->uuid)));
        EXPECT_EQ(c.released ? 1u : 0u, count("DELETE", "/node/files/f1/filelock") - releases);
        EXPECT_EQ(0u, pendingRecords());
    }
}

TEST_F(Locks, AFailedOrRemovedTransferLeavesNoPendingEntry) {
    auto lock = checkedOut("EDIT-1");
    manager->checkin(lock, false);
    EXPECT_EQ(1u, pendingRecords());
    upload(1, false)->finish();
    EXPECT_EQ(0u, pendingRecords());
    // The lock and the copy stay; a restart reads nothing back, and the
    // check-in may be repeated.
    EXPECT_EQ("EDIT-1", read(local("/ws/doc.txt")));
    manager.reset();
    manager = std::make_shared<FileLocksManager>();
    manager->connectTransferManager();
    manager->checkin(lock, false);
    upload(2)->finish();
    EXPECT_EQ(0u, pendingRecords());
    EXPECT_FALSE(manager->getLock(lock->tags->uuid));

    // A check-in whose transfer the user removes: the lock is free again.
    auto second = checkedOut("EDIT-1");
    manager->checkin(second, false);
    transfers->transferRemovedEvent.fire("t3");
    EXPECT_EQ(0u, pendingRecords());
    manager->checkin(second, false);
    EXPECT_EQ(4u, transfers->started.size());

    // A failed download too.
    auto other = tree->add("/ws/other.txt", "f1", "file");
    auto result = manager->checkoutRemoteFile(other, CheckoutOptions());
    EXPECT_EQ(2u, pendingRecords());
    transfers->transferStatusChangedEvent.fire(result.id, "failed");
    EXPECT_EQ(1u, pendingRecords());
    EXPECT_FALSE(manager->getLock(result.lock->tags->uuid)->tags->transferCompleted);
}

TEST_F(Locks, ATransferThatFailsAndIsRetriedStillFinishes) {
    // The program retries a failed transfer under its id.
    auto lock = checkedOut("EDIT-1");
    manager->checkin(lock, false);
    transfers->transferStatusChangedEvent.fire("t1", "failed");
    transfers->transferCompletedEvent.fire("t1");
    EXPECT_FALSE(manager->getLock(lock->tags->uuid));
    EXPECT_FALSE(fs::exists(local("/ws/doc.txt")));

    auto result = manager->checkoutRemoteFile(file, CheckoutOptions());
    transfers->transferStatusChangedEvent.fire(result.id, "failed");
    transfers->transferCompletedEvent.fire(result.id);
    EXPECT_TRUE(manager->getLock(result.lock->tags->uuid)->tags->transferCompleted);
    EXPECT_EQ(0u, pendingRecords());
}

TEST_F(Locks, AReleaseTheServerRefusesAfterTheUploadIsToldToTheUser) {
    std::vector<std::string> told;
    auto sub = manager->checkinFailed.subscribe(
        [&](std::shared_ptr<FileLock>, std::string message) { told.push_back(message); });
    auto lock = checkedOut("EDIT-1");
    stub->route("DELETE", "/node/files/f1/filelock", 500, "{}");
    manager->checkin(lock, false);
    upload(1)->finish();
    ASSERT_EQ(1u, told.size());
    EXPECT_EQ("The server did not release the lock on 'doc.txt'. The file was uploaded and is still checked out.",
              told[0]);
    EXPECT_TRUE(manager->getLock(lock->tags->uuid));
    EXPECT_EQ("EDIT-1", read(local("/ws/doc.txt")));
}

TEST_F(Locks, PendingEntriesAreKnownTypes) {
    LogCapture trace(2, 1);
    auto lock = checkedOut("EDIT-1");
    manager->checkin(lock, false);
    manager->checkoutRemoteFile(tree->add("/ws/other.txt", "f1", "file"), CheckoutOptions());
    FileLocksManager restarted;
    EXPECT_EQ(0, trace.Count("Type is not registered with SerializationRegistry")) << trace.Text();
}
