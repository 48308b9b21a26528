// Core::ProxyProvider (see ProxyProvider.h).
#include "ProxyProvider.h"

#include "Settings.h"

namespace Core {

Tavela::Http::ProxySettings ProxyProvider::getProxySettings() {
    Tavela::Http::ProxySettings proxy;
    proxy.httpUse = Settings::getProxyHttpUse();
    proxy.httpHost = Settings::getProxyHttpHost().toStdString();
    proxy.httpPort = Settings::getProxyHttpPort();
    proxy.httpUser = Settings::getProxyHttpUser().toStdString();
    proxy.httpPassword = Settings::getProxyHttpPassword().toStdString();
    proxy.drexUse = Settings::getProxyDrexUse();
    proxy.drexHost = Settings::getDrexProxyHostName().toStdString();
    proxy.drexPort = Settings::getProxyDrexPort();
    proxy.drexType = Settings::getProxyDrexType();
    proxy.drexUser = Settings::getProxyDrexUser().toStdString();
    proxy.manual = Settings::getProxyProvider() == QLatin1String("manual");
    return proxy;
}

}  // namespace Core
