// What the tool's benchmarks share: a shell command's output, for the
// references measured with outside programs.
#pragma once

#include <cstdio>
#include <string>

inline std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char line[512];
        while (fgets(line, sizeof line, p)) out += line;
        pclose(p);
    }
    return out;
}
