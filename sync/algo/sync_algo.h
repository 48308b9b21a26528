// The per-pair state machine of a sync session: Sync_algo holds the pair's
// snapshot view and settings, and each of its handlers moves one snapshot
// record on, for a local change or for a message of the peer, and tells the
// Consumer what to do next through an Algo_followup. Also the actions,
// status codes and report codes of the algorithm.
//
// Thread rule: the object has no lock of its own for its fields; every
// caller holds Mutex() for the whole call (the Consumer around a handler,
// the scanner around an entry, a cool-off item around its settle test).
// Start_scan, Is_dir_unchanged and the subtree Act_on_scan_done run on the
// scanner's thread without it and touch only the scan flags and the
// snapshot view. Initialize runs before any of those threads starts. The
// scanner takes Mutex() through Precedence() (a Lock_precedence::Hold) and
// the Consumer lets it go first before each turn and between its steps.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "lock_precedence.h"
#include "os_file_system.h"
#include "snap_file_system.h"
#include "sync_logger.h"
#include "sync_types.h"
#include "tvplatform/tv_file.h"
#include "tvplatform/tv_mutex.h"

class Candidate_item;
class Error_handler;
class File_report_data;
class Sync_session_base;
class Update_item;
class Meta_req_update_item;
class Cont_req_update_item;
class Cancel_req_update_item;
class Transfer_item;
class Meta_resp_update_item;
class Cont_resp_update_item;
class Result_update_item;
struct tv_db_ctx;
struct tv_list;

// Followup actions (bits).
constexpr uint32_t SA_NOP = 0;
constexpr uint32_t SA_CANCEL = 1;
constexpr uint32_t SA_PROCEED = 2;
constexpr uint32_t SA_COOLOFF = 4;
constexpr uint32_t SA_POSTPONE = 8;

// Status codes of the algorithm; one code keeps one meaning throughout.
constexpr int32_t ALGO_ERR_INVALID = 0xB000;        // 45056 no decision or invalid argument
constexpr int32_t ALGO_ERR_UNRESOLVED = 0xB004;     // 45060 a path or record cannot be resolved
constexpr int32_t ALGO_ERR_IN_CANDIDATE = 0xB007;   // 45063 a record is still a candidate
constexpr int32_t ALGO_ERR_NOT_FOUND = 0xB009;      // 45065 not found
constexpr int32_t ALGO_ERR_CHILD_CHANGED = 0xB00F;  // 45071 a descendant file changed
constexpr int32_t ALGO_ERR_FILE_MISSING = 0xB010;   // 45072 a needed file is missing or cannot be replaced
constexpr int32_t ALGO_ERR_WRONG_CONTEXT = 0xB011;  // 45073 wrong context
constexpr int32_t ALGO_ERR_MISMATCH = 0xB016;       // 45078 mismatch or database failure
constexpr int32_t ALGO_ERR_LINGERING = 0xB01B;      // 45083 pending records left in a loaded snapshot
constexpr int32_t ALGO_ERR_INCONSISTENT = 0xB023;   // 45091 inconsistent record
constexpr int32_t ALGO_ERR_EXCLUDED = 0xB028;       // 45096 excluded

// What a dedup attempt settled: the file was made from a local copy, the
// peer must send it after all, or another name of the same peer file is
// still arriving and the item waits.
constexpr int32_t DEDUP_DONE = 0;
constexpr int32_t DEDUP_TRANSFER = 2;
constexpr int32_t DEDUP_POSTPONE = 4;

// Codes of a file result report.
constexpr int32_t REPORT_SYNCD = 0;
constexpr int32_t REPORT_DELETED = 1;
constexpr int32_t REPORT_DEDUPED = 2;
constexpr int32_t REPORT_EXISTING = 3;
constexpr int32_t REPORT_SKIPPED = 4;
constexpr int32_t REPORT_CONFLICT = 6;
constexpr int32_t REPORT_ERROR = 7;
constexpr int32_t REPORT_POTCONFL = 8;

// Operation bits of the file-lock check.
constexpr int32_t FILELOCK_OP_LOCAL_CHANGE = 2;
constexpr int32_t FILELOCK_OP_PEER_CREATE = 4;
constexpr int32_t FILELOCK_OP_PEER_REMOVE = 8;

// Test-point numbers of the handlers.
enum Sync_algo_step : uint32_t {
    STEP_PEER_RESP_META_SYNCD_EXIT = 0,
    STEP_PEER_RESP_CONT_SYNCD_EXIT = 1,
    STEP_PEER_RESULT_XFER_OK_EXIT = 2,
    STEP_SCANNED_PATH = 3,
    STEP_LOCL_NEW_NODE = 4,
    STEP_LOCL_MOD_NODE = 5,
    STEP_LOCL_MV_NODE = 6,
    STEP_LOCL_DEL_NODE = 7,
    STEP_LOCL_SCF_NODE = 8,
    STEP_CKSUM_COMPLETE = 9,
    STEP_PEER_REQ_META_CREATE = 10,
    STEP_PEER_REQ_META_UPDATE = 11,
    STEP_PEER_REQ_META_RM = 12,
    STEP_PEER_REQ_CONT = 13,
    STEP_PEER_RESP_META_CREATE = 14,
    STEP_PEER_RESP_META_SYNCD = 15,
    STEP_PEER_RESP_CONT_SYNCD = 16,
    STEP_PEER_RESP_CONT_XFER = 17,
    STEP_PEER_RESULT_XFER_OK = 18,
    STEP_XFER_COMPLETE = 19,
    STEP_LOCL_METACHANGE_NODE = 20,
};

