// Opening, repairing and checking the node database's handle, with the
// options given through the options source and every wait going through
// the sleep seam (counted, not waited): unchanged and changed options, the
// connection budget, loading servers from the RESP stand-in, repairs, the
// start of a local server in a temp install tree, remote hosts, AUTH against
// a password-protected server, and schema checks.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "KvServer.h"
#include "LogCapture.h"
#include "ScopedEnv.h"
#include "TempDir.h"
#include "kivdb/kiv_db.h"
#include "plat_registry.h"
#include "tv_uac.h"
#include "tvdb/tv_db_server.h"

namespace fs = std::filesystem;

namespace {

// What the options source hands out on each call. Tests change it between two calls of kiv_db_lib
// to play a changed configuration.
kiv_db_options g_opts;
// One entry per wait, in milliseconds as requested. The count and the values are how the tests see
// retries and budgets.
std::vector<uint32_t> g_sleeps;
// When not 0, each wait really lasts this long, whatever was asked for: with 50, a requested
// second takes 50 ms. Needed only where a real daemon has to come up.
int g_real_sleep_ms = 0;

tv_err_t Options(kiv_db_options* o) {
    *o = g_opts;
    return TV_OK;
}

void Sleep(uint32_t ms) {
    g_sleeps.push_back(ms);
    if (g_real_sleep_ms) std::this_thread::sleep_for(std::chrono::milliseconds(g_real_sleep_ms));
}

// The stub is destroyed on return, which leaves a port number that was just free and has no
// listener, so a connect to it is refused at once.
int ClosedPort() {
    RespStub probe({});
    return probe.Port();
}

// The spec that kiv_db_lib builds from g_opts when the host is the numeric loopback address and
// the other options keep their defaults. Tests that use the name "localhost" have to write their
// own.
std::string SpecOf(int port) { return "type:redis:url:127.0.0.1:" + std::to_string(port) + ":300"; }

class KivDbConnect : public KvServerSuite {
protected:
    // The options, the recorded waits and the two hooks are process-wide, so they are set anew for
    // each test. The defaults come first because the lines after them overwrite single fields.
    void SetUp() override {
        kiv_db_options_defaults(&g_opts);
        snprintf(g_opts.host, sizeof g_opts.host, "127.0.0.1");
        g_opts.port = (uint32_t)s_server->Port();
        g_opts.connection_timeout = 3;
        g_sleeps.clear();
        g_real_sleep_ms = 0;
        kiv_db_set_options_source(Options);
        kiv_db_set_sleep_hook(Sleep);
    }
    // Runs after tests that have closed the handle themselves too, so h_ may be null here. The
    // password is process-wide like the hooks; left set, it would be used by the tests that
    // follow.
    void TearDown() override {
        kiv_db_close(&h_);
        kiv_db_set_options_source(nullptr);
        kiv_db_set_sleep_hook(nullptr);
        kiv_db_set_password(nullptr);
    }
    // Redis never gives the same id to two connections of one server run, so an equal id before
    // and after a call proves that the connection was kept. Gives -1 if there was no reply.
    long long ClientId() {
        redisReply* r = nullptr;
        EXPECT_EQ(TV_OK, tv_db_command_reply(h_, &r, "CLIENT ID"));
        long long id = r ? r->integer : -1;
        if (r) freeReplyObject(r);
        return id;
    }
    tv_db_ctx* h_ = nullptr;
};

TEST_F(KivDbConnect, UnchangedOptionsKeepTheConnection) {
    ASSERT_EQ(TV_OK, kiv_db_lib(&h_, 0, 0));
    EXPECT_EQ(SpecOf(s_server->Port()), h_->spec);
    EXPECT_STREQ("kiv_db_lib", h_->name);
    EXPECT_NE(nullptr, h_->mutex);
    tv_db_ctx* first = h_;
    long long id = ClientId();
    ASSERT_EQ(TV_OK, kiv_db_lib(&h_, 0, 0));
    EXPECT_EQ(first, h_);
    EXPECT_EQ(id, ClientId());  // no reconnect
    EXPECT_TRUE(g_sleeps.empty());
}

TEST_F(KivDbConnect, ChangedOptionsReplaceTheConnection) {
    ASSERT_EQ(TV_OK, kiv_db_lib(&h_, 0, 0));
    KvServer other;
    ASSERT_TRUE(other.Start());
    // The open connection still works at this point. Only the port in the options differs from the
    // one in its spec, and that alone must lead to a new connection.
    g_opts.port = (uint32_t)other.Port();
    LogCapture log(0);
    ASSERT_EQ(TV_OK, kiv_db_lib(&h_, 0, 0));
    EXPECT_TRUE(log.Has("kiv_db_lib: DB options updated; attempting to connect to new DB...")) << log.Text();
    EXPECT_EQ(SpecOf(other.Port()), h_->spec);
    EXPECT_EQ(TV_OK, tv_db_ping(h_));
}

TEST_F(KivDbConnect, BudgetCountsConnectAttempts) {
    int port = ClosedPort();
    g_opts.port = (uint32_t)port;
    struct Case {
        uint32_t budget;
        size_t sleeps;
    };
    // A budget of 0 still makes one attempt with its wait, the same as 1; from there on the waits
    // follow the budget, so 3 gives three.
    for (const Case& c : {Case{0, 1}, Case{1, 1}, Case{3, 3}}) {
        SCOPED_TRACE(c.budget);
        g_opts.connection_timeout = c.budget;
        g_sleeps.clear();
        LogCapture log(0);
        EXPECT_NE(TV_OK, kiv_db_lib(&h_, 0, 0));
        EXPECT_EQ(nullptr, h_);
        // Compares count and length together: c.sleeps entries of exactly 1000 ms.
        EXPECT_EQ(std::vector<uint32_t>(c.sleeps, 1000u), g_sleeps);
        EXPECT_TRUE(log.Has("kiv_db_lib: could not connect to DB with spec='" + SpecOf(port) + "', errno="));
        EXPECT_FALSE(log.Has("started DB server"));
    }
}

TEST_F(KivDbConnect, LoadingServerIsAwaitedApartFromTheBudget) {
    // The replies in the order they are wanted: PING is refused as loading, two reports say that
    // loading goes on, the third says it is done, and the last PING gets its PONG.
    RespStub stub({RespStub::kLoading, RespStub::LoadingInfo(true), RespStub::LoadingInfo(true),
                   RespStub::LoadingInfo(false), "+PONG\r\n"});
    g_opts.port = (uint32_t)stub.Port();
    // With a budget of 1 the call would fail if the two loading seconds counted against it. That
    // it succeeds after three waits shows that loading has a limit of its own.
    g_opts.connection_timeout = 1;
    LogCapture log(1, 1);
    ASSERT_EQ(TV_OK, kiv_db_lib(&h_, 0, 0));
    EXPECT_EQ(3u, g_sleeps.size());  // two loading seconds, one check
    EXPECT_TRUE(
        log.Has("DB is loading with spec='" + SpecOf(stub.Port()) + "'...  Waiting until complete.  Took 1 seconds"))
        << log.Text();
    EXPECT_TRUE(log.Has("kiv_db_lib: finished loading RDB file in 2 seconds.")) << log.Text();
    std::string got = stub.Received();
    EXPECT_NE(std::string::npos, got.find("PING"));
    EXPECT_NE(std::string::npos, got.find("persistence"));
}

TEST_F(KivDbConnect, EndlessLoadingEndsAtTheLoadTime) {
    RespStub stub({RespStub::kLoading, RespStub::LoadingInfo(true)});
    g_opts.port = (uint32_t)stub.Port();
    // Differs from the connection budget of 3 that SetUp gave, so the four waits below can only
    // come from this limit.
    g_opts.load_timeout = 4;
    EXPECT_EQ(TV_ENOTREADY, kiv_db_lib(&h_, 0, 0));
    EXPECT_EQ(4u, g_sleeps.size());
    EXPECT_EQ(nullptr, h_);
}

TEST_F(KivDbConnect, RepairGivesNotReadyOrTimedOut) {
    struct Case {
        const char* name;
        std::vector<std::string> replies;
        uint32_t budget;
        tv_err_t rc;
    };
    const std::vector<Case> cases = {
        {"still loading", {RespStub::kLoading, RespStub::LoadingInfo(true)}, 0, TV_ENOTREADY},
        {"no answer", {"-ERR nope\r\n"}, 2, TV_ETIMEDOUT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RespStub stub(c.replies);
        g_opts.port = (uint32_t)stub.Port();
        g_opts.connection_timeout = c.budget;
        g_sleeps.clear();
        // Opened directly with the spec that the options give, so kiv_db_lib finds a handle that
        // fits and has to repair it instead of opening a new one.
        ASSERT_EQ(TV_OK, tv_db_connect(SpecOf(stub.Port()).c_str(), nullptr, "kiv_db_lib", 5, &h_));
        tv_db_ctx* held = h_;
        LogCapture log(0);
        EXPECT_EQ(c.rc, kiv_db_lib(&h_, 0, 0));
        // Unlike a failed first connect, which leaves null, a failed repair doesn't close what the
        // caller passed in. The loop therefore closes it itself before the next stub with its own
        // port.
        EXPECT_EQ(held, h_);  // the handle stays with the caller
        // A repair with budget 0 doesn't wait at all, while a first connect with budget 0 waits
        // once.
        EXPECT_EQ(c.budget, g_sleeps.size());
        EXPECT_TRUE(log.Has("kiv_db_lib: could not reconnect to DB with spec='" + SpecOf(stub.Port()) +
                            "', errno=" + std::to_string(c.rc)))
            << log.Text();
        kiv_db_close(&h_);
    }
}

TEST_F(KivDbConnect, RepairOfABrokenConnection) {
    ASSERT_EQ(TV_OK, kiv_db_lib(&h_, 0, 0));
    // the server drops every client: the next PING fails, the reconnect heals
    ASSERT_EQ(TV_OK, tv_db_command(h_, "CLIENT KILL TYPE normal SKIPME no"));
    tv_db_ctx* held = h_;
    EXPECT_EQ(TV_OK, kiv_db_lib(&h_, 0, 0));
    // The connection is renewed inside the same object, so pointers that the caller holds to the
    // handle stay valid across a repair.
    EXPECT_EQ(held, h_);
    EXPECT_EQ(TV_OK, tv_db_ping(h_));
}

TEST_F(KivDbConnect, RemoteHostIsRefusedAndNeverStarted) {
    // An address from a block reserved for documentation, so no real host is meant by it.
    snprintf(g_opts.host, sizeof g_opts.host, "192.0.2.7");
    g_opts.connection_timeout = 2;
    LogCapture log(0);
    // The last argument permits starting a server, and the log shows that this doesn't help for a
    // host that isn't local.
    EXPECT_EQ(TV_EINVAL, kiv_db_lib(&h_, 0, 1));
    EXPECT_TRUE(log.Has("does not allow non-local DB")) << log.Text();
    EXPECT_FALSE(log.Has("started DB server"));
    // The refusal is retried like a failed connect and uses up the whole budget of 2, unlike the
    // bad start values further down, which end without a wait.
    EXPECT_EQ(2u, g_sleeps.size());
}

TEST_F(KivDbConnect, AuthWithThePasswordFromTheEngine) {
    KvServer locked("s3cret-pw");
    ASSERT_TRUE(locked.Start());
    g_opts.port = (uint32_t)locked.Port();
    g_opts.connection_timeout = 1;
    {
        LogCapture log(0);
        EXPECT_NE(TV_OK, kiv_db_lib(&h_, 0, 0));  // no password set
        EXPECT_EQ(nullptr, h_);
    }
    // Set for the process and not passed with the options, so neither the spec nor g_opts carries
    // it.
    ASSERT_EQ(TV_OK, kiv_db_set_password("s3cret-pw"));
    LogCapture log(2, 1);
    ASSERT_EQ(TV_OK, kiv_db_lib(&h_, 0, 0));
    // A write proves the login: a server with a password refuses the command on a connection that
    // hasn't authenticated.
    EXPECT_EQ(TV_OK, tv_db_set(h_, "k", "v"));
    // a repair after the server dropped the connection authenticates again
    ASSERT_EQ(TV_OK, tv_db_command(h_, "CLIENT KILL TYPE normal SKIPME no"));
    EXPECT_EQ(TV_OK, kiv_db_lib(&h_, 0, 0));
    EXPECT_EQ(TV_OK, tv_db_ping(h_));
    // Searches for the start of the password only, so a shortened form in the log would be found
    // too.
    EXPECT_FALSE(log.Has("s3cret")) << log.Text();
}

TEST_F(KivDbConnect, OptionsThatCannotBeRead) {
    kiv_db_set_options_source([](kiv_db_options*) -> tv_err_t { return TV_ENOTPRESENT; });
    for (int check = 0; check < 2; check++) {
        LogCapture log(0);
        // Both entry points read the options first and write the same line. The number in it is
        // the error that the source returned, passed through unchanged.
        EXPECT_EQ(TV_ENOTPRESENT, check ? kiv_db_lib_check_schema(&h_, 0, 0, nullptr, 0) : kiv_db_lib(&h_, 0, 0));
        EXPECT_TRUE(log.Has("kiv_db_lib: could not retrieve DB options, errno=28700")) << log.Text();
    }
}

TEST_F(KivDbConnect, SchemaChecksOfTheAccessKeyLayer) {
    const int layers[] = {0, KIV_DB_LAYER_AUTH};
    // A connection of its own for preparing and inspecting the version key, since h_ is closed and
    // reopened along the way.
    tv_db_ctx* seed = nullptr;
    ASSERT_EQ(TV_OK, tv_db_connect(s_server->Spec().c_str(), nullptr, "seed", 5, &seed));
    // The server is shared by the suite, and the first step needs the version key to be absent.
    ASSERT_EQ(TV_OK, tv_db_command(seed, "FLUSHALL"));

    // absent: counts as current, and the check stores the version it assumed
    ASSERT_EQ(TV_OK, kiv_db_lib_check_schema(&h_, 0, 0, layers, 2));
    ASSERT_NE(nullptr, h_);
    char* v = nullptr;
    // The call hands out an allocated copy, so each successful read is followed by a free.
    ASSERT_EQ(TV_OK, tv_db_get(seed, "auth:ver:str", &v));
    EXPECT_STREQ("3", v);
    free(v);
    kiv_db_close(&h_);

    // current: written back; a plain SET drops the expiry the seed gave
    ASSERT_EQ(TV_OK, tv_db_command(seed, "SET auth:ver:str 3 EX 1000"));
    ASSERT_EQ(TV_OK, kiv_db_lib_check_schema(&h_, 0, 0, layers, 2));
    EXPECT_TRUE(g_sleeps.empty());
    redisReply* ttl = nullptr;
    ASSERT_EQ(TV_OK, tv_db_command_reply(seed, &ttl, "TTL auth:ver:str"));
    ASSERT_NE(nullptr, ttl);
    // TTL answers -1 for a key without expiry and -2 for a missing one, so this shows both that
    // the key is there and that it was written again after the seed's SET with 1000 seconds.
    EXPECT_EQ(-1, ttl->integer);
    freeReplyObject(ttl);

    // out of date: retried in steps of at most five seconds, then refused;
    // the caller's open handle stays with the caller
    ASSERT_EQ(TV_OK, tv_db_set(seed, "auth:ver:str", "2"));
    g_opts.connection_timeout = 12;
    tv_db_ctx* held = h_;
    {
        LogCapture log(1, 1);
        EXPECT_EQ(TV_EINVAL, kiv_db_lib_check_schema(&h_, 0, 0, layers, 2));
        EXPECT_EQ(held, h_);
        // The budget of 12 seconds split into steps of five: 5 + 5 leaves 2 for the last wait.
        EXPECT_EQ((std::vector<uint32_t>{5000, 5000, 2000}), g_sleeps);
        EXPECT_TRUE(log.Has("kiv_db_lib: checking the DB kiv_db_auth schema version...")) << log.Text();
        EXPECT_TRUE(log.Has("kiv_db_lib: could not connect to out-of-date DB, errno=22"));
    }
    kiv_db_close(&h_);

    // opened by the call itself: closed again
    g_sleeps.clear();
    // With no budget the version is still checked once, and the call is refused without a wait.
    g_opts.connection_timeout = 0;
    EXPECT_EQ(TV_EINVAL, kiv_db_lib_check_schema(&h_, 0, 0, layers, 2));
    // Who opened the handle decides who keeps it: above, the caller's open handle survived the
    // same refusal, while here h_ was null before the call and is null again.
    EXPECT_EQ(nullptr, h_);
    EXPECT_TRUE(g_sleeps.empty());
    ASSERT_EQ(TV_OK, tv_db_get(seed, "auth:ver:str", &v));
    EXPECT_STREQ("2", v);  // never rewritten
    free(v);
    EXPECT_EQ(0, tv_db_disconnect(seed));
}

TEST_F(KivDbConnect, FailedReplaceLeavesNoStaleHandle) {
    ASSERT_EQ(TV_OK, kiv_db_lib(&h_, 0, 0));
    g_opts.port = (uint32_t)ClosedPort();
    g_opts.connection_timeout = 0;
    // Without layers no version is checked, so what fails is the connect to the closed port.
    EXPECT_NE(TV_OK, kiv_db_lib_check_schema(&h_, 0, 0, nullptr, 0));
    EXPECT_EQ(nullptr, h_);  // the old handle was closed with the old options
}

// Starting a local server: only with permission, the redis type and a local
// host; the server comes from a temp install tree named in the registry.
class KivDbConnectStart : public KivDbConnect {
protected:
    // The base setup has to run first: it resets g_opts, and the port, host and directories set
    // below would be lost if it came later.
    void SetUp() override {
        KivDbConnect::SetUp();
        tv_db_server_reset();
        // Resolved to a path without symbolic links because the daemon reports its real working
        // directory, and the test compares the two as text.
        install_ = fs::canonical(dir_.path()).string() + "/install";
        fs::create_directories(install_ + "/sbin");
        fs::copy_file(TV_TEST_TAVELAREDISD, install_ + "/sbin/tavelaredisd");
        // Names the temp tree as the install directory. The write goes to the temp registry
        // because registry_ has set the environment variable before SetUp runs.
        ASSERT_EQ(0, plat_reg_set_string(PLAT_REG_LOCAL_MACHINE, PLAT_REG_VIEW_64, "SOFTWARE\\Tavela\\DREX",
                                         "InstallDir", PLAT_REG_SZ, install_.c_str()));
        port_ = ClosedPort();
        g_opts.port = (uint32_t)port_;
        snprintf(g_opts.host, sizeof g_opts.host, "localhost");
        snprintf(g_opts.dir, sizeof g_opts.dir, "%s/db", install_.c_str());
        snprintf(g_opts.log_dir, sizeof g_opts.log_dir, "%s/log", install_.c_str());
        // The log and var/run directories are made here but "db" is not, so its absence later
        // shows that no start was tried.
        fs::create_directories(install_ + "/log");
        fs::create_directories(install_ + "/var/run");
    }
    void TearDown() override {
        std::ifstream in(install_ + "/var/run/redis." + std::to_string(port_) + ".pid");
        pid_t pid = 0;
        // The file is missing when no server was started, and then the read fails and nothing is
        // signalled. Values up to 1 are left out because kill treats 0 and negative numbers as
        // process groups, and 1 is the init process.
        if (in >> pid && pid > 1) {
            kill(pid, SIGTERM);
            // Signal 0 only asks whether the process exists. Waits up to 400 times 50 ms, 20
            // seconds, so that the daemon is gone before the temp tree under it is removed.
            for (int i = 0; i < 400 && kill(pid, 0) == 0; i++)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        tv_db_server_reset();
        KivDbConnect::TearDown();
    }
    TempDir dir_;
    // Uses dir_ in its initializer, so it must stay declared after it; members are built in order
    // of declaration.
    ScopedEnv registry_{"TV_REGISTRY_DIR", (fs::path(dir_.path()) / "registry").string()};
    std::string install_;
    int port_ = 0;
};

TEST_F(KivDbConnectStart, StartsOnlyWhenAllowed) {
    struct Case {
        const char* name;
        int may_start;
        int type;
    };
    g_opts.connection_timeout = 1;
    // Each case lacks one condition: the first has the right type but no permission, the second
    // has permission but a type that isn't started.
    for (const Case& c : {Case{"not allowed", 0, TV_DB_TYPE_REDIS}, Case{"spankv", 1, TV_DB_TYPE_SPANKV}}) {
        SCOPED_TRACE(c.name);
        g_opts.type = c.type;
        LogCapture log(0);
        EXPECT_NE(TV_OK, kiv_db_lib(&h_, 0, c.may_start));
        EXPECT_FALSE(log.Has("started DB server"));
        EXPECT_FALSE(fs::exists(install_ + "/db"));
    }
    g_opts.type = TV_DB_TYPE_REDIS;
    // At 50 ms of real time per wait, 200 attempts give the daemon about ten seconds. The budget
    // of 1 above would end after the first.
    g_opts.connection_timeout = 200;
    g_real_sleep_ms = 50;  // the daemon needs real time to come up
    LogCapture log(0);
    ASSERT_EQ(TV_OK, kiv_db_lib(&h_, 0, 1));
    std::string spec = "type:redis:url:localhost:" + std::to_string(port_) + ":300";
    EXPECT_TRUE(log.Has("kiv_db_lib: started DB server with spec='" + spec + "'")) << log.Text();
    redisReply* r = nullptr;
    ASSERT_EQ(TV_OK, tv_db_command_reply(h_, &r, "CONFIG GET dir"));
    // CONFIG GET answers with name and value, so element 0 is "dir" and element 1 the path.
    EXPECT_EQ(install_ + "/db", std::string(r->element[1]->str));
    freeReplyObject(r);
    ASSERT_EQ(TV_OK, tv_db_command_reply(h_, &r, "CONFIG GET save"));
    // The test never sets a snapshot rule, so this value comes from the option defaults and has
    // reached the running server.
    EXPECT_STREQ("900 1", r->element[1]->str);
    freeReplyObject(r);
    EXPECT_TRUE(fs::exists(install_ + "/log/redis." + std::to_string(port_) + ".log"));
}

TEST_F(KivDbConnectStart, RefusedStartValues) {
    struct Case {
        const char* name;
        const char* bind;
        const char* save;
        std::string line;
    };
    // None of these may reach the daemon. The line break in the second bind value would otherwise
    // put "port 1" on a line of its own.
    const std::vector<Case> cases = {
        {"bind address", "localhost-ish", "900 1", "could not start DB server with spec="},
        {"line break in bind", "127.0.0.1\nport 1", "900 1", "could not start DB server with spec="},
        {"long snapshot rule", "127.0.0.1", "1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 11",
         "could not set DB config_save="},
    };
    g_opts.connection_timeout = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        snprintf(g_opts.bind_ip_address, sizeof g_opts.bind_ip_address, "%s", c.bind);
        snprintf(g_opts.config_save, sizeof g_opts.config_save, "%s", c.save);
        g_sleeps.clear();
        LogCapture log(0);
        EXPECT_EQ(TV_EINVAL, kiv_db_lib(&h_, 0, 1));
        EXPECT_TRUE(log.Has(c.line)) << log.Text();
        EXPECT_TRUE(g_sleeps.empty());  // nothing to wait for
    }
}

}  // namespace

namespace {

// The options of the process's configuration set, read through the cached
// server object.
TEST_F(KivDbConnect, OptionsComeFromTheServerConfiguration) {
    // Drops the source that SetUp installed, so the options are read from the process's
    // configuration set and g_opts no longer has any effect.
    kiv_db_set_options_source(nullptr);
    std::string conf = "<CONF version=\"2\"><server><db_host>127.0.0.1</db_host><db_port>" +
                       std::to_string(s_server->Port()) +
                       "</db_port><db_connection_timeout>2S</db_connection_timeout></server></CONF>";
    tv_uac_install_conf_set(tv_uac_load_conf_file_set(conf.c_str(), 0));
    kiv_db_options o;
    ASSERT_EQ(TV_OK, kiv_db_read_options(&o));
    // "2S" is read as two seconds; the load time and the snapshot rule are not in the text and
    // keep their defaults.
    EXPECT_EQ(2u, o.connection_timeout);
    EXPECT_EQ(600u, o.load_timeout);  // "10M"
    EXPECT_STREQ("900 1", o.config_save);
    ASSERT_EQ(TV_OK, kiv_db_lib(&h_, 0, 0));
    EXPECT_EQ(SpecOf(s_server->Port()), h_->spec);
    kiv_db_close(&h_);

    int closed = ClosedPort();
    conf = "<CONF version=\"2\"><server><db_host>127.0.0.1</db_host><db_port>" + std::to_string(closed) +
           "</db_port><db_connection_timeout>2S</db_connection_timeout></server></CONF>";
    // A second set in the same process: the call below must see the closed port, so the server
    // object cached for the first set can't be used any longer.
    tv_uac_install_conf_set(tv_uac_load_conf_file_set(conf.c_str(), 0));
    {
        LogCapture log(0);
        EXPECT_NE(TV_OK, kiv_db_lib(&h_, 0, 0));
    }
    // Both waits belong to the last call, one for each second of "2S", since the first connect
    // succeeded without waiting.
    EXPECT_EQ(2u, g_sleeps.size());
    // The set is process-wide and TearDown doesn't remove it, so it has to be taken out here.
    tv_uac_install_conf_set(nullptr);
}

}  // namespace
