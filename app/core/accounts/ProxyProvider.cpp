// Core::ProxyProvider (see ProxyProvider.h).
#include "ProxyProvider.h"

#include "Settings.h"

namespace Core {

namespace {
const QString kManual = QStringLiteral("manual");
}

Tavela::Http::ProxySettings ProxyProvider::getProxySettings() {
    Tavela::Http::ProxySettings proxy;
    proxy.httpUse = Settings::getProxyHttpUse();
    if (!proxy.httpUse) return proxy;
    // Exactly "manual", letter case included.
    proxy.manual = Settings::getProxyProvider() == kManual;
    // The getters trim and reduce the port to 16 bits.
    proxy.httpHost = Settings::getProxyHttpHost().toStdString();
    proxy.httpPort = Settings::getProxyHttpPort();
    proxy.httpUser = Settings::getProxyHttpUser().toStdString();
    proxy.httpPassword = Settings::getProxyHttpPassword().toStdString();
    return proxy;
}

}  // namespace Core
