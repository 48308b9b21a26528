// The daemons' records in the persistence: a daemon's configuration, kept in
// the map ":configurations" of the domain "wtd" (one field per daemon
// identifier), and its subscriptions, kept in the map ":subscriptions" of
// the domain "wtd:" + the daemon's domain (one field per subscription
// identifier). Both are JSON texts, read as outside input: every required
// member is checked by the JSON layer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Json/Json.h"
#include "common/Message.h"
#include "common/persistence/Persistence.h"
#include "tvplatform/tv_time.h"

namespace Tavela {
namespace Watcher {
namespace Persistence {

class Daemon {
public:
    // The db-spec under which the daemon's data is read.
    class Environment_t {
    public:
        explicit Environment_t(const std::string& db_spec) : db_spec(db_spec) {}
        virtual ~Environment_t() = default;
        std::string db_spec;
    };

    // {"domain", "broadcast", "domain_broadcast", "domain_input",
    // "parameters"}; code 28700 for a missing member.
    static Daemon FromJson(const Tavela::Json::Object& object);
    Tavela::Json::Object ToJson() const;

    std::string domain;
    Message::Address broadcast;
    Message::Address domain_broadcast;
    Message::Address domain_input;
    Tavela::Json::Object parameters;
};

class Subscription {
public:
    // "snapshot" is optional (-1 without); every other member is required.
    static Subscription FromJson(const Tavela::Json::Object& object);
    Tavela::Json::Object ToJson() const;

    std::string identifier;
    std::string path;
    tv_timeval scan_period;
    int64_t expiration;
    int32_t snapshot;
};

// Owns one context over the daemons' domain "wtd" or a daemon's domain.
class DaemonStore {
public:
    static std::unique_ptr<DaemonStore> OpenDaemons(const std::string& db_spec);
    static std::unique_ptr<DaemonStore> OpenDomain(const std::string& domain, const std::string& db_spec);

    explicit DaemonStore(PersistenceContext* context) : m_context(context) {}

    bool HasDaemon(const std::string& identifier);
    Daemon GetDaemon(const std::string& identifier);
    // Code 2 (the map's "not present") for an identifier not stored.
    Subscription GetSubscription(const std::string& identifier);

    PersistenceContext& Context() { return *m_context; }

private:
    std::unique_ptr<PersistenceContext> m_context;
};

// The names of the two maps.
extern const char* const kConfigurations;
extern const char* const kSubscriptions;

// Code 2 "Daemon <identifier> does not exist" when it has no configuration.
Daemon get_daemon(const std::string& db_spec, const std::string& identifier);

}  // namespace Persistence
}  // namespace Watcher
}  // namespace Tavela
