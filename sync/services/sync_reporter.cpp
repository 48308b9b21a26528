// The reporter (see sync_reporter.h).
#include "sync_reporter.h"

#include <sys/time.h>

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "sync_kv_store.h"
#include "sync_stats.h"
#include "sync_types.h"
#include "tvplatform/tv_sem.h"

namespace {

// Carries report events from the threads that raise them to one reporter thread, which turns an
// event into callbacks, a log line and updates of the session's activity store. Queue_report
// appends to the queue; Run takes entries off the front and passes each to Deliver, then Process,
// then frees it, so one event is finished before the next begins. Process feeds two kinds of
// state: the engine totals behind stats_, raised by transfer and result events, and the store
// found by pair_id, into which Write_counter_cycle copies those totals on statistics events and on
// the closing one. For a session, the ready event prepares its store and the closing event removes
// it.
constexpr size_t LINE_BUFFER = 4096;
// Upper bound on one sleep of the idle reporter thread; after it the loop looks at the queue and
// the stop flag again even without a notification.
constexpr int32_t IDLE_WAIT_MS = 1000;

// Report fields may be null, and a null pointer is not valid for %s, std::string or a string
// stream, so fields pass through here first. The result is the same pointer, not a copy, and lives
// only as long as the record.
const char* S(const char* text) { return text ? text : ""; }

// The bounded formatter of one event line (cut at 4095 characters).
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    char line[LINE_BUFFER];
    va_list args;
    va_start(args, format);
    // The size counts the terminator, so longer text loses its tail instead of running past the
    // buffer. The return value is not looked at, so a caller does not learn of a cut.
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    return line;
}

// Null for a value without a case lets Print_report_event_type fall back to printing the number. A
// new event type needs a case here, or the trace log shows it as unknown.
const char* Event_name(int32_t type) {
    switch (type) {
    case SYNC_EVENT_INSTANCE_READY: return "SYNC_EVENT_INSTANCE_READY";
    case SYNC_EVENT_INSTANCE_ERROR: return "SYNC_EVENT_INSTANCE_ERROR";
    case SYNC_EVENT_SESSION_OPENED: return "SYNC_EVENT_SESSION_OPENED";
    case SYNC_EVENT_SESSION_CLOSED: return "SYNC_EVENT_SESSION_CLOSED";
    case SYNC_EVENT_SESSION_READY: return "SYNC_EVENT_SESSION_READY";
    case SYNC_EVENT_SESSION_SCAN_START: return "SYNC_EVENT_SESSION_SCAN_START";
    case SYNC_EVENT_SESSION_SCAN_DONE: return "SYNC_EVENT_SESSION_SCAN_DONE";
    case SYNC_EVENT_SESSION_STATS: return "SYNC_EVENT_SESSION_STATS";
    case SYNC_EVENT_SESSION_IDLE: return "SYNC_EVENT_SESSION_IDLE";
    case SYNC_EVENT_SESSION_ERROR: return "SYNC_EVENT_SESSION_ERROR";
    case SYNC_EVENT_SESSION_STARTUP_ERROR: return "SYNC_EVENT_SESSION_STARTUP_ERROR";
    case SYNC_EVENT_SESSION_RATE_CHANGE: return "SYNC_EVENT_SESSION_RATE_CHANGE";
    case SYNC_EVENT_FILE_ADMIT_CANDIDATE: return "SYNC_EVENT_FILE_ADMIT_CANDIDATE";
    case SYNC_EVENT_FILE_COOLOFF: return "SYNC_EVENT_FILE_COOLOFF";
    case SYNC_EVENT_FILE_CKSUM_START: return "SYNC_EVENT_FILE_CKSUM_START";
    case SYNC_EVENT_FILE_CKSUM_FINISHED: return "SYNC_EVENT_FILE_CKSUM_FINISHED";
    case SYNC_EVENT_FILE_TRANSFER_START: return "SYNC_EVENT_FILE_TRANSFER_START";
    case SYNC_EVENT_FILE_TRANSFER_PROGRESS: return "SYNC_EVENT_FILE_TRANSFER_PROGRESS";
    case SYNC_EVENT_FILE_TRANSFER_FINISHED: return "SYNC_EVENT_FILE_TRANSFER_FINISHED";
    case SYNC_EVENT_FILE_SYNC_RESULT: return "SYNC_EVENT_FILE_SYNC_RESULT";
    case SYNC_EVENT_FILE_SCANNED_PATH: return "SYNC_EVENT_FILE_SCANNED_PATH";
    case SYNC_EVENT_FILE_NOTIFIED_PATH: return "SYNC_EVENT_FILE_NOTIFIED_PATH";
    case SYNC_EVENT_FILE_DISCARD_CANDIDATE: return "SYNC_EVENT_FILE_DISCARD_CANDIDATE";
    default: return nullptr;
    }
}

