// The client's synchronous execute with its certificate retries and the
// header map.
#include "HttpClient2.h"

#include <algorithm>

#include <atomic>
#include <cctype>

#include "AppError.h"
#include "HttpClient.h"
#include "HttpConstants.h"
#include "HttpTrace.h"
#include "ServiceContainer.h"
#include "tvplatform/tv_log.h"

namespace Tavela {
namespace Http {

namespace {
std::atomic<int32_t> g_nextTaskId{1};

std::string trimmed(const std::string& text) {
    size_t first = 0, last = text.size();
    while (first < last && std::isspace(static_cast<unsigned char>(text[first]))) ++first;
    while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1]))) --last;
    return text.substr(first, last - first);
}
}  // namespace

HttpClient2::Task::Task(const HttpRequest& req, int attemptIndex, int32_t id, detail::ConnectionPool* handles)
    : request(req), response(req), attempt(attemptIndex), taskId(id), pool(handles) {}

HttpClient2::Task::~Task() {
    if (headerList) curl_slist_free_all(headerList);
    // A handle over the pool's connections goes with them.
    if (curl && !connections) curl_easy_cleanup(curl);
}

HttpClient2::HttpClient2() {
    m_securityHandler = Foundation::ServiceLocator::resolveNamed<IHttpSecurityHandler>();
    m_proxyProvider = Foundation::ServiceLocator::resolveNamed<IProxyProvider>();
}

HttpClient2::~HttpClient2() = default;

std::string HttpClient2::caBundlePath() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_caKnown) {
        m_caPath = detail::findCaBundle();
        m_caKnown = true;
    }
    return m_caPath;
}

void HttpClient2::setCaBundlePath(const std::string& path) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_caPath = path;
    m_caKnown = !path.empty();
}

size_t HttpClient2::writeBody(char* data, size_t size, size_t count, void* taskPtr) {
    Task* task = static_cast<Task*>(taskPtr);
    const size_t bytes = size * count;
    // The answer is the server's: a body past the request's bound is not
    // read on into memory.
    const size_t limit = task->request.bodyLimit();
    if (limit > 0 && bytes > limit - std::min(limit, task->response.body.size())) {
        task->tooLarge = true;
        return 0;
    }
    detail::appendBody(task->curl, task->response.body, data, bytes);
    return bytes;
}

size_t HttpClient2::receiveHeader(char* data, size_t size, size_t count, void* taskPtr) {
    Task* task = static_cast<Task*>(taskPtr);
    size_t n = size * count;
    task->headerLine.assign(data, n);
    // Only a line that starts with "HTTP/" is a status line; a header whose
    // value mentions it is a header like any other.
    if (task->headerLine.compare(0, 5, "HTTP/") == 0) return n;
    std::string line = trimmed(task->headerLine);
    if (line.empty()) return n;
    size_t colon = line.find(':');
    if (colon == std::string::npos) return n;
    task->response.headers[line.substr(0, colon)] = trimmed(line.substr(colon + 1));
    return n;
}

void HttpClient2::setupTransfer(Task& task) {
    // A fresh handle, over the connections this client keeps when the task
    // has its pool.
    if (task.pool) {
        task.connections.reset(new detail::BorrowedHandle(*task.pool));
        // Connections kept under an acceptance that has changed since are
        // not used.
        const std::string host = task.request.url().getHost();
        if (m_securityHandler) task.certificate.accepted = m_securityHandler->acceptedCertificate(host);
        task.curl = task.connections->useFor(host, task.certificate.accepted);
    } else {
        task.curl = curl_easy_init();
    }
    if (!task.curl) throw Foundation::AppError(0, "Could not initialize curl.");
}

