// Option value types: the text parsers with labels, scales and units, the
// to-text functions, checkers and renderers, string lists and escaping.
#include <climits>
#include <cstring>

#include "uac_options_fixture.h"

namespace {

// Reason texts shared by several tests and compared letter for letter. This one stands for text
// with no readable number ("maybe"), kRange for a number that does not fit its type or overflows
// when scaled, kAfter for a readable number with something behind it ("12abc").
const char kMalformed[] =
    "Malformed numeric.  1234, 0x12FF (hex), 0X12FF (hex), 0777 (octal) or %101010 (binary) are OK";
const char kRange[] = "Malformed numeric.  Out of range";
const char kAfter[] = "Malformed numeric.  Invalid characters after the number";

// Parses with the type's text parser from a starting value; the warning
// text (empty when none).
struct Parsed {
    // Widened to int64_t so one struct serves the integer parsers here; an unsigned 64-bit result
    // above INT64_MAX would turn negative in it.
    int64_t value;
    std::string warning;
    tv_err_t code;
};

// T has to match the width the parser stores, because fn writes through the address of v. The
// option name is fixed to "opt", which Warn also expects in its message.
template <typename T, typename Fn>
Parsed Parse(Fn fn, const char* text, const char* values, T start) {
    // The start value shows what happens to rejected text: the parser must leave it alone, so a
    // case should use a start that differs from any value the text could plausibly give.
    T v = start;
    tv_uac_warning* w = nullptr;
    fn(text, "opt", values, &v, &w);
    // Copies the warning's text and code out before the list is freed below; without the copy the
    // result would refer to freed memory.
    Parsed p{(int64_t)v, w ? w->text : "", w ? w->code : 0};
    // One text may raise at most one warning, so looking at the first entry of the list loses
    // nothing.
    EXPECT_LE(tv_uac_warning_count(w), 1u);
    tv_uac_free_warnings(&w);
    return p;
}

// Builds the whole expected message. current is the kept start value as the library prints it,
// which is decimal even for octal options: 0644 appears as "420".
std::string Warn(const char* text, const char* reason, const char* current) {
    return std::string("Invalid value passed to opt: \"") + text + "\" (" + reason + ").  Using default of " + current +
           " instead";
}

TEST(UacValues, LookupLabelsNumbersAndNeither) {
    // Labels match in any letter case, and a number need not be in the list: "7;" gives 7, with
    // the semicolon ending the number. The prefix picks the base, so "010" is 8, "0x10" is 16 and
    // "%101" is 5.
    const char* list = "off:0;on:1";
    struct Case {
        const char* text;
        int64_t value;
        const char* reason;
    } cases[] = {
        {"ON", 1, nullptr},    {"off", 0, nullptr},
        {"1", 1, nullptr},     {"0x10", 16, nullptr},
        {"010", 8, nullptr},   {"%101", 5, nullptr},
        {"7;", 7, nullptr},    {"maybe", 42, kMalformed},
        {"12abc", 42, kAfter}, {"99999999999999999999", 42, kRange},
    };
    for (const Case& c : cases) {
        Parsed p = Parse<int32_t>(tv_uac_set_int_from_string, c.text, list, 42);
        EXPECT_EQ(p.value, c.value) << c.text;
        if (c.reason) {
            EXPECT_EQ(p.warning, Warn(c.text, c.reason, "42")) << c.text;
            EXPECT_EQ(p.code, TV_EUACPARSE);
        } else {
            EXPECT_EQ(p.warning, "") << c.text;
        }
    }
    // "TV_NULL" leaves the value
    EXPECT_EQ(Parse<int32_t>(tv_uac_set_int_from_string, "TV_NULL", list, 42).value, 42);
    char msg[TV_UAC_MESSAGE_MAX];
    const char* pos = nullptr;
    // Unlike the parser, the find function reports text that is no label and no number as an
    // error. The list is passed with its surrounding quotes, and the message shows the bare labels
    // without quotes or values.
    EXPECT_EQ(tv_uac_lookup_find("maybe", "\"off:0;on:1\"", msg, &pos), TV_EINVAL);
    EXPECT_STREQ(msg, "Lookup value not in list.  Acceptable values are:  off, on");
}

TEST(UacValues, BooleanWithAndWithoutCustomList) {
    // With the list "off:on", "OFF" is taken as false but "On" is refused while "on" works, so
    // letter case matters for the second label. Words such as "yes" still work beside a custom
    // list. A list without a colon leaves the value as it was and gives no warning.
    struct Case {
        const char* text;
        const char* values;
        int32_t start;
        int32_t value;
        bool warns;
    } cases[] = {
        {"OFF", "off:on", 1, 0, false},    {"on", "off:on", 0, 1, false},    {"On", "off:on", 0, 0, true},
        {"yes", "off:on", 0, 1, false},    {"  True", nullptr, 0, 1, false}, {"0", nullptr, 1, 0, false},
        {"no", nullptr, 1, 0, false},      {"maybe", nullptr, 1, 1, true},   {"x", "nolabels", 1, 1, false},
        {"TV_NULL", nullptr, 1, 1, false},
    };
    for (const Case& c : cases) {
        Parsed p = Parse<int32_t>(tv_uac_set_boolean_from_string, c.text, c.values, c.start);
        EXPECT_EQ(p.value, c.value) << c.text;
        EXPECT_EQ(!p.warning.empty(), c.warns) << c.text;
    }
    // The kept value is named as a word here, not as a number: start 0 reads "false". The message
    // also has its own wording, so Warn cannot build it.
    EXPECT_EQ(Parse<int32_t>(tv_uac_set_boolean_from_string, "On", "off:on", 0).warning,
              "Unrecognized boolean value \"On\" (opt).  Reverting to default of false.");
}

TEST(UacValues, IntegerTypesScalesAndRanges) {
    // int64_t with a scale and labels after it
    EXPECT_EQ(Parse<int64_t>(tv_uac_set_int64_from_string, "4", "1024;none:0", 1).value, 4096);
    // A label after the scale is looked up as text, so "none" becomes 0 instead of failing as a
    // malformed number.
    EXPECT_EQ(Parse<int64_t>(tv_uac_set_int64_from_string, "none", "1024;none:0", 1).value, 0);
    // The quote in front of the scale is skipped and the sign survives scaling: -3 times 1000 is
    // -3000.
    EXPECT_EQ(Parse<int64_t>(tv_uac_set_int64_from_string, "-3", "\"1000;", 1).value, -3000);
    // a scale that makes the number overflow is out of range, not wrapped
    Parsed big = Parse<int64_t>(tv_uac_set_int64_from_string, "9223372036854775807", "2;", 1);
    // 9223372036854775807 fits int64_t by itself; it is the multiplication by 2 that goes out of
    // range, and the start value 1 must stay.
    EXPECT_EQ(big.value, 1);
    EXPECT_EQ(big.warning, Warn("9223372036854775807", kRange, "1"));
    // 32-bit types
    struct Case {
        // Chooses the parser and the width of the variable below. For the unsigned 32-bit type
        // "-1" must be refused and not wrap to 4294967295, which is itself the largest accepted
        // value.
        int type;
        const char* text;
        int64_t value;
        const char* reason;
    } cases[] = {
        {TV_UAC_INT32, "-5", -5, nullptr},
        {TV_UAC_INT32, "2147483648", 7, kRange},
        {TV_UAC_UINT32, "4294967295", 4294967295LL, nullptr},
        {TV_UAC_UINT32, "-1", 7, kRange},
        {TV_UAC_UINT32, "1 2", 7, kAfter},
        {TV_UAC_UINT64, "0x10", 16, nullptr},
        {TV_UAC_UINT64, "x", 7, kMalformed},
    };
    // Any type other than the two 32-bit ones falls through to the uint64_t parser, so a new type
    // in the table needs a branch of its own. The start value 7 matches the "7" in the expected
    // warning.
    for (const Case& c : cases) {
        Parsed p;
        if (c.type == TV_UAC_INT32)
            p = Parse<int32_t>(tv_uac_set_int32_from_string, c.text, nullptr, 7);
        else if (c.type == TV_UAC_UINT32)
            p = Parse<uint32_t>(tv_uac_set_uint_from_string, c.text, nullptr, 7);
        else
            p = Parse<uint64_t>(tv_uac_set_u64_from_string, c.text, nullptr, 7);
        EXPECT_EQ(p.value, c.value) << c.text;
        EXPECT_EQ(p.warning, c.reason ? Warn(c.text, c.reason, "7") : "") << c.text;
    }
}

TEST(UacValues, OctalAndDouble) {
    // Digits are read as octal with or without a leading zero, so "755" is 0755 (493 decimal) and
    // not 755.
    EXPECT_EQ(Parse<uint32_t>(tv_uac_set_octal_from_string, "755", nullptr, 0).value, 0755);
    EXPECT_EQ(Parse<uint32_t>(tv_uac_set_octal_from_string, "0644", nullptr, 0).value, 0644);
    EXPECT_EQ(Parse<uint32_t>(tv_uac_set_octal_from_string, "private", "private:0600", 0).value, 0600);
    // No hex form exists for this type: the leading 0 is read as a complete octal number and the
    // "x" then counts as a character after it. "8" below has no octal digit at all, hence the
    // other reason.
    Parsed hex = Parse<uint32_t>(tv_uac_set_octal_from_string, "0x1ff", nullptr, 0644);
    EXPECT_EQ(hex.value, 0644);
    EXPECT_EQ(hex.warning, Warn("0x1ff", kAfter, "420"));
    EXPECT_EQ(Parse<uint32_t>(tv_uac_set_octal_from_string, "8", nullptr, 1).warning, Warn("8", kMalformed, "1"));

    // Doubles are tested without Parse, whose int64_t result would cut off a fraction.
    double d = 1;
    tv_uac_set_double_from_string("2.5", "d", "10;half:0.5", &d, nullptr);
    EXPECT_DOUBLE_EQ(d, 25.0);
    // The scale applies to label values too: "half" stands for 0.5, and 0.5 times 10 gives 5.
    tv_uac_set_double_from_string("half", "d", "10;half:0.5", &d, nullptr);
    EXPECT_DOUBLE_EQ(d, 5.0);
}

TEST(UacValues, TimeTexts) {
    // Two notations are covered. Clock fields need two digits and are filled from the right, so
    // "60:00" is 60 minutes and fails; a fraction needs three digits (".250" is 250000 usec). Unit
    // fields may each occur once and add up: "1500ms 20us" is 1 sec and 500020 usec. A bare "90"
    // means seconds, and a unit without a number counts as zero.
    struct Case {
        const char* text;
        tv_err_t rc;
        int32_t sec;
        int32_t usec;
        const char* reason;
    } cases[] = {
        {"01:00:00", 0, 3600, 0, nullptr},
        {"90", 0, 90, 0, nullptr},
        {"00:01:30.250", 0, 90, 250000, nullptr},
        {"2d 01:00:00", 0, 2 * 86400 + 3600, 0, nullptr},
        {"1h30m", 0, 5400, 0, nullptr},
        {"1W 2D 3H 4M 5S", 0, 604800 + 2 * 86400 + 3 * 3600 + 4 * 60 + 5, 0, nullptr},
        {"500ms", 0, 0, 500000, nullptr},
        {"1500ms 20us", 0, 1, 500020, nullptr},
        {"m", 0, 0, 0, nullptr},
        {"infinite", 0, INT32_MAX, 999999, nullptr},
        {"   ", TV_ENOENT, 0, 0, "Empty value"},
        {"1:00:00", TV_EINVAL, 0, 0, "hours field wrong size"},
        {"5:30", TV_EINVAL, 0, 0, "minutes field wrong size"},
        {"60:00", TV_EINVAL, 0, 0, "minutes field greater than 59"},
        {"00:60", TV_EINVAL, 0, 0, "seconds field greater than 59"},

        {"24:00:00", TV_EINVAL, 0, 0, "hours field greater than 23"},
        {"1:5", TV_EINVAL, 0, 0, "seconds field wrong size"},
        {"01:00.5", TV_EINVAL, 0, 0, "msecs field wrong size"},
        {"01-00", TV_EINVAL, 0, 0, "invalid delimiter before the seconds field"},
        {"01-00:00", TV_EINVAL, 0, 0, "invalid delimiter before the minutes field"},
        {"2d-01:00:00", TV_EINVAL, 0, 0, "invalid delimiter before the hours field"},
        {"2x 01:00:00", TV_EINVAL, 0, 0, "malformed day field"},
        {"x2d 01:00:00", TV_EINVAL, 0, 0, "unknown characters before date string"},
        {"99999999999", TV_EINVAL, 0, 0, "overflow"},
        {"1h 1h", TV_EINVAL, 0, 0, "more than one hours field"},
        {"1w1w", TV_EINVAL, 0, 0, "more than one weeks field"},
        {"1ms 2ms", TV_EINVAL, 0, 0, "more than one msecs field"},
        {"5x", TV_EINVAL, 0, 0, "unrecognized scale type.  Should be us, ms, s, m, h, d or w (case insensitive)."},
        {"9999999999s", TV_EINVAL, 0, 0, "overflow"},
    };
    for (const Case& c : cases) {
        // Starts at -1 in both fields so that a successful parse has to write both, even when the
        // result is 0. After a failure the content of t is not checked, just the reason.
        tv_uac_time t{-1, -1};
        const char* reason = nullptr;
        EXPECT_EQ(tv_uac_time_from_string(c.text, &t, &reason), c.rc) << c.text;
        if (c.rc == 0) {
            EXPECT_EQ(t.sec, c.sec) << c.text;
            EXPECT_EQ(t.usec, c.usec) << c.text;
        } else {
            EXPECT_STREQ(reason, c.reason) << c.text;
        }
    }
    // the text parser keeps the value and names the reason
    tv_uac_time t{7, 0};
    tv_uac_warning* w = nullptr;
    tv_uac_set_time_from_string("1:00:00", "interval", nullptr, &t, &w);
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(w->text, "Error converting \"1:00:00\" to interval.  hours field wrong size");
    EXPECT_EQ(w->code, TV_EUACPARSE);
    // The converter's reason ends up in the warning, and the 7 seconds set beforehand survive the
    // failed conversion.
    EXPECT_EQ(t.sec, 7);
    tv_uac_free_warnings(&w);
}

TEST(UacValues, BpsTexts) {
    struct Case {
        const char* text;
        // Chooses the unit step: 0 counts in thousands, 1 in 1024s, so "100K" is 100000 or 102400.
        // A number without a unit is in bytes' place, which is why "5 6" counts as a repeated
        // units field. "20000000T" is 2 times 10 to the 19th and exceeds UINT64_MAX.
        int power2;
        tv_err_t rc;
        uint64_t value;
        const char* reason;
    } cases[] = {
        {"100K", 0, 0, 100000, nullptr},
        {"100K", 1, 0, 102400, nullptr},
        {"1T2G3M4K5B", 0, 0, 1002003004005ULL, nullptr},
        {"1t 2g", 1, 0, (1ULL << 40) + (2ULL << 30), nullptr},
        {"750", 0, 0, 750, nullptr},
        {"infinite", 0, 0, UINT64_MAX, nullptr},
        {"", 0, TV_ENOENT, 0, "Empty value"},
        {"5X", 0, TV_EINVAL, 0, "unrecognized scale type.  Should be T, G, M, K, or B (case insensitive)."},
        {"1K 2K", 0, TV_EINVAL, 0, "more than one kilo field"},
        {"5 6", 0, TV_EINVAL, 0, "more than one units field"},
        {"99999999999999999999", 0, TV_EINVAL, 0, "overflow"},
        {"20000000T", 0, TV_EINVAL, 0, "overflow"},
    };
    for (const Case& c : cases) {
        uint64_t v = 1;
        const char* reason = nullptr;
        EXPECT_EQ(tv_uac_bps_from_string(c.text, &v, &reason, c.power2), c.rc) << c.text;
        if (c.rc == 0)
            EXPECT_EQ(v, c.value) << c.text;
        else
            EXPECT_STREQ(reason, c.reason) << c.text;
    }
    // "power2" anywhere in the value list switches the units
    uint64_t v = 0;
    // The leading quote does not hide the keyword, so 1M becomes 1024 * 1024.
    tv_uac_set_bps_from_string("1M", "rate", "\"power2", &v, nullptr);
    EXPECT_EQ(v, 1048576u);
    // A label can stand for text in the option's own syntax: "unlimited" is replaced by
    // "infinite", which is then read as UINT64_MAX.
    tv_uac_set_bps_from_string("unlimited", "rate", ";unlimited:infinite", &v, nullptr);
    EXPECT_EQ(v, UINT64_MAX);
}

TEST(UacValues, RangesAndTheirWrittenForms) {
    struct Case {
        const char* text;
        int64_t low, high;
        const char* written;
    } cases[] = {
        {"5", 5, 5, "5"},     {"5:", 5, INT64_MAX, "5:"},       {":7", INT64_MIN, 7, ":7"},
        {"3:9", 3, 9, "3:9"}, {":", INT64_MIN, INT64_MAX, ":"},
    };
    for (const Case& c : cases) {
        // Both sides start with values that differ from the expected ones, so a side left out of
        // the text must be set to the int64_t limit and cannot just stay untouched.
        tv_uac_range r{1, 2};
        tv_uac_set_range_from_string(c.text, "ports", nullptr, &r, nullptr);
        EXPECT_EQ(r.low, c.low) << c.text;
        EXPECT_EQ(r.high, c.high) << c.text;
        char out[TV_UAC_TEXT_MAX];
        // The open limits have to disappear again when written: INT64_MAX gives "5:", not a
        // 19-digit number, and equal sides collapse to a single "5".
        tv_uac_option_to_text(TV_UAC_RANGE, &r, 0, out, nullptr);
        EXPECT_STREQ(out, c.written) << c.text;
    }
    // a bad part keeps its side and warns with the int64_t message
    tv_uac_range r{1, 2};
    // Each side is parsed by itself: "x" leaves low at 1 while the valid 4 is still stored in
    // high. One warning results, and it quotes the bad part instead of the whole "x:4".
    tv_uac_warning* w = nullptr;
    tv_uac_set_range_from_string("x:4", "ports", nullptr, &r, &w);
    EXPECT_EQ(r.low, 1);
    EXPECT_EQ(r.high, 4);
    ASSERT_EQ(Texts(w).size(), 1u);
    EXPECT_EQ(Texts(w)[0],
              "Invalid value passed to ports: \"x\" (" + std::string(kMalformed) + ").  Using default of 1 instead");
    tv_uac_free_warnings(&w);
}

TEST(UacValues, WritingBack) {
    // Writing undoes parsing: 4096 with scale 1024 is written as "4", and a value that has a label
    // is written as that label. A lookup value outside the list falls back to its number, and
    // octal is padded to three digits, so 07 gives "007".
    struct Case {
        int type;
        int64_t value;
        const char* values;
        const char* text;
    } cases[] = {
        {TV_UAC_LOOKUP, 2, "fixed:0;high:1;fair:2;low:0x10", "fair"},
        {TV_UAC_LOOKUP, 16, "fixed:0;high:1;fair:2;low:0x10", "low"},  // found through the hex form
        {TV_UAC_LOOKUP, 5, "fixed:0;high:1", "5"},
        {TV_UAC_INT64, 4096, "1024;none:0", "4"},
        {TV_UAC_INT64, 0, "1024;none:0", "none"},
        {TV_UAC_INT64, -2048, "1024", "-2"},
        {TV_UAC_OCTAL32, 0644, nullptr, "644"},
        {TV_UAC_OCTAL32, 07, nullptr, "007"},
        {TV_UAC_OCTAL32, 0600, "private:0600", "private"},
        {TV_UAC_BOOLEAN, 1, "off:on", "on"},
        {TV_UAC_BOOLEAN, 0, nullptr, "false"},
        {TV_UAC_BPS, 1002003004005LL, nullptr, "1T 2G 3M 4K 5B"},
        {TV_UAC_BPS, 0, nullptr, "0B"},
        {TV_UAC_BPS, 102400, "power2", "100K"},
    };
    for (const Case& c : cases) {
        char out[TV_UAC_TEXT_MAX];
        int32_t v32 = (int32_t)c.value;
        int64_t v64 = c.value;
        // The function gets an untyped address and reads as many bytes as the type needs. A
        // further 64-bit type in the table must be added here, or it would be handed the address
        // of the 32-bit copy.
        bool wide = c.type == TV_UAC_INT64 || c.type == TV_UAC_BPS;
        ASSERT_EQ(tv_uac_option_to_text(c.type, wide ? (void*)&v64 : (void*)&v32, 0, out, c.values), TV_OK);
        EXPECT_STREQ(out, c.text) << c.value;
    }
    // Seconds are split from the largest unit down and zero parts are dropped: 90061 is 86400 +
    // 3600 + 60 + 1, written "1d 1h 1m 1s". The largest sec with usec 999999 is the marker for
    // "infinite".
    struct TimeCase {
        int32_t sec, usec;
        const char* text;
    } times[] = {
        {90061, 0, "1d 1h 1m 1s"}, {0, 0, "0s"},       {0, 500000, "500ms"},
        {1, 1500, "1s 1ms 500us"}, {1209600, 0, "2w"}, {INT32_MAX, 999999, "infinite"},
    };
    for (const TimeCase& t : times) {
        tv_uac_time v{t.sec, t.usec};
        char out[TV_UAC_TEXT_MAX];
        tv_uac_option_to_text(TV_UAC_TIME, &v, 0, out, nullptr);
        EXPECT_STREQ(out, t.text);
        // Reads the written text back, so the writer may not produce anything that the parser
        // refuses or understands differently.
        tv_uac_time back{};
        ASSERT_EQ(tv_uac_time_from_string(out, &back, nullptr), TV_OK) << out;
        EXPECT_EQ(back.sec, t.sec);
        EXPECT_EQ(back.usec, t.usec);
    }
    char out[TV_UAC_TEXT_MAX];
    tv_uac_time_to_text(1209600, 0, 3, out);
    EXPECT_STREQ(out, "14d");  // without weeks as largest unit
    // strings are escaped, null strings written as "TV_NULL"
    const char* s = "a<b & \"c\" >";
    // For string types the option's storage is a pointer, so its address is passed, not the string
    // itself. The ">" stays as it is, while "<", "&" and the quotes are escaped.
    tv_uac_option_to_text(TV_UAC_CHAR_PTR, &s, 0, out, nullptr);
    EXPECT_STREQ(out, "a&lt;b &amp; &quot;c&quot; >");
    const char* none = nullptr;
    tv_uac_option_to_text(TV_UAC_TRIMMED_CHAR_PTR, &none, 0, out, nullptr);
    EXPECT_STREQ(out, "TV_NULL");
    // The third argument marks the option as null. With 1 the result is "TV_NULL" whatever the
    // type, even though s is no int32_t.
    tv_uac_option_to_text(TV_UAC_INT32, &s, 1, out, nullptr);
    EXPECT_STREQ(out, "TV_NULL");
}

TEST(UacValues, StringListsAndEscaping) {
    std::string list = ListOf({"a", "", "c & d"});
    EXPECT_EQ(Items(list.c_str()), (std::vector<std::string>{"a", "", "c & d"}));
    // The size covers the whole buffer with its embedded zero bytes, where strlen would stop after
    // the first item.
    EXPECT_EQ(tv_uac_string_list_size(list.c_str()), list.size());
    // Three items need four slots, because the array is closed by a null pointer.
    const char* arr[4];
    EXPECT_EQ(tv_uac_string_list_item_to_array(list.c_str(), arr, 4), TV_OK);
    EXPECT_STREQ(arr[2], "c & d");
    EXPECT_EQ(arr[3], nullptr);
    // With three slots the third item gives way to the null pointer, so the array stays terminated
    // even on TV_EBUFFER. With no slot at all there is no room for the terminator, which is an
    // argument error.
    EXPECT_EQ(tv_uac_string_list_item_to_array(list.c_str(), arr, 3), TV_EBUFFER);
    EXPECT_EQ(arr[2], nullptr);
    EXPECT_EQ(tv_uac_string_list_item_to_array(list.c_str(), arr, 0), TV_EINVAL);
    char out[TV_UAC_TEXT_MAX];
    ASSERT_EQ(tv_uac_string_list_to_xml(list.c_str(), out, 0), TV_OK);
    EXPECT_STREQ(out, "<item>a</item><item></item><item>c &amp; d</item>");

    // "a&amp;b" has seven characters and fills these eight bytes exactly with its terminator. The
    // next text would need 13, and output stops before the second "&amp;" so that no entity is cut
    // in half.
    char small[8];
    EXPECT_EQ(tv_uac_escape_string_for_xml(small, "a&b", sizeof small), TV_OK);
    EXPECT_STREQ(small, "a&amp;b");
    EXPECT_EQ(tv_uac_escape_string_for_xml(small, "a&&b", sizeof small), TV_EBUFFER);
    EXPECT_STREQ(small, "a&amp;");
}

TEST_F(UacTest, StringListsFromElements) {
    // items trimmed, an empty item kept, an unfit item and other children left out
    tv_uac_conf_set* s = tv_uac_load_conf_file_set(R"(<CONF version="2"><default><filters>
        <item>  one </item><item/><other>x</other>
        <item fitness="0">never</item><item>two</item>
      </filters><url/></default></CONF>)",
                                                   0);
    ASSERT_NE(s, nullptr);
    tv_uac_node_set nodes = tv_uac_alloc_root_node(s, Tag("default"), -1);
    ASSERT_NE(nodes, nullptr);
    // Tag path from the start node down to the element, ended by -1.
    const int filters[] = {Tag("filters"), -1};
    xmlNodePtr found = nullptr;
    // The default is null here, so a result that is not null was built from the items. The caller
    // owns it and frees it with free.
    char* l = tv_uac_get_string_list_option(nullptr, filters, nodes, 0, &found, nullptr, nullptr, nullptr);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(Items(l), (std::vector<std::string>{"one", "", "two"}));
    EXPECT_NE(found, nullptr);
    free(l);
    // no items: the default stays
    const int url[] = {Tag("url"), -1};
    // A list is laid out as items that each end in a zero byte, followed by 0x1a as the end mark.
    char def[] = "d\0\x1a";
    // Compares pointers, not content: the very default passed in must come back. It lives on the
    // stack, so the function may not free it in this case.
    EXPECT_EQ(tv_uac_get_string_list_option(def, url, nodes, 0, &found, nullptr, nullptr, nullptr), def);
    free(nodes);
    tv_uac_release_conf_file_set(s);
}

