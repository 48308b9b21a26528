/*
 * Runs one sync instance from start to tear-down. Start reads the instance parameters and the
 * configuration, then Start_components builds the reporting, transfer, session and endpoint parts
 * in the order they depend on each other. Start_sync turns a second init text into checked session
 * parameters, hands them to the session table and starts the session; responder sessions enter
 * through the Sync_session_base calls near the end. A session pointer is used only while a
 * reference is held, and that reference is given back through the table's Release. Failures reach
 * the caller's buffer, the log and the reporter's queue, and Stop ends the sessions before the
 * parts they report into.
 */
#include "sync_instance.h"

#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>
#include <vector>

#include "connection.h"
#include "file_event_log.h"
#include "raza.h"
#include "raza_storage_layer.h"
#include "sync_config.h"
#include "sync_drex_mgr.h"
#include "sync_kv_store.h"
#include "sync_monitor.h"
#include "sync_monitor_factory.h"
#include "sync_paths.h"
#include "sync_reporter.h"
#include "sync_rpc.h"
#include "sync_session.h"
#include "sync_sessions.h"
#include "sync_stats.h"
#include "thread_pool.h"
#include "tv_uac.h"
#include "tv_uac_options.h"
#include "tvplatform/tv_err.h"
#include "tvplatform/tv_feed.h"
#include "tvplatform/tv_log.h"
#include "tvplatform/tv_path.h"
#include "tvplatform/tv_str.h"
#include "tvplatform/tv_sysinfo.h"
#include "tvplatform/tv_user.h"

// Both values belong to the process, not to one instance: a start whose parameters carry cool-off
// values changes them for every instance. They are atomic so that other threads can read them
// without a lock.
std::atomic<int32_t> Sync_cooloff_default{SYNC_COOLOFF_DEFAULT_START};
std::atomic<int32_t> Sync_cooloff_max{SYNC_COOLOFF_MAX_START};

namespace {

// Room for the host and user names the runtime reports.
constexpr size_t NAME_BUFFER = 520;
constexpr size_t USER_CONTEXT_BUFFER = 512;
// Octal for rwx to the owner and r-x to group and others. Check_local_dir passes it through the
// configuration's Effective_mode before a directory is made with it.
constexpr uint32_t LOCAL_DIR_MODE = 0755;

// One record serves the whole process, so a later error from any session replaces an earlier one.
// The mutex keeps code and text in step while they are written; a caller that reads them with two
// calls may see two different errors.
struct Last_error_record {
    std::mutex mutex;
    int32_t code = 0;
    std::string text;
};

// The language runs a local static's initialiser once even when several threads arrive together,
// so no caller meets a half-built record.
Last_error_record& Last_error() {
    // Never destroyed: sessions may still report while the program exits.
    static Last_error_record* record = new Last_error_record;
    return *record;
}

// Leading decimal digits of text (0 when there are none), as the cool-off
// values are read.
int32_t Leading_number(const std::string& text) { return static_cast<int32_t>(std::atoi(text.c_str())); }

// The description is copied into the returned string, so it stays valid after the local buffer is
// gone.
std::string System_text(int32_t code) {
    char text[256];
    return tv_err_desc(code, text, sizeof text);
}

// The format must hold exactly one int conversion: "Failed to start monitor (error %d)" with 12
// gives "Failed to start monitor (error 12)". Longer results are cut to the local buffer.
std::string Formatted(const char* format, int32_t code) {
    char text[256];
    tv_snprintf(text, sizeof text, format, code);
    return text;
}

}  // namespace

// With size 8 and the text "Failed to start", room is 7, so the buffer gets "Failed " and one zero
// byte. With "abc" it gets three characters and five zero bytes.
void Sync_copy_error_text(char* buffer, int32_t size, const std::string& text) {
    // A caller that wants no text may pass null or a size of zero. The test also keeps size - 1
    // from wrapping to a huge value in the cast below.
    if (!buffer || size <= 0) return;
    // The host reads the buffer as a C string: the text is cut so that the
    // last byte stays a terminator.
    const size_t room = static_cast<size_t>(size) - 1;
    const size_t n = text.size() < room ? text.size() : room;
    memcpy(buffer, text.data(), n);
    // n is at most size - 1, so at least one byte is zeroed here, and nothing of an earlier
    // message stays behind the new one.
    memset(buffer + n, 0, static_cast<size_t>(size) - n);
}

void Sync_last_error::Set(int32_t code, const std::string& text) {
    Last_error_record& record = Last_error();
    std::lock_guard<std::mutex> lock(record.mutex);
    record.code = code;
    record.text = text;
}

// Returns a copy made under the lock; a reference would let the caller read the string while
// another thread is in Set.
std::string Sync_last_error::Text() {
    Last_error_record& record = Last_error();
    std::lock_guard<std::mutex> lock(record.mutex);
    return record.text;
}

int32_t Sync_last_error::Code() {
    Last_error_record& record = Last_error();
    std::lock_guard<std::mutex> lock(record.mutex);
    return record.code;
}

// Leaves the text empty, which Start_session takes to mean that there is no message to pass on.
void Sync_last_error::Clear() { Set(0, std::string()); }

