// The connection set-up: the server start, the responder's handshake and the
// six set-up messages of both sides.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

#include "connection.h"

#include "peer_log.h"
#include "sync_config.h"
#include "sync_params.h"
#include "sync_rpc.h"
#include "sync_rpc_host.h"
#include "sync_setup.h"
#include "sync_types.h"
#include "tvplatform/tv_err.h"
#include "tvplatform/tv_feed.h"
#include "tvplatform/tv_filter.h"
#include "tvplatform/tv_lockfile.h"
#include "tvplatform/tv_log.h"
#include "tvplatform/tv_user.h"
#include "tvplatform/tv_uuid.h"

namespace {

// Brings a peer from first contact to a running session, either over the standard streams or
// through a loopback listening socket. On the responder's side the order is fixed: preamble,
// request, validation, response, confirmation, and then a session made, listed and started by the
// host. The send and read functions for both roles share Read_message and Send_setup_message, so
// framing, time-out and size limit are the same everywhere. Connection, lock and parameters stay
// in owning pointers during the handshake and are handed over together when the session is made.
constexpr const char* kLoopback = "127.0.0.1";
// The longest user name a session records.
constexpr size_t kUserNameMax = 127;

// The names one reader uses in its lines.
struct Setup_message {
    // Compared with the type in the received header, so a message that comes out of turn is
    // refused.
    uint32_t type;
    const char* tag_name;   // "SETUP_REQ"
    const char* text;       // "setup request"
    const char* count_sep;  // " / ", or "/" in the response reader's lines
};

const Setup_message kRequest{SMSG_SETUP_REQ, "SETUP_REQ", "setup request", " / "};
const Setup_message kResponse{SMSG_SETUP_RESP, "SETUP_RESP", "setup response", "/"};
const Setup_message kConfirmation{SMSG_SETUP_CONF, "SETUP_CONF", "setup confirmation", " / "};

std::string Setup_type_name(uint32_t type) {
    std::ostringstream out;
    Print_smsg_type(out, static_cast<int32_t>(type));
    return out.str();
}

// Reads one set-up message of the expected type into payload; false
// (logged) for a read that fails or comes short (error: the feed's code, or
// TV_ECONNRESET when the peer closed), a header that does not decode,
// another type, or a payload larger than a set-up buffer holds (error stays
// TV_OK for these).
bool Read_message(tv_feed* feed, const Setup_message& m, std::vector<uint8_t>& payload, tv_err_t& error,
                  Sync_logger* logger) {
    // Header and payload are read by separate calls that are each given this full time-out, so one
    // message can take up to twice as long.
    const unsigned timeout = Sync_rpc::Setup_timeout_ms();
    uint8_t head[Sync_rpc::kHeaderSize];
    PEER_LOG(logger, SYNC_LOG_TRACE) << "Trying to read " << m.tag_name << " header";
    size_t got = 0;
    // A null feed is not read at all: it becomes TV_EINVAL and takes the same failure path as a
    // read error.
    error = feed ? tv_feed_read_timeout(feed, head, sizeof head, &got, timeout) : TV_EINVAL;
    if (error != TV_OK || got != sizeof head) {
        // A short read without an error is turned into TV_ECONNRESET. Read_setup_resp relies on
        // this to tell a peer that hung up from a message that arrived but was refused, for which
        // error stays TV_OK.
        if (error == TV_OK) error = TV_ECONNRESET;
        PEER_LOG(logger, SYNC_LOG_ERROR) << "Failed to read " << m.text << " header:"
                                         << " e=" << tv_err_name(error) << " got=" << got << m.count_sep << sizeof head
                                         << " errstr=" << (feed ? feed->err_text : "");
        return false;
    }
    Rpc_header header{};
    if (!Sync_rpc::Extract_rpc_header(head, header, logger)) {
        if (m.type == SMSG_SETUP_CONF) PEER_LOG(logger, SYNC_LOG_ERROR) << "Could not extract header.";
        return false;
    }
    if (header.type != m.type) {
        PEER_LOG(logger, SYNC_LOG_ERROR) << "Unexpected packet type in " << m.tag_name << ", "
                                         << Setup_type_name(header.type);
        return false;
    }
    // The peer's length cannot size memory beyond one set-up buffer.
    if (header.payld > SYNC_SETUP_BUFFER - Sync_rpc::kHeaderSize) {
        PEER_LOG(logger, SYNC_LOG_ERROR) << "Failed to read " << m.text << " payload: too large, " << header.payld
                                         << " bytes";
        return false;
    }
    PEER_LOG(logger, SYNC_LOG_TRACE) << "Trying to read " << m.tag_name << " payload";
    payload.assign(header.payld, 0);
    got = 0;
    // An empty payload makes no read: error is TV_OK and got stays 0, which equals payload.size(),
    // so the message counts as received and the decoder is given zero bytes.
    error = header.payld ? tv_feed_read_timeout(feed, payload.data(), payload.size(), &got, timeout) : TV_OK;
    if (error != TV_OK || got != payload.size()) {
        if (error == TV_OK) error = TV_ECONNRESET;
        // The feed needs no null test here, because a null feed has already failed at the header.
        PEER_LOG(logger, SYNC_LOG_ERROR) << "Failed to read " << m.text << " payload:"
                                         << " e=" << tv_err_name(error) << " got=" << got << m.count_sep
                                         << payload.size() << " errstr=" << feed->err_text;
        return false;
    }
    return true;
}

// Header into the gap before the payload, then both in one write.
bool Send_setup_message(tv_feed* feed, uint32_t type, std::vector<uint8_t>& buffer, size_t payload_length,
                        const char* failure, bool with_total, Sync_logger* logger) {
    // The caller must have encoded the payload at buffer.data() + kHeaderSize, since the header
    // fills exactly the bytes before it.
    Sync_rpc::Create_rpc_header(Rpc_header{Sync_rpc::kVersion, type, static_cast<uint32_t>(payload_length)},
                                buffer.data(), logger);
    PEER_LOG(logger, SYNC_LOG_TRACE) << "Sending " << Setup_type_name(type) << " pkt with payload of " << payload_length
                                     << " bytes";
    const size_t total = Sync_rpc::kHeaderSize + payload_length;
    size_t wrote = 0;
    const tv_err_t rc =
        feed ? tv_feed_write_tmout(feed, buffer.data(), total, &wrote, Sync_rpc::Setup_timeout_ms()) : TV_EINVAL;
    // A partial write counts as a failure even when the call itself reports TV_OK, because the
    // peer could not decode a cut message.
    if (rc == TV_OK && wrote == total) return true;
    Peer_log_line line(logger, SYNC_LOG_ERROR);
    line.Stream() << failure << rc << " wrote=" << wrote;
    if (with_total) line.Stream() << " / " << total;
    line.Stream() << " " << (feed ? feed->err_text : "");
    return false;
}

std::string Summary(const Sync_session_params& params) {
    std::ostringstream out;
    Print_session_params(out, params);
    return out.str();
}

// A new session identifier, empty when the runtime cannot make one.
std::string New_session_id() {
    tv_uuid uuid;
    char text[TV_UUID_STR_SIZE];
    // Either failure gives an empty string, which Set_up_responder takes as a reason to close
    // without sending a response.
    if (tv_uuid_generate(&uuid) != TV_OK || tv_uuid_to_str(&uuid, text) != TV_OK) return std::string();
    return text;
}

}  // namespace

