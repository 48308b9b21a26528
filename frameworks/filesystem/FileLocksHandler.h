// The lock handler of the chain (behind the caching handler, before the
// routing base handler): lets every call through and works on what comes
// back. For each item of a Files, Node or shares2 account it asks the
// node's "/info" document whether the server supports file locks and remote
// moves, copies the server's lock restriction into the item and attaches
// the lock of an item the server reports locked: the user's own check-out
// from the lock manager (owner "Me"), else the server's lock with its
// owner's e-mail address. After a delete it forgets the local lock records
// below the deleted items.
//
// Thread rule: no state beyond its services; runs on the calling thread.
// Items are changed in place.
#pragma once

#include <memory>
#include <string>

#include "IFileSystemHandler.h"
#include "TypeName.h"

namespace Tavela {
namespace Files {
namespace V2 {
class FilesApi;
}
}  // namespace Files
namespace Node {
namespace V2 {
class NodeApi;
}
}  // namespace Node

namespace FileSystem {

class AsyncNodeInfoProvider;
class FileLocksManager;
class FilesNodeProvider;

class FileLocksHandler : public IFileSystemHandler {
public:
    // The lock manager, the node-info provider, the Files and Node API
    // clients and the node provider from the service container (the
    // container's error when one is missing).
    FileLocksHandler();
    ~FileLocksHandler() override;

    ItemPtr getItemById(const ItemPtr& parent, const std::string& id) override;
    ItemPtr getItemByName(const ItemPtr& parent, const std::string& name) override;
    ItemPtr getItemByPath(const ItemPtr& start, const std::string& path) override;
    ItemList list(const ItemPtr& parent, ListOptions& options) override;
    ItemPtr mkdir(const ItemPtr& parent, const std::string& name) override;
    // The next handler first (its failure drops nothing), then the local
    // lock records at and below each deleted item's path.
    void del(const ItemList& items) override;

    // The lock support, restriction and lock of one item (see above). An
    // AppError on the way is logged and ends the work, the item keeping
    // what was set; other exceptions pass.
    void attachFilelocks(const ItemPtr& item);

private:
    std::shared_ptr<FileLocksManager> m_locks;
    std::shared_ptr<AsyncNodeInfoProvider> m_nodeInfo;
    std::shared_ptr<Files::V2::FilesApi> m_filesApi;
    std::shared_ptr<Node::V2::NodeApi> m_nodeApi;
    std::shared_ptr<FilesNodeProvider> m_nodeProvider;
};

}  // namespace FileSystem
}  // namespace Tavela

TAVELA_CLASS_NAME(Tavela::FileSystem::FileLocksHandler)
