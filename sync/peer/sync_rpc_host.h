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

class Sync_session_base;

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
};
