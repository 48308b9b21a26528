/*
 * Walks the synchronised folder and feeds what the sync algorithm makes of each entry to the
 * candidate queue. Requests wait in queue_ under queue_mutex_; Run queues the initial scan itself,
 * then takes one item at a time and gives it to Do_scan or Scan_directory. Both walk breadth first
 * through a list of directories, compare entries in batches under the algorithm's lock and hand
 * the candidates over with that lock released, because handing over can wait for a full queue to
 * drain. Act_on_scan_done closes a scan, and after a complete full or initial walk it also yields
 * the deletions. A stop request is polled between these steps, so a scan ends early with its
 * unqueued candidates deleted.
 */
#include "scanner.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "candidates.h"
#include "os_file_system.h"
#include "raza.h"
#include "snap_file_system.h"
#include "ssdb.h"
#include "sync_algo.h"
#include "sync_engine.h"
#include "sync_result_codes.h"
#include "sync_session_base.h"
#include "tvplatform/tv_err.h"
#include "tvplatform/tv_sem.h"
#include "tvplatform/tv_thread.h"
#include "tvplatform/tv_time.h"

namespace {

bool Gone(int32_t code) { return OS_file_system::Is_gone(code); }

// The root is "/" and must not give a doubled separator: "/" and "a" make "/a", "/a" and "b" make
// "/a/b". An empty dir gives the bare name.
std::string Join(const std::string& dir, const std::string& name) {
    if (dir.empty() || dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

// A negative difference is taken as 0, since the cast would otherwise turn it into a huge time in
// the histogram.
uint64_t Micros_since(const tv_timeval& start) {
    int64_t elapsed = 0;
    TV_IGNORE_RESULT(get_usec_since(&start, &elapsed), "the time stays 0 when the clock cannot be read");
    return elapsed < 0 ? 0 : static_cast<uint64_t>(elapsed);
}

// The copy comes from strdup, so whoever ends up owning it releases it with free, not delete.
char* Dup(const std::string& text) { return strdup(text.c_str()); }

}  // namespace

// The record belongs to the host from this call on, and Report does not touch it again. A host
// that passes nothing on therefore has to delete it here, or it would leak.
void Scanner_host::Queue_report(int32_t, Report_data* record) { delete record; }

// q is the outer path and p the one tested. With q "/a", "/a" and "/a/b" match but "/ab" does not,
// since the character after the prefix has to be "/". The size test at the start keeps p[q.size()]
// within the string. An empty path matches nothing.
bool Is_same_or_under(const std::string& q, const std::string& p) {
    if (q.empty() || p.empty() || p.size() < q.size()) return false;
    if (p == q || q == "/") return true;
    if (p == "/") return false;
    return p.compare(0, q.size(), q) == 0 && p[q.size()] == '/';
}

bool Skip_dentry_name(const std::string& name) { return Sync_skipped_name_reason(name) != nullptr; }

namespace {

// Whether a scan of the given kind at path q does all that one at p asks. A
// directory scan only compares what it lists: it never takes a full scan's
// place, whose end finds the removals and which compares the root's and
// every entry's metadata.
bool Scan_covers(const std::string& q, int32_t q_kind, const std::string& p, int32_t p_kind) {
    // A queued SCAN_FULL of "/" covers a SCAN_DIR of "/a". A SCAN_DIR of "/" covers a SCAN_DIR of
    // "/a/b" but not a SCAN_FULL of "/a". SCAN_INITIAL counts like a full scan here.
    return Is_same_or_under(q, p) && (q_kind != Scanner::SCAN_DIR || p_kind == Scanner::SCAN_DIR);
}

}  // namespace

// Letter case does not matter. An unset or unknown word gives 5, the level at which
// Intensity_sleep does not pause.
int32_t Scanner::Intensity_level(const std::string& text) {
    if (strcasecmp(text.c_str(), "VLow") == 0) return 1;
    if (strcasecmp(text.c_str(), "Low") == 0) return 2;
    if (strcasecmp(text.c_str(), "Medium") == 0) return 3;
    if (strcasecmp(text.c_str(), "High") == 0) return 4;
    return 5;
}

// Members are initialised in the order of their declaration, so logger_ has to stay declared
// before setup_: it reads the name out of setup, which setup_ then moves from. The body reads
// setup_ for the same reason.
Scanner::Scanner(Scanner_setup setup)
    : logger_(std::make_unique<Sync_logger>(setup.logger_name)), setup_(std::move(setup)) {
    // A setup without a host gets the scanner's own default one, so the rest of the code calls
    // host_ without a null test.
    host_ = setup_.host ? setup_.host : &default_host_;
    auto param = [this](const char* name) { return setup_.session ? setup_.session->Get_param(name) : std::string(); };
    local_dir_ = param("localdir");
    // The session's parameter wins and the algorithm's folder fills in when it is empty. Trailing
    // slashes are cut next, "/data//" becoming "/data", because Absolute appends paths that begin
    // with "/" and Add_dir_to_scan_list expects a "/" right after this prefix.
    if (local_dir_.empty() && setup_.algo) local_dir_ = setup_.algo->Local_dir();
    while (local_dir_.size() > 1 && local_dir_.back() == '/') local_dir_.pop_back();
    name_ = param("name");
    direction_ = param("direction");
    remote_dir_ = param("remotedir");
    user_ = param("user");
    host_name_ = param("host");
    times_.usec_marker = 1;
    times_.usec_resolution = 1;
    Sync_algo* algo = setup_.algo;
    // Scan_directory compares its entries through this function instead of calling the algorithm
    // directly. It captures the bare pointer, so the algorithm has to live as long as scans can
    // run; the pointer is not followed until the function is called.
    scanned_path_ = [algo](const std::string& path, const tv_stat* st, const tv_stat* parent,
                           const std::string& parent_path, std::deque<Candidate_item*>& list) {
        return algo->Process_scanned_path(path, st, parent, parent_path, list);
    };
}

// The stop comes first because the scan thread adds to times_ without a lock, and the print below
// reads the same histogram. Items still queued are dropped unscanned.
Scanner::~Scanner() {
    TV_IGNORE_RESULT(Stop(), "stopping on tear-down: a forced stop is in the log, and the caller ends either way");
    const std::string label = "[" + logger_->Name() + "] Scanpath ";
    tv_histogram_print(&times_, label.c_str(), 0);
    std::lock_guard<std::mutex> lock(queue_mutex_);
    queue_.clear();
}

void Scanner::Request_stop() {
    // The flag goes up before the wake. The other way round, Run could wake, find neither an item
    // nor a reason to leave, and wait again.
    stop_requested = true;
    Wake();
}

void Scanner::Wake() {
    // Run holds this mutex from its test of the queue to its wait, so a notification sent under it
    // cannot fall between the two and be missed.
    std::lock_guard<std::mutex> lock(queue_mutex_);
    queue_cond_.notify_all();
}

void Scanner::Sleep(uint32_t ms) {
    // Nothing here looks at the stop flag, so a stop takes effect when the pause is over and the
    // calling loop next tests Stopping(). Long pauses would delay the end of the thread by as
    // much.
    if (setup_.sleep)
        setup_.sleep(ms);
    else
        TV_IGNORE_RESULT(tv_sleep_ms(ms), "an interrupted sleep only shortens the wait");
}

// Relative paths begin with "/". With local_dir_ "/data/l", "/a" gives "/data/l/a"; "/" is handled
// apart so that the root comes out as "/data/l" without a trailing slash.
std::string Scanner::Absolute(const std::string& relative) const {
    if (relative == "/") return local_dir_;
    return local_dir_ + relative;
}

std::string Scanner::Error_text(int32_t code) const {
    char text[256];
    return tv_err_desc(code, text, sizeof text);
}

std::deque<Scanner::Scan_item> Scanner::Queued() {
    // The result is a copy taken at one moment; the thread may take or drop items as soon as the
    // lock is released.
    std::lock_guard<std::mutex> lock(queue_mutex_);
    return std::deque<Scan_item>(queue_.begin(), queue_.end());
}

// ------------------------------------------------------------ the queue

void Scanner::Add_dir_to_scan_list(const std::string& path, uint64_t nodeid, bool full) {
    Sync_logger* log = logger_.get();
    SYNC_LOG(log, SYNC_LOG_DEBUG) << "Scanner::Add_dir_to_scan_list called with (" << path << ")";
    // Only the local folder's subtree can be scanned; anything else would
    // become a wrong path inside it.
    if (path.compare(0, local_dir_.size(), local_dir_) != 0 ||
        (path.size() > local_dir_.size() && path[local_dir_.size()] != '/')) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << "Scanner::Add_dir_to_scan_list: (" << path << ") is not in the local folder";
        return;
    }
    // The queue holds paths relative to the local folder. With local_dir_ "/data/l", "/data/l/a/"
    // becomes "/a/" and then "/a", while "/data/l" and "/data/l/" both end up empty and become
    // "/". Equal folders thus compare equal in Scan_covers.
    std::string relative = path.substr(local_dir_.size());
    if (!relative.empty() && relative.back() == '/') relative.pop_back();
    if (relative.empty()) relative = "/";
    SYNC_LOG(log, SYNC_LOG_DEBUG) << "Relative path of directory being queued (" << relative << ")";
    {
        // One hold spans the search and the insertion, so two callers cannot queue the same folder
        // side by side. The host's Scanner_busy is also called under it and must not come back
        // into a method that takes queue_mutex_, which is not recursive.
        std::lock_guard<std::mutex> lock(queue_mutex_);
        const int32_t kind = full ? SCAN_FULL : SCAN_DIR;
        // The item being scanned has already left queue_, so it does not suppress a request that
        // arrives meanwhile. Such a request is queued anew, and a change made behind the walk
        // still gets looked at.
        for (const Scan_item& queued : queue_) {
            if (Scan_covers(queued.path, queued.kind, relative, kind)) {
                SYNC_LOG(log, SYNC_LOG_DEBUG) << "Not adding (" << relative << ") to scan queue "
                                              << "because (" << queued.path << ") is already queued";
                return;
            }
        }
        queue_.push_back(Scan_item{relative, nodeid, kind});
        // Busy from now on, not from when the thread takes the item: in
        // between, a one-shot session would otherwise take the scanner for
        // idle and end before the scan.
        if (running_) host_->Scanner_busy();
        queue_cond_.notify_all();
    }
    SYNC_LOG(log, SYNC_LOG_DEBUG) << "Added (" << relative << ") to the scan queue";
}

void Scanner::Remove_from_scan_list(const std::string& relative_dir, int32_t kind) {
    // The scans call this on reaching each directory, before they stat or list it: the coming
    // visit answers the requests already queued for it and for what lies below. A request that
    // arrives afterwards stays queued. A full scan at "/a" drops a SCAN_DIR of "/a/b", whereas a
    // directory scan leaves queued full scans alone.
    std::lock_guard<std::mutex> lock(queue_mutex_);
    for (auto it = queue_.begin(); it != queue_.end();) {
        if (Scan_covers(relative_dir, kind, it->path, it->kind)) {
            SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Removing (" << it->path << ") from scan queue as "
                                                    << "we are scanning (" << relative_dir << ")";
            it = queue_.erase(it);
        } else {
            ++it;
        }
    }
}

// ------------------------------------------------------------ the thread

void Scanner::Run() {
    Sync_logger* log = logger_.get();
    SYNC_LOG(log, SYNC_LOG_NORMAL) << "Scanner thread starting..";
    tv_stat root{};
    // The root's node id goes into the initial item. If the folder cannot be read, the thread ends
    // before it queues a scan or sets running_.
    const int32_t rc = setup_.fs->sync_stat_file(local_dir_, &root, setup_.symlinks);
    if (rc != 0) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << "Failed to stat LDIR (" << local_dir_ << ") Error: " << rc;
        SYNC_LOG(log, SYNC_LOG_DEBUG) << "Scanner thread ending";
        return;
    }
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        // Requests made before the thread got here stand ahead of the initial scan and are taken
        // first.
        queue_.push_back(Scan_item{"/", root.file_id, SCAN_INITIAL});
        // Add_dir_to_scan_list reads running_ under the same lock. A request from before this hold
        // is covered by the busy call below, and a later one announces busy itself.
        running_ = true;
        host_->Scanner_busy();
    }
    // Posted after the initial scan is queued and busy announced, so whoever waits on it does not
    // find the scanner looking idle at its start.
    if (setup_.start_sem)
        TV_IGNORE_RESULT(tv_sem_post(setup_.start_sem), "waking waiters on a live object cannot fail");

    while (!Stopping()) {
        Scan_item item;
        {
            std::unique_lock<std::mutex> lock(queue_mutex_);
            while (queue_.empty() && !Stopping()) {
                // Idle is announced under queue_mutex_, as Add_dir_to_scan_list announces busy, so
                // an idle cannot arrive late and hide an item just queued. The loop calls it again
                // after a wake that brought no item, so the host has to accept it repeatedly.
                host_->Scanner_idle();
                queue_cond_.wait(lock);
            }
            // A stop wins over waiting items, which are left in the queue.
            if (Stopping()) {
                SYNC_LOG(log, SYNC_LOG_TRACE) << "'end' set on Run thread. Breaking out of loop";
                break;
            }
            item = queue_.front();
            queue_.pop_front();
        }
        SYNC_LOG(log, SYNC_LOG_DEBUG) << "Going to scan next scanq item, (" << item.path << ")";
        host_->Scanner_busy();
        // If something else, such as an empty folder, stood where the local folder belongs, a full
        // scan would meet none of the recorded entries and they would pass for deleted. The item
        // has been taken off the queue and is not put back.
        if (!host_->Root_in_place()) {
            SYNC_LOG(log, SYNC_LOG_ERROR) << "Not scanning (" << item.path << "): the local folder is not in its place";
            continue;
        }
        const int result = item.kind == SCAN_DIR ? Scan_directory(item) : Do_scan(item);
        if (result == -1) {
            SYNC_LOG(log, SYNC_LOG_ERROR) << "Failed to scan (" << item.path << ")";
        } else if (item.path == "/") {
            // The counters go by path, not by kind: a SCAN_DIR of "/" counts here, and a SCAN_FULL
            // of "/a" counts as a directory scan.
            host_->Count_full_scan();
        } else {
            host_->Count_dir_scan();
        }
    }
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        // From here on, requests no longer announce busy; with the thread gone, no idle would
        // follow to take it back.
        running_ = false;
    }
    SYNC_LOG(log, SYNC_LOG_DEBUG) << "Scanner thread ending";
}

