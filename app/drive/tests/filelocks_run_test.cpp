// Check-out, edit and check-in through the running program's local API
// ("/v5/filelocks"): TavelaDrive from an install folder as a child process,
// a Files account on the API stand-in as its Files and Node server, the
// sign-on library's stand-in beside it and the transfer program's stand-in
// moving the bytes between the local cache and a folder that stands for the
// node. The program is stopped while the check-in's upload is held and
// started again; the lock and the copy are what the next run leaves.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ApiStub.h"
#include "DataFileQuery.h"
#include "DriveProcess.h"
#include "FilesAccount.h"
#include "TempDir.h"

namespace {

namespace fs = std::filesystem;
using drivetest::DriveProcess;
using drivetest::DriveUser;

const std::vector<std::pair<std::string, std::string>> kJson{{"Content-Type", "application/json"}};
const std::string kDoc = "/Cloud/Projects/Files/doc.txt";
const std::string kLockPath = "/node1/files/f1/filelock";

class FileLockRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(remote);
        std::ofstream(remote + "/doc.txt") << "SERVER";
        program = drivetest::installedProgram(install + "/bin", {{TV_LOGONVIEW_LIB, "liblogonview.so"}});
        fs::create_symlink(TV_TVCP_PROGRAM, install + "/bin/tvcp");
        scenario(false);

        drivetest::serveFilesAccount(
            stub, R"([{"id": "f1", "name": "doc.txt", "type": "file", "size": 6, "access_level": "edit"}])");
        const std::string lock = R"({"file_id": "f1", "created_by_id": "u1"})";
        stub.route("POST", kLockPath, 200, lock, kJson);
        stub.route("GET", kLockPath, 200, lock, kJson);
        stub.route("DELETE", kLockPath, 204, "");

        // The first run makes the data file; the account goes into it.
        DriveProcess first(user);
        ASSERT_TRUE(first.startPublished(program)) << first.report();
        ASSERT_EQ(0, first.stop(SIGTERM)) << first.errors();
        ASSERT_EQ("", onDataFile("insert into account values('f1', '" + drivetest::filesAccountRecord(stub) + "')"));
    }

    // The stand-in holds every copy after its first byte while held; fails
    // the first file with the given error when one is given.
    void scenario(bool hold, const std::string& failure = "") {
        std::ofstream(install + "/bin/tvcp.scenario") << "[default]\nremote-root " << remote << "\n"
                                                      << (hold ? "chunk-size 1\nstats-delay-ms 600000\n" : "")
                                                      << (failure.empty() ? "" : "fileerror-file 1 " + failure + "\n");
    }
    std::string onDataFile(const std::string& statement) { return drivetest::onDataFile(user, statement); }
    std::string lockRecord() { return onDataFile("select data from filelocks"); }
    tvtest::Reply post(DriveProcess& run, const std::string& command) {
        return tvtest::httpRequest(run.port(), "POST", "/v5/filelocks/" + command, R"({"path": ")" + kDoc + R"("})",
                                   "Authorization: Bearer " + run.key() + "\r\n");
    }
    size_t requestsTo(const std::string& method, const std::string& path) {
        size_t n = 0;
        for (const auto& r : stub.requests())
            if (r.method == method && r.path == path) ++n;
        return n;
    }
    std::string copy() const { return user.root() + "/home/.tavela/localcache" + kDoc; }
    std::string uploads() {
        return onDataFile("select count(*) from transfer where json_extract(data, '$.operation') != 'pull'");
    }

    // Checked out through the running program and edited to EDIT-1.
    void checkOutAndEdit(DriveProcess& run) {
        const tvtest::Reply locked = post(run, "lock");
        ASSERT_EQ(200, locked.status) << locked.body << user.log();
        ASSERT_TRUE(tvtest::waitFor([&] {
            return lockRecord().find(R"("transfer_completed": true)") != std::string::npos;
        })) << lockRecord()
            << user.log();
        EXPECT_EQ("SERVER", tvtest::readWhole(copy()));
        std::ofstream(copy()) << "EDIT-1";
    }
    // Checked out, edited to EDIT-1 and checked in, the upload held once it
    // has begun writing (the server's copy still whole); a second check-in is refused meanwhile.
    // editDuringUpload, when not empty, is saved then, and the program is
    // stopped.
    void checkInAndStopWhileUploading(const std::string& editDuringUpload) {
        DriveProcess run(user);
        ASSERT_TRUE(run.startPublished(program)) << run.report();
        ASSERT_NO_FATAL_FAILURE(checkOutAndEdit(run));

        scenario(true);
        const tvtest::Reply checkedIn = post(run, "unlock");
        ASSERT_EQ(200, checkedIn.status) << checkedIn.body << user.log();
        // The stand-in writes under a partial name until the file is whole.
        ASSERT_TRUE(tvtest::waitFor([&] { return tvtest::fileExists(remote + "/doc.txt.tvcp-partial"); }))
            << user.log();
        EXPECT_EQ("SERVER", tvtest::readWhole(remote + "/doc.txt"));
        const tvtest::Reply again = post(run, "unlock");
        EXPECT_EQ(409, again.status) << again.body;
        EXPECT_NE(std::string::npos, again.body.find("'doc.txt' is still being checked in.")) << again.body;
        if (!editDuringUpload.empty()) std::ofstream(copy()) << editDuringUpload;
        EXPECT_EQ(0, run.stop(SIGTERM)) << run.errors();
        EXPECT_EQ(0u, requestsTo("DELETE", kLockPath));
    }

    TempDir tmp{"drive_filelocks"};
    DriveUser user{tmp.path()};
    Tavela::Testing::ApiStub stub;
    const std::string install = tmp.path() + "/install";
    const std::string remote = tmp.path() + "/remote";
    std::string program;
};

