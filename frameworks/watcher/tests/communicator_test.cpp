// The communicator over a loopback transport: slicing and reassembly,
// delivery to listeners, PING and PONG, the parser's and the decoupler's
// queues, and bad texts that must not stop either thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "LogCapture.h"
#include "common/Communicator.h"
#include "common/Utils.h"

using namespace Tavela::Watcher;
using Tavela::Json::Object;
using Link = Message::Address::Link;
using Address = Message::Address;

namespace {

// Generous bound for anything that crosses the communicator's threads.
constexpr int kWaitMs = 20000;

// Tests the predicate at least once and again after each millisecond of sleep. On time-out it
// returns false and leaves the failure to the caller's assertion. The predicate may do work of its
// own between tries, as the full-queue test does when it keeps sending texts.
template <class Pred>
bool Eventually(Pred pred) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The real communicator with a transport that records what is sent and
// registered, and optionally hands every sent text back to its own receiver.
class LoopCommunicator : public Communicator {
public:
    explicit LoopCommunicator(bool loop = false) : m_loop(loop) {}
    // The threads must stop here, not in the base destructor: they can call Send, for instance to
    // answer a PING, and by then this class's override, lock and vectors would be gone.
    ~LoopCommunicator() override { StopThreads(); }

    // The text is recorded before it is looped back, and the lock is released in between, so the
    // decoupler is never entered with m_lock held.
    void Send(const Address& address, const std::string& text) override {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_sent.emplace_back(address, text);
        }
        if (m_loop) GetDecoupler().Receive(text);
    }
    void Print(std::ostream& os) override { os << "[loop]"; }
    // Only notes the call, as "+" and the address. Deregister notes "-" in the same list, so a
    // test can check both the pairing and the order.
    void Register(const Address& address) override {
        std::lock_guard<std::mutex> lock(m_lock);
        m_events.push_back("+" + ToText(address));
    }
    void Deregister(const Address& address) override {
        std::lock_guard<std::mutex> lock(m_lock);
        m_events.push_back("-" + ToText(address));
    }

    // Returns a copy, so a test can index the result while a communicator thread is still adding
    // to the original.
    std::vector<std::pair<Address, std::string>> Sent() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_sent;
    }
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_events;
    }

private:
    bool m_loop;
    std::mutex m_lock;
    std::vector<std::pair<Address, std::string>> m_sent;
    std::vector<std::string> m_events;
};

// Filled on a communicator thread and read from the test thread, hence the lock around each access
// and the copy handed out by Messages.
class CommRecorder : public Communicator::Listener {
public:
    void OnMessage(const Message& message) override {
        std::lock_guard<std::mutex> lock(m_lock);
        m_messages.push_back(message);
    }
    void OnManagement(const Address&, const Address& origin, const Object& payload) override {
        std::lock_guard<std::mutex> lock(m_lock);
        m_pongs.emplace_back(origin, payload);
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_messages.size();
    }
    std::vector<Message> Messages() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_messages;
    }
    size_t Pongs() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_pongs.size();
    }

private:
    std::mutex m_lock;
    std::vector<Message> m_messages;
    std::vector<std::pair<Address, Object>> m_pongs;
};

// Holds the decoupler thread inside its first delivery until released.
class Gate : public Communicator::Listener {
public:
    void OnMessage(const Message&) override {
        std::unique_lock<std::mutex> lock(m_lock);
        // Counted before the wait, so a message still being held is already included in Count.
        ++m_count;
        m_entered = true;
        m_changed.notify_all();
        // The wait releases m_lock, which lets Open, Entered and Count run while the delivery is
        // held. Once m_open is set it stays set, so later deliveries pass straight through.
        m_changed.wait(lock, [&] { return m_open; });
    }
    void Open() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_open = true;
        m_changed.notify_all();
    }
    bool Entered() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_entered;
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_count;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_open = false;
    bool m_entered = false;
    size_t m_count = 0;
};

