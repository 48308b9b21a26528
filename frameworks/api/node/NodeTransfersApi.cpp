// The Node transfer operations and the rendering of their query.
#include "NodeTransfersApi.h"

#include <ctime>
#include <utility>

#include "HttpConstants.h"
#include "SerializationRegistry.h"
#include "ServiceContainer.h"
#include "UriEncoding.h"

namespace Tavela {
namespace Node {
namespace V3 {

using Http::HttpRequest;

namespace {

const int64_t kTicksPerSecond = 10000000;
const char* const kTransfers = "/ops/transfers";

const char* directionWord(int32_t direction) {
    switch (direction) {
    case NodeTransferQuery::Send: return "send";
    case NodeTransferQuery::Receive: return "receive";
    default: return nullptr;
    }
}

const char* viewWord(int32_t view) {
    switch (view) {
    case NodeTransferQuery::Summary: return "summary";
    case NodeTransferQuery::Detail: return "detail";
    case NodeTransferQuery::Full: return "full";
    default: return nullptr;
    }
}

// Whole seconds in UTC; "" when the time cannot be formatted.
std::string utcText(int64_t ticks) {
    std::time_t seconds = static_cast<std::time_t>(ticks / kTicksPerSecond);
    std::tm broken = {};
    if (!gmtime_r(&seconds, &broken)) return std::string();
    char buffer[100];
    size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &broken);
    return std::string(buffer, n);
}

}  // namespace

std::string NodeTransferQuery::toUriString() const {
    Http::UriBuilder builder;
    Http::addEncodedParameter(builder, "access_key", accessKey);
    if (activeOnly) builder.addQueryParameter("active_only", "true");
    if (afterTime > 0) {
        std::string text = utcText(afterTime);
        if (!text.empty()) builder.addQueryParameter("after_time", text);
    }
    if (count > 0) builder.addQueryParameterInt("count", count);
    if (const char* word = directionWord(direction)) builder.addQueryParameter("direction", word);
    if (!transferId.empty()) builder.addPathComponent(Http::encodePathSegment(transferId));
    Http::addEncodedParameter(builder, "iteration_token", iterationToken);
    Http::addEncodedParameter(builder, "tag", tag);
    if (const char* word = viewWord(view)) builder.addQueryParameter("view", word);
    return builder.build();
}

NodeTransfersApi::NodeTransfersApi() : m_client(Foundation::ServiceLocator::resolveNamed<Http::HttpClient2>()) {}

NodeTransfersApi::~NodeTransfersApi() = default;

NodeTransfersApi::Response<Transfer> NodeTransfersApi::getTransfers(HttpRequest request,
                                                                    const NodeTransferQuery& query) {
    request.appendPath(kTransfers + query.toUriString());
    request.setJsonHeaders();
    request.setVerb(Http::VerbGet);
    return m_client->executeJson<Transfer>(request);
}

NodeTransfersApi::Response<Transfer> NodeTransfersApi::startTransfer(HttpRequest request,
                                                                     const std::shared_ptr<V2::TransferSpec>& spec) {
    request.appendPath(kTransfers);
    request.setJsonHeaders();
    request.setBody(Foundation::toJsonString(spec, false));
    request.setVerb(Http::VerbPost);
    return m_client->executeJson<Transfer>(request);
}

NodeTransfersApi::Response<Http::Empty> NodeTransfersApi::updateTransfer(
    HttpRequest request, const std::string& transferId, const std::shared_ptr<NodeTransferChange>& change) {
    Http::UriBuilder path(kTransfers);
    path.addPathComponent(Http::encodePathSegment(transferId));
    request.appendPath(path.build());
    request.setJsonHeaders();
    request.setBody(Foundation::toJsonString(change, false));
    request.setVerb(Http::VerbPut);
    return m_client->executeJson<Http::Empty>(request);
}

NodeTransfersApi::Response<Http::Empty> NodeTransfersApi::cancelTransfer(HttpRequest request,
                                                                         const std::string& transferId) {
    auto change = std::make_shared<NodeTransferChange>();
    change->status = "canceled";
    return updateTransfer(std::move(request), transferId, change);
}

}  // namespace V3
}  // namespace Node
}  // namespace Tavela
