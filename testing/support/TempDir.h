// A fresh folder under $TMPDIR (or /tmp when that is unset or empty) for one
// test (or one fixture), removed with everything in it when the object goes.
// Symbolic links inside are removed themselves, never followed.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

class TempDir {
public:
    explicit TempDir(const std::string& prefix = "tv_test") {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + prefix + "_XXXXXX";
        if (mkdtemp(tmpl.data())) m_path = tmpl;
    }
    ~TempDir() {
        if (m_path.empty()) return;
        // A process the test started may still write a last file while the
        // folder is emptied (an ssh session's command log, say): the folder
        // is then not empty when it is removed, and a second pass takes it.
        for (int pass = 0; pass < kRemovePasses; ++pass) {
            std::error_code ec;
            std::filesystem::remove_all(m_path, ec);
            if (!ec) break;
        }
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Empty when the folder could not be made.
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    static constexpr int kRemovePasses = 3;
    std::string m_path;
};
