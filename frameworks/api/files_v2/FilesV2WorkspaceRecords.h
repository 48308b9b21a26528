// The Files API version 2 records of where content lives and who may send
// to it: workspaces, the storage nodes that hold their files, drop boxes and
// a member's rights on a drop box. Read from answers only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Attribute.h"
#include "FilesV2PackageRecords.h"

namespace Tavela {
namespace Files {
namespace V2 {

class Workspace {
    TAVELA_JSON_RECORD(Workspace)
    bool allowPackageLevelExpirations = false;
    bool canInviteByEmail = false;
    bool collaborationWithEmailsAllowed = false;
    uint64_t contentRetentionDuration = 0;
    std::string createdAt;
    uint64_t deletePackageContentAfterDownloadDuration = 0;
    bool effectiveStorageAllowed = false;
    bool externalPackageAuthenticationRequired = false;
    bool externalPackageSendingAllowed = false;
    bool externalSharingAllowed = false;
    std::string groupId;
    std::string homeFileId;
    std::string homeNodeId;
    std::string id;
    std::string imageData;
    std::string imageType;
    bool invitationsAllowed = false;
    std::string invitedById;
    bool manager = false;
    bool member = false;
    std::string name;
    bool personalizedUrlsEnabled = false;
    bool publicInvitesAllowed = false;
    bool publicLinksAllowed = false;
    uint64_t runningOperationCount = 0;
    uint64_t stoppedOperationCount = 0;
    bool storageAllowed = false;
    std::string updatedAt;
    bool urlShorteningEnabled = false;
    std::string userId;
    Foundation::JsonDocument undefined;
};

// A storage node that holds a workspace's content.
class Node {
    TAVELA_JSON_RECORD(Node)
    std::string accessKey;
    std::string code;
    std::string host;
    std::string id;
    std::string message;
    std::string name;
    std::string path;
    uint64_t port = 0;
    std::string status;
    std::string url;
    bool useSsl = false;
    bool verifySslCertificate = false;
    Foundation::JsonDocument undefined;
};

// A shared package destination of a workspace; drops undeclared members.
class Dropbox {
    TAVELA_JSON_RECORD(Dropbox)
    std::string description;
    uint64_t effectiveContentRetentionDuration = 0;
    uint64_t effectiveDeletePackageContentAfterDownloadDuration = 0;
    std::string id;
    bool inheritWorkspaceExpirationSettings = false;
    std::string instructions;
    std::vector<std::shared_ptr<MetadataSchema>> metadataSchema;
    std::string name;
    std::string recipientsGroupId;
    std::string sendersGroupId;
    std::string workspaceId;
};

// One member's rights on one drop box; drops undeclared members.
class DropboxMembership {
    TAVELA_JSON_RECORD(DropboxMembership)
    bool canReceivePackages = false;
    bool canSubmitPackages = false;
    std::string creatorId;
    std::string dropboxId;
    std::string id;
    bool manager = false;
    std::string memberId;
    std::string memberType;
    bool submitExpired = false;
    std::string submitExpiresAt;
    std::string workspaceId;
    std::shared_ptr<Dropbox> dropbox;
};

}  // namespace V2
}  // namespace Files
}  // namespace Tavela

TAVELA_CLASS_NAME(Tavela::Files::V2::Workspace)
TAVELA_CLASS_NAME(Tavela::Files::V2::Node)
TAVELA_CLASS_NAME(Tavela::Files::V2::Dropbox)
TAVELA_CLASS_NAME(Tavela::Files::V2::DropboxMembership)
