// The engine instance: the one engine object of a process. It owns every
// engine-wide component (parameters, configuration, statistics, reporter,
// transfer manager, change monitor, session table, peer endpoint), brings
// them up in a fixed order (Start), runs the bodies of sync_start and
// sync_stop (Start_sync, Stop_sync) and takes everything down again (Stop).
// It is also what the peer endpoint and the responder's set-up see of the
// engine (Sync_rpc_host), and offers a few services to sessions: recording a
// session's error, reporting start-up errors, the activity store.
//
// Beside it: the process-wide last-error record (Sync_last_error), the
// process-wide cool-off values and the stat through a storage provider
// (Sync_raza_stat).
//
// Thread rule: Start, Stop and the destructor run on the host's thread that
// calls sync_initialize and sync_terminate, while no other entry point runs;
// only they write the component pointers. Start_sync and Stop_sync run on
// host threads, possibly at once; the session table serialises what touches
// sessions. The host operations run on the endpoint's thread. The error
// fields that sessions write (startup error, activity store) are guarded by
// the instance's error mutex or atomic.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sync_engine.h"
#include "sync_logger.h"
#include "sync_params.h"
#include "sync_rpc_host.h"
#include "sync_session.h"
#include "tvplatform/tv_sem.h"

class Sessions;
class Sync_drex_mgr;
struct raza_ctx;

// The instance's result codes (engine codes of the 0xb000 range).
constexpr int32_t SYNC_INSTANCE_ERR_GENERIC = 0xB000;          // 45056: bad argument, list refused, any other
constexpr int32_t SYNC_INSTANCE_ERR_STARTUP = 0xB004;          // 45060: a session failed while the engine started
constexpr int32_t SYNC_INSTANCE_ERR_TERM_TIMEOUT = 0xB006;     // 45062: sessions left when the stop wait ran out
constexpr int32_t SYNC_INSTANCE_ERR_UNKNOWN_SESSION = 0xB009;  // 45065
constexpr int32_t SYNC_INSTANCE_ERR_CREATE_DIR = 0xB010;  // 45072: a local directory not made, or outside the docroot

// The default and maximum cool-off periods (seconds) the engine's start sets
// from the instance parameters cooloff and cooloff_max; sessions read them
// when they are built.
extern std::atomic<int32_t> Sync_cooloff_default;
extern std::atomic<int32_t> Sync_cooloff_max;
constexpr int32_t SYNC_COOLOFF_DEFAULT_START = 3;
constexpr int32_t SYNC_COOLOFF_MAX_START = 0;

// The last error a session met, process-wide: written by the instance when a
// session reports an error and by a session's transport-error notification,
// read by a failed session start for its text. Created on first use, never
// destroyed before the program ends.
//
// Thread rule: every operation takes the record's own mutex.
class Sync_last_error {
public:
    static void Set(int32_t code, const std::string& text);
    static std::string Text();
    static int32_t Code();
    // Back to code 0 and an empty text.
    static void Clear();
};

// Copies text into the caller's buffer of size bytes: at most size - 1
// bytes, the rest zero-filled, so the text always ends with a zero byte.
// Nothing for a missing buffer or a size of 0 or less.
void Sync_copy_error_text(char* buffer, int32_t size, const std::string& text);

// What a stat through the storage provider reports.
struct Sync_raza_stat_result {
    uint64_t size = 0;
    int32_t kind = 0;  // 1 for a directory
};
constexpr int32_t SYNC_RAZA_KIND_DIR = 1;

// 22 when storage, path or result is missing; otherwise the provider's stat
// of path (flags as raza_file_stat's) and, on success, the size and the kind.
[[nodiscard]] int32_t Sync_raza_stat(raza_ctx* storage, const char* path, Sync_raza_stat_result* result, int flags);

class Sync_instance;
// The instance behind a handle that sync_initialize gave out; null for any
// other handle, a terminated instance's included.
Sync_instance* Sync_instance_for_handle(void* handle);

