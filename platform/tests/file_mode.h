// A path's permission bits as the file system stores them, without following
// a last symbolic link; 0 when the path is missing.
#pragma once

#include <sys/stat.h>

#include <string>

inline mode_t modeOf(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}
