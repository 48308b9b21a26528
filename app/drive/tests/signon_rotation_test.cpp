// TavelaDrive from an install tree with the built sign-on library, a
// signed-on account (a Shares2 one) whose stored token has expired, and a
// provider that rotates refresh tokens (a grant makes the old refresh token
// worthless the moment it arrives). Another process using the same library,
// token store and account, as the file manager extension's host does, is
// refreshing as the program starts: its grant is on its way back (the
// provider holds the answer) while the program's start check wants the
// token. The check waits for that refresh and takes its token; the account
// is never marked as having no token.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "DataFileQuery.h"
#include "DriveProcess.h"
#include "IdpStub.h"
#include "TempDir.h"

namespace {

using drivetest::DriveProcess;
using drivetest::DriveUser;

const char kAccountId[] = "s1";
const char kNoToken[] = "has empty authentication token";
const char kNoTokenLogged[] = "authentication token is empty";
// What the check logs once it has found the account's services.
const char kServicesFound[] = "LOG INFO: Node found";
// Bounds the waits, so a broken start cannot hang the test.
constexpr int kBoundMs = 60000;

// Whether a process waits for an flock on the file of that inode, as
// /proc/locks lists it: a blocked request is shown under its holder with
// "->" before it, its process id and "major:minor:inode".
bool waitsForLock(int pid, ino_t inode) {
    std::ifstream locks("/proc/locks");
    const std::string ownInode = ":" + std::to_string(inode);
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string number, arrow, kind, advisory, mode, holder, file;
        fields >> number >> arrow >> kind >> advisory >> mode >> holder >> file;
        if (arrow != "->" || kind != "FLOCK" || holder != std::to_string(pid)) continue;
        if (file.size() > ownInode.size() &&
            file.compare(file.size() - ownInode.size(), ownInode.size(), ownInode) == 0)
            return true;
    }
    return false;
}

// The requests of the program's check that carried the bearer token.
int bearerRequests(Tavela::Testing::ApiStub& stub, const std::string& token) {
    int n = 0;
    for (const auto& r : stub.requests())
        if (r.header("Authorization") == "Bearer " + token) ++n;
    return n;
}

