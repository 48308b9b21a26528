// The start tests' SSH server: one user-level sshd on loopback per suite
// whose forced command is a preamble sink (it keeps the first four bytes of
// the channel in a file and holds the channel until the client closes it),
// with two authorised keys: the web key and the token key.
#pragma once

#include <sys/stat.h>

#include <QFile>

#include <fstream>
#include <memory>
#include <string>

#include "CoreAppFixture.h"
#include "SessionTestSupport.h"
#include "SshServer.h"
#include "SyncPaths.h"
#include "TempDir.h"
#include "tv_ssh.h"

namespace synctest {

class SinkServer {
public:
    SinkServer() {
        tv_ssh_init();
        sink_ = dir_.file("sink.sh");
        std::ofstream(sink_) << "#!/bin/sh\nhead -c 4 > '" << preambleFile() << ".part'\nmv '" << preambleFile()
                             << ".part' '" << preambleFile() << "'\ncat > /dev/null\n";
        chmod(sink_.c_str(), 0755);
        Tavela::Testing::SshServer::Options options;
        options.forcedCommand = sink_;
        server_ = std::make_unique<Tavela::Testing::SshServer>(options);
        if (!server_->start()) {
            skip_ = "sshd cannot run here: " + server_->skipReason();
            return;
        }
        webKey_ = server_->makeKey("web");
        tokenKey_ = server_->makeKey("token");
        strangerKey_ = server_->makeKey("stranger");
        if (webKey_.empty() || tokenKey_.empty() || strangerKey_.empty()) {
            skip_ = "ssh-keygen could not make the keys";
            return;
        }
        server_->authorize(webKey_);
        server_->authorize(tokenKey_);
    }
    ~SinkServer() {
        server_.reset();
        tv_ssh_fini();
    }

    const std::string& skipReason() const { return skip_; }
    Tavela::Testing::SshServer& server() { return *server_; }
    const std::string& webKey() const { return webKey_; }
    const std::string& tokenKey() const { return tokenKey_; }
    // A key the server does not know.
    const std::string& strangerKey() const { return strangerKey_; }
    std::string preambleFile() const { return dir_.file("preamble.bin"); }
    // The bytes the last channel began with, once the sink has them.
    std::string preamble() const { return Tavela::Testing::SshServer::readFile(preambleFile()); }
    void clearPreamble() const { QFile::remove(QString::fromStdString(preambleFile())); }
    // The number of commands recorded once every session sshd has started so
    // far has recorded its own: the shim of a session may write its line
    // after the client already runs, even after the client has gone.
    size_t settledCommands() const {
        size_t recorded = 0;
        pumpUntil([&] {
            recorded = server_->commands().size();
            return recorded >= sessionsStarted();
        });
        return recorded;
    }

private:
    size_t sessionsStarted() const {
        const std::string log = server_->log();
        const std::string mark = "Starting session:";
        size_t count = 0;
        for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + mark.size())) ++count;
        return count;
    }

public:
private:
    TempDir dir_{"tv_sink"};
    std::string sink_, skip_, webKey_, tokenKey_, strangerKey_;
    std::unique_ptr<Tavela::Testing::SshServer> server_;
};

// An application test with the suite's sink server and the sync paths of
// a temporary install tree (state folder, web key).
class SinkFixture : public AppFixture {
protected:
    static void SetUpTestSuite() { sink = new SinkServer(); }
    static void TearDownTestSuite() {
        delete sink;
        sink = nullptr;
    }
    void SetUp() override {
        AppFixture::SetUp();
        auto& paths = tavelamirra::SyncPaths::instance();
        paths.setStateFolder(dir("var/sync"));
        paths.setSshKeyPath(QString::fromStdString(sink->webKey()));
    }
    bool sshRuns() const { return sink->skipReason().empty(); }

    static inline SinkServer* sink = nullptr;
};

}  // namespace synctest
