// The account provider on a real shared data file and password store in a
// temporary data root, with the sign-on library's stand-in loaded from a
// program folder of the test's own: the listing and its order, skipped rows,
// the password-store keys, the storage URLs, and what a token request hands
// the library.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "AuthError.h"
#include "CoreApi.h"
#include "DataFile.h"
#include "DbAccountProvider.h"
#include "HttpSecurity.h"
#include "HttpUrl.h"
#include "LogCapture.h"
#include "OsUtils.h"
#include "ProxyProvider.h"
#include "ScopedEnv.h"
#include "ServiceContainer.h"
#include "ShellUtils.h"
#include "TaskMemFixture.h"
#include "TempDir.h"
#include "sso_records.h"
#include "tv_keychain.h"

// The request and result records the token request fills, as the library
// reads them.
static_assert(offsetof(SsoInputRecord, accountId) == 0, "accountId");
static_assert(offsetof(SsoInputRecord, proxyProvider) == 88, "proxyProvider");
static_assert(sizeof(SsoInputRecord) == 96, "request size");
static_assert(offsetof(SsoOutputRecord, buffer) == 0, "buffer");
static_assert(offsetof(SsoOutputRecord, errorTextCapacity) == 32, "errorTextCapacity");

namespace {

using Didez::DbAccountProvider;
using Tavela::Foundation::ServiceLocator;

std::string account(const std::string& id, const std::string& name, const std::string& more = "") {
    return R"({"id": ")" + id + R"(", "name": ")" + name + "\"" + (more.empty() ? "" : ", " + more) + "}";
}

class AccountProviderTest : public shelltest::TaskMemFixture {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        std::filesystem::create_directories(std::filesystem::path(Didez::dataFilePath()).parent_path());
        std::filesystem::create_directories(program());
        std::filesystem::copy_file(TV_LOGONVIEW_LIB, library());
        ServiceLocator::registerFactory<Didez::CoreApi>(
            false, [](const std::string&) { return std::make_shared<Didez::CoreApi>(); });
        ServiceLocator::registerFactory<Tavela::Http::IHttpSecurityHandler>(
            false, [](const std::string&) { return std::make_shared<Tavela::Http::VerifyingHttpSecurityHandler>(); });
        ServiceLocator::registerFactory<Tavela::Http::IProxyProvider>(
            false, [](const std::string&) { return std::make_shared<Didez::ProxyProvider>(); });
    }

    std::string program() const { return dir_.file("program"); }
    std::string library() const { return program() + "/liblogonview.so"; }

    std::unique_ptr<DbAccountProvider> provider() const {
        DbAccountProvider::Options options;
        options.signOnLibrary = library();
        return std::make_unique<DbAccountProvider>(options);
    }

    void addAccounts(const shelltest::Rows& rows) const {
        ASSERT_TRUE(shelltest::writeTable(Didez::dataFilePath(), "account", rows));
    }
    void addSettings(const char* record) const {
        ASSERT_TRUE(shelltest::writeTable(Didez::dataFilePath(), "settings", {{"user", record}}));
    }
    static void store(const std::string& key, const std::string& value) {
        ASSERT_EQ(TV_OK, tv_keychain_set_password(nullptr, key.c_str(), value.data(), value.size()));
    }
    // The lines the stand-in recorded, one per call.
    std::vector<std::string> calls() const {
        std::ifstream in(program() + "/logonview.calls");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    TempDir dir_{"tvdrive_accounts"};
    ScopedEnv data_{"XDG_DATA_HOME", dir_.file("data")};
    ScopedEnv home_{"HOME", dir_.file("home")};
};

std::vector<std::string> namesOf(DbAccountProvider& provider) {
    std::vector<std::string> names;
    for (const auto& a : provider.getAccounts()) names.push_back(a->name);
    return names;
}

TEST_F(AccountProviderTest, ListsByNameInByteOrderAndSkipsRowsThatAreNoObject) {
    addAccounts({{"1", account("1", "b").c_str()},
                 {"2", account("2", "a").c_str()},
                 {"3", account("3", "B").c_str()},
                 {"4", ""},
                 {"5", "[]"},
                 {"6", "x"},
                 {"7", nullptr}});
    auto accounts = provider();
    EXPECT_EQ((std::vector<std::string>{"B", "a", "b"}), namesOf(*accounts));
    EXPECT_FALSE(accounts->needsReload());
    ASSERT_NE(nullptr, accounts->getAccount("2"));
    EXPECT_EQ("a", accounts->getAccount("2")->name);
    EXPECT_EQ(nullptr, accounts->getAccount("4"));
    EXPECT_EQ(nullptr, accounts->getAccount(""));
}

