// The change events that lead from one snapshot version of a watch tree to
// a newer one below a base path: CREATE, REMOVE and MODIFY with the path
// relative to the base path and the node's description. The comparison is
// resumable: a token queues the pending comparisons (breadth-first), and
// Next consumes it in batches, so a large tree is compared step by step.
// Unchanged subtrees keep their node identifiers and are skipped at their
// top. A transition never produces MOVE; a moved object shows as REMOVE at
// its old path and CREATE at its new one.
//
// Threads: a transition is a short-lived object of one thread; the token is
// the caller's.
#pragma once

#include <cstdint>
#include <deque>
#include <iosfwd>
#include <string>
#include <vector>

#include "common/Logger.h"
#include "structure/WatchTree.h"

namespace Tavela {
namespace Watcher {
namespace Synchronization {

class Event {
public:
    enum Event_e : int { CREATE = 0, REMOVE = 1, MOVE = 2, MODIFY = 3, UNDEFINED = 4 };

    Event(Event_e event, const std::string& path, const std::string& payload, const Structure::Stat& stat)
        : event(event), path(path), payload(payload), stat(stat) {}

    // {"event": name, "path", "payload", "stat"}, in this order.
    Tavela::Json::Object ToJson() const;

    Event_e event;
    std::string path;
    std::string payload;
    Structure::Stat stat;
};

std::ostream& operator<<(std::ostream& os, Event::Event_e event);
// The JSON text.
std::ostream& operator<<(std::ostream& os, const Event& event);

class Transition {
public:
    struct NodeRef {
        std::string identifier;
        std::string path;
    };

    struct Difference {
        enum Kind : int32_t { CREATED = 0, REMOVED = 1, MODIFIED = 2, CHILDREN = 3 };
        int32_t kind;
        // The node in the newer version (for REMOVED, in the older one).
        NodeRef first;
        // The node in the older version (MODIFIED and CHILDREN).
        NodeRef second;
        // No event for first itself; its children are not silent.
        bool silent;
    };

    using Token = std::deque<Difference>;

    Transition(Structure::Accessor* accessor, const std::string& base_path)
        : m_accessor(accessor), m_basePath(base_path) {}

    // The whole subtree of the base path in version to, as creations.
    Token Get_token(int32_t to);
    // The changes from version from to version to; code 50 "Illegal
    // difference" unless from < to.
    Token Get_token(int32_t from, int32_t to);
    // At most max events; the token keeps what is left. A failing
    // difference is taken off the token before the failure passes.
    std::vector<Event> Next(Token& token, int max);
    // The events of one difference (none or one); differences found below
    // go to the back of the token, all or, when a read fails, none.
    std::vector<Event> Differentiate(const Difference& difference, Token& token);

private:
    std::string BaseNode(int32_t version);

    Logger m_log{"Transition"};
    Structure::Accessor* m_accessor;
    std::string m_basePath;
};

}  // namespace Synchronization
}  // namespace Watcher
}  // namespace Tavela