// Compares the text, not the pointer. A null type counts as not a directory, so such an entry is
// treated like a file and reaches the activity store.
bool Is_dir(const char* type) { return type && std::string(type) == "dir"; }

}  // namespace

std::ostream& Print_report_event_type(std::ostream& out, int32_t type) {
    const char* name = Event_name(type);
    if (name) return out << name;
    return out << "Unknown Report_event_type_e " << type;
}

// Reads the wall clock, so the value can jump, even backwards, when the system time is set. The
// cast comes before the multiplication to keep the product in 64 bits. For 5 s and 250999 us the
// result is 5000 + 250 = 5250; the part below a millisecond is dropped.
uint64_t Now_msec() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<uint64_t>(tv.tv_sec) * 1000 + static_cast<uint64_t>(tv.tv_usec) / 1000;
}

// Only stores the pointers: stats and start_gate are not deleted by this class, so both must stay
// valid while the reporter thread may use them.
Sync_reporter::Sync_reporter(Sync_stats* stats, uint64_t start_time, tv_sem* start_gate)
    : logger_(new Sync_logger("Sync_reporter")), stats_(stats), start_time_(start_time), start_gate_(start_gate) {}

Sync_reporter::~Sync_reporter() {
    // Stop has to come first, and in this destructor rather than a base one: the thread runs this
    // class's Run and uses the callbacks, queue and stores that are torn down next.
    TV_IGNORE_RESULT(Stop(), "stopping on tear-down: a forced stop is in the log, and the caller ends either way");
    SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "Clearing callback functions";
    {
        std::lock_guard<std::mutex> guard(callbacks_mutex_);
        callbacks_.clear();
    }
    SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "Clearing pending callback information";
    std::lock_guard<std::mutex> guard(queue_mutex_);
    // Queued records belong to the reporter, so those the thread did not take, such as ones queued
    // after Run returned, are freed here without being delivered.
    for (auto& entry : queue_) delete entry.second;
    queue_.clear();
}

// Nothing checks for duplicates: the same pair registered twice is called twice for an event,
// until a deregistration removes both. A null function is accepted and later skipped by Deliver.
void Sync_reporter::Register_callback(Sync_callback_fn function, void* context) {
    SYNC_LOG(logger_.get(), SYNC_LOG_TRACE)
        << "Registering callback, " << reinterpret_cast<void*>(function) << " " << context;
    std::lock_guard<std::mutex> guard(callbacks_mutex_);
    callbacks_.emplace_back(function, context);
}

// Deliver holds the same lock during its whole round of calls, so once this returns on another
// thread the function is neither running nor going to be called by this reporter, and its contexts
// can be released.
void Sync_reporter::Deregister_callback(Sync_callback_fn function) {
    SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "Deregistering callback, " << reinterpret_cast<void*>(function);
    std::lock_guard<std::mutex> guard(callbacks_mutex_);
    // remove_if keeps the remaining entries in their relative order, which preserves the order of
    // calls. If nothing matches, the list stays as it was.
    callbacks_.erase(
        std::remove_if(callbacks_.begin(), callbacks_.end(),
                       [function](const std::pair<Sync_callback_fn, void*>& c) { return c.first == function; }),
        callbacks_.end());
}

void Sync_reporter::Deregister_callback(Sync_callback_fn function, void* context) {
    SYNC_LOG(logger_.get(), SYNC_LOG_TRACE)
        << "Deregistering callback, " << reinterpret_cast<void*>(function) << " " << context;
    std::lock_guard<std::mutex> guard(callbacks_mutex_);
    callbacks_.erase(std::remove_if(callbacks_.begin(), callbacks_.end(),
                                    [function, context](const std::pair<Sync_callback_fn, void*>& c) {
                                        // Both parts must match, so another session's registration
                                        // of the same function stays in place.
                                        return c.first == function && c.second == context;
                                    }),
                     callbacks_.end());
}

// The queue has no length limit, so the call neither drops an event nor waits for room. After the
// thread has ended, a record simply stays queued until the destructor frees it.
void Sync_reporter::Queue_report(int32_t type, Report_data* record) {
    // The level is tested first so that the event name is not put together when trace logging is
    // off.
    if (Sync_log_wanted(SYNC_LOG_TRACE)) {
        Sync_log_line line(logger_.get(), SYNC_LOG_TRACE);
        Print_report_event_type(line.Stream() << "Queuing new report of type ", type);
    }
    {
        std::lock_guard<std::mutex> guard(queue_mutex_);
        queue_.emplace_back(type, record);
    }
    // Notifying after the lock is released lets the woken thread take the lock at once instead of
    // blocking on it again.
    queue_cond_.notify_one();
}