// A null argument gives TV_EINVAL, so Check_local_dir can pass the pointer of an absent storage
// and handle it like any other stat failure. The result is written only on success.
int32_t Sync_raza_stat(raza_ctx* storage, const char* path, Sync_raza_stat_result* result, int flags) {
    if (!storage || !path || !result) return TV_EINVAL;
    tv_stat st{};
    const tv_err_t rc = raza_file_stat(storage, path, &st, flags, 0);
    if (rc != 0) return rc;
    result->size = st.size;
    // Only directories get a kind of their own; regular files and everything else share 0.
    result->kind = st.type == TV_FILE_TYPE_DIR ? SYNC_RAZA_KIND_DIR : 0;
    return 0;
}

// The gate starts closed at zero. Its address later goes to the stats collector, the reporter and
// the transfer manager, and Release_start_gate posts to it.
Sync_instance::Sync_instance() : logger_(new Sync_logger("Sync_instance")), start_time_(Now_msec()) {
    TV_IGNORE_RESULT(tv_sem_init(&start_gate_, 0),
                     "initialises without failure on this platform for a process-local object");
}

// The components go first because three of them were given the gate's address; destroying the
// semaphore earlier would leave them with a dead object.
Sync_instance::~Sync_instance() {
    Destroy_components();
    client_channel_ = nullptr;
    TV_IGNORE_RESULT(tv_sem_destroy(&start_gate_), "tear-down: nothing is left to do if it fails");
    SYNC_LOG(logger_.get(), SYNC_LOG_NORMAL) << "Sync stopped.";
}

// Fits any stage of a start, and also the time after Stop, because resetting an empty pointer does
// nothing. The sessions go before the reporter since their destruction can still queue closing
// reports, and the configuration goes last.
void Sync_instance::Destroy_components() {
    // After a start that failed late the endpoint's thread runs and walks
    // the session table on every pass: it ends before the table goes.
    if (rpc_) {
        rpc_->Shutdown();
        TV_IGNORE_RESULT(rpc_->Stop(),
                         "stopping on tear-down: a forced stop is in the log, and the caller ends either way");
    }
    sessions_.reset();
    monitor_.reset();
    rpc_.reset();
    transfer_manager_.reset();
    stats_.reset();
    reporter_.reset();
    config_.reset();
}

// Zero until Notify_session_error records an error. The first one stays, so later failures do not
// hide the cause. The lock is needed because sessions may report from other threads.
int32_t Sync_instance::Startup_error() const {
    std::lock_guard<std::mutex> lock(error_mutex_);
    return startup_error_;
}

// Returns a shared owner, so the storage stays alive for as long as the caller keeps the result.
// It is empty before Start has built a configuration.
std::shared_ptr<raza_ctx> Sync_instance::Local_storage() const {
    return config_ ? config_->Provider() : std::shared_ptr<raza_ctx>();
}

std::string Sync_instance::Startup_error_text() const {
    std::lock_guard<std::mutex> lock(error_mutex_);
    return startup_error_text_;
}

// The parameters must parse before anything else is built, since they choose between server and
// client mode and so the form of the configuration. The result is 0 or the code of the first step
// that failed, with a text in error_buffer where that step supplies one.
int32_t Sync_instance::Start(const char* program_path, tv_feed* client_channel, const char* init_text,
                             int32_t init_length, char* error_buffer, int32_t error_buffer_size) {
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Sync instance start";
    client_channel_ = client_channel;
    if (!params_.Parse_init_string(init_text, init_length, true)) {
        Sync_copy_error_text(error_buffer, error_buffer_size, params_.error_text);
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Error initializing sync params from arguments";
        return SYNC_INSTANCE_ERR_GENERIC;
    }
    // Only the exact text "1" selects server mode; an empty value or "true" leaves the instance a
    // client.
    server_mode_ = params_.servermode == "1";

    char name[NAME_BUFFER];
    // A failed host lookup falls back to "localhost", while a failed user lookup leaves user_name_
    // as it was. Neither ends the start. The buffer can serve both because each result is copied
    // into a string first.
    host_name_ = tv_hostname(name, sizeof name) == 0 ? name : "localhost";
    if (tv_get_user_name(name, sizeof name) == 0) user_name_ = name;

    // A plain client gives the configuration null pointers where a server, or a client with
    // apply_local_docroot set to "1", gives an empty string and the process's user.
    if (!server_mode_ && params_.apply_local_docroot != "1") {
        config_ = std::make_unique<Sync_config>(program_path, nullptr, nullptr, false, Raza_storage_layer());
    } else {
        char user[USER_CONTEXT_BUFFER] = "";
        if (tv_get_user_name(user, sizeof user) != 0) {
            // Saved at once, because the logging that follows may itself change errno.
            const int32_t err = errno;
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Cannot determine user context, " << System_text(err);
            // The failed call may have left part of a name in the buffer. Emptying it gives the
            // configuration an empty user, and the start goes on.
            user[0] = '\0';
        }
        config_ = std::make_unique<Sync_config>(program_path, "", user, server_mode_, Raza_storage_layer());
    }
    return Start_components(program_path, error_buffer, error_buffer_size);
}