// What a handler tells the Consumer to do. Destroying it frees its values
// but neither cooloff_element nor the nodes of cooloff_children: the
// Consumer hands each on or releases it.
struct Algo_followup {
    uint32_t action = SA_NOP;
    uint64_t recid = 0;
    uint64_t peer_recid = 0;
    Sync_meta old_meta;
    Sync_content old_cont;
    Xattrs_ref old_xattrs;
    Sync_meta new_meta;
    Sync_content new_cont;
    Xattrs_ref new_xattrs;
    Sync_meta resp_meta;
    OS_file_system_node* cooloff_element = nullptr;
    int32_t msg_flag = 0;
    int32_t resp_flag = 0;
    uint64_t resp_rq_no = 0;
    std::vector<std::string> rescan_paths;
    std::deque<OS_file_system_node*> cooloff_children;
    uint8_t deduped = 0;
    uint64_t nodeid = 0;
};

// Writes the bits: "SA_NOP " when none is set, else "SA_CANCEL ",
// "SA_PROCEED ", "SA_COOLOFF " for each set bit in that order (8 writes
// nothing).
std::ostream& Print_sync_action(std::ostream& out, uint32_t action);

// Where the algorithm's file results go: the session counts them and
// queues the report. The session implements it; tests record.
class Sync_result_sink {
public:
    virtual ~Sync_result_sink() = default;
    // Counts a result code other than 0 with the content's size.
    virtual void Count_sync_result(int32_t code, uint64_t size) = 0;
    // Takes the report (allocated with new) for the reporter; event is
    // SYNC_EVENT_FILE_SYNC_RESULT.
    virtual void Update_transfer_counters(int32_t event, File_report_data* report) = 0;
};

// A sink that keeps what it is given, in order, until Hand_on gives it to the
// target; what was never handed on is freed with it.
class Held_results : public Sync_result_sink {
public:
    explicit Held_results(Sync_result_sink* target) : target_(target) {}
    ~Held_results() override;
    Held_results(const Held_results&) = delete;
    Held_results& operator=(const Held_results&) = delete;

    void Count_sync_result(int32_t code, uint64_t size) override;
    void Update_transfer_counters(int32_t event, File_report_data* report) override;
    void Hand_on();
    Sync_result_sink* Target() const { return target_; }

private:
    struct Entry {
        int32_t code_or_event;
        uint64_t size;
        File_report_data* report;  // none: a counted result code
    };
    Sync_result_sink* target_;
    std::vector<Entry> entries_;
};

// The report path: a when not empty, else b when not empty, else
// "<uninitialized path>".
const std::string& Report_path(const std::string& a, const std::string& b);
// The last path component ends with suffix and is longer than it
// (case-sensitive).
bool Path_has_suffix(const std::string& path, const std::string& suffix);
// "{"state":"<state>","reason":"<reason>"}" with both texts JSON-escaped.
std::string Message_state_reason(const std::string& state, const std::string& reason);
// "{"errmsg":"<text>"}" with the text JSON-escaped.
std::string Message_errmsg(const std::string& text);
// Error line for a journal entry the replay cannot apply.
void Log_journal_patch_error(Sync_logger* logger, const Sdr& record, const Snap_journal_entry& entry);

// --- scans and record recovery: text and error-code helpers ---
// A peer request that names no record (both ids 0).
constexpr int32_t ALGO_ERR_NO_RECORD = 0xB00D;  // 45069
// Field n (from 0) of text split at every separator into out; false when
// the text has fewer than n separators. The last field runs to the end.
bool Text_field(std::string& out, const std::string& text, const std::string& separator, size_t n);
// Text_field succeeded and the field equals value exactly.
bool Text_field_equals(const std::string& text, const std::string& separator, size_t n, const std::string& value);
// A failed move worth another try: the runtime's codes for access denied
// (5), sharing and lock violations (32, 33) and a target that exists (80,
// 183).
bool Move_error_retryable(int32_t code);
// A failed delete that may pass later: not ready (21), sharing and lock
// violations (32, 33), network busy (54).
bool Delete_error_transient(int32_t code);
// Whether a local file's content differs from what a record knows of it:
// another size or mtime, or, where both carry a checksum, another checksum.
bool Content_changed(const Sync_content& known, uint64_t size, int64_t mtime, const std::string& checksum);
// Whether another side's new content is the content here: size and checksum
// agree and, with no checksum kept (the texts are then empty or stand-ins of
// the size), the modification time too.
bool Same_new_content(const Sync_content& here, const Sync_content& other);
// What the file system shows of a node's content, its time to the
// nanosecond.
Sync_content Node_content(const OS_file_system_node& node);
// Whether a local file is no longer what its record last saw there: another
// size or another time, the nanoseconds included where the record kept them.
bool Changed_since_recorded(const Sync_content& recorded, const OS_file_system_node& node);
// --- end of scans and record recovery helpers ---

