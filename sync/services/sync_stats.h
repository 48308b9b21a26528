// The engine's statistics: one block of 101 counters and gauges per
// registered session (the layout of Sync_session_stats_t in sync_engine.h),
// updated by every stage of the session's pipeline, and a thread that
// publishes a copy of each started session's block as a SESSION_STATS report
// at a fixed interval (2000 ms).
//
// Sessions are opaque keys (the session object's address). The object also
// holds the engine totals and session texts the reporter keeps for the
// activity store; only the reporter thread touches those.
//
// Thread rule: every update takes the collector's lock and then the session
// entry's lock, always in that order, as do the copies, Remove_session and the
// publishing thread; reports are queued after the locks are released.
// Count_failure and the reporter's totals use no lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "sync_engine.h"
#include "sync_logger.h"
#include "thread_base.h"
#include "transfer_progress.h"

class Sync_reporter;
struct tv_sem;

class Sync_stats : public Thread_base {
public:
    static constexpr int32_t DEFAULT_INTERVAL_MS = 2000;

    // reporter receives the published copies (none: nothing is published);
    // start_gate, when given, is posted once when the thread starts.
    explicit Sync_stats(Sync_reporter* reporter = nullptr, tv_sem* start_gate = nullptr);
    ~Sync_stats() override;

    // The publishing interval; set before Start.
    void Set_interval_ms(int32_t ms) { interval_ms_ = ms; }
    int32_t Interval_ms() const { return interval_ms_; }
    void Set_reporter(Sync_reporter* reporter) { reporter_ = reporter; }

    // Registers a session with a zeroed block; false when it has one already.
    // session is what the published reports carry (may be null).
    bool Add_session(const void* key, const std::string& name, const std::string& pair_id, const std::string& pair_hash,
                     const std::string& pair_description, Sync_session* session = nullptr);
    bool Remove_session(const void* key);
    // The session's block with the summary slots filled; false without one.
    bool Copy_session_stats(const void* key, Sync_session_stats_t* out);
    // Slots 85 to 92 from the others.
    static void Fill_summary(Sync_session_stats_t* block);
    // A session publishes only once its start has completed.
    void Set_session_started(const void* key, bool started);
    int32_t Session_count() const;
    // Intervals the publishing thread has completed.
    uint64_t Cycles() const { return cycles_.load(); }

    // The counting family: one slot each, plus 1.
    void Count_full_scan(const void* key) { Add(key, SYNC_STAT_SCAN_FULL, 1); }
    void Count_partial_scan(const void* key) { Add(key, SYNC_STAT_SCAN_PARTIAL, 1); }
    void Count_file_scanned(const void* key) { Add(key, SYNC_STAT_SCAN_FILES, 1); }
    void Count_dir_scanned(const void* key) { Add(key, SYNC_STAT_SCAN_DIRS, 1); }
    void Count_special_scanned(const void* key) { Add(key, SYNC_STAT_SCAN_SPECIAL, 1); }
    void Count_symlink_scanned(const void* key) { Add(key, SYNC_STAT_SCAN_SYMLINKS, 1); }
    void Count_file_created(const void* key) { Add(key, SYNC_STAT_NOTIFY_FILE_CREATED, 1); }
    void Count_file_modified(const void* key) { Add(key, SYNC_STAT_NOTIFY_FILE_MODIFIED, 1); }
    void Count_file_removed(const void* key) { Add(key, SYNC_STAT_NOTIFY_FILE_REMOVED, 1); }
    void Count_file_moved(const void* key) { Add(key, SYNC_STAT_NOTIFY_FILE_MOVED, 1); }
    void Count_dir_created(const void* key) { Add(key, SYNC_STAT_NOTIFY_DIR_CREATED, 1); }
    void Count_dir_removed(const void* key) { Add(key, SYNC_STAT_NOTIFY_DIR_REMOVED, 1); }
    void Count_dir_moved(const void* key) { Add(key, SYNC_STAT_NOTIFY_DIR_MOVED, 1); }
    void Count_cksum_done(const void* key) { Add(key, SYNC_STAT_CKSUM_DONE, 1); }
    void Count_file_queued(const void* key) { Add(key, SYNC_STAT_CAND_FILE_QUEUED, 1); }
    void Count_file_dequeued(const void* key) { Add(key, SYNC_STAT_CAND_FILE_DEQUEUED, 1); }
    void Count_file_discarded(const void* key) { Add(key, SYNC_STAT_CAND_FILE_DISCARDED, 1); }
    void Count_file_admitted(const void* key) { Add(key, SYNC_STAT_CAND_FILE_ADMITTED, 1); }
    void Count_dir_queued(const void* key) { Add(key, SYNC_STAT_CAND_DIR_QUEUED, 1); }
    void Count_dir_dequeued(const void* key) { Add(key, SYNC_STAT_CAND_DIR_DEQUEUED, 1); }
    void Count_dir_discarded(const void* key) { Add(key, SYNC_STAT_CAND_DIR_DISCARDED, 1); }
    void Count_dir_admitted(const void* key) { Add(key, SYNC_STAT_CAND_DIR_ADMITTED, 1); }
    void Count_sent_meta_req(const void* key) { Add(key, SYNC_STAT_SENT_META_REQ, 1); }
    void Count_sent_cont_req(const void* key) { Add(key, SYNC_STAT_SENT_CONT_REQ, 1); }
    void Count_sent_cancel(const void* key) { Add(key, SYNC_STAT_SENT_CANCEL, 1); }
    void Count_sent_meta_resp(const void* key) { Add(key, SYNC_STAT_SENT_META_RESP, 1); }
    void Count_sent_cont_resp(const void* key) { Add(key, SYNC_STAT_SENT_CONT_RESP, 1); }
    void Count_sent_result(const void* key) { Add(key, SYNC_STAT_SENT_RESULT, 1); }
    void Count_recd_meta_req(const void* key) { Add(key, SYNC_STAT_RECD_META_REQ, 1); }
    void Count_recd_cont_req(const void* key) { Add(key, SYNC_STAT_RECD_CONT_REQ, 1); }
    void Count_recd_cancel(const void* key) { Add(key, SYNC_STAT_RECD_CANCEL, 1); }
    void Count_recd_meta_resp(const void* key) { Add(key, SYNC_STAT_RECD_META_RESP, 1); }
    void Count_recd_cont_resp(const void* key) { Add(key, SYNC_STAT_RECD_CONT_RESP, 1); }
    void Count_recd_result(const void* key) { Add(key, SYNC_STAT_RECD_RESULT, 1); }
    void Count_cooloff_added(const void* key) { Add(key, SYNC_STAT_COOLOFF_ADDED, 1); }
    void Count_cksum_added(const void* key) { Add(key, SYNC_STAT_CKSUM_ADDED, 1); }
    void Count_transfer_started(const void* key) { Add(key, SYNC_STAT_TRANSFERS_STARTED, 1); }
    void Count_transfer_done(const void* key) { Add(key, SYNC_STAT_TRANSFERS_DONE, 1); }
    void Count_transfer_failed(const void* key) { Add(key, SYNC_STAT_TRANSFERS_FAILED, 1); }

