// The mark a session keeps of the local folder it syncs: the folder's
// device and inode, in a file beside the pair's snapshot. A snapshot
// describes one folder; another folder in its place (the first moved away
// and an empty one made, a disk unmounted under its mount point) read
// against it would look like the removal of every file, so a session that
// finds another folder than the marked one fails instead of syncing.
#pragma once

#include <cstdint>
#include <string>

// The mark's file in a snapshot folder.
extern const char* const SYNC_ROOT_MARK_FILE;

// 0 when the folder can be listed and is the marked one. A folder without
// a mark, or one whose snapshot holds nothing synced yet (synced_before
// false), is marked now. Otherwise an engine code with the user's text.
[[nodiscard]] int32_t Sync_check_root_mark(const std::string& folder, const std::string& mark_path, bool synced_before,
                                           std::string& text);
// The same check before a session is under way: it compares only with a
// mark that is there, and writes none.
[[nodiscard]] int32_t Sync_compare_root_mark(const std::string& folder, const std::string& mark_path,
                                             std::string& text);

// A folder's device and inode.
struct Sync_root_identity {
    unsigned long long device = 0;
    unsigned long long inode = 0;
    bool operator==(const Sync_root_identity& other) const { return device == other.device && inode == other.inode; }
};
// 0 with the folder's identity when it is in its place and can be listed;
// else an engine code with the user's text.
[[nodiscard]] int32_t Sync_root_listable(const std::string& folder, Sync_root_identity& now, std::string& text);
// While a session runs: 0 when the folder is still the one it started
// with (at_start), else an engine code with the user's text.
[[nodiscard]] int32_t Sync_root_unchanged(const std::string& folder, const Sync_root_identity& at_start,
                                          std::string& text);
