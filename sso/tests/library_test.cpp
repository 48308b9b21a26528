// The built liblogonview.so through dlopen, as its callers load it: the
// exported names and their ordinal table, the records at the header's
// offsets, the short exports, the once-per-process log set-up, a refresh on
// the wire with the "-sso" log read back, and a host whose own HTTP services
// stay its own. Each test loads a fresh copy, so no state carries over.
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "ApiStub.h"
#include "HttpClient.h"
#include "IdpStub.h"
#include "ServiceContainer.h"
#include "sso_library.h"
#include "sso_records.h"
#include "sso_test_support.h"

namespace {

using Tavela::Testing::ApiStub;

const std::vector<std::pair<std::string, int>> kExports = {
    {"RefreshTokenExternal", 6},    {"GetTokenExternal", 7},          {"DeleteTokenExternal", 8},
    {"AccountExistsExternal", 9},   {"GetAssertionExternal", 10},     {"IsTokenExpiredExternal", 11},
    {"GetTokenFromDbExternal", 12}, {"GetAuthenticatedUserName", 13}, {"RenameAccountExternal", 14},
    {"DllCanUnloadNow", 15},        {"DllGetClassObject", 16},        {"DllInstall", 17},
    {"DllRegisterServer", 18},      {"DllUnregisterServer", 19},
};

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Records {
    explicit Records(const std::string& account, const std::string& db) : account(account), db(db) {
        in.accountId = this->account.c_str();
        in.tokenDbPath = this->db.c_str();
        out.buffer = buffer;
        out.capacity = sizeof buffer;
        out.errorText = error;
        out.errorTextCapacity = sizeof error;
        out.resultLength = 4242;
        std::memset(buffer, 'x', sizeof buffer);
        std::memset(error, 0, sizeof error);
    }
    Records(const Records&) = delete;
    Records& operator=(const Records&) = delete;

    std::string account, db, log;
    SsoInputRecord in{};
    SsoOutputRecord out{};
    char buffer[2048];
    char error[2024];
};

class LibraryTest : public ssotest::StoreFixture {
protected:
    void SetUp() override { ASSERT_TRUE(lib.loaded()) << dlerror(); }
    std::vector<std::string> logFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(tmp().path()))
            if (entry.path().filename().string().find(".log") != std::string::npos)
                names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    ssotest::Library lib{TV_SSO_LIBRARY, tmp().path()};
};

TEST_F(LibraryTest, OnlyTheFourteenEntryPointsAreExported) {
    FILE* nm = popen(("nm -D --defined-only " + std::string(TV_SSO_LIBRARY)).c_str(), "r");
    ASSERT_NE(nm, nullptr);
    std::set<std::string> names;
    char line[512];
    while (fgets(line, sizeof line, nm)) {
        std::istringstream fields(line);
        std::string address, type, name;
        fields >> address >> type >> name;
        if (!name.empty()) names.insert(name);
    }
    ASSERT_EQ(pclose(nm), 0);
    std::set<std::string> expected;
    for (const auto& e : kExports) expected.insert(e.first);
    EXPECT_EQ(names, expected);
    for (const auto& e : kExports) EXPECT_NE(lib.get<void*>(e.first.c_str()), nullptr) << e.first;

    // The ordinal table, for callers that bind by number.
    const std::string def = fileText(TV_SSO_DEF_FILE);
    for (const auto& e : kExports) {
        std::istringstream lines(def);
        std::string text;
        bool found = false;
        while (std::getline(lines, text)) {
            std::istringstream fields(text);
            std::string name, ordinal;
            fields >> name >> ordinal;
            if (name == e.first) {
                found = true;
                EXPECT_EQ(ordinal, "@" + std::to_string(e.second)) << name;
            }
        }
        EXPECT_TRUE(found) << e.first;
    }
}

