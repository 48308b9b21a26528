// The start and stop of a session: the parameter line, the steps that bring
// a constructed session to running (snapshot, transfer sessions, management
// connections, journal exchange with the peer, the root candidate, the worker
// threads, the change monitor), the clean-up of a failed start, the ordered
// stop and the session's condition (see sync_session.h).
#include <strings.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <sstream>
#include <string>
#include <system_error>

#include "candidates.h"
#include "cksum_processor.h"
#include "connection.h"
#include "consumer.h"
#include "cool_off.h"
#include "drex_transport.h"
#include "os_file_system.h"
#include "snap_file_system.h"
#include "sync_config.h"
#include "sync_engine.h"
#include "sync_mgmt_client.h"
#include "sync_params.h"
#include "sync_params_priv.h"
#include "sync_paths.h"
#include "sync_reporter.h"
#include "sync_root_mark.h"
#include "sync_rpc.h"
#include "sync_session.h"
#include "sync_sessions.h"
#include "sync_stats.h"
#include "sync_types.h"
#include "sync_updates.h"
#include "tvplatform/tv_sem.h"
#include "update_items.h"

using sync_params_detail::Loggable;

namespace {

// The engine's code for a refused symbolic-link action.
constexpr int32_t SESSION_ERR_SYMLINK_REFUSED = 0xB039;  // 45113
// Continuous mode without change notification and without a scan interval.
constexpr int32_t SESSION_ERR_NO_CHANGE_SOURCE = 0xB038;  // 45112
// The transfer sessions could not be started.
constexpr int32_t SESSION_ERR_TRANSFER_START = 0xB015;  // 45077
// A scan interval that is not set.
constexpr int32_t kNoScanInterval = 2147483647;
// The peer's journal is awaited in steps of this many milliseconds; its
// arrival ends a step early.
constexpr int kJournalPollMs = 10;

// Parameters arrive as text, and only the exact string "1" counts as on. "0", an empty string,
// "01" and "true" all read as off.
bool Start_is_one(const std::string& text) { return text == "1"; }

}  // namespace

// Builds the whole line as one string, so the caller can write it in a single log statement. An
// empty database directory is not shown as empty: the line gives the private directory joined to
// that side's folder instead. The keep-dir directories and the mount signatures appear only when
// set, so their absence from the log means they were empty.
std::string Sync_session::Parameters_line() const {
    const Sync_session_params& p = *params_;
    // Threads "4" and "8" come out as "[4,8]", and an empty list as "[]". The comma goes before
    // each entry but the first.
    auto join_threads = [&p] {
        std::string list = "[";
        for (size_t i = 0; i < p.transfer_threads.size(); ++i) list += (i ? "," : "") + p.transfer_threads[i];
        return list + "]";
    };
    // Secrets never reach the log: the token and the cookie are hidden whole,
    // the proxy's password is taken out of its URL.
    std::ostringstream out;
    out << "SYNC SESSION PARAMETERS pair name=" << p.name << ", remote host=" << p.host << ", remote ip=" << p.host_ip
        << ", remote login=" << p.user << ", proxy uri=" << Url_without_password(p.proxy_uri)
        << ", local directory=" << p.localdir << ", remote directory=" << p.remote_path
        << ", directory creation=" << p.create_dir
        << ", local db directory=" << (p.localdbdir.empty() ? Join_paths(p.localdir, p.private_dir) : p.localdbdir)
        << ", remote db directory="
        << (p.remotedbdir.empty() ? Join_paths(p.remote_path, p.private_dir) : p.remotedbdir)
        << ", direction=" << p.direction << ", continuous mode=" << p.continuous << ", reset=" << p.reset
        << ", scan intensity=" << p.scanintensity << ", rate policy=" << p.ratepolicy << ", checksum=" << p.checksum
        << ", encryption=" << p.cipher << ", preserve time=" << p.preservetime << ", preserve uid=" << p.preserveuid
        << ", preserve gid=" << p.preservegid << ", write uid=" << p.writeuid << ", write gid=" << p.writegid
        << ", preserve access time=" << p.preserve_access_time
        << ", preserve modification time=" << p.preserve_modification_time
        << ", preserve creation time=" << p.preserve_creation_time << ", ignore delete=" << p.ignore_delete
        << ", delete_delay=" << p.delete_delay << ", overwrite method=" << p.overwritemethod
        << ", symbolic links=" << p.symlinks;
    if (!p.keep_dir.empty()) out << ", local keep-dir directory=" << p.keep_dir;
    if (!p.keepdirremote.empty()) out << ", remote keep-dir directory=" << p.keepdirremote;
    if (!p.mount_signature.empty()) out << ", mount-signature=" << p.mount_signature;
    if (!p.remotemountsignature.empty()) out << ", remote-mount-signature=" << p.remotemountsignature;
    out << ", no-scan=" << p.no_scan << ", dedup=" << p.dedup << ", cooloff=" << p.cooloff
        << ", cooloff_max=" << p.cooloff_max << ", pending-max=" << p.pendingmax
        << ", sharing-retry-max=" << p.sharing_retry_max << ", preserve-acls=" << p.preserve_acls
        << ", preserve-xattrs=" << p.preserve_xattrs << ", token=" << Loggable("token", p.token)
        << ", local-cache=" << p.local_fs_storage << ", remote-cache=" << p.peer_fs_storage
        << ", (no)scan-dir-rename=" << p.no_scan_dir_rename << ", scan-file-rename=" << p.scan_file_rename
        << ", stat-cache-size=" << p.stat_cache_size << ", compression=" << p.compression
        << ", transfer-threads=" << join_threads() << ", remove-after-transfer=" << p.remove_after_xfer
        << ", scan-interval=" << p.scan_interval << ", remote-scan-interval=" << p.remote_scan_interval
        << ", preserve-root-attrs=" << p.preserve_root_attrs << ", cookie=" << Loggable("cookie", p.cookie)
        << ", metatags=" << Loggable("tags", p.tags) << ", exclude-dirs-older-than=" << p.exclude_dirs_older_than;
    return out.str();
}

