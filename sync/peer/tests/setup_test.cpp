// The connection set-up: the responder's handshake from the preamble to the
// started session against a scripted initiator on a socket pair, what the
// responder stores from each element and sends back, its refusals in the
// error form, and the initiator's reading of a response.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <filesystem>

#include <functional>
#include <thread>

#include "LogCapture.h"
#include "SyncDebugLevel.h"
#include "setup_fixture.h"
#include "sync_types.h"
#include "tvplatform/tv_filter.h"

using namespace setup_test;
namespace fs = std::filesystem;

namespace {

using Element_list = std::vector<std::pair<uint16_t, std::string>>;

// The length is given because the first byte is zero: built from the literal alone, the string
// would end at once and be empty.
const std::string kPreamble("\x00\xA5\x9E\xBA", 4);
// A text of 36 characters, the same length as the ids the responder makes for itself. The tests
// compare it as plain text.
const char* const kInitiatorId = "0f0e0d0c-0b0a-4908-8706-050403020100";

class SetupTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { tv_uac_initialize(); }
    // The settings are one object for the whole process, so they are reset before and after each
    // test to keep one test's values out of the next. The folder "pair" is made under the docroot
    // because the requests ask for "/pair".
    void SetUp() override {
        Sync_settings::Get().Reset();
        docroot = dir.file("docroot");
        fs::create_directories(docroot + "/pair");
        Configure(Policies("allow", "allow"));
    }
    void TearDown() override { Sync_settings::Get().Reset(); }

    // A configuration with the given user elements and a set-up time-out
    // of one second.
    void Configure(const std::string& elements) {
        // Replaces the host's configuration, so it must run before a responder thread is started:
        // Config() hands out a plain pointer to the object that is freed here. The error text is
        // not looked at, since Load_config reports a failed load as a test failure itself.
        std::string error;
        host.config = Load_config(dir.path(), docroot,
                                  elements + "<mirra_connection_timeout_sec>1</mirra_connection_timeout_sec>", error);
    }

    // The request of an initiator on "/home/me/pair" for the docroot's
    // folder "/pair".
    static std::unique_ptr<Sync_session_params> Initiator(const std::string& direction) {
        // Only the direction varies between the tests. The result is an object of its own, so a
        // test can still change fields, such as the version or the thread list, before it is
        // encoded.
        auto p = std::make_unique<Sync_session_params>();
        p->name = "pair1";
        p->localdir = "/home/me/pair";
        p->remote_path = "/pair";
        p->local_host = "me-host";
        p->direction = direction;
        p->private_dir = "~private-tav/pair1";
        p->local_node_id = "node-1";
        p->local_cluster_id = "cluster-1";
        p->db_present = "0";
        p->localdbdir = "/home/me/db";
        p->remotedbdir = "";
        return p;
    }

    // The responder over its standard-streams feed, on a thread of its own.
    void Start_responder() {
        // The channel is set before the thread starts, because Start_server runs on that thread
        // and takes the feed from the host. A test that calls this has to get to Finish: a
        // std::thread destroyed while still joinable ends the whole process. start_result holds
        // the outcome only after that join.
        host.client_channel = &pair.responder_feed;
        responder = std::thread([this] { start_result = rpc.Start_server(); });
    }
    // Writes bytes as the initiator.
    void Send(const std::string& bytes) {
        // A failed ASSERT returns from Send only, not from the test that called it. The test is
        // then marked as failed but still runs on to Finish, so the thread is joined.
        size_t wrote = 0;
        ASSERT_EQ(TV_OK, tv_feed_write_tmout(&pair.feed, bytes.data(), bytes.size(), &wrote, 5000));
    }
    // Reads one whole message (or until the responder closed).
    bool Receive(uint32_t& type, Element_list& elements) {
        // The stream has no message borders, so the bytes are collected and parsed again from the
        // start after each read. With half a message Parse_message returns false and the loop
        // waits for more, up to five seconds per read. Bytes behind the first message are dropped
        // with the local buffer, which fits a responder that sends one message and then waits for
        // the confirmation.
        std::string data;
        char buf[4096];
        for (;;) {
            size_t offset = 0;
            if (Parse_message(data, offset, type, elements)) return true;
            size_t got = 0;
            if (tv_feed_read_min(&pair.feed, buf, sizeof buf, 1, &got, 5000) != TV_OK || got == 0) return false;
            data.append(buf, got);
        }
    }
    // The join is what makes start_result and the host's lists readable from the test thread. The
    // check allows a second call, which then does nothing.
    void Finish() {
        if (responder.joinable()) responder.join();
    }

    // The whole handshake: preamble, the request elements, the response,
    // then the confirmation that conf_of builds from the response.
    Element_list Handshake(const Element_list& request,
                           const std::function<Element_list(const Element_list&)>& conf_of) {
        // Preamble and request leave in one write, so the responder must take exactly four bytes
        // for the preamble and leave the rest for the request reader. The checks here are EXPECT,
        // so Finish is reached even when one fails. With a null conf_of nothing more is sent, and
        // the responder ends by its refusal or by its one-second time-out.
        Start_responder();
        Send(kPreamble + SetupFrame(SMSG_SETUP_REQ, request));
        uint32_t type = 0;
        Element_list response;
        EXPECT_TRUE(Receive(type, response));
        EXPECT_EQ(type, static_cast<uint32_t>(SMSG_SETUP_RESP));
        if (conf_of) Send(SetupFrame(SMSG_SETUP_CONF, conf_of(response)));
        Finish();
        return response;
    }
    // The confirmation a well-behaved initiator writes.
    static std::function<Element_list(const Element_list&)> Confirm(const std::string& direction,
                                                                    const Element_list& rules = {}) {
        // Direction and rules are captured by value because the function object outlives this
        // call, and the default for rules is a temporary. The rules are added last, each as an
        // element 19 built by the caller.
        return [direction, rules](const Element_list& response) {
            std::string responder_id;
            Find(response, 1, &responder_id);
            // The order matters: the sender's own id is element 1 and the id learned from element
            // 1 of the response goes back as element 2. A confirmation with the two swapped is
            // refused.
            Element_list conf{{1, kInitiatorId}, {2, responder_id}};
            if (!direction.empty()) conf.emplace_back(7, direction);
            conf.insert(conf.end(), rules.begin(), rules.end());
            return conf;
        };
    }

    // Adds a feed on the responder's end, for the runs over the standard-streams channel. This
    // destructor runs before that of Socket_pair, so the responder's feed and socket go first. A
    // test that gives the socket to a Connection sets responder.fd to -1, which keeps it from
    // being closed twice.
    struct Pair_with_feed : Socket_pair {
        Pair_with_feed() { EXPECT_EQ(0, tv_feed_init_socket(&responder_feed, responder, responder)); }
        ~Pair_with_feed() {
            EXPECT_EQ(0, tv_feed_destroy(&responder_feed));
            if (responder.fd >= 0) close(responder.fd);
        }
        tv_feed responder_feed{};
    };

