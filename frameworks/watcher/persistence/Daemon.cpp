#include "persistence/Daemon.h"

#include "Exception.h"
#include "tvplatform/tv_err.h"

namespace Tavela {
namespace Watcher {
namespace Persistence {

using Tavela::Json::Number;
using Tavela::Json::Object;

const char* const kConfigurations = ":configurations";
const char* const kSubscriptions = ":subscriptions";

Daemon Daemon::FromJson(const Object& object) {
    Daemon daemon;
    daemon.domain = object.GetString("domain");
    daemon.broadcast = Message::Address::FromJson(object.GetObject("broadcast"));
    daemon.domain_broadcast = Message::Address::FromJson(object.GetObject("domain_broadcast"));
    daemon.domain_input = Message::Address::FromJson(object.GetObject("domain_input"));
    daemon.parameters = object.GetObject("parameters");
    return daemon;
}

Object Daemon::ToJson() const {
    Object object;
    object.SetString("domain", domain);
    object.Set("broadcast", broadcast.ToJson());
    object.Set("domain_broadcast", domain_broadcast.ToJson());
    object.Set("domain_input", domain_input.ToJson());
    object.Set("parameters", parameters);
    return object;
}

Subscription Subscription::FromJson(const Object& object) {
    Subscription record;
    // Which form applies is decided by "snapshot" first.
    record.snapshot = object.Has("snapshot") ? object.Get<Number<int32_t>>("snapshot").Get() : -1;
    record.identifier = object.GetString("identifier");
    record.path = object.GetString("path");
    record.scan_period = ReadTime(object.GetObject("scan_period"));
    record.expiration = object.GetInt64("expiration");
    return record;
}

Object Subscription::ToJson() const {
    Object object;
    object.SetString("identifier", identifier);
    object.SetString("path", path);
    object.Set("scan_period", Tavela::Json::ToJson(scan_period));
    object.SetInt64("expiration", expiration);
    if (snapshot != -1) object.SetInt("snapshot", snapshot);
    return object;
}

std::unique_ptr<DaemonStore> DaemonStore::OpenDaemons(const std::string& db_spec) {
    std::unique_ptr<PersistenceFactory> factory(tv_watch_persistence("wtd", db_spec));
    return std::unique_ptr<DaemonStore>(new DaemonStore(factory->CreateContext()));
}

std::unique_ptr<DaemonStore> DaemonStore::OpenDomain(const std::string& domain, const std::string& db_spec) {
    std::unique_ptr<PersistenceFactory> factory(tv_watch_persistence("wtd:" + domain, db_spec));
    return std::unique_ptr<DaemonStore>(new DaemonStore(factory->CreateContext()));
}

bool DaemonStore::HasDaemon(const std::string& identifier) {
    return m_context->Map(kConfigurations).Has(identifier, false);
}

Daemon DaemonStore::GetDaemon(const std::string& identifier) {
    return Daemon::FromJson(Object(m_context->Map(kConfigurations).Get(identifier, false)));
}

Subscription DaemonStore::GetSubscription(const std::string& identifier) {
    return Subscription::FromJson(Object(m_context->Map(kSubscriptions).Get(identifier, false)));
}

Daemon get_daemon(const std::string& db_spec, const std::string& identifier) {
    std::unique_ptr<DaemonStore> store = DaemonStore::OpenDaemons(db_spec);
    if (!store->HasDaemon(identifier))
        throw Tavela::Exception(TV_ENOENT, "Tavela::Watcher::Persistence::get_daemon", __FILE__, __LINE__,
                                "Daemon " + identifier + " does not exist");
    return store->GetDaemon(identifier);
}

}  // namespace Persistence
}  // namespace Watcher
}  // namespace Tavela
