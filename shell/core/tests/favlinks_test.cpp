// The favourite links read from the shared data file, their list text, and
// their removal, which deletes only links inside the links folder.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "DataFile.h"
#include "FavLinks.h"
#include "LogCapture.h"
#include "ScopedEnv.h"
#include "ShellUtils.h"
#include "TaskMemFixture.h"
#include "TempDir.h"
#include "plat_links.h"

namespace {

using shelltest::writeTable;

class FavLinkFile : public shelltest::TaskMemFixture {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        // The two environment variables are members and so are set before SetUp runs; the links
        // folder is therefore made inside the temporary folder.
        ASSERT_EQ(0, plat_links_make_dir());
    }

    TempDir dir_;
    ScopedEnv data_{"XDG_DATA_HOME", dir_.file("data")};
    ScopedEnv config_{"XDG_CONFIG_HOME", dir_.file("config")};
    std::string file_ = dir_.file("taveladrive.data");
};

TEST_F(FavLinkFile, InboxLinksThenSyncLinksInIdOrder) {
    ASSERT_TRUE(
        writeTable(file_, "sync", {{"s1", R"({"last_favlink":"/l/Sync.lnk"})"}, {"s0", R"({"last_favlink":""})"}}));
    // The rows are written out of id order. i3 to i6 (no JSON, an array, empty, null) give no link
    // and do not stop the others, while the link that i1 and i7 share is listed twice.
    ASSERT_TRUE(writeTable(file_, "crateo_inbox",
                           {{"i2", R"({"last_favlink":"/l/B.lnk","other":1})"},
                            {"i1", R"({"last_favlink":"/l/A.lnk","nested":{"x":[1]}})"},
                            {"i3", "not json"},
                            {"i4", "[1]"},
                            {"i5", ""},
                            {"i6", nullptr},
                            {"i7", R"({"last_favlink":"/l/A.lnk"})"}}));
    // The old entry must be gone afterwards: a successful call replaces the list and does not add
    // to it.
    std::vector<std::string> links{"stale"};
    EXPECT_EQ(S_OK, Didez::collectFavLinks(file_, &links));
    EXPECT_EQ((std::vector<std::string>{"/l/A.lnk", "/l/B.lnk", "/l/A.lnk", "/l/Sync.lnk"}), links);
    // Each path is followed by a carriage return, the last one too, so no links give an empty
    // text.
    EXPECT_EQ(u"/l/A.lnk\r/l/B.lnk\r/l/A.lnk\r/l/Sync.lnk\r", Didez::favLinkListText(links));
    EXPECT_EQ(u"", Didez::favLinkListText({}));
}

TEST_F(FavLinkFile, NoFileGivesNoLinksAndCreatesNothing) {
    std::vector<std::string> links{"stale"};
    // A missing data file counts as having no links, so the call succeeds and empties the list.
    EXPECT_EQ(S_OK, Didez::collectFavLinks(file_, &links));
    EXPECT_TRUE(links.empty());
    EXPECT_FALSE(Didez::pathExists(file_));
}

TEST_F(FavLinkFile, AFileThatIsNotADatabaseIsLoggedAndFails) {
    std::ofstream(file_) << "plain text, long enough to be no database header at all, not even close to one";
    std::vector<std::string> links{"kept"};
    LogCapture log;
    EXPECT_EQ(E_FAIL, Didez::collectFavLinks(file_, &links));
    EXPECT_TRUE(log.Has("Failed to retrieve settings from database: ")) << log.Text();
    // On failure the caller's list is left as it was, unlike after a success.
    EXPECT_EQ(std::vector<std::string>{"kept"}, links);
}

TEST_F(FavLinkFile, RemovalDeletesOnlyLinksInTheLinksFolder) {
    char linksDir[PLAT_LINK_PATH_MAX];
    ASSERT_EQ(0, plat_links_dir(linksDir, sizeof linksDir));
    const std::string link = std::string(linksDir) + "/Acme.lnk";
    ASSERT_EQ(0, plat_link_create(link.c_str(), dir_.path().c_str(), "", 0));
    const std::string outside = dir_.file("Outside.lnk");
    std::ofstream(outside) << "[TavelaLink]\nTarget=/\n";
    LogCapture log;
    // The three cases are a link in the folder, one outside it, which is kept and logged, and one
    // in the folder that does not exist.
    Didez::removeFavLinks({link, outside, std::string(linksDir) + "/Gone.lnk"});
    EXPECT_FALSE(Didez::pathExists(link));
    EXPECT_TRUE(Didez::pathExists(outside));
    EXPECT_TRUE(log.Has(outside)) << log.Text();
    // Removing the link takes its bookmark away as well; 0 means that none is present for this
    // target and name.
    EXPECT_EQ(0, plat_bookmark_present(dir_.path().c_str(), "Acme"));
}

}  // namespace
