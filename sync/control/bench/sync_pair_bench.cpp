// Throughput of two engines end to end: this process is the initiator, mirra
// the responder over loopback TCP (SyncPair), one-shot sessions with cooloff
// 0 and debug level 0 on both sides (db_sync_on is off by default on both),
// timed from sync_start to SESSION_CLOSED.
//
// - A tree of many small files (10,000 of 4 KiB unless told otherwise),
//   pushed, pulled and synchronised both ways (bidi: half of the files on
//   each side), checksum none and sha1, activity logging off; the same with
//   activity logging on (a real redis-server) for checksum none. Beside it,
//   measured in the same run before and after the sessions: rsync -a and
//   cp -r of the same tree between two local folders, and unison in batch
//   mode with two local roots (both ways: half of the files on each root;
//   one way: the whole tree on one root) when it is installed.
// - The first row's pair runs a second session with nothing changed, beside
//   rsync -a run again on its unchanged copy; a pair with an empty tree
//   shows a session's fixed cost (set-up, completion, termination).
// - One big file (1 GiB unless told otherwise) pushed with checksum none and
//   sha1: MB/s beside sha1sum of the same file just before, and cp of it just
//   before and just after.
//
// Every session's copy time is the tvcp stand-in's own (from its records),
// so the engine's share, wall time minus copying, is shown apart.
//
//   synccontrol_sync_pair_bench [--files N] [--file-kib K] [--big-mib M]
//                               [--logs DIR] [--only push|pull|bidi]
//                               [--only-checksum none|sha1]
//                               [--scan-intensity vlow|low|medium|high|vhigh]
//
// --big-mib 0 leaves the big file out; --logs keeps both logs of every
// session in DIR, to see where the time goes; --only runs that direction's
// row with checksum none (or --only-checksum's) and activity logging off
// (with its second session), the empty session and the references, to
// profile one row;
// --scan-intensity sets the sessions' scan throttle (the engine's default,
// medium, sleeps 100 ms after every 2,000 candidates). The machine may be shared: every
// reference is measured in the same run.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KvServer.h"
#include "PairedBench.h"
#include "TempDir.h"
#include "sync_engine.h"
#include "sync_pair.h"

namespace {

namespace fs = std::filesystem;
using Tavela::Testing::SyncPair;

constexpr int kFilesPerFolder = 100;
constexpr size_t kKiB = 1024;
constexpr size_t kMiB = 1024 * 1024;
// Bounds that only keep a broken build from hanging the run.
constexpr int kSessionBoundMs = 3600 * 1000;
constexpr int kRecordBoundMs = 30000;
constexpr int kResponderEndMs = 60000;

struct Options {
    int files = 10000;
    int file_kib = 4;
    int big_mib = 1024;
    std::string logs;                    // a folder for both logs of every session, or empty
    std::string only;                    // the one direction to run, or empty for every row
    std::string only_checksum = "none";  // the checksum of that one row
    std::string intensity;               // the sessions' scan intensity, or empty for the engine's default
};

bool Parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--logs" && i + 1 < argc) {
            o.logs = argv[++i];
            continue;
        }
        if (arg == "--only" && i + 1 < argc) {
            o.only = argv[++i];
            if (o.only != "push" && o.only != "pull" && o.only != "bidi") return false;
            continue;
        }
        if (arg == "--only-checksum" && i + 1 < argc) {
            o.only_checksum = argv[++i];
            if (o.only_checksum != "none" && o.only_checksum != "sha1") return false;
            continue;
        }
        if (arg == "--scan-intensity" && i + 1 < argc) {
            o.intensity = argv[++i];
            continue;
        }
        int* target = arg == "--files"      ? &o.files
                      : arg == "--file-kib" ? &o.file_kib
                      : arg == "--big-mib"  ? &o.big_mib
                                            : nullptr;
        if (!target || i + 1 >= argc) return false;
        char* end = nullptr;
        const long v = std::strtol(argv[++i], &end, 10);
        if (*end != '\0' || v < 0 || v > 1000000) return false;
        *target = static_cast<int>(v);
    }
    return o.files >= 2 && o.file_kib >= 1;
}

