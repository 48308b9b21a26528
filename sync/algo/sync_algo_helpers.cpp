// The decisions the handlers share: filters and private suffixes, overwrite
// policies, file locks, old directories left out of a scan, unchanged
// directories, changed descendants, deferred checksums of moved records, and
// the commits, lookups and keeps every handler uses.
#include <map>
#include <sstream>
#include <vector>

#include "candidates.h"
#include "commit_group_scope.h"
#include "kivdb/kiv_db.h"
#include "sync_algo.h"
#include "tvplatform/tv_filter.h"

namespace {

// Filter_check leaves out files ending in this suffix even when no filter list is set.
const char* const kLockSuffix = ".tav-lck";

std::string State_name(int32_t state) {
    std::ostringstream out;
    Print_sync_state(out, state);
    return out.str();
}

std::string Type_name(int32_t type) {
    std::ostringstream out;
    Print_file_type(out, type);
    return out.str();
}

std::string Dump(const Sdr& record) {
    std::ostringstream out;
    Sdr_dump(out, record);
    return out.str();
}

// The last component of a path.
std::string Base_name(const std::string& path) {
    // "/a/b.txt" gives "b.txt", a path without a slash comes back whole, and "/" gives an empty
    // string.
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Dump(const OS_file_system_node& node) {
    std::ostringstream out;
    node.Dump(out);
    return out.str();
}

}  // namespace

// ------------------------------------------------------------ filters

int Sync_algo::Filter_check(const std::string& path, const tv_stat* st) {
    // Returns 0 for a path that takes part, ALGO_ERR_EXCLUDED for one left out, and
    // ALGO_ERR_UNRESOLVED when the rules could not judge it. Callers must tell the last two apart,
    // since only the first is a decision.
    static const char* kName = "Sync_algo::Filter_check: ";
    // Without a stat the type is 0: the private suffixes are not tested, and the rules are asked
    // as for a file.
    const int type = st ? st->type : 0;
    if (type == FT_FILE) {
        // The last component names a private file of the transfer or a lock.
        if (Path_has_suffix(path, resume_suffix_) || Path_has_suffix(path, partial_suffix_) ||
            Path_has_suffix(path, kLockSuffix))
            return ALGO_ERR_EXCLUDED;
    }
    // No list: no rules, everything is included.
    if (!filter_list_) return 0;
    // Filled by the match with the number of the deciding rule, used only for the trace line.
    int rule = 0;
    const int query = type == FT_DIR ? TV_FILTER_QUERY_DIR : TV_FILTER_QUERY_FILE;
    const tv_err_t rc = tv_filter_list_match(filter_list_, query, path.c_str(), &rule, 1);
    if (rc == TV_EPATHMATCH) {
        SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << kName << "Skipping " << path << "; excluded by rule " << rule;
        return ALGO_ERR_EXCLUDED;
    }
    if (rc == 0) return 0;
    // A path the rules cannot read (not UTF-8, not rooted, too long).
    SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << kName << "Attempted filter check on bad path";
    return ALGO_ERR_UNRESOLVED;
}

// Filter_check judges one path by itself, so this method asks it about every parent folder first.
// For "/a/b/c.txt" it checks "/a" and "/a/b" as directories, then the whole path with the caller's
// stat; the first result other than 0 ends the walk.
int Sync_algo::Filter_check_path(const std::string& path, const tv_stat* st) {
    tv_stat dir{};
    dir.type = FT_DIR;
    // The search starts at index 1 so that the leading slash does not yield an empty path for the
    // root.
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
        const int rc = Filter_check(path.substr(0, at), &dir);
        if (rc != 0) return rc;
    }
    return Filter_check(path, st);
}

// ------------------------------------------------------------ overwrite

