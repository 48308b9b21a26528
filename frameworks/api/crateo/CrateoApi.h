// The client of a package-exchange server, version 2: finds the server's
// services through its XRDS discovery document, reads a user's mailbox feeds
// (inbox, sent, archived) into packages, and asks for transfer tokens for a
// list of drex URLs. Every exchange runs on the calling thread through the
// blocking HTTP client from the service container.
//
// The caller's request carries the server's address and the account's
// credentials; each operation works on its own copy. The feed and token
// addresses come from the discovery document, that is from the server, so
// the credentials go along only to the account's own scheme, host and port,
// or over https to a host named in the setting kCredentialHostsSetting;
// any other address is asked without them (and a log line says so).
//
// Thread rule: one shared instance serves all threads. Discovery holds the
// client's lock across its exchange, so each server is discovered once;
// feed and token exchanges run without it.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CrateoConstants.h"
#include "CrateoRecords.h"
#include "HttpClient.h"
#include "HttpRequest.h"
#include "TypeName.h"

namespace Tavela {
namespace Crateo {
namespace V2 {

class CrateoApi {
public:
    using DiscoveryResponse = CrateoResponse<ServiceMap>;
    using InboxResponse = CrateoResponse<CrateoInbox>;

    // The HttpClient registered in the service container under the empty
    // name; the container's error when there is none.
    CrateoApi();
    virtual ~CrateoApi();
    CrateoApi(const CrateoApi&) = delete;
    CrateoApi& operator=(const CrateoApi&) = delete;

    // The server's service types and addresses. GET of the request's URL
    // with "Accept: application/xrds+xml"; a 302 is asked once more at the
    // path "/tavela/crateo" (query kept). A successful answer is kept per
    // URL and user and returned again without an exchange; a failed one is
    // not kept, so the next call asks again.
    std::shared_ptr<DiscoveryResponse> discover(Http::HttpRequest request);

    // One page of a mailbox feed: discovery, then GET of the request's
    // feedUrl on the package-access address. Without a successful discovery
    // (or without an inbox request) the answer carries the discovery's
    // status and message and no data. AppError 22 when the discovery names
    // no package-access service; "failed to parse inbox xml" and the
    // records' errors for a feed that cannot be read.
    std::shared_ptr<InboxResponse> getInbox(Http::HttpRequest request,
                                            const std::shared_ptr<CrateoInboxRequest>& inboxRequest);

    // A transfer token for the URLs: discovery, then a POST of the url-list
    // document to the token service. The empty text when discovery fails or
    // the token answer is not 2xx (the status is logged, the answer's body
    // never used). AppError 22 when the discovery names no token service.
    std::string issueToken(Http::HttpRequest request, const std::vector<std::string>& urls);

    // "sent" for 2, "archived" for 3, "inbox" for anything else; and back:
    // 2 for "sent", 3 for "archived", 1 for anything else.
    static std::string mailboxName(int32_t mailbox);
    static int32_t mailboxFromName(const std::string& name);

    // The services of an XRDS document: "Type" to "URI" of every "Service"
    // of its first XRD, the first entry of a type winning; empty for text
    // that is not XML.
    static ServiceMap parseXrds(const std::string& body);

private:
    std::shared_ptr<DiscoveryResponse> requestDiscovery(Http::HttpRequest request);
    // A copy of the account's request addressed to a URL the server named,
    // with or without the account's credentials (see the file comment).
    Http::HttpRequest requestFor(const Http::HttpRequest& account, const std::string& address) const;

    std::mutex m_lock;  // guards m_discoveries
    std::map<std::string, std::shared_ptr<DiscoveryResponse>> m_discoveries;
    std::shared_ptr<Http::HttpClient> m_client;
};

}  // namespace V2
}  // namespace Crateo
}  // namespace Tavela

TAVELA_CLASS_NAME(Tavela::Crateo::V2::CrateoApi)