// The waits of the instance, replaceable by tests (set before the wait
// begins): the stop's wait for sessions to end and its poll, a failed
// session start's wait for the session's release and its poll, and the
// error notification's wait for a session to stop.
struct Sync_instance_waits {
    std::chrono::milliseconds stop_wait{10000};
    std::chrono::milliseconds stop_poll{250};
    std::chrono::milliseconds start_fail_wait{10000};
    std::chrono::milliseconds start_fail_poll{100};
    std::chrono::milliseconds notify_poll{200};
    int notify_rounds = 20;
};

class Sync_instance : public Sync_rpc_host, public Sync_session_host {
public:
    Sync_instance();
    ~Sync_instance() override;

    // Brings the components up in order; 0, or the failing step's code with
    // its text (when it writes one) in the buffer. Called once.
    [[nodiscard]] int32_t Start(const char* program_path, tv_feed* client_channel, const char* init_text,
                                int32_t init_length, char* error_buffer, int32_t error_buffer_size);
    // The body of sync_start: session_out holds the session only when the
    // result is 0.
    [[nodiscard]] int32_t Start_sync(void** session_out, tv_feed* peer_channel, const char* init_text,
                                     int32_t init_length, const char* transfer_password, char* error_buffer,
                                     int32_t error_buffer_size);
    // The body of sync_stop: 0, or SYNC_INSTANCE_ERR_UNKNOWN_SESSION.
    [[nodiscard]] int32_t Stop_sync(void* session, int32_t error_code, const std::string& message, int32_t force);
    // Ends every session (forced after the stop wait), stops the threads and
    // destroys most components: 0, or SYNC_INSTANCE_ERR_TERM_TIMEOUT.
    [[nodiscard]] int32_t Stop();

    void Register_callback(Sync_callback_fn callback, void* context);
    void Deregister_callback(Sync_callback_fn callback);

    // SYNC_EVENT_INSTANCE_ERROR with the text.
    void Report_instance_error(const std::string& text);
    // SYNC_EVENT_SESSION_STARTUP_ERROR with the text, pair name and code.
    void Report_startup_error(const std::string& pair_name, int32_t code, const std::string& text);

    // --- what sessions and the session table need (Sync_session_host) ---
    Sync_config* Config() override { return config_.get(); }
    const Sync_instance_params& Instance_params() const override { return params_; }
    Sync_reporter* Reporter() const override { return reporter_.get(); }
    Sync_stats* Stats() const override { return stats_.get(); }
    Sync_rpc* Rpc() const override { return rpc_.get(); }
    Sync_monitor* Monitor() const override { return monitor_.get(); }
    int32_t Report_level() const override { return report_level_; }
    Sessions* Session_table() const override { return sessions_.get(); }
    // A session met an error: the first one is kept as the start-up error;
    // the session is marked for termination and, when it does not stop in
    // time, stopped. Never called with the session's state mutex held.
    void Notify_session_error(Sync_session* session, int32_t code, const std::string& message) override;
    // A new activity store for the session's parameters, handed to the
    // reporter (which owns it, under the session's pair_id) and kept as the
    // instance's latest store; null without a reporter.
    Sync_kv_store* Create_activity_store(const Sync_session_params& params, const std::string& pair_id) override;
    void Record_last_error(int32_t code, const std::string& text) override { Sync_last_error::Set(code, text); }

    // --- what the peer endpoint and the responder's set-up need ---
    bool Is_server_mode() const override { return server_mode_; }
    std::string Mode_text() const override { return server_mode_ ? "server" : "client"; }
    void Release_start_gate() override;
    std::vector<Sync_session_base*> Get_all_sessions() override;
    void Release_session(Sync_session_base* session) override;
    int32_t Config_error_code() const override { return config_error_; }
    std::string Config_error_text() const override { return config_error_text_; }
    bool Uses_watch_daemon() const override;
    // 1 when the table holds a session of the record's localdir, remote_path
    // and host_ip; 0 when not; -1 without a table.
    int Has_session_for(const Sync_session_params& params) override;
    void Count_failed_setup() override;
    // The transfer manager's management port (loopback), 0 when none runs.
    uint16_t Transfer_manager_port() const override;
    tv_feed* Client_channel() override { return client_channel_; }
    Sync_session_base* Make_responder_session(Connection* connection, const std::string& own_id,
                                              const std::string& peer_id, tv_lockfile* lock,
                                              Sync_session_params* params) override;
    // Hands a session the endpoint built to the session table: 0, the
    // table's code, or SYNC_INSTANCE_ERR_GENERIC without a table.
    [[nodiscard]] int32_t Add_reactor_session(Sync_session_base* session) override;
    [[nodiscard]] int32_t Start_responder_session(Sync_session_base* session, bool with_scanner) override;
    void Destroy_session(Sync_session_base* session) override;

