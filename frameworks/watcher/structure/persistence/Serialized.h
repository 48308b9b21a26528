// The stored layout of a watch tree under the domain "wtd:" + the daemon's
// domain, read and written through one persistence context:
//   ":id"                 value   the last node identifier handed out
//   ":root"               list    root identifiers, index = snapshot version
//   ":meta:" + id         map     "exists", "origin", "lifetime", "payload",
//                                 "is_root", "predecessor", "successor"
//   ":children:" + id     zset    child name -> child identifier as score
//   ":parents:" + id      list    parent identifiers, the last is the parent
//   ":origin:" + origin   list    identifiers given that origin, newest last
//   "jnl" + version       list    journal events (no colon before "jnl")
//   ":lock"                       the domain lock of the key-value backend
// Node identifiers are decimal integers that a double holds exactly (at
// most 2^53), since they double as sorted-set scores; stored scores and
// texts are checked when read, as any outside input.
//
// Threads: one thread at a time, like its context.
#pragma once

#include <memory>

#include "common/persistence/Persistence.h"
#include "structure/persistence/Adapter.h"

namespace Tavela {
namespace Watcher {
namespace Structure {
namespace Persistence {

class Serialized : public Adapter {
public:
    // Takes ownership of context.
    explicit Serialized(PersistenceContext* context) : m_context(context) {}
    // Drops every change that was not committed.
    ~Serialized() override;

    // The tree of the domain "wtd:" + name; the caller owns the result.
    static Serialized* Open(const std::string& name, const std::string& db_spec);

    void Lock() override;
    void Unlock() override;
    void Commit() override;
    void Rollback() override;
    void Purge() override;
    void ResetIdentifier() override;
    std::string NewIdentifier(std::string& out) override;
    int32_t GetRootCount() override;
    void GetRootVersions(std::vector<int32_t>& out, Adapter* adapter) override;
    void CreateNode(const Node& node) override;
    bool NodeExists(const std::string& identifier) override;
    std::unique_ptr<Node> MakeNode(Adapter* adapter, const std::string& identifier) override;
    void DeleteNode(const Node& node) override;
    bool HasOrigin(const Node& node) override;
    bool OriginExists(const std::string& origin) override;
    std::unique_ptr<Node> GetNodeByOrigin(Adapter* adapter, const std::string& origin) override;
    bool IsRoot(const Node& node) override;
    bool HasRoot(int32_t index) override;
    void AddRoot(const Node& node) override;
    void RemoveRoot(const Node& node) override;
    std::unique_ptr<Node> GetRoot(Adapter* adapter, int32_t index) override;
    void AddChild(const Node& parent, const Node& child, const std::string& name) override;
    void RemoveChild(const Node& parent, const std::string& name) override;
    bool HasChild(const Node& parent, const std::string& name) override;
    std::unique_ptr<Node> GetChild(const Node& parent, const std::string& name) override;
    void GetChildNames(std::set<std::string>& out, const Node& parent) override;
    // Code 2 when no child has the identifier, 28691 when several have.
    void GetChildName(std::string& out, const Node& parent, const Node& child) override;
    bool HasParent(const Node& node) override;
    // Code 2 "Node <node> has no parent".
    std::unique_ptr<Node> GetParent(const Node& node) override;
    void GetParents(std::vector<std::string>& out, const Node& node) override;
    void GetOrigin(std::string& out, const Node& node) override;
    void SetOrigin(const Node& node, const std::string& origin) override;
    Lifetime GetLifetime(const Node& node) override;
    void SetLifetime(const Node& node, const Lifetime& lifetime) override;
    void GetPayload(Tavela::Json::Object& out, const Node& node) override;
    void SetPayload(const Node& node, const Tavela::Json::Value& payload) override;
    void SetSuccessor(const Node& node, const Node& successor) override;
    void RemovePredecessor(const Node& node) override;
    void RemoveSuccessor(const Node& node) override;
    bool HasSuccessor(const Node& node) override;
    std::unique_ptr<Node> GetSuccessor(const Node& node) override;
    bool HasPredecessor(const Node& node) override;
    std::unique_ptr<Node> GetPredecessor(const Node& node) override;
    void AppendJournal(int32_t version, const Journal::Event& event) override;
    void GetJournal(std::vector<Journal::Event>& out, int32_t version) override;
    void ClearJournal(int32_t version) override;

    PersistenceContext& Context() { return *m_context; }

private:
    PersistenceMap& Meta(const Node& node);
    std::string MetaField(const Node& node, const char* field);
    bool MetaHas(const Node& node, const char* field);

    std::unique_ptr<PersistenceContext> m_context;
};

// The score under which a child with this identifier is stored; code 22 for
// an identifier that is not a decimal integer a double holds exactly.
double tv_watch_identifier_score(const std::string& identifier);
// The identifier a stored score stands for; code 28691 for a score that is
// not such an integer (the stored tree is inconsistent).
std::string tv_watch_score_identifier(double score);

}  // namespace Persistence
}  // namespace Structure
}  // namespace Watcher
}  // namespace Tavela
