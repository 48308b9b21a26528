// Bounded copies and appends, formatting, utilities, the wildcard matcher,
// UTF-8 / UTF-16 conversion, UTF-8 validation and repair, scratch buffers.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "tvplatform/tv_log.h"
#include "tvplatform/tv_str.h"

namespace {

// 1-, 2-, 3- and 4-byte characters side by side: a, é, €, U+1F600, z.
const std::string kMixed = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";

// Two conditions: out must be the start of src, and the byte of src that follows must not be a
// continuation byte (10xxxxxx). For "a\xC3" the next byte is A9, and A9 & C0 is 80, so the é was
// split and the answer is false. A full copy has no next byte and passes on its size alone.
bool IsCharBoundaryPrefix(const std::string& out, const std::string& src) {
    if (src.compare(0, out.size(), out) != 0) return false;
    return out.size() == src.size() || (static_cast<unsigned char>(src[out.size()]) & 0xC0) != 0x80;
}

// Every bounded writer, at every buffer size: the result is the longest
// prefix that fits on a character boundary, valid, and a cut is reported.
TEST(BoundedText, CutsNeverLeavePartOfACharacter) {
    struct Writer {
        const char* name;
        std::function<tv_err_t(char*, unsigned)> write;  // returns 0 or 28677
    };
    // Each wrapper is set up so that an unlimited buffer would end up holding exactly kMixed. That
    // lets one loop check copying, appending, joining, trimming, formatting and repair against the
    // same expected text.
    Writer writers[] = {
        {"tv_str_to", [](char* b, unsigned n) { return tv_str_to(b, kMixed.c_str(), n); }},
        {"tv_str_append",
         [](char* b, unsigned n) {
             unsigned pos = 0;
             return tv_str_append(b, kMixed.c_str(), n, &pos);
         }},
        {"tv_str_cat",
         [](char* b, unsigned n) {
             // tv_str_cat starts at the end of the text already there, so the 'X' fill has to be
             // replaced by an empty string first.
             b[0] = '\0';
             return tv_str_cat(b, kMixed.c_str(), n);
         }},
        {"tv_str_concat",
         [](char* b, unsigned n) { return tv_str_concat(b, n, nullptr, "a", kMixed.c_str() + 1, nullptr); }},
        {"tv_trimmed_str_to",
         [](char* b, unsigned n) { return tv_trimmed_str_to(b, ("  " + kMixed + " \t").c_str(), n, nullptr); }},
        {"tv_str_printf_append",
         [](char* b, unsigned n) { return tv_str_printf_append(b, n, nullptr, "%s%s", "a", kMixed.c_str() + 1); }},
        {"tv_snprintf",
         [](char* b, unsigned n) {
             int r = tv_snprintf(b, n, "%s", kMixed.c_str());
             // The result always counts what the buffer holds; errno tells a cut.
             if (r != static_cast<int>(strlen(b))) return -1;
             // Translates errno into the codes the other writers return. The -1 equals neither
             // expected code, so an odd errno fails the check.
             return errno == 0 ? TV_OK : errno == ERANGE ? TV_EBUFFER : -1;
         }},
        {"tv_utf8_sanitize",
         [](char* b, unsigned n) {
             // The size is read as the buffer's size and overwritten with the text's length, so
             // the call gets its own variable.
             size_t size = n;
             return tv_utf8_sanitize(b, kMixed.c_str(), &size, nullptr, 0);
         }},
    };
    for (auto& w : writers) {
        // kMixed is 1+2+3+4+1 = 11 bytes, so sizes run from 1 to 13. Size 12 is the first that
        // holds all of it with the terminator.
        for (unsigned size = 1; size <= kMixed.size() + 2; size++) {
            SCOPED_TRACE(std::string(w.name) + " size " + std::to_string(size));
            char buf[64];
            // The fill serves as a guard: a missing terminator or a write past the given size
            // leaves a trace in it.
            memset(buf, 'X', sizeof buf);
            tv_err_t rc = w.write(buf, size);
            // This must be an ASSERT, because the std::string built next reads up to the
            // terminator.
            ASSERT_LT(strnlen(buf, size), size) << "not terminated";
            std::string out(buf);
            EXPECT_TRUE(IsCharBoundaryPrefix(out, kMixed)) << out;
            EXPECT_TRUE(tv_utf8_is_valid(buf, size));
            bool fits = size > kMixed.size();
            EXPECT_EQ(fits ? TV_OK : TV_EBUFFER, rc);
            if (fits) {
                EXPECT_EQ(kMixed, out);
            }
            // Longest possible: nothing more on a boundary would have fit.
            if (!fits) {
                // Finds where the next character of kMixed would have ended. With size 5 there is
                // room for 4 bytes and out is "aé", 3 bytes long; next starts at 4 and moves past
                // the euro's continuation bytes to 6. As 6 is more than 4, stopping at 3 was
                // right.
                size_t next = out.size() + 1;
                while (next < kMixed.size() && (static_cast<unsigned char>(kMixed[next]) & 0xC0) == 0x80) next++;
                EXPECT_GT(next, size - 1u);
            }
            EXPECT_EQ('X', buf[size]) << "wrote past the size";
        }
    }
}

TEST(BoundedText, CopyCases) {
    struct {
        const char* src;
        unsigned size;
        const char* want;
        tv_err_t rc;
    } cases[] = {
        {"abcdef", 4, "abc", TV_EBUFFER},
        {"abc", 4, "abc", TV_OK},
        {"ab\xE2\x82\xAC", 5, "ab", TV_EBUFFER},  // room for two of the euro's three bytes
        {"ab\xE2\x82\xAC", 6, "ab\xE2\x82\xAC", TV_OK},
        {"", 1, "", TV_OK},
    };
    // The size counts the terminator, so "abc" needs 4. A cut still leaves usable text in the
    // buffer; only the code tells it from a full copy.
    for (auto& c : cases) {
        char buf[16];
        EXPECT_EQ(c.rc, tv_str_to(buf, c.src, c.size)) << c.src;
        EXPECT_STREQ(c.want, buf);
    }
}

TEST(BoundedText, RefusalsEmptyTheBufferAndLog) {
    char buf[8];
    // Equal to the size of buf, so the two calls that take it have no room even for a terminator.
    unsigned pos = 8;
    struct {
        const char* name;
        std::function<tv_err_t()> call;
        const char* message;
    } cases[] = {
        {"copy, null source", [&] { return tv_str_to(buf, nullptr, sizeof buf); },
         "LOG Warning: tv_str_to failure, args "},
        {"copy, size 0", [&] { return tv_str_to(buf, "x", 0); }, "LOG Warning: tv_str_to failure, args "},
        {"append at the end", [&] { return tv_str_append(buf, "x", sizeof buf, &pos); }, " 8 8 'x'"},
        {"trimmed, null source", [&] { return tv_trimmed_str_to(buf, nullptr, sizeof buf, nullptr); },
         "LOG tv_trimmed_str_to failure, args "},
        {"printf at the end", [&] { return tv_str_printf_append(buf, sizeof buf, &pos, "%d", 1); }, nullptr},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without text in the buffer beforehand, the check for an empty one would prove nothing.
        strcpy(buf, "keep");
        // A fresh capture for each case, so a message from one refusal cannot satisfy the next.
        LogCapture log;
        EXPECT_EQ(TV_EINVAL, c.call());
        std::string out = log.Text();
        // With size 0 there is not even room for a terminator, so this case asks nothing about the
        // contents.
        if (strcmp(c.name, "copy, size 0") != 0) {
            EXPECT_STREQ("", buf);
        }
        // A null message means that the case makes no claim about the log.
        if (c.message) {
            EXPECT_NE(std::string::npos, out.find(c.message)) << out;
        }
    }
    EXPECT_EQ(TV_EINVAL, tv_str_to(nullptr, "x", 4));
    EXPECT_EQ(TV_EINVAL, tv_str_cat(nullptr, "x", 4));
    EXPECT_EQ(TV_EINVAL, tv_str_printf_append(nullptr, 4, nullptr, "x"));
}

TEST(BoundedText, AppendsAdvanceThePosition) {
    char buf[16];
    unsigned pos = 0;
    EXPECT_EQ(TV_OK, tv_str_append(buf, "ab", sizeof buf, &pos));
    // At most 2 characters are taken from "cdef", so pos goes from 2 to 4. The formatted "-42-"
    // then brings it to 8.
    EXPECT_EQ(TV_OK, tv_str_ncat_at(buf, "cdef", 2, sizeof buf, &pos));
    EXPECT_EQ(TV_OK, tv_str_printf_append(buf, sizeof buf, &pos, "-%d-", 42));
    EXPECT_STREQ("abcd-42-", buf);
    EXPECT_EQ(8u, pos);
    // Of 15 usable bytes 8 are taken, so 7 digits fit. pos moves to the end of what was really
    // written, not of what was asked for.
    EXPECT_EQ(TV_EBUFFER, tv_str_append(buf, "0123456789", sizeof buf, &pos));
    EXPECT_STREQ("abcd-42-0123456", buf);
    EXPECT_EQ(15u, pos);
    EXPECT_EQ(TV_EBUFFER, tv_str_append(buf, "x", sizeof buf, &pos));  // full: nothing fits
    EXPECT_EQ(15u, pos);
    // Position 15 is the terminator's place in a full buffer and counts as a cut. Position 16 lies
    // outside, so the call is refused as invalid and the earlier text is dropped.
    pos = 16;
    EXPECT_EQ(TV_EINVAL, tv_str_append(buf, "x", sizeof buf, &pos));  // beyond the buffer
    EXPECT_STREQ("", buf);

    // Without a position the text goes to the start.
    EXPECT_EQ(TV_OK, tv_str_append(buf, "new", sizeof buf, nullptr));
    EXPECT_STREQ("new", buf);
}

TEST(BoundedText, CatUsesTheCurrentLength) {
    char buf[6] = "abc";
    EXPECT_EQ(TV_OK, tv_str_cat(buf, "", sizeof buf));
    EXPECT_EQ(TV_OK, tv_str_cat(buf, "d", sizeof buf));
    EXPECT_STREQ("abcd", buf);
    // Of "ef" only the "e" fits: 4 characters are in place and 6 bytes hold 5 and the terminator.
    EXPECT_EQ(TV_EBUFFER, tv_str_cat(buf, "ef", sizeof buf));
    EXPECT_STREQ("abcde", buf);
    EXPECT_EQ(TV_EBUFFER, tv_str_cat(buf, "f", sizeof buf));  // already full
    EXPECT_STREQ("abcde", buf);
}

TEST(BoundedText, ConcatPieces) {
    // The list ends at its first null, so a "c" after it is never looked at. Nine pieces are the
    // limit, and a tenth is refused before anything is written, which is why the buffer keeps its
    // old text. An empty list also leaves the buffer alone but counts as success.
    struct {
        const char* name;
        std::function<tv_err_t(char*, unsigned, unsigned*)> call;
        unsigned size;
        const char* want;
        tv_err_t rc;
    } cases[] = {
        {"stops at the first null",
         [](char* b, unsigned n, unsigned* p) { return tv_str_concat(b, n, p, "a", "b", nullptr, "c"); }, 16, "ab",
         TV_OK},
        {"nine pieces",
         [](char* b, unsigned n, unsigned* p) {
             return tv_str_concat(b, n, p, "1", "2", "3", "4", "5", "6", "7", "8", "9", nullptr);
         },
         16, "123456789", TV_OK},
        {"ten pieces are refused at once",
         [](char* b, unsigned n, unsigned* p) {
             return tv_str_concat(b, n, p, "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", nullptr);
         },
         16, "untouched", TV_EINVAL},
        {"null first piece", [](char* b, unsigned n, unsigned* p) { return tv_str_concat(b, n, p, nullptr); }, 16,
         "untouched", TV_OK},
        {"cut stops the pieces",
         [](char* b, unsigned n, unsigned* p) { return tv_str_concat(b, n, p, "abc", "def", "g", nullptr); }, 5, "abcd",
         TV_EBUFFER},
    };
    for (auto& c : cases) {
        // Each case runs with and without a position, since both ways must write the same text and
        // return the same code.
        for (bool with_pos : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (with_pos ? " with position" : ""));
            char buf[16] = "untouched";
            unsigned pos = 0;
            EXPECT_EQ(c.rc, c.call(buf, c.size, with_pos ? &pos : nullptr));
            EXPECT_STREQ(c.want, buf);
            // The position is compared only where pieces were written; the refused and the empty
            // list have no text to measure.
            if (with_pos && c.rc != TV_EINVAL && strcmp(c.want, "untouched") != 0) {
                EXPECT_EQ(strlen(c.want), pos);
            }
        }
    }
}

