// Path functions every engine layer uses. Paths are texts with "/"
// separators; working buffers hold TV_PATH_MAX bytes, so results stay below
// TV_PATH_MAX characters.
//
// On this platform a "/"-absolute path is absolute as it stands and compares
// case-sensitively; drive-form texts ("C:/data") keep the drive rules: they
// are absolute and compare without regard to letter case.
#pragma once

#include <string>

// The marks of a synced folder (sync/control/sync_root_mark.h): the record
// beside the snapshot, and the mark inside the folder's private folder.
// Whatever sweeps a private folder keeps both.
constexpr const char* SYNC_ROOT_MARK_FILE = "root.mark";
constexpr const char* SYNC_FOLDER_MARK_FILE = "folder.mark";

// dir and name joined with exactly one "/" between them (trailing "/" of dir
// and leading "/" of name dropped); "/" when both are empty or only slashes.
void Join_path_name(std::string& out, const std::string& dir, const std::string& name);

// The absolute, normalised form of path, resolved against the current
// directory; empty for an empty path or one the normaliser refuses.
std::string Canonical_path(const std::string& path);

// The parent directory of path. Logs "Get_parent_path: Invalid path <path>"
// at error level and throws std::runtime_error("Invalid path") for a path
// the runtime refuses.
std::string Get_parent_path(const std::string& path);

// Whether b, canonicalised, is a or lies beneath it (with a "/" boundary).
bool Is_path_within(const std::string& a, const std::string& b);

// Whether the directory that contains child is parent (letter case matters).
bool Is_parent_path(const std::string& parent, const std::string& child);

// The runtime's normalising join of a directory and a name.
std::string Join_paths(const std::string& dir, const std::string& name);
