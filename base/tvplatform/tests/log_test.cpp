// The process-wide log on real files in a temporary folder: line layout,
// levels and switches, folding of repeated lines, the ring of numbered files
// with the hard-linked base name, the ":N" size suffix, standard error, errno
// and concurrent writers.
#include <gtest/gtest.h>

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "StderrCapture.h"
#include "TempDir.h"
#include "tvplatform/tv_log.h"
#include "tvplatform/tv_thread.h"
#include "tvplatform/tv_time.h"

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Splits at "\r\n"; a missing final line end leaves the last piece out.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0, end;
    while ((end = text.find("\r\n", at)) != std::string::npos) {
        out.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return out;
}

ino_t Inode(const fs::path& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::string Hex(unsigned v, int width = 0) {
    char buf[32];
    snprintf(buf, sizeof buf, "%0*x", width, v);
    return buf;
}

// The "[pid-tid" of this process and thread as the prefix writes them.
std::string Ids(bool padded_tid) {
    return Hex(static_cast<unsigned>(getpid())) + "-" + Hex(tv_thread_self_id(), padded_tid ? 8 : 0);
}

bool HexDigits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!isdigit(static_cast<unsigned char>(c)) && !(c >= 'a' && c <= 'f')) return false;
    return true;
}

// Splits a line "YYYY-MM-DD HH:MM:SS.mmm [pid-tid] body" into its ids and
// body; false when the line has another shape. (Matched by hand: the test
// compiles much faster without a regular-expression library.)
bool SplitLine(const std::string& line, std::string* ids, std::string* body) {
    static const char kShape[] = "dddd-dd-dd dd:dd:dd.ddd [";
    const size_t n = sizeof kShape - 1;
    if (line.size() < n) return false;
    for (size_t i = 0; i < n; i++) {
        bool ok = kShape[i] == 'd' ? isdigit(static_cast<unsigned char>(line[i])) != 0 : line[i] == kShape[i];
        if (!ok) return false;
    }
    size_t close = line.find("] ", n);
    if (close == std::string::npos) return false;
    std::string inner = line.substr(n, close - n);
    size_t dash = inner.find('-');
    if (dash == std::string::npos || !HexDigits(inner.substr(0, dash)) || !HexDigits(inner.substr(dash + 1)))
        return false;
    *ids = inner;
    *body = line.substr(close + 2);
    return true;
}

// The line has the stamp, exactly these ids and this body.
bool LineIs(const std::string& line, const std::string& ids, const std::string& body) {
    std::string got_ids, got_body;
    return SplitLine(line, &got_ids, &got_body) && got_ids == ids && got_body == body;
}

// "Last message repeated N times": N, or -1 for another line.
long RepeatCount(const std::string& line) {
    static const std::string head = "Last message repeated ", tail = " times";
    if (line.size() <= head.size() + tail.size() || line.compare(0, head.size(), head) != 0 ||
        line.compare(line.size() - tail.size(), tail.size(), tail) != 0)
        return -1;
    std::string digits = line.substr(head.size(), line.size() - head.size() - tail.size());
    for (char c : digits)
        if (!isdigit(static_cast<unsigned char>(c))) return -1;
    return std::stol(digits);
}

class LogTest : public ::testing::Test {
protected:
    // The log's settings are the process's: a test of another suite run
    // before in the same process may have left debug lines on.
    void SetUp() override {
        ResetLog();
        ASSERT_FALSE(tmp_.path().empty());
        dir_ = tmp_.path();
    }
    void TearDown() override { ResetLog(); }
    static void ResetLog() {
        tv_log_close();
        tv_log_set_enabled(1);
        tv_log_set_debug(0);
        tv_log_set_errors_only(0);
        tv_log_set_level(0);
        tv_log_set_dir_fn(nullptr);
        tv_log_set_crash_hooks(nullptr, nullptr);
    }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    std::string Base() const { return ReadAll(dir_ / "x.log"); }
    void MakeFile(const std::string& name, uintmax_t size) {
        std::ofstream(dir_ / name).put('.');
        fs::resize_file(dir_ / name, size);
    }
    TempDir tmp_{"tvlog"};
    fs::path dir_;
};

