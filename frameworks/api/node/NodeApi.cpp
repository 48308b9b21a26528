// The Node API operations: path, headers and body on the request's own
// copy, one execute through the queued client, the typed answer; and the
// node-information cache.
#include "NodeApi.h"

#include <utility>

#include "HttpConstants.h"
#include "SerializationRegistry.h"
#include "ServiceContainer.h"
#include "UriEncoding.h"

namespace Tavela {
namespace Node {
namespace V2 {

using Http::HttpRequest;

namespace {

// "/files/<id>" and what follows, the identifier as one encoded segment.
std::string filePath(const std::string& id, const char* rest = nullptr) {
    Http::UriBuilder builder("/files");
    builder.addPathComponent(Http::encodePathSegment(id));
    if (rest) builder.addPathComponent(rest);
    return builder.build();
}

template <class T>
void setJsonBody(HttpRequest& request, const std::shared_ptr<T>& record) {
    request.setBody(Foundation::toJsonString(record, false));
}

// A failed entry inside a good answer becomes the answer's status and text.
void promoteEntryError(Http::HttpJsonResponse<NodePathCollection>& response) {
    if (response.HttpResponseBase::isError() || !response.item) return;
    if (auto failed = firstFailedPath(*response.item)) {
        response.status = static_cast<int32_t>(failed->code);
        response.errorMessage = failed->userMessage;
    }
}

std::shared_ptr<NodePathCollection> onePath(std::shared_ptr<NodePath> entry) {
    auto collection = std::make_shared<NodePathCollection>();
    collection->paths.push_back(std::move(entry));
    return collection;
}

}  // namespace

NodeApi::NodeApi() : m_client(Foundation::ServiceLocator::resolveNamed<Http::HttpClient2>()) {}

NodeApi::~NodeApi() = default;

template <class T>
NodeApi::Response<T> NodeApi::run(HttpRequest& request, int32_t verb) {
    request.setVerb(verb);
    return m_client->executeJson<T>(request);
}

NodeApi::Response<NodeBrowseInfo> NodeApi::browse(HttpRequest request,
                                                  const std::shared_ptr<NodeBrowseRequest>& browse) {
    request.appendPath("/files/browse");
    request.setJsonHeaders();
    setJsonBody(request, browse);
    return run<NodeBrowseInfo>(request, Http::VerbPost);
}

NodeApi::Response<NodeFileCollection> NodeApi::filesInfo(HttpRequest request,
                                                         const std::shared_ptr<NodePathCollection>& paths) {
    request.appendPath("/files/info");
    request.setJsonHeaders();
    setJsonBody(request, paths);
    return run<NodeFileCollection>(request, Http::VerbPost);
}

NodeApi::Response<NodePathCollection> NodeApi::createDirectory(HttpRequest request, const std::string& storageRoot,
                                                               const std::string& path) {
    auto entry = std::make_shared<NodePath>();
    entry->storageRoot = storageRoot;
    entry->path = path;
    entry->type = "directory";
    request.appendPath("/files/create");
    request.setJsonHeaders();
    setJsonBody(request, onePath(entry));
    auto response = run<NodePathCollection>(request, Http::VerbPost);
    promoteEntryError(response);
    return response;
}

NodeApi::Response<NodePathCollection> NodeApi::rename(HttpRequest request, const std::string& storageRoot,
                                                      const std::string& path, const std::string& source,
                                                      const std::string& destination) {
    auto entry = std::make_shared<NodePath>();
    entry->storageRoot = storageRoot;
    entry->path = path;
    entry->source = source;
    entry->destination = destination;
    request.appendPath("/files/rename");
    request.setJsonHeaders();
    setJsonBody(request, onePath(entry));
    auto response = run<NodePathCollection>(request, Http::VerbPost);
    promoteEntryError(response);
    return response;
}

NodeApi::Response<NodePathCollection> NodeApi::deleteFiles(HttpRequest request,
                                                           const std::shared_ptr<NodePathCollection>& paths) {
    request.appendPath("/files/delete");
    request.setJsonHeaders();
    setJsonBody(request, paths);
    auto response = run<NodePathCollection>(request, Http::VerbPost);
    promoteEntryError(response);
    return response;
}

NodeApi::Response<TransferSpecCollection> NodeApi::uploadSetup(
    HttpRequest request, const std::shared_ptr<NodeSetupRequestCollection>& setup) {
    request.appendPath("/files/upload_setup");
    request.setJsonHeaders();
    setJsonBody(request, setup);
    return run<TransferSpecCollection>(request, Http::VerbPost);
}

NodeApi::Response<TransferSpecCollection> NodeApi::downloadSetup(
    HttpRequest request, const std::shared_ptr<NodeSetupRequestCollection>& setup) {
    request.appendPath("/files/download_setup");
    request.setJsonHeaders();
    setJsonBody(request, setup);
    return run<TransferSpecCollection>(request, Http::VerbPost);
}

NodeApi::Response<NodeInfo> NodeApi::nodeInfo(HttpRequest request) {
    request.appendPath("/info");
    request.setJsonHeaders();
    return run<NodeInfo>(request, Http::VerbGet);
}

NodeApi::Response<DnatProxyResp> NodeApi::openProxy(HttpRequest request, const std::shared_ptr<DnatProxyOpen>& open) {
    request.appendPath("/proxy/open");
    request.setJsonHeaders();
    setJsonBody(request, open);
    return run<DnatProxyResp>(request, Http::VerbPost);
}

NodeApi::Response<DnatProxyId> NodeApi::keepaliveProxy(HttpRequest request, const std::shared_ptr<DnatProxyId>& id) {
    request.appendPath("/proxy/keepalive");
    request.setJsonHeaders();
    setJsonBody(request, id);
    return run<DnatProxyId>(request, Http::VerbPost);
}

NodeApi::Response<DnatProxyId> NodeApi::closeProxy(HttpRequest request, const std::shared_ptr<DnatProxyId>& id) {
    request.appendPath("/proxy/close");
    request.setJsonHeaders();
    setJsonBody(request, id);
    return run<DnatProxyId>(request, Http::VerbPost);
}

NodeApi::Response<V3::File> NodeApi::getFiles(HttpRequest request, const Http::IUriQuery& query) {
    request.appendPath(query.toUriString());
    request.setJsonHeaders();
    return run<V3::File>(request, Http::VerbGet);
}

NodeApi::Response<V3::File> NodeApi::createFile(HttpRequest request, const std::string& parentId,
                                                const std::shared_ptr<V3::File>& file) {
    request.appendPath(filePath(parentId, "files"));
    request.setJsonHeaders();
    setJsonBody(request, file);
    return run<V3::File>(request, Http::VerbPost);
}

NodeApi::Response<Http::Empty> NodeApi::updateFile(HttpRequest request, const std::string& id,
                                                   const std::shared_ptr<V3::File>& file) {
    request.appendPath(filePath(id));
    request.setJsonHeaders();
    setJsonBody(request, file);
    return run<Http::Empty>(request, Http::VerbPut);
}

NodeApi::Response<Http::Empty> NodeApi::deleteFile(HttpRequest request, const std::string& id) {
    request.appendPath(filePath(id));
    request.setJsonHeaders();
    return run<Http::Empty>(request, Http::VerbDelete);
}

Http::HttpResponseBase NodeApi::getPreview(HttpRequest request, const std::string& id, const std::string& mediaType) {
    request.appendPath(filePath(id, "preview"));
    request.setHeader(Http::Headers::Accept, mediaType);
    request.setVerb(Http::VerbGet);
    return m_client->execute(request);
}

NodeApi::Response<V3::Permission> NodeApi::getPermissions(HttpRequest request, const Http::IUriQuery& query) {
    request.appendPath(query.toUriString());
    request.setJsonHeaders();
    return run<V3::Permission>(request, Http::VerbGet);
}

NodeApi::Response<V3::FileLock> NodeApi::getFileLock(HttpRequest request, const std::string& id) {
    request.appendPath(filePath(id, "filelock"));
    request.setJsonHeaders();
    return run<V3::FileLock>(request, Http::VerbGet);
}

NodeApi::Response<V3::FileLock> NodeApi::lockFile(HttpRequest request, const std::string& id,
                                                  const std::shared_ptr<V3::FileLock>& lock) {
    request.appendPath(filePath(id, "filelock"));
    request.setJsonHeaders();
    setJsonBody(request, lock);
    return run<V3::FileLock>(request, Http::VerbPost);
}

NodeApi::Response<Http::Empty> NodeApi::unlockFile(HttpRequest request, const std::string& id, bool revert) {
    request.appendPath(filePath(id, "filelock"));
    request.setJsonHeaders();
    request.setVerb(revert ? Http::VerbRevert : Http::VerbDelete);
    return Response<Http::Empty>(m_client->execute(request));
}

}  // namespace V2

std::shared_ptr<V2::NodeInfo> NodeInfoCache::get(const std::string& host) {
    std::lock_guard<std::mutex> guard(m_mutex);
    auto hit = m_infos.find(host);
    return hit == m_infos.end() ? nullptr : hit->second;
}

void NodeInfoCache::put(const std::string& host, const std::shared_ptr<V2::NodeInfo>& info) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_infos[host] = info;
}

int32_t NodeInfoCache::failureCount(const std::string& host) {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_failures[host];
}

void NodeInfoCache::addFailure(const std::string& host) {
    std::lock_guard<std::mutex> guard(m_mutex);
    ++m_failures[host];
}

void NodeInfoCache::resetFailures(const std::string& host) {
    std::lock_guard<std::mutex> guard(m_mutex);
    auto found = m_failures.find(host);
    if (found != m_failures.end()) found->second = 0;
}

}  // namespace Node
}  // namespace Tavela
