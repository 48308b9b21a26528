// SSH sessions against a real sshd on loopback: the host-key check, the
// authentication order, key sources, the modes, and data through the feed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "ScopedEnv.h"
#include "SshServer.h"
#include "tv_ssh.h"
#include "tv_ssh_priv.h"

using Tavela::Testing::SshServer;

namespace {

// Generous bound for feed reads and writes; only a broken connection waits this long.
const unsigned kIoMs = 60000;

// Answers the library's prompts and records them.
struct Prompter {
    std::string answer;
    // False makes the callback return 1, which tells the library that no answer is available.
    bool hasAnswer = true;
    std::vector<std::string> prompts;
    // Static, so that it fits the library's plain function pointer; the object comes back through
    // arg, which is why tests that set password_cb to this must also point cb_arg at their
    // Prompter.
    static int call(const char* prompt, int len, char* out, int size, void* arg) {
        auto* self = static_cast<Prompter*>(arg);
        // Built from the given length, so the prompt need not be terminated. It is recorded before
        // the answer is decided, so a refused prompt counts as well.
        self->prompts.emplace_back(prompt, static_cast<size_t>(len));
        if (!self->hasAnswer) return 1;
        // Cuts an answer that does not fit and always terminates it within size.
        std::snprintf(out, static_cast<size_t>(size), "%s", self->answer.c_str());
        return 0;
    }
};

// Takes a feed apart in the order its parts depend on each other: the session first, while its
// socket is still open, then the socket, then the feed's own state, and the memory last. It runs
// for failed connects too.
struct FeedCloser {
    void operator()(tv_ssh_feed_t* f) const {
        tv_ssh_disconnect(f, TV_OK, nullptr);
        // Skipped when the feed holds no open socket, as after a connect that was given descriptor
        // -1.
        if (f->sock.fd >= 0) {
            EXPECT_EQ(0, tv_sock_close(&f->sock));
        }
        EXPECT_EQ(0, tv_feed_destroy(&f->feed));
        free(f);
    }
};
using Feed = std::unique_ptr<tv_ssh_feed_t, FeedCloser>;

class SshSession : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(tv_ssh_init(), TV_OK);
        // A skip here leaves the test body out, but the framework still calls TearDown, so the
        // start above is matched by its end.
        if (!server.start()) GTEST_SKIP() << server.skipReason();
        // Both keys are well formed, but only the good one is authorized. The stranger key
        // therefore exercises refusal by the server rather than a failure to load the file.
        goodKey = server.makeKey("good");
        strangerKey = server.makeKey("stranger");
        ASSERT_FALSE(goodKey.empty());
        server.authorize(goodKey);
        std::snprintf(fingerprint, sizeof fingerprint, "%s", server.fingerprint().c_str());
    }
    void TearDown() override { tv_ssh_fini(); }

    // Everything not set here stays zero: no key files, no password and no callback, so a test
    // adds just the sources it wants tried. The fingerprint points at the fixture's buffer,
    // already filled with the server's value, so the host-key check passes by default.
    tv_ssh_connect_options options(int mode = TV_SSH_MODE_TEST_LOGIN) {
        tv_ssh_connect_options o{};
        o.fingerprint = fingerprint;
        o.user = server.user().c_str();
        o.mode = mode;
        return o;
    }
    // A new feed connected (or not) with the options; rc receives the result.
    Feed connect(const tv_ssh_connect_options& o, tv_err_t& rc) {
        Feed f(tv_ssh_create_feed());
        tv_sock s{server.connectSocket()};
        EXPECT_GE(s.fd, 0);
        // The result goes out through rc so that the feed can be returned after a failure too, for
        // its error text and fingerprint.
        rc = tv_ssh_connect_ex(f.get(), s, &o);
        return f;
    }
    static std::string errText(const Feed& f) { return f->feed.err_text; }

    // Reads until the end of data; the result of the last read in rc.
    static std::string readAll(tv_ssh_feed_t* f, tv_err_t& rc) {
        std::string out;
        char buf[65536];
        for (;;) {
            size_t n = 0;
            // A minimum of one byte lets each read return as soon as something has arrived. TV_OK
            // with zero bytes marks the end of the data.
            rc = tv_feed_read_min(&f->feed, buf, sizeof buf, 1, &n, kIoMs);
            // Appended before the result is looked at, so bytes delivered together with an error
            // are kept. The command test relies on this when it expects "partial\n" alongside
            // TV_EIO.
            out.append(buf, n);
            if (rc != TV_OK || n == 0) return out;
        }
    }

    SshServer server;
    std::string goodKey, strangerKey;
    char fingerprint[TV_SSH_FINGERPRINT_SIZE] = "";
};

