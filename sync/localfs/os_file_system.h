// The local side of a sync pair: OS_file_system performs every change a
// session makes to the pair's local folder (copies through a temporary file,
// directories, deletes now or deferred, hard links, keeps, moves, attributes,
// owner and times), carries each item's ".tavela-meta" companion along in
// metafile mode, and keeps the stat cache right after every change.
// OS_file_system_node is one path as the algorithm sees it, made from a stat.
//
// Directory creation, deletes, stats and listings go through the docroot's
// storage provider; copies, links, times and modes through the runtime;
// renames through tv_file_rename_inherit_acl.
//
// Paths: "relative" paths are joined to the root with one "/"; one with a
// ".." part, a NUL or a leading "/" is refused, and every path a change
// would touch must lie below the root (a kept item: below the keep folder)
// before anything is done. Refusals return SYNC_ERR_INVALID_ARG.
//
// Deferred deletes are queued in memory and in the file "deferred-deletes"
// of the pair's private folder while the queue is not empty, so a session
// that dies before its pass leaves the queue to the next session.
//
// Thread rule: changes run on the session's consumer thread, the setters
// also on the transfer channel's; the stat functions run on the consumer,
// scanner and checksum threads at once and share only the stat cache, which
// has its own lock. A node belongs to one thread at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "event_item.h"
#include "sync_logger.h"
#include "sync_stat_cache.h"
#include "sync_xattrs.h"
#include "tvplatform/tv_file.h"

class OS_file_system;
class Sync_config;
class Sync_symlink_action;
struct raza_ctx;
struct raza_dir;
namespace Tavela {
namespace Sync {
class Symlink_filter;
}
}  // namespace Tavela

// An owner change that was not made (this platform gives no names to ids and
// changes no owners): the caller keeps the old owner.
constexpr int32_t SYNC_OWNER_NOT_APPLIED = 0xB004;  // 45060

// Why an entry of a folder is never synchronised (".", "..", the private
// folder, a metadata file, a name the peer cannot carry), or null.
const char* Sync_skipped_name_reason(const std::string& name);

// The name of the deferred-delete queue file in the private folder.
constexpr const char* OS_FS_DELETE_QUEUE = "deferred-deletes";

// The storage provider of the pair's docroot as the session's configuration
// gives it.
struct OS_fs_provider {
    raza_ctx* ctx = nullptr;
    // The docroot text holds no "://".
    bool local_docroot = true;
    // Passed to the provider's stat when the docroot is not local.
    int32_t stat_option = 0;
};

// Marks an item hidden: this platform has no hidden attribute (a leading "."
// is the only mark), so there is nothing to set; always 0.
int32_t Sync_hide_file(const std::string& full_path);

class OS_file_system_node : public Event_item {
public:
    // action: the symbolic-link record of the node's stats (null: the engine's
    // default, follow widely).
    OS_file_system_node(OS_file_system* fs, const std::string& full_path, const std::string& relative_path,
                        const Sync_symlink_action* action);
    ~OS_file_system_node() override = default;
    OS_file_system_node(const OS_file_system_node&) = delete;
    OS_file_system_node& operator=(const OS_file_system_node&) = delete;

    // Fills the node from a stat of its path (and of its parent when asked);
    // attributes false leaves the attributes (ACL, extended attributes) of
    // the item for Load_attributes.
    void Load(bool parent_stat, bool attributes = true);
    // Reads the attributes a Load without them left out; nothing when they
    // were read or the item was not found.
    void Load_attributes();
    // "[id,type,parent id,attrs,full path,relative path,size,checksum,mtime,
    // atime,stat time,file error,record id]"
    void Dump(std::ostream& out) const override;
    // Puts the node's modification and access times back when the file's
    // modification time is still the node's (a read is no access).
    static void Restore_access_time(OS_file_system_node* node);
    // Gives the node back to its file system (deletes one made without);
    // null is ignored.
    static void Release(OS_file_system_node* node);

    OS_file_system* fs;
    Sync_logger* logger;
    const Sync_symlink_action* action;
    uint64_t id = 0;
    int32_t type;  // FT_ number
    uint64_t parent_id = 0;
    int32_t parent_type;
    // The parent's times as this load's own stat saw them (not a cached
    // copy): parent_times_seen says they are.
    bool parent_times_seen = false;
    int64_t parent_mtime = 0, parent_atime = 0;
    std::string attrs;
    Sync_xattrs xattrs;
    std::string full_path;
    std::string relative_path;
    uint64_t size = 0;
    std::string checksum;
    uint32_t uid = 0, gid = 0;
    int64_t mtime = 0, atime = 0, ctime = 0;
    int32_t mtime_ns = -1;  // -1: not known
    int64_t stat_time = 0;
    int32_t file_error = 0;
    uint64_t record_id = 0;
    // The item was found but its attributes are not read yet.
    bool attributes_pending = false;
};

