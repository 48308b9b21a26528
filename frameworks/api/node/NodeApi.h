// The client of a Node server's REST API: each operation is one request with
// a fixed verb, path, headers and JSON body, sent through the process-wide
// queued HTTP client on the calling thread, and the typed answer back
// unexamined. Callers test the status themselves (checkStatus).
//
// Thread rule: no lock and no shared mutable state; one instance serves
// every thread, each call working on its own copy of the caller's request.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "FileLock.h"
#include "HttpClient2.h"
#include "HttpJsonResponse.h"
#include "HttpRequest.h"
#include "HttpResponse.h"
#include "NodeApiRecords.h"
#include "NodeV3Records.h"
#include "TransferSpec.h"
#include "TypeName.h"
#include "UriBuilder.h"

namespace Tavela {
namespace Node {
namespace V2 {

class NodeApi {
public:
    template <class T>
    using Response = Http::HttpJsonResponse<T>;

    // Takes the HttpClient2 registered in the service container; fails with
    // the container's error when there is none.
    NodeApi();
    virtual ~NodeApi();
    NodeApi(const NodeApi&) = delete;
    NodeApi& operator=(const NodeApi&) = delete;

    // The request carries the node's base URL and credentials; it is never
    // changed. Identifiers go into the path as one encoded segment each; an
    // empty one is refused with AppError 22 "Cannot add empty path
    // component." before anything is sent. A transport failure is an answer
    // with status 0 and the client's text, not an exception.
    Response<NodeBrowseInfo> browse(Http::HttpRequest request, const std::shared_ptr<NodeBrowseRequest>& browse);
    Response<NodeFileCollection> filesInfo(Http::HttpRequest request, const std::shared_ptr<NodePathCollection>& paths);
    // For these three an entry error inside a good answer becomes the
    // answer's status and error text.
    Response<NodePathCollection> createDirectory(Http::HttpRequest request, const std::string& storageRoot,
                                                 const std::string& path);
    Response<NodePathCollection> rename(Http::HttpRequest request, const std::string& storageRoot,
                                        const std::string& path, const std::string& source,
                                        const std::string& destination);
    Response<NodePathCollection> deleteFiles(Http::HttpRequest request,
                                             const std::shared_ptr<NodePathCollection>& paths);
    Response<TransferSpecCollection> uploadSetup(Http::HttpRequest request,
                                                 const std::shared_ptr<NodeSetupRequestCollection>& setup);
    Response<TransferSpecCollection> downloadSetup(Http::HttpRequest request,
                                                   const std::shared_ptr<NodeSetupRequestCollection>& setup);
    Response<NodeInfo> nodeInfo(Http::HttpRequest request);
    Response<DnatProxyResp> openProxy(Http::HttpRequest request, const std::shared_ptr<DnatProxyOpen>& open);
    Response<DnatProxyId> keepaliveProxy(Http::HttpRequest request, const std::shared_ptr<DnatProxyId>& id);
    Response<DnatProxyId> closeProxy(Http::HttpRequest request, const std::shared_ptr<DnatProxyId>& id);

    // Version 3: files, previews, permissions and file locks. The query calls
    // answer a JSON array in items.
    Response<V3::File> getFiles(Http::HttpRequest request, const Http::IUriQuery& query);
    Response<V3::File> createFile(Http::HttpRequest request, const std::string& parentId,
                                  const std::shared_ptr<V3::File>& file);
    Response<Http::Empty> updateFile(Http::HttpRequest request, const std::string& id,
                                     const std::shared_ptr<V3::File>& file);
    Response<Http::Empty> deleteFile(Http::HttpRequest request, const std::string& id);
    // Sends only "Accept" with the media type; the answer's body is the preview.
    Http::HttpResponseBase getPreview(Http::HttpRequest request, const std::string& id, const std::string& mediaType);
    Response<V3::Permission> getPermissions(Http::HttpRequest request, const Http::IUriQuery& query);
    Response<V3::FileLock> getFileLock(Http::HttpRequest request, const std::string& id);
    Response<V3::FileLock> lockFile(Http::HttpRequest request, const std::string& id,
                                    const std::shared_ptr<V3::FileLock>& lock);
    // DELETE, or the verb "REVERT" when revert is set. The answer's body is
    // not read: its error text is only the client's.
    Response<Http::Empty> unlockFile(Http::HttpRequest request, const std::string& id, bool revert);

private:
    template <class T>
    Response<T> run(Http::HttpRequest& request, int32_t verb);

    std::shared_ptr<Http::HttpClient2> m_client;
};

}  // namespace V2

// The last description fetched from each host and the count of its failed
// fetches. Entries are never removed.
//
// Thread rule: every operation holds the one mutex for its whole length.
class NodeInfoCache {
public:
    // Empty when the host has none.
    std::shared_ptr<V2::NodeInfo> get(const std::string& host);
    void put(const std::string& host, const std::shared_ptr<V2::NodeInfo>& info);
    // A host seen for the first time gets the entry 0, which stays.
    int32_t failureCount(const std::string& host);
    void addFailure(const std::string& host);
    // The host's failures are forgiven: its count starts again at 0.
    void resetFailures(const std::string& host);

private:
    std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<V2::NodeInfo>> m_infos;
    std::map<std::string, int32_t> m_failures;
};

}  // namespace Node
}  // namespace Tavela

TAVELA_CLASS_NAME(Tavela::Node::V2::NodeApi)
TAVELA_CLASS_NAME(Tavela::Node::NodeInfoCache)
