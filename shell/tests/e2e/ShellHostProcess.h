// tvshellhost as a child process fed one script line at a time: each
// command's rows and its closing line are read back before the next line is
// sent, so a test reads what the host saw as the file manager would have.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#ifndef TV_SHELLHOST_PROGRAM
#error "TV_SHELLHOST_PROGRAM must name tvshellhost"
#endif

namespace shelle2e {

class ShellHostProcess {
public:
    // The longest a command's answer may take.
    static constexpr int kBoundSeconds = 120;

    ~ShellHostProcess() {
        if (pid_ > 0) stop();
    }
    // Started with env as its whole environment and these arguments (the
    // host's own options), its error output in errorPath.
    bool start(const std::vector<std::string>& env, const std::string& errorPath,
               const std::vector<std::string>& arguments = {}) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return false;
        std::vector<char*> e;
        for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
        e.push_back(nullptr);
        std::vector<char*> argv{const_cast<char*>(TV_SHELLHOST_PROGRAM)};
        for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            const int err = open(errorPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (err >= 0) dup2(err, 2);
            execve(argv[0], argv.data(), e.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        in_ = in[1];
        out_ = out[0];
        return true;
    }
    // Sends a line; the command's rows and closing line (empty when none came
    // within the bound).
    std::vector<std::string> run(const std::string& line) {
        const std::string text = line + "\n";
        if (write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return {};
        std::vector<std::string> lines;
        for (;;) {
            const std::string got = readLine();
            if (got.empty()) return lines;
            lines.push_back(got);
            if (got.rfind("  ", 0) != 0) return lines;
        }
    }
    // Closes the script (the host then unloads the library and exits): the
    // wait status, or -1 when it had to be killed.
    int stop() {
        if (in_ >= 0) close(in_);
        in_ = -1;
        int status = -1;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            status = -1;
        }
        if (status == -1) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        forget();
        return status;
    }
    // Ends the host at once, as a crash or the user's kill does: no code of
    // the library runs after it. The wait status.
    int kill() {
        ::kill(pid_, SIGKILL);
        int status = -1;
        waitpid(pid_, &status, 0);
        if (in_ >= 0) close(in_);
        in_ = -1;
        forget();
        return status;
    }

private:
    void forget() {
        if (out_ >= 0) close(out_);
        out_ = -1;
        pid_ = -1;
    }
    std::string readLine() {
        std::string line;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kBoundSeconds);
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char c;
            if (read(out_, &c, 1) != 1) break;
            if (c == '\n') return line;
            line.push_back(c);
        }
        return line;
    }

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
};

}  // namespace shelle2e
