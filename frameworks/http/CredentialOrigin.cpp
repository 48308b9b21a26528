// The one origin rule for credentials (see CredentialOrigin.h).
#include "CredentialOrigin.h"

#include <algorithm>

#include "ConfigProvider.h"
#include "ServiceContainer.h"
#include "StringUtils.h"

namespace Tavela {
namespace Http {

namespace {

constexpr int kHttpsPort = 443;
constexpr int kHttpPort = 80;

}  // namespace

int effectivePort(const HttpUrl& url) {
    if (url.getPort() != 0) return url.getPort();
    const std::string scheme = Foundation::toLower(url.getScheme());
    if (scheme == "https") return kHttpsPort;
    if (scheme == "http") return kHttpPort;
    return 0;
}

bool sameOrigin(const HttpUrl& a, const HttpUrl& b) {
    return !a.getHost().empty() && Foundation::toLower(a.getScheme()) == Foundation::toLower(b.getScheme()) &&
           Foundation::toLower(a.getHost()) == Foundation::toLower(b.getHost()) && effectivePort(a) == effectivePort(b);
}

std::vector<std::string> credentialHosts() {
    std::vector<std::string> hosts;
    if (!Foundation::ServiceLocator::isRegistered<Foundation::ConfigProvider>()) return hosts;
    auto config = Foundation::ServiceLocator::resolveNamed<Foundation::ConfigProvider>();
    if (!config) return hosts;
    for (const std::string& entry : Foundation::splitString(config->getString(kCredentialHostsSetting, ""), ',')) {
        const std::string host = Foundation::toLower(Foundation::trim(entry));
        if (!host.empty()) hosts.push_back(host);
    }
    return hosts;
}

bool mayCarryCredentials(const HttpUrl& accountUrl, const HttpUrl& target) {
    if (sameOrigin(accountUrl, target)) return true;
    // Anywhere else only over https, so the secret never crosses the wire
    // in the clear, and only to a host the installation named.
    if (Foundation::toLower(target.getScheme()) != "https" || target.getHost().empty()) return false;
    const std::vector<std::string> allowed = credentialHosts();
    return std::find(allowed.begin(), allowed.end(), Foundation::toLower(target.getHost())) != allowed.end();
}

}  // namespace Http
}  // namespace Tavela
