// The message hub of the file-watch client. Listeners register for
// addresses; the transport (a derived class) receives texts for those
// addresses and hands them to the decoupler, whose parser thread turns each
// text into a message (joining the parts of long messages) and whose own
// thread hands each message to the listeners of its destination. PINGs are
// answered with a PONG by the communicator itself. Sending writes a message
// as one text, or as parts of 2000 bytes when it is longer.
//
// Threads: AddListener, RemoveListener and the send calls may come from any
// thread. Listener calls run on the decoupler thread under the registry
// lock, so a listener must not add or remove listeners of the same
// communicator from inside a call. A transport's destructor stops its own
// threads and then calls StopThreads before its members go.
#pragma once

#include <cstdint>
#include <deque>
#include <iosfwd>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "Logger.h"
#include "Message.h"
#include "Mutex.h"
#include "ThreadBase.h"
#include "tvplatform/tv_time.h"

namespace Tavela {
namespace Watcher {

class Communicator {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        // A message whose content is not MANAGEMENT arrived for an address
        // this listener registered.
        virtual void OnMessage(const Message& message) = 0;
        // A PONG arrived for such an address.
        virtual void OnManagement(const Message::Address& destination, const Message::Address& origin,
                                  const Tavela::Json::Object& payload);
    };

    class Decoupler;

    // Texts of this many bytes or more travel in parts of this size.
    static constexpr size_t kSliceSize = 2000;
    // Each queue takes a push while it holds at most this many entries.
    static constexpr size_t kQueueCapacity = 10000;

    Communicator();
    Communicator(const Communicator&) = delete;
    Communicator& operator=(const Communicator&) = delete;
    virtual ~Communicator();

    // Registers the listener for the address, then asks the transport to
    // receive for it; the transport's failure reaches the caller.
    void AddListener(Listener* listener, const Message::Address& address);
    // Removes every registration of the listener; an address left without
    // listeners is deregistered from the transport.
    void RemoveListener(Listener* listener);

    void SendMessage(const Message& message);
    void SendManagement(const ManagementMessage& message, const Message::Address& destination,
                        const Message::Address& origin);
    void SendPing(const Message::Address& destination, const Message::Address& origin);
    void SendPong(const Message::Address& destination, const Message::Address& origin);

    // On the decoupler thread: hands a message (or a PONG's payload) to the
    // listeners of its destination.
    void Deliver(const Message& message);
    void DeliverManagement(const Message::Address& destination, const Message::Address& origin,
                           const Tavela::Json::Object& payload);

    Decoupler& GetDecoupler() { return *m_decoupler; }

    // The transport.
    virtual void Send(const Message::Address& address, const std::string& text) = 0;
    virtual void Print(std::ostream& os) = 0;
    virtual void Register(const Message::Address& address) = 0;
    virtual void Deregister(const Message::Address& address) = 0;

protected:
    // Stops and joins the decoupler and parser threads (once); queued texts
    // and messages are dropped. Transports call it first in their destructor,
    // so no thread reaches their Send while they are taken down.
    void StopThreads();

private:
    std::set<Listener*> ListenersOf(const Message::Address& destination);

    Logger m_logger{"Communicator"};
    std::unique_ptr<Decoupler> m_decoupler;
    std::map<Message::Address, std::set<Listener*>> m_addresses;
    std::map<Message::Address::Link, std::set<Listener*>> m_links;
    std::map<Listener*, std::set<Message::Address>> m_listeners;
    Tavela::Mutex m_registryLock;
    bool m_stopped = false;
};

std::ostream& operator<<(std::ostream& os, Communicator& communicator);

class Communicator::Decoupler : public Tavela::ThreadBase {
public:
    class Parser;

    // The text collected for one message identifier is capped, and an
    // identifier not completed in time is dropped, so a sender that never
    // sends a last part cannot grow memory without bound.
    static constexpr size_t kPartTextCap = 16u * 1024 * 1024;
    static constexpr int64_t kPartMaxAgeSeconds = 120;

    // Builds and starts the parser thread.
    explicit Decoupler(Communicator* communicator);
    ~Decoupler() override;