// Deleter for the lock that Set_up_responder holds during the handshake: an early return there
// gives a held lock back before its memory is freed. Once the lock is released to the session,
// this no longer runs for it.
void Sync_rpc::Lock_release::operator()(tv_lockfile* lock) const {
    // Stops the refresh worker and deletes the lock file when it is ours.
    if (lock->locked || lock->running) {
        const tv_err_t rc = tv_lockfile_release(lock);
        if (rc != TV_OK) tv_log_err("Failed to release lockfile e=%d", rc);
    }
    delete lock;
}

// Read from the settings at each call. Zero and negative values fall back to 30 seconds: 5000
// gives 5000 ms, 0 or -1 gives 30000 ms.
unsigned Sync_rpc::Setup_timeout_ms() {
    const int32_t ms = Sync_settings::Get().peer_request_timeout_ms;
    return ms > 0 ? static_cast<unsigned>(ms) : 30000u;
}

// The host's client channel decides the mode. With one, the whole handshake runs here and 0 means
// that a session was started; without one, 0 means only that the socket is listening and peers are
// still to come.
int32_t Sync_rpc::Start_server() {
    if (tv_feed* feed = host_->Client_channel()) {
        // One peer over the standard streams of an engine that sshd started.
        Connection_endpoint remote{"stdin/stdout", -1};
        std::string address;
        int port = 0;
        // An unknown client address is not fatal: the endpoint keeps the name "stdin/stdout" and
        // port -1, and that name is then what validation receives as the peer's address.
        if (Get_ssh_client(address, port) == 0) {
            remote.host = address;
            remote.port = port;
            SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Client IP " << address << ":" << port;
        } else {
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Unable to determine client address";
        }
        // Set_up_responder owns the new Connection from its first lines on, so there is nothing to
        // delete here when it fails. Standard_streams is the one channel on which validation lets
        // an sshd login stand in for a token.
        if (!Set_up_responder(new Connection(feed, remote), host_->Transfer_manager_port(),
                              Setup_channel::Standard_streams)) {
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Failed setting up connection to client";
            return SYNC_ERR_SETUP;
        }
        SYNC_LOG(logger_.get(), SYNC_LOG_NORMAL) << "Sync_rpc server connected to client";
        return 0;
    }
    // Peers that reach this socket are checked by their tokens only; it is
    // bound to the loopback address, for a tunnel or a local peer.
    const std::string& port = host_->Instance_params().serverport;
    tv_sock sock{-1};
    const tv_err_t rc = tv_sock_listen(kLoopback, port.c_str(), TV_AF_INET, TV_SOCK_STREAM, &sock);
    if (rc != TV_OK) {
        char text[256];
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Failed to start server, " << tv_err_desc(rc, text, sizeof text);
        return SYNC_ERR_LISTEN;
    }
    // Stored only after the listen succeeded, so Listening_port cannot report a socket that failed
    // to open.
    server_socket_ = sock;
    SYNC_LOG(logger_.get(), SYNC_LOG_NORMAL) << "Sync_rpc server initialized, listening on " << Listening_port();
    return 0;
}

