// HTTP answers from a server that sends arbitrary bytes: a loopback server
// answers every request with the fuzzer's input and closes, and both HTTP
// clients parse it (status line, header lines, body); the version-1 answer
// record then reads the raw header lines. A status is only reported for an
// answer that starts like one, header names are cut at their colon (and
// lower-case in the record), values trimmed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HttpClient.h"
#include "HttpClient2.h"
#include "HttpRequest.h"
#include "StubClientServices.h"
#include "V1Records.h"
#include "fuzz_support.h"

namespace {

// Answers each connection with the current answer bytes, then closes it.
class LoopbackServer {
public:
    LoopbackServer() {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        FUZZ_CHECK(m_fd >= 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        FUZZ_CHECK(bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0);
        FUZZ_CHECK(getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0);
        FUZZ_CHECK(listen(m_fd, 16) == 0);
        m_port = ntohs(addr.sin_port);
        std::thread([this] { serve(); }).detach();
    }

    int port() const { return m_port; }

    void setAnswer(const std::string& bytes) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_answer = bytes;
    }

private:
    void serve() {
        for (;;) {
            int c = accept(m_fd, nullptr, nullptr);
            if (c < 0) continue;
            // The request is read to its blank line so that the answer never
            // meets unread bytes (which would turn the close into a reset).
            timeval tv{5, 0};
            setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            std::string request;
            char buf[4096];
            while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
                ssize_t n = recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                request.append(buf, static_cast<size_t>(n));
            }
            std::string answer;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                answer = m_answer;
            }
            size_t sent = 0;
            while (sent < answer.size()) {
                ssize_t n = send(c, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<size_t>(n);
            }
            // The request was read whole, so closing sends no reset; a client
            // that keeps the connection for its next request finds it closed
            // and opens another.
            shutdown(c, SHUT_WR);
            close(c);
        }
    }

    int m_fd = -1;
    int m_port = 0;
    std::mutex m_lock;
    std::string m_answer;
};

// A name of the queued client's header map: the text before the first ":"
// of a trimmed line, so without a colon and without leading blanks; its value
// is trimmed at both ends.
bool wellFormed(const std::string& name, const std::string& value) {
    auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    return name.find(':') == std::string::npos && (name.empty() || !blank(name.front())) &&
           (value.empty() || (!blank(value.front()) && !blank(value.back())));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tvfuzz::quietLog();
    if (size > 16384) return 0;
    static LoopbackServer* server = [] {
        Tavela::Testing::registerStubHttpServices();
        return new LoopbackServer();
    }();
    // The same clients for every input, so each answer follows earlier ones
    // on the connections they keep: nothing of one answer may reach the next.
    static Tavela::Http::HttpClient* client = [] {
        auto* made = new Tavela::Http::HttpClient();
        made->setTimeoutMs(10000);
        return made;
    }();
    static Tavela::Http::HttpClient2* client2 = [] {
        auto* made = new Tavela::Http::HttpClient2();
        made->setTimeoutMs(10000);
        return made;
    }();

    const std::string answer(reinterpret_cast<const char*>(data), size);
    server->setAnswer(answer);
    const std::string url = "http://127.0.0.1:" + std::to_string(server->port()) + "/fuzz";
    // libcurl takes the protocol name in any case.
    const bool looksLikeStatus = answer.size() >= 5 && strncasecmp(answer.c_str(), "HTTP/", 5) == 0;

    Tavela::Http::HttpRequest request(url);
    int32_t status = 0;
    std::string error;
    std::vector<std::string> lines;
    client->getWithHeaders(request, status, error, lines);
    FUZZ_CHECK(status == 0 || looksLikeStatus);

    Tavela::Files::V1Response record;
    record.setResponseHeaders(lines);
    record.setHttpStatus(status);
    if (auto headers = record.getResponseHeaders()) {
        const rapidjson::Value& v = headers->value();
        if (v.IsObject()) {
            for (auto it = v.MemberBegin(); it != v.MemberEnd(); ++it) {
                const std::string name(it->name.GetString(), it->name.GetStringLength());
                for (char ch : name) FUZZ_CHECK(!std::isupper(static_cast<unsigned char>(ch)));
            }
        }
    }

    Tavela::Http::HttpRequest request2(url);
    Tavela::Http::HttpResponseBase response = client2->execute(request2);
    FUZZ_CHECK(response.status == 0 || looksLikeStatus);
    for (const auto& header : response.headers) FUZZ_CHECK(wellFormed(header.first, header.second));
    return 0;
}
