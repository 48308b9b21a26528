// Schemas of the Node error and path records.
#include "NodeRecords.h"

namespace Tavela {
namespace Node {
namespace V2 {

using Foundation::field;
using Foundation::FieldList;
using Foundation::JsonAttrib;

const FieldList& NodeError::schema() {
    static const FieldList list{
        field<NodeError>(&NodeError::code, JsonAttrib("code", true)),
        field<NodeError>(&NodeError::reason, JsonAttrib("reason", true)),
        field<NodeError>(&NodeError::userMessage, JsonAttrib("user_message", true)),
        field<NodeError>(&NodeError::internalMessage, JsonAttrib("internal_message", true)),
        field<NodeError>(&NodeError::internalInfo, JsonAttrib("internal_info", true)),
    };
    return list;
}

const FieldList& NodePath::schema() {
    // "type" is written before "storage_root", whatever the member order.
    static const FieldList list{
        field<NodePath>(&NodePath::destination, JsonAttrib("destination", true)),
        field<NodePath>(&NodePath::path, JsonAttrib("path", true)),
        field<NodePath>(&NodePath::source, JsonAttrib("source", true)),
        field<NodePath>(&NodePath::type, JsonAttrib("type", true)),
        field<NodePath>(&NodePath::storageRoot, JsonAttrib("storage_root", true)),
        field<NodePath>(&NodePath::error, JsonAttrib("error", true)),
    };
    return list;
}

}  // namespace V2
}  // namespace Node
}  // namespace Tavela