// Its code 5 and the text "listener failed" are what the test below looks for in the log.
class Thrower : public Communicator::Listener {
public:
    void OnMessage(const Message&) override { throw Tavela::Exception(5, "f", "x", 1, "listener failed"); }
};

const Address kTo(Link(Link::KEY, "L"), "R");
const Address kFrom(Link(Link::CHANNEL, "back"), "me");

// A message whose JSON text has exactly size bytes.
Message MessageOfSize(size_t size, char fill = 'a') {
    auto make = [](size_t n, char c) {
        Object payload;
        payload.SetString("x", std::string(n, c));
        return Message(kTo, kFrom, Message::Content(Message::Content::JSON, payload));
    };
    // Measures the message with an empty fill and pads the rest: if that takes 150 bytes, a size
    // of 2000 needs 1850 fill characters. This holds only for a fill character that JSON writes as
    // one byte, and size must not be below the base, or the unsigned subtraction wraps.
    size_t base = make(0, fill).ToJson().ToString().size();
    return make(size - base, fill);
}

std::string PayloadOf(const Message& message) { return message.content.payload.GetString("x"); }

TEST(WatcherCommunicatorTest, LongMessagesTravelInPartsAndAreJoined) {
    // The three sizes sit on the slicing limit. 1999 bytes go whole, 2000 bytes already travel as
    // a part, though a single one, and 4001 bytes leave one byte for a third part.
    struct Case {
        size_t size;
        std::vector<size_t> parts;  // empty: sent whole
    } cases[] = {{1999, {}}, {2000, {2000}}, {4001, {2000, 2000, 1}}};
    for (const Case& c : cases) {
        LoopCommunicator sender;
        Message message = MessageOfSize(c.size);
        ASSERT_EQ(message.ToJson().ToString().size(), c.size);
        sender.SendMessage(message);
        auto sent = sender.Sent();
        if (c.parts.empty()) {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].second, message.ToJson().ToString());
        } else {
            ASSERT_EQ(sent.size(), c.parts.size()) << c.size;
            std::string identifier;
            for (size_t i = 0; i < sent.size(); ++i) {
                EXPECT_EQ(sent[i].first, kTo);
                // The limit applies to the slice inside the part; the JSON text around it makes
                // the transmitted text longer than 2000 bytes.
                MessagePart part = MessagePart::FromJson(Object(sent[i].second));
                // Parts are numbered from 1, so the last one has sequence_number equal to total.
                EXPECT_EQ(part.sequence_number, i + 1);
                EXPECT_EQ(part.total, c.parts.size());
                EXPECT_EQ(part.payload.size(), c.parts[i]);
                EXPECT_EQ(part.destination, kTo);
                EXPECT_EQ(part.origin, kFrom);
                // The first part sets the identifier that the others must repeat, since the
                // receiver joins parts by it.
                if (i == 0) identifier = part.identifier;
                EXPECT_EQ(part.identifier, identifier);
            }
        }
        // The receiver joins the parts into the same message.
        LoopCommunicator receiver;
        CommRecorder recorder;
        // Listening starts before the first text is fed in, so the delivery on the other thread
        // cannot run ahead of it.
        receiver.AddListener(&recorder, kTo);
        for (auto& text : sent) receiver.GetDecoupler().Receive(text.second);
        ASSERT_TRUE(Eventually([&] { return recorder.Count() == 1; })) << c.size;
        EXPECT_EQ(recorder.Messages()[0].ToJson().ToString(), message.ToJson().ToString());
        EXPECT_EQ(receiver.GetDecoupler().PendingParts(), 0u);
        // Needed before the end of the block: recorder is declared after receiver and so is
        // destroyed first, while the receiver's threads are still running.
        receiver.RemoveListener(&recorder);
    }
}