// Asks the socket itself and not the configuration, so a port chosen by the system is reported
// with its real number. Gives 0 when there is no socket, when the query fails, or for an address
// family other than IPv4 and IPv6.
uint16_t Sync_rpc::Listening_port() const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (server_socket_.fd < 0 || getsockname(server_socket_.fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
    return 0;
}

// Takes over the accepted socket: each failure path closes it and returns null, so the caller has
// nothing left to close. On success the caller owns the Connection and can pass it to
// Set_up_connection.
Connection* Sync_rpc::New_connection(tv_sock socket, const tv_sockaddr& peer) {
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (getsockname(socket.fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Failed to get local sock name, " << std::strerror(errno);
        TV_IGNORE_RESULT(tv_sock_close(&socket), "closing after use or on a failure path: nothing to recover");
        return nullptr;
    }
    Connection_endpoint local_end;
    Connection_endpoint remote_end;
    // The runtime wants room for more than 64 bytes.
    char host[128];
    tv_sockaddr local_address{};
    if (!To_tv_sockaddr(local, local_address) || tv_sock_addr_to_host(&local_address, host, sizeof host) != TV_OK) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Failed to get sock name, " << std::strerror(EAFNOSUPPORT);
        TV_IGNORE_RESULT(tv_sock_close(&socket), "closing after use or on a failure path: nothing to recover");
        return nullptr;
    }
    // The name must be copied out now, because the same buffer takes the remote host's name a few
    // lines further down.
    local_end.host = host;
    local_end.port = ntohs(tv_sock_addr_port(&local_address));
    if (tv_sock_addr_to_host(&peer, host, sizeof host) != TV_OK) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Failed to get sock name, " << std::strerror(EAFNOSUPPORT);
        TV_IGNORE_RESULT(tv_sock_close(&socket), "closing after use or on a failure path: nothing to recover");
        return nullptr;
    }
    remote_end.host = host;
    remote_end.port = ntohs(tv_sock_addr_port(&peer));
    // The set-up's reads and writes wait with its time-out only on a socket
    // that does not block.
    TV_IGNORE_RESULT(tv_sock_set_nonblocking(&socket), "a socket left in its mode shows in the next read or write");
    auto* connection = new Connection(socket, local_end, remote_end);
    SYNC_LOG(logger_.get(), SYNC_LOG_NORMAL) << "New connection: " << connection->Endpoint_text();
    return connection;
}

