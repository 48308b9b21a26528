// The activity views' texts and decision tables, as tables.
#include <gtest/gtest.h>

#include <QString>

#include <cstdlib>
#include <limits>

#include "ActivityWindow.h"
#include "ApplicationLinks.h"
#include "TransferTables.h"
#include "TransferTexts.h"

using namespace Coregui;
using Tav::Gui::rateText;
using Tav::Gui::sizeText;
using Tav::Gui::timeText;

namespace {

// The texts follow the system locale; the table is written for the C
// locale, taken before anything asks Qt for the system's.
const bool kCLocale = (setenv("LC_ALL", "C", 1), true);

// Turns a Qt text into one that compares by content with the tables' char literals.
std::string s(const QString& text) { return text.toStdString(); }

// The unit is picked before rounding, so 999999 stays in Kbps and prints as 1000.0. Plain bps have
// no decimals, Kbps one, and the larger units two. Negative rates and NaN read as 0 bps; NaN needs
// its own row because it compares false with every number, so a test for "below zero" alone would
// miss it.
TEST(TransferTexts, RatesPickTheirUnitAndDecimals) {
    const struct {
        double bps;
        const char* text;
    } cases[] = {
        {0, "0 bps"},
        {999, "999 bps"},
        {1000, "1.0 Kbps"},
        {999999, "1000.0 Kbps"},
        {1500000, "1.50 Mbps"},
        {999999999999.0, "1000.00 Gbps"},
        {1000000000000.0, "1.00 Tbps"},
        {-5, "0 bps"},
        {std::numeric_limits<double>::quiet_NaN(), "0 bps"},
    };
    for (const auto& c : cases) EXPECT_EQ(s(rateText(c.bps)), c.text) << c.bps;
}

// An expected size of 0 means no total, and the written size stands alone: 1536 / 1024 is 1.5 KB.
// With a total, a count that reaches the total's unit shares it, as in 2.0 / 10.0 MB, while a
// smaller one keeps its own, so 512000 bytes of 1 GB read 500.0 KB. The exception is a total in
// KB, where 0 bytes still read 0.0 of the shared unit.
TEST(TransferTexts, SizesFollowTheTotalsUnit) {
    const struct {
        quint64 written, expected;
        const char* text;
    } cases[] = {
        {1536, 0, "1.5 KB"},
        {0, 500, "0.0 / 0.5 KB"},
        {307200, 10485760, "300.0 KB/ 10.0 MB"},
        {2097152, 10485760, "2.0 / 10.0 MB"},
        {512000, 1073741824, "500.0 KB / 1.0 GB"},
        {2097152, 1073741824, "2.0 MB / 1.0 GB"},
        {2147483648ULL, 3221225472ULL, "2.0 / 3.0 GB"},
        // A count past the announced total shows the total.
        {900, 500, "0.5 / 0.5 KB"},
        {std::numeric_limits<quint64>::max(), 1048576, "1.0 / 1.0 MB"},
    };
    for (const auto& c : cases) EXPECT_EQ(s(sizeText(c.written, c.expected)), c.text) << c.written << "/" << c.expected;
}

// Minutes are padded to two digits only behind hours, as in 1:02:05. Hours are not folded into
// days, so 360000 seconds read 100:00:00. The suffix is appended as given and brings its own
// blank.
TEST(TransferTexts, TimesAreMinutesOrHours) {
    const struct {
        quint64 seconds;
        const char* suffix;
        const char* text;
    } cases[] = {
        {0, "", "0:00"},
        {75, "", "1:15"},
        {3725, "", "1:02:05"},
        {360000, "", "100:00:00"},
        {59, " elapsed", "0:59 elapsed"},
    };
    for (const auto& c : cases) EXPECT_EQ(s(timeText(c.seconds, QString::fromLatin1(c.suffix))), c.text) << c.seconds;
}

// Nothing hidden gives an empty line; one hidden transfer has a sentence of its own, not just
// another number.
TEST(TransferTexts, HiddenTransfersLine) {
    EXPECT_EQ(s(hiddenTransfersText(0)), "");
    EXPECT_EQ(s(hiddenTransfersText(1)), "There is 1 hidden transfer, to see it, please remove another one");
    EXPECT_EQ(s(hiddenTransfersText(2)),
              "There are 2 hidden transfers, to see more, please remove some from this list");
}

// The stored value says whether to ask again next time. Only a yes together with "don't ask
// again", which is again being false, turns the question off; a no keeps it on whatever the box
// says.
TEST(TransferTables, TheQuestionStopsOnlyWithAYes) {
    const struct {
        bool yes, again, stored;
    } cases[] = {{true, true, true}, {true, false, false}, {false, true, true}, {false, false, true}};
    for (const auto& c : cases) EXPECT_EQ(nextPromptOnDeleteSource(c.yes, c.again), c.stored) << c.yes << c.again;
}

// Rows count downwards, so a higher rate has a smaller row. With a height of 300 and a top of 24,
// rate 0 lies on row 288 and the maximum on row 25; a rate above the scale is held at row 25 and
// does not leave the plot.
TEST(TransferTables, GraphRowsAndRatesMapBothWays) {
    const int height = 300;
    const int top = 24;
    const quint64 maximum = 6000000;
    // The foot of the plot, its top, and rates above the scale.
    EXPECT_EQ(Tav::Gui::rateToRow(0, maximum, height, top), height - 11 - 1);
    EXPECT_EQ(Tav::Gui::rateToRow(maximum, maximum, height, top), top + 1);
    EXPECT_EQ(Tav::Gui::rateToRow(2 * maximum, maximum, height, top), top + 1);
    // A maximum of 0 is a maximum of 1.
    EXPECT_EQ(Tav::Gui::rateToRow(1, 0, height, top), top + 1);
    EXPECT_EQ(Tav::Gui::rateToRow(0, 0, height, top), height - 12);
    // Rows outside the band are accepted and held at the ends of the scale: the bottom edge picks
    // 0, and rows at or above the top pick the maximum. A pointer dragged beyond the plot thus
    // still gives a valid rate.
    EXPECT_EQ(Tav::Gui::rowToRate(height, maximum, height, top), 0u);
    EXPECT_EQ(Tav::Gui::rowToRate(0, maximum, height, top), maximum);
    EXPECT_EQ(Tav::Gui::rowToRate(top, maximum, height, top), maximum);
    // Within the band the mapping is proportional and goes down the plot.
    quint64 previous = maximum;
    // The walk starts inside the band and compares each rate with the one above it. Equal
    // neighbours are allowed, so the check asks for a rate that never rises on the way down, not
    // for one that falls at each step.
    for (int y = top + 1; y < height - 17; y += 7) {
        const quint64 rate = Tav::Gui::rowToRate(y, maximum, height, top);
        EXPECT_LE(rate, previous) << y;
        EXPECT_LE(rate, maximum) << y;
        previous = rate;
    }
    // Where a rate's line is drawn, a press five rows lower picks about it.
    const quint64 rate = 3000000;
    // The two mappings are near inverses and not exact ones, which is why the press is offset and
    // the result compared with a margin. The band has 263 rows for 6000000, about 22800 a row, so
    // a tenth of the maximum allows some 26 rows of difference.
    const quint64 picked =
        Tav::Gui::rowToRate(Tav::Gui::rateToRow(rate, maximum, height, top) + 5, maximum, height, top);
    EXPECT_NEAR(double(picked), double(rate), double(maximum) * 0.1);
}

// Only a running transfer shows its elapsed time. Retrying is the one state that leaves the
// elapsed text as it stands; the others blank it. A new and a removed transfer both have an empty
// status.
TEST(TransferTables, StatusByState) {
    const struct {
        const char* state;
        RowStatus status;
        RowElapsed elapsed;
    } cases[] = {
        {"new", RowStatus::Empty, RowElapsed::Empty},
        {"initializing", RowStatus::Connecting, RowElapsed::Empty},
        {"authenticating", RowStatus::Authenticating, RowElapsed::Empty},
        {"measuring", RowStatus::Measuring, RowElapsed::Empty},
        {"running", RowStatus::Progress, RowElapsed::Elapsed},
        {"retrying", RowStatus::Retrying, RowElapsed::Unchanged},
        {"stopping", RowStatus::Stopping, RowElapsed::Empty},
        {"stopped", RowStatus::Stopped, RowElapsed::Empty},
        {"failed", RowStatus::Failed, RowElapsed::Empty},
        {"queued", RowStatus::Queued, RowElapsed::Empty},
        {"finished", RowStatus::Done, RowElapsed::Empty},
        {"removed", RowStatus::Empty, RowElapsed::Empty},
    };
    for (const auto& c : cases) {
        const StatusRule rule = statusRule(QString::fromLatin1(c.state));
        EXPECT_EQ(rule.status, c.status) << c.state;
        EXPECT_EQ(rule.elapsed, c.elapsed) << c.state;
    }
}

TEST(TransferTables, PolicyChoicesAndTheirDisplay) {
    // "fair" takes two entries, told apart by priority 1 or 2; the other policies carry -1. An
    // index outside 0 to 3, including the -1 of an empty selection, gives an empty policy.
    const struct {
        int index;
        const char* policy;
        int priority;
    } choices[] = {{0, "fixed", -1}, {1, "fair", 1}, {2, "fair", 2}, {3, "trickle", -1}, {4, "", -1}, {-1, "", -1}};
    for (const auto& c : choices) {
        EXPECT_EQ(s(policyChoice(c.index).policy), c.policy) << c.index;
        EXPECT_EQ(policyChoice(c.index).priority, c.priority) << c.index;
    }
    // The way back looks at the priority only for "fair", where 3 shows as entry 2 as well. The
    // mapping is therefore not a strict inverse: a transfer with priority 3 is displayed by the
    // entry that stands for 2. An unknown policy selects nothing.
    const struct {
        const char* policy;
        int priority;
        int index;
    } shown[] = {{"fixed", 0, 0}, {"fair", 1, 1}, {"fair", 2, 2}, {"fair", 3, 2}, {"trickle", 1, 3}, {"other", 1, -1}};
    for (const auto& c : shown) EXPECT_EQ(policyIndex(QString::fromLatin1(c.policy), c.priority), c.index) << c.policy;
}

// Of the states listed, only running lets anything be adjusted, and there each lock takes away
// just its own control. A fallback transfer still shows both lines but can change none of them.
// The "fixed" policy hides the minimum and makes it unadjustable, while new, queued and stopping
// transfers show no lines at all.
TEST(TransferTables, InspectorControlsByStateLocksPolicyAndFallback) {
    const struct {
        const char* state;
        bool targetLocked, minimumLocked, policyLocked;
        const char* policy;
        bool fallback;
        InspectorControls want;
    } cases[] = {
        {"new", false, false, false, "fair", false, {false, false, false, false, false}},
        {"running", false, false, false, "fair", false, {true, true, true, true, true}},
        {"running", true, false, false, "fair", false, {true, true, false, true, true}},
        {"running", false, true, true, "fair", false, {true, true, true, false, false}},
        {"running", false, false, false, "fixed", false, {true, false, true, false, true}},
        {"running", false, false, false, "fair", true, {true, true, false, false, false}},
        {"initializing", false, false, false, "fair", false, {true, true, false, false, false}},
        {"stopped", false, false, false, "fixed", false, {true, false, false, false, false}},
        {"finished", false, false, false, "fair", false, {true, true, false, false, false}},
        {"failed", false, false, false, "fair", false, {true, true, false, false, false}},
        {"queued", false, false, false, "fair", false, {false, false, false, false, false}},
        {"stopping", false, false, false, "fair", false, {false, false, false, false, false}},
    };
    for (const auto& c : cases) {
        const InspectorControls got = inspectorControls(QString::fromLatin1(c.state), c.targetLocked, c.minimumLocked,
                                                        c.policyLocked, QString::fromLatin1(c.policy), c.fallback);
        // Several rows share the state, so the message adds the policy to tell more of them apart.
        const std::string what = std::string(c.state) + " " + c.policy;
        EXPECT_EQ(got.showTarget, c.want.showTarget) << what;
        EXPECT_EQ(got.showMinimum, c.want.showMinimum) << what;
        EXPECT_EQ(got.targetAdjustable, c.want.targetAdjustable) << what;
        EXPECT_EQ(got.minimumAdjustable, c.want.minimumAdjustable) << what;
        EXPECT_EQ(got.policyEnabled, c.want.policyEnabled) << what;
    }
}

TEST(TransferTables, BackLinksOpenOnlyTheWebAndDrex) {
    const struct {
        QString link;
        BackLink::Kind kind;
        const char* url;
    } cases[] = {
        {"example.org/p", BackLink::Web, "https://example.org/p"},
        {"http://example.org/a", BackLink::Web, "http://example.org/a"},
        {"https://example.org/a?b=1", BackLink::Web, "https://example.org/a?b=1"},
        {"httpx://a", BackLink::None, ""},
        {"drexfoo:x", BackLink::None, ""},
        {"drex://host/path", BackLink::Drex, "drex://host/path"},
        {"ftp://example.org/f", BackLink::None, ""},
        {"javascript:alert(1)", BackLink::None, ""},
        {"file:///etc/passwd", BackLink::None, ""},
        {"https://example.org/a\nb", BackLink::None, ""},
        {QStringLiteral("https://example.org/") + QString(2100, QLatin1Char('a')), BackLink::None, ""},
        {"", BackLink::None, ""},
    };
    for (const auto& c : cases) {
        const BackLink target = backLinkTarget(c.link);
        // The link is cut to 60 characters so that the very long case does not flood the message.
        EXPECT_EQ(target.kind, c.kind) << s(c.link.left(60));
        // The address is compared only where there is something to open; for None the kind alone
        // decides.
        if (c.kind != BackLink::None) {
            EXPECT_EQ(s(target.url.toString()), c.url) << s(c.link);
        }
    }
}

// The same two errors, one of them not recoverable, warn while the task runs and stay quiet once
// it is stopped. Two recoverable errors out of two do not warn either.
TEST(TransferTables, SyncWarningNeedsUnrecoverableErrorsOfARunningTask) {
    const struct {
        SyncTaskSummary task;
        bool warns;
    } cases[] = {
        {{0, 0, false}, false},
        {{2, 2, false}, false},
        {{2, 1, false}, true},
        {{2, 1, true}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(syncTaskWarns(c.task), c.warns) << c.task.errors << c.task.stopped;
}

}  // namespace