// A failing step returns at once and leaves the parts built so far in place; Destroy_components
// takes them down from the destructor. Whoever adds a step must therefore keep that function able
// to cope with its part being present or absent.
int32_t Sync_instance::Start_components(const char* program_path, char* error_buffer, int32_t error_buffer_size) {
    (void)program_path;
    stats_ = std::make_unique<Sync_stats>(nullptr, &start_gate_);
    reporter_ = std::make_unique<Sync_reporter>(stats_.get(), start_time_, &start_gate_);
    // The two need each other: the reporter gets the collector in its constructor, and the
    // collector can learn of the reporter only afterwards. Both keep plain pointers, so this has
    // to happen before either is started.
    stats_->Set_reporter(reporter_.get());

    config_error_ = config_->Init(params_, config_text_);
    // A configuration error ends the start of a client. A server keeps the code and text in its
    // members and carries on.
    if (config_error_ != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Failed to initialize config, err=" << config_error_;
        config_error_text_ = config_text_;
        if (!server_mode_) {
            Sync_copy_error_text(error_buffer, error_buffer_size, config_text_);
            Count_failed_setup();
            return config_error_;
        }
    }
    const std::string& event_log = Sync_settings::Get().file_event_log_path;
    // An event log that does not open is no reason to fail the start. The flag records the outcome
    // so that Stop closes only a log that was opened.
    if (!event_log.empty()) file_event_log_open_ = Open_file_event_log(logger_.get(), event_log.c_str()) == 0;

    // An empty parameter keeps the current value, but one without leading digits sets 0: "30s"
    // gives 30 and "abc" gives 0.
    if (!params_.cooloff.empty()) Sync_cooloff_default = Leading_number(params_.cooloff);
    if (!params_.cooloff_max.empty()) Sync_cooloff_max = Leading_number(params_.cooloff_max);
    // Folds the debug level into two steps: 2 and above give 2, and everything else, including an
    // empty parameter read as 0, gives 1.
    report_level_ = Leading_number(params_.dbglevel) >= 2 ? 2 : 1;

    const std::string tvcp_dir = params_.tvcp_dir.empty() ? config_->Bin_dir() : params_.tvcp_dir;
    transfer_manager_ = std::make_unique<Sync_drex_mgr>(tvcp_dir, config_->Sync_port_dir(),
                                                        Leading_number(params_.dbglevel), &start_gate_);
    SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "Starting Sync Drex Manager..";
    transfer_manager_->Start();

    // Only a plain docroot gets a monitor. Otherwise monitor_ stays empty, and Uses_watch_daemon
    // answers false.
    if (config_->Plain_docroot()) {
        const int32_t rc = Create_monitor();
        if (rc != 0) {
            Sync_copy_error_text(error_buffer, error_buffer_size, Formatted("Failed to start monitor (error %d)", rc));
            Count_failed_setup();
            return rc;
        }
    }

    // The table has to exist before the endpoint starts, because the endpoint's thread walks it on
    // every pass.
    sessions_ = std::make_unique<Sessions>(this);
    rpc_ = std::make_unique<Sync_rpc>(this);
    if (server_mode_) {
        const int32_t served = Start_server(error_buffer, error_buffer_size);
        if (served != 0) return served;
    }
    SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "Starting Sync Rpc server ..";
    int32_t rc = rpc_->Start();
    if (rc != 0) {
        Sync_copy_error_text(error_buffer, error_buffer_size, Formatted("Failed to start rpc server (error %d)", rc));
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Failed to start Rpc server" << rc;
        Count_failed_setup();
        return rc;
    }

    SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "Starting Stats collector...";
    rc = stats_->Start();
    if (rc != 0) {
        Sync_copy_error_text(error_buffer, error_buffer_size,
                             Formatted("Failed to start stats collector (error %d)", rc));
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Failed to start Stats collector, " << rc;
        Count_failed_setup();
        return rc;
    }
    SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "Starting Stats Reporter...";
    rc = reporter_->Start();
    if (rc != 0) {
        Sync_copy_error_text(error_buffer, error_buffer_size,
                             Formatted("Failed to start stats reporter (error %d)", rc));
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Failed to start Stats reporter, " << rc;
        Count_failed_setup();
        return rc;
    }
    {
        // The endpoint is already running, so a session may have failed while the other parts came
        // up. Code and text are copied and the lock is dropped before any logging or reporting.
        // The caller gets the fixed startup code, with the session's own code in the message.
        std::unique_lock<std::mutex> lock(error_mutex_);
        if (startup_error_ != 0) {
            const int32_t code = startup_error_;
            const std::string text = startup_error_text_;
            lock.unlock();
            Sync_copy_error_text(error_buffer, error_buffer_size,
                                 Formatted("Failed during instance startup (error %d)", code));
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Error during instance startup " << text;
            Count_failed_setup();
            return SYNC_INSTANCE_ERR_STARTUP;
        }
    }
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Started all instance components";
    // Gives "mode=server version=1" or "mode=client version=1". It is queued only once every part
    // has started, so a listener can take it as the end of a successful start.
    const std::string ready = std::string("mode=") + (server_mode_ ? "server" : "client") + " version=1";
    reporter_->Queue_report(SYNC_EVENT_INSTANCE_READY, new Report_data(ready.c_str()));
    return 0;
}

