// Nodes, the stat functions and directory opening of the local file system
// (see os_file_system.h).
#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <stdexcept>

#include "os_file_system.h"
#include "raza.h"
#include "sync_file_helpers.h"
#include "sync_result_codes.h"
#include "sync_symlink.h"
#include "sync_types.h"
#include "tvplatform/tv_log.h"
#include "tvplatform/tv_thread.h"

namespace {

// Provider stat flags. On this platform the first stat reads the item itself
// with its identity, so a symbolic link shows as a link and the session's link
// rules decide; the retry after a sharing violation asks for less, and
// following a link is a second stat of its target.
constexpr int kStatItem = RAZA_STAT_FULL;
// No extra flags: identity fields may be missing after this retry, and Stat_path then turns a
// file_id of 0 into 1.
constexpr int kStatItemRetry = 0;
constexpr int kStatTarget = RAZA_STAT_FOLLOW;
// A sharing violation: the item is held open by someone else for now.
constexpr int32_t kSharingViolation = 32;
// Opening a held directory: attempts and the pause between them.
constexpr int kDirOpenAttempts = 12;
// Twelve attempts have eleven pauses between them, so sync_dir_open sleeps about 110 ms at most
// before it gives up.
constexpr unsigned long kDirOpenPauseMs = 10;
// How often a zero identifier is reported.
constexpr uint64_t kZeroIdReportEvery = 10000;

// A missing action stands for the static default. Stat_cached compares actions through this, so a
// null pointer and an explicit action of the same value count as equal.
int32_t Action_of(const Sync_symlink_action* action) { return action ? action->action : Sync_static_symlink_action; }

// Times the provider could not tell (-1) read as 0; a directory has no size.
void Settle_unknowns(tv_stat* st) {
    // Exactly -1 is the marker; other negative times, from before 1970, pass through unchanged.
    if (st->change_time == -1) st->change_time = 0;
    if (st->mod_time == -1) st->mod_time = 0;
    if (st->access_time == -1) st->access_time = 0;
    if (st->type == TV_FILE_TYPE_DIR) st->size = 0;
}

}  // namespace

// ------------------------------------------------------------------ stats

