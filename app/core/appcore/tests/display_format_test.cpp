// The sync timer on a hand-moved clock, the session key, and the sync rows'
// size and relative-time texts, as tables.
#include <gtest/gtest.h>

#include <QSet>
#include <QSignalSpy>

#include <memory>

#include "CoreAppFixture.h"
#include "DisplayFormat.h"
#include "LocalRemotePair.h"
#include "TvTimer.h"

namespace {

struct ManualClock {
    std::shared_ptr<qint64> ms = std::make_shared<qint64>(1000);
    utils::TvTimer::Clock function() const {
        auto m = ms;
        return [m] { return *m; };
    }
    void advance(qint64 by) { *ms += by; }
};

class Timer : public ::testing::Test {
protected:
    void SetUp() override { ensureQtApp(); }
    ManualClock clock;
    utils::TvTimer timer{clock.function(), nullptr};
};

}  // namespace

TEST_F(Timer, RemainingTimeAfterStartIntervalChangeAndExpiry) {
    EXPECT_FALSE(timer.isActive());
    timer.start(10000);
    EXPECT_TRUE(timer.isActive());
    EXPECT_EQ(10000, timer.remainingTime());
    clock.advance(2500);
    EXPECT_EQ(7500, timer.remainingTime());

    // A new interval restarts the clock and keeps an active timer running.
    timer.setInterval(4000);
    EXPECT_TRUE(timer.isActive());
    EXPECT_EQ(4000, timer.remainingTime());
    clock.advance(3999);
    EXPECT_EQ(1, timer.remainingTime());
    // Past the interval: 0, never negative.
    clock.advance(100000);
    EXPECT_EQ(0, timer.remainingTime());

    // start() restarts the clock with the current interval.
    timer.start();
    EXPECT_EQ(4000, timer.remainingTime());
    timer.stop();
}

TEST_F(Timer, SetIntervalDoesNotStartAnInactiveTimerAndStillFires) {
    timer.setInterval(500);
    EXPECT_FALSE(timer.isActive());
    EXPECT_EQ(500, timer.remainingTime());
    clock.advance(200);
    EXPECT_EQ(300, timer.remainingTime());

    // It is still a Qt timer: the timeout arrives.
    utils::TvTimer real;
    real.setSingleShot(true);
    QSignalSpy fired(&real, &QTimer::timeout);
    real.start(10);
    EXPECT_TRUE(fired.wait(20000));
    EXPECT_EQ(0, real.remainingTime());
}

TEST(SessionKey, EqualityEmptinessTextAndHash) {
    const LocalRemotePair empty;
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_FALSE(LocalRemotePair(QStringLiteral("/l"), QString()).isEmpty());
    EXPECT_FALSE(LocalRemotePair(QString(), QStringLiteral("/r")).isEmpty());

    struct Case {
        LocalRemotePair a, b;
        bool equal;
    };
    const Case cases[] = {
        {{"/home/a", "/r"}, {"/home/a", "/r"}, true},
        {{"/home/a", "/r"}, {"/home/A", "/r"}, false},  // case counts
        {{"/home/a", "/r"}, {"/home/a", "/R"}, false},
        {{"/home/a", "/r"}, {"/r", "/home/a"}, false},  // order counts
        {{"ab", "c"}, {"a", "bc"}, false},              // same text joined, still different keys
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.equal, c.a == c.b) << c.a.toString().toStdString() << " " << c.b.toString().toStdString();
        if (c.equal) {
            EXPECT_EQ(qHash(c.a, 7), qHash(c.b, 7));
        }
    }

    const LocalRemotePair pair(QStringLiteral("/home/u/Sync"), QStringLiteral("/projects"));
    EXPECT_EQ(QStringLiteral("LocalRemotePair[/home/u/Sync, /projects]"), pair.toString());
    EXPECT_EQ(QStringLiteral("LocalRemotePair[, ]"), empty.toString());
    // The string hash of both paths joined, combined with the seed.
    EXPECT_EQ(qHash(QStringLiteral("/home/u/Sync/projects"), 0), qHash(pair, 0));
    EXPECT_EQ(qHash(QStringLiteral("/home/u/Sync/projects"), 0) ^ 0x5a5au, qHash(pair, 0x5a5au));

    // Usable as a hash key, as a task's session table uses it.
    QHash<LocalRemotePair, int> sessions;
    sessions.insert(pair, 1);
    sessions.insert(LocalRemotePair(QStringLiteral("/home/u/Sync"), QStringLiteral("/other")), 2);
    EXPECT_EQ(1, sessions.value(LocalRemotePair(QStringLiteral("/home/u/Sync"), QStringLiteral("/projects"))));
    EXPECT_EQ(2, sessions.size());
}