TEST(UacValues, Checkers) {
    // Checkers judge text without storing a value, so a failure shows as a return code plus a
    // reason: TV_ERANGE for a number outside the type, TV_EINVAL for bad syntax. Blanks around a
    // number are allowed ("12 ", " 1.5  "), but an octal or double without any content is refused.
    struct Case {
        int type;
        const char* text;
        const char* values;
        tv_err_t rc;
        const char* reason;
    } cases[] = {
        {TV_UAC_LOOKUP, "on", "off:0;on:1", 0, nullptr},
        {TV_UAC_LOOKUP, "7", "off:0;on:1", 0, nullptr},
        {TV_UAC_LOOKUP, "x", "off:0;on:1", TV_EINVAL, "Lookup value not in list.  Acceptable values are:  off, on"},
        {TV_UAC_BOOLEAN, "t", nullptr, 0, nullptr},
        {TV_UAC_BOOLEAN, "x", nullptr, TV_EINVAL,
         "Not a recognizable boolean value (should start with yY1tT or nN0fF)"},
        {TV_UAC_BOOLEAN, "x", "off:on", TV_EINVAL, "Not in custom list of allowable values (off:on)"},
        {TV_UAC_INT64, "12 ", nullptr, 0, nullptr},
        {TV_UAC_INT64, "none", "1;none:0", 0, nullptr},
        {TV_UAC_INT64, "12x", nullptr, TV_EINVAL, kAfter},
        {TV_UAC_INT32, "3000000000", nullptr, TV_ERANGE, kRange},
        {TV_UAC_UINT32, "-1", nullptr, TV_ERANGE, kRange},
        {TV_UAC_OCTAL32, "", nullptr, TV_EINVAL, "Empty string"},
        {TV_UAC_OCTAL32, "755", nullptr, 0, nullptr},
        {TV_UAC_OCTAL32, "9", nullptr, TV_EINVAL, kAfter},
        {TV_UAC_DOUBLE, " 1.5  ", nullptr, 0, nullptr},
        {TV_UAC_DOUBLE, "  ", nullptr, TV_EINVAL, "Empty value"},
        {TV_UAC_DOUBLE, "1.2.3", nullptr, TV_EINVAL, "Mutiple decimal points"},
        {TV_UAC_DOUBLE, "1e5", nullptr, TV_EINVAL, "Invalid char"},
        {TV_UAC_DOUBLE, "1 2", nullptr, TV_EINVAL, "Invalid characters after the number"},
        {TV_UAC_DOUBLE, ".", nullptr, TV_EINVAL, "Just a period with no numeric digits"},
        {TV_UAC_TIME, "1:00:00", nullptr, TV_EINVAL, "hours field wrong size"},
        {TV_UAC_BPS, "1Q", nullptr, TV_EINVAL,
         "unrecognized scale type.  Should be T, G, M, K, or B (case insensitive)."},
        {TV_UAC_RANGE, "1:2", nullptr, 0, nullptr},
        {TV_UAC_RANGE, "1:", nullptr, TV_EINVAL, kMalformed},
        {TV_UAC_RANGE, "x:2", nullptr, TV_EINVAL, kMalformed},
        {TV_UAC_CHAR_PTR, "<anything &", nullptr, 0, nullptr},
    };
    for (const Case& c : cases) {
        const char* reason = nullptr;
        // Room for reasons that depend on the input, such as the one listing the labels. It is
        // declared beside reason so that it lives as long as reason is read.
        char msg[TV_UAC_MESSAGE_MAX];
        EXPECT_EQ(tv_uac_check_text(c.type, c.text, c.values, &reason, msg), c.rc) << c.type << " " << c.text;
        if (c.reason) {
            EXPECT_STREQ(reason, c.reason) << c.text;
        }
    }
}