void Sync_reporter::Set_activity_store(const std::string& pair_id, std::unique_ptr<Sync_kv_store> store) {
    std::lock_guard<std::mutex> guard(stores_mutex_);
    // A second store under the same pair_id replaces and destroys the first. As the reporter
    // thread works with a plain pointer to the store, the hand-over must come before the session's
    // events are queued.
    stores_[pair_id] = std::move(store);
}

// Counts waiting entries only. The event being delivered has already left the queue, so zero does
// not mean that the reporter is idle.
size_t Sync_reporter::Queue_length() const {
    std::lock_guard<std::mutex> guard(queue_mutex_);
    return queue_.size();
}

// Taking the queue lock closes a gap: Run tests the stop flag and begins its wait under this lock,
// so a flag set before this call is either seen by the test or followed by a notification that
// reaches the wait.
void Sync_reporter::Wake() {
    std::lock_guard<std::mutex> guard(queue_mutex_);
    queue_cond_.notify_all();
}

void Sync_reporter::Run() {
    SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "Stats reporter thread starting..";
    // The post comes before the loop and does not depend on the stop flag. Since Run_stopped also
    // calls Run, a waiter on the gate is released even when the stop came before the thread
    // started.
    if (start_gate_) TV_IGNORE_RESULT(tv_sem_post(start_gate_), "waking waiters on a live object cannot fail");
    for (;;) {
        std::pair<int32_t, Report_data*> entry;
        {
            std::unique_lock<std::mutex> lock(queue_mutex_);
            // A stop ends the loop only once the queue is empty. With three events left when the
            // stop arrives, all three are still delivered and processed, and so are events queued
            // meanwhile.
            if (stop_requested.load() && queue_.empty()) {
                lock.unlock();
                SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "Stats reporter thread ending";
                return;
            }
            // The loop guards against wake-ups without an event, whether spurious or by timeout.
            // wait_for gives up the lock while it sleeps, so Queue_report can append.
            while (queue_.empty() && !stop_requested.load()) {
                SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "Entering wait as there is no pending event";
                queue_cond_.wait_for(lock, std::chrono::milliseconds(IDLE_WAIT_MS));
            }
            // The queue can be empty here only because a stop was requested; going round again
            // reaches the exit above.
            if (queue_.empty()) continue;
            entry = queue_.front();
            queue_.pop_front();
        }
        // The queue lock is already released, so slow callbacks or store writes do not hold up
        // Queue_report. Callbacks see the event before its log line and store update, and the
        // record must outlive both calls, so the delete comes last.
        Deliver(entry.first, entry.second);
        Process(entry.first, entry.second);
        delete entry.second;
    }
}

void Sync_reporter::Deliver(int32_t type, Report_data* record) {
    // Held across the whole round of calls, so the list cannot change while it is being walked.
    std::lock_guard<std::mutex> guard(callbacks_mutex_);
    for (const auto& callback : callbacks_) {
        if (!callback.first) continue;
        if (Sync_log_wanted(SYNC_LOG_TRACE)) {
            Sync_log_line line(logger_.get(), SYNC_LOG_TRACE);
            Print_report_event_type(line.Stream() << "Calling back with type=", type);
        }
        // For these three types an extra line is logged before each callback is called, so with
        // two registrations it appears twice for one event.
        if (type == SYNC_EVENT_SESSION_CLOSED || type == SYNC_EVENT_SESSION_READY ||
            type == SYNC_EVENT_SESSION_STARTUP_ERROR) {
            if (!record) {
                SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Invalid report node";
            } else {
                // A startup error is reported without a session, and a record of another type
                // makes the cast give null; either way the line shows a null pointer and "n/a" as
                // the name.
                const auto* session = type == SYNC_EVENT_SESSION_STARTUP_ERROR
                                          ? nullptr
                                          : dynamic_cast<const Session_report_data*>(record);
                // The three formats take the same two arguments in the same order, a pointer and
                // then a string. A changed format must keep to that, as one Format call serves
                // them all.
                const char* format = type == SYNC_EVENT_SESSION_CLOSED ? "SYNC API SESSION CLOSED s=%p n=%s"
                                     : type == SYNC_EVENT_SESSION_READY
                                         ? "SYNC API SESSION READY s=%p n=%s"
                                         : "SYNC API SESSION CLOSED (STARTUP_ERROR) s=%p n=%s";
                const void* s = session ? static_cast<const void*>(session->session) : nullptr;
                const char* n = session ? S(session->name) : "n/a";
                const std::string line = Format(format, s, n);
                SYNC_LOG(logger_.get(), SYNC_LOG_NORMAL) << line;
            }
        }
        // A null record is passed on as well; only the extra line above is replaced by an error. A
        // callback may call Queue_report from here, since that takes the queue lock alone and Run
        // has released it.
        callback.first(type, record, callback.second);
    }
}

