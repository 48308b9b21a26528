// The peer endpoint over a real SSH channel: a user-level sshd on loopback
// runs `cat`, so every frame the endpoint sends comes back to its own reader.
// Sends of other threads while the endpoint thread reads must leave the one
// SSH session intact, and frames that reach the reader in pieces, or several
// in one piece, must each be delivered whole and in order.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "SshServer.h"
#include "endpoint_stand_ins.h"
#include "tv_ssh.h"

using Tavela::Testing::SshServer;

namespace {

using Bytes = std::vector<uint8_t>;

// Generous: an SSH channel on a loaded machine.
constexpr auto kBound = std::chrono::seconds(60);
constexpr int kKeepAliveSeconds = 5;

bool Within_bound(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// One SSH channel to sshd running "cat", in non-blocking mode as the engine
// uses it, wrapped in a connection over the creator's channel.
class Ssh_echo {
public:
    Ssh_echo() {
        if (tv_ssh_init() != TV_OK) {
            skip_ = "the SSH library did not start";
            return;
        }
        library_ = true;
        if (!server_.start()) {
            skip_ = server_.skipReason();
            return;
        }
        const std::string key = server_.makeKey("endpoint_key");
        if (key.empty()) {
            skip_ = "ssh-keygen could not make a key";
            return;
        }
        server_.authorize(key);
        tv_sock sock{server_.connectSocket()};
        feed_ = tv_ssh_create_feed();
        if (sock.fd < 0 || !feed_) {
            error_ = "no connection to sshd";
            return;
        }
        char fingerprint[TV_SSH_FINGERPRINT_SIZE] = "";
        std::snprintf(fingerprint, sizeof fingerprint, "%s", server_.fingerprint().c_str());
        const char* keys[] = {key.c_str()};
        const tv_err_t rc = tv_ssh_connect_multi_pkfiles(feed_, sock, fingerprint, server_.user().c_str(), nullptr,
                                                         keys, 1, nullptr, nullptr, "cat", kKeepAliveSeconds, 0);
        if (rc != TV_OK) {
            error_ = "SSH login failed: " + std::string(feed_->feed.err_text);
            return;
        }
        tv_ssh_set_nonblocking(feed_);
        connection_.reset(new Connection(&feed_->feed, Connection_endpoint{"sshd", server_.port()}));
    }
    ~Ssh_echo() {
        connection_.reset();
        if (feed_) {
            tv_ssh_disconnect(feed_, TV_OK, nullptr);
            TV_IGNORE_RESULT(tv_sock_close(&feed_->sock), "tear-down of the test's echo");
            TV_IGNORE_RESULT(tv_feed_destroy(&feed_->feed), "tear-down of the test's echo");
            free(feed_);
        }
        if (library_) tv_ssh_fini();
    }
    const std::string& Skip_reason() const { return skip_; }
    const std::string& Error() const { return error_; }
    Connection* Link() { return connection_.get(); }
    tv_feed* Feed() { return &feed_->feed; }

private:
    SshServer server_;
    bool library_ = false;
    tv_ssh_feed_t* feed_ = nullptr;
    std::unique_ptr<Connection> connection_;
    std::string skip_, error_;
};

}  // namespace

TEST(EndpointSsh, SendsOfOtherThreadsWhileTheThreadReadsKeepTheChannelWhole) {
    Ssh_echo echo;
    if (!echo.Skip_reason().empty()) GTEST_SKIP() << echo.Skip_reason();
    ASSERT_NE(nullptr, echo.Link()) << echo.Error();
    Endpoint_stand_in_host host;
    Sync_rpc endpoint(&host);
    Endpoint_stand_in_session session(echo.Link());
    host.Add(&session);
    ASSERT_EQ(0, endpoint.Start());

    // Each sender's messages come back through the thread's reads while the
    // other senders write.
    constexpr int kSenders = 6;
    constexpr int kEach = 1500;
    std::vector<std::thread> senders;
    std::atomic<int> refused{0};
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&, s] {
            for (int i = 0; i < kEach; ++i) {
                const std::string text = std::to_string(s) + ":" + std::to_string(i) + std::string(i % 50, 'x');
                if (endpoint.Send_ctrl_msg(echo.Link(), SESSCTRL_SYNC_DONE, static_cast<uint32_t>(s), text) != 0)
                    ++refused;
            }
        });
    }
    for (std::thread& t : senders) t.join();
    const bool all = Within_bound(
        [&] { return session.Ctrls().size() == static_cast<size_t>(kSenders * kEach) || !session.Terms().empty(); });
    endpoint.Shutdown();
    EXPECT_EQ(0, endpoint.Stop());

    EXPECT_EQ(0, refused.load());
    EXPECT_TRUE(all) << session.Ctrls().size() << " of " << kSenders * kEach << " arrived";
    EXPECT_TRUE(session.Terms().empty()) << session.Terms().front().text;
    // Every message whole and once, each sender's in its order.
    std::vector<int> next(kSenders, 0);
    for (const Ctrl_call& c : session.Ctrls()) {
        ASSERT_LT(c.value, static_cast<uint32_t>(kSenders));
        const int s = static_cast<int>(c.value);
        const int i = next[static_cast<size_t>(s)]++;
        EXPECT_EQ(std::to_string(s) + ":" + std::to_string(i) + std::string(i % 50, 'x'), c.text);
    }
}

TEST(EndpointSsh, MessagesSplitAcrossReadsAreEachDeliveredWhole) {
    Ssh_echo echo;
    if (!echo.Skip_reason().empty()) GTEST_SKIP() << echo.Skip_reason();
    ASSERT_NE(nullptr, echo.Link()) << echo.Error();

    // Frames of many sizes, written in pieces that never match them: one
    // piece ends inside a header, the next carries the end of one frame and
    // the start of another.
    constexpr int kFrames = 120;
    Bytes stream;
    for (int i = 0; i < kFrames; ++i) {
        const Bytes frame = Frame(SMSG_CTRL_MSG, Ctrl_payload(SESSCTRL_SYNC_DONE, static_cast<uint32_t>(i),
                                                              std::string(static_cast<size_t>(i * 37 % 900), 'p')));
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    const size_t pieces[] = {3, 17, 1, 250, 9, 4096, 11};
    size_t at = 0;
    for (size_t n = 0; at < stream.size(); ++n) {
        const size_t length = std::min(pieces[n % (sizeof pieces / sizeof pieces[0])], stream.size() - at);
        size_t wrote = 0;
        ASSERT_EQ(TV_OK, tv_feed_write_tmout(echo.Feed(), stream.data() + at, length, &wrote, 30000));
        ASSERT_EQ(length, wrote);
        at += length;
    }

    Endpoint_stand_in_host host;
    Sync_rpc endpoint(&host);
    Endpoint_stand_in_session session(echo.Link());
    host.Add(&session);
    ASSERT_EQ(0, endpoint.Start());
    const bool all = Within_bound(
        [&] { return session.Ctrls().size() == static_cast<size_t>(kFrames) || !session.Terms().empty(); });
    endpoint.Shutdown();
    EXPECT_EQ(0, endpoint.Stop());

    EXPECT_TRUE(all) << session.Ctrls().size() << " of " << kFrames << " arrived";
    EXPECT_TRUE(session.Terms().empty());
    const std::vector<Ctrl_call> got = session.Ctrls();
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(i, got[i].value);
        EXPECT_EQ(std::string(i * 37 % 900, 'p'), got[i].text);
    }
}
