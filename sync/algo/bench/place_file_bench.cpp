// Benchmark of placing received files (built, not run by ctest).
//
// 1. Placing files: finished transfers of small uncompressed files taken
//    through Process_xfer_complete (record lookup, rename out of the cache,
//    stat, journal commit, cache clean-up) per second, with db_sync_on "1"
//    and "0", beside a bare rename(2) loop over the same number of files in
//    the same folders.
// 2. Inflation: one compressed file placed through Process_xfer_complete
//    (inflated beside its target, renamed over it) in MB/s of inflated
//    data, beside the runtime's bounded file inflation alone and zlib's own
//    uncompress() of the same data in memory.
//
// Usage: place_file_bench [files (default 2000)] [inflated MB (default 64)]
#include <sys/stat.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "algo_harness.h"
#include "drex_transport.h"
#include "sync_file_helpers.h"
#include "update_items.h"

using Tavela::Testing::Algo_harness;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "place_file_bench: %s\n", what.c_str());
    std::exit(1);
}

// The record of path waits for the peer's file of size bytes.
uint64_t Await(Algo_harness& h, const std::string& path, uint64_t size) {
    std::ofstream(h.Local_dir() + path) << "x";
    if (h.Make_synced(path) != 0) Fail("seeding " + path);
    Snap_file_system_node* n = h.Snap().Find_live_node_by_path(path);
    if (!n) Fail("no record for " + path);
    const uint64_t id = n->record_id;
    const uint8_t before = n->state;
    n->Set_c_meta(Sync_meta());
    n->Set_c_content(Sync_content());
    n->Set_state(W_PEER_XFER);
    n->Set_p_content(Sync_content(size, "c", 3000, 3000));
    if (h.Algo().Commit_record(before, n) != 0) Fail("commit");
    h.Snap().Release_node(n);
    std::remove((h.Local_dir() + path).c_str());
    return id;
}

int Place(Algo_harness& h, Transfer_item& item) {
    Algo_followup f;
    Scoped_mutex lock(h.Algo().Mutex());
    const int rc = h.Algo().Process_xfer_complete(&item, f);
    h.Release(f);
    if (rc != 0 || f.resp_flag != SMSG_FLAG_SYNCD) Fail("placing " + item.relpath + " failed");
    return rc;
}

// Semi-compressible data: words from a small alphabet.
std::string Data(size_t bytes) {
    std::mt19937 random(7);
    std::string out;
    out.reserve(bytes);
    while (out.size() < bytes) {
        const int length = 3 + static_cast<int>(random() % 8);
        for (int i = 0; i < length; ++i) out += static_cast<char>('a' + random() % 16);
        out += ' ';
    }
    out.resize(bytes);
    return out;
}

void Bench_renames(int files, bool db_sync) {
    Algo_harness h(
        {"private_dir=~private-tav", "harness.log=0", db_sync ? "instance.db_sync_on=1" : "instance.db_sync_on=0"});
    if (h.Make_synced("/") != 0) Fail("root");
    const std::string cache = h.Local_dir() + "/~private-tav";
    mkdir(cache.c_str(), 0755);
    std::vector<Transfer_item> items;
    items.reserve(static_cast<size_t>(files));
    for (int i = 0; i < files; ++i) {
        const std::string path = "/f" + std::to_string(i);
        const uint64_t id = Await(h, path, 5);
        Transfer_item item(9, static_cast<int64_t>(id), i + 1, 0, 0, path, h.Local_dir() + path, 5);
        item.cachepath = cache + DREX_transport::Cache_name(9, id, static_cast<uint64_t>(i + 1), "n", path, true);
        std::ofstream(item.cachepath) << "hello";
        items.push_back(item);
    }
    const Clock::time_point t0 = Clock::now();
    for (Transfer_item& item : items) Place(h, item);
    const double ours = Seconds(t0);

    // The same number of renames out of the same cache into the same folder.
    for (int i = 0; i < files; ++i) std::ofstream(cache + "/r" + std::to_string(i)) << "hello";
    const Clock::time_point t1 = Clock::now();
    for (int i = 0; i < files; ++i) {
        const std::string n = std::to_string(i);
        if (rename((cache + "/r" + n).c_str(), (h.Local_dir() + "/r" + n).c_str()) != 0) Fail("rename(2)");
    }
    const double bare = Seconds(t1);
    std::printf(
        "placing files (db_sync_on %d): %d files, %.0f placed/s through Process_xfer_complete, %.0f "
        "renames/s with rename(2) (ratio %.3f)\n",
        db_sync ? 1 : 0, files, files / ours, files / bare, bare / ours);
}

void Bench_inflation(size_t megabytes) {
    const size_t bytes = megabytes << 20;
    const std::string data = Data(bytes);
    Algo_harness h({"private_dir=~private-tav", "harness.log=0"});
    if (h.Make_synced("/") != 0) Fail("root");
    const std::string cache = h.Local_dir() + "/~private-tav";
    mkdir(cache.c_str(), 0755);
    const std::string plain = h.Pair_root() + "/plain";
    std::ofstream(plain, std::ios::binary) << data;

    const uint64_t id = Await(h, "/big", bytes);
    Transfer_item item(9, static_cast<int64_t>(id), 1, 0, 0, "/big", h.Local_dir() + "/big",
                       static_cast<int64_t>(bytes));
    item.cachepath = cache + DREX_transport::Cache_name(9, id, 1, "z", "/big", true);
    if (Sync_compress_file(plain, item.cachepath) != TV_OK) Fail("compress");
    const std::string packed_copy = h.Pair_root() + "/packed";
    {
        std::ifstream in(item.cachepath, std::ios::binary);
        std::ofstream(packed_copy, std::ios::binary) << in.rdbuf();
    }
    struct stat st;
    stat(item.cachepath.c_str(), &st);
    const double packed_mb = st.st_size / 1048576.0;

    const Clock::time_point t0 = Clock::now();
    Place(h, item);
    const double ours = Seconds(t0);

    const Clock::time_point t1 = Clock::now();
    if (Sync_decompress_file(packed_copy, h.Pair_root() + "/out", bytes) != TV_OK) Fail("file inflation");
    const double file_only = Seconds(t1);

    std::string packed;
    {
        std::ifstream in(packed_copy, std::ios::binary);
        packed.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string out(bytes, '\0');
    uLongf length = static_cast<uLongf>(bytes);
    const Clock::time_point t2 = Clock::now();
    if (uncompress(reinterpret_cast<Bytef*>(&out[0]), &length, reinterpret_cast<const Bytef*>(packed.data()),
                   static_cast<uLong>(packed.size())) != Z_OK ||
        length != bytes)
        Fail("uncompress");
    const double zlib = Seconds(t2);
    if (out != data) Fail("uncompress gave other bytes");

    const double mb = static_cast<double>(megabytes);
    std::printf(
        "inflation: %zu MB (%.1f MB compressed): %.0f MB/s placed through Process_xfer_complete, "
        "%.0f MB/s bounded file inflation, %.0f MB/s zlib uncompress() in memory (ratio %.3f)\n",
        megabytes, packed_mb, mb / ours, mb / file_only, mb / zlib, zlib / ours);
}

}  // namespace

int main(int argc, char** argv) {
    const int files = argc > 1 ? std::atoi(argv[1]) : 2000;
    const size_t megabytes = argc > 2 ? static_cast<size_t>(std::atoi(argv[2])) : 64;
    Bench_renames(files, true);
    Bench_renames(files, false);
    Bench_inflation(megabytes);
    return 0;
}
