// The transfer channel: the files a session sends to and fetches from its peer
// travel as Transfer_item objects through long-lived transfer jobs. The
// session's DREX_transport_manager owns one or more DREX_transport objects,
// each with a push job and a pull job and its queues; its strategy (by
// default the DREX_transport_size_strategy) spreads the files over the
// transports by size. The channel also makes the names under which a file
// lands on the receiving side and reads such a name back there.
//
// Thread rule: the Consumer's thread calls Accept, Add, Hand_over_batch,
// Get, Pending_results and Set_waiter; the session's thread calls Start and
// Stop; the transfer manager's handler thread calls a transport's callback,
// with the manager's job mutex held, so the callback never calls the
// manager; the management client's thread calls Process_host_message. The
// manager's strategy mutex is held for the whole of Accept, Add,
// Hand_over_batch and Set_strategy; its transports mutex for Get, Pending_results, Set_waiter,
// Start, Stop, Process_host_message and for adding a transport. A
// transport's queue mutex guards its three queues and is never held while a
// file is compressed or handed to its job; its state mutex guards the job
// requests and states. Lock order: strategy mutex, then queue mutex;
// transports mutex, then queue mutex or state mutex; never the other way.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "DrexJob.h"
#include "DrexManager.h"
#include "event_item.h"
#include "mgmt_reader.h"
#include "tvplatform/tv_path.h"
#include "tvplatform/tv_sem.h"
#include "xfer_file_report.h"

class File_report_data;
class OS_file_system;
class Sync_logger;
class Sync_reporter;
class Sync_session_base;
class Sync_stats_base;

// Results of the channel (0 is success).
constexpr int32_t XFER_ERR_NOT_ITEM = 0xB000;       // not a Transfer_item
constexpr int32_t XFER_ERR_NO_RECORD = 0xB004;      // a shortened name carries no record id
constexpr int32_t XFER_ERR_BAD_REPLY = 0xB004;      // a management reply cannot be read or acted on
constexpr int32_t XFER_ERR_COMPRESS = 0xB009;       // a file cannot be compressed
constexpr int32_t XFER_ERR_CACHE_LIST = 0xB009;     // the local cache cannot be listed
constexpr int32_t XFER_ERR_CACHE_DIR = 0xB010;      // the local cache cannot be created
constexpr int32_t XFER_ERR_CANCELLED = 0xB012;      // the management port cancelled the session
constexpr int32_t XFER_ERR_NO_RESULT = 0xB024;      // no finished item in any transport
constexpr int32_t XFER_ERR_LAUNCH = 0xB02C;         // a job cannot be launched
constexpr int32_t XFER_ERR_STOP_JOB = 0xB02D;       // a job cannot be stopped
constexpr int32_t XFER_ERR_ADD_FILE = 0xB02E;       // the job refused the file
constexpr int32_t XFER_ERR_SESSION = 0xB02F;        // a transfer session failed
constexpr int32_t XFER_ERR_START_TIMEOUT = 0xB030;  // the sessions did not start in time
constexpr int32_t XFER_ERR_STOPPING = 0xB031;       // the transport is stopping
constexpr int32_t XFER_ERR_BAD_NAME = 22;           // a received name cannot be read back
constexpr int32_t XFER_ERR_ALREADY_QUEUED = 183;    // the rev is queued in that direction
constexpr int32_t XFER_ERR_NO_ITEM_HERE = 10035;    // this transport has no finished item
constexpr int32_t XFER_ITEM_PLACE = 8;              // the place of a Transfer_item
constexpr size_t XFER_CACHE_NAME_PATH_MAX = 100;    // bytes of relpath kept in a cache name
constexpr size_t XFER_NAME_MAX = TV_PATH_MAX - 1;   // bytes of a name made valid UTF-8
constexpr int XFER_PUSH = 1;
constexpr int XFER_PULL = 2;
// What the channel last asked of a direction's job.
constexpr int XFER_REQUEST_NONE = 1;
constexpr int XFER_REQUEST_START = 2;
constexpr int XFER_REQUEST_STOP = 3;
// What a direction's job last reported.
constexpr int XFER_STATE_CONNECTING = 1;
constexpr int XFER_STATE_RUNNING = 2;
constexpr int XFER_STATE_ERROR = 3;
constexpr int XFER_STATE_STOPPED = 4;
// The start wait is the configured time-out and this much more; the stop
// wait is fixed.
constexpr long XFER_START_GRACE_MS = 999;
constexpr long XFER_STOP_WAIT_MS = 3999;
// A file the transfer program finished completely.
constexpr int32_t XFER_FILE_COMPLETE = 3;

