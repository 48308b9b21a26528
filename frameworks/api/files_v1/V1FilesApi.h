// The client of the cloud Files service's API version 1: one call is one
// blocking exchange through the HTTP client, answered as a typed response
// record. Account-level calls go to the Files service; file calls go to a
// workspace's storage node, whose URL, bearer token and access key the
// caller gives. The raw client under it finishes each request (path from
// the server root, query, three fixed headers) and runs it.
//
// Identifiers go into paths as one encoded segment each (an empty one is
// refused with AppError 22 "Cannot add empty path component." before
// anything is sent), and every query value is percent-encoded, so nothing a
// caller or server supplies can change the addressed resource.
//
// Thread rule: no lock and no state changed during a call; each call works
// on its own copy of the request it starts from.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "HttpClient.h"
#include "HttpRequest.h"
#include "TypeName.h"
#include "V1Records.h"

namespace Tavela {
namespace Files {

class IFilesApiRaw {
public:
    virtual ~IFilesApiRaw();
    virtual std::shared_ptr<Http::HttpClient> getHttpClient() const = 0;
    // Runs the request with its path replaced by path (from the server
    // root; a caller's own path is dropped) and its query by query (no "?";
    // "" removes it). Status, message and the answer's header lines go to
    // the given places; the answer body comes back.
    virtual std::string request(Http::HttpRequest request, const std::string& path, const std::string& query,
                                int32_t verb, int* status, std::string* message,
                                std::vector<std::string>* headerLines) = 0;
};

class V1FilesApiRaw : public IFilesApiRaw {
public:
    // Takes the HttpClient from the service container; fails with the
    // container's error when there is none.
    V1FilesApiRaw();
    std::shared_ptr<Http::HttpClient> getHttpClient() const override;
    std::string request(Http::HttpRequest request, const std::string& path, const std::string& query, int32_t verb,
                        int* status, std::string* message, std::vector<std::string>* headerLines) override;

private:
    std::shared_ptr<Http::HttpClient> m_httpClient;
};

class V1FilesApi {
public:
    using QueryMap = std::map<std::string, std::string>;

    // The setting that names the client id of the node-token request, and
    // the id used when no configuration gives one.
    static const char* const kClientIdSetting;
    static const char* const kDefaultClientId;

    // Takes the IFilesApiRaw from the service container; fails with the
    // container's error when there is none. No base request yet.
    V1FilesApi();
    virtual ~V1FilesApi();
    V1FilesApi(const V1FilesApi&) = delete;
    V1FilesApi& operator=(const V1FilesApi&) = delete;

    virtual std::shared_ptr<IFilesApiRaw> getRawApi() const;
    virtual std::shared_ptr<Http::HttpRequest> getBaseRequest() const;
    // Always replaces the base request (an empty pointer clears it); the raw
    // client only when one is given. The calls that start from the base
    // request raise AppError 22 while there is none.
    virtual void init(const std::shared_ptr<Http::HttpRequest>& baseRequest, const std::shared_ptr<IFilesApiRaw>& raw);

    // --- the Files service (a request from the caller, or the base request
    // with the status and message written to the caller's places) ---
    virtual std::shared_ptr<V1SelfResponse> getSelf(bool embedDefaultWorkspace, const Http::HttpRequest& request);
    virtual std::shared_ptr<V1SelfResponse> getSelf(bool embedDefaultWorkspace, int* status, std::string* message);
    // Kept for the interface's shape: send nothing and answer empty.
    virtual std::shared_ptr<V1Response> reserved(int, int);
    virtual std::shared_ptr<V1Response> reserved(int, int, int);
    virtual std::shared_ptr<V1NodesResponse> getNode(const std::string& nodeId, const Http::HttpRequest& request);
    virtual std::shared_ptr<V1NodesResponse> getNode(const std::string& nodeId, int* status, std::string* message);
    // A token scoped to the node; the request's bearer token is the user's.
    virtual std::shared_ptr<V1TokenResponse> getNodeToken(const std::string& nodeId, Http::HttpRequest request);
    virtual std::shared_ptr<V1TokenResponse> getNodeToken(const std::string& nodeId, int* status, std::string* message);

