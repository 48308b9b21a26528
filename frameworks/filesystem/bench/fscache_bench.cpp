// Speed of the file-system cache, each figure beside a reference measured in
// the same run:
//   1. filling a folder with 10k children (addItem + addChild), listing them
//      (getChildren) and pruning them all (removeStaleChildren), against 10k
//      inserts into a std::unordered_set;
//   2. a flush of 10k items inside one transaction, against a raw SQLite
//      batched insert (one transaction, one prepared statement) of the very
//      rows that flush wrote.
// Usage: filesystem_cache_bench [children] [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include <sqlite3.h>

#include "Db/SimpleDbSqlite.h"
#include "FSCache.h"
#include "FSItem.h"
#include "FSItemTypes.h"
#include "TempDir.h"

using namespace Tavela::FileSystem;
using Clock = std::chrono::steady_clock;

namespace {

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double best(std::vector<double> v) { return *std::min_element(v.begin(), v.end()); }

std::shared_ptr<FSItem> makeItem(const std::string& parent, const std::string& id, const std::string& path) {
    auto item = std::make_shared<NodeFSItem>();
    item->m_id = id;
    item->m_idPath = parent.empty() ? id : parent + ">" + id;
    item->m_path = path;
    item->m_name = id;
    item->m_type = "file";
    item->m_parentFileSystem = "node";
    item->m_childFileSystem = "node";
    return item;
}

struct Row {
    std::string table, id, data;
};

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    registerItemTypes();

    // Names made up front, so both sides measure only their containers.
    std::vector<std::string> ids;
    std::vector<std::string> paths;
    std::vector<std::shared_ptr<FSItem>> items;
    for (int i = 0; i < n; ++i) {
        ids.push_back("child-" + std::to_string(i));
        paths.push_back("/folder/" + ids.back());
        items.push_back(makeItem("rv>folder", ids.back(), paths.back()));
    }

    std::vector<double> fill, list, prune, set;
    for (int r = 0; r < rounds; ++r) {
        uint64_t now = 1000;
        FSCache cache(nullptr, nullptr, [&now] { return now; });
        cache.addItem(makeItem("rv", "folder", "/folder"));
        auto t = Clock::now();
        for (int i = 0; i < n; ++i) {
            cache.addItem(items[i]);
            cache.addChild("rv>folder", ids[i]);
        }
        fill.push_back(msSince(t));
        t = Clock::now();
        const size_t listed = cache.getChildren("rv>folder", 0).size();
        list.push_back(msSince(t));
        now = 2000;
        t = Clock::now();
        cache.removeStaleChildren("rv>folder", 1500);
        prune.push_back(msSince(t));
        if (listed != static_cast<size_t>(n) || !cache.getChildren("rv>folder", 0).empty()) {
            std::fprintf(stderr, "unexpected cache contents\n");
            return 1;
        }

        t = Clock::now();
        std::unordered_set<std::string> reference;
        for (int i = 0; i < n; ++i) reference.insert(ids[i]);
        set.push_back(msSince(t));
        if (reference.size() != static_cast<size_t>(n)) return 1;
    }
    std::printf("children: %d, best of %d rounds\n", n, rounds);
    std::printf("  cache addItem+addChild  %9.3f ms\n", best(fill));
    std::printf("  cache getChildren       %9.3f ms\n", best(list));
    std::printf("  cache removeStaleChildren (all) %9.3f ms\n", best(prune));
    std::printf("  reference unordered_set insert %9.3f ms   fill ratio %.1fx\n", best(set), best(fill) / best(set));

    // Flush: 10k items in a folder (each filed under two keys, with two state
    // keys), the children list and the ids.
    TempDir dir("tv_fscache_bench");
    std::vector<double> flush, raw;
    std::vector<Row> rows;
    for (int r = 0; r < rounds; ++r) {
        const std::string file = dir.file("flush" + std::to_string(r) + ".data");
        {
            auto store = std::make_shared<Tavela::Foundation::SimpleDbSqlite>(file);
            auto cache = std::make_shared<FSCache>(nullptr, store);
            cache->addItem(makeItem("rv", "folder", "/folder"));
            for (int i = 0; i < n; ++i) {
                cache->addItem(items[i]);
                cache->addChild("rv>folder", ids[i]);
            }
            auto t = Clock::now();
            cache->flushToDisk();
            flush.push_back(msSince(t));
            // The destructor flushes again; detach the timing from it.
            if (r == 0) {
                for (const char* table : {"fsitems", "fsitemstates", "fschildren", "persistent_ids"})
                    for (const auto& rec : store->list(table)) rows.push_back({table, rec->id, rec->getData()});
            }
        }

        const std::string rawFile = dir.file("raw" + std::to_string(r) + ".data");
        sqlite3* db = nullptr;
        sqlite3_open(rawFile.c_str(), &db);
        for (const char* table : {"fsitems", "fsitemstates", "fschildren", "persistent_ids"}) {
            const std::string sql = std::string("create table if not exists \"") + table +
                                    "\" (id varchar primary key not null, data varchar, schemaVersion int default "
                                    "0, recordVersion int default 0)";
            sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
        }
        auto t = Clock::now();
        sqlite3_exec(db, "begin", nullptr, nullptr, nullptr);
        std::string lastTable;
        sqlite3_stmt* st = nullptr;
        for (const Row& row : rows) {
            if (row.table != lastTable) {
                sqlite3_finalize(st);
                const std::string sql = "insert into \"" + row.table + "\" (id, data) values (?, ?)";
                sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
                lastTable = row.table;
            }
            sqlite3_bind_text(st, 1, row.id.c_str(), static_cast<int>(row.id.size()), SQLITE_STATIC);
            sqlite3_bind_text(st, 2, row.data.c_str(), static_cast<int>(row.data.size()), SQLITE_STATIC);
            sqlite3_step(st);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        sqlite3_exec(db, "commit", nullptr, nullptr, nullptr);
        raw.push_back(msSince(t));
        sqlite3_close(db);
    }
    // How much of the flush is turning items into JSON text (each item and
    // its state twice, as the flush writes them).
    std::vector<double> encode;
    for (int r = 0; r < rounds; ++r) {
        auto state = std::make_shared<CacheState>();
        auto t = Clock::now();
        size_t bytes = 0;
        for (int i = 0; i < n; ++i)
            for (int twice = 0; twice < 2; ++twice)
                bytes += Tavela::Foundation::toJsonString<FSItem>(items[i], true).size() +
                         Tavela::Foundation::toJsonString<CacheState>(state, true).size();
        encode.push_back(msSince(t));
        if (bytes == 0) return 1;
    }
    std::printf("flush: %d items, %zu rows, best of %d rounds\n", n, rows.size(), rounds);
    std::printf("  of which JSON encoding               %9.3f ms\n", best(encode));
    std::printf("  cache flushToDisk (one transaction) %9.3f ms\n", best(flush));
    std::printf("  reference raw batched insert        %9.3f ms   ratio %.1fx\n", best(raw), best(flush) / best(raw));
    return 0;
}
