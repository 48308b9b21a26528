// Benchmark of the scanner's full scan (built, not run by ctest): a tree of
// 100,000 files (100 directories of 1,000) in a temporary folder, scanned as
// a new pair, as an unchanged pair (a full scan and a directory rescan of the
// root), and as an unchanged pair with assume_no_mods, in entries per second
// beside a bare readdir + lstat walk of the same tree and "find -printf".
// Each figure is the best of a few runs (the machine is shared). The tree is
// deleted at the end.
//
// Usage: scan_bench [files] [runs] [new]   ("new": the new pair only)
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "algo_harness.h"
#include "candidates.h"
#include "os_file_system.h"
#include "raza.h"
#include "scanner.h"
#include "sync_algo.h"
#include "sync_params.h"
#include "sync_symlink.h"

namespace {

using Clock = std::chrono::steady_clock;
using Tavela::Testing::Algo_harness;

double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Directories and files of the tree under root.
size_t Build_tree(const std::string& root, size_t files) {
    // Files are spread 1,000 to a directory, the last one taking the rest. For 2,500 files the
    // loops make d0 and d1 with 1,000 each and d2 with 500, and the function returns 2,503.
    const size_t per_dir = 1000;
    size_t made = 0, dirs = 0;
    for (size_t d = 0; made < files; ++d, ++dirs) {
        const std::string dir = root + "/d" + std::to_string(d);
        mkdir(dir.c_str(), 0755);
        // The stream is a temporary, closed at the end of each statement, so no descriptors pile
        // up. The content is the file's index, one to three digits, so no file is empty.
        for (size_t i = 0; i < per_dir && made < files; ++i, ++made) std::ofstream(dir + "/f" + std::to_string(i)) << i;
    }
    // The root itself is not counted. Bare_walk() does not count it either, so the two totals can
    // be compared.
    return made + dirs;
}

// Breadth-first readdir + lstat of every entry: the entries seen.
size_t Bare_walk(const std::string& root) {
    size_t entries = 0;
    std::deque<std::string> dirs{root};
    while (!dirs.empty()) {
        // A copy, not a reference: pop_front() destroys the element, and the name is still needed
        // for every path built below.
        const std::string dir = dirs.front();
        dirs.pop_front();
        DIR* d = opendir(dir.c_str());
        if (!d) continue;
        while (dirent* e = readdir(d)) {
            // Skips exactly "." and "..": the first has its end at index 1, the second at index 2.
            // Other names that begin with a dot, such as "..a", are counted.
            if (e->d_name[0] == '.' && (!e->d_name[1] || (e->d_name[1] == '.' && !e->d_name[2]))) continue;
            const std::string path = dir + "/" + e->d_name;
            struct stat st {};
            // lstat() does not follow links, so a link to a directory counts as one entry and is
            // never queued, which keeps the walk from looping.
            if (lstat(path.c_str(), &st) != 0) continue;
            ++entries;
            if (S_ISDIR(st.st_mode)) dirs.push_back(path);
        }
        closedir(d);
    }
    return entries;
}

// Times each run and keeps the smallest, since load from other processes can only lengthen a run.
// What the callback stores in captured variables comes from the last run, not from the fastest
// one. With zero runs the callback is not called and the result stays 1e30.
double Best(int runs, const std::function<void()>& run) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        run();
        best = std::min(best, Since(t0));
    }
    return best;
}

