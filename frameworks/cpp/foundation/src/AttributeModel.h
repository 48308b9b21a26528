// The field model of the attribute binding: attributes (a field's metadata
// for one format; JSON is the only one), their kinds, the type-erased infos
// that hold them, field descriptors, the per-class field list and the
// name-to-field index, the visitor that carries one direction of a walk, and
// the sink and context a read or write call carries through nested records.
//
// A record class declares its fields once, in its static schema(); reading
// and writing walk that list (AttributeCodecs.h holds the per-type rules,
// SerializationRegistry.h the entry points). Include "Attribute.h" to use it.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include <rapidjson/document.h>

namespace Tavela {
namespace Foundation {

using JsonDocument = rapidjson::Document;
using JsonValue = rapidjson::Value;
using JsonAllocator = rapidjson::Document::AllocatorType;

class Attribute {
public:
    virtual ~Attribute();
    // The format this attribute is for.
    virtual std::string kindName() const = 0;
};

class JsonAttribBase : public Attribute {
public:
    JsonAttribBase(const std::string& name, bool optional) : name(name), optional(optional) {}
    std::string kindName() const override;

    std::string name;  // the JSON member name, compared byte for byte
    bool optional;     // leave zero, false and empty values out when writing
};

class JsonAttrib : public JsonAttribBase {
public:
    explicit JsonAttrib(const std::string& name, bool optional = false) : JsonAttribBase(name, optional) {}
};

// Marks the one field that collects the members a record does not declare.
class JsonUndefinedAttrib : public JsonAttrib {
public:
    JsonUndefinedAttrib() : JsonAttrib("__undefined__", true) {}
};

// The tag type whose identity a kind record carries.
template <class Kind>
struct Incomplete {};

// One per attribute kind, for the life of the process: a small index from a
// counter that starts at 1 (JsonAttrib first) and the identity of the tag.
struct AttributeKindRecord {
    int index;
    std::type_index tag;
};

class AttributeKind {
public:
    explicit AttributeKind(const AttributeKindRecord* record) : m_record(record) {}
    bool operator==(const AttributeKind& o) const { return m_record == o.m_record; }
    bool operator!=(const AttributeKind& o) const { return m_record != o.m_record; }
    int index() const { return m_record->index; }
    std::type_index tag() const { return m_record->tag; }

private:
    const AttributeKindRecord* m_record;
};

// The kind of an attribute class; defined for JsonAttrib and JsonUndefinedAttrib.
template <class A>
AttributeKind attributeKind();
template <>
AttributeKind attributeKind<JsonAttrib>();
template <>
AttributeKind attributeKind<JsonUndefinedAttrib>();

class AttributeInfo {
public:
    virtual ~AttributeInfo();
    virtual AttributeKind kind() const = 0;
    virtual std::string kindName() const = 0;
    virtual const Attribute& attribute() const = 0;
};

template <class A>
class AttributeInfoT : public AttributeInfo {
public:
    explicit AttributeInfoT(const A& attribute) : m_attribute(attribute) {}
    AttributeKind kind() const override { return attributeKind<A>(); }
    std::string kindName() const override { return m_attribute.kindName(); }
    const Attribute& attribute() const override { return m_attribute; }
    const A& typed() const { return m_attribute; }

private:
    A m_attribute;
};

class JsonAttribVisitor;

class AttributeVisitor {
public:
    virtual ~AttributeVisitor();
    // This visitor as a JSON one, or null for another format.
    virtual JsonAttribVisitor* asJson() { return nullptr; }
};

class FieldDescriptor;
class FieldList;
class FieldMap;
class SerializationRegistry;
class JsonReadContext;

class JsonAttribVisitor : public AttributeVisitor {
public:
    enum Mode { Write = 0, Read = 1 };

    explicit JsonAttribVisitor(Mode mode) : mode(mode) {}
    JsonAttribVisitor* asJson() override { return this; }

    // Reads the members of a JSON object into the record whose field base is
    // at record. Never reports errors: undeclared members go to the
    // catch-all field when there is one ("__type__" never does), missing
    // members and values of an unaccepted kind leave fields as they were.
    static void visitObject(const JsonValue& value, const FieldMap& fields, void* record);

