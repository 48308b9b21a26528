// Core::ProxyProvider: the HTTP layer's proxy settings, read from the
// program's settings afresh at each call. Only the HTTP proxy's members are
// set (use, manual, host, port, user, password); every other member of the
// record keeps its default. While "proxy.http.use" is false nothing else is
// read. Texts are trimmed; the port is the low 16 bits of the stored value.
// The first call with the proxy in use may store "proxy.provider" (the
// settings' getter decides "manual" or "system"). The user and the password
// are never logged.
//
// Thread rule: any thread may call (the settings' getters are guarded).
#pragma once

#include "HttpRequest.h"
#include "HttpSecurity.h"

namespace Core {

class ProxyProvider : public Tavela::Http::IProxyProvider {
public:
    ProxyProvider() = default;
    Tavela::Http::ProxySettings getProxySettings() override;
};

}  // namespace Core
