// The blocking client's exchange, its process-wide settings and the libcurl
// process guard.
#include "HttpClient.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include <curl/curl.h>

#include "AppError.h"
#include "CertificateCheck.h"
#include "HttpConstants.h"
#include "HttpTrace.h"
#include "ServiceContainer.h"
#include "tvplatform/tv_log.h"

namespace Tavela {
namespace Http {

IHttpSecurityHandler::~IHttpSecurityHandler() = default;
IProxyProvider::~IProxyProvider() = default;

namespace {

std::atomic<bool> g_curlInitialized{false};

// The process-wide values of the blocking client. One lock guards them all,
// so an exchange takes a consistent snapshot of path, proxy and handler.
struct Shared {
    std::mutex lock;
    std::string caPath;
    bool caSearched = false;  // caPath holds the search's answer, found or not
    bool proxyUse = false;
    HttpUrl proxyUrl;
    std::string proxyUser;
    std::string proxyPassword;
    std::shared_ptr<IHttpSecurityHandler> handler;
    std::mutex handleLock;
};

Shared& shared() {
    static Shared* s = new Shared();  // never destroyed: used until the process ends
    return *s;
}

constexpr const char* kStoppedText = "Request cancelled";

// Where an exchange's answer body goes, with the handle that knows its
// stated length, the request's bound and stop check, and what ended it.
struct BodySink {
    CURL* curl;
    std::string* body;
    size_t limit = 0;
    const HttpRequest::StopCheck* stop = nullptr;
    bool tooLarge = false;
    bool stopped = false;
};

size_t receiveBody(char* data, size_t size, size_t count, void* sink) {
    BodySink* to = static_cast<BodySink*>(sink);
    const size_t bytes = size * count;
    // The answer is the server's: a body past the request's bound is not
    // read on into memory.
    if (to->limit > 0 && bytes > to->limit - std::min(to->limit, to->body->size())) {
        to->tooLarge = true;
        return 0;
    }
    detail::appendBody(to->curl, *to->body, data, bytes);
    return bytes;
}

// libcurl calls this also while no data arrives, so a stop reaches an
// exchange with a silent server.
int checkStop(void* sink, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    BodySink* to = static_cast<BodySink*>(sink);
    if (!to->stopped && (*to->stop)()) to->stopped = true;
    return to->stopped ? 1 : 0;
}

}  // namespace

CurlInitializer::CurlInitializer() {
    if (g_curlInitialized.exchange(true)) throw Foundation::AppError(22, "There should be only one curl initializer");
    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) {
        // Only a successful initialisation counts as the one per process.
        g_curlInitialized = false;
        throw Foundation::AppError(0, "Curl failed to initialize");
    }
}

CurlInitializer::~CurlInitializer() { curl_global_cleanup(); }

struct curl_slist* buildHeaderList(const HttpRequest::HeaderMap& headers) {
    struct curl_slist* list = nullptr;
    for (const auto& entry : headers) {
        std::string line = entry.first + ": " + entry.second;
        struct curl_slist* grown = curl_slist_append(list, line.c_str());
        if (!grown) break;
        list = grown;
    }
    return list;
}

HttpClient::HttpClient() {
    // The lookup makes sure the single initializer exists; it stays with
    // the container.
    Foundation::ServiceLocator::resolveNamed<CurlInitializer>();
    setSecurityHandler(Foundation::ServiceLocator::resolveNamed<IHttpSecurityHandler>());
    m_handles = std::make_shared<detail::ConnectionPool>(&shared().handleLock);
}

HttpClient::~HttpClient() = default;

std::string HttpClient::caBundlePath() {
    Shared& s = shared();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.caSearched) {
        s.caPath = detail::findCaBundle();
        s.caSearched = true;
    }
    return s.caPath;
}

void HttpClient::setCaBundlePath(const std::string& path) {
    Shared& s = shared();
    std::lock_guard<std::mutex> guard(s.lock);
    s.caPath = path;
    s.caSearched = !path.empty();
}

