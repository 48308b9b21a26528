// The blocking client's download: one GET streamed into a temporary file
// beside the target, which takes the target's place only after a whole 2xx
// answer, so a failed, refused or cancelled download never leaves a partial
// file where the caller expects the real one.
#include "HttpClient.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "CertificateCheck.h"
#include "HttpTrace.h"
#include "tvplatform/tv_log.h"

namespace Tavela {
namespace Http {

namespace {

constexpr const char* kCancelledText = "Download cancelled";

// What the libcurl callbacks share during one attempt.
struct DownloadState {
    CURL* curl = nullptr;
    int fd = -1;
    int64_t received = 0;
    bool cancelled = false;
    bool writeFailed = false;
    const std::function<bool(int64_t, int64_t)>* progress = nullptr;
};

bool isSuccess(long code) { return code >= 200 && code <= 299; }

int64_t announcedSize(CURL* curl) {
    curl_off_t length = -1;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0) return -1;
    return static_cast<int64_t>(length);
}

// Asks the caller whether to go on; remembers a refusal. The size is the
// file's only once a 2xx status is in (an error answer's length is not).
bool goOn(DownloadState& st) {
    if (st.cancelled) return false;
    if (!*st.progress) return true;
    long code = 0;
    curl_easy_getinfo(st.curl, CURLINFO_RESPONSE_CODE, &code);
    const int64_t total = isSuccess(code) ? announcedSize(st.curl) : -1;
    if (!(*st.progress)(st.received, total)) st.cancelled = true;
    return !st.cancelled;
}

size_t writeToFile(char* data, size_t size, size_t count, void* user) {
    auto& st = *static_cast<DownloadState*>(user);
    const size_t bytes = size * count;
    long code = 0;
    curl_easy_getinfo(st.curl, CURLINFO_RESPONSE_CODE, &code);
    // The body of an error answer is not the file: it is dropped.
    if (!isSuccess(code)) return bytes;
    size_t done = 0;
    while (done < bytes) {
        ssize_t n = ::write(st.fd, data + done, bytes - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            st.writeFailed = true;
            return 0;  // libcurl stops with a write error
        }
        done += static_cast<size_t>(n);
    }
    st.received += static_cast<int64_t>(bytes);
    return goOn(st) ? bytes : 0;
}

// libcurl also calls this while no data arrives (about once a second), so a
// cancel reaches a stalled download.
int checkCancel(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& st = *static_cast<DownloadState*>(user);
    return goOn(st) ? 0 : 1;
}

// "dir/.name.XXXXXX": same folder as the target, so the final rename stays
// on one file system; created exclusively, readable by the user only.
int createTemporary(const std::string& target, std::string& tempPath) {
    const size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string pattern = dir + "." + name + ".XXXXXX";
    int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0) tempPath = pattern;
    return fd;
}

}  // namespace