TEST(BoundedText, TrimmedCopy) {
    // Blanks, tabs and line ends go from both ends, while those inside stay. Trimming comes before
    // the size check, so text made only of blanks is an empty success, and "  abcdef  " in 4 bytes
    // keeps "abc", not its leading blanks.
    struct {
        const char* src;
        unsigned size;
        const char* want;
        tv_err_t rc;
    } cases[] = {
        {"  x y  ", 16, "x y", TV_OK},
        {"\t\r\nx\n", 16, "x", TV_OK},
        {"    ", 16, "", TV_OK},
        {"  abcdef  ", 4, "abc", TV_EBUFFER},
    };
    for (auto& c : cases) {
        char buf[16];
        unsigned pos = 0;
        EXPECT_EQ(c.rc, tv_trimmed_str_to(buf, c.src, c.size, &pos)) << c.src;
        EXPECT_STREQ(c.want, buf);
        EXPECT_EQ(strlen(c.want), pos);
    }
    char buf[16] = "k:";
    // The position points behind "k:", so the trimmed "v" is appended there instead of replacing
    // the text.
    unsigned pos = 2;
    EXPECT_EQ(TV_OK, tv_trimmed_str_to(buf, " v ", sizeof buf, &pos));
    EXPECT_STREQ("k:v", buf);
}

