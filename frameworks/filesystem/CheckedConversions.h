// Integer reading and list indexing with fixed error texts: the package
// handlers and builder report a bad number or a bad index with the same
// words whatever the standard library's own messages are.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace Tavela {
namespace FileSystem {

// The decimal value of the text as std::stoi reads it (leading white space,
// an optional sign, digits, the rest ignored). std::invalid_argument
// "invalid stoi argument" when no digits lead; std::out_of_range "stoi
// argument out of range" beyond the int range.
int checkedStoi(const std::string& text);

// The element at the index; std::out_of_range "invalid vector<T> subscript"
// for an index outside the list, a negative one included.
template <class T>
const T& checkedAt(const std::vector<T>& list, int64_t index) {
    if (index < 0 || static_cast<uint64_t>(index) >= list.size())
        throw std::out_of_range("invalid vector<T> subscript");
    return list[static_cast<size_t>(index)];
}

}  // namespace FileSystem
}  // namespace Tavela
