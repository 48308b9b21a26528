/*
 * Gives the sync code access to one pair's snapshot database, handing out records as heap nodes
 * and committing changed records back with increasing commit versions. A look-up checks its
 * arguments, asks the database object, logs the outcome and wraps the record in a node that the
 * caller must give back through the release methods, which keep the outstanding count right.
 * Commits share the last commit version and the highest peer version, and move them only once the
 * database has accepted the write. A failed open or clean-up, like a close, drops the database
 * object, after which calls are refused or do nothing. At start, the journal read from the
 * database is pruned or replayed to restore those version marks.
 */
#include "snap_file_system.h"

#include <cstring>
#include <utility>

#include "sqlite3_ssdb.h"
#include "sync_result_codes.h"
#include "tvplatform/tv_time.h"

namespace {

const char* const NOT_READY = "Snapshot database not ready";

// The prefix of a directory's subtree: the directory and "/", or "/".
std::string Subtree_prefix(const std::string& dir) { return dir == "/" ? dir : dir + "/"; }

// Lets a record be written straight into a log stream. It holds only a reference, so the record
// must outlive the statement that logs it.
struct Dump {
    const Sdr& record;
};
std::ostream& operator<<(std::ostream& out, Dump d) { return Sdr_dump(out, d.record); }

// The texts one look-up by key logs, each after its prefix: what it says of a
// missing key (nullptr when the key cannot be missing), before a found value,
// before the key in "Node with <key> absent in db", and before the key when
// the database fails.
struct Lookup_texts {
    // Goes in front of each message of the look-up, so it ends with its own separator.
    const char* prefix;
    const char* missing;
    const char* found;
    const char* key;
    const char* failed;
    bool unknown_shows_code;  // "Unknown result: <rc>" rather than "Unknown result"
};

// The checks every look-up starts with: 0, or SYNC_ERR_NOT_READY without a
// database and SYNC_ERR_INVALID_ARG without a key, each logged.
int Lookup_start(Sync_logger* logger, bool have_db, bool have_key, const Lookup_texts& texts) {
    // The database is tested before the key, so a call that lacks both reports SYNC_ERR_NOT_READY.
    if (!have_db) {
        SYNC_LOG(logger, SYNC_LOG_ERROR) << texts.prefix << NOT_READY;
        return SYNC_ERR_NOT_READY;
    }
    // With no text for a missing key the key is not judged here, and even an empty one goes on to
    // the database.
    if (!have_key && texts.missing) {
        SYNC_LOG(logger, SYNC_LOG_ERROR) << texts.prefix << texts.missing;
        return SYNC_ERR_INVALID_ARG;
    }
    return 0;
}

// Logs what a look-up found, found absent or failed on, and returns its
// result unchanged. The found value is only formatted when traced.
template <class Key, class Found>
int Lookup_logged(Sync_logger* logger, int rc, const Lookup_texts& texts, const Key& key, const Found& found) {
    // A key that is simply absent is logged as a trace, not an error, because look-ups for unknown
    // items are a normal outcome. Only database failures and unexpected codes reach the error log.
    switch (rc) {
    case 0: SYNC_LOG(logger, SYNC_LOG_TRACE) << texts.prefix << texts.found << found; break;
    case SSDB_NOT_FOUND:
        SYNC_LOG(logger, SYNC_LOG_TRACE) << texts.prefix << "Node with " << texts.key << key << " absent in db";
        break;
    case SSDB_DB_ERROR: SYNC_LOG(logger, SYNC_LOG_ERROR) << texts.prefix << texts.failed << key; break;
    default:
        if (texts.unknown_shows_code) {
            SYNC_LOG(logger, SYNC_LOG_ERROR) << texts.prefix << "Unknown result: " << rc;
        } else {
            SYNC_LOG(logger, SYNC_LOG_ERROR) << texts.prefix << "Unknown result";
        }
        break;
    }
    return rc;
}

// The node a look-up's result stands for: the found record, an absent or an
// error record, or none for a result the store does not give. The record
// read for the look-up moves into the node instead of being copied.
Snap_file_system_node* Node_of(Snap_file_system& fs, int rc, Sdr&& record) {
    // Callers must tell two kinds of "nothing" apart: an absent or failed look-up still yields a
    // real node, marked SS_NIL or SS_ERROR, that has to be released, while nullptr means the
    // result code was unknown.
    switch (rc) {
    case 0: return fs.Wrap_found_record(std::move(record));
    case SSDB_NOT_FOUND: return fs.Wrap_absent_record(std::move(record));
    case SSDB_DB_ERROR: return fs.Wrap_error_record(std::move(record));
    default: return nullptr;
    }
}

}  // namespace

// Picks the text value after "state" out of the record's message by plain searching, without
// parsing the message as JSON. If a piece is missing, the result comes back as it was constructed.
Sdr_message_state_result Sdr_message_state(const Sdr& record) {
    Sdr_message_state_result result;
    const std::string& m = record.message;
    const size_t key = m.find("\"state\"");
    if (key == std::string::npos) return result;
    // The 7 is the length of "state" with its two quotes. For {"state": "done"} the key is at 1,
    // the colon is found at 8, the opening quote at 10 and the closing one at 15, so 4 characters
    // from 11 on are taken: done.
    size_t at = m.find(':', key + 7);
    if (at == std::string::npos) return result;
    at = m.find('"', at + 1);
    if (at == std::string::npos) return result;
    const size_t end = m.find('"', at + 1);
    if (end == std::string::npos) return result;
    result.state = m.substr(at + 1, end - at - 1);
    return result;
}

