// A small engine instance for the session table's and the session's tests:
// real statistics and a real reporter thread whose callback keeps a copy of
// every report, a session table, optionally a peer endpoint (no thread) over
// a stand-in endpoint host, and the records of the instance services a
// session calls. Also a socket pair wrapped in a feed for the initiator, the
// other end left to the test as a scripted peer.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "raza.h"
#include "sync_config.h"
#include "sync_params.h"
#include "sync_reporter.h"
#include "sync_rpc.h"
#include "sync_rpc_host.h"
#include "sync_session.h"
#include "sync_sessions.h"
#include "sync_stats.h"
#include "tvplatform/tv_feed.h"

// One report as the host's callback saw it.
struct Seen_report {
    int32_t type = 0;
    Sync_session* session = nullptr;
    std::string pair_id, name, localdir, remote_path, host_ip, text;
    bool has_stats = false;
    uint8_t db_present = 0;
    int32_t error_code = 0;
};

class Test_session_host : public Sync_session_host {
public:
    Test_session_host() : reporter_(nullptr, Now_msec()) {
        // The pair's folder is read through a file provider, as the
        // instance's sessions read theirs.
        raza_init_params storage{};
        storage.exec_path = "/proc/self/exe";
        storage.docroot = "/";
        raza_ctx* made = nullptr;
        if (raza_provider_create(&made, raza_file_provider_init, &storage, nullptr) == 0)
            storage_.reset(made, [](raza_ctx* ctx) { raza_provider_free(&ctx); });
        stats_.Set_reporter(&reporter_);
        reporter_.Register_callback(&Test_session_host::Record, this);
        EXPECT_EQ(0, reporter_.Start());
    }
    ~Test_session_host() override {
        TV_IGNORE_RESULT(reporter_.Stop(),
                         "stopping on tear-down: a forced stop is in the log, and the caller ends either way");
        reporter_.Deregister_callback(&Test_session_host::Record);
    }

    Sync_config* Config() override { return config; }
    const Sync_instance_params& Instance_params() const override { return iparams_; }
    Sync_reporter* Reporter() const override { return const_cast<Sync_reporter*>(&reporter_); }
    Sync_stats* Stats() const override { return const_cast<Sync_stats*>(&stats_); }
    Sync_rpc* Rpc() const override { return rpc; }
    Sync_monitor* Monitor() const override { return monitor; }
    int32_t Report_level() const override { return 1; }
    Sessions* Session_table() const override { return table; }
    void Notify_session_error(Sync_session* session, int32_t code, const std::string& message) override {
        std::lock_guard<std::mutex> hold(mutex_);
        notified.push_back({session, code, message});
    }
    Sync_kv_store* Create_activity_store(const Sync_session_params&, const std::string&) override { return nullptr; }
    std::shared_ptr<raza_ctx> Local_storage() const override { return storage_; }
    void Record_last_error(int32_t code, const std::string& text) override {
        std::lock_guard<std::mutex> hold(mutex_);
        last_error_code = code;
        last_error_text = text;
    }

    // Waits (up to 10 s) until count reports of the type have arrived; all
    // reports of that type seen by then.
    std::vector<Seen_report> Wait_for(int32_t type, size_t count) {
        std::unique_lock<std::mutex> hold(mutex_);
        cond_.wait_for(hold, std::chrono::seconds(10), [&] { return Count_locked(type) >= count; });
        return Of_type_locked(type);
    }
    // The reports of the type seen so far, after the reporter's queue has
    // drained.
    std::vector<Seen_report> Seen(int32_t type) {
        for (int i = 0; i < 1000 && reporter_.Queue_length() != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The last record taken off the queue may still be in delivery.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::lock_guard<std::mutex> hold(mutex_);
        return Of_type_locked(type);
    }

    struct Notified {
        Sync_session* session;
        int32_t code;
        std::string message;
    };

    Sync_config* config = nullptr;
    Sync_rpc* rpc = nullptr;
    Sync_monitor* monitor = nullptr;  // the engine's change monitor, none by default
    Sessions* table = nullptr;
    std::vector<Notified> notified;
    int32_t last_error_code = 0;
    std::string last_error_text;

private:
    static void Record(int32_t type, void* record, void* context) {
        auto* self = static_cast<Test_session_host*>(context);
        Seen_report seen;
        seen.type = type;
        if (auto* r = dynamic_cast<Session_report_data*>(static_cast<Report_data*>(record))) {
            seen.session = r->session;
            auto text = [](const char* t) { return t ? std::string(t) : std::string(); };
            seen.pair_id = text(r->pair_id);
            seen.name = text(r->name);
            seen.localdir = text(r->localdir);
            seen.remote_path = text(r->remote_path);
            seen.host_ip = text(r->host_ip);
            seen.text = text(r->text);
            seen.has_stats = r->stats != nullptr;
            seen.db_present = r->db_present;
            seen.error_code = r->error_code;
        }
        std::lock_guard<std::mutex> hold(self->mutex_);
        self->reports_.push_back(seen);
        self->cond_.notify_all();
    }
    size_t Count_locked(int32_t type) {
        size_t n = 0;
        for (const Seen_report& r : reports_) n += r.type == type ? 1 : 0;
        return n;
    }
    std::vector<Seen_report> Of_type_locked(int32_t type) {
        std::vector<Seen_report> out;
        for (const Seen_report& r : reports_)
            if (r.type == type) out.push_back(r);
        return out;
    }

    std::shared_ptr<raza_ctx> storage_;
    Sync_instance_params iparams_;
    Sync_stats stats_;
    Sync_reporter reporter_;
    std::mutex mutex_;
    std::condition_variable cond_;
    std::vector<Seen_report> reports_;
};

// The session parameters of a pair as the host's checks leave them.
inline std::unique_ptr<Sync_session_params> Make_pair_params(const std::string& localdir,
                                                             const std::string& remote_path, const std::string& host,
                                                             const std::string& name = "pair") {
    auto p = std::make_unique<Sync_session_params>();
    p->localdir = localdir;
    p->localdir_given = localdir;
    p->remote_path = remote_path;
    p->host = host;
    p->host_ip = host;
    p->name = name;
    p->user = "user";
    p->Set_private_dir();
    return p;
}

// A socket pair: the engine's end as a feed, the other end a plain
// descriptor for the scripted peer.
class Peer_pipe {
public:
    Peer_pipe() {
        int fds[2] = {-1, -1};
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
            engine_fd_ = fds[0];
            peer_fd = fds[1];
            tv_sock s{engine_fd_};
            TV_IGNORE_RESULT(tv_feed_init_socket(&feed, s, s), "fails only for a null feed, never passed here");
        }
    }
    ~Peer_pipe() {
        TV_IGNORE_RESULT(tv_feed_destroy(&feed), "tear-down: nothing is left to do if it fails");
        if (engine_fd_ >= 0) close(engine_fd_);
        Close_peer();
    }
    Peer_pipe(const Peer_pipe&) = delete;
    Peer_pipe& operator=(const Peer_pipe&) = delete;

    void Close_peer() {
        if (peer_fd >= 0) close(peer_fd);
        peer_fd = -1;
    }
    // Bytes the engine wrote and that arrive within ms.
    size_t Pending_bytes(int ms) {
        std::vector<uint8_t> buf(65536);
        size_t total = 0;
        timeval bound{0, ms * 1000};
        setsockopt(peer_fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        ssize_t n;
        while ((n = recv(peer_fd, buf.data(), buf.size(), 0)) > 0) total += static_cast<size_t>(n);
        return total;
    }

    tv_feed feed{};
    int peer_fd = -1;

private:
    int engine_fd_ = -1;
};