TEST_F(SshSession, EmptyFingerprintBufferReceivesTheServersAndMismatchIsRefused) {
    // An empty string means that no fingerprint is known yet: the connect goes ahead and fills in
    // the server's, which a caller can then keep for later checks.
    char empty[TV_SSH_FINGERPRINT_SIZE] = "";
    tv_ssh_connect_options o = options();
    o.fingerprint = empty;
    const char* keys[] = {goodKey.c_str()};
    o.key_files = keys;
    o.key_count = 1;
    tv_err_t rc;
    Feed f = connect(o, rc);
    EXPECT_EQ(rc, TV_OK) << errText(f);
    EXPECT_EQ(std::string(empty), server.fingerprint());

    char wrong[TV_SSH_FINGERPRINT_SIZE];
    // Forty letters "a": not empty, so it is compared, and different from the server's value.
    std::snprintf(wrong, sizeof wrong, "%s", std::string(40, 'a').c_str());
    o.fingerprint = wrong;
    LogCapture log;
    // The new connection is made before the assignment closes the previous feed, so two sessions
    // exist for a moment.
    f = connect(o, rc);
    EXPECT_EQ(rc, TV_ECONNINSECURE);
    EXPECT_EQ(errText(f), "SSH host-key authentication failed - fingerprint mismatch");
    EXPECT_EQ(f->session, nullptr);
    const std::string& text = log.Text();
    EXPECT_NE(text.find("[tvssh] check-against host-key fingerprint " + std::string(40, 'a')), std::string::npos);
    EXPECT_EQ(text.find("[tvssh] SSH server allows"), std::string::npos);  // before any authentication
    EXPECT_EQ(std::string(wrong), std::string(40, 'a'));                   // the caller's value stays
    EXPECT_EQ(std::string(f->host_fingerprint), server.fingerprint());     // the refused key is named

    // No buffer at all: refused rather than connecting unchecked.
    o.fingerprint = nullptr;
    f = connect(o, rc);
    // A null buffer is not the same as an empty one: there is nowhere to report the key, so the
    // connect is refused.
    EXPECT_EQ(rc, TV_EINVAL);
    EXPECT_EQ(errText(f), "SSH host-key check needs a fingerprint buffer");
}

TEST_F(SshSession, KeyFilesFirstAndTheAgentOnlyWithoutThem) {
    std::string agentSock = server.startAgent({goodKey});
    ASSERT_FALSE(agentSock.empty());
    // Set for the whole test, so both blocks see the same agent holding the authorized key. Only
    // the presence of key files differs between them.
    ScopedEnv env("SSH_AUTH_SOCK", agentSock);
    tv_err_t rc;
    {
        // A refused key file: the agent, though it holds a good key, is not tried.
        tv_ssh_connect_options o = options();
        const char* keys[] = {strangerKey.c_str()};
        o.key_files = keys;
        o.key_count = 1;
        LogCapture log;
        Feed f = connect(o, rc);
        EXPECT_EQ(rc, TV_EPERM);
        EXPECT_EQ(errText(f), "SSH authentication failed");
        const std::string& text = log.Text();
        EXPECT_NE(text.find("[tvssh] Trying public-key authentication from file " + strangerKey), std::string::npos);
        EXPECT_EQ(text.find("[tvssh] Trying SSH-agent public-key authentication"), std::string::npos);
        EXPECT_NE(text.find("[tvssh] No methods left to try"), std::string::npos);
    }
    {
        // No key files: the agent authenticates.
        tv_ssh_connect_options o = options();
        LogCapture log;
        Feed f = connect(o, rc);
        EXPECT_EQ(rc, TV_OK) << errText(f);
        const std::string& text = log.Text();
        EXPECT_NE(text.find("[tvssh] Trying SSH-agent public-key authentication"), std::string::npos);
        EXPECT_NE(text.find("authenticated with SSH-agent key good"), std::string::npos) << text;
        EXPECT_NE(text.find("[tvssh] test login succeeded, exiting."), std::string::npos);
        EXPECT_EQ(f->session, nullptr);  // test login closes after authenticating
    }
}