Snap_file_system_node::Snap_file_system_node(Sdr record, Snap_file_system* owner)
    : Sdr(std::move(record)), owner_(owner) {}

// Fetches the logger on first use and then keeps its own share of it, so nodes that never log cost
// nothing. A node without an owner returns nullptr.
Sync_logger* Snap_file_system_node::Logger() {
    if (!logger_ && owner_) logger_ = owner_->Node_logger();
    return logger_.get();
}

// Creates the database object without opening it; that is left to Open, whose failure can be
// reported by a return code.
Snap_file_system::Snap_file_system(const std::string& pair_name, const std::string& pairname,
                                   const std::string& local_dir, const std::string& private_dir_name,
                                   const std::string& host, const std::string& remote_dir, const std::string& direction,
                                   const std::string& checksum_type, const std::string& db_sync_on,
                                   const std::string& local_db_dir, bool dedup, tv_list* filter_list,
                                   Error_handler* error_handler, int64_t exclude_dirs_older_than,
                                   bool remove_after_xfer)
    : logger_(std::make_unique<Sync_logger>("Snap_file_system/" + pair_name)),
      db_(std::make_unique<Sqlite3_SSDB>(pair_name, pairname, local_dir, private_dir_name, host, remote_dir, direction,
                                         checksum_type, db_sync_on, local_db_dir, dedup, filter_list, error_handler,
                                         exclude_dirs_older_than)),
      pair_name_(pair_name),
      remove_after_xfer_(remove_after_xfer) {}

// Nodes keep the owner they were created with, so they should all be released before this runs. A
// count other than 0 is only logged; the nodes themselves are not freed here.
Snap_file_system::~Snap_file_system() {
    if (outstanding_ != 0)
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Not all Snap_file_system_node objects are released. "
                                                << "Outstanding objects =  " << outstanding_.load();
    // An owner that did not close leaves the database object here; closing
    // it is better than leaking the connection.
    db_.reset();
}

// One logger is created on the first request and shared by the nodes of this pair, instead of one
// for each node.
std::shared_ptr<Sync_logger> Snap_file_system::Node_logger() {
    if (!node_logger_) node_logger_ = std::make_shared<Sync_logger>("Snap_file_system_node/" + pair_name_);
    return node_logger_;
}

// Besides taking over the record, this notes the state, type and size it had when wrapped. Later
// changes to the node's state leave counted_state alone, so the values before and after a change
// can still be compared.
Snap_file_system_node* Snap_file_system::Wrap_found_record(Sdr record) {
    auto* node = new Snap_file_system_node(std::move(record), this);
    node->counted_state = node->state;
    node->counted_type = Sdr_counting_type(*node);
    node->counted_size = Sdr_counting_size(*node);
    ++outstanding_;
    return node;
}

// Turns a record that was not found into a node a caller can fill in and commit. The record_id of
// 0 matters: it is what makes Write_record insert a new row rather than update one.
Snap_file_system_node* Snap_file_system::Wrap_absent_record(Sdr record) {
    auto* node = new Snap_file_system_node(std::move(record), this);
    node->record_id = 0;
    node->state = SS_NIL;
    node->counted_state = SS_NIL;
    node->counted_type = FT_ABSENT;
    node->f_meta.type = FT_ABSENT;
    ++outstanding_;
    return node;
}

// Marks the node so that a database failure cannot be mistaken for an absent record. Both have
// record_id 0, and only the state and type tell them apart.
Snap_file_system_node* Snap_file_system::Wrap_error_record(Sdr record) {
    auto* node = new Snap_file_system_node(std::move(record), this);
    node->record_id = 0;
    node->state = SS_ERROR;
    node->counted_state = SS_ERROR;
    node->counted_type = FT_ERROR;
    node->f_meta.type = FT_ERROR;
    ++outstanding_;
    return node;
}

// Gives a blank node without asking the database. It is counted like a looked-up node and must be
// released the same way.
Snap_file_system_node* Snap_file_system::New_absent_node() { return Wrap_absent_record(Sdr()); }

void Snap_file_system::Release_node(Snap_file_system_node* node) {
    // Null is accepted and not counted, so callers can pass on a look-up's result unchecked.
    if (!node) return;
    delete node;
    --outstanding_;
}

// Frees the nodes and empties the list, so no dangling pointers stay behind. The whole list size
// is taken off the count, so the list must hold no null pointers and no node already released.
void Snap_file_system::Release_nodes(Node_list& nodes) {
    for (Snap_file_system_node* node : nodes) delete node;
    outstanding_ -= static_cast<uint32_t>(nodes.size());
    nodes.clear();
}

// Works once per object at most after a failure or a close: both drop the database object, and a
// further call returns SYNC_ERR_NOT_READY. A new Snap_file_system is needed to try again.
int Snap_file_system::Open() {
    if (!db_) return SYNC_ERR_NOT_READY;
    const int rc = db_->Open();
    if (rc == 0) {
        opened_ = true;
        return 0;
    }
    SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Unable to open snapshot database (" << rc << ")";
    // Dropping the object makes later calls fail their db_ check instead of running on a database
    // that did not open.
    db_.reset();
    return rc;
}

