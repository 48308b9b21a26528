// The session object: construction of a pair's parts, destruction, the
// parameter lookup by number and by name, references, the records the session
// makes and its accessors (see sync_session.h).
#include "sync_session.h"

#include <strings.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "candidates.h"
#include "cksum_processor.h"
#include "connection.h"
#include "consumer.h"
#include "cool_off.h"
#include "drex_transport.h"
#include "item_dump.h"
#include "os_file_system.h"
#include "snap_file_system.h"
#include "sync_config.h"
#include "sync_mgmt_client.h"
#include "sync_params.h"
#include "sync_params_priv.h"
#include "sync_paths.h"
#include "sync_reporter.h"
#include "sync_rpc.h"
#include "sync_sessions.h"
#include "sync_stats.h"
#include "sync_updates.h"
#include "sync_xattrs.h"
#include "tvplatform/tv_lockfile.h"
#include "tvplatform/tv_path.h"
#include "tvplatform/tv_sem.h"
#include "tvplatform/tv_uuid.h"

using sync_params_detail::Loggable;

namespace {

// How long a session that ends waits for its checksum jobs still running.
constexpr unsigned kChecksumJobWaitMs = 10000;

// Session numbers: the first session of the process is 0. Sessions are
// built on several threads at once (host threads, the peer endpoint's).
std::atomic<uint32_t> g_next_session_number{0};

using Text_field = std::string Sync_session_params::*;

// One row of the parameter table. The field is a pointer to member, not a value, so a single
// shared table serves any session's record: a lookup finds the row and then reads
// (*params_).*field.
struct Param_entry {
    // Numbers are how the session's parts ask for a text, so a row's number must stay as it is
    // once used.
    uint32_t number;  // 0: reachable by name only
    const char* name;
    Text_field field;
};

// The parameter texts by their fixed numbers (the interface between the
// session and its parts) and by name. Number 19 (the first private key path)
// has no text field and is handled apart.
const std::vector<Param_entry>& Param_table() {
    using P = Sync_session_params;
    // A field may stand under several names: local_fs_storage is reached as number 53, as
    // "local_fs_storage" and as "local-cache". Numbers 13, 14, 19 and 37 have no row. A new row
    // needs a number and a name not yet in the table, because the maps built from it keep the
    // first row of a duplicate and drop later ones without a word.
    static const std::vector<Param_entry> table = {
        {1, "localdir", &P::localdir},
        {2, "remote_path", &P::remote_path},
        {3, "host", &P::host},
        {4, "user", &P::user},
        {5, "pass", &P::pass},
        {6, "peer_private_dir", &P::peer_private_dir},
        {7, "private_dir", &P::private_dir},
        {8, "direction", &P::direction},
        {9, "directtcpport", &P::directtcpport},
        {10, "raltlogdir", &P::raltlogdir},
        {11, "continuous", &P::continuous},
        {12, "scanintensity", &P::scanintensity},
        {15, "preserveuid", &P::preserveuid},
        {16, "preservegid", &P::preservegid},
        {17, "tcpport", &P::tcpport},
        {18, "udpport", &P::udpport},
        {20, "name", &P::name},
        {21, "ratepolicy", &P::ratepolicy},
        {22, "minrate", &P::minrate},
        {23, "ratelimit", &P::ratelimit},
        {24, "cipher", &P::cipher},
        {25, "checksum", &P::checksum},
        {26, "datagramsize", &P::datagramsize},
        {27, "rexmsgsize", &P::rexmsgsize},
        {28, "writeblocksize", &P::writeblocksize},
        {29, "readblocksize", &P::readblocksize},
        {30, "reset", &P::reset},
        {31, "preserve_access_time", &P::preserve_access_time},
        {32, "preserve_modification_time", &P::preserve_modification_time},
        {33, "preserve_creation_time", &P::preserve_creation_time},
        {34, "ignore_delete", &P::ignore_delete},
        {35, "keep_dir", &P::keep_dir},
        {36, "altlogdir", &P::altlogdir},
        {38, "dedup", &P::dedup},
        {39, "writeuid", &P::writeuid},
        {40, "writegid", &P::writegid},
        {41, "no_scan", &P::no_scan},
        {42, "cooloff", &P::cooloff},
        {43, "pendingmax", &P::pendingmax},
        {44, "sharing_retry_max", &P::sharing_retry_max},
        {45, "localdir_given", &P::localdir_given},
        {46, "local_node_id", &P::local_node_id},
        {47, "local_cluster_id", &P::local_cluster_id},
        {48, "peer_node_id", &P::peer_node_id},
        {49, "peer_cluster_id", &P::peer_cluster_id},
        {50, "token", &P::token},
        {51, "preserve_acls", &P::preserve_acls},
        {52, "preserve_xattrs", &P::preserve_xattrs},
        {53, "local_fs_storage", &P::local_fs_storage},
        {54, "peer_fs_storage", &P::peer_fs_storage},
        {55, "remove_after_xfer", &P::remove_after_xfer},
        {56, "scan_interval", &P::scan_interval},
        {57, "mount_signature", &P::mount_signature},
        {58, "version", &P::version},
        {59, "preserve_root_attrs", &P::preserve_root_attrs},
        {60, "peer_root_attrs", &P::peer_root_attrs},
        {61, "peer_version", &P::peer_version},
        {62, "exclude_dirs_older_than", &P::exclude_dirs_older_than},
        {63, "cooloff_max", &P::cooloff_max},
        // By name only: the rest of the record's texts, and the labels the
        // parameter line gives the two storage flags.
        {0, "local-cache", &P::local_fs_storage},
        {0, "remote-cache", &P::peer_fs_storage},
        {0, "host_ip", &P::host_ip},
        {0, "local_host", &P::local_host},
        {0, "peer_link_host", &P::peer_link_host},
        {0, "inode_format", &P::inode_format},
        {0, "no_scan_dir_rename", &P::no_scan_dir_rename},
        {0, "scan_file_rename", &P::scan_file_rename},
        {0, "symlinks", &P::symlinks},
        {0, "assume_no_mods", &P::assume_no_mods},
        {0, "remote_preserve_acls", &P::remote_preserve_acls},
        {0, "remote_preserve_xattrs", &P::remote_preserve_xattrs},
        {0, "stat_cache_size", &P::stat_cache_size},
        {0, "remote_stat_cache_size", &P::remote_stat_cache_size},
        {0, "remote_scan_interval", &P::remote_scan_interval},
        {0, "hostkeyfp", &P::hostkeyfp},
        {0, "preservetime", &P::preservetime},
        {0, "create_dir", &P::create_dir},
        {0, "delete_delay", &P::delete_delay},
        {0, "db_present", &P::db_present},
        {0, "localdbdir", &P::localdbdir},
        {0, "remotedbdir", &P::remotedbdir},
        {0, "overwritemethod", &P::overwritemethod},
        {0, "keepdirlocal", &P::keepdirlocal},
        {0, "keepdirremote", &P::keepdirremote},
        {0, "localmountsignature", &P::localmountsignature},
        {0, "remotemountsignature", &P::remotemountsignature},
        {0, "pair_hash", &P::pair_hash},
        {0, "config_user", &P::config_user},
        {0, "compression", &P::compression},
        {0, "cookie", &P::cookie},
        {0, "tags", &P::tags},
        {0, "proxy_uri", &P::proxy_uri},
        {0, "remotedir", &P::remotedir},
    };
    return table;
}

// Built from the table on the first call and only read afterwards. C++ runs the initialisation of
// a local static once even when several threads arrive together, so the lookups need no lock.
const std::unordered_map<uint32_t, Text_field>& Params_by_number() {
    static const std::unordered_map<uint32_t, Text_field> map = [] {
        std::unordered_map<uint32_t, Text_field> m;
        // Rows numbered 0 are left out; otherwise the first of them, "local-cache", would answer
        // for number 0.
        for (const Param_entry& e : Param_table())
            if (e.number != 0) m.emplace(e.number, e.field);
        return m;
    }();
    return map;
}

// The same for names, with all rows in it, numbered or not. Names are matched exactly, case
// included.
const std::unordered_map<std::string, Text_field>& Params_by_name() {
    static const std::unordered_map<std::string, Text_field> map = [] {
        std::unordered_map<std::string, Text_field> m;
        for (const Param_entry& e : Param_table()) m.emplace(e.name, e.field);
        return m;
    }();
    return map;
}

// The private key paths are a list, which a pointer to a text field cannot reach, so Get_param
// answers this number before it looks into the map.
constexpr uint32_t kParamPrivateKeyPath = 19;

// A decimal text as an unsigned number; 0 for an empty text.
uint64_t Text_to_u64(const std::string& text) { return std::strtoull(text.c_str(), nullptr, 10); }

// Stricter than the numeric test used for some other flags: "1" alone counts as on, while an empty
// text, "2" or "true" count as off. Text_to_u64(...) != 0 would take "2" as on.
bool Is_one(const std::string& text) { return text == "1"; }

// The transfer program's number for a cipher name, in any letter case: "AES192" gives 2. An empty
// or unknown name gives 0 instead of an error.
int32_t Cipher_code(const std::string& cipher) {
    if (strcasecmp(cipher.c_str(), "aes128") == 0) return 1;
    if (strcasecmp(cipher.c_str(), "aes192") == 0) return 2;
    if (strcasecmp(cipher.c_str(), "aes256") == 0) return 3;
    return 0;
}

// The names do not map to consecutive codes in the order tested: 2 is the answer for every other
// text, the empty one included, so Low has to be 3.
int32_t Rate_policy_code(const std::string& policy) {
    if (strcasecmp(policy.c_str(), "Fixed") == 0) return 0;
    if (strcasecmp(policy.c_str(), "High") == 0) return 1;
    if (strcasecmp(policy.c_str(), "Low") == 0) return 3;
    return 2;
}

// Does not jump when the system time is set, so differences between two readings are reliable; a
// single reading says nothing about the date.
int64_t Steady_micros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Seconds since 1970 on the system clock, which can move backwards or forwards when the time is
// set. Use the steady clock above to measure durations.
int64_t Wall_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The per-session counters of the change-detection stages, passed on to the
// engine's statistics under the session's key.
class Session_stats_adapter : public Sync_stats_base {
public:
    // Built only when the engine has statistics, so the methods below use stats_ without a test.
    // The key is the session's address, the same one the session passes when it counts scans
    // itself, so both end up in one set of figures.
    Session_stats_adapter(Sync_stats* stats, const void* key, Transfer_progress* progress)
        : stats_(stats), key_(key), progress_(progress) {}

