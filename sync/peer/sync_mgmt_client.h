// The session's reports to the local management ports: while management
// logging is on, the file transfers of a session's transfer channel are told
// to every port listed in the port-file folder in DREXMGR messages, as a
// transfer program would tell them about its own transfer session (INIT,
// SESSION and NOTIFICATION when a direction starts, STATS, STOP or FILEERROR
// per file event, DONE when it ends). Each session has two management
// connections, push (what it sends) and pull (what it receives), each with a
// transfer-session identifier of its own. Replies that arrive on a connection
// are handed to the session's reply handler (the transfer channel).
//
// What the client reads of the reports (the transfer channel fills them so):
// a File_report_data's xfer record with `file` the absolute file name (`path`
// when that is missing), direction SYNC_DIRECTION_SENT for a pushed file,
// `ratecap` the rate cap, `figure1` the bytes continued, `figure2` the start
// byte, `text2` the transfer host, `delay`, `lost` and the error code and
// text; a Rate_change_report_data with `pair_id` the transfer-session text
// and `direction` "Send" or "Receive".
//
// Thread rule: Start and the destructor run on the session's thread,
// On_report on the reporter's thread (registered by Start, deregistered by the
// destructor before it sends the closing messages, and the reporter's
// deregistration waits for a running callback). No lock of its own: the two
// threads never use the connections at once.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tvmgmt/tv_mgmt.h"
#include "tvmgmt/tv_mgmt_sock.h"

class Sync_session;
class Sync_reporter;
class Error_handler;
class Report_data;
class File_report_data;
class Rate_change_report_data;

// The port files cannot be read, or a required port cannot be connected.
constexpr int32_t SYNC_ERR_MGMT_PORTS = 0xB002;
// What the session's error handler hears when a transfer session cannot be
// told to a required port.
constexpr int32_t SYNC_ERR_MGMT_REQUIRED_PORT = 0xB032;

// The session's transfer settings, as the messages report them.
struct Sync_mgmt_transfer_settings {
    int32_t cipher = 0;       // 0 none, 1 aes-128, 2 aes-192, 3 aes-256
    int32_t rate_policy = 0;  // 0 fixed, 1 and 2 adaptive (priority 1, 2), 3 trickle
    uint64_t target_rate = 0;
    uint64_t min_rate = 0;
    uint16_t udp_port = 0;  // the session parameter "udpport"
};

// What the session gives its client at construction.
struct Sync_mgmt_client_config {
    std::string pair_id;  // the initiator's session identifier, known to both ends
    std::string name;     // the pair name
    std::string host;     // the remote host
    std::string user;
    std::string cookie;  // empty: "tavela:mirra:" pair id ":" pair name
    std::string tags;
    std::string local_dir;
    std::string remote_dir;
    // The session's own and its peer's node and cluster identifiers.
    std::string own_node_id;
    std::string own_cluster_id;
    std::string peer_node_id;
    std::string peer_cluster_id;
    Sync_mgmt_transfer_settings transfer;
    bool responder = false;       // this end did not start the pair
    bool periodic_close = false;  // "continuous" is "1": idle transfer sessions end
};

// Takes the bytes of the replies read from a connection (whole messages) and
// whether it is the push connection; nonzero when they cannot be applied.
using Sync_mgmt_reply_handler = std::function<int(const char* text, size_t length, bool push)>;
// Monotonic microseconds.
using Sync_mgmt_clock = std::function<uint64_t()>;

class Sync_mgmt_client {
public:
    enum Connection_index { PUSH = 0, PULL = 1 };
    // An idle transfer session ends when its last activity lies more than
    // this many seconds back at a statistics event.
    static constexpr uint64_t kIdleCloseSeconds = 10;

    // session identifies the session's reports (not owned); reply_handler,
    // error_handler and reporter may be empty; clock defaults to the
    // system's monotonic clock.
    Sync_mgmt_client(Sync_session* session, const Sync_mgmt_client_config& config,
                     Sync_mgmt_reply_handler reply_handler, Error_handler* error_handler, Sync_reporter* reporter,
                     Sync_mgmt_clock clock = Sync_mgmt_clock());
    // Ends the open transfer sessions with DONE.
    ~Sync_mgmt_client();
    Sync_mgmt_client(const Sync_mgmt_client&) = delete;
    Sync_mgmt_client& operator=(const Sync_mgmt_client&) = delete;

    // 0, or SYNC_ERR_MGMT_PORTS when a required port file is unusable. Does
    // nothing while management logging is off.
    [[nodiscard]] int32_t Start(const std::string& port_dir);
    // The reporter's callback (event type, record, context = the client).
    static void Report_callback(int32_t type, void* record, void* context);
    void On_report(int32_t type, Report_data* record);

    // Adds amount to the identifier's last character as a hexadecimal
    // digit: a digit may become a letter ("9" + 1 is "a"), a letter past "f"
    // wraps to a digit and carries into the character before it; a
    // character that is no hexadecimal digit, or the start, ends the carry.
    static void Increment_session_id(std::string& id, int amount);

    const std::string& Cookie() const { return cookie_; }
    const std::string& Session_id(Connection_index index) const { return connections_[index].session_id; }

private:
    struct Connection {
        tv_mgmt_context context{};
        bool context_open = false;  // connected to the listed ports
        bool session_open = false;  // a transfer session was started and not yet ended
        std::string session_id;
        uint64_t start_us = 0;
        uint64_t last_us = 0;
        uint64_t file_bytes = 0;
        uint64_t xfer_bytes = 0;
        uint64_t done_file_bytes = 0;  // totals of the finished files
        uint64_t done_xfer_bytes = 0;
        uint64_t attempted = 0;
        uint64_t failed = 0;
        uint64_t passed = 0;
    };

    [[nodiscard]] int32_t Zerozoz(Connection_index index);
    [[nodiscard]] int Connect_ports(const tv_mgmt_port* ports, int count, Connection& connection);
    void Disconnect(Connection_index index);
    [[nodiscard]] int Check_msg(Connection_index index, tv_mgmt_args& message, const std::string& session_id);
    [[nodiscard]] int Send_transfer_start(bool push, bool remote, uint64_t rate_cap, const char* host);
    [[nodiscard]] int Send_done(Connection_index index);
    void End_transfer_session(Connection& connection);
    void Report_file(int32_t type, const File_report_data& report);
    void Report_rate_change(const Rate_change_report_data& report);
    void Close_idle_sessions();
    tv_mgmt_args& Fresh_message(int32_t command);

    Sync_session* session_;
    Sync_mgmt_client_config config_;
    std::string cookie_;
    Sync_mgmt_reply_handler reply_handler_;
    Error_handler* error_handler_;
    Sync_reporter* reporter_;
    Sync_mgmt_clock clock_;
    std::string port_dir_;
    bool started_ = false;     // Start found management logging on
    bool registered_ = false;  // On_report is registered with the reporter
    std::array<Connection, 2> connections_;
    // One record (about 600 KiB) reused for every message; the two threads
    // never build messages at once.
    std::unique_ptr<tv_mgmt_args> message_;
};