TEST_F(LibraryTest, RecordsCrossAtTheHeadersOffsetsAndBadHostTypesAreRefused) {
    // The output record as raw bytes, fields placed at the header's offsets
    // by hand: the library must read and write exactly there.
    alignas(8) unsigned char raw[sizeof(SsoOutputRecord)];
    std::memset(raw, 0xEE, sizeof raw);
    char buffer[64];
    char error[64] = {};
    std::memset(buffer, 'x', sizeof buffer);
    char* bufferPtr = buffer;
    char* errorPtr = error;
    const uint32_t capacity = sizeof buffer, errorCapacity = sizeof error, resultLength = 4242;
    const int32_t code = 0;
    std::memcpy(raw + offsetof(SsoOutputRecord, buffer), &bufferPtr, sizeof bufferPtr);
    std::memcpy(raw + offsetof(SsoOutputRecord, capacity), &capacity, 4);
    std::memcpy(raw + offsetof(SsoOutputRecord, resultLength), &resultLength, 4);
    std::memcpy(raw + offsetof(SsoOutputRecord, errorCode), &code, 4);
    std::memcpy(raw + offsetof(SsoOutputRecord, errorText), &errorPtr, sizeof errorPtr);
    std::memcpy(raw + offsetof(SsoOutputRecord, errorTextCapacity), &errorCapacity, 4);

    const std::string db = callerDb();
    for (int32_t hostType : {0, 5, 7}) {
        SCOPED_TRACE(hostType);
        SsoInputRecord in{};
        in.accountId = "acc";
        in.tokenDbPath = db.c_str();
        in.hostType = hostType;
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(lib.record(SSO_EXPORT_GET_TOKEN)(&in, reinterpret_cast<SsoOutputRecord*>(raw)), 0);
        int32_t written = 0;
        uint32_t length = 0;
        std::memcpy(&written, raw + offsetof(SsoOutputRecord, errorCode), 4);
        std::memcpy(&length, raw + offsetof(SsoOutputRecord, resultLength), 4);
        EXPECT_EQ(written, 22);
        EXPECT_EQ(length, 4242u);
        EXPECT_STREQ(error, "Not supported host type.");
        EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, '\0'));
    }
}

