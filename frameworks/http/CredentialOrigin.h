// Where an account's credentials may travel. A server can name addresses
// (discovery documents, feed links, service URLs); the user, password,
// sign-on token and access key go along only to the account's own scheme,
// host and port, or over https to a host on the allow-list setting
// kCredentialHostsSetting. Every client that sends credentials to an
// address it did not choose itself asks here; there is no second copy.
//
// Thread rule: pure functions; the allow-list is read from the service
// container's ConfigProvider on each call, so any thread may call.
#pragma once

#include <string>
#include <vector>

#include "HttpUrl.h"

namespace Tavela {
namespace Http {

// Setting (text): host names, separated by ",", that may receive an
// account's credentials over https although they are not the account's own
// server. Empty by default.
inline const std::string kCredentialHostsSetting = "crateo.credential_hosts";

// The port a URL reaches: its own, or its scheme's default (0 for a scheme
// without one).
int effectivePort(const HttpUrl& url);

// Same scheme, host and effective port (scheme and host compared without
// case); never true for a URL without a host.
bool sameOrigin(const HttpUrl& a, const HttpUrl& b);

// The allow-list, lower-cased and trimmed; empty when nothing is
// configured or no ConfigProvider is registered.
std::vector<std::string> credentialHosts();

// Whether the credentials of an account whose own address is accountUrl
// may be sent to target (see the file comment). A plain-http account only
// ever sends them to its own origin.
bool mayCarryCredentials(const HttpUrl& accountUrl, const HttpUrl& target);

}  // namespace Http
}  // namespace Tavela
