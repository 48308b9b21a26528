// Registry look-ups through the file-backed stand-in in a temp folder: the
// 32-bit view consulted only for a 32-bit process on a 64-bit system, the
// codes of missing keys and values, wrong kinds and short buffers, and the
// install folder's keys tried in order with their log lines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "log_file_fixture.h"
#include "plat_registry.h"
#include "plat_sysinfo.h"
#include "tvplatform/tv_registry.h"

namespace {

// Values are written through Put straight into the file-backed store, then read back through the
// tv_registry functions, so a test checks the look-up against a registry it built itself. SetUp
// points TV_REGISTRY_DIR at a folder below the base fixture's dir_ before any value is stored, and
// TearDown takes that setting away again. The variable and the 32-bit override belong to the whole
// process, not to the fixture object, so a test that changes either relies on TearDown to undo it.
// Log checks go through Count, which the tests use on lines gathered since the test began.
class Registry : public LogFileTest {
protected:
    void SetUp() override {
        LogFileTest::SetUp();
        setenv("TV_REGISTRY_DIR", (dir_ + "/registry").c_str(), 1);
    }
    void TearDown() override {
        // The views test ends with the override still at 1; without this reset a later test in the
        // same process would run with that answer forced.
        plat_sys_set_wow64_override(-1);
        unsetenv("TV_REGISTRY_DIR");
        LogFileTest::TearDown();
    }
    // ASSERT_EQ leaves only Put when it fails, not the calling test, which goes on to its look-ups
    // with the value missing.
    static void Put(plat_reg_view view, const char* key, const char* name, const char* value) {
        ASSERT_EQ(0, plat_reg_set_string(PLAT_REG_LOCAL_MACHINE, view, key, name, PLAT_REG_SZ, value));
    }
};

TEST_F(Registry, ReadsTextValues) {
    // The é takes two bytes in UTF-8, so the text is 5 bytes long and the length reported below is
    // 6: bytes are counted, not characters.
    Put(PLAT_REG_VIEW_64, "SOFTWARE\\A", "V", "caf\xc3\xa9");
    char buf[64];
    size_t len = sizeof buf;
    ASSERT_EQ(0, tv_registry_get_string(TV_REG_LOCAL_MACHINE, "SOFTWARE\\A", "V", buf, &len));
    EXPECT_STREQ("caf\xc3\xa9", buf);
    EXPECT_EQ(6u, len);  // text length plus 1
}

TEST_F(Registry, SecondViewOnlyForA32BitProcessOn64BitSystem) {
    Put(PLAT_REG_VIEW_32, "SOFTWARE\\Only32", "V", "from32");
    // The value exists in the 32-bit view alone, so with the override at 0 the look-up must miss
    // it and with 1 it must find it.
    struct {
        int wow64;
        tv_err_t rc;
        const char* text;
    } cases[] = {{0, TV_ENOENT, ""}, {1, TV_OK, "from32"}};
    for (const auto& c : cases) {
        plat_sys_set_wow64_override(c.wow64);
        char buf[64] = "";
        size_t len = sizeof buf;
        EXPECT_EQ(c.rc, tv_registry_get_string(TV_REG_LOCAL_MACHINE, "SOFTWARE\\Only32", "V", buf, &len)) << c.wow64;
        if (c.rc == TV_OK) {
            EXPECT_STREQ(c.text, buf);
        }
    }
    // The 64-bit view wins when it has the key, even for a 32-bit process.
    Put(PLAT_REG_VIEW_64, "SOFTWARE\\Only32", "V", "from64");
    char buf[64];
    size_t len = sizeof buf;
    // The override is still 1 from the loop's last case, so both views are open to this look-up
    // and the order between them decides.
    ASSERT_EQ(TV_OK, tv_registry_get_string(TV_REG_LOCAL_MACHINE, "SOFTWARE\\Only32", "V", buf, &len));
    EXPECT_STREQ("from64", buf);
}

TEST_F(Registry, MissingKeysValuesAndWrongKindsGiveTheirCodes) {
    Put(PLAT_REG_VIEW_64, "SOFTWARE\\A", "V", "x");
    ASSERT_EQ(0, plat_reg_set_number(PLAT_REG_LOCAL_MACHINE, PLAT_REG_VIEW_64, "SOFTWARE\\A", "N", PLAT_REG_DWORD, 5));
    struct {
        const char* key;
        const char* name;
        tv_err_t rc;
        const char* line;
    } cases[] = {
        {"SOFTWARE\\Missing", "V", TV_ENOENT, "Registry subkey SOFTWARE\\Missing not found"},
        {"SOFTWARE\\A", "Nope", TV_ENOENT, "Registry value Nope not found"},
        {"SOFTWARE\\A", "N", TV_EINVAL, "RegQueryValueEx() returned unexpected type: 4l"},
    };
    for (const auto& c : cases) {
        // The buffer starts with text in it, so an empty string afterwards proves that the call
        // cleared it.
        char buf[64] = "junk";
        size_t len = sizeof buf;
        EXPECT_EQ(c.rc, tv_registry_get_string(TV_REG_LOCAL_MACHINE, c.key, c.name, buf, &len)) << c.name;
        // The log grows across the cases, but each expected line names something different, so a
        // count of 1 holds for each of them.
        EXPECT_EQ(1, Count(c.line)) << c.line;
        if (c.rc == TV_EINVAL) {
            EXPECT_STREQ("", buf);  // no number bytes left behind as text
        }
    }
}

TEST_F(Registry, ShortOrMissingBufferReportsTheSizeNeeded) {
    Put(PLAT_REG_VIEW_64, "SOFTWARE\\A", "V", "0123456789");
    char buf[4];
    size_t len = sizeof buf;
    EXPECT_EQ(TV_EBUFFER, tv_registry_get_string(TV_REG_LOCAL_MACHINE, "SOFTWARE\\A", "V", buf, &len));
    // Ten digits and the terminator make 11. The length goes in as the buffer's size and comes
    // back as the size needed.
    EXPECT_EQ(11u, len);
    EXPECT_EQ(1, Count("Buffer length of 11 required"));
    len = 0;
    // A null buffer with length 0 is a size query and succeeds, while the short buffer above gave
    // TV_EBUFFER for the same value.
    EXPECT_EQ(TV_OK, tv_registry_get_string(TV_REG_LOCAL_MACHINE, "SOFTWARE\\A", "V", nullptr, &len));
    EXPECT_EQ(11u, len);
    char big[11];
    // len still holds the 11 from the query, which is exactly the size of big.
    EXPECT_EQ(TV_OK, tv_registry_get_string(TV_REG_LOCAL_MACHINE, "SOFTWARE\\A", "V", big, &len));
    EXPECT_STREQ("0123456789", big);
    EXPECT_EQ(TV_EINVAL, tv_registry_get_string(TV_REG_LOCAL_MACHINE, "SOFTWARE\\A", "V", big, nullptr));
}

TEST_F(Registry, InstallDirTriesItsKeysInOrder) {
    struct {
        const char* present;  // the keys that have InstallDir, "D", "R", "P"
        tv_err_t rc;
        const char* dir;
        int logged_not_found;
    } cases[] = {
        {"DRP", TV_OK, "/opt/drex", 0},
        {"RP", TV_OK, "/opt/relay", 1},
        {"P", TV_OK, "/opt/pairway", 2},
        {"", TV_ENOENT, "", 3},
    };
    for (const auto& c : cases) {
        // Keys stored by the case before would otherwise still be found. The single quotes keep
        // the path one word for the shell.
        ASSERT_EQ(0, system(("rm -rf '" + dir_ + "/registry'").c_str()));
        if (strchr(c.present, 'D')) Put(PLAT_REG_VIEW_64, "SOFTWARE\\Tavela\\DREX", "InstallDir", "/opt/drex");
        if (strchr(c.present, 'R')) Put(PLAT_REG_VIEW_64, "SOFTWARE\\Tavela\\Relay Server", "InstallDir", "/opt/relay");
        if (strchr(c.present, 'P')) Put(PLAT_REG_VIEW_64, "SOFTWARE\\Tavela\\Pairway", "InstallDir", "/opt/pairway");
        // Nothing empties the log between cases, so each case compares counts taken before and
        // after its own call.
        int before_not = Count("not found in registry");
        // The leading quote mark matters: it follows the key name directly in a "found" line, so a
        // "not found" line is not counted here.
        int before_found = Count("\" found in registry");
        char buf[64] = "";
        size_t len = sizeof buf;
        EXPECT_EQ(c.rc, tv_registry_install_dir(buf, &len)) << c.present;
        EXPECT_STREQ(c.dir, buf) << c.present;
        EXPECT_EQ(c.logged_not_found, Count("not found in registry") - before_not) << c.present;
        EXPECT_EQ(c.rc == TV_OK ? 1 : 0, Count("\" found in registry") - before_found) << c.present;
    }
    EXPECT_EQ(1, Count("Key \"SOFTWARE\\Tavela\\DREX\" found in registry"));
    // DREX is present in the first case only; the other three each log one miss for it.
    EXPECT_EQ(3, Count("Key \"SOFTWARE\\Tavela\\DREX\" not found in registry"));
}

TEST_F(Registry, InstallDirThatDoesNotFitIsReportedWithItsSize) {
    Put(PLAT_REG_VIEW_64, "SOFTWARE\\Tavela\\Relay Server", "InstallDir", "/a/long/install/folder");
    char buf[8];
    size_t len = sizeof buf;
    EXPECT_EQ(TV_EBUFFER, tv_registry_install_dir(buf, &len));
    // The folder is 22 characters, so 23 bytes are asked for against a buffer of 8.
    EXPECT_EQ(strlen("/a/long/install/folder") + 1, len);
    EXPECT_EQ(0, Count("Key \"SOFTWARE\\Tavela\\Pairway\""));  // the search stopped at the found key
}

}  // namespace
