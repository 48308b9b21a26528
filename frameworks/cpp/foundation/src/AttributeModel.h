// The field model of the attribute binding: attributes (a field's metadata
// for one format; JSON is the only one), their kinds, the type-erased infos
// that hold them, field descriptors, the per-class field list and the
// name-to-field map, and the visitor that carries one direction of a walk.
//
// A record class declares its fields once, in its static schema(); reading
// and writing walk that list (AttributeCodecs.h holds the per-type rules,
// SerializationRegistry.h the entry points). Include "Attribute.h" to use it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <typeindex>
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

class AttributeVisitor {
public:
    virtual ~AttributeVisitor();
};

class FieldDescriptor;
class FieldMap;

class JsonAttribVisitor : public AttributeVisitor {
public:
    enum Mode { Write = 0, Read = 1 };

    explicit JsonAttribVisitor(Mode mode) : mode(mode) {}

    // Reads the members of a JSON object into the record whose field base is
    // at record. Never reports errors: undeclared members go to the
    // catch-all field when there is one ("__type__" never does), missing
    // members and values of an unaccepted kind leave fields as they were.
    static void visitObject(const JsonValue& value, const FieldMap& fields, void* record);

    Mode mode;
    std::string name;                   // Read: the member being read
    const JsonValue* current = nullptr;  // Read: its value
    JsonValue* target = nullptr;        // Write: the object written into
    JsonAllocator* allocator = nullptr;  // Write: the target document's allocator
};

// The binding of one field: the attribute infos attached to it (one per
// format) and the code that reads or writes it for a visitor.
class AttributePack {
public:
    virtual ~AttributePack();
    virtual const std::vector<const AttributeInfo*>& infos() const = 0;
    virtual AttributePack* clone() const = 0;
    virtual void accept(AttributeVisitor& visitor, const FieldDescriptor& descriptor, void* field) const = 0;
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

// JSON member name to field; the catch-all field is under "__undefined__".
// A later field of the same name replaces an earlier one.
class FieldMap {
public:
    FieldMap() = default;
    explicit FieldMap(const FieldList& list);

    const FieldDescriptor* find(const std::string& name) const;
    size_t size() const { return m_fields.size(); }

private:
    std::map<std::string, FieldDescriptor> m_fields;
};

// True when the info is of one of the two JSON kinds.
bool isJsonKind(const AttributeInfo& info);

// The entry points, defined in SerializationRegistry.h; declared here because
// record-valued fields read and write through them.
template <class T>
std::shared_ptr<T> readPolymorphic(const JsonValue& value);
template <class T>
void writeObject(const std::shared_ptr<T>& record, JsonValue& target, JsonAllocator& allocator, bool withType);

}  // namespace Foundation
}  // namespace Tavela
