// The statistics collector (see sync_stats.h).
#include "sync_stats.h"

#include <vector>

#include "sync_reporter.h"
#include "tvplatform/tv_sem.h"

namespace {

// Holds a block of counters per session and publishes copies of the blocks from its own thread. An
// update finds the session's entry by key under the map lock, then changes slots under the entry
// lock; an unknown key is ignored. Run wakes at the interval, stages copies of the started
// sessions' blocks under the same locks, releases them and hands the reporter one record per copy.
// Summary slots are worked out on the copies, not in the stored blocks. A session has to be added
// and then marked started before it is published.
constexpr int32_t MS_PER_SEC = 1000;
constexpr int32_t US_PER_MS = 1000;

// One copy waiting to be published, taken under the locks and queued after.
struct Staged {
    // The pointer given to Add_session, possibly null; it is passed on to the report and not
    // dereferenced here.
    Sync_session* session;
    std::string name, pair_id, pair_hash;
    // Owned here until the report takes it, so a copy that is never queued is freed with the list.
    std::unique_ptr<Sync_session_stats_t> block;
};

}  // namespace

// Only the logger is owned. The reporter and the gate are borrowed, may be null, and must stay
// valid for as long as the thread can use them.
Sync_stats::Sync_stats(Sync_reporter* reporter, tv_sem* start_gate)
    : logger_(new Sync_logger("Sync_stats")), reporter_(reporter), start_gate_(start_gate) {}

// Stop has to be called here and not left to the base class: the members Run works with are
// destroyed before the base destructor begins.
Sync_stats::~Sync_stats() {
    TV_IGNORE_RESULT(Stop(), "stopping on tear-down: a forced stop is in the log, and the caller ends either way");
}

bool Sync_stats::Add_session(const void* key, const std::string& name, const std::string& pair_id,
                             const std::string& pair_hash, const std::string& pair_description, Sync_session* session) {
    std::lock_guard<std::mutex> guard(lock_);
    // The test and the insert share one hold of the lock, so two callers with the same key cannot
    // both succeed. A duplicate leaves the existing entry and its counts untouched.
    if (sessions_.count(key)) return false;
    auto entry = std::make_unique<Entry>();
    entry->name = name;
    entry->pair_id = pair_id;
    entry->pair_hash = pair_hash;
    entry->pair_description = pair_description;
    entry->session = session;
    sessions_.emplace(key, std::move(entry));
    // Kept equal to the size of the map; the update methods test it to return before searching
    // when no session is registered.
    ++session_count_;
    return true;
}

bool Sync_stats::Remove_session(const void* key) {
    // Declared outside the locked scope so that the entry, and the mutex inside it, outlive the
    // guard that holds that mutex. The entry is freed on return, after both locks are released.
    std::unique_ptr<Entry> removed;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = sessions_.find(key);
        if (it == sessions_.end()) return false;
        {
            // Taking the entry lock waits for any holder to finish before the entry leaves the
            // map.
            std::lock_guard<std::mutex> entry_guard(it->second->lock);
            removed = std::move(it->second);
            sessions_.erase(it);
        }
        --session_count_;
    }
    return true;
}

bool Sync_stats::Copy_session_stats(const void* key, Sync_session_stats_t* out) {
    if (!out) return false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = sessions_.find(key);
        if (it == sessions_.end()) return false;
        std::lock_guard<std::mutex> entry_guard(it->second->lock);
        *out = it->second->block;
    }
    // Works on the caller's copy, so it needs no lock. On a false return out has not been written.
    Fill_summary(out);
    return true;
}

// Overwrites the summary slots from the raw ones, so a second call on the same block changes
// nothing. The caller must own the block or hold its lock.
void Sync_stats::Fill_summary(Sync_session_stats_t* block) {
    if (!block) return;
    uint64_t* v = block->v;
    v[SYNC_STAT_SUM_CANDIDATES] = v[SYNC_STAT_CANDIDATES_QUEUED];
    v[SYNC_STAT_SUM_PENDING] = v[SYNC_STAT_PATHS_PENDING];
    // Potential conflicts count as problems too: 2 errors, 3 conflicts and 1 potential conflict
    // give 6.
    v[SYNC_STAT_SUM_PROBLEMS] =
        v[SYNC_STAT_PATHS_ERROR] + v[SYNC_STAT_PATHS_CONFLICT] + v[SYNC_STAT_PATHS_POTENTIAL_CONFLICT];
    v[SYNC_STAT_SUM_SYNCD] = v[SYNC_STAT_PATHS_SYNCD];
    v[SYNC_STAT_SUM_CANDIDATE_BYTES] = v[SYNC_STAT_CANDIDATE_BYTES];
    v[SYNC_STAT_SUM_PENDING_BYTES] = v[SYNC_STAT_BYTES_PENDING];
    v[SYNC_STAT_SUM_PROBLEM_BYTES] =
        v[SYNC_STAT_BYTES_ERROR] + v[SYNC_STAT_BYTES_CONFLICT] + v[SYNC_STAT_BYTES_POTENTIAL_CONFLICT];
    v[SYNC_STAT_SUM_SYNCD_BYTES] = v[SYNC_STAT_BYTES_SYNCD];
}