    void Count_dir_candidate_added() override { stats_->Count_dir_queued(key_); }
    void Count_file_candidate_added() override { stats_->Count_file_queued(key_); }
    void Count_dir_candidate_taken() override { stats_->Count_dir_dequeued(key_); }
    void Count_file_candidate_taken() override { stats_->Count_file_dequeued(key_); }
    void Add_candidate_bytes(uint64_t size) override { stats_->Add_candidate_bytes(key_, size); }
    void Sub_candidate_bytes(uint64_t size) override { stats_->Sub_candidate_bytes(key_, size); }
    void Set_candidate_queue_length(uint64_t length) override { stats_->Set_candidates_queued(key_, length); }
    void Set_outq_length(uint64_t length) override { stats_->Set_out_queue(key_, length); }
    void Set_inq_length(uint64_t length) override { stats_->Set_in_queue(key_, length); }
    void Count_cooloff_add() override { stats_->Count_cooloff_added(key_); }
    // Each waiting stage has two lengths: elements still waiting are recorded as the stage's "in"
    // figure, those ready to be taken as its "out" figure. The checksum lengths below follow the
    // same pattern.
    void Set_cooloff_length(uint64_t length) override { stats_->Set_cooloff_in(key_, length); }
    void Set_cooloff_due_length(uint64_t length) override { stats_->Set_cooloff_out(key_, length); }
    void Count_cksum_add() override { stats_->Count_cksum_added(key_); }
    void Count_cksum_done() override { stats_->Count_cksum_done(key_); }
    void Set_cksum_pending_length(uint64_t length) override { stats_->Set_cksum_in(key_, length); }
    void Set_cksum_done_length(uint64_t length) override { stats_->Set_cksum_out(key_, length); }
    void Count_dir_candidate_admitted() override { stats_->Count_dir_admitted(key_); }
    void Count_file_candidate_admitted() override { stats_->Count_file_admitted(key_); }
    void Count_dir_candidate_discarded() override { stats_->Count_dir_discarded(key_); }
    void Count_file_candidate_discarded() override { stats_->Count_file_discarded(key_); }
    void Count_sent_meta_req() override { stats_->Count_sent_meta_req(key_); }
    void Count_sent_cont_req() override { stats_->Count_sent_cont_req(key_); }
    void Count_sent_cancel_req() override { stats_->Count_sent_cancel(key_); }
    void Count_sent_meta_resp() override { stats_->Count_sent_meta_resp(key_); }
    void Count_sent_cont_resp() override { stats_->Count_sent_cont_resp(key_); }
    void Count_sent_result() override { stats_->Count_sent_result(key_); }
    void Count_recv_meta_req() override { stats_->Count_recd_meta_req(key_); }
    void Count_recv_cont_req() override { stats_->Count_recd_cont_req(key_); }
    void Count_recv_cancel_req() override { stats_->Count_recd_cancel(key_); }
    void Count_recv_meta_resp() override { stats_->Count_recd_meta_resp(key_); }
    void Count_recv_cont_resp() override { stats_->Count_recd_cont_resp(key_); }
    void Count_recv_result() override { stats_->Count_recd_result(key_); }
    // The arguments are matched by position alone: six path counts, then six byte totals, both in
    // the order all, synced, error, conflict, potential conflict, pending. Keep the two halves
    // parallel when one changes.
    void Set_counters(const Snap_counters& c) override {
        stats_->Set_progress(key_, c.all_paths, c.syncd_paths, c.error_paths, c.conflict_paths,
                             c.potential_conflict_paths, c.pending_paths, c.all_bytes, c.syncd_bytes, c.error_bytes,
                             c.conflict_bytes, c.potential_conflict_bytes, c.pending_bytes);
    }