TEST_F(AccountProviderTest, WithoutADataFileEveryCallLooksAgainUntilOneIsThere) {
    auto accounts = provider();
    EXPECT_TRUE(accounts->getAccounts().empty());
    EXPECT_TRUE(accounts->needsReload());
    addAccounts({{"1", account("1", "one").c_str()}});
    EXPECT_EQ((std::vector<std::string>{"one"}), namesOf(*accounts));
    // Loaded: a new row waits for the next reload, and old references keep
    // their reading.
    const auto before = accounts->getAccount("1");
    addAccounts({{"2", account("2", "two").c_str()}});
    EXPECT_EQ(1u, accounts->getAccounts().size());
    accounts->reload();
    EXPECT_EQ((std::vector<std::string>{"one", "two"}), namesOf(*accounts));
    EXPECT_NE(before, accounts->getAccount("1"));
}

TEST_F(AccountProviderTest, AFileWithoutTheTableIsALoadedEmptyList) {
    addSettings(R"({"version": 2})");
    auto accounts = provider();
    EXPECT_TRUE(accounts->getAccounts().empty());
    EXPECT_FALSE(accounts->needsReload());
}

TEST_F(AccountProviderTest, ADamagedFileIsLoggedAndNotTheCallersEnd) {
    { std::ofstream(Didez::dataFilePath()) << "this is text, not a database; it fills the first page well enough"; }
    LogCapture log;
    auto accounts = provider();
    EXPECT_TRUE(accounts->getAccounts().empty());
    EXPECT_TRUE(accounts->needsReload());
    EXPECT_TRUE(log.Has("Failed to retrieve settings from database: ")) << log.Text();
}

TEST_F(AccountProviderTest, PasswordsComeFromTheStoreUnderTheAccountsKeysForBasicOnly) {
    addAccounts({{"1", account("1", "basic", R"("authentication_type": "BASIC")").c_str()},
                 {"2", account("2", "oauth", R"("authentication_type": "OAUTH")").c_str()},
                 {"3", account("3", "lower", R"("authentication_type": "basic")").c_str()},
                 {"42", account("42", "missing", R"("authentication_type": "BASIC")").c_str()}});
    store("account_1_password", "pw-1");
    store("account_1_storage_password", "st-1");
    store("account_2_password", "never-read");
    store("account_3_password", "never-read");
    auto accounts = provider();
    {
        LogCapture log;
        EXPECT_EQ("pw-1", accounts->getPassword("1"));
        EXPECT_EQ("st-1", accounts->getStoragePassword("1"));
        for (const char* id : {"2", "3", "9"}) {
            EXPECT_EQ("", accounts->getPassword(id)) << id;
            EXPECT_EQ("", accounts->getStoragePassword(id)) << id;
        }
        // Nothing was asked of the store for those: no failure lines.
        EXPECT_FALSE(log.Has("Failed to read keychain")) << log.Text();
    }
    LogCapture log;
    EXPECT_EQ("", accounts->getPassword("42"));
    EXPECT_EQ("", accounts->getStoragePassword("42"));
    EXPECT_TRUE(log.Has("Failed to read keychain for key account_42_password")) << log.Text();
    EXPECT_TRUE(log.Has("Failed to read keychain for key account_42_storage_password")) << log.Text();
    EXPECT_FALSE(log.Has("pw-1"));
}

TEST_F(AccountProviderTest, AStoredValueThatFillsTheBufferDoesNotFit) {
    addAccounts({{"1", account("1", "basic", R"("authentication_type": "BASIC")").c_str()}});
    store("account_1_password", std::string(DbAccountProvider::kPasswordCapacity - 1, 'p'));
    store("account_1_storage_password", std::string(DbAccountProvider::kPasswordCapacity, 's'));
    auto accounts = provider();
    EXPECT_EQ(DbAccountProvider::kPasswordCapacity - 1, accounts->getPassword("1").size());
    EXPECT_EQ("", accounts->getStoragePassword("1"));
}

