// The transfer builder of Node and shares2 items: the remote root in the
// form the Node API wants (the account's cloud-storage prefix, its path
// encoding and the page-blob marker of uploads), and the final step that
// asks the node for transfer tokens and takes the specs it returns.
//
// Thread rule: as every builder, it belongs to the one request that made it.
#pragma once

#include <memory>
#include <string>

#include "TransferBuilder.h"
#include "TypeName.h"

namespace Tavela {
namespace Node {
namespace V2 {
class NodeApi;
}
}  // namespace Node

namespace FileSystem {

class NodeFS;

// Every byte but "-", "_", ".", "~" and "/" as "%" and two lower-case hex
// digits (letters and digits too), as cloud-storage roots expect paths.
std::string encodeStoragePath(const std::string& path);

class NodeTransferBuilder : public TransferBuilder {
public:
    // Appended to an upload root on accounts that store page blobs.
    static const std::string kPageBlobQuery;  // "?tavela.azure.api=PAGE"

    // The base's services, the Node API client and the file system
    // registered as "node" (the container's errors when missing; AppError 0
    // when that file system is not the Node one).
    NodeTransferBuilder();
    ~NodeTransferBuilder() override;

    // The base step, then the remote root: the destination root of an
    // upload (isDestination), else the source root.
    void setItem(const std::shared_ptr<FSItem>& item, bool isDestination) override;
    // One upload or download set-up per transfer, in order; each one is
    // replaced by the node's, with token authentication, the old
    // "delete_source" and the old drive tags. The first failure is thrown;
    // specs replaced before it stay replaced.
    void finalize() override;

private:
    std::shared_ptr<Node::V2::NodeApi> m_api;
    std::shared_ptr<NodeFS> m_nodeFs;
};

}  // namespace FileSystem
}  // namespace Tavela

TAVELA_CLASS_NAME(Tavela::FileSystem::NodeTransferBuilder)
