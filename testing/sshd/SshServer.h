// A real sshd on loopback for the SSH tests: a user-level `sshd -D -e -f`
// child on 127.0.0.1 at a free port with its own configuration, ed25519 host
// key and authorized-keys file in a temp folder, and a forced-command shim
// that records each command it is asked to run before running it. Keys come
// from ssh-keygen, an ssh-agent can be started beside it, and the host key's
// SHA-1 fingerprint is given in the form the connect call expects.
//
// Password and keyboard-interactive logins need an account whose password
// sshd can verify: the server creates a throwaway account for them only when
// the tests run as root inside a container (CI); elsewhere passwordUser()
// stays empty and skipReason() says why. The system's own ssh configuration
// is never touched. Thread rule: one test thread uses an object.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "TempDir.h"

namespace Tavela {
namespace Testing {

class SshServer {
public:
    struct Options {
        bool passwords = false;                // password and keyboard-interactive logins (needs root in a container)
        bool keyboardInteractiveOnly = false;  // offer keyboard-interactive but not password
        // A program the shim runs in place of the client's command, as a
        // server's own forced command does; the command is still recorded
        // and reaches the program in SSH_ORIGINAL_COMMAND. Empty: the shim
        // runs the client's command.
        std::string forcedCommand;
        // The loopback address sshd listens on and its port (0: a free one).
        // A client that always dials one port (a server's fixed SSH port)
        // finds it on an address of its own.
        std::string address = "127.0.0.1";
        int port = 0;
        // A second name for the account the tests run as (same user and group
        // ids, so the forced command reaches the same files), for a client
        // that always logs in under a fixed name; made, like the password
        // account, only as root inside a container.
        std::string aliasUser;
    };
    SshServer();
    explicit SshServer(Options options);
    ~SshServer();
    SshServer(const SshServer&) = delete;
    SshServer& operator=(const SshServer&) = delete;

    // Starts sshd; false with skipReason() when it cannot run here.
    bool start();
    // Stops sshd, gives it a new host key and starts it again on the same
    // address and port: a server whose key changed. false with skipReason().
    bool renewHostKey();
    const std::string& skipReason() const { return m_skip; }

    int port() const { return m_port; }
    // 40 lower-case hex digits of the SHA-1 of the host key.
    const std::string& fingerprint() const { return m_fingerprint; }
    // The account key logins use: the one the tests run as.
    const std::string& user() const { return m_user; }
    // The throwaway password account, empty when there is none.
    const std::string& passwordUser() const { return m_pwUser; }
    const std::string& password() const { return m_password; }

    // A new key pair (ed25519 unless type says otherwise); the private key's path.
    std::string makeKey(const std::string& name, const std::string& passphrase = "",
                        const std::string& type = "ed25519");
    // Adds the public half of a key made with makeKey to the authorized keys.
    void authorize(const std::string& keyPath);
    static std::string readFile(const std::string& path);

    // Starts an ssh-agent holding the given keys; its socket path.
    std::string startAgent(const std::vector<std::string>& keyPaths);

    // The commands the shim recorded, in order.
    std::vector<std::string> commands() const;
    // What sshd wrote to its log so far.
    std::string log() const { return readFile(m_dir.file("sshd.log")); }

    // A TCP connection to the server; -1 on failure.
    int connectSocket() const;

    const TempDir& dir() const { return m_dir; }

private:
    bool ensurePasswordUser();
    bool ensureAliasUser();
    bool makeHostKey();
    bool launch();
    bool writeConfig();

    Options m_options;
    TempDir m_dir{"tv_sshd"};
    int m_port = 0;
    pid_t m_sshd = -1;
    pid_t m_agent = -1;
    std::string m_skip, m_fingerprint, m_user, m_pwUser, m_password;
};

}  // namespace Testing
}  // namespace Tavela
