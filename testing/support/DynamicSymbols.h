// The names a built shared library exports, as `nm -D --defined-only`
// lists them: for tests that hold a library to exactly its entry points.
#pragma once

#include <cstdio>
#include <memory>
#include <set>
#include <string>

namespace tvtest {

// The defined dynamic symbols of the library at path (empty when nm could
// not be run).
inline std::set<std::string> definedDynamicSymbols(const std::string& path) {
    const std::string command = "nm -D --defined-only '" + path + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::set<std::string> names;
    if (!pipe) return names;
    char line[1024];
    while (fgets(line, sizeof line, pipe.get())) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        if (!text.empty()) names.insert(text.substr(text.rfind(' ') + 1));
    }
    return names;
}

}  // namespace tvtest
