// The origin mark on real files (user information never written, nothing
// where user attributes are refused), the show-item and shell-window
// stand-ins with an injected sleep, the per-user temporary folder, and
// deleting the copy folder without following symbolic links.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "ScopedEnv.h"
#include "TempDir.h"
#include "file_probe.h"
#include "plat_shellsvc.h"
#include "plat_zone.h"

namespace {

bool userAttributesWork(const std::string& file) {
    return setxattr(file.c_str(), "user.tv_probe", "1", 1, 0) == 0 && removexattr(file.c_str(), "user.tv_probe") == 0;
}

TEST(ZoneMark, StripsUserInformation) {
    const struct {
        const char* url;
        const char* marked;
    } cases[] = {
        {"https://ann:pw@files.example.com:443/a/b?x=1", "https://files.example.com:443/a/b?x=1"},
        {"https://files.example.com/a", "https://files.example.com/a"},
        {"ssh://ann@host", "ssh://host"},
        {"https://host/path@with-at", "https://host/path@with-at"},
        {"https://a@b:p@c@host/", "https://host/"},
        {"host.example.com", "host.example.com"},
    };
    for (const auto& c : cases) {
        char out[256];
        ASSERT_EQ(0, plat_zone_strip_userinfo(c.url, out, sizeof out)) << c.url;
        EXPECT_STREQ(c.marked, out) << c.url;
    }
}

TEST(ZoneMark, MarksTheFileWhereUserAttributesWork) {
    TempDir tmp("shell_zone");
    const std::string file = tmp.file("report.pdf");
    std::ofstream(file) << "pdf";
    if (!userAttributesWork(file)) GTEST_SKIP() << "no user attributes in " << tmp.path();
    ASSERT_EQ(0, plat_zone_mark(file.c_str(), "https://ann:secret@files.example.com/inbox"));
    char value[256];
    ASSERT_EQ(0, plat_zone_read(file.c_str(), value, sizeof value));
    EXPECT_STREQ("https://files.example.com/inbox", value);

    // A symbolic link takes no user attributes: nothing is written, on the
    // link or through it, and the mark counts as done.
    const std::string link = tmp.file("link.pdf");
    const std::string other = tmp.file("other.pdf");
    std::ofstream(other) << "x";
    ASSERT_EQ(0, symlink(other.c_str(), link.c_str()));
    EXPECT_EQ(0, plat_zone_mark(link.c_str(), "https://host/"));
    EXPECT_EQ(ENODATA, plat_zone_read(other.c_str(), value, sizeof value));
    EXPECT_EQ(ENOENT, plat_zone_mark(tmp.file("missing").c_str(), "https://host/"));
}

void countSleep(unsigned ms, void* ctx) { static_cast<std::vector<unsigned>*>(ctx)->push_back(ms); }

TEST(ShellServices, ShowItemRecorder) {
    EXPECT_EQ(ENOTCONN, plat_showitem_show("/home/ann/a.txt"));
    plat_showitem_set_recording(1);
    EXPECT_EQ(0, plat_showitem_show("/home/ann/a.txt"));
    EXPECT_EQ(0, plat_showitem_show("/home/ann/b.txt"));
    ASSERT_EQ(2u, plat_showitem_count());
    char out[256];
    ASSERT_EQ(0, plat_showitem_get(1, out, sizeof out));
    EXPECT_STREQ("/home/ann/b.txt", out);
    EXPECT_EQ(ERANGE, plat_showitem_get(2, out, sizeof out));
    plat_showitem_set_recording(0);
    plat_showitem_set_recording(1);
    EXPECT_EQ(0u, plat_showitem_count());
    plat_showitem_set_recording(0);
}

TEST(ShellServices, ShellWindowWaitWithInjectedSleep) {
    plat_shellwin_reset();
    std::vector<unsigned> sleeps;
    EXPECT_EQ(0, plat_shellwin_wait(PLAT_SHELL_ROOT_ID, PLAT_SHELLWIN_WAIT_TRIES, PLAT_SHELLWIN_WAIT_MS, countSleep,
                                    &sleeps));
    EXPECT_EQ(std::vector<unsigned>(PLAT_SHELLWIN_WAIT_TRIES - 1, PLAT_SHELLWIN_WAIT_MS), sleeps);

    ASSERT_EQ(0, plat_shellwin_browse(PLAT_SHELL_ROOT_ID));
    sleeps.clear();
    EXPECT_EQ(1, plat_shellwin_wait(PLAT_SHELL_ROOT_ID, PLAT_SHELLWIN_WAIT_TRIES, PLAT_SHELLWIN_WAIT_MS, countSleep,
                                    &sleeps));
    EXPECT_TRUE(sleeps.empty());
    EXPECT_EQ(0, plat_shellwin_has_window("{other}"));
    ASSERT_EQ(1u, plat_shellwin_count());
    char out[64];
    ASSERT_EQ(0, plat_shellwin_get(0, out, sizeof out));
    EXPECT_STREQ(PLAT_SHELL_ROOT_ID, out);
    plat_shellwin_reset();
    EXPECT_EQ(0u, plat_shellwin_count());
}

TEST(ShellServices, TemporaryFolderAndCopyFolderDeletion) {
    TempDir tmp("shell_temp");
    ScopedEnv tmpdir("TMPDIR", tmp.path());
    char dir[4096];
    ASSERT_EQ(0, plat_shell_temp_dir(dir, sizeof dir));
    EXPECT_EQ(tmp.path() + "/tavela-" + std::to_string(getuid()), dir);
    struct stat st;
    ASSERT_EQ(0, lstat(dir, &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);

    char copy[4096];
    ASSERT_EQ(0, plat_shell_copy_dir(copy, sizeof copy));
    EXPECT_EQ(std::string(dir) + "/tvcopy", copy);
    // The copy folder with a link out of it: the link goes, what it points
    // at stays.
    const std::string keep = tmp.file("keep");
    mkdir(keep.c_str(), 0755);
    std::ofstream(keep + "/precious.txt") << "x";
    mkdir(copy, 0700);
    mkdir((std::string(copy) + "/nested").c_str(), 0700);
    std::ofstream(std::string(copy) + "/nested/file.bin") << "y";
    ASSERT_EQ(0, symlink(keep.c_str(), (std::string(copy) + "/nested/out").c_str()));
    ASSERT_EQ(0, plat_shell_delete_tree(copy));
    EXPECT_FALSE(exists(copy));
    EXPECT_TRUE(exists(keep + "/precious.txt"));
    EXPECT_EQ(0, plat_shell_delete_tree(copy));

    // "tvcopy" itself a link: only the link goes.
    ASSERT_EQ(0, symlink(keep.c_str(), copy));
    ASSERT_EQ(0, plat_shell_delete_tree(copy));
    EXPECT_FALSE(exists(copy));
    EXPECT_TRUE(exists(keep + "/precious.txt"));

    // Someone else's link in place of the temporary folder is refused.
    TempDir shared("shell_shared");
    ScopedEnv sharedTmp("TMPDIR", shared.path());
    const std::string name = shared.path() + "/tavela-" + std::to_string(getuid());
    ASSERT_EQ(0, symlink(keep.c_str(), name.c_str()));
    EXPECT_EQ(EPERM, plat_shell_temp_dir(dir, sizeof dir));
}

}  // namespace
