// The algorithm object: its settings from the session, the opening of the
// snapshot at session start, the test-point hook, the own-change queues and
// the small text helpers the handlers share.
#include "sync_algo.h"

#include <strings.h>

#include <chrono>
#include <cstdlib>

#include "candidates.h"
#include "sync_session_base.h"
#include "sync_step.h"
#include "sync_xattrs.h"
#include "tvplatform/tv_vars.h"

namespace {

// The exact text "1" alone switches a setting on: "true", "01" and the empty text that an absent
// session gives all count as off.
bool Is_one(const std::string& text) { return text == "1"; }

// The steady clock has an arbitrary starting point, so these values are good for differences only,
// never as a calendar time. A change of the system time does not make queued entries expire early
// or late.
int64_t Steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void Json_escape(std::string& out, const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
}

}  // namespace

std::ostream& Print_sync_action(std::ostream& out, uint32_t action) {
    // SA_NOP is 0 and has no bit to test, so it is compared as a whole value first. An action of 6
    // prints "SA_PROCEED SA_COOLOFF ", with the trailing space kept for the text that follows.
    if (action == SA_NOP) return out << "SA_NOP ";
    if (action & SA_CANCEL) out << "SA_CANCEL ";
    if (action & SA_PROCEED) out << "SA_PROCEED ";
    if (action & SA_COOLOFF) out << "SA_COOLOFF ";
    return out;
}

// The result is a reference to one of the arguments or to the static text. A caller that passes a
// temporary must use or copy the result within the same expression.
const std::string& Report_path(const std::string& a, const std::string& b) {
    static const std::string kUninitialized = "<uninitialized path>";
    if (!a.empty()) return a;
    if (!b.empty()) return b;
    return kUninitialized;
}

bool Path_has_suffix(const std::string& path, const std::string& suffix) {
    // Turning away a suffix as long as the path also keeps the start position at 1 or more, so the
    // look at the character before it stays inside the string.
    if (suffix.empty() || suffix.size() >= path.size()) return false;
    const size_t at = path.size() - suffix.size();
    // A name that consists of the suffix alone does not count. For ".tavx", "/a/.tavx" gives
    // position 3 with "/" before it and is refused, while "/a/b.tavx" gives position 4 with "b"
    // before it and matches.
    if (path[at - 1] == '/') return false;
    return path.compare(at, suffix.size(), suffix) == 0;
}

std::string Message_state_reason(const std::string& state, const std::string& reason) {
    std::string out = "{\"state\":\"";
    Json_escape(out, state);
    out += "\",\"reason\":\"";
    Json_escape(out, reason);
    out += "\"}";
    return out;
}

std::string Message_errmsg(const std::string& text) {
    std::string out = "{\"errmsg\":\"";
    Json_escape(out, text);
    out += "\"}";
    return out;
}

void Log_journal_patch_error(Sync_logger* logger, const Sdr& record, const Snap_journal_entry& entry) {
    // The casts make the stream write numbers; a byte-sized field would otherwise be written as a
    // character.
    SYNC_LOG(logger, SYNC_LOG_ERROR) << "Internal error patching file system snapshot from journal,  flag="
                                     << static_cast<int>(entry.flag) << " op=" << static_cast<int>(entry.op)
                                     << " state=" << static_cast<int>(record.state) << " recid=" << record.record_id;
}

