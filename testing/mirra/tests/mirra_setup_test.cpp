// mirra answering set-up requests as a child process: over a socket pair as
// its standard streams, over two pipes, on a loopback port, and run by a
// real sshd. The test plays the initiator with the engine's own writers and
// readers of the set-up messages and checks what the responder answered.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "MirraHarness.h"
#include "SshServer.h"
#include "TempDir.h"
#include "TokenIssuer.h"
#include "authtoken.h"
#include "sync_params.h"
#include "sync_rpc.h"
#include "tvplatform/tv_feed.h"

using namespace mirra_test;
namespace fs = std::filesystem;

namespace {

const std::string kPreamble("\x00\xA5\x9E\xBA", 4);
const char* const kInitiatorId = "0f0e0d0c-0b0a-4908-8706-050403020100";
const char* const kSetupOk = "Setup OK";
// Longest wait for one set-up message; the responder answers at once.
constexpr unsigned kMessageWaitMs = 20000;
// The token key the fixture configuration is given where a token is needed,
// and the token life the server's transfer tokens carry (its default).
const char* const kTokenKey = "mirra token key";
constexpr uint32_t kTokenLife = 86400;
// The code of a configuration file that is not there.
constexpr int32_t kConfigNotFound = 45093;
// Where sshd says the peer came from, for the standard-streams children.
const char* const kSshConnection = "SSH_CONNECTION=127.0.0.9 50123 127.0.0.1 22";

// What the initiator read back.
struct Answer {
    bool read = false;
    std::string status;
    std::string echoed_id;
    std::string responder_id;
    std::string responder_direction;
    int port = -1;
};

// An initiator's request for the docroot's folder "/pair", from
// "/home/me/pair" on the initiator's side.
std::unique_ptr<Sync_session_params> Initiator(const std::string& direction) {
    auto p = std::make_unique<Sync_session_params>();
    p->name = "pair1";
    p->localdir = "/home/me/pair";
    p->remote_path = "/pair";
    p->local_host = "me-host";
    p->direction = direction;
    p->private_dir = "~private-tav/pair1";
    p->local_node_id = "node-1";
    p->local_cluster_id = "cluster-1";
    p->db_present = "0";
    p->localdbdir = "/home/me/db";
    return p;
}

// The initiator's side of the handshake: preamble, request, response, and
// the confirmation when the responder said "Setup OK".
Answer Handshake(tv_feed* feed, Sync_session_params& request) {
    Answer answer;
    size_t wrote = 0;
    if (tv_feed_write_tmout(feed, kPreamble.data(), kPreamble.size(), &wrote, kMessageWaitMs) != TV_OK) {
        ADD_FAILURE() << "preamble not written";
        return answer;
    }
    if (!Sync_rpc::Send_setup_req(feed, request, kInitiatorId)) {
        ADD_FAILURE() << "request not written";
        return answer;
    }
    Sync_session_params scratch;
    answer.read = Sync_rpc::Read_setup_resp(feed, request, answer.echoed_id, answer.responder_id,
                                            answer.responder_direction, scratch);
    answer.status = request.error_text;
    answer.port = request.peer_port;
    if (answer.read && answer.status == kSetupOk) {
        EXPECT_TRUE(Sync_rpc::Send_setup_conf(feed, request, kInitiatorId, answer.responder_id));
    }
    return answer;
}

// Whether something accepts connections on the loopback port.
bool Accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    close(fd);
    return ok;
}

// "Setup OK" with the responder's session id; the response names the
// direction as the initiator asked for it.
void Expect_setup_ok(const Answer& answer, const std::string& direction, const std::string& log) {
    ASSERT_TRUE(answer.read) << answer.status << "\n" << log;
    EXPECT_EQ(answer.status, kSetupOk) << log;
    EXPECT_EQ(answer.echoed_id, kInitiatorId);
    // the responder's session id: the 36-character form of a UUID
    EXPECT_EQ(answer.responder_id.size(), 36u) << answer.responder_id;
    EXPECT_NE(answer.responder_id, kInitiatorId);
    EXPECT_EQ(answer.responder_direction, direction);
    // the transfer manager listens on the port the response names
    ASSERT_GT(answer.port, 0) << log;
    EXPECT_TRUE(Accepts(answer.port)) << answer.port;
}

// A refusal: the error form with the code after the last "(", no session id
// and no port.
void Expect_refusal(const Answer& answer, const std::string& reason, int32_t code, const std::string& log) {
    ASSERT_TRUE(answer.read) << answer.status << "\n" << log;
    EXPECT_EQ(answer.status, "Error: " + reason + "(" + std::to_string(code) + ")") << log;
    EXPECT_EQ(answer.responder_id, "");
    EXPECT_EQ(answer.port, 0);
}

