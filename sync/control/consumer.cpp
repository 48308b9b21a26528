// The Consumer's loop: its start, one turn over the five sources, the
// completion test, the housekeeping tick, the wait, and the routing of what
// the processing functions produce.
#include "consumer.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sstream>
#include <thread>

#include "candidates.h"
#include "cksum_processor.h"
#include "cool_off.h"
#include "drex_transport.h"
#include "os_file_system.h"
#include "scanner.h"
#include "ssdb.h"
#include "sync_algo.h"
#include "sync_engine.h"
#include "sync_session_base.h"
#include "sync_updates.h"
#include "tvplatform/tv_sem.h"
#include "update_items.h"

namespace {

// Session conditions the Consumer sets.
constexpr int32_t CONDITION_IDLE = 0;
constexpr int32_t CONDITION_RUNNING = 2;
constexpr int32_t CONDITION_STOPPING = 3;

// The histograms count in steps of 100 microseconds.
constexpr uint64_t kHistogramStepUsec = 100;

// Adds a turn's routed entries to their LOOP counter and gives them back.
uint32_t Count_into(std::atomic<uint32_t>& counter, uint32_t routed) {
    counter += routed;
    return routed;
}

int64_t Steady_usec() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void Init_histogram(tv_histogram& table) {
    table = tv_histogram{};
    table.usec_marker = 1;
    table.usec_resolution = kHistogramStepUsec;
}

std::string Loop_line(const char* prefix, const Consumer::Loop_counters& n) {
    char line[200];
    std::snprintf(line, sizeof line, "%sl/c/i/x/k/e/f/w=%llu/%u/%u/%u/%u/%u/%u/%u", prefix,
                  static_cast<unsigned long long>(n.l), n.c, n.i, n.x, n.k, n.e, n.f, n.w);
    return line;
}

// The name a source writes in its routing lines.
const char* Source_name(Consumer::Source source) {
    switch (source) {
    case Consumer::SRC_CKSUM: return "Locl_cksum";
    case Consumer::SRC_CANDIDATE: return "Locl_cand";
    case Consumer::SRC_PEER: return "Peer_msgs";
    case Consumer::SRC_XFER: return "Xfer Cache";
    }
    return "";
}

// Whether a source may send an item to the target.
bool Accepts(Consumer::Source source, int32_t target) {
    switch (source) {
    case Consumer::SRC_CKSUM:
    case Consumer::SRC_CANDIDATE: return target == CONS_TGT_OUTQ || target == CONS_TGT_COOLOFF;
    case Consumer::SRC_PEER: return target >= CONS_TGT_OUTQ && target <= CONS_TGT_POSTPONE;
    case Consumer::SRC_XFER: return target == CONS_TGT_OUTQ;
    }
    return false;
}

}  // namespace

std::ostream& Print_consumer_target(std::ostream& out, int32_t target) {
    switch (target) {
    case CONS_TGT_OUTQ: return out << "CONS_TGT_OUTQ";
    case CONS_TGT_COOLOFF: return out << "CONS_TGT_COOLOFF";
    case CONS_TGT_CSUM: return out << "CONS_TGT_CSUM";
    case CONS_TGT_XFERCACHE: return out << "CONS_TGT_XFERCACHE";
    default: return out << " Unknown event target";
    }
}

void Routed_item::Dump(std::ostream& out) const {
    out << "nxttgt: ";
    Print_consumer_target(out, nxttgt);
    out << ", ei_next: ";
    if (ei_next) ei_next->Dump(out);
}

Consumer::Consumer(const std::string& logger_name, Sync_session_base* session)
    : logger_(logger_name), session_(session) {
    TV_IGNORE_RESULT(tv_mutex_init(&wait_mutex_), "a default mutex initialises without failure on this platform");
    TV_IGNORE_RESULT(tv_mutex_switch_to_mutex(&wait_mutex_),
                     "initialises without failure on this platform for a process-local object");
    TV_IGNORE_RESULT(tv_cond_init(&wait_cond_, &wait_mutex_),
                     "initialises without failure on this platform for a process-local object");
    for (tv_histogram* table :
         {&all_times_, &cksum_times_, &candidate_times_, &cooloff_times_, &xfer_times_, &inq_times_})
        Init_histogram(*table);
}

