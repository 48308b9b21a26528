// Schemas of the tag records, in the order their members are written.
#include "NodeTags.h"

namespace Tavela {
namespace Node {
namespace V2 {

using Foundation::field;
using Foundation::FieldList;
using Foundation::JsonAttrib;
using Foundation::undefinedField;

const FieldList& TagsTavelaDrive::schema() {
    using R = TagsTavelaDrive;
    static const FieldList list{
        field<R>(&R::accountId, JsonAttrib("account_id", true)),
        field<R>(&R::affectedPaths, JsonAttrib("affected_paths", true)),
        field<R>(&R::fs, JsonAttrib("fs", true)),
        field<R>(&R::parentIdPath, JsonAttrib("parent_id_path", true)),
        field<R>(&R::hwnd, JsonAttrib("hwnd", true)),
        undefinedField<R>(&R::undefined),
    };
    return list;
}

const FieldList& TagsTavelaCrateoRequestor::schema() {
    using R = TagsTavelaCrateoRequestor;
    static const FieldList list{
        field<R>(&R::name, JsonAttrib("name", true)),
        field<R>(&R::firstName, JsonAttrib("first_name", true)),
        field<R>(&R::lastName, JsonAttrib("last_name", true)),
        field<R>(&R::email, JsonAttrib("email", true)),
        undefinedField<R>(&R::undefined),
    };
    return list;
}

const FieldList& TagsTavelaCrateo::schema() {
    using R = TagsTavelaCrateo;
    static const FieldList list{
        field<R>(&R::requestor, JsonAttrib("requestor", true)),
        undefinedField<R>(&R::undefined),
    };
    return list;
}

const FieldList& TagsTavelaFiles::schema() {
    using R = TagsTavelaFiles;
    static const FieldList list{
        field<R>(&R::accessId, JsonAttrib("access_id", true)),
        field<R>(&R::fileId, JsonAttrib("file_id", true)),
        field<R>(&R::packageId, JsonAttrib("package_id", true)),
        field<R>(&R::fileTransferAction, JsonAttrib("file_transfer_action", true)),
        field<R>(&R::nodeId, JsonAttrib("node_id", true)),
        field<R>(&R::packageName, JsonAttrib("package_name", true)),
        field<R>(&R::packageNote, JsonAttrib("package_note", true)),
        field<R>(&R::packageOperation, JsonAttrib("package_operation", true)),
        field<R>(&R::userName, JsonAttrib("user_name", true)),
        undefinedField<R>(&R::undefined),
    };
    return list;
}

const FieldList& TagsTavelaNode::schema() {
    using R = TagsTavelaNode;
    static const FieldList list{
        field<R>(&R::accessKey, JsonAttrib("access_key", true)),
        field<R>(&R::fileId, JsonAttrib("file_id", true)),
        undefinedField<R>(&R::undefined),
    };
    return list;
}

const FieldList& TagsTavelaShares::schema() {
    using R = TagsTavelaShares;
    static const FieldList list{
        field<R>(&R::destNode, JsonAttrib("dest_node", true)),
        field<R>(&R::destNodeId, JsonAttrib("dest_node_id", true)),
        field<R>(&R::destShare, JsonAttrib("dest_share", true)),
        field<R>(&R::destShareId, JsonAttrib("dest_share_id", true)),
        field<R>(&R::sourceNode, JsonAttrib("source_node", true)),
        field<R>(&R::sourceNodeId, JsonAttrib("source_node_id", true)),
        field<R>(&R::sourceShare, JsonAttrib("source_share", true)),
        field<R>(&R::sourceShareId, JsonAttrib("source_share_id", true)),
        field<R>(&R::transferId, JsonAttrib("transfer_id", true)),
        field<R>(&R::user, JsonAttrib("user", true)),
        field<R>(&R::userId, JsonAttrib("user_id", true)),
        undefinedField<R>(&R::undefined),
    };
    return list;
}

const FieldList& TagsTavela::schema() {
    using R = TagsTavela;
    static const FieldList list{
        field<R>(&R::storageRoot, JsonAttrib("storage_root", true)),
        field<R>(&R::xferId, JsonAttrib("xfer_id", true)),
        field<R>(&R::xferRetry, JsonAttrib("xfer_retry", true)),
        field<R>(&R::drive, JsonAttrib("drive", true)),
        field<R>(&R::crateo, JsonAttrib("crateo", true)),
        field<R>(&R::files, JsonAttrib("files", true)),
        field<R>(&R::node, JsonAttrib("node", true)),
        field<R>(&R::shares, JsonAttrib("shares", true)),
        undefinedField<R>(&R::undefined),
    };
    return list;
}

const FieldList& Tags::schema() {
    using R = Tags;
    static const FieldList list{
        field<R>(&R::tavela, JsonAttrib("tavela", true)),
        field<R>(&R::spuser, JsonAttrib("spuser", true)),
        field<R>(&R::nodeurl, JsonAttrib("nodeurl", true)),
        field<R>(&R::insertToDocumentLibrary, JsonAttrib("insertToDocumentLibrary", true)),
        field<R>(&R::linktitle, JsonAttrib("linktitle", true)),
        field<R>(&R::location, JsonAttrib("location", true)),
        undefinedField<R>(&R::undefined),
    };
    return list;
}

}  // namespace V2
}  // namespace Node
}  // namespace Tavela
