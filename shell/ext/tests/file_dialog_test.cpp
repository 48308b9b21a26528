// The watched file dialog's state: named files and their cache folders in a
// temporary cache root, names that could leave it refused, the prompted
// list, and parsing names turned into namespace paths.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "FileDialogHelper.h"
#include "LogCapture.h"
#include "TaskMemFixture.h"
#include "TempDir.h"
#include "plat_shellsvc.h"

namespace {

using Didez::FileDialogHelper;

class FileDialogHelperTest : public shelltest::TaskMemFixture {
protected:
    std::string root() const { return dir_.file("localcache"); }
    TempDir dir_{"tvdrive_ext_filedialog"};
    FileDialogHelper helper_{dir_.file("localcache")};
};

TEST_F(FileDialogHelperTest, ANamedFileIsPendingOnceAndGetsItsCacheFolder) {
    EXPECT_TRUE(helper_.addPendingPath("/acc/docs/report.txt"));
    EXPECT_TRUE(helper_.addPendingPath("/acc/new.txt"));
    EXPECT_TRUE(helper_.addPendingPath("/acc/docs/report.txt"));
    EXPECT_EQ("/acc/docs/report.txt", helper_.pendingPath());
    EXPECT_TRUE(helper_.isPendingPath("/acc/new.txt"));
    EXPECT_FALSE(helper_.isPendingPath("/acc/other.txt"));
    EXPECT_TRUE(std::filesystem::is_directory(root() + "/acc/docs"));
    const auto mode = std::filesystem::status(root() + "/acc/docs").permissions();
    EXPECT_EQ(std::filesystem::perms(0755), mode & std::filesystem::perms::all);
}

TEST_F(FileDialogHelperTest, NamesThatCouldLeaveTheCacheAreRefusedAndMakeNothing) {
    const char* refused[] = {"",
                             "/",
                             "relative/x.txt",
                             "/acc/../../etc/x",
                             "/acc/./x.txt",
                             "/acc//x",
                             "/acc/..",
                             "/acc/a\\..\\..\\x",
                             "/..",
                             "/acc/x/"};
    LogCapture log;
    for (const char* path : refused) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(helper_.addPendingPath(path));
        EXPECT_FALSE(helper_.isPendingPath(path));
    }
    EXPECT_EQ("", helper_.pendingPath());
    EXPECT_FALSE(std::filesystem::exists(root()));
    EXPECT_FALSE(std::filesystem::exists(dir_.file("etc")));
    EXPECT_TRUE(log.Has("FileDialogHelper: refused the name /acc/../../etc/x"));
}

TEST_F(FileDialogHelperTest, PromptedPathsAreAddedAndRemovedOnce) {
    helper_.setPromptedPath("/acc/a.txt", true);
    helper_.setPromptedPath("/acc/a.txt", true);
    EXPECT_TRUE(helper_.isPromptedPath("/acc/a.txt"));
    helper_.setPromptedPath("/acc/a.txt", false);
    EXPECT_FALSE(helper_.isPromptedPath("/acc/a.txt"));
    helper_.setPromptedPath("/acc/b.txt", false);
    EXPECT_FALSE(helper_.isPromptedPath("/acc/b.txt"));
}

TEST(FileDialogPathTest, AParsingNameGivesItsNamespacePath) {
    struct Case {
        std::string parsingName;
        const char* path;
    };
    const Case cases[] = {
        {std::string("::") + PLAT_SHELL_ROOT_ID + "\\acc\\docs\\a.txt", "/acc/docs/a.txt"},
        {"root/acc/b.txt", "/acc/b.txt"},
        {"no-separator", ""},
        {"C:\\Users\\u\\local.txt", "/Users/u/local.txt"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.path, FileDialogHelper::namespacePathOf(c.parsingName)) << c.parsingName;
}

}  // namespace