int Snap_file_system::Close() {
    // The stop is recorded before the object goes, and only if Open succeeded. Both tests are
    // needed, since a failed Clean_up resets db_ but leaves opened_ set. A second Close finds no
    // database and still returns 0.
    if (db_ && opened_) db_->Record_condition(SESSION_STOPPED);
    db_.reset();
    opened_ = false;
    return 0;
}

int Snap_file_system::Clean_up() {
    if (!db_) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << NOT_READY;
        return SYNC_ERR_NOT_READY;
    }
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Snap db clean-up starting";
    tv_timeval start{};
    TV_IGNORE_RESULT(tv_clock_get_usec(&start), "the monotonic clock does not fail on this platform");
    const int rc = db_->Cleanup_db();
    int64_t usec = 0;
    TV_IGNORE_RESULT(get_usec_since_small(&start, &usec), "the time stays 0 when the clock cannot be read");
    // Whole seconds only: 2,700,000 microseconds are logged as 2 sec, and anything under a second
    // as 0 sec. The time is logged for failed clean-ups too.
    SYNC_LOG(logger_.get(), SYNC_LOG_NORMAL) << "Snap db clean-up: " << usec / 1000000 << " sec";
    if (rc != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Unable to clean snapshot database (" << rc << ")";
        // After a failed clean-up the database is not used further. Callers have to treat a
        // nonzero result as the end of this object's usefulness, not as a call to repeat.
        db_.reset();
    }
    return rc;
}

Snap_file_system_node* Snap_file_system::Find_live_node_by_node_id(uint64_t node_id, int selector) {
    return Internal_find_live_node_by_node_id(node_id, selector);
}

Snap_file_system_node* Snap_file_system::Internal_find_live_node_by_node_id(uint64_t node_id, int selector) {
    static const Lookup_texts texts{"Snap_file_system::Internal_find_live_node_by_node_id: ",
                                    "Invalid nodeid of 0",
                                    "found snapshot record: ",
                                    "nid ",
                                    "Error finding node for nid ",
                                    false};
    // A refused look-up gives nullptr, and the reason is only in the log.
    if (Lookup_start(logger_.get(), db_ != nullptr, node_id != 0, texts) != 0) return nullptr;
    Sdr record;
    const int rc = db_->Select_record(node_id, record, selector);
    // The record is logged and moved in one statement. This works in whatever order the arguments
    // are evaluated, because Node_of takes an rvalue reference: std::move is only a cast, and the
    // contents move inside Node_of, after the logging. Taking the record by value there would
    // break that.
    return Node_of(*this, Lookup_logged(logger_.get(), rc, texts, node_id, Dump{record}), std::move(record));
}

namespace {
// Shared by the two look-ups by path, so both log under the same name and the log does not tell
// which of them ran.
const Lookup_texts kByPath{"Snap_file_system::Find_live_node_by_path: ",
                           "Searchpath empty",
                           "found snapshot record: ",
                           "path ",
                           "Error finding node for path ",
                           false};
}  // namespace

Snap_file_system_node* Snap_file_system::Find_live_node_by_path(const std::string& path) {
    return Find_by_path(path, &SSDB::Select_record_by_fs_path);
}

// Differs from Find_live_node_by_path only in the select it passes on; checks, logging and the
// kinds of node returned are the same.
Snap_file_system_node* Snap_file_system::Find_live_scan_fields_by_path(const std::string& path) {
    return Find_by_path(path, &SSDB::Select_scan_fields_by_fs_path);
}

Snap_file_system_node* Snap_file_system::Find_by_path(const std::string& path,
                                                      int (SSDB::*select)(const std::string&, Sdr&)) {
    if (Lookup_start(logger_.get(), db_ != nullptr, !path.empty(), kByPath) != 0) return nullptr;
    Sdr record;
    // The select is a pointer to a member of SSDB. It is applied to the dereferenced object
    // because unique_ptr has no ->* operator.
    const int rc = ((*db_).*select)(path, record);
    return Node_of(*this, Lookup_logged(logger_.get(), rc, kByPath, path, Dump{record}), std::move(record));
}

namespace {
// Serves the node look-ups by local record id and the versions look-up alike, so their log lines
// agree. This is the set of texts that shows the code of an unknown result.
const Lookup_texts kByLoclRecId{"Snap_file_system::Find_node_by_locl_rec_id: ",
                                "Invalid recid of 0",
                                "found snapshot record: ",
                                "recid ",
                                "Error finding node for recid ",
                                true};
}  // namespace

Snap_file_system_node* Snap_file_system::Find_by_locl_rec_id(uint64_t record_id, bool between_items) {
    if (Lookup_start(logger_.get(), db_ != nullptr, record_id != 0, kByLoclRecId) != 0) return nullptr;
    Sdr record;
    const int rc =
        between_items ? db_->Select_record_between_items(record_id, record) : db_->Select_record(record_id, 1, record);
    return Node_of(*this, Lookup_logged(logger_.get(), rc, kByLoclRecId, record_id, Dump{record}), std::move(record));
}