int32_t Sync_instance::Start_server(char* error_buffer, int32_t error_buffer_size) {
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Connecting to client ..";
    const int32_t rc = rpc_->Start_server();
    if (rc == 0) return 0;
    // The channel matters here only for the wording: with one the server was reaching a client
    // over it, without one it was opening a listener on serverport.
    if (client_channel_) {
        Sync_copy_error_text(error_buffer, error_buffer_size, Formatted("Failed connecting to client (error %d)", rc));
        // The feed names no channel of its own: it is the standard streams.
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Failed connecting to client, " << rc << ", stdin/stdout";
    } else {
        Sync_copy_error_text(error_buffer, error_buffer_size, Formatted("Cannot open listener socket (error %d)", rc));
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Cannot open listener socket " << params_.serverport << ", " << rc;
    }
    return rc;
}

// A client takes its monitor from the watchd parameter, even an empty one. A server looks in the
// user's options and falls back to the default monitor. The result is read from rc, not from the
// returned pointer.
int32_t Sync_instance::Create_monitor() {
    int32_t rc = 0;
    std::string text;
    if (server_mode_) {
        const char* spec = nullptr;
        tv_uac_object* options = reinterpret_cast<tv_uac_object*>(config_->User_options());
        // The tests run from left to right, so absent options are never looked into. Absent
        // options, a failed lookup and a null value all lead to the default monitor.
        if (options && tv_uac_object_get_string(options, "mirra_watchd", &spec) == 0 && spec)
            monitor_ = New_change_monitor(spec, &rc, &text);
        else
            monitor_ = New_windows_monitor(&rc);
    } else {
        monitor_ = New_change_monitor(params_.watchd, &rc, &text);
    }
    if (rc != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
            << "Failed to start monitor, " << rc << (text.empty() ? "" : ": ") << text;
    }
    return rc;
}

// On success session_out gets a handle that carries no reference of its own, since the one held
// here is released before returning. The caller may only hand it back, as to Stop_sync, which
// checks it against the table. On failure it stays null.
int32_t Sync_instance::Start_sync(void** session_out, tv_feed* peer_channel, const char* init_text, int32_t init_length,
                                  const char* transfer_password, char* error_buffer, int32_t error_buffer_size) {
    if (session_out) *session_out = nullptr;
    auto params = std::make_unique<Sync_session_params>(Sync_settings::Get().global_filter_rules);
    if (!params->Parse_init_string(init_text, init_length, false)) {
        Sync_copy_error_text(error_buffer, error_buffer_size, params->error_text);
        Report_instance_error(params->error_text);
        return SYNC_INSTANCE_ERR_GENERIC;
    }
    // The record is moved into the table below, but its name is still needed to report a session
    // that could not be added.
    const std::string pair_name = params->name;
    int32_t rc =
        Prepare_session_params(*params, peer_channel, transfer_password, pair_name, error_buffer, error_buffer_size);
    if (rc != 0) return rc;
    // Printing the whole parameter set takes work, so the text is built only when the trace level
    // will show it.
    if (Sync_log_wanted(SYNC_LOG_TRACE)) {
        std::ostringstream shown;
        Print_session_params(shown, *params);
        SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "Start_sync() called with " << shown.str();
    }
    // The table takes the record from here on.
    Sync_session* session = nullptr;
    std::string error_text;
    rc = sessions_ ? sessions_->Add_initiator_session(std::move(params), &session, peer_channel, error_text)
                   : SYNC_INSTANCE_ERR_GENERIC;
    // Success without a session counts as a failure too, and then needs a code, because returning
    // 0 would tell the caller that a session is running.
    if (rc != 0 || !session) {
        if (rc == 0) rc = SYNC_INSTANCE_ERR_GENERIC;
        const std::string text = error_text.empty() ? "failed to add initiator session" : error_text;
        Sync_copy_error_text(error_buffer, error_buffer_size, text);
        Report_startup_error(pair_name, rc, text);
        return rc;
    }
    // Keeps the session alive through its start: a session that fails or ends early gives up the
    // table's reference, and Start_session still reads it after that.
    session->Add_reference();
    const std::string direction = session->Get_params() ? session->Get_params()->direction : std::string();
    // A scanner runs when this side sends changes. Case does not matter, so "PUSH" counts; "pull"
    // or an empty direction starts without one.
    const bool with_scanner = strcasecmp(direction.c_str(), "push") == 0 || strcasecmp(direction.c_str(), "bidi") == 0;
    rc = Start_session(session, with_scanner, error_buffer, error_buffer_size);
    if (rc == 0 && session_out) *session_out = session;
    sessions_->Release(session);
    return rc;
}

// The caller must hold a reference. After a failed start the session is marked as ended by force
// and its connection is closed, and the method waits for the session to let go before it returns
// the start's code.
int32_t Sync_instance::Start_session(Sync_session* session, bool with_scanner, char* error_buffer,
                                     int32_t error_buffer_size) {
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << (with_scanner ? "Starting with scanner" : "Starting with no scanner");
    const int32_t rc = session->Start(with_scanner, rpc_.get());
    if (rc == 0) return 0;
    SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Failed to start sync session err: " << rc;
    session->Mark_local_term(rc, "Failed to start session", true);
    const std::string last = Sync_last_error::Text();
    // The text comes from the process-wide record, where the start may have left more detail than
    // its code gives. With no such text the caller's buffer stays as it was.
    if (!last.empty()) Sync_copy_error_text(error_buffer, error_buffer_size, last);
    if (Connection* connection = session->Peer_connection()) connection->Close();
    Wait_for_release(session);
    return rc;
}

