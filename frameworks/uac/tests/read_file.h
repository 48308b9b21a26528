// A whole file's bytes as text, for tests that check what was written.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace uactest {

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace uactest
