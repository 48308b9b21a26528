// The session object: its number and the names of its parts, the records it
// fills from the parameters (overwrite code, transfer parameters, attribute
// modes, pair id and hash), the parameter lookup by number, Print_session,
// and the sync-done and termination handshake's states, errors and time-outs.
// Real sessions over temporary folders; the peer end of a socket pair reads
// the control messages the session sends.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "SyncDebugLevel.h"
#include "TempDir.h"
#include "connection.h"
#include "session_test_host.h"
#include "sync_types.h"
#include "tvplatform/tv_err.h"
#include "tvplatform/tv_lockfile.h"
#include "update_items.h"

extern char** environ;

namespace {

constexpr const char* kChildEnv = "SESSION_OBJECT_CHILD";

class SessionObjectTest : public testing::Test {
protected:
    ~SessionObjectTest() override {
        for (Sync_session* s : made_) {
            TV_IGNORE_RESULT(s->Stop(), "tear-down: the session goes either way");
            delete s;
        }
    }

    // A session outside any table; the test's fixture deletes it.
    Sync_session* Make(std::unique_ptr<Sync_session_params> params, int32_t role = SYNC_ROLE_RESPONDER,
                       tv_lockfile* lock = nullptr) {
        made_.push_back(new Sync_session(&host_, nullptr, "own-id", "peer-id", lock, params.release(), role));
        return made_.back();
    }
    std::unique_ptr<Sync_session_params> Params() { return Make_pair_params(dir_.path(), "/b", "h"); }

    TempDir dir_{"sessobj"};
    Test_session_host host_;
    std::vector<Sync_session*> made_;
};

// Runs in a child process of its own (see below): the first session of a
// process is number 0, and its parts are named after it.
TEST(SessionObjectChild, FirstSessionNamesItsParts) {
    if (!std::getenv(kChildEnv)) GTEST_SKIP() << "runs as the child of FirstSessionOfAProcessIsNumberZero";
    TempDir dir("sessobj");
    Test_session_host host;
    ScopedSyncDebugLevel level(3);
    LogCapture log(4, 1);
    tv_log_set_enabled(1);
    auto* s = new Sync_session(&host, nullptr, "own", "peer", nullptr,
                               Make_pair_params(dir.path(), "/r", "h").release(), SYNC_ROLE_RESPONDER);
    EXPECT_EQ(0u, s->Number());
    // One item left in the input queue makes the queue name itself when it
    // goes.
    std::list<Update_item*> items{new Update_item(EVI_INQ, SMSG_JOURNAL, 1, 0, 0, 0, 0, 0)};
    EXPECT_EQ(0, s->Handle_peer_update_items(items));
    TV_IGNORE_RESULT(s->Stop(), "the queue's log line is what is checked");
    delete s;
    for (const char* part :
         {"[Sync_session/0] ", "[Cksmer/0] ", "[Scanner/0] ", "[Sync_algo/0] ", "[OS_file_system/0] ", "[inQ/0] "})
        EXPECT_TRUE(log.Has(part)) << part << "\n" << log.Text();
    EXPECT_TRUE(log.Has("[Sync_session/0] New session being created: pair-id:peer locl-id:own")) << log.Text();
    EXPECT_TRUE(log.Has("[Sync_session/0] Sync_session::~Sync_session: SESSION DESTROYED")) << log.Text();
}

TEST(SessionObject, FirstSessionOfAProcessIsNumberZero) {
    if (std::getenv(kChildEnv)) GTEST_SKIP();
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    env_text.push_back(std::string(kChildEnv) + "=1");
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=SessionObjectChild.FirstSessionNamesItsParts";
    char self[] = "/proc/self/exe";
    char* argv[] = {self, filter.data(), nullptr};
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execve(self, argv, envp.data());
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "the child's test failed";
}

TEST_F(SessionObjectTest, RecordsFilledFromTheParameters) {
    struct Case {
        const char* overwrite;
        const char* ratelimit;
        const char* minrate;
        const char* cipher;
        const char* policy;
        int32_t overwrite_code;
        uint64_t target_rate;
        uint64_t min_rate;
        int32_t cipher_code;
        int32_t policy_code;
    };
    const Tavela::DrexManager::XferParams defaults;
    const Case cases[] = {
        {"", "999", "", "aes128", "Fair", 3, 0, defaults.minRate, 1, 2},  // integer division
        {"older", "100000", "1999", "AES256", "high", 2, 100, 1, 3, 1},
        {"always", "", "", "aes192", "FIXED", 0, defaults.targetRate, defaults.minRate, 2, 0},
        {"never", "1000", "1000", "none", "Low", 1, 1, 1, 0, 3},
        {"Older", "", "", "", "other", 3, defaults.targetRate, defaults.minRate, 0, 2},  // exact words only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.overwrite) + "/" + c.ratelimit + "/" + c.cipher + "/" + c.policy);
        auto p = Params();
        p->overwritemethod = c.overwrite;
        p->ratelimit = c.ratelimit;
        p->minrate = c.minrate;
        p->cipher = c.cipher;
        p->ratepolicy = c.policy;
        Sync_session* s = Make(std::move(p));
        EXPECT_EQ(c.overwrite_code, s->Overwrite_code());
        const Tavela::DrexManager::XferParams& x = s->Xfer_params();
        EXPECT_EQ(c.target_rate, x.targetRate);
        EXPECT_EQ(c.min_rate, x.minRate);
        EXPECT_EQ(c.cipher_code, x.cipher);
        EXPECT_EQ(c.policy_code, x.policy);
    }
}

TEST_F(SessionObjectTest, AttributeModesOfThisPlatform) {
    struct Case {
        const char* acls;
        const char* xattrs;
        int32_t acl_mode, xattr_mode;
        bool xattr_line;
    };
    const Case cases[] = {
        {"native", "native", 1, 0, true},
        {"metafile", "metafile", 2, 2, false},
        {"none", "", 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.acls) + "/" + c.xattrs);
        auto p = Params();
        p->preserve_acls = c.acls;
        p->preserve_xattrs = c.xattrs;
        ScopedSyncDebugLevel level(0);
        LogCapture log(2, 1);
        tv_log_set_enabled(1);
        Sync_session* s = Make(std::move(p));
        EXPECT_EQ(c.acl_mode, s->Acl_mode());
        EXPECT_EQ(c.xattr_mode, s->Xattr_mode());
        EXPECT_EQ(c.xattr_line,
                  log.Has("Sync_session::Sync_session: Preserve-xattrs=native not supported on this platform."));
        EXPECT_FALSE(log.Has("Preserve-acls=native not supported"));
    }
}