TEST_F(LibraryTest, ShortExportsOfAnUnknownAccountAndNoLogFile) {
    const std::string db = callerDb();
    EXPECT_EQ(lib.get<SsoQueryExport>(SSO_EXPORT_TOKEN_EXPIRED)("nobody", db.c_str()), 1);
    EXPECT_EQ(lib.get<SsoQueryExport>(SSO_EXPORT_ACCOUNT_EXISTS)("nobody", db.c_str()), 0);
    char buffer[16];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(lib.get<SsoTokenFromDbExport>(SSO_EXPORT_TOKEN_FROM_DB)("nobody", db.c_str(), buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
    lib.get<SsoDeleteExport>(SSO_EXPORT_DELETE_TOKEN)("nobody", db.c_str());
    lib.get<SsoRenameExport>(SSO_EXPORT_RENAME_ACCOUNT)("nobody", "else", db.c_str());
    EXPECT_EQ(lib.get<SsoQueryExport>(SSO_EXPORT_ACCOUNT_EXISTS)("else", db.c_str()), 0);
    // NULL texts and a name without an extension answer as "no record".
    EXPECT_EQ(lib.get<SsoQueryExport>(SSO_EXPORT_TOKEN_EXPIRED)(nullptr, db.c_str()), 1);
    EXPECT_EQ(lib.get<SsoQueryExport>(SSO_EXPORT_ACCOUNT_EXISTS)("nobody", tmp().file("store").c_str()), 0);
    EXPECT_EQ(logFiles(), std::vector<std::string>{});

    // A stored token is found by all three.
    ASSERT_EQ(save("acc", "https://s", 2, "{\"access_token\":\"a\"}", 4102444800), 0);
    EXPECT_EQ(lib.get<SsoQueryExport>(SSO_EXPORT_TOKEN_EXPIRED)("acc", db.c_str()), 0);
    EXPECT_EQ(lib.get<SsoQueryExport>(SSO_EXPORT_ACCOUNT_EXISTS)("acc", db.c_str()), 1);
    EXPECT_EQ(lib.get<SsoTokenFromDbExport>(SSO_EXPORT_TOKEN_FROM_DB)("acc", db.c_str(), buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");  // 20 bytes do not fit into 16
    char large[64];
    lib.get<SsoTokenFromDbExport>(SSO_EXPORT_TOKEN_FROM_DB)("acc", db.c_str(), large, sizeof large);
    EXPECT_STREQ(large, "{\"access_token\":\"a\"}");
    EXPECT_EQ(logFiles(), std::vector<std::string>{});
}

TEST_F(LibraryTest, OnlyTheFirstLogPathGetsASsoLog) {
    const std::string first = tmp().file("app-1.log"), second = tmp().file("other.log");
    for (const char* path : {static_cast<const char*>(nullptr), first.c_str(), second.c_str()}) {
        Records call("acc", callerDb());
        call.in.logPath = path;
        call.in.logLevel = 1;
        EXPECT_EQ(lib.record(SSO_EXPORT_REFRESH_TOKEN)(&call.in, &call.out), 0);
        EXPECT_EQ(call.out.errorCode, 31);
        EXPECT_STREQ(call.error, "Empty token to refresh.");
        if (!path) {
            EXPECT_EQ(logFiles(), std::vector<std::string>{});
        }
    }
    const auto files = logFiles();
    ASSERT_FALSE(files.empty());
    for (const auto& name : files) EXPECT_EQ(name.rfind("app-1", 0), 0u) << name;
    EXPECT_NE(std::find(files.begin(), files.end(), "app-1-sso.log"), files.end());
    EXPECT_NE(fileText(tmp().file("app-1-sso.log")).find("Empty token to refresh."), std::string::npos);
}

TEST_F(LibraryTest, FailuresComeBackAsCodesNeverAsExceptions) {
    // A token database name without an extension: the library has no name
    // for its own file.
    Records noExtension("acc", tmp().file("store"));
    EXPECT_EQ(lib.record(SSO_EXPORT_REFRESH_TOKEN)(&noExtension.in, &noExtension.out), 0);
    EXPECT_EQ(noExtension.out.errorCode, 31);
    // Required texts missing.
    Records noAccount("acc", callerDb());
    noAccount.in.accountId = nullptr;
    EXPECT_EQ(lib.record(SSO_EXPORT_REFRESH_TOKEN)(&noAccount.in, &noAccount.out), 0);
    EXPECT_EQ(noAccount.out.errorCode, 22);
    // No application object in this process, so no window: the assertion
    // fails at once, and resultLength is left alone.
    Records assertion("acc", callerDb());
    EXPECT_EQ(lib.record(SSO_EXPORT_GET_ASSERTION)(&assertion.in, &assertion.out), 0);
    EXPECT_EQ(assertion.out.errorCode, 31);
    EXPECT_STREQ(assertion.error, "Could not create the sign-in window.");
    EXPECT_EQ(assertion.out.resultLength, 4242u);
    // A corrupt token database.
    std::ofstream(storeFile()) << std::string(4096, 'z');
    Records corrupt("acc", callerDb());
    EXPECT_EQ(lib.record(SSO_EXPORT_REFRESH_TOKEN)(&corrupt.in, &corrupt.out), 0);
    EXPECT_EQ(corrupt.out.errorCode, 31);
}

TEST_F(LibraryTest, ComponentEntryPoints) {
    EXPECT_EQ(lib.get<int32_t (*)()>("DllCanUnloadNow")(), 0);
    void* object = &object;
    EXPECT_EQ(static_cast<uint32_t>(lib.get<int32_t (*)(const void*, const void*, void**)>("DllGetClassObject")(
                  nullptr, nullptr, &object)),
              0x80040111u);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(lib.get<int32_t (*)()>("DllRegisterServer")(), 0);
    EXPECT_EQ(lib.get<int32_t (*)()>("DllUnregisterServer")(), 0);
    auto install = lib.get<int32_t (*)(int32_t, const char16_t*)>("DllInstall");
    EXPECT_EQ(install(1, u"USER"), 0);
    EXPECT_EQ(install(0, nullptr), 0);
}

TEST_F(LibraryTest, RefreshOnTheWireLeavesNoSecretInTheSsoLog) {
    ApiStub stub;
    Tavela::Testing::StubAnswer granted, empty;
    granted.body = "{\"access_token\":\"new\",\"expires_in\":3600,\"refresh_token\":\"r2\"}";
    empty.body = "{}";
    stub.route("POST", "/api/v1/oauth2/token", {granted, empty});
    const std::string uri = stub.baseUrl() + "/api/v1/oauth2/authorize?response_type=code&client_id=cid";
    const std::string stored = "{\"access_token\":\"old\",\"refresh_token\":\"r1\"}";
    const std::string log = tmp().file("app-1.log");

    for (bool answered : {true, false}) {
        SCOPED_TRACE(answered);
        ASSERT_EQ(save("acc", uri, 2, stored, 0), 0);
        Records call("acc", callerDb());
        call.in.logPath = log.c_str();
        call.in.logLevel = 2;
        call.in.clientCredential = "Y3JlZA==";
        call.in.clientId = "cid";
        EXPECT_EQ(lib.record(SSO_EXPORT_REFRESH_TOKEN)(&call.in, &call.out), answered ? 1 : 0) << call.error;
        if (answered) {
            EXPECT_STREQ(call.buffer, "new");
            EXPECT_EQ(read("acc"), granted.body);
        } else {
            EXPECT_STREQ(call.error, "Error getting refresh_token.");
        }
    }
    const auto seen = stub.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].header("Authorization"), "Basic Y3JlZA==");
    EXPECT_EQ(seen[0].body, "client_id=cid&grant_type=refresh_token&refresh_token=r1&scope=user%3Aall");

    const std::string text = fileText(tmp().file("app-1-sso.log"));
    EXPECT_NE(text.find("SsoInternalBase::refreshToken"), std::string::npos) << text;
    // The log is the user's alone, whatever the umask.
    struct stat logStat {};
    ASSERT_EQ(stat(tmp().file("app-1-sso.log").c_str(), &logStat), 0);
    EXPECT_EQ(logStat.st_mode & 0777, 0600u);
    for (const char* secret : {"old", "r1", "r2", "new", "Y3JlZA=="})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in:\n" << text;
}

// The Files record of the refresh and lookup tests: its token endpoint and
// its user lookup are the stand-in's.
std::string filesUri(const ApiStub& stub) {
    return stub.baseUrl() + "/api/v1/oauth2/authorize?response_type=code&client_id=cid";
}

// A JSON object of exactly size bytes: head's members and a padding string.
std::string answerOfSize(const std::string& head, size_t size) {
    std::string text = head.substr(0, head.size() - 1) + ",\"pad\":\"";
    return text + std::string(size - text.size() - 2, 'p') + "\"}";
}

constexpr size_t kMebibyte = 1024 * 1024;
const char kTooLarge[] = "The sign-on server's answer is too large.";

TEST_F(LibraryTest, ARefreshKeepsTheStoredRefreshTokenUnlessANewOneComes) {
    // Each answer's lifetime is already over, so every call refreshes again
    // with what the one before stored.
    Tavela::Testing::StubAnswer none, null, renewed;
    none.body = "{\"access_token\":\"a1\",\"expires_in\":-100}";
    null.body = "{\"access_token\":\"a2\",\"expires_in\":-100,\"refresh_token\":null}";
    renewed.body = "{ \"access_token\": \"a3\", \"expires_in\": -100, \"refresh_token\": \"r2\" }";
    ApiStub stub;
    stub.route("POST", "/api/v1/oauth2/token", {none, null, renewed, none});
    ASSERT_EQ(save("acc", filesUri(stub), 2, "{\"access_token\":\"old\",\"refresh_token\":\"r1\"}", 0), 0);

    struct Round {
        const char* access;
        const char* sent;  // the refresh token the request carried
        std::string stored;
    };
    const Round rounds[] = {
        {"a1", "r1", "{\"access_token\":\"a1\",\"expires_in\":-100,\"refresh_token\":\"r1\"}"},
        {"a2", "r1", "{\"access_token\":\"a2\",\"expires_in\":-100,\"refresh_token\":\"r1\"}"},
        {"a3", "r1", renewed.body},  // a new one is kept exactly as it came
        {"a1", "r2", "{\"access_token\":\"a1\",\"expires_in\":-100,\"refresh_token\":\"r2\"}"},
    };
    for (const Round& round : rounds) {
        SCOPED_TRACE(round.access);
        Records call("acc", callerDb());
        call.in.clientCredential = "Y3JlZA==";
        call.in.clientId = "cid";
        EXPECT_EQ(lib.record(SSO_EXPORT_REFRESH_TOKEN)(&call.in, &call.out), 1) << call.error;
        EXPECT_STREQ(call.buffer, round.access);
        Sso::TokenModel record;
        EXPECT_EQ(read("acc", record), round.stored);
        EXPECT_EQ(record.getHostType(), 2);
        EXPECT_EQ(record.getServiceUri(), filesUri(stub));
    }
    const auto seen = stub.requestsTo("/api/v1/oauth2/token");
    ASSERT_EQ(seen.size(), std::size(rounds));
    for (size_t i = 0; i < seen.size(); ++i)
        EXPECT_EQ(seen[i].body, std::string("client_id=cid&grant_type=refresh_token&refresh_token=") + rounds[i].sent +
                                    "&scope=user%3Aall");
}

// A provider that rotates refresh tokens takes each one once: refreshes of
// one expired account at once, from threads of one process and from
// processes of their own on the same store, all answer the one new access
// token, and the provider is asked once per round.
TEST_F(LibraryTest, RefreshesAtOnceOfOneAccountAllSucceedWithARotatingProvider) {
    constexpr int kThreads = 8;
    constexpr int kProcesses = 5;
    Tavela::Testing::IdpStub idp;
    idp.rotatingRefresh("/api/v1/oauth2/token", "r0");
    const std::string uri = filesUri(idp.stub());
    const auto refresh = lib.record(SSO_EXPORT_REFRESH_TOKEN);
    // One call as the desktop program makes it: the access token answered,
    // or the error text.
    auto callOnce = [&]() {
        Records call("acc", callerDb());
        call.in.clientCredential = "Y3JlZA==";
        call.in.clientId = "cid";
        return refresh(&call.in, &call.out) == 1 ? std::string(call.buffer) : "error: " + std::string(call.error);
    };

    ASSERT_EQ(save("acc", uri, 2, "{\"access_token\":\"old\",\"refresh_token\":\"r0\"}", 0), 0);
    std::vector<std::string> answers(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) threads.emplace_back([&, i] { answers[static_cast<size_t>(i)] = callOnce(); });
    for (auto& t : threads) t.join();
    for (const std::string& answer : answers) EXPECT_EQ(answer, "a1");
    EXPECT_EQ(idp.stub().requestsTo("/api/v1/oauth2/token").size(), 1u);

    // Expired again, with the refresh token the provider now takes.
    ASSERT_EQ(save("acc", uri, 2, "{\"access_token\":\"a1\",\"refresh_token\":\"r1\"}", 0), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) _exit(callOnce() == "a2" ? 0 : 1);
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = -1;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_EQ(idp.stub().requestsTo("/api/v1/oauth2/token").size(), 2u);
    Sso::TokenModel record;
    EXPECT_NE(read("acc", record).find("\"refresh_token\": \"r2\""), std::string::npos) << read("acc", record);
}

TEST_F(LibraryTest, AnAnswerOverOneMebibyteIsRefusedBeforeItIsParsedOrStored) {
    const std::string stored = "{\"access_token\":\"old\",\"refresh_token\":\"r1\"}";
    ApiStub stub;
    struct Case {
        size_t size;
        bool taken;
    };
    // The bound itself is still taken; one byte more is not.
    const Case cases[] = {{kMebibyte + 1, false}, {kMebibyte, true}};

    // The refresh: a refused answer changes nothing stored, and opens no
    // window even where one is allowed (this process has none to show).
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        stub.route("POST", "/api/v1/oauth2/token", 200,
                   answerOfSize("{\"access_token\":\"new\",\"expires_in\":3600}", c.size));
        ASSERT_EQ(save("acc", filesUri(stub), 2, stored, 0), 0);
        Records call("acc", callerDb());
        call.in.showUI = 1;
        EXPECT_EQ(lib.record(SSO_EXPORT_REFRESH_TOKEN)(&call.in, &call.out), c.taken ? 1 : 0) << call.error;
        if (c.taken) {
            EXPECT_STREQ(call.buffer, "new");
            EXPECT_EQ(read("acc").size(), c.size + std::strlen(",\"refresh_token\":\"r1\""));
        } else {
            EXPECT_EQ(call.out.errorCode, 31);
            EXPECT_STREQ(call.error, kTooLarge);
            EXPECT_STREQ(call.buffer, "");
            EXPECT_EQ(read("acc"), stored);
        }
    }

    // The user-name lookup: a refused answer leaves the record without a
    // name, so the next call asks again.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        stub.route("GET", "/api/v1/self", 200, answerOfSize("{\"email\":\"ann@files.test\"}", c.size));
        ASSERT_EQ(save("acc", filesUri(stub), 2, stored, 4102444800), 0);
        Records call("acc", callerDb());
        EXPECT_EQ(lib.record(SSO_EXPORT_USER_NAME)(&call.in, &call.out), c.taken ? 1 : 0) << call.error;
        Sso::TokenModel record;
        EXPECT_EQ(read("acc", record), stored);
        if (c.taken) {
            EXPECT_STREQ(call.buffer, "ann@files.test");
            EXPECT_EQ(record.getUser(), "ann@files.test");
        } else {
            EXPECT_EQ(call.out.errorCode, 31);
            EXPECT_STREQ(call.error, kTooLarge);
            EXPECT_EQ(record.getUser(), "");
        }
    }
    EXPECT_EQ(stub.requestsTo("/api/v1/oauth2/token").size(), 2u);
    EXPECT_EQ(stub.requestsTo("/api/v1/self").size(), 2u);
}

