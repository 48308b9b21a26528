// The client side of the conversation with the watch daemon: a Client sends
// commands from its own address and routes what comes back through its
// tables: job confirmations to the handler of their command, callbacks and
// job responses to the handler of their job. A CommandHandler queues the
// job handlers its confirmations create; a JobHandler keeps the job's
// callback and can ask the daemon whether the job is still alive.
//
// Threads: the On* calls run on the communicator's decoupler thread; the
// waits run on the requesting thread and hand over through each handler's
// condition. Lock order: registry lock, session listener set, the client's
// command or job table, the handler, then the job table (a confirmation
// creating a job handler). Handlers must be destroyed before their client.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <string>

#include "Session.h"

namespace Tavela {
namespace Watcher {

class Client : public Session::Listener {
public:
    class CommandHandler;
    class JobHandler;

    explicit Client(Communicator* communicator);
    ~Client() override;

    // Receives on the address; the first address opened becomes the client's
    // own (the origin of everything it sends).
    void Open(const Message::Address& address);
    // Sends the command from the client's address; the caller owns the
    // handler that collects its confirmations.
    std::unique_ptr<CommandHandler> SendCommand(const Message::Address& destination, const Command& command);
    void SendJobQuery(const Message::Address& destination, const Job& job);
    bool Ping(const Message::Address& destination);

    const Message::Address& GetAddress() const { return m_address; }
    Session& GetSession() { return *m_session; }

    void OnJobCallback(const Message& message, const Message::Address& origin, const Callback& callback) override;
    void OnCronConfirmation(const Message& message, const Message::Address& origin, const Cron& cron) override;
    void OnJobConfirmation(const Message& message, const Message::Address& origin, const Job& job) override;
    void OnJobResponse(const Message& message, const Message::Address& origin, const Job& job) override;

private:
    friend class CommandHandler;
    friend class JobHandler;

    Logger m_logger{"Client"};
    Message::Address m_address;
    std::unique_ptr<Session> m_session;
    std::map<std::string, CommandHandler*> m_commands;
    Tavela::Mutex m_commandsLock;
    std::map<std::string, JobHandler*> m_jobs;
    Tavela::Mutex m_jobsLock;
    std::map<std::string, Session::Listener*> m_crons;
    Tavela::Mutex m_cronsLock;
};

class Client::JobHandler : public Session::Listener {
public:
    // Enters itself in the client's job table under the job's identifier.
    JobHandler(Client* client, const Message::Address& address, const Job& job);
    ~JobHandler() override;

    // True with a copy of the callback once it is there; false when the
    // whole time-out passed.
    bool WaitForCallback(const tv_timeval& timeout, std::unique_ptr<Callback>& callback);
    // True when the job has its callback or answers a query within the
    // time-out; code 10060 "No response for <job>" otherwise.
    bool IsVital(const tv_timeval& timeout);

    const Job& GetJob() const { return m_job; }
    const Message::Address& GetAddress() const { return m_address; }

    void OnJobCallback(const Message& message, const Message::Address& origin, const Callback& callback) override;
    void OnJobResponse(const Message& message, const Message::Address& origin, const Job& job) override;

private:
    Logger m_logger{"Client::JobHandler"};
    Client* m_client;
    Message::Address m_address;
    Job m_job;
    std::unique_ptr<Callback> m_callback;
    Tavela::Mutex m_mutex;
    Tavela::ConditionVariable m_condition{m_mutex};
    bool m_response = false;
};

class Client::CommandHandler : public Session::Listener {
public:
    // Enters itself in the client's command table under the command's
    // identifier, replacing an earlier entry.
    CommandHandler(Client* client, const Command& command);
    ~CommandHandler() override;

    // True with the first queued job handler (the caller owns it); false
    // when the whole time-out passed.
    bool WaitForConfirmation(const tv_timeval& timeout, std::unique_ptr<JobHandler>& jobHandler);

    const Command& GetCommand() const { return m_command; }

    void OnJobConfirmation(const Message& message, const Message::Address& origin, const Job& job) override;

private:
    Logger m_logger{"Client::CommandHandler"};
    Client* m_client;
    Command m_command;
    std::deque<std::unique_ptr<JobHandler>> m_queue;
    Tavela::Mutex m_mutex;
    Tavela::ConditionVariable m_condition{m_mutex};
};

}  // namespace Watcher
}  // namespace Tavela
