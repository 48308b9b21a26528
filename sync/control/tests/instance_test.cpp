// The engine instance through its entry points: the client-mode ready line,
// a client whose configuration fails, the session starts that end before
// the session table (each with its text, its report and what it left on
// disk), and the process-wide values the start sets. A server-mode engine
// changes the process's log settings, so it runs in a mirra child.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>

#include "ChildProcess.h"
#include "DrexManager.h"
#include "EngineFixture.h"
#include "LogCapture.h"
#include "MirraHarness.h"
#include "SyncDebugLevel.h"
#include "TempDir.h"
#include "sync_drex_mgr.h"
#include "sync_engine.h"
#include "sync_instance.h"
#include "sync_monitor_factory.h"
#include "sync_rpc.h"
#include "sync_session.h"
#include "sync_sessions.h"
#include "sync_setup.h"
#include "thread_base.h"
#include "tvplatform/tv_lockfile.h"

using namespace engine_test;

namespace {

// stat follows symbolic links, so a link to a directory counts too. A path that can't be examined
// gives false just like one that is missing, so a false answer alone doesn't say that nothing is
// there.
bool Is_dir(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Counts matches that don't overlap, because the search resumes behind the last hit: "aa" in
// "aaaa" gives 2. The needle must not be empty, as the position would then stay where it is.
int Count_of(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
}

// The stream is closed when it goes out of scope, so the text has been handed to the file system
// before the caller goes on to use the file.
void Write(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

TEST(Instance, ClientModeAnnouncesItselfReady) {
    ScopedSyncDebugLevel level(0);
    LogCapture log(-1, -1);
    tv_log_set_enabled(1);
    {
        // The engine lives in this inner block so that its teardown has run before the log is
        // read; the terminate line checked below is expected from that teardown. The capture is
        // declared outside and outlives the engine.
        Client_engine engine;
        ASSERT_EQ(0, engine.rc) << engine.error;
        EXPECT_EQ(0, Sync_instance_of(engine.handle)->Config_error_code());
        EXPECT_FALSE(Sync_instance_of(engine.handle)->Is_server_mode());
    }
    // the reporter delivers what was queued before it stops
    EXPECT_TRUE(log.Has("SYNC INIT mode=client version=1")) << log.Text();
    EXPECT_TRUE(log.Has("SYNC API INIT")) << log.Text();
    // The text stops at "0x" because the address after it differs from run to run.
    EXPECT_TRUE(log.Has("SYNC API TERMINATE i=0x")) << log.Text();
}

TEST(Instance, ClientModeConfigurationFailureLeavesNoInstance) {
    TempDir dir("inst_conf");
    // The folder "nowhere" is not created, so the path can't be opened whatever the rights of the
    // user who runs the test.
    const std::string missing = dir.file("nowhere/tavela.conf");
    {
        Client_engine engine({"apply_local_docroot=1", "conf_file=" + missing});
        EXPECT_EQ(45093, engine.rc);
        EXPECT_STREQ("tavela.conf not found", engine.error);
    }
    // nothing was left in the process's slot: the next start succeeds
    Client_engine next;
    EXPECT_EQ(0, next.rc) << next.error;
}

TEST(Instance, RefusedInstanceParametersGiveTheirText) {
    // 99 lies above the upper bound of 60 that the expected text names.
    Client_engine engine({"cooloff=99"});
    EXPECT_EQ(SYNC_ERR_GENERIC, engine.rc);
    EXPECT_STREQ("--cooloff needs an integer value [0..60]", engine.error);
}

TEST(Instance, CoolOffValuesComeFromTheInstanceParameters) {
    // The rows build on each other and must keep their order, because the values live in the
    // process and not in the engine. Row one leaves 7 and 12; row two sets the first to 0 and
    // inherits 12; row three inherits that 0 and reads "5x" as 5.
    struct Case {
        std::initializer_list<std::string> params;
        int32_t cooloff;
        int32_t cooloff_max;
    } cases[] = {
        {{"cooloff=7", "cooloff_max=12"}, 7, 12},
        {{"cooloff=0"}, 0, 12},  // an empty parameter keeps the value before
        {{"cooloff_max=5x"}, 0, 5},
    };
    // Both settings outlive the engines made here, so the values found at the start are kept and
    // put back for the tests that run later in this process.
    const int32_t saved_default = Sync_cooloff_default, saved_max = Sync_cooloff_max;
    for (const Case& c : cases) {
        Client_engine engine(c.params);
        ASSERT_EQ(0, engine.rc) << engine.error;
        EXPECT_EQ(c.cooloff, Sync_cooloff_default.load());
        EXPECT_EQ(c.cooloff_max, Sync_cooloff_max.load());
    }
    Sync_cooloff_default = saved_default;
    Sync_cooloff_max = saved_max;
}

// A server-mode engine (a mirra child) whose configuration does not load
// still starts, and answers a peer's set-up request with the
// configuration's text.
TEST(Instance, ServerModeWithFailingConfigurationRefusesEverySetUp) {
    TempDir dir("inst_server");
    mirra_test::Listening_mirra mirra;
    const std::string err = dir.file("err");
    ASSERT_TRUE(mirra.Start({"--init", "conf_file=" + dir.file("missing/tavela.conf")}, err)) << tvtest::readWhole(err);
    // The child writes its error output on its own schedule, so the file is polled for the ready
    // line instead of being read once.
    EXPECT_TRUE(tvtest::waitFor([&] {
        return tvtest::readWhole(err).find("SYNC INIT mode=server version=1") != std::string::npos;
    })) << tvtest::readWhole(err);

    // Two rounds show that a refusal doesn't use up the listener or the stored configuration
    // error. The count of 2 at the end of the test depends on this bound.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(mirra.port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to));
        tv_feed feed{};
        // One socket carries both directions, so the same descriptor is given for reading and for
        // writing.
        EXPECT_EQ(0, tv_feed_init_socket(&feed, tv_sock{fd}, tv_sock{fd}));
        // The preamble goes out first and in network byte order, ahead of the request that
        // Send_setup_req writes on the same feed.
        const uint32_t preamble = htonl(SYNC_SETUP_PREAMBLE);
        size_t written = 0;
        ASSERT_EQ(0, tv_feed_write_all(&feed, &preamble, sizeof preamble, &written, 10000));
        // The request is filled in as a plausible push session, so that what comes back is the
        // configuration's refusal and not a complaint about a missing parameter.
        Sync_session_params request;
        request.name = "pairA";
        request.localdir = dir.file("local");
        request.remote_path = dir.file("remote");
        request.host = "127.0.0.1";
        request.host_ip = "127.0.0.1";
        request.direction = "push";
        ASSERT_TRUE(Sync_rpc::Send_setup_req(&feed, request, "initiator-id"))
            << feed.err_text << tvtest::readWhole(err);
        Sync_session_params answer;
        Sync_session_params scratch;
        std::string echoed, peer_id, preference;
        // The result of the read isn't looked at here: a refusal travels inside the answer, and
        // Get_error below takes it apart into text and code.
        Sync_rpc::Read_setup_resp(&feed, answer, echoed, peer_id, preference, scratch);
        std::string message;
        int32_t code = 0;
        // Get_error returning true means that the answer did carry an error; message and code are
        // meaningful just in that case. They match what a client engine gives at its own start for
        // a missing configuration: 45093 with the same text.
        EXPECT_TRUE(answer.Get_error(message, code)) << answer.error_text;
        EXPECT_EQ("tavela.conf not found", message) << answer.error_text;
        EXPECT_EQ(45093, code);
        // A refused set-up must not look like a completed one, so the echoed id and the peer's id
        // may not both be filled.
        EXPECT_TRUE(peer_id.empty() || echoed.empty());
        // The feed is torn down while its descriptor is still open; closing first would leave it
        // with a number that the process may already have given to something else.
        EXPECT_EQ(0, tv_feed_destroy(&feed));
        close(fd);
    }
    // the engine ran on after both refusals
    EXPECT_EQ(0, tvtest::ChildProcess::exitCode(mirra.child.stop(SIGTERM)));
    EXPECT_EQ(2, Count_of(tvtest::readWhole(err), "Setup request failed [tavela.conf not found]"))
        << tvtest::readWhole(err);
}

// A session start on a client engine that ends before the session table.
struct Start_case {
    const char* name;
    std::vector<std::string> session;  // {LDIR} stands for the local directory
    int32_t rc;
    std::string buffer;  // {LDIR} as above; "-" for an untouched buffer
    int32_t report;      // the report type, with its text in buffer (or report_text)
    std::string report_text;
    int32_t report_code;
};

// Turns "localdir={LDIR}" with "/tmp/x" into "localdir=/tmp/x". The search starts from the front
// again after each replacement, so ldir must not contain the mark itself or the loop would not
// end.
std::string Expand(std::string text, const std::string& ldir) {
    const std::string mark = "{LDIR}";
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark))
        text.replace(at, mark.size(), ldir);
    return text;
}

