// A record field that holds any JSON value as it came (a setting's value may
// be a text, a number, a flag, a list or an object): read as a deep copy,
// written back unchanged, and left out when it was absent.
#pragma once

#include <memory>

#include "AttributeCodecs.h"

namespace Tavela {
namespace Node {

struct RawJson {
    // Null when the member was absent; a JSON null read is a present value.
    std::shared_ptr<const Foundation::JsonDocument> value;

    bool present() const { return value != nullptr; }
    // Every name and text is copied: the value read may only refer to them
    // in a text parsed in place, which is freed once the read is over.
    void set(const Foundation::JsonValue& json) {
        auto copy = std::make_shared<Foundation::JsonDocument>();
        Foundation::JsonReadContext context;
        Foundation::JsonValue made = context.copy(json, copy->GetAllocator());
        static_cast<Foundation::JsonValue&>(*copy) = made;  // moves
        value = std::move(copy);
    }
};

}  // namespace Node

namespace Foundation {

template <>
struct JsonCodec<Node::RawJson> {
    static void write(JsonSink& s, const JsonAttribBase& a, const Node::RawJson& x, JsonWriteContext&) {
        if (!x.value) return;
        s.key(a.name);
        s.value(*x.value);
    }
    static void read(JsonReadContext&, std::string_view, const JsonValue& v, Node::RawJson& x) { x.set(v); }
};

}  // namespace Foundation
}  // namespace Tavela