TEST(BoundedText, NdupCopiesAtMostMax) {
    char* a = tv_str_ndup("abcdef", 3);
    ASSERT_NE(nullptr, a);
    EXPECT_STREQ("abc", a);
    // The copy is allocated for the caller, who releases it with free.
    free(a);
    // A maximum beyond the text's end is no error; the copy just ends with the text.
    char* b = tv_str_ndup("ab", 10);
    EXPECT_STREQ("ab", b);
    free(b);
    LogCapture log;
    EXPECT_EQ(nullptr, tv_str_ndup(nullptr, 3));
    EXPECT_NE(std::string::npos, log.Text().find("ERR tv_str_ndup() called with null string"));
}

TEST(Formatting, SnprintfResults) {
    // Null with size 0 is the one way to ask tv_snprintf for the full length.
    EXPECT_EQ(10, tv_snprintf(nullptr, 0, "%s", "0123456789"));
    char buf[5];
    // Returns the 4 characters held, where the C function would return the 10 that were wanted.
    // Callers can therefore add the result to an offset without running past the buffer.
    EXPECT_EQ(4, tv_snprintf(buf, sizeof buf, "%s", "0123456789"));
    EXPECT_STREQ("0123", buf);
    EXPECT_EQ(3, tv_snprintf(buf, sizeof buf, "%d", 123));
    EXPECT_STREQ("123", buf);
    EXPECT_EQ(4, tv_snprintf(nullptr, 5, "%d", 1));  // neither a query nor a buffer
    EXPECT_EQ(ERANGE, errno);

    // The truncation line is a debug message, so debug output has to be switched on before the
    // call. Both settings are global to the log and are put back below, or later tests would log
    // more than they expect.
    tv_log_set_debug(1);
    tv_log_set_level(2);
    LogCapture log;
    tv_snprintf(buf, sizeof buf, "%s", "toolong");
    EXPECT_NE(std::string::npos, log.Text().find("DBG Call to snprintf() lead to a truncation"));
    tv_log_set_level(0);
    tv_log_set_debug(0);
}

