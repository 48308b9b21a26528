// The scanner over a real temporary pair: the algorithm harness (snapshot
// file, local folder, the file provider), the session's candidate queue and
// a host that records the Consumer's marks, the watches, the counters and
// the reports. Faults the file system does not give on demand (a directory
// that cannot be listed) come from a provider whose listing refuses chosen
// paths; a directory that vanishes is really removed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "algo_harness.h"
#include "candidates.h"
#include "os_file_system.h"
#include "raza.h"
#include "scanner.h"
#include "sync_algo.h"
#include "sync_engine.h"
#include "sync_monitor.h"
#include "sync_monitor_windows.h"
#include "sync_params.h"
#include "sync_symlink.h"
#include "tvplatform/tv_sem.h"

namespace {

using Tavela::Testing::Algo_harness;

// ------------------------------------------------------------ free functions

TEST(ScanQueueCoverage, IsSameOrUnderTable) {
    struct Row {
        const char* q;
        const char* p;
        bool covered;
    } rows[] = {
        {"", "/a", false},       {"/a", "", false},       {"/a/b", "/a", false},  // P shorter than Q
        {"/a", "/a", true},      {"/", "/", true},        {"/", "/a/b", true},   {"/a", "/", false},
        {"/a", "/a/b", true},    {"/a", "/a/b/c", true},  {"/a", "/ab", false},  {"/a", "/a_b", false},
        {"/a/b", "/a/c", false}, {"/a/b", "/a/b/", true},
    };
    for (const Row& r : rows) EXPECT_EQ(r.covered, Is_same_or_under(r.q, r.p)) << "Q=" << r.q << " P=" << r.p;
}

TEST(ScanNames, SkipDentryNameTable) {
    struct Row {
        std::string name;
        bool skipped;
    } rows[] = {
        {".", true},
        {"..", true},
        {"~private-tav", true},
        {".private-tav", true},
        {"x.tavela-meta", true},
        {".tavela-meta", true},
        {"a\\b", true},
        {"line\nfeed", true},
        {"carriage\rreturn", true},
        {"~private-tavX", false},      // only begins with the private name
        {"_private-tav", false},       // another first character
        {"y.tavela-meta.txt", false},  // a further extension
        {".hidden", false},            // other names with a dot in front are scanned
        {"...", false},
        {"plain", false},
        {"~", false},
    };
    for (const Row& r : rows) EXPECT_EQ(r.skipped, Skip_dentry_name(r.name)) << "[" << r.name << "]";
}

TEST(ScanIntensity, LevelTable) {
    struct Row {
        const char* text;
        int32_t level;
    } rows[] = {{"VLow", 1}, {"vlow", 1}, {"Low", 2}, {"LOW", 2}, {"Medium", 3},
                {"high", 4}, {"Fast", 5}, {"", 5},    {"01", 5}};
    for (const Row& r : rows) EXPECT_EQ(r.level, Scanner::Intensity_level(r.text)) << r.text;
}

// ------------------------------------------------------------ the rig

// What the scanner tells its session.
class Recording_host : public Scanner_host {
public:
    void Scanner_busy() override {
        ++busy;
        busy_now = true;
    }
    void Scanner_idle() override {
        ++idle;
        busy_now = false;
    }
    bool Has_monitor() override { return monitor; }
    bool Monitor_is_recursive() override { return recursive; }
    int Add_watch(const std::string& directory) override {
        std::lock_guard<std::mutex> lock(mutex);
        watches.push_back(directory);
        return watch_rc;
    }
    bool Reporting() override { return true; }
    void Count_full_scan() override { ++full_scans; }
    void Count_dir_scan() override { ++dir_scans; }
    void Count_scanned_dir() override {
        ++dirs;
        if (on_scanned_dir) std::exchange(on_scanned_dir, nullptr)();
    }
    void Count_scanned_file() override { ++files; }
    void Count_scanned_symlink() override { ++links; }
    void Count_scanned_special() override { ++specials; }
    void Queue_report(int32_t type, Report_data* record) override {
        std::unique_ptr<Report_data> owned(record);
        std::lock_guard<std::mutex> lock(mutex);
        std::string text;
        if (auto* file = dynamic_cast<File_report_data*>(record)) {
            if (file->path_info) text = std::string(file->path_info->path) + " " + file->path_info->type;
        } else if (auto* session = dynamic_cast<Session_report_data*>(record)) {
            if (session->directory) text = session->directory;
        }
        reports.emplace_back(type, text);
    }

    std::atomic<bool> busy_now{false};  // the last mark was busy
    std::atomic<int> busy{0}, idle{0}, full_scans{0}, dir_scans{0}, dirs{0}, files{0}, links{0}, specials{0};
    bool monitor = false, recursive = false;
    int watch_rc = 0;
    std::mutex mutex;
    std::vector<std::string> watches;
    std::vector<std::pair<int32_t, std::string>> reports;
    // Runs once, when the next directory is reported scanned.
    std::function<void()> on_scanned_dir;
};

// Directories whose listing the provider refuses with "access denied".
std::set<std::string> g_locked;
raza_dir_open_op g_file_dir_open = nullptr;
tv_err_t Locking_dir_open(raza_ctx* ctx, const char* path, void** handle, int flags) {
    if (path && g_locked.count(path)) return TV_EACCES;
    return g_file_dir_open(ctx, path, handle, flags);
}

// A pair under the algorithm harness with a scanner of its own file system
// (over a provider whose listings can be refused) and candidate queue.
struct Rig {
    explicit Rig(const std::vector<std::string>& params = {}, int32_t report_level = 2) : h(params) {
        raza_init_params init{};
        init.exec_path = "/usr/bin/tavela";
        init.docroot = "";
        EXPECT_EQ(0, raza_provider_create(&ctx, raza_file_provider_init, &init, nullptr));
        g_file_dir_open = ctx->ops.dir_open;
        ctx->ops.dir_open = Locking_dir_open;
        g_locked.clear();
        action.action = SYMLINK_SKIP;
        OS_fs_provider provider;
        provider.ctx = ctx;
        fs = std::make_unique<OS_file_system>("pair", h.Local_dir(), "~private-tav", "", "", "", "", false, false, 0, 0,
                                              0, provider, nullptr, &action, nullptr);
        h.Session().params["localdir"] = h.Local_dir();
        Scanner_setup setup;
        setup.logger_name = "Scanner/1";
        setup.session = &h.Session();
        setup.algo = &h.Algo();
        setup.fs = fs.get();
        setup.storage = ctx;
        setup.candidates = &candidates;
        setup.symlinks = &action;
        setup.host = &host;
        setup.start_sem = &started;
        setup.report_level = report_level;
        setup.pair_id = "pair-id";
        setup.session_id = "session-id";
        setup.sleep = [this](uint32_t ms) {
            {
                std::lock_guard<std::mutex> lock(sleep_mutex);
                sleeps.push_back(ms);
            }
            if (on_sleep) on_sleep(ms);
        };
        EXPECT_EQ(0, tv_sem_init(&started, 0));
        scanner = std::make_unique<Scanner>(std::move(setup));
    }
    ~Rig() {
        scanner.reset();
        Drain();
        fs.reset();
        raza_provider_free(&ctx);
        EXPECT_EQ(0, tv_sem_destroy(&started));
        g_locked.clear();
    }