TEST_F(FileLockRunTest, ACheckinHeldAcrossARestartIsFinishedByTheNextRun) {
    ASSERT_NO_FATAL_FAILURE(checkInAndStopWhileUploading(""));
    // The next run lets the upload finish.
    scenario(false);
    DriveProcess next(user);
    ASSERT_TRUE(next.startPublished(program)) << next.report();
    EXPECT_TRUE(
        tvtest::waitFor([&] { return requestsTo("DELETE", kLockPath) == 1 && !tvtest::fileExists(copy()); }, 30000))
        << user.log();
    EXPECT_EQ("EDIT-1", tvtest::readWhole(remote + "/doc.txt"));
    EXPECT_EQ("", lockRecord());
    EXPECT_EQ("", onDataFile("select id from filelocks_pending"));
    EXPECT_EQ(0, next.stop(SIGTERM)) << next.errors();
}

TEST_F(FileLockRunTest, AnEditSavedWhileTheUploadRunsIsKeptAndTheUserIsTold) {
    ASSERT_NO_FATAL_FAILURE(checkInAndStopWhileUploading("EDIT-2"));
    scenario(false);
    DriveProcess next(user);
    ASSERT_TRUE(next.startPublished(program)) << next.report();
    const std::string told =
        "Recorded box (warning): 'doc.txt' changed while it was being checked in. Your changes were kept and the "
        "file is still checked out: check it in again to upload them.";
    EXPECT_TRUE(tvtest::waitFor([&] { return user.logCount(told) == 1; }, 30000)) << user.log();
    // Whichever bytes the resumed upload read, the edit and the lock stay
    // for the next check-in.
    EXPECT_EQ("EDIT-2", tvtest::readWhole(copy()));
    EXPECT_EQ(0u, requestsTo("DELETE", kLockPath));
    EXPECT_NE("", lockRecord());
    EXPECT_EQ(0, next.stop(SIGTERM)) << next.errors();
}

