// The records of the Node API's version 3 file and permission calls, and
// the two URI queries that select them.
//
// Plain records of the attribute binding, held by std::shared_ptr; every
// member is left out when empty, zero or false, and all three keep the
// members they do not declare. The queries encode every identifier and
// value, so nothing from a server or a caller can change the addressed
// resource or add a parameter.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Attribute.h"
#include "NodeTags.h"
#include "TypeName.h"
#include "UriBuilder.h"

namespace Tavela {
namespace Node {
namespace V3 {

struct Preview {
    TAVELA_JSON_RECORD(Preview)
    std::string contentType;
    Foundation::JsonDocument undefined;
};

struct File {
    TAVELA_JSON_RECORD(File)
    std::string id;
    std::string name;
    uint64_t size = 0;
    std::string contentType;
    std::shared_ptr<Preview> preview;
    std::string type;
    std::string modifiedTime;
    std::string accessLevel;
    std::vector<std::string> accessLevels;
    bool filelocked = false;
    uint64_t permissionCount = 0;
    uint64_t recursiveFolderCount = 0;
    uint64_t recursiveLinkCount = 0;
    uint64_t recursiveFileCount = 0;
    uint64_t recursiveSize = 0;
    std::string recursiveCountsLastUpdatedAt;
    std::string targetNodeId;
    std::string targetId;
    Foundation::JsonDocument undefined;
};

struct Permission {
    TAVELA_JSON_RECORD(Permission)
    std::string id;
    std::string fileId;
    std::string accessId;
    std::string accessType;
    std::string accessLevel;
    std::vector<std::string> accessLevels;
    std::shared_ptr<V2::Tags> tags;
    std::string createdById;
    std::string createdAt;
    std::string lastUpdatedById;
    std::string lastUpdatedAt;
    bool inherited = false;
    Foundation::JsonDocument undefined;
};

// "/files", the item id, then "/files" for its children:
// /files/12/files?page=2&per_page=100.
class FileQuery : public Http::TavelaBaseQuery {
public:
    std::string toUriString() const override;

    bool children = false;
};

// "/permissions" with the common parameters, then "file_id":
// /permissions?file_id=12.
class PermissionQuery : public Http::TavelaBaseQuery {
public:
    std::string toUriString() const override;

    std::string fileId;
};

}  // namespace V3
}  // namespace Node
}  // namespace Tavela

TAVELA_CLASS_NAME(Tavela::Node::V3::Preview)
TAVELA_CLASS_NAME(Tavela::Node::V3::File)
TAVELA_CLASS_NAME(Tavela::Node::V3::Permission)
