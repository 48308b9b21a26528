/*
 * Runs a private sshd as a child process and keeps its keys, configuration and logs in one temp
 * folder. start() checks the tools and accounts, then makes a host key and launches;
 * renewHostKey() repeats only those last two steps. launch() writes the configuration, spawns sshd
 * and polls with real connections until one is accepted or the child exits. Child programs go
 * through run(), which either waits for them or hands back a pid that stop() later ends. Steps of
 * starting that fail leave their reason in m_skip and return false.
 */
#include "SshServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

// POSIX leaves this declaration to the program; run() copies the list to build a child's
// environment.
extern char** environ;

namespace Tavela {
namespace Testing {

namespace {

// Full paths are needed: posix_spawn does not search PATH, and sshd refuses to start without an
// absolute path because it executes itself again.
const char* const kSshd = "/usr/sbin/sshd";
const char* const kKeygen = "/usr/bin/ssh-keygen";
const char* const kAgent = "/usr/bin/ssh-agent";
const char* const kAdd = "/usr/bin/ssh-add";
// The throwaway account of password logins, made only as root in a container.
const char* const kPwUser = "tvsshtest";
const char* const kPwPassword = "loopback-test-only-7Qx";
// Generous bound for sshd to start listening; a slow machine only waits longer.
const auto kStartBound = std::chrono::seconds(30);

// Runs a program with its output sent to log (or /dev/null) and extra
// environment entries; its exit status, or -1.
int run(const std::vector<std::string>& args, const std::string& log = "/dev/null",
        const std::vector<std::string>& env = {}, pid_t* background = nullptr) {
    // The pointers refer to strings owned by args, which outlives the spawn.
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> envCopy;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        bool replaced = false;
        // Compares the name together with its '='. For "SSH_AUTH_SOCK=/x" that is the first 14
        // characters, so a longer name such as SSH_AUTH_SOCKET does not match. Entries in env must
        // contain '=': without one the length wraps to 0 and matches every variable.
        for (const auto& x : env) replaced = replaced || entry.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0;
        if (!replaced) envCopy.push_back(entry);
    }
    for (const auto& e : env) envCopy.push_back(e);
    std::vector<char*> envp;
    // Pointers are taken only once envCopy is complete, since a later push_back could move the
    // strings.
    for (auto& e : envCopy) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // With no input to read, a child that asks a question sees end of file instead of hanging the
    // tests.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    // Appending keeps the output of earlier runs, so sshd.log covers all launch attempts.
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // Must follow the open of descriptor 1, so that errors land in the same log.
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    // posix_spawn returns the error number itself, so any nonzero value is a failure.
    if (rc != 0) return -1;
    // A background child is not waited for; the caller owns the pid and has to reap it. Here 0
    // means started, not succeeded.
    if (background) {
        *background = pid;
        return 0;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// An IPv4 socket address; the loopback address when the text is none.
sockaddr_in addressOf(const std::string& address, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    // inet_pton returns 1 only for a valid dotted address, so a name such as "localhost" also
    // falls back to loopback.
    if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Binding to port 0 lets the kernel choose, and getsockname tells which port it was. The socket is
// closed before returning, so another process can take the port before sshd does; launch() retries
// for that reason. Returns 0 on failure.
int freePort(const std::string& address) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = addressOf(address, 0);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(s);
    return port;
}

void stop(pid_t& pid) {
    // The guard matters: kill() with 0 or -1 would signal the whole process group or every process
    // it may reach.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Resetting the caller's variable makes a second stop() harmless, even if the system has
    // reused the pid.
    pid = -1;
}

// Docker and Podman create these marker files in their containers.
bool inContainer() { return access("/.dockerenv", F_OK) == 0 || access("/run/.containerenv", F_OK) == 0; }

}  // namespace

SshServer::SshServer() : SshServer(Options{}) {}
SshServer::SshServer(Options options) : m_options(options) {}

SshServer::~SshServer() {
    // The destructor body runs before the members are destroyed, so both children have ended
    // before m_dir goes.
    stop(m_sshd);
    stop(m_agent);
}

std::string SshServer::readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Returns an empty string on failure. The name must be new in the folder: for an existing file
// ssh-keygen asks before overwriting, gets no input and fails.
std::string SshServer::makeKey(const std::string& name, const std::string& passphrase, const std::string& type) {
    std::string path = m_dir.file(name);
    if (run({kKeygen, "-q", "-t", type, "-N", passphrase, "-C", name, "-f", path}) != 0) return "";
    return path;
}

// sshd reads this file at each login attempt, so keys can be added before or after start().
void SshServer::authorize(const std::string& keyPath) {
    std::ofstream out(m_dir.file("authorized_keys"), std::ios::app);
    out << readFile(keyPath + ".pub");
}

std::vector<std::string> SshServer::commands() const {
    std::vector<std::string> out;
    std::istringstream in(readFile(m_dir.file("commands.log")));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The caller closes the returned descriptor. launch() uses this as its test of readiness.
int SshServer::connectSocket() const {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = addressOf(m_options.address, m_port);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

bool SshServer::ensurePasswordUser() {
    if (geteuid() != 0 || !inContainer()) {
        m_skip =
            "password and keyboard-interactive logins need a throwaway account, which the tests only create as root "
            "inside a container";
        return false;
    }
    // The second lookup accepts an account that appeared in the meantime, for example when another
    // test process created it first.
    if (!getpwnam(kPwUser) && run({"/usr/sbin/useradd", "-M", "-d", "/nonexistent", "-s", "/bin/sh", kPwUser}) != 0 &&
        !getpwnam(kPwUser)) {
        m_skip = "useradd could not create the throwaway account";
        return false;
    }
    std::string input = m_dir.file("chpasswd.in");
    // The temporary stream is closed by the end of the statement, so the shell below reads a
    // complete file.
    std::ofstream(input) << kPwUser << ":" << kPwPassword << "\n";
    // chpasswd reads standard input: run it through the shell with a redirect.
    if (run({"/bin/sh", "-c", "/usr/sbin/chpasswd < '" + input + "'"}) != 0) {
        m_skip = "chpasswd could not set the throwaway account's password";
        return false;
    }
    std::remove(input.c_str());
    // Set only once everything worked, so a nonempty passwordUser() means the login can be used.
    m_pwUser = kPwUser;
    m_password = kPwPassword;
    return true;
}

bool SshServer::ensureAliasUser() {
    const std::string& name = m_options.aliasUser;
    if (geteuid() != 0 || !inContainer()) {
        m_skip = "the login account \"" + name + "\" is made only as root inside a container";
        return false;
    }
    const passwd* self = getpwuid(geteuid());
    if (!self) {
        m_skip = "the account the tests run as is unknown";
        return false;
    }
    // Copied out now because getpwnam below may overwrite the static record that self points to.
    const uid_t uid = self->pw_uid;
    const gid_t gid = self->pw_gid;
    const std::string home = self->pw_dir;
    if (!getpwnam(name.c_str()))
        run({"/usr/sbin/useradd", "-o", "-u", std::to_string(uid), "-g", std::to_string(gid), "-M", "-d", home, "-s",
             "/bin/sh", name});
    // The useradd result is not checked above; this lookup decides. An existing account of that
    // name with another user id is refused and left unchanged.
    const passwd* alias = getpwnam(name.c_str());
    // "*": no password logs in, yet the account is not locked, which sshd
    // would refuse even for a key.
    if (!alias || alias->pw_uid != uid || run({"/usr/sbin/usermod", "-p", "*", name}) != 0) {
        m_skip = "the account \"" + name + "\" could not be made an alias of the tests' own";
        return false;
    }
    return true;
}

bool SshServer::writeConfig() {
    // The shim and its record must be reachable by the throwaway account too.
    chmod(m_dir.path().c_str(), 0755);
    {
        std::ofstream shim(m_dir.file("shim.sh"));
        // The command is recorded before it runs, so it is logged even if it fails. exec replaces
        // the shim, so the client gets the exit status of the program itself.
        shim << "#!/bin/sh\n"
             << "printf '%s\\n' \"$SSH_ORIGINAL_COMMAND\" >> '" << m_dir.file("commands.log") << "'\n"
             << (m_options.forcedCommand.empty() ? std::string("exec /bin/sh -c \"$SSH_ORIGINAL_COMMAND\"")
                                                 : "exec '" + m_options.forcedCommand + "'")
             << "\n";
    }
    chmod(m_dir.file("shim.sh").c_str(), 0755);
    // Opening in append mode creates the file if needed but keeps its content, so recorded
    // commands and authorized keys survive a retry or a new host key.
    std::ofstream(m_dir.file("commands.log"), std::ios::app).flush();
    // The shim runs as whichever account logged in, so each of them must be able to append here.
    chmod(m_dir.file("commands.log").c_str(), 0666);
    std::ofstream(m_dir.file("authorized_keys"), std::ios::app).flush();
    chmod(m_dir.file("authorized_keys").c_str(), 0644);
    bool pw = m_options.passwords;
    std::ofstream cfg(m_dir.file("sshd_config"));
    // Written anew for each attempt because the port can change. StrictModes is off since sshd
    // would otherwise check the ownership and modes of the key file and its folders, which need
    // not belong to the account logging in.
    cfg << "Port " << m_port << "\n"
        << "ListenAddress " << m_options.address << "\n"
        << "HostKey " << m_dir.file("host_ed25519") << "\n"
        << "PidFile " << m_dir.file("sshd.pid") << "\n"
        << "AuthorizedKeysFile " << m_dir.file("authorized_keys") << "\n"
        << "StrictModes no\n"
        << "UsePAM " << (pw ? "yes" : "no") << "\n"
        << "PubkeyAuthentication yes\n"
        << "PasswordAuthentication " << (pw && !m_options.keyboardInteractiveOnly ? "yes" : "no") << "\n"
        << "KbdInteractiveAuthentication " << (pw ? "yes" : "no") << "\n"
        << "PermitRootLogin prohibit-password\n"
        << "MaxAuthTries 30\n"
        << "AllowTcpForwarding yes\n"
        << "ForceCommand " << m_dir.file("shim.sh")
        << "\n"
        // sshd runs the command through the account's login shell, and bash
        // reads the account's ~/.bashrc when it believes sshd started it as a
        // top-level shell. What a developer keeps there (tools that rehash
        // under a lock shared by every shell, say) must not stall or slow the
        // sessions: a shell that sees itself nested skips that file.
        << "SetEnv SHLVL=1\n"
        << "LogLevel VERBOSE\n";
    return static_cast<bool>(cfg);
}

bool SshServer::start() {
    if (m_dir.path().empty()) {
        m_skip = "no temp folder";
        return false;
    }
    if (access(kSshd, X_OK) != 0 || access(kKeygen, X_OK) != 0) {
        m_skip = "sshd or ssh-keygen is not installed (package openssh-server)";
        return false;
    }
    // Recorded before the account steps, so user() names the account running the tests even when
    // those steps fail.
    if (passwd* pw = getpwuid(geteuid())) m_user = pw->pw_name;
    if (m_options.passwords && !ensurePasswordUser()) return false;
    // Debian's sshd needs its privilege-separation folder when started as root.
    if (geteuid() == 0 && access("/run/sshd", F_OK) != 0) mkdir("/run/sshd", 0755);
    if (!m_options.aliasUser.empty() && !ensureAliasUser()) return false;
    return makeHostKey() && launch();
}

bool SshServer::makeHostKey() {
    const std::string key = m_dir.file("host_ed25519");
    // The old pair must go first, or ssh-keygen would stop at its overwrite question during a
    // renewal.
    std::remove(key.c_str());
    std::remove((key + ".pub").c_str());
    if (run({kKeygen, "-q", "-t", "ed25519", "-N", "", "-C", "host", "-f", key}) != 0) {
        m_skip = "ssh-keygen could not make a host key";
        return false;
    }
    // The fingerprint: SHA-1 over the host key's blob, the .pub file's second field.
    std::istringstream pub(readFile(key + ".pub"));
    std::string type, b64;
    pub >> type >> b64;
    // Base64 turns 4 characters into at most 3 bytes, so a buffer of the text's length is large
    // enough.
    std::vector<unsigned char> blob(b64.size());
    int n =
        EVP_DecodeBlock(blob.data(), reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
    if (n < 0) {
        m_skip = "unreadable host key";
        return false;
    }
    // EVP_DecodeBlock counts padding as decoded zero bytes. A 32-byte value is 44 characters with
    // one '=', decodes to 33, and the subtraction gives 32 again. The min() keeps the range inside
    // texts shorter than two characters.
    n -= static_cast<int>(std::count(b64.end() - std::min<size_t>(2, b64.size()), b64.end(), '='));
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned mdLen = 0;
    EVP_Digest(blob.data(), static_cast<size_t>(n), md, &mdLen, EVP_sha1(), nullptr);
    m_fingerprint.clear();
    // Two digits and the terminating null. SHA-1 gives 20 bytes, hence 40 digits.
    char hex[3];
    for (unsigned i = 0; i < mdLen; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", md[i]);
        m_fingerprint += hex;
    }
    return true;
}

bool SshServer::renewHostKey() {
    // sshd loads its host key when it starts, so a new key takes effect only through a restart.
    stop(m_sshd);
    return makeHostKey() && launch();
}

bool SshServer::launch() {
    // A fixed port is tried once: another one would not be the server the
    // clients were told about.
    const int attempts = m_options.port ? 1 : 5;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        m_port = m_options.port ? m_options.port : freePort(m_options.address);
        if (!writeConfig()) {
            m_skip = "cannot write the sshd configuration";
            return false;
        }
        // -D keeps sshd in the foreground, so the pid in m_sshd is the server itself and can be
        // polled and stopped. -e sends its messages to standard error, which run() directs to the
        // log.
        if (run({kSshd, "-D", "-e", "-f", m_dir.file("sshd_config")}, m_dir.file("sshd.log"), {}, &m_sshd) != 0) {
            m_skip = "sshd could not be started";
            return false;
        }
        auto until = std::chrono::steady_clock::now() + kStartBound;
        bool exited = false;
        while (std::chrono::steady_clock::now() < until) {
            int status = 0;
            // WNOHANG only looks and does not block. A hit also reaps the child, so m_sshd is
            // cleared to keep stop() from signalling a pid that is no longer ours.
            if (waitpid(m_sshd, &status, WNOHANG) == m_sshd) {
                exited = true;
                m_sshd = -1;
                break;
            }
            int s = connectSocket();
            if (s >= 0) {
                close(s);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Still running but not accepting after the full wait is no port clash, so it is stopped
        // without another attempt. Only an early exit goes round the loop again.
        if (!exited) {
            stop(m_sshd);
            break;
        }
        // Most likely the port was taken in between: try another one.
    }
    m_skip = "sshd did not start: " + log();
    return false;
}

// Returns an empty string on failure and does not set m_skip. An agent that started stays up until
// the destructor stops it, even when adding a key fails.
std::string SshServer::startAgent(const std::vector<std::string>& keyPaths) {
    if (access(kAgent, X_OK) != 0 || access(kAdd, X_OK) != 0) return "";
    std::string sock = m_dir.file("agent.sock");
    if (run({kAgent, "-D", "-a", sock}, m_dir.file("agent.log"), {}, &m_agent) != 0) return "";
    auto until = std::chrono::steady_clock::now() + kStartBound;
    // The agent creates its socket some time after the spawn returns, and ssh-add would fail
    // without it.
    while (access(sock.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (const auto& k : keyPaths)
        if (run({kAdd, k}, m_dir.file("agent.log"), {"SSH_AUTH_SOCK=" + sock}) != 0) return "";
    return sock;
}

}  // namespace Testing
}  // namespace Tavela
