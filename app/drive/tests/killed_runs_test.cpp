// TavelaDrive killed where a crash or a kill -9 could stop it, then started
// again, as child processes in a temporary user's folders: the program
// itself, and the program with a kill hook (killed_drive.cpp) that stops it
// at a chosen signal of its managers. What the restarted program finds on
// disk and answers is what the user keeps.
#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <QDateTime>

#include "ApiStub.h"
#include "DriveProcess.h"
#include "PackageFeed.h"
#include "TempDir.h"

namespace {

using drivetest::DriveProcess;
using drivetest::DriveUser;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Every row's first column of the statement on the file.
std::vector<std::string> column(const std::string& file, const std::string& statement) {
    sqlite3* db = nullptr;
    std::vector<std::string> values;
    EXPECT_EQ(SQLITE_OK, sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr)) << file;
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, statement.c_str(), -1, &st, nullptr)) << sqlite3_errmsg(db);
    while (st && sqlite3_step(st) == SQLITE_ROW)
        values.emplace_back(sqlite3_column_text(st, 0) ? reinterpret_cast<const char*>(sqlite3_column_text(st, 0))
                                                       : "");
    sqlite3_finalize(st);
    sqlite3_close(db);
    return values;
}

// One run of the program to its end (with killAt: of the hooked program,
// set to kill itself there); its exit code, -1 when killed.
int runToEnd(const DriveUser& user, const std::vector<std::string>& args, const std::string& killAt = std::string()) {
    DriveProcess run(user);
    std::vector<std::string> env;
    if (!killAt.empty()) {
        run.setProgram(TV_KILLED_DRIVE_PROGRAM);
        env.push_back("TAVELA_TEST_KILL_AT=" + killAt);
    }
    EXPECT_TRUE(run.start(args, env));
    return run.exitCode();
}

// A request of the local API with the run's key.
tvtest::Reply call(const DriveProcess& run, const std::string& method, const std::string& path,
                   const std::string& body = std::string()) {
    return tvtest::httpRequest(run.port(), method, path, body, "Authorization: Bearer " + run.key() + "\r\n");
}

// An import file of `count` accounts "Acct 0" ... with their passwords.
std::string accountsFile(int count) {
    std::string accounts;
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        accounts += std::string(i ? "," : "") + R"({"name":"Acct )" + n + R"(","host":"https://h)" + n +
                    R"(.example.com","user":"u","password_cleartext":"PW)" + n + R"("})";
    }
    return R"({"conf":{"version":1,"settings":{},"accounts":[)" + accounts + "]}}";
}

