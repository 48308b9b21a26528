// TavelaDrive killed where a crash or a kill -9 could stop it, then started
// again, as child processes in a temporary user's folders: the program
// itself, and the program with a kill hook (killed_drive.cpp) that stops it
// at a chosen signal of its managers. What the restarted program finds on
// disk and answers is what the user keeps.
#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "DriveProcess.h"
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

}  // namespace

namespace {

// A package-exchange account with its inbox, imported again: the old
// account's inbox row goes with the old account, so a program killed right
// after the replacement finds no inbox row of an account that is gone.
TEST(KilledRunsTest, AReplacedAccountsInboxRowGoesWithIt) {
    TempDir own{"drive_killed_inbox"};
    DriveUser user{own.path()};
    const std::string file = own.path() + "/work.json";
    std::ofstream(file)
        << R"({"conf":{"version":1,"settings":{},"accounts":[{"name":"Work","host":"https://files.example.test",)"
           R"("user":"alice","password_cleartext":"pw","crateo":{"download_dir":")"
        << own.path() << R"(/Inbox"}}]}})";
    ASSERT_EQ(0, runToEnd(user, {"-q", "-f", file})) << user.log();
    const std::vector<std::string> before = column(user.dataFile(), "select id from account");
    ASSERT_EQ(1u, before.size());
    ASSERT_EQ(before, column(user.dataFile(), "select json_extract(data, '$.account_id') from crateo_inbox"));

    // Killed as the new account comes, once the old one has gone (the load
    // announces the stored one first).
    EXPECT_EQ(-1, runToEnd(user, {"-q", "-f", file}, "accounts.added 2")) << user.log();
    const std::vector<std::string> after = column(user.dataFile(), "select id from account");
    ASSERT_EQ(1u, after.size());
    EXPECT_NE(before, after);
    EXPECT_TRUE(column(user.dataFile(), "select id from crateo_inbox where json_extract(data, '$.account_id') = '" +
                                            before.front() + "'")
                    .empty());

    DriveProcess again(user);
    ASSERT_TRUE(again.start({}));
    ASSERT_TRUE(again.waitPublished()) << again.errors() << user.log();
    EXPECT_EQ(0, again.stop(SIGTERM));
    EXPECT_EQ(0, user.logCount("Could not find account " + before.front())) << user.log();
}

// The local API's removal of such an account deletes its inbox row at once:
// a kill right after it leaves none.
TEST(KilledRunsTest, ARemovedAccountsInboxRowIsGoneAtOnce) {
    TempDir own{"drive_killed_delete"};
    DriveUser user{own.path()};
    const std::string file = own.path() + "/work.json";
    std::ofstream(file)
        << R"({"conf":{"version":1,"settings":{},"accounts":[{"name":"Work","host":"https://files.example.test",)"
           R"("user":"alice","password_cleartext":"pw","crateo":{"download_dir":")"
        << own.path() << R"(/Inbox"}}]}})";
    ASSERT_EQ(0, runToEnd(user, {"-q", "-f", file})) << user.log();
    const std::vector<std::string> ids = column(user.dataFile(), "select id from account");
    ASSERT_EQ(1u, ids.size());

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
