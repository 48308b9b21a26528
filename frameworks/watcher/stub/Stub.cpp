#include "stub/Stub.h"

#include <climits>

#include "Exception.h"
#include "common/Path.h"
#include "common/Request.h"
#include "common/Utils.h"
#include "structure/persistence/Serialized.h"
#include "tvplatform/tv_err.h"

namespace Tavela {
namespace Watcher {
namespace Stub {

using Tavela::Json::Number;
using Tavela::Json::Object;

namespace {

// Commands of the stubs all go with this priority.
constexpr uint32_t kPriority = 6;

const char kCallbackChannel[] = "wtds:callback";
const char kSubscription[] = "wt:subscription";

std::string SubscriptionKey(const char* member) { return std::string(kSubscription) + ":" + member; }

// The watch tree of a daemon's domain with an accessor over it, for the
// length of one operation.
struct OpenTree {
    OpenTree(const std::string& domain, const std::string& db_spec)
        : tree(Structure::Persistence::Serialized::Open(domain, db_spec)), accessor(&tree) {}
    Structure::WatchTree tree;
    Structure::Accessor accessor;
};

}  // namespace

const tv_timeval Core::kCallTimeout{3, 0};

// ---- core ----

std::unique_ptr<Callback> Core::Call(const Message::Address& destination, const Command& command) {
    // A reply address of its own per call, so concurrent calls never mix.
    Message::Address local(Message::Address::Link(Message::Address::Link::CHANNEL, kCallbackChannel),
                           GenerateIdentifier());
    return std::unique_ptr<Callback>(Request::Send(m_communicator, destination, local, command, kCallTimeout));
}

void Core::Send(const Message::Address& destination, const Command& command) {
    std::unique_ptr<Callback> callback = Call(destination, command);
    if (callback->result.error != 0)
        throw Tavela::Exception(callback->result.error, "Tavela::Watcher::Stub::Core::Send", __FILE__, __LINE__,
                                "Callback " + ToText(*callback) + " has an error");
}

Core::Asynchronous::Asynchronous(Core* stub, const Message::Address& destination, const Command& command)
    : m_stub(stub), m_destination(destination), m_command(command) {}

Core::Asynchronous::~Asynchronous() {
    RequestStop();
    Join();
}

void Core::Asynchronous::Run() {
    std::unique_ptr<Callback> callback;
    try {
        callback = m_stub->Call(m_destination, m_command);
    } catch (const Tavela::Exception& e) {
        callback.reset(new Callback(Job(m_command.identifier, NewIdentifier()), Result(e.Code(), Object())));
    }
    Tavela::AutoLock lock(m_mutex);
    m_callback = std::move(callback);
}

bool Core::Asynchronous::HasResult() {
    Tavela::AutoLock lock(m_mutex);
    return m_callback != nullptr;
}

std::unique_ptr<Callback> Core::Asynchronous::GetResult() {
    Tavela::AutoLock lock(m_mutex);
    if (!m_callback) return nullptr;
    return std::unique_ptr<Callback>(new Callback(*m_callback));
}

// ---- daemon ----

Daemon* Daemon::Create(const std::string& identifier, const std::string& db_spec, Communicator* communicator) {
    Persistence::Daemon configuration = Persistence::get_daemon(db_spec, identifier);
    return new Daemon(configuration, Persistence::Daemon::Environment_t(db_spec), communicator);
}

Daemon* Daemon::Create(const std::string& db_spec, Communicator* communicator) {
    return Create(DefaultDaemonIdentifier(), db_spec, communicator);
}

Subscription* Daemon::Subscribe(const std::string& path, const tv_timeval& scan_period, bool* newly_created,
                                int64_t expire_in) {
    Object payload;
    payload.SetString("wt:path", path);
    payload.SetInt64(SubscriptionKey("expire_in"), expire_in);
    payload.Set(SubscriptionKey("scan_period"), Tavela::Json::ToJson(scan_period));
    Command command(NewIdentifier(), kPriority, Command::DAEMON_SUBSCRIBE, true, payload);
    std::unique_ptr<Callback> callback = Call(m_configuration.domain_input, command);
    try {
        const Object& result = callback->result.payload;
        if (newly_created) *newly_created = result.Has("wt:newly_created") && result.GetBool("wt:newly_created");
        Persistence::Subscription record = Persistence::Subscription::FromJson(result.GetObject(kSubscription));
        return new Subscription(record, m_configuration, m_environment, m_communicator);
    } catch (const Tavela::Exception& e) {
        throw Tavela::Exception(e.Code(), "Tavela::Watcher::Stub::Daemon::Subscribe", __FILE__, __LINE__,
                                "Unable to get watch instance", e);
    }
}

void Daemon::Resubscribe(const Persistence::Subscription& record, int64_t expire_in) {
    Object payload;
    payload.SetString(kSubscription, record.identifier);
    payload.SetInt64(SubscriptionKey("expire_in"), expire_in);
    Send(m_configuration.domain_input, Command(NewIdentifier(), kPriority, Command::DAEMON_RESUBSCRIBE, true, payload));
}

Subscription* Daemon::OpenSubscription(const std::string& identifier) {
    std::unique_ptr<Persistence::DaemonStore> store =
        Persistence::DaemonStore::OpenDomain(m_configuration.domain, m_environment.db_spec);
    Persistence::Subscription record = store->GetSubscription(identifier);
    return new Subscription(record, m_configuration, m_environment, m_communicator);
}

// ---- tree ----

Synchronization::Transition::Token Tree::GetToken(const std::string& sub_path, int32_t from, int32_t to) {
    OpenTree open(m_domain, m_dbSpec);
    std::string base = sub_path.empty() ? Path(m_path).Text() : Path(m_path).Append(Path(sub_path).Text()).Text();
    Synchronization::Transition transition(&open.accessor, base);
    return from < 0 ? transition.Get_token(to) : transition.Get_token(from, to);
}

std::vector<Synchronization::Event> Tree::Next(Synchronization::Transition::Token& token, int max) {
    OpenTree open(m_domain, m_dbSpec);
    Synchronization::Transition transition(&open.accessor, m_path);
    return transition.Next(token, max);
}

// ---- subscription ----

Subscription::Subscription(const Persistence::Subscription& record, const Persistence::Daemon& configuration,
                           const Persistence::Daemon::Environment_t& environment, Communicator* communicator)
    : Core(configuration, environment, communicator),
      Tree(configuration.domain, environment.db_spec, record.path),
      m_record(record) {}

void Subscription::Resubscribe(int64_t expire_in) {
    Daemon daemon(m_configuration, m_environment, m_communicator);
    daemon.Resubscribe(m_record, expire_in);
}

int32_t Subscription::Snapshot() {
    Command command(NewIdentifier(), kPriority, Command::TREE_CREATE_SNAPSHOT, true, Object());
    std::unique_ptr<Callback> callback = Call(m_configuration.domain_input, command);
    const Object& payload = callback->result.payload;
    if (payload.Has("snapshot")) {
        int32_t count = payload.Get<Number<int32_t>>("snapshot").Get();
        // The daemon counts from 1; the smallest 32-bit number has no
        // predecessor to turn into a version.
        if (count != INT32_MIN) return count - 1;
    }
    throw Tavela::Exception(TV_EINVAL, "Tavela::Watcher::Stub::Subscription::Snapshot", __FILE__, __LINE__,
                            "Callback " + ToText(*callback) + " does not contain a version number");
}

}  // namespace Stub
}  // namespace Watcher
}  // namespace Tavela
