// The registry of polymorphic record classes and the entry points of the
// attribute binding: reading a record from a JSON value or text, and writing
// one into a JSON object or a pretty-printed text.
//
// A JSON object may name its class under "__type__". That name comes from
// outside (cache files, other processes), so it can only choose a registered
// class that is the type the caller asked for or derived from it; anything
// else is read as the asked type. The registry is a service of the container
// (ServiceContainer.h); without it every record is read as the asked type.
// Each read or write call looks the registry up at most once, however many
// records it holds.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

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
    using Owner = typename T::SchemaOwner;
    return static_cast<Owner*>(object);
}
template <class T>
const void* fieldBase(const T* object) {
    using Owner = typename T::SchemaOwner;
    return static_cast<const Owner*>(object);
}

// The complete object's address, from which a registered entry finds its own
// field base.
template <class T>
const void* mostDerived(const T* object) {
    if constexpr (std::is_polymorphic_v<T>)
        return dynamic_cast<const void*>(object);
    else
        return object;
}

void logUnregistered(std::string_view name);

// Runs write with a sink that feeds RapidJSON's pretty writer (four blanks
// of indentation) and returns the text.
std::string prettyJson(void (*write)(JsonSink& sink, JsonWriteContext& context, const void* argument),
                       const void* argument);

// Parses a copy of the text into the document, refusing containers nested
// deeper than the runtime's JSON limit; false for a text that does not
// parse. The document's strings point into the copy, which the caller keeps
// while the document is used.
bool parseJson(JsonDocument& document, const std::string& text, std::unique_ptr<char[]>& copy);

// Frees a record made by a read call and then lets go of the call's pool,
// if the record took a share of it.
struct RecordDeleter {
    void (*destroy)(void* object);
    void* object;
    std::shared_ptr<JsonReadContext::Pool> pool;

    void operator()(const void*) {
        destroy(object);
        pool.reset();
    }
};

// A record made by a plain read, in one allocation with its share of the
// call's pool (taken only when one of its fields needs the pool).
template <class T>
struct RecordHolder {
    std::shared_ptr<JsonReadContext::Pool> pool;
    T record{};
};

// The records of one listing read as the asked type, made in one
// allocation: each record is a share of the block, which goes with the last
// of them, and the block holds its share of the call's pool (taken when a
// field of any of its records needs it).
template <class T>
class RecordBlock {
public:
    explicit RecordBlock(size_t capacity) : m_records(std::allocator<T>().allocate(capacity)), m_capacity(capacity) {}
    RecordBlock(const RecordBlock&) = delete;
    RecordBlock& operator=(const RecordBlock&) = delete;
    ~RecordBlock() {
        for (size_t i = m_count; i > 0; --i) m_records[i - 1].~T();
        std::allocator<T>().deallocate(m_records, m_capacity);
    }
    // A new record in the block; there is room for capacity of them.
    T* add() {
        T* made = new (m_records + m_count) T();
        ++m_count;
        return made;
    }

    std::shared_ptr<JsonReadContext::Pool> pool;

private:
    T* m_records;
    size_t m_capacity;
    size_t m_count = 0;
};

// While a record's fields are read, `slot` is where the call's pool is
// attached when one of its fields needs it.
class PoolScope {
public:
    PoolScope(JsonReadContext& context, std::shared_ptr<JsonReadContext::Pool>* slot)
        : m_context(context), m_outer(context.poolSlot) {
        context.poolSlot = slot;
    }
    PoolScope(const PoolScope&) = delete;
    PoolScope& operator=(const PoolScope&) = delete;
    ~PoolScope() { m_context.poolSlot = m_outer; }

private:
    JsonReadContext& m_context;
    std::shared_ptr<JsonReadContext::Pool>* m_outer;
};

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
        virtual const void* fieldBase(const void* object) const = 0;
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
        const void* fieldBase(const void* object) const override {
            return detail::fieldBase(static_cast<const T*>(object));
        }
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

    // The member-name map registered under the name; AppError TV_EINVAL
    // "Type not registered serializable: <name>" when there is none.
    const FieldMap& typeInfo(std::string_view name) const;
    // The field list registered under the name, or null.
    const FieldList* fieldList(std::string_view name) const;
    const TypeEntry* typeEntry(std::string_view name) const;

    // A new object of the class registered under the name, read from the
    // value, when that class is T or derives from T; otherwise null.
    template <class T>
    std::shared_ptr<T> create(const std::string& name, const JsonValue& value) const {
        JsonReadContext context;
        return create<T>(name, value, context);
    }
    template <class T>
    std::shared_ptr<T> create(std::string_view name, const JsonValue& value, JsonReadContext& context) const {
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
        std::shared_ptr<T> object(typed, detail::RecordDeleter{destroy, raw, nullptr});
        detail::PoolScope scope(context, &std::get_deleter<detail::RecordDeleter>(object)->pool);
        detail::readFields(value, typeInfo(name), entry->fieldBase(raw), context);
        return object;
    }

    template <class T>
    static std::shared_ptr<T> readPolymorphic(const JsonValue& value) {
        return ::Tavela::Foundation::readPolymorphic<T>(value);
    }
    template <class T>
    static std::vector<std::shared_ptr<T>> readPolymorphicList(const JsonValue& array);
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

    // Keys compared as views, so look-ups take the name as it is found.
    std::mutex m_mutex;
    std::map<std::string, std::unique_ptr<TypeEntry>, std::less<>> m_types;
    std::map<std::string, FieldMap, std::less<>> m_fieldMaps;
    std::map<std::string, const FieldList*, std::less<>> m_fieldLists;
};

