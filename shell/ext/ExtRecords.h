// The records the extension's user interface sends to the desktop program
// as JSON text.
#pragma once

#include <map>
#include <string>

#include "Attribute.h"
#include "TypeName.h"

namespace Didez {

// POST "/v5/settings/" of the hosts the user trusts: each host's decision
// and the SHA-256 (lower-case hex) of the certificate accepted for it.
class HostTrustRequest {
    TAVELA_JSON_RECORD(HostTrustRequest)
    std::map<std::string, bool> hostProfiles;
    std::map<std::string, std::string> hostCertificates;
};

}  // namespace Didez

TAVELA_CLASS_NAME(Didez::HostTrustRequest)
