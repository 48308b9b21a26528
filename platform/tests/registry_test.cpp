// The registry stand-in on a real folder: values of every kind, the two views
// and two roots kept apart, size queries, case-insensitive keys, deletes, and
// the owner-only files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "TempDir.h"
#include "plat_registry.h"

namespace {

// The fixture gives each test a registry store in a fresh temporary folder, which plat_registry
// finds through TV_REGISTRY_DIR. Test bodies write with the set calls, then read back through
// plat_reg_query, either directly or by way of Text, and compare errno-style results: 0, ENOENT,
// EINVAL or ERANGE. The setting is process-wide, so these tests cannot share a process in
// parallel, while forked children inherit it and reach the same store. The last test does without
// the fixture and checks only how the folder's path is chosen.
class RegistryStore : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(tmp_.path().empty());
        root_ = tmp_.path();
        dir_ = root_ + "/sub/registry";  // missing parents are created
        // Must be set before the body's first registry call, because the folder is looked up from
        // the environment.
        setenv("TV_REGISTRY_DIR", dir_.c_str(), 1);
    }
    void TearDown() override { unsetenv("TV_REGISTRY_DIR"); }
    // Any failure comes back as "<err>", so a failed query cannot pass for an empty value; its
    // code goes to rc when the caller asks. The kind is not handed on, so a test that cares about
    // it queries directly. The buffer limits texts to 255 bytes plus the terminator.
    std::string Text(plat_reg_root r, plat_reg_view v, const char* key, const char* name, int* rc = nullptr) {
        char buf[256] = {0};
        // Capacity on the way in, size of the data on the way out.
        size_t len = sizeof buf;
        plat_reg_kind kind = PLAT_REG_NONE;
        int e = plat_reg_query(r, v, key, name, &kind, buf, &len);
        if (rc) *rc = e;
        return e == 0 ? std::string(buf) : std::string("<err>");
    }
    TempDir tmp_{"plat_reg"};
    std::string root_, dir_;
};

// Mixed case on purpose: other tests look it up in lower case.
const char* kKey = "SOFTWARE\\Tavela\\DREX";

TEST_F(RegistryStore, ValuesOfEveryKindRoundTrip) {
    ASSERT_EQ(0, plat_reg_set_string(PLAT_REG_LOCAL_MACHINE, PLAT_REG_VIEW_64, kKey, "InstallDir", PLAT_REG_SZ,
                                     "/opt/tavela"));
    ASSERT_EQ(0, plat_reg_set_string(PLAT_REG_LOCAL_MACHINE, PLAT_REG_VIEW_64, kKey, "Expand", PLAT_REG_EXPAND_SZ,
                                     "%HOME%/x"));
    ASSERT_EQ(0, plat_reg_set_number(PLAT_REG_LOCAL_MACHINE, PLAT_REG_VIEW_64, kKey, "Count", PLAT_REG_DWORD, 7));
    // Needs more than 32 bits, and its halves differ (0x11223344 and 0x55667788), so a cut or
    // swapped half would show.
    ASSERT_EQ(0, plat_reg_set_number(PLAT_REG_LOCAL_MACHINE, PLAT_REG_VIEW_64, kKey, "Big", PLAT_REG_QWORD,
                                     0x1122334455667788ull));

    EXPECT_EQ("/opt/tavela", Text(PLAT_REG_LOCAL_MACHINE, PLAT_REG_VIEW_64, kKey, "InstallDir"));
    plat_reg_kind kind;
    char buf[64];
    size_t len = sizeof buf;
    ASSERT_EQ(0, plat_reg_query(PLAT_REG_LOCAL_MACHINE, PLAT_REG_VIEW_64, kKey, "Expand", &kind, buf, &len));
    EXPECT_EQ(PLAT_REG_EXPAND_SZ, kind);
    EXPECT_STREQ("%HOME%/x", buf);  // a literal percent survives the escaping

    uint32_t dw = 0;
    // The previous query left its own size in len, so the capacity is set anew before each call.
    len = sizeof dw;
    ASSERT_EQ(0, plat_reg_query(PLAT_REG_LOCAL_MACHINE, PLAT_REG_VIEW_64, kKey, "Count", &kind, &dw, &len));
    EXPECT_EQ(PLAT_REG_DWORD, kind);
    EXPECT_EQ(4u, len);
    EXPECT_EQ(7u, dw);

    uint64_t qw = 0;
    len = sizeof qw;
    ASSERT_EQ(0, plat_reg_query(PLAT_REG_LOCAL_MACHINE, PLAT_REG_VIEW_64, kKey, "Big", &kind, &qw, &len));
    EXPECT_EQ(PLAT_REG_QWORD, kind);
    EXPECT_EQ(0x1122334455667788ull, qw);

    // Overwriting a value changes its kind and data in place.
    ASSERT_EQ(0, plat_reg_set_number(PLAT_REG_LOCAL_MACHINE, PLAT_REG_VIEW_64, kKey, "InstallDir", PLAT_REG_DWORD, 1));
    // The old text took 12 bytes with its terminator. If it were still stored, this 4-byte buffer
    // would be too short and the query would fail. The lower-case name also shows that value names
    // ignore case.
    len = sizeof dw;
    ASSERT_EQ(0, plat_reg_query(PLAT_REG_LOCAL_MACHINE, PLAT_REG_VIEW_64, kKey, "installdir", &kind, &dw, &len));
    EXPECT_EQ(PLAT_REG_DWORD, kind);
}