// Runs the steps in a fixed order and returns 0 only once the session is running. Every failing
// path has gone through Clean_up_failed_start before its code is returned, and the Stop inside it
// may free the session. After a failing step, code here may therefore use locals and constants but
// no member. The value returned is often broader than the one recorded in error_code_: a snapshot
// failure returns SESSION_ERR_DATABASE while the session keeps the step's own code.
int32_t Sync_session::Start(bool watch_changes, Sync_rpc* rpc) {
    Sync_logger* log = logger_.get();
    // While this is set, Stop turns callers away with SESSION_ERR_NOT_NOW, so another thread
    // cannot tear down a half-built session. It is cleared in two places: at the successful end of
    // this method and in Clean_up_failed_start just before that calls Stop.
    starting_ = true;
    if (log && Sync_log_wanted(SYNC_LOG_NORMAL)) SYNC_LOG(log, SYNC_LOG_NORMAL) << Parameters_line();

    // A responder whose policy resolved to action 0 refuses the session before the snapshot is
    // opened or a transfer job launched, so there is little to undo. An initiator passes this test
    // whatever its action is.
    if (symlink_policy_ && symlink_policy_->is_responder && symlink_policy_->action == 0) {
        const char* text = sync_error_text(SESSION_ERR_SYMLINK_REFUSED, "");
        TV_IGNORE_RESULT(Clean_up_failed_start(rpc, SESSION_ERR_SYMLINK_REFUSED, text ? text : ""),
                         "the start's own failure is what is returned; the stop after it logs its own");
        return SESSION_ERR_SYMLINK_REFUSED;
    }

    // The launch runs on its own thread while the snapshot is opened below, so the two waits
    // overlap instead of adding up. Its result is collected before either outcome is acted on,
    // because the clean-up may free the session that the launch thread still uses.
    std::future<int32_t> launch = Launch_transfers_early();
    const int init = algo_->Initialize(local_journal_);
    // A failed start stops the jobs: they are launched before it runs.
    const int32_t launched = launch.valid() ? launch.get() : 0;
    // The snapshot's result is judged before the launch's. If both failed, the session records the
    // snapshot error, and the transfer sessions are stopped by the clean-up like any others.
    if (init != 0) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << "Failed to initialize file system snapshot database (code=" << init << ")";
        TV_IGNORE_RESULT(Clean_up_failed_start(rpc, init, "Failed to initialize snapshot db"),
                         "the start's own failure is what is returned; the stop after it logs its own");
        return SESSION_ERR_DATABASE;
    }
    // Stop closes the snapshot only when this is set. It must stay behind the check above, so that
    // a snapshot whose opening failed is not closed as if it were open.
    algo_initialized_ = true;
    SYNC_LOG(log, SYNC_LOG_DEBUG) << "Initialized file system snapshot database";
    // Comes after Initialize because the check asks the algorithm whether the snapshot held a
    // root. It also comes before the launch result is looked at, so a wrong folder is reported in
    // preference to a transfer failure.
    const int32_t folder = Check_local_folder(rpc);
    if (folder != 0) return folder;
    if (launched != 0) return Transfer_start_failed(rpc, launched);
    // A termination request that arrives during startup is only noted in term_state_, since Stop
    // refuses to run now. These checks between the steps are where it takes effect. A true result
    // means the clean-up is already done, and the method must return without touching the session.
    if (Terminated_during_start(rpc)) return SESSION_ERR_SESSION_STOPPING;

    int32_t rc = Start_transfer_cache(rpc);
    if (rc != 0) return rc;
    if (Terminated_during_start(rpc)) return SESSION_ERR_SESSION_STOPPING;

    SYNC_LOG(log, SYNC_LOG_TRACE) << "Starting management connections";
    Sync_config* config = Get_instance_config();
    // Without an instance configuration the client gets an empty port directory, and without a
    // management client the step counts as done. A failure here returns the client's own code,
    // unlike the snapshot and transfer steps, which return one fixed code.
    rc = mgmt_client_ ? mgmt_client_->Start(config ? config->Port_dir() : std::string()) : 0;
    if (rc != 0) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << "Failed to open management connections (code=" << rc << ")";
        TV_IGNORE_RESULT(Clean_up_failed_start(rpc, rc, "Failed to open management connections"),
                         "the start's own failure is what is returned; the stop after it logs its own");
        return rc;
    }

    // Needs the opened snapshot, whose journal is exchanged here, and must finish before the
    // workers and the scanner start, so that they work on a snapshot already reconciled with the
    // peer.
    rc = Reconcile_half_final_commit_journal(rpc);
    if (rc != 0) {
        // The peer may end the session before its journal comes (a stop right
        // after its own READY): the snapshot is left as it was and the next
        // session exchanges the journals again, so nothing failed.
        if (Terminating_without_error() && Terminated_during_start(rpc)) return SESSION_ERR_SESSION_STOPPING;
        SYNC_LOG(log, SYNC_LOG_ERROR) << "Failed to reconcile with peer snapshot database  (code=" << rc << ")";
        TV_IGNORE_RESULT(Clean_up_failed_start(rpc, rc, "Failed to reconcile with peer snap db"),
                         "the start's own failure is what is returned; the stop after it logs its own");
        return SESSION_ERR_DATABASE;
    }
    SYNC_LOG(log, SYNC_LOG_DEBUG) << "File system snapshot database reconciled with peer";
    if (Terminated_during_start(rpc)) return SESSION_ERR_SESSION_STOPPING;

    rc = Queue_root_candidate(rpc);
    if (rc != 0) return rc;
    rc = Start_workers(rpc);
    if (rc != 0) return rc;

    // A part can fail on its own thread after its Start returned 0, and such an error shows only
    // in error_code_. The pair is copied under one lock so that code and text belong together, and
    // the lock is released before the clean-up, which may free the session and its mutex.
    int32_t part_error;
    std::string part_text;
    {
        std::lock_guard<std::recursive_mutex> hold(state_mutex_);
        part_error = error_code_;
        part_text = error_text_;
    }
    if (part_error != 0) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << "Error during session startup: " << part_text;
        TV_IGNORE_RESULT(Clean_up_failed_start(rpc, part_error, "Error during session startup"),
                         "the start's own failure is what is returned; the stop after it logs its own");
        return SESSION_ERR_COMPONENT;
    }
    SYNC_LOG(log, SYNC_LOG_DEBUG) << "Started all session components";
    if (Terminated_during_start(rpc)) return SESSION_ERR_SESSION_STOPPING;

    // Without watch_changes neither the monitor nor the scanner is started. The session still
    // becomes ready, with scanner_running_ left false by Queue_root_candidate.
    if (watch_changes) {
        rc = Start_watching(rpc);
        if (rc != 0) return rc;
    }
    SYNC_LOG(log, SYNC_LOG_DEBUG) << (scanner_running_ ? "Scanner running." : "Scanner not running.");
    if (Terminated_during_start(rpc)) return SESSION_ERR_SESSION_STOPPING;

    Report_session_event(SYNC_EVENT_SESSION_READY, 0, std::string());
    if (stats_) stats_->Set_session_started(this, true);
    // The peer endpoint's thread may run the termination check from now on;
    // Stop refuses to run until starting_ is clear.
    started_ = true;
    starting_ = false;
    // An initiator's Consumer that found the work done waits for this.
    if (consumer_) consumer_->Wake();
    return 0;
}

