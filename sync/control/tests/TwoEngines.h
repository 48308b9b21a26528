// Two engines for one pair: this process as the initiator (a client-mode
// engine started through sync_initialize, the tvcp stand-in in its tvcp_dir)
// and mirra as the responder in a child process, over a socket pair (mirra
// serves it as its standard streams) or over loopback TCP (mirra listens,
// the pair carries a transfer token). Used by the first-light test and the
// session benchmark.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "MirraHarness.h"
#include "TempDir.h"
#include "TokenIssuer.h"
#include "TvcpHarness.h"
#include "authtoken.h"
#include "sync_engine.h"
#include "sync_setup.h"
#include "tvplatform/tv_feed.h"

namespace two_engines {

// The responder's token key when it listens on a port.
constexpr const char* kTokenKey = "first light token key";

// What the initiator's callback saw: the report types in order, with the
// error code of session reports.
class Seen {
public:
    static void Callback(int32_t type, void* record, void* context) {
        auto* self = static_cast<Seen*>(context);
        int32_t code = 0;
        if (type == SYNC_EVENT_SESSION_ERROR && record)
            code = static_cast<Session_report_data*>(static_cast<Report_data*>(record))->error_code;
        std::lock_guard<std::mutex> hold(self->mutex_);
        self->types_.push_back(type);
        if (code != 0) self->error_codes_.push_back(code);
        self->cond_.notify_all();
    }
    // Waits until a report of the type came (bound_ms): true when it did.
    bool Wait_for(int32_t type, int bound_ms) {
        std::unique_lock<std::mutex> hold(mutex_);
        return cond_.wait_for(hold, std::chrono::milliseconds(bound_ms), [&] { return Has_locked(type); });
    }
    // The reports of the session's life: opened, ready, closed, error.
    std::vector<int32_t> Session_types() {
        std::lock_guard<std::mutex> hold(mutex_);
        std::vector<int32_t> out;
        for (int32_t t : types_)
            if (t == SYNC_EVENT_SESSION_OPENED || t == SYNC_EVENT_SESSION_READY || t == SYNC_EVENT_SESSION_CLOSED ||
                t == SYNC_EVENT_SESSION_ERROR)
                out.push_back(t);
        return out;
    }
    std::vector<int32_t> Error_codes() {
        std::lock_guard<std::mutex> hold(mutex_);
        return error_codes_;
    }
    void Clear() {
        std::lock_guard<std::mutex> hold(mutex_);
        types_.clear();
        error_codes_.clear();
    }

private:
    bool Has_locked(int32_t type) {
        for (int32_t t : types_)
            if (t == type) return true;
        return false;
    }
    std::mutex mutex_;
    std::condition_variable cond_;
    std::vector<int32_t> types_;
    std::vector<int32_t> error_codes_;
};

// Every snap.db below root and the states of its rows (state -> count).
inline std::map<std::string, std::map<int, int>> Snapshot_states(const std::string& root) {
    std::map<std::string, std::map<int, int>> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->path().filename() != "snap.db") continue;
        sqlite3* db = nullptr;
        auto& states = out[it->path().string()];
        if (sqlite3_open_v2(it->path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT state FROM sync_snapdb_table", -1, &st, nullptr) == SQLITE_OK) {
                while (sqlite3_step(st) == SQLITE_ROW) ++states[sqlite3_column_int(st, 0)];
            } else {
                states[-1] = 1;  // no table: an unusable database
            }
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
    }
    return out;
}

// The entries below root, relative, leaving out the engine's private
// folders.
inline std::vector<std::string> Tree(const std::string& root) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name == "~private-tav" || name == ".private-tav") {
            it.disable_recursion_pending();
            continue;
        }
        out.push_back(std::filesystem::relative(it->path(), root).string() + (it->is_directory() ? "/" : ""));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The folders of one pair and the two engines.
class Pair {
public:
    explicit Pair(bool tcp) : tcp_(tcp), dir_("twoeng") {
        local = dir_.file("local");
        docroot = dir_.file("docroot");
        remote = docroot + "/remote";
        std::filesystem::create_directories(local);
        std::filesystem::create_directories(remote);
        conf_ = dir_.file("tavela.conf");
        mirra_test::Write_conf(conf_, docroot);
        if (tcp_) Set_token_key();
    }
    ~Pair() {
        Terminate_client();
        Close_channel();
        if (listening_.port > 0) listening_.child.stop(SIGTERM);
    }
    Pair(const Pair&) = delete;
    Pair& operator=(const Pair&) = delete;

