// Benchmark of a Node folder's listing, run by hand:
//   build/shell/items/bench/tvdrive_items_node_bench [children]
// A folder of N cached children (default 10,000) is enumerated through the
// Node folder item (pages of 1,000 through the whole handler chain: local
// files, cache, locks, routing) until the listing ends; ids per second,
// beside reading the same children straight from the file-system cache in
// windows of 1,000 and making one text id for each in the same run.
// Runs in a temporary home and data folder of its own.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "BenchHome.h"
#include "CoreApi.h"
#include "DataFile.h"
#include "EnumIDList.h"
#include "ExtTestSupport.h"
#include "FSCache.h"
#include "FSItem.h"
#include "FileSystem.h"
#include "ItemIds.h"
#include "NdItems.h"
#include "ServiceContainer.h"
#include "ShellFileSystem.h"
#include "ShellModule.h"
#include "ShellUtils.h"
#include "StringUtils.h"
#include "shell_idlist.h"

namespace {

using Tavela::FileSystem::FSItem;
using ItemPtr = std::shared_ptr<FSItem>;
using shellbench::Clock;
using shellbench::msSince;

size_t g_listed = 0;

BOOL count(CEnumIDList*, PITEMID_CHILD id) {
    ++g_listed;
    ILFree(id);
    return TRUE;
}

ItemPtr makeItem(const std::string& id, const std::string& name, const std::string& type, const ItemPtr& parent) {
    auto item = std::make_shared<FSItem>();
    item->m_id = id;
    item->m_name = name;
    item->m_type = type;
    item->m_valid = true;
    item->m_childFileSystem = "node";
    item->m_parentFileSystem = "node";
    item->m_idPath = parent->idPath() + ">" + id;
    item->m_path = Tavela::Foundation::joinPath(parent->path(), name);
    return item;
}

}  // namespace

int main(int argc, char** argv) {
    const int children = argc > 1 ? std::atoi(argv[1]) : 10000;
    const std::string base = shellbench::makeBenchHome("tvdrive_items_node_bench");
    if (base.empty()) return 1;
    // The folder limit above the folder's size, so the whole folder is listed.
    const std::string settings = R"({"version": 2, "fs.list.limit": )" + std::to_string(children + 1) + "}";
    if (!shelltest::writeTable(Didez::dataFilePath(), "settings", {{"user", settings.c_str()}})) return 1;
    Tavela::Foundation::ServiceLocator::registerInstance<Tavela::FileSystem::AccountProvider>(
        std::make_shared<exttest::MapAccounts>());
    {
        Didez::ShellModule module;
        module.setLibraryFile(base + "/root/bin/libtvdrive64.so");
        module.initialize();
        Didez::CoreApi::Options options;
        options.libraryFile = base + "/root/bin/libtvdrive64.so";
        Tavela::Foundation::ServiceLocator::registerInstance<Didez::CoreApi>(std::make_shared<Didez::CoreApi>(options));
        auto fileSystem = Tavela::Foundation::ServiceLocator::resolveNamed<Tavela::FileSystem::FileSystem>();
        auto cache = fileSystem->cache();
        const ItemPtr root = fileSystem->getRoot(Didez::kShellFileSystem);
        const ItemPtr folder = makeItem("folder", "folder", "directory", root);
        cache->addItem(folder);
        for (int i = 0; i < children; ++i) {
            const ItemPtr child = makeItem("c" + std::to_string(i), "file " + std::to_string(i), "file", folder);
            cache->addItem(child);
            cache->addChild(folder->idPath(), child->id());
        }
        cache->getState(folder->idPath())->expectedCachedChildren = children;

        Didez::NdFolderItem item(nullptr, nullptr, nullptr, FALSE, folder);
        CEnumIDList* context = CEnumIDList::Create();
        auto start = Clock::now();
        int passes = 0;
        for (; passes < children; ++passes) {
            const size_t before = g_listed;
            if (FAILED(item.EnumChildren(nullptr, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS, context, count))) break;
            if (g_listed == before) break;
        }
        const double listMs = msSince(start);
        context->Release();

        size_t made = 0;
        start = Clock::now();
        for (int first = 0; first < children; first += Didez::kNodeListPageSize) {
            for (const ItemPtr& child : cache->getChildWindow(folder->idPath(), static_cast<size_t>(first),
                                                              static_cast<size_t>(Didez::kNodeListPageSize))) {
                PITEMID_CHILD id = Didez::makeTextItemId(Didez::kKindNodeFile, child->id());
                made += id ? 1 : 0;
                ILFree(id);
            }
        }
        const double rawMs = msSince(start);
        std::printf("Node folder of %d cached children: %zu ids in %d passes, %.2f ms (%.0f ids/s)\n", children,
                    g_listed, passes, listMs, g_listed * 1000.0 / listMs);
        std::printf("reference: cache windows of %d and one text id each: %zu ids, %.2f ms (%.0f ids/s)\n",
                    Didez::kNodeListPageSize, made, rawMs, made * 1000.0 / rawMs);
    }
    std::filesystem::remove_all(base);
    return 0;
}