TEST(Formatting, SnprintfTellsACutFromAFit) {
    // Same length back for a text that just fits and one that was cut: only
    // errno tells them apart.
    char buf[5];
    // A leftover error goes in first, to show that a call that fits clears errno instead of
    // leaving it as it was.
    errno = EINVAL;
    EXPECT_EQ(4, tv_snprintf(buf, sizeof buf, "%s", "abcd"));
    EXPECT_EQ(0, errno);
    EXPECT_EQ(4, tv_snprintf(buf, sizeof buf, "%s", "abcde"));
    EXPECT_EQ(ERANGE, errno);
    EXPECT_STREQ("abcd", buf);

    // A cut inside a multi-byte character leaves it out whole and reports
    // what the buffer holds.
    struct Case {
        const char* text;
        const char* held;
    } cases[] = {
        {"abc\xC3\xA9", "abc"},          // 2-byte character split after its lead
        {"ab\xE2\x82\xAC", "ab"},        // 3-byte character split after two bytes
        {"abc\xF0\x9F\x98\x80", "abc"},  // 4-byte character split after its lead
        {"a\xF0\x9F\x98\x80", "a"},      // 4-byte character split after three bytes
        {"\xE2\x82\xAC\xE2\x82\xAC", "\xE2\x82\xAC"},
    };
    // The 5-byte buffer has room for 4 bytes of text, and each row has a character that straddles
    // that limit. The last row loses its whole second euro: 3 bytes are held and the fourth stays
    // unused.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        memset(buf, 'X', sizeof buf);
        int n = tv_snprintf(buf, sizeof buf, "%s", c.text);
        EXPECT_EQ(ERANGE, errno);
        EXPECT_STREQ(c.held, buf);
        EXPECT_EQ(static_cast<int>(strlen(c.held)), n);
    }
}

// tv_vsnprintf takes a va_list, which only a function with variable arguments can build; this one
// makes it, passes it on and ends it on the way out.
int CallVsnprintf(char* buf, size_t size, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = tv_vsnprintf(buf, size, fmt, ap);
    va_end(ap);
    return n;
}

TEST(Formatting, VsnprintfReportsTheSizeWhenCut) {
    char buf[6];
    EXPECT_EQ(3, CallVsnprintf(buf, sizeof buf, "%s", "abc"));
    // A cut returns the buffer's size, 6, not the 5 characters held. A text that just fits returns
    // 5, so unlike with tv_snprintf the result alone tells the two apart.
    EXPECT_EQ(6, CallVsnprintf(buf, sizeof buf, "%s", "abcdefgh"));
    EXPECT_STREQ("abcde", buf);
    // The text needs 7 bytes and 5 are usable, so the euro is dropped whole. The result is still 6
    // although only 4 bytes are held.
    EXPECT_EQ(6, CallVsnprintf(buf, sizeof buf, "%s", "abcd\xE2\x82\xAC"));
    EXPECT_EQ(ERANGE, errno);
    EXPECT_STREQ("abcd", buf);
    EXPECT_EQ(5, CallVsnprintf(buf, sizeof buf, "%s", "abcde"));
    EXPECT_EQ(0, errno);
    // Without a buffer only the length is measured, whatever the size says.
    EXPECT_EQ(8, CallVsnprintf(nullptr, 0, "%s", "abcdefgh"));
    // tv_snprintf refuses a null buffer with a size other than 0; this function measures the text
    // in that case too.
    EXPECT_EQ(8, CallVsnprintf(nullptr, 64, "%s", "abcdefgh"));
}

