// Parameter lists: the list format and its faults, how each kind of key is
// stored, the masking of secrets in the parameter log, the session record's
// helpers, and the test trap ending a child process.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "SyncDebugLevel.h"
#include "sync_params.h"

namespace {

// A list buffer from entries: each ended by a zero byte, then the empty end.
std::string List(const std::vector<std::string>& entries) {
    std::string buf;
    for (const std::string& e : entries) {
        buf += e;
        buf += '\0';
    }
    buf += '\0';
    return buf;
}

bool Parse(Sync_params& params, const std::vector<std::string>& entries, bool validate = false) {
    const std::string buf = List(entries);
    return params.Parse_init_string(buf.data(), static_cast<int32_t>(buf.size()), validate);
}

// Counts its Set_param and Validate calls.
class Recording_params : public Sync_params {
public:
    void Set_param(const std::string& key, const std::string& value) override { seen.push_back(key + "=" + value); }
    bool Validate() override {
        ++validations;
        return verdict;
    }
    std::vector<std::string> seen;
    int validations = 0;
    bool verdict = false;
};

// Puts the process-wide monitor buffer size back after a test.
class ScopedMbufUnits {
public:
    ScopedMbufUnits() : saved_(Sync_mbuf_units) {}
    ~ScopedMbufUnits() { Sync_mbuf_units = saved_; }

private:
    uint32_t saved_;
};

std::string Sha1sum_of(const std::string& text) {
    const std::string command = "printf '%s' '" + text + "' | sha1sum";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return std::string();
    char out[128] = {0};
    const size_t n = fread(out, 1, sizeof out - 1, pipe);
    pclose(pipe);
    return std::string(out, n).substr(0, 40);
}

}  // namespace

TEST(SyncParams, ListLengthDecidesWellFormedness) {
    const std::string buf = List({"a=1", "b=2"});
    ASSERT_EQ(9u, buf.size());
    {
        Recording_params p;
        EXPECT_TRUE(p.Parse_init_string(buf.data(), 9, false));
        EXPECT_EQ((std::vector<std::string>{"a=1", "b=2"}), p.seen);
    }
    {
        LogCapture log;
        Recording_params p;
        EXPECT_FALSE(p.Parse_init_string(buf.data(), 8, false));
        EXPECT_EQ((std::vector<std::string>{"a=1", "b=2"}), p.seen);  // set before the fault
        EXPECT_TRUE(log.Has("Malformed initialization string"));
    }
    {
        // An entry not ended within the length is never read past it.
        LogCapture log;
        Recording_params p;
        EXPECT_FALSE(p.Parse_init_string(buf.data(), 6, false));
        EXPECT_EQ((std::vector<std::string>{"a=1"}), p.seen);
        EXPECT_TRUE(log.Has("Malformed initialization string"));
    }
    {
        LogCapture log;
        Recording_params p;
        EXPECT_FALSE(p.Parse_init_string(buf.data(), 0, true));
        EXPECT_FALSE(p.Parse_init_string(nullptr, 9, true));
        EXPECT_EQ(0, p.validations);
    }
}

TEST(SyncParams, EmptyListAndValidation) {
    Recording_params p;
    const char empty[1] = {'\0'};
    EXPECT_TRUE(p.Parse_init_string(empty, 1, false));
    EXPECT_EQ(0, p.validations);
    EXPECT_FALSE(p.Parse_init_string(empty, 1, true));  // Validate's answer
    EXPECT_EQ(1, p.validations);
    p.verdict = true;
    EXPECT_TRUE(Parse(p, {"x=1", "no equals sign", "y==2"}, true));
    EXPECT_EQ((std::vector<std::string>{"x=1", "y==2"}), p.seen);  // an entry without "=" is skipped
}

