// The redis-server child process, the MONITOR watcher and the RESP stand-in
// used by the key-value tests.
#include "KvServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ftw.h>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <hiredis/hiredis.h>

namespace {

// A socket bound to a free loopback port and kept open, not listening, with
// SO_REUSEADDR: the server (which sets it too) can still listen on the port,
// while no other socket is handed the port, also while the server is down.
// The port in *port; -1 on failure.
int ReservePort(int* port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int on = 1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 || bind(fd, (sockaddr*)&a, sizeof a) != 0 ||
        getsockname(fd, (sockaddr*)&a, &len) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

bool Pings(int port, const std::string& password = "") {
    timeval tv{0, 200000};
    redisContext* c = redisConnectWithTimeout("127.0.0.1", port, tv);
    bool ok = false;
    if (c && !c->err) {
        if (!password.empty()) {
            redisReply* a = (redisReply*)redisCommand(c, "AUTH %s", password.c_str());
            if (a) freeReplyObject(a);
        }
        redisReply* r = (redisReply*)redisCommand(c, "PING");
        ok = r && r->type == REDIS_REPLY_STATUS && !strcmp(r->str, "PONG");
        if (r) freeReplyObject(r);
    }
    if (c) redisFree(c);
    return ok;
}

}  // namespace

KvServer::KvServer() {
    char path[] = "/tmp/kvserver_XXXXXX";
    if (mkdtemp(path)) m_dir = path;
}

KvServer::KvServer(const std::string& password) : KvServer() { m_password = password; }

KvServer::~KvServer() {
    Stop();
    if (m_reserved >= 0) close(m_reserved);
    if (!m_dir.empty())
        nftw(
            m_dir.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 8,
            FTW_DEPTH | FTW_PHYS);
}

std::string KvServer::Spec() const { return "type:redis:url:127.0.0.1:" + std::to_string(m_port) + ":5"; }

bool KvServer::Start() {
    if (m_pid > 0) return true;
    if (m_dir.empty()) return false;
    for (int attempt = 0; attempt < 5; ++attempt) {
        // A restart stays on the port: the clients hold its spec.
        if (m_reserved < 0) m_reserved = ReservePort(&m_port);
        if (m_reserved < 0) return false;
        std::string port = std::to_string(m_port);
        std::string log = m_dir + "/server.log";
        pid_t pid = fork();
        if (pid < 0) return false;
        if (pid == 0) {
            int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            if (!m_password.empty())
                execl("/usr/bin/redis-server", "redis-server", "--port", port.c_str(), "--bind", "127.0.0.1", "--save",
                      "", "--appendonly", "no", "--dir", m_dir.c_str(), "--requirepass", m_password.c_str(),
                      (char*)nullptr);
            execl("/usr/bin/redis-server", "redis-server", "--port", port.c_str(), "--bind", "127.0.0.1", "--save", "",
                  "--appendonly", "no", "--dir", m_dir.c_str(), (char*)nullptr);
            _exit(127);
        }
        m_pid = pid;
        // A generous bound: a loaded machine may take seconds to start it.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            if (Pings(m_port, m_password)) return true;
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                break;
            }
            usleep(20000);
        }
        Stop();
    }
    return false;
}

void KvServer::Stop() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_pid = -1;
}

KvMonitor::KvMonitor(int port) {
    timeval tv{2, 0};
    m_rc = redisConnectWithTimeout("127.0.0.1", port, tv);
    if (!m_rc || m_rc->err) {
        if (m_rc) redisFree(m_rc);
        m_rc = nullptr;
        return;
    }
    redisReply* r = (redisReply*)redisCommand(m_rc, "MONITOR");
    bool ok = r && r->type == REDIS_REPLY_STATUS;
    if (r) freeReplyObject(r);
    if (!ok) {
        redisFree(m_rc);
        m_rc = nullptr;
    }
}

KvMonitor::~KvMonitor() {
    if (m_rc) redisFree(m_rc);
}

std::string KvMonitor::Next(const std::string& prefix, int ms) {
    if (!m_rc) return "";
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    redisSetTimeout(m_rc, tv);
    for (;;) {
        void* got = nullptr;
        // a read time-out leaves the context in error: nothing more came
        if (redisGetReply(m_rc, &got) != REDIS_OK) return "";
        redisReply* r = (redisReply*)got;
        std::string line = (r && r->type == REDIS_REPLY_STATUS) ? std::string(r->str, r->len) : "";
        if (r) freeReplyObject(r);
        size_t at = line.find("] ");
        if (at == std::string::npos) continue;
        std::string cmd = line.substr(at + 2);
        if (cmd.compare(0, prefix.size(), prefix) == 0) return cmd;
    }
    return "";
}

RespStub::RespStub(std::vector<std::string> replies) : m_replies(std::move(replies)) {
    m_listen = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(m_listen, (sockaddr*)&a, sizeof a) == 0 && listen(m_listen, 8) == 0 &&
        getsockname(m_listen, (sockaddr*)&a, &len) == 0)
        m_port = ntohs(a.sin_port);
    m_thread = std::thread([this] { Run(); });
}