int32_t OS_file_system::Stat_path(const std::string& path, tv_stat* st, const Sync_symlink_action* action,
                                  raza_dir* dir) {
    // A local docroot has a fixed stat option of 1; for others the provider's own setting is
    // passed on.
    const int32_t stat_option = provider_.local_docroot ? 1 : provider_.stat_option;
    const int32_t act = Action_of(action);
    if (tv_log_get_level() >= 2) tv_log_dbg("sync_stat_file: path %s symlink action %d", path.c_str(), act);

    // A link in the middle of the path may lead out of the docroot.
    const bool check_links = !path.empty() && action && filter_ && action->side.first && !action->side.second.empty() &&
                             action->side.second != "pull" && (act == SYMLINK_SKIP || act == SYMLINK_FOLLOW);
    // Without a listing the path is checked before anything is stat'ed. The check needs an
    // explicit action with a named side, a filter, and skip or follow as the rule; a null action
    // turns it off even if the default rule is skip. A refused path leaves st untouched.
    if (check_links && !dir && !Path_leads_inside(path)) return SYNC_ERR_SYMLINK_SKIPPED;

    int32_t rc;
    if (dir) {
        // The provider stats the entry the handle stands on; path is not passed to it. The caller
        // must therefore give the path of that same entry, since the link check, a follow and the
        // log all work with path.
        rc = raza_dir_stat(provider_.ctx, dir, st, kStatItem);
        // An entry of a listing: its folder passed the check when it was
        // stat'ed before being opened, so only an entry that is a link (or
        // one the stat could not tell) can lead out.
        if (check_links && (rc != 0 || st->type == RAZA_TYPE_LINK) && !Path_leads_inside(path))
            return SYNC_ERR_SYMLINK_SKIPPED;
    } else {
        rc = raza_file_stat(provider_.ctx, path.c_str(), st, kStatItem, stat_option);
        // One retry only. If the item is still held, the sharing violation goes back to the caller
        // as it is.
        if (rc == kSharingViolation) rc = raza_file_stat(provider_.ctx, path.c_str(), st, kStatItemRetry, stat_option);
    }
    if (rc != 0) {
        if (tv_log_get_level() >= 1) tv_log_dbg("(sfs) file stat on %s failed with %d", path.c_str(), rc);
        return rc;
    }

    if (provider_.local_docroot) {
        if (st->file_id == 0) {
            // The count is taken before this item is added, so the log gets a line for the 1st,
            // the 10001st and the 20001st zero identifier, not for each one.
            const uint64_t before = cache_.Count_zero_identity();
            if (before % kZeroIdReportEvery == 0)
                tv_log_err("sync_stat_file: ino is 0 for '%s'. Total ino 0 returned:%llu", path.c_str(),
                           static_cast<unsigned long long>(before + 1));
            // Zero never leaves this function as the identifier of a successful stat. Items
            // without an identity all share 1, so two ids of 1 do not show that two paths are the
            // same file.
            st->file_id = 1;
        }
    } else {
        // Only this branch settles unknown times for the item itself; on a local docroot they stay
        // as the stat returned them.
        if (st->file_id == 0) st->file_id = 1;
        Settle_unknowns(st);
    }

    if (st->type == RAZA_TYPE_LINK) {
        switch (act) {
        case SYMLINK_SKIP:
            // The docroot may itself be a link and is let through with rc 0. Without a filter
            // nothing can tell that it is the docroot, so every link is skipped.
            if (!filter_ || !filter_->Is_docroot(path)) rc = SYNC_ERR_SYMLINK_SKIPPED;
            break;
        // The link stands in as a regular file, so Load makes it FT_FILE; size and times remain
        // those of the link.
        case SYMLINK_CREATE: st->type = TV_FILE_TYPE_REG; break;
        case SYMLINK_FOLLOW:
        case SYMLINK_FOLLOW_WIDE: {
            // The second stat overwrites st with the target, so the link's own identifier is kept
            // aside. A link with id 70 to a file with id 12 comes out with the target's type, size
            // and times but id 70. If the target cannot be stat'ed, for instance because it is
            // gone, the whole call fails with that error.
            const uint64_t id = st->file_id;
            rc = raza_file_stat(provider_.ctx, path.c_str(), st, kStatTarget, stat_option);
            if (rc != 0) {
                if (tv_log_get_level() >= 1) tv_log_dbg("(sfs 2) file stat on %s failed with %d", path.c_str(), rc);
            } else {
                st->file_id = id;
                Settle_unknowns(st);
            }
            break;
        }
        // Under another action the item stays typed as a link with rc 0, and Load turns that type
        // into FT_ERROR.
        default: break;
        }
    }
    if (tv_log_get_level() >= 2)
        tv_log_dbg("sync_stat_file (%s) returns %d, ino %llu", path.c_str(), rc,
                   static_cast<unsigned long long>(st->file_id));
    return rc;
}

// Uses filter_ without a test, so call it only where check_links holds, which includes a filter
// being set. A standard exception from the filter counts as leading outside.
bool OS_file_system::Path_leads_inside(const std::string& path) {
    try {
        return filter_->Path_allowed(path);
    } catch (const std::exception&) {
        return false;  // a path too long to follow is not followed
    }
}

// Common path of both stat functions. The cache holds results for the file system's own action
// only, so a call with a different one goes straight to Stat_path. Failures are returned but not
// stored, which means a missing file is looked up again on each call.
int32_t OS_file_system::Stat_cached(const std::string& path, tv_stat* st, const Sync_symlink_action* action,
                                    raza_dir* dir, const char* prefix) {
    if (!cache_.Enabled()) return Stat_path(path, st, action, dir);
    // Another action sees another file system: neither read nor fill.
    if (Action_of(action) != Action_of(action_)) {
        if (tv_log_get_level() >= 2) tv_log_dbg("%s stat-cache bypass path=%s", prefix, path.c_str());
        return Stat_path(path, st, action, dir);
    }
    // Find fills the ticket on a miss and Store takes it back, so the lookup must come before the
    // stat and the same ticket must reach Store.
    uint64_t ticket = 0;
    if (cache_.Find(path, st, &ticket, prefix)) return 0;
    const int32_t rc = Stat_path(path, st, action, dir);
    if (rc != 0) return rc;
    cache_.Store(path, *st, ticket, prefix);
    return 0;
}

