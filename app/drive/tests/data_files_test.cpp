// TavelaDrive as a child process from an install tree of its own (the
// program and the tvcp stand-in in bin/) in a temporary user's folders:
// what it writes through its local API outlives another process's
// read-write connection to the data file, whether the program then ends by
// SIGTERM or is killed; and a transfer's lists in the data folder are open
// to the user only.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "DataFileQuery.h"
#include "DriveProcess.h"
#include "TempDir.h"

namespace {

using drivetest::DriveProcess;
using drivetest::DriveUser;
using drivetest::onDataFile;
namespace fs = std::filesystem;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The permission bits in octal ("700"); empty when there is nothing.
std::string modeOf(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return std::string();
    std::ostringstream text;
    text << std::oct << (st.st_mode & 07777);
    return text.str();
}

// The lines of the kernel's lock table that the process holds on the file.
std::vector<std::string> locksOn(int pid, const std::string& file) {
    struct stat st {};
    std::vector<std::string> held;
    if (stat(file.c_str(), &st) != 0) return held;
    const std::string inode = ":" + std::to_string(st.st_ino);
    std::ifstream table("/proc/locks");
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string number, kind, advisory, access, owner, device;
        fields >> number >> kind;
        if (kind == "->") continue;  // a waiter, not a holder
        fields >> advisory >> access >> owner >> device;
        if (owner == std::to_string(pid) && device.size() > inode.size() &&
            device.compare(device.size() - inode.size(), inode.size(), inode) == 0)
            held.push_back(line);
    }
    return held;
}

class DriveDataFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The install tree: the program (its folder is where it looks for
        // tvcp) and the stand-in with its scenario, whose remote host is a
        // folder here.
        const fs::path bin = tmp.file("install/bin");
        program = drivetest::installedProgram(bin, {});
        fs::create_symlink(TV_TVCP_PROGRAM, bin / "tvcp");
        fs::create_directories(tmp.file("remote"));
        std::ofstream(bin / "tvcp.scenario") << "[default]\npassword pw-1\nremote-root " << tmp.file("remote") << "\n";
        fs::create_directories(tmp.file("src"));
        std::ofstream(tmp.file("src/a.txt")) << "payload";
    }

    bool start(DriveProcess& run) {
        run.setProgram(program);
        return run.start({}) && run.waitPublished();
    }

    static tvtest::Reply call(const DriveProcess& run, const std::string& path, const std::string& body) {
        return tvtest::httpRequest(run.port(), "POST", path, body, "Authorization: Bearer " + run.key() + "\r\n");
    }

    // An upload of src/a.txt started through the local API and followed to
    // its end (the file arrived in the stand-in's remote folder); its id.
    std::string transfer(const DriveProcess& run) {
        const std::string body = "{\"authorization_key\": \"" + run.key() +
                                 "\", \"transfer_specs\": [{\"transfer_spec\": {\"paths\": [{\"source\": \"a.txt\"}], "
                                 "\"source_root\": \"" +
                                 tmp.file("src") +
                                 "\", \"direction\": \"send\", \"remote_host\": \"files.example.test\", "
                                 "\"remote_user\": \"bob\", \"remote_password\": \"pw-1\", \"destination_root\": "
                                 "\"/inbox\"}}]}";
        const tvtest::Reply started = call(run, "/v5/transfers/start", body);
        EXPECT_EQ(200, started.status) << started.body;
        std::smatch id;
        const std::regex uuid("\"uuid\" : \"([0-9a-f-]{36})\"");
        if (!std::regex_search(started.body, id, uuid)) return std::string();
        EXPECT_TRUE(tvtest::waitFor([this] { return tvtest::fileExists(tmp.file("remote/inbox/a.txt")); }))
            << user.log();
        return id[1];
    }

    TempDir tmp{"drive_data_files"};
    DriveUser user{tmp.path()};
    std::string program;
};

// The user's own sqlite3 (or a backup tool) opens the data file read-write
// while the program runs, and closes it again: if the program held no lock
// on the file then, that close takes the file's log away from under it.
TEST_F(DriveDataFilesTest, ConfirmedWritesOutliveAnOutsideConnection) {
    {
        DriveProcess first(user);  // makes the data file
        ASSERT_TRUE(start(first)) << first.errors() << user.log();
        EXPECT_EQ(0, first.stop());
    }
    const struct {
        const char* name;
        int signal;
        const char* origin;
    } cases[] = {{"SIGTERM", SIGTERM, "http://two.example"}, {"SIGKILL", SIGKILL, "http://three.example"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DriveProcess run(user);
        ASSERT_TRUE(start(run)) << run.errors() << user.log();
        EXPECT_FALSE(locksOn(run.pid(), user.dataFile()).empty());

        EXPECT_EQ("account", onDataFile(user, "select name from sqlite_master where name = 'account'"));
        EXPECT_FALSE(locksOn(run.pid(), user.dataFile()).empty());
        const std::string setting = std::string("{\"api.allowedOrigins\": [\"") + c.origin + "\"]}";
        const tvtest::Reply saved = call(run, "/v5/settings", setting);
        EXPECT_EQ(200, saved.status) << saved.body;
        const std::string id = transfer(run);
        ASSERT_FALSE(id.empty());
        EXPECT_FALSE(locksOn(run.pid(), user.dataFile()).empty());

        if (c.signal == SIGTERM) {
            EXPECT_EQ(0, run.stop(c.signal)) << run.errors();
        } else {
            run.stop(c.signal);
        }
        EXPECT_TRUE(contains(onDataFile(user, "select data from settings where id = 'user'"), c.origin));
        EXPECT_EQ(id, onDataFile(user, "select id from transfer where id = '" + id + "'"));
        std::remove(tmp.file("remote/inbox/a.txt").c_str());
    }
}

// The lists of a transfer name the user's files: the folder that holds them
// (one of an earlier version, made open to everyone, included), the
// transfer's own folder and the file list are the user's only, as var/ is.
TEST_F(DriveDataFilesTest, ATransfersListsAreTheUsersOnly) {
    const std::string lists = user.dataRoot() + "/filelists";
    fs::create_directories(lists);
    fs::permissions(lists, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    DriveProcess run(user);
    ASSERT_TRUE(start(run)) << run.errors() << user.log();
    const std::string id = transfer(run);
    ASSERT_FALSE(id.empty());
    const std::string folder = lists + "/tavela didez-" + id;
    EXPECT_EQ("700", modeOf(user.dataRoot() + "/var"));
    EXPECT_EQ("700", modeOf(lists));
    EXPECT_EQ("700", modeOf(folder));
    EXPECT_EQ("600", modeOf(folder + "/file-list.utf8"));
    EXPECT_EQ(0, run.stop());
}

}  // namespace
