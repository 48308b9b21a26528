// Item names (see ItemNames.h).
#include "ItemNames.h"

namespace Tavela {
namespace FileSystem {

// Both are stateless byte tests; isListBody looks at one character and does not parse the rest.
bool isPlainName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    // Without the length 2 the set would end at its NUL and hold just "/".
    if (name.find_first_of(std::string("/\0", 2)) != std::string::npos) return false;
    return name.find_first_not_of(" \t\r\n") != std::string::npos;
}

bool isListBody(const std::string& body) {
    const size_t first = body.find_first_not_of(" \t\r\n");
    return first == std::string::npos || body[first] == '[';
}

}  // namespace FileSystem
}  // namespace Tavela