// The same import run again replaces every account by name. A kill on the
// way (before an account gives way, after it went, after its successor came)
// leaves every account on disk, old or new, each with its password entry,
// and the restarted program lists them all.
TEST(KilledRunsTest, AReImportKilledOnTheWayKeepsEveryAccount) {
    constexpr int kAccounts = 6;
    const struct {
        const char* name;
        std::string killAt;
    } cases[] = {
        {"as the third old account is about to go", "accounts.beforeRemove 3"},
        {"when the third old account has gone", "accounts.removed 3"},
        // The start-up's load announces the six stored ones first.
        {"when the third new account has come", "accounts.added 9"},
        // Every new one in, the replaced ones' secrets not yet gone.
        {"when the last new account has come", "accounts.added 12"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir own{"drive_killed_import"};
        DriveUser each{own.path()};
        const std::string file = own.path() + "/many.json";
        std::ofstream(file) << accountsFile(kAccounts);
        ASSERT_EQ(0, runToEnd(each, {"-q", "-f", file})) << each.log();
        EXPECT_EQ(-1, runToEnd(each, {"-q", "-f", file}, c.killAt)) << "not killed\n" << each.log();
        EXPECT_EQ(1, each.logCount("Replacing existing account with the same name: Acct 2")) << each.log();

        const std::vector<std::string> names =
            column(each.dataFile(), "select json_extract(data, '$.name') from account order by 1");
        std::vector<std::string> expected;
        for (int i = 0; i < kAccounts; ++i) expected.push_back("Acct " + std::to_string(i));
        EXPECT_EQ(expected, names);
        const std::vector<std::string> secrets =
            column(own.path() + "/data/Tavela/logindata.db", "select Id from tvkeychain");
        const std::set<std::string> held(secrets.begin(), secrets.end());
        for (const std::string& id : column(each.dataFile(), "select id from account"))
            EXPECT_TRUE(held.count("account_" + id + "_password")) << id;

        DriveProcess again(each);
        ASSERT_TRUE(again.start({}));
        ASSERT_TRUE(again.waitPublished()) << again.errors() << each.log();
        const tvtest::Reply listed = call(again, "GET", "/v5/account");
        EXPECT_EQ(200, listed.status);
        for (const std::string& name : expected) EXPECT_TRUE(contains(listed.body, '"' + name + '"')) << name;
        EXPECT_EQ(0, again.stop(SIGTERM));
        EXPECT_EQ(0, each.logCount("Password is empty")) << each.log();
    }
}

// The number of write transactions the SQLite file has committed: its
// header's change counter (a big-endian word at byte 24).
unsigned long commitsOf(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    unsigned char header[28] = {};
    in.read(reinterpret_cast<char*>(header), sizeof header);
    EXPECT_TRUE(in) << file;
    return (static_cast<unsigned long>(header[24]) << 24) | (static_cast<unsigned long>(header[25]) << 16) |
           (static_cast<unsigned long>(header[26]) << 8) | header[27];
}

// Every account of a re-import is replaced by one of the same name: the
// password store is written about as often as by the first import (once
// per account, and once for all the secrets that go), and it ends up
// holding the secrets of the accounts there are, no others.
TEST(KilledRunsTest, AReImportWritesThePasswordStoreAsOftenAsTheFirstImport) {
    constexpr int kAccounts = 20;
    TempDir own{"drive_reimport_commits"};
    DriveUser user{own.path()};
    const std::string file = own.path() + "/many.json";
    const std::string store = own.path() + "/data/Tavela/logindata.db";
    std::ofstream(file) << accountsFile(kAccounts);
    ASSERT_EQ(0, runToEnd(user, {"-q", "-f", file})) << user.log();
    const unsigned long first = commitsOf(store);
    ASSERT_EQ(0, runToEnd(user, {"-q", "-f", file})) << user.log();
    const unsigned long again = commitsOf(store) - first;
    EXPECT_LE(again, first + 1) << "first import " << first << ", re-import " << again;

    std::set<std::string> expected;
    for (const std::string& id : column(user.dataFile(), "select id from account"))
        expected.insert("account_" + id + "_password");
    EXPECT_EQ(static_cast<size_t>(kAccounts), expected.size());
    const std::vector<std::string> secrets = column(store, "select Id from tvkeychain");
    EXPECT_EQ(expected, std::set<std::string>(secrets.begin(), secrets.end()));
    EXPECT_EQ(secrets.size(), expected.size());
}

}  // namespace

namespace {

// A package-exchange account with its inbox ("Work"), imported by a run
// of the program.
class WorkAccountTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::ofstream(file)
            << R"({"conf":{"version":1,"settings":{},"accounts":[{"name":"Work","host":"https://files.example.test",)"
               R"("user":"alice","password_cleartext":"pw","crateo":{"download_dir":")"
            << own.path() << R"(/Inbox"}}]}})";
        ASSERT_EQ(0, runToEnd(user, {"-q", "-f", file})) << user.log();
        ids = column(user.dataFile(), "select id from account");
        ASSERT_EQ(1u, ids.size());
        ASSERT_EQ(ids, column(user.dataFile(), "select json_extract(data, '$.account_id') from crateo_inbox"));
    }

    TempDir own{"drive_killed_work"};
    DriveUser user{own.path()};
    const std::string file = own.path() + "/work.json";
    std::vector<std::string> ids;  // the account's, as imported
};

// Imported again: the old account's inbox row goes with the old account, so
// a program killed right after the replacement finds no inbox row of an
// account that is gone.
TEST_F(WorkAccountTest, AReplacedAccountsInboxRowGoesWithIt) {
    // Killed as the new account comes, once the old one has gone (the load
    // announces the stored one first).
    EXPECT_EQ(-1, runToEnd(user, {"-q", "-f", file}, "accounts.added 2")) << user.log();
    const std::vector<std::string> after = column(user.dataFile(), "select id from account");
    ASSERT_EQ(1u, after.size());
    EXPECT_NE(ids, after);
    EXPECT_TRUE(column(user.dataFile(),
                       "select id from crateo_inbox where json_extract(data, '$.account_id') = '" + ids.front() + "'")
                    .empty());

    DriveProcess again(user);
    ASSERT_TRUE(again.start({}));
    ASSERT_TRUE(again.waitPublished()) << again.errors() << user.log();
    EXPECT_EQ(0, again.stop(SIGTERM));
    EXPECT_EQ(0, user.logCount("Could not find account " + ids.front())) << user.log();
}

