// One synchronisation pair at work: Sync_session owns the pair's parameters,
// its peer connection, the database lock, the change-detection stages, the
// two update queues, the local file system and the algorithm, and carries the
// state of the sync-done and termination handshake. The session table
// (Sessions) holds sessions and destroys one when its last reference goes.
//
// Sync_session_host is what a session and the session table need of the
// engine instance that owns them; the instance implements it, tests use a
// small stand-in.
//
// Thread rule: the constructor and destructor run on the thread that creates
// or last releases the session. Afterwards the session is reached from the
// host's threads, the peer endpoint's thread, the Consumer's, the change
// monitor's and the transfer layer's callbacks. state_mutex_ (recursive)
// guards the termination and sync-done states, the term flags and times,
// full_sent_time_ and stopped_; ref_mutex_ guards ref_count_;
// transport_error_mutex_ the three transport-error fields. state_mutex_ is
// never held while the session stops or reports its error to the host.
// Every other field is written only by the constructor and destructor.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

#include "DrexJob.h"
#include "error_handler.h"
#include "scanner.h"
#include "snap_journal.h"
#include "sync_algo.h"
#include "sync_logger.h"
#include "sync_monitor.h"
#include "sync_root_mark.h"
#include "sync_session_base.h"
#include "sync_symlink.h"
#include "transfer_progress.h"
#include "update_items.h"

class Candidates;
class Cksum_processor;
class Connection;
class Consumer;
class Cool_off;
class DREX_transport_manager;
class Sync_mgmt_client;
class OS_file_system;
class Report_data;
class Sessions;
class Sync_config;
class Sync_instance_params;
class Sync_kv_store;
class Sync_reporter;
class Sync_rpc;
class Sync_session;
class Sync_session_params;
class Sync_stats;
class Sync_updates;
struct raza_ctx;
struct tv_lockfile;
struct tv_uac_user_options;

// Termination states.
enum Sync_term_state : int32_t {
    STERM_NONE = 0,
    STERM_HALFCLOSE_LOCL = 1,
    STERM_HALFCLOSE_PEER = 2,
    STERM_FULLCLOSE = 3,
};

// Sync-done states.
enum Sync_syncd_state : int32_t {
    SSYNC_NONE = 0,
    SSYNC_LOCL_HALF = 1,
    SSYNC_LOCL_HALF_SENT = 2,
    SSYNC_PEER_HALF = 3,
    SSYNC_FULL_SEND = 4,
    SSYNC_FULL_SENT = 5,
};

// Session roles.
constexpr int32_t SYNC_ROLE_INITIATOR = 1;
constexpr int32_t SYNC_ROLE_RESPONDER = 2;

// Codes of the session and the session table (engine codes, named here).
constexpr int32_t SESSION_ERR_INVALID = 0xB000;            // 45056 missing or invalid argument
constexpr int32_t SESSION_ERR_COMPONENT = 0xB004;          // 45060 termination already under way
constexpr int32_t SESSION_ERR_DUPLICATE_SESSION = 0xB005;  // 45061
constexpr int32_t SESSION_ERR_NOT_YET = 0xB007;            // 45063 sync-done not yet on both sides
constexpr int32_t SESSION_ERR_DISCONNECTED = 0xB00B;       // 45067
constexpr int32_t SESSION_ERR_SETUP = 0xB00C;              // 45068 the set-up exchange failed
constexpr int32_t SESSION_ERR_SEND_DROPPED = 0xB00D;       // 45069 a send refused without consequence
constexpr int32_t SESSION_ERR_LOCAL_FS = 0xB010;           // 45072
constexpr int32_t SESSION_ERR_NO_SNAPSHOT = 0xB011;        // 45073
constexpr int32_t SESSION_ERR_TIMEOUT = 0xB014;            // 45076
constexpr int32_t SESSION_ERR_DATABASE = 0xB016;           // 45078
constexpr int32_t SESSION_ERR_LOCK_LOST = 0xB017;          // 45079
constexpr int32_t SESSION_ERR_LOCK_BUSY = 0xB018;          // 45080
constexpr int32_t SESSION_ERR_OTHER_PAIR = 0xB01B;         // 45083
constexpr int32_t SESSION_ERR_BAD_STATE = 0xB023;          // 45091
constexpr int32_t SESSION_ERR_SESSION_STOPPING = 0xB029;   // 45097
constexpr int32_t SESSION_ERR_IDLE_STOPPED = 0xB02A;       // 45098
constexpr int32_t SESSION_ERR_NOT_NOW = 0xB031;            // 45105