bool HttpClient::download(const HttpRequest& request, const std::string& targetPath, int32_t& status,
                          std::string& error, const std::function<bool(int64_t, int64_t)>& progress) {
    status = 0;
    error.clear();
    if (targetPath.empty() || targetPath.back() == '/') {
        error = "Invalid download target";
        return false;
    }
    std::string tempPath;
    DownloadState st;
    st.progress = &progress;
    st.fd = createTemporary(targetPath, tempPath);
    if (st.fd < 0) {
        error = std::string("Cannot create download file: ") + std::strerror(errno);
        return false;
    }
    st.curl = curl_easy_init();
    if (!st.curl) {
        ::close(st.fd);
        ::unlink(tempPath.c_str());
        error = "Internal Error. Could not initialize curl.";
        return false;
    }

    const std::string caPath = caBundlePath();
    ProxySettings proxy;
    std::shared_ptr<IHttpSecurityHandler> handler;
    sharedSettings(proxy, handler);
    if (request.hasProxy()) proxy = request.proxy();
    const std::string url = request.url().toString();
    const std::string host = request.url().getHost();
    const std::string credentials = request.user() + ":" + request.password();
    struct curl_slist* headerList = buildHeaderList(request.headers());

    CURLcode rc = CURLE_OK;
    long code = 0;
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        // A repeated attempt starts the file again.
        if (::ftruncate(st.fd, 0) != 0 || ::lseek(st.fd, 0, SEEK_SET) != 0) {
            st.writeFailed = true;
            break;
        }
        st.received = 0;
        // Each attempt starts on a handle of its own: nothing of an earlier
        // answer stays behind in it.
        if (attempt > 0) {
            curl_easy_cleanup(st.curl);
            st.curl = curl_easy_init();
            if (!st.curl) {
                rc = CURLE_FAILED_INIT;
                code = 0;
                break;
            }
        }
        curl_easy_setopt(st.curl, CURLOPT_SSLVERSION, 0L);
        curl_easy_setopt(st.curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(st.curl, CURLOPT_URL, url.c_str());
        if (!request.user().empty() && !request.password().empty())
            curl_easy_setopt(st.curl, CURLOPT_USERPWD, credentials.c_str());
        if (headerList) curl_easy_setopt(st.curl, CURLOPT_HTTPHEADER, headerList);
        if (!caPath.empty()) curl_easy_setopt(st.curl, CURLOPT_CAINFO, caPath.c_str());
        if (handler && handler->skipVerification(host)) {
            curl_easy_setopt(st.curl, CURLOPT_SSL_VERIFYPEER, 0L);
            curl_easy_setopt(st.curl, CURLOPT_SSL_VERIFYHOST, 0L);
        }
        detail::CertificateCheck certificate;
        if (handler) certificate.accepted = handler->acceptedCertificate(host);
        detail::installCertificateCheck(st.curl, &certificate);
        detail::applyProxy(st.curl, proxy);
        curl_easy_setopt(st.curl, CURLOPT_WRITEFUNCTION, &writeToFile);
        curl_easy_setopt(st.curl, CURLOPT_WRITEDATA, &st);
        curl_easy_setopt(st.curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(st.curl, CURLOPT_XFERINFOFUNCTION, &checkCancel);
        curl_easy_setopt(st.curl, CURLOPT_XFERINFODATA, &st);
        // A large file may take far longer than one exchange's time-out:
        // the time-out bounds connecting and any stretch without data.
        curl_easy_setopt(st.curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_timeoutMs));
        curl_easy_setopt(st.curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(st.curl, CURLOPT_LOW_SPEED_TIME,
                         static_cast<long>(m_timeoutMs / 1000 > 0 ? m_timeoutMs / 1000 : 1));

        rc = curl_easy_perform(st.curl);
        code = 0;
        curl_easy_getinfo(st.curl, CURLINFO_RESPONSE_CODE, &code);
        if (rc == CURLE_PEER_FAILED_VERIFICATION && handler && !st.cancelled && !certificate.passedByAcceptance &&
            handler->confirmPresentedCertificate(host, detail::curlErrorText(rc), true, certificate.presented))
            continue;
        break;
    }
    curl_slist_free_all(headerList);
    curl_easy_cleanup(st.curl);

    bool keep = false;
    if (st.cancelled) {
        error = kCancelledText;
    } else if (st.writeFailed) {
        error = std::string("Cannot write download file: ") + std::strerror(errno);
    } else if (rc != CURLE_OK) {
        status = static_cast<int32_t>(code);
        error = detail::curlErrorText(rc);
    } else {
        status = static_cast<int32_t>(code);
        keep = isSuccess(code);
    }
    if (keep && ::fsync(st.fd) != 0) {
        keep = false;
        error = std::string("Cannot write download file: ") + std::strerror(errno);
    }
    ::close(st.fd);
    if (keep && ::rename(tempPath.c_str(), targetPath.c_str()) != 0) {
        keep = false;
        error = std::string("Cannot move download into place: ") + std::strerror(errno);
    }
    if (!keep) ::unlink(tempPath.c_str());
    if (detail::traceWanted())
        tv_log_dbg("HttpClient download thread[%llu] code[%d] received[%lld] err[%s]", detail::threadId(), status,
                   static_cast<long long>(st.received), error.c_str());
    return keep;
}

}  // namespace Http
}  // namespace Tavela
