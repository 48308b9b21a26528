// For tests that run mirra, the responder built from our own engine, as a
// child process: its fixture configuration filled in for a docroot and the
// running user, a start listening on loopback ("PORT <n>" read back), and a
// start serving one end of a socket pair as its standard input and output.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "tvplatform/tv_user.h"

namespace mirra_test {

inline std::string Program() { return TV_MIRRA_PROGRAM; }

// The user name the engine's configuration looks up.
inline std::string User_name() {
    char name[512] = "";
    return tv_get_user_name(name, sizeof name) == 0 ? name : "";
}

// Writes tavela.conf.in with @DOCROOT@ and @USER@ replaced into path.
inline bool Write_conf(const std::string& path, const std::string& docroot, const std::string& user = User_name()) {
    std::ifstream in(TV_MIRRA_CONF_IN, std::ios::binary);
    if (!in) return false;
    std::stringstream text;
    text << in.rdbuf();
    std::string conf = text.str();
    for (const auto& [mark, value] : {std::pair<std::string, std::string>{"@DOCROOT@", docroot}, {"@USER@", user}}) {
        for (size_t at = conf.find(mark); at != std::string::npos; at = conf.find(mark, at + value.size()))
            conf.replace(at, mark.size(), value);
    }
    std::ofstream out(path, std::ios::binary);
    out << conf;
    return static_cast<bool>(out);
}

// The environment of a mirra child: the test's own, so that the user name
// and the temporary folder are the test's.
inline std::vector<std::string> Environment() {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
    return env;
}

// mirra listening on loopback: started with "--port 0" and the extra
// arguments; port() is what it announced (0 when it announced nothing).
class Listening_mirra {
public:
    bool Start(const std::vector<std::string>& extra, const std::string& error_path, int seconds = 30) {
        std::vector<std::string> args = {Program(), "-S", "--port", "0"};
        args.insert(args.end(), extra.begin(), extra.end());
        if (!child.start(args, Environment(), error_path)) return false;
        const std::string line = child.readLine(seconds);
        if (line.rfind("PORT ", 0) != 0) return false;
        port = std::atoi(line.c_str() + 5);
        return port > 0;
    }

    tvtest::ChildProcess child;
    int port = 0;
};

// mirra serving one end of a socket pair as its standard input and output
// ("-s-"); the test keeps the other end.
class Channel_mirra {
public:
    ~Channel_mirra() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) close(fd_);
    }

    // wrapper, when not empty, is a program with its arguments that runs
    // mirra (one that takes rights away from it, say). buffer_bytes, when
    // not 0, is each end's send and receive buffer: small, a stopped peer
    // makes the other side's writes wait after a few messages.
    bool Start(const std::vector<std::string>& extra, const std::string& error_path,
               const std::vector<std::string>& wrapper = {}, int buffer_bytes = 0) {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
        if (buffer_bytes > 0)
            for (const int fd : fds)
                for (const int option : {SO_SNDBUF, SO_RCVBUF})
                    setsockopt(fd, SOL_SOCKET, option, &buffer_bytes, sizeof buffer_bytes);
        std::vector<std::string> args = wrapper;
        args.insert(args.end(), {Program(), "-S", "-s-"});
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            dup2(fds[1], 0);
            dup2(fds[1], 1);
            const int err = open(error_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (err >= 0) dup2(err, 2);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(fds[1]);
        fd_ = fds[0];
        // A channel started again after the first one ended: this child is
        // waited for and killed like the first.
        reaped_ = false;
        status_ = 0;
        return true;
    }

    // The test's end of the channel.
    int Fd() const { return fd_; }
    // Closes the test's end: the peer is gone.
    void Close_channel() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    // SIGKILL under a running session, then its wait status.
    int Kill() {
        if (pid_ <= 0 || reaped_) return -1;
        kill(pid_, SIGKILL);
        waitpid(pid_, &status_, 0);
        reaped_ = true;
        return status_;
    }
    // A signal to the running responder (SIGSTOP, SIGCONT): false when none
    // runs.
    bool Signal(int signal) const { return pid_ > 0 && !reaped_ && kill(pid_, signal) == 0; }
    // The wait status within bound_ms, or -1 when it still runs.
    int Wait(int bound_ms = 60000) {
        if (reaped_) return status_;
        const bool ended = tvtest::waitFor(
            [this] {
                int status = 0;
                if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
                status_ = status;
                reaped_ = true;
                return true;
            },
            bound_ms);
        return ended ? status_ : -1;
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    bool reaped_ = false;
    int status_ = 0;
};

}  // namespace mirra_test