// Before anything is scanned: a snapshot read against another folder than
// the one it describes would take every file it holds as removed.
int32_t Sync_session::Check_local_folder(Sync_rpc* rpc) {
    // A missing configuration does not skip the check; only one that says the docroot is not plain
    // does. In that skipped case root_known_ is not set here, so 0 from this method does not by
    // itself mean that the root was compared.
    const Sync_config* config = Get_instance_config();
    // A folder on a storage layer has no device and inode to compare.
    if (config && !config->Plain_docroot()) return 0;
    root_marks_ = Sync_root_marks_of(local_dir_, local_db_dir_, description_.private_dir_name);
    std::string text;
    const int32_t rc = Sync_check_root_mark(root_marks_, algo_->Root_found(), root_at_start_, text);
    if (rc == 0) {
        root_known_ = true;
        return 0;
    }
    SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << text;
    TV_IGNORE_RESULT(Clean_up_failed_start(rpc, rc, text),
                     "the start's own failure is what is returned; the stop after it logs its own");
    return rc;
}

// Combines the test with the clean-up: false means nothing happened, true means the session has
// been stopped and may be gone. The flag is recorded before the clean-up because error_code_ and
// the session itself may change after it. The inner block ends first so that the mutex is not held
// when Stop may destroy it.
bool Sync_session::Terminated_during_start(Sync_rpc* rpc) {
    {
        std::lock_guard<std::recursive_mutex> hold(state_mutex_);
        if (term_state_ == STERM_NONE) return false;
        stopped_during_start_without_error_ = error_code_ == 0 && !forced_error_pending_;
    }
    // The code passed is 0, so an error already recorded keeps its value. Without one error_code_
    // stays 0, and Stop then queues no error event for an ordinary termination.
    SYNC_LOG(logger_.get(), SYNC_LOG_NORMAL) << "Sync_session::Start: Session terminated during startup";
    TV_IGNORE_RESULT(Clean_up_failed_start(rpc, 0, "Session terminated during startup"),
                     "the start's own failure is what is returned; the stop after it logs its own");
    return true;
}