// ------------------------------------------------------------ hand-over

int Scanner::Add_candidate(Candidate_item* candidate) {
    // A return of 0 means the queue has the candidate; on any other code it still belongs to the
    // caller, who has to delete it. A full queue alone is retried, for as long as it takes, so
    // this must not be called with the algorithm's lock held: the Consumer's handlers need that
    // lock to empty the queue.
    for (;;) {
        if (Stopping()) return SYNC_ERR_STOPPING;
        const int rc = setup_.candidates->Add(candidate);
        if (rc != SYNC_ERR_QUEUE_FULL) return rc;
        Sleep(kQueueFullSleepMs);
    }
}

// Called once per candidate, so unchanged entries cost no pause. For 10000 candidates, level 1
// sleeps 1000 ms each time, 10000 s in all; level 2 sleeps 20 times 250 ms, 5 s; level 3 sleeps 5
// times 100 ms, 0.5 s; level 4 sleeps twice, 0.2 s. throttle_ runs on from batch to batch, so
// small batches add up to a pause as well.
void Scanner::Intensity_sleep() {
    ++throttle_;
    switch (intensity_) {
    case 1: Sleep(1000); break;
    case 2:
        if (throttle_ % 500 == 0) Sleep(250);
        break;
    case 3:
        if (throttle_ % 2000 == 0) Sleep(100);
        break;
    case 4:
        if (throttle_ % 5000 == 0) Sleep(100);
        break;
    default: break;
    }
}

