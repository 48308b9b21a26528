// The latency histogram: which bucket a value lands in, and the printed
// frequency table (rows, unit promotion, count, mean), read back from the log
// on standard error.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "StderrCapture.h"
#include "tvplatform/tv_latency.h"
#include "tvplatform/tv_log.h"

namespace {

// Feeds values to tv_histogram_add and checks the slot counters directly, then prints histograms
// through the log and compares the text line by line. Bucket cases go through one parameterised
// test that inspects counters and mode markers. The printing fixtures open the log on "-" before a
// test and close it after, and a shared helper captures standard error, checks and strips the log
// prefix and returns the lines. A histogram must be zeroed before use, since the tests count from
// zero and the markers choose the printed unit.
struct BucketCase {
    uint64_t resolution;
    uint64_t value;
    int row;
};

// Names a case by its numbers; GoogleTest would otherwise print the object's
// bytes, padding included, and the test names would change from run to run.
void PrintTo(const BucketCase& c, std::ostream* os) {
    *os << "resolution " << c.resolution << " value " << c.value << " row " << c.row;
}

class HistogramBuckets : public ::testing::TestWithParam<BucketCase> {};

// The marker starts on the millisecond side, so the test also proves that adding a value switches
// the histogram to microsecond mode. Each slot is compared, which catches a value counted twice or
// in a neighbouring row as well as one that is missing.
TEST_P(HistogramBuckets, ValueLandsInRow) {
    const BucketCase& c = GetParam();
    tv_histogram h{};
    h.usec_resolution = c.resolution;
    h.msec_marker = 1;
    tv_histogram_add(&h, c.value);
    EXPECT_EQ(1u, h.usec_marker);
    EXPECT_EQ(0u, h.msec_marker);
    for (int i = 0; i < TV_HISTOGRAM_SLOTS; i++) EXPECT_EQ(i == c.row ? 1u : 0u, h.counters[i]) << "slot " << i;
}

// The value is divided by the resolution, with 0 acting as 1, and the quotient picks the row: 0 to
// 9 map to themselves, tens to rows 10 to 18, hundreds to 19 to 27, and 1000 or more to 28. So
// 1800 at resolution 20 gives 90 and row 18, while 1999 at resolution 2 truncates to 999 and row
// 27. The value 1 << 32 would land in row 0 if it were narrowed to 32 bits.
INSTANTIATE_TEST_SUITE_P(Table, HistogramBuckets,
                         ::testing::Values(BucketCase{0, 0, 0}, BucketCase{0, 9, 9}, BucketCase{0, 10, 10},
                                           BucketCase{0, 55, 14}, BucketCase{0, 99, 18}, BucketCase{0, 100, 19},
                                           BucketCase{0, 550, 23}, BucketCase{0, 999, 27}, BucketCase{0, 1000, 28},
                                           BucketCase{0, 1ull << 32, 28}, BucketCase{0, UINT64_MAX, 28},
                                           BucketCase{1, 1500, 28}, BucketCase{2, 3000, 28}, BucketCase{2, 1999, 27},
                                           BucketCase{20, 1800, 18}, BucketCase{1000, 999, 0}));

class HistogramPrint : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(TV_OK, tv_log_init(TV_LOG_KIND_FILE, "-")); }
    void TearDown() override { tv_log_close(); }

    // Splits on CRLF, so text after the last CRLF is dropped. The rfind call with position 0 tests
    // for the prefix at the start of the line alone, and substr(4) then removes its four
    // characters.
    static std::vector<std::string> Print(const tv_histogram& h, int flags) {
        StderrCapture cap;
        tv_histogram_print(&h, "T", flags);
        std::string text = cap.Take();
        std::vector<std::string> lines;
        size_t at = 0, end;
        while ((end = text.find("\r\n", at)) != std::string::npos) {
            std::string line = text.substr(at, end - at);
            EXPECT_EQ(0u, line.rfind("LOG ", 0)) << line;
            lines.push_back(line.substr(4));
            at = end + 2;
        }
        return lines;
    }
};

// A zeroed histogram has no microsecond marker, so the unit is ms, and its zero resolution is
// shown as 1. The mean of no values prints as 0 rather than dividing by the zero count.
TEST_F(HistogramPrint, EmptyTableWithoutEmptyRows) {
    tv_histogram h{};
    std::vector<std::string> want = {
        "------- Latency Frequency Table T (resolution 1ms) -------",
        "T Count : 0",
        "T Mean  : 0 ms",
        "------- (end) -------",
    };
    EXPECT_EQ(want, Print(h, 0));
}

// The rows hold just the non-empty slots, in ascending order, because the table is printed with
// flags 0. The name becomes the test's suffix, so it must be unique and made of letters, digits or
// underscores.
struct RowCase {
    const char* name;
    uint64_t resolution;
    std::vector<uint64_t> values;
    std::vector<std::string> rows;
    const char* mean;
};

void PrintTo(const RowCase& c, std::ostream* os) { *os << c.name; }

// Uses WithParamInterface because HistogramPrint already derives from Test; TestWithParam would
// bring in a second Test base.
class HistogramRows : public HistogramPrint, public ::testing::WithParamInterface<RowCase> {};