// One file to transfer.
class Transfer_item : public Event_item {
public:
    Transfer_item(int64_t srcrecid_, int64_t dstrecid_, int64_t rev_, int64_t cmtver_, int64_t pcmtver_,
                  const std::string& relpath_, const std::string& fullpath_, int64_t size_);

    // "[srcrecid=..,dstrecid=..,rev=..,relpath=..,fullpath=..,cachepath=..,
    // cmtver=..,pcmtver=..,size=..,ferr=..,err=..]".
    void Dump(std::ostream& out) const override;

    int64_t srcrecid;
    int64_t dstrecid;
    int64_t rev;  // the key of the transport's queues
    int64_t cmtver;
    int64_t pcmtver;
    std::string relpath;
    std::string fullpath;
    std::string cachepath;  // the copy in the local cache, filled by the channel
    int64_t size;
    uint32_t ferr = 0;  // file-level error of the transfer
    uint32_t err = 0;
};

// What every transport copies of the session's set-up.
struct DREX_transport_options {
    std::string name;  // the pair name
    bool initiator = false;
    bool push_enabled = false;  // the direction is not "pull"
    bool pull_enabled = false;  // the direction is not "push"
};

class DREX_transport;

// Everything a transport needs of its session; owned by the manager.
struct DREX_transport_params {
    // Makes transport number transports_made, then counts it.
    DREX_transport* Create_transport();

    std::string logger_name;      // "Xfer/<session number>"
    std::string init_session_id;  // the initiator's session identifier
    std::string session_id2;      // goes into the file reports
    Sync_session_base* session = nullptr;
    Sync_reporter* reporter = nullptr;      // may be null
    Sync_stats_base* stats = nullptr;       // may be null
    OS_file_system* file_system = nullptr;  // the session's; null: compressed copies keep their own metadata
    std::string host_ip, user, pass;
    std::vector<std::string> privatekeypath;
    std::string remote_dir, local_dir, remote_cache_dir, local_cache_dir;
    // Empty when received names are plain paths; otherwise the docroot's
    // path prefix that a received URL's path begins with.
    std::string docroot_prefix;
    // The path of a record of this side's snapshot: 0 or the lookup's code.
    std::function<int(uint64_t record_id, std::string& path)> path_of_local_record;
    Tavela::DrexManager::XferParams job_template;
    DREX_transport_options options;
    int32_t transports_made = 0;

    // What the channel tells its session beyond Sync_session_base. Each may
    // stay empty: nothing is counted or told then.
    // A file transfer report of the given event; the callee takes it over.
    // Empty: the report goes straight to the reporter.
    std::function<void(int32_t event, File_report_data* report)> update_transfer_counters;
    // A transfer session failed while the channel was not stopping.
    std::function<void(int32_t code, const std::string& text)> notify_transport_error;
    // One file of this side's queues ended: done, or failed.
    std::function<void(bool failed)> count_xfer_file;
    // The peer's management port, for Start without arguments.
    uint16_t peer_mgmt_port = 0;
    // The start wait before its grace; negative: the configured
    // transfer start time-out.
    int32_t start_timeout_ms = -1;
};

// One transfer session: a push job, a pull job and their queues.
class DREX_transport : public Event_item_container {
public:
    DREX_transport(const DREX_transport_params& params, int32_t index);
    // Removes the callback from the transfer manager and deletes every item
    // still queued.
    ~DREX_transport() override;

    // On the initiator queues the item for sending; elsewhere deletes it and
    // gives 0.
    [[nodiscard]] int Add(Event_item* item) override;
    // The oldest finished item: 0, or XFER_ERR_NO_ITEM_HERE when none.
    [[nodiscard]] virtual int Get(Event_item** out);
    // Get under the base's name (XFER_ERR_NO_ITEM_HERE when empty).
    [[nodiscard]] int Get_next(Event_item** out) override { return Get(out); }
    // Hands the item to the job of the direction and queues it: 0, or the
    // failure with the item left with the caller.
    [[nodiscard]] virtual int Add_item(Event_item* item, int direction);
    // Add_item for each item in order, the files of one call handed to the
    // job of the direction in one write; rcs gets each item's result.
    void Add_items(const std::vector<Event_item*>& items, int direction, std::vector<int>& rcs);
    // Accept (fetch) or Add for each item, as one batch; rcs gets each
    // item's result.
    virtual void Hand_over_batch(const std::vector<Event_item*>& items, bool fetch, std::vector<int>& rcs);
    // On the initiator queues the item for fetching; elsewhere deletes it and
    // gives 0.
    [[nodiscard]] virtual int Accept(Event_item* item);
    virtual size_t Push_queue_length();
    virtual size_t Pull_queue_length();
    virtual size_t Result_count();