// Empties the list in order, and each candidate ends up either in the queue or deleted, so no
// pointer is left behind. After a stop Add_candidate refuses, and the rest of the list is deleted
// this way. Call it without the algorithm's lock, for the reason given at Add_candidate.
void Scanner::Hand_over(std::deque<Candidate_item*>& list, const char* prefix, const char* discard_text,
                        bool throttle) {
    while (!list.empty()) {
        Candidate_item* candidate = list.front();
        list.pop_front();
        if (Add_candidate(candidate) != 0) {
            if (Sync_log_wanted(SYNC_LOG_DEBUG)) {
                Sync_log_line line(logger_.get(), SYNC_LOG_DEBUG);
                candidate->Dump(line.Stream() << prefix << ": " << discard_text);
            }
            delete candidate;
        }
        if (throttle) Intensity_sleep();
    }
}

// The node id has to come from the caller, who got it with the scan item or from the parent's
// listing: a directory that is gone can no longer be asked for it.
void Scanner::Scan_failed(const std::string& relative_dir, uint64_t nodeid, const char* which) {
    SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Adding SCANFAIL candidate " << which;
    // A directory's candidate: the Consumer passes on only directories and
    // files.
    auto* candidate = new Candidate_item(C_SCANFAIL, nodeid, 0, std::string(), 0, FT_DIR, 0, 0, 0, 0, 0, 0, 0,
                                         Xattrs_ref(), relative_dir, std::string(), false, true);
    if (Add_candidate(candidate) != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Discarding SCANFAIL candidate " << which;
        delete candidate;
    }
}

