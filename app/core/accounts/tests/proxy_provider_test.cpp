// The proxy provider reads the HTTP layer's proxy settings from the
// program's settings at each request.
#include "CoreAppFixture.h"
#include "FSAccountProvider.h"
#include "ProxyProvider.h"

namespace {

class ProxyProviderTest : public AppFixture {};

TEST_F(ProxyProviderTest, EachRequestSeesTheCurrentSettings) {
    Core::ProxyProvider provider;
    auto before = provider.getProxySettings();
    EXPECT_FALSE(before.httpUse);
    EXPECT_FALSE(before.manual);  // no host and port: the system's proxy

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
    EXPECT_TRUE(after.drexUse);
    EXPECT_EQ(after.drexHost, "relay.example");
    EXPECT_EQ(after.drexPort, 9091);
    EXPECT_EQ(after.drexType, 1);
    EXPECT_EQ(after.drexUser, "du");
    EXPECT_TRUE(after.manual);
}

TEST(FSAccountProviderTest, KnowsNoAccountsYet) {
    Core::FSAccountProvider provider;
    EXPECT_TRUE(provider.getAccounts().empty());
    EXPECT_EQ(provider.getAccount("any"), nullptr);
    EXPECT_EQ(provider.getPassword("any"), "");
}

}  // namespace
