// TavelaDrive as a child process on a real X display (the test runs under
// xvfb-run) with a window manager, openbox, and the test's own system tray,
// as a user's desktop has them: each run must answer its local API and end
// in a bounded time. A start with more finished downloads stored than the
// pool has threads (each download's row checks its files on a pooled
// thread while the main thread draws), and the end of a run after an
// account was edited in the preferences (the edit typed and applied by the
// scripted program, scripted_drive.cpp), through the activity window's Quit
// and through SIGTERM.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ApiStub.h"
#include "ChildProcess.h"
#include "DataFileQuery.h"
#include "Desktop.h"
#include "DriveProcess.h"
#include "TempDir.h"
#include "XDisplay.h"

namespace {

using drivetest::DriveProcess;
using drivetest::DriveUser;

using drivetest::Desktop;

// The program on the desktop's display rather than offscreen.
std::vector<std::string> displayEnvironment() { return Desktop::displayEnvironment({"QT_QPA_PLATFORM=xcb"}); }

const ::testing::Environment* const g_desktop = ::testing::AddGlobalTestEnvironment(new Desktop);

// Waits while the tray takes the program's icon; the bound only ends a
// broken run.
bool waitPumping(const std::function<bool()>& condition, int boundMs = 60000) {
    return tvtest::waitFor(
        [&] {
            Desktop::display().pump();
            return condition();
        },
        boundMs);
}

class DisplayRuns : public ::testing::Test {
protected:
    tvtest::Reply call(const DriveProcess& run, const std::string& method, const std::string& path,
                       const std::string& body = std::string()) {
        return tvtest::httpRequest(run.port(), method, path, body, "Authorization: Bearer " + run.key() + "\r\n");
    }
    // A run that made the data file and ended.
    void firstRun() {
        DriveProcess run(user);
        ASSERT_TRUE(run.start({}, displayEnvironment()));
        ASSERT_TRUE(waitPumping([&] { return run.waitPublished(1000); })) << run.errors() << user.log();
        EXPECT_EQ(0, run.stop(SIGTERM)) << user.log();
    }
    void onDataFile(const std::string& statement) { drivetest::onDataFile(user, statement); }

