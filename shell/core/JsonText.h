// The JSON text the extension exchanges with the program: records written
// pretty-printed (four blanks, never "__type__"), the two map forms of the
// settings requests, and records read from strict text.
//
// Reading is strict: exactly one JSON object with only white space around
// it, in valid UTF-8; anything else gives no record and no exception.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "Attribute.h"

namespace Tavela {
namespace Foundation {

// One object with a member per entry, in key order ("{}" for no entry).
std::string toJsonString(const std::map<std::string, std::string>& map);
std::string toJsonString(const std::map<std::string, bool>& map);

}  // namespace Foundation
}  // namespace Tavela

namespace Didez {

// True for well-formed UTF-8 (no overlong forms, surrogates or code points
// past U+10FFFF).
bool isValidUtf8(const std::string& text);

// A local path a request names: JSON text holds UTF-8 only, so a name that
// is not would reach the program or a server changed. Throws an AppError
// naming the path (its bad bytes written "\xHH") for such a name.
void requireSendableName(const std::string& path);

// The program's own words in an error answer ("user_message" of its
// "error" object); the fallback when the answer holds none.
std::string programMessage(const std::string& body, const std::string& fallback);

// The record as the extension sends it: without a type name; "" for none.
template <class T>
std::string toJsonText(const std::shared_ptr<T>& record) {
    return Tavela::Foundation::toJsonString<T>(record, false);
}

// The record of a reply or stored text; empty for text that is not one JSON
// object in valid UTF-8.
template <class T>
std::shared_ptr<T> fromJsonText(const std::string& text) {
    if (!isValidUtf8(text)) return nullptr;
    return Tavela::Foundation::fromJsonString<T>(text);
}

}  // namespace Didez