void Sync_algo::Figure_overwrite(int policy, uint64_t src, uint64_t dst, std::string& skip, std::string& overwrite) {
    static const char* kName = "Sync_algo::Figure_overwrite: ";
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << kName << "src=" << src << " dst=" << dst;
    // At most one of the two strings is set, and neither is cleared here, so a caller that tests
    // them for emptiness must pass them in empty. An unknown policy leaves both as they were.
    switch (policy) {
    case 0: overwrite = "overwrite-always"; break;
    case 1: skip = "skip-overwrite-never"; break;
    case 2:
        // A source time of 0 counts as unknown: neither string is set, and the decision stays with
        // the caller.
        if (src == 0) {
            SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG)
                << kName << "invalid source mtime while figuring overwrite condition";
        } else if (src > dst) {
            // Only a strictly newer source wins. With src=200 and dst=100 the file is overwritten;
            // with 100 and 100 it is skipped.
            overwrite = "overwrite-older";
        } else {
            skip = "skipped-overwrite-older";
        }
        break;
    default: break;
    }
}

void Sync_algo::Figure_overwrite_delete(int policy, const std::string& state, std::string& skip,
                                        std::string& overwrite) {
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Sync_algo::Figure_overwrite_delete: state=" << state;
    // A deletion has no source time to compare, so policies 1 and 2 share one rule: they skip only
    // if the state text is exactly "skipped", and otherwise leave both strings alone. Policy 0
    // ignores the state.
    switch (policy) {
    case 0: overwrite = "overwrite-always"; break;
    case 1:
    case 2:
        if (state == "skipped") skip = "skipped-not-overwritten";
        break;
    default: break;
    }
}

// ------------------------------------------------------------ file locks

namespace {

// path names the file in the log lines; full is what the lock check reads.
int Lock_check(Sync_logger* logger, tv_db_ctx* db, void* provider, const std::string& path, const std::string& full,
               int kind, const std::string& identity, int32_t operation, int32_t restriction, Sdr* record) {
    static const char* kName = "Sync_algo::Check_filelock: ";
    const tv_err_t rc = kiv_db_filelock_check(db, provider, nullptr, nullptr, full.c_str(), kind, identity.c_str(),
                                              operation, restriction, nullptr, nullptr);
    // The two lock refusals also put a reason on the record, if there is one. The message is set
    // in memory only and nothing is committed here. Any other failure is logged and leaves the
    // record's message alone.
    if (rc == TV_ELOCKINVAL) {
        SYNC_LOG(logger, SYNC_LOG_DEBUG) << kName << "Skipping " << path << ", file not filelocked";
        if (record) record->Set_message(Message_state_reason("errored", "file-not-filelocked"));
    } else if (rc == TV_ELOCKED) {
        SYNC_LOG(logger, SYNC_LOG_DEBUG) << kName << "Skipping " << path << ", file filelocked";
        if (record) record->Set_message(Message_state_reason("errored", "file-filelocked"));
    } else if (rc != 0) {
        SYNC_LOG(logger, SYNC_LOG_ERROR) << kName << "Could not check filelock existence for file " << path;
    }
    // The platform's own error code is handed on, not an ALGO_ERR value; 0 means the operation may
    // go ahead.
    return rc;
}

}  // namespace

int Sync_algo::Check_filelock(const Sync_meta& request_meta, Sdr* record, int32_t operation) {
    if (request_meta.type == FT_DIR) return 0;
    // Without an identity, or with locking switched off, there is nothing to check against, and
    // the file passes.
    if (lock_identity_.empty() || !filelock_enabled_) return 0;
    return Lock_check(logger_.get(), node_db_, provider_.ctx, request_meta.path, Local_path(request_meta.path),
                      lock_identity_kind_, lock_identity_, operation, filelock_restriction_, record);
}

// The same check for a candidate. There is no record to carry a message, so a refusal shows only
// in the return value and the log. A null candidate passes with 0.
int Sync_algo::Check_filelock(const Candidate_item* candidate, int32_t operation) {
    if (!candidate || candidate->ftype == FT_DIR) return 0;
    if (lock_identity_.empty() || !filelock_enabled_) return 0;
    return Lock_check(logger_.get(), node_db_, provider_.ctx, candidate->path, Local_path(candidate->path),
                      lock_identity_kind_, lock_identity_, operation, filelock_restriction_, nullptr);
}

// ------------------------------------------------------------ scans

