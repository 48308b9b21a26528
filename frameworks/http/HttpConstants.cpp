// The verb code mapping of the HTTP layer (the shared texts live in the header).
#include "HttpConstants.h"

namespace Tavela {
namespace Http {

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
