// A small typed view over the runtime's C JSON values (tvplatform/tv_json.h).
//
// A tree of C nodes is owned by one shared root; value handles point at nodes
// of that tree and keep the root alive. The typed kinds (Object, String,
// Bool, Number<T>, Enum<T>) check their node when they are made and throw
// Tavela::Json::Exception when it does not match, so a message can be read
// as msg.Get<Number<int>>("size").Get() and a malformed one yields a single
// exception naming the offending JSON.
//
// Members handed out by an object (Get and the Get* family) are copies with
// a root of their own: they stay valid whatever later Set calls do to the
// object they came from. Writing into a tree goes through Object's Set calls.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <set>
#include <string>
#include <type_traits>

#include <boost/shared_ptr.hpp>

#include "Exception.h"
#include "tvplatform/tv_file.h"
#include "tvplatform/tv_json.h"
#include "tvplatform/tv_time.h"

namespace Tavela {
namespace Json {

class Object;

class Value {
public:
    // Owns one C tree; created only through boost::make_shared (one
    // allocation for the count and the root). A root whose tree was given
    // away holds null and frees nothing.
    class Root {
    public:
        explicit Root(tv_json_value* tree, bool isMemberCopy = false) : tree(tree), memberCopy(isMemberCopy) {}
        Root(const Root&) = delete;
        Root& operator=(const Root&) = delete;
        ~Root() { tv_json_free(tree); }

        tv_json_value* tree;
        // The tree is a copy of a member of another tree: it may be read and
        // copied, but not moved into an object as if it were a root.
        bool memberCopy;
    };

    // A new root holding one unset node.
    Value();
    // A new root holding the tree parsed from the text.
    explicit Value(const std::string& text);
    // Shares the value's root and points at the given node of its tree.
    Value(const Value& value, tv_json_value* node);
    Value(const Value&) = default;
    Value& operator=(const Value&) = default;
    virtual ~Value();

    // What GetType answers; the numbers are part of the interface.
    enum Type { kArray = 0, kBool = 1, kInteger = 2, kString = 3, kObject = 4, kNull = 5 };
    // The node's Type; "Unknown type" (TV_EINVAL) for anything else, a
    // number with a fraction among them.
    int GetType() const;
    // The node's compact JSON text.
    std::string ToString() const;
    Object ToObject() const;

    tv_json_value* Node() const { return m_node; }

protected:
    friend class Object;

    // A value over a new root that owns tree.
    static Value Adopt(tv_json_value* tree, bool memberCopy = false);
    // The value's text and ": ", or nothing when the text cannot be made.
    std::string Prefix() const;
    [[noreturn]] void Fail(int code, const std::string& reason, int line) const;
    // Throws the kind's message and gives up the share of the root first.
    void CheckKind(bool ok, const char* message, int line);

    boost::shared_ptr<Root> m_root;
    tv_json_value* m_node = nullptr;
};

std::ostream& operator<<(std::ostream& os, const Value& value);

class Object : public Value {
public:
    // A new root whose node is an empty object.
    Object();
    // Parses the text; the top node must be an object.
    explicit Object(const std::string& text);
    Object(const Value& value, tv_json_value* node);

    bool Has(const std::string& key) const;

    // A copy of the member as T (Value or a kind); "No key '<key>'" (code
    // TV_ENOTPRESENT) when there is none.
    template <class T = Value>
    T Get(const std::string& key) const {
        Value copy = Member(key);
        return T(copy, copy.Node());
    }
    Object GetObject(const std::string& key) const;
    std::string GetString(const std::string& key) const;
    bool GetBool(const std::string& key) const;
    int64_t GetInt64(const std::string& key) const;
    // The 64-bit integer read as unsigned (a negative value's bits).
    uint64_t GetUInt64(const std::string& key) const;
    tv_file_type_t GetFileType(const std::string& key) const;
    // Member names, ordered.
    std::set<std::string> GetKeys() const;

    // Stores a deep copy of the value's node; the value is unaffected.
    void Set(const std::string& key, const Value& value);
    // Moves the value's node into this object. The value must be the top
    // node of its own root ("Not root" otherwise) and is empty afterwards.
    void SetNoCopy(const std::string& key, Value& value);
    void SetString(const std::string& key, const std::string& text);
    void SetBool(const std::string& key, bool flag);
    void SetInt(const std::string& key, int number);
    void SetLong(const std::string& key, long number);
    void SetInt64(const std::string& key, int64_t number);

private:
    Value Member(const std::string& key) const;
    void SetNumber(const std::string& key, int64_t number);
};

class String : public Value {
public:
    String(const Value& value, tv_json_value* node);
    // A new root whose node is a string holding a copy of the text.
    explicit String(const std::string& text);
    std::string Get() const;
};

class Bool : public Value {
public:
    Bool(const Value& value, tv_json_value* node);
    bool Get() const;
};

namespace detail {
// Throws the "Invalid number" message for v, naming converted in parentheses.
[[noreturn]] void InvalidNumber(const Value& value, int64_t v, const std::string& converted, int line);
}  // namespace detail

// An integer number read as T. 32-bit types accept the signed 32-bit range
// (unsigned int: 0 to 4294967295); 64-bit types accept every value.
template <class T>
class Number : public Value {
public:
    Number(const Value& value, tv_json_value* node) : Value(value, node) {
        CheckKind(node && node->type == yajl_t_number && (node->u.number.flags & TV_JSON_INT_VALID), "Not an integer",
                  __LINE__);
    }
    T Get() const {
        int64_t v = m_node->u.number.i;
        if constexpr (sizeof(T) < sizeof(int64_t)) {
            bool ok = std::is_unsigned_v<T> ? (v >= 0 && v <= 4294967295LL) : (v >= INT32_MIN && v <= INT32_MAX);
            if (!ok) {
                // An enumeration never holds the value that does not fit:
                // its text is the 32-bit truncation, made without one.
                std::string text;
                if constexpr (std::is_enum_v<T>)
                    text = std::to_string(static_cast<int32_t>(v));
                else
                    text = std::to_string(static_cast<T>(v));
                detail::InvalidNumber(*this, v, text, __LINE__);
            }
        }
        return static_cast<T>(v);
    }
};

// The text-to-value table of an enumeration, provided by its owner:
//     template <> struct EnumText<My::Type_t> { static My::Type_t FromText(const std::string&); };
template <class T>
struct EnumText;

template <class T>
class Enum : public Value {
public:
    Enum(const Value& value, tv_json_value* node) : Value(value, node) {
        CheckKind(node && node->type == yajl_t_string && node->u.string, "Not an enum", __LINE__);
    }
    std::string GetText() const { return m_node->u.string; }
    T Get() const { return EnumText<T>::FromText(GetText()); }
};

// Fixed records.
// {"sec": seconds, "usec": microseconds}
Object ToJson(const tv_timeval& time);
// Both members must be present.
void FromJson(const Object& object, tv_timeval& time);
// Fills the inode number ("ino", else 0), the file type ("type", else
// 65535) and the modification time ("mtime", else 0); other fields stay.
void FromJson(const Value& value, tv_stat& status);

}  // namespace Json
}  // namespace Tavela
