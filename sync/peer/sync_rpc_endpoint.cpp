// The peer endpoint: one thread that serves every session of the engine
// instance (sends each session's waiting items, runs its termination check,
// reads and dispatches what the peers send, accepts new connections in
// server mode), the operations that send update items, control messages and
// journals, and the error operations of the set-up validation.
//
// Each connection keeps the header it is receiving, so the partial headers of
// two sessions never mix, and every read and write on a connection is made
// under its I/O lock, so a send of another thread never overlaps the
// thread's read on the same channel. The one message buffer is used under buffer_mutex_
// by whichever thread sends or reads a payload; the start-time journal read
// uses a buffer of its own, so a session start never waits for the thread.
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <sstream>

#include "connection.h"
#include "snap_journal.h"
#include "sync_config.h"
#include "sync_logger.h"
#include "sync_params.h"
#include "sync_rpc.h"
#include "sync_rpc_host.h"
#include "sync_session_base.h"
#include "sync_types.h"
#include "tvplatform/tv_err.h"
#include "tvplatform/tv_fdset.h"
#include "tvplatform/tv_thread.h"
#include "update_items.h"

namespace {

// A message type as the log lines name it, composed only when a line is.
struct Logged_type {
    int32_t type;
};

std::ostream& operator<<(std::ostream& out, Logged_type name) { return Print_smsg_type(out, name.type); }

std::string Error_text(tv_err_t code) {
    char text[256];
    return tv_err_desc(code, text, sizeof text);
}

// Reading a payload, writing an update or a control message.
unsigned Message_timeout_ms() { return static_cast<unsigned>(Sync_settings::Get().peer_session_timeout_ms); }
// Writing a journal, waiting for the header of the peer's journal.
unsigned Journal_timeout_ms() { return static_cast<unsigned>(Sync_settings::Get().peer_request_timeout_ms); }

// The runtime's feed reads on a blocking descriptor would wait for the peer:
// the header's single attempt asks first whether anything is there. A
// descriptor that does not block is read at once: an encrypted channel (SSH)
// may hold messages it already took off its socket, which the socket's
// readiness never shows.
bool Has_input(Connection& connection) {
    if (connection.Input_nonblocking()) return true;
    tv_fdset set;
    TV_IGNORE_RESULT(tv_fdset_clear(&set), "fails only for a null set, never passed here");
    TV_IGNORE_RESULT(tv_fdset_add(connection.Feed()->rd, &set), "fails only for a null set, never passed here");
    const tv_timeval now = {0, 0};
    int ready = 0;
    // A failing wait counts as input: the read that follows reports it.
    return tv_select(&set, nullptr, nullptr, &now, &ready) != TV_OK || ready > 0;
}

// The kept input of the connection completes the header being received
// and the payload behind it: the next message can be taken without a read.
bool Whole_message_kept(Connection& connection) {
    const Peer_header_state& state = connection.Header_state();
    const Peer_input& input = connection.Input();
    if (state.fill + input.Size() < Peer_header_state::kSize) return false;
    uint8_t bytes[Peer_header_state::kSize];
    std::memcpy(bytes, state.bytes, state.fill);
    std::memcpy(bytes + state.fill, input.Data(), Peer_header_state::kSize - state.fill);
    Rpc_header header{};
    // A header that does not read is handed over at once, to be refused.
    if (!Sync_rpc::Extract_rpc_header(bytes, header, nullptr)) return true;
    return input.Size() - (Peer_header_state::kSize - state.fill) >= header.payld;
}

// The rest of n bytes into out, of which the first kept came from what the
// connection kept: got counts them all. It ends as one read of the feed for
// all n would: one that times out after some bytes came is no failure of
// its own (the caller sees the short count), and leaves the feed's text.
tv_err_t Read_rest(tv_feed* feed, uint8_t* out, size_t n, size_t kept, size_t& got, unsigned timeout_ms) {
    got = kept;
    if (kept >= n) return TV_OK;
    char text[sizeof feed->err_text];
    std::memcpy(text, feed->err_text, sizeof text);
    size_t more = 0;
    tv_err_t rc = tv_feed_read_timeout(feed, out + kept, n - kept, &more, timeout_ms);
    got += more;
    if (rc == TV_ETIMEDOUT && kept > 0) {
        rc = TV_OK;
        std::memcpy(feed->err_text, text, sizeof text);
    }
    return rc;
}

// What a pass knows of one session it reads from.
constexpr size_t kNoWait = static_cast<size_t>(-1);
struct Active_session {
    Sync_session_base* session;
    size_t wait_index;  // its input's entry in the pass's wait, or kNoWait
    bool held;          // its in queue is at the cap: not read this pass
};

}  // namespace

