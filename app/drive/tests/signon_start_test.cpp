// TavelaDrive from an install folder with a signed-on account whose sign-on
// provider is slow: the sign-on library's stand-in beside it waits before
// every answer; the account's server (the API stand-in) answers at once, or
// holds every answer until the test lets them go. The program's local API
// answers at every moment of the start, while the account's check waits on
// the server and the provider; and so with several accounts of three host
// types while the provider and every server hold their answers.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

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

// The local API asked and each answer timed, within the bound of the whole
// watch.
struct PingWatch {
    using Clock = std::chrono::steady_clock;
    explicit PingWatch(const DriveProcess& program) : run(program) {}

    void ping() {
        const auto asked = Clock::now();
        const tvtest::Reply reply = run.get("/v5/core/ping");
        const long took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count();
        slowest = std::max(slowest, took);
        EXPECT_EQ(200, reply.status);
        ++answered;
    }
    bool watching() const { return Clock::now() - start < std::chrono::milliseconds(kWatchBoundMs); }

    const DriveProcess& run;
    const Clock::time_point start = Clock::now();
    long slowest = 0;
    int answered = 0;
};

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
    PingWatch watch(run);
    auto ping = [&] { watch.ping(); };
    auto watching = [&] { return watch.watching(); };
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
    EXPECT_GT(watch.answered, 1);
    EXPECT_LT(watch.slowest, kAnswerBoundMs) << "the slowest answer took " << watch.slowest << " ms\n" << user.log();
    EXPECT_EQ(0, run.stop(SIGTERM)) << run.errors();
}

const StartCase kStartCases[] = {
    {"TheServerAnswersAtOnce", false, "s1"},
    {"TheServerHoldsItsAnswersAtFirst", true, "s1"},
    {"TheProviderRefusesTheRefresh", false, "fail"},
};

INSTANTIATE_TEST_SUITE_P(SlowProvider, SignOnStartTest, ::testing::ValuesIn(kStartCases),
                         [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

// Several signed-on accounts of three host types, every token expired; the
// sign-on provider and every account's server hold each call until the test
// lets it go, as a provider and servers answering long after the start
// would: while anything is held the local API is asked again and again, then
// what is held is let go and what comes next is held again, until every
// account's verification has found its node API. A main thread waiting on
// a held call would answer only once the test let it go, which comes after
// the pings, or once the stand-ins' own bound ran out, which they record.
class SignOnStartOfSeveralTest : public ::testing::Test {
protected:
    struct Signed {
        const char* id;
        int hostType;
        const char* nodePath;  // where the server's node API lies
    };
    // The stand-in keeps a token only for "exists": that account's user is
    // looked up too.
    static constexpr Signed kAccounts[] = {{"exists", 6, "/node_api"}, {"files", 2, "/node"}, {"exchange", 1, "/node"}};
    // Pings while something is held, once it was asked.
    static constexpr int kAskedWhileHeld = 3;

    TempDir tmp{"signon_start_several"};
    DriveUser user{tmp.path()};
    std::string install = tmp.path() + "/install";
    Tavela::Testing::ApiStub servers[3];

    // The lines of the provider stand-in's record starting so.
    int recorded(const std::string& start) const {
        int count = 0;
        std::ifstream in(install + "/bin/logonview.calls");
        for (std::string line; std::getline(in, line);)
            if (line.rfind(start, 0) == 0) ++count;
        return count;
    }
    // The node API of the account's server: its document, its information
    // and an empty storage root, every answer held.
    void serveNode(Tavela::Testing::ApiStub& server, const Signed& account) {
        const std::string node = account.nodePath;
        const std::string document = node == "/node_api" ? node : "/";
        const std::vector<std::pair<std::string, std::string>> json = {{"Content-Type", "application/json"}};
        auto held = [&](const std::string& body) {
            Tavela::Testing::StubAnswer answer;
            answer.hold = true;
            answer.body = body;
            answer.headers = json;
            return std::vector<Tavela::Testing::StubAnswer>{answer};
        };
        server.route("GET", document,
                     held(R"({"application": "node", "apis": [{"name": "node", "version": "2", "url": ")" +
                          server.baseUrl() + node + R"("}]})"));
        server.route("GET", node + "/info", held(R"({"application": "node"})"));
        server.route("POST", node + "/files/browse", held(R"({"self": {"path": "/"}, "items": []})"));
        server.holdUnrouted();
    }
};

