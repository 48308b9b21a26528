#include "Request.h"

#include "tvplatform/tv_err.h"

namespace Tavela {
namespace Watcher {
namespace Request {

Protocol::Protocol(Client* client, const Message::Address& destination, const Command& command,
                   const tv_timeval& timeout)
    : m_client(client), m_destination(destination), m_command(command), m_timeout(timeout) {}

Protocol::~Protocol() {
    m_callback.reset();
    m_jobHandler.reset();
    m_commandHandler.reset();
}

void Protocol::Process() {
    switch (m_state) {
    case SENDING:
        m_commandHandler = m_client->SendCommand(m_destination, m_command);
        m_state = AWAITING_CONFIRMATION;
        break;
    case AWAITING_CONFIRMATION:
        m_state = m_commandHandler->WaitForConfirmation(m_timeout, m_jobHandler) ? AWAITING_CALLBACK : CHECKING_DAEMON;
        break;
    case CHECKING_DAEMON:
        if (m_client->Ping(m_destination) && m_retries++ <= kMaxRetries) {
            m_state = AWAITING_CONFIRMATION;
            break;
        }
        throw Tavela::Exception(TV_ETIMEDOUT, "Tavela::Watcher::Request::Protocol::Process", __FILE__, __LINE__,
                                ToText(m_destination) + " does not respond");
    case AWAITING_CALLBACK: m_state = m_jobHandler->WaitForCallback(m_timeout, m_callback) ? DONE : CHECKING_JOB; break;
    case CHECKING_JOB:
        m_jobHandler->IsVital(m_timeout);
        m_state = AWAITING_CALLBACK;
        break;
    case DONE: break;
    }
}

Callback Protocol::Run() {
    while (m_state != DONE) Process();
    return *m_callback;
}

Callback* Send(Client* client, const Message::Address& destination, const Command& command, const tv_timeval& timeout) {
    Protocol protocol(client, destination, command, timeout);
    return new Callback(protocol.Run());
}

Callback* Send(Communicator* communicator, const Message::Address& destination, const Message::Address& local,
               const Command& command, const tv_timeval& timeout) {
    Client client(communicator);
    client.Open(local);
    return Send(&client, destination, command, timeout);
}

}  // namespace Request
}  // namespace Watcher
}  // namespace Tavela