// Everything a session hands its algorithm when it builds it.
struct Sync_algo_setup {
    std::string pair_name;
    // The session's snapshot metadata record (pair name, directories, host,
    // direction, checksum type).
    Sync_pair_identity identity;
    std::string local_dir;     // the pair's local folder, absolute
    std::string remote_dir;    // the peer's folder
    std::string local_db_dir;  // where the snapshot database lives
    OS_file_system* fs = nullptr;
    OS_fs_provider provider;  // the storage provider of the local docroot
    bool initiator = true;
    bool continuous = false;
    bool watch_service_changes = false;
    bool no_scan_dir_rename = false;
    bool scan_file_rename = false;
    bool assume_no_mods = false;
    // Whether a change monitor exists and answers that it needs no full scan.
    bool monitor_needs_no_scan = false;
    Sync_session_base* session = nullptr;
    Sync_result_sink* results = nullptr;
    tv_list* filter_list = nullptr;
    int32_t overwrite_policy = 3;  // 0 always, 1 never, 2 older, 3 conflict
    std::string keep_dir;
    Error_handler* error_handler = nullptr;
    int32_t acl_mode = 0;
    int32_t xattr_mode = 0;
    bool delete_delay = false;
    int64_t exclude_dirs_older_than = -1;
    // The three report texts.
    std::string pair_id;
    std::string session_id;
    // Engine instance parameters.
    std::string servermode;
    std::string dbglevel = "0";
    std::string cooloff;
    std::string cooloff_max;
    std::string db_sync_on;
    std::string db_journal_off;
    int32_t db_cache_size = 0;
    uint32_t testflags = 0;
    // The XML configuration's suffixes; none when it does not set them.
    std::unique_ptr<std::string> resume_suffix;
    std::unique_ptr<std::string> partial_file_suffix;
    // The file-lock check: the node database (null: the library's default),
    // whether locks are enabled, the restriction (KIV_DB_LOCK_*) and the
    // identity (kind 1 access key, 2 user; empty text: no check).
    tv_db_ctx* node_db = nullptr;
    bool filelock_enabled = false;
    int32_t filelock_restriction = 0;
    int32_t lock_identity_kind = 0;
    std::string lock_identity;
};

class Sync_algo {
public:
    // The own-removal and own-move entries live this long (milliseconds).
    static constexpr int64_t OWN_CHANGE_EXPIRY_MS = 60000;

    explicit Sync_algo(Sync_algo_setup& setup);
    virtual ~Sync_algo();
    Sync_algo(const Sync_algo&) = delete;
    Sync_algo& operator=(const Sync_algo&) = delete;

    // --- set-up and life ---
    [[nodiscard]] int Initialize(Snap_journal& journal);
    int Start_scan();  // always 0
    [[nodiscard]] int Update_stop_time();
    void Log_counters();
    [[nodiscard]] int Retrieve_not_visited(std::deque<Candidate_item*>& list);
    bool Close_snapshot();
    bool Root_found() const { return root_found_; }

    // The test-point hook: when bit (step mod 32) of mask is set, logs
    // "reached <place>, <action>" and exits (steps 0-2) or pauses.
    static void Dispatch_state(Sync_logger* logger, uint32_t mask, uint32_t step, const char* place);

    // --- scans: the full scan's comparison of one entry, metadata changes
    // and directories that could not be scanned ---
    // Resets the snapshot's scan flags before a full rescan: 0, or
    // ALGO_ERR_WRONG_CONTEXT without a snapshot view.
    [[nodiscard]] int Reset_scan_flags();
    // Compares one entry of a full scan with its record and appends the
    // candidates (from_scan set) to list: 0, ALGO_ERR_EXCLUDED,
    // ALGO_ERR_IN_CANDIDATE (retry once the record's candidate drained),
    // ALGO_ERR_UNRESOLVED, ALGO_ERR_INVALID, ALGO_ERR_WRONG_CONTEXT or
    // ALGO_ERR_MISMATCH. Under the mutex, on the scanner's thread.
    [[nodiscard]] int Process_initial_scanned_path(const std::string& path, const tv_stat* st, const tv_stat* parent_st,
                                                   const std::string& parent_path, std::deque<Candidate_item*>& list);
    // The directory scan's comparison of one entry (the peer side's).
    [[nodiscard]] int Process_scanned_path(const std::string& path, const tv_stat* st, const tv_stat* parent_st,
                                           const std::string& parent_path, std::deque<Candidate_item*>& list);

