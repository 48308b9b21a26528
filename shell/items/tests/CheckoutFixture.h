// What the "My Checkouts" tests share: the configured module with its real
// lock store (the lock table in the shared data file on disk), locks with
// local copies under the cache folder, and the namespace framework bound
// through the real folder objects: the root of the namespace and "My
// Checkouts" below it.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "CheckoutItem.h"
#include "FileLocksManager.h"
#include "ItemsFixture.h"
#include "NseModule.h"
#include "OsUtils.h"
#include "ShellFolder.h"
#include "node/FileLock.h"

namespace itemstest {

// The framework's module for the tests: the extension's options and its
// file-system object, as the library's bridge answers them.
class TestNseModule : public CNseModule {
public:
    explicit TestNseModule(Didez::ShellModule& module) : module_(module) {}
    bool getBoolOption(int key) override { return module_.getBoolOption(key); }
    int getIntOption(int key) override { return module_.getIntOption(key); }
    const WCHAR* getTextOption(int key) override { return module_.getTextOption(key); }
    HRESULT CreateFileSystem(PCIDLIST_ABSOLUTE, CNseFileSystem** fileSystem) override {
        *fileSystem = new Didez::ShellFileSystem(0);
        return S_OK;
    }
    HRESULT UpdateRegistryFromResource(UINT, bool, const std::map<std::string, std::string>&) override {
        return E_NOTIMPL;
    }
    UINT CopyCallback(HWND, UINT, UINT, LPCWSTR, DWORD, LPCWSTR, DWORD) override { return 0; }
    std::shared_ptr<CNseContextMenu> CreateContextMenu() override { return nullptr; }

private:
    Didez::ShellModule& module_;
};

class CheckoutFixture : public ItemsFixture {
protected:
    using LockPtr = Didez::CheckoutItem::LockPtr;

    void configure(const std::string& program) {
        // The remote file system registers once per process; each test gets
        // a lock store of its own over its own data file, made when the
        // module first resolves it.
        Tavela::Foundation::ServiceLocator::registerFactory<Tavela::FileSystem::FileLocksManager>(
            false, [](const std::string&) { return std::make_shared<Tavela::FileSystem::FileLocksManager>(); });
        // An earlier test's local API client marked the library as going
        // away when it ended; this test's module is to configure itself.
        Didez::setUnloading(false);
        configureIn(program);
        ASSERT_TRUE(module_.initialized());
        locks_ = Tavela::Foundation::ServiceLocator::resolveNamed<Tavela::FileSystem::FileLocksManager>();
        // The data file is the process's one: the locks of an earlier test
        // are dropped through the store, as a check-in would.
        for (const auto& lock : locks_->getLocks()) locks_->removeLockFromDb(lock);
        tvshell::ScriptedShell::clearRecords();
        NseSetModule(&nseModule_);
    }
    void TearDown() override {
        checkouts_.reset();
        root_folder_.reset();
        NseSetModule(nullptr);
        ItemsFixture::TearDown();
    }

    // A lock on remotePath stored in the lock table; its local copy holds
    // content unless content is null.
    LockPtr addLock(const std::string& uuid, const std::string& remotePath, bool completed = true,
                    const char* content = "local copy") {
        auto lock = std::make_shared<Tavela::Node::V3::FileLock>();
        lock->fileId = "file-" + uuid;
        lock->tags = std::make_shared<Tavela::Node::V3::FileLockTags>();
        lock->tags->uuid = uuid;
        lock->tags->name = std::filesystem::path(remotePath).filename().string();
        lock->tags->remotePath = remotePath;
        lock->tags->localPath = localCopy(remotePath);
        lock->tags->accountId = "acc";
        lock->tags->transferCompleted = completed;
        if (content) {
            std::filesystem::create_directories(std::filesystem::path(localCopy(remotePath)).parent_path());
            std::ofstream(localCopy(remotePath)) << content;
        }
        locks_->addLock(lock);
        return lock;
    }
    std::string localCopy(const std::string& remotePath) const { return locks_->cacheRoot() + remotePath; }
    std::vector<std::string> storedUuids() {
        std::vector<std::string> uuids;
        for (const auto& lock : locks_->getLocks()) uuids.push_back(lock->tags->uuid);
        return uuids;
    }

    // The namespace root's folder and "My Checkouts" bound below it.
    CShellFolder* checkoutsFolder() {
        if (checkouts_) return checkouts_.get();
        PIDLIST_ABSOLUTE rootList = nullptr;
        EXPECT_EQ(S_OK, tvshell::ScriptedShell::parse(Didez::OS::rootParsingName(), &rootList));
        root_folder_ = tvcom::ComPtr<CShellFolder>::adopt(makeShellFolder());
        EXPECT_EQ(S_OK, root_folder_->Initialize(rootList));
        ILFree(rootList);
        IdList id(Didez::CheckoutItem::makeFolderId());
        EXPECT_EQ(S_OK, root_folder_->BindToObject(id.id, nullptr, IID_IShellFolder, checkouts_.putVoid()));
        return checkouts_.get();
    }
    Didez::CheckoutItem* checkoutsItem() {
        return dynamic_cast<Didez::CheckoutItem*>(checkoutsFolder()->GetFolderItem());
    }

    std::shared_ptr<Tavela::FileSystem::FileLocksManager> locks_;
    TestNseModule nseModule_{module_};
    tvcom::ComPtr<CShellFolder> root_folder_;
    tvcom::ComPtr<CShellFolder> checkouts_;
};

}  // namespace itemstest
