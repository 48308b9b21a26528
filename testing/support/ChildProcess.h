// For tests that run one of the program's executables as a child process:
// the per-user folders of a temp folder (HOME, XDG folders, registry
// stand-in, data protection keys) passed in the child's environment only,
// the child's standard output read line by line with a bound, its standard
// error kept in a file, a wait with a bound, a stop by signal, and a
// blocking loopback HTTP client for its local API.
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
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tvtest {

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

inline bool fileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Polls the condition every few milliseconds for at most the bound; the
// bound only keeps a broken test from hanging.
inline bool waitFor(const std::function<bool()>& condition, int boundMs = 60000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The environment of a child that keeps every per-user file below root:
// HOME, the XDG data, config and runtime folders (the runtime folder made
// private), the registry stand-in and the data protection keys; Qt
// offscreen. The sanitizer settings of the test, when it has any, go along,
// so that a child built with the sanitizers reports as its test does (the
// same suppression file, the same stops).
inline std::vector<std::string> userFolderEnvironment(const std::string& root) {
    mkdir((root + "/run").c_str(), 0700);
    std::vector<std::string> env = {"HOME=" + root + "/home",
                                    "XDG_DATA_HOME=" + root + "/data",
                                    "XDG_CONFIG_HOME=" + root + "/config",
                                    "XDG_CACHE_HOME=" + root + "/cache",
                                    "XDG_RUNTIME_DIR=" + root + "/run",
                                    "TV_REGISTRY_DIR=" + root + "/registry",
                                    "TV_DATAPROTECT_DIR=" + root + "/keys",
                                    "PATH=/usr/bin:/bin",
                                    "QT_QPA_PLATFORM=offscreen"};
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    }
    return env;
}

// env for a child on the test's own X display: Qt's X platform in place of
// offscreen, and the display with its authority file (the display admits
// only the holders of its cookie).
inline std::vector<std::string> onTheTestsDisplay(std::vector<std::string> env) {
    for (std::string& entry : env)
        if (entry.rfind("QT_QPA_PLATFORM=", 0) == 0) entry = "QT_QPA_PLATFORM=xcb";
    for (const char* name : {"DISPLAY", "XAUTHORITY"})
        if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    return env;
}

// One child process: started with exactly the given arguments and
// environment, killed by the destructor when it still runs.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts program (argument 0 is the program) with the environment;
    // standard error goes to errorPath (when given). False when it could
    // not be started.
    bool start(const std::vector<std::string>& args, const std::vector<std::string>& env,
               const std::string& errorPath = std::string()) {
        std::vector<char*> a, e;
        for (const auto& s : args) a.push_back(const_cast<char*>(s.c_str()));
        for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        e.push_back(nullptr);
        // A child that ended before may be followed by a new one: the new
        // one is waited for and killed like the first.
        if (reaped_) {
            reaped_ = false;
            status_ = 0;
            if (out_ >= 0) close(out_);
            out_ = -1;
        }
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return false;
        pid_ = fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            dup2(fds[1], 1);
            if (!errorPath.empty()) {
                const int err = open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                if (err >= 0) dup2(err, 2);
            }
            execve(a[0], a.data(), e.data());
            _exit(127);
        }
        close(fds[1]);
        out_ = fds[0];
        return true;
    }

    // One line of the child's standard output, waiting at most seconds.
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

    // Waits at most boundMs for the child to end: its wait status, or -1
    // when it still runs (it is left running).
    int wait(int boundMs = 60000) {
        if (pid_ <= 0) return -1;
        if (reaped_) return status_;
        const bool ended = waitFor(
            [this] {
                int status = 0;
                if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
                status_ = status;
                reaped_ = true;
                return true;
            },
            boundMs);
        return ended ? status_ : -1;
    }

    // Sends the signal and waits at most 60 seconds; the wait status, or -1
    // when it had to be killed.
    int stop(int signal = SIGTERM) {
        if (pid_ <= 0 || reaped_) return -1;
        kill(pid_, signal);
        const int status = wait();
        if (status != -1) return status;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        reaped_ = true;
        return -1;
    }

    // The exit code of a child that ended normally, -1 otherwise.
    static int exitCode(int status) { return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

    int pid() const { return pid_; }
    bool running() {
        if (pid_ <= 0 || reaped_) return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = status;
            reaped_ = true;
            return false;
        }
        return true;
    }

private:
    int pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
    int out_ = -1;
};

}  // namespace tvtest
