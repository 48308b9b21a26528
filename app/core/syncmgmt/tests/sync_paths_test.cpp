// The sync side's folder record: folders are kept only when they exist or
// can be made, files as given.
#include <QDir>
#include <QFile>

#include "CoreAppFixture.h"

namespace {

class SyncPathsTest : public AppFixture {};

TEST_F(SyncPathsTest, FoldersAreKeptOnlyWhenTheyExistOrCanBeMade) {
    auto& paths = tavelamirra::SyncPaths::instance();
    EXPECT_EQ(paths.stateFolder(), "");
    record();
    EXPECT_TRUE(paths.setStateFolder(dir("a/b/sync")));  // made with its parents
    EXPECT_TRUE(QDir(dir("a/b/sync")).exists());
    EXPECT_EQ(paths.stateFolder(), dir("a/b/sync"));
    EXPECT_TRUE(paths.setLogFolder(dir("a/b/sync")));  // exists already

    QFile blocker(dir("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_FALSE(paths.setStateFolder(dir("file/sync")));
    EXPECT_EQ(paths.stateFolder(), dir("a/b/sync"));  // unchanged
    EXPECT_TRUE(logged("ERROR: Failed to create directory: " + dir("file/sync")));

    paths.setTokenKeyPath("/missing/key");  // files are taken as given
    EXPECT_EQ(paths.tokenKeyPath(), "/missing/key");
    paths.clear();
    EXPECT_EQ(paths.tokenKeyPath(), "");
}

}  // namespace
