// The connection set-up: the server start, the responder's handshake and the
// six set-up messages of both sides.
#include <sstream>
#include <vector>

#include "peer_log.h"
#include "sync_config.h"
#include "sync_params.h"
#include "sync_rpc.h"
#include "sync_setup.h"
#include "sync_types.h"
#include "tvplatform/tv_err.h"
#include "tvplatform/tv_feed.h"
#include "tvplatform/tv_filter.h"

namespace {

// The names one reader uses in its lines.
struct Setup_message {
    uint32_t type;
    const char* tag_name;   // "SETUP_REQ"
    const char* text;       // "setup request"
    const char* count_sep;  // " / ", or "/" in the response reader's lines
};

const Setup_message kRequest{SMSG_SETUP_REQ, "SETUP_REQ", "setup request", " / "};
const Setup_message kResponse{SMSG_SETUP_RESP, "SETUP_RESP", "setup response", "/"};
const Setup_message kConfirmation{SMSG_SETUP_CONF, "SETUP_CONF", "setup confirmation", " / "};

std::string Type_name(uint32_t type) {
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
    const unsigned timeout = Sync_rpc::Setup_timeout_ms();
    uint8_t head[Sync_rpc::kHeaderSize];
    PEER_LOG(logger, SYNC_LOG_TRACE) << "Trying to read " << m.tag_name << " header";
    size_t got = 0;
    error = feed ? tv_feed_read_timeout(feed, head, sizeof head, &got, timeout) : TV_EINVAL;
    if (error != TV_OK || got != sizeof head) {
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
                                         << Type_name(header.type);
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
    error = header.payld ? tv_feed_read_timeout(feed, payload.data(), payload.size(), &got, timeout) : TV_OK;
    if (error != TV_OK || got != payload.size()) {
        if (error == TV_OK) error = TV_ECONNRESET;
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
    Sync_rpc::Create_rpc_header(Rpc_header{Sync_rpc::kVersion, type, static_cast<uint32_t>(payload_length)},
                                buffer.data(), logger);
    PEER_LOG(logger, SYNC_LOG_TRACE) << "Sending " << Type_name(type) << " pkt with payload of " << payload_length
                                     << " bytes";
    const size_t total = Sync_rpc::kHeaderSize + payload_length;
    size_t wrote = 0;
    const tv_err_t rc =
        feed ? tv_feed_write_tmout(feed, buffer.data(), total, &wrote, Sync_rpc::Setup_timeout_ms()) : TV_EINVAL;
    if (rc == TV_OK && wrote == total) return true;
    Peer_log_line line(logger, SYNC_LOG_ERROR);
    line.Stream() << failure << rc << " wrote=" << wrote;
    if (with_total) line.Stream() << " / " << total;
    line.Stream() << " " << (feed ? feed->err_text : "");
    return false;
}

}  // namespace

unsigned Sync_rpc::Setup_timeout_ms() {
    const int32_t ms = Sync_settings::Get().peer_request_timeout_ms;
    return ms > 0 ? static_cast<unsigned>(ms) : 30000u;
}

int32_t Sync_rpc::Start_server() { return SYNC_ERR_SETUP; }

Connection* Sync_rpc::New_connection(tv_sock, const tv_sockaddr&) { return nullptr; }

bool Sync_rpc::Set_up_connection(Connection*, uint16_t) { return false; }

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

bool Sync_rpc::Read_setup_resp(tv_feed* feed, Sync_session_params& params, std::string& echoed_id, std::string& peer_id,
                               std::string& peer_direction, Sync_session_params& scratch, Sync_logger* logger) {
    std::vector<uint8_t> payload;
    tv_err_t error = TV_OK;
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
    params.wait_peer_root_attrs = params.preserve_root_attrs == "0" && !fields.root_attrs_sent ? "1" : "0";
    if (!fields.port_valid) return false;
    if (params.peer_fs_storage == "1" || params.local_fs_storage != "1") return true;
    // This side keeps a plain file system and the peer has cloud storage:
    // the pair runs with what cloud storage can keep.
    return params.Adjust_for_storage();
}

bool Sync_rpc::Send_setup_conf(tv_feed* feed, const Sync_session_params& params, const std::string& own_id,
                               const std::string& peer_id, Sync_logger* logger) {
    std::vector<uint8_t> buffer(SYNC_SETUP_BUFFER);
    const size_t n =
        Setup_encode_conf(params, own_id, peer_id, buffer.data() + kHeaderSize, buffer.size() - kHeaderSize);
    return Send_setup_message(feed, SMSG_SETUP_CONF, buffer, n, "Failed to send SETUP_CONF to peer: e=", false, logger);
}
