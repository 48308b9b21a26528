// The watch-service change monitor (see sync_monitor_remote.h): its client
// map, the thread's passes over the subscriptions, the replay of snapshot
// transitions as change notifications, and the clients' scan and
// synchronisation states.
#include "sync_monitor_remote.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "KVStore/KVStore.h"
#include "common/KVStoreCommunicator.h"
#include "common/Message.h"
#include "common/Utils.h"
#include "structure/WatchTree.h"
#include "stub/Stub.h"
#include "sync_monitor_windows.h"
#include "sync_types.h"
#include "synchronization/Transition.h"
#include "tvplatform/tv_err.h"

using Tavela::Watcher::Callback;
using Tavela::Watcher::Command;
using Tavela::Watcher::KVStoreCommunicator;
using Tavela::Watcher::Stub::Core;
using Tavela::Watcher::Stub::Daemon;
using Tavela::Watcher::Stub::Subscription;
using Tavela::Watcher::Synchronization::Event;

// A client's subscription and its running scan jobs. The jobs use the
// subscription's stub, so they go first.
struct Sync_monitor_remote::Client_record {
    std::unique_ptr<Subscription> subscription;
    std::map<std::string, std::unique_ptr<Core::Asynchronous>> jobs;

    // The explicit clear keeps the jobs ahead of the subscription whatever order the members are
    // declared in.
    ~Client_record() { jobs.clear(); }
};

namespace {

// Fields of the watch-daemon spec.
constexpr size_t kSpecHost = 1;
constexpr size_t kSpecPort = 2;
constexpr size_t kSpecDaemon = 3;
// Failures of the monitor's operations.
constexpr int kNoClient = TV_ENOENT;       // "Client does not exist"; also: no such subscription
constexpr int kInterrupted = 4;            // "Synchronization interrupted"
// Stands for every nonzero result of Get_sync_point and Set_sync_point; the client's own code is
// not passed on.
constexpr int kSyncPointFailed = 31;       // the session's snapshot database refused
constexpr int kIllegalState = TV_EINVAL;   // "Illegal state"
// Has the same value as kNoClient. Which of the two is meant depends on the call that threw:
// Daemon::Create in Create, Get_subscription in Create_record.
constexpr int kDaemonMissing = TV_ENOENT;  // the named daemon has no record
// The priority of the scan request, that of the client's own requests.
constexpr uint32_t kScanPriority = 6;

// The line is a parameter because __LINE__ written in here would give this function's position for
// every failure.
[[noreturn]] void Raise(int code, const char* operation, int line, const std::string& reason) {
    throw Tavela::Exception(code, operation, __FILE__, line, reason);
}

// The key-value server's port from the spec: a decimal number of a
// TCP port, anything else makes the whole spec unusable.
int Spec_port(const std::string& spec, const std::string& text) {
    char* end = nullptr;
    // strtol reports an out-of-range number only through errno and does not clear it on success,
    // so an old value would reject a good port.
    errno = 0;
    // Empty text becomes -1 and end stays null; the port <= 0 test below then decides before *end
    // is read. "6379" passes, "6379x" fails on the character left at end, and "70000" fails on the
    // range.
    const long port = text.empty() ? -1 : std::strtol(text.c_str(), &end, 10);
    if (port <= 0 || port > 65535 || errno != 0 || *end != '\0')
        Raise(TV_EINVAL, "Sync_monitor_remote::Create", __LINE__, "Illegal db-spec " + spec);
    return static_cast<int>(port);
}

// Whether path is root itself or lies below it, component by component
// ("/w" holds "/w/a" but not "/wx/a").
bool Path_under_root(const std::string& root, const std::string& path) {
    return Tavela::Watcher::NormalizePath(root) == Tavela::Watcher::NormalizePath(path) ||
           Tavela::Watcher::IsChildPath(root, path);
}

// Holds the monitor's busy mark for a scope.
class Busy_scope {
public:
    // The mark is a plain 1 or 0 and no count, so scopes must not overlap. They do not, because
    // the one worker thread replays one client at a time.
    explicit Busy_scope(std::atomic<int32_t>& busy) : busy_(busy) { busy_ = 1; }
    // Runs on an exception too, so an interrupted replay does not leave the monitor marked busy.
    ~Busy_scope() { busy_ = 0; }
    Busy_scope(const Busy_scope&) = delete;
    Busy_scope& operator=(const Busy_scope&) = delete;

private:
    std::atomic<int32_t>& busy_;
};

}  // namespace

// --- creation and destruction ---