    // Push and pull bytes are kept together in the session's Transfer_progress; true names the
    // push side, false the pull side. What Set_queued_bytes returns is passed straight on to the
    // statistics.
    void Set_push_queue_bytes(uint64_t bytes) override {
        stats_->Set_transfer_progress(key_, progress_->Set_queued_bytes(true, bytes));
    }
    void Set_pull_queue_bytes(uint64_t bytes) override {
        stats_->Set_transfer_progress(key_, progress_->Set_queued_bytes(false, bytes));
    }

private:
    // All three pointers are borrowed; the progress is a member of the session that owns this
    // adapter.
    Sync_stats* stats_;
    const void* key_;
    Transfer_progress* progress_;
};

}  // namespace

// Lets parts report an error without knowing the session's type. Sync_algo and the management
// client hold a raw pointer to this handler, which is why the session's destructor ends it last.
void Session_error_handler::Notify_error(int32_t code, const std::string& text) { session_->Notify_error(code, text); }

// Compared with case, unlike the cipher and rate policy names: "older" gives 2, but "Older", an
// empty text and any unknown method give 3.
int32_t Sync_session::Overwrite_method_code(const std::string& method) {
    if (method == "always") return 0;
    if (method == "never") return 1;
    if (method == "older") return 2;
    return 3;
}

