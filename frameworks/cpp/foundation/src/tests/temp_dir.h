// A fresh folder under /tmp for one test, removed with everything in it.
#pragma once

#include <cstdlib>
#include <string>

#include <ftw.h>
#include <unistd.h>

class TempDir {
public:
    TempDir() {
        char path[] = "/tmp/foundation_json_XXXXXX";
        if (mkdtemp(path)) m_path = path;
    }
    ~TempDir() {
        if (!m_path.empty())
            nftw(
                m_path.c_str(),
                [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 8,
                FTW_DEPTH | FTW_PHYS);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};