TEST_F(FileLockRunTest, ACheckinWhoseUploadFailedIsFinishedAfterARestart) {
    {
        DriveProcess run(user);
        ASSERT_TRUE(run.startPublished(program)) << run.report();
        ASSERT_NO_FATAL_FAILURE(checkOutAndEdit(run));
        scenario(false, "36");
        const tvtest::Reply checkedIn = post(run, "unlock");
        ASSERT_EQ(200, checkedIn.status) << checkedIn.body << user.log();
        ASSERT_TRUE(tvtest::waitFor([&] { return user.logCount("TRANSFER FAILED") >= 1; }, 30000)) << user.log();
        // Failed, not given up: the check-in is still pending.
        EXPECT_NE("", onDataFile("select id from filelocks_pending"));
        EXPECT_EQ(0, run.stop(SIGTERM)) << run.errors();
    }
    EXPECT_EQ(0u, requestsTo("DELETE", kLockPath));
    // The next run retries the upload, and the release follows it.
    scenario(false);
    DriveProcess next(user);
    ASSERT_TRUE(next.startPublished(program)) << next.report();
    EXPECT_TRUE(
        tvtest::waitFor([&] { return requestsTo("DELETE", kLockPath) == 1 && !tvtest::fileExists(copy()); }, 60000))
        << user.log();
    EXPECT_EQ("EDIT-1", tvtest::readWhole(remote + "/doc.txt"));
    EXPECT_EQ("", lockRecord());
    EXPECT_EQ("", onDataFile("select id from filelocks_pending"));
    EXPECT_EQ(0, next.stop(SIGTERM)) << next.errors();
}

// A check-in of a file that is not checked out is refused, naming the file,
// and queues nothing: a draft saved once the file is checked out is not
// sent by a later run.
TEST_F(FileLockRunTest, ACheckinOfAFileThatIsNotCheckedOutIsRefusedAndQueuesNothing) {
    {
        DriveProcess run(user);
        ASSERT_TRUE(run.startPublished(program)) << run.report();
        const tvtest::Reply refused = post(run, "unlock");
        EXPECT_EQ(404, refused.status) << refused.body;
        EXPECT_NE(std::string::npos, refused.body.find("'doc.txt' is not checked out")) << refused.body;
        EXPECT_EQ("0", onDataFile("select count(*) from transfer")) << user.log();
        EXPECT_EQ("", onDataFile("select id from filelocks_pending"));
        // The draft: checked out and edited, never checked in.
        ASSERT_NO_FATAL_FAILURE(checkOutAndEdit(run));
        EXPECT_EQ("0", uploads());
        run.stop(SIGKILL);
    }
    DriveProcess next(user);
    ASSERT_TRUE(next.startPublished(program)) << next.report();
    EXPECT_EQ("0", uploads());
    EXPECT_EQ("SERVER", tvtest::readWhole(remote + "/doc.txt"));
    EXPECT_EQ("EDIT-1", tvtest::readWhole(copy()));
    EXPECT_NE("", lockRecord());
    EXPECT_EQ(0, next.stop(SIGTERM)) << next.errors();
}

// A check-out whose download fails tells the user, gives the server's lock
// back and leaves neither a lock nor a pending download behind.
TEST_F(FileLockRunTest, ACheckoutWhoseDownloadFailsIsUndoneAndTheUserIsTold) {
    std::ofstream(install + "/bin/tvcp.scenario")
        << "[default]\nremote-root " << remote << "\nerror-after-files 0 50\n";
    DriveProcess run(user);
    ASSERT_TRUE(run.startPublished(program)) << run.report();
    const tvtest::Reply locked = post(run, "lock");
    ASSERT_EQ(200, locked.status) << locked.body << user.log();
    const std::string told = "Recorded box (warning): 'doc.txt' could not be checked out: its download did not finish.";
    EXPECT_TRUE(tvtest::waitFor([&] { return user.logCount(told) == 1; }, 30000)) << user.log();
    EXPECT_TRUE(tvtest::waitFor([&] { return requestsTo("DELETE", kLockPath) == 1 && lockRecord().empty(); }, 30000))
        << lockRecord() << user.log();
    EXPECT_EQ("", onDataFile("select id from filelocks_pending"));
    EXPECT_FALSE(tvtest::fileExists(copy()));
    EXPECT_EQ("SERVER", tvtest::readWhole(remote + "/doc.txt"));
    EXPECT_EQ(0, run.stop(SIGTERM)) << run.errors();
}

}  // namespace