// A scanner over the harness's pair with a Consumer stand-in that takes and
// deletes every candidate.
struct Scan_rig {
    // The order matters: the storage context is created first because the file system's provider
    // carries it, and the scanner comes last because its setup takes plain pointers to the
    // session, algorithm, file system, context, queue and symlink action. All of these must
    // outlive the scanner.
    explicit Scan_rig(Algo_harness& harness) : h(harness) {
        raza_init_params init{};
        init.exec_path = "/usr/bin/tavela";
        init.docroot = "";
        TV_IGNORE_RESULT(raza_provider_create(&ctx, raza_file_provider_init, &init, nullptr),
                         "a provider that cannot be made shows in the figures");
        action.action = SYMLINK_SKIP;
        OS_fs_provider provider;
        provider.ctx = ctx;
        fs = std::make_unique<OS_file_system>("pair", h.Local_dir(), "~private-tav", "", "", "", "", false, false, 0, 0,
                                              0, provider, nullptr, &action, nullptr);
        h.Session().params["localdir"] = h.Local_dir();
        Scanner_setup setup;
        setup.logger_name = "Scanner/bench";
        setup.session = &h.Session();
        setup.algo = &h.Algo();
        setup.fs = fs.get();
        setup.storage = ctx;
        setup.candidates = &candidates;
        setup.symlinks = &action;
        setup.sleep = [](uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
        scanner = std::make_unique<Scanner>(std::move(setup));
    }
    // Members are destroyed only after this body, so without the two resets the context would be
    // freed while the scanner and the file system still held it.
    ~Scan_rig() {
        scanner.reset();
        fs.reset();
        raza_provider_free(&ctx);
    }
    // One scan of the kind; the candidates it handed over.
    size_t Scan(int32_t kind) {
        // The figure for a scan covers the thread that empties the queue as well: it starts before
        // the scan and is joined before the count is returned. When the queue is empty and the
        // scan is still going, it sleeps 200 microseconds between looks.
        std::atomic<bool> done{false};
        std::atomic<size_t> taken{0};
        std::thread consumer([&] {
            Event_item* item = nullptr;
            for (;;) {
                if (candidates.Get_next(&item) == 0) {
                    delete item;
                    ++taken;
                } else if (done) {
                    break;
                } else {
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            }
        });
        // The scan item names the root by its path within the pair, "/", and by its inode number,
        // read from the disk for every scan.
        struct stat st {};
        lstat(h.Local_dir().c_str(), &st);
        const Scanner::Scan_item item{"/", st.st_ino, kind};
        TV_IGNORE_RESULT(kind == Scanner::SCAN_DIR ? scanner->Scan_directory(item) : scanner->Do_scan(item),
                         "a failed scan shows in the entry count printed");
        done = true;
        // The thread holds references to done and taken, both locals, so it must have ended before
        // the function returns.
        consumer.join();
        return taken;
    }

    // A reference, so the harness must outlive the rig; main() declares the harness first for this
    // reason.
    Algo_harness& h;
    raza_ctx* ctx = nullptr;
    Sync_session_params params;
    // Initialised from params, which therefore has to stay declared above it.
    Sync_symlink_action action{params, nullptr, false};
    std::unique_ptr<OS_file_system> fs;
    Candidates candidates{"Cand/bench", nullptr};
    std::unique_ptr<Scanner> scanner;
};

// Synchronised records of every entry of the tree, directories first.
bool Record_tree(Algo_harness& h) {
    // The root has no parent directory whose listing would yield it, so its record is made on its
    // own before the walk.
    if (h.Make_synced("/") != 0) return false;
    std::deque<std::string> dirs{"/"};
    while (!dirs.empty()) {
        const std::string dir = dirs.front();
        dirs.pop_front();
        // The queue holds paths within the pair, and this maps them to the disk: "/" becomes the
        // local folder itself, "/d0" the folder with "/d0" appended.
        const std::string full = dir == "/" ? h.Local_dir() : h.Local_dir() + dir;
        DIR* d = opendir(full.c_str());
        if (!d) return false;
        std::vector<std::string> names;
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
        for (const std::string& name : names) {
            // The root contributes an empty prefix, so its child d0 becomes "/d0" and not "//d0";
            // a file below that becomes "/d0/f5".
            const std::string path = (dir == "/" ? "" : dir) + "/" + name;
            // Working breadth first, a directory gets its record before it is queued, and so
            // before its own entries get theirs.
            if (h.Make_synced(path) != 0) return false;
            struct stat st {};
            lstat((h.Local_dir() + path).c_str(), &st);
            if (S_ISDIR(st.st_mode)) dirs.push_back(path);
        }
    }
    return true;
}

// The reference is a rate in entries per second, and 0 leaves out the comparison. For example,
// 100,100 entries in 0.5 s give 200,200 entries/s, shown as 0.50x beside a walk of 400,400
// entries/s.
void Line(const char* what, size_t entries, double seconds, double reference) {
    const double rate = entries / seconds;
    std::printf("%-44s %8zu entries %8.3f s %10.0f entries/s", what, entries, seconds, rate);
    if (reference > 0) std::printf("  %.2fx bare walk", rate / reference);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    const size_t files = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    const bool new_only = argc > 3 && std::string(argv[3]) == "new";

    // Each pass has a harness and a tree of its own, so the records made in the first pass cannot
    // affect the second. The bare walk is repeated too, to give each pass a baseline from its own
    // tree.
    for (bool no_mods : {false, true}) {
        std::vector<std::string> params{"harness.log=0", "instance.db_sync_on=0"};
        if (no_mods) params.push_back("assume_no_mods=1");
        Algo_harness h(params);
        const std::string root = h.Local_dir();
        const size_t entries = Build_tree(root, files);
        Scan_rig rig(h);

        size_t walked = 0;
        const double bare = Best(runs, [&] { walked = Bare_walk(root); });
        const double bare_rate = walked / bare;
        if (!no_mods) {
            std::printf("tree: %zu entries (%zu files) in %s\n", entries, files, root.c_str());
            Line("bare readdir+lstat walk", walked, bare, 0);
            const std::string find = "find '" + root + "' -printf '%p %s %T@\\n' > /dev/null";
            const double found = Best(runs, [&] {
                if (std::system(find.c_str()) != 0) std::fprintf(stderr, "find failed\n");
            });
            Line("find -printf", entries, found, bare_rate);

            size_t created = 0;
            // This has to come before Record_tree(): the pair has no records yet, so the entries
            // are new to it. The rig deletes the candidates without acting on them, so repeated
            // runs find the same state.
            const double fresh = Best(runs, [&] { created = rig.Scan(Scanner::SCAN_INITIAL); });
            Line("initial scan, new pair (C_CREATE each)", entries, fresh, bare_rate);
            // One candidate per entry is expected, without the root; the count is printed only
            // when it differs.
            if (created != entries) std::printf("  (candidates: %zu)\n", created);
        }

        // Leaves during the first pass, so neither the records nor the assume_no_mods tree are
        // made.
        if (new_only) return 0;
        const auto t0 = Clock::now();
        if (!Record_tree(h)) {
            std::fprintf(stderr, "could not record the tree\n");
            return 1;
        }
        // One more than the entries, for the root's record.
        std::printf("(recorded %zu synchronised records in %.1f s)\n", entries + 1, Since(t0));
        size_t changed = 0;
        // With everything recorded as synchronised, a scan should hand over nothing; a count other
        // than zero is printed below the figure.
        const double unchanged = Best(runs, [&] { changed = rig.Scan(Scanner::SCAN_FULL); });
        Line(no_mods ? "full scan, unchanged, assume_no_mods" : "full scan, unchanged", entries, unchanged, bare_rate);
        if (changed != 0) std::printf("  (candidates: %zu)\n", changed);
        if (!no_mods) {
            const double rescan = Best(runs, [&] { changed = rig.Scan(Scanner::SCAN_DIR); });
            Line("directory rescan of the root, unchanged", entries, rescan, bare_rate);
            if (changed != 0) std::printf("  (candidates: %zu)\n", changed);
        }
    }
    return 0;
}