int Sync_monitor_remote::Create(const std::string& watchd_spec, std::unique_ptr<Sync_monitor_remote>* out) {
    // Tavela exceptions end here as their code, and out is written only once everything has been
    // built. The communicator is declared before the daemon that holds its raw pointer, so when a
    // later step throws, the daemon is destroyed first.
    try {
        const std::string host = Tavela::Watcher::tv_db_spec_item(watchd_spec, kSpecHost);
        const int port = Spec_port(watchd_spec, Tavela::Watcher::tv_db_spec_item(watchd_spec, kSpecPort));
        const std::string name = Tavela::Watcher::tv_db_spec_item(watchd_spec, kSpecDaemon);
        const std::string kv_spec = Tavela::tv_kvstore_spec("redis", host, port);
        std::unique_ptr<KVStoreCommunicator> communicator(new KVStoreCommunicator(kv_spec));
        std::unique_ptr<Daemon> daemon;
        try {
            daemon.reset(Daemon::Create(name, kv_spec, communicator.get()));
        } catch (const Tavela::Exception& e) {
            // The named daemon has no record: the user's own daemon serves.
            if (e.Code() != kDaemonMissing) throw;
            daemon.reset(Daemon::Create(kv_spec, communicator.get()));
        }
        out->reset(new Sync_monitor_remote(std::move(communicator), std::move(daemon)));
        return 0;
    } catch (const Tavela::Exception& e) {
        return e.Code();
    }
}

Sync_monitor_remote::Sync_monitor_remote(std::unique_ptr<KVStoreCommunicator> communicator,
                                         std::unique_ptr<Daemon> daemon)
    : communicator_(std::move(communicator)), daemon_(std::move(daemon)) {
    SYNC_LOG(&logger_, SYNC_LOG_NORMAL) << "Sync_monitor_remote(): Successfully created monitor..";
}

Sync_monitor_remote::~Sync_monitor_remote() {
    SYNC_LOG(&logger_, SYNC_LOG_NORMAL) << "~(): About to stop Sync Monitor ..";
    RequestStop();
    // A destructor must not let an exception out, so a failing Join is logged and the teardown
    // goes on.
    try {
        Join();
    } catch (const Tavela::Exception& e) {
        SYNC_LOG(&logger_, SYNC_LOG_ERROR) << "~(): " << e;
    }
    SYNC_LOG(&logger_, SYNC_LOG_NORMAL) << "~(): Sync_monitor successfully stopped.";
    {
        // The worker has been joined by now; the lock still covers session threads that use the
        // client map.
        Tavela::AutoLock lock(mutex_);
        clients_.clear();
    }
    // A thread never started leaves its records here.
    records_.clear();
    // Teardown runs from user to used: the records' subscriptions came from the daemon, and the
    // daemon was given the communicator's raw pointer. Another order would leave a pointer to a
    // destroyed object.
    daemon_.reset();
    communicator_.reset();
    SYNC_LOG(&logger_, SYNC_LOG_NORMAL) << "~(): Consumer successfully deleted.";
}

int32_t Sync_monitor_remote::Start_worker() {
    try {
        Start();
        return 0;
    } catch (const Tavela::Exception& e) {
        return e.Code();
    }
}

void Sync_monitor_remote::OnStopRequested() {
    // Run tests for a stop and begins its wait under this same mutex, so the broadcast cannot fall
    // between the two and leave the thread asleep for a full PASS_WAIT_SEC.
    Tavela::AutoLock lock(mutex_);
    condition_.Broadcast();
}

// --- the monitor interface ---

void Sync_monitor_remote::Register_client(Sync_monitor_client* client) {
    if (!client) return;
    Tavela::AutoLock lock(mutex_);
    // A second registration changes nothing: emplace keeps the existing entry with its path and
    // states. The worker is not woken, since an entry without a path gives it nothing to do.
    clients_.emplace(client, Client_entry());
}

void Sync_monitor_remote::Unregister_client(Sync_monitor_client* client) {
    SYNC_LOG(&logger_, SYNC_LOG_NORMAL) << "Sync_monitor_remote::Unregister_client(): Unregister client..";
    Tavela::AutoLock lock(mutex_);
    // Only the map entry goes here. The client's record belongs to the worker, which drops it in
    // its next pass; the broadcast brings that pass forward. The worker calls clients with mutex_
    // held and after finding them in the map, so once this method returns no further call reaches
    // the client.
    clients_.erase(client);
    condition_.Broadcast();
}

