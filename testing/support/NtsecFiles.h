// The platform's file-security stand-in as the tests see it: the descriptor
// text a path keeps in its extended attribute, storing one, the calls its
// recorder received, and a fixture over a fresh temporary folder that resets
// the recorder and the injected faults around every test.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>

#include <fstream>
#include <string>

#include "TempDir.h"
#include "plat_ntsec.h"

namespace ntsectest {

// The stored attribute of a path, or "<none>".
inline std::string Stored(const std::string& path) {
    char buf[4096];
    const ssize_t n = lgetxattr(path.c_str(), PLAT_NTSEC_XATTR, buf, sizeof buf);
    return n < 0 ? std::string("<none>") : std::string(buf, static_cast<size_t>(n));
}

inline void Store(const std::string& path, const std::string& text) {
    ASSERT_EQ(0, setxattr(path.c_str(), PLAT_NTSEC_XATTR, text.data(), text.size(), 0)) << path;
}

// The recorder's lines so far.
inline std::string Calls() {
    std::string out(plat_ntsec_calls(nullptr, 0) + 1, '\0');
    plat_ntsec_calls(out.data(), out.size());
    out.resize(out.find('\0'));
    return out;
}

class Fixture : public ::testing::Test {
protected:
    void SetUp() override {
        plat_ntsec_reset();
        ASSERT_FALSE(dir_.path().empty());
    }
    void TearDown() override { plat_ntsec_reset(); }
    std::string Make_file(const std::string& name) {
        const std::string path = dir_.file(name);
        std::ofstream(path) << "x";
        return path;
    }
    // A folder, with a stored descriptor text when one is given.
    std::string Make_dir(const std::string& name, const std::string& stored = "") {
        const std::string path = dir_.file(name);
        EXPECT_EQ(0, mkdir(path.c_str(), 0755));
        if (!stored.empty()) Store(path, stored);
        return path;
    }
    TempDir dir_;
};

}  // namespace ntsectest