TEST(SyncParams, ParameterLogMasksSecrets) {
    LogCapture log(1, 1);
    Sync_session_params p;
    ASSERT_TRUE(Parse(p, {"pass=hunter2", "proxy_uri=dnats://u:pw@proxy:9091", "token=tok-123", "cookie=c00kie",
                          "name=docs", "host=srv", "mystery_password=s3", "remotedir=/home/u"}));
    const std::string text = log.Text();
    EXPECT_NE(std::string::npos, text.find("param pass=*****"));
    EXPECT_NE(std::string::npos, text.find("param proxy_uri=*****"));
    EXPECT_NE(std::string::npos, text.find("param token=*****"));
    EXPECT_NE(std::string::npos, text.find("param cookie=*****"));
    EXPECT_NE(std::string::npos, text.find("param name=docs"));
    EXPECT_NE(std::string::npos, text.find("param remotedir=/home/u"));
    for (const char* secret : {"hunter2", "pw@", "tok-123", "c00kie", "s3"})
        EXPECT_EQ(std::string::npos, text.find(secret)) << secret;
    // The values are stored as given.
    EXPECT_EQ("hunter2", p.pass);
    EXPECT_EQ("dnats://u:pw@proxy:9091", p.proxy_uri);
    EXPECT_EQ("tok-123", p.token);
    EXPECT_EQ("c00kie", p.cookie);
}

TEST(SyncParams, InstanceKeys) {
    ScopedMbufUnits keep;
    Sync_instance_params p;
    EXPECT_EQ("7200", p.serverport);
    EXPECT_EQ("0", p.dbglevel);
    ASSERT_TRUE(Parse(p, {"servermode=false", "quiet=", "db_sync_on=0", "db_journal_off=yes", "altlogdir=-",
                          "testflags=10", "db_cache_size=  -42x", "tvcp_dir=/opt//tv/./bin/", "serverport=7300",
                          "rmtcmd=whatever", "apply_local_docroot=0", "conf_file=/etc/t.conf", "cooloff=5"}));
    EXPECT_EQ("1", p.servermode);
    EXPECT_EQ("1", p.quiet);
    EXPECT_EQ("0", p.db_sync_on);
    EXPECT_EQ("1", p.db_journal_off);
    EXPECT_EQ("", p.altlogdir);
    EXPECT_EQ(16u, p.testflags);
    EXPECT_EQ(-42, p.db_cache_size);
    EXPECT_EQ("/opt/tv/bin", p.tvcp_dir.substr(0, 11));
    EXPECT_EQ("7300", p.serverport);
    EXPECT_EQ("0", p.apply_local_docroot);
    EXPECT_EQ("/etc/t.conf", p.conf_file);
    EXPECT_EQ("5", p.cooloff);

    const struct {
        const char* text;
        uint32_t mask;
    } masks[] = {{"1", 1}, {"0x1F", 31}, {"aB", 0xAB}, {"7g9", 7}, {"", 0}, {"zz", 0}};
    for (const auto& m : masks) {
        ASSERT_TRUE(Parse(p, {std::string("testflags=") + m.text}));
        EXPECT_EQ(m.mask, p.testflags) << m.text;
    }
    for (const char* marker : {"!", "!!", "-"}) {
        ASSERT_TRUE(Parse(p, {"altlogdir=/var/log", std::string("altlogdir=") + marker}));
        EXPECT_EQ("", p.altlogdir) << marker;
    }
    ASSERT_TRUE(Parse(p, {"altlogdir=/var//log/"}));
    EXPECT_EQ(0u, p.altlogdir.find("/var/log"));

    ASSERT_TRUE(Parse(p, {"mbuf_size=1000"}));
    EXPECT_EQ(16384u, Sync_mbuf_units);
    ASSERT_TRUE(Parse(p, {"mbuf_size=100000"}));
    EXPECT_EQ(25000u, Sync_mbuf_units);
    ASSERT_TRUE(Parse(p, {"mbuf_size=1m"}));
    EXPECT_EQ(262144u, Sync_mbuf_units);
    ASSERT_TRUE(Parse(p, {"mbuf_size=99999999999"}));
    EXPECT_EQ(16384u, Sync_mbuf_units);  // too large reads as 0, then the minimum
}

