// The stored records of a watch tree that are not nodes: the lifetime of a
// node version (the snapshot versions it spans) and the journal event of a
// snapshot version, each with its JSON form. Reading treats the stored text
// as outside input: a missing member, a number of the wrong kind or outside
// 32 bits, or text that is not JSON fails with the JSON layer's code.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "Json/Json.h"

namespace Tavela {
namespace Watcher {
namespace Structure {

// {from, to}: the snapshot versions in which a node version begins and ends;
// -1 is open.
struct Lifetime {
    int32_t from;
    int32_t to;

    bool Contains(int32_t v) const;
    // Created after v.
    bool IsAfter(int32_t v) const;

    // {"from": integer, "to": integer}, both required.
    static Lifetime FromJson(const Tavela::Json::Object& object);
    static Lifetime Parse(const std::string& text);
    Tavela::Json::Object ToJson() const;
    bool operator==(const Lifetime& other) const { return from == other.from && to == other.to; }
};

std::ostream& operator<<(std::ostream& os, const Lifetime& lifetime);

namespace Journal {

// Only the numeric storage is fixed; the daemon gives the kinds a meaning.
enum Event_e : int32_t {};

class Event {
public:
    // Adds "origin" and "identifier" to the payload when it has none.
    Event(Event_e event, const std::string& origin, int32_t version, const std::string& identifier,
          const Tavela::Json::Object& payload);

    // All five members required; "event" an integer of 32 bits.
    static Event FromJson(const Tavela::Json::Object& object);
    static Event Parse(const std::string& text);
    Tavela::Json::Object ToJson() const;

    Event_e event;
    std::string origin;
    int32_t version;
    std::string identifier;
    Tavela::Json::Object payload;
};

}  // namespace Journal
}  // namespace Structure
}  // namespace Watcher
}  // namespace Tavela