// The peak memory of this process, in KiB (what the kernel recorded as the
// largest resident set since the process began).
long peakResidentKib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// A huge answer is refused as it arrives: a child process makes one call
// against an answer of kHugeBytes (with its Content-Length, or chunked) and
// reports how far its peak memory grew; it stays near the bound.
TEST_F(LibraryTest, AHugeAnswerIsRefusedWithoutBeingReadWhole) {
    constexpr long long kHugeBytes = 200LL * 1024 * 1024;
    constexpr long kGrowthLimitKib = 32 * 1024;
    const std::string stored = "{\"access_token\":\"old\",\"refresh_token\":\"r1\"}";
    ApiStub stub;
    for (const bool chunked : {false, true}) {
        for (const char* exportName : {SSO_EXPORT_REFRESH_TOKEN, SSO_EXPORT_USER_NAME}) {
            SCOPED_TRACE(std::string(exportName) + (chunked ? " chunked" : " with its length"));
            Tavela::Testing::StubAnswer huge;
            huge.body = "{\"access_token\":\"new\",\"email\":\"";
            huge.fillBytes = kHugeBytes;
            huge.chunked = chunked;
            stub.route("POST", "/api/v1/oauth2/token", {huge});
            stub.route("GET", "/api/v1/self", {huge});
            const bool refresh = std::strcmp(exportName, SSO_EXPORT_REFRESH_TOKEN) == 0;
            ASSERT_EQ(save("acc", filesUri(stub), 2, stored, refresh ? 0 : 4102444800), 0);
            int report[2];
            ASSERT_EQ(pipe(report), 0);
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                close(report[0]);
                Records call("acc", callerDb());
                call.in.clientCredential = "Y3JlZA==";
                call.in.clientId = "cid";
                const long before = peakResidentKib();
                const int32_t ok = lib.record(exportName)(&call.in, &call.out);
                const long grown = peakResidentKib() - before;
                char line[512];
                const int n = std::snprintf(line, sizeof line, "%d %ld %s", ok, grown, call.error);
                (void)!write(report[1], line, static_cast<size_t>(n));
                _exit(0);
            }
            close(report[1]);
            std::string text;
            char piece[512];
            for (ssize_t n; (n = ::read(report[0], piece, sizeof piece)) > 0;)
                text.append(piece, static_cast<size_t>(n));
            close(report[0]);
            int status = -1;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            int ok = -1;
            long grown = -1;
            char error[256] = "";
            ASSERT_GE(std::sscanf(text.c_str(), "%d %ld %255[^\n]", &ok, &grown, error), 2) << text;
            EXPECT_EQ(ok, 0);
            EXPECT_STREQ(error, kTooLarge);
            EXPECT_GE(grown, 0);
            EXPECT_LT(grown, kGrowthLimitKib) << "peak grew by " << grown << " KiB";
            Sso::TokenModel record;
            EXPECT_EQ(read("acc", record), stored);
        }
    }
}

