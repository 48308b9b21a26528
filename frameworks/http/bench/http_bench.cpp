// Throughput of the two HTTP clients against a loopback keep-alive server,
// plain and TLS, beside libcurl reusing one easy handle (one connection) in
// the same run (keeping the body in a string sized once, as a caller that
// uses the answer must).
// The server lives in this program: a thread per connection,
// HTTP/1.1 with keep-alive, a fixed answer of the chosen size; for TLS it
// uses a self-signed certificate made by the openssl tool at start-up, which
// every client verifies (the reference through CURLOPT_CAINFO, the blocking
// client through setCaBundlePath, the queued client through its CA bundle
// search: the certificate is copied beside this program for the run).
//
//   http_bench [seconds-per-figure]     (default 0.5)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <time.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>

#include "HttpClient.h"
#include "HttpClient2.h"
#include "PairedBench.h"
#include "ServiceContainer.h"
#include "tvplatform/tv_progdir.h"

using namespace Tavela::Http;
using Clock = std::chrono::steady_clock;

namespace {

// ---- the loopback keep-alive server ----

class LoopbackServer {
public:
    LoopbackServer(SSL_CTX* tls) : m_tls(tls) {
        m_listen = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(m_listen, 64) != 0) {
            perror("listen");
            std::exit(1);
        }
        socklen_t len = sizeof addr;
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        m_acceptor = std::thread([this] { acceptLoop(); });
    }
    ~LoopbackServer() {
        m_stop = true;
        shutdown(m_listen, SHUT_RDWR);
        close(m_listen);
        m_acceptor.join();
        std::lock_guard<std::mutex> g(m_lock);
        for (int fd : m_open) shutdown(fd, SHUT_RDWR);
        for (auto& t : m_workers) t.join();
    }
    int port() const { return m_port; }
    void setBodySize(size_t n) {
        std::lock_guard<std::mutex> g(m_lock);
        m_body.assign(n, 'x');
    }
    int connections() const { return m_connections.load(); }

private:
    void acceptLoop() {
        while (!m_stop) {
            int fd = accept(m_listen, nullptr, nullptr);
            if (fd < 0) {
                if (m_stop) return;
                continue;
            }
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            ++m_connections;
            std::lock_guard<std::mutex> g(m_lock);
            m_open.push_back(fd);
            m_workers.emplace_back([this, fd] { serve(fd); });
        }
    }

    void serve(int fd) {
        SSL* ssl = nullptr;
        if (m_tls) {
            ssl = SSL_new(m_tls);
            SSL_set_fd(ssl, fd);
            if (SSL_accept(ssl) <= 0) {
                SSL_free(ssl);
                close(fd);
                return;
            }
        }
        auto readSome = [&](char* buf, int n) -> int { return ssl ? SSL_read(ssl, buf, n) : (int)read(fd, buf, n); };
        auto writeAll = [&](const std::string& text) -> bool {
            size_t done = 0;
            while (done < text.size()) {
                int n = ssl ? SSL_write(ssl, text.data() + done, (int)(text.size() - done))
                            : (int)write(fd, text.data() + done, text.size() - done);
                if (n <= 0) return false;
                done += (size_t)n;
            }
            return true;
        };
        std::string pending;
        char buf[16384];
        for (;;) {
            size_t end;
            while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
                int n = readSome(buf, sizeof buf);
                if (n <= 0) goto done;
                pending.append(buf, (size_t)n);
            }
            // The benchmark sends no bodies; a Content-Length is skipped all the same.
            size_t length = 0;
            size_t at = pending.find("Content-Length:");
            if (at != std::string::npos && at < end) length = std::strtoul(pending.c_str() + at + 15, nullptr, 10);
            while (pending.size() < end + 4 + length) {
                int n = readSome(buf, sizeof buf);
                if (n <= 0) goto done;
                pending.append(buf, (size_t)n);
            }
            pending.erase(0, end + 4 + length);
            std::string body;
            {
                std::lock_guard<std::mutex> g(m_lock);
                body = m_body;
            }
            std::string answer =
                "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\n\r\n" + body;
            if (!writeAll(answer)) break;
        }
    done:
        if (ssl) {
            SSL_shutdown(ssl);
            SSL_free(ssl);
        }
        close(fd);
    }

    SSL_CTX* m_tls;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::thread m_acceptor;
    std::mutex m_lock;
    std::vector<int> m_open;
    std::vector<std::thread> m_workers;
    std::string m_body;
};

// ---- the clients' services ----

// Verifies every certificate and accepts no untrusted one.
class VerifyingHandler : public IHttpSecurityHandler {
public:
    bool isTrusted(const std::string&) override { return false; }
    bool skipVerification(const std::string&) override { return false; }
    bool confirmCertificate(const std::string&, const std::string&, bool) override { return false; }
    void removeTrust(const std::string&) override {}
    void setHostProfile(const std::string&, int) override {}
};

class NoProxy : public IProxyProvider {
public:
    ProxySettings getProxySettings() override { return ProxySettings(); }
};

void registerServices() {
    using Tavela::Foundation::ServiceLocator;
    ServiceLocator::registerFactory<CurlInitializer>(
        false, [](const std::string&) { return std::make_shared<CurlInitializer>(); });
    ServiceLocator::resolveNamed<CurlInitializer>();
    ServiceLocator::registerInstance<IHttpSecurityHandler>(std::make_shared<VerifyingHandler>());
    ServiceLocator::registerInstance<IProxyProvider>(std::make_shared<NoProxy>());
}

