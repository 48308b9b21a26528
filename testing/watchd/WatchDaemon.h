// A stand-in for the watch daemon over a real key-value server: it listens
// on its input address through its own KVStoreCommunicator (so PINGs to it
// are answered like any communicator answers them), records every command
// and job query it receives, and answers each command type as the test's
// script says: how many confirmations (each a new job), whether and how
// often a callback follows, its error and payload, a delay before it,
// whether job queries get a JOB_RESPONSE, and a callback held back until a
// number of queries were answered.
//
//
// Serving a daemon identity, the stand-in also keeps what the daemon keeps
// in the persistence: its configuration under "wtd" ":configurations", and
// the subscriptions it grants under its domain's ":subscriptions". It then
// answers subscribing, renewing and snapshot commands from that store and
// from the watch tree in its domain (written with WatchTreeBuilder), unless
// a script for the command type says otherwise.
//
// Threads: answers go out from one thread per command, joined when the
// stand-in is destroyed; the accessors may be called from any thread.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/KVStoreCommunicator.h"
#include "common/Session.h"
#include "persistence/Daemon.h"

namespace Tavela {
namespace Testing {

class WatchDaemon : public Tavela::Watcher::Session::Listener {
public:
    struct Script {
        // JOB_CONFIRMATIONs sent for the command, each for a new job.
        int confirmations = 1;
        // JOB_CALLBACKs sent for the first job (0: none).
        int callbacks = 1;
        int32_t error = 0;
        // The callback result's payload; an empty object when unset.
        std::string payload = "{}";
        // Before the callback.
        int delayMs = 0;
        // Whether JOB_QUERYs are answered with a JOB_RESPONSE.
        bool answerQueries = true;
        // Held back until this many queries of the job were answered.
        int callbackAfterQueries = 0;
        // After the callbacks, a JOB_RESPONSE for the job "marker", so a test
        // can tell that everything before it was delivered.
        bool marker = false;
    };

    struct Received {
        Tavela::Watcher::Message::Address origin;
        Tavela::Watcher::Command command;
    };

    WatchDaemon(const std::string& db_spec, const Tavela::Watcher::Message::Address& input);
    ~WatchDaemon() override;

    // Stores the stand-in's configuration (domain, its input address as
    // "domain_input") as the daemon identifier and serves that domain.
    void Serve(const std::string& identifier, const std::string& domain);
    // The configuration Serve stored.
    Tavela::Watcher::Persistence::Daemon Configuration() const;

    // The daemons' records, written as the daemon writes them.
    static void StoreDaemon(const std::string& db_spec, const std::string& identifier,
                            const Tavela::Watcher::Persistence::Daemon& daemon);
    // A raw text under the identifier, for records a test spoils.
    static void StoreDaemonText(const std::string& db_spec, const std::string& identifier, const std::string& text);
    static void StoreSubscription(const std::string& db_spec, const std::string& domain,
                                  const Tavela::Watcher::Persistence::Subscription& record);
    static void StoreSubscriptionText(const std::string& db_spec, const std::string& domain,
                                      const std::string& identifier, const std::string& text);

    // The script of one command type; types without one get Script().
    void SetScript(Tavela::Watcher::Command::Type_t type, const Script& script);

    std::vector<Received> Commands();
    int Queries();
    // PINGs answered (by the stand-in's communicator, as any communicator does).
    int Pongs();
    // Waits until n commands were received, at most timeoutMs.
    bool WaitForCommands(size_t n, int timeoutMs);

    const Tavela::Watcher::Message::Address& Input() const { return m_input; }
    Tavela::Watcher::KVStoreCommunicator& Communicator();

    void OnCommandRequest(const Tavela::Watcher::Message& message, const Tavela::Watcher::Message::Address& origin,
                          const Tavela::Watcher::Command& command) override;
    void OnJobQuery(const Tavela::Watcher::Message& message, const Tavela::Watcher::Message::Address& origin,
                    const Tavela::Watcher::Job& job) override;

private:
    struct Pending;
    void Answer(std::shared_ptr<Pending> pending);
    void SendCallback(const Pending& pending);
    // The answer of a served daemon to a command without a script.
    Script Served(const Tavela::Watcher::Command& command);
    void Send(const Tavela::Watcher::Message::Address& to, Tavela::Watcher::SessionMessage::Type_t type,
              const Tavela::Json::Object& payload);

    class Transport;

    std::string m_dbSpec;
    Tavela::Watcher::Message::Address m_input;
    // Empty unless serving.
    std::string m_domain;
    std::unique_ptr<Transport> m_communicator;
    std::unique_ptr<Tavela::Watcher::Session> m_session;

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::map<int, Script> m_scripts;
    std::vector<Received> m_commands;
    int m_queries = 0;
    // Jobs whose callback waits for answered queries.
    std::map<std::string, std::shared_ptr<Pending>> m_waiting;
    std::vector<std::thread> m_threads;
    bool m_stopping = false;
};

}  // namespace Testing
}  // namespace Tavela
