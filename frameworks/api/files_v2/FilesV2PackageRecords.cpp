// Field lists of the package records. Every field is optional except
// "archived" of the attribute body; list order is writing order.
#include "FilesV2PackageRecords.h"

namespace Tavela {
namespace Files {
namespace V2 {

using Foundation::field;
using Foundation::FieldList;
using Foundation::JsonAttrib;
using Foundation::undefinedField;

const FieldList& Package::schema() {
    using P = Package;
    static const FieldList list{
        field<P>(&P::activeDownloadCount, JsonAttrib("active_download_count", true)),
        field<P>(&P::archived, JsonAttrib("archived", true)),
        field<P>(&P::averageRate, JsonAttrib("average_rate", true)),
        field<P>(&P::bytesTransferred, JsonAttrib("bytes_transferred", true)),
        field<P>(&P::complete, JsonAttrib("complete", true)),
        field<P>(&P::completedAt, JsonAttrib("completed_at", true)),
        field<P>(&P::contentExpiresAt, JsonAttrib("content_expires_at", true)),
        field<P>(&P::contentRetentionDuration, JsonAttrib("content_retention_duration", true)),
        field<P>(&P::contentsFileId, JsonAttrib("contents_file_id", true)),
        field<P>(&P::createdAt, JsonAttrib("created_at", true)),
        field<P>(&P::deleteAfterDownload, JsonAttrib("delete_after_download", true)),
        field<P>(&P::deletePackageContentAfterDownloadDuration,
                 JsonAttrib("delete_package_content_after_download_duration", true)),
        field<P>(&P::deleted, JsonAttrib("deleted", true)),
        field<P>(&P::deletedAfterDownload, JsonAttrib("deleted_after_download", true)),
        field<P>(&P::deletedAt, JsonAttrib("deleted_at", true)),
        field<P>(&P::deletedByAdmin, JsonAttrib("deleted_by_admin", true)),
        field<P>(&P::deletedByUserId, JsonAttrib("deleted_by_user_id", true)),
        field<P>(&P::expired, JsonAttrib("expired", true)),
        field<P>(&P::expiredAt, JsonAttrib("expired_at", true)),
        field<P>(&P::failed, JsonAttrib("failed", true)),
        field<P>(&P::failedDownloadCount, JsonAttrib("failed_download_count", true)),
        field<P>(&P::fileCount, JsonAttrib("file_count", true)),
        field<P>(&P::fileCountFromDisk, JsonAttrib("file_count_from_disk", true)),
        field<P>(&P::fileId, JsonAttrib("file_id", true)),
        field<P>(&P::filesCompleted, JsonAttrib("files_completed", true)),
        field<P>(&P::filesExpected, JsonAttrib("files_expected", true)),
        field<P>(&P::foldersCompleted, JsonAttrib("folders_completed", true)),
        field<P>(&P::foldersExpected, JsonAttrib("folders_expected", true)),
        field<P>(&P::fullDownloadCount, JsonAttrib("full_download_count", true)),
        field<P>(&P::hasContent, JsonAttrib("has_content", true)),
        field<P>(&P::id, JsonAttrib("id", true)),
        field<P>(&P::name, JsonAttrib("name", true)),
        field<P>(&P::nodeId, JsonAttrib("node_id", true)),
        field<P>(&P::note, JsonAttrib("note", true)),
        field<P>(&P::partialDownloadCount, JsonAttrib("partial_download_count", true)),
        field<P>(&P::read, JsonAttrib("read", true)),
        field<P>(&P::received, JsonAttrib("received", true)),
        field<P>(&P::sender, JsonAttrib("sender", true)),
        field<P>(&P::sent, JsonAttrib("sent", true)),
        field<P>(&P::sentAt, JsonAttrib("sent_at", true)),
        field<P>(&P::size, JsonAttrib("size", true)),
        field<P>(&P::timeRemaining, JsonAttrib("time_remaining", true)),
        field<P>(&P::transfersExpected, JsonAttrib("transfers_expected", true)),
        field<P>(&P::uploadStarted, JsonAttrib("upload_started", true)),
        field<P>(&P::uploadStartedAt, JsonAttrib("upload_started_at", true)),
        field<P>(&P::workspaceId, JsonAttrib("workspace_id", true)),
        field<P>(&P::recipients, JsonAttrib("recipients", true)),
        undefinedField<P>(&P::undefined),
    };
    return list;
}

const FieldList& MetadataSchema::schema() {
    using M = MetadataSchema;
    static const FieldList list{
        field<M>(&M::name, JsonAttrib("name", true)),
        field<M>(&M::required, JsonAttrib("required", true)),
        field<M>(&M::inputType, JsonAttrib("input_type", true)),
        field<M>(&M::choices, JsonAttrib("choices", true)),
    };
    return list;
}

const FieldList& MetadataValue::schema() {
    using M = MetadataValue;
    static const FieldList list{
        field<M>(&M::name, JsonAttrib("name", true)),
        field<M>(&M::inputType, JsonAttrib("input_type", true)),
        field<M>(&M::values, JsonAttrib("values", true)),
    };
    return list;
}

const FieldList& NewPackage::schema() {
    using N = NewPackage;
    static const FieldList list{
        field<N>(&N::fileNames, JsonAttrib("file_names", true)),
        field<N>(&N::name, JsonAttrib("name", true)),
        field<N>(&N::note, JsonAttrib("note", true)),
        field<N>(&N::recipients, JsonAttrib("recipients", true)),
        field<N>(&N::workspaceId, JsonAttrib("workspace_id", true)),
        field<N>(&N::metadata, JsonAttrib("metadata", true)),
    };
    return list;
}

const FieldList& PackageAttributes::schema() {
    using A = PackageAttributes;
    static const FieldList list{
        field<A>(&A::id, JsonAttrib("id", true)),
        field<A>(&A::sent, JsonAttrib("sent", true)),
        field<A>(&A::transfersExpected, JsonAttrib("transfers_expected", true)),
        field<A>(&A::archived, JsonAttrib("archived", false)),
    };
    return list;
}

}  // namespace V2
}  // namespace Files
}  // namespace Tavela