class StartSync : public ::testing::Test {
protected:
    // Builds the parameter list, calls sync_start and checks the four things a refusal leaves
    // behind: the return code, a cleared session handle, the caller's error buffer and the queued
    // report. The caller owns the engine, so several refusals can be run against one instance.
    void Run(const Start_case& c, Client_engine& engine, const std::string& ldir) {
        std::vector<std::string> entries;
        for (const std::string& e : c.session) entries.push_back(Expand(e, ldir));
        std::string list;
        // The zero byte is made as a one-character string because appending the literal "\0" would
        // add nothing. With the final zero below, the entries a=1 and b=2 become a=1, zero, b=2,
        // zero, zero.
        for (const std::string& e : entries) list += e + std::string(1, '\0');
        list += '\0';
        Feed_pair pair;
        ASSERT_TRUE(pair.ok());
        char error[256];
        // The buffer is filled with a known pattern so that a start that writes nothing to it can
        // be told from one that writes an empty text. The untouched value is 255 times 'q', ended
        // by the zero set next.
        memset(error, 'q', sizeof error);
        error[sizeof error - 1] = '\0';
        const std::string untouched = error;
        // A non-null start value makes the later check mean something: the handle can be null
        // afterwards only if sync_start cleared it on failure.
        void* session = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(c.rc, sync_start(engine.handle, &session, pair.Near(), list.data(), Length(list), nullptr, error,
                                   sizeof error))
            << c.name;
        EXPECT_EQ(nullptr, session) << c.name;
        const std::string expected_buffer = c.buffer == "-" ? untouched : Expand(c.buffer, ldir);
        EXPECT_EQ(expected_buffer, std::string(error)) << c.name;
        Report report;
        // The expected text picks the right report as well as being checked: it is passed to
        // Wait_for together with the type. A report with the right type but another text ends in
        // the assertion, which prints the text that was awaited.
        const std::string expected = c.report_text.empty() ? Expand(c.buffer, ldir) : Expand(c.report_text, ldir);
        ASSERT_TRUE(engine.reports.Wait_for(c.report, &report, &expected)) << c.name << ": " << expected;
        // Pair name and code are checked for startup errors alone; for an instance error, type and
        // text are all that is compared.
        if (c.report == SYNC_EVENT_SESSION_STARTUP_ERROR) {
            EXPECT_EQ("pairA", report.pair_name) << c.name;
            EXPECT_EQ(c.report_code, report.code) << c.name;
        }
    }
};

