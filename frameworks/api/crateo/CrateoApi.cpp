// Discovery, feeds and tokens over the blocking HTTP client.
#include "CrateoApi.h"

#include <algorithm>

#include "AppError.h"
#include "CrateoXml.h"
#include "CredentialOrigin.h"
#include "HttpConstants.h"
#include "ServiceContainer.h"
#include "StringUtils.h"
#include "tvplatform/tv_log.h"

namespace Tavela {
namespace Crateo {
namespace V2 {

using Http::HttpRequest;
using Http::HttpUrl;

namespace {

constexpr int kCrateoApiInvalidArgument = 22;
constexpr int32_t kFound = 302;
// The status of an exchange the server never answered whole.
constexpr int32_t kNoAnswer = 0;
const std::string kDiscoveryRetryPath = "/tavela/crateo";
const std::string kXrdsMediaType = "application/xrds+xml";
const std::string kUrlListMediaType = "application/vnd.tavela.url-list+xml";

bool succeeded(int32_t status) { return status >= 200 && status <= 299; }

// The status an exchange stands for: an answer cut off on its way (its 2xx
// came before the break) is no answer at all, with the client's error text.
int32_t wholeStatus(int32_t status, const std::string& error) {
    return succeeded(status) && !error.empty() ? kNoAnswer : status;
}

// The address the discovery gave for a service type. A discovery without it
// cannot be used; the error names the missing type.
const std::string& serviceAddress(const ServiceMap& services, const std::string& type) {
    auto found = services.find(type);
    if (found == services.end())
        throw Foundation::AppError(kCrateoApiInvalidArgument, "Discovery names no service of type " + type);
    return found->second;
}

}  // namespace

CrateoApi::CrateoApi() : m_client(Foundation::ServiceLocator::resolveNamed<Http::HttpClient>()) {}

CrateoApi::~CrateoApi() = default;

std::shared_ptr<CrateoApi::DiscoveryResponse> CrateoApi::discover(HttpRequest request) {
    // Keyed by URL and user: two accounts of one server may see different
    // services, and neither may be handed the other's discovery.
    const std::string key = request.url().toString() + '\n' + request.user();
    std::lock_guard<std::mutex> guard(m_lock);
    auto cached = m_discoveries.find(key);
    if (cached != m_discoveries.end()) return cached->second;
    auto response = requestDiscovery(request);
    // Only a success is kept: a server that was down or refused once is
    // asked again next time.
    if (succeeded(response->status)) m_discoveries[key] = response;
    return response;
}

std::shared_ptr<CrateoApi::DiscoveryResponse> CrateoApi::requestDiscovery(HttpRequest request) {
    auto response = std::make_shared<DiscoveryResponse>();
    request.setHeader(Http::Headers::Accept, kXrdsMediaType);
    int32_t status = 0;
    std::string error;
    std::vector<std::string> headerLines;
    std::string body = m_client->getWithHeaders(request, status, error, headerLines);
    if (status == kFound) {
        HttpUrl retry = request.copyUrl();
        retry.setPath(kDiscoveryRetryPath);
        request.setUrl(retry);
        body = m_client->getWithHeaders(request, status, error, headerLines);
    }
    status = wholeStatus(status, error);
    response->status = status;
    response->message = error;
    response->body = body;
    if (succeeded(status)) response->data = std::make_shared<ServiceMap>(parseXrds(body));
    return response;
}

ServiceMap CrateoApi::parseXrds(const std::string& body) {
    ServiceMap services;
    Xml::Document doc = Xml::read(body);
    if (!doc) return services;
    xmlNode* xrd = Xml::firstElement(xmlDocGetRootElement(doc.get()));
    for (xmlNode* e = Xml::firstElement(xrd); e; e = Xml::nextElement(e)) {
        if (!Xml::isElement(e, "Service")) continue;
        xmlNode* type = Xml::child(e, "Type");
        xmlNode* uri = Xml::child(e, "URI");
        if (!type || !uri) continue;
        services.emplace(Xml::text(type), Xml::text(uri));
    }
    return services;
}

HttpRequest CrateoApi::requestFor(const HttpRequest& account, const std::string& address) const {
    const HttpUrl target(address);
    HttpRequest request = account;
    request.setUrl(target);
    if (Http::mayCarryCredentials(account.url(), target)) return request;
    // Not the account's server: the same request, minus every credential.
    HttpRequest bare;
    bare.setUrl(target);
    HttpRequest::HeaderMap headers = account.headers();
    headers.erase(Http::Headers::Authorization);
    headers.erase(Http::Headers::AccessKey);
    bare.setHeaders(headers);
    bare.setVerb(account.verb());
    bare.setTimeoutMs(account.timeoutMs());
    if (account.hasProxy()) bare.setProxy(account.proxy());
    tv_log_msg("CrateoApi - credentials withheld from %s://%s (not the account's server)", target.getScheme().c_str(),
               target.getHost().c_str());
    return bare;
}

std::shared_ptr<CrateoApi::InboxResponse> CrateoApi::getInbox(HttpRequest request,
                                                              const std::shared_ptr<CrateoInboxRequest>& inboxRequest) {
    auto response = std::make_shared<InboxResponse>();
    auto discovery = discover(request);
    if (!succeeded(discovery->status) || !inboxRequest || !discovery->data) {
        response->status = discovery->status;
        response->message = discovery->message;
        response->body = discovery->body;
        return response;
    }
    const std::string& access = serviceAddress(*discovery->data, kPackageAccessServiceType);
    HttpRequest feed = requestFor(request, inboxRequest->feedUrl(access));
    int32_t status = 0;
    std::string error;
    std::vector<std::string> headerLines;
    const std::string body = m_client->getWithHeaders(feed, status, error, headerLines);
    status = wholeStatus(status, error);
    response->status = status;
    response->message = error;
    response->body = body;
    if (succeeded(status)) {
        auto inbox = std::make_shared<CrateoInbox>();
        inbox->parse(body);
        response->data = inbox;
    }
    return response;
}

std::string CrateoApi::issueToken(HttpRequest request, const std::vector<std::string>& urls) {
    auto discovery = discover(request);
    if (!succeeded(discovery->status) || !discovery->data) return std::string();
    HttpRequest token = requestFor(request, serviceAddress(*discovery->data, kIssueTokenServiceType));
    token.setHeader(Http::Headers::Accept, Http::MediaTypes::TextPlain);
    token.setHeader(Http::Headers::ContentType, kUrlListMediaType);
    token.setBody(Xml::urlList(kUrlListNamespace, urls));
    int32_t status = 0;
    std::string error;
    std::string body = m_client->post(token, status, error);
    status = wholeStatus(status, error);
    if (!succeeded(status)) {
        // An error page is no token: the caller gets the empty text, and only
        // the status reaches the log.
        tv_log_err("CrateoApi::issueToken - token request failed, status[%d] err[%s]", status, error.c_str());
        return std::string();
    }
    return body;
}

std::string CrateoApi::mailboxName(int32_t mailbox) {
    if (mailbox == MailboxSent) return "sent";
    if (mailbox == MailboxArchived) return "archived";
    return "inbox";
}

int32_t CrateoApi::mailboxFromName(const std::string& name) {
    if (name == "sent") return MailboxSent;
    if (name == "archived") return MailboxArchived;
    return MailboxInbox;
}

}  // namespace V2
}  // namespace Crateo
}  // namespace Tavela