int Sync_monitor_remote::Add_watch(const std::string& path, Sync_monitor_client* client) {
    SYNC_LOG(&logger_, SYNC_LOG_NORMAL) << "Sync_monitor_remote::Add_watch(): Add path '" << path << "' to watch list.";
    Tavela::AutoLock lock(mutex_);
    auto it = clients_.find(client);
    // A client that is not in the map gets 0 as well, but no path is stored and no subscription
    // follows.
    if (it == clients_.end()) {
        SYNC_LOG(&logger_, SYNC_LOG_NORMAL) << "Sync_monitor_remote::Add_watch(): Client not yet registered.";
        return 0;
    }
    Client_entry& entry = it->second;
    if (!entry.path.empty()) {
        // One subscription covers the whole tree: a path inside it is watched already.
        if (Tavela::Watcher::IsChildPath(entry.path, path)) return 0;
        SYNC_LOG(&logger_, SYNC_LOG_ERROR) << "Sync_monitor_remote::Add_watch(): Not possible to watch path '" << path
                                           << "'. Client already watches path '" << entry.path << "'.";
        return SYNC_MON_ERR_OTHER_PATH;
    }
    // Path, states and the busy call belong to one locked step, so the worker cannot see the path
    // with old states. As both states already say running, the first Set_scan_state and
    // Set_sync_state calls with that value return early and do not mark the client busy twice.
    entry.path = path;
    entry.scan = SCAN_RUNNING;
    entry.sync = SYNC_RUNNING;
    client->Monitor_scan_busy();
    condition_.Broadcast();
    return 0;
}

bool Sync_monitor_remote::Get_client_entry(Sync_monitor_client* client, Client_entry* entry) {
    // Hands out a copy, since a reference into the map would be valid only under the lock. For an
    // unknown client, entry is left as it was.
    Tavela::AutoLock lock(mutex_);
    auto it = clients_.find(client);
    if (it == clients_.end()) return false;
    *entry = it->second;
    return true;
}

// --- the thread ---

void Sync_monitor_remote::Run() {
    SYNC_LOG(&logger_, SYNC_LOG_DEBUG) << "Run(): Starting Sync_monitor thread..";
    // The clients and paths the last pass worked on. While they are unchanged the loop waits up to
    // PASS_WAIT_SEC; a new client, a departure or a newly set path starts the next pass at once.
    // At the start both maps are empty, so the thread waits.
    std::map<Sync_monitor_client*, std::string> previous;
    for (;;) {
        std::map<Sync_monitor_client*, Client_entry> copy;
        {
            Tavela::AutoLock lock(mutex_);
            // A stop ends the loop even while sessions are still registered:
            // their subscriptions are the daemon's and outlive the engine.
            if (IsStopRequested()) break;
            std::map<Sync_monitor_client*, std::string> current;
            for (const auto& client : clients_) current.emplace(client.first, client.second.path);
            if (current == previous) {
                const Tavela::TimeValue wait{PASS_WAIT_SEC, 0};
                condition_.TimedWait(&wait);
                if (IsStopRequested()) break;
            }
            // The pass works on a copy so that mutex_ is free during the slow calls to the daemon.
            // A client may therefore leave in mid-pass; the accessors look it up again and throw
            // if it is gone.
            copy = clients_;
        }
        // Taken from the copy, which was made after the wait, and not from current: a change that
        // arrived during the wait is handled by this pass and must not count as new in the next
        // one.
        previous.clear();
        for (const auto& client : copy) previous.emplace(client.first, client.second.path);

        // records_ is used without a lock because only this thread touches it while it runs; the
        // destructor clears it after Join. New records are made first, then those whose client is
        // not in the copy are dropped, which ends their jobs and subscription objects.
        Create_watches(copy);
        for (auto it = records_.begin(); it != records_.end();)
            it = copy.count(it->first) ? std::next(it) : records_.erase(it);
        for (auto it = records_.begin(); it != records_.end() && !IsStopRequested();) {
            // One client's failure costs only its own record, and the loop goes on with the next
            // client. With the client map unchanged, the record is opened again after the wait,
            // from the sync point last stored.
            try {
                Process(it->first, it->second.get());
                ++it;
            } catch (const Tavela::Exception& e) {
                SYNC_LOG(&logger_, SYNC_LOG_ERROR) << "Sync_monitor_remote::Process(): " << e;
                // Opened again in the next pass.
                it = records_.erase(it);
            }
        }
    }
    SYNC_LOG(&logger_, SYNC_LOG_NORMAL) << "Run(): Exited run loop.";
    records_.clear();
}

void Sync_monitor_remote::Create_watches(const std::map<Sync_monitor_client*, Client_entry>& clients) {
    for (const auto& client : clients) {
        if (IsStopRequested()) return;
        // Nothing to subscribe before the session names its folder.
        if (records_.count(client.first) || client.second.path.empty()) continue;
        try {
            // From C++17 on the right side of an assignment is evaluated first, so a throwing
            // Create_record leaves no null record in the map for Process to use. The failed client
            // has no record and is tried again in the next pass.
            records_[client.first] = Create_record(client.first);
        } catch (const Tavela::Exception& e) {
            SYNC_LOG(&logger_, SYNC_LOG_ERROR) << "Create_watches(): " << e;
        }
    }
}

