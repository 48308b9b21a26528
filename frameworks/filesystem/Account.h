// The accounts as the remote file system sees them: the host registers an
// AccountProvider in the service container before the library is assembled,
// and the library reads Account records from it. An account's service
// records decide which kinds of remote folders it offers (hasApp).
//
// Records are handed out as shared objects and not changed by the library;
// a provider guards its own account list.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Attribute.h"
#include "TypeName.h"
#include "node/NodeApiRecords.h"

namespace Tavela {
namespace FileSystem {

// The package-exchange services of an account: service-type address to
// service address, as the server's discovery named them.
struct CrateoServices {
    TAVELA_JSON_RECORD(CrateoServices)

    // The address of a service type; "" when the record has none.
    std::string address(const std::string& serviceType) const;
    // The package-access address (the inbox feed).
    std::string packageAccess() const;

    Foundation::JsonDocument services;  // every member of the JSON object
};

// The Files services of an account.
struct FilesServices {
    TAVELA_JSON_RECORD(FilesServices)
    std::string apiUrl;    // "API_URL": base address of the Files API
    std::string clientId;  // "CLIENT_ID": client of the token requests
    std::string oauthUrl;  // "OAUTH_URL"
    std::string org;       // "ORG": organisation of the token requests
    std::string selfData;  // "SELF_DATA": the user's own record as JSON text
};

struct Account {
    TAVELA_JSON_RECORD(Account)

    // Whether the account's server offers the application (compared
    // exactly): "node", "shares", "shares2" when the node information names
    // it; "sharepoint" for "Tavela Sharepoint"; "crateo" with a
    // package-access address; "files" with an "API_URL". Never fails.
    bool hasApp(const std::string& app) const;
    // The service kinds the extension asks about; the same answers as hasApp.
    bool hasService(const std::string& kind) const;

    std::string authenticationType;
    std::string errorMessage;
    std::string host;
    std::string id;
    std::string name;
    std::string ssoAuthUrl;
    uint64_t ssoHostType = 0;
    std::string state;
    std::string storageHost;
    bool storagePageBlobs = false;
    std::string storagePath;
    std::string storageType;
    std::string storageUser;
    std::string user;
    uint64_t version = 0;
    std::shared_ptr<CrateoServices> crateoServices;
    std::shared_ptr<FilesServices> filesServices;
    std::shared_ptr<Node::V2::NodeInfo> nodeServices;
};

// What the host supplies. Unknown accounts give empty results.
class AccountProvider {
public:
    virtual ~AccountProvider() = default;
    virtual std::vector<std::shared_ptr<Account>> getAccounts() = 0;
    virtual std::shared_ptr<Account> getAccount(const std::string& accountId) = 0;
    // The bearer token of the account's Files API requests.
    virtual std::string getBearerToken(const std::string& accountId) = 0;
    virtual std::string getPassword(const std::string& accountId) = 0;
    virtual std::string getStorageUrl(const std::string& accountId) = 0;
};

}  // namespace FileSystem
}  // namespace Tavela

TAVELA_STRUCT_NAME(Tavela::FileSystem::CrateoServices)
TAVELA_STRUCT_NAME(Tavela::FileSystem::FilesServices)
TAVELA_STRUCT_NAME(Tavela::FileSystem::Account)
TAVELA_CLASS_NAME(Tavela::FileSystem::AccountProvider)
