// The account records' schemas and the application checks.
#include "Account.h"

#include "CrateoConstants.h"

namespace Tavela {
namespace FileSystem {

using Foundation::field;
using Foundation::FieldList;
using Foundation::JsonAttrib;

namespace {
// The application name the node information carries for "sharepoint". Callers of hasApp pass the
// short key; passing this text itself gives false.
const std::string kCollaborationApplication = "Tavela Sharepoint";
}

// The list is built on the first call, which C++ makes thread-safe for a local static, and every
// caller gets a reference to that one object. The JSON keys here are the service-type constants,
// not the member names.
const FieldList& CrateoServices::schema() {
    static const FieldList list{
        field<CrateoServices>(&CrateoServices::contacts, JsonAttrib(Crateo::V2::kContactsServiceType, true)),
        field<CrateoServices>(&CrateoServices::issueToken, JsonAttrib(Crateo::V2::kIssueTokenServiceType, true)),
        field<CrateoServices>(&CrateoServices::pkgAccess, JsonAttrib(Crateo::V2::kPackageAccessServiceType, true)),
        field<CrateoServices>(&CrateoServices::packageSubmit, JsonAttrib(Crateo::V2::kPackageSubmitServiceType, true)),
        field<CrateoServices>(&CrateoServices::signOn, JsonAttrib(Crateo::V2::kSignOnServiceType, true)),
    };
    return list;
}

// The comparisons repeat the pairs in schema(). A further service type has to be added in both
// places, or it would be read from the JSON but not found here.
std::string CrateoServices::address(const std::string& serviceType) const {
    if (serviceType == Crateo::V2::kContactsServiceType) return contacts;
    if (serviceType == Crateo::V2::kIssueTokenServiceType) return issueToken;
    if (serviceType == Crateo::V2::kPackageAccessServiceType) return pkgAccess;
    if (serviceType == Crateo::V2::kPackageSubmitServiceType) return packageSubmit;
    if (serviceType == Crateo::V2::kSignOnServiceType) return signOn;
    return std::string();
}

// The same value as address() for the package-access type; hasApp("crateo") depends on whether it
// is empty.
std::string CrateoServices::packageAccess() const { return pkgAccess; }

// The keys are upper-case strings apart from the member names: a member can be renamed freely, but
// changing a string changes the JSON.
const FieldList& FilesServices::schema() {
    static const FieldList list{
        field<FilesServices>(&FilesServices::apiUrl, JsonAttrib("API_URL", true)),
        field<FilesServices>(&FilesServices::clientId, JsonAttrib("CLIENT_ID", true)),
        field<FilesServices>(&FilesServices::oauthUrl, JsonAttrib("OAUTH_URL", true)),
        field<FilesServices>(&FilesServices::org, JsonAttrib("ORG", true)),
        field<FilesServices>(&FilesServices::selfData, JsonAttrib("SELF_DATA", true)),
    };
    return list;
}

// The last three fields are shared pointers to nested records and start out null, so code that
// uses them has to test the pointer first, as hasApp does.
const FieldList& Account::schema() {
    static const FieldList list{
        field<Account>(&Account::authenticationType, JsonAttrib("authentication_type", true)),
        field<Account>(&Account::errorMessage, JsonAttrib("error_message", true)),
        field<Account>(&Account::host, JsonAttrib("host", true)),
        field<Account>(&Account::id, JsonAttrib("id", true)),
        field<Account>(&Account::name, JsonAttrib("name", true)),
        field<Account>(&Account::ssoAuthUrl, JsonAttrib("sso_auth_url", true)),
        field<Account>(&Account::ssoHostType, JsonAttrib("sso_host_type", true)),
        field<Account>(&Account::state, JsonAttrib("state", true)),
        field<Account>(&Account::storageHost, JsonAttrib("storage_host", true)),
        field<Account>(&Account::storagePageBlobs, JsonAttrib("storage_page_blobs", true)),
        field<Account>(&Account::storagePath, JsonAttrib("storage_path", true)),
        field<Account>(&Account::storageType, JsonAttrib("storage_type", true)),
        field<Account>(&Account::storageUser, JsonAttrib("storage_user", true)),
        field<Account>(&Account::user, JsonAttrib("user", true)),
        field<Account>(&Account::version, JsonAttrib("version", true)),
        field<Account>(&Account::crateoServices, JsonAttrib("crateo_services", true)),
        field<Account>(&Account::filesServices, JsonAttrib("files_services", true)),
        field<Account>(&Account::nodeServices, JsonAttrib("node_services", true)),
    };
    return list;
}

bool Account::hasApp(const std::string& app) const {
    // The name must equal the application exactly: with application "shares", hasApp("shares") is
    // true and both "node" and "shares2" are false. An account without node information gives
    // false.
    if (app == "node" || app == "shares" || app == "shares2") return nodeServices && nodeServices->application == app;
    if (app == "sharepoint") return nodeServices && nodeServices->application == kCollaborationApplication;
    // Having the record is not enough: one that lacks a package-access address counts as not
    // offering the application. The files check treats an empty apiUrl the same way.
    if (app == "crateo") return crateoServices && !crateoServices->packageAccess().empty();
    if (app == "files") return filesServices && !filesServices->apiUrl.empty();
    // Reached by an empty name and by other spellings such as "Node", since case matters.
    return false;
}

// Forwards to hasApp, so a new application name is added there only.
bool Account::hasService(const std::string& kind) const { return hasApp(kind); }

}  // namespace FileSystem
}  // namespace Tavela
