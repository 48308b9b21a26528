// The client of a Node server's transfer operations: start a transfer from a
// spec, read the server's view of transfers, change a transfer's state and
// cancel it. One request per call through the process-wide queued HTTP
// client on the calling thread; the typed answer comes back unexamined.
//
// Thread rule: no lock and no shared mutable state; each call works on its
// own copy of the caller's request.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "HttpClient2.h"
#include "HttpJsonResponse.h"
#include "HttpRequest.h"
#include "NodeTransferRecords.h"
#include "TransferSpec.h"
#include "TypeName.h"
#include "UriBuilder.h"

namespace Tavela {
namespace Node {
namespace V3 {

// Selects transfers. Renders its parameters in a fixed order whatever order
// they were set in; caller texts are percent-encoded and the transfer id is
// one encoded path segment: "/42", "?active_only=true&count=10".
class NodeTransferQuery : public Http::IUriQuery {
public:
    enum Direction : int32_t { AnyDirection = 0, Send = 1, Receive = 2 };
    enum View : int32_t { AnyView = 0, Summary = 1, Detail = 2, Full = 3 };

    std::string toUriString() const override;

    std::string accessKey;
    bool activeOnly = false;
    // 100-nanosecond ticks since 1970-01-01 00:00 UTC; sent as whole
    // seconds in UTC ("2017-07-14T02:40:00Z") when above 0.
    int64_t afterTime = 0;
    int32_t count = 0;  // sent when above 0
    int32_t direction = AnyDirection;
    std::string transferId;
    std::string iterationToken;
    std::string tag;
    int32_t view = AnyView;
};

class NodeTransfersApi {
public:
    template <class T>
    using Response = Http::HttpJsonResponse<T>;

    // Takes the HttpClient2 registered in the service container; fails with
    // the container's error when there is none.
    NodeTransfersApi();
    virtual ~NodeTransfersApi();
    NodeTransfersApi(const NodeTransfersApi&) = delete;
    NodeTransfersApi& operator=(const NodeTransfersApi&) = delete;

    // One transfer in item (a query with an id), or the list in items.
    Response<Transfer> getTransfers(Http::HttpRequest request, const NodeTransferQuery& query);
    Response<Transfer> startTransfer(Http::HttpRequest request, const std::shared_ptr<V2::TransferSpec>& spec);
    // An empty id is refused with AppError 22 before anything is sent.
    Response<Http::Empty> updateTransfer(Http::HttpRequest request, const std::string& transferId,
                                         const std::shared_ptr<NodeTransferChange>& change);
    // updateTransfer with the status "canceled".
    Response<Http::Empty> cancelTransfer(Http::HttpRequest request, const std::string& transferId);

private:
    std::shared_ptr<Http::HttpClient2> m_client;
};

}  // namespace V3
}  // namespace Node
}  // namespace Tavela

TAVELA_CLASS_NAME(Tavela::Node::V3::NodeTransfersApi)
