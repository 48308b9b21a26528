// The management-port client against real loopback management listeners
// found through port files in a temporary folder: what a listener receives
// when transfer sessions open, move files, change rate and end, the
// identifiers of the two directions, idle ends with an injected clock, ports
// that are missing or cannot be reached, replies handed to the channel's
// strict reader, and the client registered with a real reporter.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "SyncDebugLevel.h"
#include "TempDir.h"
#include "error_handler.h"
#include "mgmt_reader.h"
#include "sync_config.h"
#include "sync_engine.h"
#include "sync_mgmt_client.h"
#include "sync_reporter.h"
#include "tvmgmt/tv_mgmt.h"
#include "tvplatform/tv_sock.h"

namespace {

constexpr int kWaitSeconds = 20;

struct Msg {
    int command = -1;
    std::map<int, std::string> fields;
    std::string Get(int field) const {
        auto it = fields.find(field);
        return it == fields.end() ? std::string() : it->second;
    }
    bool Has(int field) const { return fields.count(field) != 0; }
};

// A management port: a loopback listener and the connections it accepted,
// read message by message with the protocol's reader.
class Listener {
public:
    Listener() : args_(new tv_mgmt_args) {
        if (tv_sock_listen("127.0.0.1", "0", TV_AF_INET, TV_SOCK_STREAM, &listen_) != TV_OK) return;
        sockaddr_in sin{};
        socklen_t len = sizeof sin;
        getsockname(listen_.fd, reinterpret_cast<sockaddr*>(&sin), &len);
        port_ = ntohs(sin.sin_port);
    }
    ~Listener() {
        for (tv_sock& c : connections_) {
            EXPECT_EQ(0, tv_sock_close(&c));
        }
        Close();
    }
    uint16_t Port() const { return port_; }
    void Close() {
        if (listen_.fd >= 0) {
            EXPECT_EQ(0, tv_sock_close(&listen_));
        }
    }