// What this platform keeps natively: access-control lists yes, extended
// attributes no (they travel in metafiles).
constexpr bool SYNC_PLATFORM_NATIVE_ACLS = true;
constexpr bool SYNC_PLATFORM_NATIVE_XATTRS = false;

// The database lock is taken over when its file has not changed for this
// long.
constexpr int SYNC_DB_LOCK_STALE_SECONDS = 120;

class Sync_session_host {
public:
    virtual ~Sync_session_host() = default;

    // The engine configuration (null when it could not be built). The same
    // two operations as the peer endpoint's view of the instance, so that
    // one implementation serves both.
    virtual Sync_config* Config() = 0;
    virtual const Sync_instance_params& Instance_params() const = 0;
    virtual Sync_reporter* Reporter() const = 0;
    virtual Sync_stats* Stats() const = 0;
    // The peer endpoint; null while it does not exist.
    virtual Sync_rpc* Rpc() const = 0;
    // The engine's change monitor; null without one.
    virtual Sync_monitor* Monitor() const = 0;
    // The report detail level, 1 or 2.
    virtual int32_t Report_level() const = 0;
    virtual Sessions* Session_table() const = 0;
    // A part of a started session reported an error. Never called with the
    // session's state mutex held.
    virtual void Notify_session_error(Sync_session* session, int32_t code, const std::string& message) = 0;
    // The activity store of the session's pair, when activity logging is on
    // (the reporter owns it).
    virtual Sync_kv_store* Create_activity_store(const Sync_session_params& params, const std::string& pair_id) = 0;
    // The engine's last error, written by the transfer layer's callbacks
    // through the session.
    virtual void Record_last_error(int32_t code, const std::string& text) = 0;
    // The storage provider of the docroot that a session's file system,
    // scanner and algorithm read the pair's folder through; null when there
    // is none. The session keeps it until it ends.
    virtual std::shared_ptr<raza_ctx> Local_storage() const { return nullptr; }
};

// The error slot handed to the session's parts: forwards to
// Sync_session::Notify_error.
class Session_error_handler : public Error_handler {
public:
    explicit Session_error_handler(Sync_session* session) : session_(session) {}
    void Notify_error(int32_t code, const std::string& text) override;

private:
    Sync_session* session_;
};