Consumer::~Consumer() {
    TV_IGNORE_RESULT(Stop(), "stopping on tear-down: a forced stop is in the log, and the caller ends either way");
    const struct {
        const tv_histogram* table;
        const char* title;
    } tables[] = {{&all_times_, "All"},         {&cksum_times_, "Checksum"}, {&candidate_times_, "Candidates"},
                  {&cooloff_times_, "Cooloff"}, {&xfer_times_, "Xfer"},      {&inq_times_, "InQ"}};
    for (const auto& t : tables) {
        const std::string title = "[" + logger_.Name() + "] Consumer times: " + t.title;
        tv_histogram_print(t.table, title.c_str(), 0);
    }
    TV_IGNORE_RESULT(tv_cond_destroy(&wait_cond_), "tear-down: nothing is left to do if it fails");
    TV_IGNORE_RESULT(tv_mutex_destroy(&wait_mutex_), "tear-down: nothing is left to do if it fails");
}

int64_t Consumer::Now_usec() const { return clock_ ? clock_() : Steady_usec(); }

void Consumer::Add_time(tv_histogram& table, int64_t since) {
    const int64_t elapsed = Now_usec() - since;
    tv_histogram_add(&table, elapsed < 0 ? 0 : static_cast<uint64_t>(elapsed));
}

void Consumer::Attach() {
    if (!session_) return;
    algo_ = session_->Algo();
    fs_ = session_->Local_fs();
    if (!fs_ && algo_) fs_ = algo_->Fs();
    xfer_ = session_->Transfer_manager();
    cksum_ = session_->Cksum();
    outq_ = session_->Out_queue();
    inq_ = session_->In_queue();
    cool_off_ = session_->Cool_off_part();
    candidates_ = session_->Candidate_queue();
    scanner_ = session_->Session_scanner();
    stats_ = session_->Stats();
    report_detail_ = session_->Report_detail();
    pair_id_ = session_->Report_pair_id();
    session_id_ = session_->Report_session_id();
    pair_name_ = session_->Report_pair_name();
    local_dir_ = session_->Get_param("localdir");
    if (local_dir_.empty() && algo_) local_dir_ = algo_->Local_dir();

    const std::string direction = session_->Get_param("direction");
    pushing_ = (strcasecmp(direction.c_str(), "BIDI") == 0 || strcasecmp(direction.c_str(), "PUSH") == 0) &&
               !session_->No_scan();
    // The initial scan of a pushing session counts as running, unless the
    // scanner has already said otherwise.
    if (!scan_reported_.load()) scan_running_ = pushing_;
    session_->Scan_interval(scan_interval_sec_, scan_interval_usec_);
    periodic_rescan_ = pushing_ && scan_interval_sec_ != kNoScanInterval;

    // The algorithm resolved the cool-off time already: the instance's
    // value (3 when it has none), replaced by the session's.
    if (algo_) {
        cooloff_ = static_cast<uint32_t>(algo_->Cooloff());
    } else {
        const std::string cooloff = session_->Get_param("cooloff");
        if (!cooloff.empty()) cooloff_ = static_cast<uint32_t>(std::strtoul(cooloff.c_str(), nullptr, 10));
    }
    const std::string pending_max = session_->Get_param("pendingmax");
    if (!pending_max.empty()) pending_max_ = std::strtoll(pending_max.c_str(), nullptr, 10);
    one_time_ = session_->Get_param("continuous") == "0";
    // Only a continuous session has a watcher; a scan finds a removal once
    // the folder is as it will stay.
    if (candidates_ && !one_time_)
        candidates_->Hold_watched_removals(kRemovalSettleUsec, kRemovalHoldMaxUsec,
                                           clock_ ? clock_ : std::function<int64_t()>(Steady_usec));
}

void Consumer::Scanner_busy() {
    scan_reported_ = true;
    scan_running_ = true;
}

void Consumer::Scanner_idle() {
    scan_reported_ = true;
    scan_running_ = false;
    idle_since_usec_ = Now_usec();
    TV_IGNORE_RESULT(tv_mutex_acquire(&wait_mutex_), "locking an initialised default mutex cannot fail");
    ++wakes_;  // counted, so that a wait about to begin sees it too
    TV_IGNORE_RESULT(tv_cond_signal(&wait_cond_), "waking waiters on a live object cannot fail");
    TV_IGNORE_RESULT(tv_mutex_release(&wait_mutex_), "releasing a mutex this thread holds cannot fail");
}

void Consumer::Wake() {
    TV_IGNORE_RESULT(tv_mutex_acquire(&wait_mutex_), "locking an initialised default mutex cannot fail");
    ++wakes_;
    TV_IGNORE_RESULT(tv_cond_signal(&wait_cond_), "waking waiters on a live object cannot fail");
    TV_IGNORE_RESULT(tv_mutex_release(&wait_mutex_), "releasing a mutex this thread holds cannot fail");
}

