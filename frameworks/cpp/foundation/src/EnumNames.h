// Names of enumerations, for the JSON tree's Enum and for log texts: an
// enumeration has a stream operator that writes its name (usually through
// tv_enum_print over a table); tv_enum_to_str and tv_str_to_enum convert
// through that operator alone, so they need no table of their own.
#pragma once

#include <cstddef>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>

#include "Exception.h"
#include "tvplatform/tv_err.h"

namespace Tavela {

namespace detail {
// True for an enumeration with a fixed underlying type ("enum X : int"): only
// those may hold every value of that type, so only those may be probed past
// their last name.
template <class T, class = void>
struct HasFixedUnderlyingType : std::false_type {};
template <class T>
struct HasFixedUnderlyingType<T, std::void_t<decltype(T{std::underlying_type_t<T>{}})>> : std::true_type {};

// A text the stream operator writes for a value without a name: empty, or a
// number (an optional "-" and digits).
inline bool IsUnnamed(const std::string& text) {
    size_t from = !text.empty() && text[0] == '-' ? 1 : 0;
    if (from == text.size()) return true;
    for (size_t i = from; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}
}  // namespace detail

// Writes names[value], or the number itself when the table has no name for it.
inline std::ostream& tv_enum_print(std::ostream& os, int value, const char* const* names, size_t count) {
    if (value >= 0 && static_cast<size_t>(value) < count)
        os << names[value];
    else
        os << value;
    return os;
}

// The name the enumeration's stream operator writes; code 22 "Illegal
// conversion" when it writes nothing or a number.
template <class T>
std::string tv_enum_to_str(T value) {
    std::ostringstream os;
    os << value;
    std::string text = os.str();
    if (detail::IsUnnamed(text))
        throw Exception(TV_EINVAL, "Tavela::tv_enum_to_str", __FILE__, __LINE__, "Illegal conversion");
    return text;
}

// The value named text: the values 0, 1, 2 ... are named in turn until one
// matches; the first value without a name ends the search with code 22,
// naming every name seen. The search makes the value after the last name,
// so the enumeration needs a fixed underlying type.
template <class T>
T tv_str_to_enum(const std::string& text) {
    static_assert(detail::HasFixedUnderlyingType<T>::value,
                  "tv_str_to_enum needs an enumeration with a fixed underlying type (enum X : int)");
    std::string names;
    for (int value = 0;; ++value) {
        std::string name;
        try {
            name = tv_enum_to_str(static_cast<T>(value));
        } catch (const Exception&) {
            throw Exception(TV_EINVAL, "Tavela::tv_str_to_enum", __FILE__, __LINE__,
                            "Value " + text + " does not match an enum: " + names);
        }
        if (name == text) return static_cast<T>(value);
        if (!names.empty()) names += ",";
        names += name;
    }
}

}  // namespace Tavela