// Entry for sockets this engine accepted itself. Fixing the channel to Listening_socket makes
// validation demand a token from a peer that has no sshd login behind it.
bool Sync_rpc::Set_up_connection(Connection* connection, uint16_t manager_port) {
    return Set_up_responder(connection, manager_port, Setup_channel::Listening_socket);
}

// Runs the responder's side of the handshake and returns true only when the session was started.
// Until Make_responder_session is called, a plain return cleans up through the owning pointers;
// after that call, the paths with a session clean up through Destroy_session.
bool Sync_rpc::Set_up_responder(Connection* connection, uint16_t manager_port, Setup_channel channel) {
    Sync_logger* log = logger_.get();
    // Taken into ownership before the first check, so that even the earliest return frees the
    // connection.
    std::unique_ptr<Connection> conn(connection);
    tv_feed* feed = conn && conn->Is_open() ? conn->Feed() : nullptr;
    if (!feed) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << "Dropping unknown connection (error=" << TV_EINVAL << "): no channel";
        return false;
    }

    uint8_t preamble[SYNC_SETUP_PREAMBLE_SIZE];
    size_t got = 0;
    tv_err_t rc = tv_feed_read_timeout(feed, preamble, sizeof preamble, &got, Setup_timeout_ms());
    // Assembled with the first byte highest, whatever the byte order of this machine: bytes 00 00
    // 01 02 give 258.
    const uint32_t value = static_cast<uint32_t>(preamble[0]) << 24 | static_cast<uint32_t>(preamble[1]) << 16 |
                           static_cast<uint32_t>(preamble[2]) << 8 | preamble[3];
    if (rc != TV_OK || got != sizeof preamble || value != SYNC_SETUP_PREAMBLE) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << "Dropping unknown connection (error=" << rc << "): " << feed->err_text;
        conn->Close();
        return false;
    }

    auto params = std::make_unique<Sync_session_params>(Sync_settings::Get().global_filter_rules);
    // After the request "version" and "preserve_root_attrs" hold exactly
    // what the initiator sent.
    const std::string own_version = params->version;
    // Cleared so that a field the peer leaves out stays empty and is not mistaken for this
    // engine's own default. The own version is put back after the request has been read.
    params->version.clear();
    params->preserve_root_attrs.clear();
    std::string peer_id;
    bool had_rules = false;
    if (!Read_setup_req(feed, *params, peer_id, had_rules, log)) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << "Failed to receive setup request from new connection";
        conn->Close();
        return false;
    }
    setup_req_had_rules_ = had_rules;
    SYNC_LOG(log, SYNC_LOG_DEBUG) << "Received Setup Request, w.r.t. to peer " << Summary(*params);
    if (!params->version.empty()) SYNC_LOG(log, SYNC_LOG_DEBUG) << "Client reports mirra version " << params->version;
    // The order matters: version still holds the peer's value here and must be copied before the
    // next line overwrites it.
    params->peer_version = params->version;
    params->version = own_version;

    // Starts zeroed and not held. Validate_request fills it through the reference, and on success
    // the lock stays held until the session takes it over.
    std::unique_ptr<tv_lockfile, Lock_release> lock(new tv_lockfile{});
    int32_t result = Validate_request(*params, conn->Local().host, conn->Remote().host, *lock, channel);
    // An engine whose configuration did not load serves no one.
    const std::string config_error = host_->Config_error_text();
    if (!config_error.empty()) {
        // A failure code from validation is kept, while the configuration's text replaces whatever
        // reason validation wrote.
        if (result == 0) result = SYNC_ERR_CONFIGURATION_STATE;
        params->error_text = config_error;
    }
    if (result != 0) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << "Setup request failed [" << params->error_text << "]";
        params->Set_error(params->error_text, result);
        // A refused peer still gets a response, so it can learn the reason; the session identifier
        // is empty and the port 0. The result of sending is not looked at because the connection
        // closes either way.
        Send_setup_resp(feed, *params, std::string(), peer_id, 0, log);
        host_->Count_failed_setup();
        conn->Close();
        return false;
    }

    params->error_text = "Setup OK";
    SYNC_LOG(log, SYNC_LOG_DEBUG) << "Setup Request, after validation, w.r.t. self " << Summary(*params);
    const std::string own_id = New_session_id();
    // Kept as a separate string because params is handed to the session below, while later log
    // lines still name the pair.
    const std::string tuple = params->Pair_description();
    SYNC_LOG(log, SYNC_LOG_DEBUG) << "Creating setup resp " << Summary(*params);
    // With no identifier the send is skipped by the short circuit, and the peer just sees the
    // connection close.
    if (own_id.empty() || !Send_setup_resp(feed, *params, own_id, peer_id, manager_port, log)) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << "Failed to send setup response for " << tuple;
        conn->Close();
        return false;
    }

    std::string initiator_id, responder_id;
    if (!Read_setup_conf(feed, *params, initiator_id, responder_id, had_rules, log)) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << "Failed to receive setup confirmation for " << tuple;
        conn->Close();
        return false;
    }
    // The confirmation must repeat both identifiers, the one from the peer's request and the one
    // made here, which ties it to this very exchange.
    if (initiator_id != peer_id || responder_id != own_id) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << "Invalid session IDs."
                                      << " expected locl_UUID = " << own_id << ", got = " << responder_id
                                      << " expected peer_UUID = " << peer_id << ", got = " << initiator_id;
        conn->Close();
        return false;
    }

    char user[kUserNameMax + 1] = "";
    if (tv_get_user_name(user, sizeof user) == TV_OK) params->user = user;
    // Worked out before params is released. Validation has already flipped the direction to this
    // side's view, so a peer that asked for "pull" appears here as "push" and the scanner starts
    // on this engine.
    const bool with_scanner =
        strcasecmp(params->direction.c_str(), "push") == 0 || strcasecmp(params->direction.c_str(), "bidi") == 0;
    // All three objects are released into this call, so from here on this function no longer frees
    // or closes any of them itself.
    Sync_session_base* session =
        host_->Make_responder_session(conn.release(), own_id, peer_id, lock.release(), params.release());
    if (!session) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << "Failed to create session for " << tuple;
        return false;
    }
    SYNC_LOG(log, SYNC_LOG_NORMAL) << "Reactor setup done for " << tuple;
    // Tested after the slow handshake and before the session is listed, so a shutdown that began
    // in the meantime does not gain a new session.
    if (shutdown_.load()) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << "Sync_rpc::Set_up_connection: Too late to start a new session";
        host_->Destroy_session(session);
        return false;
    }
    // Listed before it is started, so the host already knows the session when its work begins.
    if (host_->Add_reactor_session(session) != 0) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << "Failed to add new session to the sessions list";
        host_->Destroy_session(session);
        return false;
    }
    SYNC_LOG(log, SYNC_LOG_DEBUG) << (with_scanner ? "Starting with scanner" : "Starting with no scanner");
    const int32_t started = host_->Start_responder_session(session, with_scanner);
    SYNC_LOG(log, SYNC_LOG_TRACE) << "Added new session to the list of sessions";
    return started == 0;
}

