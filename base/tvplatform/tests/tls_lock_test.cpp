// The TLS library's locking callbacks over the stand-in callback slots:
// reference-counted start and end, refusing a foreign locking function, the
// numbered locks as real mutexes, and the debug lines about misuse and
// blocking, read back from the log on standard error.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "StderrCapture.h"
#include "tvplatform/tv_log.h"
#include "tvplatform/tv_tls_lock.h"

namespace {

// Does nothing when called; the tests need only its address, as a function that the locking start
// did not install.
void ForeignLocking(int, int, const char*, int) {}

// The start count and the callback slot outlive a single test, so TearDown brings both back to the
// state the next test expects: no starts outstanding and an empty slot.
class TlsLock : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(TV_OK, tv_log_init(TV_LOG_KIND_FILE, "-"));
        tv_log_set_debug(1);
        tv_log_set_level(2);
    }
    void TearDown() override {
        {
            // Swallows the debug lines that the draining loop causes. The inner scope ends the
            // capture before the log is closed.
            StderrCapture quiet;
            // Each outstanding start answers one end with TV_OK and a count of zero answers
            // TV_EEND, so the loop undoes however many starts the test left open, including none.
            while (tv_openssl_locking_fini() == TV_OK) {
            }
        }
        // Ending the locking leaves a foreign function in the slot, so it is cleared by hand;
        // otherwise the next test's start would be refused.
        tv_tls_slots_set_locking(nullptr);
        tv_log_set_level(0);
        tv_log_set_debug(0);
        tv_log_close();
    }
    // Runs f and returns the log lines it wrote, without their line ends.
    template <class F>
    static std::vector<std::string> Logged(F f) {
        StderrCapture cap;
        f();
        std::string text = cap.Take();
        std::vector<std::string> lines;
        size_t at = 0, end;
        // Only text closed by "\r\n" counts as a line: "A\r\nB\r\n" yields "A" and "B", and an
        // unfinished tail is dropped.
        while ((end = text.find("\r\n", at)) != std::string::npos) {
            lines.push_back(text.substr(at, end - at));
            at = end + 2;
        }
        return lines;
    }
    // Fetches the callback from the slot on each call, so a start must have succeeded first; with
    // an empty slot this would call through a null pointer.
    static void Lock(int type, const char* file, int line) {
        tv_tls_slots_get_locking()(TV_TLS_LOCK, type, file, line);
    }
    static void Unlock(int type, const char* file, int line) {
        tv_tls_slots_get_locking()(TV_TLS_UNLOCK, type, file, line);
    }
};

TEST_F(TlsLock, StartsAreCounted) {
    ASSERT_EQ(nullptr, tv_tls_slots_get_locking());
    EXPECT_EQ(std::vector<std::string>{"DBG Open SSL locking successfully started (Lock count: 41)"},
              Logged([] { EXPECT_EQ(TV_OK, tv_openssl_locking_init()); }));
    tv_tls_locking_fn installed = tv_tls_slots_get_locking();
    ASSERT_NE(nullptr, installed);
    // A second start only raises the count. It writes no line and installs nothing new.
    EXPECT_EQ(std::vector<std::string>{}, Logged([] { EXPECT_EQ(TV_OK, tv_openssl_locking_init()); }));

    // Two starts are open here, so the first end drops the count to 1 and the callback stays
    // installed until the second.
    EXPECT_EQ(std::vector<std::string>{"DBG OpenSSL locking release waiting for 1 more calls"},
              Logged([] { EXPECT_EQ(TV_OK, tv_openssl_locking_fini()); }));
    EXPECT_EQ(installed, tv_tls_slots_get_locking());

    std::vector<std::string> last = {"DBG Stopping OpenSSL locking", "DBG OpenSSL locking stopped"};
    EXPECT_EQ(last, Logged([] { EXPECT_EQ(TV_OK, tv_openssl_locking_fini()); }));
    EXPECT_EQ(nullptr, tv_tls_slots_get_locking());

    EXPECT_EQ(std::vector<std::string>{"DBG Attempt made to stop OpenSSL locking before it has started"},
              Logged([] { EXPECT_EQ(TV_EEND, tv_openssl_locking_fini()); }));

    // Started again after a full stop.
    EXPECT_EQ(TV_OK, tv_openssl_locking_init());
    // This start is left open on purpose; the loop in TearDown ends it.
    EXPECT_NE(nullptr, tv_tls_slots_get_locking());
}

TEST_F(TlsLock, EndWithoutStart) { EXPECT_EQ(TV_EEND, tv_openssl_locking_fini()); }

TEST_F(TlsLock, ForeignLockingFunctionIsKept) {
    tv_tls_slots_set_locking(ForeignLocking);
    EXPECT_EQ(std::vector<std::string>{"LOG SSL locking callback already set elsewhere.  Skipping"},
              Logged([] { EXPECT_EQ(TV_EINVAL, tv_openssl_locking_init()); }));
    EXPECT_EQ(&ForeignLocking, tv_tls_slots_get_locking());
    // The refused start did not count.
    EXPECT_EQ(TV_EEND, tv_openssl_locking_fini());
    EXPECT_EQ(&ForeignLocking, tv_tls_slots_get_locking());
}

struct QuietCase {
    const char* name;
    int level;
    bool debug;
    bool logged;
};

// GoogleTest finds this by argument lookup and prints the case name in failure messages in place
// of the raw bytes of the struct.
void PrintTo(const QuietCase& c, std::ostream* os) { *os << c.name; }

class TlsLockLevels : public TlsLock, public ::testing::WithParamInterface<QuietCase> {};

