// The binding's fixed parts: attribute kinds, the field map and the reading
// walk over a JSON object's members.
#include "AttributeModel.h"

namespace Tavela {
namespace Foundation {

namespace {

int g_nextKind = 1;

const AttributeKindRecord* newKind(std::type_index tag) {
    return new AttributeKindRecord{g_nextKind++, tag};
}

}  // namespace

template <>
AttributeKind attributeKind<JsonAttrib>() {
    static const AttributeKindRecord* record = newKind(typeid(Incomplete<JsonAttrib>));
    return AttributeKind(record);
}

template <>
AttributeKind attributeKind<JsonUndefinedAttrib>() {
    static const AttributeKindRecord* record = newKind(typeid(Incomplete<JsonUndefinedAttrib>));
    return AttributeKind(record);
}

namespace {

// Numbers the kinds at start-up, JsonAttrib first, whatever asks first later.
const bool g_kindsNumbered = (attributeKind<JsonAttrib>(), attributeKind<JsonUndefinedAttrib>(), true);

}  // namespace

Attribute::~Attribute() = default;

std::string JsonAttribBase::kindName() const {
    return "json";
}

AttributeInfo::~AttributeInfo() = default;
AttributeVisitor::~AttributeVisitor() = default;
AttributePack::~AttributePack() = default;
FieldAccessor::~FieldAccessor() = default;

bool isJsonKind(const AttributeInfo& info) {
    AttributeKind k = info.kind();
    return k == attributeKind<JsonAttrib>() || k == attributeKind<JsonUndefinedAttrib>();
}

FieldMap::FieldMap(const FieldList& list) {
    for (const FieldDescriptor& d : list) {
        for (const AttributeInfo* info : d.pack->infos()) {
            if (!isJsonKind(*info)) continue;
            const auto& attrib = static_cast<const JsonAttribBase&>(info->attribute());
            m_fields.insert_or_assign(attrib.name, d);
        }
    }
}

const FieldDescriptor* FieldMap::find(const std::string& name) const {
    auto it = m_fields.find(name);
    return it == m_fields.end() ? nullptr : &it->second;
}

void JsonAttribVisitor::visitObject(const JsonValue& value, const FieldMap& fields, void* record) {
    if (!value.IsObject() || !record) return;
    const FieldDescriptor* catchAll = fields.find("__undefined__");
    for (const auto& member : value.GetObject()) {
        JsonAttribVisitor visitor(Read);
        visitor.name.assign(member.name.GetString(), member.name.GetStringLength());
        visitor.current = &member.value;
        const FieldDescriptor* d = fields.find(visitor.name);
        if (!d && visitor.name != "__type__") d = catchAll;
        if (d) d->pack->accept(visitor, *d, static_cast<char*>(record) + d->offset);
    }
}

}  // namespace Foundation
}  // namespace Tavela