struct Sync_rpc::Peer_message {
    enum Outcome {
        NOTHING,    // nothing complete yet, or a message that decoded to nothing
        TERMINATE,  // the session is to end: term_code, term_text, force
        CONTROL,    // a control message: code, value, text
        ITEMS,      // update items for the in queue
    };
    Outcome outcome = NOTHING;
    Rpc_header header{};
    int32_t term_code = 0;
    std::string term_text;
    bool force = false;
    uint32_t code = 0;
    uint32_t value = 0;
    std::string text;
    std::list<Update_item*> items;

    ~Peer_message() {
        for (Update_item* item : items) delete item;
    }
    void Terminate(int32_t code_, const char* text_, bool force_) {
        outcome = TERMINATE;
        term_code = code_;
        term_text = text_;
        force = force_;
    }
};

Sync_rpc::Sync_rpc(Sync_rpc_host* host)
    : logger_(new Sync_logger("Sync_rpc")), host_(host), buffer_(new uint8_t[kBufferSize]) {
    wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

void Sync_rpc::Wake() {
    if (wake_fd_ < 0 || !wake_armed_.exchange(false)) return;
    const uint64_t one = 1;
    // A full counter (never reached) still leaves the descriptor readable.
    TV_IGNORE_RESULT(write(wake_fd_, &one, sizeof one), "the counter is readable whether or not this adds to it");
}

Sync_rpc::~Sync_rpc() {
    if (!shutdown_.load()) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Sync_rpc::~Sync_rpc: RPC was not shut down";
        Shutdown();
    }
    // The body uses every member below: it ends before they go.
    TV_IGNORE_RESULT(Stop(), "stopping on tear-down: a forced stop is in the log, and the caller ends either way");
    if (server_socket_.fd >= 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Sync_rpc::~Sync_rpc: Closing server socket";
        TV_IGNORE_RESULT(tv_sock_close(&server_socket_), "closing after use or on a failure path: nothing to recover");
    }
    if (wake_fd_ >= 0) close(wake_fd_);
}

void Sync_rpc::Shutdown() {
    SYNC_LOG(logger_.get(), SYNC_LOG_NORMAL) << "Sync_rpc::Shutdown: Shutdown";
    shutdown_.store(true);
}

void Sync_rpc::Run() {
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Server mode = " << (host_ ? host_->Mode_text() : std::string());
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Sync_rpc thread starting...";
    if (!host_) return;
    const bool server_mode = host_->Is_server_mode();
    host_->Release_start_gate();
    while (!stop_requested.load()) {
        if (!Run_pass(server_mode)) break;
    }
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Sync_rpc thread ending";
}

