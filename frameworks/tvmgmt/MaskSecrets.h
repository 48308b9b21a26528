// The C++ face of the log-text redaction (tv_mask.h): every log path of the
// class layers that may carry a request, an answer, a record or a URL passes
// its text through here first.
#pragma once

#include <string>

namespace Tavela {
namespace Foundation {

// The text with its secrets replaced by "***" (JSON members at any depth,
// form and query pairs, credential headers, URL passwords). When cap is not
// 0 the result is cut to about cap bytes and ends with "...(N bytes)".
std::string maskSecrets(const std::string& text, size_t cap = 0);

// "***" for the credential headers ("Authorization", "Proxy-Authorization",
// "X-Tavela-AccessKey", "Cookie", "Set-Cookie"; any case) and for headers
// with a secret name; the value itself otherwise.
std::string maskHeaderValue(const std::string& name, const std::string& value);

// Whether a key of that name holds a secret (tv_mask_is_secret_name).
bool isSecretName(const std::string& name);

// The most of a body a log line carries.
constexpr size_t kLogBodyCap = 4096;

}  // namespace Foundation
}  // namespace Tavela