// The local API's removal of the account deletes its inbox row at once: a
// kill right after it leaves none.
TEST_F(WorkAccountTest, ARemovedAccountsInboxRowIsGoneAtOnce) {
    DriveProcess run(user);
    ASSERT_TRUE(run.start({}));
    ASSERT_TRUE(run.waitPublished()) << run.errors() << user.log();
    EXPECT_EQ(200, call(run, "DELETE", "/v5/account/" + ids.front()).status);
    EXPECT_EQ(200, call(run, "DELETE", "/v5/account/" + ids.front()).status);  // nothing left: the same answer
    run.stop(SIGKILL);
    EXPECT_TRUE(column(user.dataFile(), "select id from account").empty());
    EXPECT_TRUE(column(user.dataFile(), "select id from crateo_inbox").empty());
}

}  // namespace

namespace {

namespace fs = std::filesystem;

using drivetest::feedOf;

// The program from an install tree with the tvcp stand-in, one
// package-exchange account on the API stand-in and its inbox, running with
// automatic download into Inbox/.
class KilledInboxTest : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path bin = tmp.file("install/bin");
        program = drivetest::installedProgram(bin, {});
        fs::create_symlink(TV_TVCP_PROGRAM, bin / "tvcp");
        scenario(std::string());
        stub.route("GET", "/inbox.atom?page=2", 200, feedOf({}));
        stub.route("POST", "/issue-token", 200, "pkg-token");

        // The data file made by a first run, then the account and its inbox
        // as an earlier version left them (the password still in the row).
        {
            DriveProcess first(user);
            first.setProgram(program);
            ASSERT_TRUE(first.start({}));
            ASSERT_TRUE(first.waitPublished()) << first.errors() << user.log();
            ASSERT_EQ(0, first.stop(SIGTERM));
        }
        const std::string base = stub.baseUrl();
        const std::string account =
            R"({"id":"acc1","name":"Exchange","host":")" + base +
            R"(","user":"alice","password":"pw-alice","authentication_type":"BASIC","crateo_services":{)"
            R"("http://schemas.crateo.example/srv/pkgaccess":")" +
            base + R"(/inbox.atom","http://schemas.crateo.example/srv/issue-token":")" + base + R"(/issue-token"}})";
        const std::string inbox = R"({"id":"inb1","account_id":"acc1","name":"Exchange Inbox","download_dir":")" +
                                  inboxDir() +
                                  R"(","auto_start":true,"state":"running","check_interval_seconds":3600,)"
                                  R"("start_from":0)" +
                                  inboxOptions() + "}";
        execute("insert into account values ('acc1', '" + account + "')");
        execute("create table if not exists crateo_inbox (id varchar primary key not null, data varchar)");
        execute("insert into crateo_inbox values ('inb1', '" + inbox + "')");
    }

    // More of the inbox's stored options, each after a comma.
    virtual std::string inboxOptions() const { return std::string(); }
    std::string inboxDir() const { return tmp.file("Inbox"); }
    void scenario(const std::string& more) {
        std::ofstream(tmp.file("install/bin/tvcp.scenario")) << "[default]\nremote-root " << tmp.file("remote") << "\n"
                                                             << more;
    }
    void package(const std::string& id, const std::string& name, const std::string& bytes) {
        fs::create_directories(tmp.file("remote/pkgs/" + id));
        std::ofstream(tmp.file("remote/pkgs/" + id + "/" + name)) << bytes;
    }
    void execute(const std::string& statement) {
        sqlite3* db = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_open(user.dataFile().c_str(), &db));
        char* error = nullptr;
        EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &error)) << (error ? error : "");
        sqlite3_free(error);
        sqlite3_close(db);
    }
    bool start(DriveProcess& run) {
        run.setProgram(program);
        return run.start({}) && run.waitPublished();
    }
    // The folders of the inbox, by name.
    std::set<std::string> received() const {
        std::set<std::string> names;
        std::error_code e;
        for (const auto& entry : fs::directory_iterator(inboxDir(), e)) names.insert(entry.path().filename().string());
        return names;
    }
    // The states of the stored downloads.
    std::vector<std::string> downloadStates() const {
        return column(user.dataFile(), "select json_extract(data, '$.state') from transfer");
    }
    static constexpr const char* kNothingNew = "No new packages found for account acc1";

    TempDir tmp{"drive_killed_inbox"};
    DriveUser user{tmp.path()};
    Tavela::Testing::ApiStub stub;
    std::string program;
};