// Builds the parts from the bottom up, since later ones take raw pointers to earlier ones: symlink
// policy, file system, Sync_algo, candidates, scanner, then the transfer parts. The session takes
// over params, connection and db_lock, which its destructor frees; params must not be null, while
// instance may be. The atomic counter gives sessions built at the same moment different numbers,
// and those numbers name the parts in the log.
Sync_session::Sync_session(Sync_session_host* instance, Connection* connection, const std::string& local_id,
                           const std::string& peer_id, tv_lockfile* db_lock, Sync_session_params* params, int32_t role)
    : instance_(instance),
      number_(g_next_session_number.fetch_add(1)),
      logger_(std::make_unique<Sync_logger>("Sync_session/" + std::to_string(number_))),
      params_(params),
      local_id_(local_id),
      peer_id_(peer_id),
      role_(role),
      connection_(connection),
      clock_micros_(Steady_micros),
      clock_seconds_(Wall_seconds) {
    Sync_session_params& p = *params_;
    // Null without an instance, and also when the instance has no configuration yet; the uses
    // below allow for both.
    Sync_config* config = instance_ ? instance_->Config() : nullptr;
    const Sync_instance_params* iparams = instance_ ? &instance_->Instance_params() : nullptr;
    const std::string suffix = std::to_string(number_);

    pair_description_ = p.Pair_description();
    description_.session_number = number_;
    description_.initiator = role_ == SYNC_ROLE_INITIATOR;
    description_.pair_name = p.name;
    description_.host = p.host;
    description_.direction = p.direction;
    description_.checksum_type = p.checksum;
    description_.private_dir_name = p.private_dir;
    peer_port_ = p.peer_port;

    // Has to exist before the file system and the scanner, which both get a raw pointer to it.
    symlink_policy_ = std::make_unique<Sync_symlink_action>(p, config ? config->User_options() : nullptr,
                                                            role_ == SYNC_ROLE_RESPONDER);
    // The configuration gives the starting modes; a non-empty text in the pair's own record
    // replaces them further down.
    if (config) {
        acl_mode_ = config->Acl_mode();
        xattr_mode_ = config->Xattr_mode();
    }
    local_dir_ = p.localdir;
    remote_path_ = p.remote_path;
    local_db_dir_ = p.localdbdir;
    // From here on the lock belongs to the session and is held for its whole life; the destructor
    // releases and deletes it once the parts are gone.
    db_lock_ = db_lock;

    // A pull pair writes nothing locally with the owners the host asked for.
    std::string write_uid, write_gid;
    // With direction "pull" and writeuid "500" the local file system gets "500"; with exactly
    // "push" both texts stay empty, as this side's files are then the source.
    if (p.direction != "push") {
        write_uid = p.writeuid;
        write_gid = p.writegid;
    }

    if (!p.preserve_acls.empty()) acl_mode_ = Sync_xattrs::Parse_mode(p.preserve_acls.c_str());
    // Tested after the override, so it catches a native mode from either source. Example: the
    // configuration says native, the pair says nothing and the platform has no native ACLs; the
    // error is logged, the mode becomes 0 and the session is built all the same.
    if (acl_mode_ == SYNC_XATTR_NATIVE && !SYNC_PLATFORM_NATIVE_ACLS) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
            << "Sync_session::Sync_session: Preserve-acls=native not supported on this platform.";
        acl_mode_ = 0;
    }
    if (!p.preserve_xattrs.empty()) xattr_mode_ = Sync_xattrs::Parse_mode(p.preserve_xattrs.c_str());
    // The same fallback for extended attributes, decided separately: one of the two modes can drop
    // to 0 while the other stays native.
    if (xattr_mode_ == SYNC_XATTR_NATIVE && !SYNC_PLATFORM_NATIVE_XATTRS) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
            << "Sync_session::Sync_session: Preserve-xattrs=native not supported on this platform.";
        xattr_mode_ = 0;
    }

    // An empty text gives a size of 0.
    const size_t stat_cache_size = static_cast<size_t>(Text_to_u64(p.stat_cache_size));
    // Asked first so that the symlink action is not turned into text when debug lines are not
    // wanted.
    if (Sync_log_wanted(SYNC_LOG_DEBUG)) {
        Sync_log_line line(logger_.get(), SYNC_LOG_DEBUG);
        line.Stream() << "Effective symlink action = ";
        Print_symlink_action(line.Stream(), *symlink_policy_);
    }

    OS_fs_provider provider;
    provider.local_docroot = config == nullptr || config->Plain_docroot();
    // The session keeps its own share of the storage provider, because the file system, Sync_algo
    // and the scanner receive just the raw pointer taken from it on the next line. Without an
    // instance that pointer is null.
    if (instance_) storage_ = instance_->Local_storage();
    provider.ctx = storage_.get();
    // The lowest of the working parts: Sync_algo, the scanner and the transfer channel get a raw
    // pointer to it, so it is built before them and ended after them. The call of
    // Get_symlink_filter here is also what creates the session's filter.
    local_fs_ = std::make_unique<OS_file_system>(
        suffix, p.localdir, p.private_dir, p.keep_dir, p.mount_signature, write_uid, write_gid, Is_one(p.delete_delay),
        Text_to_u64(p.preserve_modification_time) != 0, acl_mode_, xattr_mode_, stat_cache_size, provider, config,
        symlink_policy_.get(), Get_symlink_filter());

    // Made before the scanner, which receives the pointer as start_sem, and deleted by the
    // destructor after the scanner has ended.
    scanner_semaphore_ = new tv_sem;
    TV_IGNORE_RESULT(tv_sem_init(scanner_semaphore_, 0),
                     "initialises without failure on this platform for a process-local object");
    error_handler_ = std::make_unique<Session_error_handler>(this);

    // Both ends arrive at the same pair id, the initiator's session id. If the initiator is A and
    // the responder B, the initiator takes its local id A, and the responder takes its peer's id,
    // again A.
    pair_id_ = role_ == SYNC_ROLE_INITIATOR ? local_id_ : peer_id_;

    const Sync_settings& settings = Sync_settings::Get();
    // This host's ids go into the record itself, replacing what it held, so that the management
    // client's set-up and Get_param numbers 46 and 47 see them.
    p.local_node_id = settings.local_node_id;
    p.local_cluster_id = settings.local_cluster_id;

    pair_hash_ = p.pair_hash;
    // A hash of 40 characters or more that came with the record is kept. Anything shorter, an
    // empty text included, is computed anew into the record and read back from there.
    if (pair_hash_.size() < 40) {
        p.Compute_pair_hash(false);
        pair_hash_ = p.pair_hash;
    }

    overwrite_code_ = Overwrite_method_code(p.overwritemethod);
    Sync_algo_setup setup;
    setup.pair_name = suffix;
    setup.identity = description_;
    setup.local_dir = p.localdir;
    setup.remote_dir = p.remote_path;
    setup.local_db_dir = p.localdbdir;
    setup.fs = local_fs_.get();
    setup.provider = provider;
    setup.initiator = role_ == SYNC_ROLE_INITIATOR;
    setup.continuous = Is_one(p.continuous);
    Sync_monitor* monitor = instance_ ? instance_->Monitor() : nullptr;
    // Without a monitor this is false, just as with a monitor that is no watch service.
    setup.watch_service_changes = monitor != nullptr && monitor->Is_watch_service();
    setup.no_scan_dir_rename = Is_one(p.no_scan_dir_rename);
    setup.scan_file_rename = Is_one(p.scan_file_rename);
    setup.assume_no_mods = Is_one(p.assume_no_mods);
    // Both roles are played by this object, which is still being built: its scanner, consumer,
    // queues and transfer parts do not exist yet. Methods such as Scanner_busy and In_queue_length
    // test for a missing part for that reason too.
    setup.session = this;
    setup.results = this;
    setup.filter_list = p.filter_list;
    setup.overwrite_policy = overwrite_code_;
    setup.keep_dir = p.keep_dir;
    setup.error_handler = error_handler_.get();
    setup.acl_mode = acl_mode_;
    setup.xattr_mode = xattr_mode_;
    setup.delete_delay = Is_one(p.delete_delay);
    setup.exclude_dirs_older_than = p.exclude_dirs_older_than_value;
    setup.pair_id = pair_id_;
    setup.session_id = local_id_;
    // Without an instance these fields keep the defaults of the set-up structure. The cool-off
    // values are taken from the instance's parameters here, not from the pair's record.
    if (iparams) {
        setup.servermode = iparams->servermode;
        setup.dbglevel = iparams->dbglevel;
        setup.cooloff = iparams->cooloff;
        setup.cooloff_max = iparams->cooloff_max;
        setup.db_sync_on = iparams->db_sync_on;
        setup.db_journal_off = iparams->db_journal_off;
        setup.db_cache_size = iparams->db_cache_size;
        setup.testflags = iparams->testflags;
    }
    // The file lock settings and the identity belong to the process, not to the pair, so sessions
    // built under the same settings get the same values.
    setup.filelock_enabled = settings.files_filelock_enabled;
    setup.filelock_restriction = settings.files_filelock_restriction;
    setup.lock_identity_kind = settings.identity_source;
    setup.lock_identity = settings.identity;
    algo_ = std::make_unique<Sync_algo>(setup);

    // Held by a raw pointer and given back with Release instead of being deleted, because a
    // checksum job still running may need the processor after the session has gone.
    cksum_ = new Cksum_processor(Part_name("Cksmer/"), p.checksum, this);
    // The cool-off text is empty without an instance.
    cool_off_ = std::make_unique<Cool_off>(Part_name("Cool_off/"), this, iparams ? iparams->cooloff : std::string());
    candidates_ = std::make_unique<Candidates>(Part_name("Candidates/"), this);
    Scanner_setup scan;
    scan.logger_name = Part_name("Scanner/");
    scan.session = this;
    scan.algo = algo_.get();
    scan.fs = local_fs_.get();
    scan.storage = provider.ctx;
    // A raw pointer again: the candidates must be there before the scanner is built.
    scan.candidates = candidates_.get();
    scan.symlinks = symlink_policy_.get();
    scan.host = this;
    scan.start_sem = scanner_semaphore_;
    scan.report_level = instance_ ? instance_->Report_level() : 1;
    scan.pair_id = pair_id_;
    scan.session_id = local_id_;
    // The set-up is moved into the scanner; do not read scan after this line.
    scanner_ = std::make_unique<Scanner>(std::move(scan));
    consumer_ = std::make_unique<Consumer>(Part_name("Consumer/"), this);
    out_queue_ = std::make_unique<Sync_updates>(this, Part_name("outQ/"), SYNC_UPDATES_OUT);
    // An item added to the out queue wakes the peer endpoint, which could otherwise stay asleep
    // with something to send. The in queue needs no such hook, as what it holds is for this side.
    out_queue_->Set_on_add([this] { Wake_endpoint(); });
    in_queue_ = std::make_unique<Sync_updates>(this, Part_name("inQ/"), SYNC_UPDATES_IN);

    // The transfer parameters, from the record's defaults.
    Tavela::DrexManager::XferParams& x = xfer_params_;
    x.argL = p.altlogdir;
    x.argR = p.raltlogdir;
    if (!p.proxy_uri.empty()) x.proxy = p.proxy_uri;
    // An empty text leaves the transfer parameters' own default in place, here and in the similar
    // lines below. The cast keeps 16 bits, so a port has to be at most 65535: 70000 would become
    // 4464.
    if (!p.udpport.empty()) x.udpPort = static_cast<uint16_t>(Text_to_u64(p.udpport));
    if (!p.tcpport.empty()) x.tcpPort = static_cast<uint16_t>(Text_to_u64(p.tcpport));
    x.resumePolicy = 1;
    x.cipher = Cipher_code(p.cipher);
    x.policy = Rate_policy_code(p.ratepolicy);
    // The parameters count in bits per second, the transfer program in
    // thousands of them.
    if (!p.minrate.empty()) x.minRate = Text_to_u64(p.minrate) / 1000;
    // The division drops the remainder: 10000000 bits per second become 10000, 1500 become 1, and
    // any rate below 1000 becomes 0.
    if (!p.ratelimit.empty()) x.targetRate = Text_to_u64(p.ratelimit) / 1000;
    if (!p.datagramsize.empty()) x.argZ = static_cast<uint32_t>(Text_to_u64(p.datagramsize));
    if (!p.rexmsgsize.empty()) x.argX = static_cast<uint32_t>(Text_to_u64(p.rexmsgsize));
    if (!p.writeblocksize.empty()) x.argG = static_cast<uint32_t>(Text_to_u64(p.writeblocksize));
    if (!p.readblocksize.empty()) x.argLowerG = static_cast<uint32_t>(Text_to_u64(p.readblocksize));
    // Three outcomes: an empty text keeps the default, a non-zero number turns the option on, and
    // "0" or a text that does not start with a number turns it off.
    if (!p.preserveuid.empty()) x.preserveFileOwnerUid = Text_to_u64(p.preserveuid) != 0;
    if (!p.preservegid.empty()) x.preserveFileOwnerGid = Text_to_u64(p.preservegid) != 0;
    if (!p.token.empty()) x.token = p.token;
    if (!p.tags.empty()) x.tags = p.tags;
    // The docroot flag and the user go together: both depend on the record having a configuration
    // user, and without one x.user is left alone.
    x.applyLocalDocroot = p.config_user_set != 0;
    if (p.config_user_set != 0) x.user = p.config_user;

    if (instance_) {
        reporter_ = instance_->Reporter();
        report_level_ = instance_->Report_level();
        stats_ = instance_->Stats();
        // Without statistics there is no adapter, and Stats() as well as the transfer channel get
        // a null pointer.
        if (stats_) stats_adapter_ = std::make_unique<Session_stats_adapter>(stats_, this, &transfer_progress_);
    }
    // Comes after the block above because it hands reporter_ and the adapter's address to the
    // transfer channel; called earlier, it would pass on null pointers.
    Create_transfer_parts(config);
    // The returned pointer is not kept: the reporter owns the store and files it under the pair
    // id, which therefore must be set by now.
    if (instance_ && settings.activity_logging) instance_->Create_activity_store(*params_, pair_id_);

    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG)
        << "New session being created: pair-id:" << pair_id_ << " locl-id:" << local_id_;
}