// Gives null when there is no entry, when the entry holds no store or when the store reports
// itself unusable, so callers need a single test. The pointer is used after the lock is dropped;
// it stays valid because entries are erased by the reporter thread itself, on the closing event.
Sync_kv_store* Sync_reporter::Usable_store(const char* pair_id) {
    std::lock_guard<std::mutex> guard(stores_mutex_);
    auto it = stores_.find(S(pair_id));
    if (it == stores_.end() || !it->second || !it->second->Usable()) return nullptr;
    return it->second.get();
}

// Assigns instead of adding, because total_transferred is already a running total: reports of 300
// and then 500 leave 500, not 800. The current time is the instance's start plus the elapsed time,
// not the clock's value.
void Sync_reporter::Note_transfer_time(const Sync_file_xfer_stats& xfer) {
    if (!stats_) return;
    stats_->transferred_bytes = xfer.total_transferred;
    stats_->current_time = start_time_ + xfer.elapsed;
}

// Writes one round of figures: the path and scan counts come from the session's statistics block,
// the byte totals from the engine totals. Without engine totals nothing is written at all.
void Sync_reporter::Write_counter_cycle(Sync_kv_store* store, const Sync_session_stats_t& block) {
    if (!stats_) return;
    Sync_stats& t = *stats_;
    const uint64_t* v = block.v;
    const uint64_t now = Now_msec();
    // The full set of counters is written only when transferred or deduplicated bytes have grown
    // since the last cycle. With 500 transferred and a baseline of 300 it is written and 200 is
    // added below; with no growth by the next cycle, only the byte counters are written and 0 is
    // added. Growth in deleted bytes alone does not select the full set, but it still enters the
    // cumulative sums.
    if (t.transferred_bytes > t.transferred_baseline || t.deduped_bytes > t.deduped_baseline) {
        store->Write_counters(now, t.current_time, v[SYNC_STAT_PATHS_TOTAL], v[SYNC_STAT_PATHS_PENDING],
                              v[SYNC_STAT_PATHS_SYNCD], v[SYNC_STAT_PATHS_ERROR], v[SYNC_STAT_PATHS_CONFLICT],
                              v[SYNC_STAT_PATHS_POTENTIAL_CONFLICT], 0, v[SYNC_STAT_SCAN_FILES], v[SYNC_STAT_SCAN_DIRS],
                              v[SYNC_STAT_SCAN_SPECIAL], v[SYNC_STAT_SCAN_SYMLINKS], v[SYNC_STAT_SCAN_ERRORS],
                              t.transferred_bytes, t.deduped_bytes);
    } else {
        store->Write_byte_counters(now, t.current_time, t.transferred_bytes, t.deduped_bytes);
    }
    store->Write_session_status(start_time_, Now_msec(), v[SYNC_STAT_PATHS_TOTAL], v[SYNC_STAT_PATHS_PENDING],
                                v[SYNC_STAT_PATHS_SYNCD], v[SYNC_STAT_PATHS_ERROR], v[SYNC_STAT_PATHS_CONFLICT],
                                v[SYNC_STAT_PATHS_POTENTIAL_CONFLICT], t.deleted_paths, t.transferred_bytes,
                                t.deleted_bytes, t.deduped_bytes,
                                Session_condition_name(static_cast<int32_t>(v[SYNC_STAT_SESSION_CONDITION])));
    store->Touch_session(Now_msec());
    // The baselines move here only, so each cycle adds exactly the growth
    // since the previous one to the cumulative totals.
    store->Add_cumulative_bytes(static_cast<int64_t>(t.transferred_bytes - t.transferred_baseline),
                                static_cast<int64_t>(t.deduped_bytes - t.deduped_baseline),
                                static_cast<int64_t>(t.deleted_bytes - t.deleted_baseline));
    // Must follow Add_cumulative_bytes; moved earlier, the differences would be zero and the
    // growth would be lost from the cumulative sums.
    t.transferred_baseline = t.transferred_bytes;
    t.deduped_baseline = t.deduped_bytes;
    t.deleted_baseline = t.deleted_bytes;
}