TEST_F(SessionObjectTest, PairIdentity) {
    Sync_session* responder = Make(Params(), SYNC_ROLE_RESPONDER);
    Sync_session* initiator = Make(Params(), SYNC_ROLE_INITIATOR);
    EXPECT_EQ("peer-id", responder->Pair_id());
    EXPECT_EQ("own-id", initiator->Pair_id());
    // A short hash is computed from the peer's point of view; a whole one is
    // kept.
    EXPECT_EQ(40u, responder->Pair_hash().size());
    auto p = Params();
    p->pair_hash = std::string(40, 'A');
    EXPECT_EQ(std::string(40, 'A'), Make(std::move(p))->Pair_hash());
}

TEST_F(SessionObjectTest, ParameterLookupByNumber) {
    auto p = Make_pair_params("C:/a", "/b", "h", "pairname");
    p->direction = "pull";
    p->peer_fs_storage = "0";
    Sync_session* s = Make(std::move(p));
    struct Case {
        uint32_t number;
        std::string value;
        bool unknown;
    };
    const Case cases[] = {
        {1, "C:/a", false},
        {2, "/b", false},
        {3, "h", false},
        {8, "pull", false},
        {20, "pairname", false},
        {54, "0", false},
        {19, "", false},
        {13, "", true},
        {14, "", true},
        {37, "", true},
        {64, "", true},
        {0, "", true},
        {65536 + 20, "pairname", false},  // read as a 16-bit number
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        ScopedSyncDebugLevel level(0);
        LogCapture log(2, 1);
        tv_log_set_enabled(1);
        EXPECT_EQ(c.value, s->Get_param(c.number));
        EXPECT_EQ(c.unknown, log.Has("Unknown session param " + std::to_string(c.number & 0xFFFF))) << log.Text();
    }
    // The same texts by name, as the stages ask for them.
    EXPECT_EQ("0", s->Get_param(std::string("remote-cache")));
    EXPECT_EQ("pull", s->Get_param(std::string("direction")));
    EXPECT_EQ("", s->Get_param(std::string("no-such-parameter")));

    auto keyed = Params();
    keyed->privatekeypath = {"/keys/one", "/keys/two"};
    EXPECT_EQ("/keys/one", Make(std::move(keyed))->Get_param(19u));
}

TEST_F(SessionObjectTest, PrintSession) {
    Sync_session* s = Make(Make_pair_params("C:/a", "/b", "h"));
    s->Add_reference();
    EXPECT_EQ("[C:/a|h|/b][ref=1]", s->Session_text());
    s->Release_reference();
    EXPECT_EQ("[C:/a|h|/b][ref=0]", s->Session_text());
}

