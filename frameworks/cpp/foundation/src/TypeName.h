// Explicit type names: the keys of the service container and of the
// serialisation registry and the values of "__type__".
//
// A name is "class " or "struct " followed by the namespace-qualified class
// name. Other processes read these names from caches and messages, so they
// are spelled out once per type here and never taken from the compiler's
// type_info text, whose form differs between compilers:
//
//     TAVELA_CLASS_NAME(Tavela::FileSystem::NodeFSItem)   // "class Tavela::FileSystem::NodeFSItem"
//     TAVELA_STRUCT_NAME(Tavela::FileSystem::CacheState)  // "struct Tavela::FileSystem::CacheState"
//
// The macros go at global scope, after the type is complete, and must be
// given the fully qualified name. Besides the static name, each one records
// the pair (type identity, name) in a process-wide table at start-up, so the
// name of an object's run-time class can be found from a base pointer.
#pragma once

#include <string>
#include <type_traits>
#include <typeindex>
#include <typeinfo>

namespace Tavela {
namespace Foundation {

// Specialised by the macros below; the primary template has no name.
template <class T>
struct TypeName;

namespace detail {

// Records the name of a type for run-time look-ups; returns true so it can
// initialise a static member.
bool addRuntimeTypeName(const std::type_info& type, const char* name);

// The recorded name of a type, or null when none was recorded.
const char* findRuntimeTypeName(const std::type_info& type);

template <class T, class = void>
struct HasTypeName : std::false_type {};

template <class T>
struct HasTypeName<T, std::void_t<decltype(TypeName<T>::name())>> : std::true_type {};

}  // namespace detail

// True when T was given a name with one of the macros.
template <class T>
constexpr bool hasTypeName() {
    return detail::HasTypeName<std::remove_cv_t<T>>::value;
}

// The static name of T. T must have been named.
template <class T>
std::string typeName() {
    static_assert(hasTypeName<T>(), "give the type a name with TAVELA_CLASS_NAME or TAVELA_STRUCT_NAME");
    return TypeName<std::remove_cv_t<T>>::name();
}

// The name of the object's run-time class when that class was named (for a
// class with virtual functions, the complete object's class), else T's own
// name when T was named, else the empty text.
template <class T>
std::string runtimeTypeName(const T& object) {
    if (const char* name = detail::findRuntimeTypeName(typeid(object))) return name;
    if constexpr (hasTypeName<T>()) return typeName<T>();
    return std::string();
}

}  // namespace Foundation
}  // namespace Tavela

#define TAVELA_TYPE_NAME(Type, Name)                                                                              \
    template <>                                                                                                   \
    struct Tavela::Foundation::TypeName<Type> {                                                                   \
        static const char* name() noexcept { return Name; }                                                       \
        static inline const bool recorded = ::Tavela::Foundation::detail::addRuntimeTypeName(typeid(Type), Name); \
    };

#define TAVELA_CLASS_NAME(Type) TAVELA_TYPE_NAME(Type, "class " #Type)
#define TAVELA_STRUCT_NAME(Type) TAVELA_TYPE_NAME(Type, "struct " #Type)
