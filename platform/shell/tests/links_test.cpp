// Favourite links on real files: which names can name a link, the link file
// written, read, retargeted, renamed and removed, each with its own bookmark
// line while the user's lines stay, and removal that touches nothing but a
// ".lnk" file directly inside the Links folder.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "ScopedEnv.h"
#include "TempDir.h"
#include "file_probe.h"
#include "plat_links.h"

namespace {

void spit(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

class Links : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(tmp.path().empty());
        ASSERT_EQ(0, plat_links_make_dir());
        mkdir(tmp.file("inbox").c_str(), 0755);
        mkdir(tmp.file("sync").c_str(), 0755);
    }
    void TearDown() override { plat_links_set_dir(nullptr); }

    std::string linkPath(const std::string& name) {
        char out[PLAT_LINK_PATH_MAX];
        return plat_link_path(name.c_str(), out, sizeof out) == 0 ? out : std::string();
    }
    std::string bookmarks() { return slurp(tmp.file("config/gtk-3.0/bookmarks")); }
    std::string linksDir() { return tmp.file("data/Tavela/Links"); }

    TempDir tmp{"shell_links"};
    ScopedEnv data{"XDG_DATA_HOME", tmp.path() + "/data"};
    ScopedEnv config{"XDG_CONFIG_HOME", tmp.path() + "/config"};
};

TEST_F(Links, NamesOfOneToAHundredCharacters) {
    EXPECT_EQ(linksDir() + "/Acme.lnk", linkPath("Acme"));
    std::string umlauts;
    for (int i = 0; i < 100; ++i) umlauts += "\xc3\xa4";  // 100 characters, 200 bytes
    const struct {
        std::string name;
        bool ok;
    } cases[] = {
        {"Acme (Tavela)", true}, {std::string(100, 'a'), true},
        {umlauts, true},         {std::string(101, 'a'), false},
        {umlauts + "a", false},  {"", false},
        {"a/b", false},          {".", false},
        {"..", false},           {"tab\there", false},
        {"bad\xff", false},
    };
    for (const auto& c : cases) {
        char out[PLAT_LINK_PATH_MAX] = "x";
        EXPECT_EQ(c.ok ? 0 : EINVAL, plat_link_path(c.name.c_str(), out, sizeof out)) << c.name;
        if (!c.ok) {
            EXPECT_STREQ("", out) << c.name;
        }
    }

    // No Links folder: no link path either.
    plat_links_set_dir(tmp.file("nowhere").c_str());
    char out[PLAT_LINK_PATH_MAX];
    EXPECT_EQ(ENOENT, plat_link_path("Acme", out, sizeof out));
}

TEST_F(Links, CreateResolveRetargetRenameRemoveWithTheirBookmarkLines) {
    mkdir(tmp.file("config").c_str(), 0700);
    mkdir(tmp.file("config/gtk-3.0").c_str(), 0700);
    const std::string userLines = "file:///home/ann/Music Music\nsftp://host/x Remote\n";
    spit(tmp.file("config/gtk-3.0/bookmarks"), userLines);

    const std::string acme = linkPath("Acme");
    const std::string inbox = tmp.file("inbox");
    ASSERT_EQ(0, plat_link_create(acme.c_str(), inbox.c_str(), "/opt/tavela/TavelaDrive", 4));
    plat_link_info info;
    ASSERT_EQ(0, plat_link_resolve(acme.c_str(), &info));
    EXPECT_EQ(inbox, info.target);
    EXPECT_STREQ("/opt/tavela/TavelaDrive", info.icon_file);
    EXPECT_EQ(4, info.icon_index);
    EXPECT_EQ(userLines + "file://" + inbox + " Acme\n", bookmarks());
    EXPECT_EQ(1, plat_bookmark_present(inbox.c_str(), "Acme"));

    // Retarget: the icon stays, the bookmark line follows.
    const std::string sync = tmp.file("sync");
    ASSERT_EQ(0, plat_link_retarget(acme.c_str(), sync.c_str()));
    ASSERT_EQ(0, plat_link_resolve(acme.c_str(), &info));
    EXPECT_EQ(sync, info.target);
    EXPECT_EQ(4, info.icon_index);
    EXPECT_EQ(userLines + "file://" + sync + " Acme\n", bookmarks());

    // Rename: the target stays, the line takes the new name; an existing
    // file of the new name is never replaced.
    const std::string renamed = linkPath("Acme Corp");
    ASSERT_EQ(0, plat_link_rename(acme.c_str(), renamed.c_str()));
    EXPECT_FALSE(exists(acme));
    ASSERT_EQ(0, plat_link_resolve(renamed.c_str(), &info));
    EXPECT_EQ(sync, info.target);
    EXPECT_EQ(userLines + "file://" + sync + " Acme Corp\n", bookmarks());
    spit(acme, "someone else's\n");
    EXPECT_EQ(EEXIST, plat_link_rename(renamed.c_str(), acme.c_str()));
    EXPECT_EQ("someone else's\n", slurp(acme));
    EXPECT_EQ(EINVAL, plat_link_resolve(acme.c_str(), &info));

    // Remove: the file and its line go, the user's lines stay.
    ASSERT_EQ(0, plat_link_remove(renamed.c_str()));
    EXPECT_FALSE(exists(renamed));
    EXPECT_EQ(userLines, bookmarks());
    EXPECT_EQ(0, plat_link_remove(renamed.c_str()));  // already gone
}