// Stops the session if nobody has, then ends the parts, mostly users before what they use: the
// file system goes after the parts that hold its nodes, the lock after all working parts, the
// error handler at the very end. No other thread may use the session any more.
Sync_session::~Sync_session() {
    bool stopped;
    {
        // The mutex is held just for copying the flag, not across the call of Stop below, so
        // threads asking for the session's state are not kept waiting by this function.
        std::lock_guard<std::recursive_mutex> hold(state_mutex_);
        stopped = stopped_;
    }
    if (!stopped) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "~Sync_session: Session was not stopped";
        TV_IGNORE_RESULT(Stop(), "stopping on tear-down: a forced stop is in the log, and the caller ends either way");
    }

    cool_off_.reset();
    // Goes before the transfer cache, because the management client forwards the replies it
    // receives to that cache.
    mgmt_client_.reset();
    transfer_cache_.reset();
    if (cksum_) {
        // A checksum job still running holds a node of the file system that
        // goes below: it is waited for, up to a bound, and one that ends
        // later finds the processor cut off and drops its result.
        cksum_->Detach(kChecksumJobWaitMs);
        // Gives up the session's hold on the processor after Detach has cut it off. The pointer is
        // cleared at once, since the processor may be gone from here on.
        cksum_->Release();
        cksum_ = nullptr;
    }
    symlink_filter_.reset();
    in_queue_.reset();
    out_queue_.reset();
    consumer_.reset();
    candidates_.reset();
    algo_.reset();
    scanner_.reset();
    // After every part that holds its nodes: the cool-off elements and the
    // checksum processor's queues give theirs back as they end.
    local_fs_.reset();
    Delete_connection();
    // From here on nothing may call Get_param, Peer_name, Print_session or another method that
    // reads the record, as they use params_ without a test.
    params_.reset();

    if (scanner_semaphore_) {
        TV_IGNORE_RESULT(tv_sem_destroy(scanner_semaphore_), "tear-down: nothing is left to do if it fails");
        delete scanner_semaphore_;
        scanner_semaphore_ = nullptr;
    }
    // The instance is borrowed, so it is just forgotten.
    instance_ = nullptr;

    // Given up this late so that whoever takes the lock next does not meet parts of this session
    // still at work. If the release fails, that is logged and the object is deleted all the same.
    if (db_lock_) {
        const tv_err_t rc = tv_lockfile_release(db_lock_);
        if (rc != 0) SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Failed to release lock on session cleanup e=" << rc;
        delete db_lock_;
        db_lock_ = nullptr;
    }
    SYNC_LOG(logger_.get(), SYNC_LOG_NORMAL) << "Sync_session::~Sync_session: SESSION DESTROYED";
    error_handler_.reset();
}

