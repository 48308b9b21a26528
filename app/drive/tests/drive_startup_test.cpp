// TavelaDrive as a child process in a temporary user's folders, offscreen,
// with its boxes recorded to the log: the one-shot requests and their exit
// codes, a full start-up (the published files, the eleven local API paths,
// the data file's level), a legacy account's password moving into the
// password store, the publish-subscribe name taken, a failed registration
// step, one install's unregistration beside another's, -u of a linked data
// folder, a second instance with and without -s, a command line too long to
// hand over, -u while running, a stale location file
// (its port free or held by another program), the end by SIGTERM, and a send
// through the local API refused for a file outside its root, named or
// reached through a link, and a receive into a linked folder refused.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <QString>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "ApiStub.h"
#include "DriveProcess.h"
#include "QSimpleDb.h"
#include "TempDir.h"

namespace {

using drivetest::DriveProcess;
using drivetest::DriveUser;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Whether some log line holds all of the parts.
bool lineWith(const DriveUser& user, const std::vector<std::string>& parts) {
    for (const std::string& line : user.logLines()) {
        bool all = true;
        for (const std::string& part : parts) all = all && contains(line, part);
        if (all) return true;
    }
    return false;
}

// The index of the first log line holding the text at or after `from`; -1
// when none.
int lineIndex(const DriveUser& user, const std::string& text, int from = 0) {
    const std::vector<std::string> lines = user.logLines();
    for (int i = from; i < static_cast<int>(lines.size()); ++i)
        if (contains(lines[static_cast<size_t>(i)], text)) return i;
    return -1;
}

class DriveStartupTest : public ::testing::Test {
protected:
    TempDir tmp{"drive_startup"};
    DriveUser user{tmp.path()};
};

// ---- one-shot requests ----

struct RequestCase {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    const char* logged;  // a part of the line logged for the request
    const char* level;   // its level prefix
    bool boxed;          // whether a box was recorded
};

TEST_F(DriveStartupTest, OneShotRequestsEndWithTheirCodesAndReports) {
    const std::string longPath(600, 'p');
    const std::vector<RequestCase> cases{
        {"help quiet", {"-h", "-q"}, 1, "Usage: ", "ERROR: ", false},
        {"version quiet", {"-A", "-q"}, 1, "", "ERROR: ", false},
        {"help with box", {"-h"}, 1, "Usage: ", "ERROR: ", true},
        {"unknown option takes the help road", {"-z", "-q"}, 1, "Unrecognized option", "ERROR: ", false},
        {"over-long import path", {"-q", "-f", longPath}, 1, "exceeds maximum allowed", "ERROR: ", false},
        {"user registration succeeds", {"--register-protocol-user", "-q"}, 0, "", "INFO: ", false},
    };
    for (const RequestCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir own{"drive_request"};
        DriveUser one{own.path()};
        DriveProcess run(one);
        ASSERT_TRUE(run.start(c.args));
        EXPECT_EQ(c.exitCode, run.exitCode()) << run.errors();
        if (*c.logged) {
            EXPECT_TRUE(lineWith(one, {c.level, c.logged})) << one.log();
        }
        EXPECT_EQ(c.boxed ? 1 : 0, one.logCount("Recorded box")) << one.log();
        // Nothing was started: no local API was published.
        EXPECT_FALSE(tvtest::fileExists(one.uriPath()));
        EXPECT_GE(lineIndex(one, "Shutdown finished."), lineIndex(one, "Shutting down Tavela Didez."));
    }
}

// Usage and version are read from the program alone: a data file the
// program could not read is neither opened, set aside nor made anew.
TEST_F(DriveStartupTest, UsageAndVersionLeaveTheDataFileAlone) {
    const std::string unreadable = "not a data file, and no database either";
    const std::vector<std::vector<std::string>> requests{{"-h", "-q"}, {"-A", "-q"}, {"--help"}, {"--version", "-q"}};
    for (const auto& args : requests) {
        SCOPED_TRACE(args.front());
        TempDir own{"drive_terminal"};
        DriveUser one{own.path()};
        const std::filesystem::path data(one.dataFile());
        std::filesystem::create_directories(data.parent_path());
        std::ofstream(data, std::ios::binary) << unreadable;
        DriveProcess run(one);
        ASSERT_TRUE(run.start(args));
        EXPECT_EQ(1, run.exitCode()) << run.errors();
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(data.parent_path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        const std::vector<std::string> expected{"log", "taveladrive.data"};
        EXPECT_EQ(expected, names);
        std::ifstream in(data, std::ios::binary);
        EXPECT_TRUE(unreadable == std::string(std::istreambuf_iterator<char>(in), {})) << "the data file was rewritten";
    }
}

// From a terminal without a display: -h and --version answer on standard
// output with code 0, and a plain start says why it cannot run (code 1, not
// Qt's abort).
TEST_F(DriveStartupTest, TheTerminalIsAnsweredWithoutADisplay) {
    std::vector<std::string> env;
    for (const std::string& entry : user.environment({}, false))
        if (entry.rfind("QT_QPA_PLATFORM=", 0) != 0) env.push_back(entry);
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::vector<std::string> out;  // how the first lines of standard output begin
        const char* error;             // a part of standard error
    } cases[] = {
        {{"-h"}, 0, {"Usage: TavelaDrive [OPTION]", "-h, --help       Display usage"}, ""},
        {{"--help"}, 0, {"Usage: TavelaDrive [OPTION]"}, ""},
        {{"--version"}, 0, {"Tavela Didez", "Release version: ", "Internal version: 3."}, ""},
        {{"-A"}, 0, {"Tavela Didez"}, ""},
        {{}, 1, {}, "needs a display"},
    };
    for (const Case& c : cases) {
        const std::string name = c.args.empty() ? "(none)" : c.args[0];
        SCOPED_TRACE(name);
        std::vector<std::string> args{TV_DRIVE_PROGRAM};
        args.insert(args.end(), c.args.begin(), c.args.end());
        tvtest::ChildProcess child;
        const std::string errors = tmp.path() + "/terminal.stderr";
        ASSERT_TRUE(child.start(args, env, errors));
        for (const std::string& start : c.out) {
            const std::string line = child.readLine(30);
            EXPECT_EQ(0u, line.rfind(start, 0)) << line;
        }
        EXPECT_EQ(c.exitCode, tvtest::ChildProcess::exitCode(child.wait()));
        EXPECT_TRUE(contains(tvtest::readWhole(errors), c.error)) << tvtest::readWhole(errors);
        EXPECT_FALSE(tvtest::fileExists(user.uriPath()));
    }
}

// After a normal start, standard error names the version and where the
// data folder, the local API's address and key, and the log are.
TEST_F(DriveStartupTest, AStartSaysWhereItsFilesAre) {
    DriveProcess run(user);
    ASSERT_TRUE(run.start({}));
    ASSERT_TRUE(run.waitPublished()) << run.errors() << user.log();
    // The block follows the start-up that published the files.
    EXPECT_TRUE(tvtest::waitFor([&run] { return contains(run.errors(), "  log: "); }, 60000)) << run.errors();
    const std::string errors = run.errors();
    EXPECT_TRUE(contains(errors, "Tavela Didez 3.")) << errors;
    EXPECT_TRUE(contains(errors, "data folder: " + user.dataRoot() + "\n")) << errors;
    EXPECT_TRUE(contains(errors, "local API address and key: " + user.uriPath() + "\n")) << errors;
    EXPECT_TRUE(contains(errors, "log: " + user.logPath() + "\n")) << errors;
    EXPECT_EQ(0, run.stop(SIGTERM)) << errors;
}

// An account row of an earlier version holds its password in clear: the
// start moves it into the password store without an error line, and the
// next start reads it from there as quietly.
TEST_F(DriveStartupTest, ALegacyAccountPasswordMovesIntoThePasswordStoreWithoutAnError) {
    // After its start-up the program asks the account's server for the
    // services it lacks (never skipping it for a missing password): `skips`
    // such lines in all.
    const std::string skipped = "Retrieving server capabilities for account Work (id=acc1)";
    const auto runOnce = [this, &skipped](int skips) {
        DriveProcess run(user);
        ASSERT_TRUE(run.start({}));
        ASSERT_TRUE(run.waitPublished()) << run.errors() << user.log();
        EXPECT_TRUE(tvtest::waitFor([&] { return user.logCount(skipped) >= skips; }, 30000)) << user.log();
        EXPECT_EQ(0, run.stop(SIGTERM)) << run.errors();
    };
    // The statement on the data file; the first column of its row.
    const auto onDataFile = [this](const char* statement) {
        sqlite3* db = nullptr;
        std::string first;
        EXPECT_EQ(SQLITE_OK, sqlite3_open(user.dataFile().c_str(), &db));
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, statement, -1, &st, nullptr)) << sqlite3_errmsg(db);
        if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
            first = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
        sqlite3_close(db);
        return first;
    };
    runOnce(0);  // makes the data file
    onDataFile(
        "insert into account values('acc1', '{\"id\":\"acc1\",\"name\":\"Work\",\"host\":"
        "\"https://127.0.0.1:9\",\"user\":\"ann\",\"password\":\"legacy-pw\",\"authentication_type\":"
        "\"BASIC\"}')");
    ASSERT_TRUE(contains(onDataFile("select data from account where id='acc1'"), "legacy-pw"));

    runOnce(1);
    EXPECT_EQ(1, user.logCount("migration entry into key-chain: account_acc1_password")) << user.log();
    const std::string row = onDataFile("select data from account where id='acc1'");
    EXPECT_TRUE(contains(row, "\"user\" : \"ann\"")) << row;
    EXPECT_FALSE(contains(row, "legacy-pw")) << row;
    runOnce(2);
    EXPECT_EQ(0, user.logCount("Error retrieving login data")) << user.log();
    EXPECT_EQ(0, user.logCount("key-chain entry")) << user.log();
    // Both starts found the password where it now is.
    EXPECT_EQ(0, user.logCount("Password is empty")) << user.log();
}