TEST_F(StartSync, RefusalsBeforeTheSessionTable) {
    TempDir dir("inst_start");
    const std::string file = dir.file("plain");
    Write(file, "x");
    const std::vector<std::string> base = {"name=pairA", "host=peer", "remotedir=/r", "host_ip=127.0.0.1"};
    // Adds a row's own entries behind the shared ones. The base has no localdir, so each row that
    // uses it has to supply one.
    auto with = [&](std::initializer_list<std::string> more) {
        std::vector<std::string> v = base;
        v.insert(v.end(), more);
        return v;
    };
    // The rows cover two ways to fail. Four fail on the directory or the host address and give a
    // startup error for the pair; the last fails while its list is validated and gives an instance
    // error. The proxy row leaves the buffer alone and puts its text in the report. Making a
    // directory below a plain file can't succeed for any user, which keeps that row independent of
    // rights.
    const Start_case cases[] = {
        {"not a directory", with({"localdir=" + file}), SYNC_ERR_GENERIC,
         "invalid local directory: " + file + ", not a directory", SYNC_EVENT_SESSION_STARTUP_ERROR, "",
         SYNC_ERR_GENERIC},
        {"missing without create_dir", with({"localdir=" + dir.file("gone")}), SYNC_ERR_GENERIC,
         "invalid local directory: " + dir.file("gone") + ", No such file or directory",
         SYNC_EVENT_SESSION_STARTUP_ERROR, "", SYNC_ERR_GENERIC},
        {"create_dir below a file", with({"localdir=" + file + "/sub", "create_dir=1"}), 45072,
         "Tried and failed to create directory: " + file + "/sub, Not a directory", SYNC_EVENT_SESSION_STARTUP_ERROR,
         "", 45072},
        {"proxy without host_ip",
         {"name=pairA", "host=peer", "remotedir=/r", "localdir=" + dir.path(), "proxy_uri=dnat://proxy:9091"},
         SYNC_ERR_GENERIC,
         "-",
         SYNC_EVENT_SESSION_STARTUP_ERROR,
         "missing remote host ip parameter",
         SYNC_ERR_GENERIC},
        {"list that does not validate",
         {"name=bad name!", "host=peer", "remotedir=/r", "localdir=" + dir.path()},
         SYNC_ERR_GENERIC,
         "-N/--name needs a regular name argument ",
         SYNC_EVENT_INSTANCE_ERROR,
         "",
         0},
    };
    for (const Start_case& c : cases) {
        // Each row gets a new engine, so a report left from an earlier row can't satisfy the wait
        // of a later one.
        Client_engine engine;
        ASSERT_EQ(0, engine.rc) << engine.error;
        Run(c, engine, dir.path());
    }
}

