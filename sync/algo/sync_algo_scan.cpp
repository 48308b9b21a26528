// The directory scan's comparison of one entry with its record (a new path
// becomes a create candidate, a file whose size or mtime moved a modify
// candidate), the recreation of a missing parent directory from its record,
// and the small text and error-code helpers the handlers share.
#include <deque>
#include <string>

#include "candidates.h"
#include "file_event_log.h"
#include "snap_file_system.h"
#include "sync_algo.h"
#include "sync_algo_local_steps.h"
#include "sync_validate.h"
#include "sync_xattrs.h"
#include "tvplatform/tv_path.h"

using namespace Algo_local;

namespace {

const char* const kScan = "Sync_algo::Process_scanned_path";
const char* const kParent = "Sync_algo::Recreate_parent";

// The runtime's Windows-style codes of a failed move or delete.
constexpr int32_t kAccessDenied = 5;
constexpr int32_t kNotReady = 21;
constexpr int32_t kSharingViolation = 32;
constexpr int32_t kLockViolation = 33;
constexpr int32_t kNetworkBusy = 54;
constexpr int32_t kFileExists = 80;
constexpr int32_t kAlreadyExists = 183;

// A chain of parents deeper than any path the engine can hold (TV_PATH_MAX
// bytes, at least two per level) comes from records that point in a circle.
constexpr int kMaxParentDepth = TV_PATH_MAX / 2;

int32_t Stat_type(const tv_stat* st) {
    if (st->type == TV_FILE_TYPE_DIR) return FT_DIR;
    if (st->type == TV_FILE_TYPE_REG) return FT_FILE;
    return 0;
}

// The database could not answer (the view's error record).
bool Lookup_failed(const Snap_file_system_node* record) {
    return record && record->record_id == 0 && record->state == SS_ERROR;
}

int Recreate(Sync_algo& algo, uint64_t parent_recid, int depth);

}  // namespace

// ------------------------------------------------------------ helpers

bool Text_field(std::string& out, const std::string& text, const std::string& separator, size_t n) {
    if (separator.empty()) return false;
    size_t start = 0;
    for (size_t i = 0; i < n; ++i) {
        const size_t at = text.find(separator, start);
        if (at == std::string::npos) return false;
        start = at + separator.size();
    }
    const size_t end = text.find(separator, start);
    out = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    return true;
}

bool Text_field_equals(const std::string& text, const std::string& separator, size_t n, const std::string& value) {
    std::string field;
    return Text_field(field, text, separator, n) && field == value;
}

bool Move_error_retryable(int32_t code) {
    switch (code) {
    case kAccessDenied:
    case kSharingViolation:
    case kLockViolation:
    case kFileExists:
    case kAlreadyExists: return true;
    default: return false;
    }
}

bool Delete_error_transient(int32_t code) {
    switch (code) {
    case kNotReady:
    case kSharingViolation:
    case kLockViolation:
    case kNetworkBusy: return true;
    default: return false;
    }
}

bool Content_changed(const Sync_content& known, uint64_t size, int64_t mtime, const std::string& checksum) {
    if (known.size != size || known.mtime != mtime) return true;
    // With checksums off the texts are stand-ins made of size and mtime.
    if (Sync_no_checksum) return false;
    return !known.checksum.empty() && !checksum.empty() && known.checksum != checksum;
}

bool Same_new_content(const Sync_content& here, const Sync_content& other) {
    if (here.size != other.size || here.checksum != other.checksum) return false;
    // Without checksums an edit that keeps the size is told only by its
    // time, to the nanosecond where both sides know them.
    const bool no_checksum = Sync_no_checksum || here.checksum.empty();
    return !no_checksum || Same_file_time(here, other.mtime, other.mtime_ns);
}

// ------------------------------------------------------------ scanned path