    // --- virtual for the Consumer's tests ---
    // The local-change handlers, the checksum completion and the deferred
    // deletions that the Consumer calls, virtual so that its tests can
    // script the followups. Each runs under the mutex.
    [[nodiscard]] virtual int Process_locl_new_node(Candidate_item* candidate, Algo_followup& followup,
                                                    Algo_followup& remove_followup);
    [[nodiscard]] virtual int Process_locl_mod_node(Candidate_item* candidate, Algo_followup& followup);
    [[nodiscard]] virtual int Process_locl_del_node(Candidate_item* candidate, Algo_followup& followup);
    [[nodiscard]] virtual int Process_locl_mv_node(Candidate_item* candidate, Algo_followup& followup,
                                                   Algo_followup& remove_followup);
    [[nodiscard]] virtual int Process_locl_metachange_node(Candidate_item* candidate, Algo_followup& followup);
    [[nodiscard]] virtual int Process_locl_scf_node(Candidate_item* candidate, Algo_followup& followup);
    // The reaction to one finished checksum; candidate receives at most one
    // new candidate, which the Consumer then owns.
    [[nodiscard]] virtual int Process_cksum_complete(OS_file_system_node* element, Algo_followup& followup,
                                                     Candidate_item*& candidate);
    [[nodiscard]] virtual int Retrieve_delayed_deletions(std::deque<Candidate_item*>& list);
    // --- end of virtual for the Consumer's tests ---

    // --- peer side handlers ---
    // Each decides what one peer message or finished transfer means for its
    // record, fills the followup and commits; 0, ALGO_ERR_INVALID (0xB000)
    // without an item, 0xB00D when the message does not fit the record, or
    // the failed step's code. Virtual so that the Consumer's tests can script
    // the followups; the Consumer's thread calls them with the mutex held.

    // Content requests and responses, scans and record recovery.
    [[nodiscard]] virtual int Process_peer_req_cont(Cont_req_update_item* item, Algo_followup& followup);
    [[nodiscard]] virtual int Process_peer_req_cancel_err(Cancel_req_update_item* item, Algo_followup& followup);
    [[nodiscard]] virtual int Process_peer_resp_cont_xfer(Cont_resp_update_item* item, Algo_followup& followup);
    [[nodiscard]] virtual int Process_peer_resp_cont_syncd(Cont_resp_update_item* item, Algo_followup& followup);
    [[nodiscard]] virtual int Process_peer_resp_cont_err(Cont_resp_update_item* item, Algo_followup& followup);
    [[nodiscard]] virtual int Process_peer_resp_cont_conf(Cont_resp_update_item* item, Algo_followup& followup);
    // Recreates a missing parent directory from its record, top-down: 0 or
    // an error code (45071 when a file stands in the way).
    [[nodiscard]] int Recreate_parent(uint64_t parent_recid);
    // Content requests: whether any attribute of a received file is kept
    // (times, owner, ACLs or extended attributes), and putting the peer's
    // times, owner and attributes on a file deduplication made here, as
    // far as the session keeps each (failures are logged only).
    bool Preserve_any() const;
    void Restore_deduped_attrs(OS_file_system_node* node, const Sync_meta& peer_meta, const Xattrs_ref& peer_xattrs);
    // The end-of-scan sweep: whether a path the scan did not visit is still
    // there (or cannot be told gone), so that it is no removal.
    bool Still_present(const std::string& path);
    // Whether a notified path without a record is gone from the disk by the
    // time its notice is handled (a path that cannot be told gone is not).
    bool Gone_since_notice(const Candidate_item* candidate);
    // Content responses: the record of a response with the peer's commit
    // versions (null, logged, when there is nothing to act on), and the
    // synchronised and transfer answers, which share their steps.
    Snap_file_system_node* Cont_resp_record(Cont_resp_update_item* item, Algo_followup& f, const char* name,
                                            const char* received);
    [[nodiscard]] int Cont_resp_main(Cont_resp_update_item* item, Algo_followup& f, bool syncd);
    // --- end of content requests and responses ---

    // Transfer results and finished transfers.
    [[nodiscard]] virtual int Process_peer_result_xfer_ok(Result_update_item* item, Algo_followup& followup);
    [[nodiscard]] virtual int Process_peer_result_xfer_err(Result_update_item* item, Algo_followup& followup);
    [[nodiscard]] virtual int Process_peer_result_xfer_conf(Result_update_item* item, Algo_followup& followup);
    [[nodiscard]] virtual int Process_xfer_complete(Transfer_item* item, Algo_followup& followup);
    // Transfer results and finished transfers: the waits of a finished
    // transfer (for a file on cloud storage to show up, before a second
    // attempt at a target another program holds), in milliseconds; tests
    // inject one that does not sleep.
    void Set_sleep(std::function<void(int32_t)> sleep) { sleep_ = std::move(sleep); }
    void Sleep_ms(int32_t ms) const;
    // The session (null in some tests) and the docroot's storage provider.
    Sync_session_base* Session() const { return session_; }
    const OS_fs_provider& Provider() const { return provider_; }
    // --- end of transfer results ---

