// For tests that play the controller of the tvcp stand-in: a bare loopback
// listener and one accepted connection, read and written with the
// management-message functions (the test target links tvmgmt).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tv_mgmt.h"
#include "tvplatform/tv_sock.h"

namespace tvcpharness {

// How long the listener waits for a connection or a message.
const int kListenerWaitSeconds = 60;

struct Msg {
    int command = 0;
    int version = 0;
    std::map<int, std::string> fields;
    std::string get(int f) const {
        auto it = fields.find(f);
        return it == fields.end() ? std::string() : it->second;
    }
};

// The controller's side: a loopback listener and one accepted connection,
// read and written with the management-message functions.
class Listener {
public:
    Listener() : args_(new tv_mgmt_args) {
        tv_mgmt_init_args(args_.get());
        if (tv_sock_listen("127.0.0.1", "0", TV_AF_INET, TV_SOCK_STREAM, &listen_) != TV_OK) return;
        sockaddr_in sin{};
        socklen_t len = sizeof sin;
        getsockname(listen_.fd, (sockaddr*)&sin, &len);
        port_ = std::to_string(ntohs(sin.sin_port));
    }
    ~Listener() {
        if (conn_.fd >= 0)
            TV_IGNORE_RESULT(tv_sock_close(&conn_), "closing after use or on a failure path: nothing to recover");
        if (listen_.fd >= 0)
            TV_IGNORE_RESULT(tv_sock_close(&listen_), "closing after use or on a failure path: nothing to recover");
    }
    const std::string& port() const { return port_; }

    // Waits generously for the stand-in to connect.
    bool accept() {
        pollfd p{listen_.fd, POLLIN, 0};
        if (poll(&p, 1, kListenerWaitSeconds * 1000) != 1) return false;
        conn_.fd = ::accept(listen_.fd, nullptr, nullptr);
        // A stand-in that stops talking fails the read instead of hanging the test.
        timeval tv{kListenerWaitSeconds, 0};
        setsockopt(conn_.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        return conn_.fd >= 0;
    }
    // Nobody connected within the wait.
    bool nobodyConnects(int ms) {
        pollfd p{listen_.fd, POLLIN, 0};
        return poll(&p, 1, ms) == 0;
    }

    int read(Msg& m) {
        int rc = tv_mgmt_read_msg(&conn_, args_.get());
        m = Msg();
        m.command = args_->command;
        m.version = args_->version;
        for (int f = 1; f < TV_MGMT_NUM_FIELDS; ++f)
            if (args_->values[f][0]) m.fields[f] = args_->values[f];
        return rc;
    }
    // Reads until a message of that command (kept in the log), or a failure.
    bool readUntil(int command, Msg* out = nullptr) {
        Msg m;
        for (;;) {
            int rc = read(m);
            if (rc == TV_MGMT_READ_INVALID) continue;
            if (rc != TV_MGMT_READ_OK) return false;
            log.push_back(m);
            if (m.command == command) break;
        }
        if (out) *out = m;
        return true;
    }
    bool send(int command, const std::map<int, std::string>& fields) {
        tv_mgmt_init_args(args_.get());
        args_->version = 2;
        args_->command = command;
        for (const auto& f : fields) snprintf(args_->values[f.first], TV_MGMT_VALUE_SIZE, "%s", f.second.c_str());
        return tv_mgmt_send_msg(&conn_, args_.get()) == TV_MGMT_WRITE_OK;
    }
    int count(int command) const {
        int n = 0;
        for (const Msg& m : log) n += m.command == command;
        return n;
    }

    std::vector<Msg> log;

private:
    tv_sock listen_{-1};
    tv_sock conn_{-1};
    std::string port_;
    std::unique_ptr<tv_mgmt_args> args_;
};

}  // namespace tvcpharness