// T's own member-name map, built on first use and kept.
template <class T>
const FieldMap& ownFieldMap() {
    static const FieldMap map(T::schema());
    return map;
}

namespace detail {

// The record of the class the object names, when the registry holds one
// that is T or derives from it; else null (the object is then read as T).
template <class T>
std::shared_ptr<T> readNamedRecord(const JsonValue& value, JsonReadContext& context) {
    if (!context.hasRegistry()) return nullptr;
    auto type = value.FindMember("__type__");
    if (type == value.MemberEnd() || !type->value.IsString()) return nullptr;
    const std::string_view name(type->value.GetString(), type->value.GetStringLength());
    if (const SerializationRegistry* registry = context.registry())
        if (std::shared_ptr<T> made = registry->create<T>(name, value, context)) return made;
    logUnregistered(name);
    return nullptr;
}

template <class T>
std::shared_ptr<T> readRecord(const JsonValue& value, JsonReadContext& context) {
    if (!value.IsObject()) return nullptr;
    if (std::shared_ptr<T> named = readNamedRecord<T>(value, context)) return named;
    auto holder = std::make_shared<RecordHolder<T>>();
    std::shared_ptr<T> object(holder, &holder->record);
    PoolScope scope(context, &holder->pool);
    readFields(value, ownFieldMap<T>(), fieldBase(object.get()), context);
    return object;
}

template <class T>
std::string runtimeNameOf(const void* object) {
    return runtimeTypeName(*static_cast<const T*>(object));
}

// The record's fields, with "__type__" first when asked for and the record's
// run-time class has a name. A class the registry holds is written with its
// registered fields, any other with T's.
template <class T>
void writeRecord(const T& record, JsonSink& sink, JsonWriteContext& context, bool withType) {
    const JsonWriteContext::ClassPlan& plan = context.plan(typeid(record), typeid(T), &runtimeNameOf<T>, &record);
    if (withType && !plan.name.empty()) {
        sink.key("__type__");
        sink.text(plan.name);
    }
    if (plan.list) {
        const auto* entry = static_cast<const SerializationRegistry::TypeEntry*>(plan.entry);
        writeFields(*plan.list, entry->fieldBase(mostDerived(&record)), sink, context);
    } else {
        writeFields(T::schema(), fieldBase(&record), sink, context);
    }
}

}  // namespace detail

// The record read from a JSON object; null for any other value. Records
// inside it are read in the same call (see JsonCodec<JsonDocument> for what
// they share).
template <class T>
std::shared_ptr<T> readPolymorphic(const JsonValue& value) {
    JsonReadContext context;
    return detail::readRecord<T>(value, context);
}

// The records read from the elements of a JSON array in one call, so a
// listing's records share what one read shares; an element that is not an
// object gives an empty pointer, a value that is not an array no records.
//
// The records read as T are made in one block (a record holds a share of
// it, so the block lives as long as the last of them); a record of a class
// named in the object is made on its own.
template <class T>
std::vector<std::shared_ptr<T>> readPolymorphicList(const JsonValue& array) {
    std::vector<std::shared_ptr<T>> records;
    if (!array.IsArray()) return records;
    JsonReadContext context;
    records.reserve(array.Size());
    size_t objects = 0;
    for (const auto& element : array.GetArray()) objects += element.IsObject();
    if (objects == 0) {
        records.resize(array.Size());
        return records;
    }
    auto block = std::make_shared<detail::RecordBlock<T>>(objects);
    detail::PoolScope scope(context, &block->pool);
    for (const auto& element : array.GetArray()) {
        if (!element.IsObject()) {
            records.emplace_back();
            continue;
        }
        if (std::shared_ptr<T> named = detail::readNamedRecord<T>(element, context)) {
            records.push_back(std::move(named));
            continue;
        }
        T* record = block->add();
        records.emplace_back(block, record);
        detail::readFields(element, ownFieldMap<T>(), detail::fieldBase(record), context);
    }
    return records;
}

template <class T>
void writeObject(const std::shared_ptr<T>& record, JsonValue& target, JsonAllocator& allocator, bool withType) {
    if (!record) return;
    JsonDomSink sink(target, allocator);
    JsonWriteContext context;
    detail::writeRecord<T>(*record, sink, context, withType);
}

// The record as RapidJSON's pretty form with four blanks of indentation;
// the empty text for an empty pointer.
template <class T>
std::string toJsonString(const std::shared_ptr<T>& record, bool withType) {
    if (!record) return std::string();
    struct Call {
        const T* record;
        bool withType;
    } call{record.get(), withType};
    return detail::prettyJson(
        [](JsonSink& sink, JsonWriteContext& context, const void* argument) {
            const Call& c = *static_cast<const Call*>(argument);
            sink.startObject();
            detail::writeRecord<T>(*c.record, sink, context, c.withType);
            sink.endObject();
        },
        &call);
}

// A record read from JSON text; empty for empty or malformed text, for text
// nested deeper than the runtime's JSON limit and for a root that is not an
// object.
template <class T>
std::shared_ptr<T> fromJsonString(const std::string& text) {
    if (text.empty()) return nullptr;
    JsonDocument doc;
    std::unique_ptr<char[]> copy;
    if (!detail::parseJson(doc, text, copy) || !doc.IsObject()) return nullptr;
    return readPolymorphic<T>(doc);
}

template <class T>
std::vector<std::shared_ptr<T>> SerializationRegistry::readPolymorphicList(const JsonValue& array) {
    return ::Tavela::Foundation::readPolymorphicList<T>(array);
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