bool Consumer::Candidates_takeable(uint64_t pending) {
    if (!candidates_ || candidates_->Count() == 0) return false;
    // A removal waiting for the folder to be quiet is no work yet either;
    // the wait's time-out looks again.
    if (candidates_->Front_held()) return false;
    // Candidates held back for the peer's root attributes are no work: the
    // loop would spin over them.
    if (Root_attrs_pending()) return false;
    return !scan_running_.load() || static_cast<int64_t>(pending) < pending_max_;
}

bool Consumer::Candidates_held_back(bool count) {
    const bool at_max = static_cast<int64_t>(pending_) >= pending_max_;
    const bool held = (scan_running_.load() && at_max) || Root_attrs_pending();
    // A turn that finds the queue throttled by the pending count says so
    // once in the LOOP line.
    if (count && at_max && held) ++f_;
    return held;
}

void Consumer::Read_pending() {
    Snap_counters counters;
    if (algo_->Snap() && algo_->Snap()->Read_counters(counters) == 0) pending_ = counters.pending_paths;
}

bool Consumer::Has_work(uint64_t pending) {
    if (inq_ && inq_->Count() > 0) return true;
    if (xfer_ && xfer_->Pending_results() > 0) return true;
    if (cksum_ && cksum_->Done_count() > 0) return true;
    if (cool_off_ && cool_off_->Due_count() > 0) return true;
    return Candidates_takeable(pending);
}

bool Consumer::Queues_empty() {
    if (inq_ && inq_->Count() > 0) return false;
    if (xfer_ && xfer_->Pending_results() > 0) return false;
    if (cksum_ && cksum_->Done_count() > 0) return false;
    if (cool_off_ && cool_off_->Due_count() > 0) return false;
    return !candidates_ || candidates_->Count() == 0;
}

bool Consumer::Session_idle() { return Queues_empty() && (!outq_ || outq_->Count() == 0); }

void Consumer::Check_periodic_scan() {
    if (!periodic_rescan_ || scan_running_.load()) return;
    if (scan_interval_sec_ == kNoScanInterval) return;  // never due
    const int64_t due =
        idle_since_usec_.load() + scan_interval_sec_ * 1000000 + static_cast<int64_t>(scan_interval_usec_);
    const int64_t now = Now_usec();
    if (now <= due) return;
    idle_since_usec_ = now;
    if (scanner_) scanner_->Add_dir_to_scan_list(local_dir_, 0, true);
}

Consumer::Loop_counters Consumer::Counters() const {
    Loop_counters n;
    n.l = l_.load();
    n.c = c_.load();
    n.i = i_.load();
    n.x = x_.load();
    n.k = k_.load();
    n.e = e_.load();
    n.f = f_.load();
    n.w = w_.load();
    return n;
}

void Consumer::Set_condition(int32_t condition) {
    if (session_) session_->Set_condition(condition);
}

void Consumer::Read_counters(uint64_t& total, uint64_t& settled, uint64_t& pending) {
    Snap_counters counters;
    if (algo_ && algo_->Snap() && algo_->Snap()->Read_counters(counters) == 0) {
        if (stats_) stats_->Set_counters(counters);
        last_counters_ = counters;
    }
    total = last_counters_.all_paths;
    settled = last_counters_.syncd_paths;
    pending = last_counters_.pending_paths;
}

void Consumer::Report_idle() {
    auto* record = new Session_report_data(nullptr, pair_id_.c_str(), session_id_.c_str(), pair_name_.c_str());
    free(record->text);
    record->text = strdup("success");
    if (session_)
        session_->Queue_session_report(SYNC_EVENT_SESSION_IDLE, record);
    else
        delete record;
    idle_reported_ = true;
}

// ------------------------------------------------------------ routing

void Consumer::Discard(Event_item* item) {
    // A cool-off element gives its node back as it goes.
    delete item;
}

uint32_t Consumer::Route(Routing_list& list, Source source) {
    uint32_t routed = 0;
    std::vector<Event_item*> files;  // consecutive files to send: one batch
    while (!list.empty()) {
        Routed_item entry = std::move(list.front());
        list.pop_front();
        if (!entry.ei_next) continue;
        ++routed;
        if (entry.nxttgt == CONS_TGT_XFERCACHE && Accepts(source, entry.nxttgt)) {
            SYNC_LOG(&logger_, SYNC_LOG_DEBUG) << "Run(): " << Source_name(source) << " -> Xfer_cache";
            files.push_back(entry.ei_next.release());
            continue;
        }
        Send_files(files);
        Route_one(entry, source);
    }
    Send_files(files);
    return routed;
}

