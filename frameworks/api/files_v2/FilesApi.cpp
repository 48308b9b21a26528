// The Files V2 operations: path, JSON headers and body on the request's own
// copy, then the HTTP client's typed execute for the verb; and the user cache.
#include "FilesApi.h"

#include <utility>

#include "HttpConstants.h"
#include "ServiceContainer.h"

namespace Tavela {
namespace Files {
namespace V2 {

using Http::HttpRequest;

namespace {

// The resource path with one encoded identifier segment. The builder
// refuses an empty identifier, so no request can address the collection
// ("/packages/") by accident.
std::string withIdentifier(const std::string& resource, const std::string& id) {
    Http::UriBuilder builder(resource);
    builder.addPathComponent(Http::encodePathSegment(id));
    return builder.build();
}

template <class T>
void setJsonBody(HttpRequest& request, const std::shared_ptr<T>& record) {
    request.setBody(Foundation::toJsonString(record, false));
}

}  // namespace

FilesApi::FilesApi() : m_client(Foundation::ServiceLocator::resolveNamed<Http::HttpClient2>()) {}

FilesApi::~FilesApi() = default;

FilesApi::Response<Contact> FilesApi::createContact(HttpRequest request, const std::shared_ptr<Contact>& contact) {
    request.appendPath("/contacts");
    request.setJsonHeaders();
    setJsonBody(request, contact);
    return m_client->postJson<Contact>(std::move(request));
}

FilesApi::Response<Contact> FilesApi::getContacts(HttpRequest request, const Http::IUriQuery& query) {
    request.appendPath(query.toUriString());
    request.setJsonHeaders();
    return m_client->getJson<Contact>(std::move(request));
}

FilesApi::Response<DropboxMembership> FilesApi::getDropboxMemberships(HttpRequest request,
                                                                      const Http::IUriQuery& query) {
    request.appendPath(query.toUriString());
    request.setJsonHeaders();
    return m_client->getJson<DropboxMembership>(std::move(request));
}

FilesApi::Response<Node> FilesApi::getNodes(HttpRequest request) {
    request.appendPath("/nodes");
    request.setJsonHeaders();
    return m_client->getJson<Node>(std::move(request));
}

FilesApi::Response<Node> FilesApi::getNode(HttpRequest request, const std::string& nodeId) {
    request.appendPath(withIdentifier("/nodes", nodeId));
    request.setJsonHeaders();
    return m_client->getJson<Node>(std::move(request));
}

FilesApi::Response<Package> FilesApi::createPackage(HttpRequest request, const std::shared_ptr<NewPackage>& package) {
    request.appendPath("/packages");
    request.setJsonHeaders();
    setJsonBody(request, package);
    return m_client->postJson<Package>(std::move(request));
}

FilesApi::Response<Package> FilesApi::getPackages(HttpRequest request, const Http::IUriQuery& query) {
    request.appendPath(query.toUriString());
    request.setJsonHeaders();
    return m_client->getJson<Package>(std::move(request));
}

FilesApi::Response<Http::Empty> FilesApi::updatePackage(HttpRequest request, const std::string& packageId,
                                                        const std::shared_ptr<PackageAttributes>& attributes) {
    request.appendPath(withIdentifier("/packages", packageId));
    request.setJsonHeaders();
    setJsonBody(request, attributes);
    return m_client->putJson(std::move(request));
}

FilesApi::Response<Http::Empty> FilesApi::deletePackage(HttpRequest request, const std::string& packageId) {
    request.appendPath(withIdentifier("/packages", packageId));
    request.setJsonHeaders();
    return m_client->deleteJson(std::move(request));
}

FilesApi::Response<Self> FilesApi::getSelf(HttpRequest request, const Http::IUriQuery& query) {
    request.appendPath(query.toUriString());
    request.setJsonHeaders();
    return m_client->getJson<Self>(std::move(request));
}

FilesApi::Response<Workspace> FilesApi::getWorkspaces(HttpRequest request, const Http::IUriQuery& query) {
    request.appendPath(query.toUriString());
    request.setJsonHeaders();
    return m_client->getJson<Workspace>(std::move(request));
}

FilesApi::Response<User> FilesApi::getUser(HttpRequest request, const std::string& userId) {
    request.appendPath(withIdentifier("/users", userId));
    request.setJsonHeaders();
    return m_client->getJson<User>(std::move(request));
}

FilesApi::Response<Token> FilesApi::requestToken(HttpRequest request, const std::string& organization,
                                                 const std::shared_ptr<TokenQuery>& query) {
    // An empty organisation leaves "oauth2/" and the next segment joins it
    // without a double "/".
    request.appendPath("oauth2");
    request.appendPath(Http::encodePathSegment(organization));
    request.appendPath("token");
    request.setJsonHeaders();
    setJsonBody(request, query);
    return m_client->postJson<Token>(std::move(request));
}

std::shared_ptr<User> FilesApi::getCachedUser(const HttpRequest& request, const std::string& userId) {
    {
        std::lock_guard<std::mutex> guard(m_cacheLock);
        auto hit = m_users.find(userId);
        if (hit != m_users.end()) return hit->second;
    }
    // Not under the lock: a slow server must not stall other look-ups. Two
    // threads that miss together both fetch, and the later store wins.
    auto response = getUser(request, userId);
    response.checkStatus(std::string());
    std::lock_guard<std::mutex> guard(m_cacheLock);
    m_users[userId] = response.item;
    return response.item;
}

}  // namespace V2
}  // namespace Files
}  // namespace Tavela