// Gets just the version fields of a record, without building a node. Absent and failed look-ups
// also return 0 and are told apart by out.state, as with nodes; kNoRecordNode stands for the cases
// where a node look-up would give nullptr, a refused call or an unknown result.
int Snap_file_system::Find_versions_by_locl_rec_id(uint64_t record_id, Sdr_versions& out) {
    // A traced look-up shows the whole record it found.
    if (logger_ && Sync_log_wanted(SYNC_LOG_TRACE)) return Take_versions(Find_node_by_locl_rec_id(record_id), out);
    if (Lookup_start(logger_.get(), db_ != nullptr, record_id != 0, kByLoclRecId) != 0) return kNoRecordNode;
    // Clears what the caller's variable held before, so nothing of an earlier look-up can show
    // through.
    out = Sdr_versions();
    // Untraced: the found value is never formatted.
    switch (Lookup_logged(logger_.get(), db_->Select_record_versions(record_id, out), kByLoclRecId, record_id, "")) {
    case 0: return 0;
    case SSDB_NOT_FOUND: out = Sdr_versions(); return 0;
    case SSDB_DB_ERROR:
        out = Sdr_versions();
        out.state = SS_ERROR;
        return 0;
    default: return kNoRecordNode;
    }
}

// Prefers the local record id and uses the peer's only when the local one is 0. An entry with
// neither gives kNoRecordNode without asking the database.
int Snap_file_system::Find_entry_versions(const Snap_journal_entry& entry, Sdr_versions& out) {
    if (entry.record_id != 0) return Find_versions_by_locl_rec_id(entry.record_id, out);
    if (entry.peer_record_id == 0) return kNoRecordNode;
    return Take_versions(Find_node_by_peer_rec_id(entry.peer_record_id), out);
}

// Takes ownership of the node: the versions are copied out first, then the node is released, so
// the caller must not use it afterwards.
int Snap_file_system::Take_versions(Snap_file_system_node* node, Sdr_versions& out) {
    if (!node) return kNoRecordNode;
    out = Versions_of(*node);
    Release_node(node);
    return 0;
}

Snap_file_system_node* Snap_file_system::Find_node_by_locl_rec_id(uint64_t record_id) {
    return Find_by_locl_rec_id(record_id, false);
}

Snap_file_system_node* Snap_file_system::Find_node_by_locl_rec_id_between_items(uint64_t record_id) {
    return Find_by_locl_rec_id(record_id, true);
}

Snap_file_system_node* Snap_file_system::Find_node_by_peer_rec_id(uint64_t peer_record_id) {
    static const Lookup_texts texts{"Snap_file_system::Find_node_by_peer_rec_id: ",
                                    "Invalid peer recid of 0",
                                    "found snapshot record: ",
                                    "peer recid ",
                                    "Error finding node for peer recid ",
                                    false};
    if (Lookup_start(logger_.get(), db_ != nullptr, peer_record_id != 0, texts) != 0) return nullptr;
    Sdr record;
    const int rc = db_->Select_record(peer_record_id, 0, record);
    return Node_of(*this, Lookup_logged(logger_.get(), rc, texts, peer_record_id, Dump{record}), std::move(record));
}

// Returns the result code itself instead of a node, so an absent path comes back as SSDB_NOT_FOUND
// and must be checked for by the caller. Only on 0 should node_id be relied on.
int Snap_file_system::Find_live_node_id_by_path(const std::string& path, uint64_t& node_id) {
    static const Lookup_texts texts{"Snap_file_system::Find_live_node_id_by_path: ",
                                    "Searchpath empty",
                                    "found node id: ",
                                    "path ",
                                    "Error finding node id for path ",
                                    false};
    const int refused = Lookup_start(logger_.get(), db_ != nullptr, !path.empty(), texts);
    if (refused != 0) return refused;
    const int rc = db_->Select_node_id_by_fs_path(path, node_id);
    return Lookup_logged(logger_.get(), rc, texts, path, node_id);
}

int Snap_file_system::Find_live_record_id_by_path(const std::string& path, uint64_t& record_id) {
    static const Lookup_texts texts{"Snap_file_system::Find_live_record_id_by_path: ",
                                    nullptr,
                                    "found snapshot record: ",
                                    "path ",
                                    "Error finding node for path ",
                                    false};
    // No key check applies here: the text for a missing key is nullptr, so an empty path is passed
    // to the database like any other.
    const int refused = Lookup_start(logger_.get(), db_ != nullptr, true, texts);
    if (refused != 0) return refused;
    const int rc = db_->Select_record_id_by_fs_path(path, record_id);
    return Lookup_logged(logger_.get(), rc, texts, path, record_id);
}

int Snap_file_system::Find_current_path_by_cksum_for_dedup(const std::string& checksum, std::string& path) {
    static const Lookup_texts texts{"Snap_file_system::Find_current_path_by_cksum_for_dedup: ",
                                    "Empty checksum",
                                    "returned current path: ",
                                    "cksum ",
                                    "Error finding node with cksum ",
                                    false};
    const int refused = Lookup_start(logger_.get(), db_ != nullptr, !checksum.empty(), texts);
    if (refused != 0) return refused;
    const int rc = db_->Select_current_path_by_cksum(checksum, path);
    return Lookup_logged(logger_.get(), rc, texts, checksum, path);
}