int32_t OS_file_system::sync_stat_file(const std::string& path, tv_stat* st, const Sync_symlink_action* action) {
    return Stat_cached(path, st, action, nullptr, "sync_stat_file:");
}

// Shares its cache entries with sync_stat_file, keyed by path. On a hit the listing handle is not
// asked at all, and a null dir makes this a plain path stat.
int32_t OS_file_system::sync_stat_dir(const std::string& path, tv_stat* st, const Sync_symlink_action* action,
                                      raza_dir* dir) {
    return Stat_cached(path, st, action, dir, "sync_stat_dir:");
}

namespace {

const char* const kPrivateName = "~private-tav";
const char* const kMetaSuffix = ".tavela-meta";

}  // namespace

// Returns null for a name that should be listed, otherwise the start of a log line that ends in a
// space so that the name can follow.
const char* Sync_skipped_name_reason(const std::string& name) {
    if (name == "." || name == "..") return "Skipping dentry name ";
    // The first character is tested on its own and the rest compared from position 1, so
    // ".private-tav" and "~private-tav" both match. The whole rest must be equal: "~private-tav2"
    // is an ordinary name.
    if (!name.empty() && (name[0] == '.' || name[0] == '~') &&
        name.compare(1, std::string::npos, kPrivateName + 1) == 0)
        return "Skipping tavela private file: ";
    // Only the last extension counts: "a.tavela-meta" is skipped, "a.tavela-meta.txt" is not. A
    // name that is just the suffix is skipped too.
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && name.compare(dot, std::string::npos, kMetaSuffix) == 0)
        return "Skipping file with a meta extension: ";
    if (name.find_first_of("\r\n\\") != std::string::npos) return "Skipping file with unsupported characters: ";
    return nullptr;
}

// Lists one folder without descending. Names are appended, so what the vector already holds stays,
// and nothing is added if the folder cannot be opened.
int32_t OS_file_system::List_names(const std::string& relative_path, std::vector<std::string>& names) {
    std::string full;
    if (!Join_relative(relative_path, full, "List_names")) return SYNC_ERR_INVALID_ARG;
    raza_dir* dir = nullptr;
    const int32_t rc = raza_dir_open(provider_.ctx, full.c_str(), &dir, 0);
    if (rc != 0) return rc;
    const char* name = nullptr;
    while (raza_dir_next(provider_.ctx, dir, &name) == 0 && name)
        if (!Sync_skipped_name_reason(name)) names.emplace_back(name);
    TV_IGNORE_RESULT(raza_dir_close(provider_.ctx, &dir), "a listing read to its end has nothing left to lose");
    return 0;
}

// True only if the folder fails to open for a reason other than being gone. A folder that opens,
// one that is gone and a path that cannot be joined all give false, so false does not prove that
// the folder exists.
bool OS_file_system::Cannot_list(const std::string& relative_path) {
    std::string full;
    if (!Join_relative(relative_path, full, "Cannot_list")) return false;
    raza_dir* dir = nullptr;
    const int32_t rc = raza_dir_open(provider_.ctx, full.c_str(), &dir, 0);
    if (rc == 0) {
        TV_IGNORE_RESULT(raza_dir_close(provider_.ctx, &dir), "a listing only opened has nothing to lose");
        return false;
    }
    return !Is_gone(rc);
}

int32_t OS_file_system::Stat_cache_clear_path(const std::string& path) {
    cache_.Clear_path(path);
    return 0;
}

