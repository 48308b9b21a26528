// The fixed texts and the sibling-path rule.
#include "SsoText.h"

namespace Sso {

namespace Text {
const char* const kTable = "tokens";
const char* const kId = "id";
const char* const kData = "data";
const char* const kServiceUri = "service_uri";
const char* const kUser = "user";
const char* const kHostType = "host_type";
const char* const kOauthToken = "oauth_token";
const char* const kExpirationTime = "expiration_time";
const char* const kIdpUri = "idp_uri";
const char* const kSamlResponse = "saml_response";
}  // namespace Text

std::string siblingPath(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.rfind('.');
    // A dot in a folder name does not count.
    if (dot == std::string::npos || dot < nameStart) throw SsoError("The file name has no extension: " + path);
    return path.substr(0, dot) + "-sso" + path.substr(dot);
}

}  // namespace Sso