TEST_P(HistogramRows, PrintsRowsCountAndMean) {
    const RowCase& c = GetParam();
    tv_histogram h{};
    h.usec_resolution = c.resolution;
    for (uint64_t v : c.values) tv_histogram_add(&h, v);
    std::vector<std::string> got = Print(h, 0);
    // The four extra lines are the header, the count, the mean and the end line. This must be an
    // ASSERT, as the indexing below relies on the size.
    ASSERT_EQ(c.rows.size() + 4, got.size());
    uint64_t shown = c.resolution ? c.resolution : 1;
    EXPECT_EQ("------- Latency Frequency Table T (resolution " + std::to_string(shown) + "us) -------", got[0]);
    for (size_t i = 0; i < c.rows.size(); i++) EXPECT_EQ(c.rows[i], got[i + 1]);
    EXPECT_EQ("T Count : " + std::to_string(c.values.size()), got[c.rows.size() + 1]);
    EXPECT_EQ(c.mean, got[c.rows.size() + 2]);
    EXPECT_EQ("------- (end) -------", got.back());
}

// The mean is built from each row's lower bound, not from the added values: 5, 25 and 1000 count
// as 5, 20 and 1000, and 1025 / 3 truncates to 341. Promotion changes the row text but not the
// mean: row 18 at resolution 20 spans 1800 to 2000 us, prints as 1ms to 2ms, and still gives a
// mean of 1800 us.
INSTANTIATE_TEST_SUITE_P(
    Table, HistogramRows,
    ::testing::Values(
        RowCase{"UnitRows",
                1,
                {0, 9, 9},
                {"T [ 0] freq[   0us -    1us)        1", "T [ 9] freq[   9us -   10us)        2"},
                "T Mean  : 6 us"},
        // A bound of exactly 1000 is not promoted.
        RowCase{"HundredsUpToThousand", 1, {950}, {"T [27] freq[ 900us - 1000us)        1"}, "T Mean  : 900 us"},
        RowCase{"OverflowAtResolutionOne", 1, {1500}, {"T [28] freq[1000us -       )        1"}, "T Mean  : 1000 us"},
        RowCase{"OverflowPromoted", 2, {3000}, {"T [28] freq[   2ms -       )        1"}, "T Mean  : 2000 us"},
        RowCase{"TensPromoted", 20, {1800}, {"T [18] freq[   1ms -    2ms)        1"}, "T Mean  : 1800 us"},
        RowCase{"MeanUsesLowerBounds",
                1,
                {5, 25, 1000},
                {"T [ 5] freq[   5us -    6us)        1", "T [11] freq[  20us -   30us)        1",
                 "T [28] freq[1000us -       )        1"},
                "T Mean  : 341 us"},
        RowCase{"ZeroResolutionCountsAsOne", 0, {42}, {"T [13] freq[  40us -   50us)        1"}, "T Mean  : 40 us"}),
    [](const ::testing::TestParamInfo<RowCase>& i) { return std::string(i.param.name); });

// Filled in millisecond mode by its owner: the millisecond resolution and
// the unit "ms", promoted to " s".
TEST_F(HistogramPrint, MillisecondModePromotesToSeconds) {
    tv_histogram h{};
    h.msec_marker = 1;
    h.msec_resolution = 5;
    h.usec_resolution = 3;  // not used in millisecond mode
    // The counters are set by hand because tv_histogram_add would switch to microsecond mode. Row
    // 19 spans 100 * 5 to 200 * 5 ms and stays in ms; row 20 spans 1000 to 1500 ms, and both ends
    // truncate to 1 s. The mean is (500 + 2 * 1000) / 3 = 833.
    h.counters[19] = 1;
    h.counters[20] = 2;
    std::vector<std::string> want = {
        "------- Latency Frequency Table T (resolution 5ms) -------",
        "T [19] freq[ 500ms - 1000ms)        1",
        "T [20] freq[   1 s -    1 s)        2",
        "T Count : 3",
        "T Mean  : 833 ms",
        "------- (end) -------",
    };
    EXPECT_EQ(want, Print(h, 0));
}

// With empty rows included, slot i is at got[i + 1], after the header, so the count follows at
// index 30 and the mean at 31.
TEST_F(HistogramPrint, AllRowsWithFlag) {
    tv_histogram h{};
    h.usec_resolution = 1;
    tv_histogram_add(&h, 3);
    std::vector<std::string> got;
    {
        StderrCapture cap;
        tv_histogram_print_all(&h, "T");
        std::string text = cap.Take();
        size_t at = 0, end;
        while ((end = text.find("\r\n", at)) != std::string::npos) {
            got.push_back(text.substr(at + 4, end - at - 4));
            at = end + 2;
        }
    }
    ASSERT_EQ(29u + 4u, got.size());
    EXPECT_EQ("T [ 0] freq[   0us -    1us)        0", got[1]);
    EXPECT_EQ("T [ 3] freq[   3us -    4us)        1", got[4]);
    EXPECT_EQ("T [10] freq[  10us -   20us)        0", got[11]);
    EXPECT_EQ("T [19] freq[ 100us -  200us)        0", got[20]);
    EXPECT_EQ("T [28] freq[1000us -       )        0", got[29]);
    EXPECT_EQ("T Count : 1", got[30]);
    EXPECT_EQ("T Mean  : 3 us", got[31]);
}

}  // namespace