// Turns the database's records into nodes appended to out, leaving what was already there in
// place. Every record in found is handed back to the database object, on failure as well. On
// failure out stays unchanged. The flag decides whether SSDB_NOT_FOUND means an empty list and 0,
// or an error.
int Snap_file_system::List_from(int rc, Sdr_list& found, Node_list& out, bool not_found_is_empty, const char* failure) {
    if (rc != 0 && !(not_found_is_empty && rc == SSDB_NOT_FOUND)) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << failure;
        for (Sdr* r : found) db_->Release_record(r);
        return rc;
    }
    while (!found.empty()) {
        Sdr* r = found.front();
        found.pop_front();
        // The node gets a copy, since the record is passed by value from *r. The original still
        // belongs to the database object and is released right after.
        out.push_back(Wrap_found_record(*r));
        db_->Release_record(r);
    }
    return 0;
}

int Snap_file_system::Find_children(uint64_t parent_record_id, Node_list& out) {
    if (!db_) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Finc_children(): " << NOT_READY;
        return SYNC_ERR_NOT_READY;
    }
    if (parent_record_id == 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Find_children(): Invalid parent recid  of 0";
        return SYNC_ERR_INVALID_ARG;
    }
    Sdr_list found;
    const int rc = db_->Select_children_records(parent_record_id, found);
    // A directory without children is no failure, so SSDB_NOT_FOUND becomes 0 with nothing added
    // to out.
    return List_from(rc, found, out, true, "Find_children(): Select_children_records failed");
}

int Snap_file_system::Find_child_names(uint64_t parent_record_id, Text_list& out) {
    if (!db_) return SYNC_ERR_NOT_READY;
    return db_->Select_child_names(parent_record_id, out);
}

int Snap_file_system::Find_not_visited_nodes(Node_list& out) {
    if (!db_) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Find_not_visited_nodes(). " << NOT_READY;
        return SYNC_ERR_NOT_READY;
    }
    Sdr_list found;
    const int rc = db_->Select_records(found);
    return List_from(rc, found, out, true, "Find_not_visited_nodes(): Select_records failed");
}

int Snap_file_system::Find_nodes_by_peer_node_id(uint64_t peer_node_id, Node_list& out) {
    if (!db_) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Snap_file_system::Find_nodes_by_peer_node_id: " << NOT_READY;
        return SYNC_ERR_NOT_READY;
    }
    Sdr_list found;
    const int rc = db_->Select_records_by_peer_node_id(peer_node_id, found);
    // Here SSDB_NOT_FOUND counts as a failure: it is logged as an error and returned, unlike in
    // the other listings that go through List_from.
    return List_from(rc, found, out, false, "Find_nodes_by_peer_node_id(): Select_records_by_peer_node_id failed");
}

// Selects by flag in the database and filters by directory here, so each flagged record is loaded
// and released even if it lies elsewhere. It has its own loop because List_from would wrap them
// all.
int Snap_file_system::Find_paths_matching_flag_under(int flag, const std::string& dir, Node_list& out) {
    if (!db_) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Find_paths_matching_flag_under: " << NOT_READY;
        return SYNC_ERR_NOT_READY;
    }
    Sdr_list found;
    const int rc = db_->Select_records(flag, found);
    if (rc != 0 && rc != SSDB_NOT_FOUND) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Find_paths_matching_flag_under(): Select_records failed";
        for (Sdr* r : found) db_->Release_record(r);
        return rc;
    }
    const std::string prefix = Subtree_prefix(dir);
    for (Sdr* r : found) {
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Find_paths_matching_flag_under: db path=" << r->f_meta.path;
        // The slash at the end of the prefix keeps siblings out. For dir "/a" the prefix is "/a/":
        // "/a/b" matches, while "/ab" and "/a" itself do not. A path shorter than the prefix just
        // compares unequal.
        if (r->f_meta.path.compare(0, prefix.size(), prefix) == 0) {
            SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG)
                << "Find_paths_matching_flag_under: counting db-path " << r->f_meta.path;
            out.push_back(Wrap_found_record(*r));
        }
        db_->Release_record(r);
    }
    return 0;
}

int Snap_file_system::Mark_flag_under(const Mark_flag_list& flags, const std::string& dir) {
    if (!db_) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << NOT_READY;
        return SYNC_ERR_NOT_READY;
    }
    // Uses the same prefix as Find_paths_matching_flag_under, but leaves the matching to the
    // database.
    return db_->Mark_flag_under(flags, Subtree_prefix(dir));
}

int Snap_file_system::Change_all_paths(const std::string& old_prefix, const std::string& new_prefix) {
    if (!db_) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Change_all_paths(): " << NOT_READY;
        return SYNC_ERR_NOT_READY;
    }
    // An empty string is a prefix of every path, so an empty old or new prefix is refused before
    // anything is replaced.
    if (old_prefix.empty() || new_prefix.empty()) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
            << "Change_all_paths() attempted with empty path, old = " << old_prefix << ", new = " << new_prefix;
        return SYNC_ERR_INVALID_ARG;
    }
    const int rc = db_->Replace_all_paths(old_prefix, new_prefix);
    if (rc != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
            << "Change_all_paths() failed for (" << old_prefix << ")->(" << new_prefix << ")";
        return rc;
    }
    SYNC_LOG(logger_.get(), SYNC_LOG_TRACE)
        << "Change_all_paths(): success for (" << old_prefix << ")->(" << new_prefix << ")";
    return 0;
}

