/*
 * Plays the daemon's end of a watch session for tests: it takes commands, records them, and sends
 * back the confirmations, callbacks and query responses that a script per command type asks for. A
 * command goes through OnCommandRequest, which picks the script and starts a thread running
 * Answer; that thread sends the callback itself or parks it until OnJobQuery has counted enough
 * queries. After Serve has named a domain, commands without a script are answered from the store
 * instead. One mutex guards the commands, scripts, parked jobs and threads, and one condition
 * variable signals commands, queries and shutdown.
 */
#include "WatchDaemon.h"

#include <atomic>
#include <chrono>

#include "common/Utils.h"
#include "structure/persistence/Serialized.h"

namespace Tavela {
namespace Testing {

using Tavela::Watcher::Callback;
using Tavela::Watcher::Command;
using Tavela::Watcher::Job;
using Tavela::Watcher::Message;
using Tavela::Watcher::Result;
using Tavela::Watcher::SessionMessage;

// The stand-in's own transport, counting the PONGs it sends.
class WatchDaemon::Transport : public Tavela::Watcher::KVStoreCommunicator {
public:
    using KVStoreCommunicator::KVStoreCommunicator;
    void Send(const Message::Address& address, const std::string& text) override {
        // Counted before the base class sends, so a PONG whose sending throws is counted too.
        if (text.find("\"PONG\"") != std::string::npos) ++pongs;
        KVStoreCommunicator::Send(address, text);
    }
    // Atomic because Pongs() reads it without m_lock while other threads may be sending.
    std::atomic<int> pongs{0};
};

// One command on its way to an answer, shared between its Answer thread and m_waiting. The script
// is a copy, so a later SetScript does not change an answer already under way.
struct WatchDaemon::Pending {
    Message::Address client;
    Job job;
    Script script;
    // Queries answered while the job was parked; changed only under m_lock.
    int answered = 0;
};

WatchDaemon::WatchDaemon(const std::string& db_spec, const Message::Address& input)
    : m_dbSpec(db_spec),
      m_input(input),
      m_communicator(new Transport(db_spec)),
      m_session(new Tavela::Watcher::Session(m_communicator.get())) {
    // Listening starts before the address is registered, so a command arriving right after
    // registration finds its listener.
    m_session->AddListener(this);
    m_session->Register(input);
}

WatchDaemon::~WatchDaemon() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stopping = true;
    }
    // Cuts short the delays in Answer; those threads still send their callback before they end.
    // Jobs parked in m_waiting get none.
    m_changed.notify_all();
    m_session->RemoveListener(this);
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // The threads are taken out under the lock but joined without it, since Answer may need
        // m_lock to finish.
        threads.swap(m_threads);
    }
    for (std::thread& thread : threads) thread.join();
    // Answer threads send through the session, so it goes only after the joins, and before the
    // communicator whose raw pointer it was given.
    m_session.reset();
    m_communicator.reset();
}

namespace {

void StoreField(const std::string& db_spec, const std::string& domain, const char* map, const std::string& field,
                const std::string& text) {
    std::unique_ptr<Tavela::Watcher::PersistenceFactory> factory(
        Tavela::Watcher::tv_watch_persistence(domain, db_spec));
    std::unique_ptr<Tavela::Watcher::PersistenceContext> context(factory->CreateContext());
    context->Map(map).Set(field, text);
    context->Commit();
}

}  // namespace

void WatchDaemon::StoreDaemon(const std::string& db_spec, const std::string& identifier,
                              const Tavela::Watcher::Persistence::Daemon& daemon) {
    StoreDaemonText(db_spec, identifier, daemon.ToJson().ToString());
}

// Stores the text as given, so a test can also plant a record that ToJson would not produce.
void WatchDaemon::StoreDaemonText(const std::string& db_spec, const std::string& identifier, const std::string& text) {
    StoreField(db_spec, "wtd", Tavela::Watcher::Persistence::kConfigurations, identifier, text);
}

void WatchDaemon::StoreSubscription(const std::string& db_spec, const std::string& domain,
                                    const Tavela::Watcher::Persistence::Subscription& record) {
    StoreSubscriptionText(db_spec, domain, record.identifier, record.ToJson().ToString());
}