TEST_F(SshSession, AgentWithoutAuthorizedKeyIsTriedOnceThenThePasswordStep) {
    std::string agentSock = server.startAgent({strangerKey});
    ASSERT_FALSE(agentSock.empty());
    ScopedEnv env("SSH_AUTH_SOCK", agentSock);
    tv_ssh_connect_options o = options();
    Prompter prompter;
    prompter.hasAnswer = false;
    // A callback is offered so that the password step would have a source if the server allowed
    // it; with no answer to give, it could not log in.
    o.password_cb = Prompter::call;
    o.cb_arg = &prompter;
    LogCapture log;
    tv_err_t rc;
    Feed f = connect(o, rc);
    EXPECT_EQ(rc, TV_EPERM);
    const std::string& text = log.Text();
    size_t agent = text.find("[tvssh] Trying SSH-agent public-key authentication");
    ASSERT_NE(agent, std::string::npos);
    // Searching from one past the first match shows that the agent was not tried a second time.
    EXPECT_EQ(text.find("[tvssh] Trying SSH-agent public-key authentication", agent + 1), std::string::npos);
    EXPECT_NE(text.find("not authorized with SSH-agent key \"stranger\""), std::string::npos) << text;
    // This server offers only public keys: after the agent nothing is left.
    EXPECT_NE(text.find("[tvssh] No methods left to try", agent), std::string::npos);
}

TEST_F(SshSession, KeysFromMemoryAndPassphrases) {
    tv_err_t rc;
    {
        std::string mem = "mem://" + SshServer::readFile(goodKey);
        tv_ssh_connect_options o = options();
        // The refused key comes first, so success shows that the list is followed past a failure
        // to the key held in memory.
        const char* keys[] = {strangerKey.c_str(), mem.c_str()};
        o.key_files = keys;
        o.key_count = 2;
        LogCapture log;
        Feed f = connect(o, rc);
        EXPECT_EQ(rc, TV_OK) << errText(f);
        const std::string& text = log.Text();
        EXPECT_NE(text.find("[tvssh] Trying public-key authentication from mem://..."), std::string::npos);
        // The shortened name in the log must not be followed by the key's text.
        EXPECT_EQ(text.find("PRIVATE KEY"), std::string::npos);
    }
    // Authorized like the good key, so the one thing that can stop a login with it is the
    // passphrase.
    std::string locked = server.makeKey("locked", "pass phrase 1");
    server.authorize(locked);
    const char* keys[] = {locked.c_str()};
    {
        // The password is the key's passphrase; the callback is not asked.
        tv_ssh_connect_options o = options();
        o.key_files = keys;
        o.key_count = 1;
        o.password = "pass phrase 1";
        Prompter prompter;
        o.password_cb = Prompter::call;
        o.cb_arg = &prompter;
        LogCapture log;
        Feed f = connect(o, rc);
        EXPECT_EQ(rc, TV_OK) << errText(f);
        EXPECT_TRUE(prompter.prompts.empty());
        EXPECT_EQ(log.Text().find("pass phrase 1"), std::string::npos);
    }
    {
        // No password: the callback is asked once for the passphrase.
        tv_ssh_connect_options o = options();
        o.key_files = keys;
        o.key_count = 1;
        Prompter prompter;
        prompter.answer = "pass phrase 1";
        o.password_cb = Prompter::call;
        o.cb_arg = &prompter;
        LogCapture log;
        Feed f = connect(o, rc);
        EXPECT_EQ(rc, TV_OK) << errText(f);
        // Exactly one prompt: the answer is used for this key and not asked for again.
        ASSERT_EQ(prompter.prompts.size(), 1u);
        EXPECT_EQ(prompter.prompts[0], "Key passphrase: ");
        const std::string& text = log.Text();
        EXPECT_NE(text.find("[tvssh] Trying SSH public-key authentication w/pw"), std::string::npos);
        EXPECT_EQ(text.find("pass phrase 1"), std::string::npos);
    }
}

TEST_F(SshSession, TooManyKeyFilesAndBadModesAreRefusedBeforeTheSocket) {
    // One more than the limit of 20 named in the log message.
    std::vector<const char*> keys(21, goodKey.c_str());
    tv_ssh_connect_options o = options();
    o.key_files = keys.data();
    o.key_count = 21;
    Feed f(tv_ssh_create_feed());
    // No socket at all. Had the connect used it, the failure would have come from there, so the
    // expected codes show that the options are checked first.
    tv_sock none{-1};
    LogCapture log;
    EXPECT_EQ(tv_ssh_connect_ex(f.get(), none, &o), TV_EINVAL);
    EXPECT_NE(log.Text().find("[tvssh] Exceeded maximum supported number of SSH private key files (20)"),
              std::string::npos);
    EXPECT_EQ(f->session, nullptr);
    // Back within the limit, so that the mode is the remaining reason to refuse.
    o.key_count = 1;
    o.mode = 4;
    EXPECT_EQ(tv_ssh_connect_ex(f.get(), none, &o), TV_EINTERNAL1);
    o.mode = TV_SSH_MODE_COMMAND;
    // A null feed has its own code, TV_ENOMEM, even with the mode and the key count back in range.
    EXPECT_EQ(tv_ssh_connect_ex(nullptr, none, &o), TV_ENOMEM);
}

