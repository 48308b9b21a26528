// For tests that run TavelaDrive itself: the program as a child process in
// the per-user folders of a temp folder (tvtest::userFolderEnvironment),
// offscreen, with its boxes recorded to the log instead of shown; where its
// files lie (data root, log, data file, published location, runtime
// folder), the published address read back with a bound, and the log read
// as lines.
#pragma once

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ChildProcess.h"

namespace drivetest {

using tvtest::readWhole;

// A program folder as an install has it, for what the program loads from its
// own folder: the built program linked (or copied) into bin, and each built
// file of `beside` copied there under its name. The program's path.
inline std::string installedProgram(const std::filesystem::path& bin,
                                    const std::vector<std::pair<std::string, std::string>>& beside) {
    std::filesystem::create_directories(bin);
    const std::filesystem::path program = bin / "TavelaDrive";
    std::error_code linked;
    std::filesystem::create_hard_link(TV_DRIVE_PROGRAM, program, linked);
    if (linked) std::filesystem::copy_file(TV_DRIVE_PROGRAM, program);
    for (const auto& [built, name] : beside) std::filesystem::copy_file(built, bin / name);
    return program.string();
}

// The built sign-on library and its browser module, as installed beside the
// program.
#if defined(TV_SSO_LIBRARY) && defined(TV_WEB_ENGINE_MODULE)
inline std::vector<std::pair<std::string, std::string>> signOnLibraries() {
    return {{TV_SSO_LIBRARY, "liblogonview.so"}, {TV_WEB_ENGINE_MODULE, "libtvwebengine.so"}};
}
#endif

// The folders of one user; several programs may run in them.
class DriveUser {
public:
    explicit DriveUser(const std::string& root) : root_(root) {}

    const std::string& root() const { return root_; }
    std::string dataRoot() const { return root_ + "/data/Tavela/Tavela Didez"; }
    std::string logPath() const { return dataRoot() + "/var/log/tavela-drive.log"; }
    std::string dataFile() const { return dataRoot() + "/var/taveladrive.data"; }
    std::string uriPath() const { return dataRoot() + "/var/run/http.uri"; }
    std::string pidPath() const { return dataRoot() + "/var/run/process.pid"; }
    std::string runtimeFolder() const { return root_ + "/run/tavela"; }

    // Boxes are recorded unless a test wants a real (offscreen) one. An
    // extra entry replaces the user's entry of the same name (a display
    // instead of offscreen Qt).
    std::vector<std::string> environment(const std::vector<std::string>& extra = {}, bool recordBoxes = true) const {
        std::vector<std::string> env = tvtest::userFolderEnvironment(root_);
        if (recordBoxes) env.push_back("TAVELA_DRIVE_RECORD_BOXES=1");
        for (const std::string& entry : extra) {
            const std::string name = entry.substr(0, entry.find('=') + 1);
            env.erase(std::remove_if(env.begin(), env.end(),
                                     [&](const std::string& e) { return e.compare(0, name.size(), name) == 0; }),
                      env.end());
            env.push_back(entry);
        }
        return env;
    }

    std::string log() const { return readWhole(logPath()); }
    std::vector<std::string> logLines() const {
        std::vector<std::string> lines;
        std::istringstream in(log());
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // Lines holding the text.
    int logCount(const std::string& text) const {
        int n = 0;
        for (const std::string& line : logLines())
            if (line.find(text) != std::string::npos) ++n;
        return n;
    }

private:
    std::string root_;
};

// One run of the program.
class DriveProcess {
public:
    explicit DriveProcess(const DriveUser& user) : user_(user) {}

    // The program started: the built one unless a test runs a copy of it
    // from an install tree of its own.
    void setProgram(const std::string& path) { program_ = path; }

    bool start(const std::vector<std::string>& arguments, const std::vector<std::string>& extraEnv = {},
               bool recordBoxes = true) {
        std::vector<std::string> args{program_};
        args.insert(args.end(), arguments.begin(), arguments.end());
        return child_.start(args, user_.environment(extraEnv, recordBoxes), user_.root() + "/drive.stderr");
    }

    // The program at path started, its local API published (bounded); what
    // it wrote to its error output and log says why not.
    bool startPublished(const std::string& path) {
        setProgram(path);
        return start({}) && waitPublished();
    }
    std::string report() const { return errors() + user_.log(); }

    // Waits (bounded) until both published files are this run's: the program
    // writes the location file first and the process file after it is
    // closed, so a process file naming this child means the location file
    // is whole. Then reads the address and the key.
    bool waitPublished(int boundMs = 60000) {
        const std::string own = std::to_string(pid());
        const bool published = tvtest::waitFor(
            [this, &own] {
                if (readWhole(user_.pidPath()) != own) return false;
                const std::string text = readWhole(user_.uriPath());
                return std::count(text.begin(), text.end(), '\n') >= 1 && text.size() > 40;
            },
            boundMs);
        if (!published) return false;
        std::istringstream in(readWhole(user_.uriPath()));
        std::getline(in, url_);
        std::getline(in, key_);
        const size_t colon = url_.rfind(':');
        port_ = colon == std::string::npos ? 0 : std::atoi(url_.c_str() + colon + 1);
        return port_ > 0;
    }

    // The exit code once it ended (bounded), -1 when it did not end normally.
    int exitCode(int boundMs = 60000) { return tvtest::ChildProcess::exitCode(child_.wait(boundMs)); }
    int stop(int signal = SIGTERM) { return tvtest::ChildProcess::exitCode(child_.stop(signal)); }
    bool running() { return child_.running(); }
    int pid() const { return child_.pid(); }

    tvtest::Reply get(const std::string& path) const { return tvtest::httpRequest(port_, "GET", path, std::string()); }
    int port() const { return port_; }
    const std::string& url() const { return url_; }
    const std::string& key() const { return key_; }
    std::string errors() const { return readWhole(user_.root() + "/drive.stderr"); }

private:
    const DriveUser& user_;
    tvtest::ChildProcess child_;
    std::string program_ = TV_DRIVE_PROGRAM;
    std::string url_, key_;
    int port_ = 0;
};

}  // namespace drivetest
