// The names a folder's children may carry, whether a server's listing or
// the user gives them, and the form of a listing's answer.
#pragma once

#include <string>

namespace Tavela {
namespace FileSystem {

// One path component naming a child of its folder: not empty nor blanks
// only, not "." or "..", and holding neither "/" nor NUL. Anything else
// would name another item (or none) once joined to the folder's path.
bool isPlainName(const std::string& name);

// Whether an answer body is a JSON list (its first character past blanks is
// "["); an empty body counts as an empty list. A listing answered with an
// object or anything else is the server's fault, not an empty folder.
bool isListBody(const std::string& body);

}  // namespace FileSystem
}  // namespace Tavela
