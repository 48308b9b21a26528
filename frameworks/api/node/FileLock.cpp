// Schemas of the file-lock records.
#include "FileLock.h"

#include "StringUtils.h"

namespace Tavela {
namespace Node {
namespace V3 {

using Foundation::field;
using Foundation::FieldList;
using Foundation::JsonAttrib;

namespace {

JsonAttrib opt(const char* name) { return JsonAttrib(name, true); }

}  // namespace

FileLockTags::FileLockTags() : uuid(Foundation::generateUuid()) {}

const FieldList& FileLockTags::schema() {
    static const FieldList list{
        field<FileLockTags>(&FileLockTags::uuid, opt("uuid")),
        field<FileLockTags>(&FileLockTags::accountId, opt("account_id")),
        field<FileLockTags>(&FileLockTags::localPath, opt("local_path")),
        field<FileLockTags>(&FileLockTags::isNewFile, opt("is_new_file")),
        field<FileLockTags>(&FileLockTags::name, opt("name")),
        field<FileLockTags>(&FileLockTags::nodeId, opt("node_id")),
        field<FileLockTags>(&FileLockTags::originalPath, opt("original_path")),
        field<FileLockTags>(&FileLockTags::ownerName, opt("owner_name")),
        field<FileLockTags>(&FileLockTags::parentFileId, opt("parent_file_id")),
        field<FileLockTags>(&FileLockTags::remotePath, opt("remote_path")),
        field<FileLockTags>(&FileLockTags::transferCompleted, opt("transfer_completed")),
    };
    return list;
}

const FieldList& FileLock::schema() {
    static const FieldList list{
        field<FileLock>(&FileLock::fileId, opt("file_id")),
        field<FileLock>(&FileLock::createdAt, opt("created_at")),
        field<FileLock>(&FileLock::createdById, opt("created_by_id")),
        field<FileLock>(&FileLock::createdByType, opt("created_by_type")),
        field<FileLock>(&FileLock::tags, opt("tags")),
    };
    return list;
}

}  // namespace V3
}  // namespace Node
}  // namespace Tavela
