// A package inbox through its server's outages and a re-import of its
// account, with the program from an install tree (the tvcp stand-in beside
// it) run as child processes in a temporary user's folders, its account
// imported with -q -f and its server the API stand-in, stopped and started
// again on the same port. Runs that must ask the server show their dialogs
// for real (offscreen); the others record their boxes.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "ApiStub.h"
#include "DataFileQuery.h"
#include "DriveProcess.h"
#include "PackageFeed.h"
#include "TempDir.h"

namespace {

namespace fs = std::filesystem;
using drivetest::DriveProcess;
using drivetest::DriveUser;
using drivetest::feedOf;
using drivetest::onDataFile;

constexpr int kBoundMs = 60000;

class InboxOutageTest : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path bin = tmp.file("install/bin");
        program = drivetest::installedProgram(bin, {});
        fs::create_symlink(TV_TVCP_PROGRAM, bin / "tvcp");
        std::ofstream(tmp.file("install/bin/tvcp.scenario")) << "[default]\nremote-root " << tmp.file("remote") << "\n";
        const std::string base = stub.baseUrl();
        stub.route("GET", "/", 404, "{}");
        stub.route("GET", "/tavela/crateo", 200,
                   R"x(<?xml version="1.0"?><xrds:XRDS xmlns:xrds="xri://$xrds" xmlns="xri://$xrd*($v*2.0)"><XRD>)x"
                   "<Service><Type>http://schemas.crateo.example/srv/pkgaccess</Type><URI>" +
                       base +
                       "/inbox.atom</URI></Service><Service><Type>http://schemas.crateo.example/srv/issue-token"
                       "</Type><URI>" +
                       base + "/issue-token</URI></Service></XRD></xrds:XRDS>");
        stub.route("POST", "/issue-token", 200, "pkg-token");
        stub.route("GET", "/inbox.atom?page=2", 200, feedOf({}));
        package("w1", "one.txt", "one");
        package("w2", "two.txt", "two");
        stub.route("GET", "/inbox.atom", 200, feedOf({{"w1", 1, "Wpkg one"}, {"w2", 2, "Wpkg two"}}));
        writeImport(std::string());
    }

    // The import file: one account "Work" on the stand-in with its inbox
    // (automatic start into Inbox/), and the sync section when given.
    void writeImport(const std::string& sync) {
        std::ofstream(importFile) << R"({"conf":{"version":1,"settings":{},"accounts":[{"name":"Work","host":")"
                                  << stub.baseUrl() << R"(","user":"alice","password_cleartext":"pw",)"
                                  << R"("crateo":{"download_dir":")" << inboxDir() << R"(","auto_start":true})"
                                  << (sync.empty() ? std::string() : "," + sync) << "}]}}";
    }
    void package(const std::string& id, const std::string& name, const std::string& bytes) {
        fs::create_directories(tmp.file("remote/pkgs/" + id));
        std::ofstream(tmp.file("remote/pkgs/" + id + "/" + name)) << bytes;
    }
    int importOnce() {
        DriveProcess run(user);
        run.setProgram(program);
        if (!run.start({"-q", "-f", importFile})) return -2;
        return run.exitCode();
    }
    // A run that shows its dialogs (offscreen) when asked to.
    bool start(DriveProcess& run, bool dialogs) {
        run.setProgram(program);
        return run.start({}, {}, !dialogs) && run.waitPublished();
    }
    std::string inboxDir() const { return tmp.file("Inbox"); }
    std::set<std::string> received() const {
        std::set<std::string> names;
        std::error_code e;
        for (const auto& entry : fs::directory_iterator(inboxDir(), e)) {
            // The file manager's folder settings are no package.
            const std::string name = entry.path().filename().string();
            if (name.front() != '.') names.insert(name);
        }
        return names;
    }
    std::string finishedDownloads() const {
        return onDataFile(user, "select count(*) from transfer where json_extract(data, '$.state') = 'finished'");
    }
    std::string inbox(const std::string& path) const {
        return onDataFile(user, "select json_extract(data, '$." + path + "') from crateo_inbox");
    }
    std::string account(const std::string& path) const {
        return onDataFile(user, "select json_extract(data, '$." + path + "') from account");
    }
    // A first start with the server up: the account is discovered and both
    // packages downloaded and recorded. A run that shows its dialogs may
    // still hold one open (its question about invalid accounts, say), so it
    // is ended as a crash would end it: what it stored is what counts.
    void downloadBoth() {
        DriveProcess run(user);
        ASSERT_TRUE(start(run, true)) << run.errors() << user.log();
        ASSERT_TRUE(tvtest::waitFor(
            [this] { return finishedDownloads() == "2" && inbox("packages_downloaded") == R"(["w1","w2"])"; },
            kBoundMs))
            << user.log();
        run.stop(SIGKILL);
    }

    TempDir tmp{"drive_inbox_outage"};
    DriveUser user{tmp.path()};
    Tavela::Testing::ApiStub stub;
    std::string program;
    const std::string importFile = tmp.file("work.json");
};