TEST(SyncParams, UnknownKeysAreLoggedAndIgnored) {
    ScopedSyncDebugLevel engine(0);
    LogCapture log;
    Sync_instance_params instance;
    Sync_session_params session;
    ASSERT_TRUE(Parse(instance, {"bogus=1"}));
    ASSERT_TRUE(Parse(session, {"name =x", "secret_key=abc", "name="}));
    EXPECT_TRUE(log.Has("[Ins_params] Unknown Sync instance parameter, bogus=1"));
    EXPECT_TRUE(log.Has("[Sess_params] Unknown Sync session parameter, name =x"));
    EXPECT_TRUE(log.Has("[Sess_params] Unknown Sync session parameter, secret_key=*****"));
    EXPECT_FALSE(log.Has("abc"));
    EXPECT_EQ("", session.name);
}

TEST(SyncParams, SessionKeys) {
    Sync_session_params p({"- *.tmp", "+ keep"});
    EXPECT_EQ("push", p.direction);
    EXPECT_EQ("sha1-sparse", p.checksum);
    EXPECT_EQ("22", p.tcpport);
    EXPECT_EQ("1", p.no_scan_dir_rename);
    EXPECT_EQ(2147483647, p.scan_interval_value[0]);
    ASSERT_TRUE(Parse(
        p, {"localdir=/data/docs", "raltlogdir=!!", "altlogdir=-", "exclude=*.bak", "include=*.doc",
            "excludefrom=/etc/ex", "privatekeypath=/home/u//.ssh/id_a", "privatekeypath=/k/./id_b", "continuous=false",
            "reset=0", "transfer_threads=2", "transfer_threads=1:3", "keepdirlocal=/keep/../kept",
            "localmountsignature=/mnt/sig", "svrcmd=x", "direction=PULL", "direction=bidi", "remotedbdir=/r//db"}));
    EXPECT_EQ("/data/docs", p.localdir);
    EXPECT_EQ("/data/docs", p.localdir_given);
    EXPECT_EQ("", p.raltlogdir);
    EXPECT_EQ("-", p.altlogdir);
    EXPECT_EQ((std::vector<std::string>{"- *.tmp", "+ keep", "- *.bak", "+ *.doc", ".- /etc/ex"}), p.filter_rules);
    EXPECT_EQ((std::vector<std::string>{"/home/u/.ssh/id_a", "/k/id_b"}), p.privatekeypath);
    EXPECT_EQ("1", p.continuous);
    EXPECT_EQ("0", p.reset);
    EXPECT_EQ((std::vector<std::string>{"2", "1:3"}), p.transfer_threads);
    EXPECT_EQ("/kept", p.keepdirlocal);
    EXPECT_EQ("/kept", p.keep_dir);
    EXPECT_EQ("/mnt/sig", p.mount_signature);
    EXPECT_EQ("bidi", p.direction);  // the last value wins
    EXPECT_EQ("/r/db", p.remotedbdir);
}

TEST(SyncParams, TestflagsArmNothingInASessionList) {
    LogCapture log;
    Sync_session_params p;
    ASSERT_TRUE(Parse(p, {"testflags=1"}));
    EXPECT_TRUE(log.Has("Unknown Sync session parameter, testflags=1"));
}

TEST(SyncParams, ErrorText) {
    Sync_session_params p;
    p.Set_error("disk full", 28);
    EXPECT_EQ("Error: disk full(28)", p.error_text);
    p.Set_error("x", 0);
    EXPECT_EQ("Error: x(0)", p.error_text);
    struct Case {
        const char* text;
        bool ok;
        const char* message;
        int32_t code;
    };
    const Case cases[] = {
        {"Error: x(0)", true, "x", 0},
        {"Error: disk full(28)", true, "disk full", 28},
        {"Error: a (b) c(45072)", true, "a (b) c", 45072},
        {"Error: no code", true, "no code", 0},
        {"Error: (7) tail", true, "(7) tail", 0},
        {"Error: bad(12a)", true, "bad(12a)", 0},
        {"Error: ", true, "", 0},
        {"Failure: x(1)", false, "", 0},
        {"", false, "", 0},
    };
    for (const Case& c : cases) {
        p.error_text = c.text;
        std::string message = "unchanged";
        int32_t code = -5;
        ASSERT_EQ(c.ok, p.Get_error(message, code)) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(c.message, message) << c.text;
        EXPECT_EQ(c.code, code) << c.text;
    }
}

