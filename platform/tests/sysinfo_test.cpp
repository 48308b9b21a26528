// System facts read from the real system, checked against what the system
// itself says through other calls.
#include <gtest/gtest.h>

#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "plat_sysinfo.h"

namespace {

// The tests hold plat_sys results against independent sources such as uname, statvfs and the size
// of a pointer, so expected values follow the machine they run on. Bad arguments and short buffers
// are checked by the errno value returned. The Wow64 test sets an override that outlasts the call
// and has to take it back.
TEST(SysInfo, HostnameIsTheNodeName) {
    struct utsname u;
    ASSERT_EQ(0, uname(&u));
    char buf[300];
    ASSERT_EQ(0, plat_sys_hostname(buf, sizeof buf));
    EXPECT_STREQ(u.nodename, buf);
    // A buffer of strlen bytes lacks just the one for the terminating null, the closest miss there
    // is.
    EXPECT_EQ(ERANGE, plat_sys_hostname(buf, strlen(u.nodename)));
    EXPECT_EQ(EINVAL, plat_sys_hostname(nullptr, 10));
}

TEST(SysInfo, OsInfoComesFromUname) {
    struct utsname u;
    ASSERT_EQ(0, uname(&u));
    plat_os_info info;
    ASSERT_EQ(0, plat_sys_os_info(&info));
    EXPECT_STREQ(u.sysname, info.sysname);
    EXPECT_STREQ(u.release, info.release);
    EXPECT_STREQ(u.machine, info.machine);
    // Cuts the release before its second dot: 6.8.0-generic gives 6.8. With a single dot, find
    // returns npos and the whole string is kept.
    EXPECT_EQ(std::to_string(info.major) + "." + std::to_string(info.minor),
              std::string(u.release).substr(0, std::string(u.release).find('.', std::string(u.release).find('.') + 1)));
    EXPECT_GE(info.cpu_count, 1);
}

TEST(SysInfo, ExePathIsThisTestProgram) {
    char buf[PATH_MAX];
    ASSERT_EQ(0, plat_sys_exe_path(buf, sizeof buf));
    EXPECT_EQ(buf[0], '/');
    EXPECT_NE(nullptr, strstr(buf, "platform_tests"));
    EXPECT_EQ(0, access(buf, X_OK));
    EXPECT_EQ(ERANGE, plat_sys_exe_path(buf, 5));
}

TEST(SysInfo, Wow64FollowsTheBuildUnlessOverridden) {
    int v = -1;
    ASSERT_EQ(0, plat_sys_is_wow64(&v));
    if (sizeof(void*) == 8) {
        EXPECT_EQ(0, v);
    }
    plat_sys_set_wow64_override(1);
    ASSERT_EQ(0, plat_sys_is_wow64(&v));
    EXPECT_EQ(1, v);
    // -1 drops the override, so the answer comes from the build again.
    plat_sys_set_wow64_override(-1);
    ASSERT_EQ(0, plat_sys_is_wow64(&v));
    if (sizeof(void*) == 8) {
        EXPECT_EQ(0, v);
    }
    EXPECT_EQ(EINVAL, plat_sys_is_wow64(nullptr));
}

TEST(SysInfo, DiskFreeMatchesStatvfs) {
    uint64_t bs = 0, avail = 0, total = 0, freeb = 0;
    ASSERT_EQ(0, plat_sys_disk_free("/tmp", &bs, &avail, &total, &freeb));
    struct statvfs st;
    ASSERT_EQ(0, statvfs("/tmp", &st));
    // Free space can change between the two calls, so only the block size and total are compared
    // for equality.
    EXPECT_EQ(st.f_frsize, bs);
    EXPECT_EQ(st.f_blocks, total);
    EXPECT_LE(avail, freeb);
    EXPECT_LE(freeb, total);
    EXPECT_EQ(ENOENT, plat_sys_disk_free("/no/such/folder", &bs, &avail, &total, nullptr));
    EXPECT_EQ(EINVAL, plat_sys_disk_free("", &bs, &avail, &total, nullptr));
}

}  // namespace
