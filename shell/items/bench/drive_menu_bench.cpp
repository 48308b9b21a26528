// Benchmark of the remote items' context menu, run by hand:
//   build/shell/items/bench/tvdrive_items_menu_bench [items] [rounds]
// Microseconds per menu (made for the selection, then QueryContextMenu)
// with N selected files (default 1000), beside, in the same run, resolving
// the same N child ids through the folder object alone (what any command on
// that selection pays) and N mutex-guarded look-ups in the ordered map the
// folder's children are kept in.
// Runs in a temporary home and data folder of its own.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Account.h"
#include "BenchHome.h"
#include "DriveContextMenu.h"
#include "FSItem.h"
#include "ItemIds.h"
#include "MenuFolder.h"
#include "NdBaseItem.h"
#include "NseModule.h"
#include "ServiceContainer.h"
#include "ShellFolder.h"
#include "ShellModule.h"
#include "ShellUtils.h"
#include "com_runtime.h"
#include "shell_idlist.h"

namespace {

using Tavela::FileSystem::FSItem;
using ItemPtr = std::shared_ptr<FSItem>;
using Clock = std::chrono::steady_clock;

class File : public FSItem {
public:
    bool isFolder() const override { return false; }
};

ItemPtr makeFile(const std::string& id, const std::string& accountId) {
    auto item = std::make_shared<File>();
    item->m_id = id;
    item->m_name = id + ".txt";
    item->m_type = "file";
    item->m_path = "/acc/docs/" + item->m_name;
    item->m_idPath = "acc>docs>" + id;
    item->m_accountId = accountId;
    item->m_finegrainAccess = true;
    item->m_accessLevels = {"read", "write", "delete", "rename"};
    item->setSupportsFileLocks(true);
    return item;
}

double usSince(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 20;
    if (count <= 0 || rounds <= 0) return 2;
    const std::string base = shellbench::makeBenchHome("tvdrive_items_menu_bench");
    if (base.empty()) return 1;
    Tavela::Foundation::ServiceLocator::registerInstance<Tavela::FileSystem::AccountProvider>(
        std::make_shared<shellbench::NoAccounts>());
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    {
        Didez::ShellModule module;
        module.setLibraryFile(base + "/root/bin/libtvdrive64.so");
        module.initialize();
        menutest::FolderModule folders;
        folders.folderItem = makeFile("docs", "acc");
        std::vector<PITEMID_CHILD> ids;
        for (int i = 0; i < count; ++i) {
            const std::string id = "f" + std::to_string(i);
            folders.children.byId[id] = makeFile(id, "acc");
            ids.push_back(Didez::makeTextItemId(menutest::kKindChild, id));
        }
        NseSetModule(&folders);
        PIDLIST_ABSOLUTE root = Didez::makeTextItemId(Didez::kKindNodeAccount, "bench");
        auto* folder = new CShellFolder();
        if (FAILED(folder->Initialize(root))) return 1;
        const std::vector<PCUITEMID_CHILD> selection(ids.begin(), ids.end());

        long commands = 0;
        auto start = Clock::now();
        for (int r = 0; r < rounds; ++r) {
            auto menu =
                Didez::DriveContextMenu::create(nullptr, folder, static_cast<UINT>(selection.size()), selection.data());
            HMENU shown = CreatePopupMenu();
            commands += menu->QueryContextMenu(shown, 0, 100, 0x7FFF, CMF_NORMAL) & 0xFFFF;
            DestroyMenu(shown);
        }
        const double menuUs = usSince(start) / rounds;

        // The menu alone, its selection (and its data object) made once.
        auto kept =
            Didez::DriveContextMenu::create(nullptr, folder, static_cast<UINT>(selection.size()), selection.data());
        start = Clock::now();
        for (int r = 0; r < rounds; ++r) {
            HMENU shown = CreatePopupMenu();
            commands += kept->QueryContextMenu(shown, 0, 100, 0x7FFF, CMF_NORMAL) & 0xFFFF;
            DestroyMenu(shown);
        }
        const double queryUs = usSince(start) / rounds;

        size_t resolved = 0;
        start = Clock::now();
        for (int r = 0; r < rounds; ++r)
            for (PCUITEMID_CHILD id : selection) resolved += folder->ChildFor(id) ? 1 : 0;
        const double childUs = usSince(start) / rounds;

        std::mutex lock;
        size_t found = 0;
        start = Clock::now();
        for (int r = 0; r < rounds; ++r) {
            for (int i = 0; i < count; ++i) {
                std::lock_guard<std::mutex> guard(lock);
                found += folders.children.byId.count("f" + std::to_string(i));
            }
        }
        const double mapUs = usSince(start) / rounds;
        std::printf("menu for %d selected files (made + QueryContextMenu): %.1f us (%ld commands in all)\n", count,
                    menuUs, commands);
        std::printf("of which QueryContextMenu alone: %.1f us\n", queryUs);
        std::printf("reference: the same %d ids resolved through the folder object: %.1f us (%zu items)\n", count,
                    childUs, resolved / static_cast<size_t>(rounds));
        std::printf("reference: %d mutex-guarded map look-ups: %.1f us (%zu found)\n", count, mapUs,
                    found / static_cast<size_t>(rounds));
        folder->Release();
        ILFree(root);
        NseSetModule(nullptr);
        for (PITEMID_CHILD id : ids) ILFree(id);
    }
    CoUninitialize();
    std::filesystem::remove_all(base);
    return 0;
}
