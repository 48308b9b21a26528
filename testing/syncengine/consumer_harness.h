// A session for the Consumer's tests: a temporary pair (Algo_harness: local
// folder, snapshot database on disk, local file system), an algorithm on
// that pair whose handlers a test may script, and the session's real queues
// (candidates, outQ, inQ, a Cool_off and a Cksum_processor, whose threads
// run only when a test starts them, and a Scanner whose thread never runs),
// with the Consumer built over it. The
// session records what the Consumer does to it: conditions, reports,
// counters, the sync-done and termination calls. The algorithm opens the
// snapshot file at its first use (see Script()).
//
// Parameters are those of Algo_harness ("name=value" over the session
// defaults, "instance.*", "harness.*"), and besides:
//   harness.xfer=1: a transfer channel whose transport records what it is
//     given (harness.xfer_refuse=<code>: it refuses with that code) and
//     hands over, as finished, the transfers a test gives Finish_transfer;
//   harness.detail=2: the instance's report detail;
//   harness.no_scan=1, harness.scan_interval=<seconds>;
//   harness.journal_timeout_ms=<ms> (default 30000);
//   harness.syncd=<code>: what Mark_local_syncd answers (default 45063);
//   harness.syncd_wakes=1: Mark_local_syncd also wakes the Consumer, as a
//     session whose endpoint sent the sync done message at once does.
// The Consumer's clock is the harness's (Advance moves it); its pauses are
// counted, not slept. The cool-off part's clock is the harness's too
// (Advance_seconds).
//
// Thread rule: the test's thread builds, drives and destroys the harness;
// the recorded values may be read while the Consumer's thread runs (they
// are guarded by the harness's mutex).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "algo_harness.h"
#include "consumer.h"
#include "ssdb.h"
#include "sync_algo.h"
#include "sync_session_base.h"

class Cksum_processor;
class Scanner;
class Cool_off;
class DREX_transport_manager;
class Sync_updates;
class Transfer_item;
struct raza_ctx;

namespace Tavela {
namespace Testing {

// The algorithm with scriptable handlers: each hook, when set, replaces the
// handler (the local ones get both followups); unset hooks run the real
// handler. Every call is recorded by name.
class Scripted_algo : public Sync_algo {
public:
    using Local_fn = std::function<int(Candidate_item*, Algo_followup&, Algo_followup&)>;
    using Peer_fn = std::function<int(Update_item*, Algo_followup&)>;
    using Cksum_fn = std::function<int(OS_file_system_node*, Algo_followup&, Candidate_item*&)>;
    using Xfer_fn = std::function<int(Transfer_item*, Algo_followup&)>;
    using Deferred_fn = std::function<int(std::deque<Candidate_item*>&)>;

    explicit Scripted_algo(Sync_algo_setup& setup) : Sync_algo(setup) {}

    Local_fn local;
    Peer_fn peer;
    Cksum_fn cksum;
    Xfer_fn xfer;
    Deferred_fn deferred;

    // Handler names in call order ("Process_peer_req_cont", ...).
    std::vector<std::string> Calls();

    int Process_locl_new_node(Candidate_item* c, Algo_followup& f, Algo_followup& r) override;
    int Process_locl_mod_node(Candidate_item* c, Algo_followup& f) override;
    int Process_locl_del_node(Candidate_item* c, Algo_followup& f) override;
    int Process_locl_mv_node(Candidate_item* c, Algo_followup& f, Algo_followup& r) override;
    int Process_locl_metachange_node(Candidate_item* c, Algo_followup& f) override;
    int Process_locl_scf_node(Candidate_item* c, Algo_followup& f) override;
    int Process_cksum_complete(OS_file_system_node* e, Algo_followup& f, Candidate_item*& c) override;
    int Retrieve_delayed_deletions(std::deque<Candidate_item*>& list) override;

    int Process_peer_req_cont(Cont_req_update_item* item, Algo_followup& f) override;
    int Process_peer_req_cancel_err(Cancel_req_update_item* item, Algo_followup& f) override;
    int Process_peer_resp_cont_xfer(Cont_resp_update_item* item, Algo_followup& f) override;
    int Process_peer_resp_cont_syncd(Cont_resp_update_item* item, Algo_followup& f) override;
    int Process_peer_resp_cont_err(Cont_resp_update_item* item, Algo_followup& f) override;
    int Process_peer_resp_cont_conf(Cont_resp_update_item* item, Algo_followup& f) override;
    int Process_peer_result_xfer_ok(Result_update_item* item, Algo_followup& f) override;
    int Process_peer_result_xfer_err(Result_update_item* item, Algo_followup& f) override;
    int Process_peer_result_xfer_conf(Result_update_item* item, Algo_followup& f) override;
    int Process_xfer_complete(Transfer_item* item, Algo_followup& f) override;
    int Process_peer_req_meta_create(Meta_req_update_item* item, Algo_followup& f) override;
    int Process_peer_req_meta_update(Meta_req_update_item* item, Algo_followup& f) override;
    int Process_peer_req_meta_rm(Meta_req_update_item* item, Algo_followup& f) override;
    int Process_peer_resp_meta_create(Meta_resp_update_item* item, Algo_followup& f) override;
    int Process_peer_resp_meta_syncd(Meta_resp_update_item* item, Algo_followup& f) override;
    int Process_peer_resp_meta_err(Meta_resp_update_item* item, Algo_followup& f) override;
    int Process_peer_resp_meta_conf(Meta_resp_update_item* item, Algo_followup& f) override;

private:
    void Note(const char* name);
    // The hook when set, else the base handler.
    template <class Item, class Base>
    int Peer(const char* name, Item* item, Algo_followup& f, Base base);

