// Benchmark of the remote items, run by hand:
//   build/shell/items/bench/tvdrive_items_bench [items]
// 1. GenerateChild + GetProperty(name) + GetDisplayNameOf(in folder) over
//    N account items of the namespace root (default 10,000), the accounts
//    answered by a handler at the head of the file system's chain from a
//    hash map; beside one mutex-guarded hash-map look-up per item.
// 2. createNewFolder when "New Folder" and every numbered candidate up to
//    9998 are cached (9,997 cache look-ups, then the error), beside 9,997
//    hash-map look-ups.
// 3. My Checkouts' GetChild for every child by its unique name with 10, 100
//    and 1,000 locks in the lock table, once with distinct names and once
//    with one name for all (the suffix search), beside look-ups in an
//    in-memory map of the same names.
// Runs in a temporary home and data folder of its own.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "Account.h"
#include "AppError.h"
#include "BenchHome.h"
#include "CheckoutItem.h"
#include "FSCache.h"
#include "FSItem.h"
#include "FSItemTypes.h"
#include "FileLocksManager.h"
#include "FileSystem.h"
#include "IFileSystemHandler.h"
#include "ItemIds.h"
#include "NdBaseItem.h"
#include "RootItem.h"
#include "ServiceContainer.h"
#include "ShellFileSystem.h"
#include "ShellModule.h"
#include "ShellUtils.h"
#include "StringUtils.h"
#include "com_runtime.h"
#include "com_text.h"
#include "node/FileLock.h"
#include "shell_idlist.h"
#include "shell_prop.h"

