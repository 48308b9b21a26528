// The shared texts of the HTTP layer and the verb code mapping.
#include "HttpConstants.h"

namespace Tavela {
namespace Http {

namespace Verbs {
const std::string GET = "GET";
const std::string POST = "POST";
const std::string PUT = "PUT";
const std::string DELETE_ = "DELETE";
const std::string REVERT = "REVERT";
}  // namespace Verbs

namespace Headers {
const std::string Accept = "Accept";
const std::string ContentType = "Content-Type";
const std::string Connection = "Connection";
const std::string UserAgent = "User-Agent";
const std::string Host = "Host";
const std::string Authorization = "Authorization";
const std::string AccessKey = "X-Tavela-AccessKey";
}  // namespace Headers

namespace MediaTypes {
const std::string TextPlain = "text/plain";
const std::string Json = "application/json";
const std::string Xml = "application/xml";
const std::string FormUrlEncoded = "application/x-www-form-urlencoded";
}  // namespace MediaTypes

namespace TokenWords {
const std::string Assertion = "assertion";
const std::string GrantType = "grant_type";
const std::string Saml2Bearer = "urn:ietf:params:oauth:grant-type:saml2-bearer";
}  // namespace TokenWords

namespace HeaderValues {
const std::string KeepAlive = "keep-alive";
}  // namespace HeaderValues

static const char* const kVerbNames[] = {"GET", "POST", "PUT", "DELETE", "REVERT"};

std::string verbName(int32_t code) {
    if (code < 0 || code > 4) return std::string();
    return kVerbNames[code];
}

int32_t verbFromName(const std::string& name) {
    for (int32_t i = 0; i < 5; ++i)
        if (name == kVerbNames[i]) return i;
    return VerbGet;
}

}  // namespace Http
}  // namespace Tavela