// The file system, session, result sink, filter list and node database are kept as plain pointers
// that the destructor does not free, so they must outlive this object. The session must already be
// able to answer Get_param, since its settings are read once, here.
Sync_algo::Sync_algo(Sync_algo_setup& setup)
    : logger_(std::make_unique<Sync_logger>("Sync_algo/" + setup.pair_name)),
      fs_(setup.fs),
      provider_(setup.provider),
      initiator_(setup.initiator),
      continuous_(setup.continuous),
      watch_service_changes_(setup.watch_service_changes),
      no_scan_dir_rename_(setup.no_scan_dir_rename),
      scan_file_rename_(setup.scan_file_rename),
      assume_no_mods_(setup.assume_no_mods),
      exclude_threshold_(setup.exclude_dirs_older_than),
      session_(setup.session),
      results_(setup.results),
      pair_id_(setup.pair_id),
      session_id_(setup.session_id),
      pair_name_(setup.pair_name),
      delete_delay_(setup.delete_delay),
      filter_list_(setup.filter_list),
      overwrite_policy_(setup.overwrite_policy),
      keep_dir_(setup.keep_dir),
      acl_mode_(setup.acl_mode),
      xattr_mode_(setup.xattr_mode),
      trust_paths_(setup.no_scan_dir_rename && !setup.scan_file_rename),
      local_dir_(setup.local_dir),
      testflags_(setup.testflags),
      db_sync_on_(setup.db_sync_on),
      db_journal_off_(setup.db_journal_off),
      db_cache_size_(setup.db_cache_size),
      node_db_(setup.node_db),
      filelock_enabled_(setup.filelock_enabled),
      filelock_restriction_(setup.filelock_restriction),
      lock_identity_kind_(setup.lock_identity_kind),
      lock_identity_(setup.lock_identity),
      clock_(Steady_ms) {
    // The instance's detail level: 1 below dbglevel 2, else 2.
    detail_level_ = std::atoi(setup.dbglevel.c_str()) < 2 ? 1 : 2;
    // Defaults from the instance; a session value replaces each below.
    if (!setup.cooloff.empty()) cooloff_ = std::atoi(setup.cooloff.c_str());
    if (!setup.cooloff_max.empty()) cooloff_max_ = std::atoi(setup.cooloff_max.c_str());

    // Without a session every parameter reads as empty: the flags taken from it turn off and the
    // numeric settings keep what they had before.
    auto param = [this](const char* name) { return session_ ? session_->Get_param(name) : std::string(); };
    preserve_gid_ = Is_one(param("preservegid"));
    preserve_uid_ = Is_one(param("preserveuid"));
    preserve_atime_ = Is_one(param("preserve_access_time"));
    preserve_mtime_ = Is_one(param("preserve_modification_time"));
    preserve_ctime_ = Is_one(param("preserve_creation_time"));
    ignore_delete_ = Is_one(param("ignore_delete"));
    scan_free_ = Is_one(param("no_scan")) || setup.monitor_needs_no_scan;
    dedup_ = param("dedup");
    const std::string direction = param("direction");
    // Direction is compared without regard to case. Any other text, the empty one included, leaves
    // both flags false.
    bidi_ = strcasecmp(direction.c_str(), "BIDI") == 0;
    push_ = strcasecmp(direction.c_str(), "PUSH") == 0;
    // Must follow the two direction flags it is built from. It also decides whether Note_own
    // queues anything.
    continuous_direction_ = continuous_ && (bidi_ || push_);
    remove_after_xfer_ = Is_one(param("remove_after_xfer"));
    // The member starts as true, but this assignment replaces it in each case, so an absent
    // parameter means false.
    peer_fs_ = Is_one(param("remote-cache"));
    preserve_root_attrs_ = Is_one(param("preserve_root_attrs"));
    server_mode_ = Is_one(setup.servermode);
    // Decimal, no range check: the parameter checks ran before.
    const std::string retry = param("sharing_retry_max");
    if (!retry.empty()) sharing_retry_max_ = std::atoi(retry.c_str());
    const std::string cooloff = param("cooloff");
    // The last non-empty source wins. With "10" from the instance and "5" from the session the
    // cool-off is 5; with an empty session value it stays 10; with both empty it keeps the
    // member's initial 3.
    if (!cooloff.empty()) cooloff_ = std::atoi(cooloff.c_str());
    const std::string cooloff_max = param("cooloff_max");
    if (!cooloff_max.empty()) cooloff_max_ = std::atoi(cooloff_max.c_str());

    // A null pointer means "not configured" and keeps the initial suffix, whereas a pointer to an
    // empty text replaces it with an empty suffix.
    if (setup.resume_suffix) resume_suffix_ = *setup.resume_suffix;
    if (setup.partial_file_suffix) partial_suffix_ = *setup.partial_file_suffix;

    const Sync_pair_identity& id = setup.identity;
    // Unlike the direction, these words are matched case-sensitively; other dedup texts leave
    // content dedup off for the snapshot.
    const bool content_dedup = dedup_ == "hardlink" || dedup_ == "copy";
    // Built only after the parameters are read, because it takes the dedup and
    // remove-after-transfer settings by value here. The database is not opened until Initialize.
    snap_ = std::make_unique<Snap_file_system>(setup.pair_name, id.pair_name, setup.local_dir, id.private_dir_name,
                                               id.host, setup.remote_dir, id.direction, id.checksum_type,
                                               setup.db_sync_on, setup.local_db_dir, content_dedup, filter_list_,
                                               setup.error_handler, exclude_threshold_, remove_after_xfer_);
    TV_IGNORE_RESULT(tv_mutex_init(&mutex_), "a default mutex initialises without failure on this platform");
    Log_settings();
}

Sync_algo::~Sync_algo() {
    // The snapshot is released while the logger, the mutex and the other members still exist. No
    // other thread may be inside a call on this object by now.
    snap_.reset();
    TV_IGNORE_RESULT(tv_mutex_destroy(&mutex_), "tear-down: nothing is left to do if it fails");
}

