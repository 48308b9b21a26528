/*
 * Compares two versions of a watch tree, or lists one whole version, and reports what it finds as
 * events. Get_token resolves the base path to a node and queues at most one silent starting
 * difference. Next takes differences from the front of that queue, and Differentiate turns each
 * into at most one event plus follow-up differences at the back, so a parent is reported before
 * its children. Progress lives in the caller's token, not in the Transition, and an exception from
 * a tree read passes through Next to the caller.
 */
#include "synchronization/Transition.h"

#include <ostream>

#include "Exception.h"
#include "common/Message.h"
#include "common/Utils.h"
#include "tvplatform/tv_err.h"

namespace Tavela {
namespace Watcher {
namespace Synchronization {

using Structure::Stat;

std::ostream& operator<<(std::ostream& os, Event::Event_e event) {
    switch (event) {
    case Event::CREATE: return os << "CREATE";
    case Event::REMOVE: return os << "REMOVE";
    case Event::MOVE: return os << "MOVE";
    case Event::MODIFY: return os << "MODIFY";
    case Event::UNDEFINED: return os << "UNDEFINED";
    }
    // A number outside the enumeration, such as a cast 7, prints as "7".
    return os << static_cast<int>(event);
}

Tavela::Json::Object Event::ToJson() const {
    Tavela::Json::Object object;
    object.SetString("event", ToText(event));
    object.SetString("path", path);
    object.SetString("payload", payload);
    object.Set("stat", stat.ToJson());
    return object;
}

std::ostream& operator<<(std::ostream& os, const Event& event) { return os << event.ToJson().ToString(); }

namespace {

// The caller passes its own __LINE__, because the macro used in here would give the same line for
// each failed check.
[[noreturn]] void IllegalDifference(int line) {
    throw Tavela::Exception(TV_ENOTSUP, "Tavela::Watcher::Synchronization::Transition", __FILE__, line,
                            "Illegal difference");
}

// The path of a child below its parent's path ("/" + name below the base).
std::string ChildPath(const std::string& parent, const std::string& name) { return JoinPath(parent, name); }

// The payload member "mtime" of both versions, when both have it.
bool MtimeChanged(const Tavela::Json::Object& newer, const Tavela::Json::Object& older) {
    // A missing "mtime" on either side counts as unchanged: the node gets no MODIFY, though its
    // children are still compared.
    if (!newer.Has("mtime") || !older.Has("mtime")) return false;
    // Tests for any difference, not for a later time, so an mtime going back from 200 to 100
    // counts as well.
    return newer.GetInt64("mtime") != older.GetInt64("mtime");
}

}  // namespace

std::string Transition::BaseNode(int32_t version) {
    return Structure::tv_watch_tree_path_to_identifier(*m_accessor, version, m_basePath);
}

Transition::Token Transition::Get_token(int32_t to) {
    Token token;
    // The base itself is silent: with children a and b below it, the first events are CREATE for
    // those two and none for the base.
    token.push_back(Difference{Difference::CREATED, NodeRef{BaseNode(to), ""}, NodeRef(), true});
    return token;
}

Transition::Token Transition::Get_token(int32_t from, int32_t to) {
    // Equal versions are refused too: from 5 to 5 throws instead of giving an empty token.
    if (from >= to) IllegalDifference(__LINE__);
    std::string older = BaseNode(from);
    std::string newer = BaseNode(to);
    Token token;
    // Equal identifiers mean nothing changed below the base path; the token stays empty and Next
    // returns no events at once.
    if (older != newer) token.push_back(Difference{Difference::CHILDREN, NodeRef{newer, ""}, NodeRef{older, ""}, true});
    return token;
}

// The limit is tested before each difference, and a difference gives at most one event, so the
// result cannot exceed max. Silent and CHILDREN differences give none, so one call may work
// through many more than max of them. With a positive max, an empty result means the comparison is
// finished; with max 0 the token is left untouched.
std::vector<Event> Transition::Next(Token& token, int max) {
    std::vector<Event> events;
    while (static_cast<int>(events.size()) < max && !token.empty()) {
        // Copied, not referenced, since pop_front destroys the element while Differentiate still
        // needs it.
        Difference difference = token.front();
        token.pop_front();
        std::vector<Event> found = Differentiate(difference, token);
        events.insert(events.end(), found.begin(), found.end());
    }
    return events;
}

std::vector<Event> Transition::Differentiate(const Difference& difference, Token& token) {
    const Structure::Accessor& accessor = *m_accessor;
    std::vector<Event> events;
    // What is found below goes to the token only once the whole difference
    // was read: a read that fails half-way leaves the token as it was.
    Token found;
    switch (difference.kind) {
    case Difference::CREATED:
    case Difference::REMOVED: {
        const NodeRef& node = difference.first;
        // Read even for a silent difference, as the children must be queued in either case.
        std::set<std::string> names = Structure::tv_watch_tree_child_names(accessor, node.identifier);
        if (!difference.silent) {
            Stat stat = Structure::tv_watch_tree_stat(accessor, node.identifier);
            if (names.empty()) stat.payload.SetBool("is_leaf", true);
            events.emplace_back(difference.kind == Difference::CREATED ? Event::CREATE : Event::REMOVE, node.path, "",
                                stat);
        }
        // Children inherit the kind and are looked up from the same node, so those of a removed
        // node come from the older version. Removing /a with a child b gives REMOVE /a, and later
        // REMOVE /a/b.
        for (const std::string& name : names)
            found.push_back(Difference{
                difference.kind,
                NodeRef{Structure::tv_watch_tree_child(accessor, node.identifier, name), ChildPath(node.path, name)},
                NodeRef(), false});
        break;
    }
    case Difference::MODIFIED: {
        Stat newer = Structure::tv_watch_tree_stat(accessor, difference.first.identifier);
        Stat older = Structure::tv_watch_tree_stat(accessor, difference.second.identifier);
        if (MtimeChanged(newer.payload, older.payload) && !difference.silent) {
            // Leaf state follows the newer version: a node that lost its last child is reported as
            // a leaf.
            if (!Structure::tv_watch_tree_has_children(accessor, difference.first.identifier))
                newer.payload.SetBool("is_leaf", true);
            events.emplace_back(Event::MODIFY, difference.first.path, "", newer);
        }
        // Queued even without an event, because a child can change while its parent's mtime stays
        // the same.
        found.push_back(Difference{Difference::CHILDREN, difference.first, difference.second, false});
        break;
    }
    case Difference::CHILDREN: {
        const NodeRef& first = difference.first;
        const NodeRef& second = difference.second;
        // CHILDREN compares two versions of one node, so both must share an origin. A base path
        // whose node was replaced between the versions therefore fails here, during Next, and not
        // in Get_token.
        if (Structure::tv_watch_tree_identifier_to_origin(accessor, first.identifier) !=
            Structure::tv_watch_tree_identifier_to_origin(accessor, second.identifier))
            IllegalDifference(__LINE__);
        // The first node must be strictly newer; a swapped pair would report creations as
        // removals.
        if (Structure::tv_watch_tree_version(accessor, first.identifier) <=
            Structure::tv_watch_tree_version(accessor, second.identifier))
            IllegalDifference(__LINE__);
        // Both sets are sorted, which the merge below relies on. With {a, c} new and {b, c} old it
        // queues a as CREATED and b as REMOVED, then compares the two nodes named c.
        std::set<std::string> a = Structure::tv_watch_tree_child_names(accessor, first.identifier);
        std::set<std::string> b = Structure::tv_watch_tree_child_names(accessor, second.identifier);
        auto ia = a.begin();
        auto ib = b.begin();
        while (ia != a.end() || ib != b.end()) {
            // The end tests come before the name comparison, so an exhausted iterator is never
            // dereferenced.
            if (ib == b.end() || (ia != a.end() && *ia < *ib)) {
                found.push_back(Difference{Difference::CREATED,
                                           NodeRef{Structure::tv_watch_tree_child(accessor, first.identifier, *ia),
                                                   ChildPath(first.path, *ia)},
                                           NodeRef(), false});
                ++ia;
            } else if (ia == a.end() || *ib < *ia) {
                found.push_back(Difference{Difference::REMOVED,
                                           NodeRef{Structure::tv_watch_tree_child(accessor, second.identifier, *ib),
                                                   ChildPath(second.path, *ib)},
                                           NodeRef(), false});
                ++ib;
            } else {
                NodeRef c1{Structure::tv_watch_tree_child(accessor, first.identifier, *ia), ChildPath(first.path, *ia)};
                NodeRef c2{Structure::tv_watch_tree_child(accessor, second.identifier, *ib),
                           ChildPath(second.path, *ib)};
                if (c1.identifier != c2.identifier) {
                    if (Structure::tv_watch_tree_identifier_to_origin(accessor, c1.identifier) ==
                        Structure::tv_watch_tree_identifier_to_origin(accessor, c2.identifier)) {
                        found.push_back(Difference{Difference::MODIFIED, c1, c2, false});
                    } else {
                        // Same name but another origin means the node was replaced. REMOVE goes
                        // first, so a consumer applying events in order ends with the new node.
                        // Events for the descendants of both come after this pair.
                        found.push_back(Difference{Difference::REMOVED, c2, NodeRef(), false});
                        found.push_back(Difference{Difference::CREATED, c1, NodeRef(), false});
                    }
                }
                ++ia;
                ++ib;
            }
        }
        break;
    }
    // The kind is a plain integer, so an unknown value can arrive here; it gives no event and
    // queues nothing.
    default: break;
    }
    token.insert(token.end(), found.begin(), found.end());
    return events;
}

}  // namespace Synchronization
}  // namespace Watcher
}  // namespace Tavela
