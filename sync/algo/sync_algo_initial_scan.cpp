// A full scan's comparison of one entry with the snapshot: the record of the
// entry's node (or of its path) is looked up and every difference becomes a
// candidate for the Consumer: a new path, changed content, changed metadata,
// a node found at another path (moved while the engine was stopped), or a
// path that another node or another type of item now holds (the old record
// goes first, the new item is created after it).
#include <deque>
#include <string>

#include "candidates.h"
#include "file_event_log.h"
#include "snap_file_system.h"
#include "sync_algo.h"
#include "sync_algo_local_steps.h"
#include "sync_xattrs.h"

using namespace Algo_local;

namespace {

const char* const kInit = "Sync_algo::Process_initial_scanned_path";

// The two texts of the flag update under a directory (the one after a
// C_REMOVE of the path's own record carries two blanks).
const char* const kFlagsUnderPath = "Failed to reset not-visited  and candidate progress flag under path ";
const char* const kFlagsUnderOld = "Failed to reset not-visited and candidate progress flag under path ";

int32_t Stat_type(const tv_stat* st) {
    if (st->type == TV_FILE_TYPE_DIR) return FT_DIR;
    if (st->type == TV_FILE_TYPE_REG) return FT_FILE;
    return 0;
}

// The type a C_REMOVE of a record carries.
uint32_t Removal_type(const Sdr& record) { return record.f_meta.type == FT_DIR ? FT_DIR : FT_FILE; }

// Whether the lookup answered with a record of the database.
bool Present(const Snap_file_system_node* record) { return record && record->state != SS_NIL; }

// The database could not answer (the view's error record).
bool Lookup_failed(const Snap_file_system_node* record) {
    return record && record->record_id == 0 && record->state == SS_ERROR;
}

}  // namespace

int Sync_algo::Reset_scan_flags() {
    if (!snap_) return ALGO_ERR_WRONG_CONTEXT;
    return snap_->Store_scan_value();
}