// A child whose standard input and output are the given descriptors (the
// same one for a socket pair); killed and reaped when still running at the
// end.
class Stream_child {
public:
    ~Stream_child() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    bool Start(const std::vector<std::string>& args, const std::vector<std::string>& env, int in_fd, int out_fd,
               const std::string& error_path) {
        std::vector<char*> argv, envp;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        pid_ = fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            dup2(in_fd, STDIN_FILENO);
            dup2(out_fd, STDOUT_FILENO);
            const int err = open(error_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (err >= 0) dup2(err, STDERR_FILENO);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        return true;
    }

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
    bool Running() {
        int status = 0;
        return !reaped_ && waitpid(pid_, &status, WNOHANG) == 0;
    }

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
};

// A connected socket pair: the child's end and the initiator's feed on the
// other (non-blocking, as the feed expects of a socket).
struct Channel {
    Channel() {
        int fds[2] = {-1, -1};
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) ADD_FAILURE() << "socketpair";
        child_end = fds[1];
        mine.fd = fds[0];
        fcntl(mine.fd, F_SETFL, fcntl(mine.fd, F_GETFL) | O_NONBLOCK);
        EXPECT_EQ(0, tv_feed_init_socket(&feed, mine, mine));
    }
    ~Channel() {
        Hang_up();
        Child_started();
    }
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;
    // The initiator goes away.
    void Hang_up() {
        if (mine.fd < 0) return;
        EXPECT_EQ(0, tv_feed_destroy(&feed));
        close(mine.fd);
        mine.fd = -1;
    }
    // The child holds its end now: the test's copy goes.
    void Child_started() {
        if (child_end >= 0) close(child_end);
        child_end = -1;
    }

    int child_end = -1;
    tv_sock mine{-1};
    tv_feed feed{};
};

// A docroot with the folder "pair" and the fixture configuration for it;
// token_key, when given, becomes the user's token key.
struct Server_folder {
    explicit Server_folder(const char* name, const std::string& token_key = "") : dir(name) {
        docroot = dir.file("docroot");
        fs::create_directories(docroot + "/pair");
        conf = dir.file("tavela.conf");
        EXPECT_TRUE(Write_conf(conf, docroot));
        if (!token_key.empty())
            Replace("<encryption_key></encryption_key>", "<encryption_key>" + token_key + "</encryption_key>");
    }
    // Replaces the first occurrence of text in the configuration.
    void Replace(const std::string& text, const std::string& by) {
        std::string whole = tvtest::readWhole(conf);
        const size_t at = whole.find(text);
        ASSERT_NE(at, std::string::npos) << text;
        whole.replace(at, text.size(), by);
        std::ofstream(conf, std::ios::binary | std::ios::trunc) << whole;
    }
    std::string Log() const { return tvtest::readWhole(err()); }
    std::string err() const { return dir.file("err"); }

    TempDir dir;
    std::string docroot;
    std::string conf;
};

std::vector<std::string> Child_environment() {
    std::vector<std::string> env;
    for (const std::string& e : Environment())
        if (e.rfind("SSH_CONNECTION=", 0) != 0 && e.rfind("SSH_CLIENT=", 0) != 0) env.push_back(e);
    env.emplace_back(kSshConnection);
    return env;
}

// mirra on a socket pair as its standard streams, answering request.
Answer Over_socket_pair(const Server_folder& folder, Sync_session_params& request, Stream_child& mirra,
                        Channel& channel) {
    const std::vector<std::string> args = {Program(), "-q", "-S", "-s-", "--init", "conf_file=" + folder.conf};
    if (!mirra.Start(args, Child_environment(), channel.child_end, channel.child_end, folder.err())) {
        ADD_FAILURE() << "mirra not started";
        return Answer{};
    }
    channel.Child_started();
    return Handshake(&channel.feed, request);
}

TEST(MirraSetup, SocketPairAnswersSetupOk) {
    Server_folder folder("mirra_setup_pair");
    Channel channel;
    Stream_child mirra;
    auto request = Initiator("push");
    const Answer answer = Over_socket_pair(folder, *request, mirra, channel);
    Expect_setup_ok(answer, "push", folder.Log());
    // Once the initiator has gone, the responder ends on its own.
    channel.Hang_up();
    const int status = mirra.Wait();
    ASSERT_NE(status, -1) << folder.Log();
    EXPECT_TRUE(WIFEXITED(status)) << folder.Log();
}