// New entries begin as not started. Setting false later halts publishing for the session but keeps
// its counters, which updates still change.
void Sync_stats::Set_session_started(const void* key, bool started) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = sessions_.find(key);
    if (it == sessions_.end()) return;
    std::lock_guard<std::mutex> entry_guard(it->second->lock);
    it->second->started = started;
}

int32_t Sync_stats::Session_count() const {
    std::lock_guard<std::mutex> guard(lock_);
    return session_count_;
}

// The sum is modulo 2^64, which Sub_candidate_bytes relies on: it passes 0 - amount, so 1000 with
// 300 subtracted becomes 700. The slot indexes the block directly and must be a valid SYNC_STAT_
// value.
void Sync_stats::Add(const void* key, int slot, uint64_t amount) {
    std::lock_guard<std::mutex> guard(lock_);
    if (session_count_ == 0) return;
    auto it = sessions_.find(key);
    if (it == sessions_.end()) return;
    std::lock_guard<std::mutex> entry_guard(it->second->lock);
    it->second->block.v[slot] += amount;
}

void Sync_stats::Set(const void* key, int slot, uint64_t value) {
    std::lock_guard<std::mutex> guard(lock_);
    if (session_count_ == 0) return;
    auto it = sessions_.find(key);
    if (it == sessions_.end()) return;
    std::lock_guard<std::mutex> entry_guard(it->second->lock);
    it->second->block.v[slot] = value;
}

void Sync_stats::Set_transfer_progress(const void* key, const Transfer_progress::Figures& figures) {
    std::lock_guard<std::mutex> guard(lock_);
    if (session_count_ == 0) return;
    auto it = sessions_.find(key);
    if (it == sessions_.end()) return;
    std::lock_guard<std::mutex> entry_guard(it->second->lock);
    // The four slots change under one hold of the entry lock, so a copy cannot mix figures from
    // two reports.
    uint64_t* v = it->second->block.v;
    v[SYNC_STAT_UPLOAD_BYTES_DONE] = figures.upload_done;
    v[SYNC_STAT_UPLOAD_BYTES_PENDING] = figures.upload_pending;
    v[SYNC_STAT_DOWNLOAD_BYTES_DONE] = figures.download_done;
    v[SYNC_STAT_DOWNLOAD_BYTES_PENDING] = figures.download_pending;
}

// The figures are absolute and replace the previous ones. All twelve are written under one hold,
// so counts and bytes in a published copy belong to the same call.
void Sync_stats::Set_progress(const void* key, uint64_t total, uint64_t syncd, uint64_t error, uint64_t conflict,
                              uint64_t potential_conflict, uint64_t pending, uint64_t bytes_total, uint64_t bytes_syncd,
                              uint64_t bytes_error, uint64_t bytes_conflict, uint64_t bytes_potential_conflict,
                              uint64_t bytes_pending) {
    std::lock_guard<std::mutex> guard(lock_);
    if (session_count_ == 0) return;
    auto it = sessions_.find(key);
    if (it == sessions_.end()) return;
    std::lock_guard<std::mutex> entry_guard(it->second->lock);
    uint64_t* v = it->second->block.v;
    v[SYNC_STAT_PATHS_TOTAL] = total;
    v[SYNC_STAT_PATHS_SYNCD] = syncd;
    v[SYNC_STAT_PATHS_ERROR] = error;
    v[SYNC_STAT_PATHS_CONFLICT] = conflict;
    v[SYNC_STAT_PATHS_POTENTIAL_CONFLICT] = potential_conflict;
    v[SYNC_STAT_PATHS_PENDING] = pending;
    v[SYNC_STAT_BYTES_TOTAL] = bytes_total;
    v[SYNC_STAT_BYTES_SYNCD] = bytes_syncd;
    v[SYNC_STAT_BYTES_ERROR] = bytes_error;
    v[SYNC_STAT_BYTES_CONFLICT] = bytes_conflict;
    v[SYNC_STAT_BYTES_POTENTIAL_CONFLICT] = bytes_potential_conflict;
    v[SYNC_STAT_BYTES_PENDING] = bytes_pending;
}

