// What the engine's stages see of a sync session: the abstract session that
// the queues, the peer codecs and the algorithm call, and the statistics
// operations they publish through. The full session derives from it; tests
// use small stand-ins. A stage given no session (null) publishes nothing.
//
// Thread rule: every operation may be called from any engine thread of the
// session; an implementation guards its own state. The request counter is
// atomic.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>

#include "sync_result_codes.h"

class Update_item;
class Connection;
class Sync_rpc;
class Sync_algo;
class OS_file_system;
class DREX_transport_manager;
class Cksum_processor;
class Sync_updates;
class Cool_off;
class Candidates;
class Scanner;
class Report_data;
struct Snap_counters;
struct tv_sem;

// The per-session counters that the change-detection queues publish. The
// engine's statistics publisher implements them; every call is a no-op for
// an unregistered session.
class Sync_stats_base {
public:
    virtual ~Sync_stats_base() = default;

    virtual void Count_dir_candidate_added() = 0;
    virtual void Count_file_candidate_added() = 0;
    virtual void Count_dir_candidate_taken() = 0;
    virtual void Count_file_candidate_taken() = 0;
    virtual void Add_candidate_bytes(uint64_t size) = 0;
    virtual void Sub_candidate_bytes(uint64_t size) = 0;
    virtual void Set_candidate_queue_length(uint64_t length) = 0;
    virtual void Set_outq_length(uint64_t length) = 0;
    virtual void Set_inq_length(uint64_t length) = 0;

    // --- the cool-off timeline and the checksum processor ---
    // Empty by default, so that stand-ins without these counters still build.
    virtual void Count_cooloff_add() {}
    virtual void Set_cooloff_length(uint64_t /*length*/) {}
    virtual void Set_cooloff_due_length(uint64_t /*length*/) {}
    virtual void Count_cksum_add() {}
    virtual void Count_cksum_done() {}
    virtual void Set_cksum_pending_length(uint64_t /*length*/) {}
    virtual void Set_cksum_done_length(uint64_t /*length*/) {}

    // --- the transfer channel ---
    // Empty by default, like the group above.
    virtual void Set_push_queue_length(uint64_t /*length*/) {}
    virtual void Set_pull_queue_length(uint64_t /*length*/) {}
    // The bytes of the files a queue holds.
    virtual void Set_push_queue_bytes(uint64_t /*bytes*/) {}
    virtual void Set_pull_queue_bytes(uint64_t /*bytes*/) {}
    virtual void Set_xfer_result_queue_length(uint64_t /*length*/) {}
    virtual void Count_xfer_file_queued() {}

    // --- the Consumer ---
    // Empty by default, like the groups above.
    virtual void Count_dir_candidate_admitted() {}
    virtual void Count_file_candidate_admitted() {}
    virtual void Count_dir_candidate_discarded() {}
    virtual void Count_file_candidate_discarded() {}
    virtual void Count_sent_meta_req() {}
    virtual void Count_sent_cont_req() {}
    virtual void Count_sent_cancel_req() {}
    virtual void Count_sent_meta_resp() {}
    virtual void Count_sent_cont_resp() {}
    virtual void Count_sent_result() {}
    virtual void Count_recv_meta_req() {}
    virtual void Count_recv_cont_req() {}
    virtual void Count_recv_cancel_req() {}
    virtual void Count_recv_meta_resp() {}
    virtual void Count_recv_cont_resp() {}
    virtual void Count_recv_result() {}
    // The snapshot's current path and byte counts.
    virtual void Set_counters(const Snap_counters& /*counters*/) {}
};

class Sync_session_base {
public:
    Sync_session_base() = default;
    virtual ~Sync_session_base() = default;
    Sync_session_base(const Sync_session_base&) = delete;
    Sync_session_base& operator=(const Sync_session_base&) = delete;

    // The session's statistics, or null when statistics are off.
    virtual Sync_stats_base* Stats() = 0;
    // The value of a session parameter, empty when it is not set.
    virtual std::string Get_param(const std::string& name) = 0;
    // Moves every item of the list, front first, into the session's in
    // queue: 0, or the queue's result (the item that failed and those after
    // it stay in the list).
    [[nodiscard]] virtual int Handle_peer_update_items(std::list<Update_item*>& items) = 0;

    // ------------------------------------------------------------------
    // What the peer endpoint's thread calls on a session on every pass. The
    // defaults are those of a session that has no peer link: nothing to
    // send, never closed, no connection (the endpoint then leaves it alone).
    // ------------------------------------------------------------------