TEST_F(StartSync, CreateDirMakesTheMissingDirectoryAndGoesOn) {
    TempDir dir("inst_create");
    // The parents a and a/b don't exist either, so this also covers the creation of several levels
    // at once.
    const std::string ldir = dir.file("a/b/new");
    Client_engine engine;
    ASSERT_EQ(0, engine.rc) << engine.error;
    const std::string list =
        Init_list({"name=pairA", "host=peer", "remotedir=/r", "host_ip=127.0.0.1", "localdir=" + ldir, "create_dir=1"});
    Feed_pair pair;
    ASSERT_TRUE(pair.ok());
    pair.Close_far();  // the peer is gone: the start ends at the set-up
    char error[256] = "";
    void* session = nullptr;
    const int32_t rc =
        sync_start(engine.handle, &session, pair.Near(), list.data(), Length(list), nullptr, error, sizeof error);
    // The exact code depends on how the set-up notices the closed peer, so it is left open here;
    // the test checks below that the report carries the same code the caller got.
    EXPECT_NE(0, rc);
    EXPECT_EQ(nullptr, session);
    EXPECT_TRUE(Is_dir(ldir));
    // the failure is past the local directory: not one of its texts
    EXPECT_EQ(std::string::npos, std::string(error).find("local directory")) << error;
    Report report;
    ASSERT_TRUE(engine.reports.Wait_for(SYNC_EVENT_SESSION_STARTUP_ERROR, &report));
    EXPECT_EQ("pairA", report.pair_name);
    EXPECT_EQ(rc, report.code);
}

TEST_F(StartSync, AltLogDirUnderTheLocalDirectory) {
    TempDir dir("inst_altlog");
    // The log directory is set on the instance and the local directory on the session, so the
    // conflict can't show before a session start brings the two together.
    Client_engine engine({"altlogdir=" + dir.file("logs")});
    ASSERT_EQ(0, engine.rc) << engine.error;
    const std::string tail =
        " (exiting but additional messages may be logged into specified log directory. Please remove log files "
        "there.) ";
    // The caller's buffer and the report differ here: the buffer gets the bare sentence, the
    // report gets it with the tail appended. That is why this row fills both texts.
    Run({"altlogdir in localdir",
         {"name=pairA", "host=peer", "remotedir=/r", "host_ip=127.0.0.1", "localdir={LDIR}"},
         SYNC_ERR_GENERIC,
         "Log dir cannot be under {LDIR}",
         SYNC_EVENT_INSTANCE_ERROR,
         "Log dir cannot be under {LDIR}" + tail,
         0},
        engine, dir.path());
}

// A watch-service monitor that does nothing; its worker starts, or not.
class Quiet_watch_monitor : public Sync_watch_monitor {
public:
    explicit Quiet_watch_monitor(int32_t start_result) : start_result_(start_result) {}
    void Register_client(Sync_monitor_client*) override {}
    void Unregister_client(Sync_monitor_client*) override {}
    int Add_watch(const std::string&, Sync_monitor_client*) override { return 0; }
    bool Is_recursive() override { return true; }
    bool Is_watch_service() override { return true; }
    int32_t Start_worker() override { return start_result_; }

private:
    int32_t start_result_;
};

// A maker hands ownership over through out and returns 0 for success.
int32_t Make_started(const std::string&, std::unique_ptr<Sync_watch_monitor>* out) {
    out->reset(new Quiet_watch_monitor(0));
    return 0;
}
// The maker itself succeeds and gives a monitor; the failure shows up later, when Start_worker is
// called on it.
int32_t Make_unstartable(const std::string&, std::unique_ptr<Sync_watch_monitor>* out) {
    out->reset(new Quiet_watch_monitor(SYNC_ERR_THREAD_START));
    return 0;
}
// Refuses with a nonzero code and leaves out as it was, so the factory has no monitor to return.
int32_t Make_nothing(const std::string&, std::unique_ptr<Sync_watch_monitor>*) { return 22; }

