// The schema-less JSON document over a RapidJSON document and its pool.
#include "Serializable.h"

#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "AppError.h"
#include "JsonCopy.h"
#include "JsonDepthLimit.h"
#include "tvplatform/tv_err.h"

namespace Tavela {
namespace Foundation {

namespace {

constexpr size_t kParseStackCapacity = 1024;
constexpr size_t kWriteBufferCapacity = 256;

// The key refers to the caller's characters without copying them, so it serves for the look-up and
// must not be stored. Its length is passed along, so the name is compared whole.
rapidjson::Value::ConstMemberIterator FindMember(const rapidjson::Value& object, const std::string& name) {
    rapidjson::Value key(rapidjson::StringRef(name.data(), static_cast<rapidjson::SizeType>(name.size())));
    return object.FindMember(key);
}

}  // namespace

// With no allocator given the document makes its own pool, from which later changes take their
// memory. The pool does not reuse the space of replaced values, so a document that is rewritten
// often grows until it is destroyed.
Serializable::Serializable() : m_document(rapidjson::kObjectType, nullptr, kParseStackCapacity) {}

Serializable::~Serializable() = default;

bool Serializable::isEmpty() const {
    return m_document.IsNull() || (m_document.IsObject() && m_document.MemberCount() == 0) ||
           (m_document.IsArray() && m_document.Empty());
}

bool Serializable::isArray() const { return m_document.IsArray(); }

bool Serializable::isObject() const { return m_document.IsObject(); }

// The kind survives for objects and arrays: {"a":1} becomes {} and [1] becomes []. Null becomes an
// object, and a lone text, number or boolean becomes an array.
void Serializable::clear() {
    if (m_document.IsObject() || m_document.IsNull())
        m_document.SetObject();
    else
        m_document.SetArray();
}

void Serializable::makeArray() { m_document.SetArray(); }

void Serializable::makeObject() { m_document.SetObject(); }

// The getters and hasField() look up through here, so a null member counts as absent and yields
// the default. The pointer leads into the document and is good until the document changes.
const rapidjson::Value* Serializable::member(const std::string& name) const {
    if (!isObject() || isEmpty()) return nullptr;
    auto it = FindMember(m_document, name);
    if (it == m_document.MemberEnd() || it->value.IsNull()) return nullptr;
    return &it->value;
}

bool Serializable::hasField(const std::string& name) const { return member(name) != nullptr; }

std::string Serializable::getString(const std::string& name, const std::string& defaultValue) const {
    const rapidjson::Value* v = member(name);
    return v && v->IsString() ? std::string(v->GetString()) : defaultValue;
}

// No conversion takes place: 1 or "true" gives the default.
bool Serializable::getBool(const std::string& name, bool defaultValue) const {
    const rapidjson::Value* v = member(name);
    return v && v->IsBool() ? v->GetBool() : defaultValue;
}

int64_t Serializable::getInt64(const std::string& name, int64_t defaultValue) const {
    const rapidjson::Value* v = member(name);
    // A number qualifies when it was stored as an integer that fits 64 signed bits. For example 5
    // is returned, while 5.0 and 9223372036854775808 give the default.
    return v && v->IsInt64() ? v->GetInt64() : defaultValue;
}

double Serializable::getDouble(const std::string& name, double defaultValue) const {
    // Only integers count: a member written with a fraction gives the default.
    const rapidjson::Value* v = member(name);
    return v && v->IsInt64() ? static_cast<double>(v->GetInt64()) : defaultValue;
}

void Serializable::parse(const std::string& text) {
    // The document takes the parsed value only when the whole text parsed;
    // otherwise it keeps its earlier value.
    auto generate = [&text](rapidjson::Document& document) {
        // The stream ends at the first zero byte, so text behind one is not read.
        rapidjson::StringStream stream(text.c_str());
        DepthLimitedHandler handler(document);
        rapidjson::Reader reader;
        return !reader.Parse(stream, handler).IsError();
    };
    m_document.Populate(generate);
}

void Serializable::parseBytes(const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return;
    parse(std::string(bytes.begin(), bytes.end()));
}

void Serializable::assign(const rapidjson::Value& value) { setValue(value); }

void Serializable::setValue(const rapidjson::Value& value) {
    // Texts the value only refers to (a document parsed in place) are copied
    // too: the source may be gone before this document is read.
    rapidjson::Value copy = deepCopy(value, m_document.GetAllocator());
    // The copy is complete before the old value is replaced, so the argument may be a part of this
    // same document. The cast assigns the value alone and leaves the document's pool in place;
    // RapidJSON's assignment moves, so copy is null afterwards.
    static_cast<rapidjson::Value&>(m_document) = copy;
}

std::string Serializable::toString() const {
    // The writer would give the word null here. The empty text instead makes toBytes() return an
    // empty vector, which parseBytes() ignores.
    if (m_document.IsNull()) return "";
    rapidjson::StringBuffer buffer(nullptr, kWriteBufferCapacity);
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    m_document.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

const rapidjson::Value& Serializable::value() const { return m_document; }

rapidjson::Value& Serializable::value() { return m_document; }

std::vector<uint8_t> Serializable::toBytes() const {
    std::string text = toString();
    return std::vector<uint8_t>(text.begin(), text.end());
}

void Serializable::append(const ISerializable& other) {
    if (!m_document.IsArray()) return;
    // Deep, texts included, as setValue.
    rapidjson::Value copy = deepCopy(other.value(), m_document.GetAllocator());
    // The copy was made before the array grows, so a document can be appended to itself: [1]
    // becomes [1,[1]].
    m_document.PushBack(copy, m_document.GetAllocator());
}

void Serializable::setStringList(const std::string& name, const std::vector<std::string>& texts) {
    auto& alloc = m_document.GetAllocator();
    rapidjson::Value list(rapidjson::kArrayType);
    for (const auto& text : texts)
        list.PushBack(rapidjson::Value(text.data(), static_cast<rapidjson::SizeType>(text.size()), alloc), alloc);
    // A null document has to become an object before the look-up, because RapidJSON's FindMember
    // and AddMember accept objects only.
    if (m_document.IsNull()) m_document.SetObject();
    if (!m_document.IsObject()) return;
    rapidjson::Value key(rapidjson::StringRef(name.data(), static_cast<rapidjson::SizeType>(name.size())));
    auto it = m_document.FindMember(key);
    // AddMember does not look for an existing name, so adding without this check would leave the
    // name in the object twice. A new name is copied into the pool since it must outlive the
    // argument; the key above was just for searching.
    if (it == m_document.MemberEnd())
        m_document.AddMember(rapidjson::Value(name.data(), static_cast<rapidjson::SizeType>(name.size()), alloc), list,
                             alloc);
    else
        it->value = list;
}

std::vector<std::string> Serializable::toStringList(const rapidjson::Value& array) const {
    std::vector<std::string> texts;
    if (!array.IsArray()) return texts;
    for (const auto& element : array.GetArray())
        if (element.IsString()) texts.emplace_back(element.GetString(), element.GetStringLength());
    return texts;
}

bool Serializable::removeField(const std::string& name) {
    if (!m_document.IsObject()) return false;
    rapidjson::Value key(rapidjson::StringRef(name.data(), static_cast<rapidjson::SizeType>(name.size())));
    // The last member moves into the gap: removing a from {"a":1,"b":2,"c":3} leaves c before b.
    // References obtained from field() must not be used after this.
    return m_document.RemoveMember(key);
}

// Unlike hasField(), this accepts a member whose value is null and returns it. Adding or removing
// members can move the values, so the reference should not be kept across such changes.
rapidjson::Value& Serializable::field(const std::string& name) {
    if (m_document.IsObject()) {
        rapidjson::Value key(rapidjson::StringRef(name.data(), static_cast<rapidjson::SizeType>(name.size())));
        auto it = m_document.FindMember(key);
        if (it != m_document.MemberEnd()) return it->value;
    }
    throw AppError(TV_EINVAL, "Field not found: " + name);
}

bool Serializable::equals(const Serializable& other) const {
    // The casts choose RapidJSON's comparison of values. Members may come in any order, elements
    // may not: {"a":1,"b":2} equals {"b":2,"a":1}, but [1,2] differs from [2,1].
    return static_cast<const rapidjson::Value&>(m_document) == static_cast<const rapidjson::Value&>(other.m_document);
}

bool Serializable::notEquals(const Serializable& other) const { return !equals(other); }

}  // namespace Foundation
}  // namespace Tavela
