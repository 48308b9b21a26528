// The watch-service change monitor: instead of watching folders itself it
// subscribes every session's local directory at the file-watch daemon and,
// on a thread of its own shared by all sessions, turns the differences
// between the last snapshot version a session consumed (its synchronisation
// point, kept in the session's snapshot database) and the daemon's newest
// snapshot into change notifications for the session. A new subscription of
// a session that is not continuous also asks the daemon for one recursive
// scan. The session's Consumer hears busy while a scan or a replay runs and
// idle once the monitor side is done.
//
// Thread rule: Register_client, Add_watch and Unregister_client come from
// session threads and take the monitor's mutex over the client map. The
// monitor's thread keeps the subscriptions (records) to itself and calls a
// client only under the same mutex and only while the client is still in
// the map, so a session that has unregistered is never called again. A
// session's Handle_monitor_notification therefore runs with the mutex held.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "Exception.h"
#include "Mutex.h"
#include "ThreadBase.h"
#include "sync_logger.h"
#include "sync_monitor.h"
#include "sync_monitor_factory.h"

namespace Tavela {
namespace Watcher {
class KVStoreCommunicator;
namespace Stub {
class Daemon;
class Subscription;
}  // namespace Stub
namespace Synchronization {
class Event;
}  // namespace Synchronization
}  // namespace Watcher
}  // namespace Tavela

// Add_watch's code for a second path that does not lie inside the first.
constexpr int32_t SYNC_MON_ERR_OTHER_PATH = 0xB004;  // 45060

class Sync_monitor_remote : public Sync_watch_monitor, public Tavela::ThreadBase {
public:
    // A client's scan state.
    enum Scan_state : int32_t {
        SCAN_NONE = 0,
        SCAN_RUNNING = 1,
        SCAN_FAILED = 2,
        SCAN_FINISHED = 3,
        SCAN_NOT_NEEDED = 4,
    };
    // A client's synchronisation state.
    enum Sync_state : int32_t {
        SYNC_NONE = 0,
        SYNC_RUNNING = 1,
        SYNC_FAILED = 2,
        SYNC_SUCCEEDED = 3,
        SYNC_DONE = 4,
    };

    // A client as the monitor keeps it.
    struct Client_entry {
        std::string path;  // empty until Add_watch
        int32_t scan = SCAN_NONE;
        int32_t sync = SYNC_NONE;
        // Successful synchronisations of a session that is not continuous.
        int32_t successes = 0;
    };

    // Subscriptions and renewals last this long at the daemon (seconds).
    static constexpr int64_t EXPIRE_IN_SEC = 86400;
    // Events taken from a transition at a time.
    static constexpr int EVENT_BATCH = 100;
    // The longest wait between two passes when nothing changed (seconds).
    static constexpr int32_t PASS_WAIT_SEC = 1;

    // The monitor for a watch-daemon spec "<any>:<host>:<port>:<daemon>"
    // (fields 1 to 3): a communicator over the daemon's key-value server and
    // the daemon's stub (the default daemon when the named one has no
    // record). 0 with the monitor in *out (its thread not started), or the
    // code of the failure.
    [[nodiscard]] static int Create(const std::string& watchd_spec, std::unique_ptr<Sync_monitor_remote>* out);

    // Takes both; the communicator must serve the daemon stub.
    Sync_monitor_remote(std::unique_ptr<Tavela::Watcher::KVStoreCommunicator> communicator,
                        std::unique_ptr<Tavela::Watcher::Stub::Daemon> daemon);
    // Stops and joins the thread, then lets the daemon stub and the
    // communicator go.
    ~Sync_monitor_remote() override;

    // Starts the monitor's thread: 0, or the code of the failure (10035 when
    // it runs already).
    [[nodiscard]] int32_t Start_worker() override;

    void Register_client(Sync_monitor_client* client) override;
    void Unregister_client(Sync_monitor_client* client) override;
    // 0 (also for a client not registered, or a path inside the watched
    // one), or SYNC_MON_ERR_OTHER_PATH.
    [[nodiscard]] int Add_watch(const std::string& path, Sync_monitor_client* client) override;
    bool Is_recursive() override { return true; }
    bool Is_watch_service() override { return true; }
    bool Needs_continuous_flag() override { return false; }

    // A copy of the client's entry; false when the client is not registered.
    bool Get_client_entry(Sync_monitor_client* client, Client_entry* entry);

    // One change event of the client's subscription below the watched path
    // (the thread's step, open to tests for events a transition does not
    // produce, such as a move). Throws Tavela::Exception code 4 when the
    // client has left.
    void Process_event(Sync_monitor_client* client, const std::string& base,
                       const Tavela::Watcher::Synchronization::Event& event);

protected:
    void Run() override;
    void OnStopRequested() override;

private:
    // What the thread keeps of a client with a subscription.
    struct Client_record;

    void Create_watches(const std::map<Sync_monitor_client*, Client_entry>& clients);
    std::unique_ptr<Client_record> Create_record(Sync_monitor_client* client);
    void Process(Sync_monitor_client* client, Client_record* record);
    void Synchronize(Sync_monitor_client* client, const std::string& base,
                     Tavela::Watcher::Stub::Subscription* subscription, int64_t from, int64_t to);

    // The event handlers; paths are full local paths. Called with the mutex
    // held.
    void Process_dir_creation(Sync_monitor_client* client, const std::string& path);
    void Process_file_creation(Sync_monitor_client* client, const std::string& path);
    void Process_file_changed(Sync_monitor_client* client, const std::string& path);
    void Process_deletion(Sync_monitor_client* client, bool is_dir, const std::string& path);
    void Process_move(Sync_monitor_client* client, bool is_dir, const std::string& old_path,
                      const std::string& new_path);
    // The stat of path and of its parent for a report, with the handler's
    // lines on failure; false when the event is to be dropped.
    bool Stat_entry(const char* handler, const char* what, const std::string& path, tv_stat* st, tv_stat* parent);

    void Set_scan_state(Sync_monitor_client* client, int32_t state);
    void Set_sync_state(Sync_monitor_client* client, int32_t state);

    // The per-client accessors, each under the mutex; code 2 for a client
    // that is not registered.
    std::string Get_base(Sync_monitor_client* client);
    bool Is_continuous(Sync_monitor_client* client);
    int64_t Get_scan_period(Sync_monitor_client* client);
    int64_t Get_snapshot(Sync_monitor_client* client, const Tavela::Watcher::Stub::Subscription& subscription);
    void Set_snapshot(Sync_monitor_client* client, const Tavela::Watcher::Stub::Subscription& subscription,
                      int64_t version);
    Tavela::Watcher::Stub::Subscription* Get_subscription(Sync_monitor_client* client);
    // The entry of a registered client (mutex held); code 2 otherwise.
    Client_entry& Entry_locked(Sync_monitor_client* client, const char* operation);

    Sync_logger logger_{"Sync_monitor_remote"};
    Tavela::Mutex mutex_;
    Tavela::ConditionVariable condition_{mutex_};
    std::map<Sync_monitor_client*, Client_entry> clients_;  // guarded by mutex_
    std::unique_ptr<Tavela::Watcher::KVStoreCommunicator> communicator_;
    std::unique_ptr<Tavela::Watcher::Stub::Daemon> daemon_;
    // The monitor's thread only.
    std::map<Sync_monitor_client*, std::unique_ptr<Client_record>> records_;
};
