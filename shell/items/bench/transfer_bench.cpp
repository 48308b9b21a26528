// Benchmark of copying remote items, run by hand:
//   build/shell/items/bench/tvdrive_items_transfer_bench [items] [runs]
// FillDataObject of N selected items (default 1,000; ids to items, the
// download request built, written as JSON, sealed, saved in the copy-hook
// file and set on a data object), beside a RapidJSON write of the same
// request plus a file write of the same bytes, in the same run.
// Runs in a temporary home and data folder of its own.
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Account.h"
#include "BaseItem.h"
#include "BenchHome.h"
#include "DataObject.h"
#include "FSItem.h"
#include "FSItemTypes.h"
#include "ItemIds.h"
#include "ServiceContainer.h"
#include "ShellModule.h"
#include "ShellUtils.h"
#include "StringUtils.h"
#include "TransferBuilder.h"
#include "shell_clipboard.h"
#include "shell_idlist.h"

namespace {

using Tavela::FileSystem::FSItem;
using ItemPtr = std::shared_ptr<FSItem>;
using Clock = std::chrono::steady_clock;
// Items carry this file-system name and the transfer builder factory below answers only to it; the
// two must agree.
constexpr char kFs[] = "bench";

// Serves a single account whose id "a1" is the one makeItem writes into each item. Tokens,
// passwords and storage address are empty.
class OneAccount : public Tavela::FileSystem::AccountProvider {
public:
    OneAccount() : m_account(std::make_shared<Tavela::FileSystem::Account>()) { m_account->id = "a1"; }
    std::vector<std::shared_ptr<Tavela::FileSystem::Account>> getAccounts() override { return {m_account}; }
    // An id other than "a1" gives a null pointer.
    std::shared_ptr<Tavela::FileSystem::Account> getAccount(const std::string& id) override {
        return id == m_account->id ? m_account : nullptr;
    }
    std::string getBearerToken(const std::string&) override { return {}; }
    std::string getPassword(const std::string&) override { return {}; }
    std::string getStoragePassword(const std::string&) override { return {}; }
    std::string getStorageUrl(const std::string&) override { return {}; }
    void reload() override {}

private:
    std::shared_ptr<Tavela::FileSystem::Account> m_account;
};

// A folder whose children are made from the names in their ids.
class Folder : public Didez::BaseItem {
public:
    // The children map is borrowed, not copied, so it must outlive the folder. Items made by
    // GenerateChild get a null map and therefore have no children of their own.
    Folder(ItemPtr item, const std::map<std::string, ItemPtr>* children, PCITEMID_CHILD id = nullptr, BOOL owns = FALSE)
        : BaseItem(nullptr, nullptr, id, owns, std::move(item)), m_children(children) {}
    // The same kind byte that main puts into the children's text ids.
    BYTE GetItemType() override { return 0xC3; }
    // Turns an id back into an item: the name is read out of the id and looked up in the map. No
    // map, an unreadable id or an unknown name gives null. The id and its ownership flag are
    // handed on to the new item.
    CNseItem* GenerateChild(CShellFolder*, PCUIDLIST_RELATIVE, PCITEMID_CHILD id, BOOL owns) override {
        BYTE kind = 0;
        std::string name;
        if (!m_children || !Didez::readTextItemId(id, &kind, &name)) return nullptr;
        const auto it = m_children->find(name);
        return it == m_children->end() ? nullptr : new Folder(it->second, nullptr, id, owns);
    }

private:
    const std::map<std::string, ItemPtr>* m_children;
};

// Without a parent the item is a root, so "f1" named "folder" has id path "f1" and path "/folder";
// its child "c0" then gets the id path "f1>c0". The parent must be made first, since both paths
// are derived from it.
ItemPtr makeItem(const std::string& id, const std::string& name, const std::string& type, const ItemPtr& parent) {
    auto item = std::make_shared<Tavela::FileSystem::NodeFSItem>();
    item->m_id = id;
    item->m_name = name;
    item->m_type = type;
    item->m_valid = true;
    item->m_writable = true;
    item->m_accountId = "a1";
    item->m_parentFileSystem = kFs;
    item->m_childFileSystem = kFs;
    item->m_idPath = parent ? parent->idPath() + ">" + id : id;
    item->m_path = parent ? Tavela::Foundation::joinPath(parent->path(), name) : "/" + name;
    return item;
}

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 20;
    // atoi gives 0 for text that is not a number, so such arguments end here too; below this point
    // the divisions by runs have a positive divisor.
    if (count <= 0 || runs <= 0) return 2;
    const std::string base = shellbench::makeBenchHome("tvdrive_items_transfer_bench");
    if (base.empty()) return 1;
    Tavela::Foundation::ServiceLocator::registerInstance<Tavela::FileSystem::AccountProvider>(
        std::make_shared<OneAccount>());
    int status = 0;
    {
        // The inner scope destroys the module, the items and the open objects before the temporary
        // folder is removed at the end.
        Didez::ShellModule module;
        module.setLibraryFile(base + "/root/bin/libtvdrive64.so");
        module.initialize();
        // Builders are looked up by file-system name; names other than kFs get null.
        Tavela::Foundation::ServiceLocator::registerFactory<Tavela::FileSystem::TransferBuilder>(
            true, [](const std::string& name) -> std::shared_ptr<Tavela::FileSystem::TransferBuilder> {
                if (name == kFs) return std::make_shared<Tavela::FileSystem::TransferBuilder>();
                return nullptr;
            });
        const ItemPtr folder = makeItem("f1", "folder", "folder", nullptr);
        // Keyed by the same name that is stored in each child's id, which is how GenerateChild
        // finds the item for an id.
        std::map<std::string, ItemPtr> children;
        // These ids belong to main and are used again in each run, so they are freed only after
        // the last one.
        std::vector<PITEMID_CHILD> ids;
        for (int i = 0; i < count; ++i) {
            const std::string name = "file-" + std::to_string(i) + ".dat";
            children[name] = makeItem("c" + std::to_string(i), name, "file", folder);
            ids.push_back(Didez::makeTextItemId(0xC3, name));
        }
        // Declared after the map it points to, so it is destroyed before it.
        Folder item(folder, &children);
        std::string text;
        double fillMs = 0;
        // Each run fills a new data object. Creating it and reading the request back lie outside
        // the clock; only FillDataObject is timed.
        for (int run = 0; run < runs; ++run) {
            tvcom::ComPtr<IDataObject> data;
            if (FAILED(tvshell::createDataObject(data.put()))) return 1;
            const auto start = Clock::now();
            const HRESULT hr = item.FillDataObject(data.get(), nullptr, static_cast<UINT>(ids.size()),
                                                   const_cast<PCUITEMID_CHILD_ARRAY>(ids.data()));
            fillMs += msSince(start);
            // Reading the request back proves that the copy produced one, and leaves the last
            // run's text for the reference below.
            if (FAILED(hr) || FAILED(NseGetTransferRequest(data.get(), &text))) {
                std::fprintf(stderr, "FillDataObject failed: 0x%08X\n", static_cast<unsigned>(hr));
                status = 1;
                break;
            }
        }

        // The same request through RapidJSON, and its bytes into a file.
        rapidjson::Document document;
        // Parsed once and untimed, so the reference measures only writing. After a failed copy the
        // loop below does not run, so the parsed result goes unused.
        document.Parse(text.c_str());
        const std::string file = base + "/reference.json";
        double referenceMs = 0;
        size_t bytes = 0;
        for (int run = 0; run < runs && status == 0; ++run) {
            const auto start = Clock::now();
            // A new buffer in each run means its growth is part of the reference cost, rather than
            // being paid only by the first run.
            rapidjson::StringBuffer buffer;
            rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
            document.Accept(writer);
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out.write(buffer.GetString(), static_cast<std::streamsize>(buffer.GetSize()));
            // Closing inside the timed part passes the bytes still held by the stream to the
            // operating system.
            out.close();
            referenceMs += msSince(start);
            bytes = buffer.GetSize();
        }
        if (status == 0) {
            // Mean milliseconds per copy; 1,000 items at 5 ms per copy print as 200,000 items/s.
            const double perFill = fillMs / runs;
            const double perReference = referenceMs / runs;
            std::printf("FillDataObject of %d items: %.3f ms per copy (%.0f items/s, %zu bytes), %d runs\n", count,
                        perFill, count * 1000.0 / perFill, text.size(), runs);
            std::printf(
                "reference: RapidJSON write + file write of the same request: %.3f ms (%.0f items/s, %zu "
                "bytes)\n",
                perReference, count * 1000.0 / perReference, bytes);
        }
        for (PITEMID_CHILD id : ids) ILFree(id);
    }
    std::filesystem::remove_all(base);
    return status;
}
