// The scanner of a sync session: a thread that walks the session's local
// folder and turns what it finds into candidates. It runs the initial full
// scan when it starts, then sleeps until the Consumer queues a full rescan
// or the scan of one directory's subtree. For every entry it stats the
// entry, asks the algorithm how the entry differs from the snapshot, and
// hands the candidates to the candidate queue, waiting while that is full.
// A full scan ends with the records it did not visit (deletions).
//
// Thread rule: Add_dir_to_scan_list and Remove_from_scan_list may be called
// from any thread; the scan queue is guarded by the scanner's queue mutex,
// which is never held together with the algorithm's lock. The host's
// Scanner_busy and Scanner_idle are called under that mutex, so a queued scan
// is never reported idle. Everything else (the watches kept included) runs
// on the scanner's thread; Set_add_watches comes before the thread starts. The algorithm's lock is held around each
// entry's stat and comparison, around a full scan's stat of each directory
// it lists and around its end step, and released before any sleep, report or
// candidate hand-over.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commit_group_scope.h"
#include "lock_precedence.h"
#include "sync_logger.h"
#include "thread_base.h"
#include "tvplatform/tv_file.h"
#include "tvplatform/tv_latency.h"

class Candidate_item;
class Candidates;
class OS_file_system;
class Report_data;
class Sync_algo;
class Sync_session_base;
class Sync_symlink_action;
struct raza_ctx;
struct raza_dir;
struct tv_sem;

// The scanner was asked to stop.
constexpr int32_t SYNC_ERR_STOPPING = 0xB029;  // 45097

// Whether a queued scan of q covers p: false when either is empty or p is
// shorter than q; true when p equals q or q is "/"; false when p is "/";
// otherwise true exactly when p begins with q followed by "/".
bool Is_same_or_under(const std::string& q, const std::string& p);
// Whether a directory entry's name is never scanned: "." and "..", the
// private folder ("~private-tav" or ".private-tav"), metadata companions
// (".tavela-meta" from the last "." on), and names holding a carriage
// return, a line feed or a backslash.
bool Skip_dentry_name(const std::string& name);

// What the scanner needs of its session besides parameters: the Consumer's
// scan marks, the change monitor's watches, the scan statistics and the
// reporter. The session implements it; every operation has a body that
// does nothing, for a session without that part.
class Scanner_host {
public:
    virtual ~Scanner_host() = default;

    // The Consumer: a scan is about to run / the scan queue is empty.
    virtual void Scanner_busy() {}
    virtual void Scanner_idle() {}

    // The change monitor, when the session has one.
    virtual bool Has_monitor() { return false; }
    // The monitor watches a whole subtree with one watch.
    virtual bool Monitor_is_recursive() { return false; }
    // 0, or the monitor's refusal (logged and ignored by the scanner).
    [[nodiscard]] virtual int Add_watch(const std::string& directory) {
        (void)directory;
        return 0;
    }

    // Whether the session's folder is still in its place and is the one the
    // session started with; when not, the session ends with that error.
    // Scanned in its place, a folder moved away would read as empty and
    // another one put there as the removal of every file the session knew.
    virtual bool Root_in_place() { return true; }

    // The session's statistics and reporter; without either nothing is
    // reported or counted.
    virtual bool Reporting() { return false; }
    virtual void Count_full_scan() {}
    virtual void Count_dir_scan() {}
    virtual void Count_scanned_dir() {}
    virtual void Count_scanned_file() {}
    virtual void Count_scanned_symlink() {}
    virtual void Count_scanned_special() {}
    // Takes the record (allocated with new); the default deletes it. The
    // scanner leaves the record's session empty for the host to fill.
    virtual void Queue_report(int32_t type, Report_data* record);
};

// The directory scan's comparison of one entry (Sync_algo's by default):
// (relative path, entry stat, directory stat, directory's relative path,
// candidates out) -> 0 or an engine code.
using Scanned_path_fn = std::function<int(const std::string&, const tv_stat*, const tv_stat*, const std::string&,
                                          std::deque<Candidate_item*>&)>;