namespace {

using Tavela::FileSystem::FSItem;
using ItemPtr = std::shared_ptr<FSItem>;
using shellbench::Clock;
using shellbench::msSince;

// The accounts by id, as a caching handler would hold them.
class MapHandler : public Tavela::FileSystem::IFileSystemHandler {
public:
    bool supportsGetItemById() override { return true; }
    ItemPtr getItemById(const ItemPtr&, const std::string& id) override {
        std::lock_guard<std::mutex> guard(lock);
        const auto it = items.find(id);
        return it == items.end() ? nullptr : it->second;
    }
    std::mutex lock;
    std::unordered_map<std::string, ItemPtr> items;
};

ItemPtr makeItem(const std::string& id, const std::string& name, const ItemPtr& parent, bool account) {
    ItemPtr item = account ? std::make_shared<Tavela::FileSystem::AccountFSItem>() : std::make_shared<FSItem>();
    item->m_id = id;
    item->m_name = name;
    item->m_type = "folder";
    item->m_valid = true;
    item->m_idPath = parent->idPath() + ">" + id;
    item->m_path = Tavela::Foundation::joinPath(parent->path(), name);
    return item;
}

class Folder : public Didez::NdBaseItem {
public:
    explicit Folder(ItemPtr item) : NdBaseItem(nullptr, nullptr, nullptr, FALSE, std::move(item)) {}
    BYTE GetItemType() override { return 0xC2; }
};

// GetChild of every child by its unique name with count locks stored (the
// table emptied first), beside the same look-ups in an in-memory map.
void benchCheckouts(Tavela::FileSystem::FileLocksManager& locks, int count, bool oneName) {
    for (const auto& lock : locks.getLocks()) locks.removeLockFromDb(lock);
    std::map<std::string, std::string> names;
    for (int i = 0; i < count; ++i) {
        auto lock = std::make_shared<Tavela::Node::V3::FileLock>();
        lock->tags = std::make_shared<Tavela::Node::V3::FileLockTags>();
        lock->tags->uuid = "lock-" + std::to_string(i);
        lock->tags->name = oneName ? std::string("a.txt") : "file-" + std::to_string(i) + ".txt";
        lock->tags->remotePath = "/acc/w" + std::to_string(i) + "/" + lock->tags->name;
        locks.addLock(lock);
        // The name the folder gives it (the suffix search's answer).
        std::string name = lock->tags->name;
        for (int n = 2; names.count(name) && n <= 999; ++n) name = lock->tags->name + " (" + std::to_string(n) + ")";
        names.emplace(name, lock->tags->uuid);
    }
    PITEMID_CHILD id = Didez::CheckoutItem::makeFolderId();
    Didez::CheckoutItem folder(nullptr, nullptr, id, TRUE);
    std::vector<std::u16string> wanted;
    for (const auto& entry : names) wanted.push_back(tvcom::utf8ToUtf16(entry.first));
    size_t found = 0;
    auto start = Clock::now();
    for (const auto& name : wanted) {
        CNseItem* child = nullptr;
        if (folder.GetChild(name.c_str(), SHGDN_FORPARSING, &child) == S_OK) ++found;
        delete child;
    }
    const double childMs = msSince(start);
    size_t mapped = 0;
    start = Clock::now();
    for (const auto& name : wanted) mapped += names.count(tvcom::utf16ToUtf8(name));
    const double mapMs = msSince(start);
    std::printf("checkouts: %5d locks (%s): GetChild of %zu children: %10.2f ms (%8.3f ms/call, %zu found)\n", count,
                oneName ? "one name  " : "distinct  ", wanted.size(), childMs, childMs / wanted.size(), found);
    std::printf("reference: %5d in-memory map look-ups: %.4f ms (%zu found)\n", static_cast<int>(wanted.size()), mapMs,
                mapped);
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    const std::string base = shellbench::makeBenchHome("tvdrive_items_bench");
    if (base.empty()) return 1;
    Tavela::Foundation::ServiceLocator::registerInstance<Tavela::FileSystem::AccountProvider>(
        std::make_shared<shellbench::NoAccounts>());
    {
        Didez::ShellModule module;
        module.setLibraryFile(base + "/root/bin/libtvdrive64.so");
        module.initialize();
        auto fileSystem = Tavela::Foundation::ServiceLocator::resolveNamed<Tavela::FileSystem::FileSystem>();
        auto handler = std::make_shared<MapHandler>();
        fileSystem->addHandler(handler);
        const ItemPtr root = fileSystem->getRoot(Didez::kShellFileSystem);
        std::vector<PITEMID_CHILD> ids;
        for (int i = 0; i < count; ++i) {
            const std::string id = "account-" + std::to_string(i);
            ItemPtr item = makeItem(id, "Account " + std::to_string(i), root, true);
            item->setProp("app", "node");
            handler->items[id] = item;
            ids.push_back(Didez::makeTextItemId(Didez::kKindNodeAccount, id));
        }

        Didez::RootItem rootItem(nullptr, Didez::kShellFileSystem);
        size_t answered = 0;
        auto start = Clock::now();
        for (PITEMID_CHILD id : ids) {
            CNseItem* item = rootItem.GenerateChild(nullptr, nullptr, id, FALSE);
            if (!item) continue;
            PROPVARIANT value;
            PropVariantInit(&value);
            if (SUCCEEDED(item->GetProperty(PKEY_ItemNameDisplay, &value))) ++answered;
            PropVariantClear(&value);
            LPWSTR name = nullptr;
            if (SUCCEEDED(item->GetDisplayNameOf(SHGDN_INFOLDER, &name))) ++answered;
            CoTaskMemFree(name);
            delete item;
        }
        const double itemsMs = msSince(start);

        std::mutex lock;
        size_t found = 0;
        start = Clock::now();
        for (int i = 0; i < count; ++i) {
            std::lock_guard<std::mutex> guard(lock);
            found += handler->items.count("account-" + std::to_string(i));
        }
        const double mapMs = msSince(start);
        std::printf("items: %d GenerateChild+GetProperty+GetDisplayNameOf: %.2f ms (%.2f us/item, %zu answers)\n",
                    count, itemsMs, itemsMs * 1000.0 / count, answered);
        std::printf("reference: %d mutex-guarded unordered_map look-ups: %.2f ms (%.3f us/item, %zu found)\n", count,
                    mapMs, mapMs * 1000.0 / count, found);
        for (PITEMID_CHILD id : ids) ILFree(id);

        // Every candidate name cached: the worst case of a new folder.
        const ItemPtr folder = makeItem("folder", "folder", root, false);
        auto cache = fileSystem->cache();
        cache->addItem(folder);
        std::unordered_map<std::string, int> names;
        cache->addItem(makeItem("nf", "New Folder", folder, false));
        names["New Folder"] = 1;
        for (int n = 2; n <= 9998; ++n) {
            const std::string name = "New Folder (" + std::to_string(n) + ")";
            cache->addItem(makeItem("nf" + std::to_string(n), name, folder, false));
            names[name] = n;
        }
        Folder item(folder);
        start = Clock::now();
        bool refused = false;
        try {
            (void)item.createNewFolder();
        } catch (const Tavela::Foundation::AppError&) {
            refused = true;
        }
        const double folderMs = msSince(start);
        start = Clock::now();
        found = 0;
        for (int n = 2; n <= 9998; ++n) found += names.count("New Folder (" + std::to_string(n) + ")");
        const double namesMs = msSince(start);
        std::printf("createNewFolder worst case (9,997 cache look-ups, refused=%s): %.2f ms\n", refused ? "yes" : "no",
                    folderMs);
        std::printf("reference: 9,997 unordered_map look-ups: %.3f ms (%zu found)\n", namesMs, found);

        auto locks = Tavela::Foundation::ServiceLocator::resolveNamed<Tavela::FileSystem::FileLocksManager>();
        for (bool oneName : {false, true})
            for (int locksCount : {10, 100, 1000}) benchCheckouts(*locks, locksCount, oneName);
    }
    std::filesystem::remove_all(base);
    return 0;
}