// A data file of an older version is set aside and a new one made: the
// log says where the old one went and why, though the file opens before
// the log does.
TEST_F(DriveStartupTest, ADataFileSetAsideIsNamedInTheLogWithItsReason) {
    std::filesystem::create_directories(user.dataRoot() + "/var");
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(user.dataFile().c_str(), &db));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db,
                                      "create table account (id varchar primary key not null, data varchar);"
                                      "insert into account values ('a1', '{\"id\":\"a1\",\"name\":\"Old\"}');"
                                      "pragma user_version = 0;",
                                      nullptr, nullptr, nullptr));
    sqlite3_close(db);

    DriveProcess run(user);
    ASSERT_TRUE(run.start({}));
    ASSERT_TRUE(run.waitPublished()) << run.errors() << user.log();
    EXPECT_EQ(0, run.stop(SIGTERM)) << run.errors();
    EXPECT_TRUE(std::filesystem::exists(user.dataFile() + ".0.bak"));
    EXPECT_TRUE(lineWith(user, {"WARNING: ", "Created database backup at " + user.dataFile() + ".0.bak",
                                "Database schema version 0 does not match expected version 1"}))
        << user.log();
}

// A sync account removed through the local API while the start-up waits on
// the user (here: its server check of another account that has no services
// yet, a dialog nobody answers) takes its favourite link and its folder's
// look with it.
TEST_F(DriveStartupTest, AnAccountRemovedWhileTheStartUpWaitsTakesItsLinks) {
    const std::string folder = tmp.path() + "/SyncOne";
    std::filesystem::create_directories(folder);
    const std::string file = tmp.path() + "/sync.json";
    std::ofstream(file)
        << R"({"conf":{"version":1,"settings":{},"accounts":[)"
           R"({"name":"SyncOne","host":"https://s1.example.test","user":"u","password_cleartext":"pw",)"
           R"("sync":{"localdir":")"
        << folder << R"(","remote_selection":[{"path":"/docs"}],"auto_start":false}},)"
        << R"({"name":"Plain","host":"https://p.example.test","user":"u","password_cleartext":"pw"}]}})";
    {
        DriveProcess import(user);
        ASSERT_TRUE(import.start({"-q", "-f", file}));
        ASSERT_EQ(0, import.exitCode()) << user.log();
    }
    const std::string link = tmp.path() + "/data/Tavela/Links/SyncOne.lnk";
    ASSERT_TRUE(std::filesystem::exists(link)) << user.log();
    ASSERT_TRUE(std::filesystem::exists(folder + "/.directory"));

    DriveProcess run(user);
    ASSERT_TRUE(run.start({}, {}, false));
    ASSERT_TRUE(run.waitPublished()) << run.errors() << user.log();
    ASSERT_TRUE(tvtest::waitFor(
        [this] { return user.logCount("Retrieving server capabilities for account Plain") > 0; }, 30000))
        << user.log();
    std::string id;
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(user.dataFile().c_str(), &db, SQLITE_OPEN_READONLY, nullptr));
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "select id from account where json_extract(data, '$.name') = 'SyncOne'", -1, &st,
                           nullptr);
        if (sqlite3_step(st) == SQLITE_ROW) id = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
        sqlite3_close(db);
    }
    ASSERT_FALSE(id.empty());
    const tvtest::Reply removed = tvtest::httpRequest(run.port(), "DELETE", "/v5/account/" + id, std::string(),
                                                      "Authorization: Bearer " + run.key() + "\r\n");
    EXPECT_EQ(200, removed.status);
    EXPECT_FALSE(std::filesystem::exists(link)) << user.log();
    EXPECT_FALSE(std::filesystem::exists(folder + "/.directory"));
    EXPECT_EQ(0, run.stop(SIGTERM)) << run.errors();
}

