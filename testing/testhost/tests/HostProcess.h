// For tests that run tavela-testhost: the host as a child process in its own
// folders (HOME, XDG folders, registry stand-in and data protection keys
// under one temp folder, passed in its environment only), its first line
// read with a bound, its published address and key, a blocking loopback
// HTTP client, and a clean stop by signal.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"

namespace testhost {

// One HTTP answer: status and body.
struct Reply {
    int status = 0;
    std::string headers;  // the header block as received
    std::string body;
};

// Sends one request to 127.0.0.1:port and reads until the server closes
// (at most 60 seconds without a byte).
inline Reply httpRequest(int port, const std::string& method, const std::string& path, const std::string& body,
                         const std::string& extraHeaders = std::string()) {
    Reply reply;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return reply;
    timeval bound{60, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return reply;
    }
    const std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
                                extraHeaders + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    (void)send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string received;
    char buf[4096];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) received.append(buf, static_cast<size_t>(n));
    close(fd);
    const size_t end = received.find("\r\n\r\n");
    if (end == std::string::npos) return reply;
    reply.headers = received.substr(0, end);
    reply.body = received.substr(end + 4);
    const size_t space = received.find(' ');
    if (space != std::string::npos) reply.status = std::atoi(received.c_str() + space + 1);
    return reply;
}

inline std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The host running in the folders of a temp folder.
class HostProcess {
public:
    explicit HostProcess(const std::string& root) : root_(root) {}
    ~HostProcess() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    // Starts the host and waits (at most 60 seconds) for its first line;
    // false when it did not print "data-root: ".
    bool start(const std::vector<std::string>& arguments) {
        mkdir((root_ + "/run").c_str(), 0700);
        std::vector<std::string> args{TV_TESTHOST_PROGRAM};
        args.insert(args.end(), arguments.begin(), arguments.end());
        const std::vector<std::string> env{"HOME=" + root_ + "/home",
                                           "XDG_DATA_HOME=" + root_ + "/data",
                                           "XDG_CONFIG_HOME=" + root_ + "/config",
                                           "XDG_RUNTIME_DIR=" + root_ + "/run",
                                           "TV_REGISTRY_DIR=" + root_ + "/registry",
                                           "TV_DATAPROTECT_DIR=" + root_ + "/keys",
                                           "PATH=/usr/bin:/bin",
                                           "QT_QPA_PLATFORM=offscreen"};
        std::vector<char*> a, e;
        for (const auto& s : args) a.push_back(const_cast<char*>(s.c_str()));
        for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        e.push_back(nullptr);
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return false;
        const std::string errPath = root_ + "/host.stderr";
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 1);
            const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (err >= 0) dup2(err, 2);
            execve(a[0], a.data(), e.data());
            _exit(127);
        }
        close(fds[1]);
        out_ = fds[0];
        const std::string line = readLine(60);
        const std::string prefix = "data-root: ";
        if (line.rfind(prefix, 0) != 0) return false;
        dataRoot_ = line.substr(prefix.size());
        std::istringstream published(readWhole(dataRoot_ + "/var/run/http.uri"));
        std::getline(published, url_);
        std::getline(published, key_);
        const size_t colon = url_.rfind(':');
        port_ = colon == std::string::npos ? 0 : std::atoi(url_.c_str() + colon + 1);
        return port_ > 0 && !key_.empty();
    }

    // Sends the signal and waits (at most 60 seconds); the wait status, or
    // -1 when it had to be killed.
    int stop(int signal = SIGTERM) {
        if (pid_ <= 0 || reaped_) return -1;
        kill(pid_, signal);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                reaped_ = true;
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        reaped_ = true;
        return status;
    }

    Reply post(const std::string& path, const std::string& body, const std::string& headers = std::string()) const {
        return httpRequest(port_, "POST", path, body, headers);
    }

    const std::string& dataRoot() const { return dataRoot_; }
    const std::string& url() const { return url_; }
    const std::string& key() const { return key_; }
    int port() const { return port_; }
    std::string errors() const { return readWhole(root_ + "/host.stderr"); }

private:
    // One line of the host's standard output, waiting at most seconds.
    std::string readLine(int seconds) {
        std::string line;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char c;
            const ssize_t n = read(out_, &c, 1);
            if (n <= 0) break;
            if (c == '\n') return line;
            line.push_back(c);
        }
        return line;
    }

    std::string root_;
    int pid_ = -1;
    bool reaped_ = false;
    int out_ = -1;
    std::string dataRoot_, url_, key_;
    int port_ = 0;
};

}  // namespace testhost