TEST(WatcherCommunicatorTest, InterleavedPartsOfTwoMessagesAreJoinedPerIdentifier) {
    LoopCommunicator sender;
    sender.SendMessage(MessageOfSize(5000, 'a'));
    sender.SendMessage(MessageOfSize(4500, 'b'));
    auto sent = sender.Sent();
    // Both messages need three parts: 5000 is 2000 + 2000 + 1000, and 4500 is 2000 + 2000 + 500.
    ASSERT_EQ(sent.size(), 6u);
    LoopCommunicator receiver;
    CommRecorder recorder;
    receiver.AddListener(&recorder, kTo);
    // Indices 0 to 2 belong to the first message and 3 to 5 to the second, so their parts
    // alternate. The first is complete at index 2, before index 5 completes the second, which
    // fixes the order of delivery checked below.
    for (size_t i : {0, 3, 1, 4, 2, 5}) receiver.GetDecoupler().Receive(sent[i].second);
    ASSERT_TRUE(Eventually([&] { return recorder.Count() == 2; }));
    auto messages = recorder.Messages();
    EXPECT_EQ(PayloadOf(messages[0]), PayloadOf(MessageOfSize(5000, 'a')));
    EXPECT_EQ(PayloadOf(messages[1]), PayloadOf(MessageOfSize(4500, 'b')));
    receiver.RemoveListener(&recorder);
}

TEST(WatcherCommunicatorTest, ReassemblyIsCappedAndStaleIdentifiersAreDropped) {
    LoopCommunicator receiver;
    CommRecorder recorder;
    receiver.AddListener(&recorder, kTo);
    Communicator::Decoupler& decoupler = receiver.GetDecoupler();
    {
        // The real cap: two slices of half the cap and one byte each.
        LogCapture log;
        // With a cap of 16777216, each slice has 8388609 bytes and the two together 16777218, just
        // over it.
        std::string half(Communicator::Decoupler::kPartTextCap / 2 + 1, 'x');
        decoupler.AddPart(MessagePart(kTo, kFrom, "big", 1, 3, half));
        decoupler.AddPart(MessagePart(kTo, kFrom, "big", 2, 3, half));
        // PendingParts counts identifiers, not parts: two slices of "big" count as one. The entry
        // stays after the cap is passed and goes only with the last part, and the drop is logged
        // once for the whole message.
        EXPECT_EQ(decoupler.PendingParts(), 1u);
        decoupler.AddPart(MessagePart(kTo, kFrom, "big", 3, 3, "}"));
        EXPECT_EQ(decoupler.PendingParts(), 0u);
        EXPECT_EQ(log.Count("[Communicator::Decoupler] Drop message [identifier=big]: its parts exceed 16777216 bytes"),
                  1);
    }
    {
        // An identifier without its last part goes once it is older than the limit.
        LogCapture log;
        // With a limit of -1 even an age of zero is too old, so "old" goes as soon as "new"
        // arrives, without any sleep. The newcomer itself stays, which leaves one pending.
        decoupler.SetPartLimits(Communicator::Decoupler::kPartTextCap, -1);
        decoupler.AddPart(MessagePart(kTo, kFrom, "old", 1, 2, "{"));
        decoupler.AddPart(MessagePart(kTo, kFrom, "new", 1, 2, "{"));
        EXPECT_EQ(decoupler.PendingParts(), 1u);
        EXPECT_TRUE(log.Has("Drop incomplete message [identifier=old]"));
    }
    // The bad parts delivered nothing; a good message still gets through.
    decoupler.SetPartLimits(Communicator::Decoupler::kPartTextCap, 60000000);
    // This communicator does not loop back, so SendMessage only records the text and the test
    // feeds it in by hand.
    receiver.SendMessage(MessageOfSize(300));
    for (auto& text : receiver.Sent()) decoupler.Receive(text.second);
    ASSERT_TRUE(Eventually([&] { return recorder.Count() == 1; }));
    receiver.RemoveListener(&recorder);
}