// Books one file's final result, first in the engine totals and then in the store. xfer may be
// null when the result came without transfer details.
void Sync_reporter::Result_step(Sync_kv_store* store, const Sync_file_sync_stats& result,
                                const Sync_file_xfer_stats* xfer) {
    // Kinds that choose no other status are recorded as done, which includes files that were
    // skipped, moved or already there.
    int32_t status = KV_FILE_DONE;
    const std::string path = S(result.path);
    switch (result.result_kind) {
    case SYNC_RESULT_SYNCHRONIZED:
        if (stats_) {
            stats_->result_bytes += result.size;
            // Finished results lift the transferred total only when they exceed both the
            // transfer's own total and the stored one, so the same bytes are not counted twice.
            // With both at 800, results of 700 change nothing, while results of 1000 raise the
            // total to 1000. Without xfer only result_bytes grows, and the closing event can catch
            // up.
            if (xfer && stats_->result_bytes > xfer->total_transferred &&
                stats_->result_bytes > stats_->transferred_bytes) {
                stats_->transferred_bytes = stats_->result_bytes;
                stats_->current_time = start_time_ + xfer->elapsed;
            }
        }
        break;
    case SYNC_RESULT_DELETED:
        if (stats_) {
            // The size comes from the store's entry for the path and has to be read before
            // Update_file below writes this event's values over it.
            stats_->deleted_bytes += store->Get_file_size(path);
            stats_->deleted_paths += 1;
        }
        status = KV_FILE_DELETED;
        break;
    case SYNC_RESULT_DEDUPLICATED:
        if (stats_) stats_->deduped_bytes += result.size;
        break;
    case SYNC_RESULT_EXISTS:
    case SYNC_RESULT_SKIPPED:
    case SYNC_RESULT_MOVED: break;
    case SYNC_RESULT_CONFLICT:
    case SYNC_RESULT_POTENTIAL_CONFLICT: status = KV_FILE_CONFLICT; break;
    case SYNC_RESULT_ERROR: status = KV_FILE_ERROR; break;
    default: SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "SYNC FILE STOP ERROR: unknown result from sync_stats."; break;
    }
    const std::string checksum = result.checksum && result.checksum[0] ? result.checksum : "none";
    // The last argument is the byte count that progress events fill with the bytes written so far;
    // a final result passes the full size there.
    store->Update_file(path, checksum, result.size, status, result.mtime, result.size);
    store->Touch_file(path, Now_msec());
}

