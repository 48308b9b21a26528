#include "Session.h"

#include "tvplatform/tv_err.h"

namespace Tavela {
namespace Watcher {

void Session::Listener::OnCronRequest(const Message&, const Message::Address&, const Cron&) {}
void Session::Listener::OnCommandRequest(const Message&, const Message::Address&, const Command&) {}
void Session::Listener::OnJobCallback(const Message&, const Message::Address&, const Callback&) {}
void Session::Listener::OnCronConfirmation(const Message&, const Message::Address&, const Cron&) {}
void Session::Listener::OnJobConfirmation(const Message&, const Message::Address&, const Job&) {}
void Session::Listener::OnJobQuery(const Message&, const Message::Address&, const Job&) {}
void Session::Listener::OnJobResponse(const Message&, const Message::Address&, const Job&) {}

Session::Session(Communicator* communicator) : m_communicator(communicator) {}

Session::~Session() { m_communicator->RemoveListener(this); }

void Session::Register(const Message::Address& address) { m_communicator->AddListener(this, address); }

void Session::AddListener(Listener* listener) {
    Tavela::AutoLock lock(m_listenersLock);
    m_listeners.insert(listener);
}

void Session::RemoveListener(Listener* listener) {
    Tavela::AutoLock lock(m_listenersLock);
    m_listeners.erase(listener);
}

void Session::Send(const Message::Address& destination, const Message::Address& origin, const SessionMessage& message) {
    m_communicator->SendMessage(
        Message(destination, origin, Message::Content(Message::Content::SESSION, message.ToJson())));
}

void Session::SendCommand(const Message::Address& destination, const Message::Address& origin, const Command& command) {
    Send(destination, origin, SessionMessage(SessionMessage::CMD_REQUEST, command.ToJson()));
}

void Session::SendJobQuery(const Message::Address& destination, const Message::Address& origin, const Job& job) {
    Send(destination, origin, SessionMessage(SessionMessage::JOB_QUERY, job.ToJson()));
}

bool Session::Ping(const Message::Address& destination, const Message::Address& origin) {
    return PingAddress(m_communicator, destination, origin);
}

void Session::OnMessage(const Message& message) {
    if (message.content.type != Message::Content::SESSION) return;
    try {
        Handle(message, message.origin, SessionMessage::FromJson(message.content.payload));
    } catch (const Tavela::Exception& e) {
        TV_WLOG(m_logger, LogScope::kError) << "Unable to handle message " << message << ": " << e;
    }
}

void Session::Handle(const Message& message, const Message::Address& origin, const SessionMessage& sessionMessage) {
    const Tavela::Json::Object& payload = sessionMessage.payload;
    switch (sessionMessage.type) {
    case SessionMessage::CMD_REQUEST: {
        Command command = Command::FromJson(payload);
        Tavela::AutoLock lock(m_listenersLock);
        for (Listener* listener : m_listeners) listener->OnCommandRequest(message, origin, command);
        return;
    }
    case SessionMessage::JOB_CONFIRMATION: {
        Job job = Job::FromJson(payload);
        Tavela::AutoLock lock(m_listenersLock);
        for (Listener* listener : m_listeners) listener->OnJobConfirmation(message, origin, job);
        return;
    }
    case SessionMessage::JOB_CALLBACK: {
        Callback callback = Callback::FromJson(payload);
        Tavela::AutoLock lock(m_listenersLock);
        for (Listener* listener : m_listeners) listener->OnJobCallback(message, origin, callback);
        return;
    }
    case SessionMessage::JOB_QUERY: {
        Job job = Job::FromJson(payload);
        Tavela::AutoLock lock(m_listenersLock);
        for (Listener* listener : m_listeners) listener->OnJobQuery(message, origin, job);
        return;
    }
    case SessionMessage::JOB_RESPONSE: {
        Job job = Job::FromJson(payload);
        Tavela::AutoLock lock(m_listenersLock);
        for (Listener* listener : m_listeners) listener->OnJobResponse(message, origin, job);
        return;
    }
    case SessionMessage::CRON_REQUEST: {
        Cron cron = Cron::FromJson(payload);
        Tavela::AutoLock lock(m_listenersLock);
        for (Listener* listener : m_listeners) listener->OnCronRequest(message, origin, cron);
        return;
    }
    case SessionMessage::CRON_CONFIRMATION: {
        Cron cron = Cron::FromJson(payload);
        Tavela::AutoLock lock(m_listenersLock);
        for (Listener* listener : m_listeners) listener->OnCronConfirmation(message, origin, cron);
        return;
    }
    default:
        throw Tavela::Exception(TV_EINVAL, "Tavela::Watcher::Session::Handle", __FILE__, __LINE__,
                                "Illegal message " + ToText(sessionMessage));
    }
}

}  // namespace Watcher
}  // namespace Tavela