RespStub::~RespStub() {
    m_stop = true;
    m_thread.join();
    close(m_listen);
}

std::string RespStub::LoadingInfo(bool loading) {
    std::string body =
        std::string("# Persistence\r\nloading:") + (loading ? "1" : "0") + "\r\nrdb_changes_since_last_save:0\r\n";
    return "$" + std::to_string(body.size()) + "\r\n" + body + "\r\n";
}

std::string RespStub::Spec() const { return "type:redis:url:127.0.0.1:" + std::to_string(m_port) + ":5"; }

std::string RespStub::Received() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_received;
}

void RespStub::Run() {
    while (!m_stop) {
        pollfd p{m_listen, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        int fd = accept(m_listen, nullptr, nullptr);
        if (fd >= 0) Serve(fd);
    }
}

void RespStub::Serve(int fd) {
    size_t n = 0;
    while (!m_stop) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char buf[4096];
        ssize_t got = read(fd, buf, sizeof buf);
        if (got <= 0) break;
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_received.append(buf, (size_t)got);
        }
        const std::string& reply = m_replies.empty() ? std::string() : m_replies[std::min(n, m_replies.size() - 1)];
        ++n;
        if (reply.empty()) break;
        if (write(fd, reply.data(), reply.size()) < 0) break;
    }
    close(fd);
}

// ---- KvCutProxy ----

namespace {

int ListenLoopback(int* port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, (sockaddr*)&a, sizeof a) == 0 && listen(fd, 8) == 0 && getsockname(fd, (sockaddr*)&a, &len) == 0)
        *port = ntohs(a.sin_port);
    return fd;
}

int ConnectLoopback(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, (sockaddr*)&a, sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The number after the marker at `at` up to its CRLF; false while the line is
// incomplete.
bool ReadCount(const std::string& bytes, size_t* at, long* value) {
    size_t end = bytes.find("\r\n", *at);
    if (end == std::string::npos) return false;
    *value = std::strtol(bytes.c_str() + *at + 1, nullptr, 10);
    *at = end + 2;
    return true;
}

}  // namespace

KvCutProxy::KvCutProxy(int upstreamPort, int commands, bool loseLastReply)
    : m_upstream(upstreamPort), m_limit(commands), m_loseLastReply(loseLastReply) {
    m_listen = ListenLoopback(&m_port);
    m_thread = std::thread([this] { Run(); });
}

KvCutProxy::~KvCutProxy() {
    m_stop = true;
    m_thread.join();
    close(m_listen);
}

std::string KvCutProxy::Spec() const { return "type:redis:url:127.0.0.1:" + std::to_string(m_port) + ":5"; }

size_t KvCutProxy::RequestLength(const std::string& bytes) {
    if (bytes.empty()) return 0;
    size_t at = 0;
    long items = 0;
    if (bytes[0] != '*') {
        // An inline request: one line.
        size_t end = bytes.find("\r\n");
        return end == std::string::npos ? 0 : end + 2;
    }
    if (!ReadCount(bytes, &at, &items)) return 0;
    for (long i = 0; i < items; i++) {
        long size = 0;
        if (at >= bytes.size() || !ReadCount(bytes, &at, &size)) return 0;
        if (bytes.size() < at + static_cast<size_t>(size) + 2) return 0;
        at += static_cast<size_t>(size) + 2;
    }
    return at;
}

void KvCutProxy::Run() {
    while (!m_stop) {
        pollfd p{m_listen, POLLIN, 0};
        if (poll(&p, 1, 5) <= 0) continue;  // short: a sweep makes hundreds
        int fd = accept(m_listen, nullptr, nullptr);
        if (fd < 0) continue;
        if (!m_cut) Relay(fd);
        close(fd);
    }
}

void KvCutProxy::Relay(int client) {
    int server = ConnectLoopback(m_upstream);
    if (server < 0) return;
    std::string pending;
    bool dropReplies = false;
    while (!m_stop) {
        pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        if (poll(p, 2, 50) <= 0) continue;
        char buf[65536];
        if (p[1].revents & (POLLIN | POLLHUP)) {
            ssize_t got = read(server, buf, sizeof buf);
            if (got <= 0) break;
            if (dropReplies) break;  // the last request ran; its answer is lost
            if (!WriteAll(client, buf, static_cast<size_t>(got))) break;
        }
        if (p[0].revents & (POLLIN | POLLHUP)) {
            ssize_t got = read(client, buf, sizeof buf);
            if (got <= 0) break;
            pending.append(buf, static_cast<size_t>(got));
            bool cut = false;
            for (size_t n = RequestLength(pending); n > 0; n = RequestLength(pending)) {
                if (m_forwarded >= m_limit) {
                    cut = true;
                    break;
                }
                if (!WriteAll(server, pending.data(), n)) break;
                pending.erase(0, n);
                if (++m_forwarded == m_limit && m_loseLastReply) dropReplies = true;
            }
            if (cut) {
                m_cut = true;
                break;
            }
        }
    }
    if (dropReplies) m_cut = true;
    close(server);
}
