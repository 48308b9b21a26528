// The C++ face of the log-text redaction over tv_mask_secrets.
#include "MaskSecrets.h"

#include <strings.h>

#include <cstdlib>
#include <memory>

#include "tvplatform/tv_mask.h"

namespace Tavela {
namespace Foundation {

std::string maskSecrets(const std::string& text, size_t cap) {
    size_t len = 0;
    std::unique_ptr<char, decltype(&free)> masked(tv_mask_secrets(text.data(), text.size(), cap, &len), &free);
    // Out of memory: nothing of the text is safe to show.
    if (!masked) return TV_MASK_TEXT;
    return std::string(masked.get(), len);
}

std::string maskHeaderValue(const std::string& name, const std::string& value) {
    static const char* const kHeaders[] = {"Authorization", "Proxy-Authorization", "X-Tavela-AccessKey", "Cookie",
                                           "Set-Cookie"};
    for (const char* header : kHeaders)
        if (strcasecmp(name.c_str(), header) == 0) return TV_MASK_TEXT;
    return isSecretName(name) ? TV_MASK_TEXT : value;
}

bool isSecretName(const std::string& name) { return tv_mask_is_secret_name(name.data(), name.size()) != 0; }

}  // namespace Foundation
}  // namespace Tavela