// Bytes that do not repeat between files (a 64-bit xorshift seeded by the
// file's number), so that nothing is shared or compressible.
void Fill(std::string& buf, uint64_t seed) {
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (size_t i = 0; i + 8 <= buf.size(); i += 8) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        std::memcpy(&buf[i], &x, 8);
    }
}

// Files first..first+count-1 of a tree below root, in folders of
// kFilesPerFolder: "<prefix>d<folder>/f<number>.bin".
void Write_tree(const std::string& root, const std::string& prefix, int first, int count, size_t bytes) {
    std::string buf(bytes, '\0');
    for (int n = first; n < first + count; ++n) {
        const std::string dir = root + "/" + prefix + "d" + std::to_string(n / kFilesPerFolder);
        if (n == first || n % kFilesPerFolder == 0) fs::create_directories(dir);
        Fill(buf, static_cast<uint64_t>(n) + 1);
        std::ofstream(dir + "/f" + std::to_string(n) + ".bin", std::ios::binary).write(buf.data(), buf.size());
    }
}

void Write_big(const std::string& path, size_t bytes) {
    std::ofstream out(path, std::ios::binary);
    std::string buf(kMiB, '\0');
    for (size_t done = 0; done < bytes; done += buf.size()) {
        Fill(buf, done / kMiB + 1);
        out.write(buf.data(), static_cast<std::streamsize>(std::min(buf.size(), bytes - done)));
    }
}

// The program's full path from PATH; empty when it is not installed.
std::string Which(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (size_t at = 0; at <= dirs.size();) {
        const size_t end = std::min(dirs.find(':', at), dirs.size());
        const std::string candidate = dirs.substr(at, end - at) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        at = end + 1;
    }
    return std::string();
}