int Sync_algo::Exclude_dir_older_than(Sdr* record) {
    static const char* kName = "Sync_algo::Exclude_dir_older_than: ";
    // Returning 0 means the directory is scanned as usual. That holds for a negative threshold,
    // for the root, and for a negative recursive time. The bound itself is still included: with a
    // threshold of 1000, a recursive time of 999 is excluded and 1000 is not.
    if (!record || exclude_threshold_ < 0 || record->f_meta.type != FT_DIR || record->f_meta.path == "/" ||
        record->recursive_mtime < 0 || record->recursive_mtime >= exclude_threshold_)
        return 0;
    const std::string& path = record->f_meta.path;
    SYNC_LOG(logger_.get(), SYNC_LOG_NORMAL) << kName << "Exclude directory: " << path << ". Recursive mtime ("
                                             << record->recursive_mtime << ") is older than " << exclude_threshold_;
    // The record is written only if its mark is still set, which saves a commit when the directory
    // was already visited. The state passed as the earlier one is the current one, so this commit
    // never counts as entering a conflict.
    if (record->scn_not_visited) {
        record->Set_flag(SDR_FLAG_SCN_NOT_VISITED, false);
        const int rc = Commit_record(record->state, record);
        if (rc != 0) {
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << kName << "Failed to commit record, error " << rc;
            return rc;
        }
    }
    // A caller that gets ALGO_ERR_EXCLUDED goes no further with this directory, so the records
    // below it would keep their not-visited mark although they were left out on purpose. They are
    // cleared here; if that fails the error is returned instead of the exclusion.
    const int rc = snap_->Mark_flag_under({{SDR_FLAG_SCN_NOT_VISITED, false}}, path);
    if (rc != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << kName << "Failed to reset not-visited flag under path " << path;
        return rc;
    }
    return ALGO_ERR_EXCLUDED;
}

// True means that the directory need not be listed. Its time changes when an entry is added,
// removed or renamed, but not when a file in it is edited in place, which is why this applies only
// under assume_no_mods_. Subdirectories have times of their own, so they are appended to dirs for
// the caller to check in turn.
bool Sync_algo::Is_dir_unchanged(const std::string& path, const tv_stat* st, std::deque<std::string>& dirs) {
    if (!assume_no_mods_ || !st) return false;
    // The scanner calls this without the lock; the commits below take it so
    // that they never interleave with a handler's.
    Scoped_mutex lock(&mutex_);
    Snap_file_system_node* record = snap_->Find_live_node_by_path(path);
    // Only a settled directory whose stored path still matches can vouch for its contents; a
    // record that must be scanned or is in another state forces a listing.
    const bool qualifies = record && record->state == SS_SYNCD && !record->scn_required &&
                           record->c_meta.type == FT_DIR && record->c_meta.path == path;
    if (qualifies && record->c_cont.mtime == st->mod_time) {
        Node_list children;
        int rc = snap_->Find_children(record->record_id, children);
        {
            // The children's marks in one commit, not one each: a group
            // that fails leaves them all for the next scan, which then lists
            // the directory.
            Commit_group_scope group(snap_->Database());
            for (size_t i = 0; rc == 0 && i < children.size(); ++i) {
                Snap_file_system_node* child = children[i];
                // The children will not be met by a listing, so they are marked visited here.
                // Those already marked cost no write.
                if (child->scn_not_visited) {
                    child->Set_flag(SDR_FLAG_SCN_NOT_VISITED, false);
                    rc = snap_->Commit_node(child->state, child, false);
                }
            }
            const int committed = group.Commit();
            // The first error is kept: a failed commit of the group counts only if each child went
            // through.
            if (rc == 0) rc = committed;
        }
        // The subdirectories are handed out only after the marks are stored. On failure the method
        // returns false, and dirs stays as the caller passed it.
        if (rc == 0)
            for (Snap_file_system_node* child : children)
                if (child->c_meta.type == FT_DIR) dirs.push_back(child->c_meta.path);
        snap_->Release_nodes(children);
        if (rc == 0) {
            SYNC_LOG(logger_.get(), SYNC_LOG_TRACE)
                << "Sync_algo::Is_dir_unchanged: Directory " << path << " unchanged, not scanning";
            snap_->Release_node(record);
            return true;
        }
    } else if (qualifies) {
        // The directory's time moved. The new time is stored in both contents, and false is
        // returned so that it is listed now. With 100 recorded and 160 on disk, both become 160,
        // and a later scan that still finds 160 can skip the listing.
        Sync_content c = record->c_cont;
        c.mtime = st->mod_time;
        record->Set_c_content(c);
        Sync_content f = record->f_cont;
        f.mtime = st->mod_time;
        record->Set_f_content(f);
        record->Set_state(SS_SYNCD);
        // Not stored, the directory is only looked at again by the next scan.
        if (Commit_record(SS_SYNCD, record) != 0)
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
                << "Sync_algo::Is_dir_unchanged: unable to store the time of directory " << path;
    }
    // Reached by a changed time, a record that does not qualify, and a failed commit alike.
    // Act_on_scan_done reads this flag: one such directory is enough to make it look for records
    // that were not visited.
    mods_seen_ = true;
    if (record) snap_->Release_node(record);
    return false;
}