// An imported account with its inbox but without the services its server
// offers (an import never carries them) is asked of its server at start:
// the discovery finds the package service and the inbox then reads its feed.
TEST_F(DriveStartupTest, AnAccountWithoutServicesIsAskedOfItsServerAndRunsItsInbox) {
    Tavela::Testing::ApiStub stub;
    const std::string base = stub.baseUrl();
    stub.route("GET", "/", 404, "{}");
    stub.route("GET", "/tavela/crateo", 200,
               R"x(<?xml version="1.0"?><xrds:XRDS xmlns:xrds="xri://$xrds" xmlns="xri://$xrd*($v*2.0)"><XRD>)x"
               "<Service><Type>http://schemas.crateo.example/srv/pkgaccess</Type><URI>" +
                   base + "/inbox.atom</URI></Service></XRD></xrds:XRDS>");
    const std::string emptyFeed =
        "<?xml version=\"1.0\"?><feed xmlns=\"http://www.w3.org/2005/Atom\"><title>Inbox</title></feed>";
    stub.route("GET", "/inbox.atom", 200, emptyFeed);
    const std::string file = tmp.path() + "/work.json";
    std::ofstream(file) << R"({"conf":{"version":1,"settings":{},"accounts":[{"name":"Work","host":")" << base
                        << R"(","user":"alice","password_cleartext":"pw","crateo":{"download_dir":")" << tmp.path()
                        << R"(/Inbox","auto_start":true}}]}})";
    {
        DriveProcess import(user);
        ASSERT_TRUE(import.start({"-q", "-f", file}));
        ASSERT_EQ(0, import.exitCode()) << user.log();
    }

    DriveProcess run(user);
    ASSERT_TRUE(run.start({}, {}, false));
    ASSERT_TRUE(run.waitPublished()) << run.errors() << user.log();
    EXPECT_TRUE(tvtest::waitFor([&] { return !stub.requestsTo("/inbox.atom").empty(); }, 60000)) << user.log();
    EXPECT_EQ(0, run.stop(SIGTERM)) << run.errors();
    EXPECT_EQ(1, user.logCount("Retrieving server capabilities for account Work")) << user.log();
    EXPECT_EQ(0, user.logCount("Skipping server capabilities query")) << user.log();
    EXPECT_FALSE(stub.requestsTo("/tavela/crateo").empty());
}

