// The stand-ins the set-up tests and the set-up benchmark run the responder
// with: an engine instance (Setup_test_host) that answers the set-up's
// questions from fields a test sets, and a session (Test_session) that owns
// what the set-up hands it and frees it as a real session would.
//
// Thread rule: the host's lists are written by the thread that runs the
// set-up and read by the test only after that thread was joined.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "connection.h"
#include "sync_config.h"
#include "sync_params.h"
#include "sync_rpc_host.h"
#include "sync_session_base.h"
#include "tvplatform/tv_feed.h"
#include "tvplatform/tv_lockfile.h"

namespace setup_test {

// A session as the set-up leaves it: it owns the connection, the lock and
// the parameters, and frees them as a real session would.
class Test_session : public Sync_session_base {
public:
    Test_session(Connection* connection, std::string own_id, std::string peer_id, tv_lockfile* lock,
                 Sync_session_params* params)
        : connection(connection), own_id(std::move(own_id)), peer_id(std::move(peer_id)), lock(lock), params(params) {}
    ~Test_session() override {
        if (lock)
            TV_IGNORE_RESULT(tv_lockfile_release(lock),
                             "a lock left behind is found stale and taken by the next start");
        delete lock;
    }
    Sync_stats_base* Stats() override { return nullptr; }
    std::string Get_param(const std::string& name) override { return name == "direction" ? params->direction : ""; }
    int Handle_peer_update_items(std::list<Update_item*>&) override { return 0; }
    Connection* Peer_connection() override { return connection.get(); }

    std::unique_ptr<Connection> connection;
    std::string own_id;
    std::string peer_id;
    tv_lockfile* lock;
    std::unique_ptr<Sync_session_params> params;
    bool started = false;
    bool with_scanner = false;
};

class Setup_test_host : public Sync_rpc_host {
public:
    ~Setup_test_host() override {
        for (Test_session* session : sessions) delete session;
    }

    bool Is_server_mode() const override { return server_mode; }
    std::string Mode_text() const override { return server_mode ? "server" : "client"; }
    void Release_start_gate() override {}
    std::vector<Sync_session_base*> Get_all_sessions() override { return {}; }
    void Release_session(Sync_session_base*) override {}

    Sync_config* Config() override { return config.get(); }
    int32_t Config_error_code() const override { return config_error_code; }
    std::string Config_error_text() const override { return config_error_text; }
    const Sync_instance_params& Instance_params() const override { return instance; }
    bool Uses_watch_daemon() const override { return watch_daemon; }
    int Has_session_for(const Sync_session_params&) override { return duplicate; }
    void Count_failed_setup() override { ++failed_setups; }
    uint16_t Transfer_manager_port() const override { return manager_port; }
    tv_feed* Client_channel() override { return client_channel; }
    Sync_session_base* Make_responder_session(Connection* connection, const std::string& own_id,
                                              const std::string& peer_id, tv_lockfile* lock,
                                              Sync_session_params* params) override {
        auto* session = new Test_session(connection, own_id, peer_id, lock, params);
        sessions.push_back(session);
        return session;
    }
    int32_t Add_reactor_session(Sync_session_base* session) override {
        if (add_result == 0) listed.push_back(session);
        return add_result;
    }
    int32_t Start_responder_session(Sync_session_base* session, bool with_scanner) override {
        auto* s = static_cast<Test_session*>(session);
        s->started = true;
        s->with_scanner = with_scanner;
        return 0;
    }
    void Destroy_session(Sync_session_base* session) override {
        for (auto it = sessions.begin(); it != sessions.end(); ++it) {
            if (*it == session) {
                sessions.erase(it);
                break;
            }
        }
        ++destroyed;
        delete session;
    }

    std::unique_ptr<Sync_config> config;
    int32_t config_error_code = 0;
    std::string config_error_text;
    Sync_instance_params instance;
    bool server_mode = true;
    bool watch_daemon = false;
    int duplicate = 0;
    int failed_setups = 0;
    uint16_t manager_port = 4242;
    tv_feed* client_channel = nullptr;
    int32_t add_result = 0;
    std::vector<Test_session*> sessions;
    std::vector<Sync_session_base*> listed;
    int destroyed = 0;
};

}  // namespace setup_test