TEST_F(LibraryTest, TokensAndAnswersOfAnotherJsonShapeAreRefused) {
    ApiStub stub;
    // A stored token that is no object names no refresh token: refused
    // before any request, the window not offered.
    for (const char* token : {"[\"refresh_token\"]", "\"refresh_token\"", "7", "null", "{"}) {
        SCOPED_TRACE(token);
        ASSERT_EQ(save("acc", filesUri(stub), 2, token, 0), 0);
        Records call("acc", callerDb());
        call.in.showUI = 1;
        EXPECT_EQ(lib.record(SSO_EXPORT_REFRESH_TOKEN)(&call.in, &call.out), 0);
        EXPECT_EQ(call.out.errorCode, 31);
        EXPECT_STREQ(call.error, "Error getting refresh_token.");
        EXPECT_EQ(read("acc"), token);
    }
    // ... nor an access token to ask for the user's name with.
    for (const char* token : {"[\"access_token\"]", "\"access_token\"", "{\"access_token\":7}"}) {
        SCOPED_TRACE(token);
        ASSERT_EQ(save("acc", filesUri(stub), 2, token, 4102444800), 0);
        Records call("acc", callerDb());
        EXPECT_EQ(lib.record(SSO_EXPORT_USER_NAME)(&call.in, &call.out), 0);
        EXPECT_EQ(call.out.errorCode, 31);
        EXPECT_STREQ(call.error, "Error parsing token.");
    }
    EXPECT_TRUE(stub.requests().empty());

    // Answers of another shape give no token and no name.
    const char* const answers[] = {"[\"access_token\",\"email\"]", "\"ann@files.test\"", "{\"email\":7}"};
    for (const char* answer : answers) {
        SCOPED_TRACE(answer);
        stub.route("POST", "/api/v1/oauth2/token", 200, answer);
        stub.route("GET", "/api/v1/self", 200, answer);
        const std::string stored = "{\"access_token\":\"old\",\"refresh_token\":\"r1\"}";
        ASSERT_EQ(save("acc", filesUri(stub), 2, stored, 0), 0);
        Records refresh("acc", callerDb());
        EXPECT_EQ(lib.record(SSO_EXPORT_REFRESH_TOKEN)(&refresh.in, &refresh.out), 0);
        EXPECT_STREQ(refresh.error, "Error getting refresh_token.");
        EXPECT_EQ(read("acc"), stored);

        ASSERT_EQ(save("acc", filesUri(stub), 2, stored, 4102444800), 0);
        Records name("acc", callerDb());
        EXPECT_EQ(lib.record(SSO_EXPORT_USER_NAME)(&name.in, &name.out), 0);
        EXPECT_STREQ(name.error, "Error parsing response.");
    }
    EXPECT_EQ(stub.requestsTo("/api/v1/self").size(), std::size(answers));
}

