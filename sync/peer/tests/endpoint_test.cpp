// The peer endpoint against scripted peers on real sockets and pipes: how a
// message is assembled and handed to its session, what ends a session, what
// the thread sends and when it waits, the journal exchange, back-pressure
// from a full in queue, and a listening endpoint that loses a new
// connection but keeps serving its sessions.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/resource.h>

#include <thread>

#include "LogCapture.h"
#include "SyncDebugLevel.h"
#include "endpoint_stand_ins.h"
#include "snap_journal.h"
#include "sync_config.h"
#include "sync_logger.h"
#include "sync_params.h"

// Reaches the endpoint's listening socket, which the set-up opens.
class Sync_rpc_test_access {
public:
    // The tests put in a socket that is already listening, so no address has to be configured.
    // They do this before Start, while no endpoint thread is running. From then on the endpoint
    // closes the socket: no test closes its listener itself, and one waits for Server_socket to
    // turn negative after Shutdown.
    static void Set_server_socket(Sync_rpc& endpoint, tv_sock sock) { endpoint.server_socket_ = sock; }
    static int Server_socket(Sync_rpc& endpoint) { return endpoint.server_socket_.fd; }
};

namespace {

using Bytes = std::vector<uint8_t>;

// One session's connection over a socket pair: the endpoint's end is
// non-blocking, as an accepted socket is; the test holds the other end.
struct Link {
    std::unique_ptr<Connection> connection;
    Scripted_peer peer;

    // If socketpair fails, connection stays null and the peer's descriptor stays -1, so a test
    // that makes many links checks connection first. Only the endpoint's end is made non-blocking;
    // the peer's end blocks, so Scripted_peer::Write waits when the socket is full.
    Link() {
        int sv[2] = {-1, -1};
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return;
        tv_sock mine{sv[0]};
        EXPECT_EQ(0, tv_sock_set_nonblocking(&mine));
        connection.reset(new Connection(mine, Connection_endpoint{"local", 1}, Connection_endpoint{"peer", 2}));
        peer.fd = sv[1];
    }
    // Sessions hold the raw Connection pointer. The tests declare them after their Link, so they
    // are destroyed before the connection they point to.
    ~Link() {
        connection.reset();
        Close_peer();
    }
    // May be called more than once. A test calls it to play a lost peer and the destructor calls
    // it again; setting the descriptor to -1 keeps that second call from closing a number the
    // process has since given to something else.
    void Close_peer() {
        if (peer.fd >= 0) close(peer.fd);
        peer.fd = -1;
    }
};

// Sets the engine's time-outs for one test and puts them back.
class Scoped_timeouts {
public:
    // The old values are taken in the initialiser list, before the body overwrites them. The
    // settings are shared by the whole process, so tests declare this object ahead of the
    // endpoint: the endpoint is then gone before the old values return.
    Scoped_timeouts(int32_t message_ms, int32_t journal_ms)
        : message_(Sync_settings::Get().peer_session_timeout_ms),
          journal_(Sync_settings::Get().peer_request_timeout_ms) {
        Sync_settings::Get().peer_session_timeout_ms = message_ms;
        Sync_settings::Get().peer_request_timeout_ms = journal_ms;
    }
    ~Scoped_timeouts() {
        Sync_settings::Get().peer_session_timeout_ms = message_;
        Sync_settings::Get().peer_request_timeout_ms = journal_;
    }

private:
    int32_t message_, journal_;
};

// The range is half open: Slice(frame, 0, 3) holds bytes 0 to 2 and Slice(frame, 3, 7) goes on at
// byte 3, so neighbouring slices neither overlap nor leave a gap. It needs from <= to <=
// bytes.size().
Bytes Slice(const Bytes& bytes, size_t from, size_t to) {
    return Bytes(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(to));
}

// Empties the in queue as it reads: the items are deleted here and a second call returns only what
// came in since. The ids are in arrival order. They are found in peer_recid because a record id
// that the sender holds as its own becomes the peer's id on receipt.
std::vector<uint64_t> Inq_record_ids(Endpoint_stand_in_session& session) {
    std::vector<uint64_t> ids;
    Event_item* item = nullptr;
    while (session.inq.Get_next(&item) == 0) {
        ids.push_back(static_cast<Update_item*>(item)->peer_recid);
        delete item;
    }
    return ids;
}

}  // namespace

// A header is ten bytes. The pieces bring its fill to 3, then 7, and the last write brings the
// other three bytes together with the payload. The unfinished part is kept with the connection, so
// a call that returns false loses nothing.
TEST(EndpointRead, HeaderInThreePiecesIsProcessedOnThePassThatCompletesIt) {
    Endpoint_stand_in_host host;
    Sync_rpc endpoint(&host);
    Link link;
    Endpoint_stand_in_session session(link.connection.get());
    const Bytes frame = Frame(SMSG_RESP_CONT, Resp_cont_payload(1, 7));

    link.peer.Write(Slice(frame, 0, 3));
    EXPECT_FALSE(endpoint.Process_peer_message(&session));
    EXPECT_EQ(3u, link.connection->Header_state().fill);
    EXPECT_FALSE(endpoint.Process_peer_message(&session));  // nothing new: kept
    link.peer.Write(Slice(frame, 3, 7));
    EXPECT_FALSE(endpoint.Process_peer_message(&session));
    EXPECT_EQ(7u, link.connection->Header_state().fill);
    EXPECT_EQ(0u, session.inq.Count());
    link.peer.Write(Slice(frame, 7, frame.size()));
    // The fill must be back at 0 after a complete message; otherwise the next message's first
    // bytes would be added to the header just used.
    EXPECT_TRUE(endpoint.Process_peer_message(&session));
    EXPECT_EQ(0u, link.connection->Header_state().fill);
    EXPECT_EQ(std::vector<uint64_t>({7}), Inq_record_ids(session));
    EXPECT_TRUE(session.Terms().empty());
    // The tests call Shutdown before the endpoint goes out of scope, because the destructor of an
    // endpoint that was not shut down writes a log line of its own and does the shutdown itself.
    endpoint.Shutdown();
}

// Shows that the half-read header belongs to each connection. The first session stands at 4 and
// then 8 of its ten bytes while the second goes from 9 to complete in between; a single buffer for
// the endpoint would mix the two.
TEST(EndpointRead, PartialHeadersOfTwoSessionsInterleavedAreBothAssembled) {
    Endpoint_stand_in_host host;
    Sync_rpc endpoint(&host);
    Link a, b;
    Endpoint_stand_in_session first(a.connection.get()), second(b.connection.get());
    const Bytes to_first = Frame(SMSG_RESP_CONT, Resp_cont_payload(1, 100));
    const Bytes to_second = Frame(SMSG_RESP_CONT, Resp_cont_payload(2, 200));

    a.peer.Write(Slice(to_first, 0, 4));
    b.peer.Write(Slice(to_second, 0, 9));
    EXPECT_FALSE(endpoint.Process_peer_message(&first));
    EXPECT_FALSE(endpoint.Process_peer_message(&second));
    a.peer.Write(Slice(to_first, 4, 8));
    b.peer.Write(Slice(to_second, 9, to_second.size()));
    EXPECT_FALSE(endpoint.Process_peer_message(&first));
    EXPECT_TRUE(endpoint.Process_peer_message(&second));
    a.peer.Write(Slice(to_first, 8, to_first.size()));
    EXPECT_TRUE(endpoint.Process_peer_message(&first));

    EXPECT_EQ(std::vector<uint64_t>({100}), Inq_record_ids(first));
    EXPECT_EQ(std::vector<uint64_t>({200, 201}), Inq_record_ids(second));
    EXPECT_TRUE(first.Terms().empty());
    EXPECT_TRUE(second.Terms().empty());
    endpoint.Shutdown();
}

