// The typed JSON tree fed arbitrary text: parsing, kinds, typed member reads
// (which throw for a member of the wrong kind, never crash), copies and Set.
// The text a parsed tree writes must parse again into a tree that writes the
// same text.
#include <exception>
#include <string>

#include "Json/Json.h"
#include "fuzz_support.h"

using Tavela::Json::Object;
using Tavela::Json::Value;

namespace {

void readMembers(const Object& object, int depth) {
    if (depth > 16) return;
    for (const std::string& key : object.GetKeys()) {
        FUZZ_CHECK(object.Has(key));
        Value member = object.Get(key);
        try {
            member.GetType();
        } catch (const std::exception&) {
        }
        try {
            (void)object.GetString(key);
        } catch (const std::exception&) {
        }
        try {
            (void)object.GetBool(key);
        } catch (const std::exception&) {
        }
        try {
            (void)object.GetInt64(key);
            (void)object.GetUInt64(key);
            (void)object.Get<Tavela::Json::Number<int>>(key).Get();
            (void)object.Get<Tavela::Json::Number<unsigned>>(key).Get();
        } catch (const std::exception&) {
        }
        try {
            (void)object.GetFileType(key);
        } catch (const std::exception&) {
        }
        try {
            readMembers(object.GetObject(key), depth + 1);
        } catch (const std::exception&) {
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tvfuzz::quietLog();
    if (size > 65536) return 0;
    const std::string text = tvfuzz::asText(data, size);
    try {
        Value value(text);
        std::string once = value.ToString();
        if (!once.empty()) {
            Value again(once);
            FUZZ_CHECK(again.ToString() == once);
        }
        Object object = value.ToObject();
        readMembers(object, 0);
        Object holder;
        holder.Set("copy", value);
        FUZZ_CHECK(holder.Get("copy").ToString() == once);
        holder.SetString("s", text);
        FUZZ_CHECK(holder.GetString("s") == text);
    } catch (const std::exception&) {
        // Malformed text and wrong kinds are reported by exceptions.
    }
    return 0;
}
