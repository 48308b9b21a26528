// The SSH transport of SyncPair: a user-level sshd on loopback whose forced
// command runs the tree's mirra, the initiator's login with the command
// "mirra -q -S -s-", and the SSH channel handed to sync_start as its feed,
// the way the desktop starts a remote engine.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ChildProcess.h"
#include "sync_pair.h"
#include "tv_ssh.h"

namespace Tavela::Testing {

namespace fs = std::filesystem;

namespace {

// The command the initiator asks the server to run.
constexpr const char* kRemoteCommand = "mirra -q -S -s-";
// The SSH keep-alive of the channel, in seconds.
constexpr int kKeepAliveSeconds = 5;
// The forced command in bin/ and what it leaves in var/log.
constexpr const char* kForcedCommand = "mirra-ssh";
constexpr const char* kPidFile = "mirra.pid";
constexpr const char* kExitFile = "mirra.exit";

// sshd's forced command for one tree: the command "mirra ARGS" runs the
// tree's mirra with ARGS, its configuration and its tvcp folder; anything
// else is refused. mirra runs in the background only so that its pid and
// its exit status can be written down (descriptor 3 keeps the channel as its
// standard input, which a background job would lose).
std::string Forced_command_script(const std::string& bin, const std::string& conf, const std::string& log_dir) {
    return "#!/bin/sh\n"
           "set -f\n"
           "set -- $SSH_ORIGINAL_COMMAND\n"
           "if [ \"$1\" != mirra ]; then\n"
           "  echo 'this account runs mirra only' >&2\n"
           "  exit 126\n"
           "fi\n"
           "shift\n"
           "exec 3<&0\n"
           "'" +
           bin + "/mirra' \"$@\" --init 'conf_file=" + conf + "' --init 'tvcp_dir=" + bin + "' <&3 3<&- 2>>'" +
           log_dir + "/mirra.err' &\n" + "pid=$!\n" + "echo $pid > '" + log_dir + "/" + kPidFile + "'\n" +
           "wait $pid\n" + "status=$?\n" + "echo $status > '" + log_dir + "/" + kExitFile + "'\n" + "exit $status\n";
}

// Disconnects the channel and the session, closes the socket and frees the
// feed, waiting for the server to close its side.
void Free_ssh_feed(tv_ssh_feed_t* feed) {
    tv_ssh_disconnect(feed, TV_OK, nullptr);
    if (feed->sock.fd >= 0)
        TV_IGNORE_RESULT(tv_sock_close(&feed->sock), "closing after use or on a failure path: nothing to recover");
    TV_IGNORE_RESULT(tv_feed_destroy(&feed->feed), "tear-down: nothing is left to do if it fails");
    free(feed);
}

// The number a file holds, or -1 when it holds none.
int Number_in(const std::string& path) {
    const std::string text = tvtest::readWhole(path);
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    return end == text.c_str() ? -1 : static_cast<int>(value);
}

}  // namespace

std::string SyncPair::Transport_name(Transport transport) {
    switch (transport) {
    case Transport::SocketPair: return "SocketPair";
    case Transport::Tcp: return "LoopbackTcp";
    case Transport::Ssh: return "Ssh";
    }
    return "Unknown";
}

tv_feed* SyncPair::Peer_feed() {
    if (transport_ == Transport::Ssh) return ssh_feed_ ? &ssh_feed_->feed : nullptr;
    return &feed_;
}

std::vector<std::string> SyncPair::Ssh_commands() const {
    return sshd_ ? sshd_->commands() : std::vector<std::string>();
}

bool SyncPair::Start_ssh_server(SshServer::Options options) {
    if (sshd_) return true;
    const std::string command = bin_ + "/" + kForcedCommand;
    std::ofstream(command, std::ios::trunc) << Forced_command_script(bin_, conf_, log_dir_);
    chmod(command.c_str(), 0755);
    options.forcedCommand = command;
    auto server = std::make_unique<SshServer>(options);
    if (!server->start()) {
        skip_reason_ = server->skipReason();
        return false;
    }
    ssh_key_ = server->makeKey("initiator_key");
    if (ssh_key_.empty()) {
        skip_reason_ = "ssh-keygen could not make the initiator's key";
        return false;
    }
    server->authorize(ssh_key_);
    sshd_ = std::move(server);
    return true;
}

bool SyncPair::Open_ssh_channel() {
    if (ssh_feed_) return true;
    if (!ssh_library_) {
        if (tv_ssh_init() != TV_OK) {
            start_error_ = "the SSH library did not start";
            return false;
        }
        ssh_library_ = true;
    }
    if (!Start_ssh_server()) return false;
    // Each channel runs a mirra of its own: what the last one left is gone.
    for (const char* name : {kPidFile, kExitFile}) std::remove((log_dir_ + "/" + name).c_str());

    tv_sock sock{sshd_->connectSocket()};
    if (sock.fd < 0) {
        start_error_ = "no TCP connection to sshd";
        return false;
    }
    tv_ssh_feed_t* feed = tv_ssh_create_feed();
    if (!feed) {
        TV_IGNORE_RESULT(tv_sock_close(&sock), "closing after use or on a failure path: nothing to recover");
        start_error_ = "out of memory";
        return false;
    }
    // The host key is checked against the server's own fingerprint.
    char fingerprint[TV_SSH_FINGERPRINT_SIZE] = "";
    std::snprintf(fingerprint, sizeof fingerprint, "%s", sshd_->fingerprint().c_str());
    const char* keys[] = {ssh_key_.c_str()};
    const tv_err_t rc = tv_ssh_connect_multi_pkfiles(feed, sock, fingerprint, sshd_->user().c_str(), nullptr, keys, 1,
                                                     nullptr, nullptr, kRemoteCommand, kKeepAliveSeconds, 0);
    if (rc != TV_OK) {
        start_error_ = "SSH login failed (" + std::to_string(rc) + "): " + feed->feed.err_text;
        // A login refused before it took the socket leaves the socket here.
        if (feed->sock.fd != sock.fd) {
            TV_IGNORE_RESULT(tv_sock_close(&sock), "closing after use or on a failure path: nothing to recover");
            feed->sock.fd = -1;
        }
        Free_ssh_feed(feed);
        return false;
    }
    // The engine reads with single attempts and waits on the socket itself.
    tv_ssh_set_nonblocking(feed);
    ssh_feed_ = feed;
    feed_open_ = true;
    return true;
}

void SyncPair::Close_ssh_channel() {
    feed_open_ = false;
    if (!ssh_feed_) return;
    tv_ssh_feed_t* feed = ssh_feed_;
    ssh_feed_ = nullptr;
    Free_ssh_feed(feed);
}

int SyncPair::Stop_ssh_responder(int bound_ms) {
    Close_channel();
    int result = 0;
    const std::string pid_file = log_dir_ + "/" + kPidFile;
    const std::string exit_file = log_dir_ + "/" + kExitFile;
    const int pid = Number_in(pid_file);
    if (pid > 0) {
        // mirra ends once its channel is gone; the forced command writes its
        // exit status down.
        if (tvtest::waitFor([&] { return Number_in(exit_file) >= 0; }, bound_ms)) {
            result = Number_in(exit_file);
        } else {
            // Still running: ended here, but only while the pid is still the
            // mirra of this tree (its command line names the tree's
            // configuration).
            std::string cmdline = tvtest::readWhole("/proc/" + std::to_string(pid) + "/cmdline");
            for (char& c : cmdline)
                if (c == '\0') c = ' ';
            if (cmdline.find("conf_file=" + conf_) != std::string::npos) kill(pid, SIGKILL);
            result = -1;
        }
        std::remove(pid_file.c_str());
    }
    if (ssh_library_) tv_ssh_fini();
    ssh_library_ = false;
    return result;
}

}  // namespace Tavela::Testing
