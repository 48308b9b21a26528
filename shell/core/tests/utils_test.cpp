// The extension's helpers: sizes, Base64, file times, ISO times and dates
// under a fixed time zone, folders, error texts and the string table.
#include <gtest/gtest.h>

#include <time.h>

#include <cstdint>
#include <string>

#include "AppError.h"
#include "ScopedEnv.h"
#include "ShellUtils.h"
#include "TempDir.h"
#include "tvplatform/tv_err.h"

namespace {

using namespace Didez;

// The time zone of one test, put back afterwards.
class FixedZone {
public:
    explicit FixedZone(const char* zone) : tz_("TZ", zone) { tzset(); }
    ~FixedZone() { tzset(); }

private:
    ScopedEnv tz_;
};

TEST(ShellUtils, FormatByteSizeTable) {
    const struct {
        uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 bytes"},      {1, "1 byte"},          {2, "2 bytes"},          {1023, "1023 bytes"},
        {1024, "1KB"},       {1536, "1KB"},          {1048575, "1023KB"},     {1048576, "1MB"},
        {3ULL << 40, "3TB"}, {1ULL << 60, "1024PB"}, {UINT64_MAX, "16383PB"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.text, formatByteSize(c.bytes)) << c.bytes;
}

TEST(ShellUtils, NumbersAndBase64) {
    EXPECT_EQ("-42", numberToText(-42));
    EXPECT_EQ("9223372036854775807", numberToText(INT64_MAX));
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"}, {"\xff\xfe", "//4="}};
    for (const auto& c : cases) EXPECT_EQ(c.out, base64Encode(c.in)) << c.in;
    EXPECT_EQ("AAE=", base64Encode(std::string("\0\1", 2)));
}

TEST(ShellUtils, FileTimesKeepTheirFormulaPast2038) {
    EXPECT_EQ(116444736000000000LL, unixTimeToFileTime(0));
    // 2100-01-01: past the 32-bit seconds the formula was first written for.
    EXPECT_EQ(157469184000000000LL, unixTimeToFileTime(4102444800LL));
}

TEST(ShellUtils, ParseIsoTimeInTheLocalZone) {
    FixedZone zone("UTC");
    // 30 February passes the range checks and is carried into March.
    EXPECT_EQ(1456826400, parseIsoTime("2016-02-30T10:00:00"));
    EXPECT_EQ(0, parseIsoTime("1970-01-01T00:00:00"));
    {
        FixedZone berlin("Europe/Berlin");
        EXPECT_EQ(1456826400 - 3600, parseIsoTime("2016-02-30T10:00:00"));
    }
    const int64_t before = static_cast<int64_t>(time(nullptr));
    EXPECT_GE(parseIsoTime(""), before);

    const struct {
        const char* text;
        HRESULT error;
    } refused[] = {
        {"2016-13-01T10:00:00", E_FAIL}, {"2016-00-01T10:00:00", E_FAIL}, {"1899-12-31T10:00:00", E_FAIL},
        {"2016-01-32T10:00:00", E_FAIL}, {"2016-01-01T24:00:00", E_FAIL}, {"2016-01-01T10:60:00", E_FAIL},
        {"2016-01-01T10:00:60", E_FAIL},
    };
    for (const auto& c : refused) {
        try {
            parseIsoTime(c.text);
            ADD_FAILURE() << c.text;
        } catch (const ComError& e) {
            EXPECT_EQ(c.error, e.error()) << c.text;
        }
    }
    EXPECT_THROW(parseIsoTime("2016-01-01T10:0"), std::out_of_range);
}

TEST(ShellUtils, LongDateInTheUsersLocale) {
    FixedZone zone("UTC");
    ScopedEnv all("LC_ALL", "C");
    EXPECT_EQ("Thursday, January 1, 1970", formatLocalDateTime(0));
    EXPECT_EQ("Friday, January 1, 2100", formatLocalDateTime(4102444800LL));
}

TEST(ShellUtils, TextsAndStrings) {
    EXPECT_TRUE(equalsIgnoreCase(u"Links", u"lINKS"));
    EXPECT_FALSE(equalsIgnoreCase(u"Links", u"Link"));
    EXPECT_FALSE(equalsIgnoreCase(u"abc", u"abd"));
    EXPECT_EQ(
        "Gr\xc3\xbc\xc3\x9f"
        "e",
        toUtf8(u"Gr\u00fc\u00dfe"));
    EXPECT_EQ((std::vector<std::string>{"a", "\xf0\x9f\x98\x80", ""}), toUtf8List({u"a", u"\U0001F600", u""}));
    EXPECT_EQ(u"Tavela Didez", loadStringResource(201));
    EXPECT_EQ(u"", loadStringResource(9999));
    EXPECT_FALSE(systemErrorText(TV_ENOENT).empty());
    EXPECT_EQ(std::string::npos, systemErrorText(TV_ENOENT).find('\n'));
}

TEST(ShellUtils, FoldersAreFoundOnceAndTheDataFileEachTime) {
    TempDir dir;
    {
        ScopedEnv data("XDG_DATA_HOME", dir.file("first"));
        EXPECT_EQ(dir.file("first"), appDataDir());
        EXPECT_EQ(dir.file("first") + "/Tavela/Tavela Didez/var/taveladrive.data", dataFilePath());
    }
    ScopedEnv data("XDG_DATA_HOME", dir.file("second"));
    EXPECT_EQ(dir.file("first"), appDataDir());
    EXPECT_EQ(dir.file("second") + "/Tavela/Tavela Didez/var/taveladrive.data", dataFilePath());
}

TEST(ShellUtils, NoHomeFailsAndIsAskedAgain) {
    ScopedEnv home("HOME", nullptr);
    ScopedEnv xdg("XDG_DATA_HOME", nullptr);
    try {
        dataFilePath();
        ADD_FAILURE() << "a path without any home";
    } catch (const Tavela::Foundation::AppError& e) {
        EXPECT_NE(std::string::npos, std::string(e.what()).find("Failed to determine application data directory"));
    }
}

}  // namespace
