// For tests that run tavela-testhost: the host as a child process in its own
// folders (tvtest::userFolderEnvironment), its first line read with a bound,
// its published address and key, a blocking loopback HTTP client, and a
// clean stop by signal.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TempDir.h"

namespace testhost {

using tvtest::httpRequest;
using tvtest::readWhole;
using tvtest::Reply;

// The host running in the folders of a temp folder.
class HostProcess {
public:
    explicit HostProcess(const std::string& root) : root_(root) {}

    // Starts the host and waits (at most 60 seconds) for its first line;
    // false when it did not print "data-root: ".
    bool start(const std::vector<std::string>& arguments) {
        std::vector<std::string> args{TV_TESTHOST_PROGRAM};
        args.insert(args.end(), arguments.begin(), arguments.end());
        if (!child_.start(args, tvtest::userFolderEnvironment(root_), root_ + "/host.stderr")) return false;
        const std::string line = child_.readLine(60);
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
    int stop(int signal = SIGTERM) { return child_.stop(signal); }

    Reply post(const std::string& path, const std::string& body, const std::string& headers = std::string()) const {
        return httpRequest(port_, "POST", path, body, headers);
    }

    const std::string& dataRoot() const { return dataRoot_; }
    const std::string& url() const { return url_; }
    const std::string& key() const { return key_; }
    int port() const { return port_; }
    std::string errors() const { return readWhole(root_ + "/host.stderr"); }

private:
    std::string root_;
    tvtest::ChildProcess child_;
    std::string dataRoot_, url_, key_;
    int port_ = 0;
};

}  // namespace testhost
