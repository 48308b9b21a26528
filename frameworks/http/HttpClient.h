// The blocking HTTP client: one exchange per call on the calling thread over
// libcurl's easy interface, answering body, status, error text and the raw
// header lines. The CA bundle path, the proxy and the security handler are
// process-wide and shared by every instance. Each instance (and its copies)
// keeps its connections open between calls; every exchange runs on a fresh
// easy handle over them, so calls from several threads at once are fine.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "HttpConnections.h"
#include "HttpRequest.h"
#include "HttpSecurity.h"
#include "HttpUrl.h"
#include "TypeName.h"

namespace Tavela {
namespace Http {

class HttpClient {
public:
    // Needs a CurlInitializer and an IHttpSecurityHandler in the service
    // container; the handler becomes the process-wide one.
    HttpClient();
    virtual ~HttpClient();

    // Runs the request with the verb code. Transport failures never throw:
    // the status stays 0 and the error text is "(CURLCode: N) ...". At most
    // three attempts are made when the handler accepts a certificate.
    std::string execute(const HttpRequest& request, int32_t verb, int32_t& status, std::string& error,
                        std::vector<std::string>& headerLines);
    std::string get(const HttpRequest& request, int32_t& status, std::string& error);
    std::string getWithHeaders(const HttpRequest& request, int32_t& status, std::string& error,
                               std::vector<std::string>& headerLines);
    std::string post(const HttpRequest& request, int32_t& status, std::string& error);
    std::string put(const HttpRequest& request, int32_t& status, std::string& error);
    // GET into a file created beside targetPath and renamed onto it only when
    // a 2xx answer arrived whole: true exactly then. Any other status, a
    // transport failure (also one after the status came: the status is then
    // the server's, the error text libcurl's), or a cancel (progress
    // answering false: status 0, "Download cancelled") removes that file,
    // leaves an existing target untouched and answers false. progress gets
    // the bytes written and the announced size (-1 when none).
    bool download(const HttpRequest& request, const std::string& targetPath, int32_t& status, std::string& error,
                  const std::function<bool(int64_t received, int64_t total)>& progress = {});
    // Sends nothing: 500 "Not yet implemented".
    void unsupportedRequest(const HttpRequest& request, int32_t& status, std::string& error);

    // Milliseconds, passed to libcurl as milliseconds.
    int32_t timeoutMs() const { return m_timeoutMs; }
    void setTimeoutMs(int32_t ms) { m_timeoutMs = ms; }

    // The CA bundle: the path set, or else the answer of the search for
    // "curl-ca-bundle.crt", made once (also when it found nothing: "" then
    // means libcurl's own default). Setting "" searches again.
    static std::string caBundlePath();
    static void setCaBundlePath(const std::string& path);
    static void setProxy(bool use, const HttpUrl& proxyUrl, const std::string& user, const std::string& password);
    static HttpUrl proxyUrl();
    static void setSecurityHandler(std::shared_ptr<IHttpSecurityHandler> handler);
    // One consistent view of the process-wide proxy (empty unless in use)
    // and security handler, for exchanges made outside execute.
    static void sharedSettings(ProxySettings& proxy, std::shared_ptr<IHttpSecurityHandler>& handler);

    // libcurl callbacks.
    static size_t writeBody(char* data, size_t size, size_t count, void* body);
    static size_t collectHeaderLine(char* data, size_t size, size_t count, void* lines);

    // The attempts one execute makes at most.
    static constexpr int kMaxAttempts = 3;

private:
    int32_t m_timeoutMs = 60000;
    std::shared_ptr<detail::ConnectionPool> m_handles;
};

// One header line per entry: "name: value"; null for an empty map.
struct curl_slist* buildHeaderList(const HttpRequest::HeaderMap& headers);

}  // namespace Http
}  // namespace Tavela

TAVELA_CLASS_NAME(Tavela::Http::HttpClient)