TEST_F(SignOnStartOfSeveralTest, TheLocalApiAnswersAtEveryMomentWhileTheProviderAndEveryServerHold) {
    const std::string program = drivetest::installedProgram(install + "/bin", {{TV_LOGONVIEW_LIB, "liblogonview.so"}});
    {
        DriveProcess first(user);
        first.setProgram(program);
        ASSERT_TRUE(first.start({}));
        ASSERT_TRUE(first.waitPublished()) << first.errors() << user.log();
        ASSERT_EQ(0, first.stop(SIGTERM)) << first.errors();
    }
    ASSERT_EQ(std::size(kAccounts), std::size(servers));
    for (size_t i = 0; i < std::size(kAccounts); ++i) {
        serveNode(servers[i], kAccounts[i]);
        const std::string id = kAccounts[i].id;
        const std::string account = R"({"id": ")" + id + R"(", "name": "Slow )" + id + R"(", "host": ")" +
                                    servers[i].baseUrl() + R"(", "authentication_type": "OAUTH", "sso_host_type": )" +
                                    std::to_string(kAccounts[i].hostType) + "}";
        ASSERT_EQ("", drivetest::onDataFile(user, "insert into account values('" + id + "', '" + account + "')"));
    }
    const std::string hold = install + "/bin/logonview.hold";
    int generation = 0;
    std::ofstream(hold) << generation << "\n";

    DriveProcess run(user);
    run.setProgram(program);
    // Windows are shown (offscreen), so the accounts' verifications run.
    ASSERT_TRUE(run.start({}, {}, false));
    ASSERT_TRUE(run.waitPublished(kWatchBoundMs)) << run.errors() << user.log();

    PingWatch watch(run);
    auto ping = [&] { watch.ping(); };
    auto watching = [&] { return watch.watching(); };
    auto serverRequests = [&] {
        size_t count = 0;
        for (auto& server : servers) count += server.requests().size();
        return count;
    };
    // Settled: every account's verification found its node API.
    auto settled = [&] { return user.logCount("INFO: Node found") == int(std::size(kAccounts)); };

    int providerLetGo = 0;
    size_t serversLetGo = 0;
    int stages = 0;
    while (!settled() && watching()) {
        ping();
        const int providerHeld = recorded("RefreshTokenExternal held") + recorded("GetAuthenticatedUserName held");
        if (providerHeld > providerLetGo) {
            for (int i = 0; i < kAskedWhileHeld; ++i) ping();
            providerLetGo = providerHeld;
            std::ofstream(hold) << ++generation << "\n";
            ++stages;
        }
        const size_t asked = serverRequests();
        if (asked > serversLetGo) {
            for (int i = 0; i < kAskedWhileHeld; ++i) ping();
            serversLetGo = asked;
            for (auto& server : servers) server.release();
            for (auto& server : servers) server.holdAgain();
            ++stages;
        }
    }
    EXPECT_TRUE(settled()) << user.log();
    std::filesystem::remove(hold);
    for (auto& server : servers) server.release();
    for (int i = 0; i < kAskedWhileHeld; ++i) ping();

    // Each account's refresh and user lookup were held, and its server's
    // node API was asked.
    for (size_t i = 0; i < std::size(kAccounts); ++i) {
        const std::string id = kAccounts[i].id;
        EXPECT_EQ(1, recorded("RefreshTokenExternal held id=" + id)) << id;
        EXPECT_EQ(id == "exists" ? 1 : 0, recorded("GetAuthenticatedUserName held id=" + id)) << id;
        EXPECT_FALSE(servers[i].requestsTo(std::string(kAccounts[i].nodePath) + "/info").empty()) << id;
    }
    EXPECT_EQ(0, recorded("RefreshTokenExternal held too long"));
    EXPECT_EQ(0, recorded("GetAuthenticatedUserName held too long"));
    EXPECT_GE(stages, 2 * int(std::size(kAccounts)));
    EXPECT_LT(watch.slowest, kAnswerBoundMs) << "the slowest answer took " << watch.slowest << " ms\n" << user.log();
    EXPECT_EQ(0, run.stop(SIGTERM)) << run.errors();
}

}  // namespace