TEST_F(LibraryTest, TheHostsOwnHttpServicesStayItsOwn) {
    using Tavela::Foundation::ServiceLocator;
    // The host trusts everything and names the stand-in's certificate as
    // its CA; the library verifies with its own handler and its own CA
    // setting, so neither reaches it.
    auto mine = std::make_shared<Tavela::Http::InsecureHttpSecurityHandler>();
    ServiceLocator::registerInstance<Tavela::Http::IHttpSecurityHandler>(mine);
    ApiStub stub(true);
    stub.route("POST", "/api/v1/oauth2/token", 200, "{\"access_token\":\"new\",\"expires_in\":3600}");
    Tavela::Http::HttpClient::setCaBundlePath(stub.certFile());

    ASSERT_EQ(save("acc", stub.baseUrl() + "/api/v1/oauth2/authorize?response_type=code", 2,
                   "{\"access_token\":\"old\",\"refresh_token\":\"r1\"}", 0),
              0);
    Records call("acc", callerDb());
    EXPECT_EQ(lib.record(SSO_EXPORT_REFRESH_TOKEN)(&call.in, &call.out), 0);
    EXPECT_STREQ(call.error, "Error getting refresh_token.");
    EXPECT_TRUE(stub.requests().empty());
    EXPECT_EQ(ServiceLocator::resolveNamed<Tavela::Http::IHttpSecurityHandler>(), mine);
    EXPECT_FALSE(ServiceLocator::isRegistered<Tavela::Http::HttpClient>());
    EXPECT_EQ(Tavela::Http::HttpClient::caBundlePath(), stub.certFile());
    Tavela::Http::HttpClient::setCaBundlePath("");
}

}  // namespace
