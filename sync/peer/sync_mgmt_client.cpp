// The session's management-port client: transfer sessions told to the local
// management ports in DREXMGR messages.
#include "sync_mgmt_client.h"

#include <strings.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "error_handler.h"
#include "peer_log.h"
#include "sync_config.h"
#include "sync_engine.h"
#include "sync_reporter.h"

namespace {

// What the management helpers return besides 0: no context or no required
// port, a message that could not be built or written, a reply that could not
// be read or was refused.
constexpr int MGMT_CONNECT_FAILED = -1;
// A nonzero result means failure whatever its sign, so callers compare with 0 and do not test for
// less than 0.
constexpr int MGMT_SEND_FAILED = 1;
constexpr int MGMT_REPLY_FAILED = -1;

// A rate cap that does not fit 32 bits is reported as this.
constexpr uint64_t kRateCapLimit = 4294967296ULL;
constexpr uint64_t kRateCapReplacement = 1000000000ULL;
constexpr uint64_t kMicrosPerSecond = 1000000;
constexpr uint16_t kProtocolVersion = 2;

// The steady clock does not jump when the system time is set, so differences between two readings
// stay valid. A single reading has no meaning as a date.
uint64_t Steady_micros() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Values longer than a field's slot are cut to it. A line end would end the
// field's line and let the rest (a file name the peer chose, say) pose as
// further fields or messages: line ends are shown as "?".
void Set_field(tv_mgmt_args& message, int field, const char* value) {
    char* slot = message.values[field];
    std::snprintf(slot, TV_MGMT_VALUE_SIZE, "%s", value ? value : "");
    for (char* p = slot; *p; ++p)
        if (*p == '\n' || *p == '\r') *p = '?';
}
void Set_field(tv_mgmt_args& message, int field, const std::string& value) { Set_field(message, field, value.c_str()); }
// Prints digits only, so unlike Set_field it needs no pass over line ends.
void Set_number(tv_mgmt_args& message, int field, uint64_t value) {
    std::snprintf(message.values[field], TV_MGMT_VALUE_SIZE, "%llu", static_cast<unsigned long long>(value));
}
// A zero leaves the slot as Fresh_message prepared it, for fields reported only when there is
// something to report.
void Set_nonzero(tv_mgmt_args& message, int field, uint64_t value) {
    if (value != 0) Set_number(message, field, value);
}

// A number outside 0 to 3 gives an empty name, while the session message still says "Yes" for
// encryption, as that field tests only for nonzero.
const char* Cipher_name(int32_t cipher) {
    switch (cipher) {
    case 0: return "none";
    case 1: return "aes-128";
    case 2: return "aes-192";
    case 3: return "aes-256";
    default: return "";
    }
}

// How a rate policy number is reported: "Adaptive" and "Priority".
const char* Policy_mode(int32_t policy) {
    if (policy == 0) return "Fixed";
    if (policy == 3) return "Trickle";
    return "Adaptive";
}
// Together with Policy_mode, 0 gives Fixed/1, 1 Adaptive/1, 2 Adaptive/2 and 3 Trickle/2. Other
// numbers are reported like 2.
const char* Policy_priority(int32_t policy) { return policy == 0 || policy == 1 ? "1" : "2"; }

// A rate policy name as reported by the transfer channel.
struct Policy_words {
    // Both pointers refer to string literals, so the struct can be copied freely and nothing is
    // released.
    const char* mode;
    const char* priority;
};
// Compares without regard to case. A null or unknown name falls through to Adaptive with priority
// 2, the same pair that Policy_priority and Policy_mode give for number 2.
Policy_words Policy_from_name(const char* name) {
    if (name && strcasecmp(name, "Low") == 0) return {"Trickle", "2"};
    if (name && strcasecmp(name, "Fixed") == 0) return {"Fixed", "1"};
    if (name && strcasecmp(name, "High") == 0) return {"Adaptive", "1"};
    return {"Adaptive", "2"};
}

// Returns -1 for anything that is no hex digit; Increment_session_id uses that to find the end of
// the digits.
int Hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Only stores its inputs; no port is touched and no callback registered before Start. Session,
// error handler and reporter are plain pointers that this object does not own, and the reporter
// must outlive it because the destructor deregisters there.
Sync_mgmt_client::Sync_mgmt_client(Sync_session* session, const Sync_mgmt_client_config& config,
                                   Sync_mgmt_reply_handler reply_handler, Error_handler* error_handler,
                                   Sync_reporter* reporter, Sync_mgmt_clock clock)
    : session_(session),
      config_(config),
      cookie_(config.cookie.empty() ? "tavela:mirra:" + config.pair_id + ":" + config.name : config.cookie),
      reply_handler_(std::move(reply_handler)),
      error_handler_(error_handler),
      reporter_(reporter),
      clock_(clock ? std::move(clock) : Sync_mgmt_clock(Steady_micros)),
      message_(new tv_mgmt_args) {
    // Both directions begin with the same id. Start moves one of them on, so the ids differ only
    // from then on.
    for (Connection& c : connections_) c.session_id = config.pair_id;
}

Sync_mgmt_client::~Sync_mgmt_client() {
    // First out of the reporter, so no report runs while the sessions end.
    if (registered_) reporter_->Deregister_callback(Report_callback, this);
    // Open transfer sessions get a last DONE message before their connection closes. Failures are
    // only counted and logged, since a destructor cannot return them.
    int failures = 0;
    for (int i = PUSH; i <= PULL; ++i) {
        const auto index = static_cast<Connection_index>(i);
        if (connections_[index].session_open && Send_done(index) != 0) ++failures;
        Disconnect(index);
    }
    if (failures > 0) PEER_LOG(nullptr, SYNC_LOG_ERROR) << "Failed management shutdown (" << failures << ")";
}

// Returns 0 without starting when activity logging is switched off; no report then reaches this
// object. It is meant to be called once, as each call moves a session id on.
int32_t Sync_mgmt_client::Start(const std::string& port_dir) {
    if (!Sync_settings::Get().management_activity_logging) return 0;
    port_dir_ = port_dir;
    // Both ends of a pair name the same direction of data alike: the pair id
    // for what flows from the initiator, the pair id + 1 for the other way.
    Increment_session_id(connections_[config_.responder ? PUSH : PULL].session_id, 1);
    tv_mgmt_port ports[TV_MGMT_MAX_SOCKETS] = {};
    int count = 0;
    // This read only finds out whether the port files are usable; the ports are freed at once.
    // Zerozoz reads them again for each transfer session, so later changes to the files take
    // effect.
    const int rc = tv_mgmt_read_port_files(port_dir_.c_str(), ports, &count);
    tv_mgmt_free_ports(ports, count);
    if (rc == -2) return SYNC_ERR_MGMT_PORTS;
    // Set before the registration, because On_report drops whatever arrives while it is false.
    started_ = true;
    if (reporter_) {
        reporter_->Register_callback(Report_callback, this);
        registered_ = true;
    }
    return 0;
}

// The reporter takes a plain function, so the object travels as the context pointer. It must be
// the same pointer that Start registered.
void Sync_mgmt_client::Report_callback(int32_t type, void* record, void* context) {
    static_cast<Sync_mgmt_client*>(context)->On_report(type, static_cast<Report_data*>(record));
}

// Sorts the reports by type. Records of other sessions are skipped, and dynamic_cast gives null
// for a record that is not of the expected class, which is then ignored too.
void Sync_mgmt_client::On_report(int32_t type, Report_data* record) {
    if (!started_) return;
    if (type == SYNC_EVENT_SESSION_STATS) {
        // The regular statistics event serves only as a timer here; its record is not read.
        if (config_.periodic_close) Close_idle_sessions();
        return;
    }
    if (type == SYNC_EVENT_SESSION_RATE_CHANGE) {
        const auto* rate = dynamic_cast<const Rate_change_report_data*>(record);
        // The session is compared by address, so this client reports only on the session it was
        // built for.
        if (rate && rate->session == session_) Report_rate_change(*rate);
        return;
    }
    if (type == SYNC_EVENT_FILE_TRANSFER_START || type == SYNC_EVENT_FILE_TRANSFER_PROGRESS ||
        type == SYNC_EVENT_FILE_TRANSFER_FINISHED) {
        const auto* file = dynamic_cast<const File_report_data*>(record);
        if (file && file->session == session_ && file->xfer) Report_file(type, *file);
    }
}

void Sync_mgmt_client::Close_idle_sessions() {
    // Idle time is compared in whole seconds and must exceed the limit: a last report in second
    // 100 closes the session once the clock is past second 100 + kIdleCloseSeconds.
    const uint64_t now_s = clock_() / kMicrosPerSecond;
    for (int i = PUSH; i <= PULL; ++i) {
        const auto index = static_cast<Connection_index>(i);
        Connection& c = connections_[index];
        if (!c.session_open || now_s <= c.last_us / kMicrosPerSecond + kIdleCloseSeconds) continue;
        // The order of these three steps matters: DONE needs the totals and the old id, the reset
        // then clears the totals, and only after that may the id change.
        TV_IGNORE_RESULT(Send_done(index), "management reports are informational; the transfer goes on without them");
        End_transfer_session(c);
        // A reopened transfer session must not reuse an identifier: +2 keeps
        // the two directions of a pair apart.
        Increment_session_id(c.session_id, 2);
    }
}

// Resets the counters and the open flag but neither the session id nor the connection. Report_file
// also calls it to start a new transfer session from zero.
void Sync_mgmt_client::End_transfer_session(Connection& c) {
    c.session_open = false;
    c.start_us = c.last_us = 0;
    c.file_bytes = c.xfer_bytes = c.done_file_bytes = c.done_xfer_bytes = 0;
    c.attempted = c.failed = c.passed = 0;
}

void Sync_mgmt_client::Report_rate_change(const Rate_change_report_data& report) {
    // A missing direction, or any text other than "Send", is taken as receiving.
    const bool push = report.direction && std::strcmp(report.direction, "Send") == 0;
    const Connection_index index = push ? PUSH : PULL;
    tv_mgmt_args& m = Fresh_message(TV_MGMT_NOTIFICATION);
    Set_number(m, TV_MGMT_F_Rate, report.target_rate);
    Set_number(m, TV_MGMT_F_MinRate, report.min_rate);
    const Policy_words words = Policy_from_name(report.policy);
    Set_field(m, TV_MGMT_F_Adaptive, words.mode);
    Set_field(m, TV_MGMT_F_Priority, words.priority);
    // A report without its transfer-session text still names the connection's.
    const std::string id = report.pair_id && *report.pair_id ? report.pair_id : connections_[index].session_id;
    TV_IGNORE_RESULT(Check_msg(index, m, id),
                     "management reports are informational; the transfer goes on without them");
}

// Sends one file's progress or end, and opens the transfer session first if none is open. A start
// event gets no further than the trace line, so no session is opened for a file that has not
// reported progress or an end.
void Sync_mgmt_client::Report_file(int32_t type, const File_report_data& report) {
    const Sync_file_xfer_stats& x = *report.xfer;
    const bool push = x.direction == SYNC_DIRECTION_SENT;
    const Connection_index index = push ? PUSH : PULL;
    Connection& c = connections_[index];
    const uint64_t start_byte = x.figure2;
    const uint64_t bytes_continued = x.figure1;
    // A start byte past the bytes written moved nothing in this transfer.
    const uint64_t moved = x.written > start_byte ? x.written - start_byte : 0;
    // The time so far, as it stood before this report.
    const uint64_t elapsed_us = c.session_open ? c.last_us - c.start_us : 0;
    PEER_LOG(nullptr, SYNC_LOG_TRACE) << "bytes_count=" << x.written << ", xfer_bytes=" << moved
                                      << ", ch_xfer_bytes=" << c.done_xfer_bytes << "  total_bytes=" << x.size
                                      << " ch_total_bytes=" << c.done_file_bytes;
    if (type != SYNC_EVENT_FILE_TRANSFER_PROGRESS && type != SYNC_EVENT_FILE_TRANSFER_FINISHED) return;

    if (!c.session_open) {
        // Any nonzero result is passed to the error handler, if there is one, and the transfer
        // goes on.
        if (Send_transfer_start(push, config_.responder, x.ratecap, x.text2) != 0 && error_handler_)
            error_handler_->Notify_error(SYNC_ERR_MGMT_REQUIRED_PORT, "Connection to mandatory management port failed");
        // The transfer session counts from here even when no port took it.
        End_transfer_session(c);
        // Must follow the reset, which clears this flag and the start time. As it is set even
        // after a failed start, the next report does not try to connect again.
        c.session_open = true;
        c.start_us = clock_();
    }
    const bool failed = x.error_code != 0;
    // The current file is added on top of the finished ones without being stored there. With 5000
    // bytes done and 1000 written the message says 6000; the next progress report starts from 5000
    // again, so nothing is counted twice.
    c.file_bytes = c.done_file_bytes + x.written;
    c.xfer_bytes = c.done_xfer_bytes + moved;
    if (type == SYNC_EVENT_FILE_TRANSFER_FINISHED) {
        // Only a finished file enters the lasting sums. This follows the two lines above on
        // purpose: done first, the file would be counted twice in this message.
        c.done_file_bytes += x.written;
        c.done_xfer_bytes += moved;
        ++c.attempted;
        ++(failed ? c.failed : c.passed);
    }
    c.last_us = clock_();

    // Progress is sent as STATS even if it carries an error code; a finished file becomes
    // FILEERROR or STOP depending on that code.
    const int32_t command = type == SYNC_EVENT_FILE_TRANSFER_PROGRESS ? TV_MGMT_STATS
                            : failed                                  ? TV_MGMT_FILEERROR
                                                                      : TV_MGMT_STOP;
    tv_mgmt_args& m = Fresh_message(command);
    // The path stands in when the report has no separate file name.
    Set_field(m, TV_MGMT_F_File, x.file ? x.file : x.path);
    Set_number(m, TV_MGMT_F_Size, x.size);
    Set_nonzero(m, TV_MGMT_F_Written, x.written);
    Set_nonzero(m, TV_MGMT_F_StartByte, start_byte);
    Set_number(m, TV_MGMT_F_Elapsedusec, elapsed_us);
    Set_nonzero(m, TV_MGMT_F_Bytescont, bytes_continued);
    Set_nonzero(m, TV_MGMT_F_Delay, x.delay);
    Set_nonzero(m, TV_MGMT_F_Loss, x.lost);
    if (failed) {
        // The code is printed as an unsigned 32-bit number, so -1 appears as 4294967295.
        std::snprintf(m.values[TV_MGMT_F_Code], TV_MGMT_VALUE_SIZE, "%lu",
                      static_cast<unsigned long>(static_cast<uint32_t>(x.error_code)));
        Set_field(m, TV_MGMT_F_Description, x.error_text);
    }
    Set_number(m, TV_MGMT_F_TransferBytes, c.xfer_bytes);
    Set_number(m, TV_MGMT_F_FileBytes, c.file_bytes);
    TV_IGNORE_RESULT(Check_msg(index, m, c.session_id),
                     "management reports are informational; the transfer goes on without them");
}

// Hands out the one message buffer of this object, emptied. Every call overwrites the message
// before it, so a message must be sent before the next is requested, and references from earlier
// calls then show the new content.
tv_mgmt_args& Sync_mgmt_client::Fresh_message(int32_t command) {
    tv_mgmt_init_args(message_.get());
    message_->version = kProtocolVersion;
    message_->command = command;
    return *message_;
}

// Connects, then announces the transfer session. A failed connection returns its own code at once;
// otherwise the result is the number of failed messages, from 0 to 2, as the INIT message is not
// counted.
int Sync_mgmt_client::Send_transfer_start(bool push, bool remote, uint64_t rate_cap, const char* host) {
    const Connection_index index = push ? PUSH : PULL;
    const int32_t rc = Zerozoz(index);
    if (rc != 0) return rc;
    const std::string& id = connections_[index].session_id;
    const Sync_mgmt_transfer_settings& t = config_.transfer;

    // Only the side that is not remote, the initiator, sends INIT ahead of the session message.
    if (!remote) {
        tv_mgmt_args& init = Fresh_message(TV_MGMT_INIT);
        Set_field(init, TV_MGMT_F_Operation, "Transfer");
        TV_IGNORE_RESULT(Check_msg(index, init, id),
                         "management reports are informational; the transfer goes on without them");
    }

    tv_mgmt_args& m = Fresh_message(TV_MGMT_SESSION);
    Set_field(m, TV_MGMT_F_Operation, "Transfer");
    Set_field(m, TV_MGMT_F_Remote, remote ? "Yes" : "No");
    Set_field(m, TV_MGMT_F_Cookie, cookie_);
    Set_field(m, TV_MGMT_F_Tags, config_.tags);
    // Source is where the data comes from: the local directory when pushing, the remote one when
    // pulling.
    Set_field(m, TV_MGMT_F_Source, push ? config_.local_dir : config_.remote_dir);
    Set_field(m, TV_MGMT_F_Destination, push ? config_.remote_dir : config_.local_dir);
    Set_number(m, TV_MGMT_F_Rate, t.target_rate);
    Set_number(m, TV_MGMT_F_MinRate, t.min_rate);
    Set_field(m, TV_MGMT_F_Host, host);
    Set_field(m, TV_MGMT_F_User, config_.user);
    Set_field(m, TV_MGMT_F_Encryption, t.cipher != 0 ? "Yes" : "No");
    Set_field(m, TV_MGMT_F_Cipher, Cipher_name(t.cipher));
    Set_field(m, TV_MGMT_F_Adaptive, Policy_mode(t.rate_policy));
    Set_field(m, TV_MGMT_F_Priority, Policy_priority(t.rate_policy));
    // 4294967295 still fits and is sent as it is; 4294967296 is the first value to be replaced.
    Set_number(m, TV_MGMT_F_RateCap, rate_cap < kRateCapLimit ? rate_cap : kRateCapReplacement);
    Set_number(m, TV_MGMT_F_Port, t.udp_port);
    for (int field : {TV_MGMT_F_FileBytes, TV_MGMT_F_TransferBytes, TV_MGMT_F_Elapsedusec, TV_MGMT_F_TransfersAttempted,
                      TV_MGMT_F_TransfersFailed, TV_MGMT_F_TransfersPassed})
        Set_field(m, field, "0");
    // The server side of a transfer is the pair's responder.
    const bool server_here = config_.responder;
    Set_field(m, TV_MGMT_F_ServerNodeId, server_here ? config_.own_node_id : config_.peer_node_id);
    Set_field(m, TV_MGMT_F_ServerClusterId, server_here ? config_.own_cluster_id : config_.peer_cluster_id);
    Set_field(m, TV_MGMT_F_ClientNodeId, server_here ? config_.peer_node_id : config_.own_node_id);
    Set_field(m, TV_MGMT_F_ClientClusterId, server_here ? config_.peer_cluster_id : config_.own_cluster_id);
    // Failed steps are counted: a write failure and a refused reply must not
    // cancel out.
    int failures = Check_msg(index, m, id) != 0 ? 1 : 0;

    // Reuses the buffer that held the session message, which Check_msg has already written out.
    // The rate settings are repeated here as a notification.
    tv_mgmt_args& n = Fresh_message(TV_MGMT_NOTIFICATION);
    Set_number(n, TV_MGMT_F_Rate, t.target_rate);
    Set_number(n, TV_MGMT_F_MinRate, t.min_rate);
    Set_field(n, TV_MGMT_F_Adaptive, Policy_mode(t.rate_policy));
    Set_field(n, TV_MGMT_F_Priority, Policy_priority(t.rate_policy));
    failures += Check_msg(index, n, id) != 0 ? 1 : 0;
    return failures;
}

// Opens the management connection of one direction from the current port files. No listed port is
// a success that leaves the context closed, and Check_msg then drops the messages without an
// error.
int32_t Sync_mgmt_client::Zerozoz(Connection_index index) {
    Connection& c = connections_[index];
    // A connection left open by an earlier start is replaced, not leaked.
    Disconnect(index);
    tv_mgmt_port ports[TV_MGMT_MAX_SOCKETS] = {};
    int count = 0;
    const int rc = tv_mgmt_read_port_files(port_dir_.c_str(), ports, &count);
    if (rc == -2) {
        tv_mgmt_free_ports(ports, count);
        return SYNC_ERR_MGMT_PORTS;
    }
    int32_t result = 0;
    // The ports are freed only after connecting, because the connect step still reads their host
    // names.
    if (count > 0 && Connect_ports(ports, count, c) != 0) result = SYNC_ERR_MGMT_PORTS;
    tv_mgmt_free_ports(ports, count);
    return result;
}

// One context holds the connections to all listed ports. A port that is optional may fail; a
// required one that fails ends the whole attempt.
int Sync_mgmt_client::Connect_ports(const tv_mgmt_port* ports, int count, Connection& c) {
    c.context = tv_mgmt_context{};
    if (tv_mgmt_init(&c.context) != 0) {
        PEER_LOG(nullptr, SYNC_LOG_ERROR) << "memory allocation failure initializing management";
        return MGMT_CONNECT_FAILED;
    }
    // Set as soon as the context exists, so that Disconnect closes it. Before this point a failure
    // leaves nothing to close.
    c.context_open = true;
    char line[512];
    for (int i = 0; i < count; ++i) {
        const tv_mgmt_port& p = ports[i];
        if (tv_mgmt_connect(&c.context, p.host, p.port, p.optional, p.filtered) >= 0) continue;
        const char* shown = p.host ? p.host : "localhost";
        std::snprintf(line, sizeof line, "%s management connection to %s:%u failed",
                      p.optional ? "optional" : "required", shown, static_cast<unsigned>(p.port));
        PEER_LOG(nullptr, SYNC_LOG_ERROR) << line;
        if (p.optional) continue;
        std::snprintf(line, sizeof line, "management connection to port %s:%u failed.\n", shown,
                      static_cast<unsigned>(p.port));
        PEER_LOG(nullptr, SYNC_LOG_ERROR) << line;
        // Closing the context also drops the ports already connected, so the caller gets either a
        // usable context or a closed one.
        tv_mgmt_close(&c.context);
        c.context_open = false;
        return MGMT_CONNECT_FAILED;
    }
    return 0;
}

// Can be called again without effect: the flag makes sure a context is closed once. The destructor
// relies on this, since Send_done has already disconnected.
void Sync_mgmt_client::Disconnect(Connection_index index) {
    Connection& c = connections_[index];
    if (!c.context_open) return;
    tv_mgmt_close(&c.context);
    c.context_open = false;
}

// Completes the message with session id and direction, writes it, and reads what the ports have
// answered. Callers therefore need not set those two fields.
int Sync_mgmt_client::Check_msg(Connection_index index, tv_mgmt_args& message, const std::string& session_id) {
    Connection& c = connections_[index];
    // No port listed: the message reaches no one, which is no failure.
    if (!c.context_open) return 0;
    const bool push = index == PUSH;
    Set_field(message, TV_MGMT_F_SessionId, session_id);
    Set_field(message, TV_MGMT_F_Direction, push ? "Send" : "Receive");
    char buffer[TV_MGMT_MAX_MESSAGE];
    // Goes in as the room of the buffer and comes back as the length of the message, which is what
    // gets written.
    int size = sizeof buffer;
    if (tv_mgmt_write_msg_buf(buffer, &size, &message) != 0) return MGMT_SEND_FAILED;
    if (tv_mgmt_write(&c.context, buffer, static_cast<size_t>(size)) < 0) return MGMT_SEND_FAILED;
    // Reuses the send buffer, as the message is already out. A result of 0 means there is no
    // reply, which counts as success; only received bytes go to the reply handler, and its nonzero
    // answer makes the message fail.
    const int got = tv_mgmt_read(&c.context, buffer, sizeof buffer);
    if (got < 0) {
        PEER_LOG(nullptr, SYNC_LOG_DEBUG) << "mgmt check_msg got socket error";
        return MGMT_REPLY_FAILED;
    }
    if (got > 0 && reply_handler_ && reply_handler_(buffer, static_cast<size_t>(got), push) != 0)
        return MGMT_REPLY_FAILED;
    return 0;
}

// Sends the totals of the transfer session and closes the connection, also when the send failed.
// It does not go through Check_msg: no reply is read, and the session id has to be set here.
// Without a connection it returns 0.
int Sync_mgmt_client::Send_done(Connection_index index) {
    Connection& c = connections_[index];
    int result = 0;
    if (c.context_open) {
        tv_mgmt_args& m = Fresh_message(TV_MGMT_DONE);
        Set_field(m, TV_MGMT_F_SessionId, c.session_id);
        Set_nonzero(m, TV_MGMT_F_FileBytes, c.file_bytes);
        Set_nonzero(m, TV_MGMT_F_TransferBytes, c.xfer_bytes);
        Set_nonzero(m, TV_MGMT_F_Elapsedusec, c.last_us - c.start_us);
        Set_nonzero(m, TV_MGMT_F_TransfersAttempted, c.attempted);
        Set_nonzero(m, TV_MGMT_F_TransfersFailed, c.failed);
        Set_nonzero(m, TV_MGMT_F_TransfersPassed, c.passed);
        char buffer[TV_MGMT_MAX_MESSAGE];
        int size = sizeof buffer;
        if (tv_mgmt_write_msg_buf(buffer, &size, &m) != 0 ||
            tv_mgmt_write(&c.context, buffer, static_cast<size_t>(size)) < 0)
            result = 1;
    }
    Disconnect(index);
    return result;
}

// Adds to the hex number at the end of the id, in place and without changing its length. "00ff"
// plus 1: f gives 16, so digit 0 and carry 1, the next f does the same, then 0 becomes 1, which
// makes "0100".
void Sync_mgmt_client::Increment_session_id(std::string& id, int amount) {
    if (amount <= 0) return;
    int carry = amount;
    for (size_t i = id.size(); i-- > 0 && carry > 0;) {
        const char c = id[i];
        const int value = Hex_value(c);
        // Stops at the first character that is no hex digit, such as a dash. The groups before it
        // stay unchanged and a carry still left is dropped: "12-ff" plus 1 gives "12-00".
        if (value < 0) return;
        const int sum = value + carry;
        const int digit = sum % 16;
        carry = sum / 16;
        // A letter keeps the case of the one it replaces, "A" plus 1 being "B". A digit that turns
        // into a letter becomes lower case: "9" plus 1 is "a".
        const char letter_base = c >= 'A' && c <= 'F' ? 'A' : 'a';
        id[i] = static_cast<char>(digit < 10 ? '0' + digit : letter_base + digit - 10);
    }
}
