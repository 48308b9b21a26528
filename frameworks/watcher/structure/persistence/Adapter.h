// The interface through which a stored watch tree is read and written: a
// versioned tree of nodes with one root per snapshot, node fields, children
// by name, parents, origins, version links and the journal of each snapshot
// version. Serialized implements it over one persistence context.
//
// Node handles passed in carry the adapter they read through; operations
// that make a node bind it to the adapter given (or to the passed node's).
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Json/Json.h"
#include "structure/Lifetime.h"

namespace Tavela {
namespace Watcher {
namespace Structure {

class Node;

namespace Persistence {

class Adapter {
public:
    Adapter() = default;
    Adapter(const Adapter&) = delete;
    Adapter& operator=(const Adapter&) = delete;
    virtual ~Adapter() = default;

    // The domain lock, and the unit of work.
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
    virtual void Commit() = 0;
    virtual void Rollback() = 0;
    virtual void Purge() = 0;

    // Node identifiers.
    virtual void ResetIdentifier() = 0;
    virtual std::string NewIdentifier(std::string& out) = 0;

    // Roots, one per snapshot version.
    virtual int32_t GetRootCount() = 0;
    virtual void GetRootVersions(std::vector<int32_t>& out, Adapter* adapter) = 0;

    virtual void CreateNode(const Node& node) = 0;
    virtual bool NodeExists(const std::string& identifier) = 0;
    virtual std::unique_ptr<Node> MakeNode(Adapter* adapter, const std::string& identifier) = 0;
    virtual void DeleteNode(const Node& node) = 0;
    virtual bool HasOrigin(const Node& node) = 0;
    virtual bool OriginExists(const std::string& origin) = 0;
    virtual std::unique_ptr<Node> GetNodeByOrigin(Adapter* adapter, const std::string& origin) = 0;
    virtual bool IsRoot(const Node& node) = 0;
    virtual bool HasRoot(int32_t index) = 0;
    virtual void AddRoot(const Node& node) = 0;
    virtual void RemoveRoot(const Node& node) = 0;
    virtual std::unique_ptr<Node> GetRoot(Adapter* adapter, int32_t index) = 0;

    virtual void AddChild(const Node& parent, const Node& child, const std::string& name) = 0;
    virtual void RemoveChild(const Node& parent, const std::string& name) = 0;
    virtual bool HasChild(const Node& parent, const std::string& name) = 0;
    virtual std::unique_ptr<Node> GetChild(const Node& parent, const std::string& name) = 0;
    virtual void GetChildNames(std::set<std::string>& out, const Node& parent) = 0;
    virtual void GetChildName(std::string& out, const Node& parent, const Node& child) = 0;
    virtual bool HasParent(const Node& node) = 0;
    virtual std::unique_ptr<Node> GetParent(const Node& node) = 0;
    virtual void GetParents(std::vector<std::string>& out, const Node& node) = 0;

    virtual void GetOrigin(std::string& out, const Node& node) = 0;
    virtual void SetOrigin(const Node& node, const std::string& origin) = 0;
    virtual Lifetime GetLifetime(const Node& node) = 0;
    virtual void SetLifetime(const Node& node, const Lifetime& lifetime) = 0;
    virtual void GetPayload(Tavela::Json::Object& out, const Node& node) = 0;
    virtual void SetPayload(const Node& node, const Tavela::Json::Value& payload) = 0;

    // Version links.
    virtual void SetSuccessor(const Node& node, const Node& successor) = 0;
    virtual void RemovePredecessor(const Node& node) = 0;
    virtual void RemoveSuccessor(const Node& node) = 0;
    virtual bool HasSuccessor(const Node& node) = 0;
    virtual std::unique_ptr<Node> GetSuccessor(const Node& node) = 0;
    virtual bool HasPredecessor(const Node& node) = 0;
    virtual std::unique_ptr<Node> GetPredecessor(const Node& node) = 0;

    // The journal of one snapshot version.
    virtual void AppendJournal(int32_t version, const Journal::Event& event) = 0;
    virtual void GetJournal(std::vector<Journal::Event>& out, int32_t version) = 0;
    virtual void ClearJournal(int32_t version) = 0;
};

}  // namespace Persistence
}  // namespace Structure
}  // namespace Watcher
}  // namespace Tavela
