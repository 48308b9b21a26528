// The engine instance as the peer endpoint sees it, for the endpoint's tests
// and benchmarks: a client without configuration that makes no responder
// session. Each stand-in keeps its own list of sessions and overrides what
// its test looks at.
#pragma once

#include <cstdint>
#include <string>

#include "connection.h"
#include "sync_params.h"
#include "sync_rpc_host.h"
#include "tvplatform/tv_err.h"
#include "tvplatform/tv_lockfile.h"

class Rpc_host_stand_in : public Sync_rpc_host {
public:
    bool Is_server_mode() const override { return false; }
    std::string Mode_text() const override { return Is_server_mode() ? "server" : "client"; }
    void Release_start_gate() override {}
    Sync_config* Config() override { return nullptr; }
    int32_t Config_error_code() const override { return 0; }
    std::string Config_error_text() const override { return std::string(); }
    const Sync_instance_params& Instance_params() const override { return instance_params_; }
    bool Uses_watch_daemon() const override { return false; }
    int Has_session_for(const Sync_session_params&) override { return 0; }
    void Count_failed_setup() override {}
    uint16_t Transfer_manager_port() const override { return 0; }
    tv_feed* Client_channel() override { return nullptr; }
    // A new connection is given up: what came with it is freed.
    Sync_session_base* Make_responder_session(Connection* connection, const std::string&, const std::string&,
                                              tv_lockfile* lock, Sync_session_params* params) override {
        delete connection;
        if (lock)
            TV_IGNORE_RESULT(tv_lockfile_release(lock),
                             "a lock left behind is found stale and taken by the next start");
        delete lock;
        delete params;
        return nullptr;
    }
    int32_t Add_reactor_session(Sync_session_base*) override { return 45061; }
    int32_t Start_responder_session(Sync_session_base*, bool) override { return 45056; }
    void Destroy_session(Sync_session_base*) override {}

private:
    Sync_instance_params instance_params_;
};