// Only looks and cleans up nothing, unlike Terminated_during_start. Start asks this first after a
// failed journal exchange, so that a termination with a recorded or pending error still takes the
// path that logs the failure.
bool Sync_session::Terminating_without_error() {
    std::lock_guard<std::recursive_mutex> hold(state_mutex_);
    return term_state_ != STERM_NONE && error_code_ == 0 && !forced_error_pending_;
}

// Answers from the flag that Terminated_during_start stored, not from the present error_code_,
// which may have been set since. It stays meaningful after the start has been cleaned up, as long
// as the caller keeps the session alive.
bool Sync_session::Stopped_during_start_without_error() {
    std::lock_guard<std::recursive_mutex> hold(state_mutex_);
    return stopped_during_start_without_error_;
}

// Applies only to an initiator that has a transfer manager and no transfer_start_ function in its
// place. In the other cases, and when the system cannot provide a thread, it returns a future that
// is not valid. Start takes that as 0 and goes on, so Start_transfer_cache does the work without a
// head start.
std::future<int32_t> Sync_session::Launch_transfers_early() {
    if (role_ != SYNC_ROLE_INITIATOR || transfer_start_ || !transfer_cache_) return {};
    const Sync_session_params& p = *params_;
    // Copies: the snapshot's opening runs beside the launch.
    const bool atime = Start_is_one(p.preserve_access_time);
    const bool mtime = Start_is_one(p.preserve_modification_time);
    const bool ctime = Start_is_one(p.preserve_creation_time);
    const std::string fingerprint = p.hostkeyfp;
    const uint16_t port = peer_port_;
    DREX_transport_manager* transfers = transfer_cache_.get();
    try {
        // The launch policy is named explicitly: with the default policy the library may defer the
        // call until get(), and nothing would run beside the snapshot's opening. The lambda holds
        // the bare session pointer, so the session must outlive the future's result.
        return std::async(std::launch::async, [this, transfers, port, atime, mtime, ctime, fingerprint] {
            SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "Launching per-session Transfer cache";
            return static_cast<int32_t>(transfers->Launch(true, port, atime, mtime, ctime, fingerprint));
        });
    } catch (const std::system_error&) {
        return {};
    }
}

int32_t Sync_session::Start_transfer_cache(Sync_rpc* rpc) {
    Sync_logger* log = logger_.get();
    SYNC_LOG(log, SYNC_LOG_TRACE) << "Starting per-session Transfer cache";
    const Sync_session_params& p = *params_;
    // The transfer_start_ function wins over the manager when both are present, and with neither
    // the step succeeds with 0. This call is made even after an early launch that returned 0; the
    // launch does not replace it.
    const int rc = transfer_start_   ? transfer_start_()
                   : transfer_cache_ ? transfer_cache_->Start(role_ == SYNC_ROLE_INITIATOR, peer_port_,
                                                              Start_is_one(p.preserve_access_time),
                                                              Start_is_one(p.preserve_modification_time),
                                                              Start_is_one(p.preserve_creation_time), p.hostkeyfp)
                                     : 0;
    if (rc != 0) return Transfer_start_failed(rpc, rc);
    SYNC_LOG(log, SYNC_LOG_DEBUG) << "Transfer session established";
    return 0;
}

// Shared by the early launch and the regular start, so both fail with the same log text and the
// same returned code. The manager's own code goes into the session's error and the log only.
int32_t Sync_session::Transfer_start_failed(Sync_rpc* rpc, int32_t rc) {
    SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Failed to start per-session Transfer cache (code=" << rc << ")";
    TV_IGNORE_RESULT(Clean_up_failed_start(rpc, rc, "Failed to start DREX transfer sessions"),
                     "the start's own failure is what is returned; the stop after it logs its own");
    return SESSION_ERR_TRANSFER_START;
}