TEST(Utilities, SmallHelpers) {
    char text[] = "a/b/c";
    char* end = tv_str_replace_char(text, '/', '\\');
    EXPECT_STREQ("a\\b\\c", text);
    // The result points at the terminator, so the text's length follows from it without another
    // scan.
    EXPECT_EQ(text + 5, end);
    EXPECT_EQ(nullptr, tv_str_replace_char(nullptr, 'a', 'b'));

    // Follows strcmp: 0 means that the text ends with the suffix. An empty suffix fits any text,
    // while a null on either side counts as no match.
    struct {
        const char *text, *suffix;
        int rc;
    } ends[] = {{"file.log", ".log", 0}, {"file.log", ".txt", 1}, {"log", "file.log", 1}, {"x", "", 0},
                {nullptr, "x", 1},       {"x", nullptr, 1}};
    for (auto& e : ends) EXPECT_EQ(e.rc, tv_str_ends_with(e.text, e.suffix)) << (e.text ? e.text : "(null)");

    EXPECT_EQ(3u, tv_str_count_char("a,b,,c", ','));
    EXPECT_EQ(0u, tv_str_count_char(nullptr, ','));

    // Exactly enough for the longest int: a sign, ten digits and the terminator.
    char num[12];
    // Written as a subtraction because 2147483648 alone does not fit an int, and the minus sign is
    // applied only after the literal.
    EXPECT_STREQ("-2147483648", tv_itoa(-2147483647 - 1, num));
    EXPECT_STREQ("0", tv_itoa(0, num));

    char list[] = "a, b,,c";
    char* ctx = nullptr;
    std::string tokens;
    // The first call passes the list and later ones null; ctx carries the place between them.
    // Delimiters in a row count as one, so ",," and ", " give no empty tokens. The list has to be
    // a writable array, as the tokens are cut out of it in place.
    for (char* t = tv_strtok(list, ", ", &ctx); t; t = tv_strtok(nullptr, ", ", &ctx)) tokens += std::string(t) + "|";
    EXPECT_EQ("a|b|c|", tokens);

    void* mem = nullptr;
    // The block comes from posix_memalign and is handed to tv_aligned_free, which makes it the
    // owner's last use of mem.
    ASSERT_EQ(0, posix_memalign(&mem, 64, 128));
    EXPECT_EQ(TV_OK, tv_aligned_free(mem));
    EXPECT_EQ(TV_EINVAL, tv_aligned_free(nullptr));
}

TEST(Wildcard, MatchTable) {
    // 0 means a match. A star also stands for nothing at all, as in "*.log" with ".log", while "?"
    // needs exactly one character. A back-slash takes the next character literally, and case
    // counts. The doubled back-slashes are C++ spelling for a single one.
    struct {
        const char *pattern, *text;
        int rc;
    } cases[] = {
        {"*.log", "a.log", 0},
        {"*.log", "a.txt", 1},
        {"*.log", ".log", 0},
        {"a?c", "abc", 0},
        {"a?c", "ac", 1},
        {"a\\*", "a*", 0},
        {"a\\*", "ab", 1},
        {"*b", "", 1},
        {"*", "", 0},
        {"*", "anything", 0},
        {"", "", 0},
        {"", "a", 1},
        {"a*b*c", "axxbyyc", 0},
        {"a*b*c", "axxbyy", 1},
        {"ABC", "abc", 1},
        {"a*", "a", 0},
        {"?", "", 1},
        {"a\\?", "a?", 0},
        {"a\\?", "ab", 1},
        {"*x*", "abxcd", 0},
    };
    for (auto& c : cases) EXPECT_EQ(c.rc, tv_wildcard_match(c.pattern, c.text)) << c.pattern << " vs " << c.text;
}

// The matcher as it first was: a plain recursive search. It is the meaning
// the one-pass matcher must keep, edge rules included.
int RecursiveWildcardMatch(const char* pattern, const char* text) {
    while (*pattern && *text) {
        // A star at the end takes whatever is left. Otherwise the rest of the pattern is tried at
        // each remaining position of the text, and every further star multiplies the tries.
        if (*pattern == '*') {
            if (pattern[1] == '\0') return 0;
            // The loop stops before the empty tail, so what follows a star is never tried against
            // no text at all.
            for (const char* t = text; *t; t++)
                if (RecursiveWildcardMatch(pattern + 1, t) == 0) return 0;
            return 1;
        }
        if (*pattern == '?') {
            pattern++;
            text++;
            continue;
        }
        // A back-slash with a character after it is skipped, and that character is compared
        // literally. One at the very end of the pattern stands for itself.
        if (*pattern == '\\' && pattern[1]) pattern++;
        if (*pattern != *text) return 1;
        pattern++;
        text++;
    }
    if (!*pattern && !*text) return 0;
    // With the text used up, only a single final star still matches. "a*" therefore matches "a"
    // but "a**" does not, an edge that the comparison test below holds the fast matcher to.
    return pattern[0] == '*' && pattern[1] == '\0' ? 0 : 1;
}