std::unique_ptr<Sync_monitor_remote::Client_record> Sync_monitor_remote::Create_record(Sync_monitor_client* client) {
    std::unique_ptr<Client_record> record(new Client_record);
    bool newly_created = false;
    // The subscription named by the stored sync point is preferred, since it lets the replay go on
    // where it stopped. A new one is made only when that one does not exist.
    try {
        record->subscription.reset(Get_subscription(client));
    } catch (const Tavela::Exception& e) {
        // kNoClient can also mean that the client has left. Then Get_scan_period below throws the
        // same code again before anything is subscribed. Other failures, such as kSyncPointFailed,
        // go up at once, so a database that cannot be read does not lead to a new subscription.
        if (e.Code() != kNoClient) throw;
        const tv_timeval scan_period{Get_scan_period(client), 0};
        record->subscription.reset(daemon_->Subscribe(Get_base(client), scan_period, &newly_created, EXPIRE_IN_SEC));
        // The stored identifier is another one: nothing of this subscription was consumed.
        Set_snapshot(client, *record->subscription, Get_snapshot(client, *record->subscription));
    }
    // newly_created stays false when the stored subscription was opened, so a scan is requested
    // only for a one-time session on a subscription that Subscribe reports as new.
    if (newly_created && !Is_continuous(client)) {
        Tavela::Json::Object payload;
        payload.SetString("path", record->subscription->GetRecord().path);
        payload.SetBool("scanner:recursive", true);
        const Command scan(Tavela::Watcher::NewIdentifier(), kScanPriority, Command::SCANNER_SCAN, true, payload);
        std::unique_ptr<Core::Asynchronous> job(new Core::Asynchronous(
            record->subscription.get(), record->subscription->GetConfiguration().domain_input, scan));
        job->Start();
        // The job is kept in the record because Process polls it at the end of later passes. Had
        // Start thrown, the local pointer would have freed the job and the whole record would have
        // been given up.
        record->jobs[scan.identifier] = std::move(job);
        Set_scan_state(client, SCAN_RUNNING);
    } else {
        // Add_watch left the scan state at running. Without this change Set_sync_state would wait
        // for a scan nobody asked for and would not signal the client idle.
        Set_scan_state(client, SCAN_NOT_NEEDED);
    }
    return record;
}

void Sync_monitor_remote::Process(Sync_monitor_client* client, Client_record* record) {
    try {
        // The steps of a pass depend on their order: mark running, read the range, replay it,
        // store its end, mark success, and only then look at the scan jobs. An exception at any
        // step sets the failed state and goes on to Run, which drops the record.
        Set_sync_state(client, SYNC_RUNNING);
        const std::string base = Get_base(client);
        Subscription* subscription = record->subscription.get();
        subscription->Resubscribe(EXPIRE_IN_SEC);
        const int64_t from = Get_snapshot(client, *subscription);
        // The end of the range is fixed before the replay. Changes that come later have higher
        // versions and belong to the next pass.
        const int64_t to = subscription->Snapshot();
        Synchronize(client, base, subscription, from, to);
        // Stored only after the whole range was replayed. If a replay from 5 to 8 breaks off
        // halfway, the stored point is still 5 and the next pass delivers the first events again,
        // so a client must accept a change it has already seen.
        Set_snapshot(client, *subscription, to);
        Set_sync_state(client, SYNC_SUCCEEDED);
        // Comes after the success mark because Set_scan_state signals idle only when the sync
        // state is already succeeded. Jobs without a result stay in the map for the next pass, so
        // the thread does not block on them.
        for (auto it = record->jobs.begin(); it != record->jobs.end();) {
            if (!it->second->HasResult()) {
                ++it;
                continue;
            }
            std::unique_ptr<Callback> result = it->second->GetResult();
            it = record->jobs.erase(it);
            // A missing result counts as a finished scan, like a result with error 0.
            if (!result || result->result.error == 0) {
                Set_scan_state(client, SCAN_FINISHED);
                continue;
            }
            // The sync point was stored above, so a failed scan job does not make the next pass
            // replay the same changes. The catch below sets the same state again, which has no
            // effect.
            Set_sync_state(client, SYNC_FAILED);
            Raise(result->result.error, "Sync_monitor_remote::Process", __LINE__,
                  "Callback " + Tavela::Watcher::ToText(*result) + " has an error");
        }
    } catch (const Tavela::Exception& e) {
        SYNC_LOG(&logger_, SYNC_LOG_ERROR) << "Sync_monitor_remote::Process(): " << e;
        try {
            Set_sync_state(client, SYNC_FAILED);
        } catch (const Tavela::Exception&) {
            // The client has left; its record goes with the failure.
        }
        throw;
    }
}