TEST(MirraSetup, SocketPairRefusals) {
    const auto keep = [](Sync_session_params&) {};
    struct Case {
        const char* name;
        std::string configuration_in;  // the inbound policy's element, when changed
        void (*prepare)(Sync_session_params&);
        std::string reason;
        int32_t code;
    } cases[] = {
        {"a way up out of the docroot", "", [](Sync_session_params& p) { p.remote_path = "/pair/../../etc"; },
         "Remote directory /pair/../../etc is not allowed", 45056},
        {"a pair name with a way up", "", [](Sync_session_params& p) { p.name = "../x"; }, "Invalid pair name ../x",
         45056},
        {"inbound transfers denied", "<in><value>deny</value></in>", keep,
         "Management authorization refused: Incoming transfer denied", 45094},
        {"inbound transfers need a token", "<in><value>token</value></in>", keep,
         "Management authorization refused: Token required for transfer", 45094},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Server_folder folder("mirra_setup_refused");
        if (!c.configuration_in.empty()) folder.Replace("<in><value>allow</value></in>", c.configuration_in);
        Channel channel;
        Stream_child mirra;
        auto request = Initiator("push");
        c.prepare(*request);
        const Answer answer = Over_socket_pair(folder, *request, mirra, channel);
        Expect_refusal(answer, c.reason, c.code, folder.Log());
        // the responder gives up after its refusal
        const int status = mirra.Wait();
        ASSERT_NE(status, -1) << folder.Log();
        EXPECT_TRUE(WIFEXITED(status)) << folder.Log();
    }
}

TEST(MirraSetup, TwoPipesAnswerSetupOk) {
    Server_folder folder("mirra_setup_pipes");
    int to_child[2] = {-1, -1};
    int from_child[2] = {-1, -1};
    ASSERT_EQ(0, pipe2(to_child, O_CLOEXEC));
    ASSERT_EQ(0, pipe2(from_child, O_CLOEXEC));
    tv_feed feed{};
    ASSERT_EQ(TV_OK, tv_feed_init_fds(&feed, from_child[0], to_child[1]));
    {
        Stream_child mirra;
        const std::vector<std::string> args = {Program(), "-q", "-S", "-s-", "--init", "conf_file=" + folder.conf};
        ASSERT_TRUE(mirra.Start(args, Child_environment(), to_child[0], from_child[1], folder.err()));
        close(to_child[0]);
        close(from_child[1]);
        auto request = Initiator("pull");
        Expect_setup_ok(Handshake(&feed, *request), "pull", folder.Log());
        // the initiator goes: the responder ends
        EXPECT_EQ(0, tv_feed_destroy(&feed));
        close(to_child[1]);
        close(from_child[0]);
        const int status = mirra.Wait();
        ASSERT_NE(status, -1) << folder.Log();
        EXPECT_TRUE(WIFEXITED(status)) << folder.Log();
    }
}