TEST(EndpointRead, WhatEndsASessionAndWhatDoesNot) {
    ScopedSyncDebugLevel level(0);
    // In the case where the peer stays open but the payload stops, nothing except the time-out
    // ends the wait, so it is set to 300 ms to keep the test short.
    Scoped_timeouts timeouts(300, 300);
    struct Case {
        const char* what;
        Bytes bytes;
        bool close_after;
        // An empty list means that the message is refused but the session goes on. The loop uses
        // this to decide whether to send a further message.
        std::vector<std::tuple<int32_t, std::string, bool>> terms;  // code, text, force
        const char* logged;
    };
    // These are ten bytes, a whole header, so the endpoint can judge them in one call. Fewer bytes
    // would count as a header still on its way.
    const Bytes bad_magic = {0xAB, 0xAD, 0xBA, 0xBF, 0x00, 0x01, 0x08, 0x00, 0x00, 0x05};
    Bytes short_payload = Frame(SMSG_RESP_CONT, Resp_cont_payload(1));
    // The header still announces the full length, so the endpoint waits for three bytes that never
    // come. The same bytes serve two cases: one ends when the peer closes, the other when the
    // time-out passes.
    short_payload.resize(short_payload.size() - 3);
    // The count after the slash in the expected log text is what the read still wanted: 10 when no
    // header byte had come, and 8 once two of the ten had been taken by an earlier call.
    const Case cases[] = {
        {"wrong magic",
         bad_magic,
         false,
         {{0xB00D, "Couldn't read message header", false}},
         "[Sync_rpc] Sync_rpc::Process_peer_message: Couldn't read message header from 0x ab ad ba bf 00 01 08 00 00 "
         "05"},
        {"peer closes",
         {},
         true,
         {{0xB00B, "Error reading from peer (disconnected)", true}},
         "[Sync_rpc] Error reading from feed e=0 got=0/10"},
        {"peer closes in a header",
         {0xAB, 0xAD},
         true,
         {{0xB00B, "Error reading from peer (disconnected)", true}},
         "Error reading from feed e=0 got=0/8"},
        {"payload cut short",
         short_payload,
         true,
         {{0xB00B, "Error reading from peer (disconnected)", true}},
         "Error reading from feed e="},
        {"payload that stops coming",
         short_payload,
         false,
         {{0xB00B, "Error reading from peer (disconnected)", true}},
         "Error reading from feed e=0 got="},
        {"set-up request on a running session",
         Frame(SMSG_SETUP_REQ, Bytes{0x01, 0x05, 0x00}),
         false,
         {},
         "Invalid type SMSG_SETUP_REQ in Process_peer_message()"},
        {"unknown type", Frame(77, Bytes{0x01, 0x05, 0x00}), false, {}, "Invalid type 77??? in Process_peer_message()"},
        {"empty update payload",
         Frame(SMSG_RESP_META, Bytes{}),
         false,
         {},
         "Failed to extract message data from peer message"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Endpoint_stand_in_host host;
        Sync_rpc endpoint(&host);
        Link link;
        Endpoint_stand_in_session session(link.connection.get());
        // The bytes are written before the close and both come before the first call, so the
        // outcome does not depend on timing: the endpoint can still read what was sent and meets
        // the end of the stream after it.
        link.peer.Write(c.bytes);
        if (c.close_after) link.Close_peer();
        LogCapture log;
        // The header may need two attempts when it came in pieces.
        EXPECT_FALSE(endpoint.Process_peer_message(&session));
        // This is needed when the peer closed after two header bytes. The first call takes those
        // two and returns without ending the session; the second finds the end of the stream and
        // ends it.
        if (session.Terms().empty() && c.close_after) {
            EXPECT_FALSE(endpoint.Process_peer_message(&session));
        }
        const std::vector<Term_call> terms = session.Terms();
        // An assertion that stops the test, because the loop below indexes the expected list with
        // the positions of the recorded one.
        ASSERT_EQ(c.terms.size(), terms.size());
        for (size_t i = 0; i < terms.size(); ++i) {
            EXPECT_EQ(std::get<0>(c.terms[i]), terms[i].code);
            EXPECT_EQ(std::get<1>(c.terms[i]), terms[i].text);
            EXPECT_EQ(std::get<2>(c.terms[i]), terms[i].force);
        }
        EXPECT_TRUE(log.Has(c.logged)) << log.Text();
        // A refused message leaves the session readable: the next one counts.
        if (!c.close_after && c.terms.empty()) {
            // This also shows that a refused message was taken off the stream with its payload.
            // Were the three payload bytes of type 77 left behind, they would be read as the start
            // of this frame's header.
            link.peer.Write(Frame(SMSG_RESP_CONT, Resp_cont_payload(1, 9)));
            EXPECT_TRUE(endpoint.Process_peer_message(&session));
            EXPECT_EQ(std::vector<uint64_t>({9}), Inq_record_ids(session));
        }
        endpoint.Shutdown();
    }
}

TEST(EndpointRead, ItemsAndControlMessagesReachTheSession) {
    Endpoint_stand_in_host host;
    Sync_rpc endpoint(&host);
    Link link;
    Endpoint_stand_in_session session(link.connection.get());

    // Two content responses in one payload go to the session in one call.
    link.peer.Write(Frame(SMSG_RESP_CONT, Resp_cont_payload(2, 40)));
    // Batch_sizes records the list length of each hand-over, so the single entry 2 rules out two
    // calls with one item each, which the record ids alone could not show.
    EXPECT_TRUE(endpoint.Process_peer_message(&session));
    EXPECT_EQ(std::vector<size_t>({2}), session.Batch_sizes());
    EXPECT_EQ(std::vector<uint64_t>({40, 41}), Inq_record_ids(session));

    link.peer.Write(Frame(SMSG_CTRL_MSG, Ctrl_payload(SESSCTRL_TERM_REQ, 0xB00B, "peer text")));
    EXPECT_TRUE(endpoint.Process_peer_message(&session));
    // The session's non-zero result turns the return value into false, yet the message has been
    // consumed and recorded: Ctrls holds two entries afterwards. The plain int can be set here
    // because this test never starts the endpoint's thread.
    session.ctrl_result = 45060;  // a session that does not accept it
    link.peer.Write(Frame(SMSG_CTRL_MSG, Ctrl_payload(SESSCTRL_SYNC_DONE, 0, "")));
    EXPECT_FALSE(endpoint.Process_peer_message(&session));
    const std::vector<Ctrl_call> ctrls = session.Ctrls();
    ASSERT_EQ(2u, ctrls.size());
    EXPECT_EQ(static_cast<uint32_t>(SESSCTRL_TERM_REQ), ctrls[0].code);
    EXPECT_EQ(0xB00Bu, ctrls[0].value);
    EXPECT_EQ("peer text", ctrls[0].text);
    EXPECT_EQ(static_cast<uint32_t>(SESSCTRL_SYNC_DONE), ctrls[1].code);
    EXPECT_EQ(0u, ctrls[1].value);

    // A session without a usable connection is not read.
    Endpoint_stand_in_session orphan(nullptr);
    LogCapture log;
    EXPECT_FALSE(endpoint.Process_peer_message(&orphan));
    EXPECT_TRUE(log.Has("Process_peer_message: Invalid connection to peer"));
    endpoint.Shutdown();
}

// A channel that decrypts (as SSH does) takes whole messages off its socket
// before anyone asks for them: they wait inside the channel while the socket
// has nothing. This feed plays one: its read function serves bytes held in
// memory, its descriptors are a non-blocking socket that never has input.
struct Holding_channel {
    // Static so that Read, a plain function without an object, can reach it. The bytes are
    // therefore shared by every Holding_channel, and two of them cannot be used at the same time.
    static Bytes held;
    tv_feed feed{};
    int sv[2] = {-1, -1};

    Holding_channel() {
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return;
        tv_sock mine{sv[0]};
        EXPECT_EQ(0, tv_sock_set_nonblocking(&mine));
        EXPECT_EQ(0, tv_feed_init_socket(&feed, mine, mine));
        // Set after the init, so that this function is the one the feed keeps. The socket stays in
        // place for whatever waits on the feed's descriptors, and nothing is ever written to its
        // other end.
        feed.read_fn = &Read;
    }
    ~Holding_channel() {
        // The feed is destroyed while its descriptors are still open, and the descriptors are
        // closed here afterwards. The held bytes outlive the object, so they are cleared too, or
        // the next channel would start with leftovers.
        EXPECT_EQ(0, tv_feed_destroy(&feed));
        for (int fd : sv)
            if (fd >= 0) close(fd);
        held.clear();
    }
    static tv_err_t Read(tv_feed*, tv_iovec* bufs, size_t nbufs, size_t* count) {
        *count = 0;
        // The count is already 0 here, so a call without buffers succeeds and takes nothing.
        // Below, only the first buffer is filled: with 30 bytes held and room for 10, ten are
        // served and twenty stay for later calls.
        if (nbufs == 0) return TV_OK;
        // An empty channel is quiet, not ended. Reporting that the read would block makes the
        // endpoint return false and keep the session, which the test checks by its empty list of
        // terms.
        if (held.empty()) return TV_EWOULDBLOCK;
        const size_t n = std::min(bufs[0].iov_len, held.size());
        std::memcpy(bufs[0].iov_base, held.data(), n);
        held.erase(held.begin(), held.begin() + static_cast<long>(n));
        *count = n;
        return TV_OK;
    }
};
Bytes Holding_channel::held;

TEST(EndpointRead, MessagesHeldByTheChannelAreReadThoughItsSocketIsQuiet) {
    Endpoint_stand_in_host host;
    Sync_rpc endpoint(&host);
    Holding_channel channel;
    // The connection uses a feed that belongs to the channel. It is declared after the channel and
    // so is destroyed before it.
    Connection connection(&channel.feed, Connection_endpoint{"peer", 2});
    Endpoint_stand_in_session session(&connection);

    // Two messages already in the channel: both reach the session, one per
    // call, and then there is nothing more.
    Holding_channel::held = Frame(SMSG_RESP_CONT, Resp_cont_payload(1, 5));
    const Bytes second = Frame(SMSG_RESP_CONT, Resp_cont_payload(1, 6));
    Holding_channel::held.insert(Holding_channel::held.end(), second.begin(), second.end());
    // The socket itself never becomes readable here, so a call that looked at the descriptor
    // before asking the feed would find neither message. The third call must return false without
    // ending the session.
    EXPECT_TRUE(endpoint.Process_peer_message(&session));
    EXPECT_TRUE(endpoint.Process_peer_message(&session));
    EXPECT_FALSE(endpoint.Process_peer_message(&session));
    EXPECT_EQ(std::vector<uint64_t>({5, 6}), Inq_record_ids(session));
    EXPECT_TRUE(session.Terms().empty());
    endpoint.Shutdown();
}

// The bytes the endpoint has not yet taken off the connection's socket.
int Unread(Connection& connection) {
    // Starts at -1 so that a failed ioctl is not taken for an empty socket: the callers compare
    // the result with 0.
    int queued = -1;
    EXPECT_EQ(0, ioctl(connection.Feed()->rd.fd, FIONREAD, &queued));
    return queued;
}

// Gives one run of bytes, so that a single write can carry several messages and a cut can fall
// anywhere, also on the border between two of them.
Bytes Joined(const std::vector<Bytes>& frames) {
    Bytes out;
    for (const Bytes& frame : frames) out.insert(out.end(), frame.begin(), frame.end());
    return out;
}

TEST(EndpointRead, SeveralMessagesComeOffTheSocketInOneReadAndAreHandedOverOneByOne) {
    Endpoint_stand_in_host host;
    Sync_rpc endpoint(&host);
    Link link;
    Endpoint_stand_in_session session(link.connection.get());
    // All three frames are in the socket before the first call. They carry record 21, a control
    // message, and records 22 and 23, so each hand-over can be told from the others.
    link.peer.Write(Joined({Frame(SMSG_RESP_CONT, Resp_cont_payload(1, 21)),
                            Frame(SMSG_CTRL_MSG, Ctrl_payload(SESSCTRL_SYNC_DONE, 0, "")),
                            Frame(SMSG_RESP_CONT, Resp_cont_payload(2, 22))}));

    // The first call reads all three; the socket is then empty and the
    // other two come from what the connection kept, one per call.
    EXPECT_TRUE(endpoint.Process_peer_message(&session));
    // This and the next check belong together: nothing is left in the socket, yet only record 21
    // has reached the session. The other two messages must therefore be held by the connection,
    // and a wait on the descriptor alone would not announce them.
    EXPECT_EQ(0, Unread(*link.connection));
    EXPECT_EQ(std::vector<uint64_t>({21}), Inq_record_ids(session));
    EXPECT_TRUE(endpoint.Process_peer_message(&session));
    ASSERT_EQ(1u, session.Ctrls().size());
    EXPECT_EQ(static_cast<uint32_t>(SESSCTRL_SYNC_DONE), session.Ctrls()[0].code);
    EXPECT_TRUE(endpoint.Process_peer_message(&session));
    EXPECT_EQ(std::vector<uint64_t>({22, 23}), Inq_record_ids(session));
    EXPECT_FALSE(endpoint.Process_peer_message(&session));
    EXPECT_EQ(0u, link.connection->Header_state().fill);
    EXPECT_TRUE(session.Terms().empty());
    endpoint.Shutdown();
}

TEST(EndpointRead, MessagesSplitAtEveryByteArriveWholeAndInOrder) {
    const Bytes stream = Joined({Frame(SMSG_RESP_CONT, Resp_cont_payload(1, 31)),
                                 Frame(SMSG_CTRL_MSG, Ctrl_payload(SESSCTRL_SYNC_DONE, 0, "done")),
                                 Frame(SMSG_RESP_CONT, Resp_cont_payload(2, 32))});
    // The cuts run from 1 to size - 1, so both parts always have at least one byte. They fall
    // inside each header, inside each payload and between messages.
    for (size_t cut = 1; cut < stream.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        Endpoint_stand_in_host host;
        Sync_rpc endpoint(&host);
        Link link;
        Endpoint_stand_in_session session(link.connection.get());
        link.peer.Write(Slice(stream, 0, cut));
        // The rest comes once the endpoint has taken the first part, also
        // while it waits for the rest of a payload.
        std::thread rest([&] {
            while (Unread(*link.connection) != 0) std::this_thread::yield();
            // Written from a second thread because, once a header is complete, the endpoint waits
            // inside the call for the payload. If the test's own thread had to write the rest, it
            // would still be inside that call.
            link.peer.Write(Slice(stream, cut, stream.size()));
        });
        std::vector<uint64_t> ids;
        auto drain = [&] {
            // A false result means either that nothing is left or that a header is unfinished, so
            // the loop can stop before the second part has come. The in queue is emptied after
            // each message, which keeps the ids in the order of the stream.
            while (endpoint.Process_peer_message(&session)) {
                const std::vector<uint64_t> got = Inq_record_ids(session);
                ids.insert(ids.end(), got.begin(), got.end());
            }
        };
        drain();
        // After the join the second part is surely in the socket or already taken, so the second
        // drain sees all that remains. When the cut falls inside a header, the first drain may
        // have returned without it.
        rest.join();
        drain();
        EXPECT_EQ(std::vector<uint64_t>({31, 32, 33}), ids);
        ASSERT_EQ(1u, session.Ctrls().size());
        EXPECT_EQ("done", session.Ctrls()[0].text);
        EXPECT_EQ(0u, link.connection->Header_state().fill);
        EXPECT_TRUE(session.Terms().empty());
        endpoint.Shutdown();
    }
}

TEST(EndpointSend, EachItemKindArrivesAsOneFrameOfItsType) {
    Endpoint_stand_in_host host;
    Sync_rpc endpoint(&host);
    Link link;
    const Sync_meta meta(FT_FILE, 1, "/a/b.txt", "420", Xattrs_ref());
    std::vector<std::unique_ptr<Update_item>> items;
    items.emplace_back(
        new Meta_req_update_item(EVI_OUTQ, SMSG_REQ_META, 1, SMSG_FLAG_CREATE, 11, 0, 1, 0, 5, meta, meta));
    items.emplace_back(new Cont_req_update_item(EVI_OUTQ, SMSG_REQ_CONT, 2, SMSG_FLAG_MODIFY, 12, 22, 1, 1,
                                                Sync_content(3, "abc", 4, 0), Sync_content(5, "def", 6, 0),
                                                Xattrs_ref(), Xattrs_ref(), 9));
    items.emplace_back(new Cancel_req_update_item(EVI_OUTQ, SMSG_REQ_CANCEL, 3, SMSG_FLAG_REMOVE, 13, 23, 1, 1));
    items.emplace_back(
        new Meta_resp_update_item(EVI_OUTQ, SMSG_RESP_META, 4, SMSG_FLAG_CREATEACK, 14, 24, 1, 1, 5, meta));
    items.emplace_back(New_cont_resp(15, 1));
    items.emplace_back(new Result_update_item(EVI_OUTQ, SMSG_RESULT_CONT, 6, SMSG_FLAG_XFER, 16, 26, 1, 1, 0, 0));
    for (const auto& item : items) {
        SCOPED_TRACE(item->type);
        // Each frame is read back before the next item is sent, so a frame too many or of the
        // wrong length shows up at the item that caused it. The item stays with the test:
        // Send_message leaves it whole, and one of them is sent again below.
        ASSERT_EQ(0, endpoint.Send_message(link.connection.get(), item.get()));
        Rpc_header header{};
        Bytes payload;
        ASSERT_TRUE(link.peer.Read_frame(header, payload));
        EXPECT_EQ(1, header.ver);
        EXPECT_EQ(static_cast<uint32_t>(item->type), header.type);
        EXPECT_GT(header.payld, 0u);
    }
    // The peer reads back what it was sent: the last frame's record.
    ASSERT_EQ(0, endpoint.Send_message(link.connection.get(), items[4].get()));
    Rpc_header header{};
    Bytes payload;
    ASSERT_TRUE(link.peer.Read_frame(header, payload));
    std::list<Update_item*> decoded;
    // Decoding adds new items to the list and leaves them to the caller, hence the deletes below.
    // Item 4 is the content response made with record id 15.
    ASSERT_EQ(1u, Sync_rpc::Extract_resp_cont(payload.data(), header, decoded));
    EXPECT_EQ(15u, decoded.front()->peer_recid);  // sides swapped on receipt
    for (Update_item* item : decoded) delete item;
    endpoint.Shutdown();
}

TEST(EndpointSend, RefusedAndFailedSends) {
    Endpoint_stand_in_host host;
    Sync_rpc endpoint(&host);
    Link link;
    Update_item unsupported(EVI_OUTQ, 99, 1, 0, 1, 0, 0, 0);
    Update_item wrong_class(EVI_OUTQ, SMSG_REQ_META, 1, 0, 1, 0, 0, 0);  // no metadata request behind the type
    {
        LogCapture log;
        // Two ways to end up with no payload: type 99 has no encoder, while the other item has a
        // known type but not the class that its encoder needs. Both give the same result code and
        // differ in the log.
        EXPECT_EQ(Sync_rpc::ERR_BAD_MESSAGE, endpoint.Send_message(link.connection.get(), &unsupported));
        EXPECT_EQ(Sync_rpc::ERR_BAD_MESSAGE, endpoint.Send_message(link.connection.get(), &wrong_class));
        EXPECT_TRUE(log.Has("Send_message(): Unsupported MSG type 99???"));
        EXPECT_TRUE(log.Has("99??? resulted in empty payload. Not sending msg"));
        EXPECT_TRUE(log.Has("Create_req_meta(): Invalid Meta_req_update_item pointer"));
        EXPECT_TRUE(log.Has("SMSG_REQ_META resulted in empty payload. Not sending msg"));
    }
    EXPECT_EQ(0u, link.peer.Pending());  // nothing written

    std::unique_ptr<Update_item> item(New_cont_resp(1, 1));
    {
        LogCapture log;
        EXPECT_EQ(Sync_rpc::ERR_PEER_LOST, endpoint.Send_message(nullptr, item.get()));
        EXPECT_EQ(Sync_rpc::ERR_PEER_LOST, endpoint.Send_ctrl_msg(nullptr, SESSCTRL_TERM_RESP));
        EXPECT_TRUE(log.Has("Cannot send message. Invalid connection to peer"));
        EXPECT_TRUE(log.Has("Cannot send term message. Invalid connection to peer"));
    }
    // The control message's short form: code only.
    ASSERT_EQ(0, endpoint.Send_ctrl_msg(link.connection.get(), SESSCTRL_SYNC_DONE));
    Rpc_header header{};
    Bytes payload;
    ASSERT_TRUE(link.peer.Read_frame(header, payload));
    // The value and the text start as 7 and "x" so that the test can see them being overwritten:
    // fields absent from the message must come back as 0 and empty. The return value is the number
    // of fields found, here 1 for the code alone.
    uint32_t code = 0, value = 7;
    std::string text = "x";
    EXPECT_EQ(static_cast<uint32_t>(SMSG_CTRL_MSG), header.type);
    EXPECT_EQ(1, Sync_rpc::Extract_ctrl_msg(payload.data(), header, code, value, text));
    EXPECT_EQ(static_cast<uint32_t>(SESSCTRL_SYNC_DONE), code);
    EXPECT_EQ(0u, value);
    EXPECT_EQ("", text);

    // Only the other end is closed. The connection still looks usable from this side, so the loss
    // comes to light in the write itself, unlike the null connection above, which is refused
    // before any write.
    link.Close_peer();
    LogCapture log;
    EXPECT_EQ(Sync_rpc::ERR_PEER_LOST, endpoint.Send_message(link.connection.get(), item.get()));
    EXPECT_EQ(Sync_rpc::ERR_PEER_LOST, endpoint.Send_ctrl_msg(link.connection.get(), SESSCTRL_TERM_REQ, 5, "t"));
    EXPECT_TRUE(log.Has("Failed to write SMSG_RESP_CONT packet to socket: e=10054 wrote=0/"));
    EXPECT_TRUE(log.Has("Failed to write SMSG_CTRL_MSG packet to socket: e=10054"));
    endpoint.Shutdown();
}

TEST(EndpointJournal, SentWholeUpToTheBufferAndRefusedBeyond) {
    Endpoint_stand_in_host host;
    Sync_rpc endpoint(&host);
    Link link;
    // A journal whose encoded size is the largest payload, and one byte more.
    const size_t largest = Sync_rpc::kMaxSendPayload;
    const size_t fixed = Snap_journal::HEADER_SIZE + Snap_journal::ENTRY_FIXED_SIZE;
    Snap_journal fits, too_big;
    Snap_journal_entry entry;
    entry.record_id = 3;
    // The encoded size is the fixed part plus the length of the path, so a path of largest - fixed
    // characters gives exactly the largest size, and one more character goes one byte over.
    entry.meta_path.assign(largest - fixed, 'p');
    fits.Add(entry);
    // The same entry is made longer between the two Add calls. The first journal keeps the shorter
    // path, as the size check below confirms.
    entry.meta_path.push_back('q');
    too_big.Add(entry);
    ASSERT_EQ(largest, fits.encoded_size);
    ASSERT_EQ(largest + 1, too_big.encoded_size);

    {
        LogCapture log;
        // Both refusals come before anything is written, which the check for waiting bytes below
        // confirms. A header sent ahead of a refused payload would leave the peer waiting for
        // bytes that never come.
        EXPECT_FALSE(endpoint.Send_half_final_commit_journal(link.connection.get(), too_big));
        EXPECT_FALSE(endpoint.Send_half_final_commit_journal(nullptr, fits));
        EXPECT_TRUE(log.Has("Sync_rpc::Send_half_final_commit_journal: Too big to send"));
        EXPECT_TRUE(log.Has("Sync_rpc::Send_half_final_commit_journal: Invalid feed"));
    }
    EXPECT_EQ(0u, link.peer.Pending());

    // The largest goes whole, as one JOURNAL frame the peer can decode; sent
    // as an out-queue item the same way.
    Rpc_header header{};
    Bytes payload;
    bool read_ok = false;
    // The frame may be larger than the socket's buffers, so the peer reads on its own thread while
    // the endpoint writes. The join comes before read_ok, header and payload are looked at.
    std::thread reader([&] { read_ok = link.peer.Read_frame(header, payload); });
    EXPECT_TRUE(endpoint.Send_half_final_commit_journal(link.connection.get(), fits));
    reader.join();
    ASSERT_TRUE(read_ok);
    EXPECT_EQ(static_cast<uint32_t>(SMSG_JOURNAL), header.type);
    EXPECT_EQ(largest, header.payld);
    Snap_journal back;
    ASSERT_EQ(0, back.Decode(payload.data(), static_cast<uint32_t>(payload.size())));
    ASSERT_EQ(1u, back.entries.size());
    // Record 3 was the sender's own id, so the receiver finds it as the peer's id.
    EXPECT_EQ(3u, back.entries[0].peer_record_id);
    EXPECT_EQ(fits.entries[0].meta_path, back.entries[0].meta_path);

    Snap_journal small;
    entry.meta_path = "/x";
    small.Add(entry);
    // The item is given the address of a local journal, which has to outlive it; the journal is
    // declared first for that reason.
    Send_journal_update_item item(&small);
    ASSERT_EQ(0, endpoint.Send_message(link.connection.get(), &item));
    ASSERT_TRUE(link.peer.Read_frame(header, payload));
    EXPECT_EQ(static_cast<uint32_t>(SMSG_JOURNAL), header.type);
    EXPECT_EQ(small.encoded_size, header.payld);
    endpoint.Shutdown();
}

TEST(EndpointJournal, ReadClientJournalQueuesTheReplayOrReportsSilence) {
    Scoped_timeouts timeouts(500, 300);
    Endpoint_stand_in_host host;
    Sync_rpc endpoint(&host);
    Link link;
    Endpoint_stand_in_session session(link.connection.get());

    Snap_journal journal;
    Snap_journal_entry entry;
    entry.record_id = 8;
    entry.meta_path = "/j";
    journal.Add(entry);
    Bytes payload(journal.encoded_size);
    ASSERT_EQ(0, journal.Encode(payload.data(), journal.encoded_size, nullptr));
    link.peer.Write(Frame(SMSG_JOURNAL, payload));
    // Reads on the calling thread, so this test needs no Start. The session is not in the host's
    // list, so nothing else takes its bytes.
    ASSERT_TRUE(endpoint.Read_client_journal(&session));
    Event_item* got = nullptr;
    ASSERT_EQ(0, session.inq.Get_next(&got));
    std::unique_ptr<Event_item> owned(got);
    // The cast checks the real class of the queued item, not its type number. The item itself is
    // already owned by the smart pointer, so it is freed even if the assertion stops the test.
    auto* replay = dynamic_cast<Half_final_commit_replay_update_item*>(got);
    ASSERT_NE(nullptr, replay);
    ASSERT_EQ(1u, replay->journal->entries.size());
    EXPECT_EQ(8u, replay->journal->entries[0].peer_record_id);

    // A peer that says nothing: the journal time-out ends the wait.
    LogCapture log;
    // The peer's end is still open and silent, so this is a time-out and not a lost peer. The log
    // tells them apart: ETIMEDOUT, with none of the ten header bytes received.
    EXPECT_FALSE(endpoint.Read_client_journal(&session));
    EXPECT_TRUE(log.Has("Failed to read client journal: e=ETIMEDOUT got=0 / 10 errstr=read timed out")) << log.Text();
    endpoint.Shutdown();
}

TEST(EndpointThread, SendsOneItemAPassWithoutWaitingAndWaitsWhenIdle) {
    ScopedSyncDebugLevel level(1);
    LogCapture log(1, 1);
    Endpoint_stand_in_host host;
    Sync_rpc endpoint(&host);
    Link link;
    Endpoint_stand_in_session session(link.connection.get());
    // Set before Start because the session calls it on the endpoint's thread. The three items are
    // queued before Start as well, so consecutive passes find them waiting.
    session.pass_of_send = [&host] { return host.Passes(); };
    for (uint64_t id = 1; id <= 3; ++id) ASSERT_EQ(0, session.outq.Add(New_cont_resp(id, 1)));
    host.Add(&session);

    ASSERT_EQ(0, endpoint.Start());
    // The session stores a send's result and its pass under one lock, so three results guarantee
    // three pass numbers and the indexes below are in range.
    ASSERT_TRUE(Eventually([&] { return session.Send_results().size() == 3; }));
    // Three passes in a row, one item each.
    const std::vector<uint64_t> passes = session.Send_passes();
    // Passes() is half the number of list takings, rounded down. Two takings a pass make sends at
    // the same point of successive passes differ by exactly one: after takings 1, 3 and 5 the
    // numbers are 0, 1 and 2.
    EXPECT_EQ(passes[0] + 1, passes[1]);
    EXPECT_EQ(passes[1] + 1, passes[2]);
    for (uint64_t id = 1; id <= 3; ++id) {
        Rpc_header header{};
        Bytes payload;
        ASSERT_TRUE(link.peer.Read_frame(header, payload));
        std::list<Update_item*> decoded;
        ASSERT_EQ(1u, Sync_rpc::Extract_resp_cont(payload.data(), header, decoded));
        EXPECT_EQ(id, decoded.front()->peer_recid);
        delete decoded.front();
    }

    // Idle: each pass waits for input. A thread that did not wait would make
    // thousands of passes in this time; waiting 100 ms it makes about two.
    const uint64_t before = host.Passes();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Forty passes in 200 ms would be one every 5 ms, far more than the expected two. A slow
    // machine makes fewer passes, not more, so load does not break the check.
    EXPECT_LT(host.Passes() - before, 40u);
    EXPECT_GT(session.term_checks.load(), 0);

    endpoint.Shutdown();
    EXPECT_EQ(0, endpoint.Stop());
    EXPECT_EQ(1, host.gate_releases.load());
    // Looked at after Stop, when the thread no longer takes the list. Each taking adds one
    // reference to every session in it, so 0 means that the thread gave each of them back.
    EXPECT_EQ(0, host.References(&session));
    EXPECT_TRUE(log.Has("[Sync_rpc] Server mode = client"));
    EXPECT_TRUE(log.Has("[Sync_rpc] Sync_rpc thread starting..."));
    EXPECT_TRUE(log.Has("[Sync_rpc] Sync_rpc thread ending"));
}

TEST(EndpointThread, ASeparateOutputDescriptorDoesNotSpinTheThread) {
    // The standard-streams form: two pipes, read and write ends differ.
    int to_engine[2], from_engine[2];
    ASSERT_EQ(0, pipe(to_engine));
    ASSERT_EQ(0, pipe(from_engine));
    tv_feed feed;
    // The endpoint reads from one pipe and writes to the other. The write end of a pipe with room
    // in it counts as ready at once, so a wait that also watched it would return immediately on
    // every idle pass.
    ASSERT_EQ(TV_OK, tv_feed_init_fds(&feed, to_engine[0], from_engine[1]));
    {
        // The inner scope destroys the session, the endpoint and the connection before the feed
        // they use is destroyed below.
        Connection connection(&feed, Connection_endpoint{"peer", -1});
        Endpoint_stand_in_host host;
        Sync_rpc endpoint(&host);
        Endpoint_stand_in_session session(&connection);
        host.Add(&session);
        ASSERT_EQ(0, endpoint.Start());
        ASSERT_TRUE(Eventually([&] { return host.Passes() > 2; }));
        const uint64_t before = host.Passes();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_LT(host.Passes() - before, 40u);

        // It is still served: a message through the pipe reaches the session.
        Scripted_peer peer{to_engine[1]};
        peer.Write(Frame(SMSG_RESP_CONT, Resp_cont_payload(1, 5)));
        EXPECT_TRUE(Eventually([&] { return session.inq.Count() == 1; }));
        // And it sends through the other pipe.
        ASSERT_EQ(0, session.outq.Add(New_cont_resp(6, 1)));
        Rpc_header header{};
        // With the pipe non-blocking, a read that finds nothing returns -1 and Eventually tries
        // again. A blocking read would hang the test beyond its ten seconds if the frame never
        // came.
        ASSERT_EQ(0, fcntl(from_engine[0], F_SETFL, O_NONBLOCK));
        uint8_t head[Sync_rpc::kHeaderSize];
        ASSERT_TRUE(Eventually([&] { return read(from_engine[0], head, sizeof head) == sizeof head; }));
        ASSERT_TRUE(Sync_rpc::Extract_rpc_header(head, header));
        EXPECT_EQ(static_cast<uint32_t>(SMSG_RESP_CONT), header.type);
        endpoint.Shutdown();
        EXPECT_EQ(0, endpoint.Stop());
        session.Drain_inq();
    }
    // The creator's channel stays open.
    EXPECT_NE(-1, fcntl(to_engine[0], F_GETFD));
    EXPECT_EQ(0, tv_feed_destroy(&feed));
    for (int fd : {to_engine[0], to_engine[1], from_engine[0], from_engine[1]}) close(fd);
}

TEST(EndpointThread, ClosedSessionsAreNotReadAndLostPeersAreTerminated) {
    Endpoint_stand_in_host host;
    Sync_rpc endpoint(&host);
    Link lost, closing, half_closed;
    Endpoint_stand_in_session peer_lost(lost.connection.get());
    Endpoint_stand_in_session check_fails(closing.connection.get());
    Endpoint_stand_in_session local_closed(half_closed.connection.get());
    local_closed.local_closed.store(true);
    // The item stays in the queue throughout: the count is still 1 after several passes, which
    // shows that a session closed on its side is not asked to send.
    ASSERT_EQ(0, local_closed.outq.Add(New_cont_resp(1, 1)));
    // Makes the session's own check report a lost peer while its socket is in order. The two lost
    // sessions thus reach their end by different ways, and the text tells which: the read path or
    // the check.
    check_fails.term_check_result.store(Sync_rpc::ERR_PEER_LOST);
    host.Add(&peer_lost);
    host.Add(&check_fails);
    host.Add(&local_closed);

    ASSERT_EQ(0, endpoint.Start());
    lost.Close_peer();
    // Waits for both sessions, since nothing here fixes which is ended first. It also guarantees
    // the first element of both lists used below.
    ASSERT_TRUE(Eventually([&] { return !peer_lost.Terms().empty() && !check_fails.Terms().empty(); }));
    const std::vector<Term_call> lost_terms = peer_lost.Terms();
    EXPECT_EQ(Sync_rpc::ERR_PEER_LOST, lost_terms[0].code);
    EXPECT_EQ("Error reading from peer (disconnected)", lost_terms[0].text);
    EXPECT_TRUE(lost_terms[0].force);
    const std::vector<Term_call> check_terms = check_fails.Terms();
    EXPECT_EQ(Sync_rpc::ERR_PEER_LOST, check_terms[0].code);
    EXPECT_EQ("Disconnected from peer", check_terms[0].text);
    EXPECT_TRUE(check_terms[0].force);

    // A session closed on its side sends nothing but still hears its peer.
    half_closed.peer.Write(Frame(SMSG_CTRL_MSG, Ctrl_payload(SESSCTRL_TERM_RESP, 0, "")));
    EXPECT_TRUE(Eventually([&] { return local_closed.Ctrls().size() == 1; }));
    EXPECT_EQ(1u, local_closed.outq.Count());
    EXPECT_EQ(0u, half_closed.peer.Pending());

    // Once the peer's side is closed too, its connection is left alone.
    local_closed.peer_closed.store(true);
    // A pass may already have looked at the flag when it was set. Waiting for more than two
    // further passes makes sure that the next message is written only after such a pass is over.
    const uint64_t after = host.Passes() + 2;
    ASSERT_TRUE(Eventually([&] { return host.Passes() > after; }));
    half_closed.peer.Write(Frame(SMSG_CTRL_MSG, Ctrl_payload(SESSCTRL_TERM_REQ, 0, "")));
    // That nothing happens can be shown only by giving the thread the chance: it makes more than
    // three further passes with the message waiting, and the count of control messages stays at 1.
    const uint64_t later = host.Passes() + 3;
    ASSERT_TRUE(Eventually([&] { return host.Passes() > later; }));
    EXPECT_EQ(1u, local_closed.Ctrls().size());
    endpoint.Shutdown();
    EXPECT_EQ(0, endpoint.Stop());
    for (Endpoint_stand_in_session* s : {&peer_lost, &check_fails, &local_closed}) {
        EXPECT_EQ(0, host.References(s));
    }
}

TEST(EndpointThread, AFullInQueueHoldsThatSessionsReadsOnly) {
    Endpoint_stand_in_host host;
    Sync_rpc endpoint(&host);
    Link busy_link, other_link;
    Endpoint_stand_in_session busy(busy_link.connection.get()), other(other_link.connection.get());
    host.Add(&busy);
    host.Add(&other);
    // Four payloads of the most items a payload gives: the third brings the
    // in queue over its cap, the fourth must wait in the connection.
    const size_t per = Sync_rpc::kMaxItemsPerPayload;
    std::thread writer([&] {
        // The first id of each payload is k times the payload's item count, so the four ranges
        // follow one another without overlap. The writing has its own thread because it may block
        // while the endpoint is not reading.
        for (uint64_t k = 0; k < 4; ++k) busy_link.peer.Write(Frame(SMSG_RESP_CONT, Resp_cont_payload(per, k * per)));
    });
    // A test that fails early unblocks the writer before it is joined.
    struct Join_on_exit {
        std::thread& thread;
        int fd;
        ~Join_on_exit() {
            // On the normal path the test has already joined the writer and there is nothing left
            // to do. Otherwise a joinable std::thread would end the process when it is destroyed.
            if (!thread.joinable()) return;
            // Shutting the socket down makes a blocked write return and leaves the descriptor to
            // Link, which closes it later. This object is declared after the links and the thread,
            // so it runs before either is destroyed.
            shutdown(fd, SHUT_RDWR);
            thread.join();
        }
    } join_on_exit{writer, busy_link.peer.fd};
    ASSERT_EQ(0, endpoint.Start());
    ASSERT_TRUE(Eventually([&] { return busy.inq.Count() == 3 * per; }));
    ASSERT_GE(busy.inq.Count(), Sync_rpc::kMaxInQueueItems);

    // Several passes later the fourth payload is still unread, while the
    // other session is served.
    other_link.peer.Write(Frame(SMSG_RESP_CONT, Resp_cont_payload(1, 77)));
    ASSERT_TRUE(Eventually([&] { return other.inq.Count() == 1; }));
    const uint64_t later = host.Passes() + 3;
    ASSERT_TRUE(Eventually([&] { return host.Passes() > later; }));
    // The count reached 3 * per before, and it must still be that after more passes. A missing
    // limit would let the fourth payload in during this time.
    EXPECT_EQ(3 * per, busy.inq.Count());
    int unread = 0;
    // Looks at the endpoint's own end of the socket. Bytes still there mean that the payload is
    // being held back in the stream and was not read and dropped.
    ASSERT_EQ(0, ioctl(busy_link.connection->Feed()->rd.fd, FIONREAD, &unread));
    EXPECT_GT(unread, 0);

    // The Consumer takes the items: reading resumes and the rest arrives.
    EXPECT_EQ(3 * per, busy.Drain_inq());
    ASSERT_TRUE(Eventually([&] { return busy.inq.Count() == per; }));
    writer.join();
    endpoint.Shutdown();
    EXPECT_EQ(0, endpoint.Stop());
    // Holding back a session's reads is not an error: the session must not have been ended for it.
    EXPECT_TRUE(busy.Terms().empty());
    busy.Drain_inq();
    other.Drain_inq();
}

TEST(EndpointThread, AListenerLosesABadConnectionAndKeepsServing) {
    // Both time-outs are far below the ten seconds that Eventually allows, so that waiting on a
    // silent newcomer does not use up that time.
    Scoped_timeouts timeouts(1000, 300);
    Endpoint_stand_in_host host(true);
    Sync_rpc endpoint(&host);
    tv_sock listener{-1};
    // Port "0" lets the system choose a free one, so test runs do not collide. The chosen port is
    // then asked for with getsockname, which gives it in network byte order.
    ASSERT_EQ(TV_OK, tv_sock_listen("127.0.0.1", "0", TV_AF_INET, TV_SOCK_STREAM, &listener));
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ASSERT_EQ(0, getsockname(listener.fd, reinterpret_cast<sockaddr*>(&address), &length));
    const std::string port = std::to_string(ntohs(address.sin_port));
    Sync_rpc_test_access::Set_server_socket(endpoint, listener);
    Link link;
    Endpoint_stand_in_session running(link.connection.get());
    host.Add(&running);

    LogCapture log;
    ASSERT_EQ(0, endpoint.Start());
    // A newcomer that sends nonsense and one that says nothing at all.
    tv_sock junk{-1}, silent{-1};
    // The system completes a connection to a listening socket before accept is called, so both
    // connects succeed whatever the endpoint's thread is doing.
    ASSERT_EQ(TV_OK, tv_sock_connect("127.0.0.1", port.c_str(), TV_AF_INET, TV_SOCK_STREAM, &junk));
    ASSERT_EQ(TV_OK, tv_sock_connect("127.0.0.1", port.c_str(), TV_AF_INET, TV_SOCK_STREAM, &silent));
    size_t n = 0;
    EXPECT_EQ(0, tv_buf_write(&junk, "\x01\x02\x03\x04", 4, &n));

    // The running session goes on both ways.
    link.peer.Write(Frame(SMSG_RESP_CONT, Resp_cont_payload(1, 3)));
    ASSERT_EQ(0, running.outq.Add(New_cont_resp(4, 1)));
    EXPECT_TRUE(Eventually([&] { return running.inq.Count() == 1; }));
    Rpc_header header{};
    Bytes payload;
    EXPECT_TRUE(link.peer.Read_frame(header, payload));
    EXPECT_TRUE(running.Terms().empty());

    // Shutdown closes the listening socket on the next pass; the session is
    // still served afterwards.
    endpoint.Shutdown();
    ASSERT_TRUE(Eventually([&] { return Sync_rpc_test_access::Server_socket(endpoint) < 0; }));
    tv_sock late{-1};
    EXPECT_NE(TV_OK, tv_sock_connect("127.0.0.1", port.c_str(), TV_AF_INET, TV_SOCK_STREAM, &late));
    link.peer.Write(Frame(SMSG_RESP_CONT, Resp_cont_payload(1, 5)));
    // The first message has not been drained, so the second brings the count to 2.
    EXPECT_TRUE(Eventually([&] { return running.inq.Count() == 2; }));
    EXPECT_EQ(0, endpoint.Stop());
    // Each newcomer was given up, whichever step refused it.
    EXPECT_TRUE(log.Has("Failed to set up new connection") || log.Has("Failed to initialize new connection"));
    EXPECT_TRUE(log.Has("[Sync_rpc] Sync_rpc::Shutdown: Shutdown"));
    EXPECT_EQ(0, tv_sock_close(&junk));
    EXPECT_EQ(0, tv_sock_close(&silent));
    EXPECT_EQ(0, tv_sock_close(&late));
    running.Drain_inq();
}

TEST(EndpointThread, SendsOfAnotherThreadNeverMixWithTheThreadsFrames) {
    // The thread sends a running session's large items while a session start
    // on another thread sends control messages and waits for its peer's
    // journal: every frame on both connections must arrive whole.
    Endpoint_stand_in_host host;
    Sync_rpc endpoint(&host);
    Link running_link, starting_link;
    Endpoint_stand_in_session running(running_link.connection.get());
    Endpoint_stand_in_session starting(starting_link.connection.get());
    constexpr int kItems = 300;
    constexpr int kCtrls = 300;
    for (int i = 0; i < kItems; ++i) {
        // Each path carries its own index and 20000 further characters. Bytes from another frame,
        // a lost frame or a changed order would all show in the reader's comparison.
        const Sync_meta meta(FT_FILE, 1, "/" + std::to_string(i) + "/" + std::string(20000, 'm'), "420", Xattrs_ref());
        ASSERT_EQ(0, running.outq.Add(new Meta_req_update_item(EVI_OUTQ, SMSG_REQ_META, static_cast<uint64_t>(i) + 1,
                                                               SMSG_FLAG_CREATE, 1, 0, 1, 0, 5, meta, meta)));
    }
    std::atomic<int> items_ok{0}, ctrls_ok{0};
    std::thread items_reader([&] {
        for (int i = 0; i < kItems; ++i) {
            Rpc_header header{};
            Bytes payload;
            // A failed read ends the reader early, so the join below returns and the count falls
            // short of the expected 300.
            if (!running_link.peer.Read_frame(header, payload)) return;
            std::list<Update_item*> decoded;
            if (Sync_rpc::Extract_req_meta(payload.data(), header, decoded) == 1) {
                auto* meta = static_cast<Meta_req_update_item*>(decoded.front());
                // For i = 7 the path starts with "/7/", three characters, and is 20003 long: one
                // digit plus 20002 for the two slashes and the filling.
                if (meta->cm.path.compare(0, std::to_string(i).size() + 2, "/" + std::to_string(i) + "/") == 0 &&
                    meta->cm.path.size() == std::to_string(i).size() + 20002)
                    ++items_ok;
            }
            for (Update_item* item : decoded) delete item;
        }
    });
    std::thread ctrls_reader([&] {
        for (int i = 0; i < kCtrls; ++i) {
            Rpc_header header{};
            Bytes payload;
            if (!starting_link.peer.Read_frame(header, payload)) return;
            uint32_t code = 0, value = 0;
            std::string text;
            // Three fields are found when code, value and text are all sent. The value is one more
            // than the number in the text, so message 0 must bring value 1 with "ctrl 0".
            if (header.type == SMSG_CTRL_MSG &&
                Sync_rpc::Extract_ctrl_msg(payload.data(), header, code, value, text) == 3 &&
                value == static_cast<uint32_t>(i) + 1 && text == "ctrl " + std::to_string(i))
                ++ctrls_ok;
        }
    });
    // Only the running session is given to the host. The starting one stays unknown to the thread,
    // so its journal is left for Read_client_journal on the test's thread.
    host.Add(&running);
    ASSERT_EQ(0, endpoint.Start());
    for (int i = 0; i < kCtrls; ++i)
        ASSERT_EQ(0, endpoint.Send_ctrl_msg(starting_link.connection.get(), SESSCTRL_SYNC_DONE,
                                            static_cast<uint32_t>(i) + 1, "ctrl " + std::to_string(i)));
    Snap_journal journal;
    Snap_journal_entry entry;
    entry.record_id = 4;
    entry.meta_path = std::string(30000, 'j');
    journal.Add(entry);
    Bytes payload(journal.encoded_size);
    ASSERT_EQ(0, journal.Encode(payload.data(), journal.encoded_size, nullptr));
    starting_link.peer.Write(Frame(SMSG_JOURNAL, payload));
    EXPECT_TRUE(endpoint.Read_client_journal(&starting));
    // Both readers are joined before Shutdown, so a short count cannot come from a thread that was
    // stopped with items still queued.
    items_reader.join();
    ctrls_reader.join();
    endpoint.Shutdown();
    EXPECT_EQ(0, endpoint.Stop());
    EXPECT_EQ(kItems, items_ok.load());
    EXPECT_EQ(kCtrls, ctrls_ok.load());
    EXPECT_EQ(1u, starting.Drain_inq());
    EXPECT_TRUE(running.Terms().empty());
}

// Puts the descriptor limit back however the test ends.
class Scoped_descriptor_limit {
public:
    // Only the soft limit is lowered. The hard limit stays as it was, so a process without special
    // rights may raise the soft one again in the destructor.
    explicit Scoped_descriptor_limit(rlim_t soft) {
        getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = soft;
        ok = setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~Scoped_descriptor_limit() { setrlimit(RLIMIT_NOFILE, &saved_); }
    bool ok = false;

private:
    rlimit saved_{};
};

TEST(EndpointThread, AnAcceptThatFailsNeitherSpinsNorStopsTheThread) {
    Scoped_timeouts timeouts(1000, 300);
    Endpoint_stand_in_host host(true);
    Sync_rpc endpoint(&host);
    tv_sock listener{-1};
    ASSERT_EQ(TV_OK, tv_sock_listen("127.0.0.1", "0", TV_AF_INET, TV_SOCK_STREAM, &listener));
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ASSERT_EQ(0, getsockname(listener.fd, reinterpret_cast<sockaddr*>(&address), &length));
    Sync_rpc_test_access::Set_server_socket(endpoint, listener);
    Link link;
    Endpoint_stand_in_session running(link.connection.get());
    host.Add(&running);
    // The newcomer's socket exists before the limit is lowered; connecting it
    // takes no further descriptor.
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(client, 0);
    // A new descriptor gets the lowest free number, so opening and closing one finds it. The limit
    // is one above the highest number allowed: with 0 to 11 in use the probe gives 12, and a limit
    // of 12 leaves no number for accept to return.
    const int lowest_free = open("/dev/null", O_RDONLY);
    ASSERT_GE(lowest_free, 0);
    close(lowest_free);
    LogCapture log;
    ASSERT_EQ(0, endpoint.Start());
    // A sanitizer build checks the dynamic type of the object of each member
    // call, and its first check of a type needs two descriptors: the thread's
    // passes, a message's way to the in queue and a written log line are run
    // once before the limit.
    link.peer.Write(Frame(SMSG_RESP_CONT, Resp_cont_payload(1, 11)));
    ASSERT_TRUE(Eventually([&] { return running.inq.Count() == 1 && host.Passes() > 2; }));
    ASSERT_EQ(1u, running.Drain_inq());
    Sync_logger before_limit("EndpointThread");
    SYNC_LOG(&before_limit, SYNC_LOG_NORMAL) << "Lowering the descriptor limit";
    {
        Scoped_descriptor_limit limit(static_cast<rlim_t>(lowest_free));
        ASSERT_TRUE(limit.ok);
        // The connection completes in the listener's queue without an accept and stays there. The
        // listening socket thus remains readable, and a thread that simply tried again would never
        // wait.
        ASSERT_EQ(0, connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address));
        // Every accept fails now; the thread waits between tries instead of
        // spinning, and the running session is served.
        ASSERT_TRUE(Eventually([&] { return host.Passes() > 2; }));
        const uint64_t before = host.Passes();
        link.peer.Write(Frame(SMSG_RESP_CONT, Resp_cont_payload(1, 12)));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_LT(host.Passes() - before, 40u);
        EXPECT_TRUE(Eventually([&] { return running.inq.Count() == 1; }));
    }
    // With descriptors again, the waiting connection is taken and given up.
    const uint64_t later = host.Passes() + 3;
    ASSERT_TRUE(Eventually([&] { return host.Passes() > later; }));
    endpoint.Shutdown();
    EXPECT_EQ(0, endpoint.Stop());
    // The text after the comma is the system's message for a process that has used up its
    // descriptors.
    EXPECT_TRUE(log.Has("Failed to accept(), Too many open files")) << log.Text();
    EXPECT_TRUE(log.Has("Failed to set up new connection") || log.Has("Failed to initialize new connection"));
    EXPECT_TRUE(running.Terms().empty());
    close(client);
    running.Drain_inq();
}

TEST(EndpointErrors, SetErrorAppendsToTheTextTheSetUpReports) {
    Endpoint_stand_in_host host;
    Sync_rpc endpoint(&host);
    Sync_session_params params;
    params.error_text = "Earlier. ";
    LogCapture log;
    // Set_error returns the code it is given, while a refused authorization has a fixed code. Both
    // add to the text without a separator, which is why the expected string runs the two messages
    // together; "Earlier. " brings its own space.
    EXPECT_EQ(45100, endpoint.Set_error(params, 45100, "Directory missing"));
    EXPECT_EQ(Sync_rpc::ERR_MGMT_AUTH_REFUSED, endpoint.Refuse_management_authorization(params, "bad token type"));
    EXPECT_EQ("Earlier. Directory missingManagement authorization refused: bad token type", params.error_text);
    EXPECT_TRUE(log.Has("[Sync_rpc] Management authorization refused: bad token type"));
    endpoint.Shutdown();
}

TEST(EndpointLife, DestroyedWithoutShutdownSaysSoAndStopsItsThread) {
    LogCapture log;
    Endpoint_stand_in_host host;
    {
        Sync_rpc endpoint(&host);
        ASSERT_EQ(0, endpoint.Start());
        // The start gate is released by the running thread, so the endpoint is destroyed while its
        // thread is really at work. The host and the log are declared outside the block and
        // outlive that thread.
        ASSERT_TRUE(Eventually([&] { return host.gate_releases.load() == 1; }));
    }
    EXPECT_TRUE(log.Has("[Sync_rpc] Sync_rpc::~Sync_rpc: RPC was not shut down"));
    EXPECT_TRUE(log.Has("[Sync_rpc] Sync_rpc::Shutdown: Shutdown"));
}

TEST(EndpointThread, EverySessionBeyondSixtyFourIsInTheThreadsWait) {
    // More sessions than a 64-entry descriptor set holds, each with a
    // message waiting before the thread starts: the thread's first wait
    // must see every one of them ready, so none is read only because the
    // wait timed out.
    constexpr int kSessions = 100;
    ScopedSyncDebugLevel level(2);
    LogCapture log(2, 1);
    Endpoint_stand_in_host host;
    Sync_rpc endpoint(&host);
    // Declared before the sessions, so that the sessions are destroyed first and their connection
    // pointers stay valid until then.
    std::vector<std::unique_ptr<Link>> links;
    std::vector<std::unique_ptr<Endpoint_stand_in_session>> sessions;
    for (int i = 0; i < kSessions; ++i) {
        links.emplace_back(new Link);
        ASSERT_TRUE(links.back()->connection);
        sessions.emplace_back(new Endpoint_stand_in_session(links.back()->connection.get()));
        // Each message carries its session's index as the value, so the check at the end would
        // notice a message given to the wrong session.
        links.back()->peer.Write(
            Frame(SMSG_CTRL_MSG, Ctrl_payload(SESSCTRL_SYNC_DONE, static_cast<uint32_t>(i), "session message")));
        host.Add(sessions.back().get());
    }
    ASSERT_EQ(0, endpoint.Start());
    ASSERT_TRUE(Eventually([&] {
        for (auto& session : sessions)
            if (session->Ctrls().size() != 1) return false;
        return true;
    }));
    endpoint.Shutdown();
    // After Stop the thread writes no more log lines, so the counts below are final.
    EXPECT_EQ(0, endpoint.Stop());
    for (int i = 0; i < kSessions; ++i) {
        EXPECT_EQ(static_cast<uint32_t>(i), sessions[static_cast<size_t>(i)]->Ctrls().front().value);
        EXPECT_TRUE(sessions[static_cast<size_t>(i)]->Terms().empty());
    }
    // One line for each of the 100 sessions must say that the wait woke for it. A session left out
    // of the wait would still get its message, but its line would say that the wait timed out.
    EXPECT_EQ(kSessions, log.Count("Got peer message  (woke)")) << log.Text();
    EXPECT_EQ(0, log.Count("Got peer message  (timed out)"));
}
