// The Consumer of a sync session: the thread that moves every event item of
// the session from the queue it arrives in to the queue it goes to next, and
// asks the algorithm what each item means. It serves five sources (the
// checksum processor's finished nodes, the candidate queue, the cool-off
// timeline's due elements, the in queue of the peer's update items and the
// transfer channel's finished transfers) and feeds four destinations (the
// out queue to the peer, the cool-off timeline, the checksum processor and
// the transfer channel). Besides routing it holds back local changes while a
// scan runs and too many records wait for the peer, decides when a one-time
// session is complete and starts its sync-done exchange, reports when a
// continuous session has become idle, starts periodic rescans, tells the
// peer how far it may prune its journal and keeps timing histograms.
//
// Each processing function (Process_*) calls the algorithm's handler for one
// item with an empty Algo_followup, turns what the handler wrote into new
// items and appends them to a routing list (Routed_item: item and target),
// which the loop then delivers.
//
// Thread rule: Run and the Process_* functions run on the Consumer's thread;
// the Process_* functions and the routing run with the algorithm's lock
// held, except Process_deferred_candidates, which takes it itself. The wait
// mutex, the wait condition and `waiting_` are shared with every source
// queue (Event_item_container::Signal reads `waiting_` under the wait mutex);
// the wait mutex is the last lock taken, so nothing else is locked while the
// Consumer holds it. Scanner_busy and Scanner_idle come from the scanner's
// or the watch monitor's thread; scan_running_ is atomic. The counters that
// tests read are atomic.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "event_item.h"
#include "ssdb.h"
#include "sync_logger.h"
#include "thread_base.h"
#include "tvplatform/tv_latency.h"
#include "tvplatform/tv_mutex.h"

struct Algo_followup;
class Candidate_item;
class Candidates;
class Cksum_processor;
class Cool_off;
class DREX_transport_manager;
class OS_file_system;
class OS_file_system_node;
class Report_data;
class Scanner;
class Sync_algo;
class Sync_session_base;
class Sync_stats_base;
class Sync_updates;
class Transfer_item;
class Update_item;

// Results of the Consumer (0 is success).
constexpr int32_t CONSUMER_ERR_INVALID = 0xB000;      // wrong item class or unsupported followup
constexpr int32_t CONSUMER_ERR_INVALID_RPC = 0xB00D;  // a peer message that does not fit its record

// Where a routed item goes.
enum Consumer_target : int32_t {
    CONS_TGT_OUTQ = 1,       // the out queue to the peer
    CONS_TGT_COOLOFF = 2,    // the cool-off timeline
    CONS_TGT_CSUM = 3,       // the checksum processor, without a cool-off wait
    CONS_TGT_XFERCACHE = 4,  // the transfer channel
    CONS_TGT_POSTPONE = 5,   // the cool-off timeline, holding a postponed message
};

// Writes "CONS_TGT_OUTQ" ... "CONS_TGT_XFERCACHE", " Unknown event target"
// for anything else (CONS_TGT_POSTPONE included).
std::ostream& Print_consumer_target(std::ostream& out, int32_t target);

// One entry of the routing list: the item (owned) and its target.
struct Routed_item {
    Routed_item(Event_item* item, int32_t target) : ei_next(item), nxttgt(target) {}

    // "nxttgt: <target>, ei_next: <item's dump>".
    void Dump(std::ostream& out) const;

    std::unique_ptr<Event_item> ei_next;
    int32_t nxttgt;
};

using Routing_list = std::deque<Routed_item>;

class Consumer : public Thread_base {
public:
    // The sources a routed list comes from; each accepts some targets.
    enum Source : int32_t { SRC_CKSUM = 1, SRC_CANDIDATE = 2, SRC_PEER = 3, SRC_XFER = 4 };

