// The tag records of a transfer spec's "tags" object: the top record, the
// system's own tags under "tavela" and one record per product area beneath
// it. Every one keeps the members it does not declare (its "__undefined__"
// document) and writes them back after its declared ones, so tags that
// servers or other clients attach survive a read and a later write.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Attribute.h"
#include "TypeName.h"

namespace Tavela {
namespace Node {
namespace V2 {

struct TagsTavelaDrive {
    TAVELA_JSON_RECORD(TagsTavelaDrive)
    std::string accountId;
    std::vector<std::string> affectedPaths;
    std::string fs;
    std::string parentIdPath;
    uint64_t hwnd = 0;
    Foundation::JsonDocument undefined;
};

struct TagsTavelaCrateoRequestor {
    TAVELA_JSON_RECORD(TagsTavelaCrateoRequestor)
    std::string name;
    std::string firstName;
    std::string lastName;
    std::string email;
    Foundation::JsonDocument undefined;
};

struct TagsTavelaCrateo {
    TAVELA_JSON_RECORD(TagsTavelaCrateo)
    std::shared_ptr<TagsTavelaCrateoRequestor> requestor;
    Foundation::JsonDocument undefined;
};

struct TagsTavelaFiles {
    TAVELA_JSON_RECORD(TagsTavelaFiles)
    std::string accessId;
    std::string fileId;
    std::string packageId;
    std::string fileTransferAction;
    std::string nodeId;
    std::string packageName;
    std::string packageNote;
    std::string packageOperation;
    std::string userName;
    Foundation::JsonDocument undefined;
};

struct TagsTavelaNode {
    TAVELA_JSON_RECORD(TagsTavelaNode)
    std::string accessKey;
    std::string fileId;
    Foundation::JsonDocument undefined;
};

struct TagsTavelaShares {
    TAVELA_JSON_RECORD(TagsTavelaShares)
    std::string destNode;
    uint64_t destNodeId = 0;
    std::string destShare;
    uint64_t destShareId = 0;
    std::string sourceNode;
    uint64_t sourceNodeId = 0;
    std::string sourceShare;
    uint64_t sourceShareId = 0;
    std::string transferId;
    std::string user;
    uint64_t userId = 0;
    Foundation::JsonDocument undefined;
};

struct TagsTavela {
    TAVELA_JSON_RECORD(TagsTavela)
    std::string storageRoot;
    std::string xferId;
    uint64_t xferRetry = 0;
    std::shared_ptr<TagsTavelaDrive> drive;
    std::shared_ptr<TagsTavelaCrateo> crateo;
    std::shared_ptr<TagsTavelaFiles> files;
    std::shared_ptr<TagsTavelaNode> node;
    std::shared_ptr<TagsTavelaShares> shares;
    Foundation::JsonDocument undefined;
};

struct Tags {
    TAVELA_JSON_RECORD(Tags)
    std::shared_ptr<TagsTavela> tavela;
    std::string spuser;
    std::string nodeurl;
    std::string insertToDocumentLibrary;
    std::string linktitle;
    std::string location;
    Foundation::JsonDocument undefined;
};

}  // namespace V2
}  // namespace Node
}  // namespace Tavela

TAVELA_CLASS_NAME(Tavela::Node::V2::Tags)
TAVELA_CLASS_NAME(Tavela::Node::V2::TagsTavela)
TAVELA_CLASS_NAME(Tavela::Node::V2::TagsTavelaDrive)
TAVELA_CLASS_NAME(Tavela::Node::V2::TagsTavelaCrateo)
TAVELA_CLASS_NAME(Tavela::Node::V2::TagsTavelaCrateoRequestor)
TAVELA_CLASS_NAME(Tavela::Node::V2::TagsTavelaFiles)
TAVELA_CLASS_NAME(Tavela::Node::V2::TagsTavelaNode)
TAVELA_CLASS_NAME(Tavela::Node::V2::TagsTavelaShares)