void Scanner::Report_unlisted(const std::string& relative_dir, const std::string& absolute_dir, int32_t code) {
    // Still there but not read: what it holds was not looked at, which the
    // report says rather than letting the folder pass for synchronised.
    if (Gone(code) || Parent_absent(absolute_dir)) return;
    // Both calls below are made under the algorithm's lock. The scans come here after a failed
    // open, between batches, when they do not hold it.
    Lock_precedence::Hold lock(setup_.algo->Precedence(), setup_.algo->Mutex());
    setup_.algo->Note_unlisted_folder(relative_dir);
    setup_.algo->Report_sync_result(relative_dir, 0, FT_DIR, "ERROR", Sync_content{},
                                    "folder cannot be read: " + Error_text(code), REPORT_ERROR);
}

// Clears the not-visited flag on what is recorded below the folder, so that the end of the scan
// does not take these unseen entries for deleted ones.
void Scanner::Keep_subtree(const std::string& relative_dir) {
    Lock_precedence::Hold lock(setup_.algo->Precedence(), setup_.algo->Mutex());
    TV_IGNORE_RESULT(
        setup_.algo->Snap()->Mark_flag_under({{SDR_FLAG_SCN_NOT_VISITED, false}}, relative_dir),
        "a flag left as it was only makes the next scan look at the folder again; the store logs its own failure");
}

// Tells a directory that went away from a single entry that failed. A directory replaced by a
// skipped symbolic link counts as absent too. Other errors, such as missing permission, count as
// present, so that they do not end up as a scan failure.
bool Scanner::Parent_absent(const std::string& absolute_dir) {
    Sync_logger* log = logger_.get();
    tv_stat st{};
    // A fresh look, not the cache's memory of it.
    setup_.fs->Stat_cache_clear_path(absolute_dir);
    const int32_t rc = setup_.fs->sync_stat_file(absolute_dir, &st, setup_.symlinks);
    if (rc == SYNC_ERR_SYMLINK_SKIPPED) {
        SYNC_LOG(log, SYNC_LOG_DEBUG) << "Path absent due to symlink skip";
        return true;
    }
    if (rc == 0) {
        SYNC_LOG(log, SYNC_LOG_DEBUG) << "parent path (" << absolute_dir << ") present";
        return false;
    }
    SYNC_LOG(log, SYNC_LOG_ERROR) << "stat failed on parent (" << absolute_dir << "), " << Error_text(rc);
    return Gone(rc);
}

// ------------------------------------------------------------ reports

void Scanner::Report(int32_t event, const std::string& path, const tv_stat* st) {
    // The counters below stand behind this test as well, so entries are not counted while the host
    // is not reporting.
    if (!host_->Reporting()) return;
    if (event == SYNC_EVENT_SESSION_SCAN_START || event == SYNC_EVENT_SESSION_SCAN_DONE) {
        auto* record = new Session_report_data(nullptr, setup_.pair_id.c_str(), setup_.session_id.c_str(),
                                               name_.c_str(), direction_.c_str(), local_dir_.c_str(),
                                               remote_dir_.c_str(), user_.c_str(), host_name_.c_str());
        record->directory = Dup(path);
        host_->Queue_report(event, record);
        return;
    }
    if (event != SYNC_EVENT_FILE_SCANNED_PATH) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Unsupported report event type";
        return;
    }
    // The session events pass null and have returned above; an entry's report needs the stat for
    // its type and node id.
    if (!st) return;
    const char* type = "special";
    switch (st->type) {
    case TV_FILE_TYPE_DIR:
        host_->Count_scanned_dir();
        type = "dir";
        break;
    case TV_FILE_TYPE_REG:
        host_->Count_scanned_file();
        type = "file";
        break;
    case RAZA_TYPE_LINK:
        host_->Count_scanned_symlink();
        type = "symlink";
        break;
    default: host_->Count_scanned_special(); break;
    }
    // Entries are counted at each report level, but a record per path is built and queued at level
    // 2 alone.
    if (setup_.report_level != 2) return;
    auto* info = new Sync_file_path_info{};
    info->path = Dup(path);
    info->nid = st->file_id;
    info->type = Dup(type);
    host_->Queue_report(
        event, new File_report_data(nullptr, setup_.pair_id.c_str(), setup_.session_id.c_str(), name_.c_str(), info));
}

// ------------------------------------------------------------ the scans

void Scanner::Process_initial_scanned_path_toplevel_dir(const tv_stat& root) {
    Sync_logger* log = logger_.get();
    static const char* kName = "Scanner::Process_initial_scanned_path_toplevel_dir";
    // The root has no parent within the synchronised folder, so the algorithm gets a zeroed stat
    // and an empty parent path in its place.
    const tv_stat no_parent{};
    std::deque<Candidate_item*> list;
    int rc = 0;
    // Repeats while the root's record still waits for an earlier candidate. The lock is held for
    // the comparison alone and released before the sleep; kept longer, it would block the Consumer
    // from working off the very candidate being waited for.
    for (uint32_t sleeps = 0;;) {
        tv_timeval start;
        TV_IGNORE_RESULT(tv_clock_get_usec(&start), "the monotonic clock does not fail on this platform");
        {
            Lock_precedence::Hold lock(setup_.algo->Precedence(), setup_.algo->Mutex());
            rc = setup_.algo->Process_initial_scanned_path("/", &root, &no_parent, std::string(), list);
            if (rc == ALGO_ERR_EXCLUDED)
                SYNC_LOG(log, SYNC_LOG_NORMAL)
                    << "excluding root directory" << (root.type == TV_FILE_TYPE_REG ? "" : "/") << " from full scan";
        }
        tv_histogram_add(&times_, Micros_since(start));
        if (rc != ALGO_ERR_IN_CANDIDATE) break;
        if (Stopping()) return;
        SYNC_LOG(log, SYNC_LOG_DEBUG) << "Scanner sleeping while dependent candidates drain, " << kDrainSleepMs
                                      << " msec";
        Sleep(kDrainSleepMs);
        // sleeps counts the pauses, so the wait adds up to about kDrainLimitMs. The root is then
        // left out of this scan, and its contents are still walked.
        if (++sleeps >= kDrainLimitMs / kDrainSleepMs) {
            SYNC_LOG(log, SYNC_LOG_ERROR) << "Dependent candidate not drained after timeout";
            return;
        }
    }
    if (rc == ALGO_ERR_EXCLUDED) {
        SYNC_LOG(log, SYNC_LOG_TRACE) << "skipping root directory path";
    } else if (rc != 0) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << "Processing failed on root directory, " << Error_text(rc);
    } else if (!list.empty()) {
        // Unlike the entries in Entry_done, the root is reported as scanned only if its comparison
        // made candidates.
        Report(SYNC_EVENT_FILE_SCANNED_PATH, "/", &root);
        SYNC_LOG(log, SYNC_LOG_TRACE) << "algo returned " << list.size() << " candidates for root directory";
    }
    // Candidates made before a failure go out too: their records are marked
    // as waiting for them.
    Hand_over(list, kName, "Discarding candidate ", true);
}