int32_t Sync_session::Queue_root_candidate(Sync_rpc* rpc) {
    // The local file system joins relative paths without a leading "/": the
    // root itself is ".".
    OS_file_system_node* root = local_fs_->Find_node(".");
    // A node with id 0 counts as not found, but it is still a node that Find_node handed out and
    // has to be released. The log line must come before the clean-up, since it reads the file
    // system's root through a member.
    if (!root || root->id == 0) {
        if (root) local_fs_->Release_node(root);
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Failed to find sync directory " << local_fs_->Root();
        TV_IGNORE_RESULT(Clean_up_failed_start(rpc, SESSION_ERR_LOCAL_FS, "Failed to find sync directory"),
                         "the start's own failure is what is returned; the stop after it logs its own");
        return SESSION_ERR_LOCAL_FS;
    }
    // The attributes are decimal text. "16877", for instance, becomes octal 40755, a directory
    // with mode 755. Text that does not begin with a number gives 0.
    const uint32_t mode = static_cast<uint32_t>(std::strtoul(root->attrs.c_str(), nullptr, 10));
    // The file system knows the root as ".", while the candidate carries it as "/". Once the list
    // accepts the candidate it is no longer deleted here; if the list refuses, it still belongs to
    // this method.
    auto* candidate = new Candidate_item(C_CREATE, root->id, 0, std::string(), 0, FT_DIR, mode, 0, 0, root->mtime,
                                         root->atime, root->ctime, 0, Xattrs_ref(), "/", std::string(), false, true);
    // The list is empty this early; should it refuse, the scan finds the
    // root all the same.
    if (candidates_->Add(candidate) != 0) delete candidate;
    local_fs_->Release_node(root);
    // Both flags tell Stop what it has to undo. They are cleared before the workers start, so a
    // worker's failure does not make Stop halt a scanner or unregister a client that was never
    // started; Start_watching sets each one after its step succeeded.
    scanner_running_ = false;
    monitor_registered_ = false;
    return 0;
}

int32_t Sync_session::Start_workers(Sync_rpc* rpc) {
    struct Worker {
        Thread_base* thread;
        const char* starting;
        const char* failed_log;
        const char* failed_text;
    };
    // The order counts: the Consumer comes last, so the cool-off manager and the checksum
    // processor are already running when it begins to work. Stop goes through the three in the
    // opposite order.
    const Worker workers[] = {
        {cool_off_.get(), "Starting Cooloff manager", "Failed to start Cooloff manager",
         "Failed to start cool off manager"},
        {cksum_, "Starting local checksum processor..", "Failed to start local checksum processor",
         "Failed to start checksum processor"},
        {Consumer_thread(), "Starting Consumer..", "Failed to start Consumer", "Failed to start Consumer"},
    };
    // A worker the session does not have is skipped. If one fails, those before it are already
    // running and are stopped by the clean-up. The failure's own code is kept in the session while
    // the caller gets SESSION_ERR_COMPONENT.
    for (const Worker& w : workers) {
        if (!w.thread) continue;
        SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << w.starting;
        const int rc = w.thread->Start();
        if (rc != 0) {
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << w.failed_log << " (code=" << rc << ")";
            TV_IGNORE_RESULT(Clean_up_failed_start(rpc, rc, w.failed_text),
                             "the start's own failure is what is returned; the stop after it logs its own");
            return SESSION_ERR_COMPONENT;
        }
    }
    return 0;
}

// There are two separate reasons to do without a scanner: the no-scan parameter, or a monitor that
// is a watch service. Start_watching tells them apart afterwards, because only the second adds a
// watch for the folder.
bool Sync_session::Skip_scanner() {
    if (Start_is_one(params_->no_scan)) return true;
    Sync_monitor* monitor = instance_ ? instance_->Monitor() : nullptr;
    return monitor != nullptr && monitor->Is_watch_service();
}

