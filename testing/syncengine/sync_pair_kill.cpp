// SyncPair for the kill tests: the initiator in a child process
// (sync_pair_child), its reports read back as lines, and the wait for the
// transfer stand-ins to end by themselves.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "ChildProcess.h"
#include "sync_pair.h"

namespace Tavela::Testing {

namespace fs = std::filesystem;

namespace {

// The descriptor the child takes its channel on.
constexpr int kChildChannelFd = 3;

std::string Unescaped(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\' || i + 1 == field.size()) {
            out += field[i];
            continue;
        }
        const char next = field[++i];
        out += next == 't' ? '\t' : next == 'n' ? '\n' : next;
    }
    return out;
}

std::vector<std::string> Split_tabs(const std::string& line) {
    std::vector<std::string> out(1);
    for (char c : line) {
        if (c == '\t')
            out.emplace_back();
        else
            out.back() += c;
    }
    return out;
}

// The last line of a file (without its newline).
std::string Last_line(const std::string& text) {
    size_t end = text.size();
    while (end > 0 && text[end - 1] == '\n') --end;
    const size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
    return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
}

}  // namespace

SyncPair::Child_initiator::~Child_initiator() {
    if (pid > 0 && !reaped) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    if (out >= 0) close(out);
}

bool SyncPair::Start_child_initiator(const std::vector<std::string>& settings) {
    if (child_.pid > 0 && !child_.reaped) return false;  // one child at a time
    // The child takes a socket; an SSH channel lives in this process.
    if (transport_ == Transport::Ssh) return false;
    if (!feed_open_ && !Start_responder()) return false;
    std::vector<std::string> args = {TV_SYNC_PAIR_CHILD, bin_, log_dir_ + "/child.log"};
    for (const std::string& e : Session_entries(settings)) args.push_back(e);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::vector<std::string> env_list = mirra_test::Environment();
    std::vector<char*> envp;
    for (const std::string& e : env_list) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const std::string err = log_dir_ + "/child.err";

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    const pid_t pid = fork();
    if (pid < 0) {
        close(out[0]);
        close(out[1]);
        return false;
    }
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        const int error_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (error_fd >= 0) dup2(error_fd, STDERR_FILENO);
        // dup2 leaves the copy open across exec.
        if (fd_ != kChildChannelFd)
            dup2(fd_, kChildChannelFd);
        else
            fcntl(kChildChannelFd, F_SETFD, 0);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(out[1]);
    if (child_.out >= 0) close(child_.out);
    child_ = Child_initiator();
    child_.pid = pid;
    child_.out = out[0];
    child_reports_.clear();
    child_start_code_ = -1;
    // The child holds the channel now: once it dies, the responder sees the
    // connection close.
    Close_channel();
    return true;
}

bool SyncPair::Follow_child(const std::function<bool(const std::vector<SyncReport>&)>& done, int bound_ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
    while (!done(child_reports_)) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0 || child_.out < 0) return false;
        pollfd p{child_.out, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(child_.out, buffer, sizeof buffer);
        if (n <= 0) {
            close(child_.out);
            child_.out = -1;
            return done(child_reports_);
        }
        child_.partial.append(buffer, static_cast<size_t>(n));
        for (size_t end; (end = child_.partial.find('\n')) != std::string::npos;) {
            const std::string line = child_.partial.substr(0, end);
            child_.partial.erase(0, end + 1);
            if (line.rfind("START ", 0) == 0) {
                child_start_code_ = std::atoi(line.c_str() + 6);
                continue;
            }
            const std::vector<std::string> f = Split_tabs(line);
            if (f.size() != 7 || f[0] != "R") continue;
            SyncReport r;
            r.type = std::atoi(f[1].c_str());
            r.code = std::atoi(f[2].c_str());
            r.direction = std::atoi(f[3].c_str());
            r.status = Unescaped(f[4]);
            r.path = Unescaped(f[5]);
            r.text = Unescaped(f[6]);
            child_reports_.push_back(std::move(r));
        }
    }
    return true;
}

int SyncPair::Kill_child() {
    if (child_.pid <= 0 || child_.reaped) return -1;
    kill(child_.pid, SIGKILL);
    waitpid(child_.pid, &child_.status, 0);
    child_.reaped = true;
    return child_.status;
}

bool SyncPair::Signal_child(int signal) const {
    return child_.pid > 0 && !child_.reaped && kill(child_.pid, signal) == 0;
}

bool SyncPair::Signal_responder(int signal) const {
    return transport_ == Transport::SocketPair && channel_.Signal(signal);
}

int SyncPair::Wait_child(int bound_ms) {
    if (child_.pid <= 0) return -1;
    if (child_.reaped) return child_.status;
    const bool ended = tvtest::waitFor(
        [this] {
            if (waitpid(child_.pid, &child_.status, WNOHANG) != child_.pid) return false;
            child_.reaped = true;
            return true;
        },
        bound_ms);
    return ended ? child_.status : -1;
}

std::string SyncPair::Wait_for_transfers_ended(int bound_ms) const {
    std::string running;
    tvtest::waitFor(
        [&] {
            running.clear();
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator(bin_, ec)) {
                const std::string name = entry.path().filename().string();
                if (name.rfind("tvcp.record.", 0) != 0) continue;
                if (Last_line(tvtest::readWhole(entry.path().string())).rfind("exit ", 0) != 0)
                    running += (running.empty() ? "" : ", ") + name;
            }
            return running.empty();
        },
        bound_ms);
    return running;
}

}  // namespace Tavela::Testing
