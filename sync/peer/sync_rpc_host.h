// What the peer endpoint and the responder's connection set-up need of the
// engine instance that owns them. The engine instance implements it; the
// peer link's tests drive the endpoint and the set-up with small stand-ins,
// without a whole engine.
//
// Thread rule: every operation is called on the endpoint's thread, except
// where a comment says otherwise; an implementation guards its own state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class Connection;
class Sync_config;
class Sync_instance_params;
class Sync_session_base;
class Sync_session_params;
struct tv_feed;
struct tv_lockfile;

class Sync_rpc_host {
public:
    Sync_rpc_host() = default;
    virtual ~Sync_rpc_host() = default;
    Sync_rpc_host(const Sync_rpc_host&) = delete;
    Sync_rpc_host& operator=(const Sync_rpc_host&) = delete;

    // ------------------------------------------------------------------
    // The endpoint's view: the mode, the start gate and the sessions.
    // ------------------------------------------------------------------

    // True for an engine that a peer started (sessions come from set-up
    // requests), false for the desktop's engine.
    virtual bool Is_server_mode() const = 0;
    // The mode as the instance names it, for the endpoint's first log line.
    virtual std::string Mode_text() const = 0;
    // Called once by the endpoint's thread when it begins, so that the
    // instance's start can go on (the start gate).
    virtual void Release_start_gate() = 0;
    // Every live session in the order of addition, with a reference taken
    // on each; the caller gives each back with Release_session.
    virtual std::vector<Sync_session_base*> Get_all_sessions() = 0;
    virtual void Release_session(Sync_session_base* session) = 0;

    // ------------------------------------------------------------------
    // The responder's set-up: configuration, session checks, new sessions.
    // ------------------------------------------------------------------

    // The engine configuration (docroot, its storage, the transfer policies,
    // mirra_db_dir, the log folder); null when none was made.
    virtual Sync_config* Config() = 0;
    // The code and text recorded when the configuration could not be loaded
    // in server mode: 0 and empty otherwise.
    virtual int32_t Config_error_code() const = 0;
    virtual std::string Config_error_text() const = 0;
    // The parameters the instance was started with ("serverport", ...).
    virtual const Sync_instance_params& Instance_params() const = 0;
    // Whether sessions learn of changes from the file-watch daemon.
    virtual bool Uses_watch_daemon() const = 0;
    // -1 when there is no session list, 1 when a session with the same
    // tuple (local folder, peer address, remote folder) is listed, else 0.
    virtual int Has_session_for(const Sync_session_params& params) = 0;
    // Counts one refused or failed responder set-up in the statistics.
    virtual void Count_failed_setup() = 0;
    // The port of this engine's transfer manager's management connections.
    virtual uint16_t Transfer_manager_port() const = 0;
    // The feed the engine was started with when it serves one peer over its
    // standard streams; null otherwise. Called on the starting thread.
    virtual tv_feed* Client_channel() = 0;
    // Makes the responder's session. It takes ownership of the connection,
    // the lock-file record (allocated with new, holding the snapshot
    // database's lock: tv_lockfile_release, then delete) and the parameters
    // in every case; null (all of them freed) when the session cannot be
    // made.
    virtual Sync_session_base* Make_responder_session(Connection* connection, const std::string& own_id,
                                                      const std::string& peer_id, tv_lockfile* lock,
                                                      Sync_session_params* params) = 0;
    // Lists a session that Make_responder_session made: 0, or a code
    // (45061 for a duplicate tuple); the session stays the caller's then.
    [[nodiscard]] virtual int32_t Add_reactor_session(Sync_session_base* session) = 0;
    // Starts a listed session, with its scanner when asked: 0 or a code.
    [[nodiscard]] virtual int32_t Start_responder_session(Sync_session_base* session, bool with_scanner) = 0;
    // Destroys a session that was made but not listed.
    virtual void Destroy_session(Sync_session_base* session) = 0;
};