int Sync_algo::Act_on_scan_done(std::deque<Candidate_item*>* list, bool first_call) {
    static const char* kName = "Sync_algo::Act_on_scan_done: ";
    // Only the first call ends the scan and checks the context. Later calls skip this block and go
    // straight to the list.
    if (first_call) {
        if (!scan_running_) {
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << kName << "called while not running scan";
            return ALGO_ERR_WRONG_CONTEXT;
        }
        // Cleared before the list is looked at, so a call without a list ends the scan as well.
        scan_running_ = false;
        if (!list) {
            SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << kName << "Not doing anything; monitor context";
            return 0;
        }
        // Every directory asked about was unchanged, so no entry can have gone from one, and the
        // search for unvisited records is spared.
        if (assume_no_mods_ && !mods_seen_) return 0;
    }
    if (!list) return 0;
    // With delete_delay_ set, the unvisited records are not collected here and the call still
    // succeeds.
    if (!delete_delay_) return Retrieve_not_visited(*list);
    return 0;
}

// The snapshot's records below a directory cannot show what it does not know
// yet: an entry made here since the last synchronisation that no scan has
// reached. So each folder of the walk is also listed on disk, and an entry
// that no record of the folder names, or that is of another type than its
// record, is a local change like a file whose size or time moved.
int Sync_algo::Have_children_changed(Sdr* dir, Node_list* pending) {
    static const char* kName = "Sync_algo::Have_children_changed: ";
    if (!dir) return ALGO_ERR_INVALID;
    // A directory without usable c_meta is walked by its f_meta. The choice is made once at the
    // top and holds for every record below, so paths, types and contents come from the same side
    // throughout.
    const bool use_fs = dir->c_meta.type == FT_ABSENT || dir->c_meta.type == FT_NIL;
    const Sync_meta& top = use_fs ? dir->f_meta : dir->c_meta;
    // Each entry pairs a folder's record id, for finding its children, with its path, for listing
    // it on disk.
    std::deque<std::pair<uint64_t, std::string>> level{{dir->record_id, top.path}};
    bool changed = false;
    int rc = 0;
    bool failed = false;
    // The walk goes level by level. Once a change is found, the remaining folders of the same
    // level are still read, so their pending records reach the caller, but no deeper level is
    // entered.
    while (!level.empty() && !changed && !failed) {
        std::deque<std::pair<uint64_t, std::string>> next;
        for (size_t i = 0; i < level.size() && !failed; ++i) {
            const uint64_t id = level[i].first;
            Node_list children;
            rc = snap_->Find_children(id, children);
            if (rc != 0) {
                SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << kName << "Failed to read children of recid=" << id;
                // The children of this folder are given back, but records already moved to pending
                // from earlier folders stay there, and the caller must release them even after an
                // error.
                snap_->Release_nodes(children);
                failed = true;
                break;
            }
            // The names this folder's records give, with their types.
            std::map<std::string, int32_t> known;
            for (Snap_file_system_node* child : children) {
                const Sync_meta& meta = use_fs ? child->f_meta : child->c_meta;
                const Sync_content& content = use_fs ? child->f_cont : child->c_cont;
                if (meta.type == FT_ABSENT || meta.type == FT_NIL) {
                    SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << kName << "No metadata for child ssfn=" << Dump(*child);
                    snap_->Release_node(child);
                    continue;
                }
                // A record marked because the session keeps its node (removals
                // left out) still names what stands there.
                const bool kept = child->tobe_deleted && ignore_delete_ && child->state == SS_SYNCD;
                // Keyed by the bare name, because the disk listing gives bare names. A record due
                // for deletion and not kept is left out, so an entry still standing under its name
                // counts as unknown.
                if (!child->tobe_deleted || kept) known[Base_name(meta.path)] = meta.type;
                if (meta.type == FT_DIR) {
                    next.emplace_back(child->record_id, meta.path);
                } else if (!changed && !child->tobe_deleted) {
                    OS_file_system_node* node = Find_os_node(meta.path);
                    // No node, or one of type FT_ABSENT, is not a change in itself: this walk
                    // looks for local data that differs, not for files that are gone.
                    if (node) {
                        // Size comes first because it settles the matter without the times.
                        if (node->type == FT_FILE && node->size != content.size) {
                            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
                                << kName << "Size changed for"
                                << " osfn=" << Dump(*node) << " ssfn=" << Dump(*child);
                            changed = true;
                        } else if (node->mtime != 0 && content.mtime != 0) {
                            if (!Same_file_time(content, node->mtime, node->mtime_ns)) {
                                SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
                                    << kName << "Mod times changed for"
                                    << " osfn=" << Dump(*node) << " ssfn=" << Dump(*child);
                                changed = true;
                            }
                        } else if (node->type != FT_ABSENT) {
                            // A time of 0 on either side cannot be compared. With equal sizes this
                            // is logged but not taken for a change.
                            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
                                << kName << "Unable to compare times for"
                                << " osfn=" << Dump(*node) << " ssfn=" << Dump(*child);
                        }
                        fs_->Release_node(node);
                    }
                }
                const uint8_t s = child->state;
                // Records that wait for a checksum or a transfer pass to the caller, who then has
                // to release them. All others are given back at once, and so are these when no
                // list was passed.
                if (pending && (s == W_CSUM || s == W_CSUM_PEND_PEER_CONT_REQ || s == W_PEER_XFER))
                    pending->push_back(child);
                else
                    snap_->Release_node(child);
            }
            // The listing costs a lookup for each name, so it is done only while the records have
            // shown no change.
            if (!changed) changed = Has_unknown_entries(level[i].second, known);
        }
        level.swap(next);
    }
    if (pending && !pending->empty())
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG)
            << kName << "Returning " << pending->size() << " descendant nodes in pending states";
    // A change outranks a read error met in the same walk, so a caller never loses sight of local
    // data because another folder failed.
    return changed ? ALGO_ERR_CHILD_CHANGED : rc;
}

