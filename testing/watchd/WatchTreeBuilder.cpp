#include "WatchTreeBuilder.h"

#include <functional>
#include <memory>
#include <set>

#include "common/Path.h"
#include "structure/WatchTree.h"
#include "structure/persistence/Serialized.h"

namespace Tavela {
namespace Testing {

using Tavela::Watcher::Structure::Lifetime;
using Tavela::Watcher::Structure::Node;
using Tavela::Watcher::Structure::Persistence::Serialized;

namespace {

std::string Parent(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string Name(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

WatchTreeBuilder::WatchTreeBuilder(const std::string& db_spec, const std::string& domain, const std::string& base)
    : m_dbSpec(db_spec), m_domain(domain), m_base(base) {}

std::string WatchTreeBuilder::Identifier(const std::string& path) const { return m_written.at(path).identifier; }

int32_t WatchTreeBuilder::AddSnapshot(const Files& listed, int64_t baseMtime) {
    const int32_t v = ++m_version;
    Files files = listed;
    files[""] = Entry{baseMtime, true, ""};
    for (const auto& pair : listed)
        for (std::string up = Parent(pair.first); !up.empty(); up = Parent(up)) files.emplace(up, Entry{0, true, ""});
    std::map<std::string, std::set<std::string>> children;
    for (const auto& pair : files)
        if (!pair.first.empty()) children[Parent(pair.first)].insert(pair.first);

    auto originOf = [&](const std::string& path) {
        const Entry& entry = files.at(path);
        return entry.origin.empty() ? "o:" + path : entry.origin;
    };
    // A text that changes whenever anything in the subtree changes.
    std::map<std::string, std::string> signatures;
    std::function<std::string(const std::string&)> sign = [&](const std::string& path) {
        const Entry& entry = files.at(path);
        std::string text = "(" + originOf(path) + "," + std::to_string(entry.mtime) + (entry.directory ? ",d" : ",f");
        for (const std::string& child : children[path]) text += "," + Name(child) + "=" + sign(child);
        return signatures[path] = text + ")";
    };
    sign("");

    std::unique_ptr<Serialized> tree(Serialized::Open(m_domain, m_dbSpec));
    tree->Lock();
    if (v == 0) tree->ResetIdentifier();
    auto node = [&](const std::string& id) { return Node(tree.get(), id); };
    auto create = [&](const std::string& origin, const Tavela::Json::Object& payload) {
        std::string id;
        tree->NewIdentifier(id);
        Node made = node(id);
        tree->CreateNode(made);
        tree->SetOrigin(made, origin);
        tree->SetLifetime(made, Lifetime{v, -1});
        tree->SetPayload(made, payload);
        return id;
    };
    auto close = [&](const Written& old) { tree->SetLifetime(node(old.identifier), Lifetime{old.from, v - 1}); };

    std::map<std::string, Written> written;
    std::set<std::string> kept;
    std::function<std::string(const std::string&)> build = [&](const std::string& path) {
        const Entry& entry = files.at(path);
        auto previous = m_written.find(path);
        bool same = previous != m_written.end() && previous->second.origin == originOf(path);
        if (same && previous->second.signature == signatures[path]) {
            // Shared: the whole subtree keeps its nodes.
            std::function<void(const std::string&)> keep = [&](const std::string& p) {
                written[p] = m_written.at(p);
                kept.insert(p);
                for (const std::string& child : children[p]) keep(child);
            };
            keep(path);
            return previous->second.identifier;
        }
        Tavela::Json::Object payload;
        payload.SetInt64("mtime", entry.mtime);
        payload.SetInt("type", entry.directory ? 1 : 2);
        std::string id = create(originOf(path), payload);
        if (same) {
            close(previous->second);
            tree->SetSuccessor(node(previous->second.identifier), node(id));
            kept.insert(path);
        }
        written[path] = Written{id, originOf(path), signatures[path], v};
        for (const std::string& child : children[path]) tree->AddChild(node(id), node(build(child)), Name(child));
        return id;
    };

    Tavela::Json::Object rootPayload;
    rootPayload.SetInt("type", 1);
    std::string root = create("root", rootPayload);
    if (v > 0) {
        close(m_root);
        tree->SetSuccessor(node(m_root.identifier), node(root));
    }
    tree->AddRoot(node(root));
    std::string baseName = Tavela::Watcher::Uri(Tavela::Watcher::Path(m_base)).Text();
    tree->AddChild(node(root), node(build("")), baseName);
    // Versions that are neither shared nor continued (removed, or replaced
    // by another object under the same name) end here.
    for (const auto& pair : m_written)
        if (!kept.count(pair.first)) close(pair.second);
    tree->Commit();
    tree->Unlock();
    m_root = Written{root, "root", "", v};
    m_written = written;
    return v;
}

}  // namespace Testing
}  // namespace Tavela