// Waits out a sharing violation only if retry is set; another error ends the loop at once and is
// returned. On success the caller owns the handle and has to close it.
int32_t OS_file_system::sync_dir_open(const std::string& path, bool recursive, bool retry, raza_dir** dir) {
    const int flags = recursive ? RAZA_DIR_RECURSIVE : 0;
    int32_t rc = raza_dir_open(provider_.ctx, path.c_str(), dir, flags);
    if (rc != kSharingViolation || !retry) return rc;
    for (int attempt = 1; attempt < kDirOpenAttempts && rc == kSharingViolation; ++attempt) {
        TV_IGNORE_RESULT(tv_sleep_ms(kDirOpenPauseMs), "an interrupted sleep only shortens the wait");
        rc = raza_dir_open(provider_.ctx, path.c_str(), dir, flags);
    }
    // Logged only after all attempts are used up; with retry off the caller gets the code without
    // a log line.
    if (rc == kSharingViolation)
        SYNC_LOG(&logger_, SYNC_LOG_ERROR) << "OS_file_system::sync_dir_open"
                                           << ": "
                                           << "Opening directory fails with error " << rc;
    return rc;
}

// ------------------------------------------------------------------ nodes

OS_file_system_node* OS_file_system::Find_node_by_path(const std::string& relative_path, bool parent_stat,
                                                       bool attributes) {
    if (relative_path.empty()) SYNC_LOG(&logger_, SYNC_LOG_ERROR) << "Attempting to find node for empty path";
    // Each node made here is counted until Release_node takes it off again, so a node must be
    // given back through Release or Release_node and not deleted directly.
    ++pending_;
    std::string full;
    // A path that may not be joined is loaded as nothing at all.
    if (!relative_path.empty() && !Join_relative(relative_path, full, "Find_node")) full.clear();
    auto* node = new OS_file_system_node(this, full, relative_path, action_);
    // The caller gets a node in every case and reads failure from its type. An empty or refused
    // path arrives here as an empty full_path, which Load turns into FT_ERROR.
    node->Load(parent_stat, attributes);
    return node;
}

void OS_file_system::Release_node(OS_file_system_node* node) {
    if (!node) return;
    --pending_;
    delete node;
}

void OS_file_system_node::Release(OS_file_system_node* node) {
    if (!node) return;
    if (node->fs)
        node->fs->Release_node(node);
    else
        delete node;
}

// Takes its logger from fs_, which therefore must not be null here. The types start as absent
// until Load has run.
OS_file_system_node::OS_file_system_node(OS_file_system* fs_, const std::string& full, const std::string& relative,
                                         const Sync_symlink_action* action_)
    : fs(fs_),
      logger(fs_->Logger()),
      action(action_),
      type(FT_ABSENT),
      parent_type(FT_ABSENT),
      full_path(full),
      relative_path(relative) {}