void Sync_monitor_remote::Synchronize(Sync_monitor_client* client, const std::string& base, Subscription* subscription,
                                      int64_t from, int64_t to) {
    SYNC_LOG(&logger_, SYNC_LOG_NORMAL) << "Sync_monitor_remote::Synchronize(): Synchronize from snapshot " << from
                                        << " to " << to << ".";
    Busy_scope mark(busy);
    // With from equal to to, such as 7 and 7, nothing is new. The test also keeps the narrowing
    // casts below to ranges that run forward.
    if (from >= to) return;
    // Daemon versions are 32-bit; from < to keeps from within their range.
    Tavela::Watcher::Synchronization::Transition::Token token =
        from < 0 ? subscription->GetToken(static_cast<int32_t>(to))
                 : subscription->GetToken(static_cast<int32_t>(from), static_cast<int32_t>(to));
    // Next has to move the token on, since only an empty token ends the loop. A from of -1 means
    // nothing was consumed, and the token was then asked for with the target version alone.
    while (!token.empty()) {
        // Checked per batch and again per event, so a stop does not wait for a long replay.
        // Leaving by exception skips Set_snapshot, and the range stays unconsumed.
        if (IsStopRequested())
            Raise(kInterrupted, "Sync_monitor_remote::Synchronize", __LINE__, "Synchronization interrupted");
        for (const Event& event : subscription->Next(token, EVENT_BATCH)) {
            if (IsStopRequested())
                Raise(kInterrupted, "Sync_monitor_remote::Synchronize", __LINE__, "Synchronization interrupted");
            Process_event(client, base, event);
        }
    }
}

// --- events ---

void Sync_monitor_remote::Process_event(Sync_monitor_client* client, const std::string& base, const Event& event) {
    // The lock is held for the whole event, including the client's callback, so Unregister_client
    // waits until the callback has returned. It is taken anew for each event, which lets session
    // threads in between. A client that left since the last event ends the replay.
    Tavela::AutoLock lock(mutex_);
    if (!clients_.count(client))
        Raise(kInterrupted, "Sync_monitor_remote::Process_event", __LINE__, "Synchronization interrupted");
    SYNC_LOG(&logger_, SYNC_LOG_NORMAL) << "Sync_monitor_remote::Process_event(): Process event " << event << ".";
    // The type comes from the event, since a removed entry can no longer be examined on disk.
    const bool is_dir = Tavela::Watcher::Structure::tv_watch_tree_is_directory(event.stat);
    const std::string path = Tavela::Watcher::JoinPath(base, event.path);
    switch (event.event) {
    case Event::CREATE:
        if (is_dir)
            Process_dir_creation(client, path);
        else
            Process_file_creation(client, path);
        break;
    case Event::REMOVE: Process_deletion(client, is_dir, path); break;
    case Event::MOVE:
        // A move carries its old path as the event's payload.
        Process_move(client, is_dir, Tavela::Watcher::JoinPath(base, event.payload), path);
        break;
    case Event::MODIFY:
        // A directory's own times are no change to synchronise.
        if (!is_dir) Process_file_changed(client, path);
        break;
    default:
        SYNC_LOG(&logger_, SYNC_LOG_ERROR)
            << "Sync_monitor_remote::Process_event(): Skip unknown event " << event << ".";
        break;
    }
}

bool Sync_monitor_remote::Stat_entry(const char* handler, const char* what, const std::string& path, tv_stat* st,
                                     tv_stat* parent) {
    // The disk is read now, not at the time of the event, so the entry may be gone. If a file was
    // created in version 5 and removed in version 7, the creation fails here and is dropped, and
    // the removal is still reported when its event comes. A dropped event is only logged and does
    // not stop the replay.
    if (tv_file_stat(path.c_str(), st, TV_STAT_ID) != TV_OK) {
        SYNC_LOG(&logger_, SYNC_LOG_DEBUG) << handler << "(): Stat failed on " << what << " (" << path << ")";
        return false;
    }
    const std::string parent_path = Sync_monitor_reader::Parent_path(path);
    if (tv_file_stat(parent_path.c_str(), parent, TV_STAT_ID) != TV_OK) {
        SYNC_LOG(&logger_, SYNC_LOG_DEBUG) << handler << "(): Stat failed on parent (" << parent_path << ")";
        return false;
    }
    return true;
}

