// Program and product folders on real folder trees in a temp folder: the
// install root from the marker file, the configuration and library folders
// from "tavela.conf", the search order near the program, and short buffers.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>

#include "TempDir.h"
#include "tvplatform/tv_progdir.h"

namespace {

class ProgramFolders : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(tmp_.path().empty());
        root_ = tmp_.path();
        mkdir((root_ + "/bin").c_str(), 0700);
        mkdir((root_ + "/etc").c_str(), 0700);
        mkdir((root_ + "/bin/etc").c_str(), 0700);
    }
    void Touch(const std::string& rel) { std::ofstream(root_ + "/" + rel) << "x"; }
    std::string Call(int (*fn)(const char*, char*, size_t), const std::string& start, int* rc = nullptr) {
        char out[512] = "";
        int n = fn(start.c_str(), out, sizeof out);
        if (rc) *rc = n;
        return n < 0 ? "<-1>" : out;
    }
    TempDir tmp_{"tv_progdir"};
    std::string root_;
};

TEST_F(ProgramFolders, InstallRootFromTheMarkerOrTheProgramsParent) {
    struct {
        const char* marker;  // relative to ROOT, or null
        const char* start;   // the program, relative to ROOT
        const char* root;    // expected, relative to ROOT ("" is ROOT)
    } cases[] = {
        {"product-info.mf", "bin/prog", ""},
        {nullptr, "bin/prog", ""},
        {"bin/product-info.mf", "bin/prog", "/bin"},
        {"product-info.mf", "bin/etc/prog", ""},  // found two levels up
        {nullptr, "b\\in/prog", ""},              // a backslash is a character of the folder's name
    };
    for (const auto& c : cases) {
        unlink((root_ + "/product-info.mf").c_str());
        unlink((root_ + "/bin/product-info.mf").c_str());
        if (c.marker) Touch(c.marker);
        int n = 0;
        std::string got = Call(tv_install_root, root_ + "/" + c.start, &n);
        EXPECT_EQ(root_ + c.root, got) << (c.marker ? c.marker : "no marker");
        EXPECT_EQ((int)got.size(), n);
    }
}

TEST_F(ProgramFolders, ConfigurationAndLibraryFolders) {
    struct {
        const char* conf;  // where tavela.conf lies, or null
        const char* start;
        const char* conf_dir;
        const char* lib_dir;
    } cases[] = {
        {"etc/tavela.conf", "bin/prog", "/etc", "/lib"},
        {"etc/tavela.conf", "prog", "/etc", "/lib"},  // program in ROOT: D/etc is tried first
        {nullptr, "bin/prog", "/etc", "/lib"},        // the install root's etc and lib
        {"bin/tavela.conf", "bin/prog", "/bin", "/lib"},
    };
    for (const auto& c : cases) {
        unlink((root_ + "/etc/tavela.conf").c_str());
        unlink((root_ + "/bin/tavela.conf").c_str());
        if (c.conf) Touch(c.conf);
        EXPECT_EQ(root_ + c.conf_dir, Call(tv_conf_file_path, root_ + "/" + c.start)) << c.start;
        EXPECT_EQ(root_ + c.lib_dir, Call(tv_lib_dir_path, root_ + "/" + c.start)) << c.start;
    }
}

TEST_F(ProgramFolders, ResolveSearchesNearTheProgramInOrder) {
    Touch("bin/etc/f");
    Touch("etc/f");
    char out[512];
    std::string start = root_ + "/bin/prog";
    ASSERT_GT(tv_path_resolve_in_dir("f", start.c_str(), out, sizeof out), 0);
    EXPECT_EQ(root_ + "/bin/etc/f", out);  // D/etc before D/../etc
    Touch("bin/f");
    int n = tv_path_resolve_in_dir("f", start.c_str(), out, sizeof out);
    EXPECT_EQ(root_ + "/bin/f", out);
    EXPECT_EQ((int)(root_.size() + 6), n);
    EXPECT_EQ(-1, tv_path_resolve_in_dir("missing", start.c_str(), out, sizeof out));
}

