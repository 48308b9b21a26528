// The file system of shares2 accounts ("shares2"): the same Node API
// requests and rules as the Node file system, with items whose rights come
// from the named access levels the server grants per entry.
//
// Thread rule: no state of its own; every call runs on the caller's thread
// and blocks on its HTTP calls.
#pragma once

#include <memory>
#include <string>

#include "IFileSystemHandler.h"
#include "TypeName.h"

namespace Tavela {
namespace FileSystem {

class NodeFS;

class Shares2FS : public IFileSystemHandler {
public:
    // The account provider, the node-info provider, the cache and the Node
    // API client from the service container, in this order (the
    // container's error when one is missing).
    Shares2FS();
    ~Shares2FS() override;

    bool supportsGetItemById() override { return false; }
    bool supportsGetItemByName() override { return true; }

    // As the Node file system, with Shares2FSItems.
    ItemPtr getItemByName(const ItemPtr& parent, const std::string& name) override;
    ItemList list(const ItemPtr& parent, ListOptions& options) override;
    // The create call, then a look-up of the new name: the folder as the
    // server reports it, or none.
    ItemPtr mkdir(const ItemPtr& parent, const std::string& name) override;
    // Exactly as the Node file system.
    void del(const ItemList& items) override;
    ItemPtr move(const ItemPtr& item, const ItemPtr& destination, const std::string& newName) override;
    Http::HttpRequest createApiRequest(const ItemPtr& item, const std::string& apiName) override;

private:
    std::shared_ptr<NodeFS> m_node;  // the requests and rules, with their services
};

}  // namespace FileSystem
}  // namespace Tavela

TAVELA_CLASS_NAME(Tavela::FileSystem::Shares2FS)
