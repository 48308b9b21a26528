// The sign-on library's fixed texts (table, column and JSON key names), the
// rule that places its own files beside the caller's ("-sso" before the
// extension), and the one exception its steps throw.
#pragma once

#include <stdexcept>
#include <string>

namespace Sso {

namespace Text {
extern const char* const kTable;  // "tokens"
extern const char* const kId;     // "id"
extern const char* const kData;   // "data"
extern const char* const kServiceUri;
extern const char* const kUser;
extern const char* const kHostType;
extern const char* const kOauthToken;
extern const char* const kExpirationTime;
extern const char* const kIdpUri;
extern const char* const kSamlResponse;
}  // namespace Text

// A step that cannot go on; the exports turn it into code 31 with what().
class SsoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The caller's file path with "-sso" inserted before the extension of its
// file name: "a.b/c.d.e" gives "a.b/c.d-sso.e", "D:\x\s.data" gives
// "D:\x\s-sso.data". Both '/' and '\\' separate folders. Throws SsoError
// when the file name has no '.', as the library has no name for that file.
std::string siblingPath(const std::string& path);

}  // namespace Sso
