// The program's settings as the extension loads them: from a real shared
// data file and password store in a temporary data root, the limits the
// file-system layer asks for, the proxy password's origin, the log level,
// the trusted hosts handed to the certificate handler, and the download
// folder's prompt against the loopback stand-in.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <string>

#include "CoreApiFixture.h"
#include "DataFile.h"
#include "JsonText.h"
#include "LogCapture.h"
#include "ShellUtils.h"
#include "tv_keychain.h"

namespace {

using Didez::CoreApi;
using Didez::DriveSettings;
using Tavela::Foundation::ServiceLocator;
using Tavela::Testing::StubRequest;

// One record that touches each thing a load applies. The prompt flag is deliberately text and not
// a JSON boolean, and the password "rec" differs from what the tests put in the store.
constexpr char kFullRecord[] = R"({"version": 2, "fs.list.limit": 200, "downloads.promptForDir": "TRUE",
    "logging.level": "2", "proxy.http.use": true, "proxy.http.host": "px", "proxy.http.user": "u",
    "proxy.http.password": "rec", "security.hostProfiles": {"srv:443": true}})";

// Adds a data root with a running program to the client fixture. The tests write the settings
// themselves, so one that writes none sees the state without a data file.
class SettingsTest : public shelltest::CoreApiFixture {
protected:
    void SetUp() override {
        CoreApiFixture::SetUp();
        programRuns();
        // Only the folder is made here, never the file, because one test checks that reading does
        // not create it.
        std::filesystem::create_directories(dataRoot() + "/var");
    }
    // A failed assertion in here ends this helper but not the calling test, which goes on and may
    // report further failures.
    void writeSettings(const char* record) {
        ASSERT_TRUE(shelltest::writeTable(Didez::dataFilePath(), "settings", {{"user", record}}));
    }
    static void storeProxyPassword(const std::string& value) {
        ASSERT_EQ(TV_OK, tv_keychain_set_password(nullptr, "proxy.http.password", value.data(), value.size()));
    }
    // Gives the registered handler as the recording type, or null if a handler of another type is
    // registered.
    static std::shared_ptr<shelltest::RecordingHostProfiles> certificateHandler() {
        return std::dynamic_pointer_cast<shelltest::RecordingHostProfiles>(
            ServiceLocator::resolveNamed<Tavela::Http::IHttpSecurityHandler>());
    }
};

TEST_F(SettingsTest, ARecordOfTheDataFileIsLoadedAndApplied) {
    writeSettings(kFullRecord);
    storeProxyPassword("kc");
    // An old process-wide proxy is set first; without it the check that none is left would pass
    // even if loading cleared nothing.
    Tavela::Http::HttpClient::setProxy(true, Tavela::Http::HttpUrl("http://old:3128"), "old", "pw");
    CoreApi api(options());
    LogCapture log(0, 0);
    api.loadSettings();
    const auto s = api.getSettings();
    // The second argument is the caller's fallback. The record gives 200 over the built-in 1000,
    // the built-in value beats the caller's 30 where the record is silent, and the caller's 7
    // serves only for a key that neither knows.
    EXPECT_EQ(200, s->getInt("fs.list.limit", 5));
    EXPECT_EQ(31536000, s->getInt("fs.cache.ttl", 30));
    EXPECT_EQ(7, s->getInt("x", 7));
    // The text "TRUE" in the record counts as on.
    EXPECT_TRUE(api.isPromptForDownloadDir());
    // The store's "kc" wins over the record's "rec".
    EXPECT_EQ("kc", s->proxyHttpPassword.value);
    EXPECT_TRUE(log.Has("Updating log level to 0"));
    EXPECT_FALSE(log.Has("kc"));
    // Requests take their proxy from the provider; none is left process-wide.
    Tavela::Http::ProxySettings proxy;
    std::shared_ptr<Tavela::Http::IHttpSecurityHandler> handler;
    Tavela::Http::HttpClient::sharedSettings(proxy, handler);
    EXPECT_FALSE(proxy.httpUse);
    EXPECT_EQ((std::map<std::string, bool>{{"srv:443", true}}), certificateHandler()->hostProfiles());
    // The password never goes back out with the record.
    EXPECT_EQ(std::string::npos, Didez::toJsonText(s).find("kc"));
}

// Nothing is put in the store here, so the password from the record is what remains.
TEST_F(SettingsTest, TheRecordsProxyPasswordServesOnlyWhenTheStoreHasNone) {
    writeSettings(kFullRecord);
    CoreApi api(options());
    api.loadSettings();
    EXPECT_EQ("rec", api.getSettings()->proxyHttpPassword.value);
}

TEST_F(SettingsTest, WithoutADataFileTheDefaultsServe) {
    CoreApi api(options());
    // No load is called, so the client must already hold settings when it has just been built.
    // Callers may use the result without a null check.
    const auto s = api.getSettings();
    ASSERT_TRUE(s);
    EXPECT_EQ(1000, s->getInt("fs.list.limit", 5));
    EXPECT_EQ(31536000, s->getInt("fs.cache.ttl", 30));
    EXPECT_FALSE(s->getBool("downloads.promptForDir", false));
    // This key has no built-in value, so the caller's fallback comes back.
    EXPECT_EQ("d", s->getString("accounts.default", "d"));
    EXPECT_FALSE(std::filesystem::exists(Didez::dataFilePath()));  // never made by a reader
}