// Installs a maker for one test and puts the one before back.
class Scoped_maker {
public:
    // Set_watch_monitor_maker returns the maker it replaces, and that one goes back in the
    // destructor. Guards that nest are undone in reverse order. Copies are ruled out because a
    // second destructor would install the saved maker again at some later point.
    explicit Scoped_maker(Sync_watch_monitor_maker maker) : saved_(Set_watch_monitor_maker(maker)) {}
    ~Scoped_maker() { Set_watch_monitor_maker(saved_); }
    Scoped_maker(const Scoped_maker&) = delete;
    Scoped_maker& operator=(const Scoped_maker&) = delete;

private:
    Sync_watch_monitor_maker saved_;
};

TEST(MonitorFactory, Rows) {
    // The monitor column is separate from the error column because they don't exclude each other:
    // when the worker can't start, the caller gets an error and a monitor object as well. An empty
    // spec gives the default monitor even with a maker installed.
    struct Case {
        const char* name;
        Sync_watch_monitor_maker maker;
        const char* spec;
        int32_t error;
        bool monitor;
        bool watch_service;
    } cases[] = {
        {"empty spec", nullptr, "", 0, true, false},
        {"empty spec, a maker installed", Make_started, "", 0, true, false},
        {"spec without a maker", nullptr, "redis:127.0.0.1:6379:pw", SYNC_MONITOR_ERR_CREATE, false, false},
        {"maker refuses", Make_nothing, "redis:127.0.0.1:6379", SYNC_MONITOR_ERR_CREATE, false, false},
        {"worker starts", Make_started, "redis:127.0.0.1:6379", 0, true, true},
        {"worker cannot start", Make_unstartable, "redis:127.0.0.1:6379", SYNC_MONITOR_ERR_THREAD, true, true},
    };
    for (const Case& c : cases) {
        Scoped_maker maker(c.maker);
        // Starts at -1, which no row expects, so a success row also proves that the factory wrote
        // the 0.
        int32_t error = -1;
        std::string text;
        std::unique_ptr<Sync_monitor> monitor = New_change_monitor(c.spec, &error, &text);
        EXPECT_EQ(c.error, error) << c.name;
        // The expected presence is compared as a bool and not assumed, since the last row has both
        // an error and a monitor.
        ASSERT_EQ(c.monitor, monitor != nullptr) << c.name;
        if (monitor) {
            EXPECT_EQ(c.watch_service, monitor->Is_watch_service()) << c.name;
        }
        if (c.error != 0) {
            EXPECT_FALSE(text.empty()) << c.name;
        }
        // the spec may hold a password: never in the text
        EXPECT_EQ(std::string::npos, text.find("6379")) << c.name;
    }
    int32_t error = -1;
    std::unique_ptr<Sync_monitor> windows = New_windows_monitor(&error);
    EXPECT_EQ(0, error);
    ASSERT_NE(nullptr, windows);
    EXPECT_FALSE(windows->Is_watch_service());
}

TEST(MonitorFactory, InstanceStartWithWatchSpec) {
    // The same three situations as in the factory table, now seen from the instance start: the
    // factory's error becomes the engine's return code, and its number appears again in the text.
    struct Case {
        const char* name;
        Sync_watch_monitor_maker maker;
        int32_t rc;
        const char* text;
    } cases[] = {
        {"no watch-service monitor", nullptr, 45057, "Failed to start monitor (error 45057)"},
        {"worker cannot start", Make_unstartable, 45059, "Failed to start monitor (error 45059)"},
        {"worker starts", Make_started, 0, ""},
    };
    for (const Case& c : cases) {
        // The guard comes before the engine and so outlives it. The maker has to be in place when
        // the instance starts, because the watchd spec is turned into a monitor there.
        Scoped_maker maker(c.maker);
        Client_engine engine({"watchd=redis:127.0.0.1:6379"});
        EXPECT_EQ(c.rc, engine.rc) << c.name;
        EXPECT_STREQ(c.text, engine.error) << c.name;
        if (engine.rc == 0) {
            EXPECT_TRUE(Sync_instance_of(engine.handle)->Monitor()->Is_watch_service()) << c.name;
        }
    }
}

TEST_F(StartSync, WatchSpecConflictsWithScanSettings) {
    // Without a maker the engine below would fail at its own start, and the conflict with the
    // session's settings would not be reached.
    Scoped_maker maker(Make_started);
    TempDir dir("inst_watchd");
    Client_engine engine({"watchd=redis:127.0.0.1:6379"});
    ASSERT_EQ(0, engine.rc) << engine.error;
    // Both refusals run on one engine. Their texts differ and Run waits for the text as well as
    // the type, so the first report can't be taken for the second.
    Run({"scan_interval",
         {"name=pairA", "host=peer", "remotedir=/r", "localdir={LDIR}", "scan_interval=00:10", "continuous=1"},
         SYNC_ERR_GENERIC,
         "--scan-interval conflicts with --watchd",
         SYNC_EVENT_INSTANCE_ERROR,
         "",
         0},
        engine, dir.path());
    // The second setting in conflict is tried without scan_interval, so that this refusal has a
    // single cause.
    Run({"exclude_dirs_older_than",
         {"name=pairA", "host=peer", "remotedir=/r", "localdir={LDIR}", "exclude_dirs_older_than=86400"},
         SYNC_ERR_GENERIC,
         "--exclude-dirs-older-than conflicts with --watchd",
         SYNC_EVENT_INSTANCE_ERROR,
         "",
         0},
        engine, dir.path());
}

}  // namespace