void WatchDaemon::StoreSubscriptionText(const std::string& db_spec, const std::string& domain,
                                        const std::string& identifier, const std::string& text) {
    StoreField(db_spec, "wtd:" + domain, Tavela::Watcher::Persistence::kSubscriptions, identifier, text);
}

Tavela::Watcher::Persistence::Daemon WatchDaemon::Configuration() const {
    Tavela::Watcher::Persistence::Daemon daemon;
    daemon.domain = m_domain;
    daemon.broadcast = Message::Address(Message::Address::Link(Message::Address::Link::CHANNEL, "wtd:broadcast"), "");
    daemon.domain_broadcast =
        Message::Address(Message::Address::Link(Message::Address::Link::CHANNEL, "wtd:" + m_domain + ":broadcast"), "");
    daemon.domain_input = m_input;
    return daemon;
}

// The domain is set first because Configuration() builds its channel names from it: for "d" the
// domain broadcast is "wtd:d:broadcast". A non-empty domain is also what makes OnCommandRequest
// call Served.
void WatchDaemon::Serve(const std::string& identifier, const std::string& domain) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_domain = domain;
    }
    StoreDaemon(m_dbSpec, identifier, Configuration());
}

WatchDaemon::Script WatchDaemon::Served(const Command& command) {
    using Tavela::Watcher::Persistence::Subscription;
    Script script;
    Tavela::Json::Object payload;
    try {
        switch (command.type) {
        case Command::DAEMON_SUBSCRIBE: {
            Subscription record;
            record.identifier = Tavela::Watcher::GenerateIdentifier();
            record.path = command.payload.GetString("wt:path");
            record.scan_period = Tavela::Watcher::ReadTime(command.payload.GetObject("wt:subscription:scan_period"));
            record.expiration = command.payload.GetInt64("wt:subscription:expire_in");
            record.snapshot = -1;
            // Stored before the payload is filled: if the store throws, the callback carries the
            // error and an empty payload.
            StoreSubscription(m_dbSpec, m_domain, record);
            payload.Set("wt:subscription", record.ToJson());
            payload.SetBool("wt:newly_created", true);
            break;
        }
        case Command::DAEMON_RESUBSCRIBE: {
            auto store = Tavela::Watcher::Persistence::DaemonStore::OpenDomain(m_domain, m_dbSpec);
            // The result is dropped; the call matters for the exception it may throw, whose code
            // becomes the script's error.
            store->GetSubscription(command.payload.GetString("wt:subscription"));
            break;
        }
        case Command::TREE_CREATE_SNAPSHOT: {
            std::unique_ptr<Tavela::Watcher::Structure::Persistence::Serialized> tree(
                Tavela::Watcher::Structure::Persistence::Serialized::Open(m_domain, m_dbSpec));
            payload.SetInt("snapshot", tree->GetRootCount());
            break;
        }
        default: break;
        }
    } catch (const Tavela::Exception& e) {
        script.error = e.Code();
    }
    script.payload = payload.ToString();
    return script;
}

void WatchDaemon::SetScript(Command::Type_t type, const Script& script) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_scripts[type] = script;
}

std::vector<WatchDaemon::Received> WatchDaemon::Commands() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_commands;
}

Tavela::Watcher::KVStoreCommunicator& WatchDaemon::Communicator() { return *m_communicator; }

int WatchDaemon::Pongs() { return m_communicator->pongs; }

int WatchDaemon::Queries() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_queries;
}

// Here n is the total since construction, not the number of new commands, as m_commands is never
// emptied. Returns false if the time runs out first.
bool WatchDaemon::WaitForCommands(size_t n, int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_commands.size() >= n; });
}

void WatchDaemon::Send(const Message::Address& to, SessionMessage::Type_t type, const Tavela::Json::Object& payload) {
    try {
        m_session->Send(to, m_input, SessionMessage(type, payload));
    } catch (const Tavela::Exception&) {
        // The client may be gone already; a lost answer is what a test provokes then.
    }
}

