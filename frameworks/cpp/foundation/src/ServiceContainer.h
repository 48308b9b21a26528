// The process-wide service container: services registered under the type
// name of the interface callers ask for (TypeName.h), as one instance, as
// instances under names, or as a factory, and resolved by type and name.
//
// Registration happens at start-up; resolution happens anywhere afterwards
// and from any thread. A shared factory runs once even when several threads
// ask for its object at the same time: its creation is serialised by a keyed
// lock under the type name, so different types never wait for each other.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <typeindex>
#include <utility>

#include "TypeName.h"

namespace Tavela {
namespace Foundation {

class ServiceLocator {
public:
    using Factory = std::function<std::shared_ptr<void>(const std::string& name)>;

    struct Entry {
        enum Kind { Instance = 0, Named = 1, Factory = 2 };

        Entry(Kind k, bool t, std::type_index type) : kind(k), transient(t), type(type) {}

        Kind kind;
        bool transient;
        std::type_index type;
        // The instance, or a shared factory's object once made. Read and
        // written with the atomic shared_ptr functions: resolutions read it
        // without a lock once it is set.
        std::shared_ptr<void> instance;
        std::map<std::string, std::shared_ptr<void>> named;
        ServiceLocator::Factory factory;
    };

    // Makes the object the instance of T; every resolution of T, under any
    // name, returns it. Replaces any earlier entry of T.
    template <class T>
    static void registerInstance(std::shared_ptr<T> object) {
        auto entry = std::make_shared<Entry>(Entry::Instance, false, std::type_index(typeid(T)));
        entry->instance = std::static_pointer_cast<void>(std::move(object));
        store(typeName<T>(), std::move(entry));
    }

    // Makes the factory the entry of T. It receives the name the resolution
    // asked for and returns a std::shared_ptr to T or to a class derived from
    // T. Transient: called on every resolution. Shared: called on the first
    // one only, and its object is returned from then on, whatever the name.
    template <class T, class F>
    static void registerFactory(bool transient, F factory) {
        auto entry = std::make_shared<Entry>(Entry::Factory, transient, std::type_index(typeid(T)));
        entry->factory = [f = std::move(factory)](const std::string& name) -> std::shared_ptr<void> {
            std::shared_ptr<T> made = f(name);
            return std::static_pointer_cast<void>(std::move(made));
        };
        store(typeName<T>(), std::move(entry));
    }

    // Adds an object under a name. Creates a named entry for T when T has no
    // entry; an existing entry of any kind is kept and given the name.
    template <class T>
    static void registerNamedInstance(const std::string& name, std::shared_ptr<T> object) {
        storeNamed(typeName<T>(), std::type_index(typeid(T)), name, std::static_pointer_cast<void>(std::move(object)));
    }

    // The object registered for T under the name (the empty name for the
    // single or shared object). An AppError without a runtime code (TV_OK)
    // "Type is not registered: <type>" or "Named instance was not found:
    // <type> <name>"; a factory's exception passes through.
    template <class T>
    static std::shared_ptr<T> resolveNamed(const std::string& name = std::string()) {
        return std::static_pointer_cast<T>(resolve(typeName<T>(), name));
    }

    // True when T has an entry of any kind; the name is not consulted.
    template <class T>
    static bool isRegistered(const std::string& name = std::string()) {
        (void)name;
        return has(typeName<T>());
    }

private:
    static void store(const std::string& key, std::shared_ptr<Entry> entry);
    static void storeNamed(const std::string& key, std::type_index type, const std::string& name,
                           std::shared_ptr<void> object);
    static std::shared_ptr<void> resolve(const std::string& key, const std::string& name);
    static bool has(const std::string& key);
};

}  // namespace Foundation
}  // namespace Tavela