TEST(WatcherCommunicatorTest, DeliveryFollowsLinkAndRecipient) {
    LoopCommunicator communicator;
    CommRecorder exact, anyone, other, elsewhere;
    Link l(Link::KEY, "L");
    communicator.AddListener(&exact, Address(l, "R"));
    communicator.AddListener(&anyone, Address(l, ""));
    communicator.AddListener(&other, Address(l, "R2"));
    communicator.AddListener(&elsewhere, Address(Link(Link::KEY, "L2"), "R"));
    // Counts add up from case to case. R reaches exact and anyone; an empty recipient reaches all
    // three listeners on the link; R3 reaches only anyone, which listens without a recipient. The
    // last case has the same link name but type CHANNEL and reaches nobody.
    struct Case {
        Address to;
        std::vector<size_t> counts;  // exact, anyone, other, elsewhere after the message
    } cases[] = {
        {Address(l, "R"), {1, 1, 0, 0}},
        {Address(l, ""), {2, 2, 1, 0}},
        {Address(l, "R3"), {2, 3, 1, 0}},
        {Address(Link(Link::CHANNEL, "L"), "R"), {2, 3, 1, 0}},
    };
    for (const Case& c : cases) {
        communicator.GetDecoupler().Push(Message(c.to, kFrom, Message::Content(Message::Content::SESSION, Object())));
        // A marker behind it shows that the message was dispatched.
        communicator.GetDecoupler().Push(
            Message(Address(Link(Link::KEY, "L2"), "R"), kFrom, Message::Content(Message::Content::JSON, Object())));
        // c refers into the array, so the pointer difference is the case index. Each case sends
        // one marker, hence elsewhere has index + 1 messages once the case is through; the marker
        // uses link L2, so it does not disturb the other counts.
        size_t marks = &c - cases + 1;
        ASSERT_TRUE(Eventually([&] { return elsewhere.Count() == marks; }));
        EXPECT_EQ(exact.Count(), c.counts[0]) << ToText(c.to);
        EXPECT_EQ(anyone.Count(), c.counts[1]) << ToText(c.to);
        EXPECT_EQ(other.Count(), c.counts[2]) << ToText(c.to);
    }
    for (CommRecorder* r : {&exact, &anyone, &other, &elsewhere}) communicator.RemoveListener(r);
}

TEST(WatcherCommunicatorTest, ThrowingListenerDoesNotStopTheOthers) {
    LoopCommunicator communicator;
    Thrower thrower;
    CommRecorder first, last;
    // Listener pointers order the set; the thrower sits between the others
    // whichever way they are allocated.
    communicator.AddListener(&first, kTo);
    communicator.AddListener(&thrower, kTo);
    communicator.AddListener(&last, kTo);
    // Started before the message is pushed, so the line written for the exception is captured.
    LogCapture log;
    communicator.GetDecoupler().Push(Message(kTo, kFrom, Message::Content(Message::Content::JSON, Object())));
    ASSERT_TRUE(Eventually([&] { return first.Count() == 1 && last.Count() == 1; }));
    communicator.RemoveListener(&first);
    communicator.RemoveListener(&thrower);
    communicator.RemoveListener(&last);
    EXPECT_TRUE(log.Has("[Communicator] [err=5,"));
    EXPECT_TRUE(log.Has("listener failed"));
}

TEST(WatcherCommunicatorTest, PingToAnyRegisteredAddressIsAnsweredWithAPong) {
    LoopCommunicator communicator;
    Address remote(Link(Link::CHANNEL, "far"), "X");
    Message ping(
        kTo, remote,
        Message::Content(Message::Content::MANAGEMENT, ManagementMessage(ManagementMessage::PING, Object()).ToJson()));
    // Nobody listens for management messages: the PONG goes out all the same.
    communicator.GetDecoupler().Receive(ping.ToJson().ToString());
    ASSERT_TRUE(Eventually([&] { return communicator.Sent().size() == 1; }));
    auto sent = communicator.Sent()[0];
    // The answer swaps the two ends: it goes to the PING's origin and names the pinged address as
    // its own origin.
    EXPECT_EQ(sent.first, remote);
    Message pong = Message::FromJson(Object(sent.second));
    EXPECT_EQ(pong.origin, kTo);
    EXPECT_EQ(pong.destination, remote);
    ManagementMessage management = ManagementMessage::FromJson(pong.content.payload);
    EXPECT_EQ(management.type, ManagementMessage::PONG);
    EXPECT_EQ(management.payload.GetString("version"), "3.8.1.3.163156");
    EXPECT_GT(management.payload.GetInt64("time"), 1600000000);
}