    TempDir tmp{"drive_display_runs"};
    DriveUser user{tmp.path()};
};

TEST_F(DisplayRuns, AStartWithMoreFinishedDownloadsThanPoolThreadsAnswersAndEnds) {
    ASSERT_NO_FATAL_FAILURE(firstRun());
    // More than the pool of a machine of this many cores holds.
    const int downloads = static_cast<int>(std::thread::hardware_concurrency()) + 2;
    const std::string folder = tmp.path() + "/Downloads";
    std::filesystem::create_directories(folder);
    for (int i = 0; i < downloads; ++i) {
        const std::string id = "dl" + std::to_string(i);
        const std::string file = folder + "/" + id + ".txt";
        std::ofstream(file) << "content " << i;
        const std::string manifest = tmp.path() + "/manifest-" + id;
        std::ofstream(manifest) << '"' << file << "\" 9 completed\n";
        onDataFile("insert into transfer values('" + id + "', '{\"id\":\"" + id +
                   "\",\"host\":\"files.example.test\",\"host_user\":\"ann\",\"operation\":\"pull\",\"state\":"
                   "\"finished\",\"progress\":1.0,\"manifest_file_path\":\"" +
                   manifest + "\",\"destination_root\":\"" + folder + "\",\"paths\":[{\"source\":\"/inbox/" + id +
                   ".txt\"}]}')");
    }

    // Without accounts the start shows the first-run wizard, for real: the
    // rows' checks are under way while its images are drawn, which Qt
    // converts on the pool's threads while the main thread waits.
    DriveProcess run(user);
    ASSERT_TRUE(run.start({}, displayEnvironment(), false));
    ASSERT_TRUE(waitPumping([&] { return run.waitPublished(1000); })) << run.errors() << user.log();
    // Each reply waits at most a minute.
    EXPECT_EQ(200, call(run, "GET", "/v5/core/ping").status) << user.log();
    EXPECT_EQ(200, call(run, "POST", "/v4/windows/transfer-manager", "{}").status) << user.log();
    EXPECT_EQ(200, call(run, "GET", "/v5/core/ping").status) << user.log();
    // Every stored download was loaded.
    const tvtest::Reply last = call(run, "POST", "/v5/transfers/info/dl" + std::to_string(downloads - 1), "{}");
    EXPECT_EQ(200, last.status) << last.body << user.log();
    EXPECT_EQ(0, run.stop(SIGTERM)) << "SIGTERM did not end it\n" << user.log();
}

// A Node account on the API stand-in, its password in the row as an earlier
// version kept it (the start moves it to the password store).
class EditedAccountRuns : public DisplayRuns, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        server.route("GET", "/", 200,
                     R"({"application": "node", "apis": [{"name": "node", "version": "2", "url": ")" +
                         server.baseUrl() + R"(/node"}]})",
                     {{"Content-Type", "application/json"}});
        server.route("GET", "/node/info", 200, R"({"application": "node"})", {{"Content-Type", "application/json"}});
        ASSERT_NO_FATAL_FAILURE(firstRun());
        // With what its server offers as the last check found it, so the
        // start finds it valid.
        const std::string caps =
            R"({"application":"node","apis":[{"name":"node","version":"2","url":")" + server.baseUrl() + R"(/node"}]})";
        onDataFile("insert into account values('acc1', '{\"id\":\"acc1\",\"name\":\"Work\",\"host\":\"" +
                   server.baseUrl() + "\",\"user\":\"ann\",\"password\":\"pw\",\"authentication_type\":\"BASIC\"," +
                   "\"node_services\":" + caps + "}')");
    }
    // The scripted program, its edit of the account's Description pressed
    // with the parameter's button, and done.
    void startEdited(DriveProcess& run, bool quitByMenu) {
        run.setProgram(TV_SCRIPTED_DRIVE_PROGRAM);
        std::vector<std::string> env = Desktop::displayEnvironment(
            {"QT_QPA_PLATFORM=xcb", "TAVELA_TEST_EDIT_ACCOUNT=x", std::string("TAVELA_TEST_EDIT_PRESS=") + GetParam()});
        if (quitByMenu) env.push_back("TAVELA_TEST_QUIT_BY_MENU=1");
        ASSERT_TRUE(run.start({}, env, false));
        ASSERT_TRUE(waitPumping([&] { return run.waitPublished(1000); })) << run.errors() << user.log();
        ASSERT_TRUE(waitPumping([&] { return user.logCount("Scripted edit done") > 0 || !run.running(); }))
            << user.log();
        EXPECT_EQ("Workx", drivetest::onDataFile(user, "select json_extract(data, '$.name') from account"));
    }

    Tavela::Testing::ApiStub server;
};

TEST_P(EditedAccountRuns, QuitFromTheMenuEndsTheRun) {
    DriveProcess run(user);
    ASSERT_NO_FATAL_FAILURE(startEdited(run, true));
    EXPECT_TRUE(waitPumping([&] { return !run.running(); })) << "Quit did not end it\n" << user.log();
    EXPECT_EQ(0, run.exitCode(1000)) << user.log();
}

TEST_P(EditedAccountRuns, SigtermEndsTheRunAndTheApiStillAnswersBefore) {
    DriveProcess run(user);
    ASSERT_NO_FATAL_FAILURE(startEdited(run, false));
    EXPECT_EQ(200, call(run, "GET", "/v5/core/ping").status) << user.log();
    EXPECT_EQ(0, run.stop(SIGTERM)) << "SIGTERM did not end it\n" << user.log();
}

INSTANTIATE_TEST_SUITE_P(Presses, EditedAccountRuns, ::testing::Values("apply", "ok"));

}  // namespace