    std::mutex mutex_;
    std::vector<std::string> calls_;
};

// The counters the Consumer publishes, by name ("sent_meta_req", ...).
class Consumer_stats : public Sync_stats_base {
public:
    void Count_dir_candidate_added() override {}
    void Count_file_candidate_added() override {}
    void Count_dir_candidate_taken() override {}
    void Count_file_candidate_taken() override {}
    void Add_candidate_bytes(uint64_t) override {}
    void Sub_candidate_bytes(uint64_t) override {}
    void Set_candidate_queue_length(uint64_t) override {}
    void Set_outq_length(uint64_t) override {}
    void Set_inq_length(uint64_t) override {}
    void Count_dir_candidate_admitted() override { Add("dir_admitted"); }
    void Count_file_candidate_admitted() override { Add("file_admitted"); }
    void Count_dir_candidate_discarded() override { Add("dir_discarded"); }
    void Count_file_candidate_discarded() override { Add("file_discarded"); }
    void Count_sent_meta_req() override { Add("sent_meta_req"); }
    void Count_sent_cont_req() override { Add("sent_cont_req"); }
    void Count_sent_cancel_req() override { Add("sent_cancel_req"); }
    void Count_sent_meta_resp() override { Add("sent_meta_resp"); }
    void Count_sent_cont_resp() override { Add("sent_cont_resp"); }
    void Count_sent_result() override { Add("sent_result"); }
    void Count_recv_meta_req() override { Add("recv_meta_req"); }
    void Count_recv_cont_req() override { Add("recv_cont_req"); }
    void Count_recv_cancel_req() override { Add("recv_cancel_req"); }
    void Count_recv_meta_resp() override { Add("recv_meta_resp"); }
    void Count_recv_cont_resp() override { Add("recv_cont_resp"); }
    void Count_recv_result() override { Add("recv_result"); }
    void Set_counters(const Snap_counters& counters) override;

    int Get(const std::string& name);
    // How often the snapshot counters were given, and the last ones.
    int Counter_sets();
    Snap_counters Last_counters();

private:
    void Add(const std::string& name);
    std::mutex mutex_;
    std::map<std::string, int> counts_;
    int counter_sets_ = 0;
    Snap_counters last_;
};

class Consumer_harness : public Sync_session_base {
public:
    // A report the Consumer queued.
    struct Report {
        int32_t type = 0;
        std::string text;                          // a session report's text
        std::string event, path, kind;             // a file report's path record
        uint64_t nodeid = 0, mtime = 0, size = 0;  // the same
        std::string pair_id, session_id, pair_name;
    };
    // What the transfer channel's transport was given.
    struct Xfer_record {
        bool fetch = false;  // Accept (a pull) rather than Add (a push)
        int64_t srcrecid = 0, dstrecid = 0, rev = 0, cmtver = 0, pcmtver = 0, size = 0;
        std::string relpath, fullpath;
        bool in_transaction = false;  // the snapshot had a transaction open then
    };

    explicit Consumer_harness(const std::vector<std::string>& params = {});
    ~Consumer_harness() override;
    Consumer_harness(const Consumer_harness&) = delete;
    Consumer_harness& operator=(const Consumer_harness&) = delete;

    Algo_harness& Pair() { return *pair_; }
    // The algorithm, opened on the pair's snapshot file at first use. The
    // pair's own algorithm and this one each reserve record ids when they
    // open the file, so Pair()'s writing helpers (Make_synced) are used
    // before this is first called (or Attach or Start).
    Scripted_algo& Script();
    Consumer& Cons() { return *consumer_; }
    Candidates& Candidate_q() { return *candidates_; }
    Sync_updates& Outq() { return *outq_; }
    Sync_updates& Inq() { return *inq_; }
    Cool_off& Cooloff() { return *cool_off_; }
    Cksum_processor& Checksummer() { return *cksum_; }
    Consumer_stats& Counts() { return stats_; }
    // The session's scanner (made with the algorithm; its thread never
    // runs, its queue shows the scans asked for).
    Scanner& Scan() {
        Script();
        return *scanner_;
    }

    // Starts the cool-off and checksum threads.
    void Start_cooloff_thread();
    void Start_cksum_thread();
    // Attaches the Consumer without its thread (for driving the Process_*
    // functions directly) or starts its thread.
    void Attach();
    void Start();
    void Stop();