void Sync_reporter::Process(int32_t type, Report_data* record) {
    if (!record) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Invalid report node";
        return;
    }
    // A cast that does not fit gives null. Cases that read session or file test it first, so an
    // event with the wrong kind of record, or without its details, leaves no log line and no store
    // change.
    auto* session = dynamic_cast<Session_report_data*>(record);
    auto* file = dynamic_cast<File_report_data*>(record);
    const char* id = session ? S(session->pair_id) : "";
    const char* name = session ? S(session->name) : "";
    std::string line;
    switch (type) {
    case SYNC_EVENT_INSTANCE_READY:
        if (record->text) line = Format("SYNC INIT %s", record->text);
        break;
    case SYNC_EVENT_SESSION_OPENED:
        if (!session) break;
        line = Format("SYNC SESSION START id=%s log prefix=%u name=%s op=%s snapdb=%d local=%s dest=%s peer=%s user=%s",
                      id, 0u, name, S(session->direction), session->db_present, S(session->localdir),
                      S(session->remote_path), S(session->host_ip), S(session->user));
        // There is one set of these fields for the whole engine, so with several sessions they
        // describe the one opened last.
        if (stats_) {
            stats_->remote_path = S(session->remote_path);
            stats_->localdir = S(session->localdir);
            stats_->user = S(session->user);
            stats_->host_ip = S(session->host_ip);
            stats_->direction = S(session->direction);
        }
        break;
    case SYNC_EVENT_SESSION_CLOSED: {
        if (!session) break;
        // A session that failed (a peer gone, a write timed out) says so.
        line = session->ended_code == 0 ? Format("SYNC SESSION STOP id=%s name=%s status=ok paths=- xfers=-", id, name)
                                        : Format("SYNC SESSION STOP id=%s name=%s status=error code=%d paths=- xfers=-",
                                                 id, name, session->ended_code);
        // Last chance to write figures for this session, so it must come before the store is
        // removed below. Results that arrived without transfer details are caught up first: with
        // 700 in results and 500 transferred, the total becomes 700.
        if (Sync_kv_store* store = Usable_store(session->pair_id)) {
            if (stats_ && stats_->result_bytes > stats_->transferred_bytes)
                stats_->transferred_bytes = stats_->result_bytes;
            if (session->stats) Write_counter_cycle(store, *session->stats);
        }
        // The session is gone: its store stops (transferring files become
        // pending, the condition "stopped") and is released.
        std::unique_ptr<Sync_kv_store> closing;
        {
            // The store is moved out under the lock but destroyed when the case ends, after the
            // lock is released, so its shutdown does not block a hand-over for another session.
            // The lookup skips the Usable test, so an unusable store is released too.
            std::lock_guard<std::mutex> guard(stores_mutex_);
            auto it = stores_.find(id);
            if (it != stores_.end()) {
                closing = std::move(it->second);
                stores_.erase(it);
            }
        }
        break;
    }
    case SYNC_EVENT_SESSION_READY:
        if (!session) break;
        line = Format("SYNC SESSION READY id=%s name=%s op=%s snapdb=%d local=%s dest=%s peer=%s user=%s", id, name,
                      S(session->direction), session->db_present, S(session->localdir), S(session->remote_path),
                      S(session->host_ip), S(session->user));
        // Prepares the store for a new run of the session: old counters are cleared, then the
        // session's details and a status of all zeros are written. That status stands until the
        // first statistics event brings real figures.
        if (Sync_kv_store* store = Usable_store(session->pair_id)) {
            store->Set_sid(S(session->pair_hash));
            store->Update_sid();
            store->Load_snid();
            store->Reset_counter_keys();
            // With a snapdb present only the keys of pending files are cleared, so entries with
            // another status, such as finished files, survive the restart. Without one, no earlier
            // entry is kept.
            if (session->db_present) {
                SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "Preexisting snapdb.  Resetting all pending file keys.";
                store->Reset_file_keys_with_status(KV_FILE_PENDING);
            } else {
                SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "No preexisting snapdb.  Resetting all file keys.";
                store->Reset_all_file_keys();
            }
            store->Write_session_info(S(session->pair_id));
            store->Write_session_status(start_time_, Now_msec(), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "starting");
            store->Touch_session(Now_msec());
        }
        break;
    case SYNC_EVENT_SESSION_SCAN_START:
    case SYNC_EVENT_SESSION_SCAN_DONE:
        if (!session) break;
        line = Format(type == SYNC_EVENT_SESSION_SCAN_START ? "SYNC SESSION SCAN START id=%s name=%s, directory=\"%s\""
                                                            : "SYNC SESSION SCAN DONE id=%s name=%s, directory=\"%s\"",
                      id, name, S(session->directory));
        break;
    case SYNC_EVENT_SESSION_STATS:
        if (!session || !session->stats) break;
        // Logged directly because line holds just one text; the progress line therefore comes out
        // ahead of the statistics line.
        SYNC_LOG(logger_.get(), SYNC_LOG_NORMAL) << Format_prog_line(id, name, *session->stats);
        line = Format_stats_line(id, name, *session->stats);
        if (Sync_kv_store* store = Usable_store(session->pair_id)) Write_counter_cycle(store, *session->stats);
        break;
    case SYNC_EVENT_SESSION_IDLE:
        if (!session) break;
        line = Format("SYNC SESSION IDLE id=%s name=%s status=%s", id, name, S(record->text));
        break;
    case SYNC_EVENT_FILE_ADMIT_CANDIDATE:
    case SYNC_EVENT_FILE_SCANNED_PATH:
    case SYNC_EVENT_FILE_NOTIFIED_PATH:
    case SYNC_EVENT_FILE_DISCARD_CANDIDATE: {
        if (!file || !file->path_info) break;
        const Sync_file_path_info& p = *file->path_info;
        if (type == SYNC_EVENT_FILE_ADMIT_CANDIDATE) {
            const unsigned long long size = Is_dir(p.type) ? 0ull : static_cast<unsigned long long>(p.size);
            line = Format("SYNC FILE START id=%s name=%s path=\"%s\" type=%s nid=%llu mtime=%llu size=%llu event=%s",
                          id, name, S(p.path), S(p.type), static_cast<unsigned long long>(p.nid),
                          static_cast<unsigned long long>(p.mtime), size, S(p.event));
            // Directories get a log line, with size 0, but no entry in the store.
            if (!Is_dir(p.type)) {
                if (Sync_kv_store* store = Usable_store(file->pair_id)) {
                    // Only a file the store does not know yet is entered as pending, and only with
                    // a modification time above 0. One already recorded, for example as done,
                    // keeps its status and is merely touched.
                    if (p.mtime > 0 && store->Get_file_status(S(p.path)) == KV_FILE_NONE)
                        store->Update_file(S(p.path), "none", p.size, KV_FILE_PENDING, p.mtime, 0);
                    store->Touch_file(S(p.path), Now_msec());
                }
            }
        } else if (type == SYNC_EVENT_FILE_SCANNED_PATH) {
            line = Format("SYNC FILE SCAN id=%s name=%s path=\"%s\" type=%s nid=%llu", id, name, S(p.path), S(p.type),
                          static_cast<unsigned long long>(p.nid));
        } else {
            line = Format(type == SYNC_EVENT_FILE_NOTIFIED_PATH
                              ? "SYNC FILE NOTIFICATION id=%s name=%s path=\"%s\" type=%s nid=%llu event=%s"
                              : "SYNC FILE DISCARD id=%s name=%s path=\"%s\" type=%s nid=%llu event=%s",
                          id, name, S(p.path), S(p.type), static_cast<unsigned long long>(p.nid), S(p.event));
        }
        break;
    }
    case SYNC_EVENT_FILE_COOLOFF:
        if (!file || !file->cooloff_info) break;
        line = Format("SYNC FILE COOLOFF STOP id=%s name=%s path=\"%s\" nid=%llu modtime=%llu timestamp=%llu", id, name,
                      S(file->cooloff_info->path), static_cast<unsigned long long>(file->cooloff_info->nid),
                      static_cast<unsigned long long>(file->cooloff_info->modtime),
                      static_cast<unsigned long long>(file->cooloff_info->timestamp));
        break;
    case SYNC_EVENT_FILE_CKSUM_START:
    case SYNC_EVENT_FILE_CKSUM_FINISHED: {
        if (!file || !file->cksum_info) break;
        const Sync_file_cksum_info& c = *file->cksum_info;
        if (type == SYNC_EVENT_FILE_CKSUM_START)
            line =
                Format("SYNC FILE CHECKSUM START id=%s name=%s path=\"%s\" nid=%llu timestamp=%llu", id, name,
                       S(c.path), static_cast<unsigned long long>(c.nid), static_cast<unsigned long long>(c.timestamp));
        else
            line = Format("SYNC FILE CHECKSUM STOP id=%s name=%s path=\"%s\" nid=%llu result=%s csum=%s timestamp=%llu",
                          id, name, S(c.path), static_cast<unsigned long long>(c.nid), S(c.result), S(c.checksum),
                          static_cast<unsigned long long>(c.timestamp));
        break;
    }
    case SYNC_EVENT_FILE_TRANSFER_START:
    case SYNC_EVENT_FILE_TRANSFER_PROGRESS:
    case SYNC_EVENT_FILE_TRANSFER_FINISHED: {
        if (!file || !file->xfer) break;
        const Sync_file_xfer_stats& x = *file->xfer;
        const auto size = static_cast<unsigned long long>(x.size);
        const auto written = static_cast<unsigned long long>(x.written);
        // May be null, so the store calls below are guarded while the log line and the totals go
        // ahead regardless. The store is keyed by x.path, whereas the log prints x.file.
        Sync_kv_store* store = Usable_store(file->pair_id);
        if (type == SYNC_EVENT_FILE_TRANSFER_START) {
            line = Format("SYNC FILE TRANSFER START id=%s name=%s path=\"%s\" size=%llu", id, name, S(x.file), size);
            if (store) {
                store->Update_file(S(x.path), "none", x.size, KV_FILE_TRANSFERRING, 0, 0);
                store->Touch_file(S(x.path), Now_msec());
            }
            Note_transfer_time(x);
        } else if (type == SYNC_EVENT_FILE_TRANSFER_PROGRESS) {
            line = Format("SYNC FILE TRANSFER PROGRESS id=%s name=%s path=\"%s\" size=%llu written=%llu", id, name,
                          S(x.file), size, written);
            Note_transfer_time(x);
            if (store) {
                store->Update_file(S(x.path), "none", x.size, KV_FILE_TRANSFERRING, 0, x.written);
                store->Touch_file(S(x.path), Now_msec());
            }
        } else {
            // The store is left alone here: the file stays marked as transferring until its
            // FILE_SYNC_RESULT event records the outcome.
            line = Format("SYNC FILE TRANSFER STOP id=%s name=%s path=\"%s\" size=%llu written=%llu err=\"%s (%d)\"",
                          id, name, S(x.file), size, written, S(x.error_text), x.error_code);
            Note_transfer_time(x);
        }
        break;
    }
    case SYNC_EVENT_FILE_SYNC_RESULT: {
        if (!file || !file->result) break;
        const Sync_file_sync_stats& r = *file->result;
        const bool dir = Is_dir(r.type);
        // Each optional part carries its own leading space and stays empty when absent, so the
        // line has no gaps: with only a checksum it reads "size=10 cksum=ab12 status=...".
        std::string cksum, message, xfer_err;
        if (!dir) {
            if (r.checksum && r.checksum[0]) cksum = std::string(" cksum=") + r.checksum;
            if (r.message && r.message[0]) message = std::string(" message=") + r.message;
            if (file->xfer && file->xfer->error_code != 0)
                xfer_err = std::string(" xfer_err=\"") + S(file->xfer->error_text) + "\"";
        }
        line = Format("SYNC FILE STOP id=%s name=%s path=\"%s\" type=%s nid=%llu mtime=%llu size=%llu%s%s%s status=%s",
                      id, name, S(r.path), S(r.type), static_cast<unsigned long long>(r.nid),
                      static_cast<unsigned long long>(r.mtime), dir ? 0ull : static_cast<unsigned long long>(r.size),
                      cksum.c_str(), message.c_str(), xfer_err.c_str(), S(r.status));
        // The log line covers directories, but totals and store entries are kept for files only.
        if (!dir) {
            if (Sync_kv_store* store = Usable_store(file->pair_id)) Result_step(store, r, file->xfer);
        }
        break;
    }
    default: break;
    }
    // An empty line means the type has no case above or its details were not there. Logging comes
    // after the store work, so on a closing event the store has already been released when this
    // line appears.
    if (!line.empty()) SYNC_LOG(logger_.get(), SYNC_LOG_NORMAL) << line;
}

