// How each field value type is read from and written to JSON, the typed
// attribute pack that applies those rules, and the helpers a record class
// uses to declare its fields:
//
//     struct Item {
//         TAVELA_JSON_RECORD(Item)
//         std::string name;
//         int size = 0;
//         Tavela::Foundation::JsonDocument rest;  // undeclared members
//     };
//     const FieldList& Item::schema() {
//         static const FieldList list{field<Item>(&Item::name, JsonAttrib("name")),
//                                     field<Item>(&Item::size, JsonAttrib("size", true)),
//                                     undefinedField<Item>(&Item::rest)};
//         return list;
//     }
#pragma once

#include <cctype>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "AttributeModel.h"

namespace Tavela {
namespace Foundation {

namespace detail {

// A string member's text, whole: a NUL inside it stays, so that a name a
// server sent with one is seen (and refused) as it came, never read as
// the shorter name before the NUL.
inline std::string_view wholeText(const JsonValue& v) { return std::string_view(v.GetString(), v.GetStringLength()); }

// "true" in any letter case.
inline bool isTrueText(const JsonValue& v) {
    const char* s = v.GetString();
    const char* want = "true";
    rapidjson::SizeType n = v.GetStringLength();
    if (n != 4) return false;
    for (rapidjson::SizeType i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != want[i]) return false;
    return true;
}

inline std::string_view nameOf(const JsonValue& name) {
    return std::string_view(name.GetString(), name.GetStringLength());
}

}  // namespace detail

// The rules per value type: write sends a field's member to the sink (or
// nothing), read takes what it accepts from a member's value. Unsupported
// types fail to compile.
template <class T, class Enable = void>
struct JsonCodec {
    static_assert(sizeof(T) == 0, "no JSON binding for this field type");
};

template <>
struct JsonCodec<int32_t> {
    static void write(JsonSink& s, const JsonAttribBase& a, const int32_t& x, JsonWriteContext&) {
        if (a.optional && x == 0) return;
        s.key(a.name);
        s.int32(x);
    }
    static void read(JsonReadContext&, std::string_view, const JsonValue& v, int32_t& x) {
        if (v.IsInt()) x = v.GetInt();
    }
};

template <>
struct JsonCodec<double> {
    static void write(JsonSink& s, const JsonAttribBase& a, const double& x, JsonWriteContext&) {
        if (a.optional && x == 0.0) return;
        s.key(a.name);
        s.number(x);
    }
    static void read(JsonReadContext&, std::string_view, const JsonValue& v, double& x) {
        if (v.IsNumber()) x = v.GetDouble();
    }
};

template <class T>
struct JsonCodec<T, std::enable_if_t<std::is_integral_v<T> && std::is_unsigned_v<T> && sizeof(T) == 8>> {
    static void write(JsonSink& s, const JsonAttribBase& a, const T& x, JsonWriteContext&) {
        if (a.optional && x == 0) return;
        s.key(a.name);
        s.uint64(static_cast<uint64_t>(x));
    }
    static void read(JsonReadContext&, std::string_view, const JsonValue& v, T& x) {
        if (v.IsUint64()) x = static_cast<T>(v.GetUint64());
    }
};

template <>
struct JsonCodec<bool> {
    static void write(JsonSink& s, const JsonAttribBase& a, const bool& x, JsonWriteContext&) {
        if (a.optional && !x) return;
        s.key(a.name);
        s.boolean(x);
    }
    static void read(JsonReadContext&, std::string_view, const JsonValue& v, bool& x) {
        if (v.IsBool())
            x = v.GetBool();
        else if (v.IsString())
            x = detail::isTrueText(v);
    }
};

template <>
struct JsonCodec<std::string> {
    static void write(JsonSink& s, const JsonAttribBase& a, const std::string& x, JsonWriteContext&) {
        if (x.empty()) return;
        s.key(a.name);
        s.text(x);
    }
    static void read(JsonReadContext&, std::string_view, const JsonValue& v, std::string& x) {
        if (v.IsString()) x.assign(detail::wholeText(v));
    }
};

template <class R>
struct JsonCodec<std::shared_ptr<R>> {
    static void write(JsonSink& s, const JsonAttribBase& a, const std::shared_ptr<R>& x, JsonWriteContext& c) {
        if (!x) return;
        s.key(a.name);
        s.startObject();
        detail::writeRecord<R>(*x, s, c, false);
        s.endObject();
    }
    static void read(JsonReadContext& c, std::string_view, const JsonValue& v, std::shared_ptr<R>& x) {
        x = detail::readRecord<R>(v, c);
    }
};

template <>
struct JsonCodec<std::vector<std::string>> {
    static void write(JsonSink& s, const JsonAttribBase& a, const std::vector<std::string>& x, JsonWriteContext&) {
        if (a.optional && x.empty()) return;
        s.key(a.name);
        s.startArray();
        for (const auto& e : x) s.text(e);
        s.endArray();
    }
    static void read(JsonReadContext&, std::string_view, const JsonValue& v, std::vector<std::string>& x) {
        if (!v.IsArray()) return;
        x.reserve(x.size() + v.Size());
        for (const auto& e : v.GetArray()) {
            if (e.IsString())
                x.emplace_back(detail::wholeText(e));
            else
                x.emplace_back();
        }
    }
};

// An empty pointer in the list is written as an empty object; an element
// that is not an object is read as an empty pointer.
template <class R>
struct JsonCodec<std::vector<std::shared_ptr<R>>> {
    static void write(JsonSink& s, const JsonAttribBase& a, const std::vector<std::shared_ptr<R>>& x,
                      JsonWriteContext& c) {
        if (a.optional && x.empty()) return;
        s.key(a.name);
        s.startArray();
        for (const auto& r : x) {
            s.startObject();
            if (r) detail::writeRecord<R>(*r, s, c, false);
            s.endObject();
        }
        s.endArray();
    }
    static void read(JsonReadContext& c, std::string_view, const JsonValue& v, std::vector<std::shared_ptr<R>>& x) {
        if (!v.IsArray()) return;
        x.reserve(x.size() + v.Size());
        for (const auto& e : v.GetArray()) x.push_back(detail::readRecord<R>(e, c));
    }
};

// Written always, empty or not.
template <>
struct JsonCodec<std::map<std::string, std::string>> {
    static void write(JsonSink& s, const JsonAttribBase& a, const std::map<std::string, std::string>& x,
                      JsonWriteContext&) {
        s.key(a.name);
        s.startObject();
        for (const auto& kv : x) {
            s.key(kv.first);
            s.text(kv.second);
        }
        s.endObject();
    }
    // Keys already present keep their value.
    static void read(JsonReadContext&, std::string_view, const JsonValue& v, std::map<std::string, std::string>& x) {
        if (!v.IsObject()) return;
        for (const auto& m : v.GetObject())
            x.emplace(detail::nameOf(m.name), m.value.IsString() ? detail::wholeText(m.value) : std::string_view());
    }
};

template <>
struct JsonCodec<std::map<std::string, bool>> {
    static void write(JsonSink& s, const JsonAttribBase& a, const std::map<std::string, bool>& x, JsonWriteContext&) {
        s.key(a.name);
        s.startObject();
        for (const auto& kv : x) {
            s.key(kv.first);
            s.boolean(kv.second);
        }
        s.endObject();
    }
    // Entries are read like a bool field: true and false as they are, a
    // string by its text; other values are not entered.
    static void read(JsonReadContext&, std::string_view, const JsonValue& v, std::map<std::string, bool>& x) {
        if (!v.IsObject()) return;
        for (const auto& m : v.GetObject()) {
            if (m.value.IsBool())
                x.emplace(detail::nameOf(m.name), m.value.GetBool());
            else if (m.value.IsString())
                x.emplace(detail::nameOf(m.name), detail::isTrueText(m.value));
        }
    }
};

// A field held as raw JSON, and the catch-all field: written by handing the
// document's members on as members of the record's own object; read by
// appending the member to the document.
//
// A record made by a read call keeps these members in a memory pool that
// all records of the call share (a listing makes one pool, not one per
// record); the pool lives as long as the last record that uses it. So the
// documents of records from one call may be read from any thread, but are
// changed from one thread at a time, and stay in their record (copy a
// document out rather than move it).
template <>
struct JsonCodec<JsonDocument> {
    static void write(JsonSink& s, const JsonAttribBase&, const JsonDocument& x, JsonWriteContext&) {
        if (!x.IsObject() || x.MemberCount() == 0) return;
        for (const auto& m : x.GetObject()) {
            s.key(detail::nameOf(m.name));
            s.value(m.value);
        }
    }
    static void read(JsonReadContext& c, std::string_view name, const JsonValue& v, JsonDocument& x) {
        // A document still empty moves onto the call's pool (its own
        // allocator would take a large first block for a few members).
        if (JsonAllocator* pool = c.undeclaredAllocator()) {
            if (&x.GetAllocator() != pool && (x.IsNull() || (x.IsObject() && x.MemberCount() == 0))) {
                JsonDocument onPool(rapidjson::kObjectType, pool);
                x.Swap(onPool);
            }
        }
        if (!x.IsObject()) x.SetObject();
        auto& a = x.GetAllocator();
        JsonValue key(name.data(), static_cast<rapidjson::SizeType>(name.size()), a);
        JsonValue copy = c.copy(v, a);
        x.AddMember(key, copy, a);
    }
    // A document still empty is made in one piece, with no spare room.
    static void readMembers(JsonReadContext& c, const JsonValue::Member* const* members, size_t count,
                            JsonDocument& x) {
        JsonAllocator* pool = c.undeclaredAllocator();
        if (pool && (x.IsNull() || (x.IsObject() && x.MemberCount() == 0))) {
            if (&x.GetAllocator() != pool) {
                JsonDocument onPool(rapidjson::kObjectType, pool);
                x.Swap(onPool);
            }
            JsonValue made = c.copyMembers(members, count);
            static_cast<JsonValue&>(x) = made;  // moves
            return;
        }
        for (size_t i = 0; i < count; ++i) read(c, detail::nameOf(members[i]->name), members[i]->value, x);
    }
};

template <class T, class A>
class AttributePackT : public AttributePack {
public:
    explicit AttributePackT(const A& attribute) : m_info(attribute), m_infos{&m_info} {}
    AttributePackT(const AttributePackT&) = delete;
    AttributePackT& operator=(const AttributePackT&) = delete;