namespace {

// A session listed in a client engine's table without a start: enough for
// the stop and error paths that only look it up and mark it.
Sync_session* Listed_session(Sync_instance* instance, const std::string& localdir, const std::string& name) {
    auto* params = new Sync_session_params;
    params->localdir = params->localdir_given = localdir;
    params->remote_path = "/r";
    params->host = params->host_ip = "127.0.0.1";
    params->name = name;
    params->user = "user";
    params->Set_private_dir();
    // The database lock a set-up hands its session: without it the peer
    // thread ends the session as one that lost its lock, and it may leave
    // the table before the test looks it up.
    auto* lock = new tv_lockfile{};
    // The lock file lies beside the local directory, not in it: "/tmp/x/a" gives "/tmp/x/a.lock".
    // The directory itself therefore need not exist, and the error test below doesn't create it.
    // Until the lock is held, both objects belong to this function and are deleted here on
    // failure.
    if (tv_lockfile_acquire_once(lock, (localdir + ".lock").c_str(), SYNC_DB_LOCK_STALE_SECONDS) != TV_OK) {
        delete lock;
        delete params;
        return nullptr;
    }
    Sync_session_base* made = instance->Make_responder_session(nullptr, "own", "peer", lock, params);
    if (!made || instance->Add_reactor_session(made) != 0) return nullptr;
    // The factory returns the base type while the tests need the members of Sync_session; a
    // session of another type would come back as null.
    return dynamic_cast<Sync_session*>(made);
}

TEST(Instance, StopOfAListedSessionMarksItsTermination) {
    TempDir dir("inst_stop");
    Client_engine engine;
    ASSERT_EQ(0, engine.rc) << engine.error;
    Sync_instance* instance = Sync_instance_of(engine.handle);
    Sync_session* session = Listed_session(instance, dir.path(), "pairS");
    ASSERT_NE(nullptr, session);
    // A return of 0 means that the stop was accepted, not that the session has ended; the closed
    // report awaited next marks the end.
    EXPECT_EQ(0, sync_stop(engine.handle, session, 45100, "host asked", 0));
    // once the session is gone its handle is unknown
    ASSERT_TRUE(Eventually([&] { return engine.reports.Count(SYNC_EVENT_SESSION_CLOSED) == 1; }));
    // The pointer is used as a mere key here. The session may already be freed, so the test must
    // not look into it after the closed report.
    EXPECT_EQ(45065, sync_stop(engine.handle, session, 0, "", 0));
}

// A peer that stops a responder while it starts, without an error: the stop
// hands the session back to the table, which frees it once no one holds it,
// yet the start's outcome is read afterwards; the set-up counts as done.
TEST(Instance, AResponderStoppedDuringItsStartIsHeldUntilItsOutcomeIsRead) {
    TempDir dir("inst_resp_stop");
    Client_engine engine;
    ASSERT_EQ(0, engine.rc) << engine.error;
    Sync_instance* instance = Sync_instance_of(engine.handle);
    Sync_session* session = Listed_session(instance, dir.path(), "pairR");
    ASSERT_NE(nullptr, session);
    // The snapshot's folder, which a real set-up makes before the start.
    std::filesystem::create_directories(dir.path() + "/" + session->Get_params()->private_dir);
    // The hook puts the peer's stop in the middle of the start: it delivers the terminate request
    // with code 0 and then returns 0 itself, so the start goes on as if the transfer had begun
    // normally.
    session->Set_transfer_start([session] {
        EXPECT_EQ(0, session->Process_peer_ctrl_msg(SESSCTRL_TERM_REQ, 0, "stop"));
        return 0;
    });
    EXPECT_EQ(0, instance->Start_responder_session(session, false));
    ASSERT_TRUE(Eventually([&] { return engine.reports.Count(SYNC_EVENT_SESSION_CLOSED) == 1; }));
    // Looked at after the closed report, so an error raised on the way to the end of the session
    // would already be counted.
    EXPECT_EQ(0, engine.reports.Count(SYNC_EVENT_SESSION_ERROR));
}

TEST(Instance, SessionErrorsKeepTheFirstAndSetTheLastError) {
    TempDir dir("inst_notify");
    Client_engine engine;
    ASSERT_EQ(0, engine.rc) << engine.error;
    Sync_instance* instance = Sync_instance_of(engine.handle);
    // Shorter waits of 3 rounds at 10 milliseconds keep the test quick. They are set before the
    // first error is notified, which is when they matter.
    Sync_instance_waits waits;
    waits.notify_poll = std::chrono::milliseconds(10);
    waits.notify_rounds = 3;
    instance->Set_waits(waits);
    Sync_session* first = Listed_session(instance, dir.file("a"), "pairA");
    Sync_session* second = Listed_session(instance, dir.file("b"), "pairB");
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    // As a session's own thread would, the test keeps each session alive
    // while it reports: a stopped session leaves the table at once.
    Sessions* table = instance->Session_table();
    // Get takes a hold on the session and the Release at the end gives it back. Without it the
    // checks of Is_stopped could read a session that the table has already freed.
    ASSERT_TRUE(table->Get(first));
    ASSERT_TRUE(table->Get(second));
    instance->Notify_session_error(first, 45078, "database failed");
    EXPECT_EQ(45078, instance->Startup_error());
    EXPECT_EQ("database failed", instance->Startup_error_text());
    // The last error stores the code with its sign turned, 45078 as -45078, while the instance
    // keeps it positive.
    EXPECT_EQ(-45078, Sync_last_error::Code());
    EXPECT_EQ("database failed", Sync_last_error::Text());
    EXPECT_TRUE(first->Is_stopped());

    instance->Notify_session_error(second, 45079, "lock lost");
    EXPECT_EQ(45078, instance->Startup_error());  // the first error wins
    EXPECT_EQ(-45079, Sync_last_error::Code());   // the last error is the last
    EXPECT_EQ("lock lost", Sync_last_error::Text());
    EXPECT_TRUE(second->Is_stopped());
    // After this the test must leave both pointers alone, since nothing here keeps the sessions
    // alive any longer.
    table->Release(first);
    table->Release(second);
    // The last error is reached through static calls and isn't tied to this engine, so it is
    // cleared for the tests that follow.
    Sync_last_error::Clear();
}

TEST(Instance, LastErrorIsWholeUnderConcurrentWriters) {
    // Each text repeats a single letter and the lengths are far apart, so a mix of two writes, or
    // a text cut short, equals none of the three.
    const std::string texts[] = {std::string(300, 'a'), std::string(5, 'b'), std::string(1000, 'c')};
    std::atomic<bool> done{false};
    std::vector<std::thread> writers;
    for (int w = 0; w < 3; ++w) {
        // w is captured by value because the loop changes it while the threads run; a reference
        // would let a thread use the wrong index, or one past the last text.
        writers.emplace_back([&, w] {
            for (int i = 0; i < 20000 && !done; ++i) Sync_last_error::Set(-w - 1, texts[w]);
        });
    }
    int torn = 0;
    for (int i = 0; i < 20000; ++i) {
        const std::string seen = Sync_last_error::Text();
        // An empty text is accepted because the reader may come before the first write.
        if (!seen.empty() && seen != texts[0] && seen != texts[1] && seen != texts[2]) ++torn;
    }
    // Set before the joins so that writers still in their loop stop early; the reader has taken
    // all its samples by now.
    done = true;
    for (std::thread& t : writers) t.join();
    EXPECT_EQ(0, torn);
    Sync_last_error::Clear();
}

TEST(Instance, StatThroughTheStorageProvider) {
    TempDir dir("inst_stat");
    Write(dir.file("f"), "12345");
    Client_engine engine;
    ASSERT_EQ(0, engine.rc) << engine.error;
    // The shared pointer is kept for the whole test because the raw pointer taken from it is what
    // the calls use.
    const std::shared_ptr<raza_ctx> held = Sync_instance_of(engine.handle)->Local_storage();
    raza_ctx* storage = held.get();
    ASSERT_NE(nullptr, storage);
    Sync_raza_stat_result result;
    // Each of the three pointers is null in turn while the others are valid, so every check is
    // shown to work on its own.
    EXPECT_EQ(22, Sync_raza_stat(nullptr, dir.path().c_str(), &result, 1));
    EXPECT_EQ(22, Sync_raza_stat(storage, nullptr, &result, 1));
    EXPECT_EQ(22, Sync_raza_stat(storage, dir.path().c_str(), nullptr, 1));
    ASSERT_EQ(0, Sync_raza_stat(storage, dir.path().c_str(), &result, 1));
    EXPECT_EQ(SYNC_RAZA_KIND_DIR, result.kind);
    ASSERT_EQ(0, Sync_raza_stat(storage, dir.file("f").c_str(), &result, 1));
    // A plain file has kind 0, and its size is that of the five characters written above.
    EXPECT_EQ(0, result.kind);
    EXPECT_EQ(5u, result.size);
    EXPECT_NE(0, Sync_raza_stat(storage, dir.file("none").c_str(), &result, 1));
}

TEST(DrexMgr, StartPostsTheGateOnceAndThePortComesFromTheManager) {
    tv_sem gate;
    ASSERT_EQ(0, tv_sem_init(&gate, 0));
    {
        // The manager takes the folder of the program, so the path is cut at its last slash:
        // "/opt/x/tvcp" would give "/opt/x".
        const std::string tvcp = TV_TVCP_PROGRAM;
        Sync_drex_mgr manager(tvcp.substr(0, tvcp.rfind('/')), "/nonexistent/run", 0, &gate);
        EXPECT_EQ(0, manager.Start());
        // A second start succeeds as well but must not post the gate again: the first try below
        // takes the single post and the next one finds nothing.
        EXPECT_EQ(0, manager.Start());
        EXPECT_EQ(0, tv_sem_ntrywait(&gate, 1, 0));
        EXPECT_NE(0, tv_sem_ntrywait(&gate, 1, 0));  // posted once only
        EXPECT_EQ(0, manager.Stop());
        // The port is asked for after Stop on purpose: the call still gives a usable port, and
        // asking again gives the same one.
        const uint16_t port = manager.Management_port();
        EXPECT_NE(0, port);
        EXPECT_EQ(port, manager.Management_port());  // one manager, asked twice
        EXPECT_NE(nullptr, Tavela::DrexManager::CurrentInstance());
    }
    // the wrapper ended the manager it started
    EXPECT_EQ(nullptr, Tavela::DrexManager::CurrentInstance());
    // The manager was given a pointer to the gate, so the gate is destroyed after the block that
    // held the manager.
    EXPECT_EQ(0, tv_sem_destroy(&gate));
}

}  // namespace