void Consumer::Send_files(std::vector<Event_item*>& files) {
    if (files.empty()) return;
    std::vector<int> rcs;
    if (xfer_)
        xfer_->Hand_over_batch(files, false, rcs);
    else
        rcs.assign(files.size(), CONSUMER_ERR_INVALID);
    for (size_t i = 0; i < files.size(); ++i) {
        if (rcs[i] == 0) continue;
        std::ostringstream dump;
        files[i]->Dump(dump);
        SYNC_LOG(&logger_, SYNC_LOG_ERROR) << "Error submitting transfer, " << dump.str();
        // A refusal is not retried; the item (and a node it carries) goes.
        Discard(files[i]);
    }
    files.clear();
}

void Consumer::Route_one(Routed_item& entry, Source source) {
    const char* from = Source_name(source);
    if (!Accepts(source, entry.nxttgt)) {
        std::ostringstream name;
        Print_consumer_target(name, entry.nxttgt);
        SYNC_LOG(&logger_, SYNC_LOG_ERROR) << "Run() Invalid next target, " << name.str();
        Discard(entry.ei_next.release());
        return;
    }
    Event_item* item = entry.ei_next.release();
    int rc = 0;
    switch (entry.nxttgt) {
    case CONS_TGT_OUTQ:
        SYNC_LOG(&logger_, SYNC_LOG_DEBUG) << "Run(): " << from << " -> OutQ";
        rc = outq_ ? outq_->Add(item) : CONSUMER_ERR_INVALID;
        break;
    case CONS_TGT_COOLOFF:
        // A peer message's element skips the wait when there is none.
        if (source == SRC_PEER && cooloff_ == 0) {
            SYNC_LOG(&logger_, SYNC_LOG_DEBUG) << "Run(): " << from << " -> Cksum";
            rc = cksum_ ? cksum_->Add(item) : CONSUMER_ERR_INVALID;
        } else {
            SYNC_LOG(&logger_, SYNC_LOG_DEBUG) << "Run(): " << from << " -> Cool_off";
            rc = cool_off_ ? cool_off_->Add(item) : CONSUMER_ERR_INVALID;
        }
        break;
    case CONS_TGT_CSUM:
        SYNC_LOG(&logger_, SYNC_LOG_DEBUG) << "Run(): " << from << " -> Cksum";
        rc = cksum_ ? cksum_->Add(item) : CONSUMER_ERR_INVALID;
        break;
    case CONS_TGT_XFERCACHE: {
        // Route hands these over in batches; one alone is a batch of one.
        SYNC_LOG(&logger_, SYNC_LOG_DEBUG) << "Run(): " << from << " -> Xfer_cache";
        std::vector<Event_item*> one{item};
        Send_files(one);
        return;
    }
    case CONS_TGT_POSTPONE:
        SYNC_LOG(&logger_, SYNC_LOG_DEBUG) << "Run(): " << from << " -> Postpone";
        rc = cool_off_ ? cool_off_->Add(item) : CONSUMER_ERR_INVALID;
        break;
    }
    // A refusal is not retried; the item (and a node it carries) goes.
    if (rc != 0) Discard(item);
}

// ------------------------------------------------------------ the thread

void Consumer::Run() {
    SYNC_LOG(&logger_, SYNC_LOG_DEBUG) << "Consumer thread starting...";
    Attach();
    if (!algo_) {
        SYNC_LOG(&logger_, SYNC_LOG_ERROR) << "Consumer has no algorithm; not starting";
        return;
    }
    Set_condition(CONDITION_RUNNING);
    SYNC_LOG(&logger_, SYNC_LOG_DEBUG) << "Consumer parameters: cooloff=" << cooloff_
                                       << " pending_max=" << static_cast<uint64_t>(pending_max_)
                                       << " onetime=" << (one_time_ ? 1 : 0);

    const int64_t start = Now_usec();
    completion_timer_ = tick_timer_ = stop_time_timer_ = start;
    ticks_ = 0;
    idle_reported_ = false;
    deferred_done_ = false;
    {
        Scoped_mutex lock(algo_->Mutex());
        uint64_t total = 0, settled = 0;
        Read_counters(total, settled, pending_);
        algo_->Log_counters();
    }

    if (inq_) inq_->Set_waiter(&wait_mutex_, &wait_cond_, &waiting_);
    if (xfer_) xfer_->Set_waiter(&wait_mutex_, &wait_cond_, &waiting_);
    if (cksum_) cksum_->Set_waiter(&wait_mutex_, &wait_cond_, &waiting_);
    if (cool_off_) cool_off_->Set_waiter(&wait_mutex_, &wait_cond_, &waiting_);
    if (candidates_) candidates_->Set_waiter(&wait_mutex_, &wait_cond_, &waiting_);
    if (tv_sem* gate = session_->Start_semaphore())
        TV_IGNORE_RESULT(tv_sem_post(gate), "waking waiters on a live object cannot fail");

    Wait_root_attributes();

    while (!stop_requested.load()) {
        if (!Turn()) break;
    }

    if (fs_)
        TV_IGNORE_RESULT(fs_->Process_deferred_deletes(), "what cannot be deleted stays queued for the next session");
    Set_condition(CONDITION_STOPPING);
    SYNC_LOG(&logger_, SYNC_LOG_NORMAL) << Loop_line("LOOP DONE ", Counters());
    {
        Scoped_mutex lock(algo_->Mutex());
        algo_->Log_counters();
    }
    SYNC_LOG(&logger_, SYNC_LOG_DEBUG) << "Consumer thread ending. Total consumer time = " << total_usec_ << " us";
}