    // Every queued candidate, oldest first.
    std::vector<std::unique_ptr<Candidate_item>> Drain() {
        std::vector<std::unique_ptr<Candidate_item>> out;
        Event_item* item = nullptr;
        while (candidates.Get_next(&item) == 0) out.emplace_back(static_cast<Candidate_item*>(item));
        return out;
    }
    // "<change>:<path>[><dst>]" of every queued candidate.
    std::vector<std::string> Drain_text() {
        std::vector<std::string> out;
        for (auto& c : Drain()) {
            std::string text = std::to_string(c->change) + ":" + c->path;
            if (!c->dst_path.empty()) text += ">" + c->dst_path;
            out.push_back(text);
        }
        return out;
    }
    std::vector<uint32_t> Sleeps() {
        std::lock_guard<std::mutex> lock(sleep_mutex);
        return sleeps;
    }
    int Full_scan() { return scanner->Do_scan({"/", Node_id("/"), Scanner::SCAN_FULL}); }
    int Initial_scan() { return scanner->Do_scan({"/", Node_id("/"), Scanner::SCAN_INITIAL}); }
    uint64_t Node_id(const std::string& path) {
        struct stat st {};
        lstat(Full(path).c_str(), &st);
        return st.st_ino;
    }
    std::string Full(const std::string& path) { return path == "/" ? h.Local_dir() : h.Local_dir() + path; }
    void Write(const std::string& path, const std::string& text = "x") {
        std::ofstream(Full(path), std::ios::binary | std::ios::trunc) << text;
    }
    void Mkdir(const std::string& path) { ASSERT_EQ(0, mkdir(Full(path).c_str(), 0755)) << path; }
    void Synced(const std::string& path) { ASSERT_EQ(0, h.Make_synced(path)) << path; }