bool Sync_rpc::Run_pass(bool server_mode) {
    // From here on a Wake ends this pass's wait: what a session queues while
    // the pass sends is sent by the next pass at once.
    wake_armed_.store(true);
    // Sending and termination checks, in list order.
    int sent = 0;
    for (Sync_session_base* session : host_->Get_all_sessions()) {
        if (session->Check_and_send_session_term(*this) == ERR_PEER_LOST)
            session->Mark_local_term(ERR_PEER_LOST, "Disconnected from peer", true);
        if (session->Is_local_closed()) {
            SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Run(): not sending locl updates, half-close";
        } else if (session->Send_local_update_item(*this) == 0) {
            // This pass does not wait: what is queued from now on is sent by
            // the next pass without a wake.
            if (sent++ == 0) wake_armed_.store(false);
        }
        host_->Release_session(session);
    }

    if (shutdown_.load() && server_mode && server_socket_.fd >= 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Sync_rpc::Run: Closing server socket";
        TV_IGNORE_RESULT(tv_sock_close(&server_socket_), "closing after use or on a failure path: nothing to recover");
    }

    // What to wait for: the listening socket, and every session that can
    // still hear from its peer and has room in its in queue. One entry per
    // descriptor, as many as there are sessions: no fixed-size set leaves a
    // session out of the wait.
    std::vector<pollfd> waits;
    // After an accept that failed (out of descriptors, say) the connection
    // is still waiting: one pass without the listening socket keeps the
    // thread from spinning on it.
    const bool listening = server_mode && server_socket_.fd >= 0 && !accept_failed_;
    accept_failed_ = false;
    if (listening) waits.push_back(pollfd{server_socket_.fd, POLLIN, 0});
    std::vector<Active_session> active;
    // A message read ahead and still kept is no reason for its socket to
    // become readable: the pass does not wait for it.
    bool kept_message = false;
    for (Sync_session_base* session : host_->Get_all_sessions()) {
        Connection* connection = session->Peer_connection();
        if (session->Is_peer_closed() || !connection || !connection->Is_usable()) {
            SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Run(): peer-side closed. Release session";
            host_->Release_session(session);
            continue;
        }
        const tv_feed* feed = connection->Feed();
        const bool held = session->In_queue_length() >= kMaxInQueueItems;
        Active_session entry{session, kNoWait, held};
        if (!held && !kept_message) {
            auto hold = connection->Io_hold();
            kept_message = Whole_message_kept(*connection);
        }
        if (!held) {
            entry.wait_index = waits.size();
            waits.push_back(pollfd{feed->rd.fd, POLLIN, 0});
        }
        // A separate output descriptor is waited on only while its last write
        // would block: one that can be written (nearly always) would end
        // every wait at once and spin the thread.
        if (feed->wr.fd != feed->rd.fd && (feed->flags & TV_FEED_WANT_WRITE))
            waits.push_back(pollfd{feed->wr.fd, POLLOUT, 0});
        active.push_back(entry);
    }

    const int wait_ms = sent > 0 || kept_message ? 0 : idle_wait_ms_.load();
    if (wake_fd_ >= 0) waits.push_back(pollfd{wake_fd_, POLLIN, 0});
    int ready = waits.empty() ? 0 : poll(waits.data(), static_cast<nfds_t>(waits.size()), wait_ms);
    wake_armed_.store(false);
    if (wake_fd_ >= 0 && waits.back().revents != 0) {
        uint64_t count = 0;
        TV_IGNORE_RESULT(read(wake_fd_, &count, sizeof count),
                         "only empties the counter; a failure leaves it for the next wait");
    }
    tv_err_t rc = TV_OK;
    if (waits.empty() && wait_ms > 0)
        TV_IGNORE_RESULT(tv_sleep_ms(static_cast<unsigned>(wait_ms)), "an interrupted sleep only shortens the wait");
    if (ready < 0) {
        rc = tv_err_last();
        ready = 0;
    }
    // A signal that ends the wait early is no failure of the wait.
    if (rc == TV_EINTR) rc = TV_OK;
    if (rc != TV_OK) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Internal error - select failed e=" << rc;
        for (const Active_session& a : active) {
            a.session->Mark_local_term(ERR_PEER_LOST, "Internal error: select failed", true);
            TV_IGNORE_RESULT(a.session->Check_and_send_session_term(*this),
                             "the session is dropped either way; its term message is best-effort");
            host_->Release_session(a.session);
        }
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Failed to select socket pair, " << Error_text(rc);
        return false;
    }

    if (ready > 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "Select returned, ready = " << ready;
        if (listening && waits.front().revents != 0) Accept_connection();
    }

    // Every message that can be read whole, last session first, also of
    // sessions the wait did not report; a session whose in queue reached
    // its cap is left until its Consumer has taken some.
    for (auto it = active.rbegin(); it != active.rend(); ++it) {
        Sync_session_base* session = it->session;
        const bool woke = it->wait_index != kNoWait && waits[it->wait_index].revents != 0;
        if (!it->held) {
            while (Process_peer_message(session)) {
                SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "Got peer message " << (woke ? " (woke)" : " (timed out)");
                if (session->In_queue_length() >= kMaxInQueueItems) break;
            }
        }
        host_->Release_session(session);
    }
    return true;
}

void Sync_rpc::Accept_connection() {
    SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "New connection received";
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    tv_sock sock{accept(server_socket_.fd, reinterpret_cast<sockaddr*>(&address), &length)};
    if (sock.fd < 0) {
        const tv_err_t rc = tv_err_last();
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Failed to accept(), " << Error_text(rc);
        accept_failed_ = true;
        return;
    }
    // The thread reads the header with single attempts: a socket that waited
    // would let one silent peer hold up every session.
    tv_sockaddr peer{};
    if (tv_sock_set_nonblocking(&sock) != TV_OK || !To_tv_sockaddr(address, peer)) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Failed to initialize new connection";
        TV_IGNORE_RESULT(tv_sock_close(&sock), "closing after use or on a failure path: nothing to recover");
        return;
    }
    Set_up_accepted(sock, peer);
}