// Prints 62 slots of the block in nine labelled groups. order lists the slots in printing order
// and group_sizes cuts that list into groups, so the sizes must add up to the number of entries in
// order; a larger sum would read past its end.
std::string Sync_reporter::Format_stats_line(const char* id, const char* name, const Sync_session_stats_t& stats) {
    static const int order[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                                21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 62, 63, 64, 49, 52,
                                53, 55, 56, 57, 58, 59, 66, 65, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48};
    const char* labels[] = {
        " scan f/u/f/d/s/l/e=",
        " notifier fn/fc/fd/fm/dn/dd/dm/sn/sd/sm=",
        " candidates fa/fr/fd/fa/da/dr/dd/da=",
        " msgssent mrq/crq/cnc/mrp/crp/crs=",
        " msgsrecd mrq/crq/cnc/mrp/crp/crs=",
        " transfers s/d/f=",
        " queues cn/coi/coo/cki/cko/si/ri/ro/i/o=",
        " progress t/p/s/e/c/pc=",
        " bytes t/p/s/e/c/pc=",
    };
    const int group_sizes[] = {7, 10, 8, 6, 6, 3, 10, 6, 6};
    std::string line = std::string("SYNC SESSION STATS id=") + S(id) + " name=" + S(name);
    size_t k = 0;
    // k runs on across the groups. The first five use entries 0 to 36, so "transfers" takes
    // entries 37 to 39, which are slots 62, 63 and 64, and "progress" starts at entry 50, which is
    // slot 37. labels needs one text for each size.
    for (size_t g = 0; g < sizeof group_sizes / sizeof group_sizes[0]; ++g) {
        line += labels[g];
        for (int i = 0; i < group_sizes[g]; ++i, ++k) {
            if (i) line += "/";
            line += std::to_string(static_cast<unsigned long long>(stats.v[order[k]]));
        }
    }
    // Applies the same limit of 4095 characters as Format; shorter text is returned whole.
    return line.substr(0, LINE_BUFFER - 1);
}

