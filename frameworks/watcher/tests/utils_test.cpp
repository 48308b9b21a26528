// The file-watch client's utilities: path arithmetic, db-spec fields, the
// Path and Uri classes, identifiers and the timed wait.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "LogCapture.h"
#include "common/Logger.h"
#include "common/Path.h"
#include "common/Utils.h"
#include "thrown.h"

using namespace Tavela::Watcher;

namespace {

TEST(WatcherUtilsTest, TextResultsAsOneTable) {
    struct Case {
        const char* what;
        std::function<std::string()> got;
        std::string expected;
    } cases[] = {
        {"join a/ + /b", [] { return JoinPath("a/", "/b"); }, "a/b"},
        {"join '' + b", [] { return JoinPath("", "b"); }, "/b"},
        {"join / + b", [] { return JoinPath("/", "b"); }, "/b"},
        {"join a + ''", [] { return JoinPath("a", ""); }, "a/"},
        {"join a + /", [] { return JoinPath("a", "/"); }, "a/"},
        {"normalize a//b/", [] { return NormalizePath("a//b/"); }, "/a/b"},
        {"normalize ///", [] { return NormalizePath("///"); }, ""},
        {"normalize ''", [] { return NormalizePath(""); }, ""},
        {"child /a /a/b", [] { return std::to_string(IsChildPath("/a", "/a/b")); }, "1"},
        {"child /a /ab", [] { return std::to_string(IsChildPath("/a", "/ab")); }, "0"},
        {"child /a /a", [] { return std::to_string(IsChildPath("/a", "/a")); }, "0"},
        {"child / /x", [] { return std::to_string(IsChildPath("/", "/x")); }, "1"},
        {"child '' /x", [] { return std::to_string(IsChildPath("", "/x")); }, "1"},
        {"child a// a/b/c", [] { return std::to_string(IsChildPath("a//", "a/b/c")); }, "1"},
        {"spec item 1", [] { return tv_db_spec_item("type:redis:url:localhost:6379:0", 1); }, "redis"},
        {"spec item 0", [] { return tv_db_spec_item("type:redis:url:localhost:6379:0", 0); }, "type"},
        {"spec item 5", [] { return tv_db_spec_item("type:redis:url:localhost:6379:0", 5); }, "0"},
        {"Path C:/x/", [] { return Path("C:/x/").Text(); }, "C:/x"},
        {"Path /", [] { return Path("/").Text(); }, "/"},
        {"Path /a//b/../c/", [] { return Path("/a//b/../c/").Text(); }, "/a/c"},
        {"Path append", [] { return Path("/a").Append("/b/c").Text(); }, "/a/b/c"},
        {"UNC prefix", [] { return Path("//srv/share/d/e").GetUncPrefix().Text(); }, "//srv/share"},
        {"UNC suffix", [] { return Path("//srv/share/d/e").GetUncSuffix(); }, "d/e"},
        {"UNC uri", [] { return Uri::Compose("file", "", "", "", "", "//srv/share/d"); }, "file://///srv/share/d"},
        {"uri of a path", [] { return Uri("/tmp/a b", true).Text(); }, "file:///tmp/a%20b"},
        {"uri path back", [] { return Uri("/tmp/a b", true).GetPath().Text(); }, "/tmp/a b"},
        {"uri of a Path", [] { return Uri(Path("/x/y")).Text(); }, "file:///x/y"},
        {"uri fields", [] { return Uri("redis://u%40x:pw@host:6379/k", false).User(); }, "u@x"},
        {"uri password", [] { return Uri("redis://u:p%3Aw@host:6379/k", false).Password(); }, "p:w"},
        {"uri host port",
         [] {
             Uri uri("http://h:81/a", false);
             return uri.Host() + ":" + uri.Port() + uri.GetPath().Text();
         },
         "h:81/a"},
        {"uri prefix", [] { return Uri("http://u:p@h:81/a/b", false).GetPrefix(); }, "http://u:p@h:81"},
        {"uri append", [] { return Uri("http://h/a", false).Append("b c").Text(); }, "http://h/a/b%20c"},
        {"uri printed",
         [] {
             std::ostringstream os;
             os << Uri("http://u:secret@h/a", false);
             return os.str();
         },
         "http://u@h/a"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got(), c.expected) << c.what;
}

TEST(WatcherUtilsTest, FailuresCarryTheirCodesAndTexts) {
    struct Case {
        const char* what;
        std::function<void()> fn;
        int code;
        std::string reason;
    } cases[] = {
        {"spec index past the end", [] { tv_db_spec_item("type:redis:url:localhost:6379:0", 6); }, 22,
         "Illegal db-spec type:redis:url:localhost:6379:0"},
        {"not UNC", [] { Path("/a/b").GetUncPrefix(); }, 22, "/a/b is not a UNC path"},
        {"not a uri", [] { Uri("plain/path", false); }, 22, "Invalid uri plain/path"},
        {"no scheme for a prefix", [] { Uri(Path("//srv/share/x")).GetPrefix(); }, -1, ""},
        {"compose hides the password", [] { Uri::Compose("", "u", "secret", "h", "1", "/p"); }, 22,
         "Unable to compose uri: scheme=,user=u,pass=*****,host=h,port=1,path=/p"},
        {"compose without a password", [] { Uri::Compose("", "u", "", "h", "", ""); }, 22,
         "Unable to compose uri: scheme=,user=u,pass=,host=h,port=,path="},
    };
    for (const Case& c : cases) {
        Tavela::Exception e = Thrown(c.fn);
        if (c.code == -1) continue;  // only that it does not crash
        EXPECT_EQ(e.Code(), c.code) << c.what;
        EXPECT_EQ(e.Reason(), c.reason) << c.what;
        EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << c.what;
    }
}

TEST(WatcherUtilsTest, IdentifiersAreFreshAndTravelAsAnObject) {
    NewIdentifier a, b;
    EXPECT_EQ(a.size(), 36u);
    EXPECT_NE(a, b);
    Tavela::Json::Object object = WriteIdentifier(a);
    EXPECT_EQ(object.ToString(), "{\"identifier\":\"" + a + "\"}");
    EXPECT_EQ(ReadIdentifier(object), a);
    std::ostringstream os;
    IdentifierText(os, "J");
    EXPECT_EQ(os.str(), "[identifier=J]");
    Tavela::Exception e = Thrown([] { ReadIdentifier(Tavela::Json::Object("{}")); });
    EXPECT_EQ(e.Code(), 28700);
}

TEST(WatcherUtilsTest, TimedWaitKeepsTheRemainingTime) {
    Tavela::Mutex mutex;
    Tavela::ConditionVariable condition(mutex);
    Tavela::AutoLock lock(mutex);
    tv_timeval remaining{};
    // Nothing signals: a zero time-out ends the wait as soon as any time passed.
    int rc = 0;
    for (int i = 0; i < 1000 && rc == 0; ++i) rc = TimedWait(condition, tv_timeval{0, 0}, remaining);
    EXPECT_EQ(rc, 10060);
    // A longer wait returns its time unused or reports the time-out; the
    // remainder never exceeds what was given.
    rc = TimedWait(condition, tv_timeval{0, 20000}, remaining);
    if (rc == 0) {
        EXPECT_LE(remaining.tv_sec * 1000000 + remaining.tv_usec, 20000);
    } else {
        EXPECT_EQ(rc, 10060);
    }
}

TEST(WatcherUtilsTest, LoggerWritesNamedLinesByLevel) {
    Logger logger("Unit");
    LogCapture capture(1, 1);
    TV_WLOG(logger, LogScope::kInfo) << "info " << 1;
    TV_WLOG(logger, LogScope::kError) << "error";
    TV_WLOG(logger, LogScope::kDebug) << "debug shown";
    TV_WLOG(logger, LogScope::kTrace) << "trace hidden";
    TV_WLOG(logger, 9) << "never";
    EXPECT_TRUE(capture.Has("[Unit] info 1"));
    EXPECT_TRUE(capture.Has("[Unit] error"));
    EXPECT_TRUE(capture.Has("[Unit] debug shown"));
    EXPECT_FALSE(capture.Has("trace hidden"));
    EXPECT_FALSE(capture.Has("never"));
}

TEST(WatcherUtilsTest, UserNamesComeFromTheRuntime) {
    EXPECT_FALSE(CurrentUserName().empty());
    EXPECT_EQ(SplitPath("/a/b"), (std::vector<std::string>{"", "a", "b"}));
    EXPECT_EQ(Path("/a/b").Components(), (std::vector<std::string>{"", "a", "b"}));
}

}  // namespace
