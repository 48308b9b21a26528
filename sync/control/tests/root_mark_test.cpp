// The synced folder's marks on real folders: marked at a first start, the
// same folder passes, another folder in its place fails the start while the
// snapshot holds what was synced (moved away and an empty one made, removed
// and made again at once so that it may take the freed inode, its mark
// removed or another), a snapshot from before marks were kept adopts the
// folder while its device and inode match, and a missing folder or one that
// cannot be listed (as an ordinary user) fails.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "TempDir.h"
#include "sync_root_mark.h"
#include "sync_session.h"

namespace {

namespace fs = std::filesystem;

// The user an ordinary user's check runs as when the tests run as root.
constexpr uid_t kNobody = 65534;
constexpr const char* kPrivate = "~private-tav/pair";

std::string First_line(const std::string& path) {
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    return text;
}

void Put_line(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::trunc) << text << "\n";
}

class RootMark : public testing::Test {
protected:
    void SetUp() override {
        // An ordinary user reaches the folders below the temporary one.
        chmod(tmp.path().c_str(), 0755);
        fs::create_directories(folder);
        fs::create_directories(fs::path(marks.record).parent_path());
    }
    int32_t Check(bool synced_before) { return Sync_check_root_mark(marks, synced_before, seen, text); }
    // Moved away, and an empty folder made in its place.
    void Replace() {
        fs::rename(folder, folder + ".away");
        fs::create_directories(folder);
    }

    TempDir tmp{"root_mark"};
    const std::string folder = tmp.path() + "/local";
    const Sync_root_marks marks = Sync_root_marks_of(folder, tmp.path() + "/db", kPrivate);
    Sync_root_seen seen;
    std::string text;
};

TEST_F(RootMark, TheMarksLiveInThePrivateFolderAndBesideTheSnapshot) {
    EXPECT_EQ(folder + "/" + kPrivate + "/" + SYNC_FOLDER_MARK_FILE, marks.inside);
    EXPECT_EQ(tmp.path() + "/db/" + kPrivate + "/" + SYNC_ROOT_MARK_FILE, marks.record);
    // Without a database folder the record is beside the snapshot inside.
    EXPECT_EQ(folder + "/" + kPrivate + "/" + SYNC_ROOT_MARK_FILE, Sync_root_marks_of(folder, "", kPrivate).record);
}

TEST_F(RootMark, OnlyTheMarkedFolderPassesOnceSomethingWasSynced) {
    enum class Change { None, Replaced, Remade, RecordGone, MarkGone, MarkOther, OlderRecord, OlderRecordReplaced };
    const struct {
        const char* what;
        bool synced_first, synced_then;
        Change change;
        int32_t rc;
    } cases[] = {
        {"the same folder", true, true, Change::None, 0},
        {"another folder after a sync", true, true, Change::Replaced, SESSION_ERR_LOCAL_FS},
        {"another folder before anything was synced", false, false, Change::Replaced, 0},
        {"removed and made again at once", true, true, Change::Remade, SESSION_ERR_LOCAL_FS},
        {"removed and made again before anything was synced", false, false, Change::Remade, 0},
        {"a snapshot made before records were kept", true, true, Change::RecordGone, 0},
        {"the folder's mark removed", true, true, Change::MarkGone, SESSION_ERR_LOCAL_FS},
        {"another mark in the folder", true, true, Change::MarkOther, SESSION_ERR_LOCAL_FS},
        {"a record from before folders carried a mark", true, true, Change::OlderRecord, 0},
        {"another folder under a record from before marks", true, true, Change::OlderRecordReplaced,
         SESSION_ERR_LOCAL_FS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder);
        fs::remove_all(folder + ".away");
        fs::remove(marks.record);
        fs::create_directories(folder);
        ASSERT_EQ(0, Check(c.synced_first)) << text;
        ASSERT_TRUE(fs::exists(marks.record));
        const std::string mark = First_line(marks.inside);
        ASSERT_FALSE(mark.empty());
        EXPECT_EQ(mark, seen.mark);
        const std::string record = First_line(marks.record);
        EXPECT_NE(std::string::npos, record.find(" " + mark)) << record;
        const std::string older = record.substr(0, record.rfind(' '));
        switch (c.change) {
        case Change::None: break;
        case Change::Replaced: Replace(); break;
        case Change::Remade:
            fs::remove_all(folder);
            fs::create_directory(folder);
            break;
        case Change::RecordGone: fs::remove(marks.record); break;
        case Change::MarkGone: fs::remove(marks.inside); break;
        case Change::MarkOther: Put_line(marks.inside, Sync_session::New_uuid_text()); break;
        case Change::OlderRecord:
            Put_line(marks.record, older);
            fs::remove(marks.inside);
            break;
        case Change::OlderRecordReplaced:
            Put_line(marks.record, older);
            Replace();
            break;
        }
        text.clear();
        const std::string record_before = First_line(marks.record);
        EXPECT_EQ(c.rc, Check(c.synced_then));
        if (c.rc == 0) {
            EXPECT_EQ("", text);
            // The folder that passed is the marked one now, its mark named
            // by the record.
            EXPECT_FALSE(First_line(marks.inside).empty());
            EXPECT_NE(std::string::npos, First_line(marks.record).find(" " + First_line(marks.inside)));
            EXPECT_EQ(0, Check(true)) << text;
            EXPECT_EQ(0, Sync_root_unchanged(marks, seen, text)) << text;
            fs::remove(marks.inside);
            EXPECT_EQ(SESSION_ERR_LOCAL_FS, Sync_root_unchanged(marks, seen, text));
            continue;
        }
        EXPECT_NE(std::string::npos,
                  text.find("The local folder " + folder + " is not the folder this sync synced before"))
            << text;
        EXPECT_NE(std::string::npos, text.find("nothing was sent or deleted")) << text;
        // Nothing is marked in its place.
        EXPECT_EQ(record_before, First_line(marks.record));
        if (c.change == Change::Remade || c.change == Change::MarkGone) {
            EXPECT_FALSE(fs::exists(marks.inside));
        }
        if (c.change == Change::Remade) continue;
        // Put back, it passes again.
        if (c.change == Change::Replaced || c.change == Change::OlderRecordReplaced) {
            fs::remove_all(folder);
            fs::rename(folder + ".away", folder);
        }
        if (c.change == Change::MarkGone || c.change == Change::MarkOther) Put_line(marks.inside, mark);
        EXPECT_EQ(0, Check(true)) << text;
    }
}