void Sync_algo::Log_settings() {
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG)
        << "Sync_algo::Sync_algo"
        << ": "
        << "preserve_uid=" << preserve_uid_ << " preserve_gid=" << preserve_gid_
        << " preserve_modification_time=" << preserve_mtime_ << " preserve_access_time=" << preserve_atime_
        << " preserve_creation_time=" << preserve_ctime_ << " preserve_acls=" << acl_mode_
        << " preserve_xattrs=" << xattr_mode_ << " preserve_root_attrs=" << preserve_root_attrs_;
}

int Sync_algo::Initialize(Snap_journal& journal) {
    int rc = snap_->Open();
    if (rc != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Sync_algo::Initialize: Failed to open snapshot database";
        return rc;
    }
    snap_->Set_pragmas(Is_one(db_sync_on_), Is_one(db_journal_off_), db_cache_size_);
    rc = snap_->Read_journal(journal);
    if (rc != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Sync_algo::Initialize: Failed to extract snapshot journal";
        return rc;
    }
    rc = snap_->Prune_journal(journal);
    if (rc != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Sync_algo::Initialize: Failed to replay snapshot journal";
        return rc;
    }
    uint64_t root_id = 0;
    rc = snap_->Find_live_record_id_by_path("/", root_id);
    if (rc == 0) {
        root_found_ = true;
        SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "Sync_algo::Initialize: ssfsn(path=/)=record_id(" << root_id << ")";
    } else if (rc == ALGO_ERR_NOT_FOUND) {
        // A snapshot without a root record is no failure: Initialize still returns 0, and callers
        // learn of it through Root_found().
        root_found_ = false;
    } else {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
            << "Sync_algo::Initialize: Failed to find root dir record (" << rc << ")";
        return rc;
    }
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Sync_algo::Initialize: Snapshot database open and ready to reconcile";
    return 0;
}

int Sync_algo::Start_scan() {
    scan_running_ = true;
    return 0;
}

int Sync_algo::Update_stop_time() {
    if (!snap_) return ALGO_ERR_WRONG_CONTEXT;
    return snap_->Update_stop_time();
}

void Sync_algo::Log_counters() {
    if (snap_) snap_->Log_counters();
}

int Sync_algo::Retrieve_delayed_deletions(std::deque<Candidate_item*>& list) {
    // With delayed deletion off the list is left untouched and the result is still 0, so a caller
    // cannot tell this case from a sweep that found nothing.
    if (!delete_delay_) return 0;
    return Retrieve_not_visited(list);
}

bool Sync_algo::Close_snapshot() {
    // A failed close is not reported, and the snapshot object itself stays, so Snap() remains
    // non-null until the destructor runs.
    if (snap_) TV_IGNORE_RESULT(snap_->Close(), "tear-down: nothing is left to do if it fails");
    return true;
}

void Sync_algo::Dispatch_state(Sync_logger* logger, uint32_t mask, uint32_t step, const char* place) {
    // The modulo keeps the shift below 32, as shifting a 32-bit value further is undefined. Steps
    // 3 and 35 therefore share one bit, and passing this test does not prove that the step is in
    // the table.
    if ((mask & (uint32_t{1} << (step % 32))) == 0) return;
    // A step outside the table has no action.
    if (step >= SYNC_STEP_COUNT) return;
    // Two look-ups: the map gives the step's action index, and that picks the name and handler.
    // The bound check has to stay ahead of them.
    const Sync_step_action& action = Sync_step_actions[Sync_step_action_map[step]];
    SYNC_LOG(logger, SYNC_LOG_NORMAL) << "reached " << (place ? place : "") << ", " << action.name;
    action.handler(logger, step);
}

// ------------------------------------------------------------ own changes

void Sync_algo::Note_own(std::deque<Own_change>& queue, const std::string& path) {
    if (!continuous_direction_) return;
    // Appending with a clock that never runs backwards keeps the queue in time order, which the
    // expiry in Take_own relies on. An injected clock must keep to that too.
    queue.push_back(Own_change{path, clock_()});
}

bool Sync_algo::Take_own(std::deque<Own_change>& queue, const std::string& path) {
    // One reading of the clock serves the whole pass. An entry noted at 1000 is still live at
    // 60999, when its age is 59999, and is dropped at 61000, when its age reaches 60000.
    const int64_t now = clock_();
    // Entries are queued in time order: the expired ones are at the front.
    while (!queue.empty() && now - queue.front().noted_ms >= OWN_CHANGE_EXPIRY_MS) queue.pop_front();
    for (auto it = queue.begin(); it != queue.end(); ++it) {
        // The texts must be equal as they stand, so both sides have to use the same form of the
        // path: "/a" does not match "/a/".
        if (it->path == path) {
            // Just the oldest match goes: a path noted twice absorbs two notices. Returning at
            // once matters, since the erase invalidates the iterator.
            queue.erase(it);
            return true;
        }
    }
    return false;
}

