// Machine facts and environment variables: checked against the system's own
// answers, with the buffer and argument edge cases of each call.
#include <gtest/gtest.h>

#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tvplatform/tv_env.h"
#include "tvplatform/tv_sysinfo.h"

namespace {

// A text of n characters needs a buffer of n + 1 bytes. The ten digits fit in 11; with size 10 the
// call returns TV_EBUFFER but still leaves the first nine digits and a terminator. An unset
// variable and an empty one give the same TV_EINVAL, so a caller can't tell them apart by the
// code.
TEST(Env, GetenvCodes) {
    setenv("TV_TEST_TEN", "0123456789", 1);
    setenv("TV_TEST_EMPTY", "", 1);
    unsetenv("TV_TEST_UNSET");
    struct {
        const char* name;
        size_t size;
        tv_err_t rc;
        const char* text;
    } cases[] = {
        {"TV_TEST_TEN", 64, TV_OK, "0123456789"},     {"TV_TEST_TEN", 11, TV_OK, "0123456789"},
        {"TV_TEST_TEN", 10, TV_EBUFFER, "012345678"}, {"TV_TEST_TEN", 5, TV_EBUFFER, "0123"},
        {"TV_TEST_UNSET", 64, TV_EINVAL, ""},         {"TV_TEST_EMPTY", 64, TV_EINVAL, ""},
    };
    for (const auto& c : cases) {
        // The buffer starts with text in it so that the "" cases prove a refused call wrote a
        // terminator and did not just leave the buffer alone.
        char buf[64] = "junk";
        EXPECT_EQ(c.rc, tv_getenv(c.name, buf, c.size)) << c.name << " " << c.size;
        EXPECT_STREQ(c.text, buf) << c.name << " " << c.size;
    }
    char buf[4];
    EXPECT_EQ(TV_EINVAL, tv_getenv(nullptr, buf, sizeof buf));
    EXPECT_EQ(TV_EINVAL, tv_getenv("TV_TEST_TEN", nullptr, 4));
    EXPECT_EQ(TV_EINVAL, tv_getenv("TV_TEST_TEN", buf, 0));
}

TEST(SysInfo, HostnameIsCachedAndCut) {
    struct utsname u;
    ASSERT_EQ(0, uname(&u));
    char buf[600];
    ASSERT_EQ(TV_OK, tv_hostname(buf, sizeof buf));
    EXPECT_STREQ(u.nodename, buf);
    const char* p1 = nullptr;
    const char* p2 = nullptr;
    ASSERT_EQ(TV_OK, tv_hostname_ptr(&p1));
    ASSERT_EQ(TV_OK, tv_hostname_ptr(&p2));
    // This compares addresses, not texts: both calls must hand out the same stored string, and
    // nothing here frees it.
    EXPECT_EQ(p1, p2);
    EXPECT_STREQ(u.nodename, p1);
    size_t len = strlen(u.nodename);
    char small[600];
    EXPECT_EQ(TV_EBUFFER, tv_hostname(small, len));  // no room for the terminator
    // The cut name keeps len - 1 characters plus a terminator, so "host" with size 4 becomes
    // "hos".
    EXPECT_EQ(std::string(u.nodename).substr(0, len - 1), small);
    EXPECT_EQ(TV_EINVAL, tv_hostname(nullptr, 10));
}

TEST(SysInfo, VersionAndClientIdTexts) {
    struct utsname u;
    ASSERT_EQ(0, uname(&u));
    int major = 0, minor = 0;
    // Only the first two numbers of the release are kept: "1.2.3-x" gives "1.2". The OS version
    // text carries both this short form and the full release, while the client id has just the
    // short one.
    sscanf(u.release, "%d.%d", &major, &minor);
    std::string ver = std::to_string(major) + "." + std::to_string(minor);

    char buf[256];
    ASSERT_EQ(TV_OK, tv_os_version_string(buf, sizeof buf));
    EXPECT_EQ(std::string(u.sysname) + " " + ver + " " + u.release, buf);

    ASSERT_EQ(TV_OK, tv_client_id_string(buf, sizeof buf, "x", "1.0"));
    EXPECT_EQ("x/1.0, (" + std::string(u.sysname) + " " + ver + ")", buf);

    // Size is judged by a fixed rule: 1 for "x", 3 for "1.0", plus 23, so 26 is refused and 27
    // accepted. With a five-letter system name and a version such as "1.2" the text itself would
    // fit in 26 bytes, yet the answer is still TV_ERANGE.
    struct {
        const char* name;
        const char* version;
        size_t size;
        tv_err_t rc;
    } cases[] = {
        {nullptr, "1.0", 64, TV_EINVAL},
        {"x", nullptr, 64, TV_EINVAL},
        {"x", "1.0", 4 + 23 - 1, TV_ERANGE},  // below the two lengths plus 23
        {"x", "1.0", 4 + 23, TV_OK},
    };
    for (const auto& c : cases) EXPECT_EQ(c.rc, tv_client_id_string(buf, c.size, c.name, c.version)) << c.size;
}

TEST(SysInfo, LocaleSplitsIntoOneOrThreeParts) {
    // The name is copied into a string because later setlocale calls may overwrite the storage it
    // points to.
    std::string saved = setlocale(LC_CTYPE, nullptr);
    tv_locale loc;
    ASSERT_NE(nullptr, setlocale(LC_CTYPE, "C"));
    ASSERT_EQ(TV_OK, tv_locale_info(&loc));
    EXPECT_STREQ("C", loc.language);
    EXPECT_STREQ("", loc.territory);
    // This locale may not be installed. setlocale then returns null and the three-part check is
    // skipped, not failed.
    if (setlocale(LC_CTYPE, "en_US.UTF-8")) {
        ASSERT_EQ(TV_OK, tv_locale_info(&loc));
        EXPECT_STREQ("en", loc.language);
        EXPECT_STREQ("US", loc.territory);
        EXPECT_STREQ("UTF-8", loc.codeset);
    }
    // The locale belongs to the whole process, so it is put back for the tests that follow.
    setlocale(LC_CTYPE, saved.c_str());
    EXPECT_EQ(TV_EINVAL, tv_locale_info(nullptr));
}

TEST(SysInfo, DiskFreeAndSpaceLists) {
    uint64_t bs = 0, avail = 0, total = 0;
    ASSERT_EQ(TV_OK, tv_disk_free("/tmp", &bs, &avail, &total));
    struct statvfs st;
    ASSERT_EQ(0, statvfs("/tmp", &st));
    // f_blocks is counted in units of f_frsize, so that is the block size to match. The available
    // count is not compared, because it can change between the two calls.
    EXPECT_EQ(st.f_frsize, bs);
    EXPECT_EQ(st.f_blocks, total);
    struct {
        const char* path;
        tv_err_t rc;
    } cases[] = {{"", TV_EINVAL}, {nullptr, TV_EINVAL}, {"C:/", TV_EIO}, {"c:/x", TV_EIO}, {"/no/such/dir", TV_ENOENT}};
    // A path with a drive letter gives TV_EIO, even with a lower-case letter, while a missing
    // directory gives TV_ENOENT.
    for (const auto& c : cases)
        EXPECT_EQ(c.rc, tv_disk_free(c.path, &bs, &avail, &total)) << (c.path ? c.path : "null");

    tv_drive* drives = nullptr;
    ASSERT_EQ(TV_OK, tv_drive_list(&drives));
    ASSERT_NE(nullptr, drives);
    EXPECT_STREQ("/", drives->root);
    EXPECT_EQ(nullptr, drives->next);
    tv_drive_list_free(&drives);
    EXPECT_EQ(nullptr, drives);

    // A null path asks for the general list, whose first entry must be the root. Nothing is
    // assumed about later entries, unlike the call with "/tmp" below, which must yield a single
    // one.
    tv_disk_space* list = nullptr;
    ASSERT_EQ(TV_OK, tv_disk_space_list(&list, nullptr));
    ASSERT_NE(nullptr, list);
    EXPECT_STREQ("/", list->path);
    EXPECT_EQ(0, list->error);
    EXPECT_GT(list->total_bytes, 0u);
    EXPECT_LE(list->avail_bytes, list->total_bytes);
    EXPECT_LE(list->used_bytes, list->total_bytes);
    tv_disk_space_list_free(&list);

    ASSERT_EQ(TV_OK, tv_disk_space_list(&list, "/tmp"));
    EXPECT_STREQ("/tmp", list->path);
    EXPECT_EQ(nullptr, list->next);
    tv_disk_space_list_free(&list);
    EXPECT_EQ(TV_ENOENT, tv_disk_space_list(&list, "/no/such/dir"));
    // A failed call leaves the list null, so there is nothing to free.
    EXPECT_EQ(nullptr, list);
}

TEST(SysInfo, Wow64OnA64BitBuild) {
    if (sizeof(void*) == 8) {
        EXPECT_EQ(0, tv_is_wow64());
    }
}

}  // namespace
