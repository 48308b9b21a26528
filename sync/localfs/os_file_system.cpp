// The changes the local file system makes (see os_file_system.h).
#include "os_file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "raza.h"
#include "sync_config.h"
#include "sync_file_helpers.h"
#include "sync_paths.h"
#include "sync_result_codes.h"
#include "sync_symlink.h"
#include "tv_meta.h"
#include "tvplatform/tv_dir.h"
#include "tvplatform/tv_err.h"
#include "tvplatform/tv_log.h"
#include "tvplatform/tv_path.h"
#include "tvplatform/tv_thread.h"
#include "tvplatform/tv_vars.h"

namespace {

// Mode of the temporary folder of copies.
constexpr int kTempDirMode = 0775;
// The system's answers for an item that is busy for now: not ready, sharing
// and lock violations, a busy network.
bool Busy(int32_t code) { return code == 21 || code == 32 || code == 33 || code == 54; }
constexpr unsigned long kBusyPauseMs = 1000;
// Queue file records: a kind letter, the path, a NUL (paths hold no NUL).
constexpr char kQueueDir = 'D';
constexpr char kQueueFile = 'F';
// The node a logged failure on its folder's times was for.
constexpr const char* kForDirectory = " for directory ";
constexpr const char* kForFile = " for file ";

std::string Meta(const std::string& path) { return path + TV_META_SUFFIX; }

}  // namespace

std::string OS_file_system::Error_text(int32_t code) const {
    char buf[256];
    return tv_err_desc(code, buf, sizeof buf);
}

OS_file_system::OS_file_system(const std::string& pair_name, const std::string& root_path,
                               const std::string& private_dir, const std::string& keep_dir,
                               const std::string& mount_signature, const std::string& write_uid,
                               const std::string& write_gid, bool delete_delay, bool preserve_time, int32_t acl_mode,
                               int32_t xattr_mode, size_t stat_cache_size, const OS_fs_provider& provider,
                               const Sync_config* config, const Sync_symlink_action* action,
                               Tavela::Sync::Symlink_filter* filter)
    : logger_("OS_file_system/" + pair_name),
      root_(root_path),
      keep_dir_(keep_dir),
      mount_signature_(mount_signature),
      write_uid_(write_uid),
      write_gid_(write_gid),
      private_dir_(private_dir),
      delete_delay_(delete_delay),
      preserve_time_(preserve_time),
      acl_mode_(acl_mode),
      xattr_mode_(xattr_mode),
      cache_(stat_cache_size),
      provider_(provider),
      config_(config),
      action_(action),
      filter_(filter) {
    Join_path_name(temp_dir_, root_, private_dir_);
    if (!write_uid_.empty() || !write_gid_.empty()) {
        if (tv_user_group_to_ids(write_uid_.empty() ? nullptr : write_uid_.c_str(),
                                 write_gid_.empty() ? nullptr : write_gid_.c_str(), &owner_handle_) != 0) {
            owner_handle_ = 0;
            SYNC_LOG(&logger_, SYNC_LOG_NORMAL) << "Might not be able to set UID or GID as requested";
        }
    }
    SYNC_LOG(&logger_, SYNC_LOG_DEBUG) << "OS_file_system::OS_file_system"
                                       << ": "
                                       << "root_path=" << root_ << " keep_dir=" << keep_dir_
                                       << " mount_signature=" << mount_signature_ << " write_uid=" << write_uid_
                                       << " write_gid=" << write_gid_ << " symlink_action=";
    if (Sync_log_wanted(SYNC_LOG_DEBUG)) {
        std::ostringstream line;
        Print_symlink_action(line, action_ ? action_->action : Sync_static_symlink_action);
        SYNC_LOG(&logger_, SYNC_LOG_DEBUG)
            << line.str() << " delete_delay=" << delete_delay_ << " preserve_utime=" << preserve_time_
            << " preserve_acl=" << acl_mode_ << " preserve_xattrs=" << xattr_mode_
            << " stat_cache_size=" << stat_cache_size;
    }
    Load_delete_queue();
}