TEST_F(AccountProviderTest, StorageUrls) {
    const std::string basic = R"("authentication_type": "BASIC", )";
    addAccounts({
        {"az", account("az", "az",
                       basic + R"("storage_type": "Windows Azure", "storage_host": "acct", "storage_path": "/c/d")")
                   .c_str()},
        {"sas", account("sas", "sas",
                        R"("storage_type": "Windows Azure SAS", "storage_host": "https://acct.example.net/c/d?sig=x",)"
                        R"( "storage_path": "/ignored")")
                    .c_str()},
        {"sasnoq", account("sasnoq", "sasnoq",
                           R"("storage_type": "Windows Azure SAS", "storage_host": "https://acct.example.net/c",)"
                           R"( "storage_path": "/p")")
                       .c_str()},
        {"nopath", account("nopath", "nopath",
                           basic + R"("storage_type": "Windows Azure", "storage_host": "acct", "storage_path": "")")
                       .c_str()},
        {"s3",
         account("s3", "s3", basic + R"("storage_type": "S3", "storage_host": "acct", "storage_path": "/c")").c_str()},
    });
    store("account_az_storage_password", "p w+/=");
    store("account_nopath_storage_password", "p");
    auto accounts = provider();
    const struct {
        const char* id;
        std::string url;
    } cases[] = {
        {"az", "azu://acct:p%20w%2B%2F%3D@blob.core.windows.net/c/d"},
        {"sas", "azu://acct:c2lnPXg%3D@blob.core.windows.net/c/d"},
        // No query: the Base64 of the whole URL.
        {"sasnoq", "azu://acct:" + Tavela::Http::percentEncode(Didez::base64Encode("https://acct.example.net/c")) +
                       "@blob.core.windows.net/c"},
        {"nopath", ""},
        {"s3", ""},
        {"unknown", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.url, accounts->getStorageUrl(c.id)) << c.id;
}

TEST_F(AccountProviderTest, ATokenRequestCarriesTheAccountAndTheClientDataOfItsHostType) {
    addSettings(R"({"version": 2, "logging.level": 4294967298, "sso.files.clientCredential": "cred",)"
                R"( "sso.files.clientId": "fid", "sso.files.redirectUri": "https://f/token",)"
                R"( "sso.hostType3.clientId": "oid", "sso.hostType3.redirectUri": "https://o/r",)"
                R"( "sso.hostType3.resource": "https://o/res"})");
    const std::string oauth = R"("authentication_type": "OAUTH", "sso_host_type": )";
    addAccounts({{"a2", account("a2", "Files One", oauth + "2").c_str()},
                 {"a3", account("a3", "Office", oauth + "3").c_str()},
                 {"a4", account("a4", "Shares", oauth + "4").c_str()},
                 {"b", account("b", "basic", R"("authentication_type": "BASIC")").c_str()}});
    auto accounts = provider();
    LogCapture log;  // the settings set the process's log level: put back after
    const struct {
        const char* id;
        const char* answer;
    } cases[] = {
        {"a2", "host=0 url=- id=a2 name=Files One show=0 cred=1 client=1 redirect=1 resource=0"},
        {"a3", "host=0 url=- id=a3 name=Office show=0 cred=0 client=1 redirect=1 resource=1"},
        {"a4", "host=0 url=- id=a4 name=Shares show=0 cred=0 client=0 redirect=0 resource=0"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.answer, accounts->getBearerToken(c.id)) << c.id;
    // A BASIC account and an unknown id never reach the library.
    EXPECT_EQ("", accounts->getBearerToken("b"));
    EXPECT_EQ("", accounts->getBearerToken("nobody"));
    const std::vector<std::string> lines = calls();
    ASSERT_EQ(3u, lines.size());
    // The data file, the extension's log, the low 32 bits of the level, and
    // the process's proxy provider.
    EXPECT_EQ("RefreshTokenExternal id=a2 db=" + Didez::dataFilePath() + " log=" + Didez::OS::logFilePath() +
                  " level=2 proxy=1",
              lines[0]);
}

TEST_F(AccountProviderTest, TheDeploymentsEmptyClientDataIsSentAsNothing) {
    addAccounts({{"a2", account("a2", "Files", R"("authentication_type": "OAUTH", "sso_host_type": 2)").c_str()}});
    EXPECT_EQ("host=0 url=- id=a2 name=Files show=0 cred=0 client=0 redirect=0 resource=0",
              provider()->getBearerToken("a2"));
}

TEST_F(AccountProviderTest, AFailingLibraryIsAnAuthErrorWithTheAccountAndAnEmptyAnswerIsNot) {
    addAccounts({{"fail", account("fail", "f", R"("authentication_type": "OAUTH")").c_str()},
                 {"len:0", account("len:0", "e", R"("authentication_type": "OAUTH")").c_str()}});
    auto accounts = provider();
    try {
        accounts->getBearerToken("fail");
        ADD_FAILURE() << "no AuthError";
    } catch (const Tavela::Foundation::AuthError& e) {
        EXPECT_EQ(403, e.code());
        EXPECT_EQ("fail", e.accountId());
        EXPECT_STREQ("", e.what());
    }
    EXPECT_EQ("", accounts->getBearerToken("len:0"));
}

TEST_F(AccountProviderTest, AMissingLibraryIsAnAuthErrorToo) {
    addAccounts({{"a", account("a", "a", R"("authentication_type": "OAUTH")").c_str()}});
    std::filesystem::remove(library());
    LogCapture log;
    auto accounts = provider();
    EXPECT_THROW(accounts->getBearerToken("a"), Tavela::Foundation::AuthError);
    EXPECT_TRUE(log.Has("failed to load the sign-on library")) << log.Text();
}

}  // namespace