void Sync_stats::Count_result(const void* key, int32_t kind, uint64_t size) {
    // -1 means no slot. A directory result keeps it for the bytes, so its size is ignored.
    int count_slot = -1;
    int bytes_slot = -1;
    switch (kind) {
    case SYNC_RESULT_DIRECTORY: count_slot = SYNC_STAT_RESULTS_DIR; break;
    case SYNC_RESULT_SYNCHRONIZED:
        count_slot = SYNC_STAT_RESULTS_XFR;
        bytes_slot = SYNC_STAT_RESULT_BYTES_XFR;
        break;
    case SYNC_RESULT_DELETED:
        count_slot = SYNC_STAT_RESULTS_DEL;
        bytes_slot = SYNC_STAT_RESULT_BYTES_DEL;
        break;
    case SYNC_RESULT_DEDUPLICATED:
        count_slot = SYNC_STAT_RESULTS_DUP;
        bytes_slot = SYNC_STAT_RESULT_BYTES_DUP;
        break;
    case SYNC_RESULT_EXISTS:
        count_slot = SYNC_STAT_RESULTS_EXS;
        bytes_slot = SYNC_STAT_RESULT_BYTES_EXS;
        break;
    case SYNC_RESULT_SKIPPED:
        count_slot = SYNC_STAT_RESULTS_SKP;
        bytes_slot = SYNC_STAT_RESULT_BYTES_SKP;
        break;
    case SYNC_RESULT_MOVED:
        count_slot = SYNC_STAT_RESULTS_MOV;
        bytes_slot = SYNC_STAT_RESULT_BYTES_MOV;
        break;
    case SYNC_RESULT_ERROR:
        count_slot = SYNC_STAT_RESULTS_ERR;
        bytes_slot = SYNC_STAT_RESULT_BYTES_ERR;
        break;
    // Both kinds of conflict share one pair of slots, although Set_progress keeps them apart.
    case SYNC_RESULT_CONFLICT:
    case SYNC_RESULT_POTENTIAL_CONFLICT:
        count_slot = SYNC_STAT_RESULTS_CFL;
        bytes_slot = SYNC_STAT_RESULT_BYTES_CFL;
        break;
    // An unknown kind returns before any lock is taken and counts nothing.
    default: return;
    }
    std::lock_guard<std::mutex> guard(lock_);
    if (session_count_ == 0) return;
    auto it = sessions_.find(key);
    if (it == sessions_.end()) return;
    std::lock_guard<std::mutex> entry_guard(it->second->lock);
    // A synchronized file of 4096 bytes adds 1 to its count slot and 4096 to its bytes slot.
    it->second->block.v[count_slot] += 1;
    if (bytes_slot >= 0) it->second->block.v[bytes_slot] += size;
}

void Sync_stats::Run() {
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG)
        << "Sync stats thread started, reporting every " << interval_ms_ << " msecs";
    mutex.Lock();
    // Posted with the mutex held: whoever takes the mutex after the gate
    // finds the thread in its wait.
    if (start_gate_) TV_IGNORE_RESULT(tv_sem_post(start_gate_), "waking waiters on a live object cannot fail");
    while (!stop_requested.load()) {
        // Splits the interval into seconds and microseconds: 2500 ms becomes 2 and 500000.
        const Tavela::TimeValue wait{interval_ms_ / MS_PER_SEC, (interval_ms_ % MS_PER_SEC) * US_PER_MS};
        cond.TimedWait(&wait);
        // The wait's result is not used, so the flag alone tells a stop from a timeout. Both ways
        // out of the loop reach the Unlock at the end.
        if (stop_requested.load()) {
            SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Sync_stats: Signalled to stop";
            break;
        }
        std::vector<Staged> staged;
        {
            // Held for the whole pass, so no session can be added or removed while the map is
            // walked.
            std::lock_guard<std::mutex> guard(lock_);
            for (auto& item : sessions_) {
                if (stop_requested.load()) break;
                Entry& entry = *item.second;
                std::lock_guard<std::mutex> entry_guard(entry.lock);
                if (entry.started) {
                    // Copying under the entry lock gives a consistent block; the summary then goes
                    // into the copy.
                    auto copy = std::make_unique<Sync_session_stats_t>(entry.block);
                    Fill_summary(copy.get());
                    staged.push_back(
                        Staged{entry.session, entry.name, entry.pair_id, entry.pair_hash, std::move(copy)});
                } else {
                    SYNC_LOG(logger_.get(), SYNC_LOG_TRACE)
                        << "Sync_stats::Run: Session " << item.first << " is not ready to publish stats";
                }
            }
        }
        // Passes with nothing to publish count too; a stop seen right after the wait does not.
        ++cycles_;
        if (staged.empty()) continue;
        SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "Queuing reports for " << staged.size() << " sessions";
        // The thread base's mutex only guards the stop flag and the wait; the
        // reporter's queue has its own lock.
        for (Staged& s : staged) {
            // Tested again before each report, so a stop leaves the remaining copies unqueued.
            if (stop_requested.load()) break;
            if (!reporter_) continue;
            auto* record = new Session_report_data(s.session, s.pair_id.c_str(), s.pair_hash.c_str(), s.name.c_str());
            // The block leaves the unique_ptr here and travels with the record; this function
            // frees neither of them.
            record->stats = s.block.release();
            reporter_->Queue_report(SYNC_EVENT_SESSION_STATS, record);
        }
    }
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Stats collector thread ending";
    mutex.Unlock();
}
