// The transfer builders of cloud Files accounts: FilesTransferBuilder for
// folders and files ("fls", "fls_container") fills a spec for one node
// file with the node's host, token and access key and the Files and node
// tags, and asks the node whether uploads must be encrypted;
// FilesPkgTransferBuilder ("fls_packages") makes one download spec per
// package, each at the package's own node.
//
// Thread rule: as every builder, it belongs to the one request that made it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "TransferBuilder.h"
#include "TypeName.h"

namespace Tavela {
namespace Node {
namespace V2 {
class NodeApi;
}
}  // namespace Node

namespace FileSystem {

class FilesNodeProvider;

class FilesTransferBuilder : public TransferBuilder {
public:
    // The base's services, the Node API client and the Files node provider.
    FilesTransferBuilder();
    ~FilesTransferBuilder() override;

    // The base step for the item's target (a resolved link) or the item, then
    // the node file of its location.
    void setItem(const std::shared_ptr<FSItem>& item, bool isDestination) override;
    // The first spec for one node file. AppError 22 "Missing requires
    // arguments: account id, node id, file id" when one is empty (before any
    // server call).
    void setNodeFile(const std::string& accountId, const std::string& nodeId, const std::string& fileId, bool upload);
    // An upload to a node that requires content protection gets
    // "content_protection" "encrypt". A refused "/info" is an AuthError (401,
    // 403), any other failure an AppError with the status and the body.
    void finalize() override;

private:
    std::shared_ptr<Node::V2::NodeApi> m_api;
    std::shared_ptr<FilesNodeProvider> m_nodes;
};

class FilesPkgTransferBuilder : public TransferBuilder {
public:
    FilesPkgTransferBuilder();
    ~FilesPkgTransferBuilder() override;

    // Remembers the item (the package box) for the drive tags.
    void setItem(const std::shared_ptr<FSItem>& item, bool isDestination) override;
    // One download entry per package in place of the collection's entries.
    // AppError 22 "Remote item not set" without an earlier setItem.
    void addItems(const std::vector<std::shared_ptr<FSItem>>& items) override;
    // Every path's destination below the folder.
    void setDestination(const std::string& folder) override;

private:
    std::shared_ptr<FilesNodeProvider> m_nodes;
    std::shared_ptr<FSItem> m_item;
};

}  // namespace FileSystem
}  // namespace Tavela

TAVELA_CLASS_NAME(Tavela::FileSystem::FilesTransferBuilder)
TAVELA_CLASS_NAME(Tavela::FileSystem::FilesPkgTransferBuilder)
