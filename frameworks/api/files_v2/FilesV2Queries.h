// The queries of the Files API version 2 GET operations: each renders its
// resource path, the common paging, sorting and embedding parameters, and
// its own filters. Identifiers and values are percent-encoded one by one,
// so a value can never add a parameter or change the addressed resource.
#pragma once

#include <string>

#include "UriBuilder.h"
#include "UriEncoding.h"

namespace Tavela {
namespace Files {
namespace V2 {

class ContactQuery : public Http::TavelaBaseQuery {
public:
    std::string toUriString() const override;

    std::string currentWorkspaceId;
    std::string workspaceId;
    bool includePersonalContacts = false;
    std::string searchText;
};

class DropboxMembershipQuery : public Http::TavelaBaseQuery {
public:
    std::string toUriString() const override;

    bool inherited = true;
    std::string workspaceId;
    std::string memberId;
};

class PackageQuery : public Http::TavelaBaseQuery {
public:
    std::string toUriString() const override;

    bool archived = false;
    bool hasContent = true;
    bool received = false;
    bool sent = false;
    std::string workspaceId;
};

class SelfQuery : public Http::TavelaBaseQuery {
public:
    std::string toUriString() const override;
};

class WorkspaceQuery : public Http::TavelaBaseQuery {
public:
    std::string toUriString() const override;

    bool member = true;
    std::string userId;
};

}  // namespace V2
}  // namespace Files
}  // namespace Tavela
