#include "structure/Lifetime.h"

#include <ostream>

namespace Tavela {
namespace Watcher {
namespace Structure {

using Tavela::Json::Number;
using Tavela::Json::Object;

bool Lifetime::Contains(int32_t v) const {
    if (from == -1) return to == -1 || v <= to;
    if (to == -1) return from <= v || v == -1;
    return v != -1 && from <= v && v <= to;
}

bool Lifetime::IsAfter(int32_t v) const { return from != -1 && v < from; }

Lifetime Lifetime::FromJson(const Object& object) {
    return Lifetime{object.Get<Number<int32_t>>("from").Get(), object.Get<Number<int32_t>>("to").Get()};
}

Lifetime Lifetime::Parse(const std::string& text) { return FromJson(Object(text)); }

Object Lifetime::ToJson() const {
    Object object;
    object.SetInt("from", from);
    object.SetInt("to", to);
    return object;
}

std::ostream& operator<<(std::ostream& os, const Lifetime& lifetime) { return os << lifetime.ToJson().ToString(); }

namespace Journal {

Event::Event(Event_e event, const std::string& origin, int32_t version, const std::string& identifier,
             const Object& payload)
    : event(event), origin(origin), version(version), identifier(identifier), payload(payload.ToString()) {
    // The payload is a copy of its own, so the caller's object is left as it was.
    if (!this->payload.Has("origin")) this->payload.SetString("origin", origin);
    if (!this->payload.Has("identifier")) this->payload.SetString("identifier", identifier);
}

Event Event::FromJson(const Object& object) {
    auto event = static_cast<Event_e>(object.Get<Number<int32_t>>("event").Get());
    std::string origin = object.GetString("origin");
    std::string identifier = object.GetString("identifier");
    int32_t version = object.Get<Number<int32_t>>("version").Get();
    Object payload = object.GetObject("payload");
    return Event(event, origin, version, identifier, payload);
}

Event Event::Parse(const std::string& text) { return FromJson(Object(text)); }

Object Event::ToJson() const {
    Object object;
    object.SetInt("event", static_cast<int32_t>(event));
    object.SetString("origin", origin);
    object.SetString("identifier", identifier);
    object.SetInt("version", version);
    object.Set("payload", payload);
    return object;
}

}  // namespace Journal
}  // namespace Structure
}  // namespace Watcher
}  // namespace Tavela
