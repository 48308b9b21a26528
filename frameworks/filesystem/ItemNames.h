// The names a folder's children may carry, whether a server's listing or
// the user gives them.
#pragma once

#include <string>

namespace Tavela {
namespace FileSystem {

// One path component naming a child of its folder: not empty nor blanks
// only, not "." or "..", and holding neither "/" nor NUL. Anything else
// would name another item (or none) once joined to the folder's path.
bool isPlainName(const std::string& name);

}  // namespace FileSystem
}  // namespace Tavela