    // The client-mode engine of this process; dbglevel from the caller.
    bool Start_client(const std::string& dbglevel = "0") {
        std::string list;
        for (const std::string& e : {"dbglevel=" + dbglevel, "tvcp_dir=" + tvcp_.path()}) list += e + '\0';
        list += '\0';
        char error[256] = "";
        if (sync_initialize(&handle, list.data(), static_cast<int32_t>(list.size()), nullptr, tvcp_.program().c_str(),
                            error, sizeof error) != 0)
            return false;
        register_callback(handle, Seen::Callback, &seen);
        return true;
    }
    void Terminate_client() {
        if (!handle) return;
        deregister_callback(handle, Seen::Callback);
        sync_terminate(handle);
        handle = nullptr;
    }

    // mirra ready for one connection: a child on a socket pair, or a
    // listener whose port is connected to.
    bool Start_responder() {
        if (!tcp_) {
            if (!channel_.Start({"--init", "conf_file=" + conf_, "--init", "tvcp_dir=" + tvcp_.path()}, Log_path()))
                return false;
            fd_ = channel_.Fd();
        } else {
            if (listening_.port <= 0 &&
                !listening_.Start({"--init", "conf_file=" + conf_, "--init", "tvcp_dir=" + tvcp_.path()}, Log_path()))
                return false;
            fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(static_cast<uint16_t>(listening_.port));
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return false;
            own_fd_ = true;
        }
        tv_sock s{fd_};
        tv_feed_init_socket(&feed_, s, s);
        feed_open_ = true;
        const uint32_t preamble = htonl(SYNC_SETUP_PREAMBLE);
        size_t written = 0;
        return tv_feed_write_all(&feed_, &preamble, sizeof preamble, &written, 10000) == 0;
    }

    // sync_start of local to /remote: by default a one-shot push.
    int32_t Start_session(const std::string& direction = "push", const std::string& continuous = "0",
                          const std::string& name = "pairA") {
        std::vector<std::string> entries = {"name=" + name,
                                            "host=127.0.0.1",
                                            "host_ip=127.0.0.1",
                                            "localdir=" + local,
                                            "remotedir=/remote",
                                            "direction=" + direction,
                                            "continuous=" + continuous,
                                            "user=" + mirra_test::User_name()};
        if (tcp_) entries.push_back("token=" + Token(direction));
        std::string list;
        for (const std::string& e : entries) list += e + '\0';
        list += '\0';
        char error[256] = "";
        session = nullptr;
        const int32_t rc = sync_start(handle, &session, &feed_, list.data(), static_cast<int32_t>(list.size()), nullptr,
                                      error, sizeof error);
        start_error = error;
        return rc;
    }

    // The responder's end: on a socket pair it ends by itself once the
    // channel is closed (the wait status, or -1 while it runs after
    // bound_ms); a listener is stopped (its exit code).
    int Stop_responder(int bound_ms) {
        Close_channel();
        if (!tcp_) return channel_.Wait(bound_ms);
        if (listening_.port <= 0) return 0;
        listening_.port = 0;
        return tvtest::ChildProcess::exitCode(listening_.child.stop(SIGTERM));
    }
    void Close_channel() {
        if (feed_open_) tv_feed_destroy(&feed_);
        feed_open_ = false;
        if (own_fd_ && fd_ >= 0) close(fd_);
        if (!tcp_) channel_.Close_channel();
        fd_ = -1;
        own_fd_ = false;
    }
    std::string Log_path() const { return dir_.file("mirra.err"); }
    std::string Responder_log() const { return tvtest::readWhole(Log_path()); }

    void* handle = nullptr;
    void* session = nullptr;
    std::string start_error;
    Seen seen;
    std::string local, docroot, remote;

private:
    void Set_token_key() {
        std::string whole = tvtest::readWhole(conf_);
        const std::string empty = "<encryption_key></encryption_key>";
        const size_t at = whole.find(empty);
        if (at != std::string::npos)
            whole.replace(at, empty.size(), std::string("<encryption_key>") + kTokenKey + "</encryption_key>");
        std::ofstream(conf_, std::ios::binary | std::ios::trunc) << whole;
    }
    std::string Token(const std::string& direction) const {
        Tavela::Testing::TokenIssuer issuer(kTokenKey);
        Tavela::Testing::TokenSpec spec;
        spec.user = mirra_test::User_name();
        spec.userValue = 86400;
        spec.action = direction == "pull" ? AUTHTOKEN_ACTION_SYNC_PULL : AUTHTOKEN_ACTION_SYNC_PUSH;
        spec.expiry = static_cast<uint32_t>(time(nullptr) + 3600);
        return issuer.master(spec, {{"/remote"}, {remote}});
    }

    bool tcp_;
    TempDir dir_;
    tvcpharness::TvcpFolder tvcp_;
    std::string conf_;
    mirra_test::Channel_mirra channel_;
    mirra_test::Listening_mirra listening_;
    int fd_ = -1;
    bool own_fd_ = false;
    tv_feed feed_{};
    bool feed_open_ = false;
};

}  // namespace two_engines
