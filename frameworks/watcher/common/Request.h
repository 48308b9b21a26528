// One request to the watch daemon, driven from sending the command to its
// callback: wait for the daemon's confirmation (pinging it when none comes,
// at most six times back), then for the callback (asking whether the job is
// alive when none comes; a job that keeps answering is waited for without
// limit).
//
// Threads: a protocol runs on the caller's thread, one request per call.
#pragma once

#include <memory>

#include "Client.h"

namespace Tavela {
namespace Watcher {
namespace Request {

class Protocol {
public:
    enum State_t { SENDING, AWAITING_CONFIRMATION, CHECKING_DAEMON, AWAITING_CALLBACK, CHECKING_JOB, DONE };

    // A daemon that answers pings but confirms nothing is given up after
    // this many returns to waiting for the confirmation.
    static constexpr int kMaxRetries = 5;

    Protocol(Client* client, const Message::Address& destination, const Command& command, const tv_timeval& timeout);
    ~Protocol();

    // One step of the state machine; code 10060 when the daemon or the job
    // is gone.
    void Process();
    // Steps until the callback is there and returns a copy of it.
    Callback Run();

    State_t GetState() const { return m_state; }

private:
    Logger m_logger{"Request::Protocol"};
    Client* m_client;
    Message::Address m_destination;
    Command m_command;
    tv_timeval m_timeout;
    State_t m_state = SENDING;
    int m_retries = 0;
    std::unique_ptr<Client::CommandHandler> m_commandHandler;
    std::unique_ptr<Client::JobHandler> m_jobHandler;
    std::unique_ptr<Callback> m_callback;
};

// Runs a protocol to its end; the caller owns the callback.
Callback* Send(Client* client, const Message::Address& destination, const Command& command, const tv_timeval& timeout);
// The same through a temporary client opened on local.
Callback* Send(Communicator* communicator, const Message::Address& destination, const Message::Address& local,
               const Command& command, const tv_timeval& timeout);

}  // namespace Request
}  // namespace Watcher
}  // namespace Tavela