TEST_F(SessionObjectTest, SecondStopWaitsThenTimesOut) {
    // The clock outlives the test's body: the fixture stops the session last.
    auto now = std::make_shared<int64_t>(1000000);
    Sync_session* s = Make(Params());
    s->Set_clocks([now] { return *now; }, nullptr);
    EXPECT_EQ(0, s->Stop());
    EXPECT_TRUE(s->Is_stopped());
    *now += 9999999;
    EXPECT_EQ(0, s->Stop());
    *now += 1;
    EXPECT_EQ(SESSION_ERR_TIMEOUT, s->Stop());
}

TEST_F(SessionObjectTest, TwoStopsAtOnceRunTheSequenceOnce) {
    for (int round = 0; round < 20; ++round) {
        Sync_session* s = Make(Params());
        s->Mark_local_term(9, "ended", false);
        std::atomic<int> go{0};
        int32_t codes[2] = {-1, -1};
        std::thread a([&] {
            while (go.load() == 0) {
            }
            codes[0] = s->Stop();
        });
        std::thread b([&] {
            while (go.load() == 0) {
            }
            codes[1] = s->Stop();
        });
        go = 1;
        a.join();
        b.join();
        EXPECT_EQ(0, codes[0]);
        EXPECT_EQ(0, codes[1]);
    }
    // One error report per session, not two.
    EXPECT_EQ(20u, host_.Seen(SYNC_EVENT_SESSION_ERROR).size());
}

TEST_F(SessionObjectTest, LocalTerminationStates) {
    Sync_session* s = Make(Params());
    // Without force: NONE to HALFCLOSE_LOCL; a second mark is refused and
    // the first error stays.
    EXPECT_EQ(0, s->Mark_local_term(11, "first", false));
    EXPECT_EQ(STERM_HALFCLOSE_LOCL, s->Term_state());
    EXPECT_EQ(SESSION_ERR_COMPONENT, s->Mark_local_term(12, "second", false));
    EXPECT_EQ(11, s->Error_code());
    EXPECT_EQ("first", s->Error_text());
    EXPECT_TRUE(host_.notified.empty());

    // Force goes to FULLCLOSE in one step and reports through the host.
    Sync_session* forced = Make(Params());
    EXPECT_EQ(0, forced->Mark_local_term(13, "forced", true));
    EXPECT_EQ(STERM_FULLCLOSE, forced->Term_state());
    EXPECT_EQ(13, forced->Error_code());
    ASSERT_EQ(1u, host_.notified.size());
    EXPECT_EQ(forced, host_.notified[0].session);
    EXPECT_EQ(13, host_.notified[0].code);
    EXPECT_TRUE(forced->Is_local_closed());
    EXPECT_TRUE(forced->Is_peer_closed());
}