TEST(SizeText, AcrossUnitBoundariesAndPastTheLastUnit) {
    const double kb = 1024.0, mb = kb * kb;
    struct Case {
        double bytes;
        int width;
        const char* text;
    };
    double yb = 1.0;
    for (int i = 0; i < 8; ++i) yb *= 1024.0;
    const Case cases[] = {
        {0, 0, "0.0 B"},
        {1, 0, "1.0 B"},
        {1024, 0, "1024.0 B"},  // strictly greater divides
        {1025, 0, "1.0 KB"},
        {1536, 0, "1.5 KB"},
        {mb, 0, "1024.0 KB"},
        {mb + 1, 0, "1.0 MB"},
        {3000000, 0, "2.9 MB"},
        {kb * mb * 5, 0, "5.0 GB"},
        {yb, 0, "1024.0 ZB"},  // 1024 to the eighth: still ZB, like 1024 B
        {yb * 1.5, 0, "1.5 YB"},
        {yb * 1024.0, 0, "1024.0 YB"},  // the last unit stays
        {yb * 1024.0 * 4096, 0, "4194304.0 YB"},
        {1536, 8, "     1.5 KB"},  // right-aligned in the field
        {0, 6, "   0.0 B"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QString::fromLatin1(c.text), tavelamirra::formatSize(c.bytes, c.width)) << c.bytes;
}

TEST(SizeText, PairsShareOneUnit) {
    double huge = 1.0;
    for (int i = 0; i < 10; ++i) huge *= 1024.0;
    struct Case {
        double first, second;
        int width;
        const char* text;
    };
    const Case cases[] = {
        {0, 0, 0, "0.0/0.0 B"},           {512, 1024, 0, "512.0/1024.0 B"},
        {512, 3000000, 0, "0.0/2.9 MB"},  // the larger value decides
        {3000000, 512, 0, "2.9/0.0 MB"},  {1536, 2048, 0, "1.5/2.0 KB"},
        {huge, 1, 0, "1048576.0/0.0 YB"},  // 1024 to the tenth stays in YB   {1536, 2048, 5, "  1.5/  2.0 KB"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QString::fromLatin1(c.text), tavelamirra::formatSizePair(c.first, c.second, c.width))
            << c.first << " " << c.second;
}

TEST(RelativeTime, PrepositionsAndCapitalsAgainstToday) {
    const QDate today(2026, 12, 14);
    struct Case {
        QDateTime time;
        bool preposition, capitalised;
        const char* text;
    };
    const Case cases[] = {
        {QDateTime(today, QTime(15, 5)), true, true, "at 3:05 pm"},
        {QDateTime(today, QTime(0, 0)), false, true, "12:00 am"},
        {QDateTime(today.addDays(-1), QTime(23, 59)), true, true, "Yesterday"},  // just after midnight
        {QDateTime(today.addDays(-1), QTime(8, 0)), true, false, "yesterday"},
        {QDateTime(today.addDays(-1), QTime(8, 0)), false, false, "yesterday"},
        {QDateTime(QDate(2026, 12, 4), QTime(9, 0)), true, true, "on Dec 4"},
        {QDateTime(QDate(2026, 1, 1), QTime(9, 0)), false, true, "Jan 1"},
        {QDateTime(QDate(2025, 12, 31), QTime(9, 0)), true, true, "on 12/31/25"},  // another year
        {QDateTime(QDate(2021, 2, 3), QTime(9, 0)), false, true, "2/3/21"},
        {QDateTime(today.addDays(1), QTime(9, 0)), true, true, "on Dec 15"},  // tomorrow is just a date
    };
    for (const Case& c : cases)
        EXPECT_EQ(QString::fromLatin1(c.text),
                  tavelamirra::formatRelativeTime(c.time, c.preposition, c.capitalised, today))
            << c.time.toString(Qt::ISODate).toStdString();

    // Without a given day the local date of now applies.
    EXPECT_EQ(QStringLiteral("Yesterday"),
              tavelamirra::formatRelativeTime(QDateTime(QDate::currentDate().addDays(-1), QTime(12, 0)), true, true));
}