TEST_F(SshSession, PeerThatStopsMidHandshake) {
    int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is left at zero, so the system picks a free one and getsockname below reads it
    // back.
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(l, 1), 0);
    ASSERT_EQ(getsockname(l, reinterpret_cast<sockaddr*>(&a), &len), 0);
    // The socket is already listening, so the connect below succeeds even if this thread has not
    // reached accept yet.
    std::thread peer([l] {
        int c = accept(l, nullptr, nullptr);
        // Enough for the client to see an SSH server and begin the handshake. The close then ends
        // it before any keys are agreed.
        const char banner[] = "SSH-2.0-Half\r\n";
        if (c >= 0 && write(c, banner, sizeof banner - 1) > 0) close(c);
    });
    tv_sock s{socket(AF_INET, SOCK_STREAM, 0)};
    ASSERT_EQ(::connect(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    Feed f(tv_ssh_create_feed());
    tv_ssh_connect_options o = options();
    EXPECT_EQ(tv_ssh_connect_ex(f.get(), s, &o), TV_ECONNREFUSED);
    EXPECT_EQ(errText(f), "SSH connection startup failed");
    // Joined before the listening socket is closed, since the thread may still be using it, and
    // before the thread object goes out of scope, which would end the program if it were still
    // joinable.
    peer.join();
    close(l);
}

TEST_F(SshSession, CommandOutputExitStatusAndStandardError) {
    const char* keys[] = {goodKey.c_str()};
    // The text is the feed's expected error message. In the last row the blanks and the newline
    // around the command's standard error are trimmed away, and its normal output still arrives in
    // full.
    struct Case {
        const char* command;
        tv_err_t rc;
        std::string out, text;
    } cases[] = {
        {"echo hello", TV_OK, "hello\n", ""},
        {"no-such-program-tv41", TV_EIO, "", "Server process failed to start: permissions?"},
        {"echo partial; echo '  it broke  ' >&2; exit 3", TV_EIO, "partial\n", "it broke"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        tv_ssh_connect_options o = options(TV_SSH_MODE_COMMAND);
        o.key_files = keys;
        o.key_count = 1;
        o.command = c.command;
        tv_err_t rc;
        Feed f = connect(o, rc);
        // The connect succeeds for the failing commands too: their exit status is known only once
        // the output has been read to its end, so the error comes from the read.
        ASSERT_EQ(rc, TV_OK) << errText(f);
        std::string out = readAll(f.get(), rc);
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(errText(f), c.text);
    }
    // The server's own record of what it was asked to run, which shows that the command text
    // arrived unchanged.
    std::vector<std::string> ran = server.commands();
    ASSERT_EQ(ran.size(), 3u);
    EXPECT_EQ(ran[0], "echo hello");
    EXPECT_EQ(ran[1], "no-such-program-tv41");
}

TEST_F(SshSession, EmptyWriteSendsEndOfFile) {
    const char* keys[] = {goodKey.c_str()};
    tv_ssh_connect_options o = options(TV_SSH_MODE_COMMAND);
    o.key_files = keys;
    o.key_count = 1;
    // Prints its count only when its input ends, so the "5\n" below can arrive only if the empty
    // write really sent an end of file.
    o.command = "wc -c";
    tv_err_t rc;
    Feed f = connect(o, rc);
    ASSERT_EQ(rc, TV_OK) << errText(f);
    size_t n = 0;
    ASSERT_EQ(tv_feed_write_tmout(&f->feed, "abcde", 5, &n, kIoMs), TV_OK);
    EXPECT_EQ(n, 5u);
    tv_iovec empty{nullptr, 0};
    // Calls the feed's write function directly, so the empty piece reaches the SSH layer as it is.
    ASSERT_EQ(f->feed.write_fn(&f->feed, &empty, 1, &n), TV_OK);
    std::string out = readAll(f.get(), rc);
    EXPECT_EQ(rc, TV_OK) << errText(f);
    EXPECT_EQ(out, "5\n");
    // After the disconnect reads and writes report the missing channel.
    tv_ssh_disconnect(f.get(), TV_OK, nullptr);
    EXPECT_EQ(f->feed.read_fn(&f->feed, &empty, 1, &n), TV_ENOTCONN);
    EXPECT_EQ(f->feed.write_fn(&f->feed, &empty, 1, &n), TV_ENOTCONN);
}

std::string sha256Hex(const std::string& data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
    std::string hex;
    // Two hexadecimal digits and the terminator for each byte.
    char b[3];
    for (unsigned i = 0; i < len; ++i) {
        // Lower case with leading zeros, matching what sha256sum prints, so the two texts can be
        // compared directly.
        std::snprintf(b, sizeof b, "%02x", md[i]);
        hex += b;
    }
    return hex;
}

TEST_F(SshSession, LargePayloadBothWaysThroughTheFeed) {
    const char* keys[] = {goodKey.c_str()};
    // 4u << 20 is 4194304 bytes, the same number that the download command below passes to head.
    const size_t size = 4u << 20;
    tv_err_t rc;
    {
        // Up, blocking: the remote digest of what arrived.
        std::string payload(size, '\0');
        // Gives 0, 16, 32, 49 for the first four positions, so the content varies and a lost,
        // repeated or moved piece changes the digest.
        for (size_t i = 0; i < size; ++i) payload[i] = static_cast<char>((i * 131) >> 3);
        tv_ssh_connect_options o = options(TV_SSH_MODE_COMMAND);
        o.key_files = keys;
        o.key_count = 1;
        o.command = "sha256sum";
        Feed f = connect(o, rc);
        ASSERT_EQ(rc, TV_OK) << errText(f);
        size_t n = 0;
        ASSERT_EQ(tv_feed_write_tmout(&f->feed, payload.data(), payload.size(), &n, kIoMs), TV_OK) << errText(f);
        EXPECT_EQ(n, size);
        // Ends the remote program's input; without it sha256sum would go on waiting and print
        // nothing.
        ASSERT_EQ(tv_feed_shutdown(&f->feed), TV_OK);
        std::string out = readAll(f.get(), rc);
        EXPECT_EQ(rc, TV_OK);
        // The digest is the first 64 characters of the output; a file name follows it.
        EXPECT_EQ(out.substr(0, 64), sha256Hex(payload));
    }
    {
        // Down, non-blocking: the feed waits on the directions the session names.
        tv_ssh_connect_options o = options(TV_SSH_MODE_COMMAND);
        o.key_files = keys;
        o.key_count = 1;
        o.command = "yes 0123456789abcde | head -c 4194304";
        Feed f = connect(o, rc);
        ASSERT_EQ(rc, TV_OK) << errText(f);
        // Switched after the connect, so the handshake and login ran in blocking mode and just the
        // transfer is non-blocking.
        tv_ssh_set_nonblocking(f.get());
        std::string got(size, '\0');
        size_t n = 0;
        ASSERT_EQ(tv_feed_read_timeout(&f->feed, &got[0], size, &n, kIoMs), TV_OK) << errText(f);
        ASSERT_EQ(n, size);
        std::string expected;
        while (expected.size() < size) expected += "0123456789abcde\n";
        // Each line is 16 bytes and 4194304 / 16 is 262144, so the lines fill the size exactly and
        // nothing is cut here.
        expected.resize(size);
        // Compared as a condition, so a failure does not print two texts of 4 MiB each.
        EXPECT_TRUE(got == expected);
        // The payload was read to its last byte, so what remains is the end of the data and the
        // exit status. A pipeline reports the status of its last command, head, so yes being cut
        // off does not show.
        std::string rest = readAll(f.get(), rc);
        EXPECT_EQ(rc, TV_OK);
        EXPECT_TRUE(rest.empty());
    }
}

TEST_F(SshSession, TeardownOnItsOwnThread) {
    const char* keys[] = {goodKey.c_str()};
    tv_ssh_connect_options o = options(TV_SSH_MODE_COMMAND);
    o.key_files = keys;
    o.key_count = 1;
    o.command = "cat";
    o.keepalive = 30;
    tv_err_t rc;
    Feed f = connect(o, rc);
    ASSERT_EQ(rc, TV_OK) << errText(f);
    size_t n = 0;
    // A full round trip through cat shows that the session is in use before it is torn down.
    ASSERT_EQ(tv_feed_write_tmout(&f->feed, "ping\n", 5, &n, kIoMs), TV_OK);
    char buf[5];
    ASSERT_EQ(tv_feed_read_timeout(&f->feed, buf, 5, &n, kIoMs), TV_OK);
    EXPECT_EQ(std::string(buf, 5), "ping\n");
    // release() gives up ownership, because the call frees the feed itself; if the unique_ptr
    // still held it, FeedCloser would free it again.
    EXPECT_EQ(tv_ssh_disconnect_and_free(f.release()), TV_OK);
    EXPECT_EQ(tv_ssh_disconnect_and_free(nullptr), TV_EINVAL);
    EXPECT_EQ(tv_ssh_disconnect(nullptr, TV_OK, nullptr), TV_EINVAL);
}

// The library's end waits for a session still closing on its teardown
// thread: that thread would otherwise run inside libssh2 and the TLS
// library after both had freed their state.
TEST_F(SshSession, TheLibrarysEndWaitsForSessionsStillClosing) {
    const char* keys[] = {goodKey.c_str()};
    tv_ssh_connect_options o = options(TV_SSH_MODE_COMMAND);
    o.key_files = keys;
    o.key_count = 1;
    o.command = "cat";
    tv_err_t rc;
    Feed f = connect(o, rc);
    ASSERT_EQ(rc, TV_OK) << errText(f);
    // May return while the session is still closing on the other thread, which is the state that
    // the end of the library below has to cope with.
    ASSERT_EQ(tv_ssh_disconnect_and_free(f.release()), TV_OK);
    EXPECT_EQ(tv_ssh_fini(), TV_OK);
    // Zero right after the end returned, with no waiting in the test itself.
    EXPECT_EQ(0, tv_ssh_teardowns_running());
    // Restores the start that TearDown is going to end, so starts and ends stay paired.
    ASSERT_EQ(tv_ssh_init(), TV_OK);  // the fixture ends it again
}

// A one-connection echo server on loopback: its port, and the thread to join.
int echoServer(std::thread& thread) {
    int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The socket is bound and listening before the thread starts, so the returned port accepts
    // connections at once. On failure the result is -1 and no thread has been started.
    if (bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(l, 1) != 0 ||
        getsockname(l, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return -1;
    thread = std::thread([l] {
        int c = accept(l, nullptr, nullptr);
        char b[256];
        // Sends back whatever arrives until the other side closes or an error occurs. The thread
        // therefore ends only after the client has gone away.
        for (ssize_t n; c >= 0 && (n = read(c, b, sizeof b)) > 0;)
            if (write(c, b, static_cast<size_t>(n)) != n) break;
        if (c >= 0) close(c);
        close(l);
    });
    return ntohs(a.sin_port);
}

// A loopback port held bound but not listening, so a connection to it is
// refused; while it is held, no other process can take the port and answer.
// The port, with the socket to close in held.
int refusingPort(int* held) {
    *held = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port was left at zero, so bind picks a free one and getsockname reports which.
    if (*held < 0 || bind(*held, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(*held, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return -1;
    return ntohs(a.sin_port);
}

TEST_F(SshSession, ForwardedChannel) {
    const char* keys[] = {goodKey.c_str()};
    std::thread echo;
    int port = echoServer(echo);
    ASSERT_GT(port, 0);
    tv_ssh_connect_options o = options(TV_SSH_MODE_FORWARD);
    o.key_files = keys;
    o.key_count = 1;
    o.forward_host = "127.0.0.1";
    o.forward_port = static_cast<uint16_t>(port);
    tv_err_t rc;
    {
        // Lives in its own block so that the connection is closed before the join below. The echo
        // thread reads until then, and joining earlier would wait for it without end.
        Feed f = connect(o, rc);
        ASSERT_EQ(rc, TV_OK) << errText(f);
        size_t n = 0;
        ASSERT_EQ(tv_feed_write_tmout(&f->feed, "through", 7, &n, kIoMs), TV_OK);
        char buf[7];
        ASSERT_EQ(tv_feed_read_timeout(&f->feed, buf, 7, &n, kIoMs), TV_OK) << errText(f);
        EXPECT_EQ(std::string(buf, n), "through");
    }
    echo.join();
    EXPECT_TRUE(server.commands().empty());  // no command ran

    // Nothing listens on the port: the server refuses to forward. (The echo
    // server's own port, closed again, could be taken by another test.)
    int held = -1;
    const int refusing = refusingPort(&held);
    ASSERT_GT(refusing, 0);
    o.forward_port = static_cast<uint16_t>(refusing);
    Feed f = connect(o, rc);
    // Given up only after the attempt, since an earlier close would let another process take the
    // port.
    close(held);
    // The login itself works; what fails is opening the forwarded channel, and the error text says
    // so.
    EXPECT_EQ(rc, TV_EIO);
    EXPECT_EQ(errText(f), "SSH failed to forward.");
}

TEST(SshMethodList, WholeItemsOnly) {
    // Items are separated by commas or blanks and must match in full, so neither a longer name
    // ending in "publickey" nor one starting with it counts. The row
    // "publickey-hostbound,publickey" shows that the search goes on after such a near match. An
    // empty or null list contains nothing.
    struct Case {
        const char* list;
        const char* name;
        int listed;
    } cases[] = {
        {"password,publickey", "publickey", 1},
        {"publickey", "publickey", 1},
        {"publickey,password", "password", 1},
        {"password publickey", "publickey", 1},
        {"publickey-hostbound", "publickey", 0},
        {"xpublickey,password", "publickey", 0},
        {"publickey-hostbound,publickey", "publickey", 1},
        {"keyboard-interactive", "password", 0},
        {"", "password", 0},
        {nullptr, "password", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tv_ssh_method_listed(c.list, c.name), c.listed) << (c.list ? c.list : "(null)") << " " << c.name;
}

// Runs the prompt on the pseudo-terminal's slave side and types once the
// terminal is in raw mode (so the line discipline edits nothing itself).
tv_err_t promptTyping(int master, int slave, int out, const std::string& typed, char* answer, int size) {
    tv_err_t rc = -1;
    // The prompt is given with its length, 10 for "Password: ". It runs on its own thread because
    // it blocks until the answer has been typed.
    std::thread reader([&] { rc = tv_ssh_getpass_fd(slave, out, "Password: ", 10, answer, size); });
    termios t{};
    // Waits until the prompt has turned echo off. Characters written earlier would be echoed by
    // the terminal and spoil the check for echoed text.
    do {
        std::this_thread::yield();
        tcgetattr(slave, &t);
    } while (t.c_lflag & ECHO);
    EXPECT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    // The join must come before rc and the answer are used, since the other thread writes both.
    reader.join();
    return rc;
}

TEST(SshConsolePrompt, NoEchoLineKillAndBackspaceOnAPseudoTerminal) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    // "wrong", control-U, "se", backspace and delete (empty: the prompt
    // again), "secre", backspace, "t", return.
    char answer[TV_SSH_ANSWER_SIZE];
    // Traced through: control-U discards "wrong"; "se" loses both letters to backspace and delete;
    // "secre" loses its last letter and gains "t", leaving "secrt".
    EXPECT_EQ(promptTyping(master, slave, out[1], "wrong\x15se\x08\x7fsecre\x08t\r", answer, sizeof answer), TV_OK);
    EXPECT_STREQ(answer, "secrt");
    // With the last write end closed, the loop below stops at the end of the pipe instead of
    // waiting for more.
    close(out[1]);
    std::string shown;
    char b[256];
    for (ssize_t n; (n = read(out[0], b, sizeof b)) > 0;) shown.append(b, static_cast<size_t>(n));
    // Three prompts: the first, one after control-U and one after the line was emptied by
    // deleting. The final newline ends the line once return is typed.
    EXPECT_EQ(shown, "\nPassword: \nPassword: \nPassword: \n");
    // Nothing typed was echoed back, and the terminal's mode is restored.
    std::string echoed;
    // The master side stays open with nothing more to come, so a blocking read would hang; this
    // way it returns once nothing is left.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    for (ssize_t n; (n = read(master, b, sizeof b)) > 0;) echoed.append(b, static_cast<size_t>(n));
    EXPECT_EQ(echoed.find("secr"), std::string::npos);
    termios t{};
    tcgetattr(slave, &t);
    EXPECT_TRUE(t.c_lflag & ECHO);

    // A small buffer ends the read with one byte left for the terminator.
    char small[4];
    // This call depends on the first one having restored echo, because promptTyping waits to see
    // it turned off again.
    EXPECT_EQ(promptTyping(master, slave, slave, "abcdef\r", small, sizeof small), TV_OK);
    EXPECT_STREQ(small, "abc");
    // Not a terminal: the mode cannot be changed.
    EXPECT_EQ(tv_ssh_getpass_fd(out[0], STDERR_FILENO, "P: ", 3, small, sizeof small), TV_EIO);
    close(out[0]);
    close(master);
    close(slave);
}

// Password and keyboard-interactive logins, where the throwaway account exists.
class SshPasswordSession : public ::testing::Test {
protected:
    // Called from each test instead of SetUp, because the tests need servers with different login
    // methods.
    void startServer(bool kbdOnly) {
        ASSERT_EQ(tv_ssh_init(), TV_OK);
        // Set only once the library has started, so TearDown ends exactly what was begun, even if
        // the server then does not start.
        started = true;
        SshServer::Options opt;
        opt.passwords = true;
        opt.keyboardInteractiveOnly = kbdOnly;
        server = std::make_unique<SshServer>(opt);
        if (!server->start()) GTEST_SKIP() << server->skipReason();
        std::snprintf(fingerprint, sizeof fingerprint, "%s", server->fingerprint().c_str());
    }
    void TearDown() override {
        if (started) tv_ssh_fini();
    }
    // Makes one complete login attempt with a new feed and socket, so attempts do not affect each
    // other. The password, the callback or both may be given, and log is replaced with the text of
    // this attempt.
    tv_err_t login(const char* password, Prompter* prompter, std::string& log) {
        tv_ssh_connect_options o{};
        o.fingerprint = fingerprint;
        o.user = server->passwordUser().c_str();
        o.password = password;
        // Without a prompter there is no callback, so the given password is the only answer the
        // library can use.
        o.password_cb = prompter ? Prompter::call : nullptr;
        o.cb_arg = prompter;
        o.mode = TV_SSH_MODE_TEST_LOGIN;
        Feed f(tv_ssh_create_feed());
        tv_sock s{server->connectSocket()};
        LogCapture capture;
        tv_err_t rc = tv_ssh_connect_ex(f.get(), s, &o);
        log = capture.Text();
        return rc;
    }
    std::unique_ptr<SshServer> server;
    bool started = false;
    char fingerprint[TV_SSH_FINGERPRINT_SIZE] = "";
};

TEST_F(SshPasswordSession, PasswordGivenOrAskedFor) {
    startServer(false);
    std::string log;
    std::string pw = server->password();
    EXPECT_EQ(login(pw.c_str(), nullptr, log), TV_OK) << log;
    EXPECT_NE(log.find("[tvssh] Doing SSH password authentication"), std::string::npos);
    // The log names the method used but must not contain the password, whether it was given
    // directly or, as below, typed in.
    EXPECT_EQ(log.find(pw), std::string::npos);

    Prompter asked;
    asked.answer = pw;
    EXPECT_EQ(login(nullptr, &asked, log), TV_OK) << log;
    ASSERT_FALSE(asked.prompts.empty());
    EXPECT_EQ(asked.prompts[0], "Password: ");
    EXPECT_EQ(log.find(pw), std::string::npos);

    // With no callback to ask, a wrong password ends in TV_EPERM.
    EXPECT_EQ(login("not the password", nullptr, log), TV_EPERM);
}

TEST_F(SshPasswordSession, KeyboardInteractiveWithPasswordOrCallbackAndBoundedRounds) {
    startServer(true);
    std::string log;
    std::string pw = server->password();
    // With the password already known, the server's prompts are answered from it and no callback
    // is needed.
    EXPECT_EQ(login(pw.c_str(), nullptr, log), TV_OK) << log;
    EXPECT_NE(log.find("[tvssh] Trying keyboard-non-interactive"), std::string::npos);
    EXPECT_EQ(log.find(pw), std::string::npos);

    Prompter asked;
    asked.answer = pw;
    EXPECT_EQ(login(nullptr, &asked, log), TV_OK) << log;
    EXPECT_FALSE(asked.prompts.empty());

    // A callback that keeps answering wrong: the rounds end, the login fails.
    Prompter wrong;
    wrong.answer = "wrong";
    EXPECT_EQ(login(nullptr, &wrong, log), TV_EPERM);
    // Every round of a wrong answer adds to the recorded prompts, so their number shows that the
    // library stops by itself instead of asking for as long as the server allows.
    EXPECT_LE(wrong.prompts.size(), static_cast<size_t>(TV_SSH_MAX_KBDINT_ROUNDS));
}

TEST_F(SshPasswordSession, AgentFirstThenThePasswordWithoutKeyFiles) {
    startServer(false);
    // Not passed to authorize, so the agent offers a key that the server refuses and the login has
    // to go on to the password.
    std::string stranger = server->makeKey("stranger");
    std::string agentSock = server->startAgent({stranger});
    ASSERT_FALSE(agentSock.empty());
    ScopedEnv env("SSH_AUTH_SOCK", agentSock);
    std::string log;
    EXPECT_EQ(login(server->password().c_str(), nullptr, log), TV_OK) << log;
    size_t agent = log.find("[tvssh] Trying SSH-agent public-key authentication");
    size_t password = log.find("[tvssh] Doing SSH password authentication");
    ASSERT_NE(agent, std::string::npos);
    ASSERT_NE(password, std::string::npos);
    // Positions in one log give the order of the steps: the agent's line must come before the
    // password's.
    EXPECT_LT(agent, password);
}

}  // namespace