bool Sync_algo::Has_unknown_entries(const std::string& dir_path, const std::map<std::string, int32_t>& known) {
    static const char* kName = "Sync_algo::Has_unknown_entries: ";
    std::vector<std::string> names;
    // A folder that is gone or cannot be read holds nothing to keep here.
    if (fs_->List_names(Fs_path(dir_path), names) != 0) return false;
    for (const std::string& name : names) {
        // The root needs its own case: "/" and "a" must give "/a", not "//a", or the path would
        // match neither rules nor records.
        const std::string path = dir_path == "/" ? "/" + name : dir_path + "/" + name;
        OS_file_system_node* node = Find_os_node(path);
        if (!node) continue;
        const int32_t type = node->type;
        tv_stat st{};
        st.type = type == FT_DIR ? TV_FILE_TYPE_DIR : TV_FILE_TYPE_REG;
        st.mod_time = node->mtime;
        // Type and time were copied above, so the node can go back before any of the ways out of
        // this loop step.
        fs_->Release_node(node);
        // Gone since the listing, or something the session never carries.
        if ((type != FT_FILE && type != FT_DIR) || Filter_check(path, &st) != 0) continue;
        const auto record = known.find(name);
        if (record == known.end()) {
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << kName << "Entry unknown to the snapshot: " << path;
            return true;
        }
        // A name that is known but has become a folder where the record says file, or the reverse,
        // is new local data too.
        if (record->second != type) {
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << kName << "Entry changed its type: " << path;
            return true;
        }
    }
    return false;
}

// ------------------------------------------------------------ deferred checksums