TEST_F(DriveStartupTest, UserRegistrationReportsItsMessageAsInformation) {
    DriveProcess run(user);
    ASSERT_TRUE(run.start({"--register-protocol-user"}));
    EXPECT_EQ(0, run.exitCode()) << run.errors();
    EXPECT_EQ(1, user.logCount("Recorded box (information)")) << user.log();
    EXPECT_EQ(0, user.logCount("ERROR: ")) << user.log();
    // The registration itself landed in the user's registry stand-in.
    EXPECT_TRUE(tvtest::fileExists(tmp.path() + "/registry")) << user.log();
}

TEST_F(DriveStartupTest, UninstallRemovesTheDataFolder) {
    // A first run leaves the folder with its data file behind.
    {
        DriveProcess first(user);
        ASSERT_TRUE(first.start({}));
        ASSERT_TRUE(first.waitPublished()) << first.errors();
        EXPECT_EQ(0, first.stop());
    }
    ASSERT_TRUE(tvtest::fileExists(user.dataFile()));

    DriveProcess uninstall(user);
    ASSERT_TRUE(uninstall.start({"-u"}));
    EXPECT_EQ(0, uninstall.exitCode()) << uninstall.errors();
    EXPECT_FALSE(tvtest::fileExists(user.dataRoot())) << user.log();
}