// While a session runs the folder must stay the one it started with, and
// keep its mark.
TEST_F(RootMark, ARunningSessionSeesTheFolderGoOrLoseItsMark) {
    ASSERT_EQ(0, Check(false)) << text;
    EXPECT_EQ(0, Sync_root_unchanged(marks, seen, text)) << text;
    const std::string mark = First_line(marks.inside);
    fs::remove(marks.inside);
    EXPECT_EQ(SESSION_ERR_LOCAL_FS, Sync_root_unchanged(marks, seen, text));
    EXPECT_NE(std::string::npos, text.find("is missing")) << text;
    Put_line(marks.inside, mark);
    EXPECT_EQ(0, Sync_root_unchanged(marks, seen, text)) << text;
    fs::remove_all(folder);
    fs::create_directory(folder);
    EXPECT_EQ(SESSION_ERR_LOCAL_FS, Sync_root_unchanged(marks, seen, text));
}

// A folder the mark cannot be written into keeps syncing, compared by its
// device and inode alone.
TEST_F(RootMark, AFolderThatCannotHoldAMarkIsComparedByDeviceAndInode) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        fs::create_directories(fs::path(marks.inside).parent_path().parent_path());
        chmod(fs::path(marks.inside).parent_path().parent_path().c_str(), 0555);
        if (geteuid() == 0) {
            if (chown(fs::path(marks.record).parent_path().c_str(), kNobody, kNobody) != 0) _exit(7);
            if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(2);
        }
        Sync_root_seen found;
        std::string said;
        if (Sync_check_root_mark(marks, false, found, said) != 0 || !found.mark.empty()) _exit(3);
        if (Sync_check_root_mark(marks, true, found, said) != 0) _exit(4);
        if (Sync_root_unchanged(marks, found, said) != 0) _exit(5);
        _exit(First_line(marks.record).find(' ') == First_line(marks.record).rfind(' ') ? 0 : 6);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
}

// Before the peer is told of a session: only a record that is there counts,
// and nothing is written.
TEST_F(RootMark, TheCompareBeforeTheSetUpWritesNothing) {
    EXPECT_EQ(0, Sync_compare_root_mark(marks, text)) << text;
    EXPECT_FALSE(fs::exists(marks.record));
    EXPECT_FALSE(fs::exists(marks.inside));
    ASSERT_EQ(0, Check(false)) << text;
    EXPECT_EQ(0, Sync_compare_root_mark(marks, text)) << text;
    const std::string mark = First_line(marks.inside);
    fs::remove(marks.inside);
    EXPECT_EQ(SESSION_ERR_LOCAL_FS, Sync_compare_root_mark(marks, text));
    EXPECT_FALSE(fs::exists(marks.inside));
    Put_line(marks.inside, mark);
    Replace();
    EXPECT_EQ(SESSION_ERR_LOCAL_FS, Sync_compare_root_mark(marks, text));
    EXPECT_NE(std::string::npos, text.find("is not the folder this sync synced before")) << text;
}

TEST_F(RootMark, AMissingFolderFails) {
    fs::remove_all(folder);
    EXPECT_EQ(SESSION_ERR_LOCAL_FS, Check(true));
    EXPECT_EQ("The local folder " + folder + " is missing", text);
    EXPECT_FALSE(fs::exists(marks.record));
}

// Listed as an empty folder it would read as every file removed.
TEST_F(RootMark, AFolderAnOrdinaryUserCannotListFails) {
    ASSERT_EQ(0, Check(false)) << text;
    chmod(fs::path(marks.record).parent_path().c_str(), 0777);
    chmod(marks.record.c_str(), 0666);
    chmod(folder.c_str(), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(2);
        std::string said;
        Sync_root_seen found;
        const int32_t rc = Sync_check_root_mark(marks, true, found, said);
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
