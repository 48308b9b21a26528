// Shares2 accounts over the Node file system's requests.
#include "Shares2FS.h"

#include "FSItemTypes.h"
#include "NodeFS.h"
#include "node/NodeApiRecords.h"

namespace Tavela {
namespace FileSystem {

namespace {

IFileSystemHandler::ItemPtr makeShares2Item(const IFileSystemHandler::ItemPtr& parent,
                                            const Node::V2::NodeFileInfo& entry, const std::string& id) {
    return std::make_shared<Shares2FSItem>(parent, entry, id);
}

}  // namespace

Shares2FS::Shares2FS() : m_node(std::make_shared<NodeFS>()) {}

Shares2FS::~Shares2FS() = default;

Shares2FS::ItemPtr Shares2FS::getItemByName(const ItemPtr& parent, const std::string& name) {
    return m_node->lookUp(parent, name, makeShares2Item);
}

Shares2FS::ItemList Shares2FS::list(const ItemPtr& parent, ListOptions& options) {
    return m_node->browse(parent, options, makeShares2Item);
}

Shares2FS::ItemPtr Shares2FS::mkdir(const ItemPtr& parent, const std::string& name) {
    if (!parent) return nullptr;
    m_node->createFolder(parent, name);
    return getItemByName(parent, name);
}

void Shares2FS::del(const ItemList& items) { m_node->del(items); }

Shares2FS::ItemPtr Shares2FS::move(const ItemPtr& item, const ItemPtr& destination, const std::string& newName) {
    return m_node->move(item, destination, newName);
}

Http::HttpRequest Shares2FS::createApiRequest(const ItemPtr& item, const std::string& apiName) {
    return m_node->createApiRequest(item, apiName);
}

}  // namespace FileSystem
}  // namespace Tavela