void HttpClient2::prepareTransfer(Task& task) {
    const HttpRequest& request = task.request;
    CURL* curl = task.curl;
    const bool trace = detail::traceWanted();
    const int32_t verb = request.verb();
    const std::string verbText = verbName(verb).empty() ? Verbs::GET : verbName(verb);

    if (trace) task.trace = "curl -i -X " + verbText;
    curl_easy_setopt(curl, CURLOPT_URL, request.url().toString().c_str());
    task.requestBody = request.bodyText();
    if (verb == VerbPost) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, task.requestBody.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(task.requestBody.size()));
    } else if (verb == VerbPut) {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PUT");
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, task.requestBody.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(task.requestBody.size()));
    } else if (verb == VerbDelete) {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "DELETE");
    } else {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, verbText.c_str());
    }
    if (trace && (verb == VerbPost || verb == VerbPut))
        task.trace += " -d '" + detail::maskSecrets(task.requestBody) + "'";
    // Milliseconds as milliseconds: below a second must not become "never".
    int32_t timeout = request.timeoutMs() != 0 ? request.timeoutMs() : m_timeoutMs;
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);

    task.headerList = buildHeaderList(request.headers());
    if (trace)
        for (const auto& h : request.headers()) task.trace += " " + detail::traceHeader(h.first, h.second);
    if (task.headerList) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, task.headerList);
    if (!request.user().empty() && !request.password().empty()) {
        std::string credentials = request.user() + ":" + request.password();
        curl_easy_setopt(curl, CURLOPT_USERPWD, credentials.c_str());
    }

    curl_easy_setopt(curl, CURLOPT_SSLVERSION, 0L);
    std::string caPath = caBundlePath();
    if (!caPath.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, caPath.c_str());
    if (m_securityHandler && m_securityHandler->skipVerification(request.url().getHost())) {
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
        if (trace) task.trace += " -k";
    }
    if (m_securityHandler && !task.pool)
        task.certificate.accepted = m_securityHandler->acceptedCertificate(request.url().getHost());
    detail::installCertificateCheck(curl, &task.certificate);

    ProxySettings proxy;
    if (m_proxyProvider) proxy = m_proxyProvider->getProxySettings();
    if (request.hasProxy()) proxy = request.proxy();
    task.useProxy = detail::applyProxy(curl, proxy);

    if (trace) task.trace += " " + detail::maskUrl(request.url().toString());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &HttpClient2::writeBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &task);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &HttpClient2::receiveHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &task);
}

void HttpClient2::onTransferDone(Task& task) {
    long code = 0;
    curl_easy_getinfo(task.curl, CURLINFO_RESPONSE_CODE, &code);
    task.response.status = static_cast<int32_t>(code);
    if (task.result != CURLE_OK) {
        task.errorDescription = curl_easy_strerror(task.result);
        task.errors << task.errorDescription;
    }
    if (detail::traceWanted())
        tv_log_dbg("HttpClient taskid[%d] thread[%llu] code[%ld] err[%s] data[%s]", task.taskId, detail::threadId(),
                   code, task.errors.str().c_str(), detail::maskSecrets(task.response.body).c_str());
}

bool HttpClient2::shouldRetry(Task& task) {
    if (task.result == CURLE_OK) return false;
    std::string text = detail::curlErrorText(task.result);
    task.response.errorMessage += text;
    // A failure after the accepted certificate let the chain through is the
    // host name's: no question can mend that.
    if (task.result == CURLE_PEER_FAILED_VERIFICATION && m_securityHandler && !task.certificate.passedByAcceptance)
        return m_securityHandler->confirmPresentedCertificate(task.request.url().getHost(), text, true,
                                                              task.certificate.presented);
    return false;
}

HttpResponseBase HttpClient2::execute(const HttpRequest& request) {
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        Task task(request, attempt, g_nextTaskId.fetch_add(1), &m_handles);
        setupTransfer(task);
        prepareTransfer(task);
        if (detail::traceWanted())
            tv_log_dbg("HttpClient thread[%llu] request[%s]", detail::threadId(), task.trace.c_str());
        task.result = curl_easy_perform(task.curl);
        onTransferDone(task);
        if (task.tooLarge) {
            // Nothing of a cut answer is handed on, and its status is no
            // answer of the server's.
            task.response.status = 0;
            task.response.body.clear();
            task.response.errorMessage = kBodyTooLargeText + std::to_string(request.bodyLimit()) + " bytes";
            return std::move(task.response);
        }
        if (!shouldRetry(task)) return std::move(task.response);
    }
    HttpResponseBase exhausted(request);
    exhausted.errorMessage = "Max retry count reached";
    return exhausted;
}

}  // namespace Http
}  // namespace Tavela