void Consumer::Wait_root_attributes() {
    wait_root_attrs_ = session_->Get_param("wait_peer_root_attrs") == "1" && !algo_->Root_found();
    if (!wait_root_attrs_) return;
    root_wait_start_ = Now_usec();
    SYNC_LOG(&logger_, SYNC_LOG_NORMAL) << "Waiting for the peer root dir attributes";
    TV_IGNORE_RESULT(tv_mutex_acquire(&wait_mutex_), "locking an initialised default mutex cannot fail");
    while (!stop_requested.load()) {
        if (inq_ && inq_->Count() > 0) {
            SYNC_LOG(&logger_, SYNC_LOG_NORMAL) << "Peer root dir attributes received";
            break;
        }
        if (Root_attrs_timed_out()) break;
        waiting_ = true;
        TV_IGNORE_RESULT(tv_cond_timedwait_ms(&wait_cond_, kRootAttrsWaitStepMs),
                         "a time-out and a wake-up both lead to the next round");
        waiting_ = false;
    }
    TV_IGNORE_RESULT(tv_mutex_release(&wait_mutex_), "releasing a mutex this thread holds cannot fail");
}

bool Consumer::Root_attrs_timed_out() {
    const int64_t limit_usec = session_->Journal_timeout_ms() * 1000;
    if (Now_usec() - root_wait_start_ <= limit_usec) return false;
    // The peer never sent its root: the local root keeps its own attributes
    // and local changes are taken again.
    SYNC_LOG(&logger_, SYNC_LOG_ERROR) << "Timed out after " << limit_usec / 1000
                                       << " ms waiting for the peer root dir attributes; continuing without them";
    wait_root_attrs_ = false;
    return true;
}

bool Consumer::Root_attrs_pending() {
    if (!wait_root_attrs_ || root_attrs_received_.load()) return false;
    return !Root_attrs_timed_out();
}

bool Consumer::Begin_group(const char* what) {
    SSDB* db = algo_->Snap() ? algo_->Snap()->Database() : nullptr;
    if (!db || db->Begin_commit_group() != 0) return false;
    group_db_ = db;
    group_what_ = what;
    algo_->Hold_results();
    return true;
}

void Consumer::End_group() {
    if (!group_db_) return;
    // A group that could not be committed is answered as a single failed
    // write always was: the peer hears of every item, and the next
    // session's scan compares the placed files again.
    if (group_db_->End_commit_group(true) != 0)
        SYNC_LOG(&logger_, SYNC_LOG_ERROR) << "Run(): committing " << group_what_ << " failed";
    group_db_ = nullptr;
    algo_->Release_results();
    for (auto& held : held_reports_) session_->Queue_session_report(held.first, held.second.release());
    held_reports_.clear();
}

uint32_t Consumer::Process_grouped(const std::function<Event_item*()>& next, int limit,
                                   int (Consumer::*process)(Event_item*, Routing_list&), tv_histogram& times,
                                   Source source, const char* what) {
    Event_item* item = next();
    if (!item) return 0;
    TV_IGNORE_RESULT(Begin_group(what), "without a group every write commits on its own, as it always could");
    Routing_list answers;
    for (int n = 0; item;) {
        const int64_t t0 = Now_usec();
        Routing_list list;
        const int rc = (this->*process)(item, list);
        if (rc == 0) std::move(list.begin(), list.end(), std::back_inserter(answers));
        Add_time(times, t0);
        // The transfer channel's look-ups of received files wait for this.
        if (group_db_) group_db_->Serve_waiting_reads();
        if (rc != 0 || ++n == limit) break;
        item = next();
    }
    End_group();
    Hand_over_deferred_pulls(answers);
    return Route(answers, source);
}

