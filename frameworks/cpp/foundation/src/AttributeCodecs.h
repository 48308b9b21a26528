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
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "AttributeModel.h"

namespace Tavela {
namespace Foundation {

namespace detail {

inline JsonValue copyText(const std::string& s, JsonAllocator& a) {
    return JsonValue(s.data(), static_cast<rapidjson::SizeType>(s.size()), a);
}

inline void addMember(JsonAttribVisitor& v, const std::string& name, JsonValue&& value) {
    v.target->AddMember(copyText(name, *v.allocator), value, *v.allocator);
}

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

template <class T>
struct IsSharedPtr : std::false_type {};
template <class R>
struct IsSharedPtr<std::shared_ptr<R>> : std::true_type {};

}  // namespace detail

// The rules per value type. Unsupported types fail to compile.
template <class T, class Enable = void>
struct JsonCodec {
    static_assert(sizeof(T) == 0, "no JSON binding for this field type");
};

template <>
struct JsonCodec<int32_t> {
    static void write(JsonAttribVisitor& v, const JsonAttribBase& a, const int32_t& x) {
        if (a.optional && x == 0) return;
        detail::addMember(v, a.name, JsonValue(x));
    }
    static void read(JsonAttribVisitor& v, int32_t& x) {
        if (v.current->IsInt()) x = v.current->GetInt();
    }
};

template <>
struct JsonCodec<double> {
    static void write(JsonAttribVisitor& v, const JsonAttribBase& a, const double& x) {
        if (a.optional && x == 0.0) return;
        detail::addMember(v, a.name, JsonValue(x));
    }
    static void read(JsonAttribVisitor& v, double& x) {
        if (v.current->IsNumber()) x = v.current->GetDouble();
    }
};

template <class T>
struct JsonCodec<T, std::enable_if_t<std::is_integral_v<T> && std::is_unsigned_v<T> && sizeof(T) == 8>> {
    static void write(JsonAttribVisitor& v, const JsonAttribBase& a, const T& x) {
        if (a.optional && x == 0) return;
        detail::addMember(v, a.name, JsonValue(static_cast<uint64_t>(x)));
    }
    static void read(JsonAttribVisitor& v, T& x) {
        if (v.current->IsUint64()) x = static_cast<T>(v.current->GetUint64());
    }
};

template <>
struct JsonCodec<bool> {
    static void write(JsonAttribVisitor& v, const JsonAttribBase& a, const bool& x) {
        if (a.optional && !x) return;
        detail::addMember(v, a.name, JsonValue(x));
    }
    static void read(JsonAttribVisitor& v, bool& x) {
        if (v.current->IsBool())
            x = v.current->GetBool();
        else if (v.current->IsString())
            x = detail::isTrueText(*v.current);
    }
};

template <>
struct JsonCodec<std::string> {
    static void write(JsonAttribVisitor& v, const JsonAttribBase& a, const std::string& x) {
        if (x.empty()) return;
        detail::addMember(v, a.name, detail::copyText(x, *v.allocator));
    }
    static void read(JsonAttribVisitor& v, std::string& x) {
        // Up to the first NUL, as the member's C text.
        if (v.current->IsString()) x = v.current->GetString();
    }
};

template <class R>
struct JsonCodec<std::shared_ptr<R>> {
    static void write(JsonAttribVisitor& v, const JsonAttribBase& a, const std::shared_ptr<R>& x) {
        if (!x) return;
        JsonValue obj(rapidjson::kObjectType);
        writeObject<R>(x, obj, *v.allocator, false);
        detail::addMember(v, a.name, std::move(obj));
    }
    static void read(JsonAttribVisitor& v, std::shared_ptr<R>& x) { x = readPolymorphic<R>(*v.current); }
};

template <>
struct JsonCodec<std::vector<std::string>> {
    static void write(JsonAttribVisitor& v, const JsonAttribBase& a, const std::vector<std::string>& x) {
        if (a.optional && x.empty()) return;
        JsonValue arr(rapidjson::kArrayType);
        for (const auto& s : x) arr.PushBack(detail::copyText(s, *v.allocator), *v.allocator);
        detail::addMember(v, a.name, std::move(arr));
    }
    static void read(JsonAttribVisitor& v, std::vector<std::string>& x) {
        if (!v.current->IsArray()) return;
        for (const auto& e : v.current->GetArray()) x.push_back(e.IsString() ? e.GetString() : std::string());
    }
};

template <class R>
struct JsonCodec<std::vector<std::shared_ptr<R>>> {
    static void write(JsonAttribVisitor& v, const JsonAttribBase& a, const std::vector<std::shared_ptr<R>>& x) {
        if (a.optional && x.empty()) return;
        JsonValue arr(rapidjson::kArrayType);
        for (const auto& r : x) {
            JsonValue obj(rapidjson::kObjectType);
            writeObject<R>(r, obj, *v.allocator, false);
            arr.PushBack(obj, *v.allocator);
        }
        detail::addMember(v, a.name, std::move(arr));
    }
    static void read(JsonAttribVisitor& v, std::vector<std::shared_ptr<R>>& x) {
        if (!v.current->IsArray()) return;
        for (const auto& e : v.current->GetArray()) x.push_back(readPolymorphic<R>(e));
    }
};

template <>
struct JsonCodec<std::map<std::string, std::string>> {
    static void write(JsonAttribVisitor& v, const JsonAttribBase& a, const std::map<std::string, std::string>& x) {
        JsonValue obj(rapidjson::kObjectType);
        for (const auto& kv : x)
            obj.AddMember(detail::copyText(kv.first, *v.allocator), detail::copyText(kv.second, *v.allocator),
                          *v.allocator);
        detail::addMember(v, a.name, std::move(obj));
    }
    static void read(JsonAttribVisitor& v, std::map<std::string, std::string>& x) {
        if (!v.current->IsObject()) return;
        for (const auto& m : v.current->GetObject())
            x.emplace(std::string(m.name.GetString(), m.name.GetStringLength()),
                      m.value.IsString() ? m.value.GetString() : std::string());
    }
};

template <>
struct JsonCodec<std::map<std::string, bool>> {
    static void write(JsonAttribVisitor& v, const JsonAttribBase& a, const std::map<std::string, bool>& x) {
        JsonValue obj(rapidjson::kObjectType);
        for (const auto& kv : x) obj.AddMember(detail::copyText(kv.first, *v.allocator), JsonValue(kv.second), *v.allocator);
        detail::addMember(v, a.name, std::move(obj));
    }
    // Entries are read like a bool field: true and false as they are, a
    // string by its text; other values are not entered.
    static void read(JsonAttribVisitor& v, std::map<std::string, bool>& x) {
        if (!v.current->IsObject()) return;
        for (const auto& m : v.current->GetObject()) {
            std::string key(m.name.GetString(), m.name.GetStringLength());
            if (m.value.IsBool())
                x.emplace(key, m.value.GetBool());
            else if (m.value.IsString())
                x.emplace(key, detail::isTrueText(m.value));
        }
    }
};

// A field held as raw JSON, and the catch-all field: written by copying the
// document's members into the record's own object; read by appending the
// member to the document.
template <>
struct JsonCodec<JsonDocument> {
    static void write(JsonAttribVisitor& v, const JsonAttribBase&, const JsonDocument& x) {
        if (!x.IsObject() || x.MemberCount() == 0) return;
        for (const auto& m : x.GetObject())
            v.target->AddMember(JsonValue(m.name, *v.allocator), JsonValue(m.value, *v.allocator), *v.allocator);
    }
    static void read(JsonAttribVisitor& v, JsonDocument& x) {
        if (!x.IsObject()) x.SetObject();
        auto& a = x.GetAllocator();
        x.AddMember(detail::copyText(v.name, a), JsonValue(*v.current, a), a);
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
        auto* json = dynamic_cast<JsonAttribVisitor*>(&visitor);
        if (!json) return;
        T& member = *static_cast<T*>(field);
        if (json->mode == JsonAttribVisitor::Write) JsonCodec<T>::write(*json, m_info.typed(), member);
        if (json->mode == JsonAttribVisitor::Read) JsonCodec<T>::read(*json, member);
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
#define TAVELA_JSON_RECORD(Class)  \
public:                            \
    using SchemaOwner = Class;     \
    static const ::Tavela::Foundation::FieldList& schema();