namespace {

// With apply_local_docroot the host's local directory is a path below the
// configured docroot; one that climbs out of it is refused.
TEST_F(StartSync, LocalDirectoryBelowTheConfiguredDocroot) {
    TempDir dir("inst_docroot");
    const std::string docroot = dir.file("root");
    ASSERT_EQ(0, mkdir(docroot.c_str(), 0755));
    const std::string conf = dir.file("tavela.conf");
    ASSERT_TRUE(mirra_test::Write_conf(conf, docroot));
    // The docroot and the configuration that names it are both in place before this start, since a
    // configuration that can't be loaded makes the engine fail here.
    Client_engine engine({"apply_local_docroot=1", "conf_file=" + conf});
    ASSERT_EQ(0, engine.rc) << engine.error;

    // a path inside: made below the docroot (the start then ends at the
    // set-up, the peer being gone)
    {
        const std::string list = Init_list(
            {"name=pairA", "host=peer", "remotedir=/r", "host_ip=127.0.0.1", "localdir=/inside/here", "create_dir=1"});
        Feed_pair pair;
        ASSERT_TRUE(pair.ok());
        pair.Close_far();
        char error[256] = "";
        void* session = nullptr;
        TV_IGNORE_RESULT(
            sync_start(engine.handle, &session, pair.Near(), list.data(), Length(list), nullptr, error, sizeof error),
            "the peer is gone, so the start ends at the set-up; the folder is what is checked");
        // The given path looks absolute but is taken relative to the docroot: "/inside/here" ends
        // up as root/inside/here in the test's folder.
        EXPECT_TRUE(Is_dir(docroot + "/inside/here")) << error;
    }
    // The message shows the path as the host gave it, not the joined one. The directory passed to
    // Run has no effect here because no text of this row holds the mark.
    Run({"climbs out",
         {"name=pairA", "host=peer", "remotedir=/r", "host_ip=127.0.0.1", "localdir=/../outside", "create_dir=1"},
         45072,
         "invalid local directory: /../outside, outside the docroot",
         SYNC_EVENT_SESSION_STARTUP_ERROR,
         "",
         45072},
        engine, dir.path());
    // Joined to the docroot, "/../outside" would land beside it in the test's folder. Since
    // create_dir was set, this shows that the refusal comes before anything is made.
    EXPECT_FALSE(Is_dir(dir.file("outside")));
}

}  // namespace