    // Loop constants.
    static constexpr int kCooloffPerTurn = 16;
    static constexpr int kCandidatesPerTurn = 200;
    static constexpr int kChecksumsPerTurn = 200;
    static constexpr int kPeerMessagesPerTurn = 200;
    static constexpr int kTransfersPerTurn = 200;
    // How long a turn lets a scanner batch that waits for the algorithm's
    // lock have it first (see Lock_precedence).
    static constexpr std::chrono::milliseconds kScannerPrecedenceBound{5};
    static constexpr int64_t kCompletionIntervalUsec = 4000000;
    static constexpr long kWaitMs = 500;
    static constexpr long kRootAttrsWaitStepMs = 100;
    static constexpr int64_t kTickUsec = 1000000;
    static constexpr uint32_t kLoopLineTicks = 20;
    static constexpr int64_t kStopTimeUsec = 20000000;
    static constexpr uint32_t kCompletionPauseMs = 500;
    // How long the folder must be quiet before a removal its watcher saw is
    // taken, and the longest such a removal waits in a folder that is never
    // quiet (see Candidates::Hold_watched_removals).
    static constexpr int64_t kRemovalSettleUsec = 1000000;
    static constexpr int64_t kRemovalHoldMaxUsec = 10000000;
    // Defaults of the parameters.
    static constexpr int64_t kDefaultPendingMax = 2000;
    // The seconds value of a scan interval that is not set.
    static constexpr int64_t kNoScanInterval = 2147483647;

    // The eight LOOP counters: turns, routed entries from candidates, peer
    // messages, finished transfers and checksum results, idle turns,
    // throttled turns, waits.
    struct Loop_counters {
        uint64_t l = 0;
        uint32_t c = 0, i = 0, x = 0, k = 0, e = 0, f = 0, w = 0;
    };

    // session: the owning session, which must outlive the Consumer.
    Consumer(const std::string& logger_name, Sync_session_base* session);
    // Stops the thread when it still runs; writes the six histograms.
    ~Consumer() override;

    // Takes the session's parts and reads the parameters; Run does it first.
    // Tests that drive the Process_* functions without the thread call it.
    void Attach();

    // The Scanner (or the watch monitor): a scan is about to run / its queue
    // is empty.
    void Scanner_busy();
    void Scanner_idle();

    // Something can be taken this turn (the candidate queue only while no
    // scan runs or pending is below pending_max).
    bool Has_work(uint64_t pending);
    // Every source queue is empty.
    bool Queues_empty();
    // Queues a full rescan when the periodic rescan is due.
    void Check_periodic_scan();

    // --- processing: each consumes its item and appends to list ---
    [[nodiscard]] int Process_local_candidate(Event_item* item, Routing_list& list);
    [[nodiscard]] int Process_cksum_complete(Event_item* item, Routing_list& list);
    [[nodiscard]] int Process_peer_message(Event_item* item, Routing_list& list);
    [[nodiscard]] int Process_xfer_complete(Event_item* item, Routing_list& list);
    // True when there were no deferred deletions to queue. Takes the
    // algorithm's lock itself.
    bool Process_deferred_candidates();
    // Hands a transfer from the peer to the channel; on refusal sets the
    // followup's resp_flag to SMSG_FLAG_ERROR. 0 or the channel's code.
    // Inside a commit group the transfer waits for the group's commit (see
    // Hand_over_deferred_pulls) and 0 is returned.
    [[nodiscard]] int Initiate_xfer_pull(Algo_followup& followup, uint64_t rq_no, uint64_t pcv);
    // Hands the pulls a commit group held back to the channel, after the
    // group's commit and before its answers go out; a refused pull's answer
    // among them becomes an error, as it would have been at once.
    void Hand_over_deferred_pulls(Routing_list& answers);
    // The channel takes the transfer, or the refusal is logged and the
    // transfer deleted. 0 or the channel's code.
    int Accept_pull(Transfer_item* transfer);
    // Accept_pull for each transfer, handed to the channel as one batch;
    // rcs gets each one's result.
    void Accept_pulls(const std::vector<Event_item*>& transfers, std::vector<int>& rcs);

    // Delivers the list front first; entries with a target the source does
    // not accept are logged and dropped. Returns the entries that carried an
    // item.
    uint32_t Route(Routing_list& list, Source source);

    // --- seams for tests; set before Start ---
    // A monotonic clock in microseconds (the tick, completion and stop-time
    // timers) and the pause after a completion line (not called when a Wake
    // already ended it).
    void Set_clock(std::function<int64_t()> micros) { clock_ = std::move(micros); }
    void Set_sleep(std::function<void(uint32_t ms)> sleep) { sleep_ = std::move(sleep); }
    // Called on the loop's thread each time it is about to wait for work,
    // before it looks whether anything came since its turn.
    void Set_before_wait(std::function<void()> hook) { before_wait_ = std::move(hook); }