    void Add_candidate_bytes(const void* key, uint64_t amount) { Add(key, SYNC_STAT_CANDIDATE_BYTES, amount); }
    void Sub_candidate_bytes(const void* key, uint64_t amount) { Add(key, SYNC_STAT_CANDIDATE_BYTES, 0 - amount); }

    // The setting family: the slot becomes the value.
    void Set_candidates_queued(const void* key, uint64_t v) { Set(key, SYNC_STAT_CANDIDATES_QUEUED, v); }
    void Set_cooloff_in(const void* key, uint64_t v) { Set(key, SYNC_STAT_COOLOFF_IN, v); }
    void Set_cooloff_out(const void* key, uint64_t v) { Set(key, SYNC_STAT_COOLOFF_OUT, v); }
    void Set_cksum_in(const void* key, uint64_t v) { Set(key, SYNC_STAT_CKSUM_IN, v); }
    void Set_cksum_out(const void* key, uint64_t v) { Set(key, SYNC_STAT_CKSUM_OUT, v); }
    void Set_send_in(const void* key, uint64_t v) { Set(key, SYNC_STAT_SEND_IN, v); }
    void Set_recv_in(const void* key, uint64_t v) { Set(key, SYNC_STAT_RECV_IN, v); }
    void Set_recv_out(const void* key, uint64_t v) { Set(key, SYNC_STAT_RECV_OUT, v); }
    void Set_push_bytes(const void* key, uint64_t v) { Set(key, SYNC_STAT_PUSH_BYTES, v); }
    void Set_pull_bytes(const void* key, uint64_t v) { Set(key, SYNC_STAT_PULL_BYTES, v); }
    void Set_out_queue(const void* key, uint64_t v) { Set(key, SYNC_STAT_OUT_QUEUE, v); }
    void Set_in_queue(const void* key, uint64_t v) { Set(key, SYNC_STAT_IN_QUEUE, v); }
    void Set_session_condition(const void* key, int32_t condition) {
        Set(key, SYNC_STAT_SESSION_CONDITION, static_cast<uint32_t>(condition));
    }

    // Path counts total, synchronised, error, conflict, potential conflict
    // and pending, then the byte counts in the same order.
    void Set_progress(const void* key, uint64_t total, uint64_t syncd, uint64_t error, uint64_t conflict,
                      uint64_t potential_conflict, uint64_t pending, uint64_t bytes_total, uint64_t bytes_syncd,
                      uint64_t bytes_error, uint64_t bytes_conflict, uint64_t bytes_potential_conflict,
                      uint64_t bytes_pending);
    // A file result of a kind (SYNC_RESULT_*) and its size.
    void Count_result(const void* key, int32_t kind, uint64_t size);
    // The four upload and download slots at once.
    void Set_transfer_progress(const void* key, const Transfer_progress::Figures& figures);
    void Count_failure() { ++failed_setups_; }
    uint32_t Failed_setups() const { return failed_setups_.load(); }

    // The reporter's engine totals (reporter thread only).
    uint64_t transferred_baseline = 0;
    uint64_t deleted_baseline = 0;
    uint64_t deduped_baseline = 0;
    uint64_t transferred_bytes = 0;
    uint64_t result_bytes = 0;
    uint64_t deleted_bytes = 0;
    uint64_t deleted_paths = 0;
    uint64_t deduped_bytes = 0;
    uint64_t current_time = 0;
    std::string remote_path, localdir, user, host_ip, direction;

protected:
    void Run() override;

private:
    struct Entry {
        std::mutex lock;
        std::string name, pair_id, pair_hash, pair_description;
        Sync_session* session = nullptr;
        bool started = false;
        Sync_session_stats_t block{};
    };

    void Add(const void* key, int slot, uint64_t amount);
    void Set(const void* key, int slot, uint64_t value);

    std::unique_ptr<Sync_logger> logger_;
    Sync_reporter* reporter_;
    tv_sem* start_gate_;
    int32_t interval_ms_ = DEFAULT_INTERVAL_MS;
    int32_t session_count_ = 0;
    std::atomic<uint32_t> failed_setups_{0};
    std::atomic<uint64_t> cycles_{0};
    std::map<const void*, std::unique_ptr<Entry>> sessions_;
    mutable std::mutex lock_;
};
