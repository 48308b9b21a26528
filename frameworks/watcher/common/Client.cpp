#include "Client.h"

#include "Utils.h"
#include "tvplatform/tv_err.h"

namespace Tavela {
namespace Watcher {

// ---- Client ----

Client::Client(Communicator* communicator) : m_session(new Session(communicator)) { m_session->AddListener(this); }

Client::~Client() { m_session->RemoveListener(this); }

void Client::Open(const Message::Address& address) {
    m_session->Register(address);
    if (m_address.link.type == Message::Address::Link::NONE) m_address = address;
}

std::unique_ptr<Client::CommandHandler> Client::SendCommand(const Message::Address& destination,
                                                            const Command& command) {
    std::unique_ptr<CommandHandler> handler(new CommandHandler(this, command));
    m_session->SendCommand(destination, m_address, command);
    return handler;
}

void Client::SendJobQuery(const Message::Address& destination, const Job& job) {
    m_session->SendJobQuery(destination, m_address, job);
}

bool Client::Ping(const Message::Address& destination) { return m_session->Ping(destination, m_address); }

void Client::OnJobConfirmation(const Message& message, const Message::Address& origin, const Job& job) {
    Tavela::AutoLock lock(m_commandsLock);
    auto found = m_commands.find(job.command);
    if (found != m_commands.end()) found->second->OnJobConfirmation(message, origin, job);
}

void Client::OnJobCallback(const Message& message, const Message::Address& origin, const Callback& callback) {
    Tavela::AutoLock lock(m_jobsLock);
    auto found = m_jobs.find(callback.job.identifier);
    if (found != m_jobs.end()) found->second->OnJobCallback(message, origin, callback);
}

void Client::OnJobResponse(const Message& message, const Message::Address& origin, const Job& job) {
    Tavela::AutoLock lock(m_jobsLock);
    auto found = m_jobs.find(job.identifier);
    if (found != m_jobs.end()) found->second->OnJobResponse(message, origin, job);
}

void Client::OnCronConfirmation(const Message& message, const Message::Address& origin, const Cron& cron) {
    Tavela::AutoLock lock(m_cronsLock);
    auto found = m_crons.find(cron.identifier);
    if (found != m_crons.end()) found->second->OnCronConfirmation(message, origin, cron);
}

// ---- CommandHandler ----

Client::CommandHandler::CommandHandler(Client* client, const Command& command) : m_client(client), m_command(command) {
    Tavela::AutoLock lock(client->m_commandsLock);
    client->m_commands[command.identifier] = this;
}

Client::CommandHandler::~CommandHandler() {
    {
        Tavela::AutoLock lock(m_client->m_commandsLock);
        auto found = m_client->m_commands.find(m_command.identifier);
        if (found != m_client->m_commands.end() && found->second == this) m_client->m_commands.erase(found);
    }
    Tavela::AutoLock lock(m_mutex);
    m_queue.clear();
}

bool Client::CommandHandler::WaitForConfirmation(const tv_timeval& timeout, std::unique_ptr<JobHandler>& jobHandler) {
    Tavela::AutoLock lock(m_mutex);
    tv_timeval left = timeout;
    while (m_queue.empty()) {
        if (TimedWait(m_condition, left, left) != 0 && m_queue.empty()) return false;
    }
    jobHandler = std::move(m_queue.front());
    m_queue.pop_front();
    return true;
}

void Client::CommandHandler::OnJobConfirmation(const Message&, const Message::Address& origin, const Job& job) {
    if (job.command != m_command.identifier) return;
    Tavela::AutoLock lock(m_mutex);
    m_queue.emplace_back(new JobHandler(m_client, origin, job));
    m_condition.Signal();
}

// ---- JobHandler ----

Client::JobHandler::JobHandler(Client* client, const Message::Address& address, const Job& job)
    : m_client(client), m_address(address), m_job(job) {
    Tavela::AutoLock lock(client->m_jobsLock);
    client->m_jobs[job.identifier] = this;
}

Client::JobHandler::~JobHandler() {
    Tavela::AutoLock lock(m_client->m_jobsLock);
    auto found = m_client->m_jobs.find(m_job.identifier);
    if (found != m_client->m_jobs.end() && found->second == this) m_client->m_jobs.erase(found);
}

bool Client::JobHandler::WaitForCallback(const tv_timeval& timeout, std::unique_ptr<Callback>& callback) {
    Tavela::AutoLock lock(m_mutex);
    tv_timeval left = timeout;
    while (!m_callback) {
        if (TimedWait(m_condition, left, left) != 0 && !m_callback) return false;
    }
    callback.reset(new Callback(*m_callback));
    return true;
}

bool Client::JobHandler::IsVital(const tv_timeval& timeout) {
    {
        Tavela::AutoLock lock(m_mutex);
        if (m_callback) return true;
        m_response = false;
    }
    m_client->SendJobQuery(m_address, m_job);
    Tavela::AutoLock lock(m_mutex);
    tv_timeval left = timeout;
    while (!m_response) {
        if (TimedWait(m_condition, left, left) != 0 && !m_response)
            throw Tavela::Exception(TV_ETIMEDOUT, "Tavela::Watcher::Client::JobHandler::IsVital", __FILE__, __LINE__,
                                    "No response for " + ToText(m_job));
    }
    return true;
}

void Client::JobHandler::OnJobCallback(const Message&, const Message::Address&, const Callback& callback) {
    if (callback.job.identifier != m_job.identifier) return;
    Tavela::AutoLock lock(m_mutex);
    if (m_callback) {
        TV_WLOG(m_logger, LogScope::kError)
            << "Callback " << *m_callback << " cannot be overwritten by " << callback << ".";
        return;
    }
    m_callback.reset(new Callback(callback));
    m_response = true;
    m_condition.Signal();
}

void Client::JobHandler::OnJobResponse(const Message&, const Message::Address&, const Job& job) {
    if (job.identifier != m_job.identifier) return;
    Tavela::AutoLock lock(m_mutex);
    m_response = true;
    m_condition.Signal();
}

}  // namespace Watcher
}  // namespace Tavela