void Sync_rpc::Set_up_accepted(tv_sock sock, const tv_sockaddr& peer) {
    // Whatever fails here costs this connection only: the set-up closes and
    // frees it, and the loop goes on serving the running sessions.
    Connection* connection = New_connection(sock, peer);
    if (!connection) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Failed to initialize new connection";
        return;
    }
    if (!Set_up_connection(connection, host_->Transfer_manager_port()))
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Failed to set up new connection";
}

bool Sync_rpc::Read_header_attempt(Connection& connection, Peer_message& message) {
    Peer_header_state& state = connection.Header_state();
    Peer_input& input = connection.Input();
    tv_feed* feed = connection.Feed();
    size_t wanted = 0, got = 0;
    tv_err_t rc = TV_OK;
    {
        auto hold = connection.Io_hold();
        state.fill += input.Take(state.bytes + state.fill, Peer_header_state::kSize - state.fill);
        if (state.fill == Peer_header_state::kSize) return true;
        // One read of whatever is there: the bytes beyond this header are
        // kept for the messages behind it.
        wanted = Peer_header_state::kSize - state.fill;
        rc = TV_EWOULDBLOCK;
        if (Has_input(connection)) rc = input.Read_from(feed, got);
        state.fill += input.Take(state.bytes + state.fill, wanted);
    }
    if (rc == TV_EWOULDBLOCK) return false;
    if (rc != TV_OK || got == 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Error reading from feed e=" << rc << " got=" << got << "/" << wanted
                                                << " " << feed->err_text << ". Terminating.";
        message.Terminate(ERR_PEER_LOST, "Error reading from peer (disconnected)", true);
        return false;
    }
    return state.fill == Peer_header_state::kSize;
}

void Sync_rpc::Read_payload_and_decode(Connection& connection, Peer_message& message, uint8_t* payload) {
    Peer_header_state& state = connection.Header_state();
    state.fill = 0;
    SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "Trying to extract peer message header";
    Rpc_header& header = message.header;
    if (!Extract_rpc_header(state.bytes, header, logger_.get())) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
            << "Sync_rpc::Process_peer_message: Couldn't read message header from " << Header_hex_dump(state.bytes);
        message.Terminate(ERR_BAD_MESSAGE, "Couldn't read message header", false);
        return;
    }
    const Logged_type type_name{static_cast<int32_t>(header.type)};
    SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "Peer message header: [(Version: " << header.ver
                                            << ")(Type: " << type_name << ")(Payload_len: " << header.payld << ")]";
    if (header.payld != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "Trying to read peer message payload";
        tv_feed* feed = connection.Feed();
        size_t got = 0;
        tv_err_t rc = TV_OK;
        {
            auto hold = connection.Io_hold();
            // What was read ahead first; only the rest comes off the channel.
            const size_t kept = connection.Input().Take(payload, header.payld);
            rc = Read_rest(feed, payload, header.payld, kept, got, Message_timeout_ms());
        }
        if (rc != TV_OK || got != header.payld) {
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Error reading from feed e=" << rc << " got=" << got << "/"
                                                    << header.payld << " " << feed->err_text << ". Terminating.";
            message.Terminate(ERR_PEER_LOST, "Error reading from peer (disconnected)", true);
            return;
        }
        SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "Finished reading payload";
    }

    size_t count = 0;
    switch (header.type) {
    case SMSG_REQ_META: count = Extract_req_meta(payload, header, message.items, logger_.get()); break;
    case SMSG_REQ_CONT: count = Extract_req_cont(payload, header, message.items, logger_.get()); break;
    case SMSG_REQ_CANCEL: count = Extract_req_cancel(payload, header, message.items, logger_.get()); break;
    case SMSG_RESP_META: count = Extract_resp_meta(payload, header, message.items, logger_.get()); break;
    case SMSG_RESP_CONT: count = Extract_resp_cont(payload, header, message.items, logger_.get()); break;
    case SMSG_RESULT_CONT: count = Extract_result(payload, header, message.items, logger_.get()); break;
    case SMSG_JOURNAL:
        count = static_cast<size_t>(Extract_journal(payload, header, message.items, logger_.get()));
        break;
    case SMSG_CTRL_MSG:
        message.code = 0;
        count = static_cast<size_t>(
            Extract_ctrl_msg(payload, header, message.code, message.value, message.text, logger_.get()));
        break;
    default:
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Invalid type " << type_name << " in Process_peer_message()";
        break;
    }
    if (count == 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Failed to extract message data from peer message";
        return;
    }
    SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "Process_peer_message(): " << count << " " << type_name;
    message.outcome = header.type == SMSG_CTRL_MSG ? Peer_message::CONTROL : Peer_message::ITEMS;
}