// The server down at a start: the inbox's check fails and the account, in
// error, is asked of its server, which cannot be reached. Nothing the
// account and its inbox had is taken from them; with the server back the
// inbox goes on from its record.
TEST_F(InboxOutageTest, AStartWithTheServerDownKeepsTheInboxAndItsRecord) {
    ASSERT_EQ(0, importOnce()) << user.log();
    downloadBoth();
    const std::string services = account("crateo_services");
    const int queried = user.logCount("Retrieving server capabilities for account Work (");
    stub.down();
    {
        // This run's inbox fails on the server; the account ends it in error.
        DriveProcess run(user);
        ASSERT_TRUE(start(run, false)) << run.errors() << user.log();
        ASSERT_TRUE(tvtest::waitFor([this] { return user.logCount("Inbox task Work failed") > 0; }, kBoundMs))
            << user.log();
        run.stop(SIGKILL);
    }
    {
        // The account in error is asked of its server, which is still down.
        DriveProcess run(user);
        ASSERT_TRUE(start(run, true)) << run.errors() << user.log();
        ASSERT_TRUE(tvtest::waitFor(
            [this] { return user.logCount("Error: ") > 0 && user.logCount("No services discovered") > 0; }, kBoundMs))
            << user.log();
        EXPECT_LT(queried, user.logCount("Retrieving server capabilities for account Work (")) << user.log();
        EXPECT_EQ(services, account("crateo_services"));
        EXPECT_EQ(R"(["w1","w2"])", inbox("packages_downloaded"));
        EXPECT_EQ("2", inbox("sequence_id"));
        EXPECT_EQ(inboxDir(), inbox("download_dir"));
        run.stop(SIGKILL);
    }
    stub.up();
    package("w3", "three.txt", "three");
    stub.route("GET", "/inbox.atom", 200,
               feedOf({{"w1", 1, "Wpkg one"}, {"w2", 2, "Wpkg two"}, {"w3", 3, "Wpkg three"}}));
    DriveProcess again(user);
    ASSERT_TRUE(start(again, true)) << again.errors() << user.log();
    ASSERT_TRUE(tvtest::waitFor([this] { return finishedDownloads() == "3"; }, kBoundMs)) << user.log();
    again.stop(SIGKILL);
    EXPECT_EQ((std::set<std::string>{"Wpkg one", "Wpkg two", "Wpkg three"}), received());
}

// The first discovery of an imported account fails with the server down;
// once the server is back, the next start discovers it as a first one would
// and its inbox downloads.
TEST_F(InboxOutageTest, AFailedFirstDiscoveryIsMadeGoodByTheNextStart) {
    stub.down();
    ASSERT_EQ(0, importOnce()) << user.log();
    {
        DriveProcess run(user);
        ASSERT_TRUE(start(run, true)) << run.errors() << user.log();
        ASSERT_TRUE(tvtest::waitFor([this] { return user.logCount("No services discovered") > 0; }, kBoundMs))
            << user.log();
        run.stop(SIGKILL);
    }
    stub.up();
    DriveProcess again(user);
    ASSERT_TRUE(start(again, true)) << again.errors() << user.log();
    EXPECT_TRUE(tvtest::waitFor([this] { return finishedDownloads() == "2"; }, kBoundMs)) << user.log();
    again.stop(SIGKILL);
    EXPECT_EQ((std::set<std::string>{"Wpkg one", "Wpkg two"}), received());
}

// An account imported with a sync section (its remote folders as a
// hand-written file names them) and its inbox: the selection is read, and
// the account, whose package service the import cannot know, is asked of
// its server, so its inbox downloads.
TEST_F(InboxOutageTest, AnAccountImportedWithSyncAndInboxIsAskedOfItsServer) {
    writeImport(R"("sync":{"localdir":")" + tmp.file("Sync") +
                R"(","remote_selection":[{"path":"/docs"}],"auto_start":true})");
    ASSERT_EQ(0, importOnce()) << user.log();
    EXPECT_EQ(0, user.logCount("Failed to parse RemoteSelection")) << user.log();
    EXPECT_EQ("/docs", onDataFile(user, "select json_extract(data, '$.remote_selection[0].remotedir') from sync"));

    DriveProcess run(user);
    ASSERT_TRUE(start(run, true)) << run.errors() << user.log();
    EXPECT_TRUE(tvtest::waitFor([this] { return finishedDownloads() == "2"; }, kBoundMs)) << user.log();
    run.stop(SIGKILL);
    EXPECT_EQ(1, user.logCount("Retrieving server capabilities for account Work (")) << user.log();
}