// Expects exactly one reference to be the caller's own. A count of 2 then means that the table or
// another holder still has the session, and the loop polls until it drops to 1. With a further
// reference held by the caller it would run into the timeout.
void Sync_instance::Wait_for_release(Sync_session* session) {
    static const char* const op = "Sync_instance::Start_sync";
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << op << ": Waiting for end of session " << session->Session_text();
    const auto start = std::chrono::steady_clock::now();
    // The session's own stop gives the table's reference back; only ours
    // is left then.
    while (session->Reference_count() > 1) {
        // The steady clock keeps a change of the system time from shortening or stretching the
        // wait. The limit is tested once per poll, so the wait can exceed it by about one poll
        // interval.
        if (std::chrono::steady_clock::now() - start > waits_.start_fail_wait) {
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
                << op << ": Abandoning wait for end of session " << session->Session_text();
            return;
        }
        std::this_thread::sleep_for(waits_.start_fail_poll);
    }
}

// Completes the parameters in place, and the order counts: the local path is settled first,
// storage adjustments come before Validate so that it judges the final settings, and the directory
// is looked at only after those checks because that step may create it. After a failure the record
// is partly changed and has to be dropped.
int32_t Sync_instance::Prepare_session_params(Sync_session_params& params, tv_feed* peer_channel,
                                              const char* transfer_password, const std::string& pair_name,
                                              char* error_buffer, int32_t error_buffer_size) {
    if (!server_mode_) {
        if (params_.apply_local_docroot == "1") {
            std::string local;
            // A path the docroot cannot hold is refused: taken as empty it
            // would name the process's working folder.
            if (config_->Wire_path_to_local(params.localdir_given, local) != 0 || local.empty()) {
                const std::string text = "invalid local directory: " + params.localdir_given + ", outside the docroot";
                Sync_copy_error_text(error_buffer, error_buffer_size, text);
                Report_startup_error(pair_name, SYNC_INSTANCE_ERR_CREATE_DIR, text);
                return SYNC_INSTANCE_ERR_CREATE_DIR;
            }
            // An absolute result of the docroot mapping is kept as it is; only a relative one goes
            // through Canonical_path.
            params.localdir = tv_path_is_relative(local.c_str()) ? Canonical_path(local) : local;
            params.config_user_set = 1;
            params.config_user = config_->User();
        } else {
            params.localdir = Canonical_path(params.localdir);
        }
        std::string wire;
        // Maps the settled path back to its wire form, so localdir_given matches localdir in both
        // branches above. A path without a wire form becomes "/".
        if (config_->Local_path_to_wire(params.localdir, wire) != 0) wire.clear();
        params.localdir_given = wire.empty() ? "/" : wire;
    }

    if (config_->Plain_docroot()) {
        params.local_fs_storage = "1";
    } else {
        params.local_fs_storage = "0";
        if (!params.Adjust_for_storage()) {
            const std::string text = "Unable to adjust options";
            Sync_copy_error_text(error_buffer, error_buffer_size, text);
            Report_startup_error(pair_name, SYNC_INSTANCE_ERR_GENERIC, text);
            return SYNC_INSTANCE_ERR_GENERIC;
        }
    }
    params.watchd_scan_period = config_->Watchd_scan_period();
    if (!params.Validate()) {
        Sync_copy_error_text(error_buffer, error_buffer_size, params.error_text);
        Report_instance_error(params.error_text);
        return SYNC_INSTANCE_ERR_GENERIC;
    }
    if (!params_.watchd.empty()) {
        std::string conflict;
        // The daemon cannot be combined with these two options. 2147483647 is the only first scan
        // interval that passes; 60, for example, is refused. With both options set, only the scan
        // interval is named.
        if (params.scan_interval_value[0] != 2147483647)
            conflict = "--scan-interval conflicts with --watchd";
        else if (!params.exclude_dirs_older_than.empty())
            conflict = "--exclude-dirs-older-than conflicts with --watchd";
        if (!conflict.empty()) {
            Sync_copy_error_text(error_buffer, error_buffer_size, conflict);
            Report_instance_error(conflict);
            return SYNC_INSTANCE_ERR_GENERIC;
        }
    }
    // A password in the session's own parameters wins. The separate argument only fills a gap, and
    // an empty string counts as no password.
    if (params.pass.empty() && transfer_password && transfer_password[0]) params.pass = transfer_password;

    // Log files inside the synced directory would themselves be changes to sync, so the instance's
    // log directory is refused there before the session takes it over.
    if (Is_path_within(params.localdir, params_.altlogdir)) {
        const std::string text = "Log dir cannot be under " + params.localdir;
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << text;
        Sync_copy_error_text(error_buffer, error_buffer_size, text);
        Report_instance_error(text +
                              " (exiting but additional messages may be logged into specified log directory. Please "
                              "remove log files there.) ");
        return SYNC_INSTANCE_ERR_GENERIC;
    }
    params.altlogdir = params_.altlogdir;

    int32_t rc = Check_local_dir(params, pair_name, error_buffer, error_buffer_size);
    if (rc != 0) return rc;

    if (params.host_ip.empty()) {
        // With a proxy the address has to come with the parameters; it is not read from the
        // channel.
        if (!params.proxy_uri.empty()) {
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Host ip parameter missing.";
            Report_startup_error(pair_name, SYNC_INSTANCE_ERR_GENERIC, "missing remote host ip parameter");
            return SYNC_INSTANCE_ERR_GENERIC;
        }
        std::string address;
        // A missing channel is turned into TV_EINVAL, so it takes the same path as an address that
        // cannot be read.
        rc = peer_channel ? Get_peer_address(peer_channel->rd, address) : TV_EINVAL;
        if (rc != 0) {
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Failed to resolve \"" << params.host << "\", err=" << rc;
            const std::string text = "invalid remote host, " + System_text(rc);
            Sync_copy_error_text(error_buffer, error_buffer_size, text);
            Report_startup_error(pair_name, SYNC_INSTANCE_ERR_GENERIC, text);
            return SYNC_INSTANCE_ERR_GENERIC;
        }
        params.host_ip = address;
    }
    params.local_host = host_name_;
    return 0;
}

