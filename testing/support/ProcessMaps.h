// What a running process has mapped into memory, read from /proc/PID/maps,
// and the display's OpenGL driver that the windowed programs must not load.
#pragma once

#include <fstream>
#include <string>
#include <vector>

namespace tvtest {

// The files mapped into a process, one per mapping line that names one.
inline std::vector<std::string> mappedFiles(int pid) {
    std::vector<std::string> files;
    std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(in, line);) {
        const size_t slash = line.find('/');
        if (slash != std::string::npos) files.push_back(line.substr(slash));
    }
    return files;
}

// The mapped files whose path holds any of the parts, one a line.
inline std::string mappedWith(const std::vector<std::string>& files, const std::vector<std::string>& parts) {
    std::string found;
    for (const std::string& file : files)
        for (const std::string& part : parts)
            if (file.find(part) != std::string::npos && found.find(file + "\n") == std::string::npos)
                found += file + "\n";
    return found;
}

// The display's GL driver: Mesa's *_dri.so with LLVM under Xvfb, its GLX
// vendor library and GL API, and Qt's GLX integration that loads them. (The
// GL dispatch libraries Qt's GUI library links itself are not among them.)
inline const std::vector<std::string> kGlDriver{"/dri/", "libLLVM", "libGLX_mesa", "libglapi", "/xcbglintegrations/"};

}  // namespace tvtest