TEST_F(RegistryStore, TextsThatLookLikeFileSyntaxSurvive) {
    // Key paths with file syntax or escape-like text, e.g. a URL protocol's "%20".
    const char* keys[] = {"K\\]odd[", "K\\100%41%2", "Software\\Classes\\a%20b\\%%"};
    // Paired by index with values below. The empty name is a value like the others and must not be
    // mistaken for a missing one.
    const char* names[] = {"a=b", "[x]", "", "per%cent", "x%41"};
    // A line break, a section header, a kind marker, UTF-8 bytes and an escape: each could break a
    // line-based file if written raw.
    const char* values[] = {"line1\nline2", "[SOFTWARE\\Fake]", "=sz:trick", "caf\xc3\xa9 \xe2\x82\xac", "%41"};
    // All 15 values are written before the first is read, so one that damages its neighbours is
    // noticed.
    for (const char* key : keys)
        for (size_t i = 0; i < 5; ++i)
            ASSERT_EQ(
                0, plat_reg_set_string(PLAT_REG_CURRENT_USER, PLAT_REG_VIEW_64, key, names[i], PLAT_REG_SZ, values[i]))
                << key;
    for (const char* key : keys) {
        EXPECT_EQ(0, plat_reg_key_exists(PLAT_REG_CURRENT_USER, PLAT_REG_VIEW_64, key)) << key;
        for (size_t i = 0; i < 5; ++i)
            EXPECT_EQ(values[i], Text(PLAT_REG_CURRENT_USER, PLAT_REG_VIEW_64, key, names[i]))
                << key << " " << names[i];
    }
    // The decoded form is a different key.
    EXPECT_EQ(ENOENT, plat_reg_key_exists(PLAT_REG_CURRENT_USER, PLAT_REG_VIEW_64, "K\\100A%2"));
    int rc = 0;
    // This key would exist if the stored text "[SOFTWARE\Fake]" had been read back as a header.
    // Only the code matters here, so the text is dropped.
    Text(PLAT_REG_CURRENT_USER, PLAT_REG_VIEW_64, "SOFTWARE\\Fake", "", &rc);
    EXPECT_EQ(ENOENT, rc);
}

TEST_F(RegistryStore, RootsAndViewsAreSeparateStores) {
    // One write, then all four pairs of root and view are asked: just the pair written to may know
    // the key.
    ASSERT_EQ(0, plat_reg_set_string(PLAT_REG_LOCAL_MACHINE, PLAT_REG_VIEW_32, kKey, "V", PLAT_REG_SZ, "lm32"));
    struct Case {
        plat_reg_root root;
        plat_reg_view view;
        int key_rc;
    } cases[] = {
        {PLAT_REG_LOCAL_MACHINE, PLAT_REG_VIEW_32, 0},
        {PLAT_REG_LOCAL_MACHINE, PLAT_REG_VIEW_64, ENOENT},
        {PLAT_REG_CURRENT_USER, PLAT_REG_VIEW_32, ENOENT},
        {PLAT_REG_CURRENT_USER, PLAT_REG_VIEW_64, ENOENT},
    };
    for (const auto& c : cases) EXPECT_EQ(c.key_rc, plat_reg_key_exists(c.root, c.view, kKey));
    // A root outside the enum is a bad argument, which differs from a key that is absent.
    EXPECT_EQ(EINVAL, plat_reg_key_exists(static_cast<plat_reg_root>(9), PLAT_REG_VIEW_64, kKey));
}