// Has the same checks and results as Change_all_paths, but goes through Replace_fs_paths instead
// of Replace_all_paths. A change to one's handling of errors usually belongs in the other too.
int Snap_file_system::Change_fs_paths(const std::string& old_prefix, const std::string& new_prefix) {
    if (!db_) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Change_fs_paths(): " << NOT_READY;
        return SYNC_ERR_NOT_READY;
    }
    if (old_prefix.empty() || new_prefix.empty()) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
            << "Change_fs_paths() attempted with empty path, old = " << old_prefix << ", new = " << new_prefix;
        return SYNC_ERR_INVALID_ARG;
    }
    const int rc = db_->Replace_fs_paths(old_prefix, new_prefix);
    if (rc != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
            << "Change_fs_paths() failed for (" << old_prefix << ")->(" << new_prefix << ")";
        return rc;
    }
    SYNC_LOG(logger_.get(), SYNC_LOG_TRACE)
        << "Change_fs_paths(): success for (" << old_prefix << ")->(" << new_prefix << ")";
    return 0;
}

int Snap_file_system::Delete_node_by_locl_rec_id(Sdr* record) {
    static const Lookup_texts texts{
        "Snap_file_system::Delete_node_by_locl_rec_id: ", "Invalid recid of 0", "", "", "", false};
    const char* const prefix = texts.prefix;
    // A null record and one with record_id 0 are refused alike; the null test must come first.
    const int refused = Lookup_start(logger_.get(), db_ != nullptr, record && record->record_id != 0, texts);
    if (refused != 0) return refused;
    const int rc = db_->Delete_record_by_rec_id(record);
    if (rc != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << prefix << "delete " << Dump{*record} << " failed";
        return rc;
    }
    SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << prefix << "delete " << Dump{*record} << " succeeded";
    return 0;
}

// Checks a record, stamps it with the next commit version and deletes, updates or inserts it. It
// does not advance last_commit_version_; Commit_node and Commit_journal do so once their write has
// held, so a failed write's number is used again.
int Snap_file_system::Write_record(uint8_t previous_state, Sdr* record, bool mark_children) {
    if (!db_) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Commit_node(): " << NOT_READY;
        return SYNC_ERR_NOT_READY;
    }
    if (!record) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Commit_node(): Invalid parameter.";
        return SYNC_ERR_INVALID_ARG;
    }
    // One of the two ids is enough, as an item may so far be known on one side only.
    if (record->nodeid == 0 && record->peer_rid == 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Commit_node(): Both node ids zero. Cannot commit";
        return SYNC_ERR_INVALID_ARG;
    }
    // The check above lets a record through on its nodeid alone, but a synced state claims a
    // counterpart on the peer, so it needs the peer's id as well.
    if (record->state == SS_SYNCD && record->peer_rid == 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Commit_node(): Cannot commit SS_SYNCD with no peer id";
        return SYNC_ERR_INVALID_ARG;
    }
    // With a last version of 41 the record is stamped 42. The counter itself still says 41 until
    // the caller has seen the write succeed.
    Sdr_set_commit_version(*record, last_commit_version_ + 1);
    int rc = 0;
    // Tested first, so with remove_after_xfer_ set a settled file's record is deleted rather than
    // updated or inserted. Directories are exempt and keep their records.
    if (remove_after_xfer_ && Sdr_is_settled_state(record->state) && record->c_meta.type != FT_DIR) {
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Commit_node(): Deleting record: " << Dump{*record};
        rc = db_->Delete_record_by_rec_id(record);
        if (rc != 0) SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Commit_node() delete failed";
    } else if (record->record_id != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Commit_node(): Updating record: " << Dump{*record};
        // Only an update needs the previous state and the mark_children flag; the other two
        // branches ignore them.
        rc = db_->Update_record(previous_state, record, mark_children);
        if (rc != 0) SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Commit_node failed";
    } else {
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Commit_node(): Inserting record: " << Dump{*record};
        rc = db_->Insert_record(record);
        if (rc != 0) SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Commit_node() insert failed";
    }
    return rc;
}

int Snap_file_system::Commit_node(uint8_t previous_state, Sdr* record, bool mark_children) {
    const int rc = Write_record(previous_state, record, mark_children);
    if (rc != 0) return rc;
    ++last_commit_version_;
    // Keeps the highest peer version seen. A record with a lower one leaves it alone, so commits
    // may come in any order of peer versions.
    if (record->peer_commit_version > max_peer_commit_version_) max_peer_commit_version_ = record->peer_commit_version;
    SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "Commit_node succeeded";
    return 0;
}

