// The text and path helpers: the edge rules of joins, parents and base
// names, splitting, suffixes, trimming and case folding, Base64 and UUID
// texts, the profile folder from each of its sources, and name resolution.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <pwd.h>
#include <unistd.h>

#include "StringUtils.h"
#include "TempDir.h"
#include "catch_error.h"

using namespace Tavela::Foundation;
using Strings = std::vector<std::string>;

namespace {

// Sets or removes one environment variable for the life of the object and
// puts the old value back afterwards.
class ScopedEnv {
public:
    // The old value is copied before the change, because setenv or unsetenv may invalidate the
    // pointer getenv returned. A null value removes the variable.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        if (had_) old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (had_)
            setenv(name_.c_str(), old_.c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    // A copy would restore the variable a second time, possibly over a newer value.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::string old_;
    // Tells a variable that was unset from one that was set but empty, so the destructor removes
    // the first and restores the second.
    bool had_ = false;
};

// The profile cache is process-wide: each test starts and ends with it empty.
class ProfileDir : public ::testing::Test {
protected:
    void SetUp() override { detail::resetUserProfileDirCache(); }
    void TearDown() override { detail::resetUserProfileDirCache(); }
};

}  // namespace

TEST(PathHelpers, JoinParentAndBaseName) {
    struct Case {
        const char* path;
        const char* parent;
        const char* base;
    };
    // The cut is at the last slash, so "/a//b" gives "/a/" and "b", and a single trailing slash is
    // ignored, as in "a/b/". A text without any slash is returned whole by both helpers.
    const Case cases[] = {
        {"/a/b", "/a", "b"}, {"a/b/", "a", "b"}, {"/a", "/", "a"},      {"a", "a", "a"},
        {"/", "/", ""},      {"a//", "a", "/"},  {"a/b/c", "a/b", "c"}, {"abc", "abc", "abc"},
        {"//a", "/", "a"},   {"", "", ""},       {"/a//b", "/a/", "b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.parent, parentPath(c.path)) << c.path;
        EXPECT_EQ(c.base, baseName(c.path)) << c.path;
    }

    struct Join {
        const char* a;
        const char* b;
        const char* joined;
    };
    // At most one slash is taken from each side of the joint and one is put between. So "a//" and
    // "//b" become "a/" + "/" + "/b" = "a///b", and two empty parts give "/".
    const Join joins[] = {
        {"a/", "/b", "a/b"}, {"", "b", "/b"},     {"a", "", "a/"},   {"a//", "//b", "a///b"},
        {"/", "a", "/a"},    {"/x", "a", "/x/a"}, {"a", "b", "a/b"}, {"", "", "/"},
    };
    for (const auto& j : joins) EXPECT_EQ(j.joined, joinPath(j.a, j.b)) << j.a << " + " << j.b;
}

TEST(PathHelpers, PrefixesPiecesAndSlashes) {
    // Keeps everything up to and including the last slash. With no slash the result is empty,
    // where parentPath returns the whole text.
    EXPECT_EQ("", dirPrefix("abc"));
    EXPECT_EQ("/", dirPrefix("/x"));
    EXPECT_EQ("a/b/", dirPrefix("a/b/c"));
    EXPECT_EQ("a/b/", dirPrefix("a/b/"));

    // Empty pieces vanish here, wherever the extra slashes stand; splitString below keeps the
    // inner ones.
    EXPECT_EQ(Strings(), splitPath(""));
    EXPECT_EQ(Strings(), splitPath("///"));
    EXPECT_EQ(Strings({"a", "b"}), splitPath("/a//b/"));
    EXPECT_EQ(Strings({"a"}), splitPath("a"));

    // Compares characters and not path segments: "ab" and "abc" share "ab", although they name
    // different entries.
    EXPECT_EQ("/data/", commonPrefix("/data/a", "/data/b"));
    EXPECT_EQ("", commonPrefix("x", "y"));
    EXPECT_EQ("ab", commonPrefix("ab", "abc"));

    EXPECT_EQ("c:/a/b", toForwardSlashes("c:\\a\\b"));
}

TEST(PathHelpers, ExistenceOfLocalPaths) {
    TempDir dir;
    EXPECT_TRUE(pathExists(dir.path()));
    EXPECT_FALSE(pathExists(dir.path() + "/missing"));
}

TEST(TextHelpers, SplitKeepsInnerEmptyPiecesAndJoinReverses) {
    struct Case {
        const char* text;
        Strings pieces;
    };
    // Each separator closes a piece, even an empty one, and a remainder is added only if it is not
    // empty. So "a," gives one piece, "," gives one empty piece and ",," gives two.
    const Case cases[] = {
        {"a,,b", {"a", "", "b"}}, {"a,", {"a"}},    {",a", {"", "a"}}, {"", {}}, {",", {""}},
        {",,", {"", ""}},         {"abc", {"abc"}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.pieces, splitString(c.text, ',')) << c.text;

    // One separator goes between neighbours and none at the end, so "a," does not survive a split
    // and join: it comes back as "a".
    EXPECT_EQ("", joinStrings({}, ','));
    EXPECT_EQ("a", joinStrings({"a"}, ','));
    EXPECT_EQ("a,,b", joinStrings({"a", "", "b"}, ','));
}

TEST(TextHelpers, SuffixesAndReplacement) {
    EXPECT_TRUE(endsWith("abc", ""));
    EXPECT_TRUE(endsWith("abc", "bc"));
    // The suffix is longer than the text, which must give false and not compare from before the
    // start.
    EXPECT_FALSE(endsWith("bc", "abc"));
    EXPECT_FALSE(endsWith("abc", "ab"));

    // Replaces only at the end of the text; one that does not end with the old suffix comes back
    // unchanged.
    EXPECT_EQ("x/sent.atom", replaceSuffix("x/inbox.atom", "inbox.atom", "sent.atom"));
    EXPECT_EQ("a.atom", replaceSuffix("a.atom", "inbox.atom", "sent.atom"));
    EXPECT_EQ("a=1", replaceSuffix("a=1&", "&", ""));

    EXPECT_EQ("a/b/c", replaceAll("a\\b\\c", "\\", "/"));
    // The inserted text is not searched again.
    EXPECT_EQ("aaaa", replaceAll("aa", "a", "aa"));
    EXPECT_EQ("xbxb", replaceAll("abab", "a", "x"));
    // An empty search text would match at every position, so it counts as nothing to replace.
    EXPECT_EQ("abc", replaceAll("abc", "", "x"));
}

TEST(TextHelpers, TrimmingAndLowerCase) {
    EXPECT_EQ("", trim("  \t\r\n\v\f "));
    EXPECT_EQ("a b", trim("\t a b \n"));
    // Bytes of 128 and above are not white space.
    EXPECT_EQ("\xA0x\xA0", trim(" \xA0x\xA0 "));

    // Strips the whole run of the given character, but on one side only: "//x/" keeps its last
    // slash.
    EXPECT_EQ("x", trimRight("x//", '/'));
    EXPECT_EQ("", trimRight("///", '/'));
    EXPECT_EQ("x/", trimLeft("//x/", '/'));
    EXPECT_EQ("", trimLeft("", '/'));

    // Only the letters A to Z are folded; the two bytes of the UTF-8 letter pass through
    // unchanged.
    EXPECT_EQ("abc-\xC3\x84z", toLower("AbC-\xC3\x84Z"));
}

TEST(TextHelpers, WideTextToUtf8) {
    EXPECT_EQ("abc", toUtf8(L"abc"));
    // One character for each longer UTF-8 form: two, three and four bytes. 0x1F600 needs a wchar_t
    // of more than 16 bits, as on Linux.
    EXPECT_EQ("\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", toUtf8(std::wstring{0xE4, 0x20AC, 0x1F600}));
    // A lone surrogate is no code point.
    EXPECT_EQ("\xEF\xBF\xBD", toUtf8(std::wstring(1, static_cast<wchar_t>(0xD800))));
}

TEST(TextHelpers, BytesAndBase64) {
    std::vector<uint8_t> bytes{9};
    // A null source leaves the target as it was, even with a length of 3. The next call replaces
    // the content and does not append, so the 9 is gone.
    assignBytes(nullptr, 3, bytes);
    EXPECT_EQ(std::vector<uint8_t>{9}, bytes);
    const char raw[] = {'a', '\0', 'b'};
    assignBytes(raw, sizeof raw, bytes);
    EXPECT_EQ((std::vector<uint8_t>{'a', 0, 'b'}), bytes);

    EXPECT_EQ("abcdef", base64DecodeToString("YWJjZGVm"));
    EXPECT_EQ(std::string("a\0b", 3), base64DecodeToString("YQBi"));
    // The first four characters alone would decode to "abc", but one character outside the
    // alphabet empties the whole result.
    EXPECT_EQ("", base64DecodeToString("YWJj*GVm"));
    EXPECT_EQ("", base64DecodeToString(""));
}

TEST(TextHelpers, UuidsAreWellFormedAndDistinct) {
    // Checks the grouping and lower-case hex digits only, not the version or variant digits.
    const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        std::string u = generateUuid();
        EXPECT_TRUE(std::regex_match(u, form)) << u;
        seen.insert(u);
    }
    // A set drops duplicates, so 100 entries after 100 rounds means that no value came twice.
    EXPECT_EQ(100u, seen.size());
}

TEST(TextHelpers, IsoTime) {
    std::tm t = {};
    // std::tm counts years from 1900 and months from 0 but days from 1, so month 0 and day 2 print
    // as 01-02.
    t.tm_year = 2026 - 1900;
    t.tm_mon = 0;
    t.tm_mday = 2;
    t.tm_hour = 3;
    t.tm_min = 4;
    t.tm_sec = 5;
    EXPECT_EQ("2026-01-02T03:04:05", formatTimeIso(t));
}

TEST(TextHelpers, ResolveIPv4FallsBackToTheName) {
    std::vector<std::string> local = resolveIPv4("localhost");
    ASSERT_FALSE(local.empty());
    bool loopback = false;
    // The name may resolve to several addresses in any order, so each must be a dotted quad and at
    // least one must be the usual loopback address.
    for (const auto& a : local) {
        EXPECT_TRUE(std::regex_match(a, std::regex("^\\d+\\.\\d+\\.\\d+\\.\\d+$"))) << a;
        if (a == "127.0.0.1") loopback = true;
    }
    EXPECT_TRUE(loopback);

    EXPECT_EQ(Strings{"127.0.0.1"}, resolveIPv4("127.0.0.1"));
    // The .invalid domain is reserved and does not resolve. The name itself comes back, so a
    // caller cannot take a non-empty result as proof of an address.
    EXPECT_EQ(Strings{"no-such-host.invalid"}, resolveIPv4("no-such-host.invalid"));
}

TEST_F(ProfileDir, ComesFromHomeAndIsKept) {
    {
        // Cleared so that HOME alone decides the result.
        ScopedEnv noProfile("USERPROFILE", nullptr);
        ScopedEnv home("HOME", "/tmp/profile-test-home");
        EXPECT_EQ("/tmp/profile-test-home", userProfileDir());
    }
    // Filled once: a later change of the variable is not seen.
    ScopedEnv noProfile("USERPROFILE", nullptr);
    ScopedEnv home("HOME", "/tmp/other-home");
    EXPECT_EQ("/tmp/profile-test-home", userProfileDir());
    // Only the reset makes the function read the environment again; the new HOME had no effect
    // before it.
    detail::resetUserProfileDirCache();
    EXPECT_EQ("/tmp/other-home", userProfileDir());
}

TEST_F(ProfileDir, FallsBackToThePasswordDatabase) {
    // getpwuid returns shared static storage that a later call may overwrite. The pointer stays
    // usable for the comparison below because a repeated lookup for the same user writes the same
    // entry.
    struct passwd* owner = getpwuid(geteuid());
    if (!owner || !owner->pw_dir || !*owner->pw_dir) GTEST_SKIP() << "the process owner has no home folder";
    ScopedEnv noProfile("USERPROFILE", nullptr);
    ScopedEnv noHome("HOME", nullptr);
    EXPECT_EQ(owner->pw_dir, userProfileDir());
}

TEST_F(ProfileDir, SourcesInOrderAndTheFailureText) {
    // Takes the candidates as arguments, so the order is tested without touching the environment:
    // the first non-empty one wins, and backslashes become slashes.
    EXPECT_EQ("/home/a", detail::chooseUserProfileDir("/home/a", "/home/b"));
    EXPECT_EQ("/home/b", detail::chooseUserProfileDir("", "/home/b"));
    EXPECT_EQ("c:/Users/a", detail::chooseUserProfileDir("c:\\Users\\a", ""));
    AppError e = CatchAppError([] { detail::chooseUserProfileDir("", ""); });
    EXPECT_NE(0, e.code());
    // The code must be nonzero but is not fixed, so the expected text is built from the one the
    // exception carries.
    EXPECT_EQ("Failed to determine user profile dir (" + std::to_string(e.code()) + ")", std::string(e.what()));
}