    const std::vector<const AttributeInfo*>& infos() const override { return m_infos; }
    AttributePack* clone() const override { return new AttributePackT<T, A>(m_info.typed()); }
    void accept(AttributeVisitor& visitor, const FieldDescriptor&, void* field) const override {
        JsonAttribVisitor* json = visitor.asJson();
        if (!json) return;
        T& member = *static_cast<T*>(field);
        if (json->mode == JsonAttribVisitor::Write) {
            JsonDomSink sink(*json->target, *json->allocator);
            JsonWriteContext context;
            JsonCodec<T>::write(sink, m_info.typed(), member, context);
        }
        if (json->mode == JsonAttribVisitor::Read) {
            JsonReadContext context;
            JsonCodec<T>::read(context, json->name, *json->current, member);
        }
    }
    void readJson(JsonReadContext& context, std::string_view name, const JsonValue& value, void* field) const override {
        JsonCodec<T>::read(context, name, value, *static_cast<T*>(field));
    }
    void writeJson(JsonSink& sink, JsonWriteContext& context, const void* field) const override {
        JsonCodec<T>::write(sink, m_info.typed(), *static_cast<const T*>(field), context);
    }
    void readJsonMembers(JsonReadContext& context, const JsonValue::Member* const* members, size_t count,
                         void* field) const override {
        if constexpr (std::is_same_v<T, JsonDocument>)
            JsonCodec<T>::readMembers(context, members, count, *static_cast<T*>(field));
        else
            AttributePack::readJsonMembers(context, members, count, field);
    }
    const A& attribute() const { return m_info.typed(); }

private:
    AttributeInfoT<A> m_info;
    std::vector<const AttributeInfo*> m_infos;
};

namespace detail {

// The member's byte offset from the start of R. Computed on storage that is
// never constructed, which is sound for members of R and of its non-virtual
// bases (records use no virtual inheritance).
template <class R, class M>
int32_t memberOffset(M R::*member) {
    alignas(R) static unsigned char probe[sizeof(R)];
    const R* r = reinterpret_cast<const R*>(probe);
    return static_cast<int32_t>(reinterpret_cast<const unsigned char*>(&(r->*member)) - probe);
}

}  // namespace detail

// A field of record class R. The member may be declared in R or in a base of R.
template <class R, class P>
FieldDescriptor field(P member, const JsonAttrib& attrib) {
    using M = std::remove_reference_t<decltype(std::declval<R&>().*member)>;
    M R::*m = member;
    return FieldDescriptor(detail::memberOffset<R>(m), std::make_shared<AttributePackT<M, JsonAttrib>>(attrib),
                           std::make_shared<FieldAccessorT<M>>());
}

// The catch-all field of record class R.
template <class R, class P>
FieldDescriptor undefinedField(P member) {
    JsonDocument R::*m = member;
    return FieldDescriptor(detail::memberOffset<R>(m),
                           std::make_shared<AttributePackT<JsonDocument, JsonUndefinedAttrib>>(JsonUndefinedAttrib()),
                           std::make_shared<FieldAccessorT<JsonDocument>>());
}

}  // namespace Foundation
}  // namespace Tavela

// Declares a record class's field list. A subclass that does not declare its
// own inherits both, and is then read and written with its base's fields.
// Leaves the following members public.
#define TAVELA_JSON_RECORD(Class) \
public:                           \
    using SchemaOwner = Class;    \
    static const ::Tavela::Foundation::FieldList& schema();