class OS_file_system {
public:
    // config: the session's configuration for Effective_mode (null: modes as
    // given). filter: the session's symbolic-link filter (null: no escape
    // check). action: the session's symbolic-link record (null: follow
    // widely). stat_cache_size 0 disables the cache.
    OS_file_system(const std::string& pair_name, const std::string& root_path, const std::string& private_dir,
                   const std::string& keep_dir, const std::string& mount_signature, const std::string& write_uid,
                   const std::string& write_gid, bool delete_delay, bool preserve_time, int32_t acl_mode,
                   int32_t xattr_mode, size_t stat_cache_size, const OS_fs_provider& provider,
                   const Sync_config* config, const Sync_symlink_action* action, Tavela::Sync::Symlink_filter* filter);
    ~OS_file_system();
    OS_file_system(const OS_file_system&) = delete;
    OS_file_system& operator=(const OS_file_system&) = delete;

    // --- changes ---
    [[nodiscard]] int32_t Copy_node(const std::string& source, const std::string& destination,
                                    const std::string& temp_dir, uint64_t copy_id);
    [[nodiscard]] int32_t Dedup_node(OS_file_system_node* source, OS_file_system_node* destination,
                                     const std::string& mode);
    [[nodiscard]] int32_t Create_directory_node(const std::string& relative_path, const std::string& attrs,
                                                const Sync_xattrs& xattrs, uint32_t uid, uint32_t gid, int64_t mtime);
    [[nodiscard]] int32_t Delete_node(const std::string& relative_path, bool is_directory);
    // Directories first, then files; a delete refused as busy (21, 32, 33,
    // 54) is tried once more after a second. Every failure is logged with
    // its code; SYNC_ERR_LOCAL_FS when any entry failed, after all were tried.
    [[nodiscard]] int32_t Process_deferred_deletes();
    [[nodiscard]] int32_t Delete_metafile(const std::string& full_path);
    [[nodiscard]] int32_t Hardlink_node(const std::string& existing, const std::string& link);
    [[nodiscard]] int32_t Hardlink_metafile(const std::string& existing, const std::string& link);
    [[nodiscard]] int32_t Keep_node(const std::string& relative_path);
    // Renames the node's item; on success node is released and replaced by a
    // fresh node of the new path. replace false: an item at the new path is
    // never replaced (the move fails and nothing moves).
    [[nodiscard]] int32_t Move_node(OS_file_system_node*& node, const std::string& new_relative_path,
                                    bool replace = true);
    [[nodiscard]] int32_t Move_metafile(const std::string& old_path, const std::string& new_path);
    [[nodiscard]] int32_t Set_attrs(const std::string& full_path, const std::string& attrs);
    [[nodiscard]] int32_t Set_attrs(OS_file_system_node* node, const std::string& attrs);
    // SYNC_OWNER_NOT_APPLIED when no owner could be given (logged once per
    // file system); the node keeps its old owner then.
    [[nodiscard]] int32_t Set_owner(const std::string& full_path, uint32_t uid, uint32_t gid);
    [[nodiscard]] int32_t Set_owner(OS_file_system_node* node, uint32_t uid, uint32_t gid);
    [[nodiscard]] int32_t Set_times(const std::string& full_path, int64_t mtime, int64_t atime, int64_t ctime);
    [[nodiscard]] int32_t Set_times(OS_file_system_node* node, int64_t mtime, int64_t atime, int64_t ctime);
    void Apply_write_owner(const std::string& full_path);
    bool Mount_signature_missing() const;
    bool Uses_metafiles() const { return acl_mode_ == 2 || xattr_mode_ == 2; }
    bool Is_local_docroot() const { return provider_.local_docroot; }