    // Puts the file's paths at the end of batch (compressing a pushed file
    // first when asked): 0, or the failure with nothing added.
    [[nodiscard]] int Start_file(Transfer_item* item, int direction,
                                 std::vector<Tavela::DrexManager::SourcePath>& batch);
    // The name the file is written under on the receiving side.
    std::string Make_cache_name(const Transfer_item& item, bool is_pull, const std::string& tag) const;
    // The name of a file of record srcrecid sent to record dstrecid as
    // transfer rev; tag "n" plain, "z" compressed. Without a cache on the
    // receiving side the name is the path itself.
    static std::string Cache_name(uint64_t src, uint64_t dst, uint64_t rev, const std::string& tag,
                                  const std::string& relpath, bool receiver_has_cache);
    // Reads a name made by Cache_name back, without the cache folder and its
    // leading "/": 0, or XFER_ERR_BAD_NAME. relpath comes back with its "/".
    static int Split_cache_name(const std::string& name, uint64_t& src, uint64_t& dst, uint64_t& rev, std::string& tag,
                                std::string& relpath);
    // The transfer program's extra options of a transport.
    static std::string Extra_options(bool initiator, uint16_t peer_port, bool atime, bool mtime, bool ctime,
                                     const std::string& fingerprint);

    // Reads a received file's name back: 0, XFER_ERR_BAD_NAME, or for a
    // name that cannot be resolved through its record XFER_ERR_NO_RECORD or
    // the lookup's code.
    int Parse_file_name(const std::string& name, std::string& relpath, uint64_t& src, uint64_t& dst, uint64_t& rev,
                        std::string& tag);
    // The record's path remembered for a name, or a fresh look-up (kept
    // for the name's next asking when it succeeds): the look-up's code.
    [[nodiscard]] int Path_of_record(const std::string& name, uint64_t record_id, std::string& path);
    void Forget_path(const std::string& name);
    // The local path of a reported name: 0, or the failure.
    [[nodiscard]] int Name_to_path(const std::string& name, std::string& path);

    // --- jobs (launch, wait, stop) ---
    // Asks for the sessions of the enabled directions and launches their
    // jobs (on the initiator), without waiting for their start: 0 or the
    // launch's failure (the jobs are then stopped). The next Start_sessions
    // only waits.
    [[nodiscard]] int Launch_sessions();
    // Launch_sessions, unless it ran since the last start, then waits until
    // the sessions report their start: 0, the launch's failure, or
    // XFER_ERR_START_TIMEOUT (the jobs are then stopped).
    [[nodiscard]] int Start_sessions();
    // Launches the persistent job of a direction on the initiator; a job
    // already connecting or running only posts the start semaphore. 0 or
    // XFER_ERR_LAUNCH.
    [[nodiscard]] int Launch_session(int direction);
    // Stops the active jobs, waits at most XFER_STOP_WAIT_MS for their stop
    // and removes them from the transfer manager; always 0.
    int Stop_drex_sessions();
    // Asks the job of a direction to stop (initiator only): 0 or
    // XFER_ERR_STOP_JOB.
    [[nodiscard]] int Stop_job(int direction);
    // Empties the local cache folder but for the snapshot database ("snap.db"
    // and its companions) and the synced folder's marks, when the local
    // cache is on: 0 or XFER_ERR_CACHE_LIST.
    [[nodiscard]] int Clean_cache_dir();
    // Append to the extra options.
    void Add_remote_command(uint16_t port);
    void Add_preserve_options(bool atime, bool mtime, bool ctime);
    void Add_host_key_check(const std::string& fingerprint);