TEST_F(LogTest, LineLayoutPerLevel) {
    ASSERT_EQ(TV_OK, tv_log_init(TV_LOG_KIND_FILE, Path("x.log").c_str()));
    tv_log_set_debug(1);
    // Read from the log's own clock: time() reads a coarser one, which can
    // still show the second before when the log's stamp already shows the next.
    tv_timeval start, end;
    ASSERT_EQ(TV_OK, tv_time_now(&start));
    time_t before = start.tv_sec;
    EXPECT_EQ(TV_OK, tv_log_err("error %d", 1));
    EXPECT_EQ(TV_OK, tv_log_msg("normal %s", "two"));
    EXPECT_EQ(TV_OK, tv_log_dbg("debug %c", '3'));
    EXPECT_EQ(TV_OK, tv_log_printf(TV_LOG_MSG, "printf %u", 4u));
    ASSERT_EQ(TV_OK, tv_time_now(&end));
    time_t after = end.tv_sec;

    std::string text = Base();
    std::vector<std::string> lines = Lines(text);
    ASSERT_EQ(4u, lines.size()) << text;
    EXPECT_EQ(text.size(), text.rfind("\r\n") + 2);  // ends in a line end
    const char* bodies[] = {"ERR error 1", "LOG normal two", "DBG debug 3", "LOG printf 4"};
    for (size_t i = 0; i < 4; i++) {
        std::string ids, body;
        ASSERT_TRUE(SplitLine(lines[i], &ids, &body)) << lines[i];
        EXPECT_EQ(Ids(true), ids);
        EXPECT_EQ(bodies[i], body);
    }
    // The stamp is local wall-clock time.
    char lo[32], hi[32];
    struct tm tm;
    strftime(lo, sizeof lo, "%Y-%m-%d %H:%M:%S", localtime_r(&before, &tm));
    strftime(hi, sizeof hi, "%Y-%m-%d %H:%M:%S", localtime_r(&after, &tm));
    std::string stamp = lines[0].substr(0, 19);
    EXPECT_LE(std::string(lo), stamp);
    EXPECT_GE(std::string(hi), stamp);
}

TEST_F(LogTest, ThreadIdIsPaddedToEightDigits) {
    ASSERT_EQ(TV_OK, tv_log_init(TV_LOG_KIND_FILE, Path("x.log").c_str()));
    uint32_t tid = 0;
    std::thread t([&] {
        tid = tv_thread_self_id();
        tv_log_msg("from a thread");
    });
    t.join();
    std::string line = Lines(Base()).at(0);
    EXPECT_NE(std::string::npos, line.find("-" + Hex(tid, 8) + "] LOG from a thread")) << line;
}

TEST_F(LogTest, RepeatedLinesFold) {
    ASSERT_EQ(TV_OK, tv_log_init(TV_LOG_KIND_FILE, Path("x.log").c_str()));
    for (int i = 0; i < 3; i++) tv_log_err("same %d", 1);
    tv_log_msg("different");
    tv_log_msg("different");
    tv_log_err("same %d", 1);

    std::vector<std::string> lines = Lines(Base());
    ASSERT_EQ(5u, lines.size());
    EXPECT_TRUE(LineIs(lines[0], Ids(true), "ERR same 1")) << lines[0];
    EXPECT_EQ("Last message repeated 2 times", lines[1]);
    // After a fold the thread id is printed without padding.
    EXPECT_TRUE(LineIs(lines[2], Ids(false), "LOG different")) << lines[2];
    EXPECT_EQ("Last message repeated 1 times", lines[3]);
    EXPECT_TRUE(LineIs(lines[4], Ids(false), "ERR same 1")) << lines[4];
}

// The same message at another level is a different line.
TEST_F(LogTest, LevelTagIsPartOfTheFoldedText) {
    ASSERT_EQ(TV_OK, tv_log_init(TV_LOG_KIND_FILE, Path("x.log").c_str()));
    tv_log_err("text");
    tv_log_msg("text");
    std::vector<std::string> lines = Lines(Base());
    ASSERT_EQ(2u, lines.size());
    EXPECT_NE(std::string::npos, lines[1].find("LOG text"));
}

struct SwitchCase {
    const char* name;
    int enabled, debug;
    int level;  // written with tv_log_printf
    bool written;
};

void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }

class LogSwitches : public LogTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(LogSwitches, DecideWhatIsWritten) {
    const SwitchCase& c = GetParam();
    ASSERT_EQ(TV_OK, tv_log_init(TV_LOG_KIND_FILE, Path("x.log").c_str()));
    tv_log_set_enabled(c.enabled);
    tv_log_set_debug(c.debug);
    switch (c.level) {
    case 0: tv_log_err("line"); break;
    case 1: tv_log_msg("line"); break;
    case 2: tv_log_dbg("line"); break;
    default: tv_log_printf(c.level, "line"); break;
    }
    EXPECT_EQ(c.written ? 1u : 0u, Lines(Base()).size());
}

