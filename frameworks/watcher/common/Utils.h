// Small helpers every part of the file-watch client uses: db-spec fields,
// fresh identifiers and their JSON field, the monotonic clock and a
// condition wait that keeps its remaining time, slash-separated path
// arithmetic on plain texts and the current user's name.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "Json/Json.h"
#include "Mutex.h"
#include "tvplatform/tv_time.h"

namespace Tavela {
namespace Watcher {

// The field at index of a ":"-separated db-spec ("type:redis:url:host:port:db":
// 0 is the word "type", 1 the store type). Code 22 "Illegal db-spec <spec>"
// past the last field.
std::string tv_db_spec_item(const std::string& spec, size_t index);

// A new random UUID in its text form.
std::string GenerateIdentifier();

// A text holding a fresh identifier, for messages, subscriptions and reply
// addresses.
class NewIdentifier : public std::string {
public:
    NewIdentifier() : std::string(GenerateIdentifier()) {}
};

// "[identifier=<identifier>]"
std::ostream& IdentifierText(std::ostream& os, const std::string& identifier);
// The string member "identifier" of the object.
std::string ReadIdentifier(const Tavela::Json::Object& object);
// {"identifier": identifier}
Tavela::Json::Object WriteIdentifier(const std::string& identifier);

// The monotonic clock.
tv_timeval Now();

// Waits on the condition (its mutex held by the caller) for at most timeout.
// 10060 when the whole time-out has passed, 22 when the clock went backwards,
// otherwise 0 with the time left in remaining. Callers loop with the
// remaining time until their predicate holds, so early wake-ups never extend
// the total wait.
int TimedWait(Tavela::ConditionVariable& condition, const tv_timeval& timeout, tv_timeval& remaining);

// base without trailing "/", one "/", name without leading "/".
std::string JoinPath(const std::string& base, const std::string& name);
// "/"-separated pieces joined with single "/" and a leading "/"; "" without pieces.
std::string NormalizePath(const std::string& text);
// True when child lies strictly below parent ("/a" is a parent of "/a/b",
// not of "/ab" nor of "/a").
bool IsChildPath(const std::string& parent, const std::string& child);
std::vector<std::string> SplitPath(const std::string& text);
std::string CanonicalUserName(const std::string& name);
std::string CurrentUserName();
// The identifier of the daemon a client talks to unless told otherwise: the
// canonical current user name.
std::string DefaultDaemonIdentifier();

}  // namespace Watcher
}  // namespace Tavela