OS_file_system::~OS_file_system() {
    SYNC_LOG(&logger_, SYNC_LOG_DEBUG) << "OS_file_system::~OS_file_system"
                                       << ": "
                                       << "Destroyed";
    if (pending_ != 0)
        SYNC_LOG(&logger_, SYNC_LOG_ERROR) << "Not all OS_file_system_node objects are released. "
                                           << "Pending = " << pending_.load();
    const uint64_t hits = cache_.Hits(), misses = cache_.Misses();
    if (hits + misses > 0)
        SYNC_LOG(&logger_, SYNC_LOG_DEBUG)
            << "OS_file_system::~OS_file_system"
            << ": "
            << "stat-cache hit rate = " << hits << "/" << hits + misses << " = " << hits * 100 / (hits + misses) << "%";
}

// ------------------------------------------------------------ containment

bool OS_file_system::Join_relative(const std::string& relative_path, std::string& full, const char* operation) {
    // Relative paths come from the peer's records: nothing may climb out of
    // the root or cut a system call's text short.
    bool bad = relative_path.empty() || relative_path[0] == '/' || relative_path.find('\0') != std::string::npos;
    for (size_t start = 0; !bad && start <= relative_path.size();) {
        const size_t end = relative_path.find('/', start);
        const std::string part =
            relative_path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part == "..") bad = true;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (bad) {
        SYNC_LOG(&logger_, SYNC_LOG_ERROR) << operation << ": refused relative path (" << relative_path << ")";
        return false;
    }
    Join_path_name(full, root_, relative_path);
    return Contained(root_, full, operation);
}

bool OS_file_system::Contained(const std::string& base, const std::string& path, const char* operation) {
    if (!base.empty() && path.find('\0') == std::string::npos && tv_path_in_docroot(base.c_str(), path.c_str()) == 0)
        return true;
    SYNC_LOG(&logger_, SYNC_LOG_ERROR) << operation << ": refused path (" << path << ") outside (" << base << ")";
    return false;
}

void OS_file_system::Clear_paths(std::initializer_list<const std::string*> paths) {
    if (!cache_.Enabled()) return;
    for (const std::string* p : paths) {
        cache_.Clear_path(*p);
        cache_.Clear_entry(Sync_parent_dir(*p));
    }
}

// ------------------------------------------------------------------ copies

