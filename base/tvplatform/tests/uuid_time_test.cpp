// UUID text forms and the date-and-time parser.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <set>
#include <string>

#include "tvplatform/tv_strptime.h"
#include "tvplatform/tv_uuid.h"

TEST(Uuid, GenerateWriteReadBack) {
    std::set<std::string> seen;
    for (int i = 0; i < 16; i++) {
        tv_uuid u, back;
        ASSERT_EQ(TV_OK, tv_uuid_generate(&u));
        EXPECT_EQ(0x40, u.bytes[6] & 0xF0);  // random UUIDs carry version 4
        EXPECT_EQ(0x80, u.bytes[8] & 0xC0);
        char text[TV_UUID_STR_SIZE];
        ASSERT_EQ(TV_OK, tv_uuid_to_str(&u, text));
        ASSERT_EQ(36u, strlen(text));
        EXPECT_EQ('-', text[8]);
        EXPECT_EQ('-', text[23]);
        ASSERT_EQ(TV_OK, tv_uuid_from_str(text, &back));
        EXPECT_EQ(0, memcmp(u.bytes, back.bytes, 16));
        seen.insert(text);
    }
    EXPECT_EQ(16u, seen.size());
}

TEST(Uuid, ReadingRules) {
    const unsigned char want[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                    0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    struct {
        const char* text;
        tv_err_t rc;
    } cases[] = {
        {"00112233-4455-6677-8899-aabbccddeeff", TV_OK},    {"00112233445566778899AABBCCDDEEFF", TV_OK},
        {"-0-0112233445566778899aabbccddee-f-f", TV_OK},    {"00112233445566778899aabbccddeeffTRAILING", TV_OK},
        {"00112233-4455-6677-8899-aabbccddeef", TV_ERANGE}, {"", TV_ERANGE},
        {"0011223g445566778899aabbccddeeff", TV_EINVAL},    {"{00112233-4455-6677-8899-aabbccddeeff}", TV_EINVAL},
    };
    for (auto& c : cases) {
        tv_uuid u;
        memset(&u, 0x5A, sizeof u);
        EXPECT_EQ(c.rc, tv_uuid_from_str(c.text, &u)) << c.text;
        if (c.rc == TV_OK) {
            EXPECT_EQ(0, memcmp(want, u.bytes, 16)) << c.text;
        }
    }
    tv_uuid u;
    EXPECT_EQ(TV_EINVAL, tv_uuid_from_str(nullptr, &u));
    ASSERT_EQ(TV_OK, tv_uuid_init(&u));
    char text[TV_UUID_STR_SIZE];
    EXPECT_EQ(0, tv_uuid_to_str(&u, text));
    EXPECT_STREQ("00000000-0000-0000-0000-000000000000", text);
}

TEST(TimeParse, SecondsSince1970) {
    struct {
        const char* text;
        const char* format;
        int rc;
        int64_t seconds;
    } cases[] = {
        {"2016-02-29T23:59:60.123Z", "%Y-%m-%dT%H:%M:%S.%LZ", 0, 1456790400},  // leap second rolls over
        {"2016-02-29T23:59:59Z", "%Y-%m-%dT%H:%M:%SZ", 0, 1456790399},
        {"1970-01-01 00:00:00", "%Y-%m-%d %T", 0, 0},
        {"01/02/03 04:05:06", "%c", 0, 1041480306},  // 2003-01-02 04:05:06
        {"2016-02-29T23:59:59", "%Y-%m-%dT%H:%M:%SZ", -1, 0},
        {"2016-02-29T23:59:59+01:00", "%Y-%m-%dT%H:%M:%SZ", -1, 0},
        {"2016-13-01", "%Y-%m-%d", -1, 0},
        {"2016-02-32", "%Y-%m-%d", -1, 0},
        {"12:60", "%R", -1, 0},
    };
    for (auto& c : cases) {
        int64_t s = -1;
        const char* rest = "x";
        EXPECT_EQ(c.rc, tv_time_parse(c.text, c.format, &rest, &s)) << c.text;
        if (c.rc == 0) {
            EXPECT_EQ(c.seconds, s) << c.text;
            EXPECT_STREQ("", rest) << c.text;
        } else {
            EXPECT_EQ(nullptr, rest) << c.text;
        }
    }
}

TEST(TimeParse, CenturyAndTwoDigitYears) {
    struct {
        const char* text;
        const char* format;
        int year;  // full year
    } cases[] = {
        {"68", "%y", 2068},       {"69", "%y", 1969},       {"00", "%y", 2000}, {"99", "%y", 1999},
        {"19 05", "%C %y", 1905}, {"05 19", "%y %C", 1905}, {"20", "%C", 2000}, {"0999", "%Y", 999},
    };
    for (auto& c : cases) {
        struct tm tm;
        memset(&tm, 0, sizeof tm);
        const char* rest = nullptr;
        ASSERT_EQ(0, tv_time_parse_tm(c.text, c.format, &rest, &tm)) << c.text;
        EXPECT_EQ(c.year - 1900, tm.tm_year) << c.text;
    }
}

TEST(TimeParse, FieldsAndConversions) {
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    int64_t usec = 0;
    const char* rest = nullptr;
    ASSERT_EQ(0, tv_strptime("12:30 pm", "%I:%M", &rest, &tm, &usec));
    EXPECT_EQ(0, tm.tm_hour);  // no AM/PM: 12 is hour 0
    EXPECT_EQ(30, tm.tm_min);
    EXPECT_STREQ(" pm", rest);

    memset(&tm, 0, sizeof tm);
    ASSERT_EQ(0, tv_strptime("366 6 53 %\t\n 7 +05:30 999", "%j %w %U %% %n %k %z %L", &rest, &tm, &usec));
    EXPECT_EQ(365, tm.tm_yday);
    EXPECT_EQ(6, tm.tm_wday);
    EXPECT_EQ(7, tm.tm_hour);
    EXPECT_EQ(999000, usec);
    EXPECT_STREQ("", rest);

    // Widths come from the maximum: "%m" reads two digits and leaves the rest.
    memset(&tm, 0, sizeof tm);
    ASSERT_EQ(0, tv_strptime("123", "%m", &rest, &tm, nullptr));
    EXPECT_EQ(11, tm.tm_mon);
    EXPECT_STREQ("3", rest);

    struct {
        const char* text;
        const char* format;
    } failing[] = {{"13", "%I"}, {"0", "%I"}, {"62", "%S"}, {"x", "%d"}, {"+24:00", "%z"}, {"1", "%Q"}, {"a", "b"}};
    for (auto& c : failing) {
        memset(&tm, 0, sizeof tm);
        rest = "x";
        EXPECT_EQ(-1, tv_strptime(c.text, c.format, &rest, &tm, nullptr)) << c.format;
        EXPECT_EQ(nullptr, rest);
    }
}
