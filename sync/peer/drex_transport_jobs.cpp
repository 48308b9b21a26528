// The transfer channel's jobs: the transfer program's extra options, the
// launch of a transport's push and pull jobs, the wait for their sessions
// to start, their stop and removal, and the clean-up of the local cache.
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "drex_transport.h"
#include "sync_config.h"
#include "sync_file_helpers.h"
#include "sync_logger.h"
#include "sync_paths.h"
#include "sync_session_base.h"
#include "tvplatform/tv_err.h"
#include "tvplatform/tv_path.h"

namespace DM = Tavela::DrexManager;

namespace {

constexpr const char* kSubprocessMode = " --subprocess-mode ";
constexpr const char* kStopDrex = "DREX_transport::Stop_drex_sessions: ";
constexpr const char* kSnapshotPrefix = "snap.db";
constexpr size_t kCachePathMax = TV_PATH_MAX;

const char* Direction_word(int direction) { return direction == XFER_PULL ? "pull" : "push"; }

bool Active(int state) { return state == XFER_STATE_CONNECTING || state == XFER_STATE_RUNNING; }

std::string Wait_error_text(tv_err_t err) {
    char text[256] = {};
    tv_err_desc(err, text, sizeof text);
    return text;
}

// The remote command: the far side's transfer program reports to the peer
// engine's management port.
std::string Remote_command(uint16_t peer_port) {
    return " --no-mgmt-port-files -S \"tvcp --no-mgmt-port-files -M" + std::to_string(peer_port) + "\"";
}

std::string Preserve_options(bool atime, bool mtime, bool ctime) {
    std::string options;
    if (atime) options += " --preserve-access-time ";
    if (mtime) options += " --preserve-modification-time ";
    if (ctime) options += " --preserve-creation-time ";
    return options;
}

std::string Host_key_check(const std::string& fingerprint) {
    return fingerprint.empty() ? std::string() : " --check-sshfp=" + fingerprint;
}

}  // namespace

// ---------------------------------------------------------------------------
// Extra options

std::string DREX_transport::Extra_options(bool initiator, uint16_t peer_port, bool atime, bool mtime, bool ctime,
                                          const std::string& fingerprint) {
    std::string options = kSubprocessMode;
    if (!initiator) return options;
    return options + Remote_command(peer_port) + Preserve_options(atime, mtime, ctime) + Host_key_check(fingerprint);
}

void DREX_transport::Add_remote_command(uint16_t port) { extra_options_ += Remote_command(port); }

void DREX_transport::Add_preserve_options(bool atime, bool mtime, bool ctime) {
    extra_options_ += Preserve_options(atime, mtime, ctime);
}

void DREX_transport::Add_host_key_check(const std::string& fingerprint) {
    extra_options_ += Host_key_check(fingerprint);
}

// ---------------------------------------------------------------------------
// States

int DREX_transport::State(int direction) {
    std::lock_guard<std::mutex> lock(state_mutex_);
    return State_of(direction);
}

int DREX_transport::Request(int direction) {
    std::lock_guard<std::mutex> lock(state_mutex_);
    return Request_of(direction);
}

std::string DREX_transport::Job_id(int direction) {
    std::lock_guard<std::mutex> lock(state_mutex_);
    return Jid(direction);
}

// ---------------------------------------------------------------------------
// Start

int DREX_transport::Launch_session(int direction) {
    if (!options_.initiator) return 0;
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        const int state = State_of(direction);
        // It became active after the start was asked for, so its own
        // start or error event wakes the waiting start.
        if (state == XFER_STATE_CONNECTING || state == XFER_STATE_RUNNING) {
            SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG)
                << (state == XFER_STATE_CONNECTING ? "DREX session already connecting"
                                                   : "DREX session already running");
            return 0;
        }
    }
    // A persistent job: launched with no files, which are added while it
    // runs.
    DM::LocationImpl source = direction == XFER_PULL ? remote_ : local_;
    DM::LocationImpl destination = direction == XFER_PULL ? local_ : remote_;
    DM::XferParams params = job_template_;
    params.persistent = true;
    DM::JobRequest request{&source, &destination, &params};
    std::string jid;
    try {
        if (!drex_) throw DM::Exception("no transfer manager");
        char* id = drex_->ExtendedLaunchJob(&request, nullptr, extra_options_.c_str());
        jid = id ? id : "";
        free(id);
    } catch (const DM::Exception& e) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
            << "Failed to start transfer session: " << Direction_word(direction) << " (" << e.message << ")";
        return XFER_ERR_LAUNCH;
    } catch (...) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
            << "Failed to start transfer session: " << Direction_word(direction) << " (internal exception)";
        return XFER_ERR_LAUNCH;
    }
    SYNC_LOG(logger_.get(), SYNC_LOG_NORMAL)
        << "Launched drex session direction: " << direction << " jobid: " << jid << " cookie: " << cookie_;
    std::lock_guard<std::mutex> lock(state_mutex_);
    Jid(direction) = jid;
    return 0;
}