// Decides first whether to register with the monitor, then whether to scan. A run that is not
// continuous may go without notifications, since its one scan is enough. A continuous one with no
// monitor needs a scan interval, or it would never notice a later change, and so fails with
// SESSION_ERR_NO_CHANGE_SOURCE.
int32_t Sync_session::Start_watching(Sync_rpc* rpc) {
    Sync_logger* log = logger_.get();
    const Sync_session_params& p = *params_;
    Sync_monitor* monitor = instance_ ? instance_->Monitor() : nullptr;
    const bool continuous = Start_is_one(p.continuous);
    bool register_monitor = true;
    if (p.local_fs_storage != "1") {
        // Cloud storage under the local docroot sends no notifications.
        register_monitor = false;
    } else if (!continuous && (!monitor || monitor->Needs_continuous_flag())) {
        register_monitor = false;
    } else if (!monitor) {
        // A null pointer and the value 2147483647 both mean that no interval was given. With an
        // interval of 60, say, the session goes on without notifications and relies on repeated
        // scans.
        const int32_t* interval = p.scan_interval_value;
        if (!interval || interval[0] == kNoScanInterval) {
            const char* text = "File system change notification not supported by platform";
            SYNC_LOG(log, SYNC_LOG_ERROR) << text;
            TV_IGNORE_RESULT(Clean_up_failed_start(rpc, SESSION_ERR_NO_CHANGE_SOURCE, text),
                             "the start's own failure is what is returned; the stop after it logs its own");
            return SESSION_ERR_NO_CHANGE_SOURCE;
        }
        register_monitor = false;
    }
    // The monitor cannot be null here: a run that is not continuous without one was caught by the
    // second branch and a continuous one by the third. A new condition above has to keep that
    // true.
    if (register_monitor) {
        SYNC_LOG(log, SYNC_LOG_DEBUG) << "Registering for filesystem notifications";
        monitor->Register_client(this);
        monitor_registered_ = true;
    } else {
        SYNC_LOG(log, SYNC_LOG_DEBUG) << "Not registering for filesystem notifications";
    }
    // Set before the scanner's thread starts, so that its first pass already knows whether to add
    // watches for the directories it visits.
    scanner_->Set_add_watches(register_monitor);

    const bool skip = Skip_scanner();
    if (!skip) {
        SYNC_LOG(log, SYNC_LOG_DEBUG) << "Starting Scanner";
        // The semaphore is made anew with a count of 0, so posts left from before cannot let the
        // new scanner thread pass a wait too early. This has to happen before Start, while no
        // scanner thread uses it.
        TV_IGNORE_RESULT(tv_sem_destroy(scanner_semaphore_), "tear-down: nothing is left to do if it fails");
        TV_IGNORE_RESULT(tv_sem_init(scanner_semaphore_, 0),
                         "initialises without failure on this platform for a process-local object");
        const int rc = scanner_->Start();
        if (rc != 0) {
            SYNC_LOG(log, SYNC_LOG_ERROR) << "Failed to start Scanner (code=" << rc << ")";
            TV_IGNORE_RESULT(Clean_up_failed_start(rpc, rc, "Failed to start scanner"),
                             "the start's own failure is what is returned; the stop after it logs its own");
            return SESSION_ERR_COMPONENT;
        }
        scanner_running_ = true;
        SYNC_LOG(log, SYNC_LOG_DEBUG) << "Started scanner thread";
    } else if (monitor && monitor->Is_watch_service()) {
        const int rc = monitor->Add_watch(local_dir_, this);
        if (rc != 0) {
            SYNC_LOG(log, SYNC_LOG_ERROR) << "Could not add ldir '" << local_dir_ << "'to watch.";
            // With an empty text the session's error becomes the general "Unable to start sync
            // session" with the code appended, unless an earlier error text is already there.
            TV_IGNORE_RESULT(Clean_up_failed_start(rpc, rc, std::string()),
                             "the start's own failure is what is returned; the stop after it logs its own");
            return rc;
        }
    }
    return 0;
}

void Sync_session::Report_session_event(int32_t type, int32_t code, const std::string& text) {
    if (!reporter_) return;
    const Sync_session_params& p = *params_;
    auto* record =
        new Session_report_data(this, pair_id_.c_str(), pair_hash_.c_str(), p.name.c_str(), p.direction.c_str(),
                                p.localdir.c_str(), p.remote_path.c_str(), p.user.c_str(), p.host_ip.c_str());
    record->db_present = Start_is_one(p.db_present) ? 1 : 0;
    record->error_code = code;
    // The record's text is C memory, released with free, so its replacement must come from strdup
    // and not from new. An empty text leaves what the constructor put there. The record is not
    // deleted here once it has been queued.
    if (!text.empty()) {
        free(record->text);
        record->text = strdup(text.c_str());
    }
    reporter_->Queue_report(type, record);
}

// The common end of a failed start. The first error wins: if a worker already recorded code 5
// without a text and this is called with 7 and "Failed to start Consumer", the session keeps 5 and
// the text reads "Failed to start Consumer (code=5)". The result is that of Stop, not the start's
// failure, which is why the callers ignore it.
int32_t Sync_session::Clean_up_failed_start(Sync_rpc* rpc, int32_t code, const std::string& text) {
    SYNC_LOG(logger_.get(), SYNC_LOG_NORMAL) << "Sync_session::Clean_up_failed_start: " << text;
    {
        std::lock_guard<std::recursive_mutex> hold(state_mutex_);
        if (error_code_ == 0) error_code_ = code;
        // Must precede the call to Stop below, which would otherwise discard the request and leave
        // the threads running.
        starting_ = false;
        if (error_text_.empty()) {
            if (!text.empty())
                error_text_ = text + " (code=" + std::to_string(error_code_) + ")";
            else
                error_text_ = "Unable to start sync session (code=" + std::to_string(error_code_) + ")";
        }
    }
    TV_IGNORE_RESULT(Send_term(rpc), "a failed start: the peer also learns it from the closed session");
    // Stop may hand the session back to the table, which may free it: only
    // what was read before is used afterwards.
    Sync_stats* stats = stats_;
    const void* key = this;
    const int32_t result = Stop();
    // The key is only an address to look up the entry by; it must not be dereferenced, as the
    // session may already be freed.
    if (stats) stats->Set_session_started(key, false);
    return result;
}