int Sync_algo::Process_scanned_path(const std::string& path, const tv_stat* st, const tv_stat* parent_st,
                                    const std::string& parent_path, std::deque<Candidate_item*>& list) {
    Sync_logger* log = logger_.get();
    Dispatch_state(log, Test_flags(), STEP_SCANNED_PATH, kScan);
    if (!scan_running_) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << kScan << ": called while not running scan";
        return ALGO_ERR_WRONG_CONTEXT;
    }
    if (!st || path.empty()) return ALGO_ERR_INVALID;
    const int32_t type = Stat_type(st);
    if (type == 0) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << kScan << ": Unsupported path type: " << st->type;
        return ALGO_ERR_INVALID;
    }
    int rc = Filter_check(path, st);
    if (rc != 0) {
        if (rc != ALGO_ERR_EXCLUDED) SYNC_LOG(log, SYNC_LOG_ERROR) << "File name filter reports bad path " << path;
        return rc;
    }
    Snap_file_system_node* r = snap_->Find_live_node_by_path(path);
    // No answer from the database is no "new path": nothing is decided
    // until it answers again.
    if (!r || Lookup_failed(r)) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << kScan << ": Failed to look up the record of " << path;
        if (r) snap_->Release_node(r);
        return ALGO_ERR_MISMATCH;
    }
    SYNC_LOG(log, SYNC_LOG_DEBUG) << "FS_SCAN: process, " << path << " ssfsn (nid=" << st->file_id << ") " << Record{r};
    Write_file_event_timestamp("yy:sc:pr:%s\n", path.c_str());

    Xattrs_ref xattrs;
    if (acl_mode_ != XATTR_MODE_NONE || xattr_mode_ != XATTR_MODE_NONE) {
        Sync_xattrs read;
        if (read.Read(log, Local_path(path).c_str(), acl_mode_, xattr_mode_) == 0) xattrs = read.Ref();
    }
    const uint64_t size = type == FT_DIR ? 0 : st->size;
    auto scanned = [&](uint32_t change, uint64_t recid) {
        return new Candidate_item(change, st->file_id, parent_st ? parent_st->file_id : 0, parent_path, recid,
                                  static_cast<uint32_t>(type), static_cast<uint32_t>(st->mode),
                                  static_cast<uint32_t>(st->uid), static_cast<uint32_t>(st->gid), st->mod_time,
                                  st->access_time, st->change_time, size, xattrs, path, std::string(), false, true);
    };

    if (r->nodeid == 0) {
        SYNC_LOG(log, SYNC_LOG_DEBUG) << kScan << ": Creating new entry for " << path;
        list.push_back(scanned(C_CREATE, 0));
    } else if (type != FT_DIR &&
               (!Same_file_time(r->f_cont, st->mod_time, st->mod_time_ns) || size != r->f_cont.size)) {
        SYNC_LOG(log, SYNC_LOG_DEBUG) << kScan << ": for node " << r->nodeid << ", path (" << r->f_meta.path
                                      << ") modified time or size has changed. "
                                      << "Adding a modify entry in Candidates";
        list.push_back(scanned(C_MODIFY, r->record_id));
        r->Set_flag(SDR_FLAG_CANDIDATE_IN_PROG, true);
        if (snap_->Commit_node(r->state, r, false) != 0) {
            SYNC_LOG(log, SYNC_LOG_ERROR) << kScan << ": Failed to commit record";
            rc = ALGO_ERR_MISMATCH;
        }
    }
    snap_->Release_node(r);
    return rc;
}

// ------------------------------------------------------------ parents

namespace {

int Recreate(Sync_algo& algo, uint64_t parent_recid, int depth) {
    Sync_logger* log = algo.Logger();
    Snap_file_system& snap = *algo.Snap();
    OS_file_system& fs = *algo.Fs();
    SYNC_LOG(log, SYNC_LOG_DEBUG) << kParent << ": parent_rec_id=" << parent_recid;
    Snap_file_system_node* r = snap.Find_node_by_locl_rec_id(parent_recid);
    if (!r) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << kParent << ": Unable to find parent node by local recid " << parent_recid;
        return ALGO_ERR_FILE_MISSING;
    }
    OS_file_system_node* ofn = nullptr;
    auto finish = [&](int rc) {
        if (ofn) fs.Release_node(ofn);
        snap.Release_node(r);
        return rc;
    };
    if (r->state == SS_NIL) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << kParent << ": Parent record " << parent_recid << " not found in snapshot";
        return finish(ALGO_ERR_UNRESOLVED);
    }
    const Sync_meta meta = r->c_meta;
    if (meta.type != FT_DIR) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << kParent << ": Parent path " << meta.path << " is not a directory";
        return finish(ALGO_ERR_FILE_MISSING);
    }
    // The record's path may come from the peer: nothing outside the pair.
    if (algo.Check_contained(meta.path, "create directory") != 0) return finish(ALGO_ERR_FILE_MISSING);
    ofn = algo.Find_os_node(meta.path);
    if (!ofn) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << kParent << ": Unable to find parent by path " << meta.path;
        return finish(ALGO_ERR_FILE_MISSING);
    }
    if (ofn->type == FT_DIR) {
        // Made meanwhile (by an earlier transfer of the same folder): there
        // is nothing in the way and nothing to create.
        SYNC_LOG(log, SYNC_LOG_DEBUG) << kParent << ": parent " << meta.path << " exists already";
        return finish(0);
    }
    if (ofn->parent_type == FT_ABSENT) {
        if (depth >= kMaxParentDepth || meta.parentrid == 0 || meta.parentrid == parent_recid) {
            SYNC_LOG(log, SYNC_LOG_ERROR) << kParent << ": Unable to find parent by path " << meta.path;
            return finish(ALGO_ERR_FILE_MISSING);
        }
        const int rc = Recreate(algo, meta.parentrid, depth + 1);
        if (rc != 0) return finish(rc);
    } else if (ofn->type != FT_ABSENT) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << "parent on record " << meta.path
                                      << " exists in the file system, but is not a directory";
        return finish(ALGO_ERR_CHILD_CHANGED);
    }
    const std::string fs_path = Sync_algo::Fs_path(meta.path);
    int rc = fs.Create_directory_node(fs_path, meta.attrs, Sync_xattrs(meta.xattrs), meta.uid, meta.gid, meta.mtime);
    if (rc != 0) return finish(rc);
    fs.Apply_write_owner(algo.Local_path(meta.path));
    fs.Release_node(ofn);
    ofn = algo.Find_os_node(meta.path);
    if (!ofn || ofn->id == 0) return finish(ALGO_ERR_FILE_MISSING);
    const uint8_t before = r->state;
    r->Set_nodeid(ofn->id);
    // A commit that failed is the step's result, not a success.
    return finish(snap.Commit_node(before, r, false));
}

}  // namespace

int Sync_algo::Recreate_parent(uint64_t parent_recid) { return Recreate(*this, parent_recid, 0); }