TEST(WatcherCommunicatorTest, PingAddressCountsAnyPongAndLeavesNoListener) {
    // Looped back: the communicator answers its own PING.
    LoopCommunicator looped(true);
    Address local(Link(Link::KEY, "me"), "ping");
    Object payload;
    // The PING leaves through Send, returns to the same decoupler and is answered; the PONG takes
    // the same way back to the listener at local. The payload is then filled from that PONG.
    EXPECT_TRUE(PingAddress(&looped, kTo, local, tv_timeval{20, 0}, payload));
    EXPECT_EQ(payload.GetString("version"), "3.8.1.3.163156");

    // Nobody answers: false after the time-out, and the address is deregistered.
    LoopCommunicator silent;
    EXPECT_FALSE(PingAddress(&silent, kTo, local, tv_timeval{0, 50000}, payload));
    // Exactly one registration and one removal: the address is given up on the time-out path too.
    EXPECT_EQ(silent.Events(), (std::vector<std::string>{"+" + ToText(local), "-" + ToText(local)}));
    // A PONG arriving later finds no listener.
    Message late(
        local, kTo,
        Message::Content(Message::Content::MANAGEMENT, ManagementMessage(ManagementMessage::PONG, Object()).ToJson()));
    // Push bypasses the parser and puts the message straight into the decoupler's queue.
    silent.GetDecoupler().Push(late);
}

TEST(WatcherCommunicatorTest, UndefinedManagementAndBadTextsAreLoggedAndDropped) {
    LoopCommunicator communicator;
    CommRecorder recorder;
    communicator.AddListener(&recorder, kTo);
    Message undefined(kTo, kFrom,
                      Message::Content(Message::Content::MANAGEMENT,
                                       ManagementMessage(ManagementMessage::UNDEFINED, Object()).ToJson()));
    Message good(kTo, kFrom, Message::Content(Message::Content::JSON, Object()));
    // Its payload is a complete valid message, so a receiver that took "0 of 0" as finished would
    // deliver it.
    MessagePart zeroTotal(kTo, kFrom, "z", 0, 0, good.ToJson().ToString());
    MessagePart pastTotal(kTo, kFrom, "p", 3, 2, "x");
    LogCapture log;
    const std::string texts[] = {
        "",
        "not json",
        "[1,2]",
        "{\"a\":1}",
        zeroTotal.ToJson().ToString(),
        undefined.ToJson().ToString(),
        pastTotal.ToJson().ToString(),
        "{\"destination\":{\"link\":{\"type\":\"KEY\",\"name\":\"L\"}},\"origin\":1,\"content\":{}}",
        good.ToJson().ToString(),
    };
    // Nine texts go in. The undefined management message and the good one parse; the other seven
    // each log one parser error, which is the count checked at the end.
    for (const std::string& text : texts) communicator.GetDecoupler().Receive(text);
    // The good text is last, so its delivery shows that the parser is past all the bad ones and
    // their log lines exist.
    ASSERT_TRUE(Eventually([&] { return recorder.Count() == 1; }));
    communicator.RemoveListener(&recorder);
    // This one parses correctly and is dropped only by the decoupler, so it is not among the
    // parser errors.
    EXPECT_TRUE(log.Has("[Communicator::Decoupler] Ignore unhandled message [t=UNDEFINED,y={}]."));
    EXPECT_TRUE(log.Has("Invalid json "));
    EXPECT_EQ(log.Count("reason=Invalid message]"), 2) << log.Text();
    // A sequence number must lie between 1 and total: 0 of 0 and 3 of 2 both fail.
    EXPECT_TRUE(log.Has("reason=Invalid message part 0 of 0]"));
    EXPECT_TRUE(log.Has("reason=Invalid message part 3 of 2]"));
    EXPECT_EQ(log.Count("[Communicator::Decoupler::Parser] [err="), 7);
}