    // --- events of the jobs (the transfer manager's handler thread) ---
    // Every event of every job of the transfer manager. Only events with
    // this transport's cookie and of this side's role are handled. Runs
    // under the manager's job mutex: never calls the manager.
    void Drex_mgr_callback(int event, const Tavela::DrexManager::JobStats& job,
                           const Tavela::DrexManager::FileStats& file);
    void Process_push_event(int event, const Tavela::DrexManager::JobStats& job,
                            const Tavela::DrexManager::FileStats& file);
    void Process_pull_event(int event, const Tavela::DrexManager::JobStats& job,
                            const Tavela::DrexManager::FileStats& file);
    // The report of a file event, or null when a received name cannot be
    // read back.
    std::unique_ptr<Xfer_file_report> Make_file_report(const Tavela::DrexManager::FileStats& file,
                                                       const Tavela::DrexManager::JobStats& job, bool is_pull);
    // Take the first item (in rev order) whose fullpath is the reported
    // name's path, or whose cachepath is the reported name, out of a queue;
    // null when none. length: the queue's new length.
    Transfer_item* Take_by_full_path(int direction, const std::string& name, size_t& length);
    Transfer_item* Take_by_cache_path(int direction, const std::string& name, size_t& length);
    // The item of rev in a queue (left there), or null.
    Transfer_item* Find_by_rev(int direction, int64_t rev);
    // Management replies about this transport's jobs: RATE changes the
    // rate of the push job (push set) or of the pull job through the
    // transfer manager; CANCEL ends the session. 0, or XFER_ERR_BAD_REPLY
    // for a reply that cannot be read or acted on.
    [[nodiscard]] int Process_host_messages(const char* text, size_t length, bool push);

    // The job states and requests of a direction (under the state mutex).
    int State(int direction);
    int Request(int direction);
    // The job id of a direction (a copy, under the state mutex).
    std::string Job_id(int direction);

    // Refuses every new file from now on.
    void Set_stopping();

    int32_t Index() const { return index_; }
    const std::string& Cookie() const { return cookie_; }
    const std::string& Extra_option_text() const { return extra_options_; }
    const std::string& Remote_dir() const { return remote_dir_; }
    const std::string& Local_dir() const { return local_dir_; }
    const std::string& Remote_cache_dir() const { return remote_cache_dir_; }
    const std::string& Local_cache_dir() const { return local_cache_dir_; }
    const Tavela::DrexManager::XferParams& Job_template() const { return job_template_; }
    const Tavela::DrexManager::LocationImpl& Local_endpoint() const { return local_; }
    const Tavela::DrexManager::LocationImpl& Remote_endpoint() const { return remote_; }
    Sync_logger* Logger() const { return logger_.get(); }

    // The job ids of the two directions (empty when none); under the state
    // mutex (Job_id reads them).
    std::string push_jid;
    std::string pull_jid;

private:
    std::map<int64_t, Transfer_item*>& Queue(int direction) { return direction == XFER_PULL ? pull_q_ : push_q_; }
    std::string& Jid(int direction) { return direction == XFER_PULL ? pull_jid : push_jid; }
    int& State_of(int direction) { return direction == XFER_PULL ? pull_state_ : push_state_; }
    int& Request_of(int direction) { return direction == XFER_PULL ? pull_request_ : push_request_; }
    // The session events shared by both directions: true when handled.
    bool Process_session_event(int event, int direction, const Tavela::DrexManager::JobStats& job,
                               const Tavela::DrexManager::FileStats& file);
    // A file report of the event to the session (or the reporter).
    void Report_file(int32_t type, const Tavela::DrexManager::FileStats& file, const Tavela::DrexManager::JobStats& job,
                     bool is_pull);
    void Push_file_end(int event, const Tavela::DrexManager::JobStats& job, const Tavela::DrexManager::FileStats& file);
    void Pull_file_end(int event, const Tavela::DrexManager::JobStats& job, const Tavela::DrexManager::FileStats& file);
    Transfer_item* Take_if(int direction, size_t& length, const std::function<bool(const Transfer_item&)>& match);
    // An item went into (added) or out of a queue: the queue's length and
    // the bytes of its files to the statistics; called under queue_mutex_,
    // like every change of the queue, so that the last figures are the true
    // ones.
    void Publish_queue_change(int direction, const Transfer_item& item, bool added);
    std::string Session_param(const std::string& key) const;
    // dir and name with exactly one "/" between them; an empty dir gives the
    // name with its leading "/".
    static std::string Join_path(const std::string& dir, const std::string& name);
    // Puts the item in the queue of the direction: 0, or the refusal.
    [[nodiscard]] int Enqueue(Transfer_item* titem, int direction);
    // Takes a failed item (rc) out of its queue again: rc, or 0 when the end
    // of its transfer took it already.
    [[nodiscard]] int Unqueue(Transfer_item* titem, int direction, int rc);
    // Hands the batch to the job of the direction; marks every path handed
    // over or failed.
    void Send_batch(int direction, std::vector<Tavela::DrexManager::SourcePath>& batch);
    [[nodiscard]] int Compress_for_push(Transfer_item* item, std::string& name);
    void Copy_metadata(const std::string& source, const std::string& copy);