void Sync_algo::Note_own_removal(const std::string& path) { Note_own(own_removals_, path); }
void Sync_algo::Note_own_move(const std::string& path) { Note_own(own_moves_, path); }
bool Sync_algo::Root_in_place(const char* step) {
    // Without a session there is nothing to ask, and the folder counts as in place.
    if (!session_ || session_->Root_in_place()) return true;
    SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << step << ": the local folder is not the synced one; no removal";
    return false;
}

bool Sync_algo::Take_own_removal(const std::string& path) { return Take_own(own_removals_, path); }
bool Sync_algo::Take_own_move(const std::string& path) { return Take_own(own_moves_, path); }

// ------------------------------------------------------------ paths

std::string Sync_algo::Local_path(const std::string& relative_path) const {
    size_t dir_end = local_dir_.size();
    while (dir_end > 0 && local_dir_[dir_end - 1] == '/') --dir_end;
    size_t start = 0;
    while (start < relative_path.size() && relative_path[start] == '/') ++start;
    // A relative path that is empty or all slashes names the local folder itself. If that folder
    // is "/", trimming leaves nothing of it, so the slash is put back.
    if (start == relative_path.size()) return dir_end == 0 ? std::string("/") : local_dir_.substr(0, dir_end);
    // One allocation: this runs for every path a peer message names.
    std::string full;
    full.reserve(dir_end + 1 + relative_path.size() - start);
    // Exactly one slash joins the parts: "/vol/pair/" and "//a/b" give "/vol/pair/a/b". Components
    // such as ".." are not resolved here; Check_contained judges the result.
    full.append(local_dir_, 0, dir_end).append(1, '/').append(relative_path, start, std::string::npos);
    return full;
}

std::string Sync_algo::Fs_path(const std::string& path) {
    size_t start = 0;
    while (start < path.size() && path[start] == '/') ++start;
    // An empty path stays empty rather than becoming ".", so a missing path is not mistaken for
    // the pair root.
    if (start == path.size()) return path.empty() ? std::string() : std::string(".");
    return path.substr(start);
}

std::string Sync_algo::Algo_path(const std::string& fs_relative_path) {
    // Not an exact inverse of Fs_path: an empty text becomes "/" here, so emptiness must be tested
    // before converting back.
    if (fs_relative_path.empty() || fs_relative_path == ".") return "/";
    size_t start = 0;
    while (start < fs_relative_path.size() && fs_relative_path[start] == '/') ++start;
    return "/" + fs_relative_path.substr(start);
}

OS_file_system_node* Sync_algo::Find_os_node(const std::string& path) { return fs_->Find_node(Fs_path(path)); }

OS_file_system_node* Sync_algo::Find_os_node_alone(const std::string& path) {
    return fs_->Find_node_by_path(Fs_path(path), logger_ && Sync_log_wanted(SYNC_LOG_DEBUG));
}

int Sync_algo::Check_contained(const std::string& relative_path, const char* what) {
    // Local_path turns an empty relative path into the local folder itself, which is why emptiness
    // is tested separately below; otherwise a missing path would stand for the whole folder.
    const std::string full = Local_path(relative_path);
    // The path comes from records and the peer: never act outside the pair.
    if (relative_path.empty() || tv_path_in_docroot(local_dir_.c_str(), full.c_str()) != TV_OK) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Sync_algo::Check_contained: Refusing to " << what << " " << full
                                                << ": outside the local folder " << local_dir_;
        return ALGO_ERR_FILE_MISSING;
    }
    return 0;
}

void Sync_algo::Set_state(Sdr* record, uint8_t state) {
    if (record) record->Set_state(state);
}

// The context must have been converted to void* from a Sync_algo pointer, since the cast back does
// no adjustment or type check. The entry's result code is passed on unchanged.
int Apply_journal_entry_callback(void* algo, Snap_file_system_node* record, const Snap_journal_entry& entry) {
    return static_cast<Sync_algo*>(algo)->Apply_journal_entry(record, entry);
}

// The same rule for the context pointer applies. This one needs the record's versions only, so the
// question can be asked without a record object.
bool Journal_entry_settled_callback(void* algo, const Sdr_versions& record, const Snap_journal_entry& entry) {
    return static_cast<Sync_algo*>(algo)->Journal_entry_settled(record, entry);
}
