// Helpers the two HTTP clients share: the debug trace switch, the masking of
// credentials in trace and answer lines, the libcurl option steps both set
// the same way, the CA bundle search and the collection of answer bodies.
#pragma once

#include <string>

#include <curl/curl.h>

#include "HttpRequest.h"

namespace Tavela {
namespace Http {
namespace detail {

// Exchanges are traced only when the log level asks for debug detail (2+);
// below that no trace text is built at all.
bool traceWanted();

// A request's header as a trace shows it: "-H "Name: value"" with the value
// masked as every log of the system masks it (credential and cookie
// headers, headers with a secret name).
std::string traceHeader(const std::string& name, const std::string& value);

// A request's URL as a trace shows it: the password of its user
// information and the values of its secret query and fragment parameters
// (names read with their "%XX" escapes) replaced by "***", as in a body.
std::string maskUrl(const std::string& url);

// The body with the values of secret members (passwords, passphrases,
// tokens, cookies, secrets, keys, authorizations, assertions) replaced by "***", judged by name
// whatever the value's shape: JSON members at any depth (also in JSON text
// that is cut short or otherwise broken, with escaped names read), and
// "name=value" pairs of a form body or other text (blanks and line breaks
// anywhere, "%XX" escapes in names read; the value runs to the next "&"),
// and the password of a URL's user information ("scheme://user:***@host").
// Other text is unchanged.
std::string maskSecrets(const std::string& body);

// The calling thread's identifier for log lines.
unsigned long long threadId();

// Looks for "curl-ca-bundle.crt" beside the running program, in its "etc"
// folder, the parent, the parent's "etc", the grandparent and its "etc".
std::string findCaBundle();

// The proxy step of an exchange: sets the proxy options when the settings
// ask for a proxy. Loopback hosts never go through it. Returns true when a
// proxy was set.
bool applyProxy(CURL* curl, const ProxySettings& proxy);

// "(CURLCode: N) description".
std::string curlErrorText(CURLcode code);

// Appends received answer bytes to body; the first bytes reserve room for
// the answer's stated length (up to kMaxReservedBody: the length is the
// server's word), so that a large body is not grown piece by piece.
void appendBody(CURL* curl, std::string& body, const char* data, size_t size);
constexpr curl_off_t kMaxReservedBody = 16 << 20;

}  // namespace detail
}  // namespace Http
}  // namespace Tavela