// Builds the transfer channel and the management client and ties both to the session through
// callbacks. Called from the constructor once the file system, pair id, pair hash, transfer
// parameters, reporter and statistics adapter are set, since it passes all of them on as they are
// at that moment.
void Sync_session::Create_transfer_parts(Sync_config* config) {
    const Sync_session_params& p = *params_;
    const bool initiator = role_ == SYNC_ROLE_INITIATOR;
    // False only when there is a configuration, so the expressions below that reach config-> in
    // the other case need no null test of their own.
    const bool plain_docroot = config == nullptr || config->Plain_docroot();
    // The two roots of the transfers: the responder's local folder lies
    // below the docroot's URI unless the docroot is a plain path.
    const std::string remote_root = p.remote_path;
    const std::string local_root =
        initiator || plain_docroot ? p.localdir : Join_paths(config->Docroot_uri(), p.localdir);

    auto* channel = new DREX_transport_params;
    channel->logger_name = Part_name("Xfer/");
    channel->init_session_id = pair_id_;
    channel->session_id2 = pair_hash_;
    channel->session = this;
    channel->reporter = reporter_;
    channel->stats = stats_adapter_.get();
    channel->file_system = local_fs_.get();
    channel->host_ip = p.host_ip;
    channel->user = p.user;
    channel->pass = p.pass;
    channel->privatekeypath = p.privatekeypath;
    channel->remote_dir = remote_root;
    channel->local_dir = local_root;
    // Each side's private folder lies below its own root and under its own name, so the peer's
    // name is used for the remote path and this side's for the local one.
    channel->remote_cache_dir = Join_paths(remote_root, p.peer_private_dir);
    channel->local_cache_dir = Join_paths(local_root, p.private_dir);
    channel->docroot_prefix = plain_docroot ? std::string() : config->Uri_path();
    // Lets the channel turn the record id of a received file into its path in the snapshot.
    channel->path_of_local_record = [this](uint64_t record_id, std::string& path) {
        return Path_by_local_record_id(record_id, path);
    };
    // Taken as it stands now: the constructor has to fill in the transfer parameters before it
    // calls this method.
    channel->job_template = xfer_params_;
    channel->update_transfer_counters = [this](int32_t event, File_report_data* report) {
        Update_transfer_counters(event, report);
    };
    channel->notify_transport_error = [this](int32_t code, const std::string& text) {
        Notify_transport_error(code, text);
    };
    channel->count_xfer_file = [this](bool failed) {
        // The callback is installed even when there are no statistics, so it has to test for them
        // itself.
        if (!stats_) return;
        if (failed)
            stats_->Count_transfer_failed(this);
        else
            stats_->Count_transfer_done(this);
    };
    channel->peer_mgmt_port = peer_port_;
    channel->options.name = p.name;
    channel->options.initiator = initiator;
    // Each switch is turned off only by the opposite direction: "push" leaves push alone enabled,
    // "pull" leaves pull alone, and any other text, whatever it says, enables both. Letter case
    // does not matter here.
    channel->options.push_enabled = strcasecmp(p.direction.c_str(), "pull") != 0;
    channel->options.pull_enabled = strcasecmp(p.direction.c_str(), "push") != 0;
    transfer_cache_ = std::make_unique<DREX_transport_manager>(std::to_string(number_), channel);
    // Set in a second step because the strategy needs the address of the manager it works for.
    transfer_cache_->Set_strategy(new DREX_transport_size_strategy(transfer_cache_.get(), p.transfer_threads));

    Sync_mgmt_client_config mgmt;
    mgmt.pair_id = pair_id_;
    mgmt.name = p.name;
    mgmt.host = p.host;
    mgmt.user = p.user;
    mgmt.cookie = p.cookie;
    mgmt.tags = p.tags;
    mgmt.local_dir = local_root;
    mgmt.remote_dir = remote_root;
    mgmt.own_node_id = p.local_node_id;
    mgmt.own_cluster_id = p.local_cluster_id;
    mgmt.peer_node_id = p.peer_node_id;
    mgmt.peer_cluster_id = p.peer_cluster_id;
    // Cipher, policy and rates are taken from the finished transfer parameters, so the rates are
    // already in thousands of bits per second and must not be divided again.
    mgmt.transfer.cipher = xfer_params_.cipher;
    mgmt.transfer.rate_policy = xfer_params_.policy;
    mgmt.transfer.target_rate = xfer_params_.targetRate;
    mgmt.transfer.min_rate = xfer_params_.minRate;
    // Read from the record's text once more, so an empty text gives 0 here, while the transfer
    // parameters keep their default port in that case.
    mgmt.transfer.udp_port = static_cast<uint16_t>(Text_to_u64(p.udpport));
    mgmt.responder = !initiator;
    mgmt.periodic_close = Is_one(p.continuous);
    // Every reply of a management port is the transfer channel's to apply.
    auto forward = [this](const char* text, size_t length, bool push) {
        // A reply that comes when there is no transfer cache is dropped and answered with 0.
        return transfer_cache_ ? transfer_cache_->Process_host_message(text, length, push) : 0;
    };
    // The client gets the error handler and the reporter as raw pointers, so both have to outlive
    // it.
    mgmt_client_ = std::make_unique<Sync_mgmt_client>(this, mgmt, forward, error_handler_.get(), reporter_);
}

// Session 3 and the prefix "Scanner/" give "Scanner/3", so the log lines of one session's parts
// can be told from those of another's.
std::string Sync_session::Part_name(const char* prefix) const { return prefix + std::to_string(number_); }

// Replaces the clocks the constructor set; an empty function leaves its clock unchanged. No lock
// is taken, so call it before other threads read the clocks.
void Sync_session::Set_clocks(std::function<int64_t()> micros, std::function<int64_t()> seconds) {
    if (micros) clock_micros_ = std::move(micros);
    if (seconds) clock_seconds_ = std::move(seconds);
}

// --- parameters ---

const std::string& Sync_session::Get_param(uint32_t number) {
    // Static because the method returns a reference: the empty text has to outlive the call.
    static const std::string kEmpty;
    // The number is a 16-bit value on every path that reaches here.
    const uint32_t key = number & 0xFFFFu;
    // Only the first of the key paths can be read this way; an empty list gives the empty text.
    if (key == kParamPrivateKeyPath) return params_->privatekeypath.empty() ? kEmpty : params_->privatekeypath.front();
    const auto& map = Params_by_number();
    auto it = map.find(key);
    // A number without a row is logged and answered like an empty parameter, so the caller cannot
    // tell the two apart. Because of the mask above, 65537 (0x10001) is looked up as 1, the
    // localdir.
    if (it == map.end()) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Unknown session param " << key;
        return kEmpty;
    }
    // Refers into the session's record: the text follows later changes of the field and is gone
    // when the session is.
    return (*params_).*(it->second);
}

