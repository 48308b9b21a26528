#include "structure/persistence/Serialized.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "Exception.h"
#include "common/Message.h"
#include "common/Utils.h"
#include "structure/WatchTree.h"
#include "tvplatform/tv_err.h"

namespace Tavela {
namespace Watcher {
namespace Structure {
namespace Persistence {

namespace {

// The largest integer up to which every integer is a double.
constexpr double kMaxExactIdentifier = 9007199254740992.0;  // 2^53

const char kId[] = ":id";
const char kRoot[] = ":root";
const char kMeta[] = ":meta:";
const char kChildren[] = ":children:";
const char kParents[] = ":parents:";
const char kOrigin[] = ":origin:";
const char kJournal[] = "jnl";

const char kExists[] = "exists";
const char kOriginField[] = "origin";
const char kLifetime[] = "lifetime";
const char kPayload[] = "payload";
const char kIsRoot[] = "is_root";
const char kPredecessor[] = "predecessor";
const char kSuccessor[] = "successor";

std::string NodeText(const Node& node) { return ToText(node); }

}  // namespace

double tv_watch_identifier_score(const std::string& identifier) {
    // Identifiers become scores: anything but a plain decimal integer (in
    // the form it is written back) that a double holds exactly would be
    // stored as another number.
    bool digits = !identifier.empty() && identifier.size() <= 16 &&
                  identifier.find_first_not_of("0123456789") == std::string::npos;
    uint64_t number = digits ? std::strtoull(identifier.c_str(), nullptr, 10) : 0;
    if (!digits || number > static_cast<uint64_t>(kMaxExactIdentifier) || std::to_string(number) != identifier)
        throw Tavela::Exception(TV_EINVAL, "Tavela::Watcher::Structure::Persistence::tv_watch_identifier_score",
                                __FILE__, __LINE__, "Identifier " + identifier + " is not a node identifier");
    return static_cast<double>(number);
}

std::string tv_watch_score_identifier(double score) {
    // A stored score is outside input: it must be a whole, non-negative
    // number within the exact range before it names a node.
    if (!(score >= 0 && score <= kMaxExactIdentifier) || std::floor(score) != score)
        throw Tavela::Exception(TV_EINTERNAL1, "Tavela::Watcher::Structure::Persistence::tv_watch_score_identifier",
                                __FILE__, __LINE__, "Score " + ToText(score) + " is not a node identifier");
    return std::to_string(static_cast<uint64_t>(score));
}

Serialized::~Serialized() {
    if (m_context) m_context->Reset();
}

Serialized* Serialized::Open(const std::string& name, const std::string& db_spec) {
    std::unique_ptr<PersistenceFactory> factory(tv_watch_persistence("wtd:" + name, db_spec));
    return new Serialized(factory->CreateContext());
}

void Serialized::Lock() { m_context->AcquireLock(); }

void Serialized::Unlock() { m_context->ReleaseLock(); }

void Serialized::Commit() {
    m_context->Commit();
    m_context->Reset();
}

void Serialized::Rollback() { m_context->Reset(); }

void Serialized::Purge() { m_context->Purge(); }

void Serialized::ResetIdentifier() { m_context->Value(kId).Set("0"); }

std::string Serialized::NewIdentifier(std::string& out) {
    out = m_context->Value(kId).Increment();
    return out;
}

int32_t Serialized::GetRootCount() { return m_context->List(kRoot).Size(); }

void Serialized::GetRootVersions(std::vector<int32_t>& out, Adapter* adapter) {
    for (const std::string& identifier : m_context->List(kRoot).GetAll())
        out.push_back(MakeNode(adapter, identifier)->GetLifetime().from);
}

PersistenceMap& Serialized::Meta(const Node& node) { return m_context->Map(kMeta + node.GetIdentifier()); }

std::string Serialized::MetaField(const Node& node, const char* field) { return Meta(node).Get(field, true); }

bool Serialized::MetaHas(const Node& node, const char* field) { return Meta(node).Has(field, true); }

void Serialized::CreateNode(const Node& node) { Meta(node).Set(kExists, ""); }

bool Serialized::NodeExists(const std::string& identifier) { return !m_context->Map(kMeta + identifier).IsEmpty(); }

std::unique_ptr<Node> Serialized::MakeNode(Adapter* adapter, const std::string& identifier) {
    return std::unique_ptr<Node>(new Node(adapter, identifier));
}

void Serialized::DeleteNode(const Node& node) {
    if (MetaHas(node, kOriginField))
        m_context->List(kOrigin + MetaField(node, kOriginField)).Remove(node.GetIdentifier());
    Meta(node).Clear();
}

bool Serialized::HasOrigin(const Node& node) { return MetaHas(node, kOriginField); }

bool Serialized::OriginExists(const std::string& origin) { return !m_context->List(kOrigin + origin).IsEmpty(); }

std::unique_ptr<Node> Serialized::GetNodeByOrigin(Adapter* adapter, const std::string& origin) {
    return MakeNode(adapter, m_context->List(kOrigin + origin).Back());
}

bool Serialized::IsRoot(const Node& node) { return MetaHas(node, kIsRoot); }

bool Serialized::HasRoot(int32_t index) { return m_context->List(kRoot).Has(index); }

void Serialized::AddRoot(const Node& node) {
    m_context->List(kRoot).Append(node.GetIdentifier());
    Meta(node).Set(kIsRoot, "");
}

void Serialized::RemoveRoot(const Node& node) { m_context->List(kRoot).Remove(node.GetIdentifier()); }

std::unique_ptr<Node> Serialized::GetRoot(Adapter* adapter, int32_t index) {
    return MakeNode(adapter, m_context->List(kRoot).Get(index));
}

void Serialized::AddChild(const Node& parent, const Node& child, const std::string& name) {
    m_context->Zset(kChildren + parent.GetIdentifier()).Add(name, tv_watch_identifier_score(child.GetIdentifier()));
    m_context->List(kParents + child.GetIdentifier()).Append(parent.GetIdentifier());
}

void Serialized::RemoveChild(const Node& parent, const std::string& name) {
    std::unique_ptr<Node> child = GetChild(parent, name);
    PersistenceZset& children = m_context->Zset(kChildren + parent.GetIdentifier());
    children.Remove(name, children.Get(name, false));
    m_context->List(kParents + child->GetIdentifier()).Remove(parent.GetIdentifier());
}

bool Serialized::HasChild(const Node& parent, const std::string& name) {
    return m_context->Zset(kChildren + parent.GetIdentifier()).Has(name, false);
}

std::unique_ptr<Node> Serialized::GetChild(const Node& parent, const std::string& name) {
    double score = m_context->Zset(kChildren + parent.GetIdentifier()).Get(name, false);
    return MakeNode(parent.GetAdapter(), tv_watch_score_identifier(score));
}

void Serialized::GetChildNames(std::set<std::string>& out, const Node& parent) {
    out = m_context->Zset(kChildren + parent.GetIdentifier()).Members();
}

void Serialized::GetChildName(std::string& out, const Node& parent, const Node& child) {
    std::set<std::string> names = m_context->Zset(kChildren + parent.GetIdentifier())
                                      .GetByScore(tv_watch_identifier_score(child.GetIdentifier()), false);
    if (names.empty())
        throw Tavela::Exception(TV_ENOENT, "Tavela::Watcher::Structure::Persistence::Serialized::GetChildName",
                                __FILE__, __LINE__, NodeText(child) + " is not a child of " + NodeText(parent));
    if (names.size() > 1)
        throw Tavela::Exception(
            TV_EINTERNAL1, "Tavela::Watcher::Structure::Persistence::Serialized::GetChildName", __FILE__, __LINE__,
            "Several children have the same identifier(" + child.GetIdentifier() + ") in parent " + NodeText(parent));
    out = *names.begin();
}

bool Serialized::HasParent(const Node& node) { return !m_context->List(kParents + node.GetIdentifier()).IsEmpty(); }

std::unique_ptr<Node> Serialized::GetParent(const Node& node) {
    std::vector<std::string> parents = m_context->List(kParents + node.GetIdentifier()).GetAll();
    if (parents.empty())
        throw Tavela::Exception(TV_ENOENT, "Tavela::Watcher::Structure::Persistence::Serialized::GetParent", __FILE__,
                                __LINE__, "Node " + NodeText(node) + " has no parent");
    return MakeNode(node.GetAdapter(), parents.back());
}

void Serialized::GetParents(std::vector<std::string>& out, const Node& node) {
    out = m_context->List(kParents + node.GetIdentifier()).GetAll();
}

void Serialized::GetOrigin(std::string& out, const Node& node) { out = MetaField(node, kOriginField); }

void Serialized::SetOrigin(const Node& node, const std::string& origin) {
    Meta(node).Set(kOriginField, origin);
    m_context->List(kOrigin + origin).Append(node.GetIdentifier());
}

Lifetime Serialized::GetLifetime(const Node& node) { return Lifetime::Parse(MetaField(node, kLifetime)); }

void Serialized::SetLifetime(const Node& node, const Lifetime& lifetime) {
    Meta(node).Set(kLifetime, lifetime.ToJson().ToString());
}

void Serialized::GetPayload(Tavela::Json::Object& out, const Node& node) {
    out = Tavela::Json::Object(MetaField(node, kPayload));
}

void Serialized::SetPayload(const Node& node, const Tavela::Json::Value& payload) {
    Meta(node).Set(kPayload, payload.ToString());
}

void Serialized::SetSuccessor(const Node& node, const Node& successor) {
    Meta(node).Set(kSuccessor, successor.GetIdentifier());
    Meta(successor).Set(kPredecessor, node.GetIdentifier());
}

void Serialized::RemovePredecessor(const Node& node) { Meta(node).Remove(kPredecessor); }

void Serialized::RemoveSuccessor(const Node& node) { Meta(node).Remove(kSuccessor); }

bool Serialized::HasSuccessor(const Node& node) { return MetaHas(node, kSuccessor); }

std::unique_ptr<Node> Serialized::GetSuccessor(const Node& node) {
    return MakeNode(node.GetAdapter(), MetaField(node, kSuccessor));
}

bool Serialized::HasPredecessor(const Node& node) { return MetaHas(node, kPredecessor); }

std::unique_ptr<Node> Serialized::GetPredecessor(const Node& node) {
    return MakeNode(node.GetAdapter(), MetaField(node, kPredecessor));
}

void Serialized::AppendJournal(int32_t version, const Journal::Event& event) {
    m_context->List(kJournal + std::to_string(version)).Append(event.ToJson().ToString());
}

void Serialized::GetJournal(std::vector<Journal::Event>& out, int32_t version) {
    for (const std::string& text : m_context->List(kJournal + std::to_string(version)).GetAll())
        out.push_back(Journal::Event::Parse(text));
}

void Serialized::ClearJournal(int32_t version) { m_context->List(kJournal + std::to_string(version)).Clear(); }

}  // namespace Persistence
}  // namespace Structure
}  // namespace Watcher
}  // namespace Tavela
