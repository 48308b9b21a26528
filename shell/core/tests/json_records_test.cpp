// The records the extension sends and reads as JSON text, the settings
// record, the map bodies, strict reading, and the container's keys before
// the module configures it.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "Account.h"
#include "AppError.h"
#include "DriveSettings.h"
#include "FreshProcess.h"
#include "HttpClient.h"
#include "HttpSecurity.h"
#include "JsonText.h"
#include "Records.h"
#include "ServiceContainer.h"
#include "TransferMonitorRequest.h"

namespace {

using namespace Didez;

TEST(JsonRecords, TransferMonitorRequestIsWhatTheProgramReads) {
    auto request = std::make_shared<Didez::TransferMonitorRequest>();
    request->close_when_done = true;
    const std::string text = toJsonText(request);
    EXPECT_EQ("{\n    \"close_when_done\": true\n}", text);
    const auto read = ::TransferMonitorRequest::fromJson(text);
    ASSERT_NE(nullptr, read);
    EXPECT_TRUE(read->close_when_done);

    request->close_when_done = false;
    EXPECT_EQ("{}", toJsonText(request));
    EXPECT_EQ("", toJsonText(std::shared_ptr<Didez::TransferMonitorRequest>()));
}

TEST(JsonRecords, DriveRequestWritesAccountThenPathsInOrder) {
    auto request = std::make_shared<DriveRequest>();
    EXPECT_EQ("{}", toJsonText(request));
    request->account = "acc-1";
    for (const char* p : {"/home/u/b.txt", "/home/u/a"}) {
        auto path = std::make_shared<DriveRequestPath>();
        path->path = p;
        request->paths.push_back(path);
    }
    request->paths.push_back(nullptr);
    EXPECT_EQ(
        "{\n"
        "    \"account\": \"acc-1\",\n"
        "    \"paths\": [\n"
        "        {\n"
        "            \"path\": \"/home/u/b.txt\"\n"
        "        },\n"
        "        {\n"
        "            \"path\": \"/home/u/a\"\n"
        "        },\n"
        "        {}\n"
        "    ]\n"
        "}",
        toJsonText(request));

    // Reading a list: an object, a number and an empty object give a record,
    // an empty pointer and a record with an empty path.
    const auto read = fromJsonText<DriveRequest>(R"({"paths":[{"path":"/x"},7,{}],"__type__":"class Nobody"})");
    ASSERT_NE(nullptr, read);
    ASSERT_EQ(3u, read->paths.size());
    EXPECT_EQ("/x", read->paths[0]->path);
    EXPECT_EQ(nullptr, read->paths[1]);
    ASSERT_NE(nullptr, read->paths[2]);
    EXPECT_EQ("", read->paths[2]->path);
}

TEST(JsonRecords, NotificationAndTrustedHosts) {
    auto note = std::make_shared<NotificationRequest>();
    note->message = "Done";
    EXPECT_EQ("{\n    \"message\": \"Done\"\n}", toJsonText(note));

    auto hosts = std::make_shared<DriveTrustedHostsRequest>();
    EXPECT_EQ("{\n    \"security.hostProfiles\": {}\n}", toJsonText(hosts));
    hosts = DriveTrustedHostsRequest::fromDecisions({{"b.example:443", 0}, {"a.example:443", 1}});
    EXPECT_EQ(
        "{\n    \"security.hostProfiles\": {\n        \"a.example:443\": \"1\",\n"
        "        \"b.example:443\": \"0\"\n    }\n}",
        toJsonText(hosts));
}

TEST(JsonRecords, NoTypeNameAtAnyDepth) {
    auto request = std::make_shared<DriveRequest>();
    request->account = "a";
    request->paths.push_back(std::make_shared<DriveRequestPath>());
    EXPECT_EQ(std::string::npos, toJsonText(request).find("__type__"));
}

TEST(JsonRecords, WindowHandleTakesOnlyNonNegativeIntegers) {
    const struct {
        const char* text;
        unsigned long long handle;
    } cases[] = {
        {R"({"window_handle":5})", 5},
        {R"({"window_handle":18446744073709551615})", 18446744073709551615ULL},
        {R"({"window_handle":-5})", 0},
        {R"({"window_handle":5.5})", 0},
        {R"({"window_handle":"5"})", 0},
        {R"({"__type__":"class Unknown","window_handle":5,"extra":[1]})", 5},
        {R"({"__type__":7,"window_handle":5})", 5},
        {"{}", 0},
    };
    for (const auto& c : cases) {
        const auto read = fromJsonText<TransferMonitorResponse>(c.text);
        ASSERT_NE(nullptr, read) << c.text;
        EXPECT_EQ(c.handle, read->window_handle) << c.text;
    }
}

TEST(JsonRecords, StrictReadingGivesNoRecord) {
    const std::string refused[] = {
        "",
        "   \n\t ",
        "{} x",
        "{}}",
        "[]",
        "[{\"window_handle\":1}]",
        "\"text\"",
        "null",
        "{\"window_handle\":",
        "{\"a\":\"\xff\"}",
        "{\"a\":\"\xc0\xaf\"}",
        "{\"a\":\"\xed\xa0\x80\"}",
    };
    for (const auto& text : refused) EXPECT_EQ(nullptr, fromJsonText<TransferMonitorResponse>(text)) << text;
    EXPECT_NE(nullptr, fromJsonText<TransferMonitorResponse>(" \n{}\t"));
    EXPECT_NE(nullptr, fromJsonText<TransferMonitorResponse>("{\"a\":\"Gr\xc3\xbc\xc3\x9f"
                                                             "e \xf0\x9f\x98\x80\"}"));
}

TEST(JsonRecords, MapsAreWrittenInKeyOrder) {
    EXPECT_EQ("{}", Tavela::Foundation::toJsonString(std::map<std::string, std::string>()));
    std::map<std::string, std::string> texts;
    texts["downloads.defaultDir"] = "/home/u/Down \"loads\"";
    texts["account"] = "acc";
    EXPECT_EQ("{\n    \"account\": \"acc\",\n    \"downloads.defaultDir\": \"/home/u/Down \\\"loads\\\"\"\n}",
              Tavela::Foundation::toJsonString(texts));
    std::map<std::string, bool> flags;
    flags["z"] = false;
    flags["downloads.promptForDir"] = true;
    EXPECT_EQ("{\n    \"downloads.promptForDir\": true,\n    \"z\": false\n}", Tavela::Foundation::toJsonString(flags));
}

TEST(DriveSettingsRecord, EmptyObjectHoldsTheInitialValues) {
    const auto settings = fromJsonText<DriveSettings>("{}");
    ASSERT_NE(nullptr, settings);
    EXPECT_EQ(31536000u, settings->fsCacheTtl);
    EXPECT_EQ(1000u, settings->fsListLimit);
    EXPECT_EQ(31536000, settings->getInt("fs.cache.ttl", 7));
    EXPECT_EQ(1000, settings->getInt("fs.list.limit", 7));
    EXPECT_EQ(7, settings->getInt("retry.attempts", 7));
    EXPECT_TRUE(settings->getBool("fs.cache.ttl", true));
    EXPECT_EQ("d", settings->getString("accounts.default", "d"));
    EXPECT_EQ("", settings->accountsDefault);
    EXPECT_FALSE(settings->downloadsPromptForDir);
    EXPECT_EQ(0u, settings->loggingLevel);
    EXPECT_TRUE(settings->securityHostProfiles.entries.empty());
    EXPECT_EQ(0u, settings->version);
}

TEST(DriveSettingsRecord, ValuesOfTheWrongKindKeepTheirInitialValue) {
    const auto settings = fromJsonText<DriveSettings>(R"({
        "version": 2,
        "accounts.default": "acc-9",
        "downloads.promptForDir": "TRUE",
        "logging.level": "2",
        "proxy.http.use": true,
        "proxy.http.host": "proxy.example",
        "proxy.http.port": 3128,
        "proxy.http.user": "pu",
        "proxy.http.password": "secret-pw",
        "fs.cache.ttl": 60,
        "fs.list.limit": -1,
        "security.hostProfiles": {"a": true, "b": false, "c": "True", "d": 1},
        "unknown.key": 1
    })");
    ASSERT_NE(nullptr, settings);
    EXPECT_EQ(2u, settings->version);
    EXPECT_EQ("acc-9", settings->accountsDefault);
    EXPECT_TRUE(settings->downloadsPromptForDir);
    EXPECT_EQ(0u, settings->loggingLevel);
    EXPECT_TRUE(settings->proxyHttpUse);
    EXPECT_EQ("proxy.example", settings->proxyHttpHost);
    EXPECT_EQ(3128u, settings->proxyHttpPort);
    EXPECT_EQ("secret-pw", settings->proxyHttpPassword.value);
    EXPECT_EQ(60u, settings->fsCacheTtl);
    EXPECT_EQ(1000u, settings->fsListLimit);
    const std::map<std::string, bool> hosts{{"a", true}, {"b", false}, {"c", true}, {"d", false}};
    EXPECT_EQ(hosts, settings->securityHostProfiles.entries);