void HttpClient::setProxy(bool use, const HttpUrl& url, const std::string& user, const std::string& password) {
    Shared& s = shared();
    std::lock_guard<std::mutex> guard(s.lock);
    s.proxyUse = use;
    s.proxyUrl = url;
    s.proxyUser = user;
    s.proxyPassword = password;
}

HttpUrl HttpClient::proxyUrl() {
    Shared& s = shared();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.proxyUrl;
}

void HttpClient::setSecurityHandler(std::shared_ptr<IHttpSecurityHandler> handler) {
    Shared& s = shared();
    std::lock_guard<std::mutex> guard(s.lock);
    s.handler = std::move(handler);
}

void HttpClient::sharedSettings(ProxySettings& proxy, std::shared_ptr<IHttpSecurityHandler>& handler) {
    Shared& s = shared();
    std::lock_guard<std::mutex> guard(s.lock);
    proxy = ProxySettings();
    if (s.proxyUse && !s.proxyUrl.getHost().empty()) {
        proxy.httpUse = s.proxyUse;
        proxy.httpHost = s.proxyUrl.getHost();
        proxy.httpPort = s.proxyUrl.getPort();
        proxy.httpUser = s.proxyUser;
        proxy.httpPassword = s.proxyPassword;
    }
    handler = s.handler;
}

