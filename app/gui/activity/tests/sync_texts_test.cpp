// The sync and inbox rows' texts and the file-error notice, as tables.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QString>

#include <cstdlib>
#include <limits>

#include "SyncRowTexts.h"

using namespace Coregui;

namespace {

// The expected texts hold C-locale forms such as "2.0 KB" and "2/3/01", so LC_ALL is set during
// static initialisation, ahead of the test bodies. The comma expression drops the result of setenv
// and yields true, which makes the call part of an initialiser.
const bool kCLocale = (setenv("LC_ALL", "C", 1), true);

// Compared as std::string, a text is matched by content against a char literal, and a failed check
// prints it readably.
std::string s(const QString& text) { return text.toStdString(); }

// One table row: the facts go in and the three lines of the list row come out. The comparison is
// exact, so the trailing blanks of the expected texts count.
struct RowCase {
    const char* name;
    SyncRowFacts facts;
    const char* taskStats;
    const char* sessionStats;
    const char* path;
};

// Fills just these five fields; rate, remaining time, countdown and past sessions keep the
// defaults of SyncRowFacts. Without stats the map is empty, which the tables use for a task that
// has not counted anything yet.
SyncRowFacts facts(const char* direction, bool running, const char* state, bool inSession, QVariantMap stats = {}) {
    SyncRowFacts f;
    f.direction = direction;
    f.taskRunning = running;
    f.statsState = state;
    f.sessionInProgress = inSession;
    f.stats = stats;
    return f;
}

// A pull in mid-session: 512 of 3000000 bytes are shown in the unit of the total, as 0.0/2.9 MB,
// since 3000000 / 1048576 is about 2.86.
SyncRowFacts pulling() {
    SyncRowFacts f = facts("pull", true, "Running", true,
                           {{"total_files", 12},
                            {"total_bytes", 2048},
                            {"sess_bytes_progress", 512},
                            {"sess_bytes", 3000000},
                            {"sess_last_file", "/d/x.bin"}});
    // Rates step by 1000 while sizes step by 1024, so this reads 1.50 Mbps. The 75 seconds read
    // 1:15.
    f.rate = 1500000;
    f.remainingSeconds = 75;
    return f;
}

// Takes the facts by value, so the change works on a copy and a variant can be built inside the
// table's initialiser.
SyncRowFacts with(SyncRowFacts f, const std::function<void(SyncRowFacts&)>& change) {
    change(f);
    return f;
}

TEST(SyncRowTexts, ComposeTheRowLines) {
    ASSERT_TRUE(kCLocale);
    // With no files counted, a stopped task reads "Never started" and a running one in state Idle
    // "Nothing to sync". A remaining time of ~0ull stands for unknown and drops that part of the
    // line, and a countdown of 65 seconds reads 1:05.
    const RowCase cases[] = {
        {"stopped two-way", facts("bidi", false, "Stopped", false), "Two-Way    Never started    ", "Stopped    ",
         "Last File: --"},
        {"idle without sessions", facts("bidi", true, "Idle", false), "Two-Way    Nothing to sync    ",
         "Next sync in 0:00", "Last File: --"},
        {"pull in a session", pulling(), "Remote to Local    12 total files and directories    2.0 KB    ",
         "Downloading    0.0/2.9 MB    1.50 Mbps    1:15 remaining", "Current File: /d/x.bin"},
        {"unknown remaining", with(pulling(), [](SyncRowFacts& f) { f.remainingSeconds = ~0ull; }),
         "Remote to Local    12 total files and directories    2.0 KB    ",
         "Downloading    0.0/2.9 MB    1.50 Mbps    ", "Current File: /d/x.bin"},
        {"push checking", facts("push", true, "Running", false, {{"sess_count", 2}}),
         "Local to Remote    Calculating size...    ", "Checking for changes", "Last File: --"},
        {"errors hide the size", facts("bidi", true, "Running", false, {{"displayable_error_count", 1}}),
         "Two-Way    Unknown size    ", "Checking for changes", "Last File: --"},
        {"retrying", with(facts("bidi", true, "Error", false), [](SyncRowFacts& f) { f.countdownSeconds = 65; }),
         "Two-Way    Nothing to sync    ", "Retrying    Next attempt in 1:05", "Last File: --"},
        {"negative counts read as none",
         facts("bidi", false, "Stopped", false, {{"total_files", -4}, {"sess_bytes", -1}}),
         "Two-Way    Never started    ", "Stopped    ", "Last File: --"},
        {"past sessions",
         with(facts("bidi", false, "Stopped", false, {{"total_files", 3}, {"total_bytes", 10}}),
              [](SyncRowFacts& f) { f.hasPastSessions = true; }),
         "Two-Way    3 total files and directories    10.0 B    ", "Stopped    Synced    ", "Last File: --"},
    };
    // The checks do not stop the loop, so one run shows every text that differs; the streamed name
    // tells which row it belongs to.
    for (const RowCase& c : cases) {
        const SyncRowTexts t = syncRowTexts(c.facts);
        EXPECT_EQ(s(t.taskStats), c.taskStats) << c.name;
        EXPECT_EQ(s(t.sessionStats), c.sessionStats) << c.name;
        EXPECT_EQ(s(t.path), c.path) << c.name;
    }
}

TEST(SyncRowTexts, AFinishedSessionSaysWhen) {
    // No session is in progress, but the stats describe a complete one: 4096 of 4096 bytes, shown
    // as 4.0 KB, with the day of its end and not the hour. The countdown is left at its default,
    // hence 0:00.
    SyncRowFacts f = facts("push", true, "Idle", false,
                           {{"total_files", 1},
                            {"sess_files", 1},
                            {"sess_bytes", 4096},
                            {"sess_bytes_progress", 4096},
                            {"end_time", QDateTime(QDate(2001, 2, 3), QTime(4, 5))}});
    EXPECT_EQ(s(syncRowTexts(f).sessionStats), "Synced 4.0 KB on 2/3/01    Next sync in 0:00");
}

// The bar takes whole percents, cut and not rounded: 0.999 gives 99. From 1.0 upwards the maximum
// becomes 0, which a QProgressBar starting at 0 shows as busy, and a negative progress counts as
// 0.
TEST(SyncRowTexts, ProgressBarAndErrorPicture) {
    const struct {
        double progress;
        int value, maximum;
    } cases[] = {{0.0, 0, 100}, {0.5, 50, 100}, {0.999, 99, 100}, {1.0, 100, 0}, {1.7, 100, 0}, {-0.2, 0, 100}};
    for (const auto& c : cases) {
        // No case expects -1, so an output that the call leaves unwritten fails the check.
        int value = -1, maximum = -1;
        syncProgressBar(c.progress, &value, &maximum);
        EXPECT_EQ(value, c.value) << c.progress;
        EXPECT_EQ(maximum, c.maximum) << c.progress;
    }
    EXPECT_TRUE(syncErrorsAllRecoverable(3, 3));
    EXPECT_FALSE(syncErrorsAllRecoverable(3, 2));
}

// The fourth argument, "before", comes back when a failed state has neither an error nor time
// left; a running state at 0 seconds gives an empty text instead. Hours appear only when needed:
// 299 is 4:59 and 3725 is 1:02:05.
TEST(InboxStatusText, FollowsTheState) {
    const struct {
        const char* state;
        const char* error;
        int seconds;
        const char* expected;
    } cases[] = {
        {"running", "", 299, "Checking for new packages in: 4:59"},
        {"running", "", 3725, "Checking for new packages in: 1:02:05"},
        {"running", "", 0, ""},
        {"failed", "e", 10, "Error: e 0:10 left"},
        {"retrying", "lost", 0, "Error: lost"},
        {"failed", "", 0, "before"},
        {"failed", "", -3, "before"},
        {"checking", "", 5, "Checking for new packages..."},
        {"stopped", "", 5, "Automatic checking is off."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(s(inboxStatusText(c.state, c.error, c.seconds, "before")), c.expected) << c.state << c.seconds;
}

// One count of 1000 or more is enough, wherever it stands in the list; 999 is not, and an empty
// list is not truncated.
TEST(FileErrorNotice, TruncationAndText) {
    EXPECT_TRUE(fileErrorsTruncated({1000}));
    EXPECT_TRUE(fileErrorsTruncated({3, 1000}));
    EXPECT_TRUE(fileErrorsTruncated({1200}));
    EXPECT_FALSE(fileErrorsTruncated({999}));
    EXPECT_FALSE(fileErrorsTruncated({}));
    EXPECT_EQ(s(fileErrorNotice(1000, 3938)), "Displaying 1000 of 3938 errors");
}

}  // namespace