int32_t OS_file_system::Copy_node(const std::string& source, const std::string& destination,
                                  const std::string& temp_dir, uint64_t copy_id) {
    std::string temp;
    Join_path_name(temp, temp_dir, "sync-file-copy-" + std::to_string(copy_id) + ".tmp");
    if (!Contained(root_, destination, "Copy_node") || !Contained(root_, temp, "Copy_node"))
        return SYNC_ERR_INVALID_ARG;
    if (tv_dir_create(temp_dir.c_str(), kTempDirMode, 1) != 0) {
        SYNC_LOG(&logger_, SYNC_LOG_DEBUG) << "Copy_node(): could not create temporary directory " << temp_dir << ".";
        return SYNC_ERR_LOCAL_FS;
    }
    SYNC_LOG(&logger_, SYNC_LOG_NORMAL) << "Copy_node: copy " << source << " to temporary location " << temp << ".";
    if (tv_file_copy(source.c_str(), temp.c_str()) != 0) {
        SYNC_LOG(&logger_, SYNC_LOG_ERROR)
            << "Copy_node: copy " << source << " to temporary location " << temp << " failed";
        TV_IGNORE_RESULT(tv_file_delete(temp.c_str()), "best-effort removal of a temporary or stale file");
        return SYNC_ERR_LOCAL_FS;
    }
    if (Uses_metafiles()) {
        const tv_err_t rc = tv_file_copy(Meta(source).c_str(), Meta(temp).c_str());
        if (rc != 0 && rc != TV_ENOENT)
            SYNC_LOG(&logger_, SYNC_LOG_ERROR) << "Failed to copy metafile"
                                               << " from " << Meta(source) << " to " << Meta(temp) << " error " << rc;
    }
    if (tv_file_rename_inherit_acl(temp.c_str(), destination.c_str()) != 0) {
        SYNC_LOG(&logger_, SYNC_LOG_ERROR)
            << "Copy_node: renaming of temporary location " << temp << " to " << destination << " failed";
        TV_IGNORE_RESULT(tv_file_delete(temp.c_str()), "best-effort removal of a temporary or stale file");
        TV_IGNORE_RESULT(tv_file_delete(Meta(temp).c_str()), "best-effort removal of a temporary or stale file");
        return SYNC_ERR_LOCAL_FS;
    }
    if (Uses_metafiles()) {
        const tv_err_t rc = tv_file_rename_inherit_acl(Meta(temp).c_str(), Meta(destination).c_str());
        if (rc != 0 && rc != TV_ENOENT) {
            SYNC_LOG(&logger_, SYNC_LOG_ERROR)
                << "Failed to rename metafile"
                << " from " << Meta(temp) << " to " << Meta(destination) << " error " << rc;
            TV_IGNORE_RESULT(tv_file_delete(Meta(temp).c_str()), "best-effort removal of a temporary or stale file");
        }
    }
    Clear_paths({&source, &destination});
    SYNC_LOG(&logger_, SYNC_LOG_NORMAL) << "Copy_node: successfully copied " << source << " to " << destination << ".";
    return 0;
}

int32_t OS_file_system::Dedup_node(OS_file_system_node* source, OS_file_system_node* destination,
                                   const std::string& mode) {
    if (!source || !destination) return SYNC_ERR_INVALID_ARG;
    if (strcasecmp(mode.c_str(), "copy") == 0)
        return Copy_node(source->full_path, destination->full_path, temp_dir_, source->id);
    return Hardlink_node(source->full_path, destination->full_path);
}

// ------------------------------------------------------------ directories

int32_t OS_file_system::Create_directory_node(const std::string& relative_path, const std::string& attrs,
                                              const Sync_xattrs& xattrs, uint32_t uid, uint32_t gid, int64_t mtime) {
    SYNC_LOG(&logger_, SYNC_LOG_DEBUG) << "Create_directory_node() called with (" << relative_path << ") attrs("
                                       << attrs << ") uid (" << uid << ") gid (" << gid << ") mtime (" << mtime << ")";
    std::string full;
    if (!Join_relative(relative_path, full, "Create_directory_node")) return SYNC_ERR_INVALID_ARG;
    const Parent_times parent = Take_parent_times(full, "OS_file_system::Create_directory_node", kForDirectory);
    const uint32_t asked = static_cast<uint32_t>(std::strtoul(attrs.c_str(), nullptr, 10));
    const int mode = static_cast<int>(config_ ? config_->Effective_mode(asked) : asked);
    const tv_err_t rc = raza_dir_create(provider_.ctx, full.c_str(), &mode, 0, nullptr);
    if (rc != 0) {
        SYNC_LOG(&logger_, SYNC_LOG_ERROR) << "Create_dir (" << full << ") failed, " << Error_text(rc);
        return SYNC_ERR_LOCAL_FS;
    }
    if (provider_.local_docroot && mtime != 0) {
        const tv_err_t trc = tv_file_set_times(full.c_str(), mtime, -2, -2);
        if (trc != 0)
            SYNC_LOG(&logger_, SYNC_LOG_ERROR)
                << "Create_dir utime mtime  " << mtime << " path " << full << " failed, " << Error_text(trc);
    }
    Put_parent_times(parent, kForDirectory, full);
    if (acl_mode_ != 0 || xattr_mode_ != 0) {
        const int32_t xrc = xattrs.Write(&logger_, full.c_str(), acl_mode_, xattr_mode_);
        if (xrc != 0)
            SYNC_LOG(&logger_, SYNC_LOG_ERROR) << "Failed to write attributes for " << full << ", error " << xrc;
    }
    Clear_paths({&full});
    return 0;
}

