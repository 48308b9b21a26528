// The peer protocol's wire format: the 10-byte message header, the TLV
// element layer, and the encoders and decoders that turn update items and
// control messages into payloads and back. All of it is stateless and lives
// as static members of Sync_rpc; the endpoint that owns the message buffer
// and the connection builds on it.
//
// Every length read from a payload is checked against the payload before it
// is used: an element that passes the payload's end, or a fixed-width element
// of another width, ends the decoding of that payload ("Error parsing TLV
// (bad length)") and the items completed before it are kept. A payload
// yields at most kMaxItemsPerPayload items.
//
// Thread rule: the codecs have no state; any thread may call them with its
// own buffers. The logger arguments may be null (the process log is used).
// The endpoint object: its thread alone reads the peer connections of running
// sessions; the message buffer is used under buffer_mutex_ by every thread
// that sends (the thread, a session's start); shutdown_ is atomic.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "sync_setup.h"
#include "thread_base.h"
#include "tvplatform/tv_feed.h"
#include "tvplatform/tv_sock.h"

class Sync_logger;
class Connection;
class Snap_journal;
class Sync_rpc_host;
class Sync_session_base;
class Sync_session_params;
class Update_item;
class Meta_req_update_item;
class Cont_req_update_item;
class Cancel_req_update_item;
class Meta_resp_update_item;
class Cont_resp_update_item;
class Result_update_item;
struct tv_lockfile;

// The header's values in memory.
struct Rpc_header {
    uint16_t ver;
    uint32_t type;
    uint32_t payld;
};

// The journal payload is shorter than its head or its entries, or the
// capacity is too small for it.
constexpr int32_t SYNC_ERR_JOURNAL_SIZE = 0xB00A;

class Sync_rpc : public Thread_base {
public:
    static constexpr size_t kHeaderSize = 10;
    static constexpr uint32_t kMagic = 0xabadbabeu;
    static constexpr uint16_t kVersion = 1;
    static constexpr uint32_t kMaxPayload = 0xFFFFFFu;
    // The largest tag and value of one element.
    static constexpr uint32_t kMaxTag = 32767;
    static constexpr size_t kMaxValue = 65531;
    // Variable-length elements must end within this many payload bytes.
    static constexpr size_t kVariableWindow = 65536;
    // Peer input cannot size memory: a payload gives at most this many items.
    static constexpr size_t kMaxItemsPerPayload = 4096;
    // The element of a content request with the nanoseconds within its new
    // content's mtime second. Optional: sent only when known, skipped by a
    // peer that does not know it.
    static constexpr uint16_t kTagContentMtimeNs = 109;
    // Fixed part of one journal entry, and the journal head.
    static constexpr size_t kJournalHead = 20;
    static constexpr size_t kJournalEntryFixed = 63;

    // Message header.
    static void Create_rpc_header(const Rpc_header& header, uint8_t* dst, Sync_logger* logger = nullptr);
    // False (logged) for a wrong magic; the version is taken as it comes.
    static bool Extract_rpc_header(const uint8_t* src, Rpc_header& header, Sync_logger* logger = nullptr);
    // "0x" and " %02x" for each of the 10 header bytes.
    static std::string Header_hex_dump(const uint8_t* header);

    // One element at dst; the position after it, or dst unchanged when the
    // tag or value is out of range (silently) or the element does not fit
    // in space (logged).
    static uint8_t* Tlv_put(uint8_t* dst, size_t space, uint32_t tag, size_t len, const void* value);
    // One element from [src, end): the position after it, or null for a
    // malformed element (logged; tag and len set to 0).
    static const uint8_t* Tlv_get(const uint8_t* src, const uint8_t* end, uint16_t& tag, uint16_t& len,
                                  const uint8_t*& value);
    // The six common elements of an update item.
    static uint8_t* Create_item_tlvs(uint8_t* dst, size_t space, const Update_item& item);