TEST(UacValues, StringListCheckerMessages) {
    // The text must be a flat row of elements with nothing but blanks between them; empty text is
    // a valid empty list. Attributes, nesting, comments and plain text outside an element each
    // have their own reason.
    struct Case {
        const char* text;
        const char* reason;
    } cases[] = {
        {"<item>a</item> <item/>\n<item>b</item>", nullptr},
        {"", nullptr},
        {"<!-- x -->", "Unexpected XML tag"},
        {"<item a=\"1\">a</item>", "Unexpected data in opening tag (No attributes allowed)"},
        {"<item/ >", "Malformed self-terminated XML tag"},
        {"<item>a", "Missing terminating XML tag."},
        {"<item><item>a</item></item>",
         "Each opening XML tag must be followed by a matching closing tag (no nested tags allowed)"},
        {"<item>a</other>", "Mismatched closing tag."},
        {"<item>a</item x>", "Unexpected data in closing tag (No attributes allowed)"},
        {"<item>a</item> plain", "Data needs to be inside XML tags."},
    };
    for (const Case& c : cases) {
        const char* reason = nullptr;
        // The expected code follows from the reason: a case without one must pass. No message
        // buffer is given here, so these reasons have to work without it.
        EXPECT_EQ(tv_uac_check_text(TV_UAC_STRING_LIST, c.text, nullptr, &reason, nullptr),
                  c.reason ? TV_EINVAL : TV_OK)
            << c.text;
        if (c.reason) {
            EXPECT_STREQ(reason, c.reason) << c.text;
        }
    }
}