void WatchDaemon::OnCommandRequest(const Message&, const Message::Address& origin, const Command& command) {
    auto pending = std::make_shared<Pending>(Pending{origin, Job(command.identifier, ""), Script(), 0});
    bool serve = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        serve = !m_domain.empty() && m_scripts.find(command.type) == m_scripts.end();
    }
    // Reading and writing the store happens outside the lock.
    if (serve) pending->script = Served(command);
    std::lock_guard<std::mutex> lock(m_lock);
    m_commands.push_back(Received{origin, command});
    // Looked up again because the lock was released in between: a script set while Served ran wins
    // over the served answer.
    auto script = m_scripts.find(command.type);
    if (script != m_scripts.end()) pending->script = script->second;
    // Once stopping, a command is still recorded but gets no thread, as the destructor may already
    // have taken the list it joins.
    if (!m_stopping) m_threads.emplace_back([this, pending] { Answer(pending); });
    m_changed.notify_all();
}

void WatchDaemon::Answer(std::shared_ptr<Pending> pending) {
    const Script& script = pending->script;
    for (int i = 0; i < script.confirmations; ++i) {
        Job job(pending->job.command, Tavela::Watcher::GenerateIdentifier());
        // Every confirmation carries a fresh job identifier, but the callback names the first:
        // with two confirmations, A and B, it reports on A.
        if (i == 0) pending->job = job;
        Send(pending->client, SessionMessage::JOB_CONFIRMATION, job.ToJson());
    }
    if (script.confirmations == 0 || script.callbacks == 0) return;
    if (script.callbackAfterQueries > 0) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_waiting[pending->job.identifier] = pending;
        return;
    }
    if (script.delayMs > 0) {
        std::unique_lock<std::mutex> lock(m_lock);
        // m_changed also signals commands and queries, so the predicate lets only shutdown end the
        // delay early.
        m_changed.wait_for(lock, std::chrono::milliseconds(script.delayMs), [&] { return m_stopping; });
    }
    SendCallback(*pending);
}

void WatchDaemon::SendCallback(const Pending& pending) {
    const Script& script = pending.script;
    Tavela::Json::Object payload(script.payload);
    for (int i = 0; i < script.callbacks; ++i) {
        Tavela::Json::Object result;
        result.SetInt("error", script.error);
        // The script's error may be changed below: with error 5 and three callbacks the client
        // gets 5, 6 and 7.
        result.Set("payload", payload);
        // A second callback carries another error so the two can be told apart.
        if (i > 0) result.SetInt("error", script.error + i);
        Tavela::Json::Object callback;
        callback.Set("job", pending.job.ToJson());
        callback.Set("result", result);
        Send(pending.client, SessionMessage::JOB_CALLBACK, callback);
    }
    // Sent last, so a client that waits for the marker knows no further callback of this job
    // follows.
    if (script.marker) Send(pending.client, SessionMessage::JOB_RESPONSE, Job("marker", "marker").ToJson());
}

void WatchDaemon::OnJobQuery(const Message&, const Message::Address& origin, const Job& job) {
    std::shared_ptr<Pending> release;
    bool answer = true;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        ++m_queries;
        for (const Received& received : m_commands)
            if (received.command.identifier == job.command) {
                // Reads the current script, not the copy in Pending, so SetScript can silence
                // queries for commands already received. Types without a script are answered.
                auto script = m_scripts.find(received.command.type);
                if (script != m_scripts.end()) answer = script->second.answerQueries;
            }
        auto waiting = m_waiting.find(job.identifier);
        // Unanswered queries do not count towards the release. With callbackAfterQueries at 2, the
        // first query makes answered 1 and the job stays; the second makes it 2 and releases it.
        if (answer && waiting != m_waiting.end() &&
            ++waiting->second->answered >= waiting->second->script.callbackAfterQueries) {
            release = waiting->second;
            // Erased under the lock so that a later query cannot send the callback again; release
            // keeps the job alive.
            m_waiting.erase(waiting);
        }
        m_changed.notify_all();
    }
    if (!answer) return;
    // The query's response goes out before the callback it releases, and both are sent without
    // holding m_lock.
    Send(origin, SessionMessage::JOB_RESPONSE, job.ToJson());
    if (release) SendCallback(*release);
}

}  // namespace Testing
}  // namespace Tavela