bool Consumer::Turn() {
    ++l_;
    const int64_t turn_start = Now_usec();
    uint32_t moved = 0;  // routed entries of this turn
    tv_mutex* algo_lock = algo_->Mutex();
    // A scanner batch waiting for the lock goes first, here and between the
    // steps: otherwise this thread, back a moment after releasing the lock,
    // takes it again before the woken scanner runs; the scanner then waits a
    // turn for each batch, and the candidate queue runs dry behind it.
    algo_->Precedence().Let_announced_go_first(kScannerPrecedenceBound);
    TV_IGNORE_RESULT(tv_mutex_acquire(algo_lock), "locking an initialised default mutex cannot fail");

    // Checksum results: a batch in one commit group (see Process_grouped).
    if (cksum_) {
        auto next = [this]() {
            Event_item* item = nullptr;
            return cksum_->Get_next(&item) == 0 ? item : nullptr;
        };
        moved += Count_into(k_, Process_grouped(next, kChecksumsPerTurn, &Consumer::Process_cksum_complete,
                                                cksum_times_, SRC_CKSUM, "the checksum results"));
    }
    if (stop_requested.load()) {
        TV_IGNORE_RESULT(tv_mutex_release(algo_lock), "releasing a mutex this thread holds cannot fail");
        return false;
    }

    // Candidates: a batch in one commit group (see Process_grouped), each
    // taken only while the hold-back rule lets it: not while a scan runs and
    // too many records wait for the peer, nor while the peer's root is
    // awaited. The rule is asked again before each candidate, with the
    // pending count the one before it left.
    if (candidates_) {
        bool first = true;
        auto next = [this, &first]() -> Event_item* {
            if (!first) Read_pending();
            const bool held = Candidates_held_back(first);
            first = false;
            Event_item* item = nullptr;
            return !held && candidates_->Get_next(&item) == 0 ? item : nullptr;
        };
        moved += Count_into(c_, Process_grouped(next, kCandidatesPerTurn, &Consumer::Process_local_candidate,
                                                candidate_times_, SRC_CANDIDATE, "the local candidates"));
    }
    Let_scanner_in(algo_lock);
    if (stop_requested.load()) {
        TV_IGNORE_RESULT(tv_mutex_release(algo_lock), "releasing a mutex this thread holds cannot fail");
        return false;
    }

    // Cool-off elements that have come due, and postponed messages.
    for (int n = 0; cool_off_ && n < kCooloffPerTurn; ++n) {
        const int64_t t0 = Now_usec();
        Event_item* item = nullptr;
        if (cool_off_->Get_next(&item) != 0 || !item) break;
        if (item->place == EVI_POSTPONE) {
            SYNC_LOG(&logger_, SYNC_LOG_TRACE) << "Run(): Postpone -> inQ";
            auto* wrapper = dynamic_cast<Postpone_item*>(item);
            Event_item* carried = wrapper ? wrapper->Take_item() : nullptr;
            delete item;
            if (carried && (!inq_ || inq_->Add(carried) != 0)) delete carried;
        } else {
            SYNC_LOG(&logger_, SYNC_LOG_DEBUG) << "Run(): Cool_off -> Locl_cksum";
            if (!cksum_ || cksum_->Add(item) != 0) Discard(item);
        }
        Add_time(cooloff_times_, t0);
    }
    if (stop_requested.load()) {
        TV_IGNORE_RESULT(tv_mutex_release(algo_lock), "releasing a mutex this thread holds cannot fail");
        return false;
    }

    // The peer's messages and the finished transfers, each a batch in one
    // commit group (see Process_grouped).
    if (inq_) {
        auto next = [this]() {
            Event_item* item = nullptr;
            return inq_->Get_next(&item) == 0 ? item : nullptr;
        };
        moved += Count_into(i_, Process_grouped(next, kPeerMessagesPerTurn, &Consumer::Process_peer_message, inq_times_,
                                                SRC_PEER, "the peer messages"));
    }
    Let_scanner_in(algo_lock);
    if (stop_requested.load()) {
        TV_IGNORE_RESULT(tv_mutex_release(algo_lock), "releasing a mutex this thread holds cannot fail");
        return false;
    }
    if (xfer_) {
        auto next = [this]() {
            Event_item* item = nullptr;
            return xfer_->Get(&item) == 0 ? item : nullptr;
        };
        moved += Count_into(x_, Process_grouped(next, kTransfersPerTurn, &Consumer::Process_xfer_complete, xfer_times_,
                                                SRC_XFER, "the finished transfers"));
    }
    if (stop_requested.load()) {
        TV_IGNORE_RESULT(tv_mutex_release(algo_lock), "releasing a mutex this thread holds cannot fail");
        return false;
    }

    bool idle = false, has_work = false;
    if (!Completion_test(moved != 0, idle, has_work)) return true;  // the lock was released

    TV_IGNORE_RESULT(tv_mutex_release(algo_lock), "releasing a mutex this thread holds cannot fail");
    if (idle) ++e_;
    Add_time(all_times_, turn_start);
    const int64_t spent = Now_usec() - turn_start;
    if (spent > 0) total_usec_ += static_cast<uint64_t>(spent);

    Housekeeping(turn_start);
    if (has_work) return true;
    return Wait_for_work();
}

