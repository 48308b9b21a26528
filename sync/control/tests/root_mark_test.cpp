// The local folder's mark on real folders: marked at a first start, the
// same folder passes, another folder in its place (the first moved away and
// an empty one made) fails the start while the snapshot holds what was
// synced, a snapshot from before marks were kept adopts the folder, and a
// missing folder or one that cannot be listed (as an ordinary user) fails.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "TempDir.h"
#include "sync_root_mark.h"
#include "sync_session.h"

namespace {

namespace fs = std::filesystem;

// The user an ordinary user's check runs as when the tests run as root.
constexpr uid_t kNobody = 65534;

class RootMark : public testing::Test {
protected:
    void SetUp() override {
        // An ordinary user reaches the folders below the temporary one.
        chmod(tmp.path().c_str(), 0755);
        fs::create_directories(folder);
        fs::create_directories(snapshot);
    }
    int32_t Check(bool synced_before) { return Sync_check_root_mark(folder, mark, synced_before, text); }
    // Moved away, and an empty folder made in its place.
    void Replace() {
        fs::rename(folder, folder + ".away");
        fs::create_directories(folder);
    }

    TempDir tmp{"root_mark"};
    const std::string folder = tmp.path() + "/local";
    const std::string snapshot = tmp.path() + "/db";
    const std::string mark = snapshot + "/" + SYNC_ROOT_MARK_FILE;
    std::string text;
};

TEST_F(RootMark, OnlyTheMarkedFolderPassesOnceSomethingWasSynced) {
    enum class Change { None, Replaced, MarkGone };
    const struct {
        const char* what;
        bool synced_first, synced_then;
        Change change;
        int32_t rc;
    } cases[] = {
        {"the same folder", true, true, Change::None, 0},
        {"another folder after a sync", true, true, Change::Replaced, SESSION_ERR_LOCAL_FS},
        {"another folder before anything was synced", false, false, Change::Replaced, 0},
        {"a snapshot made before marks were kept", true, true, Change::MarkGone, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder);
        fs::remove_all(folder + ".away");
        fs::remove(mark);
        fs::create_directories(folder);
        ASSERT_EQ(0, Check(c.synced_first)) << text;
        ASSERT_TRUE(fs::exists(mark));
        if (c.change == Change::Replaced) Replace();
        if (c.change == Change::MarkGone) fs::remove(mark);
        text.clear();
        EXPECT_EQ(c.rc, Check(c.synced_then));
        if (c.rc == 0) {
            EXPECT_EQ("", text);
            // The folder that passed is the marked one now.
            EXPECT_EQ(0, Check(true)) << text;
        } else {
            EXPECT_NE(std::string::npos,
                      text.find("The local folder " + folder + " is not the folder this sync synced before"))
                << text;
            // Put back, it passes again.
            fs::remove_all(folder);
            fs::rename(folder + ".away", folder);
            EXPECT_EQ(0, Check(true)) << text;
        }
    }
}

// Before the peer is told of a session: only a mark that is there counts,
// and none is written.
TEST_F(RootMark, TheCompareBeforeTheSetUpWritesNothing) {
    EXPECT_EQ(0, Sync_compare_root_mark(folder, mark, text)) << text;
    EXPECT_FALSE(fs::exists(mark));
    ASSERT_EQ(0, Check(false)) << text;
    EXPECT_EQ(0, Sync_compare_root_mark(folder, mark, text)) << text;
    Replace();
    EXPECT_EQ(SESSION_ERR_LOCAL_FS, Sync_compare_root_mark(folder, mark, text));
    EXPECT_NE(std::string::npos, text.find("is not the folder this sync synced before")) << text;
}

TEST_F(RootMark, AMissingFolderFails) {
    fs::remove_all(folder);
    EXPECT_EQ(SESSION_ERR_LOCAL_FS, Check(true));
    EXPECT_EQ("The local folder " + folder + " is missing", text);
    EXPECT_FALSE(fs::exists(mark));
}

// Listed as an empty folder it would read as every file removed.
TEST_F(RootMark, AFolderAnOrdinaryUserCannotListFails) {
    ASSERT_EQ(0, Check(false)) << text;
    chmod(snapshot.c_str(), 0777);
    chmod(mark.c_str(), 0666);
    chmod(folder.c_str(), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(2);
        std::string said;
        const int32_t rc = Sync_check_root_mark(folder, mark, true, said);
        _exit(rc == SESSION_ERR_LOCAL_FS && said == "The local folder " + folder + " cannot be read: Permission denied"
                  ? 0
                  : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    chmod(folder.c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
}

}  // namespace