void Scanner::Watch(bool recursive, const std::string& relative, const std::string& shown) {
    // Do_scan asks once with recursive true for its starting folder and again with false for each
    // directory; the monitor's kind decides which of the two takes effect.
    if (!add_watches_ || !host_->Has_monitor() || host_->Monitor_is_recursive() != recursive) return;
    // For a recursive monitor a watch on "/" already covers "/a/b"; otherwise only a watch on the
    // very same path counts. A watch that failed is not entered in watched_, so a later scan tries
    // it again.
    for (const std::string& held : watched_)
        if (recursive ? Is_same_or_under(held, relative) : held == relative) return;
    if (host_->Add_watch(Absolute(relative)) != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "add watch failed for (" << shown << ")";
        return;
    }
    watched_.push_back(relative);
}

bool Scanner::Next_in_batch(raza_dir* listing, size_t& taken, bool& listing_done, std::string& entry) {
    // A false return has several meanings: the batch is full, a stop was requested, or the listing
    // is at its end. Only the last sets listing_done, which is how the callers know whether to
    // open another batch. Skipped names do not count towards kScanBatch.
    if (taken >= kScanBatch || Stopping()) return false;
    const char* name = nullptr;
    while (raza_dir_next(setup_.storage, listing, &name) == 0 && name) {
        entry = name;
        const char* reason = Sync_skipped_name_reason(entry);
        if (!reason) {
            ++taken;
            return true;
        }
        SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "SYNC_SKIP_NAME: " << reason << entry;
    }
    listing_done = true;
    return false;
}

// The lock comes before the commit group, so the records' writes happen under it from the first.
// Without a snapshot the group is given a null database.
Scanner::Scan_batch::Scan_batch(Sync_algo* algo, Sync_logger* log)
    : lock_(algo->Precedence(), algo->Mutex()), log_(log), group_(algo->Snap() ? algo->Snap()->Database() : nullptr) {}

// The body runs before the members are destroyed, so the commit is done with lock_ still held. The
// scans close the batch's block before Hand_over for this reason: a candidate must not be queued
// ahead of the record that belongs to it.
Scanner::Scan_batch::~Scan_batch() {
    // A group that could not be committed loses only this scan's marks; the
    // candidates still go out, as they did after a failed write.
    if (group_.Commit() != 0) SYNC_LOG(log_, SYNC_LOG_ERROR) << "Scanner: committing a batch of scanned records failed";
}

// The caller holds the algorithm's lock, through a Scan_batch or a Hold of its own. st is filled
// for Entry_done, which relies on it when the result is 0; ALGO_ERR_IN_CANDIDATE asks the caller
// to try again later. The time recorded covers the stat and the comparison together.
int Scanner::Compare_entry(const std::string& full, const std::string& relative, const std::string& dir_path,
                           const tv_stat& dir_st, raza_dir* listing, tv_stat& st, std::deque<Candidate_item*>& list) {
    Sync_logger* log = logger_.get();
    Sync_algo* algo = setup_.algo;
    tv_timeval start;
    TV_IGNORE_RESULT(tv_clock_get_usec(&start), "the monotonic clock does not fail on this platform");
    int32_t rc = setup_.fs->sync_stat_dir(full, &st, setup_.symlinks, listing);
    if (rc == SYNC_ERR_SYMLINK_SKIPPED) {
        SYNC_LOG(log, SYNC_LOG_NORMAL) << "excluding symlink " << relative << " from scan due to symlink action skip";
        // The user sees what was not synced, as a skipped result.
        algo->Report_sync_result(relative, 0, FT_FILE, "SYNCHRONIZED(skp)", Sync_content{}, "symbolic link skipped",
                                 REPORT_SKIPPED);
    } else if (rc == 0) {
        // An entry that is neither a directory nor a regular file keeps the result 0 without being
        // compared. Entry_done then reports it as scanned and logs its type as unsupported.
        if (st.type != TV_FILE_TYPE_DIR && st.type != TV_FILE_TYPE_REG) {
            SYNC_LOG(log, SYNC_LOG_ERROR) << "file stat on " << full << " failed with " << rc << " type " << st.type;
        } else {
            rc = algo->Process_initial_scanned_path(relative, &st, &dir_st, dir_path, list);
            if (rc == ALGO_ERR_EXCLUDED)
                SYNC_LOG(log, SYNC_LOG_NORMAL)
                    << "excluding " << relative << (st.type == TV_FILE_TYPE_REG ? "" : "/") << " from full scan";
        }
    } else {
        SYNC_LOG(log, SYNC_LOG_ERROR) << "file stat when doing scan on " << full << " failed with " << rc;
    }
    tv_histogram_add(&times_, Micros_since(start));
    return rc;
}