// Exchanges the journals with the responder going first: it sends its own, then waits. The
// initiator waits for that journal and only then queues its own. Were both to wait first, neither
// would ever get one. Success means that the peer's journal was loaded into the local snapshot;
// each failure gives SESSION_ERR_DATABASE, and Start works out whether it was really a
// termination.
int32_t Sync_session::Reconcile_half_final_commit_journal(Sync_rpc* rpc) {
    const char* prefix = "Sync_session::Reconcile_half_final_commit_journal: ";
    Sync_logger* log = logger_.get();
    const bool responder = role_ == SYNC_ROLE_RESPONDER;
    if (responder) {
        SYNC_LOG(log, SYNC_LOG_DEBUG) << "Sending local snapshot journal to client";
        if (!rpc || !connection_ || !rpc->Send_half_final_commit_journal(connection_, local_journal_)) {
            SYNC_LOG(log, SYNC_LOG_ERROR) << "Failed to send file system snapshot journal";
            return SESSION_ERR_DATABASE;
        }
    }
    SYNC_LOG(log, SYNC_LOG_DEBUG) << "Listening for peer snapshot journal";
    const int32_t timeout_ms = Sync_settings::Get().session_event_timeout_ms;
    // The limit counts steps, not elapsed time. A timeout of 30000 ms gives 3000 steps, and 25 ms
    // gives 2 because the division drops the rest. Below 10 ms the limit is 0, and the wait ends
    // after the first step without an item.
    const int64_t poll_limit = timeout_ms / kJournalPollMs;
    int64_t empty_polls = 0;
    for (;;) {
        // A responder fetches the client's messages itself in each round. An initiator reads
        // nothing here and depends on another thread to fill in_queue_. Termination is tested
        // again right after the read because the message just read may have been the one that
        // ended the session.
        if (responder) {
            if (!rpc || !rpc->Read_client_journal(this)) {
                SYNC_LOG(log, SYNC_LOG_NORMAL) << prefix << "Failed to receive journal";
                return SESSION_ERR_DATABASE;
            }
            if (Is_terminating()) {
                SYNC_LOG(log, SYNC_LOG_NORMAL) << prefix << "Session has been terminated";
                return SESSION_ERR_DATABASE;
            }
        }
        if (Is_terminating()) {
            SYNC_LOG(log, SYNC_LOG_ERROR) << "session is terminating while waiting for journal.";
            SYNC_LOG(log, SYNC_LOG_ERROR) << "Failed to get snapshot journal message";
            return SESSION_ERR_DATABASE;
        }
        Event_item* next = nullptr;
        if (in_queue_->Get_next(&next) == 0 && next) {
            // The peer's journal has to be the first item in the queue. An item of another kind,
            // or a replay item without a journal, is deleted and ends the exchange; it is not put
            // back or skipped.
            auto* replay = dynamic_cast<Half_final_commit_replay_update_item*>(next);
            if (!replay || !replay->journal) {
                SYNC_LOG(log, SYNC_LOG_ERROR) << "Failed to get peer file system snapshot journal";
                delete next;
                return SESSION_ERR_DATABASE;
            }
            if (!responder) {
                SYNC_LOG(log, SYNC_LOG_DEBUG) << "Having local snapshot journal sent to server";
                // The queue takes over the item only when Add returns 0; otherwise it is still
                // owned here and is deleted.
                auto* send = new Send_journal_update_item(&local_journal_);
                if (out_queue_->Add(send) != 0) delete send;
            }
            SYNC_LOG(log, SYNC_LOG_DEBUG) << "Applying peer's journal to local file system snapshot database";
            int loaded;
            {
                // The algorithm's handlers run under its lock; none runs yet,
                // but the scanner's and the Consumer's threads take it too.
                Scoped_mutex hold(algo_->Mutex());
                loaded = algo_->Load_snapshot_state(*replay->journal);
            }
            // The journal is reached through the item, so the item may go only after the load has
            // finished with it. The result was kept in a local for the test that follows.
            delete replay;
            if (loaded == 0) return 0;
            SYNC_LOG(log, SYNC_LOG_ERROR) << "Failed to reconcile file system snapshot database";
            return SESSION_ERR_DATABASE;
        }
        // The journal's arrival ends the step at once; the checks above run
        // at least once a step.
        if (journal_poll_sleep_)
            journal_poll_sleep_(kJournalPollMs);
        else
            in_queue_->Wait_for_item(std::chrono::milliseconds(kJournalPollMs));
        if (stop_requested_.load()) {
            SYNC_LOG(log, SYNC_LOG_ERROR) << "Failed to get snapshot journal message";
            return SESSION_ERR_DATABASE;
        }
        if (++empty_polls >= poll_limit) {
            SYNC_LOG(log, SYNC_LOG_ERROR) << "Timeout reading journal from peer (" << timeout_ms / 1000 << ")";
            return SESSION_ERR_DATABASE;
        }
    }
}

