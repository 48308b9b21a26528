// The sync error and event values the application core routes: the printed
// forms by type, message, code and context, what building them logs, and
// the event's registered type and copies.
#include <gtest/gtest.h>

#include "RecordingLog.h"
#include "model/SyncError.h"
#include "model/SyncEvent.h"

using tavelamirra::SyncError;
using tavelamirra::SyncEvent;

namespace {

// A SyncError is built from a type, a message, a code and a context, and both its printed form and
// the log line written while building it follow from those parts. The event test then checks the
// carrier of such errors: its fields, its copies and the single Qt event type shared by its
// instances. Expected texts are compared in full in the table, so changing the wording of a type
// means changing rows here.
TEST(SyncError, PrintsTypeTextMessageCodeAndContext) {
    struct Case {
        int type;
        const char* message;
        int code;
        const char* context;
        const char* printed;
    } cases[] = {
        {93001, "", 0, "", "Connection failed"},
        {93001, "timed out", 7, "ssh", "Connection failed: timed out (code 7) [ssh]"},
        {93001, "x", 5, "c", "Connection failed: x (code 5) [c]"},
        {93017, "", 0, "", "Sync tasks stopped. You are running very low on disk space."},
        {93009, "", 45056, "", "Sync session error (code 45056)"},
        {93099, "", 0, "", "Sync error"},
    };
    for (const auto& c : cases) {
        const SyncError e(c.type, QString::fromUtf8(c.message), c.code, QStringLiteral("acct"), QStringLiteral("host"),
                          QString::fromUtf8(c.context), false);
        EXPECT_EQ(c.printed, e.toString()) << c.type;
        EXPECT_EQ(c.type, e.type());
    }
}

// Each block has its own RecordingLog, so a line from an earlier block cannot satisfy a later
// check.
TEST(SyncError, BuildingLogsOnlyRealErrors) {
    {
        RecordingLog log(0);
        // The default error stands for "nothing wrong". Building it must stay silent, or every
        // place that holds an empty error would add a log line.
        const SyncError none;
        EXPECT_EQ("No error", none.toString());
        EXPECT_FALSE(none.isRecoverable());
        EXPECT_TRUE(log.lines.isEmpty()) << log.all().toStdString();
    }
    {
        RecordingLog log(0);
        // The constructor itself writes the line; nothing else is called between building the
        // error and the log check.
        const SyncError e(93011, QStringLiteral("refused"), 0, QString(), QString(), QString(), true);
        EXPECT_TRUE(e.isRecoverable());
        EXPECT_TRUE(log.has(QStringLiteral("Authentication failed: refused"))) << log.all().toStdString();
    }
    {
        RecordingLog log(0);
        // Looking up the text of an unknown type logs it and falls back to the general "Sync
        // error", so the caller still gets something to print.
        EXPECT_EQ("Sync error", SyncError::typeText(93099));
        EXPECT_TRUE(log.has(QStringLiteral("Unhandled SyncError Type 93099")));
    }
    {
        RecordingLog log(0);
        // Built from an exception, the error takes over its code 12 and its message, and keeps the
        // exception so that the category can still be read.
        const SyncError e(93006, Core::Exception(QStringLiteral("Cat"), 12, QStringLiteral("engine down")),
                          QStringLiteral("a"), QStringLiteral("h"), QStringLiteral("ctx"), false);
        EXPECT_EQ(12, e.code());
        EXPECT_EQ("engine down", e.message());
        EXPECT_EQ("Cat", e.exception().category());
        EXPECT_TRUE(log.has(QStringLiteral("Sync engine error: engine down (code 12) [ctx]")));
        // Just the start is compared, which leaves the end of the description free to change. The
        // false flag prints as 0.
        EXPECT_TRUE(e.describe().startsWith(
            QStringLiteral("SyncError[account=a host=h context=ctx type=Sync engine error recoverable=0 message=engine "
                           "down code=12 exception=engine down")));
    }
}

TEST(SyncEvent, CarriesItsFieldsUnderOneRegisteredType) {
    const QEvent::Type type = SyncEvent::registeredType();
    // Repeated calls must give the same number, since Qt delivers custom events by comparing it.
    EXPECT_EQ(type, SyncEvent::registeredType());
    // Qt reserves the numbers below QEvent::User for its own events.
    EXPECT_GE(static_cast<int>(type), static_cast<int>(QEvent::User));
    SyncEvent event;
    EXPECT_EQ(type, event.type());
    EXPECT_EQ(0, event.statsType());
    event.setTaskId(QStringLiteral("t1"));
    event.setStatsType(SyncEvent::LowDisk);
    // Even the empty "No error" value counts as an entry: the list stores what it is given without
    // filtering, hence the size of 1 below.
    event.addError(SyncError());
    const SyncEvent copy(event);
    EXPECT_EQ(type, copy.type());
    EXPECT_EQ("t1", copy.taskId());
    EXPECT_EQ(1, copy.errors().size());
    // The names cover 1 to 5. The rows for 0, the value of a new event, and for 6 check both ends
    // of the range.
    struct Case {
        int statsType;
        const char* name;
    } names[] = {{1, "SESSION_STATS"}, {2, "SESSION_START"}, {3, "SETUP"},  {4, "STATE_CHANGE"},
                 {5, "LOW_DISK"},      {0, "INVALID"},       {6, "INVALID"}};
    for (const auto& n : names) EXPECT_EQ(n.name, SyncEvent::statsTypeName(n.statsType));
}

}  // namespace
