// The key-value transport against a real redis-server: list and channel
// links, one worker per link, registration while the server is down,
// refused link types, quiet channels, and reception across a restart.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "KVStore/KVStore.h"
#include "KvServer.h"
#include "LogCapture.h"
#include "common/KVStoreCommunicator.h"
#include "common/Utils.h"

using namespace Tavela::Watcher;
using Tavela::Json::Object;
using Link = Message::Address::Link;
using Address = Message::Address;

namespace {

constexpr int kKvWaitMs = 20000;

template <class Pred>
bool KvEventually(Pred pred, int ms = kKvWaitMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class KvRecorder : public Communicator::Listener {
public:
    void OnMessage(const Message& message) override {
        std::lock_guard<std::mutex> lock(m_lock);
        m_texts.push_back(message.content.payload.GetString("n"));
    }
    std::vector<std::string> Texts() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_texts;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_texts;
};

Message Numbered(const Address& to, const std::string& n) {
    Object payload;
    payload.SetString("n", n);
    return Message(to, Address(Link(Link::KEY, "back"), ""), Message::Content(Message::Content::JSON, payload));
}

class KVStoreCommunicatorTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_server.Start()); }
    KvServer m_server;
};

TEST_F(KVStoreCommunicatorTest, KeyTextsAreAppendedAndReceivedOnce) {
    KvMonitor monitor(m_server.Port());
    ASSERT_TRUE(monitor.Ok());
    KVStoreCommunicator receiver(m_server.Spec());
    KVStoreCommunicator sender(m_server.Spec());
    Address to(Link(Link::KEY, "wtd:in"), "R");
    KvRecorder recorder;
    receiver.AddListener(&recorder, to);
    for (const char* n : {"1", "2", "3"}) sender.SendMessage(Numbered(to, n));
    std::string pushed = monitor.Next("\"RPUSH\"");
    EXPECT_EQ(pushed.find("\"RPUSH\" \"wtd:in\" \"{"), 0u) << pushed;
    ASSERT_TRUE(KvEventually([&] { return recorder.Texts().size() == 3; }));
    EXPECT_EQ(recorder.Texts(), (std::vector<std::string>{"1", "2", "3"}));
    Tavela::KVStore store(m_server.Spec());
    EXPECT_EQ(store.GetListLength("wtd:in"), 0);
    receiver.RemoveListener(&recorder);
    EXPECT_EQ(recorder.Texts().size(), 3u);
}

TEST_F(KVStoreCommunicatorTest, ChannelTextsArePublishedToEverySubscriber) {
    KVStoreCommunicator a(m_server.Spec()), b(m_server.Spec()), sender(m_server.Spec());
    Address to(Link(Link::CHANNEL, "wtd:broadcast"), "");
    KvRecorder ra, rb;
    a.AddListener(&ra, to);
    b.AddListener(&rb, to);
    sender.SendMessage(Numbered(to, "x"));
    // A long one travels in parts over the channel as well.
    sender.SendMessage(Numbered(to, std::string(5000, 'y')));
    ASSERT_TRUE(KvEventually([&] { return ra.Texts().size() == 2 && rb.Texts().size() == 2; }));
    EXPECT_EQ(ra.Texts()[1], std::string(5000, 'y'));
    a.RemoveListener(&ra);
    b.RemoveListener(&rb);
}

TEST_F(KVStoreCommunicatorTest, AddressesOfOneLinkShareOneWorker) {
    KVStoreCommunicator communicator(m_server.Spec());
    Link link(Link::CHANNEL, "c");
    KvRecorder first, second;
    LogCapture log(1, 1);
    communicator.AddListener(&first, Address(link, "one"));
    communicator.AddListener(&second, Address(link, "two"));
    EXPECT_EQ(communicator.WorkerCount(), 1u);
    communicator.RemoveListener(&first);
    EXPECT_EQ(communicator.WorkerCount(), 1u);
    communicator.RemoveListener(&second);
    EXPECT_EQ(communicator.WorkerCount(), 0u);
    EXPECT_EQ(log.Count("[KVStoreCommunicator] Register address "), 1);
    EXPECT_EQ(log.Count("[KVStoreCommunicator] Deregister address [link=[type=CHANNEL,name='c'],recipient='two']."), 1);
    EXPECT_EQ(log.Count("Deregister address "), 1);
    EXPECT_TRUE(
        log.Has("[KVStoreCommunicator::Worker] Start listening for incoming messages on link "
                "[type=CHANNEL,name='c']."));
    EXPECT_TRUE(log.Has("[KVStoreCommunicator::Worker] Stop listening on link [type=CHANNEL,name='c']."));
}