int Snap_file_system::Commit_journal(uint8_t previous_state, Sdr* record, int op, int flag, uint64_t meta_seq_no,
                                     bool mark_children) {
    if (!db_) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Commit_node(): " << NOT_READY;
        return SYNC_ERR_NOT_READY;
    }
    if (!record) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Commit_node(): Invalid parameter.";
        return SYNC_ERR_INVALID_ARG;
    }
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG)
        << "Commit_journal(), rid/ocv/ncv/pcv=" << record->record_id << "/" << record->commit_version << "/"
        << last_commit_version_ + 1 << "/" << record->peer_commit_version;
    // Lifts an old record to the floor before the journal row is written: with a floor of 100, a
    // record at 37 is appended as 100. Write_record then stamps it with the new version, so this
    // value matters to Append_journal alone.
    if (record->commit_version < floor_commit_version_) Sdr_set_commit_version(*record, floor_commit_version_);
    // The journal row and the record go in one transaction: a stop between
    // them can never leave one without the other. Any failure below ends the
    // group rolled back, so the writes inside need no savepoints of their own.
    if (db_->Begin_write_group() != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Commit_node() journal append failed";
        return SSDB_DB_ERROR;
    }
    // The row gets the same version that Write_record gives the record below. That holds because
    // the counter does not move between the two calls, so it must not be advanced before the group
    // has ended.
    int rc = db_->Append_journal(record, op, flag, meta_seq_no, last_commit_version_ + 1);
    if (rc != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Commit_node() journal append failed";
        TV_IGNORE_RESULT(db_->End_commit_group(false),
                         "the operation already failed and says so; its rollback logs its own failure");
        return rc;
    }
    rc = Write_record(previous_state, record, mark_children);
    // Commits if the record was written and rolls back both writes if not. The write's own error
    // takes precedence over one from ending the group, and either leaves the version counters as
    // they were.
    const int ended = db_->End_commit_group(rc == 0);
    if (rc != 0) return rc;
    if (ended != 0) return ended;
    ++last_commit_version_;
    if (record->peer_commit_version > max_peer_commit_version_) max_peer_commit_version_ = record->peer_commit_version;
    SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "Commit_node succeeded";
    return 0;
}

// Adds a journal row without writing the record itself. It still uses up a commit version, so that
// later commits get higher numbers. A null record is reported as SYNC_ERR_NOT_READY, the same as
// no database.
int Snap_file_system::Append_journal(Sdr* record, int op, int flag) {
    if (!db_ || !record) return SYNC_ERR_NOT_READY;
    const int rc = db_->Append_journal(record, op, flag, 0, last_commit_version_ + 1);
    if (rc != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Commit_node() journal append failed";
        return rc;
    }
    ++last_commit_version_;
    if (record->peer_commit_version > max_peer_commit_version_) max_peer_commit_version_ = record->peer_commit_version;
    return 0;
}

int Snap_file_system::Read_journal(Snap_journal& journal) {
    if (!db_) return SYNC_ERR_NOT_READY;
    return db_->Read_journal(journal);
}

// Without a database this does nothing and says nothing, as do the two setters that follow;
// callers that need to know must use a method with a result.
void Snap_file_system::Set_pragmas(bool synchronous_on, bool journal_off, int32_t cache_size) {
    if (db_) db_->Set_pragmas(synchronous_on, journal_off, cache_size);
}

void Snap_file_system::Set_condition(int condition) {
    if (db_) db_->Record_condition(condition);
}

void Snap_file_system::Record_counters() {
    if (db_) db_->Record_counters();
}

int Snap_file_system::Read_counters(Snap_counters& totals) {
    if (!db_) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Snapshot database not ready - failed to read counters";
        return SYNC_ERR_NOT_READY;
    }
    return db_->Read_counters(totals);
}

void Snap_file_system::Log_counters() {
    if (!db_) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Snapshot database not ready - failed to log counters";
        // There is no result to return, so the log line is the only sign that nothing was written.
        return;
    }
    db_->Log_counters();
}

int Snap_file_system::Update_stop_time() {
    if (!db_) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Snapshot database not ready - failed to update stop time";
        return SYNC_ERR_NOT_READY;
    }
    return db_->Update_stop_time();
}

int Snap_file_system::Get_synchronization_point(std::string& uuid, uint64_t& point) {
    if (!db_) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
            << "Snapshot database not ready - failed to retrieve synchronization point.";
        return SYNC_ERR_NOT_READY;
    }
    return db_->Get_synchronization_point(uuid, point);
}

int Snap_file_system::Set_synchronization_point(const std::string& uuid, uint64_t point) {
    if (!db_) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
            << "Snapshot database not ready - failed to update synchronization point";
        return SYNC_ERR_NOT_READY;
    }
    return db_->Set_synchronization_point(uuid, point);
}

int Snap_file_system::Store_scan_value() {
    if (!db_) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << NOT_READY;
        return SYNC_ERR_NOT_READY;
    }
    return db_->Store_scan_value();
}

// Raises the two marks independently and never lowers them. With a floor of 50 and a last version
// of 80, a value of 60 gives 60 and 80. The return value is the argument, not the resulting mark.
uint64_t Snap_file_system::Raise_commit_versions(uint64_t value) {
    if (value > floor_commit_version_) floor_commit_version_ = value;
    if (value > last_commit_version_) last_commit_version_ = value;
    return value;
}