INSTANTIATE_TEST_SUITE_P(
    Table, LogSwitches,
    ::testing::Values(SwitchCase{"ErrWhileDisabled", 0, 1, 0, false}, SwitchCase{"MsgWhileDisabled", 0, 1, 1, false},
                      SwitchCase{"DbgWhileDisabled", 0, 1, 2, false}, SwitchCase{"DbgWhileDebugOff", 1, 0, 2, false},
                      SwitchCase{"LevelThreeWhileDebugOff", 1, 0, 3, false},
                      SwitchCase{"ErrWithDebugOff", 1, 0, 0, true}, SwitchCase{"MsgWithDebugOff", 1, 0, 1, true},
                      SwitchCase{"DbgWhileDebugOn", 1, 1, 2, true},
                      SwitchCase{"LevelThreeWhileDebugOn", 1, 1, 3, true}),
    [](const ::testing::TestParamInfo<SwitchCase>& i) { return std::string(i.param.name); });

// Errors only: error lines are written, every other level is dropped, and
// switching it off writes them again.
TEST_F(LogTest, ErrorsOnlyKeepsTheErrorLines) {
    ASSERT_EQ(TV_OK, tv_log_init(TV_LOG_KIND_FILE, Path("x.log").c_str()));
    tv_log_set_enabled(1);
    tv_log_set_debug(1);
    tv_log_set_errors_only(1);
    tv_log_err("kept");
    tv_log_msg("dropped");
    tv_log_dbg("dropped");
    tv_log_printf(3, "dropped");
    tv_log_set_errors_only(0);
    tv_log_msg("again");
    tv_log_set_debug(0);
    const std::vector<std::string> lines = Lines(Base());
    ASSERT_EQ(2u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("kept"));
    EXPECT_NE(std::string::npos, lines[1].find("again"));
}

TEST_F(LogTest, LevelIsStoredButNotUsedByTheWriter) {
    ASSERT_EQ(TV_OK, tv_log_init(TV_LOG_KIND_FILE, Path("x.log").c_str()));
    tv_log_set_level(2);
    EXPECT_EQ(2, tv_log_get_level());
    tv_log_dbg("still needs debug on");
    EXPECT_EQ(0u, Lines(Base()).size());
}

TEST_F(LogTest, MessageIsCutTo4089Characters) {
    ASSERT_EQ(TV_OK, tv_log_init(TV_LOG_KIND_FILE, Path("x.log").c_str()));
    std::string longText(5000, 'a');
    tv_log_msg("%s", longText.c_str());
    std::string line = Lines(Base()).at(0);
    size_t at = line.find("LOG ");
    ASSERT_NE(std::string::npos, at);
    EXPECT_EQ(4u + 4089u, line.size() - at);
}

TEST_F(LogTest, DashWritesToStandardErrorOnly) {
    fs::path old = fs::current_path();
    fs::current_path(dir_);
    StderrCapture cap;
    ASSERT_EQ(TV_OK, tv_log_init(TV_LOG_KIND_FILE, "-"));
    tv_log_err("to %s", "stderr");
    tv_log_msg("second");
    tv_log_msg("second");
    tv_log_msg("third");
    std::string text = cap.Take();
    fs::current_path(old);
    // Repeats fold here too, and no "Last message repeated" line is written.
    EXPECT_EQ("ERR to stderr\r\nLOG second\r\nLOG third\r\n", text);
    EXPECT_TRUE(fs::is_empty(dir_));
}

// Threads that log to standard error at once never cut into each other's
// lines, and each thread's lines keep their order.
TEST_F(LogTest, StandardErrorLinesOfConcurrentThreadsStayWhole) {
    constexpr int kThreads = 4, kLines = 300;
    const std::string body(3000, 'x');
    std::string text;
    {
        StderrCapture cap;
        ASSERT_EQ(TV_OK, tv_log_init(TV_LOG_KIND_FILE, "-"));
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; t++)
            threads.emplace_back([&, t] {
                for (int i = 0; i < kLines; i++) tv_log_msg("%d %d %s", t, i, body.c_str());
            });
        for (std::thread& t : threads) t.join();
        text = cap.Take();
    }
    std::map<int, int> next;
    std::istringstream in(text);
    int lines = 0;
    for (std::string line; std::getline(in, line); ++lines) {
        int t = -1, i = -1;
        char rest[8] = "";
        ASSERT_EQ(3, sscanf(line.c_str(), "LOG %d %d %7s", &t, &i, rest)) << line.substr(0, 40);
        EXPECT_EQ(next[t]++, i) << "thread " << t;
        EXPECT_EQ("LOG " + std::to_string(t) + " " + std::to_string(i) + " " + body + "\r", line);
    }
    EXPECT_EQ(kThreads * kLines, lines);
}