TEST_F(Links, BookmarkLinesEncodeTheFolder) {
    char line[PLAT_LINK_PATH_MAX];
    ASSERT_EQ(0, plat_bookmark_line("/home/ann/My Files/100%", "Acme (Tavela)", line, sizeof line));
    EXPECT_STREQ("file:///home/ann/My%20Files/100%25 Acme (Tavela)", line);
    EXPECT_EQ(EINVAL, plat_bookmark_line("/x", "two\nlines", line, sizeof line));
    EXPECT_EQ(EINVAL, plat_bookmark_line("relative", "x", line, sizeof line));
    // A target with a line break cannot go into a link file either.
    EXPECT_EQ(EINVAL, plat_link_create(linkPath("Acme").c_str(), "/x\nIconIndex=9", "", 1));
    // The bookmarks file is made when missing.
    ASSERT_EQ(0, plat_link_create(linkPath("Acme").c_str(), tmp.file("inbox").c_str(), "", 4));
    EXPECT_EQ("file://" + tmp.file("inbox") + " Acme\n", bookmarks());
}

TEST_F(Links, RemovesOnlyALinkDirectlyInsideTheLinksFolder) {
    const std::string outside = tmp.file("inbox/Report.lnk");
    spit(outside, "[TavelaLink]\nTarget=/x\n");
    mkdir((linksDir() + "/sub").c_str(), 0755);
    const std::string nested = linksDir() + "/sub/Deep.lnk";
    spit(nested, "[TavelaLink]\nTarget=/x\n");
    const std::string notLink = linksDir() + "/notes.txt";
    spit(notLink, "keep\n");
    const std::string pointer = linksDir() + "/Pointer.lnk";
    ASSERT_EQ(0, symlink(outside.c_str(), pointer.c_str()));

    const struct {
        std::string path;
        int rc;
    } cases[] = {
        {outside, EPERM}, {nested, EPERM},  {linksDir() + "/sub/../../Links/../../inbox/Report.lnk", EPERM},
        {notLink, EPERM}, {pointer, EPERM}, {"Acme.lnk", EPERM},
    };
    for (const auto& c : cases) EXPECT_EQ(c.rc, plat_link_remove(c.path.c_str())) << c.path;
    EXPECT_TRUE(exists(outside));
    EXPECT_TRUE(exists(nested));
    EXPECT_TRUE(exists(notLink));
    EXPECT_TRUE(exists(pointer));

    // Without a Links folder nothing is inside it.
    plat_links_set_dir(tmp.file("nowhere").c_str());
    EXPECT_EQ(EPERM, plat_link_remove(outside.c_str()));
    EXPECT_EQ(0, plat_link_remove(tmp.file("nowhere/Gone.lnk").c_str()));
    EXPECT_TRUE(exists(outside));
    plat_links_set_dir(nullptr);

    // The same folder spelt another way is still the Links folder.
    const std::string acme = linkPath("Acme");
    ASSERT_EQ(0, plat_link_create(acme.c_str(), tmp.file("inbox").c_str(), "", 4));
    EXPECT_EQ(0, plat_link_remove((linksDir() + "/sub/../Acme.lnk").c_str()));
    EXPECT_FALSE(exists(acme));
}

}  // namespace
