// The JSON tree's values, kinds, member access and conversions.
#include "Json/Json.h"

#include <ostream>

#include <boost/make_shared.hpp>

#include "tvplatform/tv_err.h"

namespace Tavela {
namespace Json {

namespace {

// Renders a node; the code of the first failing step, 0 on success.
// *made tells whether a generator could be created at all.
tv_err_t Render(const tv_json_value* node, std::string& out, bool* made = nullptr) {
    tv_json_gen* gen = nullptr;
    bool created = tv_json_gen_new(&gen) == TV_OK;
    if (made) *made = created;
    if (!created) return TV_ENOMEM;
    tv_err_t rc = tv_json_gen_value(gen, node);
    if (rc == TV_OK) {
        const char* text = nullptr;
        size_t len = 0;
        rc = tv_json_gen_buffer(gen, &text, &len);
        if (rc == TV_OK) out.assign(text, len);
    }
    tv_json_gen_free(gen);
    return rc;
}

// The node's text and ": ", or nothing when the text cannot be made.
std::string PrefixOf(const tv_json_value* node) {
    std::string text;
    return Render(node, text) == TV_OK ? text + ": " : std::string();
}

}  // namespace

// ------------------------------------------------------------------- Value

Value::Value() {
    tv_json_value* node = nullptr;
    if (tv_json_new(TV_JSON_UNSET, &node) != TV_OK)
        throw Tavela::Exception(TV_ENOMEM, __func__, __FILE__, __LINE__, "Unable to allocate value");
    m_root = boost::make_shared<Root>(node);
    m_node = node;
}

Value::Value(const std::string& text) {
    tv_json_value* tree = nullptr;
    if (tv_json_parse(text.c_str(), nullptr, 0, &tree) != TV_OK)
        throw Tavela::Exception(TV_EINVAL, __func__, __FILE__, __LINE__, "Invalid json " + text);
    m_root = boost::make_shared<Root>(tree);
    m_node = tree;
}

Value::Value(const Value& value, tv_json_value* node) : m_root(value.m_root), m_node(node) {}

Value::~Value() = default;

Value Value::Adopt(tv_json_value* tree, bool memberCopy) {
    Value v;
    v.m_root = boost::make_shared<Root>(tree, memberCopy);
    v.m_node = tree;
    return v;
}

std::string Value::Prefix() const { return PrefixOf(m_node); }

void Value::Fail(int code, const std::string& reason, int line) const {
    throw Exception(code, __func__, __FILE__, line, Prefix() + reason);
}

void Value::CheckKind(bool ok, const char* message, int line) {
    if (ok) return;
    std::string reason = Prefix() + message;
    m_root.reset();
    m_node = nullptr;
    throw Exception(TV_EINVAL, __func__, __FILE__, line, reason);
}

int Value::GetType() const {
    if (m_node) {
        switch (static_cast<int>(m_node->type)) {
        case TV_JSON_ARRAY: return kArray;
        case TV_JSON_TRUE:
        case TV_JSON_FALSE: return kBool;
        case TV_JSON_NUMBER:
            if (m_node->u.number.flags & TV_JSON_INT_VALID) return kInteger;
            break;
        case TV_JSON_STRING: return kString;
        case TV_JSON_OBJECT: return kObject;
        case TV_JSON_NULL: return kNull;
        default: break;
        }
    }
    Fail(TV_EINVAL, "Unknown type", __LINE__);
}

std::string Value::ToString() const {
    std::string out;
    bool made = false;
    tv_err_t rc = Render(m_node, out, &made);
    if (!made) Fail(TV_ENOMEM, "Unable to allocate value", __LINE__);
    if (rc != TV_OK) Fail(rc, "Unable to generate json", __LINE__);
    return out;
}

Object Value::ToObject() const { return Object(*this, m_node); }

std::ostream& operator<<(std::ostream& os, const Value& value) { return os << value.ToString(); }

// ------------------------------------------------------------------ Object

Object::Object() : Value() {
    tv_json_value* node = nullptr;
    if (tv_json_new(TV_JSON_OBJECT, &node) != TV_OK)
        throw Tavela::Exception(TV_ENOMEM, __func__, __FILE__, __LINE__, "Unable to allocate value");
    m_root = boost::make_shared<Root>(node);
    m_node = node;
}

Object::Object(const std::string& text) : Value(text) {
    CheckKind(m_node && m_node->type == yajl_t_object, "Not an object", __LINE__);
}

Object::Object(const Value& value, tv_json_value* node) : Value(value, node) {
    CheckKind(node && node->type == yajl_t_object, "Not an object", __LINE__);
}

bool Object::Has(const std::string& key) const { return tv_json_object_get(m_node, key.c_str()) != nullptr; }

Value Object::Member(const std::string& key) const {
    tv_json_value* member = tv_json_object_get(m_node, key.c_str());
    if (!member) Fail(TV_ENOTPRESENT, "No key '" + key + "'", __LINE__);
    tv_json_value* copy = nullptr;
    tv_err_t rc = tv_json_copy(member, &copy);
    if (rc != TV_OK) Fail(rc, "Unable to allocate value", __LINE__);
    return Adopt(copy, true);
}

Object Object::GetObject(const std::string& key) const { return Get<Object>(key); }

std::string Object::GetString(const std::string& key) const { return Get<String>(key).Get(); }

bool Object::GetBool(const std::string& key) const { return Get<Bool>(key).Get(); }

int64_t Object::GetInt64(const std::string& key) const { return Get<Number<int64_t>>(key).Get(); }

uint64_t Object::GetUInt64(const std::string& key) const { return Get<Number<uint64_t>>(key).Get(); }

tv_file_type_t Object::GetFileType(const std::string& key) const {
    // The file types span 0..65535, all the enumeration can hold: a number
    // outside is refused like any number that does not fit its type.
    Number<int32_t> number = Get<Number<int32_t>>(key);
    const int32_t v = number.Get();
    if (v < 0 || v > TV_FILE_TYPE_OTHER) detail::InvalidNumber(number, v, std::to_string(v), __LINE__);
    return static_cast<tv_file_type_t>(v);
}

std::set<std::string> Object::GetKeys() const {
    std::set<std::string> keys;
    for (size_t i = 0; i < m_node->u.object.len; ++i)
        if (m_node->u.object.keys[i]) keys.insert(m_node->u.object.keys[i]);
    return keys;
}

void Object::Set(const std::string& key, const Value& value) {
    tv_err_t rc = tv_json_object_set_copy(m_node, key.c_str(), value.m_node);
    if (rc != TV_OK) Fail(rc, "Unable to set object '" + key + "'", __LINE__);
}

void Object::SetNoCopy(const std::string& key, Value& value) {
    // A node of this object's own tree (the object itself, or a handle that
    // shares its root) would become its own descendant.
    if (!value.m_root || value.m_root->memberCopy || value.m_node != value.m_root->tree || !value.m_node ||
        value.m_root == m_root)
        value.Fail(TV_EINVAL, "Not root", __LINE__);
    tv_err_t rc = tv_json_object_set(m_node, key.c_str(), value.m_node);
    if (rc != TV_OK) Fail(rc, "Unable to set object '" + key + "'", __LINE__);
    // This object's tree owns the node now; the offered value is left empty
    // rather than pointing into a tree it does not keep alive.
    value.m_root->tree = nullptr;
    value.m_root.reset();
    value.m_node = nullptr;
}

void Object::SetString(const std::string& key, const std::string& text) {
    String s(text);
    SetNoCopy(key, s);
}

void Object::SetBool(const std::string& key, bool flag) {
    tv_json_value* node = nullptr;
    if (tv_json_new(flag ? TV_JSON_TRUE : TV_JSON_FALSE, &node) != TV_OK)
        Fail(TV_ENOMEM, "Unable to allocate value", __LINE__);
    Value v = Adopt(node);
    SetNoCopy(key, v);
}

void Object::SetNumber(const std::string& key, int64_t number) {
    tv_json_value* node = nullptr;
    if (tv_json_new_integer(number, &node) != TV_OK) Fail(TV_ENOMEM, "Unable to allocate value", __LINE__);
    Value v = Adopt(node);
    SetNoCopy(key, v);
}

void Object::SetInt(const std::string& key, int number) { SetNumber(key, number); }

void Object::SetLong(const std::string& key, long number) { SetNumber(key, number); }

void Object::SetInt64(const std::string& key, int64_t number) { SetNumber(key, number); }

// ------------------------------------------------------------ other kinds

String::String(const Value& value, tv_json_value* node) : Value(value, node) {
    CheckKind(node && node->type == yajl_t_string && node->u.string, "Not a string", __LINE__);
}

String::String(const std::string& text) : Value() {
    tv_json_value* node = nullptr;
    if (tv_json_new_string(text.c_str(), &node) != TV_OK)
        throw Tavela::Exception(TV_ENOMEM, __func__, __FILE__, __LINE__, "Unable to allocate value");
    m_root = boost::make_shared<Root>(node);
    m_node = node;
}

std::string String::Get() const { return m_node->u.string; }

Bool::Bool(const Value& value, tv_json_value* node) : Value(value, node) {
    CheckKind(node && (node->type == yajl_t_true || node->type == yajl_t_false), "Not a bool", __LINE__);
}

bool Bool::Get() const { return m_node->type == yajl_t_true; }

namespace detail {

void InvalidNumber(const Value& value, int64_t v, const std::string& converted, int line) {
    throw Exception(TV_EINVAL, __func__, __FILE__, line,
                    PrefixOf(value.Node()) + "Invalid number: " + std::to_string(v) + " where number (" + converted +
                        ") is expected");
}

}  // namespace detail

// ------------------------------------------------------------ conversions

Object ToJson(const tv_timeval& time) {
    Object o;
    o.SetLong("sec", static_cast<long>(time.tv_sec));
    o.SetLong("usec", static_cast<long>(time.tv_usec));
    return o;
}

void FromJson(const Object& object, tv_timeval& time) {
    long sec = object.Get<Number<long>>("sec").Get();
    long usec = object.Get<Number<long>>("usec").Get();
    time.tv_sec = sec;
    time.tv_usec = static_cast<int32_t>(usec);
}

void FromJson(const Value& value, tv_stat& status) {
    Object o = value.ToObject();
    status.file_id = o.Has("ino") ? o.GetUInt64("ino") : 0;
    status.type = o.Has("type") ? static_cast<int>(o.GetFileType("type")) : 0xffff;
    status.mod_time = o.Has("mtime") ? o.GetInt64("mtime") : 0;
}

}  // namespace Json
}  // namespace Tavela