void Scanner::Entry_done(int rc, const std::string& full, const std::string& relative, const tv_stat& st, size_t made,
                         std::deque<std::string>& dirs) {
    Sync_logger* log = logger_.get();
    // Only a result of 0 puts a directory on the walk, so an excluded or failed one is not
    // entered. ALGO_ERR_IN_CANDIDATE passes without a line because the caller is still retrying.
    if (rc == ALGO_ERR_EXCLUDED) {
        SYNC_LOG(log, SYNC_LOG_TRACE) << "skipping path (" << full << ")";
    } else if (rc == 0) {
        Report(SYNC_EVENT_FILE_SCANNED_PATH, full, &st);
        if (st.type == TV_FILE_TYPE_DIR) {
            dirs.push_back(relative);
        } else if (st.type != TV_FILE_TYPE_REG) {
            SYNC_LOG(log, SYNC_LOG_ERROR)
                << "skipping unsupported path type " << st.type << " for path (" << full << ")";
        } else {
            SYNC_LOG(log, SYNC_LOG_TRACE) << "algo returned " << made << " candidates for path (" << relative << ")";
        }
    } else if (rc != ALGO_ERR_IN_CANDIDATE) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << "Stat failed on dir " << full << ", " << Error_text(rc) << ". Skipping.";
    }
}

int Scanner::Do_scan(const Scan_item& item) {
    Sync_logger* log = logger_.get();
    Sync_algo* algo = setup_.algo;
    static const char* kName = "Scanner::Do_scan";
    // A full scan finds deletions by what it did not visit, so the marks of an earlier scan have
    // to go first: a record still marked as visited would hide its own removal. If the reset
    // fails, the scan returns before its start is reported, and no report of its end is owed.
    if (item.kind == SCAN_FULL) {
        int rc;
        {
            Lock_precedence::Hold lock(algo->Precedence(), algo->Mutex());
            rc = algo->Reset_scan_flags();
        }
        if (rc != 0) {
            SYNC_LOG(log, SYNC_LOG_ERROR) << "Failed to reinitialize scan flags on database";
            return SCAN_NOT_BEGUN;
        }
    }
    Report(SYNC_EVENT_SESSION_SCAN_START, item.path, nullptr);
    // Read at the start of each scan, so a changed setting takes effect with the next one, not in
    // the middle of a walk.
    intensity_ = Intensity_level(setup_.session ? setup_.session->Get_param("scanintensity") : std::string());
    algo->Start_scan();
    const bool root_attrs = setup_.session && setup_.session->Get_param("preserve_root_attrs") == "1";
    Watch(true, item.path, item.path);

    std::deque<std::string> dirs{item.path};
    bool first = true;
    while (!dirs.empty() && !Stopping()) {
        // A copy, since pop_front destroys the string it came from.
        const std::string dir_path = dirs.front();
        dirs.pop_front();
        const bool top = first;
        first = false;
        const std::string abs = Absolute(dir_path);
        SYNC_LOG(log, SYNC_LOG_DEBUG) << "Processing dir (" << abs << ")";
        Remove_from_scan_list(dir_path, item.kind);

        tv_stat dir_st{};
        int32_t rc = 0;
        {
            // Read under the algorithm's lock, as the entries are: the
            // Consumer's handlers make, move and remove nodes in a directory
            // and put its times back under that lock, and a time read in
            // between is the engine's own passing change. Taken for the
            // user's, the root's was sent to the peer with times kept, and
            // its real time again in the next session.
            Lock_precedence::Hold lock(algo->Precedence(), algo->Mutex());
            rc = setup_.fs->sync_stat_file(abs, &dir_st, setup_.symlinks);
        }
        if (rc == SYNC_ERR_SYMLINK_SKIPPED) {
            SYNC_LOG(log, SYNC_LOG_TRACE) << "skipping path (" << abs << ")";
            continue;
        }
        if (rc != 0) {
            SYNC_LOG(log, SYNC_LOG_ERROR) << "Stat failed on dir " << abs << ", " << Error_text(rc) << ". Skipping.";
            // Its parent's listing found it in this pass, so its record
            // stays; its contents do too. A folder renamed since is gone
            // from the next pass's listing, which then sees it moved with
            // what it holds, not its files removed and sent again.
            Keep_subtree(dir_path);
            continue;
        }
        // Set before the unchanged test, because a directory that is not listed still needs its
        // watch, and before the listing, so that changes made while it is read are not missed.
        Watch(false, dir_path, abs);
        if (algo->Is_dir_unchanged(dir_path, &dir_st, dirs)) continue;

        // One directory at a time: the local file system's listing flag
        // would list the whole tree below it.
        raza_dir* listing = nullptr;
        rc = setup_.fs->sync_dir_open(abs, false, top, &listing);
        if (rc != 0) {
            SYNC_LOG(log, SYNC_LOG_ERROR) << "Open dir failed for " << abs << ", " << Error_text(rc) << ". Skipping.";
            // An unreadable directory keeps its records: they are not
            // deletions. Nor are those of one gone since its parent was
            // listed: the next pass finds where it went.
            Keep_subtree(dir_path);
            Report_unlisted(dir_path, abs, rc);
            continue;
        }
        // The initial scan starts at "/", so top means the synchronised root here. The call takes
        // the lock and may sleep, so it stands outside a batch; coming before the entries, it
        // queues the root's own candidates ahead of those of its contents.
        if (top && item.kind == SCAN_INITIAL && root_attrs) Process_initial_scanned_path_toplevel_dir(dir_st);

        // The entries go in batches: each batch under one hold of the
        // algorithm's lock, its records' writes in one commit group (a
        // commit per entry was most of an unchanged scan's time). Its
        // candidates are handed over once the group is committed and the
        // lock released. An entry whose record still waits for a candidate
        // ends its batch and is tried again alone after the hand-over, since
        // that candidate may be one the batch made.
        bool listing_done = false;
        while (!listing_done && !Stopping()) {
            // The batch's candidates in the order of its entries: one list
            // for the batch, not one per entry.
            std::deque<Candidate_item*> made;
            std::string retry_full, retry_relative;
            tv_stat retry_st{};
            {
                Scan_batch batch(algo, log);
                std::string entry;
                // The loop has no step of its own: Next_in_batch advances taken.
                for (size_t taken = 0; Next_in_batch(listing, taken, listing_done, entry);) {
                    SYNC_LOG(log, SYNC_LOG_DEBUG) << kName << ": Processing dentry name " << entry;
                    const std::string full = Join(abs, entry);
                    const std::string relative = Join(dir_path, entry);
                    tv_stat st{};
                    const size_t before = made.size();
                    const int rc = Compare_entry(full, relative, dir_path, dir_st, listing, st, made);
                    if (rc == ALGO_ERR_IN_CANDIDATE) {
                        // The entry has already been read off the listing, which cannot give it
                        // again, so its paths are kept for the retry. The next batch goes on with
                        // the entry after it.
                        retry_full = full;
                        retry_relative = relative;
                        retry_st = st;
                        break;
                    }
                    Entry_done(rc, full, relative, st, made.size() - before, dirs);
                }
            }
            // A directory's candidates (its own change) go out as well; and
            // so do those made before a failure, whose records wait for them.
            Hand_over(made, kName, "Discarding candidate ", true);

            // An empty retry_full means there is nothing to retry. Each turn sleeps without the
            // lock so that the awaited candidate can drain, then compares the one entry under a
            // short hold. The listing stays open meanwhile because the stat in Compare_entry is
            // given it.
            for (uint32_t sleeps = 0; !retry_full.empty() && !Stopping();) {
                SYNC_LOG(log, SYNC_LOG_DEBUG)
                    << "Scanner sleeping while dependent candidates drain, " << kDrainSleepMs << " msec";
                Sleep(kDrainSleepMs);
                std::deque<Candidate_item*> list;
                int rc = ALGO_ERR_IN_CANDIDATE;
                if (++sleeps >= kDrainLimitMs / kDrainSleepMs) {
                    SYNC_LOG(log, SYNC_LOG_ERROR) << "Dependent candidate not drained after timeout";
                    // Giving up counts as success: Entry_done then uses the stat of the last
                    // attempt, so a directory is still entered although its own change was not
                    // compared.
                    rc = 0;
                } else {
                    Lock_precedence::Hold lock(algo->Precedence(), algo->Mutex());
                    rc = Compare_entry(retry_full, retry_relative, dir_path, dir_st, listing, retry_st, list);
                }
                if (rc != ALGO_ERR_IN_CANDIDATE) {
                    Entry_done(rc, retry_full, retry_relative, retry_st, list.size(), dirs);
                    retry_full.clear();
                }
                Hand_over(list, kName, "Discarding candidate ", true);
            }
        }
        TV_IGNORE_RESULT(raza_dir_close(setup_.storage, &listing), "closing a listing after use: nothing to recover");
    }

    // A stopped walk leaves folders unvisited that are still on the disk. Collecting now would
    // turn their records into deletions, so this step needs a walk that ran to its end.
    if (!Stopping()) {
        // The algorithm hands out the deletions in rounds, first_call marking the first, until a
        // round comes back empty. The lock is released between rounds, so Add_candidate can wait
        // for room without blocking the Consumer.
        for (bool first_call = true; !Stopping(); first_call = false) {
            std::deque<Candidate_item*> deleted;
            {
                Lock_precedence::Hold lock(algo->Precedence(), algo->Mutex());
                const int done = algo->Act_on_scan_done(&deleted, first_call);
                if (done != 0)
                    SYNC_LOG(log, SYNC_LOG_ERROR) << "Failed to collect what the scan did not visit (" << done << ")";
            }
            if (deleted.empty()) break;
            while (!deleted.empty()) {
                // These go straight to Add_candidate, without the intensity pauses. Once a stop is
                // requested, the rest of the round is deleted here.
                Candidate_item* candidate = deleted.front();
                deleted.pop_front();
                if (Sync_log_wanted(SYNC_LOG_DEBUG)) {
                    Sync_log_line line(log, SYNC_LOG_DEBUG);
                    candidate->Dump(line.Stream() << kName << ": Adding deleted candidate ");
                }
                if (Add_candidate(candidate) != 0) {
                    if (Sync_log_wanted(SYNC_LOG_DEBUG)) {
                        Sync_log_line line(log, SYNC_LOG_DEBUG);
                        candidate->Dump(line.Stream() << kName << ": Discarding deleted candidate ");
                    }
                    delete candidate;
                }
            }
        }
    }
    // Also reached after a stop, so a reported start is followed by its end.
    Report(SYNC_EVENT_SESSION_SCAN_DONE, item.path, nullptr);
    return 0;
}

