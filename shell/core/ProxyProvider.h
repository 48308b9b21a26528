// The extension's proxy provider: the proxies the user set in the desktop
// program, read afresh on every request from the settings the local-API
// client holds, for the HTTP layer and the sign-on library.
//
// Thread rule: any thread may ask; it keeps nothing.
#pragma once

#include "HttpSecurity.h"
#include "TypeName.h"

namespace Didez {

class ProxyProvider : public Tavela::Http::IProxyProvider {
public:
    // The container's AppError when no local-API client is registered.
    Tavela::Http::ProxySettings getProxySettings() override;
};

}  // namespace Didez

TAVELA_CLASS_NAME(Didez::ProxyProvider)