void Consumer::Let_scanner_in(tv_mutex* algo_lock) {
    if (algo_->Precedence().Waiting() == 0) return;
    TV_IGNORE_RESULT(tv_mutex_release(algo_lock), "releasing a mutex this thread holds cannot fail");
    algo_->Precedence().Let_announced_go_first(kScannerPrecedenceBound);
    TV_IGNORE_RESULT(tv_mutex_acquire(algo_lock), "locking an initialised default mutex cannot fail");
}

bool Consumer::Completion_test(bool moved, bool& idle, bool& has_work) {
    uint64_t total = 0, settled = 0;
    Read_counters(total, settled, pending_);
    const uint64_t pending = pending_;
    has_work = Has_work(pending);
    idle = Session_idle();
    idle_ = idle;

    // Work that came and went within the turn (a peer message answered and
    // already sent) ends the idle period as well: its results come after the
    // last idle report, and the next idle period is reported again.
    if (idle_reported_.load() && (!idle || moved)) {
        idle_reported_ = false;
        Set_condition(CONDITION_RUNNING);
    }
    const bool one_time_done = one_time_ && idle && !scan_running_.load();
    if (!one_time_done) {
        const int64_t now = Now_usec();
        if (now - completion_timer_ <= kCompletionIntervalUsec) return true;
        completion_timer_ = now;
    }
    if (one_time_done) {
        // Read before the session is told: its Wake may come before the pause.
        const uint64_t wakes_seen = Wakes();
        if (pending == 0 && !deferred_done_.load()) {
            TV_IGNORE_RESULT(tv_mutex_release(algo_->Mutex()), "releasing a mutex this thread holds cannot fail");
            deferred_done_ = Process_deferred_candidates();
            return false;
        }
        if (pending == 0) {
            SYNC_LOG(&logger_, SYNC_LOG_NORMAL)
                << "Synchronization complete. Total=" << total << " Settled=" << settled << " Pending=" << pending;
            if (session_->Mark_local_syncd() == 0) {
                SYNC_LOG(&logger_, SYNC_LOG_DEBUG) << "Local and peer agree on synchronized"
                                                   << " state. ";
                if (session_->Is_initiator() && !session_->Start_finished()) {
                    SYNC_LOG(&logger_, SYNC_LOG_DEBUG) << "Waiting for the session's start to return";
                } else if (session_->Is_initiator()) {
                    SYNC_LOG(&logger_, SYNC_LOG_NORMAL) << "Initiator starts termination";
                    session_->Mark_local_term(0, std::string(), false);
                }
            } else {
                SYNC_LOG(&logger_, SYNC_LOG_DEBUG) << "Waiting for peer to settle down "
                                                   << "before finishing one time sync";
            }
            if (!stop_requested.load()) {
                TV_IGNORE_RESULT(tv_mutex_release(algo_->Mutex()), "releasing a mutex this thread holds cannot fail");
                Pause(kCompletionPauseMs, wakes_seen);
                TV_IGNORE_RESULT(tv_mutex_acquire(algo_->Mutex()), "locking an initialised default mutex cannot fail");
                // The pause was this turn's wait: the next turn tests again.
                has_work = true;
            }
        } else {
            SYNC_LOG(&logger_, SYNC_LOG_DEBUG)
                << "Processed queues and done directory scan"
                << ", waiting for sync to settle. Total=" << total << " Settled=" << settled << " Pending=" << pending;
        }
    } else if (!one_time_ && idle && !scan_running_.load() && pending == 0 && !idle_reported_.load()) {
        Set_condition(CONDITION_IDLE);
        Report_idle();
    }
    return true;
}

uint64_t Consumer::Wakes() {
    TV_IGNORE_RESULT(tv_mutex_acquire(&wait_mutex_), "locking an initialised default mutex cannot fail");
    const uint64_t wakes = wakes_;
    TV_IGNORE_RESULT(tv_mutex_release(&wait_mutex_), "releasing a mutex this thread holds cannot fail");
    return wakes;
}

