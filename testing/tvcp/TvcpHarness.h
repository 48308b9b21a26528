// For tests that start the tvcp stand-in: a folder holding a link named
// "tvcp" to the built program and its scenario file, a child-process start
// with an exact argument vector and environment, and the reader of the
// record file that each run leaves beside the link (README.md has both
// formats).
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"
#include "tvplatform/tv_base64.h"

namespace tvcpharness {

// Base64 of a text, as the stand-in reads its "64" options.
inline std::string b64(const std::string& text) {
    std::vector<char> out(text.size() * 2 + 8);
    TV_IGNORE_RESULT(tv_base64_encode(text.data(), text.size(), out.data(), out.size()),
                     "the text was sized for the encoding");
    return out.data();
}

// A whole file, empty when it cannot be read.
inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Writes a file, making its folders first.
inline void writeFile(const std::string& path, const std::string& data) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << data;
}

// A temp folder with "tvcp" (a link to the stand-in) and "tvcp.scenario".
class TvcpFolder {
public:
    explicit TvcpFolder(const std::string& scenario = std::string()) : dir_("tvcp") {
        if (dir_.path().empty()) return;
        ok_ = symlink(TV_TVCP_PROGRAM, program().c_str()) == 0;
        setScenario(scenario);
    }
    bool ok() const { return ok_; }
    const std::string& path() const { return dir_.path(); }
    std::string file(const std::string& name) const { return dir_.file(name); }
    std::string program() const { return dir_.file("tvcp"); }
    void setScenario(const std::string& text) const { std::ofstream(dir_.file("tvcp.scenario")) << text; }
    // The record of the run whose -u value was userStr (n: the n-th such run).
    std::string recordPath(const std::string& userStr, int n = 1) const {
        std::string p = dir_.file("tvcp.record." + userStr);
        return n == 1 ? p : p + "." + std::to_string(n);
    }

private:
    TempDir dir_;
    bool ok_ = false;
};

// One file a sync-mode half moved (its source is empty on a receiving peer half).
struct Moved {
    std::string source, target;
    unsigned long long bytes = 0, usec = 0;
    std::string copy;  // how the writing side filled it ("kernel", "read-write", "link")
};

// What one run recorded.
struct Record {
    std::vector<std::string> argv, env, unknown, received, sent, notes, pathfiles, pathfileData, peerArgv;
    std::string section;
    std::string half;  // sync mode: "local" or "peer"
    std::vector<Moved> moved;
    unsigned long long copyUsec = 0;
    int exitCode = -1;  // -1: no exit line (the run died or is still going)

    bool hasEnv(const std::string& entry) const {
        for (const auto& e : env)
            if (e == entry) return true;
        return false;
    }
    bool hasNote(const std::string& note) const {
        for (const auto& n : notes)
            if (n == note) return true;
        return false;
    }
};

inline std::string unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i];
            continue;
        }
        char c = text[++i];
        if (c == 'n')
            out += '\n';
        else if (c == 'r')
            out += '\r';
        else if (c == 't')
            out += '\t';
        else if (c == 'x' && i + 2 < text.size() + 0) {
            out += (char)std::stoi(text.substr(i + 1, 2), nullptr, 16);
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

inline Record readRecord(const std::string& path) {
    Record r;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        size_t space = line.find(' ');
        std::string key = line.substr(0, space);
        std::string value = space == std::string::npos ? std::string() : unescape(line.substr(space + 1));
        if (key == "argv")
            r.argv.push_back(value);
        else if (key == "env")
            r.env.push_back(value);
        else if (key == "unknown")
            r.unknown.push_back(value);
        else if (key == "received")
            r.received.push_back(value);
        else if (key == "sent")
            r.sent.push_back(value);
        else if (key == "note")
            r.notes.push_back(value);
        else if (key == "pathfile")
            r.pathfiles.push_back(value);
        else if (key == "pathfile-data")
            r.pathfileData.push_back(value);
        else if (key == "section")
            r.section = value;
        else if (key == "half")
            r.half = value;
        else if (key == "peer-argv")
            r.peerArgv.push_back(value);
        else if (key == "file-source")
            r.moved.push_back(Moved{value, "", 0, 0, ""});
        else if (key == "file-target" && !r.moved.empty())
            r.moved.back().target = value;
        else if (key == "file-bytes" && !r.moved.empty())
            r.moved.back().bytes = std::stoull(value);
        else if (key == "file-usec" && !r.moved.empty())
            r.moved.back().usec = std::stoull(value);
        else if (key == "file-copy" && !r.moved.empty())
            r.moved.back().copy = value;
        else if (key == "copy-usec")
            r.copyUsec = std::stoull(value);
        else if (key == "exit")
            r.exitCode = std::stoi(value);
    }
    return r;
}

// Waits (generously) until the record at path holds its exit line.
inline Record waitForRecord(const std::string& path, int seconds = 60) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        Record r = readRecord(path);
        if (r.exitCode >= 0 || std::chrono::steady_clock::now() > until) return r;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// A child started with exactly these arguments (argv[0] included) and this
// environment; its standard streams are closed, as the desktop program does.
class Child {
public:
    Child(const std::vector<std::string>& args, const std::vector<std::string>& env) {
        std::vector<char*> a, e;
        for (const auto& s : args) a.push_back(const_cast<char*>(s.c_str()));
        for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        e.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            close(0);
            close(1);
            close(2);
            execve(a[0], a.data(), e.data());
            _exit(127);
        }
    }
    ~Child() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    int pid() const { return pid_; }
    // The wait status, after at most the given seconds (then the child is killed).
    int wait(int seconds = 60) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        reaped_ = true;
        return status;
    }

private:
    int pid_ = -1;
    bool reaped_ = false;
};

}  // namespace tvcpharness
