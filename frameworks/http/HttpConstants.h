// The fixed texts every server API client shares: verbs and their codes,
// header names, media types, the token-grant words and header values.
#pragma once

#include <cstdint>
#include <string>

namespace Tavela {
namespace Http {

// Verb codes as requests carry them.
enum Verb : int32_t { VerbGet = 0, VerbPost = 1, VerbPut = 2, VerbDelete = 3, VerbRevert = 4 };

namespace Verbs {
inline const std::string GET = "GET";
inline const std::string POST = "POST";
inline const std::string PUT = "PUT";
inline const std::string DELETE_ = "DELETE";
inline const std::string REVERT = "REVERT";
}  // namespace Verbs

namespace Headers {
inline const std::string Accept = "Accept";
inline const std::string ContentType = "Content-Type";
inline const std::string Connection = "Connection";
inline const std::string UserAgent = "User-Agent";
inline const std::string Host = "Host";
inline const std::string Authorization = "Authorization";
inline const std::string AccessKey = "X-Tavela-AccessKey";
}  // namespace Headers

namespace MediaTypes {
inline const std::string TextPlain = "text/plain";
inline const std::string Json = "application/json";
inline const std::string Xml = "application/xml";
inline const std::string FormUrlEncoded = "application/x-www-form-urlencoded";
}  // namespace MediaTypes

namespace TokenWords {
inline const std::string Assertion = "assertion";
inline const std::string GrantType = "grant_type";
inline const std::string Saml2Bearer = "urn:ietf:params:oauth:grant-type:saml2-bearer";
}  // namespace TokenWords

namespace HeaderValues {
inline const std::string KeepAlive = "keep-alive";
}  // namespace HeaderValues

// The text of a verb code; the empty text for a code outside 0..4.
std::string verbName(int32_t code);
// The code of a verb text, compared exactly; any other text is GET (0).
int32_t verbFromName(const std::string& name);

}  // namespace Http
}  // namespace Tavela
