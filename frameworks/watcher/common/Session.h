// A Session turns SESSION messages that reach its addresses into typed calls
// on its own listeners, and sends session messages. Every listener slot has
// a default that does nothing.
//
// Threads: listener calls run on the communicator's decoupler thread under
// the session's listener-set mutex; the send calls may come from any thread.
#pragma once

#include <set>

#include "Communicator.h"

namespace Tavela {
namespace Watcher {

class Session : public Communicator::Listener {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void OnCronRequest(const Message& message, const Message::Address& origin, const Cron& cron);
        virtual void OnCommandRequest(const Message& message, const Message::Address& origin, const Command& command);
        virtual void OnJobCallback(const Message& message, const Message::Address& origin, const Callback& callback);
        virtual void OnCronConfirmation(const Message& message, const Message::Address& origin, const Cron& cron);
        virtual void OnJobConfirmation(const Message& message, const Message::Address& origin, const Job& job);
        virtual void OnJobQuery(const Message& message, const Message::Address& origin, const Job& job);
        virtual void OnJobResponse(const Message& message, const Message::Address& origin, const Job& job);
    };

    explicit Session(Communicator* communicator);
    ~Session() override;

    // Receives on the address; the transport's failure reaches the caller.
    void Register(const Message::Address& address);
    void AddListener(Listener* listener);
    void RemoveListener(Listener* listener);

    void Send(const Message::Address& destination, const Message::Address& origin, const SessionMessage& message);
    void SendCommand(const Message::Address& destination, const Message::Address& origin, const Command& command);
    void SendJobQuery(const Message::Address& destination, const Message::Address& origin, const Job& job);
    // True when a PONG came back within 3 seconds.
    bool Ping(const Message::Address& destination, const Message::Address& origin);

    void OnMessage(const Message& message) override;
    // Reads the payload of the session message's type and calls that slot
    // on every listener; code 22 "Illegal message" for any other type.
    void Handle(const Message& message, const Message::Address& origin, const SessionMessage& sessionMessage);

    Communicator* GetCommunicator() { return m_communicator; }

private:
    Logger m_logger{"Session"};
    Communicator* m_communicator;
    std::set<Listener*> m_listeners;
    Tavela::Mutex m_listenersLock;
};

}  // namespace Watcher
}  // namespace Tavela