    // --- further readings, set by Start ---
    Sync_logger* Logger() { return logger_.get(); }
    Sync_drex_mgr* Transfer_manager() const { return transfer_manager_.get(); }
    const std::string& Host_name() const { return host_name_; }
    const std::string& User_name() const { return user_name_; }
    // The message the configuration wrote; set-up requests are refused with
    // it while it is not empty (server mode).
    const std::string& Config_text() const { return config_text_; }
    tv_sem* Start_gate() { return &start_gate_; }
    uint64_t Start_time() const { return start_time_; }
    // The configuration's provider of the docroot, which Start_sync stats
    // and creates local directories through.
    std::shared_ptr<raza_ctx> Local_storage() const override;
    Sync_kv_store* Activity_store() const { return activity_store_.load(); }
    int32_t Startup_error() const;
    std::string Startup_error_text() const;

    // Tests shorten the waits.
    void Set_waits(const Sync_instance_waits& waits) { waits_ = waits; }
    const Sync_instance_waits& Waits() const { return waits_; }

private:
    [[nodiscard]] int32_t Start_components(const char* program_path, char* error_buffer, int32_t error_buffer_size);
    [[nodiscard]] int32_t Create_monitor();
    [[nodiscard]] int32_t Start_server(char* error_buffer, int32_t error_buffer_size);
    [[nodiscard]] int32_t Prepare_session_params(Sync_session_params& params, tv_feed* peer_channel,
                                                 const char* transfer_password, const std::string& pair_name,
                                                 char* error_buffer, int32_t error_buffer_size);
    [[nodiscard]] int32_t Check_local_dir(const Sync_session_params& params, const std::string& pair_name,
                                          char* error_buffer, int32_t error_buffer_size);
    [[nodiscard]] int32_t Start_session(Sync_session* session, bool with_scanner, char* error_buffer,
                                        int32_t error_buffer_size);
    void Wait_for_release(Sync_session* session);
    // Waits for the table to empty, forcing sessions down; 0, or
    // SYNC_INSTANCE_ERR_TERM_TIMEOUT when the wait ran out.
    [[nodiscard]] int32_t Wait_for_sessions();
    void Destroy_components();

    std::unique_ptr<Sync_logger> logger_;
    tv_feed* client_channel_ = nullptr;
    std::unique_ptr<Sync_monitor> monitor_;
    std::unique_ptr<Sync_rpc> rpc_;
    std::unique_ptr<Sessions> sessions_;
    std::unique_ptr<Sync_drex_mgr> transfer_manager_;
    std::unique_ptr<Sync_stats> stats_;
    std::unique_ptr<Sync_reporter> reporter_;
    std::atomic<Sync_kv_store*> activity_store_{nullptr};  // owned by the reporter
    std::string host_name_;
    std::string user_name_;
    Sync_instance_params params_;
    std::unique_ptr<Sync_config> config_;
    int32_t config_error_ = 0;
    std::string config_error_text_;
    int32_t report_level_ = 1;
    bool server_mode_ = false;
    tv_sem start_gate_{};
    mutable std::mutex error_mutex_;  // guards startup_error_ and its text
    int32_t startup_error_ = 0;
    std::string startup_error_text_;
    std::string config_text_;
    uint64_t start_time_ = 0;
    bool file_event_log_open_ = false;
    Sync_instance_waits waits_;
};