// A registration step that fails is an error with its reason and where it
// wrote: a file where the user's applications folder goes stops the desktop
// handler, one where the registry's folder goes (TV_REGISTRY_DIR here)
// stops each registry value.
TEST_F(DriveStartupTest, AFailedRegistrationStepIsReportedWithItsReason) {
    struct Case {
        const char* name;
        const char* blocked;  // made a file, below the temporary home
        std::vector<std::string> reasons;
    };
    const std::string registry = "/registry: Not a directory";
    const std::vector<Case> cases{
        {"applications folder",
         "data/applications",
         {"Could not register the desktop handler of drex links in @/data/applications: Not a directory"}},
        {"registry folder",
         "registry",
         {"Could not write the default value of Software\\Classes\\drex in @" + registry,
          "Could not write the value \"URL Protocol\" of Software\\Classes\\drex in @" + registry,
          "Could not write the default value of Software\\Classes\\drex\\shell\\open\\command in @" + registry}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir own{"drive_registration"};
        DriveUser one{own.path()};
        const std::filesystem::path blocked = own.path() + "/" + c.blocked;
        std::filesystem::create_directories(blocked.parent_path());
        std::ofstream(blocked) << "a file where the folder goes";
        DriveProcess run(one);
        ASSERT_TRUE(run.start({"--register-protocol-user"}));
        EXPECT_EQ(1, run.exitCode()) << run.errors();
        for (std::string reason : c.reasons) {
            reason.replace(reason.find('@'), 1, own.path());
            EXPECT_TRUE(contains(run.errors(), reason)) << reason << "\n" << run.errors();
        }
        EXPECT_TRUE(lineWith(one, {"Recorded box (warning): ", "Register protocol for current user failed:"}))
            << one.log();
        EXPECT_EQ(0, one.logCount("Recorded box (information)")) << one.log();
    }
}

// Two installs of the program share the handler's file name: each one's
// removal takes away only a handler that runs its own program.
TEST_F(DriveStartupTest, UnregisteringOneInstallLeavesTheOthersHandler) {
    const std::string kept = drivetest::installedProgram(tmp.path() + "/kept/bin", {});
    const std::string other = drivetest::installedProgram(tmp.path() + "/other/bin", {});
    const std::string entry = tmp.path() + "/data/applications/taveladrive-drex.desktop";
    const std::string defaults = tmp.path() + "/config/mimeapps.list";
    const auto run = [&](const std::string& program, const char* request) {
        DriveProcess one(user);
        one.setProgram(program);
        EXPECT_TRUE(one.start({request, "-q"}));
        return one.exitCode();
    };
    ASSERT_EQ(0, run(kept, "--register-protocol-user")) << user.log();
    ASSERT_TRUE(contains(tvtest::readWhole(entry), "Exec=\"" + kept + "\" --protocol %u"));

    EXPECT_EQ(0, run(other, "--unregister-protocol-user")) << user.log();
    EXPECT_TRUE(contains(tvtest::readWhole(entry), "Exec=\"" + kept + "\" --protocol %u")) << "the handler went";
    EXPECT_TRUE(contains(tvtest::readWhole(defaults), "x-scheme-handler/drex=taveladrive-drex.desktop"));

    EXPECT_EQ(0, run(kept, "--unregister-protocol-user")) << user.log();
    EXPECT_FALSE(tvtest::fileExists(entry));
    EXPECT_FALSE(contains(tvtest::readWhole(defaults), "taveladrive-drex.desktop"));
}

// A data folder that is a link is neither followed nor taken as removed:
// the files it points to stay, and the user is told.
TEST_F(DriveStartupTest, UninstallOfALinkedDataFolderFailsAndFollowsNothing) {
    const std::string elsewhere = tmp.path() + "/elsewhere";
    std::filesystem::create_directories(elsewhere);
    std::ofstream(elsewhere + "/keep.txt") << "not the program's";
    std::filesystem::create_directories(std::filesystem::path(user.dataRoot()).parent_path());
    std::filesystem::create_directory_symlink(elsewhere, user.dataRoot());

    DriveProcess uninstall(user);
    ASSERT_TRUE(uninstall.start({"-u", "-q"}));
    EXPECT_EQ(1, uninstall.exitCode()) << uninstall.errors();
    EXPECT_TRUE(contains(uninstall.errors(),
                         "Could not remove " + user.dataRoot() + ": it is a link, not a folder, and is left as it is"))
        << uninstall.errors();
    EXPECT_TRUE(std::filesystem::is_symlink(user.dataRoot()));
    EXPECT_EQ("not the program's", tvtest::readWhole(elsewhere + "/keep.txt"));
}

// ---- a full start-up ----

TEST_F(DriveStartupTest, StartUpPublishesServesAndEndsCleanlyOnSigterm) {
    DriveProcess run(user);
    // An empty first argument is no option and no error.
    ASSERT_TRUE(run.start({""}));
    ASSERT_TRUE(run.waitPublished()) << run.errors() << user.log();

    const std::string uri = tvtest::readWhole(user.uriPath());
    EXPECT_TRUE(std::regex_match(uri, std::regex("http://127\\.0\\.0\\.1:[0-9]+\\n[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-"
                                                 "[0-9a-f]{4}-[0-9a-f]{12}")))
        << uri;
    EXPECT_EQ(std::to_string(run.pid()), tvtest::readWhole(user.pidPath()).substr(0, std::to_string(run.pid()).size()));

    // Each path has its handler: an unserved path below it answers the
    // handler's JSON, never the server's bare refusal.
    const tvtest::Reply none = run.get("/v9/none/x");
    for (const char* prefix :
         {"/v4/transfers", "/v5/transfers", "/v5/account", "/v5/crateo", "/v5/sync", "/v5/settings", "/v4/windows",
          "/v5/filelocks", "/v5/filesystem", "/v5/core", "/v5/notifications"}) {
        SCOPED_TRACE(prefix);
        const tvtest::Reply reply = run.get(std::string(prefix) + "/no-such-path");
        EXPECT_GT(reply.status, 0);
        EXPECT_NE(none.body, reply.body) << reply.status << " " << reply.body;
    }
    EXPECT_EQ(200, run.get("/v5/core/ping").status);

    // The record store is at its migration level.
    EXPECT_EQ(1, Core::QSimpleDb(QString::fromStdString(user.dataFile())).getMigrationLevel());

    EXPECT_EQ(0, run.stop(SIGTERM)) << run.errors();
    const int down = lineIndex(user, "Shutting down Tavela Didez.");
    EXPECT_GE(down, 0) << user.log();
    EXPECT_GT(lineIndex(user, "Shutdown finished.", down), down) << user.log();
    EXPECT_FALSE(tvtest::fileExists(user.uriPath()));
    EXPECT_FALSE(tvtest::fileExists(user.pidPath()));
    // The environment went to the log without the values of other names.
    EXPECT_TRUE(lineWith(user, {"INFO: ", "XDG_DATA_HOME=" + tmp.path() + "/data"}));
    EXPECT_TRUE(lineWith(user, {"INFO: ", "TV_DATAPROTECT_DIR"}));
    EXPECT_FALSE(contains(user.log(), "TV_DATAPROTECT_DIR=")) << user.log();
}

TEST_F(DriveStartupTest, TakenPubsubNameIsReportedAndTheApiStillServed) {
    // A live server holds the exchange's socket name.
    const std::string folder = user.runtimeFolder();
    mkdir((tmp.path() + "/run").c_str(), 0700);
    mkdir(folder.c_str(), 0700);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = folder + "/TAVELA_DRIVE";
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
    ASSERT_EQ(0, listen(fd, 4));

    DriveProcess run(user);
    ASSERT_TRUE(run.start({}));
    ASSERT_TRUE(run.waitPublished()) << run.errors() << user.log();
    EXPECT_EQ(200, run.get("/v5/core/ping").status);
    EXPECT_TRUE(lineWith(user, {"WARNING: ", "Could not register Pubsub."})) << user.log();
    EXPECT_EQ(0, run.stop());
    close(fd);
}

// The files of a run that was killed name a port that nobody holds, or that
// another program has taken since: either way the start goes on and
// publishes its own address.
TEST_F(DriveStartupTest, StaleLocationFilesOfADeadInstanceAreReplaced) {
    const struct Case {
        const char* name;
        bool foreignListener;  // the API stand-in holds the stale port
    } cases[] = {
        {"nobody listens (port 1)", false},
        {"another program listens there", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir own{"drive_stale"};
        DriveUser one{own.path()};
        std::unique_ptr<Tavela::Testing::ApiStub> foreign;
        if (c.foreignListener) foreign = std::make_unique<Tavela::Testing::ApiStub>();
        const std::string stale = "http://127.0.0.1:" + std::to_string(foreign ? foreign->port() : 1) +
                                  "\n00000000-0000-4000-8000-000000000000";
        std::filesystem::create_directories(one.dataRoot() + "/var/run");
        { std::ofstream(one.uriPath()) << stale; }
        { std::ofstream(one.pidPath()) << "999999"; }

        DriveProcess run(one);
        ASSERT_TRUE(run.start({}));
        ASSERT_TRUE(run.waitPublished()) << run.errors() << one.log();
        EXPECT_NE(stale, tvtest::readWhole(one.uriPath()));
        EXPECT_EQ(200, run.get("/v5/core/ping").status);
        EXPECT_EQ(0, one.logCount("is already running")) << one.log();
        if (foreign) {
            // The other program was asked who it is, and given nothing of
            // the stale file.
            const std::vector<Tavela::Testing::StubRequest> asked = foreign->requests();
            ASSERT_EQ(1u, asked.size());
            EXPECT_EQ("GET", asked[0].method);
            EXPECT_EQ("/v5/core/version", asked[0].path);
            EXPECT_FALSE(asked[0].hasHeader("Authorization"));
            EXPECT_EQ("", asked[0].body);
        }
        EXPECT_EQ(0, run.stop());
    }
}

// ---- a transfer through the local API ----

// From an install tree whose transfer program is the stand-in (every server
// is the tree's remote/ folder): a send naming a file outside its source
// root, as an absolute path or through a link below the root, is refused
// with 406 and no transfer program reads it, while a send of a file below
// the same root (or a link to one) arrives; a receive whose destination
// folder is a link to an outside folder is refused and writes nothing there.
TEST_F(DriveStartupTest, ASendOfAFileOutsideItsRootIsRefusedAndNeverLeaves) {
    namespace fs = std::filesystem;
    const std::string install = tmp.path() + "/install";
    const std::string remote = install + "/remote";
    const std::string root = tmp.path() + "/files/src";
    const std::string root2 = tmp.path() + "/files/dst";
    const std::string outside = tmp.path() + "/files/outside";
    const std::string secret = tmp.path() + "/files/secret.txt";
    fs::create_directories(root + "/sub");
    fs::create_directories(root2);
    fs::create_directories(outside);
    fs::create_directories(remote + "/outbox");
    std::ofstream(root + "/notes.txt") << "notes";
    std::ofstream(secret) << "secret";
    std::ofstream(outside + "/d.txt") << "outside d";
    std::ofstream(outside + "/abs.txt") << "outside abs";
    std::ofstream(remote + "/outbox/r.txt") << "from the server";
    fs::create_symlink(secret, root + "/link.txt");
    fs::create_symlink(outside, root + "/dirlink");
    fs::create_symlink("../../outside", root + "/sub/rellink");
    fs::create_symlink("notes.txt", root + "/inlink.txt");
    fs::create_symlink(outside, root2 + "/sub");
    const std::string program = drivetest::installedProgram(install + "/bin", {});
    fs::create_symlink(TV_TVCP_PROGRAM, install + "/bin/tvcp");
    std::ofstream(install + "/bin/tvcp.scenario") << "[default]\nremote-root " << remote << "\n";

    DriveProcess run(user);
    run.setProgram(program);
    ASSERT_TRUE(run.start({}));
    ASSERT_TRUE(run.waitPublished()) << run.errors() << user.log();
    const auto start = [&](const std::string& direction, const std::string& sourceRoot,
                           const std::string& destinationRoot, const std::string& entry) {
        const std::string body =
            R"({"authorization_key":")" + run.key() + R"(","transfer_specs":[{"transfer_spec":{"direction":")" +
            direction +
            R"(","remote_host":"files.example.test","remote_user":"alice","remote_password":"pw",)"
            R"("source_root":")" +
            sourceRoot + R"(","destination_root":")" + destinationRoot + R"(","paths":[)" + entry +
            R"(]},"tavela_connect_settings":{"app_id":"paths","use_absolute_destination_path":true}}]})";
        return tvtest::httpRequest(run.port(), "POST", "/v5/transfers/start", body);
    };
    const auto send = [&](const std::string& source) {
        return start("send", root, "/inbox", R"({"source":")" + source + R"("})");
    };

    for (const std::string& source : {secret, std::string("link.txt"), root + "/link.txt", std::string("dirlink/d.txt"),
                                      std::string("dirlink"), std::string("sub/rellink/abs.txt")}) {
        SCOPED_TRACE(source);
        const tvtest::Reply refused = send(source);
        EXPECT_EQ(406, refused.status) << refused.body;
        EXPECT_TRUE(contains(refused.body, "Source path not allowed: Path is outside its root")) << refused.body;
    }
    const tvtest::Reply receivedOutside =
        start("receive", "/outbox", root2, R"({"source":"r.txt","destination":"sub/r.txt"})");
    EXPECT_EQ(406, receivedOutside.status) << receivedOutside.body;
    EXPECT_TRUE(contains(receivedOutside.body, "Destination path not allowed: Path is outside its root"))
        << receivedOutside.body;

    // The program does run sends: one below the root arrives, a link whose
    // target stays inside too, and once they have, the refused ones are
    // still nowhere on the server.
    const tvtest::Reply accepted = send("notes.txt");
    EXPECT_EQ(200, accepted.status) << accepted.body;
    const tvtest::Reply linked = send("inlink.txt");
    EXPECT_EQ(200, linked.status) << linked.body;
    EXPECT_TRUE(tvtest::waitFor([&] {
        return tvtest::readWhole(remote + "/inbox/notes.txt") == "notes" &&
               tvtest::readWhole(remote + "/inbox/inlink.txt") == "notes";
    })) << user.log();
    std::vector<std::string> arrived;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(remote))
        if (e.is_regular_file()) arrived.push_back(fs::relative(e.path(), remote).string());
    std::sort(arrived.begin(), arrived.end());
    EXPECT_EQ((std::vector<std::string>{"inbox/inlink.txt", "inbox/notes.txt", "outbox/r.txt"}), arrived);
    std::vector<std::string> outsideFiles;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(outside))
        outsideFiles.push_back(fs::relative(e.path(), outside).string());
    std::sort(outsideFiles.begin(), outsideFiles.end());
    EXPECT_EQ((std::vector<std::string>{"abs.txt", "d.txt"}), outsideFiles);
    EXPECT_EQ(0, run.stop(SIGTERM)) << run.errors();
}

