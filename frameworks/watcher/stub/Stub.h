// The client-side faces of the file-watch daemon. A Daemon stub stands for
// one daemon, known by its configuration in the persistence; it subscribes
// a directory and reopens stored subscriptions. A Subscription stub renews
// its subscription, asks for snapshots and, through its Tree part, reads the
// change events between two snapshots of the daemon's watch tree. Every
// request is a Command sent over the request protocol to the daemon's input
// address, each with a reply address of its own.
//
// Every operation that reads persistence opens its own context and closes
// it before returning; nothing is cached between calls.
//
// Threads: the stubs take no locks; Asynchronous runs one request on a
// thread of its own and guards only its stored Callback. The communicator
// is the caller's and must outlive every stub.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Mutex.h"
#include "ThreadBase.h"
#include "common/Communicator.h"
#include "common/Message.h"
#include "persistence/Daemon.h"
#include "synchronization/Transition.h"

namespace Tavela {
namespace Watcher {
namespace Stub {

class Core {
public:
    Core(const Persistence::Daemon& configuration, const Persistence::Daemon::Environment_t& environment,
         Communicator* communicator)
        : m_configuration(configuration), m_environment(environment), m_communicator(communicator) {}
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;
    virtual ~Core() = default;

    // The Callback of the job the daemon ran for the command (caller owns).
    std::unique_ptr<Callback> Call(const Message::Address& destination, const Command& command);
    // Call; a Callback with a non-zero error fails with that code and
    // "Callback <text> has an error".
    void Send(const Message::Address& destination, const Command& command);

    const Persistence::Daemon& GetConfiguration() const { return m_configuration; }
    const Persistence::Daemon::Environment_t& GetEnvironment() const { return m_environment; }
    Communicator* GetCommunicator() const { return m_communicator; }

    // One request on its own thread; the result is kept until the object
    // goes. A request that fails with a Tavela::Exception still leaves a
    // Callback: its error is the failure's code, its payload empty.
    class Asynchronous : public Tavela::ThreadBase {
    public:
        Asynchronous(Core* stub, const Message::Address& destination, const Command& command);
        // Waits for a running call; returns at once when never started.
        ~Asynchronous() override;

        using Tavela::ThreadBase::Start;
        bool HasResult();
        // A copy of the stored Callback (caller owns); null without one.
        std::unique_ptr<Callback> GetResult();

    protected:
        void OnStopRequested() override {}
        void Run() override;

    private:
        Core* m_stub;
        Message::Address m_destination;
        Command m_command;
        std::unique_ptr<Callback> m_callback;
        Tavela::Mutex m_mutex;
    };

    // The time-out of one request.
    static const tv_timeval kCallTimeout;

protected:
    Persistence::Daemon m_configuration;
    Persistence::Daemon::Environment_t m_environment;
    Communicator* m_communicator;
};

class Subscription;

class Daemon : public Core {
public:
    using Core::Core;

    // Reads the daemon's configuration; code 2 "Daemon <identifier> does not
    // exist" when there is none. The caller owns the stub.
    static Daemon* Create(const std::string& identifier, const std::string& db_spec, Communicator* communicator);
    // The default daemon identifier (the canonical current user name).
    static Daemon* Create(const std::string& db_spec, Communicator* communicator);

    // newly_created may be null. The caller owns the subscription.
    Subscription* Subscribe(const std::string& path, const tv_timeval& scan_period, bool* newly_created,
                            int64_t expire_in);
    void Resubscribe(const Persistence::Subscription& record, int64_t expire_in);
    // Code 2 when the subscription is not stored.
    Subscription* OpenSubscription(const std::string& identifier);
};

// The change events of a daemon's watch tree below a subscribed path.
class Tree {
public:
    Tree(const std::string& domain, const std::string& db_spec, const std::string& path)
        : m_domain(domain), m_dbSpec(db_spec), m_path(path) {}

    // from < 0: the listing of version to.
    Synchronization::Transition::Token GetToken(const std::string& sub_path, int32_t from, int32_t to);
    Synchronization::Transition::Token GetToken(int32_t to) { return GetToken("", -1, to); }
    Synchronization::Transition::Token GetToken(int32_t from, int32_t to) { return GetToken("", from, to); }
    std::vector<Synchronization::Event> Next(Synchronization::Transition::Token& token, int max);

private:
    std::string m_domain;
    std::string m_dbSpec;
    std::string m_path;
};

class Subscription : public Core, public Tree {
public:
    Subscription(const Persistence::Subscription& record, const Persistence::Daemon& configuration,
                 const Persistence::Daemon::Environment_t& environment, Communicator* communicator);

    void Resubscribe(int64_t expire_in);
    // The version of a snapshot the daemon takes now (its count minus one);
    // code 22 when the Callback holds no "snapshot".
    int32_t Snapshot();
    const Persistence::Subscription& GetRecord() const { return m_record; }

private:
    Persistence::Subscription m_record;
};

}  // namespace Stub
}  // namespace Watcher
}  // namespace Tavela