int Sync_algo::Find_cksum_OS_node(uint64_t nodeid, uint64_t recid, const std::string& path, OS_file_system_node*& out) {
    static const char* kName = "Sync_algo::Find_cksum_OS_node: ";
    // Stays null on every failure. On success the caller owns the node and must release it through
    // fs_.
    out = nullptr;
    if (nodeid == 0 || recid == 0 || path.empty()) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << kName << "Invalid nodeid";
        return ALGO_ERR_INVALID;
    }
    OS_file_system_node* node = Find_os_node(path);
    if (!node) return ALGO_ERR_INVALID;
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG)
        << kName << "checking if move dst actually is the new path of the deferred checksum record. ofn(move dst) = "
        << Dump(*node);
    // The move may not have reached the disk yet. ALGO_ERR_NOT_FOUND keeps this apart from
    // ALGO_ERR_MISMATCH, where something else stands at the path.
    if (node->type == FT_ABSENT) {
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << kName << "move dst is not valid filesystem path(yet)";
        fs_->Release_node(node);
        return ALGO_ERR_NOT_FOUND;
    }
    // The node id proves that this is the moved file. Under trust_paths_ the path alone is enough.
    // The record id is written into the node to tie it to its record.
    if (node->id == nodeid || trust_paths_) {
        node->record_id = recid;
        out = node;
        return 0;
    }
    SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
        << kName << "move dst present in filesystem but the nodeid does not match with the db nodeid " << nodeid;
    fs_->Release_node(node);
    return ALGO_ERR_MISMATCH;
}

bool Sync_algo::Find_valid_deferred_cksum_children(const std::string& old_dir, const std::string& new_dir,
                                                   std::deque<OS_file_system_node*>& nodes) {
    static const char* kName = "Sync_algo::Find_valid_deferred_cksum_children: ";
    Node_list records;
    // If the lookup fails, nodes is left untouched and false is returned. Afterwards the result is
    // true even if every record was skipped, so callers must look at nodes as well.
    if (snap_->Find_paths_matching_flag_under(SDR_FLAG_DEFERRED_CSUM, old_dir, records) != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << kName << "Error finding children with deferred cksum";
        snap_->Release_nodes(records);
        return false;
    }
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << kName << "Got " << records.size() << " paths under " << old_dir
                                            << " with deferred checksum flag.  dstname is " << new_dir;
    for (Snap_file_system_node* record : records) {
        bool processed = false;
        switch (record->state) {
        case W_META_RESP_UP_W_CSUM:
        case W_CSUM: {
            const std::string& old_path = record->f_meta.path;
            // The records still carry the path from before the move. With old_dir "/a" and new_dir
            // "/b", "/a/x/f" becomes "/b/x/f"; a path that does not begin with old_dir is used as
            // it is.
            const std::string new_path = old_path.compare(0, old_dir.size(), old_dir) == 0
                                             ? new_dir + old_path.substr(old_dir.size())
                                             : old_path;
            SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG)
                << kName << "oldpath (" << old_path << ") dstname (" << new_path << ")";
            OS_file_system_node* node = nullptr;
            if (Find_cksum_OS_node(record->nodeid, record->record_id, new_path, node) == 0) {
                SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG)
                    << kName << "Counting child node " << Dump(*node) << " for checksum";
                nodes.push_back(node);
                // Cleared only once the file is found at its new place; a record whose file is not
                // there yet keeps the flag.
                record->Set_flag(SDR_FLAG_DEFERRED_CSUM, false);
                if (Commit_record(record->state, record) != 0) {
                    SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
                        << kName << "Failed to commit record. Removing node from children nodes list";
                    // Without the commit the cleared flag is not stored, so the node is taken back
                    // from the list and released, since the caller will never see it.
                    fs_->Release_node(nodes.back());
                    nodes.pop_back();
                }
                processed = true;
            }
            break;
        }
        // Records in error or conflict are expected here and keep their deferred flag; other
        // unhandled states are logged as errors.
        case SS_ERROR:
        case SS_CONFLICT:
        case SS_POTENTIAL_CONFLICT:
        case SS_HALF_CONFLICT:
            SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << kName << "Not processing node in " << State_name(record->state);
            break;
        default:
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << kName << "Unexpected record state " << State_name(record->state);
            break;
        }
        if (!processed)
            SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG)
                << kName << "skip deferred cksum record in state " << State_name(record->state);
    }
    snap_->Release_nodes(records);
    return true;
}