// Succeeds when localdir is a directory, or when it could be created on request. An existing file
// is never replaced: its stat succeeds, so the create branch is skipped and the kind test refuses
// it.
int32_t Sync_instance::Check_local_dir(const Sync_session_params& params, const std::string& pair_name,
                                       char* error_buffer, int32_t error_buffer_size) {
    const std::shared_ptr<raza_ctx> storage = Local_storage();
    Sync_raza_stat_result st;
    // Links are followed, so a link to a directory passes as a directory. Without storage this
    // returns TV_EINVAL.
    const int32_t rc = Sync_raza_stat(storage.get(), params.localdir.c_str(), &st, RAZA_STAT_FOLLOW);
    // Any stat failure leads here, not only a missing path; if the cause was something else, the
    // create call reports its own error. The recursive flag also makes missing parent directories.
    if (rc != 0 && params.create_dir == "1") {
        const uint32_t mode = config_->Effective_mode(LOCAL_DIR_MODE);
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Creating destination dir " << params.localdir;
        const int int_mode = static_cast<int>(mode);
        const int32_t made =
            storage ? raza_dir_create(storage.get(), params.localdir.c_str(), &int_mode, RAZA_RECURSIVE, nullptr)
                    : TV_EINVAL;
        if (made != 0) {
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
                << "Failed to create destination dir " << params.localdir << ", error code " << made;
            const std::string text =
                "Tried and failed to create directory: " + params.localdir + ", " + System_text(made);
            Sync_copy_error_text(error_buffer, error_buffer_size, text);
            Report_startup_error(pair_name, SYNC_INSTANCE_ERR_CREATE_DIR, text);
            return SYNC_INSTANCE_ERR_CREATE_DIR;
        }
        return 0;
    }
    std::string text;
    if (rc != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Stat failed on LDIR, err = " << System_text(rc);
        text = "invalid local directory: " + params.localdir + ", " + System_text(rc);
    } else if (st.kind != SYNC_RAZA_KIND_DIR) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Local root is not a directory";
        text = "invalid local directory: " + params.localdir + ", not a directory";
    } else {
        return 0;
    }
    Sync_copy_error_text(error_buffer, error_buffer_size, text);
    Report_startup_error(pair_name, SYNC_INSTANCE_ERR_GENERIC, text);
    return SYNC_INSTANCE_ERR_GENERIC;
}

// Only asks the session to end and returns 0 without waiting for it. An unknown or already removed
// handle gives SYNC_INSTANCE_ERR_UNKNOWN_SESSION.
int32_t Sync_instance::Stop_sync(void* session, int32_t error_code, const std::string& message, int32_t force) {
    SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "Stop_sync() called for session (" << session << ")";
    // The handle is only compared with the table's entries until the table
    // has vouched for it.
    Sync_session* candidate = static_cast<Sync_session*>(session);
    // A successful Get also takes a reference, so the session cannot be freed while it is marked
    // and logged below. It must be matched by the Release before the return.
    if (!sessions_ || !sessions_->Get(candidate)) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Attempt to stop unknown session (" << session << ")";
        return SYNC_INSTANCE_ERR_UNKNOWN_SESSION;
    }
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG)
        << "Stop_sync() called for " << candidate->Session_text() << ", force = " << force;
    candidate->Mark_local_term(error_code, message, force != 0);
    sessions_->Release(candidate);
    return 0;
}