    // Runs the termination and sync-done steps that are due and sends the
    // control messages they need through the endpoint: 0, or the send
    // result (the endpoint answers Sync_rpc::ERR_PEER_LOST with a forced
    // local termination).
    [[nodiscard]] virtual int Check_and_send_session_term(Sync_rpc& /*endpoint*/) { return 0; }
    // Termination state is local half-close or full close.
    virtual bool Is_local_closed() { return false; }
    // Termination state is peer half-close or full close.
    virtual bool Is_peer_closed() { return false; }
    // Takes at most one item from the out queue and sends it through the
    // endpoint: 0 when one was sent (and when the peer had closed and the
    // local termination was marked), SYNC_ERR_NOTHING when the queue is
    // empty, otherwise the send result.
    [[nodiscard]] virtual int Send_local_update_item(Sync_rpc& /*endpoint*/) { return SYNC_ERR_NOTHING; }
    // Marks the local termination with the code and text: 0, or 45060 when
    // it was marked already and force is not set.
    virtual int Mark_local_term(int32_t /*code*/, const std::string& /*text*/, bool /*force*/) { return 0; }
    // A control message of the peer: 0 when accepted, else 45060.
    [[nodiscard]] virtual int Process_peer_ctrl_msg(uint32_t /*code*/, uint32_t /*value*/,
                                                    const std::string& /*text*/) {
        return 0;
    }
    // The connection to the peer; null when the session has none.
    virtual Connection* Peer_connection() { return nullptr; }
    // Items waiting in the in queue; the endpoint stops reading the
    // session's connection while this is at its cap (back-pressure).
    virtual size_t In_queue_length() { return 0; }

    // ------------------------------------------------------------------
    // The Consumer's view of its session: the parts it moves items between,
    // the state it changes and what it reports with. The defaults are those
    // of a session without the part: no part (null), nothing recorded,
    // nothing reported.
    // ------------------------------------------------------------------

    // The parts; each may be null for a session that has none.
    virtual Sync_algo* Algo() { return nullptr; }
    virtual OS_file_system* Local_fs() { return nullptr; }
    virtual DREX_transport_manager* Transfer_manager() { return nullptr; }
    virtual Cksum_processor* Cksum() { return nullptr; }
    virtual Sync_updates* Out_queue() { return nullptr; }
    virtual Sync_updates* In_queue() { return nullptr; }
    virtual Cool_off* Cool_off_part() { return nullptr; }
    virtual Candidates* Candidate_queue() { return nullptr; }
    virtual Scanner* Session_scanner() { return nullptr; }
    // The session's condition: 0 idle, 1 starting, 2 running, 3 stopping,
    // 4 stopped.
    virtual void Set_condition(int32_t /*condition*/) {}
    // The local side is done: 0 once both sides are done and this side's
    // sync-done message has gone out, else SYNC_ERR_NOT_YET.
    virtual int32_t Mark_local_syncd() { return SYNC_ERR_NOT_YET; }
    // This side started the session.
    virtual bool Is_initiator() { return false; }
    // The local folder is still the one the session started with, marked as
    // such; false ends the session with an error. Default: a session with
    // no folder to check.
    virtual bool Root_in_place() { return true; }
    // The session's start has returned success. An initiator ends a session
    // only after it: a session with nothing to do can finish before its
    // start returns, and would then count as a start that failed.
    virtual bool Start_finished() { return true; }
    // The session does not scan (the "no_scan" parameter, or a change
    // monitor that needs no scan).
    virtual bool No_scan() { return false; }
    // The periodic scan interval; seconds 2147483647 when it is not set.
    virtual void Scan_interval(int64_t& seconds, int64_t& microseconds) {
        seconds = 2147483647;
        microseconds = 0;
    }
    // Posted once by each part when it has started (may be null).
    virtual tv_sem* Start_semaphore() { return nullptr; }
    // Hands a report to the engine's reporter, after filling in the
    // session; takes the record (allocated with new). The default deletes it
    // (a session without a reporter).
    virtual void Queue_session_report(int32_t type, Report_data* record);
    // The three texts every report of the session carries.
    virtual std::string Report_pair_id() { return std::string(); }
    virtual std::string Report_session_id() { return std::string(); }
    virtual std::string Report_pair_name() { return Get_param("name"); }
    // The instance's report detail: 2 when its "dbglevel" is 2 or more, else 1.
    virtual int32_t Report_detail() { return 1; }
    // How long the peer's journal and its first messages are awaited (the
    // engine's journal time-out, milliseconds).
    virtual int64_t Journal_timeout_ms() { return 30000; }
    // --- end of the Consumer's view ---

    // The session's request counter: hands out its value, then adds one. The
    // first request of a session is number 1.
    uint32_t Next_request_number() { return next_request_.fetch_add(1); }

private:
    std::atomic<uint32_t> next_request_{1};
};