// Returns a copy, and unlike the lookup by number it logs nothing for an unknown name.
std::string Sync_session::Get_param(const std::string& name) {
    const auto& map = Params_by_name();
    auto it = map.find(name);
    if (it == map.end()) return std::string();
    return (*params_).*(it->second);
}

// Returns localdir_given, a separate field from localdir, which the file system and the transfer
// parts work with. Do not exchange one for the other.
std::string Sync_session::Get_local_dir() { return params_->localdir_given; }

bool Sync_session::Is_continuous() { return Is_one(params_->continuous); }

int64_t Sync_session::Get_exclude_dirs_older_than() const { return params_->exclude_dirs_older_than_value; }

// Points at two numbers inside the record, seconds and then microseconds (see Scan_interval),
// valid as long as the session.
const int32_t* Sync_session::Get_scan_interval_value() const { return params_->scan_interval_value; }

Sync_config* Sync_session::Get_instance_config() const { return instance_ ? instance_->Config() : nullptr; }

// No configuration counts as a plain docroot. The constructor and Create_transfer_parts make the
// same choice with their own tests, and the three have to agree.
bool Sync_session::Docroot_is_plain_path() const {
    Sync_config* config = Get_instance_config();
    return config == nullptr || config->Plain_docroot();
}

tv_uac_user_options* Sync_session::User_options() const {
    Sync_config* config = Get_instance_config();
    return config ? config->User_options() : nullptr;
}

// This and the next three methods read the process's settings at the time of the call, whereas
// Sync_algo was given the values found when the session was built.
bool Sync_session::Files_filelock_enabled() const { return Sync_settings::Get().files_filelock_enabled; }

int32_t Sync_session::Files_filelock_restriction() const { return Sync_settings::Get().files_filelock_restriction; }

const std::string& Sync_session::Sync_identity() const { return Sync_settings::Get().identity; }

int32_t Sync_session::Sync_identity_source() const { return Sync_settings::Get().identity_source; }

// Created on the first call that finds a configuration, then reused; null without one. The session
// owns the filter. There is no lock around the creation, but the constructor already makes the
// first call, before other threads know the session.
Tavela::Sync::Symlink_filter* Sync_session::Get_symlink_filter() {
    if (!symlink_filter_) {
        Sync_config* config = Get_instance_config();
        if (config) symlink_filter_ = config->Make_symlink_filter();
    }
    return symlink_filter_.get();
}

Sync_stats_base* Sync_session::Stats() { return stats_adapter_.get(); }

// --- what the Scanner asks of its session ---

Thread_base* Sync_session::Consumer_thread() { return consumer_.get(); }

// Does nothing without an instance or a peer endpoint. The out queue calls it for items added.
void Sync_session::Wake_endpoint() {
    if (Sync_rpc* rpc = instance_ ? instance_->Rpc() : nullptr) rpc->Wake();
}

// The test matters at both ends of the session's life: the scanner is built before the consumer,
// and the destructor ends the consumer before the scanner.
void Sync_session::Scanner_busy() {
    if (consumer_) consumer_->Scanner_busy();
}

void Sync_session::Scanner_idle() {
    if (consumer_) consumer_->Scanner_idle();
}

// --- the Consumer's view ---

void Sync_session::Scan_interval(int64_t& seconds, int64_t& microseconds) {
    seconds = params_->scan_interval_value[0];
    microseconds = params_->scan_interval_value[1];
}

void Sync_session::Queue_session_report(int32_t type, Report_data* record) { Queue_report(type, record); }

int64_t Sync_session::Journal_timeout_ms() { return Sync_settings::Get().session_event_timeout_ms; }

bool Sync_session::Has_monitor() { return instance_ && instance_->Monitor() != nullptr; }

bool Sync_session::Monitor_is_recursive() {
    Sync_monitor* monitor = instance_ ? instance_->Monitor() : nullptr;
    return monitor && monitor->Is_recursive();
}

bool Sync_session::Root_in_place() {
    // Until the session has recorded which folder it started with, there is nothing to compare, so
    // the folder counts as in place.
    if (!root_known_) return true;
    std::string text;
    // Looks at the folder anew on each call: it must be listable, with the same device and inode
    // and, if it had a mark at the start, the same mark. If an empty folder has taken its place,
    // the result is false and the session is marked to end, so the caller must not go on to read
    // missing files as deletions.
    const int32_t rc = Sync_root_unchanged(root_marks_, root_at_start_, text);
    if (rc == 0) return true;
    SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << text;
    // Once: a termination already under way ends the session all the same.
    TV_IGNORE_RESULT(Mark_local_term(rc, text, false), "the session ends either way; a second call changes nothing");
    return false;
}

int Sync_session::Add_watch(const std::string& directory) {
    Sync_monitor* monitor = instance_ ? instance_->Monitor() : nullptr;
    // Without a monitor nothing is watched and the answer is 0.
    return monitor ? monitor->Add_watch(directory, this) : 0;
}

// This and the following counters do nothing without statistics.
void Sync_session::Count_full_scan() {
    if (stats_) stats_->Count_full_scan(this);
}

void Sync_session::Count_dir_scan() {
    if (stats_) stats_->Count_partial_scan(this);
}

void Sync_session::Count_scanned_dir() {
    if (stats_) stats_->Count_dir_scanned(this);
}

void Sync_session::Count_scanned_file() {
    if (stats_) stats_->Count_file_scanned(this);
}

void Sync_session::Count_scanned_symlink() {
    if (stats_) stats_->Count_symlink_scanned(this);
}

void Sync_session::Count_scanned_special() {
    if (stats_) stats_->Count_special_scanned(this);
}

// Takes over the record in every case: it goes to the reporter or, without one, is deleted here.
// The caller must not touch it afterwards.
void Sync_session::Queue_report(int32_t type, Report_data* record) {
    // The scanner leaves the record's session for the session to fill.
    if (auto* session_record = dynamic_cast<Session_report_data*>(record)) session_record->session = this;
    if (reporter_)
        reporter_->Queue_report(type, record);
    else
        delete record;
}

// --- references ---

void Sync_session::Add_reference() {
    // The count has a mutex of its own, so taking a reference does not wait for someone holding
    // the session's state mutex.
    std::lock_guard<std::mutex> hold(ref_mutex_);
    ++ref_count_;
}

// Only counts down: reaching 0 deletes nothing here. Whoever destroys the session has to look at
// Reference_count first.
void Sync_session::Release_reference() {
    std::lock_guard<std::mutex> hold(ref_mutex_);
    --ref_count_;
}