    // --- nodes and stats ---
    OS_file_system_node* Find_node(const std::string& relative_path) { return Find_node_by_path(relative_path, true); }
    // attributes: as OS_file_system_node::Load.
    OS_file_system_node* Find_node_by_path(const std::string& relative_path, bool parent_stat, bool attributes = true);
    void Release_node(OS_file_system_node* node);
    // 0, SYNC_ERR_SYMLINK_SKIPPED, or the provider's code. sync_stat_dir
    // reads the current entry of dir, a listing of path's folder that the
    // caller stat'ed with sync_stat_file before opening it.
    [[nodiscard]] int32_t sync_stat_file(const std::string& path, tv_stat* st, const Sync_symlink_action* action);
    [[nodiscard]] int32_t sync_stat_dir(const std::string& path, tv_stat* st, const Sync_symlink_action* action,
                                        raza_dir* dir);
    // Forgets the cached stat of a path; always 0.
    int32_t Stat_cache_clear_path(const std::string& path);
    [[nodiscard]] int32_t sync_dir_open(const std::string& path, bool recursive, bool retry, raza_dir** dir);
    // The names in the folder at a relative path that are synchronised (not
    // skipped by Sync_skipped_name_reason): 0, or the provider's code when
    // the folder cannot be listed.
    [[nodiscard]] int32_t List_names(const std::string& relative_path, std::vector<std::string>& names);
    // True when the folder at a relative path is there but cannot be
    // listed (a folder that is gone is not "unlisted": it has nothing left
    // to send).
    bool Cannot_list(const std::string& relative_path);
    // A provider's code for a path that is gone: file not found, path not
    // found.
    static bool Is_gone(int32_t code) { return code == 2 || code == 3; }

    // For tests and the destructor's line.
    const Sync_stat_cache& Stat_cache() const { return cache_; }
    uint32_t Pending_nodes() const { return pending_.load(); }
    size_t Deferred_count() const { return deferred_dirs_.size() + deferred_files_.size(); }
    const std::string& Root() const { return root_; }
    const std::string& Temp_dir() const { return temp_dir_; }
    Sync_logger* Logger() { return &logger_; }
    int32_t Acl_mode() const { return acl_mode_; }
    int32_t Xattr_mode() const { return xattr_mode_; }
    // The session's configuration (null: none), for the modes of directories
    // the algorithm changes.
    const Sync_config* Config() const { return config_; }

private:
    friend class OS_file_system_node;

    // dir: the listing of path's folder, stat'ed by the caller before it was
    // opened.
    [[nodiscard]] int32_t Stat_path(const std::string& path, tv_stat* st, const Sync_symlink_action* action,
                                    raza_dir* dir);
    // Whether the filter lets path through (no link in it leads out of the
    // docroot); a path too long to follow does not pass.
    bool Path_leads_inside(const std::string& path);
    [[nodiscard]] int32_t Stat_cached(const std::string& path, tv_stat* st, const Sync_symlink_action* action,
                                      raza_dir* dir, const char* prefix);
    // root + "/" + relative after the relative path's checks; false when
    // refused (logged).
    bool Join_relative(const std::string& relative_path, std::string& full, const char* operation);
    // Whether path lies below base (logged when not).
    bool Contained(const std::string& base, const std::string& path, const char* operation);
    void Clear_paths(std::initializer_list<const std::string*> paths);
    // The times of a path's folder where times are kept: read before a
    // change in it and put back after, so that what the sync itself adds or
    // removes there gives the folder no time of its own (which would travel
    // to the peer as a change of the folder). for_what names the node in
    // the logged failures (" for file ").
    struct Parent_times {
        std::string folder;
        tv_stat st{};
        bool known = false;
    };
    Parent_times Take_parent_times(const std::string& path, const char* operation, const char* for_what);
    void Put_parent_times(const Parent_times& times, const char* for_what, const std::string& path);
    bool Delete_one(const std::string& path, const char* what, const char* for_what);
    // Removes the queue file once the queue is empty.
    void Save_delete_queue();
    void Append_delete_queue(char kind, const std::string& path);
    void Load_delete_queue();
    std::string Error_text(int32_t code) const;

    Sync_logger logger_;
    std::string root_, keep_dir_, mount_signature_, write_uid_, write_gid_, temp_dir_, private_dir_;
    bool delete_delay_, preserve_time_;
    int32_t acl_mode_, xattr_mode_;
    Sync_stat_cache cache_;
    std::atomic<uint32_t> pending_{0};
    std::vector<std::string> deferred_dirs_, deferred_files_;
    OS_fs_provider provider_;
    const Sync_config* config_;
    const Sync_symlink_action* action_;
    Tavela::Sync::Symlink_filter* filter_;
    std::atomic<bool> owner_note_logged_{false};
    int owner_handle_ = 0;  // the write uid and gid resolved, 0 for none
};