TEST_F(SessionObjectTest, PeerControlMessages) {
    struct Step {
        uint32_t kind;
        uint32_t code;
        const char* text;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        int32_t term_state, syncd_state, error_code;
        std::string error_text;
        const char* line;  // an error line the steps write, or null
    };
    const Case cases[] = {
        {"termination request with an error",
         {{SESSCTRL_TERM_REQ, 5, "x"}},
         STERM_HALFCLOSE_PEER,
         SSYNC_NONE,
         5,
         "[PEER] x",
         nullptr},
        {"a second request",
         {{SESSCTRL_TERM_REQ, 0, ""}, {SESSCTRL_TERM_REQ, 6, "y"}},
         STERM_HALFCLOSE_PEER,
         SSYNC_NONE,
         0,
         "",
         "Already sent close"},
        {"response without request",
         {{SESSCTRL_TERM_RESP, 0, ""}},
         STERM_NONE,
         SSYNC_NONE,
         0,
         "",
         "Unexpected term state"},
        {"peer done first", {{SESSCTRL_SYNC_DONE, 0, ""}}, STERM_NONE, SSYNC_PEER_HALF, 0, "", nullptr},
        {"peer done twice",
         {{SESSCTRL_SYNC_DONE, 0, ""}, {SESSCTRL_SYNC_DONE, 0, ""}},
         STERM_NONE,
         SSYNC_PEER_HALF,
         0,
         "",
         "Unexpected sync state 3"},
        {"unknown kind", {{77, 1, "z"}}, STERM_NONE, SSYNC_NONE, 0, "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sync_session* s = Make(Params());
        ScopedSyncDebugLevel level(0);
        LogCapture log(2, 1);
        tv_log_set_enabled(1);
        for (const Step& step : c.steps) EXPECT_EQ(0, s->Process_peer_ctrl_msg(step.kind, step.code, step.text));
        EXPECT_EQ(c.term_state, s->Term_state());
        EXPECT_EQ(c.syncd_state, s->Syncd_state());
        EXPECT_EQ(c.error_code, s->Error_code());
        EXPECT_EQ(c.error_text, s->Error_text());
        if (c.line) {
            EXPECT_TRUE(log.Has(c.line)) << log.Text();
        }
    }
}

TEST_F(SessionObjectTest, PeersErrorWinsOverTheDisconnection) {
    Sync_session* s = Make(Params());
    EXPECT_EQ(0, s->Process_peer_ctrl_msg(SESSCTRL_TERM_REQ, 5, "x"));
    // The next pass finds the peer half-closed and agrees.
    Sync_rpc rpc(nullptr);
    EXPECT_EQ(0, s->Send_local_update_item(rpc));
    EXPECT_EQ(STERM_FULLCLOSE, s->Term_state());
    EXPECT_EQ(5, s->Error_code());
    EXPECT_EQ("[PEER] x", s->Error_text());

    // Without an error of the peer the disconnection is recorded.
    Sync_session* plain = Make(Params());
    EXPECT_EQ(0, plain->Process_peer_ctrl_msg(SESSCTRL_TERM_REQ, 0, ""));
    EXPECT_EQ(0, plain->Send_local_update_item(rpc));
    EXPECT_EQ(SESSION_ERR_DISCONNECTED, plain->Error_code());
    EXPECT_EQ("Disconnected from peer", plain->Error_text());
    // An end both sides agreed on is no failure; the peer's error, or a
    // failure here before the peer asked, is.
    EXPECT_EQ(0, plain->Failure_code());
    EXPECT_EQ(5, s->Failure_code());
    Sync_session* failed = Make(Params());
    failed->Notify_error(SESSION_ERR_TIMEOUT, "write timed out");
    EXPECT_EQ(0, failed->Process_peer_ctrl_msg(SESSCTRL_TERM_REQ, 0, ""));
    EXPECT_EQ(0, failed->Send_local_update_item(rpc));
    EXPECT_EQ(SESSION_ERR_TIMEOUT, failed->Failure_code());
    // Disconnected without the peer's request: the peer went.
    Sync_session* gone = Make(Params());
    EXPECT_EQ(0, gone->Mark_local_term(SESSION_ERR_DISCONNECTED, "Send local update failed", false));
    EXPECT_EQ(SESSION_ERR_DISCONNECTED, gone->Failure_code());
}

TEST_F(SessionObjectTest, LostDatabaseLock) {
    const std::string db = dir_.file("snap.db");
    struct Case {
        const char* what;
        bool locked;
        bool taken_over;
        int32_t code;
    };
    const Case cases[] = {
        {"no lock at all", false, false, SESSION_ERR_LOCK_LOST},
        {"lock held", true, false, 0},
        {"lock taken over", true, true, SESSION_ERR_LOCK_LOST},
    };
    Sync_rpc rpc(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tv_lockfile* lock = nullptr;
        if (c.locked) {
            lock = new tv_lockfile();
            ASSERT_EQ(0, tv_lockfile_acquire(lock, db.c_str(), SYNC_DB_LOCK_STALE_SECONDS));
        }
        if (c.taken_over) {
            // Another process's line in the file: the refresh worker notices.
            std::ofstream(db + ".lck", std::ios::trunc) << "1:other-uuid:elsewhere\n";
            for (int i = 0; i < 100 && !tv_lockfile_is_lost(lock); ++i) usleep(50000);
            ASSERT_TRUE(tv_lockfile_is_lost(lock));
        }
        // The session owns the lock and releases it when it goes.
        std::unique_ptr<Sync_session> s(
            new Sync_session(&host_, nullptr, "own", "peer", lock, Params().release(), SYNC_ROLE_RESPONDER));
        TV_IGNORE_RESULT(s->Check_and_send_session_term(rpc), "the error code and term state are what is checked");
        EXPECT_EQ(c.code, s->Error_code());
        if (c.code != 0) {
            EXPECT_EQ("Session has lost database lock", s->Error_text());
            EXPECT_EQ(STERM_HALFCLOSE_LOCL, s->Term_state());
        } else {
            EXPECT_EQ(STERM_NONE, s->Term_state());
        }
        TV_IGNORE_RESULT(s->Stop(), "tear-down: the session goes either way");
        s.reset();
        if (c.taken_over) std::remove((db + ".lck").c_str());
        EXPECT_FALSE(std::ifstream(db + ".lck").good());
    }
}

TEST_F(SessionObjectTest, TransportErrorIsActedOnAndLoggedOnce) {
    Sync_session* s = Make(Params(), SYNC_ROLE_RESPONDER);
    s->Notify_transport_error(7, "link down");
    EXPECT_EQ(-7, host_.last_error_code);
    EXPECT_EQ("link down", host_.last_error_text);
    Sync_rpc rpc(nullptr);
    ScopedSyncDebugLevel level(0);
    LogCapture log(2, 1);
    tv_log_set_enabled(1);
    for (int pass = 0; pass < 3; ++pass)
        TV_IGNORE_RESULT(s->Check_and_send_session_term(rpc), "the log is what is checked");
    EXPECT_EQ(1, log.Count("DrexTransport error=7, link down")) << log.Text();
    EXPECT_EQ(7, s->Error_code());
    EXPECT_EQ("link down", s->Error_text());
}

}  // namespace

