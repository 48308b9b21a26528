// The client of the cloud Files service's REST API, version 2: one call is
// one request against the account's API root (already in the caller's
// request, with its bearer token), sent through the process-wide queued HTTP
// client; the typed answer goes back unexamined. Its only state is a cache
// of users fetched by identifier.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "FilesV2PackageRecords.h"
#include "FilesV2Queries.h"
#include "FilesV2Records.h"
#include "FilesV2WorkspaceRecords.h"
#include "HttpClient2.h"
#include "HttpJsonResponse.h"
#include "HttpRequest.h"
#include "TypeName.h"
#include "UriBuilder.h"

namespace Tavela {
namespace Files {
namespace V2 {

class FilesApi {
public:
    template <class T>
    using Response = Http::HttpJsonResponse<T>;

    // Takes the HttpClient2 registered in the service container; fails with
    // the container's error when there is none.
    FilesApi();
    virtual ~FilesApi();
    FilesApi(const FilesApi&) = delete;
    FilesApi& operator=(const FilesApi&) = delete;

    // Every operation works on its own copy of the request: the caller's
    // request is never changed and may be reused at once. Identifiers are
    // encoded as one path segment each; an empty one is refused with
    // AppError 22 "Cannot add empty path component." before anything is sent.
    Response<Contact> createContact(Http::HttpRequest request, const std::shared_ptr<Contact>& contact);
    Response<Contact> getContacts(Http::HttpRequest request, const Http::IUriQuery& query);
    Response<DropboxMembership> getDropboxMemberships(Http::HttpRequest request, const Http::IUriQuery& query);
    Response<Node> getNodes(Http::HttpRequest request);
    Response<Node> getNode(Http::HttpRequest request, const std::string& nodeId);
    Response<Package> createPackage(Http::HttpRequest request, const std::shared_ptr<NewPackage>& package);
    Response<Package> getPackages(Http::HttpRequest request, const Http::IUriQuery& query);
    Response<Http::Empty> updatePackage(Http::HttpRequest request, const std::string& packageId,
                                        const std::shared_ptr<PackageAttributes>& attributes);
    Response<Http::Empty> deletePackage(Http::HttpRequest request, const std::string& packageId);
    Response<Self> getSelf(Http::HttpRequest request, const Http::IUriQuery& query);
    Response<Workspace> getWorkspaces(Http::HttpRequest request, const Http::IUriQuery& query);
    Response<User> getUser(Http::HttpRequest request, const std::string& userId);
    // "oauth2", the organisation (may be empty) and "token". The body is the
    // token query alone: no client secret is ever added here.
    Response<Token> requestToken(Http::HttpRequest request, const std::string& organization,
                                 const std::shared_ptr<TokenQuery>& query);

    // The cached user of that identifier, fetched on the first call. A failed
    // fetch raises the status check's exception and caches nothing; a
    // successful answer without a user object caches the empty pointer.
    std::shared_ptr<User> getCachedUser(const Http::HttpRequest& request, const std::string& userId);

private:
    std::mutex m_cacheLock;
    std::shared_ptr<Http::HttpClient2> m_client;
    std::map<std::string, std::shared_ptr<User>> m_users;
};

}  // namespace V2
}  // namespace Files
}  // namespace Tavela

TAVELA_CLASS_NAME(Tavela::Files::V2::FilesApi)