// Runs the program (args[0] a full path) with this process's environment
// plus env (for the child only), its output thrown away; the milliseconds
// it took, or -1 when it failed.
double Run_ms(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    std::vector<std::string> all_env;
    for (char** e = environ; e && *e; ++e) all_env.emplace_back(*e);
    all_env.insert(all_env.end(), env.begin(), env.end());
    std::vector<char*> a, e;
    for (const auto& s : args) a.push_back(const_cast<char*>(s.c_str()));
    for (const auto& s : all_env) e.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    e.push_back(nullptr);
    sync();  // writes left by the set-up are not charged to the run
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execve(a[0], a.data(), e.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double ms = benchsupport::sinceMs(t0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

// The session's end as the bench's own callback sees it: the pair's own
// list of reports is not consulted while the session runs.
class Ending {
public:
    static void Callback(int32_t type, void*, void* context) {
        auto* self = static_cast<Ending*>(context);
        if (type == SYNC_EVENT_FILE_SYNC_RESULT) self->results_.fetch_add(1, std::memory_order_relaxed);
        if (type == SYNC_EVENT_SESSION_ERROR) self->errors_.fetch_add(1, std::memory_order_relaxed);
        if (type != SYNC_EVENT_SESSION_CLOSED) return;
        std::lock_guard<std::mutex> hold(self->mutex_);
        self->closed_ = true;
        self->cond_.notify_all();
    }
    bool Wait(int bound_ms) {
        std::unique_lock<std::mutex> hold(mutex_);
        return cond_.wait_for(hold, std::chrono::milliseconds(bound_ms), [this] { return closed_; });
    }
    long Results() const { return results_.load(); }
    long Errors() const { return errors_.load(); }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    bool closed_ = false;
    std::atomic<long> results_{0}, errors_{0};
};

// The end of a log, for a failure's message.
std::string Tail(const std::string& log) {
    constexpr size_t kTail = 4000;
    return log.size() <= kTail ? log : "...\n" + log.substr(log.size() - kTail);
}

struct Timing {
    double wall_ms = -1;
    double copy_ms = -1;
    double second_ms = -1;  // a second session with nothing changed, when asked for
    // One big file: sha1sum of the pair's own file just before the session,
    // cp of it just before and just after.
    double cp_ms = -1, cp_after_ms = -1, sha1sum_ms = -1;
    std::string error;
};

enum class Layout { Local, Remote, Split, Big, Empty };

// Starts a session on the running pair and waits for it to close: its wall
// time from sync_start, or -1 with the reason in error.
double Time_session(SyncPair& pair, Ending& ending, const std::string& direction, const std::string& checksum,
                    const std::string& intensity, std::string& error) {
    register_callback(pair.Instance(), &Ending::Callback, &ending);
    sync();
    const auto t0 = std::chrono::steady_clock::now();
    double ms = -1;
    std::vector<std::string> settings{"direction=" + direction, "checksum=" + checksum, "cooloff=0"};
    if (!intensity.empty()) settings.push_back("scanintensity=" + intensity);
    const int32_t rc = pair.Start_session(settings);
    if (rc != 0)
        error = "sync_start returned " + std::to_string(rc) + ": " + pair.Start_error();
    else if (!ending.Wait(kSessionBoundMs))
        error = "the session did not close\n" + Tail(pair.Logs());
    else
        ms = benchsupport::sinceMs(t0);
    deregister_callback(pair.Instance(), &Ending::Callback);
    return ms;
}

// One session of a fresh pair over loopback TCP; with second, another one
// on the same pair once the first closed, with nothing changed.
Timing Run_session(const std::string& direction, const std::string& checksum, int kv_port, Layout layout,
                   const Options& o, bool second = false) {
    const std::string name = direction + "_" + checksum + (kv_port > 0 ? "_activity" : "") +
                             (layout == Layout::Big     ? "_big"
                              : layout == Layout::Empty ? "_empty"
                                                        : "");
    Timing t;
    SyncPair pair(SyncPair::Transport::Tcp);
    // Where pages the system has not used lately cost more to fill than
    // pages just freed (a virtual machine's memory, backed as it is first
    // touched), a copy made while the copies before it are kept is slower
    // the more there are. So each copy of the big file is removed before
    // the next one is made: cp's before the session, the session's before
    // cp runs again, and every copy writes where the one before it was.
    TempDir scratch("syncbench_ref");
    if (kv_port > 0) pair.Set_activity_logging(kv_port);
    const size_t bytes = o.file_kib * kKiB;
    long files = o.files;
    switch (layout) {
    case Layout::Local: Write_tree(pair.Local(), "", 0, o.files, bytes); break;
    case Layout::Remote: Write_tree(pair.Remote(), "", 0, o.files, bytes); break;
    case Layout::Split:
        Write_tree(pair.Local(), "l", 0, o.files / 2, bytes);
        Write_tree(pair.Remote(), "r", o.files / 2, o.files - o.files / 2, bytes);
        break;
    case Layout::Big:
        Write_big(pair.Local() + "/big.bin", static_cast<size_t>(o.big_mib) * kMiB);
        t.sha1sum_ms = Run_ms({Which("sha1sum"), pair.Local() + "/big.bin"});
        t.cp_ms = Run_ms({Which("cp"), pair.Local() + "/big.bin", scratch.file("copy.bin")});
        fs::remove(scratch.file("copy.bin"));
        files = 1;
        break;
    case Layout::Empty: files = 0; break;
    }
    if (!pair.Start_initiator("0")) return t.error = "initiator did not start: " + pair.Start_error(), t;
    if (!pair.Start_responder()) return t.error = "responder did not start\n" + Tail(pair.Responder_log()), t;
    Ending ending;
    t.wall_ms = Time_session(pair, ending, direction, checksum, o.intensity, t.error);
    if (t.wall_ms < 0) return t;

    // The stand-in writes its copy time when its job ends.
    long long usec = -1;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRecordBoundMs);
         (usec = pair.Copy_usec()) < 0 && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    t.copy_ms = usec < 0 ? -1 : usec / 1000.0;
    long second_errors = 0;
    if (second) {
        pair.Close_channel();
        if (!pair.Start_responder()) return t.error = "responder did not start again\n" + Tail(pair.Responder_log()), t;
        Ending again;
        t.second_ms = Time_session(pair, again, direction, checksum, o.intensity, t.error);
        if (t.second_ms < 0) return t;
        second_errors = again.Errors();
    }
    pair.Stop_responder(kResponderEndMs);
    pair.Stop_initiator();
    if (!o.logs.empty()) {
        fs::create_directories(o.logs);
        std::ofstream(o.logs + "/" + name + ".initiator.log") << pair.Initiator_log();
        std::ofstream(o.logs + "/" + name + ".responder.log") << pair.Responder_log();
    }
    // Folders have results too.
    if (ending.Errors() != 0 || second_errors != 0 || ending.Results() < files) {
        t.error = "session errors " + std::to_string(ending.Errors() + second_errors) + ", file results " +
                  std::to_string(ending.Results()) + " for " + std::to_string(files) + " files\n" + Tail(pair.Logs());
        t.wall_ms = -1;
        return t;
    }
    // Checked after the clock stopped: both sides hold the same tree.
    const std::string difference =
        layout == Layout::Big ? (Run_ms({Which("cmp"), "-s", pair.Local() + "/big.bin", pair.Remote() + "/big.bin"}) < 0
                                     ? std::string("big.bin differs")
                                     : std::string())
                              : SyncPair::Tree_difference(pair.Local(), pair.Remote());
    if (!difference.empty()) {
        t.error = "trees differ: " + difference;
        t.wall_ms = -1;
    }
    if (layout == Layout::Big) {
        fs::remove(pair.Remote() + "/big.bin");
        t.cp_after_ms = Run_ms({Which("cp"), pair.Local() + "/big.bin", scratch.file("copy.bin")});
        fs::remove(scratch.file("copy.bin"));
    }
    return t;
}

// The references of the tree, measured once: rsync -a and cp -r of the
// whole tree, unison both ways (half on each root) and one way (the whole
// tree on one root). -1 where a program failed, -2 where it is missing.
struct References {
    double rsync = -2, rsync_again = -2, cp = -2, unison_both = -2, unison_one = -2;
};

References Measure_references(const Options& o) {
    References r;
    TempDir dir("syncbench_ref");
    const size_t bytes = o.file_kib * kKiB;
    const std::string tree = dir.file("tree");
    Write_tree(tree, "", 0, o.files, bytes);
    if (const std::string rsync = Which("rsync"); !rsync.empty()) {
        r.rsync = Run_ms({rsync, "-a", tree + "/", dir.file("rsync_copy") + "/"});
        // Nothing changed since: what a second run finds to do.
        r.rsync_again = Run_ms({rsync, "-a", tree + "/", dir.file("rsync_copy") + "/"});
    }
    if (const std::string cp = Which("cp"); !cp.empty()) r.cp = Run_ms({cp, "-r", tree, dir.file("cp_copy")});
    if (const std::string unison = Which("unison"); !unison.empty()) {
        // Its archive and settings go to the run's own folder.
        const std::vector<std::string> env = {"HOME=" + dir.file("home"), "UNISON=" + dir.file("unison_state")};
        fs::create_directories(dir.file("home"));
        auto run = [&](const std::string& a, const std::string& b) {
            return Run_ms({unison, a, b, "-batch", "-auto", "-times", "-silent", "-confirmbigdel=false"}, env);
        };
        Write_tree(dir.file("both_a"), "l", 0, o.files / 2, bytes);
        Write_tree(dir.file("both_b"), "r", o.files / 2, o.files - o.files / 2, bytes);
        r.unison_both = run(dir.file("both_a"), dir.file("both_b"));
        fs::create_directories(dir.file("one_b"));
        r.unison_one = run(tree, dir.file("one_b"));
    }
    return r;
}

// The mean of two measurements, negative when either is.
double Mean(double a, double b) { return a < 0 || b < 0 ? std::min(a, b) : (a + b) / 2; }

std::string Ms(double ms) {
    char text[32];
    if (ms == -2) return "missing";
    if (ms < 0) return "failed";
    snprintf(text, sizeof text, "%.0f", ms);
    return text;
}

std::string Ratio(double ours, double reference) {
    char text[32];
    if (ours <= 0 || reference <= 0) return "-";
    snprintf(text, sizeof text, "%.2fx", ours / reference);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!Parse(argc, argv, o)) {
        fprintf(stderr,
                "usage: %s [--files N (at least 2)] [--file-kib K (at least 1)] [--big-mib M (0: none)] "
                "[--logs DIR] [--only push|pull|bidi] [--only-checksum none|sha1] "
                "[--scan-intensity LEVEL]\n",
                argv[0]);
        return 2;
    }
    int failures = 0;
    const double tree_mib = static_cast<double>(o.files) * o.file_kib / 1024.0;
    printf(
        "tree: %d files of %d KiB (%.1f MiB) in folders of %d; loopback TCP, one-shot sessions, cooloff 0, scan "
        "intensity %s\n",
        o.files, o.file_kib, tree_mib, kFilesPerFolder, o.intensity.empty() ? "default" : o.intensity.c_str());
    printf("(the machine may be shared: the references are measured in the same run, before and after the sessions)\n");
    fflush(stdout);

    const References before = Measure_references(o);

    std::unique_ptr<KvServer> kv = std::make_unique<KvServer>();
    if (!kv->Start()) {
        fprintf(stderr, "redis-server did not start: the rows with activity logging are left out\n");
        kv.reset();
    }
    struct Row {
        std::string direction, checksum;
        bool activity;
        Layout layout;
        Timing timing;
    };
    std::vector<Row> rows;
    for (bool activity : {false, true})
        for (const char* direction : {"push", "pull", "bidi"})
            for (const char* checksum : {"none", "sha1"}) {
                if (activity && (std::string(checksum) != "none" || !kv)) continue;
                if (!o.only.empty() && (activity || o.only != direction || o.only_checksum != checksum)) continue;
                const Layout layout = std::string(direction) == "push"   ? Layout::Local
                                      : std::string(direction) == "pull" ? Layout::Remote
                                                                         : Layout::Split;
                rows.push_back({direction, checksum, activity, layout, {}});
            }
    for (Row& row : rows) {
        // The first row also times a second session with nothing changed.
        const bool second = &row == &rows.front();
        row.timing = Run_session(row.direction, row.checksum, row.activity ? kv->Port() : 0, row.layout, o, second);
        if (!row.timing.error.empty()) {
            fprintf(stderr, "%s checksum %s activity %s: %s\n", row.direction.c_str(), row.checksum.c_str(),
                    row.activity ? "on" : "off", row.timing.error.c_str());
            ++failures;
        }
        fprintf(stderr, "  %s %s activity %s: %s ms\n", row.direction.c_str(), row.checksum.c_str(),
                row.activity ? "on" : "off", Ms(row.timing.wall_ms).c_str());
    }

    // The fixed cost of a session: an empty tree, pushed.
    const Timing empty = Run_session("push", "none", 0, Layout::Empty, o);
    if (!empty.error.empty()) {
        fprintf(stderr, "empty tree: %s\n", empty.error.c_str());
        ++failures;
    }

    const References after = Measure_references(o);
    const References ref = {Mean(before.rsync, after.rsync), Mean(before.rsync_again, after.rsync_again),
                            Mean(before.cp, after.cp), Mean(before.unison_both, after.unison_both),
                            Mean(before.unison_one, after.unison_one)};

    printf("\n%-34s %9s %9s %9s %10s %9s %9s\n", "session (ms from sync_start)", "wall ms", "files/s", "copy ms",
           "engine ms", "x rsync", "x unison");
    for (const Row& row : rows) {
        const double wall = row.timing.wall_ms;
        const double copy = row.timing.copy_ms;
        // A two-way session is set beside unison both ways, a one-way one
        // beside unison with the whole tree on one root.
        const double unison = row.layout == Layout::Split ? ref.unison_both : ref.unison_one;
        char name[64];
        snprintf(name, sizeof name, "%s checksum %s activity %s", row.direction.c_str(), row.checksum.c_str(),
                 row.activity ? "on" : "off");
        printf("%-34s %9s %9.0f %9s %10s %9s %9s\n", name, Ms(wall).c_str(), wall > 0 ? o.files * 1000.0 / wall : 0.0,
               Ms(copy).c_str(), Ms(wall >= 0 && copy >= 0 ? wall - copy : -1).c_str(), Ratio(wall, ref.rsync).c_str(),
               Ratio(wall, unison).c_str());
    }
    const Row& first = rows.front();
    printf("%-34s %9s %9s %9s %10s %9s\n", ("second " + first.direction + ", nothing changed").c_str(),
           Ms(first.timing.second_ms).c_str(), "", "", "", Ratio(first.timing.second_ms, ref.rsync_again).c_str());
    printf("%-34s %9s   (the fixed cost of a session: set-up, completion, termination)\n", "empty tree, push",
           Ms(empty.wall_ms).c_str());
    printf("\nreferences (ms; before / after the sessions / mean)\n");
    auto print_ref = [](const char* name, double b, double a, double m) {
        printf("  %-52s %9s %9s %9s\n", name, Ms(b).c_str(), Ms(a).c_str(), Ms(m).c_str());
    };
    print_ref("rsync -a (tree to an empty folder)", before.rsync, after.rsync, ref.rsync);
    print_ref("rsync -a again (nothing changed)", before.rsync_again, after.rsync_again, ref.rsync_again);
    print_ref("cp -r", before.cp, after.cp, ref.cp);
    print_ref("unison -batch, both ways (half on each root)", before.unison_both, after.unison_both, ref.unison_both);
    print_ref("unison -batch, one way (whole tree on one root)", before.unison_one, after.unison_one, ref.unison_one);
    if (before.unison_both == -2) printf("  unison is not installed (scripts/setup-deps installs it)\n");
    fflush(stdout);

    if (o.big_mib > 0) {
        const double mib = o.big_mib;
        auto rate = [mib](double ms) { return ms > 0 ? mib * 1000.0 / ms : 0.0; };
        double sha1sum = -1, cp = -1;
        {
            // Gone before the sessions' copies are made (see Run_session).
            TempDir dir("syncbench_big");
            Write_big(dir.file("big.bin"), static_cast<size_t>(o.big_mib) * kMiB);
            sha1sum = Run_ms({Which("sha1sum"), dir.file("big.bin")});
            cp = Run_ms({Which("cp"), dir.file("big.bin"), dir.file("copy.bin")});
        }
        printf("\none file of %d MiB, push (MiB/s; copy and engine ms as above)\n", o.big_mib);
        for (const char* checksum : {"none", "sha1"}) {
            const Timing t = Run_session("push", checksum, 0, Layout::Big, o);
            if (!t.error.empty()) {
                fprintf(stderr, "big file, checksum %s: %s\n", checksum, t.error.c_str());
                ++failures;
            }
            printf("  push checksum %-5s %8.1f MiB/s   wall %s ms, copy %s ms, engine %s ms\n", checksum,
                   rate(t.wall_ms), Ms(t.wall_ms).c_str(), Ms(t.copy_ms).c_str(),
                   Ms(t.wall_ms >= 0 && t.copy_ms >= 0 ? t.wall_ms - t.copy_ms : -1).c_str());
            // The reference of the row's goal, measured on the same file: cp
            // just before and just after (their mean), sha1sum just before.
            const bool none = std::string(checksum) == "none";
            const double ref = none ? Mean(t.cp_ms, t.cp_after_ms) : t.sha1sum_ms;
            if (none)
                printf("    cp       before %s ms, after %s ms, mean %8.1f MiB/s: session at %.2f of it\n",
                       Ms(t.cp_ms).c_str(), Ms(t.cp_after_ms).c_str(), rate(ref),
                       ref > 0 && t.wall_ms > 0 ? ref / t.wall_ms : 0.0);
            else
                printf("    sha1sum  just before %8.1f MiB/s   (%s ms): session at %.2f of it\n", rate(ref),
                       Ms(ref).c_str(), ref > 0 && t.wall_ms > 0 ? ref / t.wall_ms : 0.0);
        }
        printf("  reference sha1sum    %8.1f MiB/s   (%s ms)\n", rate(sha1sum), Ms(sha1sum).c_str());
        printf("  reference cp         %8.1f MiB/s   (%s ms)\n", rate(cp), Ms(cp).c_str());
    }
    return failures == 0 ? 0 : 1;
}
