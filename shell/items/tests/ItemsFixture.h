// What the remote item tests share: a configured extension module whose
// file-system cache lies on disk, the loopback stand-in as the program's
// local API, a tree handler at the head of the file system's chain that
// answers from the tree the test builds and records what it is asked, and
// the prompt and shell records cleared for each test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CoreApi.h"
#include "CoreApiFixture.h"
#include "ExtTestSupport.h"
#include "FSCache.h"
#include "FSItem.h"
#include "FSItemTypes.h"
#include "FileSystem.h"
#include "IFileSystemHandler.h"
#include "ItemIds.h"
#include "ScopedEnv.h"
#include "ShellFileSystem.h"
#include "ShellModule.h"
#include "ShellUtils.h"
#include "StringUtils.h"
#include "com_runtime.h"
#include "com_text.h"
#include "os_process.h"
#include "shell_idlist.h"
#include "shell_scripted.h"
#include "ui_prompts.h"

namespace itemstest {

using ItemPtr = std::shared_ptr<Tavela::FileSystem::FSItem>;

// Fills an item's fields as a handler does.
template <class T = Tavela::FileSystem::FSItem>
std::shared_ptr<T> makeItem(const std::string& id, const std::string& name, const std::string& type,
                            const ItemPtr& parent) {
    auto item = std::make_shared<T>();
    item->m_id = id;
    item->m_name = name;
    item->m_type = type;
    item->m_valid = true;
    item->m_writable = true;
    if (parent) {
        item->m_idPath = parent->idPath() + ">" + id;
        item->m_path = Tavela::Foundation::joinPath(parent->path(), name);
        item->m_accountId = parent->accountId();
    } else {
        item->m_idPath = id;
        item->m_path = "/" + name;
    }
    return item;
}

// Answers listings and look-ups from the children the test gives each
// folder (by id path) and records deletions, folders made and look-ups.
class TreeHandler : public Tavela::FileSystem::IFileSystemHandler {
public:
    void setChildren(const ItemPtr& folder, ItemList children) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_children[folder->idPath()] = std::move(children);
    }
    bool supportsGetItemById() override { return true; }
    bool supportsGetItemByName() override { return true; }
    ItemList list(const ItemPtr& parent, Tavela::FileSystem::ListOptions& options) override {
        std::lock_guard<std::mutex> guard(m_lock);
        ++lists;
        forcedLists += options.forceRefresh ? 1 : 0;
        const auto it = m_children.find(parent->idPath());
        return it == m_children.end() ? ItemList{} : it->second;
    }
    ItemPtr getItemById(const ItemPtr& parent, const std::string& id) override {
        std::lock_guard<std::mutex> guard(m_lock);
        ++lookups;
        for (const auto& child : m_children[parent->idPath()])
            if (child->id() == id) return child;
        return nullptr;
    }
    ItemPtr getItemByName(const ItemPtr& parent, const std::string& name) override {
        std::lock_guard<std::mutex> guard(m_lock);
        ++lookups;
        for (const auto& child : m_children[parent->idPath()])
            if (child->name() == name) return child;
        return nullptr;
    }
    ItemPtr mkdir(const ItemPtr& parent, const std::string& name) override {
        std::lock_guard<std::mutex> guard(m_lock);
        made.push_back(Tavela::Foundation::joinPath(parent->path(), name));
        return nullptr;
    }
    void del(const ItemList& items) override {
        std::lock_guard<std::mutex> guard(m_lock);
        for (const auto& item : items) deleted.push_back(item->idPath());
    }

    int lists = 0;
    int forcedLists = 0;
    int lookups = 0;
    std::vector<std::string> made;
    std::vector<std::string> deleted;

private:
    std::mutex m_lock;
    std::map<std::string, ItemList> m_children;
};

class ItemsFixture : public shelltest::CoreApiFixture {
protected:
    void SetUp() override {
        CoreApiFixture::SetUp();
        // This test's home, not the one the first test of the program cached.
        Tavela::Foundation::detail::resetUserProfileDirCache();
        tvui::Prompts::reset();
        tvshell::ScriptedShell::clearRecords();
        accounts_ = std::make_shared<exttest::MapAccounts>();
        Tavela::Foundation::ServiceLocator::registerInstance<Tavela::FileSystem::AccountProvider>(accounts_);
        std::filesystem::create_directories(dir_.file("root/bin"));
        std::filesystem::create_directories(std::filesystem::path(Didez::dataFilePath()).parent_path());
        module_.setLibraryFile(dir_.file("root/bin/libtvdrive64.so"));
    }
    void TearDown() override {
        tvui::Prompts::reset();
        Tavela::Foundation::detail::resetUserProfileDirCache();
        CoreApiFixture::TearDown();
    }

    // The module set up as in that host program, the tree handler at the
    // head of the chain and the local API client on the test's stand-in.
    void configureIn(const std::string& program) {
        tvos::setCurrentProcessName(program);
        // The last test's local API client, freed with its services, marked
        // the library as unloading: a module would then not configure.
        Didez::setUnloading(false);
        module_.initialize();
        Tavela::Foundation::ServiceLocator::registerInstance<Didez::CoreApi>(
            std::make_shared<Didez::CoreApi>(options()));
        tree_ = std::make_shared<TreeHandler>();
        fileSystem()->addHandler(tree_);
        root_ = fileSystem()->getRoot(Didez::kShellFileSystem);
        // What the set-up itself showed is no test's concern.
        tvui::Prompts::reset();
    }
    std::shared_ptr<Tavela::FileSystem::FileSystem> fileSystem() {
        return Tavela::Foundation::ServiceLocator::resolveNamed<Tavela::FileSystem::FileSystem>();
    }
    // An account below the root of the given app.
    std::shared_ptr<Tavela::FileSystem::AccountFSItem> account(const std::string& id, const std::string& app) {
        auto item = makeItem<Tavela::FileSystem::AccountFSItem>(id, "acc-" + id, "folder", root_);
        item->m_accountId = id;
        item->setProp("app", app);
        return item;
    }
    static std::vector<std::string> promptTexts() {
        std::vector<std::string> texts;
        for (const auto& record : tvui::Prompts::records()) texts.push_back(record.caption + ": " + record.text);
        return texts;
    }

    ScopedEnv home_{"HOME", dir_.file("home")};
    std::shared_ptr<exttest::MapAccounts> accounts_;
    std::shared_ptr<TreeHandler> tree_;
    ItemPtr root_;
    Didez::ShellModule module_;
};

// A new folder object (one reference) and its release.
CShellFolder* makeShellFolder();
void releaseShellFolder(CShellFolder* folder);

// Frees an id list when it goes.
struct IdList {
    explicit IdList(PITEMID_CHILD list) : id(list) {}
    ~IdList() { ILFree(id); }
    IdList(const IdList&) = delete;
    IdList& operator=(const IdList&) = delete;
    PITEMID_CHILD id;
};

}  // namespace itemstest
