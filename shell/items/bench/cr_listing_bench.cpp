// Benchmark of the package-exchange listing, run by hand:
//   build/shell/items/bench/tvdrive_items_cr_listing_bench [listings]
// A box of 1,000 packages listed to its end at 25 per pass through the box
// item and the module's file-system chain, from a warm cache (one cold
// listing first fills it from a stand-in package service); beside an
// indexed SQLite select of 1,000 stored records of the same size from a
// file on disk. Both as items per second, in one run.
// Runs in a temporary home and data folder of its own.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Account.h"
#include "BenchHome.h"
#include "CrItems.h"
#include "EnumIDList.h"
#include "FSCache.h"
#include "FSItem.h"
#include "FSItemTypes.h"
#include "FileSystem.h"
#include "ItemPaging.h"
#include "SerializationRegistry.h"
#include "ServiceContainer.h"
#include "ShellFileSystem.h"
#include "ShellModule.h"
#include "ShellUtils.h"
#include "StringUtils.h"
#include "shell_idlist.h"

namespace {

using Tavela::FileSystem::FSItem;
using ItemPtr = std::shared_ptr<FSItem>;
using Clock = std::chrono::steady_clock;

constexpr int kPackages = 1000;
constexpr char kServiceName[] = "bench_packages";

// The package service of the box: pages of the packages it holds.
class PackageService : public Tavela::FileSystem::IFileSystemHandler {
public:
    ItemList list(const ItemPtr&, Tavela::FileSystem::ListOptions& options) override {
        ++pages;
        const size_t first = static_cast<size_t>(options.page - 1) * static_cast<size_t>(options.perPage);
        ItemList page;
        for (size_t i = first; i < packages.size() && i < first + static_cast<size_t>(options.perPage); ++i)
            page.push_back(packages[i]);
        options.finished = first + page.size() >= packages.size();
        return page;
    }
    ItemList packages;
    int pages = 0;
};

ItemPtr makePackage(const ItemPtr& box, int i) {
    auto item = std::make_shared<FSItem>(box);
    item->m_id = "pk" + std::to_string(i);
    item->m_name = "Package " + std::to_string(i);
    item->m_type = "package";
    item->m_modTime = "2026-02-03T04:05:06Z";
    item->m_valid = true;
    item->m_idPath = Tavela::FileSystem::joinIdPath(box->idPath(), item->m_id);
    item->m_path = Tavela::Foundation::joinPath(box->path(), item->m_name);
    item->m_parentFileSystem = kServiceName;
    return item;
}

size_t g_ids = 0;
BOOL countId(CEnumIDList*, PITEMID_CHILD id) {
    ++g_ids;
    ILFree(id);
    return TRUE;
}

// One listing to its end; the passes it took.
int listToEnd(Didez::CrBoxItem& box) {
    CEnumIDList* context = CEnumIDList::Create();
    int passes = 0;
    for (;;) {
        ++passes;
        if (FAILED(box.EnumChildren(nullptr, SHCONTF_FOLDERS, context, countId))) break;
        auto* state = dynamic_cast<Didez::ListingState*>(context->ItemState().get());
        if (!state || state->options.finished) break;
    }
    context->Release();
    return passes;
}

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Rows of 1,000 records under one parent, then the parent's select, timed.
double sqliteSelectMs(const std::string& file, const std::vector<std::string>& records, int runs, size_t* rows) {
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) return -1;
    sqlite3_exec(db,
                 "create table items (parent text, id text, data text);"
                 "create index items_parent on items (parent);",
                 nullptr, nullptr, nullptr);
    sqlite3_exec(db, "begin", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "insert into items values (?, ?, ?)", -1, &insert, nullptr);
    for (size_t i = 0; i < records.size(); ++i) {
        for (const char* parent : {"other", "box"}) {
            sqlite3_bind_text(insert, 1, parent, -1, SQLITE_STATIC);
            const std::string id = "pk" + std::to_string(i);
            sqlite3_bind_text(insert, 2, id.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 3, records[i].c_str(), -1, SQLITE_STATIC);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "commit", nullptr, nullptr, nullptr);
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db, "select id, data from items where parent = ?", -1, &select, nullptr);
    *rows = 0;
    size_t bytes = 0;
    const auto start = Clock::now();
    for (int run = 0; run < runs; ++run) {
        sqlite3_bind_text(select, 1, "box", -1, SQLITE_STATIC);
        while (sqlite3_step(select) == SQLITE_ROW) {
            ++*rows;
            bytes += static_cast<size_t>(sqlite3_column_bytes(select, 1));
        }
        sqlite3_reset(select);
    }
    const double ms = msSince(start);
    sqlite3_finalize(select);
    sqlite3_close(db);
    return bytes > 0 ? ms : -1;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 50;
    const std::string base = shellbench::makeBenchHome("tvdrive_cr_listing_bench");
    if (base.empty()) return 1;
    Tavela::Foundation::ServiceLocator::registerInstance<Tavela::FileSystem::AccountProvider>(
        std::make_shared<shellbench::NoAccounts>());
    {
        Didez::ShellModule module;
        module.setLibraryFile(base + "/root/bin/libtvdrive64.so");
        module.initialize();
        auto service = std::make_shared<PackageService>();
        Tavela::Foundation::ServiceLocator::registerNamedInstance<Tavela::FileSystem::IFileSystemHandler>(kServiceName,
                                                                                                          service);
        auto fileSystem = Tavela::Foundation::ServiceLocator::resolveNamed<Tavela::FileSystem::FileSystem>();
        const ItemPtr root = fileSystem->getRoot(Didez::kShellFileSystem);
        auto boxNode = std::make_shared<Tavela::FileSystem::CrateoBoxFSItem>(root, 1);
        boxNode->m_childFileSystem = kServiceName;
        // Filed as the account's listing would file it, so its listing is fresh.
        fileSystem->cache()->addItem(boxNode);
        for (int i = 0; i < kPackages; ++i) service->packages.push_back(makePackage(boxNode, i));
        Didez::CrBoxItem box(nullptr, nullptr, nullptr, FALSE, boxNode);

        auto start = Clock::now();
        const int coldPasses = listToEnd(box);
        const double coldMs = msSince(start);
        const size_t coldIds = g_ids;
        const int served = service->pages;

        g_ids = 0;
        int passes = 0;
        start = Clock::now();
        for (int run = 0; run < runs; ++run) passes += listToEnd(box);
        const double warmMs = msSince(start);
        std::printf("cold listing: %zu ids in %d passes (%d service pages), %.2f ms\n", coldIds, coldPasses, served,
                    coldMs);
        std::printf(
            "warm listings: %d x %d packages at 25 per pass (%d passes, %d service pages): %.2f ms, "
            "%.0f items/s\n",
            runs, kPackages, passes, service->pages - served, warmMs, g_ids * 1000.0 / warmMs);

        std::vector<std::string> records;
        for (const auto& package : service->packages)
            records.push_back(Tavela::Foundation::toJsonString<FSItem>(package, true));
        size_t rows = 0;
        const double selectMs = sqliteSelectMs(base + "/ref.db", records, runs, &rows);
        std::printf(
            "reference: %d x indexed SQLite select of %d records (%zu bytes each) from disk: %.2f ms, "
            "%.0f items/s\n",
            runs, kPackages, records.empty() ? 0 : records[0].size(), selectMs, rows * 1000.0 / selectMs);
    }
    std::filesystem::remove_all(base);
    return 0;
}