// Runs the tear-down once. What produces work goes first (scanner, monitor), then what handles it
// (Consumer, checksums, cool-off), then the transfers, and the snapshot last, because the
// scanner's and the Consumer's threads work with the algorithm until they end. A return of 0 may
// also mean that another call is still doing this, and the session may no longer exist afterwards.
int32_t Sync_session::Stop() {
    Sync_logger* log = logger_.get();
    SYNC_LOG(log, SYNC_LOG_NORMAL) << "Session stop";
    int32_t condition;
    {
        // Two stops at once (the peer endpoint's termination check and a
        // host's stop request): the test and the mark are one step, so only
        // the first runs the sequence below.
        std::lock_guard<std::recursive_mutex> hold(state_mutex_);
        if (starting_) {
            SYNC_LOG(log, SYNC_LOG_NORMAL) << "Stop called during startup - discarding";
            return SESSION_ERR_NOT_NOW;
        }
        const int64_t now = clock_micros_();
        // A repeated call does no work. It gets 0 while the first stop is younger than the limit
        // and SESSION_ERR_TIMEOUT from exactly the limit on, so a caller that keeps asking learns
        // that the stop is taking too long.
        if (stopped_) {
            if (now - stop_time_ >= kRepeatedStopTimeoutUsec) return SESSION_ERR_TIMEOUT;
            SYNC_LOG(log, SYNC_LOG_DEBUG) << "Stop called - already stopped, waiting for timeout";
            return 0;
        }
        stop_time_ = now;
        // Taken before any thread is stopped, since the condition may still change during the
        // tear-down. The error code further down depends on what the session was doing when the
        // stop came.
        condition = condition_.load();
        stopped_ = true;
        stop_requested_ = true;
    }

    if (scanner_running_ && scanner_) {
        SYNC_LOG(log, SYNC_LOG_DEBUG) << "Stopping Scanner";
        TV_IGNORE_RESULT(scanner_->Stop(),
                         "stopping on tear-down: a forced stop is in the log, and the caller ends either way");
    }
    Sync_monitor* monitor = instance_ ? instance_->Monitor() : nullptr;
    if (monitor_registered_ && monitor) {
        SYNC_LOG(log, SYNC_LOG_DEBUG) << "Notifying Sync_monitor of session stop";
        monitor->Unregister_client(this);
    }
    if (Thread_base* consumer = Consumer_thread()) {
        SYNC_LOG(log, SYNC_LOG_DEBUG) << "Stopping Consumer";
        TV_IGNORE_RESULT(consumer->Stop(),
                         "stopping on tear-down: a forced stop is in the log, and the caller ends either way");
    }
    if (cksum_) {
        SYNC_LOG(log, SYNC_LOG_DEBUG) << "Stopping locl checksum processor";
        TV_IGNORE_RESULT(cksum_->Stop(),
                         "stopping on tear-down: a forced stop is in the log, and the caller ends either way");
    }
    if (cool_off_) {
        SYNC_LOG(log, SYNC_LOG_DEBUG) << "Stopping cooloff manager";
        TV_IGNORE_RESULT(cool_off_->Stop(),
                         "stopping on tear-down: a forced stop is in the log, and the caller ends either way");
    }
    if (transfer_cache_) {
        SYNC_LOG(log, SYNC_LOG_DEBUG) << "Stopping per-session Transfer cache";
        TV_IGNORE_RESULT(transfer_cache_->Stop(),
                         "stopping on tear-down: a forced stop is in the log, and the caller ends either way");
    }
    // The counters are recorded while the snapshot is still open; after Close_snapshot it would be
    // too late.
    if (algo_ && algo_initialized_) {
        SYNC_LOG(log, SYNC_LOG_DEBUG) << "Stopping Sync_algo";
        if (algo_->Snap()) algo_->Snap()->Record_counters();
        algo_->Close_snapshot();
    }

    int32_t code;
    std::string text;
    {
        std::lock_guard<std::recursive_mutex> hold(state_mutex_);
        // A plain stopping code becomes SESSION_ERR_IDLE_STOPPED when the condition was 0 at the
        // time of the stop. Other errors, and a stop under another condition, keep their code.
        if (error_code_ == SESSION_ERR_SESSION_STOPPING && condition == 0) error_code_ = SESSION_ERR_IDLE_STOPPED;
        code = error_code_;
        text = error_text_;
    }
    // Has to come before the table's Delete, because the record is filled from the session's
    // members. A stop with code 0 queues no error event.
    if (code != 0) Report_session_event(SYNC_EVENT_SESSION_ERROR, code, text);
    SYNC_LOG(log, SYNC_LOG_NORMAL) << "Session stopped";

    // Read ahead of Delete so that the log shows the count as it stood when deletion was tried.
    // The line is written only if the session was not deleted, or if there is no table to delete
    // it from.
    const int32_t refs = Reference_count();
    Sessions* table = instance_ ? instance_->Session_table() : nullptr;
    // The table may free the session here: nothing of it is used after.
    if (!table || !table->Delete(this))
        SYNC_LOG(log, SYNC_LOG_NORMAL) << "Session not deleted (refcount was=" << refs << ")";
    return 0;
}

// Passes one value to three places: the member that Stop reads, the statistics and the snapshot.
// The last two are optional, so a call before the snapshot is opened still updates the member.
void Sync_session::Set_condition(int32_t condition) {
    if (Sync_log_wanted(SYNC_LOG_DEBUG)) {
        Sync_log_line line(logger_.get(), SYNC_LOG_DEBUG);
        line.Stream() << "Session condition: ";
        Print_session_condition(line.Stream(), condition);
    }
    condition_ = condition;
    if (stats_) stats_->Set_session_condition(this, condition);
    if (algo_ && algo_->Snap()) algo_->Snap()->Set_condition(condition);
}
