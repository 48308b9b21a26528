// The proxy provider (see ProxyProvider.h).
#include "ProxyProvider.h"

#include "CoreApi.h"
#include "ServiceContainer.h"

namespace Didez {

// Answers each call with a new ProxySettings filled from the settings record that CoreApi holds at
// that moment. The shared pointer keeps that one record alive while it is copied. Ports and the
// proxy type are widened to int64_t, and the password is taken from its wrapper's value member.
Tavela::Http::ProxySettings ProxyProvider::getProxySettings() {
    const std::shared_ptr<DriveSettings> s = Tavela::Foundation::ServiceLocator::resolveNamed<CoreApi>()->getSettings();
    Tavela::Http::ProxySettings proxy;
    proxy.drexUse = s->proxyDrexUse;
    proxy.drexHost = s->proxyDrexHost;
    proxy.drexPort = static_cast<int64_t>(s->proxyDrexPort);
    proxy.drexType = static_cast<int64_t>(s->proxyDrexType);
    proxy.drexUser = s->proxyDrexUser;
    proxy.httpUse = s->proxyHttpUse;
    proxy.httpHost = s->proxyHttpHost;
    proxy.httpPassword = s->proxyHttpPassword.value;
    proxy.httpPort = static_cast<int64_t>(s->proxyHttpPort);
    proxy.httpUser = s->proxyHttpUser;
    return proxy;
}

}  // namespace Didez