void Consumer::Pause(uint32_t ms, uint64_t wakes_seen) {
    if (sleep_) {
        if (Wakes() == wakes_seen) sleep_(ms);
        return;
    }
    // The pause waits for what can end it sooner, with ms as its bound: the
    // peer's control message or our own sync done message sent (the
    // session's Wake, counted so that one sent before the wait still ends
    // it), new work in a queue (as in Wait_for_work) or a stop. Raised
    // before the stop's Wake takes wait_mutex_, a stop is seen here or
    // signals the wait.
    TV_IGNORE_RESULT(tv_mutex_acquire(&wait_mutex_), "locking an initialised default mutex cannot fail");
    if (!stop_requested.load() && wakes_ == wakes_seen) {
        waiting_ = true;
        TV_IGNORE_RESULT(tv_cond_timedwait_ms(&wait_cond_, ms), "a wait that ends early only shortens the pause");
        waiting_ = false;
    }
    TV_IGNORE_RESULT(tv_mutex_release(&wait_mutex_), "releasing a mutex this thread holds cannot fail");
}

void Consumer::Housekeeping(int64_t turn_start) {
    if (turn_start - tick_timer_ <= kTickUsec) return;
    tick_timer_ = turn_start;
    ++ticks_;
    if ((ticks_ - 1) % kLoopLineTicks == 0) {
        SYNC_LOG(&logger_, SYNC_LOG_NORMAL) << Loop_line("LOOP ", Counters());
        stop_time_timer_ = Now_usec();
        Scoped_mutex lock(algo_->Mutex());
        algo_->Log_counters();
        TV_IGNORE_RESULT(algo_->Update_stop_time(),
                         "the stop time is stamped again on the next round; the store logs its own failure");
    }
    Send_prune_result();
}

void Consumer::Send_prune_result() {
    uint64_t cv = 0, pcv = 0;
    {
        Scoped_mutex lock(algo_->Mutex());
        if (!algo_->Snap()) return;
        cv = algo_->Snap()->Last_commit_version();
        pcv = algo_->Snap()->Max_peer_commit_version();
    }
    const uint64_t sum = cv + pcv;
    if (sum == last_prune_sum_.load()) return;
    auto* item = new Result_update_item(EVI_OUTQ, SMSG_RESULT_CONT, 0, SMSG_FLAG_NOP, 0, 0, cv, pcv, 0, 0);
    SYNC_LOG(&logger_, SYNC_LOG_DEBUG) << "Send SMSG_RESULT_CONT/SMSG_FLAG_NOP to prune peer journal, cv/pcv=" << cv
                                       << "/" << pcv;
    if (!outq_ || outq_->Add(item) != 0) delete item;
    last_prune_sum_ = sum;
}

bool Consumer::Wait_for_work() {
    for (;;) {
        if (stop_requested.load()) return false;
        const uint64_t pending = pending_;
        if (before_wait_) before_wait_();
        TV_IGNORE_RESULT(tv_mutex_acquire(&wait_mutex_), "locking an initialised default mutex cannot fail");
        if (!one_time_ && idle_ && !scan_running_.load() && pending == 0 && !idle_reported_.load()) {
            if (stats_) stats_->Set_counters(last_counters_);
            Set_condition(CONDITION_IDLE);
            Report_idle();
        }
        // A signal reaches only a wait already begun: work queued, a wake or
        // the scan's end that came since the turn looked is seen here, under
        // the mutex every signal takes, instead of after the whole wait.
        const bool news = wakes_ != wakes_at_wait_ || Has_work(pending);
        wakes_at_wait_ = wakes_;
        int rc = 0;
        if (!stop_requested.load() && !news) {
            waiting_ = true;
            rc = tv_cond_timedwait_ms(&wait_cond_, kWaitMs);
            ++w_;
            waiting_ = false;
        }
        TV_IGNORE_RESULT(tv_mutex_release(&wait_mutex_), "releasing a mutex this thread holds cannot fail");
        if (stop_requested.load()) return false;

        if (rc == TV_ETIMEDOUT) {
            const int64_t now = Now_usec();
            if (now - stop_time_timer_ > kStopTimeUsec) {
                stop_time_timer_ = now;
                Scoped_mutex lock(algo_->Mutex());
                TV_IGNORE_RESULT(algo_->Update_stop_time(),
                                 "the stop time is stamped again on the next round; the store logs its own failure");
            }
            Check_periodic_scan();
        }
        idle_ = Session_idle();
        if (idle_ && !scan_running_.load() && one_time_) return true;
        if (Has_work(pending)) return true;
        if (pending != 0) {
            Scoped_mutex lock(algo_->Mutex());
            uint64_t total = 0, settled = 0;
            Read_counters(total, settled, pending_);
        }
    }
}