    // The next connection, waited for generously; -1 when none came.
    int Accept() {
        pollfd p{listen_.fd, POLLIN, 0};
        if (poll(&p, 1, kWaitSeconds * 1000) != 1) return -1;
        tv_sock c{::accept(listen_.fd, nullptr, nullptr)};
        if (c.fd < 0) return -1;
        // A client that stops talking fails the read instead of hanging the test.
        timeval tv{kWaitSeconds, 0};
        setsockopt(c.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        connections_.push_back(c);
        return static_cast<int>(connections_.size()) - 1;
    }
    // The next message on a connection; command -1 when none could be read.
    Msg Read(int connection) {
        Msg m;
        if (connection < 0 || tv_mgmt_read_msg(&connections_[connection], args_.get()) != TV_MGMT_READ_OK) return m;
        m.command = args_->command;
        for (int f = 1; f < TV_MGMT_NUM_FIELDS; ++f)
            if (args_->values[f][0]) m.fields[f] = args_->values[f];
        return m;
    }
    // The commands of the next n messages.
    std::vector<int> Commands(int connection, int n, std::vector<Msg>* out = nullptr) {
        std::vector<int> commands;
        for (int i = 0; i < n; ++i) {
            Msg m = Read(connection);
            commands.push_back(m.command);
            if (out) out->push_back(m);
        }
        return commands;
    }
    bool Send_raw(int connection, const std::string& text) {
        return ::send(connections_[connection].fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
    }

private:
    tv_sock listen_{-1};
    uint16_t port_ = 0;
    std::vector<tv_sock> connections_;
    std::unique_ptr<tv_mgmt_args> args_;
};

// The port-file folder of the engine's management ports.
class Port_folder {
public:
    Port_folder() : dir_("mgmtports") {}
    const std::string& Path() const { return dir_.path(); }
    void Add(const std::string& name, const std::string& content) { std::ofstream(dir_.file(name)) << content; }
    void Add_port(const std::string& name, uint16_t port, bool optional = false) {
        Add(name + (optional ? ".optport" : ".port"), std::to_string(port) + "\n");
    }

private:
    TempDir dir_;
};

class Recorded_errors : public Error_handler {
public:
    void Notify_error(int32_t code, const std::string& text) override {
        std::lock_guard<std::mutex> lock(mutex_);
        codes.push_back(code);
        texts.push_back(text);
    }
    std::vector<int32_t> codes;
    std::vector<std::string> texts;

private:
    std::mutex mutex_;
};

// A clock the tests move by hand (monotonic microseconds).
struct Manual_clock {
    uint64_t now_us = 1000 * 1000000ULL;
    Sync_mgmt_clock Fn() {
        return [this] { return now_us; };
    }
    void Seconds(uint64_t s) { now_us += s * 1000000ULL; }
};

// What one file report says about a transfer.
struct Xfer {
    int32_t direction = SYNC_DIRECTION_SENT;
    std::string file = "/local/dir/a.txt";
    uint64_t size = 1000;
    uint64_t written = 400;
    uint64_t start_byte = 0;
    uint64_t continued = 0;
    uint64_t ratecap = 50000000;
    std::string host = "10.1.2.3";
    int32_t error_code = 0;
    std::string error_text;
};

File_report_data* Xfer_report(Sync_session* session, const Xfer& x) {
    auto* s = new Sync_file_xfer_stats{};
    s->file = strdup(x.file.c_str());
    s->path = strdup("/a.txt");
    s->direction = x.direction;
    s->ratecap = x.ratecap;
    s->size = x.size;
    s->written = x.written;
    s->figure1 = x.continued;
    s->figure2 = x.start_byte;
    s->text2 = strdup(x.host.c_str());
    s->error_code = x.error_code;
    if (!x.error_text.empty()) s->error_text = strdup(x.error_text.c_str());
    return new File_report_data(session, "pair", "hash", "name", s);
}

Rate_change_report_data* Rate_report(Sync_session* session, const char* transfer_id, const char* direction,
                                     const char* policy) {
    auto* r = new Rate_change_report_data(session, transfer_id, "name", 7000, 3000, policy);
    free(r->direction);
    r->direction = direction ? strdup(direction) : nullptr;
    return r;
}

// Sessions are only compared by address.
Sync_session* Fake_session(int& object) { return reinterpret_cast<Sync_session*>(&object); }

Sync_mgmt_client_config Base_config(bool responder = false) {
    Sync_mgmt_client_config c;
    c.pair_id = "4c1d-0e";
    c.name = "pairA";
    c.host = "peer.example";
    c.user = "alice";
    c.tags = "{\"k\":\"v\"}";
    c.local_dir = "/local/dir";
    c.remote_dir = "/remote/dir";
    c.own_node_id = "own-node";
    c.own_cluster_id = "own-cluster";
    c.peer_node_id = "peer-node";
    c.peer_cluster_id = "peer-cluster";
    c.transfer.cipher = 1;
    c.transfer.rate_policy = 3;
    c.transfer.target_rate = 100000000;
    c.transfer.min_rate = 1000;
    c.transfer.udp_port = 33001;
    c.responder = responder;
    return c;
}

class MgmtClient : public ::testing::Test {
protected:
    void SetUp() override {
        saved_logging_ = Sync_settings::Get().management_activity_logging;
        Sync_settings::Get().management_activity_logging = true;
        ports.Add_port("monitor", listener.Port());
    }
    void TearDown() override { Sync_settings::Get().management_activity_logging = saved_logging_; }

    std::unique_ptr<Sync_mgmt_client> Make(const Sync_mgmt_client_config& config,
                                           Sync_mgmt_reply_handler replies = Sync_mgmt_reply_handler(),
                                           Sync_reporter* reporter = nullptr) {
        auto client = std::make_unique<Sync_mgmt_client>(Fake_session(session_object), config, std::move(replies),
                                                         &errors, reporter, clock.Fn());
        EXPECT_EQ(client->Start(ports.Path()), 0);
        return client;
    }
    void Report(Sync_mgmt_client& client, int32_t type, Report_data* record) {
        client.On_report(type, record);
        delete record;
    }

    int session_object = 0;
    Sync_session* session = Fake_session(session_object);
    Listener listener;
    Port_folder ports;
    Recorded_errors errors;
    Manual_clock clock;

private:
    bool saved_logging_ = false;
};

TEST(MgmtClientIds, IncrementSessionId) {
    struct Case {
        const char* id;
        int amount;
        const char* expected;
    } cases[] = {
        {"abc-10", 1, "abc-11"},
        {"abc-18", 2, "abc-1a"},  // a digit past "9" becomes a letter, no carry
        {"abc-19", 1, "abc-1a"},
        {"abc-1e", 1, "abc-1f"},
        {"abc-1f", 1, "abc-20"},  // a letter past "f" wraps and carries
        {"abc-1e", 2, "abc-20"},
        {"abc-ff", 1, "abc-00"},  // the carry stops at "-"
        {"0f", 1, "10"},
        {"ff", 2, "01"},  // the carry falls off the start
        {"x-f", 1, "x-0"},
        {"id-", 1, "id-"},  // no hexadecimal digit at the end
        {"", 2, ""},
        {"9", 2, "b"},
        {"A-F", 1, "A-0"},
        {"1E", 1, "1F"},
    };
    for (const Case& c : cases) {
        std::string id = c.id;
        Sync_mgmt_client::Increment_session_id(id, c.amount);
        EXPECT_EQ(id, c.expected) << c.id << " + " << c.amount;
    }
}

// The initiator's first progress report of a push opens the push
// connection: INIT, SESSION, NOTIFICATION and STATS under the pair id; a
// finished file gives STOP; the pull direction opens its own connection
// under the pair id + 1; the end of the client sends DONE on both.
TEST_F(MgmtClient, InitiatorOpensEachDirectionOnFirstReport) {
    auto client = Make(Base_config());
    EXPECT_EQ(client->Cookie(), "tavela:mirra:4c1d-0e:pairA");
    EXPECT_EQ(client->Session_id(Sync_mgmt_client::PUSH), "4c1d-0e");
    EXPECT_EQ(client->Session_id(Sync_mgmt_client::PULL), "4c1d-0f");

    Xfer push;
    push.start_byte = 100;
    push.continued = 100;
    Report(*client, SYNC_EVENT_FILE_TRANSFER_PROGRESS, Xfer_report(session, push));
    const int push_conn = listener.Accept();
    ASSERT_GE(push_conn, 0);
    std::vector<Msg> got;
    EXPECT_EQ(listener.Commands(push_conn, 4, &got),
              (std::vector<int>{TV_MGMT_INIT, TV_MGMT_SESSION, TV_MGMT_NOTIFICATION, TV_MGMT_STATS}));
    for (const Msg& m : got) {
        EXPECT_EQ(m.Get(TV_MGMT_F_SessionId), "4c1d-0e") << m.command;
        EXPECT_EQ(m.Get(TV_MGMT_F_Direction), "Send") << m.command;
    }
    EXPECT_EQ(got[0].Get(TV_MGMT_F_Operation), "Transfer");

    const std::map<int, std::string> session_fields = {
        {TV_MGMT_F_Operation, "Transfer"},
        {TV_MGMT_F_Remote, "No"},
        {TV_MGMT_F_Cookie, "tavela:mirra:4c1d-0e:pairA"},
        {TV_MGMT_F_Tags, "{\"k\":\"v\"}"},
        {TV_MGMT_F_Source, "/local/dir"},
        {TV_MGMT_F_Destination, "/remote/dir"},
        {TV_MGMT_F_Rate, "100000000"},
        {TV_MGMT_F_MinRate, "1000"},
        {TV_MGMT_F_Host, "10.1.2.3"},
        {TV_MGMT_F_User, "alice"},
        {TV_MGMT_F_Encryption, "Yes"},
        {TV_MGMT_F_Cipher, "aes-128"},
        {TV_MGMT_F_Adaptive, "Trickle"},
        {TV_MGMT_F_Priority, "2"},
        {TV_MGMT_F_RateCap, "50000000"},
        {TV_MGMT_F_Port, "33001"},
        {TV_MGMT_F_FileBytes, "0"},
        {TV_MGMT_F_TransferBytes, "0"},
        {TV_MGMT_F_Elapsedusec, "0"},
        {TV_MGMT_F_TransfersAttempted, "0"},
        {TV_MGMT_F_TransfersFailed, "0"},
        {TV_MGMT_F_TransfersPassed, "0"},
        {TV_MGMT_F_ServerNodeId, "peer-node"},
        {TV_MGMT_F_ServerClusterId, "peer-cluster"},
        {TV_MGMT_F_ClientNodeId, "own-node"},
        {TV_MGMT_F_ClientClusterId, "own-cluster"},
        {TV_MGMT_F_SessionId, "4c1d-0e"},
        {TV_MGMT_F_Direction, "Send"},
    };
    EXPECT_EQ(got[1].fields, session_fields);
    EXPECT_EQ(got[2].fields, (std::map<int, std::string>{{TV_MGMT_F_Rate, "100000000"},
                                                         {TV_MGMT_F_MinRate, "1000"},
                                                         {TV_MGMT_F_Adaptive, "Trickle"},
                                                         {TV_MGMT_F_Priority, "2"},
                                                         {TV_MGMT_F_SessionId, "4c1d-0e"},
                                                         {TV_MGMT_F_Direction, "Send"}}));
    const Msg& stats = got[3];
    EXPECT_EQ(stats.Get(TV_MGMT_F_File), "/local/dir/a.txt");
    EXPECT_EQ(stats.Get(TV_MGMT_F_Size), "1000");
    EXPECT_EQ(stats.Get(TV_MGMT_F_Written), "400");
    EXPECT_EQ(stats.Get(TV_MGMT_F_StartByte), "100");
    EXPECT_EQ(stats.Get(TV_MGMT_F_Bytescont), "100");
    EXPECT_EQ(stats.Get(TV_MGMT_F_FileBytes), "400");
    EXPECT_EQ(stats.Get(TV_MGMT_F_TransferBytes), "300");
    EXPECT_FALSE(stats.Has(TV_MGMT_F_Code));

    clock.Seconds(2);
    push.written = 1000;
    Report(*client, SYNC_EVENT_FILE_TRANSFER_FINISHED, Xfer_report(session, push));
    const Msg stop = listener.Read(push_conn);
    EXPECT_EQ(stop.command, TV_MGMT_STOP);
    EXPECT_EQ(stop.Get(TV_MGMT_F_FileBytes), "1000");
    EXPECT_EQ(stop.Get(TV_MGMT_F_TransferBytes), "900");
    EXPECT_EQ(stop.Get(TV_MGMT_F_Elapsedusec), "0");  // the time up to the previous report

    Xfer pull;
    pull.direction = SYNC_DIRECTION_RECEIVED;
    pull.written = 10;
    Report(*client, SYNC_EVENT_FILE_TRANSFER_PROGRESS, Xfer_report(session, pull));
    const int pull_conn = listener.Accept();
    ASSERT_GE(pull_conn, 0);
    got.clear();
    EXPECT_EQ(listener.Commands(pull_conn, 4, &got),
              (std::vector<int>{TV_MGMT_INIT, TV_MGMT_SESSION, TV_MGMT_NOTIFICATION, TV_MGMT_STATS}));
    for (const Msg& m : got) {
        EXPECT_EQ(m.Get(TV_MGMT_F_SessionId), "4c1d-0f") << m.command;
        EXPECT_EQ(m.Get(TV_MGMT_F_Direction), "Receive") << m.command;
    }
    EXPECT_EQ(got[1].Get(TV_MGMT_F_Source), "/remote/dir");
    EXPECT_EQ(got[1].Get(TV_MGMT_F_Destination), "/local/dir");

    client.reset();
    const Msg push_done = listener.Read(push_conn);
    EXPECT_EQ(push_done.command, TV_MGMT_DONE);
    EXPECT_EQ(push_done.fields, (std::map<int, std::string>{{TV_MGMT_F_SessionId, "4c1d-0e"},
                                                            {TV_MGMT_F_FileBytes, "1000"},
                                                            {TV_MGMT_F_TransferBytes, "900"},
                                                            {TV_MGMT_F_Elapsedusec, "2000000"},
                                                            {TV_MGMT_F_TransfersAttempted, "1"},
                                                            {TV_MGMT_F_TransfersPassed, "1"}}));
    const Msg pull_done = listener.Read(pull_conn);
    EXPECT_EQ(pull_done.command, TV_MGMT_DONE);
    EXPECT_EQ(pull_done.Get(TV_MGMT_F_SessionId), "4c1d-0f");
    EXPECT_EQ(pull_done.Get(TV_MGMT_F_FileBytes), "10");
    EXPECT_FALSE(pull_done.Has(TV_MGMT_F_TransfersAttempted));
    EXPECT_TRUE(errors.codes.empty());
}

// The responder's transfer programs are remote ones: no INIT, "Remote" "Yes",
// the server identifiers are its own, and its push direction carries the
// pair id + 1 (the initiator's pull).
TEST_F(MgmtClient, ResponderReportsRemoteSessions) {
    Sync_mgmt_client_config config = Base_config(true);
    config.cookie = "given-cookie";
    config.transfer.cipher = 0;
    config.transfer.rate_policy = 0;
    auto client = Make(config);
    EXPECT_EQ(client->Session_id(Sync_mgmt_client::PUSH), "4c1d-0f");
    EXPECT_EQ(client->Session_id(Sync_mgmt_client::PULL), "4c1d-0e");

    Report(*client, SYNC_EVENT_FILE_TRANSFER_PROGRESS, Xfer_report(session, Xfer()));
    const int conn = listener.Accept();
    std::vector<Msg> got;
    EXPECT_EQ(listener.Commands(conn, 3, &got),
              (std::vector<int>{TV_MGMT_SESSION, TV_MGMT_NOTIFICATION, TV_MGMT_STATS}));
    const Msg& s = got[0];
    EXPECT_EQ(s.Get(TV_MGMT_F_SessionId), "4c1d-0f");
    EXPECT_EQ(s.Get(TV_MGMT_F_Remote), "Yes");
    EXPECT_EQ(s.Get(TV_MGMT_F_Cookie), "given-cookie");
    EXPECT_EQ(s.Get(TV_MGMT_F_Encryption), "No");
    EXPECT_EQ(s.Get(TV_MGMT_F_Cipher), "none");
    EXPECT_EQ(s.Get(TV_MGMT_F_Adaptive), "Fixed");
    EXPECT_EQ(s.Get(TV_MGMT_F_Priority), "1");
    EXPECT_EQ(s.Get(TV_MGMT_F_ServerNodeId), "own-node");
    EXPECT_EQ(s.Get(TV_MGMT_F_ServerClusterId), "own-cluster");
    EXPECT_EQ(s.Get(TV_MGMT_F_ClientNodeId), "peer-node");
    EXPECT_EQ(s.Get(TV_MGMT_F_ClientClusterId), "peer-cluster");
}

// A failed file: FILEERROR with the code and its text, counted as failed in
// the DONE that ends the transfer session; the start event and the other
// session's reports send nothing.
TEST_F(MgmtClient, FailedFileIsFileErrorAndCountsAsFailed) {
    auto client = Make(Base_config());
    int other_object = 0;
    Report(*client, SYNC_EVENT_FILE_TRANSFER_PROGRESS, Xfer_report(Fake_session(other_object), Xfer()));
    Report(*client, SYNC_EVENT_FILE_TRANSFER_START, Xfer_report(session, Xfer()));
    Xfer bad;
    bad.written = 300;
    bad.error_code = 28;
    bad.error_text = "No space left on device";
    Report(*client, SYNC_EVENT_FILE_TRANSFER_FINISHED, Xfer_report(session, bad));
    const int conn = listener.Accept();
    std::vector<Msg> got;
    EXPECT_EQ(listener.Commands(conn, 4, &got),
              (std::vector<int>{TV_MGMT_INIT, TV_MGMT_SESSION, TV_MGMT_NOTIFICATION, TV_MGMT_FILEERROR}));
    EXPECT_EQ(got[3].Get(TV_MGMT_F_Code), "28");
    EXPECT_EQ(got[3].Get(TV_MGMT_F_Description), "No space left on device");
    EXPECT_EQ(got[3].Get(TV_MGMT_F_FileBytes), "300");

    client.reset();
    const Msg done = listener.Read(conn);
    EXPECT_EQ(done.command, TV_MGMT_DONE);
    EXPECT_EQ(done.Get(TV_MGMT_F_TransfersAttempted), "1");
    EXPECT_EQ(done.Get(TV_MGMT_F_TransfersFailed), "1");
    EXPECT_FALSE(done.Has(TV_MGMT_F_TransfersPassed));
}

// A file name with line ends (a received file is named by the peer) stays
// inside its field: it cannot add fields or messages of its own.
TEST_F(MgmtClient, LineEndsInValuesStayInTheirField) {
    auto client = Make(Base_config());
    Xfer x;
    x.file = "/local/dir/a\n\nDREXMGR 2\nType: DONE\r\nCode: 1\n\n";
    x.error_code = 5;
    x.error_text = "line\none";
    Report(*client, SYNC_EVENT_FILE_TRANSFER_FINISHED, Xfer_report(session, x));
    Report(*client, SYNC_EVENT_FILE_TRANSFER_PROGRESS, Xfer_report(session, Xfer()));
    const int conn = listener.Accept();
    std::vector<Msg> got;
    EXPECT_EQ(listener.Commands(conn, 5, &got), (std::vector<int>{TV_MGMT_INIT, TV_MGMT_SESSION, TV_MGMT_NOTIFICATION,
                                                                  TV_MGMT_FILEERROR, TV_MGMT_STATS}));
    EXPECT_EQ(got[3].Get(TV_MGMT_F_File), "/local/dir/a??DREXMGR 2?Type: DONE??Code: 1??");
    EXPECT_EQ(got[3].Get(TV_MGMT_F_Code), "5");
    EXPECT_EQ(got[3].Get(TV_MGMT_F_Description), "line?one");
}

// The rate cap of the first report, as the SESSION message shows it.
TEST_F(MgmtClient, RateCapFitsThirtyTwoBits) {
    struct Case {
        uint64_t ratecap;
        const char* shown;
    } cases[] = {
        {0, "0"},
        {4294967295ULL, "4294967295"},
        {4294967296ULL, "1000000000"},
        {UINT64_MAX, "1000000000"},
    };
    for (const Case& c : cases) {
        auto client = Make(Base_config());
        Xfer x;
        x.ratecap = c.ratecap;
        Report(*client, SYNC_EVENT_FILE_TRANSFER_PROGRESS, Xfer_report(session, x));
        const int conn = listener.Accept();
        listener.Read(conn);  // INIT
        EXPECT_EQ(listener.Read(conn).Get(TV_MGMT_F_RateCap), c.shown) << c.ratecap;
    }
}

// Rate changes of the transfer channel become NOTIFICATION messages on the
// connection of their direction, under the report's transfer-session text.
TEST_F(MgmtClient, RateChangePolicies) {
    auto client = Make(Base_config());
    Report(*client, SYNC_EVENT_FILE_TRANSFER_PROGRESS, Xfer_report(session, Xfer()));
    const int conn = listener.Accept();
    EXPECT_EQ(listener.Commands(conn, 4).back(), TV_MGMT_STATS);

    struct Case {
        const char* policy;
        const char* adaptive;
        const char* priority;
    } cases[] = {
        {"low", "Trickle", "2"},   {"LOW", "Trickle", "2"},   {"Fixed", "Fixed", "1"}, {"fixed", "Fixed", "1"},
        {"High", "Adaptive", "1"}, {"Fair", "Adaptive", "2"}, {"", "Adaptive", "2"},   {nullptr, "Adaptive", "2"},
    };
    for (const Case& c : cases) {
        Report(*client, SYNC_EVENT_SESSION_RATE_CHANGE, Rate_report(session, "xfer-7", "Send", c.policy));
        const Msg m = listener.Read(conn);
        EXPECT_EQ(m.command, TV_MGMT_NOTIFICATION);
        EXPECT_EQ(m.fields, (std::map<int, std::string>{{TV_MGMT_F_Rate, "7000"},
                                                        {TV_MGMT_F_MinRate, "3000"},
                                                        {TV_MGMT_F_Adaptive, c.adaptive},
                                                        {TV_MGMT_F_Priority, c.priority},
                                                        {TV_MGMT_F_SessionId, "xfer-7"},
                                                        {TV_MGMT_F_Direction, "Send"}}))
            << (c.policy ? c.policy : "(none)");
    }

    // "Receive" goes to the pull connection, which nothing opened yet: it
    // reaches no port. Another session's change is not this client's.
    int other_object = 0;
    Report(*client, SYNC_EVENT_SESSION_RATE_CHANGE, Rate_report(session, "xfer-8", "Receive", "Low"));
    Report(*client, SYNC_EVENT_SESSION_RATE_CHANGE, Rate_report(Fake_session(other_object), "xfer-9", "Send", "Low"));
    Report(*client, SYNC_EVENT_FILE_TRANSFER_PROGRESS, Xfer_report(session, Xfer()));
    EXPECT_EQ(listener.Read(conn).command, TV_MGMT_STATS);
}

// With the periodic close, a statistics event ends a transfer session idle
// for more than 10 s with DONE; the next file report opens it again under
// the identifier + 2. Exactly 10 s, or no periodic close, keeps it open.
TEST_F(MgmtClient, IdleTransferSessionEndsAtStatisticsEvent) {
    Sync_mgmt_client_config config = Base_config();
    config.periodic_close = true;
    auto client = Make(config);
    Report(*client, SYNC_EVENT_FILE_TRANSFER_PROGRESS, Xfer_report(session, Xfer()));
    const int first = listener.Accept();
    EXPECT_EQ(listener.Commands(first, 4).back(), TV_MGMT_STATS);

    clock.Seconds(3);
    Report(*client, SYNC_EVENT_FILE_TRANSFER_FINISHED, Xfer_report(session, Xfer()));
    EXPECT_EQ(listener.Read(first).command, TV_MGMT_STOP);

    clock.Seconds(10);
    Report(*client, SYNC_EVENT_SESSION_STATS, new Session_report_data(session, "pair", "hash", "name"));
    Report(*client, SYNC_EVENT_FILE_TRANSFER_PROGRESS, Xfer_report(session, Xfer()));
    const Msg stats = listener.Read(first);  // no DONE before it
    EXPECT_EQ(stats.command, TV_MGMT_STATS);
    EXPECT_EQ(stats.Get(TV_MGMT_F_Elapsedusec), "3000000");

    clock.Seconds(11);
    Report(*client, SYNC_EVENT_SESSION_STATS, new Session_report_data(session, "pair", "hash", "name"));
    const Msg done = listener.Read(first);
    EXPECT_EQ(done.command, TV_MGMT_DONE);
    EXPECT_EQ(done.Get(TV_MGMT_F_SessionId), "4c1d-0e");
    EXPECT_EQ(done.Get(TV_MGMT_F_Elapsedusec), "13000000");
    EXPECT_EQ(done.Get(TV_MGMT_F_TransfersAttempted), "1");
    EXPECT_EQ(client->Session_id(Sync_mgmt_client::PUSH), "4c1d-10");
    EXPECT_EQ(listener.Read(first).command, -1);  // the connection was closed

    Report(*client, SYNC_EVENT_FILE_TRANSFER_PROGRESS, Xfer_report(session, Xfer()));
    const int second = listener.Accept();
    std::vector<Msg> got;
    EXPECT_EQ(listener.Commands(second, 4, &got),
              (std::vector<int>{TV_MGMT_INIT, TV_MGMT_SESSION, TV_MGMT_NOTIFICATION, TV_MGMT_STATS}));
    EXPECT_EQ(got[1].Get(TV_MGMT_F_SessionId), "4c1d-10");
    EXPECT_EQ(got[3].Get(TV_MGMT_F_FileBytes), "400");  // counters start afresh
    EXPECT_EQ(got[3].Get(TV_MGMT_F_Elapsedusec), "0");
    EXPECT_NE(client->Session_id(Sync_mgmt_client::PUSH), client->Session_id(Sync_mgmt_client::PULL));

    // Without the periodic close a long idle time changes nothing.
    auto steady = Make(Base_config());
    Report(*steady, SYNC_EVENT_FILE_TRANSFER_PROGRESS, Xfer_report(session, Xfer()));
    const int third = listener.Accept();
    EXPECT_EQ(listener.Commands(third, 4).back(), TV_MGMT_STATS);
    clock.Seconds(3600);
    Report(*steady, SYNC_EVENT_SESSION_STATS, new Session_report_data(session, "pair", "hash", "name"));
    Report(*steady, SYNC_EVENT_FILE_TRANSFER_PROGRESS, Xfer_report(session, Xfer()));
    EXPECT_EQ(listener.Read(third).command, TV_MGMT_STATS);
}

// No port file: the session starts, its reports reach no one and open no
// socket; a port file written later is found when a transfer session opens
// again, and the first connection the listener sees is that one.
TEST_F(MgmtClient, NoPortFilesOpenNothing) {
    Port_folder empty;
    Sync_mgmt_client_config config = Base_config();
    config.periodic_close = true;
    Sync_mgmt_client client(session, config, Sync_mgmt_reply_handler(), &errors, nullptr, clock.Fn());
    ASSERT_EQ(client.Start(empty.Path()), 0);
    Report(client, SYNC_EVENT_FILE_TRANSFER_PROGRESS, Xfer_report(session, Xfer()));
    Report(client, SYNC_EVENT_FILE_TRANSFER_FINISHED, Xfer_report(session, Xfer()));
    Report(client, SYNC_EVENT_SESSION_RATE_CHANGE, Rate_report(session, "x", "Send", "Low"));
    EXPECT_TRUE(errors.codes.empty());

    empty.Add_port("late", listener.Port());
    clock.Seconds(11);
    Report(client, SYNC_EVENT_SESSION_STATS, new Session_report_data(session, "pair", "hash", "name"));
    Report(client, SYNC_EVENT_FILE_TRANSFER_PROGRESS, Xfer_report(session, Xfer()));
    const int conn = listener.Accept();
    EXPECT_EQ(listener.Read(conn).Get(TV_MGMT_F_SessionId), "4c1d-10");

    // A folder that does not exist is no port file either.
    Sync_mgmt_client missing(session, Base_config(), Sync_mgmt_reply_handler(), &errors, nullptr, clock.Fn());
    EXPECT_EQ(missing.Start(empty.Path() + "/none"), 0);
}

// A required port nobody listens on: the session's error handler hears it
// when a transfer session opens, and the report still counts. An optional
// one is skipped while the others get the messages.
TEST_F(MgmtClient, UnreachablePorts) {
    uint16_t dead_port;
    {
        Listener gone;
        dead_port = gone.Port();
    }
    {
        Port_folder folder;
        folder.Add_port("dead", dead_port, true);
        folder.Add_port("live", listener.Port());
        Sync_mgmt_client client(session, Base_config(), Sync_mgmt_reply_handler(), &errors, nullptr, clock.Fn());
        ASSERT_EQ(client.Start(folder.Path()), 0);
        LogCapture log;
        Report(client, SYNC_EVENT_FILE_TRANSFER_PROGRESS, Xfer_report(session, Xfer()));
        EXPECT_TRUE(log.Has("optional management connection to localhost:" + std::to_string(dead_port) + " failed"))
            << log.Text();
        EXPECT_EQ(listener.Commands(listener.Accept(), 4).back(), TV_MGMT_STATS);
        EXPECT_TRUE(errors.codes.empty());
    }
    listener.Read(0);  // DONE

    Port_folder folder;
    folder.Add_port("dead", dead_port);
    Sync_mgmt_client client(session, Base_config(), Sync_mgmt_reply_handler(), &errors, nullptr, clock.Fn());
    ASSERT_EQ(client.Start(folder.Path()), 0);  // the port is only connected when a transfer opens
    LogCapture log;
    Report(client, SYNC_EVENT_FILE_TRANSFER_PROGRESS, Xfer_report(session, Xfer()));
    EXPECT_EQ(errors.codes, (std::vector<int32_t>{SYNC_ERR_MGMT_REQUIRED_PORT}));
    EXPECT_EQ(errors.texts, (std::vector<std::string>{"Connection to mandatory management port failed"}));
    // the transfer session counts as open: the next report tries no new connection
    Report(client, SYNC_EVENT_FILE_TRANSFER_PROGRESS, Xfer_report(session, Xfer()));
    EXPECT_EQ(errors.codes.size(), 1u);
    const std::string port = std::to_string(dead_port);
    EXPECT_TRUE(log.Has("required management connection to localhost:" + port + " failed")) << log.Text();
    EXPECT_TRUE(log.Has("management connection to port localhost:" + port + " failed.")) << log.Text();
}

// Port files that cannot be used fail the start; with management logging off
// nothing is read at all.
TEST_F(MgmtClient, UnusablePortFileFailsStartUnlessLoggingIsOff) {
    Port_folder folder;
    folder.Add("broken.port", "not-a-port\n");
    Sync_mgmt_client client(session, Base_config(), Sync_mgmt_reply_handler(), &errors, nullptr, clock.Fn());
    EXPECT_EQ(client.Start(folder.Path()), SYNC_ERR_MGMT_PORTS);

    Sync_settings::Get().management_activity_logging = false;
    Sync_mgmt_client off(session, Base_config(), Sync_mgmt_reply_handler(), &errors, nullptr, clock.Fn());
    EXPECT_EQ(off.Start(folder.Path()), 0);
    EXPECT_EQ(off.Session_id(Sync_mgmt_client::PULL), "4c1d-0e");  // not even the identifiers move
    off.On_report(SYNC_EVENT_FILE_TRANSFER_PROGRESS, nullptr);
    Sync_mgmt_client quiet(session, Base_config(), Sync_mgmt_reply_handler(), &errors, nullptr, clock.Fn());
    ASSERT_EQ(quiet.Start(ports.Path()), 0);
    Report(quiet, SYNC_EVENT_FILE_TRANSFER_PROGRESS, Xfer_report(session, Xfer()));
    Sync_settings::Get().management_activity_logging = true;
    // The first connection the listener sees is a later client's.
    auto later = Make(Base_config(true));
    Report(*later, SYNC_EVENT_FILE_TRANSFER_PROGRESS, Xfer_report(session, Xfer()));
    EXPECT_EQ(listener.Read(listener.Accept()).Get(TV_MGMT_F_Remote), "Yes");
    EXPECT_TRUE(errors.codes.empty());
}

// Replies that arrive on a connection go to the session's reply handler with
// their direction; here the handler is the transfer channel's strict reader:
// a reply it refuses is 0xB004, a RATE reaches the rate receiver.
TEST_F(MgmtClient, RepliesReachTheChannelsReader) {
    struct Rates : Mgmt_rate_receiver {
        void Change_rate(uint32_t mask, uint64_t rate, uint64_t, int, const char* context) override {
            seen.push_back(std::to_string(mask) + ":" + std::to_string(rate) + ":" + context);
        }
        std::vector<std::string> seen;
    } rates;
    struct Reply {
        std::string text;
        bool push;
        int result;
    };
    std::vector<Reply> replies;
    auto handler = [&](const char* text, size_t length, bool push) {
        auto message = std::make_unique<tv_mgmt_args>();
        int result = Read_mgmt_message(text, text + length, message.get()) != MGMT_READ_OK
                         ? SYNC_ERR_BAD_RATE
                         : Process_mgmt_message(nullptr, message.get(), &rates, push ? "push-job" : "pull-job");
        replies.push_back({std::string(text, length), push, result});
        return result;
    };
    auto client = Make(Base_config(), handler);
    Report(*client, SYNC_EVENT_FILE_TRANSFER_PROGRESS, Xfer_report(session, Xfer()));
    const int push_conn = listener.Accept();
    EXPECT_EQ(listener.Commands(push_conn, 4).back(), TV_MGMT_STATS);
    Xfer pull;
    pull.direction = SYNC_DIRECTION_RECEIVED;
    Report(*client, SYNC_EVENT_FILE_TRANSFER_PROGRESS, Xfer_report(session, pull));
    const int pull_conn = listener.Accept();
    EXPECT_EQ(listener.Commands(pull_conn, 4).back(), TV_MGMT_STATS);
    EXPECT_TRUE(replies.empty());

    const std::string refused = "DREXMGR 4\nType: RATE\nRate: 5\n\n";
    const std::string rate = "DREXMGR 2\nType: RATE\nRate: 2500\n\n";
    ASSERT_TRUE(listener.Send_raw(push_conn, refused));
    ASSERT_TRUE(listener.Send_raw(pull_conn, rate));
    // A reply is read after the next message its connection sends; reports
    // go on until the reply has arrived on the client's side.
    LogCapture log;
    for (int round = 0; round < 1000 && replies.size() < 2; ++round) {
        const size_t before = replies.size();
        const bool push = before == 0;
        Report(*client, SYNC_EVENT_FILE_TRANSFER_PROGRESS, Xfer_report(session, push ? Xfer() : pull));
        EXPECT_EQ(listener.Read(push ? push_conn : pull_conn).command, TV_MGMT_STATS);
        if (replies.size() == before) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(replies.size(), 2u) << log.Text();
    EXPECT_EQ(replies[0].text, refused);
    EXPECT_TRUE(replies[0].push);
    EXPECT_EQ(replies[0].result, SYNC_ERR_BAD_RATE);
    EXPECT_EQ(replies[1].text, rate);
    EXPECT_FALSE(replies[1].push);
    EXPECT_EQ(replies[1].result, 0);
    EXPECT_EQ(rates.seen, (std::vector<std::string>{"8:2500:pull-job"}));
    EXPECT_TRUE(log.Has("management command error, unknown protocol DREXMGR 4")) << log.Text();
    // the client goes on after a refused reply
    Report(*client, SYNC_EVENT_FILE_TRANSFER_PROGRESS, Xfer_report(session, Xfer()));
    EXPECT_EQ(listener.Read(push_conn).command, TV_MGMT_STATS);
}

// Registered with a real reporter, each session's client hears its own
// session's reports on the reporter's thread; ending one client leaves the
// other registered.
TEST_F(MgmtClient, RegisteredWithTheReporter) {
    Sync_reporter reporter(nullptr, 0);
    ASSERT_EQ(reporter.Start(), 0);
    int other_object = 0;
    Sync_session* other = Fake_session(other_object);
    auto first = Make(Base_config(), Sync_mgmt_reply_handler(), &reporter);
    Sync_mgmt_client_config second_config = Base_config();
    second_config.pair_id = "77";
    Sync_mgmt_client second(other, second_config, Sync_mgmt_reply_handler(), &errors, &reporter, clock.Fn());
    ASSERT_EQ(second.Start(ports.Path()), 0);

    reporter.Queue_report(SYNC_EVENT_FILE_TRANSFER_PROGRESS, Xfer_report(session, Xfer()));
    const int first_conn = listener.Accept();
    EXPECT_EQ(listener.Read(first_conn).Get(TV_MGMT_F_SessionId), "4c1d-0e");
    EXPECT_EQ(listener.Commands(first_conn, 3).back(), TV_MGMT_STATS);
    first.reset();
    EXPECT_EQ(listener.Read(first_conn).command, TV_MGMT_DONE);

    reporter.Queue_report(SYNC_EVENT_FILE_TRANSFER_PROGRESS, Xfer_report(other, Xfer()));
    const int second_conn = listener.Accept();
    EXPECT_EQ(listener.Read(second_conn).Get(TV_MGMT_F_SessionId), "77");
    EXPECT_EQ(listener.Commands(second_conn, 3).back(), TV_MGMT_STATS);
    EXPECT_EQ(0, reporter.Stop());
}

}  // namespace
