// The Files API version 2 package records: a package as the server reports
// it, the bodies that create a package and change its attributes, and a drop
// box's metadata form with the values a sender fills in.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Attribute.h"
#include "FilesV2Records.h"

namespace Tavela {
namespace Files {
namespace V2 {

class Package {
    TAVELA_JSON_RECORD(Package)
    uint64_t activeDownloadCount = 0;
    bool archived = false;
    double averageRate = 0.0;
    uint64_t bytesTransferred = 0;
    bool complete = false;
    std::string completedAt;
    std::string contentExpiresAt;
    uint64_t contentRetentionDuration = 0;
    std::string contentsFileId;
    std::string createdAt;
    bool deleteAfterDownload = false;
    uint64_t deletePackageContentAfterDownloadDuration = 0;
    bool deleted = false;
    bool deletedAfterDownload = false;
    std::string deletedAt;
    bool deletedByAdmin = false;
    std::string deletedByUserId;
    bool expired = false;
    std::string expiredAt;
    bool failed = false;
    uint64_t failedDownloadCount = 0;
    uint64_t fileCount = 0;
    bool fileCountFromDisk = false;
    std::string fileId;
    uint64_t filesCompleted = 0;
    uint64_t filesExpected = 0;
    uint64_t foldersCompleted = 0;
    uint64_t foldersExpected = 0;
    uint64_t fullDownloadCount = 0;
    bool hasContent = false;
    std::string id;
    std::string name;
    std::string nodeId;
    std::string note;
    uint64_t partialDownloadCount = 0;
    bool read = false;
    bool received = false;
    std::shared_ptr<Contact> sender;
    bool sent = false;
    std::string sentAt;
    uint64_t size = 0;
    double timeRemaining = 0.0;
    uint64_t transfersExpected = 0;
    bool uploadStarted = false;
    std::string uploadStartedAt;
    std::string workspaceId;
    std::vector<std::shared_ptr<Contact>> recipients;
    Foundation::JsonDocument undefined;
};

// One field of a drop box's metadata form.
class MetadataSchema {
    TAVELA_JSON_RECORD(MetadataSchema)
    std::string name;
    bool required = false;
    std::string inputType;
    std::vector<std::string> choices;
};

// The value of one metadata field of a new package.
class MetadataValue {
    TAVELA_JSON_RECORD(MetadataValue)
    std::string name;
    std::string inputType;
    std::vector<std::string> values;
};

// The body that creates a package; only ever written. The workspace sits
// before the recipients here, but the recipients are written first.
class NewPackage {
    TAVELA_JSON_RECORD(NewPackage)
    std::vector<std::string> fileNames;
    std::string name;
    std::string note;
    std::string workspaceId;
    std::vector<std::shared_ptr<Contact>> recipients;
    std::vector<std::shared_ptr<MetadataValue>> metadata;
};

// The body that changes a package; only ever written. "archived" is the one
// Files V2 member written even when false.
class PackageAttributes {
    TAVELA_JSON_RECORD(PackageAttributes)
    std::string id;
    bool sent = false;
    uint64_t transfersExpected = 0;
    bool archived = false;
};

}  // namespace V2
}  // namespace Files
}  // namespace Tavela

TAVELA_CLASS_NAME(Tavela::Files::V2::Package)
TAVELA_CLASS_NAME(Tavela::Files::V2::MetadataSchema)
TAVELA_CLASS_NAME(Tavela::Files::V2::MetadataValue)
TAVELA_CLASS_NAME(Tavela::Files::V2::NewPackage)
TAVELA_CLASS_NAME(Tavela::Files::V2::PackageAttributes)