    // --- a storage node: its URL, a bearer token and its access key ---
    virtual std::shared_ptr<V1FileInfoResponse> getFileInfo(const std::string& fileId, const std::string& nodeUrl,
                                                            const std::string& token, const std::string& accessKey);
    virtual std::shared_ptr<V1FileInfoResponse> getFileInfo(const std::string& fileId, const std::string& nodeUrl,
                                                            const std::string& token, const std::string& accessKey,
                                                            int* status, std::string* message);
    virtual std::shared_ptr<V1FilePermissionsResponse> getFilePermissions(const std::string& fileId,
                                                                          const std::string& nodeUrl,
                                                                          const std::string& token,
                                                                          const std::string& accessKey);
    virtual std::shared_ptr<V1FilesResponse> createFolder(const std::string& parentFileId, const std::string& nodeUrl,
                                                          const std::string& token, const std::string& accessKey,
                                                          const std::string& name);
    virtual std::shared_ptr<V1FilesResponse> createFolder(const std::string& parentFileId, const std::string& nodeUrl,
                                                          const std::string& token, const std::string& accessKey,
                                                          const std::string& name, int* status, std::string* message);
    virtual std::shared_ptr<V1Response> deleteFile(const std::string& fileId, const std::string& nodeUrl,
                                                   const std::string& token, const std::string& accessKey);
    virtual void deleteFile(const std::string& fileId, const std::string& nodeUrl, const std::string& token,
                            const std::string& accessKey, int* status, std::string* message);
    virtual std::shared_ptr<V1Response> renameFile(const std::string& fileId, const std::string& nodeUrl,
                                                   const std::string& token, const std::string& accessKey,
                                                   const std::string& newName);
    virtual void renameFile(const std::string& fileId, const std::string& nodeUrl, const std::string& token,
                            const std::string& accessKey, const std::string& newName, int* status,
                            std::string* message);
    virtual std::shared_ptr<V1BrowseResponse> browseFolder(const std::string& fileId, const std::string& nodeUrl,
                                                           const std::string& token, const std::string& accessKey,
                                                           const QueryMap& query);
    virtual std::shared_ptr<V1BrowseResponse> browseFolder(const std::string& fileId, const std::string& nodeUrl,
                                                           const std::string& token, const std::string& accessKey,
                                                           const QueryMap& query, int* status, std::string* message);

    // --- more of the Files service ---
    virtual std::shared_ptr<V1WorkspacesResponse> queryWorkspaces(const QueryMap& query,
                                                                  const Http::HttpRequest& request);
    virtual std::shared_ptr<V1WorkspacesResponse> queryWorkspaces(const QueryMap& query, int* status,
                                                                  std::string* message);
    virtual std::shared_ptr<V1PackagesResponse> queryPackages(const QueryMap& query, const Http::HttpRequest& request,
                                                              int* status, std::string* message);
    virtual std::shared_ptr<V1PackagesResponse> queryPackages(const QueryMap& query, const Http::HttpRequest& request);
    virtual std::shared_ptr<V1PackageInfoResponse> getPackage(const std::string& packageId,
                                                              const Http::HttpRequest& request);
    virtual std::shared_ptr<V1ContactsResponse> queryContacts(const QueryMap& query, const Http::HttpRequest& request);
    virtual std::shared_ptr<V1ContactsResponse> createContact(const Http::HttpRequest& request,
                                                              const std::string& currentWorkspaceId,
                                                              const std::string& email);
    // Sends the body the caller put into the request.
    virtual std::shared_ptr<V1PackageInfoResponse> createPackage(const Http::HttpRequest& request);
    virtual std::shared_ptr<V1UserResponse> getUser(const std::string& userId, const Http::HttpRequest& request,
                                                    int* status, std::string* message);
    virtual std::shared_ptr<V1DropboxesResponse> queryDropboxes(const QueryMap& query,
                                                                const Http::HttpRequest& request);

private:
    // How the answer text becomes the response's body.
    enum class BodyKind { Parse, FileInfo, PackageInfo, OneContact, Unread };

    template <class R>
    std::shared_ptr<R> exchange(Http::HttpRequest request, const std::string& path, const std::string& query,
                                int32_t verb, BodyKind body, int* status, std::string* message);
    Http::HttpRequest base() const;
    Http::HttpRequest onNode(Http::HttpRequest request, const std::string& nodeUrl, const std::string& token,
                             const std::string& accessKey) const;
    std::string clientId() const;

    std::shared_ptr<IFilesApiRaw> m_raw;
    std::shared_ptr<Http::HttpRequest> m_baseRequest;
};

}  // namespace Files
}  // namespace Tavela

TAVELA_CLASS_NAME(Tavela::Files::IFilesApiRaw)
TAVELA_CLASS_NAME(Tavela::Files::V1FilesApiRaw)
TAVELA_CLASS_NAME(Tavela::Files::V1FilesApi)