// Compares the journal with the stored records and edits the entries in the caller's journal, then
// takes over its version marks. The database is only read.
int Snap_file_system::Prune_journal(Snap_journal& journal) {
    if (journal.entries.empty()) return 0;
    const size_t count = journal.entries.size();
    for (size_t i = 0; i < count; ++i) {
        Snap_journal_entry& entry = journal.entries[i];
        Sdr_versions record;
        if (Find_entry_versions(entry, record) != 0) continue;
        if (record.state != SS_NIL) {
            // Only the last entry can be dropped this way. If it says 42 while its record is still
            // at 41, the journaled change did not reach the record. Setting op to SMSG_JOURNAL
            // blanks it, and Replay_journal stops at such an entry.
            if (i + 1 == count && entry.commit_version > record.commit_version) {
                SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Final journal entry not committed locally, erasing.";
                entry.op = SMSG_JOURNAL;
            } else if (entry.record_id == 0) {
                // An entry known only by the peer's id gets the local id found for it, so later
                // look-ups can go by the local one.
                entry.record_id = record.record_id;
            }
        }
    }
    // Unlike Replay_journal, this assigns the marks outright, so they may also go down to the
    // journal's values.
    last_commit_version_ = journal.max_commit_version;
    max_peer_commit_version_ = journal.max_peer_commit_version;
    return 0;
}

// The entries are applied in commit groups of kReplayGroupEntries: one
// commit per group rather than one per entry, and a thread outside the
// replay waits at most one group for the database. A stop during the replay
// leaves the groups before it committed, as committing entry by entry would
// have left them after that group's last entry; the next start replays the
// peer's journal again. An entry that fails ends the replay with the entries
// before it kept, as before.
int Snap_file_system::Replay_journal(Snap_journal& journal, Journal_replay_callback callback, void* context,
                                     Journal_settled_callback settled) {
    // Done before any entry is applied, so that commits made during the replay are numbered above
    // the journal. With a journal maximum of 90 and a last version of 60, the next commit gets 91.
    if (journal.max_commit_version > floor_commit_version_) floor_commit_version_ = journal.max_commit_version;
    if (journal.max_commit_version > last_commit_version_) last_commit_version_ = journal.max_commit_version;
    bool grouped = false;
    size_t in_group = 0;
    // Commits the open group, if any: 0 or the database's code.
    auto end_group = [&]() -> int {
        if (!grouped) return 0;
        // The group is marked closed before the commit is tried, so a failure is not followed by a
        // second attempt to end it.
        grouped = false;
        in_group = 0;
        // The database object is checked again because a Close or a failed Clean_up after the
        // group was opened would have reset it.
        const int rc = db_ ? db_->End_commit_group(true) : 0;
        if (rc != 0)
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Replay_journal: committing a group failed (" << rc << ")";
        return rc;
    };
    // Counts an entry into the open group, committing the group when full.
    auto count_entry = [&]() -> int { return grouped && ++in_group == kReplayGroupEntries ? end_group() : 0; };
    // Most entries of a journal are settled already (the peer sends its
    // whole journal at every start): the versions of their records say so
    // without reading the records whole. A traced replay reads each record
    // once, whole, as it shows them.
    const bool by_versions = settled && !Sync_log_wanted(SYNC_LOG_TRACE);
    for (const Snap_journal_entry& entry : journal.entries) {
        // Stops at an entry blanked by Prune_journal. Leaving the loop with break still reaches
        // the final end_group, so the entries before it are committed.
        if (entry.op == SMSG_JOURNAL) break;
        // Without a group (none could be opened) every write commits alone.
        if (!grouped && db_) grouped = db_->Begin_commit_group() == 0;
        if (by_versions && entry.record_id != 0) {
            Sdr_versions record;
            // A refused look-up or an unknown result skips the entry without counting it; the open
            // group simply carries on.
            if (Find_versions_by_locl_rec_id(entry.record_id, record) != 0) continue;
            if (settled(context, record, entry)) {
                // A settled entry skips the callback but still raises the peer version, just as a
                // replayed one would. Otherwise the mark would lag behind after a replay of mostly
                // settled entries.
                if (record.peer_commit_version > max_peer_commit_version_)
                    max_peer_commit_version_ = record.peer_commit_version;
                if (const int ended = count_entry()) return ended;
                continue;
            }
        }
        Snap_file_system_node* node = nullptr;
        if (entry.record_id != 0)
            node = Find_node_by_locl_rec_id(entry.record_id);
        else if (entry.peer_record_id != 0)
            node = Find_node_by_peer_rec_id(entry.peer_record_id);
        // Null means no usable id, a refused look-up or an unknown result. An absent record is not
        // null: it arrives as an SS_NIL node, so the callback also runs for items that have no
        // record yet.
        if (!node) continue;
        const int rc = callback ? callback(context, node, entry) : 0;
        // Read after the callback, which may have changed the node, and before the node is
        // released.
        if (rc == 0 && node->peer_commit_version > max_peer_commit_version_)
            max_peer_commit_version_ = node->peer_commit_version;
        Release_node(node);
        if (rc != 0) {
            // Commits the entries applied so far. Its own result is only logged, because the
            // callback's error is the one to report.
            end_group();
            return rc;
        }
        if (const int ended = count_entry()) return ended;
    }
    // Commits the last group, which is usually not full, and returns 0 if none is open.
    return end_group();
}