// ------------------------------------------------------------------ deletes

int32_t OS_file_system::Delete_node(const std::string& relative_path, bool is_directory) {
    std::string full;
    if (!Join_relative(relative_path, full, "Delete_node")) return SYNC_ERR_INVALID_ARG;
    SYNC_LOG(&logger_, SYNC_LOG_DEBUG) << "Delete_node() called for (" << full << ")";
    if (delete_delay_) {
        (is_directory ? deferred_dirs_ : deferred_files_).push_back(full);
        Append_delete_queue(is_directory ? kQueueDir : kQueueFile, full);
        return 0;
    }
    const char* const for_what = is_directory ? kForDirectory : kForFile;
    const Parent_times parent = Take_parent_times(full, "OS_file_system::Delete_node", for_what);
    const tv_err_t rc = raza_item_delete(provider_.ctx, full.c_str(), RAZA_RECURSIVE);
    if (rc != 0) {
        SYNC_LOG(&logger_, SYNC_LOG_ERROR) << "Failed to delete filesystem node (" << full << "), " << Error_text(rc);
        return SYNC_ERR_LOCAL_FS;
    }
    if (Uses_metafiles())
        TV_IGNORE_RESULT(Delete_metafile(full), "the node itself was handled; the metafile step logs its own failure");
    Put_parent_times(parent, for_what, full);
    Clear_paths({&full});
    return 0;
}

OS_file_system::Parent_times OS_file_system::Take_parent_times(const std::string& path, const char* operation,
                                                               const char* for_what) {
    Parent_times times;
    if (!preserve_time_) return times;
    times.folder = Sync_parent_dir(path);
    const tv_err_t rc = tv_file_stat(times.folder.c_str(), &times.st, 0);
    times.known = rc == 0;
    if (!times.known)
        SYNC_LOG(&logger_, SYNC_LOG_ERROR) << operation << ": Unable to retrieve time of parent directory "
                                           << times.folder << for_what << path << ", " << Error_text(rc);
    return times;
}

void OS_file_system::Put_parent_times(const Parent_times& times, const char* for_what, const std::string& path) {
    if (!times.known) return;
    const tv_err_t rc =
        tv_file_set_times(times.folder.c_str(), times.st.mod_time, times.st.access_time, times.st.change_time);
    if (rc != 0)
        SYNC_LOG(&logger_, SYNC_LOG_ERROR)
            << "Failed to restore parent directory time" << for_what << path << ", " << Error_text(rc);
}

int32_t OS_file_system::Delete_metafile(const std::string& full_path) {
    SYNC_LOG(&logger_, SYNC_LOG_DEBUG) << "OS_file_system::Delete_metafile"
                                       << ": "
                                       << "src=" << full_path;
    const tv_err_t rc = tv_file_delete(Meta(full_path).c_str());
    if (rc != 0 && rc != TV_ENOENT)
        SYNC_LOG(&logger_, SYNC_LOG_ERROR) << "Failed to delete metafile " << Meta(full_path) << " error " << rc;
    return rc;
}