TEST(SignOnRotationTest, AnotherProcessRefreshingAsTheProgramStartsLeavesTheAccountSignedOn) {
    TempDir tmp{"signon_rotation"};
    DriveUser user{tmp.path()};
    const std::filesystem::path bin = tmp.file("install/bin");
    const std::string program = drivetest::installedProgram(bin, drivetest::signOnLibraries());
    // The provider is the account's server too.
    Tavela::Testing::IdpStub idp(false);
    idp.rotatingRefresh("/oauth2/token", "r0", true);
    const std::string server = idp.stub().baseUrl();
    // The server takes the token the other process's grant gave out.
    const std::vector<std::pair<std::string, std::string>> json = {{"Content-Type", "application/json"}};
    const std::string caps =
        R"({"application": "node", "version": "caps", "apis": [{"name": "node", "version": "2", "url": ")" + server +
        R"(/node"}]})";
    for (const char* path : {"/", "/node_api"}) idp.stub().route("GET", path, 200, caps, json);
    idp.stub().route("GET", "/node/info", 200, R"({"version": "4.1", "application": "shares2"})", json);
    idp.user("/node_api/current_user", "a1", R"({"email": "ann@shares2.test"})");
    {
        DriveProcess first(user);
        first.setProgram(program);
        ASSERT_TRUE(first.start({}));
        ASSERT_TRUE(first.waitPublished()) << first.errors() << user.log();
        ASSERT_EQ(0, first.stop(SIGTERM)) << first.errors();
    }
    // The account as an earlier run left it, its services found; only its
    // token has expired since.
    const std::string account = std::string(R"({"id": ")") + kAccountId + R"(", "name": "Rotating", "host": ")" +
                                server + R"(", "authentication_type": "OAUTH", "sso_host_type": 6, "node_services": )" +
                                caps + "}";
    ASSERT_EQ("", drivetest::onDataFile(
                      user, std::string("insert into account values('") + kAccountId + "', '" + account + "')"));
    // The token an earlier sign-in stored, long expired.
    {
        tvtest::ChildProcess seed;
        ASSERT_TRUE(seed.start({TV_SSO_CALLER, "save", user.dataFile(), kAccountId, server + "/", "6",
                                R"({"access_token":"a0","expires_in":3600,"refresh_token":"r0"})", "1000"},
                               user.environment(), tmp.file("seed.stderr")));
        ASSERT_EQ(0, tvtest::ChildProcess::exitCode(seed.wait())) << tvtest::readWhole(tmp.file("seed.stderr"));
    }
    // The other process's refresh reaches the provider, which rotates the
    // refresh token and holds its answer.
    tvtest::ChildProcess other;
    ASSERT_TRUE(other.start({TV_SSO_CALLER, "refresh", (bin / "liblogonview.so").string(), user.dataFile(), kAccountId},
                            user.environment(), tmp.file("other.stderr")));
    ASSERT_TRUE(tvtest::waitFor([&] { return idp.stub().requestsTo("/oauth2/token").size() == 1; }, kBoundMs))
        << tvtest::readWhole(tmp.file("other.stderr"));

    DriveProcess run(user);
    run.setProgram(program);
    // Windows are shown (offscreen), so the account's verification runs.
    ASSERT_TRUE(run.start({}, {}, false));
    ASSERT_TRUE(run.waitPublished(kBoundMs)) << run.errors() << user.log();
    // The program's check asks for the token while the other refresh is
    // out: it waits for the store's refresh lock (or, wrongly, goes on
    // without it and fails).
    // The other process made the lock file beside the store; a library that
    // takes no lock has none.
    struct stat lock {};
    const bool locking = ::stat((user.dataRoot() + "/var/taveladrive-sso.data.lock").c_str(), &lock) == 0;
    EXPECT_TRUE(locking);
    bool waitedForLock = false;
    tvtest::waitFor(
        [&] {
            waitedForLock = locking && waitsForLock(run.pid(), lock.st_ino);
            return waitedForLock || user.logCount(kNoTokenLogged) > 0;
        },
        kBoundMs);
    EXPECT_TRUE(waitedForLock) << user.log();
    idp.stub().release();
    EXPECT_EQ("a1", other.readLine(kBoundMs / 1000));
    EXPECT_EQ(0, tvtest::ChildProcess::exitCode(other.wait())) << tvtest::readWhole(tmp.file("other.stderr"));

    // The check goes on with the token the other process stored, and finds
    // the account's services.
    EXPECT_TRUE(tvtest::waitFor([&] { return user.logCount(kServicesFound) > 0 || user.logCount(kNoTokenLogged) > 0; },
                                kBoundMs))
        << user.log();
    EXPECT_EQ(1, user.logCount(kServicesFound)) << user.log();
    EXPECT_GT(bearerRequests(idp.stub(), "a1"), 0);
    EXPECT_EQ(0, user.logCount(kNoTokenLogged)) << user.log();
    EXPECT_EQ(0, user.logCount(kNoToken)) << user.log();
    EXPECT_EQ(0, bearerRequests(idp.stub(), "a0"));
    // One grant in all: the program asked the provider for none of its own.
    EXPECT_EQ(1u, idp.stub().requestsTo("/oauth2/token").size());
    EXPECT_EQ(0, run.stop(SIGTERM)) << run.errors();
    // The account as the program left it: its services found, no error.
    const std::string saved =
        drivetest::onDataFile(user, std::string("select data from account where id='") + kAccountId + "'");
    EXPECT_NE(std::string::npos, saved.find(R"("error_message" : "")")) << saved;
    EXPECT_NE(std::string::npos, saved.find(R"("application" : "shares2")")) << saved;
}

}  // namespace