class Sync_session : public Sync_session_base,
                     public Sync_monitor_client,
                     public Scanner_host,
                     public Sync_result_sink {
public:
    // Takes ownership of connection, db_lock and params. role is
    // SYNC_ROLE_INITIATOR or SYNC_ROLE_RESPONDER.
    Sync_session(Sync_session_host* instance, Connection* connection, const std::string& local_id,
                 const std::string& peer_id, tv_lockfile* db_lock, Sync_session_params* params, int32_t role);
    ~Sync_session() override;

    // Has the peer endpoint's thread send what this session queued or marked,
    // and read what its peer sends, without waiting out its idle wait. Any
    // thread.
    void Wake_endpoint();

    // --- what a change monitor and the session's parts reach ---
    Consumer* Get_consumer() { return consumer_.get(); }
    Sync_algo* Get_algo() { return algo_.get(); }
    Sync_session_params* Get_params() { return params_.get(); }
    std::string Get_local_dir() override;
    bool Is_path_accepted(const std::string& path);
    const Sync_symlink_action* Get_symlink_policy() const { return symlink_policy_.get(); }
    // 0 with the node id of the live record at the path; 2 when the snapshot
    // has none or there is no algorithm; 21 without a snapshot file system.
    [[nodiscard]] int Find_node_id_by_path(const std::string& relative_path, uint64_t* node_id);
    Tavela::Sync::Symlink_filter* Get_symlink_filter();

    // Sync_monitor_client
    // One change seen by the change monitor becomes a candidate (or two, or
    // none). map_paths: the paths are local paths to be put into the
    // docroot's wire form first. Always 0: every refusal is logged.
    int Handle_monitor_notification(uint32_t change, int flag, bool is_dir, int map_paths, const tv_stat* st,
                                    const tv_stat* parent, const std::string& path, const std::string& parent_path,
                                    int* dir_excluded, const std::string& new_path) override;
    // A scan of the path failed: a scan-failure candidate for its record.
    void Handle_monitor_scanfail(bool is_dir, const std::string& path);
    // Queues a full scan of the tree at path with the Scanner.
    [[nodiscard]] int Request_rescan(const std::string& path) override;
    bool Accepts_path(const std::string& relative_path) override { return Is_path_accepted(relative_path); }
    [[nodiscard]] int Get_node_id_by_path(const std::string& relative_path, uint64_t* id) override {
        return Find_node_id_by_path(relative_path, id);
    }
    bool Is_continuous() override;
    // The watch service scans or replays: the Consumer's scan marks.
    void Monitor_scan_busy() override { Scanner_busy(); }
    void Monitor_scan_idle() override { Scanner_idle(); }

    // Scanner_host
    void Scanner_busy() override;
    void Scanner_idle() override;
    bool Has_monitor() override;
    bool Monitor_is_recursive() override;
    [[nodiscard]] int Add_watch(const std::string& directory) override;
    bool Root_in_place() override;
    bool Reporting() override { return reporter_ != nullptr; }
    void Count_full_scan() override;
    void Count_dir_scan() override;
    void Count_scanned_dir() override;
    void Count_scanned_file() override;
    void Count_scanned_symlink() override;
    void Count_scanned_special() override;
    void Queue_report(int32_t type, Report_data* record) override;

    // Adds the candidate to the list, waiting in steps of 100 ms while the
    // list is full: 0, the list's refusal, or SESSION_ERR_SESSION_STOPPING
    // once the session stops (the caller keeps the item then).
    [[nodiscard]] int Add_candidate(Event_item* item);

    // Sync_session_base
    Sync_stats_base* Stats() override;
    std::string Get_param(const std::string& name) override;
    [[nodiscard]] int Handle_peer_update_items(std::list<Update_item*>& items) override;

    // Sync_result_sink
    void Count_sync_result(int32_t code, uint64_t size) override;
    void Update_transfer_counters(int32_t event, File_report_data* report) override;

    // One parameter text by its fixed number; an unknown number is logged and
    // gives an empty text that lives as long as the process.
    const std::string& Get_param(uint32_t number);

    // --- the Consumer's view of its session ---
    Sync_algo* Algo() override { return algo_.get(); }
    OS_file_system* Local_fs() override { return local_fs_.get(); }
    DREX_transport_manager* Transfer_manager() override { return transfer_cache_.get(); }
    Cksum_processor* Cksum() override { return cksum_; }
    Sync_updates* Out_queue() override { return out_queue_.get(); }
    Sync_updates* In_queue() override { return in_queue_.get(); }
    Cool_off* Cool_off_part() override { return cool_off_.get(); }
    Candidates* Candidate_queue() override { return candidates_.get(); }
    Scanner* Session_scanner() override { return scanner_.get(); }
    bool Is_initiator() override { return role_ == SYNC_ROLE_INITIATOR; }
    bool Start_finished() override { return started_.load(); }
    bool No_scan() override { return Skip_scanner(); }
    void Scan_interval(int64_t& seconds, int64_t& microseconds) override;
    tv_sem* Start_semaphore() override { return scanner_semaphore_; }
    void Queue_session_report(int32_t type, Report_data* record) override;
    std::string Report_pair_id() override { return pair_id_; }
    std::string Report_session_id() override { return pair_hash_; }
    int32_t Report_detail() override { return report_level_; }
    int64_t Journal_timeout_ms() override;

    // --- references (the session table's) ---
    void Add_reference();
    void Release_reference();
    int32_t Reference_count();

    // "[" localdir "|" host "|" remote_path "]" "[ref=" count "]".
    std::ostream& Print_session(std::ostream& out);
    std::string Session_text();
    // The session table's duplicate test: the three texts equal the
    // parameters' localdir, remote_path and host byte for byte.
    bool Is_match(const std::string& localdir, const std::string& remote_path, const std::string& host);

    // --- small operations ---
    uint32_t Next_message_number() { return next_message_number_++; }
    bool Is_stopped();
    int64_t Get_exclude_dirs_older_than() const;
    const int32_t* Get_scan_interval_value() const;
    Sync_config* Get_instance_config() const;
    bool Docroot_is_plain_path() const;
    // The configured user's option set (null without a configuration).
    tv_uac_user_options* User_options() const;
    // The engine-wide file-lock settings and the identity the configuration
    // recorded (source 0 none, 1 access key, 2 principal).
    bool Files_filelock_enabled() const;
    int32_t Files_filelock_restriction() const;
    const std::string& Sync_identity() const;
    int32_t Sync_identity_source() const;
    [[nodiscard]] int Path_by_local_record_id(uint64_t record_id, std::string& path);
    static std::string New_uuid_text();
    static bool Is_private_path(const std::string& path);
    static std::string Relative_path(const std::string& base, const std::string& path);

    // --- start and stop ---
    // The pair's parameters as the start writes them to the log, secrets
    // hidden.
    std::string Parameters_line() const;
    // Opens the snapshot, starts the transfer sessions and the management
    // connections, exchanges the journals with the peer, queues the root,
    // starts the worker threads and registers with the change monitor: 0
    // when the session runs, else the failure's code (the session has then
    // been cleaned up and stopped). rpc tells the peer about a failure.
    [[nodiscard]] virtual int32_t Start(bool watch_changes, Sync_rpc* rpc);
    // Records the error, tells the peer, stops the session: Stop's result.
    [[nodiscard]] int32_t Clean_up_failed_start(Sync_rpc* rpc, int32_t code, const std::string& text);
    // The exchange of the half-final commit journals: the responder sends
    // first, the initiator answers once it has the responder's. 0 or
    // SESSION_ERR_DATABASE.
    [[nodiscard]] int32_t Reconcile_half_final_commit_journal(Sync_rpc* rpc);
    // The scanner is left out: no_scan is "1", or the watch service's
    // snapshots stand in for it.
    bool Skip_scanner();
    // 0; SESSION_ERR_NOT_NOW while Start runs; SESSION_ERR_TIMEOUT when called
    // again 10 s or more after the first call.
    [[nodiscard]] virtual int32_t Stop();
    void Set_condition(int32_t condition) override;

    // --- sync-done and termination handshake ---
    // 0 once both sides are done and this side's sync-done went out. A
    // responder sends its own only after the initiator's.
    int32_t Mark_local_syncd() override;
    // 0, or SESSION_ERR_COMPONENT when termination is already under way.
    int Mark_local_term(int32_t code, const std::string& text, bool force) override;
    // kind is the control message's kind (SESSCTRL_*), code its error code.
    // Always 0: an unexpected message is logged and changes nothing.
    [[nodiscard]] int Process_peer_ctrl_msg(uint32_t kind, uint32_t code, const std::string& text) override;
    [[nodiscard]] int Check_and_send_session_term(Sync_rpc& rpc) override;
    [[nodiscard]] int32_t Send_term_req(Sync_rpc* rpc);
    [[nodiscard]] int32_t Send_term_resp(Sync_rpc* rpc);
    [[nodiscard]] int32_t Send_term(Sync_rpc* rpc);
    void Notify_error(int32_t code, const std::string& text);
    void Notify_transport_error(int32_t code, const std::string& text);
    bool Is_terminating();
    // Whether Start ended because the session was stopped without an error
    // (the peer's termination request without a code, or a local stop):
    // judged when Start saw the termination, before a channel that closes
    // after it can add an error.
    bool Stopped_during_start_without_error();
    bool Is_locally_half_closed();
    bool Is_peer_half_closed();
    bool Is_local_closed() override { return Is_locally_half_closed(); }
    bool Is_peer_closed() override { return Is_peer_half_closed(); }
    [[nodiscard]] int Send_local_update_item(Sync_rpc& rpc) override;
    Connection* Peer_connection() override { return connection_; }
    size_t In_queue_length() override;

    // --- accessors of the identity and state ---
    uint32_t Number() const { return number_; }
    int32_t Role() const { return role_; }
    const std::string& Local_id() const { return local_id_; }
    const std::string& Peer_id() const { return peer_id_; }
    const std::string& Pair_id() const { return pair_id_; }
    const std::string& Pair_hash() const { return pair_hash_; }
    const std::string& Pair_description() const { return pair_description_; }
    Connection* Get_connection() { return connection_; }
    int32_t Term_state();
    int32_t Syncd_state();
    int32_t Error_code();
    std::string Error_text();
    // The session's failure, 0 when it ended as agreed: the peer asked for
    // the end and this side followed, which records "Disconnected from peer"
    // as its own reason without anything having gone wrong.
    int32_t Failure_code();
    int32_t Condition() const { return condition_.load(); }
    bool Is_started() const { return started_.load(); }
    int32_t Acl_mode() const { return acl_mode_; }
    int32_t Xattr_mode() const { return xattr_mode_; }
    int32_t Overwrite_code() const { return overwrite_code_; }
    const Tavela::DrexManager::XferParams& Xfer_params() const { return xfer_params_; }
    Sync_logger* Logger() { return logger_.get(); }

    // A part's name: its prefix ("Cksmer/", "Scanner/", ...) and the
    // session's number.
    std::string Part_name(const char* prefix) const;

    // The runtime clock in microseconds and the wall clock in seconds that
    // the handshake's time-outs read; tests replace them.
    void Set_clocks(std::function<int64_t()> micros, std::function<int64_t()> seconds);
    // The sleep between two polls of the peer's journal (10 ms); tests
    // replace it to reach the time-out at once.
    void Set_journal_poll_sleep(std::function<void(int ms)> sleep) { journal_poll_sleep_ = std::move(sleep); }
    // Stands in for the start of the transfer sessions (which needs the
    // transfer program and a peer): tests of the start's later steps.
    void Set_transfer_start(std::function<int32_t()> start) { transfer_start_ = std::move(start); }
    // The parts of the session's run.
    DREX_transport_manager* Transfer_cache() { return transfer_cache_.get(); }
    Sync_mgmt_client* Mgmt_client() { return mgmt_client_.get(); }
    Scanner* Get_scanner() { return scanner_.get(); }
    Candidates* Get_candidates() { return candidates_.get(); }
    // The policy's record, to be changed only before Start.
    Sync_symlink_action* Symlink_policy() { return symlink_policy_.get(); }
    bool Scanner_running() const { return scanner_running_; }
    bool Monitor_registered() const { return monitor_registered_; }

    // The overwrite method's code: 0 "always", 1 "never", 2 "older", 3 any
    // other text.
    static int32_t Overwrite_method_code(const std::string& method);

private:
    // A second Stop this long after the first reports a time-out.
    static constexpr int64_t kRepeatedStopTimeoutUsec = 10000000;
    // The termination response is awaited this long after the request.
    static constexpr int64_t kTermResponseTimeoutUsec = 10000000;
    // The peer's termination request is awaited this long after both sides
    // are done.
    static constexpr int64_t kPeerTermRequestTimeoutSec = 120;

    void Delete_connection();
    // Sends one session control message to the peer: 0 or the send's code
    // (a disconnection without an endpoint or connection).
    [[nodiscard]] int32_t Send_ctrl(Sync_rpc* rpc, int32_t kind, int32_t code, const std::string& text);
    // Sends one update item on the session's connection: 0 or the send's
    // code.
    [[nodiscard]] int32_t Send_item(Sync_rpc* rpc, Update_item* item);
    // The connection's peer name, for log lines.
    std::string Peer_name();
    // Reports an error that a forced mark noted once no hold on state_mutex_
    // remains.
    void Report_forced_error();
    // The routing of one notification whose paths are in the wire form.
    void Route_notification(uint32_t change, int flag, bool is_dir, const tv_stat* st, const tv_stat* parent,
                            const std::string& path, const std::string& parent_path, int* dir_excluded,
                            const std::string& new_path, bool check_filters);
    // The path lies under localdir_given, at a "/" boundary.
    bool Is_under_local_dir(const std::string& path) const;
    void Count_notification(uint32_t change, bool is_dir);
    // Between the steps of Start: when termination has begun, cleans up and
    // gives true.
    bool Terminated_during_start(Sync_rpc* rpc);
    // The local folder is the one the snapshot describes, and can be listed.
    [[nodiscard]] int32_t Check_local_folder(Sync_rpc* rpc);
    // Whether termination has begun and carries no error (the peer's request
    // without a code, or a local stop): such a stop ends a step that waits
    // on the peer as a stop, not as that step's failure.
    bool Terminating_without_error();
    // The initiator's transfer jobs launched on a thread of their own, to
    // come up while the snapshot opens (a launch is two process starts, the
    // far end's through the first): the launch's result when waited for, or
    // nothing to wait for (a responder, a stand-in start, no thread to
    // spare), and Start_transfer_cache launches them itself.
    std::future<int32_t> Launch_transfers_early();
    // Each is one step of Start: 0, or the code Start returns (cleaned up).
    [[nodiscard]] int32_t Start_transfer_cache(Sync_rpc* rpc);
    [[nodiscard]] int32_t Transfer_start_failed(Sync_rpc* rpc, int32_t rc);
    [[nodiscard]] int32_t Start_workers(Sync_rpc* rpc);
    [[nodiscard]] int32_t Start_watching(Sync_rpc* rpc);
    [[nodiscard]] int32_t Queue_root_candidate(Sync_rpc* rpc);
    void Report_session_event(int32_t type, int32_t code, const std::string& text);
    // The parts of the session's run, built by the constructor.
    void Create_transfer_parts(Sync_config* config);
    // The Consumer as a thread, null without one.
    Thread_base* Consumer_thread();
    Sync_session_host* instance_;
    const uint32_t number_;
    int32_t ref_count_ = 0;
    // The docroot's provider this session was built with: held until every
    // part that reads through it has gone, whatever the configuration loads
    // meanwhile.
    std::shared_ptr<raza_ctx> storage_;
    std::unique_ptr<Sync_logger> logger_;
    std::unique_ptr<Sync_session_params> params_;
    std::string local_id_;
    std::string peer_id_;
    std::string pair_id_;
    std::string pair_hash_;
    std::string pair_description_;
    int32_t role_;
    // Owned; deleted by the destructor after the parts that use it.
    Connection* connection_ = nullptr;
    std::unique_ptr<Scanner> scanner_;
    Sync_pair_identity description_;
    std::unique_ptr<OS_file_system> local_fs_;
    std::unique_ptr<Sync_algo> algo_;
    std::unique_ptr<Candidates> candidates_;
    std::unique_ptr<Consumer> consumer_;
    int32_t term_state_ = STERM_NONE;
    int32_t syncd_state_ = SSYNC_NONE;
    std::unique_ptr<Sync_updates> out_queue_;
    std::unique_ptr<Sync_updates> in_queue_;
    Cksum_processor* cksum_ = nullptr;  // reference-counted: released, not deleted
    std::unique_ptr<Cool_off> cool_off_;
    std::unique_ptr<DREX_transport_manager> transfer_cache_;
    std::recursive_mutex state_mutex_;
    std::mutex ref_mutex_;
    std::mutex transport_error_mutex_;
    bool send_term_req_ = false;
    bool term_req_sent_ = false;
    int64_t term_req_time_ = 0;
    bool send_term_resp_ = false;
    bool term_resp_sent_ = false;
    int64_t term_resp_time_ = 0;
    bool scanner_running_ = false;
    bool monitor_registered_ = false;
    std::atomic<bool> started_{false};
    int64_t full_sent_time_ = 0;
    std::unique_ptr<Sync_mgmt_client> mgmt_client_;
    Sync_reporter* reporter_ = nullptr;
    int32_t report_level_ = 1;
    tv_sem* scanner_semaphore_ = nullptr;
    uint32_t next_message_number_ = 1;
    std::atomic<bool> stop_requested_{false};
    uint16_t peer_port_ = 0;
    Snap_journal local_journal_;
    std::atomic<bool> starting_{false};
    bool stopped_ = false;
    int64_t stop_time_ = 0;
    int32_t error_code_ = 0;
    // Set where the peer's request to end, with no error of its own, meets
    // this side with none either.
    bool ended_as_agreed_ = false;
    bool peer_asked_end_ = false;
    std::string error_text_;
    int32_t transport_error_code_ = 0;
    std::string transport_error_text_;
    bool transport_error_pending_ = false;
    std::unique_ptr<Session_error_handler> error_handler_;
    std::atomic<int32_t> condition_{1};
    std::unique_ptr<Sync_symlink_action> symlink_policy_;
    std::unique_ptr<Tavela::Sync::Symlink_filter> symlink_filter_;
    int32_t acl_mode_ = 0;
    int32_t xattr_mode_ = 0;
    uint64_t bytes_dir2_ = 0;
    uint64_t bytes_dir1_ = 0;
    std::string local_dir_;
    std::string remote_path_;
    std::string local_db_dir_;
    // The local folder the session started with and its marks, once its
    // start checked it (not on a storage layer, which has no device and
    // inode). Written before the session's threads start, read-only after.
    Sync_root_marks root_marks_;
    Sync_root_seen root_at_start_;
    bool root_known_ = false;
    Sync_stats* stats_ = nullptr;
    Transfer_progress transfer_progress_;             // the upload and download slots' figures
    std::unique_ptr<Sync_stats_base> stats_adapter_;  // the stages' counters, under this session's key
    tv_lockfile* db_lock_ = nullptr;
    bool algo_initialized_ = false;  // the snapshot database was opened
    bool stopped_during_start_without_error_ = false;
    // A forced mark's error, waiting to be reported outside state_mutex_.
    bool forced_error_pending_ = false;
    int32_t forced_error_code_ = 0;
    std::string forced_error_text_;
    // The lost transport error has been logged once.
    bool transport_error_logged_ = false;

    int32_t overwrite_code_ = 3;
    Tavela::DrexManager::XferParams xfer_params_;
    std::function<int64_t()> clock_micros_;
    std::function<int64_t()> clock_seconds_;
    std::function<void(int ms)> journal_poll_sleep_;
    std::function<int32_t()> transfer_start_;
};