bool OS_file_system::Delete_one(const std::string& path, const char* what, const char* for_what) {
    const Parent_times parent = Take_parent_times(path, "OS_file_system::Process_deferred_deletes", for_what);
    SYNC_LOG(&logger_, SYNC_LOG_NORMAL) << "Delete " << path;
    // The queue may come from a file a killed session left: it is checked
    // like any other path before anything is removed.
    tv_err_t rc = Contained(root_, path, "Process_deferred_deletes") && path != root_
                      ? raza_item_delete(provider_.ctx, path.c_str(), RAZA_RECURSIVE)
                      : TV_EDOCROOT;
    if (Busy(rc)) {
        SYNC_LOG(&logger_, SYNC_LOG_ERROR) << what << path << " error=" << rc << ". Trying again.";
        TV_IGNORE_RESULT(tv_sleep_ms(kBusyPauseMs), "an interrupted sleep only shortens the wait");
        rc = raza_item_delete(provider_.ctx, path.c_str(), RAZA_RECURSIVE);
        if (rc != 0) SYNC_LOG(&logger_, SYNC_LOG_ERROR) << what << path << " error=" << rc << ". Giving up.";
    } else if (rc != 0) {
        SYNC_LOG(&logger_, SYNC_LOG_ERROR) << what << path << " error=" << rc << ".";
    }
    if (rc == 0 && Uses_metafiles())
        TV_IGNORE_RESULT(Delete_metafile(path), "the node itself was handled; the metafile step logs its own failure");
    Put_parent_times(parent, for_what, path);
    return rc == 0;
}

int32_t OS_file_system::Process_deferred_deletes() {
    if (deferred_dirs_.empty() && deferred_files_.empty()) return 0;
    bool all = true;
    SYNC_LOG(&logger_, SYNC_LOG_NORMAL) << "Process deferred deletes - directories (" << deferred_dirs_.size() << ")";
    for (const std::string& path : deferred_dirs_)
        all &= Delete_one(path, "Failed to remove directory ", kForDirectory);
    deferred_dirs_.clear();
    SYNC_LOG(&logger_, SYNC_LOG_NORMAL) << "Process deferred deletes - files (" << deferred_files_.size() << ")";
    for (const std::string& path : deferred_files_) all &= Delete_one(path, "Failed to remove file ", kForFile);
    deferred_files_.clear();
    Save_delete_queue();
    cache_.Clear();
    return all ? 0 : SYNC_ERR_LOCAL_FS;
}

void OS_file_system::Save_delete_queue() {
    std::string file;
    Join_path_name(file, temp_dir_, OS_FS_DELETE_QUEUE);
    if (!deferred_dirs_.empty() || !deferred_files_.empty()) return;
    // A queue file left behind would replay its deletes at the next start.
    const tv_err_t rc = tv_file_delete(file.c_str());
    if (rc != TV_OK && rc != TV_ENOENT)
        SYNC_LOG(&logger_, SYNC_LOG_ERROR) << "Unable to remove the emptied delete queue " << file << " (" << rc << ")";
}