TEST(WatcherCommunicatorTest, FullQueuesHoldBackThenRefuseAndLoseNothing) {
    LoopCommunicator communicator;
    Gate gate;
    communicator.AddListener(&gate, kTo);
    // However the test ends, the held delivery is let go and the gate leaves
    // the communicator before either goes: a failed assertion would otherwise
    // hang in the gate's destructor while the delivery still waits in it.
    struct Release {
        LoopCommunicator& communicator;
        Gate& gate;
        // Runs first at the end of the test, because release is declared after both the
        // communicator and the gate.
        ~Release() {
            gate.Open();
            communicator.RemoveListener(&gate);
        }
    } release{communicator, gate};
    Communicator::Decoupler& decoupler = communicator.GetDecoupler();
    const std::string text =
        Message(kTo, kFrom, Message::Content(Message::Content::JSON, Object())).ToJson().ToString();
    // One message is sent alone and awaited inside the gate. From then on nothing leaves the
    // decoupler's queue, so the number of texts the two queues can take is fixed.
    decoupler.Receive(text);
    ASSERT_TRUE(Eventually([&] { return gate.Entered(); }));
    // The held message, 10001 in the decoupler's queue and 10001 in the
    // parser's; the parser retries its head meanwhile.
    const size_t accepted = 1 + 2 * (Communicator::kQueueCapacity + 1);
    // Starts at 1 for the message already held. The lambda captures it by reference, so each retry
    // goes on from the last accepted text.
    size_t count = 1;
    ASSERT_TRUE(Eventually([&] {
        while (count < accepted) {
            try {
                decoupler.Receive(text);
                ++count;
            } catch (const Tavela::Exception& e) {
                // A refusal here only means that the parser has not yet moved enough texts on. The
                // refused text is not counted, and Eventually tries again after a short sleep.
                EXPECT_EQ(e.Code(), 10035);
                return false;
            }
        }
        return true;
    }));
    // Each queue holds one more than its capacity, 10001 texts for 10000, which is why the total
    // above adds 1 to each.
    EXPECT_EQ(decoupler.QueuedMessages(), Communicator::kQueueCapacity + 1);
    EXPECT_EQ(decoupler.GetParser().QueuedTexts(), Communicator::kQueueCapacity + 1);
    try {
        // The text is not JSON, yet the error names the full queue: it is refused on entry, before
        // any parsing.
        decoupler.Receive("next");
        ADD_FAILURE() << "a full queue took a text";
    } catch (const Tavela::Exception& e) {
        EXPECT_EQ(e.Code(), 10035);
        EXPECT_EQ(e.Reason(), "Skip message next: Queue reached its capacity");
    }
    // A message completed from parts while the parser's queue is full is held, not lost.
    Message long_ = MessageOfSize(3000);
    // A second communicator cuts the message into 2000 and 1000 bytes, so slicing does not touch
    // the full queues under test.
    LoopCommunicator slicer;
    slicer.SendMessage(long_);
    // AddPart is called directly, because Receive would refuse the parts while the parser's queue
    // is full.
    for (auto& part : slicer.Sent()) decoupler.AddPart(MessagePart::FromJson(Object(part.second)));
    // The joined text waits beside the queue, whose length stays as it was.
    EXPECT_EQ(decoupler.GetParser().HeldTexts(), 1u);
    EXPECT_EQ(decoupler.GetParser().QueuedTexts(), Communicator::kQueueCapacity + 1);

    gate.Open();
    // 20003 accepted texts plus the joined message make 20004 deliveries; the refused "next" is
    // not among them.
    ASSERT_TRUE(Eventually([&] { return gate.Count() == accepted + 1; }));
    EXPECT_EQ(decoupler.GetParser().HeldTexts(), 0u);
}

}  // namespace