TEST_F(RegistryStore, KeyPathsCompareLikeTheSystemRegistry) {
    ASSERT_EQ(0, plat_reg_set_string(PLAT_REG_LOCAL_MACHINE, PLAT_REG_VIEW_64, kKey, "V", PLAT_REG_SZ, "x"));
    struct {
        const char* key;
        int rc;
    } cases[] = {
        {"software\\tavela\\drex", 0},        // case does not matter
        {"\\SOFTWARE\\\\Tavela\\DREX\\", 0},  // stray separators do not matter
        {"SOFTWARE\\Tavela", 0},              // parents exist implicitly
        {"SOFTWARE", 0},
        {"", 0},                    // the root itself
        {"SOFTWARE\\Tav", ENOENT},  // a prefix that is not a whole part
        {"SOFTWARE\\Tavela\\DREX\\Sub", ENOENT},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.rc, plat_reg_key_exists(PLAT_REG_LOCAL_MACHINE, PLAT_REG_VIEW_64, c.key)) << c.key;
}

TEST_F(RegistryStore, MissingStoreKeyAndValue) {
    int rc = 0;
    // Nothing written yet: the folder does not even exist.
    EXPECT_EQ(ENOENT, plat_reg_key_exists(PLAT_REG_LOCAL_MACHINE, PLAT_REG_VIEW_64, kKey));
    Text(PLAT_REG_LOCAL_MACHINE, PLAT_REG_VIEW_64, kKey, "V", &rc);
    EXPECT_EQ(ENOENT, rc);
    // A key without values has to be stored in its own right. A missing value gives ENOENT just as
    // a missing key does, so only plat_reg_key_exists tells the two apart.
    ASSERT_EQ(0, plat_reg_create_key(PLAT_REG_LOCAL_MACHINE, PLAT_REG_VIEW_64, kKey));
    EXPECT_EQ(0, plat_reg_key_exists(PLAT_REG_LOCAL_MACHINE, PLAT_REG_VIEW_64, kKey));
    Text(PLAT_REG_LOCAL_MACHINE, PLAT_REG_VIEW_64, kKey, "V", &rc);
    EXPECT_EQ(ENOENT, rc);
    // Values belong in keys, never in the root.
    EXPECT_EQ(EINVAL, plat_reg_set_string(PLAT_REG_LOCAL_MACHINE, PLAT_REG_VIEW_64, "", "V", PLAT_REG_SZ, "x"));
    // The text setter refuses a number kind.
    EXPECT_EQ(EINVAL, plat_reg_set_string(PLAT_REG_LOCAL_MACHINE, PLAT_REG_VIEW_64, kKey, "V", PLAT_REG_DWORD, "x"));
    // 1 << 32 is one above the largest DWORD, 4294967295; cut to 32 bits it would be stored as 0.
    EXPECT_EQ(EINVAL,
              plat_reg_set_number(PLAT_REG_LOCAL_MACHINE, PLAT_REG_VIEW_64, kKey, "V", PLAT_REG_DWORD, 1ull << 32));
}

TEST_F(RegistryStore, ShortBufferReportsTheSizeNeeded) {
    ASSERT_EQ(0, plat_reg_set_string(PLAT_REG_LOCAL_MACHINE, PLAT_REG_VIEW_64, kKey, "V", PLAT_REG_SZ, "0123456789"));
    char buf[4] = {'z', 'z', 'z', 'z'};
    size_t len = sizeof buf;
    EXPECT_EQ(ERANGE, plat_reg_query(PLAT_REG_LOCAL_MACHINE, PLAT_REG_VIEW_64, kKey, "V", nullptr, buf, &len));
    // Ten characters and the terminator.
    EXPECT_EQ(11u, len);
    EXPECT_EQ('z', buf[0]);  // nothing written on a short buffer
    // A null buffer asks for the size alone, and that succeeds instead of giving ERANGE.
    len = 0;
    EXPECT_EQ(0, plat_reg_query(PLAT_REG_LOCAL_MACHINE, PLAT_REG_VIEW_64, kKey, "V", nullptr, nullptr, &len));
    EXPECT_EQ(11u, len);
    EXPECT_EQ(EINVAL, plat_reg_query(PLAT_REG_LOCAL_MACHINE, PLAT_REG_VIEW_64, kKey, "V", nullptr, buf, nullptr));
}