int Sync_algo::Process_initial_scanned_path(const std::string& path, const tv_stat* st, const tv_stat* parent_st,
                                            const std::string& parent_path, std::deque<Candidate_item*>& list) {
    Sync_logger* log = logger_.get();
    if (!scan_free_ && !scan_running_) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << kInit << ": called while not running scan";
        return ALGO_ERR_WRONG_CONTEXT;
    }
    if (!st || path.empty()) return ALGO_ERR_INVALID;
    const int32_t type = Stat_type(st);
    if (type == 0) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << kInit << ": Unsupported path type: " << st->type;
        return ALGO_ERR_INVALID;
    }
    int rc = Filter_check(path, st);
    if (rc != 0) {
        if (rc != ALGO_ERR_EXCLUDED)
            SYNC_LOG(log, SYNC_LOG_ERROR) << kInit << ": File name filter reports bad path " << path;
        return rc;
    }

    const uint64_t parent_nid = parent_st ? parent_st->file_id : 0;
    const uint64_t size = type == FT_DIR ? 0 : st->size;
    const uint32_t mode = static_cast<uint32_t>(st->mode);
    // The attributes of the scanned path, read once when a mode is on.
    Xattrs_ref xattrs;
    bool xattrs_read = false;
    auto read_xattrs = [&]() -> const Xattrs_ref& {
        if (!xattrs_read && (acl_mode_ != 0 || xattr_mode_ != 0)) {
            Sync_xattrs read;
            if (read.Read(log, Local_path(path).c_str(), acl_mode_, xattr_mode_) == 0) xattrs = read.Ref();
        }
        xattrs_read = true;
        return xattrs;
    };
    auto scanned = [&](uint32_t change, uint64_t recid, uint32_t cand_mode, const std::string& from,
                       const std::string& to) {
        return new Candidate_item(change, st->file_id, parent_nid, parent_path, recid, static_cast<uint32_t>(type),
                                  cand_mode, static_cast<uint32_t>(st->uid), static_cast<uint32_t>(st->gid),
                                  st->mod_time, st->access_time, st->change_time, size, read_xattrs(), from, to, false,
                                  true);
    };
    auto create = [&]() { list.push_back(scanned(C_CREATE, 0, mode, path, std::string())); };
    // A C_REMOVE of an old record at the given path.
    auto removal = [&](const Sdr& record, const std::string& at) {
        list.push_back(new Candidate_item(C_REMOVE, record.nodeid, 0, std::string(), record.record_id,
                                          Removal_type(record), 0, 0, 0, 0, 0, 0, 0, Xattrs_ref(), at, std::string(),
                                          false, true));
    };
    // Visited by this scan and waiting as a candidate.
    auto mark = [&](Sdr* record) {
        record->Set_flag(SDR_FLAG_SCN_NOT_VISITED, false);
        record->Set_flag(SDR_FLAG_CANDIDATE_IN_PROG, true);
        if (Commit_record(record->state, record) != 0) {
            SYNC_LOG(log, SYNC_LOG_ERROR) << kInit << ": Failed to commit record";
            return ALGO_ERR_MISMATCH;
        }
        return 0;
    };
    // The same for every record under a directory that goes away.
    auto mark_under = [&](const std::string& dir, const char* failure) {
        const int status =
            snap_->Mark_flag_under({{SDR_FLAG_SCN_NOT_VISITED, false}, {SDR_FLAG_CANDIDATE_IN_PROG, true}}, dir);
        if (status != 0) SYNC_LOG(log, SYNC_LOG_ERROR) << kInit << ": " << failure << dir;
        return status;
    };

    const bool by_node =
        dedup_ != "inode" && ((scan_file_rename_ && type == FT_FILE) || (!no_scan_dir_rename_ && type == FT_DIR));
    Snap_file_system_node* r = nullptr;
    if (path == "/") {
        if (!Sends_root_attrs()) return 0;
        r = snap_->Find_live_node_by_path(path);
        if (!r || r->state != SS_SYNCD) {
            snap_->Release_node(r);
            return 0;
        }
    } else if (by_node) {
        r = snap_->Find_live_node_by_node_id(st->file_id, 1);
        if (!r) {
            SYNC_LOG(log, SYNC_LOG_ERROR)
                << kInit << ": Unable to find live node for ino=" << st->file_id << " path=" << path;
            return ALGO_ERR_UNRESOLVED;
        }
    } else {
        // A file's record is first read for what comparing it needs: an
        // unchanged file is most of a scan. Anything but a settled file's
        // record is read again whole, and so is every record whose lookup
        // the debug log shows.
        const bool narrow = type == FT_FILE && !Sync_log_wanted(SYNC_LOG_DEBUG);
        r = narrow ? snap_->Find_live_scan_fields_by_path(path) : snap_->Find_live_node_by_path(path);
        if (narrow && Present(r) && !(Sdr_is_settled_state(r->state) && r->f_meta.type == FT_FILE)) {
            snap_->Release_node(r);
            r = snap_->Find_live_node_by_path(path);
        }
        if (!r) return ALGO_ERR_UNRESOLVED;
    }
    // A failed lookup is no "new path": nothing is decided until the
    // database answers again.
    if (Lookup_failed(r)) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << kInit << ": Failed to look up the record of " << path;
        snap_->Release_node(r);
        return ALGO_ERR_MISMATCH;
    }
    SYNC_LOG(log, SYNC_LOG_DEBUG) << kInit << ": FS_SCAN: initial scan, " << path << " ssfsn (nid=" << st->file_id
                                  << ") " << Record{r};
    Write_file_event_timestamp("yy:sc:is:%s\n", path.c_str());

    // No record of the node: a new path, perhaps taken from another node.
    if (!Present(r)) {
        snap_->Release_node(r);
        rc = 0;
        if (by_node) {
            Snap_file_system_node* at_path = snap_->Find_live_node_by_path(path);
            SYNC_LOG(log, SYNC_LOG_DEBUG) << kInit << ": ssfsn (path=" << path << ") " << Record{at_path};
            if (Lookup_failed(at_path)) rc = ALGO_ERR_MISMATCH;
            if (rc == 0 && Present(at_path)) {
                if (at_path->candidate_in_prog) {
                    SYNC_LOG(log, SYNC_LOG_DEBUG) << kInit << ": SS rec by path still in candidates";
                    snap_->Release_node(at_path);
                    return ALGO_ERR_IN_CANDIDATE;
                }
                rc = Exclude_dir_older_than(at_path);
                if (rc == 0) {
                    SYNC_LOG(log, SYNC_LOG_DEBUG)
                        << kInit << ": Found a record with path same as new scanned path but with different nodeid. "
                        << "Adding C_REMOVE candidate before C_CREATE candidate";
                    removal(*at_path, path);
                    const bool was_dir = at_path->f_meta.type == FT_DIR;
                    rc = mark(at_path);
                    if (rc == 0 && was_dir) rc = mark_under(path, kFlagsUnderPath);
                }
            }
            snap_->Release_node(at_path);
        }
        if (rc == 0) create();
        return rc;
    }

    if (r->candidate_in_prog) {
        SYNC_LOG(log, SYNC_LOG_DEBUG) << kInit << ": SS rec by nodeid still in candidates";
        snap_->Release_node(r);
        return ALGO_ERR_IN_CANDIDATE;
    }

    const int32_t old_type = r->f_meta.type;
    const bool known_type = old_type == FT_DIR || old_type == FT_FILE;
    // The record marked visited and committed, its node given back.
    auto Commit_visited = [&]() -> int {
        r->Set_flag(SDR_FLAG_SCN_NOT_VISITED, false);
        const int committed = Commit_record(r->state, r);
        snap_->Release_node(r);
        if (committed != 0) {
            SYNC_LOG(log, SYNC_LOG_ERROR) << kInit << ": Failed to commit record, error " << committed;
            return ALGO_ERR_MISMATCH;
        }
        return 0;
    };

    if (r->f_meta.path == path) {
        SYNC_LOG(log, SYNC_LOG_DEBUG) << kInit << ": Record found by nodeid has matching path";
        rc = Exclude_dir_older_than(r);
        if (rc != 0) {
            snap_->Release_node(r);
            return rc;
        }
        if (known_type && old_type != type) {
            // The path now holds another kind of item: the old one goes first.
            if (Sync_log_wanted(SYNC_LOG_DEBUG)) {
                Sync_log_line line(log, SYNC_LOG_DEBUG);
                Print_file_type(line.Stream() << kInit << ": Path type changed from ", old_type)
                    << ". Adding C_REMOVE candidate before C_CREATE candidate";
            }
            removal(*r, path);
            rc = mark(r);
            if (rc == 0 && old_type == FT_DIR) rc = mark_under(path, kFlagsUnderOld);
            snap_->Release_node(r);
            if (rc == 0) create();
            return rc;
        }

        // A folder found by its path that is another node than the record
        // names, while the record's node has a record of its own elsewhere
        // (it was moved away and one was made in its place): the record is
        // the path's, and so is the node now. Left stale, the old node's id
        // would name two records, and the peer's updates below the folder
        // would find their parent's node changed.
        if (!by_node && type == FT_DIR && st->file_id != 0 && r->nodeid != 0 && r->nodeid != st->file_id) {
            Snap_file_system_node* elsewhere = snap_->Find_live_node_by_node_id(r->nodeid, 0);
            const bool moved_away = Present(elsewhere) && elsewhere->record_id != r->record_id;
            snap_->Release_node(elsewhere);
            if (moved_away) {
                SYNC_LOG(log, SYNC_LOG_DEBUG)
                    << kInit << ": " << path << " node id was " << r->nodeid << " now " << st->file_id;
                r->Set_nodeid(st->file_id);
            }
        }
        SYNC_LOG(log, SYNC_LOG_DEBUG) << kInit << ": Checking for metadata changes on " << path;
        bool meta_changed = false;
        bool content_changed = false;
        uint32_t meta_mode = mode;
        auto differs = [&](const char* what, int64_t was, int64_t now) {
            if (was == now) return false;
            SYNC_LOG(log, SYNC_LOG_DEBUG) << kInit << ": " << path << what << was << " now " << now;
            return true;
        };
        if (peer_fs_ && type == FT_DIR && Algo_local::Shut_folder_mode(mode)) {
            // A folder shut for a while (its owner may not list it): the
            // mode is no change to hand on, which would shut the peer's
            // folder as well; the record's mode stands until it opens.
            meta_mode = static_cast<uint32_t>(r->f_meta.Mode());
        } else if (peer_fs_) {
            const int64_t recorded = r->f_meta.Mode();
            if (recorded != static_cast<int64_t>(mode)) {
                // A peer on cloud storage keeps no mode of its own: it does
                // not count there, and the candidate keeps the record's.
                if (provider_.local_docroot)
                    meta_changed |= differs(" mode was ", recorded, mode);
                else
                    meta_mode = static_cast<uint32_t>(recorded);
            }
        }
        if (preserve_uid_) meta_changed |= differs(" uid was ", r->f_meta.uid, static_cast<uint32_t>(st->uid));
        if (preserve_gid_) meta_changed |= differs(" gid was ", r->f_meta.gid, static_cast<uint32_t>(st->gid));
        if (preserve_mtime_) meta_changed |= differs(" mtime was ", r->f_meta.mtime, st->mod_time);
        if (preserve_atime_) meta_changed |= differs(" atime was ", r->f_meta.atime, st->access_time);
        if (preserve_ctime_) meta_changed |= differs(" ctime was ", r->f_meta.ctime, st->change_time);
        if (type == FT_FILE) {
            content_changed |= differs(" content mtime was ", r->f_cont.mtime, st->mod_time);
            // The same second: only its nanoseconds tell an edit that kept
            // the size.
            if (!content_changed && !Same_file_time(r->f_cont, st->mod_time, st->mod_time_ns))
                content_changed |=
                    differs(" content mtime nanoseconds were ", int64_t{r->f_cont.mtime_ns}, int64_t{st->mod_time_ns});
            content_changed |=
                differs(" content size was ", static_cast<int64_t>(r->f_cont.size), static_cast<int64_t>(st->size));
        }
        if (acl_mode_ != 0 || xattr_mode_ != 0) {
            const Xattrs_ref& now = read_xattrs();
            // The root's attributes are compared like any other's: taken as
            // changed every time, they were sent, and reported moved, in
            // every session with nothing changed.
            if (Sync_xattrs(r->f_meta.xattrs).Digest() != Sync_xattrs(now).Digest()) {
                SYNC_LOG(log, SYNC_LOG_DEBUG) << kInit << ": " << path << " xattrs checksum has changed";
                meta_changed = true;
            }
        }
        if (content_changed) {
            SYNC_LOG(log, SYNC_LOG_DEBUG) << kInit << ": Content has changed, post C_MODIFY for path=" << path;
            list.push_back(scanned(C_MODIFY, r->record_id, mode, path, std::string()));
            r->Set_flag(SDR_FLAG_CANDIDATE_IN_PROG, true);
        } else if (meta_changed) {
            SYNC_LOG(log, SYNC_LOG_DEBUG) << kInit << ": Metadata has changed, post C_METACHANGE for path=" << path;
            list.push_back(scanned(C_METACHANGE, r->record_id, meta_mode, path, std::string()));
            r->Set_flag(SDR_FLAG_CANDIDATE_IN_PROG, true);
        }
        return Commit_visited();
    }

    // The node's record names another path: the node was moved or renamed.
    const std::string old_path = r->f_meta.path;
    read_xattrs();
    Snap_file_system_node* at_path = snap_->Find_live_node_by_path(path);
    SYNC_LOG(log, SYNC_LOG_DEBUG) << kInit << ": ssfsn (path=" << path << ") " << Record{at_path};
    if (Lookup_failed(at_path)) {
        snap_->Release_node(at_path);
        snap_->Release_node(r);
        return ALGO_ERR_MISMATCH;
    }
    if (Present(at_path)) {
        if (at_path->candidate_in_prog) {
            SYNC_LOG(log, SYNC_LOG_DEBUG) << kInit << ": SS rec by path still in candidates";
            snap_->Release_node(at_path);
            snap_->Release_node(r);
            return ALGO_ERR_IN_CANDIDATE;
        }
        if (old_type == FT_FILE && type == FT_FILE && at_path->f_meta.type == FT_FILE) {
            removal(*at_path, path);
            rc = mark(at_path);
            if (rc == 0) {
                list.push_back(scanned(C_MOVE, r->record_id, mode, old_path, path));
                if (!Same_file_time(r->f_cont, st->mod_time, st->mod_time_ns) || st->size != r->f_cont.size)
                    list.push_back(scanned(C_MODIFY, r->record_id, mode, path, std::string()));
                rc = mark(r);
            }
        } else {
            const bool path_was_dir = at_path->f_meta.type == FT_DIR;
            removal(*at_path, path);
            rc = mark(at_path);
            if (rc == 0 && path_was_dir) rc = mark_under(path, kFlagsUnderPath);
            if (rc == 0) {
                removal(*r, old_path);
                rc = mark(r);
            }
            if (rc == 0 && old_type == FT_DIR) rc = mark_under(old_path, kFlagsUnderOld);
            if (rc == 0) create();
        }
        snap_->Release_node(at_path);
        snap_->Release_node(r);
        return rc;
    }
    snap_->Release_node(at_path);

    Snap_file_system_node* parent = snap_->Find_live_node_by_path(parent_path);
    const bool parent_found = Present(parent);
    snap_->Release_node(parent);
    if (!parent_found) SYNC_LOG(log, SYNC_LOG_DEBUG) << kInit << ": Move dest parent not found in db";
    if (!parent_found && parent_nid != 0) {
        Snap_file_system_node* folder = snap_->Find_live_node_by_node_id(parent_nid, 1);
        const bool known = Present(folder) && !Lookup_failed(folder);
        // The entry may have moved with its folder, whose own move this scan
        // found and which still waits among the candidates: judged now, the
        // entry would be removed at its old path (where that move then puts
        // it) and created again. It is judged once the folder's move is
        // applied, and then its record names this path.
        const bool folder_waits = known && folder->candidate_in_prog;
        // Or the folder was moved (by the peer) while this scan listed it:
        // the listing still names it by its old path, and the entry is
        // where its record says, below the folder's new path.
        const bool listing_moved = known && !folder_waits && folder->f_meta.path != parent_path;
        snap_->Release_node(folder);
        if (folder_waits) {
            SYNC_LOG(log, SYNC_LOG_DEBUG) << kInit << ": Move dest parent's own candidate still in progress";
            snap_->Release_node(r);
            return ALGO_ERR_IN_CANDIDATE;
        }
        if (listing_moved) {
            SYNC_LOG(log, SYNC_LOG_DEBUG)
                << kInit << ": " << parent_path << " moved while listed, " << old_path << " stays";
            return Commit_visited();
        }
    }
    const bool type_changed = known_type && old_type != type;
    if (type_changed && Sync_log_wanted(SYNC_LOG_DEBUG)) {
        Sync_log_line line(log, SYNC_LOG_DEBUG);
        Print_file_type(line.Stream() << kInit << ": Node type changed from ", old_type) << ".";
    }
    if (parent_found && !type_changed) {
        const bool same = (type == FT_DIR && old_type == FT_DIR) ||
                          (type == FT_FILE && old_type == FT_FILE &&
                           Same_file_time(r->f_cont, st->mod_time, st->mod_time_ns) && st->size == r->f_cont.size);
        if (same) {
            SYNC_LOG(log, SYNC_LOG_DEBUG)
                << kInit << ": Path changed from (" << old_path << ") to (" << path << "). Adding MOVE candidate";
            list.push_back(scanned(C_MOVE, r->record_id, mode, old_path, path));
            rc = mark(r);
        } else {
            SYNC_LOG(log, SYNC_LOG_DEBUG) << kInit << ": Path changed from (" << old_path << ") to (" << path
                                          << "). Adding REMOVE and CREATE candidate";
            list.push_back(new Candidate_item(C_REMOVE, r->nodeid, 0, std::string(), r->record_id,
                                              static_cast<uint32_t>(type), mode, static_cast<uint32_t>(st->uid),
                                              static_cast<uint32_t>(st->gid), r->c_cont.mtime, 0, 0, size, Xattrs_ref(),
                                              old_path, std::string(), false, true));
            rc = mark(r);
            if (rc == 0) create();
        }
    } else {
        SYNC_LOG(log, SYNC_LOG_DEBUG) << kInit << ": Adding C_REMOVE candidate, then maybe a C_CREATE candidate";
        removal(*r, old_path);
        rc = mark(r);
        if (rc == 0 && old_type == FT_DIR) rc = mark_under(old_path, kFlagsUnderOld);
        if (rc == 0) create();
    }
    snap_->Release_node(r);
    return rc;
}