TEST(Strings, WildcardMatchAgreesWithTheRecursiveSearch) {
    // Every pattern and text over a small alphabet, short enough for the
    // recursive search, including stars in a row and at either end.
    const char alphabet[] = {'a', 'b', '*', '?', '\\'};
    std::vector<std::string> patterns{""};
    // Each round extends the strings of the previous length by every letter. The list grows 1, 6,
    // 31, 156, 781, 3906, 19531, so all patterns of up to 6 characters are covered.
    for (size_t start = 0; patterns.size() < 5000;) {
        size_t end = patterns.size();
        // Works by index up to a fixed end, because push_back may move the vector's contents and
        // adds strings that belong to the next round.
        for (size_t i = start; i < end; i++)
            for (char c : alphabet) patterns.push_back(patterns[i] + c);
        start = end;
    }
    std::vector<std::string> texts{""};
    // With four letters the list grows 1, 5, 21, 85, 341, 1365, which is every text of up to 5
    // characters. Together with the patterns that makes about 26.7 million pairs, so longer
    // strings would soon make the test slow.
    for (size_t start = 0; texts.size() < 500;) {
        size_t end = texts.size();
        for (size_t i = start; i < end; i++)
            for (char c : {'a', 'b', '*', '\\'}) texts.push_back(texts[i] + c);
        start = end;
    }
    int differences = 0;
    // Every difference is counted, but only the first nine are printed, so a broken matcher does
    // not flood the output.
    for (const auto& p : patterns)
        for (const auto& t : texts)
            if (tv_wildcard_match(p.c_str(), t.c_str()) != RecursiveWildcardMatch(p.c_str(), t.c_str()) &&
                ++differences < 10)
                ADD_FAILURE() << "pattern " << p << " text " << t;
    EXPECT_EQ(0, differences);
}

TEST(Strings, WildcardMatchWithManyStarsIsQuick) {
    // Ninety stars between two letters against a name that does not match
    // took the recursive search longer than any caller would wait.
    const std::string pattern = "CO" + std::string(90, '*') + "RP\\Bob";
    const std::string text = "CORP" + std::string(60, 'x') + "Bo";
    // After its stars the pattern needs "RPBob" at the end. The text's only "RP" is followed by
    // x's and it stops at "Bo", so the matcher has to give up every possible place for the stars
    // before it can say no.
    EXPECT_EQ(1, tv_wildcard_match(pattern.c_str(), text.c_str()));
    // The back-slash makes the "B" after it literal.
    EXPECT_EQ(0, tv_wildcard_match(pattern.c_str(), (text + "RPBob").c_str()));
}

std::u16string Wide(const char* utf8) {
    size_t size = 0;
    // The first call only asks for the size: a null buffer with size 0 gives TV_ERANGE and the
    // bytes needed. EXPECT is used because ASSERT cannot stand in a function that returns a value.
    EXPECT_EQ(TV_ERANGE, tv_utf8_to_wide(utf8, nullptr, &size));
    std::u16string out(size / 2, u'\0');
    EXPECT_EQ(TV_OK, tv_utf8_to_wide(utf8, &out[0], &size));
    // Sizes are in bytes and include the terminator, so half of it less one is the number of
    // units. For "abc" 8 bytes give 3.
    out.resize(size / 2 - 1);
    return out;
}

TEST(Encodings, Utf8ToWide) {
    char16_t buf[8];
    // Four bytes are only two units, while "abc" with its terminator needs four units, or 8 bytes.
    // The failed call stores that 8 in size, and the retry relies on it.
    size_t size = 4;
    EXPECT_EQ(TV_ERANGE, tv_utf8_to_wide("abc", buf, &size));
    EXPECT_EQ(8u, size);
    EXPECT_EQ(TV_OK, tv_utf8_to_wide("abc", buf, &size));
    EXPECT_EQ(std::u16string(u"abc"), std::u16string(buf));

    EXPECT_EQ(std::u16string(u"a\u00e9\u20ac\U0001F600z"), Wide(kMixed.c_str()));
    size = 0;
    EXPECT_EQ(TV_ERANGE, tv_utf8_to_wide(kMixed.c_str(), nullptr, &size));
    EXPECT_EQ(14u, size);  // six units (the emoji takes two) and the terminator

    struct {
        const char* name;
        const char* text;
        char16_t* buf;
        size_t* size;
    } bad[] = {
        {"null text", nullptr, buf, &size},    {"null size", "a", buf, nullptr},
        {"invalid byte", "a\xFF", buf, &size}, {"encoded surrogate", "\xED\xA0\x80", buf, &size},
        {"overlong", "\xC0\xAF", buf, &size},
    };
    for (auto& b : bad) {
        // Set again for each row, since a call may have changed it and the refusal must not come
        // from a small size.
        size = sizeof buf;
        EXPECT_EQ(TV_EINVAL, tv_utf8_to_wide(b.text, b.buf, b.size)) << b.name;
    }
    size = 4;
    // A null buffer is a size query only together with size 0. With any other size it is a wrong
    // argument.
    EXPECT_EQ(TV_EINVAL, tv_utf8_to_wide("a", nullptr, &size));
}

