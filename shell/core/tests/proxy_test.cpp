// The proxy provider over the settings the local-API client holds, read from
// a real shared data file and password store: which keys make the record,
// and that the proxy password reaches the record and no written form.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "CoreApi.h"
#include "DataFile.h"
#include "HttpSecurity.h"
#include "JsonText.h"
#include "ProxyProvider.h"
#include "ScopedEnv.h"
#include "ServiceContainer.h"
#include "ShellUtils.h"
#include "TaskMemFixture.h"
#include "TempDir.h"
#include "tv_keychain.h"

namespace {

using Tavela::Foundation::ServiceLocator;
using Tavela::Http::ProxySettings;

// Puts a settings record into a temporary data root, loads it through the client, and hands back
// what a new provider makes of it.
class ProxyProviderTest : public shelltest::TaskMemFixture {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        // The parent folder has to exist before a test writes its table there.
        std::filesystem::create_directories(std::filesystem::path(Didez::dataFilePath()).parent_path());
        ServiceLocator::registerFactory<Tavela::Http::IHttpSecurityHandler>(
            false, [](const std::string&) { return std::make_shared<Tavela::Http::VerifyingHttpSecurityHandler>(); });
        api_ = std::make_shared<Didez::CoreApi>();
        // The provider is built without arguments, so it can reach this client only through the
        // locator. It must be the same object that read() loads.
        ServiceLocator::registerInstance<Didez::CoreApi>(api_);
    }
    // Removes the former file first, so that one test can read several records without the earlier
    // one showing through. A null record leaves no file at all.
    ProxySettings read(const char* record) {
        std::filesystem::remove(Didez::dataFilePath());
        if (record) {
            EXPECT_TRUE(shelltest::writeTable(Didez::dataFilePath(), "settings", {{"user", record}}));
        }
        api_->loadSettings();
        return Didez::ProxyProvider().getProxySettings();
    }

    TempDir dir_{"tvdrive_proxy"};
    // Must stay below dir_: members are initialised in the order of their declaration, and this
    // one takes its path from dir_. It is also destroyed before dir_.
    ScopedEnv data_{"XDG_DATA_HOME", dir_.file("data")};
    std::shared_ptr<Didez::CoreApi> api_;
};

// The record mixes in keys that have no place in the result, such as the log level and the list
// limit.
TEST_F(ProxyProviderTest, TheHttpProxyOfTheSettingsAndNothingElse) {
    const ProxySettings on = read(R"({"version": 2, "proxy.http.use": true, "proxy.http.host": "px.example",)"
                                  R"( "proxy.http.port": 3128, "proxy.provider": "manual", "logging.level": 0,)"
                                  R"( "fs.list.limit": 5})");
    EXPECT_TRUE(on.httpUse);
    EXPECT_EQ("px.example", on.httpHost);
    EXPECT_EQ(3128, on.httpPort);
    EXPECT_EQ("", on.httpUser);
    EXPECT_EQ("", on.httpPassword);
    // The transfer proxy stays off, and nothing sets the manual flag.
    EXPECT_FALSE(on.drexUse);
    EXPECT_EQ("", on.drexHost);
    EXPECT_EQ(0, on.drexPort);
    EXPECT_EQ(0, on.drexType);
    // The flag stays off even though the record says "manual" under "proxy.provider".
    EXPECT_FALSE(on.manual);

    // A host alone does not turn the proxy on; the use flag decides.
    const ProxySettings off = read(R"({"version": 2, "proxy.http.use": false, "proxy.http.host": "px.example"})");
    EXPECT_FALSE(off.httpUse);
    // The two proxies are read from separate keys, so turning on the transfer proxy leaves the
    // HTTP one off.
    const ProxySettings transfer = read(R"({"version": 2, "proxy.drex.use": true, "proxy.drex.host": "dx",)"
                                        R"( "proxy.drex.port": 9092, "proxy.drex.type": 1, "proxy.drex.user": "du"})");
    EXPECT_TRUE(transfer.drexUse);
    EXPECT_EQ("dx", transfer.drexHost);
    EXPECT_EQ(9092, transfer.drexPort);
    EXPECT_EQ(1, transfer.drexType);
    EXPECT_EQ("du", transfer.drexUser);
    EXPECT_FALSE(transfer.httpUse);
}

TEST_F(ProxyProviderTest, WithoutSettingsEveryProxyIsOff) {
    // With no file the load must still leave usable settings, and the provider gives a record with
    // empty fields.
    const ProxySettings none = read(nullptr);
    EXPECT_FALSE(none.httpUse);
    EXPECT_FALSE(none.drexUse);
    EXPECT_EQ("", none.httpHost);
}

TEST_F(ProxyProviderTest, ThePasswordComesFromTheStoreAndIsNeverWritten) {
    const std::string secret = "pw-proxy-secret";
    // The password has to be in the store before read() loads the settings. The record carries a
    // different one, so the value found below shows which source won.
    ASSERT_EQ(TV_OK, tv_keychain_set_password(nullptr, "proxy.http.password", secret.data(), secret.size()));
    const ProxySettings on =
        read(R"({"version": 2, "proxy.http.use": true, "proxy.http.host": "px", "proxy.http.user": "u",)"
             R"( "proxy.http.password": "from-record"})");
    EXPECT_EQ(secret, on.httpPassword);
    EXPECT_EQ("u", on.httpUser);
    // Neither the store's value, nor the record's, nor even the key's name may appear in the
    // settings' text.
    const std::string text = Didez::toJsonText(api_->getSettings());
    EXPECT_EQ(std::string::npos, text.find(secret)) << text;
    EXPECT_EQ(std::string::npos, text.find("from-record")) << text;
    EXPECT_EQ(std::string::npos, text.find("proxy.http.password")) << text;
}

}  // namespace