void Sync_monitor_remote::Process_dir_creation(Sync_monitor_client* client, const std::string& path) {
    SYNC_LOG(&logger_, SYNC_LOG_DEBUG) << "Process_dir_creation(): Handling directory creation notification (" << path
                                       << ")";
    tv_stat st{}, parent{};
    // Without both stats there is nothing to report: the client is given the file ids of the entry
    // and of its parent.
    if (!Stat_entry("Process_dir_creation", "created directory", path, &st, &parent)) return;
    SYNC_LOG(&logger_, SYNC_LOG_DEBUG) << "Process_dir_creation(): name " << path << ", ino " << st.file_id << ", pino "
                                       << parent.file_id << ", type " << st.type;
    client->Handle_monitor_notification(C_CREATE, 0, true, 1, &st, &parent, path,
                                        Sync_monitor_reader::Parent_path(path), nullptr, std::string());
}

void Sync_monitor_remote::Process_file_creation(Sync_monitor_client* client, const std::string& path) {
    SYNC_LOG(&logger_, SYNC_LOG_DEBUG) << "Process_file_creation(): Handling file creation notification (" << path
                                       << ")";
    tv_stat st{}, parent{};
    if (!Stat_entry("Process_file_creation", "created file", path, &st, &parent)) return;
    SYNC_LOG(&logger_, SYNC_LOG_DEBUG) << "Process_file_creation(): name " << path << ", ino " << st.file_id
                                       << ", pino " << parent.file_id << ", type " << st.type;
    // The directory flag follows the fresh stat and not the event, so a path that has since become
    // a directory is reported as one.
    client->Handle_monitor_notification(C_CREATE, 0, st.type == TV_FILE_TYPE_DIR, 1, &st, &parent, path,
                                        Sync_monitor_reader::Parent_path(path), nullptr, std::string());
}

void Sync_monitor_remote::Process_file_changed(Sync_monitor_client* client, const std::string& path) {
    SYNC_LOG(&logger_, SYNC_LOG_DEBUG) << "Process_file_changed(): Handling file changed notification (" << path << ")";
    tv_stat st{}, parent{};
    if (!Stat_entry("Process_file_changed", "created file", path, &st, &parent)) return;
    SYNC_LOG(&logger_, SYNC_LOG_DEBUG) << "Process_file_changed(): name " << path << ", ino " << st.file_id << ", pino "
                                       << parent.file_id << ", type " << st.type;
    client->Handle_monitor_notification(C_MODIFY, 0, false, 1, &st, &parent, path,
                                        Sync_monitor_reader::Parent_path(path), nullptr, std::string());
}

void Sync_monitor_remote::Process_deletion(Sync_monitor_client* client, bool is_dir, const std::string& path) {
    SYNC_LOG(&logger_, SYNC_LOG_DEBUG) << "Process_deletion(): Handling deletion notification for (" << path << ")";
    // Nothing is left to stat.
    tv_stat none{};
    // Only the type is filled in; the file ids stay 0, and the same record stands for the parent.
    // That leaves the path as the client's means of finding the entry.
    none.type = is_dir ? TV_FILE_TYPE_DIR : TV_FILE_TYPE_REG;
    client->Handle_monitor_notification(C_REMOVE, 0, is_dir, 1, &none, &none, path, std::string(), nullptr,
                                        std::string());
}

