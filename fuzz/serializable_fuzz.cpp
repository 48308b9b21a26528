// The schema-less JSON document fed arbitrary text and bytes: parsing (a
// syntax error keeps the earlier document), member reads with defaults, and
// the text and byte forms. A document's text must parse into an equal
// document (doubles to their last bits).
#include <cmath>
#include <exception>
#include <string>
#include <vector>

#include "Serializable.h"
#include "fuzz_support.h"

using Tavela::Foundation::Serializable;

namespace {

// Equal documents, where a double may have moved by its last bits: the
// parser reads long mantissas to nearly full precision only (RapidJSON
// without its full-precision flag), while the writer prints the shortest text
// that reads back exactly.
bool same(const rapidjson::Value& a, const rapidjson::Value& b, int depth) {
    FUZZ_CHECK(depth < 1100);
    if (a.IsDouble() || b.IsDouble()) {
        if (!a.IsNumber() || !b.IsNumber()) return false;
        const double x = a.GetDouble(), y = b.GetDouble();
        return x == y || std::fabs(x - y) <= 1e-14 * std::fmax(std::fabs(x), std::fabs(y));
    }
    if (a.GetType() != b.GetType()) return false;
    if (a.IsObject()) {
        if (a.MemberCount() != b.MemberCount()) return false;
        for (auto i = a.MemberBegin(), j = b.MemberBegin(); i != a.MemberEnd(); ++i, ++j)
            if (!(i->name == j->name) || !same(i->value, j->value, depth + 1)) return false;
        return true;
    }
    if (a.IsArray()) {
        if (a.Size() != b.Size()) return false;
        for (rapidjson::SizeType i = 0; i < a.Size(); i++)
            if (!same(a[i], b[i], depth + 1)) return false;
        return true;
    }
    return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tvfuzz::quietLog();
    if (size > 65536) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    Serializable doc;
    doc.parse(text);
    Serializable fromBytes;
    fromBytes.parseBytes(std::vector<uint8_t>(data, data + size));

    const std::string once = doc.toString();
    Serializable again;
    again.parse(once);
    FUZZ_CHECK(same(again.value(), doc.value(), 0));
    FUZZ_CHECK(doc.toBytes() == std::vector<uint8_t>(once.begin(), once.end()));

    if (doc.isObject()) {
        const rapidjson::Value& v = doc.value();
        for (auto it = v.MemberBegin(); it != v.MemberEnd(); ++it) {
            const std::string name(it->name.GetString(), it->name.GetStringLength());
            (void)doc.getString(name, "d");
            (void)doc.getBool(name, true);
            (void)doc.getInt64(name, -1);
            (void)doc.getDouble(name, 0.5);
            if (it->value.IsArray()) (void)doc.toStringList(it->value);
            FUZZ_CHECK(doc.hasField(name) == !it->value.IsNull());
        }
        doc.setStringList("list", {"a", "b"});
        if (doc.removeField("list")) FUZZ_CHECK(!doc.hasField("list"));
    }
    if (doc.isArray()) {
        doc.append(again);
        if (doc.value().Size()) (void)doc.toStringList(doc.value());
    }
    return 0;
}
