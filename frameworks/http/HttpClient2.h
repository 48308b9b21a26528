// The HTTP client of the Node and Files clients: a synchronous execute on
// the calling thread that repeats an exchange (three attempts in all) when
// the user accepts an untrusted certificate and answers a complete response
// with the header map; the proxy comes from the proxy provider at every
// request. Connections stay open between requests (kept by the client; every
// exchange runs on a fresh easy handle over them), so execute may be called
// from several threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
// The client itself no longer needs these four; many sources that include
// this header take them from here, so they stay until those include what
// they use.
#include <condition_variable>
#include <thread>
#include <vector>

#include "Promise.h"

#include <curl/curl.h>

#include "CertificateCheck.h"
#include "HttpConnections.h"
#include "HttpConstants.h"
#include "HttpJsonResponse.h"
#include "HttpRequest.h"
#include "HttpResponse.h"
#include "HttpSecurity.h"
#include "TypeName.h"

namespace Tavela {
namespace Http {

class HttpClient2 {
public:
    // One exchange in flight.
    struct Task {
        // With a pool, the task's easy handle runs over the connections the
        // pool keeps, and those stay open for later exchanges.
        Task(const HttpRequest& req, int attemptIndex, int32_t id, detail::ConnectionPool* pool = nullptr);
        ~Task();
        Task(const Task&) = delete;
        Task& operator=(const Task&) = delete;

        const HttpRequest& request;
        HttpResponseBase response;
        CURL* curl = nullptr;
        struct curl_slist* headerList = nullptr;
        std::string trace;
        std::ostringstream errors;
        bool useProxy = false;
        CURLcode result = CURLE_OK;
        int attempt = 0;
        std::string errorDescription;
        int32_t taskId = 0;
        std::string headerLine;   // the header line being received
        std::string requestBody;  // the bytes libcurl sends, alive for the exchange
        detail::ConnectionPool* pool = nullptr;
        std::unique_ptr<detail::BorrowedHandle> connections;  // with a pool: owns curl
        detail::CertificateCheck certificate;                 // what the server showed
        bool tooLarge = false;                                // the body passed the request's bound
    };

    // Needs an IHttpSecurityHandler and an IProxyProvider in the service
    // container.
    HttpClient2();
    virtual ~HttpClient2();
    HttpClient2(const HttpClient2&) = delete;
    HttpClient2& operator=(const HttpClient2&) = delete;

    // Runs the request on the calling thread. Transport failures are in the
    // answer (status 0, "(CURLCode: N) ..."); a body past the request's bound
    // gives status 0, no body and the bound's error text (see
    // HttpRequest::setBodyLimit); "Max retry count reached" after
    // three accepted certificate prompts. AppError 0 "Could not initialize
    // curl." when no easy handle can be made.
    HttpResponseBase execute(const HttpRequest& request);

    // The most bytes of a JSON answer read when the request sets no bound of
    // its own: a listing or record is far smaller, and the server's answer
    // is not read on into memory past it.
    static constexpr size_t kMaxJsonBody = 64 * 1024 * 1024;

    // execute, then the body read as T (may throw the typed parse's errors).
    // An answer past the request's bound (kMaxJsonBody without one) is no
    // answer: status 0 and the bound's error text.
    template <class T>
    HttpJsonResponse<T> executeJson(const HttpRequest& request) {
        if (request.bodyLimit() == 0) {
            HttpRequest bounded = request;
            bounded.setBodyLimit(kMaxJsonBody);
            HttpJsonResponse<T> typed(execute(bounded));
            typed.parse();
            return typed;
        }
        HttpJsonResponse<T> typed(execute(request));
        typed.parse();
        return typed;
    }

    // The request with its verb set to GET, POST, PUT or DELETE, then executeJson.
    // The caller's request is not changed.
    template <class T>
    HttpJsonResponse<T> getJson(HttpRequest request) {
        request.setVerb(VerbGet);
        return executeJson<T>(request);
    }
    template <class T>
    HttpJsonResponse<T> postJson(HttpRequest request) {
        request.setVerb(VerbPost);
        return executeJson<T>(request);
    }
    HttpJsonResponse<Empty> putJson(HttpRequest request) {
        request.setVerb(VerbPut);
        return executeJson<Empty>(request);
    }
    HttpJsonResponse<Empty> deleteJson(HttpRequest request) {
        request.setVerb(VerbDelete);
        return executeJson<Empty>(request);
    }

    // The attempts one execute makes at most.
    static constexpr int kMaxAttempts = 3;

    // The client's time-out for requests that carry none, in milliseconds.
    int32_t timeoutMs() const { return m_timeoutMs; }
    void setTimeoutMs(int32_t ms) { m_timeoutMs = ms; }

    // The CA bundle this client's requests trust, used instead of the search
    // for "curl-ca-bundle.crt" beside the program; "" goes back to the search.
    // The search runs once and its answer is kept, also when it found nothing
    // (libcurl's own default applies then).
    void setCaBundlePath(const std::string& path);

protected:
    void setupTransfer(Task& task);
    void prepareTransfer(Task& task);
    void onTransferDone(Task& task);
    bool shouldRetry(Task& task);
    std::string caBundlePath();

private:
    static size_t writeBody(char* data, size_t size, size_t count, void* task);
    static size_t receiveHeader(char* data, size_t size, size_t count, void* task);

    std::shared_ptr<IHttpSecurityHandler> m_securityHandler;
    std::shared_ptr<IProxyProvider> m_proxyProvider;
    std::mutex m_lock;  // guards the CA bundle's path
    int32_t m_timeoutMs = 60000;
    std::string m_caPath;
    bool m_caKnown = false;  // m_caPath is set or the search's answer
    detail::ConnectionPool m_handles;
};

}  // namespace Http
}  // namespace Tavela

TAVELA_CLASS_NAME(Tavela::Http::HttpClient2)