void OS_file_system::Append_delete_queue(char kind, const std::string& path) {
    std::string file;
    Join_path_name(file, temp_dir_, OS_FS_DELETE_QUEUE);
    // One record per queued item, appended in one piece: a session killed
    // while writing leaves a record without its NUL, which the next session
    // drops.
    std::string record(1, kind);
    record += path;
    record += '\0';
    bool ok = tv_dir_create(temp_dir_.c_str(), kTempDirMode, 1) == 0;
    const int fd = ok ? open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600) : -1;
    ok = fd >= 0;
    for (size_t done = 0; ok && done < record.size();) {
        const ssize_t n = write(fd, record.data() + done, record.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    if (fd >= 0 && close(fd) != 0) ok = false;
    if (!ok) SYNC_LOG(&logger_, SYNC_LOG_ERROR) << "Unable to keep the deferred delete of " << path << " in " << file;
}

void OS_file_system::Load_delete_queue() {
    std::string file;
    Join_path_name(file, temp_dir_, OS_FS_DELETE_QUEUE);
    std::ifstream in(file, std::ios::binary);
    if (!in) return;
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t taken = 0;
    for (size_t start = 0; start < data.size();) {
        const size_t end = data.find('\0', start);
        if (end == std::string::npos) break;  // a record cut short
        const std::string record = data.substr(start, end - start);
        start = end + 1;
        if (record.size() < 2 || (record[0] != kQueueDir && record[0] != kQueueFile)) continue;
        const std::string path = record.substr(1);
        // Only items of this pair, and never the root itself.
        if (path == root_ || !Contained(root_, path, "Load_delete_queue")) continue;
        (record[0] == kQueueDir ? deferred_dirs_ : deferred_files_).push_back(path);
        ++taken;
    }
    if (taken) SYNC_LOG(&logger_, SYNC_LOG_NORMAL) << "Deferred deletes left by an earlier session: " << taken;
}

// ------------------------------------------------------------------ links

int32_t OS_file_system::Hardlink_node(const std::string& existing, const std::string& link) {
    if (!Contained(root_, link, "Hardlink_node")) return SYNC_ERR_INVALID_ARG;
    if (tv_file_link(existing.c_str(), link.c_str()) != 0) {
        SYNC_LOG(&logger_, SYNC_LOG_DEBUG)
            << "Hardlink_node: creation of hard link from " << existing << " to " << link << " failed.";
        return SYNC_ERR_LOCAL_FS;
    }
    if (Uses_metafiles())
        TV_IGNORE_RESULT(Hardlink_metafile(existing, link),
                         "the node itself was handled; the metafile step logs its own failure");
    Clear_paths({&existing, &link});
    return 0;
}

int32_t OS_file_system::Hardlink_metafile(const std::string& existing, const std::string& link) {
    SYNC_LOG(&logger_, SYNC_LOG_DEBUG) << "OS_file_system::Hardlink_metafile"
                                       << ": "
                                       << "src=" << existing << " dst=" << link;
    const tv_err_t rc = tv_file_link(Meta(existing).c_str(), Meta(link).c_str());
    if (rc != 0 && rc != TV_ENOENT)
        SYNC_LOG(&logger_, SYNC_LOG_ERROR)
            << "Failed to hardlink metafile " << Meta(existing) << " to " << Meta(link) << " error " << rc;
    return rc;
}

// ------------------------------------------------------------ keep and move

int32_t OS_file_system::Keep_node(const std::string& relative_path) {
    std::string source;
    if (!Join_relative(relative_path, source, "Keep_node")) return SYNC_ERR_INVALID_ARG;
    std::string target;
    Join_path_name(target, keep_dir_, relative_path);
    if (!Contained(keep_dir_, target, "Keep_node")) return SYNC_ERR_INVALID_ARG;
    char parent[TV_PATH_MAX];
    if (tv_path_parent(target.c_str(), parent, sizeof parent) < 0) {
        SYNC_LOG(&logger_, SYNC_LOG_ERROR) << "Failed to get parent dir of new path " << target;
        return SYNC_ERR_LOCAL_FS;
    }
    if (!tv_file_exists(parent)) {
        char source_parent[TV_PATH_MAX];
        if (tv_path_parent(source.c_str(), source_parent, sizeof source_parent) < 0) {
            SYNC_LOG(&logger_, SYNC_LOG_ERROR) << "Failed to get parent dir of orig path " << source;
            return SYNC_ERR_LOCAL_FS;
        }
        tv_stat pst{};
        if (tv_file_stat(source_parent, &pst, 0) != 0) {
            SYNC_LOG(&logger_, SYNC_LOG_ERROR) << "Failed to stat parent dir of orig path " << source;
            return SYNC_ERR_LOCAL_FS;
        }
        const uint32_t mode = static_cast<uint32_t>(pst.mode) & 07777u;
        const int wanted = static_cast<int>(config_ ? config_->Effective_mode(mode) : mode);
        // Every level made gets the mode itself, whatever the creation mask.
        if (tv_dir_create(parent, wanted, 1) != 0 || chmod(parent, static_cast<mode_t>(wanted & 07777)) != 0) {
            SYNC_LOG(&logger_, SYNC_LOG_ERROR) << "Failed to create parent dir of new path " << target;
            return SYNC_ERR_LOCAL_FS;
        }
    }
    const std::string first = target;
    for (int n = 1; tv_file_exists(target.c_str()); ++n) {
        const std::string next = first + "(" + std::to_string(n) + ")";
        SYNC_LOG(&logger_, SYNC_LOG_DEBUG) << "Keep path " << target << " exists, trying " << next;
        target = next;
    }
    SYNC_LOG(&logger_, SYNC_LOG_DEBUG) << "Keep node (" << source << ") as (" << target << ")";
    const tv_err_t rc = tv_file_rename_inherit_acl(source.c_str(), target.c_str());
    if (rc != 0) {
        SYNC_LOG(&logger_, SYNC_LOG_ERROR)
            << "Failed to rename filesystem node (" << source << "), to (" << target << ") " << Error_text(rc);
        return SYNC_ERR_LOCAL_FS;
    }
    if (Uses_metafiles())
        TV_IGNORE_RESULT(Move_metafile(source, target),
                         "the node itself was handled; the metafile step logs its own failure");
    Clear_paths({&source, &target});
    return 0;
}

int32_t OS_file_system::Move_node(OS_file_system_node*& node, const std::string& new_relative_path, bool replace) {
    if (!node) return SYNC_ERR_INVALID_ARG;
    if (Sync_log_wanted(SYNC_LOG_DEBUG)) {
        std::ostringstream dump;
        node->Dump(dump);
        SYNC_LOG(&logger_, SYNC_LOG_DEBUG)
            << "Move_node(): new path (" << new_relative_path << ") for old " << dump.str();
    }
    const std::string old_path = node->full_path;
    std::string new_path;
    if (!Join_relative(new_relative_path, new_path, "Move_node") || !Contained(root_, old_path, "Move_node"))
        return SYNC_ERR_INVALID_ARG;
    SYNC_LOG(&logger_, SYNC_LOG_TRACE) << "Moving (" << old_path << ") to (" << new_path << ")";
    const tv_err_t rc = replace ? tv_file_rename_inherit_acl(old_path.c_str(), new_path.c_str())
                                : tv_file_rename_noreplace_inherit_acl(old_path.c_str(), new_path.c_str());
    if (rc != 0) {
        SYNC_LOG(&logger_, SYNC_LOG_ERROR)
            << "Failed to move (" << old_path << ") to (" << new_path << "), " << Error_text(rc);
        return SYNC_ERR_LOCAL_FS;
    }
    if (Uses_metafiles())
        TV_IGNORE_RESULT(Move_metafile(old_path, new_path),
                         "the node itself was handled; the metafile step logs its own failure");
    Clear_paths({&old_path, &new_path});
    Release_node(node);
    node = Find_node_by_path(new_relative_path, true);
    return 0;
}

int32_t OS_file_system::Move_metafile(const std::string& old_path, const std::string& new_path) {
    SYNC_LOG(&logger_, SYNC_LOG_DEBUG) << "OS_file_system::Move_metafile"
                                       << ": "
                                       << "src=" << old_path << " dst=" << new_path;
    const tv_err_t rc = tv_file_rename_inherit_acl(Meta(old_path).c_str(), Meta(new_path).c_str());
    if (rc != 0 && rc != TV_ENOENT)
        SYNC_LOG(&logger_, SYNC_LOG_ERROR)
            << "Failed to rename metafile " << Meta(old_path) << " to " << Meta(new_path) << " error " << rc;
    return rc;
}

// ------------------------------------------------------------------ setters

int32_t OS_file_system::Set_attrs(const std::string& full_path, const std::string& attrs) {
    const unsigned long mode = std::strtoul(attrs.c_str(), nullptr, 10);
    if (chmod(full_path.c_str(), static_cast<mode_t>(mode & 07777u)) != 0) {
        const tv_err_t rc = tv_err_from_errno(errno);
        SYNC_LOG(&logger_, SYNC_LOG_ERROR)
            << "OS_file_system::Set_attrs"
            << ": "
            << "Unable to chmod path=" << full_path << " to mode=" << mode << " error=" << tv_err_name(rc);
        return SYNC_ERR_LOCAL_FS;
    }
    Clear_paths({&full_path});
    return 0;
}

int32_t OS_file_system::Set_attrs(OS_file_system_node* node, const std::string& attrs) {
    if (!node) return SYNC_ERR_INVALID_ARG;
    const int32_t rc = Set_attrs(node->full_path, attrs);
    if (rc != 0) return rc;
    OS_file_system_node* fresh = Find_node_by_path(node->relative_path, false);
    const bool ok = fresh->id != 0;
    if (ok) node->attrs = fresh->attrs;
    Release_node(fresh);
    if (!ok) {
        SYNC_LOG(&logger_, SYNC_LOG_ERROR) << "OS_file_system::Set_attrs"
                                           << ": "
                                           << "Unable to reload path=" << node->full_path;
        return SYNC_ERR_LOCAL_FS;
    }
    return 0;
}

int32_t OS_file_system::Set_owner(const std::string& full_path, uint32_t uid, uint32_t gid) {
    SYNC_LOG(&logger_, SYNC_LOG_DEBUG) << "OS_file_system::Set_owner"
                                       << ": "
                                       << "path=" << full_path << " uid=" << uid << " gid=" << gid;
    // The runtime names no user or group here and its change by names only
    // logs: nothing is changed, and the caller must not think otherwise.
    if (!owner_note_logged_.exchange(true))
        SYNC_LOG(&logger_, SYNC_LOG_NORMAL) << "OS_file_system::Set_owner"
                                            << ": "
                                            << "owner changes are not applied on this platform";
    TV_IGNORE_RESULT(tv_chown_names(full_path.c_str(), nullptr, nullptr),
                     "owner changes are not applied on this platform; the call only logs");
    return SYNC_OWNER_NOT_APPLIED;
}

int32_t OS_file_system::Set_owner(OS_file_system_node* node, uint32_t uid, uint32_t gid) {
    if (!node) return SYNC_ERR_INVALID_ARG;
    const int32_t rc = Set_owner(node->full_path, uid, gid);
    if (rc == 0) {
        node->uid = uid;
        node->gid = gid;
    }
    return rc;
}

int32_t OS_file_system::Set_times(const std::string& full_path, int64_t mtime, int64_t atime, int64_t ctime) {
    SYNC_LOG(&logger_, SYNC_LOG_DEBUG) << "OS_file_system::Set_times"
                                       << ": "
                                       << "path=" << full_path << " mtime=" << mtime << " atime=" << atime
                                       << " ctime=" << ctime;
    const tv_err_t rc = tv_file_set_times(full_path.c_str(), mtime, atime, ctime);
    if (rc != 0) {
        SYNC_LOG(&logger_, SYNC_LOG_ERROR)
            << "OS_file_system::Set_times"
            << ": "
            << "Unable to set times on path=" << full_path << " error=" << tv_err_name(rc);
        return SYNC_ERR_LOCAL_FS;
    }
    Clear_paths({&full_path});
    return 0;
}

int32_t OS_file_system::Set_times(OS_file_system_node* node, int64_t mtime, int64_t atime, int64_t ctime) {
    if (!node) return SYNC_ERR_INVALID_ARG;
    const int32_t rc = Set_times(node->full_path, mtime, atime, ctime);
    if (rc == 0) {
        node->mtime = mtime;
        node->atime = atime;
        node->ctime = ctime;
    }
    return rc;
}

void OS_file_system::Apply_write_owner(const std::string& full_path) {
    if (owner_handle_ != 0)
        TV_IGNORE_RESULT(tv_file_chown(nullptr, full_path.c_str()),
                         "the owner of a written file is set on a best-effort basis, as before");
}

bool OS_file_system::Mount_signature_missing() const {
    return !mount_signature_.empty() && !tv_file_exists(mount_signature_.c_str());
}

int32_t Sync_hide_file(const std::string& full_path) {
    (void)full_path;
    return 0;
}
