// The registry of polymorphic record classes and the entry points of the
// attribute binding: reading a record from a JSON value or text, and writing
// one into a JSON object or a pretty-printed text.
//
// A JSON object may name its class under "__type__". That name comes from
// outside (cache files, other processes), so it can only choose a registered
// class that is the type the caller asked for or derived from it; anything
// else is read as the asked type. The registry is a service of the container
// (ServiceContainer.h); without it every record is read as the asked type.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <typeinfo>

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "AttributeCodecs.h"
#include "AttributeModel.h"
#include "ServiceContainer.h"
#include "TypeName.h"

namespace Tavela {
namespace Foundation {

namespace detail {

// Where a record's field offsets start: the class that declared its schema.
template <class T>
void* fieldBase(T* object) {
    using Owner = typename std::remove_cv_t<T>::SchemaOwner;
    return const_cast<void*>(static_cast<const void*>(static_cast<const Owner*>(object)));
}

// The complete object's address, from which a registered entry finds its own
// field base.
template <class T>
void* mostDerived(T* object) {
    if constexpr (std::is_polymorphic_v<T>)
        return const_cast<void*>(dynamic_cast<const void*>(object));
    else
        return const_cast<void*>(static_cast<const void*>(object));
}

void logUnregistered(const std::string& name);
std::string prettyJson(const JsonValue& value);

}  // namespace detail

class SerializationRegistry {
public:
    // Makes and owns objects of one registered class, seen as untyped pointers
    // to the complete object.
    class TypeEntry {
    public:
        virtual ~TypeEntry();
        // A new default-constructed object; the caller owns it.
        virtual void* create() const = 0;
        // Frees an object made by create. A plain function, so objects handed
        // out need not outlive the registry that made them.
        using Deleter = void (*)(void* object);
        virtual Deleter deleter() const = 0;
        // The field base of an object this entry made (or of any complete
        // object of the class).
        virtual void* fieldBase(void* object) const = 0;
        virtual const std::type_info& type() const = 0;
        // Throws the object as a typed pointer, so a handler for a pointer to
        // a base class can tell at run time whether the class derives from it.
        virtual void throwTyped(void* object) const = 0;
    };

    template <class T>
    class TypeEntryT : public TypeEntry {
    public:
        void* create() const override { return new T(); }
        Deleter deleter() const override { return &TypeEntryT::destroy; }
        void* fieldBase(void* object) const override { return detail::fieldBase(static_cast<T*>(object)); }
        const std::type_info& type() const override { return typeid(T); }
        void throwTyped(void* object) const override { throw static_cast<T*>(object); }

    private:
        static void destroy(void* object) { delete static_cast<T*>(object); }
    };

    SerializationRegistry();
    SerializationRegistry(const SerializationRegistry&) = delete;
    SerializationRegistry& operator=(const SerializationRegistry&) = delete;
    ~SerializationRegistry();

    // Registers T under its type name with the field list of its schema. A
    // class is registered once per process: later calls, also on another
    // registry, do nothing.
    template <class T>
    void registerType() {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (registeredFlag<T>().load()) return;
        const std::string key = typeName<T>();
        m_types[key].reset(new TypeEntryT<T>());
        const FieldList& list = T::schema();
        m_fieldLists[key] = &list;
        m_fieldMaps[key] = FieldMap(list);
        registeredFlag<T>().store(true);
    }

    // The member-name map registered under the name; AppError 22
    // "Type not registered serializable: <name>" when there is none.
    const FieldMap& typeInfo(const std::string& name) const;
    // The field list registered under the name, or null.
    const FieldList* fieldList(const std::string& name) const;
    const TypeEntry* typeEntry(const std::string& name) const;

    // A new object of the class registered under the name, read from the
    // value, when that class is T or derives from T; otherwise null.
    template <class T>
    std::shared_ptr<T> create(const std::string& name, const JsonValue& value) const {
        const TypeEntry* entry = typeEntry(name);
        if (!entry) return nullptr;
        void* raw = entry->create();
        if (!raw) return nullptr;
        T* typed = nullptr;
        try {
            entry->throwTyped(raw);
        } catch (T* p) {
            typed = p;
        } catch (...) {
        }
        TypeEntry::Deleter destroy = entry->deleter();
        if (!typed) {
            destroy(raw);
            return nullptr;
        }
        std::shared_ptr<T> object(typed, [destroy, raw](T*) { destroy(raw); });
        JsonAttribVisitor::visitObject(value, typeInfo(name), entry->fieldBase(raw));
        return object;
    }