void Sync_monitor_remote::Process_move(Sync_monitor_client* client, bool is_dir, const std::string& old_path,
                                       const std::string& new_path) {
    SYNC_LOG(&logger_, SYNC_LOG_DEBUG) << "Process_move(): Handling move notification for (" << old_path
                                       << "), new path is (" << new_path << ")";
    tv_stat st{}, parent{};
    // The entry is looked up at its new place, since the old path no longer leads to it.
    if (!Stat_entry("Process_move", "move destination", new_path, &st, &parent)) return;
    SYNC_LOG(&logger_, SYNC_LOG_DEBUG) << "Process_move(): name(dst) " << new_path << ", ino " << st.file_id
                                       << ", pino " << parent.file_id << ", type " << st.type;
    // A move is judged against the client's own directory. With root "/w", a move from "/w/a" to
    // "/w/b" stays a move, "/w/a" to "/x/a" becomes a removal of "/w/a", and "/x/a" to "/w/a"
    // becomes a creation of "/w/a".
    const std::string root = client->Get_local_dir();
    SYNC_LOG(&logger_, SYNC_LOG_DEBUG) << "Process_move(): check watches for client '" << client << "' with root '"
                                       << root << "'.";
    // Whole components: a sibling folder whose name begins like the root's is outside.
    const bool source = Path_under_root(root, old_path);
    const bool destination = Path_under_root(root, new_path);
    if (source && destination) {
        SYNC_LOG(&logger_, SYNC_LOG_DEBUG)
            << "Process_move(): client watchs source and destination. Treat this as move.";
        client->Handle_monitor_notification(C_MOVE, 0, is_dir, 1, &st, &parent, old_path,
                                            Sync_monitor_reader::Parent_path(new_path), nullptr, new_path);
    } else if (source) {
        SYNC_LOG(&logger_, SYNC_LOG_DEBUG) << "Process_move(): client watchs only source. Treat this as delete.";
        // Unlike Process_deletion, this removal carries real stats, those of the entry and its
        // parent at the new place outside the root.
        client->Handle_monitor_notification(C_REMOVE, 0, is_dir, 1, &st, &parent, old_path, std::string(), nullptr,
                                            std::string());
    } else if (destination) {
        SYNC_LOG(&logger_, SYNC_LOG_DEBUG) << "Process_move(): client watchs only destination. Treat this as create.";
        client->Handle_monitor_notification(C_CREATE, 0, is_dir, 1, &st, &parent, new_path, std::string(), nullptr,
                                            std::string());
    } else {
        SYNC_LOG(&logger_, SYNC_LOG_ERROR)
            << "Process_move(): client watchs neither source or desitnation. Treat this as error.";
    }
}

// --- states ---

void Sync_monitor_remote::Set_scan_state(Sync_monitor_client* client, int32_t state) {
    Tavela::AutoLock lock(mutex_);
    Client_entry& entry = Entry_locked(client, "Sync_monitor_remote::Set_state");
    // Repeating a state is no event, so the client hears of each change once. The new state is
    // stored after the switch, and an illegal one throws before that, leaving the entry as it was.
    // The client is called with mutex_ held.
    if (entry.scan == state) return;
    switch (state) {
    case SCAN_RUNNING:
        SYNC_LOG(&logger_, SYNC_LOG_NORMAL) << "Sync_monitor_remote::Set_state(): Scan running.";
        client->Monitor_scan_busy();
        break;
    case SCAN_FAILED:
        SYNC_LOG(&logger_, SYNC_LOG_ERROR) << "Sync_monitor_remote::Set_state(): Scan failed. Stop synchronization..";
        client->Monitor_scan_idle();
        break;
    case SCAN_FINISHED:
    case SCAN_NOT_NEEDED:
        if (state == SCAN_FINISHED)
            SYNC_LOG(&logger_, SYNC_LOG_NORMAL) << "Sync_monitor_remote::Set_state(): Scan finished.";
        // When the pass succeeded while the scan was still running, Set_sync_state held the idle
        // signal back; it is given here. If the pass has not succeeded yet, its later success
        // gives the signal.
        if (entry.sync == SYNC_SUCCEEDED) {
            SYNC_LOG(&logger_, SYNC_LOG_NORMAL)
                << "Sync_monitor_remote::Set_state(): Signal successful synchronization.";
            client->Monitor_scan_idle();
        }
        break;
    default: Raise(kIllegalState, "Sync_monitor_remote::Set_state", __LINE__, "Illegal state");
    }
    entry.scan = state;
}

void Sync_monitor_remote::Set_sync_state(Sync_monitor_client* client, int32_t state) {
    Tavela::AutoLock lock(mutex_);
    Client_entry& entry = Entry_locked(client, "Sync_monitor_remote::Set_state");
    // In a quiet session each pass goes from succeeded to running and back, so the client is
    // marked busy again in every pass.
    if (entry.sync == state) return;
    switch (state) {
    case SYNC_RUNNING:
        // A one-time session that is done starts its next pass like any other.
        SYNC_LOG(&logger_, SYNC_LOG_NORMAL) << "Sync_monitor_remote::Set_state(): Synchronization running.";
        client->Monitor_scan_busy();
        break;
    case SYNC_FAILED:
        SYNC_LOG(&logger_, SYNC_LOG_ERROR) << "Sync_monitor_remote::Set_state(): Synchronization failed. Stop..";
        client->Monitor_scan_idle();
        break;
    case SYNC_SUCCEEDED:
        SYNC_LOG(&logger_, SYNC_LOG_NORMAL) << "Sync_monitor_remote::Set_state(): Synchronization succeeded.";
        // While the scan is unfinished the success is not signalled and not counted, but leaving
        // the switch still stores it below, where Set_scan_state finds it.
        if (entry.scan != SCAN_FINISHED && entry.scan != SCAN_NOT_NEEDED) break;
        SYNC_LOG(&logger_, SYNC_LOG_NORMAL) << "Sync_monitor_remote::Set_state(): Signal successful synchronization.";
        // A continuous session goes idle after each successful pass. For a one-time session with
        // its scan settled, the first pass raises successes to 1 and leaves it busy; the second
        // makes it 2, signals idle and turns the state into SYNC_DONE. Later passes run again and
        // end in SYNC_DONE too.
        if (client->Is_continuous()) {
            client->Monitor_scan_idle();
            break;
        }
        // A one-time session is done after a second successful pass.
        if (++entry.successes > 1) {
            client->Monitor_scan_idle();
            state = SYNC_DONE;
        }
        break;
    case SYNC_DONE: client->Monitor_scan_idle(); break;
    default: Raise(kIllegalState, "Sync_monitor_remote::Set_state", __LINE__, "Illegal state");
    }
    entry.sync = state;
}