size_t HttpClient::writeBody(char* data, size_t size, size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

size_t HttpClient::collectHeaderLine(char* data, size_t size, size_t count, void* lines) {
    static_cast<std::vector<std::string>*>(lines)->emplace_back(data, size * count);
    return size * count;
}

std::string HttpClient::get(const HttpRequest& request, int32_t& status, std::string& error) {
    std::vector<std::string> ignored;
    return execute(request, VerbGet, status, error, ignored);
}

std::string HttpClient::getWithHeaders(const HttpRequest& request, int32_t& status, std::string& error,
                                       std::vector<std::string>& headerLines) {
    return execute(request, VerbGet, status, error, headerLines);
}

std::string HttpClient::post(const HttpRequest& request, int32_t& status, std::string& error) {
    std::vector<std::string> ignored;
    return execute(request, VerbPost, status, error, ignored);
}

std::string HttpClient::put(const HttpRequest& request, int32_t& status, std::string& error) {
    std::vector<std::string> ignored;
    return execute(request, VerbPut, status, error, ignored);
}

void HttpClient::unsupportedRequest(const HttpRequest&, int32_t& status, std::string& error) {
    status = 500;
    error = "Not yet implemented";
}

std::string HttpClient::execute(const HttpRequest& request, int32_t verb, int32_t& status, std::string& error,
                                std::vector<std::string>& headerLines) {
    status = 0;
    headerLines.clear();
    std::string body;

    // A fresh handle over the connections kept from earlier calls.
    detail::BorrowedHandle borrowed(*m_handles);
    CURL* curl = borrowed.get();
    if (!curl) {
        error = "Internal Error. Could not initialize curl.";
        return std::string();
    }

    // One consistent view of the process-wide values for the whole call.
    std::string caPath = caBundlePath();
    ProxySettings proxy;
    std::shared_ptr<IHttpSecurityHandler> handler;
    {
        Shared& s = shared();
        std::lock_guard<std::mutex> guard(s.lock);
        if (s.proxyUse && !s.proxyUrl.getHost().empty()) {
            proxy.httpUse = s.proxyUse;
            proxy.httpHost = s.proxyUrl.getHost();
            proxy.httpPort = s.proxyUrl.getPort();
            proxy.httpUser = s.proxyUser;
            proxy.httpPassword = s.proxyPassword;
        }
        handler = s.handler;
    }
    if (request.hasProxy()) proxy = request.proxy();

    const std::string url = request.url().toString();
    const std::string host = request.url().getHost();
    const std::string verbText = verbName(verb).empty() ? Verbs::GET : verbName(verb);
    const std::string requestBody = request.bodyText();
    const bool sendsBody = verb == VerbPost || verb == VerbPut || verb == VerbRevert;
    const bool trace = detail::traceWanted();

    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        body.clear();
        error.clear();
        headerLines.clear();
        // Each attempt starts on a handle of its own.
        if (attempt > 0 && !(curl = borrowed.renew())) {
            status = 0;
            error = "Internal Error. Could not initialize curl.";
            break;
        }
        // Connections kept under an acceptance that has changed since are
        // not used: the handle may come over a fresh share.
        detail::CertificateCheck certificate;
        if (handler) certificate.accepted = handler->acceptedCertificate(host);
        if (!(curl = borrowed.useFor(host, certificate.accepted))) {
            status = 0;
            error = "Internal Error. Could not initialize curl.";
            break;
        }
        std::string traceText;
        if (trace) traceText = "curl -i -X " + verbText + " ";
        HttpRequest::HeaderMap headers = request.headers();

        curl_easy_setopt(curl, CURLOPT_SSLVERSION, 0L);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        if (!request.user().empty() && !request.password().empty()) {
            std::string credentials = request.user() + ":" + request.password();
            curl_easy_setopt(curl, CURLOPT_USERPWD, credentials.c_str());
        }
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &HttpClient::collectHeaderLine);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &headerLines);

        if (verb == VerbPost) curl_easy_setopt(curl, CURLOPT_POST, 1L);
        if (verb == VerbPut || verb == VerbRevert) curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, verbText.c_str());
        if (verb == VerbDelete) curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "DELETE");
        if (sendsBody) {
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, requestBody.c_str());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(requestBody.size()));
            if (trace) traceText += "-d '" + detail::maskSecrets(requestBody) + "' ";
        }

        if (!caPath.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, caPath.c_str());
        if (handler && handler->skipVerification(host)) {
            curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
            curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
            if (trace) traceText += "-k ";
        }
        detail::installCertificateCheck(curl, &certificate);

        BodySink sink{curl, &body};
        sink.limit = request.bodyLimit();
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &receiveBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
        // A stated length over the bound is refused before the body is read.
        if (sink.limit > 0) curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(sink.limit));
        if (request.stopCheck()) {
            sink.stop = &request.stopCheck();
            curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
            curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &checkStop);
            curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &sink);
        }
        // Milliseconds as milliseconds: a short time-out must not round down
        // to 0, which libcurl reads as "never".
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(m_timeoutMs));
        struct curl_slist* headerList = buildHeaderList(headers);
        if (headerList) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerList);

        detail::applyProxy(curl, proxy);

        if (trace) {
            for (const auto& h : headers) traceText += detail::traceHeader(h.first, h.second) + " ";
            traceText += detail::maskUrl(url);
            tv_log_dbg("HttpClient thread[%llu] request[%s]", detail::threadId(), traceText.c_str());
        }

        CURLcode rc = curl_easy_perform(curl);
        long code = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        status = static_cast<int32_t>(code);

        bool again = false;
        if (sink.limit > 0 && rc == CURLE_FILESIZE_EXCEEDED) sink.tooLarge = true;
        if (sink.tooLarge || sink.stopped) {
            // Nothing of a cut answer is handed on, and its status is no
            // answer of the server's.
            status = 0;
            body.clear();
            error =
                sink.stopped ? std::string(kStoppedText) : kBodyTooLargeText + std::to_string(sink.limit) + " bytes";
        } else if (rc != CURLE_OK) {
            error = detail::curlErrorText(rc);
            // After the accepted certificate let the chain through, a failure
            // is the host name's: no question can mend that.
            if (rc == CURLE_PEER_FAILED_VERIFICATION && handler && !certificate.passedByAcceptance)
                again = handler->confirmPresentedCertificate(host, error, true, certificate.presented);
        }
        if (trace)
            tv_log_dbg("HttpClient response thread[%llu] code[%ld] err[%s] data[%s]", detail::threadId(), code,
                       error.c_str(), detail::maskSecrets(body).c_str());
        curl_slist_free_all(headerList);
        if (!again) break;
    }
    return body;
}

}  // namespace Http
}  // namespace Tavela