// The same file imported again replaces the account by one of the same name
// on the same server: its inbox keeps what it has downloaded, so the next
// start downloads nothing again.
TEST_F(InboxOutageTest, AReImportKeepsWhatTheInboxHasDownloaded) {
    ASSERT_EQ(0, importOnce()) << user.log();
    downloadBoth();
    const std::string before = account("id");
    ASSERT_EQ(0, importOnce()) << user.log();
    ASSERT_NE(before, account("id"));
    EXPECT_EQ(account("id"), inbox("account_id"));
    EXPECT_EQ(R"(["w1","w2"])", inbox("packages_downloaded"));
    EXPECT_EQ("2", inbox("sequence_id"));

    const int nothingNew = user.logCount("No new packages found for account");
    DriveProcess run(user);
    ASSERT_TRUE(start(run, true)) << run.errors() << user.log();
    ASSERT_TRUE(tvtest::waitFor(
        [&] { return user.logCount("No new packages found for account") > nothingNew || finishedDownloads() != "2"; },
        kBoundMs))
        << user.log();
    run.stop(SIGKILL);
    EXPECT_EQ("2", finishedDownloads());
    EXPECT_EQ((std::set<std::string>{"Wpkg one", "Wpkg two"}), received());
}

// Accounts of one name in one file replace each other in turn, and each
// replacement is logged on a line of its own.
TEST_F(InboxOutageTest, EachReplacementOfAnImportIsLogged) {
    std::string accounts;
    for (int i = 0; i < 3; ++i)
        accounts += std::string(i ? "," : "") + R"({"name":"Dup","host":"https://d)" + std::to_string(i) +
                    R"(.example.test","user":"u","password_cleartext":"pw"})";
    std::ofstream(importFile) << R"({"conf":{"version":1,"settings":{},"accounts":[)" << accounts << "]}}";
    ASSERT_EQ(0, importOnce()) << user.log();
    EXPECT_EQ(2, user.logCount("Replacing existing account with the same name: Dup")) << user.log();
    EXPECT_EQ("https://d2.example.test", account("host"));
}

// Titles longer than a file name may be: each folder is cut to 255 bytes
// between characters, a taken name gets its number within the limit, and
// each package is recorded once downloaded.
TEST_F(InboxOutageTest, APackageTitleTooLongForAFileNameGetsAFolderCutToTheLimit) {
    std::string accented;
    for (int i = 0; i < 130; ++i) accented += "\xc3\xa9";
    const std::string cutTitle(255, 'T');
    fs::create_directories(tmp.file("Inbox/" + cutTitle));
    stub.route("GET", "/inbox.atom", 200, feedOf({{"w1", 1, std::string(300, 'T')}, {"w2", 2, accented}}));
    ASSERT_EQ(0, importOnce()) << user.log();
    DriveProcess run(user);
    ASSERT_TRUE(start(run, true)) << run.errors() << user.log();
    EXPECT_TRUE(tvtest::waitFor(
        [this] { return finishedDownloads() == "2" && inbox("packages_downloaded") == R"(["w1","w2"])"; }, kBoundMs))
        << user.log();
    run.stop(SIGKILL);
    EXPECT_EQ((std::set<std::string>{cutTitle, std::string(251, 'T') + " (2)", accented.substr(0, 254)}), received());
    EXPECT_TRUE(tvtest::fileExists(tmp.file("Inbox/" + std::string(251, 'T') + " (2)/one.txt")));
}

// A package whose download fails is not recorded as downloaded: the next
// start resumes its download, and it is recorded once that has finished.
TEST_F(InboxOutageTest, APackageIsRecordedOnlyOnceItsDownloadHasFinished) {
    std::ofstream(tmp.file("install/bin/tvcp.scenario"))
        << "[default]\nremote-root " << tmp.file("remote") << "\nerror-after-files 0 50\n";
    stub.route("GET", "/inbox.atom", 200, feedOf({{"w1", 1, "Wpkg one"}}));
    ASSERT_EQ(0, importOnce()) << user.log();
    const std::string failed = "select count(*) from transfer where json_extract(data, '$.state') = 'failed'";
    {
        DriveProcess run(user);
        ASSERT_TRUE(start(run, true)) << run.errors() << user.log();
        ASSERT_TRUE(tvtest::waitFor([&] { return onDataFile(user, failed) == "1"; }, kBoundMs)) << user.log();
        EXPECT_NE(R"(["w1"])", inbox("packages_downloaded"));
        EXPECT_NE("1", inbox("sequence_id"));
        run.stop(SIGKILL);
    }
    EXPECT_NE(R"(["w1"])", inbox("packages_downloaded"));
    std::ofstream(tmp.file("install/bin/tvcp.scenario")) << "[default]\nremote-root " << tmp.file("remote") << "\n";
    DriveProcess again(user);
    ASSERT_TRUE(start(again, true)) << again.errors() << user.log();
    EXPECT_TRUE(tvtest::waitFor(
        [this] { return finishedDownloads() == "1" && inbox("packages_downloaded") == R"(["w1"])"; }, kBoundMs))
        << user.log();
    again.stop(SIGKILL);
    // The failed download was resumed, not joined by a second one.
    EXPECT_EQ("1", onDataFile(user, "select count(*) from transfer"));
    EXPECT_EQ((std::set<std::string>{"Wpkg one"}), received());
}