// True means that a well-framed request arrived; whether its contents are acceptable is decided
// later by Validate_request.
bool Sync_rpc::Read_setup_req(tv_feed* feed, Sync_session_params& params, std::string& peer_id, bool& had_rules,
                              Sync_logger* logger) {
    had_rules = false;
    std::vector<uint8_t> payload;
    tv_err_t error = TV_OK;
    if (!Read_message(feed, kRequest, payload, error, logger)) return false;
    size_t rules = 0;
    Setup_decode_req(payload.data(), payload.size(), params, peer_id, rules, logger);
    had_rules = rules > 0;
    return true;
}

bool Sync_rpc::Send_setup_resp(tv_feed* feed, const Sync_session_params& params, const std::string& own_id,
                               const std::string& peer_id, uint16_t manager_port, Sync_logger* logger) {
    std::vector<uint8_t> buffer(SYNC_SETUP_BUFFER);
    // The payload may use the buffer less the header, which is the same limit that Read_message
    // enforces on the receiving side.
    const size_t n = Setup_encode_resp(params, own_id, peer_id, manager_port, buffer.data() + kHeaderSize,
                                       buffer.size() - kHeaderSize);
    return Send_setup_message(feed, SMSG_SETUP_RESP, buffer, n, "Failed to send SETUP_RESP to peer:  e=", true, logger);
}