// Misuse lines are debug lines written only above log level 0.
TEST_P(TlsLockLevels, UntakenReleaseIsIgnored) {
    const QuietCase& c = GetParam();
    ASSERT_EQ(TV_OK, tv_openssl_locking_init());
    tv_log_set_level(c.level);
    tv_log_set_debug(c.debug);
    std::vector<std::string> want;
    if (c.logged) want = {"DBG Attempt to release untaken OpenSSL mutex 3.  Ignoring.  File a.c, line 10"};
    EXPECT_EQ(want, Logged([] { Unlock(3, "a.c", 10); }));
    // Nothing changed: the lock can be taken and released as usual.
    EXPECT_EQ(std::vector<std::string>{}, Logged([] {
                  // Two rounds are needed: the second Lock succeeds only if the first Unlock
                  // really released the mutex.
                  Lock(3, "a.c", 11);
                  Unlock(3, "a.c", 12);
                  Lock(3, "a.c", 13);
                  Unlock(3, "a.c", 14);
              }));
}

// Either switch alone silences the line: LevelZero keeps debug on at level 0, and DebugOff keeps
// level 2 without debug. The names become part of the test names, so they must stay unique and
// alphanumeric.
INSTANTIATE_TEST_SUITE_P(Table, TlsLockLevels,
                         ::testing::Values(QuietCase{"LevelOne", 1, true, true}, QuietCase{"LevelZero", 0, true, false},
                                           QuietCase{"DebugOff", 2, false, false}),
                         [](const ::testing::TestParamInfo<QuietCase>& i) { return std::string(i.param.name); });

TEST_F(TlsLock, BadCallsAreLogged) {
    ASSERT_EQ(TV_OK, tv_openssl_locking_init());
    // Kept in a local because the slot is emptied by the final end, while the last check still has
    // to call the function after that.
    tv_tls_locking_fn fn = tv_tls_slots_get_locking();
    std::vector<std::string> want = {
        "DBG OpenSSL lock callback made with invalid lock index (mode 1  type 41  file: f.c  line 1)",
        "DBG OpenSSL lock callback made with invalid lock index (mode 2  type -1  file: f.c  line 2)",
    };
    // With 41 locks the valid indexes run from 0 to 40, so 41 and -1 are the nearest values
    // outside on either side.
    EXPECT_EQ(want, Logged([fn] {
                  fn(TV_TLS_LOCK, 41, "f.c", 1);
                  fn(TV_TLS_UNLOCK, -1, "f.c", 2);
              }));
    {
        StderrCapture quiet;
        ASSERT_EQ(TV_OK, tv_openssl_locking_fini());
    }
    EXPECT_EQ(std::vector<std::string>{"DBG OpenSSL lock callback made before initialization (mode 9  type 0  file: "
                                       "g.c  line 3)"},
              Logged([fn] { fn(9, 0, "g.c", 3); }));
}

// A source line equal to the "not taken" marker still counts as taken.
TEST_F(TlsLock, MarkerLineStillHoldsTheLock) {
    ASSERT_EQ(TV_OK, tv_openssl_locking_init());
    tv_log_set_level(1);
    constexpr int markerLine = static_cast<int>(TV_TLS_NOT_TAKEN);
    // Level 1 is enough for an ignored release to write its misuse line, so the empty list also
    // proves that neither release was taken for an untaken one.
    EXPECT_EQ(std::vector<std::string>{}, Logged([] {
                  Lock(2, "m.c", markerLine);
                  Unlock(2, "m.c", 5);
                  Lock(2, "m.c", 6);  // refused by the mutex if the release had been skipped
                  Unlock(2, "m.c", 7);
              }));
}

TEST_F(TlsLock, WaitForHolderIsLogged) {
    ASSERT_EQ(TV_OK, tv_openssl_locking_init());
    std::atomic<bool> held{false};
    std::atomic<bool> released{false};
    std::vector<std::string> lines = Logged([&] {
        std::thread holder([&] {
            Lock(5, "holder.c", 77);
            // Set only after Lock has returned, so the main thread cannot ask for lock 5 before
            // the holder owns it.
            held = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            // Must come before Unlock: whoever gets the lock next then sees true, which proves
            // that it waited.
            released = true;
            Unlock(5, "holder.c", 78);
        });
        while (!held) std::this_thread::yield();
        Lock(5, "seeker.c", 88);
        EXPECT_TRUE(released);  // the mutex made us wait
        Unlock(5, "seeker.c", 89);
        // Joined inside the captured function, so the holder is finished before the log text is
        // taken.
        holder.join();
    });
    std::vector<std::string> want = {
        "DBG OpenSSL lock type 5 will block.  Holder:  holder.c, 77  Seeker: seeker.c, 88",
        "DBG Lock acquired",
    };
    EXPECT_EQ(want, lines);
}

TEST_F(TlsLock, LocksExcludeEachOtherAndStayIndependent) {
    ASSERT_EQ(TV_OK, tv_openssl_locking_init());
    tv_log_set_level(0);
    // Deliberately a plain long: only lock 7 guards it, so a lock that failed to exclude would
    // lose increments and miss 4 * 20000 = 80000.
    long counter = 0;
    const int kThreads = 4, kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&counter, t] {
            for (int i = 0; i < kRounds; i++) {
                Lock(7, "c.c", i);
                counter++;
                // Threads 0 to 3 use locks 8 to 11, one each, always inside lock 7, so the nesting
                // order is the same everywhere and cannot deadlock.
                Lock(8 + t, "c.c", i);  // a different lock is never blocked by lock 7
                Unlock(8 + t, "c.c", i);
                Unlock(7, "c.c", i);
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(static_cast<long>(kThreads) * kRounds, counter);
}

}  // namespace