// Everything the session hands its scanner.
struct Scanner_setup {
    std::string logger_name;               // "Scanner/" + the session's number
    Sync_session_base* session = nullptr;  // the parameters
    Sync_algo* algo = nullptr;
    OS_file_system* fs = nullptr;
    // The storage provider of the local docroot, which reads the listings.
    raza_ctx* storage = nullptr;
    Candidates* candidates = nullptr;
    const Sync_symlink_action* symlinks = nullptr;
    Scanner_host* host = nullptr;  // null: no Consumer, monitor, statistics or reporter
    // Posted once when the initial scan is queued (may be null).
    tv_sem* start_sem = nullptr;
    // 2 when the instance's dbglevel is 2 or more: scanned paths are reported.
    int32_t report_level = 1;
    // The session's two identity texts, copied into the scan reports.
    std::string pair_id;
    std::string session_id;
    // The scanner's sleeps (intensity, drain, full queue); null: the
    // runtime's sleep.
    std::function<void(uint32_t ms)> sleep;
};

class Scanner : public Thread_base {
public:
    enum Scan_kind : int32_t { SCAN_INITIAL = 1, SCAN_FULL = 2, SCAN_DIR = 3 };

    struct Scan_item {
        std::string path;  // relative, "/" for the whole folder, no trailing "/"
        uint64_t nodeid;
        int32_t kind;
    };

    // Sleeps and limits.
    static constexpr uint32_t kDrainSleepMs = 100;
    static constexpr uint32_t kDrainLimitMs = 30000;
    static constexpr uint32_t kQueueFullSleepMs = 500;
    // Entries of a scan compared under one hold of the algorithm's lock.
    static constexpr size_t kScanBatch = 256;

    explicit Scanner(Scanner_setup setup);
    ~Scanner() override;

    // Queues the scan of a directory given by its absolute path (the local
    // folder itself with or without a trailing "/" is "/"): SCAN_FULL when
    // full, else SCAN_DIR. Dropped when a queued item covers it: one of the
    // directory or above, and a full or initial scan where this one is full.
    // While the thread runs, the host hears Scanner_busy as the item is
    // queued: a session that waits for its scans sees the work before the
    // thread takes it.
    void Add_dir_to_scan_list(const std::string& path, uint64_t nodeid, bool full);
    // Drops every queued item in the directory's subtree (itself included)
    // that a scan of the given kind there covers: a directory scan leaves
    // the full and initial ones.
    void Remove_from_scan_list(const std::string& relative_dir, int32_t kind);

    // The scans, run by the thread body; public for tests that run a scan
    // on their own thread. Do_scan: 0, or SCAN_NOT_BEGUN.
    static constexpr int SCAN_NOT_BEGUN = -1;
    [[nodiscard]] int Do_scan(const Scan_item& item);
    [[nodiscard]] int Scan_directory(const Scan_item& item);

    // Hands one candidate to the queue; while it is full, sleeps 500 ms and
    // tries again until a stop. 0, SYNC_ERR_STOPPING, or the queue's code:
    // on anything but 0 the caller still owns the candidate.
    [[nodiscard]] int Add_candidate(Candidate_item* candidate);
    // Counts one hand-over and sleeps as the scan intensity says.
    void Intensity_sleep();
    // Whether the directory is gone (or a skipped link) by a fresh stat.
    bool Parent_absent(const std::string& absolute_dir);

    // Replaces the directory scan's comparison (tests).
    void Set_scanned_path_fn(Scanned_path_fn fn) { scanned_path_ = std::move(fn); }
    // Raises the stop flag without joining (a test that runs a scan on its
    // own thread stops it this way).
    void Request_stop();