TEST_F(RegistryStore, DeletesRemoveValuesAndWholeSubtrees) {
    ASSERT_EQ(0, plat_reg_set_string(PLAT_REG_CURRENT_USER, PLAT_REG_VIEW_64, "A\\B", "v", PLAT_REG_SZ, "1"));
    ASSERT_EQ(0, plat_reg_set_string(PLAT_REG_CURRENT_USER, PLAT_REG_VIEW_64, "A\\B\\C", "v", PLAT_REG_SZ, "2"));
    ASSERT_EQ(0, plat_reg_set_string(PLAT_REG_CURRENT_USER, PLAT_REG_VIEW_64, "A\\BB", "v", PLAT_REG_SZ, "3"));
    // Both key and value name are spelled in another case than when written.
    EXPECT_EQ(0, plat_reg_delete_value(PLAT_REG_CURRENT_USER, PLAT_REG_VIEW_64, "a\\b", "V"));
    EXPECT_EQ(ENOENT, plat_reg_delete_value(PLAT_REG_CURRENT_USER, PLAT_REG_VIEW_64, "a\\b", "V"));
    // Losing its only value does not remove the key; here the subkey C would also keep it in being
    // as a parent.
    EXPECT_EQ(0, plat_reg_key_exists(PLAT_REG_CURRENT_USER, PLAT_REG_VIEW_64, "A\\B"));
    EXPECT_EQ(0, plat_reg_delete_key(PLAT_REG_CURRENT_USER, PLAT_REG_VIEW_64, "A\\B"));
    EXPECT_EQ(ENOENT, plat_reg_key_exists(PLAT_REG_CURRENT_USER, PLAT_REG_VIEW_64, "A\\B\\C"));
    EXPECT_EQ("3", Text(PLAT_REG_CURRENT_USER, PLAT_REG_VIEW_64, "A\\BB", "v"));  // a sibling with a longer name stays
    EXPECT_EQ(ENOENT, plat_reg_delete_key(PLAT_REG_CURRENT_USER, PLAT_REG_VIEW_64, "A\\B"));
}

TEST_F(RegistryStore, FilesAndFolderAreOwnerOnly) {
    ASSERT_EQ(0, plat_reg_set_string(PLAT_REG_LOCAL_MACHINE, PLAT_REG_VIEW_64, kKey, "V", PLAT_REG_SZ, "x"));
    struct stat st;
    ASSERT_EQ(0, stat(dir_.c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);
    // Each root and view pair has its own file; the write above went to this one.
    ASSERT_EQ(0, stat((dir_ + "/HKLM-64.reg").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
}

// 100 values go into one key from four processes at once. An update that rewrote the store from a
// stale copy would drop values another process had just added.
TEST_F(RegistryStore, ConcurrentWritersFromSeveralProcessesLoseNothing) {
    const int kProcs = 4, kEach = 25;
    for (int p = 0; p < kProcs; ++p) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int i = 0; i < kEach; ++i) {
                std::string name = "p" + std::to_string(p) + "_" + std::to_string(i);
                if (plat_reg_set_number(PLAT_REG_LOCAL_MACHINE, PLAT_REG_VIEW_64, kKey, name.c_str(), PLAT_REG_DWORD,
                                        (uint64_t)i))
                    _exit(1);
            }
            // A child must end here: going on, it would fork children of its own and run the rest
            // of the test. _exit also skips the exit handlers inherited from the parent.
            _exit(0);
        }
    }
    // All writers must have finished before the values are read, in whatever order they end.
    for (int p = 0; p < kProcs; ++p) {
        int status = 0;
        wait(&status);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int p = 0; p < kProcs; ++p)
        for (int i = 0; i < kEach; ++i) {
            // Outside the written range 0 to 24, so a query that succeeds without filling v is
            // caught.
            uint32_t v = 99;
            size_t len = sizeof v;
            std::string name = "p" + std::to_string(p) + "_" + std::to_string(i);
            ASSERT_EQ(0,
                      plat_reg_query(PLAT_REG_LOCAL_MACHINE, PLAT_REG_VIEW_64, kKey, name.c_str(), nullptr, &v, &len))
                << name;
            EXPECT_EQ((uint32_t)i, v);
        }
}

TEST(RegistryDir, FollowsTheSettingThenTheConfigFolder) {
    char buf[512];
    setenv("TV_REGISTRY_DIR", "/x/y", 1);
    ASSERT_EQ(0, plat_reg_dir(buf, sizeof buf));
    EXPECT_STREQ("/x/y", buf);
    // "/x/y" needs 5 bytes with its terminator.
    EXPECT_EQ(ERANGE, plat_reg_dir(buf, 3));
    unsetenv("TV_REGISTRY_DIR");
    const char* old = getenv("XDG_CONFIG_HOME");
    // Copied, since the setenv below may invalidate the pointer from getenv.
    std::string saved = old ? old : "";
    setenv("XDG_CONFIG_HOME", "/cfg", 1);
    // Kept and checked only after the variable is restored, because a failing ASSERT returns at
    // once and would leave "/cfg" set for later tests.
    int rc = plat_reg_dir(buf, sizeof buf);
    if (old)
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
    ASSERT_EQ(0, rc);
    EXPECT_STREQ("/cfg/tavela/registry", buf);
}

}  // namespace