// Enters each subdirectory it finds, without the unchanged test of Do_scan, and collects no
// deletions. Every directory carries its node id along the walk because Scan_failed has to send it
// once the directory is gone.
int Scanner::Scan_directory(const Scan_item& item) {
    Sync_logger* log = logger_.get();
    Sync_algo* algo = setup_.algo;
    static const char* kName = "Scanner::Scan_directory";
    SYNC_LOG(log, SYNC_LOG_DEBUG) << "Start scanning dir (" << item.path << ")[" << item.nodeid << "]";
    Report(SYNC_EVENT_SESSION_SCAN_START, item.path, nullptr);
    intensity_ = Intensity_level(setup_.session ? setup_.session->Get_param("scanintensity") : std::string());
    algo->Start_scan();

    std::deque<std::pair<std::string, uint64_t>> dirs{{item.path, item.nodeid}};
    while (!dirs.empty() && !Stopping()) {
        const std::string dir_path = dirs.front().first;
        const uint64_t dir_id = dirs.front().second;
        dirs.pop_front();
        const std::string abs = Absolute(dir_path);
        SYNC_LOG(log, SYNC_LOG_DEBUG) << "Processing dir (" << abs << ")[" << dir_id << "]";
        Remove_from_scan_list(dir_path, SCAN_DIR);

        tv_stat dir_st{};
        int32_t rc = setup_.fs->sync_stat_file(abs, &dir_st, setup_.symlinks);
        if (rc == SYNC_ERR_SYMLINK_SKIPPED) {
            SYNC_LOG(log, SYNC_LOG_TRACE) << "skipping path (" << abs << ")";
            continue;
        }
        if (rc != 0) {
            SYNC_LOG(log, SYNC_LOG_ERROR) << "stat failed on dir (" << abs << "), " << Error_text(rc);
            // Only a directory that is really gone becomes a scan failure; one that cannot be read
            // at the moment is logged and left as it is.
            if (Gone(rc)) Scan_failed(dir_path, dir_id, "(self)");
            continue;
        }
        Watch(false, dir_path, abs);

        raza_dir* listing = nullptr;
        // The first directory carries the item's own node id, so this comparison plays the part
        // that top has in Do_scan.
        rc = setup_.fs->sync_dir_open(abs, false, dir_id == item.nodeid, &listing);
        if (rc != 0) {
            SYNC_LOG(log, SYNC_LOG_ERROR) << "opendir failed on dir (" << abs << "), " << Error_text(rc);
            if (Gone(rc)) {
                Scan_failed(dir_path, dir_id, "(self)");
            } else {
                Keep_subtree(dir_path);
                Report_unlisted(dir_path, abs, rc);
            }
            continue;
        }

        // The entries go in batches, as in the full scan: each under one hold
        // of the algorithm's lock with its records' writes in one commit
        // group, its candidates handed over after it in the order of the
        // entries.
        bool listing_done = false;
        bool parent_gone = false;
        while (!listing_done && !parent_gone && !Stopping()) {
            std::deque<Candidate_item*> made;
            // The candidates of the entry whose failure found the directory
            // gone: they follow its scan failure.
            std::deque<Candidate_item*> after_failure;
            {
                Scan_batch batch(algo, log);
                std::string entry;
                for (size_t taken = 0; Next_in_batch(listing, taken, listing_done, entry);) {
                    const std::string full = Join(abs, entry);
                    const std::string relative = Join(dir_path, entry);
                    // A list for this entry alone, not made: if the directory proves to be gone,
                    // these candidates have to be queued after the scan failure instead of with
                    // the batch.
                    std::deque<Candidate_item*> list;
                    tv_stat st{};
                    tv_timeval start;
                    TV_IGNORE_RESULT(tv_clock_get_usec(&start), "the monotonic clock does not fail on this platform");
                    rc = setup_.fs->sync_stat_dir(full, &st, setup_.symlinks, listing);
                    if (rc == SYNC_ERR_SYMLINK_SKIPPED) {
                        // Left out like an excluded path, and shown as a skipped result.
                        SYNC_LOG(log, SYNC_LOG_NORMAL)
                            << "excluding symlink " << relative << " from scan due to symlink action skip";
                        algo->Report_sync_result(relative, 0, FT_FILE, "SYNCHRONIZED(skp)", Sync_content{},
                                                 "symbolic link skipped", REPORT_SKIPPED);
                        // Changed to the excluded code so that the tests below take the quiet
                        // path; any other nonzero code would be logged as a failed stat and set
                        // off the check of the parent.
                        rc = ALGO_ERR_EXCLUDED;
                    } else if (rc != 0) {
                        SYNC_LOG(log, SYNC_LOG_ERROR)
                            << "scan directory - file stat on " << full << " failed with " << rc;
                    } else if (st.type == TV_FILE_TYPE_DIR || st.type == TV_FILE_TYPE_REG) {
                        rc = scanned_path_(relative, &st, &dir_st, dir_path, list);
                        if (rc == ALGO_ERR_EXCLUDED)
                            SYNC_LOG(log, SYNC_LOG_NORMAL)
                                << "excluding " << relative << (st.type == TV_FILE_TYPE_REG ? "" : "/") << " from scan";
                    }
                    tv_histogram_add(&times_, Micros_since(start));
                    if (rc == ALGO_ERR_EXCLUDED) {
                        SYNC_LOG(log, SYNC_LOG_TRACE) << "skipping path (" << full << ")";
                    } else if (rc != 0) {
                        SYNC_LOG(log, SYNC_LOG_ERROR) << "stat failed on (" << full << "), " << Error_text(rc);
                        // One failed entry may just have been removed, so the directory itself is
                        // looked at. While it is there, the loop skips the entry and goes on.
                        if (Parent_absent(abs)) {
                            // The directory itself went away: one report for
                            // it, and none of its other entries can be looked
                            // at.
                            parent_gone = true;
                            after_failure.swap(list);
                            break;
                        }
                        SYNC_LOG(log, SYNC_LOG_NORMAL) << "skipping stat-failed: " << full;
                    } else {
                        Report(SYNC_EVENT_FILE_SCANNED_PATH, full, &st);
                        if (st.type == TV_FILE_TYPE_DIR)
                            dirs.emplace_back(relative, st.file_id);
                        else if (st.type != TV_FILE_TYPE_REG)
                            SYNC_LOG(log, SYNC_LOG_ERROR)
                                << "skipping unsupported path type " << st.type << " for path (" << full << ")";
                    }
                    // Reached for excluded and failed entries too, so candidates made before a
                    // failure are not lost. The lists hold bare pointers, and list going out of
                    // scope deletes none of them.
                    made.insert(made.end(), list.begin(), list.end());
                }
            }
            Hand_over(made, kName, "Discarding candidate ", true);
            // Say the directory vanishes at the second of three entries: the first one's
            // candidates go out above, then the scan failure, then those of the second, and the
            // third is not looked at. Subdirectories found earlier stay on the walk and, if gone
            // as well, send a failure of their own.
            if (parent_gone) {
                Scan_failed(dir_path, dir_id, "(parent)");
                Hand_over(after_failure, kName, "Discarding candidate ", true);
            }
        }
        TV_IGNORE_RESULT(raza_dir_close(setup_.storage, &listing), "closing a listing after use: nothing to recover");
    }
    // The null list asks for no deletions: this walk saw one part of the folder, and what it did
    // not meet need not be gone. Unlike in Do_scan, the call is also made after a stop.
    const int done = algo->Act_on_scan_done(nullptr, true);
    if (done != 0) SYNC_LOG(log, SYNC_LOG_ERROR) << "Failed to end the scan (" << done << ")";
    Report(SYNC_EVENT_SESSION_SCAN_DONE, item.path, nullptr);
    return 0;
}
