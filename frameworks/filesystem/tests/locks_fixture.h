// The lock manager's test frame: a SQLite store on disk, the loopback API
// stand-in as the Files API and the Node server, a tree of items as the
// facade's handler, and a transfer manager the test drives by hand (or an
// upload run on a thread, reading its sources as the program would).
#pragma once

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
#include "Db/JsonDbRecord.h"
#include "Db/SimpleDbSqlite.h"
#include "FileLocksManager.h"
#include "FilesNodeProvider.h"
#include "IHiddenFileFilter.h"
#include "Promise.h"
#include "ScopedEnv.h"
#include "StringUtils.h"
#include "TempDir.h"
#include "TransferBuilder.h"
#include "lock_test_support.h"
#include "node/NodeApi.h"

namespace lockstest {

using namespace Tavela::FileSystem;
using Tavela::Foundation::AppError;
using Tavela::Foundation::ServiceLocator;
using Tavela::Node::V3::FileLock;
using Tavela::Node::V3::FileLockTags;
using Tavela::Testing::ApiStub;
using Tavela::Testing::StubAnswer;
namespace fs = std::filesystem;

class NoHidden : public IHiddenFileFilter {
public:
    bool isHidden(const std::string& name) const override { return name.rfind("~$", 0) == 0; }
};

// Records every start and removal; the test settles or completes transfers
// by hand and sets the phase each one is in (Active unless set), as the
// program's table would answer it.
class RecordingTransfers : public ITransferManager {
public:
    StartResult startTransfer(std::shared_ptr<Tavela::Node::V2::TransferSpecCollection> collection) override {
        std::lock_guard<std::mutex> guard(lock);
        started.push_back(collection);
        if (failStart) throw AppError(500, "the host could not start it");
        StartResult result;
        result.id = "t" + std::to_string(started.size());
        promises.push_back(std::make_shared<Tavela::Foundation::Promise<std::string>>());
        result.future = promises.back()->getFuture();
        return result;
    }
    Phase transferPhase(const std::string& id) override {
        std::lock_guard<std::mutex> guard(lock);
        auto found = phases.find(id);
        return found == phases.end() ? Phase::Active : found->second;
    }
    bool removeTransfer(const std::string& id) override {
        {
            std::lock_guard<std::mutex> guard(lock);
            if (!removable) return false;
            removed.push_back(id);
            phases[id] = Phase::Gone;
        }
        transferRemovedEvent.fire(id);
        return true;
    }
    void setPhase(const std::string& id, Phase phase) {
        std::lock_guard<std::mutex> guard(lock);
        phases[id] = phase;
    }
    // As the program reports a transfer that ended or failed.
    void finished(const std::string& id) {
        setPhase(id, Phase::Finished);
        transferCompletedEvent.fire(id);
    }
    void failed(const std::string& id, Phase after = Phase::Halted) {
        setPhase(id, after);
        transferStatusChangedEvent.fire(id, "failed");
    }
    std::mutex lock;
    std::vector<std::shared_ptr<Tavela::Node::V2::TransferSpecCollection>> started;
    std::vector<std::shared_ptr<Tavela::Foundation::Promise<std::string>>> promises;
    std::map<std::string, Phase> phases;
    std::vector<std::string> removed;
    bool removable = true;
    bool failStart = false;
};

// One upload as the program's transfers run it: on a thread of its own it
// reads the sources' bytes (what the server gets), waits for the test's
// go-ahead, and then reports completion, or failure as the transfer
// manager's status "failed".
class Upload {
public:
    Upload(RecordingTransfers& manager, const std::string& id,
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
                manager.finished(id);
            else
                manager.failed(id);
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

inline StubAnswer locksAnswer(int status, const std::string& body = "{}") {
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

    static inline ApiStub* stub = nullptr;
    TempDir home;
    ScopedEnv homeEnv{"HOME", home.path()};
    fstest::BuilderServices services;
    std::shared_ptr<Tavela::Foundation::SimpleDbSqlite> store;
    std::shared_ptr<TreeHandler> tree;
    std::shared_ptr<FSItem> file;
    std::shared_ptr<RecordingTransfers> transfers;
    std::shared_ptr<FileLocksManager> manager;
};

}  // namespace lockstest
