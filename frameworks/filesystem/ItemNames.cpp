// Item names (see ItemNames.h).
#include "ItemNames.h"

namespace Tavela {
namespace FileSystem {

bool isPlainName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    if (name.find_first_of(std::string("/\0", 2)) != std::string::npos) return false;
    return name.find_first_not_of(" \t\r\n") != std::string::npos;
}

}  // namespace FileSystem
}  // namespace Tavela
