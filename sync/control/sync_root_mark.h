// The marks a session keeps of the folder it syncs. A snapshot describes one
// folder; another folder in its place (the first moved away and an empty one
// made, removed and made again, a disk unmounted under its mount point) read
// against it would look like the removal of every file, so a session that
// finds another folder than the marked one fails instead of syncing.
//
// A device and inode alone do not tell folders apart: a folder made right
// after the old one was removed often gets the freed inode, and the root of
// a fresh file system always has the same inode on a device number that is
// handed out again. So the folder also carries a mark of its own: a small
// file holding an id drawn when the folder was first synced, kept in the
// pair's private folder inside the synced folder. A file, not an extended
// attribute: every file system keeps files (attributes are missing on some
// network shares, older tmpfs and FAT), and the private folder is already
// left out of every scan, watch and transfer on both sides. The record
// beside the snapshot holds the device, the inode and the same id.
#pragma once

#include <cstdint>
#include <string>

#include "sync_paths.h"  // the marks' file names

// Where one pair's marks are.
struct Sync_root_marks {
    std::string folder;  // the synced folder
    std::string inside;  // the mark inside it
    std::string record;  // the record beside the snapshot
};
// The marks of a folder whose snapshot folder is db_dir/private_dir (the
// folder itself when db_dir is empty); private_dir is the pair's private
// folder's name relative to a root ("~private-tav/<pair>").
Sync_root_marks Sync_root_marks_of(const std::string& folder, const std::string& db_dir,
                                   const std::string& private_dir);

// A folder's device and inode.
struct Sync_root_identity {
    unsigned long long device = 0;
    unsigned long long inode = 0;
    bool operator==(const Sync_root_identity& other) const { return device == other.device && inode == other.inode; }
};
// What a session's start found: the folder's identity and its mark (empty
// when none could be written, as on a read-only folder: then the device and
// inode alone are compared).
struct Sync_root_seen {
    Sync_root_identity identity;
    std::string mark;
};

// 0 when the folder can be listed and is the marked one, with what was
// found in seen. A folder whose snapshot holds nothing synced yet
// (synced_before false) is marked now with a new id; one synced before the
// marks were kept (no record, or a record without an id) takes its mark now
// while its device and inode still match. Otherwise an engine code with the
// user's text.
[[nodiscard]] int32_t Sync_check_root_mark(const Sync_root_marks& marks, bool synced_before, Sync_root_seen& seen,
                                           std::string& text);
// The same check before a session is under way: it compares only with a
// record that is there, and writes nothing.
[[nodiscard]] int32_t Sync_compare_root_mark(const Sync_root_marks& marks, std::string& text);

// 0 with the folder's identity when it is in its place and can be listed;
// else an engine code with the user's text.
[[nodiscard]] int32_t Sync_root_listable(const std::string& folder, Sync_root_identity& now, std::string& text);
// While a session runs (before every scan and every removal): 0 when the
// folder is still the one it started with and still carries its mark,
// else an engine code with the user's text.
[[nodiscard]] int32_t Sync_root_unchanged(const Sync_root_marks& marks, const Sync_root_seen& at_start,
                                          std::string& text);