    Algo_harness h;
    raza_ctx* ctx = nullptr;
    Sync_session_params params;
    Sync_symlink_action action{params, nullptr, false};
    std::unique_ptr<OS_file_system> fs;
    Candidates candidates{"Cand/1", nullptr};
    Recording_host host;
    tv_sem started;
    std::mutex sleep_mutex;
    std::vector<uint32_t> sleeps;
    std::function<void(uint32_t)> on_sleep;
    std::unique_ptr<Scanner> scanner;
};

bool Contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

std::string C(int change, const std::string& path) { return std::to_string(change) + ":" + path; }

// ------------------------------------------------------------ scan queue

TEST(ScanQueue, CoveredRequestsAreDroppedAndTheRunningScanTakesQueuedSubdirectories) {
    Rig rig;
    Scanner& s = *rig.scanner;
    const std::string root = rig.h.Local_dir();
    s.Add_dir_to_scan_list(root + "/a", 1, false);
    s.Add_dir_to_scan_list(root + "/a/b", 2, false);  // covered by /a
    s.Add_dir_to_scan_list(root + "/ab", 3, false);   // not covered
    auto q = s.Queued();
    ASSERT_EQ(2u, q.size());
    EXPECT_EQ("/a", q[0].path);
    EXPECT_EQ("/ab", q[1].path);
    EXPECT_EQ(Scanner::SCAN_DIR, q[0].kind);

    // A full rescan of the root is queued behind subdirectories; a second is
    // covered by it; the local folder with a trailing "/" is "/" too.
    s.Add_dir_to_scan_list(root, 0, true);
    s.Add_dir_to_scan_list(root + "/", 0, true);
    q = s.Queued();
    ASSERT_EQ(3u, q.size());
    EXPECT_EQ("/", q[2].path);
    EXPECT_EQ(Scanner::SCAN_FULL, q[2].kind);

    // A path outside the local folder, or one that only shares its prefix,
    // is never taken for a path inside it.
    s.Add_dir_to_scan_list("/elsewhere/a", 4, false);
    s.Add_dir_to_scan_list(root + "x/a", 5, false);
    EXPECT_EQ(3u, s.Queued().size());

    s.Remove_from_scan_list("/a", Scanner::SCAN_DIR);
    q = s.Queued();
    ASSERT_EQ(2u, q.size());
    EXPECT_EQ("/ab", q[0].path);
}

// A directory scan compares only what it lists: a full or initial scan, whose
// end finds the removals, is neither dropped for one queued nor taken out of
// the queue by one running.
TEST(ScanQueue, ADirectoryScanNeverStandsInForAFullScan) {
    Rig rig;
    Scanner& s = *rig.scanner;
    const std::string root = rig.h.Local_dir();
    auto kinds = [&] {
        std::vector<std::string> out;
        for (const Scanner::Scan_item& item : s.Queued())
            out.push_back(item.path + (item.kind == Scanner::SCAN_DIR ? " dir" : " full"));
        return out;
    };
    s.Add_dir_to_scan_list(root, 0, false);
    s.Add_dir_to_scan_list(root, 0, true);
    EXPECT_EQ((std::vector<std::string>{"/ dir", "/ full"}), kinds()) << "the directory scan does not cover it";
    s.Add_dir_to_scan_list(root + "/a", 1, false);
    s.Add_dir_to_scan_list(root, 0, true);
    EXPECT_EQ((std::vector<std::string>{"/ dir", "/ full"}), kinds()) << "both covered by what is queued";

    s.Remove_from_scan_list("/", Scanner::SCAN_DIR);
    EXPECT_EQ((std::vector<std::string>{"/ full"}), kinds()) << "a running directory scan leaves the full one";
    s.Remove_from_scan_list("/", Scanner::SCAN_INITIAL);
    EXPECT_TRUE(kinds().empty()) << "a running full scan covers it";
}

TEST(ScanQueue, ScanningADirectoryRemovesItsQueuedSubdirectories) {
    Rig rig;
    rig.Mkdir("/a");
    rig.Mkdir("/a/b");
    Scanner& s = *rig.scanner;
    const std::string root = rig.h.Local_dir();
    s.Add_dir_to_scan_list(root + "/a/b", rig.Node_id("/a/b"), false);
    s.Add_dir_to_scan_list(root + "/a", rig.Node_id("/a"), false);
    s.Add_dir_to_scan_list(root + "/c", 9, false);
    ASSERT_EQ(3u, s.Queued().size());
    EXPECT_EQ(0, s.Scan_directory({"/a", rig.Node_id("/a"), Scanner::SCAN_DIR}));
    const auto q = s.Queued();
    ASSERT_EQ(1u, q.size()) << "the running scan covers /a and /a/b";
    EXPECT_EQ("/c", q[0].path);
    EXPECT_TRUE(rig.h.Log().find("Removing (/a/b) from scan queue as we are scanning (/a/b)") != std::string::npos ||
                rig.h.Log().find("Removing (/a/b) from scan queue as we are scanning (/a)") != std::string::npos);
}

// ------------------------------------------------------------ the thread

TEST(ScannerThread, InitialScanQueuesCreatesThenIdlesAndReports) {
    Rig rig;
    rig.Mkdir("/d");
    rig.Write("/f1");
    rig.Write("/d/f2");
    ASSERT_EQ(0, rig.scanner->Start());
    ASSERT_EQ(0, tv_sem_ntrywait(&rig.started, 1, 10000)) << "the start semaphore is posted";
    // Idle again once the queue is empty.
    for (int i = 0; i < 2000 && (rig.host.full_scans.load() == 0 || rig.host.idle.load() < 1); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(0, rig.scanner->Stop());
    EXPECT_EQ(1, rig.host.full_scans.load());
    EXPECT_GE(rig.host.busy.load(), 1);

    auto found = rig.Drain_text();
    // Breadth first: the root's entries before those of /d.
    ASSERT_EQ(3u, found.size());
    EXPECT_TRUE(Contains(found, C(C_CREATE, "/d")));
    EXPECT_TRUE(Contains(found, C(C_CREATE, "/f1")));
    EXPECT_EQ(C(C_CREATE, "/d/f2"), found[2]);

    std::lock_guard<std::mutex> lock(rig.host.mutex);
    ASSERT_GE(rig.host.reports.size(), 5u);
    EXPECT_EQ(SYNC_EVENT_SESSION_SCAN_START, rig.host.reports.front().first);
    EXPECT_EQ("/", rig.host.reports.front().second);
    EXPECT_EQ(SYNC_EVENT_SESSION_SCAN_DONE, rig.host.reports.back().first);
    int scanned = 0;
    for (auto& r : rig.host.reports)
        if (r.first == SYNC_EVENT_FILE_SCANNED_PATH) ++scanned;
    EXPECT_EQ(3, scanned);
    EXPECT_EQ(1, rig.host.dirs.load());
    EXPECT_EQ(2, rig.host.files.load());
}

TEST(ScannerThread, AQueuedDirectoryIsScannedByTheThread) {
    Rig rig;
    rig.Mkdir("/d");
    rig.Write("/d/f");
    std::atomic<int> compared{0};
    rig.scanner->Set_scanned_path_fn(
        [&](const std::string& path, const tv_stat*, const tv_stat*, const std::string&, std::deque<Candidate_item*>&) {
            if (path == "/d/f") ++compared;
            return 0;
        });
    ASSERT_EQ(0, rig.scanner->Start());
    for (int i = 0; i < 2000 && rig.host.full_scans.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    rig.Drain();
    rig.scanner->Add_dir_to_scan_list(rig.Full("/d"), rig.Node_id("/d"), false);
    for (int i = 0; i < 2000 && rig.host.dir_scans.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(0, rig.scanner->Stop());
    EXPECT_EQ(1, rig.host.dir_scans.load());
    EXPECT_EQ(1, rig.host.full_scans.load());
    EXPECT_EQ(1, compared.load());
}

// A scan queued while the thread idles marks the host busy before the call
// returns: a one-shot session that reads the mark between the queuing and
// the thread taking the item would otherwise end with the scan undone.
TEST(ScannerThread, AQueuedScanIsBusyBeforeTheThreadTakesIt) {
    Rig rig;
    rig.Mkdir("/d");
    rig.Write("/d/f");
    rig.Mkdir("/e");
    // The scan of /d waits in its comparison of /d/f until the test opens
    // the gate, so that what is queued meanwhile stays queued.
    std::mutex gate_mutex;
    std::condition_variable gate_cond;
    bool open = false;
    bool waiting = false;
    rig.scanner->Set_scanned_path_fn(
        [&](const std::string& path, const tv_stat*, const tv_stat*, const std::string&, std::deque<Candidate_item*>&) {
            std::unique_lock<std::mutex> lock(gate_mutex);
            if (path == "/d/f") {
                waiting = true;
                gate_cond.notify_all();
                gate_cond.wait(lock, [&] { return open; });
            }
            return 0;
        });
    ASSERT_EQ(0, rig.scanner->Start());
    for (int i = 0; i < 2000 && (rig.host.full_scans.load() == 0 || rig.host.busy_now.load()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(rig.host.busy_now.load()) << "the initial scan ends idle";
    rig.Drain();

    rig.scanner->Add_dir_to_scan_list(rig.Full("/d"), rig.Node_id("/d"), false);
    EXPECT_TRUE(rig.host.busy_now.load());
    {
        std::unique_lock<std::mutex> lock(gate_mutex);
        ASSERT_TRUE(gate_cond.wait_for(lock, std::chrono::seconds(30), [&] { return waiting; }))
            << "the thread takes the queued scan";
    }
    // While the thread is held, a request the queued item covers adds
    // nothing and changes no mark.
    rig.scanner->Add_dir_to_scan_list(rig.Full("/e"), rig.Node_id("/e"), false);
    rig.scanner->Add_dir_to_scan_list(rig.Full("/e"), rig.Node_id("/e"), false);
    EXPECT_EQ(1u, rig.scanner->Queued().size());
    EXPECT_TRUE(rig.host.busy_now.load());
    {
        std::lock_guard<std::mutex> lock(gate_mutex);
        open = true;
    }
    gate_cond.notify_all();
    for (int i = 0; i < 2000 && (rig.host.dir_scans.load() < 2 || rig.host.busy_now.load()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(rig.host.busy_now.load());
    EXPECT_EQ(0, rig.scanner->Stop());
    EXPECT_EQ(2, rig.host.dir_scans.load()) << "/d once and /e once";

    // A scanner whose thread does not run marks nothing: its session would
    // wait for a scan that never comes.
    Rig idle;
    idle.scanner->Add_dir_to_scan_list(idle.Full("/"), 0, true);
    EXPECT_EQ(0, idle.host.busy.load());
    EXPECT_EQ(1u, idle.scanner->Queued().size());
}

// The Consumer runs from the session's start: a peer's request can queue a
// rescan before the thread has queued its initial scan. The rescan runs
// first and leaves the initial scan, whose end alone finds what was removed
// here since the last session.
TEST(ScannerThread, ARescanQueuedBeforeTheStartLeavesTheInitialScan) {
    Rig rig;
    rig.Write("/gone");
    rig.Write("/kept");
    for (const char* p : {"/", "/gone", "/kept"}) rig.Synced(p);
    ASSERT_EQ(0, unlink(rig.Full("/gone").c_str()));
    // Not yet visited, as a new session finds its records.
    ASSERT_EQ(0, rig.h.Algo().Reset_scan_flags());
    rig.scanner->Add_dir_to_scan_list(rig.Full("/"), rig.Node_id("/"), false);
    ASSERT_EQ(0, rig.scanner->Start());
    // Both scans are of the root, and each counts as a full one.
    for (int i = 0; i < 2000 && (rig.host.full_scans.load() < 2 || rig.host.busy_now.load()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(0, rig.scanner->Stop());
    EXPECT_EQ(2, rig.host.full_scans.load());
    EXPECT_EQ(std::vector<std::string>{C(C_REMOVE, "/gone")}, rig.Drain_text());
}

TEST(ScannerThread, MissingLocalFolderEndsTheThreadWithoutScanning) {
    Rig rig;
    rig.h.Session().params["localdir"] = rig.h.Local_dir() + "/missing";
    Scanner_setup setup;
    setup.logger_name = "Scanner/2";
    setup.session = &rig.h.Session();
    setup.algo = &rig.h.Algo();
    setup.fs = rig.fs.get();
    setup.storage = rig.ctx;
    setup.candidates = &rig.candidates;
    Scanner lone(std::move(setup));
    ASSERT_EQ(0, lone.Start());
    for (int i = 0; i < 1000 && lone.Is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_FALSE(lone.Is_running());
    EXPECT_NE(std::string::npos, rig.h.Log().find("Failed to stat LDIR ("));
}

// ------------------------------------------------------------ intensity

TEST(ScanIntensity, VLowSleepsASecondAfterEveryCandidate) {
    Rig rig({"scanintensity=VLow"});
    for (int i = 0; i < 10; ++i) rig.Write("/f" + std::to_string(i));
    ASSERT_EQ(0, rig.Initial_scan());
    EXPECT_EQ(10u, rig.Drain().size());
    EXPECT_EQ(std::vector<uint32_t>(10, 1000), rig.Sleeps());
}

TEST(ScanIntensity, EveryLevelSleepsOnItsOwnCount) {
    struct Row {
        const char* text;
        uint32_t handovers;
        std::vector<uint32_t> sleeps;
    } rows[] = {
        {"Low", 1000, {250, 250}},
        {"Medium", 4000, {100, 100}},
        {"High", 5000, {100}},
        {"Fast", 5000, {}},
    };
    for (const Row& r : rows) {
        Rig rig({std::string("scanintensity=") + r.text});
        ASSERT_EQ(0, rig.Initial_scan());  // an empty folder: reads the level only
        EXPECT_EQ(Scanner::Intensity_level(r.text), rig.scanner->Intensity());
        for (uint32_t i = 0; i < r.handovers; ++i) rig.scanner->Intensity_sleep();
        EXPECT_EQ(r.sleeps, rig.Sleeps()) << r.text;
        EXPECT_EQ(r.handovers, rig.scanner->Throttle_count());
    }
}

// ------------------------------------------------------------ back-pressure

TEST(ScanBackPressure, AFullQueueBlocksTheScanUntilThereIsRoom) {
    Rig rig;
    rig.Write("/a");
    rig.Write("/b");
    rig.on_sleep = [](uint32_t) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
    for (size_t i = 0; i < Candidates::CANDIDATES_MAX; ++i)
        ASSERT_EQ(0, rig.candidates.Add(new Candidate_item(C_CREATE, 1, 0, "", 0, FT_FILE, 0, 0, 0, 0, 0, 0, 0,
                                                           Xattrs_ref(), "/filler", "", false, false)));
    std::atomic<bool> done{false};
    std::thread scan([&] {
        rig.Initial_scan();
        done = true;
    });
    // Waits in 500 ms steps while the queue stays full.
    for (int i = 0; i < 2000 && rig.Sleeps().size() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(done.load());
    EXPECT_EQ(Candidates::CANDIDATES_MAX, rig.candidates.Count());
    for (uint32_t ms : rig.Sleeps()) EXPECT_EQ(Scanner::kQueueFullSleepMs, ms);

    // Room for both: the scan goes on and ends.
    Event_item* item = nullptr;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(0, rig.candidates.Get_next(&item));
        delete item;
    }
    scan.join();
    EXPECT_TRUE(done.load());
    auto all = rig.Drain();
    ASSERT_EQ(Candidates::CANDIDATES_MAX, all.size());
    std::set<std::string> tail{all[all.size() - 2]->path, all.back()->path};
    EXPECT_EQ((std::set<std::string>{"/a", "/b"}), tail);
}

TEST(ScanBackPressure, AStopDuringTheWaitDropsTheWaitingCandidate) {
    Rig rig;
    rig.Write("/a");
    rig.on_sleep = [](uint32_t) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
    for (size_t i = 0; i < Candidates::CANDIDATES_MAX; ++i)
        ASSERT_EQ(0, rig.candidates.Add(new Candidate_item(C_CREATE, 1, 0, "", 0, FT_FILE, 0, 0, 0, 0, 0, 0, 0,
                                                           Xattrs_ref(), "/filler", "", false, false)));
    std::thread scan([&] { rig.Initial_scan(); });
    for (int i = 0; i < 2000 && rig.Sleeps().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    rig.scanner->Request_stop();
    scan.join();
    EXPECT_EQ(Candidates::CANDIDATES_MAX, rig.candidates.Count());
    EXPECT_NE(std::string::npos, rig.h.Log().find("Scanner::Do_scan: Discarding candidate "));
    // No deletion pass after a stop, and the scan's end is still reported.
    std::lock_guard<std::mutex> lock(rig.host.mutex);
    EXPECT_EQ(SYNC_EVENT_SESSION_SCAN_DONE, rig.host.reports.back().first);
}

// ------------------------------------------------------------ failures

TEST(ScanFailures, AnUnreadableSubdirectoryKeepsItsRecords) {
    Rig rig;
    rig.Synced("/");
    rig.Mkdir("/locked");
    rig.Write("/locked/f1");
    rig.Mkdir("/locked/sub");
    rig.Write("/locked/sub/f2");
    rig.Write("/gone");
    for (const char* p : {"/locked", "/locked/f1", "/locked/sub", "/locked/sub/f2", "/gone"}) rig.Synced(p);
    ASSERT_EQ(0, unlink(rig.Full("/gone").c_str()));
    g_locked.insert(rig.Full("/locked"));

    ASSERT_EQ(0, rig.Full_scan());
    const auto found = rig.Drain_text();
    EXPECT_EQ(std::vector<std::string>{C(C_REMOVE, "/gone")}, found) << "only the file that is really gone";
    EXPECT_NE(std::string::npos, rig.h.Log().find("Open dir failed for " + rig.Full("/locked")));
    // Reported as not looked at, not left to pass for synchronised.
    const auto& results = rig.h.Session().results;
    ASSERT_EQ(1u, std::count_if(results.begin(), results.end(), [](const auto& r) { return r.path == "/locked"; }));
    const auto locked = std::find_if(results.begin(), results.end(), [](const auto& r) { return r.path == "/locked"; });
    EXPECT_EQ("ERROR", locked->state);
    EXPECT_EQ("dir", locked->kind);
}

// A folder renamed after its parent was read and before its own turn: its
// record was seen in this pass, so what it holds is kept too, and the next
// pass, which no longer finds it, sees where it went. Removing its files
// here would send the peer deletions of files that still exist.
TEST(ScanFailures, AFolderGoneBeforeItsTurnKeepsItsContentsForTheNextPass) {
    Rig rig;
    rig.Mkdir("/d");
    rig.Write("/d/f");
    for (const char* p : {"/", "/d", "/d/f"}) rig.Synced(p);
    // The root's listing has handed "/d" over: it is renamed before its turn.
    rig.host.on_scanned_dir = [&] { std::filesystem::rename(rig.Full("/d"), rig.Full("/e")); };

    ASSERT_EQ(0, rig.Full_scan());
    const auto found = rig.Drain_text();
    EXPECT_FALSE(Contains(found, C(C_REMOVE, "/d/f"))) << testing::PrintToString(found);
    EXPECT_NE(std::string::npos, rig.h.Log().find("Stat failed on dir " + rig.Full("/d")));

    // The next pass sees the whole folder gone from one place and found in
    // the other, in one pass: the algorithm pairs the two by node as a move.
    ASSERT_EQ(0, rig.Full_scan());
    auto next = rig.Drain_text();
    std::sort(next.begin(), next.end());
    EXPECT_EQ(
        (std::vector<std::string>{C(C_CREATE, "/e"), C(C_CREATE, "/e/f"), C(C_REMOVE, "/d"), C(C_REMOVE, "/d/f")}),
        next);
}

TEST(ScanFailures, ADirectoryGoneBeforeItsScanIsAScanFailureOfItself) {
    Rig rig;
    ASSERT_EQ(0, rig.scanner->Scan_directory({"/vanished", 77, Scanner::SCAN_DIR}));
    auto found = rig.Drain();
    ASSERT_EQ(1u, found.size());
    const Candidate_item& c = *found[0];
    EXPECT_EQ(static_cast<uint32_t>(C_SCANFAIL), c.change);
    EXPECT_EQ("/vanished", c.path);
    EXPECT_EQ(77u, c.nodeid);
    EXPECT_EQ(static_cast<uint32_t>(FT_DIR), c.ftype) << "the Consumer passes only directories and files on";
    EXPECT_TRUE(c.from_scan);
    EXPECT_FALSE(c.replace_check);
    EXPECT_NE(std::string::npos, rig.h.Log().find("Adding SCANFAIL candidate (self)"));
}

TEST(ScanFailures, ADirectoryVanishingDuringItsScanIsOneScanFailureOfTheParent) {
    Rig rig;
    rig.Mkdir("/d");
    for (int i = 0; i < 5; ++i) rig.Write("/d/f" + std::to_string(i));
    const uint64_t id = rig.Node_id("/d");
    int calls = 0;
    // The comparison of the first entry sees the whole directory go.
    rig.scanner->Set_scanned_path_fn(
        [&](const std::string&, const tv_stat*, const tv_stat*, const std::string&, std::deque<Candidate_item*>&) {
            if (++calls == 1) std::filesystem::remove_all(rig.Full("/d"));
            return 0;
        });
    ASSERT_EQ(0, rig.scanner->Scan_directory({"/d", id, Scanner::SCAN_DIR}));
    EXPECT_EQ(1, calls);
    auto found = rig.Drain();
    ASSERT_EQ(1u, found.size());
    EXPECT_EQ(static_cast<uint32_t>(C_SCANFAIL), found[0]->change);
    EXPECT_EQ("/d", found[0]->path);
    EXPECT_EQ(id, found[0]->nodeid);
    EXPECT_NE(std::string::npos, rig.h.Log().find("Adding SCANFAIL candidate (parent)"));
}

TEST(ScanFailures, ADirectoryScanHandsOverWhatTheComparisonFinds) {
    Rig rig;
    rig.Mkdir("/d");
    rig.Mkdir("/d/e");
    rig.Write("/d/e/f");
    std::vector<std::string> seen;
    rig.scanner->Set_scanned_path_fn([&](const std::string& path, const tv_stat* st, const tv_stat*,
                                         const std::string& parent, std::deque<Candidate_item*>& list) {
        seen.push_back(parent + " " + path);
        list.push_back(new Candidate_item(C_MODIFY, st->file_id, 0, parent, 0, FT_FILE, 0, 0, 0, 0, 0, 0, 0,
                                          Xattrs_ref(), path, "", false, true));
        return 0;
    });
    ASSERT_EQ(0, rig.scanner->Scan_directory({"/d", rig.Node_id("/d"), Scanner::SCAN_DIR}));
    EXPECT_EQ((std::vector<std::string>{"/d /d/e", "/d/e /d/e/f"}), seen);
    EXPECT_EQ((std::vector<std::string>{C(C_MODIFY, "/d/e"), C(C_MODIFY, "/d/e/f")}), rig.Drain_text());
}

TEST(ScanFailures, ADirectoryGoneInALaterBatchKeepsTheOrderOfWhatWasFound) {
    // More entries than one batch, and the directory goes during the second:
    // the candidates found before go out first, then the scan failure, then
    // those of the entry whose failure found the directory gone.
    Rig rig;
    rig.Mkdir("/d");
    const size_t count = Scanner::kScanBatch + Scanner::kScanBatch / 2;
    for (size_t i = 0; i < count; ++i) rig.Write("/d/f" + std::to_string(i));
    const uint64_t id = rig.Node_id("/d");
    const size_t failing = Scanner::kScanBatch + 5;
    std::vector<std::string> seen;
    rig.scanner->Set_scanned_path_fn([&](const std::string& path, const tv_stat* st, const tv_stat*,
                                         const std::string& parent, std::deque<Candidate_item*>& list) {
        seen.push_back(path);
        list.push_back(new Candidate_item(C_MODIFY, st->file_id, 0, parent, 0, FT_FILE, 0, 0, 0, 0, 0, 0, 0,
                                          Xattrs_ref(), path, "", false, true));
        if (seen.size() < failing) return 0;
        std::filesystem::remove_all(rig.Full("/d"));
        return static_cast<int>(ALGO_ERR_MISMATCH);
    });
    ASSERT_EQ(0, rig.scanner->Scan_directory({"/d", id, Scanner::SCAN_DIR}));
    ASSERT_EQ(failing, seen.size()) << "no entry is looked at once the directory is gone";
    std::vector<std::string> expected;
    for (size_t i = 0; i + 1 < failing; ++i) expected.push_back(C(C_MODIFY, seen[i]));
    expected.push_back(C(C_SCANFAIL, "/d"));
    expected.push_back(C(C_MODIFY, seen.back()));
    EXPECT_EQ(expected, rig.Drain_text());
}

// ------------------------------------------------------------ dependents

void Mark_in_candidates(Algo_harness& h, const std::string& path, bool on) {
    Scoped_mutex lock(h.Algo().Mutex());
    Snap_file_system_node* n = h.Record(path);
    ASSERT_NE(nullptr, n) << path;
    n->Set_flag(SDR_FLAG_CANDIDATE_IN_PROG, on);
    ASSERT_EQ(0, h.Algo().Commit_record(n->state, n));
    h.Snap().Release_node(n);
}

TEST(ScanDrain, AnEntryWaitsWhileItsRecordIsStillACandidate) {
    Rig rig;
    rig.Synced("/");
    rig.Write("/a");
    rig.Synced("/a");
    Mark_in_candidates(rig.h, "/a", true);
    // The Consumer takes the candidate while the scanner sleeps.
    rig.on_sleep = [&](uint32_t) {
        if (rig.Sleeps().size() == 3) Mark_in_candidates(rig.h, "/a", false);
    };
    ASSERT_EQ(0, rig.Initial_scan());
    EXPECT_EQ(std::vector<uint32_t>(3, Scanner::kDrainSleepMs), rig.Sleeps());
    EXPECT_TRUE(rig.Drain().empty()) << "unchanged once looked at";
    EXPECT_NE(std::string::npos, rig.h.Log().find("Scanner sleeping while dependent candidates drain, 100 msec"));
}

TEST(ScanDrain, ARecordThatNeverDrainsIsGivenUpAfterTheLimit) {
    Rig rig;
    rig.Synced("/");
    rig.Write("/a");
    rig.Synced("/a");
    rig.Write("/b");
    Mark_in_candidates(rig.h, "/a", true);
    ASSERT_EQ(0, rig.Initial_scan());
    EXPECT_EQ(std::vector<uint32_t>(Scanner::kDrainLimitMs / Scanner::kDrainSleepMs, Scanner::kDrainSleepMs),
              rig.Sleeps());
    EXPECT_NE(std::string::npos, rig.h.Log().find("Dependent candidate not drained after timeout"));
    // The scan went on with the other entries.
    EXPECT_EQ(std::vector<std::string>{C(C_CREATE, "/b")}, rig.Drain_text());
}

// ------------------------------------------------------------ batches

// A listing of several batches: every entry is compared once, none is lost
// where one batch ends and the next begins, and each batch's marks are
// committed.
TEST(ScanBatches, EveryEntryOfALongListingIsComparedAndItsMarkKept) {
    Rig rig;
    rig.Synced("/");
    const int files = static_cast<int>(Scanner::kScanBatch) * 2 + 22;
    for (int i = 0; i < files; ++i) {
        rig.Write("/f" + std::to_string(i));
        rig.Synced("/f" + std::to_string(i));
    }
    const std::string changed = "/f" + std::to_string(Scanner::kScanBatch + 3);
    const std::string removed = "/f" + std::to_string(files - 1);
    rig.Write(changed, "changed");
    ASSERT_EQ(0, unlink(rig.Full(removed).c_str()));
    rig.Write("/new");

    ASSERT_EQ(0, rig.Full_scan());
    std::vector<std::string> paths;
    for (auto& c : rig.Drain()) paths.push_back(c->path);
    std::sort(paths.begin(), paths.end());
    std::vector<std::string> expected{changed, removed, "/new"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, paths);
    // The changed file's record waits for its candidate: the mark of its
    // batch was stored.
    Scoped_mutex lock(rig.h.Algo().Mutex());
    Snap_file_system_node* record = rig.h.Record(changed);
    ASSERT_NE(nullptr, record);
    EXPECT_TRUE(record->candidate_in_prog);
    rig.h.Snap().Release_node(record);
}

// ------------------------------------------------------------ unchanged

TEST(ScanUnchanged, WithAssumeNoModsUnchangedDirectoriesAreNotListed) {
    Rig rig({"assume_no_mods=1"});
    rig.Mkdir("/d");
    rig.Write("/d/f");
    rig.Write("/g");
    for (const char* p : {"/", "/d", "/d/f", "/g"}) rig.Synced(p);
    ASSERT_EQ(0, rig.Full_scan());
    EXPECT_TRUE(rig.Drain().empty());
    const std::string log = rig.h.Log();
    EXPECT_NE(std::string::npos, log.find("Directory / unchanged, not scanning"));
    EXPECT_NE(std::string::npos, log.find("Directory /d unchanged, not scanning"));
    EXPECT_EQ(std::string::npos, log.find("Processing dentry name")) << "nothing listed";

    // A new file changes its directory's mtime (seconds: set it apart from
    // the recorded one): that directory is listed.
    rig.Write("/d/new");
    struct stat st {};
    ASSERT_EQ(0, stat(rig.Full("/d").c_str(), &st));
    const struct timespec later[2] = {{st.st_mtime + 10, 0}, {st.st_mtime + 10, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, rig.Full("/d").c_str(), later, 0));
    ASSERT_EQ(0, rig.Full_scan());
    EXPECT_EQ(std::vector<std::string>{C(C_CREATE, "/d/new")}, rig.Drain_text());
}

// ------------------------------------------------------------ the root

TEST(ScanRoot, TheRootIsComparedOnlyWhenPreserveRootAttrsIsExactlyOne) {
    for (const char* value : {"1", "true", "01", "0"}) {
        Rig rig({std::string("preserve_root_attrs=") + value});
        rig.Synced("/");
        ASSERT_EQ(0, chmod(rig.h.Local_dir().c_str(), 0711));
        ASSERT_EQ(0, rig.Initial_scan());
        const auto found = rig.Drain_text();
        if (std::string(value) == "1")
            EXPECT_EQ(std::vector<std::string>{C(C_METACHANGE, "/")}, found) << value;
        else
            EXPECT_TRUE(found.empty()) << value;
    }
}

// A Consumer's handler makes a node in the root and puts the root's times
// back, both under the algorithm's lock (a peer's create placed with times
// kept). A scan meanwhile reads the root as the handler leaves it: the
// passing time, read in between, went to the peer as the root's new time
// and the real one again in the next session.
TEST(ScanRoot, AScanReadsTheRootAsAHandlerUnderTheLockLeavesIt) {
    Rig rig({"preserve_modification_time=1"});
    const std::string root = rig.h.Local_dir();
    // Seconds apart from the time the new node gives the root.
    const struct timespec kept[2] = {{1700000000, 0}, {1700000000, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, root.c_str(), kept, 0));
    rig.Synced("/");

    int scanned = -1;
    std::thread scan;
    {
        Scoped_mutex handler(rig.h.Algo().Mutex());
        rig.Mkdir("/made");
        scan = std::thread([&] { scanned = rig.Initial_scan(); });
        // The scan waits for the lock (it must not have read the root yet).
        for (int i = 0; i < 6000 && rig.h.Algo().Precedence().Waiting() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(1, rig.h.Algo().Precedence().Waiting()) << "the scan waits for the handler";
        EXPECT_EQ(0, utimensat(AT_FDCWD, root.c_str(), kept, 0));
    }
    scan.join();
    EXPECT_EQ(0, scanned);
    EXPECT_EQ(std::vector<std::string>{C(C_CREATE, "/made")}, rig.Drain_text()) << "the root is unchanged";
}

// ------------------------------------------------------------ names and links

TEST(ScanNames, SkippedNamesAndLinksYieldNothing) {
    Rig rig;
    rig.Mkdir("/~private-tav");
    rig.Write("/~private-tav/inner");
    rig.Mkdir("/.private-tav");
    rig.Write("/x.tavela-meta");
    rig.Write("/a\\b");
    rig.Write("/line\nfeed");
    rig.Write("/~private-tavX");
    rig.Write("/y.tavela-meta.txt");
    rig.Write("/.hidden");
    ASSERT_EQ(0, symlink("/etc", rig.Full("/link").c_str()));
    ASSERT_EQ(0, rig.Initial_scan());
    std::set<std::string> paths;
    for (auto& c : rig.Drain()) paths.insert(c->path);
    EXPECT_EQ((std::set<std::string>{"/~private-tavX", "/y.tavela-meta.txt", "/.hidden"}), paths);
    const std::string log = rig.h.Log();
    EXPECT_NE(std::string::npos, log.find("excluding symlink /link from scan due to symlink action skip"));
    EXPECT_EQ(std::string::npos, log.find("Processing dentry name x.tavela-meta")) << "never stated";
    // Only the three scanned files are counted and reported.
    EXPECT_EQ(3, rig.host.files.load());
    EXPECT_EQ(0, rig.host.links.load());
}

// A link the symlink policy skips is no silent gap: each scan kind reports
// it as a skipped result with its path, beside a log line.
TEST(ScanNames, ASkippedLinkIsReportedAsASkippedResult) {
    for (const bool directory : {false, true}) {
        SCOPED_TRACE(directory ? "directory scan" : "initial scan");
        Rig rig;
        rig.Write("/kept");
        rig.Mkdir("/dir");
        ASSERT_EQ(0, symlink("/etc", rig.Full("/dir/link").c_str()));
        if (directory)
            ASSERT_EQ(0, rig.scanner->Scan_directory({"/dir", rig.Node_id("/dir"), Scanner::SCAN_DIR}));
        else
            ASSERT_EQ(0, rig.Initial_scan());
        const auto& results = rig.h.Session().results;
        const auto skipped =
            std::find_if(results.begin(), results.end(),
                         [](const Tavela::Testing::Stand_in_session::Result& r) { return r.path == "/dir/link"; });
        ASSERT_NE(results.end(), skipped);
        EXPECT_EQ(REPORT_SKIPPED, skipped->code);
        EXPECT_EQ("symbolic link skipped", skipped->message);
        EXPECT_EQ(1,
                  std::count_if(results.begin(), results.end(), [](const Tavela::Testing::Stand_in_session::Result& r) {
                      return r.code == REPORT_SKIPPED;
                  }));
        EXPECT_NE(std::string::npos,
                  rig.h.Log().find("excluding symlink /dir/link from scan due to symlink action skip"));
        EXPECT_EQ(std::string::npos, rig.h.Log().find("stat failed on")) << "a skipped link is no failure";
    }
}

// ------------------------------------------------------------ watches

TEST(ScanWatches, ARecursiveMonitorWatchesTheScanRootAnotherEveryDirectory) {
    for (bool recursive : {true, false}) {
        Rig rig;
        rig.Mkdir("/d");
        rig.host.monitor = true;
        rig.host.recursive = recursive;
        rig.host.watch_rc = 0xB001;  // refused watches are only logged
        ASSERT_EQ(0, rig.Initial_scan());
        std::lock_guard<std::mutex> lock(rig.host.mutex);
        if (recursive)
            EXPECT_EQ(std::vector<std::string>{rig.h.Local_dir()}, rig.host.watches);
        else
            EXPECT_EQ((std::vector<std::string>{rig.h.Local_dir(), rig.Full("/d")}), rig.host.watches);
        EXPECT_NE(std::string::npos, rig.h.Log().find("add watch failed for ("));
    }
    Rig off;
    off.host.monitor = true;
    off.scanner->Set_add_watches(false);
    ASSERT_EQ(0, off.Initial_scan());
    EXPECT_TRUE(off.host.watches.empty());
}

// Rescans keep the watches the first scan set up: a recursive watch covers
// every later scan below it, a directory watch its own directory; only a
// new directory gets a new watch, and a refused watch is asked for again.
TEST(ScanWatches, RescansKeepTheWatchesSetUpBefore) {
    struct Row {
        bool recursive;
        int watch_rc;
        std::vector<std::string> watched;  // relative; in request order
    };
    const Row rows[] = {
        {true, 0, {"/"}},
        {false, 0, {"/", "/d", "/d/e", "/n"}},
        // Refused: every scan of a whole tree asks again (the initial, five
        // full, the full one of /d, the last); a directory scan never asks a
        // recursive monitor.
        {true, 0xB001, {"/", "/", "/", "/", "/", "/", "/d", "/"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.recursive ? "recursive" : "per directory") +
                     " rc=" + std::to_string(row.watch_rc));
        Rig rig;
        rig.Mkdir("/d");
        rig.Mkdir("/d/e");
        rig.host.monitor = true;
        rig.host.recursive = row.recursive;
        rig.host.watch_rc = row.watch_rc;
        ASSERT_EQ(0, rig.Initial_scan());
        for (int i = 0; i < 5; ++i) ASSERT_EQ(0, rig.Full_scan());
        ASSERT_EQ(0, rig.scanner->Scan_directory({"/d", rig.Node_id("/d"), Scanner::SCAN_DIR}));
        ASSERT_EQ(0, rig.scanner->Do_scan({"/d", rig.Node_id("/d"), Scanner::SCAN_FULL}));
        rig.Mkdir("/n");
        ASSERT_EQ(0, rig.Full_scan());
        std::vector<std::string> expected;
        for (const std::string& path : row.watched) expected.push_back(rig.Full(path));
        std::lock_guard<std::mutex> lock(rig.host.mutex);
        EXPECT_EQ(expected, rig.host.watches);
        EXPECT_EQ(row.watch_rc != 0, rig.h.Log().find("add watch failed for (") != std::string::npos);
        rig.Drain();
    }
}

// With the real monitor a session's container holds two watches: rescans
// of a session with a short scan period must leave the second free.
TEST(ScanWatches, TheMonitorHoldsOneWatchOverManyRescans) {
    class Quiet_client : public Sync_monitor_client {
    public:
        explicit Quiet_client(std::string dir) : dir_(std::move(dir)) {}
        int Handle_monitor_notification(uint32_t, int, bool, int, const tv_stat*, const tv_stat*, const std::string&,
                                        const std::string&, int*, const std::string&) override {
            return 0;
        }
        std::string Get_local_dir() override { return dir_; }
        bool Accepts_path(const std::string&) override { return true; }
        int Get_node_id_by_path(const std::string&, uint64_t*) override { return 2; }

    private:
        std::string dir_;
    };
    class Monitor_host : public Recording_host {
    public:
        Monitor_host(Sync_monitor& monitor, Sync_monitor_client& client) : monitor_(monitor), client_(client) {}
        int Add_watch(const std::string& directory) override {
            const int forwarded = monitor_.Add_watch(directory, &client_);
            std::lock_guard<std::mutex> lock(mutex);
            watches.push_back(directory);
            return forwarded;
        }

    private:
        Sync_monitor& monitor_;
        Sync_monitor_client& client_;
    };

    Rig rig;
    rig.Mkdir("/d");
    Sync_monitor_windows monitor;
    Quiet_client client(rig.h.Local_dir());
    monitor.Register_client(&client);
    Monitor_host host(monitor, client);
    host.monitor = true;
    host.recursive = monitor.Is_recursive();
    Scanner_setup setup;
    setup.logger_name = "Scanner/3";
    setup.session = &rig.h.Session();
    setup.algo = &rig.h.Algo();
    setup.fs = rig.fs.get();
    setup.storage = rig.ctx;
    setup.candidates = &rig.candidates;
    setup.symlinks = &rig.action;
    setup.host = &host;
    {
        Scanner scanner(std::move(setup));
        ASSERT_EQ(0, scanner.Do_scan({"/", rig.Node_id("/"), Scanner::SCAN_INITIAL}));
        for (int i = 0; i < 8; ++i) ASSERT_EQ(0, scanner.Do_scan({"/", rig.Node_id("/"), Scanner::SCAN_FULL}));
        rig.Drain();
    }
    EXPECT_EQ(std::string::npos, rig.h.Log().find("add watch failed for (")) << rig.h.Log();
    EXPECT_EQ(1u, host.watches.size());
    // The second watch is still free, and then the container is full.
    EXPECT_EQ(0, monitor.Add_watch(rig.Full("/d"), &client));
    EXPECT_EQ(SYNC_MON_ERR_WATCHES_FULL, monitor.Add_watch(rig.Full("/d"), &client));
    monitor.Unregister_client(&client);
}

}  // namespace