// The inbox's road with the server refusing at each step (the feed, the
// package's token, the transfer) and with twin titles: a package is
// recorded only when its download finished, and no package's folder takes
// another's.
struct InboxRoad {
    const char* name;
    std::vector<std::tuple<std::string, int, std::string>> feed;
    std::string refusedRoute;  // answered 500 ("" none)
    std::string tvcp;          // extra scenario lines of the transfer
    std::string settledLog;    // a log line that shows the run is over ("" two finished downloads)
    std::string recorded;      // "packages_downloaded" at the end
    std::set<std::string> received;
    // The account is removed once the inbox has settled: what it downloaded stays.
    bool removeAccount = false;
};

void PrintTo(const InboxRoad& road, std::ostream* out) { *out << road.name; }

class InboxRoads : public InboxOutageTest, public ::testing::WithParamInterface<InboxRoad> {};

TEST_P(InboxRoads, RecordsOnlyWhatFinishedAndKeepsEveryPackageApart) {
    const InboxRoad& road = GetParam();
    stub.route("GET", "/inbox.atom", 200, feedOf(road.feed));
    if (!road.refusedRoute.empty())
        stub.route(road.refusedRoute == "/issue-token" ? "POST" : "GET", road.refusedRoute, 500, "{}");
    std::ofstream(tmp.file("install/bin/tvcp.scenario")) << "[default]\nremote-root " << tmp.file("remote") << "\n"
                                                         << road.tvcp;
    ASSERT_EQ(0, importOnce()) << user.log();
    DriveProcess run(user);
    ASSERT_TRUE(start(run, true)) << run.errors() << user.log();
    EXPECT_TRUE(tvtest::waitFor(
        [&] { return road.settledLog.empty() ? finishedDownloads() == "2" : user.logCount(road.settledLog) > 0; },
        kBoundMs))
        << user.log();
    EXPECT_TRUE(tvtest::waitFor([&] { return inbox("packages_downloaded") == road.recorded; }, kBoundMs))
        << inbox("packages_downloaded");
    if (road.removeAccount) {
        const tvtest::Reply removed = tvtest::httpRequest(run.port(), "DELETE", "/v5/account/" + account("id"), "",
                                                          "Authorization: Bearer " + run.key() + "\r\n");
        EXPECT_EQ(200, removed.status) << removed.body;
        EXPECT_TRUE(tvtest::waitFor([&] { return account("id").empty() && inbox("account_id").empty(); }, kBoundMs))
            << user.log();
    }
    run.stop(SIGKILL);
    if (!road.removeAccount) {
        EXPECT_EQ(road.recorded, inbox("packages_downloaded"));
    }
    EXPECT_EQ(road.received, received());
    if (road.received.count("Same (2)")) {
        EXPECT_EQ("one", tvtest::readWhole(tmp.file("Inbox/Same/one.txt")));
        EXPECT_EQ("two", tvtest::readWhole(tmp.file("Inbox/Same (2)/two.txt")));
    }
}

const InboxRoad kInboxRoads[] = {
    {"TwinTitles", {{"w1", 1, "Same"}, {"w2", 2, "Same"}}, "", "", "", R"(["w1","w2"])", {"Same", "Same (2)"}},
    {"TwinTitlesOfARemovedAccount",
     {{"w1", 1, "Same"}, {"w2", 2, "Same"}},
     "",
     "",
     "",
     R"(["w1","w2"])",
     {"Same", "Same (2)"},
     true},
    {"FeedPageRefused", {{"w1", 1, "Wpkg one"}}, "/inbox.atom?page=2", "", "Inbox task Work failed", "[]", {}},
    {"TokenRefused", {{"w1", 1, "Wpkg one"}}, "/issue-token", "", "TRANSFER FAILED", "[]", {}},
    {"TransferFailed", {{"w1", 1, "Wpkg one"}}, "", "error-after-files 0 50\n", "TRANSFER FAILED", "[]", {"Wpkg one"}},
};

INSTANTIATE_TEST_SUITE_P(Roads, InboxRoads, ::testing::ValuesIn(kInboxRoads),
                         [](const ::testing::TestParamInfo<InboxRoad>& info) { return std::string(info.param.name); });

}  // namespace