// Stats the item, then its parent, then copies the fields. The early returns for an empty path, a
// skipped link and a denied stat leave before the parent and stat_time are filled, so those nodes
// have only type and perhaps file_error to go by.
void OS_file_system_node::Load(bool parent_stat, bool attributes) {
    if (full_path.empty()) {
        SYNC_LOG(logger, SYNC_LOG_ERROR) << "Attempting to Find() empty path";
        type = FT_ERROR;
        return;
    }
    tv_stat st{};
    const int32_t rc = fs->sync_stat_file(full_path, &st, action);
    if (rc == SYNC_ERR_SYMLINK_SKIPPED) {
        type = FT_ERROR;
        // The link check refuses a path it cannot look into: one this side
        // is kept out of is told apart from a link that is skipped.
        struct stat probe {};
        // This goes to the system directly because errno is needed, and errno has a meaning only
        // after lstat has failed.
        if (::lstat(full_path.c_str(), &probe) != 0 && errno == EACCES) file_error = SYNC_FILE_ACCESS_DENIED;
        SYNC_LOG(logger, SYNC_LOG_DEBUG) << "Skipping symlink (" << full_path << ")";
        return;
    }
    if (rc == TV_EACCES) {
        // Kept out (a folder above it shut): not known to be gone.
        type = FT_ERROR;
        file_error = SYNC_FILE_ACCESS_DENIED;
        SYNC_LOG(logger, SYNC_LOG_DEBUG) << "Stat failed on (" << full_path << "), " << fs->Error_text(rc)
                                         << ". File cannot be read";
        return;
    }
    if (rc != 0) {
        // No return here: the parent is still examined, so a missing file in an existing folder
        // ends up as FT_ABSENT with parent_type FT_DIR.
        type = FT_ABSENT;
        SYNC_LOG(logger, SYNC_LOG_DEBUG) << "Stat failed on (" << full_path << "), " << fs->Error_text(rc)
                                         << ". File possibly absent";
    }

    if (!parent_stat) {
        // FT_NIL says the parent was not asked for, unlike FT_ABSENT, which says its stat failed.
        parent_type = FT_NIL;
        parent_id = 0;
    } else if (!fs->Is_local_docroot() && rc == 0) {
        // An item that exists away from a local docroot must have a folder around it, so no stat
        // is spent and id 1 stands in. For an item that was not found the parent is stat'ed for
        // real below.
        parent_id = 1;
        parent_type = FT_DIR;
    } else {
        const std::string parent = Sync_parent_dir(full_path);
        tv_stat pst{};
        const int32_t prc = fs->sync_stat_file(parent, &pst, nullptr);
        if (prc != 0) {
            SYNC_LOG(logger, SYNC_LOG_ERROR) << "Stat failed on parent (" << parent << ") " << fs->Error_text(prc);
            parent_type = FT_ABSENT;
        } else {
            parent_id = pst.file_id;
            parent_type = pst.type == TV_FILE_TYPE_DIR ? FT_DIR : FT_ERROR;
            // The parent's times count as seen only when the cache is off, because a cached stat
            // may be older than this load.
            parent_times_seen = !fs->cache_.Enabled();
            parent_mtime = pst.mod_time;
            parent_atime = pst.access_time;
        }
    }

    if (rc == 0) {
        id = st.file_id;
        // What is neither a folder nor a regular file, such as a link left as a link, becomes
        // FT_ERROR.
        type = st.type == TV_FILE_TYPE_DIR ? FT_DIR : st.type == TV_FILE_TYPE_REG ? FT_FILE : FT_ERROR;
        size = st.size;
        uid = static_cast<uint32_t>(st.uid);
        gid = static_cast<uint32_t>(st.gid);
        mtime = st.mod_time;
        mtime_ns = st.mod_time_ns;
        atime = st.access_time;
        ctime = st.change_time;
        // The mode is kept as decimal text: octal 0644 is stored as "420".
        attrs = std::to_string(static_cast<uint32_t>(st.mode));
        attributes_pending = true;
        if (attributes) Load_attributes();
    }
    stat_time = static_cast<int64_t>(std::time(nullptr));
}

// Reads extended attributes at most once for each Load. The pending flag is cleared first, so
// neither a failed read nor one that both modes switch off is tried again. Before a successful
// Load the call does nothing.
void OS_file_system_node::Load_attributes() {
    if (!attributes_pending) return;
    attributes_pending = false;
    if (fs->Acl_mode() == 0 && fs->Xattr_mode() == 0) return;
    const int32_t rc = xattrs.Read(logger, full_path.c_str(), fs->Acl_mode(), fs->Xattr_mode());
    if (rc != 0) SYNC_LOG(logger, SYNC_LOG_ERROR) << "Failed to read attributes for " << full_path << " error=" << rc;
}

void OS_file_system_node::Dump(std::ostream& out) const {
    out << "[" << id << ",";
    Print_file_type(out, type);
    out << "," << parent_id << "," << attrs << "," << full_path << "," << relative_path << "," << size << ","
        << checksum << "," << mtime << "," << atime << "," << stat_time << "," << file_error << "," << record_id << "]";
}

void OS_file_system_node::Restore_access_time(OS_file_system_node* node) {
    if (!node) return;
    tv_stat st{};
    // A direct stat that goes past the cache, as the comparison below needs the modification time
    // the file has now.
    if (tv_file_stat(node->full_path.c_str(), &st, 0) != 0) return;
    // Changed since the node was made: the new times are the file's own.
    if (st.mod_time != node->mtime) return;
    TV_IGNORE_RESULT(tv_file_set_times(node->full_path.c_str(), node->mtime, node->atime, -2),
                     "the times are put back on a best-effort basis; a differing time shows in the next scan");
}