// --- accessors ---

Sync_monitor_remote::Client_entry& Sync_monitor_remote::Entry_locked(Sync_monitor_client* client,
                                                                     const char* operation) {
    // The caller must hold mutex_ and may use the reference only while it does, since
    // Unregister_client can erase the entry. The throw is how the worker learns that a client left
    // in mid-pass.
    auto it = clients_.find(client);
    if (it == clients_.end()) Raise(kNoClient, operation, __LINE__, "Client does not exist");
    return it->second;
}

std::string Sync_monitor_remote::Get_base(Sync_monitor_client* client) {
    // Returns a copy of the path, so the caller can use it after the lock is released.
    Tavela::AutoLock lock(mutex_);
    return Entry_locked(client, "Sync_monitor_remote::Get_base").path;
}

bool Sync_monitor_remote::Is_continuous(Sync_monitor_client* client) {
    Tavela::AutoLock lock(mutex_);
    // The result is not needed; the call is there to throw for a client that has left, before its
    // pointer is used.
    Entry_locked(client, "Sync_monitor_remote::Is_continuous");
    return client->Is_continuous();
}

int64_t Sync_monitor_remote::Get_scan_period(Sync_monitor_client* client) {
    Tavela::AutoLock lock(mutex_);
    Entry_locked(client, "Sync_monitor_remote::Get_scan_period");
    return client->Get_scan_period();
}

int64_t Sync_monitor_remote::Get_snapshot(Sync_monitor_client* client, const Subscription& subscription) {
    Tavela::AutoLock lock(mutex_);
    Entry_locked(client, "Sync_monitor_remote::Get_snapshot");
    std::string identifier;
    int64_t version = -1;
    if (client->Get_sync_point(&identifier, &version) != 0)
        Raise(kSyncPointFailed, "Sync_monitor_remote::Get_snapshot", __LINE__, "Unable to get snapshot");
    // A stored version means something only for the subscription it was read from. If the database
    // holds "A" with 40 and the subscription is "B", the answer is -1, and the replay starts as if
    // nothing had been consumed.
    return identifier == subscription.GetRecord().identifier ? version : -1;
}

void Sync_monitor_remote::Set_snapshot(Sync_monitor_client* client, const Subscription& subscription, int64_t version) {
    Tavela::AutoLock lock(mutex_);
    Entry_locked(client, "Sync_monitor_remote::Set_snapshot");
    // Identifier and version are written together. Create_record uses this to store a new
    // subscription with -1, so the next Get_subscription opens that one and not its predecessor.
    if (client->Set_sync_point(subscription.GetRecord().identifier, version) != 0)
        Raise(kSyncPointFailed, "Sync_monitor_remote::Set_snapshot", __LINE__, "Unable to set snapshot");
}

Subscription* Sync_monitor_remote::Get_subscription(Sync_monitor_client* client) {
    Tavela::AutoLock lock(mutex_);
    Entry_locked(client, "Sync_monitor_remote::Get_subscription");
    std::string identifier;
    int64_t version = -1;
    if (client->Get_sync_point(&identifier, &version) != 0)
        Raise(kSyncPointFailed, "Sync_monitor_remote::Get_subscription", __LINE__, "Unable to get subscription");
    try {
        // The caller takes ownership of the returned pointer; Create_record puts it straight into
        // the record.
        return daemon_->OpenSubscription(identifier);
    } catch (const Tavela::Exception& e) {
        // The original code is kept in the new exception because Create_record tests it: kNoClient
        // leads to a new subscription, anything else gives up the attempt.
        throw Tavela::Exception(e.Code(), "Sync_monitor_remote::Get_subscription", __FILE__, __LINE__,
                                "Unable to get subscription " + identifier, e);
    }
}
