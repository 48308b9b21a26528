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

JsonAttrib fileLockOpt(const char* name) { return JsonAttrib(name, true); }

}  // namespace

FileLockTags::FileLockTags() : uuid(Foundation::generateUuid()) {}

const FieldList& FileLockTags::schema() {
    static const FieldList list{
        field<FileLockTags>(&FileLockTags::uuid, fileLockOpt("uuid")),
        field<FileLockTags>(&FileLockTags::accountId, fileLockOpt("account_id")),
        field<FileLockTags>(&FileLockTags::localPath, fileLockOpt("local_path")),
        field<FileLockTags>(&FileLockTags::isNewFile, fileLockOpt("is_new_file")),
        field<FileLockTags>(&FileLockTags::name, fileLockOpt("name")),
        field<FileLockTags>(&FileLockTags::nodeId, fileLockOpt("node_id")),
        field<FileLockTags>(&FileLockTags::originalPath, fileLockOpt("original_path")),
        field<FileLockTags>(&FileLockTags::ownerName, fileLockOpt("owner_name")),
        field<FileLockTags>(&FileLockTags::parentFileId, fileLockOpt("parent_file_id")),
        field<FileLockTags>(&FileLockTags::remotePath, fileLockOpt("remote_path")),
        field<FileLockTags>(&FileLockTags::transferCompleted, fileLockOpt("transfer_completed")),
    };
    return list;
}

const FieldList& FileLock::schema() {
    static const FieldList list{
        field<FileLock>(&FileLock::fileId, fileLockOpt("file_id")),
        field<FileLock>(&FileLock::createdAt, fileLockOpt("created_at")),
        field<FileLock>(&FileLock::createdById, fileLockOpt("created_by_id")),
        field<FileLock>(&FileLock::createdByType, fileLockOpt("created_by_type")),
        field<FileLock>(&FileLock::tags, fileLockOpt("tags")),
    };
    return list;
}

}  // namespace V3
}  // namespace Node
}  // namespace Tavela