// A connection to the responder's loopback port with the initiator's feed.
struct Tcp_peer {
    explicit Tcp_peer(int port) {
        sock.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = sock.fd >= 0 && connect(sock.fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
        if (connected) {
            fcntl(sock.fd, F_SETFL, fcntl(sock.fd, F_GETFL) | O_NONBLOCK);
            EXPECT_EQ(0, tv_feed_init_socket(&feed, sock, sock));
        }
    }
    ~Tcp_peer() {
        if (connected) {
            EXPECT_EQ(0, tv_feed_destroy(&feed));
        }
        if (sock.fd >= 0) close(sock.fd);
    }
    Tcp_peer(const Tcp_peer&) = delete;
    Tcp_peer& operator=(const Tcp_peer&) = delete;

    tv_sock sock{-1};
    tv_feed feed{};
    bool connected = false;
};

// A transfer token for the running user that covers the docroot's "/pair".
std::string Pair_token(const std::string& docroot, int action) {
    Tavela::Testing::TokenIssuer issuer(kTokenKey);
    Tavela::Testing::TokenSpec spec;
    spec.user = User_name();
    spec.userValue = kTokenLife;
    spec.action = action;
    spec.expiry = static_cast<uint32_t>(time(nullptr) + 3600);
    return issuer.master(spec, {{"/pair"}, {docroot + "/pair"}});
}

TEST(MirraSetup, LoopbackPortServesOneConnectionAfterAnother) {
    Server_folder folder("mirra_setup_tcp", kTokenKey);
    Listening_mirra mirra;
    ASSERT_TRUE(mirra.Start({"-q", "--init", "conf_file=" + folder.conf}, folder.err())) << folder.Log();

    Tcp_peer first(mirra.port);
    ASSERT_TRUE(first.connected);
    auto request = Initiator("push");
    request->token = Pair_token(folder.docroot, AUTHTOKEN_ACTION_SYNC_PUSH);
    Expect_setup_ok(Handshake(&first.feed, *request), "push", folder.Log());

    // On the listening socket sshd vouched for no one: a request without a
    // token is refused, the responder goes on serving.
    {
        Tcp_peer second(mirra.port);
        ASSERT_TRUE(second.connected);
        auto tokenless = Initiator("push");
        Expect_refusal(Handshake(&second.feed, *tokenless),
                       "Management authorization refused: Token required for transfer", 45094, folder.Log());
    }
    Tcp_peer third(mirra.port);
    ASSERT_TRUE(third.connected);
    auto again = Initiator("pull");
    again->name = "pair2";
    again->token = Pair_token(folder.docroot, AUTHTOKEN_ACTION_SYNC_PULL);
    Expect_setup_ok(Handshake(&third.feed, *again), "pull", folder.Log());

    EXPECT_EQ(0, tvtest::ChildProcess::exitCode(mirra.child.stop(SIGTERM))) << folder.Log();
}

TEST(MirraSetup, FailedConfigurationRefusesEveryRequest) {
    TempDir dir("mirra_setup_badconf");
    const std::string err = dir.file("err");
    Listening_mirra mirra;
    ASSERT_TRUE(mirra.Start({"-q", "--init", "conf_file=" + dir.file("missing/tavela.conf")}, err))
        << tvtest::readWhole(err);
    struct Case {
        const char* name;
        void (*prepare)(Sync_session_params&);
    } cases[] = {
        {"push without a token", [](Sync_session_params& p) { p.direction = "push"; }},
        {"pull with a token",
         [](Sync_session_params& p) {
             p.direction = "pull";
             p.token = "Basic a2ltOnNlY3JldA==";
         }},
        {"bidi out of the docroot",
         [](Sync_session_params& p) {
             p.direction = "bidi";
             p.remote_path = "/../etc";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tcp_peer peer(mirra.port);
        ASSERT_TRUE(peer.connected);
        auto request = Initiator("push");
        c.prepare(*request);
        // the load error goes to the peer in the error form, whatever it asks
        Expect_refusal(Handshake(&peer.feed, *request), "tavela.conf not found", kConfigNotFound,
                       tvtest::readWhole(err));
    }
    // the same over the standard streams
    Server_folder folder("mirra_setup_badconf_pair");
    folder.conf = dir.file("missing/tavela.conf");
    Channel channel;
    Stream_child stdio_mirra;
    auto request = Initiator("push");
    Expect_refusal(Over_socket_pair(folder, *request, stdio_mirra, channel), "tavela.conf not found", kConfigNotFound,
                   folder.Log());
    EXPECT_EQ(0, tvtest::ChildProcess::exitCode(mirra.child.stop(SIGTERM))) << tvtest::readWhole(err);
}

TEST(MirraSetup, RunBySshdAnswersSetupOk) {
    Tavela::Testing::SshServer server;
    if (!server.start()) GTEST_SKIP() << server.skipReason();
    const std::string key = server.makeKey("mirra_key");
    ASSERT_FALSE(key.empty());
    server.authorize(key);
    Server_folder folder("mirra_setup_ssh");
    const std::string program_dir = fs::path(Program()).parent_path().string();
    // The command sshd runs: mirra found on the PATH, its configuration
    // named; sshd sets SSH_CONNECTION itself.
    const std::string command =
        "PATH='" + program_dir + "':$PATH mirra -q -S -s- --init 'conf_file=" + folder.conf + "'";
    const std::vector<std::string> args = {"/usr/bin/ssh",
                                           "-T",
                                           "-F",
                                           "/dev/null",
                                           "-i",
                                           key,
                                           "-p",
                                           std::to_string(server.port()),
                                           "-o",
                                           "BatchMode=yes",
                                           "-o",
                                           "IdentitiesOnly=yes",
                                           "-o",
                                           "StrictHostKeyChecking=no",
                                           "-o",
                                           "UserKnownHostsFile=/dev/null",
                                           "-o",
                                           "LogLevel=ERROR",
                                           server.user() + "@127.0.0.1",
                                           command};
    Channel channel;
    Stream_child ssh;
    ASSERT_TRUE(ssh.Start(args, Environment(), channel.child_end, channel.child_end, folder.err()));
    channel.Child_started();
    auto request = Initiator("bidi");
    Expect_setup_ok(Handshake(&channel.feed, *request), "bidi", folder.Log() + "\n" + server.log());
    const std::vector<std::string> commands = server.commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_NE(commands[0].find("mirra -q -S -s-"), std::string::npos) << commands[0];
    // the initiator goes: ssh and the responder behind it end
    channel.Hang_up();
    EXPECT_NE(ssh.Wait(), -1) << folder.Log();
}

}  // namespace
