// The proxy provider reads the HTTP layer's proxy settings from the
// program's settings at each request; the file-system account provider
// without accounts.
#include "CoreAppFixture.h"
#include "FSAccountProvider.h"
#include "ProxyProvider.h"

namespace {

class ProxyProviderTest : public AppFixture {};

TEST_F(ProxyProviderTest, EachRequestSeesTheCurrentSettings) {
    Core::ProxyProvider provider;
    auto before = provider.getProxySettings();
    EXPECT_FALSE(before.httpUse);
    EXPECT_FALSE(before.manual);

    Core::Settings::setProxyHttpUse(true);
    Core::Settings::setProxyHttpHost(" p.example ");
    Core::Settings::setProxyHttpPort(3128);
    Core::Settings::setProxyHttpUser("u");
    Core::Settings::setHttpProxyPassword("pw");
    Core::Settings::setProxyDrexUse(true);
    Core::Settings::setProxyDrexHost("relay.example:9091");
    Core::Settings::setProxyDrexPort(9091);
    Core::Settings::setProxyDrexType(1);
    Core::Settings::setProxyDrexUser("du");
    Core::Settings::setProxyProvider("manual");
    auto after = provider.getProxySettings();
    EXPECT_TRUE(after.httpUse);
    EXPECT_EQ(after.httpHost, "p.example");
    EXPECT_EQ(after.httpPort, 3128);
    EXPECT_EQ(after.httpUser, "u");
    EXPECT_EQ(after.httpPassword, "pw");
    EXPECT_TRUE(after.manual);
    // The relay's settings are not the HTTP proxy's: they stay at their
    // defaults.
    EXPECT_FALSE(after.drexUse);
    EXPECT_EQ(after.drexHost, "");
    EXPECT_EQ(after.drexPort, 0);
    EXPECT_EQ(after.drexType, 0);
    EXPECT_EQ(after.drexUser, "");
}

// What is stored in the settings before the call (absent when not named),
// what the call answers and what "proxy.provider" holds afterwards.
TEST_F(ProxyProviderTest, SettingsToRecordTable) {
    struct Case {
        const char* what;
        QVariantMap stored;
        bool use;
        bool manual;
        const char* host;
        int64_t port;
        const char* user;
        const char* password;
        const char* providerAfter;  // nullptr: still absent
    };
    const Case cases[] = {
        {"nothing stored", {}, false, false, "", 0, "", "", nullptr},
        {"not in use: nothing else read",
         {{"proxy.http.use", false}, {"proxy.http.host", "h"}, {"proxy.http.port", 8080}},
         false,
         false,
         "",
         0,
         "",
         "",
         nullptr},
        {"in use, host and port: manual is stored",
         {{"proxy.http.use", true}, {"proxy.http.host", " h "}, {"proxy.http.port", 70000}},
         true,
         true,
         "h",
         4464,
         "",
         "",
         "manual"},
        {"in use, only the host: system is stored",
         {{"proxy.http.use", true}, {"proxy.http.host", "h"}},
         true,
         false,
         "h",
         0,
         "",
         "",
         "system"},
        {"system provider still fills the values",
         {{"proxy.http.use", true},
          {"proxy.provider", "system"},
          {"proxy.http.host", "h"},
          {"proxy.http.port", 3128},
          {"proxy.http.user", "u"},
          {"proxy.http.password", "p"}},
         true,
         false,
         "h",
         3128,
         "u",
         "p",
         "system"},
        {"letter case counts",
         {{"proxy.http.use", true}, {"proxy.provider", "Manual"}, {"proxy.http.host", "h"}, {"proxy.http.port", 1}},
         true,
         false,
         "h",
         1,
         "",
         "",
         "Manual"},
        {"user and password trimmed",
         {{"proxy.http.use", true},
          {"proxy.provider", "manual"},
          {"proxy.http.user", "  ann\t"},
          {"proxy.http.password", " s3 cret "}},
         true,
         true,
         "",
         0,
         "ann",
         "s3 cret",
         "manual"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto settings = Core::getSettings();
        settings->clear();
        for (auto it = c.stored.constBegin(); it != c.stored.constEnd(); ++it) settings->setValue(it.key(), it.value());

        const auto proxy = Core::ProxyProvider().getProxySettings();
        EXPECT_EQ(proxy.httpUse, c.use);
        EXPECT_EQ(proxy.manual, c.manual);
        EXPECT_EQ(proxy.httpHost, c.host);
        EXPECT_EQ(proxy.httpPort, c.port);
        EXPECT_EQ(proxy.httpUser, c.user);
        EXPECT_EQ(proxy.httpPassword, c.password);
        if (c.providerAfter)
            EXPECT_EQ(settings->value("proxy.provider").toString(), c.providerAfter);
        else
            EXPECT_FALSE(settings->contains("proxy.provider"));
    }
}

class FSAccountProviderTest : public AppFixture {};

TEST_F(FSAccountProviderTest, KnowsNoAccountsYet) {
    Core::FSAccountProvider provider;
    EXPECT_TRUE(provider.getAccounts().empty());
    EXPECT_EQ(provider.getAccount("any"), nullptr);
    EXPECT_EQ(provider.getPassword("any"), "");
}

}  // namespace