    // Metadata requests (create, move or update, remove) and responses.
    [[nodiscard]] virtual int Process_peer_req_meta_create(Meta_req_update_item* item, Algo_followup& followup);
    [[nodiscard]] virtual int Process_peer_req_meta_update(Meta_req_update_item* item, Algo_followup& followup);
    [[nodiscard]] virtual int Process_peer_req_meta_rm(Meta_req_update_item* item, Algo_followup& followup);
    [[nodiscard]] virtual int Process_peer_resp_meta_create(Meta_resp_update_item* item, Algo_followup& followup);
    [[nodiscard]] virtual int Process_peer_resp_meta_syncd(Meta_resp_update_item* item, Algo_followup& followup);
    [[nodiscard]] virtual int Process_peer_resp_meta_err(Meta_resp_update_item* item, Algo_followup& followup);
    [[nodiscard]] virtual int Process_peer_resp_meta_conf(Meta_resp_update_item* item, Algo_followup& followup);
    // --- end of metadata requests and responses ---

    // --- metadata requests and responses: shared steps ---
    // 0 when a path the peer names is a pair path that stays inside the
    // local folder (no ".." component, NUL, "\" or drive prefix, checked by
    // Check_contained too), else ALGO_ERR_FILE_MISSING, logged with what.
    // Every peer path is checked before any file-system call.
    [[nodiscard]] int Check_peer_path(const std::string& path, const char* what);
    // Queues the file report that a peer's request admitted a change of the
    // path (SYNC_EVENT_FILE_ADMIT_CANDIDATE).
    void Report_admit_candidate(int32_t change, const std::string& path, uint64_t nodeid, int32_t type, uint64_t size,
                                int64_t mtime);
    // The mode text to apply for a peer's mode text: no set-id or sticky
    // bits and nothing beyond what the local creation mask lets a new node
    // have; a directory's then through the configuration's directory mode.
    std::string Peer_mode_to_apply(const std::string& peer_attrs, bool is_dir);
    // The record a metadata response names, with the response's commit
    // versions and sequence number taken; null (nothing to act on) for an
    // unknown record or a failed look-up. Logs under name.
    Snap_file_system_node* Meta_resp_record(const char* name, Meta_resp_update_item* item);
    // The entry check every peer metadata handler opens with, logged under
    // its name: the followup starts as nothing to do, and an item must be
    // there (else ALGO_ERR_INVALID). A request's arrival is logged.
    int Peer_meta_entry(const char* name, const Update_item* item, Algo_followup& f);
    // The live record a request names by either id: ALGO_ERR_NO_RECORD in rc
    // when it names none, ALGO_ERR_INVALID when it cannot be looked up (both
    // null). The look-up is logged by the id it used when by_kind is set,
    // else under the one "recid".
    Snap_file_system_node* Peer_request_record(const char* name, const Meta_req_update_item& item, bool by_kind,
                                               int& rc);
    // --- end of metadata shared steps ---

    // --- shared decision helpers ---
    int Filter_check(const std::string& path, const tv_stat* st);
    int Filter_check_path(const std::string& path, const tv_stat* st);
    void Figure_overwrite(int policy, uint64_t src, uint64_t dst, std::string& skip, std::string& overwrite);
    void Figure_overwrite_delete(int policy, const std::string& state, std::string& skip, std::string& overwrite);
    [[nodiscard]] int Check_filelock(const Sync_meta& request_meta, Sdr* record, int32_t operation);
    [[nodiscard]] int Check_filelock(const Candidate_item* candidate, int32_t operation);
    [[nodiscard]] int Exclude_dir_older_than(Sdr* record);
    // Called by the scanner without the lock; takes Mutex() itself around
    // its reads and commits, so a caller must not hold it.
    bool Is_dir_unchanged(const std::string& path, const tv_stat* st, std::deque<std::string>& dirs);
    [[nodiscard]] int Act_on_scan_done(std::deque<Candidate_item*>* list, bool first_call);
    int Have_children_changed(Sdr* dir, Node_list* pending);
    // Whether the folder at dir_path holds an entry that is not among the
    // names its records give (known: name to type) or is of another type.
    bool Has_unknown_entries(const std::string& dir_path, const std::map<std::string, int32_t>& known);
    [[nodiscard]] int Find_cksum_OS_node(uint64_t nodeid, uint64_t recid, const std::string& path,
                                         OS_file_system_node*& out);
    bool Find_valid_deferred_cksum_children(const std::string& old_dir, const std::string& new_dir,
                                            std::deque<OS_file_system_node*>& nodes);
    bool Get_recid_from_path(const std::string& path, uint64_t& recid);
    [[nodiscard]] int Delete_record(Sdr* record);
    [[nodiscard]] int Commit_record(uint8_t state_before, Sdr* record);
    [[nodiscard]] int Commit_record_with_journal(uint8_t state_before, Sdr* record, int op, int flag, uint64_t seq_no);
    void Node_to_meta(const OS_file_system_node* node, uint64_t parent_recid, Sync_content& content, Sync_meta& meta);
    std::string Local_path(const std::string& relative_path) const;
    // The algorithm names paths from the pair root with a leading "/" ("/"
    // for the root); the local file system takes them without it ("." for
    // the root). These convert between the two forms.
    static std::string Fs_path(const std::string& path);
    static std::string Algo_path(const std::string& fs_relative_path);
    // The local node of an algorithm path (release it through Fs()).
    OS_file_system_node* Find_os_node(const std::string& path);
    // The same for a step that reads nothing of the node's parent folder:
    // the folder is looked at only for the debug line that shows the node.
    OS_file_system_node* Find_os_node_alone(const std::string& path);
    [[nodiscard]] int Keep_or_delete_node(const std::string& path, int32_t type);
    // 0 when the path lies inside the pair's local folder, else
    // ALGO_ERR_FILE_MISSING (logged with what). Every delete, link, copy and
    // keep checks its path first.
    int Check_contained(const std::string& relative_path, const char* what);
    void Set_state(Sdr* record, uint8_t state);
    // Whether a commit of the record entering SS_CONFLICT marks its
    // directory children too.
    static bool Entering_dir_conflict(uint8_t state_before, const Sdr& record);