bool Sync_rpc::Deliver(Sync_session_base& session, Peer_message& message) {
    switch (message.outcome) {
    case Peer_message::TERMINATE:
        session.Mark_local_term(message.term_code, message.term_text, message.force);
        return false;
    case Peer_message::CONTROL: return session.Process_peer_ctrl_msg(message.code, message.value, message.text) == 0;
    case Peer_message::ITEMS:
        // What the in queue did not take stays in the list and is deleted
        // with the message.
        return session.Handle_peer_update_items(message.items) == 0;
    case Peer_message::NOTHING: break;
    }
    return false;
}

bool Sync_rpc::Process_peer_message(Sync_session_base* session) {
    Connection* connection = session ? session->Peer_connection() : nullptr;
    if (!connection || !connection->Is_usable()) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Process_peer_message: Invalid connection to peer";
        return false;
    }
    Peer_message message;
    if (Read_header_attempt(*connection, message)) {
        std::lock_guard<std::mutex> lock(buffer_mutex_);
        Read_payload_and_decode(*connection, message, buffer_.get());
    }
    // The session is called without the buffer held: its own locks never
    // wait behind a payload read.
    return Deliver(*session, message);
}

bool Sync_rpc::Read_client_journal(Sync_session_base* session) {
    SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "Trying to read client's journal";
    Connection* connection = session ? session->Peer_connection() : nullptr;
    if (!connection || !connection->Is_usable()) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Process_peer_message: Invalid connection to peer";
        return false;
    }
    Peer_header_state& state = connection->Header_state();
    tv_feed* feed = connection->Feed();
    const size_t wanted = Peer_header_state::kSize - state.fill;
    size_t got = 0;
    tv_err_t rc = TV_OK;
    {
        auto hold = connection->Io_hold();
        // The thread may have read the journal's first bytes ahead already.
        const size_t kept = connection->Input().Take(state.bytes + state.fill, wanted);
        rc = Read_rest(feed, state.bytes + state.fill, wanted, kept, got, Journal_timeout_ms());
    }
    if (rc != TV_OK || got != wanted) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
            << "Failed to read client journal: e=" << tv_err_name(rc) << " got=" << state.fill + got << " / "
            << Peer_header_state::kSize << " errstr=" << feed->err_text;
        state.fill += got;
        return false;
    }
    state.fill = Peer_header_state::kSize;
    // A payload buffer of its own: the thread may be using the shared one.
    Rpc_header peek{};
    if (!Extract_rpc_header(state.bytes, peek, nullptr)) peek.payld = 0;
    std::unique_ptr<uint8_t[]> payload(new (std::nothrow) uint8_t[peek.payld ? peek.payld : 1]);
    if (!payload) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Failed to read client journal: out of memory";
        return false;
    }
    Peer_message message;
    Read_payload_and_decode(*connection, message, payload.get());
    return Deliver(*session, message);
}

int Sync_rpc::Write_message(Connection& connection, int32_t type, size_t length) {
    const Logged_type type_name{type};
    const Rpc_header header{kVersion, static_cast<uint32_t>(type), static_cast<uint32_t>(length)};
    Create_rpc_header(header, buffer_.get(), logger_.get());
    SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "Sending " << type_name << " pkt with payload of " << length << " bytes";
    tv_feed* feed = connection.Feed();
    const size_t total = length + kHeaderSize;
    size_t wrote = 0;
    tv_err_t rc;
    {
        auto hold = connection.Io_hold();
        rc = tv_feed_write_tmout(feed, buffer_.get(), total, &wrote, Message_timeout_ms());
    }
    if (rc == TV_OK && wrote == total) return 0;
    SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Failed to write " << type_name << " packet to socket: e=" << rc
                                            << " wrote=" << wrote << "/" << total << " " << feed->err_text;
    return ERR_PEER_LOST;
}