TEST_F(ProgramFolders, FindInDirsStopsAtACandidateThatDoesNotFit) {
    Touch("etc/f");
    std::string etc = root_ + "/etc", bin = root_ + "/bin";
    const char* dirs[] = {bin.c_str(), etc.c_str(), nullptr};
    char out[512];
    ASSERT_EQ(0, tv_find_in_dirs("f", dirs, out, sizeof out));
    EXPECT_EQ(etc + "/f", out);
    EXPECT_EQ(-1, tv_find_in_dirs("", dirs, out, sizeof out));
    std::string longdir(600, 'x');
    const char* blocked[] = {longdir.c_str(), etc.c_str(), nullptr};
    EXPECT_EQ(-1, tv_find_in_dirs("f", blocked, out, sizeof out));
}

TEST_F(ProgramFolders, BuffersTooSmallGiveMinusOne) {
    Touch("etc/tavela.conf");
    std::string start = root_ + "/bin/prog";
    size_t need = root_.size() + 5;  // ROOT + "/etc" + terminator
    char out[512];
    EXPECT_EQ(-1, tv_conf_file_path(start.c_str(), out, need - 1));
    EXPECT_EQ((int)need - 1, tv_conf_file_path(start.c_str(), out, need));
    EXPECT_EQ(-1, tv_lib_dir_path(start.c_str(), out, need - 1));
    EXPECT_EQ(-1, tv_install_root(start.c_str(), out, root_.size()));
    unlink((root_ + "/etc/tavela.conf").c_str());
    EXPECT_EQ(-1, tv_conf_file_path(start.c_str(), out, need - 1));  // the install-root form too
}

TEST(ProgramPath, IsThisTestProgramAndCached) {
    char real[PATH_MAX];
    ASSERT_NE(nullptr, realpath("/proc/self/exe", real));
    char out[520];
    int n = tv_get_module_path(out, sizeof out);
    EXPECT_EQ((int)strlen(real), n);
    EXPECT_STREQ(real, out);
    char cached[520];
    EXPECT_EQ(n, tv_get_module_path_cached(cached, sizeof cached));
    EXPECT_STREQ(real, cached);
    EXPECT_EQ(-1, tv_get_module_path_cached(cached, 5));
    EXPECT_EQ(TV_EINVAL, tv_get_module_path_cached(nullptr, 5));
    EXPECT_EQ(-1, tv_get_module_path(out, 5));

    std::string dir(real);
    dir = dir.substr(0, dir.rfind('/'));
    EXPECT_EQ((int)dir.size(), tv_get_module_dir(out, sizeof out));
    EXPECT_EQ(dir, out);
    // Without an install tree around the test program, the log goes beside it.
    ASSERT_EQ(TV_OK, tv_progdir_log_dir(out, sizeof out));
    EXPECT_EQ(dir, out);
}

TEST(UserProfile, FromTheProfileVariableThenHome) {
    const char* h = getenv("HOME");
    std::string home = h ? h : "";
    struct {
        const char* profile;
        const char* home;
        int rc;
        const char* out;
    } cases[] = {
        {"/users//bob/", "/home/x", 10, "/users/bob"},
        {nullptr, "/home/x/", 7, "/home/x"},
        // a backslash is a character of the folder's name here
        {nullptr, "/home/b\\ob/", 10, "/home/b\\ob"},
        {nullptr, nullptr, -1, ""},
    };
    for (const auto& c : cases) {
        c.profile ? setenv("USERPROFILE", c.profile, 1) : unsetenv("USERPROFILE");
        c.home ? setenv("HOME", c.home, 1) : unsetenv("HOME");
        char out[64] = "";
        EXPECT_EQ(c.rc, tv_user_profile_dir(out, sizeof out));
        if (c.rc > 0) {
            EXPECT_STREQ(c.out, out);
        }
    }
    unsetenv("USERPROFILE");
    if (h) setenv("HOME", home.c_str(), 1);
    char out[4];
    EXPECT_EQ(-1, tv_user_profile_dir(out, 0));
    EXPECT_EQ(-1, tv_user_profile_dir(nullptr, 4));
    char cwd[PATH_MAX];
    EXPECT_EQ(cwd, tv_getcwd(cwd, sizeof cwd));
}

}  // namespace