// Unlike Format_stats_line, this has no order table: it walks two runs of consecutive slots. The
// enum order must therefore match the names in the labels, nine for the counts and eight for the
// bytes, where directories have no entry. A result kind added inside a run needs its name at the
// same place in the label.
std::string Sync_reporter::Format_prog_line(const char* id, const char* name, const Sync_session_stats_t& stats) {
    std::string line = std::string("SYNC SESSION PROG id=") + S(id) + " name=" + S(name) +
                       " progress dir/xfr/dup/exs/skp/del/mov/err/cfl=";
    for (int slot = SYNC_STAT_RESULTS_DIR; slot <= SYNC_STAT_RESULTS_CFL; ++slot) {
        if (slot != SYNC_STAT_RESULTS_DIR) line += "/";
        line += std::to_string(static_cast<unsigned long long>(stats.v[slot]));
    }
    line += " bytes xfr/dup/exs/skp/del/mov/err/cfl=";
    for (int slot = SYNC_STAT_RESULT_BYTES_XFR; slot <= SYNC_STAT_RESULT_BYTES_CFL; ++slot) {
        if (slot != SYNC_STAT_RESULT_BYTES_XFR) line += "/";
        line += std::to_string(static_cast<unsigned long long>(stats.v[slot]));
    }
    line += " xfer push/pull=" + std::to_string(static_cast<unsigned long long>(stats.v[SYNC_STAT_PUSH_BYTES])) + "/" +
            std::to_string(static_cast<unsigned long long>(stats.v[SYNC_STAT_PULL_BYTES]));
    return line.substr(0, LINE_BUFFER - 1);
}
