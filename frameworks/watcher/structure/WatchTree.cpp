#include "structure/WatchTree.h"

#include <ostream>
#include <vector>

#include "Exception.h"
#include "common/Message.h"
#include "common/Path.h"
#include "common/Utils.h"
#include "tvplatform/tv_err.h"

namespace Tavela {
namespace Watcher {
namespace Structure {

namespace {

[[noreturn]] void NotFound(const char* function, int line, const std::string& reason) {
    throw Tavela::Exception(TV_ENOENT, function, __FILE__, line, reason);
}

std::string NodeText(const Node& node) { return ToText(node); }

}  // namespace

// ---- node ----

std::ostream& operator<<(std::ostream& os, const Node& node) { return IdentifierText(os, node.GetIdentifier()); }

bool Node::HasChild(const std::string& name) const { return m_adapter->HasChild(*this, name); }

std::unique_ptr<Node> Node::GetChild(const std::string& name) const {
    if (!m_adapter->HasChild(*this, name))
        NotFound("Tavela::Watcher::Structure::Node::GetChild", __LINE__,
                 "Node " + NodeText(*this) + " has no child " + name);
    return m_adapter->GetChild(*this, name);
}

void Node::GetChildNames(std::set<std::string>& out) const { m_adapter->GetChildNames(out, *this); }

Lifetime Node::GetLifetime() const { return m_adapter->GetLifetime(*this); }

void Node::GetOrigin(std::string& out) const { m_adapter->GetOrigin(out, *this); }

void Node::GetPayload(Tavela::Json::Object& out) const { m_adapter->GetPayload(out, *this); }

bool Node::HasPredecessor() const { return m_adapter->HasPredecessor(*this); }

bool Node::HasSuccessor() const { return m_adapter->HasSuccessor(*this); }

std::unique_ptr<Node> Node::GetPredecessor() const {
    if (!m_adapter->HasPredecessor(*this))
        NotFound("Tavela::Watcher::Structure::Node::GetPredecessor", __LINE__,
                 "Node " + NodeText(*this) + " has no predecessor");
    return m_adapter->GetPredecessor(*this);
}

std::unique_ptr<Node> Node::GetSuccessor() const {
    if (!m_adapter->HasSuccessor(*this))
        NotFound("Tavela::Watcher::Structure::Node::GetSuccessor", __LINE__,
                 "Node " + NodeText(*this) + " has no successor");
    return m_adapter->GetSuccessor(*this);
}

bool Node::IsRoot() const { return m_adapter->IsRoot(*this); }

int32_t Node::GetVersion() const { return GetLifetime().from; }

// ---- accessor ----

std::unique_ptr<Node> Accessor::GetNode(const std::string& identifier) const {
    Persistence::Adapter* adapter = m_tree->GetAdapter();
    if (!adapter->NodeExists(identifier))
        NotFound("Tavela::Watcher::Structure::Accessor::GetNode", __LINE__, "Node " + identifier + " does not exist");
    return adapter->MakeNode(adapter, identifier);
}

bool Accessor::NodeExists(const std::string& identifier) const { return m_tree->GetAdapter()->NodeExists(identifier); }

bool Accessor::HasRoot(int32_t index) const { return m_tree->GetAdapter()->HasRoot(index); }

std::unique_ptr<Node> Accessor::GetRoot(int32_t index) const {
    Persistence::Adapter* adapter = m_tree->GetAdapter();
    return adapter->GetRoot(adapter, index);
}

Tavela::Json::Object Stat::ToJson() const {
    Tavela::Json::Object object;
    object.SetString("identifier", identifier);
    object.SetBool("is_root", is_root);
    object.SetString("origin", origin);
    object.Set("payload", payload);
    return object;
}

// ---- plain functions ----

namespace {
void RequireNode(const Accessor& accessor, const std::string& identifier, const char* function) {
    if (!accessor.NodeExists(identifier)) NotFound(function, __LINE__, "Identifier " + identifier + " does not exist");
}
}  // namespace

bool tv_watch_tree_child_exists(const Accessor& accessor, const std::string& identifier, const std::string& name) {
    RequireNode(accessor, identifier, "Tavela::Watcher::Structure::tv_watch_tree_child_exists");
    return accessor.GetNode(identifier)->HasChild(name);
}

std::string tv_watch_tree_child(const Accessor& accessor, const std::string& identifier, const std::string& name) {
    if (!tv_watch_tree_child_exists(accessor, identifier, name))
        NotFound("Tavela::Watcher::Structure::tv_watch_tree_child", __LINE__,
                 "Child " + name + " at node " + identifier + " does not exist");
    return accessor.GetNode(identifier)->GetChild(name)->GetIdentifier();
}

std::set<std::string> tv_watch_tree_child_names(const Accessor& accessor, const std::string& identifier) {
    std::set<std::string> names;
    accessor.GetNode(identifier)->GetChildNames(names);
    return names;
}

bool tv_watch_tree_has_children(const Accessor& accessor, const std::string& identifier) {
    return !tv_watch_tree_child_names(accessor, identifier).empty();
}

int32_t tv_watch_tree_version(const Accessor& accessor, const std::string& identifier) {
    return accessor.GetNode(identifier)->GetVersion();
}

std::string tv_watch_tree_identifier_to_origin(const Accessor& accessor, const std::string& identifier) {
    RequireNode(accessor, identifier, "Tavela::Watcher::Structure::tv_watch_tree_identifier_to_origin");
    std::string origin;
    accessor.GetNode(identifier)->GetOrigin(origin);
    return origin;
}

std::string tv_watch_tree_identifier(const Accessor& accessor, const std::string& identifier, int32_t v) {
    std::unique_ptr<Node> node = accessor.GetNode(identifier);
    Lifetime life = node->GetLifetime();
    // Each link moves to another snapshot version, so a sound chain never
    // needs more links than there are snapshots.
    const int32_t maxLinks = node->GetAdapter()->GetRootCount() + 1;
    int32_t links = 0;
    while (!life.Contains(v)) {
        if (++links > maxLinks)
            throw Tavela::Exception(TV_EINTERNAL1, "Tavela::Watcher::Structure::tv_watch_tree_identifier", __FILE__,
                                    __LINE__,
                                    "Version links of node " + NodeText(*node) + " do not end after " +
                                        std::to_string(maxLinks) + " links towards version " + std::to_string(v));
        bool back = life.IsAfter(v);
        if (back ? !node->HasPredecessor() : !node->HasSuccessor())
            NotFound("Tavela::Watcher::Structure::tv_watch_tree_identifier", __LINE__,
                     "Node " + NodeText(*node) + " has no version " + std::to_string(v));
        std::string next = (back ? node->GetPredecessor() : node->GetSuccessor())->GetIdentifier();
        node = accessor.GetNode(next);
        life = node->GetLifetime();
    }
    return node->GetIdentifier();
}

std::string tv_watch_tree_root(const Accessor& accessor, int32_t index) {
    if (!accessor.HasRoot(index))
        NotFound("Tavela::Watcher::Structure::tv_watch_tree_root", __LINE__,
                 "Snapshot " + std::to_string(index) + " does not exist");
    return accessor.GetRoot(index)->GetIdentifier();
}

std::string tv_watch_tree_version_root(const Accessor& accessor, int32_t v) {
    return tv_watch_tree_identifier(accessor, tv_watch_tree_root(accessor, -1), v);
}

std::string tv_watch_tree_uri_to_identifier(const Accessor& accessor, const std::string& start,
                                            const std::string& uri) {
    const char* const kFunction = "Tavela::Watcher::Structure::tv_watch_tree_uri_to_identifier";
    Uri parsed(uri, false);
    Path path = parsed.GetPath();

    // A child name is either an absolute URI, covering the whole path up to
    // that child, or a relative path of the components after the last
    // matched node. Until the first match the running name is absolute.
    bool absolute = true;
    std::string running;  // the path part of the running name
    std::vector<std::string> components;
    std::string scheme = parsed.Scheme();
    std::string user, password, host, port;
    if (path.IsUnc()) {
        running = path.GetUncPrefix().Text();
        scheme = "file";
        for (const std::string& piece : SplitPath(path.GetUncSuffix()))
            if (!piece.empty()) components.push_back(piece);
    } else {
        for (const std::string& piece : path.Components())
            if (!piece.empty()) components.push_back(piece);
        if (components.empty()) return start;
        user = parsed.User();
        password = parsed.Password();
        host = parsed.Host();
        port = parsed.Port();
        if (!path.Text().empty() && path.Text()[0] == '/' && scheme == "file") running = "/";
    }

    std::string current = start;
    for (const std::string& component : components) {
        running = absolute ? JoinPath(running, component) : (running.empty() ? component : running + "/" + component);
        std::string name = absolute ? Uri::Compose(scheme, user, password, host, port, running) : running;
        try {
            current = tv_watch_tree_child(accessor, current, name);
            absolute = false;
            running.clear();
        } catch (const Tavela::Exception& e) {
            if (e.Code() != TV_ENOENT)
                throw Tavela::Exception(e.Code(), kFunction, __FILE__, __LINE__, "Unable to get node for uri " + uri,
                                        e);
        }
    }
    if (!running.empty()) NotFound(kFunction, __LINE__, "Unable to get node for uri " + uri);
    return current;
}

std::string tv_watch_tree_version_uri_to_identifier(const Accessor& accessor, int32_t v, const std::string& uri) {
    return tv_watch_tree_uri_to_identifier(accessor, tv_watch_tree_version_root(accessor, v), uri);
}

std::string tv_watch_tree_path_to_identifier(const Accessor& accessor, int32_t v, const std::string& path) {
    return tv_watch_tree_version_uri_to_identifier(accessor, v, Uri(Path(path)).Text());
}

Stat tv_watch_tree_stat(const Accessor& accessor, const std::string& identifier) {
    std::unique_ptr<Node> node = accessor.GetNode(identifier);
    Stat stat{identifier, std::string(), false, Tavela::Json::Object()};
    node->GetPayload(stat.payload);
    node->GetOrigin(stat.origin);
    stat.is_root = node->IsRoot();
    return stat;
}

bool tv_watch_tree_is_directory(const Stat& stat) {
    if (stat.is_root) return true;
    tv_stat status{};
    Tavela::Json::FromJson(stat.payload, status);
    return status.type == TV_FILE_TYPE_DIR;
}

}  // namespace Structure
}  // namespace Watcher
}  // namespace Tavela