    // --- state for tests and the session ---
    Loop_counters Counters() const;
    bool Scan_running() const { return scan_running_.load(); }
    bool Pushing() const { return pushing_; }
    bool One_time() const { return one_time_; }
    bool Periodic_rescan() const { return periodic_rescan_; }
    uint32_t Cooloff() const { return cooloff_; }
    int64_t Pending_max() const { return pending_max_; }
    bool Wait_root_attrs() const { return wait_root_attrs_.load(); }
    bool Root_attrs_received() const { return root_attrs_received_.load(); }
    const std::string& Root_attrs() const { return root_attrs_; }
    uint64_t Last_prune_sum() const { return last_prune_sum_.load(); }
    bool Deferred_done() const { return deferred_done_.load(); }
    bool Idle_reported() const { return idle_reported_.load(); }
    Sync_logger* Logger() { return &logger_; }

    // Ends the loop's current wait, also the pause after a completion line:
    // the session calls it when the peer's control message changed what the
    // completion test sees.
    void Wake() override;

protected:
    void Run() override;

private:
    // One turn of the loop; false when the loop is to end.
    bool Turn();
    // Between the steps of a turn (algorithm's lock held): a scanner batch
    // that waits for the lock has it first, and the lock is held again when
    // this returns.
    void Let_scanner_in(tv_mutex* algo_lock);
    // The completion test of a turn (algorithm's lock held): false when the
    // turn ends here, with the lock released. moved: the turn routed work
    // somewhere, so it was not idle even when that work already left the
    // queues (the peer endpoint may send an out-queue item at once).
    bool Completion_test(bool moved, bool& idle, bool& has_work);
    // The wait when nothing is to be done; false when the loop is to end.
    bool Wait_for_work();
    void Housekeeping(int64_t turn_start);
    void Wait_root_attributes();
    // The peer's root is still awaited (false once the wait timed out).
    bool Root_attrs_pending();
    bool Root_attrs_timed_out();
    bool Candidates_takeable(uint64_t pending);
    // The hold-back rule of the candidate step, on pending_: true when no
    // candidate may be taken now. count: the turn's first look, which
    // counts a throttle by the pending count in the LOOP line.
    bool Candidates_held_back(bool count);
    // Reads the snapshot's pending count into pending_ (algorithm's lock
    // held), without handing it to the statistics: inside a commit group
    // the count is not yet committed.
    void Read_pending();
    // Every source queue and the out queue are empty.
    bool Session_idle();
    void Send_prune_result();
    // Reads the snapshot counters (algorithm's lock held) into total,
    // settled and pending, and gives them to the statistics.
    void Read_counters(uint64_t& total, uint64_t& settled, uint64_t& pending);
    void Report_idle();
    void Set_condition(int32_t condition);
    int64_t Now_usec() const;
    void Add_time(tv_histogram& table, int64_t since);
    // Waits up to ms, or less once Wake was called after it read
    // wakes_seen from Wakes(): a Wake that came before the wait began
    // still ends it.
    void Pause(uint32_t ms, uint64_t wakes_seen);
    uint64_t Wakes();
    // Deletes an item that goes nowhere, releasing the node a cool-off
    // element carries.
    void Discard(Event_item* item);
    void Route_one(Routed_item& entry, Source source);
    // Hands a run of files to send to the channel as one batch and empties
    // it; a refused file is logged and discarded.
    void Send_files(std::vector<Event_item*>& files);
    // The commit group of Process_grouped; Begin_group is false (and no
    // group open) when the snapshot cannot begin one.
    [[nodiscard]] bool Begin_group(const char* what);
    void End_group();
    // Processes up to limit items that next() hands out, with their
    // snapshot writes in one commit group. Their reports and the routed
    // answers wait for its commit, so that a stop (even kill -9) before it
    // loses nothing that was reported or answered. Stops at the first item
    // process() refuses. Returns the entries routed.
    uint32_t Process_grouped(const std::function<Event_item*()>& next, int limit,
                             int (Consumer::*process)(Event_item*, Routing_list&), tv_histogram& times, Source source,
                             const char* what);