    Mode mode;
    std::string name;                    // Read: the member being read
    const JsonValue* current = nullptr;  // Read: its value
    JsonValue* target = nullptr;         // Write: the object written into
    JsonAllocator* allocator = nullptr;  // Write: the target document's allocator
};

// Where a write call sends its output: the events of one JSON text, in
// order. One implementation feeds the pretty writer directly, another builds
// values in a document.
class JsonSink {
public:
    virtual ~JsonSink();
    virtual void key(std::string_view name) = 0;
    virtual void text(std::string_view text) = 0;
    virtual void int32(int32_t value) = 0;
    virtual void uint64(uint64_t value) = 0;
    virtual void number(double value) = 0;
    virtual void boolean(bool value) = 0;
    virtual void startObject() = 0;
    virtual void endObject() = 0;
    virtual void startArray() = 0;
    virtual void endArray() = 0;
    // A whole value, as it is.
    virtual void value(const JsonValue& value) = 0;
};

// Builds the members of one existing object from the events; names and texts
// are copied with the allocator.
class JsonDomSink final : public JsonSink {
public:
    JsonDomSink(JsonValue& object, JsonAllocator& allocator) : m_root(object), m_allocator(allocator) {}
    void key(std::string_view name) override;
    void text(std::string_view text) override;
    void int32(int32_t value) override;
    void uint64(uint64_t value) override;
    void number(double value) override;
    void boolean(bool value) override;
    void startObject() override;
    void endObject() override;
    void startArray() override;
    void endArray() override;
    void value(const JsonValue& value) override;

private:
    struct Level {
        JsonValue container;
        JsonValue key;
    };
    void add(JsonValue& value);

    JsonValue& m_root;
    JsonAllocator& m_allocator;
    JsonValue m_rootKey;
    std::vector<Level> m_open;
};

// The state one read call carries through the records it makes: the
// registry, looked up once and only when an object names its class, and the
// memory pool that all records of the call share for their undeclared
// members (made on first use, kept alive by every record that holds some).
// Used by one thread for the length of one call.
class JsonReadContext {
public:
    struct Pool {
        JsonAllocator allocator;
    };

    JsonReadContext();
    JsonReadContext(const JsonReadContext&) = delete;
    JsonReadContext& operator=(const JsonReadContext&) = delete;
    ~JsonReadContext();

    // True when the process has a registry; asked once per call.
    bool hasRegistry();
    // The process's registry, resolved on the first call (its errors pass
    // through); may be null.
    const SerializationRegistry* registry();

    // The pool for the record being read, or null when that record cannot
    // keep one alive (fields read into a caller's own record).
    JsonAllocator* undeclaredAllocator();
    // A deep copy of the value made with the allocator. Every name and text
    // is copied, also where the value only refers to one (a document parsed
    // in place refers to its text).
    JsonValue copy(const JsonValue& value, JsonAllocator& allocator);
    // A new object on the call's pool holding copies of the members, names
    // always copied, in order, and no spare room. The pool must exist.
    JsonValue copyMembers(const JsonValue::Member* const* members, size_t count);

    // The members records do not declare, gathered while each record's
    // fields are read and handed to its catch-all field at the end; nested
    // records use the part after their parent's.
    std::vector<const JsonValue::Member*> undeclared;

    // The record being read: its pool slot, set while its fields are read.
    std::shared_ptr<Pool>* poolSlot = nullptr;

private:
    // The document that builds copies on the pool; the pool must exist.
    JsonDocument& copier();

    enum class Known { No, Absent, Present };
    Known m_registered = Known::No;
    bool m_resolved = false;
    std::shared_ptr<SerializationRegistry> m_registry;
    std::shared_ptr<Pool> m_pool;
    std::unique_ptr<JsonDocument> m_copier;  // builds copies on the pool
};

// The state one write call carries through the records it writes: the
// registry, looked up once, and what it said for each run-time class met.
class JsonWriteContext {
public:
    // How to write an object of one run-time class: its name (empty when it
    // has none) and, when the registry holds the class, its field list and
    // the registry's entry for it.
    struct ClassPlan {
        const std::type_info* type;        // the object's run-time class
        const std::type_info* staticType;  // the class it was written as
        std::string name;
        const FieldList* list;
        const void* entry;  // a SerializationRegistry::TypeEntry
    };

    JsonWriteContext();
    JsonWriteContext(const JsonWriteContext&) = delete;
    JsonWriteContext& operator=(const JsonWriteContext&) = delete;
    ~JsonWriteContext();