bool Sync_rpc::Read_setup_conf(tv_feed* feed, Sync_session_params& params, std::string& initiator_id,
                               std::string& responder_id, bool request_had_rules, Sync_logger* logger) {
    std::vector<uint8_t> payload;
    tv_err_t error = TV_OK;
    if (!Read_message(feed, kConfirmation, payload, error, logger)) return false;
    bool direction_sent = false;
    size_t rules = 0;
    // The decoder is told whether the request came without rules, and reports in rules how many
    // the confirmation brought.
    Setup_decode_conf(payload.data(), payload.size(), params, initiator_id, responder_id, !request_had_rules,
                      direction_sent, rules, logger);
    // Without any rule every path passes: no list is kept.
    if (!request_had_rules && rules == 0 && params.filter_list && params.filter_list->count == 0)
        tv_list_destroy(&params.filter_list);
    return true;
}

bool Sync_rpc::Send_setup_req(tv_feed* feed, const Sync_session_params& params, const std::string& own_id,
                              Sync_logger* logger) {
    std::vector<uint8_t> buffer(SYNC_SETUP_BUFFER);
    const size_t n = Setup_encode_req(params, own_id, buffer.data() + kHeaderSize, buffer.size() - kHeaderSize);
    return Send_setup_message(feed, SMSG_SETUP_REQ, buffer, n, "Failed to send SETUP_REQ to peer: e=", false, logger);
}

// False covers an unreadable message, an invalid port and a failed storage adjustment. The
// identifiers and the direction are already copied out in the last two cases.
bool Sync_rpc::Read_setup_resp(tv_feed* feed, Sync_session_params& params, std::string& echoed_id, std::string& peer_id,
                               std::string& peer_direction, Sync_session_params& scratch, Sync_logger* logger) {
    std::vector<uint8_t> payload;
    tv_err_t error = TV_OK;
    // A message refused for its type, header or size comes back with error TV_OK, so no error text
    // is set for it here.
    if (!Read_message(feed, kResponse, payload, error, logger)) {
        // The initiator reports a response it could not read as a set-up
        // failure, in the feed's own words where it has some.
        if (error == TV_ECONNRESET)
            params.Set_error("Error reading from peer (disconnected)", SYNC_ERR_SETUP);
        else if (error != TV_OK && feed && feed->err_text[0] != '\0')
            params.Set_error(feed->err_text, SYNC_ERR_SETUP);
        return false;
    }
    Setup_resp_fields fields;
    Setup_decode_resp(payload.data(), payload.size(), params, scratch, fields, logger);
    echoed_id = fields.echoed_id;
    peer_id = fields.peer_id;
    peer_direction = fields.peer_direction;
    // Becomes "1" only when preserve_root_attrs is "0" after decoding and the response left the
    // field out. If the peer sent the field, or the value is anything else, it is "0".
    params.wait_peer_root_attrs = params.preserve_root_attrs == "0" && !fields.root_attrs_sent ? "1" : "0";
    if (!fields.port_valid) return false;
    // Needs no adjustment when the peer has a plain file system or this side does not. Only local
    // "1" with a peer value other than "1", an empty one included, goes on to the adjustment.
    if (params.peer_fs_storage == "1" || params.local_fs_storage != "1") return true;
    // This side keeps a plain file system and the peer has cloud storage:
    // the pair runs with what cloud storage can keep.
    return params.Adjust_for_storage();
}

// The responder reads own_id as the initiator's identifier and peer_id as its own, and drops the
// connection if either differs from what it holds.
bool Sync_rpc::Send_setup_conf(tv_feed* feed, const Sync_session_params& params, const std::string& own_id,
                               const std::string& peer_id, Sync_logger* logger) {
    std::vector<uint8_t> buffer(SYNC_SETUP_BUFFER);
    const size_t n =
        Setup_encode_conf(params, own_id, peer_id, buffer.data() + kHeaderSize, buffer.size() - kHeaderSize);
    return Send_setup_message(feed, SMSG_SETUP_CONF, buffer, n, "Failed to send SETUP_CONF to peer: e=", false, logger);
}