    template <class T>
    static std::shared_ptr<T> readPolymorphic(const JsonValue& value) {
        return ::Tavela::Foundation::readPolymorphic<T>(value);
    }
    template <class T>
    static std::shared_ptr<T> fromJsonString(const std::string& text);
    template <class T>
    static void writeObject(const std::shared_ptr<T>& record, JsonValue& target, JsonAllocator& allocator,
                            bool withType) {
        ::Tavela::Foundation::writeObject<T>(record, target, allocator, withType);
    }
    template <class T>
    static std::string toJsonString(const std::shared_ptr<T>& record, bool withType);

    // True when T's schema has at least one ordinary JSON field.
    template <class T>
    static bool hasJsonAttributes() {
        for (const auto& d : T::schema())
            for (const AttributeInfo* info : d.pack->infos())
                if (info->kind() == attributeKind<JsonAttrib>()) return true;
        return false;
    }

private:
    template <class T>
    static std::atomic<bool>& registeredFlag() {
        static std::atomic<bool> flag{false};
        return flag;
    }

    std::mutex m_mutex;
    std::map<std::string, std::unique_ptr<TypeEntry>> m_types;
    std::map<std::string, FieldMap> m_fieldMaps;
    std::map<std::string, const FieldList*> m_fieldLists;
};

// T's own member-name map, built on first use and kept.
template <class T>
const FieldMap& ownFieldMap() {
    static const FieldMap map(T::schema());
    return map;
}

template <class T>
std::shared_ptr<T> readPolymorphic(const JsonValue& value) {
    if (!value.IsObject()) return nullptr;
    if (ServiceLocator::isRegistered<SerializationRegistry>()) {
        auto type = value.FindMember("__type__");
        if (type != value.MemberEnd() && type->value.IsString()) {
            std::string name(type->value.GetString(), type->value.GetStringLength());
            auto registry = ServiceLocator::resolveNamed<SerializationRegistry>("");
            if (registry)
                if (std::shared_ptr<T> made = registry->create<T>(name, value)) return made;
            detail::logUnregistered(name);
        }
    }
    auto object = std::make_shared<T>();
    JsonAttribVisitor::visitObject(value, ownFieldMap<T>(), detail::fieldBase(object.get()));
    return object;
}

template <class T>
void writeObject(const std::shared_ptr<T>& record, JsonValue& target, JsonAllocator& allocator, bool withType) {
    if (!record) return;
    const std::string name = runtimeTypeName(*record);
    const FieldList* list = nullptr;
    void* base = nullptr;
    if (!name.empty() && ServiceLocator::isRegistered<SerializationRegistry>()) {
        auto registry = ServiceLocator::resolveNamed<SerializationRegistry>("");
        const SerializationRegistry::TypeEntry* entry = registry ? registry->typeEntry(name) : nullptr;
        const FieldList* registered = registry ? registry->fieldList(name) : nullptr;
        if (entry && registered && entry->type() == typeid(*record)) {
            list = registered;
            base = entry->fieldBase(detail::mostDerived(record.get()));
        }
    }
    if (!list) {
        list = &std::remove_cv_t<T>::schema();
        base = detail::fieldBase(record.get());
    }
    if (withType && !name.empty())
        target.AddMember("__type__", JsonValue(name.data(), static_cast<rapidjson::SizeType>(name.size()), allocator),
                         allocator);
    for (const FieldDescriptor& d : *list) {
        for (const AttributeInfo* info : d.pack->infos()) {
            if (!isJsonKind(*info)) continue;
            JsonAttribVisitor visitor(JsonAttribVisitor::Write);
            visitor.target = &target;
            visitor.allocator = &allocator;
            d.pack->accept(visitor, d, static_cast<char*>(base) + d.offset);
        }
    }
}

// The record as RapidJSON's pretty form with four blanks of indentation;
// the empty text for an empty pointer.
template <class T>
std::string toJsonString(const std::shared_ptr<T>& record, bool withType) {
    if (!record) return std::string();
    JsonDocument doc;
    doc.SetObject();
    writeObject<T>(record, doc, doc.GetAllocator(), withType);
    return detail::prettyJson(doc);
}

// A record read from JSON text; empty for empty or malformed text and for a
// root that is not an object.
template <class T>
std::shared_ptr<T> fromJsonString(const std::string& text) {
    if (text.empty()) return nullptr;
    JsonDocument doc;
    doc.Parse(text.data(), text.size());
    if (doc.HasParseError() || !doc.IsObject()) return nullptr;
    return readPolymorphic<T>(doc);
}

template <class T>
std::shared_ptr<T> SerializationRegistry::fromJsonString(const std::string& text) {
    return ::Tavela::Foundation::fromJsonString<T>(text);
}

template <class T>
std::string SerializationRegistry::toJsonString(const std::shared_ptr<T>& record, bool withType) {
    return ::Tavela::Foundation::toJsonString<T>(record, withType);
}

}  // namespace Foundation
}  // namespace Tavela

TAVELA_CLASS_NAME(Tavela::Foundation::SerializationRegistry)