    // --- replies to peer requests, deduplication and journal apply ---
    [[nodiscard]] int Helper_reply_ack(Snap_file_system_node* record, OS_file_system_node* item,
                                       Meta_req_update_item* request, Algo_followup& followup);
    [[nodiscard]] int Helper_reply_error(Snap_file_system_node* record, OS_file_system_node* item, Update_item* request,
                                         bool clear_ids, Algo_followup& followup);
    [[nodiscard]] int Helper_reply_syncd_cont(Snap_file_system_node* record, OS_file_system_node* item,
                                              Update_item* request, Algo_followup& followup);
    [[nodiscard]] int Helper_reply_syncd_meta(Snap_file_system_node* record, OS_file_system_node* item,
                                              Meta_req_update_item* request, bool clear_ids, bool journal,
                                              int32_t report_code, Algo_followup& followup);
    // How the records below a folder are offered again: in conflict until
    // the next clean-up drops them, or marked as kept with a folder kept in
    // place whose parent is scanned again, so that this scan offers them.
    enum class Offer_below { After_clean_up, With_kept_folder };
    // Takes the synchronised records below a folder the peer no longer holds
    // out of that state, so that what stays here is offered to it again.
    void Offer_again_below(uint64_t dir_recid, Offer_below how = Offer_below::After_clean_up);
    // A removal or another change of metadata (a move) that the peer
    // answered as an error, the record's wait state before the answer being
    // old: the record, and for a folder what lies below it, goes back to what
    // both sides agreed, so that the next scan finds the change again and
    // asks once more.
    void Take_back_refused_change(Snap_file_system_node* record, uint8_t old);
    // Whether the peer's root attributes are other than the root's here, as
    // far as the session carries them.
    bool Root_attrs_differ(const Sync_meta& here, const Sync_meta& peer) const;
    // Whether this side's root attributes are the pair's: a pushing side's
    // and a two-way initiator's. Only that side compares its root, and only
    // the other side takes the peer's.
    bool Sends_root_attrs() const { return push_ || (bidi_ && !server_mode_); }
    // The outermost of a folder and those above it that are absent here
    // (the folder itself when only it is gone); empty when it is here.
    std::string Outermost_absent_folder(const std::string& dir);
    // A one-way receiver refused a node this side sent because a folder
    // above it is gone there (the answer names it): that folder is offered
    // again whole.
    void Offer_folder_again(const Sync_meta& gone, const std::string& path);
    // Reports this side's removal that the peer answered as taken.
    void Report_removal(const std::string& path, const Sdr& rec);
    // Asks the Consumer for a scan of the directory of a node kept against
    // the peer's removal (its node id in the followup).
    void Rescan_kept_node(const std::string& path, uint64_t parent_nodeid, Algo_followup& followup);
    [[nodiscard]] int Helper_reply_xfer(Snap_file_system_node* record, OS_file_system_node* item,
                                        Cont_req_update_item* request, Algo_followup& followup);
    [[nodiscard]] int Helper_reply_overwrite(Snap_file_system_node* record, OS_file_system_node* item,
                                             Cont_req_update_item* request, Algo_followup& followup);
    [[nodiscard]] int Helper_xfer_dedup(Snap_file_system_node* record, OS_file_system_node*& item,
                                        const Sync_content& requested, const Xattrs_ref& requested_xattrs,
                                        uint64_t peer_nodeid, Algo_followup& followup);
    [[nodiscard]] int Helper_xfer_dedup_cksum(Snap_file_system_node* record, OS_file_system_node*& item,
                                              const Sync_content& requested, Algo_followup& followup);
    [[nodiscard]] int Helper_xfer_hardlink(Snap_file_system_node* record, OS_file_system_node*& item,
                                           const Sync_content& requested, uint64_t peer_nodeid,
                                           Algo_followup& followup);
    [[nodiscard]] int Create_hardlink(Snap_file_system_node* record, OS_file_system_node*& item,
                                      const Sync_content& requested, Algo_followup& followup,
                                      Snap_file_system_node* source);
    [[nodiscard]] int Apply_journal_entry(Snap_file_system_node* record, const Snap_journal_entry& entry);
    // Whether the entry needs nothing of a record with these versions (it
    // is gone, or already holds the entry); logs why, as applying it does.
    bool Journal_entry_settled(const Sdr_versions& record, const Snap_journal_entry& entry);
    [[nodiscard]] int Load_snapshot_state(Snap_journal& journal);
    // Runs between the snapshot's clean-up and its check for records left
    // pending (a test leaves one there: nothing else can once the clean-up
    // has run).
    void Set_after_clean_up(std::function<void(Snap_file_system&)> hook) { after_clean_up_ = std::move(hook); }