TEST_F(LogTest, EchoLevelCopiesToStandardError) {
    ASSERT_EQ(TV_OK, tv_log_init(TV_LOG_KIND_FILE, Path("x.log").c_str()));
    tv_log_set_echo_level(TV_LOG_ERR);
    StderrCapture cap;
    tv_log_err("shown");
    tv_log_msg("file only");
    EXPECT_EQ("ERR shown\r\n", cap.Take());
    EXPECT_EQ(2u, Lines(Base()).size());
    tv_log_close();
    // Closing resets the echo level.
    ASSERT_EQ(TV_OK, tv_log_init(TV_LOG_KIND_FILE, Path("x.log").c_str()));
    StderrCapture cap2;
    tv_log_err("not shown");
    EXPECT_EQ("", cap2.Take());
}

// errno is the same after a log call as before it, on every path.
TEST_F(LogTest, ErrnoIsUnchanged) {
    struct Probe {
        const char* name;
        std::function<void()> call;
    };
    std::vector<Probe> probes = {
        {"err", [] { tv_log_err("x %d", 1); }}, {"msg", [] { tv_log_msg("y"); }},
        {"dbg", [] { tv_log_dbg("z"); }},       {"printf", [] { tv_log_printf(TV_LOG_ERR, "p"); }},
        {"folded", [] { tv_log_msg("y"); }},
    };
    auto run_all = [&](const char* sink) {
        for (const Probe& p : probes) {
            for (int e : {0, EACCES, ENOENT, 12345}) {
                errno = e;
                p.call();
                EXPECT_EQ(e, errno) << sink << " " << p.name;
            }
        }
    };
    tv_log_set_debug(1);
    run_all("not initialised");
    ASSERT_EQ(TV_OK, tv_log_init(TV_LOG_KIND_FILE, Path("x.log").c_str()));
    run_all("file");
    // A log whose folder vanished: opening the next file fails inside the call.
    EXPECT_EQ(0, tv_log_set_size_limit(1));
    fs::remove_all(dir_);
    std::string big(4000, 'b');
    {
        StderrCapture quiet;
        for (int i = 0; i < 40; i++) {
            errno = EINTR;
            tv_log_msg("%d %s", i, big.c_str());
            EXPECT_EQ(EINTR, errno) << i;
        }
        EXPECT_NE(std::string::npos, quiet.Take().find("Error opening log directory"));
    }
    fs::create_directory(dir_);
    tv_log_close();
    StderrCapture cap;
    ASSERT_EQ(TV_OK, tv_log_init(TV_LOG_KIND_FILE, "-"));
    run_all("stderr");
}

tv_err_t CallV(int level, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    tv_err_t rc = tv_log_vprintf(level, fmt, ap);
    va_end(ap);
    return rc;
}

TEST_F(LogTest, NotInitialisedRefusesLines) {
    EXPECT_EQ(TV_EINVAL, CallV(TV_LOG_ERR, "refused"));
    EXPECT_EQ(TV_OK, tv_log_err("ignored"));  // the callers always get 0
    EXPECT_EQ(TV_OK, tv_log_msg("ignored"));
    EXPECT_EQ(TV_OK, tv_log_printf(TV_LOG_ERR, "ignored"));
    ASSERT_EQ(TV_OK, tv_log_init(TV_LOG_KIND_FILE, Path("x.log").c_str()));
    EXPECT_EQ(TV_OK, CallV(TV_LOG_ERR, "accepted"));
    tv_log_close();
    EXPECT_EQ(TV_EINVAL, CallV(TV_LOG_ERR, "refused again"));
    EXPECT_EQ(1u, Lines(Base()).size());
}

TEST_F(LogTest, InitArgumentsAndSecondInit) {
    EXPECT_EQ(TV_EINVAL, tv_log_init(3, Path("x.log").c_str()));
    std::string tooLong = dir_.string() + "/" + std::string(520, 'n');
    EXPECT_EQ(TV_EPATHMAX, tv_log_init(TV_LOG_KIND_FILE, tooLong.c_str()));
    tv_log_close();
    EXPECT_EQ(TV_EINVAL, tv_log_init(TV_LOG_KIND_FILE, nullptr));
    tv_log_close();

    ASSERT_EQ(TV_OK, tv_log_init(TV_LOG_KIND_FILE, Path("x.log").c_str()));
    EXPECT_EQ(TV_OK, tv_log_init(TV_LOG_KIND_FILE, Path("y.log:3").c_str()));
    tv_log_msg("first log");
    EXPECT_FALSE(fs::exists(dir_ / "y.0.log"));
    EXPECT_EQ(10ull << 20, tv_log_get_size_limit());
    EXPECT_EQ(1u, Lines(Base()).size());
}