    // --- processing helpers (consumer_process.cpp) ---
    void Meta_request(const Candidate_item& candidate, Algo_followup& f, int32_t flag, const char* handler,
                      Routing_list& list);
    void Cooloff_step(OS_file_system_node* node, bool child, Routing_list& list);
    void Rescan_step(Algo_followup& f, uint64_t nodeid, const char* text);
    void Cancel_request(Algo_followup& f, uint64_t pcv, Routing_list& list);
    void Release_node(OS_file_system_node* node);
    // Releases the nodes a followup still holds (those not handed on).
    void Release_followup(Algo_followup& f);
    // Turns a handled peer message's followup into routed items; may take
    // the message over (a postponed request). 0 or the status.
    [[nodiscard]] int Act_on_peer_followup(Update_item& message, Algo_followup& f, std::unique_ptr<Update_item>& owned,
                                           Routing_list& list);
    void Report_candidate(const Candidate_item& candidate, uint32_t action);
    uint64_t Cv();
    uint64_t Pcv();

    Sync_logger logger_;
    Sync_session_base* session_;

    // Parts of the session, taken by Attach.
    Sync_algo* algo_ = nullptr;
    OS_file_system* fs_ = nullptr;
    DREX_transport_manager* xfer_ = nullptr;
    // The snapshot while this thread holds a commit group open, and what
    // the group holds (for the log).
    SSDB* group_db_ = nullptr;
    const char* group_what_ = "";
    // Transfers from the peer asked for inside the open group, with the
    // request each answers.
    std::vector<std::pair<std::unique_ptr<Event_item>, uint64_t>> deferred_pulls_;
    // The candidate reports made inside the open group, in order.
    std::vector<std::pair<int32_t, std::unique_ptr<Report_data>>> held_reports_;
    Cksum_processor* cksum_ = nullptr;
    Sync_updates* outq_ = nullptr;
    Sync_updates* inq_ = nullptr;
    Cool_off* cool_off_ = nullptr;
    Candidates* candidates_ = nullptr;
    Scanner* scanner_ = nullptr;
    Sync_stats_base* stats_ = nullptr;
    int32_t report_detail_ = 1;
    std::string pair_id_, session_id_, pair_name_;
    std::string local_dir_;

    bool pushing_ = false;
    std::atomic<bool> scan_running_{false};
    std::atomic<bool> scan_reported_{false};  // Scanner_busy or Scanner_idle was called
    bool periodic_rescan_ = false;
    int64_t scan_interval_sec_ = kNoScanInterval;
    int64_t scan_interval_usec_ = 0;
    std::atomic<int64_t> idle_since_usec_{0};  // wall clock of the scanner's last idle
    uint32_t cooloff_ = 3;
    int64_t pending_max_ = kDefaultPendingMax;
    bool one_time_ = true;

    // Six histograms, unit 100 microseconds.
    tv_histogram all_times_{}, cksum_times_{}, candidate_times_{}, cooloff_times_{}, xfer_times_{}, inq_times_{};
    uint64_t total_usec_ = 0;

    tv_mutex wait_mutex_;
    tv_cond wait_cond_;
    bool waiting_ = false;  // under wait_mutex_
    uint64_t wakes_ = 0;    // calls of Wake and Scanner_idle, under wait_mutex_
    std::function<void()> before_wait_;
    uint64_t wakes_at_wait_ = 0;  // wakes_ when Wait_for_work last looked, under wait_mutex_

    std::atomic<bool> wait_root_attrs_{false};
    int64_t root_wait_start_ = 0;
    std::atomic<bool> root_attrs_received_{false};
    std::string root_attrs_;
    std::atomic<uint64_t> last_prune_sum_{0};

    // Loop state.
    std::atomic<uint64_t> l_{0};
    std::atomic<uint32_t> c_{0}, i_{0}, x_{0}, k_{0}, e_{0}, f_{0}, w_{0};
    uint32_t ticks_ = 0;
    uint64_t pending_ = 0;  // the snapshot's pending count, last read
    bool idle_ = false;     // the last completion test found the session idle
    Snap_counters last_counters_;
    int64_t completion_timer_ = 0, tick_timer_ = 0, stop_time_timer_ = 0;
    std::atomic<bool> idle_reported_{false};
    std::atomic<bool> deferred_done_{false};

    std::function<int64_t()> clock_;
    std::function<void(uint32_t)> sleep_;
};