int DREX_transport::Launch_sessions() {
    // Each wanted direction wakes the wait exactly once: by a start or an
    // error event after its start was asked for (the events post only
    // then), or here, for a session that is already running or, on the
    // responder, whose far end already failed. A session still connecting
    // is counted by its own coming event. The requests are set and the
    // states read under one lock with the events, and wake-ups left from an
    // earlier start are dropped first, so no outcome counts twice.
    int wanted = 0;
    int already = 0;
    launched_ = false;
    std::vector<int> to_launch;
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        while (tv_sem_ntrywait(&start_sem_, 1, 0) == TV_OK) {
        }
        for (int direction : {XFER_PUSH, XFER_PULL}) {
            if (!(direction == XFER_PULL ? options_.pull_enabled : options_.push_enabled)) continue;
            ++wanted;
            Request_of(direction) = XFER_REQUEST_START;
            const int state = State_of(direction);
            if (Active(state)) {
                SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG)
                    << "drex " << Direction_word(direction) << " session is already active";
                if (state == XFER_STATE_RUNNING) ++already;
                continue;
            }
            // The initiator launches a new job in place of a failed one; the
            // responder launches nothing, so its far end's failure stands.
            if (state == XFER_STATE_ERROR && !options_.initiator) {
                ++already;
                continue;
            }
            to_launch.push_back(direction);
        }
    }
    for (int direction : to_launch) {
        const int rc = Launch_session(direction);
        if (rc != 0) {
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
                << "Failed to start drex " << Direction_word(direction) << " session";
            Stop_drex_sessions();
            return rc;
        }
    }
    awaited_starts_ = wanted - already;
    launched_ = true;
    return 0;
}

int DREX_transport::Start_sessions() {
    if (!launched_) {
        const int rc = Launch_sessions();
        if (rc != 0) return rc;
    }
    launched_ = false;
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Waiting for drex sessions to start";
    const long timeout =
        start_timeout_ms_ >= 0 ? start_timeout_ms_ : Sync_settings::Get().transfer_connection_timeout_ms;
    const tv_err_t err = tv_sem_ntrywait(&start_sem_, awaited_starts_, timeout + XFER_START_GRACE_MS);
    std::string failure;
    if (err != TV_OK) {
        failure = Wait_error_text(err);
    } else {
        // A session error releases the wait as well: a job that failed to
        // start is not a started session.
        std::lock_guard<std::mutex> lock(state_mutex_);
        if ((options_.push_enabled && push_state_ == XFER_STATE_ERROR) ||
            (options_.pull_enabled && pull_state_ == XFER_STATE_ERROR))
            failure = "a transfer session failed";
    }
    if (!failure.empty()) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Failed to start drex sessions: " << failure;
        Stop_drex_sessions();
        return XFER_ERR_START_TIMEOUT;
    }
    SYNC_LOG(logger_.get(), SYNC_LOG_NORMAL) << "DREX sessions started";
    return 0;
}

// ---------------------------------------------------------------------------
// Stop

int DREX_transport::Stop_job(int direction) {
    if (!options_.initiator) return 0;
    SYNC_LOG(logger_.get(), SYNC_LOG_NORMAL) << "Stopping drex session dir: " << direction;
    std::string jid;
    bool active = false;
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        active = Active(State_of(direction));
        jid = Jid(direction);
    }
    if (!active) {
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Job is not active: " << direction;
        TV_IGNORE_RESULT(tv_sem_post(&stop_sem_), "waking waiters on a live object cannot fail");
        return 0;
    }
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Stopping job: " << direction;
    try {
        if (!drex_) throw DM::Exception("no transfer manager");
        drex_->StopJob(jid.c_str());
    } catch (const DM::Exception& e) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
            << "Failed to cancel transfer job: " << Direction_word(direction) << " (" << e.message << ")";
        TV_IGNORE_RESULT(tv_sem_post(&stop_sem_), "waking waiters on a live object cannot fail");
        return XFER_ERR_STOP_JOB;
    } catch (...) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
            << "Failed to cancel transfer job: " << Direction_word(direction) << " (internal exception)";
        TV_IGNORE_RESULT(tv_sem_post(&stop_sem_), "waking waiters on a live object cannot fail");
        return XFER_ERR_STOP_JOB;
    }
    return 0;
}