// ---- measuring ----

using benchsupport::compare;
using benchsupport::Figures;
using benchsupport::g_seconds;

// The reference's body: kept in a string sized once from the stated length,
// as a careful caller of libcurl would.
struct Kept {
    CURL* curl;
    std::string body;
};

size_t keep(char* data, size_t size, size_t count, void* kept) {
    Kept* k = static_cast<Kept*>(kept);
    if (k->body.empty()) {
        curl_off_t stated = -1;
        if (curl_easy_getinfo(k->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &stated) == CURLE_OK && stated > 0)
            k->body.reserve(static_cast<size_t>(stated));
    }
    k->body.append(data, size * count);
    return size * count;
}

std::string makeCertificate(std::string& folder) {
    char dir[] = "/tmp/http_bench_XXXXXX";
    if (!mkdtemp(dir)) return std::string();
    folder = dir;
    std::string cmd =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost -addext "
        "subjectAltName=IP:127.0.0.1,DNS:localhost -keyout " +
        folder + "/key.pem -out " + folder + "/cert.pem >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return std::string();
    return folder + "/cert.pem";
}

bool copyFile(const std::string& from, const std::string& to) {
    FILE* in = std::fopen(from.c_str(), "rb");
    if (!in) return false;
    FILE* out = std::fopen(to.c_str(), "wb");
    if (!out) {
        std::fclose(in);
        return false;
    }
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) std::fwrite(buf, 1, n, out);
    std::fclose(in);
    return std::fclose(out) == 0;
}

void runSuite(const char* kind, LoopbackServer& server, const std::string& base, const std::string& caFile, int batch) {
    const size_t sizes[] = {64, 4096, 65536};
    for (size_t size : sizes) {
        server.setBodySize(size);
        const std::string url = base + "/item";

        CURL* ref = curl_easy_init();
        curl_easy_setopt(ref, CURLOPT_URL, url.c_str());
        curl_easy_setopt(ref, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(ref, CURLOPT_WRITEFUNCTION, &keep);
        curl_easy_setopt(ref, CURLOPT_TIMEOUT_MS, 60000L);
        if (!caFile.empty()) curl_easy_setopt(ref, CURLOPT_CAINFO, caFile.c_str());
        // Like any caller that uses the answer, the reference keeps the body
        // (in a new string per request, as the clients answer one).
        auto reference = [&] {
            Kept kept{ref, std::string()};
            curl_easy_setopt(ref, CURLOPT_WRITEDATA, &kept);
            long code = 0;
            return curl_easy_perform(ref) == CURLE_OK &&
                   curl_easy_getinfo(ref, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK && code == 200 &&
                   kept.body.size() == size;
        };

        HttpClient blocking;
        HttpRequest request(url);
        int before = server.connections();
        Figures ours = compare(
            reference,
            [&] {
                int32_t status = 0;
                std::string error;
                blocking.get(request, status, error);
                return status == 200;
            },
            batch);
        int blockingConnections = server.connections() - before;

        HttpClient2 queued;
        before = server.connections();
        Figures ours2 = compare(
            reference, [&] { return queued.execute(request).status == 200; }, batch);
        int queuedConnections = server.connections() - before;
        curl_easy_cleanup(ref);

        std::printf(
            "%-5s %6zu B | libcurl %6.0f/s HttpClient %6.0f/s ratio %.2f (cpu %.2f) | libcurl %6.0f/s "
            "HttpClient2 %6.0f/s ratio %.2f (cpu %.2f) | connections opened: %d, %d\n",
            kind, size, ours.reference, ours.ours, ours.ratio, ours.cpuRatio, ours2.reference, ours2.ours, ours2.ratio,
            ours2.cpuRatio, blockingConnections, queuedConnections);
        std::fflush(stdout);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) g_seconds = std::atof(argv[1]);
    registerServices();

    {
        LoopbackServer plain(nullptr);
        runSuite("http", plain, "http://127.0.0.1:" + std::to_string(plain.port()), "", 20);
    }

    std::string folder;
    std::string cert = makeCertificate(folder);
    if (cert.empty()) {
        std::fprintf(stderr, "no certificate: is the openssl tool installed?\n");
        return 1;
    }
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate_file(ctx, cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, (folder + "/key.pem").c_str(), SSL_FILETYPE_PEM) != 1) {
        std::fprintf(stderr, "cannot load the certificate\n");
        return 1;
    }
    char module[4096];
    int n = tv_get_module_dir(module, sizeof module);
    std::string beside = n < 0 ? std::string() : std::string(module, (size_t)n) + "/curl-ca-bundle.crt";
    if (beside.empty() || !copyFile(cert, beside)) {
        std::fprintf(stderr, "cannot place the CA bundle beside the program\n");
        return 1;
    }
    HttpClient::setCaBundlePath(cert);
    {
        LoopbackServer secure(ctx);
        runSuite("https", secure, "https://127.0.0.1:" + std::to_string(secure.port()), cert, 10);
    }
    std::remove(beside.c_str());
    std::remove(cert.c_str());
    std::remove((folder + "/key.pem").c_str());
    rmdir(folder.c_str());
    SSL_CTX_free(ctx);
    return 0;
}