// Records as stored, and what the file-system layer and the log then see.
struct StoredCase {
    // Becomes the last part of the test's name, so it must be unique and made of letters, digits
    // or underscores.
    const char* name;
    const char* record;
    // What a caller gets who offers 5 as the fallback.
    int listLimit;
    bool applied;  // "Updating log level" written
};

// A number too large for int is held at INT_MAX: 2147483648 is one past it and would turn negative
// if it were cut to 32 bits. Zero means no limit and gives INT_MAX too. A value of the wrong type
// gives the built-in 1000 without spoiling the rest of the record. A record of version 1 is still
// read for its limit, but its log level is not applied.
const StoredCase kStored[] = {
    {"Current", R"({"version": 2, "fs.list.limit": 200})", 200, true},
    {"NotMigrated", R"({"version": 1, "fs.list.limit": 200})", 200, false},
    {"WrongTypes", R"({"version": 2, "fs.list.limit": "200", "logging.level": 1.5})", 1000, true},
    {"BeyondInt", R"({"version": 2, "fs.list.limit": 4294967296})", INT_MAX, true},
    {"JustBeyondInt", R"({"version": 2, "fs.list.limit": 2147483648})", INT_MAX, true},
    {"LargestInt", R"({"version": 2, "fs.list.limit": 2147483647})", INT_MAX, true},
    {"NoLimit", R"({"version": 2, "fs.list.limit": 0})", INT_MAX, true},
    {"NotAnObject", R"([1, 2])", 1000, false},
};

// Joins the fixture with the table, so each row runs as a test of its own with a new data root.
class StoredTest : public SettingsTest, public ::testing::WithParamInterface<StoredCase> {};

TEST_P(StoredTest, LimitAndApplication) {
    writeSettings(GetParam().record);
    CoreApi api(options());
    LogCapture log(0, 0);
    api.loadSettings();
    // No row expects 5, so a setting lost altogether would show up as the caller's fallback.
    EXPECT_EQ(GetParam().listLimit, api.getSettings()->getInt("fs.list.limit", 5));
    EXPECT_EQ(GetParam().applied, log.Has("Updating log level to"));
}

INSTANTIATE_TEST_SUITE_P(Records, StoredTest, ::testing::ValuesIn(kStored),
                         [](const ::testing::TestParamInfo<StoredCase>& info) { return std::string(info.param.name); });

TEST_F(SettingsTest, AFileThatIsNoDatabaseKeepsTheHeldSettings) {
    // A good record is loaded first. The 200 at the end then proves that the failed load kept it,
    // since falling back to the built-in value would give 1000.
    writeSettings(R"({"version": 2, "fs.list.limit": 200})");
    CoreApi api(options());
    api.loadSettings();
    std::filesystem::remove(Didez::dataFilePath());
    {
        std::ofstream junk(Didez::dataFilePath());
        junk << "not a database at all, just text that fills a page or so";
    }
    // Capture starts after the good load, so the message can come only from the second one.
    LogCapture log;
    api.loadSettings();
    EXPECT_TRUE(log.Has("Failed to retrieve settings from database: "));
    EXPECT_EQ(200, api.getSettings()->getInt("fs.list.limit", 5));
}

TEST_F(SettingsTest, ACancelledDownloadPromptSendsNothing) {
    writeSettings(R"({"version": 2, "downloads.promptForDir": true, "downloads.defaultDir": "/home/u/dl"})");
    // No answer is queued, and the prompt then acts as if the user had cancelled: the result is an
    // empty path and nothing is sent to the program.
    auto prompt = std::make_shared<shelltest::ScriptedDownloadPrompt>();
    ServiceLocator::registerInstance<Didez::DownloadFolderPrompt>(prompt);
    CoreApi api(options());
    EXPECT_EQ("", api.chooseDownloadDir());
    // The prompt opens at the folder stored in the record.
    EXPECT_EQ((std::vector<std::string>{"/home/u/dl"}), prompt->shownFolders());
    EXPECT_TRUE(stub_.requests().empty());
}

TEST_F(SettingsTest, AChosenDownloadFolderIsStoredWithThePrompt) {
    writeSettings(R"({"version": 2, "downloads.promptForDir": true})");
    stub_.route("POST", "/v5/settings/", 200, "{}");
    auto prompt = std::make_shared<shelltest::ScriptedDownloadPrompt>();
    // The answer holds the chosen folder and whether to ask again next time.
    prompt->answerNext({"/srv/in", false});
    ServiceLocator::registerInstance<Didez::DownloadFolderPrompt>(prompt);
    CoreApi api(options());
    EXPECT_EQ("/srv/in", api.chooseDownloadDir());
    const std::vector<StubRequest> got = stub_.requests();
    // The folder and the prompt flag go out as two requests, the folder first. The order matters
    // to the checks on got[0] and got[1].
    ASSERT_EQ(2u, got.size());
    EXPECT_NE(std::string::npos, got[0].body.find("\"downloads.defaultDir\": \"/srv/in\"")) << got[0].body;
    EXPECT_NE(std::string::npos, got[1].body.find("\"downloads.promptForDir\": false")) << got[1].body;
}

}  // namespace