    // Encoders: one item's payload, its length in bytes; 0 (logged) for a
    // missing item or an element that cannot be written whole.
    static size_t Create_req_meta(Meta_req_update_item* item, uint8_t* payload, size_t capacity,
                                  Sync_logger* logger = nullptr);
    static size_t Create_req_cont(Cont_req_update_item* item, uint8_t* payload, size_t capacity,
                                  Sync_logger* logger = nullptr);
    static size_t Create_req_cancel(Cancel_req_update_item* item, uint8_t* payload, size_t capacity,
                                    Sync_logger* logger = nullptr);
    static size_t Create_resp_meta(Meta_resp_update_item* item, uint8_t* payload, size_t capacity,
                                   Sync_logger* logger = nullptr);
    static size_t Create_resp_cont(Cont_resp_update_item* item, uint8_t* payload, size_t capacity,
                                   Sync_logger* logger = nullptr);
    static size_t Create_result(Result_update_item* item, uint8_t* payload, size_t capacity,
                                Sync_logger* logger = nullptr);
    static size_t Create_ctrl_msg(uint32_t code, uint32_t value, const std::string& text, uint8_t* payload,
                                  size_t capacity, Sync_logger* logger = nullptr);

    // Decoders: append one new item per end-of-item element of the payload
    // (header.payld bytes) and return the number of items in the list.
    static size_t Extract_req_meta(const uint8_t* payload, const Rpc_header& header, std::list<Update_item*>& items,
                                   Sync_logger* logger = nullptr);
    static size_t Extract_req_cont(const uint8_t* payload, const Rpc_header& header, std::list<Update_item*>& items,
                                   Sync_logger* logger = nullptr);
    static size_t Extract_req_cancel(const uint8_t* payload, const Rpc_header& header, std::list<Update_item*>& items,
                                     Sync_logger* logger = nullptr);
    static size_t Extract_resp_meta(const uint8_t* payload, const Rpc_header& header, std::list<Update_item*>& items,
                                    Sync_logger* logger = nullptr);
    static size_t Extract_resp_cont(const uint8_t* payload, const Rpc_header& header, std::list<Update_item*>& items,
                                    Sync_logger* logger = nullptr);
    static size_t Extract_result(const uint8_t* payload, const Rpc_header& header, std::list<Update_item*>& items,
                                 Sync_logger* logger = nullptr);
    // The number of recognised elements (tags 160-162); value and text are
    // reset first, code only by tag 160 (the caller clears it).
    [[nodiscard]] static int Extract_ctrl_msg(const uint8_t* payload, const Rpc_header& header, uint32_t& code,
                                              uint32_t& value, std::string& text, Sync_logger* logger = nullptr);
    // 1 with one journal-replay item appended; 0 (logged) when the journal
    // cannot be read.
    [[nodiscard]] static int Extract_journal(const uint8_t* payload, const Rpc_header& header,
                                             std::list<Update_item*>& items, Sync_logger* logger = nullptr);

    // ------------------------------------------------------------------
    // The endpoint: its thread, its connections and the sessions' queues.
    // ------------------------------------------------------------------

    // The message buffer, allocated once: a received payload is read into
    // it from its start; a message to send is built with its header at the
    // start and its payload behind it.
    static constexpr size_t kBufferSize = 16777216;
    static constexpr size_t kMaxSendPayload = kBufferSize - kHeaderSize;
    // A session whose in queue holds this many items is not read from until
    // its Consumer has taken some (back-pressure on the peer).
    static constexpr size_t kMaxInQueueItems = 10000;
    // How long a pass in which no session sent anything waits for input.
    static constexpr int kIdleWaitMs = 100;

    // The connection to the peer is lost, or a write to it failed.
    static constexpr int32_t ERR_PEER_LOST = 0xB00B;
    // A message could not be built, or the peer's was malformed.
    static constexpr int32_t ERR_BAD_MESSAGE = 0xB00D;
    // Management authorization refused.
    static constexpr int32_t ERR_MGMT_AUTH_REFUSED = 0xB026;

    // The endpoint of the host's engine instance; the host outlives it.
    explicit Sync_rpc(Sync_rpc_host* host);
    // Stops the thread first when it still runs.
    ~Sync_rpc() override;

    // Ends the thread's wait for input (kIdleWaitMs at most) now: a session
    // has something to send, an item in its out queue or a control message.
    // Any thread; one wake-up per wait, the rest are no-ops.
    void Wake() override;
    // The longest wait of a pass in which no session sent anything
    // (kIdleWaitMs unless set): a test sets it long to see that a pass ends
    // by a wake alone. Any thread; the next pass waits this long.
    void Set_idle_wait_ms(int wait_ms) { idle_wait_ms_.store(wait_ms); }