TEST(UacValues, Renderers) {
    char out[TV_UAC_TEXT_MAX];
    // The first character defines the separator, so ",a,b" holds two items and not three with an
    // empty one in front.
    ASSERT_EQ(tv_uac_render_text(TV_UAC_STRING_LIST, ",a,b", out, nullptr), TV_OK);
    EXPECT_STREQ(out, "<item>a</item><item>b</item>");
    // A separator at the end does start another item, which is empty. Items are escaped while they
    // are wrapped.
    tv_uac_render_text(TV_UAC_STRING_LIST, "|x<y|", out, nullptr);
    EXPECT_STREQ(out, "<item>x&lt;y</item><item></item>");
    tv_uac_render_text(TV_UAC_STRING_LIST, "TV_NULL", out, nullptr);
    EXPECT_STREQ(out, "TV_NULL");
    tv_uac_render_text(TV_UAC_CHAR_PTR, "a&b", out, nullptr);
    EXPECT_STREQ(out, "a&amp;b");
    tv_uac_render_text(TV_UAC_INT32, "12", out, nullptr);
    EXPECT_STREQ(out, "12");
    // Leading blanks are dropped before the text is wrapped. The same trimming lets " TV_NULL"
    // below be recognized and stay without a schedule element.
    tv_uac_render_text(TV_UAC_CRON, "  start=8 end=9 days=mon capacity=1", out, nullptr);
    EXPECT_STREQ(out, "<schedule format=\"ranges\">start=8 end=9 days=mon capacity=1</schedule>");
    tv_uac_render_text(TV_UAC_CRON, " TV_NULL", out, nullptr);
    EXPECT_STREQ(out, "TV_NULL");
}

}  // namespace