TEST(Encodings, WideToUtf8) {
    char buf[32];
    // Three bytes hold the euro sign but not its terminator, so 4 are asked for.
    size_t size = 3;
    EXPECT_EQ(TV_ERANGE, tv_wide_to_utf8(u"\u20ac", buf, &size));
    EXPECT_EQ(4u, size);
    EXPECT_EQ(TV_OK, tv_wide_to_utf8(u"\u20ac", buf, &size));
    EXPECT_STREQ("\xE2\x82\xAC", buf);

    std::u16string wide = Wide(kMixed.c_str());
    size = 0;
    EXPECT_EQ(TV_ERANGE, tv_wide_to_utf8(wide.c_str(), nullptr, &size));
    // The way back gives the same 11 bytes plus the terminator, so the surrogate pair became one
    // 4-byte character again and not two of 3 bytes.
    EXPECT_EQ(kMixed.size() + 1, size);
    EXPECT_EQ(TV_OK, tv_wide_to_utf8(wide.c_str(), buf, &size));
    EXPECT_EQ(kMixed, std::string(buf));

    // Half a surrogate pair has no UTF-8 form. The three arrays cover a high half before a plain
    // letter, a low half with nothing before it, and a high half that meets the terminator.
    const char16_t lone_high[] = {u'a', 0xD83D, u'b', 0};
    const char16_t lone_low[] = {0xDE00, 0};
    const char16_t high_at_end[] = {u'a', 0xD83D, 0};
    for (const char16_t* bad : {lone_high, lone_low, high_at_end}) {
        size = sizeof buf;
        EXPECT_EQ(TV_EINVAL, tv_wide_to_utf8(bad, buf, &size));
    }
    EXPECT_EQ(TV_EINVAL, tv_wide_to_utf8(nullptr, buf, &size));
}

TEST(Encodings, CheckSequence) {
    struct {
        const char* name;
        const char* bytes;
        size_t avail;
        // The offset of the first byte that cannot stand where it is. C1 can never start a
        // character, so the offset is 0. E0 can, but 9F after it would make an overlong form, so
        // the offset is 1.
        long bad_at;  // -1: valid
    } cases[] = {
        {"ascii", "a", 1, -1},
        {"two bytes", "\xC3\xA9", 2, -1},
        {"three bytes", "\xE2\x82\xAC", 3, -1},
        {"four bytes", "\xF0\x9F\x98\x80", 4, -1},
        {"highest code point", "\xF4\x8F\xBF\xBF", 4, -1},
        {"lone continuation", "\x80", 1, 0},
        {"overlong two", "\xC1\xBF", 2, 0},
        {"overlong three", "\xE0\x9F\xBF", 3, 1},
        {"surrogate", "\xED\xA0\x80", 3, 1},
        {"overlong four", "\xF0\x8F\xBF\xBF", 4, 1},
        {"above U+10FFFF", "\xF4\x90\x80\x80", 4, 1},
        {"lead F5", "\xF5\x80\x80\x80", 4, 0},
        {"five-byte lead", "\xF8\x88\x80\x80\x80", 5, 0},
        {"broken third byte", "\xE2\x82\x41", 3, 2},
        {"runs past the end", "\xE2\x82\xAC", 2, 2},
    };
    for (auto& c : cases) {
        const char* bad = tv_utf8_check_seq(c.bytes, c.avail);
        if (c.bad_at < 0)
            EXPECT_EQ(nullptr, bad) << c.name;
        else
            EXPECT_EQ(c.bytes + c.bad_at, bad) << c.name;
    }
}

TEST(Encodings, ValidityAndValidPrefix) {
    // Text behind a \xFF is a separate literal because c and d are hex digits and would be read as
    // part of the escape.
    struct {
        std::string text;
        size_t max;
        int valid;
        size_t prefix;
    } cases[] = {
        {kMixed, 64, 1, kMixed.size()},
        {"ab\xFF"
         "cd",
         64, 0, 2},
        {"ab\xE2\x82", 64, 0, 2},
        {"ab\xE2\x82\xAC", 4, 0, 2},  // the maximum cuts the euro
        {"ab\xE2\x82\xAC", 5, 1, 5},
        {"", 8, 1, 0},
    };
    for (auto& c : cases) {
        EXPECT_EQ(c.valid, tv_utf8_is_valid(c.text.c_str(), c.max)) << c.text;
        // The prefix length is what a caller can keep: for "ab" and a broken euro it is 2, for a
        // wholly valid text it is the full length.
        EXPECT_EQ(c.prefix, tv_utf8_valid_prefix_len(c.text.c_str(), c.max)) << c.text;
    }
    EXPECT_EQ(0, tv_utf8_is_valid(nullptr, 8));
    EXPECT_EQ(0u, tv_utf8_valid_prefix_len(nullptr, 8));
}