    // The plan for an object of run-time class `type` written as a
    // `staticType`; `name` gives the object's type name and is called only
    // the first time the pair is met. The reference stays valid for the call.
    const ClassPlan& plan(const std::type_info& type, const std::type_info& staticType,
                          std::string (*name)(const void*), const void* object);

private:
    std::deque<ClassPlan> m_plans;
    const ClassPlan* m_last = nullptr;
    bool m_registeredKnown = false;
    bool m_registered = false;
    bool m_resolved = false;
    std::shared_ptr<SerializationRegistry> m_registry;
};

// The binding of one field: the attribute infos attached to it (one per
// format) and the code that reads or writes it.
class AttributePack {
public:
    virtual ~AttributePack();
    virtual const std::vector<const AttributeInfo*>& infos() const = 0;
    virtual AttributePack* clone() const = 0;
    virtual void accept(AttributeVisitor& visitor, const FieldDescriptor& descriptor, void* field) const = 0;

    // The direct paths of the JSON binding, used by the read and write
    // calls; accept serves visitors.
    virtual void readJson(JsonReadContext& context, std::string_view name, const JsonValue& value,
                          void* field) const = 0;
    virtual void writeJson(JsonSink& sink, JsonWriteContext& context, const void* field) const = 0;
    // Reads several members into the field, in order, as readJson would one
    // after the other.
    virtual void readJsonMembers(JsonReadContext& context, const JsonValue::Member* const* members, size_t count,
                                 void* field) const;
};

// Carries no data; typed by the member's value type.
class FieldAccessor {
public:
    virtual ~FieldAccessor();
    virtual void get() const {}
    virtual void set() const {}
};

template <class T>
class FieldAccessorT : public FieldAccessor {};

class FieldDescriptor {
public:
    FieldDescriptor(int32_t offset, std::shared_ptr<AttributePack> pack, std::shared_ptr<FieldAccessor> accessor)
        : offset(offset), pack(std::move(pack)), accessor(std::move(accessor)) {}

    int32_t offset;  // of the member from the record's field base
    std::shared_ptr<AttributePack> pack;
    std::shared_ptr<FieldAccessor> accessor;
};

// A record class's fields in declaration order, which is the writing order.
class FieldList {
public:
    FieldList() = default;
    FieldList(std::initializer_list<FieldDescriptor> fields) : m_fields(fields) {}
    template <class It>
    FieldList(It first, It last) : m_fields(first, last) {}

    std::vector<FieldDescriptor>::const_iterator begin() const { return m_fields.begin(); }
    std::vector<FieldDescriptor>::const_iterator end() const { return m_fields.end(); }
    size_t size() const { return m_fields.size(); }

private:
    std::vector<FieldDescriptor> m_fields;
};

// JSON member name to field, built once per class; the catch-all field is
// under "__undefined__". A later field of the same name replaces an earlier
// one. The names are the fields' own attribute texts, not copies.
class FieldMap {
public:
    FieldMap() = default;
    explicit FieldMap(const FieldList& list);

    const FieldDescriptor* find(std::string_view name) const;
    // As find, trying first the field at position `next` in declaration
    // order (members usually come in that order); sets `next` to the
    // position after the field found.
    const FieldDescriptor* find(std::string_view name, size_t& next) const;
    // The catch-all field, or null.
    const FieldDescriptor* catchAll() const { return m_catchAll < 0 ? nullptr : &m_fields[m_catchAll]; }
    size_t size() const { return m_fields.size(); }

private:
    struct Slot {
        uint32_t hash;
        int32_t field;  // -1 for an empty slot
    };
    static uint32_t hashOf(std::string_view name);

    std::vector<FieldDescriptor> m_fields;
    std::vector<std::string_view> m_names;  // beside m_fields
    std::vector<Slot> m_slots;              // open addressing, a power of two long
    int32_t m_catchAll = -1;
};

// True when the info is of one of the two JSON kinds.
bool isJsonKind(const AttributeInfo& info);

namespace detail {

// Reads the members of the object into the record at record, through the
// index: the one loop every record read goes through.
void readFields(const JsonValue& value, const FieldMap& fields, void* record, JsonReadContext& context);

// Writes the JSON fields of the list from the record at base.
void writeFields(const FieldList& list, const void* base, JsonSink& sink, JsonWriteContext& context);

template <class T>
std::shared_ptr<T> readRecord(const JsonValue& value, JsonReadContext& context);
template <class T>
void writeRecord(const T& record, JsonSink& sink, JsonWriteContext& context, bool withType);

}  // namespace detail

// The entry points, defined in SerializationRegistry.h; declared here because
// record-valued fields read and write through them.
template <class T>
std::shared_ptr<T> readPolymorphic(const JsonValue& value);
template <class T>
void writeObject(const std::shared_ptr<T>& record, JsonValue& target, JsonAllocator& allocator, bool withType);

}  // namespace Foundation
}  // namespace Tavela