// Blocks until the sessions have gone or the wait runs out, and takes everything down in both
// cases. The result is 0 or the timeout code from Wait_for_sessions. Each part is tested first, so
// an instance that started only in part can be stopped as well.
int32_t Sync_instance::Stop() {
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Sync instance stop";
    if (rpc_) rpc_->Shutdown();
    int32_t result = 0;
    if (sessions_) {
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Stopping all sync sessions";
        sessions_->Stop_all();
        result = Wait_for_sessions();
    }
    // The endpoint's thread stops before the reporter: a pass of it may
    // still hold the last reference of a session that was forced down, and
    // that session's closing report must reach a running reporter.
    if (rpc_) {
        SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "About to stop Rpc server ..";
        TV_IGNORE_RESULT(rpc_->Stop(),
                         "stopping on tear-down: a forced stop is in the log, and the caller ends either way");
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Rpc server stopped.";
    }
    if (transfer_manager_) {
        SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "About to stop Sync Drex Mgr ..";
        transfer_manager_->Stop();
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Sync Drex Mgr stopped.";
    }
    if (reporter_) {
        SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "About to stop stats reporter..";
        TV_IGNORE_RESULT(reporter_->Stop(),
                         "stopping on tear-down: a forced stop is in the log, and the caller ends either way");
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Stats reporter stopped.";
    }
    if (stats_) {
        SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "About to stop stats collector..";
        TV_IGNORE_RESULT(stats_->Stop(),
                         "stopping on tear-down: a forced stop is in the log, and the caller ends either way");
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Stats collector stopped.";
    }
    // The reporter stays until the destructor: sessions destroyed below
    // still queue their closing reports into it.
    stats_.reset();
    rpc_.reset();
    monitor_.reset();
    transfer_manager_.reset();
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Stopping thread pool";
    // The call is static and acts on the process's pool, not on something this instance owns. It
    // comes before the session table is freed.
    Thread_pool::Shut_down();
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Thread pool stopped";
    sessions_.reset();
    if (file_event_log_open_) {
        TV_IGNORE_RESULT(Close_file_event_log(logger_.get()), "tear-down: nothing is left to do if it fails");
        file_event_log_open_ = false;
    }
    return result;
}

// Needs the table to exist. Each round takes a new snapshot, so a session that joined during the
// wait is told to end in the next round. When the time is up the rest are stopped directly and the
// timeout code is returned.
int32_t Sync_instance::Wait_for_sessions() {
    const auto start = std::chrono::steady_clock::now();
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Check for any existing sessions...";
    size_t n = sessions_->Count();
    while (n > 0) {
        if (std::chrono::steady_clock::now() - start > waits_.stop_wait) {
            tv_log_err("Sync instance timeout during termination");
            // Each entry of a snapshot carries a reference, so every pass must release it, or the
            // session would never be freed.
            for (Sync_session* session : sessions_->Snapshot()) {
                SYNC_LOG(logger_.get(), SYNC_LOG_NORMAL) << "Forcing stop of session " << session->Session_text();
                TV_IGNORE_RESULT(session->Stop(),
                                 "stopping on tear-down: a forced stop is in the log, and the caller ends either way");
                sessions_->Release(session);
            }
            return SYNC_INSTANCE_ERR_TERM_TIMEOUT;
        }
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Waiting for " << n << " to stop";
        for (Sync_session* session : sessions_->Snapshot()) {
            if (!session->Is_terminating()) {
                SYNC_LOG(logger_.get(), SYNC_LOG_NORMAL)
                    << "Forcing termination of session " << session->Session_text();
                // Code 0 marks an ending without an error, and the force flag is set because the
                // whole instance is going down.
                session->Mark_local_term(0, "Force termination", true);
            }
            sessions_->Release(session);
        }
        std::this_thread::sleep_for(waits_.stop_poll);
        // Counted only after this round's references are back, so that none of them keeps a
        // finished session in the count.
        n = sessions_->Count();
    }
    return 0;
}

// The reporter exists only once Start has reached the components; a callback registered earlier is
// dropped without a sign.
void Sync_instance::Register_callback(Sync_callback_fn callback, void* context) {
    if (reporter_) reporter_->Register_callback(callback, context);
}

void Sync_instance::Deregister_callback(Sync_callback_fn callback) {
    if (reporter_) reporter_->Deregister_callback(callback);
}

// Each post lets one waiter through. A post that comes before the wait is kept in the semaphore's
// count and is not lost.
void Sync_instance::Release_start_gate() {
    TV_IGNORE_RESULT(tv_sem_post(&start_gate_), "waking waiters on a live object cannot fail");
}

bool Sync_instance::Uses_watch_daemon() const { return monitor_ && monitor_->Is_watch_service(); }

// The cast gives null both for a null pointer and for another kind of session, so a single test
// refuses both, along with a missing table.
int32_t Sync_instance::Add_reactor_session(Sync_session_base* session) {
    auto* made = dynamic_cast<Sync_session*>(session);
    if (!sessions_ || !made) return SYNC_INSTANCE_ERR_GENERIC;
    return sessions_->Add_responder_session(made);
}

// Has three answers: 1 for a match, 0 for none and -1 when there is no table to ask, as before a
// start or after Stop. Used as a plain truth value, -1 would count as a match.
int Sync_instance::Has_session_for(const Sync_session_params& params) {
    if (!sessions_) return -1;
    return sessions_->Has_tuple(params) ? 1 : 0;
}

// The new session is in no table yet. The caller passes it to Add_reactor_session, or frees it
// with Destroy_session if it is not to be used.
Sync_session_base* Sync_instance::Make_responder_session(Connection* connection, const std::string& own_id,
                                                         const std::string& peer_id, tv_lockfile* lock,
                                                         Sync_session_params* params) {
    return new Sync_session(this, connection, own_id, peer_id, lock, params, SYNC_ROLE_RESPONDER);
}

