// The origin rule for credentials as a table: same scheme, host and port
// (default ports filled in, case ignored), https to an allow-listed host,
// and everything else refused.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "ConfigProvider.h"
#include "CredentialOrigin.h"
#include "ServiceContainer.h"

using Tavela::Http::HttpUrl;
using Tavela::Http::mayCarryCredentials;

namespace {

class OneSetting : public Tavela::Foundation::ConfigProvider {
public:
    explicit OneSetting(std::string hosts) : m_hosts(std::move(hosts)) {}
    bool getBool(const std::string&, bool value) override { return value; }
    int getInt(const std::string&, int value) override { return value; }
    std::string getString(const std::string& key, const std::string& value) override {
        return key == Tavela::Http::kCredentialHostsSetting ? m_hosts : value;
    }

private:
    std::string m_hosts;
};

}  // namespace

TEST(CredentialOrigin, DecidesByOriginAndAllowList) {
    Tavela::Foundation::ServiceLocator::registerInstance<Tavela::Foundation::ConfigProvider>(
        std::make_shared<OneSetting>(" Files.Example , other.example"));
    struct Case {
        const char* account;
        const char* target;
        bool allowed;
    } cases[] = {
        {"https://srv.example/crateo", "https://SRV.example:443/feeds", true},
        {"http://srv.example/crateo", "http://srv.example:80/x", true},
        {"https://srv.example", "https://srv.example:8443/x", false},
        {"https://srv.example", "http://srv.example/x", false},
        {"https://srv.example", "https://evil.example/x", false},
        {"https://srv.example", "https://files.example/x", true},
        {"https://srv.example", "https://other.example:9000/x", true},
        // The allow-list never covers plain http.
        {"http://srv.example", "http://files.example/x", false},
        {"https://srv.example", "http://files.example/x", false},
        // No host is no origin.
        {"", "", false},
        {"https://srv.example", "https:///x", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.allowed, mayCarryCredentials(HttpUrl(c.account), HttpUrl(c.target)))
            << c.account << " -> " << c.target;
    EXPECT_EQ(443, Tavela::Http::effectivePort(HttpUrl("HTTPS://a.example/")));
    EXPECT_EQ(0, Tavela::Http::effectivePort(HttpUrl("ftp://a.example/")));
}