TEST_F(KVStoreCommunicatorTest, RegistrationWhileTheServerIsDown) {
    m_server.Stop();
    // A channel's worker cannot listen without the server; the test waits a
    // fifth of a second for it instead of the usual three.
    KVStoreCommunicator communicator(m_server.Spec(), tv_timeval{0, 200000});
    KvRecorder recorder;
    Address channel(Link(Link::CHANNEL, "c"), "");
    try {
        communicator.AddListener(&recorder, channel);
        ADD_FAILURE() << "registered without a server";
    } catch (const Tavela::Exception& e) {
        EXPECT_EQ(e.Code(), 10060);
        EXPECT_EQ(e.Reason(), "Unable to register address [link=[type=CHANNEL,name='c'],recipient='']");
    }
    EXPECT_EQ(communicator.WorkerCount(), 0u);
    // A list needs no server to be ready, and receives once the server is back.
    Address key(Link(Link::KEY, "k"), "");
    communicator.AddListener(&recorder, key);
    EXPECT_EQ(communicator.WorkerCount(), 1u);
    ASSERT_TRUE(m_server.Start());
    KVStoreCommunicator sender(m_server.Spec());
    sender.SendMessage(Numbered(key, "late"));
    ASSERT_TRUE(KvEventually([&] { return recorder.Texts().size() == 1; }));
    communicator.RemoveListener(&recorder);
}

TEST_F(KVStoreCommunicatorTest, OnlyChannelAndKeyLinksAreServed) {
    m_server.Stop();
    KVStoreCommunicator communicator(m_server.Spec());
    for (Link::Type_t type : {Link::LOCAL, Link::NONE}) {
        Address to(Link(type, "x"), "r");
        try {
            communicator.Send(to, "text");
            ADD_FAILURE() << "sent to " << ToText(to);
        } catch (const Tavela::Exception& e) {
            // 22 and not a connection failure: the server was never asked.
            EXPECT_EQ(e.Code(), 22);
            EXPECT_EQ(e.Reason(), "Destination " + ToText(to) + " not valid");
        }
        KvRecorder recorder;
        communicator.AddListener(&recorder, to);
        EXPECT_EQ(communicator.WorkerCount(), 0u);
        communicator.RemoveListener(&recorder);
    }
    std::ostringstream os;
    os << communicator;
    EXPECT_EQ(os.str(), "[configuration=[db-spec=" + m_server.Spec() + "]]");
}

TEST_F(KVStoreCommunicatorTest, QuietLinksLogNothing) {
    KvMonitor monitor(m_server.Port());
    ASSERT_TRUE(monitor.Ok());
    KVStoreCommunicator communicator(m_server.Spec());
    KvRecorder recorder;
    LogCapture log;
    communicator.AddListener(&recorder, Address(Link(Link::CHANNEL, "quiet"), ""));
    communicator.AddListener(&recorder, Address(Link(Link::KEY, "quiet"), ""));
    // Several empty reads on both links: the list's worker pops again after
    // each empty one, and the channel's reads, begun earlier, wait as long.
    for (int pop = 0; pop < 3; ++pop) ASSERT_FALSE(monitor.Next("\"BLPOP\" \"quiet\"", 5000).empty()) << pop;
    communicator.RemoveListener(&recorder);
    EXPECT_EQ(log.Text(), "");
}

TEST_F(KVStoreCommunicatorTest, ReceptionResumesAfterAServerRestart) {
    KVStoreCommunicator receiver(m_server.Spec());
    KVStoreCommunicator sender(m_server.Spec());
    Address channel(Link(Link::CHANNEL, "c"), "");
    Address key(Link(Link::KEY, "k"), "");
    KvRecorder onChannel, onKey;
    receiver.AddListener(&onChannel, channel);
    receiver.AddListener(&onKey, key);
    sender.SendMessage(Numbered(channel, "before"));
    ASSERT_TRUE(KvEventually([&] { return onChannel.Texts().size() == 1; }));

    LogCapture log;
    ASSERT_TRUE(m_server.Restart());
    // Texts published while the worker is not subscribed are lost, so the
    // channel is tried until one arrives; the first send on the old
    // connection may fail as well.
    auto arrives = [&](KvRecorder& recorder, const Address& to) {
        size_t had = recorder.Texts().size();
        return KvEventually([&] {
            try {
                sender.SendMessage(Numbered(to, "after"));
            } catch (const Tavela::Exception&) {
            }
            return KvEventually([&] { return recorder.Texts().size() > had; }, 500);
        });
    };
    EXPECT_TRUE(arrives(onChannel, channel));
    EXPECT_TRUE(arrives(onKey, key));
    receiver.RemoveListener(&onChannel);
    receiver.RemoveListener(&onKey);
    EXPECT_TRUE(log.Has("[KVStoreCommunicator::Worker] [err="));
}

TEST_F(KVStoreCommunicatorTest, TransactionIsNotSilentlyReconnected) {
    Tavela::KVStore store(m_server.Spec());
    store.SetKey("before", "1");
    store.StartTransaction();
    store.SetKey("inside", "1");
    ASSERT_TRUE(m_server.Restart());
    // The server forgot the transaction with its connection: the next
    // command must fail instead of running outside it on a new connection.
    EXPECT_THROW(store.SetKey("after", "1"), Tavela::Exception);
    EXPECT_THROW(store.Commit(), Tavela::Exception);
    // Out of the transaction the store reconnects; nothing of it was written.
    Tavela::KVStore check(m_server.Spec());
    EXPECT_FALSE(check.HasKey("inside"));
    EXPECT_FALSE(check.HasKey("after"));
    store.SetKey("later", "1");
    EXPECT_TRUE(check.HasKey("later"));
}

}  // namespace
