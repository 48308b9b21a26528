// Walking a stored watch tree: node handles, the watch tree that owns its
// adapter, an accessor that finds nodes by identifier and roots by snapshot,
// and the plain functions the snapshot transitions and the monitor ask:
// the child of a node by name, the version of a node valid at a snapshot,
// the node a file URI names, and the description of a node in an event.
//
// Handles hold the adapter they read through and must not outlive the tree.
// Failures are Tavela::Exception, code 2 unless a cause's code is passed on.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <set>
#include <string>

#include "Json/Json.h"
#include "structure/Lifetime.h"
#include "structure/persistence/Adapter.h"

namespace Tavela {
namespace Watcher {
namespace Structure {

class Node {
public:
    Node(Persistence::Adapter* adapter, const std::string& identifier) : m_adapter(adapter), m_identifier(identifier) {}

    std::string GetIdentifier() const { return m_identifier; }
    Persistence::Adapter* GetAdapter() const { return m_adapter; }

    bool HasChild(const std::string& name) const;
    // Code 2 "Node <node> has no child <name>".
    std::unique_ptr<Node> GetChild(const std::string& name) const;
    void GetChildNames(std::set<std::string>& out) const;
    Lifetime GetLifetime() const;
    void GetOrigin(std::string& out) const;
    void GetPayload(Tavela::Json::Object& out) const;
    bool HasPredecessor() const;
    bool HasSuccessor() const;
    // Code 2 "Node <node> has no predecessor" (successor).
    std::unique_ptr<Node> GetPredecessor() const;
    std::unique_ptr<Node> GetSuccessor() const;
    bool IsRoot() const;
    // The from of the node's lifetime.
    int32_t GetVersion() const;

private:
    Persistence::Adapter* m_adapter;
    std::string m_identifier;
};

// "[identifier=<identifier>]"
std::ostream& operator<<(std::ostream& os, const Node& node);

// Owns its adapter.
class WatchTree {
public:
    explicit WatchTree(Persistence::Adapter* adapter) : m_adapter(adapter) {}
    Persistence::Adapter* GetAdapter() const { return m_adapter.get(); }

private:
    std::unique_ptr<Persistence::Adapter> m_adapter;
};

class Accessor {
public:
    explicit Accessor(WatchTree* tree) : m_tree(tree) {}
    virtual ~Accessor() = default;

    // Code 2 "Node <identifier> does not exist".
    std::unique_ptr<Node> GetNode(const std::string& identifier) const;
    bool NodeExists(const std::string& identifier) const;
    bool HasRoot(int32_t index) const;
    std::unique_ptr<Node> GetRoot(int32_t index) const;

private:
    WatchTree* m_tree;
};

// The description of a node in a change event.
struct Stat {
    std::string identifier;
    std::string origin;
    bool is_root;
    Tavela::Json::Object payload;

    // {"identifier", "is_root", "origin", "payload"}, in this order.
    Tavela::Json::Object ToJson() const;
};

bool tv_watch_tree_child_exists(const Accessor& accessor, const std::string& identifier, const std::string& name);
std::string tv_watch_tree_child(const Accessor& accessor, const std::string& identifier, const std::string& name);
std::set<std::string> tv_watch_tree_child_names(const Accessor& accessor, const std::string& identifier);
bool tv_watch_tree_has_children(const Accessor& accessor, const std::string& identifier);
int32_t tv_watch_tree_version(const Accessor& accessor, const std::string& identifier);
std::string tv_watch_tree_identifier_to_origin(const Accessor& accessor, const std::string& identifier);
// The version of the node valid at snapshot version v, following version
// links. A valid chain has at most one link per snapshot, so a walk longer
// than the root count plus one is a cycle in the stored links: code 28691.
std::string tv_watch_tree_identifier(const Accessor& accessor, const std::string& identifier, int32_t v);
// Code 2 "Snapshot <index> does not exist"; -1 is the newest.
std::string tv_watch_tree_root(const Accessor& accessor, int32_t index);
std::string tv_watch_tree_version_root(const Accessor& accessor, int32_t v);
std::string tv_watch_tree_uri_to_identifier(const Accessor& accessor, const std::string& start, const std::string& uri);
std::string tv_watch_tree_version_uri_to_identifier(const Accessor& accessor, int32_t v, const std::string& uri);
std::string tv_watch_tree_path_to_identifier(const Accessor& accessor, int32_t v, const std::string& path);
Stat tv_watch_tree_stat(const Accessor& accessor, const std::string& identifier);
bool tv_watch_tree_is_directory(const Stat& stat);

}  // namespace Structure
}  // namespace Watcher
}  // namespace Tavela
