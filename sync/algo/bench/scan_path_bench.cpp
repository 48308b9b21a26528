// Benchmark of the directory scan's comparison (built, not run by ctest).
//
// A pair on disk with N unchanged files, each with its synchronised record
// (1000 files to a folder). Measured in the same run, after one warm-up walk:
//   - the reference: a bare stat walk of the same tree, "find <dir> -printf
//     '%i %s %T@\n'" into /dev/null;
//   - ours: the same walk (readdir, stat through the local file system layer)
//     with Process_scanned_path for every entry under the algorithm's lock,
//     as a directory scan runs it;
//   - for information, Process_scanned_path alone over the stats gathered
//     before.
// Every entry is unchanged, so no candidate may come out (checked).
// The goal of the wave's scans: ours at least 0.7 of the reference's rate.
//
// Usage: scan_path_bench [files (default 100000)]
#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "algo_harness.h"
#include "candidates.h"

using Tavela::Testing::Algo_harness;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

constexpr long kPerFolder = 1000;

struct Entry {
    std::string path, parent;
    tv_stat st{};
    tv_stat parent_st{};
};

// Walks the tree below the local folder as a directory scan does; with
// compare, hands every entry to the algorithm. Returns the entries seen.
long Walk(Algo_harness& h, bool compare, long& candidates, std::vector<Entry>* keep) {
    Sync_algo& algo = h.Algo();
    std::deque<std::string> dirs{"/"};
    long seen = 0;
    while (!dirs.empty()) {
        const std::string dir = dirs.front();
        dirs.pop_front();
        const std::string abs = algo.Local_path(dir);
        tv_stat dir_st{};
        TV_IGNORE_RESULT(h.Fs().sync_stat_file(abs, &dir_st, nullptr), "a missing folder is timed as well");
        DIR* listing = opendir(abs.c_str());
        if (!listing) continue;
        while (dirent* d = readdir(listing)) {
            const std::string name = d->d_name;
            if (name == "." || name == "..") continue;
            const std::string path = dir == "/" ? "/" + name : dir + "/" + name;
            tv_stat st{};
            if (h.Fs().sync_stat_file(abs + "/" + name, &st, nullptr) != 0) continue;
            ++seen;
            if (compare) {
                std::deque<Candidate_item*> list;
                Scoped_mutex lock(algo.Mutex());
                TV_IGNORE_RESULT(algo.Process_scanned_path(path, &st, &dir_st, dir, list),
                                 "the benchmark times the comparison, whatever it reports");
                candidates += static_cast<long>(list.size());
                for (Candidate_item* c : list) delete c;
            }
            if (keep) keep->push_back({path, dir, st, dir_st});
            if (st.type == TV_FILE_TYPE_DIR) dirs.push_back(path);
        }
        closedir(listing);
    }
    return seen;
}

double Find(const std::string& dir) {
    const std::string command = "find '" + dir + "' -printf '%i %s %T@\\n' > /dev/null";
    const auto t0 = Clock::now();
    if (std::system(command.c_str()) != 0) std::printf("find failed\n");
    return Seconds(t0);
}

}  // namespace

int main(int argc, char** argv) {
    const long files = argc > 1 ? std::atol(argv[1]) : 100000;
    // The stat cache is the session's; this pair has none, like a scan of a
    // tree the cache does not hold.
    Algo_harness h({"harness.log=0", "instance.db_sync_on=0"});
    if (h.Make_synced("/") != 0) std::printf("root record failed\n");
    const auto t_seed = Clock::now();
    for (long i = 0; i < files; ++i) {
        const std::string dir = "/d" + std::to_string(i / kPerFolder);
        if (i % kPerFolder == 0) {
            h.Mkdir(dir);
            if (h.Make_synced(dir) != 0) std::printf("record of %s failed\n", dir.c_str());
        }
        const std::string path = dir + "/f" + std::to_string(i % kPerFolder);
        h.Write(path, "hello");
        if (h.Make_synced(path) != 0) std::printf("record of %s failed\n", path.c_str());
    }
    const long entries = files + (files + kPerFolder - 1) / kPerFolder;
    std::printf("seeded %ld files and their records in %.1f s\n", files, Seconds(t_seed));

    // Warm-up: the kernel's caches hold the tree for both sides.
    long candidates = 0;
    std::vector<Entry> stats;
    Walk(h, false, candidates, &stats);
    Find(h.Local_dir());

    double reference = 0, ours = 0;
    constexpr int kRounds = 3;
    for (int round = 0; round < kRounds; ++round) {
        reference += Find(h.Local_dir());
        h.Algo().Start_scan();
        const auto t0 = Clock::now();
        Walk(h, true, candidates, nullptr);
        ours += Seconds(t0);
        TV_IGNORE_RESULT(h.Algo().Act_on_scan_done(nullptr, true),
                         "the benchmark times the scan's end, whatever it reports");
    }
    const double find_rate = entries * kRounds / reference;
    const double our_rate = entries * kRounds / ours;
    std::printf(
        "walk with Process_scanned_path: ours %.0f entries/s, reference (find -printf) %.0f entries/s, "
        "ratio %.2f (goal >= 0.7)\n",
        our_rate, find_rate, our_rate / find_rate);

    h.Algo().Start_scan();
    const auto t0 = Clock::now();
    for (const Entry& e : stats) {
        std::deque<Candidate_item*> list;
        Scoped_mutex lock(h.Algo().Mutex());
        TV_IGNORE_RESULT(h.Algo().Process_scanned_path(e.path, &e.st, &e.parent_st, e.parent, list),
                         "the benchmark times the comparison, whatever it reports");
        candidates += static_cast<long>(list.size());
        for (Candidate_item* c : list) delete c;
    }
    const double alone = Seconds(t0);
    TV_IGNORE_RESULT(h.Algo().Act_on_scan_done(nullptr, true),
                     "the benchmark times the scan's end, whatever it reports");
    std::printf("  Process_scanned_path alone: %.0f entries/s (%.1f us each)\n", stats.size() / alone,
                alone * 1e6 / static_cast<double>(stats.size()));
    if (candidates != 0) std::printf("  UNEXPECTED: %ld candidates for an unchanged tree\n", candidates);
    return 0;
}