// ---- a second instance ----

class SecondInstanceTest : public DriveStartupTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(first.start({}));
        ASSERT_TRUE(first.waitPublished()) << first.errors() << user.log();
        uri = tvtest::readWhole(user.uriPath());
        pid = tvtest::readWhole(user.pidPath());
    }
    void TearDown() override {
        EXPECT_EQ(0, first.stop());
        EXPECT_FALSE(tvtest::fileExists(user.uriPath()));
    }
    void expectFirstFilesKept() {
        EXPECT_EQ(uri, tvtest::readWhole(user.uriPath()));
        EXPECT_EQ(pid, tvtest::readWhole(user.pidPath()));
        EXPECT_TRUE(first.running());
        EXPECT_EQ(200, first.get("/v5/core/ping").status);
    }

    DriveProcess first{user};
    std::string uri, pid;
};

TEST_F(SecondInstanceTest, FromTheShellExtensionEndsSilently) {
    // The first instance, started with no account, shows its first-run
    // set-up; the second start must add no box of its own.
    tvtest::waitFor([&] { return user.logCount("Recorded box") > 0; }, 10000);
    const int firstBoxes = user.logCount("Recorded box");
    DriveProcess second(user);
    ASSERT_TRUE(second.start({"-s", "-q"}));
    EXPECT_EQ(0, second.exitCode(30000)) << second.errors();
    expectFirstFilesKept();
    EXPECT_EQ(firstBoxes, user.logCount("Recorded box")) << user.log();
    EXPECT_EQ(0, user.logCount("Message received from other Didez instance.")) << user.log();
    EXPECT_EQ(1, user.logCount("Tavela Didez is already running.")) << user.log();
}

