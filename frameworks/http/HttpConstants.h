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
extern const std::string GET;
extern const std::string POST;
extern const std::string PUT;
extern const std::string DELETE_;
extern const std::string REVERT;
}  // namespace Verbs

namespace Headers {
extern const std::string Accept;
extern const std::string ContentType;
extern const std::string Connection;
extern const std::string UserAgent;
extern const std::string Host;
extern const std::string Authorization;
extern const std::string AccessKey;
}  // namespace Headers

namespace MediaTypes {
extern const std::string TextPlain;
extern const std::string Json;
extern const std::string Xml;
extern const std::string FormUrlEncoded;
}  // namespace MediaTypes

namespace TokenWords {
extern const std::string Assertion;
extern const std::string GrantType;
extern const std::string Saml2Bearer;
}  // namespace TokenWords

namespace HeaderValues {
extern const std::string KeepAlive;
}  // namespace HeaderValues

// The text of a verb code; the empty text for a code outside 0..4.
std::string verbName(int32_t code);
// The code of a verb text, compared exactly; any other text is GET (0).
int32_t verbFromName(const std::string& name);

}  // namespace Http
}  // namespace Tavela