    // For tests.
    std::deque<Scan_item> Queued();
    int32_t Intensity() const { return intensity_; }
    uint32_t Throttle_count() const { return throttle_; }
    // Whether scans ask the monitor for watches; forgets the watches set up
    // so far (a new start sets them up again).
    void Set_add_watches(bool on) {
        add_watches_ = on;
        watched_.clear();
    }
    // The intensity level of a text: VLow 1, Low 2, Medium 3, High 4
    // (case ignored), anything else 5.
    static int32_t Intensity_level(const std::string& text);

protected:
    void Run() override;
    void Wake() override;

private:
    // One batch of a scan: the algorithm's lock held and the records'
    // writes in one commit group, committed before the lock is released.
    class Scan_batch {
    public:
        Scan_batch(Sync_algo* algo, Sync_logger* log);
        ~Scan_batch();
        Scan_batch(const Scan_batch&) = delete;
        Scan_batch& operator=(const Scan_batch&) = delete;

    private:
        Lock_precedence::Hold lock_;
        Sync_logger* log_;
        Commit_group_scope group_;
    };
    // The next name of a listing that a batch scans, counted in taken (the
    // names never scanned are logged and passed by); false once the batch
    // is full or a stop is asked for, and at the listing's end, which sets
    // listing_done.
    bool Next_in_batch(raza_dir* listing, size_t& taken, bool& listing_done, std::string& entry);
    // A full scan's look at one entry of a listing, the algorithm's lock
    // held: its stat (into st) and comparison. The comparison's code, or
    // the stat's.
    int Compare_entry(const std::string& full, const std::string& relative, const std::string& dir_path,
                      const tv_stat& dir_st, raza_dir* listing, tv_stat& st, std::deque<Candidate_item*>& list);
    // What follows an entry's comparison that did not wait for a candidate:
    // its logs (made: the candidates it gave) and scanned-path report; a
    // directory is appended to dirs.
    void Entry_done(int rc, const std::string& full, const std::string& relative, const tv_stat& st, size_t made,
                    std::deque<std::string>& dirs);
    // The root folder compared once during the initial scan.
    void Process_initial_scanned_path_toplevel_dir(const tv_stat& root);
    // The scan start (19), end (20) and scanned-path (4105) reports.
    void Report(int32_t event, const std::string& path, const tv_stat* st);
    // Hands a list of candidates over, logging and deleting refusals.
    void Hand_over(std::deque<Candidate_item*>& list, const char* prefix, const char* discard_text, bool throttle);
    // Queues a scan-failure candidate for the directory; which: "(self)" or
    // "(parent)".
    void Scan_failed(const std::string& relative_dir, uint64_t nodeid, const char* which);
    // Marks the records of an unreadable subtree visited by this scan.
    // An ERROR result for a folder that is there but cannot be listed.
    void Report_unlisted(const std::string& relative_dir, const std::string& absolute_dir, int32_t code);
    void Keep_subtree(const std::string& relative_dir);
    void Sleep(uint32_t ms);
    bool Stopping() const { return stop_requested.load(); }
    // Asks the monitor for a watch of the directory (relative path; shown is
    // the text of the failure line) when the monitor is of the given kind
    // and no watch this scanner holds covers it: a recursive watch covers
    // its subtree, any other only its directory. The monitor keeps a
    // session's watches for the session's life and holds only a few, so a
    // rescan must not ask again. A refused watch is logged and asked for
    // again by the next scan.
    void Watch(bool recursive, const std::string& relative, const std::string& shown);
    // localdir joined with a relative path ("/" is the folder itself).
    std::string Absolute(const std::string& relative) const;
    std::string Error_text(int32_t code) const;

    std::unique_ptr<Sync_logger> logger_;
    Scanner_setup setup_;
    Scanner_host default_host_;
    Scanner_host* host_;
    std::string local_dir_;
    // The texts of the scan reports: pair name, direction, local and remote
    // folder, user, host.
    std::string name_, direction_, remote_dir_, user_, host_name_;
    bool add_watches_ = true;
    std::vector<std::string> watched_;  // relative paths the monitor watches for us
    bool running_ = false;              // the thread takes queued items (queue mutex)
    int32_t intensity_ = 5;
    uint32_t throttle_ = 0;
    std::list<Scan_item> queue_;
    std::mutex queue_mutex_;
    std::condition_variable queue_cond_;
    tv_histogram times_{};
    Scanned_path_fn scanned_path_;
};