    // The transport's entry for one received text; code 10035 when the
    // parser's queue is full.
    void Receive(const std::string& text);
    // Queues a message for dispatch; code 10035 when the queue is full.
    void Push(const Message& message);
    // Collects one part; the last part's completed text goes to the parser.
    void AddPart(const MessagePart& part);
    void Dispatch(const Message& message);
    void HandleManagement(const Message::Address& destination, const Message::Address& origin,
                          const ManagementMessage& message);

    Parser& GetParser() { return *m_parser; }
    // Tighter reassembly limits, for tests.
    void SetPartLimits(size_t cap, int64_t maxAgeMicros);
    // Identifiers with parts collected so far, and messages queued for
    // dispatch (diagnostics).
    size_t PendingParts();
    size_t QueuedMessages();

protected:
    void OnStopRequested() override;
    void Run() override;

private:
    struct Collected {
        std::string text;
        tv_timeval started;
        // The cap was passed: the text is gone, the identifier is remembered
        // until its last part or its age ends it.
        bool dropped = false;
    };
    // Drops identifiers past their age; caller holds m_partLock.
    void DropStale();

    Logger m_logger{"Communicator::Decoupler"};
    Communicator* m_communicator;
    std::unique_ptr<Parser> m_parser;
    std::deque<Message> m_queue;
    Tavela::Mutex m_queueLock;
    Tavela::ConditionVariable m_queueCondition{m_queueLock};
    std::map<std::string, Collected> m_parts;
    Tavela::Mutex m_partLock;
    size_t m_partCap = kPartTextCap;
    int64_t m_partMaxAge = kPartMaxAgeSeconds * 1000000;
};

class Communicator::Decoupler::Parser : public Tavela::ThreadBase {
public:
    explicit Parser(Decoupler* decoupler);
    ~Parser() override;

    // Queues a received text; code 10035 "Skip message <text>: Queue reached
    // its capacity" when the queue is full.
    void Push(const std::string& text);
    // Queues the completed text of a message that came in parts. It is never
    // refused: while the queue is full it is held and offered again as soon
    // as the queue has room.
    void PushCompleted(const std::string& text);
    // Turns one text into a message or a part.
    void Handle(const std::string& text);
    // Texts queued, and completed texts held for want of room (diagnostics).
    size_t QueuedTexts();
    size_t HeldTexts();

protected:
    void OnStopRequested() override;
    void Run() override;

private:
    // Moves held completed texts into the queue while it has room; caller
    // holds m_queueLock.
    void OfferHeld();

    Logger m_logger{"Communicator::Decoupler::Parser"};
    Decoupler* m_decoupler;
    std::deque<std::string> m_queue;
    std::deque<std::string> m_held;
    Tavela::Mutex m_queueLock;
    Tavela::ConditionVariable m_queueCondition{m_queueLock};
};

// The listener of one PING: collects the payloads of PONGs for its local
// address. Removes itself from the communicator when destroyed.
class Ping : public Communicator::Listener {
public:
    Ping(Communicator* communicator, const Message::Address& remote, const Message::Address& local);
    ~Ping() override;

    void OnMessage(const Message& message) override;
    void OnManagement(const Message::Address& destination, const Message::Address& origin,
                      const Tavela::Json::Object& payload) override;
    // True as soon as a PONG is there; false when the whole time-out passed.
    bool Wait(const tv_timeval& timeout);
    // The first PONG's payload (an empty object when none came).
    Tavela::Json::Object First();

private:
    Logger m_logger{"Ping"};
    Communicator* m_communicator;
    Message::Address m_remote;
    Message::Address m_local;
    std::deque<Tavela::Json::Object> m_payloads;
    Tavela::Mutex m_mutex;
    Tavela::ConditionVariable m_condition{m_mutex};
};

// Sends a PING from local to remote and waits for any PONG to local; its
// payload is copied out. No listener stays registered afterwards.
bool PingAddress(Communicator* communicator, const Message::Address& remote, const Message::Address& local,
                 const tv_timeval& timeout, Tavela::Json::Object& payload);
// The same with 3 seconds, discarding the payload.
bool PingAddress(Communicator* communicator, const Message::Address& remote, const Message::Address& local);

}  // namespace Watcher
}  // namespace Tavela