    // Runs one processing function under the algorithm's lock and routes
    // what it produced as the loop would: the function's status.
    int Process_candidate(Event_item* candidate);
    int Process_peer(Event_item* item);
    int Process_cksum(Event_item* node);
    int Process_xfer(Event_item* item);

    // Queues a transfer as finished: the transfer channel's next result
    // (with harness.xfer=1). Takes the item over.
    void Finish_transfer(Transfer_item* item);
    // Everything in outQ, oldest first (the caller owns the items).
    std::vector<std::unique_ptr<Update_item>> Take_outq();
    // Waits until pred holds (polled every 5 ms) or timeout_ms passed.
    static bool Wait_for(const std::function<bool()>& pred, int timeout_ms = 20000);

    // The clocks.
    void Advance(int64_t usec) { now_usec_ += usec; }
    void Advance_seconds(int64_t sec) { now_sec_ += sec; }
    int Pauses() const { return pauses_.load(); }

    // Recorded.
    std::vector<int32_t> Conditions();
    std::vector<Report> Reports();
    int Syncd_calls() const { return syncd_calls_.load(); }
    std::vector<std::pair<int32_t, std::string>> Terms();
    std::vector<Xfer_record> Transfers();
    // Queued rescans (Scanner's queue is not used: the harness has none).

    // --- Sync_session_base ---
    Sync_stats_base* Stats() override { return &stats_; }
    std::string Get_param(const std::string& name) override;
    int Handle_peer_update_items(std::list<Update_item*>& items) override;
    int Mark_local_term(int32_t code, const std::string& text, bool force) override;
    Sync_algo* Algo() override { return &Script(); }
    OS_file_system* Local_fs() override { return &pair_->Fs(); }
    DREX_transport_manager* Transfer_manager() override { return xfer_.get(); }
    Cksum_processor* Cksum() override { return cksum_; }
    Sync_updates* Out_queue() override { return outq_.get(); }
    Sync_updates* In_queue() override { return inq_.get(); }
    Cool_off* Cool_off_part() override { return cool_off_.get(); }
    Candidates* Candidate_queue() override { return candidates_.get(); }
    Scanner* Session_scanner() override { return scanner_.get(); }
    void Set_condition(int32_t condition) override;
    int32_t Mark_local_syncd() override;
    bool Is_initiator() override { return initiator_; }
    bool Start_finished() override { return start_finished_.load(); }
    // What Start_finished answers (true unless a test says otherwise).
    void Set_start_finished(bool finished) { start_finished_ = finished; }
    bool No_scan() override { return no_scan_; }
    void Scan_interval(int64_t& seconds, int64_t& microseconds) override;
    void Queue_session_report(int32_t type, Report_data* record) override;
    std::string Report_pair_id() override { return "pair-id"; }
    std::string Report_session_id() override { return "session-id"; }
    std::string Report_pair_name() override { return Get_param("name"); }
    int32_t Report_detail() override { return detail_; }
    int64_t Journal_timeout_ms() override { return journal_timeout_ms_; }

private:
    class Recording_transport;

    // The algorithm's snapshot connection is inside a transaction.
    bool Snapshot_in_transaction();

    std::unique_ptr<Algo_harness> pair_;
    std::map<std::string, std::string> own_;  // the harness.* and instance.* parameters
    raza_ctx* ctx_ = nullptr;
    Sync_algo_setup setup_;
    std::unique_ptr<Scripted_algo> algo_;
    Consumer_stats stats_;
    std::unique_ptr<Candidates> candidates_;
    std::unique_ptr<Sync_updates> outq_;
    std::unique_ptr<Sync_updates> inq_;
    std::unique_ptr<Cool_off> cool_off_;
    Cksum_processor* cksum_ = nullptr;  // reference-counted
    std::unique_ptr<DREX_transport_manager> xfer_;
    bool made_xfer_ = false;
    std::unique_ptr<Scanner> scanner_;
    std::unique_ptr<Consumer> consumer_;
    bool initiator_ = true;
    std::atomic<bool> start_finished_{true};
    bool no_scan_ = false;
    int64_t scan_interval_ = 2147483647;
    int32_t detail_ = 1;
    int64_t journal_timeout_ms_ = 30000;
    int32_t syncd_answer_ = 0xB007;
    bool syncd_wakes_ = false;
    std::atomic<int64_t> now_usec_{1000000000};
    std::atomic<int64_t> now_sec_{1700000000};
    std::atomic<int> pauses_{0};
    std::atomic<int> syncd_calls_{0};

    std::mutex mutex_;  // guards the recorded values
    std::vector<int32_t> conditions_;
    std::vector<Report> reports_;
    std::vector<std::pair<int32_t, std::string>> terms_;
    std::vector<Xfer_record> transfers_;
    std::deque<std::unique_ptr<Transfer_item>> finished_;
};

}  // namespace Testing
}  // namespace Tavela