// Both packages downloaded, then a kill -9: the restarted program finds
// both recorded and downloads neither again.
TEST_F(KilledInboxTest, PackagesDownloadedBeforeAKillAreNotDownloadedAgain) {
    package("k1", "invoice.txt", "invoice");
    package("k2", "contract.txt", "contract");
    stub.route("GET", "/inbox.atom", 200, feedOf({{"k1", 1, "Invoice"}, {"k2", 2, "Contract"}}));
    {
        DriveProcess run(user);
        ASSERT_TRUE(start(run)) << run.errors() << user.log();
        ASSERT_TRUE(tvtest::waitFor(
            [this] {
                return downloadStates() == std::vector<std::string>{"finished", "finished"};
            },
            60000))
            << user.log();
        run.stop(SIGKILL);
    }
    EXPECT_TRUE(fs::exists(inboxDir() + "/Invoice/invoice.txt"));
    const int checksBefore = user.logCount(kNothingNew);

    DriveProcess again(user);
    ASSERT_TRUE(start(again)) << again.errors() << user.log();
    // Its first check has found nothing new, or has added a download again.
    ASSERT_TRUE(tvtest::waitFor(
        [&] { return user.logCount(kNothingNew) > checksBefore || downloadStates().size() > 2; }, 60000))
        << user.log();
    EXPECT_EQ(2u, downloadStates().size());
    EXPECT_EQ(0, again.stop(SIGTERM));
    EXPECT_EQ((std::set<std::string>{"Contract", "Invoice"}), received());
}

// A kill in the middle of a package: the restarted program resumes that
// download into the same folder and adds the package no second time.
TEST_F(KilledInboxTest, APackageKilledHalfWayIsResumedNotAddedAgain) {
    package("k3", "big.bin", std::string(4096, 'b'));
    stub.route("GET", "/inbox.atom", 200, feedOf({{"k3", 3, "Big one"}}));
    // The copy stalls after its first chunk, until the program is killed.
    scenario("chunk-size 1024\nstats-delay-ms 600000\n");
    {
        DriveProcess run(user);
        ASSERT_TRUE(start(run)) << run.errors() << user.log();
        // The transfer program writes under a partial name until the file is whole.
        ASSERT_TRUE(tvtest::waitFor([this] { return fs::exists(inboxDir() + "/Big one/big.bin.tvcp-partial"); }, 60000))
            << user.log();
        run.stop(SIGKILL);
    }
    scenario(std::string());
    const int checksBefore = user.logCount(kNothingNew);

    DriveProcess again(user);
    ASSERT_TRUE(start(again)) << again.errors() << user.log();
    ASSERT_TRUE(tvtest::waitFor(
        [&] {
            const std::vector<std::string> states = downloadStates();
            return (user.logCount(kNothingNew) > checksBefore && states == std::vector<std::string>{"finished"}) ||
                   states.size() > 1;
        },
        60000))
        << user.log();
    EXPECT_EQ(1u, downloadStates().size());
    EXPECT_EQ(0, again.stop(SIGTERM));
    EXPECT_EQ((std::set<std::string>{"Big one"}), received());
    EXPECT_EQ(4096u, fs::file_size(inboxDir() + "/Big one/big.bin"));
}

// The inbox gives each package a folder of its own, named when its download
// starts.
class KilledSeparateFoldersTest : public KilledInboxTest {
protected:
    std::string inboxOptions() const override { return R"(,"separate_package_folders":true)"; }
};

// Killed once the download has chosen its folder and its transfer program is
// on its way, before the program reports anything: the restarted program
// resumes into that folder, and no second folder appears.
TEST_F(KilledSeparateFoldersTest, AKillAfterTheFolderWasChosenResumesIntoIt) {
    package("k4", "memo.txt", "memo");
    stub.route("GET", "/inbox.atom", 200, feedOf({{"k4", 4, "Msg 1"}}));
    {
        // The hooked program from the install tree, beside the tvcp stand-in.
        const fs::path hooked = tmp.file("install/bin/killed_drive");
        fs::copy_file(TV_KILLED_DRIVE_PROGRAM, hooked);
        DriveProcess run(user);
        run.setProgram(hooked.string());
        ASSERT_TRUE(run.start({}, {"TAVELA_TEST_KILL_AT=transfers.hasStarted 1"}));
        EXPECT_EQ(-1, run.exitCode()) << "not killed\n" << user.log();
    }
    ASSERT_EQ((std::set<std::string>{"Msg 1"}), received()) << user.log();

    DriveProcess again(user);
    ASSERT_TRUE(start(again)) << again.errors() << user.log();
    ASSERT_TRUE(tvtest::waitFor([this] { return downloadStates() == std::vector<std::string>{"finished"}; }, 60000))
        << user.log();
    // What is on disk is what counts; a quit's own way out is not the point.
    again.stop(SIGKILL);
    EXPECT_EQ((std::set<std::string>{"Msg 1"}), received());
    EXPECT_TRUE(fs::exists(inboxDir() + "/Msg 1/memo.txt")) << user.log();
}

}  // namespace
