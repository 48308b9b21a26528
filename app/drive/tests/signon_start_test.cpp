// TavelaDrive from an install folder with a signed-on account whose sign-on
// provider is slow: the sign-on library's stand-in beside it waits before
// every answer; the account's server (the API stand-in) answers at once, or
// holds every answer until the test lets them go. The program's local API
// answers at every moment of the start, while the account's check waits on
// the server and the provider.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "ApiStub.h"
#include "DataFileQuery.h"
#include "DriveProcess.h"
#include "TempDir.h"

namespace {

using drivetest::DriveProcess;
using drivetest::DriveUser;

// How long each export of the library's stand-in waits: a provider far
// slower than any answer of the local API may take.
constexpr int kProviderDelayMs = 20000;
// The slowest answer of the local API taken; a main thread held by the
// provider answers only after kProviderDelayMs.
constexpr long kAnswerBoundMs = kProviderDelayMs / 4;
// How often the local API is asked while the server holds its answers.
constexpr int kAskedWhileHeld = 5;
// Bounds the whole watch, so a broken start cannot hang the test.
constexpr long kWatchBoundMs = 6 * kProviderDelayMs;

struct StartCase {
    const char* name;
    bool serverHolds;  // every answer of the account's server held at first
    // The account's id; the stand-in refuses the refresh of "fail" (after its
    // wait), so the verification offers a new sign-in.
    const char* accountId;
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class SignOnStartTest : public ::testing::TestWithParam<StartCase> {
protected:
    TempDir tmp{"signon_start"};
    DriveUser user{tmp.path()};
    std::string install = tmp.path() + "/install";
    std::string program;
    Tavela::Testing::ApiStub server;
};

TEST_P(SignOnStartTest, TheLocalApiAnswersWhileASignedOnAccountsCheckWaitsOnTheProvider) {
    program = drivetest::installedProgram(install + "/bin", {{TV_LOGONVIEW_LIB, "liblogonview.so"}});
    if (GetParam().serverHolds) {
        Tavela::Testing::StubAnswer held;
        held.hold = true;
        for (const char* path : {"/", "/node_api/info", "/node_api/current_user", "/api/v1/self"})
            server.route("GET", path, {held});
    }
    {
        DriveProcess first(user);
        first.setProgram(program);
        ASSERT_TRUE(first.start({}));
        ASSERT_TRUE(first.waitPublished()) << first.errors() << user.log();
        ASSERT_EQ(0, first.stop(SIGTERM)) << first.errors();
    }
    const std::string id = GetParam().accountId;
    const std::string account = R"({"id": ")" + id + R"(", "name": "Slow", "host": ")" + server.baseUrl() +
                                R"(", "authentication_type": "OAUTH", "sso_host_type": 6})";
    ASSERT_EQ("", drivetest::onDataFile(user, "insert into account values('" + id + "', '" + account + "')"));
    std::ofstream(install + "/bin/logonview.delay") << kProviderDelayMs << "\n";

    DriveProcess run(user);
    run.setProgram(program);
    // Windows are shown (offscreen), so the account's verification runs.
    ASSERT_TRUE(run.start({}, {}, false));
    ASSERT_TRUE(run.waitPublished(kWatchBoundMs)) << run.errors() << user.log();
    // Asked again and again until the check has its token, each answer
    // timed.
    const std::string calls = install + "/bin/logonview.calls";
    auto refreshed = [&] {
        std::ifstream in(calls);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("RefreshTokenExternal id=" + id, 0) == 0) return true;
        return false;
    };
    using Clock = std::chrono::steady_clock;
    const auto watchStart = Clock::now();
    long slowest = 0;
    int answered = 0;
    auto ping = [&] {
        const auto asked = Clock::now();
        const tvtest::Reply reply = run.get("/v5/core/ping");
        const long took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count();
        slowest = std::max(slowest, took);
        EXPECT_EQ(200, reply.status);
        ++answered;
    };
    auto watching = [&] { return Clock::now() - watchStart < std::chrono::milliseconds(kWatchBoundMs); };
    if (GetParam().serverHolds) {
        // Asked while the server holds what the program asked of it.
        while (server.requests().empty() && watching()) ping();
        EXPECT_FALSE(server.requests().empty()) << user.log();
        for (int i = 0; i < kAskedWhileHeld; ++i) ping();
        server.release();
    }
    while (!refreshed() && watching()) ping();
    if (id == "fail") {
        // Asked until the verification has offered a new sign-in.
        const char* offered = "Please click 'Next' to re-authenticate the account: 'Slow'.";
        while (user.logCount(offered) == 0 && watching()) ping();
        EXPECT_EQ(1, user.logCount(offered)) << user.log();
    }
    EXPECT_TRUE(refreshed()) << user.log();
    EXPECT_GT(answered, 1);
    EXPECT_LT(slowest, kAnswerBoundMs) << "the slowest answer took " << slowest << " ms\n" << user.log();
    EXPECT_EQ(0, run.stop(SIGTERM)) << run.errors();
}

const StartCase kStartCases[] = {
    {"TheServerAnswersAtOnce", false, "s1"},
    {"TheServerHoldsItsAnswersAtFirst", true, "s1"},
    {"TheProviderRefusesTheRefresh", false, "fail"},
};

INSTANTIATE_TEST_SUITE_P(SlowProvider, SignOnStartTest, ::testing::ValuesIn(kStartCases),
                         [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

}  // namespace
