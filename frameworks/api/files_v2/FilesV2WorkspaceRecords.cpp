// Field lists of the workspace, node and drop-box records; every field is
// optional and list order is writing order.
#include "FilesV2WorkspaceRecords.h"

namespace Tavela {
namespace Files {
namespace V2 {

using Foundation::field;
using Foundation::FieldList;
using Foundation::JsonAttrib;
using Foundation::undefinedField;

const FieldList& Workspace::schema() {
    using W = Workspace;
    static const FieldList list{
        field<W>(&W::allowPackageLevelExpirations, JsonAttrib("allow_package_level_expirations", true)),
        field<W>(&W::canInviteByEmail, JsonAttrib("can_invite_by_email", true)),
        field<W>(&W::collaborationWithEmailsAllowed, JsonAttrib("collaboration_with_emails_allowed", true)),
        field<W>(&W::contentRetentionDuration, JsonAttrib("content_retention_duration", true)),
        field<W>(&W::createdAt, JsonAttrib("created_at", true)),
        field<W>(&W::deletePackageContentAfterDownloadDuration,
                 JsonAttrib("delete_package_content_after_download_duration", true)),
        field<W>(&W::effectiveStorageAllowed, JsonAttrib("effective_storage_allowed", true)),
        field<W>(&W::externalPackageAuthenticationRequired,
                 JsonAttrib("external_package_authentication_required", true)),
        field<W>(&W::externalPackageSendingAllowed, JsonAttrib("external_package_sending_allowed", true)),
        field<W>(&W::externalSharingAllowed, JsonAttrib("external_sharing_allowed", true)),
        field<W>(&W::groupId, JsonAttrib("group_id", true)),
        field<W>(&W::homeFileId, JsonAttrib("home_file_id", true)),
        field<W>(&W::homeNodeId, JsonAttrib("home_node_id", true)),
        field<W>(&W::id, JsonAttrib("id", true)),
        field<W>(&W::imageData, JsonAttrib("image_data", true)),
        field<W>(&W::imageType, JsonAttrib("image_type", true)),
        field<W>(&W::invitationsAllowed, JsonAttrib("invitations_allowed", true)),
        field<W>(&W::invitedById, JsonAttrib("invited_by_id", true)),
        field<W>(&W::manager, JsonAttrib("manager", true)),
        field<W>(&W::member, JsonAttrib("member", true)),
        field<W>(&W::name, JsonAttrib("name", true)),
        field<W>(&W::personalizedUrlsEnabled, JsonAttrib("personalized_urls_enabled", true)),
        field<W>(&W::publicInvitesAllowed, JsonAttrib("public_invites_allowed", true)),
        field<W>(&W::publicLinksAllowed, JsonAttrib("public_links_allowed", true)),
        field<W>(&W::runningOperationCount, JsonAttrib("running_operation_count", true)),
        field<W>(&W::stoppedOperationCount, JsonAttrib("stopped_operation_count", true)),
        field<W>(&W::storageAllowed, JsonAttrib("storage_allowed", true)),
        field<W>(&W::updatedAt, JsonAttrib("updated_at", true)),
        field<W>(&W::urlShorteningEnabled, JsonAttrib("url_shortening_enabled", true)),
        field<W>(&W::userId, JsonAttrib("user_id", true)),
        undefinedField<W>(&W::undefined),
    };
    return list;
}

const FieldList& Node::schema() {
    static const FieldList list{
        field<Node>(&Node::accessKey, JsonAttrib("access_key", true)),
        field<Node>(&Node::code, JsonAttrib("code", true)),
        field<Node>(&Node::host, JsonAttrib("host", true)),
        field<Node>(&Node::id, JsonAttrib("id", true)),
        field<Node>(&Node::message, JsonAttrib("message", true)),
        field<Node>(&Node::name, JsonAttrib("name", true)),
        field<Node>(&Node::path, JsonAttrib("path", true)),
        field<Node>(&Node::port, JsonAttrib("port", true)),
        field<Node>(&Node::status, JsonAttrib("status", true)),
        field<Node>(&Node::url, JsonAttrib("url", true)),
        field<Node>(&Node::useSsl, JsonAttrib("use_ssl", true)),
        field<Node>(&Node::verifySslCertificate, JsonAttrib("verify_ssl_certificate", true)),
        undefinedField<Node>(&Node::undefined),
    };
    return list;
}

const FieldList& Dropbox::schema() {
    using D = Dropbox;
    static const FieldList list{
        field<D>(&D::description, JsonAttrib("description", true)),
        field<D>(&D::effectiveContentRetentionDuration, JsonAttrib("effective_content_retention_duration", true)),
        field<D>(&D::effectiveDeletePackageContentAfterDownloadDuration,
                 JsonAttrib("effective_delete_package_content_after_download_duration", true)),
        field<D>(&D::id, JsonAttrib("id", true)),
        field<D>(&D::inheritWorkspaceExpirationSettings, JsonAttrib("inherit_workspace_expiration_settings", true)),
        field<D>(&D::instructions, JsonAttrib("instructions", true)),
        field<D>(&D::metadataSchema, JsonAttrib("metadata_schema", true)),
        field<D>(&D::name, JsonAttrib("name", true)),
        field<D>(&D::recipientsGroupId, JsonAttrib("recipients_group_id", true)),
        field<D>(&D::sendersGroupId, JsonAttrib("senders_group_id", true)),
        field<D>(&D::workspaceId, JsonAttrib("workspace_id", true)),
    };
    return list;
}

const FieldList& DropboxMembership::schema() {
    using M = DropboxMembership;
    static const FieldList list{
        field<M>(&M::canReceivePackages, JsonAttrib("can_receive_packages", true)),
        field<M>(&M::canSubmitPackages, JsonAttrib("can_submit_packages", true)),
        field<M>(&M::creatorId, JsonAttrib("creator_id", true)),
        field<M>(&M::dropboxId, JsonAttrib("dropbox_id", true)),
        field<M>(&M::id, JsonAttrib("id", true)),
        field<M>(&M::manager, JsonAttrib("manager", true)),
        field<M>(&M::memberId, JsonAttrib("member_id", true)),
        field<M>(&M::memberType, JsonAttrib("member_type", true)),
        field<M>(&M::submitExpired, JsonAttrib("submit_expired", true)),
        field<M>(&M::submitExpiresAt, JsonAttrib("submit_expires_at", true)),
        field<M>(&M::workspaceId, JsonAttrib("workspace_id", true)),
        field<M>(&M::dropbox, JsonAttrib("dropbox", true)),
    };
    return list;
}

}  // namespace V2
}  // namespace Files
}  // namespace Tavela