    for (const char* text : {R"({"downloads.promptForDir": "yes"})", R"({"downloads.promptForDir": 1})"})
        EXPECT_FALSE(fromJsonText<DriveSettings>(text)->downloadsPromptForDir) << text;
    for (const char* text : {R"({"logging.level": -1})", R"({"logging.level": 1.5})"})
        EXPECT_EQ(0u, fromJsonText<DriveSettings>(text)->loggingLevel) << text;
    for (const char* text : {R"({"security.hostProfiles": {}})", R"({"security.hostProfiles": ["a"]})"})
        EXPECT_TRUE(fromJsonText<DriveSettings>(text)->securityHostProfiles.entries.empty()) << text;
    EXPECT_EQ(nullptr, fromJsonText<DriveSettings>("[]"));
    EXPECT_EQ(nullptr, fromJsonText<DriveSettings>("not json"));
}

TEST(DriveSettingsRecord, ThePasswordIsNeverWritten) {
    auto settings = std::make_shared<DriveSettings>();
    settings->proxyHttpUse = true;
    settings->proxyHttpUser = "pu";
    settings->proxyHttpPassword.value = "secret-pw";
    settings->securityHostProfiles.entries["h:443"] = false;
    const std::string text = toJsonText(settings);
    EXPECT_EQ(std::string::npos, text.find("secret-pw"));
    EXPECT_EQ(std::string::npos, text.find("proxy.http.password"));
    // Written in the program's order, the host maps always.
    EXPECT_EQ(
        "{\n"
        "    \"proxy.http.use\": true,\n"
        "    \"proxy.http.user\": \"pu\",\n"
        "    \"fs.cache.ttl\": 31536000,\n"
        "    \"fs.list.limit\": 1000,\n"
        "    \"security.hostProfiles\": {\n"
        "        \"h:443\": false\n"
        "    },\n"
        "    \"security.hostCertificates\": {}\n"
        "}",
        text);
    // The certificate accepted per host is read as the program stores it.
    const auto pinned = fromJsonText<DriveSettings>(R"({"security.hostCertificates": {"h": "ab", "n": 5}})");
    ASSERT_TRUE(pinned);
    EXPECT_EQ("ab", pinned->securityHostCertificates["h"]);
}

template <class Key>
void expectNotRegistered(const std::string& name) {
    try {
        Tavela::Foundation::ServiceLocator::resolveNamed<Key>("");
        ADD_FAILURE() << name << " resolved before configuration";
    } catch (const Tavela::Foundation::AppError& e) {
        EXPECT_EQ(0, e.code());
        EXPECT_EQ("Type is not registered: " + name, e.what());
    }
}

// The container is the process's: a case that configured the module before
// this one would have filled it, so the keys are asked in a fresh copy.
TEST(ExtensionContainer, KeysFailBeforeConfiguration) {
    IN_FRESH_PROCESS({
        expectNotRegistered<Tavela::FileSystem::AccountProvider>("class Tavela::FileSystem::AccountProvider");
        expectNotRegistered<Tavela::Http::HttpClient>("class Tavela::Http::HttpClient");
        expectNotRegistered<Tavela::Http::IHttpSecurityHandler>("class Tavela::Http::IHttpSecurityHandler");
    });
}

}  // namespace
