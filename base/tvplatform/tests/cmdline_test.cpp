// Command lines as one text: the splitter's rules (program name, quotes,
// backslashes, blanks), its refusals, and the quoter whose lines split back
// into the very arguments quoted.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tvplatform/tv_cmdline.h"
#include "tvplatform/tv_str.h"

namespace {

// Checks that command lines split into the expected arguments and that quoted arguments survive a
// trip through the splitter. Split and Quote wrap the library calls, free what these return and
// turn a failure into a marker string, so the tables can compare plain values. Wide supplies the
// UTF-16 text the splitter takes. The last test chains all three: Quote per argument, Wide on the
// joined line, then Split.
std::u16string Wide(const std::string& text) {
    size_t size = 0;
    // The first call has no buffer and just asks for the size, which comes back in bytes with the
    // terminator counted. For "ab" that is 6, so the buffer gets 3 units and the final resize
    // leaves 2.
    EXPECT_EQ(TV_ERANGE, tv_utf8_to_wide(text.c_str(), nullptr, &size));
    std::u16string out(size / sizeof(char16_t), u'\0');
    EXPECT_EQ(TV_OK, tv_utf8_to_wide(text.c_str(), &out[0], &size));
    out.resize(size / sizeof(char16_t) - 1);
    return out;
}

// The arguments of the line, or {"<error N>"} when it does not split.
std::vector<std::string> Split(const std::u16string& line) {
    tv_err_t rc = TV_OK;
    // Starts at -1 so that the check for 0 on failure proves the splitter wrote the count.
    int argc = -1;
    char** argv = tv_cmdline_split(line.c_str(), &argc, &rc);
    if (!argv) {
        EXPECT_EQ(0, argc);
        return {"<error " + std::to_string(rc) + ">"};
    }
    EXPECT_EQ(TV_OK, rc);
    // The strings are copied out before tv_cmdline_free releases the array; the null entry after
    // the last argument is checked while it still exists.
    std::vector<std::string> out(argv, argv + argc);
    EXPECT_EQ(nullptr, argv[argc]);
    tv_cmdline_free(argv);
    return out;
}

std::string Quote(const std::string& arg, bool program, tv_err_t* rc = nullptr) {
    tv_err_t scratch = TV_OK;
    char* q = tv_cmdline_quote(arg.c_str(), program, rc ? rc : &scratch);
    if (!q) return "<null>";
    std::string out(q);
    // The caller owns the quoted string, which is released with free and not with tv_cmdline_free.
    std::free(q);
    return out;
}

TEST(Cmdline, SplitsByTheRuntimeRules) {
    const std::string invalid = "<error " + std::to_string(TV_EINVAL) + ">";
    // Backslashes are special just before a quote. In x\\"y z" the pair becomes one backslash and
    // the quote opens a group, giving x\y z; in c\"d the single one makes the quote literal. In
    // \\server both stay. A doubled quote inside a group, as in "e""f", yields one quote.
    struct {
        std::u16string line;
        std::vector<std::string> argv;
    } cases[] = {
        {u"prog plain two", {"prog", "plain", "two"}},
        {u"prog \"a b\" c", {"prog", "a b", "c"}},
        {u"prog c\\\"d", {"prog", "c\"d"}},
        {u"prog \"e\"\"f\"", {"prog", "e\"f"}},
        {u"prog x\\\\\"y z\"", {"prog", "x\\y z"}},
        {u"prog back\\slash \\\\server", {"prog", "back\\slash", "\\\\server"}},
        {u"prog \"\" end", {"prog", "", "end"}},
        {u"  \tprog   spaced\t out  ", {"prog", "spaced", "out"}},
        {u"prog \"tab\tinside\"", {"prog", "tab\tinside"}},
        {u"prog \"open to the end", {"prog", "open to the end"}},
        // The program name: quotes group it, backslashes stay, a quote in
        // the middle of an unquoted name is a plain character.
        {u"\"C:\\Program Files\\a.exe\" -q", {"C:\\Program Files\\a.exe", "-q"}},
        {u"C:\\dir\\a\"b.exe -q", {"C:\\dir\\a\"b.exe", "-q"}},
        {u"\"\" -q", {"", "-q"}},
        {u"prog \u00e9t\u00e9 \U0001F600", {"prog", "\xc3\xa9t\xc3\xa9", "\xf0\x9f\x98\x80"}},
        // Refused: nothing to split, and a lone surrogate that has no UTF-8.
        {u"", {invalid}},
        {u" \t ", {invalid}},
        {std::u16string(u"prog x") + char16_t(0xD800), {invalid}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.argv, Split(c.line));
    // Both result pointers may be null, even when the line is refused.
    EXPECT_EQ(nullptr, tv_cmdline_split(nullptr, nullptr, nullptr));
}

TEST(Cmdline, QuotesOnlyWhatNeedsIt) {
    struct {
        const char* arg;
        bool program;
        const char* quoted;
    } cases[] = {
        {"--protocol", false, "--protocol"},
        {"back\\slash\\", false, "back\\slash\\"},
        {"", false, "\"\""},
        {"a b", false, "\"a b\""},
        {"a\tb", false, "\"a\tb\""},
        {"say \"hi\"", false, "\"say \\\"hi\\\"\""},
        {"x\\\"y", false, "\"x\\\\\\\"y\""},
        {"end\\ ", false, "\"end\\ \""},
        {"dir\\ with\\", false, "\"dir\\ with\\\\\""},
        {"C:\\Program Files\\a.exe", true, "\"C:\\Program Files\\a.exe\""},
        {"/opt/a\"b", true, "/opt/a\"b"},
        {"", true, "\"\""},
        {"C:\\dir\\", true, "C:\\dir\\"},
        {"C:\\my dir\\", true, "\"C:\\my dir\\\""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.quoted, Quote(c.arg, c.program)) << c.arg;

    // A program name whose quotes would end at its own double quote.
    for (const char* name : {"\"lead", "a\" b"}) {
        // The blank in the second name calls for quotes, which its own quote would end. /opt/a"b
        // above passes because it needs none.
        tv_err_t rc = TV_OK;
        EXPECT_EQ("<null>", Quote(name, true, &rc)) << name;
        EXPECT_EQ(TV_EINVAL, rc);
    }
    tv_err_t rc = TV_OK;
    EXPECT_EQ(nullptr, tv_cmdline_quote(nullptr, 0, &rc));
    EXPECT_EQ(TV_EINVAL, rc);
}

TEST(Cmdline, QuotedArgumentsSplitBackTheSame) {
    const std::vector<std::vector<std::string>> lists = {
        {"/opt/Tavela Didez/TavelaDrive", "--protocol", "drex://host/p?a=1&b=\"2\""},
        {"/usr/bin/prog", "", "  ", "\t", "\"", "\"\"", "\\", "\\\\", "a\\\"b", "trail\\", "trail \\\\"},
        {"C:\\Program Files\\x.exe", "-f", "C:\\My Files\\conf.xml", "-w", "\\\\server\\share\\"},
        {"prog", "\xc3\xa9t\xc3\xa9 d'hiver", "mid\"dle", "quote at end\""},
    };
    for (const auto& argv : lists) {
        std::string line;
        // Index 0 is quoted by the program name's rules, the rest as arguments. Each is followed
        // by a blank, so the line also ends in one, which must not produce an extra empty
        // argument.
        for (size_t i = 0; i < argv.size(); ++i) line += Quote(argv[i], i == 0) + " ";
        EXPECT_EQ(argv, Split(Wide(line))) << line;
    }
}

}  // namespace