// A start that failed leaves the log not started: a later valid start opens
// its file and writes to it, whatever made the first one fail.
TEST_F(LogTest, StartAfterAFailedStartWorks) {
    struct {
        const char* what;
        std::function<tv_err_t()> fail;
        tv_err_t rc;
    } cases[] = {
        {"no path", [] { return tv_log_init(TV_LOG_KIND_FILE, nullptr); }, TV_EINVAL},
        {"unknown kind", [this] { return tv_log_init(3, Path("x.log").c_str()); }, TV_EINVAL},
        {"path too long",
         [this] { return tv_log_init(TV_LOG_KIND_FILE, (dir_.string() + "/" + std::string(520, 'n')).c_str()); },
         TV_EPATHMAX},
        {"missing folder", [this] { return tv_log_init(TV_LOG_KIND_FILE, Path("none/y.log:2").c_str()); }, TV_ENOENT},
    };
    int round = 0;
    for (auto& c : cases) {
        StderrCapture cap;
        EXPECT_EQ(c.rc, c.fail()) << c.what;
        cap.Take();
        std::string name = "ok" + std::to_string(round++) + ".log";
        ASSERT_EQ(TV_OK, tv_log_init(TV_LOG_KIND_FILE, Path(name).c_str())) << c.what;
        EXPECT_EQ(10ull << 20, tv_log_get_size_limit()) << c.what;  // nothing kept from the failed start
        tv_log_msg("written after %s", c.what);
        std::vector<std::string> lines = Lines(ReadAll(dir_ / name));
        ASSERT_EQ(1u, lines.size()) << c.what;
        EXPECT_TRUE(LineIs(lines[0], Ids(true), std::string("LOG written after ") + c.what)) << lines[0];
        tv_log_close();
    }
}

TEST_F(LogTest, MissingFolderIsReported) {
    std::string path = Path("none/x.log");
    StderrCapture cap;
    EXPECT_EQ(TV_ENOENT, tv_log_init(TV_LOG_KIND_FILE, path.c_str()));
    EXPECT_EQ("Error opening log directory " + Path("none") + "\n", cap.Take());
}

int g_installs, g_removes;

TEST_F(LogTest, CrashHooksRunOnInitAndClose) {
    g_installs = g_removes = 0;
    tv_log_set_crash_hooks([] { g_installs++; }, [] { g_removes++; });
    ASSERT_EQ(TV_OK, tv_log_init(TV_LOG_KIND_FILE, Path("x.log").c_str()));
    EXPECT_EQ(1, g_installs);
    EXPECT_EQ(0, g_removes);
    tv_log_close();
    EXPECT_EQ(1, g_removes);
}

// ---- the ring of files ----------------------------------------------------

struct SuffixCase {
    const char* name;
    const char* path;  // relative to the temp folder
    uint64_t limit;
    const char* first;  // file in use
    const char* base;   // hard link to it
};

void PrintTo(const SuffixCase& c, std::ostream* os) { *os << c.name; }

class LogSuffix : public LogTest, public ::testing::WithParamInterface<SuffixCase> {};

