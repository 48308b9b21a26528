// The registry's look-ups, its debug line and the pretty JSON writer.
#include "SerializationRegistry.h"

#include <cmath>
#include <cstdint>

#include "AppError.h"
#include "tvplatform/tv_err.h"
#include "tvplatform/tv_log.h"

namespace Tavela {
namespace Foundation {

namespace detail {

void logUnregistered(const std::string& name) {
    if (tv_log_get_level() > 1) tv_log_dbg("Type is not registered with SerializationRegistry: %s", name.c_str());
}

namespace {

// Hands every event to the pretty writer, except that a NaN or an infinity,
// which the writer refuses (ending the text early), is written as its name.
struct NonFiniteTolerant {
    rapidjson::PrettyWriter<rapidjson::StringBuffer>& w;

    bool Null() { return w.Null(); }
    bool Bool(bool b) { return w.Bool(b); }
    bool Int(int i) { return w.Int(i); }
    bool Uint(unsigned u) { return w.Uint(u); }
    bool Int64(int64_t i) { return w.Int64(i); }
    bool Uint64(uint64_t u) { return w.Uint64(u); }
    bool Double(double d) {
        if (std::isnan(d)) return w.RawValue("NaN", 3, rapidjson::kNumberType);
        if (std::isinf(d)) return d > 0 ? w.RawValue("Infinity", 8, rapidjson::kNumberType)
                                        : w.RawValue("-Infinity", 9, rapidjson::kNumberType);
        return w.Double(d);
    }
    bool RawNumber(const char* s, rapidjson::SizeType n, bool copy) { return w.RawNumber(s, n, copy); }
    bool String(const char* s, rapidjson::SizeType n, bool copy) { return w.String(s, n, copy); }
    bool StartObject() { return w.StartObject(); }
    bool Key(const char* s, rapidjson::SizeType n, bool copy) { return w.Key(s, n, copy); }
    bool EndObject(rapidjson::SizeType n) { return w.EndObject(n); }
    bool StartArray() { return w.StartArray(); }
    bool EndArray(rapidjson::SizeType n) { return w.EndArray(n); }
};

}  // namespace

std::string prettyJson(const JsonValue& value) {
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    writer.SetIndent(' ', 4);
    NonFiniteTolerant handler{writer};
    value.Accept(handler);
    return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace detail

SerializationRegistry::TypeEntry::~TypeEntry() = default;

SerializationRegistry::SerializationRegistry() = default;
SerializationRegistry::~SerializationRegistry() = default;

const FieldMap& SerializationRegistry::typeInfo(const std::string& name) const {
    auto it = m_fieldMaps.find(name);
    if (it == m_fieldMaps.end()) throw AppError(TV_EINVAL, "Type not registered serializable: " + name);
    return it->second;
}

const FieldList* SerializationRegistry::fieldList(const std::string& name) const {
    auto it = m_fieldLists.find(name);
    return it == m_fieldLists.end() ? nullptr : it->second;
}

const SerializationRegistry::TypeEntry* SerializationRegistry::typeEntry(const std::string& name) const {
    auto it = m_types.find(name);
    return it == m_types.end() ? nullptr : it->second.get();
}

}  // namespace Foundation
}  // namespace Tavela