    int32_t index_;
    std::string cookie_;
    std::unique_ptr<Sync_logger> logger_;
    Tavela::DrexManager::LocationImpl local_;
    Tavela::DrexManager::LocationImpl remote_;
    std::string remote_dir_, local_dir_, remote_cache_dir_, local_cache_dir_;
    bool remote_cache_ = false;  // "remote-cache" is "1"
    bool local_cache_ = false;   // "local-cache" is "1"
    std::string docroot_prefix_;
    std::function<int(uint64_t, std::string&)> path_of_local_record_;
    // The record paths of the files being received, by transfer name: a
    // file's start, its end and their reports look its record up once.
    // Forgotten at the file's end; under resolved_mutex_.
    static constexpr size_t kResolvedPathsMax = 4096;
    std::mutex resolved_mutex_;
    std::unordered_map<std::string, std::string> resolved_paths_;
    Tavela::DrexManager::XferParams job_template_;
    DREX_transport_options options_;
    std::string extra_options_;

    std::mutex queue_mutex_;
    std::map<int64_t, Transfer_item*> push_q_;
    std::map<int64_t, Transfer_item*> pull_q_;
    uint64_t push_q_bytes_ = 0;  // the sizes of push_q_'s files, under queue_mutex_
    uint64_t pull_q_bytes_ = 0;
    std::deque<Transfer_item*> results_;
    bool stopping_ = false;  // under queue_mutex_

    // Job state: under state_mutex_.
    std::mutex state_mutex_;
    std::string transfer_host_;
    uint64_t push_rate_cap_ = 0;
    uint64_t pull_rate_cap_ = 0;
    int push_request_ = 1;  // 1 nothing asked, 2 start asked, 3 stop asked
    int pull_request_ = 1;
    int push_state_ = 4;  // 1 connecting, 2 running, 3 error, 4 stopped
    int pull_state_ = 4;
    tv_sem start_sem_;
    tv_sem stop_sem_;

    Sync_session_base* session_;
    Sync_reporter* reporter_;
    Sync_stats_base* stats_;
    OS_file_system* file_system_;
    std::string init_session_id_;
    std::string session_id2_;
    std::function<void(int32_t, File_report_data*)> update_transfer_counters_;
    std::function<void(int32_t, const std::string&)> notify_transport_error_;
    std::function<void(bool)> count_xfer_file_;
    int32_t start_timeout_ms_;
    Tavela::DrexManager::ManagerImpl* drex_;
    Tavela::DrexManager::CallbackFunctor<DREX_transport> callback_;
    // Between Launch_sessions and the Start_sessions that waits: the starts
    // the wait counts. Both run on the starting thread (or one after the
    // other on two).
    bool launched_ = false;
    int awaited_starts_ = 0;
};

// The session's transfer channel.
class DREX_transport_manager {
public:
    // Picks the transport of a file.
    class Strategy {
    public:
        virtual ~Strategy() = default;
        virtual DREX_transport* Choose(const Transfer_item& item) = 0;
    };

    // name: the session's number in decimal.
    DREX_transport_manager(const std::string& name, DREX_transport_params* params);
    ~DREX_transport_manager();
    DREX_transport_manager(const DREX_transport_manager&) = delete;
    DREX_transport_manager& operator=(const DREX_transport_manager&) = delete;

