// Core::ProxyProvider: the HTTP layer's proxy settings, read from the
// program's settings at each request.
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