    TempDir dir{"sync_setup"};
    std::string docroot;
    // Declared before the host: the host's sessions hold connections on it.
    Pair_with_feed pair;
    Setup_test_host host;
    // Keeps a pointer to the host, so it is declared after the host and destroyed before it.
    Sync_rpc rpc{&host};
    std::thread responder;
    // Starts as neither 0 nor a set-up error, so a responder that never ran cannot pass for a
    // successful one.
    int32_t start_result = -1;
};

}  // namespace

TEST_F(SetupTest, AcceptedHandshakeStoresTheRequestInTheResponderView) {
    ScopedSyncDebugLevel level(1);
    LogCapture log(3, 1);
    auto initiator = Initiator("push");
    initiator->keepdirremote = "";
    initiator->version = "3.9.1";
    initiator->transfer_threads = {"2:1M", "4"};
    const Element_list response = Handshake(Request_elements(*initiator, kInitiatorId), Confirm("push"));
    EXPECT_EQ(start_result, 0) << log.Text();
    ASSERT_EQ(host.sessions.size(), 1u) << log.Text();
    const Test_session& s = *host.sessions[0];
    const Sync_session_params& p = *s.params;
    // Tags 3 and 4 cross over, tags 163/164 land in the peer's ids, tags
    // 33/34 cross over too.
    EXPECT_EQ(p.remote_path, "/home/me/pair");
    // The path of the request is kept twice: localdir_given holds it as sent, "/pair", while
    // localdir has the docroot put in front and is the real folder on disk.
    EXPECT_EQ(p.localdir, docroot + "/pair");
    EXPECT_EQ(p.localdir_given, "/pair");
    EXPECT_EQ(p.peer_node_id, "node-1");
    EXPECT_EQ(p.peer_cluster_id, "cluster-1");
    EXPECT_EQ(p.remotedbdir, "/home/me/db");
    EXPECT_EQ(p.transfer_threads, (std::vector<std::string>{"2:1M", "4"}));
    // The version in the request goes to peer_version and must not replace the responder's own
    // version, which the response carries in element 46. Two different numbers are used so that a
    // mix-up would show.
    EXPECT_EQ(p.peer_version, "3.9.1");
    EXPECT_EQ(p.version, "3.8.0.163156");
    EXPECT_EQ(p.peer_private_dir, "~private-tav/pair1");
    EXPECT_EQ(p.private_dir, "~private-tav/pair1");
    EXPECT_EQ(p.error_text, "Setup OK");
    EXPECT_FALSE(p.user.empty());
    EXPECT_EQ(s.peer_id, kInitiatorId);
    EXPECT_EQ(host.listed.size(), 1u);
    EXPECT_TRUE(s.started);
    // The lock is taken during the set-up and belongs to the session afterwards. Its file is there
    // as long as the session holds it; the tests of failed set-ups check that it has gone again.
    ASSERT_NE(s.lock, nullptr);
    EXPECT_TRUE(fs::exists(docroot + "/pair/~private-tav/pair1/snap.db.lck"));
    EXPECT_TRUE(log.Has("Client reports mirra version 3.9.1"));

    // What the initiator received.
    std::string value;
    ASSERT_TRUE(Find(response, 1, &value));
    // The id is new in each run, so it can only be compared with the one the session got and
    // checked for its length of 36.
    EXPECT_EQ(value, s.own_id);
    EXPECT_EQ(value.size(), 36u);
    ASSERT_TRUE(Find(response, 2, &value));
    EXPECT_EQ(value, kInitiatorId);
    ASSERT_TRUE(Find(response, 14, &value));
    EXPECT_EQ(value, "Setup OK");
    ASSERT_TRUE(Find(response, 18, &value));
    // This is the host's manager_port, sent as decimal text. A refusal carries "0" in the same
    // element.
    EXPECT_EQ(value, "4242");
    ASSERT_TRUE(Find(response, 46, &value));
    EXPECT_EQ(value, "3.8.0.163156");
    ASSERT_TRUE(Find(response, 7, &value));
    EXPECT_EQ(value, "pull");
    ASSERT_TRUE(Find(response, 8, &value));
    EXPECT_EQ(value, "~private-tav/pair1");
    ASSERT_TRUE(Find(response, 47, &value));
    // Element 47 is in this response; after a request without it the response has none, as the
    // next but one test shows.
    EXPECT_EQ(value, "1");
}

TEST_F(SetupTest, DirectionFlipsAndDecidesTheScanner) {
    // One run of the handshake. The direction is always written from its sender's view: a request
    // for "push" is answered with "pull", and a confirmed "push" is stored by the responder as
    // "pull".
    struct Case {
        const char* requested;
        const char* answered;   // the response's direction
        const char* confirmed;  // empty: no direction element
        const char* responder;
        bool scanner;
    };
    // The scanner is left out only where the responder ends as "pull". In the last case the
    // confirmation has no direction, and the "pull" already answered does not stay: the responder
    // becomes "bidi" and gets its scanner.
    const Case cases[] = {
        {"push", "pull", "push", "pull", false},
        {"pull", "push", "pull", "push", true},
        {"bidi", "bidi", "bidi", "bidi", true},
        {"push", "pull", "", "bidi", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.requested) + "/" + c.confirmed);
        // Each case starts without the private folder of the one before, so no lock file or other
        // state is carried over.
        fs::remove_all(docroot + "/pair/~private-tav");
        Pair_with_feed fresh;
        Setup_test_host local_host;
        // Only one configuration was loaded for the test. It is lent to the local host and moved
        // back at the end of the case, where the next case expects it in the fixture's host.
        local_host.config = std::move(host.config);
        local_host.client_channel = &fresh.responder_feed;
        {
            // The block ends the life of local_rpc, which points to the local host, before the
            // configuration is taken out of that host.
            Sync_rpc local_rpc(&local_host);
            std::thread t([&] { start_result = local_rpc.Start_server(); });
            size_t wrote = 0;
            const std::string request =
                kPreamble + SetupFrame(SMSG_SETUP_REQ, Request_elements(*Initiator(c.requested), kInitiatorId));
            ASSERT_EQ(TV_OK, tv_feed_write_tmout(&fresh.feed, request.data(), request.size(), &wrote, 5000));
            std::string data;
            uint32_t type = 0;
            Element_list response;
            char buf[4096];
            size_t offset = 0;
            while (!Parse_message(data, offset, type, response)) {
                size_t got = 0;
                ASSERT_EQ(TV_OK, tv_feed_read_min(&fresh.feed, buf, sizeof buf, 1, &got, 5000));
                ASSERT_GT(got, 0u);
                data.append(buf, got);
            }
            std::string value;
            ASSERT_TRUE(Find(response, 7, &value));
            EXPECT_EQ(value, c.answered);
            const std::string conf = SetupFrame(SMSG_SETUP_CONF, Confirm(c.confirmed)(response));
            ASSERT_EQ(TV_OK, tv_feed_write_tmout(&fresh.feed, conf.data(), conf.size(), &wrote, 5000));
            t.join();
            EXPECT_EQ(start_result, 0);
            ASSERT_EQ(local_host.sessions.size(), 1u);
            EXPECT_EQ(local_host.sessions[0]->params->direction, c.responder);
            EXPECT_EQ(local_host.sessions[0]->with_scanner, c.scanner);
            // The host's destructor deletes whatever is still in this list, so the list is emptied
            // right after its sessions were freed here; otherwise each would be deleted twice.
            for (Test_session* s : local_host.sessions) delete s;
            local_host.sessions.clear();
        }
        host.config = std::move(local_host.config);
    }
}