    // Takes the strategy over and deletes the previous one.
    void Set_strategy(Strategy* strategy);
    // Fetches (Accept) or sends (Add) a file through the chosen transport.
    [[nodiscard]] int Accept(Event_item* item);
    [[nodiscard]] int Add(Event_item* item);
    // Accept (fetch) or Add for each item; each transport takes its share
    // as one batch. rcs gets each item's result; a failed item stays with
    // the caller.
    void Hand_over_batch(const std::vector<Event_item*>& items, bool fetch, std::vector<int>& rcs);
    // The first finished item of any transport: 0, or XFER_ERR_NO_RESULT.
    [[nodiscard]] int Get(Event_item** out);
    size_t Pending_results();
    void Set_waiter(tv_mutex* mutex, tv_cond* condition, bool* running);
    // Starts every transport's jobs in the set's order: on the initiator
    // each transport's extra options get the remote command with the peer's
    // management port, the preserve options and the host key check; the
    // local cache is cleaned; then the sessions are started. 0, or the
    // first transport's failure (the later ones are not started).
    [[nodiscard]] int Start(bool initiator, uint16_t peer_port, bool atime, bool mtime, bool ctime,
                            const std::string& fingerprint);
    // The first half of Start, to run while the session does other work:
    // the options, then each transport's Launch_sessions. The Start after it
    // adds no options again, cleans the local cache and only waits. 0, or
    // the first transport's failure.
    [[nodiscard]] int Launch(bool initiator, uint16_t peer_port, bool atime, bool mtime, bool ctime,
                             const std::string& fingerprint);
    // Start with the role of the options, the parameters' peer management
    // port and the session's "preserve_access_time",
    // "preserve_modification_time", "preserve_creation_time" and
    // "hostkeyfp".
    [[nodiscard]] int Start();
    // Every transport refuses new files, stops its jobs and cleans its
    // local cache; always 0.
    [[nodiscard]] int Stop();
    // Management replies about the push (push set) or pull jobs, handed to
    // every transport in the set's order: 0, or the first failure.
    [[nodiscard]] int Process_host_message(const char* text, size_t length, bool push);
    // The same for a push-direction reply.
    [[nodiscard]] int Process_host_message(const std::string& message) {
        return Process_host_message(message.data(), message.size(), true);
    }

    // Makes a transport and adds it to the set (under the transports mutex).
    DREX_transport* Create_transport();
    // Adds a transport made elsewhere (a stand-in) to the set, which owns it
    // from now on.
    DREX_transport* Adopt_transport(std::unique_ptr<DREX_transport> transport);
    size_t Transport_count();
    // The transports in the set's order.
    std::vector<DREX_transport*> Transports();
    DREX_transport_params& Params() { return *params_; }

private:
    [[nodiscard]] int Hand_over(Event_item* item, bool fetch);
    static void Add_options(DREX_transport& transport, uint16_t peer_port, bool atime, bool mtime, bool ctime,
                            const std::string& fingerprint);

    std::unique_ptr<Sync_logger> logger_;
    std::unique_ptr<DREX_transport_params> params_;
    std::unique_ptr<Strategy> strategy_;
    std::set<DREX_transport*> transports_;  // owned; ordered by address
    std::mutex strategy_mutex_;
    std::mutex transports_mutex_;
    bool launched_ = false;  // Launch ran since the last Start (transports mutex)
};

// Spreads files over pools of transports by file size.
class DREX_transport_size_strategy : public DREX_transport_manager::Strategy {
public:
    struct Pool_member {
        DREX_transport* transport;  // the manager's
        int id;
        uint64_t assigned = 0;  // bytes given so far; never reduced
    };
    struct By_address {
        bool operator()(const Pool_member* a, const Pool_member* b) const { return a < b; }
    };
    using Pool = std::set<Pool_member*, By_address>;

    // transfer_threads: entries "N" (N transports for any size) or "N:S" (N
    // transports for files of at most S bytes); an S of 0 or less makes
    // nothing. The pool for any size gets one transport when no entry
    // filled it.
    DREX_transport_size_strategy(DREX_transport_manager* manager, const std::vector<std::string>& transfer_threads);
    ~DREX_transport_size_strategy() override;
    DREX_transport_size_strategy(const DREX_transport_size_strategy&) = delete;
    DREX_transport_size_strategy& operator=(const DREX_transport_size_strategy&) = delete;

    DREX_transport* Choose(const Transfer_item& item) override;

    const std::map<int64_t, Pool>& Size_pools() const { return size_pools_; }
    const Pool& Rest_pool() const { return rest_; }
    // "{[id=0,s=10],[id=1,s=0]}".
    static std::string Pool_text(const Pool& pool);

private:
    void Add_member(Pool& pool);
    static Pool_member* Pick(const Pool& pool);

    DREX_transport_manager* manager_;
    std::unique_ptr<Sync_logger> logger_;
    std::map<int64_t, Pool> size_pools_;
    Pool rest_;
    int next_id_ = 0;
};
