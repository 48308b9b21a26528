// The Node API's error object ("error") and path entry (one element of a
// "paths" list), shared by transfer specs, the file operations and the
// transfer builders. Plain records of the attribute binding, held by
// std::shared_ptr; neither keeps members it does not declare.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Attribute.h"
#include "TypeName.h"

namespace Tavela {
namespace Node {
namespace V2 {

struct NodeError {
    TAVELA_JSON_RECORD(NodeError)
    uint64_t code = 0;
    std::string reason;
    std::string userMessage;
    std::string internalMessage;
    std::string internalInfo;
};

struct NodePath {
    TAVELA_JSON_RECORD(NodePath)
    std::string destination;
    std::string path;
    std::string source;
    std::string storageRoot;
    std::string type;
    std::shared_ptr<NodeError> error;
};

}  // namespace V2
}  // namespace Node
}  // namespace Tavela

TAVELA_CLASS_NAME(Tavela::Node::V2::NodeError)
TAVELA_CLASS_NAME(Tavela::Node::V2::NodePath)