TEST_P(LogSuffix, SetsLimitAndNames) {
    const SuffixCase& c = GetParam();
    fs::create_directory(dir_ / "d");
    ASSERT_EQ(TV_OK, tv_log_init(TV_LOG_KIND_FILE, Path(c.path).c_str()));
    EXPECT_EQ(c.limit, tv_log_get_size_limit());
    tv_log_msg("hello");
    ASSERT_TRUE(fs::exists(dir_ / c.first));
    EXPECT_EQ(Inode(dir_ / c.first), Inode(dir_ / c.base));
    EXPECT_NE(std::string::npos, ReadAll(dir_ / c.first).find("LOG hello"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, LogSuffix,
    ::testing::Values(SuffixCase{"FiveMiB", "x.log:5", 5ull << 20, "x.0.log", "x.log"},
                      SuffixCase{"NoSuffix", "x.log", 10ull << 20, "x.0.log", "x.log"},
                      SuffixCase{"NoDot", "d/trace:2", 2ull << 20, "d/trace.0", "d/trace"},
                      SuffixCase{"LastDotOnly", "d/a.b.log:1", 1ull << 20, "d/a.b.0.log", "d/a.b.log"},
                      SuffixCase{"ZeroKeepsDefault", "x.log:0", 10ull << 20, "x.0.log", "x.log"},
                      SuffixCase{"TooLargeKeepsDefault", "x.log:536870912", 10ull << 20, "x.0.log", "x.log"},
                      SuffixCase{"LargestAccepted", "x.log:536870911", 536870911ull << 20, "x.0.log", "x.log"},
                      SuffixCase{"ColonWithoutDigitsStays", "d/x:y.log", 10ull << 20, "d/x:y.0.log", "d/x:y.log"},
                      // A backslash is a character of the name here: the
                      // file "d\\x.log" beside the folder "d", not in it.
                      SuffixCase{"Backslashes", "d\\x.log:3", 3ull << 20, "d\\x.0.log", "d\\x.log"}),
    [](const ::testing::TestParamInfo<SuffixCase>& i) { return std::string(i.param.name); });

tv_err_t g_dir_result;
std::string g_default_dir;
tv_err_t DefaultDir(char* out, size_t size) {
    if (g_dir_result) return g_dir_result;
    snprintf(out, size, "%s", g_default_dir.c_str());
    return TV_OK;
}

TEST_F(LogTest, BareNameGoesToTheDefaultFolder) {
    g_dir_result = TV_OK;
    g_default_dir = (dir_ / "var" / "log").string();
    tv_log_set_dir_fn(DefaultDir);
    ASSERT_EQ(TV_OK, tv_log_init(TV_LOG_KIND_DEFAULT, "a.log:5"));
    EXPECT_EQ(5ull << 20, tv_log_get_size_limit());
    tv_log_msg("placed");
    EXPECT_EQ(Inode(dir_ / "var/log/a.0.log"), Inode(dir_ / "var/log/a.log"));
    EXPECT_NE(std::string::npos, ReadAll(dir_ / "var/log/a.log").find("LOG placed"));
    tv_log_close();

    g_dir_result = TV_EACCES;
    EXPECT_EQ(TV_EACCES, tv_log_init(TV_LOG_KIND_DEFAULT, "a.log"));
    tv_log_close();

    g_dir_result = TV_OK;
    g_default_dir = dir_.string() + "/" + std::string(515, 'd');
    EXPECT_EQ(TV_ERANGE, tv_log_init(TV_LOG_KIND_DEFAULT, "a.log"));
}

TEST_F(LogTest, BareNameWithoutFolderFunctionUsesProgramFolder) {
    fs::path exeDir = fs::read_symlink("/proc/self/exe").parent_path();
    std::string name = "tvlog-probe-" + std::to_string(getpid()) + ".log";
    std::string stem = "tvlog-probe-" + std::to_string(getpid());
    ASSERT_EQ(TV_OK, tv_log_init(TV_LOG_KIND_DEFAULT, name.c_str()));
    tv_log_msg("beside the program");
    tv_log_close();
    bool found = fs::exists(exeDir / (stem + ".0.log"));
    fs::remove(exeDir / name);
    fs::remove(exeDir / (stem + ".0.log"));
    EXPECT_TRUE(found);
}

// Files present before the start decide which file is continued.
struct StartCase {
    const char* name;
    std::map<int, uintmax_t> present;  // digit -> size
    int in_use;
    std::set<int> deleted;
    bool relinked;
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class LogStart : public LogTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(LogStart, ChoosesFileAndKeepsGap) {
    const StartCase& c = GetParam();
    const uintmax_t full = 1u << 20;
    for (auto& [digit, size] : c.present) MakeFile("x." + std::to_string(digit) + ".log", size ? full : 10);
    MakeFile("x.log", 3);     // a stale base, replaced only by a relink
    MakeFile("x.10.log", 1);  // other names are left alone
    MakeFile("y.1.log", 1);
    ino_t staleBase = Inode(dir_ / "x.log");

    ASSERT_EQ(TV_OK, tv_log_init(TV_LOG_KIND_FILE, Path("x.log:1").c_str()));
    tv_log_msg("started");
    std::string inUse = "x." + std::to_string(c.in_use) + ".log";
    EXPECT_NE(std::string::npos, ReadAll(dir_ / inUse).find("LOG started"));
    for (int d : c.deleted) EXPECT_FALSE(fs::exists(dir_ / ("x." + std::to_string(d) + ".log"))) << d;
    if (c.relinked) {
        EXPECT_EQ(Inode(dir_ / inUse), Inode(dir_ / "x.log"));
    } else {
        EXPECT_EQ(staleBase, Inode(dir_ / "x.log"));
    }
    EXPECT_TRUE(fs::exists(dir_ / "x.10.log"));
    EXPECT_TRUE(fs::exists(dir_ / "y.1.log"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, LogStart,
    ::testing::Values(
        StartCase{"NoneStartsAtZero", {}, 0, {}, true},
        StartCase{"ContinuesEndOfRun", {{0, 0}, {1, 0}, {2, 0}}, 2, {}, false},
        StartCase{"RunFromLowest", {{3, 0}, {4, 0}, {7, 0}}, 4, {}, false},
        StartCase{"FullMovesOn", {{0, 0}, {1, 1}, {3, 0}}, 2, {3}, true},
        StartCase{
            "NineWrapsToZero", {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {9, 1}}, 0, {1}, true},
        StartCase{"FullRunMovesOn", {{0, 1}, {1, 1}, {2, 1}, {4, 0}}, 3, {4}, true}),
    [](const ::testing::TestParamInfo<StartCase>& i) { return std::string(i.param.name); });

// Writing past the limit switches files: checked once per 64 KiB, so a file
// ends at most 64 KiB and a line past the limit; the ring wraps after x.9.
TEST_F(LogTest, RotationOverTheRing) {
    ASSERT_EQ(TV_OK, tv_log_init(TV_LOG_KIND_FILE, Path("x.log").c_str()));
    const uint64_t limit = 100 * 1024;
    ASSERT_EQ(TV_OK, tv_log_set_size_limit(limit));
    std::string pad(1000, 'p');

    // Fill files 0..3 and check that no line is lost or split.
    // Bounded, so a ring that stops turning fails instead of hanging.
    int line = 0;
    const int kMaxLines = 5000;
    while (!fs::exists(dir_ / "x.4.log") && line < kMaxLines) tv_log_msg("%06d %s", line++, pad.c_str());
    ASSERT_TRUE(fs::exists(dir_ / "x.4.log"));
    int seen = 0;
    for (int d = 0; d < 4; d++) {
        fs::path f = dir_ / ("x." + std::to_string(d) + ".log");
        EXPECT_GE(fs::file_size(f), limit);
        EXPECT_LT(fs::file_size(f), limit + 65536 + 1200);
        for (const std::string& l : Lines(ReadAll(f))) {
            char want[16];
            snprintf(want, sizeof want, "LOG %06d ", seen++);
            EXPECT_NE(std::string::npos, l.find(want)) << l.substr(0, 60);
        }
    }
    EXPECT_GT(seen, 0);
    EXPECT_EQ(Inode(dir_ / "x.4.log"), Inode(dir_ / "x.log"));

    // Round the ring: after x.9 comes x.0 again, and x.1 is deleted.
    while (!fs::exists(dir_ / "x.9.log") && line < kMaxLines) tv_log_msg("%06d %s", line++, pad.c_str());
    while (Inode(dir_ / "x.log") != Inode(dir_ / "x.0.log") && line < kMaxLines)
        tv_log_msg("%06d %s", line++, pad.c_str());
    ASSERT_LT(line, kMaxLines);
    EXPECT_FALSE(fs::exists(dir_ / "x.1.log"));
    for (int d = 2; d <= 9; d++) EXPECT_TRUE(fs::exists(dir_ / ("x." + std::to_string(d) + ".log"))) << d;
    tv_log_msg("newest");
    EXPECT_NE(std::string::npos, ReadAll(dir_ / "x.0.log").find("LOG newest"));
    EXPECT_EQ(std::string::npos, ReadAll(dir_ / "x.9.log").find("LOG newest"));
}

// Several threads writing while files switch: every line arrives whole and
// exactly once, and folded repeats add up to the number of calls.
TEST_F(LogTest, ConcurrentWritersKeepLinesAndCounts) {
    ASSERT_EQ(TV_OK, tv_log_init(TV_LOG_KIND_FILE, Path("x.log").c_str()));
    ASSERT_EQ(TV_OK, tv_log_set_size_limit(200 * 1024));
    const int kThreads = 4, kLines = 1000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([t] {
            std::string pad(100, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; i++) {
                tv_log_msg("t%d line %05d %s", t, i, pad.c_str());
                tv_log_err("same");
            }
        });
    for (auto& th : threads) th.join();
    tv_log_msg("end");

    std::set<std::string> distinct;
    long same = 0, folded = 0;
    for (int d = 0; d < 10; d++) {
        fs::path f = dir_ / ("x." + std::to_string(d) + ".log");
        if (!fs::exists(f)) continue;
        for (const std::string& l : Lines(ReadAll(f))) {
            long repeats = RepeatCount(l);
            if (repeats >= 0) {
                folded += repeats;
                continue;
            }
            std::string ids, body;
            ASSERT_TRUE(SplitLine(l, &ids, &body)) << l.substr(0, 80);
            if (body == "ERR same") {
                same++;
            } else if (body != "LOG end") {
                EXPECT_TRUE(distinct.insert(body).second) << "twice: " << body.substr(0, 40);
            }
        }
    }
    EXPECT_EQ(static_cast<size_t>(kThreads * kLines), distinct.size());
    EXPECT_EQ(kThreads * kLines, same + folded);
    EXPECT_TRUE(fs::exists(dir_ / "x.2.log"));   // files switched meanwhile
    EXPECT_FALSE(fs::exists(dir_ / "x.9.log"));  // the ring did not wrap
}

// Lines are written outside the fold decision: each thread's lines still
// arrive in the order it wrote them, also across a switch of files, and a
// count of folded repeats always follows the line it counts and precedes
// the different line that ended the run.
TEST_F(LogTest, ConcurrentWritersKeepEachThreadsOrderAndFoldPlacement) {
    ASSERT_EQ(TV_OK, tv_log_init(TV_LOG_KIND_FILE, Path("x.log").c_str()));
    ASSERT_EQ(TV_OK, tv_log_set_size_limit(150 * 1024));
    const int kThreads = 4, kLines = 1500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; i++) {
                tv_log_msg("t%d seq %05d", t, i);
                // Two in a row: the second folds unless another thread's
                // line came between.
                tv_log_err("again");
                tv_log_err("again");
            }
        });
    for (auto& th : threads) th.join();
    tv_log_msg("end");  // writes the count of the last run

    std::vector<std::string> all;
    int files = 0;
    for (int d = 0; d < 10; d++) {
        fs::path f = dir_ / ("x." + std::to_string(d) + ".log");
        if (!fs::exists(f)) continue;
        files++;
        for (std::string& l : Lines(ReadAll(f))) all.push_back(std::move(l));
    }
    ASSERT_GE(files, 2);  // files switched meanwhile
    std::vector<int> next(kThreads, 0);
    long again = 0, folded = 0, folds = 0;
    for (size_t i = 0; i < all.size(); i++) {
        long repeats = RepeatCount(all[i]);
        if (repeats >= 0) {
            folds++;
            folded += repeats;
            EXPECT_GT(repeats, 0);
            EXPECT_GT(again, 0) << "a count before any line it could count, at line " << i;
            ASSERT_LT(i + 1, all.size());
            std::string ids, body;
            ASSERT_TRUE(SplitLine(all[i + 1], &ids, &body)) << all[i + 1].substr(0, 80);
            EXPECT_NE("ERR again", body) << "the line after a count must differ from the counted one";
            continue;
        }
        std::string ids, body;
        ASSERT_TRUE(SplitLine(all[i], &ids, &body)) << all[i].substr(0, 80);
        if (body == "ERR again") {
            again++;
            continue;
        }
        if (body == "LOG end") continue;
        int t = -1, seq = -1;
        ASSERT_EQ(2, sscanf(body.c_str(), "LOG t%d seq %d", &t, &seq)) << body;
        ASSERT_TRUE(t >= 0 && t < kThreads) << body;
        EXPECT_EQ(next[t], seq) << "thread " << t << " out of order";
        next[t] = seq + 1;
    }
    for (int t = 0; t < kThreads; t++) EXPECT_EQ(kLines, next[t]) << "thread " << t;
    EXPECT_EQ(2L * kThreads * kLines, again + folded);
    EXPECT_GT(folds, 0);
}

}  // namespace

namespace {

// A log closed and started again while other threads write: a writer that
// passed the "started" check just before the close takes its turn after it
// and finds the log as it then is, never a lock torn down under it; what
// reaches a file is whole lines.
TEST_F(LogTest, WritersOutliveACloseAndANewStart) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 3; t++)
        writers.emplace_back([&stop, t] {
            for (int i = 0; !stop.load(); i++) TV_IGNORE_RESULT(tv_log_msg("w%d %d", t, i), "closed: refused");
        });
    const int kRestarts = 300;
    for (int round = 0; round < kRestarts; round++) {
        ASSERT_EQ(TV_OK, tv_log_init(TV_LOG_KIND_FILE, Path("r" + std::to_string(round % 3) + ".log").c_str()));
        std::this_thread::yield();
        tv_log_close();
    }
    stop = true;
    for (auto& w : writers) w.join();
    size_t lines = 0;
    for (const auto& file : fs::directory_iterator(dir_))
        for (const std::string& l : Lines(ReadAll(file.path()))) {
            ++lines;
            if (RepeatCount(l) >= 0) continue;
            std::string ids, body;
            EXPECT_TRUE(SplitLine(l, &ids, &body)) << file.path() << ": " << l.substr(0, 80);
        }
    EXPECT_GT(lines, 0u);
}

}  // namespace