    // New sessions are refused from now on and the listening socket is
    // closed on the thread's next pass. Any thread.
    void Shutdown();
    bool Is_shut_down() const { return shutdown_.load(); }

    // The thread body: sends, runs the termination checks, reads and
    // dispatches, and accepts new connections in server mode.
    void Run() override;

    // Reads and dispatches at most one message of the session: true when a
    // whole message was read and the session accepted its content.
    bool Process_peer_message(Sync_session_base* session);
    // Waits (journal time-out) for the peer's journal at session start and
    // hands it to the session.
    bool Read_client_journal(Sync_session_base* session);
    // Sends one update item, which stays the caller's: 0, ERR_PEER_LOST, or
    // ERR_BAD_MESSAGE for an item that encodes to nothing (not sent).
    [[nodiscard]] int Send_message(Connection* connection, Update_item* item);
    // Sends the whole journal as one message, in a buffer of its own.
    bool Send_half_final_commit_journal(Connection* connection, const Snap_journal& journal);
    // Sends one control message: 0 or ERR_PEER_LOST.
    [[nodiscard]] int Send_ctrl_msg(Connection* connection, uint32_t code, uint32_t value = 0,
                                    const std::string& text = std::string());
    // Logs the text as an error, appends it to the parameters' error text
    // (what the set-up reports to the peer) and returns the code.
    [[nodiscard]] int32_t Set_error(Sync_session_params& params, int32_t code, const std::string& text);
    // Set_error with ERR_MGMT_AUTH_REFUSED and "Management authorization
    // refused: " and the reason.
    [[nodiscard]] int32_t Refuse_management_authorization(Sync_session_params& params, const std::string& reason);

    Sync_logger* Logger() { return logger_.get(); }
    Sync_rpc_host* Host() { return host_; }

    // ------------------------------------------------------------------
    // Connection set-up: the set-up messages of both sides, the responder's
    // set-up of an accepted connection.
    // ------------------------------------------------------------------

    // The time-out of every read and write of the handshake, in ms: 30000,
    // or mirra_connection_timeout_sec seconds when the configuration sets it.
    static unsigned Setup_timeout_ms();

    // Server mode: over the standard streams (the engine was started with a
    // feed of its own) the single set-up runs at once on the calling thread;
    // otherwise a listening socket is bound to the loopback address on the
    // instance's "serverport" and kept for the endpoint's thread to accept
    // on. 0, SYNC_ERR_LISTEN or SYNC_ERR_SETUP.
    [[nodiscard]] int32_t Start_server();
    // A connection for an accepted socket and its peer address; null (the
    // socket closed, logged) when the addresses cannot be read.
    Connection* New_connection(tv_sock socket, const tv_sockaddr& peer);
    // The responder's side of the handshake on an accepted connection, from
    // the preamble to the started session. Takes the connection in every case:
    // on failure it is closed and freed. True when a session was made,
    // listed and started. manager_port goes to the initiator in the response.
    bool Set_up_connection(Connection* connection, uint16_t manager_port);
    // The port the listening socket is bound to, 0 when there is none.
    uint16_t Listening_port() const;

    // The six set-up messages over a feed, each read and write within
    // Setup_timeout_ms. The readers reject a message of another type, a
    // short read and a payload larger than a set-up buffer.
    static bool Read_setup_req(tv_feed* feed, Sync_session_params& params, std::string& peer_id, bool& had_rules,
                               Sync_logger* logger = nullptr);
    static bool Send_setup_resp(tv_feed* feed, const Sync_session_params& params, const std::string& own_id,
                                const std::string& peer_id, uint16_t manager_port, Sync_logger* logger = nullptr);
    // Confirmation rules are taken only when the request brought none; the
    // filter list is released when neither did. "direction" becomes the flip
    // of the confirmation's direction ("bidi" when it carries none).
    static bool Read_setup_conf(tv_feed* feed, Sync_session_params& params, std::string& initiator_id,
                                std::string& responder_id, bool request_had_rules, Sync_logger* logger = nullptr);
    // Initiator side.
    static bool Send_setup_req(tv_feed* feed, const Sync_session_params& params, const std::string& own_id,
                               Sync_logger* logger = nullptr);
    // status text, peer private folder, peer port, peer storage flag, peer
    // version and wait_peer_root_attrs go into params, the rest into scratch.
    // False for a read failure (error_text then holds, in the error form
    // with SYNC_ERR_SETUP, "Error reading from peer (disconnected)" when the
    // peer closed, else the feed's error text when it has one), a port that
    // is no 16-bit number, or the storage rules failing when this side is on
    // a local file system and the peer on cloud storage.
    static bool Read_setup_resp(tv_feed* feed, Sync_session_params& params, std::string& echoed_id,
                                std::string& peer_id, std::string& peer_direction, Sync_session_params& scratch,
                                Sync_logger* logger = nullptr);
    static bool Send_setup_conf(tv_feed* feed, const Sync_session_params& params, const std::string& own_id,
                                const std::string& peer_id, Sync_logger* logger = nullptr);

