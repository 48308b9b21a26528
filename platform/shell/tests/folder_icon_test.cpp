// Folder icons in ".directory" files: the icon names by index, setting and
// changing our icon, and reset removing only our entry, giving back the
// user's own icon and keeping the user's other lines.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include <sys/stat.h>

#include "TempDir.h"
#include "file_probe.h"
#include "plat_foldericon.h"

namespace {

bool existsFollowingLinks(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string iconOf(const std::string& folder) {
    char out[256];
    return plat_folder_icon_get(folder.c_str(), out, sizeof out) == 0 ? out : "<error>";
}

TEST(FolderIcon, NamesByIndex) {
    const struct {
        int index;
        const char* name;
    } cases[] = {{0, "tavela-drive-102"}, {1, "tavela-drive-105"}, {2, "tavela-drive-106"},
                 {3, "tavela-drive-107"}, {4, "tavela-drive-108"}, {6, "tavela-drive-110"}};
    for (const auto& c : cases) {
        char out[64];
        ASSERT_EQ(0, plat_folder_icon_name(c.index, out, sizeof out)) << c.index;
        EXPECT_STREQ(c.name, out);
    }
    char out[64];
    EXPECT_EQ(EINVAL, plat_folder_icon_name(7, out, sizeof out));
    EXPECT_EQ(EINVAL, plat_folder_icon_name(-1, out, sizeof out));
}

TEST(FolderIcon, SetChangeAndResetOnAFolderOfOurOwn) {
    TempDir tmp("shell_icon");
    const std::string folder = tmp.path();
    const std::string file = folder + "/.directory";
    EXPECT_EQ("", iconOf(folder));
    ASSERT_EQ(0, plat_folder_icon_set(folder.c_str(), 3));
    EXPECT_EQ("tavela-drive-107", iconOf(folder));
    ASSERT_EQ(0, plat_folder_icon_set(folder.c_str(), 2));
    EXPECT_EQ("tavela-drive-106", iconOf(folder));
    EXPECT_EQ("[Desktop Entry]\nIcon=tavela-drive-106\nX-Tavela-Icon=true\n", slurp(file));

    // Nothing else in the file: it goes with our entry.
    ASSERT_EQ(0, plat_folder_icon_reset(folder.c_str()));
    EXPECT_FALSE(existsFollowingLinks(file));
    EXPECT_EQ(0, plat_folder_icon_reset(folder.c_str()));
}

TEST(FolderIcon, ResetKeepsWhatTheUserWrote) {
    TempDir tmp("shell_icon");
    const std::string folder = tmp.path();
    const std::string file = folder + "/.directory";
    const std::string user = "[Desktop Entry]\nIcon=folder-music\nComment=Songs\n\n[X-Other]\nIcon=elsewhere\n";
    std::ofstream(file) << user;
    // A folder icon the user chose, not ours: reset leaves it.
    ASSERT_EQ(0, plat_folder_icon_reset(folder.c_str()));
    EXPECT_EQ(user, slurp(file));
    EXPECT_EQ("", iconOf(folder));

    ASSERT_EQ(0, plat_folder_icon_set(folder.c_str(), 4));
    EXPECT_EQ("tavela-drive-108", iconOf(folder));
    const std::string marked = slurp(file);
    EXPECT_NE(std::string::npos, marked.find("Comment=Songs\n"));
    EXPECT_NE(std::string::npos, marked.find("[X-Other]\nIcon=elsewhere\n"));
    // Set again: still one entry of ours, the user's icon still kept aside.
    ASSERT_EQ(0, plat_folder_icon_set(folder.c_str(), 1));
    ASSERT_EQ(0, plat_folder_icon_reset(folder.c_str()));
    EXPECT_EQ("", iconOf(folder));
    EXPECT_EQ("[Desktop Entry]\nIcon=folder-music\nComment=Songs\n\n[X-Other]\nIcon=elsewhere\n", slurp(file));

    // Other lines without an icon of the user's: they stay, the file stays.
    std::ofstream(file) << "[Desktop Entry]\nComment=Work\n";
    ASSERT_EQ(0, plat_folder_icon_set(folder.c_str(), 4));
    ASSERT_EQ(0, plat_folder_icon_reset(folder.c_str()));
    EXPECT_EQ("[Desktop Entry]\nComment=Work\n", slurp(file));

    EXPECT_EQ(ENOENT, plat_folder_icon_set((folder + "/missing").c_str(), 4));
}

}  // namespace