int Sync_rpc::Send_message(Connection* connection, Update_item* item) {
    if (!connection || !connection->Is_usable()) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Cannot send message. Invalid connection to peer";
        return ERR_PEER_LOST;
    }
    const int32_t type = item ? item->type : 0;
    const Logged_type type_name{type};
    SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "Send_message called for single Update_item type " << type_name;
    if (type == SMSG_JOURNAL) {
        auto* send = dynamic_cast<Send_journal_update_item*>(item);
        if (send && send->journal)
            return Send_half_final_commit_journal(connection, *send->journal) ? 0 : ERR_PEER_LOST;
    }

    std::lock_guard<std::mutex> lock(buffer_mutex_);
    uint8_t* payload = buffer_.get() + kHeaderSize;
    size_t length = 0;
    switch (type) {
    case SMSG_REQ_META:
        length = Create_req_meta(dynamic_cast<Meta_req_update_item*>(item), payload, kMaxSendPayload, logger_.get());
        break;
    case SMSG_REQ_CONT:
        length = Create_req_cont(dynamic_cast<Cont_req_update_item*>(item), payload, kMaxSendPayload, logger_.get());
        break;
    case SMSG_REQ_CANCEL:
        length =
            Create_req_cancel(dynamic_cast<Cancel_req_update_item*>(item), payload, kMaxSendPayload, logger_.get());
        break;
    case SMSG_RESP_META:
        length = Create_resp_meta(dynamic_cast<Meta_resp_update_item*>(item), payload, kMaxSendPayload, logger_.get());
        break;
    case SMSG_RESP_CONT:
        length = Create_resp_cont(dynamic_cast<Cont_resp_update_item*>(item), payload, kMaxSendPayload, logger_.get());
        break;
    case SMSG_RESULT_CONT:
        length = Create_result(dynamic_cast<Result_update_item*>(item), payload, kMaxSendPayload, logger_.get());
        break;
    case SMSG_JOURNAL: break;  // a journal item without its journal
    default: SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Send_message(): Unsupported MSG type " << type_name; break;
    }
    if (length == 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << type_name << " resulted in empty payload. Not sending msg";
        return ERR_BAD_MESSAGE;
    }
    return Write_message(*connection, type, length);
}

int Sync_rpc::Send_ctrl_msg(Connection* connection, uint32_t code, uint32_t value, const std::string& text) {
    if (!connection || !connection->Is_usable()) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Cannot send term message. Invalid connection to peer";
        return ERR_PEER_LOST;
    }
    std::lock_guard<std::mutex> lock(buffer_mutex_);
    const size_t length =
        Create_ctrl_msg(code, value, text, buffer_.get() + kHeaderSize, kMaxSendPayload, logger_.get());
    return Write_message(*connection, SMSG_CTRL_MSG, length);
}

bool Sync_rpc::Send_half_final_commit_journal(Connection* connection, const Snap_journal& journal) {
    static const char kWhere[] = "Sync_rpc::Send_half_final_commit_journal: ";
    tv_feed* feed = connection ? connection->Feed() : nullptr;
    if (!feed) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << kWhere << "Invalid feed";
        return false;
    }
    const uint64_t size = journal.encoded_size;
    if (size + kHeaderSize > kBufferSize) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << kWhere << "Too big to send";
        return false;
    }
    const size_t total = static_cast<size_t>(size) + kHeaderSize;
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[total]);
    if (!buffer) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << kWhere << "Unable to allocate buffer";
        return false;
    }
    const int rc = journal.Encode(buffer.get() + kHeaderSize, static_cast<uint32_t>(size), logger_.get());
    if (rc != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << kWhere << "Failed to encode journal for sending: " << rc;
        return false;
    }
    const Rpc_header header{kVersion, static_cast<uint32_t>(SMSG_JOURNAL), static_cast<uint32_t>(size)};
    Create_rpc_header(header, buffer.get(), logger_.get());
    SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "Sending journal with payload of " << size << " bytes";
    size_t wrote = 0;
    tv_err_t wrc;
    {
        auto hold = connection->Io_hold();
        wrc = tv_feed_write_tmout(feed, buffer.get(), total, &wrote, Journal_timeout_ms());
    }
    if (wrc == TV_OK && wrote == total) return true;
    SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << kWhere << "Failed to send journal to peer: e=" << wrc
                                            << " wrote=" << wrote << "/" << total << " " << feed->err_text;
    return false;
}

int32_t Sync_rpc::Set_error(Sync_session_params& params, int32_t code, const std::string& text) {
    SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << text;
    params.error_text += text;
    return code;
}

int32_t Sync_rpc::Refuse_management_authorization(Sync_session_params& params, const std::string& reason) {
    return Set_error(params, ERR_MGMT_AUTH_REFUSED, "Management authorization refused: " + reason);
}