    // --- record recovery and reports ---
    [[nodiscard]] int Reuse_embryonic_record(Candidate_item* candidate, Snap_file_system_node* record);
    void Report_sync_result(const std::string& path, uint64_t nodeid, int32_t type, const std::string& state,
                            const Sync_content& content, const std::string& message, int32_t code,
                            int32_t direction = 0);
    // While held, results and reports wait, in order, until Release_results
    // hands them on: the writes of a commit group are reported only once
    // they are committed. Under the mutex.
    void Hold_results();
    void Release_results();
    // A folder this side's scan could not list, under the mutex: the
    // peer's acceptance of its creation is turned into an error on both
    // sides, since what it holds never went.
    void Note_unlisted_folder(const std::string& path) { unlisted_folders_.insert(path); }

    // --- own changes: a local notice that the algorithm's own change
    // caused is discarded once ---
    // Queued only while the continuous-direction flag is set.
    void Note_own_removal(const std::string& path);
    void Note_own_move(const std::string& path);
    // True when a live entry equal to path was queued; that entry is
    // removed. Entries older than OWN_CHANGE_EXPIRY_MS are dropped first.
    bool Take_own_removal(const std::string& path);
    bool Take_own_move(const std::string& path);
    // False, with the session ended, when the local folder is gone, another
    // one or without its mark: a removal read from or made in such a folder
    // is none. Asked before every removal is sent or applied, as a folder
    // can go at any time of a continuous session.
    bool Root_in_place(const char* step);
    // The clock of the expiry, monotonic milliseconds (tests inject one).
    void Set_clock(std::function<int64_t()> clock) { clock_ = std::move(clock); }
    size_t Own_removals_queued() const { return own_removals_.size(); }
    size_t Own_moves_queued() const { return own_moves_.size(); }

    // --- cool-off settle test and checksum completion (each under the mutex) ---
    // Whether a local file waiting in cool-off has settled (or is to be given
    // up, with its file error set); false keeps it in cool-off.
    bool Is_cooled_off(OS_file_system_node* element);
    // The calendar clock of the settle test in seconds (tests inject one):
    // when set, its value stands for the time of the settle test's stat.
    void Set_calendar_clock(std::function<int64_t()> clock) { calendar_clock_ = std::move(clock); }
    // How long an element whose file cannot be found may stay in cool-off
    // in a continuous session when cooloff_max is 0 (seconds).
    static constexpr int64_t LOST_ELEMENT_LIMIT = 3600;

