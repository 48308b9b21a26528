// The binding's fixed parts: attribute kinds, the field index, the document
// sink and the reading and writing walks over a record's fields.
#include "AttributeModel.h"

#include <cstring>

#include "JsonCopy.h"

namespace Tavela {
namespace Foundation {

namespace {

int g_nextKind = 1;

const AttributeKindRecord* newKind(std::type_index tag) { return new AttributeKindRecord{g_nextKind++, tag}; }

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

// The member name of the catch-all field and the member that names a class.
constexpr std::string_view kCatchAllName = "__undefined__";
constexpr std::string_view kTypeMember = "__type__";

}  // namespace

Attribute::~Attribute() = default;

std::string JsonAttribBase::kindName() const { return "json"; }

AttributeInfo::~AttributeInfo() = default;
AttributeVisitor::~AttributeVisitor() = default;
AttributePack::~AttributePack() = default;
FieldAccessor::~FieldAccessor() = default;
JsonSink::~JsonSink() = default;

bool isJsonKind(const AttributeInfo& info) {
    AttributeKind k = info.kind();
    return k == attributeKind<JsonAttrib>() || k == attributeKind<JsonUndefinedAttrib>();
}

// FNV-1a: the names are short, so a byte loop is as quick as anything.
uint32_t FieldMap::hashOf(std::string_view name) {
    uint32_t h = 2166136261u;
    for (unsigned char c : name) h = (h ^ c) * 16777619u;
    return h;
}

FieldMap::FieldMap(const FieldList& list) {
    for (const FieldDescriptor& d : list) {
        for (const AttributeInfo* info : d.pack->infos()) {
            if (!isJsonKind(*info)) continue;
            // The pack, and with it the attribute's name, is shared with the
            // descriptor kept here, so the view lives as long as the map.
            const std::string& name = static_cast<const JsonAttribBase&>(info->attribute()).name;
            size_t i = 0;
            while (i < m_names.size() && m_names[i] != name) ++i;
            if (i < m_names.size()) {
                m_fields[i] = d;
                m_names[i] = name;  // the earlier field's pack may go with it
            } else {
                m_fields.push_back(d);
                m_names.emplace_back(name);
            }
        }
    }
    size_t capacity = 8;
    while (capacity < 2 * m_names.size()) capacity *= 2;
    m_slots.assign(capacity, Slot{0, -1});
    for (size_t i = 0; i < m_names.size(); ++i) {
        const uint32_t h = hashOf(m_names[i]);
        size_t at = h & (capacity - 1);
        while (m_slots[at].field >= 0) at = (at + 1) & (capacity - 1);
        m_slots[at] = Slot{h, static_cast<int32_t>(i)};
    }
    const FieldDescriptor* catchAll = find(kCatchAllName);
    m_catchAll = catchAll ? static_cast<int32_t>(catchAll - m_fields.data()) : -1;
}

const FieldDescriptor* FieldMap::find(std::string_view name) const {
    if (m_slots.empty()) return nullptr;
    const uint32_t h = hashOf(name);
    const size_t mask = m_slots.size() - 1;
    for (size_t at = h & mask;; at = (at + 1) & mask) {
        const Slot& slot = m_slots[at];
        if (slot.field < 0) return nullptr;
        if (slot.hash == h && m_names[slot.field] == name) return &m_fields[slot.field];
    }
}

const FieldDescriptor* FieldMap::find(std::string_view name, size_t& next) const {
    if (next < m_names.size() && m_names[next] == name) return &m_fields[next++];
    const FieldDescriptor* found = find(name);
    if (found) next = static_cast<size_t>(found - m_fields.data()) + 1;
    return found;
}

void AttributePack::readJsonMembers(JsonReadContext& context, const JsonValue::Member* const* members, size_t count,
                                    void* field) const {
    for (size_t i = 0; i < count; ++i) {
        const JsonValue::Member& m = *members[i];
        readJson(context, std::string_view(m.name.GetString(), m.name.GetStringLength()), m.value, field);
    }
}

void JsonDomSink::add(JsonValue& value) {
    if (m_open.empty()) {
        m_root.AddMember(m_rootKey, value, m_allocator);
        return;
    }
    Level& top = m_open.back();
    if (top.container.IsObject())
        top.container.AddMember(top.key, value, m_allocator);
    else
        top.container.PushBack(value, m_allocator);
}

void JsonDomSink::key(std::string_view name) {
    JsonValue copy(name.data(), static_cast<rapidjson::SizeType>(name.size()), m_allocator);
    if (m_open.empty())
        m_rootKey = copy;
    else
        m_open.back().key = copy;
}

void JsonDomSink::text(std::string_view text) {
    JsonValue v(text.data(), static_cast<rapidjson::SizeType>(text.size()), m_allocator);
    add(v);
}

void JsonDomSink::int32(int32_t value) {
    JsonValue v(value);
    add(v);
}

void JsonDomSink::uint64(uint64_t value) {
    JsonValue v(value);
    add(v);
}

void JsonDomSink::number(double value) {
    JsonValue v(value);
    add(v);
}

void JsonDomSink::boolean(bool value) {
    JsonValue v(value);
    add(v);
}

void JsonDomSink::startObject() { m_open.push_back(Level{JsonValue(rapidjson::kObjectType), JsonValue()}); }

void JsonDomSink::startArray() { m_open.push_back(Level{JsonValue(rapidjson::kArrayType), JsonValue()}); }

void JsonDomSink::endObject() {
    JsonValue done(std::move(m_open.back().container));
    m_open.pop_back();
    add(done);
}

void JsonDomSink::endArray() { endObject(); }

void JsonDomSink::value(const JsonValue& value) {
    // Deep, texts included: the target may outlive the record written.
    JsonValue copy = deepCopy(value, m_allocator);
    add(copy);
}

namespace detail {

void readFields(const JsonValue& value, const FieldMap& fields, void* record, JsonReadContext& context) {
    if (!value.IsObject() || !record) return;
    char* const base = static_cast<char*>(record);
    const FieldDescriptor* catchAll = fields.catchAll();
    // The catch-all field takes its members in one go after the loop: the
    // other fields never touch it, so the record ends up the same.
    const size_t mark = context.undeclared.size();
    size_t next = 0;
    for (const auto& member : value.GetObject()) {
        const std::string_view name(member.name.GetString(), member.name.GetStringLength());
        const FieldDescriptor* d = fields.find(name, next);
        if (!d && name != kTypeMember) d = catchAll;
        if (!d) continue;
        if (d == catchAll)
            context.undeclared.push_back(&member);
        else
            d->pack->readJson(context, name, member.value, base + d->offset);
    }
    const size_t count = context.undeclared.size() - mark;
    if (count > 0) {
        catchAll->pack->readJsonMembers(context, context.undeclared.data() + mark, count, base + catchAll->offset);
        context.undeclared.resize(mark);
    }
}

void writeFields(const FieldList& list, const void* base, JsonSink& sink, JsonWriteContext& context) {
    for (const FieldDescriptor& d : list) {
        for (const AttributeInfo* info : d.pack->infos()) {
            if (!isJsonKind(*info)) continue;
            d.pack->writeJson(sink, context, static_cast<const char*>(base) + d.offset);
        }
    }
}

}  // namespace detail

void JsonAttribVisitor::visitObject(const JsonValue& value, const FieldMap& fields, void* record) {
    JsonReadContext context;
    detail::readFields(value, fields, record, context);
}

}  // namespace Foundation
}  // namespace Tavela
