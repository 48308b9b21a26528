// The Files API version 1 operations and the raw client under them.
#include "V1FilesApi.h"

#include <utility>

#include "AppError.h"
#include "ConfigProvider.h"
#include "HttpConstants.h"
#include "HttpUrl.h"
#include "ServiceContainer.h"
#include "UriBuilder.h"
#include "UriEncoding.h"

namespace Tavela {
namespace Files {

using Http::HttpRequest;

const char* const V1FilesApi::kClientIdSetting = "files.v1.client_id";
const char* const V1FilesApi::kDefaultClientId = "tavela-drive-desktop";

namespace {

// "/<collection>/<id>[/<rest>]", the id as one encoded segment; an empty id
// is refused before anything is sent.
std::string withId(const char* collection, const std::string& id, const char* rest = nullptr) {
    Http::UriBuilder builder(collection);
    builder.addPathComponent(Http::encodePathSegment(id));
    if (rest) builder.addPathComponent(rest);
    return builder.build();
}

// name=value pairs in the map's order, joined by "&"; every value encoded,
// so no value can add a parameter.
std::string renderQuery(const V1FilesApi::QueryMap& query) {
    std::string out;
    for (const auto& entry : query) {
        if (!out.empty()) out += "&";
        out += entry.first + "=" + Http::percentEncode(entry.second);
    }
    return out;
}

std::string bodyText(V1Document& body) { return body.toString(); }

}  // namespace

IFilesApiRaw::~IFilesApiRaw() = default;

V1FilesApiRaw::V1FilesApiRaw() : m_httpClient(Foundation::ServiceLocator::resolveNamed<Http::HttpClient>()) {}

std::shared_ptr<Http::HttpClient> V1FilesApiRaw::getHttpClient() const { return m_httpClient; }

std::string V1FilesApiRaw::request(HttpRequest request, const std::string& path, const std::string& query, int32_t verb,
                                   int* status, std::string* message, std::vector<std::string>* headerLines) {
    Http::HttpUrl url = request.copyUrl();
    url.setPath(path);
    url.setQuery(query);
    request.setUrl(url);
    request.setHeader(Http::Headers::Accept, Http::MediaTypes::Json);
    request.setHeader(Http::Headers::ContentType, Http::MediaTypes::Json);
    request.setHeader(Http::Headers::Connection, Http::HeaderValues::KeepAlive);

    int32_t code = 0;
    std::string error;
    std::vector<std::string> lines;
    std::string body = m_httpClient->execute(request, verb, code, error, lines);
    if (status) *status = code;
    if (message) *message = error;
    if (headerLines) *headerLines = std::move(lines);
    return body;
}

V1FilesApi::V1FilesApi() : m_raw(Foundation::ServiceLocator::resolveNamed<IFilesApiRaw>()) {}

V1FilesApi::~V1FilesApi() = default;

std::shared_ptr<IFilesApiRaw> V1FilesApi::getRawApi() const { return m_raw; }
std::shared_ptr<HttpRequest> V1FilesApi::getBaseRequest() const { return m_baseRequest; }

void V1FilesApi::init(const std::shared_ptr<HttpRequest>& baseRequest, const std::shared_ptr<IFilesApiRaw>& raw) {
    m_baseRequest = baseRequest;
    if (raw) m_raw = raw;
}

HttpRequest V1FilesApi::base() const {
    if (!m_baseRequest) throw Foundation::AppError(22, "Files API base request is not set");
    return *m_baseRequest;
}

HttpRequest V1FilesApi::onNode(HttpRequest request, const std::string& nodeUrl, const std::string& token,
                               const std::string& accessKey) const {
    request.setUrl(Http::HttpUrl(nodeUrl));
    request.setBearerToken(token);
    request.setAccessKey(accessKey);
    return request;
}

std::string V1FilesApi::clientId() const {
    if (Foundation::ServiceLocator::isRegistered<Foundation::ConfigProvider>()) {
        auto config = Foundation::ServiceLocator::resolveNamed<Foundation::ConfigProvider>();
        if (config) {
            std::string configured = config->getString(kClientIdSetting, "");
            if (!configured.empty()) return configured;
        }
    }
    return kDefaultClientId;
}

template <class R>
std::shared_ptr<R> V1FilesApi::exchange(HttpRequest request, const std::string& path, const std::string& query,
                                        int32_t verb, BodyKind body, int* status, std::string* message) {
    int localStatus = 0;
    std::string localMessage;
    int* statusPlace = status ? status : &localStatus;
    std::string* messagePlace = message ? message : &localMessage;
    *statusPlace = 0;
    messagePlace->clear();
    std::vector<std::string> lines;
    std::string text = m_raw->request(std::move(request), path, query, verb, statusPlace, messagePlace, &lines);

    auto response = std::make_shared<R>();
    switch (body) {
    case BodyKind::Parse: response->getBody()->parse(text); break;
    case BodyKind::FileInfo: {
        auto file = std::make_shared<V1FileInfo>();
        file->parse(text);
        response->setBody(file);
        break;
    }
    case BodyKind::PackageInfo: {
        auto package = std::make_shared<V1PackageInfo>();
        package->parse(text);
        response->setBody(package);
        break;
    }
    case BodyKind::OneContact: {
        V1ContactInfo contact;
        contact.parse(text);
        response->getBody()->makeArray();
        response->getBody()->append(contact);
        break;
    }
    case BodyKind::Unread: break;
    }
    response->setHttpStatus(*statusPlace);
    response->setHttpStatusMessage(*messagePlace);
    response->setResponseHeaders(lines);
    return response;
}

std::shared_ptr<V1SelfResponse> V1FilesApi::getSelf(bool embedDefaultWorkspace, const HttpRequest& request) {
    return exchange<V1SelfResponse>(request, "api/v1/self", embedDefaultWorkspace ? "embed[]=default_workspace" : "",
                                    Http::VerbGet, BodyKind::Parse, nullptr, nullptr);
}

std::shared_ptr<V1SelfResponse> V1FilesApi::getSelf(bool embedDefaultWorkspace, int* status, std::string* message) {
    return exchange<V1SelfResponse>(base(), "api/v1/self", embedDefaultWorkspace ? "embed[]=default_workspace" : "",
                                    Http::VerbGet, BodyKind::Parse, status, message);
}

std::shared_ptr<V1Response> V1FilesApi::reserved(int, int) { return nullptr; }
std::shared_ptr<V1Response> V1FilesApi::reserved(int, int, int) { return nullptr; }

std::shared_ptr<V1NodesResponse> V1FilesApi::getNode(const std::string& nodeId, const HttpRequest& request) {
    return exchange<V1NodesResponse>(request, withId("/api/v1/nodes", nodeId), "", Http::VerbGet, BodyKind::Parse,
                                     nullptr, nullptr);
}

std::shared_ptr<V1NodesResponse> V1FilesApi::getNode(const std::string& nodeId, int* status, std::string* message) {
    return exchange<V1NodesResponse>(base(), withId("/api/v1/nodes", nodeId), "", Http::VerbGet, BodyKind::Parse,
                                     status, message);
}

std::shared_ptr<V1TokenResponse> V1FilesApi::getNodeToken(const std::string& nodeId, HttpRequest request) {
    V1Document body;
    body.setString("client_id", clientId());
    body.setString("grant_type", "access_token");
    body.setString("scope", "node." + nodeId + ":user:all");
    request.setBody(bodyText(body));
    return exchange<V1TokenResponse>(std::move(request), "api/v1/oauth2/tavela/token", "", Http::VerbPost,
                                     BodyKind::Parse, nullptr, nullptr);
}

std::shared_ptr<V1TokenResponse> V1FilesApi::getNodeToken(const std::string& nodeId, int* status,
                                                          std::string* message) {
    // The body goes on a copy: the base request never keeps a token request.
    HttpRequest request = base();
    V1Document body;
    body.setString("client_id", clientId());
    body.setString("grant_type", "access_token");
    body.setString("scope", "node." + nodeId + ":user:all");
    request.setBody(bodyText(body));
    return exchange<V1TokenResponse>(std::move(request), "api/v1/oauth2/tavela/token", "", Http::VerbPost,
                                     BodyKind::Parse, status, message);
}

std::shared_ptr<V1FileInfoResponse> V1FilesApi::getFileInfo(const std::string& fileId, const std::string& nodeUrl,
                                                            const std::string& token, const std::string& accessKey) {
    return exchange<V1FileInfoResponse>(onNode(base(), nodeUrl, token, accessKey), withId("/files", fileId), "",
                                        Http::VerbGet, BodyKind::FileInfo, nullptr, nullptr);
}

std::shared_ptr<V1FileInfoResponse> V1FilesApi::getFileInfo(const std::string& fileId, const std::string& nodeUrl,
                                                            const std::string& token, const std::string& accessKey,
                                                            int* status, std::string* message) {
    return exchange<V1FileInfoResponse>(onNode(HttpRequest(), nodeUrl, token, accessKey), withId("/files", fileId), "",
                                        Http::VerbGet, BodyKind::FileInfo, status, message);
}

std::shared_ptr<V1FilePermissionsResponse> V1FilesApi::getFilePermissions(const std::string& fileId,
                                                                          const std::string& nodeUrl,
                                                                          const std::string& token,
                                                                          const std::string& accessKey) {
    // The file id is a query value here: encoded like any other, and not empty.
    if (fileId.empty()) throw Foundation::AppError(22, "Cannot add empty path component.");
    return exchange<V1FilePermissionsResponse>(onNode(base(), nodeUrl, token, accessKey), "/permissions",
                                               "file_id=" + Http::percentEncode(fileId), Http::VerbGet, BodyKind::Parse,
                                               nullptr, nullptr);
}

std::shared_ptr<V1FilesResponse> V1FilesApi::createFolder(const std::string& parentFileId, const std::string& nodeUrl,
                                                          const std::string& token, const std::string& accessKey,
                                                          const std::string& name) {
    return createFolder(parentFileId, nodeUrl, token, accessKey, name, nullptr, nullptr);
}

std::shared_ptr<V1FilesResponse> V1FilesApi::createFolder(const std::string& parentFileId, const std::string& nodeUrl,
                                                          const std::string& token, const std::string& accessKey,
                                                          const std::string& name, int* status, std::string* message) {
    const std::string path = withId("/files", parentFileId, "files");
    HttpRequest request = onNode(base(), nodeUrl, token, accessKey);
    V1Document body;
    body.setString("name", name);
    body.setString("type", "folder");
    request.setBody(bodyText(body));
    return exchange<V1FilesResponse>(std::move(request), path, "", Http::VerbPost, BodyKind::Parse, status, message);
}

std::shared_ptr<V1Response> V1FilesApi::deleteFile(const std::string& fileId, const std::string& nodeUrl,
                                                   const std::string& token, const std::string& accessKey) {
    return exchange<V1Response>(onNode(base(), nodeUrl, token, accessKey), withId("/files", fileId), "",
                                Http::VerbDelete, BodyKind::Unread, nullptr, nullptr);
}

void V1FilesApi::deleteFile(const std::string& fileId, const std::string& nodeUrl, const std::string& token,
                            const std::string& accessKey, int* status, std::string* message) {
    exchange<V1Response>(onNode(base(), nodeUrl, token, accessKey), withId("/files", fileId), "", Http::VerbDelete,
                         BodyKind::Unread, status, message);
}

std::shared_ptr<V1Response> V1FilesApi::renameFile(const std::string& fileId, const std::string& nodeUrl,
                                                   const std::string& token, const std::string& accessKey,
                                                   const std::string& newName) {
    const std::string path = withId("/files", fileId);
    HttpRequest request = onNode(base(), nodeUrl, token, accessKey);
    V1Document body;
    body.setString("name", newName);
    request.setBody(bodyText(body));
    return exchange<V1Response>(std::move(request), path, "", Http::VerbPut, BodyKind::Unread, nullptr, nullptr);
}

void V1FilesApi::renameFile(const std::string& fileId, const std::string& nodeUrl, const std::string& token,
                            const std::string& accessKey, const std::string& newName, int* status,
                            std::string* message) {
    const std::string path = withId("/files", fileId);
    HttpRequest request = onNode(base(), nodeUrl, token, accessKey);
    V1Document body;
    body.setString("name", newName);
    request.setBody(bodyText(body));
    exchange<V1Response>(std::move(request), path, "", Http::VerbPut, BodyKind::Unread, status, message);
}

std::shared_ptr<V1BrowseResponse> V1FilesApi::browseFolder(const std::string& fileId, const std::string& nodeUrl,
                                                           const std::string& token, const std::string& accessKey,
                                                           const QueryMap& query) {
    return browseFolder(fileId, nodeUrl, token, accessKey, query, nullptr, nullptr);
}

std::shared_ptr<V1BrowseResponse> V1FilesApi::browseFolder(const std::string& fileId, const std::string& nodeUrl,
                                                           const std::string& token, const std::string& accessKey,
                                                           const QueryMap& query, int* status, std::string* message) {
    const std::string path = withId("/files", fileId, "files");
    return exchange<V1BrowseResponse>(onNode(base(), nodeUrl, token, accessKey), path, renderQuery(query),
                                      Http::VerbGet, BodyKind::Parse, status, message);
}

std::shared_ptr<V1WorkspacesResponse> V1FilesApi::queryWorkspaces(const QueryMap& query, const HttpRequest& request) {
    return exchange<V1WorkspacesResponse>(request, "api/v1/workspaces", renderQuery(query), Http::VerbGet,
                                          BodyKind::Parse, nullptr, nullptr);
}

std::shared_ptr<V1WorkspacesResponse> V1FilesApi::queryWorkspaces(const QueryMap& query, int* status,
                                                                  std::string* message) {
    return exchange<V1WorkspacesResponse>(base(), "api/v1/workspaces", renderQuery(query), Http::VerbGet,
                                          BodyKind::Parse, status, message);
}

std::shared_ptr<V1PackagesResponse> V1FilesApi::queryPackages(const QueryMap& query, const HttpRequest& request,
                                                              int* status, std::string* message) {
    return exchange<V1PackagesResponse>(request, "/api/v1/packages", renderQuery(query), Http::VerbGet, BodyKind::Parse,
                                        status, message);
}

std::shared_ptr<V1PackagesResponse> V1FilesApi::queryPackages(const QueryMap& query, const HttpRequest& request) {
    return queryPackages(query, request, nullptr, nullptr);
}

std::shared_ptr<V1PackageInfoResponse> V1FilesApi::getPackage(const std::string& packageId,
                                                              const HttpRequest& request) {
    return exchange<V1PackageInfoResponse>(request, withId("/api/v1/packages", packageId), "", Http::VerbGet,
                                           BodyKind::PackageInfo, nullptr, nullptr);
}

std::shared_ptr<V1ContactsResponse> V1FilesApi::queryContacts(const QueryMap& query, const HttpRequest& request) {
    return exchange<V1ContactsResponse>(request, "/api/v1/contacts", renderQuery(query), Http::VerbGet, BodyKind::Parse,
                                        nullptr, nullptr);
}

std::shared_ptr<V1ContactsResponse> V1FilesApi::createContact(const HttpRequest& request,
                                                              const std::string& currentWorkspaceId,
                                                              const std::string& email) {
    HttpRequest own = request;
    V1Document body;
    body.setString("email", email);
    body.setString("current_workspace_id", currentWorkspaceId);
    own.setBody(bodyText(body));
    return exchange<V1ContactsResponse>(std::move(own), "/api/v1/contacts", "", Http::VerbPost, BodyKind::OneContact,
                                        nullptr, nullptr);
}

std::shared_ptr<V1PackageInfoResponse> V1FilesApi::createPackage(const HttpRequest& request) {
    return exchange<V1PackageInfoResponse>(request, "/api/v1/packages", "", Http::VerbPost, BodyKind::PackageInfo,
                                           nullptr, nullptr);
}

std::shared_ptr<V1UserResponse> V1FilesApi::getUser(const std::string& userId, const HttpRequest& request, int* status,
                                                    std::string* message) {
    return exchange<V1UserResponse>(request, withId("/api/v1/users", userId), "", Http::VerbGet, BodyKind::Parse,
                                    status, message);
}

std::shared_ptr<V1DropboxesResponse> V1FilesApi::queryDropboxes(const QueryMap& query, const HttpRequest& request) {
    return exchange<V1DropboxesResponse>(request, "/api/v1/dropboxes", renderQuery(query), Http::VerbGet,
                                         BodyKind::Parse, nullptr, nullptr);
}

}  // namespace Files
}  // namespace Tavela