int32_t Sync_session::Reference_count() {
    std::lock_guard<std::mutex> hold(ref_mutex_);
    // A reading of the moment, which another thread may change as soon as the mutex is free.
    return ref_count_;
}

// Writes, for example, [/a|hostb|/c][ref=1]. It takes the reference mutex through Reference_count,
// and that mutex is not recursive, so calling this with it held would deadlock.
std::ostream& Sync_session::Print_session(std::ostream& out) {
    out << "[" << local_dir_ << "|" << params_->host << "|" << remote_path_ << "][ref=" << Reference_count() << "]";
    return out;
}

std::string Sync_session::Session_text() {
    std::ostringstream out;
    Print_session(out);
    return out.str();
}

// All three texts must be equal character by character; nothing is normalised, so "/data" and
// "/data/" are different folders here.
bool Sync_session::Is_match(const std::string& localdir, const std::string& remote_path, const std::string& host) {
    SYNC_LOG(logger_.get(), SYNC_LOG_TRACE)
        << "Sync_session::Is_match: (" << localdir << "," << remote_path << "," << host << ")";
    SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "Sync_session::Is_match: (" << params_->localdir << ","
                                            << params_->remote_path << "," << params_->host << ")";
    return localdir == params_->localdir && remote_path == params_->remote_path && host == params_->host;
}

// --- small operations ---

bool Sync_session::Is_stopped() {
    // The state mutex is recursive, so this and the readers below can also be called by a thread
    // that already holds it.
    std::lock_guard<std::recursive_mutex> hold(state_mutex_);
    return stopped_;
}

int32_t Sync_session::Term_state() {
    std::lock_guard<std::recursive_mutex> hold(state_mutex_);
    return term_state_;
}

int32_t Sync_session::Syncd_state() {
    std::lock_guard<std::recursive_mutex> hold(state_mutex_);
    return syncd_state_;
}

int32_t Sync_session::Error_code() {
    std::lock_guard<std::recursive_mutex> hold(state_mutex_);
    return error_code_;
}

// Differs from Error_code in one case: if the end was agreed with the peer, the lost connection
// that follows is expected and counts as 0. Any other code is returned even after an agreed end.
int32_t Sync_session::Failure_code() {
    std::lock_guard<std::recursive_mutex> hold(state_mutex_);
    return ended_as_agreed_ && error_code_ == SESSION_ERR_DISCONNECTED ? 0 : error_code_;
}

std::string Sync_session::Error_text() {
    std::lock_guard<std::recursive_mutex> hold(state_mutex_);
    // Copied while the mutex is held, so the caller's text cannot change under it.
    return error_text_;
}

// Empty when no id could be made or written as text, and callers have to allow for that:
// Sync_check_root_mark then leaves the folder without a mark and relies on device and inode.
std::string Sync_session::New_uuid_text() {
    tv_uuid uuid;
    char text[TV_UUID_STR_SIZE];
    if (tv_uuid_generate(&uuid) != 0 || tv_uuid_to_str(&uuid, text) != 0) return std::string();
    return text;
}

int Sync_session::Find_node_id_by_path(const std::string& relative_path, uint64_t* node_id) {
    constexpr int kNotFound = 2;
    constexpr int kNoSnapshot = 21;
    if (!algo_) return kNotFound;
    Snap_file_system* snap = algo_->Snap();
    if (!snap) return kNoSnapshot;
    uint64_t id = 0;
    if (snap->Find_live_node_id_by_path(relative_path, id) != 0) return kNotFound;
    // node_id may be null when the caller just wants to know whether the path exists; it is
    // written only on success.
    if (node_id) *node_id = id;
    return 0;
}

// Returns 0 with the node's path, or an engine code. When there is no snapshot, no node or a node
// in a refused state, path is left as it was; when the node has no path, it ends up empty.
int Sync_session::Path_by_local_record_id(uint64_t record_id, std::string& path) {
    if (!algo_ || !algo_->Snap()) return SESSION_ERR_NO_SNAPSHOT;
    Snap_file_system* snap = algo_->Snap();
    Sync_logger* log = algo_->Logger();
    // Asked by the transfer channel's thread for every received file: the
    // Consumer answers it between the items of its commit group, so that
    // files reach the Consumer while it writes, not one per group.
    Snap_file_system_node* node = snap->Find_node_by_locl_rec_id_between_items(record_id);
    // A null node was not handed out, so there is nothing to release on this way out.
    if (!node) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << "Unable to find node with locl_recid=" << record_id;
        return SESSION_ERR_DATABASE;
    }
    if (node->state == 0 || node->state == 20) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << "Invalid node with locl_recid=" << record_id;
        // A node that was found must be released on every way out, this early one included, or its
        // reference would stay behind.
        snap->Release_node(node);
        return SESSION_ERR_OTHER_PAIR;
    }
    // The first non-empty path of the node's three metadata sets wins, in this order. It is copied
    // into the caller's string before the node is released, since the node must not be read after
    // that.
    path = node->p_meta.path;
    if (path.empty()) path = node->c_meta.path;
    if (path.empty()) path = node->f_meta.path;
    snap->Release_node(node);
    if (path.empty()) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << "Node with locl_recid=" << record_id << " has no path";
        return SESSION_ERR_BAD_STATE;
    }
    return 0;
}

// --- the peer connection ---

void Sync_session::Delete_connection() {
    // Deleting a null pointer does nothing, so a second call is harmless. Clearing the pointer
    // makes Send_ctrl and Send_item answer ERR_PEER_LOST from then on instead of using a freed
    // connection.
    delete connection_;
    connection_ = nullptr;
}

// A missing endpoint is reported in the same way as a missing connection, so callers have one case
// to handle for an unreachable peer.
int32_t Sync_session::Send_ctrl(Sync_rpc* rpc, int32_t kind, int32_t code, const std::string& text) {
    if (!rpc || !connection_) return Sync_rpc::ERR_PEER_LOST;
    return rpc->Send_ctrl_msg(connection_, static_cast<uint32_t>(kind), static_cast<uint32_t>(code), text);
}

int32_t Sync_session::Send_item(Sync_rpc* rpc, Update_item* item) {
    // The item is not touched on this path, neither sent nor deleted.
    if (!rpc || !connection_) return Sync_rpc::ERR_PEER_LOST;
    return rpc->Send_message(connection_, item);
}

// The connection's own description while there is one, afterwards the host text of the record.
std::string Sync_session::Peer_name() { return connection_ ? connection_->Endpoint_text() : params_->host; }

// Gives 0 once the queue is gone, the same answer as for an empty queue.
size_t Sync_session::In_queue_length() { return in_queue_ ? in_queue_->Count() : 0; }