TEST_F(SecondInstanceTest, ForwardsItsCommandLineAndTellsTheUser) {
    DriveProcess second(user);
    ASSERT_TRUE(second.start({"--protocol", "drex://host/path"}));
    EXPECT_EQ(0, second.exitCode(30000)) << second.errors();
    EXPECT_EQ(1, user.logCount("Recorded box (information): Tavela Didez is already running.")) << user.log();
    const std::string forwarded = std::string("Message received from other Didez instance. ") + TV_DRIVE_PROGRAM +
                                  " --protocol drex://host/path ";
    EXPECT_TRUE(tvtest::waitFor([&] { return user.logCount(forwarded) == 1; })) << user.log();
    expectFirstFilesKept();
}

// A command line longer than a hand-over message takes: the user is told
// it did not reach the running program, and the exit code says so.
TEST_F(SecondInstanceTest, ACommandLineThatCannotBeHandedOverIsAnError) {
    constexpr size_t kArguments = 9;
    constexpr size_t kArgumentBytes = 120 * 1000;  // below one argument's limit of the system
    static_assert(kArguments * kArgumentBytes > 1 << 20, "longer than one message");
    std::vector<std::string> args{"--protocol"};
    for (size_t i = 0; i < kArguments; ++i) args.push_back("drex://host/" + std::string(kArgumentBytes, 'a'));
    DriveProcess second(user);
    ASSERT_TRUE(second.start(args));
    EXPECT_EQ(1, second.exitCode(30000)) << second.errors();
    EXPECT_TRUE(contains(second.errors(),
                         "Tavela Didez is already running. It could not be handed this command "
                         "line: The message is too long to send."))
        << second.errors();
    EXPECT_EQ(0, user.logCount("Recorded box (information)")) << user.log();
    EXPECT_EQ(1, user.logCount("Recorded box (warning): Tavela Didez is already running. It could not")) << user.log();
    expectFirstFilesKept();
}