namespace {

// One control message as the peer end of the socket pair reads it.
struct Ctrl_seen {
    bool read = false;
    uint32_t kind = 0, code = 0;
    std::string text;
};

// Reads one whole message from fd within a few seconds; nothing when none
// comes.
Ctrl_seen Read_ctrl(int fd) {
    Ctrl_seen seen;
    timeval bound{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    auto read_all = [fd](uint8_t* at, size_t n) {
        while (n > 0) {
            const ssize_t got = recv(fd, at, n, 0);
            if (got <= 0) return false;
            at += got;
            n -= static_cast<size_t>(got);
        }
        return true;
    };
    uint8_t head[Sync_rpc::kHeaderSize];
    Rpc_header header{};
    if (!read_all(head, sizeof head) || !Sync_rpc::Extract_rpc_header(head, header)) return seen;
    std::vector<uint8_t> payload(header.payld);
    if (!read_all(payload.data(), payload.size())) return seen;
    seen.read = header.type == SMSG_CTRL_MSG &&
                Sync_rpc::Extract_ctrl_msg(payload.data(), header, seen.kind, seen.code, seen.text) > 0;
    return seen;
}

// Nothing arrives on fd within ms.
bool Quiet(int fd, int ms) {
    timeval bound{0, ms * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    uint8_t byte;
    return recv(fd, &byte, 1, 0) < 0;
}

// A session with a connection over a socket pair and clocks the test moves.
class HandshakeTest : public testing::Test {
protected:
    HandshakeTest() : rpc_(nullptr) {}
    ~HandshakeTest() override {
        if (session_) TV_IGNORE_RESULT(session_->Stop(), "tear-down: the session goes either way");
        session_.reset();
        rpc_.Shutdown();
    }

    // The session holds its database lock, as after a set-up.
    Sync_session* Start_session(int32_t role) {
        auto* connection = new Connection(&pipe_.feed, Connection_endpoint{"peer", 7200});
        auto* lock = new tv_lockfile();
        EXPECT_EQ(0, tv_lockfile_acquire(lock, dir_.file("snap.db").c_str(), SYNC_DB_LOCK_STALE_SECONDS));
        session_.reset(new Sync_session(&host_, connection, "own", "peer", lock,
                                        Make_pair_params(dir_.path(), "/r", "h").release(), role));
        session_->Set_clocks([this] { return micros_; }, [this] { return seconds_; });
        return session_.get();
    }

    TempDir dir_{"handshake"};
    Test_session_host host_;
    Peer_pipe pipe_;
    Sync_rpc rpc_;
    std::unique_ptr<Sync_session> session_;
    int64_t micros_ = 5000000;
    int64_t seconds_ = 1700000000;
};

TEST_F(HandshakeTest, OrdinaryEndOfTheInitiator) {
    Sync_session* s = Start_session(SYNC_ROLE_INITIATOR);
    EXPECT_EQ(SESSION_ERR_NOT_YET, s->Mark_local_syncd());
    EXPECT_EQ(SSYNC_LOCL_HALF, s->Syncd_state());
    EXPECT_EQ(0, s->Check_and_send_session_term(rpc_));
    EXPECT_EQ(SSYNC_LOCL_HALF_SENT, s->Syncd_state());
    Ctrl_seen done = Read_ctrl(pipe_.peer_fd);
    EXPECT_TRUE(done.read);
    EXPECT_EQ(static_cast<uint32_t>(SESSCTRL_SYNC_DONE), done.kind);

    EXPECT_EQ(0, s->Process_peer_ctrl_msg(SESSCTRL_SYNC_DONE, 0, ""));
    EXPECT_EQ(SSYNC_FULL_SENT, s->Syncd_state());
    EXPECT_EQ(0, s->Mark_local_syncd());
    EXPECT_EQ(0, s->Mark_local_term(0, "", false));
    EXPECT_EQ(STERM_HALFCLOSE_LOCL, s->Term_state());

    EXPECT_EQ(0, s->Check_and_send_session_term(rpc_));
    Ctrl_seen request = Read_ctrl(pipe_.peer_fd);
    EXPECT_TRUE(request.read);
    EXPECT_EQ(static_cast<uint32_t>(SESSCTRL_TERM_REQ), request.kind);
    EXPECT_EQ(0u, request.code);
    EXPECT_EQ("", request.text);

    // The response arrives: both closed, the check stops the session.
    EXPECT_EQ(0, s->Process_peer_ctrl_msg(SESSCTRL_TERM_RESP, 0, ""));
    EXPECT_EQ(STERM_FULLCLOSE, s->Term_state());
    EXPECT_EQ(0, s->Check_and_send_session_term(rpc_));
    EXPECT_TRUE(s->Is_stopped());
    EXPECT_EQ(0, s->Error_code());
    EXPECT_TRUE(host_.Seen(SYNC_EVENT_SESSION_ERROR).empty());
    EXPECT_TRUE(Quiet(pipe_.peer_fd, 50));  // no response of its own
}

TEST_F(HandshakeTest, TerminationResponseTimeOutCountsFromTheRequest) {
    Sync_session* s = Start_session(SYNC_ROLE_INITIATOR);
    EXPECT_EQ(0, s->Mark_local_term(0, "", false));
    EXPECT_EQ(0, s->Check_and_send_session_term(rpc_));
    ASSERT_TRUE(Read_ctrl(pipe_.peer_fd).read);

    micros_ += 10000000;  // exactly 10 s: still waiting
    EXPECT_EQ(0, s->Check_and_send_session_term(rpc_));
    EXPECT_EQ(STERM_HALFCLOSE_LOCL, s->Term_state());
    EXPECT_FALSE(s->Is_stopped());

    micros_ += 1;
    EXPECT_EQ(0, s->Check_and_send_session_term(rpc_));
    EXPECT_EQ(STERM_FULLCLOSE, s->Term_state());
    EXPECT_TRUE(s->Is_stopped());
    EXPECT_EQ(SESSION_ERR_TIMEOUT, s->Error_code());
    EXPECT_EQ("Session timed out waiting for termination response", s->Error_text());
    ASSERT_EQ(1u, host_.notified.size());  // reported once no lock was held
    EXPECT_EQ(SESSION_ERR_TIMEOUT, host_.notified[0].code);
    const auto errors = host_.Wait_for(SYNC_EVENT_SESSION_ERROR, 1);
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(SESSION_ERR_TIMEOUT, errors[0].error_code);
}

// A responder done before the initiator waits for the initiator's sync-done
// and answers it: the initiator's last requests can still give it work (a
// node it keeps offered again), and its sync-done, once sent, would let the
// initiator end the session with that work undone.
TEST_F(HandshakeTest, ResponderDoneFirstAnswersTheInitiatorsSyncDone) {
    Sync_session* s = Start_session(SYNC_ROLE_RESPONDER);
    EXPECT_EQ(SESSION_ERR_NOT_YET, s->Mark_local_syncd());
    EXPECT_EQ(SSYNC_NONE, s->Syncd_state());
    EXPECT_EQ(0, s->Check_and_send_session_term(rpc_));
    EXPECT_TRUE(Quiet(pipe_.peer_fd, 50)) << "nothing sent before the initiator is done";

    EXPECT_EQ(0, s->Process_peer_ctrl_msg(SESSCTRL_SYNC_DONE, 0, ""));
    EXPECT_EQ(SSYNC_PEER_HALF, s->Syncd_state());
    EXPECT_EQ(SESSION_ERR_NOT_YET, s->Mark_local_syncd());
    EXPECT_EQ(0, s->Check_and_send_session_term(rpc_));
    const Ctrl_seen done = Read_ctrl(pipe_.peer_fd);
    EXPECT_TRUE(done.read);
    EXPECT_EQ(static_cast<uint32_t>(SESSCTRL_SYNC_DONE), done.kind);
    EXPECT_EQ(SSYNC_FULL_SENT, s->Syncd_state());
    EXPECT_EQ(0, s->Mark_local_syncd());
}

TEST_F(HandshakeTest, PeerTerminationRequestTimeOut) {
    Sync_session* s = Start_session(SYNC_ROLE_RESPONDER);
    EXPECT_EQ(0, s->Process_peer_ctrl_msg(SESSCTRL_SYNC_DONE, 0, ""));
    EXPECT_EQ(SESSION_ERR_NOT_YET, s->Mark_local_syncd());
    EXPECT_EQ(SSYNC_FULL_SEND, s->Syncd_state());
    EXPECT_EQ(0, s->Check_and_send_session_term(rpc_));
    EXPECT_EQ(SSYNC_FULL_SENT, s->Syncd_state());
    ASSERT_TRUE(Read_ctrl(pipe_.peer_fd).read);
    {
        // A second sync-done of the peer changes nothing.
        ScopedSyncDebugLevel level(0);
        LogCapture log(2, 1);
        tv_log_set_enabled(1);
        TV_IGNORE_RESULT(s->Process_peer_ctrl_msg(SESSCTRL_SYNC_DONE, 0, ""), "the log is what is checked");
        EXPECT_TRUE(log.Has("Unexpected sync state 5")) << log.Text();
    }
    EXPECT_EQ(0, s->Mark_local_syncd());  // notes the time both were done

    seconds_ += 120;
    TV_IGNORE_RESULT(s->Check_and_send_session_term(rpc_), "whether it stopped is what is checked");
    EXPECT_FALSE(s->Is_stopped());
    seconds_ += 1;
    TV_IGNORE_RESULT(s->Check_and_send_session_term(rpc_), "whether it stopped is what is checked");
    EXPECT_TRUE(s->Is_stopped());
    EXPECT_EQ(SESSION_ERR_TIMEOUT, s->Error_code());
    EXPECT_EQ("Session timed out waiting for peer termination request", s->Error_text());
}

TEST_F(HandshakeTest, ResponderAgreesAndEndsWithDisconnected) {
    Sync_session* s = Start_session(SYNC_ROLE_RESPONDER);
    EXPECT_EQ(0, s->Process_peer_ctrl_msg(SESSCTRL_TERM_REQ, 0, ""));
    EXPECT_EQ(0, s->Send_local_update_item(rpc_));
    EXPECT_EQ(STERM_FULLCLOSE, s->Term_state());
    EXPECT_EQ(0, s->Check_and_send_session_term(rpc_));
    Ctrl_seen response = Read_ctrl(pipe_.peer_fd);
    EXPECT_TRUE(response.read);
    EXPECT_EQ(static_cast<uint32_t>(SESSCTRL_TERM_RESP), response.kind);
    EXPECT_TRUE(s->Is_stopped());
    // A one-shot responder's normal end is reported as this error.
    const auto errors = host_.Wait_for(SYNC_EVENT_SESSION_ERROR, 1);
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(SESSION_ERR_DISCONNECTED, errors[0].error_code);
    EXPECT_EQ("Disconnected from peer", errors[0].text);
}

TEST_F(HandshakeTest, ForcedMarkSendsNoRequestAndStops) {
    Sync_session* s = Start_session(SYNC_ROLE_INITIATOR);
    EXPECT_EQ(0, s->Mark_local_term(SESSION_ERR_DISCONNECTED, "Disconnected from peer", true));
    EXPECT_EQ(0, s->Check_and_send_session_term(rpc_));
    EXPECT_TRUE(s->Is_stopped());
    EXPECT_TRUE(Quiet(pipe_.peer_fd, 100));
}

TEST_F(HandshakeTest, FailedSyncDoneIsTriedAgain) {
    Sync_session* s = Start_session(SYNC_ROLE_INITIATOR);
    EXPECT_EQ(SESSION_ERR_NOT_YET, s->Mark_local_syncd());
    pipe_.Close_peer();
    EXPECT_EQ(Sync_rpc::ERR_PEER_LOST, s->Check_and_send_session_term(rpc_));
    EXPECT_EQ(SSYNC_LOCL_HALF, s->Syncd_state());
    EXPECT_EQ(Sync_rpc::ERR_PEER_LOST, s->Check_and_send_session_term(rpc_));
    EXPECT_EQ(SSYNC_LOCL_HALF, s->Syncd_state());
}

}  // namespace

namespace {

TEST_F(SessionObjectTest, ParameterLineHidesSecrets) {
    auto p = Params();
    p->token = "tok-SECRET-1";
    p->cookie = "cookie-SECRET-2";
    p->pass = "pass-SECRET-3";
    p->proxy_uri = "http://someone:proxy-SECRET-4@proxy.example:8080";
    p->transfer_threads = {"2", "4"};
    p->keep_dir = "/keep";
    Sync_session* s = Make(std::move(p));
    const std::string line = s->Parameters_line();
    EXPECT_EQ(0u, line.find("SYNC SESSION PARAMETERS pair name=pair, remote host=h, remote ip=h, remote login=user"))
        << line;
    EXPECT_EQ(std::string::npos, line.find("SECRET")) << line;
    EXPECT_NE(std::string::npos, line.find(", proxy uri=http://someone@proxy.example")) << line;
    EXPECT_NE(std::string::npos, line.find(", transfer-threads=[2,4], ")) << line;
    EXPECT_NE(std::string::npos, line.find(", local keep-dir directory=/keep, ")) << line;
    EXPECT_EQ(std::string::npos, line.find("remote keep-dir")) << line;
    EXPECT_NE(std::string::npos, line.find(", local db directory=" + dir_.path() + "/~private-tav/pair, ")) << line;
}

TEST_F(SessionObjectTest, IdleSessionStoppedWhileStoppingReportsIdleStop) {
    struct Case {
        int32_t condition;
        int32_t code;
        int32_t reported;
    };
    const Case cases[] = {
        {0, SESSION_ERR_SESSION_STOPPING, SESSION_ERR_IDLE_STOPPED},
        {2, SESSION_ERR_SESSION_STOPPING, SESSION_ERR_SESSION_STOPPING},
        {0, 5, 5},
    };
    size_t seen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.condition);
        Sync_session* s = Make(Params());
        s->Set_condition(c.condition);
        s->Mark_local_term(c.code, "stopping", false);
        EXPECT_EQ(0, s->Stop());
        const auto errors = host_.Wait_for(SYNC_EVENT_SESSION_ERROR, ++seen);
        ASSERT_EQ(seen, errors.size());
        EXPECT_EQ(c.reported, errors.back().error_code);
        EXPECT_EQ("stopping", errors.back().text);
        EXPECT_EQ(s, errors.back().session);
    }
}

TEST_F(SessionObjectTest, TransferCountersFollowTheFileReports) {
    Sync_session* s = Make(Params());
    Sync_stats* stats = host_.Stats();
    ASSERT_TRUE(stats->Add_session(s, "pair", s->Pair_id(), s->Pair_hash(), s->Pair_description(), s));
    auto xfer = [s](int32_t direction, uint64_t written) {
        auto* x = new Sync_file_xfer_stats{};
        x->direction = direction;
        x->written = written;
        return new File_report_data(s, "id", "hash", "pair", x);
    };
    auto result = [s](int32_t direction, int32_t kind, uint64_t size) {
        auto* r = new Sync_file_sync_stats{};
        r->direction = direction;
        r->result_kind = kind;
        r->size = size;
        return new File_report_data(s, "id", "hash", "pair", r);
    };
    Sync_session_stats_t block{};
    auto read = [&] {
        stats->Copy_session_stats(s, &block);
        return std::make_pair(block.v[SYNC_STAT_PUSH_BYTES], block.v[SYNC_STAT_PULL_BYTES]);
    };
    s->Update_transfer_counters(SYNC_EVENT_FILE_TRANSFER_PROGRESS, xfer(SYNC_DIRECTION_RECEIVED, 40));
    EXPECT_EQ(std::make_pair(uint64_t{0}, uint64_t{40}), read());  // progress moves no total
    s->Update_transfer_counters(SYNC_EVENT_FILE_TRANSFER_FINISHED, xfer(SYNC_DIRECTION_RECEIVED, 100));
    s->Update_transfer_counters(SYNC_EVENT_FILE_TRANSFER_FINISHED, xfer(SYNC_DIRECTION_SENT, 30));
    EXPECT_EQ(std::make_pair(uint64_t{30}, uint64_t{100}), read());
    s->Update_transfer_counters(SYNC_EVENT_FILE_TRANSFER_PROGRESS, xfer(SYNC_DIRECTION_RECEIVED, 5));
    EXPECT_EQ(std::make_pair(uint64_t{30}, uint64_t{105}), read());
    s->Update_transfer_counters(SYNC_EVENT_FILE_SYNC_RESULT, result(SYNC_DIRECTION_RECEIVED, 0, 100));
    EXPECT_EQ(std::make_pair(uint64_t{30}, uint64_t{0}), read());
    s->Update_transfer_counters(SYNC_EVENT_FILE_SYNC_RESULT, result(SYNC_DIRECTION_NONE, 0, 7));
    s->Update_transfer_counters(SYNC_EVENT_FILE_SYNC_RESULT, result(SYNC_DIRECTION_SENT, 7, 30));  // failed
    EXPECT_EQ(std::make_pair(uint64_t{30}, uint64_t{0}), read());
    stats->Remove_session(s);
    // Every report went on to the host.
    EXPECT_EQ(7u, host_.Wait_for(SYNC_EVENT_FILE_TRANSFER_FINISHED, 2).size() +
                      host_.Wait_for(SYNC_EVENT_FILE_TRANSFER_PROGRESS, 2).size() +
                      host_.Wait_for(SYNC_EVENT_FILE_SYNC_RESULT, 3).size());
}

}  // namespace
