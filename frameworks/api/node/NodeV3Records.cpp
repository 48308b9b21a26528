// Schemas of the Node API's version 3 records and the rendering of their
// queries.
#include "NodeV3Records.h"

#include "UriEncoding.h"

namespace Tavela {
namespace Node {
namespace V3 {

using Foundation::field;
using Foundation::FieldList;
using Foundation::JsonAttrib;
using Foundation::undefinedField;

namespace {

JsonAttrib opt(const char* name) { return JsonAttrib(name, true); }

}  // namespace

const FieldList& Preview::schema() {
    static const FieldList list{
        field<Preview>(&Preview::contentType, opt("content_type")),
        undefinedField<Preview>(&Preview::undefined),
    };
    return list;
}

const FieldList& File::schema() {
    static const FieldList list{
        field<File>(&File::id, opt("id")),
        field<File>(&File::name, opt("name")),
        field<File>(&File::size, opt("size")),
        field<File>(&File::contentType, opt("content_type")),
        field<File>(&File::preview, opt("preview")),
        field<File>(&File::type, opt("type")),
        field<File>(&File::modifiedTime, opt("modified_time")),
        field<File>(&File::accessLevel, opt("access_level")),
        field<File>(&File::accessLevels, opt("access_levels")),
        field<File>(&File::filelocked, opt("filelocked")),
        field<File>(&File::permissionCount, opt("permission_count")),
        field<File>(&File::recursiveFolderCount, opt("recursive_folder_count")),
        field<File>(&File::recursiveLinkCount, opt("recursive_link_count")),
        field<File>(&File::recursiveFileCount, opt("recursive_file_count")),
        field<File>(&File::recursiveSize, opt("recursive_size")),
        field<File>(&File::recursiveCountsLastUpdatedAt, opt("recursive_counts_last_updated_at")),
        field<File>(&File::targetNodeId, opt("target_node_id")),
        field<File>(&File::targetId, opt("target_id")),
        undefinedField<File>(&File::undefined),
    };
    return list;
}

const FieldList& Permission::schema() {
    static const FieldList list{
        field<Permission>(&Permission::id, opt("id")),
        field<Permission>(&Permission::fileId, opt("file_id")),
        field<Permission>(&Permission::accessId, opt("access_id")),
        field<Permission>(&Permission::accessType, opt("access_type")),
        field<Permission>(&Permission::accessLevel, opt("access_level")),
        field<Permission>(&Permission::accessLevels, opt("access_levels")),
        field<Permission>(&Permission::tags, opt("tags")),
        field<Permission>(&Permission::createdById, opt("created_by_id")),
        field<Permission>(&Permission::createdAt, opt("created_at")),
        field<Permission>(&Permission::lastUpdatedById, opt("last_updated_by_id")),
        field<Permission>(&Permission::lastUpdatedAt, opt("last_updated_at")),
        field<Permission>(&Permission::inherited, opt("inherited")),
        undefinedField<Permission>(&Permission::undefined),
    };
    return list;
}

std::string FileQuery::toUriString() const {
    Http::UriBuilder builder("/files");
    Http::appendEncodedCommon(*this, builder);
    if (children) builder.addPathComponent("/files");
    return builder.build();
}

std::string PermissionQuery::toUriString() const {
    Http::UriBuilder builder("/permissions");
    Http::appendEncodedCommon(*this, builder);
    Http::addEncodedParameter(builder, "file_id", fileId);
    return builder.build();
}

}  // namespace V3
}  // namespace Node
}  // namespace Tavela
