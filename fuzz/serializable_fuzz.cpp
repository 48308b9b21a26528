// The schema-less JSON document fed arbitrary text and bytes: parsing (a
// syntax error keeps the earlier document), member reads with defaults, and
// the text and byte forms. A document's text must parse into an equal
// document (doubles to their last bits).
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "Serializable.h"
#include "fuzz_support.h"
#include "json_compare.h"

using Tavela::Foundation::Serializable;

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
    // A null document writes as "" (which parses to nothing): no round trip;
    // nor for an infinite number (see holdsNonFinite).
    if (!once.empty() && !tvfuzz::holdsNonFinite(doc.value())) {
        if (!tvfuzz::sameJson(again.value(), doc.value()))
            std::fprintf(stderr, "written: %s\nwritten again: %s\n", once.c_str(), again.toString().c_str());
        FUZZ_CHECK(tvfuzz::sameJson(again.value(), doc.value()));
    }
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
