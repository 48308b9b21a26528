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

// The package-exchange services of an account: the addresses of the five
// service types the program uses, each bound to its service-type URI as the
// server's discovery named it. Other service types are not kept.
struct CrateoServices {
    TAVELA_JSON_RECORD(CrateoServices)

    // The address of one of the five service types; "" for any other type
    // and when the record has none.
    std::string address(const std::string& serviceType) const;
    // The package-access address (the inbox feed).
    std::string packageAccess() const;

    std::string contacts;       // Portable Contacts 1.0: contact look-up
    std::string issueToken;     // ".../srv/issue-token": token issuing
    std::string pkgAccess;      // ".../srv/pkgaccess": package access
    std::string packageSubmit;  // ".../srv/pkgsubmit": package submission
    std::string signOn;         // ".../srv/signon": sign-on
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

// What the host supplies. Unknown accounts give empty results. Secrets never
// travel in the records: the library asks for them per account.
class AccountProvider {
public:
    virtual ~AccountProvider() = default;
    virtual std::vector<std::shared_ptr<Account>> getAccounts() = 0;
    virtual std::shared_ptr<Account> getAccount(const std::string& accountId) = 0;
    // The account's access token (the bearer token of its Files API
    // requests), obtained without showing any sign-in window.
    virtual std::string getBearerToken(const std::string& accountId) = 0;
    virtual std::string getPassword(const std::string& accountId) = 0;
    // The password of the account's outside storage.
    virtual std::string getStoragePassword(const std::string& accountId) = 0;
    virtual std::string getStorageUrl(const std::string& accountId) = 0;
    // Asks the provider to read its accounts again.
    virtual void reload() = 0;
};

}  // namespace FileSystem
}  // namespace Tavela

TAVELA_STRUCT_NAME(Tavela::FileSystem::CrateoServices)
TAVELA_STRUCT_NAME(Tavela::FileSystem::FilesServices)
TAVELA_STRUCT_NAME(Tavela::FileSystem::Account)
TAVELA_CLASS_NAME(Tavela::FileSystem::AccountProvider)