    // ------------------------------------------------------------------
    // Validation of a peer's set-up request on the responder side.
    // ------------------------------------------------------------------

    // The responder's decision on a decoded request: 0, or a result code with
    // the reason appended to params.error_text. On success the parameters
    // are in this side's point of view and lock holds the snapshot
    // database's lock (refreshed until released); on refusal it has been
    // given back. channel tells whether sshd authenticated the peer: a
    // request without a token is accepted only then.
    [[nodiscard]] int32_t Validate_request(Sync_session_params& params, const std::string& local_address,
                                           const std::string& peer_address, tv_lockfile& lock, Setup_channel channel);

private:
    // ------------------------------------------------------------------
    // The endpoint's state.
    // ------------------------------------------------------------------

    std::unique_ptr<Sync_logger> logger_;  // "Sync_rpc"
    Sync_rpc_host* host_ = nullptr;
    // The listening socket of server mode, -1 when there is none: opened by
    // the set-up, closed by the thread after Shutdown.
    tv_sock server_socket_{-1};
    std::unique_ptr<uint8_t[]> buffer_;  // kBufferSize bytes
    // Held by whoever uses buffer_: the thread, and a session start that
    // waits for the peer's journal on its own thread.
    std::mutex buffer_mutex_;
    std::atomic<bool> shutdown_{false};
    bool accept_failed_ = false;  // the thread's last accept failed
    // An event descriptor in every wait of the thread, written by Wake; -1
    // when none could be made (the waits then end by their time only).
    int wake_fd_ = -1;
    // Raised by a pass before its sending, so a Wake from then until the wait
    // ends it; cleared by the Wake that writes.
    std::atomic<bool> wake_armed_{false};
    std::atomic<int> idle_wait_ms_{kIdleWaitMs};

    // One message read from a connection, decoded, before the session sees it.
    struct Peer_message;
    // One pass of the thread; false when the thread is to end.
    bool Run_pass(bool server_mode);
    // Accepts one new connection on the listening socket and has it set up.
    void Accept_connection();
    // The set-up of one accepted, non-blocking socket on this thread; the
    // socket is the set-up's from here on, and closed when it fails.
    void Set_up_accepted(tv_sock sock, const tv_sockaddr& peer);
    // The parts of Process_peer_message and Read_client_journal.
    bool Read_header_attempt(Connection& connection, Peer_message& message);
    void Read_payload_and_decode(Connection& connection, Peer_message& message, uint8_t* payload);
    bool Deliver(Sync_session_base& session, Peer_message& message);
    // Builds the header in front of a payload of length bytes in buffer_ and
    // writes both; 0 or ERR_PEER_LOST. The caller holds buffer_mutex_.
    [[nodiscard]] int Write_message(Connection& connection, int32_t type, size_t length);

    friend class Sync_rpc_test_access;  // the endpoint tests reach the listening socket

    // ------------------------------------------------------------------
    // Connection set-up state.
    // ------------------------------------------------------------------

    // (The listening socket and the shut-down flag are the endpoint's.)
    // Whether the last set-up request carried filter rules.
    bool setup_req_had_rules_ = false;

    // Releases a set-up's snapshot-database lock and frees its record.
    struct Lock_release {
        void operator()(tv_lockfile* lock) const;
    };
    // The responder's handshake on a connection from either source.
    bool Set_up_responder(Connection* connection, uint16_t manager_port, Setup_channel channel);
};