TEST_F(SecondInstanceTest, SigtermClosesAnOpenBox) {
    // A real box, offscreen: the second start waits on it.
    DriveProcess second(user);
    ASSERT_TRUE(second.start({"--protocol", "drex://host/x"}, {}, false));
    ASSERT_TRUE(tvtest::waitFor([&] { return user.logCount("Tavela Didez is already running.") == 1; })) << user.log();
    EXPECT_TRUE(second.running());
    // The box is rejected, the start goes on to its end.
    EXPECT_EQ(0, second.stop(SIGTERM)) << second.errors();
    EXPECT_EQ(1, user.logCount("The session asks Tavela Didez to close.")) << user.log();
    EXPECT_TRUE(tvtest::waitFor([&] { return user.logCount("Message received from other Didez instance.") == 1; }))
        << user.log();
    expectFirstFilesKept();
}

TEST_F(SecondInstanceTest, HelpWorksAndStopsNothing) {
    DriveProcess second(user);
    ASSERT_TRUE(second.start({"-h", "-q"}));
    EXPECT_EQ(1, second.exitCode(30000)) << second.errors();
    EXPECT_TRUE(lineWith(user, {"ERROR: ", "Usage: "})) << user.log();
    EXPECT_EQ(0, user.logCount("already running")) << user.log();
    expectFirstFilesKept();
}

TEST_F(SecondInstanceTest, UninstallIsRefusedAndKeepsTheFolder) {
    DriveProcess second(user);
    ASSERT_TRUE(second.start({"-u", "-q"}));
    EXPECT_EQ(1, second.exitCode(30000)) << second.errors();
    EXPECT_TRUE(lineWith(user, {"ERROR: ", "Tavela Didez is already running."})) << user.log();
    EXPECT_EQ(0, user.logCount("Uninstalling application data...")) << user.log();
    EXPECT_TRUE(tvtest::fileExists(user.dataFile()));
    expectFirstFilesKept();
}

}  // namespace