// ------------------------------------------------------------ records

bool Sync_algo::Get_recid_from_path(const std::string& path, uint64_t& recid) {
    static const char* kName = "Sync_algo::Get_recid_from_path: ";
    // Set first, so that every way of failing leaves 0, which is not a valid record id.
    recid = 0;
    uint64_t id = 0;
    if (snap_->Find_live_record_id_by_path(path, id) != 0) return false;
    if (id == 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << kName << "Found uninitialized record path=" << path;
        return false;
    }
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << kName << "ssfsn(path=" << path << ")=record_id(" << id << ")";
    recid = id;
    return true;
}

int Sync_algo::Delete_record(Sdr* record) {
    const int rc = snap_->Delete_node_by_locl_rec_id(record);
    if (rc != 0 && record)
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Sync_algo::Delete_record: Delete_node failed " << Dump(*record);
    return rc;
}

// True only at the step into SS_CONFLICT, not while the record stays there: SS_SYNCD to
// SS_CONFLICT counts, SS_CONFLICT to SS_CONFLICT does not. One side being a directory is enough,
// since the sides may disagree about the type.
bool Sync_algo::Entering_dir_conflict(uint8_t state_before, const Sdr& record) {
    return state_before != SS_CONFLICT && record.state == SS_CONFLICT &&
           (record.c_meta.type == FT_DIR || record.p_meta.type == FT_DIR || record.f_meta.type == FT_DIR);
}

// state_before must be taken before the handler sets the new state. A caller that passes
// record->state says that the state did not change, and no directory conflict is reported.
int Sync_algo::Commit_record(uint8_t state_before, Sdr* record) {
    if (!record) return ALGO_ERR_INVALID;
    return snap_->Commit_node(state_before, record, Entering_dir_conflict(state_before, *record));
}

// Like Commit_record, with the journal entry passed in the same call; the conflict test is the
// same, so both ways of storing agree.
int Sync_algo::Commit_record_with_journal(uint8_t state_before, Sdr* record, int op, int flag, uint64_t seq_no) {
    if (!record) return ALGO_ERR_INVALID;
    return snap_->Commit_journal(state_before, record, op, flag, seq_no, Entering_dir_conflict(state_before, *record));
}

Sync_content Node_content(const OS_file_system_node& node) {
    Sync_content content(node.size, node.checksum, node.mtime, node.stat_time);
    // The constructor takes whole seconds only. Without this line an edit within the same second
    // could not be told by Same_file_time.
    content.mtime_ns = node.mtime_ns;
    return content;
}

bool Changed_since_recorded(const Sync_content& recorded, const OS_file_system_node& node) {
    // Only size and time are compared, not the checksum, so the test needs no file to be read.
    return recorded.size != node.size || !Same_file_time(recorded, node.mtime, node.mtime_ns);
}

// The node must not be null. The parent's record id comes from the caller, and the node's relative
// path is converted to the form the records use.
void Sync_algo::Node_to_meta(const OS_file_system_node* node, uint64_t parent_recid, Sync_content& content,
                             Sync_meta& meta) {
    content = Node_content(*node);
    meta = Sync_meta(node->type, parent_recid, Algo_path(node->relative_path), node->attrs, node->xattrs.Ref(),
                     node->uid, node->gid, node->mtime, node->atime, node->ctime);
}

int Sync_algo::Keep_or_delete_node(const std::string& path, int32_t type) {
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG)
        << "Sync_algo::Keep_or_delete_node: Keep or delete " << path << " type " << Type_name(type);
    // Reports success although nothing was removed, so callers carry on as after a deletion while
    // the item stays on disk.
    if (ignore_delete_) return 0;
    // Runs before either way of removing, so a path that fails the check is neither kept nor
    // deleted.
    const int contained = Check_contained(path, keep_dir_.empty() ? "delete" : "keep");
    if (contained != 0) return contained;
    // With a keep directory set the item goes to Keep_node instead of being deleted; the type
    // matters only for the deletion.
    if (!keep_dir_.empty()) return fs_->Keep_node(Fs_path(path));
    return fs_->Delete_node(Fs_path(path), type == FT_DIR);
}