// The session must already be in the table; otherwise Get refuses it and the generic error is
// returned.
int32_t Sync_instance::Start_responder_session(Sync_session_base* session, bool with_scanner) {
    auto* made = dynamic_cast<Sync_session*>(session);
    if (!made || !sessions_) return SYNC_INSTANCE_ERR_GENERIC;
    // A start that fails or is stopped hands the session back to the table,
    // which frees it once no one holds it: hold it until the outcome is read.
    if (!sessions_->Get(made)) return SYNC_INSTANCE_ERR_GENERIC;
    const int32_t rc = made->Start(with_scanner, rpc_.get());
    // Read while the reference is still held, because the session may be freed by the Release that
    // follows.
    const bool stopped_without_error = rc == SESSION_ERR_SESSION_STOPPING && made->Stopped_during_start_without_error();
    sessions_->Release(made);
    // A peer that stops the session while this side still starts it (a stop
    // right after its own READY) ends it as asked: the set-up did not fail.
    if (stopped_without_error) {
        SYNC_LOG(logger_.get(), SYNC_LOG_NORMAL) << "Session stopped during its start, without an error";
        return 0;
    }
    return rc;
}

// For a session that the table does not hold; a listed one is freed through its references, and
// deleting it here would leave the table with a dead pointer.
void Sync_instance::Destroy_session(Sync_session_base* session) { delete session; }

// Does nothing before the collector exists, so a failure to parse the instance parameters is not
// counted.
void Sync_instance::Count_failed_setup() {
    if (stats_) stats_->Count_failure();
}

// 0 stands for no transfer manager, as before a start or after Stop.
uint16_t Sync_instance::Transfer_manager_port() const {
    return transfer_manager_ ? transfer_manager_->Management_port() : 0;
}

// Records the error for Start_components, asks the session to end and gives it time, then stops it
// if it is still running. It can block the calling thread for up to notify_rounds times
// notify_poll: 10 rounds of 100 ms, for instance, would be one second.
void Sync_instance::Notify_session_error(Sync_session* session, int32_t code, const std::string& message) {
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG)
        << "Notify session error: " << session->Session_text() << code << " - " << message;
    {
        std::lock_guard<std::mutex> lock(error_mutex_);
        if (startup_error_ == 0) {
            startup_error_ = code;
            startup_error_text_ = message;
        }
    }
    // The wait is worth it only if the request was taken; otherwise the code goes straight to the
    // stop below. A session that ends early also ends the loop early.
    if (session->Mark_local_term(code, message, false) == 0) {
        for (int round = 0; round < waits_.notify_rounds && !session->Is_stopped(); ++round)
            std::this_thread::sleep_for(waits_.notify_poll);
    }
    if (!session->Is_stopped())
        TV_IGNORE_RESULT(session->Stop(),
                         "stopping on tear-down: a forced stop is in the log, and the caller ends either way");
    // The sign is turned, so code 5 is stored as -5. It is set last, so an error recorded while
    // the session was stopping does not replace this one.
    Sync_last_error::Set(0 - code, message);
}

// The returned pointer is borrowed: it is valid only while the reporter keeps the store, and the
// caller must not delete it.
Sync_kv_store* Sync_instance::Create_activity_store(const Sync_session_params& params, const std::string& pair_id) {
    // The reporter owns every store; without one there is nobody to write.
    if (!reporter_) return nullptr;
    auto store = std::make_unique<Sync_kv_store>(server_mode_, params);
    // Taken before the move, after which store is empty.
    Sync_kv_store* kept = store.get();
    reporter_->Set_activity_store(pair_id, std::move(store));
    // Remembers only the latest store; those of other pairs are reached through the reporter.
    activity_store_ = kept;
    return kept;
}

void Sync_instance::Report_instance_error(const std::string& text) {
    if (reporter_) reporter_->Queue_report(SYNC_EVENT_INSTANCE_ERROR, new Report_data(text.c_str()));
}

// Carries the pair's name and code along with the text, because a session that failed this early
// may have no object from which a listener could learn them.
void Sync_instance::Report_startup_error(const std::string& pair_name, int32_t code, const std::string& text) {
    if (reporter_)
        reporter_->Queue_report(SYNC_EVENT_SESSION_STARTUP_ERROR,
                                new Session_error_report_data(text.c_str(), pair_name.c_str(), code));
}

// Each returned session carries the reference taken by the snapshot, and the caller has to give
// each one back through Release_session. Without a table the list is empty.
std::vector<Sync_session_base*> Sync_instance::Get_all_sessions() {
    std::vector<Sync_session_base*> all;
    if (!sessions_) return all;
    for (Sync_session* session : sessions_->Snapshot()) all.push_back(session);
    return all;
}

// Gives back a reference from Get_all_sessions. A null pointer, another kind of session or a table
// that is already gone makes it do nothing.
void Sync_instance::Release_session(Sync_session_base* session) {
    auto* listed = dynamic_cast<Sync_session*>(session);
    if (sessions_ && listed) sessions_->Release(listed);
}
