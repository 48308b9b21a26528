// The transport of the file-watch client over the key-value server: a
// CHANNEL link is a publish/subscribe channel, a KEY link a list written at
// its tail and read with a blocking pop from its head. Each link with
// registered addresses has one worker thread with a connection of its own;
// all sends share one further connection under the send lock.
//
// Threads: Send, Register and Deregister run on the callers' threads. A
// worker never takes a lock of the communicator, so Deregister may join it
// while the registry lock is held.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>

#include "Communicator.h"
#include "KVStore/KVStore.h"

namespace Tavela {
namespace Watcher {

class KVStoreCommunicator : public Communicator {
public:
    // A new worker must listen within this time unless the owner gives
    // its own.
    static constexpr int kRegisterWaitSeconds = 3;
    // Each read waits at most this long, so a stop is noticed soon.
    static constexpr int kReadWaitSeconds = 1;
    // Pause of a worker after a failure.
    static constexpr int kPauseSeconds = 1;

    class Worker;

    // Opens no connection yet. A new worker must listen within registerWait.
    explicit KVStoreCommunicator(const std::string& db_spec,
                                 const tv_timeval& registerWait = tv_timeval{kRegisterWaitSeconds, 0});
    ~KVStoreCommunicator() override;

    // CHANNEL: PUBLISH; KEY: RPUSH; any other link: code 22 before any
    // contact with the server.
    void Send(const Message::Address& address, const std::string& text) override;
    // [configuration=[db-spec=<spec>]]
    void Print(std::ostream& os) override;
    // Starts the link's worker when it has none; code 10060 when it does not
    // listen in time. LOCAL and NONE links start nothing.
    void Register(const Message::Address& address) override;
    // Stops the link's worker with its last address.
    void Deregister(const Message::Address& address) override;

    // Links with a running worker, for tests.
    size_t WorkerCount();

private:
    Logger m_logger{"KVStoreCommunicator"};
    std::string m_spec;
    tv_timeval m_registerWait;
    Tavela::KVStore m_store;
    Tavela::Mutex m_sendLock;
    std::map<Message::Address::Link, std::unique_ptr<Worker>> m_workers;
    Tavela::Mutex m_workerLock;
};

class KVStoreCommunicator::Worker : public Tavela::ThreadBase {
public:
    Worker(Communicator::Decoupler* decoupler, const std::string& db_spec, const Message::Address::Link& link);
    ~Worker() override;

    // True once the worker listens; false when the whole time-out passed.
    bool WaitReady(const tv_timeval& timeout);

    // Guarded by the communicator's worker lock.
    std::set<Message::Address> addresses;

protected:
    void Run() override;

private:
    Logger m_logger{"KVStoreCommunicator::Worker"};
    Communicator::Decoupler* m_decoupler;
    Tavela::KVStore m_store;
    Message::Address::Link m_link;
    bool m_ready = false;
    Tavela::Mutex m_readyLock;
    Tavela::ConditionVariable m_readyCondition{m_readyLock};
};

}  // namespace Watcher
}  // namespace Tavela