TEST(SyncParams, PairHelpers) {
    Sync_session_params p;
    p.name = "docs";
    p.local_host = "pc1";
    p.localdir = "C:/data";
    p.host = "srv";
    p.remote_path = "/home/u/docs";
    std::ostringstream out;
    Print_session_params(out, p);
    EXPECT_EQ("[pairname=docs(pc1:C:/data<- ->srv:/home/u/docs),push]", out.str());

    EXPECT_EQ("<C:/data,srv,/home/u/docs>", p.Pair_description());
    p.host_ip = "10.0.0.2";
    EXPECT_EQ("<C:/data,10.0.0.2,/home/u/docs>", p.Pair_description());
    p.remote_path.clear();
    EXPECT_EQ("", p.Pair_description());

    p.Set_private_dir();
    EXPECT_EQ("~private-tav/docs", p.private_dir);
}

TEST(SyncParams, PairHashIsTheSha1OfTheJoinedTexts) {
    Sync_session_params p;
    p.localdir = "/data/docs";
    p.remote_path = "/home/u/docs";
    p.host = "srv.example";
    p.name = "docs";
    p.Compute_pair_hash(true);
    std::string expected = Sha1sum_of("/data/docssrv.exampledocs");
    ASSERT_EQ(40u, expected.size());
    for (char& c : expected) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(expected, p.pair_hash);

    p.Compute_pair_hash(false);
    expected = Sha1sum_of("/home/u/docssrv.exampledocs");
    for (char& c : expected) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(expected, p.pair_hash);
}

TEST(SyncParams, LowercaseCopyAndUrlWithoutPassword) {
    char out[8];
    EXPECT_EQ(7u, Lowercase_copy("SHA1-Sparse", out, sizeof out));
    EXPECT_STREQ("sha1-sp", out);
    EXPECT_EQ(0u, Lowercase_copy(nullptr, out, sizeof out));
    EXPECT_EQ(0u, Lowercase_copy("x", nullptr, 4));

    EXPECT_EQ("dnats://user@proxy", Url_without_password("dnats://user:secret@proxy:9091"));
    EXPECT_EQ("https://host/path", Url_without_password("https://host/path"));
    EXPECT_EQ("/plain/path", Url_without_password("/plain/path"));
    EXPECT_EQ(std::string::npos, Url_without_password("dnat://u:pw@[bad").find("pw"));
}

TEST(SyncTestTrap, ExitingPointsEndTheChildProcess) {
    Sync_instance_params p;
    ASSERT_TRUE(Parse(p, {"testflags=1"}));
    EXPECT_EXIT(Sync_test_trap(p.logger.get(), p.testflags, 0, "the first point"), testing::ExitedWithCode(100), "");
    EXPECT_EXIT(Sync_test_trap(nullptr, 0x4, 2, "point two"), testing::ExitedWithCode(102), "");
}

TEST(SyncTestTrap, ClearBitsDoNothingAndPausingPointsReturn) {
    ScopedSyncDebugLevel engine(0);
    LogCapture log;
    tv_log_set_enabled(1);
    Sync_logger logger("Trap");
    Sync_test_trap(&logger, 16, 5, "five");
    Sync_test_trap(&logger, 1, 5, "five");
    Sync_test_trap(&logger, 0, 0, "zero");
    Sync_test_trap(&logger, 0xFFFFFFFFu, 40, "beyond");
    Sync_test_trap(&logger, 16, 4, "point four");  // sleeps, then returns
    EXPECT_FALSE(log.Has("five"));
    EXPECT_FALSE(log.Has("zero"));
    EXPECT_FALSE(log.Has("beyond"));
    EXPECT_TRUE(log.Has("[Trap] reached point four, pausing"));
}