TEST(Encodings, SanitizeReplacesBadBytes) {
    // With no replacement given, U+FFFD (EF BF BD) is used. A sequence that began well and then
    // broke is replaced once, and the character that broke it is kept: E2 82 A gives "?A". ED A0
    // 80 gives three marks, since A0 may not follow ED and each byte is then bad by itself. The
    // code reports that something was replaced, while the result is still complete.
    struct {
        const char* name;
        const char* src;
        const char* repl;
        size_t repl_len;
        const char* want;
        tv_err_t rc;
    } cases[] = {
        {"bad byte",
         "a\xFF"
         "b",
         nullptr, 0,
         "a\xEF\xBF\xBD"
         "b",
         TV_EILLUTFSTR},
        {"valid text", "a\xE2\x82\xAC", nullptr, 0, "a\xE2\x82\xAC", TV_OK},
        {"empty", "", nullptr, 0, "", TV_OK},
        {"own replacement",
         "a\xFF\xFE"
         "b",
         "?", 1, "a??b", TV_EILLUTFSTR},
        {"broken sequence keeps the next character",
         "\xE2\x82"
         "A",
         "?", 1, "?A", TV_EILLUTFSTR},
        {"cut sequence at the end", "ok\xF0\x9F\x98", "?", 1, "ok?", TV_EILLUTFSTR},
        {"surrogate bytes", "\xED\xA0\x80", "?", 1, "???", TV_EILLUTFSTR},
    };
    for (auto& c : cases) {
        char buf[32];
        // Goes in as the buffer's size and comes back as the text's length without the terminator.
        size_t size = sizeof buf;
        EXPECT_EQ(c.rc, tv_utf8_sanitize(buf, c.src, &size, c.repl, c.repl_len)) << c.name;
        EXPECT_STREQ(c.want, buf) << c.name;
        EXPECT_EQ(strlen(c.want), size) << c.name;
        EXPECT_TRUE(tv_utf8_is_valid(buf, sizeof buf)) << c.name;
    }
}

TEST(Encodings, SanitizeCutsAndRefusals) {
    char buf[5];
    size_t size = sizeof buf;
    // The replacement (3 bytes) does not fit after "ab" with the terminator.
    EXPECT_EQ(TV_EBUFFER, tv_utf8_sanitize(buf,
                                           "ab\xFF"
                                           "c",
                                           &size, nullptr, 0));
    EXPECT_STREQ("ab", buf);
    // The length describes the shortened text, so a caller can go on from it even after
    // TV_EBUFFER.
    EXPECT_EQ(2u, size);

    size = 0;
    EXPECT_EQ(TV_EINVAL, tv_utf8_sanitize(buf, "a", &size, nullptr, 0));
    size = sizeof buf;
    EXPECT_EQ(TV_EINVAL, tv_utf8_sanitize(nullptr, "a", &size, nullptr, 0));
    EXPECT_EQ(TV_EINVAL, tv_utf8_sanitize(buf, nullptr, &size, nullptr, 0));
    EXPECT_EQ(TV_EINVAL, tv_utf8_sanitize(buf, "a", nullptr, nullptr, 0));
}

TEST(Encodings, FixTail) {
    // Only a character cut off at the end is removed, as happens when a buffer ends in the middle
    // of one. That counts as success. A continuation byte with no lead before it is no such cut,
    // so the text stays as it was and the call fails.
    struct {
        std::string text;
        std::string want;
        tv_err_t rc;
    } cases[] = {
        {"abc", "abc", TV_OK},         {"ab\xC3", "ab", TV_OK},
        {"ab\xE2\x82", "ab", TV_OK},   {"ab\xE2\x82\xAC", "ab\xE2\x82\xAC", TV_OK},
        {"a\xF0\x9F\x98", "a", TV_OK}, {"", "", TV_OK},
        {"a\x80", "a\x80", TV_EINVAL},  // continuation without a lead byte
    };
    for (auto& c : cases) {
        char buf[16];
        strcpy(buf, c.text.c_str());
        size_t len = c.text.size();
        EXPECT_EQ(c.rc, tv_utf8_fix_tail(buf, &len));
        EXPECT_EQ(c.want, std::string(buf));
        // After a refusal the length is not checked, only the text.
        if (c.rc == TV_OK) {
            EXPECT_EQ(c.want.size(), len);
        }
    }
}

TEST(ScratchBuffers, OneBufferPerCallSite) {
    tv_stack_slot slots[2];
    int state = 0;
    void* a = tv_stack_slots_alloc("f.c", "fn", 10, 100, slots, 2, &state);
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(1, state);
    // The same file, function and line get the buffer they already had, so a call in a loop does
    // not use up slots.
    EXPECT_EQ(a, tv_stack_slots_alloc("f.c", "fn", 10, 100, slots, 2, &state));
    // Only the line differs, and that is enough to make it a different call site with a slot of
    // its own.
    void* b = tv_stack_slots_alloc("f.c", "fn", 20, 100, slots, 2, &state);
    ASSERT_NE(nullptr, b);
    EXPECT_NE(a, b);

    LogCapture log;
    EXPECT_EQ(nullptr, tv_stack_slots_alloc("f.c", "fn", 30, 100, slots, 2, &state));
    EXPECT_NE(std::string::npos, log.Text().find("ERR Out of stack slots at fn::30 (f.c)"));
    EXPECT_EQ(2, state);
    EXPECT_EQ(nullptr, tv_stack_slots_alloc("f.c", "fn", 10, 100, slots, 2, &state));

    EXPECT_EQ(1, tv_stack_slots_free(slots, 2, &state));
    EXPECT_EQ(0, state);
    // Freeing clears the pointers along with state, so the slots can be handed out again, as the
    // next call shows.
    EXPECT_EQ(nullptr, slots[0].buf);
    EXPECT_NE(nullptr, tv_stack_slots_alloc("f.c", "fn", 10, 100, slots, 2, &state));
    EXPECT_EQ(1, tv_stack_slots_free(slots, 2, &state));
}

}  // namespace
