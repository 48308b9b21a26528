// A file's whole text, and whether a path names anything itself (a symbolic
// link counts, not its target), for the tests on real files.
#pragma once

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

inline std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}
