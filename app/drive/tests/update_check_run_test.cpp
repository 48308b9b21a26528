// TavelaDrive from an install tree of its own, offscreen, against a local
// update document over TLS (the API stand-in, trusted through the install
// tree's CA bundle): the program checks for an update once after its
// start-up without any window opened, and the tray's notice follows the
// user's Skip This Version and Remind Me Later.
#include <gtest/gtest.h>

#include <QDateTime>

#include <filesystem>
#include <fstream>
#include <string>

#include "ApiStub.h"
#include "DriveProcess.h"
#include "TempDir.h"

namespace {

namespace fs = std::filesystem;
using drivetest::DriveProcess;
using drivetest::DriveUser;

// What the program logs: the tray's notice (trace level) and the notice
// withheld for the user's choice.
const char kNotice[] = "TrayHandler::showTrayMessage() New version available: ";
const char kWithheld[] = "found; no notice: the user skipped it or asked to be reminded later";
// The log level that writes trace lines.
constexpr int kTraceLevel = 2;
const qint64 kThreeDays = 3 * 24 * 3600;

class UpdateCheckRun : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string install = tmp.path() + "/install";
        program = drivetest::installedProgram(install + "/bin", {});
        // The program trusts what its install tree's bundle names.
        fs::create_directories(install + "/etc");
        fs::copy_file(api.certFile(), install + "/etc/curl-ca-bundle.crt");
    }

    // A document offering version for either width of this machine.
    void serve(const std::string& version) {
        const std::string entry =
            R"(, "version": ")" + version + R"(", "links": [{"rel": "enclosure", "href": "pkg/setup.msi"}]})";
        api.route(
            "GET", "/a/doc.json", 200,
            R"({"entries": [{"platform": {"os": "win64"})" + entry + R"(, {"platform": {"os": "win32"})" + entry + "]}",
            {{"Content-Type", "application/json"}});
    }

    // The settings given through an import, as a user's earlier choices
    // would have left them; extra is more members of the settings object.
    void importSettings(const std::string& extra) {
        const std::string file = tmp.path() + "/settings.json";
        std::ofstream(file) << R"({"conf":{"version":1,"settings":{"UpdateServerEndpoint":")" << api.baseUrl()
                            << R"(/a/doc.json","logging.level":)" << kTraceLevel << extra << R"(},"accounts":[]}})";
        DriveProcess import(user);
        import.setProgram(program);
        ASSERT_TRUE(import.start({"-q", "-f", file}));
        ASSERT_EQ(0, import.exitCode()) << user.log();
    }

    // One run until the log holds `awaited` once more than before it, or
    // the bound passes; then ended. The document requests the run made.
    size_t runUntil(const std::string& awaited) {
        const int before = user.logCount(awaited);
        const size_t asked = api.requestsTo("/a/doc.json").size();
        DriveProcess run(user);
        EXPECT_TRUE(run.startPublished(program)) << run.report();
        EXPECT_TRUE(tvtest::waitFor([&] { return user.logCount(awaited) > before; }, 60000)) << user.log();
        EXPECT_EQ(0, run.stop(SIGTERM)) << run.errors();
        return api.requestsTo("/a/doc.json").size() - asked;
    }

    TempDir tmp{"drive_update_check"};
    DriveUser user{tmp.path()};
    Tavela::Testing::ApiStub api{true};
    std::string program;
};

TEST_F(UpdateCheckRun, TheStartUpChecksOnceAndTheNoticeFollowsTheUsersChoice) {
    importSettings("");
    serve("9.0.0");
    // Without any window opened: one check, and the tray's notice.
    EXPECT_EQ(1u, runUntil(std::string(kNotice) + "9.0.0"));
    EXPECT_EQ("GET", api.requestsTo("/a/doc.json").at(0).method);

    // The version skipped: checked again, no notice.
    importSettings(R"(,"SkipVersion":"9.0.0")");
    EXPECT_EQ(1u, runUntil("Update 9.0.0 " + std::string(kWithheld)));
    EXPECT_EQ(1, user.logCount(kNotice)) << user.log();

    // Another version, but reminded later less than three days ago.
    const qint64 later = QDateTime::currentSecsSinceEpoch() + kThreeDays;
    importSettings(R"(,"SkipVersion":"9.0.0","UpdateLater":)" + std::to_string(later));
    serve("9.0.1");
    EXPECT_EQ(1u, runUntil("Update 9.0.1 " + std::string(kWithheld)));
    EXPECT_EQ(1, user.logCount(kNotice)) << user.log();

    // Once that moment has passed, the other version is told again.
    importSettings(R"(,"SkipVersion":"9.0.0","UpdateLater":1)");
    EXPECT_EQ(1u, runUntil(std::string(kNotice) + "9.0.1"));
}

}  // namespace