    // --- accessors ---
    tv_mutex* Mutex() { return &mutex_; }
    Lock_precedence& Precedence() { return precedence_; }
    Sync_logger* Logger() { return logger_.get(); }
    Snap_file_system* Snap() { return snap_.get(); }
    OS_file_system* Fs() { return fs_; }
    const std::string& Local_dir() const { return local_dir_; }
    bool Initiator() const { return initiator_; }
    bool Continuous() const { return continuous_; }
    bool Watch_service_changes() const { return watch_service_changes_; }
    bool Trust_paths() const { return trust_paths_; }
    bool Bidi() const { return bidi_; }
    bool Push() const { return push_; }
    bool Server_mode() const { return server_mode_; }
    bool Continuous_direction() const { return continuous_direction_; }
    bool Scan_free() const { return scan_free_; }
    bool Peer_fs() const { return peer_fs_; }
    bool Ignore_delete() const { return ignore_delete_; }
    bool Delete_delay() const { return delete_delay_; }
    bool Remove_after_xfer() const { return remove_after_xfer_; }
    bool Preserve_root_attrs() const { return preserve_root_attrs_; }
    bool Preserve_uid() const { return preserve_uid_; }
    bool Preserve_gid() const { return preserve_gid_; }
    bool Preserve_mtime() const { return preserve_mtime_; }
    bool Preserve_atime() const { return preserve_atime_; }
    bool Preserve_ctime() const { return preserve_ctime_; }
    bool Scan_running() const { return scan_running_; }
    bool Mods_seen() const { return mods_seen_; }
    bool Assume_no_mods() const { return assume_no_mods_; }
    const std::string& Dedup_mode() const { return dedup_; }
    int32_t Overwrite_policy() const { return overwrite_policy_; }
    int64_t Exclude_threshold() const { return exclude_threshold_; }
    int32_t Sharing_retry_max() const { return sharing_retry_max_; }
    int32_t Cooloff() const { return cooloff_; }
    int32_t Cooloff_max() const { return cooloff_max_; }
    int32_t Acl_mode() const { return acl_mode_; }
    int32_t Xattr_mode() const { return xattr_mode_; }
    int32_t Detail_level() const { return detail_level_; }
    uint32_t Test_flags() const { return testflags_; }
    const std::string& Resume_suffix() const { return resume_suffix_; }
    const std::string& Partial_suffix() const { return partial_suffix_; }
    const std::string& Pair_id() const { return pair_id_; }
    const std::string& Session_id() const { return session_id_; }
    const std::string& Pair_name() const { return pair_name_; }
    std::map<uint64_t, int32_t>& Sharing_retries() { return sharing_retries_; }
    std::map<uint64_t, Sync_meta>& Request_metas() { return request_metas_; }

private:
    struct Own_change {
        std::string path;
        int64_t noted_ms;
    };
    bool Take_own(std::deque<Own_change>& queue, const std::string& path);
    void Note_own(std::deque<Own_change>& queue, const std::string& path);
    // The first-level debug line the constructor writes.
    void Log_settings();
    // Gives the record and the item back (either may be null).
    void Release(Snap_file_system_node* record, OS_file_system_node* item);
    // A node of the path that is a file or directory, or null (released).
    OS_file_system_node* Find_source(const std::string& path);
    // Steps 6-7 of a dedup: stat the target, find its parent, settle the
    // record as deduplicated. DEDUP_DONE, or the fallback given (DEDUP_TRANSFER
    // or ALGO_ERR_FILE_MISSING).
    [[nodiscard]] int Settle_deduped(Snap_file_system_node* record, OS_file_system_node*& item,
                                     const Sync_content& requested, Algo_followup& followup, const char* prefix,
                                     int32_t missing_code);

    tv_mutex mutex_;
    Lock_precedence precedence_;
    std::unique_ptr<Sync_logger> logger_;
    std::unique_ptr<Snap_file_system> snap_;
    OS_file_system* fs_;
    OS_fs_provider provider_;
    bool initiator_, continuous_, watch_service_changes_, no_scan_dir_rename_, scan_file_rename_, assume_no_mods_;
    bool scan_running_ = false;
    bool bidi_ = false, push_ = false;
    bool server_mode_ = false;
    int64_t exclude_threshold_;
    Sync_session_base* session_;
    Sync_result_sink* results_;
    std::unique_ptr<Held_results> held_;
    int32_t detail_level_ = 1;
    std::string pair_id_, session_id_, pair_name_;
    bool continuous_direction_ = false;
    bool preserve_uid_ = false, preserve_gid_ = false, preserve_atime_ = false, preserve_mtime_ = false,
         preserve_ctime_ = false, ignore_delete_ = false, delete_delay_;
    std::string dedup_;
    bool scan_free_ = false;
    bool peer_fs_ = true;
    std::deque<Own_change> own_removals_, own_moves_;
    bool mods_seen_ = false;
    tv_list* filter_list_;
    int32_t overwrite_policy_;
    std::string keep_dir_;
    std::map<uint64_t, int32_t> sharing_retries_;
    std::set<std::string> unlisted_folders_;
    std::map<uint64_t, Sync_meta> request_metas_;
    int32_t sharing_retry_max_ = 3, cooloff_ = 3, cooloff_max_ = 0;
    bool preserve_root_attrs_ = false;
    int32_t acl_mode_, xattr_mode_;
    bool remove_after_xfer_ = false;
    bool trust_paths_;
    bool root_found_ = false;
    std::string resume_suffix_ = ".tavx";
    std::string partial_suffix_;
    std::string local_dir_;
    uint32_t testflags_;
    std::string db_sync_on_, db_journal_off_;
    int32_t db_cache_size_;
    tv_db_ctx* node_db_;
    bool filelock_enabled_;
    int32_t filelock_restriction_, lock_identity_kind_;
    std::string lock_identity_;
    std::function<int64_t()> clock_;
    // The cool-off settle test's clock (see Set_calendar_clock).
    std::function<int64_t()> calendar_clock_;
    // Transfer results and finished transfers: the waits (see Set_sleep);
    // none set: the runtime's sleep.
    std::function<void(int32_t)> sleep_;
    std::function<void(Snap_file_system&)> after_clean_up_;
};

// Hands one journal entry to the algorithm given as context.
[[nodiscard]] int Apply_journal_entry_callback(void* algo, Snap_file_system_node* record,
                                               const Snap_journal_entry& entry);
// Asks the algorithm given as context whether the entry is settled.
bool Journal_entry_settled_callback(void* algo, const Sdr_versions& record, const Snap_journal_entry& entry);