int DREX_transport::Stop_drex_sessions() {
    bool active[3] = {false, false, false};
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        for (int direction : {XFER_PUSH, XFER_PULL}) {
            active[direction] = Active(State_of(direction));
            if (active[direction]) Request_of(direction) = XFER_REQUEST_STOP;
        }
    }
    int stopping = 0;
    for (int direction : {XFER_PUSH, XFER_PULL}) {
        if (!active[direction]) continue;
        ++stopping;
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG)
            << kStopDrex << "Stopping " << Direction_word(direction) << " job " << Job_id(direction);
        TV_IGNORE_RESULT(Stop_job(direction),
                         "a job that cannot be stopped is logged and counted as stopped by Stop_job itself");
    }
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Waiting for drex sessions to stop";
    const tv_err_t err = tv_sem_ntrywait(&stop_sem_, stopping, XFER_STOP_WAIT_MS);
    if (err != TV_OK)
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Failed to stop drex sessions cleanly: " << Wait_error_text(err);
    else
        SYNC_LOG(logger_.get(), SYNC_LOG_NORMAL) << "DREX sessions stopped";

    int removed = 0;
    for (int direction : {XFER_PUSH, XFER_PULL}) {
        const std::string jid = Job_id(direction);
        if (jid.empty()) continue;
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG)
            << kStopDrex << "Removing " << Direction_word(direction) << " job " << jid;
        try {
            if (!drex_) throw DM::Exception("no transfer manager");
            drex_->RemoveJob(jid.c_str());
        } catch (const DM::Exception& e) {
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
                << kStopDrex << "Failed to remove transfer job: " << Direction_word(direction) << " (" << e.message
                << ")";
            continue;
        } catch (...) {
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
                << kStopDrex << "Failed to remove transfer job: " << Direction_word(direction)
                << " (internal exception)";
            continue;
        }
        ++removed;
        std::lock_guard<std::mutex> lock(state_mutex_);
        // A later session of the direction may have named its job already.
        if (Jid(direction) == jid) Jid(direction).clear();
    }
    if (removed > 0) SYNC_LOG(logger_.get(), SYNC_LOG_NORMAL) << "Removed " << removed << " DREX sessions";
    return 0;
}

// ---------------------------------------------------------------------------
// The local cache

int DREX_transport::Clean_cache_dir() {
    if (!local_cache_) return 0;
    // An empty folder is the root itself: never emptied.
    if (local_cache_dir_.empty()) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Refusing to clean the root folder as the local cache";
        return XFER_ERR_CACHE_LIST;
    }
    DIR* dir = opendir(local_cache_dir_.c_str());
    if (!dir) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Unable to open local cache " << local_cache_dir_;
        return XFER_ERR_CACHE_LIST;
    }
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        // The snapshot database and its journals live in the same folder.
        if (name.compare(0, std::string(kSnapshotPrefix).size(), kSnapshotPrefix) == 0) continue;
        // So do the synced folder's marks: without them the next start
        // could not tell the folder from another one.
        if (name == SYNC_ROOT_MARK_FILE || name == SYNC_FOLDER_MARK_FILE) continue;
        const std::string path = local_cache_dir_ + "/" + name;
        if (path.size() > kCachePathMax) continue;
        if (unlink(path.c_str()) != 0)
            SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Unable to delete cache entry " << path;
    }
    closedir(dir);
    return 0;
}

// ---------------------------------------------------------------------------
// DREX_transport_manager: start and stop

int DREX_transport_manager::Launch(bool initiator, uint16_t peer_port, bool atime, bool mtime, bool ctime,
                                   const std::string& fingerprint) {
    std::lock_guard<std::mutex> lock(transports_mutex_);
    for (DREX_transport* transport : transports_) {
        if (initiator) Add_options(*transport, peer_port, atime, mtime, ctime, fingerprint);
        const int rc = transport->Launch_sessions();
        if (rc != 0) {
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
                << "Launch(): Failed to launch transport session " << transport->Index() << ".";
            return rc;
        }
    }
    launched_ = true;
    return 0;
}

void DREX_transport_manager::Add_options(DREX_transport& transport, uint16_t peer_port, bool atime, bool mtime,
                                         bool ctime, const std::string& fingerprint) {
    transport.Add_remote_command(peer_port);
    transport.Add_preserve_options(atime, mtime, ctime);
    transport.Add_host_key_check(fingerprint);
}

int DREX_transport_manager::Start(bool initiator, uint16_t peer_port, bool atime, bool mtime, bool ctime,
                                  const std::string& fingerprint) {
    std::lock_guard<std::mutex> lock(transports_mutex_);
    // Launched already: the options went with the launch.
    const bool launched = launched_;
    launched_ = false;
    for (DREX_transport* transport : transports_) {
        if (initiator && !launched) Add_options(*transport, peer_port, atime, mtime, ctime, fingerprint);
        TV_IGNORE_RESULT(transport->Clean_cache_dir(), "stale cache files are swept again at the next start");
        const int rc = transport->Start_sessions();
        if (rc != 0) {
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
                << "Start(): Failed to start transport session " << transport->Index() << ".";
            return rc;
        }
    }
    return 0;
}

int DREX_transport_manager::Start() {
    Sync_session_base* session = params_->session;
    auto flag = [session](const char* key) { return session && session->Get_param(key) == "1"; };
    return Start(params_->options.initiator, params_->peer_mgmt_port, flag("preserve_access_time"),
                 flag("preserve_modification_time"), flag("preserve_creation_time"),
                 session ? session->Get_param("hostkeyfp") : std::string());
}

int DREX_transport_manager::Stop() {
    std::lock_guard<std::mutex> lock(transports_mutex_);
    for (DREX_transport* transport : transports_) {
        transport->Set_stopping();
        transport->Stop_drex_sessions();
        TV_IGNORE_RESULT(transport->Clean_cache_dir(), "stale cache files are swept again at the next start");
    }
    return 0;
}