TEST_F(SetupTest, MissingVersionAndRootAttrsElementsStayEmpty) {
    ScopedSyncDebugLevel level(1);
    LogCapture log(3, 1);
    auto initiator = Initiator("pull");
    // Builds the request of an initiator that sends neither its version nor the root attributes
    // setting. Everything else stays as in a normal request, so the differences below come from
    // these two elements alone.
    const Element_list request = Without(Without(Request_elements(*initiator, kInitiatorId), 46), 47);
    const Element_list response = Handshake(request, Confirm("pull"));
    ASSERT_EQ(host.sessions.size(), 1u) << log.Text();
    const Sync_session_params& p = *host.sessions[0]->params;
    EXPECT_EQ(p.peer_version, "");
    EXPECT_EQ(p.version, "3.8.0.163156");
    EXPECT_EQ(p.preserve_root_attrs, "");
    std::string value;
    ASSERT_TRUE(Find(response, 46, &value));
    EXPECT_EQ(value, "3.8.0.163156");
    EXPECT_FALSE(Find(response, 47, nullptr));
    EXPECT_FALSE(log.Has("Client reports mirra version"));
    EXPECT_TRUE(log.Has("Client does not support preserve-root-attrs"));
}

TEST_F(SetupTest, FilterRulesFromRequestAndConfirmation) {
    // A rule travels with its closing zero byte, which counts in the length: seven characters and
    // the zero make 8. The length is written out because a conversion from the literal would stop
    // before the zero.
    const std::string with_zero("- *.tmp\0", 8);
    // The rules each message carries and what should come of them: whether a ".tmp" and a ".log"
    // file are excluded, and whether the session has a filter list at all.
    struct Case {
        const char* name;
        Element_list request_rules;
        Element_list conf_rules;
        bool tmp_excluded;
        bool log_excluded;
        bool list_kept;
    };
    // A rule that is ignored does not make an empty list: the pointer stays null. The last two
    // cases show the order of the sources: the confirmation's rules are used when the request
    // brought none, and dropped when the request already had its own.
    const Case cases[] = {
        {"rule with its zero byte", {{19, with_zero}}, {}, true, false, true},
        {"no zero byte: ignored", {{19, "- *.tmp"}}, {}, false, false, false},
        {"no blank: ignored", {{19, std::string("-*.tmp\0", 7)}}, {}, false, false, false},
        {"confirmation's rules when the request had none", {}, {{19, std::string("- *.log\0", 8)}}, false, true, true},
        {"confirmation's rules ignored after the request's",
         {{19, with_zero}},
         {{19, std::string("- *.log\0", 8)}},
         true,
         false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(docroot + "/pair/~private-tav");
        for (Test_session* s : host.sessions) delete s;
        host.sessions.clear();
        // Holds plain pointers to sessions that were deleted, so it is emptied together with the
        // owning list.
        host.listed.clear();
        Element_list request = Request_elements(*Initiator("pull"), kInitiatorId);
        request.insert(request.end(), c.request_rules.begin(), c.request_rules.end());
        {
            // Lives in an inner block that also frees the sessions at its end, because their
            // connections work on this pair and must go before it does.
            Pair_with_feed fresh;
            host.client_channel = &fresh.responder_feed;
            std::thread t([&] { start_result = rpc.Start_server(); });
            const std::string bytes = kPreamble + SetupFrame(SMSG_SETUP_REQ, request);
            size_t wrote = 0;
            ASSERT_EQ(TV_OK, tv_feed_write_tmout(&fresh.feed, bytes.data(), bytes.size(), &wrote, 5000));
            std::string data;
            uint32_t type = 0;
            Element_list response;
            char buf[4096];
            size_t offset = 0;
            while (!Parse_message(data, offset, type, response)) {
                size_t got = 0;
                ASSERT_EQ(TV_OK, tv_feed_read_min(&fresh.feed, buf, sizeof buf, 1, &got, 5000));
                ASSERT_GT(got, 0u);
                data.append(buf, got);
            }
            const std::string conf = SetupFrame(SMSG_SETUP_CONF, Confirm("pull", c.conf_rules)(response));
            ASSERT_EQ(TV_OK, tv_feed_write_tmout(&fresh.feed, conf.data(), conf.size(), &wrote, 5000));
            t.join();
            ASSERT_EQ(host.sessions.size(), 1u);
            tv_list* list = host.sessions[0]->params->filter_list;
            EXPECT_EQ(list != nullptr, c.list_kept);
            int value = 0;
            // The null check comes first, so a session without a list counts as excluding nothing.
            // TV_EPATHMATCH is the answer for a path that a rule hits: with "- *.tmp" it comes for
            // "/a.tmp" and not for "/a.log".
            const bool tmp_out =
                list && tv_filter_list_match(list, TV_FILTER_QUERY_FILE, "/a.tmp", &value, 0) == TV_EPATHMATCH;
            const bool log_out =
                list && tv_filter_list_match(list, TV_FILTER_QUERY_FILE, "/a.log", &value, 0) == TV_EPATHMATCH;
            EXPECT_EQ(tmp_out, c.tmp_excluded);
            EXPECT_EQ(log_out, c.log_excluded);
            for (Test_session* s : host.sessions) delete s;
            host.sessions.clear();
        }
    }
}

TEST_F(SetupTest, WrongPreambleIsDroppedWithoutAnswer) {
    LogCapture log(3, 0);
    Start_responder();
    // Only the last of the four bytes differs, so a comparison that stopped earlier would let this
    // through. A well-formed request follows, which shows that the preamble alone decides.
    Send(std::string("\x00\xA5\x9E\xBB", 4) + SetupFrame(SMSG_SETUP_REQ, Request_elements(*Initiator("push"), "x")));
    Finish();
    EXPECT_EQ(start_result, SYNC_ERR_SETUP);
    // The error is 0 because the bytes arrived and were merely wrong. A peer that sends nothing
    // gets the same line with a time-out code and text instead.
    EXPECT_TRUE(log.Has("Dropping unknown connection (error=0): ")) << log.Text();
    EXPECT_TRUE(log.Has("Failed setting up connection to client"));
    // Nothing was sent back, and the request behind the preamble was not
    // read: it still waits in the responder's socket.
    char buf[16];
    // The socket does not block, so -1 means that no byte is waiting and the stream is still open.
    // A closed peer would give 0 here, as in the test of the refusal.
    EXPECT_EQ(read(pair.initiator.fd, buf, sizeof buf), -1);
    char pending = 0;
    // MSG_PEEK looks at the byte without taking it and MSG_DONTWAIT returns at once, so a request
    // that had been read after all would fail the check and not hang the test.
    EXPECT_EQ(recv(pair.responder.fd, &pending, 1, MSG_PEEK | MSG_DONTWAIT), 1);
    EXPECT_TRUE(host.sessions.empty());
}

TEST_F(SetupTest, SilentPeerIsDroppedAfterTheTimeOut) {
    LogCapture log(3, 0);
    Start_responder();
    Finish();  // the configured time-out is one second
    EXPECT_EQ(start_result, SYNC_ERR_SETUP);
    EXPECT_TRUE(log.Has("Dropping unknown connection (error=10060): read timed out")) << log.Text();
}

TEST_F(SetupTest, MalformedRequestsEndTheSetUp) {
    // Bytes sent behind a good preamble, and the start of the log line that names the reason. The
    // tail of a line is left out where it holds an error text.
    struct Case {
        const char* name;
        std::string bytes;
        const char* line;
    };
    std::string oversized = SetupFrame(SMSG_SETUP_REQ, {});
    // Writes a new header over that of an empty frame: it announces 70000 bytes while none follow.
    // The refusal must therefore come from the announced length, before any payload is waited for.
    Sync_rpc::Create_rpc_header(Rpc_header{1, SMSG_SETUP_REQ, 70000}, reinterpret_cast<uint8_t*>(oversized.data()));
    const Case cases[] = {
        {"another type", SetupFrame(SMSG_SETUP_CONF, {{1, "x"}}),
         "Unexpected packet type in SETUP_REQ, SMSG_SETUP_CONF"},
        {"short header", std::string("\xab\xad", 2), "Failed to read setup request header: e="},
        {"payload larger than a set-up buffer", oversized, "Failed to read setup request payload: too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair_with_feed fresh;
        host.client_channel = &fresh.responder_feed;
        // A new capture for each case, so a line logged by an earlier case cannot satisfy this
        // one.
        LogCapture log(3, 0);
        std::thread t([&] { start_result = rpc.Start_server(); });
        const std::string bytes = kPreamble + c.bytes;
        size_t wrote = 0;
        ASSERT_EQ(TV_OK, tv_feed_write_tmout(&fresh.feed, bytes.data(), bytes.size(), &wrote, 5000));
        // Ends only the sending direction. The responder then meets the end of the stream right
        // behind the bytes, so the two-byte header is found short at once and not by waiting for
        // the time-out.
        shutdown(fresh.initiator.fd, SHUT_WR);
        t.join();
        EXPECT_EQ(start_result, SYNC_ERR_SETUP);
        EXPECT_TRUE(log.Has(c.line)) << log.Text();
        EXPECT_TRUE(log.Has("Failed to receive setup request from new connection"));
        EXPECT_TRUE(host.sessions.empty());
    }
}

TEST_F(SetupTest, RefusalIsAnsweredInTheErrorForm) {
    // A socket the engine accepted itself: no token, no entry.
    LogCapture log(3, 0);
    Connection* connection = pair.Responder_connection();
    pair.responder.fd = -1;  // the connection owns it
    // The connection is handed over for good; the test neither uses nor deletes it afterwards. The
    // result is turned into 0 for a session and 1 for none, so that a refusal differs from the
    // starting value of -1.
    std::thread t([&] { start_result = rpc.Set_up_connection(connection, 4242) ? 0 : 1; });
    Send(kPreamble + SetupFrame(SMSG_SETUP_REQ, Request_elements(*Initiator("push"), kInitiatorId)));
    uint32_t type = 0;
    Element_list response;
    ASSERT_TRUE(Receive(type, response));
    t.join();
    EXPECT_EQ(start_result, 1);
    std::string value;
    ASSERT_TRUE(Find(response, 1, &value));
    // A refusal uses the normal response message with an empty id and port "0", although 4242 was
    // passed in, because there is no session to confirm. The initiator recognises it by the text
    // of element 14.
    EXPECT_EQ(value, "");
    ASSERT_TRUE(Find(response, 18, &value));
    EXPECT_EQ(value, "0");
    ASSERT_TRUE(Find(response, 14, &value));
    // The form is "Error: ", the message, then the code in parentheses. Get_error takes it apart
    // again on the initiator's side.
    EXPECT_EQ(value, "Error: Management authorization refused: Token required for transfer(45094)");
    EXPECT_EQ(host.failed_setups, 1);
    EXPECT_TRUE(host.sessions.empty());
    EXPECT_TRUE(log.Has("Setup request failed [Management authorization refused: Token required for transfer]"));
    // The responder closed: the initiator reads the end of the stream.
    char buf[8];
    // Here 0 is the end of the stream, so the responder has closed its socket after the answer and
    // does not wait for a confirmation.
    EXPECT_EQ(read(pair.initiator.fd, buf, sizeof buf), 0);
}

TEST_F(SetupTest, TokenPolicyRefusesOverTheStandardStreams) {
    // A push by the initiator is an incoming transfer for the responder, so the "in" policy
    // applies. With "allow" the same request over the same channel is accepted.
    Configure(Policies("token", "allow"));
    const Element_list response = Handshake(Request_elements(*Initiator("push"), kInitiatorId), nullptr);
    std::string value;
    ASSERT_TRUE(Find(response, 14, &value));
    EXPECT_EQ(value, "Error: Management authorization refused: Token required for transfer(45094)");
    EXPECT_EQ(start_result, SYNC_ERR_SETUP);
}

TEST_F(SetupTest, ConfigurationErrorRefusesEveryRequest) {
    // An error found while loading the configuration is kept by the host and sent to the initiator
    // in the usual error form, although the request itself is a good one.
    host.config_error_code = 45093;
    host.config_error_text = "Can't parse configuration file";
    const Element_list response = Handshake(Request_elements(*Initiator("pull"), kInitiatorId), nullptr);
    std::string value;
    ASSERT_TRUE(Find(response, 14, &value));
    EXPECT_EQ(value, "Error: Can't parse configuration file(45093)");
    EXPECT_EQ(host.failed_setups, 1);
}

TEST_F(SetupTest, SwappedIdentifiersInTheConfirmationAreRefused) {
    LogCapture log(3, 0);
    // Puts both ids in the wrong place but leaves them correct in themselves, so a check that
    // merely looked for the two values in any order would accept them.
    const auto swapped = [](const Element_list& response) {
        std::string responder_id;
        Find(response, 1, &responder_id);
        return Element_list{{1, responder_id}, {2, kInitiatorId}, {7, "pull"}};
    };
    Handshake(Request_elements(*Initiator("pull"), kInitiatorId), swapped);
    EXPECT_EQ(start_result, SYNC_ERR_SETUP);
    EXPECT_TRUE(log.Has("Invalid session IDs. expected locl_UUID = ")) << log.Text();
    EXPECT_TRUE(host.sessions.empty());
    // The lock the validation took was given back.
    EXPECT_FALSE(fs::exists(docroot + "/pair/~private-tav/pair1/snap.db.lck"));
}

TEST_F(SetupTest, LateStepsGiveTheSessionUp) {
    // The two steps that can still fail after a complete handshake: the check for a shutdown, and
    // the host adding the session to its list.
    struct Case {
        const char* name;
        bool shut_down;
        int32_t add_result;
        const char* line;
    };
    const Case cases[] = {
        {"shut down meanwhile", true, 0, "Sync_rpc::Set_up_connection: Too late to start a new session"},
        {"not listed", false, 45061, "Failed to add new session to the sessions list"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(docroot + "/pair/~private-tav");
        Pair_with_feed fresh;
        Setup_test_host local_host;
        local_host.config = std::move(host.config);
        local_host.client_channel = &fresh.responder_feed;
        local_host.add_result = c.add_result;
        {
            LogCapture log(3, 0);
            Sync_rpc local_rpc(&local_host);
            // Shut down before the thread starts, so the outcome does not depend on timing. The
            // response still arrives below, and the set-up gives up only at the end.
            if (c.shut_down) local_rpc.Shutdown();
            std::thread t([&] { start_result = local_rpc.Start_server(); });
            const std::string bytes =
                kPreamble + SetupFrame(SMSG_SETUP_REQ, Request_elements(*Initiator("pull"), kInitiatorId));
            size_t wrote = 0;
            ASSERT_EQ(TV_OK, tv_feed_write_tmout(&fresh.feed, bytes.data(), bytes.size(), &wrote, 5000));
            std::string data;
            uint32_t type = 0;
            Element_list response;
            char buf[4096];
            size_t offset = 0;
            while (!Parse_message(data, offset, type, response)) {
                size_t got = 0;
                ASSERT_EQ(TV_OK, tv_feed_read_min(&fresh.feed, buf, sizeof buf, 1, &got, 5000));
                ASSERT_GT(got, 0u);
                data.append(buf, got);
            }
            const std::string conf = SetupFrame(SMSG_SETUP_CONF, Confirm("pull")(response));
            ASSERT_EQ(TV_OK, tv_feed_write_tmout(&fresh.feed, conf.data(), conf.size(), &wrote, 5000));
            t.join();
            EXPECT_EQ(start_result, SYNC_ERR_SETUP);
            EXPECT_TRUE(log.Has(c.line)) << log.Text();
            // A session was made and then given back through Destroy_session. The count is needed
            // because an empty list alone would also be seen if no session had ever been made.
            EXPECT_EQ(local_host.destroyed, 1);
            EXPECT_TRUE(local_host.sessions.empty());
        }
        host.config = std::move(local_host.config);
        // The destroyed session gave its lock back.
        EXPECT_FALSE(fs::exists(docroot + "/pair/~private-tav/pair1/snap.db.lck"));
    }
}

// The initiator's side: what it takes from a response.
class ReadResponseTest : public ::testing::Test {
protected:
    void SetUp() override { Sync_settings::Get().Reset(); }
    void TearDown() override { Sync_settings::Get().Reset(); }

    // Reads a response of these elements into params.
    bool Read(const Element_list& elements, Sync_session_params& params, Sync_session_params& scratch) {
        // No thread is needed: the whole response is written into the socket first and read
        // afterwards. It is small enough for the socket's buffer, and the check on the written
        // length would show if it were not.
        Socket_pair pair;
        const std::string bytes = SetupFrame(SMSG_SETUP_RESP, elements);
        EXPECT_EQ(write(pair.responder.fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        const bool ok = Sync_rpc::Read_setup_resp(&pair.feed, params, echoed, peer_id, peer_direction, scratch);
        // Socket_pair closes only the initiator's end, so the responder's end is closed by hand.
        close(pair.responder.fd);
        return ok;
    }

    // A complete response with a chosen status text. Tests append further elements or take some
    // out; the direction "pull" is that of the responder.
    static Element_list Response(const std::string& status) {
        return {{1, "responder-id"}, {2, kInitiatorId},     {163, "node-9"}, {164, "cluster-9"}, {5, "server-host"},
                {14, status},        {8, "~private-tav/p"}, {7, "pull"},     {18, "33001"},      {46, "3.8.0.1"}};
    }

    // Results of the latest Read. A second call in the same test works on the same strings.
    std::string echoed, peer_id, peer_direction;
};

TEST_F(ReadResponseTest, FieldsGoToParamsAndScratch) {
    // The reader splits the response: status, private folder, port and version of the peer go into
    // params, while the settings the peer reports about itself go into scratch, so they cannot
    // overwrite the initiator's own.
    Sync_session_params params;
    Sync_session_params scratch;
    Element_list elements = Response("Setup OK");
    elements.emplace_back(42, "zlib");
    elements.emplace_back(43, "4");
    elements.emplace_back(45, "/mnt/sig");
    // A tag the reader does not know is skipped and does not make the response fail.
    elements.emplace_back(999, "unknown element");
    ASSERT_TRUE(Read(elements, params, scratch));
    EXPECT_EQ(echoed, kInitiatorId);
    EXPECT_EQ(peer_id, "responder-id");
    // The response says "pull" for the responder, and the reader returns it flipped, which is
    // "push" from the initiator's view.
    EXPECT_EQ(peer_direction, "push");
    EXPECT_EQ(params.error_text, "Setup OK");
    EXPECT_EQ(params.peer_private_dir, "~private-tav/p");
    EXPECT_EQ(params.peer_port, 33001);
    EXPECT_EQ(params.peer_version, "3.8.0.1");
    EXPECT_EQ(scratch.peer_node_id, "node-9");
    EXPECT_EQ(scratch.host, "server-host");
    EXPECT_EQ(scratch.compression, "zlib");
    EXPECT_EQ(scratch.transfer_threads, std::vector<std::string>{"4"});
    EXPECT_EQ(scratch.localmountsignature, "/mnt/sig");
    EXPECT_EQ(scratch.preserve_root_attrs, "");  // none sent
}

TEST_F(ReadResponseTest, ErrorCodeComesFromTheLastParenthesis) {
    Sync_session_params params;
    Sync_session_params scratch;
    // The path has a "(1)" of its own, so a search for the first parenthesis would give the code
    // 1. Read returns true all the same: a refusal is a response that was read well, and Get_error
    // tells it from a success.
    ASSERT_TRUE(Read(Response("Error: Path /a(1) is not a directory(45056)"), params, scratch));
    std::string message;
    int32_t code = 0;
    ASSERT_TRUE(params.Get_error(message, code));
    EXPECT_EQ(code, 45056);
    EXPECT_EQ(message, "Path /a(1) is not a directory");
}

TEST_F(ReadResponseTest, WaitForPeerRootAttrs) {
    struct Case {
        const char* own;
        const char* sent;  // null: no element 47
        const char* wait;
    };
    // Waiting is "1" in just one case: this side has "0" and the peer sent no element 47. An empty
    // own value does not count as "0".
    const Case cases[] = {{"0", nullptr, "1"}, {"0", "1", "0"}, {"1", nullptr, "0"}, {"", nullptr, "0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.own) + "/" + (c.sent ? c.sent : "none"));
        Sync_session_params params;
        Sync_session_params scratch;
        params.preserve_root_attrs = c.own;
        Element_list elements = Response("Setup OK");
        if (c.sent) elements.emplace_back(47, c.sent);
        ASSERT_TRUE(Read(elements, params, scratch));
        EXPECT_EQ(params.wait_peer_root_attrs, c.wait);
        EXPECT_EQ(scratch.preserve_root_attrs, c.sent ? c.sent : "");
    }
}

TEST_F(ReadResponseTest, CloudStorageRules) {
    // local_fs_storage is "0" on a side with cloud storage; element 176 brings the peer's value.
    // The result is what the reader returns after it has applied the rules.
    struct Case {
        const char* name;
        const char* own_storage;
        const char* peer_storage;  // null: no element 176
        const char* overwrite;
        bool result;
        const char* checksum;
    };
    // The checksum is turned off only when this side is plain and the peer is not; with "0" on
    // both sides it stays. In the last case it is already "none" when the conflict with the
    // overwrite method makes the reader return false, so a failed read can leave params changed.
    const Case cases[] = {
        {"both plain", "1", "1", "", true, "sha1"},
        {"no element keeps the default", "1", nullptr, "", true, "sha1"},
        {"peer on cloud storage", "1", "0", "", true, "none"},
        {"this side on cloud storage", "0", "0", "", true, "sha1"},
        {"rules applied and a conflict found", "1", "0", "older", false, "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sync_session_params params;
        Sync_session_params scratch;
        params.local_fs_storage = c.own_storage;
        params.checksum = "sha1";
        params.direction = "bidi";
        params.overwritemethod = c.overwrite;
        Element_list elements = Response("Setup OK");
        if (c.peer_storage) elements.emplace_back(176, c.peer_storage);
        EXPECT_EQ(Read(elements, params, scratch), c.result) << params.error_text;
        EXPECT_EQ(params.checksum, c.checksum);
    }
}

TEST_F(ReadResponseTest, PortMustFitSixteenBits) {
    struct Case {
        const char* text;
        bool ok;
        uint16_t port;
    };
    // 65535 is the largest value that fits. 65536 must not wrap round to 0, nor 70000 to 4464.
    // Since "0" is accepted and a refused text leaves 0 as well, only the returned value tells the
    // two apart.
    const Case cases[] = {{"65535", true, 65535}, {"0", true, 0},    {"65536", false, 0},
                          {"70000", false, 0},    {"12a", false, 0}, {"", false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Sync_session_params params;
        Sync_session_params scratch;
        // Takes out the normal port first, so the text under test is the only element 18 and the
        // 33001 of the normal response cannot end up in peer_port.
        Element_list elements = Without(Response("Setup OK"), 18);
        elements.emplace_back(18, c.text);
        EXPECT_EQ(Read(elements, params, scratch), c.ok);
        EXPECT_EQ(params.peer_port, c.port);
    }
}

TEST_F(ReadResponseTest, RepeatedTagLastWins) {
    Sync_session_params params;
    Sync_session_params scratch;
    Element_list elements = Response("Setup OK");
    // Comes behind the element 8 that Response already holds, so the message has the tag twice.
    elements.emplace_back(8, "~private-tav/second");
    ASSERT_TRUE(Read(elements, params, scratch));
    EXPECT_EQ(params.peer_private_dir, "~private-tav/second");
}

TEST_F(ReadResponseTest, UnreadableResponseIsReportedAsSetUpFailure) {
    Sync_session_params params;
    Socket_pair pair;
    // Cuts the message after 14 bytes. With the socket closed right behind them, the reader meets
    // the end of the stream inside the message and does not have to wait for a time-out.
    const std::string bytes = SetupFrame(SMSG_SETUP_RESP, Response("Setup OK")).substr(0, 14);
    ASSERT_EQ(write(pair.responder.fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(pair.responder.fd);
    Sync_session_params scratch;
    EXPECT_FALSE(Sync_rpc::Read_setup_resp(&pair.feed, params, echoed, peer_id, peer_direction, scratch));
    // The reader writes this text itself, in the same form as a refusal sent by the peer, so a
    // caller can handle both through the error text.
    EXPECT_EQ(params.error_text, "Error: Error reading from peer (disconnected)(45068)");
}

TEST_F(ReadResponseTest, InitiatorWritersRoundTrip) {
    // What Send_setup_req writes, a responder's reader reads back; the same
    // for the confirmation.
    Socket_pair pair;
    Sync_session_params initiator;
    initiator.name = "pair1";
    initiator.localdir = "/home/me/pair";
    initiator.remote_path = "/pair";
    initiator.token = "Bearer abc";
    initiator.remote_scan_interval = "5:00";
    initiator.preserve_acls = "native";
    initiator.remote_preserve_acls = "metafile";
    initiator.filter_rules = {"- *.tmp", "+ keep/**"};
    initiator.localdbdir = "/home/me/db";
    initiator.remotedbdir = "/srv/db";
    // Writer and reader run one after the other on the test thread, with the message waiting in
    // the socket in between. No preamble is involved, since neither of the two handles it.
    ASSERT_TRUE(Sync_rpc::Send_setup_req(&pair.feed, initiator, kInitiatorId));
    tv_feed responder_feed{};
    EXPECT_EQ(0, tv_feed_init_socket(&responder_feed, pair.responder, pair.responder));
    Sync_session_params got;
    std::string id;
    bool had_rules = false;
    ASSERT_TRUE(Sync_rpc::Read_setup_req(&responder_feed, got, id, had_rules));
    EXPECT_EQ(id, kInitiatorId);
    EXPECT_TRUE(had_rules);
    EXPECT_EQ(got.remote_path, "/home/me/pair");
    EXPECT_EQ(got.localdir, "/pair");
    EXPECT_EQ(got.localdbdir, "/srv/db");
    EXPECT_EQ(got.remotedbdir, "/home/me/db");
    EXPECT_EQ(got.token, "Bearer abc");
    EXPECT_EQ(got.remote_scan_interval, "5:00");
    // Settings for the far side change their name on the way: the initiator's remote_preserve_acls
    // becomes the responder's own preserve_acls. The "native" that the initiator keeps for itself
    // must not land there.
    EXPECT_EQ(got.preserve_acls, "metafile");
    ASSERT_NE(got.filter_list, nullptr);
    EXPECT_EQ(got.filter_list->count, 2u);

    initiator.direction = "push";
    ASSERT_TRUE(Sync_rpc::Send_setup_conf(&pair.feed, initiator, kInitiatorId, "responder-id"));
    std::string first, second;
    // Reads into the same params as the request did, and passes on had_rules from that reader, so
    // the confirmation adds to what is stored and does not start afresh.
    ASSERT_TRUE(Sync_rpc::Read_setup_conf(&responder_feed, got, first, second, had_rules));
    EXPECT_EQ(first, kInitiatorId);
    EXPECT_EQ(second, "responder-id");
    EXPECT_EQ(got.direction, "pull");
    EXPECT_EQ(got.filter_list->count, 2u);  // the request's rules stand alone
    EXPECT_EQ(0, tv_feed_destroy(&responder_feed));
    close(pair.responder.fd);
}

TEST(FlipDirection, Table) {
    // Upper and lower case are treated alike and the result is in lower case. Anything other than
    // push or pull, the empty text included, gives "bidi", which is why a confirmation without a
    // direction ends there.
    const std::pair<const char*, const char*> cases[] = {{"push", "pull"}, {"PULL", "push"}, {"Push", "pull"},
                                                         {"bidi", "bidi"}, {"", "bidi"},     {"sideways", "bidi"}};
    for (const auto& c : cases) EXPECT_EQ(Flip_direction(c.first), c.second) << c.first;
}

TEST_F(SetupTest, ListeningSocketOnLoopback) {
    struct Case {
        const char* port;
        int32_t result;
    };
    // With "0" the system picks a free port, so the test cannot collide with one in use. A name
    // that stands for no service makes the start fail.
    const Case cases[] = {{"0", 0}, {"no-such-service", SYNC_ERR_LISTEN}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        Setup_test_host local_host;
        local_host.config = std::move(host.config);
        local_host.instance.serverport = c.port;
        {
            LogCapture log(3, 0);
            Sync_rpc local_rpc(&local_host);
            // The host has no client channel here, so Start_server opens a listening socket. It
            // returns while the socket goes on listening, which is why it can be called on the
            // test thread.
            EXPECT_EQ(local_rpc.Start_server(), c.result);
            if (c.result == 0) {
                const uint16_t port = local_rpc.Listening_port();
                ASSERT_NE(port, 0);
                EXPECT_TRUE(log.Has("Sync_rpc server initialized, listening on " + std::to_string(port)));
                tv_sock client{-1};
                // A real connect shows that the reported port is the one being listened on and not
                // just a number.
                EXPECT_EQ(TV_OK, tv_sock_connect("127.0.0.1", std::to_string(port).c_str(), TV_AF_INET, TV_SOCK_STREAM,
                                                 &client));
                EXPECT_EQ(0, tv_sock_close(&client));
            } else {
                EXPECT_TRUE(log.Has("Failed to start server, ")) << log.Text();
                EXPECT_EQ(local_rpc.Listening_port(), 0);
            }
        }
        host.config = std::move(local_host.config);
    }
}

TEST_F(SetupTest, AcceptedSocketNeedsAToken) {
    // A connection as the endpoint's thread makes it for an accepted socket.
    tv_sock listener{-1};
    // Port "0" lets the system choose; getsockname then tells which port it was.
    ASSERT_EQ(TV_OK, tv_sock_listen("127.0.0.1", "0", TV_AF_INET, TV_SOCK_STREAM, &listener));
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ASSERT_EQ(0, getsockname(listener.fd, reinterpret_cast<sockaddr*>(&bound), &length));
    tv_sock client{-1};
    ASSERT_EQ(TV_OK, tv_sock_connect("127.0.0.1", std::to_string(ntohs(bound.sin_port)).c_str(), TV_AF_INET,
                                     TV_SOCK_STREAM, &client));
    sockaddr_in peer{};
    // accept reads the size of the buffer from this variable and writes the used size back, so it
    // is set again. The connect above has already succeeded, so a connection is waiting and accept
    // does not hold up the test.
    length = sizeof peer;
    tv_sock accepted{accept(listener.fd, reinterpret_cast<sockaddr*>(&peer), &length)};
    ASSERT_GE(accepted.fd, 0);
    tv_sockaddr peer_address{};
    peer_address.family = TV_AF_INET;
    // Port and address are copied in network byte order. The expected remote port below is
    // converted with ntohs, so New_connection has to do that conversion.
    peer_address.port = peer.sin_port;
    peer_address.ipv4 = peer.sin_addr.s_addr;

    LogCapture log(3, 0);
    Connection* connection = rpc.New_connection(accepted, peer_address);
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(connection->Local().host, "127.0.0.1");
    EXPECT_EQ(connection->Local().port, ntohs(bound.sin_port));
    EXPECT_EQ(connection->Remote().host, "127.0.0.1");
    EXPECT_EQ(connection->Remote().port, ntohs(peer.sin_port));
    // The request is refused although the policy says "allow": over a socket that was accepted, a
    // token is asked for, while the same request over the standard streams passes.
    std::thread t([&] { start_result = rpc.Set_up_connection(connection, 4242) ? 0 : 1; });
    tv_feed feed{};
    EXPECT_EQ(0, tv_feed_init_socket(&feed, client, client));
    EXPECT_EQ(0, tv_sock_set_nonblocking(&client));
    const std::string bytes =
        kPreamble + SetupFrame(SMSG_SETUP_REQ, Request_elements(*Initiator("pull"), kInitiatorId));
    size_t wrote = 0;
    ASSERT_EQ(TV_OK, tv_feed_write_tmout(&feed, bytes.data(), bytes.size(), &wrote, 5000));
    std::string data;
    uint32_t type = 0;
    Element_list response;
    char buf[4096];
    size_t offset = 0;
    while (!Parse_message(data, offset, type, response)) {
        size_t got = 0;
        ASSERT_EQ(TV_OK, tv_feed_read_min(&feed, buf, sizeof buf, 1, &got, 5000));
        ASSERT_GT(got, 0u);
        data.append(buf, got);
    }
    t.join();
    EXPECT_EQ(start_result, 1);
    std::string value;
    ASSERT_TRUE(Find(response, 14, &value));
    EXPECT_EQ(value, "Error: Management authorization refused: Token required for transfer(45094)");
    EXPECT_TRUE(log.Has("New connection: [127.0.0.1/")) << log.Text();
    EXPECT_EQ(0, tv_feed_destroy(&feed));
    EXPECT_EQ(0, tv_sock_close(&client));
    EXPECT_EQ(0, tv_sock_close(&listener));
}

TEST_F(SetupTest, StandardStreamsOverTwoPipes) {
    // The engine's feed of its own: requests come in on one pipe, answers go
    // out on another.
    int to_responder[2] = {-1, -1};
    // In each pipe, end 0 is read and end 1 is written. The responder reads from the first and
    // writes to the second, and the initiator's feed has the two opposite ends.
    int to_initiator[2] = {-1, -1};
    ASSERT_EQ(0, pipe(to_responder));
    ASSERT_EQ(0, pipe(to_initiator));
    tv_feed responder_feed{};
    ASSERT_EQ(TV_OK, tv_feed_init_fds(&responder_feed, to_responder[0], to_initiator[1]));
    tv_feed initiator_feed{};
    ASSERT_EQ(TV_OK, tv_feed_init_fds(&initiator_feed, to_initiator[0], to_responder[1]));
    {
        Setup_test_host local_host;
        local_host.config = std::move(host.config);
        local_host.client_channel = &responder_feed;
        Sync_rpc local_rpc(&local_host);
        std::thread t([&] { start_result = local_rpc.Start_server(); });
        auto initiator = Initiator("push");
        size_t wrote = 0;
        // The preamble is written separately because Send_setup_req writes only the request
        // message. From here on the initiator's real writers and readers are used, not frames
        // built by the test.
        ASSERT_EQ(TV_OK, tv_feed_write_tmout(&initiator_feed, kPreamble.data(), kPreamble.size(), &wrote, 5000));
        ASSERT_TRUE(Sync_rpc::Send_setup_req(&initiator_feed, *initiator, kInitiatorId));
        Sync_session_params scratch;
        std::string echoed, responder_id, peer_direction;
        ASSERT_TRUE(
            Sync_rpc::Read_setup_resp(&initiator_feed, *initiator, echoed, responder_id, peer_direction, scratch));
        EXPECT_EQ(initiator->error_text, "Setup OK");
        EXPECT_EQ(echoed, kInitiatorId);
        EXPECT_EQ(peer_direction, "push");
        EXPECT_EQ(initiator->peer_port, 4242);
        // Only the responder's id from the response is needed here; the direction "push" comes
        // from the initiator's own params and arrives at the responder as "pull".
        ASSERT_TRUE(Sync_rpc::Send_setup_conf(&initiator_feed, *initiator, kInitiatorId, responder_id));
        t.join();
        EXPECT_EQ(start_result, 0);
        ASSERT_EQ(local_host.sessions.size(), 1u);
        EXPECT_EQ(local_host.sessions[0]->own_id, responder_id);
        EXPECT_EQ(local_host.sessions[0]->params->direction, "pull");
        EXPECT_FALSE(local_host.sessions[0]->with_scanner);
        // The sessions are freed while the feed they work on still exists; both feeds are
        // destroyed only after this block.
        for (Test_session* s : local_host.sessions) delete s;
        local_host.sessions.clear();
        host.config = std::move(local_host.config);
    }
    EXPECT_EQ(0, tv_feed_destroy(&responder_feed));
    EXPECT_EQ(0, tv_feed_destroy(&initiator_feed));
    // The test opened these four descriptors and closes them itself, after both feeds on them are
    // gone.
    for (int fd : {to_responder[0], to_responder[1], to_initiator[0], to_initiator[1]}) close(fd);
}

TEST_F(SetupTest, InitiatorThatNeverConfirms) {
    LogCapture log(3, 0);
    // The request is accepted and answered, but no confirmation follows. The initiator's end stays
    // open, so the responder gives up through its time-out of one second and gives back the lock
    // it took before answering.
    const Element_list response = Handshake(Request_elements(*Initiator("pull"), kInitiatorId), nullptr);
    std::string value;
    ASSERT_TRUE(Find(response, 14, &value));
    EXPECT_EQ(value, "Setup OK");
    EXPECT_EQ(start_result, SYNC_ERR_SETUP);
    EXPECT_TRUE(log.Has("Failed to read setup confirmation header: e=")) << log.Text();
    // The peer's name is "stdin/stdout", or the SSH client's address when
    // the tests run under SSH.
    EXPECT_TRUE(log.Has("Failed to receive setup confirmation for <" + docroot + "/pair,"));
    EXPECT_TRUE(host.sessions.empty());
    EXPECT_FALSE(fs::exists(docroot + "/pair/~private-tav/pair1/snap.db.lck"));
}

namespace {

// Sets or clears the SSH client variables for one scope and puts the old
// values back (no other thread runs while it changes them).
class Ssh_environment {
public:
    explicit Ssh_environment(const char* connection) {
        for (const char* name : kNames) {
            const char* value = getenv(name);
            // The value is copied, because the text from getenv need not survive the changes
            // below. A null pointer records that the variable was not set, which is different from
            // being set to an empty text.
            saved_.emplace_back(name, value ? std::make_unique<std::string>(value) : nullptr);
            unsetenv(name);
        }
        // All four variables were cleared first, so the outcome depends only on this one, even
        // when the tests themselves run under SSH.
        if (connection) setenv("SSH_CONNECTION", connection, 1);
    }
    // Puts back each variable or removes it if it was not set before. It must run after the
    // responder's thread was joined, since changing the environment while another thread reads it
    // is not allowed.
    ~Ssh_environment() {
        for (const auto& entry : saved_) {
            if (entry.second)
                setenv(entry.first, entry.second->c_str(), 1);
            else
                unsetenv(entry.first);
        }
    }
    Ssh_environment(const Ssh_environment&) = delete;
    Ssh_environment& operator=(const Ssh_environment&) = delete;

private:
    static constexpr const char* kNames[] = {"SSH_CLIENT", "SSH2_CLIENT", "SSH_CONNECTION", "SSH2_CONNECTION"};
    // The names are plain pointers into the static table above, so they stay valid; the old values
    // are owned.
    std::vector<std::pair<const char*, std::unique_ptr<std::string>>> saved_;
};

}  // namespace

TEST_F(SetupTest, PeerAddressFromTheSshEnvironment) {
    struct Case {
        const char* connection;  // null: no variable set
        const char* host;
        const char* line;
    };
    // SSH_CONNECTION lists the client's address and port and then those of the server, so only the
    // first two fields are expected in the log line. Without it the peer gets a fixed name in
    // place of an address.
    const Case cases[] = {
        {"10.9.8.7 5555 10.0.0.1 22", "10.9.8.7", "Client IP 10.9.8.7:5555"},
        {nullptr, "stdin/stdout", "Unable to determine client address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        fs::remove_all(docroot + "/pair/~private-tav");
        for (Test_session* s : host.sessions) delete s;
        host.sessions.clear();
        Pair_with_feed fresh;
        host.client_channel = &fresh.responder_feed;
        {
            // Created before the thread starts and destroyed after its join, so the responder sees
            // one unchanging environment.
            Ssh_environment environment(c.connection);
            ScopedSyncDebugLevel level(1);
            LogCapture log(3, 1);
            std::thread t([&] { start_result = rpc.Start_server(); });
            auto initiator = Initiator("pull");
            size_t wrote = 0;
            ASSERT_EQ(TV_OK, tv_feed_write_tmout(&fresh.feed, kPreamble.data(), kPreamble.size(), &wrote, 5000));
            ASSERT_TRUE(Sync_rpc::Send_setup_req(&fresh.feed, *initiator, kInitiatorId));
            Sync_session_params scratch;
            std::string echoed, responder_id, peer_direction;
            ASSERT_TRUE(
                Sync_rpc::Read_setup_resp(&fresh.feed, *initiator, echoed, responder_id, peer_direction, scratch));
            ASSERT_TRUE(Sync_rpc::Send_setup_conf(&fresh.feed, *initiator, kInitiatorId, responder_id));
            t.join();
            EXPECT_EQ(start_result, 0);
            EXPECT_TRUE(log.Has(c.line)) << log.Text();
        }
        // Checked after the environment was restored: the session keeps the peer's name as its own
        // text in host_ip.
        ASSERT_EQ(host.sessions.size(), 1u);
        EXPECT_EQ(host.sessions[0]->params->host_ip, c.host);
        for (Test_session* s : host.sessions) delete s;
        host.sessions.clear();
    }
}
