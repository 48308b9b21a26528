// Clocks, time-value arithmetic, calendar formatting and stopwatches.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "tvplatform/tv_log.h"
#include "tvplatform/tv_thread.h"
#include "tvplatform/tv_time.h"

namespace {

// Infinity is one exact pair, seconds and microseconds together; the same seconds with 999998
// microseconds is an ordinary value. Minus infinity has 0 microseconds.
const tv_timeval kInf{TV_TIME_INFINITE_SEC, 999999};
const tv_timeval kMinusInf{TV_TIME_MINUS_INFINITE_SEC, 0};

// Results keep the microseconds between 0 and 999999, and a negative value carries its sign in the
// seconds only. So {-2, 999900} means -1.0001 s, and 5.0001 s plus that is exactly 4 s. In the
// carry case 600000 + 600000 = 1200000 becomes one more second and 200000. A sum past the largest
// second becomes the full infinity pair, not just the largest second.
TEST(TimeArithmetic, AddCarriesAndHonoursInfinity) {
    struct {
        const char* name;
        tv_timeval t, delta, want;
    } cases[] = {
        {"microseconds carry", {5, 600000}, {0, 600000}, {6, 200000}},
        {"exact carry", {1, 999999}, {0, 1}, {2, 0}},
        {"no carry", {1, 1}, {2, 2}, {3, 3}},
        {"negative delta", {5, 100}, {-2, 999900}, {4, 0}},
        {"past 2038", {2147483647, 0}, {1, 0}, {2147483648LL, 0}},
        {"infinite delta", {5, 0}, kInf, kInf},
        {"minus infinite delta", {5, 0}, kMinusInf, kMinusInf},
        {"infinite absorbs", kInf, {1, 0}, kInf},
        {"minus infinite absorbs", kMinusInf, {1, 0}, kMinusInf},
        {"overflow saturates", {TV_TIME_INFINITE_SEC - 1, 0}, {5, 0}, kInf},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // tv_time_add changes its first argument in place, so the sum is built in a copy.
        tv_timeval t = c.t;
        tv_time_add(&t, &c.delta);
        EXPECT_EQ(c.want.tv_sec, t.tv_sec);
        EXPECT_EQ(c.want.tv_usec, t.tv_usec);
    }
}

TEST(TimeArithmetic, AddWritesDebugLinesForInfinityOnlyWhenAsked) {
    tv_log_set_debug(1);
    for (int level : {1, 2}) {
        tv_log_set_level(level);
        // A new capture for each level keeps the lines of one pass from counting in the next.
        LogCapture log;
        tv_timeval t{5, 0};
        // The first call turns t infinite and takes the "Incrementing" path; the second finds t
        // already infinite and takes the "Ignoring" path. Both lines must appear at level 2 and
        // neither at level 1.
        tv_time_add(&t, &kInf);
        tv_time_add(&t, &kInf);
        std::string out = log.Text();
        bool expected = level > 1;
        EXPECT_EQ(expected,
                  out.find("DBG Incrementing time by infinity.  Setting result to infinity.") != std::string::npos)
            << out;
        EXPECT_EQ(expected, out.find("DBG Ignoring request to increment infinite time value") != std::string::npos)
            << out;
    }
    // The log settings outlive the test, so both are set to 0 again for the others.
    tv_log_set_level(0);
    tv_log_set_debug(0);
}

// The return value says whether the difference is negative, and the result borrows so that its
// microseconds stay positive. 3.0002 - 5.0001 is -1.9999 s, stored as {-2, 100}; one microsecond
// below zero is {-1, 999999}.
TEST(TimeArithmetic, SubBorrowsAndReportsNegative) {
    struct {
        tv_timeval a, b, want;
        int negative;
    } cases[] = {
        {{5, 100}, {3, 200}, {1, 999900}, 0},
        {{3, 200}, {5, 100}, {-2, 100}, 1},
        {{4, 5}, {4, 5}, {0, 0}, 0},
        {{4, 5}, {4, 6}, {-1, 999999}, 1},
        {{4102444800LL, 0}, {0, 1}, {4102444799LL, 999999}, 0},
    };
    for (auto& c : cases) {
        tv_timeval out{};
        EXPECT_EQ(c.negative, tv_time_sub(&out, &c.a, &c.b)) << c.a.tv_sec << "." << c.a.tv_usec;
        EXPECT_EQ(c.want.tv_sec, out.tv_sec);
        EXPECT_EQ(c.want.tv_usec, out.tv_usec);
        // Subtracting and adding back is the identity.
        tv_time_add(&out, &c.b);
        EXPECT_EQ(c.a.tv_sec, out.tv_sec);
        EXPECT_EQ(c.a.tv_usec, out.tv_usec);
    }
}

TEST(TimeArithmetic, DiffAndInfinity) {
    // The two values lie one microsecond apart on either side of a full second, so the seconds and
    // microseconds must be combined before the difference is right. The result is signed.
    tv_timeval a{11, 0}, b{10, 999999};
    EXPECT_EQ(1, tv_time_diff_usec(&a, &b));
    EXPECT_EQ(-1, tv_time_diff_usec(&b, &a));
    EXPECT_EQ(1, tv_time_is_infinite(&kInf));
    tv_timeval almost{TV_TIME_INFINITE_SEC, 999998};
    EXPECT_EQ(0, tv_time_is_infinite(&almost));
    EXPECT_EQ(0, tv_time_is_infinite(&kMinusInf));
    EXPECT_EQ(0, tv_time_is_infinite(nullptr));
}

TEST(Clock, MonotonicReadingsAdvance) {
    EXPECT_EQ(TV_OK, tv_clock_init());
    // Initialising again is allowed and reports success as well.
    EXPECT_EQ(TV_OK, tv_clock_init());
    tv_timeval a, b;
    ASSERT_EQ(TV_OK, tv_clock_get_usec(&a));
    EXPECT_EQ(0, tv_sleep_ms(20));
    ASSERT_EQ(TV_OK, tv_clock_get_usec(&b));
    // The sleep sets the lower bound of 20 ms in microseconds. The upper bound of two seconds is
    // wide so that a busy machine does not fail the test.
    EXPECT_GE(tv_time_diff_usec(&b, &a), 20000);
    EXPECT_LT(tv_time_diff_usec(&b, &a), 2000000);
    EXPECT_GE(a.tv_usec, 0);
    EXPECT_LE(a.tv_usec, 999999);
    EXPECT_EQ(TV_EINVAL, tv_clock_get_usec(nullptr));
}

TEST(Clock, WallClockInWholeMilliseconds) {
    tv_timeval now;
    ASSERT_EQ(TV_OK, tv_time_now(&now));
    long long sys = (long long)time(nullptr);
    // The two clocks are read one after the other and time() counts whole seconds, so a small gap
    // is accepted.
    EXPECT_LE(std::llabs(now.tv_sec - sys), 2);
    EXPECT_EQ(0, now.tv_usec % 1000);
    EXPECT_EQ(TV_EINVAL, tv_time_now(nullptr));
}

using ElapsedFn = tv_err_t (*)(const tv_timeval*, int64_t*);

// Both functions share one signature and must behave alike, so a table runs them through the same
// checks. The name serves as the trace and as the expected start of the log line.
TEST(Clock, ElapsedRefusesAStartInTheFuture) {
    struct {
        const char* name;
        ElapsedFn fn;
    } fns[] = {{"get_usec_since", get_usec_since}, {"get_usec_since_small", get_usec_since_small}};
    for (auto& f : fns) {
        SCOPED_TRACE(f.name);
        tv_timeval now;
        ASSERT_EQ(TV_OK, tv_clock_get_usec(&now));
        // past lies one second before now and future one second after. Time goes on between the
        // reading and the call, so the elapsed time is at least 1000000 but not exactly that.
        tv_timeval past = now, future = now, one{1, 0}, minus{-1, 0};
        tv_time_add(&past, &minus);
        tv_time_add(&future, &one);

        int64_t got = -1;
        EXPECT_EQ(TV_OK, f.fn(&past, &got));
        EXPECT_GE(got, 1000000);
        EXPECT_LT(got, 3000000);

        // The -1 is a marker: a refused call must leave the output untouched.
        got = -1;
        LogCapture log;
        EXPECT_EQ(TV_EINVAL, f.fn(&future, &got));
        std::string out = log.Text();
        EXPECT_EQ(-1, got);
        std::string head = std::string("ERR ") + f.name + " (start ticks ";
        EXPECT_NE(std::string::npos, out.find(head)) << out;
        // The microseconds are expected without leading zeros, so 3 s and 5 µs reads "3.5" in this
        // log line. The text between head and old holds tick values that can't be predicted, hence
        // two separate searches.
        std::string old = "): big old " + std::to_string(future.tv_sec) + "." + std::to_string(future.tv_usec) + " > ";
        EXPECT_NE(std::string::npos, out.find(old)) << out;

        EXPECT_EQ(TV_EINVAL, f.fn(nullptr, &got));
        EXPECT_EQ(TV_EINVAL, f.fn(&past, nullptr));
    }
}

// The input counts units of 100 ns, 10000000 to the second, and the first case fixes the value
// that maps to Unix time 0. Part of a second is dropped: 9999999 units past that point still give
// 0. The last case lands just past the range of a signed 32-bit count.
TEST(Clock, FiletimeToUnix) {
    struct {
        uint64_t filetime;
        int64_t seconds;
    } cases[] = {
        {116444736000000000ULL, 0},
        {116444736000000000ULL + 10000000ULL, 1},
        {116444736000000000ULL + 9999999ULL, 0},
        {116444736000000000ULL + 21474836480000000ULL, 2147483648LL},
    };
    for (auto& c : cases) {
        int64_t out = -7;
        EXPECT_EQ(TV_OK, tv_filetime_to_unix(&out, c.filetime));
        EXPECT_EQ(c.seconds, out) << c.filetime;
    }
    EXPECT_EQ(TV_EINVAL, tv_filetime_to_unix(nullptr, 0));
}

// Each time goes to calendar fields and back. The -1 case matters because -1 is a real time here,
// one second before 1970; errors travel in the return code, so the two can't be confused.
TEST(Calendar, UtcRoundTrip) {
    struct {
        int64_t seconds;
        int year, mon, mday, hour, min, sec;
    } cases[] = {
        {0, 1970, 1, 1, 0, 0, 0},
        {-1, 1969, 12, 31, 23, 59, 59},
        {2147483648LL, 2038, 1, 19, 3, 14, 8},
        {4102444800LL, 2100, 1, 1, 0, 0, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        struct tm tm {};
        ASSERT_EQ(TV_OK, tv_time_gmtime(&c.seconds, &tm));
        // struct tm counts years from 1900 and months from 0, while the table uses the usual
        // numbers.
        EXPECT_EQ(c.year, tm.tm_year + 1900);
        EXPECT_EQ(c.mon, tm.tm_mon + 1);
        EXPECT_EQ(c.mday, tm.tm_mday);
        EXPECT_EQ(c.hour, tm.tm_hour);
        EXPECT_EQ(c.min, tm.tm_min);
        EXPECT_EQ(c.sec, tm.tm_sec);
        int64_t back = 0;
        EXPECT_EQ(TV_OK, tv_time_from_tm_utc(&tm, &back));
        EXPECT_EQ(c.seconds, back);
    }
    struct tm tm {};
    int64_t s = 0;
    EXPECT_EQ(TV_EINVAL, tv_time_gmtime(nullptr, &tm));
    EXPECT_EQ(TV_EINVAL, tv_time_gmtime(&s, nullptr));
    EXPECT_EQ(TV_EINVAL, tv_time_localtime(nullptr, &tm));
    EXPECT_EQ(TV_EINVAL, tv_time_from_tm_utc(nullptr, &s));
    // Every calendar year a struct tm can hold fits 64-bit seconds.
    struct tm far {};
    far.tm_year = 2147483647;
    // Days start at 1. A zero would mean the last day of the month before.
    far.tm_mday = 1;
    EXPECT_EQ(TV_OK, tv_time_from_tm_utc(&far, &s));
    EXPECT_GT(s, INT64_C(67767976233532800));
}

// Sets TZ for the test's lifetime.
class ZoneFixture : public ::testing::Test {
protected:
    void UseZone(const char* tz) {
        setenv("TZ", tz, 1);
        // tzset makes the C library read TZ again; changing the variable alone need not affect
        // later conversions.
        tzset();
    }
    void SetUp() override {
        // The old value is copied because a later setenv may invalidate the pointer from getenv.
        // had_ is kept apart from the text because an unset TZ and an empty one mean different
        // things.
        const char* old = getenv("TZ");
        had_ = old != nullptr;
        if (old) saved_ = old;
    }
    // This runs after a failed assertion too, so a test's zone does not leak into the next test.
    void TearDown() override {
        if (had_)
            setenv("TZ", saved_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool had_ = false;
    std::string saved_;
};

// The sign in a TZ string is the reverse of the printed offset: "UTC-1" lies east of Greenwich and
// gives +0100. The clock fields stay in UTC, so 43200 prints 12:00:00 even there, while %z still
// shows the zone's offset. A zero offset prints as -0000. %L gives three digits of milliseconds,
// here zeros because the input is in whole seconds, and a doubled percent sign protects the letter
// after it.
TEST_F(ZoneFixture, FormatExtensions) {
    struct {
        const char* tz;
        const char* format;
        int64_t seconds;
        const char* want;
    } cases[] = {
        {"UTC-1", "%H:%M:%S.%L %z", 43200, "12:00:00.000 +0100"},
        {"UTC0", "%z", 0, "-0000"},
        {"UTC+5:30", "%z", 0, "-0530"},
        {"UTC-5:45", "[%z|%z]", 0, "[+0545|+0545]"},
        {"UTC0", "%L%L-%Y", 0, "000000-1970"},
        {"UTC0", "100%% %%z %%L", 0, "100% %z %L"},
        {"UTC0", "%Y-%m-%d %H:%M:%S", 2147483648LL, "2038-01-19 03:14:08"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.format);
        UseZone(c.tz);
        char buf[64];
        EXPECT_EQ(TV_OK, tv_time_format_utc(buf, sizeof buf, c.format, &c.seconds));
        EXPECT_STREQ(c.want, buf);
    }
}

// Here the clock fields move with the zone: 43200 s is noon in UTC, and two hours east it reads
// 14:00. The offset and the hour from tv_time_localtime must agree with that.
TEST_F(ZoneFixture, LocalFormatFollowsTheZone) {
    UseZone("UTC-2");
    int64_t noon = 43200;
    char buf[32];
    EXPECT_EQ(TV_OK, tv_time_format_local(buf, sizeof buf, "%H:%M %z", &noon));
    EXPECT_STREQ("14:00 +0200", buf);
    struct tm tm {};
    EXPECT_EQ(TV_OK, tv_time_localtime(&noon, &tm));
    EXPECT_EQ(14, tm.tm_hour);
}

// "1970-01-01" needs 11 bytes and the buffer has 8. An empty result gets the same TV_ERANGE as one
// that does not fit, so a format that yields nothing can't succeed. Both formatters must give the
// same codes.
TEST(Calendar, FormatRefusals) {
    int64_t t = 0;
    char buf[8];
    struct {
        const char* name;
        char* buf;
        size_t size;
        const char* format;
        const int64_t* seconds;
        tv_err_t rc;
    } cases[] = {
        {"does not fit", buf, sizeof buf, "%Y-%m-%d", &t, TV_ERANGE},
        {"empty result", buf, sizeof buf, "", &t, TV_ERANGE},
        {"null buffer", nullptr, 8, "%Y", &t, TV_EINVAL},
        {"size 0", buf, 0, "%Y", &t, TV_EINVAL},
        {"null time", buf, sizeof buf, "%Y", nullptr, TV_EINVAL},
    };
    for (auto& c : cases) {
        EXPECT_EQ(c.rc, tv_time_format_utc(c.buf, c.size, c.format, c.seconds)) << c.name;
        EXPECT_EQ(c.rc, tv_time_format_local(c.buf, c.size, c.format, c.seconds)) << c.name;
    }
    EXPECT_EQ(TV_OK, tv_time_format_utc(buf, sizeof buf, "%Y", &t));
    EXPECT_STREQ("1970", buf);
}

// A scripted time source: each reading returns the next value.
struct FakeTime {
    std::vector<int64_t> readings;
    size_t next = 0;
    bool fail = false;
    // This has the shape of the callback that the stopwatches take; user is the FakeTime given
    // along with it, which must therefore outlive the stopwatch.
    static tv_err_t Read(void* user, int64_t* out) {
        auto* self = static_cast<FakeTime*>(user);
        // A failure, whether forced or from a used-up script, consumes no reading and leaves out
        // unchanged, so a retry gets the value the failed call would have had.
        if (self->fail || self->next == self->readings.size()) return TV_EIO;
        *out = self->readings[self->next++];
        return TV_OK;
    }
};

// The total is the sum of the running spans: 5100 - 100 = 5000 and 23000 - 20000 = 3000 make 8000.
// The pause from 5100 to 20000 is not counted. first_start keeps the first reading while
// last_start moves on.
TEST(Stopwatch, TotalsIntervalsFromItsTimeSource) {
    FakeTime clock{{100, 5100, 20000, 23000}};
    tv_stopwatch sw;
    ASSERT_EQ(TV_OK, tv_stopwatch_init(&sw, &clock, FakeTime::Read));
    EXPECT_EQ(TV_STOPWATCH_NEW, sw.state);
    EXPECT_EQ(TV_OK, tv_stopwatch_start(&sw));
    EXPECT_EQ(TV_OK, tv_stopwatch_stop(&sw));
    EXPECT_EQ(TV_OK, tv_stopwatch_start(&sw));
    EXPECT_EQ(TV_OK, tv_stopwatch_stop(&sw));
    EXPECT_EQ(8000, sw.total);
    EXPECT_EQ(2, sw.starts);
    EXPECT_EQ(100, sw.first_start);
    EXPECT_EQ(20000, sw.last_start);
    EXPECT_EQ(23000, sw.last_stop);
    EXPECT_EQ(TV_STOPWATCH_STOPPED, sw.state);
}

TEST(Stopwatch, StateRulesAndSourceFailures) {
    FakeTime clock{{1, 2, 3}};
    tv_stopwatch sw;
    EXPECT_EQ(0, tv_stopwatch_init(&sw, &clock, FakeTime::Read));
    EXPECT_EQ(TV_EINVAL, tv_stopwatch_stop(&sw));  // never started
    EXPECT_EQ(TV_OK, tv_stopwatch_start(&sw));
    EXPECT_EQ(TV_EINVAL, tv_stopwatch_start(&sw));  // already running
    // When the source fails, the stop must change nothing: the watch keeps running and its total
    // stays 0, so the same stop can be tried again.
    clock.fail = true;
    EXPECT_EQ(TV_EIO, tv_stopwatch_stop(&sw));
    EXPECT_EQ(TV_STOPWATCH_RUNNING, sw.state);
    EXPECT_EQ(0, sw.total);
    clock.fail = false;
    EXPECT_EQ(TV_OK, tv_stopwatch_stop(&sw));
    // The start read 1 and this stop read 2. Had the refused second start taken a reading, the
    // stop would have got 3 and the total would be 2.
    EXPECT_EQ(1, sw.total);
    EXPECT_EQ(TV_EINVAL, tv_stopwatch_init(nullptr, nullptr, nullptr));
    EXPECT_EQ(TV_EINVAL, tv_stopwatch_start(nullptr));
}

TEST(Stopwatch, DefaultSourceIsTheMonotonicClock) {
    tv_stopwatch sw;
    // Null for both the source and its data selects the built-in clock, which counts in
    // microseconds; the two sleeps of 5 and 3 ms thus add up to at least 8000.
    ASSERT_EQ(TV_OK, tv_stopwatch_init(&sw, nullptr, nullptr));
    EXPECT_EQ(0, tv_stopwatch_start(&sw));
    EXPECT_EQ(0, tv_sleep_ms(5));
    EXPECT_EQ(0, tv_stopwatch_stop(&sw));
    EXPECT_EQ(0, tv_stopwatch_start(&sw));
    EXPECT_EQ(0, tv_sleep_ms(3));
    EXPECT_EQ(0, tv_stopwatch_stop(&sw));
    EXPECT_GE(sw.total, 8000);
    EXPECT_LT(sw.total, 1000000);
    EXPECT_EQ(2, sw.starts);
}

// used is both the number of running watches and the index of the next one to start, so a stop
// acts on watch used - 1.
TEST(ConcStopwatch, CapacityIsEnforcedAndStopsAreLastInFirstOut) {
    FakeTime clock{{10, 20, 30, 40}};
    tv_conc_stopwatch* set = nullptr;
    ASSERT_EQ(TV_OK, tv_conc_stopwatch_create_ex(&set, 2, &clock, FakeTime::Read));
    EXPECT_EQ(TV_OK, tv_conc_stopwatch_start(set));  // watch 0 at 10
    EXPECT_EQ(TV_OK, tv_conc_stopwatch_start(set));  // watch 1 at 20
    LogCapture log;
    // Both watches are taken, so a third start is refused, logged, and leaves used at 2. It takes
    // no reading either, or the next stop would not see 30.
    EXPECT_EQ(TV_EINVAL, tv_conc_stopwatch_start(set));
    std::string out = log.Text();
    EXPECT_NE(std::string::npos, out.find("ERR tv_conc_stopwatch_start(): Timers exceeded. Cannot start.")) << out;
    EXPECT_EQ(2u, set->used);

    EXPECT_EQ(TV_OK, tv_conc_stopwatch_stop(set));  // watch 1 at 30
    // Watch 1 ran from 20 to 30 and watch 0 from 10 to 40, which gives the totals 10 and 30.
    EXPECT_EQ(10, set->watches[1].total);
    EXPECT_EQ(TV_STOPWATCH_RUNNING, set->watches[0].state);
    EXPECT_EQ(TV_OK, tv_conc_stopwatch_stop(set));  // watch 0 at 40
    EXPECT_EQ(30, set->watches[0].total);
    // With nothing running the stop is refused, so the unsigned count can't wrap below zero.
    EXPECT_EQ(TV_EINVAL, tv_conc_stopwatch_stop(set));
    EXPECT_EQ(0u, set->used);

    // A failed stop leaves the stopwatch counted in, so it can be stopped later.
    clock.readings = {50};
    // Four readings have been used, so next is 4. It must go back to 0 with the new script,
    // because Read tests for the end by equality and would run past a one-item vector.
    clock.next = 0;
    EXPECT_EQ(TV_OK, tv_conc_stopwatch_start(set));
    // The start used the only reading, so the source now fails.
    EXPECT_EQ(TV_EIO, tv_conc_stopwatch_stop(set));
    EXPECT_EQ(1u, set->used);

    // Destroying takes the address of the pointer and clears it, here with one watch still counted
    // as running.
    tv_conc_stopwatch_destroy(&set);
    EXPECT_EQ(nullptr, set);
}

TEST(ConcStopwatch, CreationRefusals) {
    tv_conc_stopwatch* set = nullptr;
    EXPECT_EQ(TV_EINVAL, tv_conc_stopwatch_create(&set, 0));
    EXPECT_EQ(nullptr, set);
    EXPECT_EQ(TV_EINVAL, tv_conc_stopwatch_create(nullptr, 4));
    EXPECT_EQ(TV_EINVAL, tv_conc_stopwatch_start(nullptr));
    EXPECT_EQ(TV_EINVAL, tv_conc_stopwatch_stop(nullptr));
    // A null argument is accepted and does nothing the test could notice.
    tv_conc_stopwatch_destroy(nullptr);
}

// Starts and stops from several threads never lose or double-count a slot.
TEST(ConcStopwatch, SharedBetweenThreads) {
    tv_conc_stopwatch* set = nullptr;
    // Each of the four threads has at most one start outstanding, so no more than 4 of the 8
    // watches run at once and no start should be refused for lack of room.
    ASSERT_EQ(TV_OK, tv_conc_stopwatch_create(&set, 8));
    struct Arg {
        tv_conc_stopwatch* set;
        int failures = 0;
    };
    // The lambda captures nothing, so it converts to a plain function pointer; its data comes in
    // through p.
    auto work = [](void* p) -> void* {
        auto* a = static_cast<Arg*>(p);
        for (int i = 0; i < 2000; i++) {
            if (tv_conc_stopwatch_start(a->set) != TV_OK) a->failures++;
            // This may stop a watch that another thread started, since the last one goes first.
            // Only the count has to balance, so the test does not look at the totals.
            if (tv_conc_stopwatch_stop(a->set) != TV_OK) a->failures++;
        }
        return nullptr;
    };
    // Each thread counts failures in its own Arg, so the counters need no lock. They are read only
    // after the joins.
    Arg args[4] = {{set}, {set}, {set}, {set}};
    tv_thread threads[4];
    for (int i = 0; i < 4; i++) ASSERT_EQ(TV_OK, tv_thread_create(&threads[i], work, &args[i]));
    for (auto& t : threads) {
        EXPECT_EQ(0, tv_thread_join(&t));
    }
    for (auto& a : args) {
        EXPECT_EQ(0, a.failures);
    }
    // Equal numbers of starts and stops must bring the count back to zero; a lost update would
    // leave it off.
    EXPECT_EQ(0u, set->used);
    tv_conc_stopwatch_destroy(&set);
}

}  // namespace
